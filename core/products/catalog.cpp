// The catalogue's queries: its articles, the look-ups, the picker and search.
#include "core/products/catalog.h"

#include <algorithm>
#include <optional>

#include "core/base/text.h"
#include "core/products/catalog_internal.h"
#include "core/products/product_json.h"

namespace products {

namespace json = base::json;

namespace {

// Answers look-ups, listings and searches from the arrays filled while the catalogue was built. A
// look-up asks a KeyTable for a number, passing a callback that reads the key text back from the
// stored article or GTIN key, then hands a key and a slot to Priced, which picks the item to
// return. Search runs from SearchIndex through Find to MakeEntry, while Picker fills the same
// Entry type from compact copied text, so a change to price, photo or age handling must be made in
// both. Each of the two carries one optional day through its whole answer.
constexpr size_t kDefaultLimit = 30;

}  // namespace

json::value EntryJSON(const Entry& e) { return kEntryJSON.Tree(e); }

json::value GroupJSON(const Group& g) { return kGroupJSON.Tree(g); }

// Takes no lock, and the entry-making methods read photos_ without one, so a call made while other
// threads are reading would be a data race.
void Catalog::UsePhotos(PhotoFunc photos) { photos_ = std::move(photos); }

std::vector<Product> Catalog::All() const {
  std::vector<Product> out;
  out.reserve(articles_.size());
  for (size_t i = 0; i < articles_.size(); ++i) out.push_back(ProductView(articles_[i].packed).Unpack());
  return out;
}

products::File Catalog::File() const {
  products::File f;
  f.version = version_;
  f.embedded_barcodes = embedded_barcodes_;
  f.products = All();
  return f;
}

// Scans every article, because held ones have no index of their own. Only the matches are
// unpacked; the flag is read from the packed form.
std::vector<Product> Catalog::NeedsReview() const {
  std::vector<Product> out;
  for (size_t i = 0; i < articles_.size(); ++i) {
    const ProductView view(articles_[i].packed);
    if (view.needs_review) out.push_back(view.Unpack());
  }
  return out;
}

uint32_t Catalog::FindArticle(std::string_view sku) const {
  return by_sku_.Find(sku, [&](uint32_t a) { return SKUOf(a); });
}

// The field names the ProductView member that the table was keyed by. Passing a table with another
// field would compare the key with the wrong text and miss.
uint32_t Catalog::Sellable(const KeyTable& table, std::string_view key, std::string_view ProductView::*field) const {
  const uint32_t found = table.Find(key, [&](uint32_t a) { return ProductView(articles_[a].packed).*field; });
  return found != KeyTable::kNone && articles_[found].sellable ? found : KeyTable::kNone;
}

// The table leads to a GTIN key rather than an article, so the item returned carries the very
// barcode that was asked for. No sellable check is needed, since only sellable articles get keys.
FoundItem Catalog::ByGTIN(const catalog::GTIN& gtin) const {
  const uint32_t g = by_gtin_.Find(gtin.String(), [&](uint32_t k) { return gtins_[k].Digits(); });
  if (g == KeyTable::kNone) return FoundItem();
  const GTINKey& key = gtins_[g];
  return FoundItem(&Priced(key, key.barcode));
}

FoundItem Catalog::ByItemCode(std::string_view code) const {
  const uint32_t a = Sellable(by_item_code_, code, &ProductView::item_code);
  if (a == KeyTable::kNone) return FoundItem();
  // The slot coded comes just after the GTIN slots. An article with two barcodes has its GTIN
  // items in slots 0 and 1 and this one, without a GTIN, in slot 2.
  return FoundItem(&Priced(gtins_[articles_[a].first_key], articles_[a].coded));
}

FoundItem Catalog::BySKU(std::string_view sku) const {
  const uint32_t a = FindArticle(sku);  // the SKU is read without unpacking the rest
  if (a == KeyTable::kNone || !articles_[a].sellable) return FoundItem();
  // Slot 0 is the first barcode's item. For an article without barcodes, coded is 0 too, so the
  // same slot gives its item without a GTIN.
  return FoundItem(&Priced(gtins_[articles_[a].first_key], 0));
}

FoundItem Catalog::ByPLU(std::string_view plu) const {
  const uint32_t a = Sellable(by_plu_, base::TrimSpace(plu), &ProductView::plu);
  return a != KeyTable::kNone ? FoundItem(&Priced(gtins_[articles_[a].first_key], 0)) : FoundItem();
}

// An unknown SKU gives nullopt, which a caller can tell from any name. The name is copied out, so
// it may outlive the catalogue.
std::optional<std::string> Catalog::NameIn(std::string_view sku, std::string_view language) const {
  const uint32_t a = FindArticle(sku);
  if (a == KeyTable::kNone) return std::nullopt;
  return std::string(ProductView(articles_[a].packed).Name(language));
}

std::string Catalog::PhotoURL(std::string_view sku) const {
  // Calling an empty std::function throws, so the missing function is answered here.
  if (!photos_) return "";
  return photos_(sku);
}

std::vector<BarcodeRow> Catalog::Barcodes(std::string_view language) const {
  std::vector<BarcodeRow> out;
  for (size_t i = 0; i < articles_.size(); ++i) {
    const ProductView p(articles_[i].packed);
    if (p.disabled || p.barcode_count == 0) continue;
    // Both texts are made once per article and copied into each of its rows.
    std::string sku(p.sku), name(p.Name(language));
    p.EachBarcode([&](std::string_view code) { out.push_back(BarcodeRow{sku, name, std::string(code)}); });
  }
  return out;
}

// The index must be that of a sellable article: only those get a place in promotions_, while
// promoted may be set on others whose promotion is still 0. The search indexes hold sellable
// articles only. The entry must arrive fresh, as was_price, photo and the like are written only
// when they apply.
void Catalog::MakeEntry(uint32_t index, std::string_view language, const policy::RuleSet& rules,
                        std::optional<Date>& today, Entry& e) const {
  const Article& a = articles_[index];
  const ProductView p(a.packed);
  e.sku = p.sku;
  e.name = p.Name(language);
  // The price the article's item gives: a live promotion's, with the regular one as it was.
  if (Live(a.promoted, a.promotion, today)) {
    e.price = promotions_[a.promotion].price.String();
    if (!a.price.IsZero()) e.was_price = a.price.String();
  } else {
    e.price = a.price.String();
  }
  e.unit = p.unit;
  e.by_weight = p.ByWeight();
  e.group = p.group;
  e.plu = p.plu;
  // Reads e.sku, so the SKU has to be filled in first.
  if (photos_) e.photo = photos_(e.sku);
  e.restricted = a.restrictions.Bits() != 0;
  e.min_age = rules.AgeFor(a.restrictions);
}

// Works from picker_, picker_names_ and picker_text_ without touching the packed articles.
// Language, day, rules and photos are applied here on every call; the rest was prepared by
// Builder::Add.
std::vector<Group> Catalog::Picker(std::string_view language, const policy::RuleSet& rules) const {
  std::optional<Date> today;
  std::vector<Group> out;
  out.reserve(picker_.size());
  const std::string_view text = picker_text_;
  for (const PickerGroup& g : picker_) {
    Group& group = out.emplace_back();
    group.name = g.name;
    group.entries.resize(g.entries.size());
    for (size_t k = 0; k < g.entries.size(); ++k) {
      const PickerEntry& pe = g.entries[k];
      Entry& e = group.entries[k];
      // The four texts lie end to end from pe.text, in the order Builder::Add appended them. With
      // sizes 2, 2, 3 and 4, the SKU starts at 0, the unit at 2, the PLU at 4 and the price at 7.
      std::string_view texts = text.substr(pe.text);
      e.sku = texts.substr(0, pe.sku_size);
      e.unit = texts.substr(pe.sku_size, pe.unit_size);
      e.plu = texts.substr(pe.sku_size + pe.unit_size, pe.plu_size);
      const std::string_view price = texts.substr(pe.sku_size + pe.unit_size + pe.plu_size, pe.price_size);
      e.group = g.group;
      e.by_weight = pe.by_weight;
      e.restricted = pe.restrictions.Bits() != 0;
      // Product::Name over the copied names.
      std::string_view in_language, ru, first;
      for (uint32_t n = pe.first_name; n < pe.first_name + pe.names; ++n) {
        const PickerName& pn = picker_names_[n];
        std::string_view lang = text.substr(pn.lang, pn.lang_size), name = text.substr(pn.name, pn.name_size);
        // Languages are matched exactly. The loop runs to the end because a later name may be the
        // requested one, which wins over Russian, then the first name, then the SKU.
        if (lang == language) in_language = name;
        if (lang == "ru") ru = name;
        if (first.empty()) first = name;
      }
      if (!in_language.empty()) {
        e.name = in_language;
      } else if (!ru.empty()) {
        e.name = ru;
      } else if (!first.empty()) {
        e.name = first;
      } else {
        e.name = e.sku;
      }
      // A live promotion as Priced gives it: its price, the regular one as the price it was.
      if (Live(pe.promotion != UINT32_MAX, pe.promotion, today)) {
        e.price = promotions_[pe.promotion].price.String();
        // A zero regular price is not shown as a former price; was_price then stays empty.
        if (!pe.price.IsZero()) e.was_price = pe.price.String();
      } else {
        e.price = price;
      }
      if (photos_) e.photo = photos_(e.sku);
      e.min_age = rules.AgeFor(pe.restrictions);
    }
  }
  return out;
}

// The picker flag is set only after an article has proved sellable, so it needs no separate check
// for that.
bool Catalog::InPicker(std::string_view sku) const {
  const uint32_t a = FindArticle(base::TrimSpace(sku));
  return a != KeyTable::kNone && articles_[a].picker;
}

std::vector<Entry> Catalog::Search(std::string_view query, std::string_view language, const policy::RuleSet& rules,
                                   int limit) const {
  // The sign is tested before the cast, because a negative limit turned into size_t would become
  // huge. A limit of -1 therefore gives 30 and a limit of 5 stays 5.
  return Find(query, language, limit <= 0 ? kDefaultLimit : static_cast<size_t>(limit), search_all_, rules);
}

std::vector<Entry> Catalog::SearchPicker(std::string_view query, std::string_view language,
                                         const policy::RuleSet& rules, int limit) const {
  return Find(query, language, limit <= 0 ? kDefaultLimit : static_cast<size_t>(limit), search_picker_, rules);
}

// The body of both searches, which differ only in the index they pass. The entries keep the order
// in which Rank returned the articles.
std::vector<Entry> Catalog::Find(std::string_view query, std::string_view language, size_t limit,
                                 const SearchIndex& index, const policy::RuleSet& rules) const {
  std::string_view trimmed = base::TrimSpace(query);
  // White space alone counts as an empty query and ends here, before the index is asked.
  if (trimmed.empty()) return {};
  std::vector<uint32_t> articles = index.Rank(trimmed, limit);
  std::optional<Date> today;
  std::vector<Entry> out(articles.size());
  for (size_t k = 0; k < articles.size(); ++k) MakeEntry(articles[k], language, rules, today, out[k]);
  return out;
}

}  // namespace products
