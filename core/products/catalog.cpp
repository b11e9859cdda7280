#include "core/products/catalog.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/money/money.h"
#include "core/products/product_json.h"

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

// The entry of a table whose name is text read as TableKey reads it; the name as written is
// tried first, which spares the lower-casing for the usual text.
template <class Table>
auto FindName(const Table& table, std::string_view text) {
  auto match = [&](std::string_view key) {
    return std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.name == key; });
  };
  auto it = match(text);
  return it != table.end() ? it : match(TableKey(text));
}

// What the checks of an article read from its texts.
struct Parsed {
  money::Amount price;
  money::VATRate vat;
  policy::Restriction restrictions;
  policy::MarkingType marking = policy::MarkingType::kNone;
};

// Checks an article's price, VAT, unit, names, categories, marking and bounds, in that order.
base::Result<Parsed> Check(const Product& p, const Categories& categories) {
  auto price = money::ParseTenge(p.price);
  if (!price) return base::Fail(base::Errorf("products: %s: price: %w", p.sku, price.error()));
  if (*price < money::Amount{0}) return base::Fail(base::Errorf("products: %s: negative price %s", p.sku, *price));

  auto vat = FindName(kVATNames, p.vat);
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
    auto it = FindName(kMarkingNames, p.marking);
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

  return Parsed{*price, money::VATRate(vat->rate), restrictions, marking};
}

// The highest age among the rule set's categories wholly within the restriction bits.
int MinAgeFor(policy::Restriction restrictions, const policy::RuleSet& rules) {
  int age = 0;
  for (const policy::Category& c : rules.categories) {
    if (c.bit.Bits() != 0 && (c.bit & restrictions) == c.bit) age = std::max(age, c.min_age);
  }
  return age;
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

json::value EntryJSON(const Entry& e) { return kEntryJSON.Tree(e); }

json::value GroupJSON(const Group& g) { return kGroupJSON.Tree(g); }

namespace {

base::Result<std::shared_ptr<Catalog>> BuildAll(int64_t version, const std::vector<EmbeddedBarcode>& templates,
                                                const std::vector<Product>& products, const Categories& categories,
                                                base::Clock clock) {
  Builder builder(categories, std::move(clock));
  builder.SetVersion(version);
  for (const EmbeddedBarcode& b : templates) builder.AddTemplate(b);
  for (const Product& p : products) builder.Add(p);
  return builder.Finish();
}

}  // namespace

base::Result<std::shared_ptr<Catalog>> New(const products::File& document, const Categories& categories,
                                           base::Clock clock) {
  return BuildAll(document.version, document.embedded_barcodes, document.products, categories, std::move(clock));
}

base::Result<std::shared_ptr<Catalog>> FromRows(const std::vector<Product>& products,
                                                const std::vector<EmbeddedBarcode>& templates,
                                                const Categories& categories, base::Clock clock) {
  return BuildAll(1, templates, products, categories, std::move(clock));
}

Builder::Builder(const Categories& categories, base::Clock clock) : categories_(categories), catalog_(new Catalog()) {
  no_clock_ = !clock;
  catalog_->clock_ = std::move(clock);
}

Builder::~Builder() = default;

void Builder::SetVersion(int64_t version) { catalog_->version_ = version == 0 ? 1 : version; }

void Builder::AddTemplate(EmbeddedBarcode barcode) { catalog_->embedded_barcodes_.push_back(std::move(barcode)); }

void Builder::Add(const Product& p) {
  const size_t i = added_++;
  if (error_ || no_clock_) return;
  auto fail = [&](base::Error e) { error_ = std::move(e); };
  Catalog& c = *catalog_;
  if (p.sku.empty()) return fail(base::Errorf("products: entry %d has no sku", i));
  auto promotion = ParsePromotion(p);
  if (!promotion) return fail(promotion.error());
  auto sku_of = [&](uint32_t a) { return c.SKUOf(a); };
  if (c.by_sku_.Find(p.sku, sku_of) != KeyTable::kNone) {
    return fail(base::Errorf("products: duplicate sku %q", p.sku));
  }
  auto parsed = Check(p, categories_);
  if (!parsed) return fail(parsed.error());

  const uint32_t index = static_cast<uint32_t>(i);
  Catalog::Article a;
  a.price = parsed->price;
  a.vat = parsed->vat;
  a.restrictions = parsed->restrictions;
  a.marking = parsed->marking;
  a.promoted = promotion->present && promotion->promotion.price < parsed->price;
  const bool sellable = !p.disabled && !p.needs_review;
  if (sellable) {
    gtins_.clear();
    auto gtin_of = [&](uint32_t g) { return c.gtins_[g].Digits(); };
    for (const std::string& code : p.barcodes) {
      auto gtin = catalog::Normalize(code);
      if (!gtin) return fail(base::Errorf("products: %s: barcode %q: %w", p.sku, code, gtin.error()));
      // Keys hold the fourteen digits Normalize gives; its own check refuses anything else.
      if (gtin->String().size() != Catalog::GTINKey().digits.size()) {
        auto st = gtin->Validate();
        return fail(base::Errorf("products: %s: barcode %q: %w", p.sku, code, st.error()));
      }
      const uint32_t owner = c.by_gtin_.Find(gtin->String(), gtin_of);
      const bool repeated = std::any_of(gtins_.begin(), gtins_.end(),
                                        [&](const catalog::GTIN& g) { return g.String() == gtin->String(); });
      if (owner != KeyTable::kNone || repeated) {
        std::string_view first = repeated ? std::string_view(p.sku) : c.SKUOf(c.gtins_[owner].article);
        return fail(base::Errorf("products: barcode %q belongs to both %q and %q", code, first, p.sku));
      }
      gtins_.push_back(std::move(*gtin));
    }
    if (!p.item_code.empty()) {
      const uint32_t owner =
          c.by_item_code_.Find(p.item_code, [&](uint32_t o) { return ProductView(c.articles_[o].packed).item_code; });
      if (owner != KeyTable::kNone) {
        return fail(
            base::Errorf("products: scale item code %q belongs to both %q and %q", p.item_code, c.SKUOf(owner), p.sku));
      }
    }
    if (!p.plu.empty()) {
      const uint32_t owner = c.by_plu_.Find(p.plu, [&](uint32_t o) { return ProductView(c.articles_[o].packed).plu; });
      if (owner != KeyTable::kNone) {
        return fail(base::Errorf("products: PLU %q belongs to both %q and %q", p.plu, c.SKUOf(owner), p.sku));
      }
    }
  }

  // Every check has passed: the article is stored.
  packed_.clear();
  PackProduct(p, packed_);
  a.packed = c.text_.Add(packed_).data();
  c.by_sku_.Insert(p.sku, index);
  if (!sellable) {
    c.articles_.push_back(a);
    return;
  }
  a.sellable = true;
  a.picker = p.in_picker;
  if (a.promoted) {
    a.promotion = static_cast<uint32_t>(c.promotions_.size());
    c.promotions_.push_back(promotion->promotion);
  }
  ++c.sellable_;
  c.articles_.push_back(a);
  Catalog::Article& stored = c.articles_[index];
  if (!p.item_code.empty()) c.by_item_code_.Insert(p.item_code, index);
  if (!p.plu.empty()) c.by_plu_.Insert(p.plu, index);
  // The keys; the items under them are made at the first look-up.
  stored.first_key = static_cast<uint32_t>(c.gtins_.size());
  stored.coded = static_cast<uint32_t>(gtins_.size());
  for (size_t k = 0; k < std::max<size_t>(gtins_.size(), 1); ++k) {
    Catalog::GTINKey key;
    key.keyless = gtins_.empty();
    if (!key.keyless) memcpy(key.digits.data(), gtins_[k].String().data(), key.digits.size());
    key.promoted = stored.promoted;
    key.article = index;
    key.barcode = static_cast<uint32_t>(k);
    key.first = stored.first_key;
    key.promotion = stored.promotion;
    const auto g = static_cast<uint32_t>(c.gtins_.size());
    c.gtins_.push_back(std::move(key));
    if (!gtins_.empty()) c.by_gtin_.Insert(gtins_[k].String(), g);
  }

  // The search rows, and the picker entry.
  barcodes_.assign(p.barcodes.begin(), p.barcodes.end());
  names_.clear();
  for (const auto& [lang, name] : p.names) {
    if (!name.empty()) names_.push_back(name);
  }
  c.search_all_.Add(index, p.sku, p.plu, barcodes_, names_);
  if (!stored.picker) return;
  c.search_picker_.Add(index, p.sku, p.plu, barcodes_, names_);
  std::string_view group = p.group.empty() ? kNoGroup : std::string_view(p.group);
  auto it = groups_.find(group);
  if (it == groups_.end()) {
    it = groups_.emplace(std::string(group), c.picker_.size()).first;
    c.picker_.push_back(Catalog::PickerGroup{std::string(group), p.group, {}});
  }
  Catalog::PickerEntry& e = c.picker_[it->second].entries.emplace_back();
  std::string& text = c.picker_text_;
  e.text = static_cast<uint32_t>(text.size());
  e.sku_size = static_cast<uint32_t>(p.sku.size());
  e.unit_size = static_cast<uint32_t>(p.unit.size());
  e.plu_size = static_cast<uint32_t>(p.plu.size());
  text += p.sku;
  text += p.unit;
  text += p.plu;
  SetAmountText(price_, stored.price);
  e.price_size = static_cast<uint32_t>(price_.size());
  text += price_;
  if (stored.promoted) e.promotion = stored.promotion;
  e.price = stored.price;
  e.restrictions = stored.restrictions;
  e.by_weight = p.ByWeight();
  e.first_name = static_cast<uint32_t>(c.picker_names_.size());
  for (const auto& [lang, name] : p.names) {
    if (name.empty()) continue;
    Catalog::PickerName& n = c.picker_names_.emplace_back();
    n.lang = static_cast<uint32_t>(text.size());
    n.lang_size = static_cast<uint32_t>(lang.size());
    text += lang;
    n.name = static_cast<uint32_t>(text.size());
    n.name_size = static_cast<uint32_t>(name.size());
    text += name;
    ++e.names;
  }
}

base::Result<std::shared_ptr<Catalog>> Builder::Finish() {
  if (no_clock_) return base::Fail(base::Error::New("products: no clock"));
  Catalog& c = *catalog_;
  for (const EmbeddedBarcode& b : c.embedded_barcodes_) {
    std::string key = TableKey(b.value);
    auto kind = std::find_if(kKindNames.begin(), kKindNames.end(), [&](const KindName& k) { return k.name == key; });
    if (kind == kKindNames.end()) {
      return base::Fail(
          base::Errorf("products: embedded barcode %q: %w", b.name,
                       base::Errorf("unknown value kind %q (weight-grams, price-tenge, price-tiyn)", b.value)));
    }
    c.templates_.Templates.push_back(catalog::EmbeddedTemplate{b.name, b.pattern, kind->kind});
  }
  if (auto st = c.templates_.Validate(); !st) return base::Fail(st.error());
  if (error_) return base::Fail(*error_);
  c.search_all_.Finish();
  c.search_picker_.Finish();
  groups_.clear();
  return std::move(catalog_);
}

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

uint32_t Catalog::Sellable(const KeyTable& table, std::string_view key, std::string_view ProductView::*field) const {
  const uint32_t found = table.Find(key, [&](uint32_t a) { return ProductView(articles_[a].packed).*field; });
  return found != KeyTable::kNone && articles_[found].sellable ? found : KeyTable::kNone;
}

Catalog::~Catalog() {
  for (size_t g = 0; g < gtins_.size(); ++g) delete[] gtins_[g].items.load(std::memory_order_acquire);
}

std::unique_ptr<basket::ItemToAdd[]> Catalog::MakeItems(const GTINKey& first) const {
  const Article& a = articles_[first.article];
  const ProductView view(a.packed);
  basket::ItemToAdd item;
  item.sku = view.sku;
  item.ntin = view.ntin;
  item.name = view.Name("ru");
  item.unit = std::string(view.ByWeight() ? kUnitKilogram : kUnitPiece);
  item.qty = money::Units(1);
  item.unit_price = a.price;
  item.vat_rate = a.vat;
  item.restrictions = a.restrictions;
  item.marking = a.marking;
  item.max_qty = money::Units(view.max_qty);
  item.min_weight = money::Qty(view.min_weight);  // grams are thousandths of a kilogram
  item.max_weight = money::Qty(view.max_weight);
  item.weighed = view.ByWeight();
  const bool coded = view.barcode_count == 0 || !view.item_code.empty();
  const size_t stride = a.promoted ? 2 : 1;
  auto out = std::make_unique<basket::ItemToAdd[]>((view.barcode_count + (coded ? 1 : 0)) * stride);
  size_t n = 0;
  auto add = [&](const basket::ItemToAdd& made) {
    out[n++] = made;
    if (!a.promoted) return;
    basket::ItemToAdd& twin = out[n++];
    twin = made;
    twin.list_price = made.unit_price;
    twin.unit_price = promotions_[a.promotion].price;
  };
  for (uint32_t k = 0; k < view.barcode_count; ++k) {
    item.gtin = catalog::GTIN(std::string(gtins_[first.first + k].Digits()));
    add(item);
  }
  if (coded) {
    item.gtin = catalog::GTIN();
    add(item);
  }
  return out;
}

const basket::ItemToAdd* Catalog::ItemsOf(const GTINKey& first) const {
  const basket::ItemToAdd* made = first.items.load(std::memory_order_acquire);
  if (made != nullptr) return made;
  std::unique_ptr<basket::ItemToAdd[]> fresh = MakeItems(first);
  // The first to publish wins; a reader that lost the race drops its own and takes that one.
  if (first.items.compare_exchange_strong(made, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return fresh.release();
  }
  return made;
}

bool Catalog::Live(bool promoted, uint32_t promotion, std::optional<Date>& today) const {
  if (!promoted) return false;
  if (!today) today = DateOf(clock_());
  return promotions_[promotion].LiveOn(*today);
}

const basket::ItemToAdd& Catalog::Priced(const GTINKey& key, uint32_t slot) const {
  // An article's keys lie together, the first one under its first barcode.
  const basket::ItemToAdd* items = ItemsOf(key.barcode == 0 ? key : gtins_[key.first]);
  if (!key.promoted) return items[slot];
  std::optional<Date> today;
  return items[2 * slot + (Live(true, key.promotion, today) ? 1 : 0)];
}

FoundItem Catalog::ByGTIN(const catalog::GTIN& gtin) const {
  const uint32_t g = by_gtin_.Find(gtin.String(), [&](uint32_t k) { return gtins_[k].Digits(); });
  if (g == KeyTable::kNone) return FoundItem();
  const GTINKey& key = gtins_[g];
  return FoundItem(&Priced(key, key.barcode));
}

FoundItem Catalog::ByItemCode(std::string_view code) const {
  const uint32_t a = Sellable(by_item_code_, code, &ProductView::item_code);
  if (a == KeyTable::kNone) return FoundItem();
  return FoundItem(&Priced(gtins_[articles_[a].first_key], articles_[a].coded));
}

FoundItem Catalog::BySKU(std::string_view sku) const {
  const uint32_t a = FindArticle(sku);  // the SKU is read without unpacking the rest
  if (a == KeyTable::kNone || !articles_[a].sellable) return FoundItem();
  return FoundItem(&Priced(gtins_[articles_[a].first_key], 0));
}

FoundItem Catalog::ByPLU(std::string_view plu) const {
  const uint32_t a = Sellable(by_plu_, base::TrimSpace(plu), &ProductView::plu);
  return a != KeyTable::kNone ? FoundItem(&Priced(gtins_[articles_[a].first_key], 0)) : FoundItem();
}

std::optional<std::string> Catalog::NameIn(std::string_view sku, std::string_view language) const {
  const uint32_t a = FindArticle(sku);
  if (a == KeyTable::kNone) return std::nullopt;
  return std::string(ProductView(articles_[a].packed).Name(language));
}

std::string Catalog::PhotoURL(std::string_view sku) const {
  if (!photos_) return "";
  return photos_(sku);
}

std::vector<BarcodeRow> Catalog::Barcodes(std::string_view language) const {
  std::vector<BarcodeRow> out;
  for (size_t i = 0; i < articles_.size(); ++i) {
    const ProductView p(articles_[i].packed);
    if (p.disabled || p.barcode_count == 0) continue;
    std::string sku(p.sku), name(p.Name(language));
    p.EachBarcode([&](std::string_view code) { out.push_back(BarcodeRow{sku, name, std::string(code)}); });
  }
  return out;
}

void Catalog::MakeEntry(uint32_t index, std::string_view language, const policy::RuleSet& rules,
                        std::optional<Date>& today, Entry& e) const {
  const Article& a = articles_[index];
  const ProductView p(a.packed);
  e.sku = p.sku;
  e.name = p.Name(language);
  // The price the article's item gives: a live promotion's, with the regular one as it was.
  if (Live(a.promoted, a.promotion, today)) {
    SetAmountText(e.price, promotions_[a.promotion].price);
    if (!a.price.IsZero()) SetAmountText(e.was_price, a.price);
  } else {
    SetAmountText(e.price, a.price);
  }
  e.unit = p.unit;
  e.by_weight = p.ByWeight();
  e.group = p.group;
  e.plu = p.plu;
  if (photos_) e.photo = photos_(e.sku);
  e.restricted = a.restrictions.Bits() != 0;
  e.min_age = MinAgeFor(a.restrictions, rules);
}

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
        SetAmountText(e.price, promotions_[pe.promotion].price);
        if (!pe.price.IsZero()) SetAmountText(e.was_price, pe.price);
      } else {
        e.price = price;
      }
      if (photos_) e.photo = photos_(e.sku);
      e.min_age = MinAgeFor(pe.restrictions, rules);
    }
  }
  return out;
}

bool Catalog::InPicker(std::string_view sku) const {
  const uint32_t a = FindArticle(base::TrimSpace(sku));
  return a != KeyTable::kNone && articles_[a].picker;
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
