// Uploads through the price-list parser. Invariants: a refusal's text begins with "xlsx: " or
// "sheetimport: "; a plan has at least one item, each with a name, one 14-digit barcode and a
// distinct article code, a header row among rows 1 to 8, rows reported in ascending order below
// it, photo links of accepted articles only, and sorted distinct categories.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/sheetimport/sheetimport.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto plan = sheetimport::Parse(std::string_view(reinterpret_cast<const char*>(data), size), "", "");
  if (!plan) {
    const std::string& m = plan.error().Message();
    Check(m.starts_with("xlsx: ") || m.starts_with("sheetimport: "));
    return 0;
  }
  Check(!plan->feed.items.empty());
  Check(plan->feed.mode == "partial" && plan->feed.source == "Excel" && plan->feed.hold_without_price);
  Check(plan->header_row >= 1 && plan->header_row <= 8);
  std::set<std::string> skus;
  for (const auto& item : plan->feed.items) {
    Check(!item.name.empty() && !item.sku.empty());
    Check(item.barcodes.size() == 1 && item.barcodes[0].size() == 14);
    Check(skus.insert(item.sku).second);
    Check(item.max_qty >= 0 && item.max_qty <= 1'000'000);
  }
  int last = plan->header_row;
  for (const auto& r : plan->rejected) {
    Check(r.row > last);
    last = r.row;
  }
  for (const auto& p : plan->photos) Check(skus.count(p.sku) == 1 && !p.url.empty());
  Check(std::is_sorted(plan->categories.begin(), plan->categories.end()));
  Check(std::adjacent_find(plan->categories.begin(), plan->categories.end()) == plan->categories.end());
  return 0;
}
