#include "core/base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesChildrenNotParents) {
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background());
  auto [child, cancel_child] = Context::WithCancel(parent);
  auto [grandchild, cancel_grandchild] = Context::WithTimeout(child, 1h);
  cancel_child();
  EXPECT_TRUE(parent.Err().has_value());
  ASSERT_FALSE(grandchild.Err().has_value());
  EXPECT_TRUE(Is(grandchild.Err().error(), ErrCanceled()));
  EXPECT_EQ(grandchild.Err().error().Message(), "context canceled");
  cancel_parent();
  cancel_grandchild();
  EXPECT_TRUE(Is(child.Err().error(), ErrCanceled()));
}

TEST(ContextTest, DeadlineAndEarlierParentDeadline) {
  auto [parent, cancel] = Context::WithTimeout(Context::Background(), 20ms);
  auto [child, cancel_child] = Context::WithTimeout(parent, 1h);
  EXPECT_LE(*child.Deadline(), *parent.Deadline());
  Status waited = child.Wait();
  ASSERT_FALSE(waited.has_value());
  EXPECT_TRUE(Is(waited.error(), ErrDeadlineExceeded()));
  EXPECT_EQ(waited.error().Message(), "context deadline exceeded");
  cancel();
  cancel_child();
}

TEST(ContextTest, WaitWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  EXPECT_FALSE(ctx.WaitFor(1ms));
  std::thread t([cancel = cancel] { cancel(); });
  EXPECT_TRUE(ctx.WaitFor(10s));
  t.join();
}

TEST(ContextTest, DetachedKeepsValuesNotCancellation) {
  auto [parent, cancel] = Context::WithTimeout(Context::Background(), 1h);
  Context with = Context::WithValue(parent, "request", std::string("r-1"));
  Context detached = with.Detached();
  cancel();
  EXPECT_TRUE(with.Done());
  EXPECT_FALSE(detached.Done());
  EXPECT_FALSE(detached.Deadline().has_value());
  ASSERT_NE(detached.Value("request"), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*detached.Value("request")), "r-1");
  EXPECT_EQ(detached.Value("other"), nullptr);
  // A child of a cancelled context is born cancelled.
  auto [late, cancel_late] = Context::WithCancel(with);
  EXPECT_TRUE(late.Done());
  cancel_late();
}

}  // namespace
}  // namespace base
