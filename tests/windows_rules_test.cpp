// Two of Windows' rules as the tool reads them, in portable code, tested
// here on every system: the argument of a quoted folder that ends in a
// backslash, and whether a removal puts a file's read-only mark back.
#include <gtest/gtest.h>

#include <string>

#include "windows_rules.h"

namespace building_index {
namespace {

// What reaches the tool after Windows' own reading of the command line,
// and what the user typed.
TEST(WindowsRules, QuoteAtTheEndOfTheArgumentWasABackslash) {
  const struct {
    const char* arrived;
    const char* typed;
  } cases[] = {
      {R"(C:\My Town")", R"(C:\My Town\)"},  // "C:\My Town\"
      {R"(C:")", R"(C:\)"},                  // "C:\", the root, not drive C's folder
      {R"(")", R"(\)"},                      // "\", the root of the current drive
      {R"(C:\My Town\)", R"(C:\My Town\)"},  // "C:\My Town\\" or unquoted: as it came
      {R"(C:\My Town)", R"(C:\My Town)"},
      {R"(C:\Town "Old"\static.ini)", R"(C:\Town "Old"\static.ini)"},  // only at the end
      {R"(Town"")", R"(Town"\)"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(argument_as_typed(c.arrived), c.typed) << c.arrived;
  }
}

// The read-only mark is taken off a file only to delete a name of it: it is
// put back where the delete failed, and where the file keeps another name,
// counted before the delete (NTFS counts a name marked for deletion no
// more, so a file of two names counts one after it).
TEST(WindowsRules, ReadOnlyMarkPutBackWhereTheFileStays) {
  const struct {
    const char* what;
    bool taken_off;
    bool delete_failed;
    unsigned long links_before;
    bool put_back;
  } cases[] = {
      {"the only name, deleted", true, false, 1, false},
      {"one of two names, deleted", true, false, 2, true},
      {"one of many names, deleted", true, false, 1024, true},
      {"the only name, delete refused", true, true, 1, true},
      {"one of two names, delete refused", true, true, 2, true},
      {"no mark to put back", false, false, 2, false},
      {"no mark, delete refused", false, true, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_only_mark_put_back(c.taken_off, c.delete_failed, c.links_before), c.put_back)
        << c.what;
  }
}

}  // namespace
}  // namespace building_index
