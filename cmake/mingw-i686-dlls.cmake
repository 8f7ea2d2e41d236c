# The DLLs of the 32-bit Windows build: the toolchain of
# mingw-i686.cmake with the win32 thread model, whose runtime keeps
# nothing behind when a host unloads a DLL.
set(CBF_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
