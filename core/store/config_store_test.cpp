/*
 * Exercises saving and loading of the configuration against a real SQLite file in a temporary
 * directory. The fixture gives each test a new database with a settable clock and a key file
 * protector, and Document() supplies a valid configuration whose credentials are easy to search
 * for. The tests go through SaveConfig and LoadConfig, and use a separate raw handle to inspect
 * rows or to plant states that SaveConfig would refuse. Between them they pin down which staff
 * list wins, how bad documents are reported, that refused saves roll back and that credentials
 * stay sealed on disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "core/config/protect.h"
#include "core/config/staff.h"
#include "core/store/db.h"
#include "core/store/test_util.h"

namespace store {
namespace {

using testing::OpenDB;
using testing::Raw;
using testing::TempDir;
using testing::Value;

// No test here checks a PIN against this hash; it is only stored and compared as text.
constexpr char kCheapHash[] = "argon2id$v=19$m=8,t=1,p=1$c2FsdDhieXQ$pLdsmZNEebociRg6cTjKYA";

// Document() and the disk test pick these by index, so the order matters. All share the prefix
// CANARY, which lets one search catch any of them.
const char* const kCanaries[] = {"CANARY-kaspi-token",  "CANARY-kaspi-refresh", "CANARY-kkm-login",
                                 "CANARY-kkm-password", "CANARY-kkm-api-key",   "CANARY-integration-token",
                                 "CANARY-server-key"};

// Leaves pin empty, as SaveConfig demands, and sets only the hash.
config::Staff Member(const char* id, const char* uid, const char* role, const char* badge) {
  config::Staff s;
  s.id = id;
  s.uid = uid;
  s.name = std::string("Name of ") + id;
  s.role = role;
  s.barcode = badge;
  s.pin_hash = kCheapHash;
  return s;
}

// A prepared document with every credential set to a canary.
config::Config Document() {
  config::Config c = config::Default();
  // Validation wants an active manager, so one is always present. The refused-save cases rely on
  // this order: staff[0] is the manager, staff[1] the attendant.
  c.staff = {Member("manager-1", "ABCDEF", "manager", "B-1"), Member("attendant-1", "GHJKLM", "attendant", "B-2")};
  config::Terminal t;
  t.name = "kaspi-1";
  t.kind = "kaspi";
  t.addr = "10.0.0.5:8080";
  t.token = config::Secret(kCanaries[0]);
  t.refresh_token = config::Secret(kCanaries[1]);
  c.lane.terminals = {t};
  c.lane.kkm.kind = "webkassa";
  c.lane.kkm.cashbox = "SWK-1";
  c.lane.kkm.login = config::Secret(kCanaries[2]);
  c.lane.kkm.password = config::Secret(kCanaries[3]);
  c.lane.kkm.api_key = config::Secret(kCanaries[4]);
  c.integration.token = config::Secret(kCanaries[5]);
  c.server = {"https://shop.example", config::Secret(kCanaries[6])};
  return c;
}

// A file that cannot be opened gives an empty string, so a search that finds nothing proves
// something only once known text has been found in the same bytes.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Members are destroyed in reverse order, so db_ is gone before the directory holding its file.
// path_ and protector_ are built from dir_ and must stay below it.
class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = OpenDB(path_, clock_.Func());
    ASSERT_NE(db_, nullptr);
    db_->UseProtector(protector_);
  }

  TempDir dir_;
  std::string path_ = dir_.Path("data/store.db");
  // 03:15:16 at five hours ahead of UTC is 22:15:16 on the day before, which is why the tests
  // expect the stamp 2026-12-16T22:15:16Z. A stamp written in local time would show the wrong
  // date.
  base::SettableClock clock_{base::Time::FromCivil(2026, 12, 17, 3, 15, 16, 0, 5 * 3600)};
  std::shared_ptr<config::Protector> protector_ = config::NewKeyFileProtector(dir_.Path("secret.key"));
  std::unique_ptr<DB> db_;
};

TEST_F(ConfigStoreTest, EmptyDatabaseHasNone) {
  auto got = db_->LoadConfig();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_FALSE(got->has_value());
}

TEST_F(ConfigStoreTest, SaveThenLoadWithTheStaffTable) {
  const config::Config saved = Document();
  ASSERT_TRUE(db_->SaveConfig(saved));
  auto got = db_->LoadConfig();
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, saved);

  auto raw = Raw(path_);
  EXPECT_EQ(testing::Column(*raw, "SELECT id || ' ' || uid || ' ' || pin_hash FROM staff ORDER BY rowid"),
            (std::vector<std::string>{std::string("manager-1 ABCDEF ") + kCheapHash,
                                      std::string("attendant-1 GHJKLM ") + kCheapHash}));
  EXPECT_EQ(Value(*raw, "SELECT updated_at FROM configuration"), "2026-12-16T22:15:16Z");

  // The table wins over the document's list; an empty table leaves the document's.
  ASSERT_TRUE(
      raw->Exec("DELETE FROM staff WHERE id = 'attendant-1'; "
                "INSERT INTO staff (id, uid, name, role, barcode, pin_hash, disabled, updated_at) VALUES "
                "('attendant-7', 'pqr-stu', 'Table only', 'attendant', '', 'h7', 1, 'x')"));
  // LoadConfig reads the tables afresh on every call, so it sees the edits made through raw
  // without reopening db_.
  got = db_->LoadConfig();
  ASSERT_TRUE(got && got->has_value()) << (got ? "" : got.error().Message());
  const auto& staff = (*got)->staff;
  ASSERT_EQ(staff.size(), 2u);
  EXPECT_EQ(staff[0].id, "manager-1");
  EXPECT_EQ(staff[1].id, "attendant-7");
  EXPECT_TRUE(staff[1].disabled);
  EXPECT_EQ(staff[1].uid, "PQRSTU");                                        // normalised, not written back
  EXPECT_EQ(staff[1].barcode, config::DerivedStaffBarcode("attendant-7"));  // filled in
  EXPECT_EQ(Value(*raw, "SELECT barcode FROM staff WHERE id = 'attendant-7'"), "");

  ASSERT_TRUE(raw->Exec("DELETE FROM staff"));
  got = db_->LoadConfig();
  ASSERT_TRUE(got && got->has_value());
  // The document still carries both original members, although the table had lost one and gained
  // another.
  EXPECT_EQ((*got)->staff, saved.staff);
}

TEST_F(ConfigStoreTest, StoredDocumentsThatDoNotLoad) {
  ASSERT_TRUE(db_->SaveConfig(Document()));
  auto raw = Raw(path_);
  std::string document = Value(*raw, "SELECT document FROM configuration");
  // The cases share one database and are not reset. The second disables the manager only in the
  // table, which shows that validation sees the table's staff; in the third the manager is still
  // disabled, yet manualWeight is the error reported.
  struct Case {
    const char* name;
    std::string document;
    std::string staff_sql;
    std::string want;
  } cases[] = {
      {"not JSON", "{", "", "store: decoding configuration: json: incomplete JSON at offset 1"},
      {"fails validation", document, "UPDATE staff SET disabled = 1 WHERE role = 'manager'",
       "store: invalid configuration: config: no active manager left; nobody could change prices, take a refund or "
       "close the shift"},
      {"unknown keys are ignored, missing ones stay empty", R"({"future":1,"version":1})", "",
       "store: invalid configuration: config: manualWeight must be off, attendant or customer, got \"\""},
  };
  for (const Case& c : cases) {
    auto stmt = raw->Prepare("UPDATE configuration SET document = ?");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->Bind(1, c.document).Run());
    if (!c.staff_sql.empty()) {
      ASSERT_TRUE(raw->Exec(c.staff_sql));
    }
    auto got = db_->LoadConfig();
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Message().starts_with(c.want)) << c.name << ": " << got.error().Message();
  }

  // A sealed document without the key.
  auto fresh = OpenDB(dir_.Path("other/store.db"));
  ASSERT_NE(fresh, nullptr);
  fresh->UseProtector(protector_);
  ASSERT_TRUE(fresh->SaveConfig(Document()));
  // Without a protector the two directions fail in different places: LoadConfig hands the decoder
  // a null pointer and the decoder complains, while SaveConfig hands the encoder NoKey and gets
  // its refusal.
  fresh->UseProtector(nullptr);
  auto got = fresh->LoadConfig();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "store: decoding configuration: config: lane.terminals[0].token: config: a sealed credential needs the "
            "secret key");
  auto saved = fresh->SaveConfig(Document());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message(),
            "store: encoding configuration: store: no secret key for the configuration's credentials");
}

TEST_F(ConfigStoreTest, RefusedSavesWriteNothing) {
  const config::Config first = Document();
  ASSERT_TRUE(db_->SaveConfig(first));
  auto raw = Raw(path_);
  // The database's own guard behind validation: a staff row it refuses rolls everything back.
  ASSERT_TRUE(
      raw->Exec("CREATE TRIGGER refuse_late BEFORE INSERT ON staff WHEN NEW.id = 'late-1' "
                "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
  // Each case is stopped at a later stage: by Validate, by the check for plain PINs, and by the
  // trigger inside the transaction. In the last one the document, the DELETE and two staff rows
  // had already been written, so only a rollback can bring the first state back.
  struct Case {
    const char* name;
    std::function<void(config::Config&)> change;
    const char* want;
  } cases[] = {
      {"duplicate badge", [](config::Config& c) { c.staff[1].barcode = c.staff[0].barcode; },
       "config: duplicate staff barcode \"B-1\""},
      {"plain PIN", [](config::Config& c) { c.staff[1].pin = "4821"; },
       "store: staff \"attendant-1\" has a plain PIN; prepare the configuration first"},
      {"row refused", [](config::Config& c) { c.staff.push_back(Member("late-1", "NPQRST", "attendant", "B-3")); },
       "store: saving staff \"late-1\": refused by the test"},
  };
  for (const Case& c : cases) {
    config::Config doc = first;
    // Changes the document in every case, so that a write that slipped through would show in the
    // comparison with first.
    doc.store.name = "Changed";
    c.change(doc);
    // Moves the clock so that a leaked write would also show in updated_at, as 22:16:16Z in the
    // first case instead of 22:15:16Z.
    clock_.Advance(base::minutes(1));
    auto got = db_->SaveConfig(doc);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Message().starts_with(c.want)) << c.name << ": " << got.error().Message();
    auto back = db_->LoadConfig();
    ASSERT_TRUE(back && back->has_value()) << c.name;
    EXPECT_EQ(**back, first) << c.name;
    EXPECT_EQ(Value(*raw, "SELECT count(*) FROM staff"), "2") << c.name;
    EXPECT_EQ(Value(*raw, "SELECT updated_at FROM configuration"), "2026-12-16T22:15:16Z") << c.name;
  }
}

TEST_F(ConfigStoreTest, NoCredentialInPlainTextOnDisk) {
  config::Config doc = Document();
  ASSERT_TRUE(db_->SaveConfig(doc));
  doc.store.name = "Second save";
  // The value must be sealed like any other and come back unchanged. Code that took the prefix as
  // a sign of an already sealed value would store it as it is or fail to open it.
  const std::string looks_sealed = "sealed:v1:CANARY-typed-by-the-manager";  // plain, however it reads
  doc.lane.kkm.password = config::Secret(looks_sealed);
  ASSERT_TRUE(db_->SaveConfig(doc));
  auto got = db_->LoadConfig();
  ASSERT_TRUE(got && got->has_value()) << (got ? "" : got.error().Message());
  EXPECT_EQ((*got)->server.token.Plain(), kCanaries[6]);
  EXPECT_EQ((*got)->lane.kkm.password.Plain(), looks_sealed);
  // In WAL mode the latest pages may be in the -wal file only, so both files are searched.
  std::string bytes = Bytes(path_) + Bytes(path_ + "-wal");
  ASSERT_NE(bytes.find("Second save"), std::string::npos) << "the search sees the stored document";
  for (const char* canary : kCanaries) EXPECT_EQ(bytes.find(canary), std::string::npos) << canary;
  // Also covers the password from the second save, which is not in kCanaries.
  EXPECT_EQ(bytes.find("CANARY"), std::string::npos);
}

}  // namespace
}  // namespace store
