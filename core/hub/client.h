// The shop server client: one operation per endpoint of the shop server's API (all under
// /api/v1/), JSON over HTTP, every exchange going through one request frame (Do) bounded at 6 s.
// It also stands where a sales ledger is expected, so the lane can read and write receipts on
// the shop server directly.
//
// Safe from any thread: a Client holds no changing state once made, and any number of tasks may
// call it at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/basket/item.h"
#include "core/httpclient/httpclient.h"
#include "core/hub/receipt_email.h"
#include "core/hub/shared.h"
#include "core/products/catalog.h"
#include "core/products/product.h"
#include "core/release/release.h"
#include "core/sales/sales.h"

namespace hub {

// "hub: the shop server refused": wrapped by every answer with status 400 or above and by an
// unready health answer.
const base::Error& ErrRefused();
// "hub: this cannot be sent": a queued record that can never be sent.
const base::Error& ErrUnsendable();

// The shop server's health answer.
struct Health {
  bool ok = false;
  std::string store{};
  std::string version{};
  int64_t lanes = 0;
  int64_t articles = 0;
  base::Time now{};
  base::Time started_at{};

  bool operator==(const Health&) const = default;
};

// An approval decided at the shop server.
struct ApprovalDecision {
  std::string id{};
  std::string request_id{};
  std::string lane_id{};
  std::string kind{};
  int64_t line_id = 0;
  std::string action{};
  std::string staff_id{};
  std::string staff_name{};
  std::string role{};
  std::string reason{};
  base::Time at{};

  bool operator==(const ApprovalDecision&) const = default;
};

// A back-room instruction.
struct Command {
  std::string id{};
  std::string lane_id{};
  std::string kind{};
  std::string staff_id{};
  std::string staff_name{};
  base::Time created_at{};
  std::string reason{};
  std::vector<int64_t> lines{};

  bool operator==(const Command&) const = default;
};

// The release the shop holds for its lanes; an empty version means nothing is on offer.
struct Offer {
  std::string version{};
  bool approved = false;
  release::Signed manifest{};

  bool operator==(const Offer&) const = default;
};

struct ItemAnswer {
  bool found = false;
  basket::ItemToAdd item{};
};

struct NameAnswer {
  bool found = false;
  std::string name{};
};

// The status of an exchange (0 when no answer came) and its error.
struct Exchange {
  int status = 0;
  base::Status err{};
};

// Reads an answer's body into a value; an error makes the answer unreadable.
using Decoder = std::function<base::Status(std::string_view body)>;

// A decoder into out, keys matched without regard to letter case, unknown keys ignored.
template <typename T>
Decoder Into(T& out) {
  return [&out](std::string_view body) { return base::DecodeJSON(body, base::DecodeMode::kLenient, out); };
}

class Client : public sales::Ledger {
 public:
  // The limit of one exchange and the own deadline of the operations that ignore the caller's.
  static constexpr base::Duration kExchangeLimit = std::chrono::seconds(6);
  static constexpr base::Duration kOwnDeadline = std::chrono::seconds(8);
  static constexpr size_t kAnswerCap = 64u << 20;
  static constexpr size_t kRefusalCap = 8u << 10;
  static constexpr size_t kFileCap = 200u << 20;

  // Whether the client follows a redirect from one address to another: never from https to
  // plain http (the token and the sales would then cross the network in the clear), never to a
  // malformed address. Whether the token goes along is the origin rule's (same scheme, host and
  // port only).
  static base::Status FollowRedirect(const std::string& from, const std::string& to);

  // Null and no error for an empty address (the lane has no shop server); an error for an
  // address that is not an http or https URL with a host. log, when given, hears once that a
  // server off this machine is reached over plain http.
  static base::Result<std::shared_ptr<Client>> New(std::string_view address, std::string token, std::string lane_id,
                                                   base::Logger* log = nullptr);
  // Tests: the same with the HTTP limits given (the exchange limit, the file's connection and
  // stall limits).
  struct Limits {
    base::Duration exchange = kExchangeLimit;
    base::Duration file_connect = std::chrono::seconds(6);
    size_t file_low_speed = 1024;  // bytes a second
    base::Duration file_stall = std::chrono::seconds(30);
  };
  static base::Result<std::shared_ptr<Client>> New(std::string_view address, std::string token, std::string lane_id,
                                                   base::Logger* log, const Limits& limits);

  // The address as configured, trimmed, without a trailing slash.
  const std::string& Base() const { return base_; }

  // The request frame: body (JSON text) sent when given, the answer decoded when decode is given
  // and the status is below 400 and not 204.
  Exchange Do(const base::Context& ctx, std::string_view method, const std::string& path,
              const std::optional<std::string>& body, const Decoder& decode);

  // The health check; the health is returned with the error of an unready server.
  std::pair<Health, base::Status> Ping(const base::Context& ctx);
  struct ConfigAnswer {
    std::optional<SharedConfig> doc{};  // absent for 204 (nothing newer) and 404
    bool found = false;
  };
  // 404: not found and no error; 204: found and no document.
  base::Result<ConfigAnswer> Config(const base::Context& ctx, const std::string& have);
  base::Status PutConfig(const SharedConfig& shared);
  base::Result<std::vector<ApprovalDecision>> Decisions(const base::Context& ctx);
  base::Status AckDecision(const base::Context& ctx, const std::string& id);
  base::Result<std::vector<Command>> Commands(const base::Context& ctx);
  base::Status Answered(const base::Context& ctx, const std::string& id, bool ok, const std::string& detail);
  base::Result<Offer> Update(const base::Context& ctx);
  // The release file for os and arch into out as it arrives, cut at 200 MiB; bounded by ctx, 6 s
  // to connect and a stall limit rather than by the exchange limit.
  base::Status UpdateFile(const base::Context& ctx, const std::string& os, const std::string& arch, std::ostream& out);
  // key: "gtin", "itemcode", "sku" or "plu".
  base::Result<ItemAnswer> Item(const base::Context& ctx, std::string_view key, std::string_view value,
                                std::string_view language);
  base::Result<NameAnswer> Name(const base::Context& ctx, std::string_view sku, std::string_view language);
  base::Result<std::vector<products::EmbeddedBarcode>> Templates(const base::Context& ctx);
  base::Result<std::vector<products::Group>> Picker(const base::Context& ctx, std::string_view language);
  base::Result<std::vector<products::Entry>> Find(const base::Context& ctx, std::string_view query,
                                                  std::string_view language, int limit);
  base::Status EmailReceipt(const base::Context& ctx, const ReceiptEmail& email);

  // The sales ledger on the shop server, each call under its own 8 s deadline.
  base::Status RecordSale(const sales::Sale& sale) override;
  base::Result<std::optional<sales::Sale>> Sale(const std::string& fiscal_id) override;
  base::Result<std::vector<sales::Sale>> RecentSales(int n) override;
  base::Status BeginRefund(const sales::Refund& refund) override;
  base::Status FinishRefund(const sales::Refund& refund) override;
  base::Result<sales::Totals> ShiftTotals(const std::string& shift_id) override;
  // Always empty: the shop server is never asked.
  base::Result<std::vector<sales::Refund>> UnfinishedRefunds() override;

 private:
  Client(std::string base, std::string token, std::string lane_id, const Limits& limits);

  std::string base_;
  std::string token_;
  std::string lane_id_;
  std::shared_ptr<httpclient::Client> http_;
  std::shared_ptr<httpclient::Client> file_http_;
};

// The text of a refusal: the body (its first 8 KiB) read as an error document, its detail,
// else its error, else the status line ("409 Conflict").
std::string RefusalText(int status, std::string_view reason, std::string_view body);
// A document {key: [...]} read into out (decisions, commands, sales).
template <typename T>
base::Status ReadListUnder(std::string_view body, std::string_view key, std::vector<T>& out);

// A value as one path segment, percent-encoded ("/" as %2F, " " as %20).
std::string PathSegment(std::string_view value);
// A value as a query value, form-encoded (" " as "+").
std::string QueryValue(std::string_view value);

// Readers of the shop server's documents, keys in any letter case, unknown keys ignored.
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Health& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      ApprovalDecision& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Command& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Offer& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      ItemAnswer& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      NameAnswer& out);

}  // namespace hub
