// Tests only: .xlsx workbooks written in memory. Zip is a small ZIP writer over zlib (stored or
// deflated entries, streamed so that a bomb never sits in memory whole); Workbook lays out the
// parts a spreadsheet program writes; the generators make hostile workbooks: parts that expand
// to a chosen size, and many sheets whose rows each hold one far-right cell.
// Not thread-safe; each test builds its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xlsxtest {

class Zip {
 public:
  // An entry holding content, deflated unless stored is set.
  void Add(std::string_view name, std::string_view content, bool stored = false);
  // An entry holding head, then unit repeated times times, then tail, deflated as it is made.
  void AddRepeated(std::string_view name, std::string_view head, std::string_view unit, uint64_t times,
                   std::string_view tail);
  // The archive: the entries in the order added, then the central directory.
  std::string Bytes() const;

 private:
  struct Entry {
    std::string name;
    uint32_t crc;
    uint64_t compressed;
    uint64_t size;
    uint16_t method;
    uint64_t offset;
  };
  std::string data_;
  std::vector<Entry> entries_;
};

using Grid = std::vector<std::vector<std::string>>;

// A workbook's parts. Sheets are listed in the order added, as sheet1.xml, sheet2.xml, ...
class Workbook {
 public:
  // A sheet whose rows are given as the XML inside its sheetData element.
  Workbook& SheetXML(std::string name, std::string rows_xml);
  // A sheet of the grid's texts: row i has r="i+1", each non-empty text a shared-string cell
  // with its reference (an empty text is left out).
  Workbook& SheetGrid(std::string name, const Grid& grid);
  // The shared strings part (written when any text was added through SheetGrid or here).
  Workbook& Strings(std::vector<std::string> texts);
  // Leaves a part out ("xl/workbook.xml", "xl/_rels/workbook.xml.rels") or replaces its content.
  Workbook& Omit(std::string path);
  Workbook& Replace(std::string path, std::string content);

  // The zip of the parts; extra entries, when given, are added after them.
  std::string Bytes() const;
  void AddTo(Zip& zip) const;

  // The parts' paths and contents, in archive order.
  std::vector<std::pair<std::string, std::string>> Parts() const;

 private:
  int StringIndex(const std::string& text);
  std::vector<std::pair<std::string, std::string>> sheets_;  // name, rows XML
  std::vector<std::string> strings_;
  std::unordered_map<std::string, int> index_;  // text -> place in strings_
  bool have_strings_ = false;
  std::vector<std::string> omitted_;
  std::vector<std::pair<std::string, std::string>> replaced_;
};

// XML escaping for texts and attribute values.
std::string Escape(std::string_view text);

// A one-sheet workbook whose parts expand to exactly total bytes (the sheet part padded with
// spaces; no shared strings part). total must leave room for the parts' fixed text.
std::string SizedWorkbook(uint64_t total);

// A workbook whose one sheet part holds rows rows, each a single cell at column IV holding "x",
// listed sheets times in the workbook (every entry naming the same part).
std::string FarRightWorkbook(int sheets, int rows);

// The dense grid of a sheet as texts, for comparisons: rows as long as their Width().
template <typename SheetT>
Grid Dense(const SheetT& sheet) {
  Grid out(static_cast<size_t>(sheet.RowCount()));
  for (int i = 0; i < sheet.RowCount(); ++i) {
    auto row = sheet.RowAt(i);
    for (int c = 0; c < row.Width(); ++c) out[static_cast<size_t>(i)].emplace_back(row.At(c));
  }
  return out;
}

}  // namespace xlsxtest
