// Fuzzes the journal reader and Replay with stored logs: no crash on any input, errors carry
// their module's prefix, a log writes and reads back to the same events, and a replayed basket
// keeps its log, answers every reading and takes further commands without breaking. Inputs that
// are not JSON are read as choices that build a log, so most runs reach Replay.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fuzz.h"
#include "core/base/text.h"
#include "core/basket/basket.h"

namespace {

// Ends in abort(), which a fuzzer records as a crash with its input. Unlike assert, it also works
// in builds with NDEBUG.
void Check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s; input %s\n", what, base::Quote(input).c_str());
  std::abort();
}

// Built once, on the first call, and shared by later runs, so a run must not change it; the const
// reference keeps that.
const policy::RuleSet& Rules() {
  static const policy::RuleSet rules = [] {
    policy::RuleSet r;
    r.version = "fuzz";
    r.location = base::Zone::Fixed("+05", 5 * 3600);
    r.min_age = 18;
    r.categories.push_back(policy::Category{"alcohol-strong", policy::kAlcoholStrong, {}, 21});
    r.windows.push_back(policy::SaleWindow{policy::kAlcoholStrong, 23 * 60, 8 * 60, "night", {}, ""});
    r.marking.push_back(policy::MarkingRule{policy::MarkingType::kTobacco, base::Time(), base::Time()});
    r.store_denies = policy::Restriction(8);
    r.max_basket_items = 10;
    return r;
  }();
  return rules;
}

// The non-zero times BuildLog makes start at 10:00 at +05 on the same day and reach up to 255 * 37
// = 9435 seconds further, to 12:37:15, so events fall on both sides of this noon.
const base::Time kNow = base::Time::FromCivil(2026, 12, 18, 12, 0, 0, 0, 5 * 3600);

// Reads everything a caller can read; only crashes matter here.
void ReadAll(const basket::Basket& b) {
  (void)b.Lines();
  (void)b.SettledIntent();
  (void)b.ItemCount();
  (void)b.CountForLimit();
  (void)b.Total();
  (void)b.Payable();
  (void)b.Rounding();
  (void)b.Evaluate(kNow, Rules());
  (void)b.Blocked(kNow, Rules());
  (void)b.ToFiscalSale("shift", kNow);
  (void)basket::String(b.Recover().kind);
}

// Reads the fuzzer's bytes as choices, so that most inputs become a structurally valid log
// with the faults Replay must catch: gaps, unknown types, missing or foreign payloads, extreme
// numbers and zero times.
class Choices {
 public:
  explicit Choices(std::string_view bytes) : bytes_(bytes) {}
  bool Done() const { return pos_ >= bytes_.size(); }
  // Gives 0 once the bytes run out, so an event begun near the end is still finished, with the
  // first entry of each table.
  uint8_t Byte() { return Done() ? 0 : static_cast<uint8_t>(bytes_[pos_++]); }
  int64_t Int() {
    // One byte picks one of 17 values, and byte 17 starts again at 0. The extremes probe overflow;
    // INT64_MAX / 1000 is the largest value that can still be multiplied by 1000.
    static const int64_t kValues[] = {
        0, 1, 2, 3, -1, 1000, 2000, 1500, 40, 98750, 10000, INT64_MAX, INT64_MIN, INT64_MAX / 1000, 1600, 7, -1000};
    return kValues[Byte() % (sizeof(kValues) / sizeof(kValues[0]))];
  }
  std::string Text() {
    // A small shared set, so that a key drawn for an intent often returns in a later resolution.
    static const char* const kTexts[] = {"",      "k-1",       "k-2",      "a",     "p-1", "04600000000008", "scale",
                                         "count", "attendant", "customer", "label", "F-1", "Молоко",         "st"};
    return kTexts[Byte() % (sizeof(kTexts) / sizeof(kTexts[0]))];
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// The order of draws is the input format: adding or moving one changes the log that a given input
// builds. Each event takes a type, flags, perhaps a shift, perhaps a time, a shape byte and then
// its payloads.
std::vector<basket::Event> BuildLog(Choices& c) {
  static const std::string_view kTypes[] = {
      basket::kTransactionStarted, basket::kLanguageSelected,     basket::kItemAdded,
      basket::kItemRemoved,        basket::kQtyChanged,           basket::kMarkingCodeScanned,
      basket::kAgeApproved,        basket::kPackageUnmarked,      basket::kPaymentIntentCreated,
      basket::kPaymentResolved,    basket::kPaymentReversed,      basket::kFiscalReceiptIssued,
      basket::kFiscalFailed,       basket::kReceiptPrinted,       basket::kTransactionCompleted,
      basket::kTransactionVoided,  basket::kTransactionSuspended, "item_teleported"};
  std::vector<basket::Event> log;
  while (!c.Done() && log.size() < 64) {
    basket::Event e;
    const uint8_t op = c.Byte();
    // The first event becomes kTransactionStarted unless op is a multiple of 8: op 9 gives a
    // start, op 8 gives kTypes[8], kPaymentIntentCreated. Later events take op % 18 directly.
    e.type = std::string(log.empty() && op % 8 != 0 ? basket::kTransactionStarted : kTypes[op % 18]);
    const uint8_t flags = c.Byte();
    // Only when the low three flag bits are all set, 1 in 8 flag values, is a shift drawn.
    // Unsigned arithmetic keeps INT64_MAX from overflowing; a shift of -1 on the first event gives
    // seq 0.
    const uint64_t shift =
        (flags & 0x07) == 0x07 ? static_cast<uint64_t>(c.Int()) : 0;  // wraps, as a stored number may
    e.seq = static_cast<int64_t>(static_cast<uint64_t>(log.size()) + 1 + shift);
    e.at = (flags & 0x38) == 0x38
               ? base::Time()
               : base::Time::FromUnix(1797570000 + c.Byte() * 37, c.Byte() * 1000003, (c.Byte() % 5 - 2) * 3600);
    // Usually the payload the type needs, sometimes none, sometimes another one too.
    const uint8_t shape = c.Byte();
    // Multiples of 7 withhold the type's own payload and multiples of 11 add every payload. extra
    // wins in want: 14 gives none, 11 gives all, and so does 0, a multiple of both.
    const bool own = shape % 7 != 0;
    const bool extra = shape % 11 == 0;
    const std::string_view t = e.type;
    auto want = [&](std::string_view a, std::string_view b = {}) { return (own && (t == a || t == b)) || extra; };
    // Braces evaluate their members left to right, so the three texts take successive bytes in
    // field order.
    if (want(basket::kTransactionStarted)) e.started = basket::StartedPayload{c.Text(), c.Text(), c.Text()};
    if (want(basket::kLanguageSelected)) e.language = basket::LanguagePayload{c.Text()};
    if (want(basket::kItemAdded)) {
      basket::ItemPayload p;
      p.line_id = c.Int();
      p.sku = c.Text();
      p.gtin = catalog::GTIN(c.Text());
      p.name = c.Text();
      p.qty = money::Qty(c.Int());
      p.unit_price = money::Amount(c.Int());
      p.list_price = money::Amount(c.Int());
      p.discount = money::Amount(c.Int());
      // The cast keeps the low 32 bits: INT64_MAX becomes -1 and INT64_MIN becomes 0.
      p.vat_rate = money::VATRate(static_cast<int32_t>(c.Int()));
      p.restrictions = policy::Restriction(c.Byte());
      p.marking = static_cast<policy::MarkingType>(c.Byte() % 6);
      p.max_qty = money::Qty(c.Int());
      p.weighed = c.Byte() % 2;
      p.packaging = c.Byte() % 2;
      p.weight_source = c.Text();
      e.item = p;
    }
    if (want(basket::kItemRemoved)) e.line_ref = basket::LineRefPayload{c.Int(), c.Text(), c.Text()};
    if (want(basket::kQtyChanged)) {
      // The comparison with 1 turns the remainder into a bool, since braces reject narrowing from
      // int.
      e.qty = basket::QtyPayload{c.Int(), money::Qty(c.Int()), c.Text(), c.Text(), c.Byte() % 2 == 1};
    }
    if (want(basket::kMarkingCodeScanned)) {
      e.marking = basket::MarkingPayload{
          c.Int(), c.Text(), catalog::GTIN(c.Text()), c.Text(), c.Text(), money::Amount(c.Int()), c.Byte() % 2 == 1};
    }
    if (want(basket::kAgeApproved, basket::kPackageUnmarked))
      e.staff = basket::StaffPayload{c.Int(), c.Text(), c.Text()};
    if (want(basket::kPaymentIntentCreated)) {
      e.intent = basket::IntentPayload{c.Text(), money::Amount(c.Int()), static_cast<payment::Method>(c.Byte() % 4)};
    }
    if (want(basket::kPaymentResolved, basket::kPaymentReversed)) {
      basket::AuthPayload p;
      p.idempotency_key = c.Text();
      p.outcome = static_cast<payment::Outcome>(c.Byte() % 5);
      p.process_id = c.Text();
      p.amount = money::Amount(c.Int());
      p.method = static_cast<payment::Method>(c.Byte() % 4);
      p.rrn = c.Text();
      p.order_number = c.Text();
      e.auth = p;
    }
    if (want(basket::kFiscalReceiptIssued, basket::kFiscalFailed)) {
      basket::FiscalPayload p;
      p.fiscal_id = c.Text();
      p.shift_doc_number = c.Int();
      p.error = c.Text();
      p.shift_number = c.Int();
      e.fiscal = p;
    }
    if (want(basket::kTransactionVoided, basket::kTransactionSuspended))
      e.note = basket::NotePayload{c.Text(), c.Text()};
    log.push_back(std::move(e));
  }
  return log;
}

// A log written out and read back is the same log.
void CheckCodec(const std::vector<basket::Event>& events, std::string_view input) {
  auto again = basket::DecodeLog(basket::EncodeLog(events));
  // Compares events, not text, so an input with other spacing can still pass.
  Check(again.has_value() && *again == events, "a log does not write and read back the same", input);
}

// Declared here because the entry point below calls it before its definition.
void ReplayAndDrive(const std::vector<basket::Event>& events, std::string_view input);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto events = basket::DecodeLog(input);
  if (events) {
    CheckCodec(*events, input);
    ReplayAndDrive(*events, input);
  } else {
    Check(events.error().Message().starts_with("json: "), "decode error without the json prefix", input);
    // Not a journal: read the bytes as choices that build one.
    Choices choices(input);
    std::vector<basket::Event> built = BuildLog(choices);
    CheckCodec(built, input);
    ReplayAndDrive(built, input);
  }
  return 0;
}

namespace {

void ReplayAndDrive(const std::vector<basket::Event>& events, std::string_view input) {
  auto b = basket::Basket::Replay(events);
  if (!b) {
    // A refusal is an accepted outcome for a faulty log; only its prefix is checked.
    Check(b.error().Message().starts_with("basket: "), "replay error without the basket prefix", input);
    return;
  }
  Check(b->Log() == events, "the replayed basket does not keep its log", input);
  ReadAll(*b);

  // Commands on a replayed basket keep it replayable to the same state.
  basket::ItemToAdd item;
  item.sku = "fuzz";
  item.name = "fuzz";
  item.unit = "796";
  item.qty = money::Qty(1000);
  item.unit_price = money::Amount(100);
  item.vat_rate = money::VATRate(1600);
  (void)b->AddItem(kNow, item);
  // back() needs an element: AddItem may have been refused on a log that has no lines.
  if (!b->Lines().empty()) {
    (void)b->SetQty(kNow, b->Lines().back().id, money::Qty(2000), basket::kQtyScale, "");
  }
  (void)b->BeginPayment(kNow, "fuzz-pay", payment::Method::kCard);
  payment::Auth auth;
  auth.outcome = payment::Outcome::kApproved;
  auth.process_id = "p";
  // Takes the amount of the newest intent, so the approval can match it; 100 is used when
  // BeginPayment was refused and there is none.
  auth.amount = b->Intents().empty() ? money::Amount(100) : b->Intents().back().amount;
  (void)b->ResolvePayment(kNow, "fuzz-pay", auth);
  (void)b->Void(kNow, "", "");
  ReadAll(*b);
  // The results above are ignored because a replayed state may refuse a command; whatever was
  // accepted must be in the log, or replay would give another basket.
  auto replayed = basket::Basket::Replay(b->Log());
  Check(replayed.has_value() && *replayed == *b, "a basket after commands does not replay to itself", input);
}

}  // namespace
