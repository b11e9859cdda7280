#include "core/base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <concepts>
#include <filesystem>
#include <set>
#include <thread>

#include "core/base/file.h"
#include "core/base/temp_dir.h"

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
  // Attributes gathered at run time read as the listed ones do.
  log.Log(Level::kInfo, "renewed", std::vector<Attr>{Attr("terminal", "front desk"), Attr("n", 2)});
  log.Log(Level::kDebug, "dropped", std::vector<Attr>{Attr("n", 1)});
  ASSERT_EQ(a->Lines().size(), 3u);
  EXPECT_EQ(a->Lines()[2], "time=2026-12-18T12:00:00.000Z level=INFO msg=renewed terminal=\"front desk\" n=2\n");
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

// The log file's rotation at its opening: over the limit only, the older ".1" replaced.
TEST(LogTest, OpenLogFileRotatesOnlyOverTheLimit) {
  struct Case {
    const char* name;
    int64_t size;  // -1: no file
    bool rotated;
  };
  const Case cases[] = {
      {"no file yet", -1, false},
      {"a small file", 10, false},
      {"exactly the limit", kLogFileLimit, false},
      {"one byte over", kLogFileLimit + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("log-rotate");
    const std::string path = dir.File("data/orvel.log");
    ASSERT_TRUE(file::MakeDirs(dir.File("data"), 0755));
    ASSERT_TRUE(file::WriteAtomic(path + ".1", "older\n", 0644));
    if (c.size >= 0) {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, c.size), 0);  // sparse: the size is all that counts
      ::close(fd);
    }
    auto sink = OpenLogFile(path);
    ASSERT_TRUE(sink) << sink.error().Message();
    (*sink)->Write("fresh\n");
    (*sink)->Close();
    namespace fs = std::filesystem;
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(path + ".1"), static_cast<uintmax_t>(c.size));
      EXPECT_EQ(*file::ReadWhole(path), "fresh\n");
    } else {
      EXPECT_EQ(*file::ReadWhole(path + ".1"), "older\n");
      EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(std::max<int64_t>(c.size, 0) + 6));
    }
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0644u, 0u) << "more than 0644, whatever the umask";
  }
}

TEST(LogTest, OpenLogFileRefusals) {
  TempDir dir("log-refuse");
  ASSERT_TRUE(file::WriteAtomic(dir.File("data"), "a file where the folder should be", 0644));
  auto sink = OpenLogFile(dir.File("data/orvel.log"));
  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error().Message(), "file: mkdir " + dir.File("data") + ": not a directory");

  ASSERT_TRUE(file::MakeDirs(dir.File("logs/orvel.log"), 0755));
  sink = OpenLogFile(dir.File("logs/orvel.log"));
  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error().Message(), "file: open " + dir.File("logs/orvel.log") + ": is a directory");
}

// Once closed, a file's sink writes nowhere, not even into a file
// that was given the same descriptor number afterwards.
TEST(LogTest, ClosedFileSinkWritesNowhere) {
  TempDir dir("log-close");
  auto sink = OpenLogFile(dir.File("orvel.log"));
  ASSERT_TRUE(sink);
  Logger log({*sink}, Level::kInfo);
  log.Info("before");
  (*sink)->Close();
  (*sink)->Close();
  int reused = ::open(dir.File("other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(reused, 0);
  log.Info("after");
  ::close(reused);
  EXPECT_EQ(std::filesystem::file_size(dir.File("other")), 0u);
  std::string text = *file::ReadWhole(dir.File("orvel.log"));
  EXPECT_NE(text.find("msg=before"), std::string::npos);
  EXPECT_EQ(text.find("msg=after"), std::string::npos);
}

// A sink that fails (standard error closed, the disk full) keeps no line from the next one.
TEST(LogTest, FailingSinkCostsTheOtherNothing) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);  // writes to fds[1] now fail with EPIPE (SIGPIPE ignored below)
  TempDir dir("log-failing");
  auto file = OpenLogFile(dir.File("orvel.log"));
  ASSERT_TRUE(file);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  auto full = std::make_shared<FdSink>(::open("/dev/full", O_WRONLY | O_CLOEXEC), true);
  Logger log({std::make_shared<FdSink>(fds[1], true), full, *file}, Level::kInfo);
  for (int i = 0; i < 3; ++i) log.Info("line", {Attr("i", i)});
  ::sigaction(SIGPIPE, &previous, nullptr);
  std::string text = *file::ReadWhole(dir.File("orvel.log"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_NE(text.find("msg=line i=2\n"), std::string::npos);
}

// Two sinks written from 8 threads: every line reaches both files whole, in the same order.
TEST(LogTest, TwoFileSinksFromEightThreads) {
  TempDir dir("log-threads");
  auto first = OpenLogFile(dir.File("a/first.log"));
  auto second = OpenLogFile(dir.File("b/second.log"));
  ASSERT_TRUE(first && second);
  SettableClock clock(*ParseRFC3339("2026-12-18T12:00:00Z"));
  Logger log({*first, *second}, Level::kInfo, clock.Func());
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  auto name = [](int t, int i) { return std::string(static_cast<size_t>(i % 40), static_cast<char>('a' + t)); };
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        log.Warn("the terminal did not answer",
                 {Attr("thread", t), Attr("i", i), Attr("staff", "Айгерим " + name(t, i))});
      }
    });
  }
  for (auto& w : writers) w.join();
  (*first)->Close();
  (*second)->Close();

  std::multiset<std::string> want;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      want.insert(Logger::FormatLine(clock.Now(), Level::kWarn, "the terminal did not answer",
                                     {Attr("thread", t), Attr("i", i), Attr("staff", "Айгерим " + name(t, i))}));
    }
  }
  std::string a = *file::ReadWhole(dir.File("a/first.log"));
  std::string b = *file::ReadWhole(dir.File("b/second.log"));
  EXPECT_EQ(a, b) << "the two files differ";
  std::multiset<std::string> lines;
  for (size_t at = 0; at < a.size();) {
    size_t end = a.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the file ends inside a line";
    lines.insert(a.substr(at, end + 1 - at));
    at = end + 1;
  }
  EXPECT_TRUE(lines == want) << "some lines were cut, doubled or interleaved";
}

// The close action of the log file runs while other tasks may still log: lines before it are
// whole in the file, none after it reaches the file.
TEST(LogTest, CloseWhileThreadsLog) {
  TempDir dir("log-close-threads");
  auto file = OpenLogFile(dir.File("orvel.log"));
  ASSERT_TRUE(file);
  auto memory = std::make_shared<MemorySink>();
  Logger log({memory, *file}, Level::kInfo);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) log.Info("tick", {Attr("thread", t), Attr("i", i)});
    });
  }
  while (memory->Lines().size() < 200) std::this_thread::yield();
  (*file)->Close();
  const size_t at_close = memory->Lines().size();
  while (memory->Lines().size() < at_close + 200) std::this_thread::yield();
  stop = true;
  for (auto& w : writers) w.join();
  std::string text = *file::ReadWhole(dir.File("orvel.log"));
  ASSERT_TRUE(text.ends_with("\n"));
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_GE(lines, 200u);
  EXPECT_LT(lines, memory->Lines().size());
  // Both sinks take each line under the logger's lock: the file holds the first lines, in order.
  const std::vector<std::string> all = memory->Lines();
  std::string want;
  for (size_t i = 0; i < lines; ++i) want += all[i];
  EXPECT_EQ(text, want);
}

}  // namespace
}  // namespace base
