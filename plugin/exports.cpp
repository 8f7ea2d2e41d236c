// The DLL's exports: the interface's signatures and calling convention,
// forwarded to the plug-in's logic with the Win32 platform. The W forms take
// wide strings (file names in any language), the others ANSI ones.
#include <windows.h>

#include "plugin/picfilter_core.h"
#include "plugin/windows_platform.h"

using picfilter::ProgressCallback;
using picfilter::WindowsPlatform;

namespace {

// Hosts pass either an open file handle or the address of the file's head,
// in a DWORD (32-bit hosts) or a pointer-sized value (64-bit hosts). No
// address lies in the first 64 KiB, so a smaller value is a handle in both.
#ifdef _WIN64
using HeadOrHandle = ULONG_PTR;
#else
using HeadOrHandle = DWORD;
#endif
int Supported(HeadOrHandle dw) { return picfilter::IsSupported(WindowsPlatform(), dw); }

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

int WINAPI GetPluginInfo(int infono, LPSTR buf, int buflen) {
  return picfilter::GetPluginInfo(WindowsPlatform(), infono, buf, buflen);
}

int WINAPI GetPluginInfoW(int infono, LPWSTR buf, int buflen) {
  return picfilter::GetPluginInfo(WindowsPlatform(), infono, buf, buflen);
}

int WINAPI IsSupported(LPCSTR /*filename*/, HeadOrHandle dw) { return Supported(dw); }

int WINAPI IsSupportedW(LPCWSTR /*filename*/, HeadOrHandle dw) { return Supported(dw); }

int WINAPI GetPictureInfo(LPCSTR buf, LONG_PTR len, UINT flag, picfilter::PictureInfo* lpInfo) {
  return picfilter::GetPictureInfo(WindowsPlatform(), buf, len, flag, lpInfo);
}

int WINAPI GetPictureInfoW(LPCWSTR buf, LONG_PTR len, UINT flag, picfilter::PictureInfo* lpInfo) {
  return picfilter::GetPictureInfo(WindowsPlatform(), buf, len, flag, lpInfo);
}

int WINAPI GetPicture(LPCSTR buf, LONG_PTR len, UINT flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                      ProgressCallback lpPrgressCallback, LONG_PTR lData) {
  return picfilter::GetPicture(WindowsPlatform(), buf, len, flag, pHBInfo, pHBm, lpPrgressCallback, lData);
}

int WINAPI GetPictureW(LPCWSTR buf, LONG_PTR len, UINT flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                       ProgressCallback lpPrgressCallback, LONG_PTR lData) {
  return picfilter::GetPicture(WindowsPlatform(), buf, len, flag, pHBInfo, pHBm, lpPrgressCallback, lData);
}

int WINAPI GetPreview(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressCallback, LONG_PTR) {
  return picfilter::GetPreview();
}

int WINAPI GetPreviewW(LPCWSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressCallback, LONG_PTR) {
  return picfilter::GetPreview();
}

}  // extern "C"
