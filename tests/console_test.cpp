// When a run that printed a message waits for a key before its console
// window closes: only for a window made for it alone (a double-click).
#include <gtest/gtest.h>

#include "platform.h"

namespace building_index::platform {
namespace {

TEST(ConsoleWindow, WaitsOnlyForAWindowOfItsOwn) {
  const struct {
    const char* started;
    ConsoleFacts console;
    bool waits;
  } cases[] = {
      {"double-clicked in Explorer", {true, 1, true, true}, true},
      {"from a console or a script", {true, 2, true, true}, false},
      {"by a launcher that hides the window", {false, 1, true, true}, false},
      {"with its input redirected", {true, 1, false, true}, false},
      {"with its errors redirected", {true, 1, true, false}, false},
      {"without a console at all", {false, 0, false, false}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_wait_for_key(c.console), c.waits) << c.started;
  }
}

}  // namespace
}  // namespace building_index::platform
