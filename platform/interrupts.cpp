// Interrupts as requests to stop between files.
#include "platform/interrupts.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

#include "platform/messages.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

namespace {

std::atomic<int> interruptedBy{0};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

#ifdef _WIN32
constexpr int kWindowsInterruptedStatus = 130;
// Windows ends the process once the handler returns from a close event.
HANDLE finished = nullptr;
constexpr DWORD kCloseGraceMs = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  interruptedBy = kWindowsInterruptedStatus;
  const bool closing = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (closing && finished != nullptr && WaitForSingleObject(finished, kCloseGraceMs) == WAIT_OBJECT_0) {
    // The run is over and the main thread is ending the process with the
    // run's exit status: returning now would race it with Windows ending
    // the process with a status of its own.
    Sleep(kCloseGraceMs);
  }
  return TRUE;
}
#else
void OnSignal(int signal) {
  if (interruptedBy.exchange(signal) != 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}
#endif

}  // namespace

void CatchInterrupts() {
#ifdef _WIN32
  finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

bool Interrupted() { return interruptedBy != 0; }

int InterruptedStatus() {
#ifdef _WIN32
  return kWindowsInterruptedStatus;
#else
  return 128 + interruptedBy;
#endif
}

void RunFinished() {
#ifdef _WIN32
  if (finished != nullptr) SetEvent(finished);
#endif
}

const char* InterruptsHelp() {
#ifdef _WIN32
  return _(
      "Ctrl-C and Ctrl-Break stop the run once the files being converted are\n"
      "written; nothing half written is left. The exit status is then 130.\n"
      "Closing the console window stops the run the same way, with the same exit\n"
      "status, when those files are finished within the few seconds Windows\n"
      "allows.\n");
#else
  return _(
      "Ctrl-C, SIGTERM and SIGHUP stop the run once the files being converted\n"
      "are written; nothing half written is left. The exit status is then 130\n"
      "(Ctrl-C), 143 (SIGTERM) or 129 (SIGHUP). A second one ends the program\n"
      "at once.\n");
#endif
}

}  // namespace platform
