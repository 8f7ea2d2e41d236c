// system_info.h — what the system says about the processors a program may
// use, the identity of files and the reason of a failed write, on Linux and
// Windows. Plain answers; nothing throws.
#pragma once

#include <cstddef>

#include "platform/paths.h"

namespace platform {

// The processors this process may run on: its affinity mask where the
// system has one (a program started under `taskset -c 0,1` or
// `start /affinity 3` gets 2), else the machine's count; at least 1.
unsigned UsableProcessors();

// True when both paths name one existing file: the same device and inode on
// Linux, the same volume and file ID on Windows, so that hard links, symbolic
// links and names that differ only in case count. False when either does
// not exist or cannot be opened.
bool SameFile(const Path& a, const Path& b);

// Makes every thread allocate from one heap. glibc otherwise reserves
// 64 MiB of address space for each thread's own heap (arena), so that a
// program with a few threads under an address-space limit (`ulimit -v`)
// runs out of it long before it runs out of memory. Windows' process heap
// is shared already. Call it before any thread starts.
void ShareOneHeap();

// True when `systemError` (a code as WriteFileAtomically gives it: errno's
// on Linux, GetLastError's on Windows) says that the disk or its quota has
// no room left.
bool IsNoSpace(unsigned long systemError);

// True when `systemError` says that a name is longer than the file system
// takes.
bool IsNameTooLong(unsigned long systemError);

// The longest name the file system of `folder` takes: bytes as Linux
// says for it (0 when it does not say; `folder` must exist), 255 UTF-16
// units on Windows.
size_t LongestName(const Path& folder);

}  // namespace platform
