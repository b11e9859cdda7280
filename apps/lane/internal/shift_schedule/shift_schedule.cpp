// The schedule's passes, the report files and the queue of copies for the shop server.
#include "apps/lane/internal/shift_schedule/shift_schedule.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "apps/lane/internal/shop/shop.h"
#include "core/base/file.h"
#include "core/base/format.h"
#include "core/hub/link.h"

namespace shift_schedule {

using base::Attr;

namespace {

constexpr std::string_view kText = ".txt";
constexpr std::string_view kPending = ".pending.json";
// A queue file is a few hundred bytes; anything far larger is not one.
constexpr size_t kQueueFileLimit = size_t{1} << 20;

// Writes data under a temporary name of its own beside path (".<name>.XXXXXX.tmp", which no
// listing of reports or queue files takes), synced, then renames it into place and syncs the
// folder, so that path holds the whole text or nothing, also after a crash.
base::Status WriteInPlace(const std::string& dir, const std::string& name, std::string_view data, unsigned mode,
                          const std::function<void(const std::string&)>& before_rename) {
  const std::string path = dir + "/" + name;
  base::Result<std::string> temporary = base::file::WriteUnique(dir + "/." + name + ".", ".tmp", data, mode);
  if (!temporary) return base::Fail(temporary.error());
  if (before_rename) before_rename(*temporary);
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary->c_str());
    return base::Fail(base::Errorf("file: rename %s %s: %s", *temporary, path, std::strerror(err)));
  }
  return base::file::SyncDir(dir);
}

// The regular files of dir whose names end in suffix, in ascending order of name.
std::vector<std::string> FilesEndingIn(const std::string& dir, std::string_view suffix) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = ::readdir(folder)) {
    std::string_view name = entry->d_name;
    if (!name.ends_with(suffix) || name.starts_with(".")) continue;
    struct stat info {};
    if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    names.emplace_back(name);
  }
  ::closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string ReportID(const std::string& lane_id, const base::Time& generated_at) {
  const base::Civil c = generated_at.UTC().ToCivil();
  return base::Sprintf("auto-z-%s-%04d%02d%02dT%02d%02d%02dZ", lane_id, c.year, c.month, c.day, c.hour, c.minute,
                       c.second);
}

std::string ReportFileName(const std::string& lane_id, const base::Time& generated_at) {
  std::string safe = lane_id;
  for (char& ch : safe) {
    const bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                      ch == '_' || ch == '-';
    if (!keep) ch = '_';
  }
  return ReportID(safe, generated_at);
}

Schedule::Schedule(Options options) : o_(std::move(options)) {}

void Schedule::Run(const base::Context& ctx) {
  const auto& timers = ctx.Timers();
  const base::Duration every = o_.period > base::Duration::zero() ? o_.period : base::seconds(10);
  bool within = o_.svc->WithinHours();
  auto next = timers->Now();
  while (true) {
    const bool now_within = o_.svc->WithinHours();
    Tick(ctx, now_within, !within && now_within);
    within = now_within;
    const auto now = timers->Now();
    while (next <= now) next += every;  // a pass that ran long drops the ticks it missed
    if (ctx.WaitFor(next - now)) return;
  }
}

void Schedule::Tick(const base::Context& ctx, bool within, bool entered) {
  RetryAutomaticReports(ctx);
  const lane::ShiftState shift = o_.svc->Shift();
  if (within) {
    if (entered && !shift.ready) {
      if (base::Status opened = o_.svc->OpenShift(ctx, kScheduler.id); !opened) {
        o_.log->Warn("could not prepare the fiscal shift at opening time", {Attr("err", opened.error())});
      }
    }
    return;
  }
  if (!shift.ready) return;
  if (!shift.open && o_.svc->CloseEmptyPendingShift()) {
    o_.log->Info("working hours ended with no fiscal receipts");
    return;
  }
  base::Result<fiscal::Report> report = o_.svc->CloseShift(ctx, kScheduler);
  if (!report) {
    // A customer at the lane, or no shift to close: the next pass tries again, quietly.
    if (base::Is(report.error(), lane::ErrBusy()) ||
        report.error().Message().find("no fiscal shift") != std::string::npos) {
      return;
    }
    o_.log->Warn("automatic Z-report will be retried", {Attr("err", report.error())});
    return;
  }
  SaveAutomaticReport(shop::ReportText(*report), report->generated_at);
}

void Schedule::SaveAutomaticReport(const std::string& text, base::Time generated_at) {
  if (generated_at.IsZero()) generated_at = o_.clock();
  const std::string id = ReportID(o_.lane_id, generated_at);
  const std::string name = ReportFileName(o_.lane_id, generated_at);
  if (base::Status made = base::file::MakeDirs(o_.reports_dir, 0755); !made) {
    o_.log->Err("could not create the fiscal report directory", {Attr("err", made.error())});
    return;
  }
  const std::string path = o_.reports_dir + "/" + name + std::string(kText);
  // The name is made of safe bytes only; this is the last guard that it stays in the folder.
  if (name.find('/') != std::string::npos || base::file::DirOf(path) != base::file::DirOf(o_.reports_dir + "/x")) {
    o_.log->Err("could not save the automatic Z-report",
                {Attr("err", base::Errorf("shift_schedule: %q is not a report name", name)), Attr("report", text)});
    return;
  }
  if (base::Status saved = WriteInPlace(o_.reports_dir, name + std::string(kText), text + "\n", 0644, o_.before_rename);
      !saved) {
    // The text is kept in the log, so the report is not lost with the file.
    o_.log->Err("could not save the automatic Z-report", {Attr("err", saved.error()), Attr("report", text)});
    return;
  }
  if (!o_.client) {
    o_.log->Info("automatic Z-report saved on this lane", {Attr("file", path)});
    return;
  }
  const hub::AutomaticReport queued{.id = id, .kind = "zclose", .generated_at = generated_at, .detail = text};
  if (base::Status written = WriteInPlace(o_.reports_dir, name + std::string(kPending),
                                          hub::kAutomaticReportJSON.Text(queued), 0600, o_.before_rename);
      !written) {
    o_.log->Err("could not queue the Z-report for the shop server", {Attr("err", written.error())});
    return;
  }
  RetryAutomaticReports(base::Context::Background());
}

void Schedule::RetryAutomaticReports(const base::Context& ctx) {
  if (!o_.client) return;
  for (const std::string& name : FilesEndingIn(o_.reports_dir, kPending)) {
    const std::string path = o_.reports_dir + "/" + name;
    base::Result<std::string> text = base::file::ReadWhole(path, kQueueFileLimit);
    if (!text) continue;
    hub::AutomaticReport report;
    // A document without the id of a report is no queued report: it stays, unsent.
    if (!base::DecodeJSON(*text, base::DecodeMode::kLenient, report) || report.id.empty()) continue;
    auto [upload, cancel] = base::Context::WithTimeout(ctx, o_.upload_limit);
    hub::Exchange sent =
        o_.client->Do(upload, "POST", "/api/v1/reports", hub::kAutomaticReportJSON.Text(report), nullptr);
    cancel();
    if (!sent.err) return;                      // the rest wait for the next pass
    if (::unlink(path.c_str()) != 0) continue;  // sent again by a later pass
    o_.log->Info("automatic Z-report copied to the shop server", {Attr("report", report.id)});
  }
}

}  // namespace shift_schedule
