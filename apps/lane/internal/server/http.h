// The lane server's view of HTTP: a request as the engine read it, the reply a handler gives,
// the Handler interface the engine runs, and the reply conventions every handler of the lane
// server follows (JSON, {"error": ...} refusals, plain-text failures, {"ok": true}).
// No Beast type appears here: the engine (engine.cpp) is the one place that speaks the wire.
// Plain values; a Request belongs to the one task serving it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/json.h"

namespace server {

struct Upgraded;  // upgrade.h

// Header fields in their order; names compare without regard to letter case.
class Headers {
 public:
  // The first value of name; empty when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of that name with one.
  void Set(std::string_view name, std::string value);
  void Add(std::string name, std::string value);
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method{};  // as sent: "GET", "HEAD", "POST", ...
  std::string target{};  // the request target as sent: "/api/search?q=%D0%BC"
  std::string path{};    // its path, still escaped: "/api/manager/reports/a%2Fb"
  std::string query{};   // its query without the "?", still escaped
  Headers headers{};
  std::string body{};
  // The body was longer than the route's limit: body holds at most the limit's bytes (perhaps
  // none), a decode of it must fail, and the connection closes after the reply.
  bool body_cut = false;
  std::string remote{};   // the peer's address without its port: "127.0.0.1", "::1"
  bool loopback = false;  // the peer is this machine (127.0.0.0/8, ::1, ::ffff:127.0.0.0/104)
  // Ends when the server's shutdown has run out of time, and once the reply is written.
  base::Context ctx = base::Context::Background();
  // The values of the route pattern's {name} segments, unescaped (the router fills it).
  std::map<std::string, std::string, std::less<>> params{};

  // The path unescaped ("/a%2Fb" gives "/a/b"); empty when an escape is malformed.
  std::string UnescapedPath() const;
  // The first value of a query key, unescaped ("+" is a blank); empty when absent.
  std::string QueryValue(std::string_view key) const;
  // Whether the query holds the key at all.
  bool HasQuery(std::string_view key) const;
  // The value of a {name} of the route pattern; empty when the pattern has none of that name.
  std::string Param(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers{};
  std::string body{};
  // When not empty, sent in place of body without a copy: bytes that live for the whole run
  // (the built-in screen files).
  std::string_view static_body{};
  bool close = false;  // close the connection after this reply
  // Set by a WebSocket route: the engine writes nothing, stops reading, and hands the
  // connection to this function (see upgrade.h), on a task of the handlers.
  std::function<void(Upgraded&)> upgrade{};

  std::string_view Body() const { return static_body.empty() ? std::string_view(body) : static_body; }
};

// What the engine runs. Safe from any thread: the engine calls it from many tasks at once.
class Handler {
 public:
  virtual ~Handler() = default;
  // The most body bytes the request may bring, decided from its head (the body is empty);
  // a longer body reaches Serve cut (body_cut).
  virtual size_t BodyLimit(const Request& head) const = 0;
  // The reply. A HEAD request is answered with the reply's head alone.
  virtual Response Serve(Request& request) = 0;
};

// --- Reply conventions ---

// writeJSON: "Content-Type" "application/json; charset=utf-8", the value's JSON ("<", ">" and
// "&" escaped, invalid UTF-8 as U+FFFD) and a line feed. Objects keep their keys' order: build
// an object from a map through SortedObject so that its keys come out in byte order.
Response JSON(int status, const base::json::value& value);
// {"error": text}.
Response Error(int status, std::string_view text);
// {"ok": true} with status 200.
Response OK();
// A plain-text failure: "text/plain; charset=utf-8", the message and a line feed.
Response Text(int status, std::string_view message);
// A JSON object with the map's keys in ascending byte order.
base::json::object SortedObject(const std::map<std::string, base::json::value>& map);

// Percent-decoding of a path text ("+" stays); none when an escape is malformed.
std::optional<std::string> UnescapePath(std::string_view text);

// The standard reason phrase of a status ("Not Found"); "Unknown" for others.
std::string_view StatusText(int status);

}  // namespace server
