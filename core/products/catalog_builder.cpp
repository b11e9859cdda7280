// Building a catalogue: each article checked and stored as it is added, then the templates.
#include <string.h>

#include <algorithm>
#include <utility>

#include "core/base/format.h"
#include "core/products/catalog_internal.h"

namespace products {

// Builds a catalogue in one pass over the products. Builder::Add checks an article completely
// before storing any of it, then fills the packed text, the key tables, the GTIN keys, the search
// rows and the picker arrays, which refer to one another by position. Finish then checks the
// templates and hands the catalogue over, and New and FromRows drive the same builder for a whole
// document. The first article problem is kept in error_ and stops later articles from being
// stored, but it is reported only by Finish.
base::Error CodeClash(CodeKind kind, std::string_view code, std::string_view first, std::string_view second) {
  const char* what = kind == CodeKind::kBarcode ? "barcode" : kind == CodeKind::kItemCode ? "scale item code" : "PLU";
  return base::Errorf("products: %s %q belongs to both %q and %q", what, code, first, second);
}

namespace {

constexpr std::string_view kNoGroup = "—";

base::Result<std::shared_ptr<Catalog>> BuildAll(int64_t version, const std::vector<EmbeddedBarcode>& templates,
                                                const std::vector<Product>& products, const Categories& categories,
                                                base::Clock clock) {
  // Add reports nothing itself, so every product is passed in even after a failure, and Finish
  // alone decides the outcome.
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

// Catalog's constructor is private and open to Builder as a friend, which std::make_shared is not,
// hence the plain new.
Builder::Builder(const Categories& categories, base::Clock clock) : categories_(categories), catalog_(new Catalog()) {
  // Tested before the next line moves the clock away.
  no_clock_ = !clock;
  catalog_->clock_ = std::move(clock);
}

Builder::~Builder() = default;

// A version of 0 is taken as 1; any other number is kept as given.
void Builder::SetVersion(int64_t version) { catalog_->version_ = version == 0 ? 1 : version; }

void Builder::AddTemplate(EmbeddedBarcode barcode) { catalog_->embedded_barcodes_.push_back(std::move(barcode)); }

// Checks come first and stores second. An early return in the first half leaves the catalogue's
// arrays as they were, so a new check belongs before the packing step.
void Builder::Add(const Product& p) {
  // Counts from zero, so a first product without a SKU is reported as entry 0.
  const size_t i = added_++;
  if (error_ || no_clock_) return;
  auto fail = [&](base::Error e) { error_ = std::move(e); };
  Catalog& c = *catalog_;
  if (p.sku.empty()) return fail(base::Errorf("products: entry %d has no sku", i));
  auto promotion = ParsePromotion(p);
  if (!promotion) return fail(promotion.error());
  auto sku_of = [&](uint32_t a) { return c.SKUOf(a); };
  // by_sku_ holds disabled and held articles as well, so a SKU may not be reused even when its
  // earlier holder is not for sale.
  if (c.by_sku_.Find(p.sku, sku_of) != KeyTable::kNone) {
    return fail(base::Errorf("products: duplicate sku %q", p.sku));
  }
  auto parsed = internal::Check(p, categories_);
  if (!parsed) return fail(parsed.error());

  // Equals the size of articles_ at this point: each earlier article was stored exactly once,
  // since any failure would have ended Add above. The tables and keys rely on this number being
  // the article's position.
  const uint32_t index = static_cast<uint32_t>(i);
  Catalog::Article a;
  a.price = parsed->price;
  a.vat = parsed->vat;
  a.restrictions = parsed->restrictions;
  a.marking = parsed->marking;
  // A promotion at or above the regular price is ignored. With a regular price of 100, one of 90
  // counts and one of 100 does not.
  a.promoted = promotion->present && promotion->promotion.price < parsed->price;
  const bool sellable = !p.disabled && !p.needs_review;
  if (sellable) {
    gtins_.clear();
    auto gtin_of = [&](uint32_t g) { return c.gtins_[g].Digits(); };
    for (const std::string& code : p.barcodes) {
      auto gtin = catalog::Normalize(code);
      if (!gtin) return fail(base::Errorf("products: %s: barcode %q: %w", p.sku, code, gtin.error()));
      const uint32_t owner = c.by_gtin_.Find(gtin->String(), gtin_of);
      // The article's own codes enter by_gtin_ only once it is stored, so a repeat within one
      // article must be looked for here. Codes are compared after normalising, so two different
      // spellings of one GTIN clash.
      const bool repeated = std::any_of(gtins_.begin(), gtins_.end(),
                                        [&](const catalog::GTIN& g) { return g.String() == gtin->String(); });
      if (owner != KeyTable::kNone || repeated) {
        // On a repeat the owner is kNone and must not be used as an index, so repeated is tested
        // first. The message then names the same SKU twice.
        std::string_view first = repeated ? std::string_view(p.sku) : c.SKUOf(c.gtins_[owner].article);
        return fail(CodeClash(CodeKind::kBarcode, code, first, p.sku));
      }
      gtins_.push_back(std::move(*gtin));
    }
    if (!p.item_code.empty()) {
      const uint32_t owner =
          c.by_item_code_.Find(p.item_code, [&](uint32_t o) { return ProductView(c.articles_[o].packed).item_code; });
      if (owner != KeyTable::kNone) {
        return fail(CodeClash(CodeKind::kItemCode, p.item_code, c.SKUOf(owner), p.sku));
      }
    }
    // Many articles may have no PLU; an empty one is neither checked nor indexed.
    if (!p.plu.empty()) {
      const uint32_t owner = c.by_plu_.Find(p.plu, [&](uint32_t o) { return ProductView(c.articles_[o].packed).plu; });
      if (owner != KeyTable::kNone) {
        return fail(CodeClash(CodeKind::kPLU, p.plu, c.SKUOf(owner), p.sku));
      }
    }
  }

  // Every check has passed: the article is stored.
  packed_.clear();
  PackProduct(p, packed_);
  // The article keeps a bare pointer into text_, never into packed_, which the next article
  // overwrites. The arena's text must therefore stay where it is for the catalogue's whole life.
  a.packed = c.text_.Add(packed_).data();
  c.by_sku_.Insert(p.sku, index);
  // Articles not for sale end here: they can be listed and found by SKU, but get no keys,
  // promotion, search rows or picker entry.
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
  // The reference is used to fill in first_key and coded, so nothing may be added to articles_
  // between here and the end of Add.
  Catalog::Article& stored = c.articles_[index];
  if (!p.item_code.empty()) c.by_item_code_.Insert(p.item_code, index);
  if (!p.plu.empty()) c.by_plu_.Insert(p.plu, index);
  // The keys; the items under them are made at the first look-up.
  stored.first_key = static_cast<uint32_t>(c.gtins_.size());
  // The number of GTINs is also the slot after the last of them. Three barcodes take slots 0 to 2
  // and leave coded at 3; no barcodes leave it at 0.
  stored.coded = static_cast<uint32_t>(gtins_.size());
  // Runs at least once, so that first_key refers to a key of this article even when it has no
  // barcodes.
  for (size_t k = 0; k < std::max<size_t>(gtins_.size(), 1); ++k) {
    Catalog::GTINKey key;
    key.keyless = gtins_.empty();
    // Normalize pads every code it takes to the fourteen digits a key holds.
    if (!key.keyless) memcpy(key.digits.data(), gtins_[k].String().data(), key.digits.size());
    key.promoted = stored.promoted;
    key.article = index;
    key.barcode = static_cast<uint32_t>(k);
    key.first = stored.first_key;
    key.promotion = stored.promotion;
    const auto g = static_cast<uint32_t>(c.gtins_.size());
    c.gtins_.push_back(std::move(key));
    // A keyless key is left out of the table and is reached only through its article's first_key.
    if (!gtins_.empty()) c.by_gtin_.Insert(gtins_[k].String(), g);
  }

  // The search rows, and the picker entry.
  barcodes_.assign(p.barcodes.begin(), p.barcodes.end());
  // These views point into the caller's product and are good only during this call; the vectors
  // are kept just to reuse their memory.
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
    // The size is read before the group is added, so it is the position the new group will take.
    it = groups_.emplace(std::string(group), c.picker_.size()).first;
    // The shown name falls back to the dash, while the stored group stays empty, which is what
    // Picker puts into each entry.
    c.picker_.push_back(Catalog::PickerGroup{std::string(group), p.group, {}});
  }
  Catalog::PickerEntry& e = c.picker_[it->second].entries.emplace_back();
  std::string& text = c.picker_text_;
  // Marks where this entry's texts begin, so it is taken before anything is appended. SKU, unit,
  // PLU and price must follow in exactly this order with nothing between them, as Picker cuts them
  // apart by size alone.
  e.text = static_cast<uint32_t>(text.size());
  e.sku_size = static_cast<uint32_t>(p.sku.size());
  e.unit_size = static_cast<uint32_t>(p.unit.size());
  e.plu_size = static_cast<uint32_t>(p.plu.size());
  text += p.sku;
  text += p.unit;
  text += p.plu;
  price_ = stored.price.String();
  e.price_size = static_cast<uint32_t>(price_.size());
  text += price_;
  // Otherwise the field keeps UINT32_MAX, which Picker reads as no promotion.
  if (stored.promoted) e.promotion = stored.promotion;
  e.price = stored.price;
  e.restrictions = stored.restrictions;
  e.by_weight = p.ByWeight();
  // The entry's names form one unbroken run in picker_names_, from first_name for names items,
  // counted up below.
  e.first_name = static_cast<uint32_t>(c.picker_names_.size());
  for (const auto& [lang, name] : p.names) {
    if (name.empty()) continue;
    Catalog::PickerName& n = c.picker_names_.emplace_back();
    // Name offsets count from the start of picker_text_, not from the entry's own text.
    n.lang = static_cast<uint32_t>(text.size());
    n.lang_size = static_cast<uint32_t>(lang.size());
    text += lang;
    n.name = static_cast<uint32_t>(text.size());
    n.name_size = static_cast<uint32_t>(name.size());
    text += name;
    ++e.names;
  }
}

// Template problems are reported ahead of an article's, although the article was checked earlier,
// which keeps the order New promises.
base::Result<std::shared_ptr<Catalog>> Builder::Finish() {
  if (no_clock_) return base::Fail(base::Error::New("products: no clock"));
  Catalog& c = *catalog_;
  for (const EmbeddedBarcode& b : c.embedded_barcodes_) {
    auto kind = internal::ValueKindOf(b);
    if (!kind) return base::Fail(kind.error());
    c.templates_.Templates.push_back(catalog::EmbeddedTemplate{b.name, b.pattern, *kind});
  }
  if (auto st = c.templates_.Validate(); !st) return base::Fail(st.error());
  if (error_) return base::Fail(*error_);
  // Both indexes are completed only here, after the last article and before the catalogue can be
  // searched.
  c.search_all_.Finish();
  c.search_picker_.Finish();
  groups_.clear();
  // The builder gives up its pointer, so neither Add nor Finish may be called afterwards.
  return std::move(catalog_);
}

}  // namespace products
