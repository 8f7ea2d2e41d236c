// BigBuffer: huge-page-friendly blocks on Linux, heap blocks elsewhere.
#include "platform/big_buffer.h"

#include <cstdint>
#include <cstring>
#include <new>

// Under AddressSanitizer the blocks are heap blocks of the size asked, so
// that any access past their end is caught.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#define CBF_HUGE_PAGE_BLOCKS 1
#include <sys/mman.h>
#endif

namespace platform {

namespace {

#ifdef CBF_HUGE_PAGE_BLOCKS
constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundUp(size_t size) { return (size + kHugePage - 1) / kHugePage * kHugePage; }

// Maps a little more than asked and gives back what lies outside the 2 MiB
// boundaries, so that the whole block can be made of huge pages.
uint8_t* Allocate(size_t size) {
  if (size > SIZE_MAX - kHugePage) return nullptr;
  const size_t mapped = size + kHugePage;
  void* block = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  uint8_t* const start = static_cast<uint8_t*>(block);
  const uintptr_t address = reinterpret_cast<uintptr_t>(start);
  uint8_t* const aligned = start + ((kHugePage - address % kHugePage) % kHugePage);
  if (aligned != start) munmap(start, static_cast<size_t>(aligned - start));
  uint8_t* const end = aligned + size;
  if (end != start + mapped) munmap(end, static_cast<size_t>(start + mapped - end));
  // Only advice: without huge pages the block still works, in small pages.
  madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}

void Free(uint8_t* block, size_t size) {
  if (block != nullptr) munmap(block, size);
}
#else
size_t RoundUp(size_t size) { return size; }
uint8_t* Allocate(size_t size) { return new (std::nothrow) uint8_t[size]; }
void Free(uint8_t* block, size_t) { delete[] block; }
#endif

}  // namespace

BigBuffer::~BigBuffer() { Free(data_, capacity_); }

bool BigBuffer::Reserve(size_t size, size_t keep) {
  if (size <= capacity_) return true;
  const size_t capacity = RoundUp(size);
  if (capacity < size) return false;
  uint8_t* const block = Allocate(capacity);
  if (block == nullptr) return false;
  if (keep != 0) std::memcpy(block, data_, keep);
  Free(data_, capacity_);
  data_ = block;
  capacity_ = capacity;
  return true;
}

}  // namespace platform
