// Benchmark helper: the product catalogue as the lane service sees it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/lane/internal/lane/lane.h"
#include "core/products/catalog.h"

namespace bench {

// Lets the lane service look up articles in a products::Catalog through its own lane::Catalog
// interface. Every call is passed on unchanged, with nothing cached here. The shared pointer keeps
// the catalogue alive as long as this object and must not be null, since each method dereferences
// it.
class ProductCatalog : public lane::Catalog {
 public:
  explicit ProductCatalog(std::shared_ptr<products::Catalog> c) : c_(std::move(c)) {}
  std::optional<basket::ItemToAdd> ByGTIN(const catalog::GTIN& gtin) override { return c_->ByGTIN(gtin); }
  std::optional<basket::ItemToAdd> ByItemCode(std::string_view code) override { return c_->ByItemCode(code); }
  catalog::EmbeddedSet EmbeddedTemplates() override { return c_->EmbeddedTemplates(); }
  std::optional<std::string> NameIn(std::string_view sku, std::string_view language) override {
    return c_->NameIn(sku, language);
  }

 private:
  std::shared_ptr<products::Catalog> c_;
};

}  // namespace bench
