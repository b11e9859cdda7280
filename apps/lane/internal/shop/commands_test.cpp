// Central decisions and back-room instructions carried out on the real lane service, read from
// and answered to a fake shop server; and the report text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/lane/internal/shop/shop.h"
#include "apps/lane/internal/shoptest/shoptest.h"
#include "core/base/json.h"

namespace shop {
namespace {

using shoptest::Rig;

// The link shares the rig's own service, ledger and client, so a test can check the effect of a
// run through the rig. Without a second argument maintenance is null, which is the case
// CheckTerminal answers with a refusal.
Link::Parts PartsOf(Rig& rig, std::shared_ptr<server::Maintenance> maintenance = nullptr) {
  return Link::Parts{.client = rig.client,
                     .ledger = rig.ledger,
                     .db = rig.db,
                     .svc = rig.svc,
                     .admin = rig.admin,
                     .cfg = rig.admin->Config(),
                     .log = rig.log,
                     .maintenance = std::move(maintenance)};
}

TEST(ReportText, ByteForByte) {
  // Amounts are given in hundredths: 150000 prints as 1500.00 and 25050 as 250.50. Cash is listed
  // before card here, while the expected text has card first, which shows the sorting.
  fiscal::Report report{.shift_number = 7,
                        .sales_count = 3,
                        .sales_total = money::Amount(150000),
                        .refunds_count = 1,
                        .refunds_total = money::Amount(25050),
                        .by_payment_kind = {{fiscal::PaymentKind::kCash, money::Amount(50000)},
                                            {fiscal::PaymentKind::kCard, money::Amount(100000)}},
                        .closed_shift = true,
                        .offline_backlog = 2};
  EXPECT_EQ(ReportText(report),
            "Смена №7\nПродажи: 3 на 1500.00\nВозвраты: 1 на 250.50\ncard: 1000.00\ncash: 500.00\n"
            "Не ушло в ОФД: 2\nСмена закрыта");
  // With no payment kinds, no backlog and an open shift only the three fixed lines remain, and no
  // newline follows the last.
  EXPECT_EQ(ReportText(fiscal::Report{.shift_number = 1}), "Смена №1\nПродажи: 0 на 0.00\nВозвраты: 0 на 0.00");
}

// --- Decisions ---

std::string DecisionJSON(const std::string& id, const std::string& request_id, const std::string& lane_id,
                         const std::string& kind, int64_t line, const std::string& action) {
  // Staff, role and reason are the same in every decision; the tests vary only what ApplyDecision
  // matches on or branches by.
  base::json::object d{
      {"id", id},          {"requestId", request_id},  {"laneId", lane_id},           {"kind", kind},
      {"lineId", line},    {"action", action},         {"staffId", "boss"},           {"staffName", "Гүлнар"},
      {"role", "manager"}, {"reason", "нет паспорта"}, {"at", "2026-03-10T07:00:00Z"}};
  return base::MustEncodeJSON(d);
}

// The id the heartbeat gave the waiting request of this kind and line; empty when none waits.
std::string WaitingID(Rig& rig, const std::string& kind, int64_t line) {
  // The id is computed with the same ApprovalID that ApplyDecision uses, so it matches as long as
  // the basket's transaction stays the same.
  auto [snap, requests] = rig.svc->SnapshotAndRequests();
  for (const lane::Request& r : requests) {
    if (r.kind == kind && r.line_id == line) return ApprovalID("L1", snap.transaction_id, r);
  }
  return "";
}

const lane::LineView* Line(const lane::Snapshot& snap, int64_t id) {
  // The search is by line id, not by position, so a line is still found after another has been
  // removed. The pointer leads into the given snapshot and must not outlive it.
  for (const lane::LineView& line : snap.lines) {
    if (line.id == id) return &line;
  }
  return nullptr;
}

TEST(Decisions, EachRowOfTheTable) {
  // A basket of vodka (line 1, waiting for an age check), bread (line 2), beer (line 3, its
  // unmarked package waiting for an attendant) and a customer's call.
  struct Case {
    const char* name;
    std::string kind;
    int64_t line;
    std::string action;
    std::string request;  // "" for the waiting request of kind and line; else this id
    std::string lane = "L1";
    // Looked for as a part of the logged line, not as the whole of it. The log escapes quotes
    // inside a value, so the rows that expect a quoted id spell each quote with a backslash before
    // it.
    std::string warning{};  // the err of the warning line; empty: applied
    // Runs on the snapshot taken after the decision. Refused rows use it to show that the basket
    // or the call is unchanged.
    std::function<void(const lane::Snapshot&)> check{};
  } cases[] = {
      {"age approved", "age_check", 1, "approve", "", "L1", "",
       [](const lane::Snapshot& s) { EXPECT_TRUE(Line(s, 1) && Line(s, 1)->age_approved); }},
      {"age denied", "age_check", 1, "deny", "", "L1", "", [](const lane::Snapshot& s) { EXPECT_FALSE(Line(s, 1)); }},
      {"unmarked package let through", "marking_override", 3, "approve", "", "L1", "",
       [](const lane::Snapshot& s) {
         ASSERT_TRUE(Line(s, 3));
         for (const lane::BlockView& b : Line(s, 3)->blocks) EXPECT_NE(b.code, "marking_required");
       }},
      {"call answered", "customer_call", 0, "approve", "", "L1", "",
       [](const lane::Snapshot& s) { EXPECT_FALSE(s.attendant_called); }},
      {"a call cannot be denied", "customer_call", 0, "deny", "", "L1",
       "unsupported central decision deny for customer_call",
       [](const lane::Snapshot& s) { EXPECT_TRUE(s.attendant_called); }},
      {"any other denial removes the line", "age_check", 1, "Deny", "", "L1",
       "unsupported central decision Deny for age_check", [](const lane::Snapshot& s) { EXPECT_TRUE(Line(s, 1)); }},
      {"a stale request", "age_check", 1, "deny", "L1:tx-old:age_check:1", "L1",
       "shop: the approval is not waiting on this lane: \\\"L1:tx-old:age_check:1\\\"",
       [](const lane::Snapshot& s) { EXPECT_TRUE(Line(s, 1)); }},
      {"a request of another kind", "marking_override", 1, "deny", "", "L1",
       "shop: the approval is not waiting on this lane", [](const lane::Snapshot& s) { EXPECT_TRUE(Line(s, 1)); }},
      {"another lane's decision", "age_check", 1, "deny", "", "L2",
       "shop: the decision is for another lane: \\\"L2\\\"", [](const lane::Snapshot& s) { EXPECT_TRUE(Line(s, 1)); }},
  };
  // Each row gets a fresh rig, since an applied decision changes the basket and would alter the
  // requests that the next row relies on.
  for (const Case& c : cases) {
    Rig rig;
    rig.Open();
    // The order of the scans fixes the line ids that the table uses: vodka 1, bread 2, beer 3.
    rig.Scan("vodka-500");
    rig.Scan("bread-500");
    rig.Scan("beer-500");
    // The call is raised in every row, so the customer_call request waits beside those of the
    // vodka and the beer, and ApplyDecision has to pick the right one among several.
    ASSERT_TRUE(rig.svc->CallAttendant("помогите").has_value());
    std::string request = c.request;
    // The other-lane row also gets the id of a request that really waits on L1, so its refusal can
    // come only from the lane check.
    if (request.empty()) request = WaitingID(rig, c.kind, c.line);
    // A decision naming another kind than the request it answers.
    if (c.kind == "marking_override" && c.line == 1) request = WaitingID(rig, "age_check", 1);
    // An empty id would be refused as not waiting, and a row that expects a refusal could then
    // pass for the wrong reason.
    ASSERT_FALSE(request.empty()) << c.name;
    rig.shop.Route(
        "GET /api/v1/decisions",
        httptest::JSON("{\"decisions\":[" + DecisionJSON("d/1", request, c.lane, c.kind, c.line, c.action) + "]}"));
    rig.shop.Route("POST /api/v1/decisions/*", httptest::JSON(R"({"ok":true})"));
    Link link(PartsOf(rig));
    link.ApplyDecisions(base::Context::Background());
    std::vector<std::string> warned = rig.Logged("central approval could not be applied");
    if (c.warning.empty()) {
      EXPECT_TRUE(warned.empty()) << c.name << ": " << testing::PrintToString(warned);
    } else {
      // Exactly one warning, so a refused decision is reported once and the acknowledgement that
      // follows adds no warning of this kind.
      ASSERT_EQ(warned.size(), 1u) << c.name;
      EXPECT_NE(warned[0].find("decision=d/1"), std::string::npos) << warned[0];
      EXPECT_NE(warned[0].find(c.warning), std::string::npos) << c.name << ": " << warned[0];
    }
    c.check(rig.svc->Snapshot());
    // Acknowledged in every case, the id as one path segment.
    std::vector<httptest::Request> acks = rig.Under("POST /api/v1/decisions/");
    // Refused rows are acknowledged too, since ApplyDecisions does so whatever the outcome.
    ASSERT_EQ(acks.size(), 1u) << c.name;
    // The slash in "d/1" has to arrive as %2F; left as it is, it would split the id into two path
    // segments.
    EXPECT_EQ(acks[0].target, "/api/v1/decisions/d%2F1/ack");
    EXPECT_EQ(acks[0].body, R"({"ok":true})");
  }
}

// A denial of a line for any other request (an unmarked package, a blocked article) removes it
// with the decision's reason.
TEST(Decisions, ADenialRemovesTheLine) {
  Rig rig;
  rig.Open();
  rig.Scan("bread-500");
  rig.Scan("beer-500");
  auto [snap, requests] = rig.svc->SnapshotAndRequests();
  const lane::Request* deniable = nullptr;
  for (const lane::Request& r : requests) {
    // Age checks are passed over because their denial takes the RefuseAge branch; this test is
    // after the general one that calls StaffRemoveLine. The pointer stays valid because requests
    // lives until the end of the test.
    if (r.line_id == 2 && r.kind != "age_check" && r.can_deny) deniable = &r;
  }
  ASSERT_NE(deniable, nullptr) << testing::PrintToString(requests.size());
  // The decision names no lane, so it also covers the rule that an empty lane id is accepted by
  // the lane that reads it.
  rig.shop.Route(
      "GET /api/v1/decisions",
      httptest::JSON(
          "{\"decisions\":[" +
          DecisionJSON("d2", ApprovalID("L1", snap.transaction_id, *deniable), "", deniable->kind, 2, "deny") + "]}"));
  rig.shop.Route("POST /api/v1/decisions/*", httptest::JSON(R"({"ok":true})"));
  Link link(PartsOf(rig));
  link.ApplyDecisions(base::Context::Background());
  EXPECT_TRUE(rig.Logged("central approval could not be applied").empty());
  lane::Snapshot after = rig.svc->Snapshot();
  EXPECT_FALSE(Line(after, 2));
  EXPECT_TRUE(Line(after, 1));
  EXPECT_EQ(rig.Under("POST /api/v1/decisions/").size(), 1u);
}

// --- Commands ---

// The answers the server received, as (id, body).
std::vector<std::pair<std::string, std::string>> Answers(Rig& rig) {
  std::vector<std::pair<std::string, std::string>> out;
  // Every answer the rig has received so far is returned, in order, not just those of the last
  // run. A test that runs the link twice finds the newer answers at the end.
  for (const httptest::Request& r : rig.Under("PUT /api/v1/commands/")) {
    // Cutting off the fixed path leaves the command's id, so a test can tell which command an
    // answer belongs to.
    out.emplace_back(r.target.substr(std::string("/api/v1/commands/").size()), r.body);
  }
  return out;
}

std::string CommandJSON(const std::string& id, const std::string& kind, const std::string& lines = "",
                        const std::string& lane = "L1") {
  // The lines argument is raw JSON such as "[4294967296]" and is put in as it stands; when empty,
  // the key is left out. No reason is ever written, so refunds made this way get the default one.
  return "{\"id\":\"" + id + "\",\"laneId\":\"" + lane + "\",\"kind\":\"" + kind +
         "\",\"staffId\":\"boss\",\"staffName\":\"Гүлнар\",\"createdAt\":\"2026-03-10T07:00:00Z\"" +
         (lines.empty() ? "" : ",\"lines\":" + lines) + "}";
}

void Commands(Rig& rig, const std::vector<std::string>& commands) {
  std::string list;
  for (const std::string& c : commands) list += (list.empty() ? "" : ",") + c;
  // The list is served again at each request until this helper is called anew, so commands held
  // back by a customer are still there on the next run.
  rig.shop.Route("GET /api/v1/commands", httptest::JSON("{\"commands\":[" + list + "]}"));
  rig.shop.Route("PUT /api/v1/commands/*", httptest::JSON(R"({"ok":true})"));
}

std::string Answer(bool ok, const std::string& detail) {
  // Encoded by the same JSON library, so tests can compare whole answer bodies instead of
  // searching for parts.
  return base::MustEncodeJSON(base::json::object{{"ok", ok}, {"detail", detail}});
}

// A customer at the lane (lines in the basket, or a receipt on the screen) holds every
// instruction back, unanswered; the first heartbeat after the customer has finished runs them.
TEST(Commands, WaitForTheCustomer) {
  Rig rig;
  rig.Open();
  // The second command is one the lane does not know. It has to wait like the first, as the
  // customer check comes before any look at the kinds.
  Commands(rig, {CommandJSON("c1", "xreport"), CommandJSON("c2", "nonsense")});
  Link link(PartsOf(rig));
  rig.Scan("bread-500");
  // The first hold is due to the line in the basket.
  link.RunCommands(base::Context::Background());
  ASSERT_TRUE(rig.svc->Pay(base::Context::Background(), payment::Method::kCard).has_value());
  // The second hold covers the time after payment, when the receipt is still on the screen and the
  // customer has not finished.
  link.RunCommands(base::Context::Background());
  EXPECT_TRUE(Answers(rig).empty());
  std::vector<std::string> waiting = rig.Logged("a request from the back room is waiting for the customer to finish");
  // Two runs with two commands each give two messages, not four: one for each run, naming the
  // first command's kind.
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_NE(waiting[0].find("kind=xreport lane=L1"), std::string::npos) << waiting[0];
  ASSERT_TRUE(rig.svc->FinishTransaction().has_value());
  // Nothing was asked for again: the same list is read a third time and now carried out.
  link.RunCommands(base::Context::Background());
  std::vector<std::pair<std::string, std::string>> answers = Answers(rig);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].first, "c1");
  EXPECT_TRUE(answers[0].second.starts_with(R"({"ok":true,"detail":"Смена №)")) << answers[0].second;
  // An unknown kind is answered with a refusal and not dropped, so the back room learns that the
  // lane cannot do it.
  EXPECT_EQ(answers[1], std::make_pair(std::string("c2"), Answer(false, "касса не умеет такого поручения: nonsense")));
}

// Maintenance that knows one terminal.
class OneTerminal : public server::Maintenance {
 public:
  server::TerminalOutcome CheckTerminal(const std::string& id, const lane::Staff& staff) override {
    // Recorded before the id is looked at, so a check that fails also leaves the staff member
    // here, and a later check overwrites an earlier one.
    checked_by = staff;
    // This text should reach the back room unchanged, as CheckTerminal passes on the message of a
    // failed status.
    if (id != "kaspi-1") return {.status = base::Fail(base::Error::New("нет терминала " + id))};
    // Every optional field that CheckTerminal prints is filled, so one answer covers all of its
    // lines.
    return {.view = {.name = id,
                     .addr = "10.0.0.5:8080",
                     .serial = "S-1",
                     .terminal_id = "T-9",
                     .is_protected = true,
                     .expires = "2026-04-01T00:00:00Z",
                     .acquirer = "Kaspi Bank",
                     .methods = "карта, QR"}};
  }
  // The remaining overrides only complete the interface. Of the maintenance operations, a
  // back-room command reaches CheckTerminal alone.
  base::Status CheckForUpdate(const lane::Staff&) override { return base::Ok(); }
  base::Status ForgetUpdate(const lane::Staff&) override { return base::Ok(); }
  base::Status InstallUpdate(const lane::Staff&) override { return base::Ok(); }
  std::vector<std::string> LampCandidates() override { return {}; }
  std::vector<server::LampPort> LampPorts() override { return {}; }
  server::TerminalOutcome RegisterTerminal(const std::string&, const lane::Staff&) override { return {}; }
  base::Status ResetLamp(const lane::Staff&) override { return base::Ok(); }
  base::Result<std::string> SendToLamp(const std::string&, const lane::Staff&) override { return std::string(); }
  base::json::value Status() override { return nullptr; }
  std::vector<server::TerminalView> Terminals() override { return {}; }
  base::Status TestLamp(const std::string&, const lane::Staff&) override { return base::Ok(); }

  lane::Staff checked_by;
};

TEST(Commands, EachKindsAnswer) {
  Rig rig;
  // The order carries the test. No shift is opened beforehand, so c1 has to open it; c2 reports on
  // it, c3 closes it, and c4 finds none left to close.
  Commands(rig, {CommandJSON("c1", "openshift"), CommandJSON("c2", "xreport"), CommandJSON("c3", "zclose"),
                 CommandJSON("c4", "zclose"), CommandJSON("c5", "checkterminal:kaspi-1"),
                 CommandJSON("c6", "checkterminal:nobody"), CommandJSON("c7", "refund:F-404"),
                 CommandJSON("c8", "XREPORT"), CommandJSON("c9", "xreport", "", "L2")});
  rig.svc->SetConnectivity(true, true, "");
  auto maintenance = std::make_shared<OneTerminal>();
  Link link(PartsOf(rig, maintenance));
  link.RunCommands(base::Context::Background());
  std::vector<std::pair<std::string, std::string>> answers = Answers(rig);
  // Nine commands, nine answers: a refusal in the middle does not stop those after it.
  ASSERT_EQ(answers.size(), 9u);
  EXPECT_EQ(answers[0].second, Answer(true, "смена открыта"));
  EXPECT_TRUE(answers[1].second.starts_with(R"({"ok":true,"detail":"Смена №)")) << answers[1].second;
  EXPECT_NE(answers[2].second.find("Смена закрыта"), std::string::npos) << answers[2].second;
  // The body starts with a brace, so "ok" is found at position 1. The text of the failure comes
  // from the service and is not pinned here.
  EXPECT_EQ(answers[3].second.find(R"("ok":false)"), 1u) << answers[3].second;  // no shift left to close
  // The address opens the answer, followed by acquirer, serial number, terminal number, methods
  // and protection, in the order CheckTerminal adds them.
  EXPECT_EQ(answers[4].second, Answer(true,
                                      "10.0.0.5:8080 отвечает\nKaspi Bank\nсерийный номер: S-1\nномер терминала: T-9\n"
                                      "умеет: карта, QR\nзащита интеграции включена, доступ до 2026-04-01T00:00:00Z"));
  EXPECT_EQ(answers[5].second, Answer(false, "нет терминала nobody"));
  EXPECT_EQ(answers[6].second, Answer(false, "чека F-404 нет в журнале этой кассы"));
  EXPECT_EQ(answers[7].second, Answer(false, "касса не умеет такого поручения: XREPORT"));
  EXPECT_EQ(answers[8].second, Answer(false, "поручение для другой кассы: L2"));
  // Id and name come from the command's JSON, which has no role: the manager role is set by
  // RunCommand.
  EXPECT_EQ(maintenance->checked_by, (lane::Staff{.id = "boss", .name = "Гүлнар", .role = "manager"}));
  // Two zclose commands ran, but the line is written only after a shift was really closed.
  EXPECT_EQ(rig.Logged("msg=\"the shift was closed from the back room\" staff=boss").size(), 1u);
  // A lane of another id's command ran nothing: one X report and one Z report in all.
  EXPECT_EQ(rig.Logged("level=INFO msg=\"the shift was closed").size(), 1u);

  // Without maintenance operations a terminal cannot be checked.
  Rig plain;
  Commands(plain, {CommandJSON("c1", "checkterminal:kaspi-1")});
  // PartsOf is called without maintenance here, so the pointer in Parts is null.
  Link bare(PartsOf(plain));
  bare.RunCommands(base::Context::Background());
  ASSERT_EQ(Answers(plain).size(), 1u);
  EXPECT_EQ(Answers(plain)[0].second, Answer(false, "эта касса не умеет проверять терминал"));
}

// The simulated register, refusing refund receipts as an unreachable operator does.
class NoRefundReceipts : public fiscal::Fiscal {
 public:
  // Wraps the rig's own register, so everything but a refund still works on the same shifts and
  // receipts.
  explicit NoRefundReceipts(std::shared_ptr<fiscal::Fiscal> inner) : inner_(std::move(inner)) {}
  base::Result<fiscal::Shift> OpenShift(const base::Context& ctx, const fiscal::OpenShiftRequest& r) override {
    return inner_->OpenShift(ctx, r);
  }
  // The request is never passed on, so the inner register holds no trace of the refund while the
  // service sees it fail.
  base::Result<fiscal::Receipt> Refund(const base::Context&, const fiscal::RefundRequest&) override {
    return base::Fail(fiscal::ErrKKMUnreachable());
  }
  base::Result<fiscal::Receipt> Sale(const base::Context& ctx, const fiscal::SaleRequest& r) override {
    return inner_->Sale(ctx, r);
  }
  base::Result<fiscal::Status> Status(const base::Context& ctx) override { return inner_->Status(ctx); }
  base::Result<fiscal::Report> XReport(const base::Context& ctx) override { return inner_->XReport(ctx); }
  base::Result<fiscal::Report> ZReport(const base::Context& ctx) override { return inner_->ZReport(ctx); }

 private:
  std::shared_ptr<fiscal::Fiscal> inner_;
};

// Refunds by the back room: the lines not yet in a refund that stands, or those the command
// names; nothing left is an answer of its own.
TEST(Commands, Refunds) {
  Rig rig;
  rig.Open();
  // Four articles give the line indexes 0 to 3, which the earlier refunds below refer to.
  const std::string fid = rig.Sell({"bread-500", "milk-1l", "water-05", "aspirin"});
  // Kept without any refund until the end, where a receipt with something left to return is needed
  // to get as far as the register.
  const std::string other = rig.Sell({"bread-500"});
  ASSERT_FALSE(fid.empty());
  // Lines 0 and 1 in a done and a pending refund, line 2 in a failed one.
  const struct {
    const char* id;
    int line;
    const char* state;
  } earlier[] = {{"-refund-1", 0, "done"}, {"-refund-2", 1, "pending"}, {"-refund-3", 2, "failed"}};
  for (const auto& e : earlier) {
    sales::Refund r{.request_id = fid + e.id,
                    .fiscal_id = fid,
                    .lane_id = "L1",
                    .state = "pending",
                    .started_at = rig.clock.Now(),
                    .lines = {e.line}};
    // Each refund is first begun as pending and only then finished with its final state. The
    // pending one is left at the first step, like a refund whose outcome is still open.
    ASSERT_TRUE(rig.shop_ledger->BeginRefund(r).has_value());
    r.state = e.state;
    if (r.state != "pending") {
      ASSERT_TRUE(rig.shop_ledger->FinishRefund(r).has_value());
    }
  }
  // r1 takes all that is left, so r3, the same command again, must find nothing. Between them r2
  // names a line by an index too large for an int.
  Commands(rig, {CommandJSON("r1", "refund:" + fid), CommandJSON("r2", "refund:" + fid, "[4294967296]"),
                 CommandJSON("r3", "refund:" + fid)});
  Link link(PartsOf(rig));
  link.RunCommands(base::Context::Background());
  std::vector<std::pair<std::string, std::string>> answers = Answers(rig);
  ASSERT_EQ(answers.size(), 3u);
  std::vector<sales::Refund> refunds = rig.shop_ledger->Refunds();
  // Three refunds written above and one from r1; r2 and r3 were refused before they could add a
  // record.
  ASSERT_EQ(refunds.size(), 4u);
  EXPECT_EQ(refunds[3].lines, std::vector<int>({2, 3}));  // the failed refund's line and the untouched one
  EXPECT_EQ(refunds[3].state, "done");
  EXPECT_EQ(refunds[3].reason, "возврат из бэк-офиса");
  EXPECT_EQ(refunds[3].by, "boss");
  EXPECT_EQ(answers[0].second, Answer(true, "возврат проведён: " + refunds[3].amount.String() + " ₸, чек возврата " +
                                                refunds[3].refund_fiscal_id));
  // One log line for three refund commands, as the two refused ones never reach it.
  EXPECT_EQ(rig.Logged("msg=\"a receipt was refunded on the back room's instruction\" receipt=" + fid + " refund=" +
                       refunds[3].refund_fiscal_id + " amount=" + refunds[3].amount.String() + " staff=boss")
                .size(),
            1u);
  // A line index past the int range is refused, never narrowed onto line 0.
  EXPECT_EQ(answers[1].second, Answer(false, "в чеке нет строки 4294967296"));
  // Everything refunded (a pending refund blocks its line like a done one): nothing left.
  EXPECT_EQ(answers[2].second, Answer(false, "по этому чеку возвращать уже нечего"));

  // The lane's own failure after the refund was written: its text and the refund's state.
  ASSERT_TRUE(rig.svc->UseFiscal(std::make_shared<NoRefundReceipts>(rig.fiscal)).has_value());
  // The register has just been exchanged for one that refuses refunds, so this command passes
  // every check in the link and fails inside the service.
  Commands(rig, {CommandJSON("r4", "refund:" + other)});
  link.RunCommands(base::Context::Background());
  answers = Answers(rig);
  // Three answers are left from the first run, which makes the one to r4 number four, at index 3.
  ASSERT_EQ(answers.size(), 4u);
  refunds = rig.shop_ledger->Refunds();
  // The fifth record is there although the register refused: the service had written the refund
  // before the failure came back.
  ASSERT_EQ(refunds.size(), 5u) << answers[3].second;
  ASSERT_FALSE(refunds[4].state.empty());
  EXPECT_EQ(answers[3].second.find(R"("ok":false)"), 1u) << answers[3].second;
  // The state in brackets must be the one the ledger holds, so the back room reads the same state
  // as the lane has recorded.
  EXPECT_TRUE(answers[3].second.ends_with(" (состояние: " + refunds[4].state + ")\"}")) << answers[3].second;
}

}  // namespace
}  // namespace shop
