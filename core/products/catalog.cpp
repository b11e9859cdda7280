#include "core/products/catalog.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/money/money.h"

namespace products {

namespace json = base::json;

namespace {

// Unit-of-measure codes of the national classifier, as the fiscal receipt wants them.
constexpr std::string_view kUnitKilogram = "166";
constexpr std::string_view kUnitPiece = "796";
constexpr std::string_view kNoGroup = "—";
constexpr size_t kDefaultLimit = 30;

struct VATName {
  std::string_view name;
  int32_t rate;
};
constexpr std::array<VATName, 5> kVATNames = {{{"16", 1600}, {"10", 1000}, {"5", 500}, {"0", 0}, {"exempt", -1}}};

struct MarkingName {
  std::string_view name;
  policy::MarkingType type;
};
constexpr std::array<MarkingName, 5> kMarkingNames = {{{"none", policy::MarkingType::kNone},
                                                       {"tobacco", policy::MarkingType::kTobacco},
                                                       {"beer", policy::MarkingType::kBeer},
                                                       {"motor-oil", policy::MarkingType::kMotorOil},
                                                       {"textile", policy::MarkingType::kTextile}}};

struct KindName {
  std::string_view name;
  catalog::ValueKind kind;
};
constexpr std::array<KindName, 3> kKindNames = {{{"weight-grams", catalog::ValueKind::kWeightGrams},
                                                 {"price-tenge", catalog::ValueKind::kPriceTenge},
                                                 {"price-tiyn", catalog::ValueKind::kPriceTiyn}}};

// The names of the module's tables are read lower-cased and trimmed.
std::string TableKey(std::string_view text) { return base::ToLower(base::TrimSpace(text)); }

base::Result<basket::ItemToAdd> ToItem(const Product& p, const Categories& categories) {
  auto price = money::ParseTenge(p.price);
  if (!price) return base::Fail(base::Errorf("products: %s: price: %w", p.sku, price.error()));
  if (*price < money::Amount{0}) return base::Fail(base::Errorf("products: %s: negative price %s", p.sku, *price));

  std::string vat_key = TableKey(p.vat);
  auto vat = std::find_if(kVATNames.begin(), kVATNames.end(), [&](const VATName& v) { return v.name == vat_key; });
  if (vat == kVATNames.end()) {
    return base::Fail(
        base::Errorf("products: %s: %w", p.sku, base::Errorf("unknown VAT rate %q (16, 10, 5, 0, exempt)", p.vat)));
  }

  if (p.unit.empty()) return base::Fail(base::Errorf("products: %s: unit is required (piece, kg)", p.sku));
  if (p.unit != "piece" && p.unit != "kg") {
    return base::Fail(base::Errorf("products: %s: unknown unit %q (piece, kg)", p.sku, p.unit));
  }
  if (p.names.empty()) return base::Fail(base::Errorf("products: %s: has no names", p.sku));

  policy::Restriction restrictions;
  for (const std::string& id : p.categories) {
    auto it = categories.find(id);
    if (it == categories.end()) {
      return base::Fail(
          base::Errorf("products: %s: unknown category %q — add it to config.json or fix the spelling", p.sku, id));
    }
    restrictions |= it->second;
  }

  policy::MarkingType marking = policy::MarkingType::kNone;
  if (!p.marking.empty()) {
    std::string key = TableKey(p.marking);
    auto it =
        std::find_if(kMarkingNames.begin(), kMarkingNames.end(), [&](const MarkingName& m) { return m.name == key; });
    if (it == kMarkingNames.end()) {
      return base::Fail(
          base::Errorf("products: %s: %w", p.sku,
                       base::Errorf("unknown marking %q (none, tobacco, beer, motor-oil, textile)", p.marking)));
    }
    marking = it->type;
  }

  if (p.max_qty < 0) return base::Fail(base::Errorf("products: %s: negative maxQty", p.sku));
  if (p.min_weight < 0 || p.max_weight < 0) {
    return base::Fail(base::Errorf("products: %s: negative weight bound", p.sku));
  }
  if (p.max_weight > 0 && p.max_weight < p.min_weight) {
    return base::Fail(
        base::Errorf("products: %s: minWeight %d is above maxWeight %d", p.sku, p.min_weight, p.max_weight));
  }

  basket::ItemToAdd item;
  item.sku = p.sku;
  item.ntin = p.ntin;
  item.name = p.Name("ru");
  item.unit = std::string(p.ByWeight() ? kUnitKilogram : kUnitPiece);
  item.qty = money::Units(1);
  item.unit_price = *price;
  item.vat_rate = money::VATRate(vat->rate);
  item.restrictions = restrictions;
  item.marking = marking;
  item.max_qty = money::Units(p.max_qty);
  item.min_weight = money::Qty(p.min_weight);  // grams are thousandths of a kilogram
  item.max_weight = money::Qty(p.max_weight);
  item.weighed = p.ByWeight();
  return item;
}

// The highest age among the rule set's categories wholly within the restriction bits.
int MinAgeFor(policy::Restriction restrictions, const policy::RuleSet& rules) {
  int age = 0;
  for (const policy::Category& c : rules.categories) {
    if (c.bit.Bits() != 0 && (c.bit & restrictions) == c.bit) age = std::max(age, c.min_age);
  }
  return age;
}

}  // namespace

std::vector<std::string> VATNames() {
  std::vector<std::string> out;
  for (const VATName& v : kVATNames) out.emplace_back(v.name);
  return out;
}

json::value EntryJSON(const Entry& e) {
  json::object o;
  o["sku"] = e.sku;
  o["name"] = e.name;
  o["price"] = e.price;
  base::PutOmitEmpty(o, "wasPrice", json::value(e.was_price));
  o["unit"] = e.unit;
  o["byWeight"] = e.by_weight;
  base::PutOmitEmpty(o, "group", json::value(e.group));
  base::PutOmitEmpty(o, "plu", json::value(e.plu));
  base::PutOmitEmpty(o, "photo", json::value(e.photo));
  base::PutOmitEmpty(o, "restricted", json::value(e.restricted));
  base::PutOmitEmpty(o, "minAge", json::value(e.min_age));
  return o;
}

json::value GroupJSON(const Group& g) {
  json::array entries;
  entries.reserve(g.entries.size());
  for (const Entry& e : g.entries) entries.push_back(EntryJSON(e));
  json::object o;
  o["name"] = g.name;
  o["entries"] = std::move(entries);
  return o;
}

base::Result<std::shared_ptr<Catalog>> New(products::File document, const Categories& categories, base::Clock clock) {
  if (!clock) return base::Fail(base::Error::New("products: no clock"));
  std::shared_ptr<Catalog> c(new Catalog());
  c->version_ = document.version == 0 ? 1 : document.version;
  c->embedded_barcodes_ = std::move(document.embedded_barcodes);
  c->products_ = std::move(document.products);
  c->clock_ = std::move(clock);
  if (auto st = c->Build(categories); !st) return base::Fail(st.error());
  return c;
}

base::Result<std::shared_ptr<Catalog>> FromRows(std::vector<Product> products, std::vector<EmbeddedBarcode> templates,
                                                const Categories& categories, base::Clock clock) {
  products::File document;
  document.version = 1;
  document.embedded_barcodes = std::move(templates);
  document.products = std::move(products);
  return New(std::move(document), categories, std::move(clock));
}

base::Status Catalog::Build(const Categories& categories) {
  for (const EmbeddedBarcode& b : embedded_barcodes_) {
    std::string key = TableKey(b.value);
    auto kind = std::find_if(kKindNames.begin(), kKindNames.end(), [&](const KindName& k) { return k.name == key; });
    if (kind == kKindNames.end()) {
      return base::Fail(
          base::Errorf("products: embedded barcode %q: %w", b.name,
                       base::Errorf("unknown value kind %q (weight-grams, price-tenge, price-tiyn)", b.value)));
    }
    templates_.Templates.push_back(catalog::EmbeddedTemplate{b.name, b.pattern, kind->kind});
  }
  if (auto st = templates_.Validate(); !st) return st;

  articles_.reserve(products_.size());
  by_sku_.reserve(products_.size());
  for (size_t i = 0; i < products_.size(); ++i) {
    const Product& p = products_[i];
    if (p.sku.empty()) return base::Fail(base::Errorf("products: entry %d has no sku", i));
    auto promotion = ParsePromotion(p);
    if (!promotion) return base::Fail(promotion.error());
    if (by_sku_.contains(p.sku)) return base::Fail(base::Errorf("products: duplicate sku %q", p.sku));
    auto item = ToItem(p, categories);
    if (!item) return base::Fail(item.error());

    const uint32_t index = static_cast<uint32_t>(i);
    by_sku_.emplace(p.sku, index);
    Article& a = articles_.emplace_back();
    a.item = std::move(*item);
    if (promotion->present) a.promotion = promotion->promotion;
    if (p.disabled || p.needs_review) continue;

    a.sellable = true;
    a.picker = p.in_picker;
    ++sellable_;
    for (const std::string& code : p.barcodes) {
      auto gtin = catalog::Normalize(code);
      if (!gtin) return base::Fail(base::Errorf("products: %s: barcode %q: %w", p.sku, code, gtin.error()));
      auto [it, added] = by_gtin_.emplace(gtin->String(), index);
      if (!added) {
        return base::Fail(
            base::Errorf("products: barcode %q belongs to both %q and %q", code, products_[it->second].sku, p.sku));
      }
      if (a.first_gtin.Empty()) a.first_gtin = *gtin;
    }
    if (!p.item_code.empty()) {
      auto [it, added] = by_item_code_.emplace(p.item_code, index);
      if (!added) {
        return base::Fail(base::Errorf("products: scale item code %q belongs to both %q and %q", p.item_code,
                                       products_[it->second].sku, p.sku));
      }
    }
    if (!p.plu.empty()) {
      auto [it, added] = by_plu_.emplace(p.plu, index);
      if (!added) {
        return base::Fail(
            base::Errorf("products: PLU %q belongs to both %q and %q", p.plu, products_[it->second].sku, p.sku));
      }
    }
  }
  BuildSearchIndex();
  return base::Ok();
}

void Catalog::SearchIndex::Add(uint32_t article, const Product& p) {
  Row row;
  row.article = article;
  row.first_code = code_spans.size();
  auto add_code = [&](const std::string& text) {
    code_spans.push_back(Span{codes.size(), text.size()});
    codes.append(text);
  };
  add_code(base::CaseFold(p.sku));
  add_code(base::CaseFold(p.plu));
  for (const std::string& code : p.barcodes) add_code(base::CaseFold(code));
  row.barcodes = static_cast<uint32_t>(p.barcodes.size());
  row.first_name = name_spans.size();
  row.names_begin = names.size();
  for (const auto& [lang, name] : p.names) {
    if (name.empty()) continue;
    std::string lower = base::ToLower(name);
    name_spans.push_back(Span{names.size(), lower.size()});
    names.append(lower);
    names.push_back('\0');
    ++row.names;
  }
  row.names_end = names.size();
  rows.push_back(row);
}

void Catalog::BuildSearchIndex() {
  std::unordered_map<std::string_view, size_t> groups;
  search_all_.rows.reserve(sellable_);
  for (uint32_t i = 0; i < articles_.size(); ++i) {
    const Article& a = articles_[i];
    if (!a.sellable) continue;
    const Product& p = products_[i];
    search_all_.Add(i, p);
    if (!a.picker) continue;
    search_picker_.Add(i, p);
    std::string_view group = p.group.empty() ? kNoGroup : std::string_view(p.group);
    auto [it, added] = groups.emplace(group, picker_.size());
    if (added) picker_.push_back(PickerGroup{std::string(group), {}});
    picker_[it->second].articles.push_back(i);
  }
}

void Catalog::UsePhotos(PhotoFunc photos) { photos_ = std::move(photos); }

products::File Catalog::File() const {
  products::File f;
  f.version = version_;
  f.embedded_barcodes = embedded_barcodes_;
  f.products = products_;
  return f;
}

std::vector<Product> Catalog::NeedsReview() const {
  std::vector<Product> out;
  for (const Product& p : products_) {
    if (p.needs_review) out.push_back(p);
  }
  return out;
}

const Catalog::Article* Catalog::Sellable(const Index& index, std::string_view key) const {
  auto it = index.find(key);
  if (it == index.end()) return nullptr;
  const Article& a = articles_[it->second];
  return a.sellable ? &a : nullptr;
}

basket::ItemToAdd Catalog::Priced(const Article& article) const {
  std::optional<Date> today;
  return Priced(article, today);
}

basket::ItemToAdd Catalog::Priced(const Article& article, std::optional<Date>& today) const {
  basket::ItemToAdd item = article.item;
  if (!article.promotion) return item;
  if (!today) today = DateOf(clock_());
  const Promotion& promo = *article.promotion;
  if (promo.LiveOn(*today) && promo.price < item.unit_price) {
    item.list_price = item.unit_price;
    item.unit_price = promo.price;
  }
  return item;
}

std::optional<basket::ItemToAdd> Catalog::ByGTIN(const catalog::GTIN& gtin) const {
  const Article* a = Sellable(by_gtin_, gtin.String());
  if (a == nullptr) return std::nullopt;
  basket::ItemToAdd item = Priced(*a);
  item.gtin = gtin;
  return item;
}

std::optional<basket::ItemToAdd> Catalog::ByItemCode(std::string_view code) const {
  const Article* a = Sellable(by_item_code_, code);
  if (a == nullptr) return std::nullopt;
  return Priced(*a);
}

std::optional<basket::ItemToAdd> Catalog::BySKU(std::string_view sku) const {
  const Article* a = Sellable(by_sku_, sku);
  if (a == nullptr) return std::nullopt;
  basket::ItemToAdd item = Priced(*a);
  item.gtin = a->first_gtin;
  return item;
}

std::optional<basket::ItemToAdd> Catalog::ByPLU(std::string_view plu) const {
  const Article* a = Sellable(by_plu_, base::TrimSpace(plu));
  if (a == nullptr) return std::nullopt;
  basket::ItemToAdd item = Priced(*a);
  item.gtin = a->first_gtin;
  return item;
}

std::optional<std::string> Catalog::NameIn(std::string_view sku, std::string_view language) const {
  auto it = by_sku_.find(sku);
  if (it == by_sku_.end()) return std::nullopt;
  return products_[it->second].Name(language);
}

std::string Catalog::PhotoURL(std::string_view sku) const {
  if (!photos_) return "";
  return photos_(sku);
}

std::vector<BarcodeRow> Catalog::Barcodes(std::string_view language) const {
  std::vector<BarcodeRow> out;
  for (const Product& p : products_) {
    if (p.disabled || p.barcodes.empty()) continue;
    std::string name = p.Name(language);
    for (const std::string& code : p.barcodes) out.push_back(BarcodeRow{p.sku, name, code});
  }
  return out;
}

Entry Catalog::MakeEntry(uint32_t index, std::string_view language, const policy::RuleSet& rules,
                         std::optional<Date>& today) const {
  const Product& p = products_[index];
  basket::ItemToAdd item = Priced(articles_[index], today);
  Entry e;
  e.sku = p.sku;
  e.name = p.Name(language);
  e.price = item.unit_price.String();
  if (!item.list_price.IsZero()) e.was_price = item.list_price.String();
  e.unit = p.unit;
  e.by_weight = p.ByWeight();
  e.group = p.group;
  e.plu = p.plu;
  e.photo = PhotoURL(p.sku);
  e.restricted = item.restrictions.Bits() != 0;
  e.min_age = MinAgeFor(item.restrictions, rules);
  return e;
}

std::vector<Group> Catalog::Picker(std::string_view language, const policy::RuleSet& rules) const {
  std::optional<Date> today;
  std::vector<Group> out;
  out.reserve(picker_.size());
  for (const PickerGroup& g : picker_) {
    Group& group = out.emplace_back();
    group.name = g.name;
    group.entries.reserve(g.articles.size());
    for (uint32_t index : g.articles) group.entries.push_back(MakeEntry(index, language, rules, today));
  }
  return out;
}

bool Catalog::InPicker(std::string_view sku) const {
  auto it = by_sku_.find(base::TrimSpace(sku));
  return it != by_sku_.end() && articles_[it->second].picker;
}

std::vector<Entry> Catalog::Search(std::string_view query, std::string_view language, const policy::RuleSet& rules,
                                   int limit) const {
  return Find(query, language, limit <= 0 ? kDefaultLimit : static_cast<size_t>(limit), search_all_, rules);
}

std::vector<Entry> Catalog::SearchPicker(std::string_view query, std::string_view language,
                                         const policy::RuleSet& rules, int limit) const {
  return Find(query, language, limit <= 0 ? kDefaultLimit : static_cast<size_t>(limit), search_picker_, rules);
}

std::vector<Entry> Catalog::Find(std::string_view query, std::string_view language, size_t limit,
                                 const SearchIndex& index, const policy::RuleSet& rules) const {
  std::string_view trimmed = base::TrimSpace(query);
  if (trimmed.empty()) return {};
  const std::string folded = base::CaseFold(trimmed);
  const std::string lower = base::ToLower(trimmed);
  // Names are NUL-separated in the index, so a match of a query without NUL lies in one name.
  const bool scan = lower.find('\0') == std::string::npos;
  const char* names = index.names.data();
  const size_t names_size = index.names.size();
  size_t next = 0;  // offset of the next match in the names at or after the current row
  bool have_next = false;

  // Hits by rank in document order. A rank whose hits and those of every better rank already
  // fill the limit cannot place another article, so its test is skipped; once rank 0 alone
  // fills it the walk ends.
  std::array<std::vector<uint32_t>, 4> hits;
  auto filled = [&](size_t rank) {
    size_t n = 0;
    for (size_t r = 0; r <= rank; ++r) n += hits[r].size();
    return n >= limit;
  };
  for (const SearchIndex::Row& row : index.rows) {
    if (filled(0)) break;
    if (index.Code(row.first_code) == folded || index.Code(row.first_code + 1) == folded) {
      hits[0].push_back(row.article);
      continue;
    }
    if (filled(1)) continue;
    bool barcode = false;
    for (uint32_t k = 0; k < row.barcodes && !barcode; ++k) barcode = index.Code(row.first_code + 2 + k) == folded;
    if (barcode) {
      hits[1].push_back(row.article);
      continue;
    }
    if (filled(2)) continue;
    bool contains = false;
    if (scan) {
      if (!have_next || next < row.names_begin) {
        const void* found = memmem(names + row.names_begin, names_size - row.names_begin, lower.data(), lower.size());
        next = found ? static_cast<size_t>(static_cast<const char*>(found) - names) : names_size;
        have_next = true;
      }
      contains = next < row.names_end;
    } else {
      for (uint32_t k = 0; k < row.names && !contains; ++k) {
        contains = index.Name(row.first_name + k).find(lower) != std::string_view::npos;
      }
    }
    if (!contains) continue;
    bool prefix = false;
    for (uint32_t k = 0; k < row.names && !prefix; ++k) prefix = index.Name(row.first_name + k).starts_with(lower);
    if (prefix) {
      hits[2].push_back(row.article);
    } else if (!filled(3)) {
      hits[3].push_back(row.article);
    }
  }

  std::optional<Date> today;
  std::vector<Entry> out;
  for (const auto& rank : hits) {
    for (uint32_t index_of : rank) {
      if (out.size() == limit) return out;
      out.push_back(MakeEntry(index_of, language, rules, today));
    }
  }
  return out;
}

}  // namespace products
