#include <algorithm>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/release/release.h"

namespace release {

namespace {

// The text without surrounding white space and without one leading "v".
std::string_view Bare(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

bool AllDigits(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string Build::String() const {
  if (commit.empty()) return version;
  return version + " (" + commit + ")";
}

bool Build::Released() const {
  // ParseVersion is given the version itself: given what Bare left, it would drop a second "v"
  // and the blanks after it, and "vv2.7.2" would pass for a release.
  if (Bare(version).find_first_of("-+") != std::string_view::npos) return false;
  return ParseVersion(version).has_value();
}

std::string Version::String() const { return base::Sprintf("%d.%d.%d", major, minor, patch); }

base::Result<Version> ParseVersion(std::string_view text) {
  std::string_view core = Bare(text);
  core = core.substr(0, core.find_first_of("-+"));
  int64_t parts[3] = {};
  size_t count = 0;
  bool ok = true;
  for (size_t start = 0; ok;) {
    size_t dot = core.find('.', start);
    std::string_view part = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Digits only: the integer reader would take a sign; beyond 64 bits it refuses, never wraps.
    base::Result<int64_t> n = AllDigits(part) ? base::ParseInt(part) : base::Fail(base::ErrSyntax());
    ok = n.has_value() && count < 3;
    if (ok) parts[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!ok || count != 3) return base::Fail(base::Errorf("release: %q is not a version like 1.4.2", core));
  return Version{.major = parts[0], .minor = parts[1], .patch = parts[2]};
}

}  // namespace release
