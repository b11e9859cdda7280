#include "core/base/log.h"

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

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
  log.Error("failed", {Attr("err", Error::New("x"))});
  ASSERT_EQ(a->Lines().size(), 2u);
  EXPECT_EQ(a->Lines(), b->Lines());
  EXPECT_EQ(a->Lines()[0], "time=2026-12-18T12:00:00.000Z level=INFO msg=\"lane ready\"\n");
  EXPECT_EQ(a->Lines()[1], "time=2026-12-18T12:00:00.000Z level=ERROR msg=failed err=x\n");
}

TEST(LogTest, LinesStayWholeAcrossThreads) {
  auto sink = std::make_shared<MemorySink>();
  Logger log({sink});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log.Info("tick", {Attr("thread", t), Attr("i", i)});
    });
  }
  for (auto& t : threads) t.join();
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1600u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.find('\n'), l.size() - 1);
    EXPECT_NE(l.find(" msg=tick thread="), std::string::npos);
  }
}

}  // namespace
}  // namespace base
