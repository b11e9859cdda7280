// Shift totals, the list of shifts and the best-selling articles, computed from the sales and
// refunds rows on every call; nothing is kept between calls.
#include "core/store/stats.h"

#include <algorithm>
#include <map>

#include "core/base/format.h"
#include "core/store/db.h"
#include "core/store/records_json.h"
#include "core/store/rows.h"

namespace store {

namespace json = base::json;

namespace {

// Totals reads these columns by position, total at 0 and payments at 1, so the lane variant below
// has to keep the same order.
constexpr std::string_view kShiftSales = "SELECT total, payments FROM sales WHERE shift_id = ?";
// The join takes the shift from the sale being refunded, so money given back during a later shift
// still counts against the shift that sold. The state is the first placeholder because Totals
// binds it ahead of the caller's arguments.
constexpr std::string_view kShiftRefunds =
    "SELECT r.amount FROM refunds r JOIN sales s ON s.fiscal_id = r.fiscal_id WHERE r.state = ? AND s.shift_id = ?";
constexpr std::string_view kLaneShiftSales = "SELECT total, payments FROM sales WHERE shift_id = ? AND lane_id = ?";
constexpr std::string_view kLaneShiftRefunds =
    "SELECT r.amount FROM refunds r JOIN sales s ON s.fiscal_id = r.fiscal_id "
    "WHERE r.state = ? AND s.shift_id = ? AND s.lane_id = ?";
// One row comes back for each pair of shift and lane, so a shift that sold on two lanes takes two
// of the LIMIT. The ids after max(issued_at) settle ties, which keeps the cut at the limit the
// same from call to call.
constexpr std::string_view kShifts =
    "SELECT shift_id, lane_id, min(issued_at), max(issued_at) FROM sales WHERE shift_id <> '' "
    "GROUP BY shift_id, lane_id ORDER BY max(issued_at) DESC, shift_id, lane_id LIMIT ?";
// In issue order, so that an article's name is the one on its latest receipt.
constexpr std::string_view kSoldBetween =
    "SELECT issued_at, lines FROM sales WHERE issued_at >= ? AND issued_at < ? ORDER BY issued_at, rowid";

// Which messages the totals give when a query fails: ShiftTotals wraps them, the per-lane
// totals pass the engine's error on.
struct TotalsErrors {
  bool wrap = false;
};

// With wrap set, a cause met while reading refunds comes out behind "store: adding up refunds: ";
// without it the cause is returned unchanged.
base::Error QueryError(const TotalsErrors& errors, std::string_view what, base::Error cause) {
  if (!errors.wrap) return cause;
  return base::Errorf("store: adding up %s: %w", what, cause);
}

// Adds up the sale rows the first statement gives and the refund amounts the second gives.
template <typename... A>
base::Result<sales::Totals> Totals(sqlite::Connection& conn, const std::string& shift_id, const TotalsErrors& errors,
                                   std::string_view sales_sql, std::string_view refunds_sql, const A&... args) {
  // A shift without rows is no error: the result then holds the shift id and default figures.
  sales::Totals out{.shift_id = shift_id};
  {
    auto stmt = conn.Cached(sales_sql);
    if (!stmt) return base::Fail(QueryError(errors, "sales", stmt.error()));
    stmt->BindAll(args...);
    for (bool first = true;; first = false) {
      auto row = stmt->Step();
      // Only a failure of the first Step goes through QueryError. One that comes after rows were
      // read is passed on plain, even when wrap is set.
      if (!row) return base::Fail(first ? QueryError(errors, "sales", row.error()) : row.error());
      if (!*row) break;
      ++out.sales;
      out.sales_total += money::Amount(stmt->Int(0));
      std::vector<sales::Payment> payments;
      // Unreadable payments fail the whole sum. Skipping them would leave by_kind short of an
      // amount that is already in sales_total.
      if (auto read = rows::DecodeText(stmt->Text(1), payments); !read) {
        return base::Fail(base::Errorf("store: decoding payments while adding up sales: %w", read.error()));
      }
      // A kind gets an entry only when some payment uses it. Refunds are never taken off these
      // amounts, so by_kind is gross, like sales_total.
      for (const sales::Payment& p : payments) out.by_kind[p.kind] += p.amount;
    }
  }
  auto stmt = conn.Cached(refunds_sql);
  if (!stmt) return base::Fail(QueryError(errors, "refunds", stmt.error()));
  // The done state fills the first placeholder and args the ones after it. Refunds in another
  // state are neither counted nor summed.
  stmt->BindAll(sales::kStateDone, args...);
  for (bool first = true;; first = false) {
    auto row = stmt->Step();
    if (!row) return base::Fail(first ? QueryError(errors, "refunds", row.error()) : row.error());
    if (!*row) break;
    ++out.refunds;
    out.refunds_total += money::Amount(stmt->Int(0));
  }
  return out;
}

// Runs with mu_ already held by the calling DB method; it takes no lock itself.
base::Result<sales::Totals> LaneTotals(sqlite::Connection& conn, const std::string& shift_id,
                                       const std::string& lane_id) {
  return Totals(conn, shift_id, {}, kLaneShiftSales, kLaneShiftRefunds, shift_id, lane_id);
}

}  // namespace

json::value ArticleSalesJSON(const ArticleSales& article) { return kArticleSalesJSON.Tree(article); }

json::value ResponseStatsJSON(const ResponseStats& stats) { return kResponseStatsJSON.Tree(stats); }

base::Result<sales::Totals> DB::ShiftTotals(const std::string& shift_id) {
  // The lock covers both queries, so no other method that takes mu_ can change rows between the
  // sales and the refunds.
  std::lock_guard lock(mu_);
  return Totals(*conn_, shift_id, {.wrap = true}, kShiftSales, kShiftRefunds, shift_id);
}

base::Result<sales::Totals> DB::ShiftTotalsForLane(const std::string& shift_id, const std::string& lane_id) {
  std::lock_guard lock(mu_);
  return LaneTotals(*conn_, shift_id, lane_id);
}

base::Result<std::vector<sales::ShiftSummary>> DB::Shifts(int n) {
  // A count out of range becomes the default and is not clamped: 365 stays 365, but 366 gives 60.
  if (n < 1 || n > 365) n = 60;
  std::lock_guard lock(mu_);
  struct Pair {
    std::string shift_id, lane_id, first, last;
  };
  // The pairs are read to the end first, so the statement over kShifts is out of scope before
  // LaneTotals runs its own queries on the same connection.
  std::vector<Pair> pairs;
  {
    auto stmt = conn_->Cached(kShifts);
    if (!stmt) return base::Fail(base::Errorf("store: reading shifts: %w", stmt.error()));
    stmt->Bind(1, n);
    for (bool first = true;; first = false) {
      auto row = stmt->Step();
      if (!row) {
        if (first) return base::Fail(base::Errorf("store: reading shifts: %w", row.error()));
        return base::Fail(row.error());
      }
      if (!*row) break;
      pairs.push_back({stmt->Text(0), stmt->Text(1), stmt->Text(2), stmt->Text(3)});
    }
  }
  std::vector<sales::ShiftSummary> out;
  out.reserve(pairs.size());
  for (const Pair& p : pairs) {
    // Uses LaneTotals because ShiftTotalsForLane would take mu_ again. Each pair costs two
    // queries, up to 730 for 365 pairs, all under the one lock, and a single failing pair fails
    // the whole list.
    auto totals = LaneTotals(*conn_, p.shift_id, p.lane_id);
    if (!totals) return base::Fail(totals.error());
    sales::ShiftSummary s{.shift_id = p.shift_id,
                          .lane_id = p.lane_id,
                          .started_at = ParseStamp(p.first),
                          .last_sale_at = ParseStamp(p.last),
                          .sales = totals->sales,
                          .sales_total = totals->sales_total,
                          .refunds = totals->refunds,
                          .refunds_total = totals->refunds_total,
                          .net_total = totals->sales_total - totals->refunds_total,
                          .average_check = {},
                          .by_kind = std::move(totals->by_kind)};
    // The average is taken before refunds and in whole tiyn: 120001 over 2 sales gives 60000. The
    // test for zero guards the division.
    if (s.sales > 0) s.average_check = money::Amount(s.sales_total.Tiyn() / s.sales);
    out.push_back(std::move(s));
  }
  return out;
}

base::Result<std::vector<ArticleSales>> DB::TopArticles(const base::Time& start, const base::Time& end, int n) {
  if (n < 1 || n > 500) n = 20;
  // Stamps of one second do not compare by their fractions as text, so the query takes one
  // second more on each side and the parsed instants decide.
  const std::string from = Stamp(start.Add(-base::seconds(1)));
  const std::string to = Stamp(end.Add(base::seconds(1)));
  std::map<std::string, ArticleSales> by_sku;
  {
    // Held only while rows are read; the ranking below works on local data.
    std::lock_guard lock(mu_);
    auto stmt = conn_->Cached(kSoldBetween);
    if (!stmt) return base::Fail(base::Errorf("store: reading what sold: %w", stmt.error()));
    stmt->BindAll(from, to);
    for (bool first = true;; first = false) {
      auto row = stmt->Step();
      if (!row) {
        if (first) return base::Fail(base::Errorf("store: reading what sold: %w", row.error()));
        return base::Fail(row.error());
      }
      if (!*row) break;
      const base::Time issued = ParseStamp(stmt->Text(0));
      // The period is half open: a sale exactly at start counts, one exactly at end belongs to the
      // next period. The check comes before the lines are read, so a receipt outside the period
      // cannot set an article's name either.
      if (issued.Before(start) || !issued.Before(end)) continue;
      std::vector<sales::Line> lines;
      if (!rows::DecodeText(stmt->Text(1), lines)) continue;  // an unreadable receipt is left out
      for (const sales::Line& line : lines) {
        // The entry is created on the first line of a SKU. Two lines of one SKU on the same
        // receipt add 2 to count, and refunds are not subtracted, since only sales rows are read.
        ArticleSales& a = by_sku[line.sku];
        a.sku = line.sku;
        a.name = line.name;
        ++a.count;
        a.qty += line.qty;
        a.total += line.total;
      }
    }
  }
  std::vector<ArticleSales> out;
  out.reserve(by_sku.size());
  for (auto& [sku, a] : by_sku) out.push_back(std::move(a));
  // by_sku is in SKU order already; a stable sort by total keeps it among equal totals.
  std::stable_sort(out.begin(), out.end(),
                   [](const ArticleSales& a, const ArticleSales& b) { return a.total > b.total; });
  // Cutting after the sort means that, of articles tied at the limit, the lower SKU stays.
  if (out.size() > static_cast<size_t>(n)) out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace store
