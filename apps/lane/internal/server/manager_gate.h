// The manager gate: the first step of every manager route. It answers a request that may not go
// on by itself, before the route calls anything else (the manager console store, the lane
// service, the maintenance operations):
//   1. no manager console store on the server: 501, plain "manager screens are not configured";
//   2. no live staff session (the "orvel_session" cookie): 401 {"error":"not_signed_in"};
//   3. a signed-in member whose role is not "manager": 403 {"error":"manager_only"}.
// Otherwise the route goes on with the signed-in manager, whom it hands to what it calls:
//   auto manager = RequireManager(request);
//   if (!manager) return std::move(manager.error());
// Reading the session is a use of it (it keeps the session from going idle).
#pragma once

namespace server {

// The manager console store as the lane server reaches it; the manager console store
// implements it and the process hands it over (Server::UseAdmin). A server without one serves
// no manager screen.
class Admin {
 public:
  virtual ~Admin() = default;
};

}  // namespace server
