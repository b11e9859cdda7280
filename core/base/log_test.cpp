#include "core/base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <concepts>
#include <set>
#include <thread>

namespace base {
namespace {

// No Logger member may be named Error: it would hide the type base::Error in Logger's scope and
// in everything built on Logger.
template <typename L>
concept HasMemberNamedError = requires {
  &L::Error;
};
static_assert(!HasMemberNamedError<Logger>);

TEST(LogTest, LineFormat) {
  Time at = *ParseRFC3339("2026-12-18T17:00:00.5+05:00");
  Error err = Errorf("lane: %w", Error::New("terminal unreachable"));
  std::string line = Logger::FormatLine(
      at, Level::kWarn, "the terminal did not answer",
      {Attr("err", err), Attr("addr", "127.0.0.1:8080"), Attr("took", std::chrono::milliseconds(1500)),
       Attr("staff", "Айгерим"), Attr("name", "Айгерим Н."), Attr("empty", ""), Attr("eq", "a=b"),
       Attr("quote", "say \"x\""), Attr("n", -5), Attr("ok", true), Attr("ctl", "a\x01")});
  EXPECT_EQ(line,
            "time=2026-12-18T17:00:00.500+05:00 level=WARN msg=\"the terminal did not answer\" "
            "err=\"lane: terminal unreachable\" addr=127.0.0.1:8080 took=1.5s staff=Айгерим "
            "name=\"Айгерим Н.\" empty=\"\" eq=\"a=b\" quote=\"say \\\"x\\\"\" n=-5 ok=true ctl=\"a\\x01\"\n");
}

TEST(LogTest, LevelsAndSinks) {
  auto a = std::make_shared<MemorySink>();
  auto b = std::make_shared<MemorySink>();
  SettableClock clock(*ParseRFC3339("2026-12-18T12:00:00Z"));
  Logger log({a, b}, Level::kInfo, clock.Func());
  log.Log(Level::kDebug, "dropped");
  log.Info("lane ready");
  log.Err("failed", {Attr("err", Error::New("x"))});
  ASSERT_EQ(a->Lines().size(), 2u);
  EXPECT_EQ(a->Lines(), b->Lines());
  EXPECT_EQ(a->Lines()[0], "time=2026-12-18T12:00:00.000Z level=INFO msg=\"lane ready\"\n");
  EXPECT_EQ(a->Lines()[1], "time=2026-12-18T12:00:00.000Z level=ERROR msg=failed err=x\n");
}

// Several loggers share one descriptor (as components logging to the same stderr or file do):
// no logger's mutex covers the others, so only FdSink's single write per line keeps lines whole.
TEST(LogTest, FdSinkLinesStayWholeAcrossThreads) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  std::thread reader([&got, fd = fds[0]] {
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
  });

  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  SettableClock clock(*ParseRFC3339("2026-12-18T12:00:00Z"));
  // Lengths vary up to about 1.5 KB, below the pipe's atomic write size of 4 KB.
  auto fill = [](int t, int i) {
    return std::string(static_cast<size_t>(1 + (i * 37) % 1500), static_cast<char>('a' + t));
  };
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      Logger log({std::make_shared<FdSink>(fds[1])}, Level::kInfo, clock.Func());
      for (int i = 0; i < kLines; ++i) log.Info("tick", {Attr("thread", t), Attr("i", i), Attr("fill", fill(t, i))});
    });
  }
  for (auto& w : writers) w.join();
  close(fds[1]);
  reader.join();

  std::multiset<std::string> want;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      want.insert(Logger::FormatLine(clock.Now(), Level::kInfo, "tick",
                                     {Attr("thread", t), Attr("i", i), Attr("fill", fill(t, i))}));
    }
  }
  std::multiset<std::string> lines;
  for (size_t at = 0; at < got.size();) {
    size_t end = got.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the output ends inside a line";
    lines.insert(got.substr(at, end + 1 - at));
    at = end + 1;
  }
  EXPECT_EQ(lines.size(), want.size());
  EXPECT_TRUE(lines == want) << "some lines were cut or interleaved";
}

}  // namespace
}  // namespace base
