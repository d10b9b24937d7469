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

// Each of the four middle rows changes just one field of the first row, and the expectation turns
// false every time. So should_wait_for_key waits only when the first flag is true, the count is 1
// and both later flags are true. The last row has no console at all.
TEST(ConsoleWindow, WaitsOnlyForAWindowOfItsOwn) {
  // A local table of anonymous structs keeps each row's label, input and expectation together. The
  // label `started` is streamed into a failing EXPECT so the report names the row.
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
  // A fixed error code, with its text taken from platform::error_text rather than written out,
  // lets the expected lines hold whatever wording the platform gives io_error.
  const std::error_code io_error = std::make_error_code(std::errc::io_error);
  const std::string reason = platform::error_text(io_error);
  const struct {
    const char* what;
    // `say` drives a fresh Messages for its case. Lambdas that capture by reference use io_error
    // and reason, which live until the loop ends.
    std::function<void(Messages&)> say;
    std::string printed;
    // `any` is what messages.any() must return afterwards. It is true for each case that reported
    // something or counted warnings, and false only for count_warnings(0).
    bool any;
  } cases[] = {
      {"a failure naming a file",
       [&](Messages& m) {
         // report returns 1, the status of a failed run. The argument refusals further down return
         // 2.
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
         // When the fourth field names a file, the message adds a parenthesised clause telling
         // which file holds the new listing and which holds the old one.
         m.report({"cannot put back", "_StaticInfoSTD.txt", io_error, "_StaticInfoSTD.txt.1.old"});
       },
       "building-index: cannot put back _StaticInfoSTD.txt (it holds the new listing; the old one "
       "is _StaticInfoSTD.txt.1.old): " +
           reason + "\n",
       true},
      {"a failure after which the listings are as before",
       [&](Messages& m) {
         // The Listings value decides the tail. kKept appends "; the old listings are kept", while
         // kNothingChanged appends "; nothing was changed" and then any extra hint.
         EXPECT_EQ(m.report({"cannot write", "_StaticInfoSTD.txt", io_error, {}},
                            Messages::Listings::kKept),
                   1);
       },
       "building-index: cannot write _StaticInfoSTD.txt: " + reason +
           "; the old listings are kept\n",
       true},
      {"a failure where no listing existed",
       [&](Messages& m) {
         m.report({"cannot write", "_StaticInfoSTD.txt", io_error, {}},
                  Messages::Listings::kNothingChanged, "a hint");
       },
       "building-index: cannot write _StaticInfoSTD.txt: " + reason +
           "; nothing was changed; a hint\n",
       true},
      {"an argument that is neither static.ini nor a folder",
       [](Messages& m) { EXPECT_EQ(m.report_argument("other.ini", Messages::Refused::kOther), 2); },
       "building-index: \"other.ini\" is not static.ini or a folder; give static.ini, the folder "
       "that holds it, or nothing for the folder it runs in; nothing was changed (--help tells "
       "more)\n",
       true},
      {"an argument that is not there",
       [](Messages& m) { m.report_argument("C:\\Town\x1B]0;x\a", Messages::Refused::kMissing); },
       "building-index: \"C:\\Town?]0;x?\" is not there; give static.ini, the folder that holds "
       "it, or nothing for the folder it runs in; nothing was changed (--help tells more)\n",
       true},
      {"static.ini.txt given",
       [](Messages& m) { m.report_argument("static.ini.txt", Messages::Refused::kTextFile); },
       "building-index: \"static.ini.txt\" is not read: it is named static.ini.txt; rename it to "
       "static.ini (where Explorer hides extensions, tick View, File name extensions; or type ren "
       "static.ini.txt static.ini in the folder); nothing was changed\n",
       true},
      {"two arguments", [](Messages& m) { EXPECT_EQ(m.report_arguments(2), 2); },
       "building-index: 2 arguments given, one at most; give static.ini, the folder that holds it, "
       "or nothing for the folder it runs in; nothing was changed (--help tells more)\n",
       true},
      {"an unquoted path with spaces",
       [](Messages& m) { EXPECT_EQ(m.report_arguments(3, "C:\\My Town\\Old\x1B"), 2); },
       "building-index: 3 arguments given, one at most; put a path with spaces in quotes: "
       "\"C:\\My Town\\Old?\"; give static.ini, the folder that holds it, or nothing for the "
       "folder it runs in; nothing was changed (--help tells more)\n",
       true},
      {"a mistyped option",
       [](Messages& m) {
         // An unknown option's refusal skips the list of accepted arguments. It ends with "(--help
         // lists the options)" where the other refusals end with "(--help tells more)".
         EXPECT_EQ(m.report_argument("--Help", Messages::Refused::kUnknownOption), 2);
       },
       "building-index: \"--Help\" is an unknown option; nothing was changed (--help lists the "
       "options)\n",
       true},
      {"the input changed",
       [](Messages& m) {
         EXPECT_EQ(m.report_changed_input("static.ini", Messages::Listings::kKept), 1);
       },
       "building-index: static.ini changed while it was read; the old listings are kept; run it "
       "again\n",
       true},
      {"the input changed, no listing before",
       [](Messages& m) {
         m.report_changed_input("static.ini", Messages::Listings::kNothingChanged);
       },
       "building-index: static.ini changed while it was read; nothing was changed; run it again\n",
       true},
      {"warnings, which the scan printed", [](Messages& m) { m.count_warnings(2); }, "", true},
      {"a warning, then a failure",
       [&](Messages& m) {
         // Counted warnings add no text through Messages, as the case before this one shows with
         // its empty output. So only the failure's line is printed here, while any() is still
         // true.
         m.count_warnings(1);
         m.report({"cannot read", "static.ini", io_error, {}});
       },
       "building-index: cannot read static.ini: " + reason + "\n", true},
      {"nothing", [](Messages& m) { m.count_warnings(0); }, "", false},
  };
  // Each case gets its own captured stream and Messages, so neither the printed text nor the any()
  // flag carries over from an earlier case.
  for (const auto& c : cases) {
    testing::CapturedStream out;
    // ASSERT ends the test if the capture could not be made, before Messages is handed a null
    // stream.
    ASSERT_NE(out.stream(), nullptr);
    Messages messages(out.stream());
    c.say(messages);
    EXPECT_EQ(messages.any(), c.any) << c.what;
    EXPECT_EQ(out.text(), c.printed) << c.what;
  }
}

// A message wider than the console breaks at spaces into rows narrower
// than it (the last column left free, as a full row may push the cursor to
// the next one), its rows after the first indented; a character beyond
// ASCII takes one column. Redirected (width 0), it stays one line.
TEST(ConsoleWindow, MessagesWiderThanTheConsoleWrapAtSpaces) {
  // Every input ends in "\n", and wrap_message keeps it as the result's last byte.
  const std::string line = "building-index: cannot open static.ini in /tmp/x: gone\n";
  const std::string e5 = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // 5 characters, 10 bytes
  // The rows show the rule for the last column. At width 80, 40 + 1 + 38 = 79 columns stays whole,
  // but 40 + 1 + 39 = 80 fills the width and breaks. At width 20, "building-index:" is 15 columns,
  // and adding " cannot" would reach 22, so the row ends there. The next rows start with a
  // two-space indent.
  const struct {
    const char* what;
    std::string line;
    // A width of 0 stands for redirected output, which never wraps even past 300 columns. A word
    // longer than a row is kept whole on a row of its own.
    std::size_t width;
    std::string shown;
  } cases[] = {
      {"redirected", line + std::string(300, 'x') + " y\n", 0,
       line + std::string(300, 'x') + " y\n"},
      {"narrower than the console", line, 80, line},
      {"one column short of the console", std::string(40, 'a') + " " + std::string(38, 'b') + "\n",
       80, std::string(40, 'a') + " " + std::string(38, 'b') + "\n"},
      {"as wide as the console", std::string(40, 'a') + " " + std::string(39, 'b') + "\n", 80,
       std::string(40, 'a') + "\n  " + std::string(39, 'b') + "\n"},
      {"in many rows", line, 20,
       "building-index:\n  cannot open\n  static.ini in\n  /tmp/x: gone\n"},
      {"a word longer than a row", "ab averyveryverylongword cd\n", 10,
       "ab\n  averyveryverylongword\n  cd\n"},
      {"blanks kept where no row ends", "a  b c\n", 80, "a  b c\n"},
      {"characters, not bytes", e5 + " " + e5 + "\n", 12, e5 + " " + e5 + "\n"},
      {"characters, not bytes, one too many", e5 + " " + e5 + "e\n", 12, e5 + "\n  " + e5 + "e\n"},
  };
  // The e5 rows count columns by character, not byte. Two runs of 5 characters with a space take
  // 11 columns and fit in 12. One more "e" makes 12, which fills the width and forces a break.
  for (const auto& c : cases) {
    EXPECT_EQ(wrap_message(c.line, c.width), c.shown) << c.what;
  }
}

// A name in a message: valid UTF-8 as it is; control characters and bytes
// that are not valid UTF-8 as "?", one for each byte of a bad sequence.
TEST(ConsoleWindow, NamesShowOnlyPrintableCharacters) {
  // Each row feeds one name through printable() and compares the result byte for byte.
  const struct {
    const char* what;
    // `name` is a std::string so that a row can hold a NUL byte. The control-character row is
    // built with an explicit length of 16, which keeps the embedded "\0" that the char*
    // constructor would stop at.
    std::string name;
    std::string shown;
  } cases[] = {
      {"ASCII", "C:\\Town\\static.ini", "C:\\Town\\static.ini"},
      {"two, three and four bytes", "Jos\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\xA0",
       "Jos\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\xA0"},
      {"the highest and lowest of each length",
       "\x7E\xC2\xA0\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
       "\x7E\xC2\xA0\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      {"C0, DEL and C1 controls", std::string("a\x1B[31mb\x7F\xC2\x80\xC2\x9F\0c\x1F ", 16),
       "a?[31mb????c? "},
      {"a lone continuation byte and a cut sequence", "\x80x\xC3", "?x?"},
      {"ANSI bytes", "Jos\xE9", "Jos?"},
      {"overlong forms and surrogates", "\xC0\xAF\xE0\x9F\xBF\xED\xA0\x80", "????????"},
      {"past U+10FFFF", "\xF4\x90\x80\x80\xF5\x80\x80\x80", "????????"},
  };
  for (const auto& c : cases) {
    // For a bad sequence, the expected text has one "?" for every byte rather than one per
    // sequence. For example, the 8 bytes of the overlong and surrogate row become 8 "?".
    EXPECT_EQ(printable(c.name), c.shown) << c.what;
  }
}

}  // namespace
}  // namespace building_index
