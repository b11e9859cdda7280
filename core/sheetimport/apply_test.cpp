/*
 * Runs Apply, ApplyCatalogue, FetchPhotos and Preview against in-memory fakes of the catalogue,
 * the link fetcher and the gallery. The catalogue fake logs its calls and returns results set by
 * the test. The fetcher answers a link with the link's own text, so the bytes kept by the gallery
 * show which link each article got. The fetcher and gallery lock their state because worker
 * threads call them; the catalogue fake has no lock, so the tests need its calls not to overlap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/sheetimport/sheetimport.h"

namespace sheetimport {
namespace {

// Each method logs its name before it looks at its error, so a failing call also appears in calls.
// Set the results and errors before the code under test runs.
class FakeCatalogue final : public Catalogue {
 public:
  base::Result<store::Result> Apply(const store::Feed& feed) override {
    calls.push_back("Apply");
    if (apply_error) return base::Fail(*apply_error);
    // Reached only when no error is set, so the size of applied counts the feeds that were
    // accepted.
    applied.push_back(feed);
    return result;
  }
  base::Result<std::map<std::string, std::string>> FetchedPhotoSources() override {
    calls.push_back("FetchedPhotoSources");
    if (sources_error) return base::Fail(*sources_error);
    return sources;
  }
  base::Result<store::Result> Preview(const store::Feed&) override {
    calls.push_back("Preview");
    if (preview_error) return base::Fail(*preview_error);
    return result;
  }
  base::Status RecordPhoto(store::PhotoRecord record) override {
    calls.push_back("RecordPhoto");
    // Each call appends one record, the failing one too, so size plus one is the number of this
    // call. With fail_record_at 2, the first call sees 0 + 1 and passes, the second sees 1 + 1 and
    // fails, leaving two records. Zero never matches.
    if (static_cast<int>(records.size()) + 1 == fail_record_at) {
      // Copied, not moved, because the message on the next line still reads record.sku.
      records.push_back(record);
      return base::Fail(base::Error::New("store: recording the photo of " + record.sku + ": disk full"));
    }
    records.push_back(std::move(record));
    return base::Ok();
  }

  // Returned by both Apply and Preview, so one setting serves a test of either.
  store::Result result;
  std::map<std::string, std::string> sources;
  std::optional<base::Error> apply_error, preview_error, sources_error;
  int fail_record_at = 0;  // 1-based RecordPhoto call that fails; 0: none
  std::vector<std::string> calls;
  std::vector<store::Feed> applied;
  std::vector<store::PhotoRecord> records;
};

// Answers each link with its text as the picture, or refuses links containing "bad". With
// hold_until set, a fetch waits until that many fetches are in flight together; with
// block_on_context, every fetch waits for its context to end and fails with its error.
class FakeFetcher final : public Fetcher {
 public:
  base::Result<std::string> Fetch(const base::Context& ctx, std::string_view link) override {
    std::unique_lock lock(mu_);
    ++started_;
    ++in_flight_;
    // Updated under the same lock as the increment, so the peak cannot miss two fetches that start
    // together.
    most_in_flight_ = std::max(most_in_flight_, in_flight_);
    // A set of ids counts distinct threads: fewer ids than fetches means that workers were reused.
    threads_.insert(std::this_thread::get_id());
    changed_.notify_all();
    if (hold_until > 0) {
      // A safety valve, not a measure: a pool with too few workers fails the count below.
      changed_.wait_for(lock, std::chrono::seconds(20), [&] { return in_flight_ >= hold_until || hold_until < 0; });
      // The first fetch through switches the gate off. The value -1 frees those still waiting even
      // after in_flight_ has dropped, and later fetches skip the wait. With 4 workers and 10 links
      // the last fetches may never be four at once, and without this they would sit out the twenty
      // seconds.
      hold_until = -1;
      changed_.notify_all();
    }
    // Released before waiting on the context. Held, it would keep other fetches from starting and
    // AwaitStarted from seeing them, so the cancelling thread would never cancel.
    lock.unlock();
    base::Result<std::string> out;
    if (block_on_context) {
      (void)ctx.Wait();
      // Read only after Wait has returned, when the context has ended and has an error to give.
      out = base::Fail(ctx.Err().error());
    } else if (link.find("bad") != std::string_view::npos) {
      out = base::Fail(base::Error::New("photofetch: " + std::string(link) + " answered 404"));
    } else {
      out = std::string(link);
    }
    lock.lock();
    --in_flight_;
    return out;
  }
  // Waits with no time limit. The count never falls, so a caller that arrives late returns at
  // once.
  void AwaitStarted(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return started_ >= n; });
  }
  int Started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  int MostInFlight() {
    std::lock_guard lock(mu_);
    return most_in_flight_;
  }
  size_t Threads() {
    std::lock_guard lock(mu_);
    return threads_.size();
  }

  // Set before the fetcher is used. Fetch itself changes this value, so the gate works once per
  // fetcher.
  int hold_until = 0;
  bool block_on_context = false;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int started_ = 0, in_flight_ = 0, most_in_flight_ = 0;
  std::set<std::thread::id> threads_;
};

// Refuses article codes with a slash, which gives the tests a photograph that downloads well and
// then fails to be saved.
class FakeGallery final : public Gallery {
 public:
  base::Status Save(std::string_view sku, std::string_view bytes) override {
    std::lock_guard lock(mu_);
    if (sku.find('/') != std::string_view::npos) {
      return base::Fail(base::Errorf("photos: article code %q may only contain letters, digits, - and _", sku));
    }
    // A second save of an article replaces the first, so the size of the map counts articles, not
    // saves.
    saved_[std::string(sku)] = std::string(bytes);
    return base::Ok();
  }
  std::map<std::string, std::string> Saved() {
    // The copy is made under the lock, so a test can compare it while workers might still be
    // saving.
    std::lock_guard lock(mu_);
    return saved_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> saved_;
};

// Builds a plan by hand, without a workbook: each pair becomes an item and a photo link under the
// same article, and each entry of plain becomes an item without a photo.
SheetPlan PlanOf(const std::vector<std::pair<std::string, std::string>>& links, std::vector<std::string> plain = {}) {
  SheetPlan plan;
  plan.sheet = "Прайс";
  plan.header_row = 1;
  plan.feed.mode = "partial";
  plan.feed.source = "Excel";
  for (const auto& [sku, url] : links) {
    store::Item item;
    item.sku = sku;
    plan.feed.items.push_back(item);
    plan.photos.push_back({sku, url});
  }
  for (std::string& sku : plain) {
    store::Item item;
    item.sku = std::move(sku);
    plan.feed.items.push_back(std::move(item));
  }
  return plan;
}

// A set, because the order in which workers finish, and so the order of failures, is not fixed.
std::set<std::string> FailedLinks(const SheetOutcome& outcome) {
  std::set<std::string> out;
  for (const PhotoOutcome& f : outcome.failed) out.insert(f.url);
  return out;
}

std::vector<std::pair<std::string, std::string>> Links(int n, std::string_view stem = "https://x.kz/") {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < n; ++i) out.emplace_back("A" + std::to_string(i), std::string(stem) + std::to_string(i) + ".jpg");
  return out;
}

TEST(Apply, NoGalleryOrNoFetcherStoresNothing) {
  SheetPlan plan = PlanOf(Links(3));
  FakeFetcher fetcher;
  FakeGallery gallery;
  // The first pass has a fetcher but no gallery, the second a gallery but no fetcher. Either gap
  // turns the photo step off entirely, so even FetchedPhotoSources is not asked.
  for (bool with_gallery : {false, true}) {
    FakeCatalogue catalogue;
    catalogue.result.created = 3;
    auto outcome = Apply(base::Context::Background(), catalogue, with_gallery ? &gallery : nullptr,
                         with_gallery ? nullptr : &fetcher, plan);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
    EXPECT_EQ(outcome->result.created, 3);
    EXPECT_EQ(outcome->fetched, 0);
    EXPECT_EQ(outcome->skipped, 0);
    EXPECT_TRUE(outcome->failed.empty());
    EXPECT_EQ(catalogue.calls, std::vector<std::string>{"Apply"});
    // The report counts links from the plan, so it shows 3 although none was tried.
    EXPECT_EQ(NewReport(plan, *outcome, false).photos.linked, 3);
  }
  EXPECT_EQ(fetcher.Started(), 0);
}

TEST(Apply, SkipsWhatWasFetchedFromTheSameLinkAndRetriesTheRest) {
  // One row for each path: same has its link on record, moved has another link on record,
  // failed-before has none, refused is rejected by the catalogue, broken fails in the fetcher and
  // bad/code fails in the gallery.
  SheetPlan plan = PlanOf({{"same", "https://x.kz/same.jpg"},
                           {"moved", "https://x.kz/new.jpg"},
                           {"failed-before", "https://x.kz/again.jpg"},
                           {"refused", "https://x.kz/refused.jpg"},
                           {"broken", "https://x.kz/bad.jpg"},
                           {"bad/code", "https://x.kz/code.jpg"}});
  FakeCatalogue catalogue;
  catalogue.sources = {{"same", "https://x.kz/same.jpg"}, {"moved", "https://x.kz/old.jpg"}};
  catalogue.result.rejected = {{"refused", "store: price \"x\" is not a price"}};
  FakeFetcher fetcher;
  FakeGallery gallery;
  auto outcome = Apply(base::Context::Background(), catalogue, &gallery, &fetcher, plan);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
  EXPECT_EQ(outcome->skipped, 1);
  // Only moved and failed-before were both downloaded and saved. The fetcher still started four
  // times, as broken and bad/code were tried too.
  EXPECT_EQ(outcome->fetched, 2);
  EXPECT_EQ(fetcher.Started(), 4);
  EXPECT_EQ(gallery.Saved(), (std::map<std::string, std::string>{{"moved", "https://x.kz/new.jpg"},
                                                                 {"failed-before", "https://x.kz/again.jpg"}}));
  // Keyed by article so that the comparison does not depend on which worker finished first.
  std::map<std::string, PhotoOutcome> failed;
  for (const PhotoOutcome& f : outcome->failed) failed[f.sku] = f;
  EXPECT_EQ(failed, (std::map<std::string, PhotoOutcome>{
                        {"broken", {"broken", "https://x.kz/bad.jpg", "photofetch: https://x.kz/bad.jpg answered 404"}},
                        {"bad/code",
                         {"bad/code", "https://x.kz/code.jpg",
                          "photos: article code \"bad/code\" may only contain letters, digits, - and _"}}}));

  // The refused row's link is neither fetched nor counted.
  Report report = NewReport(plan, *outcome, false);
  EXPECT_EQ(report.photos.linked, 6);
  // Here 6 is greater than 2 + 1 + 2; the one link left over belongs to the refused row.
  EXPECT_GT(report.photos.linked,
            report.photos.fetched + report.photos.skipped + static_cast<int64_t>(report.photos.failed.size()));

  // Stored photos are recorded first with their place, then the failures with their reasons.
  ASSERT_EQ(catalogue.records.size(), 4u);
  std::map<std::string, store::PhotoRecord> stored, failures;
  // Only the split between the halves is fixed: records 0 and 1 are stored photos, 2 and 3 are
  // failures. Within a half the order may vary, hence the maps by article.
  for (size_t i = 0; i < 2; ++i) stored[catalogue.records[i].sku] = catalogue.records[i];
  for (size_t i = 2; i < 4; ++i) failures[catalogue.records[i].sku] = catalogue.records[i];
  EXPECT_EQ(stored["moved"], (store::PhotoRecord{"moved", "photos/moved.jpg", "https://x.kz/new.jpg", "", ""}));
  EXPECT_EQ(stored["failed-before"],
            (store::PhotoRecord{"failed-before", "photos/failed-before.jpg", "https://x.kz/again.jpg", "", ""}));
  EXPECT_EQ(failures["broken"], (store::PhotoRecord{"broken", "", "https://x.kz/bad.jpg", "",
                                                    "photofetch: https://x.kz/bad.jpg answered 404"}));
  EXPECT_TRUE(failures.contains("bad/code"));
  EXPECT_EQ(catalogue.calls.front(), "Apply");
  EXPECT_EQ(catalogue.calls[1], "FetchedPhotoSources");

  // The next import of the same sheet, once the store recorded the stored ones, fetches only
  // what failed.
  FakeCatalogue again;
  // This catalogue rejects nothing, so the formerly refused article now takes part, next to the
  // two links that fail again.
  again.sources = {{"same", "https://x.kz/same.jpg"},
                   {"moved", "https://x.kz/new.jpg"},
                   {"failed-before", "https://x.kz/again.jpg"}};
  FakeFetcher fetcher2;
  auto second = Apply(base::Context::Background(), again, &gallery, &fetcher2, plan);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->skipped, 3);
  EXPECT_EQ(FailedLinks(*second), (std::set<std::string>{"https://x.kz/bad.jpg", "https://x.kz/code.jpg"}));
  EXPECT_EQ(fetcher2.Started(), 3);  // the refused row's link is fetched now that its article is accepted
}

TEST(Apply, WorkersUpToFour) {
  struct {
    int links;
    int workers;
  } cases[] = {{1, 1}, {3, 3}, {10, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.links);
    SheetPlan plan = PlanOf(Links(c.links));
    FakeCatalogue catalogue;
    FakeFetcher fetcher;
    // Makes the first fetches wait for each other, so the expected peak is reached whatever the
    // scheduler does. Without it one quick worker could take several links before the others
    // start.
    fetcher.hold_until = c.workers;
    FakeGallery gallery;
    auto outcome = Apply(base::Context::Background(), catalogue, &gallery, &fetcher, plan);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->fetched, c.links);
    EXPECT_EQ(fetcher.MostInFlight(), c.workers);
    // Equal to the pool size even with ten links, which shows that workers take further links
    // rather than a thread being started for each.
    EXPECT_EQ(fetcher.Threads(), static_cast<size_t>(c.workers));
    EXPECT_EQ(gallery.Saved().size(), static_cast<size_t>(c.links));
  }
}

TEST(Apply, CancelledMidwayReportsTheDownloadsInFlightAndDropsTheRest) {
  SheetPlan plan = PlanOf(Links(10));
  FakeCatalogue catalogue;
  catalogue.result.created = 10;
  FakeFetcher fetcher;
  fetcher.block_on_context = true;
  FakeGallery gallery;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    // Cancelling only once four downloads are under way fixes which ones are caught in flight.
    // Nothing else ends those fetches, so with a pool of fewer than four this thread, and the test
    // with it, would hang.
    fetcher.AwaitStarted(4);
    cancel();
  });
  auto outcome = Apply(ctx, catalogue, &gallery, &fetcher, plan);
  // Joined before the first ASSERT, which may return from the test; destroying a thread that is
  // still joinable ends the program.
  canceller.join();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
  EXPECT_EQ(outcome->result.created, 10);  // the catalogue change stands
  EXPECT_EQ(outcome->fetched, 0);
  // Workers take links in plan order, so the first four are the ones in flight. The other six are
  // neither fetched nor listed as failed.
  EXPECT_EQ(FailedLinks(*outcome), (std::set<std::string>{"https://x.kz/0.jpg", "https://x.kz/1.jpg",
                                                          "https://x.kz/2.jpg", "https://x.kz/3.jpg"}));
  for (const PhotoOutcome& f : outcome->failed) EXPECT_EQ(f.reason, "context canceled");
  EXPECT_EQ(fetcher.Started(), 4);
  // Failures are still recorded after the cancel: four records for the four interrupted downloads.
  EXPECT_EQ(catalogue.records.size(), 4u);
}

TEST(Apply, ErrorsOfTheCatalogue) {
  SheetPlan plan = PlanOf(Links(3));
  FakeFetcher fetcher;
  FakeGallery gallery;
  {
    FakeCatalogue catalogue;
    catalogue.apply_error = base::Error::New("store: an empty full feed would delist the whole catalogue");
    auto outcome = Apply(base::Context::Background(), catalogue, &gallery, &fetcher, plan);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(base::Is(outcome.error(), *catalogue.apply_error));
    // When the feed itself is refused, nothing else is asked of the catalogue.
    EXPECT_EQ(catalogue.calls, std::vector<std::string>{"Apply"});
  }
  {
    FakeCatalogue catalogue;
    catalogue.sources_error = base::Error::New("store: reading photo sources: busy");
    auto outcome = Apply(base::Context::Background(), catalogue, &gallery, &fetcher, plan);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(base::Is(outcome.error(), *catalogue.sources_error));
    // The feed was already stored when reading the sources failed, so an error from Apply does not
    // mean that the catalogue is unchanged.
    EXPECT_EQ(catalogue.applied.size(), 1u);
  }
  // Checked before the next block, which uses the same fetcher and does start downloads.
  EXPECT_EQ(fetcher.Started(), 0);
  {
    // The first recording error ends the work; the photographs stay stored.
    FakeCatalogue catalogue;
    catalogue.fail_record_at = 2;
    auto outcome = Apply(base::Context::Background(), catalogue, &gallery, &fetcher, plan);
    ASSERT_FALSE(outcome.has_value());
    // Which article is recorded second depends on the workers, so only the part of the message
    // shared by A0, A1 and A2 is compared.
    EXPECT_TRUE(outcome.error().Message().starts_with("store: recording the photo of A")) << outcome.error().Message();
    EXPECT_EQ(catalogue.records.size(), 2u);
    // All three pictures were saved although recording stopped at the second, so the gallery can
    // hold a photo that the catalogue has no record of.
    EXPECT_EQ(gallery.Saved().size(), 3u);
  }
}

TEST(Apply, ApplyCatalogueThenFetchPhotos) {
  SheetPlan plan = PlanOf(Links(2));
  FakeCatalogue catalogue;
  catalogue.result.renamed = {{"OLD", "A0"}};
  // The two halves of Apply called separately. The outcome of the first is handed to the second,
  // which adds the photo counts and must carry the catalogue's result through unchanged.
  auto outcome = ApplyCatalogue(catalogue, plan);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->result.renamed.size(), 1u);
  EXPECT_EQ(catalogue.applied.at(0), plan.feed);
  FakeFetcher fetcher;
  FakeGallery gallery;
  auto done = FetchPhotos(base::Context::Background(), catalogue, &gallery, &fetcher, plan, *outcome);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->fetched, 2);
  EXPECT_EQ(done->result, outcome->result);
}

TEST(Preview, CountsWithoutFetching) {
  // Three links and one article without a photo; plain must not show up in either photo count.
  SheetPlan plan = PlanOf(
      {{"same", "https://x.kz/same.jpg"}, {"new", "https://x.kz/new.jpg"}, {"refused", "https://x.kz/refused.jpg"}},
      {"plain"});
  FakeCatalogue catalogue;
  catalogue.sources = {{"same", "https://x.kz/same.jpg"}};
  catalogue.result.created = 3;
  catalogue.result.rejected = {{"refused", "bad price"}};
  auto outcome = Preview(catalogue, plan);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->skipped, 1);
  EXPECT_EQ(outcome->fetched, 2);  // the refused row's link counts as would-fetch
  EXPECT_TRUE(outcome->failed.empty());
  // RecordPhoto is missing from the calls, so a preview leaves no trace of the photos it counted.
  EXPECT_EQ(catalogue.calls, (std::vector<std::string>{"Preview", "FetchedPhotoSources"}));

  // Set on the same catalogue only now, after the calls of the successful preview were compared.
  catalogue.preview_error = base::Error::New("store: mode \"weekly\" is neither full nor partial");
  auto failed = Preview(catalogue, plan);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(base::Is(failed.error(), *catalogue.preview_error));
}

}  // namespace
}  // namespace sheetimport
