#include "wic/registration.h"

#include <olectl.h>
#include <wincodec.h>

#include <string>
#include <vector>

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

std::wstring GuidText(REFGUID guid) {
  wchar_t text[39] = {};
  StringFromGUID2(guid, text, 39);
  return text;
}

struct RegistryKey {
  HKEY root;
  REGSAM view;
  std::wstring path;
};

struct RegistryValue {
  RegistryKey key;
  std::wstring name;  // empty: the key's default value
  DWORD type;         // REG_NONE: only the key, no value
  std::vector<BYTE> data;
};

RegistryValue Text(const RegistryKey& key, const std::wstring& name, const std::wstring& text) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return {key, name, REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

RegistryValue Dword(const RegistryKey& key, const std::wstring& name, DWORD value) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&value);
  return {key, name, REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof value)};
}

RegistryValue Binary(const RegistryKey& key, const std::wstring& name, std::vector<BYTE> bytes) {
  return {key, name, REG_BINARY, std::move(bytes)};
}

RegistryValue KeyOnly(const RegistryKey& key) { return {key, L"", REG_NONE, {}}; }

std::wstring DecoderKey() { return L"CLSID\\" + GuidText(kDecoderClsid); }
std::wstring CategoryInstanceKey() {
  return L"CLSID\\" + GuidText(CATID_WICBitmapDecoders) + L"\\Instance\\" + GuidText(kDecoderClsid);
}
RegistryKey ThumbnailKey() {
  return {HKEY_CLASSES_ROOT, kShellView, std::wstring(kExtension) + L"\\ShellEx\\" + kThumbnailHandlerSlot};
}

// Patterns\N: the magic at offset 0, all four bytes compared.
void AddPattern(std::vector<RegistryValue>* values, int index, const char magic[4]) {
  const RegistryKey key{HKEY_CLASSES_ROOT, kOwnView, DecoderKey() + L"\\Patterns\\" + std::to_wstring(index)};
  values->push_back(Dword(key, L"Position", 0));
  values->push_back(Dword(key, L"Length", 4));
  values->push_back(Binary(key, L"Pattern", std::vector<BYTE>(magic, magic + 4)));
  values->push_back(Binary(key, L"Mask", std::vector<BYTE>(4, 0xFF)));
  values->push_back(Dword(key, L"EndOfStream", 0));
}

std::vector<RegistryValue> DecoderValues(const std::wstring& dllPath) {
  const RegistryKey decoder{HKEY_CLASSES_ROOT, kOwnView, DecoderKey()};
  const RegistryKey server{HKEY_CLASSES_ROOT, kOwnView, DecoderKey() + L"\\InprocServer32"};
  const RegistryKey instance{HKEY_CLASSES_ROOT, kOwnView, CategoryInstanceKey()};
  std::vector<RegistryValue> values = {
      Text(decoder, L"FriendlyName", kFriendlyName),
      Text(decoder, L"Author", kAuthor),
      Text(decoder, L"Vendor", GuidText(kVendorCbfconv)),
      Text(decoder, L"Version", L"" CBFCONV_VERSION),
      Text(decoder, L"ContainerFormat", GuidText(kContainerFormatCbf)),
      Text(decoder, L"MimeTypes", kMimeType),
      Text(decoder, L"FileExtensions", kExtension),
      Dword(decoder, L"SupportAnimation", 0),
      Dword(decoder, L"SupportChromakey", 0),
      Dword(decoder, L"SupportLossless", 1),
      Dword(decoder, L"SupportMultiframe", 0),
      Text(server, L"", dllPath),
      Text(server, L"ThreadingModel", L"Both"),
      KeyOnly({HKEY_CLASSES_ROOT, kOwnView, DecoderKey() + L"\\Formats\\" + GuidText(GUID_WICPixelFormat24bppBGR)}),
      Text(instance, L"CLSID", GuidText(kDecoderClsid)),
      Text(instance, L"FriendlyName", kFriendlyName),
  };
  AddPattern(&values, 0, "CBF1");
  AddPattern(&values, 1, "CBF3");
  return values;
}

const RegistryKey kExtensionKey{HKEY_CLASSES_ROOT, kShellView, kExtension};
const RegistryKey kShellExKey{HKEY_CLASSES_ROOT, kShellView, std::wstring(kExtension) + L"\\ShellEx"};
const RegistryKey kKindMap{HKEY_LOCAL_MACHINE, kShellView, kKindMapKey};

std::vector<RegistryValue> ExtensionValues() {
  return {
      Text(kExtensionKey, L"Content Type", kMimeType),
      Text(kExtensionKey, L"PerceivedType", L"image"),
      Text(ThumbnailKey(), L"", kPhotoThumbnailProvider),
      Text(kKindMap, kExtension, L"picture"),
  };
}

bool Write(const RegistryValue& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(value.key.root, value.key.path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | value.key.view,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LSTATUS status = ERROR_SUCCESS;
  if (value.type != REG_NONE)
    status = RegSetValueExW(key, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type,
                            value.data.data(), static_cast<DWORD>(value.data.size()));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

bool Gone(LSTATUS status) { return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND; }

// Removes a key with everything below it.
bool DeleteTree(const RegistryKey& key) {
  const size_t cut = key.path.rfind(L'\\');
  HKEY parent = nullptr;
  const LSTATUS opened = RegOpenKeyExW(key.root, key.path.substr(0, cut).c_str(), 0,
                                       KEY_READ | KEY_WRITE | DELETE | key.view, &parent);
  if (opened != ERROR_SUCCESS) return Gone(opened);
  const LSTATUS deleted = RegDeleteTreeW(parent, key.path.substr(cut + 1).c_str());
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
  const LSTATUS queried = RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                           &values, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(handle);
  if (queried != ERROR_SUCCESS) return false;
  if (subkeys != 0 || values != 0) return true;
  return Gone(RegDeleteKeyExW(key.root, key.path.c_str(), key.view, 0));
}

bool OtherBuildRegistered() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, DecoderKey().c_str(), 0, KEY_READ | kOtherView, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

bool RemoveDecoderKeys() {
  return DeleteTree({HKEY_CLASSES_ROOT, kOwnView, DecoderKey()}) &
         DeleteTree({HKEY_CLASSES_ROOT, kOwnView, CategoryInstanceKey()});
}

bool RemoveExtensionKeys() {
  return DeleteTree(ThumbnailKey()) & DeleteIfEmpty(kShellExKey) &
         DeleteValue(kExtensionKey, L"Content Type") & DeleteValue(kExtensionKey, L"PerceivedType") &
         DeleteIfEmpty(kExtensionKey) & DeleteValue(kKindMap, kExtension);
}

}  // namespace

HRESULT RegisterCodec(HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return SELFREG_E_CLASS;
  std::vector<RegistryValue> values = DecoderValues(path);
  const std::vector<RegistryValue> extension = ExtensionValues();
  values.insert(values.end(), extension.begin(), extension.end());
  for (const RegistryValue& value : values) {
    if (!Write(value)) {
      UnregisterCodec();
      return SELFREG_E_CLASS;
    }
  }
  return S_OK;
}

HRESULT UnregisterCodec() {
  bool removed = RemoveDecoderKeys();
  if (!OtherBuildRegistered()) removed &= RemoveExtensionKeys();
  return removed ? S_OK : SELFREG_E_CLASS;
}

}  // namespace cbfwic
