/*
 * Implements the parts of the request and reply types that need no socket: field lookup, decoding
 * of paths and queries, and the builders of common replies. A Request keeps its path and query
 * escaped, and decoding happens anew on each call, with malformed escapes turned into an empty or
 * absent result instead of an error. Query lookups share one pair walker and stop at the first
 * match. The JSON replies all go through JSON, so they have the same content type and closing line
 * feed.
 */
#include "apps/lane/internal/server/http.h"

#include "core/base/text.h"

namespace server {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // A negative result marks a character that is no hex digit, since 0 is a valid value.
  return -1;
}

// Percent-decoding; plus_is_space for query texts. None when an escape is malformed.
std::optional<std::string> Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Two characters must follow the percent sign: "%4" has size 2 and is refused, "%41" has
      // size 3 and passes.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For "%2F" this is 2 * 16 + 15 = 47, the slash.
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits; the loop's own step moves past the percent sign.
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> UnescapePath(std::string_view text) { return Unescape(text, false); }

// An absent field and one with an empty value look the same here; Has tells them apart.
std::string Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (base::EqualFold(key, name)) return value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& field : fields_) {
    if (base::EqualFold(field.first, name)) return true;
  }
  return false;
}

void Headers::Set(std::string_view name, std::string value) {
  // Old fields go first and the new one is appended, so a replaced field moves to the end and
  // takes the letter case of the new name.
  std::erase_if(fields_, [&](const auto& field) { return base::EqualFold(field.first, name); });
  fields_.emplace_back(std::string(name), std::move(value));
}

// Keeps fields of the same name that are already there; Get still gives the earliest.
void Headers::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

std::string Request::UnescapedPath() const { return Unescape(path, false).value_or(""); }

namespace {

// Calls each(key, value) with the raw texts of the query's pairs until it returns true.
template <typename F>
void EachQueryPair(std::string_view query, F&& each) {
  size_t start = 0;
  // The bound is inclusive so that an empty last piece is still a valid substr. For "a=1&b", size
  // 5, the pieces start at 0 and 4, and then start becomes 6 and the loop ends.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      // Splits at the first "=", so "a=b=c" gives the key "a" and the value "b=c"; without any "="
      // the whole pair is the key and the value is empty.
      size_t equals = pair.find('=');
      std::string_view key = pair.substr(0, equals);
      std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
      if (each(key, value)) return;
    }
    start = end + 1;
  }
}

}  // namespace

// Compares decoded names, so an escaped spelling of the key matches too. With "q=%zz&q=ok" the
// first pair is passed over and "ok" is returned.
std::string Request::QueryValue(std::string_view key) const {
  std::string found;
  EachQueryPair(query, [&](std::string_view k, std::string_view v) {
    std::optional<std::string> name = Unescape(k, true);
    if (!name || *name != key) return false;
    std::optional<std::string> value = Unescape(v, true);
    if (!value) return false;  // a pair that does not decode is passed over
    found = std::move(*value);
    return true;
  });
  return found;
}

bool Request::HasQuery(std::string_view key) const {
  bool has = false;
  EachQueryPair(query, [&](std::string_view k, std::string_view v) {
    std::optional<std::string> name = Unescape(k, true);
    // Overwritten for each pair, which is correct because returning true ends the walk before a
    // later pair could reset it. A pair whose value does not decode does not count, in line with
    // QueryValue.
    has = name && *name == key && Unescape(v, true).has_value();
    return has;
  });
  return has;
}

std::string Request::Param(std::string_view name) const {
  // The map's transparent comparison allows a lookup by string_view without building a string.
  auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

Response JSON(int status, const base::json::value& value) {
  Response response;
  response.status = status;
  response.headers.Set("Content-Type", "application/json; charset=utf-8");
  response.body = base::MustEncodeJSON(value);
  response.body.push_back('\n');
  return response;
}

Response Error(int status, std::string_view text) {
  base::json::object object;
  object["error"] = base::json::string(text);
  return JSON(status, object);
}

Response OK() {
  base::json::object object;
  object["ok"] = true;
  return JSON(200, object);
}

Response Text(int status, std::string_view message) {
  Response response;
  response.status = status;
  response.headers.Set("Content-Type", "text/plain; charset=utf-8");
  // Tells browsers to keep to the declared type, so that a message quoting request text is not
  // taken for HTML.
  response.headers.Set("X-Content-Type-Options", "nosniff");
  response.body = std::string(message);
  response.body.push_back('\n');
  return response;
}

base::json::object SortedObject(const std::map<std::string, base::json::value>& map) {
  base::json::object object;
  object.reserve(map.size());
  // The map is walked in ascending key order and the object keeps the order of insertion, which
  // together give the sorted output.
  for (const auto& [key, value] : map) object[key] = value;
  return object;
}

// The views refer to string literals, so they stay valid for the whole run.
std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 416:
      return "Requested Range Not Satisfiable";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

}  // namespace server
