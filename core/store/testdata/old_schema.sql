-- A database written by an older build: staff without sign-in codes, articles without
-- promotions or back-office ids, lanes without backlog or health, lane commands without reason
-- or lines, transaction logs without their event count, sales without the offline flag. Each
-- table holds a row written then.
CREATE TABLE products (
  sku TEXT PRIMARY KEY,
  ntin TEXT NOT NULL DEFAULT '',
  names TEXT NOT NULL DEFAULT '{}',
  item_code TEXT NOT NULL DEFAULT '',
  plu TEXT NOT NULL DEFAULT '',
  price TEXT NOT NULL,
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
  updated_at TEXT NOT NULL DEFAULT ''
);
INSERT INTO products (sku, names, price, vat, unit) VALUES ('milk-1', '{"ru":"Молоко"}', '450', '16', 'piece');

CREATE TABLE staff (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  barcode TEXT NOT NULL DEFAULT '',
  pin_hash TEXT NOT NULL,
  disabled INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL
);
INSERT INTO staff (id, name, role, pin_hash, updated_at) VALUES ('manager-1', 'Айгерим', 'manager', 'h', '2025-01-01T00:00:00Z');

CREATE TABLE lanes (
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
  last_seen TEXT NOT NULL
);
INSERT INTO lanes (lane_id, last_seen) VALUES ('lane-1', '2025-01-01T00:00:00Z');

CREATE TABLE lane_commands (
  command_id TEXT PRIMARY KEY,
  lane_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  staff_id TEXT NOT NULL,
  staff_name TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  taken_at TEXT NOT NULL DEFAULT '',
  done_at TEXT NOT NULL DEFAULT '',
  ok INTEGER NOT NULL DEFAULT 0,
  detail TEXT NOT NULL DEFAULT ''
);
INSERT INTO lane_commands (command_id, lane_id, kind, staff_id, created_at) VALUES ('c-1', 'lane-1', 'z_report', 'manager-1', '2025-01-01T00:00:00Z');

CREATE TABLE transaction_logs (
  transaction_id TEXT PRIMARY KEY,
  events TEXT NOT NULL DEFAULT '[]',
  terminal INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL
);
INSERT INTO transaction_logs VALUES ('lane-1-1735689600-1', '[]', 0, '2025-01-01T00:00:00Z');
INSERT INTO transaction_logs VALUES ('lane-1-1735689600-2', '[{"seq":1},{"seq":2}]', 0, '2025-01-01T00:00:01Z');

CREATE TABLE sales (
  fiscal_id TEXT PRIMARY KEY,
  lane_id TEXT NOT NULL DEFAULT '',
  transaction_id TEXT NOT NULL DEFAULT '',
  shift_id TEXT NOT NULL DEFAULT '',
  issued_at TEXT NOT NULL,
  doc_number INTEGER NOT NULL DEFAULT 0,
  total INTEGER NOT NULL DEFAULT 0,
  lines TEXT NOT NULL DEFAULT '[]',
  payments TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX sales_issued ON sales(issued_at DESC);
CREATE INDEX sales_shift ON sales(shift_id);
INSERT INTO sales VALUES ('F-1', 'lane-1', 'lane-1-1735689600-1', '7', '2025-01-01T05:00:00Z', 3, 45000, 'null',
  '[{"kind":2,"amount":45000,"rrn":"rrn-1"}]');
