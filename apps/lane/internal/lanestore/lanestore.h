// The lane service's journal, response, audit and catalogue interfaces filled by the lane's own
// storage: the database (store::DB) as lane::Store and lane::ResponseSink, the audit journal
// (audit::Log) as lane::AuditSink, the product catalogue (products::Catalog) as lane::Catalog,
// lane::Browser and lane::PickerBrowser. Each adapter only translates records and errors; the
// storage underneath keeps its own guarantees.
//
// Safe from any thread, as the storage underneath is.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "apps/lane/internal/audit/audit.h"
#include "apps/lane/internal/lane/lane.h"
#include "core/products/catalog.h"
#include "core/store/db.h"

namespace lanestore {

// The basket journal on the database.
class Journal : public lane::Store {
 public:
  // db must not be null.
  static std::shared_ptr<Journal> New(std::shared_ptr<store::DB> db);

  // The database's Append. Its refusal of a shorter list wraps both store::ErrShrank() and
  // lane::ErrJournalShrinks(), keeping the database's text.
  base::Status Append(const std::string& transaction_id, const std::vector<basket::Event>& events) override;
  // The database's unfinished logs; each row that does not decode becomes an unreadable
  // journal with the decoding error's text as its reason.
  base::Result<lane::UnfinishedJournals> Unfinished() override;

 private:
  explicit Journal(std::shared_ptr<store::DB> db) : db_(std::move(db)) {}
  const std::shared_ptr<store::DB> db_;
};

// Attendant responses on the database.
class Responses : public lane::ResponseSink {
 public:
  // db must not be null.
  static std::shared_ptr<Responses> New(std::shared_ptr<store::DB> db);
  base::Status RecordResponse(const hub::Response& response) override;

 private:
  explicit Responses(std::shared_ptr<store::DB> db) : db_(std::move(db)) {}
  const std::shared_ptr<store::DB> db_;
};

// The lane's entry in the audit journal's form: the same fields, the amount as money text
// ("12.50"), omitted when zero.
audit::AuditEntry ToAudit(const lane::AuditEntry& entry);

// The audit journal as the service's audit sink.
class Audit : public lane::AuditSink {
 public:
  // log must not be null.
  static std::shared_ptr<Audit> New(std::shared_ptr<audit::Log> log);
  void Record(const lane::AuditEntry& entry) override;

 private:
  explicit Audit(std::shared_ptr<audit::Log> log) : log_(std::move(log)) {}
  const std::shared_ptr<audit::Log> log_;
};

// The product catalogue as the service's look-ups and product picker. The catalogue is never
// changed once built (a new one replaces it whole), so the adapter only copies what a look-up
// finds out of it.
class Catalog : public lane::Catalog, public lane::Browser, public lane::PickerBrowser {
 public:
  // catalog must not be null.
  static std::shared_ptr<Catalog> New(std::shared_ptr<const products::Catalog> catalog);

  std::optional<basket::ItemToAdd> ByGTIN(const catalog::GTIN& gtin) override;
  std::optional<basket::ItemToAdd> ByItemCode(std::string_view code) override;
  catalog::EmbeddedSet EmbeddedTemplates() override;
  std::optional<std::string> NameIn(std::string_view sku, std::string_view language) override;
  std::optional<basket::ItemToAdd> ByPLU(std::string_view plu) override;
  std::optional<basket::ItemToAdd> BySKU(std::string_view sku) override;
  std::string PhotoURL(std::string_view sku) override;
  std::vector<products::Group> Picker(std::string_view language, const policy::RuleSet& rules) override;
  std::vector<products::Entry> Search(std::string_view query, std::string_view language, const policy::RuleSet& rules,
                                      int limit) override;
  bool InPicker(std::string_view sku) override;
  std::vector<products::Entry> SearchPicker(std::string_view query, std::string_view language,
                                            const policy::RuleSet& rules, int limit) override;

  const products::Catalog& Products() const { return *catalog_; }

 private:
  explicit Catalog(std::shared_ptr<const products::Catalog> catalog) : catalog_(std::move(catalog)) {}
  const std::shared_ptr<const products::Catalog> catalog_;
};

// The sample codes the customer screen's demonstration scanner bar offers for a catalogue: one
// per barcode of its articles that are not disabled (Barcodes in Russian, in that order: the
// article's name, the code as written, "ean13"), then a marked beer in Data Matrix and a
// weighed cheese label.
std::vector<lane::DemoCode> DemoCodes(const products::Catalog& catalog);

}  // namespace lanestore
