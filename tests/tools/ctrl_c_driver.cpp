// Presses Ctrl-C in a console program's console once it has written its
// first output file:
//   ctrl_c_driver FOLDER PATTERN PROGRAM [ARGS...]
// starts PROGRAM with ARGS in this console, waits until a file matching
// PATTERN appears in FOLDER, sends Ctrl-C to the console, and ends with the
// program's exit status (255 when something went wrong here). It needs a
// console: under Wine, start it on a terminal.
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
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
  SetConsoleCtrlHandler(nullptr, TRUE);  // this driver itself goes on
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 255;
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) return 255;
  DWORD status = 255;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
