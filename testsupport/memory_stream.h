// memory_stream.h — a ByteStream over bytes in memory, for the codec's
// tests and fuzz target: reads of at most `chunk` bytes, a start position,
// a length it may keep to itself, and a failure at a chosen offset. It
// records how far and how much it was asked to read.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "wic/stream_picture.h"

namespace cbfwic_test {

constexpr cbfwic::Hresult kStreamFailure = int32_t(0x80030008);  // STG_E_INSUFFICIENTMEMORY: any error

struct MemoryStreamOptions {
  size_t chunk = SIZE_MAX;           // the most bytes one Read gives
  uint64_t start = 0;                // the position the stream is given in
  bool tellsLength = true;           // whether Length answers
  uint64_t failReadAt = UINT64_MAX;  // a Read reaching past this offset fails
  bool failSeek = false;
};

class MemoryStream final : public cbfwic::ByteStream {
 public:
  MemoryStream(std::vector<uint8_t> bytes, MemoryStreamOptions options)
      : bytes_(std::move(bytes)), options_(options), position_(options.start) {}

  cbfwic::Hresult Position(uint64_t* position) override {
    *position = position_;
    return cbfwic::kOk;
  }
  cbfwic::Hresult Seek(uint64_t position) override {
    if (options_.failSeek) return kStreamFailure;
    position_ = position;
    return cbfwic::kOk;
  }
  cbfwic::Hresult Read(uint8_t* into, size_t size, size_t* got) override {
    largestRequest_ = std::max(largestRequest_, size);
    *got = 0;
    if (position_ + size > options_.failReadAt) return kStreamFailure;
    const uint64_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>({size, options_.chunk, left}));
    if (n > 0) std::memcpy(into, bytes_.data() + position_, n);
    position_ += n;
    furthestRead_ = std::max(furthestRead_, position_);
    *got = n;
    return n < size ? cbfwic::kFalse : cbfwic::kOk;
  }
  bool Length(uint64_t* length) override {
    *length = bytes_.size();
    return options_.tellsLength;
  }

  uint64_t position() const { return position_; }
  uint64_t furthestRead() const { return furthestRead_; }
  size_t largestRequest() const { return largestRequest_; }

 private:
  std::vector<uint8_t> bytes_;
  MemoryStreamOptions options_;
  uint64_t position_;
  uint64_t furthestRead_ = 0;
  size_t largestRequest_ = 0;
};

}  // namespace cbfwic_test
