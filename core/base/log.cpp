/*
 * Formats each record once and hands the same text to every sink of the logger. Both Log overloads
 * reduce their attributes to a pointer range and meet in Logger::Write, which filters by level,
 * formats, then calls the sinks under the logger's lock. Sinks lock again for themselves, because
 * Close and Lines are called from outside that lock.
 */
#include "core/base/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/file.h"
#include "core/base/text.h"

namespace base {

std::string LogValue(std::string_view text) {
  bool quote = text.empty();
  for (size_t i = 0; i < text.size() && !quote;) {
    DecodedRune d = DecodeRune(text, i);
    char32_t r = d.rune;
    if (r == kRuneError || r == ' ' || r == '"' || r == '=' || IsSpace(r) || !IsPrint(r)) quote = true;
    // Advances by whole runes, so a multi-byte letter is judged once and not byte by byte.
    i += static_cast<size_t>(d.size);
  }
  return quote ? Quote(text) : std::string(text);
}

FdSink::~FdSink() { Close(); }

void FdSink::Close() {
  std::lock_guard lock(mu_);
  if (owns_ && fd_ >= 0) ::close(fd_);
  // Also reset for a borrowed descriptor, which stays open for its owner.
  fd_ = -1;
}

void FdSink::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return;
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      // Interrupted before any byte was taken, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return;  // a failing sink must not keep the line from the others
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

Result<std::shared_ptr<FdSink>> OpenLogFile(const std::string& path) {
  if (Status made = file::MakeDirs(file::DirOf(path), 0755); !made) return Fail(made.error());
  // Must come before the open: a descriptor opened first would follow the renamed file. A failed
  // stat, as for a missing file, skips the move.
  if (struct stat st; ::stat(path.c_str(), &st) == 0 && st.st_size > kLogFileLimit) {
    (void)::rename(path.c_str(), (path + ".1").c_str());  // the start goes on with the long file
  }
  auto fd = file::OpenAppend(path, 0644);
  if (!fd) return Fail(fd.error());
  return std::make_shared<FdSink>(*fd, true);
}

void MemorySink::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  lines_.emplace_back(line);
}

std::vector<std::string> MemorySink::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

Logger::Logger(std::vector<std::shared_ptr<LogSink>> sinks, Level min, Clock clock)
    : sinks_(std::move(sinks)), min_(min), clock_(std::move(clock)) {}

std::string Logger::FormatLine(const Time& t, Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  return Format(t, level, msg, attrs.begin(), attrs.end());
}

std::string Logger::Format(const Time& t, Level level, std::string_view msg, const Attr* begin, const Attr* end) {
  std::string line = "time=" + t.FormatRFC3339Milli();
  line += " level=";
  switch (level) {
    case Level::kDebug:
      line += "DEBUG";
      break;
    case Level::kInfo:
      line += "INFO";
      break;
    case Level::kWarn:
      line += "WARN";
      break;
    case Level::kError:
      line += "ERROR";
      break;
  }
  line += " msg=" + LogValue(msg);
  for (const Attr* a = begin; a != end; ++a) {
    line += ' ';
    line += a->key;
    line += '=';
    // Numbers and flags go out bare, as in n=-5 or ok=true; only texts can need quotes.
    line += a->kind == Attr::Kind::kText ? LogValue(a->value) : a->value;
  }
  line += '\n';
  return line;
}

void Logger::Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  Write(level, msg, attrs.begin(), attrs.end());
}

void Logger::Log(Level level, std::string_view msg, const std::vector<Attr>& attrs) {
  Write(level, msg, attrs.data(), attrs.data() + attrs.size());
}

void Logger::Write(Level level, std::string_view msg, const Attr* begin, const Attr* end) {
  // Compares the enum's numbers: with kInfo (0) as minimum, kDebug (-4) returns before the clock
  // is read.
  if (level < min_) return;
  // Runs outside the lock, so threads may call the clock concurrently and their stamps can land
  // slightly out of order.
  std::string line = Format(clock_(), level, msg, begin, end);
  std::lock_guard lock(mu_);
  for (auto& sink : sinks_) sink->Write(line);
}

std::shared_ptr<Logger> DiscardLogger() {
  static const std::shared_ptr<Logger> discard = std::make_shared<Logger>(std::vector<std::shared_ptr<LogSink>>{});
  return discard;
}

}  // namespace base
