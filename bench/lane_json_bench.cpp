// The described JSON forms against the hand-written code they replaced (lane_json_baseline.h),
// alternately in one loop through bench::Compare: the customer-screen document of a 25- and a
// 200-line basket and the attendant console's, the journal text (EncodeLog) of 20, 100 and 400
// events, and a strict decode of the configuration document. "ours_us" is the described form's
// mean time of one call, "handwritten_us" the hand-written code's and "ratio" ours divided by it.
// Each pair is checked to give the same text (or the same document) before it is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/lane/internal/lane/snapshot.h"
#include "bench/basket_log.h"
#include "bench/compare.h"
#include "bench/lane_json_baseline.h"
#include "core/base/format.h"
#include "core/basket/event.h"
#include "core/config/config.h"

namespace {

// Builds fixed sample data in memory, checks that two implementations agree on it, and then hands
// both to the same timing loop. Line supplies Screen and Screen supplies Console, so a change to
// one product line reaches both the customer and the attendant workloads; ConfigText stands apart,
// and the journal events come from bench::SaleLog. The values set here come from indexes and
// constants, with no clock or random source, so runs can be compared with each other. A
// disagreement prints its reason to stderr and aborts the process, so benchmarks due later do not
// run.
[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

// Everything varies with the zero-based index, while the id starts at 1. Name, quantity, unit and
// the weighed flag all test i % 3 == 0 and have to change together, or a line would mix kilograms
// with a piece count. The varied shapes make the encoders meet Cyrillic text, quotation marks and
// both filled and unfilled optional fields.
lane::LineView Line(int i) {
  lane::LineView l;
  l.id = i + 1;
  l.name = i % 3 == 0 ? base::Sprintf("Сыр «Российский» %d 0,4 кг", i) : base::Sprintf("Молоко 2,5%% 1 л №%d", i);
  l.qty = i % 3 == 0 ? "0.412" : "1";
  l.unit = i % 3 == 0 ? "кг" : "шт";
  // The remainder keeps the cents at two digits beyond a hundred lines: i = 107 gives 100 + 749 =
  // 849 and 7, so "849.07".
  l.unit_price = base::Sprintf("%d.%02d", 100 + i * 7, i % 100);
  // Every fourth line gets a list price above its unit price: i = 8 has 156.08 against 206.00. The
  // other lines leave the field at its default.
  if (i % 4 == 0) l.list_price = base::Sprintf("%d.00", 150 + i * 7);
  l.total = base::Sprintf("%d.%02d", 100 + i * 7, i % 100);
  l.weighed = i % 3 == 0;
  if (l.weighed) l.weight_source = "scale";
  l.photo = base::Sprintf("/photos/sku-%06d.jpg", i);
  l.sku = base::Sprintf("sku-%06d", i);
  // One line in ten is restricted: i = 7 and 17 in a basket of 25, twenty lines in a basket of
  // 200. Console turns exactly these into requests, so this test also sets the size of its request
  // list.
  if (i % 10 == 7) {
    l.restricted = true;
    l.min_age = 21;
    l.categories = {"Алкоголь"};
    l.blocks = {{.code = "age_restricted",
                 .resolution = "attendant-approval",
                 .message = "Покажите документ сотруднику",
                 .detail = "возраст 21+",
                 .attendant_may_override = true,
                 .alert = false,
                 .min_age = 21,
                 .until = ""}};
  }
  return l;
}

// The screen of a basket of n lines at its receipt.
lane::Snapshot Screen(int n) {
  lane::Snapshot s;
  s.lane_id = "lane-1";
  s.transaction_id = "lane-1-1766034000-1";
  s.store_name = "Магазин «Береке»";
  s.phase = "complete";
  s.language = "kk";
  s.languages = {"kk", "ru", "en"};
  s.shift_open = true;
  s.now = "10:15";
  // The lines have to be in place before the receipt is built, because the loop below copies its
  // rows from them.
  for (int i = 0; i < n; ++i) s.lines.push_back(Line(i));
  s.total = "12345.60";
  s.item_count = n;
  s.pay_buttons = {{.id = "card", .label = "Картой", .method = "card", .color = "#0a7"},
                   {.id = "qr", .label = "Kaspi QR", .method = "qr", .color = ""}};
  s.can_pay = true;
  lane::ReceiptView r;
  r.fiscal_id = "F-100";
  r.verify_url = "https://ofd.example/t?i=100&f=9";
  r.total = s.total;
  r.shift_number = 12;
  r.doc_number = 34;
  r.registration_number = "010101010101";
  r.cashbox_number = "SWK00012345";
  r.taxpayer_name = "ТОО «Береке»";
  r.taxpayer_in = "123456789012";
  r.issued_at = "18.12.2026 10:15";
  // The receipt repeats every basket line, so a 25-line basket holds 25 line views and 25 receipt
  // rows, and the data grows twice with n.
  for (const lane::LineView& l : s.lines) {
    r.lines.push_back({.name = l.name,
                       .qty = l.qty,
                       .unit_price = l.unit_price,
                       .total = l.total,
                       .vat_rate = "16%",
                       .vat_amount = "12.34"});
  }
  r.payment = "card";
  r.payments = {{.name = "card", .sum = s.total}};
  r.vat_total = "1234.56";
  // This stores a copy, so the receipt must be complete by now; later changes to r would not reach
  // the snapshot.
  s.receipt = r;
  s.bags = {{.sku = "bag-1", .name = "Пакет", .price = "30.00", .photo = ""}};
  s.online = true;
  s.opens_at = "08:00";
  s.theme = {{"--accent", "#0a7"}, {"--bg", "#fff"}};
  return s;
}

// Reuses the lines, total, language and theme of Screen but sets its own phase, "scanning" instead
// of "complete", and leaves the receipt out. The result is a single lane card carrying all n lines
// plus the requests drawn from them.
lane::AttendantView Console(int n) {
  lane::Snapshot s = Screen(n);
  lane::LaneCard card{.lane_id = s.lane_id,
                      .phase = "scanning",
                      .shift_open = true,
                      .online = true,
                      .total = s.total,
                      .item_count = n,
                      .language = s.language,
                      .requests = {},
                      .lines = s.lines,
                      .recovery = ""};
  // A fixed time one minute before the screen's "10:15", which agrees with the "1 мин" of waiting
  // given to each request.
  const base::Time since = base::Time::FromCivil(2026, 12, 18, 10, 14, 0, 0, 5 * 3600);
  for (const lane::LineView& l : s.lines) {
    if (!l.restricted) continue;
    card.requests.push_back({.kind = lane::kRequestAgeCheck,
                             .line_id = l.id,
                             .item = l.name,
                             .photo = l.photo,
                             .min_age = l.min_age,
                             .category = "Алкоголь",
                             .code = "age_restricted",
                             .since = since,
                             .waiting = "1 мин",
                             .can_approve = true,
                             .can_deny = true});
  }
  // The card is copied into the list, so its requests can still be counted for pending afterwards.
  // Moving it there would leave that count reading a moved-from object. The count is 2 for 25
  // lines and 20 for 200.
  return {.now = s.now, .lanes = {card}, .theme = s.theme, .pending = static_cast<int64_t>(card.requests.size())};
}

// The built-in document with a shop's devices, rules and staff filled in.
std::string ConfigText() {
  // Starting from the defaults keeps every section not assigned below present with its built-in
  // values.
  config::Config c = config::Default();
  c.store.name = "Магазин «Береке»";
  c.store.timezone = "Asia/Almaty";
  c.store.theme = config::Theme{{"accent", "#0A84FF"}, {"bg", "#fff"}};
  c.lane.id = "lane-07";
  c.lane.bag_skus = {"bag-1", "bag-2"};
  // The two commands differ on purpose of content: the first holds a literal backslash followed by
  // x01R, the second a real carriage return and line feed. Both kinds of character need escaping
  // in JSON, so the decoders have escapes to undo.
  c.lane.lamp = {.port = "/dev/ttyUSB0", .baud = 19200, .commands = {{"alarm", {"\\x01R"}}, {"ready", {"G\r\n"}}}};
  for (int i = 0; i < 2; ++i) {
    config::Terminal t;
    t.name = base::Sprintf("kaspi-%d", i);
    t.kind = "kaspi";
    t.addr = base::Sprintf("192.168.1.%d:8080", 20 + i);
    t.token = config::Secret("token-" + std::to_string(i));
    t.refresh_token = config::Secret("refresh-" + std::to_string(i));
    t.token_expires = "2027-01-01T00:00:00Z";
    c.lane.terminals.push_back(t);
    // The button refers to its terminal by name, so both take it from t.name; the push above
    // copied t, which leaves the name usable here.
    c.lane.pay_buttons.push_back({.label = "Картой", .terminal = t.name, .method = "card", .color = "#0a7"});
  }
  c.lane.kkm = {.kind = "webkassa",
                .addr = "https://kkm.example",
                .login = config::Secret("login"),
                .password = config::Secret("password"),
                .api_key = config::Secret("key"),
                .cashbox = "SWK00012345",
                .serial = "",
                .tax_type = 100,
                .vat_percent = 16};
  for (int i = 0; i < 20; ++i) {
    config::Staff s;
    s.id = base::Sprintf("staff-%02d", i);
    s.uid = base::Sprintf("u-%02d", i);
    s.name = base::Sprintf("Сотрудник %d", i);
    s.barcode = base::Sprintf("29%010d", i);
    // Indexes 0, 5, 10 and 15 become managers, the other sixteen attendants.
    s.role = i % 5 == 0 ? "manager" : "attendant";
    s.pin_hash = "argon2id$v=19$m=65536,t=3,p=2$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNo";
    c.staff.push_back(s);
  }
  c.integration.token = config::Secret("integration");
  c.server = {.url = "https://shop.example", .token = config::Secret("server")};
  return base::MustEncodeJSON(config::WireJSON(c));
}

// The snapshot is built once per call, outside the timed lambdas, which capture it by reference.
// DoNotOptimize keeps the compiler from dropping an encode whose result is unused. The last
// argument encodes once more to get the text's size, and it is evaluated before Compare is
// entered, so it adds nothing to the timings.
void BM_Snapshot(benchmark::State& state) {
  const lane::Snapshot s = Screen(static_cast<int>(state.range(0)));
  if (lane::EncodeSnapshot(s) != baseline::screens::EncodeSnapshot(s)) Die("the snapshot texts differ");
  bench::Compare(
      state, "handwritten", [&] { benchmark::DoNotOptimize(lane::EncodeSnapshot(s)); },
      [&] { benchmark::DoNotOptimize(baseline::screens::EncodeSnapshot(s)); }, lane::EncodeSnapshot(s).size());
}
// Each Arg registers a separate run and arrives as state.range(0). The library may call the
// function several times to settle on an iteration count, and the data is then built and checked
// again.
BENCHMARK(BM_Snapshot)->Arg(25)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_AttendantView(benchmark::State& state) {
  const lane::AttendantView v = Console(static_cast<int>(state.range(0)));
  if (lane::EncodeAttendantView(v) != baseline::screens::EncodeAttendantView(v)) Die("the console texts differ");
  bench::Compare(
      state, "handwritten", [&] { benchmark::DoNotOptimize(lane::EncodeAttendantView(v)); },
      [&] { benchmark::DoNotOptimize(baseline::screens::EncodeAttendantView(v)); },
      lane::EncodeAttendantView(v).size());
}
BENCHMARK(BM_AttendantView)->Arg(25)->Arg(200)->Unit(benchmark::kMicrosecond);

// The argument goes to SaleLog, and both encoders read the same event vector, so neither pays for
// creating the events.
void BM_EncodeLog(benchmark::State& state) {
  const std::vector<basket::Event> events = bench::SaleLog(static_cast<int>(state.range(0)));
  if (basket::EncodeLog(events) != baseline::events::EncodeLog(events)) Die("the journal texts differ");
  bench::Compare(
      state, "handwritten", [&] { benchmark::DoNotOptimize(basket::EncodeLog(events)); },
      [&] { benchmark::DoNotOptimize(baseline::events::EncodeLog(events)); }, basket::EncodeLog(events).size());
}
BENCHMARK(BM_EncodeLog)->Arg(20)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_ConfigStrictDecode(benchmark::State& state) {
  const std::string text = ConfigText();
  auto ours = config::ParseConfig(text, base::DecodeMode::kStrict, nullptr);
  auto theirs = baseline::configuration::ParseConfig(text, base::DecodeMode::kStrict);
  // Both results are tested before they are dereferenced, so a document that either decoder
  // rejects ends the run here with the same message as a mismatch. The decoded values are compared
  // with each other, not with the configuration ConfigText started from.
  if (!ours || !theirs || !(*ours == *theirs)) Die("the configuration documents differ");
  bench::Compare(
      state, "handwritten",
      [&] { benchmark::DoNotOptimize(config::ParseConfig(text, base::DecodeMode::kStrict, nullptr)); },
      [&] { benchmark::DoNotOptimize(baseline::configuration::ParseConfig(text, base::DecodeMode::kStrict)); },
      text.size());
}
// No Arg is given because the document has one fixed size, and the function never reads
// state.range. The size passed to Compare is that of the input text, where the encoding benchmarks
// pass the size of their output.
BENCHMARK(BM_ConfigStrictDecode)->Unit(benchmark::kMicrosecond);

}  // namespace
