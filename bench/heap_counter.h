// heap_counter.h — counts the bytes held through operator new, so that a
// benchmark can report the peak memory of one call. Linking heap_counter.cpp
// into a program replaces its global operator new and delete.
#pragma once

#include <cstddef>
#include <functional>

namespace bench {

// The largest number of bytes held at once while `work` ran, counted from
// what was held when it started.
size_t PeakHeapDuring(const std::function<void()>& work);

}  // namespace bench
