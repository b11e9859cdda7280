/*
 * Runs scans through the whole service and checks what they leave behind: the error text, the
 * notice, the basket lines, the audit entries and the number of store writes. The fixture supplies
 * the catalogue, badge directory and clock, and the tests read the basket through ServicePeer or
 * Lines. Refusals are covered by tables, accepted scans by one test per kind of code. Counts are
 * taken just before the scan under test, so that setup steps do not blur them. The weight bounds
 * are tested on the pure function, without a service.
 */
#include "apps/lane/internal/lane/scan.h"

#include <gtest/gtest.h>

#include <functional>

#include "apps/lane/internal/lane/operations_test_util.h"
#include "core/catalog/marking.h"

namespace lane {
namespace {

class ScanTest : public OperationsTest {
 protected:
  ScanTest() {
    basket::ItemToAdd broken = Article("broken", "Сломанный", "4870000000074", 100);
    // With this rate the catalogue finds the article but the basket refuses it, which gives the
    // refusal table a failure from AddItem itself.
    broken.vat_rate = money::VATRate(7);
    catalog_->Add({.item = broken});
  }
  // Puts the basket into "paying".
  void Pay() {
    // Called on the basket directly, so the phase changes without the service or the terminal
    // taking part.
    ASSERT_TRUE(ServicePeer::Current(*service_)->BeginPayment(clock_.Now(), "k1", payment::Method::kCard).has_value());
  }
};

// Takes the expected text from the parser, so the table checks that its message is passed on
// unchanged and does not fix the wording. The code must be one that fails to parse, since error()
// is read without a check.
std::string ParserError(const std::string& code) { return catalog::MarkingParser{}.Parse(code).error().Message(); }

// Two digits of prefix, five of item and five of value make 12; WithCheck adds the 13th, as in the
// template 22IIIIIVVVVVC.
std::string Label(const std::string& prefix, const std::string& item, const std::string& value) {
  return WithCheck(prefix + item + value);
}

// Each row is refused at a different step, roughly in the order Scan and its helpers test them.
// The row for the basket's refusal puts up a notice first and expects it to survive, because a
// notice is cleared only after the article has been added.
TEST_F(ScanTest, EveryRefusalGivesItsNoticeAndText) {
  const std::string damaged = Label("22", "00123", "00750").substr(0, 12) + "0";  // wrong check digit
  // Guards the test data: if 0 were the right check digit, the label would decode and the row
  // would test nothing.
  ASSERT_NE(damaged, Label("22", "00123", "00750"));
  // A null setup means the row needs only an open basket. An empty notice goes with an empty kind,
  // as nothing is shown then.
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string code;
    std::string symbology;
    std::string notice;  // empty: none
    std::optional<NoticeKind> kind;
    std::string error;
  } cases[] = {
      {"lane may not sell", [this] { service_->SetConnectivity(false, true, "ofd down"); }, kBread, "ean13",
       "no_connection", NoticeKind::kError, ErrNoConnection().Message()},
      {"paying",
       [this] {
         ASSERT_TRUE(ScanCode(kBread).has_value());
         Pay();
       },
       kBread, "ean13", "payment_in_progress", NoticeKind::kWarn, "lane: cannot scan while paying"},
      {"basket ended", [this] { ServicePeer::VoidCurrent(*service_); }, kBread, "ean13", "", std::nullopt,
       "lane: no transaction"},
      {"badge, nothing waits", nullptr, "  BADGE-7731 ", "ean13", "", std::nullopt,
       "lane: no age confirmation is waiting"},
      {"marking unreadable", nullptr, "0104870000000050", "gs1-128", "marking_unreadable", NoticeKind::kError,
       ParserError("0104870000000050")},
      {"marked GTIN unknown", nullptr, "01048700000000812100001", "datamatrix", "unknown_item", NoticeKind::kError,
       "lane: no product for marked GTIN 04870000000081"},
      {"label damaged", nullptr, damaged, "ean13", "barcode_damaged", NoticeKind::kError,
       catalog::EmbeddedSet{.Templates = {{"weight", "22IIIIIVVVVVC", catalog::ValueKind::kWeightGrams},
                                          {"price", "23IIIIIVVVVVC", catalog::ValueKind::kPriceTenge}}}
           .Decode(damaged)
           .error()
           .Message()},
      {"label item unknown", nullptr, Label("22", "99999", "00500"), "ean13", "unknown_item", NoticeKind::kError,
       "lane: no product for in-store item code 99999"},
      {"label weight implausible", nullptr, Label("22", "00123", "00050"), "ean13", "weight_implausible",
       NoticeKind::kError, "lane: apples: the label reads 0.05, below the 0.1 minimum for this article"},
      {"not a GTIN", nullptr, "12345", "ean13", "barcode_unreadable", NoticeKind::kError,
       catalog::Normalize("12345").error().Message()},
      {"GTIN unknown", nullptr, "4870000000081", "ean13", "unknown_item", NoticeKind::kError,
       "lane: no product for 04870000000081"},
      {"basket refuses, notice kept", [this] { ASSERT_TRUE(service_->CallAttendant("help").has_value()); },
       "4870000000074", "ean13", "attendant_called", NoticeKind::kInfo, "basket: item broken has invalid VAT rate 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Set(Noon());
    // Store and service are built anew for each row, because setups leave the lane offline, paying
    // or with an ended basket.
    store_ = std::make_shared<lanetest::FakeStore>();
    service_ = Service::New("lane-1", AgedRules(), catalog_, terminal_, fiscal_, store_, clock_.Func());
    service_->UseLog(base::DiscardLogger());
    service_->UseStaffBarcodes(badges_);
    Begin();
    if (c.setup) c.setup();
    // Counted after the setup, which may itself scan or call the attendant and so add events and
    // writes.
    const size_t events = ServicePeer::Current(*service_)->Log().size();
    const size_t writes = Writes();

    base::Status scanned = ScanCode(c.code, c.symbology);
    ASSERT_FALSE(scanned.has_value());
    EXPECT_EQ(scanned.error().Message(), c.error);
    EXPECT_EQ(ShownNotice(*service_), c.notice);
    EXPECT_EQ(ShownKind(*service_), c.kind);
    EXPECT_EQ(ServicePeer::Current(*service_)->Log().size(), events) << "a refused scan changes nothing";
    EXPECT_EQ(Writes(), writes);
  }
}

// The fixture's lane may not sell until Open, so the first scan meets the gate. Once open, the
// gate passes and the missing basket is the reason for refusal, even for a known badge.
TEST_F(ScanTest, WithoutABasketOnlyTheGateOrNoTransaction) {
  base::Status closed = ScanCode(kBread);
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(base::Is(closed.error(), ErrNoConnection()));
  Open();
  base::Status idle = ScanCode("BADGE-7731");
  ASSERT_FALSE(idle.has_value());
  EXPECT_EQ(idle.error().Message(), "lane: no transaction");
  EXPECT_TRUE(audit_->Entries().empty());
}

TEST_F(ScanTest, AGtinHitAddsTheArticleAndClearsTheNotice) {
  Begin();
  // Leaves a notice up; without it the check for an empty notice would pass even if the scan
  // cleared nothing.
  ASSERT_TRUE(service_->CallAttendant("").has_value());
  const size_t writes = Writes();
  ASSERT_TRUE(ScanCode(kBread).has_value());
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].sku, "bread");
  EXPECT_EQ(Lines()[0].scanned_code, kBread);
  EXPECT_EQ(ShownNotice(*service_), "");
  EXPECT_FALSE(service_->Snapshot().notice.has_value()) << "an added article shows no notice";
  EXPECT_EQ(Writes(), writes + 1);
}

// Of the three lines, beer needs 18 and whisky 21 while bread needs no age, so one badge scan must
// give two approvals and two audit entries but a single write.
TEST_F(ScanTest, ABadgeApprovesEveryWaitingAgeCheckInOneWrite) {
  Begin();
  ASSERT_TRUE(ScanCode(kBread).has_value());
  ASSERT_TRUE(ScanCode(kBeer).has_value());
  ASSERT_TRUE(ScanCode(kWhisky).has_value());
  const size_t writes = Writes();

  // The space and the line feed stand for what a scanner may send around a code; the look-up must
  // still match.
  ASSERT_TRUE(ScanCode(" BADGE-7731\n").has_value());
  EXPECT_EQ(Writes(), writes + 1);
  EXPECT_EQ(ShownNotice(*service_), "age_approved");
  EXPECT_EQ(ShownKind(*service_), NoticeKind::kSuccess);
  EXPECT_EQ(Lines().size(), 3u) << "a badge never becomes an article";
  // Bread raises no age request, so the badge passes it by.
  EXPECT_EQ(Lines()[0].age_approved_by, "");
  EXPECT_EQ(Lines()[1].age_approved_by, "a7");
  EXPECT_EQ(Lines()[2].age_approved_by, "a7");

  std::vector<AuditEntry> entries = audit_->Entries();
  ASSERT_EQ(entries.size(), 2u);
  // The approval itself passes only the action, the line, the item and the age; staff, lane and
  // transaction are filled in on the way to the audit log. The empty reason marks a direct
  // approval, as a carried one gives a reason.
  for (const AuditEntry& e : entries) {
    EXPECT_EQ(e.action, "age_approved");
    EXPECT_EQ(e.staff_id, "a7");
    EXPECT_EQ(e.staff_name, "Айгуль");
    EXPECT_EQ(e.lane_id, "lane-1");
    EXPECT_EQ(e.transaction_id, ServicePeer::Current(*service_)->transaction_id);
    EXPECT_EQ(e.reason, "");
  }
  EXPECT_EQ(entries[0].item, "Пиво");
  EXPECT_EQ(entries[0].min_age, 18);
  EXPECT_EQ(entries[1].item, "Виски");
  EXPECT_EQ(entries[1].min_age, 21);
  EXPECT_TRUE(responses_->Kept().empty()) << "badge approvals are not timed";
  EXPECT_EQ(badges_->Asked().back(), "BADGE-7731") << "the badge is looked up trimmed";
}

// Error texts on the barcode path can quote what was scanned, so a badge has to be recognised
// before it gets there. The rows cover the refusals a known badge can meet: no basket, no
// connection, payment under way, and nothing to approve.
TEST_F(ScanTest, ABadgeIsNeverEchoedInARefusal) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  } cases[] = {
      {"no basket", [this] { Open(); }},
      {"offline",
       [this] {
         Begin();
         // Beer makes an age check wait, so the empty audit log proves that the gate stopped the
         // badge and not that there was nothing to approve.
         ASSERT_TRUE(ScanCode(kBeer).has_value());
         service_->SetConnectivity(false, false, "down");
       }},
      {"paying",
       [this] {
         Begin();
         ASSERT_TRUE(ScanCode(kBeer).has_value());
         Pay();
       }},
      {"nothing waits", [this] { Begin(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh audit log for each row keeps its entries apart from those of the row before.
    audit_ = std::make_shared<lanetest::FakeAudit>();
    service_ = Service::New("lane-1", AgedRules(), catalog_, terminal_, fiscal_, store_, clock_.Func());
    service_->UseLog(base::DiscardLogger());
    service_->UseAudit(audit_);
    service_->UseStaffBarcodes(badges_);
    c.setup();
    base::Status scanned = ScanCode("BADGE-7731");
    ASSERT_FALSE(scanned.has_value());
    EXPECT_EQ(scanned.error().Message().find("BADGE"), std::string::npos) << scanned.error().Message();
    EXPECT_TRUE(audit_->Entries().empty()) << "nothing approved";
  }
}

// Tests both sides of the rule: 17 characters against 16, a start other than "01", and GS1
// symbologies, which go to the marking parser at any length.
TEST_F(ScanTest, WhichCodesAreReadAsMarkingCodes) {
  struct Case {
    const char* name;
    std::string code;
    std::string symbology;
    bool marking;
  } cases[] = {
      {"17 characters from 01", "01234567890123456", "ean13", true},
      {"16 characters from 01", "0123456789012345", "ean13", false},
      {"18 characters not from 01", "021234567890123456", "ean13", false},
      {"GS1-128, short", "0123", "gs1-128", true},
      {"Data Matrix, short", "0123", "datamatrix", true},
      {"leading space is not trimmed", " 0123456789012345", "ean13", false},
  };
  Begin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "ean13" is the only symbology in the table that is not GS1, so this repeats the condition by
    // which Scan chooses its path.
    EXPECT_EQ(LooksLikeMarking(c.code) || c.symbology != "ean13", c.marking);
    ASSERT_FALSE(ScanCode(c.code, c.symbology).has_value());
    // None of these codes can be read by either path, so the notice alone shows which one was
    // taken.
    EXPECT_EQ(ShownNotice(*service_), c.marking ? "marking_unreadable" : "barcode_unreadable");
  }
}

TEST_F(ScanTest, AMarkingCodeJoinsAnUnmarkedLineOrBringsANewOne) {
  Begin();
  // Two packs: each brings its own line, with its code.
  ASSERT_TRUE(ScanCode(CigarettePack("AAA01"), "datamatrix").has_value());
  // The first line already has its code, so this pack cannot join it and brings a second line.
  ASSERT_TRUE(ScanCode(CigarettePack("AAA02"), "datamatrix").has_value());
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Lines()[0].marking_codes, std::vector<std::string>{CigarettePack("AAA01")});
  EXPECT_EQ(Lines()[1].marking_codes, std::vector<std::string>{CigarettePack("AAA02")});
  EXPECT_EQ(Lines()[0].scanned_code, CigarettePack("AAA01"));

  // The plain barcode first: the marking then goes onto that line.
  ASSERT_TRUE(service_->StaffRemoveLine(Lines()[0].id, "", attendant_).has_value());
  // The same call again, as Lines() no longer lists the removed line and the second pack now
  // stands first.
  ASSERT_TRUE(service_->StaffRemoveLine(Lines()[0].id, "", attendant_).has_value());
  ASSERT_TRUE(ScanCode(kCigarettes).has_value());
  const size_t writes = Writes();
  ASSERT_TRUE(ScanCode(CigarettePack("BBB01")).has_value());
  // Still one line: the code went onto the one the plain barcode had added.
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].marking_codes, std::vector<std::string>{CigarettePack("BBB01")});
  EXPECT_EQ(Lines()[0].marking_keys, std::vector<std::string>{"04870000000050|BBB01"});
  EXPECT_FALSE(service_->Snapshot().notice.has_value()) << "an attached code shows no notice";
  EXPECT_EQ(Writes(), writes + 1);
}

// The weight label reads 05000, which is 5000 g: equal to the maximum and therefore accepted. The
// price label reads 01234, or 1234 tenge, which becomes an amount of 123400.
TEST_F(ScanTest, InStoreLabels) {
  Begin();
  const std::string weight = Label("22", "00123", "05000");  // exactly the maximum
  ASSERT_TRUE(ScanCode(weight).has_value());
  const std::string price = Label("23", "00456", "01234");
  ASSERT_TRUE(ScanCode(price).has_value());
  const std::vector<basket::Line> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  const basket::Line& apples = lines[0];
  EXPECT_EQ(apples.qty, money::Qty(5000));
  EXPECT_TRUE(apples.weighed);
  EXPECT_EQ(apples.weight_source, "label");
  EXPECT_EQ(apples.embedded_template, "weight");
  EXPECT_EQ(apples.unit_price, money::Amount(80000)) << "the price per kilogram stays";
  EXPECT_EQ(apples.scanned_code, weight);
  const basket::Line& cheese = lines[1];
  // One unit, in thousandths; the label gives a price and no weight.
  EXPECT_EQ(cheese.qty, money::Qty(1000));
  EXPECT_FALSE(cheese.weighed);
  EXPECT_EQ(cheese.unit_price, money::Amount(123400)) << "the label's price, not the catalogue's";
  EXPECT_EQ(cheese.embedded_template, "price");

  // A label reading 0 g cannot be read at all: the decoder refuses it as damaged.
  ASSERT_FALSE(ScanCode(Label("22", "00123", "00000")).has_value());
  EXPECT_EQ(ShownNotice(*service_), "barcode_damaged");
}

// Each bound is tried on both sides: 99 is refused and 100 taken, 5000 taken and 5001 refused.
TEST(PlausibleWeightTest, BoundsAreInclusive) {
  basket::ItemToAdd bounded{.sku = "apples", .min_weight = money::Qty(100), .max_weight = money::Qty(5000)};
  // Both bounds are left unset, so 1 g passes and only the zero check can refuse.
  basket::ItemToAdd open{.sku = "pears"};
  struct Case {
    const basket::ItemToAdd* article;
    int64_t grams;
    std::string error;  // empty: accepted
  } cases[] = {
      {&bounded, 0, "lane: apples: the label reads a weight of zero"},
      {&bounded, -5, "lane: apples: the label reads a weight of zero"},
      {&bounded, 99, "lane: apples: the label reads 0.099, below the 0.1 minimum for this article"},
      {&bounded, 100, ""},
      {&bounded, 5000, ""},
      {&bounded, 5001, "lane: apples: the label reads 5.001, above the 5 maximum for this article"},
      {&open, 1, ""},
      {&open, 0, "lane: pears: the label reads a weight of zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grams);
    base::Status got = PlausibleWeight(money::Qty(c.grams), *c.article);
    EXPECT_EQ(got.has_value() ? "" : got.error().Message(), c.error);
  }
}

TEST_F(ScanTest, AnEarlierApprovalCarriesToMarkedAndPickedLinesOnly) {
  Begin();
  ASSERT_TRUE(ScanCode(kBeer).has_value());
  ASSERT_TRUE(service_->ApproveAge(LineOf("beer"), attendant_).has_value());
  // Counted after the beer's own approval, so what follows measures carried approvals alone.
  const size_t audited = audit_->Entries().size();

  // A marking scan of another 18+ article: approved at once.
  ASSERT_TRUE(ScanCode(CigarettePack("CCC01"), "datamatrix").has_value());
  // The beer was approved for 18 and the cigarettes need 18, so the approval covers them.
  EXPECT_EQ(Lines().back().age_approved_by, "a7");
  ASSERT_EQ(audit_->Entries().size(), audited + 1);
  AuditEntry carried = audit_->Entries().back();
  EXPECT_EQ(carried.action, "age_approved");
  EXPECT_EQ(carried.item, "Сигареты");
  EXPECT_EQ(carried.min_age, 18);
  EXPECT_EQ(carried.reason, "тот же документ, что и на предыдущей позиции");
  EXPECT_EQ(carried.staff_id, "a7");
  EXPECT_EQ(carried.staff_name, "") << "a carried approval names the staff by id alone";

  // The same article by its plain barcode waits for its own approval.
  ASSERT_TRUE(ScanCode(kCigarettes).has_value());
  // There are now two approved lines for this age, yet the barcode path does not look for an
  // earlier approval.
  EXPECT_EQ(Lines().back().age_approved_by, "");
  // A picked article above the approved age waits too.
  ASSERT_TRUE(service_->AddBySKU("whisky").has_value());
  // Whisky needs 21 and the highest approved age is 18.
  EXPECT_EQ(Lines().back().age_approved_by, "");
  // The two lines left waiting added no audit entry; the count still holds just the one carried
  // approval.
  EXPECT_EQ(audit_->Entries().size(), audited + 1);
}

}  // namespace
}  // namespace lane
