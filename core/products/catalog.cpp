#include "core/products/catalog.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <bit>
#include <span>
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
constexpr uint32_t kPromotedBit = 1u << 31;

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

// Product::Name without the copy: the name in language when non-empty, else the "ru" name, else
// the first non-empty name in ascending language order, else the SKU.
const std::string& NameRef(const Product& p, std::string_view language) {
  const std::string* ru = nullptr;
  const std::string* first = nullptr;
  for (const auto& [lang, name] : p.names) {
    if (name.empty()) continue;
    if (lang == language) return name;
    if (lang == "ru") ru = &name;
    if (first == nullptr) first = &name;
  }
  return ru ? *ru : first ? *first : p.sku;
}

// Amount::String into out without formatting through printf: "-", the tenge, ".", two digits.
void SetAmountText(std::string& out, money::Amount amount) {
  const int64_t tiyn = amount.Tiyn();
  const uint64_t m = tiyn < 0 ? 0 - static_cast<uint64_t>(tiyn) : static_cast<uint64_t>(tiyn);
  char buf[32];
  char* end = buf + sizeof buf;
  char* at = end;
  const uint64_t frac = m % 100;
  *--at = static_cast<char>('0' + frac % 10);
  *--at = static_cast<char>('0' + frac / 10);
  *--at = '.';
  uint64_t whole = m / 100;
  do {
    *--at = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  if (tiyn < 0) *--at = '-';
  out.assign(at, static_cast<size_t>(end - at));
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
  records_.reserve(products_.size());
  record_article_.reserve(products_.size());
  by_sku_.reserve(products_.size());
  by_gtin_.reserve(products_.size());
  std::vector<std::pair<uint32_t*, catalog::GTIN>> gtins;  // an article's records by GTIN, to fill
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
    if (promotion->present) {
      a.promotion = promotion->promotion;
      a.promoted = a.promotion.price < item->unit_price;
    }
    if (p.disabled || p.needs_review) continue;

    a.sellable = true;
    a.picker = p.in_picker;
    ++sellable_;
    gtins.clear();
    for (const std::string& code : p.barcodes) {
      auto gtin = catalog::Normalize(code);
      if (!gtin) return base::Fail(base::Errorf("products: %s: barcode %q: %w", p.sku, code, gtin.error()));
      auto [it, added] = by_gtin_.emplace(gtin->String(), UINT32_MAX);
      if (!added) {
        // A record not yet filled in is this article's own: it repeats a barcode.
        const uint32_t owner = it->second == UINT32_MAX ? index : record_article_[it->second];
        return base::Fail(
            base::Errorf("products: barcode %q belongs to both %q and %q", code, products_[owner].sku, p.sku));
      }
      gtins.emplace_back(&it->second, std::move(*gtin));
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
    // The records: under each GTIN (the first also for SKU and PLU), and without one.
    if (gtins.empty()) {
      a.record = a.coded_record = AddRecord(index, *item);
      continue;
    }
    if (!p.item_code.empty()) a.coded_record = AddRecord(index, *item);
    for (size_t k = 0; k < gtins.size(); ++k) {
      item->gtin = std::move(gtins[k].second);
      *gtins[k].first = AddRecord(index, *item);
      if (k == 0) a.record = *gtins[k].first;
    }
  }
  BuildSearchIndex();
  return base::Ok();
}

void Catalog::BuildSearchIndex() {
  std::unordered_map<std::string_view, size_t> groups;
  std::vector<std::string_view> barcodes, names;
  auto add = [&](SearchIndex& index, uint32_t article, const Product& p) {
    barcodes.assign(p.barcodes.begin(), p.barcodes.end());
    names.clear();
    for (const auto& [lang, name] : p.names) {
      if (!name.empty()) names.push_back(name);
    }
    index.Add(article, p.sku, p.plu, barcodes, names);
  };
  for (uint32_t i = 0; i < articles_.size(); ++i) {
    const Article& a = articles_[i];
    if (!a.sellable) continue;
    const Product& p = products_[i];
    add(search_all_, i, p);
    if (!a.picker) continue;
    add(search_picker_, i, p);
    std::string_view group = p.group.empty() ? kNoGroup : std::string_view(p.group);
    auto [it, added] = groups.emplace(group, picker_.size());
    if (added) picker_.push_back(PickerGroup{std::string(group), {}, {}, {}, {}, {}});
    PickerGroup& g = picker_[it->second];
    g.articles.push_back(i);
    g.records.push_back(a.record | (a.promoted ? kPromotedBit : 0u));
    Entry& e = g.entries.emplace_back();
    e.sku = p.sku;
    e.unit = p.unit;
    e.by_weight = p.ByWeight();
    e.group = p.group;
    e.plu = p.plu;
    const basket::ItemToAdd& item = records_[a.record];
    g.restrictions.push_back(item.restrictions);
    e.restricted = item.restrictions.Bits() != 0;
    if (!a.promoted) SetAmountText(e.price, item.unit_price);
    PickerGroup::Names& names = g.names.emplace_back();
    names.first = static_cast<uint32_t>(picker_names_.size());
    for (const auto& [lang, name] : p.names) {
      if (name.empty()) continue;
      PickerName& n = picker_names_.emplace_back();
      n.lang = static_cast<uint32_t>(picker_text_.size());
      n.lang_size = static_cast<uint32_t>(lang.size());
      picker_text_ += lang;
      n.name = static_cast<uint32_t>(picker_text_.size());
      n.name_size = static_cast<uint32_t>(name.size());
      picker_text_ += name;
      ++names.count;
    }
  }
  search_all_.Finish();
  search_picker_.Finish();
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

uint32_t Catalog::AddRecord(uint32_t article, const basket::ItemToAdd& item) {
  const uint32_t record = static_cast<uint32_t>(records_.size());
  records_.push_back(item);
  record_article_.push_back(article);
  const Article& a = articles_[article];
  if (a.promoted) {
    basket::ItemToAdd& twin = records_.emplace_back(item);
    twin.list_price = item.unit_price;
    twin.unit_price = a.promotion.price;
    record_article_.push_back(article);
  }
  return record;
}

const basket::ItemToAdd& Catalog::Priced(uint32_t record) const {
  std::optional<Date> today;
  return Priced(record, today);
}

const basket::ItemToAdd& Catalog::Priced(uint32_t record, std::optional<Date>& today) const {
  const Article& a = articles_[record_article_[record]];
  if (!a.promoted) return records_[record];
  if (!today) today = DateOf(clock_());
  return records_[record + (a.promotion.LiveOn(*today) ? 1 : 0)];
}

FoundItem Catalog::ByGTIN(const catalog::GTIN& gtin) const {
  auto it = by_gtin_.find(gtin.String());
  if (it == by_gtin_.end()) return FoundItem();
  return FoundItem(&Priced(it->second));
}

FoundItem Catalog::ByItemCode(std::string_view code) const {
  const Article* a = Sellable(by_item_code_, code);
  return a ? FoundItem(&Priced(a->coded_record)) : FoundItem();
}

FoundItem Catalog::BySKU(std::string_view sku) const {
  const Article* a = Sellable(by_sku_, sku);
  return a ? FoundItem(&Priced(a->record)) : FoundItem();
}

FoundItem Catalog::ByPLU(std::string_view plu) const {
  const Article* a = Sellable(by_plu_, base::TrimSpace(plu));
  return a ? FoundItem(&Priced(a->record)) : FoundItem();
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

void Catalog::MakeEntry(uint32_t index, std::string_view language, const policy::RuleSet& rules,
                        std::optional<Date>& today, Entry& e) const {
  const Product& p = products_[index];
  const basket::ItemToAdd& item = Priced(articles_[index].record, today);
  e.sku = p.sku;
  e.name = NameRef(p, language);
  SetAmountText(e.price, item.unit_price);
  if (!item.list_price.IsZero()) SetAmountText(e.was_price, item.list_price);
  e.unit = p.unit;
  e.by_weight = p.ByWeight();
  e.group = p.group;
  e.plu = p.plu;
  if (photos_) e.photo = photos_(p.sku);
  e.restricted = item.restrictions.Bits() != 0;
  e.min_age = MinAgeFor(item.restrictions, rules);
}

std::vector<Group> Catalog::Picker(std::string_view language, const policy::RuleSet& rules) const {
  std::optional<Date> today;
  std::vector<Group> out;
  out.reserve(picker_.size());
  const std::string_view text = picker_text_;
  for (const PickerGroup& g : picker_) {
    Group& group = out.emplace_back();
    group.name = g.name;
    group.entries = g.entries;
    for (size_t k = 0; k < g.articles.size(); ++k) {
      Entry& e = group.entries[k];
      // Product::Name over the copied names.
      std::string_view in_language, ru, first;
      for (uint32_t n = g.names[k].first; n < g.names[k].first + g.names[k].count; ++n) {
        const PickerName& pn = picker_names_[n];
        std::string_view lang = text.substr(pn.lang, pn.lang_size), name = text.substr(pn.name, pn.name_size);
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
      if (g.records[k] & kPromotedBit) {
        const basket::ItemToAdd& item = Priced(g.records[k] & ~kPromotedBit, today);
        SetAmountText(e.price, item.unit_price);
        if (!item.list_price.IsZero()) SetAmountText(e.was_price, item.list_price);
      }
      if (photos_) e.photo = photos_(e.sku);
      e.min_age = MinAgeFor(g.restrictions[k], rules);
    }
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
  std::vector<uint32_t> articles = index.Rank(trimmed, limit);
  std::optional<Date> today;
  std::vector<Entry> out(articles.size());
  for (size_t k = 0; k < articles.size(); ++k) MakeEntry(articles[k], language, rules, today, out[k]);
  return out;
}

}  // namespace products
