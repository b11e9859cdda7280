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

// The lower case of each rune of two bytes (U+0080 to U+07FF, where Cyrillic, Kazakh and Latin
// accented letters lie), by lead byte 0xC2..0xDF and continuation byte, as base::ToLower
// gives it.
struct LowerTable {
  struct Rune {
    char bytes[4] = {};
    uint8_t size = 0;
  };
  std::array<Rune, 30 * 64> runes;

  LowerTable() {
    for (int lead = 0xC2; lead <= 0xDF; ++lead) {
      for (int cont = 0x80; cont <= 0xBF; ++cont) {
        const char in[2] = {static_cast<char>(lead), static_cast<char>(cont)};
        std::string lower = base::ToLower(std::string_view(in, 2));
        Rune& r = runes[static_cast<size_t>((lead - 0xC2) * 64 + (cont - 0x80))];
        r.size = static_cast<uint8_t>(std::min<size_t>(lower.size(), sizeof r.bytes));
        memcpy(r.bytes, lower.data(), r.size);
      }
    }
  }
};

const LowerTable& Lowers() {
  static const LowerTable table;
  return table;
}

// Appends base::ToLower(text) to out: ASCII and two-byte runes from a table, anything else
// through base::ToLower from the first such rune on (it maps rune by rune, so the parts join).
void AppendLower(std::string& out, std::string_view text) {
  const LowerTable& table = Lowers();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      const LowerTable::Rune& r = table.runes[static_cast<size_t>((c - 0xC2) * 64 + (p[i + 1] - 0x80))];
      out.append(r.bytes, r.size);
      i += 2;
    } else {
      out += base::ToLower(text.substr(i));
      return;
    }
  }
}

std::string Lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendLower(out, text);
  return out;
}

// Appends base::CaseFold(text) to out: plain ASCII folds to lower case, anything else goes
// through base::CaseFold from the first byte above ASCII on.
void AppendFolded(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      out += base::CaseFold(text.substr(i));
      return;
    }
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
  }
}

std::string Folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendFolded(out, text);
  return out;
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

// The trigram index: three bytes of a name, and whether they begin it, hashed to a bucket.
uint32_t Gram(const char* p) {
  return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16;
}

uint32_t Bucket(uint32_t gram, bool start, uint32_t bits) {
  const uint32_t key = gram | (start ? 1u << 24 : 0u);
  return (key * 0x9E3779B1u) >> (32 - bits);
}

uint64_t CodeHash(std::string_view code) { return std::hash<std::string_view>()(code); }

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

void Catalog::SearchIndex::Add(uint32_t article, const Product& p) {
  Row row;
  row.article = article;
  row.first_code = static_cast<uint32_t>(code_spans.size());
  auto add_code = [&](std::string_view text) {
    const size_t offset = codes.size();
    AppendFolded(codes, text);
    code_spans.push_back(Span{static_cast<uint32_t>(offset), static_cast<uint32_t>(codes.size() - offset)});
  };
  add_code(p.sku);
  add_code(p.plu);
  for (const std::string& code : p.barcodes) add_code(code);
  row.barcodes = static_cast<uint32_t>(p.barcodes.size());
  row.first_name = static_cast<uint32_t>(name_spans.size());
  for (const auto& [lang, name] : p.names) {
    if (name.empty()) continue;
    const size_t offset = names.size();
    AppendLower(names, name);
    name_spans.push_back(Span{static_cast<uint32_t>(offset), static_cast<uint32_t>(names.size() - offset)});
    ++row.names;
  }
  rows.push_back(row);
}

void Catalog::SearchIndex::BuildKeys() {
  code_keys.clear();
  for (uint32_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    for (uint32_t k = 0; k < 2 + row.barcodes; ++k) {
      std::string_view code = Code(row.first_code + k);
      if (!code.empty()) code_keys.push_back(CodeKey{CodeHash(code), r, row.first_code + k});
    }
  }
  std::sort(code_keys.begin(), code_keys.end(),
            [](const CodeKey& a, const CodeKey& b) { return a.hash != b.hash ? a.hash < b.hash : a.code < b.code; });

  // Two passes over the names, one counting each bucket's rows, one filling them in; a row is
  // entered once in a bucket however many of its trigrams fall there.
  bucket_bits = std::clamp<uint32_t>(static_cast<uint32_t>(std::bit_width(rows.size() * 4)), 10, 18);
  const size_t buckets = size_t(1) << bucket_bits;
  bucket_begin.assign(buckets + 1, 0);
  std::vector<uint32_t> last(buckets, UINT32_MAX);
  auto each_bucket = [&](uint32_t r, auto&& fn) {
    const Row& row = rows[r];
    for (uint32_t k = 0; k < row.names; ++k) {
      std::string_view name = Name(row.first_name + k);
      if (name.size() < 3) continue;
      fn(Bucket(Gram(name.data()), true, bucket_bits));
      for (size_t i = 0; i + 3 <= name.size(); ++i) fn(Bucket(Gram(name.data() + i), false, bucket_bits));
    }
  };
  for (uint32_t r = 0; r < rows.size(); ++r) {
    each_bucket(r, [&](uint32_t b) {
      if (last[b] == r) return;
      last[b] = r;
      ++bucket_begin[b + 1];
    });
  }
  for (size_t b = 0; b < buckets; ++b) bucket_begin[b + 1] += bucket_begin[b];
  postings.resize(bucket_begin[buckets]);
  std::vector<uint32_t> fill(bucket_begin.begin(), bucket_begin.end() - 1);
  std::fill(last.begin(), last.end(), UINT32_MAX);
  for (uint32_t r = 0; r < rows.size(); ++r) {
    each_bucket(r, [&](uint32_t b) {
      if (last[b] == r) return;
      last[b] = r;
      postings[fill[b]++] = r;
    });
  }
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
  search_all_.BuildKeys();
  search_picker_.BuildKeys();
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
  const std::string folded = Folded(trimmed);
  const std::string lower = Lower(trimmed);
  std::vector<uint32_t> rows = Rank(folded, lower, limit, index);
  std::optional<Date> today;
  std::vector<Entry> out(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) MakeEntry(index.rows[rows[k]].article, language, rules, today, out[k]);
  return out;
}

std::vector<uint32_t> Catalog::Rank(std::string_view folded, std::string_view lower, size_t limit,
                                    const SearchIndex& index) const {
  // Ranks 0 and 1: the rows with a code equal to the folded query.
  std::vector<uint32_t> by_id, by_barcode;
  const uint64_t hash = CodeHash(folded);
  auto key = std::lower_bound(index.code_keys.begin(), index.code_keys.end(), hash,
                              [](const SearchIndex::CodeKey& k, uint64_t h) { return k.hash < h; });
  for (; key != index.code_keys.end() && key->hash == hash; ++key) {
    if (index.Code(key->code) != folded) continue;
    const bool id = key->code < index.rows[key->row].first_code + 2;
    (id ? by_id : by_barcode).push_back(key->row);
  }
  std::sort(by_id.begin(), by_id.end());
  by_id.erase(std::unique(by_id.begin(), by_id.end()), by_id.end());
  std::sort(by_barcode.begin(), by_barcode.end());
  by_barcode.erase(std::unique(by_barcode.begin(), by_barcode.end()), by_barcode.end());
  std::erase_if(by_barcode, [&](uint32_t r) { return std::binary_search(by_id.begin(), by_id.end(), r); });
  auto coded = [&](uint32_t r) {
    return std::binary_search(by_id.begin(), by_id.end(), r) ||
           std::binary_search(by_barcode.begin(), by_barcode.end(), r);
  };
  std::vector<uint32_t> out = by_id;
  out.insert(out.end(), by_barcode.begin(), by_barcode.end());
  if (out.size() >= limit) {
    out.resize(limit);
    return out;
  }

  auto postings = [&](uint32_t bucket) {
    return std::span<const uint32_t>(index.postings.data() + index.bucket_begin[bucket],
                                     index.postings.data() + index.bucket_begin[bucket + 1]);
  };
  auto has_prefix = [&](const SearchIndex::Row& row) {
    for (uint32_t k = 0; k < row.names; ++k) {
      if (index.Name(row.first_name + k).starts_with(lower)) return true;
    }
    return false;
  };
  auto contains = [&](const SearchIndex::Row& row) {
    for (uint32_t k = 0; k < row.names; ++k) {
      if (index.Name(row.first_name + k).find(lower) != std::string_view::npos) return true;
    }
    return false;
  };

  if (lower.size() < 3) {
    // Too short for the trigram index: ranks 2 and 3 walk the rows in document order until
    // prefix rows alone fill the limit.
    std::vector<uint32_t> inside;
    const size_t need = limit - out.size();
    for (uint32_t r = 0; r < index.rows.size(); ++r) {
      const SearchIndex::Row& row = index.rows[r];
      if (coded(r)) continue;
      if (has_prefix(row)) {
        out.push_back(r);
        if (out.size() == limit) return out;
      } else if (inside.size() < need && contains(row)) {
        inside.push_back(r);
      }
    }
    for (size_t i = 0; i < inside.size() && out.size() < limit; ++i) out.push_back(inside[i]);
    return out;
  }

  // Rank 2: the rows with a name beginning with the query's first three bytes, in document
  // order, until the limit is filled.
  for (uint32_t r : postings(Bucket(Gram(lower.data()), true, index.bucket_bits))) {
    if (!coded(r) && has_prefix(index.rows[r])) {
      out.push_back(r);
      if (out.size() == limit) return out;
    }
  }

  // Rank 3: the rows in every bucket list of the query's trigrams, shortest list first,
  // verified in document order; every prefix row is already in out.
  std::vector<std::span<const uint32_t>> lists;
  for (size_t i = 0; i + 3 <= lower.size(); ++i)
    lists.push_back(postings(Bucket(Gram(lower.data() + i), false, index.bucket_bits)));
  std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) {
    return a.size() != b.size() ? a.size() < b.size() : a.data() < b.data();
  });
  lists.erase(
      std::unique(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.data() == b.data(); }),
      lists.end());
  std::vector<const uint32_t*> at;
  for (const auto& list : lists) at.push_back(list.data());
  // Advances at[l] to the first row of list l not before r, galloping from where it stands.
  auto seek = [&](size_t l, uint32_t r) {
    const uint32_t* end = lists[l].data() + lists[l].size();
    size_t step = 1;
    const uint32_t* low = at[l];
    while (low + step < end && low[step] < r) {
      low += step;
      step *= 2;
    }
    at[l] = std::lower_bound(low, std::min(low + step + 1, end), r);
    return at[l] != end && *at[l] == r;
  };
  for (uint32_t r : lists[0]) {
    bool everywhere = true;
    for (size_t l = 1; l < lists.size() && everywhere; ++l) everywhere = seek(l, r);
    if (!everywhere || coded(r)) continue;
    const SearchIndex::Row& row = index.rows[r];
    if (contains(row) && !has_prefix(row)) {
      out.push_back(r);
      if (out.size() == limit) return out;
    }
  }
  return out;
}

}  // namespace products
