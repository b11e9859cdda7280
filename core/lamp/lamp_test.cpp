/*
 * Tests the lamp against Line, an in-memory port that records each dial, write, read and close
 * with a time, and tests the serial dial against a pseudo-terminal. Line's clock moves only when
 * the lamp pauses, so expected times are sums of gaps and can be compared exactly. Most tests
 * follow one pattern: script the failures or replies, call the lamp, then compare what Take
 * returns. Since Take empties the record, it is also called just to discard the setup steps, but
 * the clock runs on and later times start from there.
 */
#include "core/lamp/lamp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/format.h"
#include "core/base/temp_dir.h"
#include "core/base/text.h"

namespace lamp {
namespace {

// An in-memory lamp line: records dials, writes, reads and closes with the time each happened,
// and plays back scripted dial failures, write failures and replies. Time moves only when the
// lamp pauses.
class Line {
 public:
  Line() : start_(clock_.Now()) {}

  bool readable = true;                   // ports dialled from now on can read
  std::deque<std::string> dial_failures;  // the next dials fail with these, "" dials fine
  std::string fail_write;                 // writes of these bytes fail
  std::string close_failure;              // closes fail with this
  std::deque<std::string> replies;        // answers to reads, in turn

  // The options point back to this Line, so it must outlive the lamp made from them; the tests
  // declare the Line first.
  Options Make(Profile profile = {}, base::Duration gap = {}) {
    Options o;
    o.dial = [this]() -> base::Result<std::unique_ptr<Port>> {
      std::lock_guard lock(mu_);
      // Recorded before the scripted failure is looked at, so a dial that fails shows up in the
      // record too.
      RecordLocked("dial");
      if (!dial_failures.empty()) {
        std::string failure = dial_failures.front();
        dial_failures.pop_front();
        if (!failure.empty()) return base::Fail(base::Error::New(failure));
      }
      if (readable) return std::unique_ptr<Port>(std::make_unique<ReadPort>(this));
      return std::unique_ptr<Port>(std::make_unique<WritePort>(this));
    };
    o.profile = std::move(profile);
    o.gap = gap;
    o.log = log;
    // Moves the test clock instead of waiting, which makes the tests quick and their times exact.
    o.sleep = [this](base::Duration d) { clock_.Advance(d); };
    return o;
  }

  // "<time since start> <what>", in order; clears the record.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }
  // Unlike Take, keeps what it returns, and gives the bytes as the port received them, without
  // times or quoting.
  std::vector<std::string> Writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  std::vector<std::string> LogLines() { return sink->Lines(); }

  std::shared_ptr<base::MemorySink> sink = std::make_shared<base::MemorySink>();
  std::shared_ptr<base::Logger> log = std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{sink});

 private:
  // Implements Port alone, so Send's cast to Reader finds nothing and no read is tried.
  class WritePort : public Port {
   public:
    explicit WritePort(Line* line) : line_(line) {}
    base::Status Write(std::string_view bytes) override {
      std::lock_guard lock(line_->mu_);
      // A write that is about to fail is recorded first, so the expected lists include the failing
      // command.
      line_->RecordLocked("write " + base::Quote(bytes));
      line_->writes_.emplace_back(bytes);
      if (!line_->fail_write.empty() && bytes == line_->fail_write) return base::Fail(base::Error::New("cable pulled"));
      return base::Ok();
    }
    base::Status Close() override {
      std::lock_guard lock(line_->mu_);
      line_->RecordLocked("close");
      if (!line_->close_failure.empty()) return base::Fail(base::Error::New(line_->close_failure));
      return base::Ok();
    }

   protected:
    Line* line_;
  };
  class ReadPort : public WritePort, public Reader {
   public:
    using WritePort::WritePort;
    std::string Read(base::Duration span) override {
      std::lock_guard lock(line_->mu_);
      line_->RecordLocked("read " + base::FormatDuration(span));
      // No scripted reply stands for a silent board. Reading does not move the clock, so the reply
      // window adds nothing to later times.
      if (line_->replies.empty()) return "";
      std::string reply = line_->replies.front();
      line_->replies.pop_front();
      return reply;
    }
  };

  // Call with mu_ held: it reads the clock and appends to the shared record.
  void RecordLocked(const std::string& what) {
    events_.push_back(base::FormatDuration(clock_.Now().Sub(start_)) + " " + what);
  }

  std::mutex mu_;
  // Must stay declared before start_, whose initialiser reads this clock.
  base::SettableClock clock_{base::Time::FromUnix(1'800'000'000)};
  base::Time start_;
  std::vector<std::string> events_;
  std::vector<std::string> writes_;
};

using Events = std::vector<std::string>;

// The dial takes no time and the first command follows without a pause; with the default gap of 40
// ms the other two come at 40 and 80 ms.
const Events kReadyWritten = {"0s dial", "0s write \"GREEN\"", "40ms write \"#00FF00\"", "80ms write \"G\""};

// A zero and a negative gap must both give the default timing, while 100 ms moves the second and
// third commands to 100 and 200 ms.
TEST(LampSet, WritesEveryCommandOfTheStateAGapApart) {
  struct Case {
    std::string name;
    base::Duration gap;
    Events want;
  } cases[] = {
      {"default gap", base::Duration::zero(), kReadyWritten},
      {"negative gap is the default", base::milliseconds(-5), kReadyWritten},
      {"own gap",
       base::milliseconds(100),
       {"0s dial", "0s write \"GREEN\"", "100ms write \"#00FF00\"", "200ms write \"G\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    auto lamp = Lamp::New(line.Make({}, c.gap));
    ASSERT_TRUE(lamp->Set("ready").has_value());
    EXPECT_EQ(line.Take(), c.want);
  }
}

TEST(LampSet, SameStateOnTheOpenPortIsWrittenOnce) {
  Line line;
  auto lamp = Lamp::New(line.Make());
  ASSERT_TRUE(lamp->Set("ready").has_value());
  line.Take();
  ASSERT_TRUE(lamp->Set("ready").has_value());
  EXPECT_EQ(line.Take(), Events{});

  // Another state, then back: both written.
  ASSERT_TRUE(lamp->Set("waiting").has_value());
  ASSERT_TRUE(lamp->Set("ready").has_value());
  // Three commands for each of the two states, and no dial, because the port stayed open
  // throughout.
  EXPECT_EQ(line.Take().size(), 6u);

  // A command sent in between may have changed the light: the state is written again.
  ASSERT_TRUE(lamp->Send("B").has_value());
  line.Take();
  ASSERT_TRUE(lamp->Set("ready").has_value());
  // The first state ended at 80 ms. "waiting" then wrote at 80, 120 and 160 and "ready" at 160,
  // 200 and 240, so this rewrite starts at 240 ms.
  EXPECT_EQ(line.Take(), (Events{"240ms write \"GREEN\"", "280ms write \"#00FF00\"", "320ms write \"G\""}));
}

// A lamp's own profile replaces the built-in one as a whole: a state it lacks is an error even
// when the built-in profile has it. The lookup comes before the first write, so the error cases
// leave no writes behind.
TEST(LampSet, ProfileChoiceAndMissingStates) {
  struct Case {
    std::string name;
    Profile profile;
    State state;
    std::string error;  // empty: succeeds
    std::vector<std::string> writes;
  } cases[] = {
      {"built-in profile", {}, "stopped", "", {"RED", "#FF0000", "R"}},
      {"own profile", {{"ready", {"1"}}}, "ready", "", {"1"}},
      {"own profile lacks the state that the built-in one has",
       {{"ready", {"1"}}},
       "waiting",
       "lamp: nothing is configured for \"waiting\"",
       {}},
      {"state with no commands", {{"ready", {}}}, "ready", "lamp: nothing is configured for \"ready\"", {}},
      {"unknown state", {}, "blue", "lamp: nothing is configured for \"blue\"", {}},
      {"escapes are decoded", {{"ready", {"\\x41\\r\\n"}}}, "ready", "", {"A\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    auto lamp = Lamp::New(line.Make(c.profile));
    auto st = lamp->Set(c.state);
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().Message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Message(), c.error);
    }
    EXPECT_EQ(line.Writes(), c.writes);
  }
}

// The reset is the first command and "G" the second. One gap follows the reopening and another
// precedes every command after the first, which puts "G" at 80 ms.
TEST(LampSet, ResetCommandReopensThePortAndWaitsAGap) {
  Profile profile = {{"ready", {"\\R", "G"}}, {"stopped", {"R"}}};
  {
    SCOPED_TRACE("port already open");
    Line line;
    auto lamp = Lamp::New(line.Make(profile));
    ASSERT_TRUE(lamp->Set("stopped").has_value());
    line.Take();
    ASSERT_TRUE(lamp->Set("ready").has_value());
    EXPECT_EQ(line.Take(), (Events{"0s close", "0s dial", "80ms write \"G\""}));
    // The reset forgot the state; the finished state counts as written.
    ASSERT_TRUE(lamp->Set("ready").has_value());
    EXPECT_EQ(line.Take(), Events{});
  }
  {
    SCOPED_TRACE("port not yet open: only the reset dials");
    Line line;
    auto lamp = Lamp::New(line.Make(profile));
    ASSERT_TRUE(lamp->Set("ready").has_value());
    // One dial, not two: Set leaves the opening to the reset when the list begins with one.
    EXPECT_EQ(line.Take(), (Events{"0s dial", "80ms write \"G\""}));
  }
  {
    SCOPED_TRACE("reopening fails");
    Line line;
    auto lamp = Lamp::New(line.Make(profile));
    line.dial_failures = {"gone"};
    auto st = lamp->Set("ready");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), "gone");
    // The failed dial ends Set at once, with no pause, no second attempt and no write.
    EXPECT_EQ(line.Take(), Events{"0s dial"});
  }
}

// The second command fails at 40 ms, so the port is closed there and "G" is never written. The
// retry starts again from the first command on a newly dialled port, with times running on from 40
// ms.
TEST(LampSet, WriteFailureClosesThePortAndTheNextSetWritesAgain) {
  Line line;
  auto lamp = Lamp::New(line.Make());
  line.fail_write = "#00FF00";
  auto st = lamp->Set("ready");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "lamp: writing \"#00FF00\": cable pulled");
  EXPECT_EQ(line.Take(), (Events{"0s dial", "0s write \"GREEN\"", "40ms write \"#00FF00\"", "40ms close"}));

  line.fail_write.clear();
  ASSERT_TRUE(lamp->Set("ready").has_value());
  EXPECT_EQ(line.Take(), (Events{"40ms dial", "40ms write \"GREEN\"", "80ms write \"#00FF00\"", "120ms write \"G\""}));
}

TEST(LampSet, DialOutageIsLoggedOnceAndItsEndOnce) {
  Line line;
  auto lamp = Lamp::New(line.Make());
  // One failure for each of the three Set calls below; the Send after them is the fourth dial and
  // succeeds.
  line.dial_failures = {"open /dev/ttyUSB0: No such file or directory", "still gone", "still gone"};
  for (int i = 0; i < 3; ++i) {
    auto st = lamp->Set("ready");
    ASSERT_FALSE(st.has_value());
  }
  auto send = lamp->Send("G");
  ASSERT_TRUE(send.has_value());
  ASSERT_TRUE(lamp->Set("ready").has_value());

  auto lines = line.LogLines();
  // One warning, carrying the first failure's text, and one notice from the Send that got through.
  // The two "still gone" failures leave no line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("level=WARN msg=\"the status lamp is configured but cannot be reached\" "
                          "err=\"open /dev/ttyUSB0: No such file or directory\""),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("level=INFO msg=\"the status lamp answered again\""), std::string::npos) << lines[1];

  // A second outage is logged again.
  line.fail_write = "GREEN";
  // A failed write logs nothing itself, but it drops the port, so the next Set has to dial. That
  // dial fails after the earlier recovery had cleared the outage mark, which gives the third line.
  ASSERT_FALSE(lamp->Send("GREEN").has_value());
  line.dial_failures = {"gone again"};
  ASSERT_FALSE(lamp->Set("ready").has_value());
  EXPECT_EQ(line.LogLines().size(), 3u);
}

// The command is decoded before it is written, so "\x47" arrives as "G". The last case sends a
// tab, which the record shows quoted as "\t", and has no read event because its port cannot read.
TEST(LampSend, WritesOneCommandAndReturnsTheReply) {
  struct Case {
    std::string name;
    bool readable;
    std::string reply;
    std::string command;
    Events want;
    std::string got;
  } cases[] = {
      {"reply within the window", true, "OK\r", "\\x47", {"0s dial", "0s write \"G\"", "0s read 400ms"}, "OK\r"},
      {"silent board", true, "", "G", {"0s dial", "0s write \"G\"", "0s read 400ms"}, ""},
      {"port that cannot read", false, "", "\\t", {"0s dial", "0s write \"\\t\""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    line.readable = c.readable;
    // An empty reply is not queued; the empty queue already makes the read return nothing.
    if (!c.reply.empty()) line.replies = {c.reply};
    auto lamp = Lamp::New(line.Make());
    auto got = lamp->Send(c.command);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.got);
    EXPECT_EQ(line.Take(), c.want);
  }
}

// Covers a dial that fails and a write that fails. The scripted write failure matches the decoded
// byte "G", while the error quotes the command as it was given, with its backslash doubled by the
// quoting.
TEST(LampSend, Failures) {
  Line line;
  auto lamp = Lamp::New(line.Make());
  line.dial_failures = {"no device"};
  auto got = lamp->Send("G");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "no device");

  line.fail_write = "G";
  got = lamp->Send("\\x47");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "lamp: writing \"\\\\x47\": cable pulled");
  EXPECT_EQ(line.Take(), (Events{"0s dial", "0s dial", "0s write \"G\"", "0s close"}));
}

// "ready" ended at 80 ms, where the port is closed and dialled again. Reset waits one gap, so the
// full rewrite begins at 120 ms although the same state was shown before.
TEST(LampReset, ReopensWaitsAGapAndForgetsTheState) {
  Line line;
  auto lamp = Lamp::New(line.Make());
  ASSERT_TRUE(lamp->Set("ready").has_value());
  line.Take();
  ASSERT_TRUE(lamp->Reset().has_value());
  ASSERT_TRUE(lamp->Set("ready").has_value());
  EXPECT_EQ(line.Take(), (Events{"80ms close", "80ms dial", "120ms write \"GREEN\"", "160ms write \"#00FF00\"",
                                 "200ms write \"G\""}));

  line.dial_failures = {"busy"};
  auto st = lamp->Reset();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "busy");
}

// With the built-in profile "ready" ends at 80 ms, so the dark commands go out at 80, 120 and 160,
// and the gap after the last one puts the close at 200. In the case with a reset in the list, "\R"
// goes to the board as two characters and the port is not reopened.
TEST(LampClose, ShowsDarkThenCloses) {
  struct Case {
    std::string name;
    Profile profile;
    bool open_first;
    std::string close_failure;
    Events want;
    std::string error;
  } cases[] = {
      {"never opened", {}, false, "", {}, ""},
      {"built-in dark, each command followed by a gap",
       {},
       true,
       "",
       {"80ms write \"OFF\"", "120ms write \"#000000\"", "160ms write \"O\"", "200ms close"},
       ""},
      {"a reset in the dark list is written as it stands",
       {{"ready", {"G"}}, {"dark", {"\\R", "\\x4F"}}},
       true,
       "",
       {"0s write \"\\\\R\"", "40ms write \"O\"", "80ms close"},
       ""},
      {"own profile without dark", {{"ready", {"G"}}}, true, "", {"0s close"}, ""},
      {"close error is returned", {{"ready", {"G"}}}, true, "EIO", {"0s close"}, "EIO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    auto lamp = Lamp::New(line.Make(c.profile));
    if (c.open_first) {
      ASSERT_TRUE(lamp->Set("ready").has_value());
    }
    line.Take();
    // Set only now, after the opening Set, and left in place: the second Close below still
    // succeeds because the lamp let go of its port even though closing it failed.
    line.close_failure = c.close_failure;
    auto st = lamp->Close();
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().Message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Message(), c.error);
    }
    EXPECT_EQ(line.Take(), c.want);
    // Closed: a second Close does nothing; the next Set dials again and writes in full.
    EXPECT_TRUE(lamp->Close().has_value());
    EXPECT_EQ(line.Take(), Events{});
    ASSERT_TRUE(lamp->Set("ready").has_value());
    auto after = line.Take();
    ASSERT_FALSE(after.empty());
    // Only the first event is checked, since the time and the commands after it differ from case
    // to case.
    EXPECT_TRUE(after[0].ends_with(" dial"));
  }
}

// The failing "OFF" must not cut the list short: the other dark commands keep their usual times,
// and Close still reports success.
TEST(LampClose, WriteFailuresAreIgnored) {
  Line line;
  auto lamp = Lamp::New(line.Make());
  ASSERT_TRUE(lamp->Set("ready").has_value());
  line.Take();
  line.fail_write = "OFF";
  EXPECT_TRUE(lamp->Close().has_value());
  EXPECT_EQ(line.Take(), (Events{"80ms write \"OFF\"", "120ms write \"#000000\"", "160ms write \"O\"", "200ms close"}));
}

// Without a dial, Set and Close succeed quietly, so a caller need not ask first whether there is a
// lamp, while Send and Reset, which promise an effect, report an error.
TEST(Lamp, UnconfiguredDoesNothingOrSaysSo) {
  auto lamp = Lamp::New({});
  EXPECT_FALSE(lamp->Configured());
  EXPECT_TRUE(lamp->Set("ready").has_value());
  EXPECT_TRUE(lamp->Close().has_value());
  auto sent = lamp->Send("G");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().Message(), "lamp: no port is configured");
  auto reset = lamp->Reset();
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error().Message(), "lamp: no port is configured");

  Line line;
  // Having a dial is enough; nothing is opened to find out.
  EXPECT_TRUE(Lamp::New(line.Make())->Configured());
}

// Pairs each command text with its bytes. In "\\x41" the double backslash is consumed first, so
// x41 stays plain text, and in "\x\n" the broken hex escape is kept while the newline after it is
// still decoded. Expected values with a zero byte are built with a length, because a plain literal
// would end at that byte.
TEST(Unescape, Table) {
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"\\x41\\r\\n", "\x41\x0d\x0a"},
      {"AB\\x4", "AB\\x4"},
      {"\\x", "\\x"},
      {"\\xg1", "\\xg1"},
      {"\\x4g", "\\x4g"},
      {"\\xfF\\xA0", "\xff\xa0"},
      {"\\x00", std::string(1, '\0')},
      {"\\0\\t", std::string("\0\t", 2)},
      {"\\\\", "\\"},
      {"\\\\x41", "\\x41"},
      {"\\q", "\\q"},
      {"\\R", "\\R"},
      {"\\q\\n", "\\q\n"},
      {"end\\", "end\\"},
      {"", ""},
      {"#FFAA00", "#FFAA00"},
      {"\\x\\n", "\\x\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Unescape(c.text), c.bytes) << c.text;
  }
}

// Three threads share one lamp, and the order of the recorded writes shows whether any call broke
// into another. Failures are not scripted, so each state that is begun must be written to its end.
TEST(Lamp, ConcurrentCallsNeverInterleaveCommands) {
  Line line;
  line.replies = {};
  Options options = line.Make();
  // Yields at each gap instead of moving the clock, giving the other threads a chance to run in
  // the middle of a state, where a missing lock would show.
  options.sleep = [](base::Duration) { std::this_thread::yield(); };
  auto lamp = Lamp::New(std::move(options));

  std::atomic<bool> go{false};
  // The workers spin until go is set, so that none gets through its rounds before the others have
  // been started.
  auto worker = [&](std::vector<std::function<void()>> steps) {
    while (!go.load()) std::this_thread::yield();
    for (int round = 0; round < 200; ++round) {
      for (auto& step : steps) step();
    }
  };
  std::thread a(worker, std::vector<std::function<void()>>{[&] { (void)lamp->Set("ready"); },
                                                           [&] { (void)lamp->Set("stopped"); }});
  std::thread b(worker, std::vector<std::function<void()>>{[&] { (void)lamp->Set("waiting"); }});
  std::thread c(worker,
                std::vector<std::function<void()>>{[&] { (void)lamp->Send("PING"); }, [&] { (void)lamp->Reset(); }});
  go = true;
  a.join();
  b.join();
  c.join();

  // The writes must read as whole states and single commands, one after the other.
  std::vector<std::string> writes = line.Writes();
  const Profile& builtin = BuiltinProfile();
  size_t states = 0, pings = 0;
  for (size_t i = 0; i < writes.size();) {
    if (writes[i] == "PING") {
      ++pings;
      ++i;
      continue;
    }
    bool matched = false;
    for (const auto& [state, commands] : builtin) {
      // Each built-in state begins with a different command, so the first write alone tells which
      // state must follow in full.
      if (writes[i] != commands.front()) continue;
      ASSERT_LE(i + commands.size(), writes.size()) << "state " << state << " cut short at the end";
      for (size_t k = 0; k < commands.size(); ++k) ASSERT_EQ(writes[i + k], commands[k]) << "at write " << i + k;
      // Skips the whole state just checked, so the next write must begin a new state or be a ping.
      i += commands.size();
      ++states;
      matched = true;
      break;
    }
    ASSERT_TRUE(matched) << "write " << i << " " << writes[i] << " starts no state";
  }
  // Send is never skipped, so the 200 rounds give exactly 200 pings. Set may skip a state already
  // shown, so states have only a lower bound; thread a alternates between two states that no other
  // thread sets, so its own calls never find theirs already shown.
  EXPECT_EQ(pings, 200u);
  EXPECT_GE(states, 200u);
}

// Port names from settings.
class SerialDialTest : public testing::Test {
 protected:
  // Opens a pseudo-terminal, whose far end is a terminal device under /dev and can take the place
  // of a serial port without hardware. It can be opened by name only after grantpt and unlockpt.
  // If a step fails, the test body is skipped but TearDown still runs.
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    // Copied into a string, because ptsname may return a buffer that its next call overwrites.
    pty_ = ptsname(master_);
    options_.sleep = [](base::Duration) {};
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
  }
  // SerialDial only builds the dial; the second pair of parentheses runs it, and that is where the
  // name is checked.
  base::Result<std::unique_ptr<Port>> Dial(const std::string& name) { return SerialDial(name, 9600, options_)(); }
  // A path in a writable folder of /dev, when the machine has one.
  std::string InDev(const std::string& leaf) {
    // The empty answer tells the caller to leave out its cases inside /dev. The folder is created
    // on first use, so tests that do not need it leave /dev/shm alone.
    if (!std::filesystem::is_directory("/dev/shm")) return "";
    if (!in_dev_) in_dev_.emplace("lamp-test", "/dev/shm");
    return in_dev_->File(leaf);
  }

  int master_ = -1;
  std::string pty_;
  base::TempDir dir_{"lamp-test"};
  std::optional<base::TempDir> in_dev_;
  serial::Options options_;
};

// The names fail at different steps. "../x", "a/b", "tty S0" and the empty name are neither bare
// names nor absolute paths; "/dev/../etc/passwd" and the plain file resolve outside /dev; "/dev/"
// resolves to "/dev", which lacks the required slash; "/dev/pts" is a directory; and "/dev/null"
// is a character device but no terminal.
TEST_F(SerialDialTest, RefusesWhatIsNotASerialPort) {
  std::string plain = dir_.File("plain");
  std::ofstream(plain) << "x";
  // Links outside /dev that lead outside it, or to a device that is no terminal.
  std::string to_plain = dir_.File("link-to-plain");
  std::filesystem::create_symlink(plain, to_plain);
  std::string to_null = dir_.File("link-to-null");
  std::filesystem::create_symlink("/dev/null", to_null);
  std::vector<std::string> names = {"../x",     "/dev/../etc/passwd",
                                    plain,      "/dev/shm",
                                    "/dev/pts", "/dev/null",
                                    "null",     "/dev/",
                                    "tty S0",   "a/b",
                                    "",         to_plain,
                                    to_null,    dir_.Path()};
  // A regular file that does lie in /dev fails the device check, and a link placed in /dev is
  // judged by its target outside.
  if (std::string f = InDev("file"); !f.empty()) {
    std::ofstream(f) << "x";
    names.push_back(f);
    std::string out = InDev("link-out");
    std::filesystem::create_symlink(plain, out);
    names.push_back(out);
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto port = Dial(name);
    ASSERT_FALSE(port.has_value());
    // The message quotes the name as it was passed in, not the path it resolved to.
    EXPECT_EQ(port.error().Message(), base::Errorf("lamp: %q is not a serial port", name).Message());
  }
}

TEST_F(SerialDialTest, OpensATerminalInsideDev) {
  // A link outside /dev to the terminal, and a link to that link, resolve inside it.
  std::string link = dir_.File("link-to-pty");
  std::filesystem::create_symlink(pty_, link);
  std::string chain = dir_.File("link-to-link");
  std::filesystem::create_symlink(link, chain);
  std::vector<std::string> names = {pty_, link, chain};
  if (std::string in_dev = InDev("link-in"); !in_dev.empty()) {
    std::filesystem::create_symlink(pty_, in_dev);
    names.push_back(in_dev);
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto port = Dial(name);
    ASSERT_TRUE(port.has_value()) << port.error().Message();
    ASSERT_TRUE((*port)->Write("G\r").has_value());
    char buf[8];
    // Reads at the master end what was written to the terminal. Exactly the two bytes must arrive,
    // so the carriage return may be neither translated nor given a companion.
    ASSERT_EQ(read(master_, buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "G\r");
    // Send relies on this cast to fetch the board's answer, so the dialled port must offer the
    // reading side as well.
    EXPECT_NE(dynamic_cast<Reader*>(port->get()), nullptr);
    ASSERT_TRUE((*port)->Close().has_value());
  }
}

TEST_F(SerialDialTest, MissingDeviceGivesTheSystemError) {
  auto port = Dial("lamp-no-such-port");
  ASSERT_FALSE(port.has_value());
  // Resolving the links fails before any device check, so the system's reason is reported in place
  // of the refusal, with the bare name already expanded to its path in /dev.
  EXPECT_EQ(port.error().Message(), "open /dev/lamp-no-such-port: No such file or directory");

  // A link elsewhere to a device that is not there cannot be followed either.
  std::string dangling = dir_.File("dangling");
  std::filesystem::create_symlink("/dev/lamp-no-such-port", dangling);
  port = Dial(dangling);
  ASSERT_FALSE(port.has_value());
  // The error names the link that was asked for, not the missing device behind it.
  EXPECT_EQ(port.error().Message(), base::Sprintf("open %s: No such file or directory", dangling));
}

}  // namespace
}  // namespace lamp
