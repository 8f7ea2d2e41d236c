// Fuzz target: the imaging codec's stream entry points, as WIC drives them:
// QueryCapability's header test, then the whole picture through a stream
// whose read size, start position and length-telling come from the input,
// then a rectangle copy. Every answer must be the library's for the same
// bytes, the stream must be read no further than the picture, and the copy
// must hold the library's pixels and write nothing outside its rows.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cbf/cbf.h"
#include "tests/fuzz/fuzz_check.h"
#include "testsupport/memory_stream.h"
#include "wic/stream_picture.h"

namespace {

constexpr uint8_t kGuard = 0xA7;

void CheckRectCopy(const cbfwic::StreamPicture& picture, const cbf::DibImage& expected, uint8_t shape) {
  const int32_t width = static_cast<int32_t>(picture.width);
  const int32_t height = static_cast<int32_t>(picture.height);
  cbfwic::PixelRect rect;
  rect.x = width ? shape % width : 0;
  rect.y = height ? (shape / 3) % height : 0;
  rect.width = std::min(width - rect.x, 1 + shape % 17);
  rect.height = std::min(height - rect.y, 1 + shape % 5);
  if (rect.width == 0 || rect.height == 0) return;  // an empty picture: nothing inside
  const uint32_t stride = rect.width * 3 + shape % 7;
  const size_t size = rect.height > 0 ? (rect.height - 1) * size_t{stride} + rect.width * 3 : 0;
  std::vector<uint8_t> buffer(size + 16, kGuard);
  FUZZ_REQUIRE(cbfwic::CopyPictureRect(picture, &rect, stride, static_cast<uint32_t>(size), buffer.data()) ==
               cbfwic::kOk);
  const uint64_t dibStride = cbf::DibStride(picture.width);
  for (int32_t row = 0; row < rect.height; ++row) {
    const uint8_t* line = buffer.data() + row * size_t{stride};
    const uint8_t* dib = expected.bits.get() + (height - 1 - rect.y - row) * dibStride + rect.x * 3;
    FUZZ_REQUIRE(std::memcmp(line, dib, rect.width * 3u) == 0);
  }
  FUZZ_REQUIRE(std::all_of(buffer.begin() + size, buffer.end(), [](uint8_t b) { return b == kGuard; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (TooBigToFuzz(data, size)) return 0;
  cbf::DibImage expected;
  const cbf::CbfResult decoded = cbf::DecodeCbfFile(data, size, &expected);
  cbf::CbfPicture probed;
  const bool headerGood = cbf::ProbeCbf(data, size, &probed) == cbf::CbfResult::Ok;

  const uint8_t shape = size > 0 ? data[size - 1] : 0;
  cbfwic_test::MemoryStreamOptions options;
  options.chunk = shape % 13 == 0 ? SIZE_MAX : shape % 13;
  options.start = shape * 37u;
  options.tellsLength = (shape & 0x80) == 0;
  cbfwic_test::MemoryStream stream(std::vector<uint8_t>(data, data + size), options);

  FUZZ_REQUIRE(cbfwic::StreamHoldsCbf(stream) == headerGood);
  FUZZ_REQUIRE(stream.position() == options.start);

  cbfwic::StreamPicture picture;
  const cbfwic::Hresult result = cbfwic::ReadStreamPicture(stream, &picture);
  FUZZ_REQUIRE(result == cbfwic::HresultFor(decoded));
  FUZZ_REQUIRE(stream.furthestRead() <= std::max<uint64_t>(cbf::kProbeSize, headerGood ? probed.fileBytes : 0));
  if (decoded != cbf::CbfResult::Ok) {
    FUZZ_REQUIRE(picture.dib.bits == nullptr);
    return 0;
  }
  FUZZ_REQUIRE(picture.dib.bitsSize == expected.bitsSize);
  FUZZ_REQUIRE(expected.bitsSize == 0 ||
               std::memcmp(picture.dib.bits.get(), expected.bits.get(), expected.bitsSize) == 0);
  CheckRectCopy(picture, expected, shape);
  return 0;
}
