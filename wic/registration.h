// registration.h — the registry keys that make WIC and the shell use the
// codec, written by DllRegisterServer and removed by DllUnregisterServer.
//
// The decoder's own keys (its class, the decoder category's instance) go to
// the registry view of the DLL's bitness, where WIC of that bitness looks.
// The keys of the .cbf extension (content type, perceived type, the shell's
// thumbnail provider, the kind map) go to the 64-bit view on 64-bit
// Windows, where Explorer looks; both builds share them. A Content Type of
// the extension that another program set is kept, and left in place when
// the codec is removed.
#pragma once

#include <windows.h>

namespace cbfwic {

// Writes every key for the DLL `module`. S_OK, or SELFREG_E_CLASS after
// removing what it wrote when a key cannot be written.
HRESULT RegisterCodec(HMODULE module);

// Removes the decoder's keys, and the extension's keys unless the build of
// the other bitness is still registered. S_OK also when nothing was there;
// SELFREG_E_CLASS when a key exists but cannot be removed.
HRESULT UnregisterCodec();

}  // namespace cbfwic
