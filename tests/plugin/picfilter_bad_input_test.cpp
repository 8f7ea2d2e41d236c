// The real picfilter plug-in, loaded as a viewer loads it, against every
// kind of bad input: every file of the corpus in memory and in file mode
// (the answer the library's verdict calls for), a missing file and a
// folder, and a picture too large to allocate (in a 32-bit process: result
// 4, not a crash). The file that asks for too much is made by huge_cbf.py;
// CBF_HUGE_PICTURE names it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cbf/cbf.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN64
const wchar_t kPluginName[] = L"picfilter.sph";
#else
const wchar_t kPluginName[] = L"picfilter.spi";
#endif

constexpr UINT kFileMode = 0;
constexpr UINT kMemoryMode = 1;
constexpr int kSuccess = 0;
constexpr int kUnknownFormat = 2;
constexpr int kDamaged = 3;
constexpr int kOutOfMemory = 4;
constexpr int kFileError = 6;

using GetPictureFn = int(WINAPI*)(const char*, LONG_PTR, UINT, HLOCAL*, HLOCAL*, void*, LONG_PTR);
using GetPictureInfoFn = int(WINAPI*)(const char*, LONG_PTR, UINT, void*);

class PicfilterBadInput : public testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(kPluginName);
    ASSERT_NE(module_, nullptr);
    getPicture_ = reinterpret_cast<GetPictureFn>(reinterpret_cast<void*>(GetProcAddress(module_, "GetPicture")));
    getPictureInfo_ =
        reinterpret_cast<GetPictureInfoFn>(reinterpret_cast<void*>(GetProcAddress(module_, "GetPictureInfo")));
    ASSERT_NE(getPicture_, nullptr);
    ASSERT_NE(getPictureInfo_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }

  // GetPicture's result; a refused picture must leave both handles alone.
  int Picture(const char* buf, LONG_PTR len, UINT flag) {
    HLOCAL info = kUntouched;
    HLOCAL bits = kUntouched;
    const int result = getPicture_(buf, len, flag, &info, &bits, nullptr, 0);
    if (result == kSuccess) {
      EXPECT_EQ(LocalFree(info), nullptr);
      EXPECT_EQ(LocalFree(bits), nullptr);
    } else {
      EXPECT_EQ(info, kUntouched);
      EXPECT_EQ(bits, kUntouched);
    }
    return result;
  }

  int PictureInfo(const char* buf, LONG_PTR len, UINT flag) {
    unsigned char info[32] = {};
    return getPictureInfo_(buf, len, flag, info);
  }

  const HLOCAL kUntouched = reinterpret_cast<HLOCAL>(0x5A5A);
  HMODULE module_ = nullptr;
  GetPictureFn getPicture_ = nullptr;
  GetPictureInfoFn getPictureInfo_ = nullptr;
};

std::vector<char> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The plug-in's answer for what the library says about the same bytes.
int ExpectedFor(const std::vector<char>& bytes) {
  cbf::DibImage image;
  switch (cbf::DecodeCbfFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image)) {
    case cbf::CbfResult::Ok: return kSuccess;
    case cbf::CbfResult::NotCbf: return kUnknownFormat;
    case cbf::CbfResult::OutOfMemory: return kOutOfMemory;
    default: return kDamaged;
  }
}

TEST_F(PicfilterBadInput, EveryDamagedFileOfTheCorpusInMemoryAndFileMode) {
  const fs::path corpus = fs::path(CBF_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "cbf";
  int damaged = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    const std::vector<char> bytes = ReadBytes(entry.path());
    const int expected = ExpectedFor(bytes);
    damaged += expected == kDamaged;
    EXPECT_EQ(Picture(bytes.data(), static_cast<LONG_PTR>(bytes.size()), kMemoryMode), expected) << name;
    EXPECT_EQ(Picture(entry.path().string().c_str(), 0, kFileMode), expected) << name;
    if (expected == kUnknownFormat) {
      EXPECT_EQ(PictureInfo(bytes.data(), static_cast<LONG_PTR>(bytes.size()), kMemoryMode), expected) << name;
    }
  }
  EXPECT_GE(damaged, 15);
}

TEST_F(PicfilterBadInput, UnreadableFile) {
  const fs::path missing = fs::path(CBF_SOURCE_DIR) / "no-such-picture.cbf";
  const fs::path folder = fs::path(CBF_SOURCE_DIR) / "tests";
  for (const fs::path& path : {missing, folder}) {
    EXPECT_EQ(Picture(path.string().c_str(), 0, kFileMode), kFileError) << path;
    EXPECT_EQ(PictureInfo(path.string().c_str(), 0, kFileMode), kFileError) << path;
  }
}

TEST_F(PicfilterBadInput, PictureTooLargeToAllocate) {
#ifdef _WIN64
  GTEST_SKIP() << "a 64-bit process can obtain the picture's memory";
#endif
  const char* path = std::getenv("CBF_HUGE_PICTURE");
  ASSERT_NE(path, nullptr);
  const std::vector<char> bytes = ReadBytes(path);
  ASSERT_GT(bytes.size(), 2000000u);
  // The header alone is fine; only decoding needs the memory.
  EXPECT_EQ(PictureInfo(bytes.data(), static_cast<LONG_PTR>(bytes.size()), kMemoryMode), kSuccess);
  EXPECT_EQ(Picture(bytes.data(), static_cast<LONG_PTR>(bytes.size()), kMemoryMode), kOutOfMemory);
  EXPECT_EQ(Picture(path, 0, kFileMode), kOutOfMemory);
}

}  // namespace
