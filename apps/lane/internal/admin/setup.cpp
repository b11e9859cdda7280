/*
 * Adapts the admin store to the lane server's set-up interface: both calls go straight to the
 * store, errors come back as they are, and a successful FirstRun is repacked field by field into
 * Credentials.
 */
#include "apps/lane/internal/admin/setup.h"

#include <utility>

namespace admin {

namespace {

class Runner final : public server::SetupRunner {
 public:
  explicit Runner(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  base::Result<Credentials> FirstRun(std::string_view store, std::string_view manager) override {
    auto made = store_->FirstRun(store, manager);
    if (!made) return base::Fail(made.error());
    // The result is a local, so both strings can be moved out.
    return Credentials{.uid = std::move(made->uid), .pin = std::move(made->pin)};
  }

  base::Status JoinServer(std::string_view server, std::string_view token, std::string_view lane_id) override {
    return store_->JoinServer(server, token, lane_id);
  }

 private:
  const std::shared_ptr<Store> store_;
};

}  // namespace

std::shared_ptr<server::SetupRunner> SetupRunnerOf(std::shared_ptr<Store> store) {
  return std::make_shared<Runner>(std::move(store));
}

}  // namespace admin
