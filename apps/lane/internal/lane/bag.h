// A carrier bag offered to the customer, as the customer document lists it.
// A plain value, safe to copy between threads.
#pragma once

#include <string>

#include "core/base/json.h"

namespace lane {

struct BagOffer {
  std::string sku{};    // as configured
  std::string name{};   // in the basket's language when the catalogue knows it
  std::string price{};  // the unit price as tenge text
  std::string photo{};  // may be empty

  bool operator==(const BagOffer&) const = default;
};

// {"sku", "name", "price", "photo"}, photo left out when empty.
base::json::value BagOfferJSON(const BagOffer& offer);

}  // namespace lane
