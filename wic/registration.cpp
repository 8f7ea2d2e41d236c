#include "wic/registration.h"

#include <olectl.h>
#include <wincodec.h>

#include <algorithm>
#include <cwchar>

#include "wic/codec_guids.h"

namespace cbfwic {

namespace {

const wchar_t kFriendlyName[] = L"CBF Decoder";
const wchar_t kAuthor[] = L"the cbfconv developers";
const wchar_t kMimeType[] = L"image/x-cbf";
const wchar_t kExtension[] = L".cbf";
// The shell's thumbnail handler slot (the IThumbnailProvider interface) and
// the system's photo thumbnail provider, which draws any WIC format.
const wchar_t kThumbnailHandlerSlot[] = L"{E357FCCD-A995-4576-B01F-234630154E96}";
const wchar_t kPhotoThumbnailProvider[] = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";
const wchar_t kKindMapKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap";

// The view of this DLL's bitness, the shell's (64-bit) view, the other one.
constexpr REGSAM kOwnView = 0;
constexpr REGSAM kShellView = KEY_WOW64_64KEY;
#ifdef _WIN64
constexpr REGSAM kOtherView = KEY_WOW64_32KEY;
#else
constexpr REGSAM kOtherView = KEY_WOW64_64KEY;
#endif

// A registry path or text of fixed capacity, joined from parts, so that
// registering needs no heap (the DLL links no containers: cmake/Dlls.cmake).
// A join that does not fit marks it, and nothing is written under it.
class Text {
 public:
  static constexpr size_t kCapacity = MAX_PATH + 128;

  Text() = default;
  explicit Text(const wchar_t* text) { Append(text); }

  Text& Append(const wchar_t* part) { return Append(part, lstrlenW(part)); }
  Text& Append(const Text& part) { return Append(part.chars_, part.length_); }
  Text& Append(const wchar_t* part, size_t count) {
    if (length_ + count >= kCapacity) {
      fits_ = false;
      return *this;
    }
    std::copy(part, part + count, chars_ + length_);
    length_ += count;
    chars_[length_] = L'\0';
    return *this;
  }

  const wchar_t* c_str() const { return chars_; }
  size_t length() const { return length_; }
  bool fits() const { return fits_; }

 private:
  wchar_t chars_[kCapacity] = {};
  size_t length_ = 0;
  bool fits_ = true;
};

Text GuidText(REFGUID guid) {
  wchar_t text[39] = {};
  StringFromGUID2(guid, text, 39);
  return Text(text);
}

struct RegistryKey {
  HKEY root;
  REGSAM view;
  Text path;
};

// Creates the key and, unless `type` is REG_NONE, sets its value `name`
// (nullptr: the default value).
bool Write(const RegistryKey& key, const wchar_t* name, DWORD type, const void* data, size_t size) {
  if (!key.path.fits()) return false;
  HKEY handle = nullptr;
  if (RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | key.view, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS)
    return false;
  LSTATUS status = ERROR_SUCCESS;
  if (type != REG_NONE)
    status = RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
  RegCloseKey(handle);
  return status == ERROR_SUCCESS;
}

bool WriteText(const RegistryKey& key, const wchar_t* name, const Text& text) {
  return text.fits() && Write(key, name, REG_SZ, text.c_str(), (text.length() + 1) * sizeof(wchar_t));
}
bool WriteText(const RegistryKey& key, const wchar_t* name, const wchar_t* text) {
  return WriteText(key, name, Text(text));
}
bool WriteDword(const RegistryKey& key, const wchar_t* name, DWORD value) {
  return Write(key, name, REG_DWORD, &value, sizeof value);
}
bool WriteBinary(const RegistryKey& key, const wchar_t* name, const BYTE (&bytes)[4]) {
  return Write(key, name, REG_BINARY, bytes, sizeof bytes);
}
bool WriteKeyOnly(const RegistryKey& key) { return Write(key, nullptr, REG_NONE, nullptr, 0); }

Text DecoderKey() { return Text(L"CLSID\\").Append(GuidText(kDecoderClsid)); }
Text CategoryInstanceKey() {
  return Text(L"CLSID\\")
      .Append(GuidText(CATID_WICBitmapDecoders))
      .Append(L"\\Instance\\")
      .Append(GuidText(kDecoderClsid));
}
RegistryKey DecoderPart(const wchar_t* below) { return {HKEY_CLASSES_ROOT, kOwnView, DecoderKey().Append(below)}; }
RegistryKey ExtensionKey() { return {HKEY_CLASSES_ROOT, kShellView, Text(kExtension)}; }
RegistryKey ShellExKey() { return {HKEY_CLASSES_ROOT, kShellView, Text(kExtension).Append(L"\\ShellEx")}; }
RegistryKey ThumbnailKey() {
  return {HKEY_CLASSES_ROOT, kShellView, Text(kExtension).Append(L"\\ShellEx\\").Append(kThumbnailHandlerSlot)};
}
RegistryKey KindMap() { return {HKEY_LOCAL_MACHINE, kShellView, Text(kKindMapKey)}; }

// Patterns\N: the magic at offset 0, all four bytes compared.
bool WritePattern(const wchar_t* index, const char magic[4]) {
  const RegistryKey key = DecoderPart(Text(L"\\Patterns\\").Append(index).c_str());
  const BYTE pattern[4] = {BYTE(magic[0]), BYTE(magic[1]), BYTE(magic[2]), BYTE(magic[3])};
  const BYTE mask[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  return WriteDword(key, L"Position", 0) && WriteDword(key, L"Length", 4) && WriteBinary(key, L"Pattern", pattern) &&
         WriteBinary(key, L"Mask", mask) && WriteDword(key, L"EndOfStream", 0);
}

bool WriteDecoderKeys(const wchar_t* dllPath) {
  const RegistryKey decoder = DecoderPart(L"");
  const RegistryKey server = DecoderPart(L"\\InprocServer32");
  const RegistryKey instance{HKEY_CLASSES_ROOT, kOwnView, CategoryInstanceKey()};
  return WriteText(decoder, L"FriendlyName", kFriendlyName) && WriteText(decoder, L"Author", kAuthor) &&
         WriteText(decoder, L"Vendor", GuidText(kVendorCbfconv)) &&
         WriteText(decoder, L"Version", L"" CBFCONV_VERSION) &&
         WriteText(decoder, L"ContainerFormat", GuidText(kContainerFormatCbf)) &&
         WriteText(decoder, L"MimeTypes", kMimeType) && WriteText(decoder, L"FileExtensions", kExtension) &&
         WriteDword(decoder, L"SupportAnimation", 0) && WriteDword(decoder, L"SupportChromakey", 0) &&
         WriteDword(decoder, L"SupportLossless", 1) && WriteDword(decoder, L"SupportMultiframe", 0) &&
         WriteText(server, nullptr, dllPath) && WriteText(server, L"ThreadingModel", L"Both") &&
         WriteKeyOnly(DecoderPart(Text(L"\\Formats\\").Append(GuidText(GUID_WICPixelFormat24bppBGR)).c_str())) &&
         WriteText(instance, L"CLSID", GuidText(kDecoderClsid)) &&
         WriteText(instance, L"FriendlyName", kFriendlyName) && WritePattern(L"0", "CBF1") &&
         WritePattern(L"1", "CBF3");
}

enum class ContentType { Missing, Ours, Another };

// The .cbf extension's Content Type as it stands. Another program's (the
// application's own, a browser's) is kept when the codec is registered and
// left when it is removed.
ContentType ExtensionContentType() {
  const RegistryKey key = ExtensionKey();
  HKEY handle = nullptr;
  if (RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_QUERY_VALUE | key.view, &handle) != ERROR_SUCCESS)
    return ContentType::Missing;
  wchar_t value[64] = {};
  DWORD type = REG_NONE;
  DWORD size = sizeof value - sizeof value[0];  // room for the terminating zero the value may lack
  const LSTATUS status =
      RegQueryValueExW(handle, L"Content Type", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(handle);
  if (status == ERROR_FILE_NOT_FOUND) return ContentType::Missing;
  if (status == ERROR_SUCCESS && type == REG_SZ && lstrcmpiW(value, kMimeType) == 0) return ContentType::Ours;
  return ContentType::Another;
}

bool WriteContentType() {
  return ExtensionContentType() == ContentType::Another || WriteText(ExtensionKey(), L"Content Type", kMimeType);
}

bool WriteExtensionKeys() {
  return WriteContentType() && WriteText(ExtensionKey(), L"PerceivedType", L"image") &&
         WriteText(ThumbnailKey(), nullptr, kPhotoThumbnailProvider) && WriteText(KindMap(), kExtension, L"picture");
}

// Something already absent counts as removed, so unregistering twice, or after a registration that
// stopped halfway, still succeeds.
bool Gone(LSTATUS status) { return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND; }

// Removes a key with everything below it.
bool DeleteTree(const RegistryKey& key) {
  if (!key.path.fits()) return false;
  const wchar_t* path = key.path.c_str();
  const wchar_t* cut = wcsrchr(path, L'\\');
  if (cut == nullptr) return false;
  const Text parentPath = Text().Append(path, static_cast<size_t>(cut - path));
  HKEY parent = nullptr;
  const LSTATUS opened =
      RegOpenKeyExW(key.root, parentPath.c_str(), 0, KEY_READ | KEY_WRITE | DELETE | key.view, &parent);
  if (opened != ERROR_SUCCESS) return Gone(opened);
  const LSTATUS deleted = RegDeleteTreeW(parent, cut + 1);
  RegCloseKey(parent);
  return Gone(deleted);
}

bool DeleteValue(const RegistryKey& key, const wchar_t* name) {
  HKEY handle = nullptr;
  const LSTATUS opened = RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_SET_VALUE | key.view, &handle);
  if (opened != ERROR_SUCCESS) return Gone(opened);
  const LSTATUS deleted = RegDeleteValueW(handle, name);
  RegCloseKey(handle);
  return Gone(deleted);
}

// Removes a key shared with others once nothing is left in it.
bool DeleteIfEmpty(const RegistryKey& key) {
  HKEY handle = nullptr;
  const LSTATUS opened = RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_READ | key.view, &handle);
  if (opened != ERROR_SUCCESS) return Gone(opened);
  DWORD subkeys = 0;
  DWORD values = 0;
  const LSTATUS queried = RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                           nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(handle);
  if (queried != ERROR_SUCCESS) return false;
  if (subkeys != 0 || values != 0) return true;
  return Gone(RegDeleteKeyExW(key.root, key.path.c_str(), key.view, 0));
}

// Looks for the decoder's class key in the other registry view, where a build of the other bitness
// would have written it.
bool OtherBuildRegistered() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, DecoderKey().c_str(), 0, KEY_READ | kOtherView, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

bool RemoveDecoderKeys() {
  return DeleteTree(DecoderPart(L"")) & DeleteTree({HKEY_CLASSES_ROOT, kOwnView, CategoryInstanceKey()});
}

bool RemoveContentType() {
  return ExtensionContentType() != ContentType::Ours || DeleteValue(ExtensionKey(), L"Content Type");
}

bool RemoveExtensionKeys() {
  return DeleteTree(ThumbnailKey()) & DeleteIfEmpty(ShellExKey()) & RemoveContentType() &
         DeleteValue(ExtensionKey(), L"PerceivedType") & DeleteIfEmpty(ExtensionKey()) &
         DeleteValue(KindMap(), kExtension);
}

}  // namespace

HRESULT RegisterCodec(HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return SELFREG_E_CLASS;
  if (WriteDecoderKeys(path) && WriteExtensionKeys()) return S_OK;
  UnregisterCodec();
  return SELFREG_E_CLASS;
}

HRESULT UnregisterCodec() {
  bool removed = RemoveDecoderKeys();
  // With both builds registered, removing one leaves .cbf files their type and thumbnails for the
  // other; removing the second then clears the shared entries. A failure in either step makes the
  // whole call fail.
  if (!OtherBuildRegistered()) removed &= RemoveExtensionKeys();
  return removed ? S_OK : SELFREG_E_CLASS;
}

}  // namespace cbfwic
