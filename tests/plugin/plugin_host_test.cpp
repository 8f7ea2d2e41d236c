// A host of the project's own that does what image viewers do: loads the
// real plug-in with LoadLibrary, looks its exports up by name, calls them
// with the interface's conventions and takes over the memory blocks.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_pictures.h"

namespace {

using cbf::CbfVariant;
using picfilter_test::DecodeExpected;
using picfilter_test::PatternFile;

#ifdef _WIN64
const char kPluginName[] = "picfilter.sph";
constexpr size_t kPictureInfoSize = 32;
constexpr size_t kHInfoOffset = 24;  // after two bytes of padding
#else
const char kPluginName[] = "picfilter.spi";
constexpr size_t kPictureInfoSize = 26;
constexpr size_t kHInfoOffset = 22;
#endif

using ProgressFn = int(WINAPI*)(int, int, LONG_PTR);
using GetPluginInfoFn = int(WINAPI*)(int, LPSTR, int);
using IsSupportedFn = int(WINAPI*)(LPCSTR, ULONG_PTR);
using GetPictureInfoFn = int(WINAPI*)(LPCSTR, LONG_PTR, UINT, void*);
using GetPictureFn = int(WINAPI*)(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressFn, LONG_PTR);

constexpr UINT kFileMode = 0;
constexpr UINT kMemoryMode = 1;
const HLOCAL kUntouched = reinterpret_cast<HLOCAL>(0x5A5A);

// The plug-in, loaded from the test program's own folder, where the build
// puts it.
struct Plugin {
  HMODULE module = nullptr;
  GetPluginInfoFn getPluginInfo = nullptr;
  IsSupportedFn isSupported = nullptr;
  GetPictureInfoFn getPictureInfo = nullptr;
  GetPictureFn getPicture = nullptr;
  GetPictureFn getPreview = nullptr;

  bool Load() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name(path, length);
    name = name.substr(0, name.find_last_of('\\') + 1) + kPluginName;
    module = LoadLibraryA(name.c_str());
    if (module == nullptr) return false;
    getPluginInfo = reinterpret_cast<GetPluginInfoFn>(Lookup("GetPluginInfo"));
    isSupported = reinterpret_cast<IsSupportedFn>(Lookup("IsSupported"));
    getPictureInfo = reinterpret_cast<GetPictureInfoFn>(Lookup("GetPictureInfo"));
    getPicture = reinterpret_cast<GetPictureFn>(Lookup("GetPicture"));
    getPreview = reinterpret_cast<GetPictureFn>(Lookup("GetPreview"));
    return getPluginInfo && isSupported && getPictureInfo && getPicture && getPreview;
  }

  void* Lookup(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
  }
};

std::vector<std::pair<int, LONG_PTR>> calls;
int cancelAt = -1;

int WINAPI Progress(int position, int total, LONG_PTR data) {
  EXPECT_EQ(total, 1);
  calls.emplace_back(position, data);
  return position == cancelAt ? 1 : 0;
}

class PluginHostTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    loaded = plugin.Load();
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    folder = std::string(temp) + "picfilter-host-" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(folder.c_str(), nullptr);
  }
  static void TearDownTestSuite() {
    for (const std::string& file : written) DeleteFileA(file.c_str());
    RemoveDirectoryA(folder.c_str());
    if (plugin.module != nullptr) FreeLibrary(plugin.module);
  }

  void SetUp() override {
    ASSERT_TRUE(loaded) << "cannot load " << kPluginName;
    calls.clear();
    cancelAt = -1;
  }

  static std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = folder + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    written.push_back(path);
    return path;
  }

  // Takes over a returned block as a host does: its size, its bytes, then
  // unlock and free. The block must come back unlocked.
  static std::vector<uint8_t> TakeBlock(HLOCAL block, SIZE_T* size) {
    EXPECT_EQ(LocalFlags(block) & LMEM_LOCKCOUNT, 0u);
    *size = LocalSize(block);
    const auto* bytes = static_cast<const uint8_t*>(LocalLock(block));
    EXPECT_NE(bytes, nullptr);
    std::vector<uint8_t> copy;
    if (bytes != nullptr) copy.assign(bytes, bytes + *size);
    LocalUnlock(block);
    EXPECT_EQ(LocalFree(block), nullptr);
    return copy;
  }

  // GetPicture succeeded with `info` and `bits`: both match the library's
  // decoding of `file`, and are released.
  void ExpectPicture(const std::vector<uint8_t>& file, HLOCAL info, HLOCAL bits) {
    const auto expected = DecodeExpected(file);
    ASSERT_FALSE(expected.bits.empty());
    SIZE_T infoSize = 0, bitsSize = 0;
    EXPECT_EQ(TakeBlock(info, &infoSize), expected.info);
    EXPECT_EQ(infoSize, 40u);
    std::vector<uint8_t> pixels = TakeBlock(bits, &bitsSize);
    EXPECT_EQ(bitsSize, expected.bits.size());
    EXPECT_EQ(pixels, expected.bits);
  }

  static Plugin plugin;
  static bool loaded;
  static std::string folder;
  static std::vector<std::string> written;
};

Plugin PluginHostTest::plugin;
bool PluginHostTest::loaded = false;
std::string PluginHostTest::folder;
std::vector<std::string> PluginHostTest::written;

TEST_F(PluginHostTest, PluginInfoInSmallAndLargeBuffers) {
  char small[5];
  char large[1024];
  EXPECT_EQ(plugin.getPluginInfo(0, small, sizeof small), 4);
  EXPECT_STREQ(small, "00IN");
  const int nameLength = plugin.getPluginInfo(1, large, sizeof large);
  EXPECT_GT(nameLength, 10);
  EXPECT_LT(nameLength, 128);
  EXPECT_EQ(plugin.getPluginInfo(1, small, sizeof small), 4);
  EXPECT_EQ(std::string(small), std::string(large, 4));
  EXPECT_EQ(plugin.getPluginInfo(2, large, sizeof large), 5);
  EXPECT_STREQ(large, "*.cbf");
  EXPECT_EQ(plugin.getPluginInfo(3, large, sizeof large), 7);
  EXPECT_STREQ(large, "Velmora");
  EXPECT_EQ(plugin.getPluginInfo(4, large, sizeof large), 0);
  EXPECT_EQ(plugin.getPluginInfo(-1, large, sizeof large), 0);
}

TEST_F(PluginHostTest, SupportedFromAPaddedHead) {
  struct Case { std::vector<uint8_t> file; int expected; } cases[] = {
      {PatternFile(CbfVariant::Cbf1, 8, 8), 1},
      {PatternFile(CbfVariant::Cbf3, 3, 3), 1},
      {{'B', 'M', 0x36, 0, 0, 0}, 0},
      {{'C', 'B', 'F', '2'}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> head(2048, 0);
    std::memcpy(head.data(), c.file.data(), std::min(c.file.size(), head.size()));
    const auto address = reinterpret_cast<ULONG_PTR>(head.data());
    EXPECT_EQ(plugin.isSupported("picture.cbf", address), c.expected);
    EXPECT_EQ(plugin.isSupported(nullptr, address), c.expected);
  }
}

#ifndef _WIN64
TEST_F(PluginHostTest, SupportedFromAFileHandle) {
  const std::string cbf = WriteFile("handle.cbf", PatternFile(CbfVariant::Cbf3, 30, 30));
  const std::string bmp = WriteFile("handle.bmp", {'B', 'M', 0x36, 0, 0, 0, 0, 0});
  for (const auto& [path, expected] : {std::pair{cbf, 1}, std::pair{bmp, 0}}) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_LT(reinterpret_cast<ULONG_PTR>(file), 0x10000u);
    EXPECT_EQ(plugin.isSupported(path.c_str(), reinterpret_cast<ULONG_PTR>(file)), expected) << path;
    CloseHandle(file);
  }
}
#endif

TEST_F(PluginHostTest, PictureInfoFromFileAndMemory) {
  // A header alone: the size comes from it, nothing is decoded.
  std::vector<uint8_t> header = {'C', 'B', 'F', '3'};
  header.resize(28, 0);
  picfilter_test::PutLe32(&header, 4, 640);
  picfilter_test::PutLe32(&header, 8, 480);
  picfilter_test::PutLe32(&header, 20, 640 * 480 * 4);
  picfilter_test::PutLe32(&header, 24, 640 * 480 * 4);
  const std::vector<uint8_t> archive = picfilter_test::Embedded(header, 1000, 0);
  const std::string alone = WriteFile("header.cbf", header);
  const std::string embedded = WriteFile("archive.bin", archive);
  struct Input { const char* buf; LONG_PTR len; UINT flag; } inputs[] = {
      {alone.c_str(), 0, kFileMode},
      {embedded.c_str(), 1000, kFileMode},
      {reinterpret_cast<const char*>(header.data()), 28, kMemoryMode},
  };
  for (const Input& input : inputs) {
    uint8_t info[kPictureInfoSize + 8];
    std::memset(info, 0xCC, sizeof info);
    ASSERT_EQ(plugin.getPictureInfo(input.buf, input.len, input.flag, info), 0);
    auto field32 = [&](size_t at) { int32_t v; std::memcpy(&v, info + at, 4); return v; };
    auto field16 = [&](size_t at) { int16_t v; std::memcpy(&v, info + at, 2); return v; };
    EXPECT_EQ(field32(0), 0);
    EXPECT_EQ(field32(4), 0);
    EXPECT_EQ(field32(8), 640);
    EXPECT_EQ(field32(12), 480);
    EXPECT_EQ(field16(16), 0);
    EXPECT_EQ(field16(18), 0);
    EXPECT_EQ(field16(20), 24);
    void* hInfo;
    std::memcpy(&hInfo, info + kHInfoOffset, sizeof hInfo);
    EXPECT_EQ(hInfo, nullptr);
    EXPECT_EQ(info[kPictureInfoSize], 0xCC) << "nothing written past the record";
  }
}

TEST_F(PluginHostTest, PictureOfBothVariantsInBothModes) {
  for (CbfVariant variant : {CbfVariant::Cbf1, CbfVariant::Cbf3}) {
    const std::vector<uint8_t> picture =
        variant == CbfVariant::Cbf1 ? PatternFile(variant, 40, 24) : PatternFile(variant, 37, 21);
    const std::vector<uint8_t> archive = picfilter_test::Embedded(picture, 4321, 999);
    std::vector<uint8_t> padded = picture;
    padded.resize(picture.size() + 2048, 0);
    const std::string tag = variant == CbfVariant::Cbf1 ? "1" : "3";
    const std::string alone = WriteFile("picture" + tag + ".cbf", picture);
    const std::string embedded = WriteFile("archive" + tag + ".bin", archive);
    struct Input { const char* what; const char* buf; LONG_PTR len; UINT flag; } inputs[] = {
        {"file", alone.c_str(), 0, kFileMode},
        {"embedded", embedded.c_str(), 4321, kFileMode},
        {"memory", reinterpret_cast<const char*>(picture.data()), static_cast<LONG_PTR>(picture.size()), kMemoryMode},
        {"padded memory", reinterpret_cast<const char*>(padded.data()), static_cast<LONG_PTR>(padded.size()), 2},
    };
    for (const Input& input : inputs) {
      SCOPED_TRACE(tag + " " + input.what);
      HLOCAL info = kUntouched, bits = kUntouched;
      calls.clear();
      ASSERT_EQ(plugin.getPicture(input.buf, input.len, input.flag, &info, &bits, Progress, 4242), 0);
      EXPECT_EQ(calls, (std::vector<std::pair<int, LONG_PTR>>{{0, 4242}, {1, 4242}}));
      ExpectPicture(picture, info, bits);
      info = bits = kUntouched;
      ASSERT_EQ(plugin.getPicture(input.buf, input.len, input.flag, &info, &bits, nullptr, 0), 0);
      ExpectPicture(picture, info, bits);
    }
  }
}

TEST_F(PluginHostTest, ErrorCodes) {
  const std::vector<uint8_t> picture = PatternFile(CbfVariant::Cbf3, 16, 16);
  const std::string good = WriteFile("good.cbf", picture);
  const std::string cut = WriteFile("cut.cbf", std::vector<uint8_t>(picture.begin(), picture.end() - 1));
  const std::string bmp = WriteFile("not.cbf", {'B', 'M', 0x36, 0, 0, 0, 0, 0});
  const std::string missing = folder + "missing.cbf";
  const auto* memory = reinterpret_cast<const char*>(picture.data());
  const LONG_PTR size = static_cast<LONG_PTR>(picture.size());
  struct Case { const char* what; const char* buf; LONG_PTR len; UINT flag; int info, picture; } cases[] = {
      {"missing file", missing.c_str(), 0, kFileMode, 6, 6},
      {"offset past the end", good.c_str(), size + 1, kFileMode, 2, 2},
      {"not CBF", bmp.c_str(), 0, kFileMode, 2, 2},
      {"stream cut off", cut.c_str(), 0, kFileMode, 0, 3},
      {"memory cut off", memory, size - 1, kMemoryMode, 0, 3},
      {"memory header cut off", memory, 20, kMemoryMode, 3, 3},
  };
  for (const Case& c : cases) {
    uint8_t info[kPictureInfoSize];
    EXPECT_EQ(plugin.getPictureInfo(c.buf, c.len, c.flag, info), c.info) << c.what;
    HLOCAL infoBlock = kUntouched, bits = kUntouched;
    EXPECT_EQ(plugin.getPicture(c.buf, c.len, c.flag, &infoBlock, &bits, Progress, 0), c.picture) << c.what;
    EXPECT_EQ(infoBlock, kUntouched) << c.what;
    EXPECT_EQ(bits, kUntouched) << c.what;
  }
  HLOCAL info = kUntouched, bits = kUntouched;
  EXPECT_EQ(plugin.getPreview(good.c_str(), 0, kFileMode, &info, &bits, nullptr, 0), -1);
  EXPECT_EQ(info, kUntouched);
}

TEST_F(PluginHostTest, CancelOnEitherCall) {
  const std::vector<uint8_t> picture = PatternFile(CbfVariant::Cbf1, 16, 16);
  const std::string path = WriteFile("cancel.cbf", picture);
  HLOCAL info = kUntouched, bits = kUntouched;
  cancelAt = 0;
  EXPECT_EQ(plugin.getPicture(path.c_str(), 0, kFileMode, &info, &bits, Progress, 9), 1);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(info, kUntouched);
  EXPECT_EQ(bits, kUntouched);
  cancelAt = 1;
  calls.clear();
  EXPECT_EQ(plugin.getPicture(path.c_str(), 0, kFileMode, &info, &bits, Progress, 9), 1);
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(bits, nullptr);
}

}  // namespace
