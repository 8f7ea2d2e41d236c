// system_error.h — the system's code for the last failure of a call, and
// its words for a code, the same way on Linux and Windows.
//
// Codes are GetLastError's on Windows and errno's elsewhere; 0 means none.
// Texts are the system's message without its final full stop or line end
// (English on Windows, so that messages read the same everywhere).
#pragma once

#include <string>

namespace platform {

unsigned long LastSystemError();
// Sets the code that LastSystemError answers, as a failing call would.
void SetLastSystemError(unsigned long code);
std::string SystemErrorText(unsigned long code);

}  // namespace platform
