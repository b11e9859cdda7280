// Dated promotional prices of the catalogue (internal to the module). A promotion's days are
// calendar dates in the shop's time zone, both included. Values only: safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/error.h"
#include "core/base/time.h"
#include "core/money/money.h"
#include "core/products/product.h"

namespace products {

// A calendar date as year * 10000 + month * 100 + day, so that dates compare as integers.
using Date = int32_t;

// Reads a date written YYYY-MM-DD (a day that exists in its month, nothing else). Errors read
// like Go's time.Parse: "parsing time \"12.08.2026\" as \"2006-01-02\": cannot parse ...".
base::Result<Date> ParseDate(std::string_view text);
// The calendar date of t on its own wall clock (in the offset it carries).
Date DateOf(const base::Time& t);

struct Promotion {
  money::Amount price;
  Date first = 0;  // 0: no first day
  Date last = 0;   // 0: no last day

  // Whether the promotion applies on that day.
  bool LiveOn(Date today) const { return !(first != 0 && today < first) && !(last != 0 && today > last); }
};

struct ParsedPromotion {
  bool present = false;
  Promotion promotion;
};
// Checks an article's promotion fields; no promotional price and no dates means none.
base::Result<ParsedPromotion> ParsePromotion(const Product& product);

}  // namespace products
