// The hardware of a running lane changed from every side at once: the manager's settings saves
// swapping terminals and lamp, Kaspi renewals saved through the store, scans at the kiosk, and
// the maintenance screen's readers, with the lamp watcher, the hand-over and the renewals
// running. A watchdog fails any call that takes over 5 s, which is how a lock taken in the
// wrong order shows itself here; ThreadSanitizer sees the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/cmd/tasks.h"
#include "apps/lane/cmd/terminal.h"
#include "apps/lane/cmd/test_lane.h"
#include "apps/lane/cmd/test_pty.h"
#include "apps/lane/internal/admin/settings.h"
#include "core/base/json.h"
#include "core/payment/kaspi/kaspitest/kaspitest.h"

namespace cmd {
namespace {

using testing::Pty;
using testing::RunningLane;
using Steady = std::chrono::steady_clock;

// Every worker notes when its current call began; a call older than the limit is a failure,
// and one still running long after it ends the process, so that a deadlock is reported
// rather than waited on.
class Watchdog {
 public:
  // The vector gets its full size here and never grows, since atomics cannot be moved. The slots
  // are set to 0, meaning idle, before the checking thread starts to read them.
  explicit Watchdog(size_t workers) : started_(workers) {
    for (auto& s : started_) s.store(0);
    checker_ = std::thread([this] { Check(); });
  }
  // The flag has to be set before the join, or the checker would loop for ever. The join can wait
  // for the rest of a 50 ms pause.
  ~Watchdog() {
    done_ = true;
    checker_.join();
  }
  // Runs call between two writes of the worker's slot: the start tick before it and 0 after it. A
  // slot holds one start time, so a worker number belongs to one thread at a time.
  template <typename F>
  void Time(size_t worker, const char* what, F&& call) {
    started_[worker].store(Steady::now().time_since_epoch().count());
    names_[worker % kNames].store(what);
    call();
    started_[worker].store(0);
  }
  int Late() const { return late_.load(); }

 private:
  // Names and reported flags are kept in 16 slots picked by worker number modulo 16. The four
  // workers of this test, 0 to 3, each have a slot of their own.
  static constexpr size_t kNames = 16;
  // Looks at the slots every 50 ms and judges calls while they are still running, so it needs no
  // help from a thread that is blocked.
  void Check() {
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto now = Steady::now().time_since_epoch().count();
      for (size_t i = 0; i < started_.size(); ++i) {
        const auto began = started_[i].load();
        if (began == 0) continue;
        // The tick difference is taken as nanoseconds, which is the tick of steady_clock in the
        // common standard libraries.
        const auto took = std::chrono::nanoseconds(now - began);
        // The time is tested first, so exchange sets the flag only for a late call. After that the
        // same worker is not reported again on later rounds, although the call may go on for many
        // of them.
        if (took > std::chrono::seconds(5) && !reported_[i % kNames].exchange(true)) {
          ADD_FAILURE() << "a call took over 5 s: " << names_[i % kNames].load();
          ++late_;
        }
        // A thread that is truly stuck would keep the test waiting in join without end. Ending the
        // process after naming the call gives a result instead.
        if (took > std::chrono::seconds(60)) {
          std::fprintf(stderr, "stuck for a minute in %s\n", names_[i % kNames].load());
          std::abort();
        }
      }
    }
  }
  // The start tick of each worker's current call, or 0 while it is between calls. Written by the
  // workers and read by the checker.
  std::vector<std::atomic<Steady::rep>> started_;
  std::atomic<const char*> names_[kNames] = {};
  std::atomic<bool> reported_[kNames] = {};
  std::atomic<int> late_{0};
  std::atomic<bool> done_{false};
  std::thread checker_;
};

const lane::Staff kManager{.id = "manager-1", .name = "Айгуль", .role = "manager"};

// Builds a whole settings form as the manager's screen would send it: the store's present values
// for the listed keys, then the caller's change on top, then JSON text. The settings are read
// afresh on each call, so every save starts from what the store holds at that moment.
std::string ScreenEdit(admin::Store& store, const std::function<void(base::json::object&)>& change) {
  static constexpr const char* kCopied[] = {
      "storeName",    "timezone",  "languages", "opensAt",       "closesAt",  "maxBasketItems",
      "manualWeight", "pickerAll", "bagSkus",   "scannerBar",    "lampPort",  "lampBaud",
      "payButtons",   "terminals", "kkm",       "lampCommands",  "kiosk",     "lockKeys",
      "openBrowser",  "addr",      "laneId",    "importEnabled", "serverUrl", "theme"};
  base::json::value doc = admin::SettingsJSON(store.Settings());
  base::json::object edit;
  for (const char* key : kCopied) edit[key] = doc.as_object().at(key);
  edit["serverToken"] = "";
  edit["newToken"] = false;
  change(edit);
  return base::MustEncodeJSON(edit);
}

// Four threads work on one process while the lamp watcher and the hand-over run as tasks. The
// checks at the end compare the store with the process after all of them have stopped.
TEST(HardwareStress, SavesRenewalsAndScansAtOnce) {
  auto kaspi = kaspitest::FakeKaspi::Start();
  kaspi->Approve();
  // Every renewal is answered with the same new tokens. The final token is therefore known to be
  // "renewed", however many renewals succeed and in whatever order they fall between the saves.
  kaspi->Answer("revoke", kaspitest::Envelope(0, base::json::object{{"accessToken", "renewed"},
                                                                    {"refreshToken", "again"},
                                                                    {"expirationDate", "2026-12-20T12:00:00+05:00"}}));
  Pty first, second;
  // The lane starts with one terminal, holding token "t1" and terminal id "A", and a lamp on the
  // first pseudo-terminal at 9600 baud. The saves below move both back and forth.
  RunningLane lane([&](config::Config& c) {
    c.lane.terminals = {{.name = "front",
                         .kind = "kaspi",
                         .addr = kaspi->Addr(),
                         .token = config::Secret("t1"),
                         .refresh_token = config::Secret("r1"),
                         .terminal_id = "A"}};
    c.lane.lamp = {.port = first.Name(), .baud = 9600};
  });
  ASSERT_TRUE(lane.lane.status) << lane.lane.status.error().Message();
  ASSERT_TRUE(lane.opened) << lane.opened.error().Message();
  Process& p = lane.p();
  // The lamp line's own waits are replaced by nothing, so they add no time to the calls being
  // measured.
  p.lamp_line.sleep = [](base::Duration) {};
  {
    // status_lamp is replaced under the exclusive lock, and the block releases it before the tasks
    // and workers start.
    std::unique_lock write(p.lamp_mu);
    p.status_lamp = p.BuildLamp(p.cfg.lane.lamp);
  }
  std::string code;
  // Takes the first article that has a barcode, so the scans use a code the catalogue knows.
  for (const products::Product& article : p.cat->All()) {
    if (!article.barcodes.empty()) {
      code = article.barcodes.front();
      break;
    }
  }
  ASSERT_FALSE(code.empty());

  Tasks tasks(base::Context::Background(), p.log);
  tasks.Go("lamp watcher", [&p](const base::Context& run) { p.WatchLamp(run); });
  // The task captures these shared pointers by value and so keeps both objects alive for as long
  // as it runs.
  std::shared_ptr<Handover> handover = p.handover;
  std::shared_ptr<lane::Service> service = p.svc;
  tasks.Go("hand-over", [handover, service](const base::Context& run) { handover->Watch(run, *service); });
  p.UseRunTasks(&tasks);

  // The saver makes 12 calls, the renewer and the scanner 36 each, and the reader 72.
  constexpr int kRounds = 12;
  Watchdog watchdog(4);
  std::atomic<int> saved{0}, renewed{0}, sold{0};
  std::thread saver([&] {
    for (int i = 0; i < kRounds; ++i) {
      watchdog.Time(0, "a settings save", [&] {
        admin::SettingsSaved result = p.admin_store->SaveSettings(
            ScreenEdit(*p.admin_store,
                       [&](base::json::object& e) {
                         // The port and id alternate every round and the speed has a cycle of
                         // three. Round 0 gives A, the first port and 19200; round 1 gives B, the
                         // second port and 9600; round 2 gives A, first and 9600; round 3 gives B,
                         // second and 19200. All four pairings of port and speed thus occur within
                         // four rounds.
                         e["terminals"].as_array()[0].as_object()["terminalId"] = i % 2 ? "B" : "A";
                         e["lampPort"] = i % 2 ? second.Name() : first.Name();
                         e["lampBaud"] = i % 3 ? 9600 : 19200;
                       }),
            kManager);
        // A refused save is allowed and simply not counted; the test asks only that at least one
        // succeeds.
        if (result.status) ++saved;
      });
    }
  });
  std::thread renewer([&] {
    for (int i = 0; i < 3 * kRounds; ++i) {
      watchdog.Time(1, "a renewal", [&] {
        std::shared_ptr<kaspi::Tokens> keeper;
        {
          // The lock covers just the copying of the shared pointer. Refresh runs without term_mu,
          // so a slow renewal does not hold up a save that needs the lock, and the copy keeps the
          // tokens alive if the terminal is swapped meanwhile.
          std::shared_lock read(p.term_mu);
          if (!p.terminal_tokens.empty()) keeper = p.terminal_tokens.back().tokens;
        }
        if (keeper && keeper->Refresh(base::Context::Background()).ok()) ++renewed;
      });
    }
  });
  std::thread scanner([&] {
    for (int i = 0; i < 3 * kRounds; ++i) {
      watchdog.Time(2, "a basket", [&] {
        // When no transaction can start, this round is given up. Otherwise the article is scanned,
        // the basket is voided, and only a successful finish counts.
        if (!p.svc->StartTransaction()) return;
        (void)p.svc->Scan(code, "ean13", p.clock(), "test");
        (void)p.svc->Void("changed my mind", "customer");
        if (p.svc->FinishTransaction()) ++sold;
      });
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < 6 * kRounds; ++i) {
      watchdog.Time(3, "the maintenance screen", [&] {
        // The lamp is fetched before term_mu is taken, so this thread does not hold the terminals'
        // lock during that call.
        std::shared_ptr<lamp::Lamp> current = p.CurrentLamp();
        EXPECT_NE(current, nullptr);
        std::shared_lock read(p.term_mu);
        // The edits change the one terminal in place, so a reader must never see a list that is
        // empty or has two entries, even in the middle of a swap.
        EXPECT_EQ(p.terminals.size(), 1u);
        EXPECT_EQ(p.cfg.lane.terminals.size(), 1u);
      });
      // The pause lies outside Time and is not measured. It spreads the 72 readings over at least
      // 144 ms, so that they overlap more of the other work.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  saver.join();
  renewer.join();
  scanner.join();
  reader.join();
  // The process lives longer than tasks, so it has to let go of the pointer before tasks is joined
  // and destroyed.
  p.UseRunTasks(nullptr);
  EXPECT_TRUE(tasks.Join().empty());
  EXPECT_EQ(watchdog.Late(), 0);

  // Something of each kind went through, and nothing was lost: the last renewal is stored and
  // mirrored, and the process runs what the store holds.
  EXPECT_GT(saved.load(), 0);
  EXPECT_GT(sold.load(), 0);
  ASSERT_GT(renewed.load(), 0);
  const config::Config stored = p.admin_store->Config();
  std::shared_lock read(p.term_mu);
  // Every save also writes the terminal's entry. Finding "renewed" in both places shows that no
  // save put the old token "t1" back over a renewal.
  EXPECT_EQ(stored.lane.terminals.at(0).token.Plain(), "renewed");
  EXPECT_EQ(p.cfg.lane.terminals.at(0).token.Plain(), "renewed");
  // The id depends on which save was the last to succeed, so the two sides are compared with each
  // other and not with a fixed "A" or "B".
  EXPECT_EQ(p.cfg.lane.terminals.at(0).terminal_id, stored.lane.terminals.at(0).terminal_id);
  // The background tasks have been joined by now, so the test makes the last hand-over attempt
  // itself and then expects nothing to be waiting.
  p.handover->Retry(*p.svc);
  EXPECT_FALSE(p.handover->TerminalsWaiting());
}

}  // namespace
}  // namespace cmd
