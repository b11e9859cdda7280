// The lane's record of what it sold and refunded: the Ledger interface through which the lane
// writes every fiscalised sale and every refund and reads them back, and the records that cross
// it with their JSON form (stored in the database, sent to the shop server, read by the
// screens). Times are RFC 3339 text with the value's offset; amounts and quantities are JSON
// integers in tiyn and thousandths. A list that is empty and not left out is written as null.
//
// The records are plain values, safe to copy between threads. Implementations of Ledger
// accept calls from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/time.h"
#include "core/catalog/gtin.h"
#include "core/money/money.h"

namespace sales {

// One sold line.
struct Line {
  int index = 0;  // position in the sale from 0; refunds name lines by it
  std::string sku{};
  std::string ntin{};
  catalog::GTIN gtin{};
  std::string name{};
  std::string unit{};
  money::Qty qty{};
  money::Amount unit_price{};
  money::Amount discount{};
  money::Amount total{};
  money::VATRate vat_rate{};
  money::Amount vat_amount{};
  std::vector<std::string> marking_codes{};

  bool operator==(const Line&) const = default;
};

// One payment of a sale.
struct Payment {
  int kind = 0;  // the fiscal payment kind number: 1 cash, 2 card, 3 mobile
  money::Amount amount{};
  std::string rrn{};
  std::string auth_code{};
  std::string card_mask{};
  std::string order_number{};
  int method = 0;  // the terminal method number: 1 card, 2 QR; 0 none

  bool operator==(const Payment&) const = default;
};

// The state of a refund, lower-case text.
using State = std::string;
inline constexpr char kStatePending[] = "pending";         // begun; the money may be in flight
inline constexpr char kStateDone[] = "done";               // money returned and refund receipt registered
inline constexpr char kStateFailed[] = "failed";           // nothing was returned
inline constexpr char kStateNeedsHuman[] = "needs_human";  // a person must finish it

// One refund attempt.
struct Refund {
  std::string request_id{};  // "%s-refund-%d": the sale's fiscal id and its refunds so far plus one
  std::string fiscal_id{};   // of the sale refunded
  std::string lane_id{};
  std::string by{};  // staff id of the manager
  std::string by_name{};
  sales::State state{};
  base::Time started_at{};
  base::Time finished_at{};  // the zero time while unfinished
  money::Amount amount{};    // money to return, then returned
  std::vector<int> lines{};  // the sale's line indexes refunded
  std::string reason{};
  std::string refund_fiscal_id{};
  std::string rrn{};
  std::string note{};  // what staff should know about the outcome

  // True unless the refund failed: the lines of a blocking refund cannot be refunded again.
  bool Blocking() const { return state != kStateFailed; }

  bool operator==(const Refund&) const = default;
};

// One fiscalised sale.
struct Sale {
  std::string fiscal_id{};  // the sale's key
  std::string lane_id{};
  std::string transaction_id{};
  std::string shift_id{};
  base::Time issued_at{};
  int64_t doc_number = 0;  // the receipt's number in its shift
  money::Amount total{};   // the lines' totals, without the rounding
  std::vector<Line> lines{};
  std::vector<Payment> payments{};
  std::vector<Refund> refunds{};  // filled when the sale is read back
  // The cash register that registered the receipt (its registration number with the tax
  // authority; empty: not known) and whether it registered it offline: a return of the sale
  // names both.
  std::string registration_number{};
  bool offline = false;

  // The line indexes named by the sale's blocking refunds.
  std::set<int> RefundedLines() const;
  // True when some line's index lies outside RefundedLines.
  bool Refundable() const;
  // The first payment, in order, with an RRN or, for a QR payment (method 2), an order
  // number; the lane refunds money through it only.
  std::optional<Payment> CardPayment() const;

  bool operator==(const Sale&) const = default;
};

// The totals of one fiscal shift.
struct Totals {
  std::string shift_id{};
  int64_t sales = 0;
  money::Amount sales_total{};
  int64_t refunds = 0;  // "done" refunds of the shift's sales
  money::Amount refunds_total{};
  std::map<int, money::Amount> by_kind{};  // the sales' payments by payment kind number

  bool operator==(const Totals&) const = default;
};

// One row of the manager's list of shifts.
struct ShiftSummary {
  std::string shift_id{};
  std::string lane_id{};
  base::Time started_at{};
  base::Time last_sale_at{};
  int64_t sales = 0;
  money::Amount sales_total{};
  int64_t refunds = 0;
  money::Amount refunds_total{};
  money::Amount net_total{};  // sales total less refunds total
  money::Amount average_check{};
  std::map<int, money::Amount> by_kind{};

  bool operator==(const ShiftSummary&) const = default;
};

// JSON forms, keys in the documented order; keys said to be left out when empty are omitted
// for empty text, 0 and empty lists. Sale: fiscalId, laneId, transactionId, shiftId, issuedAt,
// docNumber?, total, lines, payments, refunds?, registrationNumber?, offline?. Line: index, sku, ntin?, gtin?, name,
// unit, qty, unitPrice, discount?, total, vatRate, vatAmount, markingCodes?. Payment: kind, amount, rrn?, authCode?,
// cardMask?, orderNumber?, method?. Refund: requestId, fiscalId, laneId, by, byName?, state, startedAt, finishedAt,
// amount, lines, reason?, refundFiscalId?, rrn?, note?. Totals: shiftId?, sales, salesTotal, refunds, refundsTotal,
// byKind? (kind numbers as decimal keys in ascending order). ShiftSummary: shiftId, laneId, startedAt, lastSaleAt,
// sales, salesTotal, refunds, refundsTotal, netTotal, averageCheck, byKind?.
base::json::value LineJSON(const Line& line);
base::json::value PaymentJSON(const Payment& payment);
base::json::value RefundJSON(const Refund& refund);
base::json::value SaleJSON(const Sale& sale);
base::json::value TotalsJSON(const Totals& totals);
base::json::value ShiftSummaryJSON(const ShiftSummary& summary);

// Readers of the JSON forms, found by base::ObjectReader and base::ReadJSONValue. The ledger's
// records are read in lenient mode: unknown keys ignored, keys matched without regard to letter
// case. An absent key or null leaves a field as it was (null empties a list or map); a failed
// read leaves out unchanged. byKind keys must be decimal numbers. Errors begin "json: ".
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Line& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Payment& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Refund& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Sale& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Totals& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      ShiftSummary& out);

// The lane's sales ledger: the database, or the shop ledger in front of it. Messages are the
// implementation's.
class Ledger {
 public:
  virtual ~Ledger() = default;

  // Records a new refund, stored in state "pending" whatever the record says.
  virtual base::Status BeginRefund(const Refund& refund) = 0;
  // Records how a refund begun earlier ended (state, finish time, refund fiscal id, RRN, note
  // and amount), found by its request id.
  virtual base::Status FinishRefund(const Refund& refund) = 0;
  // The n newest sales, newest first, each with its refunds.
  virtual base::Result<std::vector<sales::Sale>> RecentSales(int n) = 0;
  // Records a sale, replacing one with the same fiscal id.
  virtual base::Status RecordSale(const sales::Sale& sale) = 0;
  // One sale with its refunds; nullopt when there is none (not an error).
  virtual base::Result<std::optional<sales::Sale>> Sale(const std::string& fiscal_id) = 0;
  // The totals of one shift.
  virtual base::Result<sales::Totals> ShiftTotals(const std::string& shift_id) = 0;
  // The refunds still "pending", oldest first.
  virtual base::Result<std::vector<Refund>> UnfinishedRefunds() = 0;
};

}  // namespace sales
