# The DLLs of the 64-bit Windows build: the toolchain of
# mingw-x86_64.cmake with the win32 thread model, whose runtime keeps
# nothing behind when a host unloads a DLL.
set(CBF_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-x86_64.cmake)
