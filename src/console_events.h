// What a run does about an event from the Windows console, decided here,
// in portable code, so that a test reaches every case: the handler in
// platform_windows.cpp only carries the answer out, and Wine can send no
// console event at all.
#pragma once

namespace building_index {

enum class ConsoleEvent { kCtrlC, kCtrlBreak, kClose, kLogoff, kShutdown };

// Where the run stands when the event comes.
enum class RunStands {
  kNotWatching,   // before watch_interruptions, or after the run
  kBeforeSwitch,  // the listings' switch has not begun: nothing to finish
  kInSwitch,      // it has begun: it finishes, or rolls back after a failure
};

struct EventAnswer {
  enum class Run {
    kEndsNow,   // the process ends at once, as without the tool's handling
    kFails,     // the run takes its failure path, and never begins the switch
    kFinishes,  // the run finishes the switch it began
    kGoesOn     // nothing happens: the event is not the run's
  };
  Run run;
  // Whether the handler holds the process until the run has ended it. The
  // system ends a process once the handler of a closed window or a
  // shutdown returns (and about five seconds after the event in any case);
  // after Ctrl-C or Ctrl-Break the process lives on, with no
  // deadline, so that handler returns at once.
  bool handler_waits;
  bool operator==(const EventAnswer&) const = default;
};

// A logoff reaches only a run started by a service (an interactive run ends
// with its session before it could), and it comes when any user logs off,
// not saying which: such a run goes on. A shutdown ends every run.
constexpr bool run_ignores(ConsoleEvent event) {
  return event == ConsoleEvent::kLogoff;
}

constexpr EventAnswer answer_console_event(ConsoleEvent event, RunStands stands) {
  if (run_ignores(event)) {
    return {EventAnswer::Run::kGoesOn, false};
  }
  const bool process_ends_on_return =
      event == ConsoleEvent::kClose || event == ConsoleEvent::kShutdown;
  switch (stands) {
    case RunStands::kNotWatching:
      return {EventAnswer::Run::kEndsNow, false};
    case RunStands::kBeforeSwitch:
      return {EventAnswer::Run::kFails, process_ends_on_return};
    case RunStands::kInSwitch:
      return {EventAnswer::Run::kFinishes, process_ends_on_return};
  }
  return {EventAnswer::Run::kEndsNow, false};
}

}  // namespace building_index
