/*
 * Checks how a lane's basket is changed by hand: piece counts, typed weights, articles added from
 * the picker or by short code, bag offers and product search. Most tests walk a table of cases
 * over the fixture's one service, so a case first drops the current basket, begins a new
 * transaction and sets the state it depends on. Counts of journal writes or audit entries are
 * taken after that set-up and compared after the call, which shows whether a refusal left a trace.
 * Outcomes are read back through the basket's lines, its event log, the shown notice and the
 * subscribers' queue.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "apps/lane/internal/lane/operations_test_util.h"

namespace lane {
namespace {

// A browser that offers neither InPicker nor SearchPicker.
class PlainBrowser : public Browser {
 public:
  // Shares the fixture's catalogue instead of copying it, so both browsers answer from the same
  // articles and differ just in the interfaces they offer.
  explicit PlainBrowser(std::shared_ptr<lanetest::FakeCatalog> inner) : inner_(std::move(inner)) {}
  std::optional<basket::ItemToAdd> ByPLU(std::string_view plu) override { return inner_->ByPLU(plu); }
  std::optional<basket::ItemToAdd> BySKU(std::string_view sku) override { return inner_->BySKU(sku); }
  std::string PhotoURL(std::string_view sku) override { return inner_->PhotoURL(sku); }
  std::vector<products::Group> Picker(std::string_view language, const policy::RuleSet& rules) override {
    return inner_->Picker(language, rules);
  }
  std::vector<products::Entry> Search(std::string_view query, std::string_view language, const policy::RuleSet& rules,
                                      int limit) override {
    return inner_->Search(query, language, rules, limit);
  }

 private:
  std::shared_ptr<lanetest::FakeCatalog> inner_;
};

class QuantityTest : public OperationsTest {
 protected:
  // The bag carries a name for "kk" alone, so asking for its offer in "en" has to fall back to the
  // article's own name. Its price of 5000 is in hundredths and appears in an offer as "50.00".
  QuantityTest() {
    catalog_->Add({.item = Article("bag-small", "Пакет", "", 5000),
                   .in_picker = true,
                   .names = {{"kk", "Пакет (kk)"}},
                   .photo = "/photos/bag-small.jpg?v=1"});
  }
  // The lambda holds the parameter by reference and moves from it, so it has to run once, before
  // this method returns.
  void UseManualWeight(std::string mode) {
    service_->UpdateSettings([&](Settings& s) { s.manual_weight = std::move(mode); });
  }
  // Needs a current basket with at least one event in its log. Read the result at once: the next
  // change to the basket adds to that log.
  const basket::Event& LastEvent() { return ServicePeer::Current(*service_)->Log().back(); }
};

// Turns success into "", so a table can state both outcomes in one string field and compare them
// in one line.
std::string ErrorOf(const base::Status& s) { return s.has_value() ? "" : s.error().Message(); }

// The delta is relative, and taking away more than the line holds is no error: 3 pieces less 5
// removes the line rather than leaving -2. The two size cases are the largest int64 count and a
// count of 10^15, which fits the type yet is refused all the same.
TEST_F(QuantityTest, ChangingPieces) {
  struct Case {
    const char* name;
    int64_t start;  // pieces of bread before the change
    int64_t delta;
    int64_t want;  // pieces after; 0: removed
    std::string error;
  } cases[] = {
      {"one less of one", 1, -1, 0, ""},
      {"two less of three", 3, -2, 1, ""},
      {"three less of three", 3, -3, 0, ""},
      {"five less of three", 3, -5, 0, ""},
      {"one more", 1, 1, 2, ""},
      {"pieces beyond the range", 1, std::numeric_limits<int64_t>::max(), 1, "lane: quantity too large"},
      {"a total beyond the range", 1, 1'000'000'000'000'000, 1, "lane: quantity too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dropped so that pieces from the case before cannot carry over into this one.
    ServicePeer::Current(*service_).reset();
    Begin();
    ASSERT_TRUE(service_->AddBySKU("bread").has_value());
    const int64_t line = LineOf("bread");
    // Adding the bread already gives one piece, so a start of 3 needs a change of 2, and a start
    // of 1 needs no call at all.
    if (c.start > 1) {
      ASSERT_TRUE(service_->ChangeQty(line, c.start - 1).has_value());
    }
    // Taken after the set-up, so the comparisons below see just the writes of the change under
    // test.
    const size_t writes = Writes();

    base::Status changed = service_->ChangeQty(line, c.delta);
    EXPECT_EQ(ErrorOf(changed), c.error);
    if (!c.error.empty()) {
      EXPECT_EQ(Writes(), writes);
    } else if (c.want == 0) {
      // LineOf gives 0 when the basket has no line for the article. The removal must also leave
      // its reason in the log and cost exactly one write.
      EXPECT_EQ(LineOf("bread"), 0);
      ASSERT_TRUE(LastEvent().line_ref.has_value());
      EXPECT_EQ(LastEvent().line_ref->reason, "quantity reduced to zero");
      EXPECT_EQ(Writes(), writes + 1);
    }
    // Runs for refused changes too: their wanted count equals the starting one, which proves that
    // the line was left as it was.
    if (c.want > 0) {
      ASSERT_EQ(Lines().size(), 1u);
      EXPECT_EQ(Lines()[0].qty, money::Units(c.want));
    }
  }
}

TEST_F(QuantityTest, QuantityRefusals) {
  struct Case {
    const char* name;
    // Takes the line ids as arguments because the table is built before any basket exists; they
    // are known only once the case has added its bread and apples.
    std::function<base::Status(int64_t bread, int64_t apples)> call;
    std::string error;
  } cases[] = {
      {"pieces on a weighed line", [this](int64_t, int64_t a) { return service_->ChangeQty(a, 1); },
       "lane: a weighed line changes by weight, not by count"},
      {"pieces on no line", [this](int64_t, int64_t) { return service_->ChangeQty(99, 1); }, "lane: no line 99"},
      {"removing no line", [this](int64_t, int64_t) { return service_->RemoveLine(99, "", ""); },
       "basket: no such line: 99"},
      {"customer weight on a counted line",
       [this](int64_t b, int64_t) { return service_->SetCustomerWeight(b, money::Qty(500)); },
       "lane: this line is counted, not weighed"},
      {"staff weight on a counted line",
       [this](int64_t b, int64_t) { return service_->SetStaffWeight(b, money::Qty(500), attendant_); },
       "lane: this line is counted, not weighed"},
      {"customer weight above the keypad",
       [this](int64_t, int64_t a) { return service_->SetCustomerWeight(a, money::Qty(1'000'000)); },
       "lane: a weight is at most 999.999 kg"},
      {"staff weight above the keypad",
       [this](int64_t, int64_t a) { return service_->SetStaffWeight(a, money::Qty(1'000'000), attendant_); },
       "lane: a weight is at most 999.999 kg"},
      {"customer weight at the keypad's limit",
       [this](int64_t, int64_t a) { return service_->SetCustomerWeight(a, money::Qty(999'999)); }, ""},
      {"staff weight by nobody",
       [this](int64_t, int64_t a) { return service_->SetStaffWeight(a, money::Qty(500), Staff{}); },
       "lane: a weight set by staff needs a signed-in attendant"},
      {"staff weight on no line",
       [this](int64_t, int64_t) { return service_->SetStaffWeight(42, money::Qty(500), attendant_); },
       "lane: no line 42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServicePeer::Current(*service_).reset();
    Begin();
    // With another mode a customer's weight would be refused for the mode itself, and the checks
    // on line kind and keypad limit would not be reached.
    UseManualWeight("customer");
    // One counted and one weighed line, so that a case can aim at the wrong kind. Ids 99 and 42
    // belong to neither. Weights are in thousandths of a kilogram: 999'999 is 999.999 kg and
    // accepted, 1'000'000 is one step above and refused.
    ASSERT_TRUE(service_->AddBySKU("bread").has_value());
    ASSERT_TRUE(service_->AddByPLU("13").has_value());
    const size_t writes = Writes();
    const size_t audited = audit_->Entries().size();
    EXPECT_EQ(ErrorOf(c.call(LineOf("bread"), LineOf("apples"))), c.error);
    // A refusal must leave neither a journal write nor an audit entry behind.
    if (!c.error.empty()) {
      EXPECT_EQ(Writes(), writes);
      EXPECT_EQ(audit_->Entries().size(), audited);
    }
  }

  ServicePeer::Current(*service_).reset();
  // Each lambda has a type of its own; the unary plus turns them into plain function pointers of
  // one type, which the braced list needs to be deduced.
  for (auto call : {+[](Service& s) { return s.ChangeQty(1, 1); }, +[](Service& s) { return s.RemoveLine(1, "", ""); },
                    +[](Service& s) { return s.SetQty(1, money::Qty(1000), "count", ""); }}) {
    EXPECT_EQ(ErrorOf(call(*service_)), "lane: no transaction");
  }
}

// An empty mode must behave exactly as "attendant": staff may type a weight, the customer may not.
// Only "off" refuses staff as well.
TEST_F(QuantityTest, WhoMayTypeAWeight) {
  struct Case {
    std::string mode;
    bool customer;
    bool staff;
  } cases[] = {
      {"customer", true, true},
      {"off", false, false},
      {"attendant", false, true},
      {"", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ServicePeer::Current(*service_).reset();
    Begin();
    UseManualWeight(c.mode);
    EXPECT_EQ(service_->CustomerMayWeigh(), c.customer);
    // The apples start at 1000, that is 1 kg. The weights typed later, 750 and 1250, both differ
    // from it, so an accepted change cannot be mistaken for an untouched line.
    ASSERT_TRUE(service_->AddByPLU("13").has_value());
    const int64_t apples = LineOf("apples");
    // Subscribed after the set-up, so a wake-up caused by Begin or by adding the apples is not
    // taken for the one under test.
    auto queue = service_->Subscribe();
    const size_t writes = Writes();

    base::Status typed = service_->SetCustomerWeight(apples, money::Qty(750));
    if (c.customer) {
      ASSERT_TRUE(typed.has_value()) << typed.error().Message();
      EXPECT_EQ(Lines()[0].qty, money::Qty(750));
      EXPECT_EQ(Lines()[0].weight_source, "customer");
      EXPECT_EQ(Writes(), writes + 1);
    } else {
      ASSERT_FALSE(typed.has_value());
      // Compared by identity rather than by text, so the wording of this error may change without
      // breaking the test.
      EXPECT_TRUE(base::Is(typed.error(), ErrWeightFromScales()));
      EXPECT_EQ(ShownNotice(*service_), "weight_needs_staff");
      EXPECT_EQ(ShownKind(*service_), NoticeKind::kWarn);
      EXPECT_TRUE(queue.queue->TryTake()) << "subscribers learn of the notice";
      EXPECT_EQ(Lines()[0].qty, money::Qty(1000));
      EXPECT_EQ(Writes(), writes);
    }
    queue.unsubscribe();

    // Counted anew after the customer's attempt, so the one extra entry expected below belongs to
    // the staff's weight alone.
    const size_t audited = audit_->Entries().size();
    base::Status staff = service_->SetStaffWeight(apples, money::Qty(1250), attendant_);
    if (c.staff) {
      ASSERT_TRUE(staff.has_value()) << staff.error().Message();
      // The staff's weight replaces whatever stood before: 750 in "customer" mode, 1000 in
      // "attendant" mode. The line keeps the attendant's id, while the audit entry is checked for
      // the name and for the weight as text, 1250 becoming 1.25.
      EXPECT_EQ(Lines()[0].qty, money::Qty(1250));
      EXPECT_EQ(Lines()[0].weight_by, "a7");
      ASSERT_EQ(audit_->Entries().size(), audited + 1);
      AuditEntry e = audit_->Entries().back();
      EXPECT_EQ(e.action, "weight_set");
      EXPECT_EQ(e.line_id, apples);
      EXPECT_EQ(e.item, "Яблоки");
      EXPECT_EQ(e.reason, "вес введён вручную: 1.25");
      EXPECT_EQ(e.staff_name, "Айгуль");
    } else {
      EXPECT_EQ(ErrorOf(staff), "lane: this lane does not accept typed weights at all");
      EXPECT_EQ(audit_->Entries().size(), audited);
    }
  }
}

TEST_F(QuantityTest, AddingFromThePickerAndByShortCode) {
  // Knows the same articles as the catalogue but cannot say whether one is on the picker. With it,
  // cheese is accepted, where the full catalogue refuses it.
  auto plain = std::make_shared<PlainBrowser>(catalog_);
  struct Case {
    const char* name;
    // Runs after Begin, since some cases have to take away the basket that Begin made; null leaves
    // the lane as it is.
    std::function<void()> setup;
    std::function<base::Status(Service&)> add;
    std::string error;  // empty: added
    // Empty when the customer is shown nothing, which also holds for a refusal on a lane without a
    // browser.
    std::string notice;
  } cases[] = {
      {"no browser", [this] { service_->UseBrowser(nullptr); }, [](Service& s) { return s.AddBySKU("bread"); },
       "lane: this lane has no product picker", ""},
      {"no browser, by code", [this] { service_->UseBrowser(nullptr); }, [](Service& s) { return s.AddByPLU("11"); },
       "lane: this lane has no product picker", ""},
      {"no basket", [this] { ServicePeer::Current(*service_).reset(); }, [](Service& s) { return s.AddBySKU("bread"); },
       "lane: items can only be added while scanning", "payment_in_progress"},
      {"no basket, by code", [this] { ServicePeer::Current(*service_).reset(); },
       [](Service& s) { return s.AddByPLU("11"); }, "lane: items can only be added while scanning",
       "payment_in_progress"},
      {"offline", [this] { service_->SetConnectivity(false, true, "down"); },
       [](Service& s) { return s.AddBySKU("bread"); }, ErrNoConnection().Message(), "no_connection"},
      {"offline, by code: added", [this] { service_->SetConnectivity(false, true, "down"); },
       [](Service& s) { return s.AddByPLU("11"); }, "", ""},
      {"not on the picker", nullptr, [](Service& s) { return s.AddBySKU("cheese"); },
       R"(lane: product "cheese" is not on the picker)", "unknown_item"},
      {"a bag of the offer, not on the picker",
       [this] { service_->UpdateSettings([](Settings& s) {
                  // Naming cheese as a bag makes it addable by SKU although the picker does not
                  // list it.
                  s.bag_skus = {"bag-small", "cheese"};
                }); },
       [](Service& s) { return s.AddBySKU("cheese"); }, "", ""},
      {"not on the picker, browser cannot tell", [this, plain] { service_->UseBrowser(plain); },
       [](Service& s) { return s.AddBySKU("cheese"); }, "", ""},
      {"unknown SKU", [this, plain] { service_->UseBrowser(plain); }, [](Service& s) { return s.AddBySKU("nope"); },
       R"(lane: no product "nope")", "unknown_item"},
      {"unknown code", nullptr, [](Service& s) { return s.AddByPLU("99"); }, R"(lane: no product with code "99")",
       "unknown_plu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServicePeer::Current(*service_).reset();
    // Browser and bag list are put back before each case, since some set-ups replace them and the
    // service outlives the case.
    service_->UseBrowser(catalog_);
    service_->UpdateSettings([](Settings& s) { s.bag_skus = {"bag-small"}; });
    Begin();
    if (c.setup) c.setup();
    base::Status added = c.add(*service_);
    EXPECT_EQ(ErrorOf(added), c.error);
    EXPECT_EQ(ShownNotice(*service_), c.notice);
    if (c.error.empty()) {
      EXPECT_FALSE(service_->Snapshot().notice.has_value()) << "an added article shows no notice";
      EXPECT_EQ(Lines().size(), 1u);
    }
  }
}

TEST_F(QuantityTest, BagOffers) {
  // The second SKU is not in the catalogue, so it is passed over and the two settings yield one
  // offer.
  service_->UpdateSettings([](Settings& s) { s.bag_skus = {"bag-small", "bag-unknown"}; });
  EXPECT_TRUE(ServicePeer::BagOffers(*service_, "kk").empty()) << "no basket, no offer";
  ASSERT_TRUE(service_->DeclineBag().has_value()) << "declining needs no basket";

  Begin();
  EXPECT_FALSE(ServicePeer::BagDeclined(*service_)) << "a new transaction clears the refusal";
  std::vector<BagOffer> offers = ServicePeer::BagOffers(*service_, "kk");
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(
      offers[0],
      (BagOffer{.sku = "bag-small", .name = "Пакет (kk)", .price = "50.00", .photo = "/photos/bag-small.jpg?v=1"}));
  EXPECT_EQ(ServicePeer::BagOffers(*service_, "en")[0].name, "Пакет") << "the article's own name";
  // An offer without a photo has no "photo" key at all, rather than an empty one.
  EXPECT_EQ(base::MustEncodeJSON(BagOfferJSON(BagOffer{.sku = "b", .name = "n", .price = "1.00"})),
            R"({"sku":"b","name":"n","price":"1.00"})");

  ASSERT_TRUE(service_->AddBySKU("bag-small").has_value());
  EXPECT_TRUE(Lines()[0].packaging);
  EXPECT_TRUE(ServicePeer::BagOffers(*service_, "kk").empty()) << "a bag is in the basket";
  // Offers depend on what the basket holds now: removing the bag brings them back, whereas
  // declining, below, hides them with no bag in the basket.
  ASSERT_TRUE(service_->RemoveLine(LineOf("bag-small"), "", "").has_value());
  ASSERT_FALSE(ServicePeer::BagOffers(*service_, "kk").empty());

  auto queue = service_->Subscribe();
  ASSERT_TRUE(service_->DeclineBag().has_value());
  EXPECT_TRUE(queue.queue->TryTake());
  queue.unsubscribe();
  EXPECT_TRUE(ServicePeer::BagOffers(*service_, "kk").empty());
}

TEST_F(QuantityTest, SearchUsesThePickerSearchWhenOffered) {
  EXPECT_TRUE(service_->SearchProducts("Сыр", "ru", 40).empty()) << "cheese is not on the picker";
  // Without a picker search the service falls back to the plain Search, which also finds articles
  // that the picker leaves out.
  service_->UseBrowser(std::make_shared<PlainBrowser>(catalog_));
  ASSERT_EQ(service_->SearchProducts("Сыр", "ru", 40).size(), 1u);
  // A lane without a browser answers with empty lists, not with an error.
  service_->UseBrowser(nullptr);
  EXPECT_TRUE(service_->SearchProducts("Сыр", "ru", 40).empty());
  EXPECT_TRUE(service_->Picker("ru").empty());
}

}  // namespace
}  // namespace lane
