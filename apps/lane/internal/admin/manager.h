// The manager console store as the lane server's Admin: each operation of the manager routes
// goes to the store's operation of the same name, its documents sent as their JSON text.
#pragma once

#include <memory>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/server/manager_gate.h"

namespace admin {

// The store (which it keeps alive) as the server's Admin; store must not be null.
std::shared_ptr<server::Admin> AdminOf(std::shared_ptr<Store> store);

}  // namespace admin
