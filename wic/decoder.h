// decoder.h — the codec's COM objects: the bitmap decoder and its frame.
//
// The decoder reads and decodes the whole picture in Initialize, under a
// lock; afterwards it and its frame only read what Initialize stored, so WIC
// may call them from any thread (ThreadingModel Both). A damaged picture
// fails Initialize with the matching WINCODEC_ERR_* result.
#pragma once

#include <windows.h>

namespace cbfwic {

// Creates a decoder and asks it for `iid`. E_OUTOFMEMORY, E_NOINTERFACE.
HRESULT CreateDecoder(REFIID iid, void** object);

// Live objects and server locks; the DLL may unload when there are none.
void AddModuleReference();
void ReleaseModuleReference();
bool ModuleInUse();

}  // namespace cbfwic
