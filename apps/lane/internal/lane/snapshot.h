// The two documents the lane's screens show: Snapshot for the customer screen (also read by the
// scanner bridge, the health endpoint, the lamp, the shop link and the receipt e-mail) and
// AttendantView for the attendant console. The service builds each whole under its mutex every
// time one is asked for; every amount, quantity, rate and time is finished text and every
// customer sentence is already in the basket's language, so the screens never compute.
//
// The encoders write the documents' JSON with keys in a fixed order, leaving out the keys that
// are empty where the document says so and writing an empty list that stays as null (or as []
// for the request list). The bytes are the ones base::MustEncodeJSON would give for the same
// tree. Plain values, safe to copy between threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apps/lane/internal/lane/bag.h"
#include "apps/lane/internal/lane/lane.h"
#include "apps/lane/internal/lane/request.h"

namespace lane {

// One block of the sale rules as shown.
struct BlockView {
  std::string code{};
  std::string resolution{};  // "remove-item", "attendant-approval", "scan-marking-code", "staffed-lane"
  std::string message{};     // in the document language
  std::string detail{};
  bool attendant_may_override = false;
  bool alert = false;
  int min_age = 0;
  std::string until{};  // "HH:MM" from which the article is on sale again

  bool operator==(const BlockView&) const = default;
};

// One live basket line as shown.
struct LineView {
  int64_t id = 0;
  std::string name{};  // in the document language when the catalogue has it
  std::string qty{};
  std::string unit{};
  std::string unit_price{};
  std::string list_price{};  // empty when the line has no list price
  std::string total{};
  bool weighed = false;
  std::string weight_source{};
  std::string weight_by{};
  std::string photo{};
  std::string sku{};
  bool restricted = false;
  int min_age = 0;
  std::vector<std::string> categories{};  // names in the document language, rule-set order
  bool needs_marking = false;
  bool marked = false;
  bool age_approved = false;
  std::vector<BlockView> blocks{};

  bool operator==(const LineView&) const = default;
};

struct NoticeView {
  std::string kind{};
  std::string message{};
  std::string code{};

  bool operator==(const NoticeView&) const = default;
};

struct PayButtonView {
  std::string id{};
  std::string label{};
  std::string method{};  // empty: the customer picks it at the terminal
  std::string color{};

  bool operator==(const PayButtonView&) const = default;
};

struct ReceiptLine {
  std::string name{};
  std::string qty{};
  std::string unit_price{};
  std::string total{};
  std::string vat_rate{};    // empty on a lane without VAT and for exempt and 0 % lines
  std::string vat_amount{};  // likewise

  bool operator==(const ReceiptLine&) const = default;
};

struct ReceiptPayment {
  std::string name{};
  std::string sum{};

  bool operator==(const ReceiptPayment&) const = default;
};

// The registered receipt.
struct ReceiptView {
  std::string fiscal_id{};
  std::string ofd_marker{};
  std::string verify_url{};
  bool offline = false;
  std::string total{};
  std::string print_url{};
  int64_t shift_number = 0;
  int64_t doc_number = 0;
  std::string registration_number{};
  std::string cashbox_number{};
  std::string taxpayer_name{};
  std::string taxpayer_in{};
  std::string issued_at{};  // DD.MM.YYYY HH:MM in the shop's time zone: when the receipt was recorded
  std::vector<ReceiptLine> lines{};
  std::string payment{};  // the settled payment's method; empty when none stands
  std::vector<ReceiptPayment> payments{};
  std::string vat_total{};
  std::string vat_note{};  // "Без НДС" whenever there is no VAT total
  std::string rounding{};

  bool operator==(const ReceiptView&) const = default;
};

// The customer-screen document.
struct Snapshot {
  std::string lane_id{};
  std::string transaction_id{};
  std::string store_name{};
  std::string phase = "idle";
  std::string language{};  // empty without a basket
  std::vector<std::string> languages{};
  bool shift_open = false;
  std::string now{};  // HH:MM in the shop's time zone
  std::vector<LineView> lines{};
  std::string total = "0.00";
  int64_t item_count = 0;
  std::vector<BlockView> blocks{};
  std::string pay_stage{};
  std::string rounding{};
  std::vector<PayButtonView> pay_buttons{};
  bool can_pay = false;
  bool needs_attendant = false;
  bool attendant_called = false;
  std::optional<NoticeView> notice{};
  std::optional<ReceiptView> receipt{};
  bool can_browse = false;
  bool setup = false;
  std::vector<BagOffer> bags{};
  bool can_weigh = false;
  bool receipt_email = false;
  bool online = false;
  std::string offline_for{};
  bool closed = false;
  std::string opens_at{};
  std::string logo{};
  std::string console_url{};
  std::map<std::string, std::string> theme{};
  std::string recovery{};
  bool demo = false;
  std::vector<DemoCode> demo_codes{};

  bool operator==(const Snapshot&) const = default;
};

// This lane as the attendant console shows it.
struct LaneCard {
  std::string lane_id{};
  std::string phase = "idle";
  bool shift_open = false;
  bool online = false;
  std::string total = "0.00";
  int64_t item_count = 0;
  std::string language{};  // empty without a basket
  std::vector<Request> requests{};
  std::vector<LineView> lines{};
  std::string recovery{};

  bool operator==(const LaneCard&) const = default;
};

// The attendant console document.
struct AttendantView {
  std::string now{};
  std::vector<LaneCard> lanes{};  // exactly one: this lane
  std::map<std::string, std::string> theme{};
  int64_t pending = 0;  // requests on the card that are not "closed"

  bool operator==(const AttendantView&) const = default;
};

// The JSON text of each document.
std::string EncodeSnapshot(const Snapshot& snapshot);
std::string EncodeAttendantView(const AttendantView& view);

// The finished texts of blocks in language, in input order; empty for none.
std::vector<BlockView> BlockViews(std::string_view language, const std::vector<policy::Block>& blocks);

}  // namespace lane
