/*
 * Carries out a planned sheet import: the rows go to the catalogue first, then the photos the rows
 * link to are fetched and recorded. FetchPhotos narrows the plan's links to accepted items whose
 * photo does not already come from the same address, and passes them to FetchAll. There the
 * calling thread hands links one at a time to a few workers, which fetch and save in parallel and
 * collect results under a lock. Once the workers have ended, the calling thread writes one photo
 * record per result. Preview makes the same comparison of addresses without fetching anything.
 */
#include <algorithm>
#include <condition_variable>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "core/base/format.h"
#include "core/base/mutex.h"
#include "core/sheetimport/sheetimport.h"

namespace sheetimport {

namespace {

// An upper bound: FetchAll starts one thread per link when there are fewer links than this.
constexpr size_t kWorkers = 4;

// An unbuffered hand-over: Offer returns once a worker has taken the link, or false when the
// hand-over was cancelled first (the link then went to nobody).
class HandOver {
 public:
  // Meant for a single offering thread, as a second one would overwrite a link still waiting in
  // slot_.
  bool Offer(PhotoRef link) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    if (cancelled_) return false;
    slot_ = std::move(link);
    changed_.notify_all();
    while (slot_ && !cancelled_) changed_.wait(mu_);
    // A full slot means that the cancel came before any worker; it is emptied so that nobody takes
    // the link afterwards. If a worker took the link just before the cancel, the slot is empty and
    // the offer counts as accepted.
    if (slot_) {
      slot_.reset();
      return false;
    }
    return true;
  }
  // The next link, or nothing once the hand-over is closed.
  std::optional<PhotoRef> Take() EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    while (!slot_ && !closed_) changed_.wait(mu_);
    std::optional<PhotoRef> link = std::move(slot_);
    // Moving out of an optional leaves it engaged, so without the reset Offer would go on waiting
    // and another worker would take an emptied link.
    slot_.reset();
    changed_.notify_all();
    return link;
  }
  // Releases Offer alone; workers waiting in Take stay there until Close.
  void Cancel() EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    cancelled_ = true;
    changed_.notify_all();
  }
  void Close() EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  base::Mutex mu_;
  // Offer and the workers wait on the same condition, so changes notify all: waking just one could
  // reach a waiter whose condition still does not hold.
  std::condition_variable_any changed_;
  std::optional<PhotoRef> slot_ GUARDED_BY(mu_);
  bool cancelled_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
};

struct PoolResult {
  std::vector<PhotoRef> stored;        // in the order stored
  std::vector<PhotoOutcome> failures;  // in the order they happened
};

PoolResult FetchAll(const base::Context& ctx, Gallery& gallery, Fetcher& fetcher, const std::vector<PhotoRef>& links) {
  PoolResult out;
  if (links.empty()) return out;
  HandOver hand_over;
  base::Mutex results_mu;  // guards out while the workers run
  auto work = [&] {
    while (std::optional<PhotoRef> link = hand_over.Take()) {
      // Waiters on the context wake before its end reaches the hand-over, so a worker freed by
      // the end may still take a link: one taken after the end was never started and is dropped.
      if (ctx.Done()) continue;
      base::Status done = base::Ok();
      // Fetching and saving run outside results_mu so that downloads overlap. Gallery and Fetcher
      // must therefore stand calls from up to four threads at once.
      if (auto bytes = fetcher.Fetch(ctx, link->url)) {
        done = gallery.Save(link->sku, *bytes);
      } else {
        done = base::Fail(bytes.error());
      }
      base::MutexLock lock(results_mu);
      if (done) {
        out.stored.push_back(std::move(*link));
      } else {
        out.failures.push_back({link->sku, link->url, done.error().Message()});
      }
    }
  };
  std::vector<std::thread> workers;
  for (size_t i = 0; i < std::min(links.size(), kWorkers); ++i) workers.emplace_back(work);
  // Without this, an Offer waiting while all workers are busy would not notice the end of the
  // context until one of them came back.
  base::Context::StopFunc stop = ctx.AfterDone([&hand_over] { hand_over.Cancel(); });
  for (const PhotoRef& link : links) {
    // Links not handed over by then appear neither as stored nor as failed, so no record is
    // written for them.
    if (ctx.Done() || !hand_over.Offer(link)) break;
  }
  stop();
  // Workers leave their loop when Take returns nothing, which needs the close; joining before it
  // would wait forever. After the joins out is read without the lock.
  hand_over.Close();
  for (std::thread& w : workers) w.join();
  return out;
}

std::string PhotoPath(std::string_view sku) { return base::Sprintf("photos/%s.jpg", sku); }

}  // namespace

base::Result<SheetOutcome> ApplyCatalogue(Catalogue& catalogue, const SheetPlan& plan) {
  auto result = catalogue.Apply(plan.feed);
  if (!result) return base::Fail(result.error());
  SheetOutcome outcome;
  outcome.result = std::move(*result);
  return outcome;
}

base::Result<SheetOutcome> FetchPhotos(const base::Context& ctx, Catalogue& catalogue, Gallery* gallery,
                                       Fetcher* fetcher, const SheetPlan& plan, SheetOutcome outcome) {
  if (gallery == nullptr || fetcher == nullptr || plan.photos.empty()) return outcome;
  std::set<std::string> accepted;
  for (const store::Item& item : plan.feed.items) accepted.insert(item.sku);
  // A sku listed among the rejections loses its photo even if another row with the same sku was
  // accepted.
  for (const store::Rejection& r : outcome.result.rejected) accepted.erase(r.sku);
  auto sources = catalogue.FetchedPhotoSources();
  if (!sources) return base::Fail(sources.error());

  std::vector<PhotoRef> wanted;
  outcome.skipped = 0;
  for (const PhotoRef& link : plan.photos) {
    if (!accepted.contains(link.sku)) continue;
    auto recorded = sources->find(link.sku);
    // The address has to match as well: an item whose link changed is fetched again.
    if (recorded != sources->end() && recorded->second == link.url) {
      ++outcome.skipped;
      continue;
    }
    wanted.push_back(link);
  }
  PoolResult pool = FetchAll(ctx, *gallery, *fetcher, wanted);
  outcome.fetched = static_cast<int64_t>(pool.stored.size());
  outcome.failed = pool.failures;
  // Records are written here, after the workers have ended, so the catalogue is not called from
  // their threads. The first record that fails ends the call with its error, and later results
  // stay unrecorded.
  for (const PhotoRef& stored : pool.stored) {
    store::PhotoRecord record;
    record.sku = stored.sku;
    record.path = PhotoPath(stored.sku);
    record.source_url = stored.url;
    auto recorded = catalogue.RecordPhoto(std::move(record));
    if (!recorded) return base::Fail(recorded.error());
  }
  for (const PhotoOutcome& failure : pool.failures) {
    store::PhotoRecord record;
    record.sku = failure.sku;
    record.source_url = failure.url;
    // A failed photo is recorded with the reason and without setting a path.
    record.note = failure.reason;
    auto recorded = catalogue.RecordPhoto(std::move(record));
    if (!recorded) return base::Fail(recorded.error());
  }
  return outcome;
}

base::Result<SheetOutcome> Apply(const base::Context& ctx, Catalogue& catalogue, Gallery* gallery, Fetcher* fetcher,
                                 const SheetPlan& plan) {
  auto outcome = ApplyCatalogue(catalogue, plan);
  // When the catalogue refuses the feed no photo is fetched; the photo step also needs this
  // outcome for its list of rejections.
  if (!outcome) return outcome;
  return FetchPhotos(ctx, catalogue, gallery, fetcher, plan, std::move(*outcome));
}

base::Result<SheetOutcome> Preview(Catalogue& catalogue, const SheetPlan& plan) {
  auto result = catalogue.Preview(plan.feed);
  if (!result) return base::Fail(result.error());
  auto sources = catalogue.FetchedPhotoSources();
  if (!sources) return base::Fail(sources.error());
  SheetOutcome outcome;
  outcome.result = std::move(*result);
  // Here fetched is a forecast: it counts links with no recorded source or a different one, while
  // skipped counts those whose recorded address is the same.
  for (const PhotoRef& link : plan.photos) {
    auto recorded = sources->find(link.sku);
    if (recorded != sources->end() && recorded->second == link.url) {
      ++outcome.skipped;
    } else {
      ++outcome.fetched;
    }
  }
  return outcome;
}

}  // namespace sheetimport
