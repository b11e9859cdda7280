// First-run setup: the shop's name and its first manager on a lane that has not been set up.
#include "core/base/format.h"
#include "core/base/text.h"
#include "core/config/config.h"
#include "core/config/internal.h"
#include "core/config/staff.h"

namespace config {

bool Config::SetupNeeded() const { return base::TrimSpace(store.setup_at).empty(); }

void Config::MarkSetup(const base::Time& now) { store.setup_at = now.UTC().FormatRFC3339(); }

base::Result<NewManager> FirstManager(std::string_view name) {
  auto uid = NewStaffUID();
  if (!uid) return base::Fail(uid.error());
  auto pin = NewPIN();
  if (!pin) return base::Fail(pin.error());
  // A random badge: the one derived from the id would be the same "manager-1" badge on every
  // new lane, and so known to anyone.
  auto badge = NewStaffBarcode();
  if (!badge) return base::Fail(badge.error());
  NewManager m;
  m.staff.id = "manager-1";
  m.staff.uid = std::move(*uid);
  m.staff.name = std::string(base::TrimSpace(name));
  m.staff.barcode = std::move(*badge);
  m.staff.role = "manager";
  m.staff.pin = *pin;
  m.pin = std::move(*pin);
  return m;
}

base::Result<FirstRunCredentials> StartShop(Config& config, std::string_view shop, std::string_view manager,
                                            const base::Time& now) {
  std::string_view shop_name = base::TrimSpace(shop);
  std::string_view manager_name = base::TrimSpace(manager);
  if (shop_name.empty()) return base::Fail(base::Error::New("config: у магазина должно быть название"));
  if (manager_name.empty()) return base::Fail(base::Error::New("config: у первого сотрудника должно быть имя"));
  if (!config.SetupNeeded()) return base::Fail(base::Error::New("config: первичная настройка уже пройдена"));
  auto first = FirstManager(manager_name);
  if (!first) return base::Fail(first.error());
  config.store.name = std::string(shop_name);
  config.staff = {first->staff};
  config.MarkSetup(now);
  if (!internal::Normalize(config))
    return base::Fail(base::Error::New("config: не удалось подготовить учётную запись"));
  if (base::Status s = config.Validate(); !s) return base::Fail(s.error());
  return FirstRunCredentials{config.staff.front().uid, std::move(first->pin)};
}

}  // namespace config
