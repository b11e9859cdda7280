// The lane's database: one SQLite file, store.db, holding everything the lane must not lose.
// Open creates the schema and upgrades older files by adding columns; the operations of each
// table are member functions of DB (the basket journal and the outbox here; the sales ledger in
// ledger.cpp, totals and statistics in stats.cpp, attendant responses in responses.cpp). Every
// time stamp the store writes is Stamp of its clock.
//
// Safe from any thread: one connection serves every write and most reads, and a mutex, handed
// on in the order it is asked for, serialises whole statements, row reads and transactions on
// it. The reads of a whole catalogue table (Products, EmbeddedBarcodes, Mappings,
// UnmappedGroups, FetchedPhotoSources) run on a second connection, and the feed import reads on
// one of its own, each in one read transaction of the write-ahead log: they see the file as of
// one moment and never keep a writer (a journal write, the ledger) waiting, however long they
// take. The store starts no threads and keeps no cache of rows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/basket/event.h"
#include "core/config/config.h"
#include "core/config/protect.h"
#include "core/hub/outbox.h"
#include "core/hub/response.h"
#include "core/products/product.h"
#include "core/sales/sales.h"
#include "core/store/catalog_records.h"
#include "core/store/fair_mutex.h"
#include "core/store/sqlite.h"
#include "core/store/stats.h"

namespace store {

// The refusal of a journal write whose log holds fewer events than the stored one (a reused
// transaction id, most often after the clock was set back). Found with base::Is.
const base::Error& ErrShrank();

// A journal row that could not be read back as a log.
struct BadLog {
  std::string transaction_id;
  base::Error reason;  // "store: decoding transaction %s: %w"
};

// What Unfinished found: every decodable log of a transaction that has not ended, and
// separately every row that could not be decoded, oldest change first.
struct UnfinishedLogs {
  std::map<std::string, std::vector<basket::Event>> logs;
  std::vector<BadLog> bad;
};

// What the open connection runs with.
struct ConnectionSettings {
  std::string journal_mode;  // "wal"
  int64_t synchronous = 0;   // 2 is FULL
  int64_t foreign_keys = 0;  // 1 is on
  int64_t busy_timeout_ms = 0;
};

// The store's time text: the instant in UTC as RFC 3339 with up to nine fractional digits,
// trailing zeros dropped (2026-12-16T22:15:16.5Z, 2026-12-16T22:15:16Z).
std::string Stamp(const base::Time& t);
// A stored time text read back (any RFC 3339 fraction, in UTC); the zero time when it does not
// parse, never an error.
base::Time ParseStamp(std::string_view text);

class DB : public hub::Outbox, public sales::Ledger {
 public:
  // Opens or creates the database file at path (a plain file name: no part of it is read as a
  // URI or option) and brings the schema up to date. The folder is created with its missing
  // parents, mode 0700. The file (and so its -wal and -shm files) is readable by the owner only:
  // a new one is made so, and an existing one, with the -wal and -shm files beside it, loses the
  // bits of group and others, which log, when given, warns of once. clock may be empty: the
  // system clock then. Errors: "store: creating %s: %w" (the folder), "store: opening %s: %w"
  // (the engine's, or "open|stat|chmod <file>: <reason>" with the system's reason in lower
  // case), "store: creating the schema: %w", and those of the column upgrade; nothing stays open
  // after a failure.
  static base::Result<std::unique_ptr<DB>> Open(const std::string& path, base::Clock clock = {},
                                                const std::shared_ptr<base::Logger>& log = nullptr);
  ~DB() override;
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Closes the connection; the engine's error passes through. Later calls fail.
  base::Status Close();
  // Replaces the clock; an empty clock leaves the current one.
  void UseClock(base::Clock clock);
  // The settings read back from the open connection.
  base::Result<ConnectionSettings> Settings();

  // The number of articles ("SELECT count(*) FROM products").
  base::Result<int64_t> Count();
  // True when the catalogue holds no article.
  base::Result<bool> Empty();

  // Basket journal.
  // Stores the whole log of one transaction as one JSON array, marked ended when an event of
  // type transaction_completed, transaction_suspended or transaction_voided is in it. The lane
  // service is the single writer of a transaction. Errors: "store: a transaction log needs an
  // id", "store: reading transaction %s: %w", "store: transaction %s shrank from %d events to
  // %d" (wraps ErrShrank; the row stays as it was), "store: encoding transaction %s: %w",
  // "store: saving transaction %s: %w".
  base::Status Append(const std::string& transaction_id, const std::vector<basket::Event>& events);
  // The logs of every transaction not marked ended. A row that does not decode is reported in
  // bad and never hides the others. Error: "store: reading unfinished transactions: %w".
  base::Result<UnfinishedLogs> Unfinished();

  // Outbox (hub::Outbox). Errors: "store: an outbox item needs a kind and a reference",
  // "store: queueing %s %s for the shop server: %w", "store: reading the outbox: %w",
  // "store: clearing outbox item %d: %w", "store: counting the outbox: %w". A stored time that
  // does not read back shows as the zero time.
  base::Status Enqueue(const hub::OutboxItem& item) override;
  base::Result<base::Time> OldestQueued() override;
  base::Result<std::vector<hub::OutboxItem>> Pending(int limit) override;
  base::Result<int64_t> Queued() override;
  base::Status Sent(int64_t id) override;

  // Sales and refunds ledger (sales::Ledger). A sale is kept under its fiscal id, a refund under
  // its request id; a refund need not name a stored sale. Refunds of a sale come in start order.
  // Errors: "store: a sale needs a fiscal id", "store: encoding the lines of %s: %w",
  // "store: recording sale %s: %w", "store: reading recent sales: %w", "store: the lines of %s
  // are unreadable: %w" (and the payments), "store: a refund needs a request id and a sale",
  // "store: opening refund %s: %w" (a request id begun before included), "store: closing refund
  // %s: %w", "store: no refund %s to close", "store: reading unfinished refunds: %w",
  // "store: reading refunds for %s: %w", "store: reading refunds: %w".
  base::Status RecordSale(const sales::Sale& sale) override;
  base::Result<std::optional<sales::Sale>> Sale(const std::string& fiscal_id) override;
  // n outside 1 to 500 means 50. Newest issued first, the later recorded first on a tie.
  base::Result<std::vector<sales::Sale>> RecentSales(int n) override;
  base::Status BeginRefund(const sales::Refund& refund) override;
  base::Status FinishRefund(const sales::Refund& refund) override;
  base::Result<std::vector<sales::Refund>> UnfinishedRefunds() override;

  // Totals and statistics, computed from the sales and refunds on every call. A "done" refund
  // counts in the shift of the sale it refunds. Errors: "store: adding up sales: %w",
  // "store: adding up refunds: %w", "store: decoding payments while adding up sales: %w",
  // "store: reading shifts: %w", "store: reading what sold: %w".
  base::Result<sales::Totals> ShiftTotals(const std::string& shift_id) override;
  base::Result<sales::Totals> ShiftTotalsForLane(const std::string& shift_id, const std::string& lane_id);
  // One summary per shift and lane, the latest sale first; n outside 1 to 365 means 60.
  base::Result<std::vector<sales::ShiftSummary>> Shifts(int n);
  // The SKUs sold from start (included) to end (excluded), largest total first, ties by SKU; n
  // outside 1 to 500 means 20.
  base::Result<std::vector<ArticleSales>> TopArticles(const base::Time& start, const base::Time& end, int n);

  // Attendant responses. The first record of a request id wins; a record without one is always
  // kept. Errors: "store: a response needs a kind", "store: recording a response: %w",
  // "store: reading responses: %w", "store: reading unsent responses: %w", "store: marking a
  // response sent: %w".
  base::Status RecordResponse(const hub::Response& response);
  // The responses answered from start (included) to end (excluded).
  base::Result<ResponseStats> Responses(const base::Time& start, const base::Time& end);
  // The oldest responses not yet reported, each with its row id; n outside 1 to 200 means 50.
  base::Result<std::vector<hub::Response>> UnsentResponses(int n);
  // Marks each response reported: by its row id, else by its request id (a record with neither
  // is skipped). Stops at the first failure; those marked before stay marked.
  base::Status MarkResponsesSent(const std::vector<hub::Response>& responses);

  // Catalogue tables (catalog_tables.cpp). Articles map onto products and barcodes rows one
  // field to one column; names and categories are JSON text.
  // Every article in catalogue order (position, then SKU), each with its barcodes in ascending
  // text order. Errors: "store: reading products: %w", "store: scanning a product: %w",
  // "store: reading barcodes: %w", "store: scanning a barcode: %w".
  base::Result<std::vector<products::Product>> Products();
  // The in-store label templates in stored order. Error: "store: reading embedded barcodes: %w".
  base::Result<std::vector<products::EmbeddedBarcode>> EmbeddedBarcodes();
  // Replaces every article in one transaction and, when templates is given (empty included),
  // the templates. Mappings, the import history and photo records stay. It checks nothing the
  // catalogue checks: give it a list products::New has just built. Errors: "store: begin:
  // %w", "store: writing %q: %w", "store: barcode %q on %q: %w", "store: writing embedded
  // barcode %q: %w", the engine's for the rest; nothing changes on any of them.
  base::Status ReplaceAll(const std::vector<products::Product>& articles,
                          const std::optional<std::vector<products::EmbeddedBarcode>>& templates);
  // The decided group mappings by group name.
  base::Result<std::vector<Mapping>> Mappings();
  // Records the categories of a group (trimmed name) and applies them to its articles as
  // ApplyMapping does; returns how many of the group's articles are not held. It builds no
  // catalogue: a caller that must know the catalogue still builds applies the decision to the
  // stored articles with ApplyMapping first. Errors: "store: a mapping needs a group name",
  // "store: saving the mapping for %q: %w", "store: re-resolving %q: %w"; nothing changes on
  // any of them.
  base::Result<int64_t> SetMapping(std::string_view group, std::vector<std::string> categories,
                                   std::string_view decided_by);
  // Groups that articles carry and no mapping decides, most articles first.
  base::Result<std::vector<GroupWaiting>> UnmappedGroups();
  // The newest imports first; a limit outside 1 to 200 means 50.
  base::Result<std::vector<ImportRecord>> Imports(int limit);
  // Replaces the photo record of an article whole; a record with a path and no fetch time gets
  // the current UTC time to the second. Errors: "store: a photo record needs an article code",
  // "store: recording the photo of %s: %w".
  base::Status RecordPhoto(PhotoRecord record);
  // SKU -> source address of every photo fetched from an address and stored.
  base::Result<std::map<std::string, std::string>> FetchedPhotoSources();

  // Feed import (feed_import.cpp). Apply writes a feed all or nothing and records it in the
  // import history; Preview runs the same steps and writes nothing. Rows the product catalogue
  // would refuse are rejected with its message, and the whole catalogue after the import is
  // built once with the category bits of the stored configuration: a catalogue that would not
  // build fails the import with the catalogue's error and changes nothing. The work is done on
  // a copy in memory, read without holding the database and written back in slices of a few
  // milliseconds each, so that other callers (the journal, the ledger) wait for a slice at
  // most; a reader sees the catalogue before the import or after it, never between, and a crash
  // leaves the one before whole. ReplaceAll, SetMapping, RecordPhoto and SaveConfig wait for a
  // running import.
  base::Result<Result> Apply(const Feed& feed);
  base::Result<Result> Preview(const Feed& feed);

  // Stored configuration (config_store.cpp): the document in its persisted form, credentials
  // sealed by the protector given here (none: a document with a credential cannot be stored or
  // read), and its staff row by row in the staff table.
  void UseProtector(std::shared_ptr<config::Protector> protector);
  // The stored document with the staff table's list when that has rows, badges and sign-in codes
  // filled in (not written back), validated; nullopt when none is stored. Errors: "store:
  // reading configuration: %w", "store: decoding configuration: %w", "store: reading staff:
  // %w", "store: invalid configuration: %w".
  base::Result<std::optional<config::Config>> LoadConfig();
  // Validates (its error unchanged) and stores the document and its staff in one transaction.
  // A member still holding a plain PIN is refused, "store: staff %q has a plain PIN; prepare the
  // configuration first". Errors: "store: encoding configuration: %w", "store: saving
  // configuration: %w", "store: replacing staff: %w", "store: saving staff %q: %w".
  base::Status SaveConfig(const config::Config& config);

 private:
  DB(std::string path, std::unique_ptr<sqlite::Connection> conn, base::Clock clock)
      : path_(std::move(path)), conn_(std::move(conn)), now_(std::move(clock)) {}
  base::Status MigrateLocked();
  base::Status AddColumnLocked(std::string_view table, std::string_view column, std::string_view definition);
  std::string StampNowLocked() const { return Stamp(now_()); }
  base::Result<Result> RunImport(const Feed& feed, bool preview);
  // What read(connection) gives, run on the reading connection inside one read transaction and
  // holding read_mu_ only; the engine's error when the transaction cannot begin.
  template <typename Read>
  auto ReadWhole(Read&& read) -> decltype(read(std::declval<sqlite::Connection&>())) {
    std::lock_guard reading(read_mu_);
    auto snapshot = sqlite::Snapshot::Begin(*reader_);
    if (!snapshot) return base::Fail(snapshot.error());
    return read(*reader_);
  }
  std::string EncodeLog(const std::vector<basket::Event>& events);

  const std::string path_;
  // Held through a whole feed import and by the other writers of what an import reads (the
  // catalogue tables, the mappings, the photo records, the configuration); taken before mu_.
  std::mutex catalogue_mu_;
  // Taken in the order of asking, so a journal write waits for at most one slice of an import.
  detail::FairMutex mu_;
  std::unique_ptr<sqlite::Connection> conn_;
  // The connection of the whole-table reads, one read at a time; never held together with mu_.
  std::mutex read_mu_;
  std::unique_ptr<sqlite::Connection> reader_;
  base::Clock now_;
  std::shared_ptr<config::Protector> protector_;

  // The last log Append encoded and its text, so that a log that only grew since is encoded
  // from where it was. Guarded by log_mu_, which is never held with mu_.
  std::mutex log_mu_;
  std::vector<basket::Event> last_log_;
  std::string last_text_;
};

// A price text that reads as tenge (money::ParseTenge) above zero.
bool UsablePrice(std::string_view price);

// A group decision applied to articles in memory, as SetMapping applies it to the stored ones:
// every article whose source group is the trimmed group takes the categories, sorted, and is
// held for review with the no-price reason when its price is not usable, else released (its
// other holds cleared). Gives the number of the group's articles left unheld; refuses a blank
// group as SetMapping does, changing nothing.
base::Result<int64_t> ApplyMapping(std::vector<products::Product>& articles, std::string_view group,
                                   std::vector<std::string> categories);

}  // namespace store
