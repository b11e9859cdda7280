// The Webkassa fiscal data operator as the lane's fiscal::Fiscal: sales and returns become the
// operator's check documents, sent with the lane's request id as their external number so that
// a repeated registration is recognised by the operator; the answers become receipts, shift
// reports, the shift and the status. Every call goes through the operator's Client.
//
// Safe from any thread: a lock guards the two values learnt from the operator's answers (the
// cash register's registration number and whether it reports itself offline); no lock is held
// during a request.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/time.h"
#include "core/fiscal/fiscal.h"
#include "core/fiscal/webkassa/client.h"
#include "core/fiscal/webkassa/document.h"

namespace webkassa {

class Fiscal : public fiscal::Fiscal {
 public:
  // tax: the cash register's tax type and the VAT for lines without a rate; now stamps receipts
  // and reports the operator gives no time for. Refuses "webkassa: no client" and
  // "webkassa: no clock".
  static base::Result<std::unique_ptr<Fiscal>> New(std::shared_ptr<Client> client, TaxSettings tax, base::Clock now);

  // Reads the cash register's state and reports its shift; sends no command that opens one (the
  // register opens it with its first check). The id is "pending" while the number is 0 or unknown.
  base::Result<fiscal::Shift> OpenShift(const base::Context& ctx, const fiscal::OpenShiftRequest& request) override;
  // A return check with the sale's fiscal id as its basis; refuses a blank one with
  // "webkassa: возврат без номера исходного чека" before sending anything.
  base::Result<fiscal::Receipt> Refund(const base::Context& ctx, const fiscal::RefundRequest& request) override;
  // Validate first (its error unchanged), then the sale check. A check accepted without a fiscal
  // number wraps fiscal::ErrOutcomeUnknown().
  base::Result<fiscal::Receipt> Sale(const base::Context& ctx, const fiscal::SaleRequest& request) override;
  // From the cash register's state and the list of cash registers; when the list fails or does
  // not name this register, the shift is unknown.
  base::Result<fiscal::Status> Status(const base::Context& ctx) override;
  base::Result<fiscal::Report> XReport(const base::Context& ctx) override;
  base::Result<fiscal::Report> ZReport(const base::Context& ctx) override;

 private:
  struct State {
    StateReply reply;
    bool shift_known = false;
    int64_t shift_number = 0;
  };

  Fiscal(std::shared_ptr<Client> client, TaxSettings tax, base::Clock now);
  base::Result<fiscal::Receipt> Send(const base::Context& ctx, const Check& check);
  base::Result<fiscal::Report> Report(const base::Context& ctx, std::string_view path, bool closes);
  base::Result<State> ReadState(const base::Context& ctx);
  // The first of texts that reads as a time (a reading without a zone taken in zone), else now.
  base::Time TimeOr(std::initializer_list<std::string_view> texts, const base::Zone& zone) const;

  const std::shared_ptr<Client> client_;
  const TaxSettings tax_;
  const base::Clock now_;

  mutable std::mutex mu_;
  std::string registration_number_;  // guarded by mu_
  bool offline_ = false;             // guarded by mu_
};

}  // namespace webkassa
