// Tests only: a loopback shop server speaking the shop server's wire shape. Each route
// ("GET /api/v1/health", matched on method and path, the query left out; one ending in "*" matches
// every path it begins, the longest winning) is scripted with a reply or a handler; an
// unscripted route answers 404 with an error document. Every answer can be
// delayed, or never come at all (a black hole, held until the server stops). The requests are
// logged as they arrived.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/time.h"
#include "core/httpclient/httptest/httptest.h"
#include "core/sales/sales.h"

namespace hubtest {

using Handler = std::function<httptest::Reply(const httptest::Request& request)>;

class FakeShop {
 public:
  FakeShop();
  ~FakeShop();

  // route: the method, a blank and the path.
  void Route(const std::string& route, httptest::Reply reply);
  void Route(const std::string& route, Handler handler);
  void Latency(base::Duration latency);
  void BlackHole(bool on);

  std::string URL() const { return server_->URL(); }
  uint16_t Port() const { return server_->Port(); }
  std::vector<httptest::Request> Requests() const { return server_->Requests(); }
  // The requests of one route.
  std::vector<httptest::Request> Requests(const std::string& route) const;

 private:
  httptest::Reply Serve(const httptest::Request& request, const base::Context& stop);

  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  base::Duration latency_{0};
  bool black_hole_ = false;
  std::unique_ptr<httptest::Server> server_;
};

// Routes the shop server's sales endpoints to ledger, as the shop server keeps them: 404 for an
// unknown receipt, a refusal with the ledger's error text.
void ServeLedger(FakeShop& shop, std::shared_ptr<sales::Ledger> ledger);

}  // namespace hubtest
