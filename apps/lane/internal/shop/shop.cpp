// The check, the configuration by revision, the seeding of an empty server, the heartbeat and
// the loop that runs them.
#include "apps/lane/internal/shop/shop.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/format.h"
#include "core/release/release.h"

namespace shop {

using base::Attr;

namespace {

// How many attendant responses one heartbeat reports.
constexpr int kResponsesPerBeat = 50;

}  // namespace

std::string ApprovalID(const std::string& lane_id, const std::string& transaction_id, const lane::Request& request) {
  const std::string transaction =
      transaction_id.empty() ? base::Sprintf("at-%d", request.since.UnixNano()) : transaction_id;
  return base::Sprintf("%s:%s:%s:%d", lane_id, transaction, request.kind, request.line_id);
}

// The revision is not set here, so the offered document goes out without one. The lane learns the
// revision only by fetching the document back in a later check.
hub::SharedConfig SharedFrom(const config::Config& cfg) {
  hub::SharedConfig shared{.store = cfg.store,
                           .rules = cfg.rules,
                           .staff = cfg.staff,
                           .languages = cfg.lane.languages,
                           .max_basket_items = cfg.lane.max_basket_items,
                           .manual_weight = cfg.lane.manual_weight,
                           .picker_all = cfg.lane.picker_all,
                           .bag_skus = cfg.lane.bag_skus,
                           .pay_buttons = cfg.lane.pay_buttons,
                           .opens_at = cfg.lane.opens_at,
                           .closes_at = cfg.lane.closes_at};
  // The shop server keeps PIN hashes; a PIN typed into a document not yet stored stays here.
  for (config::Staff& member : shared.staff) member.pin.clear();
  // The document has one entry per lane. A seeding lane can speak only for itself, so the map
  // holds just its own id.
  shared.lanes[cfg.lane.id] =
      hub::LaneSettings{.kkm = cfg.lane.kkm, .terminals = cfg.lane.terminals, .pay_buttons = cfg.lane.pay_buttons};
  return shared;
}

// Members are initialized in declaration order, so parts_ is filled first. The other two must read
// from parts_, because the parameter has been moved from by then.
Link::Link(Parts parts) : parts_(std::move(parts)), lane_id_(parts_.cfg.lane.id), cfg_(parts_.cfg) {}

std::string Link::Revision() const {
  base::MutexLock lock(mu_);
  return revision_;
}

// The order decides what the lane service hears. It is told the server is usable only after the
// ping and the configuration step have passed, and each early return has already reported why the
// lane may not sell.
bool Link::Check(const base::Context& ctx) {
  base::Logger& log = *parts_.log;
  // The fiscal probe comes before the ping because every SetConnectivity call below needs its
  // result, including the one for an unreachable server.
  const lane::Health probe = parts_.svc->ProbeFiscal(ctx);
  auto [health, pinged] = parts_.client->Ping(ctx);
  if (!pinged) {
    parts_.svc->SetConnectivity(probe.ofd_online, false, "shop server unreachable: " + pinged.error().Message());
    bool was_up = false;
    {
      base::MutexLock lock(mu_);
      // The exchange stores the new state and returns the old one, so a run of failed checks logs
      // the loss once. The flag starts false, which keeps a failure before the first success out
      // of the error log. The lock ends before anything is logged.
      was_up = std::exchange(was_up_, false);
    }
    if (was_up) {
      log.Err("lost the shop server; the lane will not sell until it is back",
              {Attr("server", parts_.client->Base()), Attr("err", pinged.error())});
    }
    return false;
  }
  bool was_up = false;
  {
    base::MutexLock lock(mu_);
    was_up = std::exchange(was_up_, true);
  }
  if (!was_up && probe.online) {
    log.Info("the shop server is answering",
             {Attr("server", parts_.client->Base()), Attr("store", health.store), Attr("articles", health.articles)});
  }

  if (base::Status synced = SyncConfig(ctx); !synced) {
    // A busy lane is not a failure. SyncConfig left the revision as it was, so the next check asks
    // for the same document again, and this check carries on with the old configuration.
    if (base::Is(synced.error(), lane::ErrBusy())) {
      log.Info("shop configuration changed during a basket; it will apply after the customer finishes");
    } else {
      parts_.svc->SetConnectivity(probe.ofd_online, false,
                                  "shop configuration unavailable: " + synced.error().Message());
      log.Err("could not synchronize shop configuration; the lane will not sell", {Attr("err", synced.error())});
      return false;
    }
  }

  // The count comes from the ping at the start of this check. Seeding is optional work: a failure
  // is only a warning and the lane goes on to sell.
  if (health.articles == 0) {
    auto [seeded, sent] = SeedCatalog(ctx);
    if (!sent) {
      log.Warn("could not seed the empty shop server catalogue", {Attr("err", sent.error())});
    } else if (seeded) {
      log.Info("seeded the empty shop server from this lane");
    }
  }

  // This has to follow the configuration step. Any earlier, and the lane could be told to sell
  // just before a document it cannot apply stops it.
  parts_.svc->SetConnectivity(probe.ofd_online, true, probe.detail);
  parts_.ledger->Drain();
  (void)Heartbeat(ctx);
  return true;
}

// There are three good answers: the server has no document, so this lane offers its own; it has
// nothing newer; or it sends a document to apply. Any error goes back to Check, which tells a busy
// lane from a real failure.
base::Status Link::SyncConfig(const base::Context& ctx) {
  const std::string have = Revision();
  base::Result<hub::Client::ConfigAnswer> answer = parts_.client->Config(ctx, have);
  if (!answer) return base::Fail(answer.error());
  // After the offer the revision stays empty, so the next check sends no known revision, gets the
  // stored document and applies it like any other.
  if (!answer->found) {
    // The document carries credentials and PIN hashes: it goes to the shop server, never the log.
    if (base::Status put = parts_.client->PutConfig(SharedFrom(parts_.admin->Config())); !put) return put;
    parts_.log->Info("seeded the empty shop server configuration from this lane");
    return base::Ok();
  }
  if (!answer->doc) return base::Ok();  // nothing newer than what the lane applied
  // The revision is recorded only after the document is applied. Recorded earlier, a refused or
  // postponed document would count as known and not be asked for again.
  if (base::Status applied = parts_.admin->ApplyShared(*answer->doc); !applied) return applied;
  {
    base::MutexLock lock(mu_);
    revision_ = answer->doc->revision;
  }
  // The heartbeat takes the lane id and store name from this copy, so it is refreshed with each
  // applied document.
  cfg_ = parts_.admin->Config();
  parts_.log->Info("applied shop configuration", {Attr("revision", answer->doc->revision)});
  return base::Ok();
}

// The flag says whether an offer was made, not whether it arrived. An empty lane gives false with
// no error, a failed database read gives false with the error, and a refused post gives true with
// the error, so the caller looks at the error first.
std::pair<bool, base::Status> Link::SeedCatalog(const base::Context& ctx) {
  base::Result<std::vector<products::Product>> articles = parts_.db->Products();
  if (!articles) return {false, base::Fail(articles.error())};
  if (articles->empty()) return {false, base::Ok()};
  base::Result<std::vector<products::EmbeddedBarcode>> templates = parts_.db->EmbeddedBarcodes();
  if (!templates) return {false, base::Fail(templates.error())};
  hub::Catalog offer{.products = std::move(*articles), .embedded_barcodes = std::move(*templates)};
  hub::Exchange sent = parts_.client->Do(ctx, "POST", "/api/v1/catalog", hub::kCatalogJSON.Text(offer), nullptr);
  return {true, sent.err};
}

hub::Heartbeat HeartbeatOf(const lane::Snapshot& snap, const std::vector<lane::Request>& requests,
                           std::vector<hub::Response> responses, const BeatFacts& facts) {
  hub::Heartbeat beat{.lane_id = facts.lane_id,
                      .store_name = facts.store_name,
                      .version = release::ThisBuild().version,
                      .online = snap.online,
                      .health = facts.health,
                      .shift_open = snap.shift_open,
                      .phase = snap.phase,
                      .total = snap.total,
                      .items = snap.item_count,
                      .requests = static_cast<int64_t>(requests.size()),
                      .catalog = "server",
                      .backlog = facts.backlog,
                      .responses = std::move(responses),
                      .at = facts.at};
  for (const lane::Request& r : requests) {
    // A request that can be neither approved nor denied is still in the request count above but
    // gets no entry here. Three requests with one deniable give a count of 3 and one approval.
    if (!r.can_approve && !r.can_deny) continue;
    // The transaction id is passed on as it is, so without a basket this field is empty while the
    // id carries the "at-" time.
    beat.approvals.push_back(hub::ApprovalRequest{.id = ApprovalID(facts.lane_id, snap.transaction_id, r),
                                                  .lane_id = facts.lane_id,
                                                  .transaction_id = snap.transaction_id,
                                                  .kind = r.kind,
                                                  .line_id = r.line_id,
                                                  .item = r.item,
                                                  .category = r.category,
                                                  .min_age = r.min_age,
                                                  .detail = r.detail,
                                                  .can_approve = r.can_approve,
                                                  .can_deny = r.can_deny,
                                                  .urgent = r.urgent,
                                                  .since = r.since});
  }
  beat.lines.reserve(snap.lines.size());
  for (const lane::LineView& line : snap.lines) {
    beat.lines.push_back(hub::BasketLine{.name = line.name,
                                         .qty = line.qty,
                                         .total = line.total,
                                         .restricted = line.restricted,
                                         .min_age = line.min_age});
  }
  return beat;
}

bool Link::Heartbeat(const base::Context& ctx) {
  // State and requests come from one call, so the approval ids join a transaction with the
  // requests that were seen together with it.
  auto [snap, requests] = parts_.svc->SnapshotAndRequests();
  base::Result<std::vector<hub::Response>> unsent = parts_.db->UnsentResponses(kResponsesPerBeat);
  // When the responses cannot be read the heartbeat still goes out, only without them.
  std::vector<hub::Response> responses = unsent ? std::move(*unsent) : std::vector<hub::Response>{};
  // The responses are copied, not moved, because the same list is needed below to mark what was
  // sent.
  const hub::Heartbeat beat = HeartbeatOf(snap, requests, responses,
                                          BeatFacts{.lane_id = cfg_.lane.id,
                                                    .store_name = cfg_.store.name,
                                                    .health = parts_.svc->Health().detail,
                                                    .backlog = parts_.svc->Backlog().first,
                                                    .at = parts_.system_now()});
  hub::ShopReply reply;
  hub::Exchange sent =
      parts_.client->Do(ctx, "POST", "/api/v1/lanes", hub::kHeartbeatJSON.Text(beat), hub::Into(reply));
  // A failed exchange leaves the responses unmarked for the next heartbeat, and neither decisions
  // nor commands are fetched.
  if (!sent.err) {
    parts_.log->Log(base::Level::kDebug, "heartbeat did not reach the shop server", {Attr("err", sent.err.error())});
    return false;
  }
  parts_.svc->SetReceiptEmail(reply.receipt_email);
  if (!responses.empty()) {
    // Only the responses this heartbeat carried are marked; one answered in the meantime waits for
    // the next.
    if (base::Status marked = parts_.db->MarkResponsesSent(responses); !marked) {
      parts_.log->Warn("could not mark response times as reported", {Attr("err", marked.error())});
    }
  }
  ApplyDecisions(ctx);
  RunCommands(ctx);
  return true;
}

void Link::Run(const base::Context& ctx) {
  const auto& timers = ctx.Timers();
  // A zero or negative period falls back to the default. The tick arithmetic below adds the period
  // until it passes now, and without a positive step it would not end.
  const base::Duration check_every =
      parts_.periods.check > base::Duration::zero() ? parts_.periods.check : Periods{}.check;
  const base::Duration beat_every =
      parts_.periods.heartbeat > base::Duration::zero() ? parts_.periods.heartbeat : Periods{}.heartbeat;
  auto next_check = timers->Now() + check_every;
  auto next_beat = timers->Now() + beat_every;
  // The first tick still ahead of now: the ticks missed while a step ran collapse into the one
  // that fell due.
  auto after = [](auto next, auto now, base::Duration every) {
    while (next <= now) next += every;
    // With next at 10 s, now at 34 s and a period of 10 s this returns 40 s, so ticks keep to
    // their original grid.
    return next;
  };
  while (true) {
    const auto now = timers->Now();
    const auto due = std::min(next_check, next_beat);
    if (due > now && ctx.WaitFor(due - now)) return;
    // An overdue tick skips the wait above, so the end of the run has to be tested here as well.
    if (ctx.Done()) return;
    const auto at = timers->Now();
    if (at >= next_check) {
      // The next tick is set before the step runs. When both kinds are due the check goes first,
      // and the heartbeat, still overdue, follows on the next turn without a wait.
      next_check = after(next_check, at, check_every);
      (void)Check(ctx);
    } else if (at >= next_beat) {
      next_beat = after(next_beat, at, beat_every);
      (void)Heartbeat(ctx);
    }
  }
}

}  // namespace shop
