/*
 * Runs the port code against pseudo-terminals and the port list against a made-up folder tree, so
 * no serial hardware is needed. Pty plays the device on the master side while Port opens the slave
 * by its path. FakeTime supplies the port's clock and sleep: time moves when the port pauses, so
 * the two-second settle and the read spans pass at once and can be checked exactly. Its hook lets
 * a test act as the device in the middle of a pause. The ListTree fixture builds folders shaped
 * like the system's tty class and hands them to ListUnder.
 */
#include "core/serial/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/temp_dir.h"
#include "core/serial/serial_posix.h"

namespace serial {
namespace {

// A pseudo-terminal pair: the port under test opens the slave, the test plays the device on
// the master. watch_ is a second descriptor of the slave, opened before the port takes it
// exclusively, used only to wait until bytes written on the master have reached the slave.
class Pty {
 public:
  // The slave cannot be opened until grantpt and unlockpt have run on the master, hence the order.
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    path_ = ptsname(master_);
    watch_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(watch_, 0);
  }
  ~Pty() {
    if (watch_ >= 0) close(watch_);
    CloseMaster();
  }
  const std::string& Path() const { return path_; }
  int Master() const { return master_; }
  // Forgets the descriptor after closing it, so a test may hang up early and the destructor does
  // not close the number a second time.
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  // The device sends bytes; returns once the slave can read them.
  void Send(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Bytes written on the master may reach the slave a moment later, and a port with zero
    // time-outs would miss them. In canonical mode the slave turns readable just when a line is
    // complete, so text sent before the open needs its newline.
    pollfd p{watch_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
  }

  // Everything the port has written so far.
  std::string Received() {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      // A wait of 0 takes what is there and returns, rather than blocking on a port that has
      // nothing more to say.
      if (poll(&p, 1, 0) != 1) return out;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int master_ = -1;
  int watch_ = -1;
  std::string path_;
};

// A clock that moves only when the port pauses, and a record of the pauses.
struct FakeTime {
  base::SettableClock clock{base::Time::FromUnix(1'800'000'000)};
  std::vector<base::Duration> pauses;
  std::function<void(size_t)> on_pause;  // called with the pause's index, before time moves

  // The closures keep a pointer to this object, so it must stay in place and outlive each port
  // opened with these options.
  Options Make() {
    Options o;
    o.clock = clock.Func();
    o.sleep = [this](base::Duration d) {
      // The index is the number of pauses recorded before this one: the settle is 0 unless the
      // test clears the list after opening.
      if (on_pause) on_pause(pauses.size());
      pauses.push_back(d);
      clock.Advance(d);
    };
    // With zero time-outs poll returns at once, so real time plays no part and the fake clock
    // alone decides when a read ends.
    o.timeouts = {base::Duration::zero(), base::Duration::zero(), base::Duration::zero()};
    return o;
  }
};

// The count includes the descriptor that the listing itself opens, so just the difference between
// two counts means something.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(SerialOpen, LineIsRawEightNoneOneAtTheRequestedSpeedAfterTheSettle) {
  struct Case {
    int baud;
    speed_t speed;
  } cases[] = {{9600, B9600}, {115200, B115200}, {1200, B1200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    Pty pty;
    FakeTime time;
    auto port = Port::Open(pty.Path(), c.baud, time.Make());
    ASSERT_TRUE(port.has_value()) << port.error().Message();
    EXPECT_EQ(port->Name(), pty.Path());
    EXPECT_EQ(port->Detail(), "");
    // Opening pauses once, for the settle, and does no other waiting through the sleep function.
    EXPECT_EQ(time.pauses, std::vector<base::Duration>{base::seconds(2)});

    termios tio{};
    // On Linux a query on the master answers with the slave's settings, which shows what the port
    // set without going through it.
    ASSERT_EQ(tcgetattr(pty.Master(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ(cfgetispeed(&tio), c.speed);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  }
}

TEST(SerialOpen, FailuresLeaveNothingOpen) {
  Pty pty;
  base::TempDir dir("serial-test");
  const std::string plain = dir.File("serial-plain");
  std::ofstream(plain) << "x";
  struct Case {
    std::string name;
    int baud;
    std::string message;
  } cases[] = {
      {pty.Path(), 12345, "SetCommState: Invalid argument"},
      {"/dev/null", 9600, "open /dev/null: serial: not a terminal"},
      {plain, 9600, "open " + plain + ": serial: not a terminal"},
      {"serial-no-such-port", 9600, "open /dev/serial-no-such-port: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted after the pair is open, so a descriptor that a failed Open left behind would show as
    // one more.
    size_t before = OpenDescriptors();
    FakeTime time;
    auto port = Port::Open(c.name, c.baud, time.Make());
    ASSERT_FALSE(port.has_value());
    EXPECT_EQ(port.error().Message(), c.message);
    EXPECT_EQ(OpenDescriptors(), before);
  }
  std::filesystem::remove(plain);
  // The refused speed released the port.
  FakeTime time;
  EXPECT_TRUE(Port::Open(pty.Path(), 9600, time.Make()).has_value());
}

TEST(SerialOpen, ExclusiveWhileHeld) {
  Pty pty;
  FakeTime time;
  auto first = Port::Open(pty.Path(), 9600, time.Make());
  ASSERT_TRUE(first.has_value());
  size_t before = OpenDescriptors();
  // The second attempt comes from the same process, which shows that exclusion does not depend on
  // the holder being another program.
  auto second = Port::Open(pty.Path(), 9600, time.Make());
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(base::Is(second.error(), ErrBusy())) << second.error().Message();
  EXPECT_EQ(OpenDescriptors(), before);

  ASSERT_TRUE(first->Close().has_value());
  EXPECT_FALSE(first->IsOpen());
  // Closing twice is allowed: the second call finds no descriptor and reports success.
  EXPECT_TRUE(first->Close().has_value());
  EXPECT_TRUE(Port::Open(pty.Path(), 9600, time.Make()).has_value());
}

TEST(SerialOpen, WhatTheDeviceSentBeforeAndDuringTheSettleIsCleared) {
  Pty pty;
  pty.Send("boot banner\n");  // the line is still in canonical mode before the open
  FakeTime time;
  // The hook runs inside the settle, after the first flush, so it takes the second flush to remove
  // these bytes. The line is raw by now and needs no newline.
  time.on_pause = [&](size_t) { pty.Send("noise while settling"); };
  auto port = Port::Open(pty.Path(), 9600, time.Make());
  ASSERT_TRUE(port.has_value());
  // Read pauses as well and would otherwise make the device send the noise again.
  time.on_pause = nullptr;
  EXPECT_EQ(port->Read(base::milliseconds(100)), "");
}

TEST(SerialRead, RunsToTheEndOfTheSpan) {
  struct Case {
    std::string name;
    std::string before;  // sent before the read
    size_t late_at;      // pause during which the device sends late, or none
    std::string late;
    std::string want;
  } cases[] = {
      {"silent line", "", SIZE_MAX, "", ""},
      {"early answer still waits the span", "OK\r", SIZE_MAX, "", "OK\r"},
      {"early and late bytes, in order", "hello ", 5, "world", "hello world"},
      {"a long answer in several reads", std::string(700, 'a'), SIZE_MAX, "", std::string(700, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    FakeTime time;
    auto port = Port::Open(pty.Path(), 9600, time.Make());
    ASSERT_TRUE(port.has_value());
    // Drops the settle, so that late_at and the count below start from the first pause of Read.
    time.pauses.clear();
    if (!c.before.empty()) pty.Send(c.before);
    // In the case with a late answer, "hello " is read without a pause; pause 5 then starts 100 ms
    // into the span, and the next read picks up "world".
    time.on_pause = [&](size_t i) {
      if (i == c.late_at) pty.Send(c.late);
    };
    base::Time start = time.clock.Now();
    EXPECT_EQ(port->Read(base::milliseconds(400)), c.want);
    // Reads that bring bytes take no fake time, so even the 700-byte answer leaves the full 400 ms
    // to pauses: 400 / 20 = 20.
    EXPECT_EQ(time.clock.Now().Sub(start), base::milliseconds(400));
    // Only empty reads pause, 20 ms each, until the span is spent.
    EXPECT_EQ(time.pauses.size(), 20u);
    for (base::Duration d : time.pauses) EXPECT_EQ(d, base::milliseconds(20));
  }
}

TEST(SerialRead, ReadErrorEndsTheRead) {
  Pty pty;
  FakeTime time;
  auto port = Port::Open(pty.Path(), 9600, time.Make());
  ASSERT_TRUE(port.has_value());
  time.pauses.clear();
  time.on_pause = [&](size_t i) {
    // Pauses 0 and 1 pass on a silent line and the third closes the master. The next read fails,
    // so Read stops after three pauses, 60 ms of its 5 s.
    if (i == 2) pty.CloseMaster();  // the device goes away: the line hangs up
  };
  EXPECT_EQ(port->Read(base::seconds(5)), "");
  EXPECT_EQ(time.pauses.size(), 3u);
}

TEST(SerialRead, ClosedOrListedPortReadsNothing) {
  // Made from a name and a detail, as the list does it, so it has no descriptor. Read returns at
  // once and Write reports the system's text for a bad descriptor.
  Port listed("ttyS9", "detail");
  EXPECT_EQ(listed.Read(base::seconds(1)), "");
  auto w = listed.Write("x");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().Message(), "write ttyS9: Bad file descriptor");
}

TEST(SerialWrite, BytesGoOutUnchanged) {
  Pty pty;
  FakeTime time;
  auto port = Port::Open(pty.Path(), 9600, time.Make());
  ASSERT_TRUE(port.has_value());
  // The length is given because the text holds a zero byte: 14 covers the 13 written characters
  // and the literal's closing zero. Output processing would change the newlines, so equality also
  // shows that the line is raw.
  std::string bytes("G\r\n\x00\xff#00FF00\n", 14);
  auto n = port->Write(bytes);
  ASSERT_TRUE(n.has_value()) << n.error().Message();
  EXPECT_EQ(*n, bytes.size());
  EXPECT_EQ(pty.Received(), bytes);
}

TEST(SerialWrite, StalledLineTimesOutNamingWhatWasWritten) {
  Pty pty;
  FakeTime time;
  auto port = Port::Open(pty.Path(), 9600, time.Make());
  ASSERT_TRUE(port.has_value());
  // Nobody reads the master, so the line's buffer fills and stays full.
  std::string big(4 << 20, 'x');
  auto n = port->Write(big);
  ASSERT_FALSE(n.has_value());
  // How much fits before the stall depends on the kernel, so the test checks the text on both
  // sides of that number.
  EXPECT_TRUE(n.error().Message().starts_with("write " + pty.Path() + ": timed out after ")) << n.error().Message();
  EXPECT_TRUE(n.error().Message().ends_with(" of 4194304 bytes")) << n.error().Message();
}

// Each entry follows the layout ListUnder walks: class/<name>/device links to devices/<name>,
// where a driver link names the driver.
class ListTree : public testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Path();
    std::filesystem::create_directories(root_ / "class");
    std::filesystem::create_directories(root_ / "by-id");
  }

  // A tty entry; with a device when driver is given, with a type file when type is given.
  void Tty(const std::string& name, const char* driver, const char* type = nullptr) {
    auto dir = root_ / "class" / name;
    std::filesystem::create_directories(dir);
    if (driver) {
      std::filesystem::create_directories(root_ / "devices" / name);
      std::filesystem::create_directory_symlink(root_ / "devices" / name, dir / "device");
      // The link's target under drivers is never created; ListUnder reads the text of the link and
      // does not follow it.
      if (*driver)
        std::filesystem::create_directory_symlink(root_ / "drivers" / driver, root_ / "devices" / name / "driver");
    }
    if (type) std::ofstream(dir / "type") << type << "\n";
  }
  void Link(const std::string& link, const std::string& target) {
    // This target does not exist in the tree either; its last part is what gets matched with the
    // port's name.
    std::filesystem::create_symlink("../../" + target, root_ / "by-id" / link);
  }
  base::Result<std::vector<Port>> List() { return ListUnder((root_ / "class").string(), (root_ / "by-id").string()); }

  base::TempDir dir_{"serial-list"};
  std::filesystem::path root_;
};

TEST_F(ListTree, PortsOnDevicesWithTheirBestDetail) {
  Tty("tty0", nullptr);
  Tty("console", nullptr);
  Tty("ttyS0", "serial8250", "0");
  Tty("ttyS1", "serial8250", "4");
  Tty("ttyUSB0", "ch341-uart");
  Tty("ttyACM0", "");
  Link("usb-1a86_USB_Serial-if00-port0", "ttyUSB0");
  auto ports = List();
  ASSERT_TRUE(ports.has_value()) << ports.error().Message();
  std::vector<std::pair<std::string, std::string>> got;
  for (const Port& p : *ports) {
    got.emplace_back(p.Name(), p.Detail());
    EXPECT_FALSE(p.IsOpen());
  }
  // tty0 and console have no device and ttyS0 has type 0, so three of the six remain. ttyUSB0 has
  // both a driver and a stable link, and the link wins.
  std::vector<std::pair<std::string, std::string>> want = {
      {"ttyACM0", ""}, {"ttyS1", "serial8250"}, {"ttyUSB0", "usb-1a86_USB_Serial-if00-port0"}};
  EXPECT_EQ(got, want);
}

TEST_F(ListTree, AtMostSixtyFour) {
  // Starting at 100 gives all names the same width, so byte order equals number order: of 100 to
  // 169 the first 64 end at 163.
  for (int i = 0; i < 70; ++i) Tty("ttyUSB" + std::to_string(100 + i), "ftdi_sio");
  auto ports = List();
  ASSERT_TRUE(ports.has_value());
  ASSERT_EQ(ports->size(), 64u);
  EXPECT_EQ(ports->front().Name(), "ttyUSB100");
  EXPECT_EQ(ports->back().Name(), "ttyUSB163");
}

TEST_F(ListTree, MissingStableLinksAreNoError) {
  std::filesystem::remove_all(root_ / "by-id");
  Tty("ttyUSB0", "cp210x");
  auto ports = List();
  ASSERT_TRUE(ports.has_value());
  ASSERT_EQ(ports->size(), 1u);
  EXPECT_EQ((*ports)[0].Detail(), "cp210x");
}

TEST_F(ListTree, UnreadableTtyClassFails) {
  auto ports = ListUnder((root_ / "missing").string(), (root_ / "by-id").string());
  ASSERT_FALSE(ports.has_value());
  EXPECT_TRUE(ports.error().Message().starts_with("serial: listing ports: ")) << ports.error().Message();
}

TEST(SerialList, ThisMachine) {
  auto ports = serial::List();
  ASSERT_TRUE(ports.has_value()) << ports.error().Message();
  // What is listed depends on the machine, and an empty list passes; the test asks just that each
  // name is a device Open could find under /dev.
  for (const Port& p : *ports) EXPECT_TRUE(std::filesystem::exists("/dev/" + p.Name())) << p.Name();
}

}  // namespace
}  // namespace serial
