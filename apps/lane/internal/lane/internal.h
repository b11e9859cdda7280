// Names the service's own files share and nobody else needs.
#pragma once

#include <memory>
#include <utility>

#include "core/base/error.h"
#include "core/basket/basket.h"

namespace lane {

// The shift id a fiscal operator gives when the register opens the shift with its first receipt.
inline constexpr char kPendingShift[] = "pending";

// "lane: this lane has no fiscal operator"
const base::Error& ErrNoFiscal();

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
