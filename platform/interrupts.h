// interrupts.h — ending a run early without leaving anything half done.
//
// Ctrl-C, SIGTERM and SIGHUP on Linux, and Ctrl-C, Ctrl-Break and closing
// the console on Windows, only ask the run to stop: no new file is started,
// the files being converted are finished (each written whole under a
// temporary name and renamed, or removed), and the run ends with
// InterruptedStatus(). A second Ctrl-C or signal on Linux ends the process
// at once.
#pragma once

namespace platform {

void CatchInterrupts();
bool Interrupted();
// 128 + the signal's number on Linux (130 for Ctrl-C, 143 for SIGTERM, 129
// for SIGHUP); 130 on Windows.
int InterruptedStatus();
// On Windows the console's closing waits for this before the process ends.
void RunFinished();
// What the help says about the above on this system, as lines of text.
const char* InterruptsHelp();

}  // namespace platform
