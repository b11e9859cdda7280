// The payment terminals of the lane settings as the lane service takes them: the terminal that
// stands in for an entry this build cannot drive, the default terminal, the pay buttons, the
// rule that tells whether a settings change touches the terminals, and the hand-over of a
// change the service refused while a customer was at the lane. The process's own steps that
// build the terminals and rewire them are members of Process (terminal.cpp).
// Safe from any thread: plain functions, an immutable terminal, and Handover behind its mutex.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/lane/internal/lane/service.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/config/config.h"
#include "core/fiscal/fiscal.h"
#include "core/payment/payment.h"

namespace cmd {

// The kinds of terminal this build drives, as the log names them.
inline constexpr char kKnownTerminals[] = "kaspi, halyk";

// Stands in for a terminal entry whose build failed (a kind this build does not know, Halyk TLS
// files that cannot be read). Every operation fails at once, as an unreachable terminal: "%w:
// this lane is configured for a terminal called %q, which this build does not know" around
// payment::ErrTerminalUnreachable(), with the kind as written; no answer, no money moved.
class UnknownTerminal final : public payment::Terminal {
 public:
  explicit UnknownTerminal(std::string kind) : kind_(std::move(kind)) {}

  const std::string& Kind() const { return kind_; }
  // The acquirer alone (the kind); no methods, no status window, every flag false.
  payment::Capabilities Capabilities() const override;
  base::Result<payment::Totals> DayClose(const base::Context& ctx) override;
  payment::AuthResult Purchase(const base::Context& ctx, const payment::PurchaseRequest& request) override;
  payment::AuthResult Refund(const base::Context& ctx, const payment::RefundRequest& request) override;
  payment::AuthResult Reverse(const base::Context& ctx, const payment::ReverseRequest& request) override;
  payment::AuthResult Status(const base::Context& ctx, const std::string& process_id) override;

 private:
  base::Error Refusal() const;
  const std::string kind_;
};

// The default terminal: the first entry, in settings order, whose terminal was built (an
// UnknownTerminal does not count), so that refunds and the monitor keep a working terminal
// beside a misconfigured entry. When no entry has one, the table's terminal of the first entry
// found in it; then any terminal of the table (the simulator standing alone); none for an
// empty table.
std::shared_ptr<payment::Terminal> DefaultTerminal(const lane::Service::Terminals& table,
                                                   const std::vector<config::Terminal>& entries);

// The lane service's pay buttons of a lane section, in order: id "<terminal>:<method>" as
// written ("pay-<n>" counting from 1 when both are empty), the method trimmed and lower-cased
// ("card" 1, "qr" 2, anything else none), label and colour trimmed, the terminal as written.
std::vector<lane::PayButton> PayButtons(const config::Lane& lane);

// Whether two terminal lists build the same terminals: the same count and, position by
// position, byte-equal name, kind, addr, certFile, keyFile and terminalId. Tokens, the CA file,
// the recorded fingerprint and printsOwnSlip do not count; a change of order does.
bool SameTerminals(const std::vector<config::Terminal>& a, const std::vector<config::Terminal>& b);

// What the lane service takes in one UseTerminals.
struct TerminalSwap {
  lane::Service::Terminals table;
  std::shared_ptr<payment::Terminal> default_terminal;
  std::vector<lane::PayButton> buttons;
  bool real = false;  // at least one entry was in use
};

// What the lane service takes in one UseFiscal.
struct FiscalSwap {
  std::shared_ptr<fiscal::Fiscal> fiscal;
  bool real = false;  // a configured operator, not the simulator
};

// Changes the lane service refused because a customer was at the lane, one slot per kind: a
// later refused change takes the slot (the latest wins), an accepted one empties it, and Retry,
// called whenever the service changes, hands what waits over once the service takes it. The
// slot's lock is held across the service's call, so a change handed over is never one that a
// later change has already replaced. Lock order: the manager console store's lock, this
// one, the service's mutex.
class Handover {
 public:
  // Called after a register was handed over (at once or later): logs and asks it.
  using FiscalAdopted = std::function<void(const FiscalSwap&)>;

  Handover(std::shared_ptr<base::Logger> log, FiscalAdopted adopted);

  // Hands the terminals to the service: INFO "payment terminals re-wired without a restart"
  // (terminals, real) when taken; when the service is busy INFO "a payment terminal changed
  // while a customer was paying; it applies when they finish" (err) and the slot keeps them.
  void OfferTerminals(lane::Service& service, TerminalSwap swap);
  // Replaces the buttons of terminals waiting in the slot, if any (a settings change that
  // touched only the buttons, while a swap waits).
  void UpdateWaitingButtons(std::vector<lane::PayButton> buttons);
  // The same for the register: INFO "cash register re-wired without a restart" (real) and the
  // adopted callback when taken; when refused INFO "the cash register changed while a customer
  // was paying; it applies when they finish" (err).
  void OfferFiscal(lane::Service& service, FiscalSwap swap);
  // Hands over whatever waits and the service now takes.
  void Retry(lane::Service& service);
  // Subscribes to the service and retries after every change until ctx ends.
  void Watch(const base::Context& ctx, lane::Service& service);
  // Whether a change of each kind waits (tests).
  bool TerminalsWaiting() const;
  bool FiscalWaiting() const;

 private:
  void HandTerminalsLocked(lane::Service& service, TerminalSwap swap, bool offered);
  void HandFiscalLocked(lane::Service& service, FiscalSwap swap, bool offered);

  const std::shared_ptr<base::Logger> log_;
  const FiscalAdopted adopted_;
  mutable std::mutex mu_;
  std::optional<TerminalSwap> terminals_;  // guarded by mu_
  std::optional<FiscalSwap> fiscal_;       // guarded by mu_
};

}  // namespace cmd
