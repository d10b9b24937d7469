// When a run that printed a message waits for a key before its console
// window closes: only for a window made for it alone (a double-click); and
// what counts as a message.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <system_error>

#include "memory_streams.h"
#include "messages.h"
#include "platform.h"

namespace building_index {
namespace {

using platform::ConsoleFacts;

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

// Every message counts toward the wait, warnings included, and each reads
// as the run prints it.
TEST(ConsoleWindow, EveryMessageCountsAndReadsAsPrinted) {
  const std::error_code io_error = std::make_error_code(std::errc::io_error);
  const std::string reason = io_error.message();
  const struct {
    const char* what;
    std::function<void(Messages&)> say;
    std::string printed;
    bool any;
  } cases[] = {
      {"a failure naming a file",
       [&](Messages& m) {
         EXPECT_EQ(m.report({"cannot open", "static.ini", io_error, {}}), 1);
       },
       "building-index: cannot open static.ini: " + reason + "\n", true},
      {"a failure naming none",
       [&](Messages& m) {
         m.report({"cannot lock the working folder", {}, io_error, {}});
       },
       "building-index: cannot lock the working folder: " + reason + "\n", true},
      {"an old listing left elsewhere",
       [&](Messages& m) {
         m.report({"cannot put back", "_StaticInfoSTD.txt", io_error, "_StaticInfoSTD.txt.1.old"});
       },
       "building-index: cannot put back _StaticInfoSTD.txt (it holds the new listing; the old one "
       "is _StaticInfoSTD.txt.1.old): " +
           reason + "\n",
       true},
      {"a failure after which the listings are as before",
       [&](Messages& m) {
         EXPECT_EQ(m.report({"cannot write", "_StaticInfoSTD.txt", io_error, {}},
                            Messages::Listings::kKept),
                   1);
       },
       "building-index: cannot write _StaticInfoSTD.txt: " + reason +
           "; the old listings are kept\n",
       true},
      {"a command line it does not take",
       [](Messages& m) { EXPECT_EQ(m.report_argument("other.ini", "C:\\Data"), 2); },
       "building-index: \"other.ini\" is not read: this tool takes no file name or option; it "
       "reads static.ini in the folder it runs in, C:\\Data; nothing was changed (--help tells "
       "more)\n",
       true},
      {"the input changed", [](Messages& m) { EXPECT_EQ(m.report_changed_input("static.ini"), 1); },
       "building-index: static.ini changed while it was read; the old listings are kept; run it "
       "again\n",
       true},
      {"warnings, which the scan printed", [](Messages& m) { m.count_warnings(2); }, "", true},
      {"a warning, then a failure",
       [&](Messages& m) {
         m.count_warnings(1);
         m.report({"cannot read", "static.ini", io_error, {}});
       },
       "building-index: cannot read static.ini: " + reason + "\n", true},
      {"nothing", [](Messages& m) { m.count_warnings(0); }, "", false},
  };
  for (const auto& c : cases) {
    testing::CapturedStream out;
    ASSERT_NE(out.stream(), nullptr);
    Messages messages(out.stream());
    c.say(messages);
    EXPECT_EQ(messages.any(), c.any) << c.what;
    EXPECT_EQ(out.text(), c.printed) << c.what;
  }
}

}  // namespace
}  // namespace building_index
