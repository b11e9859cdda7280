/*
 * Adapts the store to the interface the lane's HTTP server calls for its manager pages and
 * imports. Reads go to the store and come back as JSON documents; edits pass the request body and
 * the signed-in staff member through untouched, so parsing and refusals stay with the store. The
 * adapter holds nothing but a shared pointer to that store.
 */
#include "apps/lane/internal/admin/manager.h"

#include <utility>

#include "core/base/json_form.h"
#include "core/sheetimport/sheetimport_json.h"
#include "core/store/records_json.h"

namespace admin {

namespace {

// Writes a value as JSON by the field table given in form, so each record's layout is defined
// beside its type and not here.
template <typename T, typename Form>
server::ManagerDocument DocumentOf(const T& value, const Form& form) {
  server::ManagerDocument document;
  base::json_form::Append(document.json, value, form);
  return document;
}

// Failures are handed on with the store's own error, which is the text the client ends up seeing.
class StoreAdmin final : public server::Admin {
 public:
  explicit StoreAdmin(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  server::ManagerDocument Audit(int n) override { return DocumentOf(store_->Audit(n), audit::kAuditEntryJSON); }
  bool CentrallyManaged() override { return store_->CentrallyManaged(); }
  server::ManagerDocument Dashboard() override { return DocumentOf(store_->Dashboard(), kDashboardJSON); }
  base::Status DeletePhoto(std::string_view sku, const lane::Staff& staff) override {
    return store_->DeletePhoto(sku, staff);
  }
  // Takes no staff member, unlike the edits: a feed comes from another system, and the store
  // audits it under the feed's source.
  base::Result<server::ManagerDocument> Import(std::string_view feed) override {
    auto result = store_->Import(feed);
    if (!result) return base::Fail(result.error());
    return DocumentOf(*result, store::kResultJSON);
  }
  base::Result<server::ManagerDocument> ImportSheet(const base::Context& ctx, std::string_view workbook, bool dry,
                                                    const lane::Staff& staff) override {
    auto report = store_->ImportSheet(ctx, workbook, dry, staff);
    if (!report) return base::Fail(report.error());
    return DocumentOf(*report, sheetimport::kReportJSON);
  }
  server::ManagerDocument Mappings() override { return {MappingsJSON(store_->Mappings())}; }
  server::ManagerDocument Overview() override { return DocumentOf(store_->Overview(), kOverviewJSON); }
  std::string PhotoURL(std::string_view sku) override { return store_->PhotoURL(sku); }
  server::ManagerDocument Products() override { return {ProductsJSON(store_->Products())}; }
  server::ManagerDocument Rules() override { return {RulesJSON(store_->Rules())}; }
  base::Status SavePhoto(std::string_view sku, std::string_view bytes, const lane::Staff& staff) override {
    return store_->SavePhoto(sku, bytes, staff);
  }
  base::Status SaveProducts(std::string_view body, const lane::Staff& staff) override {
    return store_->SaveProducts(body, staff);
  }
  base::Status SaveRules(std::string_view body, const lane::Staff& staff) override {
    return store_->SaveRules(body, staff);
  }
  // Returns the new import token beside the status, because this reply is the one place where it
  // is shown in full.
  server::SettingsSaved SaveSettings(std::string_view body, const lane::Staff& staff) override {
    SettingsSaved saved = store_->SaveSettings(body, staff);
    return {.import_token = std::move(saved.import_token), .status = std::move(saved.status)};
  }
  base::Status SetMapping(std::string_view body, const lane::Staff& staff) override {
    return store_->SetMapping(body, staff);
  }
  server::ManagerDocument Settings() override { return DocumentOf(store_->Settings(), kSettingsJSON); }

 private:
  const std::shared_ptr<Store> store_;
};

}  // namespace

// The adapter shares ownership, so the store lives at least as long as the server keeps the
// result.
std::shared_ptr<server::Admin> AdminOf(std::shared_ptr<Store> store) {
  return std::make_shared<StoreAdmin>(std::move(store));
}

}  // namespace admin
