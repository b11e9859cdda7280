// A 5 MiB picture downloaded on loopback through Fetch (the link's check, the dial's check, the
// size limit and the sniffing included) beside a bare libcurl GET of the same file from the same
// server, both on a kept connection, alternately in one run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "bench/compare.h"
#include "core/httpclient/httptest/httptest.h"
#include "core/photofetch/photofetch.h"

namespace {

const std::string& Picture() {
  static const std::string bytes = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(5 << 20, 'p');
  return bytes;
}

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_FetchAgainstBareCurl(benchmark::State& state) {
  auto server = httptest::Server::Start([](const httptest::Request&, const base::Context&) {
    httptest::Reply reply;
    reply.headers.emplace_back("Content-Type", "image/jpeg");
    reply.body = Picture();
    return reply;
  });
  photofetch::Options options;
  uint16_t port = server->Port();
  // A public address as the link names it, connected on loopback.
  options.connector = [port](const httpclient::Endpoint&) -> base::Result<httpclient::Endpoint> {
    return httpclient::Endpoint{"127.0.0.1", port};
  };
  auto fetcher = photofetch::Fetcher::New(options);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  std::string url = server->URL() + "/photo.jpg";
  std::string received;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);

  bench::Compare(
      state, "libcurl",
      [&] {
        auto got = fetcher->Fetch(base::Context::Background(), "http://93.184.216.34/photo.jpg");
        if (!got || got->size() != Picture().size()) state.SkipWithError("fetch failed");
        benchmark::DoNotOptimize(got);
      },
      [&] {
        received.clear();
        if (curl_easy_perform(easy) != CURLE_OK || received.size() != Picture().size()) {
          state.SkipWithError("curl failed");
        }
        benchmark::DoNotOptimize(received);
      },
      Picture().size());
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_FetchAgainstBareCurl)->Unit(benchmark::kMillisecond);

}  // namespace
