/*
 * Checks the import, archive and staff listing functions on real files in temporary directories.
 * TextConsole and TextDialogs keep what would be printed or shown, so the tests can compare the
 * exact text. The refusal tests also check what must stay untouched: the file still in its place,
 * and no output. The listing test runs PrintStaff on a new directory, then fills the same database
 * through Process and runs it again.
 */
#include "apps/lane/cmd/import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apps/lane/cmd/process.h"
#include "apps/lane/cmd/run.h"
#include "apps/lane/cmd/test_console.h"
#include "core/base/file.h"
#include "core/base/format.h"
#include "core/base/temp_dir.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;

using testing::TextConsole;
using testing::TextDialogs;

// The assertion ends Put only; the calling test is marked as failed but goes on.
void Put(const std::string& path, std::string_view text) { ASSERT_TRUE(base::file::WriteAtomic(path, text, 0644)); }

// Each case sets up the names already taken, archives a file with the content "legacy" and checks
// three things: the name chosen, that the content moved with it, and that the older files were not
// changed.
TEST(Archive, FirstFreeName) {
  struct Case {
    const char* name;
    std::vector<std::string> taken;  // suffixes already there
    std::string want;
  };
  const Case cases[] = {
      {"nothing there yet", {}, ".imported"},
      {"the first name taken", {".imported"}, ".imported.2"},
      {"two taken", {".imported", ".imported.2"}, ".imported.3"},
      {"a gap is used", {".imported", ".imported.3"}, ".imported.2"},
      {"a dangling link counts as taken", {"link:.imported"}, ".imported.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::TempDir tmp("archive");
    const std::string path = tmp.File("config.json");
    Put(path, "legacy");
    for (const std::string& t : c.taken) {
      // An entry starting with "link:" asks for a symbolic link in place of a file.
      // "link:.imported" loses its first five characters and becomes a link at path + ".imported"
      // whose target is never created. The name must count as taken even though following the link
      // finds nothing.
      if (t.starts_with("link:")) {
        fs::create_symlink(tmp.File("nowhere"), path + t.substr(5));
      } else {
        // Each older file holds its own suffix as text, so a replaced or swapped file would show
        // in the comparison below.
        Put(path + t, "older " + t);
      }
    }
    auto moved = Archive(path);
    ASSERT_TRUE(moved) << moved.error().Message();
    EXPECT_EQ(*moved, path + c.want);
    EXPECT_EQ(*base::file::ReadWhole(*moved), "legacy");
    EXPECT_FALSE(fs::exists(path));
    // The link is left out because it has no content to read.
    for (const std::string& t : c.taken) {
      if (!t.starts_with("link:")) {
        EXPECT_EQ(*base::file::ReadWhole(path + t), "older " + t);
      }
    }
  }
}

// Covers three ways to fail: no free name left, a name that cannot be looked at, and a source file
// that is not there.
TEST(Archive, RefusalsLeaveTheFileWhereItWas) {
  base::TempDir tmp("archive-refuse");
  const std::string path = tmp.File("products.json");
  Put(path, "prices");
  // This name and the numbers 2 to 10000 from the loop make exactly kMaxArchiveNames taken names,
  // so Archive runs through its whole range without finding a free one.
  Put(path + ".imported", "");
  for (int n = 2; n <= kMaxArchiveNames; ++n) {
    // Empty and unsynced: only the names count.
    int fd = ::open(base::Sprintf("%s.imported.%d", path, n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  auto full = Archive(path);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().Message(),
            "could not move " + path + " aside after importing it: the first 10000 names for it are taken");
  EXPECT_EQ(*base::file::ReadWhole(path), "prices");

  // A name that cannot be looked at is not taken for free.
  const std::string long_name = tmp.File(std::string(250, 'p'));
  // A name of 250 characters can still be created, but ".imported" adds 9 and makes 259, over the
  // usual limit of 255 bytes. Looking at the candidate therefore fails, and Archive must stop
  // there and not treat the error as a free name.
  Put(long_name, "prices");
  auto unknown = Archive(long_name);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "could not move " + long_name + " aside after importing it: file: stat " +
                                           long_name + ".imported: file name too long");
  EXPECT_TRUE(fs::exists(long_name));

  // Here the candidate name is free and it is the rename that fails. Only the start of the message
  // is compared, as the rest comes from the failed rename.
  auto missing = Archive(tmp.File("gone.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("could not move " + tmp.File("gone.json") +
                                                    " aside after importing it: file: rename "));
}

// Neither path exists, so both functions must return built-in data with found = false, which tells
// the caller that there is nothing to archive.
TEST(ImportFiles, WithoutLegacyFiles) {
  base::TempDir tmp("import-none");
  auto protector = config::NewKeyFileProtector(tmp.File("secret.key"));
  auto cfg = ImportConfigFile(tmp.File("config.json"), *protector);
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_FALSE(cfg->found);
  EXPECT_TRUE(cfg->config.Validate());
  for (const config::Staff& s : cfg->config.staff) {
    EXPECT_TRUE(s.pin.empty()) << "prepared: PINs hashed";
    EXPECT_FALSE(s.pin_hash.empty());
  }
  const products::Categories categories;
  auto plain = ImportPriceFile(tmp.File("products.json"), categories, false, base::SystemClock());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->found);
  // Without no_setup the articles are gone but the barcode templates equal the sample's. With
  // no_setup, below, the whole sample comes back unchanged.
  EXPECT_TRUE(plain->file.products.empty());
  EXPECT_EQ(plain->file.embedded_barcodes, products::Sample().embedded_barcodes);
  auto sample = ImportPriceFile(tmp.File("products.json"), categories, true, base::SystemClock());
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->file, products::Sample());
  // The directory is completely empty, so the protector created above has not written its key file
  // either.
  EXPECT_TRUE(fs::is_empty(tmp.Path())) << "nothing is written where the legacy files would be";
}

// Cyrillic letters take two bytes each in UTF-8, so padding by bytes would break the columns.
// "Дана Жұмабаева" has 14 characters but 27 bytes: counted in characters it gets 8 spaces to fill
// the 22 wide column, counted in bytes it would get none.
TEST(StaffTable, PaddedByCharacters) {
  std::vector<config::Staff> staff(3);
  staff[0].uid = "K7M2QX";
  staff[0].name = "Дана Жұмабаева";
  staff[0].role = "attendant";
  staff[1].uid = "P4W9RT";
  staff[1].name = "Ерлан Тұрсынов";
  staff[1].role = "manager";
  staff[1].disabled = true;
  staff[2].uid = "Z3N8LV";
  // Longer than the 22 characters of the column: the name is printed whole and pushes the role to
  // the right.
  staff[2].name = "Александра Константиновна Жумабекова";
  // The capital letter is deliberate input: the role is compared exactly, so this member is listed
  // as "сотрудник".
  staff[2].role = "Manager";
  EXPECT_EQ(StaffTable(staff),
            "КОД       СОТРУДНИК               РОЛЬ        \n"
            "K7M2QX    Дана Жұмабаева          сотрудник   \n"
            "P4W9RT    Ерлан Тұрсынов          менеджер    отключён\n"
            "Z3N8LV    Александра Константиновна Жумабекова  сотрудник   \n"
            "\nКод набирают перед PIN. Он же печатается на бейдже.");
}

// The first run meets a database with no configuration and must print the sentence about a lane
// not set up yet. The second meets one saved by Process and must print the table.
TEST(PrintStaff, BeforeAndAfterTheFirstStart) {
  base::TempDir tmp("staff");
  const std::string base = tmp.File("lane");
  Options options;
  options.dir = base;
  {
    TextConsole console;
    TextDialogs dialogs;
    ASSERT_TRUE(PrintStaff(options, console, dialogs));
    const std::string sentence = "Эта касса ещё не настроена: запустите её один раз, потом смотрите коды.";
    EXPECT_EQ(console.out, "\n" + sentence + "\n\n");
    // The style 0x1040 is kSystemModal, 0x1000, together with kIconInformation, 0x40.
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Коды сотрудников|" + sentence + "|0x1040"});
    EXPECT_EQ(console.err, "");
    std::vector<std::string> made;
    for (const auto& entry : fs::recursive_directory_iterator(base)) made.push_back(entry.path().string());
    // Directory iteration has no fixed order, so the paths are sorted before the comparison. The
    // listing may create the data folder and the database, but no log and no key file.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{base + "/data", base + "/data/store.db"}));
  }
  std::vector<config::Staff> staff;
  {
    TextConsole console;
    // Process lives in its own block, so it is destroyed before PrintStaff opens the same database
    // again.
    Process p(options, console);
    ASSERT_TRUE(p.OpenWorkingDirectory() && p.OpenDatabase());
    // Disabling the member before copying gives the table a disabled row; the copy's flag is reset
    // further down.
    p.cfg.staff[1].disabled = true;
    p.cfg.staff.push_back(p.cfg.staff[1]);
    p.cfg.staff[2].id = "manager-2";
    p.cfg.staff[2].name = "Әсел";
    // The copy still carries the code and barcode of the member it was made from. Both are emptied
    // so that the two Ensure calls fill them in again and the members do not share them.
    p.cfg.staff[2].uid = "";
    p.cfg.staff[2].barcode = "";
    p.cfg.staff[2].disabled = false;
    p.cfg.EnsureStaffUIDs();
    p.cfg.EnsureStaffBarcodes();
    ASSERT_TRUE(p.db->SaveConfig(p.cfg));
    // Copied out before the process goes away, since the expected table is built from this list.
    staff = p.cfg.staff;
  }
  TextConsole console;
  TextDialogs dialogs;
  ASSERT_TRUE(PrintStaff(options, console, dialogs));
  const std::string table = StaffTable(staff);
  // Makes sure that the table really contains a disabled manager; the comparison below uses the
  // same StaffTable and could not show that by itself.
  EXPECT_NE(table.find("менеджер    отключён\n"), std::string::npos);
  EXPECT_EQ(console.out, "\n" + table + "\n\n");
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Коды сотрудников|" + table + "|0x1040"});
  EXPECT_FALSE(fs::exists(base + "/data/orvel.log.1"));
}

// "plain" is an ordinary file, so no directory can be created beneath it. PrintStaff must return
// that error before it prints or shows anything.
TEST(PrintStaff, Refusals) {
  base::TempDir tmp("staff-refuse");
  Put(tmp.File("plain"), "x");
  Options options;
  options.dir = tmp.File("plain/lane");
  TextConsole console;
  TextDialogs dialogs;
  auto refused = PrintStaff(options, console, dialogs);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("could not create " + tmp.File("plain/lane")));
  EXPECT_EQ(console.out, "");
  EXPECT_TRUE(dialogs.shown.empty());
}

}  // namespace
}  // namespace cmd
