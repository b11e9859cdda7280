// The manager gate: the first step of every manager route. It answers a request that may not go
// on by itself, before the route calls anything else (the manager console store, the lane
// service, the maintenance operations):
//   1. no manager console store on the server: 501, plain "manager screens are not configured";
//   2. no live staff session (the "orvel_session" cookie): 401 {"error":"not_signed_in"};
//   3. a signed-in member whose role is not "manager": 403 {"error":"manager_only"}.
// Otherwise the route goes on with the signed-in manager, whom it hands to what it calls:
//   auto manager = RequireManager(request);
//   if (!manager) return std::move(manager.error());
// Reading the session is a use of it (it keeps the session from going idle).
#pragma once

#include <string>
#include <string_view>

#include "apps/lane/internal/lane/lane.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace server {

// A document of the manager console store as its JSON text, which the routes send unchanged
// (the store's JSON forms escape as the server's writer does).
struct ManagerDocument {
  std::string json{};
};

// What a settings save gives back: the import token it made (empty when none) and its error.
// A token is given whenever the configuration holding it was stored, also when a later step of
// the save failed, so that a stored token is never lost unseen.
struct SettingsSaved {
  std::string import_token{};
  base::Status status{};
};

// The manager console store as the lane server reaches it (manager.cpp gives each operation's
// route). The process hands it over (Server::UseAdmin); a server without one serves no manager
// screen. An operation's error text is shown to the manager unchanged. Called from request
// tasks, several at once.
class Admin {
 public:
  virtual ~Admin() = default;

  // The newest n audit entries, newest first, as a JSON array of the journal's lines.
  virtual ManagerDocument Audit(int n) = 0;
  // The lane takes its catalogue and rules from a shop server; asked anew on every request.
  virtual bool CentrallyManaged() = 0;
  virtual ManagerDocument Dashboard() = 0;
  virtual base::Status DeletePhoto(std::string_view sku, const lane::Staff& staff) = 0;
  // A back-office feed's bytes; the import result.
  virtual base::Result<ManagerDocument> Import(std::string_view feed) = 0;
  // A workbook's bytes; the import report. ctx ends the photograph downloads.
  virtual base::Result<ManagerDocument> ImportSheet(const base::Context& ctx, std::string_view workbook, bool dry,
                                                    const lane::Staff& staff) = 0;
  virtual ManagerDocument Mappings() = 0;
  virtual ManagerDocument Overview() = 0;
  // The article's photo address ("" without a photo store).
  virtual std::string PhotoURL(std::string_view sku) = 0;
  virtual ManagerDocument Products() = 0;
  virtual ManagerDocument Rules() = 0;
  virtual base::Status SavePhoto(std::string_view sku, std::string_view bytes, const lane::Staff& staff) = 0;
  virtual base::Status SaveProducts(std::string_view body, const lane::Staff& staff) = 0;
  virtual base::Status SaveRules(std::string_view body, const lane::Staff& staff) = 0;
  virtual SettingsSaved SaveSettings(std::string_view body, const lane::Staff& staff) = 0;
  virtual base::Status SetMapping(std::string_view body, const lane::Staff& staff) = 0;
  virtual ManagerDocument Settings() = 0;
};

}  // namespace server
