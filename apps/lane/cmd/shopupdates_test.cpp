// Releases from the shop server: the shop source under the update checker, against a loopback
// shop server, and every reason of the release watcher's look.
#include "apps/lane/cmd/shopupdates.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/base/file.h"
#include "core/base/temp_dir.h"
#include "core/hub/hubtest/fake_shop.h"
#include "core/release/publisher.h"

namespace cmd {
namespace {

const std::string kProgram = "#!/bin/sh\necho 2.8.0\n";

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

// A lane of build 2.7.2 linked to a loopback shop server, its checker reading the shop source;
// installations are recorded, never run.
struct Linked {
  Linked() {
    shop.Route("GET /api/v1/update/file", httptest::Answer(200, kProgram));
    client = *hub::Client::New(shop.URL(), "token", "lane-1");
    update::Checker::Options o;
    o.dir = tmp.File("updates");
    o.log = log;
    o.build = build;
    o.key = publisher.PublicKey();
    o.replace = [this](const std::string&, const std::string&) {
      ++installs;
      return install_result;
    };
    o.restart = [] { return base::Status(base::Ok()); };
    checker = update::Checker::New(o);
    checker->UseSource(NewShopSource(client));
  }

  // The shop holds version, approved or not, with a manifest of this platform's file.
  void Offer(const std::string& version, bool approved) {
    release::Manifest manifest{.version = version,
                               .released = "2026-10-01",
                               .files = {{.os = "linux",
                                          .arch = "amd64",
                                          .name = "lane-" + version,
                                          .url = "",
                                          .size = static_cast<int64_t>(kProgram.size()),
                                          .sha256 = Sha(kProgram)}}};
    release::Signed signed_manifest = publisher.Sign(base::MustEncodeJSON(release::ManifestJSON(manifest)));
    base::json::object offer;
    offer["version"] = version;
    offer["approved"] = approved;
    offer["manifest"] = release::SignedJSON(signed_manifest);
    shop.Route("GET /api/v1/update", httptest::JSON(base::MustEncodeJSON(offer)));
  }

  ReleaseWatch Watch() {
    return {.shop = client,
            .checker = checker,
            .busy = [this] { return busy.load(); },
            .lane_id = "lane-1",
            .build = build,
            .log = log};
  }

  bool Logged(std::string_view text) const {
    for (const std::string& line : sink->Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  inline static const release::Publisher publisher{4};
  base::TempDir tmp{"shopupdates-test"};
  hubtest::FakeShop shop;
  std::shared_ptr<hub::Client> client;
  std::shared_ptr<base::MemorySink> sink = std::make_shared<base::MemorySink>();
  std::shared_ptr<base::Logger> log = std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{sink});
  release::Build build{.version = "2.7.2", .commit = "c242522", .os = "linux", .arch = "amd64"};
  std::shared_ptr<update::Checker> checker;
  std::atomic<int> installs{0};
  base::Status install_result = base::Ok();
  std::atomic<bool> busy{false};
};

TEST(ShopSourceTest, TheCheckerReadsTheShopsRelease) {
  Linked lane;
  // Nothing held: the checker records the source's error.
  lane.shop.Route("GET /api/v1/update", httptest::JSON("{}"));
  base::Status checked = lane.checker->CheckAndDownload(base::Context::Background());
  ASSERT_FALSE(checked);
  EXPECT_TRUE(base::Is(checked.error(), ErrNoShopRelease()));
  EXPECT_EQ(lane.checker->State().error, "update: the shop server is holding no release");

  // A release held but not approved is downloaded all the same, asked for by platform.
  lane.Offer("2.8.0", false);
  ASSERT_TRUE(lane.checker->CheckAndDownload(base::Context::Background()));
  ASSERT_TRUE(lane.checker->Ready());
  EXPECT_EQ(*base::file::ReadWhole(lane.checker->Ready()->file), kProgram);
  std::vector<httptest::Request> files = lane.shop.Requests("GET /api/v1/update/file");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].query, "os=linux&arch=amd64");
  EXPECT_EQ(lane.checker->State().error, "");

  // A file the shop server will not give.
  Linked other;
  other.Offer("2.8.0", true);
  other.shop.Route("GET /api/v1/update/file", httptest::Answer(404, "{\"error\":\"no file\"}"));
  checked = other.checker->CheckAndDownload(base::Context::Background());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().Message(), "hub: the shop server answered 404 Not Found for linux/amd64");
  EXPECT_FALSE(other.checker->Ready());
}

// The file reaches the writer as it arrives, and a writer's failure (a full disk) is the
// download's error.
TEST(ShopSourceTest, TheFileGoesToTheWriter) {
  Linked lane;
  const std::string big(3 << 20, 'z');
  lane.shop.Route("GET /api/v1/update/file", httptest::Answer(200, big));
  struct Collect : update::Writer {
    std::string got;
    size_t pieces = 0;
    base::Status fail = base::Ok();
    base::Status Write(std::string_view bytes) override {
      if (!fail) return fail;
      got.append(bytes);
      ++pieces;
      return base::Ok();
    }
  };
  std::shared_ptr<update::Source> source = NewShopSource(lane.client);
  const release::Artifact artifact{.os = "linux", .arch = "amd64"};
  Collect ok;
  ASSERT_TRUE(source->Download(base::Context::Background(), artifact, ok));
  EXPECT_EQ(ok.got, big);
  EXPECT_GT(ok.pieces, 1u);
  Collect full;
  const base::Error disk = base::Error::New("update: write lane.part: No space left on device");
  full.fail = base::Fail(disk);
  base::Status failed = source->Download(base::Context::Background(), artifact, full);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::Is(failed.error(), disk)) << failed.error().Message();
}

TEST(ReleaseWatchTest, EveryReasonOfALook) {
  struct Case {
    const char* name;
    const char* offered;  // empty: the shop holds nothing
    bool approved;
    const char* downloaded;  // empty: nothing waits
    bool busy;
    std::string reason;
  } cases[] = {
      {"nothing held", "", false, "2.8.0", false, "the shop is holding nothing"},
      {"not approved", "2.8.0", false, "2.8.0", false, "nobody in the back room has released it"},
      {"not downloaded", "2.8.0", true, "", false, "not downloaded yet"},
      {"another version waits", "2.8.1", true, "2.8.0", false, "downloaded 2.8.0, the shop approved 2.8.1"},
      {"a customer at the till", "2.8.0", true, "2.8.0", true, "a customer is at the till"},
      {"installs", "2.8.0", true, "2.8.0", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Linked lane;
    if (std::string(c.downloaded).size() > 0) {
      lane.Offer(c.downloaded, false);
      ASSERT_TRUE(lane.checker->CheckAndDownload(base::Context::Background()));
    }
    if (std::string(c.offered).empty()) {
      lane.shop.Route("GET /api/v1/update", httptest::JSON("{\"version\":\"\"}"));
    } else {
      lane.Offer(c.offered, c.approved);
    }
    lane.busy = c.busy;
    EXPECT_EQ(InstallIfApproved(base::Context::Background(), lane.Watch()), c.reason);
    EXPECT_EQ(lane.installs, c.reason.empty() ? 1 : 0);
    EXPECT_EQ(lane.Logged("the shop approved a new version and this lane is free; installing\" version=2.8.0 "
                          "from=2.7.2"),
              c.reason.empty());
    // The waiting lane is quiet: its reason is a debug line, which is dropped.
    EXPECT_FALSE(lane.Logged("not installing yet"));
  }
}

TEST(ReleaseWatchTest, AFailedInstallationIsLoggedAndTriedAgain) {
  Linked lane;
  lane.Offer("2.8.0", true);
  ASSERT_TRUE(lane.checker->CheckAndDownload(base::Context::Background()));
  lane.install_result = base::Fail(base::Error::New("update: could not put the new version in place: disk full"));
  EXPECT_EQ(InstallIfApproved(base::Context::Background(), lane.Watch()), "");
  EXPECT_TRUE(
      lane.Logged("level=ERROR msg=\"could not install the version the shop approved\" version=2.8.0 "
                  "err=\"update: could not put the new version in place: disk full\""));
  lane.install_result = base::Ok();
  EXPECT_EQ(InstallIfApproved(base::Context::Background(), lane.Watch()), "");
  EXPECT_EQ(lane.installs, 2);

  // A shop that does not answer ends the look without a word.
  lane.shop.Route("GET /api/v1/update", httptest::Answer(500, "{}"));
  EXPECT_EQ(InstallIfApproved(base::Context::Background(), lane.Watch()), "the shop did not answer");
  EXPECT_EQ(lane.installs, 2);
}

// The start delay is fixed by the lane id: a digest whose first byte is 0x8F waits 280 s, one
// whose first byte is 0x00 does not wait.
TEST(ReleaseWatchTest, InstallDelay) {
  auto first_byte = [](const std::string& id) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(id.data()), id.size());
    return digest[0];
  };
  std::string high, zero;
  for (int i = 0; high.empty() || zero.empty(); ++i) {
    const std::string id = "lane-" + std::to_string(i);
    if (first_byte(id) == 0x8F && high.empty()) high = id;
    if (first_byte(id) == 0x00 && zero.empty()) zero = id;
  }
  EXPECT_EQ(InstallDelay(high), base::seconds(280));
  EXPECT_EQ(InstallDelay(zero), base::seconds(0));
  for (int i = 0; i < 64; ++i) {
    const std::string id = "lane-" + std::to_string(i);
    EXPECT_EQ(InstallDelay(id), base::seconds(40) * (first_byte(id) & 7)) << id;
  }
}

// The watcher waits its delay, then looks every 120 s; the run's end cuts either wait short.
TEST(ReleaseWatchTest, TheWatcherEndsWithTheRun) {
  Linked lane;
  lane.Offer("2.8.0", false);
  const base::Duration delay = InstallDelay("lane-1");
  auto timers = std::make_shared<base::SettableTimerSource>();
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background(timers));
  std::thread watcher([&, ctx = ctx] { WatchShopReleases(ctx, lane.Watch()); });
  timers->AwaitPending(1);
  timers->Advance(delay);
  timers->AwaitPending(1);
  EXPECT_EQ(lane.shop.Requests("GET /api/v1/update").size(), 0u);
  timers->Advance(kWatchEvery);
  timers->AwaitPending(1);
  EXPECT_EQ(lane.shop.Requests("GET /api/v1/update").size(), 1u);
  timers->Advance(kWatchEvery);
  timers->AwaitPending(1);
  EXPECT_EQ(lane.shop.Requests("GET /api/v1/update").size(), 2u);
  cancel();
  watcher.join();

  // Cancelled during its start delay, it ends at once, whatever the delay.
  auto [during, stop] = base::Context::WithCancel(base::Context::Background(timers));
  std::thread early([&, during = during] { WatchShopReleases(during, lane.Watch()); });
  timers->AwaitPending(1);
  stop();
  early.join();

  // Without a shop server nothing is watched.
  ReleaseWatch alone = lane.Watch();
  alone.shop = nullptr;
  WatchShopReleases(base::Context::Background(), alone);
}

}  // namespace
}  // namespace cmd
