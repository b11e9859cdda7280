// A minimal reader of .xlsx workbooks (Office Open XML): the whole workbook, held in memory or
// behind a random-access reader, becomes the list of its worksheets, each a ragged grid of cell
// texts. Values only: no styles, number formats, dates, merged cells or formulas (a formula cell
// gives the value the file stores with it); numbers arrive as the file writes them ("12.5",
// "1.2E+12"), dates as their serial numbers.
//
// The workbook comes from outside, so every stage is bounded: one budget of 256 MiB of
// decompressed bytes for all parts of one read, at most 800,000 shared strings, 200,000 rows per
// sheet and 256 columns (A to IV). Parts are read as UTF-8 XML token streams; a part that declares
// another encoding, a document type declaration (and so any entity declaration) or an entity
// other than the five predefined ones and numeric references is an XML error. Entries are looked
// up in the archive's index and read into memory only, never written anywhere.
//
// Rows are kept sparse (only cells holding text take memory, shared strings are referred to,
// not copied), so a small upload whose rows each hold one far-right cell costs what its texts
// cost, not a grid of empty texts.
//
// Safe from any thread: Read keeps nothing between calls; a Sheet is immutable once read and may
// be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace xlsx {

inline constexpr int64_t kMaxDecompressedBytes = 268'435'456;  // 256 MiB, all parts together
inline constexpr size_t kMaxSharedStrings = 800'000;
inline constexpr int kMaxRows = 200'000;
inline constexpr int kMaxColumns = 256;  // A to IV

// Where Read takes the file's bytes from. Called from the reading thread only.
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Copies up to size bytes from offset into buffer; returns how many (0 only at or past the end).
  virtual base::Result<size_t> ReadAt(char* buffer, size_t size, uint64_t offset) = 0;
};

// One worksheet. Row i (from 0) is spreadsheet row i + 1, column j (from 0) is column j of the
// grid (A is 0). A row is as long as its rightmost cell the file holds; cells and rows the file
// leaves out read as empty texts and empty rows; rows after the last one the file places are not
// part of the sheet.
class Sheet {
 public:
  struct Grid;  // the cells as read; sheets that name the same part share one

  // A cell that holds text, as Row lists it.
  struct Cell {
    int column;
    std::string_view text;
  };
  // A view of one row; valid while its sheet (or a copy of it) lives.
  class Row {
   public:
    // One past the rightmost cell the file holds for this row (a cell with an empty text counts).
    int Width() const { return width_; }
    // The text at column, "" where the file holds none (or when column is outside the row).
    std::string_view At(int column) const;
    // The cells holding a non-empty text, in column order.
    size_t Size() const { return count_; }
    Cell operator[](size_t i) const;

   private:
    friend class Sheet;
    const Grid* grid_ = nullptr;
    size_t first_ = 0;
    size_t count_ = 0;
    int width_ = 0;
  };

  // The sheet's name exactly as the workbook lists it (not trimmed).
  const std::string& Name() const { return name_; }
  // Rows of the grid: up to the last row the file places, the empty ones between counted.
  int RowCount() const;
  // Row i; an empty row for an i outside 0 to RowCount() - 1.
  Row RowAt(int i) const;
  // The cell at (row, column), "" where none.
  std::string_view At(int row, int column) const { return RowAt(row).At(column); }

 private:
  friend base::Result<std::vector<Sheet>> Read(ReaderAt& source, uint64_t size);
  std::string name_;
  std::shared_ptr<const Grid> grid_;
};

// Reads the workbook of size bytes behind source: its sheets in workbook order, every one of
// them read. Every failure ends the whole read (no partial list):
//   "xlsx: this file is not a readable .xlsx workbook: %w"
//   "xlsx: this file is not a workbook (no xl/workbook.xml)", "xlsx: reading the workbook: %w"
//   "xlsx: the workbook has no relationships part", "xlsx: reading the workbook relationships: %w"
//   "xlsx: reading the shared strings: %w"
//   "xlsx: this workbook has an implausible number of distinct strings"
//   "xlsx: this workbook has no sheets"
//   "xlsx: sheet %q is missing from the workbook (%s)" (name, part path)
//   "xlsx: sheet %q: %w" around "this sheet has more than 200000 rows", "this sheet is wider
//     than 256 columns", "cell reference %q is not a cell reference", "cell reference %q has no
//     column", "cell reference %q is beyond column 256", or the part's XML error
// and, inside the message of the part being read, "xlsx: this workbook expands to more than
// 268435456 bytes" once the budget is spent (a read request with nothing left fails, even one
// that would only have found the end of its part).
base::Result<std::vector<Sheet>> Read(ReaderAt& source, uint64_t size);

// Read over bytes in memory.
base::Result<std::vector<Sheet>> ReadBytes(std::string_view data);

// The column index of a cell reference: its letters read as a bijective base-26 number (either
// case), up to its first digit ("AB12" is 27). Letters only are a column too ("C" is 2).
// Refuses "cell reference %q is not a cell reference" (any other character before the first
// digit, "$" included), "cell reference %q has no column" (a digit first) and "cell reference %q
// is beyond column 256".
base::Result<int> ColumnOf(std::string_view reference);

// The column letters of index (0 is A, 25 is Z, 26 is AA).
std::string ColumnLetters(int index);

// Go's path.Clean for slash-separated paths: repeated slashes collapse, "." elements drop, ".."
// removes the element before it ("a/../b" is "b"; a rooted path stays rooted; "" is ".").
std::string CleanPath(std::string_view path);

}  // namespace xlsx
