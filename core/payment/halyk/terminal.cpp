// The lane's payment terminal on a Halyk client: purchase with its cancel watcher, QR bills,
// Status from the process id alone, refunds.
#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/payment/halyk/halyk.h"

namespace halyk {

namespace json = base::json;
using payment::Auth;
using payment::AuthResult;
using payment::Outcome;

namespace {

// Bounds the quick requests: the cancel, the bill query and the query for the last transaction.
// Purchase and refund follow their own rules, since a customer may be at the terminal.
constexpr auto kShortLimit = std::chrono::seconds(20);
// How far the terminal's last transaction may lie from the start of a basket, before or after, and
// still pass in Status as the same payment.
constexpr auto kSameWindow = std::chrono::hours(6);

// Changes ASCII letters only; bytes of other alphabets pass through untouched.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The amount as the terminal takes it: whole tenge in decimal digits.
base::Result<std::string> WireAmount(money::Amount amount) {
  if (amount.Tiyn() <= 0) return base::Fail(base::Errorf("halyk: amount %s is not positive", amount));
  if (!amount.WholeTenge()) {
    return base::Fail(
        base::Errorf("halyk: amount %s has tiyn in it; this shop charges whole tenge so that the receipt and the card "
                     "say the same number — round the basket first",
                     amount));
  }
  // The check above makes the division exact: 150000 tiyn is sent as "1500".
  return std::to_string(amount.Tiyn() / 100);
}

// The month indexes the table, so it must be 1 to 12; ReadLayout tests that before it calls.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads fixed-width digit fields of text as laid out by layout: 'Y' 'M' 'D' 'h' 'm' 's' are
// digits of those fields, any other character must match itself.
bool ReadLayout(std::string_view text, std::string_view layout, base::Civil& out) {
  if (text.size() != layout.size()) return false;
  // Filled apart from out, so a failed match leaves the caller's value alone. The fields start at
  // zero because digits are added to them one by one.
  base::Civil c{0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < layout.size(); ++i) {
    int* field = nullptr;
    switch (layout[i]) {
      case 'Y':
        field = &c.year;
        break;
      case 'M':
        field = &c.month;
        break;
      case 'D':
        field = &c.day;
        break;
      case 'h':
        field = &c.hour;
        break;
      case 'm':
        field = &c.minute;
        break;
      case 's':
        field = &c.second;
        break;
      default:
        if (text[i] != layout[i]) return false;
        // Goes on to the next character of the text; only digit positions reach the code after the
        // switch.
        continue;
    }
    if (text[i] < '0' || text[i] > '9') return false;
    *field = *field * 10 + (text[i] - '0');
  }
  // Refuses dates that do not exist, such as 31.04 or 29.02 outside a leap year, which mktime
  // would otherwise turn into a date in the next month.
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysIn(c.year, c.month)) return false;
  if (c.hour > 23 || c.minute > 59 || c.second > 59) return false;
  out = c;
  return true;
}

std::string DayMonthTime(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return base::Sprintf("%02d.%02d %02d:%02d", c.day, c.month, c.hour, c.minute);
}

// State shared by a purchase and its cancel watcher.
struct Watch {
  std::mutex mu;
  std::thread thread;
  bool abandoned = false;       // the caller's context ended before the purchase did
  bool purchase_ended = false;  // the purchase was answered successfully; no cancel is needed
  // Empty until the watcher is about to send its cancel; Purchase calls it to break off a cancel
  // that is no longer needed.
  base::Context::CancelFunc stop_cancel;
  std::optional<base::TimerSource::TimerId> ceiling;
  // Atomic because the timer callback sets it without taking mu, which guards the fields shared
  // before it.
  std::atomic<bool> ceiling_passed{false};
};

}  // namespace

std::shared_ptr<Terminal> Terminal::New(TerminalOptions options) {
  return std::shared_ptr<Terminal>(new Terminal(std::move(options)));
}

Terminal::Terminal(TerminalOptions options) : options_(std::move(options)) {}

base::Time Terminal::Now() const { return options_.now ? options_.now() : base::Time::NowLocal(); }

// The instant stays the same and only the offset changes. With no configured zone, localtime_r
// supplies the machine's offset as it was at that moment, daylight saving included.
base::Time Terminal::InZone(const base::Time& t) const {
  if (options_.zone) return options_.zone->In(t);
  std::tm tm{};
  time_t secs = t.Unix();
  localtime_r(&secs, &tm);
  return t.WithOffset(static_cast<int32_t>(tm.tm_gmtoff));
}

namespace {

// A wall-clock reading in zone, or in the machine's zone when none is given.
base::Time FromWall(const std::optional<base::Zone>& zone, const base::Civil& c) {
  if (zone) return zone->FromCivil(c.year, c.month, c.day, c.hour, c.minute, c.second, 0);
  std::tm tm{};
  // std::tm counts years from 1900 and months from zero.
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  // Lets mktime work out whether daylight saving applied; it also fills in tm_gmtoff, which is
  // read only after the call.
  tm.tm_isdst = -1;
  time_t secs = mktime(&tm);
  return base::Time::FromUnix(secs, 0, static_cast<int32_t>(tm.tm_gmtoff));
}

// The terminal's dateTime in its known forms; absent when empty or in none of them.
std::optional<base::Time> ReadDateTime(const std::optional<base::Zone>& zone, std::string_view raw) {
  std::string_view text = base::TrimSpace(raw);
  if (text.empty()) return std::nullopt;
  // The last one, with a two-digit year of this century, as some firmware writes it.
  static constexpr std::string_view kLayouts[] = {"YYYY-MM-DD hh:mm:ss", "DD/MM/YYYY hh:mm:ss", "DD.MM.YYYY hh:mm:ss",
                                                  "YYYYMMDDhhmmss", "DD.MM.YY.hh:mm:ss"};
  // The layouts differ in length or separators, so a text fits at most one and their order does
  // not matter.
  for (std::string_view layout : kLayouts) {
    base::Civil c;
    if (ReadLayout(text, layout, c)) {
      // ReadLayout has already checked the day against the short year. That holds up, because a
      // year from 0 to 99 is a leap year exactly when the same year plus 2000 is.
      if (layout.find("YYYY") == std::string_view::npos) c.year += 2000;
      return FromWall(zone, c);
    }
  }
  // This form carries its own offset, so zone plays no part.
  if (auto t = base::ParseRFC3339(text)) return *t;
  return std::nullopt;
}

}  // namespace

void Terminal::Log(std::string_view msg, const std::vector<base::Attr>& attrs) const {
  if (options_.log) options_.log(msg, attrs);
}

payment::Capabilities Terminal::Capabilities() const {
  payment::Capabilities caps;
  caps.acquirer = "halyk";
  caps.methods = {payment::Method::kCard, payment::Method::kQR};
  caps.status_window = base::Duration::zero();
  caps.supports_reverse = true;
  caps.supports_day_close = true;
  caps.supports_partial_refund = true;
  caps.prints_own_slip = options_.print_own_receipt;
  caps.supports_installments = false;
  caps.customer_chooses_method = true;
  return caps;
}

base::Result<payment::Totals> Terminal::DayClose(const base::Context&) {
  return base::Fail(base::Error::New("halyk: day close is not offered by this lane"));
}

AuthResult Terminal::Reverse(const base::Context&, const payment::ReverseRequest&) {
  return {Auth{}, base::Fail(base::Error::New("halyk: reversal is not offered by this lane"))};
}

base::Status Terminal::Healthy(const base::Context& ctx) { return options_.client->Echo(ctx); }

// The reference number serves as both rrn and order number, and the time is the lane's clock, not
// the terminal's dateTime. An unreadable amount becomes zero, so callers put in the amount they
// already know.
Auth Terminal::FromTx(const TxReply& tx, Outcome outcome) const {
  Auth auth;
  auth.outcome = outcome;
  auth.method = ChannelMethod(tx.channel);
  auth.rrn = tx.tag_rrn;
  auth.auth_code = tx.auth_code;
  auth.order_number = tx.tag_rrn;
  auth.card_mask = tx.card_number;
  auth.amount = ReadTerminalAmount(tx.amount).value_or(money::Amount());
  auth.at = Now();
  auth.slip_lines = SlipLines(tx);
  return auth;
}

// Sends the purchase and waits, while a watcher stands by to cancel if ctx ends. An answer that
// decodes is an approval; everything else goes to Settle. The statements after the request depend
// on their order: stop the watcher, join its thread, stop the ceiling timer, and only then read
// the results.
AuthResult Terminal::Purchase(const base::Context& ctx, const payment::PurchaseRequest& request) {
  if (auto valid = request.Validate(); !valid) return {Auth{}, valid};
  auto amount = WireAmount(request.amount);
  if (!amount) return {Auth{}, base::Fail(amount.error())};

  base::Time start = Now();
  // Made before the terminal is contacted, so that a payment with an unclear end also has a handle
  // for Status.
  ProcessID id{request.amount, start.Unix(), ""};
  request.Tell(payment::kStageDialling);

  // The purchase request is not ended by the caller: the terminal decides when a payment is over.
  // When the caller gives up first, the watcher tells the terminal to stop, and a terminal that
  // still does not answer within the ceiling is given up on.
  auto [purchase_ctx, end_purchase] = base::Context::WithCancel(ctx.Detached());
  // Shared ownership, because the callback, the watcher thread and the timer callback each hold on
  // to it.
  auto watch = std::make_shared<Watch>();
  std::shared_ptr<Client> client = options_.client;
  std::shared_ptr<base::TimerSource> timers = ctx.Timers();
  base::Duration ceiling = options_.cancel_ceiling;
  auto stop_watching = ctx.AfterDone([this, watch, client, timers, ceiling, ctx, end_purchase] {
    // Held while the thread is being stored; the new thread takes the same mutex first, so it
    // cannot go on before watch->thread is set.
    std::lock_guard lock(watch->mu);
    watch->abandoned = true;
    watch->thread = std::thread([this, watch, client, timers, ceiling, ctx, end_purchase] {
      // Detached because ctx has already ended, and a request made on it would end at once.
      auto [cancel_root, stop_cancel] = base::Context::WithCancel(ctx.Detached());
      {
        std::lock_guard inner(watch->mu);
        // The purchase was answered between the caller giving up and this thread starting, so
        // neither a cancel nor a ceiling timer is wanted.
        if (watch->purchase_ended) return;
        watch->stop_cancel = stop_cancel;
        // The ceiling runs from the cancel, not from the start of the purchase. The flag is set
        // before the purchase is ended, so Purchase finds it set when its request returns for this
        // reason.
        watch->ceiling = timers->Start(timers->Now() + ceiling, [watch, end_purchase] {
          watch->ceiling_passed = true;
          end_purchase();
        });
      }
      base::Status why = ctx.Err();
      Log("telling the payment terminal to stop", {{"why", why ? std::string("none") : why.error().Message()}});
      // Two things can end the cancel request: the short limit here, or Purchase ending
      // cancel_root once it has its answer.
      auto [cancel_ctx, end_cancel] = base::Context::WithTimeout(cancel_root, kShortLimit);
      auto answer = client->Do(cancel_ctx, "cancel");
      end_cancel();
      stop_cancel();
      if (!answer) Log("the terminal did not accept the cancel", {{"err", answer.error()}});
    });
  });
  request.Tell(payment::kStageWaiting);

  json::object data;
  data.emplace("amount", *amount);
  data.emplace("printFirstReceipt", options_.print_own_receipt);
  // Returns on the terminal's answer, on a failure of the request, or when the ceiling ends
  // purchase_ctx; the end of ctx alone does not interrupt it.
  auto answer = client->Do(purchase_ctx, "purchase", std::move(data));

  stop_watching();  // the watcher's start has run or never will
  bool abandoned = false;
  {
    std::unique_lock lock(watch->mu);
    abandoned = watch->abandoned;
    // Only a successful answer breaks off the cancel. After a failure the cancel runs on, and the
    // join below may wait for it up to kShortLimit.
    if (answer) {
      watch->purchase_ended = true;
      if (watch->stop_cancel) watch->stop_cancel();
    }
  }
  // The lock is released by now, since the watcher needs it to finish. The join must come before
  // returning: the thread uses this, and reading ceiling without the lock relies on the thread
  // being over.
  if (watch->thread.joinable()) watch->thread.join();
  if (watch->ceiling) timers->Stop(*watch->ceiling);
  bool ceiling_passed = watch->ceiling_passed;
  end_purchase();

  if (answer) {
    auto tx = DecodeTx(*answer);
    if (tx) {
      Auth auth = FromTx(*tx, Outcome::kApproved);
      auth.process_id = id.String();
      // The requested amount is reported, whatever amount the reply carries.
      auth.amount = request.amount;
      return {auth, base::Ok()};
    }
    // An answer that cannot be decoded is treated as a failure, so no approval is reported from
    // it.
    answer = base::Fail(tx.error());
  }
  Auth auth;
  auth.process_id = id.String();
  auth.amount = request.amount;
  auth.at = start;
  return Settle(ctx, answer.error(), abandoned, ceiling_passed, auth, id);
}

// Sorts a failed purchase into three kinds. A refusal by the terminal is a known result, returned
// with an Ok status and a declined or cancelled outcome; a ProtocolError means the terminal was
// unreachable; anything else is indeterminate, since the payment may have gone through.
AuthResult Terminal::Settle(const base::Context& ctx, const base::Error& failure, bool abandoned, bool ceiling,
                            Auth auth, const ProcessID& id) {
  if (const Error* refused = base::As<Error>(failure)) {
    std::string msg = base::ToLower(refused->msg);
    // A refusal counts as a cancel if the caller had given up, or if its code or wording says so;
    // the wording is matched in lower case, in English and Russian.
    bool cancelled = abandoned || refused->result == "-221" || Contains(msg, "cancel") || Contains(msg, "отмен") ||
                     Contains(msg, "прерв");
    auth.outcome = cancelled ? Outcome::kCancelled : Outcome::kDeclined;
    auth.decline_code = refused->result;
    auth.decline_reason = refused->msg;
    std::string state = Upper(base::TrimSpace(refused->status));
    // A refusal that names a bill still open is not final, because the customer could yet pay the
    // QR. The bill itself is asked before the refusal is believed.
    if (!refused->bill.empty() && (state == "NEW" || state == "PENDING" || state == "SCANNED")) {
      const std::string& bill = refused->bill;
      auth.order_number = bill;
      // With the bill in the handle, a later Status asks about this bill instead of the terminal's
      // last transaction.
      ProcessID with_bill = id;
      with_bill.bill = bill;
      std::string reported;
      AuthResult asked = AskBill(ctx, bill, &reported);
      if (asked.ok()) {
        // The QR was paid after all, so the approval replaces the refusal.
        if (asked.auth.outcome == Outcome::kApproved) {
          Auth paid = asked.auth;
          paid.process_id = with_bill.String();
          return {paid, base::Ok()};
        }
        return {auth, base::Ok()};  // void, reversed or partly voided
      }
      const base::Error& err = asked.status.error();
      // With this code from the bill query, the original refusal stands as the result.
      if (const Error* gone = base::As<Error>(err); gone && gone->result == "-279") return {auth, base::Ok()};
      // Starts from an empty Auth, so an unresolved payment does not carry the decline code and
      // reason set above.
      Auth open;
      open.process_id = with_bill.String();
      open.amount = auth.amount;
      open.at = auth.at;
      open.order_number = bill;
      // AskBill fills reported before returning its own indeterminate results, so the message can
      // name the state of the bill.
      if (base::Is(err, payment::ErrIndeterminate())) {
        return {open, base::Fail(base::Errorf("%w: the QR (bill %s) is still %s", payment::ErrIndeterminate(), bill,
                                              reported))};
      }
      return {open, base::Fail(base::Errorf("%w: could not find out what became of the QR (bill %s): %v",
                                            payment::ErrIndeterminate(), bill, err))};
    }
    return {auth, base::Ok()};
  }
  if (base::As<ProtocolError>(failure)) {
    return {auth, base::Fail(base::Errorf("%w: %s", payment::ErrTerminalUnreachable(), failure.Message()))};
  }
  // Still indeterminate, as below; only the message differs, telling the cashier that the cancel
  // went unanswered as well.
  if (ceiling) {
    return {auth, base::Fail(base::Errorf("%w: the terminal did not answer the purchase within %v of the cancel: %s",
                                          payment::ErrIndeterminate(), options_.cancel_ceiling, failure.Message()))};
  }
  return {auth, base::Fail(base::Errorf("%w: %s", payment::ErrIndeterminate(), failure.Message()))};
}

AuthResult Terminal::QRBill(const base::Context& ctx, const std::string& bill) { return AskBill(ctx, bill, nullptr); }

// Asks for one QR bill and turns its state into a result: paid is approved, the voided and
// reversed states are declined, the rest is indeterminate with the details still filled in. When
// reported is given, it receives the status as the terminal wrote it.
AuthResult Terminal::AskBill(const base::Context& ctx, const std::string& bill, std::string* reported) {
  if (bill.empty()) return {Auth{}, base::Fail(base::Error::New("halyk: no bill number to ask about"))};
  json::object data;
  data.emplace("billNumber", bill);
  // Ends at the short limit or with ctx, whichever comes first.
  auto [limited, end] = base::Context::WithTimeout(ctx, kShortLimit);
  auto answer = options_.client->Do(limited, "getSpecialQR", std::move(data));
  end();
  if (!answer) return {Auth{}, base::Fail(answer.error())};
  auto qr = DecodeQR(*answer);
  if (!qr) return {Auth{}, base::Fail(qr.error())};
  if (reported) *reported = qr->status;
  Auth auth;
  auth.method = payment::Method::kQR;
  auth.process_id = bill;
  auth.rrn = qr->tag_rrn;
  auth.order_number = qr->tag_rrn;
  auth.at = Now();
  auth.amount = ReadTerminalAmount(qr->amount).value_or(money::Amount());
  std::string state = Upper(base::TrimSpace(qr->status));
  if (state == "PAID") {
    auth.outcome = Outcome::kApproved;
    return {auth, base::Ok()};
  }
  if (state == "VOID" || state == "REVERSED" || state == "PARTIAL_VOIDED") {
    auth.outcome = Outcome::kDeclined;
    auth.decline_reason = qr->status;
    return {auth, base::Ok()};
  }
  if (state == "NEW" || state == "SCANNED") {
    return {auth, base::Fail(base::Errorf("%w: the QR is %s", payment::ErrIndeterminate(), qr->status))};
  }
  // Every other state, PENDING and an empty one included, is left open instead of being guessed
  // at.
  return {auth,
          base::Fail(base::Errorf("%w: the terminal says the QR is %q", payment::ErrIndeterminate(), qr->status))};
}

// A handle with a bill is answered by asking about that bill. Without one, the terminal can only
// tell its last transaction, so that is accepted as this payment only if its amount matches and
// its time, when readable, is close enough to the start.
AuthResult Terminal::Status(const base::Context& ctx, const std::string& process_id) {
  auto id = ProcessID::Parse(process_id);
  if (!id) {
    return {Auth{}, base::Fail(base::Errorf("halyk: %q is not a handle this terminal issued; Halyk cannot be asked "
                                            "about a transaction by id, only about the last one",
                                            process_id))};
  }
  if (!id->bill.empty()) {
    AuthResult bill = AskBill(ctx, id->bill, nullptr);
    // AskBill puts the bare bill number here; the caller gets back the handle it passed in.
    bill.auth.process_id = process_id;
    if (bill.auth.amount.IsZero()) bill.auth.amount = id->amount;
    return bill;
  }
  base::Time start = InZone(base::Time::FromUnix(id->start_unix));
  // Returned with each failure below, so the caller keeps the handle, amount and start time.
  Auth pending;
  pending.process_id = process_id;
  pending.amount = id->amount;
  pending.at = start;
  auto [limited, end] = base::Context::WithTimeout(ctx, kShortLimit);
  auto answer = options_.client->Do(limited, "preResp");
  end();
  base::Result<TxReply> tx = answer ? DecodeTx(*answer) : base::Result<TxReply>(base::Fail(answer.error()));
  // A refusal of this query says nothing about the purchase, so it too is indeterminate and not a
  // decline.
  if (!tx) return {pending, base::Fail(base::Errorf("%w: %s", payment::ErrIndeterminate(), tx.error().Message()))};

  std::string mismatch;
  auto last_amount = ReadTerminalAmount(tx->amount);
  // The first reason found is the one reported. For a basket of 150000 tiyn, a last amount of
  // "1500" passes and "1500,50", read as 150050, does not.
  if (!last_amount) {
    mismatch = base::Sprintf("the terminal's last transaction has no amount to compare (%q)", tx->amount);
  } else if (*last_amount != id->amount) {
    mismatch = base::Sprintf(
        "the terminal's last transaction was %s and this basket was %s — another transaction has run in between, so "
        "this needs a person",
        *last_amount, id->amount);
  } else if (auto when = ReadDateTime(options_.zone, tx->date_time)) {
    // Reached only when the amounts agree and the date can be read; with a missing or unknown
    // date, the amount alone decides.
    base::Duration apart = when->Sub(start);
    // Checked in both directions, as the terminal's clock may run behind the lane's. For a start
    // at 10:00, a transaction at 15:59 passes and one at 16:01 does not.
    if (apart > kSameWindow || apart < -kSameWindow) {
      mismatch = base::Sprintf("the terminal's last transaction is from %s and this basket started at %s",
                               DayMonthTime(InZone(*when)), DayMonthTime(start));
    }
  }
  if (!mismatch.empty()) return {pending, base::Fail(base::Errorf("%w: %s", payment::ErrIndeterminate(), mismatch))};

  Auth auth = FromTx(*tx, Outcome::kApproved);
  auth.process_id = process_id;
  if (auth.amount.IsZero()) auth.amount = id->amount;
  return {auth, base::Ok()};
}

AuthResult Terminal::Refund(const base::Context& ctx, const payment::RefundRequest& request) {
  if (request.idempotency_key.empty()) {
    return {Auth{}, base::Fail(base::Error::New("halyk: refund has no idempotency key"))};
  }
  if (request.transaction_id.empty()) {
    return {Auth{}, base::Fail(base::Error::New(
                        "halyk: refund needs the sale's tagRRN — without it the terminal cannot find the payment"))};
  }
  auto amount = WireAmount(request.amount);
  if (!amount) return {Auth{}, base::Fail(amount.error())};

  json::object data;
  data.emplace("tagRRN", request.transaction_id);
  // The terminal takes 1 for a QR sale; any other method is sent as 0.
  data.emplace("method", request.method == payment::Method::kQR ? 1 : 0);
  data.emplace("printFirstReceipt", options_.print_own_receipt);
  data.emplace("amount", *amount);
  // Like a purchase, the refund is not ended by the caller; only the ceiling gives up on it, so
  // that a hung terminal cannot hold the lane for ever.
  auto [limited, end] = base::Context::WithTimeout(ctx.Detached(), options_.refund_ceiling);
  auto answer = options_.client->Do(limited, "refund", std::move(data));
  // Must be read before end(), which ends the context itself. Done() is tested first, so the error
  // is only looked at once there is one, and its kind tells the ceiling from other endings.
  bool ceiling_passed = limited.Done() && base::Is(limited.Err().error(), base::ErrDeadlineExceeded());
  end();

  // Folds a failed request and an undecodable answer into one error, so both are sorted by the
  // same checks below.
  base::Result<TxReply> tx = answer ? DecodeTx(*answer) : base::Result<TxReply>(base::Fail(answer.error()));
  if (tx) {
    Auth auth = FromTx(*tx, Outcome::kApproved);
    // The reply may lack a readable amount or a known channel; the request then supplies them.
    if (auth.amount.IsZero()) auth.amount = request.amount;
    if (auth.method == payment::Method::kNone) auth.method = request.method;
    return {auth, base::Ok()};
  }
  Auth auth;
  auth.amount = request.amount;
  auth.at = Now();
  // A refusal is a definite answer: the status is Ok and the outcome says declined.
  if (const Error* refused = base::As<Error>(tx.error())) {
    auth.outcome = Outcome::kDeclined;
    auth.method = request.method;
    auth.decline_code = refused->result;
    auth.decline_reason = refused->msg;
    return {auth, base::Ok()};
  }
  if (ceiling_passed) {
    return {auth, base::Fail(base::Errorf("%w: the terminal did not answer the refund within %v: %s",
                                          payment::ErrIndeterminate(), options_.refund_ceiling, tx.error().Message()))};
  }
  // Every failure other than a refusal ends up indeterminate, a ProtocolError included, unlike in
  // Settle: the money may already have gone back, so the caller must not take this for a refund
  // that did not happen.
  return {auth, base::Fail(base::Errorf("%w: %s", payment::ErrIndeterminate(), tx.error().Message()))};
}

}  // namespace halyk
