// The documents the shop link exchanges with the shop server besides the ledger's: the lane's
// state posted every second (Heartbeat, with its approval requests and basket lines) and the
// answer to it (ShopReply), the catalogue offered to an empty server (Catalog), and an automatic
// Z report as queued on the lane and copied to the server (AutomaticReport). The shop server
// reads these keys, so neither a key nor its place may change.
// Plain values and constant forms: safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/json_form.h"
#include "core/base/time.h"
#include "core/hub/records_json.h"
#include "core/hub/response.h"
#include "core/products/catalog.h"
#include "core/products/product.h"
#include "core/products/product_json.h"

namespace hub {

// Something on the lane a person may approve or deny from the shop server.
struct ApprovalRequest {
  std::string id{};  // "<lane>:<transaction or at-<ns>>:<kind>:<line>"; decisions name it
  std::string lane_id{};
  std::string transaction_id{};
  std::string kind{};
  int64_t line_id = 0;
  std::string item{};
  std::string category{};
  int64_t min_age = 0;
  std::string detail{};
  bool can_approve = false;
  bool can_deny = false;
  bool urgent = false;
  base::Time since{};

  bool operator==(const ApprovalRequest&) const = default;
};

// One line of the basket on the lane, as the shop server shows it.
struct BasketLine {
  std::string name{};
  std::string qty{};
  std::string total{};
  bool restricted = false;
  int64_t min_age = 0;

  bool operator==(const BasketLine&) const = default;
};

// The lane's state, posted every second.
struct Heartbeat {
  std::string lane_id{};
  std::string store_name{};
  std::string version{};
  bool online = false;
  std::string health{};
  bool shift_open = false;
  std::string phase{};
  std::string total{};
  int64_t items = 0;
  int64_t requests = 0;
  std::vector<ApprovalRequest> approvals{};
  std::string catalog{};
  int64_t backlog = 0;
  std::vector<BasketLine> lines{};
  std::vector<Response> responses{};
  base::Time at{};

  bool operator==(const Heartbeat&) const = default;
};

// The shop server's answer to a heartbeat.
struct ShopReply {
  bool ok = false;
  bool receipt_email = false;  // the shop can e-mail receipts

  bool operator==(const ShopReply&) const = default;
};

// The lane's catalogue offered to a shop server that holds none.
struct Catalog {
  std::string version{};
  std::vector<products::Product> products{};
  std::vector<products::EmbeddedBarcode> embedded_barcodes{};

  bool operator==(const Catalog&) const = default;
};

// An automatic Z report, as the lane queues it and the shop server receives it.
struct AutomaticReport {
  std::string id{};
  std::string kind{};  // always "zclose"
  base::Time generated_at{};
  std::string detail{};  // the report's text

  bool operator==(const AutomaticReport&) const = default;
};

inline constexpr auto kApprovalRequestJSON = base::JSONRecord<ApprovalRequest>(
    base::Field("id", &ApprovalRequest::id), base::Field("laneId", &ApprovalRequest::lane_id),
    base::OmitEmpty("transactionId", &ApprovalRequest::transaction_id), base::Field("kind", &ApprovalRequest::kind),
    base::OmitEmpty("lineId", &ApprovalRequest::line_id), base::OmitEmpty("item", &ApprovalRequest::item),
    base::OmitEmpty("category", &ApprovalRequest::category), base::OmitEmpty("minAge", &ApprovalRequest::min_age),
    base::OmitEmpty("detail", &ApprovalRequest::detail), base::Field("canApprove", &ApprovalRequest::can_approve),
    base::Field("canDeny", &ApprovalRequest::can_deny), base::OmitEmpty("urgent", &ApprovalRequest::urgent),
    base::Field("since", &ApprovalRequest::since));

inline constexpr auto kBasketLineJSON = base::JSONRecord<BasketLine>(
    base::Field("name", &BasketLine::name), base::Field("qty", &BasketLine::qty),
    base::Field("total", &BasketLine::total), base::OmitEmpty("restricted", &BasketLine::restricted),
    base::OmitEmpty("minAge", &BasketLine::min_age));

inline constexpr auto kHeartbeatJSON = base::JSONRecord<Heartbeat>(
    base::Field("laneId", &Heartbeat::lane_id), base::OmitEmpty("storeName", &Heartbeat::store_name),
    base::OmitEmpty("version", &Heartbeat::version), base::Field("online", &Heartbeat::online),
    base::OmitEmpty("health", &Heartbeat::health), base::Field("shiftOpen", &Heartbeat::shift_open),
    base::OmitEmpty("phase", &Heartbeat::phase), base::OmitEmpty("total", &Heartbeat::total),
    base::OmitEmpty("items", &Heartbeat::items), base::OmitEmpty("requests", &Heartbeat::requests),
    base::OmitEmpty("approvals", &Heartbeat::approvals, kApprovalRequestJSON),
    base::OmitEmpty("catalog", &Heartbeat::catalog), base::OmitEmpty("backlog", &Heartbeat::backlog),
    base::OmitEmpty("lines", &Heartbeat::lines, kBasketLineJSON),
    base::OmitEmpty("responses", &Heartbeat::responses, kResponseJSON), base::Field("at", &Heartbeat::at));

inline constexpr auto kShopReplyJSON = base::JSONRecord<ShopReply>(
    base::Field("ok", &ShopReply::ok), base::OmitEmpty("receiptEmail", &ShopReply::receipt_email));

inline constexpr auto kCatalogJSON = base::JSONRecord<Catalog>(
    base::Field("version", &Catalog::version), base::Field("products", &Catalog::products, products::kProductJSON),
    base::Field("embeddedBarcodes", &Catalog::embedded_barcodes, products::kEmbeddedBarcodeJSON));

inline constexpr auto kAutomaticReportJSON = base::JSONRecord<AutomaticReport>(
    base::Field("id", &AutomaticReport::id), base::Field("kind", &AutomaticReport::kind),
    base::Field("generatedAt", &AutomaticReport::generated_at), base::Field("detail", &AutomaticReport::detail));

// The readers the lane needs: the server's reply and a queued report (keys in any letter case
// when read leniently); errors begin "json: ".
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      ShopReply& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      AutomaticReport& out);

}  // namespace hub
