/*
 * Turns a product's promotion texts into a price and two integer dates. ParsePromotion reads the
 * price first, then each date that is filled in through ParseDate, and stops at the first failure
 * with an error naming the SKU. DateOf packs a clock time in the same integer form, which is what
 * lets Promotion::LiveOn compare it with the parsed days.
 */
#include "core/products/promotion.h"

#include "core/base/format.h"

namespace products {

namespace {

// Used only in error texts; the positions ParseDate reads are fixed in its code, so changing this
// does not change what is accepted.
constexpr std::string_view kLayout = "2006-01-02";

// rest is the text from the point where reading stopped, and element the piece of the layout
// expected there. "12.08.2026" fails in its first four characters, so rest is the whole text and
// element is "2006".
base::Error CannotParse(std::string_view text, std::string_view rest, std::string_view element) {
  return base::Errorf("parsing time %q as %q: cannot parse %q as %q", text, kLayout, rest, element);
}

// Reads exactly n digits at pos; false when they are not all there.
bool Digits(std::string_view text, size_t pos, size_t n, int& out) {
  // Keeps the loop below inside the view; out is written only once all n digits are read.
  if (text.size() < pos + n) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  out = v;
  return true;
}

// month must be 1 to 12, since it indexes the table. 2000 is a leap year through the 400 rule,
// 1900 is not.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

base::Result<Date> ParseDate(std::string_view text) {
  int year = 0, month = 0, day = 0;
  if (!Digits(text, 0, 4, year)) return base::Fail(CannotParse(text, text, "2006"));
  // substr throws when its start is past the end, so each step relies on the one before having
  // proved the length. For "2026" the rest here is simply empty.
  if (text.size() < 5 || text[4] != '-') return base::Fail(CannotParse(text, text.substr(4), "-"));
  if (!Digits(text, 5, 2, month)) return base::Fail(CannotParse(text, text.substr(5), "01"));
  if (text.size() < 8 || text[7] != '-') return base::Fail(CannotParse(text, text.substr(7), "-"));
  if (!Digits(text, 8, 2, day)) return base::Fail(CannotParse(text, text.substr(8), "02"));
  if (text.size() > 10) return base::Fail(base::Errorf("parsing time %q: extra text: %q", text, text.substr(10)));
  if (month < 1 || month > 12) return base::Fail(base::Errorf("parsing time %q: month out of range", text));
  // Must follow the month check, because DaysIn indexes its table by month.
  if (day < 1 || day > DaysIn(year, month)) return base::Fail(base::Errorf("parsing time %q: day out of range", text));
  // 2026-08-12 becomes 20260812. Month and day are at least 1, so a parsed date is at least 101
  // and cannot be mistaken for the 0 that means "no date".
  return year * 10000 + month * 100 + day;
}

Date DateOf(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return c.year * 10000 + c.month * 100 + c.day;
}

base::Result<ParsedPromotion> ParsePromotion(const Product& p) {
  ParsedPromotion out;
  if (p.promo_price.empty()) {
    // Dates alone are refused instead of being silently ignored.
    if (!p.promo_from.empty() || !p.promo_to.empty()) {
      return base::Fail(base::Errorf("products: %s: promotion dates without a promotional price", p.sku));
    }
    return out;
  }
  auto price = money::ParseTenge(p.promo_price);
  if (!price) return base::Fail(base::Errorf("products: %s: promoPrice: %w", p.sku, price.error()));
  // Zero passes; only a price below zero is refused.
  if (*price < money::Amount{0}) return base::Fail(base::Errorf("products: %s: negative promotional price", p.sku));
  out.promotion.price = *price;
  if (!p.promo_from.empty()) {
    auto d = ParseDate(p.promo_from);
    if (!d)
      return base::Fail(base::Errorf("products: %s: promoFrom must be a date like 2026-08-12: %w", p.sku, d.error()));
    out.promotion.first = *d;
  }
  if (!p.promo_to.empty()) {
    auto d = ParseDate(p.promo_to);
    if (!d)
      return base::Fail(base::Errorf("products: %s: promoTo must be a date like 2026-08-18: %w", p.sku, d.error()));
    out.promotion.last = *d;
  }
  // Both must be set, because an open end is 0 and would compare as earlier than any start. Equal
  // dates pass and give a promotion of one day.
  if (out.promotion.first != 0 && out.promotion.last != 0 && out.promotion.last < out.promotion.first) {
    return base::Fail(
        base::Errorf("products: %s: the promotion ends (%s) before it starts (%s)", p.sku, p.promo_to, p.promo_from));
  }
  out.present = true;
  return out;
}

}  // namespace products
