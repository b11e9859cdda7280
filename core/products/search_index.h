// The catalogue's ranked search over a set of sellable articles: rows added in document order,
// each an article's SKU, PLU and barcodes as written and its non-empty names, then Finish, after
// which the index is immutable and safe to read from any number of threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace products {

class SearchIndex {
 public:
  // Adds the next row. Rows are ranked in the order they were added.
  void Add(uint32_t article, std::string_view sku, std::string_view plu, std::span<const std::string_view> barcodes,
           std::span<const std::string_view> names);
  // Builds the look-up structures; call once, after the last Add.
  void Finish();

  // The articles of the rows matching the trimmed, non-empty query, best rank first, at most
  // limit of them: SKU or PLU equal to the query ignoring case, then a barcode equal ignoring
  // case, then a name beginning with the lower-cased query, then one containing it; the order
  // of the rows within a rank.
  std::vector<uint32_t> Rank(std::string_view query, size_t limit) const;

  size_t Rows() const { return rows_.size(); }
  // The heap bytes the index holds.
  size_t MemoryBytes() const;

 private:
  // Each row's folded SKU, folded PLU and folded barcodes lie one after another in codes_, and
  // its lower-cased names in names_, each text after its length as a varint; a row's texts end
  // where the next row's begin. Two indexes narrow a query down to a few rows to verify:
  // code_keys_, every non-empty code by its hash, and postings, the rows holding a name with a
  // given short byte sequence (see search_index.cpp), hashed into buckets.
  struct Row {
    uint32_t article = 0;
    uint32_t codes = 0;  // offset in codes_: SKU, PLU, then the barcodes
    uint32_t names = 0;  // offset in names_
  };
  struct CodeKey {
    uint32_t hash = 0;
    uint32_t code = 0;  // offset in codes_
  };
  class Cursor;

  uint32_t CodesEnd(uint32_t r) const {
    return r + 1 < rows_.size() ? rows_[r + 1].codes : static_cast<uint32_t>(codes_.size());
  }
  uint32_t NamesEnd(uint32_t r) const {
    return r + 1 < rows_.size() ? rows_[r + 1].names : static_cast<uint32_t>(names_.size());
  }
  // Calls fn(bucket) for every posting key of row r, a bucket possibly more than once.
  template <typename Fn>
  void EachBucket(uint32_t r, Fn&& fn) const;
  Cursor Postings(uint32_t bucket) const;
  std::vector<uint32_t> RankRows(std::string_view folded, std::string_view lower, size_t limit) const;

  std::vector<Row> rows_;
  std::string codes_;
  std::string names_;
  std::vector<CodeKey> code_keys_;  // by hash, then offset
  uint32_t bucket_bits_ = 0;
  // The postings of bucket b lie in postings_[bucket_begin_[b], bucket_begin_[b + 1]): their
  // number, a skip table, then the rows as varint gaps.
  std::vector<uint32_t> bucket_begin_;
  std::vector<uint8_t> postings_;
};

}  // namespace products
