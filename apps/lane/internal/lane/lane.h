// The lane service's vocabulary: the signed-in staff member, pay buttons, demonstration codes,
// audit entries, the shared refusals of the lane, and the small interfaces through which the
// service reaches the journal, the catalogue, the audit journal and the staff directory. The
// process fills the interfaces (the database, the product or remote catalogue, the audit
// journal, the manager console store) through thin adapters of its own.
//
// The records are plain values, safe to copy between threads. Implementations of the interfaces
// are called from the service's tasks, most of them with the service's mutex held (see each):
// they must not call back into the service.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/time.h"
#include "core/basket/event.h"
#include "core/basket/item.h"
#include "core/catalog/embedded.h"
#include "core/catalog/gtin.h"
#include "core/money/money.h"
#include "core/payment/payment.h"
#include "core/policy/policy.h"
#include "core/products/catalog.h"

namespace hub {
struct Response;  // one attendant response, the shop server's record
}  // namespace hub

namespace lane {

// The signed-in staff member handed to every staff operation. An empty ID is nobody.
struct Staff {
  std::string id{};
  std::string uid{};  // sign-in code
  std::string name{};
  std::string role{};  // "attendant" or "manager"

  bool Valid() const { return !id.empty(); }
  // The id alone when the name is empty, else "name (id)".
  std::string String() const;

  bool operator==(const Staff&) const = default;
};

// One configured pay button. An empty terminal name means the default terminal; method kNone
// lets the customer choose on the terminal.
struct PayButton {
  std::string id{};
  std::string label{};
  std::string terminal{};
  std::string color{};
  payment::Method method = payment::Method::kNone;

  bool operator==(const PayButton&) const = default;
};

// A sample code offered on the customer screen in demonstration mode.
struct DemoCode {
  std::string label{};
  std::string code{};
  std::string symbology{};

  bool operator==(const DemoCode&) const = default;
};

// One staff action for the audit journal; empty fields say nothing.
struct AuditEntry {
  base::Time at{};
  std::string lane_id{};
  std::string transaction_id{};
  std::string staff_id{};
  std::string staff_name{};
  std::string action{};
  int64_t line_id = 0;
  std::string item{};
  int min_age = 0;
  money::Amount amount{};
  std::string reason{};

  bool operator==(const AuditEntry&) const = default;
};

// The refusals the lane's operations share, recognised by identity through wrapping.
const base::Error& ErrNoConnection();      // "lane: no connection to the fiscal service, the lane cannot sell"
const base::Error& ErrOutsideHours();      // "lane: this lane is outside its working hours"
const base::Error& ErrNoShift();           // "lane: no fiscal shift is open"
const base::Error& ErrNoLedger();          // "lane: this lane keeps no sales ledger"
const base::Error& ErrNothingToRefund();   // "lane: nothing to refund"
const base::Error& ErrRefundDeclined();    // "терминал отказал в возврате"
const base::Error& ErrBusy();              // "lane: a customer is at the lane; try again in a moment"
const base::Error& ErrWeightFromScales();  // "lane: a weight has to come from the scales; call an attendant"

// What a journal says when asked to store a shorter event list than the one it holds for a
// transaction id: the id belongs to an earlier transaction. "lane: the journal holds a longer
// log under this transaction id"
const base::Error& ErrJournalShrinks();

// A stored journal that could not be read back, by its transaction id.
struct UnreadableJournal {
  std::string transaction_id{};
  std::string reason{};

  bool operator==(const UnreadableJournal&) const = default;
};

// The journals of the transactions that have not ended.
struct UnfinishedJournals {
  std::map<std::string, std::vector<basket::Event>> logs{};  // by transaction id
  std::vector<UnreadableJournal> unreadable{};               // each kept apart, never blocking the others
};

// The basket journal. Called with the service's mutex held.
class Store {
 public:
  virtual ~Store() = default;
  // Stores the whole event list of the transaction, replacing what was stored for it. Refuses,
  // wrapping ErrJournalShrinks(), a list shorter than the stored one, and stores nothing then.
  virtual base::Status Append(const std::string& transaction_id, const std::vector<basket::Event>& events) = 0;
  // Every decodable journal of a transaction that has not ended, and apart from them the rows
  // that could not be decoded.
  virtual base::Result<UnfinishedJournals> Unfinished() = 0;
};

// Where attendant response times go. Called with the service's mutex held.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual base::Status RecordResponse(const hub::Response& response) = 0;
};

// The audit journal of staff actions. Called with the service's mutex held; the service never
// learns whether an entry was written.
class AuditSink {
 public:
  virtual ~AuditSink() = default;
  virtual void Record(const AuditEntry& entry) = 0;
};

// Receipts not yet delivered to the shop server; offered by some sales ledgers, looked for at
// run time.
class Backlogger {
 public:
  virtual ~Backlogger() = default;
  // The count and the time of the oldest (zero when none).
  virtual std::pair<int64_t, base::Time> Queued() = 0;
};

// Article look-ups by barcode, scale item code and name. Called with the service's mutex held;
// a remote implementation bounds each call itself.
class Catalog {
 public:
  virtual ~Catalog() = default;
  virtual std::optional<basket::ItemToAdd> ByGTIN(const catalog::GTIN& gtin) = 0;
  virtual std::optional<basket::ItemToAdd> ByItemCode(std::string_view code) = 0;
  // The in-store label templates.
  virtual catalog::EmbeddedSet EmbeddedTemplates() = 0;
  virtual std::optional<std::string> NameIn(std::string_view sku, std::string_view language) = 0;
};

// The product picker: look-ups by PLU and SKU, photos, picker groups and search. Called with
// the service's mutex held.
class Browser {
 public:
  virtual ~Browser() = default;
  virtual std::optional<basket::ItemToAdd> ByPLU(std::string_view plu) = 0;
  virtual std::optional<basket::ItemToAdd> BySKU(std::string_view sku) = 0;
  // Empty when the article has no photo.
  virtual std::string PhotoURL(std::string_view sku) = 0;
  virtual std::vector<products::Group> Picker(std::string_view language, const policy::RuleSet& rules) = 0;
  virtual std::vector<products::Entry> Search(std::string_view query, std::string_view language,
                                              const policy::RuleSet& rules, int limit) = 0;
};

// What a browser may offer beside Browser, looked for at run time: whether an article is on the
// picker, and a search over the picker's articles alone.
class PickerBrowser {
 public:
  virtual ~PickerBrowser() = default;
  virtual bool InPicker(std::string_view sku) = 0;
  virtual std::vector<products::Entry> SearchPicker(std::string_view query, std::string_view language,
                                                    const policy::RuleSet& rules, int limit) = 0;
};

// Staff badges. Called without the service's mutex.
class StaffBarcodeDirectory {
 public:
  virtual ~StaffBarcodeDirectory() = default;
  // The active attendant or manager whose badge is exactly code.
  virtual std::optional<Staff> ByBarcode(std::string_view code) = 0;
};

// First-run set-up, run by the lane server for the first-run screen; the manager console store
// carries it out. The service only keeps it for the lane server and never calls it. Each call
// refuses once the lane is set up, so two set-ups cannot both take effect.
class SetupRunner {
 public:
  // What a standalone shop's first manager is shown once.
  struct Credentials {
    std::string uid;  // the sign-in code
    std::string pin;
  };
  virtual ~SetupRunner() = default;
  // Starts a standalone shop with its first manager; the runner judges the names.
  virtual base::Result<Credentials> FirstRun(std::string_view store, std::string_view manager) = 0;
  // Links the lane to a shop server from its next start.
  virtual base::Status JoinServer(std::string_view server, std::string_view token, std::string_view lane_id) = 0;
};

}  // namespace lane
