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

template <typename T>
bool Decode(const base::json::value& doc, T& out) {
  return base::ReadJSONValue(doc, {}, base::DecodeMode::kLenient, out).has_value();
}

template <typename T, typename Encode>
void RoundTrip(const base::json::value& doc, Encode encode, std::string_view input) {
  T first{};
  if (!Decode(doc, first)) return;
  std::string text = base::MustEncodeJSON(encode(first));
  auto again = base::ParseJSON(text);
  T second{};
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
  RoundTrip<sales::Sale>(*doc, sales::SaleJSON, input);
  RoundTrip<sales::Refund>(*doc, sales::RefundJSON, input);
  RoundTrip<sales::Totals>(*doc, sales::TotalsJSON, input);
  RoundTrip<sales::ShiftSummary>(*doc, sales::ShiftSummaryJSON, input);
  return 0;
}

extern "C" void LaneFuzzSeeds(base::FuzzSeeds* seeds) {
  seeds->inputs = {
      R"({"fiscalId":"F-1","laneId":"lane-1","transactionId":"t","shiftId":"1","issuedAt":"2026-12-18T14:30:05.12+05:00",)"
      R"("docNumber":3,"total":98750,"lines":[{"index":0,"sku":"a","gtin":"04006381333931","name":"n","unit":"796",)"
      R"("qty":1000,"unitPrice":98750,"total":98750,"vatRate":1600,"vatAmount":13621,"markingCodes":["x"]}],)"
      R"("payments":[{"kind":2,"amount":98800,"rrn":"1","method":1}],"refunds":[{"requestId":"F-1-refund-1",)"
      R"("fiscalId":"F-1","state":"done","startedAt":"2026-12-18T15:00:00Z","finishedAt":"0001-01-01T00:00:00Z",)"
      R"("amount":5,"lines":[0]}]})",
      R"({"shiftId":"1","sales":2,"salesTotal":10,"refunds":0,"refundsTotal":0,"byKind":{"1":4,"3":6}})",
      R"({"lines":null,"payments":[],"refunds":[{}]})",
  };
  seeds->words = {R"("issuedAt":)",      R"("lines":)",          R"("byKind":)", R"("startedAt":)", "null",  "[]", "{}",
                  "9223372036854775807", "-9223372036854775808", "2147483648",   R"("Z")",          "+05:00"};
}
