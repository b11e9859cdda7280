/*
 * Holds the behaviour checks for a sales::Ledger as a table of named cases that a parameterised
 * GoogleTest suite can run. Each case records sales and refunds through the interface and compares
 * what reads back, using the Sale and Refund builders for valid data and FiscalIDs and RequestIDs
 * to compare order alone. Cases reuse ids such as F-1 and compare whole lists, so each needs an
 * empty ledger of its own. LedgerContract at the end collects them.
 */
#include "core/testsupport/ledger_contract.h"

namespace testsupport {

namespace {

// Minute m of a shop morning, in UTC.
base::Time At(int minute) { return base::Time::FromCivil(2026, 12, 18, 5, minute, 0, 0, 0); }

// Builds a sale with one line and one payment, both equal to total. The minute sets the issue
// time, document number, transaction id and rrn, so sales with different minutes differ in all
// four. The tax is the part already inside the total, with integer division dropping the
// remainder: 1000 gives 16000 / 116 = 137.
sales::Sale Sale(std::string fiscal_id, std::string shift_id, int minute, int64_t total) {
  return {.fiscal_id = std::move(fiscal_id),
          .lane_id = "lane-1",
          .transaction_id = "lane-1-1766034000-" + std::to_string(minute),
          .shift_id = std::move(shift_id),
          .issued_at = At(minute),
          .doc_number = minute,
          .total = money::Amount(total),
          .lines = {{.index = 0,
                     .sku = "4870001",
                     .name = "Молоко 2,5% 1 л",
                     .unit = "796",
                     .qty = money::Qty(1000),
                     .unit_price = money::Amount(total),
                     .total = money::Amount(total),
                     .vat_rate = money::VATRate(1600),
                     .vat_amount = money::Amount(total * 16 / 116)}},
          .payments = {{.kind = 2, .amount = money::Amount(total), .rrn = "rrn-" + std::to_string(minute)}}};
}

// Builds a pending refund with a fixed amount of 500. Cases that finish a refund change a copy of
// this, so a differing amount afterwards shows that the ledger took it from FinishRefund.
sales::Refund Refund(std::string request_id, std::string fiscal_id, int minute) {
  return {.request_id = std::move(request_id),
          .fiscal_id = std::move(fiscal_id),
          .lane_id = "lane-1",
          .by = "mgr-1",
          .by_name = "Ержан",
          .state = sales::kStatePending,
          .started_at = At(minute),
          .amount = money::Amount(500),
          .lines = {0},
          .reason = "брак"};
}

// Reduces a list to its ids, so a failed comparison prints the order and not whole sales.
std::vector<std::string> FiscalIDs(const std::vector<sales::Sale>& list) {
  std::vector<std::string> out;
  for (const sales::Sale& s : list) out.push_back(s.fiscal_id);
  return out;
}

std::vector<std::string> RequestIDs(const std::vector<sales::Refund>& list) {
  std::vector<std::string> out;
  for (const sales::Refund& r : list) out.push_back(r.request_id);
  return out;
}

// Fills in optional fields as well, so a ledger that drops a column fails the whole-object
// comparison.
void RecordedSaleReadsBack(sales::Ledger& l) {
  sales::Sale sale = Sale("F-1", "7", 1, 45000);
  // Two units at 60000 less the discount of 100 make 119900, and the tax inside is 119900 * 16 /
  // 116 = 16537 after truncation. Several marking codes on one line check that the list is kept
  // whole and in order.
  sale.lines.push_back({.index = 1,
                        .sku = "4870002",
                        .ntin = "0200000000017",
                        .name = "Пиво",
                        .unit = "796",
                        .qty = money::Qty(2000),
                        .unit_price = money::Amount(60000),
                        .discount = money::Amount(100),
                        .total = money::Amount(119900),
                        .vat_rate = money::VATRate(1600),
                        .vat_amount = money::Amount(16537),
                        .marking_codes = {"0104870000000017215abc", "0104870000000017215abd"}});
  // The two payments add up to the two line totals: 100000 + 64900 = 45000 + 119900. The first has
  // no card details, so empty ones must read back empty.
  sale.payments = {{.kind = 1, .amount = money::Amount(100000)},
                   {.kind = 2,
                    .amount = money::Amount(64900),
                    .rrn = "123456789012",
                    .auth_code = "A1",
                    .card_mask = "4400****1234",
                    .method = 1}};
  sale.registration_number = "010101234567";
  sale.offline = true;  // the operator took it offline
  sales::Sale with_refunds = sale;
  with_refunds.refunds = {Refund("ignored", "F-1", 2)};  // never stored with the sale
  ASSERT_TRUE(l.RecordSale(with_refunds));

  auto got = l.Sale("F-1");
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(got->has_value());
  // Compares with the sale that has no refunds: the one passed inside it was never begun, so it
  // must not appear.
  EXPECT_EQ(**got, sale);

  // A missing sale must be a successful answer without a value, not an error.
  auto none = l.Sale("F-404");
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(none->has_value());
}

// All three recordings share minute 5, so the order of the result rests on the tie rule alone.
void RecordingAgainReplacesInPlace(sales::Ledger& l) {
  sales::Sale first = Sale("F-1", "7", 5, 100);
  first.registration_number = "010101234567";
  first.offline = true;
  ASSERT_TRUE(l.RecordSale(first));
  ASSERT_TRUE(l.RecordSale(Sale("F-2", "7", 5, 200)));
  // Leaves registration_number and offline unset and changes shift, total and lane. A ledger that
  // merged the new sale into the old one, keeping earlier values where the new has none, would
  // fail the final comparison.
  sales::Sale again = Sale("F-1", "8", 5, 300);  // registered online after all
  again.lane_id = "lane-2";
  ASSERT_TRUE(l.RecordSale(again));

  auto recent = l.RecentSales(10);
  ASSERT_TRUE(recent) << recent.error().Message();
  // Equal issue times: the later first recorded comes first; replacing keeps the first place.
  ASSERT_EQ(FiscalIDs(*recent), (std::vector<std::string>{"F-2", "F-1"}));
  EXPECT_EQ((*recent)[1], again);
}

void RecentSalesNewestFirstAndLimited(sales::Ledger& l) {
  // Recorded out of time order, so neither recording order nor its reverse gives the expected
  // list.
  for (auto [id, minute] : {std::pair{"F-2", 2}, {"F-4", 4}, {"F-1", 1}, {"F-3", 3}}) {
    ASSERT_TRUE(l.RecordSale(Sale(id, "7", minute, 100)));
  }
  struct Case {
    int n;
    std::vector<std::string> want;
  };
  // Covers a limit below, equal to and above the four sales. Zero and negative limits are not
  // tried, so this case does not bind a ledger to any meaning for them.
  for (const Case& c : {Case{1, {"F-4"}}, Case{3, {"F-4", "F-3", "F-2"}}, Case{4, {"F-4", "F-3", "F-2", "F-1"}},
                        Case{9, {"F-4", "F-3", "F-2", "F-1"}}}) {
    auto recent = l.RecentSales(c.n);
    ASSERT_TRUE(recent) << recent.error().Message();
    EXPECT_EQ(FiscalIDs(*recent), c.want) << "n = " << c.n;
  }
}

void BeginStoresPendingOnce(sales::Ledger& l) {
  ASSERT_TRUE(l.RecordSale(Sale("F-1", "7", 1, 1000)));
  sales::Refund r = Refund("F-1-refund-1", "F-1", 10);
  r.state = sales::kStateDone;  // ignored: every refund begins pending
  ASSERT_TRUE(l.BeginRefund(r));
  // Same id with another start time and amount: if the refused call overwrote the first refund,
  // the comparisons below would show minute 11 or 999 instead of minute 10 and 500.
  sales::Refund twice = Refund("F-1-refund-1", "F-1", 11);
  twice.amount = money::Amount(999);
  EXPECT_FALSE(l.BeginRefund(twice)) << "a request id is begun once";

  sales::Refund want = r;
  want.state = sales::kStatePending;
  auto sale = l.Sale("F-1");
  // The first half guards the second: a failed result is not dereferenced, and the assertion stops
  // the case before the lines that read the sale.
  ASSERT_TRUE(sale && sale->has_value());
  EXPECT_EQ((*sale)->refunds, std::vector<sales::Refund>{want});
  auto open = l.UnfinishedRefunds();
  ASSERT_TRUE(open) << open.error().Message();
  EXPECT_EQ(*open, std::vector<sales::Refund>{want});
}

// Begins a refund, finishes it with every kind of field altered, and expects the outcome to change
// while the starting facts stay. The amount belongs to the outcome: 500 at the beginning becomes
// 450.
void FinishRecordsTheOutcomeOnly(sales::Ledger& l) {
  ASSERT_TRUE(l.RecordSale(Sale("F-1", "7", 1, 1000)));
  const sales::Refund begun = Refund("F-1-refund-1", "F-1", 10);
  ASSERT_TRUE(l.BeginRefund(begun));

  sales::Refund finish = begun;
  finish.state = sales::kStateDone;
  finish.finished_at = At(12);
  finish.refund_fiscal_id = "R-1";
  finish.rrn = "rrn-r";
  finish.note = "деньги вернулись";
  finish.amount = money::Amount(450);
  // Fields fixed at the beginning stay as they were begun.
  finish.lane_id = "lane-9";
  finish.by = "mgr-9";
  finish.by_name = "Кто-то";
  finish.started_at = At(30);
  finish.lines = {5};
  finish.reason = "другое";
  ASSERT_TRUE(l.FinishRefund(finish));

  // Built from begun and not from finish, so any starting field the ledger wrongly copied shows up
  // as a difference.
  sales::Refund want = begun;
  want.state = sales::kStateDone;
  want.finished_at = At(12);
  want.refund_fiscal_id = "R-1";
  want.rrn = "rrn-r";
  want.note = "деньги вернулись";
  want.amount = money::Amount(450);
  auto sale = l.Sale("F-1");
  ASSERT_TRUE(sale && sale->has_value());
  EXPECT_EQ((*sale)->refunds, std::vector<sales::Refund>{want});
  auto open = l.UnfinishedRefunds();
  ASSERT_TRUE(open) << open.error().Message();
  // A done refund has to leave the unfinished list at once.
  EXPECT_TRUE(open->empty());

  EXPECT_FALSE(l.FinishRefund(Refund("F-1-refund-9", "F-1", 13))) << "a refund never begun cannot finish";
}

// The refunds are begun at minutes 30, 10 and 20 and must come back as 10, 20, 30 by both ways of
// reading a sale. The second sale has none, which catches refunds attached to the wrong sale.
void RefundsComeInStartOrder(sales::Ledger& l) {
  ASSERT_TRUE(l.RecordSale(Sale("F-1", "7", 1, 1000)));
  ASSERT_TRUE(l.RecordSale(Sale("F-2", "7", 2, 1000)));
  ASSERT_TRUE(l.BeginRefund(Refund("F-1-refund-3", "F-1", 30)));
  ASSERT_TRUE(l.BeginRefund(Refund("F-1-refund-1", "F-1", 10)));
  ASSERT_TRUE(l.BeginRefund(Refund("F-1-refund-2", "F-1", 20)));
  const std::vector<std::string> want = {"F-1-refund-1", "F-1-refund-2", "F-1-refund-3"};

  auto sale = l.Sale("F-1");
  ASSERT_TRUE(sale && sale->has_value());
  EXPECT_EQ(RequestIDs((*sale)->refunds), want);
  auto recent = l.RecentSales(10);
  ASSERT_TRUE(recent) << recent.error().Message();
  ASSERT_EQ(FiscalIDs(*recent), (std::vector<std::string>{"F-2", "F-1"}));
  EXPECT_TRUE((*recent)[0].refunds.empty());
  EXPECT_EQ(RequestIDs((*recent)[1].refunds), want);
}

// Four refunds are begun and one is finished as failed, which takes it off the list just as done
// would. The rest sort by start time across sales: minutes 5, 10 and 20, though the one at minute
// 5 was begun last.
void UnfinishedArePendingOldestFirst(sales::Ledger& l) {
  ASSERT_TRUE(l.RecordSale(Sale("F-1", "7", 1, 1000)));
  ASSERT_TRUE(l.BeginRefund(Refund("F-1-refund-1", "F-1", 20)));
  ASSERT_TRUE(l.BeginRefund(Refund("F-1-refund-2", "F-1", 21)));
  ASSERT_TRUE(l.BeginRefund(Refund("F-9-refund-1", "F-9", 10)));  // no such sale: still listed
  sales::Refund failed = Refund("F-1-refund-2", "F-1", 21);
  failed.state = sales::kStateFailed;
  ASSERT_TRUE(l.FinishRefund(failed));
  ASSERT_TRUE(l.BeginRefund(Refund("F-1-refund-3", "F-1", 5)));

  auto open = l.UnfinishedRefunds();
  ASSERT_TRUE(open) << open.error().Message();
  EXPECT_EQ(RequestIDs(*open), (std::vector<std::string>{"F-1-refund-3", "F-9-refund-1", "F-1-refund-1"}));
}

// Checks that a refund is charged to the shift that made the sale, that only done refunds count,
// and that split payments are summed by kind.
void ShiftTotalsCountDoneRefundsInTheSalesShift(sales::Ledger& l) {
  sales::Sale split = Sale("A-1", "A", 1, 1000);
  split.payments = {{.kind = 1, .amount = money::Amount(400)}, {.kind = 2, .amount = money::Amount(600), .rrn = "r"}};
  ASSERT_TRUE(l.RecordSale(split));
  ASSERT_TRUE(l.RecordSale(Sale("A-2", "A", 2, 2500)));
  ASSERT_TRUE(l.RecordSale(Sale("B-1", "B", 50, 7000)));
  // Begins a refund and, unless it is to stay pending, finishes it with the given state and
  // amount. An ASSERT failure in here returns from the lambda only, so the case itself carries on
  // to the totals.
  auto refund = [&](const char* id, const char* fiscal_id, int minute, const sales::State& state, int64_t amount) {
    ASSERT_TRUE(l.BeginRefund(Refund(id, fiscal_id, minute)));
    if (state == sales::kStatePending) return;
    sales::Refund end = Refund(id, fiscal_id, minute);
    end.state = state;
    end.finished_at = At(minute + 1);
    end.amount = money::Amount(amount);
    ASSERT_TRUE(l.FinishRefund(end));
  };
  // The finished amount of 300 is counted, not the 500 the refund began with. It starts at minute
  // 55, after the sale of shift B at minute 50, yet belongs to A because A-1 does.
  refund("A-1-refund-1", "A-1", 55, sales::kStateDone, 300);  // made during shift B
  refund("A-2-refund-1", "A-2", 56, sales::kStateFailed, 2500);
  refund("A-2-refund-2", "A-2", 57, sales::kStateNeedsHuman, 2500);
  refund("A-2-refund-3", "A-2", 58, sales::kStatePending, 0);
  refund("B-1-refund-1", "B-1", 59, sales::kStateDone, 7000);

  struct Case {
    std::string shift;
    sales::Totals want;
  };
  // For A the sales give 1000 + 2500 = 3500, with 400 in kind 1 and 600 + 2500 = 3100 in kind 2;
  // the failed, needs-human and pending refunds of A-2 add nothing. C has no sales and must still
  // answer, with its id and zeros.
  const Case cases[] = {
      {"A",
       {.shift_id = "A",
        .sales = 2,
        .sales_total = money::Amount(3500),
        .refunds = 1,
        .refunds_total = money::Amount(300),
        .by_kind = {{1, money::Amount(400)}, {2, money::Amount(3100)}}}},
      {"B",
       {.shift_id = "B",
        .sales = 1,
        .sales_total = money::Amount(7000),
        .refunds = 1,
        .refunds_total = money::Amount(7000),
        .by_kind = {{2, money::Amount(7000)}}}},
      {"C", {.shift_id = "C"}},
  };
  for (const Case& c : cases) {
    auto totals = l.ShiftTotals(c.shift);
    ASSERT_TRUE(totals) << totals.error().Message();
    EXPECT_EQ(*totals, c.want) << "shift " << c.shift;
  }
}

}  // namespace

// A case runs only if it is listed here, so a new check needs both its function and an entry.
std::vector<LedgerCase> LedgerContract() {
  return {
      {"RecordedSaleReadsBack", RecordedSaleReadsBack},
      {"RecordingAgainReplacesInPlace", RecordingAgainReplacesInPlace},
      {"RecentSalesNewestFirstAndLimited", RecentSalesNewestFirstAndLimited},
      {"BeginStoresPendingOnce", BeginStoresPendingOnce},
      {"FinishRecordsTheOutcomeOnly", FinishRecordsTheOutcomeOnly},
      {"RefundsComeInStartOrder", RefundsComeInStartOrder},
      {"UnfinishedArePendingOldestFirst", UnfinishedArePendingOldestFirst},
      {"ShiftTotalsCountDoneRefundsInTheSalesShift", ShiftTotalsCountDoneRefundsInTheSalesShift},
  };
}

// GoogleTest appends this to the test's name, so the names in the table must be unique and hold
// only letters, digits and underscores.
std::string LedgerCaseName(const ::testing::TestParamInfo<LedgerCase>& info) { return info.param.name; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LedgerCase; it makes a failing parameter print as its name.
void PrintTo(const LedgerCase& c, std::ostream* os) { *os << c.name; }

}  // namespace testsupport
