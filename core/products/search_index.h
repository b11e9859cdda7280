// The catalogue's ranked search over a set of sellable articles: rows added in document order,
// each an article's SKU, PLU and barcodes as written and its non-empty names, then Finish, after
// which the index is immutable and safe to read from any number of threads at once (the
// postings for the shortest queries are built by the first such query, once, under a once flag).
#pragma once

#include <cstdint>
#include <mutex>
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
  // The heap bytes the index holds, without the short keys' postings; ShortMemoryBytes builds
  // those if no query has yet and gives theirs.
  size_t MemoryBytes() const;
  size_t ShortMemoryBytes() const;

 private:
  // Each row's folded SKU, folded PLU and folded barcodes lie one after another in codes_, and
  // its lower-cased names in names_, each text after its length as a varint; a row's texts end
  // where the next row's begin. Two indexes narrow a query down to a few rows to verify:
  // code_keys_, every non-empty code by its hash, and postings, the rows holding a name with a
  // given short byte sequence, hashed into buckets, each bucket's rows as varint gaps with a
  // skip entry every 64th row. The keys of a name are the two and four bytes from every byte
  // that is not a UTF-8 continuation byte, each ASCII byte, and the name's first one, two and
  // four bytes. A query uses its four-byte keys, else its two-byte ones, else its last byte, so
  // one- and two-byte queries are looked up too; only stray bytes (continuation bytes and at
  // most one other, not ASCII) walk the rows. The two- and one-byte keys have postings of their
  // own, built by the first query that needs them, which keeps them out of every build.
  // Candidates are verified against the lower-cased names, so collisions cost time only.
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
  // One set of postings: those of bucket b lie in postings[begin[b], begin[b + 1]): their
  // number, a skip table, then the rows as varint gaps.
  struct PostingSet {
    std::vector<uint32_t> begin;
    std::vector<uint8_t> postings;
  };
  // Calls fn(bucket) for every posting key of row r of one set (the four-byte keys, or the
  // short ones), a bucket possibly more than once.
  template <bool kShort, typename Fn>
  void EachBucket(uint32_t r, Fn&& fn) const;
  template <bool kShort>
  void Build(PostingSet& set) const;
  // The short keys' postings, built by the first caller.
  const PostingSet& Short() const;
  // A bucket of the four-byte keys, or of the short ones when kShortBucket is set.
  Cursor Postings(uint32_t bucket) const;
  std::vector<uint32_t> RankRows(std::string_view folded, std::string_view lower, size_t limit) const;

  std::vector<Row> rows_;
  std::string codes_;
  std::string names_;
  std::vector<CodeKey> code_keys_;  // by hash, then offset
  uint32_t bucket_bits_ = 0;
  PostingSet long_;  // the four-byte keys
  // The two- and one-byte keys, needed only by queries too short for four-byte keys: built at
  // the first such query rather than with the rest, which they would make half as slow again.
  mutable PostingSet short_;
  mutable std::once_flag short_built_;
};

}  // namespace products
