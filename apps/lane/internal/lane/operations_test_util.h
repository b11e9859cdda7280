// Set-up shared by the tests of scanning, quantities and attendant operations: a rule set with
// aged categories and a marking rule, a small catalogue with label templates, an audit journal,
// a response sink and a badge directory, all over the settable clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/lane/internal/lane/test_util.h"
#include "core/catalog/gtin.h"
#include "core/hub/response.h"

namespace lane {

// Keeps every response; fails each one while failing is set.
class RecordingResponses : public ResponseSink {
 public:
  // The failing check comes before the push, so a response that was refused never shows up in
  // Kept().
  base::Status RecordResponse(const hub::Response& response) override {
    std::lock_guard lock(mu_);
    if (failing_) return base::Fail(base::Error::New("disk full"));
    kept_.push_back(response);
    return base::Ok();
  }
  void SetFailing(bool failing) {
    std::lock_guard lock(mu_);
    failing_ = failing;
  }
  // Returns a copy made under the lock, so a test can walk the list while further responses are
  // being recorded.
  std::vector<hub::Response> Kept() const {
    std::lock_guard lock(mu_);
    return kept_;
  }

 private:
  mutable std::mutex mu_;
  bool failing_ = false;
  std::vector<hub::Response> kept_;
};

// Each age group has a bit of its own (1, 2, 4), which ties an article's restrictions to the
// category in AgedRules with the same bit. A new group needs an unused bit.
inline constexpr policy::Restriction kAge18{1};
inline constexpr policy::Restriction kAge21{2};
inline constexpr policy::Restriction kAge25{4};

// Three aged categories and tobacco marking requested from 2026-01-01, enforced from 2027-01-01.
inline policy::RuleSet AgedRules() {
  // Starts from the shared Rules() and replaces only the categories and the marking rules; the
  // other settings stay as the base tests have them.
  policy::RuleSet rules = Rules();
  rules.categories = {
      {.id = "beer", .bit = kAge18, .names = {{"ru", "Пиво"}, {"en", "Beer"}}, .min_age = 18},
      {.id = "spirits", .bit = kAge21, .names = {{"ru", "Крепкий алкоголь"}}, .min_age = 21},
      {.id = "cigars", .bit = kAge25, .names = {{"ru", "Сигары"}}, .min_age = 25},
  };
  // Both instants are midnight UTC and lie 31536000 seconds, or 365 days, apart. Tests reach the
  // time before, between or after them by setting the clock.
  rules.marking = {{.type = policy::MarkingType::kTobacco,
                    .request_from = base::Time::FromUnix(1767225600),
                    .enforce_from = base::Time::FromUnix(1798761600)}};
  return rules;
}

// A 13-digit code body with its check digit appended.
inline std::string WithCheck(const std::string& body) { return body + *catalog::CheckDigit(body); }

// A 13-digit code gets a leading zero to make the 14-digit form: "4870000000012" becomes
// "04870000000012". An empty code stays empty and does not turn into "0", which suits goods known
// only by an item code.
inline basket::ItemToAdd Article(std::string sku, std::string name, std::string gtin, int64_t price,
                                 policy::Restriction restrictions = {}) {
  return basket::ItemToAdd{.sku = std::move(sku),
                           .gtin = catalog::GTIN(gtin.empty() ? "" : "0" + gtin),
                           .name = std::move(name),
                           .unit = "796",
                           .qty = money::Qty(1000),
                           .unit_price = money::Amount(price),
                           .vat_rate = money::VATRate(1600),
                           .restrictions = restrictions};
}

// These are full EAN-13 codes with valid check digits, so a changed digit needs a new last one.
// Here the weighted sum is 4 + 3*8 + 7 + 3*1 = 38, and 2 brings it to 40.
inline const char kBread[] = "4870000000012";
inline const char kBeer[] = "4870000000029";
inline const char kWhisky[] = "4870000000036";
inline const char kCigar[] = "4870000000043";
inline const char kCigarettes[] = "4870000000050";

// The marking code of one pack of cigarettes.
inline std::string CigarettePack(const std::string& serial) { return std::string("010") + kCigarettes + "21" + serial; }

// The fixture builds its own service on the parts that ServiceTest provides and fills the
// catalogue with one article per case: unrestricted, aged, marked, weighed and priced by label.
// Tests call Begin first, since LineOf and Lines read the current basket.
class OperationsTest : public ServiceTest {
 protected:
  OperationsTest()
      : audit_(std::make_shared<lanetest::FakeAudit>()),
        responses_(std::make_shared<RecordingResponses>()),
        badges_(std::make_shared<lanetest::FakeBadges>()) {
    // The Use calls below act on this new object, so they have to follow the assignment; anything
    // attached to an earlier service_ does not carry over.
    service_ = Service::New("lane-1", AgedRules(), catalog_, terminal_, fiscal_, store_, clock_.Func());
    service_->UseLog(base::DiscardLogger());
    service_->UseAudit(audit_);
    service_->UseResponses(responses_);
    service_->UseStaffBarcodes(badges_);
    service_->UseBrowser(catalog_);
    // attendant_ is ready here although it is declared at the end of the class, because member
    // initializers run before the constructor body.
    badges_->Add("BADGE-7731", attendant_);

    catalog_->Add({.item = Article("bread", "Хлеб", kBread, 25000), .plu = "11", .in_picker = true});
    catalog_->Add({.item = Article("beer", "Пиво", kBeer, 60000, kAge18), .plu = "12", .in_picker = true});
    catalog_->Add({.item = Article("whisky", "Виски", kWhisky, 900000, kAge21), .in_picker = true});
    // The cigar has neither a PLU nor a place in the picker, unlike the articles above it.
    catalog_->Add({.item = Article("cigar", "Сигара", kCigar, 300000, kAge25)});
    basket::ItemToAdd cigarettes = Article("cigarettes", "Сигареты", kCigarettes, 120000, kAge18);
    // Cigarettes carry both an age restriction and a marking type, so the two rules can meet on
    // one line.
    cigarettes.marking = policy::MarkingType::kTobacco;
    catalog_->Add({.item = cigarettes});
    // Apples have no GTIN; the item code "00123" links them to the labels. It has five digits to
    // fit the IIIII part of the templates, so WithCheck("220012301250") makes a label for item
    // 00123 with the value 01250 in grams.
    basket::ItemToAdd apples = Article("apples", "Яблоки", "", 80000);
    apples.unit = "166";
    apples.weighed = true;
    apples.min_weight = money::Qty(100);
    apples.max_weight = money::Qty(5000);
    catalog_->Add({.item = apples, .item_code = "00123", .plu = "13", .in_picker = true});
    basket::ItemToAdd cheese = Article("cheese", "Сыр", "", 500000);
    catalog_->Add({.item = cheese, .item_code = "00456"});
    catalog_->SetTemplates(catalog::EmbeddedSet{.Templates = {
                                                    {"weight", "22IIIIIVVVVVC", catalog::ValueKind::kWeightGrams},
                                                    {"price", "23IIIIIVVVVVC", catalog::ValueKind::kPriceTenge},
                                                }});
  }

  // Open, with a basket started.
  void Begin() {
    Open();
    // A failed ASSERT leaves only Begin, not the calling test, which goes on unless it checks for
    // the failure itself.
    ASSERT_TRUE(service_->StartTransaction().has_value());
  }
  base::Status ScanCode(const std::string& code, std::string_view symbology = "ean13") {
    return service_->Scan(code, symbology, clock_.Now(), "ui");
  }
  // The id of the live line with that SKU, 0 when none.
  int64_t LineOf(const std::string& sku, size_t nth = 0) {
    for (const basket::Line& line : ServicePeer::Current(*service_)->Lines()) {
      // nth counts from zero and goes down only on lines whose SKU matches, because && skips the
      // decrement otherwise. LineOf("beer", 1) passes over the first beer line and returns the
      // second.
      if (line.sku == sku && nth-- == 0) return line.id;
    }
    return 0;
  }
  std::vector<basket::Line> Lines() { return ServicePeer::Current(*service_)->Lines(); }
  // Counts all appends to the store so far, so a test compares the number before and after a step.
  size_t Writes() { return store_->Appends().size(); }
  std::vector<std::string> AuditActions() {
    std::vector<std::string> actions;
    for (const AuditEntry& e : audit_->Entries()) actions.push_back(e.action);
    return actions;
  }

  const Staff attendant_{.id = "a7", .uid = "7731", .name = "Айгуль", .role = "attendant"};
  std::shared_ptr<lanetest::FakeAudit> audit_;
  std::shared_ptr<RecordingResponses> responses_;
  std::shared_ptr<lanetest::FakeBadges> badges_;
};

}  // namespace lane
