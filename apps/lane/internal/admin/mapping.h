// The documents and edits of the manager console's group mappings: the mapping document (the
// decisions, the groups waiting for one, the held articles and the import history) and the
// decision edit with its strict decoder. Plain values with their JSON forms; safe to copy
// between threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apps/lane/internal/admin/products.h"
#include "core/base/error.h"
#include "core/base/json_form.h"
#include "core/store/catalog_records.h"
#include "core/store/records_json.h"

namespace admin {

// How many import history rows the mapping document lists.
inline constexpr int kListedImports = 20;

// What the mapping screen reads. Without a database it is the empty object {}; otherwise every
// decision, the undecided groups (most articles first), the categories, the held articles in
// catalogue order (null when none) and the newest imports. A list the database could not read
// is empty ([]).
struct MappingsDocument {
  bool database = false;
  std::vector<store::Mapping> mappings{};
  std::vector<store::GroupWaiting> waiting{};
  std::vector<CategoryEntry> categories{};
  std::vector<products::Product> review{};
  std::vector<store::ImportRecord> imports{};

  bool operator==(const MappingsDocument&) const = default;
};

inline constexpr auto kMappingsDocumentJSON =
    base::JSONRecord<MappingsDocument>(base::Field("mappings", &MappingsDocument::mappings, store::kMappingJSON),
                                       base::Field("waiting", &MappingsDocument::waiting, store::kGroupWaitingJSON),
                                       base::Field("categories", &MappingsDocument::categories, kCategoryEntryJSON),
                                       base::NullIfEmpty("review", &MappingsDocument::review, products::kProductJSON),
                                       base::Field("imports", &MappingsDocument::imports, store::kImportRecordJSON));

// The document's JSON text: {} without a database.
std::string MappingsJSON(const MappingsDocument& document);

// The decision for one back-office group: {"sourceGroup": ..., "categories": [...]}, the
// categories possibly none.
struct MappingEdit {
  std::string source_group{};
  std::vector<std::string> categories{};

  bool operator==(const MappingEdit&) const = default;
};

inline constexpr auto kMappingEditJSON = base::JSONRecord<MappingEdit>(
    base::Field("sourceGroup", &MappingEdit::source_group), base::Field("categories", &MappingEdit::categories));

// Decodes the whole body strictly, refusing as DecodeProductsEdit does with "admin: could not
// read the mapping: %w".
base::Result<MappingEdit> DecodeMappingEdit(std::string_view body);

}  // namespace admin
