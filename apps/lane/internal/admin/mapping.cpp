// Group mappings: the mapping document and a manager's decision for one back-office group.
#include "apps/lane/internal/admin/mapping.h"

#include <mutex>

#include "apps/lane/internal/admin/admin.h"
#include "core/base/format.h"

namespace admin {

std::string MappingsJSON(const MappingsDocument& document) {
  return document.database ? kMappingsDocumentJSON.Text(document) : "{}";
}

base::Result<MappingEdit> DecodeMappingEdit(std::string_view body) {
  MappingEdit edit;
  base::Status read = base::DecodeJSONWith(body, [&](const base::json::value& value) {
    return kMappingEditJSON.Read(value, {}, base::DecodeMode::kStrict, edit);
  });
  if (!read) return base::Fail(EditRefusal("admin: could not read the mapping", read.error()));
  return edit;
}

MappingsDocument Store::Mappings() const {
  std::shared_lock lock(mu_);
  MappingsDocument doc;
  if (!db_) return doc;
  doc.database = true;
  // A list the database cannot give stays empty: the screen still shows the others.
  if (auto mappings = db_->Mappings()) doc.mappings = std::move(*mappings);
  if (auto waiting = db_->UnmappedGroups()) doc.waiting = std::move(*waiting);
  doc.categories = CategoryEntries(cfg_);
  if (cat_) doc.review = cat_->NeedsReview();
  if (auto imports = db_->Imports(kListedImports)) doc.imports = std::move(*imports);
  return doc;
}

base::Status Store::SetMapping(std::string_view body, const lane::Staff& staff) {
  auto edit = DecodeMappingEdit(body);
  if (!edit) return base::Fail(edit.error());

  std::unique_lock lock(mu_);
  if (!db_) return base::Fail(base::Error::New("admin: this lane has no catalogue database"));
  const std::map<std::string, uint32_t> bits = cfg_.CategoryBits();
  for (const std::string& id : edit->categories) {
    if (!bits.contains(id)) return base::Fail(base::Errorf("admin: unknown category %q", id));
  }

  // The catalogue the decision makes, built before anything is stored: a decision it refuses
  // (a released article whose barcode another article holds, say) is refused with its message
  // and leaves the lane and the database as they were.
  auto rows = db_->Products();
  if (!rows) return base::Fail(rows.error());
  auto templates = db_->EmbeddedBarcodes();
  if (!templates) return base::Fail(templates.error());
  auto applied = store::ApplyMapping(*rows, edit->source_group, edit->categories);
  if (!applied) return base::Fail(applied.error());
  auto built = products::FromRows(*rows, *templates, CategoriesLocked(), CatalogClock());
  if (!built) return base::Fail(built.error());
  if (photos_) (*built)->UsePhotos([gallery = photos_](std::string_view sku) { return gallery->URL(sku); });
  std::shared_ptr<const products::Catalog> cat = std::move(*built);
  if (base::Status pushed = PushCatalogLocked(cat); !pushed) return pushed;

  auto released = db_->SetMapping(edit->source_group, edit->categories, staff.id);
  if (!released) {
    std::shared_ptr<const products::Catalog> previous = cat_;
    return base::Fail(TakeBackLocked(
        [&]() -> base::Status { return previous ? PushCatalogLocked(previous) : base::Ok(); }, released.error()));
  }
  cat_ = std::move(cat);

  std::string decided;
  for (const std::string& id : edit->categories) decided += (decided.empty() ? "" : ", ") + id;
  if (decided.empty()) decided = "без ограничений";
  RecordLocked(staff, "rules_changed",
               base::Sprintf("группа «%s» → %s; освобождено товаров: %d", edit->source_group, decided, *released));
  return base::Ok();
}

}  // namespace admin
