// The application object: message loop, event passes, message boxes.
#include "converter/winui/win32_application.h"

#include <commctrl.h>
#include <shellapi.h>

namespace vcl {

// Pumps window messages and wraps the system calls for paths, error texts and message boxes. A
// nested pass through ProcessMessages and the outer loop in Run both hand messages to Dispatch,
// and share quitPending_ and quitStatus_ so that a quit request met in the nested pass still ends
// the outer loop. The first window given to SetMainWindow becomes the owner of later dialogs and
// message boxes; before that they have no owner.
std::unique_ptr<TOpenDialog> CreateWin32OpenDialog(HWND owner);
std::unique_ptr<TFormWindow> CreateWin32FormWindow(Win32Application& application, const FormDescription& description);

namespace {

std::wstring ModuleFileName(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    // A result equal to the buffer size means the path was cut off, so 260 characters returned for
    // a buffer of 260 leads to another try with 520. A failed call returns 0 and gives an empty
    // path.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The application title: the executable's name without its extension.
std::wstring TitleFromExeName(const std::wstring& exe) {
  const size_t slash = exe.find_last_of(L"\\/:");
  std::wstring name = slash == std::wstring::npos ? exe : exe.substr(slash + 1);
  // Only the last dot counts: "C:\tools\a.b.exe" gives "a.b".
  const size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.resize(dot);
  return name;
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  // When the system cannot resolve the path, it is returned as it was given.
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  // `needed` counts the ending null but a successful `length` does not, so a length of `needed` or
  // more means the result did not fit.
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

}  // namespace

Win32Application::Win32Application(HINSTANCE instance) : instance_(instance) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  HDC screen = GetDC(nullptr);
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // A dpi of 0 would make Scale turn every size into 0.
  if (dpi_ <= 0) dpi_ = 96;
  title_ = TitleFromExeName(ExeName());
}

std::unique_ptr<TFormWindow> Win32Application::CreateFormWindow(const FormDescription& description) {
  return CreateWin32FormWindow(*this, description);
}

std::unique_ptr<TOpenDialog> Win32Application::CreateOpenDialog() { return CreateWin32OpenDialog(mainWindow_); }

std::unique_ptr<TRegistry> Win32Application::CreateRegistry() { return CreateWin32Registry(); }

void Win32Application::SetMainWindow(HWND window) {
  if (mainWindow_ == nullptr) mainWindow_ = window;
}

bool Win32Application::Dispatch(MSG& message) {
  if (message.message == WM_QUIT) {
    // Kept for the message loop: an event pass must not end the program.
    quitPending_ = true;
    quitStatus_ = static_cast<int>(message.wParam);
    return false;
  }
  // Handles dialog keys such as Tab between controls; a message it has processed must not be
  // dispatched again.
  if (mainWindow_ != nullptr && IsDialogMessageW(mainWindow_, &message)) return true;
  TranslateMessage(&message);
  DispatchMessageW(&message);
  return true;
}

void Win32Application::ProcessMessages() {
  MSG message;
  while (!quitPending_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) Dispatch(message);
}

int Win32Application::Run() {
  MSG message;
  // Tested before GetMessageW, because an event pass has already removed WM_QUIT from the queue
  // and the wait might never end.
  while (!quitPending_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) return 0;
    if (got == 0) return static_cast<int>(message.wParam);
    Dispatch(message);
  }
  return quitStatus_;
}

void Win32Application::ShowMessage(const std::wstring& text) {
  MessageBoxW(mainWindow_, text.c_str(), title_.c_str(), MB_OK);
}

void Win32Application::MessageBeepExclamation() { MessageBeep(MB_ICONEXCLAMATION); }

std::wstring Win32Application::SysErrorMessage(unsigned long code) const {
  wchar_t* text = nullptr;
  // Language 0: the user's language, else the system's.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
  // The system allocated this buffer, so it is freed here once its text has been copied.
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.pop_back();
  return message.empty() ? L"エラー " + std::to_wstring(code) : message;
}

void Win32Application::EndProgram(int status) { ExitProcess(static_cast<UINT>(status)); }

std::wstring Win32Application::ExeName() const { return ModuleFileName(nullptr); }

std::vector<std::wstring> Win32Application::CommandLineFiles() const {
  std::vector<std::wstring> files;
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return files;
  // Starts at 1 because argument 0 is the program itself.
  for (int i = 1; i < count; ++i) files.push_back(FullPath(arguments[i]));
  LocalFree(arguments);
  return files;
}

void Win32Application::ShowException(const std::exception& error) const {
  const char* what = error.what();
  const int length = MultiByteToWideChar(CP_ACP, 0, what, -1, nullptr, 0);
  std::wstring text(length > 0 ? length : 1, L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, what, -1, text.data(), length);
  // The converted length includes the ending null, which is cut off here.
  text.resize(wcslen(text.c_str()));
  MessageBoxW(mainWindow_, text.c_str(), title_.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace vcl
