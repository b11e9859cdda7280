// Releases from the shop server: the shop release source that the update checker of a linked
// lane reads (the release the shop holds, approved or not, and its file), and the release
// watcher that installs the waiting release once the shop has approved that very version and
// no customer is at the lane.
// Safe from any thread: the source keeps no state; the watcher keeps none between looks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/hub/client.h"
#include "core/release/release.h"
#include "core/update/update.h"

namespace cmd {

// "update: the shop server is holding no release".
const base::Error& ErrNoShopRelease();

// The shop server as an update source: the manifest of the shop's offer (ErrNoShopRelease for
// an offer without a version), whether approved or not; the file for the artifact's os and
// arch (its name and url are not used).
std::shared_ptr<update::Source> NewShopSource(std::shared_ptr<hub::Client> shop);

// The watcher's start delay for a lane id: the three lowest bits of the first byte of the id's
// SHA-256, times 40 s (0 to 280 s), so that the lanes of a shop do not restart together.
base::Duration InstallDelay(std::string_view lane_id);

// What the watcher works with.
struct ReleaseWatch {
  std::shared_ptr<hub::Client> shop;  // null: the lane has no shop server
  std::shared_ptr<update::Checker> checker;
  std::function<bool()> busy;  // a customer is at the lane
  std::string lane_id;
  release::Build build;  // this program
  std::shared_ptr<base::Logger> log;
};

// How often the watcher looks once its start delay has passed.
inline constexpr base::Duration kWatchEvery = base::seconds(120);

// One look: the shop's offer (any error ends the look silently) against the waiting release and
// the lane. Not installing, it gives the reason by the first that holds: "the shop is holding
// nothing", "nobody in the back room has released it", "not downloaded yet", "downloaded
// <waiting>, the shop approved <offered>", "a customer is at the till" (and logs it at debug
// level "not installing yet" with reason). Otherwise it gives "" after WARN "the shop approved
// a new version and this lane is free; installing" (version, from) and the installation; a
// failed one is ERROR "could not install the version the shop approved" (version, err).
std::string InstallIfApproved(const base::Context& ctx, const ReleaseWatch& watch);

// The watcher task: without a shop client it returns at once; else it waits the start delay,
// then looks every kWatchEvery (the first look kWatchEvery after the delay) until ctx ends. Both
// waits end with ctx, so a shutdown never waits for them.
void WatchShopReleases(const base::Context& ctx, const ReleaseWatch& watch);

}  // namespace cmd
