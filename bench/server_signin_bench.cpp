// Eight staff members signing in at once, each a PIN check at the lane's parameters (Argon2id,
// m=65536 KiB, t=3, p=2) behind the limiter and the session store, against one bare verification
// by the reference library of the same hash, in the same run (bench::Compare). The process lets
// two hashes run at once, so eight sign-ins take about four verifications' time, never eight.
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <barrier>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/internal/server/signin.h"
#include "bench/compare.h"
#include "core/config/staff.h"

namespace {

// A directory of hashed PINs, verified as the manager console store verifies them.
class HashedDirectory : public server::Directory {
 public:
  void Add(lane::Staff staff, const std::string& hash) {
    std::string uid = staff.uid;
    members_[uid] = {std::move(staff), hash};
  }
  std::optional<lane::Staff> ByCredentials(std::string_view uid, std::string_view pin) override {
    auto found = members_.find(std::string(uid));
    if (found == members_.end() || !config::VerifyPIN(found->second.second, pin)) return std::nullopt;
    return found->second.first;
  }

 private:
  std::map<std::string, std::pair<lane::Staff, std::string>> members_;  // read-only while signing in
};

void BM_EightSignInsAtOnce(benchmark::State& state) {
  constexpr int kStaff = 8;
  auto hash = config::HashPIN("582039");
  if (!hash) {
    state.SkipWithError("HashPIN failed");
    return;
  }
  auto directory = std::make_shared<HashedDirectory>();
  for (int i = 0; i < kStaff; ++i) {
    std::string uid = "STAFF" + std::string(1, static_cast<char>('A' + i));
    directory->Add({.id = "s-" + std::to_string(i), .uid = uid, .name = uid, .role = "attendant"}, *hash);
  }
  auto sessions = server::Sessions::New(directory, server::NewSessionStore(base::SystemClock()));
  const std::string bare = "$" + *hash;
  bool failed = false;

  auto eight = [&] {
    std::vector<std::thread> threads;
    std::barrier start(kStaff);
    std::vector<int> ok(kStaff, 0);
    for (int i = 0; i < kStaff; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        std::string uid = "STAFF" + std::string(1, static_cast<char>('A' + i));
        auto signed_in = sessions->SignIn(uid, "582039", "10.0.0." + std::to_string(i));
        ok[i] = signed_in.has_value();
        if (signed_in) sessions->SignOut(signed_in->id);
      });
    }
    for (auto& t : threads) t.join();
    for (int v : ok) failed = failed || !v;
  };
  auto one_bare = [&] { failed = failed || argon2id_verify(bare.c_str(), "582039", 6) != ARGON2_OK; };
  bench::Compare(state, "argon2_verify", eight, one_bare);
  if (failed) state.SkipWithError("a sign-in or verification failed");
}
BENCHMARK(BM_EightSignInsAtOnce)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
