// What the lane expects of the fiscal data operator that registers its receipts through an
// online cash register (ККМ): the Fiscal interface, its request and answer records, the checks
// a sale request must pass before it is sent, and the two shared errors (matched by identity
// through wrapping with base::Is). No operator logic lives here; the operator client and the
// simulated register implement it.
//
// The records are plain values, safe to copy between threads. The lane serialises its calls
// under its lock, but the fiscal monitor calls Status outside it, so implementations guard
// their own state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/catalog/gtin.h"
#include "core/money/money.h"

namespace fiscal {

// How a receipt was paid.
enum class PaymentKind : int32_t { kCash = 1, kCard = 2, kMobile = 3 /* a QR payment */ };
// "cash", "card", "mobile"; "payment(%d)" for any other value.
std::string String(PaymentKind kind);

// One payment of a receipt, with the terminal's references.
struct Payment {
  PaymentKind kind{};  // 0: none given, refused by Validate
  money::Amount amount{};
  std::string rrn{};
  std::string auth_code{};
  std::string card_mask{};
  std::string order_number{};

  bool operator==(const Payment&) const = default;
};

// One receipt line.
struct SaleLine {
  std::string sku{};
  std::string ntin{};    // national catalogue code (НКТ), may be empty
  catalog::GTIN gtin{};  // may be empty
  std::string name{};
  std::string unit{};  // unit-of-measure code
  money::Qty qty{};    // thousandths
  money::Amount unit_price{};
  money::Amount discount{};
  money::Amount total{};       // Extend(unit_price, qty) less discount
  money::VATRate vat_rate{};   // 1600, 1000, 500, 0 or -1 (exempt)
  money::Amount vat_amount{};  // VATIncluded(total, vat_rate)
  std::vector<std::string> marking_codes{};

  bool operator==(const SaleLine&) const = default;
};

// A sale to register.
struct SaleRequest {
  std::string client_request_id{};  // the transaction id; the operator registers one receipt per id
  std::string lane_id{};
  std::string shift_id{};
  base::Time occurred_at{};
  std::vector<SaleLine> lines{};  // in receipt order
  std::vector<Payment> payments{};
  money::Amount rounding{};    // payable minus the lines' total, -50 to +50 tiyn
  std::string buyer_tax_id{};  // the lane leaves it empty
  std::string rule_set_version{};

  // The first problem in this order: no client request id, no lane id, no lines, the zero
  // time, each line's own checks ("line %d (%s)" with its index from 0 and SKU), each
  // payment's kind and amount, payments not adding up to the lines plus the rounding, a
  // rounding beyond half a tenge. Messages begin "fiscal: ".
  base::Status Validate() const;

  bool operator==(const SaleRequest&) const = default;
};

// A refund to register.
struct RefundRequest {
  std::string client_request_id{};  // the refund's id
  std::string lane_id{};
  std::string shift_id{};  // the open shift
  base::Time occurred_at{};
  std::string original_fiscal_id{};            // fiscal id of the sale refunded
  base::Time original_issued_at{};             // when the sale was registered; zero: not known
  money::Amount original_total{};              // the sale's total as registered; 0: not known
  bool original_offline = false;               // the sale was registered offline
  std::string original_registration_number{};  // of the register that took the sale; empty: not known
  std::vector<SaleLine> lines{};               // the lines returned
  std::vector<Payment> payments{};             // the money returned

  bool operator==(const RefundRequest&) const = default;
};

struct OpenShiftRequest {
  std::string client_request_id{};  // "%s-shift-%d": lane id and Unix seconds
  std::string lane_id{};
  std::string cashier_id{};  // who opens the shift

  bool operator==(const OpenShiftRequest&) const = default;
};

// A fiscal shift.
struct Shift {
  std::string id{};    // the operator's id of the shift
  int64_t number = 0;  // the shift's number at the register
  base::Time opened_at{};
  std::string lane_id{};
  std::string kkm_serial{};  // the register's serial number

  bool operator==(const Shift&) const = default;
};

// A registered receipt.
struct Receipt {
  std::string fiscal_id{};  // never empty on success
  int64_t shift_doc_number = 0;
  std::string ofd_marker{};  // the fiscal mark; empty while the receipt waits offline
  std::string verify_url{};  // the buyer's public verification link
  base::Time issued_at{};
  bool offline = false;  // registered in offline mode, to be delivered later
  std::string print_url{};
  int64_t shift_number = 0;
  std::string registration_number{};  // with the tax authority
  std::string cashbox_number{};       // at the operator
  std::string taxpayer_name{};
  std::string taxpayer_in{};

  bool operator==(const Receipt&) const = default;
};

// The operator's and the register's state.
struct Status {
  bool online = false;         // reachable and not in offline mode
  base::Time offline_since{};  // zero when online
  int queued_receipts = 0;     // waiting to be delivered
  bool shift_known = false;    // the next two fields are known
  bool shift_open = false;
  int64_t shift_number = 0;
  std::string kkm_serial{};
  std::string registry_number{};  // the register's registration number

  bool operator==(const Status&) const = default;
};

// An X report (totals of the open shift) or a Z report (totals of the shift it closes).
struct Report {
  std::string shift_id{};
  int64_t shift_number = 0;
  base::Time generated_at{};
  int64_t sales_count = 0;
  money::Amount sales_total{};
  int64_t refunds_count = 0;
  money::Amount refunds_total{};
  std::map<PaymentKind, money::Amount> by_payment_kind{};
  std::map<money::VATRate, money::Amount> vat_by_rate{};
  bool closed_shift = false;  // a Z report
  int offline_backlog = 0;    // receipts not yet delivered

  bool operator==(const Report&) const = default;
};

// The operator or the register did not answer; nothing was registered.
const base::Error& ErrKKMUnreachable();  // "fiscal: ККМ unreachable"
// The request may have been registered; it must not be sent as a new receipt.
const base::Error& ErrOutcomeUnknown();  // "fiscal: outcome unknown, query before retrying"

// The fiscal data operator. Each operation takes a context whose deadline bounds the call.
// Implementations wrap ErrKKMUnreachable() when nothing was sent or nothing arrived and
// ErrOutcomeUnknown() when the answer leaves open whether the receipt exists.
class Fiscal {
 public:
  virtual ~Fiscal() = default;

  // Opens a shift, or returns the one already open.
  virtual base::Result<Shift> OpenShift(const base::Context& ctx, const OpenShiftRequest& request) = 0;
  // Registers a refund receipt.
  virtual base::Result<Receipt> Refund(const base::Context& ctx, const RefundRequest& request) = 0;
  // Registers a sale receipt. Applies Validate of the request before sending anything and
  // returns its error unchanged. A success has a non-empty fiscal id; the same client request
  // id sent again never makes a second receipt.
  virtual base::Result<Receipt> Sale(const base::Context& ctx, const SaleRequest& request) = 0;
  // The operator's state; shift_known false says nothing about the shift.
  virtual base::Result<fiscal::Status> Status(const base::Context& ctx) = 0;
  // The open shift's totals; the shift stays open.
  virtual base::Result<Report> XReport(const base::Context& ctx) = 0;
  // Closes the shift and gives its totals.
  virtual base::Result<Report> ZReport(const base::Context& ctx) = 0;
};

}  // namespace fiscal
