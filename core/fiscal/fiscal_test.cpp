/*
 * Checks which error a sale request's Validate reports first, the rounding of a weighed line, the
 * text of payment kinds, and how the two shared errors are recognised through wrapping. The
 * helpers build one sale that passes every check; a table of cases then breaks a fresh copy of it,
 * often in several places at once, so that the expected message proves the order of the checks.
 * Messages are compared whole, except where the wording belongs to the catalog's own GTIN error,
 * so a change of text or order in Validate shows up here.
 */
#include "core/fiscal/fiscal.h"

#include <gtest/gtest.h>

#include <functional>

namespace fiscal {
namespace {

// The defaults make a line that agrees with itself: total and VAT are derived from price, quantity
// and rate. A case that later alters one of these leaves the derived amounts stale, so its
// expected message also shows that the range checks run before the arithmetic ones.
SaleLine Line(std::string sku, int64_t unit_price, int64_t qty, int32_t rate = 1600) {
  SaleLine l{.sku = std::move(sku),
             .name = "Молоко",
             .unit = "796",
             .qty = money::Qty(qty),
             .unit_price = money::Amount(unit_price),
             .vat_rate = money::VATRate(rate)};
  // No discount is set here, so the extended price is the whole total. For milk, 48750 tiyn at
  // 1000 thousandths gives 48750, and the VAT contained in it is 48750 × 16 / 116, rounded to
  // 6724.
  l.total = money::Extend(l.unit_price, l.qty);
  l.vat_amount = money::VATIncluded(l.total, l.vat_rate);
  return l;
}

// Lines of 987.50 tenge paid with 988.00 by card, rounded up by 0.50.
SaleRequest ValidSale() {
  return SaleRequest{
      .client_request_id = "t1",
      .lane_id = "lane-1",
      .shift_id = "42",
      .occurred_at = base::Time::FromUnix(1766059200),
      .lines = {Line("milk", 48750, 1000), Line("bread", 25000, 2000, 0)},
      .payments = {{.kind = PaymentKind::kCard, .amount = money::Amount(98800), .rrn = "123"}},
      .rounding = money::Amount(50),
  };
}

TEST(SaleRequestValidate, FirstProblemInOrder) {
  struct Case {
    const char* name;
    std::function<void(SaleRequest&)> change;
    // The word "prefix" is a third form: the loop then tests the start of the message and the
    // wrapped cause instead of the full text.
    std::string want;  // empty: valid
  } cases[] = {
      {"valid", [](SaleRequest&) {}, ""},
      {"no id before everything",
       [](SaleRequest& s) {
         // Three faults at once; the missing id must win over the missing lane and the missing
         // lines.
         s.client_request_id = "";
         s.lane_id = "";
         s.lines.clear();
       },
       "fiscal: sale has no ClientRequestID; retries would double-fiscalize"},
      {"no lane", [](SaleRequest& s) { s.lane_id = ""; }, "fiscal: sale t1 has no LaneID"},
      {"no lines", [](SaleRequest& s) { s.lines.clear(); }, "fiscal: sale t1 has no lines"},
      {"no time", [](SaleRequest& s) { s.occurred_at = base::Time(); }, "fiscal: sale t1 has no timestamp"},
      {"shift, buyer and rules version are not tested",
       [](SaleRequest& s) {
         s.shift_id = "";
         s.buyer_tax_id = "x";
         s.rule_set_version = "";
       },
       ""},
      {"line before payment",
       [](SaleRequest& s) {
         // Value 0 of PaymentKind has no enumerator and stands for a kind not given. The message
         // must still name the line, as lines are checked before payments.
         s.lines[1].sku = "";
         s.payments[0].kind = PaymentKind{};
       },
       "fiscal: line 1 () has no SKU"},
      {"marked line without a code, even with no name",
       [](SaleRequest& s) {
         // The helper leaves both ntin and gtin empty, so a marking code alone triggers the
         // refusal, and it comes ahead of the missing name.
         s.lines[0].marking_codes = {"010400638133393121abc"};
         s.lines[0].name = "";
       },
       "fiscal: line 0 (milk) is marked but carries neither an НКТ code nor a barcode; a marked article cannot be "
       "identified without one"},
      {"marked line with an NTIN",
       [](SaleRequest& s) {
         s.lines[0].marking_codes = {"010400638133393121abc"};
         s.lines[0].ntin = "0200000000017";
       },
       ""},
      {"no name", [](SaleRequest& s) { s.lines[0].name = ""; }, "fiscal: line 0 (milk) has no name"},
      {"no unit", [](SaleRequest& s) { s.lines[0].unit = ""; }, "fiscal: line 0 (milk) has no unit of measure"},
      {"zero quantity", [](SaleRequest& s) { s.lines[0].qty = money::Qty(0); },
       "fiscal: line 0 (milk) has non-positive quantity 0"},
      {"negative price", [](SaleRequest& s) { s.lines[0].unit_price = money::Amount(-1); },
       "fiscal: line 0 (milk) has negative unit price -0.01"},
      {"negative discount", [](SaleRequest& s) { s.lines[0].discount = money::Amount(-100); },
       "fiscal: line 0 (milk) has negative discount -1.00"},
      {"rate 1200 with single percent signs", [](SaleRequest& s) { s.lines[0].vat_rate = money::VATRate(1200); },
       "fiscal: line 0 (milk) has VAT rate 1200, which is not a KZ rate (16%/10%/5%/0%/exempt from 1 Jan 2026)"},
      {"total off by a tiyn", [](SaleRequest& s) { s.lines[0].total = money::Amount(48749); },
       "fiscal: line 0 (milk) total 487.49 but price 487.50 x qty 1 less discount 0.00 is 487.50"},
      {"total must take the discount off", [](SaleRequest& s) { s.lines[0].discount = money::Amount(750); },
       "fiscal: line 0 (milk) total 487.50 but price 487.50 x qty 1 less discount 7.50 is 480.00"},
      {"VAT off", [](SaleRequest& s) { s.lines[0].vat_amount = money::Amount(0); },
       "fiscal: line 0 (milk) VAT 0.00 but 16% of 487.50 is 67.24"},
      {"exempt line must carry no VAT",
       [](SaleRequest& s) {
         // Exempt and a rate of 0 both call for a VAT of 0, but the message has to say "exempt"
         // where other rates print a percentage.
         s.lines[1].vat_rate = money::kExempt;
         s.lines[1].vat_amount = money::Amount(1);
       },
       "fiscal: line 1 (bread) VAT 0.01 but exempt of 500.00 is 0.00"},
      {"bad GTIN", [](SaleRequest& s) { s.lines[0].gtin = catalog::GTIN("04006381333932"); }, "prefix"},
      {"good GTIN", [](SaleRequest& s) { s.lines[0].gtin = catalog::GTIN("04006381333931"); }, ""},
      {"empty marking code",
       [](SaleRequest& s) {
         // The GTIN satisfies the rule that a marked line needs an article code, which lets the
         // check of the single codes be reached. Codes are counted from 0, so the empty second one
         // is reported as 1.
         s.lines[0].gtin = catalog::GTIN("04006381333931");
         s.lines[0].marking_codes = {"0104006381333931215abc", ""};
       },
       "fiscal: line 0 (milk) marking code 1 is empty"},
      {"second payment without kind",
       [](SaleRequest& s) {
         // The two amounts still add up to 98800, so the missing kind is the only fault.
         s.payments = {{.kind = PaymentKind::kCash, .amount = money::Amount(800)},
                       {.kind = PaymentKind{}, .amount = money::Amount(98000)}};
       },
       "fiscal: sale t1 payment 1 has no kind"},
      {"unknown kind numbers pass", [](SaleRequest& s) { s.payments[0].kind = static_cast<PaymentKind>(9); }, ""},
      {"payment of 0", [](SaleRequest& s) { s.payments[0].amount = money::Amount(0); },
       "fiscal: sale t1 payment 0 has non-positive amount 0.00"},
      {"rounding 0 leaves the payment unmatched", [](SaleRequest& s) { s.rounding = money::Amount(0); },
       "fiscal: sale t1 payments 988.00 do not match lines 987.50 plus rounding 0.00"},
      {"no payments at all", [](SaleRequest& s) { s.payments.clear(); },
       "fiscal: sale t1 payments 0.00 do not match lines 987.50 plus rounding 0.50"},
      {"rounding of 0.51 is refused after the sums match",
       [](SaleRequest& s) {
         // Milk is one tiyn cheaper so that the sums agree, 98749 + 51 = 98800, and only the limit
         // on the rounding is left to fail.
         s.lines[0] = Line("milk", 48749, 1000);
         s.rounding = money::Amount(51);
       },
       "fiscal: sale t1 rounds by 0.51, which is more than half a tenge"},
      {"rounding of -0.50 passes",
       [](SaleRequest& s) {
         s.payments[0].amount = money::Amount(98700);
         s.rounding = money::Amount(-50);
       },
       ""},
      {"rounding of -0.51 fails",
       [](SaleRequest& s) {
         // The mirror image below zero: 98751 - 51 = 98700 matches the payment, so the refusal
         // comes from the size of the rounding.
         s.lines[0] = Line("milk", 48751, 1000);
         s.payments[0].amount = money::Amount(98700);
         s.rounding = money::Amount(-51);
       },
       "fiscal: sale t1 rounds by -0.51, which is more than half a tenge"},
  };
  for (const Case& c : cases) {
    // A new sale for each case keeps one case's changes out of the next.
    SaleRequest s = ValidSale();
    c.change(s);
    base::Status got = s.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    } else if (c.want == "prefix") {
      // ASSERT leaves the whole test, so the cases after a failure here do not run; it is needed
      // because error() is read right below.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Message().rfind("fiscal: line 0 (milk): catalog: ", 0), 0u) << got.error().Message();
      ASSERT_NE(got.error().Cause(), nullptr) << "the GTIN's own error is wrapped";
      EXPECT_EQ(got.error().Message(), "fiscal: line 0 (milk): " + got.error().Cause()->Message());
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Message(), c.want) << c.name;
    }
  }
}

TEST(SaleRequestValidate, WeighedLineRoundsHalfAwayAndVATRounds) {
  // 1.5 kg at 19.99 is 29.985, charged 29.99; 16 % of it is 4.137, carried as 4.14.
  SaleLine cheese = Line("cheese", 1999, 1500);
  EXPECT_EQ(cheese.total, money::Amount(2999));
  // VAT is contained in the total, not added to it: 2999 × 16 / 116 = 413.66 tiyn, rounded to 414.
  EXPECT_EQ(cheese.vat_amount, money::Amount(414));
  SaleRequest s = ValidSale();
  s.lines = {cheese};
  s.payments[0].amount = money::Amount(3000);
  s.rounding = money::Amount(1);
  EXPECT_TRUE(s.Validate().has_value()) << s.Validate().error().Message();
  // One tiyn under the rounded total. The rounding grows to 2 so that the payment of 3000 still
  // matches, and 414 is also the VAT of 2998 (413.52), which leaves the total as the only fault.
  s.lines[0].total = money::Amount(2998);
  s.lines[0].vat_amount = money::Amount(414);
  s.payments[0].amount = money::Amount(3000);
  s.rounding = money::Amount(2);
  EXPECT_EQ(s.Validate().error().Message(),
            "fiscal: line 0 (cheese) total 29.98 but price 19.99 x qty 1.5 less discount 0.00 is 29.99");
  // The total is right again and the VAT is one tiyn short. The sums now disagree, 2999 + 2
  // against 3000, yet the line's own error is reported first.
  s.lines[0].total = money::Amount(2999);
  s.lines[0].vat_amount = money::Amount(413);
  EXPECT_EQ(s.Validate().error().Message(), "fiscal: line 0 (cheese) VAT 4.13 but 16% of 29.99 is 4.14");
}

TEST(FiscalStrings, PaymentKindAndSentinels) {
  EXPECT_EQ(String(PaymentKind::kCash), "cash");
  EXPECT_EQ(String(PaymentKind::kCard), "card");
  EXPECT_EQ(String(PaymentKind::kMobile), "mobile");
  EXPECT_EQ(String(static_cast<PaymentKind>(5)), "payment(5)");
  EXPECT_EQ(String(PaymentKind{}), "payment(0)");
  EXPECT_EQ(ErrKKMUnreachable().Message(), "fiscal: ККМ unreachable");
  EXPECT_EQ(ErrOutcomeUnknown().Message(), "fiscal: outcome unknown, query before retrying");
  // Two layers of wrapping, one with the shared error at the front of its text, must not hide its
  // identity or make it match the other one.
  base::Error wrapped = base::Errorf("webkassa: %w", base::Errorf("%w: status 503", ErrKKMUnreachable()));
  EXPECT_TRUE(base::Is(wrapped, ErrKKMUnreachable()));
  EXPECT_FALSE(base::Is(wrapped, ErrOutcomeUnknown()));
}

}  // namespace
}  // namespace fiscal
