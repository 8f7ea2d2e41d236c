#include "wic/decoder.h"

// The WIC interface and format identifiers are defined in this file.
#include <initguid.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "wic/codec_guids.h"
#include "wic/stream_picture.h"

namespace cbfwic {

namespace {

// The portable part's results go back to COM callers untranslated, as in Initialize and
// CopyPixels, so each constant must equal the Windows code it mirrors. A mismatch stops the build.
static_assert(kOk == S_OK && kInvalidArg == E_INVALIDARG && kOutOfMemory == E_OUTOFMEMORY &&
                  kUnexpected == E_UNEXPECTED && kFalse == S_FALSE,
              "HRESULTs");
static_assert(kBadImage == WINCODEC_ERR_BADIMAGE && kBadHeader == WINCODEC_ERR_BADHEADER &&
                  kUnknownImageFormat == WINCODEC_ERR_UNKNOWNIMAGEFORMAT &&
                  kImageSizeOutOfRange == WINCODEC_ERR_IMAGESIZEOUTOFRANGE &&
                  kInsufficientBuffer == WINCODEC_ERR_INSUFFICIENTBUFFER,
              "WIC HRESULTs");

constexpr double kDpi = 96.0;  // CBF records no resolution

std::atomic<long> moduleReferences{0};

// A slim reader/writer lock held exclusively for a scope. The DLL's thread
// model has no std::mutex (cmake/Dlls.cmake).
class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockExclusive(lock_); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SRWLOCK* lock_;
};

// An IStream as the codec's portable part reads it.
class ComByteStream final : public ByteStream {
 public:
  // The stream is borrowed without an AddRef, so the wrapper must not outlive the call that was
  // given the stream. QueryCapability and Initialize both keep it as a local.
  explicit ComByteStream(IStream* stream) : stream_(stream) {}

  Hresult Position(uint64_t* position) override {
    ULARGE_INTEGER at{};
    const HRESULT result = stream_->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at);
    *position = at.QuadPart;
    return result;
  }

  Hresult Seek(uint64_t position) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    return stream_->Seek(to, STREAM_SEEK_SET, nullptr);
  }

  Hresult Read(uint8_t* into, size_t size, size_t* got) override {
    ULONG read = 0;
    // ULONG has 32 bits, so a larger size_t is capped at 1 GiB per call: a request for exactly 4
    // GiB would otherwise be cut to 0 bytes. A successful call may therefore deliver less than was
    // asked for, and `got` has to be checked.
    const HRESULT result = stream_->Read(into, static_cast<ULONG>(std::min<size_t>(size, 1u << 30)), &read);
    *got = read;
    return result;
  }

  bool Length(uint64_t* length) override {
    STATSTG stat{};
    const HRESULT result = stream_->Stat(&stat, STATFLAG_NONAME);
    CoTaskMemFree(stat.pwcsName);  // in case a stream names itself all the same
    *length = stat.cbSize.QuadPart;
    return SUCCEEDED(result);
  }

 private:
  IStream* stream_;
};

// Reference counting and QueryInterface for an object whose interfaces all
// derive from `Main`; Self::Answers(iid) names the ones it has.
template <class Self, class Main>
class ComObject : public Main {
 public:
  ComObject() { AddModuleReference(); }
  // The base destructor runs after the derived one and its members are gone, so the module stays
  // counted as in use until the object's own state has been torn down.
  virtual ~ComObject() { ReleaseModuleReference(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The decremented value is kept in a local because another thread's Release may delete the
    // object as soon as the count has dropped; no member may be read after this unless `left` is
    // 0.
    const ULONG left = --references_;
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // One pointer serves each accepted iid, as they all name Main or one of its bases in a single
    // inheritance chain. Answers must not accept an interface outside that chain.
    if (!static_cast<Self*>(this)->Answers(iid)) return E_NOINTERFACE;
    *object = static_cast<Main*>(this);
    AddRef();
    return S_OK;
  }

 private:
  // Starts at 1, the creator's own reference. GetFrame passes it on to its caller; CreateDecoder
  // gives it up once QueryInterface has added another.
  std::atomic<ULONG> references_{1};
};

class Decoder;

// The picture's only frame. It keeps its decoder, and so the picture, alive.
class Frame final : public ComObject<Frame, IWICBitmapFrameDecode> {
 public:
  Frame(IWICBitmapDecoder* decoder, const StreamPicture& picture) : decoder_(decoder), picture_(picture) {
    decoder_->AddRef();
  }
  // This may be the last reference and delete the decoder together with the picture, so picture_
  // must not be used after it.
  ~Frame() override { decoder_->Release(); }

  bool Answers(REFIID iid) const {
    return iid == IID_IUnknown || iid == IID_IWICBitmapSource || iid == IID_IWICBitmapFrameDecode;
  }

  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
    if (width == nullptr || height == nullptr) return E_INVALIDARG;
    *width = picture_.width;
    *height = picture_.height;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = GUID_WICPixelFormat24bppBGR;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override {
    if (dpiX == nullptr || dpiY == nullptr) return E_INVALIDARG;
    *dpiX = kDpi;
    *dpiY = kDpi;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
    // A null rectangle is WIC's way to ask for the whole picture; it is passed on as null.
    if (rect == nullptr) return CopyPictureRect(picture_, nullptr, stride, bufferSize, buffer);
    const PixelRect pixels{rect->X, rect->Y, rect->Width, rect->Height};
    return CopyPictureRect(picture_, &pixels, stride, bufferSize, buffer);
  }
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    if (reader != nullptr) *reader = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  // A picture without a colour profile: none to give.
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
    if (thumbnail != nullptr) *thumbnail = nullptr;
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
  }

 private:
  IWICBitmapDecoder* decoder_;
  const StreamPicture& picture_;
};

class Decoder final : public ComObject<Decoder, IWICBitmapDecoder> {
 public:
  bool Answers(REFIID iid) const { return iid == IID_IUnknown || iid == IID_IWICBitmapDecoder; }

  HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override {
    if (stream == nullptr || capability == nullptr) return E_INVALIDARG;
    ComByteStream bytes(stream);
    *capability = StreamHoldsCbf(bytes) ? WICBitmapDecoderCapabilityCanDecodeAllImages : 0;
    return S_OK;
  }

  // Decodes the whole picture now, so that a damaged one fails here.
  HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override {
    if (stream == nullptr) return E_INVALIDARG;
    ExclusiveLock hold(&lock_);
    if (initialized_) return WINCODEC_ERR_WRONGSTATE;
    ComByteStream bytes(stream);
    const HRESULT result = ReadStreamPicture(bytes, &picture_);
    initialized_ = SUCCEEDED(result);
    return result;
  }

  HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = kContainerFormatCbf;
    return S_OK;
  }

  // What the registration says about this decoder, through WIC.
  HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    IWICImagingFactory* factory = nullptr;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      reinterpret_cast<void**>(&factory));
    if (FAILED(result)) return result;
    IWICComponentInfo* component = nullptr;
    result = factory->CreateComponentInfo(kDecoderClsid, &component);
    factory->Release();
    if (FAILED(result)) return result;
    result = component->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(info));
    component->Release();
    return result;
  }

  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    if (reader != nullptr) *reader = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override {
    if (preview != nullptr) *preview = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
    if (count != nullptr) *count = 0;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
    if (thumbnail != nullptr) *thumbnail = nullptr;
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
  }

  HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    if (!Initialized()) return WINCODEC_ERR_NOTINITIALIZED;
    *count = 1;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (frame == nullptr) return E_INVALIDARG;
    *frame = nullptr;
    if (!Initialized()) return WINCODEC_ERR_NOTINITIALIZED;
    // The single frame has index 0. Each successful call makes a new Frame object over the same
    // picture_, owned by the caller.
    if (index != 0) return E_INVALIDARG;
    *frame = new (std::nothrow) Frame(this, picture_);
    return *frame ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Once true, picture_ never changes again.
  bool Initialized() {
    ExclusiveLock hold(&lock_);
    return initialized_;
  }

  SRWLOCK lock_ = SRWLOCK_INIT;
  bool initialized_ = false;
  StreamPicture picture_;
};

}  // namespace

HRESULT CreateDecoder(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  Decoder* decoder = new (std::nothrow) Decoder;
  if (decoder == nullptr) return E_OUTOFMEMORY;
  // On success the count goes from 1 to 2 and the Release below leaves 1, the caller's. For an iid
  // the decoder lacks, the Release takes it from 1 to 0 and deletes the decoder.
  const HRESULT result = decoder->QueryInterface(iid, object);
  decoder->Release();
  return result;
}

void AddModuleReference() { ++moduleReferences; }
void ReleaseModuleReference() { --moduleReferences; }
bool ModuleInUse() { return moduleReferences > 0; }

}  // namespace cbfwic
