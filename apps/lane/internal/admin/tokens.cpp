// The two narrow writes of terminal pairing results: a Kaspi terminal's tokens and a terminal's
// id, saved without touching the running lane.
#include <mutex>
#include <utility>

#include "apps/lane/internal/admin/admin.h"
#include "core/base/format.h"

namespace admin {

// Edits a copy of the configuration under mu_, stores it and only then adopts it, so a failed save
// leaves the running configuration as it was. Every terminal whose ID equals the key is changed,
// since two entries may share one.
base::Status Store::SaveTerminalToken(std::string_view key, std::string_view access, std::string_view refresh,
                                      std::string_view expires, std::string_view fingerprint) {
  std::unique_lock lock(mu_);
  config::Config next = cfg_;
  bool matched = false;
  for (config::Terminal& t : next.lane.terminals) {
    if (t.ID() != key) continue;
    matched = true;
    t.token = config::Secret(std::string(access));
    t.refresh_token = config::Secret(std::string(refresh));
    t.token_expires = std::string(expires);
    // An empty fingerprint means none was given, so the recorded one stays.
    if (!fingerprint.empty()) t.cert_fingerprint = std::string(fingerprint);
  }
  if (!matched) return base::Fail(base::Errorf("admin: no terminal called %q on this lane", key));
  if (base::Status stored = SaveConfigLocked(next); !stored) return stored;
  AdoptLocked(std::move(next));
  return base::Ok();
}

// An unknown key is no error here, unlike in SaveTerminalToken: the unchanged copy is still stored
// and adopted, and success is returned.
base::Status Store::SaveTerminalID(std::string_view key, std::string_view terminal_id) {
  std::unique_lock lock(mu_);
  config::Config next = cfg_;
  for (config::Terminal& t : next.lane.terminals) {
    if (t.ID() == key) t.terminal_id = std::string(terminal_id);
  }
  if (base::Status stored = SaveConfigLocked(next); !stored) return stored;
  AdoptLocked(std::move(next));
  return base::Ok();
}

}  // namespace admin
