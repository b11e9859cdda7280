/*
 * Routes the global operator new and delete through malloc and free, and notes the largest request
 * while a probe is active. The flag and the maximum belong to the thread, not to the probe object,
 * so other threads' allocations don't count and a new probe starts again from zero.
 */
#include "core/photos/alloc_probe.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool probing = false;
thread_local size_t largest = 0;

void* Allocate(size_t size) {
  if (probing && size > largest) largest = size;
  // malloc(0) may return null, which operator new would take for exhausted memory.
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace photos {

AllocationProbe::AllocationProbe() {
  probing = true;
  largest = 0;
}
AllocationProbe::~AllocationProbe() { probing = false; }
size_t AllocationProbe::Largest() const { return largest; }

}  // namespace photos

void* operator new(size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
