// The manager console store's staff directory, in one run (bench::Compare):
// - a badge look-up (ByBarcode, on every scan) while another thread holds the store's write
//   lock for the whole run, against a bare hash-map look-up of the same badge among as many
//   members: the look-up reads the configuration's snapshot, so the held lock costs it nothing;
// - a sign-in (ByCredentials) at the lane's hash parameters against one bare libargon2
//   verification of the same hash.
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "apps/lane/internal/admin/admin.h"
#include "bench/compare.h"
#include "core/config/staff.h"

namespace admin {

// The benchmark's window on the store's lock.
class StorePeer {
 public:
  static void WithWriteLock(Store& s, const std::function<void()>& f) {
    std::unique_lock lock(s.mu_);
    f();
  }
};

}  // namespace admin

namespace {

constexpr int kMembers = 40;

config::Config Staffed(const std::string& hash) {
  config::Config cfg = config::Default();
  cfg.staff.clear();
  for (int i = 0; i < kMembers; ++i) {
    std::string n = std::to_string(i);
    cfg.staff.push_back({.id = "attendant-" + n,
                         .uid = "UID" + std::string(3 - n.size(), 'A') + n,
                         .name = "Attendant " + n,
                         .barcode = "STAFF-" + std::string(12 - n.size(), '0') + n,
                         .role = "attendant",
                         .pin_hash = hash});
  }
  return cfg;
}

std::shared_ptr<admin::Store> StoreOf(config::Config cfg) {
  auto empty = products::FromRows({}, {}, {}, base::SystemClock());
  return admin::Store::New("", "", std::move(cfg), *empty, {}, nullptr);
}

void BM_ByBarcodeWhileAnEditHoldsTheLock(benchmark::State& state) {
  config::Config cfg = Staffed("argon2id$v=19$m=8,t=1,p=1$c2FsdDhieXQ$pLdsmZNEebociRg6cTjKYA");
  std::unordered_map<std::string, lane::Staff> bare;
  for (const config::Staff& s : cfg.staff) bare[s.barcode] = {.id = s.id, .uid = s.uid, .name = s.name, .role = s.role};
  const std::string badge = cfg.staff[kMembers - 1].barcode;
  std::shared_ptr<admin::Store> store = StoreOf(std::move(cfg));

  std::mutex mu;
  std::condition_variable cv;
  bool held = false, done = false;
  std::thread editor([&] {
    admin::StorePeer::WithWriteLock(*store, [&] {
      std::unique_lock lock(mu);
      held = true;
      cv.notify_all();
      cv.wait(lock, [&] { return done; });
    });
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return held; });
  }

  bool missed = false;
  bench::Compare(
      state,
      [&] {
        std::optional<lane::Staff> found = store->ByBarcode(badge);
        missed = missed || !found;
        benchmark::DoNotOptimize(found);
      },
      [&] {
        auto it = bare.find(badge);
        std::optional<lane::Staff> found;
        if (it != bare.end()) found = it->second;
        missed = missed || !found;
        benchmark::DoNotOptimize(found);
      });
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  editor.join();
  if (missed) state.SkipWithError("a badge was not found");
}
BENCHMARK(BM_ByBarcodeWhileAnEditHoldsTheLock);

void BM_ByCredentialsAgainstOneVerification(benchmark::State& state) {
  auto hash = config::HashPIN("582039");
  if (!hash) {
    state.SkipWithError("HashPIN failed");
    return;
  }
  config::Config cfg = Staffed(*hash);
  const std::string uid = cfg.staff[kMembers - 1].uid;
  std::shared_ptr<admin::Store> store = StoreOf(std::move(cfg));
  const std::string bare = "$" + *hash;
  bool failed = false;
  bench::Compare(
      state, [&] { failed = failed || !store->ByCredentials(uid, "582039"); },
      [&] { failed = failed || argon2id_verify(bare.c_str(), "582039", 6) != ARGON2_OK; });
  if (failed) state.SkipWithError("a sign-in or verification failed");
}
BENCHMARK(BM_ByCredentialsAgainstOneVerification)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
