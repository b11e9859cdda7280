// The structured logger: one text line per record, "time=... level=INFO msg=... key=value ...".
// The time is read from the logger's clock (the machine's local time unless one is given),
// RFC 3339 with three fractional digits and the offset. A value is quoted (Go's %q) when it is
// empty or holds a space, a double quote, an equals sign, invalid UTF-8 or an unprintable
// character. Levels below the logger's minimum (INFO unless set) are dropped. Each line reaches
// each sink in one Write call, and FdSink makes that one write(2), so lines of up to PIPE_BUF
// bytes stay whole even when other loggers share the descriptor. Safe from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/error.h"
#include "core/base/format.h"
#include "core/base/time.h"

namespace base {

enum class Level { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// One key=value pair. Texts, integers, flags, errors, durations and times are written in
// their log forms; anything with String() writes that.
struct Attr {
  enum class Kind { kText, kNumber, kBool };
  template <typename T>
  Attr(std::string k, const T& v) : key(std::move(k)) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
      kind = Kind::kBool;
      value = v ? "true" : "false";
    } else if constexpr (std::is_same_v<D, Error>) {
      value = v.Message();
    } else if constexpr (format_detail::IsChronoDuration<D>::value) {
      value = FormatDuration(std::chrono::duration_cast<Duration>(v));
    } else if constexpr (std::is_same_v<D, Time>) {
      value = v.FormatRFC3339Milli();
    } else if constexpr (std::is_integral_v<D>) {
      kind = Kind::kNumber;
      value = std::to_string(v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      value = std::string(std::string_view(v));
    } else if constexpr (format_detail::HasString<D>) {
      value = v.String();
    } else {
      static_assert(sizeof(T) == 0, "no log form for this attribute type");
    }
  }
  std::string key;
  std::string value;
  Kind kind = Kind::kText;
};

// Where lines go. Write receives one whole line with its line break.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view line) = 0;
};

// Writes to a file descriptor with one write(2) per line (looping only on a short write). A
// failed write (a closed pipe, a full disk) drops what is left of that line here and nothing
// else: the logger still hands the line to its other sinks.
class FdSink : public LogSink {
 public:
  explicit FdSink(int fd, bool owns = false) : fd_(fd), owns_(owns) {}
  ~FdSink() override;
  void Write(std::string_view line) override;
  // Stops writing: later lines are dropped, and an owned descriptor is closed, so that a number
  // the system hands out again never receives them. A second call does nothing.
  void Close();

 private:
  std::mutex mu_;  // orders Close after a write in progress
  int fd_;         // -1 once closed
  bool owns_;
};

// The size OpenLogFile lets a log file reach before moving it aside at the next opening.
inline constexpr int64_t kLogFileLimit = int64_t{8} << 20;  // 8 MiB

// Opens the log file at path: makes its folder with missing parents (mode 0755), moves a file
// of more than kLogFileLimit bytes there to path + ".1" (replacing an older one; a failed move
// is passed over), then opens it for appending, created with mode 0644 when missing,
// close-on-exec. The size is looked at here only; the file then grows without limit. The sink
// owns the descriptor. Refuses "file: mkdir <dir>: <reason>" and "file: open <path>: <reason>".
Result<std::shared_ptr<FdSink>> OpenLogFile(const std::string& path);

// Keeps lines in memory (tests).
class MemorySink : public LogSink {
 public:
  void Write(std::string_view line) override;
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class Logger {
 public:
  // Each line goes to the sinks in their order (the process's log: standard error, then the
  // file), whole, under one lock, so every sink receives the lines in the same order.
  // clock gives the time stamped on each line: the machine's local clock unless a test sets one.
  explicit Logger(std::vector<std::shared_ptr<LogSink>> sinks, Level min = Level::kInfo, Clock clock = SystemClock());

  void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});
  // The same with attributes gathered at run time (a component's log function hands them over).
  void Log(Level level, std::string_view msg, const std::vector<Attr>& attrs);
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::kInfo, msg, attrs); }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::kWarn, msg, attrs); }
  // Named Err so that base::Error stays visible as a type inside Logger's scope.
  void Err(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::kError, msg, attrs); }

  // The line that Log would write, without its time stamp source (for tests and sinks).
  static std::string FormatLine(const Time& t, Level level, std::string_view msg, std::initializer_list<Attr> attrs);

 private:
  static std::string Format(const Time& t, Level level, std::string_view msg, const Attr* begin, const Attr* end);
  void Write(Level level, std::string_view msg, const Attr* begin, const Attr* end);

  std::mutex mu_;
  std::vector<std::shared_ptr<LogSink>> sinks_;
  Level min_;
  Clock clock_;
};

// A logger that drops every line (components built without one).
std::shared_ptr<Logger> DiscardLogger();

// The quoting rule of the log: the text itself, or Quote(text) when it needs quoting.
std::string LogValue(std::string_view text);

}  // namespace base
