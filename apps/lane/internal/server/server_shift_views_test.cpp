// The shift screen's text forms and document builders, and the refund body's reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/lane/internal/server/server_shift.h"

namespace server {
namespace {

// Checks, without a server or a database, the pure functions behind the shift screen: durations,
// dates and codes turned into text, records turned into view structs and then JSON, and a refund
// body turned into a request. Most tests are tables that sit on the limits where a text changes
// form. The view tests build a sale or report by hand, pass it through its To…View function and
// compare the encoded JSON whole, so key order and omitted keys count. Times are given in UTC and
// shown in a zone passed in by the caller.
base::Zone Almaty() { return *base::Zone::Load("Asia/Almaty"); }

// The parse result is used unchecked, so the text must be a valid RFC 3339 time.
base::Time At(std::string_view rfc3339) { return *base::ParseRFC3339(rfc3339); }

TEST(ShiftTexts, HumanMillis) {
  struct Case {
    int64_t ms;
    std::string text;
  };
  // Everything is cut down, never rounded up: 59,999 ms is still 59 s. Seconds after minutes take
  // two digits, and from one hour on only whole hours are shown, without turning into days:
  // 90,000,000 ms is 25 h.
  const std::vector<Case> cases = {
      {0, "0 с"},
      {999, "0 с"},
      {59'999, "59 с"},
      {60'000, "1 мин 00 с"},
      {61'500, "1 мин 01 с"},
      {1'250'000, "20 мин 50 с"},
      {3'599'999, "59 мин 59 с"},
      {3'600'000, "1 ч"},
      {7'199'999, "1 ч"},
      {7'200'000, "2 ч"},
      {90'000'000, "25 ч"},
  };
  for (const Case& c : cases) EXPECT_EQ(HumanMillis(c.ms), c.text) << c.ms;
}

TEST(ShiftTexts, BacklogAge) {
  struct Case {
    base::Duration age;
    std::string text;
  };
  // Coarser than HumanMillis: minutes drop their seconds, and from 24 h the unit is days, so 71 h
  // reads as 2 days. A negative age, as when the record's time is ahead of the clock, is shown as
  // 0 s.
  const std::vector<Case> cases = {
      {base::seconds(-5), "0 с"},
      {base::milliseconds(999), "0 с"},
      {base::seconds(59), "59 с"},
      {base::seconds(60), "1 мин"},
      {base::seconds(3599), "59 мин"},
      {base::hours(1), "1 ч"},
      {base::hours(23) + base::minutes(59), "23 ч"},
      {base::hours(24), "1 дн"},
      {base::hours(71), "2 дн"},
  };
  for (const Case& c : cases) EXPECT_EQ(BacklogAge(c.age), c.text) << base::FormatDuration(c.age);
}

TEST(ShiftTexts, Namers) {
  EXPECT_EQ(PaymentName(1), "наличными");
  EXPECT_EQ(PaymentName(2), "картой");
  EXPECT_EQ(PaymentName(3), "по QR");
  // An unknown payment kind keeps its number in the text, so it stays visible in a report instead
  // of vanishing or borrowing another name.
  EXPECT_EQ(PaymentName(0), "payment(0)");
  EXPECT_EQ(PaymentName(7), "payment(7)");
  // Exempt and a rate of 0 are different things and must not share a name. Rates are in hundredths
  // of a percent: 1600 is 16% and 1250 is 12.5%.
  EXPECT_EQ(VATName(money::kExempt), "без НДС");
  EXPECT_EQ(VATName(money::VATRate(1600)), "16%");
  EXPECT_EQ(VATName(money::VATRate(0)), "0%");
  EXPECT_EQ(VATName(money::VATRate(1250)), "12.5%");
  EXPECT_EQ(UnitName("166"), "кг");
  EXPECT_EQ(UnitName("796"), "шт");
  // A unit code with no known name is shown as it stands, and an empty one stays empty.
  EXPECT_EQ(UnitName("112"), "112");
  EXPECT_EQ(UnitName(""), "");
}

// Almaty moved from +06 to +05 at 2024-02-29T18:00:00Z: 23:00 to 23:59 of 29 February came twice.
TEST(ShiftTexts, TimesAroundTheMarch2024Change) {
  struct Case {
    std::string at;
    std::string short_time;
    std::string long_time;
  };
  // 17:30Z at +06 and 18:30Z at +05 both read 23:30, so the text alone cannot tell the two hours
  // apart. Seconds are dropped, not rounded: 14:05:59Z gives 19:05.
  const std::vector<Case> cases = {
      {"2024-02-29T17:30:00Z", "29.02 23:30", "29.02.2024 23:30"},
      {"2024-02-29T18:30:00Z", "29.02 23:30", "29.02.2024 23:30"},
      {"2024-02-29T19:05:00Z", "01.03 00:05", "01.03.2024 00:05"},
      {"2026-12-16T14:05:59Z", "16.12 19:05", "16.12.2026 19:05"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShortTime(At(c.at), Almaty()), c.short_time) << c.at;
    EXPECT_EQ(LongTime(At(c.at), Almaty()), c.long_time) << c.at;
  }
  // A default-constructed zone reads as UTC.
  EXPECT_EQ(ShortTime(At("2026-12-16T14:05:00Z"), base::Zone()), "16.12 14:05");
}

TEST(ShiftTexts, TodayRunsFromMidnightToMidnight) {
  struct Case {
    std::string now;
    std::string start;
    std::string end;
  };
  // Each end is found as a local midnight, not as start plus 24 hours: that would give 18:00Z on
  // 29 February, an hour too early. The start belongs to the day and the end to the next, so
  // 19:00Z exactly already opens 1 March.
  const std::vector<Case> cases = {
      // The 25-hour day of the change, read at noon and in its second 23:30.
      {"2024-02-29T06:00:00Z", "2024-02-28T18:00:00Z", "2024-02-29T19:00:00Z"},
      {"2024-02-29T18:30:00Z", "2024-02-28T18:00:00Z", "2024-02-29T19:00:00Z"},
      {"2024-02-29T19:00:00Z", "2024-02-29T19:00:00Z", "2024-03-01T19:00:00Z"},
      {"2026-03-10T07:00:00Z", "2026-03-09T19:00:00Z", "2026-03-10T19:00:00Z"},
  };
  for (const Case& c : cases) {
    auto [start, end] = Today(At(c.now), Almaty());
    EXPECT_TRUE(start.Equal(At(c.start))) << c.now << ": " << start.String();
    EXPECT_TRUE(end.Equal(At(c.end))) << c.now << ": " << end.String();
  }
}

// milli is the quantity in thousandths of the unit, so 1500 is 1.5, and total is in tiyn.
sales::Line SaleLine(int index, std::string name, std::string unit, int64_t milli, int64_t total) {
  return sales::Line{.index = index,
                     .sku = "sku-" + std::to_string(index),
                     .name = std::move(name),
                     .unit = std::move(unit),
                     .qty = money::Qty(milli),
                     .total = money::Amount(total)};
}

// Amount and time are fixed whatever lines are given; the view shows the stored amount and does
// not work it out from the lines.
sales::Refund RefundOf(std::vector<int> lines, std::string state) {
  return sales::Refund{.by = "m-1",
                       .by_name = "Айгуль",
                       .state = std::move(state),
                       .started_at = At("2026-12-16T14:05:00Z"),
                       .amount = money::Amount(8050),
                       .lines = std::move(lines)};
}

// Both payments are by card, but only the second has an RRN, and its amount is 0. The view must
// show that one's mask, so neither the first payment nor the largest will do.
sales::Sale ThreeLines(std::vector<sales::Refund> refunds) {
  return sales::Sale{.fiscal_id = "F-1",
                     .lane_id = "lane-1",
                     .issued_at = At("2026-12-16T14:00:00Z"),
                     .total = money::Amount(125000),
                     .lines = {SaleLine(0, "Сыр", "166", 1500, 90000), SaleLine(1, "Хлеб", "796", 2000, 30000),
                               SaleLine(2, "Пакет", "pkg", 1, 5000)},
                     .payments = {{.kind = 2, .amount = money::Amount(125000), .card_mask = "4400****1111"},
                                  {.kind = 2, .amount = money::Amount(0), .rrn = "R1", .card_mask = "5169****2222"}},
                     .refunds = std::move(refunds)};
}

TEST(ShiftViews, SaleView) {
  struct Case {
    std::string name;
    std::vector<sales::Refund> refunds;
    std::vector<bool> refunded;
    bool refundable;
  };
  const std::vector<Case> cases = {
      {"no refunds", {}, {false, false, false}, true},
      {"only a failed refund", {RefundOf({0, 1, 2}, "failed")}, {false, false, false}, true},
      {"pending and done cover every line",
       {RefundOf({0}, "pending"), RefundOf({1, 2}, "done")},
       {true, true, true},
       false},
      {"a needs-human refund counts", {RefundOf({1}, "needs_human")}, {false, true, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaleView view = ToSaleView(ThreeLines(c.refunds), Almaty());
    ASSERT_EQ(view.lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(view.lines[i].refunded, c.refunded[i]) << i;
    EXPECT_EQ(view.refundable, c.refundable);
    // Failed refunds are still listed in the view, although they claim no line.
    EXPECT_EQ(view.refunds.size(), c.refunds.size());
  }

  SaleView view = ToSaleView(ThreeLines({RefundOf({2}, "done")}), Almaty());
  EXPECT_EQ(kSaleViewJSON.Text(view),
            R"({"fiscalId":"F-1","laneId":"lane-1","issuedAt":"16.12 19:00","total":"1250.00","lines":[)"
            R"({"index":0,"name":"Сыр","qty":"1.5","unit":"кг","total":"900.00","refunded":false},)"
            R"({"index":1,"name":"Хлеб","qty":"2","unit":"шт","total":"300.00","refunded":false},)"
            R"({"index":2,"name":"Пакет","qty":"0.001","unit":"pkg","total":"50.00","refunded":true}],)"
            R"("cardMask":"5169****2222","refundable":true,"refunds":[)"
            R"({"at":"16.12 19:05","amount":"80.50","by":"Айгуль","state":"done","lines":[2]}]})");

  // No lines, no RRN, no lane: lines null, no card mask, nothing to refund.
  sales::Sale bare{.fiscal_id = "F-2", .issued_at = At("2026-12-16T14:00:00Z"), .total = money::Amount(-8050)};
  // This payment has a mask but no RRN, so the mask is left out.
  bare.payments = {{.kind = 1, .amount = money::Amount(100), .card_mask = "4400****1111"}};
  EXPECT_EQ(kSaleViewJSON.Text(ToSaleView(bare, Almaty())),
            R"({"fiscalId":"F-2","issuedAt":"16.12 19:00","total":"-80.50","lines":null,"refundable":false})");
}

TEST(ShiftViews, TotalsAndReports) {
  // A view that was never filled has empty total texts; one made from zero totals has "0.00". The
  // screen relies on this difference for a lane without a ledger.
  EXPECT_EQ(kTotalsViewJSON.Text(TotalsView{}), R"({"sales":0,"salesTotal":"","refunds":0,"refundsTotal":""})");
  EXPECT_EQ(kTotalsViewJSON.Text(ToTotalsView(sales::Totals{})),
            R"({"sales":0,"salesTotal":"0.00","refunds":0,"refundsTotal":"0.00"})");
  sales::Totals totals{.shift_id = "7",
                       .sales = 3,
                       .sales_total = money::Amount(150000),
                       .refunds = 1,
                       .refunds_total = money::Amount(8050),
                       .by_kind = {{1, money::Amount(50000)}, {2, money::Amount(70000)}, {3, money::Amount(30000)}}};
  // byKind comes out ordered by the name text, so kind 2 stands before kind 1.
  EXPECT_EQ(kTotalsViewJSON.Text(ToTotalsView(totals)),
            R"({"sales":3,"salesTotal":"1500.00","refunds":1,"refundsTotal":"80.50",)"
            R"("byKind":{"картой":"700.00","наличными":"500.00","по QR":"300.00"}})");

  fiscal::Report report{
      .shift_id = "7",
      .shift_number = 7,
      .generated_at = At("2026-12-16T14:05:00Z"),
      .sales_count = 3,
      .sales_total = money::Amount(150000),
      .refunds_count = 1,
      .refunds_total = money::Amount(8050),
      .by_payment_kind = {{fiscal::PaymentKind::kCard, money::Amount(150000)}},
      .vat_by_rate = {{money::VATRate(1600), money::Amount(16071)}, {money::kExempt, money::Amount(0)}},
      .closed_shift = true,
      .offline_backlog = 4};
  // Sums are carried over as given: 16071 tiyn is written as 160.71 and is not checked against the
  // total. The shift id and the offline backlog have no place in this view.
  EXPECT_EQ(kReportViewJSON.Text(ToReportView(report, Almaty())),
            R"({"closing":true,"shiftNumber":7,"generatedAt":"16.12.2026 19:05","salesCount":3,)"
            R"("salesTotal":"1500.00","refundsCount":1,"refundsTotal":"80.50","byPayment":{"картой":"1500.00"},)"
            R"("byVat":{"16%":"160.71","без НДС":"0.00"}})");
  // Empty payment and VAT tables leave their keys out, while zero counts and amounts are written.
  EXPECT_EQ(kReportViewJSON.Text(ToReportView(fiscal::Report{}, base::Zone())),
            R"({"closing":false,"shiftNumber":0,"generatedAt":"01.01.0001 00:00","salesCount":0,)"
            R"("salesTotal":"0.00","refundsCount":0,"refundsTotal":"0.00"})");
}

TEST(ShiftViews, Backlog) {
  base::Time now = At("2026-12-16T14:00:00Z");
  // With nothing queued the age is left out even though a time is given. It is also left out when
  // records wait but their oldest time is unset, as in the last check.
  EXPECT_EQ(kBacklogViewJSON.Text(ToBacklogView(0, now, now)), R"({"count":0})");
  EXPECT_EQ(kBacklogViewJSON.Text(ToBacklogView(3, now.Add(-base::minutes(90)), now)), R"({"count":3,"since":"1 ч"})");
  EXPECT_EQ(kBacklogViewJSON.Text(ToBacklogView(2, base::Time{}, now)), R"({"count":2})");
}

TEST(RefundBody, Decode) {
  struct Case {
    std::string body;
    bool ok;
    RefundRequest want{};
  };
  // Keys match in any letter case, unknown keys are skipped and reading stops at the end of the
  // object. null and {} decode to an empty request, so a success here does not mean that an id or
  // lines were given. 99999999999 is refused because it does not fit an int, and 1.5 because it is
  // not whole.
  const std::vector<Case> cases = {
      {R"({"fiscalId":"F-1","lines":[0,2],"reason":"брак"})", true, {"F-1", {0, 2}, "брак"}},
      {R"({"FISCALID":"F-1","Lines":[1],"other":{"x":1}})", true, {"F-1", {1}, ""}},
      {R"({"fiscalId":"F-1","lines":[0]}   trailing bytes are not read)", true, {"F-1", {0}, ""}},
      {"null", true, {}},
      {"{}", true, {}},
      {"", false},
      {"   ", false},
      {R"({"fiscalId":"F-1","lines":[0])", false},
      {R"({"fiscalId":7,"lines":[0]})", false},
      {R"({"fiscalId":"F-1","lines":[1.5]})", false},
      {R"({"fiscalId":"F-1","lines":0})", false},
      {R"({"fiscalId":"F-1","lines":[99999999999]})", false},
      {R"(["F-1"])", false},
      {"fiscalId=F-1", false},
  };
  for (const Case& c : cases) {
    base::Result<RefundRequest> got = DecodeRefundRequest(c.body);
    EXPECT_EQ(got.has_value(), c.ok) << c.body;
    // Compared only when success was expected, as the failing cases leave want empty.
    if (got && c.ok) {
      EXPECT_EQ(*got, c.want) << c.body;
    }
    if (!got) {
      EXPECT_TRUE(got.error().Message().starts_with("json: ")) << got.error().Message();
    }
  }
}

}  // namespace
}  // namespace server
