/*
 * Checks that one catalogue answers correctly when many threads query it at once. The first test
 * has readers copy a mutex-guarded shared pointer and query their copy unlocked, while an owner
 * thread advances the clock and swaps in rebuilt catalogues. The second builds a fresh catalogue
 * per round, releases its readers together and compares what each got. Threads record results in
 * atomics or in slots of their own, and the main thread judges them after joining.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/time.h"
#include "core/catalog/gtin.h"
#include "core/products/catalog.h"
#include "core/products/test_fixtures.h"

namespace products {
namespace {

// Eight readers share one catalogue while the clock moves across the first day of a
// promotion and the owner swaps in a rebuilt catalogue; every answer must be whole.
TEST(ConcurrencyTest, EightReadersOnOneCatalogue) {
  File doc = Sample();
  for (Product& p : doc.products) {
    if (p.sku == "banana") {
      p.promo_price = "890";
      p.promo_from = "2026-08-12";
    }
  }
  // One minute before the promotion's first day at UTC+5. The owner's steps of 6 seconds reach
  // midnight on the tenth, and all twenty would end at 00:01:00.
  base::SettableClock clock(base::Time::FromCivil(2026, 8, 11, 23, 59, 0, 0, 5 * 3600));
  // The photo source is set before the catalogue is returned as const, so no reader sees it half
  // configured. A failed build gives null, which the owner skips, keeping the current catalogue.
  auto build = [&]() -> std::shared_ptr<const Catalog> {
    auto built = New(doc, testing::DefaultCategories(), clock.Func());
    if (!built) return nullptr;
    (*built)->UsePhotos([](std::string_view sku) { return "/photos/" + std::string(sku) + ".jpg?v=1"; });
    return *built;
  };
  std::shared_ptr<const Catalog> current = build();
  ASSERT_TRUE(current);
  std::mutex mu;
  const policy::RuleSet rules = testing::DefaultRules();
  const catalog::GTIN beer_gtin = *catalog::Normalize("4006381333931");

  std::atomic<int> faults{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        std::shared_ptr<const Catalog> c;
        {
          // The lock covers only the pointer copy. The copy keeps this catalogue alive through the
          // iteration even if the owner replaces it meanwhile.
          std::lock_guard<std::mutex> lock(mu);
          c = current;
        }
        auto beer = c->ByGTIN(beer_gtin);
        if (!beer || beer->sku != "beer-500") ++faults;
        auto banana = c->ByPLU("4011");
        // Amounts count hundredths, so the promotional "890" is 89000. Either price is right,
        // since the look-up may fall on either side of midnight.
        if (!banana || (banana->unit_price != money::Amount(99000) && banana->unit_price != money::Amount(89000))) {
          ++faults;
        }
        if (!c->BySKU("water-05") || !c->ByItemCode("01234") || c->BySKU("nothing")) ++faults;
        if (c->NameIn("apple", t % 2 ? "kk" : "en").value_or("").empty()) ++faults;
        auto found = c->Search(t % 2 ? "БАНАН" : "bana", "ru", rules, 0);
        if (found.empty() || found[0].sku != "banana" || found[0].photo != "/photos/banana.jpg?v=1") ++faults;
        if (c->SearchPicker("пакет", "ru", rules, 5).size() != 0) ++faults;
        if (c->Picker("kk", rules).size() != 8) ++faults;
        if (!c->InPicker("potato") || c->Barcodes("ru").size() != 8) ++faults;
      }
    });
  }
  std::thread owner([&] {
    for (int i = 0; i < 20 && !stop; ++i) {
      clock.Advance(base::seconds(6));
      // Built before taking the lock, so readers wait only for the swap.
      std::shared_ptr<const Catalog> next = build();
      std::lock_guard<std::mutex> lock(mu);
      if (next) current = std::move(next);
    }
  });
  for (std::thread& r : readers) r.join();
  stop = true;
  owner.join();
  EXPECT_EQ(faults.load(), 0);
}

// An article's items are made at its first look-up, and the postings of the shortest queries
// at the first such query; readers racing to either all get the one result, whole.
TEST(ConcurrencyTest, ReadersRacingToWhatIsMadeAtFirstUse) {
  File doc = Sample();
  for (int round = 0; round < 20; ++round) {
    auto built = New(doc, testing::DefaultCategories(), testing::FixedClock());
    ASSERT_TRUE(built.has_value());
    std::shared_ptr<const Catalog> c = *built;
    const catalog::GTIN beer = *catalog::Normalize("4006381333931");
    std::atomic<int> ready{0};
    std::vector<const basket::ItemToAdd*> seen(8);
    std::vector<std::vector<Entry>> short_found(8);
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
      readers.emplace_back([&, t] {
        ++ready;
        // Spins until all eight threads have started, so that their first look-ups overlap.
        while (ready.load() < 8) {
        }
        FoundItem item = t % 2 ? c->ByGTIN(beer) : c->BySKU("beer-500");
        seen[t] = item ? &*item : nullptr;
        short_found[t] = t % 3 ? c->Search("а", "ru", testing::DefaultRules(), 0)
                               : c->SearchPicker("а", "ru", testing::DefaultRules(), 0);
      });
    }
    for (std::thread& r : readers) r.join();
    ASSERT_NE(seen[0], nullptr);
    // Compares addresses, not contents: a second, equal item made by a losing thread would fail
    // here.
    for (const basket::ItemToAdd* item : seen) EXPECT_EQ(item, seen[0]) << "round " << round;
    EXPECT_EQ(seen[0]->sku, "beer-500");
    EXPECT_EQ(seen[0]->gtin, beer);
    const auto all = c->Search("а", "ru", testing::DefaultRules(), 0);
    const auto picker = c->SearchPicker("а", "ru", testing::DefaultRules(), 0);
    EXPECT_FALSE(all.empty());
    for (int t = 0; t < 8; ++t) EXPECT_EQ(short_found[t], t % 3 ? all : picker) << "round " << round;
  }
}

}  // namespace
}  // namespace products
