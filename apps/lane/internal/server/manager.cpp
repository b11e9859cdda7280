// The manager routes and the back-office feed endpoint (manager.h).
#include "apps/lane/internal/server/manager.h"

#include <memory>
#include <utility>

#include "apps/lane/internal/server/manager_gate.h"
#include "apps/lane/internal/server/server.h"
#include "core/base/json_form.h"
#include "core/base/text.h"
#include "core/nct/nct.h"
#include "core/photos/photos.h"

namespace server {

namespace {

// Passes the manager's documents, edits, imports and photographs between HTTP and Admin, which
// does the actual work on the body and returns a status or a ready JSON document. Manager routes
// go through the gate first; those that change goods, photographs or local settings then answer
// 409 while the lane is centrally managed, before the body is looked at. What Admin refuses
// becomes a 422 with its own text. The feed endpoint at the end is called without a manager and is
// let in by a token instead.
constexpr std::string_view kCentralEdit = "касса управляется центральным сервером; измените это в центральной админке";
constexpr std::string_view kCentralLookup =
    "касса управляется центральным сервером; добавьте товар в центральной админке";
constexpr std::string_view kCentralSheet =
    "каталог управляется центральным сервером; загрузите файл в центральной админке";
constexpr std::string_view kCentralPhotos = "фотографии управляются центральным сервером";
constexpr std::string_view kCentralFeed = "выгрузка принимается центральным сервером, а не отдельной кассой";

struct LookupRequest {
  std::string code{};
};

inline constexpr auto kLookupRequestJSON = base::JSONRecord<LookupRequest>(base::Field("code", &LookupRequest::code));

// The document is already encoded JSON, so it is moved into the body as it is, with the line end
// that the other JSON replies also carry.
Response DocumentReply(ManagerDocument document) {
  Response response;
  response.headers.Set("Content-Type", "application/json; charset=utf-8");
  response.body = std::move(document.json);
  response.body.push_back('\n');
  return response;
}

}  // namespace

// Turns the limit text into a count, falling back to kAuditDefault for anything unusable instead
// of failing or clamping: "", "abc", "0", "-5" and a number over kAuditMost all give the default.
// At most three characters are read, so n stays at or below 999 and cannot overflow; "1000" is
// refused by its length.
int AuditCount(std::string_view limit) {
  if (limit.empty() || limit.size() > 3) return kAuditDefault;
  int n = 0;
  for (char c : limit) {
    if (c < '0' || c > '9') return kAuditDefault;
    // For "50": 0 * 10 + 5 = 5, then 5 * 10 + 0 = 50.
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= kAuditMost ? n : kAuditDefault;
}

// Optional: without a client ManagerLookup makes one for each lookup. Set it before requests are
// served, as the handler reads it without a lock.
void Server::UseNCTClient(std::shared_ptr<const nct::Client> client) { nct_client_ = std::move(client); }

// --- Documents ---

Response Server::ManagerGet(Request& request, ManagerDocument (Admin::*document)()) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  // The caller chooses the Admin method, so one handler serves every document that takes no
  // arguments. The inner parentheses are needed because a call binds tighter than .* does.
  return DocumentReply(((*admin_).*document)());
}

Response Server::ManagerAudit(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  return DocumentReply(admin_->Audit(AuditCount(request.QueryValue("limit"))));
}

// --- Edits ---

Response Server::ManagerPut(Request& request, EditOperation edit, bool local) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  // Just edits marked local are closed under central management; the others go through on such a
  // lane too.
  if (local && admin_->CentrallyManaged()) return Error(409, kCentralEdit);
  // A body longer than the limit arrives cut (or, announced longer, not at all) and fails the
  // store's decoder; the engine has already read what it was going to.
  base::Status done = ((*admin_).*edit)(request.body, *manager);
  // The store's text goes to the screen, while the log also keeps who tried.
  if (!done) {
    log_->Warn("manager edit refused", {{"staff", manager->id}, {"err", done.error()}});
    return Error(422, done.error().Message());
  }
  log_->Info("manager edit applied", {{"staff", manager->id}});
  return OK();
}

Response Server::ManagerSettings(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  // Carries two separate results, the status and perhaps a new token, so the reply is built up in
  // one object and sent from a single place for both outcomes.
  SettingsSaved saved = admin_->SaveSettings(request.body, *manager);
  base::json::object reply;
  int status = 200;
  if (!saved.status) {
    log_->Warn("manager edit refused", {{"staff", manager->id}, {"err", saved.status.error()}});
    status = 422;
    reply["error"] = base::json::string(saved.status.error().Message());
  } else {
    log_->Info("manager edit applied", {{"staff", manager->id}});
    reply["ok"] = true;
  }
  // The only place a new token is ever shown whole; also on a refusal that came after the
  // configuration holding it was stored, so that it is never lost unseen.
  if (!saved.import_token.empty()) reply["importToken"] = base::json::string(saved.import_token);
  return JSON(status, reply);
}

// --- The national catalogue ---

Response Server::ManagerLookup(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  if (admin_->CentrallyManaged()) return Error(409, kCentralLookup);
  LookupRequest lookup;
  // The cut flag is tested first, so a cut body is never decoded.
  bool read = !request.body_cut &&
              base::DecodeJSONWith(request.body, [&](const base::json::value& value) {
                return base::ReadJSONValue(value, {}, base::DecodeMode::kLenient, lookup, kLookupRequestJSON);
              }).has_value();
  if (!read) return Error(400, "не удалось прочитать штрихкод");
  std::string code(base::TrimSpace(lookup.code));
  // A body that cannot be read is a 400 above; one that was read but holds no valid barcode is a
  // 422. Spaces around the code are already trimmed and do not count against it.
  if (!nct::ValidCode(code)) return Error(422, "введите 8–14 цифр штрихкода");
  // This copy keeps the client alive for the whole lookup. A client made on the next line lives
  // for this request alone and is not stored in nct_client_.
  std::shared_ptr<const nct::Client> client = nct_client_;
  if (!client) client = std::make_shared<const nct::Client>(nct::Client::New());
  auto found = client->Lookup(request.ctx, code);
  if (!found) {
    log_->Warn("standalone NCT lookup failed", {{"code", code}, {"err", found.error()}});
    // 502 because the failure lies in the lookup behind this server, not in the request.
    return Error(502, found.error().Message());
  }
  return JSON(200, nct::ResultJSON(*found));
}

// --- The spreadsheet import ---

Response Server::ManagerImportSheet(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  if (admin_->CentrallyManaged()) return Error(409, kCentralSheet);
  // Exactly kSheetBytes is still accepted. A cut upload is refused even if what arrived fits,
  // since it is an incomplete workbook.
  if (request.body_cut || request.body.size() > kSheetBytes) return Error(413, "файл слишком большой");
  // Only the exact value "1" asks for a trial run; dry=true or dry=0 applies the import.
  const bool dry = request.QueryValue("dry") == "1";
  // Taken now because the body is emptied before the log line that reports its size.
  const int64_t bytes = static_cast<int64_t>(request.body.size());
  auto report = admin_->ImportSheet(request.ctx, request.body, dry, *manager);
  // The workbook is done with: its memory goes before the reply is written.
  std::string().swap(request.body);
  if (!report) {
    log_->Warn("sheet import refused", {{"staff", manager->id}, {"dry", dry}, {"err", report.error()}});
    return Error(422, report.error().Message());
  }
  // A trial run changes nothing worth logging as applied; its report is returned all the same.
  if (!dry) log_->Info("sheet import applied", {{"staff", manager->id}, {"bytes", bytes}});
  return DocumentReply(std::move(*report));
}

// --- Photographs ---

Response Server::ManagerSavePhoto(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  if (admin_->CentrallyManaged()) return Error(409, kCentralPhotos);
  std::string sku = request.QueryValue("sku");
  // An upload announced longer than the limit was never read: it is the photo store's refusal
  // of a picture over its size all the same.
  base::Status saved =
      request.body_cut ? base::Fail(photos::ErrUploadTooLarge()) : admin_->SavePhoto(sku, request.body, *manager);
  if (!saved) {
    log_->Warn("photo upload refused", {{"sku", sku}, {"staff", manager->id}, {"err", saved.error()}});
    return Error(422, saved.error().Message());
  }
  log_->Info("photo updated",
             {{"sku", sku}, {"staff", manager->id}, {"bytes", static_cast<int64_t>(request.body.size())}});
  base::json::object reply;
  // Asked for after the save, so the address belongs to the photograph just stored.
  reply["photo"] = base::json::string(admin_->PhotoURL(sku));
  return JSON(200, reply);
}

Response Server::ManagerDeletePhoto(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  if (admin_->CentrallyManaged()) return Error(409, kCentralPhotos);
  // The sku is passed on unchecked here, and whatever DeletePhoto refuses comes back as a 422.
  base::Status deleted = admin_->DeletePhoto(request.QueryValue("sku"), *manager);
  if (!deleted) return Error(422, deleted.error().Message());
  return OK();
}

// --- The back-office feed ---

Response Server::ImportProducts(Request& request) {
  // An empty import_token_ has to stop here: a request without a token presents "", which would
  // otherwise compare equal to it.
  if (!admin_ || import_token_.empty()) return Text(501, "the import endpoint is not configured");
  std::string presented = request.headers.Get("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // "Bearer abc" gives "abc". A header without the prefix is taken whole as the token, and the
  // prefix is matched with its exact case.
  if (presented.starts_with(kBearer)) presented.erase(0, kBearer.size());
  // Consulted just when Authorization gave nothing; a wrong token there is not made good by a
  // right one here.
  if (presented.empty()) presented = request.headers.Get("X-Api-Key");
  // The time of the comparison must not tell how much of the token matched, which an ordinary ==
  // could.
  if (!ConstantTimeEqual(std::string_view(presented), std::string_view(import_token_))) {
    log_->Warn("import refused: bad token", {{"addr", request.remote}});
    return Error(401, "bad_token");
  }
  // Comes after the token, so a caller with a bad one gets the same 401 however the lane is
  // managed.
  if (admin_->CentrallyManaged()) return Error(409, kCentralFeed);
  const int64_t bytes = static_cast<int64_t>(request.body.size());
  auto result = admin_->Import(request.body);
  // Swapping with a temporary releases the memory, where clear() would usually keep the capacity.
  // The size was saved above for the log lines that follow.
  std::string().swap(request.body);
  if (!result) {
    log_->Warn("import refused", {{"addr", request.remote}, {"bytes", bytes}, {"err", result.error()}});
    return Error(422, result.error().Message());
  }
  log_->Info("import applied", {{"addr", request.remote}, {"bytes", bytes}});
  return DocumentReply(std::move(*result));
}

}  // namespace server
