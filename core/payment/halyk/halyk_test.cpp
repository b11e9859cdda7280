/*
 * Drives Client and Terminal against a local fake HTTP terminal, and the decoders on literal
 * input. Most terminal tests build a Rig, script the answer to a task with On, make the call, then
 * check both the result and the requests the fake recorded. Time in a Rig comes from a settable
 * clock and settable timers, so a ceiling is reached with Advance and not by waiting. Tests that
 * end a call from outside run it in a thread and use WaitFor to fix the order of events. The TLS
 * tests make their own keys and certificates and use Client without a Terminal.
 */
#include "core/payment/halyk/halyk.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/base/temp_dir.h"
#include "core/payment/halyk/halyktest/halyktest.h"
#include "core/testsupport/contract.h"

namespace halyk {
namespace {

namespace json = base::json;
using halyktest::Answer;
using halyktest::Call;
using halyktest::FakeTerminal;
using payment::Method;
using payment::Outcome;

// The expected process ids and the dates in the Status rows are written out from this number, so
// changing it means changing them too.
constexpr int64_t kStart = 1765900000;  // 2025-12-16 20:46:40 at +05

// The parameter type lets a row write {"status", "PAID"} without naming json::value.
json::object Obj(std::initializer_list<std::pair<std::string, json::value>> pairs) {
  json::object out;
  for (const auto& [k, v] : pairs) out.emplace(k, v);
  return out;
}

// A terminal on a fake, with a settable clock and timers and a log kept in memory.
struct Rig {
  // The address of the client comes from the fake, so the fake has to be started before the client
  // is made. The null HTTP client makes Client::New build its own from HTTPOptions.
  explicit Rig(halyktest::Options fake_options = {}, std::optional<httpclient::TLSOptions> tls = std::nullopt)
      : clock(base::Time::FromUnix(kStart, 0, 5 * 3600)),
        timers(std::make_shared<base::SettableTimerSource>(std::chrono::steady_clock::now())),
        root(base::Context::Background(timers)) {
    fake = FakeTerminal::Start(fake_options);
    client = Client::New({fake->Addr(), tls, "T1", nullptr});
    TerminalOptions options;
    options.client = client;
    options.now = clock.Func();
    options.zone = base::Zone::Fixed("+05", 5 * 3600);
    // Captures this, so a Rig must stay at one address for as long as its terminal may log. The
    // line is put together before the lock is taken, which then covers just the push.
    options.log = [this](std::string_view msg, const std::vector<base::Attr>& attrs) {
      std::string line(msg);
      for (const auto& a : attrs) line += " " + a.key + "=" + a.value;
      std::lock_guard lock(mu);
      log.push_back(line);
    };
    terminal = Terminal::New(options);
  }

  // Replaces the Rig's terminal, so later uses of rig.terminal see the changed options as well.
  // The client, clock and zone are the same, but no log function is set: after With, Log() gathers
  // nothing unless change sets one. The reference returned is good until the next call of With.
  Terminal& With(std::function<void(TerminalOptions&)> change) {
    TerminalOptions options;
    options.client = client;
    options.now = clock.Func();
    options.zone = base::Zone::Fixed("+05", 5 * 3600);
    change(options);
    terminal = Terminal::New(options);
    return *terminal;
  }

  std::vector<std::string> Log() {
    std::lock_guard lock(mu);
    return log;
  }

  // The default of 150000 tiyn is 1500 tenge, sent to the terminal as "1500".
  payment::PurchaseRequest Request(int64_t tiyn = 150000) {
    payment::PurchaseRequest request;
    request.idempotency_key = "pi-1";
    request.amount = money::Amount(tiyn);
    request.lane_id = "lane-1";
    return request;
  }

  base::SettableClock clock;
  // Declared before root, because members are initialised in the order of declaration and root is
  // made from timers.
  std::shared_ptr<base::SettableTimerSource> timers;
  base::Context root;
  std::unique_ptr<FakeTerminal> fake;
  std::shared_ptr<Client> client;
  std::shared_ptr<Terminal> terminal;
  std::mutex mu;
  std::vector<std::string> log;
};

halyktest::Script Fixed(Answer answer) {
  // The answer is captured by value, since the script runs later, when the caller's temporary is
  // gone.
  return [answer](const Call&, const base::Context&) { return answer; };
}

// Status 200 with a page instead of JSON: the request was answered, but not by something that
// speaks the protocol.
Answer Html() { return Answer{200, "<html><body>Bad gateway</body></html>", false}; }
// The last flag makes the fake end the connection without an answer, which the client sees as a
// transport error.
Answer Drop() { return Answer{200, "", true}; }

TEST(BaseURL, AddressForms) {
  struct Case {
    std::string addr;
    bool tls;
    std::string want;
  } cases[] = {
      {"10.0.0.7", true, "https://10.0.0.7:8080"},
      {"http://10.0.0.7", false, "http://10.0.0.7:8080"},
      {"10.0.0.7:9443/", false, "http://10.0.0.7:9443"},
      {"  https://terminal.lan/ ", false, "http://terminal.lan:8080"},
      {"http://10.0.0.7:9443", true, "https://10.0.0.7:9443"},
      {"fe80::1", false, "http://[fe80::1]:8080"},
      {"[fe80::1]", true, "https://[fe80::1]:8080"},
      {"https://[fd00::7]:9443/", true, "https://[fd00::7]:9443"},
      {"", false, ""},
      {" http:// ", false, ""},
  };
  for (const auto& c : cases) {
    std::optional<httpclient::TLSOptions> tls;
    // Empty options are enough, because BaseURL looks at whether tls is set and not at what it
    // holds. No connection is made in this loop.
    if (c.tls) tls = httpclient::TLSOptions{};
    auto client = Client::New({c.addr, tls, "", nullptr});
    EXPECT_EQ(client->BaseURL(), c.want) << c.addr;
  }
  auto blank = Client::New({"  ", std::nullopt, "", nullptr});
  // The error comes before a request is built, which is why its text names no task.
  auto err = blank->Echo(base::Context::Background());
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message(), "halyk: no terminal address configured");
}

TEST(Requests, ExactBodies) {
  Rig rig;
  // The tasks scripted here get the fields their callers need to settle: a PAID status for the
  // bill and an amount equal to the one in the process id for preResp. echo has no script and
  // relies on the fake's default answer being a success.
  rig.fake->On("purchase", Fixed(halyktest::Result("0")));
  rig.fake->On("refund", Fixed(halyktest::Result("0")));
  rig.fake->On("getSpecialQR", Fixed(halyktest::Result("0", "", Obj({{"status", "PAID"}}))));
  rig.fake->On("preResp", Fixed(halyktest::Result("0", "", Obj({{"amount", "1500"}}))));
  ASSERT_TRUE(rig.terminal->Healthy(rig.root));
  ASSERT_TRUE(rig.terminal->Purchase(rig.root, rig.Request()).ok());
  // 70000 tiyn go out as "700", and kQR becomes method 1. The card refund below sends 100 tiyn as
  // "1" with method 0.
  payment::RefundRequest refund{"rf-1", "RRN-9", Method::kQR, money::Amount(70000)};
  ASSERT_TRUE(rig.With([](TerminalOptions& o) { o.print_own_receipt = true; }).Refund(rig.root, refund).ok());
  payment::RefundRequest card{"rf-2", "RRN-8", Method::kCard, money::Amount(100)};
  // Runs on the terminal that With put in place, so printFirstReceipt is still true for this
  // refund.
  ASSERT_TRUE(rig.terminal->Refund(rig.root, card).ok());
  ASSERT_TRUE(rig.terminal->QRBill(rig.root, "4711").ok());
  // This id names no bill, so Status asks for the last transaction with preResp.
  ASSERT_TRUE(rig.terminal->Status(rig.root, "halyk:150000:1765900000").ok());

  // Compared byte for byte and in the order of the calls above, so the ascending key order is
  // checked at both levels of the body.
  std::vector<std::string> want = {
      R"({"data":{"terminalId":"T1"},"task":"echo"})",
      R"({"data":{"amount":"1500","printFirstReceipt":false,"terminalId":"T1"},"task":"purchase"})",
      R"({"data":{"amount":"700","method":1,"printFirstReceipt":true,"tagRRN":"RRN-9","terminalId":"T1"},"task":"refund"})",
      R"({"data":{"amount":"1","method":0,"printFirstReceipt":true,"tagRRN":"RRN-8","terminalId":"T1"},"task":"refund"})",
      R"({"data":{"billNumber":"4711","terminalId":"T1"},"task":"getSpecialQR"})",
      R"({"data":{"terminalId":"T1"},"task":"preResp"})",
  };
  auto calls = rig.fake->Calls();
  // An ASSERT, because the loop indexes calls by the size of want.
  ASSERT_EQ(calls.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(calls[i].body, want[i]);
    EXPECT_EQ(calls[i].method, "POST");
    EXPECT_EQ(calls[i].target, "/");
    EXPECT_EQ(calls[i].content_type, "application/json");
  }
  EXPECT_EQ(EncodeRequest("cancel", {}), R"({"data":{},"task":"cancel"})");
}

TEST(Answers, JudgedByKind) {
  struct Case {
    std::string task;
    // Each answer isolates one step of the judgement. "  {not json" begins with a brace once
    // trimmed, so it is an unreadable answer and not a ProtocolError. A result written as the
    // number 0 is unreadable data, not a success. "DATA" and "Result" are found despite their
    // letter case, and the unknown key "extra" is ignored.
    Answer answer;
    std::string want;  // "" for success; else the error text's beginning
    // The two flags say which detail base::As must find in the error. Unreadable answers, answers
    // without data and transport failures carry neither.
    bool protocol = false;
    bool result_error = false;
  } cases[] = {
      {"echo", Html(),
       "halyk: echo: the terminal did not understand the request (HTTP 200): <html><body>Bad gateway</body></html>",
       true},
      {"echo", Answer{500, R"({"data":{"result":"0"}})", false},
       R"(halyk: echo: the terminal did not understand the request (HTTP 500): {"data":{"result":"0"}})", true},
      {"echo", Answer{200, "  {not json", false}, "halyk: echo: unreadable answer {not json: json: "},
      {"echo", Answer{200, R"({"result":"0"})", false}, "halyk: echo: the answer carried no data"},
      {"echo", Answer{200, R"({"data":{}})", false}, "halyk: echo: the answer carried no data"},
      {"echo", Answer{200, R"({"data":"yes"})", false}, R"(halyk: echo: unreadable data "yes": json: )"},
      {"echo", Answer{200, R"({"data":{"result":0}})", false}, R"(halyk: echo: unreadable data {"result":0}: json: )"},
      {"echo", Answer{200, R"({"DATA":{"Result":"0","extra":[1]}})", false}, ""},
      {"cancel", halyktest::Result("1010", "nothing to cancel"), ""},
      {"echo", halyktest::Result("1010", "busy"), "halyk: echo answered result 1010: busy", false, true},
      {"echo", halyktest::Result("7"), "halyk: echo answered result 7", false, true},
      {"echo", Drop(), "halyk: echo: httpclient: "},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.fake->On(c.task, Fixed(c.answer));
    auto got = rig.client->Do(rig.root, c.task);
    if (c.want.empty()) {
      // The streamed text is evaluated when the check fails, so error() is not touched on a
      // success.
      EXPECT_TRUE(got) << c.answer.body << ": " << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got) << c.answer.body;
    // Just the beginning is compared, since the rest may be wording of the JSON parser or of the
    // HTTP client.
    EXPECT_EQ(got.error().Message().substr(0, c.want.size()), c.want);
    EXPECT_EQ(base::As<ProtocolError>(got.error()) != nullptr, c.protocol) << c.answer.body;
    EXPECT_EQ(base::As<Error>(got.error()) != nullptr, c.result_error) << c.answer.body;
  }
}

TEST(Records, AmountsFromTheTerminal) {
  struct Case {
    std::string text;
    // In tiyn, 100 to the tenge. "1500,5" gives 1500 * 100 + 50 = 150050, and "1500.555" gives
    // 150055 because the third decimal is dropped, not rounded. A text without digits, with a
    // second separator, with an exponent or with two signs is unreadable and gives no amount.
    std::optional<int64_t> tiyn;
  } cases[] = {
      {"1500", 150000},
      {"1 500 ₸", 150000},
      {" 1500,5 ", 150050},
      {"1500.555", 150055},
      {"-20", -2000},
      {"+7", 700},
      {".5", 50},
      {"", std::nullopt},
      {"₸", std::nullopt},
      {"abc", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,5,0", std::nullopt},
      {"1e3", std::nullopt},
      {"+-5", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ReadTerminalAmount(c.text);
    // Has to stop the test on a mismatch, because *c.tiyn is read below whenever got has a value.
    ASSERT_EQ(got.has_value(), c.tiyn.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->Tiyn(), *c.tiyn) << c.text;
    }
  }
}

TEST(Records, SlipLines) {
  TxReply tx;
  // Mixes the cases of receipt text: an empty line and a line of blanks, which vanish, and
  // trailing tabs, spaces and carriage returns, which are cut from lines that stay. The lines made
  // from the other fields follow it in a fixed order.
  tx.receipt_info = "HALYK BANK\r\n\r\nСумма: 1500\t \r\n  \nСпасибо\t";
  tx.channel = 5;
  tx.tag_rrn = "123456";
  tx.bill_number = "4711";
  tx.terminal_id = "T1";
  EXPECT_EQ(SlipLines(tx), (std::vector<std::string>{"HALYK BANK", "Сумма: 1500", "Спасибо", "Оплата: банковская карта",
                                                     "RRN: 123456", "Счёт: 4711", "Терминал: T1"}));
  TxReply bare;
  // Channel 3 has no label, so it adds no payment line, and the other fields are empty.
  bare.channel = 3;
  EXPECT_TRUE(SlipLines(bare).empty());
  // A field with a line break stays one line; one of blanks only is left out.
  TxReply broken;
  broken.tag_rrn = "1234567\t\n";
  // The two break characters become one space each, hence the two spaces in "47  11".
  broken.bill_number = "47\r\n11";
  broken.terminal_id = " \n ";
  EXPECT_EQ(SlipLines(broken), (std::vector<std::string>{"RRN: 1234567", "Счёт: 47  11"}));
}

TEST(Records, ProcessIDs) {
  EXPECT_EQ((ProcessID{money::Amount(150000), kStart, ""}).String(), "halyk:150000:1765900000");
  EXPECT_EQ((ProcessID{money::Amount(150000), kStart, "4711"}).String(), "halyk:150000:1765900000:4711");
  struct Case {
    // The prefix must match in letter case, both numbers must be decimal integers, and at most one
    // part may follow them. "halyk:1:2:3:4" is refused, so a bill containing a colon would not
    // read back.
    std::string text;
    bool ok;
    std::string bill;
  } cases[] = {
      {"halyk:150000:1765900000", true, ""},
      {"halyk:150000:1765900000:4711", true, "4711"},
      {"halyk:abc:1", false, ""},
      {"kaspi:150000:1765900000", false, ""},
      {"halyk:1", false, ""},
      {"halyk:1:2:3:4", false, ""},
      {"HALYK:1:2", false, ""},
      {"halyk:1:x:3", false, ""},
  };
  for (const auto& c : cases) {
    auto id = ProcessID::Parse(c.text);
    ASSERT_EQ(id.has_value(), c.ok) << c.text;
    if (id) {
      EXPECT_EQ(id->bill, c.bill);
    }
  }
}

TEST(Purchase, ApprovedCarriesTheRequestedAmountAndTheProcessID) {
  Rig rig;
  // The record gives 1499 tenge for a request of 1500. The result must keep the requested 150000
  // tiyn, as checked below.
  rig.fake->On("purchase", Fixed(halyktest::Result("0", "OK",
                                                   Obj({{"channel", 5},
                                                        {"tagRRN", "533012345678"},
                                                        {"amount", "1 499,00"},
                                                        {"cardNumber", "4400****1234"},
                                                        {"authCode", "A1B2"},
                                                        {"receiptInfo", "ЧЕК\r\n"}}))));
  std::vector<std::string> stages;
  auto request = rig.Request();
  // Plain push_back without a lock; stages is read after Purchase has returned.
  request.on_stage = [&](const payment::Stage& s) { stages.push_back(s); };
  auto got = rig.terminal->Purchase(rig.root, request);
  ASSERT_TRUE(got.ok()) << got.status.error().Message();
  EXPECT_EQ(got.auth.outcome, Outcome::kApproved);
  EXPECT_EQ(got.auth.process_id, "halyk:150000:1765900000");
  EXPECT_EQ(got.auth.amount.Tiyn(), 150000);
  EXPECT_EQ(got.auth.method, Method::kCard);
  // tagRRN fills both the RRN and the order number.
  EXPECT_EQ(got.auth.rrn, "533012345678");
  EXPECT_EQ(got.auth.order_number, "533012345678");
  EXPECT_EQ(got.auth.card_mask, "4400****1234");
  EXPECT_EQ(got.auth.auth_code, "A1B2");
  // The line break after "ЧЕК" adds no empty line. The answer has no bill number and no terminal
  // id, so there are no lines for them.
  EXPECT_EQ(got.auth.slip_lines, (std::vector<std::string>{"ЧЕК", "Оплата: банковская карта", "RRN: 533012345678"}));
  EXPECT_EQ(stages, (std::vector<std::string>{"dialling", "waiting"}));
  EXPECT_TRUE(got.auth.Validate());
}

TEST(Purchase, RefusedBeforeTheTerminal) {
  Rig rig;
  struct Case {
    int64_t tiyn;
    std::string key;
    std::string want;
  } cases[] = {
      {150050, "pi-1",
       "halyk: amount 1500.50 has tiyn in it; this shop charges whole tenge so that the receipt and the card say the "
       "same number — round the basket first"},
      {0, "pi-1", "payment: purchase pi-1 has non-positive amount 0.00"},
      {100, "", "payment: purchase has no IdempotencyKey; it must be persisted before the terminal is called"},
  };
  for (const auto& c : cases) {
    auto request = rig.Request(c.tiyn);
    request.idempotency_key = c.key;
    auto got = rig.terminal->Purchase(rig.root, request);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status.error().Message(), c.want);
    // The auth stays empty, without a process id, because no payment was started that could be
    // asked about later.
    EXPECT_EQ(got.auth, payment::Auth{});
  }
  // One Rig serves all rows, so this covers each of the refusals.
  EXPECT_TRUE(rig.fake->Calls().empty());
}

TEST(Purchase, FailuresSettle) {
  struct Case {
    std::string name;
    Answer purchase;
    // Set when the purchase answer leaves a QR bill open (NEW, SCANNED, pending), in which case
    // the bill must be asked about once. Letter case and blanks around the status do not matter:
    // "scanned" and " pending " count too. With VOID the bill is already closed, and the purchase
    // answer alone settles it.
    std::optional<Answer> bill;  // getSpecialQR
    // A refusal becomes kCancelled instead of kDeclined for result -221, or when the message
    // contains "прерв" or "cancel" in any letter case. The rows for these use different result
    // codes to show that either sign is enough.
    Outcome outcome;
    // Points at the sentinel that the function returns by reference. An HTML page means the
    // terminal did not take the request, so it counts as unreachable. After a dropped connection
    // the card may have been charged, so the outcome is indeterminate.
    const base::Error* err;  // wrapped sentinel, or null for no error
    // The bill is part of the id when the bill was paid or its fate is still open, so that Status
    // can ask about it again. Once the purchase is declined the id goes back to the short form.
    std::string process_id;
    // Not compared for the approved row, which has neither an error nor a decline reason.
    std::string text;  // part of the error, or the decline reason
  } cases[] = {
      {"declined",
       halyktest::Result("-1", "Недостаточно средств"),
       {},
       Outcome::kDeclined,
       nullptr,
       "halyk:150000:1765900000",
       "Недостаточно средств"},
      {"result -221",
       halyktest::Result("-221", "timeout"),
       {},
       Outcome::kCancelled,
       nullptr,
       "halyk:150000:1765900000",
       "timeout"},
      {"message прерв",
       halyktest::Result("-9", "Операция прервана"),
       {},
       Outcome::kCancelled,
       nullptr,
       "halyk:150000:1765900000",
       "Операция прервана"},
      {"message cancel",
       halyktest::Result("-9", "User CANCELLED"),
       {},
       Outcome::kCancelled,
       nullptr,
       "halyk:150000:1765900000",
       "User CANCELLED"},
      {"html page",
       Html(),
       {},
       Outcome::kUnknown,
       &payment::ErrTerminalUnreachable(),
       "halyk:150000:1765900000",
       "did not understand the request (HTTP 200)"},
      {"dropped",
       Drop(),
       {},
       Outcome::kUnknown,
       &payment::ErrIndeterminate(),
       "halyk:150000:1765900000",
       "halyk: purchase: httpclient: "},
      {"bill paid", halyktest::Result("-5", "QR pending", Obj({{"billNumber", "4711"}, {"status", "SCANNED"}})),
       halyktest::Result("0", "", Obj({{"status", "PAID"}, {"tagRRN", "QR-77"}, {"amount", "1500"}})),
       Outcome::kApproved, nullptr, "halyk:150000:1765900000:4711", ""},
      {"bill new", halyktest::Result("-5", "QR pending", Obj({{"billNumber", "4711"}, {"status", " pending "}})),
       halyktest::Result("0", "", Obj({{"status", "NEW"}})), Outcome::kUnknown, &payment::ErrIndeterminate(),
       "halyk:150000:1765900000:4711", "the QR (bill 4711) is still NEW"},
      {"bill unknown state", halyktest::Result("-5", "", Obj({{"billNumber", "4711"}, {"status", "NEW"}})),
       halyktest::Result("0", "", Obj({{"status", "Frozen"}})), Outcome::kUnknown, &payment::ErrIndeterminate(),
       "halyk:150000:1765900000:4711", "the QR (bill 4711) is still Frozen"},
      {"bill gone", halyktest::Result("-5", "QR expired", Obj({{"billNumber", "4711"}, {"status", "NEW"}})),
       halyktest::Result("-279", "no such bill"), Outcome::kDeclined, nullptr, "halyk:150000:1765900000", "QR expired"},
      {"bill unaskable", halyktest::Result("-5", "", Obj({{"billNumber", "4711"}, {"status", "NEW"}})), Html(),
       Outcome::kUnknown, &payment::ErrIndeterminate(), "halyk:150000:1765900000:4711",
       "could not find out what became of the QR (bill 4711): halyk: getSpecialQR: the terminal did not understand"},
      {"bill void", halyktest::Result("-5", "QR refused", Obj({{"billNumber", "4711"}, {"status", "scanned"}})),
       halyktest::Result("0", "", Obj({{"status", "VOID"}})), Outcome::kDeclined, nullptr, "halyk:150000:1765900000",
       "QR refused"},
      {"bill closed",
       halyktest::Result("-5", "QR refused", Obj({{"billNumber", "4711"}, {"status", "VOID"}})),
       {},
       Outcome::kDeclined,
       nullptr,
       "halyk:150000:1765900000",
       "QR refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // A new Rig for each row keeps the call counts below separate.
    rig.fake->On("purchase", Fixed(c.purchase));
    if (c.bill) rig.fake->On("getSpecialQR", Fixed(*c.bill));
    auto got = rig.terminal->Purchase(rig.root, rig.Request());
    EXPECT_EQ(got.auth.outcome, c.outcome);
    EXPECT_EQ(got.auth.process_id, c.process_id);
    // The requested amount is expected in every row, including those where the terminal names
    // none.
    EXPECT_EQ(got.auth.amount.Tiyn(), 150000);
    if (c.err) {
      ASSERT_FALSE(got.ok());
      // base::Is looks through the wrapping, so the sentinel is found under the text that explains
      // the case.
      EXPECT_TRUE(base::Is(got.status.error(), *c.err)) << got.status.error().Message();
      EXPECT_NE(got.status.error().Message().find(c.text), std::string::npos) << got.status.error().Message();
    } else {
      ASSERT_TRUE(got.ok()) << got.status.error().Message();
      if (c.outcome != Outcome::kApproved) {
        EXPECT_EQ(got.auth.decline_reason, c.text);
      }
    }
    EXPECT_EQ(rig.fake->Calls("getSpecialQR").size(), c.bill ? 1u : 0u);
    // A cancel belongs to a caller that gives up; no failure of the purchase itself may send one.
    EXPECT_TRUE(rig.fake->Calls("cancel").empty());
  }
}

TEST(Purchase, QRPaidAfterRefusal) {
  Rig rig;
  rig.fake->On("purchase", Fixed(halyktest::Result("-5", "", Obj({{"billNumber", "4711"}, {"status", "SCANNED"}}))));
  // The bill's record has no channel. The method kQR must follow from the payment having been
  // settled through a bill.
  rig.fake->On("getSpecialQR", Fixed(halyktest::Result("0", "", Obj({{"status", "PAID"}, {"tagRRN", "QR-77"}}))));
  auto got = rig.terminal->Purchase(rig.root, rig.Request());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.auth.method, Method::kQR);
  EXPECT_EQ(got.auth.order_number, "QR-77");
  EXPECT_EQ(got.auth.rrn, "QR-77");
  // The number asked about comes from the refused purchase answer, the one place where it was
  // given.
  EXPECT_EQ(rig.fake->Calls("getSpecialQR")[0].data.at("billNumber").as_string(), "4711");
}

TEST(Purchase, CallerGivingUpSendsCancelAtOnce) {
  struct Case {
    Answer cancel;
    bool cancel_refused;
  } cases[] = {
      {halyktest::Result("0"), false}, {halyktest::Result("1010"), false}, {halyktest::Result("5", "no"), true}};
  for (const auto& c : cases) {
    Rig rig;
    FakeTerminal* fake = rig.fake.get();
    // Holds the purchase open until the cancel has arrived, so the answer cannot win the race. A
    // raw pointer is enough, because the fake owns this script.
    rig.fake->On("purchase", [fake](const Call&, const base::Context&) {
      fake->WaitFor("cancel", 1);
      // On its own this answer would be a decline. As the caller had already given up, the result
      // must be kCancelled.
      return halyktest::Result("-3", "Declined by issuer");
    });
    rig.fake->On("cancel", Fixed(c.cancel));
    auto [ctx, cancel] = base::Context::WithCancel(rig.root);
    payment::AuthResult got;
    // got is written in the thread and read after join, which orders the two without a lock.
    std::thread buyer([&] { got = rig.terminal->Purchase(ctx, rig.Request()); });
    // Waits until the request has reached the fake, so that cancel() hits a running purchase and
    // not one still being prepared.
    rig.fake->WaitFor("purchase", 1);
    cancel();
    buyer.join();
    ASSERT_TRUE(got.ok()) << got.status.error().Message();
    EXPECT_EQ(got.auth.outcome, Outcome::kCancelled);
    EXPECT_EQ(got.auth.process_id, "halyk:150000:1765900000");
    EXPECT_EQ(rig.fake->Calls("cancel").size(), 1u);
    // Result 1010 is logged like "0", with the first line alone, because the client takes it as a
    // success of cancel. Any other result adds the second line but does not change the outcome of
    // the purchase.
    auto log = rig.Log();
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log[0], "telling the payment terminal to stop why=context canceled");
    if (c.cancel_refused) {
      ASSERT_EQ(log.size(), 2u);
      EXPECT_EQ(log[1], "the terminal did not accept the cancel err=halyk: cancel answered result 5: no");
    } else {
      EXPECT_EQ(log.size(), 1u);
    }
  }
}

TEST(Purchase, AnsweredBeforeTheCallerGivesUpSendsNoCancel) {
  Rig rig;
  auto [ctx, cancel] = base::Context::WithCancel(rig.root);
  // No script is set, so the fake's default answer approves at once. Ending the context afterwards
  // must find nobody left watching it.
  ASSERT_TRUE(rig.terminal->Purchase(ctx, rig.Request()).ok());
  cancel();
  EXPECT_TRUE(rig.fake->Calls("cancel").empty());
  EXPECT_TRUE(rig.Log().empty());
}

TEST(Purchase, UnansweredAfterCancelIsAbandonedAtTheCeiling) {
  Rig rig;
  // This also removes the log function, which the test does not need.
  rig.With([](TerminalOptions& o) { o.cancel_ceiling = std::chrono::seconds(5); });
  // Blocks until the fake's own context ends, so the purchase stays unanswered for as long as the
  // test needs.
  rig.fake->On("purchase", [](const Call&, const base::Context& stop) {
    (void)stop.Wait();
    return halyktest::Result("0");
  });
  auto [ctx, cancel] = base::Context::WithCancel(rig.root);
  payment::AuthResult got;
  std::thread buyer([&] { got = rig.terminal->Purchase(ctx, rig.Request()); });
  rig.fake->WaitFor("purchase", 1);
  cancel();
  // The ceiling counts from the cancel, so the timers are moved once the fake has seen it. Five
  // seconds then pass without real waiting.
  rig.fake->WaitFor("cancel", 1);
  rig.timers->Advance(std::chrono::seconds(5));
  buyer.join();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.status.error(), payment::ErrIndeterminate()));
  EXPECT_NE(got.status.error().Message().find("did not answer the purchase within 5s of the cancel"), std::string::npos)
      << got.status.error().Message();
  EXPECT_EQ(got.auth.outcome, Outcome::kUnknown);
  // The outcome is unknown but the id is kept, since it is what Status needs to settle the
  // purchase later.
  EXPECT_EQ(got.auth.process_id, "halyk:150000:1765900000");
}

std::string ThreadCount() {
  int n = 0;
  // On Linux this directory has one entry per thread of the process, named by number, so skipping
  // names that begin with a dot leaves out just "." and "..".
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return std::to_string(n);
}

TEST(Purchase, ManyAtOnceLeaveNoWatcherBehind) {
  // Threads that live for the rest of the process once started are started before counting: the
  // shared deadline timer's and, under ThreadSanitizer, its runtime's background thread.
  std::thread([] {}).join();
  {
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::hours(1));
    cancel();
  }
  // Taken outside the block below, so that the Rig and its threads are gone by the second count.
  std::string before = ThreadCount();
  {
    Rig rig;
    rig.fake->On("purchase", [](const Call&, const base::Context&) {
      // Shared by requests that the fake may serve at the same time, hence atomic. Answers
      // alternate between a refusal and an approval.
      static std::atomic<int> n{0};
      if (++n % 2 == 0) return halyktest::Result("0", "", Obj({{"channel", 7}}));
      return halyktest::Result("-3", "Declined");
    });
    constexpr int kBuyers = 4, kEach = 8;
    std::vector<std::thread> buyers;
    std::atomic<int> wrong{0};
    for (int b = 0; b < kBuyers; ++b) {
      // b is captured by value, because the loop changes it while the threads run.
      buyers.emplace_back([&, b] {
        for (int i = 0; i < kEach; ++i) {
          auto [ctx, cancel] = base::Context::WithCancel(rig.root);
          if ((b + i) % 2 == 0) cancel();  // gave up before the terminal answered: the watcher starts at once
          auto got = rig.terminal->Purchase(ctx, rig.Request());
          // Both scripted answers, and a purchase given up early, settle without an error and with
          // a process id; anything else counts as wrong.
          if (got.auth.process_id.empty() || !got.ok()) ++wrong;
          // Once the caller has given up, a refusal must be reported as cancelled, not declined.
          if (ctx.Done() && got.auth.outcome == Outcome::kDeclined) ++wrong;
          // Probes the same client while other threads are in the middle of a purchase.
          if (!rig.terminal->Healthy(rig.root)) ++wrong;
        }
      });
    }
    for (auto& t : buyers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Half of the 4 * 8 = 32 purchases are given up early, so at most 16 cancels are expected. It
    // is an upper bound because one that is answered quickly may need no cancel.
    EXPECT_LE(rig.fake->Calls("cancel").size(), static_cast<size_t>(kBuyers * kEach / 2));
    // The fake's threads run in this process and must have ended before they are counted again.
    rig.fake->Stop();
  }
  EXPECT_EQ(ThreadCount(), before);
}

TEST(Status, NotAHandle) {
  Rig rig;
  // The first has the right prefix but no number for the amount; the second has another form
  // altogether.
  for (std::string id : {"halyk:abc:1", "kaspi-8a1f-22"}) {
    auto got = rig.terminal->Status(rig.root, id);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status.error().Message(),
              "halyk: \"" + id +
                  "\" is not a handle this terminal issued; Halyk cannot be asked about a transaction by id, only "
                  "about the last one");
    EXPECT_EQ(got.auth, payment::Auth{});
  }
  EXPECT_TRUE(rig.fake->Calls().empty());
}

TEST(Status, LastTransactionRules) {
  struct Case {
    std::string name;
    // Carries the amount and the start, 20:46:40 at +05, that the last transaction is held
    // against. The row with 160000 fails because the record's "1500" is 150000 tiyn.
    std::string process_id;
    // A transaction further than 6 h from the start is not taken for this one: 13:46:39 is 7 h and
    // 1 s before it, while 15:46:40 is exactly 5 h before and passes. Times without a zone are
    // read in the terminal's zone, and 15:50:00Z is 20:50 at +05. When the time is absent or
    // unreadable, the amount alone decides.
    Answer pre;
    bool approved;
    std::string text;
    // Has a default so that rows without a card number can leave it out.
    std::string card_mask = "";
  } cases[] = {
      // The forms some firmware writes: "тг." after the amount, the mask as cardNo, the time as
      // dd.mm.yy.HH:MM:SS.
      {"firmware's forms", "halyk:150000:1765900000",
       halyktest::Result(
           "0", "", Obj({{"amount", "1 500 тг."}, {"cardNo", "440043******1234"}, {"dateTime", "16.12.25.20:50:00"}})),
       true, "", "440043******1234"},
      {"firmware's forms far", "halyk:150000:1765900000",
       halyktest::Result("0", "", Obj({{"amount", "1500тг"}, {"dateTime", "16.12.25.13:46:39"}})), false,
       "the terminal's last transaction is from 16.12 13:46 and this basket started at 16.12 20:46"},
      {"other amount", "halyk:160000:1765900000", halyktest::Result("0", "", Obj({{"amount", "1500"}})), false,
       "the terminal's last transaction was 1500.00 and this basket was 1600.00 — another transaction has run in "
       "between, so this needs a person"},
      {"no amount", "halyk:150000:1765900000", halyktest::Result("0", "", Obj({{"amount", " ₸ "}})), false,
       "the terminal's last transaction has no amount to compare (\" ₸ \")"},
      {"7 h before", "halyk:150000:1765900000",
       halyktest::Result("0", "", Obj({{"amount", "1500"}, {"dateTime", "2025-12-16 13:46:39"}})), false,
       "the terminal's last transaction is from 16.12 13:46 and this basket started at 16.12 20:46"},
      {"7 h after", "halyk:150000:1765900000",
       halyktest::Result("0", "", Obj({{"amount", "1500"}, {"dateTime", "17.12.2025 03:47:00"}})), false,
       "the terminal's last transaction is from 17.12 03:47 and this basket started at 16.12 20:46"},
      {"5 h before", "halyk:150000:1765900000",
       halyktest::Result("0", "", Obj({{"amount", "1500"}, {"dateTime", "2025-12-16 15:46:40"}})), true, ""},
      {"slashes", "halyk:150000:1765900000",
       halyktest::Result("0", "", Obj({{"amount", "1500"}, {"dateTime", "16/12/2025 20:50:00"}})), true, ""},
      {"compact", "halyk:150000:1765900000",
       halyktest::Result("0", "", Obj({{"amount", "1500"}, {"dateTime", " 20251216205000 "}})), true, ""},
      {"rfc 3339", "halyk:150000:1765900000",
       halyktest::Result("0", "", Obj({{"amount", "1500"}, {"dateTime", "2025-12-16T15:50:00Z"}})), true, ""},
      {"rfc 3339 far", "halyk:150000:1765900000",
       halyktest::Result("0", "", Obj({{"amount", "1500"}, {"dateTime", "2025-12-16T08:00:00Z"}})), false,
       "the terminal's last transaction is from 16.12 13:00"},
      {"no time", "halyk:150000:1765900000", halyktest::Result("0", "", Obj({{"amount", "1500"}})), true, ""},
      {"unknown time", "halyk:150000:1765900000",
       halyktest::Result("0", "", Obj({{"amount", "1500"}, {"dateTime", "yesterday"}})), true, ""},
      {"refused", "halyk:150000:1765900000", halyktest::Result("-7", "no transactions"), false,
       "halyk: preResp answered result -7: no transactions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.fake->On("preResp", Fixed(c.pre));
    auto got = rig.terminal->Status(rig.root, c.process_id);
    EXPECT_EQ(got.auth.process_id, c.process_id);
    // Without a bill in the id there is nothing to ask getSpecialQR about.
    EXPECT_TRUE(rig.fake->Calls("getSpecialQR").empty());
    if (c.approved) {
      ASSERT_TRUE(got.ok()) << got.status.error().Message();
      EXPECT_EQ(got.auth.outcome, Outcome::kApproved);
      EXPECT_EQ(got.auth.amount.Tiyn(), 150000);
      EXPECT_EQ(got.auth.card_mask, c.card_mask);
      continue;
    }
    ASSERT_FALSE(got.ok());
    // Not finding the payment does not prove that it failed, so even the plain refusal of preResp
    // is indeterminate and not a decline.
    EXPECT_TRUE(base::Is(got.status.error(), payment::ErrIndeterminate()));
    EXPECT_NE(got.status.error().Message().find(c.text), std::string::npos) << got.status.error().Message();
    EXPECT_EQ(got.auth.outcome, Outcome::kUnknown);
    // The result is dated to the basket's start, given with its +05 offset.
    EXPECT_EQ(got.auth.at, base::Time::FromUnix(kStart, 0, 5 * 3600));
  }
}

TEST(Status, ThroughTheBill) {
  struct Case {
    Answer bill;
    Outcome outcome;
    bool indeterminate;
  } cases[] = {
      {halyktest::Result("0", "", Obj({{"status", "PAID"}, {"tagRRN", "QR-1"}})), Outcome::kApproved, false},
      {halyktest::Result("0", "", Obj({{"status", "NEW"}})), Outcome::kUnknown, true},
      {halyktest::Result("0", "", Obj({{"status", "REVERSED"}, {"amount", "100"}})), Outcome::kDeclined, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.fake->On("getSpecialQR", Fixed(c.bill));
    // The bill at the end of the id sends Status to getSpecialQR; preResp must not be called at
    // all.
    auto got = rig.terminal->Status(rig.root, "halyk:150000:1765900000:4711");
    EXPECT_EQ(got.auth.outcome, c.outcome);
    EXPECT_EQ(got.auth.process_id, "halyk:150000:1765900000:4711");
    EXPECT_EQ(got.auth.method, Method::kQR);
    // The REVERSED record names 100 tenge, which is 10000 tiyn, and that amount is used. The other
    // two records name none, so the amount comes from the id.
    EXPECT_EQ(got.auth.amount.Tiyn(), c.outcome == Outcome::kDeclined ? 10000 : 150000);
    // ok() is tested first because a success has no error to read.
    EXPECT_EQ(!got.ok() && base::Is(got.status.error(), payment::ErrIndeterminate()), c.indeterminate);
    EXPECT_TRUE(rig.fake->Calls("preResp").empty());
    EXPECT_EQ(rig.fake->Calls("getSpecialQR").size(), 1u);
  }
  Rig rig;
  auto empty = rig.terminal->QRBill(rig.root, "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.status.error().Message(), "halyk: no bill number to ask about");
}

TEST(Refund, Outcomes) {
  payment::RefundRequest request{"rf-1", "RRN-9", Method::kCard, money::Amount(70000)};
  {
    Rig rig;
    rig.fake->On("refund", Fixed(halyktest::Result("-3", "Refund not allowed")));
    auto got = rig.terminal->Refund(rig.root, request);
    // A refusal is a definite answer, so the call succeeds with kDeclined and the terminal's own
    // code and text.
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.auth.outcome, Outcome::kDeclined);
    EXPECT_EQ(got.auth.decline_code, "-3");
    EXPECT_EQ(got.auth.decline_reason, "Refund not allowed");
    EXPECT_EQ(got.auth.amount.Tiyn(), 70000);
    EXPECT_EQ(got.auth.method, Method::kCard);
  }
  {
    Rig rig;
    // The terminal may have paid the money back before the connection ended, so this must not look
    // like a decline.
    rig.fake->On("refund", Fixed(Drop()));
    auto got = rig.terminal->Refund(rig.root, request);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(base::Is(got.status.error(), payment::ErrIndeterminate()));
    EXPECT_EQ(got.auth.outcome, Outcome::kUnknown);
    EXPECT_TRUE(got.auth.process_id.empty());
    EXPECT_EQ(got.auth.amount.Tiyn(), 70000);
  }
  {
    Rig rig;
    // Channel 8 overrides the card method of the request. The answer names no amount, so the
    // requested one stays.
    rig.fake->On("refund", Fixed(halyktest::Result("0", "", Obj({{"channel", 8}, {"tagRRN", "R2"}}))));
    auto got = rig.terminal->Refund(rig.root, request);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.auth.outcome, Outcome::kApproved);
    EXPECT_EQ(got.auth.method, Method::kQR);
    EXPECT_EQ(got.auth.amount.Tiyn(), 70000);
    EXPECT_EQ(got.auth.slip_lines, (std::vector<std::string>{"Оплата: Halyk QR, возврат", "RRN: R2"}));
  }
  // Each row breaks one precondition: the idempotency key, the sale's tagRRN, a positive amount,
  // and whole tenge. The same Rig is used throughout, so the empty call list at the end speaks for
  // all of them.
  struct Refused {
    payment::RefundRequest request;
    std::string want;
  } refused[] = {
      {{"", "R", Method::kCard, money::Amount(100)}, "halyk: refund has no idempotency key"},
      {{"k", "", Method::kCard, money::Amount(100)},
       "halyk: refund needs the sale's tagRRN — without it the terminal cannot find the payment"},
      {{"k", "R", Method::kCard, money::Amount(0)}, "halyk: amount 0.00 is not positive"},
      {{"k", "R", Method::kCard, money::Amount(150)},
       "halyk: amount 1.50 has tiyn in it; this shop charges whole tenge so that the receipt and the card say the "
       "same number — round the basket first"},
  };
  Rig rig;
  for (const auto& c : refused) {
    auto got = rig.terminal->Refund(rig.root, c.request);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status.error().Message(), c.want);
    EXPECT_EQ(got.auth, payment::Auth{});
  }
  EXPECT_TRUE(rig.fake->Calls().empty());
}

TEST(Refund, CallerDoesNotEndItButTheCeilingDoes) {
  Rig rig;
  rig.With([](TerminalOptions& o) { o.refund_ceiling = std::chrono::seconds(7); });
  // Keeps the refund unanswered until the fake's context ends, so the call can finish through its
  // ceiling alone.
  rig.fake->On("refund", [](const Call&, const base::Context& stop) {
    (void)stop.Wait();
    return halyktest::Result("0");
  });
  auto [ctx, cancel] = base::Context::WithCancel(rig.root);
  payment::AuthResult got;
  std::thread refunder([&] { got = rig.terminal->Refund(ctx, {"rf-1", "R", Method::kCard, money::Amount(100)}); });
  // The refund must be under way before the caller's context ends; otherwise the test would not
  // show that a running refund survives it.
  rig.fake->WaitFor("refund", 1);
  cancel();  // the caller's end does not stop a refund
  rig.timers->Advance(std::chrono::seconds(7));
  refunder.join();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.status.error(), payment::ErrIndeterminate()));
  // The text names the ceiling, which shows that the timer ended the call and not the earlier
  // cancel().
  EXPECT_NE(got.status.error().Message().find("did not answer the refund within 7s"), std::string::npos)
      << got.status.error().Message();
  // Unlike a purchase, a refund that is given up sends no cancel.
  EXPECT_TRUE(rig.fake->Calls("cancel").empty());
}

TEST(Terminal, Capabilities) {
  Rig rig;
  auto caps = rig.With([](TerminalOptions& o) { o.print_own_receipt = true; }).Capabilities();
  payment::Capabilities want;
  want.acquirer = "halyk";
  want.methods = {Method::kCard, Method::kQR};
  want.supports_reverse = want.supports_day_close = want.supports_partial_refund = true;
  want.prints_own_slip = true;
  want.customer_chooses_method = true;
  EXPECT_EQ(caps, want);
}

// TLS with material made for each test.
class TLS : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path() + "/a");
    std::filesystem::create_directories(dir_.Path() + "/b");
    std::filesystem::create_directories(dir_.Path() + "/lan");
    auto a = halyktest::MakePKI(dir_.Path() + "/a");
    auto b = halyktest::MakePKI(dir_.Path() + "/b", "127.0.0.2");
    auto lan = halyktest::MakePKI(dir_.Path() + "/lan", "10.0.0.7");
    // An ASSERT here keeps the test body from running with empty paths.
    ASSERT_TRUE(a && b && lan);
    a_ = *a;
    b_ = *b;
    lan_ = *lan;
  }

  static halyktest::Options Server(const halyktest::PKI& pki) {
    // Passing the authority makes the fake demand a client certificate issued by it. The last
    // value leaves the fake's usual protocol versions on.
    return {pki.server_cert, pki.server_key, pki.ca_cert, false};
  }
  httpclient::TLSOptions Loaded(TLSFiles files) {
    auto loaded = files.Load();
    EXPECT_TRUE(loaded) << loaded.error().Message();
    EXPECT_TRUE(loaded->config.has_value());
    return loaded->config.value_or(httpclient::TLSOptions{});
  }

  // The options hold paths and not contents, so the directory has to live as long as the test. It
  // is removed with the fixture.
  base::TempDir dir_{"halyk"};
  halyktest::PKI a_, b_, lan_;
};

TEST_F(TLS, TwoWaySucceedsAndWrongPeersFail) {
  // Each failing row breaks one link: the authority the client trusts, the address in the server's
  // certificate, or the authority of the client's certificate.
  struct Case {
    std::string name;
    halyktest::PKI server;
    TLSFiles client;
    bool ok;
  } cases[] = {
      {"two-way", a_, {a_.client_cert, a_.client_key, a_.ca_cert}, true},
      {"wrong authority", a_, {a_.client_cert, a_.client_key, b_.ca_cert}, false},
      {"wrong IP in the certificate", b_, {b_.client_cert, b_.client_key, b_.ca_cert}, false},
      {"client certificate of another authority", a_, {b_.client_cert, b_.client_key, a_.ca_cert}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = FakeTerminal::Start(Server(c.server));
    // Loading succeeds in every row, since each certificate is paired with its own key; the
    // failures belong to the connection.
    auto client = Client::New({fake->Addr(), Loaded(c.client), "", nullptr});
    EXPECT_TRUE(client->BaseURL().starts_with("https://"));
    auto echo = client->Echo(base::Context::Background());
    EXPECT_EQ(echo.has_value(), c.ok) << (echo ? "" : echo.error().Message());
    // A failed handshake must leave no trace of the echo task, so nothing is sent before both
    // sides are accepted.
    EXPECT_EQ(fake->Calls("echo").size(), c.ok ? 1u : 0u);
  }
}

TEST_F(TLS, ClientWithoutCertificateIsRefused) {
  auto fake = FakeTerminal::Start(Server(a_));
  // The options are written by hand, because TLSFiles::Load gives no configuration without a
  // certificate and its key.
  auto client = Client::New({fake->Addr(), httpclient::TLSOptions{a_.ca_cert, "", ""}, "", nullptr});
  EXPECT_FALSE(client->Echo(base::Context::Background()));
  EXPECT_TRUE(fake->Calls().empty());
}

TEST_F(TLS, LANAddressThroughTheDialer) {
  auto fake = FakeTerminal::Start(Server(lan_));
  uint16_t port = fake->Port();
  std::vector<httpclient::Endpoint> dialled;
  std::mutex mu;
  auto options = HTTPOptions(Loaded({lan_.client_cert, lan_.client_key, lan_.ca_cert}));
  options.dialer = [&](const httpclient::Endpoint& target) -> base::Result<httpclient::Endpoint> {
    std::lock_guard lock(mu);
    dialled.push_back(target);
    return httpclient::Endpoint{"127.0.0.1", port};
  };
  // tls is passed a second time because BaseURL chooses https from ClientOptions and not from the
  // HTTP client.
  auto client = Client::New({"https://10.0.0.7/", options.tls, "T1", httpclient::Client::New(options)});
  auto echo = client->Echo(base::Context::Background());
  ASSERT_TRUE(echo) << echo.error().Message();
  ASSERT_EQ(dialled.size(), 1u);
  // The address names no port, so the dialer is asked for 8080, whatever port the fake really has.
  EXPECT_EQ(dialled[0], (httpclient::Endpoint{"10.0.0.7", 8080}));
}

// A client that takes any certificate and TLS 1.1 at security level 0: shows what the fake offers.
bool PermissiveHandshake(uint16_t port) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // OpenSSL 3 refuses TLS 1.1 at its higher security levels because of the old digests it signs
  // with.
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  // Sets a lower bound only, so newer versions stay possible; the version is therefore checked
  // after the handshake.
  SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    ok = SSL_connect(ssl) == 1 && SSL_version(ssl) == TLS1_1_VERSION;
    // SSL_shutdown may be called only on a connection whose handshake has finished.
    if (ok) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  // SSL_set_fd does not hand over the descriptor, so SSL_free leaves it open.
  close(fd);
  SSL_CTX_free(ctx);
  // A failed handshake leaves entries in this thread's queue that a later OpenSSL call could
  // mistake for its own.
  ERR_clear_error();
  return ok;
}

TEST_F(TLS, OldProtocolIsRefused) {
  halyktest::Options old = Server(a_);
  old.client_ca_file = "";
  old.tls11_only = true;
  auto fake = FakeTerminal::Start(old);
  // Proves first that the fake does complete a TLS 1.1 handshake, so that the failure below is the
  // client refusing the protocol and not a fake that does not work.
  EXPECT_TRUE(PermissiveHandshake(fake->Port()));
  auto client = Client::New({fake->Addr(), Loaded({a_.client_cert, a_.client_key, a_.ca_cert}), "", nullptr});
  auto echo = client->Echo(base::Context::Background());
  ASSERT_FALSE(echo);
  EXPECT_TRUE(base::Is(echo.error(), httpclient::ErrTLS())) << echo.error().Message();
  EXPECT_TRUE(fake->Calls().empty());
}

TEST_F(TLS, LoadingTheFiles) {
  std::string empty_ca = dir_.Path() + "/empty.pem";
  // The temporary stream is closed at the end of the statement, so the text is on disk before Load
  // reads it. This file is readable but holds no certificate, while the missing one cannot be read
  // at all; the two give different errors.
  std::ofstream(empty_ca) << "not a certificate\n";
  std::string missing = dir_.Path() + "/missing.pem";
  struct Case {
    // Two rows use files that exist but do not fit: the server's key beside the client's
    // certificate, which OpenSSL reports as a mismatch, and the certificate given as the key file,
    // which holds no private key.
    TLSFiles files;
    std::string error;       // beginning of the error, "" for none
    std::string incomplete;  // beginning of the half-configured report
    bool config;
  } cases[] = {
      {{a_.client_cert, a_.client_key, a_.ca_cert}, "", "", true},
      {{a_.client_cert, a_.client_key, ""}, "", "", true},
      {{"", "", ""}, "", "", false},
      {{a_.client_cert, "", a_.ca_cert},
       "",
       "halyk: the client certificate " + a_.client_cert + " is set but its key",
       false},
      {{"", a_.client_key, ""},
       "",
       "halyk: the key file " + a_.client_key + " is set but its client certificate",
       false},
      {{"", "", a_.ca_cert}, "", "halyk: the CA file " + a_.ca_cert + " is set but the client certificate", false},
      {{a_.client_cert, a_.client_key, empty_ca}, "halyk: " + empty_ca + " carries no certificate", "", false},
      {{a_.client_cert, a_.client_key, missing}, "halyk: reading the terminal's authority: ", "", false},
      {{missing, a_.client_key, ""}, "halyk: reading this lane's client certificate: ", "", false},
      {{a_.client_cert, a_.server_key, ""},
       "halyk: reading this lane's client certificate: " + a_.server_key + ": key values mismatch",
       "",
       false},
      {{a_.client_cert, a_.client_cert, ""}, "halyk: reading this lane's client certificate: ", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.cert_file + "|" + c.files.key_file + "|" + c.files.ca_file);
    auto loaded = c.files.Load();
    if (!c.error.empty()) {
      ASSERT_FALSE(loaded);
      EXPECT_TRUE(loaded.error().Message().starts_with(c.error)) << loaded.error().Message();
      // An error may name the path of a key file but must not carry any of its text.
      EXPECT_EQ(loaded.error().Message().find("PRIVATE KEY"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ(loaded->config.has_value(), c.config);
    EXPECT_TRUE(loaded->incomplete.starts_with(c.incomplete)) << loaded->incomplete;
    // Needed beside the check above, because every text starts with an empty string: an unexpected
    // report would pass that one.
    EXPECT_EQ(loaded->incomplete.empty(), c.incomplete.empty());
  }
}

// A fake that approves every purchase and refund and tells the last one in preResp.
void Approving(FakeTerminal& fake) {
  struct Last {
    std::mutex mu;
    int count = 0;
    json::object record;
  };
  // Shared by the three scripts, which outlive this function and may run on different threads; the
  // mutex inside guards the count and the record.
  auto last = std::make_shared<Last>();
  auto approve = [last](const Call& call, const base::Context&) {
    std::lock_guard lock(last->mu);
    // The counter gives each approval its own RRN, such as 533010000001 for the first, so two
    // transactions can be told apart.
    json::value rrn(std::string("53301000000") + std::to_string(++last->count));
    // Sent back just as it came, so a later Status finds the amount it compares with.
    json::value amount = call.data.contains("amount") ? call.data.at("amount") : json::value("");
    last->record = Obj({{"tagRRN", rrn}, {"amount", amount}, {"cardNumber", json::value("4400****1234")}});
    return halyktest::Result("0", "OK", last->record);
  };
  fake.On("purchase", approve);
  fake.On("refund", approve);
  fake.On("preResp", [last](const Call&, const base::Context&) {
    std::lock_guard lock(last->mu);
    // Before the first approval the record is still an empty object.
    return halyktest::Result("0", "OK", last->record);
  });
}

void RunContract() {
  // Keeps each Rig alive until the contract check is over, because the terminal handed out uses
  // the Rig's fake and log. unique_ptr keeps their addresses fixed when the vector grows, which
  // the log function's captured this depends on.
  std::vector<std::unique_ptr<Rig>> rigs;
  testsupport::CheckTerminalContract([&] {
    rigs.push_back(std::make_unique<Rig>());
    Approving(*rigs.back()->fake);
    return rigs.back()->terminal;
  });
}

TEST(Terminal, Contract) { RunContract(); }

TEST(Terminal, OwnHTTPClient) {
  httpclient::Options options = HTTPOptions(std::nullopt);
  EXPECT_EQ(options.timeout, base::Duration::zero());
  EXPECT_EQ(options.connect_timeout, std::chrono::seconds(15));
  EXPECT_TRUE(options.tcp_keepalive);
  EXPECT_EQ(options.max_idle, 2u);
}

}  // namespace
}  // namespace halyk
