// The catalogue of a lane that belongs to a shop server: the lane service's article look-ups,
// label templates, names, picker and search answered by asking the shop server, each question
// under its own short limit (3 s) so that a slow server cannot stall a scan, every failure
// reading as "not found". The label templates, names and carrier-bag look-ups are kept for a
// minute (the bags are asked for with the lane's lock held on every basket); scans stay live.
//
// Safe from any thread: the caches sit under one mutex, never held during a question, so two
// callers may both ask when an entry goes stale (the later answer wins).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/lane/internal/lane/lane.h"
#include "core/base/time.h"
#include "core/hub/client.h"

namespace remotecatalog {

class Catalog : public lane::Catalog, public lane::Browser {
 public:
  static constexpr base::Duration kTimeout = std::chrono::seconds(3);
  static constexpr base::Duration kKeep = std::chrono::seconds(60);
  // Entries kept at most; past it the expired ones go, and when none has expired all of them.
  static constexpr size_t kMaxKept = 4096;

  // clock: the system clock the kept answers age on.
  Catalog(std::shared_ptr<hub::Client> client, base::Duration timeout = kTimeout,
          base::Clock clock = base::SystemClock());

  // The carrier bags' SKUs, whose look-ups by SKU are kept.
  void SetBagSKUs(const std::vector<std::string>& skus);

  std::optional<basket::ItemToAdd> ByGTIN(const catalog::GTIN& gtin) override;
  std::optional<basket::ItemToAdd> ByItemCode(std::string_view code) override;
  catalog::EmbeddedSet EmbeddedTemplates() override;
  std::optional<std::string> NameIn(std::string_view sku, std::string_view language) override;

  std::optional<basket::ItemToAdd> ByPLU(std::string_view plu) override;
  std::optional<basket::ItemToAdd> BySKU(std::string_view sku) override;
  // The shop server's address, "/photos/", the SKU and ".jpg"; empty for an empty SKU.
  std::string PhotoURL(std::string_view sku) override;
  std::vector<products::Group> Picker(std::string_view language, const policy::RuleSet& rules) override;
  std::vector<products::Entry> Search(std::string_view query, std::string_view language, const policy::RuleSet& rules,
                                      int limit) override;

 private:
  std::optional<basket::ItemToAdd> Item(std::string_view key, std::string_view value);
  bool Fresh(const base::Time& at) const;
  std::string Absolute(const std::string& photo) const;

  std::shared_ptr<hub::Client> client_;
  base::Duration timeout_;
  base::Clock clock_;

  std::mutex mu_;
  // Each kept answer with the time it came.
  std::optional<catalog::EmbeddedSet> templates_;
  base::Time templates_at_{};
  std::map<std::pair<std::string, std::string>, std::pair<std::optional<std::string>, base::Time>> names_;
  std::map<std::string, std::pair<std::optional<basket::ItemToAdd>, base::Time>> bags_;
  std::set<std::string, std::less<>> bag_skus_;
};

}  // namespace remotecatalog
