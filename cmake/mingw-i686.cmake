# Cross build for 32-bit Windows; programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
# Programs and tests take the posix thread model (GoogleTest and the
# tools' workers need std::thread and std::mutex). The DLLs are built apart
# with the win32 model (mingw-i686-dlls.cmake, cmake/Dlls.cmake): the
# posix model's static thread runtime keeps a thread-local-storage slot
# each time a host unloads them.
if(NOT CBF_MINGW_THREADS)
  set(CBF_MINGW_THREADS posix)
endif()
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-${CBF_MINGW_THREADS})
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-${CBF_MINGW_THREADS})
set(CBF_DLL_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/mingw-i686-dlls.cmake)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh win32)
# SSE2, which every Windows since 8 requires: vector moves for the decoder's
# copies and fills, and SSE arithmetic instead of the x87 stack. The
# compiler realigns the stack where a function needs 16 bytes
# (-mstackrealign is its default here), since Windows and the hosts that
# call the plug-in only keep it 4-byte aligned.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
