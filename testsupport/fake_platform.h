// fake_platform.h — an in-memory Platform, so that the plug-in's logic runs
// natively in tests and under fuzzers.
//
// Files are byte vectors registered by name (narrow names are taken a byte
// per character, so an ASCII name opens through either form); file handles are small
// integers, as the plug-in's handle test expects of real ones. Every block
// is its own heap allocation of exactly the requested size, so a sanitizer
// sees any access past its end. Each kind of failure can be switched on,
// and the platform counts what is still open, allocated and locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin/picfilter_core.h"

namespace picfilter {

class FakePlatform : public Platform {
 public:
  void AddFile(const std::string& name, std::vector<uint8_t> bytes);
  void AddFile(const std::wstring& name, std::vector<uint8_t> bytes);

  // Failures to simulate.
  bool failFileSize = false;
  bool failSeek = false;
  bool failRead = false;
  bool failFixedAlloc = false;
  int failMovableAlloc = -1;  // index of the movable allocation that fails, counting from 0
  bool failLock = false;

  // What happened.
  size_t openFiles() const { return files_.size(); }
  size_t liveFixedBlocks() const { return fixed_.size(); }
  size_t liveMovableBlocks() const { return movable_.size(); }
  size_t lockedBlocks() const;
  size_t movableAllocations() const { return movableAllocations_; }
  uint64_t bytesRead() const { return bytesRead_; }
  // Size and contents of a live movable block (0 and empty for anything else).
  size_t MovableSize(LocalBlock block) const;
  std::vector<uint8_t> MovableBytes(LocalBlock block) const;

  FileHandle OpenForReading(const char* path) override;
  FileHandle OpenForReading(const wchar_t* path) override;
  bool FileSize(FileHandle file, uint64_t* size) override;
  bool SeekTo(FileHandle file, uint64_t offset) override;
  bool Read(FileHandle file, void* into, uint32_t size, uint32_t* got) override;
  void Close(FileHandle file) override;
  void* AllocFixed(size_t size) override;
  void FreeFixed(void* block) override;
  LocalBlock AllocMovable(size_t size) override;
  void* Lock(LocalBlock block) override;
  void Unlock(LocalBlock block) override;
  void FreeMovable(LocalBlock block) override;
  int CopyString(char* into, const char* text, int capacity) override;
  int CopyString(wchar_t* into, const wchar_t* text, int capacity) override;

 private:
  struct OpenFile {
    const std::vector<uint8_t>* bytes;
    uint64_t position;
  };
  struct Movable {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    int locks;
  };

  OpenFile* Find(FileHandle file);

  FileHandle Open(const std::wstring& path);

  std::map<std::wstring, std::vector<uint8_t>> contents_;
  std::map<FileHandle, OpenFile> files_;
  uintptr_t nextHandle_ = 1;
  std::map<void*, std::unique_ptr<uint8_t[]>> fixed_;
  std::map<LocalBlock, Movable> movable_;
  uintptr_t nextBlock_ = 1;
  size_t movableAllocations_ = 0;
  uint64_t bytesRead_ = 0;
};

}  // namespace picfilter
