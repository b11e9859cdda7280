// The shop link: keeps a lane that belongs to a shop server in step with it while the lane runs.
// Every 10 s a check probes the fiscal operator, asks the shop server whether it answers, tells
// the lane service whether the lane may sell, pulls the shop's shared configuration by revision
// (or seeds an empty server with this lane's configuration and catalogue) and sends the outbox;
// every second a heartbeat posts the lane's state and then carries out the approvals decided at
// the shop server and the back room's instructions. ReportText words an X or Z report for the
// back room and the automatic Z reports.
//
// Check and Run are the task's: one Run at a time, and Check only before Run starts. The mutex
// guards the revision and the up/down state; the lane service, the manager console store, the
// database and the client lock for themselves, and the link holds no lock while calling them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/lane/request.h"
#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/server/maintenance.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/mutex.h"
#include "core/base/time.h"
#include "core/config/config.h"
#include "core/fiscal/fiscal.h"
#include "core/hub/client.h"
#include "core/hub/ledger.h"
#include "core/hub/link.h"
#include "core/hub/shared.h"
#include "core/store/db.h"

namespace shop {

// The short Russian text of a fiscal X or Z report: shift, sales, refunds, then the payment kinds,
// the receipts the fiscal data operator has not received and the closing, sorted together in
// byte order; lines joined by a line feed, no final one.
std::string ReportText(const fiscal::Report& report);

// The id the heartbeat gives an attendant request that can be approved or denied:
// "<lane>:<transaction>:<kind>:<line>", the transaction being "at-" and the Unix nanoseconds of
// the request's waiting-since time when no basket is open.
std::string ApprovalID(const std::string& lane_id, const std::string& transaction_id, const lane::Request& request);

// What the heartbeat takes besides the screen document and the requests.
struct BeatFacts {
  std::string lane_id{};
  std::string store_name{};
  std::string health{};  // the lane health's detail
  int64_t backlog = 0;   // records waiting in the outbox
  base::Time at{};       // the system's time
};

// The heartbeat of one look at the lane: the screen document's state and lines, every request,
// the approvable ones under ApprovalID, and the responses not yet reported.
hub::Heartbeat HeartbeatOf(const lane::Snapshot& snap, const std::vector<lane::Request>& requests,
                           std::vector<hub::Response> responses, const BeatFacts& facts);

// The shared configuration offered to a shop server that holds none: the lane's shop section,
// rules and staff (PIN hashes only: a plain PIN is never sent), its shop-wide lane settings and,
// under its own id, its register, terminals and pay buttons.
hub::SharedConfig SharedFrom(const config::Config& cfg);

// The shop link's errors for a central decision it will not apply.
const base::Error& ErrNotWaiting();  // "shop: the approval is not waiting on this lane"
const base::Error& ErrOtherLane();   // "shop: the decision is for another lane"

struct Periods {
  base::Duration check = base::seconds(10);
  base::Duration heartbeat = base::seconds(1);
};

class Link {
 public:
  struct Parts {
    std::shared_ptr<hub::Client> client;
    std::shared_ptr<hub::Ledger> ledger;
    std::shared_ptr<store::DB> db;  // the local catalogue and the attendant responses
    std::shared_ptr<lane::Service> svc;
    std::shared_ptr<admin::Store> admin;  // owns the configuration, applies shared configuration
    config::Config cfg;                   // the lane's configuration at start
    std::shared_ptr<base::Logger> log;
    std::shared_ptr<server::Maintenance> maintenance;  // may be null: no terminal checks
    Periods periods{};
    base::Clock system_now = base::SystemClock();  // the heartbeat's time: the system's, not the lane's
  };

  // Every part but maintenance must be set.
  explicit Link(Parts parts);
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // One check: true when the shop server answered and its configuration is applied or may wait
  // for the customer at the lane. Every failure is told to the lane service and the log.
  bool Check(const base::Context& ctx);
  // The check every periods.check and the heartbeat every periods.heartbeat, never at once, until
  // ctx ends. Ticks that fall due while a step runs collapse into one per kind.
  void Run(const base::Context& ctx);

  // One heartbeat and, when the shop server took it, the decisions and commands it holds: true
  // when it took it.
  bool Heartbeat(const base::Context& ctx);
  // The decisions of the shop server, each applied when it answers an approval waiting now, and
  // each acknowledged.
  void ApplyDecisions(const base::Context& ctx);
  // The back room's instructions, run and answered in order, none while a customer is at the lane.
  void RunCommands(const base::Context& ctx);

  // The revision of the last shared configuration applied; empty before the first.
  std::string Revision() const;

 private:
  base::Status SyncConfig(const base::Context& ctx);
  // Whether the catalogue was offered, with the offer's error.
  std::pair<bool, base::Status> SeedCatalog(const base::Context& ctx);
  base::Status ApplyDecision(const hub::ApprovalDecision& decision);
  std::pair<bool, std::string> RunCommand(const base::Context& ctx, const hub::Command& command);
  std::pair<bool, std::string> CheckTerminal(const std::string& name, const lane::Staff& staff);
  std::pair<bool, std::string> Refund(const base::Context& ctx, const std::string& fiscal_id,
                                      const hub::Command& command, const lane::Staff& staff);

  const Parts parts_;
  const std::string lane_id_;
  // Replaced only by the task after an applied shared configuration, and read only by it.
  config::Config cfg_;

  mutable base::Mutex mu_;
  std::string revision_ GUARDED_BY(mu_);
  bool was_up_ GUARDED_BY(mu_) = false;
};

}  // namespace shop
