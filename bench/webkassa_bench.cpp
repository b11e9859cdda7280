// The operator's documents: building and writing the check of a 200-position sale (positions
// with VAT, weights, discounts and marking codes, three payments) from the lane's records,
// against Boost.JSON's bare serialize of the same document; and reading the check's answer
// (the envelope, then its Data into the answer record), against Boost.JSON's bare parse of the
// same text. Each pair is timed in the same benchmark, the two operations alternating; the
// counters "ours_us" and "boost_json_us" are the mean time of one operation and "ratio" is ours
// divided by Boost's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "core/fiscal/webkassa/document.h"

namespace {

namespace json = base::json;

constexpr int kPositions = 200;

std::vector<fiscal::SaleLine> Lines() {
  static const char* const names[] = {"Молоко 3,2% 1 л", "Хлеб пшеничный", "Яблоки Апорт", "Сыр «Российский»",
                                      "Вода питьевая 0,5 л"};
  std::vector<fiscal::SaleLine> lines;
  for (int i = 0; i < kPositions; ++i) {
    fiscal::SaleLine line;
    line.sku = "sku-" + std::to_string(100000 + i);
    line.name = names[i % 5];
    line.unit = i % 7 == 0 ? "kg" : "шт";
    line.qty = money::Qty(i % 7 == 0 ? 1250 : 1000 * (1 + i % 3));
    line.unit_price = money::Amount(10000 + (i * 37) % 500000);
    line.discount = money::Amount(i % 11 == 0 ? 500 : 0);
    line.total = money::Extend(line.unit_price, line.qty) - line.discount;
    line.vat_rate = money::VATRate(i % 13 == 0 ? -1 : 1600);
    line.vat_amount = money::VATIncluded(line.total, line.vat_rate);
    if (i % 4 == 0) {
      line.gtin = catalog::GTIN("04006381333931");
      line.marking_codes = {"0104006381333931215" + std::to_string(1000000 + i)};
      if (i % 8 == 0) line.marking_codes.push_back("0104006381333931215" + std::to_string(2000000 + i));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

const std::vector<fiscal::SaleLine>& SharedLines() {
  static const std::vector<fiscal::SaleLine> lines = Lines();
  return lines;
}

const std::vector<fiscal::Payment>& SharedPayments() {
  static const std::vector<fiscal::Payment> payments = {{fiscal::PaymentKind::kCard, money::Amount(5000000)},
                                                        {fiscal::PaymentKind::kCash, money::Amount(12345)},
                                                        {fiscal::PaymentKind::kCard, money::Amount(100)}};
  return payments;
}

webkassa::Check TheCheck() {
  return webkassa::Check{"SWK00032685",     webkassa::OperationType::kSale,
                         &SharedLines(),    &SharedPayments(),
                         "lane-1-tx-12345", std::nullopt};
}

const webkassa::TaxSettings kTax{100, money::VATRate(1600)};

const json::value& SharedDocument() {
  static const json::value doc = [] {
    auto d = webkassa::CheckDocument(TheCheck(), kTax);
    if (!d) std::abort();
    return json::value(std::move(*d));
  }();
  return doc;
}

const std::string kAnswer =
    R"({"Data":{"CheckNumber":"923956785162","DateTime":"18.12.2026 17:30:05","OfflineMode":false,)"
    R"("CashboxOfflineMode":false,"CheckOrderNumber":118,"ShiftNumber":214,"EmployeeName":"Касса самообслуживания 1",)"
    R"("TicketUrl":"https://consumer.oofd.kz/?i=923956785162&f=010101234567&s=50123.45&t=20261218T173005",)"
    R"("TicketPrintUrl":"https://kkm.webkassa.kz/Ticket?chb=SWK00032685&sh=214&extnum=lane-1-tx-12345",)"
    R"("Cashbox":{"UniqueNumber":"SWK00032685","RegistrationNumber":"010101234567","IdentityNumber":"1234",)"
    R"("Address":"г. Алматы, пр. Абая, 1"},"Organization":{"TaxPayerIN":"123456789012",)"
    R"("TaxPayerName":"ТОО «Магазин у дома»","TaxPayerVAT":true,"TaxPayerVATSeria":"60001","TaxPayerVATNumber":"1234567"}},)"
    R"("Errors":[]})";

// Ours: the document built from the records, then written with the top-level keys sorted.
void BM_EncodeCheck200_vs_BoostSerialize(benchmark::State& state) {
  const json::value& doc = SharedDocument();
  const size_t bytes = json::serialize(doc).size();
  bench::Compare(
      state, "boost_json",
      [&] {
        auto built = webkassa::CheckDocument(TheCheck(), kTax);
        std::string text = webkassa::EncodeBody(*built);
        benchmark::DoNotOptimize(text);
      },
      [&] {
        std::string text = json::serialize(doc);
        benchmark::DoNotOptimize(text);
      },
      bytes);
}
BENCHMARK(BM_EncodeCheck200_vs_BoostSerialize)->Unit(benchmark::kMicrosecond);

void BM_DecodeCheckAnswer_vs_BoostParse(benchmark::State& state) {
  {
    auto envelope = webkassa::ParseEnvelope(kAnswer);
    webkassa::CheckReply reply;
    if (!envelope || !webkassa::DecodeCheckReply(envelope->data, reply) || reply.check_number != "923956785162") {
      std::fprintf(stderr, "the answer does not decode\n");
      std::abort();
    }
  }
  bench::Compare(
      state, "boost_json",
      [&] {
        auto envelope = webkassa::ParseEnvelope(kAnswer);
        webkassa::CheckReply reply;
        auto status = webkassa::DecodeCheckReply(envelope->data, reply);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(reply);
      },
      [&] {
        json::value v = json::parse(kAnswer);
        benchmark::DoNotOptimize(v);
      },
      kAnswer.size());
}
BENCHMARK(BM_DecodeCheckAnswer_vs_BoostParse)->Unit(benchmark::kMicrosecond);

}  // namespace
