/*
 * Flattens an article into a self-describing byte run and reads it back through views that borrow
 * those bytes. PackProduct and the ProductView constructor walk the same field sequence, so a
 * change to one needs the matching change in the other. Lists stay packed until EachName,
 * EachBarcode or Unpack walks them from a remembered start. TextArena supplies addresses that stay
 * put as it grows, and KeyTable rehashes from stored tags without consulting keys.
 */
#include "core/products/stored.h"

#include <algorithm>

#include "core/products/varint.h"

namespace products {

namespace {

constexpr uint8_t kInPicker = 1, kDisabled = 2, kNeedsReview = 4;

void PutText(std::string& out, std::string_view text) {
  PutVarint(out, text.size());
  out.append(text);
}

// Zigzag folds the sign into the lowest bit so that small negatives stay short: -3 becomes 5, and
// GetNumber turns 5 into 2 ^ -1 = -3.
void PutNumber(std::string& out, int64_t v) {
  PutVarint(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

int64_t GetNumber(const char*& p) {
  const uint64_t z = GetVarint(p);
  return static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1);
}

void PutList(std::string& out, const std::vector<std::string>& items) {
  PutVarint(out, items.size());
  for (const std::string& s : items) PutText(out, s);
}

// Skips count packed texts.
void Skip(const char*& p, uint64_t count) {
  // The right side is evaluated first (C++17), so p is already past the length when the length is
  // added to it.
  for (uint64_t i = 0; i < count; ++i) p += GetVarint(p);
}

}  // namespace

// The order of the fields: SKU first, so that it is read without the rest.
void PackProduct(const Product& p, std::string& out) {
  for (const std::string* text :
       {&p.sku, &p.plu, &p.item_code, &p.ntin, &p.pos_id, &p.price, &p.promo_price, &p.promo_from, &p.promo_to, &p.vat,
        &p.unit, &p.marking, &p.group, &p.source_group, &p.review_reason}) {
    PutText(out, *text);
  }
  PutNumber(out, p.max_qty);
  PutNumber(out, p.min_weight);
  PutNumber(out, p.max_weight);
  out.push_back(static_cast<char>((p.in_picker ? kInPicker : 0) | (p.disabled ? kDisabled : 0) |
                                  (p.needs_review ? kNeedsReview : 0)));
  PutVarint(out, p.names.size());
  for (const auto& [lang, name] : p.names) {
    PutText(out, lang);
    PutText(out, name);
  }
  PutList(out, p.barcodes);
  PutList(out, p.categories);
}

std::string_view ProductView::Next(const char*& p) {
  const size_t n = GetVarint(p);
  std::string_view text(p, n);
  p += n;
  return text;
}

// packed must be the start of a run written by PackProduct and must outlive the view. No end is
// passed: the stored lengths and counts alone steer p.
ProductView::ProductView(const char* packed) {
  const char* p = packed;
  for (std::string_view* text : {&sku, &plu, &item_code, &ntin, &pos_id, &price, &promo_price, &promo_from, &promo_to,
                                 &vat, &unit, &marking, &group, &source_group, &review_reason}) {
    *text = Next(p);
  }
  max_qty = GetNumber(p);
  min_weight = GetNumber(p);
  max_weight = GetNumber(p);
  const uint8_t flags = static_cast<uint8_t>(*p++);
  in_picker = flags & kInPicker;
  disabled = flags & kDisabled;
  needs_review = flags & kNeedsReview;
  name_count = static_cast<uint32_t>(GetVarint(p));
  names = p;
  // Each name is two texts, language and name, hence twice the count.
  Skip(p, uint64_t(name_count) * 2);
  barcode_count = static_cast<uint32_t>(GetVarint(p));
  barcodes = p;
  Skip(p, barcode_count);
  category_count = static_cast<uint32_t>(GetVarint(p));
  categories = p;
}

std::string_view ProductView::Name(std::string_view language) const {
  std::string_view ru, first;
  std::string_view found;
  // Empty names count as absent. With only "en" and "kk" filled, asking for "de" gives the "en"
  // name, the first in order; with none filled, the SKU.
  EachName([&](std::string_view lang, std::string_view name) {
    if (name.empty() || !found.empty()) return;
    if (lang == language) found = name;
    if (lang == "ru") ru = name;
    if (first.empty()) first = name;
  });
  if (!found.empty()) return found;
  return !ru.empty() ? ru : !first.empty() ? first : sku;
}

Product ProductView::Unpack() const {
  Product out;
  out.sku = sku;
  out.plu = plu;
  out.item_code = item_code;
  out.ntin = ntin;
  out.pos_id = pos_id;
  out.price = price;
  out.promo_price = promo_price;
  out.promo_from = promo_from;
  out.promo_to = promo_to;
  out.vat = vat;
  out.unit = unit;
  out.marking = marking;
  out.group = group;
  out.source_group = source_group;
  out.review_reason = review_reason;
  out.max_qty = max_qty;
  out.min_weight = min_weight;
  out.max_weight = max_weight;
  out.in_picker = in_picker;
  out.disabled = disabled;
  out.needs_review = needs_review;
  EachName([&](std::string_view lang, std::string_view name) { out.names.emplace(lang, name); });
  EachBarcode([&](std::string_view code) { out.barcodes.emplace_back(code); });
  const char* p = categories;
  for (uint32_t i = 0; i < category_count; ++i) out.categories.emplace_back(Next(p));
  return out;
}

std::string_view TextArena::Add(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > left_) {
    // What is left of the current block is abandoned. An oversized text fills its own block
    // exactly, leaving left_ at 0, so the next non-empty text opens another.
    const size_t size = std::max(kBlock, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    at_ = blocks_.back().get();
    left_ = size;
  }
  std::memcpy(at_, text.data(), text.size());
  std::string_view stored(at_, text.size());
  at_ += text.size();
  left_ -= text.size();
  return stored;
}

void KeyTable::Grow() {
  std::vector<Slot> old = std::move(slots_);
  // The size stays a power of two, which mask_ relies on. With 16 slots the twelfth insert grows
  // to 32, since 120 > 112.
  const size_t size = std::max<size_t>(16, old.size() * 2);
  slots_.assign(size, Slot{});
  mask_ = size - 1;
  // Positions depend on the mask, so each used slot is placed afresh; size_ is unchanged.
  for (const Slot& s : old) {
    if (s.value != kNone) Place(s.tag, s.value);
  }
}

}  // namespace products
