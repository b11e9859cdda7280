// Signed self-updates: the checker that looks for a newer release at an update source (the shop
// server or the public download site), verifies its manifest against the publisher's key,
// downloads this platform's file with its size and SHA-256 checked and keeps it waiting in
// pending.json until it is installed; the installation that swaps the running program's file
// for the download, keeping the previous one beside it as ".old"; and the restart that starts a
// detached copy of the program and ends this process 2 s later. Errors begin "update: ".
//
// Safe from any thread: a Checker guards its waiting release and its last result with one
// mutex, never held during network or file work; Replace and Restart keep no state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/mutex.h"
#include "core/base/thread_annotations.h"
#include "core/base/time.h"
#include "core/httpclient/httpclient.h"
#include "core/release/release.h"

namespace update {

// Where a download's bytes go, in order.
class Writer {
 public:
  virtual ~Writer() = default;
  // Takes the next bytes; an error ends the download with that error.
  virtual base::Status Write(std::string_view bytes) = 0;
};

// An update source.
class Source {
 public:
  virtual ~Source() = default;
  // A short text naming the source.
  virtual std::string Describe() const = 0;
  // The release manifest as a signed document, not yet verified.
  virtual base::Result<release::Signed> Manifest(const base::Context& ctx) = 0;
  // The artifact's bytes into out.
  virtual base::Status Download(const base::Context& ctx, const release::Artifact& artifact, Writer& out) = 0;
};

// The most of a web manifest that is read, and of a web download (a longer one is cut there and
// then refused by the size or digest check); the limit of one web exchange of the client made
// when none is given.
inline constexpr size_t kManifestCap = size_t{1} << 20;
inline constexpr size_t kDownloadCap = size_t{100} << 20;
inline constexpr base::Duration kWebLimit = base::seconds(300);

// The web source: the manifest is a GET of url (status 200 only, "update: %s answered %s" with
// the address and the status line otherwise; the body read to kManifestCap and decoded as a
// signed document, else "update: the manifest is not a signed document: %w"). A download
// resolves the artifact's url next to the manifest's ("update: the manifest names an unreadable
// address %q: %w"), refuses a scheme other than http and https ("update: refusing to download
// over %q") and a host other than the manifest's with its port ("update: the manifest points at
// %s, which is not %s"), follows no redirect and streams at most kDownloadCap bytes of a 200
// answer into the writer. client null: a client of its own limited to kWebLimit per exchange.
std::shared_ptr<Source> NewWebSource(std::string url, std::shared_ptr<httpclient::Client> client = nullptr);

// A web manifest's body read as a signed document (unknown keys ignored, keys in any letter
// case): "update: the manifest is not a signed document: %w".
base::Result<release::Signed> ReadSignedManifest(std::string_view body);

// A downloaded release waiting to be installed; the content of pending.json.
struct Pending {
  std::string version{};
  std::string notes{};
  std::string released{};
  std::string file{};    // the downloaded file: the checker's folder joined with the artifact's name
  std::string sha256{};  // the artifact's digest as the manifest gives it
  std::string found{};   // when it was downloaded, RFC 3339 in UTC
  release::Artifact artifact{};
  // The signed manifest it came from, verified again before the file is trusted after a restart
  // and before it is installed.
  release::Signed manifest{};

  bool operator==(const Pending&) const = default;
};

// The update status document.
struct State {
  bool enabled = false;
  std::string current{};  // this build's version
  std::string checked{};  // when the last check ended, RFC 3339 in UTC; empty before any
  std::string error{};    // the last check's error
  std::optional<Pending> available{};

  bool operator==(const State&) const = default;
};

// JSON forms. Pending: version, notes (left out when empty), released, file, sha256, found,
// artifact, manifest. State: enabled, current, checked, error (both left out when empty),
// available (left out when none).
base::json::value PendingJSON(const Pending& pending);
base::json::value StateJSON(const State& state);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Pending& out);

// pending.json's bytes: indented by two spaces, no final line feed.
std::string EncodePending(const Pending& pending);
// pending.json read back (unknown keys ignored); errors begin "json: ".
base::Result<Pending> DecodePending(std::string_view text);

// The waiting record's name in the checker's folder.
inline constexpr char kPendingName[] = "pending.json";

// "update: the shop server ..." and the like are the sources' own; these are the checker's.
// "update: an installation is already under way".
const base::Error& ErrInstalling();

class Checker {
 public:
  struct Options {
    std::string url{};        // a published manifest, used through the web source when no source is set
    std::string dir{};        // downloads and pending.json
    base::Duration every{0};  // between checks; 0 or less: 6 h
    std::shared_ptr<httpclient::Client> client{};     // the web source's; null: a new one per check
    std::shared_ptr<base::Logger> log{};              // null: lines are dropped
    base::Clock now{};                                // null: the system clock
    release::Build build{};                           // this program
    std::vector<uint8_t> key = release::UpdateKey();  // the publisher's public key
    // The installation's swap and restart: Replace and a restart from the running program's
    // path; tests give their own.
    std::function<base::Status(const std::string& file, const std::string& sha256)> replace{};
    std::function<base::Status()> restart{};
  };

  static std::shared_ptr<Checker> New(Options options);

  // The update source in place of the web source over url (the shop server's on a linked
  // lane). Set it before Run starts.
  void UseSource(std::shared_ptr<Source> source);

  // A source (one set, or a non-empty url) and a released build: a development build never
  // updates itself.
  bool Enabled() const;
  // The periodic task: nothing when not Enabled; else Restore (WARN "could not read the waiting
  // update" with err), then a check 60 s after the start and every `every` after the end of the
  // last (WARN "could not check for a new version" with err), until ctx ends.
  void Run(const base::Context& ctx);
  // One check: the manifest fetched and verified, a newer release for this platform downloaded
  // and recorded as waiting. Every outcome but "already waiting" is recorded for State.
  base::Status CheckAndDownload(const base::Context& ctx);
  std::optional<Pending> Ready() const;
  update::State State() const;
  // Discards the waiting release: its file (a failure ignored) and pending.json (whose error is
  // returned).
  base::Status Forget();
  // Reads pending.json back at start. Absent: nothing waits. A record whose manifest no longer
  // verifies, that names a file or digest the manifest does not, or a file outside the folder,
  // and a file whose digest differs, are discarded: "update: the waiting %s no longer matches
  // its checksum and was discarded". A file that cannot be read is discarded silently.
  base::Status Restore();
  // Installs pending and restarts: "update: nothing has been downloaded" for none,
  // ErrInstalling() while another installation runs, the discard of Restore for a record that
  // does not check out, then the swap's error (the release stays waiting); on success
  // pending.json is removed, the waiting release cleared, WARN "installed a new version and
  // restarting" (version, was) and the restart's result returned: the process ends 2 s later.
  base::Status Install(const std::optional<Pending>& pending);

 private:
  explicit Checker(Options options);
  std::shared_ptr<Source> SourceInUse() const;
  base::Status Record(base::Status result, std::optional<Pending> ready = std::nullopt);
  base::Result<std::string> Fetch(const base::Context& ctx, Source& source, const release::Artifact& artifact);
  // Whether pending's file is its artifact's name in the folder.
  bool InFolder(const Pending& pending) const;
  // Whether pending checks out against its manifest and the folder.
  bool Vouched(const Pending& pending) const;
  // Removes pending.json and, when it lies in the folder, the file; clears ready when it is
  // this record.
  base::Error Discard(const Pending& pending);
  std::string PendingPath() const;

  Options o_;
  std::shared_ptr<Source> from_;
  mutable base::Mutex mu_;
  std::optional<Pending> ready_ GUARDED_BY(mu_);
  std::string last_ GUARDED_BY(mu_);
  base::Time at_ GUARDED_BY(mu_);
  std::atomic<bool> installing_{false};
};

// The file's SHA-256 as lower-case hexadecimal.
base::Result<std::string> FileSHA256(const std::string& path);

// Puts the verified download at file in the place of the running program: the digest checked
// ("update: the downloaded file is gone: %w"; a mismatch removes the file: "update: the
// downloaded file no longer matches its checksum; it has been removed"), the program located
// ("update: cannot find the running program: %w"), then ReplaceProgram.
base::Status Replace(const std::string& file, const std::string& sha256);

// Replace for the program at program. A program that is a symbolic link is refused ("update:
// this lane is deployed through a symlink; ..."), nothing changed. The program is kept as
// program + ".old" (an earlier one replaced) by a hard link, else a copy ("update: could not
// move the running program aside: %w"), and only then is the download renamed over it (copied
// beside it and renamed when it lies elsewhere: "update: could not put the new version in
// place: %w"), so that the program's name always holds a whole program, the old or the new;
// then mode 0755 ("update: the new version is in place but not executable: %w").
// before, when set, is called before each step ("aside", "rename", "copy", "mode"); its error
// stands for that step's failure (tests inject faults and kills there).
base::Status ReplaceProgram(const std::string& program, const std::string& file, const std::string& sha256,
                            const std::function<base::Status(std::string_view step)>& before = {});

// Starts a detached copy of the program at path with this process's arguments, its working
// folder the program's folder, this environment ("update: the new version is in place but
// would not start: %w"); on success this process ends with status 0 2 s later, the normal
// shutdown skipped, and RestartFrom returns at once.
base::Status RestartFrom(const std::string& path);
// RestartFrom the running program (the name it was started with when it cannot be located).
base::Status Restart();

}  // namespace update
