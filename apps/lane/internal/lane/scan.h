// The scan checks that need no service state: whether a code is read as a marking code, and
// whether a weight label's reading is plausible for its article. Pure functions, safe from any
// thread.
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/basket/item.h"
#include "core/money/money.h"

namespace lane {

// At least 17 characters beginning "01", tested as sent, without trimming.
bool LooksLikeMarking(std::string_view code);

// Refuses, naming the article's SKU, a weight of zero or less ("lane: %s: the label reads a
// weight of zero") and one outside the article's set bounds ("lane: %s: the label reads %s,
// below the %s minimum for this article", "... above the %s maximum ..."); a bound is allowed.
base::Status PlausibleWeight(money::Qty weight, const basket::ItemToAdd& article);

}  // namespace lane
