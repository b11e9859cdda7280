/*
 * Runs the fake store through one sequence of calls and checks what each leaves behind. Log builds
 * the event lists. The appends and queued failures come first, so that Unfinished and Appends at
 * the end can be compared with the whole sequence.
 */
#include "apps/lane/internal/lanetest/lanetest.h"

#include <gtest/gtest.h>

namespace lanetest {
namespace {

// Numbers the n events from 1, one second apart. A non-empty end replaces the last event's type
// instead of adding an event, so n = 2 gives a start and the end. With an end, n must be at least
// 1, because back() needs an element.
std::vector<basket::Event> Log(const std::string& id, int n, std::string_view end = "") {
  std::vector<basket::Event> events;
  for (int i = 1; i <= n; ++i) {
    basket::Event e;
    e.seq = i;
    e.at = base::Time::FromUnix(1765900000 + i, 0);
    e.type = std::string(i == 1 ? basket::kTransactionStarted : basket::kItemAdded);
    if (i == 1) e.started = basket::StartedPayload{id, "lane-1", "rules-1"};
    events.push_back(std::move(e));
  }
  if (!end.empty()) {
    events.back().type = std::string(end);
    events.back().started.reset();
  }
  return events;
}

// The fake store keeps the promises the service relies on: a shorter list is refused with the
// shrink sentinel, ended transactions are not unfinished, unreadable rows come apart.
TEST(FakeStore, KeepsTheStoresPromises) {
  FakeStore store;
  ASSERT_TRUE(store.Append("t-1", Log("t-1", 3)));
  auto shrunk = store.Append("t-1", Log("t-1", 2));
  ASSERT_FALSE(shrunk);
  EXPECT_TRUE(base::Is(shrunk.error(), lane::ErrJournalShrinks()));
  EXPECT_EQ(store.Journal("t-1")->size(), 3u);

  ASSERT_TRUE(store.Append("t-2", Log("t-2", 2, basket::kTransactionCompleted)));
  store.PutUnreadable("t-3", "not JSON");
  // The queued error meets the Append for t-4: no list is stored, yet the id still shows in
  // Appends below.
  store.QueueAppendError(base::Error::New("disk full"));
  EXPECT_FALSE(store.Append("t-4", Log("t-4", 1)));
  EXPECT_FALSE(store.Journal("t-4").has_value());

  auto unfinished = store.Unfinished();
  ASSERT_TRUE(unfinished);
  ASSERT_EQ(unfinished->logs.size(), 1u);
  EXPECT_TRUE(unfinished->logs.contains("t-1"));
  ASSERT_EQ(unfinished->unreadable.size(), 1u);
  EXPECT_EQ(unfinished->unreadable[0].transaction_id, "t-3");
  EXPECT_EQ(store.Appends(), (std::vector<std::string>{"t-1", "t-1", "t-2", "t-4"}));
}

}  // namespace
}  // namespace lanetest
