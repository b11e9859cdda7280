// The staff directory (sign-in, badges, PIN hash upgrades) and first-run set-up.
#include "core/config/staff.h"

#include <mutex>
#include <utility>

#include "apps/lane/internal/admin/admin.h"
#include "core/base/text.h"

namespace admin {

using base::Attr;

namespace {

lane::Staff Member(const config::Staff& s) {
  return lane::Staff{.id = s.id, .uid = s.uid, .name = s.name, .role = s.role};
}

}  // namespace

// --- Staff directory ---

std::optional<lane::Staff> Store::ByCredentials(std::string_view uid, std::string_view pin) {
  std::shared_ptr<const config::Config> cfg = Snapshot();
  std::optional<config::Staff> found = cfg->FindStaff(uid, pin);
  if (!found) return std::nullopt;
  if (!cfg->server.Configured()) UpgradeHash(found->id, found->pin_hash, pin);
  return Member(*found);
}

std::optional<lane::Staff> Store::ByBarcode(std::string_view code) {
  std::shared_ptr<const config::Config> cfg = Snapshot();
  std::optional<config::Staff> found = cfg->FindStaffByBarcode(code);
  if (!found) return std::nullopt;
  return Member(*found);
}

void Store::UpgradeHash(const std::string& id, const std::string& old_hash, std::string_view pin) {
  if (id.empty() || !config::NeedsRehash(old_hash)) return;
  auto hash = config::HashPIN(pin);
  if (!hash) return;
  // A sign-in never waits for an edit (a settings save may hold the lock for seconds while the
  // lamp is re-opened): with the store busy the upgrade waits for a later sign-in.
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  // The staff list of a centrally managed lane belongs to the shop server.
  if (cfg_.server.Configured()) return;
  config::Config next = cfg_;
  for (config::Staff& member : next.staff) {
    if (member.id != id) continue;
    // An edit since the verification may have changed the hash: leave it alone then.
    if (member.pin_hash != old_hash) return;
    member.pin_hash = std::move(*hash);
    if (base::Status saved = SaveConfigLocked(next); !saved) {
      log_->Warn("could not store a stronger PIN hash; the old one stays",
                 {Attr("staff", id), Attr("err", saved.error())});
      return;
    }
    AdoptLocked(std::move(next));
    return;
  }
}

// --- First run ---

base::Result<config::FirstRunCredentials> Store::FirstRun(std::string_view shop, std::string_view manager) {
  std::unique_lock lock(mu_);
  config::Config next = cfg_;
  auto credentials = config::StartShop(next, shop, manager, Now());
  if (!credentials) return base::Fail(credentials.error());
  if (base::Status saved = SaveConfigLocked(next); !saved) return base::Fail(saved.error());
  AdoptLocked(std::move(next));
  if (std::shared_ptr<lane::Service> svc = svc_.lock()) {
    svc->UpdateSettings([&](lane::Settings& s) { s.store_name = cfg_.store.name; });
  }
  if (!cfg_.staff.empty()) {
    RecordLocked(Member(cfg_.staff.front()), "rules_changed", "первичная настройка: магазин «" + cfg_.store.name + "»");
  }
  return credentials;
}

base::Status Store::JoinServer(std::string_view addr, std::string_view key, std::string_view lane_id) {
  std::string url(base::TrimSpace(addr));
  const std::string token(base::TrimSpace(key));
  const std::string id(base::TrimSpace(lane_id));
  if (url.empty()) return base::Fail(base::Error::New("нужен адрес сервера"));
  if (!url.starts_with("http://") && !url.starts_with("https://")) url = "http://" + url;
  if (token.empty()) return base::Fail(base::Error::New("нужен ключ кассы — он напечатан в консоли сервера"));
  if (id.empty()) return base::Fail(base::Error::New("нужен номер кассы, например lane-1"));

  std::unique_lock lock(mu_);
  config::Config next = cfg_;
  if (!next.SetupNeeded()) return base::Fail(base::Error::New("первичная настройка уже пройдена"));
  next.server.url = std::move(url);
  next.server.token = config::Secret(token);
  next.lane.id = id;
  next.MarkSetup(Now());
  if (base::Status valid = next.Validate(); !valid) return valid;
  if (base::Status saved = SaveConfigLocked(next); !saved) return saved;
  AdoptLocked(std::move(next));
  return base::Ok();
}

}  // namespace admin
