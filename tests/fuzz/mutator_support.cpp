#include "tests/fuzz/mutator_support.h"

#include <atomic>
#include <cstdio>

namespace fuzzmut {

namespace {

constexpr size_t kLarge = size_t{1} << 20;

// Printed by the destructor, which runs when libFuzzer calls exit() at the
// end of its time.
struct Counts {
  std::atomic<uint64_t> made{0}, large{0};
  ~Counts() {
    std::fprintf(stderr, "mutator: %llu inputs made, %llu of them over 1 MiB\n",
                 static_cast<unsigned long long>(made.load()), static_cast<unsigned long long>(large.load()));
  }
};

Counts counts;

}  // namespace

size_t Counted(size_t size) {
  ++counts.made;
  if (size > kLarge) ++counts.large;
  return size;
}

}  // namespace fuzzmut
