// A price list through the real feed import: a store.db in a fresh folder, the parser's plan
// previewed, applied with its photographs, and applied again.
#include "core/sheetimport/database.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/base/temp_dir.h"
#include "core/xlsx/xlsxtest/xlsxtest.h"

namespace sheetimport {
namespace {

// Counts under a lock because Apply fetches from worker threads. The test reads calls without the
// lock, but only after Apply has returned.
class LinkFetcher final : public Fetcher {
 public:
  base::Result<std::string> Fetch(const base::Context&, std::string_view link) override {
    std::lock_guard lock(mu_);
    // Counted before the refusal below, so failed attempts are included.
    ++calls;
    if (link.ends_with("missing.jpg")) return base::Fail(base::Error::New("photofetch: x.kz answered 404"));
    return std::string(link);
  }
  std::mutex mu_;
  int calls = 0;
};

// Accepts every photo and keeps nothing: this test looks at what the database recorded, not at the
// pictures.
class MemoryGallery final : public Gallery {
 public:
  base::Status Save(std::string_view, std::string_view) override { return base::Ok(); }
};

TEST(DatabaseCatalogue, PreviewThenApplyThenAgain) {
  base::TempDir dir("sheetimport-test");
  auto db = store::DB::Open(dir.File("store.db"));
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  // Holds a reference to the database, so db is declared first and destroyed after it; the folder,
  // declared earlier still, outlasts both.
  DatabaseCatalogue catalogue(**db);

  // One complete row, one with a seven-digit barcode and a link that fails, and one with neither
  // price nor photo.
  std::string bytes =
      xlsxtest::Workbook()
          .SheetGrid("Прайс", {{"Штрихкод", "Наименование", "Цена, тг", "Ед. изм.", "Группа", "Фото"},
                               {"4006381333931", "Молоко", "1 250,50", "шт", "Молочное", "https://x.kz/milk.jpg"},
                               {"1234565", "Сыр", "3 100", "кг", "Молочное", "https://x.kz/missing.jpg"},
                               {"96385074", "Вода", "", "", "Напитки", ""}})
          .Bytes();
  auto plan = Parse(bytes, "", "Excel");
  ASSERT_TRUE(plan.has_value()) << plan.error().Message();

  auto preview = Preview(catalogue, *plan);
  ASSERT_TRUE(preview.has_value()) << preview.error().Message();
  EXPECT_EQ(preview->result.created, 3);
  EXPECT_TRUE(preview->result.rejected.empty());
  // Both links count as photos to fetch; a preview cannot know that one of them will fail.
  EXPECT_EQ(preview->fetched, 2);
  auto products = (*db)->Products();
  ASSERT_TRUE(products.has_value());
  // Three items were counted as created, yet the database is still empty.
  EXPECT_TRUE(products->empty());

  LinkFetcher fetcher;
  MemoryGallery gallery;
  auto applied = Apply(base::Context::Background(), catalogue, &gallery, &fetcher, *plan);
  ASSERT_TRUE(applied.has_value()) << applied.error().Message();
  EXPECT_EQ(applied->result.created, 3);
  EXPECT_EQ(applied->result.review, 3);  // their groups wait for a manager's decision
  EXPECT_EQ(applied->fetched, 1);
  ASSERT_EQ(applied->failed.size(), 1u);
  // The sheet has no article column, so the barcode serves as the article: 1234565 padded with
  // seven zeros to fourteen digits.
  EXPECT_EQ(applied->failed[0].sku, "00000001234565");
  Report report = NewReport(*plan, *applied, false);
  EXPECT_EQ(report.sellable, 0);
  EXPECT_EQ(report.Summary(), "лист «Прайс»: +3 ~0, ждут решения 3, фото 1");
  products = (*db)->Products();
  ASSERT_TRUE(products.has_value());
  EXPECT_EQ(products->size(), 3u);
  auto sources = (*db)->FetchedPhotoSources();
  ASSERT_TRUE(sources.has_value());
  // Only the stored photo has a source here. The failed link is left out, and that is why the next
  // import tries it again.
  EXPECT_EQ(*sources, (std::map<std::string, std::string>{{"04006381333931", "https://x.kz/milk.jpg"}}));

  // The same sheet again: the stored photograph is skipped, the failed link is tried again.
  auto again = Apply(base::Context::Background(), catalogue, &gallery, &fetcher, *plan);
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(again->result.created, 0);
  EXPECT_EQ(again->result.updated, 3);
  EXPECT_EQ(again->skipped, 1);
  EXPECT_EQ(again->failed.size(), 1u);
  // Two downloads in the first import and one in the second, for the link that had failed.
  EXPECT_EQ(fetcher.calls, 3);
}

}  // namespace
}  // namespace sheetimport
