// mutator_support.h — what the structure-aware mutators of the fuzz build
// share (libFuzzer's LLVMFuzzerCustomMutator, CBF_FUZZ=ON only).
//
// libFuzzer's own mutations change a few bytes at a time and seldom make an
// input longer than a few kilobytes, and a changed byte of a PNG chunk or a
// header length makes most inputs fail the first check. The mutators know
// the file formats: they change a field and keep the others consistent,
// change the bytes of one part and fix its length, or write a whole new
// picture of the sizes users have, so that fuzzing reaches decoders with
// inputs of megabytes. The inputs a mutator made are counted, and those
// over 1 MiB, and printed when the fuzzer exits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace fuzzmut {

using Bytes = std::vector<uint8_t>;

// The mutator's choices, from libFuzzer's seed so that a run repeats.
class Choices {
 public:
  explicit Choices(unsigned seed) : engine_(seed) {}
  // 0 .. n-1.
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, n - 1)(engine_); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  uint8_t Byte() { return static_cast<uint8_t>(Below(256)); }
  // A picture side: mostly small, sometimes of a screen, now and then an
  // edge case of the format.
  uint32_t Side() {
    static const uint32_t kEdges[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 255, 256, 257, 4095, 4096, 65535, 65536, 37000};
    switch (Below(8)) {
      case 0: return kEdges[Below(sizeof kEdges / sizeof kEdges[0])];
      case 1: return 256 + Below(1800);  // screen-sized
      default: return 1 + Below(64);
    }
  }
  // Any 32-bit field value that decoders treat specially.
  uint32_t Field(uint32_t current) {
    switch (Below(6)) {
      case 0: return current + 1;
      case 1: return current - 1;
      case 2: return current * 2;
      case 3: return Below(2) ? 0x7FFFFFFFu : 0xFFFFFFFFu;
      case 4: return Below(4096);
      default: return static_cast<uint32_t>(engine_());
    }
  }

 private:
  std::mt19937 engine_;
};

// `bytes` mutated in place by libFuzzer's own mutations, within `maxSize`.
inline void MutateBytes(Bytes* bytes, size_t maxSize) {
  const size_t size = bytes->size();
  bytes->resize(std::max(maxSize, size));
  bytes->resize(LLVMFuzzerMutate(bytes->data(), size, bytes->size()));
}

// Counts an input that a mutator hands to libFuzzer, which runs it next,
// and prints the counts when the process ends; returns `size`.
size_t Counted(size_t size);

// Hands `bytes` back to libFuzzer; an input that would not fit is left to
// libFuzzer's own mutations.
inline size_t Give(const Bytes& bytes, uint8_t* data, size_t size, size_t maxSize) {
  if (bytes.empty() || bytes.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, bytes.data(), bytes.size());
  return bytes.size();
}

}  // namespace fuzzmut
