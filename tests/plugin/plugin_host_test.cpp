// A host of the project's own that does what image viewers do: loads the
// real plug-in with LoadLibrary, looks its exports up by name, calls them
// with the interface's conventions and takes over the memory blocks. Every
// picture test runs through the ANSI exports and through the wide ones.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/plugin/test_pictures.h"

namespace {

using cbf::CbfVariant;
using picfilter_test::DecodeExpected;
using picfilter_test::Embedded;
using picfilter_test::PatternFile;
using picfilter_test::PutLe32;

#ifdef _WIN64
const wchar_t kPluginName[] = L"picfilter.sph";
constexpr size_t kPictureInfoSize = 32;
constexpr size_t kHInfoOffset = 24;                 // after two bytes of padding
constexpr LONG_PTR kCallbackData = 0x123456789ABC;  // the callback gets it whole
#else
const wchar_t kPluginName[] = L"picfilter.spi";
constexpr size_t kPictureInfoSize = 26;
constexpr size_t kHInfoOffset = 22;
constexpr LONG_PTR kCallbackData = 0x12345678;
#endif

using ProgressFn = int(WINAPI*)(int, int, LONG_PTR);
// One set of entry points, with Char as char for the plain names and wchar_t for those ending in
// W. WINAPI has to stay on each pointer: in a 32-bit build it selects stdcall, and a mismatch
// would unbalance the stack.
template <class Char>
struct Exports {
  int(WINAPI* getPluginInfo)(int, Char*, int);
  int(WINAPI* isSupported)(const Char*, ULONG_PTR);
  // The last UINT decides how the first two arguments are read: as a file name and an offset in
  // that file, or as the address of a block and its length.
  int(WINAPI* getPictureInfo)(const Char*, LONG_PTR, UINT, void*);
  // The two HLOCAL pointers receive blocks that belong to the caller after success and are
  // released with LocalFree.
  int(WINAPI* getPicture)(const Char*, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressFn, LONG_PTR);
  int(WINAPI* getPreview)(const Char*, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressFn, LONG_PTR);

  // Looks the five exports up by name, with `suffix` ("" or "W") appended.
  bool Load(HMODULE module, const std::string& suffix) {
    auto lookup = [&](auto& function, const char* name) {
      // decltype of the auto& parameter is a reference type, so the reference is stripped to get
      // the pointer type to cast to.
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
          reinterpret_cast<void*>(GetProcAddress(module, (name + suffix).c_str())));
      return function != nullptr;
    };
    // The single & does not short-circuit, so all five lookups run even if one of them fails.
    return lookup(getPluginInfo, "GetPluginInfo") & lookup(isSupported, "IsSupported") &
           lookup(getPictureInfo, "GetPictureInfo") & lookup(getPicture, "GetPicture") &
           lookup(getPreview, "GetPreview");
  }
};

constexpr UINT kFileMode = 0;
constexpr UINT kMemoryMode = 1;
// A non-null marker put into output handles before a call. It tells an output that was never
// written from one that was set to null, a difference CancelOnEitherCall depends on. It must never
// reach LocalLock or LocalFree.
const HLOCAL kUntouched = reinterpret_cast<HLOCAL>(0x5A5A);

// Filled by Progress, which is a plain function and has no test object to record into. SetUp
// empties it, and a test that counts calls twice must empty it again in between.
std::vector<std::pair<int, LONG_PTR>> calls;
// The position at which Progress asks to stop. The expected positions are 0 and 1, so -1 never
// cancels.
int cancelAt = -1;

// A nonzero result asks the plug-in to cancel.
int WINAPI Progress(int position, int total, LONG_PTR data) {
  EXPECT_EQ(total, 1);
  calls.emplace_back(position, data);
  return position == cancelAt ? 1 : 0;
}

std::string Ansi(const std::wstring& text) {
  // With a length of -1 the size includes the terminating null, which the resize below drops.
  // Empty text gives size 1 and so an empty string, which is what memory inputs get for their
  // empty path.
  const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &ansi[0], size, nullptr, nullptr);
  ansi.resize(ansi.size() - 1);
  return ansi;
}

// Where a test's picture comes from: a file and the picture's offset in it,
// or bytes in memory.
struct Input {
  const char* what;
  std::wstring path;
  // Not owned: the vector must outlive the Input. Null for a file.
  const std::vector<uint8_t>* bytes;
  // The picture's offset in file mode, the number of bytes in memory mode.
  LONG_PTR len;
  UINT flag;
};

Input FromFile(const char* what, const std::wstring& path, LONG_PTR offset = 0) {
  return Input{what, path, nullptr, offset, kFileMode};
}

Input FromMemory(const char* what, const std::vector<uint8_t>& bytes, LONG_PTR len, UINT flag = kMemoryMode) {
  return Input{what, L"", &bytes, len, flag};
}

// The plug-in, loaded from the test program's own folder, where the build
// puts it.
class Plugin {
 public:
  bool Load() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, length);
    name = name.substr(0, name.find_last_of(L'\\') + 1) + kPluginName;
    module_ = LoadLibraryW(name.c_str());
    return module_ != nullptr && ansi.Load(module_, "") && wide.Load(module_, "W");
  }
  // The pointers in `ansi` and `wide` are invalid after this, so it has to come after the last
  // call through them.
  void Unload() {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // The file-name argument in the form of `wideForm`, or the memory block.
  template <class Char>
  static const Char* Buf(const Input& input, const std::string& ansiPath) {
    if (input.flag != kFileMode) return reinterpret_cast<const Char*>(input.bytes->data());
    if constexpr (sizeof(Char) == 1)
      return ansiPath.c_str();
    else
      return input.path.c_str();
  }

  int PictureInfo(bool wideForm, const Input& input, void* info) const {
    // Kept in a local so that the pointer Buf returns stays valid until the export has returned.
    const std::string ansiPath = Ansi(input.path);
    return wideForm ? wide.getPictureInfo(Buf<wchar_t>(input, ansiPath), input.len, input.flag, info)
                    : ansi.getPictureInfo(Buf<char>(input, ansiPath), input.len, input.flag, info);
  }

  int Picture(bool wideForm, const Input& input, HLOCAL* info, HLOCAL* bits, ProgressFn progress, LONG_PTR data) const {
    const std::string ansiPath = Ansi(input.path);
    return wideForm ? wide.getPicture(Buf<wchar_t>(input, ansiPath), input.len, input.flag, info, bits, progress, data)
                    : ansi.getPicture(Buf<char>(input, ansiPath), input.len, input.flag, info, bits, progress, data);
  }

  Exports<char> ansi{};
  Exports<wchar_t> wide{};

 private:
  HMODULE module_ = nullptr;
};

class PluginHostTest : public testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    // The result is only stored here; SetUp asserts it, so each test reports a plug-in that did
    // not load.
    loaded = plugin.Load();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW's result already ends in a backslash. The process id keeps test programs
    // running at the same time out of each other's files.
    folder = std::wstring(temp) + L"picfilter-host-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
  }
  static void TearDownTestSuite() {
    // Files go first, because RemoveDirectoryW removes only an empty folder.
    for (const std::wstring& file : written) DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
    plugin.Unload();
  }

  void SetUp() override {
    ASSERT_TRUE(loaded) << "cannot load the plug-in or find its exports";
    calls.clear();
    cancelAt = -1;
  }

  bool Wide() const { return GetParam(); }

  static std::wstring WriteFile(const std::wstring& name, const std::vector<uint8_t>& bytes) {
    const std::wstring path = folder + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(file);
    EXPECT_EQ(done, bytes.size());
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
    // The copy is made while the block is locked; the pointer must not be used after LocalUnlock.
    if (bytes != nullptr) copy.assign(bytes, bytes + *size);
    LocalUnlock(block);
    // LocalFree returns null on success and the handle itself on failure.
    EXPECT_EQ(LocalFree(block), nullptr);
    return copy;
  }

  // GetPicture succeeded with `info` and `bits`: both match the library's
  // decoding of `file`, and are released.
  static void ExpectPicture(const std::vector<uint8_t>& file, HLOCAL info, HLOCAL bits) {
    const auto expected = DecodeExpected(file);
    // DecodeExpected returns empty vectors when decoding fails, and there would be nothing to
    // compare with.
    ASSERT_FALSE(expected.bits.empty());
    SIZE_T infoSize = 0, bitsSize = 0;
    EXPECT_EQ(TakeBlock(info, &infoSize), expected.info);
    // The size of a BITMAPINFOHEADER alone, with no colour table behind it.
    EXPECT_EQ(infoSize, 40u);
    std::vector<uint8_t> pixels = TakeBlock(bits, &bitsSize);
    EXPECT_EQ(bitsSize, expected.bits.size());
    EXPECT_EQ(pixels, expected.bits);
  }

  // GetPicture of each input, with and without a callback, gives `picture`.
  static void ExpectPictureFrom(bool wideForm, const std::vector<uint8_t>& picture, const std::vector<Input>& inputs) {
    for (const Input& input : inputs) {
      SCOPED_TRACE(input.what);
      HLOCAL info = kUntouched, bits = kUntouched;
      calls.clear();
      ASSERT_EQ(plugin.Picture(wideForm, input, &info, &bits, Progress, kCallbackData), 0);
      EXPECT_EQ(calls, (std::vector<std::pair<int, LONG_PTR>>{{0, kCallbackData}, {1, kCallbackData}}));
      ExpectPicture(picture, info, bits);
      info = bits = kUntouched;
      ASSERT_EQ(plugin.Picture(wideForm, input, &info, &bits, nullptr, 0), 0);
      ExpectPicture(picture, info, bits);
    }
  }

  static Plugin plugin;
  static bool loaded;
  static std::wstring folder;
  static std::vector<std::wstring> written;
};

Plugin PluginHostTest::plugin;
bool PluginHostTest::loaded = false;
std::wstring PluginHostTest::folder;
std::vector<std::wstring> PluginHostTest::written;

INSTANTIATE_TEST_SUITE_P(Exports, PluginHostTest, testing::Values(false, true),
                         [](const auto& param) { return param.param ? "Wide" : "Ansi"; });

template <class Char>
void ExpectInfoStrings(const Exports<Char>& exports) {
  using String = std::basic_string<Char>;
  auto widened = [](const char* text) { return String(text, text + std::strlen(text)); };
  Char small[5];
  Char large[1024];
  // The size counts characters, including the terminating null, in both forms: five places hold
  // the four characters of "00IN". The result leaves the null out.
  EXPECT_EQ(exports.getPluginInfo(0, small, 5), 4);
  EXPECT_EQ(String(small), widened("00IN"));
  const int nameLength = exports.getPluginInfo(1, large, 1024);
  // The name must be longer than the four characters that fit in `small`, so that the call below
  // really has to cut it.
  EXPECT_GT(nameLength, 10);
  EXPECT_LT(nameLength, 128);
  EXPECT_EQ(exports.getPluginInfo(1, small, 5), 4);
  EXPECT_EQ(String(small), String(large, 4));
  EXPECT_EQ(exports.getPluginInfo(2, large, 1024), 5);
  EXPECT_EQ(String(large), widened("*.cbf"));
  EXPECT_EQ(exports.getPluginInfo(3, large, 1024), 7);
  EXPECT_EQ(String(large), widened("Velmora"));
  // Only 0 to 3 are valid numbers; the values on either side give 0.
  EXPECT_EQ(exports.getPluginInfo(4, large, 1024), 0);
  EXPECT_EQ(exports.getPluginInfo(-1, large, 1024), 0);
}

TEST_F(PluginHostTest, InfoStringsInSmallAndLargeBuffers) {
  ExpectInfoStrings(plugin.ansi);
  ExpectInfoStrings(plugin.wide);
  char ansiName[1024];
  wchar_t wideName[1024];
  plugin.ansi.getPluginInfo(1, ansiName, 1024);
  plugin.wide.getPluginInfo(1, wideName, 1024);
  EXPECT_EQ(Ansi(wideName), ansiName);
}

TEST_F(PluginHostTest, SupportedFromAPaddedHead) {
  struct Case {
    std::vector<uint8_t> file;
    int expected;
  } cases[] = {
      {PatternFile(CbfVariant::Cbf1, 8, 8), 1},
      {PatternFile(CbfVariant::Cbf3, 3, 3), 1},
      {{'B', 'M', 0x36, 0, 0, 0}, 0},
      {{'C', 'B', 'F', '2'}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> head(2048, 0);
    std::memcpy(head.data(), c.file.data(), std::min(c.file.size(), head.size()));
    const auto address = reinterpret_cast<ULONG_PTR>(head.data());
    EXPECT_EQ(plugin.ansi.isSupported("picture.cbf", address), c.expected);
    EXPECT_EQ(plugin.ansi.isSupported(nullptr, address), c.expected);
    EXPECT_EQ(plugin.wide.isSupported(L"\uC0AC\uC9C4.cbf", address), c.expected);
    EXPECT_EQ(plugin.wide.isSupported(nullptr, address), c.expected);
  }
}

// Hosts of both bitnesses may pass an open file handle, or a bogus small value.
TEST_F(PluginHostTest, SupportedFromAFileHandle) {
  const std::wstring cbf = WriteFile(L"handle.cbf", PatternFile(CbfVariant::Cbf3, 30, 30));
  const std::wstring bmp = WriteFile(L"handle.bmp", {'B', 'M', 0x36, 0, 0, 0, 0, 0});
  for (bool wide : {false, true}) {
    auto isSupported = [&](const std::wstring& path, ULONG_PTR dw) {
      return wide ? plugin.wide.isSupported(path.c_str(), dw) : plugin.ansi.isSupported(Ansi(path).c_str(), dw);
    };
    for (const auto& [path, expected] : {std::pair{cbf, 1}, std::pair{bmp, 0}}) {
      HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      const auto handle = reinterpret_cast<ULONG_PTR>(file);
      ASSERT_LT(handle, 0x10000u);
      EXPECT_EQ(isSupported(path, handle), expected);
      CloseHandle(file);
    }
    // What a conformance tester passes: no handle and no address.
    EXPECT_EQ(isSupported(cbf, 0x7f), 0);
    EXPECT_EQ(isSupported(cbf, 0), 0);
  }
}

TEST_P(PluginHostTest, PictureInfoFromFileAndMemory) {
  // A header alone: the size comes from it, nothing is decoded.
  std::vector<uint8_t> header = {'C', 'B', 'F', '3'};
  header.resize(28, 0);
  PutLe32(&header, 4, 640);
  PutLe32(&header, 8, 480);
  PutLe32(&header, 20, 640 * 480 * 4);
  PutLe32(&header, 24, 640 * 480 * 4);
  const Input inputs[] = {
      FromFile("file", WriteFile(L"header.cbf", header)),
      FromFile("embedded", WriteFile(L"archive.bin", Embedded(header, 1000, 0)), 1000),
      FromMemory("memory", header, 28),
  };
  for (const Input& input : inputs) {
    uint8_t info[kPictureInfoSize + 8];
    std::memset(info, 0xCC, sizeof info);
    ASSERT_EQ(plugin.PictureInfo(Wide(), input, info), 0) << input.what;
    auto field32 = [&](size_t at) {
      int32_t v;
      std::memcpy(&v, info + at, 4);
      return v;
    };
    auto field16 = [&](size_t at) {
      int16_t v;
      std::memcpy(&v, info + at, 2);
      return v;
    };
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

TEST_P(PluginHostTest, PictureOfBothVariantsInBothModes) {
  for (CbfVariant variant : {CbfVariant::Cbf1, CbfVariant::Cbf3}) {
    const std::vector<uint8_t> picture =
        variant == CbfVariant::Cbf1 ? PatternFile(variant, 40, 24) : PatternFile(variant, 37, 21);
    std::vector<uint8_t> padded = picture;
    padded.resize(picture.size() + 2048, 0);
    const std::wstring tag = variant == CbfVariant::Cbf1 ? L"1" : L"3";
    SCOPED_TRACE(variant == CbfVariant::Cbf1 ? "CBF1" : "CBF3");
    ExpectPictureFrom(
        Wide(), picture,
        {
            FromFile("file", WriteFile(L"picture" + tag + L".cbf", picture)),
            FromFile("embedded", WriteFile(L"archive" + tag + L".bin", Embedded(picture, 4321, 999)), 4321),
            FromMemory("memory", picture, static_cast<LONG_PTR>(picture.size())),
            FromMemory("padded memory", padded, static_cast<LONG_PTR>(padded.size()), 2),
        });
  }
}

// Only the wide exports can take such a name.
TEST_F(PluginHostTest, WideFileNameOutsideTheAnsiCodePage) {
  // Hangul and Devanagari: in neither the Western nor the Japanese code page.
  const std::wstring name = L"\uC0AC\uC9C4 \u0915\u0916";
  BOOL lost = FALSE;
  // WC_NO_BEST_FIT_CHARS stops Windows from quietly substituting similar letters, so `lost` is set
  // whenever a character has no exact counterpart.
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, nullptr, 0, nullptr, &lost);
  ASSERT_TRUE(lost) << "the name must not be expressible in the ANSI code page";

  const std::vector<uint8_t> picture = PatternFile(CbfVariant::Cbf3, 19, 11);
  const std::wstring file = WriteFile(name + L".cbf", picture);
  const std::wstring archive = WriteFile(name + L".bin", Embedded(picture, 77, 33));
  uint8_t info[kPictureInfoSize];
  ASSERT_EQ(plugin.PictureInfo(true, FromFile("info", file), info), 0);
  // Width and height are below 256, so the lowest byte of each little-endian field holds the whole
  // value.
  EXPECT_EQ(info[8], 19);
  EXPECT_EQ(info[12], 11);
  ExpectPictureFrom(true, picture, {FromFile("file", file), FromFile("embedded", archive, 77)});
  HLOCAL bits = kUntouched;
  // One variable can serve for both outputs because no block is expected from a missing file.
  EXPECT_EQ(plugin.Picture(true, FromFile("missing", folder + name + L".x"), &bits, &bits, nullptr, 0), 6);
}

TEST_P(PluginHostTest, ErrorCodes) {
  const std::vector<uint8_t> picture = PatternFile(CbfVariant::Cbf3, 16, 16);
  const std::wstring good = WriteFile(L"good.cbf", picture);
  const LONG_PTR size = static_cast<LONG_PTR>(picture.size());
  struct Case {
    Input input;
    int info, picture;
  } cases[] = {
      {FromFile("missing file", folder + L"missing.cbf"), 6, 6},
      {FromFile("offset past the end", good, size + 1), 2, 2},
      {FromFile("not CBF", WriteFile(L"not.cbf", {'B', 'M', 0x36, 0, 0, 0, 0, 0})), 2, 2},
      {FromFile("stream cut off", WriteFile(L"cut.cbf", std::vector<uint8_t>(picture.begin(), picture.end() - 1))), 0,
       3},
      {FromMemory("memory cut off", picture, size - 1), 0, 3},
      {FromMemory("memory header cut off", picture, 20), 3, 3},
  };
  for (const Case& c : cases) {
    uint8_t info[kPictureInfoSize];
    EXPECT_EQ(plugin.PictureInfo(Wide(), c.input, info), c.info) << c.input.what;
    HLOCAL infoBlock = kUntouched, bits = kUntouched;
    EXPECT_EQ(plugin.Picture(Wide(), c.input, &infoBlock, &bits, Progress, 0), c.picture) << c.input.what;
    EXPECT_EQ(infoBlock, kUntouched) << c.input.what;
    EXPECT_EQ(bits, kUntouched) << c.input.what;
  }
  HLOCAL info = kUntouched, bits = kUntouched;
  EXPECT_EQ(Wide() ? plugin.wide.getPreview(good.c_str(), 0, kFileMode, &info, &bits, nullptr, 0)
                   : plugin.ansi.getPreview(Ansi(good).c_str(), 0, kFileMode, &info, &bits, nullptr, 0),
            -1);
  EXPECT_EQ(info, kUntouched);
}

TEST_P(PluginHostTest, CancelOnEitherCall) {
  const Input input = FromFile("cancel", WriteFile(L"cancel.cbf", PatternFile(CbfVariant::Cbf1, 16, 16)));
  HLOCAL info = kUntouched, bits = kUntouched;
  // Stopping at the first call leaves both outputs unwritten, so the markers are still in place
  // for the second half.
  cancelAt = 0;
  EXPECT_EQ(plugin.Picture(Wide(), input, &info, &bits, Progress, 9), 1);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(info, kUntouched);
  EXPECT_EQ(bits, kUntouched);
  cancelAt = 1;
  // Without this the count below would be 1 + 2 = 3.
  calls.clear();
  EXPECT_EQ(plugin.Picture(Wide(), input, &info, &bits, Progress, 9), 1);
  EXPECT_EQ(calls.size(), 2u);
  // A stop at the second call leaves null in both outputs, so the host holds no handle to a block
  // it was not given.
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(bits, nullptr);
}

}  // namespace
