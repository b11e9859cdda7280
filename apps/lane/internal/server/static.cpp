/*
 * Answers requests for static files, either from a built-in tree or from a folder on disk, with
 * conditional requests, byte ranges and content types. Both entry points turn what they find into
 * a Content and pass it to Send, which checks the preconditions first, then picks the type, then
 * applies a range. Tree files have no modification time, so the date conditions do not apply to
 * them. No entity tags are produced, so tag conditions match only the wildcard. Names that cannot
 * be served end as the same plain 404.
 */
#include "apps/lane/internal/server/static.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/mimesniff/mimesniff.h"

namespace server {

namespace {

Response NotFound() { return Text(404, "404 page not found"); }

struct Ext {
  std::string_view ext;
  std::string_view type;
};

// Searched from top to bottom for an exact match. Keys need the dot and lower case, because
// TypeByExtension lowers the extension before it compares.
constexpr Ext kTypes[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
};

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string HTTPDate(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm parts {};
  gmtime_r(&t, &parts);
  char out[64];
  // The day and month names follow the process's C locale, so they are the English ones HTTP needs
  // only while that locale is unchanged.
  size_t n = strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return std::string(out, n);
}

// An HTTP date in any of its three forms; none when it is none of them.
std::optional<int64_t> ParseHTTPDate(const std::string& text) {
  // The whole text must be used up by one format, so trailing characters make it no date. timegm
  // reads the parts as UTC, whatever the machine's time zone.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    struct tm parts {};
    const char* end = strptime(text.c_str(), format, &parts);
    if (end != nullptr && *end == '\0') return static_cast<int64_t>(timegm(&parts));
  }
  return std::nullopt;
}

// The file to send: its bytes and, for a file on disk, its modification time in whole seconds.
struct Content {
  // For a disk file this views owned in the same object, so a copied or moved Content could point
  // into the old one. It is passed by reference only.
  std::string_view bytes;
  std::string owned;  // the bytes read from disk; bytes views it
  std::optional<int64_t> modified;
  std::string name;
};

// Whether an If-Match or If-None-Match list matches a resource without an entity tag.
bool MatchesAny(std::string_view list) {
  // No entity tag is ever sent, so any listed tag is a mismatch and only the wildcard matches.
  list = base::TrimSpace(list);
  return list == "*";
}

// kNone means that the condition is absent or cannot be judged, such as an unreadable date, and
// the request then goes on as if it had not been sent.
enum class Check { kNone, kTrue, kFalse };

// Go's order: If-Match, If-Unmodified-Since; If-None-Match, If-Modified-Since. A reply when
// the conditions stop the request.
std::optional<Response> Preconditions(const Request& request, const Content& content) {
  bool get = request.method == "GET" || request.method == "HEAD";
  Check match = Check::kNone;
  // A present If-Match hides If-Unmodified-Since, even when the latter would decide otherwise. The
  // pair below works the same way.
  if (std::string header = request.headers.Get("If-Match"); !header.empty()) {
    match = MatchesAny(header) ? Check::kTrue : Check::kFalse;
  } else if (std::string since = request.headers.Get("If-Unmodified-Since"); !since.empty() && content.modified) {
    if (std::optional<int64_t> date = ParseHTTPDate(since))
      match = *content.modified <= *date ? Check::kTrue : Check::kFalse;
  }
  if (match == Check::kFalse) return Text(412, "412 precondition failed");
  Check none_match = Check::kNone;
  if (std::string header = request.headers.Get("If-None-Match"); !header.empty()) {
    // The sense is reversed here: kFalse means the client's copy is still good. Any listed tag
    // gives kTrue, so the file is sent.
    none_match = MatchesAny(header) ? Check::kFalse : Check::kTrue;
  } else if (std::string since = request.headers.Get("If-Modified-Since"); !since.empty() && get && content.modified) {
    if (std::optional<int64_t> date = ParseHTTPDate(since)) {
      none_match = *content.modified <= *date ? Check::kFalse : Check::kTrue;
    }
  }
  // Reading methods get 304 without a body, and any other method gets 412.
  if (none_match == Check::kFalse) {
    if (!get) return Text(412, "412 precondition failed");
    Response response;
    response.status = 304;
    if (content.modified) response.headers.Set("Last-Modified", HTTPDate(*content.modified));
    return response;
  }
  return std::nullopt;
}

struct Range {
  uint64_t start = 0;
  uint64_t length = 0;
};

// The ranges of "bytes=..." over size bytes; none when the header is malformed; an empty list
// when no range is satisfiable.
std::optional<std::vector<Range>> ParseRanges(std::string_view header, uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return std::nullopt;
  std::vector<Range> ranges;
  // Remembers that a well-formed range lay outside the file, so that an empty result can be told
  // from a header that named no range at all.
  bool any_unsatisfiable = false;
  std::string_view rest = header.substr(kPrefix.size());
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = base::TrimSpace(rest.substr(0, comma));
    if (!item.empty()) {
      size_t dash = item.find('-');
      if (dash == std::string_view::npos) return std::nullopt;
      std::string_view first = base::TrimSpace(item.substr(0, dash));
      std::string_view last = base::TrimSpace(item.substr(dash + 1));
      auto number = [](std::string_view text) -> std::optional<uint64_t> {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        base::Result<uint64_t> value = base::ParseUint(text);
        if (!value) return std::nullopt;
        return *value;
      };
      if (first.empty()) {
        std::optional<uint64_t> suffix = number(last);
        if (!suffix) return std::nullopt;
        if (*suffix == 0 || size == 0) {
          any_unsatisfiable = true;
        } else {
          // The last n bytes: "-200" of 1000 gives start 800 and length 200, and "-5000" is cut to
          // the whole file.
          uint64_t n = std::min(*suffix, size);
          ranges.push_back(Range{.start = size - n, .length = n});
        }
      } else {
        std::optional<uint64_t> start = number(first);
        if (!start) return std::nullopt;
        if (*start >= size) {
          any_unsatisfiable = true;
        } else if (last.empty()) {
          ranges.push_back(Range{.start = *start, .length = size - *start});
        } else {
          std::optional<uint64_t> end = number(last);
          if (!end || *end < *start) return std::nullopt;
          // Both ends are inclusive. "900-2000" of 1000 bytes stops at 999 and has length 100.
          // size is above zero here, since start is below it, so size - 1 cannot wrap.
          uint64_t stop = std::min(*end, size - 1);
          ranges.push_back(Range{.start = *start, .length = stop - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  // A header of nothing but commas and spaces counts as malformed.
  if (ranges.empty() && !any_unsatisfiable) return std::nullopt;
  return ranges;
}

// If-Range: the Range counts only when the validator names this very content.
bool RangeStillApplies(const Request& request, const Content& content) {
  std::string header = request.headers.Get("If-Range");
  if (header.empty()) return true;
  if (header.starts_with('"') || header.starts_with("W/")) return false;  // no entity tag here
  std::optional<int64_t> date = ParseHTTPDate(header);
  // The date must be equal, not merely later. When it is not, the Range is ignored and the whole
  // file is sent.
  return date && content.modified && *date == *content.modified;
}

Response Send(const Request& request, const Content& content) {
  if (std::optional<Response> stopped = Preconditions(request, content)) return *stopped;
  Response response;
  std::string_view type = TypeByExtension(content.name);
  // Sniffing is only for unknown extensions and looks at the full content, before any range is
  // cut, so each part gets the type of the whole.
  response.headers.Set("Content-Type", std::string(type.empty() ? mimesniff::Sniff(content.bytes) : type));
  response.headers.Set("Accept-Ranges", "bytes");
  if (content.modified) response.headers.Set("Last-Modified", HTTPDate(*content.modified));
  std::string_view bytes = content.bytes;
  if (std::string header = request.headers.Get("Range"); !header.empty() && RangeStillApplies(request, content)) {
    std::optional<std::vector<Range>> ranges = ParseRanges(header, bytes.size());
    // Both cases are 416 and differ only in text. The Content-Range with a star tells the client
    // the real size.
    if (!ranges || ranges->empty()) {
      Response refused = Text(416, "invalid range: failed to overlap");
      if (!ranges) refused = Text(416, "invalid range");
      refused.headers.Set("Content-Range", base::Sprintf("bytes */%d", bytes.size()));
      return refused;
    }
    // With several ranges none is applied: the status stays as it was and the whole file goes out.
    if (ranges->size() == 1) {
      const Range& range = ranges->front();
      response.status = 206;
      response.headers.Set("Content-Range",
                           base::Sprintf("bytes %d-%d/%d", range.start, range.start + range.length - 1, bytes.size()));
      bytes = bytes.substr(range.start, range.length);
    }
  }
  // Bytes read from disk die with the caller's Content and must be copied. Tree bytes are passed
  // on as a view, so they have to outlive the response.
  if (!content.owned.empty()) {
    response.body = std::string(bytes);
  } else {
    response.static_body = bytes;
  }
  return response;
}

}  // namespace

std::string_view TypeByExtension(std::string_view name) {
  // Only the last path element counts, so a dot in a folder name gives no extension. "a/b.min.JS"
  // yields ".js".
  size_t slash = name.rfind('/');
  std::string_view base_name = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base_name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext = base::ToLower(base_name.substr(dot));
  for (const Ext& known : kTypes) {
    if (known.ext == ext) return known.type;
  }
  return {};
}

Response ServeTreeFile(const Request& request, const ui::FS& tree, std::string_view name) {
  base::Result<ui::File> file = tree.Open(name);
  if (!file || file->dir) return NotFound();
  Content content{.bytes = file->data, .owned = {}, .modified = std::nullopt, .name = std::string(name)};
  return Send(request, content);
}

Response ServeFolderFile(const Request& request, const std::string& folder, std::string_view name) {
  // A zero byte must be refused here, because c_str() would end the name at it and another file
  // would be opened.
  if (!ui::ValidName(name) || name == "." || name.find('\0') != std::string_view::npos) return NotFound();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return NotFound();
  // Down the name one element at a time, never through a link.
  std::string_view rest = name;
  int fd = -1;
  while (true) {
    size_t slash = rest.find('/');
    std::string element(rest.substr(0, slash));
    bool last = slash == std::string_view::npos;
    // O_NOFOLLOW makes a link at this element fail, and O_DIRECTORY demands a folder for all but
    // the last. O_NONBLOCK keeps the open from hanging when the name is a pipe.
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    int next = ::openat(dir, element.c_str(), flags);
    ::close(dir);
    if (next < 0) return NotFound();
    if (last) {
      fd = next;
      break;
    }
    // The folder just opened becomes the base of the next step, and its parent is already closed,
    // so only one descriptor is held at a time.
    dir = next;
    rest = rest.substr(slash + 1);
  }
  struct stat info {};
  // Asks about the open descriptor, not the path, so the file checked is the very file read below.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return NotFound();
  }
  Content content;
  content.name = std::string(name);
  content.modified = static_cast<int64_t>(info.st_mtim.tv_sec);
  content.owned.resize(static_cast<size_t>(info.st_size));
  size_t got = 0;
  // A read may return less than asked, so it goes on until the size seen by fstat is reached, the
  // file ends or an error comes.
  while (got < content.owned.size()) {
    ssize_t n = ::read(fd, content.owned.data() + got, content.owned.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file that shrank or failed midway is cut to what was read. bytes is set only after this, as
  // resizing could invalidate the view.
  content.owned.resize(got);
  content.bytes = content.owned;
  return Send(request, content);
}

}  // namespace server
