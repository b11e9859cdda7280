#include "core/products/search_index.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "core/base/text.h"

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

void SearchIndex::Add(uint32_t article, std::string_view sku, std::string_view plu,
                      std::span<const std::string_view> barcodes, std::span<const std::string_view> names) {
  Row row;
  row.article = article;
  row.first_code = static_cast<uint32_t>(code_spans_.size());
  auto add_code = [&](std::string_view text) {
    const size_t offset = codes_.size();
    AppendFolded(codes_, text);
    code_spans_.push_back(Span{static_cast<uint32_t>(offset), static_cast<uint32_t>(codes_.size() - offset)});
  };
  add_code(sku);
  add_code(plu);
  for (std::string_view code : barcodes) add_code(code);
  row.barcodes = static_cast<uint32_t>(barcodes.size());
  row.first_name = static_cast<uint32_t>(name_spans_.size());
  for (std::string_view name : names) {
    const size_t offset = names_.size();
    AppendLower(names_, name);
    name_spans_.push_back(Span{static_cast<uint32_t>(offset), static_cast<uint32_t>(names_.size() - offset)});
    ++row.names;
  }
  rows_.push_back(row);
}

void SearchIndex::Finish() {
  code_keys_.clear();
  for (uint32_t r = 0; r < rows_.size(); ++r) {
    const Row& row = rows_[r];
    for (uint32_t k = 0; k < 2 + row.barcodes; ++k) {
      std::string_view code = Code(row.first_code + k);
      if (!code.empty()) code_keys_.push_back(CodeKey{CodeHash(code), r, row.first_code + k});
    }
  }
  std::sort(code_keys_.begin(), code_keys_.end(),
            [](const CodeKey& a, const CodeKey& b) { return a.hash != b.hash ? a.hash < b.hash : a.code < b.code; });

  // Two passes over the names, one counting each bucket's rows, one filling them in; a row is
  // entered once in a bucket however many of its trigrams fall there.
  bucket_bits_ = std::clamp<uint32_t>(static_cast<uint32_t>(std::bit_width(rows_.size() * 4)), 10, 18);
  const size_t buckets = size_t(1) << bucket_bits_;
  bucket_begin_.assign(buckets + 1, 0);
  std::vector<uint32_t> last(buckets, UINT32_MAX);
  auto each_bucket = [&](uint32_t r, auto&& fn) {
    const Row& row = rows_[r];
    for (uint32_t k = 0; k < row.names; ++k) {
      std::string_view name = Name(row.first_name + k);
      if (name.size() < 3) continue;
      fn(Bucket(Gram(name.data()), true, bucket_bits_));
      for (size_t i = 0; i + 3 <= name.size(); ++i) fn(Bucket(Gram(name.data() + i), false, bucket_bits_));
    }
  };
  for (uint32_t r = 0; r < rows_.size(); ++r) {
    each_bucket(r, [&](uint32_t b) {
      if (last[b] == r) return;
      last[b] = r;
      ++bucket_begin_[b + 1];
    });
  }
  for (size_t b = 0; b < buckets; ++b) bucket_begin_[b + 1] += bucket_begin_[b];
  postings_.resize(bucket_begin_[buckets]);
  std::vector<uint32_t> fill(bucket_begin_.begin(), bucket_begin_.end() - 1);
  std::fill(last.begin(), last.end(), UINT32_MAX);
  for (uint32_t r = 0; r < rows_.size(); ++r) {
    each_bucket(r, [&](uint32_t b) {
      if (last[b] == r) return;
      last[b] = r;
      postings_[fill[b]++] = r;
    });
  }
}

std::vector<uint32_t> SearchIndex::Rank(std::string_view query, size_t limit) const {
  std::vector<uint32_t> rows = RankRows(Folded(query), Lower(query), limit);
  for (uint32_t& r : rows) r = rows_[r].article;
  return rows;
}

std::vector<uint32_t> SearchIndex::RankRows(std::string_view folded, std::string_view lower, size_t limit) const {
  // Ranks 0 and 1: the rows with a code equal to the folded query.
  std::vector<uint32_t> by_id, by_barcode;
  const uint64_t hash = CodeHash(folded);
  auto key = std::lower_bound(code_keys_.begin(), code_keys_.end(), hash,
                              [](const CodeKey& k, uint64_t h) { return k.hash < h; });
  for (; key != code_keys_.end() && key->hash == hash; ++key) {
    if (Code(key->code) != folded) continue;
    const bool id = key->code < rows_[key->row].first_code + 2;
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
    return std::span<const uint32_t>(postings_.data() + bucket_begin_[bucket],
                                     postings_.data() + bucket_begin_[bucket + 1]);
  };
  auto has_prefix = [&](const Row& row) {
    for (uint32_t k = 0; k < row.names; ++k) {
      if (Name(row.first_name + k).starts_with(lower)) return true;
    }
    return false;
  };
  auto contains = [&](const Row& row) {
    for (uint32_t k = 0; k < row.names; ++k) {
      if (Name(row.first_name + k).find(lower) != std::string_view::npos) return true;
    }
    return false;
  };

  if (lower.size() < 3) {
    // Too short for the trigram index: ranks 2 and 3 walk the rows in document order until
    // prefix rows alone fill the limit.
    std::vector<uint32_t> inside;
    const size_t need = limit - out.size();
    for (uint32_t r = 0; r < rows_.size(); ++r) {
      const Row& row = rows_[r];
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
  for (uint32_t r : postings(Bucket(Gram(lower.data()), true, bucket_bits_))) {
    if (!coded(r) && has_prefix(rows_[r])) {
      out.push_back(r);
      if (out.size() == limit) return out;
    }
  }

  // Rank 3: the rows in every bucket list of the query's trigrams, shortest list first,
  // verified in document order; every prefix row is already in out.
  std::vector<std::span<const uint32_t>> lists;
  for (size_t i = 0; i + 3 <= lower.size(); ++i)
    lists.push_back(postings(Bucket(Gram(lower.data() + i), false, bucket_bits_)));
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
    const Row& row = rows_[r];
    if (contains(row) && !has_prefix(row)) {
      out.push_back(r);
      if (out.size() == limit) return out;
    }
  }
  return out;
}

}  // namespace products
