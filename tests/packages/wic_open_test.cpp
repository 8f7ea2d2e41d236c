// wic_open_test: opens a picture through Windows Imaging Component, as a
// program that reads pictures through it does, and writes its pixels.
//
//   wic_open_test PICTURE OUT
//
// OUT gets the width and the height (32-bit little-endian each), then the
// rows top-down, three bytes (blue, green, red) per pixel, without padding.
// Exit status 0 when WIC opened and decoded the picture; 1, with the failing
// call and its HRESULT, when not; 2 for a wrong command line.
#include <windows.h>

#include <initguid.h>  // before wincodec.h: defines the WIC GUIDs here
#include <wincodec.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void Check(HRESULT result, const char* what) {
  if (SUCCEEDED(result)) return;
  std::printf("%s failed: HRESULT 0x%08lX\n", what, static_cast<unsigned long>(result));
  std::exit(1);
}

void PutLe32(std::FILE* file, uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  std::fwrite(bytes, 1, sizeof bytes, file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::printf("usage: wic_open_test PICTURE OUT\n");
    return 2;
  }
  Check(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx");
  IWICImagingFactory* factory = nullptr;
  Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                         reinterpret_cast<void**>(&factory)),
        "CoCreateInstance(WICImagingFactory)");
  // No format hint: WIC must pick the codec by the file's first bytes.
  IWICBitmapDecoder* decoder = nullptr;
  Check(factory->CreateDecoderFromFilename(argv[1], nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, &decoder),
        "CreateDecoderFromFilename");
  IWICBitmapFrameDecode* frame = nullptr;
  Check(decoder->GetFrame(0, &frame), "GetFrame");
  IWICFormatConverter* converter = nullptr;
  Check(factory->CreateFormatConverter(&converter), "CreateFormatConverter");
  // 32-bit BGRA, which WIC's converter makes from every pixel format (Wine's
  // makes 24-bit BGR from RGB formats only, not from grey or palette ones).
  Check(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                              WICBitmapPaletteTypeCustom),
        "IWICFormatConverter::Initialize");
  UINT width = 0, height = 0;
  Check(converter->GetSize(&width, &height), "GetSize");
  const UINT stride = width * 4;
  std::vector<BYTE> bgra(static_cast<size_t>(stride) * height);
  Check(converter->CopyPixels(nullptr, stride, static_cast<UINT>(bgra.size()), bgra.data()), "CopyPixels");
  std::vector<BYTE> pixels;
  pixels.reserve(static_cast<size_t>(width) * 3 * height);
  for (size_t i = 0; i < bgra.size(); i += 4) pixels.insert(pixels.end(), &bgra[i], &bgra[i + 3]);

  std::FILE* out = _wfopen(argv[2], L"wb");
  if (out == nullptr) {
    std::printf("cannot write the pixels\n");
    return 1;
  }
  PutLe32(out, width);
  PutLe32(out, height);
  std::fwrite(pixels.data(), 1, pixels.size(), out);
  std::fclose(out);
  converter->Release();
  frame->Release();
  decoder->Release();
  factory->Release();
  CoUninitialize();
  return 0;
}
