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

// The empty path stands for the document's root. The error is dropped because a refused input is a
// normal outcome here.
template <typename T>
bool Decode(const base::json::value& doc, T& out) {
  return base::ReadJSONValue(doc, {}, base::DecodeMode::kLenient, out).has_value();
}

// Input that does not read as T is skipped. The text is compared as well as the record, since two
// equal records could still be written differently.
template <typename T, typename Encode>
void RoundTrip(const base::json::value& doc, Encode encode, std::string_view input) {
  T first{};
  if (!Decode(doc, first)) return;
  std::string text = base::MustEncodeJSON(encode(first));
  auto again = base::ParseJSON(text);
  T second{};
  // The order matters: again is tested before it is dereferenced, and second is compared only
  // after it was read.
  if (!again || !Decode(*again, second) || !(second == first) || base::MustEncodeJSON(encode(second)) != text) {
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
  // One document is tried as four record types; lines and payments are reached through Sale.
  RoundTrip<sales::Sale>(*doc, sales::SaleJSON, input);
  RoundTrip<sales::Refund>(*doc, sales::RefundJSON, input);
  RoundTrip<sales::Totals>(*doc, sales::TotalsJSON, input);
  RoundTrip<sales::ShiftSummary>(*doc, sales::ShiftSummaryJSON, input);
  return 0;
}
