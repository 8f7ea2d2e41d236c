// dll_main.h — what each of the project's DLLs does in DllMain, so that a
// host may load and unload it any number of times.
//
// The DLLs link the C++ runtime statically, one copy each. When loaded,
// that runtime allocates an emergency buffer for exceptions thrown while
// memory is short, and frees it only through __gnu_cxx::__freeres (its hook
// for memory checkers): without that call every load and unload would keep
// the buffer. (The runtime's threads are the win32 model's, which keep no
// thread-local-storage slot behind: cmake/Dlls.cmake.)
#pragma once

#include <windows.h>

namespace __gnu_cxx {
void __freeres() noexcept;  // libstdc++'s own
}

namespace windll {

// Call from DllMain with its reason and reserved arguments. Releases the
// runtime's memory when a host unloads the DLL with FreeLibrary (reserved is
// null); at process exit (non-null) the process's memory goes as a whole
// and the DLL's code must do no more than needed.
inline void OnDllMain(DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) __gnu_cxx::__freeres();
}

}  // namespace windll
