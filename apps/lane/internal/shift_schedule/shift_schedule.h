// The shift schedule: a lane with working hours opens its fiscal shift when the hours begin and
// closes it with a Z report when they end, without a person. Every automatic Z report is kept as
// a text file in the data directory's reports folder; a lane linked to a shop server also queues
// it there (".pending.json") and copies it to the shop server until the copy is taken, so queued
// reports survive a restart.
//
// One task runs the schedule (Run); the shift operations take the lane service's lock, and the
// shop client guards itself. Nothing else writes or removes the queue files.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "apps/lane/internal/lane/lane.h"
#include "apps/lane/internal/lane/service.h"
#include "core/base/context.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/hub/client.h"

namespace shift_schedule {

// The staff in whose name the automatic Z report is made.
inline const lane::Staff kScheduler{.id = "scheduler", .name = "Автоматически", .role = "manager"};

// "auto-z-", the lane id, "-" and the time in UTC as 20261216T220509Z.
std::string ReportID(const std::string& lane_id, const base::Time& generated_at);
// The id as a file name: every byte of the lane id outside [A-Za-z0-9._-] becomes "_", so the
// name never leaves the reports folder.
std::string ReportFileName(const std::string& lane_id, const base::Time& generated_at);

struct Options {
  std::shared_ptr<lane::Service> svc;
  std::shared_ptr<hub::Client> client;  // null: no shop server, nothing is queued
  std::string lane_id;
  std::string reports_dir;  // the data directory's "reports"
  base::Clock clock;        // the lane's
  std::shared_ptr<base::Logger> log;
  base::Duration period = base::seconds(10);
  base::Duration upload_limit = base::seconds(8);  // one copy to the shop server
  // Tests: called with the temporary file's path once it is written and synced, before the
  // rename that puts it in place.
  std::function<void(const std::string& temporary)> before_rename{};
};

class Schedule {
 public:
  explicit Schedule(Options options);

  // A pass at once and every period until ctx ends; only a pass that finds the lane inside its
  // hours after one outside counts as entering them, so the first pass never does.
  void Run(const base::Context& ctx);
  // One pass: the queue, then the shift by the hours (within: the lane is within its hours now;
  // entered: and was not at the previous pass).
  void Tick(const base::Context& ctx, bool within, bool entered);
  // Stores one report (the clock's now for a zero time): the ".txt" file, and on a linked lane
  // the queue file and a copy at once. Every failure is an ERROR line.
  void SaveAutomaticReport(const std::string& text, base::Time generated_at);
  // One pass over the queue in name order: each copy taken by the shop server is removed, the
  // first refusal ends the pass, an unreadable file is skipped and kept.
  void RetryAutomaticReports(const base::Context& ctx);

 private:
  const Options o_;
};

}  // namespace shift_schedule
