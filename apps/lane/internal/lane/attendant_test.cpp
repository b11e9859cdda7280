/*
 * Drives a lane service into states that need staff, then checks the requests shown to the
 * attendant and what the staff operations leave behind. Tests scan articles, move the clock by
 * explicit steps and read the requests back through ShownRequests, so timestamps and waits can be
 * compared exactly. Staff operations are judged by the basket's lines and log, the shown notice,
 * the audit entries and the recorded response times. Table-driven tests share one service, so they
 * drop the current basket before each case.
 */
#include <gtest/gtest.h>

#include <functional>

#include "apps/lane/internal/lane/operations_test_util.h"

namespace lane {
namespace {

class AttendantTest : public OperationsTest {
 protected:
  std::vector<std::string> Kinds() {
    std::vector<std::string> kinds;
    for (const Request& r : ShownRequests(*service_)) kinds.push_back(r.kind);
    return kinds;
  }
  // Dereferences the service's basket without a check, so it needs one to be there: call it after
  // Begin(), not right after a reset().
  basket::Basket& Current() { return *ServicePeer::Current(*service_); }
  // Adds an article by its barcode; returns its line.
  int64_t Scan(const std::string& code) {
    EXPECT_TRUE(ScanCode(code).has_value());
    // The last line is the scanned one only when the scan added a line. A repeat that merges into
    // an earlier line, as the second whisky does further down, would give another line's id, so
    // that test calls ScanCode directly.
    return Lines().back().id;
  }
};

// Success gives an empty string, so comparing with an expected message also fails when the
// operation was accepted.
std::string ErrorOf(const base::Status& s) { return s.has_value() ? "" : s.error().Message(); }
using Names = std::vector<std::string>;

TEST_F(AttendantTest, AQuietLaneHasNoRequests) {
  Open();
  EXPECT_TRUE(ShownRequests(*service_).empty());
}

TEST_F(AttendantTest, LaneLevelRequestsKeepTheirOrderWithoutABasket) {
  // The clock reads 07:00:00Z here. The call follows at 07:00:30Z and the hours at 07:01:45Z, so
  // at the end offline has waited 105 seconds and the call 75; both truncate to "1 мин".
  service_->SetConnectivity(false, true, "fiscal service unreachable");
  clock_.Advance(base::seconds(30));
  ASSERT_TRUE(service_->CallAttendant("нужна помощь").has_value());
  clock_.Advance(base::seconds(75));
  service_->SetHours(13 * 60, 22 * 60, true);

  std::vector<Request> list = ShownRequests(*service_);
  // Neither age nor urgency decides the order here: closed is the newest of the three and offline
  // the urgent one, yet closed leads.
  ASSERT_EQ(Kinds(), (Names{"closed", "offline", "customer_call"}));
  EXPECT_EQ(base::MustEncodeJSON(RequestJSON(list[0])),
            R"({"kind":"closed","detail":"outside working hours; opens at 13:00","since":"2026-03-10T07:01:45Z",)"
            R"("until":"13:00","canApprove":false,"canDeny":false})");
  EXPECT_EQ(base::MustEncodeJSON(RequestJSON(list[1])),
            R"({"kind":"offline","detail":"fiscal service unreachable","since":"2026-03-10T07:00:00Z",)"
            R"("waiting":"1 мин","canApprove":false,"canDeny":false,"urgent":true})");
  EXPECT_EQ(base::MustEncodeJSON(RequestJSON(list[2])),
            R"({"kind":"customer_call","detail":"нужна помощь","since":"2026-03-10T07:00:30Z",)"
            R"("waiting":"1 мин","canApprove":true,"canDeny":false})");
}

TEST_F(AttendantTest, WithABasketUrgentAndEarlierRequestsComeFirst) {
  Begin();
  const int64_t beer = Scan(kBeer);
  service_->SetConnectivity(false, true, "down");
  clock_.Advance(base::seconds(10));
  ASSERT_TRUE(service_->CallAttendant("").has_value());
  clock_.Advance(base::seconds(10));
  service_->SetHours(13 * 60, 22 * 60, true);

  // The beer was scanned first but its request is expected last. Offline leads because it is
  // urgent, and the call now precedes closed because it was made ten seconds earlier, the reverse
  // of their order without a basket.
  ASSERT_EQ(Kinds(), (Names{"offline", "customer_call", "closed", "age_check"}));
  Request age = ShownRequests(*service_)[3];
  EXPECT_EQ(base::MustEncodeJSON(RequestJSON(age)),
            base::Sprintf(R"({"kind":"age_check","lineId":%d,"item":"Пиво","minAge":18,"category":"Пиво",)"
                          R"("code":"age_restricted","detail":"beer requires age 18+ confirmation",)"
                          R"("since":"2026-03-10T07:00:20Z","canApprove":true,"canDeny":true})",
                          beer));

  // The category name follows the basket's language, falling back to Russian.
  ASSERT_TRUE(service_->SelectLanguage("en").has_value());
  EXPECT_EQ(ShownRequests(*service_)[3].category, "Beer");
}

TEST_F(AttendantTest, PaymentsInDoubt) {
  // Each setup works on the basket directly, without the service's Pay, so a payment can be left
  // standing between two steps.
  struct Case {
    const char* name;
    std::function<void(basket::Basket&, base::Time)> setup;
    Names want;
  } cases[] = {
      {"attempt without an outcome",
       [](basket::Basket& b, base::Time at) {
         ASSERT_TRUE(b.BeginPayment(at, "k1", payment::Method::kCard).has_value());
       },
       {"payment_unknown"}},
      {"approved, no receipt",
       [](basket::Basket& b, base::Time at) {
         ASSERT_TRUE(b.BeginPayment(at, "k1", payment::Method::kCard).has_value());
         // The outcome must carry the key the attempt began with. The amount 25000 is in
         // hundredths, matching the 250.00 expected in the request.
         ASSERT_TRUE(b.ResolvePayment(at, "k1",
                                      payment::Auth{.outcome = payment::Outcome::kApproved,
                                                    .process_id = "p1",
                                                    .amount = money::Amount(25000),
                                                    .method = payment::Method::kCard})
                         .has_value());
       },
       {"receipt_stuck"}},
      {"registered, not printed",
       [](basket::Basket& b, base::Time at) {
         ASSERT_TRUE(b.BeginPayment(at, "k1", payment::Method::kCard).has_value());
         ASSERT_TRUE(b.ResolvePayment(at, "k1",
                                      payment::Auth{.outcome = payment::Outcome::kApproved,
                                                    .process_id = "p1",
                                                    .amount = money::Amount(25000),
                                                    .method = payment::Method::kCard})
                         .has_value());
         ASSERT_TRUE(b.RecordFiscalReceipt(at, fiscal::Receipt{.fiscal_id = "F1"}).has_value());
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the basket the previous case left with a payment begun, so that Begin() starts with
    // a new one.
    ServicePeer::Current(*service_).reset();
    Begin();
    Scan(kBread);
    const base::Time paid = clock_.Now();
    c.setup(Current(), paid);
    clock_.Advance(base::minutes(3));
    std::vector<Request> list = ShownRequests(*service_);
    ASSERT_EQ(Kinds(), c.want);
    if (!list.empty()) {
      EXPECT_EQ(list[0].amount, "250.00");
      // The clock has moved three minutes since the payment, so a since taken from the present
      // would fail here.
      EXPECT_EQ(list[0].since, paid) << "the wait counts from the payment";
      EXPECT_TRUE(list[0].urgent);
      EXPECT_EQ(list[0].detail, Current().Recover().reason);
    }
  }
}

TEST_F(AttendantTest, ADuplicatedWeightLabelNamesTheFirstLine) {
  Begin();
  const std::string label = WithCheck("220012301000");
  // Three scans of one weight label give three lines, unlike the repeated whisky barcode, which
  // merges. The first line raises no request, so two are expected.
  ASSERT_TRUE(ScanCode(label).has_value());
  ASSERT_TRUE(ScanCode(label).has_value());
  ASSERT_TRUE(ScanCode(label).has_value());
  std::vector<Request> list = ShownRequests(*service_);
  ASSERT_EQ(Kinds(), (Names{"duplicate_label", "duplicate_label"}));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(list[i].line_id, Lines()[i + 1].id);
    EXPECT_EQ(list[i].detail, "label " + label + " is on both Яблоки and Яблоки");
    EXPECT_TRUE(list[i].can_deny);
    EXPECT_FALSE(list[i].can_approve);
  }
}

TEST_F(AttendantTest, BlockKinds) {
  policy::RuleSet enforced = AgedRules();
  // 1767225600 is 2026-01-01T00:00:00Z, before the March 2026 date of the test clock, so the
  // marking rule is already enforced in this copy.
  enforced.marking[0].enforce_from = base::Time::FromUnix(1767225600);
  struct Case {
    const char* name;
    policy::RuleSet rules;
    std::string code;
    Request want;  // kind, code and flags
  } cases[] = {
      {"marking in its grace period",
       AgedRules(),
       kCigarettes,
       {.kind = "marking_override", .code = "marking_required", .can_approve = true, .can_deny = true}},
      {"marking enforced", enforced, kCigarettes, {.kind = "blocked", .code = "marking_required"}},
      {"price above the marked maximum",
       AgedRules(),
       CigarettePack("M1") + "<GS>8005100000",
       {.kind = "price_alert", .code = "price_above_mrp", .can_deny = true, .urgent = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServicePeer::Current(*service_).reset();
    ASSERT_TRUE(service_->SetRules(c.rules).has_value());
    Begin();
    ASSERT_TRUE(ScanCode(c.code).has_value());
    // Cigarettes also wait for an age approval. Giving it first removes that request and leaves
    // just the one under test.
    ASSERT_TRUE(service_->ApproveAge(Lines()[0].id, attendant_).has_value());
    std::vector<Request> list = ShownRequests(*service_);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, c.want.kind);
    EXPECT_EQ(list[0].code, c.want.code);
    EXPECT_EQ(list[0].can_approve, c.want.can_approve);
    EXPECT_EQ(list[0].can_deny, c.want.can_deny);
    EXPECT_EQ(list[0].urgent, c.want.urgent);
    EXPECT_EQ(list[0].item, "Сигареты");
  }
}

TEST_F(AttendantTest, CallsAreAnsweredOnceAndTimedFromTheFirst) {
  Open();
  // No call is open either, so this message shows that the sign-in is checked before the call.
  EXPECT_EQ(ErrorOf(service_->AnswerCall(Staff{})), "lane: answering a call needs a signed-in attendant");
  ASSERT_TRUE(service_->AnswerCall(attendant_).has_value()) << "no call: nothing to do";
  EXPECT_TRUE(audit_->Entries().empty());

  ASSERT_TRUE(service_->CallAttendant("first").has_value());
  EXPECT_EQ(ShownNotice(*service_), "attendant_called");
  clock_.Advance(base::minutes(1));
  // A second call replaces the text but not the starting time: 60 + 30 seconds give the 90000 ms
  // expected below, where a restart would give 30000.
  ASSERT_TRUE(service_->CallAttendant("second").has_value());
  clock_.Advance(base::seconds(30));
  // Subscribing after both calls means the signal taken below cannot be left over from them.
  auto queue = service_->Subscribe();
  ASSERT_TRUE(service_->AnswerCall(attendant_).has_value());
  EXPECT_TRUE(queue.queue->TryTake());
  queue.unsubscribe();

  EXPECT_EQ(ShownNotice(*service_), "");
  EXPECT_FALSE(service_->Snapshot().notice.has_value());
  EXPECT_TRUE(ShownRequests(*service_).empty());
  ASSERT_EQ(AuditActions(), (Names{"call_answered"}));
  EXPECT_EQ(audit_->Entries()[0].reason, "second");
  ASSERT_EQ(responses_->Kept().size(), 1u);
  EXPECT_EQ(responses_->Kept()[0].waited, 90000);
  EXPECT_EQ(responses_->Kept()[0].kind, "customer_call");
  EXPECT_EQ(responses_->Kept()[0].action, "answered");
  ASSERT_TRUE(service_->AnswerCall(attendant_).has_value());
  EXPECT_EQ(responses_->Kept().size(), 1u) << "answered once";
}

TEST_F(AttendantTest, StaffOperationRefusals) {
  using Op = std::function<base::Status(Service&, int64_t line, const Staff&)>;
  // The operations are wrapped to one signature so that the same refusals can be checked for each;
  // the empty string is the reason, which two of them take.
  const Op approve = [](Service& s, int64_t l, const Staff& st) { return s.ApproveAge(l, st); };
  const Op refuse = [](Service& s, int64_t l, const Staff& st) { return s.RefuseAge(l, "", st); };
  const Op unmarked = [](Service& s, int64_t l, const Staff& st) { return s.ConfirmPackageUnmarked(l, st); };
  const Op remove = [](Service& s, int64_t l, const Staff& st) { return s.StaffRemoveLine(l, "", st); };
  struct Case {
    const char* name;
    Op op;
    std::string nobody;  // the refusal for an empty staff member
  } ops[] = {
      {"approve", approve, "lane: an age approval needs a signed-in attendant"},
      {"refuse", refuse, "lane: refusing an age check needs a signed-in attendant"},
      {"unmarked", unmarked, "lane: confirming an unmarked package needs a signed-in attendant"},
      {"remove", remove, "lane: removing a line needs a signed-in attendant"},
  };
  for (const Case& c : ops) {
    SCOPED_TRACE(c.name);
    ServicePeer::Current(*service_).reset();
    // There is no basket and no attendant, so the message shows which check comes first: the
    // sign-in is tested before the transaction.
    EXPECT_EQ(ErrorOf(c.op(*service_, 1, Staff{})), c.nobody);
    EXPECT_EQ(ErrorOf(c.op(*service_, 1, attendant_)), "lane: no transaction");
    Begin();
    const int64_t beer = Scan(kBeer);
    // Added only to be removed, which gives an id that was once valid but must now be refused as
    // unknown.
    const int64_t gone = Scan(kWhisky);
    ASSERT_TRUE(service_->RemoveLine(gone, "", "").has_value());
    EXPECT_EQ(ErrorOf(c.op(*service_, gone, attendant_)), base::Sprintf("lane: no line %d", gone));
    // A basket command's refusal comes back unchanged, with nothing recorded.
    ASSERT_TRUE(Current().BeginPayment(clock_.Now(), "k1", payment::Method::kCard).has_value());
    const size_t audited = audit_->Entries().size();
    base::Status refused = c.op(*service_, beer, attendant_);
    ASSERT_FALSE(refused.has_value());
    // The payment just begun puts the basket in a phase that refuses these commands; the error
    // must keep its identity, not just its text.
    EXPECT_TRUE(base::Is(refused.error(), basket::ErrPhase())) << refused.error().Message();
    EXPECT_EQ(audit_->Entries().size(), audited);
    EXPECT_TRUE(responses_->Kept().empty());
  }
}

TEST_F(AttendantTest, ApprovalCarriesOverToLinesOfTheSameOrALowerAge) {
  Begin();
  const int64_t bread = Scan(kBread);
  const int64_t beer = Scan(kBeer);
  const int64_t whisky = Scan(kWhisky);
  const int64_t cigar = Scan(kCigar);
  ASSERT_TRUE(ScanCode(kWhisky).has_value());  // merged into the first whisky line
  ASSERT_EQ(Lines().size(), 4u);
  EXPECT_EQ(ErrorOf(service_->ApproveAge(bread, attendant_)),
            base::Sprintf("lane: line %d is not waiting for an age check", bread));

  clock_.Advance(base::seconds(90));
  // Counted just before the approval: the chosen line and the one it carries over to must be saved
  // together in one write.
  const size_t writes = Writes();
  ASSERT_TRUE(service_->ApproveAge(whisky, attendant_).has_value());
  EXPECT_EQ(Writes(), writes + 1);
  EXPECT_EQ(ShownNotice(*service_), "age_approved");
  std::map<int64_t, std::string> approved;
  for (const basket::Line& line : Lines()) approved[line.id] = line.age_approved_by;
  // The approval at 21 covers the beer at 18. It does not reach the cigar, which needs 25, and the
  // bread has no age check to approve.
  EXPECT_EQ(approved, (std::map<int64_t, std::string>{{bread, ""}, {beer, "a7"}, {whisky, "a7"}, {cigar, ""}}));

  std::vector<AuditEntry> entries = audit_->Entries();
  // The line the attendant acted on comes first, with no reason; the carried line follows with its
  // own lower age and a reason saying that the same document was used.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].line_id, whisky);
  EXPECT_EQ(entries[0].min_age, 21);
  EXPECT_EQ(entries[0].reason, "");
  EXPECT_EQ(entries[1].line_id, beer);
  EXPECT_EQ(entries[1].min_age, 18);
  EXPECT_EQ(entries[1].reason, "тот же документ, что и на предыдущей позиции");
  EXPECT_EQ(entries[1].staff_name, "Айгуль");

  ASSERT_EQ(responses_->Kept().size(), 1u) << "carried approvals are not timed";
  EXPECT_EQ(responses_->Kept()[0].request_id, base::Sprintf("%s:age_check:%d", Current().transaction_id, whisky));
  EXPECT_EQ(responses_->Kept()[0].waited, 90000);
  EXPECT_EQ(responses_->Kept()[0].action, "approved");
  EXPECT_EQ(ErrorOf(service_->ApproveAge(whisky, attendant_)),
            base::Sprintf("lane: line %d is not waiting for an age check", whisky));
  EXPECT_EQ(Kinds(), (Names{"age_check"})) << "the 25+ line still waits";
}

TEST_F(AttendantTest, RefusingRemovingAndConfirming) {
  Begin();
  const int64_t beer = Scan(kBeer);
  const int64_t bread = Scan(kBread);
  const int64_t cigarettes = Scan(kCigarettes);

  // An empty reason falls back to a default. The line's log puts "age refused: " before it, while
  // the audit entry keeps the bare text.
  ASSERT_TRUE(service_->RefuseAge(beer, "", attendant_).has_value());
  EXPECT_EQ(Current().Log().back().line_ref->reason, "age refused: age not confirmed");
  EXPECT_EQ(Current().Log().back().line_ref->by, "a7");
  EXPECT_EQ(ShownNotice(*service_), "age_refused");
  EXPECT_EQ(ShownKind(*service_), NoticeKind::kWarn);
  AuditEntry refused = audit_->Entries().back();
  EXPECT_EQ(refused.action, "age_refused");
  EXPECT_EQ(refused.reason, "age not confirmed");
  EXPECT_EQ(refused.min_age, 18);
  ASSERT_EQ(responses_->Kept().size(), 1u);
  EXPECT_EQ(responses_->Kept()[0].action, "refused");

  // Refusing a line that never needed an age check still removes it.
  ASSERT_TRUE(service_->RefuseAge(bread, "не тот товар", attendant_).has_value());
  EXPECT_EQ(Current().Log().back().line_ref->reason, "age refused: не тот товар");
  EXPECT_EQ(audit_->Entries().back().min_age, 0);

  ASSERT_TRUE(service_->ApproveAge(cigarettes, attendant_).has_value());
  ServicePeer::Current(*service_)->SelectLanguage(clock_.Now(), "ru");
  ASSERT_EQ(Kinds(), (Names{"marking_override"}));
  // Leaves a call open so that its notice is showing when the package is confirmed; the
  // confirmation removes the marking request but must not touch the call or its notice.
  ASSERT_TRUE(service_->CallAttendant("").has_value());
  ASSERT_TRUE(service_->ConfirmPackageUnmarked(cigarettes, attendant_).has_value());
  EXPECT_EQ(Kinds(), (Names{"customer_call"}));
  EXPECT_EQ(ShownNotice(*service_), "attendant_called") << "the notice stays";
  EXPECT_EQ(audit_->Entries().back().action, "package_unmarked");
  EXPECT_EQ(audit_->Entries().back().item, "Сигареты");

  ASSERT_TRUE(service_->StaffRemoveLine(cigarettes, "", attendant_).has_value());
  EXPECT_EQ(Current().Log().back().line_ref->reason, "removed by attendant");
  EXPECT_EQ(ShownNotice(*service_), "item_removed");
  AuditEntry removed = audit_->Entries().back();
  EXPECT_EQ(removed.action, "line_removed");
  EXPECT_EQ(removed.reason, "removed by attendant");
  EXPECT_EQ(removed.line_id, cigarettes);
  // The three are the refused beer, the refused bread and the approved cigarettes; confirming the
  // package and removing the line add none.
  EXPECT_EQ(responses_->Kept().size(), 3u) << "only the age decisions are timed";
}

}  // namespace
}  // namespace lane
