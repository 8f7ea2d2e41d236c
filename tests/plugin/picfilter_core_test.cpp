// The plug-in's logic against the fake platform: input modes, result codes,
// the progress callback and what is left allocated afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/picfilter_core.h"
#include "tests/plugin/test_pictures.h"
#include "testsupport/fake_platform.h"

namespace picfilter {
namespace {

using cbf::CbfVariant;
using picfilter_test::DecodeExpected;
using picfilter_test::Embedded;
using picfilter_test::PatternFile;
using picfilter_test::PutLe32;

constexpr unsigned kFileMode = 0;
constexpr unsigned kMemoryMode = 1;
const LocalBlock kUntouched = reinterpret_cast<LocalBlock>(0x5A5A);

struct Call {
  int position, total;
  intptr_t data;
  bool operator==(const Call& other) const {
    return position == other.position && total == other.total && data == other.data;
  }
};
std::vector<Call> calls;
int cancelAt = -1;  // position at which the callback asks to stop

int PICFILTER_STDCALL Record(int position, int total, intptr_t data) {
  calls.push_back({position, total, data});
  return position == cancelAt ? 1 : 0;
}

class PluginTest : public testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    cancelAt = -1;
  }

  // Nothing may stay open, allocated or locked but what a call hands over.
  void ExpectNothingLeftBut(size_t movableBlocks) {
    EXPECT_EQ(platform.openFiles(), 0u);
    EXPECT_EQ(platform.liveFixedBlocks(), 0u);
    EXPECT_EQ(platform.lockedBlocks(), 0u);
    EXPECT_EQ(platform.liveMovableBlocks(), movableBlocks);
  }

  // GetPicture of `file`, in memory (an exact-size copy, so a sanitizer
  // catches any read past it) or as "pic" in the fake file system.
  int Picture(const std::vector<uint8_t>& file, unsigned flag, ProgressCallback progress = nullptr, intptr_t data = 0) {
    heapCopy.reset(new uint8_t[file.size() > 0 ? file.size() : 1]);
    std::memcpy(heapCopy.get(), file.data(), file.size());
    platform.AddFile("pic", file);
    const char* buf = flag == kFileMode ? "pic" : reinterpret_cast<const char*>(heapCopy.get());
    return GetPicture(platform, buf, static_cast<intptr_t>(file.size()) * (flag != kFileMode), flag, &info, &bits,
                      progress, data);
  }

  FakePlatform platform;
  std::unique_ptr<uint8_t[]> heapCopy;
  LocalBlock info = kUntouched;
  LocalBlock bits = kUntouched;
};

TEST_F(PluginTest, InfoStrings) {
  const char* const expected[] = {"00IN", nullptr, "*.cbf", "Velmora"};
  for (int infono = 0; infono < 4; ++infono) {
    char buf[1024];
    const int length = GetPluginInfo(platform, infono, buf, sizeof buf);
    EXPECT_EQ(length, static_cast<int>(std::strlen(buf)));
    if (expected[infono] != nullptr) {
      EXPECT_STREQ(buf, expected[infono]);
    }
  }
  char name[1024];
  const int length = GetPluginInfo(platform, 1, name, sizeof name);
  EXPECT_GT(length, 20);
  EXPECT_LT(length, 128);
  for (int i = 0; i < length; ++i) EXPECT_TRUE(name[i] >= 0x20 && name[i] < 0x7F) << i;
  EXPECT_NE(std::string(name).find("picfilter"), std::string::npos);
}

TEST_F(PluginTest, InfoStringIsCutToTheBuffer) {
  char full[1024];
  GetPluginInfo(platform, 1, full, sizeof full);
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(GetPluginInfo(platform, 1, buf, 10), 9);
  EXPECT_EQ(std::string(buf), std::string(full, 9));
  EXPECT_EQ(buf[10], '#');
  EXPECT_EQ(GetPluginInfo(platform, 0, buf, 1), 0);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(PluginTest, InfoOutOfRangeLeavesTheBufferAlone) {
  struct Case {
    int infono, buflen;
  } cases[] = {{-1, 16}, {4, 16}, {1000, 16}, {0, 0}, {0, -5}};
  for (const Case& c : cases) {
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(GetPluginInfo(platform, c.infono, buf, c.buflen), 0) << c.infono << " " << c.buflen;
    EXPECT_EQ(buf[0], '#');
  }
}

TEST_F(PluginTest, SupportedHeads) {
  struct Case {
    const char* head;
    int expected;
  } cases[] = {
      {"CBF1\0\0\0\0", 1}, {"CBF3\0\0\0\0", 1},   {"CBF2\0\0\0\0", 0},
      {"cbf1\0\0\0\0", 0}, {"BM\0\0\0\0\0\0", 0}, {"\0\0\0\0\0\0\0\0", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSupportedHead(c.head), c.expected) << c.head;
    EXPECT_EQ(IsSupported(platform, reinterpret_cast<uintptr_t>(c.head)), c.expected) << c.head;
  }
  EXPECT_EQ(IsSupportedHead(nullptr), 0);
}

TEST_F(PluginTest, SupportedThroughAFileHandle) {
  std::vector<uint8_t> big = PatternFile(CbfVariant::Cbf3, 40, 40);
  ASSERT_GT(big.size(), 3000u);
  platform.AddFile("big", big);
  platform.AddFile("tiny", {'C', 'B', 'F'});
  platform.AddFile("bmp", {'B', 'M', 0, 0, 0, 0});

  const FileHandle handle = platform.OpenForReading("big");
  ASSERT_LE(reinterpret_cast<uintptr_t>(handle), 0xFFFFu);
  EXPECT_EQ(IsSupported(platform, reinterpret_cast<uintptr_t>(handle)), 1);
  EXPECT_EQ(platform.bytesRead(), 2000u);
  EXPECT_EQ(IsSupported(platform, reinterpret_cast<uintptr_t>(platform.OpenForReading("tiny"))), 0);
  EXPECT_EQ(IsSupported(platform, reinterpret_cast<uintptr_t>(platform.OpenForReading("bmp"))), 0);
  EXPECT_EQ(IsSupported(platform, 0), 0);
  platform.failRead = true;
  EXPECT_EQ(IsSupported(platform, reinterpret_cast<uintptr_t>(platform.OpenForReading("big"))), 0);
}

TEST_F(PluginTest, PictureInfoFromFileAndMemory) {
  for (CbfVariant variant : {CbfVariant::Cbf1, CbfVariant::Cbf3}) {
    const std::vector<uint8_t> picture = PatternFile(variant, 24, 16);
    const std::vector<uint8_t> archive = Embedded(picture, 100, 0);
    platform.AddFile("pic", picture);
    platform.AddFile("archive", archive);
    struct Input {
      const char* buf;
      intptr_t len;
      unsigned flag;
    } inputs[] = {
        {"pic", 0, kFileMode},
        {"archive", 100, kFileMode},
        {"pic", 0, 8},  // only the low three bits choose memory mode
        {reinterpret_cast<const char*>(picture.data()), static_cast<intptr_t>(picture.size()), kMemoryMode},
        {reinterpret_cast<const char*>(picture.data()), 28, 7},
    };
    for (const Input& input : inputs) {
      PictureInfo pictureInfo;
      std::memset(&pictureInfo, 0xCC, sizeof pictureInfo);
      const uint64_t readBefore = platform.bytesRead();
      ASSERT_EQ(GetPictureInfo(platform, input.buf, input.len, input.flag, &pictureInfo), kSuccess);
      EXPECT_EQ(pictureInfo.left, 0);
      EXPECT_EQ(pictureInfo.top, 0);
      EXPECT_EQ(pictureInfo.width, 24);
      EXPECT_EQ(pictureInfo.height, 16);
      EXPECT_EQ(pictureInfo.x_density, 0);
      EXPECT_EQ(pictureInfo.y_density, 0);
      EXPECT_EQ(pictureInfo.colorDepth, 24);
      EXPECT_EQ(pictureInfo.hInfo, nullptr);
      EXPECT_LE(platform.bytesRead() - readBefore, 28u) << "reads the header, nothing more";
      ExpectNothingLeftBut(0);
    }
  }
}

TEST_F(PluginTest, PictureInfoErrors) {
  const std::vector<uint8_t> picture = PatternFile(CbfVariant::Cbf3, 8, 8);
  std::vector<uint8_t> tooWide = picture;
  PutLe32(&tooWide, 4, 0x80000000u);
  const intptr_t size = static_cast<intptr_t>(picture.size());
  struct Case {
    const char* name;
    const char* buf;
    intptr_t len;
    unsigned flag;
    bool FakePlatform::*failure;
    int expected;
  } cases[] = {
      {"missing file", "nothing", 0, kFileMode, nullptr, kFileError},
      {"offset past the end", "pic", size + 1, kFileMode, nullptr, kUnknownFormat},
      {"offset at the end", "pic", size, kFileMode, nullptr, kUnknownFormat},
      {"negative offset", "pic", -1, kFileMode, nullptr, kUnknownFormat},
      {"not CBF", "bmp", 0, kFileMode, nullptr, kUnknownFormat},
      {"header cut off", "short", 0, kFileMode, nullptr, kDamaged},
      {"impossible size", "wide", 0, kFileMode, nullptr, kDamaged},
      {"size unknown", "pic", 0, kFileMode, &FakePlatform::failFileSize, kFileError},
      {"cannot seek", "pic", 0, kFileMode, &FakePlatform::failSeek, kFileError},
      {"cannot read", "pic", 0, kFileMode, &FakePlatform::failRead, kFileError},
      {"no memory", "pic", 0, kFileMode, &FakePlatform::failFixedAlloc, kOutOfMemory},
      {"memory too short for a magic", reinterpret_cast<const char*>(picture.data()), 3, kMemoryMode, nullptr,
       kUnknownFormat},
      {"memory header cut off", reinterpret_cast<const char*>(picture.data()), 27, kMemoryMode, nullptr, kDamaged},
      {"negative memory length", reinterpret_cast<const char*>(picture.data()), -1, kMemoryMode, nullptr,
       kUnknownFormat},
      {"null memory", nullptr, 100, kMemoryMode, nullptr, kUnknownFormat},
  };
  for (const Case& c : cases) {
    platform = FakePlatform();
    platform.AddFile("pic", picture);
    platform.AddFile("short", std::vector<uint8_t>(picture.begin(), picture.begin() + 20));
    platform.AddFile("wide", tooWide);
    platform.AddFile("bmp", {'B', 'M', 0, 0, 0, 0, 0, 0});
    if (c.failure != nullptr) platform.*c.failure = true;
    PictureInfo pictureInfo{};
    EXPECT_EQ(GetPictureInfo(platform, c.buf, c.len, c.flag, &pictureInfo), c.expected) << c.name;
    EXPECT_EQ(GetPicture(platform, c.buf, c.len, c.flag, &info, &bits, Record, 0), c.expected) << c.name;
    EXPECT_EQ(info, kUntouched) << c.name;
    EXPECT_EQ(bits, kUntouched) << c.name;
    EXPECT_TRUE(calls.empty()) << c.name;
    ExpectNothingLeftBut(0);
  }
}

TEST_F(PluginTest, PictureIsTheLibrarysDib) {
  struct Case {
    CbfVariant variant;
    uint32_t width, height;
  } pictures[] = {
      {CbfVariant::Cbf1, 16, 8}, {CbfVariant::Cbf1, 8, 24},  {CbfVariant::Cbf3, 5, 3},
      {CbfVariant::Cbf3, 1, 1},  {CbfVariant::Cbf3, 300, 2},
  };
  for (const Case& picture : pictures) {
    const std::vector<uint8_t> file = PatternFile(picture.variant, picture.width, picture.height);
    const auto expected = DecodeExpected(file);
    ASSERT_FALSE(expected.bits.empty());
    for (unsigned flag : {kFileMode, kMemoryMode}) {
      platform = FakePlatform();
      ASSERT_EQ(Picture(file, flag), kSuccess) << picture.width << "x" << picture.height;
      EXPECT_EQ(platform.MovableBytes(info), expected.info);
      EXPECT_EQ(platform.MovableBytes(bits), expected.bits);
      ExpectNothingLeftBut(2);
    }
  }
}

TEST_F(PluginTest, PictureEmbeddedInAFile) {
  const std::vector<uint8_t> picture = PatternFile(CbfVariant::Cbf1, 8, 8);
  const std::vector<uint8_t> archive = Embedded(picture, 333, 5000);
  platform.AddFile("archive", archive);
  ASSERT_EQ(GetPicture(platform, "archive", 333, kFileMode, &info, &bits, nullptr, 0), kSuccess);
  EXPECT_EQ(platform.MovableBytes(bits), DecodeExpected(picture).bits);
  EXPECT_LE(platform.bytesRead(), 28 + picture.size()) << "the rest of the archive is not read";
}

TEST_F(PluginTest, MemoryLongerThanThePicture) {
  std::vector<uint8_t> padded = PatternFile(CbfVariant::Cbf3, 7, 5);
  const auto expected = DecodeExpected(padded);
  padded.resize(2048, 0);
  ASSERT_EQ(Picture(padded, kMemoryMode), kSuccess);
  EXPECT_EQ(platform.MovableBytes(bits), expected.bits);
}

TEST_F(PluginTest, PictureWithoutPixelsGetsALockableBlock) {
  const std::vector<uint8_t> empty = PatternFile(CbfVariant::Cbf3, 0, 0);
  ASSERT_EQ(Picture(empty, kMemoryMode), kSuccess);
  EXPECT_EQ(platform.MovableBytes(info), DecodeExpected(empty).info);
  EXPECT_GE(platform.MovableSize(bits), 1u);
}

TEST_F(PluginTest, CallbackIsCalledBeforeAndAfterDecoding) {
  const std::vector<uint8_t> file = PatternFile(CbfVariant::Cbf3, 4, 4);
  ASSERT_EQ(Picture(file, kMemoryMode, Record, 0x12345), kSuccess);
  EXPECT_EQ(calls, (std::vector<Call>{{0, 1, 0x12345}, {1, 1, 0x12345}}));
}

TEST_F(PluginTest, CancelBeforeDecodingAllocatesNothing) {
  cancelAt = 0;
  for (unsigned flag : {kFileMode, kMemoryMode}) {
    platform = FakePlatform();
    calls.clear();
    EXPECT_EQ(Picture(PatternFile(CbfVariant::Cbf1, 8, 8), flag, Record, 7), kCancelled);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(info, kUntouched);
    EXPECT_EQ(bits, kUntouched);
    EXPECT_EQ(platform.movableAllocations(), 0u);
    ExpectNothingLeftBut(0);
  }
}

TEST_F(PluginTest, CancelAfterDecodingReleasesThePicture) {
  cancelAt = 1;
  EXPECT_EQ(Picture(PatternFile(CbfVariant::Cbf3, 9, 9), kFileMode, Record, 7), kCancelled);
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(bits, nullptr);
  ExpectNothingLeftBut(0);
}

TEST_F(PluginTest, DamagedPictures) {
  const std::vector<uint8_t> cbf1 = PatternFile(CbfVariant::Cbf1, 16, 16);
  const std::vector<uint8_t> cbf3 = PatternFile(CbfVariant::Cbf3, 16, 16);
  std::vector<uint8_t> shortPacked = cbf3;  // the stream ends before the picture is full
  PutLe32(&shortPacked, 20, static_cast<uint32_t>(cbf3.size() - 28 - 1));
  std::vector<uint8_t> extraRuns = cbf3;  // more runs than the stream holds
  PutLe32(&extraRuns, 24, static_cast<uint32_t>(picfilter_test::GetLe32(cbf3, 24) + 4));
  std::vector<uint8_t> unaligned = cbf1;  // CBF1 pictures are made of 8x8 blocks
  PutLe32(&unaligned, 4, 12);
  std::vector<uint8_t> tooTall = cbf1;
  PutLe32(&tooTall, 8, 0xFFFFFFF8u);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"CBF1 stream cut off", std::vector<uint8_t>(cbf1.begin(), cbf1.end() - 1)},
      {"CBF3 stream cut off", std::vector<uint8_t>(cbf3.begin(), cbf3.end() - 1)},
      {"packed size short of the picture", shortPacked},
      {"run size past the stream", extraRuns},
      {"CBF1 not block aligned", unaligned},
      {"size overflow", tooTall},
  };
  for (const Case& c : cases) {
    for (unsigned flag : {kFileMode, kMemoryMode}) {
      platform = FakePlatform();
      calls.clear();
      EXPECT_EQ(Picture(c.file, flag, Record, 0), kDamaged) << c.name << " flag " << flag;
      EXPECT_EQ(info, kUntouched);
      EXPECT_EQ(bits, kUntouched);
      EXPECT_LE(calls.size(), 1u) << c.name;
      ExpectNothingLeftBut(0);
    }
  }
}

TEST_F(PluginTest, OutOfMemoryLeavesNothingBehind) {
  const std::vector<uint8_t> file = PatternFile(CbfVariant::Cbf3, 6, 6);
  struct Case {
    const char* name;
    int movableFailure;
    bool lockFailure;
  } cases[] = {
      {"header block", 0, false},
      {"pixel block", 1, false},
      {"lock", -1, true},
  };
  for (const Case& c : cases) {
    platform = FakePlatform();
    platform.failMovableAlloc = c.movableFailure;
    platform.failLock = c.lockFailure;
    EXPECT_EQ(Picture(file, kMemoryMode), kOutOfMemory) << c.name;
    EXPECT_EQ(info, kUntouched);
    EXPECT_EQ(bits, kUntouched);
    ExpectNothingLeftBut(0);
  }
}

TEST_F(PluginTest, WideFormsAnswerAsTheAnsiOnes) {
  for (int infono = 0; infono < 4; ++infono) {
    char narrow[1024];
    wchar_t wide[1024];
    const int length = GetPluginInfo(platform, infono, narrow, 1024);
    ASSERT_EQ(GetPluginInfo(platform, infono, wide, 1024), length);
    EXPECT_EQ(std::wstring(wide), std::wstring(narrow, narrow + length));
  }
  wchar_t cut[16];
  EXPECT_EQ(GetPluginInfo(platform, 1, cut, 10), 9);
  EXPECT_EQ(GetPluginInfo(platform, 4, cut, 10), 0);

  const std::vector<uint8_t> picture = PatternFile(CbfVariant::Cbf1, 16, 8);
  const std::wstring name = L"\uC0AC\uC9C4.cbf";
  platform.AddFile(name, Embedded(picture, 10, 0));
  PictureInfo pictureInfo{};
  ASSERT_EQ(GetPictureInfo(platform, name.c_str(), 10, kFileMode, &pictureInfo), kSuccess);
  EXPECT_EQ(pictureInfo.width, 16);
  ASSERT_EQ(GetPicture(platform, name.c_str(), 10, kFileMode, &info, &bits, nullptr, 0), kSuccess);
  EXPECT_EQ(platform.MovableBytes(bits), DecodeExpected(picture).bits);
  EXPECT_EQ(GetPicture(platform, L"missing", 0, kFileMode, &info, &bits, nullptr, 0), kFileError);
  const auto* memory = reinterpret_cast<const wchar_t*>(picture.data());
  EXPECT_EQ(GetPictureInfo(platform, memory, 20, kMemoryMode, &pictureInfo), kDamaged);
}

TEST_F(PluginTest, PreviewIsNotImplemented) { EXPECT_EQ(GetPreview(), kNotImplemented); }

}  // namespace
}  // namespace picfilter
