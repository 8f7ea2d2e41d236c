// Interrupts a console program once it has written its first output file:
//   ctrl_c_driver [--close] FOLDER PATTERN PROGRAM [ARGS...]
// starts PROGRAM with ARGS in this console, waits until a file matching
// PATTERN appears in FOLDER, then
// - sends Ctrl-C to the console and ends with the program's exit status
//   (255 when something went wrong here). It needs a console: under Wine,
//   start it on a terminal.
// - with --close, does what Windows does when the console window is closed:
//   runs the program's console handlers with CTRL_CLOSE_EVENT on a thread
//   of the program's own (Windows starts them at kernel32's CtrlRoutine
//   too), and ends the program with STATUS_CONTROL_C_EXIT the moment they
//   return or kCloseGraceMs are up, unless it has ended by itself first.
//   It ends with the program's exit status.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring Quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

bool Appeared(const std::wstring& folder, const std::wstring& pattern) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\" + pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

int ExitStatus(HANDLE process) {
  if (WaitForSingleObject(process, 60000) != WAIT_OBJECT_0) return 255;
  DWORD status = 255;
  GetExitCodeProcess(process, &status);
  return static_cast<int>(status);
}

// Ctrl-C in the console, and the program's exit status.
int PressCtrlC(HANDLE process) {
  SetConsoleCtrlHandler(nullptr, TRUE);  // this driver itself goes on
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 255;
  return ExitStatus(process);
}

// Windows waits this long for the handlers of a closed console.
constexpr DWORD kCloseGraceMs = 5000;

int CloseConsole(HANDLE process) {
  // System DLLs sit at the same address in every process.
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
  // Through void(*)(), the cast that says the type is known to differ.
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(found));
  if (routine == nullptr) return 255;
  const HANDLE handlers = CreateRemoteThread(
      process, nullptr, 0, routine, reinterpret_cast<void*>(static_cast<ULONG_PTR>(CTRL_CLOSE_EVENT)), 0, nullptr);
  if (handlers == nullptr) return 255;
  const bool inTime = WaitForSingleObject(handlers, kCloseGraceMs) == WAIT_OBJECT_0;
  if (!inTime) std::fprintf(stderr, "ctrl_c_driver: the handlers took more than %lu ms\n", kCloseGraceMs);
  // CtrlRoutine returns TRUE once a handler has taken the event, and then
  // Windows ends the process; a thread ended by the program's own exit
  // has the program's exit status instead.
  DWORD result = 0;
  GetExitCodeThread(handlers, &result);
  CloseHandle(handlers);
  if (!inTime || result == TRUE) TerminateProcess(process, STATUS_CONTROL_C_EXIT);
  return ExitStatus(process);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool close = argc > 1 && std::wstring(argv[1]) == L"--close";
  if (close) --argc, ++argv;
  if (argc < 4) return 255;
  std::wstring command = Quoted(argv[3]);
  for (int i = 4; i < argc; ++i) command += L" " + Quoted(argv[i]);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return 255;
  for (int waited = 0; !Appeared(argv[1], argv[2]); waited += 2) {
    if (waited > 60000 || WaitForSingleObject(process.hProcess, 2) == WAIT_OBJECT_0) {
      std::fprintf(stderr, "ctrl_c_driver: no output file appeared before the program ended\n");
      return 255;
    }
  }
  return close ? CloseConsole(process.hProcess) : PressCtrlC(process.hProcess);
}
