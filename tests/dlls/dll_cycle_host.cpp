// A host that loads and unloads the project's DLLs as long-lived programs
// do: a viewer that loads the import filter for every picture, a thumbnail
// process that frees unused COM servers and creates them again. Every cycle
// decodes a picture and compares its pixels with the library's; between
// cycles the host reads what the process keeps: the next free
// thread-local-storage index, the next handle value and the memory it has
// committed.
//
//   dll_cycle_host MODE DLL CYCLES [THREADS]
//     plugin  LoadLibrary, GetPluginInfo, IsSupported, GetPicture from memory
//             and from a file, FreeLibrary
//     codec   LoadLibrary, DllGetClassObject, a decoder, its frame's pixels,
//             release, DllCanUnloadNow, FreeLibrary
//     com     CoCreateInstance of the registered decoder, its frame's pixels,
//             release, CoFreeUnusedLibrariesEx(0, 0)
//   DLL is the DLL's Windows path (for com, where it is registered). With
//   THREADS (default 1) that many threads run the cycles side by side.
//
// Prints the figures after the first cycle, the thousandth (or the half of a
// shorter run) and nine more times up to the last. Exit status 1 when a
// decode gave other pixels or failed, the DLL stayed loaded after a
// single-threaded cycle, the next TLS index moved after the first cycle, the
// next handle value did in a single-threaded run (with four threads one more
// handle has appeared once, at no fixed cycle, and stayed: not one a cycle),
// or the memory grew by more than kMemoryNoise from the thousandth cycle to
// the last.
#include <windows.h>

#include <initguid.h>
#include <psapi.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/test_pictures.h"
#include "wic/codec_guids.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Wine's heap commits memory in pages and keeps some free ones: growth up to
// this much over a run is the heap's own.
constexpr SIZE_T kMemoryNoise = 256 * 1024;

// The pictures each cycle decodes, and the library's decodes of them.
struct Pictures {
  Bytes cbf1;            // decoded from memory
  Bytes cbf3;            // decoded from a file
  std::string cbf3Path;  // an ANSI name, as the ANSI export takes it
  picfilter_test::ExpectedDib dib1, dib3;
  Bytes topDown1;  // cbf1's rows as WIC gives them: top down, packed
  UINT width = 0, height = 0;
};

Bytes TopDownRows(const picfilter_test::ExpectedDib& dib, UINT width, UINT height) {
  const size_t row = size_t{width} * 3;
  const size_t stride = static_cast<size_t>(cbf::DibStride(width));
  Bytes rows;
  for (UINT y = height; y-- > 0;) rows.insert(rows.end(), &dib.bits[y * stride], &dib.bits[y * stride] + row);
  return rows;
}

Pictures MakePictures() {
  Pictures pictures;
  pictures.width = 64;  // CBF1 pictures are made of 8x8 blocks
  pictures.height = 40;
  pictures.cbf1 = picfilter_test::PatternFile(cbf::CbfVariant::Cbf1, pictures.width, pictures.height);
  pictures.cbf3 = picfilter_test::PatternFile(cbf::CbfVariant::Cbf3, 61, 37);
  pictures.dib1 = picfilter_test::DecodeExpected(pictures.cbf1);
  pictures.dib3 = picfilter_test::DecodeExpected(pictures.cbf3);
  if (pictures.dib1.bits.empty() || pictures.dib3.bits.empty()) {
    std::fprintf(stderr, "cannot make the test pictures\n");
    std::exit(2);
  }
  pictures.topDown1 = TopDownRows(pictures.dib1, pictures.width, pictures.height);

  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  pictures.cbf3Path = std::string(folder) + "dll-cycles-" + std::to_string(GetCurrentProcessId()) + ".cbf";
  HANDLE file = CreateFileA(pictures.cbf3Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  if (file == INVALID_HANDLE_VALUE ||
      !WriteFile(file, pictures.cbf3.data(), static_cast<DWORD>(pictures.cbf3.size()), &written, nullptr) ||
      written != pictures.cbf3.size()) {
    std::fprintf(stderr, "cannot write the test picture file\n");
    std::exit(2);
  }
  CloseHandle(file);
  return pictures;
}

// --- The import filter ------------------------------------------------------

using ProgressFn = int(WINAPI*)(int, int, LONG_PTR);
using GetPluginInfoFn = int(WINAPI*)(int, LPSTR, int);
using IsSupportedFn = int(WINAPI*)(LPCSTR, ULONG_PTR);
using GetPictureFn = int(WINAPI*)(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressFn, LONG_PTR);

// Takes over the two blocks GetPicture returned, as hosts do, and frees them.
bool SameDib(HLOCAL info, HLOCAL bits, const picfilter_test::ExpectedDib& expected) {
  bool same = info != nullptr && bits != nullptr && LocalSize(info) == expected.info.size() &&
              LocalSize(bits) >= expected.bits.size();
  if (same) {
    same = std::memcmp(LocalLock(info), expected.info.data(), expected.info.size()) == 0 &&
           std::memcmp(LocalLock(bits), expected.bits.data(), expected.bits.size()) == 0;
    LocalUnlock(info);
    LocalUnlock(bits);
  }
  if (info != nullptr) LocalFree(info);
  if (bits != nullptr) LocalFree(bits);
  return same;
}

bool PluginCycle(const wchar_t* dll, const Pictures& pictures) {
  HMODULE module = LoadLibraryW(dll);
  if (module == nullptr) return false;
  const auto getPluginInfo =
      reinterpret_cast<GetPluginInfoFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetPluginInfo")));
  const auto isSupported =
      reinterpret_cast<IsSupportedFn>(reinterpret_cast<void*>(GetProcAddress(module, "IsSupported")));
  const auto getPicture = reinterpret_cast<GetPictureFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetPicture")));
  bool ok = getPluginInfo != nullptr && isSupported != nullptr && getPicture != nullptr;
  if (ok) {
    char version[8];
    Bytes head(2048, 0);
    std::copy_n(pictures.cbf1.begin(), std::min(head.size(), pictures.cbf1.size()), head.begin());
    ok = getPluginInfo(0, version, sizeof version) > 0 &&
         isSupported("picture.cbf", reinterpret_cast<ULONG_PTR>(head.data())) != 0;
    HLOCAL info = nullptr, bits = nullptr;
    ok &= getPicture(reinterpret_cast<LPCSTR>(pictures.cbf1.data()), static_cast<LONG_PTR>(pictures.cbf1.size()), 1,
                     &info, &bits, nullptr, 0) == 0;
    ok &= SameDib(info, bits, pictures.dib1);
    info = bits = nullptr;
    ok &= getPicture(pictures.cbf3Path.c_str(), 0, 0, &info, &bits, nullptr, 0) == 0;
    ok &= SameDib(info, bits, pictures.dib3);
  }
  FreeLibrary(module);
  return ok;
}

// --- The codec --------------------------------------------------------------

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

// Initialize from a stream of the bytes, the frame's pixels compared, every
// object released. Takes over `decoder`.
bool DecodeThrough(IWICBitmapDecoder* decoder, const Pictures& pictures) {
  IStream* stream = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  Bytes pixels(pictures.topDown1.size());
  const UINT stride = pictures.width * 3;
  const bool ok = CreateStreamOnHGlobal(nullptr, TRUE, &stream) == S_OK &&
                  stream->Write(pictures.cbf1.data(), static_cast<ULONG>(pictures.cbf1.size()), nullptr) == S_OK &&
                  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr) == S_OK &&
                  decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand) == S_OK &&
                  decoder->GetFrame(0, &frame) == S_OK &&
                  frame->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data()) == S_OK &&
                  pixels == pictures.topDown1;
  if (frame != nullptr) frame->Release();
  decoder->Release();
  if (stream != nullptr) stream->Release();
  return ok;
}

// `alone`: no other thread holds an object of the DLL, so it may unload.
bool CodecCycle(const wchar_t* dll, const Pictures& pictures, bool alone) {
  HMODULE module = LoadLibraryW(dll);
  if (module == nullptr) return false;
  const auto getClassObject =
      reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  const auto canUnloadNow =
      reinterpret_cast<CanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  IClassFactory* factory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  bool ok = getClassObject != nullptr && canUnloadNow != nullptr &&
            getClassObject(cbfwic::kDecoderClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK;
  if (ok) {
    ok = factory->CreateInstance(nullptr, IID_IWICBitmapDecoder, reinterpret_cast<void**>(&decoder)) == S_OK &&
         DecodeThrough(decoder, pictures);
    factory->Release();
    if (alone) ok &= canUnloadNow() == S_OK;
  }
  FreeLibrary(module);
  return ok;
}

bool ComCycle(const Pictures& pictures) {
  IWICBitmapDecoder* decoder = nullptr;
  const bool ok = CoCreateInstance(cbfwic::kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                                   reinterpret_cast<void**>(&decoder)) == S_OK &&
                  DecodeThrough(decoder, pictures);
  CoFreeUnusedLibrariesEx(0, 0);
  return ok;
}

// --- Cycles and what they keep ----------------------------------------------

enum class Mode { Plugin, Codec, Com };

struct Run {
  Mode mode;
  std::wstring dll;
  const Pictures* pictures;
  int threads = 1;
  std::atomic<long> failures{0};
  bool stayedLoaded = false;
};

void Cycles(Run& run, long count) {
  for (long i = 0; i < count; ++i) {
    bool ok = false;
    switch (run.mode) {
      case Mode::Plugin: ok = PluginCycle(run.dll.c_str(), *run.pictures); break;
      case Mode::Codec: ok = CodecCycle(run.dll.c_str(), *run.pictures, run.threads == 1); break;
      case Mode::Com: ok = ComCycle(*run.pictures); break;
    }
    if (!ok) ++run.failures;
  }
}

// `count` more cycles shared among run.threads threads, each in COM's
// multi-threaded apartment as the main thread is.
void RunCycles(Run& run, long count) {
  const int threads = run.threads;
  if (threads == 1) {
    Cycles(run, count);
    run.stayedLoaded |= GetModuleHandleW(run.dll.c_str()) != nullptr;
    return;
  }
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&run, share = count / threads + (t < count % threads ? 1 : 0)] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      Cycles(run, share);
      CoUninitialize();
    });
  for (std::thread& worker : workers) worker.join();
}

// The index the next TlsAlloc gives: the lowest free one.
DWORD NextTlsIndex() {
  const DWORD index = TlsAlloc();
  if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
  return index;
}

SIZE_T CommittedBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PagefileUsage;
}

// The value the next handle gets: the lowest free slot of the handle table,
// which grows when handles are kept.
ULONG_PTR NextHandle() {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(event);
  return reinterpret_cast<ULONG_PTR>(event);
}

struct Reading {
  long cycles;
  DWORD tls;
  ULONG_PTR handle;
  SIZE_T memory;
};

Reading Read(long cycles) {
  const Reading reading{cycles, NextTlsIndex(), NextHandle(), CommittedBytes()};
  std::printf("%10ld %15lu %12llx %12llu\n", reading.cycles, static_cast<unsigned long>(reading.tls),
              static_cast<unsigned long long>(reading.handle), static_cast<unsigned long long>(reading.memory / 1024));
  std::fflush(stdout);
  return reading;
}

int Usage() {
  std::fprintf(stderr, "usage: dll_cycle_host plugin|codec|com DLL CYCLES [THREADS]\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4 || argc > 5) return Usage();
  const std::wstring modeName = argv[1];
  const long cycles = std::wcstol(argv[3], nullptr, 10);
  Run run;
  run.threads = argc == 5 ? static_cast<int>(std::wcstol(argv[4], nullptr, 10)) : 1;
  if (cycles < 2 || run.threads < 1 || run.threads > 64) return Usage();
  if (modeName == L"plugin")
    run.mode = Mode::Plugin;
  else if (modeName == L"codec")
    run.mode = Mode::Codec;
  else if (modeName == L"com")
    run.mode = Mode::Com;
  else
    return Usage();
  run.dll = argv[2];
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) return 2;
  const Pictures pictures = MakePictures();
  run.pictures = &pictures;

  std::printf("%ls, %ls cycles, %d thread%s\n%10s %15s %12s %12s\n", run.dll.c_str(), modeName.c_str(), run.threads,
              run.threads == 1 ? "" : "s", "cycles", "next TLS index", "next handle", "memory KiB");
  // The host's own thread runtime takes what it keeps for threads with the
  // first one it starts: before the first reading.
  if (run.threads > 1) std::thread([] {}).join();
  Cycles(run, 1);  // in this thread, whatever the number of threads
  const Reading first = Read(1);
  const long settled = std::min(1000L, cycles / 2);
  RunCycles(run, settled - 1);
  const Reading atSettled = Read(settled);
  Reading last = atSettled;
  const long step = std::max(1L, (cycles - settled + 8) / 9);
  for (long done = settled; done < cycles;) {
    const long next = std::min(cycles, done + step);
    RunCycles(run, next - done);
    done = next;
    last = Read(done);
  }
  DeleteFileA(pictures.cbf3Path.c_str());
  CoUninitialize();

  const long long grown = static_cast<long long>(last.memory) - static_cast<long long>(atSettled.memory);
  std::printf(
      "%ld cycles: %ld failed; next TLS index %lu after the first, %lu after the last; "
      "next handle %llx, %llx; memory %+lld KiB from cycle %ld to %ld%s\n",
      cycles, run.failures.load(), static_cast<unsigned long>(first.tls), static_cast<unsigned long>(last.tls),
      static_cast<unsigned long long>(first.handle), static_cast<unsigned long long>(last.handle), grown / 1024,
      settled, cycles, run.stayedLoaded ? "; the DLL stayed loaded" : "");
  const bool kept = last.tls != first.tls || (run.threads == 1 && last.handle != first.handle) ||
                    grown > static_cast<long long>(kMemoryNoise);
  return run.failures == 0 && !run.stayedLoaded && !kept ? 0 : 1;
}
