/*
 * Checks that a sale request is complete and that its sums agree, and supplies the payment names
 * and two shared error values. SaleRequest::Validate looks at the sale's own fields, passes each
 * line to ValidateLine while adding up the totals, then adds up the payments and compares the two.
 * The first failed check ends the validation with its error.
 */
#include "core/fiscal/fiscal.h"

#include "core/base/format.h"

namespace fiscal {

// The error is built on the first call and the same object is returned afterwards, so it can be
// used during static initialisation of other files.
const base::Error& ErrKKMUnreachable() {
  static const base::Error err = base::Error::New("fiscal: ККМ unreachable");
  return err;
}
const base::Error& ErrOutcomeUnknown() {
  static const base::Error err = base::Error::New("fiscal: outcome unknown, query before retrying");
  return err;
}

std::string String(PaymentKind kind) {
  switch (kind) {
    case PaymentKind::kCash:
      return "cash";
    case PaymentKind::kCard:
      return "card";
    case PaymentKind::kMobile:
      return "mobile";
  }
  // Reached only by a value outside the three cases: 7 prints as "payment(7)".
  return base::Sprintf("payment(%d)", static_cast<int32_t>(kind));
}

namespace {

base::Status ValidateLine(const SaleLine& line, size_t index) {
  const std::string label = base::Sprintf("line %d (%s)", index, line.sku);
  if (line.sku.empty()) return base::Fail(base::Errorf("fiscal: %s has no SKU", label));
  // Either code is enough to identify a marked article; unmarked lines may lack both.
  if (!line.marking_codes.empty() && line.ntin.empty() && line.gtin.Empty()) {
    return base::Fail(base::Errorf(
        "fiscal: %s is marked but carries neither an НКТ code nor a barcode; a marked article cannot be identified "
        "without one",
        label));
  }
  if (line.name.empty()) return base::Fail(base::Errorf("fiscal: %s has no name", label));
  if (line.unit.empty()) return base::Fail(base::Errorf("fiscal: %s has no unit of measure", label));
  if (line.qty.Milli() <= 0) {
    return base::Fail(base::Errorf("fiscal: %s has non-positive quantity %s", label, line.qty));
  }
  if (line.unit_price.Tiyn() < 0) {
    return base::Fail(base::Errorf("fiscal: %s has negative unit price %s", label, line.unit_price));
  }
  if (line.discount.Tiyn() < 0) {
    return base::Fail(base::Errorf("fiscal: %s has negative discount %s", label, line.discount));
  }
  if (!line.vat_rate.Valid()) {
    return base::Fail(
        base::Errorf("fiscal: %s has VAT rate %d, which is not a KZ rate (16%%/10%%/5%%/0%%/exempt from 1 Jan 2026)",
                     label, line.vat_rate.Value()));
  }
  // The total is recomputed and must match exactly: 2 x 100.00 less 5.00 has to be given as
  // 195.00.
  if (money::Amount want = money::Extend(line.unit_price, line.qty) - line.discount; line.total != want) {
    return base::Fail(base::Errorf("fiscal: %s total %s but price %s x qty %s less discount %s is %s", label,
                                   line.total, line.unit_price, line.qty, line.discount, want));
  }
  // VAT is worked out from the discounted total and is already part of it, so it is not added when
  // payments are compared.
  if (money::Amount want = money::VATIncluded(line.total, line.vat_rate); line.vat_amount != want) {
    return base::Fail(
        base::Errorf("fiscal: %s VAT %s but %s of %s is %s", label, line.vat_amount, line.vat_rate, line.total, want));
  }
  if (!line.gtin.Empty()) {
    if (base::Status s = line.gtin.Validate(); !s) return base::Fail(base::Errorf("fiscal: %s: %w", label, s.error()));
  }
  for (size_t i = 0; i < line.marking_codes.size(); ++i) {
    if (line.marking_codes[i].empty()) {
      return base::Fail(base::Errorf("fiscal: %s marking code %d is empty", label, i));
    }
  }
  return base::Ok();
}

}  // namespace

base::Status SaleRequest::Validate() const {
  const std::string& id = client_request_id;
  if (id.empty())
    return base::Fail(base::Errorf("fiscal: sale has no ClientRequestID; retries would double-fiscalize"));
  if (lane_id.empty()) return base::Fail(base::Errorf("fiscal: sale %s has no LaneID", id));
  if (lines.empty()) return base::Fail(base::Errorf("fiscal: sale %s has no lines", id));
  if (occurred_at.IsZero()) return base::Fail(base::Errorf("fiscal: sale %s has no timestamp", id));
  money::Amount lines_total;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (base::Status s = ValidateLine(lines[i], i); !s) return s;
    lines_total += lines[i].total;
  }
  money::Amount paid;
  for (size_t i = 0; i < payments.size(); ++i) {
    const Payment& p = payments[i];
    if (static_cast<int32_t>(p.kind) == 0) {
      return base::Fail(base::Errorf("fiscal: sale %s payment %d has no kind", id, i));
    }
    if (p.amount.Tiyn() <= 0) {
      return base::Fail(base::Errorf("fiscal: sale %s payment %d has non-positive amount %s", id, i, p.amount));
    }
    paid += p.amount;
  }
  // Rounding is signed and added to the lines: 999.60 with +0.40 needs payments of 1000.00. A sale
  // without payments passes only if this sum is zero.
  if (paid != lines_total + rounding) {
    return base::Fail(base::Errorf("fiscal: sale %s payments %s do not match lines %s plus rounding %s", id, paid,
                                   lines_total, rounding));
  }
  // A balanced sale can still fail here: the limit is 50 tiyn either way, inclusive.
  if (rounding.Tiyn() < -50 || rounding.Tiyn() > 50) {
    return base::Fail(base::Errorf("fiscal: sale %s rounds by %s, which is more than half a tenge", id, rounding));
  }
  return base::Ok();
}

}  // namespace fiscal
