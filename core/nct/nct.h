// Barcode look-ups in Kazakhstan's national product catalogue (НКТ), a public state service
// reached over HTTPS, for the manager console: the code a manager typed becomes a proposed
// article (its Russian name, barcode, national item number and category) and, when the
// catalogue has one, its photograph inline as a data address. Nothing is stored here. Texts
// meant for the manager are Russian. The catalogue's host is a setting of the build
// (LANE_NCT_HOST); tests give the client an address of their own.
//
// Safe from any thread: a Client keeps no state between look-ups, and one without an HTTP
// client of its own builds a fresh one for each look-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/httpclient/httpclient.h"
#include "core/products/product.h"

namespace nct {

// "https://<the build's catalogue host>/api/core/products/search/?limit=48&offset=0".
std::string DefaultEndpoint();

// True when code, trimmed, is 8 to 14 characters long, every one an ASCII digit.
bool ValidCode(std::string_view code);

// The catalogue's answer, as far as the look-up reads it. Keys are matched without regard to
// letter case and unknown keys are ignored; a value of the wrong type fails the whole answer.
struct RemoteCategory {
  int64_t id = 0;
  std::string name;
  std::string full_code;
};
struct RemoteImage {
  std::string image_url;
  bool hidden = false;
  int64_t order = 0;  // read, not used
};
struct RemoteProduct {
  int64_t id = 0;
  std::string name;
  std::string gtin;
  std::string kztin_code;  // read, not used
  std::string ntin_code;
  bool is_domestic = false;
  bool is_social = false;
  RemoteCategory category;
  std::vector<RemoteImage> images;
};
struct SearchResponse {
  int64_t count = 0;
  std::vector<RemoteProduct> result;
};

// The first JSON value of body read as the search answer; whatever follows it is not read. A
// value that is not one gives the parser's or reader's "json: ..." error.
base::Result<SearchResponse> DecodeSearchResponse(std::string_view body);

// The search's body, keys in the order the catalogue is sent them:
// {"category_id":null,"dict_attrs":[],"is_domestic":null,"is_social":null,"q":"<code>"}.
std::string SearchRequestJSON(std::string_view code);

// What a look-up proposes.
struct Result {
  bool found = false;         // the catalogue knows the code
  std::string code;           // the trimmed code looked up
  int64_t count = 0;          // the catalogue's count of matches
  products::Product product;  // the proposed article; empty when nothing was found
  int64_t nct_id = 0;         // the catalogue's product id
  std::string nct_category;
  bool domestic = false;
  bool social = false;
  std::string photo_data;     // "data:<type>;base64,<bytes in standard base64 with padding>"
  std::string photo_warning;  // why the photograph is missing
};

// {"found","code","count","product","nctId","nctCategory","domestic","social","photoData",
// "photoWarning"}: count and nctId left out when 0, texts when empty, flags when false; product
// always present.
base::json::value ResultJSON(const Result& result);

class Client {
 public:
  struct Options {
    std::string endpoint;                      // the search address; empty: DefaultEndpoint()
    std::shared_ptr<httpclient::Client> http;  // null: each look-up builds its own (below)
    // The look-up's own client: each request within request_timeout; a redirect followed only
    // while fewer than three requests have been made and only to the search address's host
    // (any letter case), refused otherwise with "NCT redirect left the official host"; TLS
    // verified against the system's authorities, or those in ca_file (tests).
    base::Duration request_timeout = std::chrono::seconds(12);
    std::string ca_file;
    // The search and the photograph's download together, whichever client.
    base::Duration lookup_timeout = std::chrono::seconds(15);
  };

  // The lane server's client: the default search address, a client of its own per look-up.
  static Client New();
  explicit Client(Options options) : options_(std::move(options)) {}

  // Looks the trimmed code up. Errors (and then no Result): "введите 8–14 цифр штрихкода" (not
  // 8 to 14 ASCII digits, nothing sent), a request that cannot be made (a malformed search
  // address: httpclient's error unchanged), "НКТ не отвечает: %w" (unreachable, a time limit, a
  // refused redirect), "НКТ ответил %s" (a status other than 200, with its status line's code
  // and reason: "НКТ ответил 503 Service Unavailable"), "не удалось прочитать ответ НКТ" (an
  // answer that is not the search answer within its first 8 MiB). Nothing found is a Result
  // with found false. The first product's first visible image is downloaded; any problem with
  // it becomes photo_warning "фотография НКТ недоступна: " and the reason, never an error.
  base::Result<Result> Lookup(const base::Context& ctx, std::string_view code) const;

 private:
  std::shared_ptr<httpclient::Client> LookupClient(const std::string& endpoint) const;

  Options options_;
};

}  // namespace nct
