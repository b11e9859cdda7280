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

 private:
  // Each row's folded SKU, folded PLU and folded barcodes are spans of codes_; all rows'
  // lower-cased names lie one after another in names_. Two indexes narrow a query down to a
  // few rows to verify: code_keys_, every non-empty code by its hash, and trigram postings, the
  // rows holding a name with a given three-byte sequence anywhere or at its start, hashed into
  // buckets (rows of a bucket in row order, so that a walk over them stops once the limit is
  // filled).
  struct Span {
    uint32_t offset = 0;
    uint32_t size = 0;
  };
  struct Row {
    uint32_t article = 0;
    uint32_t barcodes = 0;
    uint32_t names = 0;
    uint32_t first_code = 0;  // SKU, PLU, then the barcodes
    uint32_t first_name = 0;
  };
  struct CodeKey {
    uint64_t hash = 0;
    uint32_t row = 0;
    uint32_t code = 0;
  };

  std::string_view Code(size_t i) const {
    return std::string_view(codes_).substr(code_spans_[i].offset, code_spans_[i].size);
  }
  std::string_view Name(size_t i) const {
    return std::string_view(names_).substr(name_spans_[i].offset, name_spans_[i].size);
  }
  std::vector<uint32_t> RankRows(std::string_view folded, std::string_view lower, size_t limit) const;

  std::vector<Row> rows_;
  std::vector<Span> code_spans_;
  std::string codes_;
  std::vector<Span> name_spans_;
  std::string names_;
  std::vector<CodeKey> code_keys_;  // by hash, then row
  uint32_t bucket_bits_ = 0;
  std::vector<uint32_t> bucket_begin_;  // postings of bucket b: [bucket_begin_[b], bucket_begin_[b + 1])
  std::vector<uint32_t> postings_;      // row numbers
};

}  // namespace products
