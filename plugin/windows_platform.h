// windows_platform.h — the Platform of the DLL: the Win32 file, local
// memory and string calls. Stateless; one instance serves every call.
#pragma once

#include "plugin/picfilter_core.h"

namespace picfilter {

Platform& WindowsPlatform();

}  // namespace picfilter
