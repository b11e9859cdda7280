#include "core/products/search_index.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "core/base/text.h"
#include "core/products/varint.h"

namespace products {

namespace {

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
void AppendLowerRunes(std::string& out, std::string_view text) {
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

// Appends base::ToLower(text) to out. ASCII and the two-byte runes whose lower case is two
// bytes too are written straight into room made for the whole text; from the first other rune
// on, AppendLowerRunes goes on.
void AppendLower(std::string& out, std::string_view text) {
  const LowerTable& table = Lowers();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const size_t start = out.size();
  out.resize(start + n);
  char* w = out.data() + start;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      *w++ = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      const LowerTable::Rune& r = table.runes[static_cast<size_t>((c - 0xC2) * 64 + (p[i + 1] - 0x80))];
      if (r.size == 2) {
        w[0] = r.bytes[0];
        w[1] = r.bytes[1];
        w += 2;
        i += 2;
        continue;
      }
    }
    break;
  }
  out.resize(static_cast<size_t>(w - out.data()));
  if (i < n) AppendLowerRunes(out, text.substr(i));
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

// The texts of one row in codes_ or names_, each after its length.
class Texts {
 public:
  Texts(const std::string& text, uint32_t begin, uint32_t end) : p_(text.data() + begin), end_(text.data() + end) {}
  bool Next(std::string_view& out) {
    if (p_ == end_) return false;
    const uint32_t size = GetVarint(p_);
    out = std::string_view(p_, size);
    p_ += size;
    return true;
  }

 private:
  const char* p_;
  const char* end_;
};

// The postings: the rows holding a name with a given key, each row once per bucket however many
// of its keys fall there, in row order. The keys of a name of n bytes:
//  - its first four and two bytes, and its first byte if ASCII, for the rows with a name
//    beginning with a query (rank 2);
//  - at every position i whose byte is not a UTF-8 continuation byte, the four bytes from i
//    (i + 4 <= n), the two bytes from i (i + 2 <= n) and the byte at i if it is ASCII, for the
//    rows with a name containing a query (rank 3).
// A query matching a name at position p has its byte i at the name's p + i, so every key the
// query makes at a position of its own is one the name has, valid UTF-8 or not. Skipping the
// continuation bytes halves the keys of Cyrillic names, and four bytes from the start of a
// letter hold two Cyrillic letters whole. A query uses its four-byte keys, or failing those its
// two-byte ones, or failing those its last byte if ASCII.
enum Kind : uint64_t { kStart4 = 1, kStart2, kStart1, kContains4, kContains2, kContains1 };

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

uint32_t Bucket(Kind kind, const char* p, size_t width, uint32_t bits) {
  uint32_t bytes = 0;
  if (width == 4) {
    memcpy(&bytes, p, 4);
  } else if (width == 2) {
    bytes = static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
            static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8;
  } else {
    bytes = static_cast<unsigned char>(p[0]);
  }
  uint64_t key = uint64_t(kind) << 32 | bytes;
  key ^= key >> 29;
  key *= 0xBF58476D1CE4E5B9ull;
  key ^= key >> 32;
  return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// A query's bucket: kShortBucket marks one of the two- and one-byte keys, which have postings of
// their own.
constexpr uint32_t kShortBucket = 1u << 31;

uint32_t Key(Kind kind, const char* p, size_t width, uint32_t bits) {
  const bool short_key = kind != kStart4 && kind != kContains4;
  return Bucket(kind, p, width, bits) | (short_key ? kShortBucket : 0);
}

// Every kSkipEvery-th posting of a bucket (the 64th, the 128th, ...) has an entry in the
// bucket's skip table: its row and the offset of the gap after it, so that a seek jumps close
// to the row it looks for instead of decoding every gap before it.
constexpr uint32_t kSkipEvery = 64;
constexpr size_t kSkipEntry = 8;

uint32_t SkipCount(uint32_t postings) { return postings == 0 ? 0 : (postings - 1) / kSkipEvery; }

uint32_t CodeHash(std::string_view code) { return static_cast<uint32_t>(std::hash<std::string_view>()(code)); }

}  // namespace

// Reads one bucket's rows in order.
class SearchIndex::Cursor {
 public:
  Cursor(const uint8_t* begin, const uint8_t* end) : p_(begin), end_(end) {
    if (begin == end) {
      done_ = true;
      return;
    }
    size_ = GetVarint(p_);
    skips_ = p_;
    skip_count_ = SkipCount(size_);
    p_ += size_t(skip_count_) * kSkipEntry;
    data_ = p_;
    Next();
  }

  bool Done() const { return done_; }
  uint32_t Row() const { return row_; }
  uint32_t Size() const { return size_; }

  void Next() {
    if (p_ == end_) {
      done_ = true;
      return;
    }
    row_ += 1 + GetVarint(p_);
  }

  // Moves to the first row not before r, through the skip table where it reaches.
  void Seek(uint32_t r) {
    if (done_ || row_ >= r) return;
    if (next_skip_ < skip_count_ && SkipRow(next_skip_) <= r) {
      // The last entry at or before r: gallop from the next one, then search between.
      uint32_t low = next_skip_, step = 1;
      while (low + step < skip_count_ && SkipRow(low + step) <= r) {
        low += step;
        step *= 2;
      }
      uint32_t high = std::min(low + step, skip_count_);  // SkipRow(high) > r, or the end
      while (high - low > 1) {
        const uint32_t mid = low + (high - low) / 2;
        (SkipRow(mid) <= r ? low : high) = mid;
      }
      next_skip_ = low + 1;
      const uint32_t row = SkipRow(low);
      if (row > row_) {
        row_ = row;
        uint32_t offset;
        memcpy(&offset, skips_ + size_t(low) * kSkipEntry + 4, 4);
        p_ = data_ + offset;
      }
    }
    while (row_ < r) {
      if (p_ == end_) {
        done_ = true;
        return;
      }
      row_ += 1 + GetVarint(p_);
    }
  }

 private:
  uint32_t SkipRow(uint32_t k) const {
    uint32_t row;
    memcpy(&row, skips_ + size_t(k) * kSkipEntry, 4);
    return row;
  }

  const uint8_t* p_;
  const uint8_t* end_;
  const uint8_t* skips_ = nullptr;
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t skip_count_ = 0;
  uint32_t next_skip_ = 0;
  uint32_t row_ = UINT32_MAX;  // the first gap is the row itself
  bool done_ = false;
};

SearchIndex::Cursor SearchIndex::Postings(uint32_t bucket) const {
  const PostingSet& set = bucket & kShortBucket ? Short() : long_;
  const uint32_t b = bucket & ~kShortBucket;
  return Cursor(set.postings.data() + set.begin[b], set.postings.data() + set.begin[b + 1]);
}

void SearchIndex::Add(uint32_t article, std::string_view sku, std::string_view plu,
                      std::span<const std::string_view> barcodes, std::span<const std::string_view> names) {
  Row row;
  row.article = article;
  row.codes = static_cast<uint32_t>(codes_.size());
  row.names = static_cast<uint32_t>(names_.size());
  // Each text goes in after a one-byte length, widened in place in the rare case it is longer.
  auto add = [](std::string& out, std::string_view text, bool lower) {
    out.push_back(0);
    const size_t at = out.size();
    lower ? AppendLower(out, text) : AppendFolded(out, text);
    const auto size = static_cast<uint32_t>(out.size() - at);
    if (size < 0x80) {
      out[at - 1] = static_cast<char>(size);
      return;
    }
    char buf[5];
    char* p = buf;
    PutVarint(p, size);
    out.replace(at - 1, 1, buf, static_cast<size_t>(p - buf));
  };
  add(codes_, sku, false);
  add(codes_, plu, false);
  for (std::string_view code : barcodes) add(codes_, code, false);
  for (std::string_view name : names) add(names_, name, true);
  rows_.push_back(row);
}

template <bool kShort, typename Fn>
void SearchIndex::EachBucket(uint32_t r, Fn&& fn) const {
  const uint32_t bits = bucket_bits_;
  Texts names(names_, rows_[r].names, NamesEnd(r));
  for (std::string_view name; names.Next(name);) {
    const char* p = name.data();
    const size_t n = name.size();
    if (n == 0) continue;
    if constexpr (kShort) {
      if (n >= 2) fn(Bucket(kStart2, p, 2, bits));
      if (static_cast<unsigned char>(p[0]) < 0x80) fn(Bucket(kStart1, p, 1, bits));
    } else {
      if (n >= 4) fn(Bucket(kStart4, p, 4, bits));
    }
    for (size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(p[i]);
      if (Continuation(c)) continue;
      if constexpr (kShort) {
        if (c < 0x80) fn(Bucket(kContains1, p + i, 1, bits));
        if (i + 2 <= n) fn(Bucket(kContains2, p + i, 2, bits));
      } else {
        if (i + 4 <= n) fn(Bucket(kContains4, p + i, 4, bits));
      }
    }
  }
}

void SearchIndex::Finish() {
  rows_.shrink_to_fit();
  codes_.shrink_to_fit();
  names_.shrink_to_fit();

  // The codes in the order of their offsets, then sorted by hash in two stable passes of
  // sixteen bits each, so that equal hashes stay in offset order.
  std::vector<CodeKey> keys;
  for (uint32_t r = 0; r < rows_.size(); ++r) {
    const uint32_t begin = rows_[r].codes, end = CodesEnd(r);
    Texts codes(codes_, begin, end);
    uint32_t at = begin;
    for (std::string_view code; codes.Next(code);) {
      if (!code.empty()) keys.push_back(CodeKey{CodeHash(code), at});
      at = static_cast<uint32_t>(code.data() + code.size() - codes_.data());
    }
  }
  code_keys_.assign(keys.size(), CodeKey{});
  std::vector<uint32_t> starts(1 << 16);
  for (int shift : {0, 16}) {
    std::fill(starts.begin(), starts.end(), 0);
    for (const CodeKey& k : keys) ++starts[(k.hash >> shift) & 0xFFFF];
    uint32_t sum = 0;
    for (uint32_t& start : starts) sum += std::exchange(start, sum);
    for (const CodeKey& k : keys) code_keys_[starts[(k.hash >> shift) & 0xFFFF]++] = k;
    if (shift == 0) keys.swap(code_keys_);
  }
  code_keys_.shrink_to_fit();

  bucket_bits_ = std::clamp<uint32_t>(static_cast<uint32_t>(std::bit_width(rows_.size() * 2)), 8, 21);
  Build<false>(long_);
}

const SearchIndex::PostingSet& SearchIndex::Short() const {
  std::call_once(short_built_, [this] { Build<true>(short_); });
  return short_;
}

template <bool kShort>
void SearchIndex::Build(PostingSet& set) const {
  // The first pass counts each bucket's rows and the bytes of their gaps, the second lays the
  // buckets out and writes each one's number of rows, the third writes the gaps and skip tables.
  const size_t buckets = size_t(1) << bucket_bits_;
  struct Count {
    uint32_t last = UINT32_MAX;  // the last row entered
    uint32_t rows = 0;
    uint32_t bytes = 0;  // of the gaps; in the third pass, where the next gap goes
  };
  std::vector<Count> counts(buckets);
  for (uint32_t r = 0; r < rows_.size(); ++r) {
    EachBucket<kShort>(r, [&](uint32_t b) {
      Count& c = counts[b];
      if (c.last == r) return;
      c.bytes += static_cast<uint32_t>(VarintSize(r - c.last - 1));
      c.last = r;
      ++c.rows;
    });
  }
  set.begin.assign(buckets + 1, 0);
  size_t total = 0;
  for (size_t b = 0; b < buckets; ++b) {
    set.begin[b] = static_cast<uint32_t>(total);
    const Count& c = counts[b];
    if (c.rows > 0) total += VarintSize(c.rows) + SkipCount(c.rows) * kSkipEntry + c.bytes;
  }
  set.begin[buckets] = static_cast<uint32_t>(total);
  set.postings.assign(total, 0);
  for (size_t b = 0; b < buckets; ++b) {
    Count& c = counts[b];
    if (c.rows == 0) continue;
    uint8_t* p = set.postings.data() + set.begin[b];
    PutVarint(p, c.rows);
    c = Count{UINT32_MAX, 0, static_cast<uint32_t>(p - set.postings.data() + SkipCount(c.rows) * kSkipEntry)};
  }
  for (uint32_t r = 0; r < rows_.size(); ++r) {
    EachBucket<kShort>(r, [&](uint32_t b) {
      Count& c = counts[b];
      if (c.last == r) return;
      uint8_t* p = set.postings.data() + c.bytes;
      PutVarint(p, r - c.last - 1);
      c.last = r;
      c.bytes = static_cast<uint32_t>(p - set.postings.data());
      if (c.rows > 0 && c.rows % kSkipEvery == 0) {
        const uint8_t* q = set.postings.data() + set.begin[b];
        const uint32_t skips = SkipCount(GetVarint(q));
        uint8_t* entry = const_cast<uint8_t*>(q) + size_t(c.rows / kSkipEvery - 1) * kSkipEntry;
        const uint32_t offset = static_cast<uint32_t>(p - (q + size_t(skips) * kSkipEntry));
        memcpy(entry, &r, 4);
        memcpy(entry + 4, &offset, 4);
      }
      ++c.rows;
    });
  }
}

size_t SearchIndex::MemoryBytes() const {
  return rows_.capacity() * sizeof(Row) + codes_.capacity() + names_.capacity() +
         code_keys_.capacity() * sizeof(CodeKey) + long_.begin.capacity() * sizeof(uint32_t) +
         long_.postings.capacity();
}

size_t SearchIndex::ShortMemoryBytes() const {
  const PostingSet& set = Short();
  return set.begin.capacity() * sizeof(uint32_t) + set.postings.capacity();
}

std::vector<uint32_t> SearchIndex::Rank(std::string_view query, size_t limit) const {
  std::vector<uint32_t> rows = RankRows(Folded(query), Lower(query), limit);
  for (uint32_t& r : rows) r = rows_[r].article;
  return rows;
}

std::vector<uint32_t> SearchIndex::RankRows(std::string_view folded, std::string_view lower, size_t limit) const {
  // Ranks 0 and 1: the rows with a code equal to the folded query.
  std::vector<uint32_t> by_id, by_barcode;
  const uint32_t hash = CodeHash(folded);
  auto key = std::lower_bound(code_keys_.begin(), code_keys_.end(), hash,
                              [](const CodeKey& k, uint32_t h) { return k.hash < h; });
  for (; key != code_keys_.end() && key->hash == hash; ++key) {
    const char* p = codes_.data() + key->code;
    const uint32_t size = GetVarint(p);
    if (std::string_view(p, size) != folded) continue;
    const auto row = std::upper_bound(rows_.begin(), rows_.end(), key->code,
                                      [](uint32_t code, const Row& r) { return code < r.codes; });
    const uint32_t r = static_cast<uint32_t>(row - rows_.begin() - 1);
    // The SKU is the row's first code, the PLU the one after it.
    const char* sku = codes_.data() + rows_[r].codes;
    const uint32_t sku_size = GetVarint(sku);
    const bool id = codes_.data() + key->code <= sku + sku_size;
    (id ? by_id : by_barcode).push_back(r);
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

  auto has_prefix = [&](uint32_t r) {
    Texts names(names_, rows_[r].names, NamesEnd(r));
    for (std::string_view name; names.Next(name);) {
      if (name.starts_with(lower)) return true;
    }
    return false;
  };
  auto contains = [&](uint32_t r) {
    Texts names(names_, rows_[r].names, NamesEnd(r));
    for (std::string_view name; names.Next(name);) {
      if (name.find(lower) != std::string_view::npos) return true;
    }
    return false;
  };

  // The buckets every name containing the query is in, by the keys above. With none (a query
  // of continuation bytes and at most one other, not ASCII) the rows are walked.
  const char* q = lower.data();
  const size_t n = lower.size();
  std::vector<uint32_t> inside;
  for (size_t width : {4, 2, 1}) {
    for (size_t i = 0; i + width <= n; ++i) {
      const auto c = static_cast<unsigned char>(q[i]);
      if (Continuation(c) || (width == 1 && c >= 0x80)) continue;
      const Kind kind = width == 4 ? kContains4 : width == 2 ? kContains2 : kContains1;
      inside.push_back(Key(kind, q + i, width, bucket_bits_));
    }
    if (!inside.empty()) break;
  }
  // A name beginning with the query is also in the bucket of its first bytes.
  std::vector<uint32_t> prefix = inside;
  if (n >= 4) {
    prefix.push_back(Key(kStart4, q, 4, bucket_bits_));
  } else if (n >= 2) {
    prefix.push_back(Key(kStart2, q, 2, bucket_bits_));
  } else if (n == 1 && static_cast<unsigned char>(q[0]) < 0x80) {
    prefix.push_back(Key(kStart1, q, 1, bucket_bits_));
  }

  // Calls fn(r) in row order for the rows in every bucket (every row if none) until it
  // returns false, leapfrogging from the shortest bucket.
  auto each_row = [&](std::vector<uint32_t> buckets, auto&& fn) {
    if (buckets.empty()) {
      for (uint32_t r = 0; r < rows_.size(); ++r) {
        if (!fn(r)) return;
      }
      return;
    }
    std::sort(buckets.begin(), buckets.end());
    buckets.erase(std::unique(buckets.begin(), buckets.end()), buckets.end());
    std::vector<Cursor> lists;
    lists.reserve(buckets.size());
    for (uint32_t b : buckets) lists.push_back(Postings(b));
    std::sort(lists.begin(), lists.end(), [](const Cursor& a, const Cursor& b) { return a.Size() < b.Size(); });
    Cursor& lead = lists[0];
    while (!lead.Done()) {
      const uint32_t r = lead.Row();
      bool everywhere = true;
      for (size_t l = 1; l < lists.size(); ++l) {
        lists[l].Seek(r);
        if (lists[l].Done()) return;
        if (lists[l].Row() != r) {
          lead.Seek(lists[l].Row());
          everywhere = false;
          break;
        }
      }
      if (!everywhere) continue;
      if (!fn(r)) return;
      lead.Next();
    }
  };

  // Rank 2, then rank 3 without the rows already taken.
  each_row(prefix, [&](uint32_t r) {
    if (!coded(r) && has_prefix(r)) out.push_back(r);
    return out.size() < limit;
  });
  if (out.size() == limit) return out;
  each_row(inside, [&](uint32_t r) {
    if (!coded(r) && contains(r) && !has_prefix(r)) out.push_back(r);
    return out.size() < limit;
  });
  return out;
}

}  // namespace products
