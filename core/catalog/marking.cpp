/*
 * Splits a scanned marking code into its application identifiers and builds a MarkingCode from
 * them. Parse first cleans the text, then walks it from left to right: AIIndex finds the table row
 * for the digits at the current position, and the row tells how far the value runs. Values are
 * collected in a map, and only after the walk are the GTIN, serial and price taken from it. The
 * first failure ends the parse with an error.
 */
#include "core/catalog/marking.h"

#include <array>

#include "core/base/format.h"
#include "core/base/text.h"

namespace catalog {
namespace {

constexpr char kGS = '\x1D';

// For a fixed entry, length is the exact number of characters; for a variable one it is the
// maximum, and a separator or the end of the code closes the value.
struct AIEntry {
  std::string_view ai;
  int length;
  bool fixed;
};

// The application identifiers a marking code may hold. Only 01, 21 and 8005 are interpreted;
// the others are known so that the code can be split.
constexpr AIEntry kAITable[] = {
    {"00", 18, true},   {"01", 14, true},   {"02", 14, true},  {"10", 20, false},   {"11", 6, true},
    {"12", 6, true},    {"13", 6, true},    {"15", 6, true},   {"16", 6, true},     {"17", 6, true},
    {"20", 2, true},    {"21", 20, false},  {"22", 20, false}, {"30", 8, false},    {"37", 8, false},
    {"240", 30, false}, {"241", 30, false}, {"8005", 6, true}, {"8008", 12, false}, {"8020", 25, false},
    {"91", 90, false},  {"92", 90, false},  {"93", 90, false}, {"94", 90, false},   {"95", 90, false},
    {"96", 90, false},  {"97", 90, false},  {"98", 90, false}, {"99", 90, false},
};

// Direct look-up of a 2-, 3- or 4-digit AI by its numeric value; -1 where the table has none.
struct AIIndex {
  // Each length has its own array, so that 01 and a three-digit 001 would not share a slot. Slots
  // hold row numbers of kAITable, which as int8_t must stay at 127 or below.
  std::array<int8_t, 100> two{};
  std::array<int8_t, 1000> three{};
  std::array<int8_t, 10000> four{};
  AIIndex() {
    two.fill(-1);
    three.fill(-1);
    four.fill(-1);
    for (size_t i = 0; i < std::size(kAITable); ++i) {
      std::string_view ai = kAITable[i].ai;
      int v = 0;
      for (char c : ai) v = v * 10 + (c - '0');
      auto& slot = ai.size() == 2 ? two[v] : ai.size() == 3 ? three[v] : four[v];
      slot = static_cast<int8_t>(i);
    }
  }
  // Takes two to four characters, already known to be digits; the arrays then cover every possible
  // value and need no bounds test.
  int Find(std::string_view digits) const {
    int v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    switch (digits.size()) {
      case 2:
        return two[v];
      case 3:
        return three[v];
      default:
        return four[v];
    }
  }
};

// The index is built on the first call, and the language makes that initialisation safe when
// several threads arrive together.
const AIIndex& Index() {
  static const AIIndex index;
  return index;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Symbology identifiers (ISO/IEC 15424) that scanners may put in front of a code.
constexpr std::string_view kAIMPrefixes[] = {"]d2", "]d1", "]C1", "]e0", "]Q3", "]Q1"};

// Matching is case-sensitive and stops after one prefix, so a second one stays in the text and
// fails as missing AI digits.
std::string_view StripAIM(std::string_view code) {
  for (std::string_view prefix : kAIMPrefixes) {
    if (code.starts_with(prefix)) return code.substr(prefix.size());
  }
  return code;
}

// The code with every "<GS>" placeholder replaced by the separator itself.
std::string ReplacePlaceholders(std::string_view code) {
  constexpr std::string_view kPlaceholder = "<GS>";
  std::string out;
  // Four characters shrink to one, so the result never outgrows the input.
  out.reserve(code.size());
  size_t at = 0;
  for (size_t found; (found = code.find(kPlaceholder, at)) != std::string_view::npos;
       at = found + kPlaceholder.size()) {
    out.append(code.substr(at, found - at));
    out.push_back(kGS);
  }
  out.append(code.substr(at));
  return out;
}

}  // namespace

std::string MarkingCode::Key() const { return GTIN.String() + "|" + Serial; }

base::Result<MarkingCode> MarkingParser::Parse(std::string_view code) const {
  MarkingCode out;
  // The order matters: trimming brings the symbology prefix to the front, and removing that
  // exposes a placeholder behind it, which then becomes the leading separator dropped below.
  out.Raw = ReplacePlaceholders(StripAIM(base::TrimSpace(code)));
  if (!out.Raw.empty() && out.Raw.front() == kGS) out.Raw.erase(0, 1);
  if (out.Raw.empty()) return base::Fail(base::Errorf("catalog: empty marking code"));

  // This view points into out.Raw, so Raw must not change during the walk.
  std::string_view raw = out.Raw;
  const AIIndex& index = Index();
  size_t pos = 0;
  while (pos < raw.size()) {
    if (raw[pos] == kGS) {
      ++pos;
      continue;
    }
    if (pos + 2 > raw.size() || !IsDigit(raw[pos]) || !IsDigit(raw[pos + 1])) {
      return base::Fail(base::Errorf("catalog: expected AI digits at offset %d, got %q", pos, raw.substr(pos, 2)));
    }
    int entry = -1;
    size_t ai_len = 0;
    // The shortest match wins: 8005 is found only after 80 and 800 miss. This works because no AI
    // in the table is the beginning of another, a rule that new rows must keep.
    for (size_t n = 2; n <= 4 && pos + n <= raw.size() && IsDigit(raw[pos + n - 1]); ++n) {
      if (int found = index.Find(raw.substr(pos, n)); found >= 0) {
        entry = found;
        ai_len = n;
        break;
      }
    }
    if (entry < 0) {
      return base::Fail(base::Errorf(
          "catalog: unknown application identifier at offset %d (%q); add it to aiTable with a test fixture", pos,
          raw.substr(pos, 4)));
    }
    const AIEntry& ai = kAITable[entry];
    pos += ai_len;
    size_t length = static_cast<size_t>(ai.length);
    std::string_view value;
    // Fixed values are cut by length alone, without looking for a separator, so the next AI may
    // follow directly.
    if (ai.fixed) {
      size_t have = raw.size() - pos;
      if (have < length) {
        return base::Fail(base::Errorf("catalog: AI %s truncated: want %d digits, have %d", ai.ai, ai.length, have));
      }
      value = raw.substr(pos, length);
      pos += length;
    } else {
      size_t end = raw.find(kGS, pos);
      if (end == std::string_view::npos) end = raw.size();
      value = raw.substr(pos, end - pos);
      // Steps over the closing separator, or stays at the end when the value ran to it.
      pos = end < raw.size() ? end + 1 : end;
      if (value.size() > length) {
        return base::Fail(base::Errorf("catalog: AI %s value %q exceeds %d chars", ai.ai, value, ai.length));
      }
      if (value.empty()) return base::Fail(base::Errorf("catalog: AI %s has empty value", ai.ai));
    }
    // try_emplace keeps the first value when the AI is already there, and the repeat is refused.
    auto [it, added] = out.AIs.try_emplace(std::string(ai.ai), value);
    if (!added) return base::Fail(base::Errorf("catalog: AI %s appears twice", ai.ai));
  }

  auto gtin = out.AIs.find("01");
  if (gtin == out.AIs.end()) return base::Fail(base::Errorf("catalog: marking code has no GTIN (AI 01)"));
  auto normalized = Normalize(gtin->second);
  if (!normalized) return base::Fail(base::Errorf("catalog: marking code GTIN: %w", normalized.error()));
  out.GTIN = std::move(*normalized);

  auto serial = out.AIs.find("21");
  if (serial == out.AIs.end() || serial->second.empty()) {
    return base::Fail(base::Errorf("catalog: marking code has no serial (AI 21)"));
  }
  out.Serial = serial->second;

  if (auto mrp = out.AIs.find("8005"); mrp != out.AIs.end()) {
    auto number = base::ParseInt(mrp->second);
    if (!number) return base::Fail(base::Errorf("catalog: bad MRP %q: %w", mrp->second, number.error()));
    // With an AI 8005 value of 000250, unit 2 gives 250 tenge, which is 25000 tiyn; any other unit
    // gives 250 tiyn. The unit is read only after the number has parsed, so it cannot affect
    // whether a code is accepted.
    out.MRP = MRPUnit == 2 ? money::Tenge(*number) : money::Amount(*number);
    out.HasMRP = true;
  }
  return out;
}

}  // namespace catalog
