// The lamp's serial dial on Linux. The port name comes from settings, so it may only name a
// device: a bare name in /dev, or an absolute path that lies inside /dev once its links are
// resolved (wherever the link itself is), that is a character device and opens as a terminal.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/base/format.h"
#include "core/lamp/lamp.h"
#include "core/serial/serial.h"

namespace lamp {

namespace {

// The serial port as a lamp port that can read the board's answer.
class SerialPort : public Port, public Reader {
 public:
  explicit SerialPort(serial::Port port) : port_(std::move(port)) {}
  base::Status Write(std::string_view bytes) override {
    auto written = port_.Write(bytes);
    if (!written) return base::Fail(written.error());
    return base::Ok();
  }
  base::Status Close() override { return port_.Close(); }
  std::string Read(base::Duration span) override { return port_.Read(span); }

 private:
  serial::Port port_;
};

bool BareName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

base::Error NotSerial(const std::string& name) { return base::Errorf("lamp: %q is not a serial port", name); }

base::Result<std::unique_ptr<Port>> DialSerial(const std::string& name, int baud, const serial::Options& options) {
  std::string path;
  if (BareName(name)) {
    path = "/dev/" + name;
  } else if (name.starts_with("/")) {
    // Where the name itself lies does not matter: only the device its links lead to.
    path = name;
  } else {
    return base::Fail(NotSerial(name));
  }
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    return base::Fail(base::Errorf("open %s: %s", path, std::strerror(errno)));
  }
  std::string device = resolved;
  struct stat st {};
  if (!device.starts_with("/dev/") || device.size() == 5 || stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
    return base::Fail(NotSerial(name));
  }
  // Open checks again on the opened descriptor that it is a terminal, so a path swapped after
  // the checks above is still refused.
  auto port = serial::Port::Open(device, baud, options);
  if (!port) {
    if (base::Is(port.error(), serial::ErrNotTerminal())) return base::Fail(NotSerial(name));
    return base::Fail(port.error());
  }
  return std::unique_ptr<Port>(std::make_unique<SerialPort>(std::move(*port)));
}

}  // namespace

Dial SerialDial(std::string name, int baud, serial::Options options) {
  return [name = std::move(name), baud, options = std::move(options)]() { return DialSerial(name, baud, options); };
}

}  // namespace lamp
