/*
 * Checks how a protector built over a key file seals and opens secrets: the file it makes, the
 * faults it reports and the texts it refuses. Tests work in a temporary directory of their own,
 * and several seal with one protector and open with another over the same path, so the key file is
 * all the two share. Faults are compared by their full message, which carries the path, so a
 * reworded error has to be changed here too.
 */
#include "core/config/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/config/test_util.h"

namespace config {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(KeyFileProtector, FirstSealMakesAPrivateKeyFile) {
  TempDir dir;
  std::string path = dir.File("secret.key");
  auto p = NewKeyFileProtector(path);
  auto sealed = p->Seal("webkassa-password");
  ASSERT_TRUE(sealed) << sealed.error().Message();
  EXPECT_TRUE(sealed->starts_with("sealed:v1:")) << *sealed;
  EXPECT_EQ(sealed->find("webkassa-password"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions: read and
  // write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()),
                          std::filesystem::directory_iterator()),
            1);  // no temporary file left behind

  // Another protector over the same file (a later run) opens it; each sealing differs.
  auto later = NewKeyFileProtector(path);
  auto opened = later->Open(*sealed);
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(*opened, "webkassa-password");
  EXPECT_NE(*p->Seal("webkassa-password"), *sealed);
  // An empty value makes the same trip, sealed by one protector and opened by the other.
  EXPECT_EQ(*later->Open(*p->Seal("")), "");
}

TEST(KeyFileProtector, KeyFileFaultsNameTheFile) {
  TempDir dir;
  std::string path = dir.File("secret.key");
  // Sealed under first.key, a different file from the one the cases write. The 32-byte row
  // therefore has a key of the right size and still fails, at the opening step.
  auto sealed = *NewKeyFileProtector(dir.File("first.key"))->Seal("token");

  struct Case {
    const char* name;
    std::string content;  // empty: no key file
    std::string error;
  } cases[] = {
      {"absent", "", "config: secret key \"" + path + "\": file: open " + path + ": file does not exist"},
      {"short", std::string(31, 'k'), "config: secret key \"" + path + "\": holds 31 bytes, want 32"},
      {"long", std::string(33, 'k'), "config: secret key \"" + path + "\": holds 33 bytes, want 32"},
      {"other key", std::string(32, 'k'),
       "config: secret key \"" + path + "\": a sealed credential does not open with this key"},
  };
  for (const Case& c : cases) {
    // Clears the previous row's file. On the first row there is nothing to remove, which is not an
    // error for remove.
    std::filesystem::remove(path);
    if (!c.content.empty()) WriteFile(path, c.content);
    auto p = NewKeyFileProtector(path);
    auto opened = p->Open(sealed);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().Message(), c.error) << c.name;
    // Opening never makes a key, and sealing never replaces a damaged one.
    if (c.content.empty()) {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    } else if (c.content.size() != 32) {
      // A new key written over a damaged file would leave everything sealed under the old one
      // unreadable for good, so Seal has to fail and the bytes have to stay as they were.
      EXPECT_FALSE(p->Seal("x")) << c.name;
      EXPECT_EQ(ReadFile(path), c.content) << c.name;
    }
  }
}

// Only a regular key file of a sane size is read: a FIFO would block, a link to a device would
// never end.
TEST(KeyFileProtector, KeyFileIsARegularFileOfASaneSize) {
  TempDir dir;
  const std::string fifo = dir.File("fifo.key"), zero = dir.File("zero.key"), huge = dir.File("huge.key");
  // No writer opens this FIFO, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", zero);
  // One byte over the 1024 limit. A file of 33 bytes gets the "want 32" message instead, so this
  // row reaches a different check.
  WriteFile(huge, std::string(1025, 'k'));
  struct Case {
    std::string path, error;
  } cases[] = {
      {fifo, "file: open " + fifo + ": not a regular file"},
      {zero, "file: open " + zero + ": not a regular file"},
      {huge, "file: read " + huge + ": larger than the limit of 1024 bytes"},
  };
  for (const Case& c : cases) {
    // Seal is the call that may create a key, so it must tell a path that exists but is unusable
    // from one that is absent.
    auto sealed = NewKeyFileProtector(c.path)->Seal("token");
    ASSERT_FALSE(sealed) << c.path;
    EXPECT_EQ(sealed.error().Message(), "config: secret key \"" + c.path + "\": " + c.error);
  }
}

TEST(KeyFileProtector, LooseKeyFileBecomesTheOwnersOnlyOnce) {
  TempDir dir;
  std::string path = dir.File("secret.key");
  auto sealed = *NewKeyFileProtector(path)->Seal("token");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

  auto sink = std::make_shared<base::MemorySink>();
  auto log = std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{sink});
  // Round 0 meets mode 0644, tightens it and warns; round 1 meets 0600 and logs nothing. The
  // protector is new in both rounds, so the silence comes from the file's mode and not from
  // something the object remembers.
  for (int round = 0; round < 2; ++round) {
    auto opened = NewKeyFileProtector(path, log)->Open(sealed);
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(*opened, "token");
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=WARN"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("path=" + path + " was=0644"), std::string::npos) << lines[0];
}

TEST(KeyFileProtector, MalformedSealedTexts) {
  TempDir dir;
  auto p = NewKeyFileProtector(dir.File("secret.key"));
  std::string good = *p->Seal("token");
  std::string flipped = good;
  // The prefix "sealed:v1:" takes ten characters, so index 20 lies in the encoded part. Choosing
  // between A and B changes the character whatever it was and keeps the text well formed, so the
  // failure comes from the key and not from the parser.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  // substr(10) cuts off the old prefix, which leaves the version as the one thing wrong with the
  // second text.
  for (const std::string& text : {std::string("sealed:"), std::string("sealed:v2:") + good.substr(10),
                                  std::string("sealed:v1:AAAA"), std::string("sealed:v1:!!!!"), good + "="}) {
    auto opened = p->Open(text);
    ASSERT_FALSE(opened) << text;
    EXPECT_EQ(opened.error().Message(), "config: a sealed credential is malformed") << text;
  }
  auto tampered = p->Open(flipped);
  ASSERT_FALSE(tampered);
  // The message begins with the key file's path, so just its end is compared.
  EXPECT_TRUE(tampered.error().Message().ends_with("a sealed credential does not open with this key"));
}

TEST(KeyFileProtector, LongValuesRoundTrip) {
  TempDir dir;
  auto p = NewKeyFileProtector(dir.File("secret.key"));
  std::string plain(5000, 'x');
  // A repeating alphabet shows up a lost or misplaced piece that a run of one letter would hide.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(*p->Open(*p->Seal(plain)), plain);
}

}  // namespace
}  // namespace config
