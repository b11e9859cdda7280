// Compact storage of the catalogue (internal to the module): an article packed into one run of
// bytes and read back in place, an arena holding such runs at stable addresses, a vector of
// stable elements grown in chunks, and a hash table of 32-bit values whose keys live with the
// values themselves. Growth never copies what is stored, so building holds no second copy at
// any moment. Immutable once built: safe to read from any number of threads at once.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/products/product.h"

namespace products {

// Appends the packed form of product to out: each text as its length (a varint) and its bytes,
// the lists as their count and items, the numbers as zigzag varints and the flags in one byte.
void PackProduct(const Product& product, std::string& out);

// A packed article read in place; the views point into the packed bytes.
struct ProductView {
  std::string_view sku, plu, item_code, ntin, pos_id, price, promo_price, promo_from, promo_to, vat, unit, marking,
      group, source_group, review_reason;
  int64_t max_qty = 0, min_weight = 0, max_weight = 0;
  bool in_picker = false, disabled = false, needs_review = false;
  uint32_t name_count = 0, barcode_count = 0, category_count = 0;
  const char* names = nullptr;  // packed (language, name) pairs
  const char* barcodes = nullptr;
  const char* categories = nullptr;

  explicit ProductView(const char* packed);

  // Calls fn(language, name) for each name in ascending language order.
  template <class Fn>
  void EachName(Fn&& fn) const {
    const char* p = names;
    for (uint32_t i = 0; i < name_count; ++i) {
      std::string_view lang = Next(p), name = Next(p);
      fn(lang, name);
    }
  }
  // Calls fn(code) for each barcode as written.
  template <class Fn>
  void EachBarcode(Fn&& fn) const {
    const char* p = barcodes;
    for (uint32_t i = 0; i < barcode_count; ++i) fn(Next(p));
  }
  // Product::Name without the copy.
  std::string_view Name(std::string_view language) const;
  bool ByWeight() const { return unit == "kg"; }
  // The article as a Product again, equal to the one packed.
  Product Unpack() const;

  // The text at p, advancing p past it.
  static std::string_view Next(const char*& p);
};

// The SKU of a packed article, read without the rest.
inline std::string_view PackedSKU(const char* packed) { return ProductView::Next(packed); }

// Texts copied into blocks that never move; a text larger than a block gets one of its own.
class TextArena {
 public:
  std::string_view Add(std::string_view text);

 private:
  static constexpr size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  size_t left_ = 0;
};

// A vector whose elements never move: chunks of a fixed number of elements.
template <class T, size_t kChunk = 1024>
class Chunked {
 public:
  T& push_back(T value) {
    if (size_ % kChunk == 0) chunks_.push_back(std::make_unique<T[]>(kChunk));
    T& slot = chunks_.back()[size_ % kChunk];
    slot = std::move(value);
    ++size_;
    return slot;
  }
  T& operator[](size_t i) { return chunks_[i / kChunk][i % kChunk]; }
  const T& operator[](size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
  size_t size() const { return size_; }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

// Open addressing over 32-bit values, each slot the value and 32 bits of its key's hash. The
// keys are not stored: key_of(value) gives a stored value's key, read only when the hash bits
// agree.
class KeyTable {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  template <class KeyOf>
  uint32_t Find(std::string_view key, KeyOf&& key_of) const {
    if (slots_.empty()) return kNone;
    const uint32_t tag = Tag(key);
    for (size_t i = tag & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.value == kNone) return kNone;
      if (s.tag == tag && key_of(s.value) == key) return s.value;
    }
  }
  // Stores value under key; the caller has made sure no value is there.
  void Insert(std::string_view key, uint32_t value) {
    if ((size_ + 1) * 10 > slots_.size() * 7) Grow();  // kept at most 70% full
    Place(Tag(key), value);
    ++size_;
  }

 private:
  struct Slot {
    uint32_t tag = 0;
    uint32_t value = kNone;
  };
  static uint32_t Tag(std::string_view key) { return static_cast<uint32_t>(std::hash<std::string_view>()(key) >> 32); }
  void Place(uint32_t tag, uint32_t value) {
    size_t i = tag & mask_;
    while (slots_[i].value != kNone) i = (i + 1) & mask_;
    slots_[i] = Slot{tag, value};
  }
  void Grow();

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace products
