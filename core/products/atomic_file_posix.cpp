/*
 * Reads, writes and renames whole files through POSIX calls, turning errno into errors that name
 * the operation and the path. To replace a file without exposing a half-written one, a caller
 * writes the new content to a second path with WriteSynced and then moves it into place with
 * ReplaceSynced.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/base/format.h"
#include "core/products/atomic_file.h"

namespace products::file {

// One shared object, built on first use; C++ makes that initialisation thread-safe.
const base::Error& ErrNotExist() {
  static const base::Error err = base::Error::New("file does not exist");
  return err;
}

namespace {

// strerror's text with a lower-case first letter, as Go prints system errors.
std::string Reason(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// A missing file wraps the shared error, which is what lets base::Is recognise it; other codes
// become plain text.
base::Error PathError(std::string_view op, const std::string& path, int err) {
  if (err == ENOENT) return base::Errorf("%s %s: %w", op, path, ErrNotExist());
  return base::Errorf("%s %s: %s", op, path, Reason(err));
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Steps over repeated slashes: in "a//b" the last slash is at 2, end moves back to 1 and "a" is
  // left. Reaching 0 means only the root remains.
  size_t end = slash;
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return "/";
  return path.substr(0, end);
}

base::Status MakeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return base::Ok();
  if (struct stat st; ::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Ok();
    return base::Fail(PathError("mkdir", dir, ENOTDIR));
  }
  std::string parent = DirOf(dir);
  // DirOf returns "." and "/" unchanged, so this test ends the recursion there.
  if (parent != dir) {
    if (auto st = MakeDirs(parent, mode); !st) return st;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    if (err == EEXIST && IsDir(dir)) return base::Ok();  // made by someone else meanwhile
    return base::Fail(PathError("mkdir", dir, err));
  }
  return base::Ok();
}

base::Result<std::string> ReadWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(PathError("open", path, errno));
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any data was read, so it is simply repeated.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::Fail(PathError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

base::Status WriteSynced(const std::string& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return base::Fail(PathError("open", path, errno));
  // err is passed by value, so errno is read before close and unlink can overwrite it.
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(path.c_str());
    return base::Fail(PathError(op, path, err));
  };
  size_t done = 0;
  // write may accept only part of the data; done marks where the next call goes on.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync", errno);
  // Does not use fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return base::Fail(PathError("close", path, err));
  }
  return base::Ok();
}

base::Status ReplaceSynced(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    return base::Fail(base::Errorf("rename %s %s: %s", from, to, Reason(err)));
  }
  std::string dir = DirOf(to);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Fail(PathError("open", dir, errno));
  int rc = ::fsync(fd);
  // Saved before close can change it; it has meaning only when rc is not 0.
  int err = errno;
  ::close(fd);
  // Some file systems cannot sync a directory; the rename itself has happened then.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return base::Fail(PathError("sync", dir, err));
  return base::Ok();
}

}  // namespace products::file
