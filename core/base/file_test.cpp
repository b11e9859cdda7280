/*
 * Runs the file helpers on a real temporary folder and checks what they leave on disk, the
 * permission bits and the error texts. Failures come from real conditions, such as a file size
 * limit or a folder in the way, not from mocks. Slurp and Put go through iostreams and ModeOf
 * through stat, so the checks do not lean on the code they test. Errors are checked by exact
 * message where it is fixed, by prefix where part of it varies, and with Is where the cause
 * matters.
 */
#include "core/base/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/temp_dir.h"

namespace base::file {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives the same empty string as an empty file, so tests that care
// about presence ask fs::exists as well.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A failed stat gives 0, which none of the tested modes equals, so a missing file fails the
// checks.
unsigned ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Drops the content, so that a read fits into the same table as calls that return a Status.
Status StatusOf(const Result<std::string>& got) {
  if (got) return Ok();
  return Fail(got.error());
}

class FileTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view name) const { return dir_.File(std::string(name)); }

  TempDir dir_{"base-file-test"};
};

TEST_F(FileTest, WriteAtomicReplacesWhole) {
  const std::string path = Path("settings.json");
  // The first text is longer than the second, so a write over the old file without truncation
  // would leave a visible tail.
  ASSERT_TRUE(WriteAtomic(path, "first, and longer than the second\n", 0644));
  EXPECT_EQ(Slurp(path), "first, and longer than the second\n");
  ASSERT_TRUE(WriteAtomic(path, "second\n", 0644));
  EXPECT_EQ(Slurp(path), "second\n");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  auto back = ReadWhole(path);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, "second\n");
  // Empty data writes no bytes, yet must still replace the old content.
  ASSERT_TRUE(WriteAtomic(path, "", 0644));
  EXPECT_EQ(Slurp(path), "");
}

TEST_F(FileTest, WriteAtomicHonoursMode) {
  // A stale temporary open to everyone must not lend its mode to the new file.
  for (unsigned mode : {0600u, 0640u, 0644u}) {
    const std::string path = Path("secret");
    Put(path + ".tmp", "stale");
    ASSERT_EQ(::chmod((path + ".tmp").c_str(), 0666), 0);
    ASSERT_TRUE(WriteAtomic(path, "key=value\n", mode));
    unsigned got = ModeOf(path);
    // The umask may remove bits, so the check is one-sided: nothing beyond mode may appear, and
    // the owner must keep read and write. Mode 0644 under umask 077 gives 0600 and passes both
    // checks.
    EXPECT_EQ(got & ~mode, 0u) << std::oct << mode << " gave " << got;
    EXPECT_EQ(got & 0600u, 0600u) << std::oct << mode << " gave " << got;
    EXPECT_EQ(Slurp(path), "key=value\n");
  }
}

// Breaks WriteAtomic at three stages in turn: the write, the making of the temporary, and the
// rename. What stood at the target must survive each one.
TEST_F(FileTest, FailedWriteKeepsOldFile) {
  const std::string path = Path("report.txt");
  Put(path, "old");

  // The write itself fails part way: the file size limit is below the data.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ would end the process by default; when it is ignored, a write past the limit returns
  // EFBIG instead.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit low = saved;
  // With 23 bytes to write, the first write stores 4 and the next, from offset 4, fails, so the
  // short-write loop is exercised too. Only the soft limit is lowered, so it can be raised again
  // without privileges.
  low.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  // The limit and the handler are put back before the assertions, since a failing ASSERT leaves
  // the test at once and later tests would inherit them.
  auto written = WriteAtomic(path, "a new and longer report", 0644);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Message(), "file: write " + path + ".tmp: file too large");
  EXPECT_EQ(Slurp(path), "old");
  EXPECT_FALSE(fs::exists(path + ".tmp")) << "the partial temporary is removed";

  // The temporary cannot be made: a folder with a file in it holds its name.
  fs::create_directories(fs::path(path + ".tmp") / "inside");
  // unlink refuses a folder, so WriteSynced stops before its open call; it labels both steps
  // "open", hence the message.
  auto blocked = WriteAtomic(path, "new", 0644);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().Message(), "file: open " + path + ".tmp: is a directory");
  EXPECT_EQ(Slurp(path), "old");
  fs::remove_all(path + ".tmp");

  // The rename fails: the target is a folder that holds a file.
  const std::string folder = Path("taken");
  fs::create_directories(fs::path(folder) / "inside");
  auto renamed = WriteAtomic(folder, "new", 0644);
  ASSERT_FALSE(renamed.has_value());
  EXPECT_TRUE(renamed.error().Message().starts_with("file: rename " + folder + ".tmp " + folder + ": "))
      << renamed.error().Message();
  EXPECT_TRUE(fs::exists(fs::path(folder) / "inside"));
  EXPECT_FALSE(fs::exists(folder + ".tmp"));
}

TEST_F(FileTest, NotExist) {
  const std::string missing = Path("missing");
  struct Case {
    const char* what;
    Status got;
    std::string want;
  } cases[] = {
      {"read", StatusOf(ReadWhole(missing)), "file: open " + missing + ": file does not exist"},
      {"write into a missing folder", WriteAtomic(missing + "/x", "data", 0644),
       "file: open " + missing + "/x.tmp: file does not exist"},
      {"permissions", Permissions(missing) ? Ok() : Fail(Permissions(missing).error()),
       "file: stat " + missing + ": file does not exist"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.what;
    // The text alone would not show that the cause is kept; Is proves that ErrNotExist was wrapped
    // and not merely printed.
    EXPECT_TRUE(Is(c.got.error(), ErrNotExist())) << c.what;
    EXPECT_EQ(c.got.error().Message(), c.want) << c.what;
  }
  // The counterexample: a folder opens for reading and is refused only after fstat, with EISDIR,
  // so it must not match ErrNotExist.
  auto other = ReadWhole(dir_.Path());
  ASSERT_FALSE(other.has_value());
  EXPECT_FALSE(Is(other.error(), ErrNotExist())) << other.error().Message();
  EXPECT_EQ(other.error().Message(), "file: read " + dir_.Path() + ": is a directory");
}

// Only a regular file is read, and only up to its reader's limit: a FIFO, a device or a link
// to one is refused at once, before a byte is read.
TEST_F(FileTest, ReadWholeReadsOnlyRegularFilesWithinTheLimit) {
  const std::string fifo = Path("fifo"), zero = Path("zero"), null = Path("null"), big = Path("big");
  // No writer opens this FIFO, so a blocking open in ReadPieces would hang the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // open follows the links, so the type check sees the device behind them and not the link.
  fs::create_symlink("/dev/zero", zero);
  fs::create_symlink("/dev/null", null);
  // 1025 bytes is one over the first limit and exactly the second, which shows that the limit
  // itself is allowed.
  Put(big, std::string(1025, 'x'));
  struct Case {
    std::string path;
    size_t limit;
    std::string want;  // the refusal, or empty for the content
  } cases[] = {
      {fifo, kReadLimit, "file: open " + fifo + ": not a regular file"},
      {zero, kReadLimit, "file: open " + zero + ": not a regular file"},
      {null, kReadLimit, "file: open " + null + ": not a regular file"},
      {big, 1024, "file: read " + big + ": larger than the limit of 1024 bytes"},
      {big, 1025, ""},
      {dir_.Path(), kReadLimit, "file: read " + dir_.Path() + ": is a directory"},
  };
  for (const Case& c : cases) {
    auto got = ReadWhole(c.path, c.limit);
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().Message();
      EXPECT_EQ(got->size(), 1025u);
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(got.error().Message(), c.want);
  }

  // Read in pieces, the reader may stop early; the limit holds the same.
  Put(big, std::string(200 * 1024, 'y'));
  // The file holds 204800 bytes and the buffer 65536, so a full read would take four pieces.
  // Stopping after the second leaves 2 * 65536 = 131072 bytes seen.
  size_t pieces = 0, bytes = 0;
  ASSERT_TRUE(ReadPieces(big, 200 * 1024, [&](std::string_view piece) {
    ++pieces;
    bytes += piece.size();
    return pieces < 2;
  }));
  EXPECT_EQ(pieces, 2u);
  EXPECT_EQ(bytes, 128u * 1024);
  // This reader accepts every piece, so the refusal can come only from the limit: 204800 bytes
  // against 102400.
  auto st = ReadPieces(big, 100 * 1024, [](std::string_view) { return true; });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "file: read " + big + ": larger than the limit of 102400 bytes");
}

TEST_F(FileTest, WriteUniqueNeverSharesAFile) {
  const std::string prefix = Path("photo.jpg.");
  auto first = WriteUnique(prefix, ".tmp", "first", 0644);
  auto second = WriteUnique(prefix, ".tmp", "second", 0644);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  EXPECT_NE(*first, *second);
  for (const std::string& path : {*first, *second}) {
    EXPECT_TRUE(path.starts_with(prefix) && path.ends_with(".tmp")) << path;
    // Six characters replace the X's of the template, and ".tmp" adds four.
    EXPECT_EQ(path.size(), prefix.size() + 6 + 4) << path;
    EXPECT_EQ(ModeOf(path), 0644u) << "exactly the mode asked for, whatever the umask";
  }
  EXPECT_EQ(Slurp(*first), "first");
  EXPECT_EQ(Slurp(*second), "second");

  auto missing = WriteUnique(Path("missing/x."), ".tmp", "data", 0644);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist()));
  EXPECT_TRUE(missing.error().Message().starts_with("file: open " + Path("missing/x."))) << missing.error().Message();
}

TEST_F(FileTest, PermissionsAreTheModeBits) {
  const std::string path = Path("private");
  for (unsigned mode : {0600u, 0644u, 0400u}) {
    ASSERT_TRUE(WriteAtomic(path, "x", 0600));
    // chmod is not subject to the umask, so the mode read back can be compared for equality.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    auto got = Permissions(path);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, mode);
  }
}

TEST_F(FileTest, MakeDirs) {
  const std::string nested = Path("a/b/c");
  ASSERT_TRUE(MakeDirs(nested, 0755));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(MakeDirs(nested, 0755)) << "an existing folder is fine";
  EXPECT_TRUE(MakeDirs("", 0755));

  Put(Path("plain"), "x");
  // The recursion climbs to "plain", which exists but is no folder, so the message names that path
  // and not the deeper one asked for.
  auto blocked = MakeDirs(Path("plain/sub/deeper"), 0755);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().Message(), "file: mkdir " + Path("plain") + ": not a directory");
}

TEST_F(FileTest, ExistsAndRenameNoReplace) {
  Put(Path("config.json"), "legacy");
  fs::create_symlink(Path("nowhere"), Path("dangling"));
  EXPECT_EQ(Exists(Path("config.json")), true);
  EXPECT_EQ(Exists(Path("dangling")), true) << "a dangling link is something at its path";
  EXPECT_EQ(Exists(Path("missing")), false);
  // A plain file used as a folder gives ENOTDIR. Exists answers false only for ENOENT and reports
  // this as an error.
  auto blocked = Exists(Path("config.json/inside"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Message(), "file: stat " + Path("config.json/inside") + ": not a directory");

  Put(Path("taken"), "kept");
  // A dangling link leads nowhere, but its name is taken, so it must be refused like a real file.
  for (const char* target : {"taken", "dangling"}) {
    auto refused = RenameNoReplace(Path("config.json"), Path(target));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(Is(refused.error(), ErrExist()));
    EXPECT_EQ(refused.error().Message(), "file: rename " + Path("config.json") + " " + Path(target) + ": file exists");
  }
  EXPECT_EQ(Slurp(Path("taken")), "kept");
  ASSERT_TRUE(RenameNoReplace(Path("config.json"), Path("config.json.imported")));
  EXPECT_EQ(Slurp(Path("config.json.imported")), "legacy");
  EXPECT_FALSE(fs::exists(Path("config.json")));
  // The source was moved away just above, so the missing path here is the one renamed from.
  auto gone = RenameNoReplace(Path("config.json"), Path("again"));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(Is(gone.error(), ErrNotExist()));
}

// Repeated slashes act as one, and a trailing slash ends the folder part, so "a/b/" gives "a/b". A
// bare name gives ".", which lets SyncDir open the folder of a relative path.
TEST(DirOfTest, Cases) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {{"products.json", "."},
               {"data/products.json", "data"},
               {"/products.json", "/"},
               {"a//b", "a"},
               {"a/b/", "a/b"},
               {"//x", "/"},
               {"", "."},
               {"./p.json", "."}};
  for (const Case& c : cases) EXPECT_EQ(DirOf(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace base::file
