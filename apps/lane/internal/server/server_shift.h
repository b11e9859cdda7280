// The manager's shift screen, refunds and saved reports: the documents the routes of
// server_shift.cpp and server_reports.cpp write, the builders that turn the lane service's
// ledger, shift and report records into them, and the statistics source they read. Every
// amount, quantity, time and duration in these documents is already text, so that the console
// computes nothing:
//   amounts  the Amount's own text: "1250.00", "-80.50"
//   quantities the Qty's own text: "2", "1.5", "0.125"
//   times    in the zone of the lane's rule set: short "16.12 19:05", long "16.12.2026 19:05"
//   durations HumanMillis
//
// The documents are plain values built fresh for each request. The functions keep no state and
// are safe from any thread; BuildShiftView calls the service, which takes its own mutex, and the
// statistics source, never under that mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/lane/internal/lane/records_json.h"
#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/lane/shift.h"
#include "core/base/error.h"
#include "core/base/json_form.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/fiscal/fiscal.h"
#include "core/money/money.h"
#include "core/sales/sales.h"
#include "core/sales/sales_json.h"
#include "core/store/stats.h"

namespace store {
class DB;
}  // namespace store

namespace server {

// Where the shift screen's statistics come from: the database. Called from request tasks,
// several at once.
class Stats {
 public:
  virtual ~Stats() = default;
  // The SKUs sold from start (included) to end (excluded), largest total first, at most n.
  virtual base::Result<std::vector<store::ArticleSales>> TopArticles(const base::Time& start, const base::Time& end,
                                                                     int n) = 0;
  // The attendant responses answered from start (included) to end (excluded).
  virtual base::Result<store::ResponseStats> Responses(const base::Time& start, const base::Time& end) = 0;
};

// The database as the statistics source; db must not be null.
std::shared_ptr<Stats> StatsOn(std::shared_ptr<store::DB> db);

// --- Text forms ---

// humanMillis, truncating: under a minute "%d с"; under an hour "%d мин %02d с"; else "%d ч".
// 59 999 gives "59 с", 60 000 "1 мин 00 с", 3 600 000 "1 ч".
std::string HumanMillis(int64_t ms);
// paymentName, by payment kind number: 1 "наличными", 2 "картой", 3 "по QR", else "payment(%d)".
std::string PaymentName(int kind);
// vatName: "без НДС" for the exempt rate, else the rate's own text ("16%", "12.5%").
std::string VATName(money::VATRate rate);
// The age of the oldest record waiting for the shop server, truncating: "%d с" under a minute,
// "%d мин" under an hour, "%d ч" under a day, else "%d дн". A negative age counts as none.
std::string BacklogAge(base::Duration age);
// "16.12 19:05" and "16.12.2026 19:05" of t in zone.
std::string ShortTime(const base::Time& t, const base::Zone& zone);
std::string LongTime(const base::Time& t, const base::Zone& zone);
// The unit shown for a receipt line's unit code: "кг" for "166", "шт" for "796", else unit.
std::string UnitName(std::string_view unit);
// Today in zone at now: from midnight of now's date to the same wall time one calendar day
// later (23 or 25 hours long on a day the zone's offset changes).
std::pair<base::Time, base::Time> Today(const base::Time& now, const base::Zone& zone);

// --- Documents ---

struct TotalsView {
  int64_t sales = 0;
  std::string sales_total{};
  int64_t refunds = 0;
  std::string refunds_total{};
  std::map<std::string, std::string> by_kind{};  // payment name to amount text

  bool operator==(const TotalsView&) const = default;
};

struct BacklogView {
  int64_t count = 0;
  std::string since{};  // BacklogAge of the oldest record; empty when none is waiting

  bool operator==(const BacklogView&) const = default;
};

struct ArticleView {
  std::string name{};
  std::string qty{};
  std::string total{};

  bool operator==(const ArticleView&) const = default;
};

struct StaffSpeedView {
  std::string name{};
  int64_t count = 0;
  std::string median{};

  bool operator==(const StaffSpeedView&) const = default;
};

struct ResponseView {
  int64_t count = 0;
  std::string median{};
  std::string p90{};
  std::string worst{};
  std::map<std::string, int64_t> by_kind{};  // attendant request kind to count
  std::vector<StaffSpeedView> staff{};       // slowest median first

  bool operator==(const ResponseView&) const = default;
};

struct StatsView {
  std::vector<ArticleView> articles{};  // largest total first
  std::optional<ResponseView> response{};

  bool operator==(const StatsView&) const = default;
};

struct LineView {
  int index = 0;  // the receipt line's own index, which refund requests name
  std::string name{};
  std::string qty{};
  std::string unit{};
  std::string total{};
  bool refunded = false;

  bool operator==(const LineView&) const = default;
};

struct RefundView {
  std::string at{};  // short time of the refund's start
  std::string amount{};
  std::string by{};  // the refunding member's name
  std::string state{};
  std::string note{};
  std::vector<int> lines{};

  bool operator==(const RefundView&) const = default;
};

struct SaleView {
  std::string fiscal_id{};
  std::string lane_id{};
  std::string issued_at{};  // short time
  std::string total{};
  std::vector<LineView> lines{};
  std::string card_mask{};
  bool refundable = false;
  std::vector<RefundView> refunds{};

  bool operator==(const SaleView&) const = default;
};

// The shift document.
struct ShiftView {
  lane::ShiftState shift{};
  bool online = false;
  TotalsView totals{};
  std::vector<SaleView> sales{};  // newest first
  std::vector<sales::Refund> stuck{};
  BacklogView backlog{};
  std::string unavailable{};
  std::optional<StatsView> stats{};

  bool operator==(const ShiftView&) const = default;
};

// An X or Z report.
struct ReportView {
  bool closing = false;
  int64_t shift_number = 0;
  std::string generated_at{};  // long time
  int64_t sales_count = 0;
  std::string sales_total{};
  int64_t refunds_count = 0;
  std::string refunds_total{};
  std::map<std::string, std::string> by_payment{};  // payment name to amount text
  std::map<std::string, std::string> by_vat{};      // VAT name to amount text

  bool operator==(const ReportView&) const = default;
};

// One saved report file.
struct SavedReport {
  std::string name{};
  std::string url{};  // "/api/manager/reports/" and the name

  bool operator==(const SavedReport&) const = default;
};

// What a refund asks for; other keys of the body are ignored.
struct RefundRequest {
  std::string fiscal_id{};
  std::vector<int> lines{};
  std::string reason{};

  bool operator==(const RefundRequest&) const = default;
};

// The documents' JSON forms, keys in this order; "?" keys are left out when empty.
//   totals   sales, salesTotal, refunds, refundsTotal, byKind?
//   backlog  count, since?
//   stats    articles? [name, qty, total], response? [count, median, p90, worst, byKind?,
//            staff? [name, count, median]]
//   sale     fiscalId, laneId?, issuedAt, total, lines (null when none) [index, name, qty,
//            unit, total, refunded], cardMask?, refundable, refunds? [at, amount, by, state,
//            note?, lines?]
//   shift    shift, online, totals, sales (null when none), stuck? (the ledger's refund records
//            as stored), backlog, unavailable?, stats?
//   report   closing, shiftNumber, generatedAt, salesCount, salesTotal, refundsCount,
//            refundsTotal, byPayment?, byVat?
inline constexpr auto kTotalsViewJSON = base::JSONRecord<TotalsView>(
    base::Field("sales", &TotalsView::sales), base::Field("salesTotal", &TotalsView::sales_total),
    base::Field("refunds", &TotalsView::refunds), base::Field("refundsTotal", &TotalsView::refunds_total),
    base::OmitEmpty("byKind", &TotalsView::by_kind));

inline constexpr auto kBacklogViewJSON = base::JSONRecord<BacklogView>(base::Field("count", &BacklogView::count),
                                                                       base::OmitEmpty("since", &BacklogView::since));

inline constexpr auto kArticleViewJSON =
    base::JSONRecord<ArticleView>(base::Field("name", &ArticleView::name), base::Field("qty", &ArticleView::qty),
                                  base::Field("total", &ArticleView::total));

inline constexpr auto kStaffSpeedViewJSON = base::JSONRecord<StaffSpeedView>(
    base::Field("name", &StaffSpeedView::name), base::Field("count", &StaffSpeedView::count),
    base::Field("median", &StaffSpeedView::median));

inline constexpr auto kResponseViewJSON = base::JSONRecord<ResponseView>(
    base::Field("count", &ResponseView::count), base::Field("median", &ResponseView::median),
    base::Field("p90", &ResponseView::p90), base::Field("worst", &ResponseView::worst),
    base::OmitEmpty("byKind", &ResponseView::by_kind),
    base::OmitEmpty("staff", &ResponseView::staff, kStaffSpeedViewJSON));

inline constexpr auto kStatsViewJSON =
    base::JSONRecord<StatsView>(base::OmitEmpty("articles", &StatsView::articles, kArticleViewJSON),
                                base::OmitEmpty("response", &StatsView::response, kResponseViewJSON));

inline constexpr auto kLineViewJSON =
    base::JSONRecord<LineView>(base::Field("index", &LineView::index), base::Field("name", &LineView::name),
                               base::Field("qty", &LineView::qty), base::Field("unit", &LineView::unit),
                               base::Field("total", &LineView::total), base::Field("refunded", &LineView::refunded));

inline constexpr auto kRefundViewJSON = base::JSONRecord<RefundView>(
    base::Field("at", &RefundView::at), base::Field("amount", &RefundView::amount), base::Field("by", &RefundView::by),
    base::Field("state", &RefundView::state), base::OmitEmpty("note", &RefundView::note),
    base::OmitEmpty("lines", &RefundView::lines));

inline constexpr auto kSaleViewJSON = base::JSONRecord<SaleView>(
    base::Field("fiscalId", &SaleView::fiscal_id), base::OmitEmpty("laneId", &SaleView::lane_id),
    base::Field("issuedAt", &SaleView::issued_at), base::Field("total", &SaleView::total),
    base::NullIfEmpty("lines", &SaleView::lines, kLineViewJSON), base::OmitEmpty("cardMask", &SaleView::card_mask),
    base::Field("refundable", &SaleView::refundable), base::OmitEmpty("refunds", &SaleView::refunds, kRefundViewJSON));

inline constexpr auto kShiftViewJSON = base::JSONRecord<ShiftView>(
    base::Field("shift", &ShiftView::shift, lane::kShiftStateJSON), base::Field("online", &ShiftView::online),
    base::Field("totals", &ShiftView::totals, kTotalsViewJSON),
    base::NullIfEmpty("sales", &ShiftView::sales, kSaleViewJSON),
    base::OmitEmpty("stuck", &ShiftView::stuck, sales::kRefundJSON),
    base::Field("backlog", &ShiftView::backlog, kBacklogViewJSON),
    base::OmitEmpty("unavailable", &ShiftView::unavailable),
    base::OmitEmpty("stats", &ShiftView::stats, kStatsViewJSON));

inline constexpr auto kReportViewJSON = base::JSONRecord<ReportView>(
    base::Field("closing", &ReportView::closing), base::Field("shiftNumber", &ReportView::shift_number),
    base::Field("generatedAt", &ReportView::generated_at), base::Field("salesCount", &ReportView::sales_count),
    base::Field("salesTotal", &ReportView::sales_total), base::Field("refundsCount", &ReportView::refunds_count),
    base::Field("refundsTotal", &ReportView::refunds_total), base::OmitEmpty("byPayment", &ReportView::by_payment),
    base::OmitEmpty("byVat", &ReportView::by_vat));

inline constexpr auto kSavedReportJSON =
    base::JSONRecord<SavedReport>(base::Field("name", &SavedReport::name), base::Field("url", &SavedReport::url));

inline constexpr auto kRefundRequestJSON = base::JSONRecord<RefundRequest>(
    base::Field("fiscalId", &RefundRequest::fiscal_id), base::Field("lines", &RefundRequest::lines),
    base::Field("reason", &RefundRequest::reason));

// --- Builders ---

// toTotalsView: the counts, both totals as amount text, byKind by PaymentName.
TotalsView ToTotalsView(const sales::Totals& totals);
// toSaleView, times in zone. A line is refunded when a refund of the sale that did not fail
// names it; the sale is refundable while some line is not; the card mask is that of the first
// payment with an RRN.
SaleView ToSaleView(const sales::Sale& sale, const base::Zone& zone);
// toReportView, the generation time in zone; the report's shift id and offline backlog are not
// shown.
ReportView ToReportView(const fiscal::Report& report, const base::Zone& zone);
// The backlog of count records, the oldest queued at oldest, as seen at now: {"count":0} for
// none; a zero oldest time (not known) leaves since out.
BacklogView ToBacklogView(int64_t count, const base::Time& oldest, const base::Time& now);
// Today's statistics (Today of the service's clock in zone): the 8 best-selling articles and
// the responses when there were any; none when neither has anything, or without a source. A
// failed query only leaves its part out.
std::optional<StatsView> TodayStats(Stats* stats, const base::Time& now, const base::Zone& zone);

// What the receipt list's failure shows on the shift screen.
inline constexpr char kReceiptsUnavailable[] =
    "Список чеков сейчас недоступен: нет связи с сервером магазина. Смена и незавершённые возвраты — ниже, они "
    "хранятся на этой кассе.";

// The shift document from the service and the statistics source (null: none), in the zone of
// the service's rule set. Only the receipt list's failure is announced (unavailable) and logged
// ("could not list receipts for the shift screen" at warning level); a lane without a ledger
// shows no receipts and announces nothing.
ShiftView BuildShiftView(lane::Service& service, Stats* stats, base::Logger& log);

// The most bytes of a refund body; a longer one is refused whole (400).
inline constexpr size_t kRefundBodyLimit = 8192;

// The refund body: its first JSON value, keys matched without regard to letter case, other keys
// ignored; what follows the value is not read. null asks for nothing. A reader's error ("json:
// ...") for anything else, an empty body included.
base::Result<RefundRequest> DecodeRefundRequest(std::string_view body);

// The saved reports in folder: its regular files (no folder, link, device or other special
// entry) whose names end in ".txt" (case-sensitive), by name descending in byte order; empty
// for a folder that cannot be read.
std::vector<SavedReport> ListReports(const std::string& folder);
// A name the download serves: a bare file name (no "/" or "\") ending in ".txt", holding no
// control character and no double quote (it travels in a header).
bool ValidReportName(std::string_view name);

}  // namespace server
