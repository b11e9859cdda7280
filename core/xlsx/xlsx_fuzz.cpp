// Uploads through the workbook reader. Invariants: a refusal's text begins with "xlsx: "; every
// sheet has at most 200,000 rows, each row at most 256 columns wide with its cells in ascending
// columns inside its width, and a cell read through At is the one the row lists.
#include <cstdlib>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/xlsx/xlsx.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto sheets = xlsx::ReadBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!sheets) {
    Check(sheets.error().Message().starts_with("xlsx: "));
    return 0;
  }
  Check(!sheets->empty());
  for (const xlsx::Sheet& sheet : *sheets) {
    Check(sheet.RowCount() >= 0 && sheet.RowCount() <= xlsx::kMaxRows);
    for (int i = 0; i < sheet.RowCount(); ++i) {
      auto row = sheet.RowAt(i);
      Check(row.Width() >= 0 && row.Width() <= xlsx::kMaxColumns);
      int last = -1;
      for (size_t k = 0; k < row.Size(); ++k) {
        auto cell = row[k];
        Check(cell.column > last && cell.column < row.Width() && !cell.text.empty());
        Check(row.At(cell.column) == cell.text);
        last = cell.column;
      }
    }
    Check(sheet.RowAt(sheet.RowCount()).Width() == 0);
  }
  return 0;
}
