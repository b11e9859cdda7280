// In-memory stand-ins for the lane service's interfaces, for the lane's tests: a basket journal
// that behaves like the database's (whole lists replaced, shrinking refused, ended transactions
// left out of Unfinished), an audit journal that keeps its entries, a catalogue and browser
// over a list of articles, and a staff badge directory.
// Safe from any thread: each fake guards its state with its own mutex.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/lane/internal/lane/lane.h"
#include "core/basket/event.h"
#include "core/basket/item.h"

namespace lanetest {

// A basket journal.
class FakeStore : public lane::Store {
 public:
  // The next Append fails with err and stores nothing.
  void QueueAppendError(base::Error err);
  // The next Unfinished fails with err.
  void QueueUnfinishedError(base::Error err);
  // Stores a list as an earlier run would have left it, bypassing every check.
  void Put(const std::string& transaction_id, std::vector<basket::Event> events);
  // A row that cannot be decoded, reported by Unfinished apart from the readable ones.
  void PutUnreadable(const std::string& transaction_id, std::string reason);
  // The stored list of a transaction, if any.
  std::optional<std::vector<basket::Event>> Journal(const std::string& transaction_id) const;
  // Every Append call's transaction id, in order, refused ones included.
  std::vector<std::string> Appends() const;

  // Refuses a list shorter than the stored one, wrapping lane::ErrJournalShrinks().
  base::Status Append(const std::string& transaction_id, const std::vector<basket::Event>& events) override;
  // The stored lists whose last event does not end the transaction, and the unreadable rows.
  base::Result<lane::UnfinishedJournals> Unfinished() override;

 private:
  mutable std::mutex mu_;
  std::deque<base::Error> append_errors_;
  std::deque<base::Error> unfinished_errors_;
  std::map<std::string, std::vector<basket::Event>> journals_;
  std::vector<lane::UnreadableJournal> unreadable_;
  std::vector<std::string> appends_;
};

// An audit journal that keeps every entry.
class FakeAudit : public lane::AuditSink {
 public:
  void Record(const lane::AuditEntry& entry) override;
  std::vector<lane::AuditEntry> Entries() const;

 private:
  mutable std::mutex mu_;
  std::vector<lane::AuditEntry> entries_;
};

// A catalogue and browser over articles given by the test. Look-ups match exactly on the
// article's GTIN, item code (the key given with Add), SKU and PLU.
class FakeCatalog : public lane::Catalog, public lane::Browser, public lane::PickerBrowser {
 public:
  struct Article {
    basket::ItemToAdd item;
    std::string item_code{};  // the scale item code, empty when none
    std::string plu{};        // empty when none
    bool in_picker = false;
    std::map<std::string, std::string> names{};  // by language
    std::string photo{};
  };

  void Add(Article article);
  void SetTemplates(catalog::EmbeddedSet templates);
  void SetPicker(std::vector<products::Group> groups);

  std::optional<basket::ItemToAdd> ByGTIN(const catalog::GTIN& gtin) override;
  std::optional<basket::ItemToAdd> ByItemCode(std::string_view code) override;
  catalog::EmbeddedSet EmbeddedTemplates() override;
  std::optional<std::string> NameIn(std::string_view sku, std::string_view language) override;
  std::optional<basket::ItemToAdd> ByPLU(std::string_view plu) override;
  std::optional<basket::ItemToAdd> BySKU(std::string_view sku) override;
  std::string PhotoURL(std::string_view sku) override;
  // The groups set by the test, whatever the language and rules.
  std::vector<products::Group> Picker(std::string_view language, const policy::RuleSet& rules) override;
  // The articles whose SKU or any name contains the query, up to limit (all for limit <= 0).
  std::vector<products::Entry> Search(std::string_view query, std::string_view language, const policy::RuleSet& rules,
                                      int limit) override;
  bool InPicker(std::string_view sku) override;
  // As Search over the picker's articles.
  std::vector<products::Entry> SearchPicker(std::string_view query, std::string_view language,
                                            const policy::RuleSet& rules, int limit) override;

 private:
  std::vector<products::Entry> SearchLocked(std::string_view query, int limit, bool picker_only) const;

  mutable std::mutex mu_;
  std::vector<Article> articles_;
  catalog::EmbeddedSet templates_;
  std::vector<products::Group> picker_;
};

// A staff badge directory over members given by the test; records each code asked.
class FakeBadges : public lane::StaffBarcodeDirectory {
 public:
  void Add(std::string badge, lane::Staff staff);
  std::vector<std::string> Asked() const;
  std::optional<lane::Staff> ByBarcode(std::string_view code) override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, lane::Staff, std::less<>> staff_;
  std::vector<std::string> asked_;
};

}  // namespace lanetest
