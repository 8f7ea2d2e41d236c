// The DLL's exports: the interface's signatures and calling convention,
// forwarded to the plug-in's logic with the Win32 platform.
#include <windows.h>

#include "picfilter_core.h"
#include "windows_platform.h"

using picfilter::ProgressCallback;
using picfilter::WindowsPlatform;

// 64-bit hosts pass a pointer-sized IsSupported argument, always the file's
// head; 32-bit hosts may pass a file handle instead.
#ifdef _WIN64
using HeadOrHandle = const void*;
#else
using HeadOrHandle = DWORD;
#endif

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

int WINAPI GetPluginInfo(int infono, LPSTR buf, int buflen) {
  return picfilter::GetPluginInfo(WindowsPlatform(), infono, buf, buflen);
}

int WINAPI IsSupported(LPCSTR /*filename*/, HeadOrHandle dw) {
#ifdef _WIN64
  return picfilter::IsSupportedHead(dw);
#else
  return picfilter::IsSupported(WindowsPlatform(), dw);
#endif
}

int WINAPI GetPictureInfo(LPCSTR buf, LONG_PTR len, UINT flag, picfilter::PictureInfo* lpInfo) {
  return picfilter::GetPictureInfo(WindowsPlatform(), buf, len, flag, lpInfo);
}

int WINAPI GetPicture(LPCSTR buf, LONG_PTR len, UINT flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                      ProgressCallback lpPrgressCallback, LONG_PTR lData) {
  return picfilter::GetPicture(WindowsPlatform(), buf, len, flag, pHBInfo, pHBm,
                               lpPrgressCallback, lData);
}

int WINAPI GetPreview(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressCallback, LONG_PTR) {
  return picfilter::GetPreview();
}

}  // extern "C"
