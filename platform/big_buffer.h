// big_buffer.h — a block of bytes for buffers of megabytes that a thread
// keeps from one file to the next.
//
// Every first touch of a fresh page of memory costs the kernel a page fault;
// for a block of several megabytes in 4 KiB pages that is thousands of
// faults, more than the decode of a picture costs. On Linux the block is
// therefore aligned to 2 MiB and offered for transparent huge pages, so that
// it faults in 2 MiB at a time where the system allows it; elsewhere it is
// plain heap memory.
//
// Ownership: the BigBuffer owns its block and frees it when destroyed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class BigBuffer {
 public:
  BigBuffer() = default;
  ~BigBuffer();
  BigBuffer(const BigBuffer&) = delete;
  BigBuffer& operator=(const BigBuffer&) = delete;

  // Makes room for at least `size` bytes, keeping the first `keep` bytes
  // (keep <= capacity()). False when there is not memory enough; the buffer
  // is then unchanged.
  bool Reserve(size_t size, size_t keep = 0);

  uint8_t* data() const { return data_; }
  size_t capacity() const { return capacity_; }

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace platform
