// What a run does about each event of the Windows console, wherever it
// stands: the handler carries this table out, and Wine cannot send the
// events, so the table is tested here and the handler under Wine through
// its test hook (wine_console_events.sh).
#include <gtest/gtest.h>

#include "console_events.h"

namespace building_index {
namespace {

using Run = EventAnswer::Run;

TEST(ConsoleEvents, EachEventWhereverTheRunStands) {
  constexpr ConsoleEvent kCtrlC = ConsoleEvent::kCtrlC;
  constexpr ConsoleEvent kCtrlBreak = ConsoleEvent::kCtrlBreak;
  constexpr ConsoleEvent kClose = ConsoleEvent::kClose;
  constexpr ConsoleEvent kLogoff = ConsoleEvent::kLogoff;
  constexpr ConsoleEvent kShutdown = ConsoleEvent::kShutdown;
  constexpr RunStands kNotWatching = RunStands::kNotWatching;
  constexpr RunStands kBefore = RunStands::kBeforeSwitch;
  constexpr RunStands kInSwitch = RunStands::kInSwitch;
  const struct {
    const char* what;
    ConsoleEvent event;
    RunStands stands;
    EventAnswer answer;
  } cases[] = {
      // Outside the run an event has its default effect.
      {"Ctrl-C outside the run", kCtrlC, kNotWatching, {Run::kEndsNow, false}},
      {"Ctrl-Break outside the run", kCtrlBreak, kNotWatching, {Run::kEndsNow, false}},
      {"closed window outside the run", kClose, kNotWatching, {Run::kEndsNow, false}},
      {"shutdown outside the run", kShutdown, kNotWatching, {Run::kEndsNow, false}},
      // Before the switch the run fails, keeping the old set; the process
      // lives on after Ctrl-C, and is held after the rest until the run ends.
      {"Ctrl-C before the switch", kCtrlC, kBefore, {Run::kFails, false}},
      {"Ctrl-Break before the switch", kCtrlBreak, kBefore, {Run::kFails, false}},
      {"closed window before the switch", kClose, kBefore, {Run::kFails, true}},
      {"shutdown before the switch", kShutdown, kBefore, {Run::kFails, true}},
      // A switch begun is finished, whatever came.
      {"Ctrl-C in the switch", kCtrlC, kInSwitch, {Run::kFinishes, false}},
      {"Ctrl-Break in the switch", kCtrlBreak, kInSwitch, {Run::kFinishes, false}},
      {"closed window in the switch", kClose, kInSwitch, {Run::kFinishes, true}},
      {"shutdown in the switch", kShutdown, kInSwitch, {Run::kFinishes, true}},
      // A logoff reaches only a run started by a service, and may be any
      // user's: the run goes on wherever it stands.
      {"logoff outside the run", kLogoff, kNotWatching, {Run::kGoesOn, false}},
      {"logoff before the switch", kLogoff, kBefore, {Run::kGoesOn, false}},
      {"logoff in the switch", kLogoff, kInSwitch, {Run::kGoesOn, false}},
  };
  for (const auto& c : cases) {
    EventAnswer answer = answer_console_event(c.event, c.stands);
    EXPECT_EQ(answer.run, c.answer.run) << c.what;
    EXPECT_EQ(answer.handler_waits, c.answer.handler_waits) << c.what;
  }
}

}  // namespace
}  // namespace building_index
