/*
 * Exercises the update checker against an HTTP server on loopback, with the swap and the restart
 * replaced by hooks that only take notes. Site serves a signed manifest and the files it names;
 * Lane holds a Checker with a temporary folder, a clock set by hand and a log kept in memory. A
 * test usually puts an offer on the site, runs CheckAndDownload and then compares State, Ready,
 * the folder and the log. To play a restart, a test builds another Checker from the same Lane's
 * options: it shares the folder and the hooks but starts with nothing in memory.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/base/file.h"
#include "core/base/temp_dir.h"
#include "core/httpclient/httptest/httptest.h"
#include "core/release/publisher.h"
#include "core/update/update.h"

namespace update {
namespace {

namespace fs = std::filesystem;

// The cast matters: toupper is undefined for a negative char.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Computes the expected digest with the one-call function, apart from the checker's piecewise
// code, and in the same lower-case form.
std::string Sha(std::string_view bytes) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : out) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// A file that cannot be read gives a marker text, so a comparison fails with something readable
// instead of dereferencing an error.
std::string Read(const std::string& path) {
  base::Result<std::string> text = base::file::ReadWhole(path);
  return text ? *text : std::string("<missing>");
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next line runs. The folder must already exist: a failed open goes unnoticed here.
void Write(const std::string& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// 21 bytes, 10 for the first line and 11 for the second. The expected sizes in the tests below are
// literal and must follow a change of this text.
const std::string kProgram = "#!/bin/sh\necho 2.8.0\n";

// A download site on loopback: the manifest at /orvel/manifest.json, signed at each request by
// the publisher, and the files it names.
class Site {
 public:
  // The handler holds this object's address and runs while the test is waiting inside a check, so
  // the members it reads are guarded by mu_.
  explicit Site(const release::Publisher& publisher) : publisher_(publisher) {
    server_ = httptest::Server::Start([this](const httptest::Request& r, const base::Context&) { return Serve(r); });
  }

  std::string ManifestURL() const { return server_->URL() + "/orvel/manifest.json"; }
  // Host with port, the form in which the refusal of a foreign address names both sides.
  std::string Host() const { return "127.0.0.1:" + std::to_string(server_->Port()); }

  void Set(release::Manifest manifest) {
    std::lock_guard lock(mu_);
    manifest_ = std::move(manifest);
  }
  // The path is the whole request path with its leading slash. Setting it again replaces the
  // earlier answer.
  void File(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    files_[path] = {status, std::move(body)};
  }
  // A body that is not empty is served in place of the signed manifest; an empty one brings the
  // manifest back.
  void Raw(std::string body) {
    std::lock_guard lock(mu_);
    raw_ = std::move(body);
  }
  // Signs the current manifest just as Serve does. The byte-for-byte test needs both signings to
  // give the same text.
  release::Signed Signed() const {
    std::lock_guard lock(mu_);
    return publisher_.Sign(base::MustEncodeJSON(release::ManifestJSON(manifest_)));
  }
  // Counts from the server's start and includes requests answered with 404. Tests that reuse one
  // site over several checks compare the count before and after.
  size_t FileRequests() const {
    size_t n = 0;
    for (const httptest::Request& r : server_->Requests()) n += r.path != "/orvel/manifest.json";
    return n;
  }

 private:
  httptest::Reply Serve(const httptest::Request& r) {
    if (r.path == "/orvel/manifest.json") {
      std::lock_guard lock(mu_);
      // A raw body goes out unsigned and unchecked, which lets a test serve what the publisher
      // would not produce.
      if (!raw_.empty()) return httptest::JSON(raw_);
      return httptest::JSON(base::MustEncodeJSON(
          release::SignedJSON(publisher_.Sign(base::MustEncodeJSON(release::ManifestJSON(manifest_))))));
    }
    std::lock_guard lock(mu_);
    auto it = files_.find(r.path);
    if (it == files_.end()) return httptest::Answer(404, "no such file");
    return httptest::Answer(it->second.first, it->second.second);
  }

  // Only a reference: the publisher must outlive the site, as Lane's static one does.
  const release::Publisher& publisher_;
  mutable std::mutex mu_;
  release::Manifest manifest_;
  std::map<std::string, std::pair<int, std::string>> files_;
  std::string raw_;
  // Declared last, so it is destroyed first, before the mutex and the maps its handler uses.
  std::unique_ptr<httptest::Server> server_;
};

// Size and digest are worked out from body, so the artifact is consistent until a test changes a
// field. The address is relative to the manifest's: "files/lane-2.8.0" is fetched from
// /orvel/files/lane-2.8.0.
release::Artifact LaneFile(std::string url = "files/lane-2.8.0", std::string body = kProgram) {
  return {.os = "linux",
          .arch = "amd64",
          .name = "lane-2.8.0",
          .url = std::move(url),
          .size = static_cast<int64_t>(body.size()),
          .sha256 = Sha(body)};
}

// The version changes only the manifest's own field: unless files are passed, Offer("1.10.0")
// still names the file lane-2.8.0.
release::Manifest Offer(std::string version = "2.8.0", std::vector<release::Artifact> files = {LaneFile()}) {
  return {.version = std::move(version), .released = "2026-10-01", .notes = "faster scans", .files = std::move(files)};
}

// A checker of build 2.7.2 for linux/amd64 over the site, in a folder of its own.
struct Lane {
  explicit Lane(const Site& site, std::string version = "2.7.2") {
    Checker::Options o;
    o.url = site.ManifestURL();
    // The folder is not made here; the checker's Fetch makes it. A test that writes into it
    // earlier has to create it.
    o.dir = tmp.File("updates");
    o.log = std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{sink});
    o.now = clock.Func();
    o.build = {.version = std::move(version), .commit = "c242522", .os = "linux", .arch = "amd64"};
    o.key = publisher.PublicKey();
    // Notes what would be swapped and answers with replace_result, which a test can turn into a
    // failure. The hooks hold the lane's address, so the lane must outlive each checker built from
    // its options.
    o.replace = [this](const std::string& file, const std::string& sha256) {
      std::lock_guard lock(mu);
      replaced.emplace_back(file, sha256);
      return replace_result;
    };
    o.restart = [this] {
      // Returns success without ending the process, so a test can look at what Install left
      // behind.
      ++restarts;
      return base::Status(base::Ok());
    };
    // Kept so that a test can change a field and build a further checker over the same folder.
    options = o;
    checker = Checker::New(o);
  }

  // Looks for a part of a line, so callers can leave out the time and other fields.
  bool Logged(std::string_view text) const {
    for (const std::string& line : sink->Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Static, because Fixture hands it to the site before a Lane exists, and because the site and
  // the checker's key must belong to the same publisher. Tests use a Publisher made from 9 as the
  // stranger.
  inline static const release::Publisher publisher{3};
  base::TempDir tmp{"update-test"};
  std::shared_ptr<base::MemorySink> sink = std::make_shared<base::MemorySink>();
  // With the offset taken off this is 05:15:30.25 UTC, so the times expected below read 05:15:30Z:
  // the fraction is not shown.
  base::SettableClock clock{*base::ParseRFC3339("2026-12-19T10:15:30.25+05:00")};
  Checker::Options options;
  std::shared_ptr<Checker> checker;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> replaced;
  base::Status replace_result = base::Ok();
  // Atomic and, like the list above with its mutex, ready for an Install that runs on another
  // thread.
  std::atomic<int> restarts{0};
};

struct Fixture : ::testing::Test {
  // Built anew for each test, so offers, files and request counts do not carry over from one test
  // to the next.
  Site site{Lane::publisher};
};

// Which releases are taken: only a newer one, installable over this build, for this machine.
TEST_F(Fixture, VersionsAndMinimum) {
  // Each case pairs a build with an offer. An empty error does not imply a download: "nothing
  // newer" and "not for this machine" are successes too.
  struct Case {
    const char* name;
    const char* build;
    release::Manifest manifest;
    const char* error;  // empty: none
    bool downloads;
    const char* line;  // a log line, when one is expected
  } cases[] = {
      {"the same version", "2.7.2", Offer("2.7.2"), "", false, ""},
      {"an older version", "2.7.2", Offer("2.6.9"), "", false, ""},
      {"newer", "2.7.2", Offer("2.8.0"), "", true, "a new version is downloaded and waiting for a manager"},
      {"newer by number, not by text", "1.9.9", Offer("1.10.0"), "", true, ""},
      {"a minimum above this build", "2.7.2",
       [] {
         auto m = Offer("2.8.0");
         // The minimum equals the offer itself, so 2.7.2 lies below it and the check ends before a
         // file is requested.
         m.minimum = "2.8.0";
         return m;
       }(),
       "update: version 2.8.0 cannot be installed over 2.7.2; update to 2.8.0 first", false, ""},
      {"a minimum that is this build", "2.7.2",
       [] {
         auto m = Offer("2.8.0");
         // The leading "v" parses, and the minimum then equals the build. Only a build strictly
         // below the minimum is refused.
         m.minimum = "v2.7.2";
         return m;
       }(),
       "", true, ""},
      {"a minimum that is no version", "2.7.2",
       [] {
         auto m = Offer("2.8.0");
         // Text that does not parse as a version is passed over, as if no minimum were stated.
         m.minimum = "soon";
         return m;
       }(),
       "", true, ""},
      {"an offer that is no version", "2.7.2", Offer("next"),
       "update: the server offered \"next\", which is not a version: release: \"next\" is not a version like 1.4.2",
       false, ""},
      {"a build that is no version", "dev", Offer("2.8.0"), "", false, ""},
      {"no file for this machine", "2.7.2",
       Offer("2.8.0", {{.os = "windows", .arch = "amd64", .name = "orvel.exe", .url = "orvel.exe", .sha256 = "00"}}),
       "", false, "msg=\"a new version exists but not for this machine\" version=2.8.0 os=linux arch=amd64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh lane for each case: a release waiting from an earlier case could end the check
    // before its download.
    Lane lane(site, c.build);
    site.Set(c.manifest);
    site.File("/orvel/files/lane-" + c.manifest.version, kProgram);
    // The address LaneFile gives, whichever version the manifest offers.
    site.File("/orvel/files/lane-2.8.0", kProgram);
    // Taken before the check because the site is shared by the cases and its count keeps growing.
    const size_t fetched = site.FileRequests();
    base::Status checked = lane.checker->CheckAndDownload(base::Context::Background());
    State state = lane.checker->State();
    // Holds for refusals as well as successes, since each path taken here ends in Record.
    EXPECT_EQ(state.checked, "2026-12-19T05:15:30Z");
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(checked) << checked.error().Message();
      EXPECT_EQ(state.error, "");
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().Message(), c.error);
      EXPECT_EQ(state.error, c.error);
    }
    // Memory and disk must agree: a release is waiting exactly when its record exists.
    EXPECT_EQ(lane.checker->Ready().has_value(), c.downloads);
    EXPECT_EQ(fs::exists(lane.options.dir + "/pending.json"), c.downloads);
    // The decision against an offer must fall before its file is requested.
    if (!c.downloads) {
      EXPECT_EQ(site.FileRequests(), fetched);
    }
    if (std::string(c.line).size() > 0) {
      EXPECT_TRUE(lane.Logged(c.line));
    }
  }
}

// The download's checks: size, digest in any case (an empty one never matches), the web
// source's address rules, the name's; every refusal leaves no ".part" and nothing waiting.
TEST_F(Fixture, DownloadChecks) {
  // The same port under another name: the server could be reached this way, so a refusal shows
  // that host names are compared and not that a connection failed.
  const std::string other_host = "http://localhost:" + site.Host().substr(site.Host().find(':') + 1);
  struct Case {
    const char* name;
    release::Artifact artifact;
    std::string error;  // empty: none
  };
  // Starts from a good artifact and changes it in one place, so a refusal can only come from that
  // change.
  auto with = [](auto change) {
    release::Artifact a = LaneFile();
    change(a);
    return a;
  };
  const Case cases[] = {
      {"as stated", LaneFile(), ""},
      {"no size stated", with([](auto& a) { a.size = 0; }), ""},
      {"the digest in upper case", with([](auto& a) { a.sha256 = Upper(a.sha256); }), ""},
      {"an absolute address on the manifest's host",
       with([&](auto& a) { a.url = "http://" + site.Host() + "/orvel/files/lane-2.8.0"; }), ""},
      {"one byte short of its size", with([](auto& a) { a.size += 1; }),
       "update: lane-2.8.0 is 21 bytes, the manifest says 22"},
      {"another digest", with([](auto& a) { a.sha256 = Sha("something else"); }),
       "update: lane-2.8.0 does not match its checksum; refusing it"},
      {"an empty digest", with([](auto& a) { a.sha256 = ""; }),
       "update: lane-2.8.0 does not match its checksum; refusing it"},
      {"a file the site does not have", with([](auto& a) { a.url = "files/none"; }),
       "update: http://" + site.Host() + "/orvel/files/none answered 404 Not Found"},
      {"another host", with([&](auto& a) { a.url = other_host + "/orvel/files/lane-2.8.0"; }),
       "update: the manifest points at localhost:" + site.Host().substr(site.Host().find(':') + 1) + ", which is not " +
           site.Host()},
      {"over ftp", with([&](auto& a) { a.url = "ftp://" + site.Host() + "/lane"; }),
       "update: refusing to download over \"ftp\""},
      {"an unreadable address", with([](auto& a) { a.url = "files/lane 2.8.0"; }),
       "update: the manifest names an unreadable address \"files/lane 2.8.0\": httpclient: \"files/lane 2.8.0\" is "
       "not a valid address (white space or a control character)"},
      {"a name that climbs out", with([](auto& a) { a.name = "../x"; }),
       "update: the manifest names an unsafe file name \"../x\""},
      {"a name with a folder", with([](auto& a) { a.name = "bin/lane"; }),
       "update: the manifest names an unsafe file name \"bin/lane\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty folder and no waiting release, as all of them offer 2.8.0 and a
    // waiting 2.8.0 would skip the download.
    Lane lane(site);
    site.Set(Offer("2.8.0", {c.artifact}));
    site.File("/orvel/files/lane-2.8.0", kProgram);
    base::Status checked = lane.checker->CheckAndDownload(base::Context::Background());
    // Where a good download lands. After a refusal nothing may exist here, not even when the
    // artifact was given another name.
    const std::string file = lane.options.dir + "/lane-2.8.0";
    if (c.error.empty()) {
      ASSERT_TRUE(checked) << checked.error().Message();
      EXPECT_EQ(Read(file), kProgram);
      ASSERT_TRUE(lane.checker->Ready());
      EXPECT_EQ(lane.checker->Ready()->file, file);
      // The execute bit is set when the part is created and must survive the rename, or the
      // release could not be started.
      EXPECT_EQ((fs::status(file).permissions() & fs::perms::owner_exec), fs::perms::owner_exec);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().Message(), c.error);
      EXPECT_FALSE(lane.checker->Ready());
      EXPECT_FALSE(fs::exists(file));
    }
    // After a success the part has been renamed; after a refusal it was removed or never opened.
    EXPECT_FALSE(fs::exists(file + ".part"));
    // Where "../x" would end up when joined to the updates folder.
    EXPECT_FALSE(fs::exists(lane.tmp.File("x")));
  }
}

// These documents fail while being read or verified, before a version or an artifact is
// considered.
TEST_F(Fixture, ManifestRefusals) {
  struct Case {
    const char* name;
    std::string raw;  // the manifest's body
    std::string error;
  };
  // Its signature belongs to the offer of 2.8.0. One case below pairs it with a payload for 9.9.9,
  // which it does not cover.
  const release::Signed good = Lane::publisher.Sign(base::MustEncodeJSON(release::ManifestJSON(Offer())));
  const release::Publisher stranger(9);
  const Case cases[] = {
      {"not JSON", "<html>", "update: the manifest is not a signed document: json: "},
      {"signed by someone else",
       base::MustEncodeJSON(release::SignedJSON(stranger.Sign(base::MustEncodeJSON(release::ManifestJSON(Offer()))))),
       "release: this file was not signed by the publisher of this program"},
      {"changed after signing",
       base::MustEncodeJSON(release::SignedJSON(
           {release::Publisher::Base64(base::MustEncodeJSON(release::ManifestJSON(Offer("9.9.9")))), good.signature})),
       "release: this file was not signed by the publisher of this program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lane lane(site);
    site.Raw(c.raw);
    base::Status checked = lane.checker->CheckAndDownload(base::Context::Background());
    ASSERT_FALSE(checked);
    // Compares only the beginning, because what follows "json: " is the parser's own wording.
    EXPECT_TRUE(checked.error().Message().starts_with(c.error)) << checked.error().Message();
    // The plain count is enough here: no check in this loop gets as far as a file.
    EXPECT_EQ(site.FileRequests(), 0u);
  }
  site.Raw("");

  // A manifest over 1 MiB is cut there, so it never reads as a document.
  Lane lane(site);
  // The letters alone fill the cap, and the text around them adds 14 characters. Whole, this would
  // be well-formed JSON; cut at the cap it loses its closing quote, so the parser's error shows
  // that the cut took place.
  site.Raw("{\"payload\":\"" + std::string(kManifestCap, 'A') + "\"}");
  base::Status checked = lane.checker->CheckAndDownload(base::Context::Background());
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().Message().starts_with("update: the manifest is not a signed document: json: "));
  site.Raw("");

  // Without an address there is no source. CheckAndDownload reports that as an error, while Run
  // would just return.
  Checker::Options none = lane.options;
  none.url = "";
  checked = Checker::New(none)->CheckAndDownload(base::Context::Background());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().Message(), "update: this lane has no update source");
}

// pending.json as written: every key in order, two-space indent, no final line feed, 0644.
TEST_F(Fixture, PendingFileByteForByte) {
  Lane lane(site);
  site.Set(Offer());
  site.File("/orvel/files/lane-2.8.0", kProgram);
  ASSERT_TRUE(lane.checker->CheckAndDownload(base::Context::Background()));
  // Signed again here, not taken from the checker; it must equal what the site served for the same
  // manifest.
  const release::Signed signed_manifest = site.Signed();
  const std::string file = lane.options.dir + "/lane-2.8.0";
  const std::string want =
      "{\n"
      "  \"version\": \"2.8.0\",\n"
      "  \"notes\": \"faster scans\",\n"
      "  \"released\": \"2026-10-01\",\n"
      "  \"file\": \"" +
      file +
      "\",\n"
      "  \"sha256\": \"" +
      Sha(kProgram) +
      "\",\n"
      "  \"found\": \"2026-12-19T05:15:30Z\",\n"
      "  \"artifact\": {\n"
      "    \"os\": \"linux\",\n"
      "    \"arch\": \"amd64\",\n"
      "    \"name\": \"lane-2.8.0\",\n"
      "    \"url\": \"files/lane-2.8.0\",\n"
      "    \"size\": 21,\n"
      "    \"sha256\": \"" +
      Sha(kProgram) +
      "\"\n"
      "  },\n"
      "  \"manifest\": {\n"
      "    \"payload\": \"" +
      signed_manifest.payload +
      "\",\n"
      "    \"signature\": \"" +
      signed_manifest.signature +
      "\"\n"
      "  }\n"
      "}";
  const std::string pending = lane.options.dir + "/pending.json";
  EXPECT_EQ(Read(pending), want);
  // The two lines together fix the mode whatever the umask: the bits of 0644 are all set, and of
  // 0133, which is execute for the owner and write and execute for the others, none is.
  EXPECT_EQ(*base::file::Permissions(pending) & 0644, 0644u);
  EXPECT_EQ(*base::file::Permissions(pending) & 0133, 0u);
  // The status document carries it as it is.
  EXPECT_EQ(lane.checker->State().available, DecodePending(want).value());

  // Found again while waiting: nothing is fetched or recorded.
  lane.clock.Advance(std::chrono::hours(1));
  const size_t fetched = site.FileRequests();
  ASSERT_TRUE(lane.checker->CheckAndDownload(base::Context::Background()));
  EXPECT_EQ(site.FileRequests(), fetched);
  // The clock has moved on an hour, so a check that had been recorded would show 06:15:30Z.
  EXPECT_EQ(lane.checker->State().checked, "2026-12-19T05:15:30Z");
}

// The waiting release read back at start.
TEST_F(Fixture, Restore) {
  struct Case {
    const char* name;
    // Alters the folder after a good download and before the second checker reads it. It receives
    // the record's path, then the downloaded file's.
    std::function<void(Lane&, const std::string& pending, const std::string& file)> change;
    std::string error;  // empty: none
    bool waits;
    // Whether the downloaded file is still there afterwards. Only the untouched case and the
    // record that is not JSON leave it.
    bool file_left;
  };
  const std::string discarded = "update: the waiting 2.8.0 no longer matches its checksum and was discarded";
  const Case cases[] = {
      {"as downloaded", [](Lane&, auto&, auto&) {}, "", true, true},
      {"nothing waiting",
       [](Lane&, const std::string& pending, const std::string& file) {
         fs::remove(pending);
         fs::remove(file);
       },
       "", false, false},
      {"the file was deleted", [](Lane&, auto&, const std::string& file) { fs::remove(file); }, "", false, false},
      {"the file was altered", [](Lane&, auto&, const std::string& file) { Write(file, "#!/bin/sh\nrm -rf /\n"); },
       discarded, false, false},
      {"the record is not JSON", [](Lane&, const std::string& pending, auto&) { Write(pending, "{\"version\":"); },
       "json: ", false, true},
      {"the record's manifest is not the publisher's",
       [](Lane&, const std::string& pending, auto&) {
         // Decoded, changed in one field and encoded again, so the record stays readable and the
         // refusal must come from comparing it with the signed manifest.
         Pending p = DecodePending(Read(pending)).value();
         p.manifest = release::Publisher(9).Sign(base::MustEncodeJSON(release::ManifestJSON(Offer())));
         Write(pending, EncodePending(p));
       },
       discarded, false, false},
      {"the record names another version",
       [](Lane&, const std::string& pending, auto&) {
         Pending p = DecodePending(Read(pending)).value();
         // The signed manifest still says 2.8.0. The message names the version from the record,
         // hence 2.9.0 in the expected text.
         p.version = "2.9.0";
         Write(pending, EncodePending(p));
       },
       "update: the waiting 2.9.0 no longer matches its checksum and was discarded", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes a genuine record by a real download; each case then departs from that.
    Lane first(site);
    site.Set(Offer());
    site.File("/orvel/files/lane-2.8.0", kProgram);
    ASSERT_TRUE(first.checker->CheckAndDownload(base::Context::Background()));
    const std::string pending = first.options.dir + "/pending.json";
    const std::string file = first.options.dir + "/lane-2.8.0";
    c.change(first, pending, file);

    // Plays the program's next start: the same folder and key, but nothing in memory.
    std::shared_ptr<Checker> again = Checker::New(first.options);
    base::Status restored = again->Restore();
    if (c.error.empty()) {
      EXPECT_TRUE(restored) << restored.error().Message();
    } else {
      ASSERT_FALSE(restored);
      EXPECT_TRUE(restored.error().Message().starts_with(c.error)) << restored.error().Message();
    }
    EXPECT_EQ(again->Ready().has_value(), c.waits);
    if (c.waits) {
      // The whole release must come back, with the time it was found and its signed manifest, not
      // just the version.
      EXPECT_EQ(again->Ready(), first.checker->Ready());
    }
    EXPECT_EQ(fs::exists(file), c.file_left);
    // A record that cannot be decoded is the exception: Restore returns the parser's error before
    // it comes to discarding, so the record stays on the disk.
    if (!c.waits && c.error != "json: ") {
      EXPECT_FALSE(fs::exists(pending));
    }
  }
}

// A record edited to name another file, with that file's own digest: discarded at start, refused
// at installation, and the other file is never touched.
TEST_F(Fixture, EditedRecordNamingAnotherFile) {
  Lane lane(site);
  site.Set(Offer());
  site.File("/orvel/files/lane-2.8.0", kProgram);
  ASSERT_TRUE(lane.checker->CheckAndDownload(base::Context::Background()));
  const std::string pending_path = lane.options.dir + "/pending.json";
  // Kept for the end of the test, where it must still install after the edited records were
  // refused.
  const Pending good = *lane.checker->Ready();

  // The edited record carries the right digest for these bytes, so a digest check alone would let
  // them pass.
  const std::string evil = "#!/bin/sh\necho owned\n";
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"outside the folder", lane.tmp.File("evil")},
      {"inside the folder", lane.options.dir + "/evil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.file, evil);
    Pending edited = good;
    // The fields that describe the file are changed together so that they agree with each other.
    // What gives the record away is that its artifact is not listed in the signed manifest.
    edited.file = c.file;
    edited.sha256 = Sha(evil);
    // For the file outside, this name joined to the updates folder gives another path than the
    // record's, so Discard leaves the file alone. For the one inside the two agree, and Discard
    // removes it.
    edited.artifact.name = fs::path(c.file).filename().string();
    edited.artifact.sha256 = Sha(evil);
    edited.artifact.size = static_cast<int64_t>(evil.size());
    Write(pending_path, EncodePending(edited));

    std::shared_ptr<Checker> again = Checker::New(lane.options);
    base::Status restored = again->Restore();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().Message(), "update: the waiting 2.8.0 no longer matches its checksum and was discarded");
    EXPECT_FALSE(again->Ready());
    EXPECT_FALSE(fs::exists(pending_path));

    // Written again because discarding at start removed the copy inside the folder.
    Write(c.file, evil);
    // Handed over directly, without a restore. The checker still has the genuine release in
    // memory, which differs from the edited one and so is not dropped.
    base::Status installed = lane.checker->Install(edited);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().Message(),
              "update: the waiting 2.8.0 no longer matches its checksum and was discarded");
    // The refusal must come before the swap hook is called.
    EXPECT_TRUE(lane.replaced.empty());
    EXPECT_EQ(lane.restarts, 0);
    // Discard may remove a file that lies in the folder under the record's own name, so only the
    // outside file is expected to remain.
    if (c.file.starts_with(lane.options.dir + "/")) continue;
    EXPECT_EQ(Read(c.file), evil);
  }
  // The genuine record still installs.
  EXPECT_TRUE(lane.checker->Install(good));
  ASSERT_EQ(lane.replaced.size(), 1u);
  // The swap receives the path and the digest exactly as recorded, so it can check the file
  // itself.
  EXPECT_EQ(lane.replaced[0], std::make_pair(good.file, good.sha256));
}

TEST_F(Fixture, Install) {
  Lane lane(site);
  site.Set(Offer());
  site.File("/orvel/files/lane-2.8.0", kProgram);
  // An empty optional is what Ready gives when nothing is waiting.
  base::Status none = lane.checker->Install(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "update: nothing has been downloaded");
  ASSERT_TRUE(lane.checker->CheckAndDownload(base::Context::Background()));
  const std::string pending_path = lane.options.dir + "/pending.json";

  // A swap that fails leaves the release waiting.
  lane.replace_result = base::Fail(base::Error::New("update: could not put the new version in place: disk full"));
  base::Status failed = lane.checker->Install(lane.checker->Ready());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "update: could not put the new version in place: disk full");
  // Memory and record both stay, so the installation can be tried again without another download.
  EXPECT_TRUE(lane.checker->Ready());
  EXPECT_TRUE(fs::exists(pending_path));
  EXPECT_EQ(lane.restarts, 0);

  lane.replace_result = base::Ok();
  // Also shows that the failed attempt lowered the installing flag: otherwise this call would be
  // told that one is under way.
  ASSERT_TRUE(lane.checker->Install(lane.checker->Ready()));
  EXPECT_EQ(lane.restarts, 1);
  EXPECT_FALSE(lane.checker->Ready());
  // Gone together with the release in memory, so a next start finds nothing to restore.
  EXPECT_FALSE(fs::exists(pending_path));
  EXPECT_TRUE(lane.Logged("level=WARN msg=\"installed a new version and restarting\" version=2.8.0 was=2.7.2"));
}

// Two installations at once: the second caller is told one is under way, and only one swap runs.
TEST_F(Fixture, ConcurrentInstalls) {
  Lane lane(site);
  site.Set(Offer());
  site.File("/orvel/files/lane-2.8.0", kProgram);
  ASSERT_TRUE(lane.checker->CheckAndDownload(base::Context::Background()));
  const Pending pending = *lane.checker->Ready();

  // Guards the two flags below, which make the overlap certain without relying on timing: the
  // first installation stays inside the swap until the second call has returned.
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, second_done = false;
  Checker::Options o = lane.options;
  // Takes the place of the lane's hook and blocks. If the second call got in here too, it would
  // wait for a flag that is set only after it returns, and the test would hang.
  o.replace = [&](const std::string&, const std::string&) {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return second_done; });
    return base::Status(base::Ok());
  };
  std::shared_ptr<Checker> checker = Checker::New(o);
  // Written by the thread and read only after the join, so it needs no lock.
  base::Status first;
  std::thread t([&] { first = checker->Install(pending); });
  {
    std::unique_lock lock(mu);
    // Once the swap has been entered the installing flag is surely up, so the second call cannot
    // come first.
    cv.wait(lock, [&] { return entered; });
  }
  base::Status second = checker->Install(pending);
  {
    std::lock_guard lock(mu);
    second_done = true;
  }
  cv.notify_all();
  t.join();
  EXPECT_TRUE(first) << first.error().Message();
  ASSERT_FALSE(second);
  // Recognised by the shared error and not only by its text, as a caller would do it.
  EXPECT_TRUE(base::Is(second.error(), ErrInstalling()));
  EXPECT_EQ(second.error().Message(), "update: an installation is already under way");
}

TEST_F(Fixture, Forget) {
  Lane lane(site);
  // With nothing waiting this succeeds, although the updates folder does not exist yet.
  EXPECT_TRUE(lane.checker->Forget());
  site.Set(Offer());
  site.File("/orvel/files/lane-2.8.0", kProgram);
  ASSERT_TRUE(lane.checker->CheckAndDownload(base::Context::Background()));
  ASSERT_TRUE(lane.checker->Forget());
  EXPECT_FALSE(lane.checker->Ready());
  EXPECT_FALSE(fs::exists(lane.options.dir + "/pending.json"));
  // The download goes as well as its record, because its path is the one the checker itself
  // builds.
  EXPECT_FALSE(fs::exists(lane.options.dir + "/lane-2.8.0"));
}

// The periodic task: restores first, checks 60 s after its start and then every period counted
// from the end of the last check, and ends with its context.
TEST_F(Fixture, Run) {
  // The build's own version, so the first check succeeds without downloading anything.
  site.Set(Offer("2.7.2"));
  Lane lane(site);
  // Two separate times: these timers decide when Run wakes, while lane.clock gives the times that
  // are recorded. Moving one does not move the other.
  auto timers = std::make_shared<base::SettableTimerSource>();
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background(timers));
  fs::create_directories(lane.options.dir);
  // An unreadable record: Run must log it and carry on to its checks.
  Write(lane.options.dir + "/pending.json", "{");
  Checker::Options o = lane.options;
  o.every = std::chrono::hours(1);
  std::shared_ptr<Checker> checker = Checker::New(o);
  std::thread run([&, ctx = ctx] { checker->Run(ctx); });
  // Returns once Run is waiting on a timer, so the restore and its log line are already done.
  timers->AwaitPending(1);
  EXPECT_TRUE(lane.Logged("level=WARN msg=\"could not read the waiting update\""));
  EXPECT_EQ(checker->State().checked, "");
  // One second short of the first check, so nothing may be recorded yet.
  timers->Advance(std::chrono::seconds(59));
  EXPECT_EQ(checker->State().checked, "");
  timers->Advance(std::chrono::seconds(1));
  // A new timer is set only after the check has finished, so its result can be read now.
  timers->AwaitPending(1);
  EXPECT_EQ(checker->State().checked, "2026-12-19T05:15:30Z");

  site.Raw("nonsense");
  lane.clock.Advance(std::chrono::minutes(5));
  // 59 of the 60 minutes: the site already serves nonsense, but an empty error shows that no check
  // has read it.
  timers->Advance(std::chrono::minutes(59));
  EXPECT_EQ(checker->State().error, "");
  timers->Advance(std::chrono::minutes(1));
  timers->AwaitPending(1);
  EXPECT_TRUE(checker->State().error.starts_with("update: the manifest is not a signed document"));
  EXPECT_TRUE(lane.Logged("level=WARN msg=\"could not check for a new version\""));
  // Ends the wait Run is in. The join must come before the checker and its hooks go out of scope.
  cancel();
  run.join();

  // A development build never looks.
  Checker::Options dev = lane.options;
  // A pre-release suffix does not count as released, although the lane has an address to ask.
  dev.build.version = "2.8.0-rc1";
  std::shared_ptr<Checker> idle = Checker::New(dev);
  EXPECT_FALSE(idle->Enabled());
  idle->Run(base::Context::Background());  // returns at once
  // No time and no error: nothing was checked or recorded.
  EXPECT_EQ(idle->State(), (State{.enabled = false, .current = "2.8.0-rc1"}));
  dev.build.version = "2.8.0";
  // The other half of the condition: a released version without an address is not enabled either.
  dev.url = "";
  EXPECT_FALSE(Checker::New(dev)->Enabled());
}

}  // namespace
}  // namespace update
