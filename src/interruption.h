// Whether an interruption came, and where the run stood, in one word: the
// handlers in the platform files write it here, and the run reads it
// through platform.h (`interrupted`, `deadline_near`, `begin_switch`,
// defined in interruption.cpp). Portable, so that the handlers of both
// platforms share it.
#pragma once

#include "console_events.h"

namespace building_index::platform {

// The handlers' side. Each is a lock-free atomic operation, which a signal
// handler and the console's thread may call.

// Notes that an interruption came, and says where the run stood then.
RunStands note_interruption();
// Notes that the system ends the process within seconds whatever the run
// does.
void note_deadline();
// From `watch_interruptions` on, until `stop_watching_interruptions`,
// which forgets the switch and keeps the interruption and its deadline.
void note_watching();
void note_not_watching();

}  // namespace building_index::platform
