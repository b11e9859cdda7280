/*
 * Builds the SQL texts that create, stage and switch the store's tables, and runs none of them
 * itself. Small helpers assemble the statements for products and barcodes, so the live pair in
 * kCreate and the staged pair from CreateStaged get the same columns and can change places by a
 * rename. At a start, kDropLeftovers has to come before kCreate, and kTriggers after the missing
 * columns are added, since the trigger reads event_count. An import goes through CreateStaged, the
 * filling of the new pair and kSwitch. The index name barcodes_sku ties the steps together: one
 * table at a time can hold it.
 */
#include "core/store/schema.h"

#include <string>

namespace store::schema {

namespace {

// The columns of products, shared by the live table and the one a large import fills.
constexpr std::string_view kProductsColumns = R"sql((
  sku TEXT PRIMARY KEY,
  ntin TEXT NOT NULL DEFAULT '',
  names TEXT NOT NULL DEFAULT '{}',
  item_code TEXT NOT NULL DEFAULT '',
  plu TEXT NOT NULL DEFAULT '',
  price TEXT NOT NULL,
  promo_price TEXT NOT NULL DEFAULT '',
  promo_from TEXT NOT NULL DEFAULT '',
  promo_to TEXT NOT NULL DEFAULT '',
  vat TEXT NOT NULL,
  unit TEXT NOT NULL,
  categories TEXT NOT NULL DEFAULT '[]',
  marking TEXT NOT NULL DEFAULT '',
  max_qty INTEGER NOT NULL DEFAULT 0,
  min_weight INTEGER NOT NULL DEFAULT 0,
  max_weight INTEGER NOT NULL DEFAULT 0,
  shelf_group TEXT NOT NULL DEFAULT '',
  in_picker INTEGER NOT NULL DEFAULT 0,
  disabled INTEGER NOT NULL DEFAULT 0,
  source_group TEXT NOT NULL DEFAULT '',
  needs_review INTEGER NOT NULL DEFAULT 0,
  review_reason TEXT NOT NULL DEFAULT '',
  position INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL DEFAULT '',
  pos_id TEXT NOT NULL DEFAULT ''
))sql";

// IF NOT EXISTS looks at the table's name and not at its columns, so a column added to
// kProductsColumns does not reach a file that already has the table. It needs an entry in kAdded
// as well, and SQLite accepts a NOT NULL column there only with a default that is not NULL.
// Columns added that way go to the end of the table, so their order can differ from the list
// above; SQL on products should name its columns rather than count on their position.
std::string ProductsTable(std::string_view name) {
  // The name goes into the text unquoted, so it must be a plain identifier from the program's
  // constants. The closing semicolon lets the callers join several of these texts into one.
  return "CREATE TABLE IF NOT EXISTS " + std::string(name) + " " + std::string(kProductsColumns) + ";\n";
}

// The primary key on code gives a barcode to one product at most, while a product may have many
// barcodes. The parent's name is a parameter because the staged barcodes must refer to the staged
// products: with "barcodes_next" and "products_next" the column reads "sku TEXT NOT NULL
// REFERENCES products_next(sku) ON DELETE CASCADE". The cascade removes a product's barcodes with
// it, but works just on connections where foreign_keys is on, as Connection::Open sets it.
std::string BarcodesTable(std::string_view name, std::string_view products) {
  return "CREATE TABLE IF NOT EXISTS " + std::string(name) +
         " (\n  code TEXT PRIMARY KEY,\n  sku TEXT NOT NULL REFERENCES " + std::string(products) +
         "(sku) ON DELETE CASCADE\n);\n";
}

// Deleting a product makes SQLite look up its barcodes by sku, and without this index each such
// delete would scan the whole table. The index name is the same whichever table is passed, and IF
// NOT EXISTS checks the name alone: if barcodes_sku exists on another table, the statement
// succeeds and does nothing. Whoever moves the index to another table must therefore drop it
// first.
std::string BarcodesIndex(std::string_view table) {
  return "CREATE INDEX IF NOT EXISTS barcodes_sku ON " + std::string(table) + "(sku);\n";
}

}  // namespace

// The shop server's tables (shared_configuration, approval_requests, approval_decisions,
// lane_commands, lanes) share this schema; the lane creates them and never uses them.
const std::array<std::string, 6> kCreate = {
    ProductsTable("products") + BarcodesTable("barcodes", "products") + BarcodesIndex("barcodes") + R"sql(
CREATE TABLE IF NOT EXISTS embedded_barcodes (
  name TEXT PRIMARY KEY,
  pattern TEXT NOT NULL,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS category_map (
  source_group TEXT PRIMARY KEY,
  categories TEXT NOT NULL DEFAULT '[]',
  decided_by TEXT NOT NULL DEFAULT '',
  decided_at TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS imports (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at TEXT NOT NULL,
  source TEXT NOT NULL,
  mode TEXT NOT NULL,
  items INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL DEFAULT 0,
  updated INTEGER NOT NULL DEFAULT 0,
  delisted INTEGER NOT NULL DEFAULT 0,
  review INTEGER NOT NULL DEFAULT 0,
  note TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS configuration (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  document TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS shared_configuration (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  document TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS staff (
  id TEXT PRIMARY KEY,
  uid TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  barcode TEXT NOT NULL DEFAULT '',
  pin_hash TEXT NOT NULL,
  disabled INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS staff_barcode_unique ON staff(barcode) WHERE barcode <> '';
CREATE TABLE IF NOT EXISTS approval_requests (
  request_id TEXT PRIMARY KEY,
  lane_id TEXT NOT NULL,
  transaction_id TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL,
  line_id INTEGER NOT NULL DEFAULT 0,
  item TEXT NOT NULL DEFAULT '',
  category TEXT NOT NULL DEFAULT '',
  min_age INTEGER NOT NULL DEFAULT 0,
  detail TEXT NOT NULL DEFAULT '',
  can_approve INTEGER NOT NULL DEFAULT 0,
  can_deny INTEGER NOT NULL DEFAULT 0,
  urgent INTEGER NOT NULL DEFAULT 0,
  since_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'open'
);
CREATE INDEX IF NOT EXISTS approval_requests_open ON approval_requests(state, last_seen_at);
CREATE TABLE IF NOT EXISTS approval_decisions (
  decision_id TEXT PRIMARY KEY,
  request_id TEXT NOT NULL UNIQUE REFERENCES approval_requests(request_id),
  lane_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  line_id INTEGER NOT NULL DEFAULT 0,
  action TEXT NOT NULL,
  staff_id TEXT NOT NULL,
  staff_name TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  lines TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  delivered_at TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS approval_decisions_lane ON approval_decisions(lane_id, delivered_at, created_at);
CREATE TABLE IF NOT EXISTS lane_commands (
  command_id TEXT PRIMARY KEY,
  lane_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  staff_id TEXT NOT NULL,
  staff_name TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  taken_at TEXT NOT NULL DEFAULT '',
  done_at TEXT NOT NULL DEFAULT '',
  ok INTEGER NOT NULL DEFAULT 0,
  detail TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS lane_commands_pending ON lane_commands(lane_id, done_at, created_at);
CREATE TABLE IF NOT EXISTS transaction_logs (
  transaction_id TEXT PRIMARY KEY,
  events TEXT NOT NULL DEFAULT '[]',
  terminal INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL,
  event_count INTEGER
);
CREATE INDEX IF NOT EXISTS transaction_logs_open ON transaction_logs(terminal, updated_at);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS sales (
  fiscal_id TEXT PRIMARY KEY,
  lane_id TEXT NOT NULL DEFAULT '',
  transaction_id TEXT NOT NULL DEFAULT '',
  shift_id TEXT NOT NULL DEFAULT '',
  issued_at TEXT NOT NULL,
  doc_number INTEGER NOT NULL DEFAULT 0,
  total INTEGER NOT NULL DEFAULT 0,
  lines TEXT NOT NULL DEFAULT '[]',
  payments TEXT NOT NULL DEFAULT '[]',
  offline INTEGER NOT NULL DEFAULT 0,
  registration_number TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS sales_issued ON sales(issued_at DESC);
CREATE INDEX IF NOT EXISTS sales_shift ON sales(shift_id);
CREATE TABLE IF NOT EXISTS refunds (
  request_id TEXT PRIMARY KEY,
  fiscal_id TEXT NOT NULL,
  lane_id TEXT NOT NULL DEFAULT '',
  by_staff TEXT NOT NULL DEFAULT '',
  by_name TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL,
  started_at TEXT NOT NULL,
  finished_at TEXT NOT NULL DEFAULT '',
  amount INTEGER NOT NULL DEFAULT 0,
  lines TEXT NOT NULL DEFAULT '[]',
  reason TEXT NOT NULL DEFAULT '',
  refund_fiscal_id TEXT NOT NULL DEFAULT '',
  rrn TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS refunds_sale ON refunds(fiscal_id);
CREATE INDEX IF NOT EXISTS refunds_state ON refunds(state);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS lanes (
  lane_id TEXT PRIMARY KEY,
  store_name TEXT NOT NULL DEFAULT '',
  version TEXT NOT NULL DEFAULT '',
  online INTEGER NOT NULL DEFAULT 0,
  shift_open INTEGER NOT NULL DEFAULT 0,
  phase TEXT NOT NULL DEFAULT '',
  total TEXT NOT NULL DEFAULT '',
  items INTEGER NOT NULL DEFAULT 0,
  requests INTEGER NOT NULL DEFAULT 0,
  catalog TEXT NOT NULL DEFAULT '',
  backlog INTEGER NOT NULL DEFAULT 0,
  last_seen TEXT NOT NULL
);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  ref TEXT NOT NULL,
  payload TEXT NOT NULL,
  at TEXT NOT NULL,
  tries INTEGER NOT NULL DEFAULT 0,
  note TEXT NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX IF NOT EXISTS outbox_item ON outbox(kind, ref);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS responses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  request_id TEXT NOT NULL DEFAULT '',
  lane_id TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL,
  staff_id TEXT NOT NULL DEFAULT '',
  staff_name TEXT NOT NULL DEFAULT '',
  action TEXT NOT NULL DEFAULT '',
  waited_ms INTEGER NOT NULL DEFAULT 0,
  at TEXT NOT NULL,
  sent INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS responses_at ON responses(at DESC);
CREATE UNIQUE INDEX IF NOT EXISTS responses_request ON responses(request_id) WHERE request_id <> '';
CREATE INDEX IF NOT EXISTS responses_unsent ON responses(id) WHERE sent = 0;
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS product_photos (
  sku TEXT PRIMARY KEY,
  path TEXT NOT NULL DEFAULT '',
  source_url TEXT NOT NULL DEFAULT '',
  fetched_at TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS product_photos_source ON product_photos(source_url);
)sql",
};

// Expects that kDropLeftovers has run since the last import stopped. The CREATE statements accept
// an existing products_next or barcodes_next as it stands, so rows of an unfinished import would
// otherwise stay and mix with the new ones.
std::string CreateStaged() {
  // The DROP has to come first. With barcodes_sku still on the live table, the last statement here
  // would find the name taken and leave barcodes_next without an index, and so the live table too
  // after the switch.
  return "DROP INDEX IF EXISTS barcodes_sku;\n" + ProductsTable(kStagedProducts) +
         BarcodesTable(kStagedBarcodes, kStagedProducts) + BarcodesIndex(kStagedBarcodes);
}

// The live names must be free before the staged tables can take them, hence this order. SQLite
// carries foreign keys along with a renamed parent: once products is products_retired, the old
// barcodes refer to that name, and once products_next is products, the new barcodes refer to
// products. An index stays with its table, so barcodes_sku ends on the live barcodes. The text
// holds no BEGIN or COMMIT; run outside a transaction, each rename would commit alone and a stop
// halfway could leave no table named products.
const std::string_view kSwitch = R"sql(
ALTER TABLE products RENAME TO products_retired;
ALTER TABLE barcodes RENAME TO barcodes_retired;
ALTER TABLE products_next RENAME TO products;
ALTER TABLE barcodes_next RENAME TO barcodes;
)sql";

// Each barcodes table goes before the products table it refers to. With foreign keys on, dropping
// a parent first deletes its rows, and the cascade would then work through the barcodes one
// product at a time. Dropping barcodes_next also drops the barcodes_sku index on it, which frees
// the name for kCreate to build it on the live table. On a file with no leftovers the four
// statements do nothing.
const std::string_view kDropLeftovers = R"sql(
DROP TABLE IF EXISTS barcodes_next;
DROP TABLE IF EXISTS products_next;
DROP TABLE IF EXISTS barcodes_retired;
DROP TABLE IF EXISTS products_retired;
)sql";

// event_count is the length of events, NULL when not known (a row of an older build). A change of
// events that leaves the count as it was (an older build, a repair by hand, or a rewrite of the
// same length) makes it unknown, so the length is read from the text again.
const std::string_view kTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS transaction_logs_recount AFTER UPDATE OF events ON transaction_logs
  WHEN NEW.event_count IS OLD.event_count AND NEW.events IS NOT OLD.events
BEGIN
  UPDATE transaction_logs SET event_count = NULL WHERE rowid = NEW.rowid;
END;
)sql";

}  // namespace store::schema
