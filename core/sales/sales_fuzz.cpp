// Fuzzes the readers of the sales records: any text either fails cleanly or gives a record
// that encodes and decodes back to itself.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/base/text.h"
#include "core/sales/sales.h"

namespace {

template <typename T, typename Encode, typename Decode>
void RoundTrip(const base::json::value& doc, Encode encode, Decode decode, std::string_view input) {
  T first{};
  if (!decode(doc, "", first)) return;
  std::string text = base::EncodeJSON(encode(first));
  auto again = base::ParseJSON(text);
  T second{};
  if (!again || !decode(*again, "", second) || !(second == first) || base::EncodeJSON(encode(second)) != text) {
    std::fprintf(stderr, "record does not survive its own JSON: input %s, encoded %s\n", base::Quote(input).c_str(),
                 text.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto doc = base::ParseJSON(input);
  if (!doc) return 0;
  RoundTrip<sales::Sale>(*doc, sales::SaleJSON, sales::DecodeSale, input);
  RoundTrip<sales::Refund>(*doc, sales::RefundJSON, sales::DecodeRefund, input);
  RoundTrip<sales::Totals>(*doc, sales::TotalsJSON, sales::DecodeTotals, input);
  RoundTrip<sales::ShiftSummary>(*doc, sales::ShiftSummaryJSON, sales::DecodeShiftSummary, input);
  return 0;
}
