# Cross build for 64-bit Windows; programs run under 64-bit Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# Programs and tests take the posix thread model (GoogleTest and the
# tools' workers need std::thread and std::mutex). The DLLs are built apart
# with the win32 model (mingw-x86_64-dlls.cmake, cmake/Dlls.cmake): the
# posix model's static thread runtime keeps a thread-local-storage slot
# each time a host unloads them.
if(NOT CBF_MINGW_THREADS)
  set(CBF_MINGW_THREADS posix)
endif()
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-${CBF_MINGW_THREADS})
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-${CBF_MINGW_THREADS})
set(CBF_DLL_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/mingw-x86_64-dlls.cmake)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh win64)
