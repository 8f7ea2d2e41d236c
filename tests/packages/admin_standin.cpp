// admin_standin: stands in for net.exe and powershell.exe, as they behave
// for a standard user, in the tests of install-codec.cmd. Copied under
// either name into a folder ahead of Windows' own on the PATH, it appends
// its name and arguments to the file STANDIN_LOG names, one line a call.
//
//   net session   fails as for a standard user (exit status 2), and succeeds
//                 when STANDIN_ADMIN is 1.
//   powershell    understands one command: Start-Process -FilePath F
//                 -ArgumentList A -Verb RunAs, each value either 'text' or
//                 $env:NAME. As Windows' question for administrator rights
//                 is answered by STANDIN_RUNAS:
//                   grant    runs F with A in this console, with
//                            STANDIN_ADMIN=1; with -Wait it exits with F's
//                            exit status (as "exit $p.ExitCode" does)
//                   refuse   exits with the status the command's
//                            "catch { exit N }" gives, as Start-Process
//                            fails when the user says no
// Anything else it does not understand exits with status 99.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

constexpr int kNotUnderstood = 99;

std::wstring Environment(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = GetEnvironmentVariableW(name, value, sizeof value / sizeof value[0]);
  return length > 0 && length < sizeof value / sizeof value[0] ? std::wstring(value, length) : std::wstring();
}

// This program's file name without its folder and extension, in lower case.
std::wstring OwnName() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  name = name.substr(0, name.rfind(L'.'));
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name;
}

// The command line after the program's own name.
std::wstring Arguments() {
  const wchar_t* line = GetCommandLineW();
  if (*line == L'"') {
    line = wcschr(line + 1, L'"');
    line = line == nullptr ? L"" : line + 1;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  std::wstring arguments = line;
  // cmd.exe leaves the spaces before a redirection it has taken away.
  while (!arguments.empty() && (arguments.back() == L' ' || arguments.back() == L'\t')) arguments.pop_back();
  return arguments;
}

void Log(const std::wstring& text) {
  const std::wstring path = Environment(L"STANDIN_LOG");
  if (path.empty()) return;
  const std::wstring line = text + L"\r\n";
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), bytes, nullptr, nullptr);
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(file);
}

int Net(const std::wstring& arguments) {
  if (arguments != L"session") return kNotUnderstood;
  if (Environment(L"STANDIN_ADMIN") == L"1") {
    std::printf("There are no entries in the list.\n");
    return 0;
  }
  std::fprintf(stderr, "System error 5 has occurred.\n\nAccess is denied.\n");
  return 2;
}

// The value after `parameter` in a PowerShell command: 'text' or $env:NAME.
bool Value(const std::wstring& command, const std::wstring& parameter, std::wstring* value) {
  size_t at = command.find(parameter + L" ");
  if (at == std::wstring::npos) return false;
  at += parameter.size() + 1;
  if (command.compare(at, 1, L"'") == 0) {
    const size_t end = command.find(L'\'', at + 1);
    if (end == std::wstring::npos) return false;
    *value = command.substr(at + 1, end - at - 1);
    return true;
  }
  if (command.compare(at, 5, L"$env:") != 0) return false;
  size_t end = at + 5;
  while (end < command.size() && (std::iswalnum(command[end]) || command[end] == L'_')) ++end;
  *value = Environment(command.substr(at + 5, end - at - 5).c_str());
  return true;
}

// Runs a batch file as Windows runs one started through Start-Process.
int RunBatch(const std::wstring& file, const std::wstring& arguments, bool wait) {
  std::wstring line = L"\"" + Environment(L"ComSpec") + L"\" /c \"\"" + file + L"\" " + arguments + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  SetEnvironmentVariableW(L"STANDIN_ADMIN", L"1");
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "Start-Process : cannot start the file (error %lu)\n", GetLastError());
    return 1;
  }
  DWORD status = 0;
  if (wait) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

int PowerShell(const std::wstring& arguments) {
  std::wstring file;
  std::wstring startArguments;
  if (arguments.find(L"Start-Process") == std::wstring::npos || !Value(arguments, L"-FilePath", &file) ||
      !Value(arguments, L"-ArgumentList", &startArguments) || arguments.find(L"-Verb RunAs") == std::wstring::npos)
    return kNotUnderstood;
  const std::wstring answer = Environment(L"STANDIN_RUNAS");
  if (answer == L"grant") return RunBatch(file, startArguments, arguments.find(L"-Wait") != std::wstring::npos);
  if (answer != L"refuse") return kNotUnderstood;
  const size_t handler = arguments.find(L"catch");
  const size_t exit = handler == std::wstring::npos ? handler : arguments.find(L"exit ", handler);
  if (exit == std::wstring::npos) {
    std::fprintf(stderr,
                 "Start-Process : This command cannot be run due to the error: "
                 "The operation was canceled by the user.\n");
    return 1;
  }
  return _wtoi(arguments.c_str() + exit + 5);
}

}  // namespace

int main() {
  const std::wstring name = OwnName();
  const std::wstring arguments = Arguments();
  Log(name + L" " + arguments);
  if (name == L"net") return Net(arguments);
  if (name == L"powershell") return PowerShell(arguments);
  return kNotUnderstood;
}
