/*
 * Turns a parsed plan and the outcome of its import, real or previewed, into the report for the
 * manager console. NewReport gathers the figures; Summary and ReportJSON then render them as one
 * line of text or as JSON.
 */
#include <algorithm>

#include "core/base/format.h"
#include "core/sheetimport/sheetimport.h"
#include "core/sheetimport/sheetimport_json.h"

namespace sheetimport {

Report NewReport(const SheetPlan& plan, const SheetOutcome& outcome, bool dry) {
  const store::Result& r = outcome.result;
  Report report;
  report.dry = dry;
  report.sheet = plan.sheet;
  report.header_row = plan.header_row;
  report.created = r.created;
  report.updated = r.updated;
  report.held = r.review;
  // Held articles are already among the created and updated ones: 5 created, 3 updated and 2 held
  // leave 6.
  report.sellable = r.created + r.updated - r.review;
  report.need_decision = r.new_groups;
  std::sort(report.need_decision.begin(), report.need_decision.end());
  report.recognised = plan.recognised;
  report.ignored = plan.ignored;
  report.repaired = plan.repaired;
  report.rejected = plan.rejected;
  report.categories = plan.categories;
  // Counts the plan's links, so it can exceed fetched, skipped and failed together when articles
  // were refused.
  report.photos.linked = static_cast<int64_t>(plan.photos.size());
  report.photos.fetched = outcome.fetched;
  report.photos.skipped = outcome.skipped;
  report.photos.failed = outcome.failed;
  report.refused = r.rejected;
  return report;
}

std::string Report::Summary() const {
  return base::Sprintf("лист «%s»: +%d ~%d, ждут решения %d, фото %d", sheet, created, updated, held, photos.fetched);
}

base::json::value ReportJSON(const Report& report) { return kReportJSON.Tree(report); }

}  // namespace sheetimport
