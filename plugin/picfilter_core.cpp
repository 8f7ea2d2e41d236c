// The plug-in's exports, written against Platform.
#include "plugin/picfilter_core.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "cbf/cbf.h"

namespace picfilter {

namespace {

// The info strings, written once and spelled both narrow ("") and wide (L"").
#define PICFILTER_INFO_STRINGS(prefix)                      \
  {                                                         \
    prefix "00IN",                                          \
        prefix "picfilter " CBFCONV_VERSION                 \
               " - CBF1/CBF3 picture import filter, "       \
               "Copyright (C) 2026 the cbfconv developers", \
        prefix "*.cbf", prefix "Velmora"                    \
  }

constexpr size_t kInfoStringCount = 4;
const char* const kInfoStrings[kInfoStringCount] = PICFILTER_INFO_STRINGS("");
const wchar_t* const kWideInfoStrings[kInfoStringCount] = PICFILTER_INFO_STRINGS(L"");
#undef PICFILTER_INFO_STRINGS

const char* InfoString(int infono, char) { return kInfoStrings[infono]; }
const wchar_t* InfoString(int infono, wchar_t) { return kWideInfoStrings[infono]; }

constexpr uintptr_t kHighestHandle = 0xFFFF;
constexpr uint32_t kHandleHeadSize = 2000;
constexpr unsigned kMemoryModeBits = 7;

int ResultFor(cbf::CbfResult result) {
  if (result == cbf::CbfResult::Ok) return kSuccess;
  if (result == cbf::CbfResult::OutOfMemory) return kOutOfMemory;
  if (result == cbf::CbfResult::NotCbf) return kUnknownFormat;
  return kDamaged;
}

// Reads `size` bytes from the file's current position; false when the file
// cannot be read or ends first.
bool ReadExactly(Platform& platform, FileHandle file, uint8_t* into, size_t size) {
  while (size > 0) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(size, std::numeric_limits<uint32_t>::max()));
    uint32_t got = 0;
    if (!platform.Read(file, into, chunk, &got) || got == 0 || got > chunk) return false;
    into += got;
    size -= got;
  }
  return true;
}

// The input of one call: borrowed from the host in memory mode, read into a
// fixed block in file mode. Closes and releases everything it holds.
class Input {
 public:
  explicit Input(Platform& platform) : platform_(platform) {}
  ~Input() {
    if (block_ != nullptr) platform_.FreeFixed(block_);
    if (file_ != nullptr) platform_.Close(file_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // kSuccess; kFileError when the file cannot be opened or sized;
  // kUnknownFormat when the offset lies outside it.
  template <class Char>
  int Open(const Char* buf, intptr_t len, unsigned flag) {
    if ((flag & kMemoryModeBits) != 0) {
      bytes_ = reinterpret_cast<const uint8_t*>(buf);
      size_ = len > 0 ? static_cast<size_t>(len) : 0;
      return kSuccess;
    }
    file_ = platform_.OpenForReading(buf);
    if (file_ == nullptr || !platform_.FileSize(file_, &fileSize_)) return kFileError;
    if (len < 0 || static_cast<uint64_t>(len) > fileSize_) return kUnknownFormat;
    offset_ = static_cast<uint64_t>(len);
    return kSuccess;
  }

  // Makes the first `wanted` bytes of the input available, fewer where the
  // input ends first. In memory mode everything is already there.
  int Load(uint64_t wanted) {
    if (file_ == nullptr) return kSuccess;
    if (block_ != nullptr) platform_.FreeFixed(block_);
    block_ = nullptr;
    bytes_ = nullptr;
    size_ = 0;
    const uint64_t count = std::min(wanted, fileSize_ - offset_);
    if (count == 0) return kSuccess;
    if (count > std::numeric_limits<size_t>::max()) return kOutOfMemory;
    if (!platform_.SeekTo(file_, offset_)) return kFileError;
    block_ = static_cast<uint8_t*>(platform_.AllocFixed(static_cast<size_t>(count)));
    if (block_ == nullptr) return kOutOfMemory;
    if (!ReadExactly(platform_, file_, block_, static_cast<size_t>(count))) return kFileError;
    bytes_ = block_;
    size_ = static_cast<size_t>(count);
    return kSuccess;
  }

  const uint8_t* bytes() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  Platform& platform_;
  FileHandle file_ = nullptr;
  uint64_t fileSize_ = 0;
  uint64_t offset_ = 0;
  uint8_t* block_ = nullptr;
  const uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
};

// The picture at the start of the input: kUnknownFormat for anything but
// CBF, kDamaged for a header that is cut off or that no picture can have.
int Probe(const Input& input, cbf::CbfPicture* picture) {
  return ResultFor(cbf::ProbeCbf(input.bytes(), input.size(), picture));
}

template <class Char>
int OpenPicture(Input& input, const Char* buf, intptr_t len, unsigned flag, cbf::CbfPicture* picture) {
  int result = input.Open(buf, len, flag);
  if (result == kSuccess) result = input.Load(cbf::kProbeSize);
  return result == kSuccess ? Probe(input, picture) : result;
}

// A movable block that is released unless handed over.
class MovableBlock {
 public:
  MovableBlock(Platform& platform, size_t size) : platform_(platform), block_(platform.AllocMovable(size)) {}
  ~MovableBlock() {
    if (block_ != nullptr) platform_.FreeMovable(block_);
  }
  MovableBlock(const MovableBlock&) = delete;
  MovableBlock& operator=(const MovableBlock&) = delete;

  LocalBlock get() const { return block_; }
  LocalBlock Release() {
    LocalBlock block = block_;
    block_ = nullptr;
    return block;
  }

 private:
  Platform& platform_;
  LocalBlock block_;
};

// Locks both blocks, decodes into them and unlocks them again.
int DecodeIntoBlocks(Platform& platform, const cbf::CbfPicture& picture, const Input& input, const MovableBlock& info,
                     const MovableBlock& bits, size_t bitsSize) {
  auto* infoBytes = static_cast<uint8_t*>(platform.Lock(info.get()));
  auto* pixels = static_cast<uint8_t*>(platform.Lock(bits.get()));
  cbf::CbfResult result = cbf::CbfResult::OutOfMemory;
  if (infoBytes != nullptr && pixels != nullptr) {
    const auto header40 = cbf::InfoHeaderBytes(picture.info);
    std::memcpy(infoBytes, header40.data(), header40.size());
    result = cbf::DecodeCbfInto(picture, input.bytes(), input.size(), pixels, bitsSize);
  }
  if (infoBytes != nullptr) platform.Unlock(info.get());
  if (pixels != nullptr) platform.Unlock(bits.get());
  return ResultFor(result);
}

bool AsksToStop(ProgressCallback progress, int position, intptr_t data) {
  return progress != nullptr && progress(position, 1, data) != 0;
}

template <class Char>
int PluginInfo(Platform& platform, int infono, Char* buf, int buflen) {
  if (infono < 0 || static_cast<size_t>(infono) >= kInfoStringCount || buf == nullptr || buflen < 1) return 0;
  return platform.CopyString(buf, InfoString(infono, Char{}), buflen);
}

template <class Char>
int PictureInfoOf(Platform& platform, const Char* buf, intptr_t len, unsigned flag, PictureInfo* info) {
  Input input(platform);
  cbf::CbfPicture picture;
  const int result = OpenPicture(input, buf, len, flag, &picture);
  if (result != kSuccess) return result;
  *info = PictureInfo{};
  info->width = picture.info.biWidth;
  info->height = picture.info.biHeight;
  info->colorDepth = 24;
  return kSuccess;
}

template <class Char>
int Picture(Platform& platform, const Char* buf, intptr_t len, unsigned flag, LocalBlock* infoBlock,
            LocalBlock* bitsBlock, ProgressCallback progress, intptr_t data) {
  Input input(platform);
  cbf::CbfPicture picture;
  int result = OpenPicture(input, buf, len, flag, &picture);
  if (result != kSuccess) return result;
  result = input.Load(picture.fileBytes);
  // Probed again in the bytes now loaded, which a file changed in the
  // meantime may no longer match.
  if (result == kSuccess) result = Probe(input, &picture);
  if (result != kSuccess) return result;
  if (input.size() < picture.fileBytes) return kDamaged;

  if (AsksToStop(progress, 0, data)) return kCancelled;
  // A picture without pixels still gets a block the host can lock.
  const size_t bitsSize = std::max<size_t>(picture.bitsSize, 1);
  MovableBlock info(platform, cbf::kInfoHeaderSize);
  MovableBlock bits(platform, bitsSize);
  if (info.get() == nullptr || bits.get() == nullptr) return kOutOfMemory;
  result = DecodeIntoBlocks(platform, picture, input, info, bits, bitsSize);
  if (result != kSuccess) return result;
  if (AsksToStop(progress, 1, data)) {
    // A host that takes a cancel as "nothing returned" would leak the picture.
    *infoBlock = nullptr;
    *bitsBlock = nullptr;
    return kCancelled;
  }
  *infoBlock = info.Release();
  *bitsBlock = bits.Release();
  return kSuccess;
}

}  // namespace

int GetPluginInfo(Platform& platform, int infono, char* buf, int buflen) {
  return PluginInfo(platform, infono, buf, buflen);
}

int GetPluginInfo(Platform& platform, int infono, wchar_t* buf, int buflen) {
  return PluginInfo(platform, infono, buf, buflen);
}

int IsSupportedHead(const void* head) { return cbf::IsCbf(static_cast<const uint8_t*>(head), cbf::kMagicSize) ? 1 : 0; }

int IsSupported(Platform& platform, uintptr_t dw) {
  if (dw > kHighestHandle) return IsSupportedHead(reinterpret_cast<const void*>(dw));
  uint8_t head[kHandleHeadSize];
  uint32_t got = 0;
  if (!platform.Read(reinterpret_cast<FileHandle>(dw), head, sizeof head, &got)) return 0;
  return cbf::IsCbf(head, std::min<size_t>(got, sizeof head)) ? 1 : 0;
}

int GetPictureInfo(Platform& platform, const char* buf, intptr_t len, unsigned flag, PictureInfo* info) {
  return PictureInfoOf(platform, buf, len, flag, info);
}

int GetPictureInfo(Platform& platform, const wchar_t* buf, intptr_t len, unsigned flag, PictureInfo* info) {
  return PictureInfoOf(platform, buf, len, flag, info);
}

int GetPicture(Platform& platform, const char* buf, intptr_t len, unsigned flag, LocalBlock* infoBlock,
               LocalBlock* bitsBlock, ProgressCallback progress, intptr_t data) {
  return Picture(platform, buf, len, flag, infoBlock, bitsBlock, progress, data);
}

int GetPicture(Platform& platform, const wchar_t* buf, intptr_t len, unsigned flag, LocalBlock* infoBlock,
               LocalBlock* bitsBlock, ProgressCallback progress, intptr_t data) {
  return Picture(platform, buf, len, flag, infoBlock, bitsBlock, progress, data);
}

int GetPreview() { return kNotImplemented; }

}  // namespace picfilter
