// What the lane program's benchmarks share: a console that says nothing, Must for set-up steps
// that cannot fail in a benchmark, and a catalogue of n generated articles.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/lane/cmd/console.h"
#include "core/base/error.h"
#include "core/base/format.h"
#include "core/catalog/gtin.h"
#include "core/products/product.h"

namespace bench {

class QuietConsole final : public cmd::Console {
 public:
  void Out(std::string_view) override {}
  void Err(std::string_view) override {}
  void ReadByte() override {}
};

template <typename T>
T Must(base::Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().Message().c_str());
    std::abort();
  }
  return std::move(*result);
}

inline void Must(const base::Status& status) {
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().Message().c_str());
    std::abort();
  }
}

// n articles with Russian and Kazakh names, a valid barcode each, every ninth sold by weight and
// every tenth in the picker.
inline std::vector<products::Product> Articles(int n) {
  std::vector<products::Product> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    products::Product p;
    p.sku = base::Sprintf("sku-%06d", i);
    p.names = {{"ru", base::Sprintf("Молоко 2,5%% %d мл", 100 + i % 900)},
               {"kk", base::Sprintf("Сүт 2,5%% %d мл", 100 + i % 900)}};
    std::string body = base::Sprintf("48%010d", i);
    p.barcodes = {body + *catalog::CheckDigit(body)};
    p.price = base::Sprintf("%d.%02d", 100 + i % 5000, i % 100);
    p.vat = "16";
    p.unit = i % 9 == 0 ? "kg" : "piece";
    p.group = i % 2 == 0 ? "Молочное" : "Бакалея";
    p.in_picker = i % 10 == 0;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace bench
