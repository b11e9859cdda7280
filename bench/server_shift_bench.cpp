// The manager's shift document with 40 receipts and today's statistics (rule set, shift,
// health, totals, backlog, the 40 newest receipts with their refunds, the unfinished refunds,
// the best-selling articles and the attendants' response times, from a real SQLite file in a
// temporary folder), built and written as text, against its floor alternating in one loop
// through bench::Compare: the same service and database reads alone plus Boost.JSON's bare
// serialisation of the finished document ("reads_and_boost_json_us").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/lanestore/lanestore.h"
#include "apps/lane/internal/lanetest/lanetest.h"
#include "apps/lane/internal/server/server_shift.h"
#include "apps/lane/internal/simulator/simulator.h"
#include "bench/compare.h"
#include "core/base/format.h"
#include "core/base/json.h"
#include "core/base/temp_dir.h"
#include "core/hub/response.h"
#include "core/store/db.h"

namespace {

// OpenLane fills a SQLite ledger through the database's own calls, and the one lane it returns
// serves both sides of the comparison. BM_ShiftDocument then builds the document once before
// measuring, aborts if either of two expected keys is absent, and parses that text into the tree
// the floor will serialise. During measurement, ours builds the view and writes it into a reused
// string, while floor makes its reads one by one, discards the results and serialises the ready
// tree.
constexpr int kSales = 60;
// Must be at least 2, because the refunds below take the line at index 1.
constexpr int kLinesPerSale = 6;

// For set-up steps: a failure prints the step's name with the error and ends the program, so
// nothing is measured on a half-filled ledger.
void Must(const base::Status& status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "%s: %s\n", what, status.error().Message().c_str());
    std::abort();
  }
}

// Members are destroyed in reverse order, so stats, service and db let go of the database before
// dir, which holds its file, is destroyed. Keep dir first.
struct Lane {
  base::TempDir dir{"server-shift-bench"};
  std::shared_ptr<store::DB> db;
  std::unique_ptr<lane::Service> service;
  std::shared_ptr<server::Stats> stats;
};

// A lane with a shift open, kSales receipts of today in its ledger (every fifth with a refund,
// one refund unfinished) and attendant responses by four members.
std::unique_ptr<Lane> OpenLane() {
  auto lane = std::make_unique<Lane>();
  base::Clock clock = base::SystemClock();
  auto opened = store::DB::Open(lane->dir.File("store.db"), clock);
  if (!opened) std::abort();
  lane->db = std::move(*opened);
  policy::RuleSet rules{.version = "bench", .location = *base::Zone::Load("Asia/Almaty"), .min_age = 18};
  lane->service = lane::Service::New("lane-1", rules, std::make_shared<lanetest::FakeCatalog>(),
                                     simulator::NewTerminal(clock, "kaspi"), simulator::NewFiscal(clock),
                                     lanestore::Journal::New(lane->db), clock);
  lane->service->UseLog(base::DiscardLogger());
  // Journal, ledger and statistics share this one database handle, so the sales recorded directly
  // on it below are there for the service and the statistics to read.
  lane->service->UseLedger(lane->db);
  lane->service->SetConnectivity(true, true, "");
  Must(lane->service->OpenShift(base::Context::Background(), "bench"), "opening the shift");
  // Read after OpenShift, since every sale below carries the open shift's id.
  const std::string shift = lane->service->Shift().id;
  const base::Time now = clock();
  for (int s = 0; s < kSales; ++s) {
    // Sales lie one second apart, oldest first: s = 0 is 60 seconds before now and s = 59 one
    // second before. The newest 40 are therefore s = 20 to 59, with document numbers 21 to 60.
    sales::Sale sale{.fiscal_id = base::Sprintf("f-%s-%d", shift, s + 1),
                     .lane_id = "lane-1",
                     .transaction_id = base::Sprintf("lane-1-%d", s + 1),
                     .shift_id = shift,
                     .issued_at = now.Add(-base::seconds(kSales - s)),
                     .doc_number = s + 1};
    for (int i = 0; i < kLinesPerSale; ++i) {
      // The step of 3 keeps the six articles of a sale distinct, and the step of 7 shifts the set
      // from sale to sale: s = 4, i = 0 gives 28 % 25 = 3. All 25 articles get sold, more than the
      // 8 the floor asks TopArticles for.
      int article = (s * 7 + i * 3) % 25;
      money::Amount total(12550 + article * 1000);
      sale.lines.push_back(sales::Line{.index = i,
                                       .sku = base::Sprintf("sku-%03d", article),
                                       .name = base::Sprintf("Товар «%d» с длинным названием", article),
                                       .unit = i % 3 == 0 ? "166" : "796",
                                       .qty = money::Qty(i % 3 == 0 ? 1250 : 2000),
                                       .unit_price = total,
                                       .total = total,
                                       .vat_rate = money::VATRate(1600)});
      // The sum becomes the amount of the single payment, so the two agree. For s = 0 the articles
      // are 0, 3, 6, 9, 12 and 15, which makes 6 * 12550 + 45000 = 120300.
      sale.total += total;
    }
    sale.payments = {sales::Payment{.kind = 2,
                                    .amount = sale.total,
                                    .rrn = base::Sprintf("%012d", s + 1),
                                    .auth_code = "A00001",
                                    .card_mask = "440043******1234",
                                    .method = 1}};
    Must(lane->db->RecordSale(sale), "recording a sale");
    // Twelve sales get a refund, s = 0, 5 and so on to 55; eight of them are among the newest 40.
    // The sale is recorded before its refund begins.
    if (s % 5 == 0) {
      // The amount and the line list must speak of the same line: index 1 is sale.lines[1], as
      // indexes count from 0.
      sales::Refund refund{.request_id = sale.fiscal_id + "-refund-1",
                           .fiscal_id = sale.fiscal_id,
                           .lane_id = "lane-1",
                           .by = "m-1",
                           .by_name = "Айгуль",
                           .started_at = now,
                           .amount = sale.lines[1].total,
                           .lines = {1},
                           .reason = "брак"};
      Must(lane->db->BeginRefund(refund), "beginning a refund");
      // The first sale's refund is begun and left so, which gives the document its one unfinished
      // refund; the other eleven are finished under the same request id.
      if (s != 0) {
        refund.state = sales::kStateDone;
        refund.finished_at = now;
        refund.refund_fiscal_id = "r-" + sale.fiscal_id;
        Must(lane->db->FinishRefund(refund), "finishing a refund");
      }
    }
  }
  // Each of the four members gets 20 of the 80 responses. 27 are age checks, and the waits climb
  // from 1000 to 342359, so the response times are spread out.
  for (int r = 0; r < 80; ++r) {
    Must(lane->db->RecordResponse(hub::Response{.request_id = base::Sprintf("lane-1-%d:customer_call", r),
                                                .lane_id = "lane-1",
                                                .kind = r % 3 == 0 ? "age_check" : "customer_call",
                                                .staff_id = base::Sprintf("a-%d", r % 4),
                                                .staff_name = base::Sprintf("Сотрудник %d", r % 4),
                                                .action = "answered",
                                                .waited = 1000 + r * 4321,
                                                .at = now}),
         "recording a response");
  }
  lane->stats = server::StatsOn(lane->db);
  return lane;
}

void BM_ShiftDocument(benchmark::State& state) {
  std::unique_ptr<Lane> lane = OpenLane();
  lane::Service& service = *lane->service;
  server::Stats& stats = *lane->stats;
  base::Logger& log = *base::DiscardLogger();
  std::string ours_text;
  auto ours = [&] {
    // Append adds to the end of the string, so without this each round would pile another document
    // on the last.
    ours_text.clear();
    server::kShiftViewJSON.Append(ours_text, server::BuildShiftView(service, &stats, log));
    benchmark::DoNotOptimize(ours_text.data());
  };
  // This first run has to come before the check, the parsing and the size passed to Compare, which
  // all use its text.
  ours();
  if (ours_text.find("\"stats\"") == std::string::npos || ours_text.find("\"stuck\"") == std::string::npos) {
    std::fprintf(stderr, "the document lacks its statistics or its stuck refund\n");
    std::abort();
  }
  // The finished document as a tree, for the floor's serialisation.
  const base::json::value document = *base::ParseJSON(ours_text);
  // These reads stand for the ones behind the view. If BuildShiftView gains or loses a read,
  // change this list too, or the ratio will count database time as building time.
  auto floor = [&] {
    const base::Zone zone = service.Rules().location.value_or(base::Zone());
    benchmark::DoNotOptimize(service.Shift());
    benchmark::DoNotOptimize(service.Health());
    // The day's bounds are worked out anew each round and shared by both statistics reads.
    auto [start, end] = server::Today(service.Now(), zone);
    benchmark::DoNotOptimize(stats.TopArticles(start, end, 8));
    benchmark::DoNotOptimize(stats.Responses(start, end));
    benchmark::DoNotOptimize(service.ShiftTotals());
    benchmark::DoNotOptimize(service.Backlog());
    benchmark::DoNotOptimize(service.RecentSales(40));
    benchmark::DoNotOptimize(service.UnfinishedRefunds());
    // The tree was parsed beforehand, so the floor pays for writing the text but not for building
    // the tree.
    std::string text = boost::json::serialize(document);
    benchmark::DoNotOptimize(text.data());
  };
  bench::Compare(state, "reads_and_boost_json", ours, floor, ours_text.size());
}
BENCHMARK(BM_ShiftDocument)->Unit(benchmark::kMicrosecond);

}  // namespace
