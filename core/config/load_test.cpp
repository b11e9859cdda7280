/*
 * Exercises loading, saving, normalising, validation and the staff look-ups, on real files in a
 * temporary folder and on documents in memory. Many tests are tables: a row starts from one valid
 * document, changes a single thing and states the exact message or result expected. The file tests
 * share a fixture whose protector keeps its key beside the configuration, so what one load seals
 * the next can open. Snapshots taken before and after a call tell a rewritten file from one left
 * alone. The PIN look-up test counts hash computations through hooks on a gate the whole process
 * shares.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "core/base/file.h"
#include "core/base/text.h"
#include "core/config/config.h"
#include "core/config/internal.h"
#include "core/config/protect.h"
#include "core/config/staff.h"
#include "core/config/test_util.h"

namespace config {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The smallest parameters the hash reader accepts, for the PIN "12345678": cheap to verify.
constexpr char kCheapHash[] = "argon2id$v=19$m=8,t=1,p=1$c2FsdDhieXQ$pLdsmZNEebociRg6cTjKYA";
// Has to stay the PIN behind kCheapHash, because the look-up rows that expect a member verify it.
constexpr char kCheapPIN[] = "12345678";

// The built-in document as loading leaves it, with cheap hashes.
Config Valid() {
  // PINs, codes and the token are all settled here, so normalising has nothing to fill in and a
  // row's own change is what a test sees. A plain PIN left in place would be hashed at the full
  // cost and count as a change.
  Config c = Default();
  // One code for each built-in member; a longer built-in staff list needs more entries here, as
  // the loop indexes this array by member.
  const char* uids[] = {"ABCDEF", "GHJKLM"};
  for (size_t i = 0; i < c.staff.size(); ++i) {
    c.staff[i].pin.clear();
    c.staff[i].pin_hash = kCheapHash;
    c.staff[i].uid = uids[i];
  }
  c.integration.token = Secret("integration-token");
  return c;
}

// WireJSON leaves credentials readable, unlike PersistedJSON, so a file made from this text gives
// Load something to seal.
std::string FileText(const Config& c) {
  base::EncodeOptions o;
  o.indent = "  ";
  return base::MustEncodeJSON(WireJSON(c), o) + "\n";
}

// The inode is what gives a rewrite away: writing through a temporary file and a rename puts a new
// file in place even when the bytes come out the same.
struct FileState {
  std::string bytes;
  ino_t inode = 0;
  timespec mtime{};
  unsigned mode = 0;

  // The mode is left out of the comparison, so tests that care about permissions check it by
  // itself.
  bool operator==(const FileState& o) const {
    return bytes == o.bytes && inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// A path that cannot be examined gives the default state, with inode and mode 0. Links are
// followed, so for a linked configuration this describes the target.
FileState StateOf(const std::string& path) {
  FileState s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return s;
  s.bytes = ReadFile(path);
  s.inode = st.st_ino;
  s.mtime = st.st_mtim;
  // Keeps the permission bits and drops the file type, so the result compares directly with 0600.
  s.mode = st.st_mode & 07777;
  return s;
}

// The folder is declared before the protector because members are initialised in that order and
// the key's path comes from the folder. Each test gets a fixture of its own, hence its own folder
// and key.
class LoadTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("config.json"); }
  TempDir dir_;
  std::unique_ptr<Protector> protector_ = NewKeyFileProtector(dir_.File("secret.key"));
};

TEST_F(LoadTest, MissingFileGetsTheBuiltInDocument) {
  // Neither folder in this path exists, so saving has to create both.
  const std::string path = dir_.File("nested/lane/config.json");
  auto got = Load(path, *protector_);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->created);
  const Config& c = got->config;
  ASSERT_EQ(c.staff.size(), 2u);
  for (const Staff& s : c.staff) {
    EXPECT_TRUE(s.pin.empty()) << s.id;
    // The built-in PINs must come out hashed at the current cost, or the next load would have
    // reason to hash again.
    EXPECT_FALSE(NeedsRehash(s.pin_hash)) << s.id;
    EXPECT_TRUE(ValidUID(s.uid)) << s.id;
    EXPECT_FALSE(s.barcode.empty()) << s.id;
  }
  EXPECT_EQ(c.integration.token.Plain().size(), 32u);
  FileState file = StateOf(path);
  EXPECT_EQ(file.mode, 0600u);
  EXPECT_EQ(file.bytes.find("\"pin\""), std::string::npos);
  EXPECT_EQ(file.bytes.find(c.integration.token.Plain()), std::string::npos) << "the token is sealed";

  // Read back: the same document, and the file, which needs nothing, is left alone.
  auto again = Load(path, *protector_);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_FALSE(again->created);
  // Equality also covers the token, the hashes and the staff codes, so it shows they were stored
  // and not drawn a second time.
  EXPECT_EQ(again->config, c);
  EXPECT_EQ(StateOf(path), file);
}

TEST_F(LoadTest, RefusedFilesAreLeftUntouched) {
  // The text is a function, so each document is built when its row runs. An empty want stands for
  // a message compared by its beginning only. In the incomplete row, offset 12 is simply the
  // length of the text given.
  struct Case {
    const char* name;
    std::function<std::string()> text;
    std::string want;
  } cases[] = {
      {"unknown key",
       [] {
         std::string t = FileText(Valid());
         // Position 1 is just after the opening brace, which makes the extra key the first of the
         // document.
         return t.insert(1, "\"extra\": 1,");
       },
       "config: parsing " + Path() + ": json: unknown field \"extra\""},
      {"unknown nested key",
       [] {
         std::string t = FileText(Valid());
         // Only the opening quote of "id" is replaced, and the new text ends with a quote of its
         // own, giving "colour": "red", "id": "lane-01" inside the lane object.
         return t.replace(t.find("\"id\": \"lane-01\""), 1, "\"colour\": \"red\", \"");
       },
       "config: parsing " + Path() + ": json: unknown field \"colour\""},
      {"not JSON", [] { return std::string("{\"version\": "); },
       "config: parsing " + Path() + ": json: incomplete JSON at offset 12"},
      {"null", [] { return std::string("null"); },
       "config: parsing " + Path() + ": json: cannot unmarshal null into a value of type object"},
      {"fails validation",
       [] {
         Config c = Valid();
         // The built-in staff are one attendant and one manager, so disabling the second still
         // leaves somebody to approve; that is why the manager message appears and not the one
         // before it.
         c.staff[1].disabled = true;
         c.lane.id.clear();  // normalising would change it, but nothing is written
         return FileText(c);
       },
       "config: no active manager left; nobody could change prices, take a refund or close the shift"},
      {"sealed under another key",
       [] {
         // This folder and its key are gone when the function returns; the text was sealed under a
         // key the fixture's protector does not hold.
         TempDir elsewhere;
         auto other = NewKeyFileProtector(elsewhere.File("other.key"));
         Config c = Valid();
         c.server = {"https://shop.example", Secret("key")};
         auto doc = PersistedJSON(c, *other);
         return doc ? base::MustEncodeJSON(*doc) : std::string();
       },
       ""},  // the protector's refusal, checked by prefix
      {"a malformed sealed credential",
       [] {
         Config c = Valid();
         // The text goes into the file as it stands, so loading takes it for a sealed value and
         // fails on its body.
         c.lane.kkm.password = Secret("sealed:v1:!!!!");
         return FileText(c);
       },
       "config: parsing " + Path() + ": config: lane.kkm.password: config: a sealed credential is malformed"},
  };
  for (const Case& c : cases) {
    WriteFile(Path(), c.text());
    // Mode 0644 alone would make a successful load rewrite the file. An unchanged state afterwards
    // therefore shows that refusal comes before any writing.
    ASSERT_EQ(::chmod(Path().c_str(), 0644), 0);
    FileState before = StateOf(Path());
    auto got = Load(Path(), *protector_);
    ASSERT_FALSE(got) << c.name;
    if (c.want.empty()) {
      EXPECT_TRUE(got.error().Message().starts_with("config: parsing " + Path() +
                                                    ": config: integration.token: config: secret key"))
          << c.name << ": " << got.error().Message();
    } else {
      EXPECT_EQ(got.error().Message(), c.want) << c.name;
    }
    EXPECT_EQ(StateOf(Path()), before) << c.name;
  }
}

// Only a regular file of a sane size is read as the configuration, and none is written over it.
TEST_F(LoadTest, ReadsOnlyARegularFileOfASaneSize) {
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends, so a reader
  // that accepted either would hang or run into the size limit and give another message.
  const std::string fifo = dir_.File("fifo.json"), zero = dir_.File("zero.json"), huge = dir_.File("huge.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", zero);
  // Text after the document is allowed, so the padding keeps the content valid and size is the
  // only ground for refusal: 1048576 spaces plus the document exceed the limit.
  WriteFile(huge, FileText(Valid()) + std::string(size_t{1} << 20, ' '));
  struct Case {
    std::string path, error;
  } cases[] = {
      {fifo, "file: open " + fifo + ": not a regular file"},
      {zero, "file: open " + zero + ": not a regular file"},
      {huge, "file: read " + huge + ": larger than the limit of 1048576 bytes"},
  };
  for (const Case& c : cases) {
    auto got = Load(c.path, *protector_);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().Message(), "config: reading " + c.path + ": " + c.error);
  }
  struct stat st {};
  // lstat looks at the entry itself; were the link followed, a link replaced by something else
  // could go unnoticed.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat(zero.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(LoadTest, RewritesWhatMustNotStayOnDisk) {
  // A text found nowhere else in the document, so finding it in the file means the password was
  // written readable.
  const std::string canary = "CANARY-kkm-password";
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    unsigned mode;
    bool rewritten;
  } cases[] = {
      {"plain PIN", [](Config& c) { c.staff[0].pin = "4821"; }, 0600, true},
      {"plain credential", [&](Config& c) { c.lane.kkm.password = Secret(canary); }, 0600, true},
      {"readable by others", [](Config&) {}, 0644, true},
      {"something to fill in", [](Config& c) { c.lane.data_dir.clear(); }, 0600, true},
      {"nothing to do", [](Config&) {}, 0600, false},
  };
  // A file that needs nothing: its credentials already sealed under the lane's key.
  Config base = Valid();
  // Sealed once and used for the rows that change nothing, since WireJSON would leave the token
  // plain and force a rewrite by itself.
  auto sealed = PersistedJSON(base, *protector_);
  ASSERT_TRUE(sealed);
  for (const Case& c : cases) {
    Config doc = base;
    c.change(doc);
    std::string text;
    // Two rows leave the document as it was and share this text; their modes, 0644 and 0600, alone
    // decide whether the file is rewritten.
    if (doc == base) {
      // Here base still means the namespace although a local variable has that name, because a
      // name before :: is not looked up among variables.
      base::EncodeOptions o;
      o.indent = "  ";
      text = base::MustEncodeJSON(*sealed, o) + "\n";
    } else {
      // The changed field in plain form, the rest as sealed before.
      auto persisted = PersistedJSON(base, *protector_);
      ASSERT_TRUE(persisted);
      base::json::value wire = WireJSON(doc);
      // The fields a row may change are copied over the sealed document in readable form. The
      // token stays sealed, so it cannot be the cause of the rewrite the row expects.
      auto& root = persisted->as_object();
      root["lane"].as_object()["dataDir"] = wire.at("lane").at("dataDir");
      root["lane"].as_object()["kkm"] = wire.at("lane").at("kkm");
      root["staff"] = wire.at("staff");
      text = base::MustEncodeJSON(*persisted);
    }
    WriteFile(Path(), text);
    ASSERT_EQ(::chmod(Path().c_str(), c.mode), 0);
    FileState before = StateOf(Path());
    auto got = Load(Path(), *protector_);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    FileState after = StateOf(Path());
    // The comparison ignores the mode, so a file that merely had its permissions changed in place
    // would not count as rewritten.
    EXPECT_EQ(!(after == before), c.rewritten) << c.name;
    EXPECT_EQ(after.mode, 0600u) << c.name;
    EXPECT_EQ(after.bytes.find(canary), std::string::npos) << c.name;
    EXPECT_EQ(after.bytes.find("\"pin\""), std::string::npos) << c.name;
    EXPECT_FALSE(std::filesystem::exists(Path() + ".tmp")) << c.name;
    // What was written reads back to the document loaded.
    auto back = Load(Path(), *protector_);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->config, got->config) << c.name;
  }
}

// In memory a credential is plain whatever it looks like. Were Save to judge by the prefix, it
// would write these two out as typed, and the next load would try to open them and fail.
TEST_F(LoadTest, PlainCredentialThatLooksSealedIsSealed) {
  const std::string looks_sealed = "sealed:v1:AAAA-typed-by-the-manager";
  Config c = Valid();
  c.lane.kkm.password = Secret(looks_sealed);
  c.server = {"https://shop.example", Secret("sealed:")};
  ASSERT_TRUE(Save(Path(), c, *protector_));
  std::string text = ReadFile(Path());
  EXPECT_EQ(text.find(looks_sealed), std::string::npos) << text;
  // The quotes belong to the search: sealed values begin with the same letters, so the bare prefix
  // would be found in a correct file as well.
  EXPECT_EQ(text.find("\"sealed:\""), std::string::npos) << text;

  auto got = Load(Path(), *protector_);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->config.lane.kkm.password.Plain(), looks_sealed);
  EXPECT_EQ(got->config.server.token.Plain(), "sealed:");
  EXPECT_EQ(got->config, c);
}

// Each round starts from a readable password and mode 0644, either of which forces a rewrite, and
// then looks at both ends of the link.
TEST_F(LoadTest, LinkedFileIsRewrittenAndTheLinkStays) {
  const std::string canary = "CANARY-kkm-password";
  Config c = Valid();
  c.lane.kkm.password = Secret(canary);
  std::filesystem::create_directories(dir_.File("real"));
  const std::string target = dir_.File("real/lane.json");
  struct Case {
    const char* name;
    std::string link_to;  // as written in the link
  } cases[] = {
      {"absolute", target},
      {"relative", "real/lane.json"},
      {"through a second link", "second-link"},
  };
  // The third row leads from config.json to second-link and from there to real/lane.json, so two
  // relative targets are resolved one after the other.
  std::filesystem::create_symlink("real/lane.json", dir_.File("second-link"));
  for (const Case& k : cases) {
    // Removes the link and not its target; in the first round there is nothing to remove, which is
    // no error.
    std::filesystem::remove(Path());
    std::filesystem::create_symlink(k.link_to, Path());
    WriteFile(target, FileText(c));
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);

    auto got = Load(Path(), *protector_);
    ASSERT_TRUE(got) << k.name << ": " << got.error().Message();
    EXPECT_TRUE(std::filesystem::is_symlink(Path())) << k.name;
    // The stored text of the link is compared, so a link made anew with an absolute target would
    // fail the relative rows.
    EXPECT_EQ(std::filesystem::read_symlink(Path()).string(), k.link_to) << k.name;
    FileState file = StateOf(target);
    EXPECT_EQ(file.mode, 0600u) << k.name;
    EXPECT_EQ(file.bytes.find(canary), std::string::npos) << k.name;
    // The temporary file belongs beside the target, and neither place may keep one after a
    // successful save.
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp")) << k.name;
    EXPECT_FALSE(std::filesystem::exists(Path() + ".tmp")) << k.name;
    auto again = Load(Path(), *protector_);
    ASSERT_TRUE(again) << k.name;
    EXPECT_EQ(again->config.lane.kkm.password.Plain(), canary) << k.name;
    EXPECT_EQ(StateOf(target), file) << k.name << ": nothing more to write";
  }

  // A link to a file not there yet: the built-in document goes where it leads.
  std::filesystem::remove(Path());
  // The folder "fresh" does not exist either. Reading through the link reports a missing file, and
  // Save then creates the folder at the far end.
  std::filesystem::create_symlink("fresh/lane.json", Path());
  auto fresh = Load(Path(), *protector_);
  ASSERT_TRUE(fresh) << fresh.error().Message();
  EXPECT_TRUE(fresh->created);
  EXPECT_TRUE(std::filesystem::is_symlink(Path()));
  EXPECT_EQ(StateOf(dir_.File("fresh/lane.json")).mode, 0600u);

  // A loop of links is refused, naming the path.
  std::filesystem::remove(Path());
  // The link names itself. Save is called directly because Load would already fail while reading.
  std::filesystem::create_symlink("config.json", Path());
  auto looped = Save(Path(), c, *protector_);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().Message(),
            "config: replacing " + Path() + ": " + Path() + ": too many levels of symbolic links");
}

TEST_F(LoadTest, PlainPINBecomesAHashThatVerifies) {
  Config c = Valid();
  c.staff[0].pin = "4821";
  // With no hash left, validation passes only if the plain PIN really was hashed during
  // normalising.
  c.staff[0].pin_hash.clear();
  WriteFile(Path(), FileText(c));
  auto got = Load(Path(), *protector_);
  ASSERT_TRUE(got) << got.error().Message();
  std::string text = ReadFile(Path());
  EXPECT_EQ(text.find("\"pin\""), std::string::npos);
  // These are the full cost parameters, far above those of kCheapHash, so a new PIN is shown not
  // to be hashed cheaply. The search relies on the encoder's space after the colon.
  EXPECT_NE(text.find("\"pinHash\": \"argon2id$v=19$m=65536,t=3,p=2$"), std::string::npos);
  EXPECT_TRUE(VerifyPIN(got->config.staff[0].pin_hash, "4821"));
}

TEST_F(LoadTest, KeysInAnyCaseAndTextAfterTheDocument) {
  std::string text = FileText(Valid());
  // Replaces 9 characters, the key with its quotes, and leaves the value alone. The search
  // includes the number 1 because the rules have a version too, whose value is a string.
  text.replace(text.find("\"version\": 1"), 9, "\"VERSION\"");
  // The quoted key is 16 characters long on both sides, so the value after it stays in place.
  text.replace(text.find("\"maxBasketItems\""), 16, "\"MaxBasketItems\"");
  text += "left over from an editor\n";
  WriteFile(Path(), text);
  ASSERT_EQ(::chmod(Path().c_str(), 0600), 0);
  auto got = Load(Path(), *protector_);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->config.version, 1);
  EXPECT_EQ(got->config.lane.max_basket_items, 25);
}

TEST_F(LoadTest, SaveFailuresKeepTheOldFile) {
  Config c = Valid();
  ASSERT_TRUE(Save(Path(), c, *protector_));
  FileState before = StateOf(Path());

  // The temporary name is taken by a folder that cannot be removed.
  std::filesystem::create_directories(Path() + ".tmp/busy");
  // A different name makes the new document differ from the saved one, so a write that slipped
  // through would change the bytes.
  c.store.name = "Другой";
  auto s = Save(Path(), c, *protector_);
  ASSERT_FALSE(s);
  // The failure names the temporary file and is not a rename, so Save words it as writing and not
  // as replacing.
  EXPECT_TRUE(s.error().Message().starts_with("config: writing " + Path() + ".tmp: file: open " + Path() + ".tmp: "))
      << s.error().Message();
  EXPECT_EQ(StateOf(Path()), before);
  std::filesystem::remove_all(Path() + ".tmp");

  // A PIN that cannot be hashed stops the save before anything is written.
  c.staff[1].pin = "12a4";
  s = Save(Path(), c, *protector_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "config: staff \"manager-1\": config: a PIN must contain digits only");
  // The hashing step fails before the document is encoded, so not even a temporary file is begun.
  EXPECT_EQ(StateOf(Path()), before);

  // The folder cannot be made.
  c.staff[1].pin.clear();
  // A regular file stands where the path needs a folder, so creating the folder fails.
  WriteFile(dir_.File("plain-file"), "x");
  s = Save(dir_.File("plain-file/config.json"), c, *protector_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Message().starts_with("config: creating " + dir_.File("plain-file") + ": "))
      << s.error().Message();
}

// The rows follow the order of the checks in Validate. No row is normalised first, which is how an
// empty language list, a missing hash or a category bit of 0 can reach validation.
TEST(Validate, OneRowPerMessageInOrder) {
  // Asks the zone loader for its own words, so the row tests how the message is wrapped without
  // fixing the loader's text.
  auto zone_error = [](const char* name) { return base::Zone::Load(name).error().Message(); };
  struct Case {
    std::function<void(Config&)> change;
    std::string want;
  } cases[] = {
      {[](Config& c) { c.store.timezone = "Mars/Olympus"; },
       "config: unknown timezone \"Mars/Olympus\": " + zone_error("Mars/Olympus")},
      {[](Config& c) { c.store.theme["nope"] = "#fff"; }, "config: неизвестный цвет \"nope\""},
      {[](Config& c) { c.lane.max_basket_items = -1; }, "config: maxBasketItems cannot be negative"},
      {[](Config& c) { c.lane.closes_at.clear(); }, "config: opensAt and closesAt must both be set, or both empty"},
      {[](Config& c) { c.lane.opens_at = "8"; }, "config: opensAt: time \"8\" must look like HH:MM"},
      {[](Config& c) { c.lane.closes_at = "22:75"; }, "config: closesAt: time \"22:75\" has a minute outside 00–59"},
      {[](Config& c) { c.lane.closes_at = "8:00"; },
       "config: the lane opens and closes at the same minute; leave both empty for around the clock"},
      {[](Config& c) {
         // The token is set, so the capital letters of the scheme are the only thing left to
         // refuse.
         c.server = {"HTTPS://shop.example", Secret("key")};
       },
       "config: server.url must start with http:// or https://, got \"HTTPS://shop.example\""},
      {[](Config& c) {
         // The address passes once trimmed, which takes the check on to the token, and a single
         // space there counts as empty.
         c.server = {" https://shop.example ", Secret(" ")};
       },
       "config: server.url is set but server.token is empty; take the lane key from `orvel-server -keys`"},
      {[](Config& c) { c.lane.manual_weight = "Customer"; },
       "config: manualWeight must be off, attendant or customer, got \"Customer\""},
      {[](Config& c) { c.lane.languages.clear(); }, "config: at least one language must be offered"},
      {[](Config& c) {
         // The first language is valid, showing that the whole list is checked and not just its
         // head.
         c.lane.languages = {"kk", "de"};
       },
       "config: unsupported language \"de\" (kk, ru, en)"},
      {[](Config& c) { c.rules.categories[1].id.clear(); }, "config: a category has no id"},
      {[](Config& c) { c.rules.categories[2].id = "alcohol-strong"; },
       "config: duplicate category id \"alcohol-strong\""},
      {[](Config& c) { c.rules.categories[2].min_age = 31; }, "config: category \"tobacco\" has implausible minAge 31"},
      {[](Config& c) { c.rules.categories[3].names.clear(); }, "config: category \"energy-drinks\" has no names"},
      {[](Config& c) { c.rules.windows[0].categories.clear(); }, "config: window 21:00–12:00 applies to no category"},
      {[](Config& c) { c.rules.windows[0].categories.push_back("wine"); },
       "config: window 21:00–12:00 names unknown category \"wine\""},
      {[](Config& c) { c.rules.windows[1].from = "25:00"; },
       "config: window from: time \"25:00\" has an hour outside 00–23"},
      {[](Config& c) { c.rules.windows[1].to = "8.00"; }, "config: window to: time \"8.00\" must look like HH:MM"},
      {[](Config& c) { c.rules.windows[1].to = "23:0"; },
       "config: window 23:00–23:0 is empty; to cover a whole day use 00:00–23:59"},
      {[](Config& c) {
         // "mon" is accepted, so the refusal shows that later days are checked too and that full
         // weekday names are not understood.
         c.rules.windows[0].days = {"mon", "saturday"};
       },
       "config: window 21:00–12:00: unknown weekday \"saturday\" (mon, tue, wed, thu, fri, sat, sun)"},
      {[](Config& c) {
         // The first id exists among the categories and the second does not, so the message has to
         // name the second.
         c.store.denies_categories = {"tobacco", "wine"};
       },
       "config: deniesCategories names unknown category \"wine\""},
      {[](Config& c) { c.rules.marking[1].type = "wine"; },
       "config: unknown marking type \"wine\" (none, tobacco, beer, motor-oil, textile)"},
      {[](Config& c) { c.rules.marking[2].type = "beer"; }, "config: duplicate marking rule for \"beer\""},
      {[](Config& c) { c.rules.marking[1].request_from = "2026-02-30"; },
       "config: marking beer requestFrom: date \"2026-02-30\" must look like YYYY-MM-DD"},
      {[](Config& c) { c.rules.marking[1].enforce_from = "2027-2-01"; },
       "config: marking beer enforceFrom: date \"2027-2-01\" must look like YYYY-MM-DD"},
      {[](Config& c) { c.rules.marking[1].enforce_from = "2026-01-31"; },
       "config: marking beer enforces before it requests"},
      {[](Config& c) { c.staff[1].id.clear(); }, "config: a staff entry has no id"},
      {[](Config& c) { c.staff[1].id = "attendant-1"; }, "config: duplicate staff id \"attendant-1\""},
      {[](Config& c) { c.staff[0].barcode = " \t"; }, "config: staff \"attendant-1\" has no barcode"},
      {[](Config& c) { c.staff[1].barcode = c.staff[0].barcode; },
       "config: duplicate staff barcode \"" + Default().staff[0].barcode + "\""},
      {[](Config& c) { c.staff[1].role = "Manager"; },
       "config: staff \"manager-1\" has unknown role \"Manager\" (attendant, manager)"},
      {[](Config& c) { c.staff[0].pin_hash.clear(); }, "config: staff \"attendant-1\" has no PIN"},
      {[](Config& c) { c.staff[0].disabled = c.staff[1].disabled = true; },
       "config: no active attendant or manager; nobody could approve an age check"},
      {[](Config& c) { c.staff[1].disabled = true; },
       "config: no active manager left; nobody could change prices, take a refund or close the shift"},
      {[](Config& c) { c.rules.default_min_age = 40; }, "policy: rule set kz-2026-08 has implausible MinAge 40"},
      {[](Config& c) { c.rules.categories[2].bit = 0; },
       "policy: category \"tobacco\" must own exactly one bit, has 0"},
      {[](Config& c) { c.rules.categories[3].bit = 2; },
       "policy: categories \"alcohol-light\" and \"energy-drinks\" share bit 2"},
  };
  // Makes sure the starting document passes; otherwise a row could fail for a reason of its own
  // making.
  ASSERT_TRUE(Valid().Validate()) << Valid().Validate().error().Message();
  for (const Case& c : cases) {
    Config doc = Valid();
    c.change(doc);
    auto got = doc.Validate();
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Message(), c.want);
  }

  // Passing shapes: around the clock, a trimmed https address, every day written in any case.
  Config doc = Valid();
  doc.lane.opens_at.clear();
  doc.lane.closes_at.clear();
  doc.server = {"  https://shop.example  ", Secret("key")};
  // Weekdays are read without regard to case or surrounding spaces, unlike roles, languages and
  // the weighing mode.
  doc.rules.windows[0].days = {" Sat ", "SUN"};
  EXPECT_TRUE(doc.Validate()) << doc.Validate().error().Message();
  EXPECT_EQ(doc.OpenMinutes(), WorkingHours{});
  EXPECT_EQ(Valid().OpenMinutes(), (WorkingHours{480, 1320, true}));
}

// Tries both sides of a limit: 64 bytes are accepted for the lane's id, while 65 are refused for a
// staff id and 4097 for a path. The shop's name is not among the texts checked, so its row must
// pass.
TEST(Validate, IdentifiersAndPathsKeepToLimits) {
  struct Case {
    // The texts with a NUL inside are given their length, such as 8 for "lane", the NUL and "-01".
    // Built from the literal alone they would end before the NUL and be accepted.
    std::function<void(Config&)> change;
    std::string want;  // empty: accepted
  } cases[] = {
      {[](Config& c) { c.lane.id = std::string("lane\0-01", 8); }, "config: lane.id must not hold control characters"},
      {[](Config& c) { c.lane.id = std::string(10 << 20, 'l'); },
       "config: lane.id must be at most 64 bytes, got 10485760"},
      {[](Config& c) { c.lane.id = std::string(64, 'l'); }, ""},
      {[](Config& c) { c.lane.catalog_file = "price\n.json"; },
       "config: lane.catalogFile must not hold control characters"},
      {[](Config& c) { c.lane.data_dir = std::string("data\0/../etc", 12); },
       "config: lane.dataDir must not hold control characters"},
      {[](Config& c) { c.lane.data_dir = std::string(4097, 'd'); },
       "config: lane.dataDir must be at most 4096 bytes, got 4097"},
      {[](Config& c) { c.lane.data_dir = "/var/lib/lane/../data"; }, ""},  // start-up judges where a path leads
      {[](Config& c) { c.lane.lamp.port = "/dev/ttyUSB0\x7f"; },
       "config: lane.lamp.port must not hold control characters"},
      {[](Config& c) { c.lane.terminals = {{.name = "Касса\t1"}}; },
       "config: lane.terminals[0].name must not hold control characters"},
      {[](Config& c) {
         // The first terminal is in order, so the message must carry index 1. The second has no
         // name, which these checks do not object to.
         c.lane.terminals = {{.name = "Касса 1"}, {.ca_file = std::string(5000, 'c')}};
       },
       "config: lane.terminals[1].caFile must be at most 4096 bytes, got 5000"},
      {[](Config& c) { c.rules.categories[1].id = "alcohol\r"; },
       "config: rules.categories[1].id must not hold control characters"},
      {[](Config& c) { c.staff[1].id = std::string(65, 's'); }, "config: staff[1].id must be at most 64 bytes, got 65"},
      {[](Config& c) { c.store.name = "Магазин «Береке» №1"; }, ""},
  };
  for (const Case& c : cases) {
    Config doc = Valid();
    c.change(doc);
    auto got = doc.Validate();
    // An accepted document yields the empty string, so one comparison serves both kinds of row.
    EXPECT_EQ(got ? "" : got.error().Message(), c.want);
  }
}

// An empty source: every draw fails.
class NoRandom : public Random {
 public:
  base::Status Fill(std::span<uint8_t>) override { return base::Fail(base::Error::New("no entropy")); }
};

TEST(Normalize, FillsWhatIsEmpty) {
  Config c;
  // The member has a loosely typed code, no barcode and a ready hash, so normalising must tidy the
  // first, fill the second and leave the third.
  c.staff = {{"attendant-1", "abc-de f", "Дана", "", "attendant", "", kCheapHash, false}};
  ASSERT_TRUE(internal::Normalize(c));
  EXPECT_EQ(c.version, 1);
  EXPECT_EQ(c.store.timezone, "Asia/Almaty");
  EXPECT_EQ(c.lane.id, "lane-01");
  EXPECT_EQ(c.lane.addr, "127.0.0.1:8080");
  EXPECT_EQ(c.lane.languages, (std::vector<std::string>{"kk", "ru", "en"}));
  EXPECT_EQ(c.lane.catalog_file, "products.json");
  EXPECT_EQ(c.lane.data_dir, "data");
  EXPECT_EQ(c.lane.manual_weight, "attendant");
  EXPECT_EQ(c.rules.version, "store-rules");
  EXPECT_EQ(c.rules.default_min_age, 21);
  EXPECT_EQ(c.integration.token.Plain().size(), 32u);
  // The barcode is worked out from the id, not drawn at random, which lets the test compute the
  // same value.
  EXPECT_EQ(c.staff[0].barcode, DerivedStaffBarcode("attendant-1"));
  // The typed code is kept in tidy form; a newly drawn one would lock out a member who knows the
  // old code.
  EXPECT_EQ(c.staff[0].uid, "ABCDEF");
  EXPECT_FALSE(internal::Normalize(c)) << "a normalised document needs nothing more";

  // A failing random source leaves the token empty and reports nothing for it.
  Config d = c;
  // The token is the only thing missing, since the staff codes are already settled, so the failing
  // source is needed for nothing else.
  d.integration.token = Secret();
  NoRandom none;
  // An unfilled token must not count as a change, or each load with a failing source would rewrite
  // the file for nothing.
  EXPECT_FALSE(internal::Normalize(d, none));
  EXPECT_TRUE(d.integration.token.Empty());
}

// The expected bits depend on list order as well as on ids, because entries without a preferred
// bit take the lowest free one from 256 in turn. In the third row alcohol-strong keeps 256,
// although 1 is its usual choice, and the next entry moves on to 512.
TEST(Normalize, AssignsCategoryBits) {
  auto cat = [](const char* id, uint32_t bit) { return Category{id, bit, {{"ru", id}}, 0}; };
  struct Case {
    const char* name;
    std::vector<Category> categories;
    // Empty stands for the exhausted case, where only the last category and the return value are
    // looked at.
    std::vector<uint32_t> want;
  } cases[] = {
      {"preferred bit taken", {cat("alcohol-strong", 4), cat("tobacco", 0), cat("energy-drinks", 0)}, {4, 256, 512}},
      {"preferred bits free", {cat("energy-drinks", 0), cat("alcohol-light", 0), cat("tobacco", 0)}, {256, 2, 4}},
      {"a named bit never changes", {cat("alcohol-strong", 256), cat("x", 0)}, {256, 512}},
      {"none free keeps 0",
       [&] {
         std::vector<Category> all;
         // Bits 8 to 31 are the whole range the search can offer, so these 24 categories leave
         // nothing for the one added after them.
         for (int b = 8; b <= 31; ++b) all.push_back(cat("", uint32_t{1} << b));
         all.push_back(cat("late", 0));
         return all;
       }(),
       {}},
  };
  for (Case& c : cases) {
    Config doc;
    doc.rules.categories = c.categories;
    bool assigned = doc.AssignBits();
    std::vector<uint32_t> got;
    for (const Category& k : doc.rules.categories) got.push_back(k.bit);
    if (c.want.empty()) {
      // Nothing was assigned, so no change may be reported; the category keeps 0 for validation to
      // refuse.
      EXPECT_FALSE(assigned) << c.name;
      EXPECT_EQ(got.back(), 0u) << c.name;
    } else {
      EXPECT_TRUE(assigned) << c.name;
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

// Counts the hash computations the process runs, through the hash gate.
class HashCounter {
 public:
  // The hook captures this object and the gate is shared by the process, so only one counter may
  // exist at a time, and it must not outlive its hook's removal in the destructor.
  HashCounter() {
    internal::HashGate().SetHooks(nullptr, [this] { ++count_; });
  }
  ~HashCounter() { internal::HashGate().SetHooks(nullptr, nullptr); }
  // Reads the count and resets it in one step, so each row is judged on its own hashes.
  int Take() { return std::exchange(count_, 0); }

 private:
  int count_ = 0;
};

TEST(FindStaff, OneHashPerAttemptAndNoneForEmptyInput) {
  ASSERT_FALSE(DummyHash().empty());  // computed once, before counting
  Config c = Valid();
  c.staff.push_back({"attendant-2", "PQRSTU", "Off duty", "BADGE-OFF", "attendant", "", kCheapHash, true});
  HashCounter hashes;
  struct Case {
    const char* name;
    const char* code;
    const char* pin;
    const char* want;  // the member's id; empty: not found
    // Both numbers matter: one hash for known, unknown and disabled codes alike, so that the time
    // taken does not tell them apart, and none when there is nothing to verify.
    int hashes;
  } cases[] = {
      {"right code and PIN", "ABCDEF", kCheapPIN, "attendant-1", 1},
      {"code typed loosely", " abc-de_f ", kCheapPIN, "attendant-1", 1},
      {"wrong PIN", "GHJKLM", "0000", "", 1},
      {"unknown code", "ZZZZZZ", kCheapPIN, "", 1},
      {"disabled member", "PQRSTU", kCheapPIN, "", 1},
      {"empty code", " - ", kCheapPIN, "", 0},
      {"empty PIN", "ABCDEF", "", "", 0},
  };
  for (const Case& k : cases) {
    auto got = c.FindStaff(k.code, k.pin);
    EXPECT_EQ(got ? got->id : "", k.want) << k.name;
    EXPECT_EQ(hashes.Take(), k.hashes) << k.name;
  }
}

// These documents would not pass Validate, as they hold a shared badge and an unknown role. The
// look-up is called on them directly, so it has to apply its own rules.
TEST(FindStaffByBarcode, ActiveApproversByExactBadge) {
  Config c = Valid();
  // Copied before the insertion below, which shifts the members and would leave a reference
  // pointing at another one.
  const std::string badge = c.staff[0].barcode;
  // Placed at the front so that the cleaner's badge is met before the attendant's with the same
  // code; stopping at the first match would then find nobody.
  c.staff.insert(c.staff.begin(), {"cleaner-1", "", "Cleaner", "SHARED-1", "cleaner", "", kCheapHash, false});
  c.staff.push_back({"attendant-2", "", "Second", "SHARED-1", "attendant", "", kCheapHash, false});
  // Has a badge of its own, so being disabled is the only reason it is not found.
  c.staff.push_back({"attendant-3", "", "Off duty", "OFF-1", "attendant", "", kCheapHash, true});
  struct Case {
    std::string code;
    const char* want;
  } cases[] = {
      {badge, "attendant-1"},
      {"  " + badge + "\n", "attendant-1"},
      {base::ToLower(badge), ""},
      {"SHARED-1", "attendant-2"},  // the cleaner's role is passed over
      {"OFF-1", ""},
      {"  ", ""},
  };
  for (const Case& k : cases) {
    auto got = c.FindStaffByBarcode(k.code);
    EXPECT_EQ(got ? got->id : "", k.want) << k.code;
  }
}

}  // namespace
}  // namespace config
