// Tests only: the largest single allocation through operator new made on this thread while a
// probe lives. The test binary that includes this replaces the global operator new and delete
// (alloc_probe.cpp) with versions over malloc and free that take note when a probe is active.
#pragma once

#include <cstddef>

namespace photos {

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;
  // The largest request seen since the probe was made, in bytes.
  size_t Largest() const;
};

}  // namespace photos
