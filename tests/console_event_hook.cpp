// The tests' stand-in for the console, which Wine cannot drive, linked into
// building-index-hooked.exe only: the link wraps platform::begin_switch
// (-Wl,--wrap), so that where the environment variable
// BUILDING_INDEX_CONSOLE_EVENT_BEFORE_SWITCH or ..._IN_SWITCH names a
// console event (its CTRL_ number), the console's handler is called with it
// on a thread of its own, as the system calls it, just before the switch
// begins or as it has just begun. The run waits there until the handler
// returned or holds the process, and the process ends as the system would
// end it when the handler returns FALSE or returns from a closed window or
// a shutdown.
#include <windows.h>

#include <cstdlib>

#include "platform.h"

namespace building_index::platform {
BOOL WINAPI on_console_event(DWORD code);
}

namespace {

using building_index::platform::deadline_near;
using building_index::platform::on_console_event;

void deliver_test_event(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') {
    return;
  }
  static DWORD code = 0;
  code = static_cast<DWORD>(std::atoi(value));
  HANDLE console = ::CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        BOOL handled = on_console_event(code);
        if (!handled || code == CTRL_CLOSE_EVENT || code == CTRL_SHUTDOWN_EVENT) {
          ::ExitProcess(STATUS_CONTROL_C_EXIT);
        }
        return 0;
      },
      nullptr, 0, nullptr);
  // A handler that holds the process notes the deadline first.
  while (::WaitForSingleObject(console, 1) == WAIT_TIMEOUT && !deadline_near()) {
  }
}

}  // namespace

// platform::begin_switch, by its mangled name.
extern "C" bool __real__ZN14building_index8platform12begin_switchEv();

extern "C" bool __wrap__ZN14building_index8platform12begin_switchEv() {
  deliver_test_event("BUILDING_INDEX_CONSOLE_EVENT_BEFORE_SWITCH");
  if (!__real__ZN14building_index8platform12begin_switchEv()) {
    return false;
  }
  deliver_test_event("BUILDING_INDEX_CONSOLE_EVENT_IN_SWITCH");
  return true;
}
