#include "core/hub/hubtest/fake_shop.h"

#include <utility>

namespace hubtest {

FakeShop::FakeShop() {
  server_ = httptest::Server::Start(
      [this](const httptest::Request& request, const base::Context& stop) { return Serve(request, stop); });
}

FakeShop::~FakeShop() { server_->Stop(); }

void FakeShop::Route(const std::string& route, httptest::Reply reply) {
  Route(route, Handler([reply = std::move(reply)](const httptest::Request&) { return reply; }));
}

void FakeShop::Route(const std::string& route, Handler handler) {
  std::lock_guard lock(mu_);
  routes_[route] = std::move(handler);
}

void FakeShop::Latency(base::Duration latency) {
  std::lock_guard lock(mu_);
  latency_ = latency;
}

void FakeShop::BlackHole(bool on) {
  std::lock_guard lock(mu_);
  black_hole_ = on;
}

std::vector<httptest::Request> FakeShop::Requests(const std::string& route) const {
  std::vector<httptest::Request> out;
  for (httptest::Request& r : server_->Requests()) {
    if (r.method + " " + r.path == route) out.push_back(std::move(r));
  }
  return out;
}

httptest::Reply FakeShop::Serve(const httptest::Request& request, const base::Context& stop) {
  Handler handler;
  base::Duration latency{0};
  bool black_hole = false;
  {
    std::lock_guard lock(mu_);
    auto it = routes_.find(request.method + " " + request.path);
    if (it != routes_.end()) handler = it->second;
    latency = latency_;
    black_hole = black_hole_;
  }
  if (black_hole) {
    (void)stop.Wait();
    httptest::Reply gone;
    gone.drop = true;
    return gone;
  }
  if (latency > base::Duration::zero()) (void)stop.WaitFor(latency);
  if (!handler) return httptest::JSON(R"({"error":"not found"})", 404);
  return handler(request);
}

}  // namespace hubtest
