// picfilter_core.h — the image-viewer plug-in's logic, free of Windows.
//
// The DLL's exports (exports.cpp) are thin wrappers around these functions,
// with the real Win32 calls behind a Platform. Natively the same logic runs
// against a fake Platform (fake_platform.h) for tests and fuzzing.
//
// Every function returns the plug-in interface's result codes (Result) and
// never throws. Nothing is kept between calls. Each export that takes a
// string comes in two forms: 8-bit ANSI strings and wide (UTF-16 on
// Windows) ones, for file names outside the ANSI code page.
//
// Input: `flag & 7 == 0` is file mode (`buf` a file name, `len` the byte
// offset of the picture in it), anything else memory mode (`buf` the
// picture's bytes, `len` their number; nothing outside them is read, and
// more bytes than the picture needs are fine).
//
// Ownership: the two blocks GetPicture stores in *infoBlock and *bitsBlock
// are movable blocks of the Platform, unlocked, and belong to the caller.
// Every other block, file handle and buffer is released before a call
// returns, whatever its result.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define PICFILTER_STDCALL __stdcall
#else
#define PICFILTER_STDCALL
#endif

namespace picfilter {

using FileHandle = void*;  // HANDLE; nullptr when a file cannot be opened
using LocalBlock = void*;  // HLOCAL

// The interface's result codes.
enum Result : int {
  kNotImplemented = -1,
  kSuccess = 0,
  kCancelled = 1,      // the progress callback asked to stop
  kUnknownFormat = 2,  // not CBF, or the offset lies past the end of the file
  kDamaged = 3,        // a CBF picture that cannot be decoded
  kOutOfMemory = 4,
  kFileError = 6,  // the file cannot be opened or read
};

// The host's progress callback: (position, total, the host's lData);
// non-zero asks the plug-in to stop.
using ProgressCallback = int(PICFILTER_STDCALL*)(int position, int total, intptr_t data);

// The interface's picture record, without alignment gaps. 64-bit hosts
// expect two bytes of padding before hInfo.
#pragma pack(push, 1)
struct PictureInfo {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  uint16_t x_density;
  uint16_t y_density;
  int16_t colorDepth;
#if UINTPTR_MAX > 0xFFFFFFFFu
  uint8_t padding[2];
#endif
  LocalBlock hInfo;
};
#pragma pack(pop)
static_assert(offsetof(PictureInfo, colorDepth) == 20, "PictureInfo layout");
static_assert(offsetof(PictureInfo, hInfo) == (sizeof(void*) == 4 ? 22 : 24), "PictureInfo layout");
static_assert(sizeof(void*) == 4 ? sizeof(PictureInfo) == 26 : sizeof(PictureInfo) == 32,
              "PictureInfo is 26 bytes for 32-bit hosts, 32 bytes for 64-bit hosts");

// What the plug-in needs of the operating system. The Windows build uses
// CreateFile/ReadFile/LocalAlloc/lstrcpyn and friends.
class Platform {
 public:
  virtual ~Platform() = default;

  // Opens an existing file for reading, others may read it too.
  virtual FileHandle OpenForReading(const char* path) = 0;
  virtual FileHandle OpenForReading(const wchar_t* path) = 0;
  virtual bool FileSize(FileHandle file, uint64_t* size) = 0;
  virtual bool SeekTo(FileHandle file, uint64_t offset) = 0;
  // Reads up to `size` bytes; `*got` may be less at the end of the file.
  virtual bool Read(FileHandle file, void* into, uint32_t size, uint32_t* got) = 0;
  virtual void Close(FileHandle file) = 0;

  // Fixed blocks: the plug-in's scratch. nullptr when memory runs out.
  virtual void* AllocFixed(size_t size) = 0;
  virtual void FreeFixed(void* block) = 0;

  // Movable blocks: what the host receives. nullptr when memory runs out.
  virtual LocalBlock AllocMovable(size_t size) = 0;
  virtual void* Lock(LocalBlock block) = 0;
  virtual void Unlock(LocalBlock block) = 0;
  virtual void FreeMovable(LocalBlock block) = 0;

  // Copies at most `capacity` - 1 characters of `text` and a terminating
  // zero into `into` (capacity >= 1); returns the length copied.
  virtual int CopyString(char* into, const char* text, int capacity) = 0;
  virtual int CopyString(wchar_t* into, const wchar_t* text, int capacity) = 0;
};

// Info string `infono` (0 to 3) copied into `buf` of `buflen` characters,
// cut to fit; returns its length in `buf`. 0 and `buf` untouched for any
// other infono or a buflen below 1.
int GetPluginInfo(Platform& platform, int infono, char* buf, int buflen);
int GetPluginInfo(Platform& platform, int infono, wchar_t* buf, int buflen);

// 1 when `head` (at least 4 readable bytes, or null) starts with a CBF magic.
int IsSupportedHead(const void* head);

// `dw` below 65536 is an open file handle whose next bytes are read (up to
// 2000, from its current position; 0 when it cannot be read), anything else
// the address of the file's head. Both bitnesses: no address lies that low.
int IsSupported(Platform& platform, uintptr_t dw);

// Size and depth of the picture, from its header alone.
// kSuccess, kUnknownFormat, kDamaged, kOutOfMemory, kFileError.
int GetPictureInfo(Platform& platform, const char* buf, intptr_t len, unsigned flag, PictureInfo* info);
int GetPictureInfo(Platform& platform, const wchar_t* buf, intptr_t len, unsigned flag, PictureInfo* info);

// Decodes the picture into two movable blocks: *infoBlock the 40-byte
// BITMAPINFOHEADER, *bitsBlock the bottom-up rows. `progress` (may be null)
// is called with (0, 1, data) before and (1, 1, data) after decoding.
// kSuccess; kCancelled (a cancel before decoding leaves both pointers
// untouched, one after it releases the blocks and sets both to null);
// kUnknownFormat, kDamaged, kOutOfMemory, kFileError with both untouched.
int GetPicture(Platform& platform, const char* buf, intptr_t len, unsigned flag, LocalBlock* infoBlock,
               LocalBlock* bitsBlock, ProgressCallback progress, intptr_t data);
int GetPicture(Platform& platform, const wchar_t* buf, intptr_t len, unsigned flag, LocalBlock* infoBlock,
               LocalBlock* bitsBlock, ProgressCallback progress, intptr_t data);

// Previews are not offered.
int GetPreview();

}  // namespace picfilter
