#include "testsupport/test_streams.h"

#include <cstring>
#include <random>

#include "cbf/cbf_encode.h"
#include "cbf/format.h"
#include "cbf/stages.h"
#include "endian/le.h"
#include "testsupport/encoded_file.h"
#include "testsupport/textbook_decode.h"

namespace teststreams {

namespace {

// Collects items eight to a flag byte.
class StreamWriter {
 public:
  void Literal(uint8_t c) {
    Item(true);
    stream_.push_back(c);
  }
  // Takes lengths 3 to 18, stored less 3 in the low four bits of the second byte, under the
  // offset's top four bits. Offset 0xABC with length 18 becomes the bytes 0xBC, 0xAF.
  void Reference(unsigned offset, unsigned length) {
    Item(false);
    stream_.push_back(static_cast<uint8_t>(offset));
    stream_.push_back(static_cast<uint8_t>((offset >> 4 & 0xF0) | (length - 3)));
  }
  Bytes Finish() { return std::move(stream_); }

 private:
  void Item(bool literal) {
    // Every eighth item reserves a flag byte ahead of its own data. Its place is kept as an index,
    // since push_back may move the stream's storage. The group's first item owns bit 0, and a set
    // bit means a literal.
    if (items_ % 8 == 0) {
      flagAt_ = stream_.size();
      stream_.push_back(0);
    }
    if (literal) stream_[flagAt_] |= static_cast<uint8_t>(1u << (items_ % 8));
    ++items_;
  }
  Bytes stream_;
  size_t flagAt_ = 0;
  size_t items_ = 0;
};

// How many bytes of payload[at..] a reference to `offset` reproduces when
// the ring's write position is r; a copy reads bytes it has just written.
unsigned MatchLength(const uint8_t* ring, unsigned r, unsigned offset, const Bytes& payload, size_t at) {
  const size_t most = std::min<size_t>(18, payload.size() - at);
  unsigned k = 0;
  for (; k < most; ++k) {
    const unsigned pos = (offset + k) & cbf::kWindowMask;
    // With r = 100 and offset = 98, steps 0 and 1 read the ring, but step 2 reads position 100,
    // which step 0 has just written, so the byte is taken from payload[at] and not from the stale
    // ring.
    const unsigned writtenAt = (pos - r) & cbf::kWindowMask;  // copy step that overwrites pos
    const uint8_t c = writtenAt < k ? payload[at + writtenAt] : ring[pos];
    if (c != payload[at + k]) break;
  }
  return k;
}

}  // namespace

Bytes ReferenceHeavyLzss(const Bytes& payload, uint32_t seed) {
  std::mt19937 rng(seed);
  uint8_t ring[cbf::kWindowSize] = {};
  unsigned r = cbf::kWindowStart;
  StreamWriter writer;
  for (size_t at = 0; at < payload.size();) {
    // Candidate offsets: distances 1 to 8, a whole window, random ones.
    unsigned candidates[24];
    unsigned count = 0;
    for (unsigned d = 1; d <= 8; ++d) candidates[count++] = (r - d) & cbf::kWindowMask;
    candidates[count++] = r;
    while (count < 24) candidates[count++] = rng() & cbf::kWindowMask;
    unsigned bestOffset = 0, bestLength = 0;
    for (unsigned i = 0; i < count; ++i) {
      // A later, shorter match replaces the current one about one time in four. Matches under 3
      // are never taken, so a bestLength below 3 further down means that no candidate fitted.
      const unsigned length = MatchLength(ring, r, candidates[i], payload, at);
      // Not always the longest: every kind of reference should turn up.
      if (length >= 3 && (length > bestLength || rng() % 4 == 0)) {
        bestOffset = candidates[i];
        bestLength = length;
      }
    }
    if (bestLength < 3) {
      writer.Literal(payload[at]);
      ring[r] = payload[at++];
      r = (r + 1) & cbf::kWindowMask;
      continue;
    }
    // Any shorter beginning of a match is a match too: bestLength 5 gives a length of 3, 4 or 5.
    const unsigned length = 3 + rng() % (bestLength - 2);
    writer.Reference(bestOffset, length);
    // The ring must take in the same bytes at the same positions as the decoder's, or later
    // matches would be checked against the wrong contents.
    for (unsigned k = 0; k < length; ++k) {
      ring[r] = payload[at++];
      r = (r + 1) & cbf::kWindowMask;
    }
  }
  return writer.Finish();
}

Bytes RandomLzss(size_t outputSize, uint32_t seed) {
  std::mt19937 rng(seed);
  StreamWriter writer;
  for (size_t produced = 0; produced < outputSize;) {
    const size_t left = outputSize - produced;
    // With fewer than 3 bytes left even the shortest reference would overshoot outputSize, so the
    // tail is literals. The min below likewise stops a long reference at the end.
    if (left < 3 || rng() % 2 == 0) {
      writer.Literal(static_cast<uint8_t>(rng()));
      ++produced;
      continue;
    }
    const unsigned length = static_cast<unsigned>(std::min<size_t>(left, 3 + rng() % 16));
    writer.Reference(rng() & cbf::kWindowMask, length);
    produced += length;
  }
  return writer.Finish();
}

Bytes CbfFile(cbf::CbfVariant variant, uint32_t width, uint32_t height, const Bytes& stream, uint32_t runSize) {
  Bytes file;
  cbf::AppendLe32(&file, variant == cbf::CbfVariant::Cbf3 ? cbf::kMagicCbf3 : cbf::kMagicCbf1);
  cbf::AppendLe32(&file, width);
  cbf::AppendLe32(&file, height);
  cbf::AppendLe32(&file, 0);
  cbf::AppendLe32(&file, 0);
  cbf::AppendLe32(&file, static_cast<uint32_t>(stream.size()));
  if (variant == cbf::CbfVariant::Cbf3) cbf::AppendLe32(&file, runSize);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

// Returns an empty payload when the header is refused, and only the bytes actually produced when
// the stream expands to less than the header promises.
Bytes PayloadOf(const Bytes& file) {
  cbf::CbfHeader header;
  cbf::CbfVariant variant;
  if (cbf::ReadCbfHeader(file.data(), file.size(), &header, &variant) != cbf::CbfResult::Ok) return {};
  const size_t size = variant == cbf::CbfVariant::Cbf3 ? header.runSize : size_t{header.width} * header.height * 3;
  Bytes payload(size);
  size_t written = 0;
  textbook::LzssDecode(file.data() + cbf::HeaderSize(variant), header.packedSize, payload.data(), size, &written);
  payload.resize(written);
  return payload;
}

Bytes WithReferences(const Bytes& file, uint32_t seed) {
  const cbf::CbfVariant variant =
      cbf::LoadLe32(file.data()) == cbf::kMagicCbf3 ? cbf::CbfVariant::Cbf3 : cbf::CbfVariant::Cbf1;
  const Bytes payload = PayloadOf(file);
  return CbfFile(variant, cbf::LoadLe32(file.data() + 4), cbf::LoadLe32(file.data() + 8),
                 ReferenceHeavyLzss(payload, seed), static_cast<uint32_t>(payload.size()));
}

Bytes TestFile(pictures::PictureKind kind, cbf::CbfVariant variant, uint32_t width, uint32_t height, uint32_t seed) {
  Bytes file;
  cbftest::EncodeCbfBytes(pictures::MakePicture(kind, width, height, seed), variant, {}, &file);
  return WithReferences(file, seed);
}

}  // namespace teststreams
