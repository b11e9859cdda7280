/*
 * Looks up a typed barcode in the catalogue and turns the first product of the answer into a
 * proposed product, with its picture embedded as a data URL. Client::Lookup checks the code, posts
 * the search, decodes the answer, fills the proposal and then downloads one picture, all under one
 * deadline. A failed search fails the lookup, while a failed picture only leaves a warning in the
 * result. An empty answer is a success with found unset.
 */
#include "core/nct/nct.h"

#include <sodium.h>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/httpclient/url.h"
#include "core/mimesniff/mimesniff.h"

namespace nct {

namespace {

constexpr size_t kMaxAnswer = 8 << 20;      // bytes of the search answer read
constexpr size_t kMaxPicture = 12'582'912;  // 12 MiB
constexpr int kMaxRequests = 3;             // the search (or picture) and two redirects

// Built on the first call and kept for the life of the program; initialization of a local static
// is thread-safe.
const base::Error& ErrBadCode() {
  static const base::Error err = base::Error::New("введите 8–14 цифр штрихкода");
  return err;
}

// The length macro counts the terminating NUL: 3 bytes need a buffer of 5, of which 4 characters
// remain after the resize. The variant is the standard alphabet with padding, as data URLs expect.
std::string Base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// An empty host matches nothing, not even another empty one, so addresses without a host never
// count as the same. Case is ignored, as in host names.
bool SameHost(const std::string& a, const std::string& b) { return !a.empty() && base::EqualFold(a, b); }

struct Picture {
  std::string bytes;
  std::string type;
};

// The photograph behind link, only from the search address's own host. Errors are the texts
// the warning carries.
base::Result<Picture> Download(const base::Context& ctx, httpclient::Client& client, const std::string& endpoint,
                               const std::string& link) {
  base::Result<httpclient::URL> search = httpclient::ParseURL(endpoint);
  if (!search) return base::Fail(search.error());
  base::Result<httpclient::URL> url = httpclient::ParseURL(link);
  // The parse result must be tested first, because the other conditions read through it.
  if (!url || (url->scheme != "https" && url->scheme != "http") || !SameHost(url->hostname, search->hostname)) {
    return base::Fail(base::Error::New("НКТ вернул небезопасный адрес изображения"));
  }
  base::Result<httpclient::Response> answer = client.Get(ctx, url->text);
  if (!answer) return base::Fail(answer.error());
  if (answer->status != 200) return base::Fail(base::Errorf("HTTP %d", answer->status));
  // A client from LookupClient delivers at most 12582913 bytes, one over the limit: that size
  // means too large, while 12582912 is still accepted.
  if (answer->body.empty() || answer->body.size() > kMaxPicture) {
    return base::Fail(base::Error::New("неверный размер изображения"));
  }
  // The type is judged from the bytes, not from the response's headers, and later becomes the
  // media type of the data URL.
  std::string_view type = mimesniff::Sniff(answer->body);
  if (type != "image/jpeg" && type != "image/png") return base::Fail(base::Errorf("неподдерживаемый формат %s", type));
  return Picture{std::move(answer->body), std::string(type)};
}

// The typed code becomes the sku even when the catalogue's gtin differs; it serves as the barcode
// only when gtin is empty. vat, unit and marking are fixed starting values, not taken from the
// answer.
products::Product Proposal(const std::string& code, const RemoteProduct& remote) {
  products::Product p;
  p.sku = code;
  p.ntin = remote.ntin_code;
  p.names["ru"] = std::string(base::TrimSpace(remote.name));
  p.barcodes.push_back(remote.gtin.empty() ? code : remote.gtin);
  p.vat = "16";
  p.unit = "piece";
  p.marking = "none";
  p.group = remote.category.name;
  return p;
}

}  // namespace

std::string DefaultEndpoint() { return "https://" NCT_HOST "/api/core/products/search/?limit=48&offset=0"; }

// Accepts 8 to 14 ASCII digits after trimming. The length is counted in bytes, which equals
// characters once the loop has passed; the check digit is not verified.
bool ValidCode(std::string_view code) {
  code = base::TrimSpace(code);
  if (code.size() < 8 || code.size() > 14) return false;
  for (char c : code) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The unused filters are sent as null or an empty array instead of being left out. The code goes
// in as given, so Lookup passes it already trimmed.
std::string SearchRequestJSON(std::string_view code) {
  base::json::object body;
  body["category_id"] = nullptr;
  body["dict_attrs"] = base::json::array();
  body["is_domestic"] = nullptr;
  body["is_social"] = nullptr;
  body["q"] = base::json::string(code);
  return base::MustEncodeJSON(body);
}

// found, code and product are written unconditionally, so a result with nothing found still
// carries a product object, built from a default Product.
base::json::value ResultJSON(const Result& result) {
  base::json::object out;
  out["found"] = result.found;
  out["code"] = result.code;
  base::PutOmitEmpty(out, "count", result.count);
  out["product"] = products::ProductJSON(result.product);
  base::PutOmitEmpty(out, "nctId", result.nct_id);
  base::PutOmitEmpty(out, "nctCategory", base::json::string(result.nct_category));
  base::PutOmitEmpty(out, "domestic", result.domestic);
  base::PutOmitEmpty(out, "social", result.social);
  base::PutOmitEmpty(out, "photoData", base::json::string(result.photo_data));
  base::PutOmitEmpty(out, "photoWarning", base::json::string(result.photo_warning));
  return out;
}

Client Client::New() {
  Options options;
  options.endpoint = DefaultEndpoint();
  return Client(std::move(options));
}

std::shared_ptr<httpclient::Client> Client::LookupClient(const std::string& endpoint) const {
  httpclient::Options http;
  http.timeout = options_.request_timeout;
  http.tls.ca_file = options_.ca_file;
  // The picture shares the client: one byte over its limit is read, so that a picture too large
  // is told from one just large enough. The search answer is cut to its own limit when read.
  http.max_answer = kMaxPicture + 1;
  http.truncate_answer = true;
  base::Result<httpclient::URL> search = httpclient::ParseURL(endpoint);
  std::string official = search ? search->hostname : "";
  // The host is captured by value because the callback outlives this function inside the client.
  // If the endpoint cannot be parsed the host is empty and SameHost refuses every redirect.
  http.redirect = [official](const std::string&, const std::string& to, int followed) -> base::Status {
    base::Result<httpclient::URL> target = httpclient::ParseURL(to);
    // followed values of 0 and 1 pass this limit; at 2, 2 + 1 reaches kMaxRequests and the
    // redirect is refused.
    if (followed + 1 >= kMaxRequests || !target || !SameHost(target->hostname, official)) {
      return base::Fail(base::Error::New("NCT redirect left the official host"));
    }
    return base::Ok();
  };
  return httpclient::Client::New(std::move(http));
}

base::Result<Result> Client::Lookup(const base::Context& ctx, std::string_view typed) const {
  std::string code(base::TrimSpace(typed));
  if (!ValidCode(code)) return base::Fail(ErrBadCode());
  const std::string endpoint = options_.endpoint.empty() ? DefaultEndpoint() : options_.endpoint;
  // A client set in the options is used as it is, without the limits and redirect rule of
  // LookupClient. The same client later fetches the picture.
  std::shared_ptr<httpclient::Client> client = options_.http ? options_.http : LookupClient(endpoint);

  // The deadline spans both requests, so a slow search leaves less time for the picture.
  auto [limited, cancel] = base::Context::WithTimeout(ctx, options_.lookup_timeout);
  // Calls cancel on every way out of the function, early error returns included.
  struct Cancel {
    base::Context::CancelFunc& f;
    ~Cancel() { f(); }
  } cancel_at_end{cancel};

  httpclient::Request request{"POST",
                              endpoint,
                              {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
                              SearchRequestJSON(code)};
  base::Result<httpclient::Response> answer = client->Do(limited, request);
  if (!answer) {
    // A request refused before it was sent (a malformed address) is not the catalogue's silence.
    if (base::As<httpclient::Failure>(answer.error()) == nullptr) return base::Fail(answer.error());
    return base::Fail(base::Errorf("НКТ не отвечает: %w", answer.error()));
  }
  if (answer->status != 200) {
    std::string status = std::to_string(answer->status);
    if (!answer->reason.empty()) status += " " + answer->reason;
    return base::Fail(base::Errorf("НКТ ответил %s", status));
  }
  std::string_view body(answer->body);
  // body is a view into answer, which must stay alive while it is decoded. substr takes the
  // shorter of the body and 8 MiB; a JSON value cut off there fails to parse and ends in the error
  // below.
  base::Result<SearchResponse> search = DecodeSearchResponse(body.substr(0, kMaxAnswer));
  if (!search) return base::Fail(base::Error::New("не удалось прочитать ответ НКТ"));

  Result result;
  result.code = code;
  // Here only code is set: found stays unset and the count stated by the answer is not copied.
  if (search->result.empty()) return result;
  const RemoteProduct& first = search->result.front();
  result.found = true;
  result.count = search->count;
  result.nct_id = first.id;
  result.nct_category = first.category.name;
  result.domestic = first.is_domestic;
  result.social = first.is_social;
  result.product = Proposal(code, first);

  // With a hidden image, a blank address, then A and B, only A is tried; if A fails, its error
  // becomes the warning and B is not fetched. With no visible image, both photo fields stay empty.
  for (const RemoteImage& image : first.images) {
    if (image.hidden || base::TrimSpace(image.image_url).empty()) continue;
    base::Result<Picture> picture = Download(limited, *client, endpoint, image.image_url);
    if (picture) {
      result.photo_data = "data:" + picture->type + ";base64," + Base64(picture->bytes);
    } else {
      result.photo_warning = "фотография НКТ недоступна: " + picture.error().Message();
    }
    break;  // only the first visible image is tried
  }
  return result;
}

}  // namespace nct
