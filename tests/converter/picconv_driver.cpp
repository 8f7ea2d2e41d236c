// picconv_driver: starts the real picconv.exe in a hidden window station
// and drives it through window messages, as a user would through its
// window. Every wait has a time limit.
//
//   picconv_driver batch PICCONV.EXE DAMAGED
//       The dialog must start in the folder holding the sample pictures
//       (the test records it in the registry). Checks the idle window, a
//       cancelled dialog, a batch of three CBF files, a batch whose last
//       file is not CBF, a batch with the damaged file DAMAGED (a name in
//       that folder) listed in the closing box, and a normal close with exit
//       status 0.
//   picconv_driver status PICCONV.EXE INPUT DPI
//       Converts INPUT, whose name is too long for the status line, given on
//       the command line, on a screen of DPI dots per inch. Checks that the
//       status line shows the name shortened in its middle within the
//       window, and the closing message.
//   picconv_driver fatal PICCONV.EXE INPUT OUTPUT CODE
//       Converts INPUT given on the command line; OUTPUT cannot be written,
//       for the system's error CODE. Checks the open-error message with the
//       system's words for CODE, and exit status 1.
//   picconv_driver memory PICCONV.EXE INPUT
//       INPUT asks for more memory than the process can get. Checks the
//       memory message and exit status 1.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "converter/Unit1.h"

namespace {

constexpr DWORD kWaitMs = 30000;
constexpr int kFileNameBox = 0x47C;   // the open-file dialog's file-name box
constexpr int kMessageText = 0xFFFF;  // a message box's text

std::string Utf8(const std::wstring& text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(length > 0 ? length : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
  out.resize(length > 0 ? length - 1 : 0);
  return out;
}

PROCESS_INFORMATION child = {};

[[noreturn]] void Fail(const std::wstring& what) {
  std::printf("FAIL: %s\n", Utf8(what).c_str());
  std::fflush(stdout);
  if (child.hProcess != nullptr) TerminateProcess(child.hProcess, 99);
  ExitProcess(1);
}

void Pass(const std::wstring& what) {
  std::printf("ok: %s\n", Utf8(what).c_str());
  std::fflush(stdout);
}

bool WaitFor(const std::function<bool()>& condition, DWORD limitMs = kWaitMs) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > limitMs) return false;
    Sleep(30);
  }
  return true;
}

std::wstring Text(HWND window) {
  wchar_t buffer[4096] = {};
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0], reinterpret_cast<LPARAM>(buffer),
                           SMTO_ABORTIFHUNG, 5000, &copied))
    Fail(L"no answer to WM_GETTEXT");
  return buffer;
}

LRESULT Ask(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result))
    Fail(L"no answer to message " + std::to_wstring(message));
  return static_cast<LRESULT>(result);
}

struct WindowSearch {
  const wchar_t* className;
  int childId;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (pid == child.dwProcessId && IsWindowVisible(window) && std::wstring(name) == search->className &&
      GetDlgItem(window, search->childId) != nullptr) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// The visible top-level window of picconv's process of this class that
// holds a child with this id; null if there is none.
HWND FindOwnWindow(const wchar_t* className, int childId) {
  WindowSearch search = {className, childId, nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitForOwnWindow(const wchar_t* className, int childId, const wchar_t* what) {
  HWND found = nullptr;
  if (!WaitFor([&] { return (found = FindOwnWindow(className, childId)) != nullptr; }))
    Fail(L"no " + std::wstring(what));
  return found;
}

HWND MessageBoxWindow() { return FindOwnWindow(L"#32770", kMessageText); }

void Start(const std::wstring& exe, const std::wstring& arguments) {
  HWINSTA station = CreateWindowStationW(L"picconvtest", 0, GENERIC_ALL, nullptr);
  if (station == nullptr || !SetProcessWindowStation(station)) Fail(L"cannot make a window station");
  HDESK desktop = CreateDesktopW(L"default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  if (desktop == nullptr || !SetThreadDesktop(desktop)) Fail(L"cannot make a desktop");
  std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.lpDesktop = const_cast<wchar_t*>(L"picconvtest\\default");
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
    Fail(L"cannot start " + exe);
}

DWORD WaitForExit() {
  if (WaitForSingleObject(child.hProcess, kWaitMs) != WAIT_OBJECT_0) Fail(L"picconv did not end");
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  return status;
}

void Expect(bool condition, const std::wstring& what) {
  if (!condition) Fail(what);
}

void ExpectText(HWND window, const std::wstring& expected, const std::wstring& what) {
  const std::wstring actual = Text(window);
  if (actual != expected) Fail(what + L": \"" + actual + L"\", not \"" + expected + L"\"");
}

// The main window and its controls.
struct Form {
  HWND window, label, start, stop, fileBar, arcBar;

  static Form Find() {
    HWND window = nullptr;
    if (!WaitFor([&] { return (window = FindOwnWindow(L"TForm1", idStartButton.value)) != nullptr; }))
      Fail(L"no window of class TForm1");
    return {window,
            GetDlgItem(window, idMessageLabel.value),
            GetDlgItem(window, idStartButton.value),
            GetDlgItem(window, idStopButton.value),
            GetDlgItem(window, idFileProgressBar.value),
            GetDlgItem(window, idArcProgressBar.value)};
  }

  // Where a control lies in the window's client area.
  RECT Place(HWND control) const {
    RECT place;
    GetWindowRect(control, &place);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&place), 2);
    return place;
  }
  // The label lies in the client area, above the file bar.
  void ExpectLabelInside(const std::wstring& when) const {
    RECT client;
    GetClientRect(window, &client);
    const RECT label = Place(this->label);
    const RECT bar = Place(fileBar);
    Expect(label.left >= 0 && label.right <= client.right && label.bottom <= bar.top,
           when + L": the label at " + std::to_wstring(label.left) + L".." + std::to_wstring(label.right) + L" x " +
               std::to_wstring(label.top) + L".." + std::to_wstring(label.bottom) + L" runs past the client area 0.." +
               std::to_wstring(client.right) + L" or into the bar at " + std::to_wstring(bar.top));
  }

  bool Idle() const {
    return IsWindowEnabled(start) && !IsWindowEnabled(stop) &&
           Text(label) == L"変換ボタンを押してファイルを選択してください。";
  }
  // Position and range of a progress bar: "position/min..max".
  static std::wstring Bar(HWND bar) {
    return std::to_wstring(Ask(bar, PBM_GETPOS)) + L"/" + std::to_wstring(Ask(bar, PBM_GETRANGE, TRUE)) + L".." +
           std::to_wstring(Ask(bar, PBM_GETRANGE, FALSE));
  }
  void ExpectBars(const std::wstring& file, const std::wstring& arc, const std::wstring& when) const {
    Expect(Bar(fileBar) == file, when + L": fileProgressBar " + Bar(fileBar) + L", not " + file);
    Expect(Bar(arcBar) == arc, when + L": arcProgressBar " + Bar(arcBar) + L", not " + arc);
  }

  HWND OpenDialog() const {
    PostMessageW(start, BM_CLICK, 0, 0);
    return WaitForOwnWindow(L"#32770", kFileNameBox, L"open-file dialog");
  }

  // Chooses the files in a new dialog; waits until the batch has ended, and
  // answers the closing message, or "" when there was none.
  std::wstring RunBatch(const std::wstring& names, const std::function<void()>& inMessage) const {
    HWND dialog = OpenDialog();
    Ask(GetDlgItem(dialog, kFileNameBox), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(names.c_str()));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    std::wstring message;
    const bool ended = WaitFor([&] {
      if (HWND box = MessageBoxWindow()) {
        if (!message.empty()) Fail(L"a second message: " + Text(GetDlgItem(box, kMessageText)));
        message = Text(GetDlgItem(box, kMessageText));
        inMessage();
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        WaitFor([&] { return MessageBoxWindow() == nullptr; });
        return false;
      }
      return FindOwnWindow(L"#32770", kFileNameBox) == nullptr && Idle();
    });
    Expect(ended, L"the batch of " + names + L" did not end");
    return message;
  }
};

void Batch(const std::wstring& exe, const std::wstring& damaged) {
  Start(exe, L"");
  const Form form = Form::Find();
  ExpectText(form.window, L"「Velmora」変換プログラム", L"caption");
  ExpectText(form.start, L"変換", L"StartButton");
  ExpectText(form.stop, L"中止", L"StopButton");
  Expect(form.Idle(), L"the window is not idle at start");
  form.ExpectBars(L"0/0..100", L"0/0..100", L"at start");
  form.ExpectLabelInside(L"idle");
  Pass(L"idle window: texts, buttons and bars, the label inside the window");

  HWND dialog = form.OpenDialog();
  Expect(!IsWindowEnabled(form.start), L"StartButton enabled while choosing");
  Expect(!IsWindowEnabled(form.stop), L"StopButton enabled while choosing");
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  Expect(WaitFor([&] { return FindOwnWindow(L"#32770", kFileNameBox) == nullptr && form.Idle(); }),
         L"not idle after cancel");
  Sleep(500);
  Expect(MessageBoxWindow() == nullptr, L"a message after cancel");
  form.ExpectBars(L"0/0..100", L"0/0..100", L"after cancel");
  Pass(L"cancelled dialog");

  // The second name lies outside every ANSI code page.
  const std::wstring finished = form.RunBatch(L"\"gradient-cbf1.cbf\" \"絵그림.cbf\" \"bands-cbf3.cbf\"", [&] {
    form.ExpectBars(L"1/0..1", L"3/0..3", L"closing message of three files");
    Expect(!IsWindowEnabled(form.start) && IsWindowEnabled(form.stop), L"buttons while reporting");
  });
  Expect(finished == L"変換終了しました。", L"closing message \"" + finished + L"\"");
  Pass(L"three files converted, both bars full, 変換終了しました。");

  const std::wstring nonCbfLast = form.RunBatch(L"\"checker-cbf1.cbf\" \"notes.txt\"", [] {});
  Expect(nonCbfLast == L"変換終了しました。", L"closing message after a non-CBF last file \"" + nonCbfLast + L"\"");
  form.ExpectBars(L"0/0..0", L"2/0..2", L"after a non-CBF last file");
  Pass(L"non-CBF last file: 変換終了しました。");

  const std::wstring listed = form.RunBatch(L"\"" + damaged + L"\" \"bands-cbf3.cbf\"", [] {});
  const std::wstring listStart = L"変換終了しました。\n\n次のファイルは変換できませんでした！\n";
  Expect(listed.rfind(listStart, 0) == 0 && listed.size() > damaged.size() &&
             listed.compare(listed.size() - damaged.size() - 1, std::wstring::npos, L"\\" + damaged) == 0,
         L"closing box with the damaged file \"" + listed + L"\"");
  Pass(L"damaged file listed in the closing box, below 変換終了しました。");

  PostMessageW(form.window, WM_CLOSE, 0, 0);
  const DWORD status = WaitForExit();
  Expect(status == 0, L"exit status " + std::to_wstring(status) + L" after close");
  Pass(L"closed with exit status 0");
}

// The part of `path` after its last "\\".
std::wstring FileName(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

void Status(const std::wstring& exe, const std::wstring& input, int dpi) {
  Start(exe, L"\"" + input + L"\"");
  const Form form = Form::Find();
  RECT client;
  GetClientRect(form.window, &client);
  Expect(client.right == MulDiv(357, dpi, 96),
         L"client width " + std::to_wstring(client.right) + L" at " + std::to_wstring(dpi) + L" dpi");
  HWND box = WaitForOwnWindow(L"#32770", kMessageText, L"closing message");
  ExpectText(GetDlgItem(box, kMessageText), L"変換終了しました。", L"closing message");
  // While the box is shown the label keeps the last file's status.
  const std::wstring status = Text(form.label);
  const std::wstring name = FileName(input);
  const std::wstring end = name.substr(name.size() - 9);
  Expect(status.rfind(L"変換中．．．" + name.substr(0, 2), 0) == 0 && status.find(L'…') != std::wstring::npos &&
             status.size() < 6 + name.size() && status.compare(status.size() - end.size(), end.size(), end) == 0,
         L"status line \"" + status + L"\"");
  form.ExpectLabelInside(L"status line");
  const RECT label = form.Place(form.label);
  Expect(label.bottom - label.top < 2 * MulDiv(16, dpi, 96), L"the status line wraps");
  Pass(L"long name at " + std::to_wstring(dpi) + L" dpi: \"" + status + L"\" fits in the window");
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  Expect(WaitFor([&] { return form.Idle(); }), L"not idle after the batch");
  form.ExpectLabelInside(L"idle");
  PostMessageW(form.window, WM_CLOSE, 0, 0);
  Expect(WaitForExit() == 0, L"exit status after close");
}

// The system's own words for its error `code`, as a message shows them.
std::wstring SystemWords(DWORD code) {
  wchar_t text[1024] = {};
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 1024, nullptr);
  while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r')) --length;
  if (length == 0) Fail(L"the system has no words for error " + std::to_wstring(code));
  return std::wstring(text, length);
}

// Converts `input` given on the command line: the program must show
// `message` and, once it is closed, end with exit status 1.
void Fatal(const std::wstring& exe, const std::wstring& input, const std::wstring& message, const std::wstring& what) {
  Start(exe, L"\"" + input + L"\"");
  HWND box = WaitForOwnWindow(L"#32770", kMessageText, (what + L" message").c_str());
  ExpectText(box, L"picconv", L"message caption (the application title)");
  ExpectText(GetDlgItem(box, kMessageText), message, L"message");
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  const DWORD status = WaitForExit();
  Expect(status == 1, L"exit status " + std::to_wstring(status) + L" after the " + what + L" message");
  Pass(what + L": message and exit status 1");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring scenario = argc > 1 ? argv[1] : L"";
  if (scenario == L"batch" && argc == 4) {
    Batch(argv[2], argv[3]);
  } else if (scenario == L"status" && argc == 5) {
    Status(argv[2], argv[3], _wtoi(argv[4]));
  } else if (scenario == L"fatal" && argc == 6) {
    const std::wstring output = argv[4];
    const DWORD code = static_cast<DWORD>(_wtoi(argv[5]));
    Fatal(argv[2], argv[3], L"ファイルオープンエラー！\n" + output + L"\n" + SystemWords(code) + L"\n終了します。",
          L"output that cannot be written (" + SystemWords(code) + L")");
  } else if (scenario == L"memory" && argc == 4) {
    Fatal(argv[2], argv[3], L"メモリ確保できません！\n終了します。", L"picture too large to allocate");
  } else {
    std::fputs(
        "usage: picconv_driver batch PICCONV.EXE DAMAGED | status PICCONV.EXE INPUT DPI\n"
        "       | fatal PICCONV.EXE INPUT OUTPUT CODE | memory PICCONV.EXE INPUT\n",
        stderr);
    return 2;
  }
  return 0;
}
