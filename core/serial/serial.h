// Serial ports: open a port with fixed line settings (raw, 8 data bits, no parity, one stop bit,
// DTR and RTS on), read and write bytes with short time-outs, and list the machine's ports.
// A Port has no lock of its own: its one owner uses it from one thread at a time. List is safe
// from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/time.h"

namespace serial {

// The opened device is not a terminal (a character device with line settings).
const base::Error& ErrNotTerminal();  // "serial: not a terminal"
// Another program holds the port.
const base::Error& ErrBusy();  // "serial: the port is in use"

// Time-outs of one system read and one write: a read returns at most read_total after it
// starts or read_interval after the last byte; a write gives up after write_total.
struct Timeouts {
  base::Duration read_interval = base::milliseconds(50);
  base::Duration read_total = base::milliseconds(150);
  base::Duration write_total = base::milliseconds(500);
};

struct Options {
  // Reads the time for Read's span; null: the machine's monotonic clock.
  base::Clock clock;
  // Waits a while (the settle after opening, the pause between empty reads); null: really sleeps.
  std::function<void(base::Duration)> sleep;
  Timeouts timeouts;
};

class Port {
 public:
  // Opens name (a bare name is a device in /dev, anything with a slash a path) at baud, with
  // exclusive access and without becoming the controlling terminal. Clears both buffers, raises
  // DTR, waits 2 s for the device to settle and clears the buffers again. Fails with the system
  // error ("open <path>: ..."), ErrBusy when another program holds the port, ErrNotTerminal, or
  // "SetCommState: %v" when the line settings are refused. A failure leaves nothing open.
  static base::Result<Port> Open(std::string_view name, int baud, Options options = {});

  Port() = default;
  Port(std::string name, std::string detail) : name_(std::move(name)), detail_(std::move(detail)) {}
  Port(Port&& other) noexcept;
  Port& operator=(Port&& other) noexcept;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port();

  // The name passed to Open, or a listed port's name (such as ttyUSB0).
  const std::string& Name() const { return name_; }
  // Empty for an opened port; for a listed port, what is known of the device on it.
  const std::string& Detail() const { return detail_; }
  bool IsOpen() const { return fd_ >= 0; }

  // Everything received within span, in order, possibly nothing. Runs to the end of the span
  // even after bytes have arrived; a read error ends it early with what has arrived.
  std::string Read(base::Duration span);
  // Writes all of bytes within the write time-out; the count written, or the system error
  // (a write that times out part way fails, naming how much was written).
  base::Result<size_t> Write(std::string_view bytes);
  // Closes the port; the system's error when that fails. A port not open closes without error.
  base::Status Close();

 private:
  std::string name_;
  std::string detail_;
  int fd_ = -1;
  Options options_;
};

// The machine's serial ports, ordered by name, at most 64: a name to pass to Open and a detail
// (the stable device link's name or the driver's). Fails with "serial: listing ports: %w" when
// the system's tty list cannot be read.
base::Result<std::vector<Port>> List();

}  // namespace serial
