/*
 * Checks the report made from a hand-filled plan and outcome, without a workbook or a database.
 * One filled case covers the arithmetic, the sorting, the summary line and the exact JSON; a bare
 * one shows which keys vanish when there is nothing to list.
 */
#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/sheetimport/sheetimport.h"

namespace sheetimport {
namespace {

TEST(Report, FromPlanAndOutcome) {
  SheetPlan plan;
  plan.sheet = "Товары";
  plan.header_row = 3;
  // The map orders keys as text, so "AA" comes between "A" and "B" in the JSON, not in spreadsheet
  // order.
  plan.recognised = {{"A", "barcode"}, {"B", "name"}, {"AA", "category 1"}};
  plan.ignored = {"Примечание"};
  // The empty name here and in the first rejection must leave no "name" key in the JSON.
  plan.repaired = {{4, "1234565", "00000001234565", ""}};
  plan.rejected = {{5, "нет наименования", ""}, {6, "нет штрихкода", "Сок"}};
  plan.photos = {{"A", "https://x.kz/a.jpg"}, {"B", "https://x.kz/b.jpg"}};
  plan.categories = {"Напитки / Соки"};
  SheetOutcome outcome;
  outcome.result.created = 5;
  outcome.result.updated = 3;
  outcome.result.review = 2;
  // Given out of order so that the sorting in NewReport shows.
  outcome.result.new_groups = {"Соки", "Напитки"};
  outcome.result.rejected = {{"C", "bad price"}};
  outcome.fetched = 1;
  outcome.failed = {{"B", "https://x.kz/b.jpg", "photofetch: x.kz answered 404"}};

  Report report = NewReport(plan, outcome, false);
  EXPECT_EQ(report.sellable, 6);
  EXPECT_EQ(report.need_decision, (std::vector<std::string>{"Напитки", "Соки"}));
  EXPECT_EQ(report.Summary(), "лист «Товары»: +5 ~3, ждут решения 2, фото 1");
  // Comparing the whole string also fixes the key order.
  EXPECT_EQ(base::MustEncodeJSON(ReportJSON(report)),
            R"({"dry":false,"sheet":"Товары","headerRow":3,"created":5,"updated":3,"held":2,"sellable":6,)"
            R"("needDecision":["Напитки","Соки"],"recognised":{"A":"barcode","AA":"category 1","B":"name"},)"
            R"("ignored":["Примечание"],"repaired":[{"row":4,"was":"1234565","now":"00000001234565"}],)"
            R"("rejected":[{"row":5,"reason":"нет наименования"},{"row":6,"reason":"нет штрихкода","name":"Сок"}],)"
            R"("categories":["Напитки / Соки"],"photos":{"linked":2,"fetched":1,"skipped":0,)"
            R"("failed":[{"sku":"B","url":"https://x.kz/b.jpg","reason":"photofetch: x.kz answered 404"}]},)"
            R"("refused":[{"sku":"C","reason":"bad price"}]})");

  // A dry run with nothing to tell keeps only the figures and the photos.
  SheetPlan bare;
  // The zero figures and the dry flag stay, while empty lists go, "failed" inside photos included.
  bare.sheet = "S";
  bare.header_row = 1;
  EXPECT_EQ(base::MustEncodeJSON(ReportJSON(NewReport(bare, SheetOutcome{}, true))),
            R"({"dry":true,"sheet":"S","headerRow":1,"created":0,"updated":0,"held":0,"sellable":0,)"
            R"("photos":{"linked":0,"fetched":0,"skipped":0}})");
}

}  // namespace
}  // namespace sheetimport
