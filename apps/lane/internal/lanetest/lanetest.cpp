#include "apps/lane/internal/lanetest/lanetest.h"

#include "core/base/format.h"

namespace lanetest {

// --- FakeStore ---

void FakeStore::QueueAppendError(base::Error err) {
  std::lock_guard lock(mu_);
  // Errors queue up: each later Append takes one from the front, so two queued errors fail the
  // next two calls.
  append_errors_.push_back(std::move(err));
}

void FakeStore::QueueUnfinishedError(base::Error err) {
  std::lock_guard lock(mu_);
  unfinished_errors_.push_back(std::move(err));
}

void FakeStore::Put(const std::string& transaction_id, std::vector<basket::Event> events) {
  std::lock_guard lock(mu_);
  // Replaces the journal without the length check of Append and without recording a call, so a
  // test can set up any starting state.
  journals_[transaction_id] = std::move(events);
}

void FakeStore::PutUnreadable(const std::string& transaction_id, std::string reason) {
  std::lock_guard lock(mu_);
  unreadable_.push_back({.transaction_id = transaction_id, .reason = std::move(reason)});
}

std::optional<std::vector<basket::Event>> FakeStore::Journal(const std::string& transaction_id) const {
  std::lock_guard lock(mu_);
  auto it = journals_.find(transaction_id);
  if (it == journals_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeStore::Appends() const {
  std::lock_guard lock(mu_);
  return appends_;
}

base::Status FakeStore::Append(const std::string& transaction_id, const std::vector<basket::Event>& events) {
  std::lock_guard lock(mu_);
  // Recorded before any refusal, so Appends also lists attempts that failed.
  appends_.push_back(transaction_id);
  // A queued error wins over the length check and leaves the journal as it was.
  if (!append_errors_.empty()) {
    base::Error err = std::move(append_errors_.front());
    append_errors_.pop_front();
    return base::Fail(std::move(err));
  }
  auto it = journals_.find(transaction_id);
  // Equal length passes: with 4 events held, 4 replace them and 3 are refused.
  if (it != journals_.end() && events.size() < it->second.size()) {
    return base::Fail(base::Errorf("fake store: %w: %s holds %d events, given %d", lane::ErrJournalShrinks(),
                                   transaction_id, it->second.size(), events.size()));
  }
  journals_[transaction_id] = events;
  return base::Ok();
}

base::Result<lane::UnfinishedJournals> FakeStore::Unfinished() {
  std::lock_guard lock(mu_);
  if (!unfinished_errors_.empty()) {
    base::Error err = std::move(unfinished_errors_.front());
    unfinished_errors_.pop_front();
    return base::Fail(std::move(err));
  }
  lane::UnfinishedJournals out;
  for (const auto& [id, events] : journals_) {
    // An empty journal has no last event to read and counts as unfinished.
    if (!events.empty()) {
      // The last event alone decides: completed, voided or suspended leaves the journal out.
      const basket::EventType& last = events.back().type;
      if (last == basket::kTransactionCompleted || last == basket::kTransactionVoided ||
          last == basket::kTransactionSuspended) {
        continue;
      }
    }
    out.logs[id] = events;
  }
  // Copied, not moved, so the same unreadable journals are reported on every successful call.
  out.unreadable = unreadable_;
  return out;
}

// --- FakeAudit ---

void FakeAudit::Record(const lane::AuditEntry& entry) {
  std::lock_guard lock(mu_);
  entries_.push_back(entry);
}

std::vector<lane::AuditEntry> FakeAudit::Entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

// --- FakeCatalog ---

void FakeCatalog::Add(Article article) {
  std::lock_guard lock(mu_);
  articles_.push_back(std::move(article));
}

void FakeCatalog::SetTemplates(catalog::EmbeddedSet templates) {
  std::lock_guard lock(mu_);
  templates_ = std::move(templates);
}

void FakeCatalog::SetPicker(std::vector<products::Group> groups) {
  std::lock_guard lock(mu_);
  picker_ = std::move(groups);
}

std::optional<basket::ItemToAdd> FakeCatalog::ByGTIN(const catalog::GTIN& gtin) {
  std::lock_guard lock(mu_);
  for (const Article& a : articles_) {
    // An empty GTIN is ruled out so that it does not match articles that have none; among
    // duplicates the first added wins.
    if (!gtin.Empty() && a.item.gtin == gtin) return a.item;
  }
  return std::nullopt;
}

std::optional<basket::ItemToAdd> FakeCatalog::ByItemCode(std::string_view code) {
  std::lock_guard lock(mu_);
  for (const Article& a : articles_) {
    if (!code.empty() && a.item_code == code) return a.item;
  }
  return std::nullopt;
}

catalog::EmbeddedSet FakeCatalog::EmbeddedTemplates() {
  std::lock_guard lock(mu_);
  return templates_;
}

std::optional<std::string> FakeCatalog::NameIn(std::string_view sku, std::string_view language) {
  std::lock_guard lock(mu_);
  for (const Article& a : articles_) {
    if (a.item.sku != sku) continue;
    auto it = a.names.find(std::string(language));
    // Without a name in this language the loop goes on, since a later article with the same SKU
    // may have one.
    if (it != a.names.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<basket::ItemToAdd> FakeCatalog::ByPLU(std::string_view plu) {
  std::lock_guard lock(mu_);
  for (const Article& a : articles_) {
    if (!plu.empty() && a.plu == plu) return a.item;
  }
  return std::nullopt;
}

std::optional<basket::ItemToAdd> FakeCatalog::BySKU(std::string_view sku) {
  std::lock_guard lock(mu_);
  for (const Article& a : articles_) {
    if (a.item.sku == sku) return a.item;
  }
  return std::nullopt;
}

std::string FakeCatalog::PhotoURL(std::string_view sku) {
  std::lock_guard lock(mu_);
  for (const Article& a : articles_) {
    if (a.item.sku == sku) return a.photo;
  }
  return "";
}

std::vector<products::Group> FakeCatalog::Picker(std::string_view, const policy::RuleSet&) {
  std::lock_guard lock(mu_);
  return picker_;
}

std::vector<products::Entry> FakeCatalog::Search(std::string_view query, std::string_view, const policy::RuleSet&,
                                                 int limit) {
  std::lock_guard lock(mu_);
  // The lock is taken here and not in SearchLocked, which reads articles_ and relies on its caller
  // holding mu_.
  return SearchLocked(query, limit, false);
}

bool FakeCatalog::InPicker(std::string_view sku) {
  std::lock_guard lock(mu_);
  for (const Article& a : articles_) {
    if (a.item.sku == sku) return a.in_picker;
  }
  return false;
}

std::vector<products::Entry> FakeCatalog::SearchPicker(std::string_view query, std::string_view, const policy::RuleSet&,
                                                       int limit) {
  std::lock_guard lock(mu_);
  return SearchLocked(query, limit, true);
}

std::vector<products::Entry> FakeCatalog::SearchLocked(std::string_view query, int limit, bool picker_only) const {
  std::vector<products::Entry> out;
  for (const Article& a : articles_) {
    // A limit of 0 or less means no limit. The check comes before adding, so a limit of 2 stops at
    // the article after the second match.
    if (limit > 0 && static_cast<int>(out.size()) >= limit) break;
    if (picker_only && !a.in_picker) continue;
    // An empty query is found in any string, so it matches every article; other queries compare
    // bytes, so case matters.
    bool match = a.item.sku.find(query) != std::string::npos || a.item.name.find(query) != std::string::npos;
    for (const auto& [language, name] : a.names) match = match || name.find(query) != std::string::npos;
    if (!match) continue;
    products::Entry entry;
    entry.sku = a.item.sku;
    // The item's own name is shown even when the match came from a name in another language.
    entry.name = a.item.name;
    entry.price = a.item.unit_price.String();
    entry.unit = a.item.weighed ? "kg" : "piece";
    entry.by_weight = a.item.weighed;
    entry.plu = a.plu;
    entry.photo = a.photo;
    out.push_back(std::move(entry));
  }
  return out;
}

// --- FakeBadges ---

void FakeBadges::Add(std::string badge, lane::Staff staff) {
  std::lock_guard lock(mu_);
  staff_[std::move(badge)] = std::move(staff);
}

std::vector<std::string> FakeBadges::Asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

std::optional<lane::Staff> FakeBadges::ByBarcode(std::string_view code) {
  std::lock_guard lock(mu_);
  // Noted before the look-up, so unknown badges are listed too.
  asked_.emplace_back(code);
  auto it = staff_.find(code);
  if (it == staff_.end()) return std::nullopt;
  return it->second;
}

}  // namespace lanetest
