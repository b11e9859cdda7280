// The store over a real folder: what Save writes, its refusals and limits, versions and
// addresses, Delete, Rename and Rescan.
#include "core/photos/photos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/base/file.h"
#include "core/base/temp_dir.h"
#include "core/photos/phototest/phototest.h"

namespace photos {
namespace {

namespace fs = std::filesystem;
using phototest::Colour;
using phototest::Pixels;

// A file that cannot be read comes back as an empty string, so a missing file shows up as a failed
// comparison or decode.
std::string Bytes(const std::string& path) {
  auto text = base::file::ReadWhole(path);
  return text ? *text : std::string();
}

// Writes past the store, so its version map knows nothing of the file until Rescan.
void Put(const std::string& path, std::string_view data) { std::ofstream(path, std::ios::binary) << data; }

// Lists folders and temporary files too, which lets a test spot leftovers. Sorted because
// directory_iterator promises no order.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Nanoseconds since 1970, the unit of the store's versions: 5 s and 20 ns give 5,000,000,020. A
// failed stat gives -1.
int64_t ModTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Skips the three characters of "?v=", so "/photos/k.jpg?v=42" gives 42. The empty address of an
// article without a photograph gives -1.
int64_t VersionIn(const std::string& url) {
  size_t at = url.find("?v=");
  return at == std::string::npos ? -1 : std::stoll(url.substr(at + 3));
}

// Hands out its bytes a few at a time, then fails when told to.
class TrickleReader : public Reader {
 public:
  // step must be above zero, since a read of 0 bytes tells Save that the upload has ended.
  TrickleReader(std::string bytes, size_t step, bool fail_at_end = false)
      : bytes_(std::move(bytes)), step_(step), fail_at_end_(fail_at_end) {}
  base::Result<size_t> Read(char* buffer, size_t size) override {
    // The failure takes the place of the 0 that would mark the end, so it arrives after every byte
    // has been handed out.
    if (at_ == bytes_.size() && fail_at_end_) return base::Fail(base::Error::New("connection reset"));
    // at_ never passes the size, so the subtraction cannot wrap. At the end it gives 0, which is
    // the end mark Reader asks for.
    size_t n = std::min({size, step_, bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t step_, at_ = 0;
  bool fail_at_end_;
};

class StoreTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running with a null store_.
  void SetUp() override {
    auto opened = Store::Open(dir_);
    ASSERT_TRUE(opened) << opened.error().Message();
    store_ = *opened;
  }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }

  // Declared before dir_, whose initialiser uses it. Neither "base" nor "photos" exists yet, so
  // Open has to make the parent as well.
  base::TempDir temp_{"photos-test"};
  std::string dir_ = temp_.File("base/photos");
  std::shared_ptr<Store> store_;
};

TEST_F(StoreTest, OpenMakesTheFolderAndStartsEmpty) {
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_EQ(store_->Count(), 0u);
  EXPECT_EQ(store_->Dir(), dir_);
  EXPECT_EQ(store_->URL("sku-1"), "");

  // A plain file stands where a parent folder is needed, so making the folders must fail.
  Put(temp_.File("file"), "x");
  auto blocked = Store::Open(temp_.File("file/photos"));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().Message().starts_with("photos: creating " + temp_.File("file/photos") + ": "))
      << blocked.error().Message();
}

TEST_F(StoreTest, SaveStoresAFittedJPEGOnWhite) {
  // The left half opaque, the top right transparent, the bottom right half-transparent blue.
  Pixels p = Pixels::Filled(1440, 960, {200, 30, 40});
  // Alpha 0 over a green that must not show: the sample there expects pure white.
  p.Fill(720, 0, 1440, 480, {10, 200, 10, 0});
  // Alpha 128 over white leaves (0 * 128 + 255 * 127) / 255 = 127 in red and green, hence the
  // expected 127, 127, 255. Halving 1440x960 moves the borders to x = 360 and y = 240, so the
  // samples sit well inside their areas.
  p.Fill(720, 480, 1440, 960, {0, 0, 255, 128});
  Pixels small = Pixels::Filled(600, 400, {0, 0, 0, 0});
  small.Fill(0, 0, 300, 400, {20, 120, 220});
  // The thin pictures test rounding: 1000x1 scaled by 0.72 would be 0.72 px high, yet a side must
  // stay at least 1. The 6000x4000 one has 24 megapixels, within the limit of 50.
  struct Case {
    const char* name;
    std::string upload;
    int width, height;
    std::vector<std::pair<std::pair<int, int>, Colour>> samples;  // (x, y) in the stored picture
  } cases[] = {
      {"1440x960 png with alpha",
       phototest::PNG(p),
       720,
       480,
       {{{180, 240}, {200, 30, 40}}, {{540, 120}, {255, 255, 255}}, {{540, 360}, {127, 127, 255}}}},
      {"600x400 keeps its size",
       phototest::PNG(small),
       600,
       400,
       {{{150, 200}, {20, 120, 220}}, {{450, 200}, {255, 255, 255}}}},
      {"1000x1", phototest::PNG(Pixels::Filled(1000, 1, {50, 60, 70})), 720, 1, {{{360, 0}, {50, 60, 70}}}},
      {"1x1000", phototest::WebP(Pixels::Filled(1, 1000, {50, 60, 70}), true), 1, 720, {{{0, 360}, {50, 60, 70}}}},
      {"6000x4000 jpeg",
       phototest::JPEG(Pixels::Filled(6000, 4000, {90, 160, 30})),
       720,
       480,
       {{{360, 240}, {90, 160, 30}}}},
  };
  for (const Case& c : cases) {
    // Each case saves under the same code, so it also replaces the picture before it, and one file
    // must remain at the end.
    ASSERT_TRUE(store_->Save("sku-1", c.upload)) << c.name;
    std::string stored = Bytes(File("sku-1.jpg"));
    Pixels got = phototest::DecodeJPEG(stored);
    ASSERT_EQ(got.width, c.width) << c.name;
    ASSERT_EQ(got.height, c.height) << c.name;
    for (auto [at, want] : c.samples) {
      Colour px = got.At(at.first, at.second);
      // JPEG is lossy, so a channel may be off by up to 6.
      EXPECT_NEAR(px.r, want.r, 6) << c.name << " at " << at.first << "," << at.second;
      EXPECT_NEAR(px.g, want.g, 6) << c.name << " at " << at.first << "," << at.second;
      EXPECT_NEAR(px.b, want.b, 6) << c.name << " at " << at.first << "," << at.second;
    }
  }
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"sku-1.jpg"}) << "no temporary file is left";
  // The mode is given to the temporary file and has to survive the rename.
  EXPECT_EQ(fs::status(File("sku-1.jpg")).permissions() & fs::perms::all, fs::perms(0644));
}

TEST_F(StoreTest, UploadSizeLimitIsTwelveMebibytes) {
  // A JPEG padded after its end marker is still the same picture.
  std::string jpeg = phototest::JPEG(Pixels::Filled(64, 48, {1, 2, 3}));
  std::string exact = jpeg + std::string(kMaxUploadBytes - jpeg.size(), '\0');
  ASSERT_EQ(exact.size(), 12'582'912u);
  // Takes 125 reads of 100,000 bytes and one of 82,912. Save then has room for one byte more, asks
  // again and gets 0, which proves that the upload fits.
  TrickleReader exact_reader(exact, 100'000);
  auto saved = store_->Save("exact", exact_reader);
  EXPECT_TRUE(saved) << saved.error().Message();
  EXPECT_NE(store_->URL("exact"), "");

  // The extra byte fills Save's buffer to kMaxUploadBytes + 1, which ends its loop and brings the
  // refusal before any decoding.
  TrickleReader over_reader(exact + "x", 100'000);
  auto over = store_->Save("over", over_reader);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "photos: the image is larger than 12 MB");
  auto over_bytes = store_->Save("over", exact + "x");
  ASSERT_FALSE(over_bytes);
  EXPECT_EQ(over_bytes.error().Message(), "photos: the image is larger than 12 MB");

  BytesReader none("");
  auto empty = store_->Save("empty", none);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "photos: the upload is empty");

  // The whole picture arrives, 7 bytes at a time, before the error. Save must still refuse it, as
  // the end was never reported.
  TrickleReader broken(jpeg, 7, true);
  auto failed = store_->Save("broken", broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "photos: reading the upload: connection reset");
  EXPECT_EQ(store_->URL("over"), "");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"exact.jpg"});
}

TEST_F(StoreTest, AFailedSaveKeepsTheEarlierPhotograph) {
  ASSERT_TRUE(store_->Save("sku-1", phototest::PNG(Pixels::Filled(10, 10, {1, 2, 3}))));
  const std::string url = store_->URL("sku-1"), before = Bytes(File("sku-1.jpg"));
  std::string jpeg = phototest::JPEG(Pixels::Filled(64, 48, {1, 2, 3}));
  // Two formats the store does not take, a JPEG cut short, which the decoder treats as an error
  // instead of filling in grey, and a PNG of 100,000 x 100,000, over both the pixel and the side
  // limit.
  for (const std::string& bad : {phototest::GIF(), phototest::BMP(), jpeg.substr(0, jpeg.size() - 40),
                                 phototest::PNGBomb(100000, 100000, 1 << 20)}) {
    auto refused = store_->Save("sku-1", bad);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Message().starts_with("photos: ")) << refused.error().Message();
    // The address carries the version, so this and the next check cover both the map and the file.
    EXPECT_EQ(store_->URL("sku-1"), url);
    EXPECT_EQ(Bytes(File("sku-1.jpg")), before);
  }
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"sku-1.jpg"});
}

TEST_F(StoreTest, TheCodeRuleIsCheckedBeforeAnyPath) {
  ASSERT_TRUE(store_->Save("good", phototest::PNG(Pixels::Filled(4, 4, {1, 2, 3}))));
  const std::string png = phototest::PNG(Pixels::Filled(4, 4, {1, 2, 3}));
  struct Case {
    std::string code, message;
  } cases[] = {
      {"", "photos: no article code given"},
      {std::string(65, 'a'), "photos: article code is too long"},
      {"a b", "photos: article code \"a b\" may only contain letters, digits, - and _"},
      {"a.b", "photos: article code \"a.b\" may only contain letters, digits, - and _"},
      {"сыр", "photos: article code \"сыр\" may only contain letters, digits, - and _"},
      {"../good", "photos: article code \"../good\" may only contain letters, digits, - and _"},
      {"x/y", "photos: article code \"x/y\" may only contain letters, digits, - and _"},
  };
  // Every bad code goes through both forms of Save, Delete, and both sides of Rename. "good"
  // exists, so a Rename that skipped the check would have a real file to move or replace.
  for (const Case& c : cases) {
    auto saved = store_->Save(c.code, png);
    ASSERT_FALSE(saved) << c.code;
    EXPECT_EQ(saved.error().Message(), c.message);
    BytesReader reader(png);
    auto read = store_->Save(c.code, reader);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().Message(), c.message);
    auto deleted = store_->Delete(c.code);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().Message(), c.message);
    auto from = store_->Rename(c.code, "good");
    ASSERT_FALSE(from);
    EXPECT_EQ(from.error().Message(), c.message);
    auto to = store_->Rename("good", c.code);
    ASSERT_FALSE(to);
    EXPECT_EQ(to.error().Message(), c.message);
  }
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"good.jpg"});
  // Without the check, "../good" would have put good.jpg here, beside the store's folder.
  EXPECT_EQ(Names(temp_.File("base")), std::vector<std::string>{"photos"});
  // The longest code allowed, one byte shorter than the one refused above.
  EXPECT_TRUE(store_->Save(std::string(64, 'Z'), png));
  EXPECT_TRUE(store_->Save("store-logo", png));
  EXPECT_TRUE(store_->Save("A-z_09", png));
}

TEST_F(StoreTest, EverySaveGivesANewAddressThatRescanAgreesWith) {
  const std::string png = phototest::PNG(Pixels::Filled(4, 4, {1, 2, 3}));
  int64_t last = 0;
  for (int i = 0; i < 20; ++i) {  // far quicker than the file system's clock ticks
    ASSERT_TRUE(store_->Save("sku-1", png));
    std::string url = store_->URL("sku-1");
    ASSERT_TRUE(url.starts_with("/photos/sku-1.jpg?v=")) << url;
    int64_t version = VersionIn(url);
    // When the file's time is not past the previous version, the store adds one: a version of 1000
    // and a file time of 1000 give 1001.
    EXPECT_GT(version, last) << "save " << i;
    // Holds for such a raised version too, because the store writes it back as the file's time.
    EXPECT_EQ(version, ModTime(File("sku-1.jpg")));
    last = version;
  }
  // Rescan forgets the old map and reads file times alone, so an equal version shows that
  // addresses outlast a restart.
  ASSERT_TRUE(store_->Rescan());
  EXPECT_EQ(VersionIn(store_->URL("sku-1")), last);
  EXPECT_EQ(store_->Count(), 1u);
}

TEST_F(StoreTest, DeleteRemovesAndIsQuietAboutWhatIsMissing) {
  const std::string png = phototest::PNG(Pixels::Filled(4, 4, {1, 2, 3}));
  ASSERT_TRUE(store_->Save("sku-1", png));
  ASSERT_TRUE(store_->Save("sku-2", png));
  ASSERT_TRUE(store_->Delete("sku-1"));
  EXPECT_EQ(store_->URL("sku-1"), "");
  EXPECT_FALSE(fs::exists(File("sku-1.jpg")));
  // The file is already gone; Delete takes the "does not exist" error as success.
  EXPECT_TRUE(store_->Delete("sku-1"));
  EXPECT_TRUE(store_->Delete("never"));
  EXPECT_EQ(store_->Count(), 1u);

  // A folder where the file would be can neither be replaced nor removed as a file: errors, no
  // temporary file left behind, the map untouched.
  fs::create_directory(File("odd.jpg"));
  // Decoding, encoding and the temporary file all succeed here. The rename fails, and Save returns
  // before a version is published.
  auto replaced = store_->Save("odd", png);
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().Message().starts_with("photos: replacing " + File("odd.jpg") + ": "))
      << replaced.error().Message();
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"odd.jpg", "sku-2.jpg"}));
  // This error is not "does not exist", so Delete reports it and leaves before touching the map.
  auto refused = store_->Delete("odd");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("photos: removing " + File("odd.jpg") + ": "))
      << refused.error().Message();
  EXPECT_EQ(store_->Count(), 1u);
}

TEST_F(StoreTest, RenameMovesThePhotographAndItsVersion) {
  const std::string red = phototest::PNG(Pixels::Filled(4, 4, {255, 0, 0}));
  const std::string blue = phototest::PNG(Pixels::Filled(4, 4, {0, 0, 255}));
  ASSERT_TRUE(store_->Save("old", red));
  const int64_t old_version = VersionIn(store_->URL("old"));

  // Equal codes: nothing happens, not even the check. A code without a photograph: nothing.
  EXPECT_TRUE(store_->Rename("a b", "a b"));
  // The missing source ends Rename before "old" gets a new version.
  EXPECT_TRUE(store_->Rename("none", "old"));
  EXPECT_EQ(VersionIn(store_->URL("old")), old_version);
  EXPECT_EQ(store_->URL("none"), "");

  ASSERT_TRUE(store_->Rename("old", "new"));
  EXPECT_EQ(store_->URL("old"), "");
  // The move keeps the file's time and "new" had no version before, so the number carries over
  // unchanged.
  EXPECT_EQ(store_->URL("new"), "/photos/new.jpg?v=" + std::to_string(old_version));
  EXPECT_FALSE(fs::exists(File("old.jpg")));
  EXPECT_GT(phototest::DecodeJPEG(Bytes(File("new.jpg"))).At(1, 1).r, 240);

  // Onto a code with a later photograph: that one is replaced, and the address still changes.
  ASSERT_TRUE(store_->Save("old", blue));
  // Saved after "old", so the file moved next is no newer than the one it replaces. With times 500
  // and 900, "new" must go to 901 and not back to 500.
  ASSERT_TRUE(store_->Save("new", red));
  const int64_t replaced = VersionIn(store_->URL("new"));
  ASSERT_TRUE(store_->Rename("old", "new"));
  EXPECT_GT(VersionIn(store_->URL("new")), replaced);
  EXPECT_EQ(VersionIn(store_->URL("new")), ModTime(File("new.jpg")));
  // Little red means that the blue picture won; the bound leaves room for JPEG loss.
  EXPECT_LT(phototest::DecodeJPEG(Bytes(File("new.jpg"))).At(1, 1).r, 10);
  EXPECT_EQ(store_->Count(), 1u);

  fs::create_directory(File("folder.jpg"));
  ASSERT_TRUE(store_->Save("old", red));
  auto refused = store_->Rename("old", "folder");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("photos: renaming old to folder: ")) << refused.error().Message();
  // Rename drops the source from the map after the move has succeeded, so a refused one keeps its
  // address.
  EXPECT_NE(store_->URL("old"), "");
}

TEST_F(StoreTest, RescanIndexesLowerCaseJPGFilesOnly) {
  const std::string jpeg = phototest::JPEG(Pixels::Filled(4, 4, {1, 2, 3}));
  Put(File("k.jpg"), jpeg);
  // Save would refuse this code, but Rescan applies no code rule.
  Put(File("a b.jpg"), jpeg);
  Put(File("Photo.JPG"), jpeg);
  // Shaped like the temporary file of an interrupted save: it contains ".jpg" but does not end in
  // it.
  Put(File("k.jpg.Ab12Cd.tmp"), jpeg.substr(0, 10));
  Put(File("k.jpg.tmp"), jpeg.substr(0, 10));
  Put(File("notes.txt"), "x");
  fs::create_directory(File("x.jpg"));
  ASSERT_TRUE(store_->Rescan());
  // "k" and "a b": the upper-case extension, the temporary files, the text file and the folder are
  // all passed over.
  EXPECT_EQ(store_->Count(), 2u);
  EXPECT_EQ(store_->URL("k"), "/photos/k.jpg?v=" + std::to_string(ModTime(File("k.jpg"))));
  EXPECT_EQ(store_->URL("a b"), "/photos/a b.jpg?v=" + std::to_string(ModTime(File("a b.jpg"))));
  EXPECT_EQ(store_->URL("Photo"), "");
  EXPECT_EQ(store_->URL("x"), "");

  // With the folder gone the listing fails, and Rescan returns before it swaps in the new map.
  fs::remove_all(dir_);
  auto gone = store_->Rescan();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Message().starts_with("photos: reading " + dir_ + ": ")) << gone.error().Message();
  EXPECT_EQ(store_->Count(), 2u) << "a failed rescan leaves the map alone";
}

}  // namespace
}  // namespace photos
