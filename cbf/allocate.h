// allocate.h — arrays obtained without exceptions, internal to cbf/.
// Sizes come in as 64-bit counts, so a count that a 32-bit host cannot
// address is refused like any other allocation that fails.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <new>

namespace cbf {

// Leaves `*array` holding `count` uninitialised elements (null when count
// is 0) and returns true, or leaves it null and returns false when the
// memory cannot be had.
template <class T>
bool AllocateArray(uint64_t count, std::unique_ptr<T[]>* array) {
  array->reset();
  if (count == 0) return true;
  if (count > std::numeric_limits<size_t>::max() / sizeof(T)) return false;
  array->reset(new (std::nothrow) T[static_cast<size_t>(count)]);
  return *array != nullptr;
}

}  // namespace cbf
