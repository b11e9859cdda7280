// The shift screen, the sale look-up, refunds, the X report and closing and opening the shift.
#include "apps/lane/internal/server/server_shift.h"

#include <set>
#include <utility>

#include "apps/lane/internal/server/server.h"
#include "core/base/format.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/store/db.h"

namespace server {

namespace {

// How long a refund, a report, a close or an open may take once begun: the terminals' own
// ceiling for a refund. The step runs on without the request, so a closed console tab never
// cuts a refund or a Z report off between the terminal, the fiscal operator and the lane.
constexpr base::Duration kShiftStepLimit = base::seconds(300);

// How many receipts the shift screen lists, and how many best-selling articles.
constexpr int kRecentSales = 40;
constexpr int kTopArticles = 8;

constexpr std::string_view kExpectedRefund = R"(expected {"fiscalId":"...","lines":[0]})";

// Adapts the database to the Stats interface by forwarding each call unchanged, errors included.
// It shares ownership of the database, so the handle stays valid for as long as this object is
// held, whoever else lets go of it.
class DatabaseStats : public Stats {
 public:
  explicit DatabaseStats(std::shared_ptr<store::DB> db) : db_(std::move(db)) {}
  base::Result<std::vector<store::ArticleSales>> TopArticles(const base::Time& start, const base::Time& end,
                                                             int n) override {
    return db_->TopArticles(start, end, n);
  }
  base::Result<store::ResponseStats> Responses(const base::Time& start, const base::Time& end) override {
    return db_->Responses(start, end);
  }

 private:
  const std::shared_ptr<store::DB> db_;
};

// The document's bytes as the server's JSON writer sends them.
template <typename T, typename Form>
Response Document(int status, const T& value, const Form& form) {
  // The form decides the keys and their order, so the value and form passed together must belong
  // to the same type. The form appends straight into the response body, and the closing newline is
  // part of what the client receives.
  Response response;
  response.status = status;
  response.headers.Set("Content-Type", "application/json; charset=utf-8");
  form.Append(response.body, value);
  response.body.push_back('\n');
  return response;
}

base::Civil CivilIn(const base::Time& t, const base::Zone& zone) { return zone.In(t).ToCivil(); }

}  // namespace

std::shared_ptr<Stats> StatsOn(std::shared_ptr<store::DB> db) { return std::make_shared<DatabaseStats>(std::move(db)); }

// A null source is acceptable here: TodayStats checks for it, and the shift document then goes out
// without its stats key.
void Server::UseStats(std::shared_ptr<Stats> stats) { stats_ = std::move(stats); }

// --- Text forms ---

std::string HumanMillis(int64_t ms) {
  // The division drops the milliseconds before a form is chosen, so nothing is rounded up: 125 900
  // ms becomes 125 s and reads "2 мин 05 с". From an hour on the minutes are dropped too, so 7 199
  // 000 ms is still "1 ч".
  int64_t seconds = ms / 1000;
  if (seconds < 60) return base::Sprintf("%d с", seconds);
  if (seconds < 3600) return base::Sprintf("%d мин %02d с", seconds / 60, seconds % 60);
  return base::Sprintf("%d ч", seconds / 3600);
}

std::string PaymentName(int kind) {
  switch (kind) {
    case 1:
      return "наличными";
    case 2:
      return "картой";
    case 3:
      return "по QR";
    default:
      // An unlisted kind keeps its number in the text, so two unknown kinds get different names
      // and do not overwrite each other in the maps keyed by this name.
      return base::Sprintf("payment(%d)", kind);
  }
}

std::string VATName(money::VATRate rate) { return rate == money::kExempt ? "без НДС" : rate.String(); }

std::string BacklogAge(base::Duration age) {
  int64_t seconds = std::chrono::duration_cast<base::seconds>(age).count();
  // The oldest record's time can lie after now, for instance when a clock has been set back; the
  // age then reads "0 с" instead of a negative number.
  if (seconds < 0) seconds = 0;
  if (seconds < 60) return base::Sprintf("%d с", seconds);
  if (seconds < 3600) return base::Sprintf("%d мин", seconds / 60);
  if (seconds < 24 * 3600) return base::Sprintf("%d ч", seconds / 3600);
  // Whole days only: 86 399 s is still "23 ч", 86 400 s is "1 дн", and 172 799 s is also "1 дн".
  return base::Sprintf("%d дн", seconds / (24 * 3600));
}

std::string ShortTime(const base::Time& t, const base::Zone& zone) {
  base::Civil c = CivilIn(t, zone);
  return base::Sprintf("%02d.%02d %02d:%02d", c.day, c.month, c.hour, c.minute);
}

std::string LongTime(const base::Time& t, const base::Zone& zone) {
  base::Civil c = CivilIn(t, zone);
  return base::Sprintf("%02d.%02d.%04d %02d:%02d", c.day, c.month, c.year, c.hour, c.minute);
}

std::string UnitName(std::string_view unit) {
  if (unit == "166") return "кг";
  if (unit == "796") return "шт";
  return std::string(unit);
}

std::pair<base::Time, base::Time> Today(const base::Time& now, const base::Zone& zone) {
  base::Civil c = CivilIn(now, zone);
  // Both ends are built from calendar fields, because adding 24 hours would miss midnight on a day
  // when the offset changes. The day is passed as c.day + 1 even at a month's end, so 31 December
  // asks for day 32 and relies on FromCivil carrying it into the next month.
  return {zone.FromCivil(c.year, c.month, c.day, 0, 0, 0, 0), zone.FromCivil(c.year, c.month, c.day + 1, 0, 0, 0, 0)};
}

// --- Builders ---

TotalsView ToTotalsView(const sales::Totals& totals) {
  TotalsView view{.sales = totals.sales,
                  .sales_total = totals.sales_total.String(),
                  .refunds = totals.refunds,
                  .refunds_total = totals.refunds_total.String()};
  // The map is keyed by the payment's name, so the console gets the kinds in the names' byte
  // order, not by kind number.
  for (const auto& [kind, amount] : totals.by_kind) view.by_kind[PaymentName(kind)] = amount.String();
  return view;
}

SaleView ToSaleView(const sales::Sale& sale, const base::Zone& zone) {
  // The refunded line indexes are gathered from the whole sale first, so that the line loop below
  // can settle each line with one look-up, and lines repeated across refunds do no harm.
  std::set<int> refunded;
  for (const sales::Refund& refund : sale.refunds) {
    // Any state but failed counts, so a refund that has not finished yet already marks its lines
    // and they are not offered for a second one. A failed refund leaves its lines refundable.
    if (refund.state != sales::kStateFailed) refunded.insert(refund.lines.begin(), refund.lines.end());
  }
  SaleView view{.fiscal_id = sale.fiscal_id,
                .lane_id = sale.lane_id,
                .issued_at = ShortTime(sale.issued_at, zone),
                .total = sale.total.String()};
  for (const sales::Payment& payment : sale.payments) {
    // Payments without an RRN are skipped. The search stops at the first one that has it, even if
    // its mask is empty.
    if (!payment.rrn.empty()) {
      view.card_mask = payment.card_mask;
      break;
    }
  }
  view.lines.reserve(sale.lines.size());
  for (const sales::Line& line : sale.lines) {
    bool done = refunded.contains(line.index);
    if (!done) view.refundable = true;
    view.lines.push_back(LineView{.index = line.index,
                                  .name = line.name,
                                  .qty = line.qty.String(),
                                  .unit = UnitName(line.unit),
                                  .total = line.total.String(),
                                  .refunded = done});
  }
  // Failed refunds are listed here too, with their state and note, although they did not mark any
  // line above.
  for (const sales::Refund& refund : sale.refunds) {
    view.refunds.push_back(RefundView{.at = ShortTime(refund.started_at, zone),
                                      .amount = refund.amount.String(),
                                      .by = refund.by_name,
                                      .state = refund.state,
                                      .note = refund.note,
                                      .lines = refund.lines});
  }
  return view;
}

ReportView ToReportView(const fiscal::Report& report, const base::Zone& zone) {
  ReportView view{.closing = report.closed_shift,
                  .shift_number = report.shift_number,
                  .generated_at = LongTime(report.generated_at, zone),
                  .sales_count = report.sales_count,
                  .sales_total = report.sales_total.String(),
                  .refunds_count = report.refunds_count,
                  .refunds_total = report.refunds_total.String()};
  for (const auto& [kind, amount] : report.by_payment_kind) {
    view.by_payment[PaymentName(static_cast<int>(kind))] = amount.String();
  }
  for (const auto& [rate, amount] : report.vat_by_rate) view.by_vat[VATName(rate)] = amount.String();
  return view;
}

BacklogView ToBacklogView(int64_t count, const base::Time& oldest, const base::Time& now) {
  // A zero or negative count gives the default view, a count of 0 with no age, whatever the oldest
  // time holds.
  if (count <= 0) return {};
  BacklogView view{.count = count};
  // A queue that could not say when its oldest record came gives no age rather than one of
  // two thousand years.
  if (!oldest.IsZero()) view.since = BacklogAge(now.Sub(oldest));
  return view;
}

std::optional<StatsView> TodayStats(Stats* stats, const base::Time& now, const base::Zone& zone) {
  if (!stats) return std::nullopt;
  auto [start, end] = Today(now, zone);
  StatsView view;
  // A failed query and an empty day look the same from here on: the article list stays empty and
  // the responses are still tried.
  if (auto top = stats->TopArticles(start, end, kTopArticles)) {
    for (const store::ArticleSales& article : *top) {
      view.articles.push_back(
          ArticleView{.name = article.name, .qty = article.qty.String(), .total = article.total.String()});
    }
  }
  // With no responses the part is left out altogether, rather than showing a median and a worst
  // time of "0 с".
  if (auto responses = stats->Responses(start, end); responses && responses->count > 0) {
    ResponseView response{.count = responses->count,
                          .median = HumanMillis(responses->median_ms),
                          .p90 = HumanMillis(responses->p90_ms),
                          .worst = HumanMillis(responses->worst_ms),
                          .by_kind = responses->by_kind};
    for (const store::StaffResponses& member : responses->by_staff) {
      response.staff.push_back(
          StaffSpeedView{.name = member.name, .count = member.count, .median = HumanMillis(member.median_ms)});
    }
    view.response = std::move(response);
  }
  if (view.articles.empty() && !view.response) return std::nullopt;
  return view;
}

ShiftView BuildShiftView(lane::Service& service, Stats* stats, base::Logger& log) {
  const base::Zone zone = service.Rules().location.value_or(base::Zone());
  ShiftView view{.shift = service.Shift(), .online = service.Health().online};
  // The clock is read once, so the day used for the statistics and the backlog's age refer to the
  // same moment.
  const base::Time now = service.Now();
  view.stats = TodayStats(stats, now, zone);
  // If the totals cannot be read, the view keeps its defaults: zero counts and empty amount texts.
  if (auto totals = service.ShiftTotals()) view.totals = ToTotalsView(*totals);
  auto [queued, oldest] = service.Backlog();
  view.backlog = ToBacklogView(queued, oldest, now);
  if (auto recent = service.RecentSales(kRecentSales)) {
    view.sales.reserve(recent->size());
    for (const sales::Sale& sale : *recent) view.sales.push_back(ToSaleView(sale, zone));
  } else if (!base::Is(recent.error(), lane::ErrNoLedger())) {
    view.unavailable = kReceiptsUnavailable;
    log.Warn("could not list receipts for the shift screen", {{"err", recent.error()}});
  }
  if (auto stuck = service.UnfinishedRefunds()) view.stuck = std::move(*stuck);
  return view;
}

base::Result<RefundRequest> DecodeRefundRequest(std::string_view body) {
  base::Result<base::json::value> value = base::ParseFirstJSON(body);
  if (!value) return base::Fail(value.error());
  RefundRequest request;
  // A null body yields the default request, with an empty receipt id and no lines, and it is left
  // to the service to answer that.
  if (value->is_null()) return request;
  // Lenient mode is what lets unknown keys and other letter cases through. Fields that the body
  // does not name keep the defaults of the request declared above.
  if (base::Status read = kRefundRequestJSON.Read(*value, {}, base::DecodeMode::kLenient, request); !read) {
    return base::Fail(read.error());
  }
  return request;
}

// --- Routes ---

Response Server::ShiftScreen(Request& request) {
  auto manager = RequireManager(request);
  // The error side of RequireManager is already a complete response, so it is returned as it
  // stands. This check comes before any work in each of the routes below as well.
  if (!manager) return std::move(manager.error());
  return Document(200, BuildShiftView(svc_, stats_.get(), *log_), kShiftViewJSON);
}

Response Server::FindSale(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  // Spaces around the id are trimmed first, so an id made up of blanks gets the 400 and never
  // reaches the look-up.
  std::string id(base::TrimSpace(request.QueryValue("id")));
  if (id.empty()) return Error(400, "no_id");
  base::Result<std::optional<sales::Sale>> found = svc_.FindSale(id);
  // Two layers are unpacked: the outer result says whether the look-up itself worked (500 if not),
  // the inner optional whether such a receipt exists (404 if not).
  if (!found) return Error(500, found.error().Message());
  if (!*found) return Error(404, "not_found");
  const base::Zone zone = svc_.Rules().location.value_or(base::Zone());
  return Document(200, ToSaleView(**found, zone), kSaleViewJSON);
}

Response Server::Refund(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  // A body longer than the limit is refused whole, even when an object begins it.
  if (request.body_cut) return Text(400, kExpectedRefund);
  base::Result<RefundRequest> asked = DecodeRefundRequest(request.body);
  if (!asked) return Text(400, kExpectedRefund);
  // Detached separates the step from the request's own cancellation, and the timeout then becomes
  // its limit. Passing request.ctx directly would let a dropped connection or a server stop end
  // the refund midway.
  auto [ctx, cancel] = base::Context::WithTimeout(request.ctx.Detached(), kShiftStepLimit);
  // The service hands back a refund record beside the status, and the record is read even on
  // refusal: its state goes into the 409 reply, so the console can tell how far the refund got.
  auto [refund, done] = svc_.Refund(ctx, asked->fiscal_id, asked->lines, asked->reason, *manager);
  cancel();
  if (!done) {
    log_->Warn("refund refused", {{"receipt", asked->fiscal_id}, {"staff", manager->id}, {"err", done.error()}});
    base::json::object refusal;
    refusal["error"] = done.error().Message();
    refusal["state"] = refund.state;
    return JSON(409, refusal);
  }
  std::string amount = refund.amount.String();
  // A successful refund is also logged at warning level; the concurrency test looks for this line
  // by its level, message and leading receipt field.
  log_->Warn(
      "refund",
      {{"receipt", asked->fiscal_id}, {"refund", refund.refund_fiscal_id}, {"amount", amount}, {"staff", manager->id}});
  base::json::object reply;
  reply["ok"] = true;
  reply["refundFiscalId"] = refund.refund_fiscal_id;
  reply["amount"] = amount;
  return JSON(200, reply);
}

Response Server::XReport(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  auto [ctx, cancel] = base::Context::WithTimeout(request.ctx.Detached(), kShiftStepLimit);
  base::Result<fiscal::Report> report = svc_.XReport(ctx);
  cancel();
  // The service's message is passed on to the console with a 409, as it is for closing and opening
  // a shift.
  if (!report) return Error(409, report.error().Message());
  const base::Zone zone = svc_.Rules().location.value_or(base::Zone());
  return Document(200, ToReportView(*report, zone), kReportViewJSON);
}

Response Server::CloseShift(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  auto [ctx, cancel] = base::Context::WithTimeout(request.ctx.Detached(), kShiftStepLimit);
  // The manager is passed along with the request to close, unlike for the X report, which takes
  // nobody's name. Both answer with the same document, where the closing flag tells them apart.
  base::Result<fiscal::Report> report = svc_.CloseShift(ctx, *manager);
  cancel();
  if (!report) return Error(409, report.error().Message());
  log_->Warn("shift closed",
             {{"number", report->shift_number}, {"total", report->sales_total.String()}, {"staff", manager->id}});
  const base::Zone zone = svc_.Rules().location.value_or(base::Zone());
  return Document(200, ToReportView(*report, zone), kReportViewJSON);
}

Response Server::OpenShift(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  auto [ctx, cancel] = base::Context::WithTimeout(request.ctx.Detached(), kShiftStepLimit);
  base::Status opened = svc_.OpenShiftAs(ctx, *manager);
  cancel();
  if (!opened) return Error(409, opened.error().Message());
  log_->Info("shift opened", {{"staff", manager->id}});
  // The shift state is read again after the opening, so the reply shows the shift as it now
  // stands. It is the bare state, not the full shift document that ShiftScreen sends.
  return Document(200, svc_.Shift(), lane::kShiftStateJSON);
}

}  // namespace server
