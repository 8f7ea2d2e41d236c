// The open-file dialog (comdlg32) and the registry accessor.
#include "converter/winui/win32_application.h"

#include <commdlg.h>

namespace vcl {

namespace {

// Room for the names of a large multiple selection.
constexpr DWORD kFileBufferChars = 1u << 20;

class Win32OpenDialog : public TOpenDialog {
 public:
  explicit Win32OpenDialog(HWND owner) : owner_(owner) {}

  bool Execute() override {
    // "a|b|c|d" becomes "a\0b\0c\0d\0\0".
    std::wstring filter = Filter;
    for (wchar_t& c : filter)
      if (c == L'|') c = L'\0';
    filter.append(2, L'\0');
    std::vector<wchar_t> buffer(kFileBufferChars, L'\0');

    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner_;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = static_cast<DWORD>(FilterIndex);
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = kFileBufferChars;
    dialog.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
    dialog.Flags = OFN_EXPLORER | Flags();
    Files.clear();
    if (!GetOpenFileNameW(&dialog)) return false;
    FilterIndex = static_cast<int>(dialog.nFilterIndex);
    ReadSelection(buffer.data());
    return !Files.empty();
  }

 private:
  DWORD Flags() const {
    DWORD flags = 0;
    if (Options & ofHideReadOnly) flags |= OFN_HIDEREADONLY;
    if (Options & ofAllowMultiSelect) flags |= OFN_ALLOWMULTISELECT;
    if (Options & ofPathMustExist) flags |= OFN_PATHMUSTEXIST;
    if (Options & ofFileMustExist) flags |= OFN_FILEMUSTEXIST;
    if (Options & ofEnableSizing) flags |= OFN_ENABLESIZING;
    return flags;
  }

  // One full path, or a folder followed by the chosen names, each ended by
  // a null character, the whole list by a second one.
  void ReadSelection(const wchar_t* selection) {
    const std::wstring first = selection;
    const wchar_t* name = selection + first.size() + 1;
    if (*name == L'\0') {
      Files.push_back(first);
      return;
    }
    const std::wstring folder = first.empty() || first.back() == L'\\' ? first : first + L'\\';
    for (; *name != L'\0'; name += wcslen(name) + 1) Files.push_back(folder + name);
  }

  HWND owner_;
};

class Win32Registry : public TRegistry {
 public:
  ~Win32Registry() override { CloseKey(); }

  bool OpenKeyReadOnly(const std::wstring& key) override {
    CloseKey();
    // Keys are always taken from HKEY_CURRENT_USER, so a leading "\" only
    // says so; a trailing one names no further key.
    std::wstring path = key;
    if (!path.empty() && path.front() == L'\\') path.erase(0, 1);
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
    return key_ != nullptr;
  }

  std::optional<std::wstring> ReadString(const std::wstring& name) override {
    if (key_ == nullptr) return std::nullopt;
    std::vector<BYTE> data;
    DWORD type = 0;
    DWORD size = 0;
    LONG status = RegQueryValueExW(key_, name.c_str(), nullptr, &type, nullptr, &size);
    // The value may grow between asking its size and reading it.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
      data.resize(size + sizeof(wchar_t));
      size = static_cast<DWORD>(data.size());
      status = RegQueryValueExW(key_, name.c_str(), nullptr, &type, data.data(), &size);
      if (status == ERROR_SUCCESS) break;
    }
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    // The stored string need not end with a null character, or may hold several.
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    const size_t end = text.find(L'\0');
    if (end != std::wstring::npos) text.resize(end);
    return text;
  }

  void CloseKey() override {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::unique_ptr<TOpenDialog> CreateWin32OpenDialog(HWND owner) { return std::make_unique<Win32OpenDialog>(owner); }

std::unique_ptr<TRegistry> CreateWin32Registry() { return std::make_unique<Win32Registry>(); }

}  // namespace vcl
