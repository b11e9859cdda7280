// Method-and-path routing. A pattern is "[METHOD ]PATH": with a method it answers only that
// method (GET also answers HEAD), without one every method. PATH is matched segment by segment
// against the request's escaped path, each segment unescaped before it is compared, so
// "a%2Fb" is one segment; "{name}" takes one whole segment (its value, unescaped, in
// Request::params); a PATH ending in "/" also takes every path below it ("/photos/",
// "/" for everything). The most specific matching pattern wins: a whole-path pattern over a
// subtree, a longer subtree over a shorter one, at the first differing segment a literal over
// "{name}", and a pattern with a method over one without. A request that no pattern takes gets
// 404 "404 page not found"; so does a path holding a "." or ".." segment (also escaped), which
// no route ever sees. Order of registration does not matter.
//
// Register everything before serving; afterwards Serve and BodyLimit are safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/lane/internal/server/http.h"

namespace server {

using Route = std::function<Response(Request&)>;

// The body bound of a route that reads no body.
inline constexpr size_t kNoBody = 64 * 1024;

class Router : public Handler {
 public:
  // Adds a route; body_limit bounds its request bodies (see Handler::BodyLimit). A malformed
  // pattern or one registered twice ends the process (a programming fault).
  void Handle(std::string_view pattern, Route route, size_t body_limit = kNoBody);

  size_t BodyLimit(const Request& head) const override;
  Response Serve(Request& request) override;

 private:
  struct Segment {
    std::string text;
    bool wildcard = false;  // {name}; text holds the name
  };
  struct Entry {
    std::string pattern;
    std::string method;  // empty: every method
    std::vector<Segment> segments;
    bool subtree = false;
    Route route;
    size_t body_limit = kNoBody;
  };

  // The best entry for the method and the unescaped segments; null when none.
  const Entry* Match(std::string_view method, const std::vector<std::string>& segments) const;
  static bool MoreSpecific(const Entry& a, const Entry& b);

  std::vector<Entry> entries_;
};

// The request path's segments, each unescaped: "/a%2Fb/c" gives {"a/b", "c"}, "/x/" gives
// {"x", ""}, "/" gives {""}. None when an escape is malformed, the path does not begin with "/"
// or a segment is "." or "..".
std::optional<std::vector<std::string>> PathSegments(std::string_view escaped_path);

}  // namespace server
