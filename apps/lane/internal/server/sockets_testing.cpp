#include "apps/lane/internal/server/sockets_testing.h"

namespace server::testing {

std::optional<lane::Staff> FakeDirectory::ByCredentials(std::string_view uid, std::string_view pin) {
  std::unique_lock lock(mu_);
  ++asked_;
  arrived_.notify_all();
  arrived_.wait(lock, [&] { return hold_until_ == 0 || asked_ >= hold_until_; });
  auto found = members_.find(std::string(uid));
  if (found == members_.end() || found->second.second != pin) return std::nullopt;
  return found->second.first;
}

}  // namespace server::testing
