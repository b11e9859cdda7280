// The stored configuration: the whole document in the configuration row and its staff row by row.
#include "core/base/format.h"
#include "core/store/db.h"

namespace store {

namespace {

// Stands in for a missing protector: a document with a credential can then be neither stored
// nor read.
class NoKey : public config::Protector {
 public:
  // SaveConfig falls back to this class when no protector is set. Both calls ignore their input
  // and fail with the same error, which SaveConfig reports behind "store: encoding configuration:
  // ".
  base::Result<std::string> Seal(std::string_view) override { return base::Fail(Refusal()); }
  base::Result<std::string> Open(std::string_view) override { return base::Fail(Refusal()); }

 private:
  static base::Error Refusal() { return base::Error::New("store: no secret key for the configuration's credentials"); }
};

}  // namespace

// A null protector is accepted and takes the current one away. A load or save that has already
// copied the old pointer finishes with it, since the shared_ptr keeps it alive.
void DB::UseProtector(std::shared_ptr<config::Protector> protector) {
  std::lock_guard lock(mu_);
  protector_ = std::move(protector);
}

// Document and staff are read under one hold of mu_, so a SaveConfig on this DB cannot slip in
// between them. Decoding and validation then work on local copies with the lock released.
base::Result<std::optional<config::Config>> DB::LoadConfig() {
  std::string document;
  std::vector<config::Staff> staff;
  std::shared_ptr<config::Protector> protector;
  {
    std::lock_guard lock(mu_);
    protector = protector_;
    auto stmt = conn_->Cached("SELECT document FROM configuration WHERE id = 1");
    if (!stmt) return base::Fail(base::Errorf("store: reading configuration: %w", stmt.error()));
    auto row = stmt->Step();
    if (!row) return base::Fail(base::Errorf("store: reading configuration: %w", row.error()));
    // No row means nothing was ever saved, which is a success with an empty optional and not an
    // error.
    if (!*row) return std::optional<config::Config>();
    document = stmt->Text(0);

    auto rows = conn_->Cached("SELECT id, uid, name, role, barcode, pin_hash, disabled FROM staff ORDER BY rowid");
    if (!rows) return base::Fail(base::Errorf("store: reading staff: %w", rows.error()));
    for (;;) {
      auto next = rows->Step();
      if (!next) return base::Fail(next.error());
      if (!*next) break;
      config::Staff s;
      s.id = rows->Text(0);
      s.uid = rows->Text(1);
      s.name = rows->Text(2);
      s.role = rows->Text(3);
      s.barcode = rows->Text(4);
      s.pin_hash = rows->Text(5);
      s.disabled = rows->Int(6) == 1;
      staff.push_back(std::move(s));
    }
  }
  auto decoded = config::ParseConfig(document, base::DecodeMode::kLenient, protector.get());
  if (!decoded) return base::Fail(base::Errorf("store: decoding configuration: %w", decoded.error()));
  config::Config c = std::move(*decoded);
  // The rows replace the document's list as a whole; the two are never merged. With no rows the
  // list decoded from the document stays.
  if (!staff.empty()) c.staff = std::move(staff);
  // Gaps are filled before Validate sees them, and in memory only: the rows keep what they had
  // until the next SaveConfig.
  c.EnsureStaffBarcodes();
  c.EnsureStaffUIDs();
  if (auto valid = c.Validate(); !valid)
    return base::Fail(base::Errorf("store: invalid configuration: %w", valid.error()));
  return std::optional<config::Config>(std::move(c));
}

base::Status DB::SaveConfig(const config::Config& c) {
  if (auto valid = c.Validate(); !valid) return valid;
  // The staff table has a column for the hash but none for a PIN, so hashing must have happened
  // before this call.
  for (const config::Staff& s : c.staff) {
    if (!s.pin.empty()) {
      return base::Fail(base::Errorf("store: staff %q has a plain PIN; prepare the configuration first", s.id));
    }
  }
  std::shared_ptr<config::Protector> protector;
  {
    std::lock_guard lock(mu_);
    protector = protector_;
  }
  NoKey no_key;
  // Sealing happens before any lock is taken or row touched, so a failure here leaves the store as
  // it was.
  auto persisted = config::PersistedJSON(c, protector ? *protector : static_cast<config::Protector&>(no_key));
  if (!persisted) return base::Fail(base::Errorf("store: encoding configuration: %w", persisted.error()));
  std::string document = base::MustEncodeJSON(*persisted);

  // Code that needs both mutexes must take them in this order, or two threads can deadlock.
  std::lock_guard catalogue(catalogue_mu_);  // an import reads the categories
  std::lock_guard lock(mu_);
  // Every return before Commit abandons the transaction, so document and staff change together or
  // not at all.
  auto tx = sqlite::Transaction::Begin(*conn_);
  if (!tx) return base::Fail(tx.error());
  {
    auto stmt = conn_->Cached(
        "INSERT INTO configuration (id, document, updated_at) VALUES (1, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET document = excluded.document, updated_at = excluded.updated_at");
    base::Status saved = stmt ? stmt->BindAll(document, StampNowLocked()).Run() : base::Fail(stmt.error());
    if (!saved) return base::Fail(base::Errorf("store: saving configuration: %w", saved.error()));
  }
  {
    // Deleting and inserting afresh drops members no longer listed and makes rowid follow the
    // order of c.staff, which LoadConfig relies on to return the same order.
    auto stmt = conn_->Cached("DELETE FROM staff");
    base::Status cleared = stmt ? stmt->Run() : base::Fail(stmt.error());
    if (!cleared) return base::Fail(base::Errorf("store: replacing staff: %w", cleared.error()));
  }
  for (const config::Staff& s : c.staff) {
    auto stmt = conn_->Cached(
        "INSERT INTO staff (id, uid, name, role, barcode, pin_hash, disabled, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    base::Status saved = stmt ? stmt->BindAll(s.id, s.uid, s.name, s.role, s.barcode, s.pin_hash,
                                              int64_t{s.disabled ? 1 : 0}, StampNowLocked())
                                    .Run()
                              : base::Fail(stmt.error());
    if (!saved) return base::Fail(base::Errorf("store: saving staff %q: %w", s.id, saved.error()));
  }
  return tx->Commit();
}

}  // namespace store
