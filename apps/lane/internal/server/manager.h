// The manager routes under /api/manager/ (documents, edits, the national catalogue look-up, the
// spreadsheet import, photographs, the audit list) and the back-office feed endpoint
// /api/import/products. Each manager route passes the manager gate first (manager_gate.h), then
// a route the lane may not serve while a shop server manages it ("local") refuses with 409, and
// only then is the body looked at. The feed endpoint has no session: its token is checked first,
// compared in constant time, before anything else is asked of the lane.
//
// Nothing a request brings (a body, the feed token) is ever written to the log.
#pragma once

#include <cstddef>
#include <string_view>

namespace server {

// Body limits. An edit, a photograph and the feed are read up to their limit and a longer body
// arrives cut (an edit or feed then fails its decoder); a photograph's limit is one byte over
// what the photo store takes, so that it sees an upload that is too large; a workbook over
// kSheetBytes is refused with 413.
inline constexpr size_t kEditBodyLimit = 4 * 1024 * 1024;
inline constexpr size_t kLookupBodyLimit = 4096;
inline constexpr size_t kSheetBytes = 32 * 1024 * 1024;
inline constexpr size_t kSheetBodyLimit = kSheetBytes + 1;
inline constexpr size_t kPhotoBodyLimit = 12 * 1024 * 1024 + 1;
inline constexpr size_t kFeedBodyLimit = 64 * 1024 * 1024;

// How many audit entries the list gives when the request names no usable count, and the most
// it gives.
inline constexpr int kAuditDefault = 100;
inline constexpr int kAuditMost = 500;

// Whether presented equals expected, examining every byte of expected (and as many of
// presented) whatever the first difference, so that the time taken says nothing about where a
// guess went wrong; a presented text of another length is compared against expected itself and
// then refused. Bytes is any type with size() and operator[] giving a byte (std::string_view in
// the lane; a counting view in the tests).
template <typename Bytes>
bool ConstantTimeEqual(const Bytes& presented, const Bytes& expected) {
  const size_t n = expected.size();
  const bool same_length = presented.size() == n;
  const Bytes& other = same_length ? presented : expected;
  unsigned difference = same_length ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    difference |= static_cast<unsigned>(static_cast<unsigned char>(other[i]) ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

// The audit list's count from the "limit" query value: a decimal number of ASCII digits alone
// from 1 to kAuditMost is used as it is; anything else (missing, 0, over kAuditMost, a sign,
// blanks, not a number) gives kAuditDefault.
int AuditCount(std::string_view limit);

}  // namespace server
