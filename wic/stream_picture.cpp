#include "wic/stream_picture.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace cbfwic {

namespace {

// Without a length from the stream, the read buffer starts this small and
// doubles as long as data keeps coming, so a header cannot make us allocate
// much more than the stream holds.
constexpr size_t kFirstReadCapacity = 64 * 1024;

// Reads until `size` bytes have come or the stream has no more.
Hresult ReadFully(ByteStream& stream, uint8_t* into, size_t size, size_t* got) {
  *got = 0;
  // One Read may deliver less than asked without being at the end, so only a read of 0 bytes ends
  // the loop early. That still gives kOk, and callers must look at `*got` to notice missing data.
  while (*got < size) {
    size_t n = 0;
    const Hresult result = stream.Read(into + *got, size - *got, &n);
    if (Failed(result)) return result;
    // Letting this through would push `*got` past `size` and make the next `size - *got` wrap
    // around.
    if (n > size - *got) return kUnexpected;  // a stream claiming more than it was asked for
    if (n == 0) break;
    *got += n;
  }
  return kOk;
}

// The first bytes of the stream, from its start.
struct StreamHead {
  uint8_t bytes[cbf::kProbeSize] = {};
  size_t length = 0;
};

Hresult ReadHead(ByteStream& stream, StreamHead* head) {
  const Hresult seek = stream.Seek(0);
  if (Failed(seek)) return seek;
  return ReadFully(stream, head->bytes, sizeof head->bytes, &head->length);
}

// A block of bytes that grows without throwing.
class ReadBuffer {
 public:
  // The old block stays intact when allocation fails. `capacity` must be at least length_, since
  // all bytes held so far are copied over. Pointers from end() and data() are stale after a
  // success.
  bool Reserve(size_t capacity) {
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[capacity]);
    if (!bigger) return false;
    if (length_ > 0) std::memcpy(bigger.get(), bytes_.get(), length_);
    bytes_ = std::move(bigger);
    capacity_ = capacity;
    return true;
  }
  uint8_t* end() { return bytes_.get() + length_; }
  const uint8_t* data() const { return bytes_.get(); }
  size_t length() const { return length_; }
  size_t room() const { return capacity_ - length_; }
  size_t capacity() const { return capacity_; }
  // Counts bytes already written at end(); `n` must not exceed room(), which is not checked here.
  void Grew(size_t n) { length_ += n; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0;
  size_t length_ = 0;
};

// Reads the picture's `fileBytes` bytes, of which `head` holds the first,
// or as many as the stream has.
Hresult ReadPictureBytes(ByteStream& stream, const StreamHead& head, size_t fileBytes, bool lengthKnown,
                         ReadBuffer* buffer) {
  const size_t first = lengthKnown ? fileBytes : std::min(fileBytes, kFirstReadCapacity);
  if (!buffer->Reserve(std::max(first, head.length))) return kOutOfMemory;
  std::memcpy(buffer->end(), head.bytes, head.length);
  buffer->Grew(std::min(head.length, fileBytes));
  while (buffer->length() < fileBytes) {
    if (buffer->room() == 0) {
      const size_t doubled = buffer->capacity() > fileBytes / 2 ? fileBytes : buffer->capacity() * 2;
      if (!buffer->Reserve(doubled)) return kOutOfMemory;
    }
    size_t got = 0;
    const Hresult read = ReadFully(stream, buffer->end(), std::min(buffer->room(), fileBytes - buffer->length()), &got);
    if (Failed(read)) return read;
    if (got == 0) break;
    buffer->Grew(got);
  }
  return kOk;
}

}  // namespace

Hresult HresultFor(cbf::CbfResult result) {
  using cbf::CbfResult;
  switch (result) {
    case CbfResult::Ok: return kOk;
    case CbfResult::OutOfMemory: return kOutOfMemory;
    case CbfResult::NotCbf: return kUnknownImageFormat;
    case CbfResult::SizeOverflow: return kImageSizeOutOfRange;
    case CbfResult::ShortHeader:
    case CbfResult::StreamTooSmall:
    case CbfResult::NotBlockAligned:
    case CbfResult::PartialRunRecord: return kBadHeader;
    case CbfResult::ShortStream:
    case CbfResult::TruncatedReference:
    case CbfResult::TooMuchData:
    case CbfResult::TooLittleData: return kBadImage;
    // Leaves the switch for kUnexpected, as does a value outside the enum.
    case CbfResult::BufferTooSmall: break;
  }
  return kUnexpected;
}

bool StreamHoldsCbf(ByteStream& stream) {
  uint64_t position = 0;
  if (Failed(stream.Position(&position))) return false;
  StreamHead head;
  const Hresult read = ReadHead(stream, &head);
  const bool restored = !Failed(stream.Seek(position));
  cbf::CbfPicture picture;
  return !Failed(read) && restored && cbf::ProbeCbf(head.bytes, head.length, &picture) == cbf::CbfResult::Ok;
}

Hresult ReadStreamPicture(ByteStream& stream, StreamPicture* out) {
  *out = StreamPicture{};
  StreamHead head;
  const Hresult read = ReadHead(stream, &head);
  if (Failed(read)) return read;
  cbf::CbfPicture picture;
  const cbf::CbfResult probed = cbf::ProbeCbf(head.bytes, head.length, &picture);
  if (probed != cbf::CbfResult::Ok) return HresultFor(probed);

  uint64_t length = 0;
  const bool lengthKnown = stream.Length(&length);
  if (lengthKnown && length < picture.fileBytes) return HresultFor(cbf::CbfResult::ShortStream);
  // Matters where size_t is 32 bits: the casts below would otherwise cut the size short.
  if (picture.fileBytes > std::numeric_limits<size_t>::max()) return kOutOfMemory;

  ReadBuffer file;
  const Hresult bytes = ReadPictureBytes(stream, head, static_cast<size_t>(picture.fileBytes), lengthKnown, &file);
  if (Failed(bytes)) return bytes;
  cbf::DibImage dib;
  const cbf::CbfResult decoded = cbf::DecodeCbf(picture, file.data(), file.length(), &dib);
  if (decoded != cbf::CbfResult::Ok) return HresultFor(decoded);
  // `*out` is filled only once nothing can fail any more, which keeps it empty on every error
  // path.
  out->width = picture.header.width;
  out->height = picture.header.height;
  out->dib = std::move(dib);
  return kOk;
}

Hresult CopyPictureRect(const StreamPicture& picture, const PixelRect* rect, uint32_t stride, uint32_t bufferSize,
                        uint8_t* buffer) {
  const int64_t width = picture.width;
  const int64_t height = picture.height;
  const PixelRect whole{0, 0, static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)),
                        static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX))};
  const PixelRect& r = rect ? *rect : whole;
  if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 || int64_t{r.x} + r.width > width ||
      int64_t{r.y} + r.height > height)
    return kInvalidArg;
  if (r.width == 0 || r.height == 0) return kOk;  // an empty picture's buffer may be null
  if (buffer == nullptr) return kInvalidArg;

  const uint64_t rowBytes = uint64_t(r.width) * 3;
  if (stride < rowBytes) return kInvalidArg;
  if (bufferSize < uint64_t(r.height - 1) * stride + rowBytes) return kInsufficientBuffer;

  const uint64_t dibStride = cbf::DibStride(picture.width);
  for (int64_t row = 0; row < r.height; ++row) {
    const uint64_t dibRow = uint64_t(height - 1 - (r.y + row));
    std::memcpy(buffer + uint64_t(row) * stride, picture.dib.bits.get() + dibRow * dibStride + uint64_t(r.x) * 3,
                static_cast<size_t>(rowBytes));
  }
  return kOk;
}

}  // namespace cbfwic
