/*
 * Wraps the POSIX calls the photo folder needs: times, renames, removal, syncing and listing.
 * Failures go through SystemError, which keeps a missing file recognisable by wrapping
 * ErrNotExist; SyncFolder alone reports nothing. Times cross this boundary as one count of
 * nanoseconds.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/base/file.h"
#include "core/base/format.h"
#include "core/photos/files.h"

namespace photos {

namespace {

base::Error SystemError(std::string_view op, const std::string& path, int err) {
  if (err == ENOENT) return base::Errorf("%s %s: %w", op, path, base::file::ErrNotExist());
  return base::Error::New(base::Sprintf("%s %s: %s", op, path, std::strerror(err)));
}

int64_t Nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

base::Result<int64_t> ModifiedAt(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::Fail(SystemError("stat", path, errno));
  return Nanoseconds(st.st_mtim);
}

base::Status SetModifiedAt(const std::string& path, int64_t nanoseconds) {
  struct timespec t;
  t.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
  t.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
  // Division truncates towards zero, so a time before 1970 can leave a negative remainder, which
  // utimensat refuses: -1 becomes second -1 with 999,999,999 ns.
  if (t.tv_nsec < 0) t.tv_sec -= 1, t.tv_nsec += 1'000'000'000;
  const struct timespec times[2] = {t, t};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return base::Fail(SystemError("utimensat", path, errno));
  return base::Ok();
}

base::Status MoveFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return base::Fail(SystemError("rename", from + " " + to, errno));
  return base::Ok();
}

base::Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return base::Fail(SystemError("remove", path, errno));
  return base::Ok();
}

void SyncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // some file systems cannot sync a folder; the rename has happened either way
  ::close(fd);
}

base::Result<std::vector<FolderEntry>> ListFiles(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return base::Fail(SystemError("open", dir, errno));
  int dfd = ::dirfd(d);
  std::vector<FolderEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      // Saved first, because closedir may change errno.
      int err = errno;
      ::closedir(d);
      if (err != 0) return base::Fail(SystemError("read", dir, err));
      return out;
    }
    // Only a shortcut: some file systems report DT_UNKNOWN, so the mode is checked again below.
    if (e->d_type == DT_DIR) continue;  // includes "." and ".."
    struct stat st;
    // Looked up relative to the open folder; dfd belongs to d and is closed with it.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    out.push_back({e->d_name, Nanoseconds(st.st_mtim)});
  }
}

}  // namespace photos
