/*
 * Holds the journal's JSON form fixed and checks the shape rules of Event::Validate. Handwritten
 * logs are decoded, encoded back and replayed through Basket, and the longest one is also followed
 * into the state it leaves behind. The text encoder is compared with the tree encoder on built and
 * on sampled events, because both must give the same bytes. Further tests cover lenient reading,
 * the errors for malformed documents and the order of Validate's checks. The logs are constants
 * that the tests only read, so the tests can run in any order.
 */
#include "core/basket/event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json_roundtrip.h"
#include "core/basket/basket.h"
#include "core/basket/basket_json.h"

namespace basket {
namespace {

// Builds the array with bare commas and no spaces or line breaks, because the golden test compares
// whole texts byte for byte. An empty list gives "[]".
std::string Join(const std::vector<std::string>& parts) {
  std::string out = "[";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ",";
    out += parts[i];
  }
  return out + "]";
}

// A sale from start to completion, written by hand in the journal's exact form: every event
// type but the two other endings, every payload key in its place, keys left out when empty,
// times with their offsets and nanoseconds, and an HTML character escaped as the writer does.
const std::string kSaleLog = Join({
    R"({"seq":1,"type":"transaction_started","at":"2026-12-18T10:00:00.123456789+05:00","started":{"transaction_id":"lane-1-1766034000-7","lane_id":"lane-1","rule_set_version":"rules-3"}})",
    R"({"seq":2,"type":"language_selected","at":"2026-12-18T10:00:01.5+05:00","language":{"language":"kk"}})",
    R"({"seq":3,"type":"item_added","at":"2026-12-18T10:00:02+05:00","item":{"line_id":1,"sku":"A1","ntin":"NT1","gtin":"04600000000008","name":"Молоко","unit":"796","qty":2000,"unit_price":45000,"list_price":50000,"discount":100,"vat_rate":1600,"restrictions":1,"marking":2,"max_qty":5000,"weighed":true,"packaging":true,"embedded_template":"weight-label","weight_source":"label","scanned_code":"2200001005001"}})",
    R"({"seq":4,"type":"item_added","at":"2026-12-18T10:00:03+05:00","item":{"line_id":2,"sku":"B2","ntin":"","name":"Bag","unit":"796","qty":1000,"unit_price":0,"vat_rate":0}})",
    R"({"seq":5,"type":"qty_changed","at":"2026-12-18T10:00:04+05:00","qty":{"line_id":2,"qty":3000,"source":"scale","by":"st-1","from_scale":true}})",
    R"({"seq":6,"type":"qty_changed","at":"2026-12-18T10:00:05+05:00","qty":{"line_id":1,"qty":1500}})",
    R"({"seq":7,"type":"marking_code_scanned","at":"2026-12-18T10:00:06+05:00","marking":{"line_id":1,"raw":"010460000000000821abc","gtin":"04600000000008","serial":"abc","key":"04600000000008|abc","mrp":60000,"has_mrp":true}})",
    R"({"seq":8,"type":"marking_code_scanned","at":"2026-12-18T10:00:07+05:00","marking":{"line_id":1,"raw":"010487000123456021x","gtin":"","serial":"","key":""}})",
    R"({"seq":9,"type":"age_approved","at":"2026-12-18T10:00:08+05:00","staff":{"line_id":1,"staff_id":"st-2"}})",
    R"({"seq":10,"type":"package_unmarked","at":"2026-12-18T10:00:09+05:00","staff":{"line_id":1,"staff_id":"st-2","reason":"attendant confirmed no marking on package"}})",
    R"({"seq":11,"type":"item_removed","at":"2026-12-18T10:00:10+05:00","line_ref":{"line_id":2,"reason":"customer changed mind","by":"st-2"}})",
    R"({"seq":12,"type":"item_removed","at":"2026-12-18T10:00:11+05:00","line_ref":{"line_id":9}})",
    R"({"seq":13,"type":"payment_intent_created","at":"2026-12-18T10:01:00+05:00","intent":{"idempotency_key":"lane-1-1766034000-7-pay-1","amount":67400,"method":1}})",
    R"({"seq":14,"type":"payment_resolved","at":"2026-12-18T10:01:30+05:00","auth":{"idempotency_key":"lane-1-1766034000-7-pay-1","outcome":0,"process_id":"p-1","amount":67400,"method":1}})",
    R"({"seq":15,"type":"payment_resolved","at":"2026-12-18T10:02:00+05:00","auth":{"idempotency_key":"lane-1-1766034000-7-pay-1","outcome":1,"process_id":"p-1","amount":67400,"method":2,"rrn":"rrn-1","auth_code":"A1","card_mask":"440043******1234","decline_code":"00","decline_reason":"none","order_number":"qr-77"}})",
    R"({"seq":16,"type":"payment_reversed","at":"2026-12-18T10:03:00+05:00","auth":{"idempotency_key":"lane-1-1766034000-7-pay-1","outcome":1,"amount":67400,"method":2}})",
    R"({"seq":17,"type":"payment_intent_created","at":"2026-12-18T10:04:00+05:00","intent":{"idempotency_key":"lane-1-1766034000-7-pay-2","amount":67400,"method":2}})",
    R"({"seq":18,"type":"payment_resolved","at":"2026-12-18T10:05:00Z","auth":{"idempotency_key":"lane-1-1766034000-7-pay-2","outcome":1,"process_id":"p-2","amount":67400,"method":2,"order_number":"qr-78"}})",
    R"({"seq":19,"type":"fiscal_failed","at":"2026-12-18T10:06:00+05:00","fiscal":{"fiscal_id":"","shift_doc_number":0,"error":"fiscal: ККМ unreachable"}})",
    R"({"seq":20,"type":"fiscal_failed","at":"2026-12-18T10:06:30+05:00","fiscal":{"fiscal_id":"","shift_doc_number":0}})",
    R"({"seq":21,"type":"fiscal_receipt_issued","at":"2026-12-18T10:07:00+05:00","fiscal":{"fiscal_id":"F-100","shift_doc_number":12,"ofd_marker":"OFD-9","verify_url":"https://ofd.example/t?i=100\u0026f=9","offline":true,"printUrl":"https://kkm.example/p/100","shiftNumber":4,"registrationNumber":"REG-1","cashboxNumber":"CB-2","taxpayerName":"ТОО Магазин","taxpayerIn":"123456789012"}})",
    R"({"seq":22,"type":"receipt_printed","at":"2026-12-18T10:07:01+05:00"})",
    R"({"seq":23,"type":"receipt_printed","at":"2026-12-18T10:07:02+05:00"})",
    R"({"seq":24,"type":"transaction_completed","at":"2026-12-18T10:07:03.000000001+05:00"})",
});

// The shortest voided sale. It shows which empty values stay in the text: rule_set_version as "",
// amount and method as 0. The note leaves out both of its keys, yet the empty object must remain,
// since Validate refuses a voided event without a note.
const std::string kVoidedLog = Join({
    R"({"seq":1,"type":"transaction_started","at":"2026-12-18T11:00:00+05:00","started":{"transaction_id":"lane-1-1766037600-8","lane_id":"lane-1","rule_set_version":""}})",
    R"({"seq":2,"type":"payment_intent_created","at":"2026-12-18T11:00:01+05:00","intent":{"idempotency_key":"k","amount":0,"method":0}})",
    R"({"seq":3,"type":"transaction_voided","at":"2026-12-18T11:00:02+05:00","note":{}})",
});

// The offset is negative and not a whole hour, so a writer that dropped the sign or the minutes,
// or turned the time into UTC, would fail the byte comparison.
const std::string kSuspendedLog = Join({
    R"({"seq":1,"type":"transaction_started","at":"2026-12-18T12:00:00-03:30","started":{"transaction_id":"t-9","lane_id":"lane-2","rule_set_version":"v"}})",
    R"({"seq":2,"type":"transaction_suspended","at":"2026-12-18T12:00:01-03:30","note":{"reason":"customer left","by":"st-5"}})",
});

// Each log is encoded twice: straight after decoding, which tests the JSON form alone, and again
// from the replayed basket, which shows that Replay keeps the events unchanged and in order.
TEST(EventJSON, GoldenLogsReplayAndEncodeBackByteForByte) {
  for (const std::string* golden : {&kSaleLog, &kVoidedLog, &kSuspendedLog}) {
    auto events = DecodeLog(*golden);
    // The message after << is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value. The assertion also ends the test before *events is used.
    ASSERT_TRUE(events.has_value()) << events.error().Message();
    EXPECT_EQ(EncodeLog(*events), *golden);
    auto basket = Basket::Replay(*events);
    ASSERT_TRUE(basket.has_value()) << basket.error().Message();
    EXPECT_EQ(EncodeLog(basket->Log()), *golden);
  }
}

// Follows kSaleLog into the basket that Replay builds. The expected values come from particular
// events of that log, so an edit to the log must be matched here.
TEST(EventJSON, GoldenSaleFoldsIntoItsState) {
  auto events = DecodeLog(kSaleLog);
  ASSERT_TRUE(events.has_value());
  auto b = Basket::Replay(*events);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->transaction_id, "lane-1-1766034000-7");
  EXPECT_EQ(b->lane_id, "lane-1");
  EXPECT_EQ(b->rule_set_version, "rules-3");
  EXPECT_EQ(b->language, "kk");
  EXPECT_EQ(b->Phase(), Phase::kComplete);
  // The log holds two receipt_printed events, seq 22 and 23; the repeat neither fails the replay
  // nor clears the flag.
  EXPECT_TRUE(b->Printed());
  // The start and end times come from the first and last events. Formatting them again checks that
  // nanoseconds and the +05:00 offset survive both decoding and replay.
  EXPECT_EQ(b->StartedAt().FormatRFC3339Nano(), "2026-12-18T10:00:00.123456789+05:00");
  EXPECT_EQ(b->EndedAt().FormatRFC3339Nano(), "2026-12-18T10:07:03.000000001+05:00");

  ASSERT_EQ(b->Lines().size(), 1u);
  // A copy, not a reference, so the line stays valid whatever becomes of the list that Lines()
  // returns.
  const Line line = b->Lines()[0];
  EXPECT_EQ(line.id, 1);
  EXPECT_EQ(line.gtin, catalog::GTIN("04600000000008"));
  // Seq 3 added the line with 2000 and seq 6 carries 1500. A quantity event replaces the old
  // value, so the result is 1500, not 3500.
  EXPECT_EQ(line.qty, money::Qty(1500));
  EXPECT_EQ(line.weight_source, "label");  // a "count" change keeps the label's source
  EXPECT_EQ(line.restrictions, policy::Restriction(1));
  // The log stores the marking type as the number 2, so renumbering the enum would change the
  // meaning of logs already stored.
  EXPECT_EQ(line.marking, policy::MarkingType::kBeer);
  EXPECT_EQ(line.marking_codes, (std::vector<std::string>{"010460000000000821abc", "010487000123456021x"}));
  EXPECT_EQ(line.marking_keys, (std::vector<std::string>{"04600000000008|abc", ""}));
  EXPECT_TRUE(line.marking_gtin.Empty());  // from the last code
  // Seq 7 set has_mrp to true; seq 8 leaves the key out, which reads as false and replaces the
  // earlier value.
  EXPECT_FALSE(line.marking_has_mrp);
  EXPECT_EQ(line.age_approved_by, "st-2");
  EXPECT_TRUE(line.package_unmarked);
  EXPECT_EQ(line.Total(), money::Amount(67400));  // 450.00 x 1.5 less 1.00

  // AllLines() still holds removed lines, so the bag is found at index 1, in the order of adding.
  const Line& bag = b->AllLines()[1];
  EXPECT_TRUE(bag.removed);
  // The bag's item event has no weighed key. The flag, the source and the staff id come from seq
  // 5, the quantity change with from_scale set.
  EXPECT_TRUE(bag.weighed);
  EXPECT_EQ(bag.weight_source, "scale");
  EXPECT_EQ(bag.weight_by, "st-1");

  ASSERT_EQ(b->Intents().size(), 2u);
  EXPECT_TRUE(b->Intents()[0].resolved);
  // Pay-1 was answered twice: seq 14 with outcome 0 and no order number, then seq 15 with outcome
  // 1 and these values. The reversal in seq 16 carries neither order_number nor rrn, so they must
  // also survive that event.
  EXPECT_EQ(b->Intents()[0].auth.order_number, "qr-77");
  EXPECT_EQ(b->Intents()[0].auth.rrn, "rrn-1");
  auto settled = b->SettledIntent();
  ASSERT_TRUE(settled.has_value());
  EXPECT_EQ(settled->idempotency_key, "lane-1-1766034000-7-pay-2");  // pay-1 was reversed

  ASSERT_TRUE(b->Fiscal().has_value());
  // Two failed registrations, seq 19 and 20, come before the receipt in seq 21; the state must
  // show the receipt and not the failures.
  EXPECT_EQ(b->Fiscal()->fiscal_id, "F-100");
  EXPECT_EQ(b->Fiscal()->verify_url, "https://ofd.example/t?i=100&f=9");
  EXPECT_EQ(b->Fiscal()->taxpayer_in, "123456789012");
  EXPECT_EQ(b->Recover().kind, RecoveryKind::kNone);
}

// Checks single events through the tree encoder: one with a payload whose fields are all empty,
// and one with no payload, which must add no key after "at".
TEST(EventJSON, EncodesEachPayloadWithItsOmissions) {
  Event e;
  e.seq = 3;
  e.type = std::string(kTransactionVoided);
  // The last two arguments are nanoseconds and the offset in seconds: 500 ns is written as
  // .0000005 with its trailing zeros dropped, and 5 * 3600 becomes +05:00.
  e.at = base::Time::FromCivil(2026, 12, 18, 10, 0, 0, 500, 5 * 3600);
  e.note = NotePayload{};
  EXPECT_EQ(base::MustEncodeJSON(EventJSON(e)),
            R"({"seq":3,"type":"transaction_voided","at":"2026-12-18T10:00:00.0000005+05:00","note":{}})");

  Event f;
  f.seq = 1;
  f.type = std::string(kReceiptPrinted);
  // Zero nanoseconds leave out the fraction altogether, and a zero offset is written as Z instead
  // of +00:00.
  f.at = base::Time::FromCivil(2026, 12, 18, 5, 0, 0, 0, 0);
  EXPECT_EQ(base::MustEncodeJSON(EventJSON(f)), R"({"seq":1,"type":"receipt_printed","at":"2026-12-18T05:00:00Z"})");
}

// EncodeLog writes the text without building the tree; it must give MustEncodeJSON(LogJSON)'s
// bytes for every payload, filled or left at its zero values, with strings that need escapes.
TEST(EventJSON, LogTextIsTheTreeEncoderText) {
  // Mixes characters that JSON writers treat specially: HTML characters, a quote, a backslash,
  // control characters, two bytes that are not valid UTF-8, the line separator U+2028, and letters
  // and a symbol of two and four bytes. The spaces after the hex escapes matter, because a C++ hex
  // escape swallows any hex digits that follow it.
  const std::string odd = "<a&b> \"q\" \\ \n\t\x01 \xff\xfe \xe2\x80\xa8 Ωмега \xf0\x9f\x9b\x92";
  const base::Time at = base::Time::FromCivil(2026, 12, 18, 10, 0, 0, 123456789, 5 * 3600);
  std::vector<Event> events;
  // Numbers events from 1 by their place in the list and overwrites type and time. The event is
  // taken by value, so the caller's copy stays as it was. The type is no known one, which is fine
  // here because neither encoding nor DecodeLog calls Validate.
  auto add = [&](Event e) {
    e.seq = static_cast<int64_t>(events.size()) + 1;
    e.type = odd;
    e.at = at;
    events.push_back(std::move(e));
  };
  add(Event{});
  Event empty;
  // emplace() makes the payload present with its zero values. That differs from the absent
  // payloads of the event added before: the key is written, and the payload's own rules decide
  // which fields appear in it.
  empty.started.emplace();
  empty.language.emplace();
  empty.item.emplace();
  empty.line_ref.emplace();
  empty.qty.emplace();
  empty.marking.emplace();
  empty.staff.emplace();
  empty.intent.emplace();
  empty.auth.emplace();
  empty.fiscal.emplace();
  empty.note.emplace();
  add(empty);
  Event full;
  full.started = StartedPayload{odd, odd, odd};
  full.language = LanguagePayload{odd};
  // The values go to the fields by position, so inserting or moving a field in ItemPayload means
  // changing this list too; neighbours of the same type would otherwise swap unnoticed. The two
  // amounts at the ends of the int64 range and the full 32 restriction bits test number writing at
  // its limits.
  full.item = ItemPayload{-7,
                          odd,
                          odd,
                          catalog::GTIN(odd),
                          odd,
                          odd,
                          money::Qty(-1500),
                          money::Amount(45000),
                          money::Amount(INT64_MIN),
                          money::Amount(INT64_MAX),
                          money::VATRate(1600),
                          policy::Restriction(0xFFFFFFFFu),
                          policy::MarkingType::kBeer,
                          money::Qty(3),
                          true,
                          true,
                          odd,
                          odd,
                          odd};
  full.line_ref = LineRefPayload{2, odd, odd};
  full.qty = QtyPayload{3, money::Qty(250), odd, odd, true};
  full.marking = MarkingPayload{4, odd, catalog::GTIN(odd), odd, odd, money::Amount(1), true};
  full.staff = StaffPayload{5, odd, odd};
  full.intent = IntentPayload{odd, money::Amount(100), payment::Method::kQR};
  full.auth = AuthPayload{
      odd, payment::Outcome::kUnknown, odd, money::Amount(100), payment::Method::kCard, odd, odd, odd, odd, odd, odd};
  // Also filled by position: 9 is shift_doc_number, true is offline and 12 is shift_number.
  full.fiscal = FiscalPayload{odd, 9, odd, odd, true, odd, odd, 12, odd, odd, odd, odd};
  full.note = NotePayload{odd, odd};
  add(full);

  EXPECT_EQ(EncodeLog({}), "[]");
  // Compares the texts for no payload, zero payloads and full payloads in one log, so commas
  // between events and between payloads are covered as well.
  EXPECT_EQ(EncodeLog(events), base::MustEncodeJSON(LogJSON(events)));
  auto again = DecodeLog(EncodeLog(events));
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  // Only the count is compared here; RandomLogsReadBackAsWritten compares the values themselves.
  EXPECT_EQ(again->size(), events.size());
}

TEST(EventJSON, RandomLogsReadBackAsWritten) {
  base::Status s = base::CheckJSONRoundTrip(kEventJSON, 300, 11);
  EXPECT_TRUE(s) << s.error().Message();

  // The journal's own entry points over whole logs.
  base::JSONSampler<> sampler(12);
  // The sampler lives outside the loop, so later rounds go on from its state instead of starting
  // again from the same one.
  for (int round = 0; round < 20; ++round) {
    std::vector<Event> events(sampler.Below(6));
    // Replaces the whole event, seq and type included. Such a log need not follow the journal's
    // numbering, so it goes through DecodeLog and not through Replay.
    for (Event& e : events) e = sampler.Make(kEventJSON);
    const std::string text = EncodeLog(events);
    EXPECT_EQ(text, base::MustEncodeJSON(LogJSON(events)));
    auto back = DecodeLog(text);
    ASSERT_TRUE(back) << back.error().Message();
    // Event and its payloads default their operator==, so this compares every field and also tells
    // an absent payload from one that is present but empty.
    EXPECT_TRUE(*back == events) << text;
  }
}

TEST(EventJSON, ReaderIgnoresUnknownKeysAndLetterCase) {
  // Adjacent literals join into one text. The first event has keys in other letter cases and
  // unknown keys at both levels, "extra" in the event and "future" inside its payload.
  auto events = DecodeLog(R"([{"SEQ":1,"Type":"transaction_started","At":"2026-12-18T10:00:00+05:00","extra":[1,2],)"
                          R"("Started":{"Transaction_ID":"t","lane_id":"l","future":true}},)"
                          R"({"seq":2,"type":"receipt_printed","at":"2026-12-18T10:00:00+05:00","item":null}])");
  ASSERT_TRUE(events.has_value()) << events.error().Message();
  ASSERT_EQ(events->size(), 2u);
  ASSERT_TRUE((*events)[0].started.has_value());
  EXPECT_EQ((*events)[0].started->transaction_id, "t");
  // A null payload reads like a missing key: the optional stays empty and no zero-valued item
  // appears.
  EXPECT_FALSE((*events)[1].item.has_value());
}

// Each document must be refused with a path to the exact field, such as [0].intent.amount. The
// paths show that type checks reach into payloads as well as the event's own keys.
TEST(EventJSON, MalformedDocumentsAreErrors) {
  struct Case {
    const char* name;
    std::string text;
    // Empty means that the document must fail but its message is not compared.
    std::string error;
  };
  // The number cases sit at the edges of the field types: -1 cannot be an unsigned restriction
  // value, and 4294967296 is 2 to the power of 32, which a reader that cut it to 32 bits would
  // take as 0.
  const Case cases[] = {
      {"not JSON", "[{", ""},
      {"not an array", R"({"seq":1})", "json: cannot unmarshal object into a value of type array of events"},
      {"event not an object", "[7]", "json: cannot unmarshal number 7 into field [0] of type object"},
      {"seq as text", R"([{"seq":"1"}])", "json: cannot unmarshal string into field [0].seq of type int64"},
      {"seq fractional", R"([{"seq":1.5}])", "json: cannot unmarshal number 1.5 into field [0].seq of type int64"},
      {"bad time", R"([{"seq":1,"at":"yesterday"}])", ""},
      {"payload not an object", R"([{"seq":1,"item":[]}])",
       "json: cannot unmarshal array into field [0].item of type object"},
      {"amount as text", R"([{"seq":1,"intent":{"amount":"5"}}])",
       "json: cannot unmarshal string into field [0].intent.amount of type int64"},
      {"negative restriction bits", R"([{"seq":1,"item":{"restrictions":-1}}])",
       "json: cannot unmarshal number -1 into field [0].item.restrictions of type uint32"},
      {"VAT rate beyond 32 bits", R"([{"seq":1,"item":{"vat_rate":4294967296}}])",
       "json: cannot unmarshal number 4294967296 into field [0].item.vat_rate of type int32"},
      {"flag as number", R"([{"seq":1,"qty":{"from_scale":1}}])", ""},
  };
  for (const Case& c : cases) {
    auto events = DecodeLog(c.text);
    ASSERT_FALSE(events.has_value()) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(events.error().Message(), c.error) << c.name;
    }
  }
}

TEST(EventValidate, ShapeChecksInOrder) {
  const base::Time at = base::Time::FromUnix(1766034000);
  // Gives an event that passes the sequence and time checks but has no payload. Used as it is, it
  // tests a missing payload; the blocks below change one or more fields to reach other checks.
  auto event = [&](std::string type) {
    Event e;
    e.seq = 4;
    e.type = std::move(type);
    e.at = at;
    return e;
  };
  struct Case {
    const char* name;
    Event event;
    std::string error;  // empty: valid
  };
  std::vector<Case> cases;
  {
    // Three things are wrong here: sequence, time and the missing item. The expected message names
    // the sequence number, which proves that it is checked first.
    Event e = event("item_added");
    e.seq = 0;
    e.at = base::Time();
    cases.push_back({"no sequence comes first", e, "basket: event has no sequence number"});
  }
  {
    Event e = event("bogus");
    e.at = base::Time();
    cases.push_back({"no time before type", e, "basket: event 4 (bogus) has no timestamp"});
  }
  cases.push_back({"started missing", event("transaction_started"),
                   "basket: event 4 (transaction_started) is missing started payload"});
  {
    Event e = event("transaction_started");
    // The payload is present, so the message changes from "started payload" to the ids. An empty
    // lane id alone is enough to fail; the rule set version is not checked.
    e.started = StartedPayload{"t", "", "v"};
    cases.push_back(
        {"started without lane", e, "basket: event 4 (transaction_started) is missing transaction or lane id"});
  }
  {
    Event e = event("language_selected");
    // A present payload with an empty code gives the same message as an absent one would, since
    // both share one condition.
    e.language = LanguagePayload{""};
    cases.push_back({"empty language", e, "basket: event 4 (language_selected) is missing language"});
  }
  cases.push_back({"item", event("item_added"), "basket: event 4 (item_added) is missing item payload"});
  cases.push_back({"line ref", event("item_removed"), "basket: event 4 (item_removed) is missing line reference"});
  cases.push_back({"qty", event("qty_changed"), "basket: event 4 (qty_changed) is missing quantity payload"});
  {
    Event e = event("marking_code_scanned");
    e.marking = MarkingPayload{};
    cases.push_back({"empty raw code", e, "basket: event 4 (marking_code_scanned) is missing marking payload"});
  }
  cases.push_back({"age staff", event("age_approved"), "basket: event 4 (age_approved) is missing staff id"});
  {
    Event e = event("package_unmarked");
    // The age_approved case has no staff payload at all, while this one has a payload with an
    // empty id. Together they reach both halves of the condition the two types share.
    e.staff = StaffPayload{1, "", "r"};
    cases.push_back({"unmarked staff", e, "basket: event 4 (package_unmarked) is missing staff id"});
  }
  {
    Event e = event("payment_intent_created");
    e.intent = IntentPayload{};
    cases.push_back({"intent without key", e, "basket: event 4 (payment_intent_created) is missing payment intent"});
  }
  cases.push_back(
      {"resolved auth", event("payment_resolved"), "basket: event 4 (payment_resolved) is missing auth payload"});
  cases.push_back(
      {"reversed auth", event("payment_reversed"), "basket: event 4 (payment_reversed) is missing auth payload"});
  {
    Event e = event("fiscal_receipt_issued");
    // The same empty payload passes further down under fiscal_failed; here the missing fiscal_id
    // makes it fail.
    e.fiscal = FiscalPayload{};
    cases.push_back({"receipt without id", e, "basket: event 4 (fiscal_receipt_issued) is missing fiscal receipt"});
  }
  cases.push_back(
      {"failure payload", event("fiscal_failed"), "basket: event 4 (fiscal_failed) is missing fiscal payload"});
  cases.push_back({"void note", event("transaction_voided"), "basket: event 4 (transaction_voided) is missing reason"});
  cases.push_back(
      {"suspend note", event("transaction_suspended"), "basket: event 4 (transaction_suspended) is missing reason"});
  // The type appears in quotes here and in parentheses in the other messages, because the unknown
  // type is formatted with %q.
  cases.push_back({"unknown type", event("item_teleported"), "basket: event 4 has unknown type \"item_teleported\""});
  {
    Event e = event("fiscal_failed");
    e.fiscal = FiscalPayload{};
    cases.push_back({"empty failure is fine", e, ""});
  }
  {
    Event e = event("transaction_voided");
    e.note = NotePayload{};
    e.item = ItemPayload{};  // a payload under another key is neither required nor refused
    cases.push_back({"empty note is fine", e, ""});
  }
  cases.push_back({"printed needs nothing", event("receipt_printed"), ""});
  cases.push_back({"completed needs nothing", event("transaction_completed"), ""});

  // The name is added to each failure message, since all the cases share these few assertions. A
  // case with an empty error must pass Validate.
  for (const Case& c : cases) {
    base::Status status = c.event.Validate();
    if (c.error.empty()) {
      EXPECT_TRUE(status.has_value()) << c.name << ": " << status.error().Message();
    } else {
      // ASSERT ends the test here if the status is good, so the next line does not ask a
      // successful status for its error.
      ASSERT_FALSE(status.has_value()) << c.name;
      EXPECT_EQ(status.error().Message(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace basket
