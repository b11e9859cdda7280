// The product catalogue: the shop's articles and every answer the lane needs about them, which
// article a barcode, scale item code, SKU or PLU belongs to, at what price it sells today, its
// name in the customer's language, the picker groups, ranked search and the shop's in-store
// label templates. It also reads and writes the legacy price file.
//
// A Catalog is built once by New (or FromRows, Load) from a list of products and is never
// edited: every change of articles or prices builds a new one that replaces the old one whole.
// After UsePhotos, which the owner calls before sharing it, a Catalog is
// immutable and safe to read from any number of threads at once without locking; hand it out
// as std::shared_ptr<const Catalog>. The clock and the photo function must themselves be safe to
// call from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/time.h"
#include "core/basket/item.h"
#include "core/catalog/embedded.h"
#include "core/catalog/gtin.h"
#include "core/policy/policy.h"
#include "core/products/product.h"
#include "core/products/promotion.h"
#include "core/products/search_index.h"
#include "core/products/stored.h"

namespace products {

// The shop's restricted categories: category id -> its restriction bit.
using Categories = std::map<std::string, policy::Restriction, std::less<>>;

// Photo address of an article by SKU, empty when it has none.
using PhotoFunc = std::function<std::string(std::string_view sku)>;

// One barcode of an article, as written, for the demonstration codes of the screens.
struct BarcodeRow {
  std::string sku;
  std::string name;
  std::string code;

  bool operator==(const BarcodeRow&) const = default;
};

// One article as the screens show it in the picker and in search results.
struct Entry {
  std::string sku;
  std::string name;       // in the requested language
  std::string price;      // current unit price, a live promotion applied
  std::string was_price;  // the regular price when a live promotion lowers it, else empty
  std::string unit;       // as stored: "piece" or "kg"
  bool by_weight = false;
  std::string group;  // as stored, empty when none
  std::string plu;
  std::string photo;  // photo address, empty when none
  bool restricted = false;
  int min_age = 0;  // the age the sale rules ask for, 0 when none

  bool operator==(const Entry&) const = default;
};

// One picker group: its shelf name and its entries in document order.
struct Group {
  std::string name;
  std::vector<Entry> entries;

  bool operator==(const Group&) const = default;
};

// JSON forms; optional keys (wasPrice, group, plu, photo, restricted, minAge) are left out when
// empty, false or zero.
base::json::value EntryJSON(const Entry& entry);
base::json::value GroupJSON(const Group& group);

class Catalog;

// A look-up's answer: the stored item of a sellable article as that look-up gives it (its GTIN
// set, a live promotion applied), read in place without a copy. It points into the catalogue
// and lives as long as it; a caller that keeps the item copies it (Copy, or the conversion to
// std::optional<basket::ItemToAdd>). Empty when nothing was found.
class FoundItem {
 public:
  FoundItem() = default;
  explicit FoundItem(const basket::ItemToAdd* item) : item_(item) {}

  bool has_value() const { return item_ != nullptr; }
  explicit operator bool() const { return item_ != nullptr; }
  const basket::ItemToAdd& operator*() const { return *item_; }
  const basket::ItemToAdd* operator->() const { return item_; }
  std::optional<basket::ItemToAdd> Copy() const {
    return item_ ? std::optional<basket::ItemToAdd>(*item_) : std::nullopt;
  }
  operator std::optional<basket::ItemToAdd>() const { return Copy(); }  // NOLINT: a kept copy

  friend bool operator==(const FoundItem& a, const basket::ItemToAdd& b) { return a.item_ && *a.item_ == b; }

 private:
  const basket::ItemToAdd* item_ = nullptr;
};

// Builds and checks a catalogue from a price file document. The first problem fails the build
// with a "products: ..." error and nothing is built: templates first (an unknown value kind,
// then the template set's own check), then each product in order (no SKU, its promotion, a
// duplicate SKU, its price, VAT, unit, names, categories, marking and bounds, then, for a
// sellable article, its barcodes, scale item code and PLU against those already indexed).
// Disabled and held articles are checked too, but their codes are neither checked nor indexed.
// Promotions are checked against clock, read at every price answer; an empty clock is refused
// with "products: no clock" before anything else. The result is writable only so that the
// owner can call UsePhotos before sharing. The catalogue keeps its own compact copy of the
// articles; the document is only read.
base::Result<std::shared_ptr<Catalog>> New(const File& document, const Categories& categories, base::Clock clock);
// The kinds of code a sellable article holds alone.
enum class CodeKind { kBarcode, kItemCode, kPLU };
// The refusal of a code (as the later article writes it) that two sellable articles hold, first
// the one that held it already: "products: barcode %q belongs to both %q and %q", and likewise
// "scale item code" and "PLU".
base::Error CodeClash(CodeKind kind, std::string_view code, std::string_view first, std::string_view second);

// New of a version-1 document made of stored article rows and label templates.
base::Result<std::shared_ptr<Catalog>> FromRows(const std::vector<Product>& products,
                                                const std::vector<EmbeddedBarcode>& templates,
                                                const Categories& categories, base::Clock clock);

// New one part at a time, for a document read as it arrives: the version and templates in any
// order, the products in document order, each checked and stored as it is added (so that no
// whole document is held), then Finish, which answers as New would for the whole document.
// After the first problem the articles that follow are no longer stored. One builder per
// catalogue; not safe to share between threads.
class Builder {
 public:
  Builder(const Categories& categories, base::Clock clock);
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  void SetVersion(int64_t version);
  void AddTemplate(EmbeddedBarcode barcode);
  void Add(const Product& product);
  // The catalogue, or the first problem in the order New gives. Call once.
  base::Result<std::shared_ptr<Catalog>> Finish();

 private:
  const Categories categories_;  // a copy: the builder may outlive the caller's map
  std::shared_ptr<Catalog> catalog_;
  bool no_clock_ = false;
  std::optional<base::Error> error_;  // the first problem of an article
  size_t added_ = 0;
  std::string packed_;                // reused for each article
  std::string price_;                 // reused: a price's text
  std::vector<catalog::GTIN> gtins_;  // reused: an article's barcodes, normalised
  std::vector<std::string_view> barcodes_, names_;
  // Picker group by name; the builder keeps its own copy of each name, since the caller's text
  // (the stream's one reused record) changes with the next article.
  std::map<std::string, size_t, std::less<>> groups_;
};

struct Loaded {
  std::shared_ptr<Catalog> catalog;
  bool created = false;  // the file did not exist and the sample shop was written there
};
// The most a price file may hold: room for a hypermarket's assortment many times over.
inline constexpr size_t kPriceFileLimit = size_t{256} << 20;
// Reads a price file strictly (an unknown key is refused) and builds it. When no file exists
// at path, writes the sample shop there first. Only a regular file of at most kPriceFileLimit
// bytes is read. Refuses "products: reading %s: %w", "products: parsing %s: %w" and New's
// errors.
base::Result<Loaded> Load(const std::string& path, const Categories& categories, base::Clock clock);
// Writes the price file: two-space indented JSON and a final line feed, replaced whole with
// base::file::WriteAtomic, so that a reader or a power cut sees the old or the new document,
// never a part. Creates the directory first. Refuses "products: creating %s: %w" (the
// directory) and "products: saving %s: %w". Two saves of one path must not run at once.
base::Status SaveFile(const std::string& path, const File& document);

// The built-in sample shop: version 1, two label templates and fourteen articles. A fresh
// document on every call.
File Sample();

// The VAT rate names an article may carry: "16", "10", "5", "0", "exempt".
std::vector<std::string> VATNames();

class Catalog {
 public:
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // PhotoURL answers through this function. Call before the catalogue is shared.
  void UsePhotos(PhotoFunc photos);

  // The version and templates built from, with the products as All gives them.
  products::File File() const;
  // Every article in document order, disabled and held ones included, copied out.
  std::vector<Product> All() const;
  // The number of sellable articles (neither disabled nor held).
  size_t Count() const { return sellable_; }
  // The held articles in document order.
  std::vector<Product> NeedsReview() const;
  // The validated label templates in document order.
  const catalog::EmbeddedSet& EmbeddedTemplates() const { return templates_; }

  // The sellable article indexed under an already normalised GTIN, with that GTIN set, priced.
  FoundItem ByGTIN(const catalog::GTIN& gtin) const;
  // The sellable article with exactly that scale item code, priced; its GTIN stays empty.
  FoundItem ByItemCode(std::string_view code) const;
  // The sellable article with exactly that SKU, priced, its GTIN from its first barcode.
  FoundItem BySKU(std::string_view sku) const;
  // The sellable article with that PLU (trimmed of white space, then exact), as BySKU gives it.
  FoundItem ByPLU(std::string_view plu) const;
  // Product::Name(language) of any article with that SKU, disabled and held ones included.
  std::optional<std::string> NameIn(std::string_view sku, std::string_view language) const;
  // The photo function's answer, or empty text without one.
  std::string PhotoURL(std::string_view sku) const;
  // Each barcode, as written, of each article that is not disabled (held ones included).
  std::vector<BarcodeRow> Barcodes(std::string_view language) const;

  // The picker groups: offered articles with InPicker set, grouped by shelf group ("—" for
  // none), groups in order of their first article, entries in document order.
  std::vector<Group> Picker(std::string_view language, const policy::RuleSet& rules) const;
  // Whether the article with the trimmed SKU is sellable and offered in the picker.
  bool InPicker(std::string_view sku) const;
  // Ranked search over the sellable articles: SKU or PLU equal to the query ignoring case,
  // then a barcode as written equal ignoring case, then a name (any language) beginning with
  // the lower-cased query, then one containing it; document order within a rank. An empty
  // query gives nothing; a limit of 0 or less means 30.
  std::vector<Entry> Search(std::string_view query, std::string_view language, const policy::RuleSet& rules,
                            int limit) const;
  // Search restricted to the articles offered in the picker.
  std::vector<Entry> SearchPicker(std::string_view query, std::string_view language, const policy::RuleSet& rules,
                                  int limit) const;

 private:
  friend class Builder;

  struct Article {
    const char* packed = nullptr;  // the article, packed, in text_
    money::Amount price;           // sellable: the regular unit price
    policy::Restriction restrictions;
    money::VATRate vat;
    policy::MarkingType marking = policy::MarkingType::kNone;
    uint32_t promotion = 0;  // promoted: its promotion in promotions_
    uint32_t first_key = 0;  // sellable: its first GTINKey
    uint32_t coded = 0;      // sellable: the slot of its item without a GTIN
    bool sellable = false;
    bool picker = false;    // sellable and in the picker
    bool promoted = false;  // its promotion is below its price: each item has a promoted twin
  };
  // A sellable article's key: one per GTIN of its barcodes, in their order (a keyless one for
  // an article without barcodes), with what a look-up under it needs close at hand. The first
  // key of an article holds the article's items as the look-ups hand them out, made at its
  // first look-up: one under each GTIN, then one without a GTIN when it has a scale item code
  // or no barcode, each followed by its promoted twin when it has one. Never changed once
  // made; they live as long as the catalogue.
  struct GTINKey {
    std::array<char, 14> digits{};  // the GTIN as catalog::Normalize writes it
    bool keyless = false;
    bool promoted = false;
    uint32_t article = 0;
    uint32_t barcode = 0;    // which barcode of the article: the slot of its item
    uint32_t first = 0;      // the article's first key
    uint32_t promotion = 0;  // promoted: its promotion in promotions_
    mutable std::atomic<const basket::ItemToAdd*> items{nullptr};

    GTINKey() = default;
    // Moved only while the catalogue is built, before any look-up.
    GTINKey(GTINKey&& o) noexcept { *this = std::move(o); }
    GTINKey& operator=(GTINKey&& o) noexcept {
      digits = o.digits;
      keyless = o.keyless;
      promoted = o.promoted;
      article = o.article;
      barcode = o.barcode;
      first = o.first;
      promotion = o.promotion;
      items.store(o.items.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
    std::string_view Digits() const { return std::string_view(digits.data(), keyless ? 0 : digits.size()); }
  };
  // A picker entry with what neither language, day nor rules change made in advance: its texts
  // one after another in picker_text_ (SKU, unit, PLU, the regular price's text) and its names
  // (language, name) in picker_names_, so that the picker reads a few compact arrays in order
  // rather than every article.
  struct PickerEntry {
    uint32_t text = 0;
    uint32_t sku_size = 0, unit_size = 0, plu_size = 0, price_size = 0;
    uint32_t first_name = 0, names = 0;
    uint32_t promotion = UINT32_MAX;  // promoted: its promotion in promotions_
    money::Amount price;              // the regular unit price
    policy::Restriction restrictions;
    bool by_weight = false;
  };
  struct PickerGroup {
    std::string name;   // "—" for none
    std::string group;  // as stored
    std::vector<PickerEntry> entries;
  };
  struct PickerName {
    uint32_t lang = 0, lang_size = 0, name = 0, name_size = 0;  // in picker_text_
  };
  Catalog() = default;
  std::string_view SKUOf(uint32_t article) const { return PackedSKU(articles_[article].packed); }
  // The sellable article found under key, or KeyTable::kNone.
  uint32_t Sellable(const KeyTable& table, std::string_view key, std::string_view ProductView::*field) const;
  uint32_t FindArticle(std::string_view sku) const;  // by exact SKU, or KeyTable::kNone
  // The items of the article whose first key is first, made by the first caller that needs them.
  const basket::ItemToAdd* ItemsOf(const GTINKey& first) const;
  std::unique_ptr<basket::ItemToAdd[]> MakeItems(const GTINKey& first) const;
  // The item in slot of the article of key (its barcode's number; coded for the item without
  // a GTIN), or its promoted twin when the promotion is live today.
  const basket::ItemToAdd& Priced(const GTINKey& key, uint32_t slot) const;
  // Whether a promotion, when there is one, is live today; the day is read once per answer.
  bool Live(bool promoted, uint32_t promotion, std::optional<Date>& today) const;
  void MakeEntry(uint32_t article, std::string_view language, const policy::RuleSet& rules, std::optional<Date>& today,
                 Entry& entry) const;
  std::vector<Entry> Find(std::string_view query, std::string_view language, size_t limit, const SearchIndex& index,
                          const policy::RuleSet& rules) const;

  int64_t version_ = 1;
  std::vector<EmbeddedBarcode> embedded_barcodes_;
  catalog::EmbeddedSet templates_;
  TextArena text_;
  Chunked<Article> articles_;          // document order, disabled and held ones included
  std::vector<Promotion> promotions_;  // of the promoted articles
  Chunked<GTINKey> gtins_;
  size_t sellable_ = 0;
  KeyTable by_sku_;        // every article
  KeyTable by_gtin_;       // sellable articles only, by GTIN text, to its GTINKey
  KeyTable by_item_code_;  // sellable articles only
  KeyTable by_plu_;        // sellable articles only
  SearchIndex search_all_;
  SearchIndex search_picker_;
  std::vector<PickerGroup> picker_;
  std::vector<PickerName> picker_names_;
  std::string picker_text_;
  base::Clock clock_;
  PhotoFunc photos_;
};

}  // namespace products
