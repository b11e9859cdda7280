// Fuzzes the readers of the shop server's answers (and of the lane's queued reports): any text is read or refused cleanly, and a
// refusal always has a text.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fuzz.h"
#include "core/hub/client.h"
#include "core/hub/link.h"
#include "core/products/product_json.h"

namespace {

// Only a crash or a sanitizer's finding can fail here: the result is dropped because a refusal is
// as good an outcome as a value. A fresh T on each call keeps one input from influencing the next.
template <typename T>
void Read(std::string_view input) {
  T out{};
  (void)base::DecodeJSON(input, base::DecodeMode::kLenient, out);
}

// Hands each element of a top-level array to the form by itself, so one refused element does not
// hide those after it: for [1,{}] both are tried. Text that is not JSON, or not an array, ends
// here.
template <typename T, typename F>
void ReadList(std::string_view input, const F& form) {
  auto doc = base::ParseJSON(input);
  if (!doc || !doc->is_array()) return;
  for (const base::json::value& element : doc->get_array()) {
    T item{};
    (void)form.Read(element, {}, base::DecodeMode::kLenient, item);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes carry no terminating zero, so the size has to travel with them.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Read<hub::Health>(input);
  Read<hub::Offer>(input);
  Read<hub::ItemAnswer>(input);
  Read<hub::NameAnswer>(input);
  Read<hub::SharedConfig>(input);
  Read<hub::ShopReply>(input);
  Read<hub::AutomaticReport>(input);
  Read<sales::Sale>(input);
  Read<sales::Totals>(input);
  Read<std::vector<products::EmbeddedBarcode>>(input);
  ReadList<products::Group>(input, products::kGroupJSON);
  ReadList<products::Entry>(input, products::kEntryJSON);
  std::vector<hub::ApprovalDecision> decisions;
  (void)hub::ReadListUnder(input, "decisions", decisions);
  std::vector<hub::Command> commands;
  (void)hub::ReadListUnder(input, "commands", commands);
  std::vector<sales::Sale> sales;
  (void)hub::ReadListUnder(input, "sales", sales);
  // Status and phrase stay fixed while the body varies. The abort makes the fuzzer keep the input
  // that produced an empty text.
  if (hub::RefusalText(418, "I'm a teapot", input).empty()) {
    std::fprintf(stderr, "a refusal without a text\n");
    std::abort();
  }
  return 0;
}
