/*
 * Parses route patterns into segment lists when they are registered and picks one entry for each
 * request by scanning them all. Handle checks a pattern and appends it; Match compares a split
 * path with every entry and lets MoreSpecific choose between those that fit. BodyLimit and Serve
 * both go through PathSegments and Match, so the bound for a request's body belongs to the same
 * route that then answers it.
 */
#include "apps/lane/internal/server/router.h"

#include <cstdio>
#include <cstdlib>

namespace server {

std::optional<std::vector<std::string>> PathSegments(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::vector<std::string> segments;
  size_t start = 1;
  while (true) {
    size_t slash = path.find('/', start);
    // After a trailing slash, start equals the path's length and substr gives an empty piece:
    // "/x/" yields "x", then "".
    std::string_view raw = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    std::optional<std::string> segment = UnescapePath(raw);
    // Compared after unescaping, so "%2e%2E" is refused just like "..".
    if (!segment || *segment == "." || *segment == "..") return std::nullopt;
    segments.push_back(std::move(*segment));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

void Router::Handle(std::string_view pattern, Route route, size_t body_limit) {
  auto die = [&](const char* why) {
    // A string_view need not end in a null byte, so the length is passed with the pointer.
    std::fprintf(stderr, "server: route %.*s: %s\n", static_cast<int>(pattern.size()), pattern.data(), why);
    std::abort();
  };
  Entry entry;
  entry.pattern = std::string(pattern);
  entry.route = std::move(route);
  entry.body_limit = body_limit;
  std::string_view path = pattern;
  if (size_t blank = pattern.find(' '); blank != std::string_view::npos) {
    entry.method = std::string(pattern.substr(0, blank));
    path = pattern.substr(blank + 1);
  }
  if (!path.starts_with('/')) die("the path must begin with /");
  entry.subtree = path.ends_with('/');
  // Drops the leading slash and, for a subtree, the trailing one: "/photos/" has 8 characters, so
  // 6 are taken from position 1, giving "photos".
  std::string_view rest = path.substr(1, entry.subtree ? path.size() - 2 : std::string_view::npos);
  // The pattern "/" becomes a subtree without segments, which fits every path that PathSegments
  // accepts.
  if (entry.subtree && path.size() == 1) rest = {};
  for (size_t start = 0; !rest.empty();) {
    size_t slash = rest.find('/', start);
    std::string_view text = rest.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (text.empty()) die("empty segment");
    Segment segment;
    if (text.starts_with('{') && text.ends_with('}')) {
      segment.wildcard = true;
      segment.text = std::string(text.substr(1, text.size() - 2));
      if (segment.text.empty()) die("a wildcard needs a name");
    } else {
      if (text.find_first_of("{}") != std::string_view::npos) die("braces only around a whole segment");
      segment.text = std::string(text);
    }
    entry.segments.push_back(std::move(segment));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (const Entry& other : entries_) {
    if (other.method != entry.method || other.subtree != entry.subtree ||
        other.segments.size() != entry.segments.size()) {
      continue;
    }
    bool same = true;
    for (size_t i = 0; i < entry.segments.size() && same; ++i) {
      const Segment &a = other.segments[i], &b = entry.segments[i];
      // Wildcard names do not count: "/a/{x}" and "/a/{y}" take the same paths and are duplicates.
      same = a.wildcard == b.wildcard && (a.wildcard || a.text == b.text);
    }
    if (same) die("registered twice");
  }
  entries_.push_back(std::move(entry));
}

// Meant for two entries that fit the same request, so two whole-path entries have equally many
// segments. For "/api/manager/reports/x", "manager" beats "{part}" at the second segment.
bool Router::MoreSpecific(const Entry& a, const Entry& b) {
  if (a.subtree != b.subtree) return !a.subtree;
  if (a.subtree && a.segments.size() != b.segments.size()) return a.segments.size() > b.segments.size();
  size_t n = std::min(a.segments.size(), b.segments.size());
  for (size_t i = 0; i < n; ++i) {
    if (a.segments[i].wildcard != b.segments[i].wildcard) return !a.segments[i].wildcard;
  }
  return !a.method.empty() && b.method.empty();
}

// The pointer leads into entries_, so adding a route afterwards may leave it dangling.
const Router::Entry* Router::Match(std::string_view method, const std::vector<std::string>& segments) const {
  const Entry* best = nullptr;
  for (const Entry& entry : entries_) {
    if (!entry.method.empty() && entry.method != method && !(entry.method == "GET" && method == "HEAD")) continue;
    // A subtree needs at least one segment beyond its own. "/photos/" splits into "photos" and ""
    // and fits the pattern "/photos/"; "/photos" has one segment and does not.
    if (entry.subtree ? segments.size() <= entry.segments.size() : segments.size() != entry.segments.size()) continue;
    bool matches = true;
    for (size_t i = 0; i < entry.segments.size() && matches; ++i) {
      // A wildcard refuses an empty segment, so "/reports/" does not reach "/reports/{name}".
      matches = entry.segments[i].wildcard ? !segments[i].empty() : entry.segments[i].text == segments[i];
    }
    if (matches && (best == nullptr || MoreSpecific(entry, *best))) best = &entry;
  }
  return best;
}

size_t Router::BodyLimit(const Request& head) const {
  std::optional<std::vector<std::string>> segments = PathSegments(head.path);
  if (!segments) return kNoBody;
  const Entry* entry = Match(head.method, *segments);
  return entry ? entry->body_limit : kNoBody;
}

Response Router::Serve(Request& request) {
  std::optional<std::vector<std::string>> segments = PathSegments(request.path);
  const Entry* entry = segments ? Match(request.method, *segments) : nullptr;
  // A path registered only under other methods ends here too, with 404 and not 405.
  if (entry == nullptr) return Text(404, "404 page not found");
  for (size_t i = 0; i < entry->segments.size(); ++i) {
    if (entry->segments[i].wildcard) request.params[entry->segments[i].text] = (*segments)[i];
  }
  return entry->route(request);
}

}  // namespace server
