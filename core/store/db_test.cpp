/*
 * Drives the store's open path against real files in temporary folders: creation, upgrade of an
 * older file, file modes, odd path names, refusals and the time text. The tests act through the
 * store, then look at the same file through a second raw connection, so what is checked is what
 * reached the disk and not what the store reports of itself. Table shapes are compared as
 * comma-joined name lists, which makes column order part of the expectation. Several checks depend
 * on when a connection closes, so the scopes and resets around the handles matter.
 */
#include "core/store/db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/store/test_util.h"

namespace store {
namespace {

using testing::Column;
using testing::OpenDB;
using testing::Raw;
using testing::TempDir;
using testing::Value;

// The permission bits of a file without its type bits. A file that cannot be read gives 0, so a
// missing -wal or -shm file fails a comparison with 0600 instead of passing unnoticed.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

std::string ColumnsOf(sqlite::Connection& conn, const std::string& table) {
  auto stmt = conn.Prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
  EXPECT_TRUE(stmt);
  stmt->Bind(1, table);
  std::vector<std::string> names;
  // Ends on the last row and on a failed step alike; a failure then shows as a list that is too
  // short.
  for (auto row = stmt->Step(); row && *row; row = stmt->Step()) names.push_back(stmt->Text(0));
  return Joined(names);
}

TEST(OpenTest, FreshFolderGetsTheWholeSchemaPrivately) {
  TempDir dir;
  const std::string path = dir.Path("data/deeper/store.db");
  auto db = OpenDB(path);
  ASSERT_NE(db, nullptr);

  // Read through the store itself: synchronous, foreign_keys and busy_timeout belong to a
  // connection, so the raw one below could not tell what the store runs with.
  auto settings = db->Settings();
  ASSERT_TRUE(settings) << settings.error().Message();
  EXPECT_EQ(settings->journal_mode, "wal");
  EXPECT_EQ(settings->synchronous, 2);
  EXPECT_EQ(settings->foreign_keys, 1);
  EXPECT_EQ(settings->busy_timeout_ms, 5000);

  auto raw = Raw(path);
  // sqlite_sequence is SQLite's own table, present because a table of the schema uses
  // AUTOINCREMENT. A new table or index has to be added to these lists by hand.
  EXPECT_EQ(Joined(Column(*raw, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")),
            "approval_decisions,approval_requests,barcodes,category_map,configuration,embedded_barcodes,imports,"
            "lane_commands,lanes,outbox,product_photos,products,refunds,responses,sales,shared_configuration,"
            "sqlite_sequence,staff,transaction_logs");
  EXPECT_EQ(Joined(Column(*raw,
                          "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' "
                          "ORDER BY name")),
            "approval_decisions_lane,approval_requests_open,barcodes_sku,lane_commands_pending,outbox_item,"
            "product_photos_source,refunds_sale,refunds_state,responses_at,responses_request,responses_unsent,"
            "sales_issued,sales_shift,staff_barcode_unique,transaction_logs_open");
  EXPECT_EQ(ColumnsOf(*raw, "staff"), "id,uid,name,role,barcode,pin_hash,disabled,updated_at");
  EXPECT_EQ(ColumnsOf(*raw, "lanes"),
            "lane_id,store_name,version,online,shift_open,phase,total,items,requests,catalog,backlog,last_seen,"
            "health");
  EXPECT_EQ(ColumnsOf(*raw, "lane_commands"),
            "command_id,lane_id,kind,staff_id,staff_name,created_at,reason,taken_at,done_at,ok,detail,lines");

  EXPECT_EQ(ModeOf(dir.Path("data")), 0700u);
  EXPECT_EQ(ModeOf(dir.Path("data/deeper")), 0700u);
  // Must run while the store is open, since SQLite normally removes the -wal and -shm files when
  // the last connection closes.
  for (const char* file : {"store.db", "store.db-wal", "store.db-shm"}) {
    EXPECT_EQ(ModeOf(dir.Path(std::string("data/deeper/") + file)), 0600u) << file;
  }

  auto empty = db->Empty();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(*empty);
  // Written behind the store's back, so the count of 1 below also shows that it keeps no stale
  // count. The columns left out must have defaults or accept NULL for this to work.
  ASSERT_TRUE(raw->Exec("INSERT INTO products (sku, price, vat, unit) VALUES ('a', '1', '16', 'piece')"));
  EXPECT_EQ(*db->Count(), 1);
  EXPECT_FALSE(*db->Empty());
  ASSERT_TRUE(db->Close());
  EXPECT_FALSE(db->Count());
}

TEST(OpenTest, PathIsAPlainFileName) {
  // Characters a URI reading would treat specially: # starts a fragment, ? starts options and %41
  // would become A, each leading to a file of another name or mode.
  const char* names[] = {"a#b.db", "what?mode=ro", "p%41%zz.db", "file:store.db", ":memory:", "back\\slash.db"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = dir.Path(name);
    {
      // Closed at the end of this block, so the raw read and the folder listing below see what a
      // finished store leaves behind.
      auto db = OpenDB(path);
      ASSERT_NE(db, nullptr);
      ASSERT_TRUE(db->Append("t-1", testing::Log("t-1", 2)));
    }
    EXPECT_EQ(Joined(Column(*Raw(path), "SELECT transaction_id FROM transaction_logs")), "t-1");
    std::vector<std::string> files;
    for (const auto& entry : testing::fs::directory_iterator(dir.Dir())) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    // The name is a prefix of its own -wal and -shm names, so after sorting it comes first whether
    // or not those two remain.
    EXPECT_EQ(files.front(), name) << "the file of that exact name, and nothing else but its -wal and -shm";
    EXPECT_LE(files.size(), 3u);
    auto reopened = OpenDB(path);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->Unfinished()->logs.size(), 1u);
  }
}

TEST(OpenTest, FailuresNameWhatFailed) {
  TempDir dir;
  { std::ofstream(dir.Path("plain-file")) << "x"; }
  testing::fs::create_directory(dir.Path("a-folder"));
  // Long enough to be read as a database page but without SQLite's file header, so opening the
  // file works and the refusal comes from the engine. Only the store's prefix is expected, as the
  // rest is the engine's wording.
  std::ofstream(dir.Path("not-a-db")) << std::string(4096, 'x');
  struct Case {
    std::string path;
    std::string want_prefix;
  };
  const Case cases[] = {
      {dir.Path("plain-file/store.db"), "store: creating " + dir.Path("plain-file") + ": file: mkdir "},
      {dir.Path("a-folder"),
       "store: opening " + dir.Path("a-folder") + ": open " + dir.Path("a-folder") + ": is a directory"},
      {dir.Path("not-a-db"), "store: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Called directly and not through OpenDB, because the error itself is what is examined.
    auto db = DB::Open(c.path);
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().Message().starts_with(c.want_prefix)) << db.error().Message();
  }
}

TEST(OpenTest, LooseModesBecomeTheOwnersOnlyOnce) {
  TempDir dir;
  const std::string path = dir.Path("store.db");
  auto first = OpenDB(path);  // kept open, so that the -wal and -shm files stay
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->Append("t-1", testing::Log("t-1", 2)));
  const char* suffixes[] = {"", "-wal", "-shm"};
  for (const char* suffix : suffixes) ASSERT_EQ(::chmod((path + suffix).c_str(), 0644), 0) << suffix;

  auto sink = std::make_shared<base::MemorySink>();
  auto log = std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{sink});
  // The first round finds 0644, takes the bits of group and others away and warns; the second
  // finds 0600 and stays silent. That is why two opens leave exactly one line in the sink.
  for (int round = 0; round < 2; ++round) {
    auto db = DB::Open(path, {}, log);
    ASSERT_TRUE(db) << db.error().Message();
    EXPECT_EQ((*db)->Unfinished()->logs.size(), 1u);
  }
  for (const char* suffix : suffixes) EXPECT_EQ(ModeOf(path + suffix), 0600u) << suffix;
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=WARN"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("was=\"store.db 0644, store.db-wal 0644, store.db-shm 0644\""), std::string::npos)
      << lines[0];
}

TEST(OpenTest, OlderFileIsUpgradedInPlaceOnce) {
  TempDir dir;
  const std::string path = dir.Path("store.db");
  std::ifstream in(std::string(STORE_TESTDATA) + "/old_schema.sql");
  std::stringstream script;
  script << in.rdbuf();
  // The temporary connection closes at the end of this statement, before the store opens the file
  // to upgrade it.
  ASSERT_TRUE(Raw(path)->Exec(script.str()));

  auto db = OpenDB(path);
  ASSERT_NE(db, nullptr);
  auto raw = Raw(path);
  EXPECT_EQ(ColumnsOf(*raw, "staff"), "id,name,role,barcode,pin_hash,disabled,updated_at,uid");
  EXPECT_EQ(ColumnsOf(*raw, "products"),
            "sku,ntin,names,item_code,plu,price,vat,unit,categories,marking,max_qty,min_weight,max_weight,"
            "shelf_group,in_picker,disabled,source_group,needs_review,review_reason,position,updated_at,"
            "promo_price,promo_from,promo_to,pos_id");
  // Here last_seen comes before backlog, the reverse of a fresh file. SQL on these tables must
  // therefore name its columns; an insert relying on position would fill different columns in the
  // two kinds of file.
  EXPECT_EQ(ColumnsOf(*raw, "lanes"),
            "lane_id,store_name,version,online,shift_open,phase,total,items,requests,catalog,last_seen,backlog,"
            "health");
  EXPECT_EQ(ColumnsOf(*raw, "lane_commands"),
            "command_id,lane_id,kind,staff_id,staff_name,created_at,taken_at,done_at,ok,detail,reason,lines");
  // Rows written before take the new columns' defaults.
  EXPECT_EQ(Value(*raw, "SELECT uid || '|' || name FROM staff"), "|Айгерим");
  // In SQL, joining with NULL gives NULL, so this text also proves that the four added columns
  // hold empty strings: four empty values, each followed by a bar, then the price 450.
  EXPECT_EQ(Value(*raw,
                  "SELECT promo_price || '|' || promo_from || '|' || promo_to || '|' || pos_id || '|' || "
                  "price FROM products"),
            "||||450");
  EXPECT_EQ(Value(*raw, "SELECT backlog || '|' || health FROM lanes"), "0|");
  EXPECT_EQ(Value(*raw, "SELECT reason || '|' || lines FROM lane_commands"), "|[]");
  EXPECT_EQ(Value(*raw, "SELECT count(*) FROM sqlite_master WHERE name = 'transaction_logs_open'"), "1");
  EXPECT_EQ(ColumnsOf(*raw, "transaction_logs"), "transaction_id,events,terminal,updated_at,event_count");
  // coalesce is needed because group_concat skips NULL. A NULL event_count marks a log whose
  // events were not counted when it was written.
  EXPECT_EQ(Value(*raw, "SELECT group_concat(coalesce(event_count, 'unknown')) FROM transaction_logs"),
            "unknown,unknown");
  // The logs written then are counted from their text.
  auto shrunk = db->Append("lane-1-1735689600-2", testing::Log("lane-1-1735689600-2", 1));
  ASSERT_FALSE(shrunk);
  EXPECT_EQ(shrunk.error().Message(), "store: transaction lane-1-1735689600-2 shrank from 2 events to 1");
  // A log no shorter than the stored one is accepted, and saving it fills in the count that the
  // upgrade had left NULL.
  ASSERT_TRUE(db->Append("lane-1-1735689600-1", testing::Log("lane-1-1735689600-1", 1)));
  EXPECT_EQ(Value(*raw, "SELECT event_count FROM transaction_logs WHERE transaction_id = 'lane-1-1735689600-1'"), "1");
  // A sale recorded then was registered online by a register not named; one recorded now keeps
  // both.
  EXPECT_EQ(ColumnsOf(*raw, "sales"),
            "fiscal_id,lane_id,transaction_id,shift_id,issued_at,doc_number,total,lines,payments,offline,"
            "registration_number");
  // Two layers to check: the result says whether the read worked, the optional inside it whether
  // the sale exists.
  auto before = db->Sale("F-1");
  ASSERT_TRUE(before && before->has_value()) << (before ? "no sale" : before.error().Message());
  EXPECT_FALSE((*before)->offline);
  EXPECT_EQ((*before)->registration_number, "");
  EXPECT_EQ((*before)->total, money::Amount(45000));
  ASSERT_EQ((*before)->payments.size(), 1u);
  EXPECT_EQ((*before)->payments[0].rrn, "rrn-1");
  sales::Sale later = **before;
  later.fiscal_id = "F-2";
  later.offline = true;
  later.registration_number = "010101234567";
  ASSERT_TRUE(db->RecordSale(later));
  EXPECT_EQ(Value(*raw, "SELECT group_concat(fiscal_id || ':' || offline || ':' || registration_number) FROM sales"),
            "F-1:0:,F-2:1:010101234567");
  auto after = db->Sale("F-2");
  ASSERT_TRUE(after && after->has_value());
  EXPECT_TRUE((*after)->offline);
  EXPECT_EQ((*after)->registration_number, "010101234567");
  db.reset();

  const std::string schema = Joined(Column(*raw, "SELECT sql FROM sqlite_master ORDER BY name"));
  // SQLite raises this counter at each schema change, so it also catches a table or index dropped
  // and created again with identical text, which comparing the SQL alone would miss.
  const std::string version = Value(*raw, "PRAGMA schema_version");
  raw.reset();
  ASSERT_NE(OpenDB(path), nullptr);
  raw = Raw(path);
  EXPECT_EQ(Value(*raw, "PRAGMA schema_version"), version) << "a second open changes nothing";
  EXPECT_EQ(Joined(Column(*raw, "SELECT sql FROM sqlite_master ORDER BY name")), schema);
}

TEST(OpenTest, ConstraintsOfTheSchemaHold) {
  TempDir dir;
  const std::string path = dir.Path("store.db");
  ASSERT_NE(OpenDB(path), nullptr);
  auto raw = Raw(path);
  // These rows must all go in. Two responses without a request id and two staff members without a
  // badge show that the unique rules leave such rows alone.
  ASSERT_TRUE(
      raw->Exec("INSERT INTO products (sku, price, vat, unit) VALUES ('a', '1', '16', 'piece');"
                "INSERT INTO barcodes VALUES ('4006381333931', 'a');"
                "INSERT INTO staff (id, name, role, pin_hash, updated_at) VALUES ('s1', 'A', 'manager', 'h', 't'), "
                "('s2', 'B', 'attendant', 'h', 't');"
                "INSERT INTO responses (kind, at) VALUES ('age', 't'), ('age', 't');"
                "INSERT INTO responses (request_id, kind, at) VALUES ('r-1', 'age', 't');"
                "INSERT INTO configuration VALUES (1, '{}', 't');"
                "INSERT INTO outbox (kind, ref, payload, at) VALUES ('sale', 'F-1', '{}', 't');"
                "UPDATE staff SET barcode = 'badge-1' WHERE id = 's1';"));
  struct Case {
    const char* name;
    const char* sql;
  };
  // Each statement breaks a single rule. The outbox row has a different payload and is still
  // refused, since kind and reference alone make the pair.
  const Case refused[] = {
      {"a barcode of a missing article", "INSERT INTO barcodes VALUES ('4600000000008', 'missing')"},
      {"a second configuration row", "INSERT INTO configuration VALUES (2, '{}', 't')"},
      {"a shared badge", "UPDATE staff SET barcode = 'badge-1' WHERE id = 's2'"},
      {"a response with a used request id", "INSERT INTO responses (request_id, kind, at) VALUES ('r-1', 'age', 't')"},
      {"a second outbox row of one pair",
       "INSERT INTO outbox (kind, ref, payload, at) VALUES ('sale', 'F-1', '', 't')"},
      {"a NULL where a value is needed", "INSERT INTO products (sku, price, vat, unit) VALUES ('b', NULL, '16', 'x')"},
  };
  for (const Case& c : refused) {
    auto status = raw->Exec(c.sql);
    EXPECT_FALSE(status) << c.name;
    if (!status) {
      // Checking the code keeps a misspelt statement, which fails with another code, from passing
      // as a refusal.
      EXPECT_TRUE(sqlite::IsCode(status.error(), 19 /* SQLITE_CONSTRAINT */)) << status.error().Message();
    }
  }
  // Has to follow the refused cases, as it removes the article they were tried beside. The cascade
  // needs foreign keys enforced on this raw connection, which SQLite settles per connection.
  ASSERT_TRUE(raw->Exec("DELETE FROM products WHERE sku = 'a'"));
  EXPECT_EQ(Value(*raw, "SELECT count(*) FROM barcodes"), "0") << "an article's barcodes go with it";
}

TEST(StampTest, UTCWithTrimmedFraction) {
  struct Case {
    base::Time t;
    const char* want;
  };
  // 03:15:16 on the 17th at five hours ahead is 22:15:16 on the 16th in UTC, so the date moves
  // too. Half a second shortens to .5, a zero fraction loses its point, and nine significant
  // digits stay whole.
  const Case cases[] = {
      {base::Time::FromCivil(2026, 12, 17, 3, 15, 16, 500000000, 5 * 3600), "2026-12-16T22:15:16.5Z"},
      {base::Time::FromCivil(2026, 12, 16, 22, 15, 16, 0, 0), "2026-12-16T22:15:16Z"},
      {base::Time::FromCivil(2026, 12, 16, 22, 15, 16, 123456789, 0), "2026-12-16T22:15:16.123456789Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(Stamp(c.t), c.want);
}

}  // namespace
}  // namespace store
