#include "interruption.h"

#include <atomic>

#include "platform.h"

namespace building_index::platform {

namespace {

// One word, so that a handler's note of an interruption and the run's
// start of the switch cannot cross: only one of them wins.
constexpr int kInterrupted = 1;
constexpr int kWatching = 2;
constexpr int kSwitching = 4;
constexpr int kDeadline = 8;  // the system ends the process within seconds
std::atomic<int> g_run{0};
// A signal handler may touch only a lock-free atomic.
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

RunStands note_interruption() {
  int run = g_run.fetch_or(kInterrupted);
  return (run & kWatching) == 0    ? RunStands::kNotWatching
         : (run & kSwitching) == 0 ? RunStands::kBeforeSwitch
                                   : RunStands::kInSwitch;
}

void note_deadline() {
  g_run |= kDeadline;
}

void note_watching() {
  g_run |= kWatching;
}

void note_not_watching() {
  g_run &= kInterrupted | kDeadline;
}

bool interrupted() {
  return (g_run & kInterrupted) != 0;
}

bool deadline_near() {
  return (g_run & kDeadline) != 0;
}

bool begin_switch() {
  int run = g_run;
  while ((run & kInterrupted) == 0) {
    if (g_run.compare_exchange_weak(run, run | kSwitching)) {
      return true;
    }
  }
  return false;
}

}  // namespace building_index::platform
