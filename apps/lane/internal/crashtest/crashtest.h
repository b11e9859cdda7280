// Support for crash tests of the lane: a payment terminal and a fiscal register whose state
// lives in a file and so outlives a killed process, decorators that announce every durable
// write of the journal, the ledger and the audit journal before it happens, and the pipe
// protocol by which a child process asks its parent for leave before each such write.
//
// A terminal or register object is safe from any thread (one mutex per object); two objects
// must never share a file at the same time. The announcer is for one child process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/lane/internal/lane/lane.h"
#include "core/fiscal/fiscal.h"
#include "core/payment/payment.h"
#include "core/sales/sales.h"

namespace crashtest {

// Called with a short description just before a write that must survive a crash is made.
using BeforeWrite = std::function<void(std::string_view what)>;

// One operation the terminal approved and keeps.
struct Charge {
  std::string process_id{};
  bool refund = false;
  std::string key{};   // the request's idempotency key
  std::string hint{};  // a purchase's receipt hint (the transaction id); a refund's sale reference
  money::Amount amount{};
  payment::Method method = payment::Method::kNone;
  std::string rrn{};
  std::string auth_code{};

  bool operator==(const Charge&) const = default;
};

// A terminal that approves every valid purchase and refund, like the simulated one, and keeps
// each approval in its file before it answers. A purchase repeating the idempotency key of a
// kept one gets the kept answer; a refund repeating a kept refund's key too (a real acquirer
// refuses a second refund under one key). Process ids "file-p-<n>".
class Terminal : public payment::Terminal {
 public:
  // Reads the file when it exists. Errors: those of reading it, "crashtest: %s line %d is
  // damaged".
  static base::Result<std::shared_ptr<Terminal>> Open(const std::string& path, base::Clock clock,
                                                      BeforeWrite before = {});
  // Every approval on record, in order.
  std::vector<Charge> Charges() const;

  payment::Capabilities Capabilities() const override;
  base::Result<payment::Totals> DayClose(const base::Context& ctx) override;
  payment::AuthResult Purchase(const base::Context& ctx, const payment::PurchaseRequest& request) override;
  payment::AuthResult Refund(const base::Context& ctx, const payment::RefundRequest& request) override;
  payment::AuthResult Reverse(const base::Context& ctx, const payment::ReverseRequest& request) override;
  // The kept answer of the process id, else "crashtest: unknown processID %q".
  payment::AuthResult Status(const base::Context& ctx, const std::string& process_id) override;

 private:
  Terminal(std::string path, base::Clock clock, BeforeWrite before)
      : path_(std::move(path)), now_(std::move(clock)), before_(std::move(before)) {}
  payment::Auth AuthOf(const Charge& charge) const;
  payment::AuthResult KeepLocked(Charge charge, std::string_view what);

  const std::string path_;
  const base::Clock now_;
  const BeforeWrite before_;
  mutable std::mutex mu_;
  std::vector<Charge> charges_;
};

// One receipt the register issued and keeps.
struct IssuedReceipt {
  std::string request_id{};
  bool refund = false;
  std::string fiscal_id{};
  int64_t doc_number = 0;
  int64_t shift_number = 0;
  money::Amount total{};
  base::Time issued_at{};

  bool operator==(const IssuedReceipt&) const = default;
};

// A register like the simulated one (always online) whose shifts, receipts and Z reports live
// in its file, each written before it answers. A sale or refund repeating a kept request id
// gets the kept receipt, as the operator's does. Fiscal ids "f-<shift>-<doc>" and
// "r-<shift>-<doc>".
class Fiscal : public fiscal::Fiscal {
 public:
  // Reads the file when it exists. Errors as Terminal::Open.
  static base::Result<std::shared_ptr<Fiscal>> Open(const std::string& path, base::Clock clock,
                                                    BeforeWrite before = {});
  // Every receipt issued, in order.
  std::vector<IssuedReceipt> Receipts() const;
  // The numbers of the shifts closed by a Z report, in order.
  std::vector<int64_t> ZReports() const;

  base::Result<fiscal::Shift> OpenShift(const base::Context& ctx, const fiscal::OpenShiftRequest& request) override;
  base::Result<fiscal::Receipt> Refund(const base::Context& ctx, const fiscal::RefundRequest& request) override;
  // Validate first, then a kept receipt; "crashtest: no shift is open" without a shift.
  base::Result<fiscal::Receipt> Sale(const base::Context& ctx, const fiscal::SaleRequest& request) override;
  base::Result<fiscal::Status> Status(const base::Context& ctx) override;
  base::Result<fiscal::Report> XReport(const base::Context& ctx) override;
  base::Result<fiscal::Report> ZReport(const base::Context& ctx) override;

 private:
  Fiscal(std::string path, base::Clock clock, BeforeWrite before)
      : path_(std::move(path)), now_(std::move(clock)), before_(std::move(before)) {}
  fiscal::Receipt ReceiptOf(const IssuedReceipt& issued) const;
  base::Result<fiscal::Receipt> IssueLocked(const std::string& request_id, bool refund, money::Amount total);
  base::Result<fiscal::Report> ReportLocked(bool closing);
  base::Status SaveLocked(std::string_view what);

  const std::string path_;
  const base::Clock now_;
  const BeforeWrite before_;
  mutable std::mutex mu_;
  int64_t shifts_ = 0;  // shifts ever opened; the open one has this number
  bool open_ = false;
  base::Time opened_at_{};
  int64_t docs_ = 0;
  std::vector<IssuedReceipt> receipts_;
  std::vector<int64_t> z_reports_;
};

// Decorators that call before ahead of every write they pass on.
class HookedStore : public lane::Store {
 public:
  HookedStore(std::shared_ptr<lane::Store> inner, BeforeWrite before)
      : inner_(std::move(inner)), before_(std::move(before)) {}
  base::Status Append(const std::string& transaction_id, const std::vector<basket::Event>& events) override;
  base::Result<lane::UnfinishedJournals> Unfinished() override { return inner_->Unfinished(); }

 private:
  const std::shared_ptr<lane::Store> inner_;
  const BeforeWrite before_;
};

class HookedLedger : public sales::Ledger {
 public:
  HookedLedger(std::shared_ptr<sales::Ledger> inner, BeforeWrite before)
      : inner_(std::move(inner)), before_(std::move(before)) {}
  base::Status RecordSale(const sales::Sale& sale) override;
  base::Result<std::optional<sales::Sale>> Sale(const std::string& fiscal_id) override {
    return inner_->Sale(fiscal_id);
  }
  base::Result<std::vector<sales::Sale>> RecentSales(int n) override { return inner_->RecentSales(n); }
  base::Status BeginRefund(const sales::Refund& refund) override;
  base::Status FinishRefund(const sales::Refund& refund) override;
  base::Result<std::vector<sales::Refund>> UnfinishedRefunds() override { return inner_->UnfinishedRefunds(); }
  base::Result<sales::Totals> ShiftTotals(const std::string& shift_id) override {
    return inner_->ShiftTotals(shift_id);
  }

 private:
  const std::shared_ptr<sales::Ledger> inner_;
  const BeforeWrite before_;
};

class HookedAudit : public lane::AuditSink {
 public:
  HookedAudit(std::shared_ptr<lane::AuditSink> inner, BeforeWrite before)
      : inner_(std::move(inner)), before_(std::move(before)) {}
  void Record(const lane::AuditEntry& entry) override;

 private:
  const std::shared_ptr<lane::AuditSink> inner_;
  const BeforeWrite before_;
};

// The child's side of the kill protocol: each announcement is one line "<n> <what>\n" on
// report_fd, numbered from 1, after which the child waits for one byte on leave_fd before it
// writes. A parent that wants the child dead at that write kills it instead of answering.
// Without a parent (the pipe closed) the child ends itself with status 9.
class Announcer {
 public:
  Announcer(int report_fd, int leave_fd) : report_fd_(report_fd), leave_fd_(leave_fd) {}
  void Before(std::string_view what);
  BeforeWrite Hook() {
    return [this](std::string_view what) { Before(what); };
  }

 private:
  const int report_fd_;
  const int leave_fd_;
  std::mutex mu_;
  int64_t count_ = 0;
};

}  // namespace crashtest
