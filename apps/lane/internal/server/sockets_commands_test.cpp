/*
 * Tests the command layer without a socket: decoding, dispatch and the frame text. The decoding
 * tests run tables of raw messages. The dispatch tests send commands through the fixture to a test
 * lane and then look at the terminal, the badge directory or the basket to see what got through.
 * Refusals are compared by their full text, because that text is what the client is shown.
 */
#include "apps/lane/internal/server/sockets_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/lane/internal/server/sockets_testing.h"
#include "core/base/json.h"

namespace server {
namespace {

// The rows cover keys in another letter case, an unknown nested key, null and the empty object,
// then malformed JSON and wrong types. The edge of int64_t is tried from both sides:
// 9223372036854775807 is accepted and one more is refused.
TEST(DecodeCommand, Table) {
  struct Case {
    std::string message;
    bool ok;
    Command want;
  };
  const std::vector<Case> cases = {
      {R"({"action":"scan","code":"4870001","symbology":"ean13"})",
       true,
       {.action = "scan", .code = "4870001", .symbology = "ean13"}},
      {R"({"ACTION":"setQty","LineId":3,"grams":250,"extra":{"x":[1]}})",
       true,
       {.action = "setQty", .line_id = 3, .grams = 250}},
      {R"({"action":"pay","method":"qr","button":"b1"})", true, {.action = "pay", .method = "qr", .button = "b1"}},
      {R"({"action":"changeQty","lineId":1,"delta":-1})", true, {.action = "changeQty", .line_id = 1, .delta = -1}},
      {R"({"action":"addSKU","sku":"1001","plu":"101","reason":"r","language":"kk"})",
       true,
       {.action = "addSKU", .language = "kk", .reason = "r", .sku = "1001", .plu = "101"}},
      {R"({"grams":9223372036854775807})", true, {.grams = 9223372036854775807}},
      {"null", true, {}},
      {"{}", true, {}},
      {"scan 123", false, {}},
      {"", false, {}},
      {R"({"action":"scan")", false, {}},
      {R"({"action":1})", false, {}},
      {R"({"lineId":"3"})", false, {}},
      {R"({"grams":2.5})", false, {}},
      {R"({"grams":1e400})", false, {}},
      {R"({"grams":9223372036854775808})", false, {}},
      {R"([1,2])", false, {}},
      {R"("scan")", false, {}},
  };
  // The message is streamed into the checks so that a failure names its row. want is compared for
  // accepted rows only; refused ones must carry a reader's error starting with "json: ".
  for (const Case& c : cases) {
    auto got = DecodeCommand(c.message);
    ASSERT_EQ(got.has_value(), c.ok) << c.message;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.message;
    } else {
      EXPECT_FALSE(got.error().Message().empty());
      EXPECT_TRUE(got.error().Message().starts_with("json: ")) << got.error().Message();
    }
  }
}

// Here "code" is an unknown key, since StaffCommand has no such field, and it is ignored. A null
// reason leaves the field empty instead of refusing the message.
TEST(DecodeStaffCommand, Table) {
  struct Case {
    std::string message;
    bool ok;
    StaffCommand want;
  };
  const std::vector<Case> cases = {
      {R"({"action":"approveAge","lineId":2})", true, {.action = "approveAge", .line_id = 2}},
      {R"({"action":"setWeight","lineId":2,"grams":1500,"code":"x"})",
       true,
       {.action = "setWeight", .line_id = 2, .grams = 1500}},
      {R"({"Reason":"broken","action":"void"})", true, {.action = "void", .reason = "broken"}},
      {"not json", false, {}},
      {R"({"lineId":true})", false, {}},
      {R"({"reason":null,"action":"void"})", true, {.action = "void"}},
  };
  for (const Case& c : cases) {
    auto got = DecodeStaffCommand(c.message);
    ASSERT_EQ(got.has_value(), c.ok) << c.message;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.message;
    }
  }
}

// GoogleTest builds a new fixture for each TEST_F, so every test starts with its own lane and no
// basket or purchase carries over.
class DispatchTest : public ::testing::Test {
 protected:
  // Loopback is the default, so a test has to pass false to act as another machine. Scans take
  // their time from the test lane's clock.
  base::Status Kiosk(Command command, bool loopback = true) {
    return Dispatch(*lane_.service, command, base::Context::Background(), KioskPeer{loopback, lane_.clock.Func()});
  }
  base::Status Staff(StaffCommand command) {
    return DispatchStaff(*lane_.service, command, testing::Attendant(), base::Context::Background());
  }
  // Gives an empty string for success, so a single string comparison covers both outcomes and
  // shows the message when it fails.
  std::string Refusal(const base::Status& status) { return status ? std::string() : status.error().Message(); }

  testing::Lane lane_;
};

// Needs a started transaction with one line in it, so that the weight and quantity rows name a
// line that exists and are refused for their values.
TEST_F(DispatchTest, RefusalsBeforeTheService) {
  ASSERT_EQ(Refusal(Kiosk({.action = "start"})), "");
  ASSERT_EQ(Refusal(Kiosk({.action = "addPLU", .plu = std::string(testing::kMilkPLU)})), "");
  int64_t line = lane_.service->Snapshot().lines.at(0).id;
  lane_.service->UpdateSettings([](lane::Settings& s) { s.manual_weight = "customer"; });
  struct Case {
    std::string name;
    base::Status status;
    std::string want;
  };
  // The commands run while this list is being built, in row order, and the loop below compares
  // results already obtained. The last row does reach the service, which shows that its refusal
  // comes back word for word.
  const std::vector<Case> cases = {
      {"unknown action", Kiosk({.action = "dance"}), R"(lane: unknown action "dance")"},
      {"action case matters", Kiosk({.action = "SCAN"}), R"(lane: unknown action "SCAN")"},
      {"action quoted with escapes", Kiosk({.action = "a\"b\\c\n\x01"}), R"(lane: unknown action "a\"b\\c\n\x01")"},
      {"empty action", Kiosk({}), R"(lane: unknown action "")"},
      {"zero grams", Kiosk({.action = "setQty", .line_id = line, .grams = 0}), "lane: weight must be positive"},
      {"negative grams", Kiosk({.action = "setQty", .line_id = line, .grams = -5}), "lane: weight must be positive"},
      {"zero delta", Kiosk({.action = "changeQty", .line_id = line, .delta = 0}), "lane: quantity change of zero"},
      {"staff unknown action", Staff({.action = "dance"}), R"(lane: unknown staff action "dance")"},
      {"staff zero grams", Staff({.action = "setWeight", .line_id = line, .grams = 0}),
       "lane: weight must be positive"},
      {"service refusal passes unchanged", Kiosk({.action = "remove", .line_id = 999}), "basket: no such line: 999"},
  };
  for (const Case& c : cases) EXPECT_EQ(Refusal(c.status), c.want) << c.name;
  // None of the refused changes reached the basket.
  auto lines = lane_.service->Snapshot().lines;
  // The quantity is still "1" after the refusals. The change by 1 that follows gives "2", so the
  // line could be changed all along and the zero delta was stopped for its value.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].qty, "1");
  EXPECT_TRUE(Kiosk({.action = "changeQty", .line_id = line, .delta = 1}));
  EXPECT_EQ(lane_.service->Snapshot().lines.at(0).qty, "2");
}

// Each row pays for a basket of its own, and the method is read from what the terminal recorded.
// "QR" in capitals expects a card payment, because the comparison is exact.
TEST_F(DispatchTest, PayMethodAndButton) {
  struct Case {
    std::string method, button;
    payment::Method want;
  };
  const std::vector<Case> cases = {
      {"qr", "", payment::Method::kQR},
      {"QR", "", payment::Method::kCard},
      {"", "", payment::Method::kCard},
      {"card", "", payment::Method::kCard},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(Kiosk({.action = "start"}));
    ASSERT_TRUE(Kiosk({.action = "addPLU", .plu = std::string(testing::kMilkPLU)}));
    EXPECT_TRUE(Kiosk({.action = "pay", .method = cases[i].method, .button = cases[i].button}));
    auto purchases = lane_.terminal->Purchases();
    // The terminal's list grows across the rows: after row i it holds i + 1 purchases, so back()
    // belongs to this row.
    ASSERT_EQ(purchases.size(), i + 1);
    EXPECT_EQ(purchases.back().method, cases[i].want) << cases[i].method;
    // Ends the transaction so that the next row can start one.
    ASSERT_TRUE(Kiosk({.action = "finish"}));
  }
  ASSERT_TRUE(Kiosk({.action = "start"}));
  ASSERT_TRUE(Kiosk({.action = "addPLU", .plu = std::string(testing::kMilkPLU)}));
  // With a button the method is not looked at: the lane's only button pays.
  EXPECT_EQ(Refusal(Kiosk({.action = "pay", .method = "qr", .button = "any"})), "");
  // Four rows and this payment make five purchases. The command asked for "qr", so a purchase by
  // another method proves that the button decided.
  ASSERT_EQ(lane_.terminal->Purchases().size(), cases.size() + 1);
  EXPECT_NE(lane_.terminal->Purchases().back().method, payment::Method::kQR);
}

// The badge is padded with spaces to show that the check trims before it looks. The same code is
// then sent from the lane's own scanner, where the refusal is the service's, so the scan got past
// Dispatch.
TEST_F(DispatchTest, AStaffBadgeFromAnotherMachineApprovesNothing) {
  ASSERT_TRUE(Kiosk({.action = "start"}));
  std::string badge = "  " + std::string(testing::kManagerBadge) + " ";
  EXPECT_EQ(Refusal(Kiosk({.action = "scan", .code = badge}, false)),
            "lane: staff badges are accepted only from the lane's own scanner");
  EXPECT_EQ(lane_.badges->Asked().size(), 1u);  // the service never saw it
  // From the lane's own scanner the service takes it as a badge.
  EXPECT_EQ(Refusal(Kiosk({.action = "scan", .code = badge}, true)), "lane: no age confirmation is waiting");
  // Any other code from another machine is an ordinary scan.
  EXPECT_NE(Refusal(Kiosk({.action = "scan", .code = "4870000000000"}, false)), Refusal(base::Fail(ErrRemoteBadge())));
  // Two of the four lookups are Dispatch's own, one for each remote scan. The other two belong to
  // the scans that reached the service, the local badge and the ordinary code.
  EXPECT_EQ(lane_.badges->Asked().size(), 4u);
  EXPECT_EQ(lane_.service->Snapshot().lines.size(), 0u);
}

// Checks exact bytes first, including the line feed and the escaping of <, > and & in the error,
// then parses frames built from a real snapshot.
TEST(Frame, Layout) {
  EXPECT_EQ(Frame("snapshot", R"({"a":1})", ""), "{\"type\":\"snapshot\",\"snapshot\":{\"a\":1}}\n");
  EXPECT_EQ(Frame("attendant", "{}", "lane: <no> & \"x\""),
            "{\"type\":\"attendant\",\"attendant\":{},\"error\":\"lane: \\u003cno\\u003e \\u0026 \\\"x\\\"\"}\n");
  testing::Lane lane;
  auto frame = base::ParseJSON(KioskFrame(*lane.service, "e"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->as_object().at("type"), "snapshot");
  EXPECT_EQ(frame->as_object().at("error"), "e");
  EXPECT_TRUE(frame->as_object().at("snapshot").is_object());
  auto staff = base::ParseJSON(StaffFrame(*lane.service, ""));
  ASSERT_TRUE(staff);
  // Two keys, type and attendant, mean that an empty error leaves no "error" key behind.
  EXPECT_EQ(staff->as_object().size(), 2u);
  EXPECT_TRUE(staff->as_object().at("attendant").is_object());
}

}  // namespace
}  // namespace server
