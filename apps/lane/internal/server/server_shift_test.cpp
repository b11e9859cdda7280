// The shift screen, the sale look-up, refunds, the X report, closing and opening over HTTP, with
// a manager signed in, on the real lane service over the simulators and a database in a fresh
// folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/lane/internal/server/server_shift_testing.h"
#include "core/base/json.h"

namespace server {
namespace {

using shifttest::Reply;
using shifttest::ShiftLane;

// Drives the manager routes end to end: a test sets up a lane, sells directly through the service,
// then calls Serve and checks status, exact body and, where it matters, the log. Sales, refunds
// and shifts are made on the same service, ledger and clock that the handlers read, so a sale's
// fiscal id from Sell can be looked up or refunded over HTTP. Failures are scripted on the
// terminal, the register or the ledger just before the request that should meet them. Serve must
// come before the first Get or Post, because the requests need the serving address. Replies are
// compared as text or as ordered key lists, so a renamed, reordered or newly omitted key fails a
// test.
constexpr char kJSONType[] = "application/json; charset=utf-8";

// A body that does not parse is reported with its text, and a null value is returned instead of
// stopping. Keys turns that null into an empty list, so a key comparison then fails as well.
base::json::value Parsed(const Reply& reply) {
  base::Result<base::json::value> value = base::ParseJSON(reply.body);
  EXPECT_TRUE(value.has_value()) << reply.body;
  return value ? *value : base::json::value();
}

// The keys of a JSON object in document order.
std::vector<std::string> Keys(const base::json::value& value) {
  // Order is kept and nothing is sorted, so comparing with an expected list checks which keys are
  // present, which are left out and where each one stands.
  std::vector<std::string> keys;
  if (!value.is_object()) return keys;
  for (const auto& member : value.get_object()) keys.emplace_back(member.key());
  return keys;
}

std::string Text(const base::json::value& value) { return base::MustEncodeJSON(value); }

// With the ledger option off the service never gets a ledger, and the shift screen must still
// answer 200. Only the sale look-up, which cannot work without a ledger, turns into an error.
TEST(ShiftScreen, WithoutALedger) {
  ShiftLane lane({.ledger = false});
  lane.OpenShift();
  lane.Serve();
  Reply reply = lane.Get("/api/manager/shift");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.type, kJSONType);
  base::json::value doc = Parsed(reply);
  EXPECT_EQ(Keys(doc), (std::vector<std::string>{"shift", "online", "totals", "sales", "backlog"}));
  EXPECT_TRUE(doc.at("sales").is_null());
  // The total texts are empty here, not "0.00": no totals were read at all. WithoutAShift expects
  // "0.00" from a ledger that has nothing to count, so the two cases can be told apart.
  EXPECT_EQ(Text(doc.at("totals")), R"({"sales":0,"salesTotal":"","refunds":0,"refundsTotal":""})");
  EXPECT_EQ(Text(doc.at("backlog")), R"({"count":0})");
  // A lane without a ledger is a normal set-up, not a failed listing, so the warning that
  // ALinkedLaneWhoseReceiptListFails looks for must not appear.
  EXPECT_TRUE(lane.Lines("could not list receipts").empty());

  Reply sale = lane.Get("/api/manager/sale?id=f-1-1");
  EXPECT_EQ(sale.status, 500);
  EXPECT_EQ(sale.body, "{\"error\":\"lane: this lane keeps no sales ledger\"}\n");
}

TEST(ShiftScreen, WithoutAShift) {
  ShiftLane lane;
  lane.Serve();
  Reply reply = lane.Get("/api/manager/shift");
  ASSERT_EQ(reply.status, 200);
  base::json::value doc = Parsed(reply);
  EXPECT_EQ(Keys(doc), (std::vector<std::string>{"shift", "online", "totals", "sales", "backlog"}));
  // A shift that was never opened keeps zero times, written as year 1, and carries no number key.
  EXPECT_EQ(Text(doc.at("shift")),
            R"({"open":false,"openedAt":"0001-01-01T00:00:00Z","source":"memory","checkedAt":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(doc.at("online"), true);
  EXPECT_EQ(Text(doc.at("totals")), R"({"sales":0,"salesTotal":"0.00","refunds":0,"refundsTotal":"0.00"})");
  // An empty receipt list is written as null, not as [], so a reader of this document must accept
  // null even when nothing went wrong.
  EXPECT_TRUE(doc.at("sales").is_null());
}

TEST(ShiftScreen, ASaleWithStatisticsAndAStuckRefund) {
  ShiftLane lane;
  lane.OpenShift();
  // Yesterday's sale is in the receipt list but not in today's statistics.
  lane.clock.Set(shifttest::Noon().Add(-base::hours(24)));
  std::string yesterday = lane.Sell({"102"});
  lane.clock.Set(shifttest::Noon());
  std::string first = lane.Sell({"101", "102"});
  lane.clock.Advance(base::minutes(5));
  std::string second = lane.Sell({"101"});
  // An attendant's response of today.
  ASSERT_TRUE(lane.db
                  ->RecordResponse(hub::Response{.request_id = "t-1:customer_call",
                                                 .lane_id = "lane-1",
                                                 .kind = "customer_call",
                                                 .staff_id = "a-1",
                                                 .staff_name = "Ерлан",
                                                 .action = "answered",
                                                 .waited = 1'250'000,
                                                 .at = lane.clock.Now()})
                  .has_value());
  // A refund begun and never finished.
  sales::Refund stuck{.request_id = yesterday + "-refund-1",
                      .fiscal_id = yesterday,
                      .lane_id = "lane-1",
                      .by = "m-1",
                      .by_name = "Айгуль",
                      .started_at = shifttest::Noon().Add(-base::hours(2)),
                      .amount = money::Amount(25050),
                      .lines = {0}};
  ASSERT_TRUE(lane.db->BeginRefund(stuck).has_value());
  lane.Serve();

  Reply reply = lane.Get("/api/manager/shift");
  ASSERT_EQ(reply.status, 200);
  base::json::value doc = Parsed(reply);
  EXPECT_EQ(Keys(doc), (std::vector<std::string>{"shift", "online", "totals", "sales", "stuck", "backlog", "stats"}));
  EXPECT_EQ(doc.at("shift").at("open"), true);
  EXPECT_EQ(doc.at("shift").at("number"), 1);
  // Sales add up to 250.50 + 750.50 + 500.00 = 1501.00. The card sum is 1502.00 because payments
  // are in whole tenge: 250.50 is paid as 251.00 and 750.50 as 751.00. The two figures are
  // therefore not expected to match.
  EXPECT_EQ(Text(doc.at("totals")),
            R"({"sales":3,"salesTotal":"1501.00","refunds":0,"refundsTotal":"0.00","byKind":{"картой":"1502.00"}})");
  const base::json::array& list = doc.at("sales").as_array();
  ASSERT_EQ(list.size(), 3u);
  // Newest first: 12:05 today, 12:00 today, then yesterday at 12:00.
  EXPECT_EQ(list[0].at("fiscalId"), second.c_str());
  EXPECT_EQ(list[1].at("fiscalId"), first.c_str());
  EXPECT_EQ(list[2].at("fiscalId"), yesterday.c_str());
  EXPECT_EQ(list[0].at("issuedAt"), "10.03 12:05");
  EXPECT_EQ(list[2].at("issuedAt"), "09.03 12:00");
  // The stuck refund as the ledger keeps it: its amount in tiyn, not as text.
  EXPECT_EQ(Text(doc.at("stuck")), Text(base::json::array{sales::RefundJSON([&] {
              // The refund was passed in without a state, and the stored one reads back as
              // pending, so the expected copy sets that state before it is encoded.
              sales::Refund stored = stuck;
              stored.state = sales::kStatePending;
              return stored;
            }())}));
  EXPECT_EQ(doc.at("stuck").at(0).at("amount"), 25050);
  // Milk was sold twice today, 2 × 500.00 = 1000.00, and bread once; yesterday's bread would have
  // made its quantity 2. The single response waited 1,250,000 ms, which is 1250 s or 20 min 50 s,
  // so median, p90 and worst are all the same.
  EXPECT_EQ(Text(doc.at("stats")),
            R"({"articles":[{"name":"Молоко","qty":"2","total":"1000.00"},{"name":"Хлеб","qty":"1","total":"250.50"}],)"
            R"("response":{"count":1,"median":"20 мин 50 с","p90":"20 мин 50 с","worst":"20 мин 50 с",)"
            R"("byKind":{"customer_call":1},"staff":[{"name":"Ерлан","count":1,"median":"20 мин 50 с"}]}})");
}

// The stats key is missing altogether, not null or empty, both when the server has no statistics
// source and when the source has nothing for today.
TEST(ShiftScreen, StatisticsLeftOut) {
  struct Case {
    std::string name;
    bool stats;
    bool sell;
  };
  for (const Case& c : std::vector<Case>{{"no statistics source", false, true}, {"nothing sold today", true, false}}) {
    SCOPED_TRACE(c.name);
    ShiftLane lane({.stats = c.stats});
    lane.OpenShift();
    if (c.sell) lane.Sell({"101"});
    lane.Serve();
    base::json::value doc = Parsed(lane.Get("/api/manager/shift"));
    EXPECT_FALSE(doc.as_object().contains("stats"));
  }
}

TEST(ShiftScreen, ALinkedLaneWhoseReceiptListFails) {
  ShiftLane lane;
  lane.OpenShift();
  lane.Sell({"101"});
  // Only the receipt list fails, and it keeps failing until it is cleared. Shift totals still come
  // from the database, which is why they stay correct below while sales is null.
  lane.ledger->FailRecentSales(base::Error::New("hub: shop server unreachable"));
  lane.ledger->SetQueue(4, shifttest::Noon().Add(-base::minutes(150)));
  lane.Serve();
  Reply reply = lane.Get("/api/manager/shift");
  ASSERT_EQ(reply.status, 200);
  base::json::value doc = Parsed(reply);
  EXPECT_EQ(Keys(doc),
            (std::vector<std::string>{"shift", "online", "totals", "sales", "backlog", "unavailable", "stats"}));
  EXPECT_TRUE(doc.at("sales").is_null());
  EXPECT_EQ(doc.at("unavailable"), kReceiptsUnavailable);
  // 150 minutes are cut to whole hours, giving 2 and not 2.5 or 3.
  EXPECT_EQ(Text(doc.at("backlog")), R"({"count":4,"since":"2 ч"})");
  EXPECT_EQ(doc.at("totals").at("sales"), 1);
  // Exactly one warning per screen request, with the cause in the log; the reply itself carries
  // only the fixed unavailable text.
  EXPECT_EQ(lane.Lines("level=WARN msg=\"could not list receipts for the shift screen\" "
                       "err=\"hub: shop server unreachable\"")
                .size(),
            1u);
}

TEST(SaleLookup, Answers) {
  ShiftLane lane;
  lane.OpenShift();
  std::string sale = lane.Sell({"101", "102"});
  lane.Serve();
  struct Case {
    std::string query;
    int status;
    std::string body;  // empty: the sale's view
  };
  // The id is trimmed before it is used. %20%09 is a space and a tab, so it counts as no id (400)
  // and not as an unknown one (404), and a real id with spaces around it is still found.
  const std::vector<Case> cases = {
      {"", 400, "{\"error\":\"no_id\"}\n"},
      {"?id=", 400, "{\"error\":\"no_id\"}\n"},
      {"?id=%20%09", 400, "{\"error\":\"no_id\"}\n"},
      {"?id=f-9-9", 404, "{\"error\":\"not_found\"}\n"},
      {"?id=" + sale, 200, ""},
      {"?id=%20" + sale + "%20", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Reply reply = lane.Get("/api/manager/sale" + c.query);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.type, kJSONType);
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body);
      continue;
    }
    base::json::value view = Parsed(reply);
    // There is no refunds key for a sale that has had no refund; RefundsAndSuccess-style checks on
    // that key need a refund first.
    EXPECT_EQ(Keys(view),
              (std::vector<std::string>{"fiscalId", "laneId", "issuedAt", "total", "lines", "cardMask", "refundable"}));
    EXPECT_EQ(view.at("fiscalId"), sale.c_str());
    EXPECT_EQ(view.at("laneId"), "lane-1");
    EXPECT_EQ(view.at("issuedAt"), "10.03 12:00");
    EXPECT_EQ(view.at("total"), "750.50");
    EXPECT_EQ(view.at("refundable"), true);
    // The simulated terminal supplies the mask, so only its length is checked.
    EXPECT_EQ(view.at("cardMask").as_string().size(), 16u);
    EXPECT_EQ(Text(view.at("lines")),
              R"([{"index":0,"name":"Молоко","qty":"1","unit":"шт","total":"500.00","refunded":false},)"
              R"({"index":1,"name":"Хлеб","qty":"1","unit":"шт","total":"250.50","refunded":false}])");
  }
}

// lines is pasted in as raw JSON, so it must be a whole array such as "[0]"; sale is not escaped
// either.
std::string RefundBody(const std::string& sale, const std::string& lines) {
  return R"({"fiscalId":")" + sale + R"(","lines":)" + lines + R"(,"reason":"брак"})";
}

// A refund body of exactly n bytes, padded inside its reason.
std::string PaddedRefund(const std::string& sale, size_t n) {
  std::string head = R"({"fiscalId":")" + sale + R"(","lines":[0],"reason":")";
  std::string tail = "\"}";
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

TEST(Refund, BadBodiesNeverReachTheService) {
  ShiftLane lane;
  lane.OpenShift();
  std::string sale = lane.Sell({"101"});
  lane.Serve();
  const std::string hint = "expected {\"fiscalId\":\"...\",\"lines\":[0]}\n";
  // In turn: nothing, not JSON, an id of the wrong type, lines of the wrong type, an object that
  // is cut short, and a well-formed refund one byte over the limit. The last names a real sale, so
  // only its size can be the reason for the 400.
  for (const std::string& body :
       std::vector<std::string>{"", "fiscalId=x", R"({"fiscalId":1,"lines":[0]})", R"({"fiscalId":"x","lines":"0"})",
                                "{\"fiscalId\":\"x\"", PaddedRefund(sale, kRefundBodyLimit + 1)}) {
    Reply reply = lane.Post("/api/manager/refund", body);
    // The message is cut to 60 characters because the last body is longer than the whole limit.
    EXPECT_EQ(reply.status, 400) << body.substr(0, 60);
    EXPECT_EQ(reply.body, hint);
    EXPECT_EQ(reply.type, "text/plain; charset=utf-8");
  }
  // The terminal counts every refund call, including declined ones, so zero shows that none was
  // attempted. The empty log search also rules out a "refund refused" line from the service's
  // answer.
  EXPECT_EQ(lane.terminal->Refunds(), 0);
  EXPECT_TRUE(lane.Lines("refund").empty());
}

TEST(Refund, ABodyOfTheLimitIsRead) {
  ShiftLane lane;
  lane.OpenShift();
  std::string sale = lane.Sell({"101", "102"});
  lane.Serve();
  Reply reply = lane.Post("/api/manager/refund", PaddedRefund(sale, kRefundBodyLimit));
  EXPECT_EQ(reply.status, 200) << reply.body;
  // What follows the object is not read, within the limit; past it the body is refused whole.
  std::string body = RefundBody(sale, "[1]");
  reply = lane.Post("/api/manager/refund", body + std::string(kRefundBodyLimit + 1 - body.size(), ' '));
  EXPECT_EQ(reply.status, 400) << reply.body;
  // Spaces fill up to four bytes below the limit and "junk" takes those four, so the body is
  // exactly at the limit and is accepted although its tail is not JSON.
  reply = lane.Post("/api/manager/refund", body + std::string(kRefundBodyLimit - body.size() - 4, ' ') + "junk");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(lane.terminal->Refunds(), 2);
}

TEST(Refund, RefusalsAndSuccess) {
  ShiftLane lane;
  lane.OpenShift();
  std::string sale = lane.Sell({"101", "102"});
  std::string other = lane.Sell({"101"});
  std::string third = lane.Sell({"102"});
  lane.Serve();

  // Refused before anything was recorded: no state.
  Reply reply = lane.Post("/api/manager/refund", RefundBody(sale, "[]"));
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body, "{\"error\":\"lane: nothing to refund: no lines were chosen\",\"state\":\"\"}\n");
  reply = lane.Post("/api/manager/refund", RefundBody(sale, "[5]"));
  EXPECT_EQ(reply.body, "{\"error\":\"lane: nothing to refund: this receipt has no line 6\",\"state\":\"\"}\n");
  reply = lane.Post("/api/manager/refund", RefundBody("f-9-9", "[0]"));
  EXPECT_EQ(reply.body, "{\"error\":\"lane: no receipt f-9-9 on this lane\",\"state\":\"\"}\n");

  // The terminal declines: recorded, then failed.
  lane.terminal->QueueRefund(payment::AuthResult{.auth = {.outcome = payment::Outcome::kDeclined}});
  reply = lane.Post("/api/manager/refund", RefundBody(other, "[0]"));
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body, "{\"error\":\"lane: терминал отказал в возврате\",\"state\":\"failed\"}\n");

  // Nobody knows whether the money went back: a person must find out.
  std::string fourth = lane.Sell({"101"});
  // The indeterminate error arrives wrapped in the terminal's own text, and must still be
  // recognised: an unknown outcome becomes needs_human, not failed, since the money may already be
  // back.
  lane.terminal->QueueRefund(
      payment::AuthResult{.status = base::Fail(base::Errorf("kaspi: %w", payment::ErrIndeterminate()))});
  reply = lane.Post("/api/manager/refund", RefundBody(fourth, "[0]"));
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body,
            "{\"error\":\"lane: неизвестно, вернулись ли деньги: проверьте в банке по ссылке терминала\","
            "\"state\":\"needs_human\"}\n");

  // The money went back, the refund receipt did not: a person must finish it.
  lane.fiscal->FailNextRefund(base::Error::New("fiscal: ККМ unreachable"));
  reply = lane.Post("/api/manager/refund", RefundBody(third, "[0]"));
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body,
            "{\"error\":\"lane: деньги возвращены, чек возврата не пробит: fiscal: ККМ unreachable\","
            "\"state\":\"needs_human\"}\n");

  // Done: the refund receipt's id and the amount text.
  reply = lane.Post("/api/manager/refund", RefundBody(sale, "[1]"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  base::json::value done = Parsed(reply);
  EXPECT_EQ(Keys(done), (std::vector<std::string>{"ok", "refundFiscalId", "amount"}));
  EXPECT_EQ(done.at("ok"), true);
  EXPECT_EQ(done.at("amount"), "250.50");
  std::string refund_id(done.at("refundFiscalId").as_string());
  EXPECT_FALSE(refund_id.empty());
  EXPECT_EQ(
      lane.Lines("level=WARN msg=refund receipt=" + sale + " refund=" + refund_id + " amount=250.50 staff=m-1").size(),
      1u);
  EXPECT_EQ(lane.Lines("level=WARN msg=\"refund refused\" receipt=" + other + " staff=m-1 err=").size(), 1u);
  // Three refusals with no state, the decline, the unknown outcome and the missing refund receipt
  // make six. The successful refund logs a different message.
  EXPECT_EQ(lane.Lines("msg=\"refund refused\"").size(), 6u);

  // The refunded line shows; the sale can still give back its other line.
  base::json::value view = Parsed(lane.Get("/api/manager/sale?id=" + sale));
  EXPECT_EQ(view.at("lines").at(0).at("refunded"), false);
  EXPECT_EQ(view.at("lines").at(1).at("refunded"), true);
  EXPECT_EQ(view.at("refundable"), true);
  EXPECT_EQ(Text(view.at("refunds")),
            R"([{"at":"10.03 12:00","amount":"250.50","by":"Айгуль","state":"done","lines":[1]}])");
  // The failed refund leaves its sale refundable; the stuck one does not.
  EXPECT_EQ(Parsed(lane.Get("/api/manager/sale?id=" + other)).at("refundable"), true);
  EXPECT_EQ(Parsed(lane.Get("/api/manager/sale?id=" + third)).at("refundable"), false);
}

TEST(ShiftSteps, XReportCloseAndOpen) {
  ShiftLane lane;
  lane.OpenShift();
  lane.Sell({"101", "102"});
  lane.Serve();

  Reply x = lane.Post("/api/manager/shift/x");
  ASSERT_EQ(x.status, 200) << x.body;
  EXPECT_EQ(x.type, kJSONType);
  // VAT is contained in the price: 750.50 × 16 / 116 = 103.52. The payment sum is 751.00, the
  // whole-tenge amount charged for 750.50.
  EXPECT_EQ(x.body,
            R"({"closing":false,"shiftNumber":1,"generatedAt":"10.03.2026 12:00","salesCount":1,"salesTotal":"750.50",)"
            R"("refundsCount":0,"refundsTotal":"0.00","byPayment":{"картой":"751.00"},"byVat":{"16%":"103.52"}})"
            "\n");

  // A customer at the lane: closing is refused whatever the cause, with the service's words.
  ASSERT_TRUE(lane.service->StartTransaction().has_value());
  ASSERT_TRUE(lane.service->AddByPLU("101").has_value());
  Reply busy = lane.Post("/api/manager/shift/close");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, "{\"error\":\"lane: a customer is at the lane; try again in a moment\"}\n");
  // Voiding and finishing returns the lane to idle; without both steps the next close could be
  // refused for the same reason as this one.
  ASSERT_TRUE(lane.service->Void("test", "m-1").has_value());
  ASSERT_TRUE(lane.service->FinishTransaction().has_value());

  Reply z = lane.Post("/api/manager/shift/close");
  ASSERT_EQ(z.status, 200) << z.body;
  base::json::value report = Parsed(z);
  EXPECT_EQ(report.at("closing"), true);
  EXPECT_EQ(report.at("shiftNumber"), 1);
  EXPECT_EQ(report.at("salesTotal"), "750.50");
  EXPECT_EQ(lane.Lines("level=WARN msg=\"shift closed\" number=1 total=750.50 staff=m-1").size(), 1u);
  EXPECT_FALSE(lane.service->Shift().ready);

  // Nothing open now.
  EXPECT_EQ(lane.Post("/api/manager/shift/x").body, "{\"error\":\"lane: no fiscal shift is open\"}\n");
  EXPECT_EQ(lane.Post("/api/manager/shift/close").status, 409);

  Reply opened = lane.Post("/api/manager/shift/open");
  ASSERT_EQ(opened.status, 200) << opened.body;
  base::json::value shift = Parsed(opened);
  EXPECT_EQ(Text(shift), Text(lane::ShiftStateJSON(lane.service->Shift())));
  EXPECT_EQ(shift.at("open"), true);
  // Opening starts a new shift with the next number, so the closed shift 1 is followed by 2.
  EXPECT_EQ(shift.at("number"), 2);
  EXPECT_EQ(lane.Lines("level=INFO msg=\"shift opened\" staff=m-1").size(), 1u);
  // The opening and the closing are in the audit journal.
  std::vector<std::string> actions;
  for (const lane::AuditEntry& entry : lane.audit->Entries()) actions.push_back(entry.action);
  // The list is exact. The shift opened directly on the service during set-up is not in it, and
  // neither is the void; only the two steps taken over HTTP are.
  EXPECT_EQ(actions, (std::vector<std::string>{"shift_closed", "shift_opened"}));
}

}  // namespace
}  // namespace server
