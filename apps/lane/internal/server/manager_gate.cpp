/*
 * Keeps the manager console store the server was handed and, from that store, the session and the
 * role, either gives a route its signed-in manager or a finished refusal to send back.
 */
#include "apps/lane/internal/server/manager_gate.h"

#include <utility>

#include "apps/lane/internal/server/server.h"

namespace server {

void Server::UseAdmin(std::shared_ptr<Admin> admin) { admin_ = std::move(admin); }

std::expected<lane::Staff, Response> Server::RequireManager(const Request& request) {
  if (!admin_) return std::unexpected(Text(501, "manager screens are not configured"));
  std::optional<lane::Staff> staff = StaffFrom(request);
  if (!staff) return std::unexpected(Error(401, "not_signed_in"));
  if (staff->role != "manager") return std::unexpected(Error(403, "manager_only"));
  return std::move(*staff);
}

}  // namespace server
