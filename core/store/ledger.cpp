// The sales and refunds ledger: one row of sales per fiscal receipt, one row of refunds per
// refund attempt. Stamps are sorted as text by SQLite and then put in instant order here, since
// two stamps of one second compare by their fractions wrongly as text ("...00.5Z" < "...00Z").
#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "core/base/format.h"
#include "core/store/db.h"
#include "core/store/rows.h"

namespace store {

namespace json = base::json;

namespace {

// Recording a fiscal id again replaces every other column of its row instead of adding a second
// one, and the row keeps its rowid. The eleven placeholders are bound by position in RecordSale,
// so the two orders must change together.
constexpr std::string_view kRecordSale =
    "INSERT INTO sales (fiscal_id, lane_id, transaction_id, shift_id, issued_at, doc_number, total, lines, payments, "
    "offline, registration_number) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (fiscal_id) DO UPDATE SET "
    "lane_id = excluded.lane_id, "
    "transaction_id = excluded.transaction_id, shift_id = excluded.shift_id, issued_at = excluded.issued_at, "
    "doc_number = excluded.doc_number, total = excluded.total, lines = excluded.lines, payments = excluded.payments, "
    "offline = excluded.offline, registration_number = excluded.registration_number";
// ScanSale reads these columns by index, so this list and the one in kRecentSales must keep the
// same order.
constexpr std::string_view kSale =
    "SELECT fiscal_id, lane_id, transaction_id, shift_id, issued_at, doc_number, total, lines, payments, offline, "
    "registration_number FROM sales WHERE fiscal_id = ?";
// Among equal stamps the row inserted last comes first. The subquery of kRecentRefunds repeats
// this order and limit; if they differed, some returned sales would lack their refunds.
constexpr std::string_view kRecentSales =
    "SELECT fiscal_id, lane_id, transaction_id, shift_id, issued_at, doc_number, total, lines, payments, offline, "
    "registration_number FROM sales ORDER BY issued_at DESC, rowid DESC LIMIT ?";
// The refunds of the sales kRecentSales returns for the same limit.
constexpr std::string_view kRecentRefunds =
    "SELECT request_id, fiscal_id, lane_id, by_staff, by_name, state, started_at, finished_at, amount, lines, reason, "
    "refund_fiscal_id, rrn, note FROM refunds WHERE fiscal_id IN "
    "(SELECT fiscal_id FROM sales ORDER BY issued_at DESC, rowid DESC LIMIT ?) ORDER BY started_at, rowid";
// The rowid puts refunds with equal stamps in the order they were opened, and the stable sort in
// SortByStart keeps that.
constexpr std::string_view kRefundsFor =
    "SELECT request_id, fiscal_id, lane_id, by_staff, by_name, state, started_at, finished_at, amount, lines, reason, "
    "refund_fiscal_id, rrn, note FROM refunds WHERE fiscal_id = ? ORDER BY started_at, rowid";
constexpr std::string_view kRefundsInState =
    "SELECT request_id, fiscal_id, lane_id, by_staff, by_name, state, started_at, finished_at, amount, lines, reason, "
    "refund_fiscal_id, rrn, note FROM refunds WHERE state = ? ORDER BY started_at, rowid";
// The columns known only at the end, such as finished_at and rrn, are left to FinishRefund. There
// is no conflict clause, so a request id used twice is an error and the first row stays as it was.
constexpr std::string_view kBeginRefund =
    "INSERT INTO refunds (request_id, fiscal_id, lane_id, by_staff, by_name, state, started_at, amount, lines, reason) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The row is found by the request id alone, whatever state it is in. The amount is written again,
// so the caller must pass the final one and not leave it at zero.
constexpr std::string_view kFinishRefund =
    "UPDATE refunds SET state = ?, finished_at = ?, refund_fiscal_id = ?, rrn = ?, note = ?, amount = ? "
    "WHERE request_id = ?";

// A list as stored: a JSON array, or null for an absent one.
template <typename T, typename F>
std::string ListText(const std::vector<T>& items, F each) {
  // An empty list becomes the text "null", not "[]", and reads back as an empty list.
  if (items.empty()) return "null";
  json::array out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(each(item));
  return base::MustEncodeJSON(out);
}

// One sale row of the eleven columns in table order.
base::Result<sales::Sale> ScanSale(const sqlite::Statement& row) {
  // The fiscal id is read before the lists are decoded because both decoding errors name it. The
  // offline flag is column 9, after the two JSON columns 7 and 8, which are decoded last.
  sales::Sale s;
  s.fiscal_id = row.Text(0);
  s.lane_id = row.Text(1);
  s.transaction_id = row.Text(2);
  s.shift_id = row.Text(3);
  // Text that does not parse gives the zero time and not an error, so such a sale can still be
  // read.
  s.issued_at = ParseStamp(row.Text(4));
  s.doc_number = row.Int(5);
  s.total = money::Amount(row.Int(6));
  s.offline = row.Int(9) != 0;
  s.registration_number = row.Text(10);
  // Unlike a refund's lines, a sale's lists must decode, or the whole sale is an error; a partial
  // list would pass for the full receipt.
  if (auto read = rows::DecodeText(row.Text(7), s.lines); !read) {
    return base::Fail(base::Errorf("store: the lines of %s are unreadable: %w", s.fiscal_id, read.error()));
  }
  if (auto read = rows::DecodeText(row.Text(8), s.payments); !read) {
    return base::Fail(base::Errorf("store: the payments of %s are unreadable: %w", s.fiscal_id, read.error()));
  }
  return s;
}

// The rows arrive sorted as text, where "19:00:00.5Z" comes before "19:00:00Z" because '.' sorts
// below 'Z'. Comparing instants swaps those two, and being stable the sort leaves equal starts in
// rowid order.
void SortByStart(std::vector<sales::Refund>& refunds) {
  std::stable_sort(refunds.begin(), refunds.end(),
                   [](const sales::Refund& a, const sales::Refund& b) { return a.started_at.Before(b.started_at); });
}

// Every row of a refunds query of the fourteen columns in table order, in start order. Lines
// that do not decode leave the list absent.
base::Result<std::vector<sales::Refund>> ScanRefunds(sqlite::Statement& stmt) {
  // The statement must come bound, with its columns in the order of the refund queries above.
  // Errors are returned without a prefix, since each caller adds what it was reading.
  std::vector<sales::Refund> out;
  for (;;) {
    auto row = stmt.Step();
    if (!row) return base::Fail(row.error());
    if (!*row) break;
    sales::Refund r;
    r.request_id = stmt.Text(0);
    r.fiscal_id = stmt.Text(1);
    r.lane_id = stmt.Text(2);
    r.by = stmt.Text(3);
    r.by_name = stmt.Text(4);
    r.state = stmt.Text(5);
    r.started_at = ParseStamp(stmt.Text(6));
    // An open refund has no finishing time, which reads as the zero time.
    r.finished_at = ParseStamp(stmt.Text(7));
    r.amount = money::Amount(stmt.Int(8));
    (void)rows::DecodeText(stmt.Text(9), r.lines);
    r.reason = stmt.Text(10);
    r.refund_fiscal_id = stmt.Text(11);
    r.rrn = stmt.Text(12);
    r.note = stmt.Text(13);
    out.push_back(std::move(r));
  }
  SortByStart(out);
  return out;
}

// Takes the connection instead of locking, because Sale calls it with mu_ already held.
base::Result<std::vector<sales::Refund>> RefundsFor(sqlite::Connection& conn, const std::string& fiscal_id) {
  auto stmt = conn.Cached(kRefundsFor);
  if (!stmt) return base::Fail(base::Errorf("store: reading refunds for %s: %w", fiscal_id, stmt.error()));
  stmt->Bind(1, fiscal_id);
  auto refunds = ScanRefunds(*stmt);
  if (!refunds) return base::Fail(base::Errorf("store: reading refunds for %s: %w", fiscal_id, refunds.error()));
  return refunds;
}

}  // namespace

// Stores the sale without its refunds, which have their own table and are attached again when a
// sale is read.
base::Status DB::RecordSale(const sales::Sale& sale) {
  if (sale.fiscal_id.empty()) return base::Fail(base::Error::New("store: a sale needs a fiscal id"));
  // The lane's own records hold only integers, texts and times, so encoding cannot fail.
  const std::string lines = ListText(sale.lines, sales::LineJSON);
  const std::string payments = ListText(sale.payments, sales::PaymentJSON);
  const std::string issued = Stamp(sale.issued_at);
  std::lock_guard lock(mu_);
  auto stmt = conn_->Cached(kRecordSale);
  // A statement that could not be prepared and one that failed to run end in the same status, so
  // both get the prefix below.
  base::Status recorded =
      stmt ? stmt->BindAll(sale.fiscal_id, sale.lane_id, sale.transaction_id, sale.shift_id, issued, sale.doc_number,
                           sale.total.Tiyn(), lines, payments, int64_t{sale.offline ? 1 : 0}, sale.registration_number)
                 .Run()
           : base::Status(base::Fail(stmt.error()));
  if (!recorded) return base::Fail(base::Errorf("store: recording sale %s: %w", sale.fiscal_id, recorded.error()));
  return base::Ok();
}

// Three outcomes: an error, an empty optional when no sale has this fiscal id, or the sale with
// its refunds.
base::Result<std::optional<sales::Sale>> DB::Sale(const std::string& fiscal_id) {
  std::lock_guard lock(mu_);
  auto stmt = conn_->Cached(kSale);
  if (!stmt) return base::Fail(stmt.error());
  stmt->Bind(1, fiscal_id);
  auto row = stmt->Step();
  if (!row) return base::Fail(row.error());
  if (!*row) return std::optional<sales::Sale>();
  auto sale = ScanSale(*stmt);
  if (!sale) return base::Fail(sale.error());
  // Read under the same lock as the sale, so no refund can be opened or closed through this object
  // between the two queries.
  auto refunds = RefundsFor(*conn_, fiscal_id);
  if (!refunds) return base::Fail(refunds.error());
  sale->refunds = std::move(*refunds);
  return std::optional<sales::Sale>(std::move(*sale));
}

base::Result<std::vector<sales::Sale>> DB::RecentSales(int n) {
  // A count outside 1 to 500 is replaced by 50, not moved to the nearest bound: 501 gives 50
  // sales, not 500.
  if (n < 1 || n > 500) n = 50;
  // Held over both queries, which each pick the newest n sales for themselves. A sale recorded
  // through this object in between would shift the second choice.
  std::lock_guard lock(mu_);
  std::vector<sales::Sale> out;
  {
    auto stmt = conn_->Cached(kRecentSales);
    if (!stmt) return base::Fail(base::Errorf("store: reading recent sales: %w", stmt.error()));
    stmt->Bind(1, n);
    for (bool first = true;; first = false) {
      auto row = stmt->Step();
      if (!row) {
        // Only a failure of the first step, where the query starts to run, gets the prefix; an
        // error on a later row is passed on as it is.
        if (first) return base::Fail(base::Errorf("store: reading recent sales: %w", row.error()));
        return base::Fail(row.error());
      }
      if (!*row) break;
      auto sale = ScanSale(*stmt);
      // One unreadable sale fails the whole list instead of being left out of it.
      if (!sale) return base::Fail(sale.error());
      out.push_back(std::move(*sale));
    }
  }
  // Only the refunds of the sales returned, through the refunds' index on the fiscal id.
  auto stmt = conn_->Cached(kRecentRefunds);
  if (!stmt) return base::Fail(base::Errorf("store: reading refunds: %w", stmt.error()));
  stmt->Bind(1, n);
  auto refunds = ScanRefunds(*stmt);
  if (!refunds) return base::Fail(base::Errorf("store: reading refunds: %w", refunds.error()));
  // The refunds arrive in start order over all sales, and appending keeps that order within each
  // sale.
  std::map<std::string, std::vector<sales::Refund>> by_sale;
  for (sales::Refund& r : *refunds) by_sale[r.fiscal_id].push_back(std::move(r));
  for (sales::Sale& s : out) {
    // A fiscal id occurs once among the sales, so its refunds can be moved out of the map.
    if (auto it = by_sale.find(s.fiscal_id); it != by_sale.end()) s.refunds = std::move(it->second);
  }
  // Newest first by instant: a sale at 19:00:00.5 goes ahead of one at 19:00:00, which the text
  // order had the other way round. Equal instants keep the query's order, last inserted first.
  std::stable_sort(out.begin(), out.end(),
                   [](const sales::Sale& a, const sales::Sale& b) { return a.issued_at.After(b.issued_at); });
  return out;
}

// The row is opened as pending whatever refund.state says, so UnfinishedRefunds lists it until
// FinishRefund gives it another state.
base::Status DB::BeginRefund(const sales::Refund& refund) {
  if (refund.request_id.empty() || refund.fiscal_id.empty()) {
    return base::Fail(base::Error::New("store: a refund needs a request id and a sale"));
  }
  // A refund's lines are whole numbers and not line records, so a refund with the single index 0
  // is stored as "[0]".
  json::array indexes;
  for (int i : refund.lines) indexes.push_back(i);
  const std::string lines = base::MustEncodeJSON(indexes);
  const std::string started = Stamp(refund.started_at);
  std::lock_guard lock(mu_);
  auto stmt = conn_->Cached(kBeginRefund);
  base::Status opened =
      stmt ? stmt->BindAll(refund.request_id, refund.fiscal_id, refund.lane_id, refund.by, refund.by_name,
                           sales::kStatePending, started, refund.amount.Tiyn(), lines, refund.reason)
                 .Run()
           : base::Status(base::Fail(stmt.error()));
  if (!opened) return base::Fail(base::Errorf("store: opening refund %s: %w", refund.request_id, opened.error()));
  return base::Ok();
}

base::Status DB::FinishRefund(const sales::Refund& refund) {
  // The zero time is stored as empty text, which reads back as the zero time.
  const std::string finished = refund.finished_at.IsZero() ? std::string() : Stamp(refund.finished_at);
  std::lock_guard lock(mu_);
  auto stmt = conn_->Cached(kFinishRefund);
  base::Status closed = stmt ? stmt->BindAll(refund.state, finished, refund.refund_fiscal_id, refund.rrn, refund.note,
                                             refund.amount.Tiyn(), refund.request_id)
                                   .Run()
                             : base::Status(base::Fail(stmt.error()));
  if (!closed) return base::Fail(base::Errorf("store: closing refund %s: %w", refund.request_id, closed.error()));
  // An update that matches no row still succeeds in SQLite, so only the change count tells that
  // the request id is unknown. It belongs to the connection's latest write and must be read before
  // mu_ is released.
  if (sqlite3_changes64(conn_->Handle()) == 0) {
    return base::Fail(base::Errorf("store: no refund %s to close", refund.request_id));
  }
  return base::Ok();
}

// Only pending refunds count as unfinished; those in states such as "failed" or "needs_human" are
// not returned.
base::Result<std::vector<sales::Refund>> DB::UnfinishedRefunds() {
  std::lock_guard lock(mu_);
  auto stmt = conn_->Cached(kRefundsInState);
  if (!stmt) return base::Fail(base::Errorf("store: reading unfinished refunds: %w", stmt.error()));
  stmt->Bind(1, sales::kStatePending);
  auto refunds = ScanRefunds(*stmt);
  if (!refunds) return base::Fail(base::Errorf("store: reading unfinished refunds: %w", refunds.error()));
  return refunds;
}

}  // namespace store
