// The header row's vocabulary: normalising a header text, its keys, and what they resolve to
// (a catalogue field of the synonym table or a category level). Internal to sheetimport.
// Safe from any thread: the tables are built once and only read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sheetimport::headers {

// Trimmed, lower-cased, "ё" as "е", "_" and "." as spaces, runs of white space as one space.
std::string Normalise(std::string_view text);

// The keys of a normalised header, in order and each once: the text; the text before its first
// "," or "(" (when one stands after the first character); and of each of those with two or more
// words whose last word is a unit suffix, the key without that word.
std::vector<std::string> Keys(std::string_view normalised);

struct Meaning {
  std::string field;  // a field of the synonym table, or empty
  int level = 0;      // a category level from 1 to 5, or 0
};

// The first key that is a category heading or a synonym decides; none: an empty meaning.
Meaning Resolve(const std::vector<std::string>& keys);

// The synonym table and the unit suffixes, for tests.
size_t SynonymCount();
size_t SuffixCount();
// The field of one normalised header text in the synonym table, or empty.
std::string_view FieldOf(std::string_view key);
// Every (text, field) of the synonym table.
std::vector<std::pair<std::string, std::string>> Synonyms();

}  // namespace sheetimport::headers
