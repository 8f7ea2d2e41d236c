// Global operator new and delete that keep a count of the bytes held. Each
// block carries its size in front of it.
#include "bench/heap_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Counts the bytes callers asked for, without the prefixes. Both counters are atomic because any
// thread may allocate.
std::atomic<size_t> held{0};
std::atomic<size_t> peak{0};

// Keeps the user's block aligned for any type.
constexpr size_t kPrefix = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t) : sizeof(size_t);

void* Allocate(size_t size) noexcept {
  void* block = std::malloc(size + kPrefix);
  if (block == nullptr) return nullptr;
  *static_cast<size_t*>(block) = size;
  const size_t now = held.fetch_add(size) + size;
  // Raises the peak to `now` unless it is already as high. A failed exchange reloads `before`, so
  // the loop ends once another thread has stored a larger value.
  size_t before = peak.load();
  while (now > before && !peak.compare_exchange_weak(before, now)) {
  }
  return static_cast<char*>(block) + kPrefix;
}

void Release(void* user) noexcept {
  if (user == nullptr) return;
  // Steps back to the start of the malloc block, where Allocate stored the size; only pointers
  // from Allocate may come here.
  void* block = static_cast<char*>(user) - kPrefix;
  held.fetch_sub(*static_cast<size_t*>(block));
  std::free(block);
}

void* AllocateOrThrow(size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

// The forms of new and delete are replaced together, because Release relies on the prefix that
// Allocate writes.
void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, size_t) noexcept { Release(block); }
void operator delete[](void* block, size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }

namespace bench {

// Restarts the shared peak at what is held now and returns the growth above it: 1,000 bytes at the
// start and a peak of 5,000 give 4,000. Calls must not overlap, and allocations by other threads
// count too.
size_t PeakHeapDuring(const std::function<void()>& work) {
  const size_t start = held.load();
  peak.store(start);
  work();
  return peak.load() - start;
}

}  // namespace bench
