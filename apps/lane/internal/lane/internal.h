// Names the service's own files share and nobody else needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/base/format.h"
#include "core/basket/basket.h"

namespace lane {

// The shift id a fiscal operator gives when the register opens the shift with its first receipt.
inline constexpr char kPendingShift[] = "pending";

// The role that may open and close a shift and refund a receipt.
inline constexpr char kManager[] = "manager";

// The approval note of a line whose age check an earlier line's document covered.
inline constexpr char kCarriedApproval[] = "тот же документ, что и на предыдущей позиции";

// "lane: this lane has no fiscal operator"
const base::Error& ErrNoFiscal();
// "lane: no transaction"
const base::Error& ErrNoTransaction();

// A refusal with exactly this text.
inline base::Error Refusal(std::string_view text) { return base::Error::New(std::string(text)); }
// "lane: no line %d"
inline base::Status NoLine(int64_t line_id) { return base::Fail(base::Errorf("lane: no line %d", line_id)); }

// Makes a basket the service's current one for a scope and puts the earlier one back at its
// end, so that the shared steps act on it and journal it under its own id. The slot is the
// service's current basket; the owner's mutex is held for the whole scope.
class BasketSwap {
 public:
  BasketSwap(std::shared_ptr<basket::Basket>& slot, std::shared_ptr<basket::Basket> basket)
      : slot_(slot), saved_(std::exchange(slot, std::move(basket))) {}
  ~BasketSwap() { slot_ = std::move(saved_); }
  BasketSwap(const BasketSwap&) = delete;
  BasketSwap& operator=(const BasketSwap&) = delete;

 private:
  std::shared_ptr<basket::Basket>& slot_;
  std::shared_ptr<basket::Basket> saved_;
};

}  // namespace lane
