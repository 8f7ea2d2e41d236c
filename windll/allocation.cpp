// The DLLs' own allocation functions, over the C runtime's heap.
//
// The DLLs are built without exceptions (cmake/Dlls.cmake), and their code
// asks for memory only with new (std::nothrow). The runtime's own nothrow
// forms call the throwing ones inside a try block, which would link its
// exception support into each DLL: an emergency buffer allocated at every
// load and, in the 32-bit build, a lock object for the unwinder's tables,
// neither released when a host unloads the DLL. These forms give the same
// results without it.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }

// Without exceptions there is no bad_alloc to throw: a request that cannot
// be met ends the process, as an exception nobody catches would.
void* operator new(std::size_t size) {
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) std::abort();
  return block;
}
void* operator new[](std::size_t size) { return operator new(size); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
