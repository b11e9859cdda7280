// The photo store against its floors, each pair timed alternately in one run (bench::Compare):
// - Save of a 6000 × 4000 JPEG (decode, fit, encode, write, sync, rename) against bare libjpeg
//   decoding the same input plus bare libjpeg encoding a 720 × 480 picture;
// - the refusal of a 12 MiB PNG that claims 100,000 × 100,000 pixels, read through a Reader or
//   handed over as bytes, against copying its bytes (what reading the upload costs at the least);
// - URL while four tasks save photographs without pause, against the same look-up in a bare map
//   (no lock) with the same address formatted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare.h"
#include "core/base/format.h"
#include "core/base/temp_dir.h"
#include "core/photos/photos.h"
#include "core/photos/phototest/phototest.h"

// clang-format off
#include <stdio.h>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
// clang-format on

namespace {

// A picture with detail everywhere (gradients and a fine pattern), so the JPEG is photo-sized.
phototest::Pixels Photo(int width, int height) {
  phototest::Pixels p = phototest::Pixels::Filled(width, height, {});
  for (int y = 0; y < height; ++y) {
    uint8_t* px = p.rgba.data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, px += 4) {
      px[0] = static_cast<uint8_t>(x * 255 / width);
      px[1] = static_cast<uint8_t>(y * 255 / height);
      px[2] = static_cast<uint8_t>(((x * 7) ^ (y * 13)) & 0xff);
    }
  }
  return p;
}

const std::string& LargeJPEG() {
  static const std::string jpeg = phototest::JPEG(Photo(6000, 4000), 90);
  return jpeg;
}

void BareDecode(const std::string& jpeg) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  std::vector<uint8_t> row(static_cast<size_t>(cinfo.output_width) * 3);
  JSAMPROW p = row.data();
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, &p, 1);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  benchmark::DoNotOptimize(row.data());
}

void BareEncode(const std::vector<uint8_t>& rgb, int width, int height) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 86, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + static_cast<size_t>(cinfo.next_scanline) * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  benchmark::DoNotOptimize(size);
  std::free(out);
}

std::shared_ptr<photos::Store> OpenStore(const base::TempDir& dir) {
  auto store = photos::Store::Open(dir.File("photos"));
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().Message().c_str());
    std::abort();
  }
  return *store;
}

void BM_SaveLargeJPEG(benchmark::State& state) {
  base::TempDir dir("photos-bench");
  auto store = OpenStore(dir);
  const std::string& input = LargeJPEG();
  phototest::Pixels small = Photo(720, 480);
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < small.rgba.size(); i += 4) rgb.insert(rgb.end(), &small.rgba[i], &small.rgba[i] + 3);
  bench::Compare(
      state, "libjpeg",
      [&] {
        if (!store->Save("sku-1", input)) std::abort();
      },
      [&] {
        BareDecode(input);
        BareEncode(rgb, 720, 480);
      },
      input.size());
}
BENCHMARK(BM_SaveLargeJPEG)->Unit(benchmark::kMillisecond)->MinTime(3);

// Arg 0: the bomb read through a Reader; 1: handed over as bytes already in memory (as the
// manager console's upload is).
void BM_RefusePixelBomb(benchmark::State& state) {
  base::TempDir dir("photos-bench");
  auto store = OpenStore(dir);
  const std::string bomb = phototest::PNGBomb(100000, 100000, photos::kMaxUploadBytes);
  const bool bytes = state.range(0) == 1;
  bench::Compare(
      state, "libjpeg",
      [&] {
        photos::BytesReader reader(bomb);
        if (bytes ? store->Save("bomb", std::string_view(bomb)) : store->Save("bomb", reader)) std::abort();
      },
      [&] {
        std::string copy(bomb);
        benchmark::DoNotOptimize(copy.data());
      },
      bomb.size());
}
BENCHMARK(BM_RefusePixelBomb)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_URLWhileSaving(benchmark::State& state) {
  base::TempDir dir("photos-bench");
  auto store = OpenStore(dir);
  const std::string tiny = phototest::PNG(phototest::Pixels::Filled(8, 8, {1, 2, 3}));
  std::map<std::string, int64_t, std::less<>> bare;
  for (int i = 0; i < 200; ++i) {
    std::string code = base::Sprintf("sku-%d", i);
    if (!store->Save(code, tiny)) std::abort();
    bare[code] = 1766034000000000000 + i;
  }
  const std::string busy = phototest::PNG(Photo(1440, 960));
  std::atomic<bool> stop{false};
  std::vector<std::thread> savers;
  for (int t = 0; t < 4; ++t) {
    savers.emplace_back([&, t] {
      std::string code = base::Sprintf("busy-%d", t);
      while (!stop.load(std::memory_order_relaxed)) {
        if (!store->Save(code, busy)) std::abort();
      }
    });
  }
  int i = 0;
  bench::Compare(
      state, "libjpeg",
      [&] {
        std::string url = store->URL(base::Sprintf("sku-%d", i % 200));
        benchmark::DoNotOptimize(url.data());
      },
      [&] {
        std::string code = base::Sprintf("sku-%d", i % 200);
        auto it = bare.find(code);
        std::string url = it == bare.end() ? "" : base::Sprintf("/photos/%s.jpg?v=%d", code, it->second);
        benchmark::DoNotOptimize(url.data());
        ++i;
      });
  stop = true;
  for (auto& t : savers) t.join();
  state.counters["urls_per_s"] = benchmark::Counter(1e6 / state.counters["ours_us"]);
}
BENCHMARK(BM_URLWhileSaving)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
