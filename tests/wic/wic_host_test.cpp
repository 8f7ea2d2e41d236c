// A WIC host of the project's own, run under Wine by wic_codec_test.sh with
// cbfwic.dll registered through regsvr32 (the Registered tests) and after
// regsvr32 /u (the Unregistered ones). It opens pictures the way programs
// do, through the imaging factory, and compares what comes out with the
// library's DIB.
#include <windows.h>

#include <initguid.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cbf/cbf.h"
#include "wic/codec_guids.h"
#include "wic/stream_picture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// --- Support ----------------------------------------------------------------

class ComEnvironment : public ::testing::Environment {
 public:
  // Runs before the first test, so the main thread is in the multithreaded apartment for all of
  // them. The interface pointers made here can then be used directly by the worker threads in
  // SeveralThreadsDecodeAtOnce.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  // Runs after the last test, when the tests' local Com pointers have already released their
  // objects; a Com kept in a global would be released too late.
  void TearDown() override { CoUninitialize(); }
};
::testing::Environment* const comEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// An interface pointer that releases what it holds.
template <class T>
class Com {
 public:
  Com() = default;
  // Takes over the reference without AddRef and empties the other side, so it is released once.
  // Helpers such as Factory return a Com by value and rely on this, as copying is deleted.
  Com(Com&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { Reset(); }
  // Clearing the pointer after Release lets the destructor or a second Reset run without releasing
  // twice.
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // Made for COM out-parameters: the old object is released first, so one variable can be passed
  // to several calls. Mind that merely taking the address of a Com empties it.
  T** operator&() {
    Reset();
    return &p_;
  }
  // For functions that take void**, such as CoCreateInstance. It goes through operator& and so
  // also releases what was held.
  void** Out() { return reinterpret_cast<void**>(operator&()); }
  // Constness covers the pointer and not the object, so a const Com can still call COM methods,
  // which are not const.
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Gives empty bytes, not an error, for a file that cannot be opened.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted because directory order is unspecified: Samples().front() and files.back() then mean the
// same files on every machine.
std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> Samples() { return FilesIn(fs::path(CBF_SOURCE_DIR) / "samples"); }
std::vector<fs::path> Corpus() { return FilesIn(fs::path(CBF_SOURCE_DIR) / "tests/fuzz/corpus/cbf"); }

Com<IWICImagingFactory> Factory() {
  Com<IWICImagingFactory> factory;
  EXPECT_EQ(
      CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory, factory.Out()),
      S_OK);
  return factory;
}

// The library's picture as top-down rows of width*3 bytes: what a 24bppBGR
// source gives with a packed stride.
struct Expected {
  cbf::CbfResult result = cbf::CbfResult::NotCbf;
  UINT width = 0;
  UINT height = 0;
  Bytes topDown;
};

// When decoding fails only the result is filled in, and the size and pixels stay empty.
// DamagedFilesGiveErrorsAndGoodOnesThePicture uses that result to know which error to expect.
Expected LibraryPicture(const Bytes& file) {
  Expected expected;
  cbf::DibImage dib;
  expected.result = cbf::DecodeCbfFile(file.data(), file.size(), &dib);
  if (expected.result != cbf::CbfResult::Ok) return expected;
  expected.width = static_cast<UINT>(dib.info.biWidth);
  expected.height = static_cast<UINT>(dib.info.biHeight);
  const size_t row = size_t{expected.width} * 3;
  const size_t stride = static_cast<size_t>(cbf::DibStride(expected.width));
  for (UINT y = 0; y < expected.height; ++y) {
    // DIB rows are stored from the bottom up: in a picture 3 high, y = 0 takes stored row 2 and y
    // = 2 takes stored row 0.
    const uint8_t* bottomUp = dib.bits.get() + (expected.height - 1 - y) * stride;
    // Copies the pixels without the row's padding; of a row 5 pixels wide, 15 of the 16 stored
    // bytes.
    expected.topDown.insert(expected.topDown.end(), bottomUp, bottomUp + row);
  }
  return expected;
}

// `rect` of the expected picture, rows `stride` bytes apart with `fill` between.
Bytes ExpectedRect(const Expected& expected, const WICRect& rect, UINT stride, uint8_t fill) {
  const size_t row = size_t(rect.Width) * 3;
  Bytes bytes(rect.Height ? (rect.Height - 1) * size_t{stride} + row : 0, fill);
  for (INT y = 0; y < rect.Height; ++y)
    std::memcpy(bytes.data() + y * size_t{stride},
                expected.topDown.data() + ((rect.Y + y) * expected.width + rect.X) * 3, row);
  return bytes;
}

Bytes CopyRect(IWICBitmapSource* source, const WICRect& rect, UINT stride, uint8_t fill, HRESULT* result) {
  // Sized and filled just as in ExpectedRect, so comparing the two also shows writes into the gaps
  // between rows. CopyPixels is given the smallest buffer that holds the rectangle.
  Bytes bytes(rect.Height ? (rect.Height - 1) * size_t{stride} + size_t(rect.Width) * 3 : 0, fill);
  *result = source->CopyPixels(&rect, stride, static_cast<UINT>(bytes.size()), bytes.data());
  return bytes;
}

// A memory stream as programs make one.
Com<IWICStream> MemoryStream(IWICImagingFactory* factory, Bytes& bytes) {
  // InitializeFromMemory does not copy: the stream reads from the caller's bytes, which must
  // outlive it and must not be resized meanwhile.
  Com<IWICStream> stream;
  EXPECT_EQ(factory->CreateStream(&stream), S_OK);
  EXPECT_EQ(stream->InitializeFromMemory(bytes.data(), static_cast<DWORD>(bytes.size())), S_OK);
  return stream;
}

// An IStream over bytes that gives at most seven bytes a read and cannot
// tell its length, as some network and archive streams do.
class TrickleStream final : public IStream {
 public:
  explicit TrickleStream(Bytes bytes) : bytes_(std::move(bytes)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IStream && iid != IID_ISequentialStream) return E_NOINTERFACE;
    *object = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Read(void* into, ULONG size, ULONG* got) override {
    const uint64_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const ULONG n = static_cast<ULONG>(std::min<uint64_t>({size, 7, left}));
    std::memcpy(into, bytes_.data() + position_, n);
    position_ += n;
    if (got) *got = n;
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
    const int64_t base = origin == STREAM_SEEK_SET   ? 0
                         : origin == STREAM_SEEK_CUR ? int64_t(position_)
                                                     : int64_t(bytes_.size());
    if (base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
    position_ = uint64_t(base + move.QuadPart);
    if (at) at->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  // Starts at 1 for whoever creates the object, so a Com can take over the new pointer without
  // AddRef.
  std::atomic<ULONG> references_{1};
  Bytes bytes_;
  uint64_t position_ = 0;
};

uint64_t StreamPosition(IStream* stream) {
  ULARGE_INTEGER at{};
  // Moving by zero from the current position is how an IStream is asked where it stands.
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at);
  return at.QuadPart;
}

void SeekTo(IStream* stream, LONGLONG position, DWORD origin) {
  LARGE_INTEGER to;
  to.QuadPart = position;
  // A failure here ends this helper only; the calling test goes on.
  ASSERT_EQ(stream->Seek(to, origin, nullptr), S_OK);
}

// The frame holds the library's pixels: whole, in sub-rectangles with
// padded strides, and converted to 32bppBGRA by WIC.
void ExpectFrameIsPicture(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, const Expected& expected) {
  UINT width = 0, height = 0;
  ASSERT_EQ(frame->GetSize(&width, &height), S_OK);
  ASSERT_EQ(width, expected.width);
  ASSERT_EQ(height, expected.height);
  WICPixelFormatGUID format{};
  ASSERT_EQ(frame->GetPixelFormat(&format), S_OK);
  EXPECT_TRUE(format == GUID_WICPixelFormat24bppBGR);
  double dpiX = 0, dpiY = 0;
  EXPECT_EQ(frame->GetResolution(&dpiX, &dpiY), S_OK);
  EXPECT_EQ(dpiX, 96.0);
  EXPECT_EQ(dpiY, 96.0);

  Bytes whole(expected.topDown.size());
  ASSERT_EQ(frame->CopyPixels(nullptr, width * 3, static_cast<UINT>(whole.size()), whole.data()), S_OK);
  EXPECT_EQ(whole, expected.topDown);

  if (width == 0 || height == 0) return;  // no rectangle inside, nothing to convert
  const INT w = INT(width), h = INT(height);
  const WICRect rects[] = {{0, 0, 1, 1}, {w - 1, h - 1, 1, 1}, {w / 3, h / 4, w / 2 + 1, h / 2 + 1}, {0, h - 1, w, 1}};
  for (const WICRect& rect : rects) {
    const UINT stride = UINT(rect.Width) * 3 + 5;
    HRESULT result = E_FAIL;
    const Bytes copied = CopyRect(frame, rect, stride, 0xEE, &result);
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(copied, ExpectedRect(expected, rect, stride, 0xEE))
        << rect.X << "," << rect.Y << " " << rect.Width << "x" << rect.Height;
  }

  Com<IWICFormatConverter> converter;
  ASSERT_EQ(factory->CreateFormatConverter(&converter), S_OK);
  ASSERT_EQ(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                  WICBitmapPaletteTypeCustom),
            S_OK);
  Bytes bgra(size_t{width} * height * 4);
  ASSERT_EQ(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(bgra.size()), bgra.data()), S_OK);
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    const uint8_t* pixel = expected.topDown.data() + i * 3;
    ASSERT_EQ(Bytes(bgra.begin() + i * 4, bgra.begin() + i * 4 + 4), (Bytes{pixel[0], pixel[1], pixel[2], 0xFF})) << i;
  }
}

void ExpectDecoderGivesPicture(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, const Expected& expected) {
  GUID container{};
  ASSERT_EQ(decoder->GetContainerFormat(&container), S_OK);
  // Shows that it was this codec that opened the picture and not another one that WIC knows.
  EXPECT_TRUE(container == cbfwic::kContainerFormatCbf);
  UINT frames = 0;
  ASSERT_EQ(decoder->GetFrameCount(&frames), S_OK);
  ASSERT_EQ(frames, 1u);
  Com<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
  ExpectFrameIsPicture(factory, frame.get(), expected);
}

// Returns the result unchecked, because some tests expect opening to fail. The null vendor leaves
// the choice of decoder to WIC.
HRESULT OpenFile(IWICImagingFactory* factory, const fs::path& path, IWICBitmapDecoder** decoder) {
  return factory->CreateDecoderFromFilename(path.wstring().c_str(), nullptr, GENERIC_READ,
                                            WICDecodeMetadataCacheOnDemand, decoder);
}

// A stream has no file name, so WIC can choose the decoder by the content alone.
HRESULT OpenStream(IWICImagingFactory* factory, IStream* stream, IWICBitmapDecoder** decoder) {
  return factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, decoder);
}

// --- Registry ---------------------------------------------------------------

const wchar_t kDecoderKey[] = L"CLSID\\{EE1B63B0-4962-42C6-964A-FC478EE49EBC}";
const wchar_t kInstanceKey[] =
    L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\{EE1B63B0-4962-42C6-964A-FC478EE49EBC}";
const wchar_t kThumbnailKey[] = L".cbf\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}";
const wchar_t kKindMapKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap";

// A view of 0 means the registry view of this process; KEY_WOW64_32KEY or KEY_WOW64_64KEY picks
// one explicitly. A key that exists but cannot be opened for reading also counts as missing.
bool KeyExists(HKEY root, const wchar_t* path, REGSAM view = 0) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The value's type and bytes; type REG_NONE when it is not there.
struct RegValue {
  DWORD type = REG_NONE;
  Bytes data;
  std::wstring Text() const {
    // Wrong types and missing values turn into a text that no expected value equals, so the
    // comparison fails with a readable message.
    if (type != REG_SZ || data.size() < 2) return L"<not text>";
    // The size in bytes includes the terminating null: "image" is stored in 12 bytes and gives 12
    // / 2 - 1 = 5 characters.
    return std::wstring(reinterpret_cast<const wchar_t*>(data.data()), data.size() / 2 - 1);
  }
  DWORD Dword() const {
    // Several expected values are 0, so a missing or mistyped value must not read as 0.
    DWORD value = 0xFFFFFFFF;
    if (type == REG_DWORD && data.size() == 4) std::memcpy(&value, data.data(), 4);
    return value;
  }
};

RegValue ReadValue(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view = 0) {
  RegValue value;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return value;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
    value.data.resize(size);
    if (RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size) != ERROR_SUCCESS)
      value = RegValue{};
  } else {
    value.type = REG_NONE;
  }
  RegCloseKey(key);
  return value;
}

// --- With the codec registered ------------------------------------------------

TEST(Registered, TheKeysAreWhereWicAndTheShellLook) {
  const std::wstring decoder = kDecoderKey;
  const struct {
    std::wstring key;
    const wchar_t* name;
    std::wstring text;
  } texts[] = {
      {decoder, L"FriendlyName", L"CBF Decoder"},
      {decoder, L"Author", L"the cbfconv developers"},
      {decoder, L"Vendor", L"{8C8382B6-4556-4150-AC42-1B38EEDD01DB}"},
      {decoder, L"Version", CBF_VERSION},
      {decoder, L"ContainerFormat", L"{7A18473B-E73C-4AFB-B269-53D511808ECF}"},
      {decoder, L"MimeTypes", L"image/x-cbf"},
      {decoder, L"FileExtensions", L".cbf"},
      {decoder + L"\\InprocServer32", L"ThreadingModel", L"Both"},
      {kInstanceKey, L"CLSID", L"{EE1B63B0-4962-42C6-964A-FC478EE49EBC}"},
      {kInstanceKey, L"FriendlyName", L"CBF Decoder"},
      {L".cbf", L"Content Type", L"image/x-cbf"},
      {L".cbf", L"PerceivedType", L"image"},
      {kThumbnailKey, nullptr, L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}"},
  };
  for (const auto& t : texts)
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, t.key, t.name).Text(), t.text)
        << t.key.c_str() << " " << (t.name ? t.name : L"");
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kKindMapKey, L".cbf", KEY_WOW64_64KEY).Text(), L"picture");

  const std::wstring server = ReadValue(HKEY_CLASSES_ROOT, decoder + L"\\InprocServer32", nullptr).Text();
  EXPECT_TRUE(fs::path(server).is_absolute()) << server.c_str();
  EXPECT_EQ(fs::path(server).filename().wstring(), L"cbfwic.dll");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, (decoder + L"\\Formats\\{6FDDC324-4E03-4BFE-B185-3D77768DC90C}").c_str()));
  for (const auto& [name, value] : {std::pair<const wchar_t*, DWORD>{L"SupportAnimation", 0},
                                    {L"SupportChromakey", 0},
                                    {L"SupportLossless", 1},
                                    {L"SupportMultiframe", 0}})
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, decoder, name).Dword(), value) << name;

  const char* const magics[] = {"CBF1", "CBF3"};
  for (int i = 0; i < 2; ++i) {
    const std::wstring pattern = decoder + L"\\Patterns\\" + std::to_wstring(i);
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, pattern, L"Position").Dword(), 0u);
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, pattern, L"Length").Dword(), 4u);
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, pattern, L"EndOfStream").Dword(), 0u);
    const RegValue bytes = ReadValue(HKEY_CLASSES_ROOT, pattern, L"Pattern");
    EXPECT_EQ(bytes.type, DWORD{REG_BINARY});
    EXPECT_EQ(bytes.data, Bytes(magics[i], magics[i] + 4));
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, pattern, L"Mask").data, Bytes(4, 0xFF));
  }
}

TEST(Registered, EverySampleOpensByNameWithoutHintAndFromMemory) {
  const Com<IWICImagingFactory> factory = Factory();
  for (const fs::path& sample : Samples()) {
    SCOPED_TRACE(sample.filename().string());
    Bytes bytes = ReadFile(sample);
    const Expected expected = LibraryPicture(bytes);
    // A sample that the library itself cannot decode would leave nothing to compare with.
    ASSERT_EQ(expected.result, cbf::CbfResult::Ok);

    Com<IWICBitmapDecoder> byName;
    ASSERT_EQ(OpenFile(factory.get(), sample, &byName), S_OK);
    ExpectDecoderGivesPicture(factory.get(), byName.get(), expected);

    // The stream is left at its end, as after writing it.
    Com<IWICStream> stream = MemoryStream(factory.get(), bytes);
    SeekTo(stream.get(), 0, STREAM_SEEK_END);
    Com<IWICBitmapDecoder> fromMemory;
    ASSERT_EQ(OpenStream(factory.get(), stream.get(), &fromMemory), S_OK);
    ExpectDecoderGivesPicture(factory.get(), fromMemory.get(), expected);
  }
}

TEST(Registered, TheMagicNotTheNameChoosesTheDecoder) {
  const Com<IWICImagingFactory> factory = Factory();
  // The .bin extension is not the codec's, so the picture opens only if WIC matches the pattern in
  // the content.
  const fs::path renamed = fs::temp_directory_path() / "cbf picture.bin";
  // A copy left in the temporary folder by an earlier run is replaced instead of failing the test.
  fs::copy_file(Samples().front(), renamed, fs::copy_options::overwrite_existing);
  Com<IWICBitmapDecoder> decoder;
  ASSERT_EQ(OpenFile(factory.get(), renamed, &decoder), S_OK);
  ExpectDecoderGivesPicture(factory.get(), decoder.get(), LibraryPicture(ReadFile(Samples().front())));
}

TEST(Registered, AStreamOfShortReadsWithoutALengthOpens) {
  const Com<IWICImagingFactory> factory = Factory();
  for (const fs::path& sample : Samples()) {
    SCOPED_TRACE(sample.filename().string());
    const Bytes bytes = ReadFile(sample);
    // Com has no constructor from a plain pointer, so the new stream is stored through operator&.
    // Its first reference passes to the Com, which releases it at the end of the loop.
    Com<IStream> stream;
    *&stream = new TrickleStream(bytes);
    // The position is moved off the front on purpose: the picture must be found at the start of
    // the stream and not at byte 11.
    SeekTo(stream.get(), 11, STREAM_SEEK_SET);
    Com<IWICBitmapDecoder> decoder;
    ASSERT_EQ(OpenStream(factory.get(), stream.get(), &decoder), S_OK);
    ExpectDecoderGivesPicture(factory.get(), decoder.get(), LibraryPicture(bytes));
  }
}

TEST(Registered, WicsPngEncoderWritesWhatReadsBack) {
  const Com<IWICImagingFactory> factory = Factory();
  for (const fs::path& sample : Samples()) {
    SCOPED_TRACE(sample.filename().string());
    const Expected expected = LibraryPicture(ReadFile(sample));
    const fs::path png = fs::temp_directory_path() / (sample.stem().string() + ".png");
    {
      Com<IWICBitmapDecoder> decoder;
      ASSERT_EQ(OpenFile(factory.get(), sample, &decoder), S_OK);
      Com<IWICBitmapFrameDecode> frame;
      ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
      Com<IWICStream> out;
      ASSERT_EQ(factory->CreateStream(&out), S_OK);
      ASSERT_EQ(out->InitializeFromFilename(png.wstring().c_str(), GENERIC_WRITE), S_OK);
      Com<IWICBitmapEncoder> encoder;
      ASSERT_EQ(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder), S_OK);
      ASSERT_EQ(encoder->Initialize(out.get(), WICBitmapEncoderNoCache), S_OK);
      Com<IWICBitmapFrameEncode> target;
      ASSERT_EQ(encoder->CreateNewFrame(&target, nullptr), S_OK);
      ASSERT_EQ(target->Initialize(nullptr), S_OK);
      ASSERT_EQ(target->WriteSource(frame.get(), nullptr), S_OK);
      ASSERT_EQ(target->Commit(), S_OK);
      ASSERT_EQ(encoder->Commit(), S_OK);
    }
    Com<IWICBitmapDecoder> reader;
    ASSERT_EQ(OpenFile(factory.get(), png, &reader), S_OK);
    GUID container{};
    ASSERT_EQ(reader->GetContainerFormat(&container), S_OK);
    EXPECT_TRUE(container == GUID_ContainerFormatPng);
    Com<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(reader->GetFrame(0, &frame), S_OK);
    Com<IWICFormatConverter> converter;
    ASSERT_EQ(factory->CreateFormatConverter(&converter), S_OK);
    ASSERT_EQ(converter->Initialize(frame.get(), GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                    WICBitmapPaletteTypeCustom),
              S_OK);
    Bytes pixels(expected.topDown.size());
    ASSERT_EQ(converter->CopyPixels(nullptr, expected.width * 3, static_cast<UINT>(pixels.size()), pixels.data()),
              S_OK);
    EXPECT_EQ(pixels, expected.topDown);
  }
}

Com<IWICBitmapDecoder> OurDecoder() {
  Com<IWICBitmapDecoder> decoder;
  EXPECT_EQ(
      CoCreateInstance(cbfwic::kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder, decoder.Out()),
      S_OK);
  return decoder;
}

TEST(Registered, QueryCapabilityReadsTheHeaderAndLeavesThePosition) {
  const Com<IWICImagingFactory> factory = Factory();
  const fs::path corpus = fs::path(CBF_SOURCE_DIR) / "tests/fuzz/corpus/cbf";
  const struct {
    fs::path file;
    DWORD capability;
  } cases[] = {
      {Samples().front(), WICBitmapDecoderCapabilityCanDecodeAllImages},
      {corpus / "not-cbf-bmp.bin", 0},
      {corpus / "short-header-magic-only.cbf", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    Bytes bytes = ReadFile(c.file);
    Com<IWICStream> stream = MemoryStream(factory.get(), bytes);
    // Position 2 is inside the magic: a check that read from there would not recognise the sample.
    // The decoder has to read from the front and then go back to 2.
    SeekTo(stream.get(), 2, STREAM_SEEK_SET);
    const Com<IWICBitmapDecoder> decoder = OurDecoder();
    // A start value that no case expects, so a decoder that never writes its answer is noticed.
    DWORD capability = 0xFFFF;
    // A stream that is not CBF is no error here; the call succeeds and the answer is capability 0.
    ASSERT_EQ(decoder->QueryCapability(stream.get(), &capability), S_OK);
    EXPECT_EQ(capability, c.capability);
    EXPECT_EQ(StreamPosition(stream.get()), 2u);
  }
}

TEST(Registered, TheDecoderAnswersAsWicExpectsOfAFormatWithoutExtras) {
  const Com<IWICImagingFactory> factory = Factory();
  const Com<IWICBitmapDecoder> decoder = OurDecoder();
  UINT frames = 0;
  // Before Initialize there is no picture, and the decoder must say so instead of reporting zero
  // frames.
  EXPECT_EQ(decoder->GetFrameCount(&frames), WINCODEC_ERR_NOTINITIALIZED);
  Com<IWICBitmapFrameDecode> frame;
  EXPECT_EQ(decoder->GetFrame(0, &frame), WINCODEC_ERR_NOTINITIALIZED);

  Bytes bytes = ReadFile(Samples().front());
  Com<IWICStream> stream = MemoryStream(factory.get(), bytes);
  ASSERT_EQ(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand), S_OK);
  // A decoder takes one picture in its life: a second Initialize is refused even with the same
  // stream.
  EXPECT_EQ(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand), WINCODEC_ERR_WRONGSTATE);
  // One frame means that index 0 is the only valid one.
  EXPECT_EQ(decoder->GetFrame(1, &frame), E_INVALIDARG);
  Com<IWICBitmapSource> source;
  EXPECT_EQ(decoder->GetPreview(&source), WINCODEC_ERR_UNSUPPORTEDOPERATION);
  EXPECT_EQ(decoder->GetThumbnail(&source), WINCODEC_ERR_CODECNOTHUMBNAIL);
  Com<IWICMetadataQueryReader> metadata;
  EXPECT_EQ(decoder->GetMetadataQueryReader(&metadata), WINCODEC_ERR_UNSUPPORTEDOPERATION);

  Com<IWICBitmapDecoderInfo> info;
  ASSERT_EQ(decoder->GetDecoderInfo(&info), S_OK);
  wchar_t text[64] = {};
  UINT length = 0;
  ASSERT_EQ(info->GetMimeTypes(64, text, &length), S_OK);
  EXPECT_STREQ(text, L"image/x-cbf");
  ASSERT_EQ(info->GetFileExtensions(64, text, &length), S_OK);
  EXPECT_STREQ(text, L".cbf");
  CLSID clsid{};
  ASSERT_EQ(info->GetCLSID(&clsid), S_OK);
  EXPECT_TRUE(clsid == cbfwic::kDecoderClsid);

  ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
  Com<IWICPalette> palette;
  ASSERT_EQ(factory->CreatePalette(&palette), S_OK);
  EXPECT_EQ(frame->CopyPalette(palette.get()), WINCODEC_ERR_PALETTEUNAVAILABLE);
  EXPECT_EQ(frame->GetThumbnail(&source), WINCODEC_ERR_CODECNOTHUMBNAIL);
  EXPECT_EQ(frame->GetMetadataQueryReader(&metadata), WINCODEC_ERR_UNSUPPORTEDOPERATION);
  // Starts at 7 so that the 0 must really have been written. Passing no array asks just for the
  // number of colour contexts.
  UINT contexts = 7;
  EXPECT_EQ(frame->GetColorContexts(0, nullptr, &contexts), S_OK);
  EXPECT_EQ(contexts, 0u);
  // Full width but starting at column 1, so it passes the right edge by one pixel. The stride and
  // buffer suit the rectangle, which leaves the rectangle itself as the reason to refuse.
  const WICRect outside{1, 0, INT(LibraryPicture(bytes).width), 1};
  Bytes buffer(outside.Width * 3);
  EXPECT_EQ(frame->CopyPixels(&outside, outside.Width * 3, UINT(buffer.size()), buffer.data()), E_INVALIDARG);
}

TEST(Registered, DamagedFilesGiveErrorsAndGoodOnesThePicture) {
  const Com<IWICImagingFactory> factory = Factory();
  for (const fs::path& file : Corpus()) {
    SCOPED_TRACE(file.filename().string());
    Bytes bytes = ReadFile(file);
    const Expected expected = LibraryPicture(bytes);

    Com<IWICBitmapDecoder> byName;
    const HRESULT opened = OpenFile(factory.get(), file, &byName);
    Com<IWICStream> stream = MemoryStream(factory.get(), bytes);
    Com<IWICBitmapDecoder> fromMemory;
    const HRESULT streamed = OpenStream(factory.get(), stream.get(), &fromMemory);
    // Our decoder itself, whatever WIC makes of the pattern.
    const Com<IWICBitmapDecoder> decoder = OurDecoder();
    SeekTo(stream.get(), 0, STREAM_SEEK_SET);
    const HRESULT initialized = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
    EXPECT_EQ(initialized, cbfwic::HresultFor(expected.result));
    if (expected.result == cbf::CbfResult::Ok) {
      ASSERT_EQ(opened, S_OK);
      ASSERT_EQ(streamed, S_OK);
      ExpectDecoderGivesPicture(factory.get(), byName.get(), expected);
      ExpectDecoderGivesPicture(factory.get(), fromMemory.get(), expected);
    } else {
      // Not ours to open; another codec may know a file that is not CBF.
      for (const auto& [result, opener] :
           {std::pair<HRESULT, IWICBitmapDecoder*>{opened, byName.get()}, {streamed, fromMemory.get()}}) {
        GUID container{};
        EXPECT_TRUE(FAILED(result) ||
                    (expected.result == cbf::CbfResult::NotCbf && opener->GetContainerFormat(&container) == S_OK &&
                     container != cbfwic::kContainerFormatCbf))
            << std::hex << result;
      }
      UINT frames = 0;
      EXPECT_EQ(decoder->GetFrameCount(&frames), WINCODEC_ERR_NOTINITIALIZED);
    }
  }
}

TEST(Registered, SeveralThreadsDecodeAtOnce) {
  constexpr int kThreads = 8;
  std::vector<Bytes> files;
  std::vector<Expected> expected;
  for (const fs::path& sample : Samples()) {
    files.push_back(ReadFile(sample));
    expected.push_back(LibraryPicture(files.back()));
  }
  const Com<IWICImagingFactory> factory = Factory();

  // One decoder initialised by every thread at once: one of them wins.
  Bytes shared = files.back();
  const Com<IWICBitmapDecoder> decoder = OurDecoder();
  std::atomic<int> won{0}, refused{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      Com<IWICStream> stream = MemoryStream(factory.get(), shared);
      const HRESULT result = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
      (result == S_OK ? won : result == WINCODEC_ERR_WRONGSTATE ? refused : failures)++;
    });
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  EXPECT_EQ(won, 1);
  EXPECT_EQ(refused, kThreads - 1);

  // Its frame read by every thread, while each also opens every sample.
  Com<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int round = 0; round < 4; ++round) {
        for (size_t i = 0; i < files.size(); ++i) {
          const size_t which = (i + t) % files.size();
          Bytes mine = files[which];
          Com<IWICStream> stream = MemoryStream(factory.get(), mine);
          Com<IWICBitmapDecoder> own;
          Com<IWICBitmapFrameDecode> ownFrame;
          Bytes pixels(expected[which].topDown.size());
          if (OpenStream(factory.get(), stream.get(), &own) != S_OK || own->GetFrame(0, &ownFrame) != S_OK ||
              ownFrame->CopyPixels(nullptr, expected[which].width * 3, UINT(pixels.size()), pixels.data()) != S_OK ||
              pixels != expected[which].topDown)
            ++failures;
          Bytes common(expected.back().topDown.size());
          if (frame->CopyPixels(nullptr, expected.back().width * 3, UINT(common.size()), common.data()) != S_OK ||
              common != expected.back().topDown)
            ++failures;
        }
      }
      CoUninitialize();
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

#ifdef _WIN64
// A 64-bit Windows has both builds; the extension's keys serve both and stay
// until the last one is removed.
TEST(Registered, TheExtensionKeysStayWhileTheOtherBuildIsRegistered) {
  const std::wstring server =
      ReadValue(HKEY_CLASSES_ROOT, std::wstring(kDecoderKey) + L"\\InprocServer32", nullptr).Text();
  HMODULE dll = LoadLibraryW(server.c_str());
  ASSERT_NE(dll, nullptr);
  using Entry = HRESULT(STDAPICALLTYPE*)();
  const auto registerServer =
      reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(dll, "DllRegisterServer")));
  const auto unregisterServer =
      reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(dll, "DllUnregisterServer")));
  ASSERT_TRUE(registerServer && unregisterServer);

  HKEY other = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kDecoderKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                            &other, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(other);
  ASSERT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kDecoderKey, KEY_WOW64_32KEY));
  EXPECT_EQ(unregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kDecoderKey));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kDecoderKey, KEY_WOW64_32KEY));
  EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, L".cbf", L"PerceivedType").Text(), L"image");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kThumbnailKey));
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kKindMapKey, L".cbf", KEY_WOW64_64KEY).Text(), L"picture");

  EXPECT_EQ(RegDeleteKeyExW(HKEY_CLASSES_ROOT, kDecoderKey, KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
  EXPECT_EQ(registerServer(), S_OK);
  FreeLibrary(dll);
}
#endif

// --- After regsvr32 /u ---------------------------------------------------------

TEST(Unregistered, NoKeyIsLeftAndNoPictureOpens) {
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kDecoderKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kInstanceKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L".cbf", KEY_WOW64_64KEY));
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kKindMapKey, L".cbf", KEY_WOW64_64KEY).type, DWORD{REG_NONE});

  const Com<IWICImagingFactory> factory = Factory();
  for (const fs::path& sample : Samples()) {
    Com<IWICBitmapDecoder> decoder;
    EXPECT_TRUE(FAILED(OpenFile(factory.get(), sample, &decoder))) << sample.filename().string();
  }
  Com<IWICBitmapDecoder> decoder;
  EXPECT_EQ(
      CoCreateInstance(cbfwic::kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder, decoder.Out()),
      REGDB_E_CLASSNOTREG);
}

}  // namespace
