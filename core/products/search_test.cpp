/*
 * Checks the catalogue end to end over small documents built in memory, and the search index alone
 * over raw bytes. The fixed cases pin down rank order, limits, picker groups, the JSON of an entry
 * and the prices of dated promotions under a clock the test sets. The random cases then compare
 * the fast search with a plain scan that ranks each article and sorts stably by rank, so both must
 * agree on the matches and on their order. A bare index needs its Add calls first, then Finish,
 * then Rank.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/base/json.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/products/catalog.h"
#include "core/products/search_index.h"
#include "core/products/test_fixtures.h"

namespace products {
namespace {

using testing::Article;
using testing::DefaultCategories;
using testing::DefaultRules;
using testing::Document;

// Starts from the fixture's Article and replaces its names, so fields not set here, such as the
// price, keep the fixture's values.
Product Named(std::string sku, std::map<std::string, std::string> names, bool in_picker, std::string group = "") {
  Product p = Article(std::move(sku));
  p.names = std::move(names);
  p.in_picker = in_picker;
  p.group = std::move(group);
  return p;
}

// A refused document fails the test here with its message but does not stop it: the caller gets
// null and must ASSERT on it before use.
std::shared_ptr<Catalog> Build(File doc) {
  auto built = New(std::move(doc), DefaultCategories(), testing::FixedClock());
  EXPECT_TRUE(built.has_value()) << built.error().Message();
  return built ? *built : nullptr;
}

std::vector<std::string> SKUs(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.sku);
  return out;
}

// The order of the articles is part of the tests: mix stands before bananas, yet must come after
// it when a query begins a name of bananas and lies only inside one of mix. It also fixes the
// order of the picker's groups.
File SearchDocument() {
  Product mix = Named("mix", {{"ru", "Микс банан"}, {"en", "Mix with banana"}}, true, "Фрукты");
  Product bananas = Named("bananas", {{"ru", "Бананы"}, {"en", "Bananas"}, {"kk", "Банан"}}, true, "Фрукты");
  bananas.plu = "4011";
  bananas.unit = "kg";
  Product chips = Named("chips", {{"ru", "Банановые чипсы"}, {"en", "Banana chips"}}, true);
  Product dried = Named("dried", {{"ru", "Сушёный банан"}, {"en", "Dried banana"}}, true, "Фрукты");
  // Its SKU only contains 4011 and so is no code match for that query; the article is found
  // through its name, at the lowest rank. Being outside the picker, it also shows that
  // SearchPicker filters.
  Product set = Named("set-4011", {{"ru", "Набор 4011"}}, false);
  set.barcodes = {"4006381333931"};
  Product flour = Named("flour", {{"kk", "Қазақстан ұны"}, {"ru", "Мука"}, {"en", "Flour"}}, true, "Бакалея");
  Product upper = Named("ABC-1", {{"ru", "Прочее"}}, true);
  // This name and that of the held article begin with "банан", so both would rank among the
  // prefixes if unsellable articles got into the search.
  Product off = Named("banana-off", {{"ru", "Банан снят"}}, true, "Фрукты");
  off.disabled = true;
  off.plu = "9999";
  Product held = Named("banana-held", {{"ru", "Банан задержан"}}, true, "Фрукты");
  held.needs_review = true;
  Product salt = Named("salt", {{"ru", "Соль"}}, true);
  return Document({mix, bananas, chips, dried, set, flour, upper, off, held, salt});
}

TEST(SearchTest, Ranking) {
  auto c = Build(SearchDocument());
  ASSERT_TRUE(c);
  struct Case {
    const char* query;
    bool picker_only;
    std::vector<std::string> want;
  } cases[] = {
      {"4011", false, {"bananas", "set-4011"}},  // PLU first, then a name containing it
      {"  4011\t", false, {"bananas", "set-4011"}},
      {"4011", true, {"bananas"}},
      {"bana", false, {"bananas", "chips", "mix", "dried"}},  // prefixes, then contains in document order
      {"БАНА", false, {"bananas", "chips", "mix", "dried"}},  // upper-case Cyrillic
      {"банан", true, {"bananas", "chips", "mix", "dried"}},  // never the disabled or held ones
      {"9999", false, {}},
      {"4006381333931", false, {"set-4011"}},  // a barcode as written
      {"04006381333931", false, {}},           // other leading zeros do not match
      {"abc-1", false, {"ABC-1"}},
      {"ҚАЗАҚ", false, {"flour"}},  // Kazakh letters, upper case
      {"ұны", false, {"flour"}},
      {"мука", false, {"flour"}},
      {"BANANAS", false, {"bananas"}},  // the SKU, ignoring case
      {"", false, {}},
      {"   ", false, {}},
      {"nothing", false, {}},
  };
  for (const Case& tc : cases) {
    // A limit of 0 asks for the default number of results, which is far more than this document
    // can match.
    auto got = tc.picker_only ? c->SearchPicker(tc.query, "ru", DefaultRules(), 0)
                              : c->Search(tc.query, "ru", DefaultRules(), 0);
    EXPECT_EQ(SKUs(got), tc.want) << tc.query << (tc.picker_only ? " (picker)" : "");
  }
  // A Russian query finds an article shown under its English name.
  auto en = c->Search("мука", "en", DefaultRules(), 0);
  // Stops the test before en[0] is read from an empty result.
  ASSERT_EQ(en.size(), 1u);
  EXPECT_EQ(en[0].name, "Flour");
}

TEST(SearchTest, Limits) {
  std::vector<Product> items;
  for (int i = 1; i <= 50; ++i) items.push_back(Article("t" + std::to_string(i), "Товар " + std::to_string(i)));
  // Its name does not hold the query, so it can be found by its SKU alone. With the 50 names
  // before it that makes 51 matches.
  items.push_back(Article("товар", "Последний"));  // matches by SKU, last in the document
  auto c = Build(Document(items));
  ASSERT_TRUE(c);
  // Zero and negative limits fall back to 30. A limit of 100 gives all 51 matches, which shows
  // that the default does not cap a larger request.
  struct Case {
    int limit;
    size_t want;
  } cases[] = {{0, 30}, {-5, 30}, {40, 40}, {5, 5}, {1, 1}, {100, 51}};
  for (const Case& tc : cases) {
    auto got = c->Search("ТОВАР", "ru", DefaultRules(), tc.limit);
    ASSERT_EQ(got.size(), tc.want) << tc.limit;
    // The SKU match outranks every name match however late it stands.
    EXPECT_EQ(got[0].sku, "товар") << tc.limit;
    // With a limit of 1 there is no second entry to read. Otherwise the names follow the SKU match
    // in document order, so t1 is next.
    if (tc.want > 1) {
      EXPECT_EQ(got[1].sku, "t1") << tc.limit;
    }
  }
}

// When worse ranks have already filled the limit, a better match late in the document still
// comes first.
TEST(SearchTest, LateBetterMatchOutranksAFullLimit) {
  struct Case {
    const char* name;
    const char* filler_name;  // of the five articles before the last
    Product last;
    const char* query;
  };
  // Each of these last articles stands sixth, after five that match the same query at a worse
  // rank. A search that stopped once it had enough matches in document order would miss it.
  Product by_barcode = Article("late", "Другое");
  by_barcode.barcodes = {"4006381333931"};
  Product by_prefix = Article("late", "Молоко");
  Product by_plu = Article("late", "Другое");
  by_plu.plu = "молоко";
  Case cases[] = {
      {"barcode after name prefixes", "4006381333931 набор", by_barcode, "4006381333931"},
      {"name prefix after names containing it", "Свежее молоко", by_prefix, "МОЛОКО"},
      {"PLU after name prefixes", "Молоко", by_plu, "Молоко"},
  };
  for (const Case& tc : cases) {
    std::vector<Product> items;
    for (int i = 0; i < 5; ++i) items.push_back(Article("f" + std::to_string(i), tc.filler_name));
    items.push_back(tc.last);
    auto c = Build(Document(items));
    ASSERT_TRUE(c) << tc.name;
    // The five fillers alone can fill even the largest of these limits, so "late" comes first only
    // if ranks are settled before the result is cut.
    for (int limit : {1, 2, 5}) {
      auto got = c->Search(tc.query, "ru", DefaultRules(), limit);
      ASSERT_EQ(got.size(), static_cast<size_t>(limit)) << tc.name;
      EXPECT_EQ(got[0].sku, "late") << tc.name << " limit " << limit;
    }
  }
}

TEST(PickerTest, GroupsInOrderOfFirstArticle) {
  auto c = Build(SearchDocument());
  ASSERT_TRUE(c);
  auto groups = c->Picker("en", DefaultRules());
  // Reduced to group names and SKUs, so that one comparison covers which articles are in, the
  // order of the groups and the order within each.
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  for (const Group& g : groups) got.emplace_back(g.name, SKUs(g.entries));
  // A group stands where its first article does: mix opens the first, chips the one for articles
  // without a group, flour the last. The dash is only the heading shown for the empty group name.
  std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"Фрукты", {"mix", "bananas", "dried"}},
      {"—", {"chips", "ABC-1", "salt"}},
      {"Бакалея", {"flour"}},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(groups[0].entries[1].name, "Bananas");
  EXPECT_EQ(groups[1].entries[0].group, "") << "the entry keeps the stored group";

  // The SKU is looked up without the spaces around it. An article that exists but is outside the
  // picker, disabled or held answers false, just as an unknown one does.
  struct Case {
    const char* sku;
    bool want;
  } cases[] = {{"bananas", true},      {" bananas ", true}, {"set-4011", false}, {"banana-off", false},
               {"banana-held", false}, {"unknown", false},  {"", false}};
  for (const Case& tc : cases) EXPECT_EQ(c->InPicker(tc.sku), tc.want) << tc.sku;
}

TEST(EntryTest, FieldsAndAges) {
  Product beer = Named("beer", {{"ru", "Пиво"}, {"en", "Beer"}}, true, "Алкоголь");
  beer.price = "700";
  // Beer holds both categories and must show 21, while energy, with only the second, shows 18: the
  // lower age of one category must not replace the higher.
  beer.categories = {"alcohol-light", "energy-drinks"};
  Product energy = Named("energy", {{"ru", "Энергетик"}}, true);
  energy.categories = {"energy-drinks"};
  Product odd = Named("odd", {{"ru", "Другое"}}, true);
  odd.categories = {"unruled"};  // a bit no rule-set category owns
  Product banana = Named("banana", {{"ru", "Бананы"}}, true);
  banana.unit = "kg";
  banana.plu = "4011";
  Categories categories = DefaultCategories();
  // Added to a copy of the default categories but given no rule, so an article can be restricted
  // and still have no minimum age: odd must show restricted with age 0.
  categories["unruled"] = policy::Restriction(8);
  auto built = New(Document({beer, energy, odd, banana}), categories, testing::FixedClock());
  ASSERT_TRUE(built.has_value()) << built.error().Message();
  (*built)->UsePhotos([](std::string_view sku) { return sku == "beer" ? std::string("/photos/beer.jpg?v=2") : ""; });
  std::shared_ptr<const Catalog> c = *built;

  auto groups = c->Picker("en", DefaultRules());
  ASSERT_EQ(groups.size(), 2u);
  // The fields are given by position, so a change in their order in Entry must be followed here
  // and in want_banana.
  Entry want_beer{"beer", "Beer", "700.00", "", "piece", false, "Алкоголь", "", "/photos/beer.jpg?v=2", true, 21};
  EXPECT_EQ(groups[0].entries[0], want_beer);
  // Energy, odd and banana have no group and share the second one in document order, so the
  // indexes 0, 1 and 2 below mean them.
  ASSERT_EQ(groups[1].entries.size(), 3u);
  EXPECT_EQ(groups[1].entries[0].min_age, 18);
  EXPECT_TRUE(groups[1].entries[1].restricted);
  EXPECT_EQ(groups[1].entries[1].min_age, 0);
  // Banana has only a Russian name, which the English picker shows in place of a missing one. The
  // price is the fixture's, as none was set.
  Entry want_banana{"banana", "Бананы", "100.00", "", "kg", true, "", "4011", "", false, 0};
  EXPECT_EQ(groups[1].entries[2], want_banana);

  base::EncodeOptions compact;
  // Empty texts are left out of the JSON, while byWeight is written even when false. The second
  // comparison shows the same for an unrestricted article: neither restricted nor minAge appears.
  EXPECT_EQ(base::MustEncodeJSON(EntryJSON(want_beer), compact),
            R"({"sku":"beer","name":"Beer","price":"700.00","unit":"piece","byWeight":false,"group":"Алкоголь",)"
            R"("photo":"/photos/beer.jpg?v=2","restricted":true,"minAge":21})");
  Entry promo = want_banana;
  promo.was_price = "120.00";
  EXPECT_EQ(base::MustEncodeJSON(GroupJSON(Group{"—", {promo}}), compact),
            R"({"name":"—","entries":[{"sku":"banana","name":"Бананы","price":"100.00","wasPrice":"120.00",)"
            R"("unit":"kg","byWeight":true,"plu":"4011"}]})");
}

TEST(PromotionTest, DatedPricesInTheClocksZone) {
  // Five hours ahead of UTC, in seconds: 19:30 UTC on 11 August is already 00:30 on 12 August
  // here, which is what the two cases about UTC turn on.
  constexpr int32_t kAlmaty = 5 * 3600;
  // Both days of a promotion count in full, from the first midnight to the last nanosecond, and a
  // missing day leaves that side open. The promotional price applies only when it is below the
  // normal one. A wanted price of 0 is a real price, so want_list alone tells whether a promotion
  // is running.
  struct Case {
    const char* name;
    const char* promo_price;
    const char* from;
    const char* to;
    base::Time now;
    int64_t want_price;  // tiyn
    int64_t want_list;   // tiyn, 0: none
  } cases[] = {
      {"day before", "890", "2026-08-12", "2026-08-18", base::Time::FromCivil(2026, 8, 11, 23, 59, 59, 0, kAlmaty),
       99000, 0},
      {"first day", "890", "2026-08-12", "2026-08-18", base::Time::FromCivil(2026, 8, 12, 0, 0, 0, 0, kAlmaty), 89000,
       99000},
      {"last day", "890", "2026-08-12", "2026-08-18",
       base::Time::FromCivil(2026, 8, 18, 23, 59, 59, 999999999, kAlmaty), 89000, 99000},
      {"day after", "890", "2026-08-12", "2026-08-18", base::Time::FromCivil(2026, 8, 19, 0, 0, 0, 0, kAlmaty), 99000,
       0},
      {"first day in the shop's zone, still the day before in UTC", "890", "2026-08-12", "2026-08-18",
       base::Time::FromCivil(2026, 8, 11, 19, 30, 0, 0, 0).WithOffset(kAlmaty), 89000, 99000},
      {"a UTC clock reads the UTC date", "890", "2026-08-12", "2026-08-18",
       base::Time::FromCivil(2026, 8, 11, 19, 30, 0, 0, 0), 99000, 0},
      {"equal to the price", "990", "2026-08-12", "2026-08-18",
       base::Time::FromCivil(2026, 8, 14, 12, 0, 0, 0, kAlmaty), 99000, 0},
      {"above the price", "1000.00", "2026-08-12", "2026-08-18",
       base::Time::FromCivil(2026, 8, 14, 12, 0, 0, 0, kAlmaty), 99000, 0},
      {"no days", "890", "", "", base::Time::FromCivil(2001, 1, 1, 0, 0, 0, 0, kAlmaty), 89000, 99000},
      {"first day only, later", "890", "2026-08-12", "", base::Time::FromCivil(2030, 1, 1, 0, 0, 0, 0, kAlmaty), 89000,
       99000},
      {"last day only, earlier", "890", "", "2026-08-18", base::Time::FromCivil(2020, 1, 1, 0, 0, 0, 0, kAlmaty), 89000,
       99000},
      {"last day only, after", "890", "", "2026-08-18", base::Time::FromCivil(2026, 8, 19, 0, 0, 0, 0, kAlmaty), 99000,
       0},
      {"free of charge", "0", "", "", base::Time::FromCivil(2026, 8, 19, 0, 0, 0, 0, kAlmaty), 0, 99000},
  };
  for (const Case& tc : cases) {
    Product banana = Named("banana", {{"ru", "Бананы"}}, true, "Фрукты");
    banana.price = "990.00";
    banana.unit = "kg";
    banana.plu = "4011";
    banana.item_code = "01234";
    banana.barcodes = {"4006381333931"};
    banana.promo_price = tc.promo_price;
    banana.promo_from = tc.from;
    banana.promo_to = tc.to;
    // Declared before the catalogue that takes its function, and so destroyed after it.
    base::SettableClock clock(tc.now);
    auto built = New(Document({banana}), {}, clock.Func());
    ASSERT_TRUE(built.has_value()) << tc.name << ": " << built.error().Message();
    const Catalog& c = **built;

    // All four look-ups must give the same price at the same moment. The GTIN is the stored
    // barcode of 13 digits padded to 14 with a leading zero; the text search, by contrast, does
    // not accept that form.
    std::vector<std::optional<basket::ItemToAdd>> looked_up = {
        c.BySKU("banana"), c.ByPLU("4011"), c.ByItemCode("01234"), c.ByGTIN(catalog::GTIN("04006381333931"))};
    for (const auto& item : looked_up) {
      ASSERT_TRUE(item.has_value()) << tc.name;
      EXPECT_EQ(item->unit_price, money::Amount(tc.want_price)) << tc.name;
      EXPECT_EQ(item->list_price, money::Amount(tc.want_list)) << tc.name;
    }
    // Search and picker give prices as text, so the wanted amounts are formatted the same way; an
    // empty text stands for no earlier price.
    std::string want_text = money::Amount(tc.want_price).String();
    std::string want_was = tc.want_list == 0 ? "" : money::Amount(tc.want_list).String();
    auto found = c.Search("бананы", "ru", DefaultRules(), 0);
    ASSERT_EQ(found.size(), 1u) << tc.name;
    EXPECT_EQ(found[0].price, want_text) << tc.name;
    EXPECT_EQ(found[0].was_price, want_was) << tc.name;
    auto picked = c.Picker("ru", DefaultRules());
    ASSERT_EQ(picked.size(), 1u) << tc.name;
    EXPECT_EQ(picked[0].entries[0].price, want_text) << tc.name;
    EXPECT_EQ(picked[0].entries[0].was_price, want_was) << tc.name;
  }
}

// The same catalogue is asked on both sides of midnight: 23:59 on the 11th plus one minute is the
// first moment of the 12th. The price must therefore be chosen at each look-up; one fixed when the
// catalogue was built would stay at 10000.
TEST(PromotionTest, StartsAtTheDateChangeWithoutARebuild) {
  Product p = Article("a", "Товар", "100");
  p.promo_price = "80";
  p.promo_from = "2026-08-12";
  base::SettableClock clock(base::Time::FromCivil(2026, 8, 11, 23, 59, 0, 0, 5 * 3600));
  auto built = New(Document({p}), {}, clock.Func());
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ((*built)->BySKU("a")->unit_price, money::Amount(10000));
  clock.Advance(base::minutes(1));
  EXPECT_EQ((*built)->BySKU("a")->unit_price, money::Amount(8000));
}

}  // namespace
}  // namespace products

namespace products {
namespace {

using namespace std::string_literals;

// The ranking written plainly, article by article, as the reference for the index.
class ReferenceSearch {
 public:
  // Folds and lower-cases whole texts once, up front, and leaves out disabled and held articles,
  // which the catalogue must not find either.
  explicit ReferenceSearch(const File& doc) {
    for (const Product& p : doc.products) {
      if (p.disabled || p.needs_review) continue;
      Keys& k = articles_.emplace_back();
      k.sku = p.sku;
      k.picker = p.in_picker;
      k.codes = {base::CaseFold(p.sku), base::CaseFold(p.plu)};
      for (const std::string& code : p.barcodes) k.barcodes.push_back(base::CaseFold(code));
      for (const auto& [lang, name] : p.names) k.names.push_back(base::ToLower(name));
    }
  }

  // Scans all articles, gives each its best rank and only then cuts to the limit, so a good match
  // at the end of the document cannot be lost.
  std::vector<std::string> Find(std::string_view query, size_t limit, bool picker_only) const {
    std::string_view q = base::TrimSpace(query);
    // Without this an empty query would equal the empty PLU of articles that have none, and would
    // be contained in any name.
    if (q.empty()) return {};
    std::string folded = base::CaseFold(q), lower = base::ToLower(q);
    std::vector<std::pair<int, std::string>> ranked;
    for (const Keys& k : articles_) {
      if (picker_only && !k.picker) continue;
      bool barcode = false, prefix = false, contains = false;
      for (const std::string& code : k.barcodes) barcode = barcode || code == folded;
      for (const std::string& n : k.names) {
        prefix = prefix || n.starts_with(lower);
        contains = contains || n.find(lower) != std::string::npos;
      }
      // The first condition that holds decides, so an article matching in several ways is listed
      // once, at its best rank: one whose PLU and name both match gets 0, not 2. No match gives -1
      // and is dropped.
      int rank = k.codes[0] == folded || k.codes[1] == folded ? 0 : barcode ? 1 : prefix ? 2 : contains ? 3 : -1;
      if (rank >= 0) ranked.emplace_back(rank, k.sku);
    }
    // The comparison sees only the rank, so the sort has to be stable to keep document order among
    // equals.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (size_t i = 0; i < ranked.size() && i < limit; ++i) out.push_back(ranked[i].second);
    return out;
  }

 private:
  // codes holds exactly two entries, the SKU and then the PLU, which Find reads by index; the PLU
  // may be empty.
  struct Keys {
    std::string sku;
    bool picker = false;
    std::vector<std::string> codes, barcodes, names;
  };
  std::vector<Keys> articles_;
};

TEST(SearchTest, AgreesWithThePlainRanking) {
  // A small set of pieces, many in both cases, makes random texts share sequences often enough for
  // queries to hit. The s suffix on the NUL keeps it as a string of one byte; a plain literal
  // would turn into an empty string.
  const std::vector<std::string> pieces = {"а", "Б", "ә", "Ә", "қ",   "Қ",   "ұ",  "і",   "І", "x",
                                           "Y", "1", "0", " ", "бан", "БАН", "ан", "\0"s, "ё", "Ё"};
  // A fixed seed repeats the same data on each run, so the round and query in a failure message
  // are enough to find it again.
  uint64_t seed = 42;
  auto next = [&](size_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods, so the high ones are used. n
    // must not be zero.
    return static_cast<size_t>((seed >> 33) % n);
  };
  auto text = [&](size_t max_pieces) {
    std::string s;
    for (size_t k = 0, n = 1 + next(max_pieces); k < n; ++k) s += pieces[next(pieces.size())];
    return s;
  };
  for (int round = 0; round < 8; ++round) {
    std::vector<Product> items;
    std::vector<std::string> queries;
    for (int i = 0; i < 120; ++i) {
      Product p = Article("s" + std::to_string(i) + (next(4) == 0 ? "Ә" : ""));
      p.names.clear();
      for (const char* lang : {"kk", "ru", "en"}) {
        if (next(3) != 0) p.names[lang] = text(6);
      }
      // About one article in 27 (a third, three times over) draws no name at all. Its empty name
      // matches no query that has any text.
      if (p.names.empty()) p.names["ru"] = "";
      // About 24 of the 120 articles draw one of 40 PLUs, and some 20 share two barcodes, so
      // clashes are common and are resolved below.
      if (next(5) == 0) p.plu = std::to_string(next(40));
      if (next(6) == 0) p.barcodes = {i % 2 ? "96385074" : "4006381333931"};
      p.in_picker = next(2) == 0;
      p.disabled = next(10) == 0;
      p.needs_review = next(10) == 0;
      items.push_back(p);
      queries.push_back(base::ToUpper(p.sku));
      for (const auto& [lang, name] : p.names) {
        // Cuts by bytes, so a query may begin or end inside a letter. Names of more than two bytes
        // keep next from getting zero. For 7 bytes the start is 0 to 2 and the length 1 to 3,
        // which stays within the name.
        if (name.size() > 2) queries.push_back(name.substr(next(name.size() / 2), 1 + next(name.size() / 2)));
      }
    }
    for (int k = 0; k < 30; ++k) queries.push_back(text(3));
    queries.push_back("96385074");
    queries.push_back(std::to_string(next(40)));
    File doc = Document(items);
    // Codes repeat across the random articles: the first sellable owner keeps each one and
    // later owners are disabled, as the catalogue refuses codes shared by sellable articles.
    std::set<std::string> owned;
    for (Product& p : doc.products) {
      std::vector<std::string> keys = p.barcodes;
      // The prefix keeps a PLU from clashing with a barcode of the same digits.
      if (!p.plu.empty()) keys.push_back("plu:" + p.plu);
      bool clash = false;
      for (const std::string& key : keys) clash = clash || owned.contains(key);
      // Articles already disabled or held neither own a code nor lose one, so a later sellable
      // article may still take it.
      if (p.disabled || p.needs_review) continue;
      if (clash) {
        p.disabled = true;
        continue;
      }
      owned.insert(keys.begin(), keys.end());
    }
    auto c = Build(doc);
    ASSERT_TRUE(c);
    // Built from the document only after the clashes are resolved, so that it leaves out the same
    // articles as the catalogue.
    const ReferenceSearch reference(doc);
    for (const std::string& q : queries) {
      for (size_t limit : {size_t(1), size_t(3), size_t(30)}) {
        for (bool picker : {false, true}) {
          auto got = picker ? c->SearchPicker(q, "ru", DefaultRules(), static_cast<int>(limit))
                            : c->Search(q, "ru", DefaultRules(), static_cast<int>(limit));
          ASSERT_EQ(SKUs(got), reference.Find(q, limit, picker))
              << base::Quote(q) << " limit " << limit << (picker ? " picker" : "") << " round " << round;
        }
      }
    }
  }
}

// The index on its own against the plain ranking, over bytes rather than words: one- and
// two-byte queries, lone UTF-8 lead and continuation bytes, NUL, and enough rows sharing a few
// short sequences that postings run over many skip blocks.
TEST(SearchTest, IndexAgreesOnShortAndInvalidQueries) {
  // Pieces can join into new letters: a lone 0xD0 followed by 0xB6 is "ж", so matches also arise
  // across the seams. The last two leave the index's quick path for lower-casing, the first
  // because its result is not two bytes long, the second because it is three bytes itself.
  const std::vector<std::string> pieces = {"а",
                                           "ж",
                                           "Ж",
                                           "ә",
                                           "Ә",
                                           "a",
                                           "B",
                                           "z",
                                           " ",
                                           "1",
                                           "\0"s,
                                           "\x80",
                                           "\xB6",
                                           "\xD0",
                                           "\xFF",
                                           "жа",
                                           "\xD0\xB6\x80",
                                           "ab",
                                           "ёЁ",
                                           "İ",
                                           "\u2126"};  // İ lower-cases to three bytes, the ohm sign to two
  uint64_t seed = 7;
  auto next = [&](size_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>((seed >> 33) % n);
  };
  auto text = [&](size_t max_pieces) {
    std::string s;
    for (size_t k = 0, n = 1 + next(max_pieces); k < n; ++k) s += pieces[next(pieces.size())];
    return s;
  };
  struct Row {
    std::string sku, plu;
    std::vector<std::string> barcodes, names;
    std::vector<std::string> folded_ids, folded_barcodes, lower_names;  // for the reference
  };
  for (int round = 0; round < 3; ++round) {
    // Enough rows for a common key to fill several skip blocks: a bucket holding all 700 would
    // have 699 / 64 = 10 skip entries.
    std::vector<Row> rows(700);
    SearchIndex index;
    for (size_t i = 0; i < rows.size(); ++i) {
      Row& row = rows[i];
      row.sku = "s" + std::to_string(i);
      // PLUs and barcodes may repeat between rows here. The index, unlike the catalogue, accepts
      // that, so several rows can share the two best ranks.
      if (next(8) == 0) row.plu = text(2);
      if (next(8) == 0) row.barcodes = {text(2)};
      for (size_t k = 0, n = 1 + next(3); k < n; ++k) row.names.push_back(text(8));
      // The index reserves one byte for a text's length and widens it from 128 bytes on; these 14
      // rows are there to reach that case.
      if (i % 50 == 0) row.names.push_back(text(80));  // longer than a one-byte length
      std::vector<std::string_view> barcodes(row.barcodes.begin(), row.barcodes.end());
      std::vector<std::string_view> names(row.names.begin(), row.names.end());
      // The article numbers start at 1000 so that they differ from the row numbers; a result that
      // was not mapped back to articles would show at once.
      index.Add(static_cast<uint32_t>(1000 + i), row.sku, row.plu, barcodes, names);
      // Folded through the base functions directly, so the comparison also checks the index's own
      // shortcuts for ASCII and two-byte letters.
      row.folded_ids = {base::CaseFold(row.sku), base::CaseFold(row.plu)};
      for (const std::string& code : row.barcodes) row.folded_barcodes.push_back(base::CaseFold(code));
      for (const std::string& name : row.names) row.lower_names.push_back(base::ToLower(name));
    }
    index.Finish();
    ASSERT_EQ(index.Rows(), rows.size());

    // The plain ranking, row by row, without a limit.
    auto reference = [&](std::string_view query) {
      // The query is not trimmed, as Rank does not trim either: a single space is searched for as
      // a space.
      std::string folded = base::CaseFold(query), lower = base::ToLower(query);
      std::vector<std::pair<int, uint32_t>> ranked;
      for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        bool barcode = false, prefix = false, contains = false;
        for (const std::string& code : row.folded_barcodes) barcode = barcode || code == folded;
        for (const std::string& n : row.lower_names) {
          prefix = prefix || n.starts_with(lower);
          contains = contains || n.find(lower) != std::string::npos;
        }
        const bool id = row.folded_ids[0] == folded || row.folded_ids[1] == folded;
        int rank = id ? 0 : barcode ? 1 : prefix ? 2 : contains ? 3 : -1;
        if (rank >= 0) ranked.emplace_back(rank, static_cast<uint32_t>(1000 + i));
      }
      std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<uint32_t> out;
      for (const auto& [rank, article] : ranked) out.push_back(article);
      return out;
    };

    // Each piece is a query of its own. The first, two bytes long, makes the index build its short
    // postings; lone bytes such as 0x80 or 0xD0 yield no key at all, so the rows are walked.
    std::vector<std::string> queries = pieces;
    for (int k = 0; k < 60; ++k) queries.push_back(text(3));
    for (int k = 0; k < 120; ++k) {
      // Any run of bytes of a lower-cased name, cut anywhere, also inside a letter.
      const std::string& name = rows[next(rows.size())].lower_names[0];
      const size_t from = next(name.size());
      // The start lies before the end of the name, so at least one byte is left and next does not
      // get zero. With 10 bytes and a start at 8, the length is 1 or 2.
      queries.push_back(name.substr(from, 1 + next(std::min<size_t>(name.size() - from, 6))));
    }
    for (const std::string& q : queries) {
      const std::vector<uint32_t> all = reference(q);
      // The small limits stop the index partway through a rank, while 1000 exceeds the 700 rows
      // and compares the complete ranking. The reference is computed once and cut for each.
      for (size_t limit : {size_t(1), size_t(5), size_t(40), size_t(1000)}) {
        const std::vector<uint32_t> want(all.begin(),
                                         all.begin() + static_cast<ptrdiff_t>(std::min(limit, all.size())));
        ASSERT_EQ(index.Rank(q, limit), want) << base::Quote(q) << " limit " << limit << " round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace products
