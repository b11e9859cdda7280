// Serial ports on termios. Exclusive access takes both TIOCEXCL (refuses later opens by other
// users) and an exclusive flock (also binds root, which TIOCEXCL does not). The descriptor is
// non-blocking; the read and write time-outs are kept with poll.
#include "core/serial/serial_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/format.h"
#include "core/serial/serial.h"

namespace serial {

// The local static is built on the first call, once even when several threads arrive together, and
// later calls return the same object.
const base::Error& ErrNotTerminal() {
  static const base::Error err = base::Error::New("serial: not a terminal");
  return err;
}

const base::Error& ErrBusy() {
  static const base::Error err = base::Error::New("serial: the port is in use");
  return err;
}

namespace {

constexpr base::Duration kSettle = base::seconds(2);
// Keeps Port::Read from spinning when the read time-outs are zero or the line stays silent.
constexpr base::Duration kEmptyReadPause = base::milliseconds(20);
// The most bytes one ReadOnce takes; an answer of 700 bytes needs at least three calls (256 + 256
// + 188).
constexpr size_t kReadChunk = 256;
constexpr size_t kMaxListed = 64;

std::string SystemText(int err) { return std::strerror(err); }

// The steady clock counts from an arbitrary point, so these times are no calendar dates; Read uses
// them just to measure its span.
base::Clock MonotonicClock() {
  return [] {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return base::Time::FromUnixNano(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  };
}

void RealSleep(base::Duration d) { std::this_thread::sleep_for(d); }

std::string DevicePath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  return "/dev/" + std::string(name);
}

// Matches the rate exactly, without rounding to a near one: 12345 gives false and leaves speed
// unset, so the caller must not use it then.
bool SpeedFor(int baud, speed_t& speed) {
  static const std::pair<int, speed_t> kSpeeds[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
      {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
      {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& [rate, value] : kSpeeds) {
    if (rate == baud) {
      speed = value;
      return true;
    }
  }
  return false;
}

// Raw 8N1 at baud: no echo, no line editing, no translation, no flow control, the modem lines
// ignored (CLOCAL) so that writes never wait for carrier.
base::Status SetLine(int fd, int baud) {
  speed_t speed;
  // No system call has failed here; the text of EINVAL is borrowed so that an unknown rate reads
  // "SetCommState: Invalid argument".
  if (!SpeedFor(baud, speed)) return base::Fail(base::Errorf("SetCommState: %v", SystemText(EINVAL)));
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return base::Fail(base::Errorf("SetCommState: %v", SystemText(errno)));
  cfmakeraw(&tio);
  // cfmakeraw leaves some flags alone, among them IXOFF, IXANY, CSTOPB and CRTSCTS, so whatever an
  // earlier user of the port set is cleared by hand here and in c_cflag.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNPAR | PARMRK);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  // With both at zero a read hands over what is there and never waits, which leaves all the timing
  // to poll in ReadOnce.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 || tcsetattr(fd, TCSANOW, &tio) != 0) {
    return base::Fail(base::Errorf("SetCommState: %v", SystemText(errno)));
  }
  return base::Ok();
}

// Rounds up, so 0.3 ms becomes 1 and a short rest does not turn into a busy loop of zero waits. A
// spent or negative duration gives 0, as poll would take a negative number for no limit. The cap
// keeps the cast within int.
int Milliseconds(base::Duration d) {
  if (d <= base::Duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::min<int64_t>(ms, 1 << 30));
}

// Waits up to timeout for fd to become ready for events; false on time-out or error.
bool WaitReady(int fd, short events, base::Duration timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = poll(&p, 1, Milliseconds(timeout));
    if (n < 0 && errno == EINTR) continue;
    // poll also counts an error or hang-up on fd as ready; the caller's next system call then
    // reports it.
    return n > 0;
  }
}

// One system read with the time-outs: the bytes that arrived (possibly none), or false on a
// read error or a hung-up line.
bool ReadOnce(int fd, const Timeouts& timeouts, std::string& out) {
  auto start = std::chrono::steady_clock::now();
  auto until = start + timeouts.read_total;
  size_t got = 0;
  char buf[kReadChunk];
  while (got < kReadChunk) {
    auto now = std::chrono::steady_clock::now();
    // Until the first byte the wait is the rest of read_total, afterwards the shorter of that rest
    // and read_interval. With 150 and 50 ms, a byte at 120 ms leaves a wait of 30. A spent total
    // still polls with 0, so bytes already buffered are taken even with zero time-outs.
    base::Duration wait =
        got == 0 ? base::Duration(until - now) : std::min<base::Duration>(until - now, timeouts.read_interval);
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, Milliseconds(wait));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A time-out is no error: Port::Read sees from the unchanged size of out that nothing came.
    if (n == 0) return true;
    ssize_t r = read(fd, buf, kReadChunk - got);
    if (r < 0) {
      // Back to poll with a wait computed afresh, so a retry does not extend read_total.
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (r == 0) return got > 0;  // end of file: nothing more will come
    out.append(buf, static_cast<size_t>(r));
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

base::Result<Port> Port::Open(std::string_view name, int baud, Options options) {
  if (!options.clock) options.clock = MonotonicClock();
  if (!options.sleep) options.sleep = RealSleep;
  std::string path = DevicePath(name);
  // O_NONBLOCK also keeps open itself from waiting for carrier. O_CLOEXEC keeps the descriptor out
  // of programs started later, which would otherwise go on holding the flock after this port is
  // closed.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // errno is copied first because building the message may overwrite it. EBUSY is what open
    // returns when the holder has set TIOCEXCL.
    int err = errno;
    if (err == EBUSY) return base::Fail(base::Errorf("open %s: %w", path, ErrBusy()));
    return base::Fail(base::Errorf("open %s: %s", path, SystemText(err)));
  }
  // Until the Port below takes fd nothing owns it, so each failure after open has to leave through
  // here.
  auto fail = [fd](base::Error err) {
    close(fd);
    return base::Fail(std::move(err));
  };
  struct stat st {};
  // A plain file fails S_ISCHR and /dev/null fails isatty. Checking before the lock and the ioctls
  // means that neither is applied to something that is no terminal.
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
    return fail(base::Errorf("open %s: %w", path, ErrNotTerminal()));
  }
  // LOCK_NB refuses at once instead of waiting for the holder. The lock belongs to this one
  // opening of the device, so a second Open within the same process is refused as well.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EWOULDBLOCK) return fail(base::Errorf("open %s: %w", path, ErrBusy()));
    return fail(base::Errorf("open %s: %s", path, SystemText(err)));
  }
  ioctl(fd, TIOCEXCL);
  // The line is set before the first flush, so bytes received under the old settings are thrown
  // away too.
  if (auto st = SetLine(fd, baud); !st) return fail(st.error());

  // The device's buffers are cleared around the settle so that nothing it sent while starting up
  // is taken for an answer; these steps are best effort, as a pseudo-terminal has no modem lines.
  tcflush(fd, TCIOFLUSH);
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);
  options.sleep(kSettle);
  tcflush(fd, TCIOFLUSH);

  // The port keeps the name as given, not the path, so later errors read "write ttyUSB0: ...".
  // Once fd_ is set, the destructor closes the descriptor.
  Port port(std::string(name), "");
  port.fd_ = fd;
  port.options_ = std::move(options);
  return port;
}

// The source is left with -1, or both destructors would close the same number, which by then might
// belong to another file.
Port::Port(Port&& other) noexcept
    : name_(std::move(other.name_)),
      detail_(std::move(other.detail_)),
      fd_(std::exchange(other.fd_, -1)),
      options_(std::move(other.options_)) {}

Port& Port::operator=(Port&& other) noexcept {
  // The port held so far is closed before fd_ is overwritten, or its descriptor would leak;
  // without the self check an assignment to itself would close the port.
  if (this != &other) {
    (void)Close();
    name_ = std::move(other.name_);
    detail_ = std::move(other.detail_);
    fd_ = std::exchange(other.fd_, -1);
    options_ = std::move(other.options_);
  }
  return *this;
}

// An error from closing is lost here; a caller who wants it calls Close first.
Port::~Port() { (void)Close(); }

std::string Port::Read(base::Duration span) {
  std::string out;
  // This comes before the clock is touched: a listed or default-made port has no clock in its
  // options to call.
  if (fd_ < 0) return out;
  base::Time deadline = options_.clock().Add(span);
  // The span is measured by options_.clock, the time-outs inside ReadOnce by the real steady
  // clock. The deadline is checked between reads: on a silent line with the default time-outs a
  // round takes about 150 + 20 ms, so a span of 400 ms starts reads near 0, 170 and 340. A span of
  // zero reads nothing.
  while (options_.clock().Before(deadline)) {
    size_t before = out.size();
    if (!ReadOnce(fd_, options_.timeouts, out)) break;
    if (out.size() == before) options_.sleep(kEmptyReadPause);
  }
  return out;
}

base::Result<size_t> Port::Write(std::string_view bytes) {
  if (fd_ < 0) return base::Fail(base::Errorf("write %s: %s", name_, SystemText(EBADF)));
  // One limit for the whole call, not for each piece. It is looked at when the device takes no
  // more bytes, so with a write_total of zero whatever fits at once is still written. Empty input
  // returns 0 without a system call.
  auto until = std::chrono::steady_clock::now() + options_.timeouts.write_total;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return base::Fail(base::Errorf("write %s: %s", name_, SystemText(errno)));
    auto left = until - std::chrono::steady_clock::now();
    if (left <= decltype(left)::zero() || !WaitReady(fd_, POLLOUT, left)) {
      return base::Fail(base::Errorf("write %s: timed out after %d of %d bytes", name_, done, bytes.size()));
    }
  }
  return done;
}

base::Status Port::Close() {
  if (fd_ < 0) return base::Ok();
  // fd_ is cleared before close, so a failed close is not tried again: Linux has released the
  // number by then and may have given it to another file. Closing also drops the flock.
  int fd = std::exchange(fd_, -1);
  if (close(fd) != 0) return base::Fail(base::Errorf("close %s: %s", name_, SystemText(errno)));
  return base::Ok();
}

namespace {

// The first line without its newline, or an empty string when the file cannot be read; ListUnder
// then keeps the port, as that is not "0".
std::string ReadSmall(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

}  // namespace

base::Result<std::vector<Port>> ListUnder(const std::string& class_dir, const std::string& by_id_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(class_dir, ec), end;
  if (ec) return base::Fail(base::Errorf("serial: listing ports: %w", base::Error::New(ec.message())));
  for (; it != end; it.increment(ec)) {
    if (ec) return base::Fail(base::Errorf("serial: listing ports: %w", base::Error::New(ec.message())));
    fs::path entry = it->path();
    // Virtual terminals have no device; a built-in UART slot without hardware reads type 0.
    if (!fs::exists(entry / "device", ec)) continue;
    if (fs::exists(entry / "type", ec) && ReadSmall(entry / "type") == "0") continue;
    names.push_back(entry.filename().string());
  }
  // Directory order is unspecified, so sorting comes before the cut to make the kept names
  // predictable. The order is by bytes: ttyUSB10 comes before ttyUSB2.
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxListed) names.resize(kMaxListed);

  // The stable links name the device (maker, model, serial number) better than the driver does.
  std::vector<std::pair<std::string, std::string>> links;  // target name, link name
  // When by_id_dir is missing, ec is set, the loop is not entered and every port falls back to its
  // driver's name.
  for (fs::directory_iterator l(by_id_dir, ec); !ec && l != end; l.increment(ec)) {
    fs::path target = fs::read_symlink(l->path(), ec);
    if (ec) {
      ec.clear();
      continue;
    }
    // Just the last part of the target counts: "../../ttyUSB0" is stored as "ttyUSB0", the form
    // the names have.
    links.emplace_back(target.filename().string(), l->path().filename().string());
  }
  // With two links to one port, the search below takes the first by name, whatever order the
  // directory gave.
  std::sort(links.begin(), links.end());

  std::vector<Port> ports;
  for (const std::string& name : names) {
    std::string detail;
    for (const auto& [target, link] : links) {
      if (target == name) {
        detail = link;
        break;
      }
    }
    // The driver entry is a link too, and the last part of its target is the driver's name.
    // Without one the port is still listed, with an empty detail.
    if (detail.empty()) {
      std::error_code driver_ec;
      fs::path driver = fs::read_symlink(fs::path(class_dir) / name / "device" / "driver", driver_ec);
      if (!driver_ec) detail = driver.filename().string();
    }
    ports.emplace_back(name, detail);
  }
  return ports;
}

base::Result<std::vector<Port>> List() { return ListUnder("/sys/class/tty", "/dev/serial/by-id"); }

}  // namespace serial
