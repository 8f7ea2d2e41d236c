// LZSS expansion with the output as its own window (see lzss_expand.h).
#include <array>
#include <cstring>

#include "cbf.h"
#include "lzss_expand.h"

namespace cbf {
namespace lzss {

namespace {

constexpr unsigned kMinMatch = 3;
// Input a fast group may touch: a flag byte, eight references, and the
// eight-byte read of a literal run that starts at the last item.
constexpr size_t kFastGroupInput = 32;

constexpr std::array<uint8_t, 256> MakeTrailingOnes() {
  std::array<uint8_t, 256> ones{};
  for (unsigned flags = 0; flags < 256; ++flags)
    for (unsigned bits = flags; bits & 1; bits >>= 1) ++ones[flags];
  return ones;
}
// Literals that follow each other in a group: the set bits from bit 0 on.
constexpr std::array<uint8_t, 256> kTrailingOnes = MakeTrailingOnes();

// For a distance below 8, the smallest whole number of periods >= 8.
constexpr uint8_t kPeriodsOfAtLeast8[8] = {0, 8, 8, 9, 8, 10, 12, 14};

inline void Copy8(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 8); }
inline void Copy16(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 16); }

struct Reference {
  size_t distance;  // 1..4096
  unsigned length;  // 3..18
};

inline Reference ReadReference(const uint8_t* item, unsigned ring) {
  const unsigned offset = item[0] | (item[1] & 0xF0u) << 4;
  // A reference to the write position itself reaches a whole window back.
  const size_t distance = ((ring - offset - 1) & kWindowMask) + 1;
  return {distance, (item[1] & 0x0Fu) + kMinMatch};
}

// A reference whose source lies in the window memory. Copies are forward:
// each chunk reads only bytes written before it, so a distance shorter
// than the length repeats the pattern. Writes up to kCopyOverrun bytes past
// the reference.
inline void CopyInWindow(uint8_t* out, size_t distance) {
  const uint8_t* from = out - distance;
  if (distance >= 16) {
    Copy16(out, from);
    Copy16(out + 16, from + 16);
    return;
  }
  if (distance >= 8) {
    Copy8(out, from);
    Copy8(out + 8, from + 8);
    Copy8(out + 16, from + 16);
    return;
  }
  for (int k = 0; k < 8; ++k) out[k] = from[k];
  // From here on the bytes repeat with a period that no eight-byte copy overlaps.
  const size_t period = kPeriodsOfAtLeast8[distance];
  Copy8(out + 8, out + 8 - period);
  Copy8(out + 16, out + 16 - period);
}

// The general case, byte by byte: positions before origin read as zeros.
inline uint8_t NextByte(const uint8_t* out, const uint8_t* origin, size_t distance) {
  return static_cast<size_t>(out - origin) >= distance ? *(out - distance) : 0;
}

class Expander {
 public:
  // Everything is copied into the object: byte stores through out_ may
  // alias anything, and values held here need not be reloaded after them.
  Expander(Input& in, Output& o)
      : in_(in), o_(o), src_(in.bytes), size_(in.size), origin_(o.origin), writableEnd_(o.writableEnd),
        ringAtOrigin_(o.ringAtOrigin), p_(in.pos), out_(o.out), allowed_(o.allowed) {}
  ~Expander() {
    in_.pos = p_;
    o_.out = out_;
    o_.allowed = allowed_;
  }

  Stop Run(const uint8_t* pauseAt) {
    while (p_ < size_) {
      if (out_ > pauseAt) return Stop::Paused;
      if (size_ - p_ >= kFastGroupInput && allowed_ >= kMaxGroupOutput &&
          static_cast<size_t>(writableEnd_ - out_) >= kGroupRoom) {
        FastGroup();
        continue;
      }
      const Stop stop = CheckedGroup();
      if (stop != Stop::InputEnd) return stop;
    }
    return Stop::InputEnd;
  }

 private:
  unsigned Ring() const { return (ringAtOrigin_ + static_cast<unsigned>(out_ - origin_)) & kWindowMask; }

  // No bound is checked inside: Run made sure that the group's input,
  // output memory and allowed output are all there.
  void FastGroup() {
    const uint8_t* const src = src_;
    uint8_t* const start = out_;
    unsigned flags = src[p_++];
    for (unsigned left = 8; left != 0;) {
      if (flags & 1) {
        const unsigned run = kTrailingOnes[flags];
        Copy8(out_, src + p_);
        out_ += run;
        p_ += run;
        flags >>= run;
        left -= run;
        continue;
      }
      const Reference ref = ReadReference(src + p_, Ring());
      p_ += 2;
      if (ref.distance <= static_cast<size_t>(out_ - origin_)) {
        CopyInWindow(out_, ref.distance);
        out_ += ref.length;
      } else {
        for (unsigned k = 0; k < ref.length; ++k, ++out_) *out_ = NextByte(out_, origin_, ref.distance);
      }
      flags >>= 1;
      --left;
    }
    allowed_ -= static_cast<size_t>(out_ - start);
  }

  // Item by item, every bound checked before it is used.
  Stop CheckedGroup() {
    const uint8_t* const src = src_;
    unsigned flags = src[p_++];
    for (int item = 0; item < 8 && p_ < size_; ++item, flags >>= 1) {
      if (flags & 1) {
        if (allowed_ == 0) return Stop::OutputOverflow;
        *out_++ = src[p_++];
        --allowed_;
        continue;
      }
      if (size_ - p_ < 2) return Stop::TruncatedReference;
      const Reference ref = ReadReference(src + p_, Ring());
      p_ += 2;
      for (unsigned k = 0; k < ref.length; ++k, ++out_, --allowed_) {
        if (allowed_ == 0) return Stop::OutputOverflow;
        *out_ = NextByte(out_, origin_, ref.distance);
      }
    }
    return Stop::InputEnd;
  }

  Input& in_;
  Output& o_;
  const uint8_t* const src_;
  const size_t size_;
  const uint8_t* const origin_;
  const uint8_t* const writableEnd_;
  const unsigned ringAtOrigin_;
  size_t p_;
  uint8_t* out_;
  size_t allowed_;
};

}  // namespace

Stop Expand(Input& in, Output& o, const uint8_t* pauseAt) { return Expander(in, o).Run(pauseAt); }

}  // namespace lzss

LzssResult LzssDecode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstCapacity,
                      size_t* written) {
  lzss::Input in{src, srcSize};
  lzss::Output o{dst, dst, dst + dstCapacity, dstCapacity, lzss::kWindowStart};
  // The output ends where the memory does, so the expansion never pauses.
  const lzss::Stop stop = lzss::Expand(in, o, o.writableEnd);
  *written = static_cast<size_t>(o.out - dst);
  switch (stop) {
    case lzss::Stop::TruncatedReference: return LzssResult::TruncatedReference;
    case lzss::Stop::OutputOverflow: return LzssResult::OutputOverflow;
    case lzss::Stop::Paused:
    case lzss::Stop::InputEnd: break;
  }
  return LzssResult::Ok;
}

}  // namespace cbf
