// What the lane server's statistics screen shows from the database: the best-selling articles
// of a period and the attendants' response times. Plain values, safe to copy between threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/money/money.h"

namespace store {

// One SKU sold in a period.
struct ArticleSales {
  std::string sku{};
  std::string name{};  // the name on the last line of the SKU met
  int64_t count = 0;   // receipt lines with the SKU
  money::Qty qty{};
  money::Amount total{};

  bool operator==(const ArticleSales&) const = default;
};

// One member of staff's share of the responses of a period.
struct StaffResponses {
  std::string staff_id{};
  std::string name{};
  int64_t count = 0;
  int64_t median_ms = 0;

  bool operator==(const StaffResponses&) const = default;
};

// The waiting times of the responses of a period.
struct ResponseStats {
  int64_t count = 0;
  int64_t median_ms = 0;
  int64_t p90_ms = 0;
  int64_t worst_ms = 0;
  std::vector<StaffResponses> by_staff{};    // slowest median first
  std::map<std::string, int64_t> by_kind{};  // responses of each request kind

  bool operator==(const ResponseStats&) const = default;
};

// JSON forms, keys in this order. ArticleSales: sku, name, count, qty (thousandths), total
// (tiyn). StaffResponses: staffId, name, count, medianMs. ResponseStats: count, medianMs, p90Ms,
// worstMs, byStaff (left out when empty), byKind (left out when empty).
base::json::value ArticleSalesJSON(const ArticleSales& article);
base::json::value ResponseStatsJSON(const ResponseStats& stats);

}  // namespace store
