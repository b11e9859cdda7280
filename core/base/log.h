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

// Writes to a file descriptor with one write(2) per line (looping only on a short write).
class FdSink : public LogSink {
 public:
  explicit FdSink(int fd, bool owns = false) : fd_(fd), owns_(owns) {}
  ~FdSink() override;
  void Write(std::string_view line) override;

 private:
  int fd_;
  bool owns_;
};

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
  // clock gives the time stamped on each line: the machine's local clock unless a test sets one.
  explicit Logger(std::vector<std::shared_ptr<LogSink>> sinks, Level min = Level::kInfo, Clock clock = SystemClock());

  void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::kInfo, msg, attrs); }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::kWarn, msg, attrs); }
  // Named Err so that base::Error stays visible as a type inside Logger's scope.
  void Err(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::kError, msg, attrs); }

  // The line that Log would write, without its time stamp source (for tests and sinks).
  static std::string FormatLine(const Time& t, Level level, std::string_view msg, std::initializer_list<Attr> attrs);

 private:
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
