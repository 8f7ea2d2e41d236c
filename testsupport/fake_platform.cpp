// FakePlatform: files and blocks in the process's own heap.
#include "testsupport/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace picfilter {

namespace {

std::wstring Widened(const std::string& name) { return std::wstring(name.begin(), name.end()); }

// Capacity counts the terminator and must be at least 1, since capacity - 1 is converted to an
// unsigned size. With capacity 4, "photo" is stored as "pho" and 3 is returned.
template <class Char>
int CopyCut(Char* into, const Char* text, int capacity) {
  const size_t length = std::min(std::char_traits<Char>::length(text), static_cast<size_t>(capacity - 1));
  std::char_traits<Char>::copy(into, text, length);
  into[length] = Char{};
  return static_cast<int>(length);
}

}  // namespace

void FakePlatform::AddFile(const std::string& name, std::vector<uint8_t> bytes) {
  AddFile(Widened(name), std::move(bytes));
}

void FakePlatform::AddFile(const std::wstring& name, std::vector<uint8_t> bytes) { contents_[name] = std::move(bytes); }

size_t FakePlatform::lockedBlocks() const {
  return static_cast<size_t>(
      std::count_if(movable_.begin(), movable_.end(), [](const auto& entry) { return entry.second.locks > 0; }));
}

size_t FakePlatform::MovableSize(LocalBlock block) const {
  const auto found = movable_.find(block);
  return found == movable_.end() ? 0 : found->second.size;
}

std::vector<uint8_t> FakePlatform::MovableBytes(LocalBlock block) const {
  const auto found = movable_.find(block);
  if (found == movable_.end()) return {};
  const uint8_t* bytes = found->second.bytes.get();
  return std::vector<uint8_t>(bytes, bytes + found->second.size);
}

FakePlatform::OpenFile* FakePlatform::Find(FileHandle file) {
  const auto found = files_.find(file);
  return found == files_.end() ? nullptr : &found->second;
}

FileHandle FakePlatform::OpenForReading(const char* path) { return path == nullptr ? nullptr : Open(Widened(path)); }

FileHandle FakePlatform::OpenForReading(const wchar_t* path) { return path == nullptr ? nullptr : Open(path); }

FileHandle FakePlatform::Open(const std::wstring& path) {
  const auto found = contents_.find(path);
  if (found == contents_.end()) return nullptr;
  // Numbers start at 1 and are not reused after Close, so a handle differs from the null of a
  // failed open and a stale one finds nothing.
  const auto handle = reinterpret_cast<FileHandle>(nextHandle_++);
  // The pointer refers to the vector inside contents_, which a std::map keeps in place as other
  // files are added. Each open has its own position.
  files_[handle] = OpenFile{&found->second, 0};
  return handle;
}

bool FakePlatform::FileSize(FileHandle file, uint64_t* size) {
  const OpenFile* open = Find(file);
  if (open == nullptr || failFileSize) return false;
  *size = open->bytes->size();
  return true;
}

bool FakePlatform::SeekTo(FileHandle file, uint64_t offset) {
  OpenFile* open = Find(file);
  if (open == nullptr || failSeek) return false;
  // An offset past the end is accepted; the next Read then succeeds with 0 bytes.
  open->position = offset;
  return true;
}

bool FakePlatform::Read(FileHandle file, void* into, uint32_t size, uint32_t* got) {
  OpenFile* open = Find(file);
  if (open == nullptr || failRead) return false;
  const uint64_t length = open->bytes->size();
  // The comparison keeps the unsigned subtraction from wrapping. With 10 bytes, position 8 and
  // size 4, 2 bytes are available and the position becomes 10.
  const uint64_t available = open->position < length ? length - open->position : 0;
  const auto count = static_cast<uint32_t>(std::min<uint64_t>(size, available));
  if (count > 0) std::memcpy(into, open->bytes->data() + open->position, count);
  open->position += count;
  bytesRead_ += count;
  *got = count;
  return true;
}

void FakePlatform::Close(FileHandle file) { files_.erase(file); }

void* FakePlatform::AllocFixed(size_t size) {
  if (failFixedAlloc) return nullptr;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
  void* block = bytes.get();
  // The map owns the block under its own address, so FreeFixed needs only the pointer.
  if (block != nullptr) fixed_[block] = std::move(bytes);
  return block;
}

void FakePlatform::FreeFixed(void* block) { fixed_.erase(block); }

LocalBlock FakePlatform::AllocMovable(size_t size) {
  // The counter advances on failing calls too, so a value of 1 fails the second call alone and
  // later ones succeed.
  if (static_cast<int>(movableAllocations_++) == failMovableAlloc) return nullptr;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
  if (bytes == nullptr) return nullptr;
  // The handle is a number, not an address; the bytes are reached only through Lock.
  const auto handle = reinterpret_cast<LocalBlock>(nextBlock_++);
  movable_[handle] = Movable{std::move(bytes), size, 0};
  return handle;
}

void* FakePlatform::Lock(LocalBlock block) {
  const auto found = movable_.find(block);
  if (found == movable_.end() || failLock) return nullptr;
  ++found->second.locks;
  return found->second.bytes.get();
}

void FakePlatform::Unlock(LocalBlock block) {
  const auto found = movable_.find(block);
  // Surplus unlocks are ignored, so the count stays at zero or above.
  if (found != movable_.end() && found->second.locks > 0) --found->second.locks;
}

// Frees the block even while it is locked, which ends any pointer Lock gave out and drops it from
// lockedBlocks.
void FakePlatform::FreeMovable(LocalBlock block) { movable_.erase(block); }

int FakePlatform::CopyString(char* into, const char* text, int capacity) { return CopyCut(into, text, capacity); }

int FakePlatform::CopyString(wchar_t* into, const wchar_t* text, int capacity) { return CopyCut(into, text, capacity); }

}  // namespace picfilter
