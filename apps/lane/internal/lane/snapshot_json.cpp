// The documents' JSON, written straight into one string: they are rebuilt for every change of
// the lane and for every open screen, so no value tree is built first.
#include "apps/lane/internal/lane/records_json.h"
#include "apps/lane/internal/lane/snapshot.h"

namespace lane {

std::string EncodeSnapshot(const Snapshot& s) {
  std::string out;
  out.reserve(1024 + 512 * s.lines.size());
  kSnapshotJSON.Append(out, s);
  return out;
}

std::string EncodeAttendantView(const AttendantView& v) {
  std::string out;
  size_t lines = 0;
  for (const LaneCard& card : v.lanes) lines += card.lines.size() + card.requests.size();
  out.reserve(512 + 512 * lines);
  kAttendantViewJSON.Append(out, v);
  return out;
}

}  // namespace lane
