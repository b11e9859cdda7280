// The manager console store as the lane's first-run runner: what the first-run screen asks of
// the lane server is carried out by the store's FirstRun and JoinServer.
#pragma once

#include <memory>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/server/server.h"

namespace admin {

// The runner over the store (which it keeps alive); store must not be null.
std::shared_ptr<server::SetupRunner> SetupRunnerOf(std::shared_ptr<Store> store);

}  // namespace admin
