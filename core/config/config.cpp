/*
 * Supplies the built-in configuration, the small decisions drawn from its fields and the steps
 * that complete staff records. Default fills in a whole Config, with staff who have a plain PIN
 * but no UID yet. The Ensure methods and HashPlaintextPINs then edit the staff in place and report
 * whether anything changed. Secret stands apart: it holds a stored text that may be sealed until
 * Open is given a protector.
 */
#include "core/config/config.h"

#include <sodium.h>

#include <set>

#include "config/default_staff.h"  // generated in the build tree
#include "core/base/text.h"
#include "core/config/protect.h"
#include "core/config/staff.h"

namespace config {

// Only the prefix decides whether the text counts as sealed; nothing is decrypted here.
Secret Secret::Stored(std::string text) {
  Secret secret(std::move(text));
  secret.unopened_ = secret.plain_.starts_with(kSealedPrefix);
  return secret;
}

// Does nothing on text that is already open. On failure no member has been touched, so the secret
// stays unopened and Open can be called again.
base::Status Secret::Open(Protector& protector) {
  if (!unopened_) return base::Ok();
  auto plain = protector.Open(plain_);
  if (!plain) return base::Fail(plain.error());
  // The sealed text must be moved out before plain_ is overwritten, or it would be lost.
  sealed_ = std::move(plain_);
  plain_ = std::move(*plain);
  unopened_ = false;
  return base::Ok();
}

// Terminals without a name share their kind as ID, so two of the same kind need names to be told
// apart.
std::string Terminal::ID() const {
  std::string_view trimmed = base::TrimSpace(name);
  return trimmed.empty() ? kind : std::string(trimmed);
}

bool Terminal::Configured() const { return !base::TrimSpace(addr).empty() && !kind.empty() && kind != "simulator"; }

// An empty translation counts as missing: the search goes from the requested language to Russian
// and then to the id.
std::string Category::Name(std::string_view lang) const {
  if (auto it = names.find(std::string(lang)); it != names.end() && !it->second.empty()) return it->second;
  if (auto it = names.find("ru"); it != names.end() && !it->second.empty()) return it->second;
  return id;
}

bool Staff::MayApprove() const { return !disabled && (role == "attendant" || role == "manager"); }

bool Staff::MayManage() const { return !disabled && role == "manager"; }

bool ShopServer::Configured() const { return !base::TrimSpace(url).empty(); }

Config Default() {
  auto names = [](const char* kk, const char* ru, const char* en) {
    return std::map<std::string, std::string>{{"kk", kk}, {"ru", ru}, {"en", en}};
  };
  Config c;
  c.version = 1;
  c.store.name = "Магазин";
  c.store.timezone = "Asia/Almaty";

  Lane& l = c.lane;
  l.id = "lane-01";
  l.addr = "127.0.0.1:8080";
  l.max_basket_items = 25;
  l.languages = {"kk", "ru", "en"};
  l.catalog_file = "products.json";
  l.data_dir = "data";
  l.open_browser = true;
  l.opens_at = "08:00";
  l.closes_at = "22:00";
  l.kiosk = true;
  l.lock_keys = true;
  l.bag_skus = {"bag-small", "bag-large"};
  l.manual_weight = "attendant";

  Rules& r = c.rules;
  r.version = "kz-2026-08";
  r.default_min_age = 21;
  r.categories = {
      {"alcohol-strong", 1,
       names("Күшті алкоголь (30%-дан жоғары)", "Крепкий алкоголь (свыше 30%)", "Spirits (above 30% ABV)"), 21},
      {"alcohol-light", 2,
       names("Алкоголь (30%-ға дейін), сыра", "Алкоголь до 30%, пиво", "Alcohol up to 30% ABV, beer"), 21},
      {"tobacco", 4, names("Темекі өнімдері", "Табачная продукция", "Tobacco products"), 21},
      {"energy-drinks", 256, names("Энергетик сусындар", "Энергетические напитки", "Energy drinks"), 21},
  };
  // A window whose start is later than its end runs past midnight: 21:00 to 12:00 covers the night
  // and the next morning.
  r.windows = {
      {{"alcohol-strong"}, "21:00", "12:00", {}, "Крепкий алкоголь свыше 30%: продажа запрещена с 21:00 до 12:00"},
      {{"alcohol-light"}, "23:00", "08:00", {}, "Алкоголь до 30%: продажа запрещена с 23:00 до 08:00"},
  };
  r.marking = {
      {"tobacco", "2021-10-01", "2022-04-01"},
      {"beer", "2026-02-01", "2027-02-01"},
      {"motor-oil", "2026-02-01", "2027-02-01"},
      {"textile", "2026-12-01", "2027-12-01"},
  };

  Staff attendant;
  attendant.id = "attendant-1";
  attendant.name = "Дана Жұмабаева";
  attendant.barcode = build::kAttendantBadge;
  attendant.role = "attendant";
  attendant.pin = build::kAttendantPIN;
  Staff manager;
  manager.id = "manager-1";
  manager.name = "Ерлан Тұрсынов";
  manager.barcode = build::kManagerBadge;
  manager.role = "manager";
  manager.pin = build::kManagerPIN;
  c.staff = {std::move(attendant), std::move(manager)};
  return c;
}

bool Config::EnsureStaffUIDs() { return EnsureStaffUIDs(SystemRandom()); }

bool Config::EnsureStaffUIDs(Random& random) {
  // All existing UIDs are collected before any is drawn, so a new one cannot collide with that of
  // a later record.
  std::set<std::string> taken;
  for (const Staff& s : staff) {
    if (std::string n = NormalizeUID(s.uid); !n.empty()) taken.insert(std::move(n));
  }
  bool changed = false;
  for (Staff& s : staff) {
    std::string n = NormalizeUID(s.uid);
    if (ValidUID(n)) {
      if (n != s.uid) {
        s.uid = std::move(n);
        changed = true;
      }
      continue;
    }
    // A failed draw and a taken UID both use up one of the 100 tries. If none succeeds, the record
    // keeps its old uid and does not count as changed.
    for (int draw = 0; draw < 100; ++draw) {
      auto uid = NewStaffUID(random);
      if (!uid || taken.contains(*uid)) continue;
      taken.insert(*uid);
      s.uid = std::move(*uid);
      changed = true;
      break;
    }
  }
  return changed;
}

bool Config::EnsureStaffBarcodes() {
  bool changed = false;
  for (Staff& s : staff) {
    // A barcode of spaces alone counts as missing; any other is left as it is.
    if (base::TrimSpace(s.barcode).empty()) {
      s.barcode = DerivedStaffBarcode(s.id);
      changed = true;
    }
  }
  return changed;
}

// On an error, the records before the failing one are already hashed and changed may be true. An
// empty pin is skipped and keeps its existing pin_hash.
base::Status Config::HashPlaintextPINs(bool& changed) {
  changed = false;
  for (Staff& s : staff) {
    if (s.pin.empty()) continue;
    auto hash = HashPIN(s.pin);
    if (!hash) return base::Fail(base::Errorf("config: staff %q: %w", s.id, hash.error()));
    s.pin_hash = std::move(*hash);
    // The bytes are wiped before clear(), which only resets the length and would leave the PIN in
    // memory.
    sodium_memzero(s.pin.data(), s.pin.size());
    s.pin.clear();
    changed = true;
  }
  return base::Ok();
}

}  // namespace config
