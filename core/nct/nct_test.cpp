/*
 * Runs the catalogue look-up end to end against an HTTPS server on loopback, checking the bytes
 * sent, the article proposed and the exact text of failures. A typical test sets replies by path,
 * builds a client from the fixture's settings, calls Lookup and may then read back the requests
 * the server recorded. The replies sit in a map under a mutex, because the server's handler reads
 * them while the test thread puts in new ones between look-ups. Tables of cases share one server
 * and swap the search reply on each round.
 */
#include "core/nct/nct.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/base/temp_dir.h"
#include "core/httpclient/httptest/httptest.h"
#include "core/httpclient/url.h"
#include "core/payment/halyk/halyktest/halyktest.h"

namespace nct {
namespace {

using base::Context;
using httptest::Answer;
using namespace std::chrono_literals;

// The path without its query: replies are found by path alone, and Endpoint adds the query
// separately.
const std::string kSearchPath = "/api/core/products/search/";
// The length is given because the literal holds zero bytes: without it the string would end after
// the first four. With "pixels" the picture is 17 bytes, which makes 24 base64 characters ending
// in one "=".
const std::string kJPEG = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "pixels";
// Sixteen bytes, again counted by hand because of the zeros. 16 is 5 * 3 + 1, so its base64 ends
// in "==".
const std::string kPNG = std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
const std::string kWebP = std::string("RIFF\x24\x10\x00\x00WEBPVP8 ", 16);

// The catalogue's search service over HTTPS on loopback, with a certificate of a test authority
// for 127.0.0.1. Each path answers what the test put there; a path may also wait before it
// answers, or hold its answer until the server stops.
class Catalogue {
 public:
  // A constructor cannot use gtest's ASSERT macros, which return from the function, so a failure
  // to make the certificates aborts the run. The authority's path is kept because clients need it
  // to verify the server.
  Catalogue() {
    auto pki = halyktest::MakePKI(dir_.Path());
    if (!pki) std::abort();
    ca_file_ = pki->ca_cert;
    server_ =
        httptest::Server::StartTLS([this](const httptest::Request& r, const Context& stop) { return Serve(r, stop); },
                                   pki->server_cert, pki->server_key);
  }

  // What one path answers. When hold is set the delay is ignored.
  struct Route {
    httptest::Reply reply;
    std::chrono::milliseconds delay{0};
    bool hold = false;
  };
  // Replaces whatever the path answered before, so a test can change the reply between two
  // look-ups on the same server.
  void On(const std::string& path, httptest::Reply reply, std::chrono::milliseconds delay = 0ms, bool hold = false) {
    std::lock_guard lock(mu_);
    routes_[path] = Route{std::move(reply), delay, hold};
  }
  void Search(const std::string& body, std::chrono::milliseconds delay = 0ms) {
    On(kSearchPath, httptest::JSON(body), delay);
  }

  std::string URL() const { return server_->URL(); }
  std::string Endpoint() const { return URL() + kSearchPath + "?limit=48&offset=0"; }
  const std::string& CAFile() const { return ca_file_; }
  std::vector<httptest::Request> Requests() const { return server_->Requests(); }

  // Leaves http null, so every Lookup builds its own client. That client needs ca_file, since the
  // test authority is not among the system's own.
  Client::Options Settings() const {
    Client::Options options;
    options.endpoint = Endpoint();
    options.ca_file = ca_file_;
    return options;
  }
  Client New() const { return Client(Settings()); }

 private:
  httptest::Reply Serve(const httptest::Request& r, const Context& stop) {
    Route route;
    {
      // The route is copied under the lock and the waiting is done after it is released. Waiting
      // with the lock held would block On and every other request for as long as a held answer
      // lasts.
      std::lock_guard lock(mu_);
      auto it = routes_.find(r.path);
      if (it == routes_.end()) return Answer(404, "no such page");
      route = it->second;
    }
    // Both waits are on the server's stop context instead of a plain sleep, so a held answer ends
    // when the server stops and does not hang the test.
    if (route.hold) {
      (void)stop.Wait();
    } else if (route.delay > 0ms) {
      (void)stop.WaitFor(route.delay);
    }
    return route.reply;
  }

  base::TempDir dir_{"nct-test"};
  std::string ca_file_;
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  // Declared last so that it is destroyed first, before the mutex and the routes its handler
  // reads.
  std::unique_ptr<httptest::Server> server_;
};

// One product of the catalogue's answer, with the given images (JSON array text).
std::string Product(const std::string& gtin, const std::string& images) {
  // The id is 2^53 + 1, which a double cannot hold: read through one it would come out as
  // 9007199254740992. The spaces around the name are there to be trimmed.
  return R"({"id":9007199254740993,"name":"  Молоко «Лесное» 3,2% 1 л ","gtin":")" + gtin +
         R"(","kztin_code":"KZ1","ntin_code":"0200000012345","is_domestic":true,"is_social":false,)"
         R"("category":{"id":77,"name":"Молочные продукты","full_code":"01.02"},"images":)" +
         images + "}";
}

// count is written as given and need not match the number of products in the list.
std::string OneResult(const std::string& product, int count = 1) {
  return R"({"count":)" + std::to_string(count) + R"(,"result":[)" + product + "]}";
}

TEST(ValidCode, EightToFourteenASCIIDigits) {
  // The lengths sit on both sides of each limit: 8 and 14 pass, 7 and 15 fail. White space is
  // dropped at the ends but not inside the code.
  struct Case {
    const char* code;
    bool valid;
  } cases[] = {
      {"48700000", true}, {"4870000000001", true},    {"12345678901234", true},      {"  4870000000001\t", true},
      {"1234567", false}, {"123456789012345", false}, {"487000000000A", false},      {"4870 000000001", false},
      {"", false},        {"-4870000000001", false},  {"４８７００００００", false},  // full-width digits
  };
  for (const Case& c : cases) EXPECT_EQ(ValidCode(c.code), c.valid) << c.code;
}

TEST(Lookup, RefusesABadCodeBeforeAnyRequest) {
  Catalogue catalogue;
  // The third code has 13 characters with a letter O among them, so its length is fine and only
  // the digit check can refuse it.
  for (const char* code : {"1234567", "123456789012345", "48700000000O1", ""}) {
    auto got = catalogue.New().Lookup(Context::Background(), code);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "введите 8–14 цифр штрихкода");
  }
  // An empty record shows that the code is checked before anything is sent.
  EXPECT_TRUE(catalogue.Requests().empty());
}

TEST(Lookup, TheSearchRequestByteForByte) {
  Catalogue catalogue;
  catalogue.Search(R"({"count":0,"result":[]})");
  // The spaces around the code must not reach "q" in the body below.
  auto got = catalogue.New().Lookup(Context::Background(), " 4870000000001 ");
  ASSERT_TRUE(got) << got.error().Message();
  auto requests = catalogue.Requests();
  // An ASSERT, because the lines below index the first request and would read past the end of an
  // empty list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/core/products/search/?limit=48&offset=0");
  EXPECT_EQ(requests[0].headers["accept"], "application/json");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"category_id":null,"dict_attrs":[],"is_domestic":null,"is_social":null,"q":"4870000000001"})");
  EXPECT_EQ(SearchRequestJSON("4870000000001"), requests[0].body);
}

TEST(Lookup, NothingFound) {
  Catalogue catalogue;
  catalogue.Search(R"({"count":0,"result":[]})");
  auto got = catalogue.New().Lookup(Context::Background(), "4870000000001");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_FALSE(got->found);
  EXPECT_EQ(got->code, "4870000000001");
  EXPECT_EQ(got->product, products::Product{});
  // Comparing the whole text also proves which keys are left out: count and nctId at 0, empty
  // texts and false flags. The product stays, with its empty fields.
  EXPECT_EQ(base::MustEncodeJSON(ResultJSON(*got)),
            R"({"found":false,"code":"4870000000001","product":{"sku":"","names":{},"price":"","vat":"","unit":""}})");
}

TEST(Lookup, TheFirstProductAndItsFirstVisibleImage) {
  Catalogue catalogue;
  // Four images in order: one hidden, one with a blank address, the one to be chosen and a usable
  // one after it. The first two must be skipped and the last left alone.
  std::string images = R"([{"image_url":")" + catalogue.URL() + R"(/img/hidden.jpg","hidden":true,"order":1},)" +
                       R"({"image_url":"  ","hidden":false,"order":2},)" + R"({"image_url":")" + catalogue.URL() +
                       R"(/img/shown.jpg","hidden":false,"order":3},)" + R"({"image_url":")" + catalogue.URL() +
                       R"(/img/later.png","hidden":false,"order":4}])";
  // The text after the answer is broken JSON, which does no harm because reading stops at the end
  // of the first value. The second product, with no barcode, must not affect the proposal.
  catalogue.Search(OneResult(Product("04870000000001", images) + "," + Product("", "[]"), 2) + "\n{trailing");
  // The header says text/plain, yet the data address below says image/jpeg: the type comes from
  // the picture's bytes.
  catalogue.On("/img/shown.jpg", Answer(200, kJPEG, {{"Content-Type", "text/plain"}}));
  auto got = catalogue.New().Lookup(Context::Background(), "4870000000001");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->found);
  EXPECT_EQ(got->photo_warning, "");
  // The barcode keeps the catalogue's 14 digits with the leading zero, while the sku has 13.
  // "social" is missing because it is false.
  EXPECT_EQ(base::MustEncodeJSON(ResultJSON(*got)),
            R"({"found":true,"code":"4870000000001","count":2,"product":{"sku":"4870000000001",)"
            R"("ntin":"0200000012345","names":{"ru":"Молоко «Лесное» 3,2% 1 л"},"barcodes":["04870000000001"],)"
            R"("price":"","vat":"16","unit":"piece","marking":"none","group":"Молочные продукты"},)"
            R"("nctId":9007199254740993,"nctCategory":"Молочные продукты","domestic":true,)"
            R"("photoData":"data:image/jpeg;base64,/9j/4AAQSkZJRgBwaXhlbHM="})");
  std::vector<std::string> paths;
  for (const auto& r : catalogue.Requests()) paths.push_back(r.path);
  // Exactly two requests: neither the hidden image nor the later one was fetched.
  EXPECT_EQ(paths, (std::vector<std::string>{kSearchPath, "/img/shown.jpg"}));
}

TEST(Lookup, AProductWithoutBarcodeGetsTheTypedCode) {
  Catalogue catalogue;
  // With no gtin in the answer the typed code becomes the barcode. An empty image list is not a
  // problem to report, so the warning stays empty too.
  catalogue.Search(OneResult(Product("", "[]")));
  auto got = catalogue.New().Lookup(Context::Background(), "48700000");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->product.barcodes, std::vector<std::string>{"48700000"});
  EXPECT_EQ(got->photo_data, "");
  EXPECT_EQ(got->photo_warning, "");
}

// Whatever happens to the photograph, the product is still proposed.
TEST(Lookup, PhotoWarnings) {
  Catalogue catalogue;
  const std::string base = catalogue.URL();
  // Exactly 12 MiB, signature included, which is the largest picture accepted; the route with one
  // more "x" is refused. 12,582,912 divides by 3, so the base64 of this one has no padding.
  std::string largest = kPNG + std::string(12'582'912 - kPNG.size(), 'x');
  catalogue.On("/img/a.png", Answer(200, kPNG));
  catalogue.On("/img/largest.png", Answer(200, largest));
  catalogue.On("/img/larger.png", Answer(200, largest + "x"));
  // The header claims JPEG but the bytes are WebP, and the warning must name what the bytes are.
  catalogue.On("/img/a.webp", Answer(200, kWebP, {{"Content-Type", "image/jpeg"}}));
  catalogue.On("/img/a.gif", Answer(200, "GIF89a...."));
  catalogue.On("/img/page", Answer(200, "<html><body>gone</body></html>"));
  catalogue.On("/img/empty.jpg", Answer(200, ""));
  catalogue.On("/img/away.jpg", Answer(302, "", {{"Location", "https://localhost:1/a.jpg"}}));
  const std::string prefix = "фотография НКТ недоступна: ";
  struct Case {
    std::string link;
    std::string data;  // the photoData prefix, or
    std::string warning;
  } cases[] = {
      {base + "/img/a.png", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==", ""},
      {base + "/img/largest.png", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUnh4", ""},
      {"https://127.0.0.2" + base.substr(base.rfind(':')) + "/img/a.png", "",
       prefix + "НКТ вернул небезопасный адрес изображения"},
      {"https://cdn.example.kz/img/a.png", "", prefix + "НКТ вернул небезопасный адрес изображения"},
      {"/img/a.png", "", prefix + "НКТ вернул небезопасный адрес изображения"},
      {"ftp://127.0.0.1/img/a.png", "", prefix + "НКТ вернул небезопасный адрес изображения"},
      {" " + base + "/img/a.png", "", prefix + "НКТ вернул небезопасный адрес изображения"},
      {base + "/img/a.webp", "", prefix + "неподдерживаемый формат image/webp"},
      {base + "/img/a.gif", "", prefix + "неподдерживаемый формат image/gif"},
      {base + "/img/page", "", prefix + "неподдерживаемый формат text/html"},
      {base + "/img/missing.jpg", "", prefix + "HTTP 404"},
      {base + "/img/empty.jpg", "", prefix + "неверный размер изображения"},
      {base + "/img/larger.png", "", prefix + "неверный размер изображения"},
      {base + "/img/away.jpg", "",
       prefix + "httpclient: redirect refused: 127.0.0.1" + base.substr(base.rfind(':')) +
           ": NCT redirect left the official host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // Each round replaces the search reply. The link goes into the JSON unescaped, so a row's link
    // must hold no quotes or backslashes.
    catalogue.Search(OneResult(Product("4870000000001", R"([{"image_url":")" + c.link + R"(","hidden":false}])")));
    auto got = catalogue.New().Lookup(Context::Background(), "4870000000001");
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_TRUE(got->found);
    EXPECT_EQ(got->product.sku, "4870000000001");
    // The text shown on failure is cut to 80 characters, because the largest picture is 16 MiB in
    // base64.
    EXPECT_TRUE(got->photo_data.starts_with(c.data)) << got->photo_data.substr(0, 80);
    // Needed beside the prefix check, since every string starts with an empty prefix: a row
    // without data must really give none.
    EXPECT_EQ(got->photo_data.empty(), c.data.empty());
    EXPECT_EQ(got->photo_warning, c.warning);
  }
}

TEST(Lookup, CatalogueFailures) {
  Catalogue catalogue;
  const std::string port = catalogue.URL().substr(catalogue.URL().rfind(':') + 1);
  std::string padding(8 << 20, 'x');
  std::string fits = R"({"count":1,"result":[{"id":1,"name":")";
  // Pads the name so that the whole answer is exactly 8 MiB (8,388,608 bytes); the 4 is the length
  // of the closing "}]} with its quote.
  fits += padding.substr(0, (8 << 20) - fits.size() - 4) + R"("}]})";
  // The last size rows turn on where the value ends. A space after the full answer lies past the
  // limit and does not matter, while a space before it pushes the closing brace out, so the value
  // is cut off.
  struct Case {
    const char* name;
    httptest::Reply reply;
    std::string want;  // empty: found
  } cases[] = {
      {"503", Answer(503, "busy"), "НКТ ответил 503 Service Unavailable"},
      {"500", Answer(500, "{}"), "НКТ ответил 500 Internal Server Error"},
      {"not JSON", Answer(200, "<html>maintenance</html>"), "не удалось прочитать ответ НКТ"},
      {"cut off", Answer(200, R"({"count":1,"result":[{"id":1)"), "не удалось прочитать ответ НКТ"},
      {"a wrong type", Answer(200, R"({"count":"one","result":[]})"), "не удалось прочитать ответ НКТ"},
      {"a fraction for an id", Answer(200, R"({"count":1,"result":[{"id":1.5}]})"), "не удалось прочитать ответ НКТ"},
      {"a list", Answer(200, "[]"), "не удалось прочитать ответ НКТ"},
      {"exactly 8 MiB", Answer(200, fits), ""},
      {"one byte more", Answer(200, fits + " "), ""},  // the value ends within the limit
      {"a value past 8 MiB", Answer(200, " " + fits), "не удалось прочитать ответ НКТ"},
      {"keys in any case, unknown ones ignored",
       Answer(200, R"({"COUNT":1,"Result":[{"ID":5,"Name":"x","extra":{"a":[1]}}],"next":null})"), ""},
  };
  // Guards the arithmetic above: one byte off and the size rows would no longer test the limit.
  ASSERT_EQ(fits.size(), size_t{8 << 20});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    catalogue.On(kSearchPath, c.reply);
    auto got = catalogue.New().Lookup(Context::Background(), "4870000000001");
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_TRUE(got->found);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(Lookup, Redirects) {
  Catalogue catalogue;
  const std::string base = catalogue.URL();
  const std::string port = base.substr(base.rfind(':') + 1);
  catalogue.On("/moved", Answer(307, "", {{"Location", kSearchPath + "?limit=48&offset=0"}}));
  // Three requests in all: this path, /moved and the search itself, which is the most allowed.
  // /moved-thrice would need a fourth and is refused with the same text, although it stays on the
  // host. The locations mix full addresses and bare paths, so both forms are followed.
  catalogue.On("/moved-twice", Answer(307, "", {{"Location", base + "/moved"}}));
  catalogue.On("/moved-thrice", Answer(307, "", {{"Location", "/moved-twice"}}));
  // Same machine and same port but another host name, which is enough for a refusal.
  catalogue.On("/away", Answer(307, "", {{"Location", "https://localhost:" + port + kSearchPath}}));
  catalogue.Search(OneResult(Product("4870000000001", "[]")));
  struct Case {
    std::string path;
    std::string want;  // empty: found
  } cases[] = {
      {"/moved", ""},
      {"/moved-twice", ""},
      {"/moved-thrice",
       "НКТ не отвечает: httpclient: redirect refused: 127.0.0.1:" + port + ": NCT redirect left the official host"},
      {"/away",
       "НКТ не отвечает: httpclient: redirect refused: 127.0.0.1:" + port + ": NCT redirect left the official host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Client::Options options = catalogue.Settings();
    options.endpoint = base + c.path;
    auto got = Client(options).Lookup(Context::Background(), "4870000000001");
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_TRUE(got->found);
      EXPECT_EQ(catalogue.Requests().back().method, "POST");  // a 307 keeps the method and body
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// The search and the photograph share one limit: a photograph still on its way when the
// look-up's time is up is given up with a warning, and the product is returned.
TEST(Lookup, TheSearchAndThePhotographShareOneLimit) {
  Catalogue catalogue;
  // The search uses up 300 ms of the one second, which leaves the held photograph about 700 ms.
  // The image has no "hidden" key and so counts as visible.
  catalogue.Search(OneResult(Product("4870000000001", R"([{"image_url":")" + catalogue.URL() + R"(/img/slow.jpg"}])")),
                   300ms);
  catalogue.On("/img/slow.jpg", Answer(200, kJPEG), 0ms, true);
  Client::Options options = catalogue.Settings();
  // Far above the look-up's limit, so that the shared limit is the one that runs out.
  options.request_timeout = 60s;
  options.lookup_timeout = 1s;
  auto got = Client(options).Lookup(Context::Background(), "4870000000001");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->found);
  EXPECT_EQ(got->photo_data, "");
  EXPECT_TRUE(got->photo_warning.starts_with("фотография НКТ недоступна: httpclient: timed out: 127.0.0.1:"))
      << got->photo_warning;
  // This ending marks the look-up's own deadline; the limit of a single request, tested last,
  // gives a message without it.
  EXPECT_TRUE(got->photo_warning.ends_with(": context deadline exceeded")) << got->photo_warning;

  // A search slower than the whole limit fails the look-up.
  catalogue.On(kSearchPath, httptest::JSON("{}"), 0ms, true);
  auto late = Client(options).Lookup(Context::Background(), "4870000000001");
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Message().starts_with("НКТ не отвечает: httpclient: timed out: ")) << late.error().Message();

  // And each request of the look-up's own client has a limit of its own.
  options.request_timeout = 200ms;
  // Now the two limits change places, so the 200 ms of one request must end the held search. The
  // exact comparison below also shows that no deadline text follows the address.
  options.lookup_timeout = 60s;
  auto slow = Client(options).Lookup(Context::Background(), "4870000000001");
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().Message(),
            "НКТ не отвечает: httpclient: timed out: " + catalogue.URL().substr(std::string("https://").size()));
}

TEST(Lookup, UnreachableOrMalformedAddresses) {
  Client::Options options;
  // The test relies on nothing listening on port 1 of loopback, so the connection is refused at
  // once.
  options.endpoint = "https://127.0.0.1:1/api/core/products/search/?limit=48&offset=0";
  auto refused = Client(options).Lookup(Context::Background(), "4870000000001");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "НКТ не отвечает: httpclient: connection refused: 127.0.0.1:1");
  // The Russian prefix wraps the error without hiding its kind, so callers can still test for it.
  EXPECT_TRUE(base::Is(refused.error(), httpclient::ErrRefused()));

  options.endpoint = "not an address";
  auto malformed = Client(options).Lookup(Context::Background(), "4870000000001");
  ASSERT_FALSE(malformed);
  // No "НКТ не отвечает" before it: the request could not even be made, so the error passes
  // unchanged.
  EXPECT_EQ(malformed.error().Message(), "httpclient: malformed address");

  // NCT_TEST_HOST must be a string literal, as it is joined to its neighbours when compiled. The
  // default address is compared and parsed here but not contacted.
  EXPECT_EQ(DefaultEndpoint(), "https://" NCT_TEST_HOST "/api/core/products/search/?limit=48&offset=0");
  auto url = httpclient::ParseURL(DefaultEndpoint());
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
}

// A client of the caller's own is used as it is, under the look-up's limit.
TEST(Lookup, TheCallersClient) {
  Catalogue catalogue;
  catalogue.Search(OneResult(Product("4870000000001", "[]")));
  httpclient::Options http;
  // The authority is given to the caller's client and not to the look-up's options, so success
  // already shows that this client made the connection.
  http.tls.ca_file = catalogue.CAFile();
  std::atomic<int> dials{0};
  http.dialer = [&](const httpclient::Endpoint& target) -> base::Result<httpclient::Endpoint> {
    ++dials;
    return target;
  };
  Client::Options options;
  options.endpoint = catalogue.Endpoint();
  options.http = httpclient::Client::New(http);
  auto got = Client(options).Lookup(Context::Background(), "4870000000001");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->found);
  // One search and no image make one connection, counted by the dialer, which passes the target on
  // unchanged.
  EXPECT_EQ(dials.load(), 1);
}

TEST(Lookup, NeverThroughAProxy) {
  auto proxy = httptest::Server::Start([](const httptest::Request&, const Context&) { return httptest::JSON("{}"); });
  Catalogue catalogue;
  catalogue.Search(OneResult(Product("4870000000001", "[]")));
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  // The variables must be set while Lookup runs, because that is when the client is built. They
  // belong to the whole process.
  for (const char* name : names) setenv(name, proxy->URL().c_str(), 1);
  auto got = catalogue.New().Lookup(Context::Background(), "4870000000001");
  // Cleared before the ASSERT, which would leave the function on failure and let the later tests
  // run with a proxy set.
  for (const char* name : names) unsetenv(name);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->found);
  EXPECT_TRUE(proxy->Requests().empty());
  // Also rules out a connection that was opened but carried no request.
  EXPECT_EQ(proxy->Connections(), 0u);
}

TEST(Lookup, SeveralAtOnce) {
  Catalogue catalogue;
  catalogue.Search(OneResult(Product("4870000000001", R"([{"image_url":")" + catalogue.URL() + R"(/img/a.jpg"}])")));
  catalogue.On("/img/a.jpg", Answer(200, kJPEG));
  // One client shared by all the threads, which is the use its promise of keeping no state is
  // about.
  Client client = catalogue.New();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        auto got = client.Lookup(Context::Background(), "4870000000001");
        // Threads only count their successes; the single check comes after the joins, when 4
        // threads of 3 look-ups must give 12.
        if (got && got->found && got->photo_data.starts_with("data:image/jpeg;base64,")) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 12);
}

}  // namespace
}  // namespace nct
