// Fuzz target: the plug-in's logic against its native platform layer, as a
// viewer drives it for every file of a folder: IsSupported on the file's
// first 2048 bytes (zero-padded), then GetPictureInfo and GetPicture in
// memory mode, and GetPicture again in file mode on the same bytes stored
// after a few others. Each answer must match what the library says about
// the bytes, the picture must be the library's, and no call may leave a
// file open, a block locked or anything allocated but the host's two blocks.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cbf/cbf.h"
#include "tests/fuzz/fuzz_check.h"
#include "testsupport/fake_platform.h"

namespace {

constexpr size_t kHostHeadSize = 2048;
constexpr size_t kFileOffset = 5;

int CountCalls(int, int, intptr_t data) {
  ++*reinterpret_cast<int*>(data);
  return 0;
}

void CheckNothingLeft(const picfilter::FakePlatform& platform, size_t hostBlocks) {
  FUZZ_REQUIRE(platform.openFiles() == 0);
  FUZZ_REQUIRE(platform.liveFixedBlocks() == 0);
  FUZZ_REQUIRE(platform.lockedBlocks() == 0);
  FUZZ_REQUIRE(platform.liveMovableBlocks() == hostBlocks);
}

// GetPicture's answer for what DecodeCbfFile said about the same bytes.
int ExpectedResult(cbf::CbfResult decoded) {
  switch (decoded) {
    case cbf::CbfResult::Ok: return picfilter::kSuccess;
    case cbf::CbfResult::NotCbf: return picfilter::kUnknownFormat;
    case cbf::CbfResult::OutOfMemory: return picfilter::kOutOfMemory;
    default: return picfilter::kDamaged;
  }
}

// GetPicture in the given mode; on success the two blocks must hold the
// library's picture, and are freed as a host frees them.
void CheckPicture(picfilter::FakePlatform& platform, const char* buf, intptr_t len, unsigned flag,
                  cbf::CbfResult decoded, const cbf::DibImage& expected) {
  picfilter::LocalBlock info = nullptr;
  picfilter::LocalBlock bits = nullptr;
  int calls = 0;
  const int result =
      picfilter::GetPicture(platform, buf, len, flag, &info, &bits, CountCalls, reinterpret_cast<intptr_t>(&calls));
  FUZZ_REQUIRE(result == ExpectedResult(decoded));
  if (result != picfilter::kSuccess) {
    FUZZ_REQUIRE(info == nullptr && bits == nullptr);
    CheckNothingLeft(platform, 0);
    return;
  }
  FUZZ_REQUIRE(calls == 2);
  CheckNothingLeft(platform, 2);
  const auto header = cbf::InfoHeaderBytes(expected.info);
  FUZZ_REQUIRE(platform.MovableBytes(info) == std::vector<uint8_t>(header.begin(), header.end()));
  const std::vector<uint8_t> pixels = platform.MovableBytes(bits);
  FUZZ_REQUIRE(pixels.size() >= expected.bitsSize);
  FUZZ_REQUIRE(expected.bitsSize == 0 || std::memcmp(pixels.data(), expected.bits.get(), expected.bitsSize) == 0);
  platform.FreeMovable(info);
  platform.FreeMovable(bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (TooBigToFuzz(data, size)) return 0;
  picfilter::FakePlatform platform;
  const char* bytes = reinterpret_cast<const char*>(data);

  std::vector<uint8_t> head(std::max(size, kHostHeadSize));
  std::memcpy(head.data(), data, size);
  const int supported = picfilter::IsSupported(platform, reinterpret_cast<uintptr_t>(head.data()));
  FUZZ_REQUIRE(supported == (cbf::IsCbf(data, size) ? 1 : 0));

  cbf::DibImage expected;
  const cbf::CbfResult decoded = cbf::DecodeCbfFile(data, size, &expected);

  picfilter::PictureInfo info{};
  const int infoResult = picfilter::GetPictureInfo(platform, bytes, static_cast<intptr_t>(size), 1, &info);
  CheckNothingLeft(platform, 0);
  if (decoded == cbf::CbfResult::NotCbf) FUZZ_REQUIRE(infoResult == picfilter::kUnknownFormat);
  if (decoded == cbf::CbfResult::Ok) {
    FUZZ_REQUIRE(infoResult == picfilter::kSuccess);
    FUZZ_REQUIRE(info.width == expected.info.biWidth && info.height == expected.info.biHeight);
    FUZZ_REQUIRE(info.colorDepth == 24);
  }
  FUZZ_REQUIRE(infoResult == picfilter::kSuccess || infoResult == picfilter::kUnknownFormat ||
               infoResult == picfilter::kDamaged);

  CheckPicture(platform, bytes, static_cast<intptr_t>(size), 1, decoded, expected);

  // A picture at an offset inside a file.
  std::vector<uint8_t> file(kFileOffset + size, 0xCB);
  std::memcpy(file.data() + kFileOffset, data, size);
  platform.AddFile("picture.cbf", std::move(file));
  CheckPicture(platform, "picture.cbf", kFileOffset, 0, decoded, expected);

  // Hosts pad small files with zeros: a good picture stays the same.
  if (decoded == cbf::CbfResult::Ok)
    CheckPicture(platform, reinterpret_cast<const char*>(head.data()), static_cast<intptr_t>(head.size()), 1, decoded,
                 expected);
  return 0;
}
