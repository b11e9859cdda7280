// Saves of one article from four tasks at once while readers ask for its address: no mixed or
// half-written file ever stands under the article's name, the address only moves forward, and
// the map and the folder agree at the end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/file.h"
#include "core/base/temp_dir.h"
#include "core/photos/photos.h"
#include "core/photos/phototest/phototest.h"
#include "core/photos/picture.h"

namespace photos {
namespace {

using phototest::Colour;
using phototest::Pixels;

// The number after "?v=", or 0 for an address without one: "x.jpg?v=17" gives 17. Zero sorts below
// the nanosecond times of real saves, so a reader that starts before the first save sees no step
// back.
int64_t VersionIn(const std::string& url) {
  size_t at = url.find("?v=");
  return at == std::string::npos ? 0 : std::stoll(url.substr(at + 3));
}

TEST(Concurrency, FourSavesOfOneArticleWhileReadersAskForItsAddress) {
  base::TempDir temp("photos-concurrency");
  auto opened = Store::Open(temp.File("photos"));
  ASSERT_TRUE(opened) << opened.error().Message();
  std::shared_ptr<Store> store = *opened;

  // Each writer has a picture of its own size and colour, so a mixed file would show.
  struct Upload {
    int width, height;
    Colour colour;
    std::string bytes;
  };
  // Any two of these colours differ by 240 in at least one channel, far beyond the tolerance of
  // the comparison below, so a match points to a single upload.
  std::vector<Upload> uploads = {
      {900, 600, {250, 10, 10}, {}},
      {640, 480, {10, 250, 10}, {}},
      {300, 1200, {10, 10, 250}, {}},
      {720, 720, {250, 250, 10}, {}},
  };
  // Encoded before any thread starts; from here on the writers only read uploads, which must not
  // grow while they hold references into it.
  for (Upload& u : uploads) u.bytes = phototest::PNG(Pixels::Filled(u.width, u.height, u.colour));

  constexpr int kRounds = 12;
  std::atomic<bool> done{false};
  // The threads only count; the expectations run on the main thread after the joins.
  std::atomic<int> failures{0}, went_back{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      // Each reader compares only with what it saw itself, since the order between two readers
      // says nothing.
      int64_t last = 0;
      while (!done.load()) {
        int64_t v = VersionIn(store->URL("sku-1"));
        if (v < last) went_back++;
        last = v;
        (void)store->Count();
      }
    });
  }
  std::vector<std::thread> writers;
  for (const Upload& u : uploads) {
    writers.emplace_back([&store, &failures, &u] {
      for (int i = 0; i < kRounds; ++i) {
        if (!store->Save("sku-1", u.bytes)) failures++;
      }
    });
  }
  // Writers are joined before done is set, so the readers keep asking until all 48 saves are over.
  for (auto& t : writers) t.join();
  done = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(went_back.load(), 0) << "an address went back to an older version";

  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(store->Dir())) names.push_back(e.path().filename());
  // A temporary file left behind by a save would show up here as a second name.
  ASSERT_EQ(names, std::vector<std::string>{"sku-1.jpg"}) << "only the photograph is left";
  auto stored = base::file::ReadWhole(store->Dir() + "/sku-1.jpg");
  ASSERT_TRUE(stored);
  Pixels got = phototest::DecodeJPEG(*stored);
  bool matches_one = false;
  for (const Upload& u : uploads) {
    Colour c = got.At(got.width / 2, got.height / 2);
    // JPEG is lossy, so a channel may be off by up to 7: 243 passes for 250, 242 does not.
    auto near = [](int a, int b) { return a - b < 8 && b - a < 8; };
    auto [w, h] = FittedSize(u.width, u.height);
    if (got.width == w && got.height == h && near(c.r, u.colour.r) && near(c.g, u.colour.g) && near(c.b, u.colour.b)) {
      matches_one = true;
    }
  }
  EXPECT_TRUE(matches_one) << "the stored file is none of the uploads: " << got.width << "x" << got.height;

  struct stat st;
  ASSERT_EQ(::stat((store->Dir() + "/sku-1.jpg").c_str(), &st), 0);
  // The version in the address is the file's modification time in nanoseconds, so the map can be
  // checked against the folder directly.
  int64_t on_disk = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  EXPECT_EQ(VersionIn(store->URL("sku-1")), on_disk);
  // Rescanning the folder must arrive at the same version the saves left in the map.
  ASSERT_TRUE(store->Rescan());
  EXPECT_EQ(VersionIn(store->URL("sku-1")), on_disk);
}

// Saves, renames and deletes of several articles from several tasks: the map ends up naming
// exactly the files in the folder, with their times.
TEST(Concurrency, MixedChangesLeaveTheMapMatchingTheFolder) {
  base::TempDir temp("photos-concurrency");
  auto opened = Store::Open(temp.File("photos"));
  ASSERT_TRUE(opened) << opened.error().Message();
  std::shared_ptr<Store> store = *opened;
  const std::string png = phototest::PNG(Pixels::Filled(40, 30, {1, 2, 3}));
  const char* codes[] = {"a", "b", "c"};

  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        const char* one = codes[(t + i) % 3];
        // The distance between the two codes changes with i, so renames also hit a code itself:
        // task 0 at step 2 renames "c" to "c", while task 1 at step 1 renames "c" to "b".
        const char* other = codes[(t + 2 * i + 1) % 3];
        // Half the steps save, a quarter rename and a quarter delete. The tasks start one step
        // apart, so different operations meet on the same codes.
        switch ((t + i) % 4) {
          case 0:
          case 1:
            (void)store->Save(one, png);
            break;
          // A rename or delete may find no photograph under its code, so results are dropped and
          // only the final state is judged.
          case 2:
            (void)store->Rename(one, other);
            break;
          case 3:
            (void)store->Delete(one);
            break;
        }
        (void)store->URL(other);
      }
    });
  }
  for (auto& t : tasks) t.join();

  size_t files = 0;
  for (const char* code : codes) {
    std::string path = store->Dir() + "/" + code + ".jpg";
    struct stat st;
    // All tasks have been joined, so file and map are at rest; a code without a file must have no
    // address.
    if (::stat(path.c_str(), &st) != 0) {
      EXPECT_EQ(store->URL(code), "") << code;
      continue;
    }
    ++files;
    int64_t on_disk = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    EXPECT_EQ(VersionIn(store->URL(code)), on_disk) << code;
  }
  // Catches an entry left in the map under a name the loop over codes does not ask for.
  EXPECT_EQ(store->Count(), files);
}

}  // namespace
}  // namespace photos
