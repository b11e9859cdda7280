// Reading and parsing a price list of 200,000 rows × 8 columns (ReadBytes alone, and Parse,
// which reads and then plans), each beside the floor in the same run: libzip inflating every
// part of the same workbook and expat tokenising it with empty handlers. Then the peak memory of
// hostile workbooks, each beside the same floor over the same bytes: a kilobyte-sized upload
// whose rows each hold one far-right cell, listed as 36 sheets (about 245 MiB of XML), and a
// zip bomb whose one sheet expands to exactly the 256 MiB budget (refused at its end); and of
// ReadBytes and Parse over the price list.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <zip.h>

#include <cstdlib>
#include <string>

#include "bench/compare.h"
#include "bench/memory.h"
#include "core/catalog/gtin.h"
#include "core/sheetimport/sheetimport.h"
#include "core/xlsx/xlsx.h"
#include "core/xlsx/xlsxtest/xlsxtest.h"

namespace {

constexpr int kRows = 200000;  // the most a sheet may hold: the header and 199,999 articles
constexpr int kArticles = kRows - 1;

std::string Cell(const std::string& ref, int shared) {
  return "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(shared) + "</v></c>";
}
std::string Number(const std::string& ref, const std::string& value) {
  return "<c r=\"" + ref + "\"><v>" + value + "</v></c>";
}

// Barcode, name, price, unit, category, category 2, photo link and article code.
const std::string& PriceList() {
  static const std::string bytes = [] {
    std::vector<std::string> strings = {"Штрихкод",    "Наименование", "Цена",    "Ед. изм.", "Категория",
                                        "Категория 2", "Фото",         "Артикул", "шт",       "кг"};
    auto add = [&](std::string text) {
      strings.push_back(std::move(text));
      return static_cast<int>(strings.size() - 1);
    };
    std::vector<int> groups, shelves;
    for (int g = 0; g < 50; ++g) groups.push_back(add("Группа " + std::to_string(g)));
    for (int s = 0; s < 500; ++s) shelves.push_back(add("Полка " + std::to_string(s)));
    std::string rows = "<row r=\"1\">";
    const char* columns[] = {"A", "B", "C", "D", "E", "F", "G", "H"};
    for (int c = 0; c < 8; ++c) rows += Cell(std::string(columns[c]) + "1", c);
    rows += "</row>";
    for (int i = 0; i < kArticles; ++i) {
      std::string n = std::to_string(i + 2);
      std::string body = std::to_string(460000000000LL + i);
      auto check = catalog::CheckDigit(body);
      if (!check) std::abort();
      rows += "<row r=\"" + n + "\">";
      rows += Number("A" + n, body + *check);
      rows += Cell("B" + n, add("Товар номер " + std::to_string(i)));
      rows += Number("C" + n, std::to_string(100 + i % 9000) + ".50");
      rows += Cell("D" + n, i % 7 == 0 ? 9 : 8);
      rows += Cell("E" + n, groups[static_cast<size_t>(i % 50)]);
      rows += Cell("F" + n, shelves[static_cast<size_t>(i % 500)]);
      rows += Cell("G" + n, add("https://shop.kz/photos/" + std::to_string(i) + ".jpg"));
      rows += Cell("H" + n, add("SKU-" + std::to_string(i)));
      rows += "</row>";
    }
    return xlsxtest::Workbook().Strings(std::move(strings)).SheetXML("Прайс", std::move(rows)).Bytes();
  }();
  return bytes;
}

const std::string& FarRight() {
  static const std::string bytes = xlsxtest::FarRightWorkbook(36, kRows);
  return bytes;
}

const std::string& ZipBomb() {
  static const std::string bytes = xlsxtest::SizedWorkbook(xlsx::kMaxDecompressedBytes);
  return bytes;
}

void Nothing(void*, const XML_Char*, const XML_Char**) {}
void NothingEnd(void*, const XML_Char*) {}
void NothingText(void*, const XML_Char*, int) {}

// The floor: every entry inflated by libzip and tokenised by expat, nothing kept.
void Floor(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) std::abort();
  zip_int64_t n = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    XML_Parser parser = XML_ParserCreateNS("UTF-8", '\x01');
    XML_SetElementHandler(parser, Nothing, NothingEnd);
    XML_SetCharacterDataHandler(parser, NothingText);
    for (;;) {
      void* buffer = XML_GetBuffer(parser, 64 * 1024);
      zip_int64_t got = zip_fread(file, buffer, 64 * 1024);
      if (got < 0) std::abort();
      XML_ParseBuffer(parser, static_cast<int>(got), got == 0);
      if (got == 0) break;
    }
    XML_ParserFree(parser);
    zip_fclose(file);
  }
  zip_discard(archive);
  zip_error_fini(&error);
}

void BM_ReadBytes(benchmark::State& state) {
  const std::string& bytes = PriceList();
  bench::Compare(
      state, "libzip_expat",
      [&] {
        auto sheets = xlsx::ReadBytes(bytes);
        if (!sheets) std::abort();
        benchmark::DoNotOptimize(sheets);
      },
      [&] { Floor(bytes); }, bytes.size());
}
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  const std::string& bytes = PriceList();
  bench::Compare(
      state, "libzip_expat",
      [&] {
        auto plan = sheetimport::Parse(bytes, "", "Excel");
        if (!plan || plan->feed.items.size() != static_cast<size_t>(kArticles)) std::abort();
        benchmark::DoNotOptimize(plan);
      },
      [&] { Floor(bytes); }, bytes.size());
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_PeakReadBytes(benchmark::State& state) {
  const std::string& bytes = PriceList();
  state.counters["file_MiB"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
  bench::ComparePeak(
      state, "libzip_expat", [&] { benchmark::DoNotOptimize(xlsx::ReadBytes(bytes)); }, [&] { Floor(bytes); });
}
BENCHMARK(BM_PeakReadBytes)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PeakParse(benchmark::State& state) {
  const std::string& bytes = PriceList();
  state.counters["file_MiB"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
  bench::ComparePeak(
      state, "libzip_expat", [&] { benchmark::DoNotOptimize(sheetimport::Parse(bytes, "", "Excel")); },
      [&] { Floor(bytes); });
}
BENCHMARK(BM_PeakParse)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PeakFarRight(benchmark::State& state) {
  const std::string& bytes = FarRight();
  state.counters["file_KiB"] = static_cast<double>(bytes.size()) / 1024.0;
  bench::ComparePeak(
      state, "libzip_expat",
      [&] {
        auto sheets = xlsx::ReadBytes(bytes);
        if (!sheets || sheets->size() != 36) std::abort();
      },
      [&] { Floor(bytes); });
}
BENCHMARK(BM_PeakFarRight)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PeakZipBomb(benchmark::State& state) {
  const std::string& bytes = ZipBomb();
  state.counters["file_KiB"] = static_cast<double>(bytes.size()) / 1024.0;
  bench::ComparePeak(
      state, "libzip_expat",
      [&] {
        if (xlsx::ReadBytes(bytes)) std::abort();  // refused: the budget is spent at the end
      },
      [&] { Floor(bytes); });
}
BENCHMARK(BM_PeakZipBomb)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
