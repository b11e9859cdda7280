// The update checker: one check, the periodic task, the waiting release and its record.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "core/base/file.h"
#include "core/base/format.h"
#include "core/base/text.h"
#include "core/update/program.h"
#include "core/update/update.h"

namespace update {

using base::Attr;

// Install returns this when its flag is already up. The error is built once and shared, and
// callers recognise it with base::Is.
const base::Error& ErrInstalling() {
  static const base::Error err = base::Error::New("update: an installation is already under way");
  return err;
}

namespace {

// Only Run's first wait. Later waits use o_.every, so a process that ends within its first minute
// has made no periodic check.
constexpr base::Duration kFirstCheck = base::seconds(60);
// Stands in for a period of zero or less, see the constructor.
constexpr base::Duration kDefaultEvery = std::chrono::hours(6);
// pending.json holds a manifest of at most kManifestCap, in base64.
constexpr size_t kPendingLimit = 4 * kManifestCap;

// An absolute name would replace dir altogether: "/u" joined with "/etc/x" gives "/etc/x". Names
// from a manifest or a record therefore pass PlainName before they are joined.
std::string Join(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

// Two lower-case digits per byte, the high half first: 0xAF gives "af". A SHA-256 digest becomes
// 64 characters.
std::string Hex(const unsigned char* bytes, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

// An empty expected digest never matches.
bool SameDigest(const std::string& got, const std::string& want) { return !want.empty() && base::EqualFold(got, want); }

// A name that stays in the folder it is joined to.
bool PlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8 names, are not negative and do not
  // fall under the control-character test.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The result is dropped on purpose: this is clean-up, and the caller has its own outcome to
// report.
void Remove(const std::string& path) { (void)::unlink(path.c_str()); }

// The download's one pass: the file, the digest and the count at once.
class PartWriter : public Writer {
 public:
  PartWriter(int fd, const std::string& path) : fd_(fd), path_(path) { crypto_hash_sha256_init(&sha_); }

  // The digest and the count take in the whole piece before it is written, so after a failed write
  // they run ahead of the file. Fetch looks at them only when the download succeeded.
  base::Status Write(std::string_view bytes) override {
    crypto_hash_sha256_update(&sha_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    count_ += static_cast<int64_t>(bytes.size());
    // A write may take fewer bytes than offered; the loop goes on with the rest, and a signal just
    // repeats the call.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Fail(base::Errorf("update: write %s: %s", path_, std::strerror(errno)));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return base::Ok();
  }

  int64_t Count() const { return count_; }
  // Finishing uses up the hash state: call it once, after the last Write.
  std::string Digest() {
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&sha_, out);
    return Hex(out, sizeof out);
  }

 private:
  int fd_;
  // A reference, so the string must outlive the writer. The descriptor is borrowed too: Fetch
  // closes it.
  const std::string& path_;
  crypto_hash_sha256_state sha_;
  int64_t count_ = 0;
};

}  // namespace

base::Result<std::string> FileSHA256(const std::string& path) {
  // A positive result means the library was already started, which is fine; only a negative one is
  // a failure.
  if (sodium_init() < 0) return base::Fail(base::Error::New("update: libsodium could not start"));
  crypto_hash_sha256_state sha;
  crypto_hash_sha256_init(&sha);
  base::Status read = base::file::ReadPieces(path, std::numeric_limits<size_t>::max(), [&](std::string_view piece) {
    crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    return true;
  });
  if (!read) return base::Fail(read.error());
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&sha, out);
  return Hex(out, sizeof out);
}

std::shared_ptr<Checker> Checker::New(Options options) {
  return std::shared_ptr<Checker>(new Checker(std::move(options)));
}

// Fills each unset hook, so the other methods call log, now, replace and restart without testing
// them.
Checker::Checker(Options options) : o_(std::move(options)) {
  if (!o_.log) o_.log = base::DiscardLogger();
  if (!o_.now) o_.now = base::SystemClock();
  if (o_.every <= base::Duration::zero()) o_.every = kDefaultEvery;
  if (!o_.replace) o_.replace = Replace;
  if (!o_.restart) {
    o_.restart = [] {
      base::Result<std::string> program = RunningProgram();
      if (!program) return base::Status(base::Fail(program.error()));
      return RestartFrom(*program);
    };
  }
}

// A source set here wins over the address in the options. The pointer is not guarded by mu_, so
// set it before other threads use the checker.
void Checker::UseSource(std::shared_ptr<Source> source) { from_ = std::move(source); }

// Run stops at once when this is false and State reports it; CheckAndDownload does not consult it.
bool Checker::Enabled() const { return (from_ || !o_.url.empty()) && o_.build.Released(); }

std::shared_ptr<Source> Checker::SourceInUse() const {
  if (from_) return from_;
  if (o_.url.empty()) return nullptr;
  return NewWebSource(o_.url, o_.client);
}

std::string Checker::PendingPath() const { return Join(o_.dir, kPendingName); }

// Keeps the time and outcome for State and hands the result back, so a caller can return it in one
// line. An empty last_ means success. Without a new release, ready_ stays as it was: a failed
// check does not drop a waiting one.
base::Status Checker::Record(base::Status result, std::optional<Pending> ready) {
  base::MutexLock lock(mu_);
  at_ = o_.now();
  last_ = result ? std::string() : result.error().Message();
  if (ready) ready_ = std::move(ready);
  return result;
}

// Blocks until the context ends. Restoring comes first so that a release already on the disk is
// known to the first check and not downloaded again.
void Checker::Run(const base::Context& ctx) {
  if (!Enabled()) return;
  if (base::Status restored = Restore(); !restored) {
    o_.log->Warn("could not read the waiting update", {Attr("err", restored.error())});
  }
  base::Duration wait = kFirstCheck;
  // The wait starts when the check has ended: with a period of 6 h, a check that takes 10 minutes
  // puts the next one 6 h 10 min after its start.
  while (!ctx.WaitFor(wait)) {
    base::Status checked = CheckAndDownload(ctx);
    // An error after the context has ended comes from stopping, so it is not logged.
    if (!checked && !ctx.Done()) {
      o_.log->Warn("could not check for a new version", {Attr("err", checked.error())});
    }
    wait = o_.every;
  }
}

// The signature is verified before a field of the manifest is used; version, machine, waiting
// release and file name are then settled before the file is requested.
base::Status Checker::CheckAndDownload(const base::Context& ctx) {
  std::shared_ptr<Source> source = SourceInUse();
  if (!source) return Record(base::Fail(base::Error::New("update: this lane has no update source")));
  base::Result<release::Signed> document = source->Manifest(ctx);
  if (!document) return Record(base::Fail(document.error()));
  release::Manifest manifest;
  if (base::Status verified = release::Verify(*document, o_.key, manifest); !verified) return Record(verified);

  // Newer than this build, and installable over it.
  base::Result<release::Version> current = release::ParseVersion(o_.build.version);
  // Stays false when this build's own version does not parse, so such a build is offered nothing
  // and the check still succeeds.
  bool newer = false;
  if (current) {
    base::Result<release::Version> offered = release::ParseVersion(manifest.version);
    if (!offered) {
      return Record(base::Fail(base::Errorf("update: the server offered %q, which is not a version: %w",
                                            manifest.version, offered.error())));
    }
    newer = *offered > *current;
    if (newer && !manifest.minimum.empty()) {
      // A minimum that does not parse counts as none. Only a build strictly below it is refused:
      // 2.7.2 with a minimum of 2.7.2 goes ahead.
      if (base::Result<release::Version> minimum = release::ParseVersion(manifest.minimum);
          minimum && *current < *minimum) {
        return Record(base::Fail(base::Errorf("update: version %s cannot be installed over %s; update to %s first",
                                              manifest.version, current->String(), manifest.minimum)));
      }
    }
  }
  if (!newer) return Record(base::Ok());

  const release::Artifact* artifact = nullptr;
  // The first entry for this system and processor wins. The pointer leads into manifest, which
  // must stay alive and unchanged.
  for (const release::Artifact& a : manifest.files) {
    if (a.os == o_.build.os && a.arch == o_.build.arch) {
      artifact = &a;
      break;
    }
  }
  if (!artifact) {
    o_.log->Info("a new version exists but not for this machine",
                 {Attr("version", manifest.version), Attr("os", o_.build.os), Attr("arch", o_.build.arch)});
    return Record(base::Ok());
  }
  {
    // Locked only for the comparison, so State and Ready do not wait for a download. This return
    // skips Record: the time and error of the earlier check stay.
    base::MutexLock lock(mu_);
    if (ready_ && ready_->version == manifest.version) return base::Ok();
  }
  if (!PlainName(artifact->name)) {
    return Record(base::Fail(base::Errorf("update: the manifest names an unsafe file name %q", artifact->name)));
  }

  // The file comes before its record: a stop in between leaves a file that the next check
  // downloads again, not a record that names nothing.
  base::Result<std::string> file = Fetch(ctx, *source, *artifact);
  if (!file) return Record(base::Fail(file.error()));
  // The artifact and the signed document are kept so that Vouched can check the record again later
  // without asking the source.
  Pending pending{.version = manifest.version,
                  .notes = manifest.notes,
                  .released = manifest.released,
                  .file = *file,
                  .sha256 = artifact->sha256,
                  .found = o_.now().UTC().FormatRFC3339(),
                  .artifact = *artifact,
                  .manifest = *document};
  // Written before Record sets ready_, so a release shown as waiting also has its record on the
  // disk.
  if (base::Status written = base::file::WriteAtomic(PendingPath(), EncodePending(pending), 0644); !written) {
    return Record(written);
  }
  (void)::chmod(PendingPath().c_str(), 0644);
  o_.log->Info("a new version is downloaded and waiting for a manager",
               {Attr("version", pending.version), Attr("file", pending.file)});
  return Record(base::Ok(), std::move(pending));
}

// Downloads into "<name>.part" and renames it only after size and digest agree. Each failure after
// the open removes the part.
base::Result<std::string> Checker::Fetch(const base::Context& ctx, Source& source, const release::Artifact& artifact) {
  if (base::Status made = base::file::MakeDirs(o_.dir, 0755); !made) return base::Fail(made.error());
  const std::string final_path = Join(o_.dir, artifact.name);
  const std::string part = final_path + ".part";
  // Truncating clears what a stopped download left, and a symbolic link in the part's place makes
  // the open fail. The execute bits set here survive the rename.
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (fd < 0) return base::Fail(base::Errorf("update: open %s: %s", part, std::strerror(errno)));
  PartWriter writer(fd, part);
  base::Status downloaded = source.Download(ctx, artifact, writer);
  // The file must be on the disk before it is renamed into its name, or a power cut could leave
  // the name on an empty file.
  base::Status closed = base::Ok();
  // The first error is kept, but the descriptor is closed in any case.
  if (::fsync(fd) != 0) closed = base::Fail(base::Errorf("update: sync %s: %s", part, std::strerror(errno)));
  if (::close(fd) != 0 && closed) closed = base::Fail(base::Errorf("update: close %s: %s", part, std::strerror(errno)));
  if (!downloaded || !closed) {
    Remove(part);
    return base::Fail(!downloaded ? downloaded.error() : closed.error());
  }
  // A size of 0 means not stated; the digest still decides.
  if (artifact.size > 0 && writer.Count() != artifact.size) {
    Remove(part);
    return base::Fail(
        base::Errorf("update: %s is %d bytes, the manifest says %d", artifact.name, writer.Count(), artifact.size));
  }
  if (!SameDigest(writer.Digest(), artifact.sha256)) {
    Remove(part);
    return base::Fail(base::Errorf("update: %s does not match its checksum; refusing it", artifact.name));
  }
  if (::rename(part.c_str(), final_path.c_str()) != 0) {
    // Built before Remove, whose unlink may change errno.
    base::Error err = base::Errorf("update: rename %s %s: %s", part, final_path, std::strerror(errno));
    Remove(part);
    return base::Fail(err);
  }
  return final_path;
}

std::optional<Pending> Checker::Ready() const {
  base::MutexLock lock(mu_);
  return ready_;
}

update::State Checker::State() const {
  update::State state{.enabled = Enabled(), .current = o_.build.version};
  base::MutexLock lock(mu_);
  // A zero time means no check has been recorded, and the field stays empty.
  if (at_ != base::Time{}) state.checked = at_.UTC().FormatRFC3339();
  state.error = last_;
  state.available = ready_;
  return state;
}

// Works from memory: with nothing in ready_ it succeeds and touches no file, even if a record lies
// on the disk.
base::Status Checker::Forget() {
  std::optional<Pending> was;
  {
    base::MutexLock lock(mu_);
    was = std::move(ready_);
    // A moved-from optional still holds a value, so it has to be emptied.
    ready_.reset();
  }
  if (!was) return base::Ok();
  if (InFolder(*was)) Remove(was->file);
  if (::unlink(PendingPath().c_str()) != 0) {
    return base::Fail(base::Errorf("update: remove %s: %s", PendingPath(), std::strerror(errno)));
  }
  return base::Ok();
}

// Compares text with the path Fetch builds, so another spelling of the same path does not count.
bool Checker::InFolder(const Pending& pending) const {
  return PlainName(pending.artifact.name) && pending.file == Join(o_.dir, pending.artifact.name);
}

// The signature covers only the manifest, so the record's version, artifact, digest and path are
// each tied back to it. The file's contents are not read here.
bool Checker::Vouched(const Pending& pending) const {
  release::Manifest manifest;
  if (!release::Verify(pending.manifest, o_.key, manifest)) return false;
  if (manifest.version != pending.version || !PlainName(pending.artifact.name)) return false;
  bool listed = false;
  for (const release::Artifact& a : manifest.files) listed = listed || a == pending.artifact;
  return listed && pending.sha256 == pending.artifact.sha256 && InFolder(pending);
}

base::Error Checker::Discard(const Pending& pending) {
  // Only a file the record may name is removed: an edited record never deletes anything else.
  if (InFolder(pending)) Remove(pending.file);
  Remove(PendingPath());
  {
    base::MutexLock lock(mu_);
    // A different release that has become ready meanwhile stays.
    if (ready_ && *ready_ == pending) ready_.reset();
  }
  return base::Errorf("update: the waiting %s no longer matches its checksum and was discarded", pending.version);
}

// A record that cannot be decoded is reported and left in place. The path is vouched for before
// the file is opened and hashed.
base::Status Checker::Restore() {
  base::Result<std::string> text = base::file::ReadWhole(PendingPath(), kPendingLimit);
  if (!text) {
    if (base::Is(text.error(), base::file::ErrNotExist())) return base::Ok();
    return base::Fail(text.error());
  }
  base::Result<Pending> pending = DecodePending(*text);
  if (!pending) return base::Fail(pending.error());
  if (!Vouched(*pending)) return base::Fail(Discard(*pending));
  base::Result<std::string> digest = FileSHA256(pending->file);
  // A file that is gone or unreadable is no error at start: the record is dropped and a later
  // check can download again.
  if (!digest) {
    (void)Discard(*pending);
    return base::Ok();
  }
  if (!SameDigest(*digest, pending->sha256)) return base::Fail(Discard(*pending));
  base::MutexLock lock(mu_);
  ready_ = std::move(*pending);
  return base::Ok();
}

base::Status Checker::Install(const std::optional<Pending>& pending) {
  if (!pending) return base::Fail(base::Error::New("update: nothing has been downloaded"));
  // Sets and tests in one step, so one of two callers gets through, without holding mu_ during the
  // swap.
  if (installing_.exchange(true)) return base::Fail(ErrInstalling());
  // Each failing return from here on must pass through this, or later installations would all be
  // refused.
  auto release_flag = [this](base::Status s) {
    installing_ = false;
    return s;
  };
  if (!Vouched(*pending)) return release_flag(base::Fail(Discard(*pending)));
  if (base::Status replaced = o_.replace(pending->file, pending->sha256); !replaced) return release_flag(replaced);
  // Removed before the restart, so the new process does not restore the release it is already
  // running.
  Remove(PendingPath());
  {
    base::MutexLock lock(mu_);
    ready_.reset();
  }
  o_.log->Warn("installed a new version and restarting",
               {Attr("version", pending->version), Attr("was", o_.build.version)});
  // After a restart that started the new version, the flag stays up: this process is ending.
  base::Status restarted = o_.restart();
  if (!restarted) return release_flag(restarted);
  return restarted;
}

}  // namespace update
