// Installation: the running program's file swapped for the verified download, and the restart.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/base/file.h"
#include "core/base/format.h"
#include "core/base/text.h"
#include "core/update/program.h"
#include "core/update/update.h"

namespace update {

namespace {

constexpr base::Duration kExitDelay = base::seconds(2);

base::Error Errno(std::string_view op, const std::string& path) {
  return base::Errorf("%s %s: %s", op, path, std::strerror(errno));
}

base::Status Step(const std::function<base::Status(std::string_view)>& before, std::string_view step) {
  return before ? before(step) : base::Ok();
}

// Flushes the folder holding path, so that a rename in it survives a power cut.
void SyncFolder(const std::string& path) { (void)base::file::SyncDir(base::file::DirOf(path)); }

// Copies from to a new file at to (replacing one there) with mode, flushed to the disk; a
// failure removes what it wrote.
base::Status CopyFile(const std::string& from, const std::string& to, unsigned mode) {
  (void)::unlink(to.c_str());
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (out < 0) return base::Fail(Errno("open", to));
  std::optional<base::Error> failed;
  base::Status read = base::file::ReadPieces(from, std::numeric_limits<size_t>::max(), [&](std::string_view piece) {
    while (!piece.empty()) {
      ssize_t n = ::write(out, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = Errno("write", to);
        return false;
      }
      piece.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  });
  if (!failed && !read) failed = read.error();
  if (!failed && ::fsync(out) != 0) failed = Errno("sync", to);
  if (::close(out) != 0 && !failed) failed = Errno("close", to);
  if (failed) {
    (void)::unlink(to.c_str());
    return base::Fail(*failed);
  }
  return base::Ok();
}

// The download's bytes at the program's name in one rename: over it when the download lies on
// the same file system, else through a copy beside the program.
base::Status MoveInto(const std::string& file, const std::string& program,
                      const std::function<base::Status(std::string_view)>& before) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
  base::Status renamed = Step(before, "rename");
  if (renamed && ::rename(file.c_str(), program.c_str()) == 0) return base::Ok();
  const std::string beside = program + ".new";
  if (base::Status copy = Step(before, "copy"); !copy) return copy;
  if (base::Status copied = CopyFile(file, beside, 0755); !copied) return copied;
  if (::rename(beside.c_str(), program.c_str()) != 0) {
    base::Error err = Errno("rename", beside);
    (void)::unlink(beside.c_str());
    return base::Fail(err);
  }
  (void)::unlink(file.c_str());
  return base::Ok();
}

base::Status CheckDownload(const std::string& file, const std::string& sha256) {
  base::Result<std::string> digest = FileSHA256(file);
  if (!digest) return base::Fail(base::Errorf("update: the downloaded file is gone: %w", digest.error()));
  if (sha256.empty() || !base::EqualFold(*digest, sha256)) {
    (void)::unlink(file.c_str());
    return base::Fail(
        base::Error::New("update: the downloaded file no longer matches its checksum; it has been removed"));
  }
  return base::Ok();
}

base::Status Swap(const std::string& program, const std::string& file,
                  const std::function<base::Status(std::string_view step)>& before) {
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0) {
    return base::Fail(base::Errorf("update: cannot find the running program: %w", Errno("lstat", program)));
  }
  if (S_ISLNK(st.st_mode)) {
    return base::Fail(base::Error::New(
        "update: this lane is deployed through a symlink; update it through the deployment that installed it"));
  }

  // The previous version is kept by a second name on the same file, so the program's own name
  // never stands empty; a copy where the file system has no hard links.
  const std::string old = program + ".old";
  (void)::unlink(old.c_str());
  base::Status aside = Step(before, "aside");
  if (aside && ::link(program.c_str(), old.c_str()) != 0) {
    aside = CopyFile(program, old, st.st_mode & 07777);
  }
  if (!aside) return base::Fail(base::Errorf("update: could not move the running program aside: %w", aside.error()));

  if (base::Status moved = MoveInto(file, program, before); !moved) {
    // The program's name still holds the running version: nothing to put back.
    return base::Fail(base::Errorf("update: could not put the new version in place: %w", moved.error()));
  }
  SyncFolder(program);

  base::Status mode = Step(before, "mode");
  if (mode && ::chmod(program.c_str(), 0755) != 0) mode = base::Fail(Errno("chmod", program));
  if (!mode)
    return base::Fail(base::Errorf("update: the new version is in place but not executable: %w", mode.error()));
  return base::Ok();
}

}  // namespace

base::Status Replace(const std::string& file, const std::string& sha256) {
  if (base::Status checked = CheckDownload(file, sha256); !checked) return checked;
  base::Result<std::string> program = RunningProgram();
  if (!program) return base::Fail(base::Errorf("update: cannot find the running program: %w", program.error()));
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(*program, ec);
  return Swap(ec ? *program : resolved.string(), file, {});
}

base::Status ReplaceProgram(const std::string& program, const std::string& file, const std::string& sha256,
                            const std::function<base::Status(std::string_view step)>& before) {
  if (base::Status checked = CheckDownload(file, sha256); !checked) return checked;
  return Swap(program, file, before);
}

base::Status RestartFrom(const std::string& path) {
  std::vector<std::string> args = CommandLine();
  if (!args.empty()) args.erase(args.begin());
  if (base::Status started = StartDetached(path, args, base::file::DirOf(path)); !started) {
    return base::Fail(base::Errorf("update: the new version is in place but would not start: %w", started.error()));
  }
  ExitAfter(kExitDelay);
  return base::Ok();
}

base::Status Restart() {
  base::Result<std::string> program = RunningProgram();
  if (program) return RestartFrom(*program);
  std::vector<std::string> line = CommandLine();
  return RestartFrom(line.empty() ? std::string() : line.front());
}

}  // namespace update
