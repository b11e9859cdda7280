/*
 * Runs Fiscal with a real Client against FakeOperator and checks the bodies sent, the records
 * returned and the kind and text of errors. The fixture starts the server with its own credentials
 * and settable clock, and NewFiscal builds a client that points at it. A test queues replies by
 * path with Script, makes its calls, then reads Requests for what arrived and Checks for how many
 * checks were registered. The server takes the credentials when it starts, so a test that changes
 * them later either restarts it or wants the mismatch.
 */
#include "core/fiscal/webkassa/webkassa.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/base/text.h"
#include "core/fiscal/webkassa/fake_operator.h"
#include "core/testsupport/contract.h"

namespace webkassa {
namespace {

using money::Amount;

// 17:00 at UTC+5 is 12:00 UTC. The offset is the operator's own, so the document shows this time
// as "2026-12-18 17:00:00".
const base::Time kStart = base::Time::FromCivil(2026, 12, 18, 17, 0, 0, 0, 5 * 3600);

// The numbers agree with each other: quantity 2000 is 2 pieces, at 450.00 they make 900.00, and
// the 10.00 discount leaves 890.00. The VAT is contained in the total: 89000 * 16 / 116 rounds to
// 12276, the 122.76 seen on the wire.
fiscal::SaleLine MilkLine() {
  fiscal::SaleLine line;
  line.sku = "100";
  line.name = "Молоко";
  line.unit = "шт";
  line.qty = money::Qty(2000);
  line.unit_price = Amount(45000);
  line.discount = Amount(1000);
  line.total = Amount(89000);
  line.vat_rate = money::VATRate(1600);
  line.vat_amount = money::VATIncluded(line.total, line.vat_rate);
  return line;
}

// Two lines of 89000 make 178000, paid with 100000 by card and 78000 in cash; change lines and
// payments together. The id becomes the external check number, so using one twice in a test means
// repeating the same check.
fiscal::SaleRequest Sale(std::string id) {
  fiscal::SaleRequest r;
  r.client_request_id = std::move(id);
  r.lane_id = "lane-1";
  r.shift_id = "1";
  r.occurred_at = kStart;
  r.lines = {MilkLine()};
  // The second line differs in its code, mark and GTIN, which brings the optional Mark and GTIN
  // fields into the document.
  fiscal::SaleLine marked = MilkLine();
  marked.sku = "200";
  marked.marking_codes = {"010400638133393121abc"};
  marked.gtin = catalog::GTIN("04006381333931");
  r.lines.push_back(marked);
  r.payments = {{fiscal::PaymentKind::kCard, Amount(100000)}, {fiscal::PaymentKind::kCash, Amount(78000)}};
  return r;
}

class WebkassaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made once per test and kept over a restart, so the CA file that Options names still fits the
    // new server.
    tls_ = TestTLS::Make();
    Start(true);
  }

  // Replaces the server with one that takes the credentials as they are now. The tests that call
  // it again stop the old server first.
  void Start(bool https, std::string token_prefix = "token-") {
    FakeOperator::Options o;
    o.tls = https ? tls_.get() : nullptr;
    o.token_prefix = std::move(token_prefix);
    o.login = login_;
    o.password = password_;
    // Operator and lane share one clock, which is why a receipt's time can be compared with kStart
    // exactly.
    o.clock = clock_.Func();
    server_ = FakeOperator::Start(std::move(o));
  }

  // Reads the fixture's fields at the time of the call, so a test sets login_, password_ or
  // api_key_ before it builds its client. The slash added to the address is one that the client
  // has to trim.
  ClientOptions Options() const {
    ClientOptions o;
    o.addr = server_->URL() + "/";
    o.login = login_;
    o.password = password_;
    o.api_key = api_key_;
    o.cashbox = "SWK00032685";
    o.ca_file = tls_->CAFile();
    return o;
  }

  std::unique_ptr<Fiscal> NewFiscal(ClientOptions options) {
    base::Result<std::shared_ptr<Client>> client = Client::New(std::move(options));
    // The text after the arrows is built only when the expectation fails, so error() is not asked
    // of a good result. The same holds for the other expectations written this way.
    EXPECT_TRUE(client) << client.error().Message();
    // The fallback VAT of 12% differs from the 16% of MilkLine, so a TaxPercent of 16 in a
    // document proves that the line's own rate was used.
    base::Result<std::unique_ptr<Fiscal>> f =
        Fiscal::New(*client, TaxSettings{100, money::VATRate(1200)}, clock_.Func());
    EXPECT_TRUE(f);
    return std::move(*f);
  }
  std::unique_ptr<Fiscal> NewFiscal() { return NewFiscal(Options()); }

  std::string Token(const FakeRequest& r) const {
    base::Result<base::json::value> v = base::ParseJSON(r.body);
    if (!v || !v->is_object()) return "";
    const base::json::value* t = v->get_object().if_contains("Token");
    return t && t->is_string() ? std::string(t->get_string()) : "<none>";
  }

  std::string login_ = "lane-login";
  std::string password_ = "lane-password";
  std::string api_key_;
  // Stands still until a test advances it.
  base::SettableClock clock_{kStart};
  std::unique_ptr<TestTLS> tls_;
  // Declared after clock_ and tls_, which it was given for its use, so that it is destroyed before
  // them.
  std::unique_ptr<FakeOperator> server_;
  base::Context ctx_ = base::Context::Background();
};

TEST_F(WebkassaTest, AddressesAndThePlainHTTPRefusal) {
  struct Case {
    std::string addr;
    std::string base_url;  // empty: refused
  };
  const Case cases[] = {
      {"", std::string(kPublicAddr)},
      {"  ", std::string(kPublicAddr)},
      {" https://kkm.example.kz/// ", "https://kkm.example.kz"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.200.3.4", "http://127.200.3.4"},
      {"http://localhost:9/", "http://localhost:9"},
      {"http://LOCALHOST", "http://LOCALHOST"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://kkm.example.kz", ""},
      {"HTTP://10.0.0.1/", ""},
      {"http://127.0.0.1@kkm.example.kz", ""},
      {"http://localhost.kkm.example.kz", ""},
      {"http://128.0.0.1", ""},
      {"http://[::2]", ""},
      {"http://[::ffff:127.0.0.1]", ""},
      {"http:kkm.example.kz", ""},
  };
  for (const Case& c : cases) {
    ClientOptions o;
    o.addr = c.addr;
    base::Result<std::shared_ptr<Client>> client = Client::New(o);
    if (c.base_url.empty()) {
      ASSERT_FALSE(client) << c.addr;
      std::string trimmed(base::TrimSpace(c.addr));
      while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
      EXPECT_EQ(client.error().Message(),
                "webkassa: " + base::Quote(trimmed) + ": plain http is allowed only for a loopback address");
    } else {
      ASSERT_TRUE(client) << c.addr << ": " << client.error().Message();
      EXPECT_EQ((*client)->BaseURL(), c.base_url);
    }
  }
}

TEST_F(WebkassaTest, SignsInOnceAndReusesTheToken) {
  std::unique_ptr<Fiscal> f = NewFiscal();
  ASSERT_TRUE(f->Status(ctx_));
  ASSERT_TRUE(f->Sale(ctx_, Sale("tx-1")));
  std::vector<FakeRequest> all = server_->Requests();
  // One sign-in, the two reads that make up Status (state and list), and the check.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].path, "/api/Authorize");
  EXPECT_EQ(all[0].body, R"({"Login":"lane-login","Password":"lane-password"})");
  EXPECT_EQ(all[0].headers["content-type"], "application/json");
  // Counting starts at 1 because the sign-in carries no token of its own.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_EQ(Token(all[i]), "token-1") << all[i].path;
  EXPECT_EQ(server_->Requests("/api/Authorize").size(), 1u);
}

TEST_F(WebkassaTest, SignsInAgainOnceWhenTheTokenExpired) {
  std::unique_ptr<Fiscal> f = NewFiscal();
  ASSERT_TRUE(f->Status(ctx_));
  // Only the server drops the token. The client still holds token-1 and learns of the expiry from
  // the refusal of its next call.
  server_->ExpireToken();
  ASSERT_TRUE(f->Sale(ctx_, Sale("tx-1")));
  std::vector<FakeRequest> checks = server_->Requests("/api/check");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(Token(checks[0]), "token-1");
  EXPECT_EQ(Token(checks[1]), "token-2");
  // The same document, only the token changed.
  EXPECT_EQ(checks[0].body.substr(0, checks[0].body.find("\"Token\"")),
            checks[1].body.substr(0, checks[1].body.find("\"Token\"")));
  // Two requests but one check: the first was turned away for its token before anything was
  // registered.
  EXPECT_EQ(server_->Checks(), 1u);

  // A second expiry within the same call is the operator's refusal.
  server_->Script("/api/xreport", ErrorReply(2, "Срок действия сессии истек"));
  // Two refusals are needed: the first leads to a new sign-in and a repeat, and the second meets
  // that repeat and ends the call.
  server_->Script("/api/xreport", ErrorReply(2, "Срок действия сессии истек"));
  base::Result<fiscal::Report> report = f->XReport(ctx_);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().Message(), "webkassa: Срок действия сессии истек (код 2)");
  const Failure* failure = base::As<Failure>(report.error());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->code, 2);
  // One sign-in for Status, one for the sale after the expiry and one for the report. A fourth
  // would mean that the client kept trying after the second refusal.
  EXPECT_EQ(server_->Requests("/api/Authorize").size(), 3u);
}

// Code 3 ("not authorized") is answered as code 2 is: one sign-in, then the same body again.
TEST_F(WebkassaTest, SignsInAgainOnCodeThree) {
  std::unique_ptr<Fiscal> f = NewFiscal();
  ASSERT_TRUE(f->Status(ctx_));
  server_->ExpireToken();
  // A scripted reply is used up by one request. The repeat gets the fake's ordinary report, so
  // success shows that the client did ask again.
  server_->Script("/api/xreport", ErrorReply(3, "Пользователь не авторизован"));
  base::Result<fiscal::Report> x = f->XReport(ctx_);
  ASSERT_TRUE(x) << x.error().Message();
  std::vector<FakeRequest> reports = server_->Requests("/api/xreport");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(Token(reports[1]), "token-2");
}

// A sale retried after a lost answer: the operator refuses the repeated external number with
// code 14 and the Data of the check it registered the first time, which is the receipt.
TEST_F(WebkassaTest, ARepeatedExternalNumberIsTheFirstCheck) {
  std::unique_ptr<Fiscal> f = NewFiscal();
  base::Result<fiscal::Receipt> first = f->Sale(ctx_, Sale("tx-1"));
  ASSERT_TRUE(first) << first.error().Message();
  // With the clock moved, a newly registered check would carry a later time. Equal receipts
  // therefore mean that the first check's data came back.
  clock_.Advance(base::minutes(3));
  base::Result<fiscal::Receipt> again = f->Sale(ctx_, Sale("tx-1"));
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(server_->Checks(), 1u);

  // Code 14 without the first check's Data is a refusal like any other.
  server_->Script("/api/check", ErrorReply(14, "Дубликат"));
  base::Result<fiscal::Receipt> bare = f->Sale(ctx_, Sale("tx-1"));
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().Message(), "webkassa: Дубликат (код 14)");
}

// The operator refuses parallel calls to one cash register: the monitor's status check waits
// for the check in flight, and gives up when its own context ends first.
TEST_F(WebkassaTest, CallsToTheCashRegisterTakeTurns) {
  std::unique_ptr<Fiscal> f = NewFiscal();
  // Signs in beforehand, so that the next request to arrive is the check itself and before + 1
  // marks its arrival.
  ASSERT_TRUE(f->Status(ctx_));
  const size_t before = server_->Requests().size();
  server_->HoldNext("/api/check");
  std::thread sale([&] { EXPECT_TRUE(f->Sale(ctx_, Sale("tx-1"))); });
  // The Status calls below must find the check in flight. Started sooner, one of them could reach
  // the operator first.
  server_->WaitForRequests(before + 1);

  auto [short_ctx, cancel] = base::Context::WithCancel(ctx_);
  // The init-capture gives the thread its own copy of the context; a structured binding cannot be
  // captured by name before C++20.
  std::thread status([&, c = short_ctx] {
    base::Result<fiscal::Status> s = f->Status(c);
    ASSERT_FALSE(s);
    EXPECT_TRUE(base::Is(s.error(), fiscal::ErrKKMUnreachable())) << s.error().Message();
  });
  // The cancel may come before or after the thread starts to wait. The check is still held, so the
  // call has to fail in either case.
  cancel();
  status.join();

  // Whether this call begins before or after the release does not matter, as it must succeed both
  // ways and never overlap the check.
  std::thread waiting([&] { EXPECT_TRUE(f->Status(ctx_)); });
  server_->Release();
  sale.join();
  waiting.join();
  EXPECT_EQ(server_->Overlaps(), 0);
  // The check came first; nothing else reached the operator while it was being answered.
  std::vector<FakeRequest> all = server_->Requests();
  ASSERT_GT(all.size(), before);
  EXPECT_EQ(all[before].path, "/api/check");
}

TEST_F(WebkassaTest, SignInFailures) {
  // The server took the right password in SetUp, so only the client built below has the wrong one.
  password_ = "wrong";
  std::unique_ptr<Fiscal> f = NewFiscal();
  base::Result<fiscal::Status> s = f->Status(ctx_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "webkassa: Неверный логин или пароль (код 1)");
  // A refused sign-in is not repeated, and the state query that needed the token is not sent.
  EXPECT_EQ(server_->Requests().size(), 1u);

  // A sign-in that is accepted but brings an empty token must fail as well, with a text of its
  // own.
  FakeReply no_token;
  no_token.body = R"({"Data":{"Token":""}})";
  server_->Script("/api/Authorize", no_token);
  // The same client signs in again here, so the earlier failure did not stick to it.
  s = f->Status(ctx_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "webkassa: вход прошёл, но токен не пришёл");
}

TEST_F(WebkassaTest, FailureMapping) {
  // Answers of exactly the cap and one byte over it.
  const std::string head = R"({"Data":{"ShiftNumber":1,"CheckNumber":")";
  const std::string tail = R"("}})";
  FakeReply full;
  // The filler takes what head and tail leave, so the body is exactly kMaxAnswer bytes long. The
  // extra byte of huge goes inside the string, which keeps the JSON valid and leaves size as the
  // only difference.
  full.body = head + std::string(kMaxAnswer - head.size() - tail.size(), 'x') + tail;
  FakeReply huge = full;
  huge.body.insert(head.size(), "x");
  ASSERT_EQ(huge.body.size(), kMaxAnswer + 1);
  FakeReply cut;
  cut.body = R"({"Data":{"ShiftNumber":1,"SellSum":"10.00"}})";
  // The JSON is the same kind a good report has; only the broken transfer makes this row fail.
  cut.cut = true;
  FakeReply empty;
  empty.status = 503;
  empty.body = "{}";
  struct Case {
    const char* name;
    FakeReply reply;
    const base::Error* sentinel;  // null: a Failure or success
    int64_t code;                 // of the Failure; 0: success
    std::string message;
    bool prefix = false;  // message is only how the text begins
  };
  // A readable envelope is judged by its errors whatever the HTTP status: 500 with code 11 is a
  // Failure, 503 with an empty object a success. With an unreadable body the status matters: 502
  // means unreachable, 200 leaves the outcome open. Of several errors the first decides, so 7
  // followed by -1 is a refusal with code 7.
  const Case cases[] = {
      {"html 502", HTMLReply(502), &fiscal::ErrKKMUnreachable(), 0, "fiscal: ККМ unreachable: HTTP 502"},
      {"html 200", HTMLReply(200), &fiscal::ErrOutcomeUnknown(), 0,
       "fiscal: outcome unknown, query before retrying: непонятный ответ службы"},
      {"envelope 500", ErrorReply(11, "Смена не открыта", 500), nullptr, 11, "webkassa: Смена не открыта (код 11)"},
      // The operator's "unknown error" leaves open whether anything was registered.
      {"code -1", ErrorReply(-1, "Неизвестная ошибка"), &fiscal::ErrOutcomeUnknown(), 0,
       "fiscal: outcome unknown, query before retrying: Неизвестная ошибка"},
      {"two errors",
       {200, "application/json", R"({"Errors":[{"Code":7,"Text":"first"},{"Code":-1,"Text":"second"}]})"},
       nullptr,
       7,
       "webkassa: first (код 7)"},
      {"4 MiB", full, nullptr, 0, ""},
      {"4 MiB and a byte", huge, &fiscal::ErrOutcomeUnknown(), 0,
       "fiscal: outcome unknown, query before retrying: непонятный ответ службы"},
      {"cut off", cut, &fiscal::ErrOutcomeUnknown(), 0,
       "fiscal: outcome unknown, query before retrying: ответ оборвался: httpclient: ", true},
      {"no errors nor data at 503", empty, nullptr, 0, ""},
  };
  std::unique_ptr<Fiscal> f = NewFiscal();
  for (const Case& c : cases) {
    server_->Script("/api/xreport", c.reply);
    base::Result<fiscal::Report> r = f->XReport(ctx_);
    // Neither a sentinel nor a code means that the row expects a report.
    if (!c.sentinel && c.code == 0) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    // The end of the cut-off message comes from httpclient and is not pinned down here.
    EXPECT_EQ(c.prefix ? r.error().Message().substr(0, c.message.size()) : r.error().Message(), c.message) << c.name;
    if (c.sentinel) {
      EXPECT_TRUE(base::Is(r.error(), *c.sentinel)) << c.name;
    }
    // As gives null when the error holds no Failure, which counts as 0. The rows with a sentinel
    // are thereby also checked not to carry an operator's code.
    const Failure* failure = base::As<Failure>(r.error());
    EXPECT_EQ(failure ? failure->code : 0, c.code) << c.name;
  }
}

TEST_F(WebkassaTest, APIKeyHeaders) {
  struct Case {
    std::string key;
    std::string sent;  // empty: no header
  };
  const Case cases[] = {{"", ""}, {"   ", ""}, {" key-123 ", "key-123"}};
  for (const Case& c : cases) {
    api_key_ = c.key;
    // The key is read when the client is built, so each row needs a new one.
    std::unique_ptr<Fiscal> f = NewFiscal();
    size_t before = server_->Requests().size();
    ASSERT_TRUE(f->Status(ctx_));
    std::vector<FakeRequest> all = server_->Requests();
    // The rows share a server, so only requests from before onwards belong to this one. The range
    // includes the new client's sign-in, which must carry the headers too.
    for (size_t i = before; i < all.size(); ++i) {
      EXPECT_EQ(all[i].headers.count("x-api-key"), c.sent.empty() ? 0u : 1u) << c.key;
      EXPECT_EQ(all[i].headers.count("apikey"), c.sent.empty() ? 0u : 1u) << c.key;
      if (!c.sent.empty()) {
        EXPECT_EQ(all[i].headers["x-api-key"], c.sent);
        EXPECT_EQ(all[i].headers["apikey"], c.sent);
      }
    }
  }
}

TEST_F(WebkassaTest, SaleOnTheWireAndItsReceipt) {
  std::unique_ptr<Fiscal> f = NewFiscal();
  fiscal::SaleRequest sale = Sale("tx-1");
  sale.rounding = Amount(0);
  base::Result<fiscal::Receipt> receipt = f->Sale(ctx_, sale);
  ASSERT_TRUE(receipt) << receipt.error().Message();
  std::vector<FakeRequest> checks = server_->Requests("/api/check");
  ASSERT_EQ(checks.size(), 1u);
  // The whole body is compared, so field order and number format count. Amounts are hundredths
  // written without trailing zeros, 45000 as 450 and 12276 as 122.76; the quantity 2000 becomes 2
  // and the rate 1600 becomes 16. Only the second position has Mark and GTIN.
  EXPECT_EQ(checks[0].body,
            R"({"CashboxUniqueNumber":"SWK00032685","ExternalCheckNumber":"tx-1","OperationType":2,)"
            R"("Payments":[{"Sum":1000,"PaymentType":1},{"Sum":780,"PaymentType":0}],"Positions":[)"
            R"({"Count":2,"Price":450,"TaxPercent":16,"Tax":122.76,"TaxType":100,"PositionName":"Молоко",)"
            R"("UnitCode":796,"PositionCode":"100","Discount":10},)"
            R"({"Count":2,"Price":450,"TaxPercent":16,"Tax":122.76,"TaxType":100,"PositionName":"Молоко",)"
            R"("UnitCode":796,"PositionCode":"200","Discount":10,"Mark":"010400638133393121abc",)"
            R"("GTIN":"04006381333931"}],"RoundType":2,"Token":"token-1"})");

  fiscal::Receipt want;
  want.fiscal_id = "WK1000001";
  want.shift_doc_number = 1;
  want.ofd_marker = "WK1000001";
  want.verify_url = "https://ofd.example/t?i=WK1000001";
  want.issued_at = kStart.UTC();
  want.offline = false;
  want.print_url = "https://kkm.example/p/WK1000001";
  want.shift_number = 1;
  want.registration_number = "010101234567";
  want.cashbox_number = "SWK00032685";
  want.taxpayer_name = "ТОО Магазин";
  want.taxpayer_in = "123456789012";
  // The instant is checked by itself, then the field is copied so that comparing the whole record
  // does not depend on how the time is represented.
  EXPECT_TRUE(receipt->issued_at.Equal(kStart));
  receipt->issued_at = want.issued_at;
  EXPECT_EQ(*receipt, want);

  // The same request id again: the operator answers with the receipt it registered.
  base::Result<fiscal::Receipt> again = f->Sale(ctx_, sale);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->fiscal_id, "WK1000001");
  EXPECT_EQ(server_->Checks(), 1u);

  // Validate comes first and nothing is sent.
  fiscal::SaleRequest invalid = sale;
  // An empty request id is enough for Validate to refuse the sale.
  invalid.client_request_id.clear();
  base::Result<fiscal::Receipt> refused = f->Sale(ctx_, invalid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), invalid.Validate().error().Message());
  // The two requests are those of the good sale and its repeat; the invalid one added none.
  EXPECT_EQ(server_->Requests("/api/check").size(), 2u);
}

TEST_F(WebkassaTest, CheckAnswers) {
  struct Case {
    const char* name;
    std::string data;
    std::string error;  // empty: success
    bool offline = false;
    base::Time issued{};
  };
  // 12:30:05 UTC is 17:30:05 at UTC+5, the local time the rows below give.
  const base::Time later = base::Time::FromCivil(2026, 12, 18, 12, 30, 5, 0, 0);
  // A missing, blank or null answer gives the same unknown outcome, since the number is trimmed
  // before the test. Either offline flag marks the receipt, and "soon" is no time, so that row
  // gets the clock's kStart.
  const Case cases[] = {
      {"no number", R"({"ShiftNumber":1})",
       "fiscal: outcome unknown, query before retrying: чек зарегистрирован без фискального номера"},
      {"blank number", R"({"CheckNumber":"  "})",
       "fiscal: outcome unknown, query before retrying: чек зарегистрирован без фискального номера"},
      {"no data", "null", "fiscal: outcome unknown, query before retrying: чек зарегистрирован без фискального номера"},
      // DateTime is the operator's local time (Almaty, UTC+5); DateTimeUTC wins where given.
      {"offline, operator's time", R"({"CheckNumber":"A1","OfflineMode":true,"DateTime":"18.12.2026 17:30:05"})", "",
       true, later},
      {"both times", R"({"CheckNumber":"A3","DateTime":"18.12.2026 17:30:05","DateTimeUTC":"2026-12-18T12:30:05"})", "",
       false, later},
      {"cash register offline, no time", R"({"CheckNumber":"A2","CashboxOfflineMode":true,"DateTime":"soon"})", "",
       true, kStart},
      {"wrong type", R"({"CheckNumber":12})", "json: cannot unmarshal number 12 into field CheckNumber of type string"},
  };
  std::unique_ptr<Fiscal> f = NewFiscal();
  for (const Case& c : cases) {
    FakeReply reply;
    reply.body = R"({"Data":)" + c.data + "}";
    server_->Script("/api/check", reply);
    base::Result<fiscal::Receipt> r = f->Sale(ctx_, Sale(c.name));
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    EXPECT_EQ(r->offline, c.offline) << c.name;
    EXPECT_TRUE(r->issued_at.Equal(c.issued)) << c.name << ": " << r->issued_at.String();
  }
}

TEST_F(WebkassaTest, RefundCarriesItsBasis) {
  std::unique_ptr<Fiscal> f = NewFiscal();
  fiscal::RefundRequest refund;
  refund.client_request_id = "rf-1";
  refund.lane_id = "lane-1";
  // The quarter of a second must not show in the document, which writes whole seconds: this time
  // appears below as "2026-12-18 18:00:00".
  refund.occurred_at = base::Time::FromCivil(2026, 12, 18, 18, 0, 0, 250000000, 5 * 3600);
  refund.lines = {MilkLine()};
  // Two payments of one kind become a single entry on the wire: 50000 and 39000 by card are sent
  // as 890 of type 1.
  refund.payments = {{fiscal::PaymentKind::kCard, Amount(50000)}, {fiscal::PaymentKind::kCard, Amount(39000)}};

  for (const char* blank : {"", "  "}) {
    refund.original_fiscal_id = blank;
    base::Result<fiscal::Receipt> r = f->Refund(ctx_, refund);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "webkassa: возврат без номера исходного чека");
  }
  // The blank id is refused before the sign-in, so the operator sees no request at all.
  EXPECT_TRUE(server_->Requests().empty());

  // The registration number is learnt from the sale's answer; the sale's time and total come
  // from the ledger's record of it, so that a later or partial return names the sale.
  base::Result<fiscal::Receipt> sale = f->Sale(ctx_, Sale("tx-1"));
  ASSERT_TRUE(sale);
  EXPECT_TRUE(sale->issued_at.Equal(kStart)) << sale->issued_at.String();
  clock_.Advance(base::hours(30));
  refund.original_fiscal_id = sale->fiscal_id;
  // Given as 12:00 UTC, the time is still written as 17:00:00, so the document converts it to the
  // operator's zone.
  refund.original_issued_at = sale->issued_at.UTC();
  // The whole sale was 1780 while this return pays back 890. The basis must carry the first
  // number, the payments the second.
  refund.original_total = Amount(178000);
  base::Result<fiscal::Receipt> r = f->Refund(ctx_, refund);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->fiscal_id, "WK1000002");
  std::string body = server_->Requests("/api/check").back().body;
  EXPECT_NE(body.find(R"("ExternalCheckNumber":"rf-1","OperationType":3,)"
                      R"("Payments":[{"Sum":890,"PaymentType":1}],)"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("ReturnBasisDetails":{"CheckNumber":"WK1000001","DateTime":"2026-12-18 17:00:00",)"
                      R"("RegistrationNumber":"010101234567","Total":1780,"IsOffline":false},"RoundType":2,)"),
            std::string::npos)
      << body;

  // A request that does not name the sale's time and total falls back to the refund's own.
  refund.client_request_id = "rf-2";
  // A zero time and a zero amount count as not given: the basis then takes occurred_at, 18:00:00,
  // and the sum of the payments, 890.
  refund.original_issued_at = base::Time();
  refund.original_total = Amount();
  ASSERT_TRUE(f->Refund(ctx_, refund));
  body = server_->Requests("/api/check").back().body;
  EXPECT_NE(body.find(R"("DateTime":"2026-12-18 18:00:00","RegistrationNumber":"010101234567","Total":890,)"),
            std::string::npos)
      << body;

  // A sale of another lane names that lane's register.
  refund.client_request_id = "rf-3";
  refund.original_registration_number = "020202345678";
  ASSERT_TRUE(f->Refund(ctx_, refund));
  body = server_->Requests("/api/check").back().body;
  EXPECT_NE(body.find(R"("RegistrationNumber":"020202345678",)"), std::string::npos) << body;
}

// A sale the register took offline is named so by its return, whatever the register's state at
// the time of the return.
TEST_F(WebkassaTest, AReturnNamesASaleTakenOfflineSo) {
  std::unique_ptr<Fiscal> f = NewFiscal();
  struct Case {
    const char* name;
    bool offline_at_sale;
    bool offline_at_return;
    std::string want;
  };
  // The register's state changes between sale and return in both rows, so a basis built from the
  // present state would fail each of them.
  const Case cases[] = {
      {"taken offline, returned online", true, false, R"("IsOffline":true})"},
      {"taken online, returned offline", false, true, R"("IsOffline":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->SetOffline(c.offline_at_sale);
    // The row's name keeps the ids apart. With a shared id the second sale would be answered with
    // the first one's check.
    base::Result<fiscal::Receipt> sale = f->Sale(ctx_, Sale(std::string("tx-") + c.name));
    ASSERT_TRUE(sale) << sale.error().Message();
    EXPECT_EQ(sale->offline, c.offline_at_sale);
    server_->SetOffline(c.offline_at_return);
    fiscal::RefundRequest refund;
    refund.client_request_id = std::string("rf-") + c.name;
    refund.lane_id = "lane-1";
    refund.occurred_at = kStart;
    refund.original_fiscal_id = sale->fiscal_id;
    refund.original_issued_at = sale->issued_at;
    refund.original_total = Amount(178000);
    refund.original_offline = sale->offline;
    refund.lines = {MilkLine()};
    refund.payments = {{fiscal::PaymentKind::kCard, Amount(89000)}};
    ASSERT_TRUE(f->Refund(ctx_, refund));
    std::string body = server_->Requests("/api/check").back().body;
    EXPECT_NE(body.find(R"("ReturnBasisDetails":{"CheckNumber":")" + sale->fiscal_id + R"(",)"), std::string::npos)
        << body;
    // Total and IsOffline are matched as neighbours, which ties the flag to the return basis.
    EXPECT_NE(body.find(R"("Total":1780,)" + c.want), std::string::npos) << body;
  }
}

TEST_F(WebkassaTest, Reports) {
  std::unique_ptr<Fiscal> f = NewFiscal();
  ASSERT_TRUE(f->Sale(ctx_, Sale("tx-1")));
  ASSERT_TRUE(f->Sale(ctx_, Sale("tx-2")));
  base::Result<fiscal::Report> x = f->XReport(ctx_);
  ASSERT_TRUE(x) << x.error().Message();
  fiscal::Report want;
  want.shift_id = "1";
  want.shift_number = 1;
  // The time is taken from the answer so that the records can be compared whole; its instant is
  // checked separately below.
  want.generated_at = x->generated_at;
  want.sales_count = 2;
  // Two sales of 178000 each: by kind, twice 100000 by card and twice 78000 in cash.
  want.sales_total = Amount(356000);
  want.by_payment_kind = {{fiscal::PaymentKind::kCash, Amount(156000)}, {fiscal::PaymentKind::kCard, Amount(200000)}};
  EXPECT_EQ(*x, want);
  EXPECT_TRUE(x->generated_at.Equal(kStart));
  EXPECT_EQ(server_->Requests("/api/xreport").back().body,
            R"({"CashboxUniqueNumber":"SWK00032685","Token":"token-1"})");

  base::Result<fiscal::Report> z = f->ZReport(ctx_);
  ASSERT_TRUE(z);
  // Nothing was sold since the X report, so apart from its time the Z report may differ in this
  // flag only.
  want.closed_shift = true;
  want.generated_at = z->generated_at;
  EXPECT_EQ(*z, want);

  // The older flat names where the sections are absent: texts of amounts with a decimal comma;
  // a report without a time takes the clock's.
  clock_.Advance(base::minutes(5));
  FakeReply reply;
  reply.body =
      R"({"Data":{"ShiftNumber":4,"SellSum":" 15000,505","SellCount":3,"ReturnSellSum":"n/a","ReturnSellCount":1}})";
  server_->Script("/api/zreport", reply);
  z = f->ZReport(ctx_);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->shift_id, "4");
  // The leading space is dropped, the comma read as the decimal point and the half rounded up:
  // 15000.505 becomes 15000.51. The "n/a" of the returns reads as zero instead of failing the
  // report.
  EXPECT_EQ(z->sales_total, Amount(1500051));
  EXPECT_EQ(z->refunds_total, Amount(0));
  EXPECT_EQ(z->refunds_count, 1);
  EXPECT_TRUE(z->generated_at.Equal(clock_.Now()));
}

TEST_F(WebkassaTest, StatusAndOpenShift) {
  std::unique_ptr<Fiscal> f = NewFiscal();
  fiscal::OpenShiftRequest open{"lane-1-shift-1", "lane-1", "cashier"};

  base::Result<fiscal::Shift> shift = f->OpenShift(ctx_, open);
  ASSERT_TRUE(shift) << shift.error().Message();
  // The register is listed with shift number 0, so the id is "pending" and the opening time is the
  // clock's.
  EXPECT_EQ(*shift, (fiscal::Shift{"pending", 0, kStart, "lane-1", "SWK00032685"}));
  base::Result<fiscal::Status> status = f->Status(ctx_);
  ASSERT_TRUE(status);
  // Online, shift known, not open, number 0. This differs from the unlisted register further down,
  // whose shift is not known at all.
  EXPECT_EQ(*status, (fiscal::Status{true, {}, 0, true, false, 0, "SWK00032685", "010101234567"}));

  ASSERT_TRUE(f->Sale(ctx_, Sale("tx-1")));  // the first check opens shift 1
  server_->SetOffline(true);
  shift = f->OpenShift(ctx_, open);
  ASSERT_TRUE(shift);
  // The sale opened the shift; OpenShift merely reads its number back.
  EXPECT_EQ(shift->id, "1");
  EXPECT_EQ(shift->number, 1);
  status = f->Status(ctx_);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (fiscal::Status{false, {}, 0, true, true, 1, "SWK00032685", "010101234567"}));
  // Nothing but reads was sent.
  EXPECT_EQ(server_->Checks(), 1u);

  // Not listed, or the list failing: the shift is unknown and the offline flag stays.
  server_->SetListed(false);
  status = f->Status(ctx_);
  ASSERT_TRUE(status);
  // The register still counts as offline although this answer said nothing about it: the flag
  // learnt from the previous list stays.
  EXPECT_EQ(*status, (fiscal::Status{false, {}, 0, false, false, 0, "SWK00032685", "010101234567"}));
  server_->Script("/api/Cashboxes", HTMLReply(502));
  shift = f->OpenShift(ctx_, open);
  ASSERT_TRUE(shift);
  EXPECT_EQ(shift->id, "pending");

  // A failing state query fails both.
  server_->Script("/api-portal/cashbox/state", ErrorReply(6, "Касса не найдена"));
  // Replies queued for one path are used in order, the refusal by Status and the 502 by OpenShift.
  server_->Script("/api-portal/cashbox/state", HTMLReply(502));
  status = f->Status(ctx_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "webkassa: Касса не найдена (код 6)");
  shift = f->OpenShift(ctx_, open);
  ASSERT_FALSE(shift);
  EXPECT_TRUE(base::Is(shift.error(), fiscal::ErrKKMUnreachable()));
}

TEST_F(WebkassaTest, OutcomeUnknownOnlyForAChecksLostAnswer) {
  FakeReply drop;
  drop.drop = true;
  // Signed in, then the check goes out on a fresh connection or on the one the last call kept.
  std::unique_ptr<Fiscal> f;
  // The kept connection matters because a transport may be tempted to resend a request when a
  // reused connection breaks, and a check must not go out twice.
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept connection" : "fresh connection");
    f = NewFiscal();
    FakeReply last;
    last.body = R"({"Data":{"List":[]}})";
    // The list is the last read of Status, so this decides whether the check below finds an open
    // connection.
    last.close = !kept;
    server_->Script("/api/Cashboxes", last);
    ASSERT_TRUE(f->Status(ctx_));

    server_->Script("/api/check", drop);
    size_t checks = server_->Requests("/api/check").size();
    base::Result<fiscal::Receipt> sale = f->Sale(ctx_, Sale(kept ? "tx-1b" : "tx-1"));
    ASSERT_FALSE(sale);
    EXPECT_TRUE(base::Is(sale.error(), fiscal::ErrOutcomeUnknown())) << sale.error().Message();
    // ErrKKMUnreachable is what the unsent sale at the end of this test gives. Here the check did
    // go out, so the two errors must stay apart.
    EXPECT_FALSE(base::Is(sale.error(), fiscal::ErrKKMUnreachable()));
    EXPECT_EQ(server_->Requests("/api/check").size(), checks + 1) << "the check went out once";
    EXPECT_EQ(server_->Checks(), 0u);
  }

  base::Result<fiscal::Receipt> sale;
  // The same drop on a report is plain unreachability, since a report is not sent as a registering
  // call.
  server_->Script("/api/xreport", drop);
  base::Result<fiscal::Report> report = f->XReport(ctx_);
  ASSERT_FALSE(report);
  EXPECT_TRUE(base::Is(report.error(), fiscal::ErrKKMUnreachable())) << report.error().Message();

  // A check held unanswered until the deadline passes.
  auto timers = std::make_shared<base::SettableTimerSource>();
  // The deadline runs on settable timers, so the ten seconds pass without real waiting.
  auto [deadline, cancel] = base::Context::WithTimeout(base::Context::Background(timers), base::seconds(10));
  FakeReply hold;
  hold.hold = true;
  server_->Script("/api/check", hold);
  size_t before = server_->Requests().size();
  std::thread mover([&] {
    // Time may move only after the check has arrived. Sooner, the deadline could pass with nothing
    // sent, which is a different outcome.
    server_->WaitForRequests(before + 1);
    timers->Advance(base::seconds(11));
  });
  sale = f->Sale(deadline, Sale("tx-2"));
  mover.join();
  cancel();
  ASSERT_FALSE(sale);
  EXPECT_TRUE(base::Is(sale.error(), fiscal::ErrOutcomeUnknown())) << sale.error().Message();

  // Nobody listening: nothing was sent.
  ClientOptions gone = Options();
  // The options were taken while the server still ran, so the address now leads to a port that no
  // longer answers.
  server_->Stop();
  base::Result<fiscal::Receipt> unsent = NewFiscal(gone)->Sale(ctx_, Sale("tx-3"));
  ASSERT_FALSE(unsent);
  EXPECT_TRUE(base::Is(unsent.error(), fiscal::ErrKKMUnreachable())) << unsent.error().Message();
}

TEST_F(WebkassaTest, CertificatesAreVerified) {
  // The system's trust store does not know the test authority.
  ClientOptions o = Options();
  o.ca_file.clear();
  base::Result<fiscal::Status> s = NewFiscal(o)->Status(ctx_);
  ASSERT_FALSE(s);
  // One error answers to both sentinels: the general one that callers act on and the TLS cause
  // beneath it.
  EXPECT_TRUE(base::Is(s.error(), fiscal::ErrKKMUnreachable()));
  EXPECT_TRUE(base::Is(s.error(), httpclient::ErrTLS())) << s.error().Message();
  // The handshake fails before any HTTP request, so the login and password were not sent to the
  // unverified server.
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(WebkassaTest, PlainHTTPToLoopback) {
  server_->Stop();
  // The options still name a CA file, which must not get in the way of an address without TLS.
  Start(false);
  std::unique_ptr<Fiscal> f = NewFiscal();
  ASSERT_TRUE(f->Sale(ctx_, Sale("tx-1")));
  EXPECT_EQ(server_->Checks(), 1u);
}

TEST_F(WebkassaTest, SecretsStayOutOfErrors) {
  // Set before the restart, so that server and client agree on them and sign-in works until a
  // scripted reply breaks it.
  login_ = "CANARY-LOGIN";
  password_ = "CANARY-PASSWORD";
  api_key_ = "5550123";  // a numeric key, which a reader's type error could quote
  server_->Stop();
  Start(true, "CANARY-TOKEN-");
  const std::string echo = "login CANARY-LOGIN password CANARY-PASSWORD key 5550123 token $TOKEN";
  FakeReply echo_body = HTMLReply(502);
  echo_body.body = echo;
  FakeReply drop;
  drop.drop = true;
  FakeReply no_number;
  no_number.body = R"({"Data":{"CheckNumber":""}})";
  FakeReply quoted;
  quoted.body = R"({"Data":{"CheckNumber":5550123,"SellSum":5550123,"Token":5550123}})";
  const FakeReply replies[] = {
      ErrorReply(7, echo), ErrorReply(-1, echo),
      ErrorReply(2, echo), echo_body,
      HTMLReply(200),      drop,
      no_number,           quoted,
  };
  std::unique_ptr<Fiscal> f = NewFiscal();
  ASSERT_TRUE(f->Status(ctx_));
  std::vector<std::string> messages;
  for (const FakeReply& reply : replies) {
    // Each of the eight replies is tried on all three paths, 24 calls in all. A reply scripted for
    // the sign-in is met by the report call, which has to sign in first.
    for (const char* path : {"/api/check", "/api/xreport", "/api/Authorize"}) {
      server_->ExpireToken();  // every call signs in again first
      server_->Script(path, reply);
      if (std::string(path) == "/api/check") {
        base::Result<fiscal::Receipt> r = f->Sale(ctx_, Sale("tx-" + std::to_string(messages.size())));
        if (!r) messages.push_back(r.error().Message());
      } else {
        base::Result<fiscal::Report> r = f->XReport(ctx_);
        if (!r) messages.push_back(r.error().Message());
      }
    }
  }
  server_->Stop();
  // With the server stopped, the transport's own error text joins the list.
  base::Result<fiscal::Status> unreachable = f->Status(ctx_);
  ASSERT_FALSE(unreachable);
  messages.push_back(unreachable.error().Message());
  // Some replies lead to success or a recovered call, so fewer than 25 messages are expected. The
  // lower bound keeps the search below from passing on a nearly empty list.
  EXPECT_GE(messages.size(), 15u);
  for (const std::string& m : messages) {
    EXPECT_EQ(m.find("CANARY"), std::string::npos) << m;
    EXPECT_EQ(m.find("5550123"), std::string::npos) << m;
  }
}

TEST_F(WebkassaTest, ConcurrentCallsShareOneClient) {
  std::unique_ptr<Fiscal> f = NewFiscal();
  ASSERT_TRUE(f->Status(ctx_));  // one sign-in: a sign-in replaces the token the others hold
  std::vector<std::thread> threads;
  // The threads only count failures, and the count is checked after they have joined.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Thread and turn together make every id unique: 4 threads with 5 sales each must leave 20
        // checks, with none taken for a repeat.
        if (!f->Sale(ctx_, Sale("tx-" + std::to_string(t) + "-" + std::to_string(i)))) ++failures;
        if (!f->Status(ctx_)) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server_->Checks(), 20u);
}

TEST_F(WebkassaTest, FiscalContract) {
  // Each Fiscal the contract asks for gets a server of its own, so no registered checks carry
  // over. The servers are kept here until the test ends because the Fiscal holds only an address.
  std::vector<std::unique_ptr<FakeOperator>> servers;
  testsupport::CheckFiscalContract([&]() -> std::shared_ptr<fiscal::Fiscal> {
    FakeOperator::Options o;
    o.tls = tls_.get();
    o.login = login_;
    o.password = password_;
    o.clock = clock_.Func();
    servers.push_back(FakeOperator::Start(std::move(o)));
    ClientOptions c = Options();
    // Everything but the address comes from the fixture; the CA file fits because the new server
    // uses the same tls_.
    c.addr = servers.back()->URL();
    return NewFiscal(c);
  });
}

}  // namespace
}  // namespace webkassa
