// The catalogue's search answer, read leniently as the catalogue's own clients read it.
#include "core/base/json.h"
#include "core/nct/nct.h"

namespace nct {

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      RemoteCategory& out) {
  // The lambda only pairs keys with fields; path and mode are handed on unchanged, so the caller
  // decides how strict the reading is.
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, RemoteCategory& c) {
    r.Read("id", c.id).Read("name", c.name).Read("full_code", c.full_code);
  });
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      RemoteImage& out) {
  // image_url and hidden decide which picture Lookup tries to fetch.
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, RemoteImage& i) {
    r.Read("image_url", i.image_url).Read("hidden", i.hidden).Read("order", i.order);
  });
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      RemoteProduct& out) {
  // category and images are read by the two overloads above, so a change to their keys also
  // changes what a product accepts.
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, RemoteProduct& p) {
    r.Read("id", p.id)
        .Read("name", p.name)
        .Read("gtin", p.gtin)
        .Read("kztin_code", p.kztin_code)
        .Read("ntin_code", p.ntin_code)
        .Read("is_domestic", p.is_domestic)
        .Read("is_social", p.is_social)
        .Read("category", p.category)
        .Read("images", p.images);
  });
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      SearchResponse& out) {
  // count is the number stated in the answer, not the size of result, and the two are not
  // compared.
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, SearchResponse& s) {
    r.Read("count", s.count).Read("result", s.result);
  });
}

// Fails at either of two stages: the bytes are not JSON, or a value does not fit its field. The
// response is local, so a partly filled one never reaches the caller.
base::Result<SearchResponse> DecodeSearchResponse(std::string_view body) {
  base::Result<base::json::value> value = base::ParseFirstJSON(body);
  if (!value) return base::Fail(value.error());
  SearchResponse response;
  if (base::Status read = base::ReadJSONValue(*value, {}, base::DecodeMode::kLenient, response); !read) {
    return base::Fail(read.error());
  }
  return response;
}

}  // namespace nct
