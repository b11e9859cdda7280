// Marking codes: the GS1 element strings (Data Matrix or GS1-128) that marked goods carry on
// each pack. The parser reads the pack's GTIN, serial and maximum retail price and keeps every
// application identifier; the key (GTIN "|" serial) identifies one physical pack.
// Safe from any thread: the AI table is immutable and Parse keeps no state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/catalog/gtin.h"
#include "core/money/money.h"

namespace catalog {

// A parsed marking code.
struct MarkingCode {
  std::string Raw;                         // after cleaning: symbology prefix gone, "<GS>" replaced, no leading GS
  catalog::GTIN GTIN;                      // the AI 01 value, normalised strictly
  std::string Serial;                      // the AI 21 value, never empty
  money::Amount MRP;                       // maximum retail price from AI 8005, 0 when absent
  bool HasMRP = false;                     // AI 8005 was present
  std::map<std::string, std::string> AIs;  // every AI read (01, 21, 8005 included) → raw value

  // The GTIN, "|" and the serial: identifies one pack.
  std::string Key() const;
};

// Reads marking codes. MRPUnit 2 means the AI 8005 value is whole tenge; any other value
// (the zero value included, which the lane uses) means tiyn.
struct MarkingParser {
  int32_t MRPUnit = 0;

  // Parses a scanned code: trims it, drops one AIM symbology prefix ("]d2", "]d1", "]C1",
  // "]e0", "]Q3", "]Q1"), turns "<GS>" into the group separator (0x1D) and drops one leading
  // separator, then reads the AIs. Every failure is an error starting "catalog: "; there is no
  // partial result. Requires AI 01 (a valid GTIN) and AI 21.
  base::Result<MarkingCode> Parse(std::string_view code) const;
};

}  // namespace catalog
