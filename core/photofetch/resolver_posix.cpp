/*
 * Turns a host name into address strings through getaddrinfo without holding the caller once its
 * context ends. LookupIP shares a State with a detached thread and with a callback on the context;
 * each sets its own flag under the mutex and wakes the caller. Addresses keep the order
 * getaddrinfo gave them, without repeats.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/base/format.h"
#include "core/photofetch/photofetch.h"

namespace photofetch {

namespace {

// getaddrinfo cannot be interrupted, so it runs on a thread of its own that the caller leaves
// behind when its context ends; the thread then drops its answer.
class SystemLookup final : public Resolver {
 public:
  base::Result<std::vector<std::string>> LookupIP(const base::Context& ctx, const std::string& host) override {
    if (base::Status live = ctx.Err(); !live) return base::Fail(live.error());
    // The thread and the callback hold their own references, because the lookup may still be
    // running after LookupIP has returned.
    auto state = std::make_shared<State>();
    std::thread([state, host] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      // Naming one socket type keeps getaddrinfo from listing an address once per type.
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
      std::vector<std::string> addresses;
      for (addrinfo* a = rc == 0 ? found : nullptr; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET) {
          inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
        } else if (a->ai_family == AF_INET6) {
          inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
        } else {
          continue;
        }
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
      }
      if (found) freeaddrinfo(found);
      // Taken only after the lookup is over, so a slow getaddrinfo never keeps the caller from the
      // mutex.
      std::lock_guard lock(state->mu);
      state->done = true;
      state->rc = rc;
      state->addresses = std::move(addresses);
      state->changed.notify_all();
    }).detach();

    base::Context::StopFunc stop = ctx.AfterDone([state] {
      std::lock_guard lock(state->mu);
      state->ended = true;
      state->changed.notify_all();
    });
    std::unique_lock lock(state->mu);
    state->changed.wait(lock, [&] { return state->done || state->ended; });
    bool done = state->done;
    int rc = state->rc;
    std::vector<std::string> addresses = std::move(state->addresses);
    // The callback locks mu too, so stop() is called without holding it.
    lock.unlock();
    stop();
    // An answer that has arrived wins even if the context ended as well; without one, the wait can
    // only have ended through the context.
    if (!done) return base::Fail(ctx.Err().error());
    if (rc != 0) return base::Fail(base::Errorf("lookup %s: %s", host, gai_strerror(rc)));
    return addresses;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable changed;
    bool done = false;
    bool ended = false;
    int rc = 0;
    std::vector<std::string> addresses;
  };
};

}  // namespace

std::shared_ptr<Resolver> SystemResolver() {
  static const std::shared_ptr<Resolver> resolver = std::make_shared<SystemLookup>();
  return resolver;
}

}  // namespace photofetch
