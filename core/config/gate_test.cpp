#include "core/config/gate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/config/staff.h"

namespace config {
namespace {

// The smallest parameters the reader accepts, so the hashing itself is cheap.
constexpr char kCheapHash[] = "argon2id$v=19$m=8,t=1,p=1$c2FsdDhieXQ$pLdsmZNEebociRg6cTjKYA";

TEST(HashGate, AThirdVerificationWaits) {
  internal::Gate& gate = internal::HashGate();
  std::mutex mu;
  std::condition_variable cv;
  int holders = 0, waiting = 0, entered = 0, tokens = 0;
  gate.SetHooks(
      [&](int h, int w) {
        std::lock_guard lock(mu);
        holders = h;
        waiting = w;
        cv.notify_all();
      },
      [&] {
        // Each holder stays inside until the test hands it a token.
        std::unique_lock lock(mu);
        ++entered;
        cv.notify_all();
        cv.wait(lock, [&] { return tokens > 0; });
        --tokens;
      });

  std::vector<int> ok(3, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&ok, i] { ok[i] = VerifyPIN(kCheapHash, "12345678"); });

  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return (entered == 2 && waiting == 1) || entered == 3; });
    EXPECT_EQ(entered, 2);
    EXPECT_EQ(holders, 2);
    EXPECT_EQ(waiting, 1);
    tokens = 1;  // one finishes; the waiting one gets in
    cv.notify_all();
    cv.wait(lock, [&] { return entered == 3; });
    EXPECT_EQ(holders, 2);
    EXPECT_EQ(waiting, 0);
    tokens = 2;
    cv.notify_all();
  }
  for (std::thread& t : threads) t.join();
  gate.SetHooks(nullptr, nullptr);
  EXPECT_EQ(ok, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(gate.Holders(), 0);
  EXPECT_EQ(gate.Waiting(), 0);
}

}  // namespace
}  // namespace config
