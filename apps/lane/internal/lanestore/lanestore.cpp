/*
 * Connects the lane service's interfaces to its storage by forwarding calls to the wrapped object.
 * Journal changes results on the way back: it marks a shrinking log with the service's own error
 * and reshapes undecodable rows. Audit changes entries on the way in, through ToAudit. Catalog
 * turns what a look-up finds into values of the caller's own, and DemoCodes reads a product
 * catalogue directly, without the adapter.
 */
#include "apps/lane/internal/lanestore/lanestore.h"

namespace lanestore {

std::shared_ptr<Journal> Journal::New(std::shared_ptr<store::DB> db) {
  // The constructor is private, so std::make_shared could not call it; the new object is wrapped
  // here instead.
  return std::shared_ptr<Journal>(new Journal(std::move(db)));
}

base::Status Journal::Append(const std::string& transaction_id, const std::vector<basket::Event>& events) {
  base::Status stored = db_->Append(transaction_id, events);
  // Success and every refusal other than shrinking go back as they came, so the service's sentinel
  // marks that one case.
  if (stored || !base::Is(stored.error(), store::ErrShrank())) return stored;
  // The service looks for its own sentinel; the database's text and cause stay.
  return base::Fail(base::Error::Wrap(stored.error().Message(), {stored.error(), lane::ErrJournalShrinks()}));
}

base::Result<lane::UnfinishedJournals> Journal::Unfinished() {
  base::Result<store::UnfinishedLogs> found = db_->Unfinished();
  if (!found) return base::Fail(found.error());
  // The readable logs are moved out of the local result; bad rows are handled apart, so one
  // damaged row does not hide the others.
  lane::UnfinishedJournals journals{.logs = std::move(found->logs)};
  for (const store::BadLog& bad : found->bad) {
    journals.unreadable.push_back({.transaction_id = bad.transaction_id, .reason = bad.reason.Message()});
  }
  return journals;
}

std::shared_ptr<Responses> Responses::New(std::shared_ptr<store::DB> db) {
  return std::shared_ptr<Responses>(new Responses(std::move(db)));
}

base::Status Responses::RecordResponse(const hub::Response& response) { return db_->RecordResponse(response); }

audit::AuditEntry ToAudit(const lane::AuditEntry& entry) {
  // The amount is the one field that changes form: 1250 becomes "12.50", zero an empty string, and
  // a negative amount such as -5 becomes "-0.05".
  return audit::AuditEntry{.at = entry.at,
                           .lane_id = entry.lane_id,
                           .transaction_id = entry.transaction_id,
                           .staff_id = entry.staff_id,
                           .staff_name = entry.staff_name,
                           .action = entry.action,
                           .line_id = entry.line_id,
                           .item = entry.item,
                           .min_age = entry.min_age,
                           .amount = entry.amount.IsZero() ? std::string() : entry.amount.String(),
                           .reason = entry.reason};
}

std::shared_ptr<Audit> Audit::New(std::shared_ptr<audit::Log> log) {
  return std::shared_ptr<Audit>(new Audit(std::move(log)));
}

// Nothing is returned, so a caller learns nothing here about whether the entry was written.
void Audit::Record(const lane::AuditEntry& entry) { log_->Record(ToAudit(entry)); }

std::shared_ptr<Catalog> Catalog::New(std::shared_ptr<const products::Catalog> catalog) {
  return std::shared_ptr<Catalog>(new Catalog(std::move(catalog)));
}

// Copy gives an optional: a found article by value, or nullopt for a miss, so the caller gets an
// item of its own.
std::optional<basket::ItemToAdd> Catalog::ByGTIN(const catalog::GTIN& gtin) { return catalog_->ByGTIN(gtin).Copy(); }

std::optional<basket::ItemToAdd> Catalog::ByItemCode(std::string_view code) {
  return catalog_->ByItemCode(code).Copy();
}

catalog::EmbeddedSet Catalog::EmbeddedTemplates() { return catalog_->EmbeddedTemplates(); }

std::optional<std::string> Catalog::NameIn(std::string_view sku, std::string_view language) {
  return catalog_->NameIn(sku, language);
}

std::optional<basket::ItemToAdd> Catalog::ByPLU(std::string_view plu) { return catalog_->ByPLU(plu).Copy(); }

std::optional<basket::ItemToAdd> Catalog::BySKU(std::string_view sku) { return catalog_->BySKU(sku).Copy(); }

std::string Catalog::PhotoURL(std::string_view sku) { return catalog_->PhotoURL(sku); }

std::vector<products::Group> Catalog::Picker(std::string_view language, const policy::RuleSet& rules) {
  return catalog_->Picker(language, rules);
}

std::vector<products::Entry> Catalog::Search(std::string_view query, std::string_view language,
                                             const policy::RuleSet& rules, int limit) {
  return catalog_->Search(query, language, rules, limit);
}

bool Catalog::InPicker(std::string_view sku) { return catalog_->InPicker(sku); }

std::vector<products::Entry> Catalog::SearchPicker(std::string_view query, std::string_view language,
                                                   const policy::RuleSet& rules, int limit) {
  return catalog_->SearchPicker(query, language, rules, limit);
}

std::vector<lane::DemoCode> DemoCodes(const products::Catalog& catalog) {
  std::vector<lane::DemoCode> codes;
  for (products::BarcodeRow& row : catalog.Barcodes("ru")) {
    codes.push_back({.label = std::move(row.name), .code = std::move(row.code), .symbology = "ean13"});
  }
  codes.push_back({.label = "Пиво (Data Matrix)", .code = "01040063813339312157Hs82Kd", .symbology = "datamatrix"});
  // The code agrees with its label: item code 01234, then 00482 for 0.482 kg, and the closing
  // check digit 8.
  codes.push_back({.label = "Сыр 0.482 кг (весы)", .code = "2201234004828", .symbology = "ean13"});
  return codes;
}

}  // namespace lanestore
