/*
 * Keeps a journal of entries both in a bounded queue in memory and as JSON lines in an append-only
 * file. Open reads the end of the file to refill the queue; after that Record adds to the queue
 * first and then encodes, writes and syncs the line. The mutex guards the queue, the descriptor
 * and two flags: whether the file ends at a line boundary, and whether the last write failed.
 * Functions ending in Locked expect the caller to hold it.
 */
#include "apps/lane/internal/audit/audit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/file.h"
#include "core/base/format.h"

namespace audit {

namespace {

constexpr size_t kRemembered = 500;
constexpr off_t kTail = 256 * 1024;

// The error number is a parameter so that the caller picks it up right after the failed call,
// before another call can change errno.
base::Error OSError(std::string_view op, const std::string& path, int err) {
  return base::Error::New(base::Sprintf("%s %s: %s", op, path, std::strerror(err)));
}

std::string_view Trim(std::string_view s) {
  const char* space = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(space);
  // Text of nothing but spaces must return here: substr with npos as its start would throw.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(space) - b + 1);
}

}  // namespace

base::Result<std::string> EncodeEntry(const AuditEntry& e) {
  if (int year = e.at.ToCivil().year; year < 0 || year > 9999) {
    return base::Fail(base::Errorf("audit: time %s has no RFC 3339 form", e.at.FormatRFC3339Nano()));
  }
  return kAuditEntryJSON.Text(e);
}

base::Result<AuditEntry> DecodeEntry(std::string_view line) {
  auto value = base::ParseJSON(line);
  if (!value) return base::Fail(value.error());
  if (!value->is_object()) return base::Fail(base::JSONTypeError(*value, "", "audit.AuditEntry"));
  // Keys missing from the line leave these fields at their defaults.
  AuditEntry e;
  if (auto read = kAuditEntryJSON.Read(*value, {}, base::DecodeMode::kLenient, e); !read)
    return base::Fail(read.error());
  return e;
}

base::Result<std::unique_ptr<Log>> Log::Open(const std::string& path) {
  std::string dir = base::file::DirOf(path);
  if (auto made = base::file::MakeDirs(dir, 0700); !made)
    return base::Fail(base::Errorf("audit: creating %s: %w", dir, made.error()));
  // O_APPEND puts each write at the end of the file wherever the read offset stands; reading is
  // needed for LoadTailLocked.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(base::Errorf("audit: opening %s: %w", path, OSError("open", path, errno)));
  std::unique_ptr<Log> log(new Log(path, fd));
  std::lock_guard lock(log->mu_);
  if (auto loaded = log->LoadTailLocked(); !loaded) {
    ::close(log->fd_);
    // The destructor calls Close, which would otherwise close the same descriptor number a second
    // time.
    log->fd_ = -1;
    return base::Fail(loaded.error());
  }
  return log;
}

Log::~Log() { (void)Close(); }

void Log::UseLogger(std::shared_ptr<base::Logger> logger) {
  // A null logger is ignored, so Record can use logger_ without a check.
  if (!logger) return;
  std::lock_guard lock(mu_);
  logger_ = std::move(logger);
}

base::Status Log::LoadTailLocked() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    return base::Fail(base::Errorf("audit: stat %s: %w", path_, OSError("stat", path_, errno)));
  if (st.st_size == 0) return base::Ok();
  // A file of 1 MiB (1048576 bytes) is read from offset 786432; one of 256 KiB or less is read
  // from the start and loses no first line.
  const off_t start = st.st_size > kTail ? st.st_size - kTail : 0;
  if (::lseek(fd_, start, SEEK_SET) < 0) {
    return base::Fail(base::Errorf("audit: seek %s: %w", path_, OSError("seek", path_, errno)));
  }
  std::string tail;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a failed read ends the loading, as the end of the file would
    tail.append(buffer, static_cast<size_t>(n));
  }
  std::string_view rest = tail;
  if (start > 0) {
    // The first line may have begun before the window: skip it whole.
    size_t newline = rest.find('\n');
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
  }
  while (!rest.empty()) {
    size_t newline = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, newline));
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (line.empty()) continue;
    if (auto entry = DecodeEntry(line)) RememberLocked(std::move(*entry));
  }
  // Without a final line feed the last line may be torn, so the next write has to begin with one.
  ends_clean_ = tail.empty() || tail.back() == '\n';
  if (::lseek(fd_, 0, SEEK_END) < 0) {
    return base::Fail(base::Errorf("audit: seek to end of %s: %w", path_, OSError("seek", path_, errno)));
  }
  return base::Ok();
}

void Log::RememberLocked(AuditEntry entry) {
  recent_.push_back(std::move(entry));
  while (recent_.size() > kRemembered) recent_.pop_front();
}

void Log::Record(const AuditEntry& entry) {
  std::lock_guard lock(mu_);
  // Remembering comes first, so Recent also lists entries that cannot be encoded or written, or
  // that arrive after Close.
  RememberLocked(entry);
  if (fd_ < 0) return;
  auto line = EncodeEntry(entry);
  if (!line) return;  // kept in memory only
  auto written = WriteLocked(*line);
  // Only a change of state is logged: a run of failures gives one error, and the first success
  // after it one info line.
  if (!written && !failing_) {
    failing_ = true;
    logger_->Log(base::Level::kError, "could not write the audit journal; entries are kept in memory only",
                 {base::Attr("path", path_), base::Attr("err", written.error())});
  } else if (written && failing_) {
    failing_ = false;
    logger_->Info("the audit journal is written again", {base::Attr("path", path_)});
  }
}

base::Status Log::WriteLocked(const std::string& line) {
  // After a torn write the file does not end at a line boundary; a line feed first keeps the
  // torn bytes a line of their own, which loading skips.
  std::string data = ends_clean_ ? std::string() : std::string("\n");
  data += line;
  data += '\n';
  size_t done = 0;
  int err = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno; it is reported as EIO and ends the loop, which could
      // otherwise spin forever.
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (done == data.size()) {
    ends_clean_ = true;
  } else if (done > 0) {
    // With no byte written the flag keeps its value, since the end of the file has not moved.
    // After a torn line it thus stays false through further refused writes.
    ends_clean_ = false;
  }
  if (err != 0) return base::Fail(OSError("write", path_, err));
  if (::fsync(fd_) != 0) return base::Fail(OSError("sync", path_, errno));
  return base::Ok();
}

std::vector<AuditEntry> Log::Recent(int n) const {
  std::lock_guard lock(mu_);
  size_t count = n <= 0 || static_cast<size_t>(n) > recent_.size() ? recent_.size() : static_cast<size_t>(n);
  return std::vector<AuditEntry>(recent_.rbegin(), recent_.rbegin() + static_cast<std::ptrdiff_t>(count));
}

base::Status Log::Close() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return base::Ok();
  int fd = fd_;
  // Cleared before the close, so a failed close is not tried again on a number the system may have
  // reused.
  fd_ = -1;
  if (::close(fd) != 0) return base::Fail(OSError("close", path_, errno));
  return base::Ok();
}

}  // namespace audit
