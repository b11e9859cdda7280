/*
 * Reads, writes, renames and makes files through POSIX calls, and reports a failure as an Error
 * that names the operation and the path. The writers share WriteAndSync, which flushes and closes
 * the descriptor and removes the partial file on failure; WriteAtomic adds a rename over the
 * target and a sync of its folder, WriteUnique a generated name. A missing path wraps ErrNotExist
 * and a rename refused by an existing target wraps ErrExist, so callers can test with Is rather
 * than compare texts.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "core/base/file.h"
#include "core/base/format.h"

namespace base::file {

// The static is built on the first call and then kept, so callers share one Error to compare with.
const Error& ErrNotExist() {
  static const Error err = Error::New("file does not exist");
  return err;
}

const Error& ErrExist() {
  static const Error err = Error::New("file exists");
  return err;
}

namespace {

// strerror's text with a lower-case first letter, as Go prints system errors.
std::string Reason(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// err is passed in rather than read from errno here, since cleanup calls made before the report
// may change errno.
Error PathError(std::string_view op, const std::string& path, int err) {
  if (err == ENOENT) return Errorf("file: %s %s: %w", op, path, ErrNotExist());
  return Errorf("file: %s %s: %s", op, path, Reason(err));
}

Error RenameError(const std::string& from, const std::string& to, int err) {
  if (err == EEXIST) return Errorf("file: rename %s %s: %w", from, to, ErrExist());
  if (err == ENOENT) return Errorf("file: rename %s %s: %w", from, to, ErrNotExist());
  return Errorf("file: rename %s %s: %s", from, to, Reason(err));
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes data to the new file open as fd at path, flushes it to the disk and closes it. A failed
// write removes the partial file.
Status WriteAndSync(int fd, const std::string& path, std::string_view data) {
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(path.c_str());
    return Fail(PathError(op, path, err));
  };
  size_t done = 0;
  // write may take fewer bytes than asked: with 10 bytes and a first write of 4, the next asks for
  // 6 from offset 4. Empty data skips the loop and leaves an empty file that is still synced.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  // The sync needs the open descriptor, and WriteAtomic relies on it coming before the rename, so
  // that the new name does not reach the disk ahead of its contents.
  if (::fsync(fd) != 0) return fail("sync", errno);
  // The fail helper would close fd a second time. Linux releases the number even when close fails,
  // so another thread may already own it.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return Fail(PathError("close", path, err));
  }
  return Ok();
}

// Writes data to a new file at path and flushes it to the disk. A failed write removes the
// partial file.
Status WriteSynced(const std::string& path, std::string_view data, unsigned mode) {
  // O_EXCL after the unlink: a stale file's mode is never inherited, and a link planted at the
  // temporary name is never followed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(PathError("open", path, errno));
  // The umask applies to mode here, so the file can get fewer bits than asked for, but not more.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return Fail(PathError("open", path, errno));
  return WriteAndSync(fd, path, data);
}

}  // namespace

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Steps back over repeated slashes: in "a//b" the last slash is at 2, end moves to 1 and the
  // result is "a". For "//x" end reaches 0, which means the root.
  size_t end = slash;
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return "/";
  return path.substr(0, end);
}

Status MakeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return Ok();
  if (struct stat st; ::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(PathError("mkdir", dir, ENOTDIR));
  }
  // Parents are made first. For "a/b/c" with nothing there, the calls go down through "a/b" and
  // "a" to ".", which exists, and the folders are made on the way back. "/" and "." are their own
  // parents and end the recursion.
  std::string parent = DirOf(dir);
  if (parent != dir) {
    if (auto st = MakeDirs(parent, mode); !st) return st;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    if (err == EEXIST && IsDir(dir)) return Ok();  // made by someone else meanwhile
    return Fail(PathError("mkdir", dir, err));
  }
  return Ok();
}

// The view given to each points into a local buffer and holds only during that call. When each
// returns false, reading stops and the result is still Ok.
Status ReadPieces(const std::string& path, size_t limit, const std::function<bool(std::string_view)>& each) {
  // Without blocking: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  auto fail = [&](Error e) {
    ::close(fd);
    return Fail(std::move(e));
  };
  struct stat st;
  // Asks the open descriptor, not the path, so the file checked is the one read even if the path
  // is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return fail(PathError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return fail(PathError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(Errorf("file: open %s: not a regular file", path));
  auto too_large = [&] { return Errorf("file: read %s: larger than the limit of %d bytes", path, limit); };
  if (static_cast<uint64_t>(st.st_size) > limit) return fail(too_large());
  char buf[64 * 1024];
  size_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    // Counted before the piece is handed on, so each receives no more than limit bytes in total.
    total += static_cast<size_t>(n);
    if (total > limit) return fail(too_large());  // it grew while it was read
    if (!each(std::string_view(buf, static_cast<size_t>(n)))) break;
  }
  ::close(fd);
  return Ok();
}

Result<std::string> ReadWhole(const std::string& path, size_t limit) {
  std::string out;
  auto st = ReadPieces(path, limit, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  if (!st) return Fail(st.error());
  return out;
}

Result<unsigned> Permissions(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(PathError("stat", path, errno));
  return static_cast<unsigned>(st.st_mode & 07777);
}

Status WriteAtomic(const std::string& path, std::string_view data, unsigned mode) {
  std::string temporary = path + ".tmp";
  if (auto st = WriteSynced(temporary, data, mode); !st) return st;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return Fail(Errorf("file: rename %s %s: %s", temporary, path, Reason(err)));
  }
  return SyncDir(DirOf(path));
}

Status SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", dir, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems cannot sync a directory; what was renamed or made in it is there then.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return Fail(PathError("sync", dir, err));
  return Ok();
}

Result<std::string> WriteUnique(const std::string& prefix, const std::string& suffix, std::string_view data,
                                unsigned mode) {
  // mkostemps overwrites the six X's in place and needs the suffix length to find them; afterwards
  // path holds the real name.
  std::string path = prefix + "XXXXXX" + suffix;
  int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  // mkostemps creates the file with mode 0600. fchmod ignores the umask, so the file gets exactly
  // mode, before data is written.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return Fail(PathError("chmod", path, err));
  }
  if (auto written = WriteAndSync(fd, path, data); !written) return Fail(written.error());
  return path;
}

Result<bool> Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Fail(PathError("stat", path, errno));
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  // The kernel checks the target and renames in one step, so nothing can appear at the target in
  // between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Ok();
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return Fail(RenameError(from, to, err));
  // The file system has no rename that refuses an existing target.
  auto there = Exists(to);
  if (!there) return Fail(there.error());
  if (*there) return Fail(RenameError(from, to, EEXIST));
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(RenameError(from, to, errno));
  return Ok();
}

// The caller owns the returned descriptor and must close it. mode matters only when the file is
// created.
Result<int> OpenAppend(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return Fail(PathError("open", path, errno));
  return fd;
}

}  // namespace base::file
