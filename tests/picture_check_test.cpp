// The picture check's pure parts: the path a gallery link leads to, the
// names no Windows file can have, and the report's lines.
#include <gtest/gtest.h>

#include <string>

#include "picture_check.h"

namespace building_index {
namespace {

// Seeding the output with unrelated text shows that picture_path replaces the whole string rather
// than appending to it, as it must when one string is reused from house to house.
std::string path_of(std::string_view name, char separator = '/') {
  std::string path = "left over from the last house";
  picture_path(name, separator, path);
  return path;
}

// As a browser resolves "./Images/<name>.jpg" from the gallery page. Names
// that are not UTF-8 are read in the code page the gallery reads them in:
// off Windows, Windows-1252.
TEST(PicturePath, IsWhereTheGalleryLinkLeads) {
  // Each case is a section name, the separator of the platform, and the path expected. Since
  // ".jpg" is appended before the parts are resolved, "x/.." ends in the part "...jpg", not "..",
  // and so stays inside Images.
  const struct {
    std::string name;
    char separator;
    std::string path;
  } cases[] = {
      {"Mill", '/', "Images/Mill.jpg"},
      {"", '/', "Images/.jpg"},
      {"Old Mill #2 50% & 'Co'", '/', "Images/Old Mill #2 50% & 'Co'.jpg"},
      {"Caf\xC3\xA9", '/', "Images/Caf\xC3\xA9.jpg"},
      {"Caf\xE9", '/', "Images/Caf\xC3\xA9.jpg"},  // Windows-1252
      {"\x80uro", '/',
       "Images/\xE2\x82\xAC"
       "uro.jpg"},  // its 80 is U+20AC
      {"sub\\x", '/', "Images/sub/x.jpg"},
      {"sub/x", '/', "Images/sub/x.jpg"},
      {"sub/x", '\\', "Images\\sub\\x.jpg"},
      {"sub\\x", '\\', "Images\\sub\\x.jpg"},
      {"../Mill", '/', "Mill.jpg"},
      {"../../Mill", '/', "../Mill.jpg"},
      {"..\\..\\Mill", '\\', "..\\Mill.jpg"},
      {"a/../../../b", '/', "../b.jpg"},
      {"./a/./b", '/', "Images/a/b.jpg"},
      {"a//..//b", '/', "Images/a//b.jpg"},  // ".." takes back the empty part
      {"x/..", '/', "Images/x/...jpg"},
      {"x/.", '/', "Images/x/..jpg"},
      {"..", '/', "Images/...jpg"},
      {"a\tb\rc", '/', "Images/abc.jpg"},  // a browser drops them from a link
      {"a\x1B"
       "b",
       '/',
       "Images/a\x1B"
       "b.jpg"},
  };
  // The name is printed on failure because its bytes may not show plainly in the path.
  for (const auto& c : cases) {
    EXPECT_EQ(path_of(c.name, c.separator), c.path) << c.name;
  }
}

// A path is impossible when any part holds a reserved character or a control byte below 0x20 (DEL
// is allowed), when a part's stem before its first dot, less trailing spaces, is a device name in
// any case (COM and LPT with 0 to 9 or a superscript digit, not 10), or when a folder part ends in
// a dot or space. The ".." parts and empty parts pass.
TEST(WindowsNames, ReservedCharactersDevicesAndFolderEnds) {
  const struct {
    std::string path;
    bool impossible;
  } cases[] = {
      {"Images/Mill.jpg", false},
      {"Images/Old Mill #2 & 'Co'.jpg", false},
      {"Images/Caf\xC3\xA9.jpg", false},
      {"Images/A:B.jpg", true},
      {"Images/A<B.jpg", true},
      {"Images/A>B.jpg", true},
      {"Images/A\"B.jpg", true},
      {"Images/A|B.jpg", true},
      {"Images/A?B.jpg", true},
      {"Images/A*B.jpg", true},
      {"Images/A\x1B"
       "B.jpg",
       true},
      {"Images/A\x7F"
       "B.jpg",
       false},  // DEL is allowed
      {"Images/CON.jpg", true},
      {"Images/con .jpg", true},
      {"Images/nul/x.jpg", true},
      {"Images/Aux.tar.jpg", true},
      {"Images/PRN.jpg", true},
      {"Images/COM1.jpg", true},
      {"Images/lpt9.jpg", true},
      {"Images/COM0.jpg", true},
      {"Images/LPT\xC2\xB9.jpg", true},
      {"Images/COM10.jpg", false},
      {"Images/CONSOLE.jpg", false},
      {"Images/NULL.jpg", false},
      {"Images/COM.jpg", false},
      {"Images/a./x.jpg", true},
      {"Images/a /x.jpg", true},
      {"Images/a.b/x.jpg", false},
      {"Images/x..jpg", false},
      {"../x.jpg", false},
      {"../../x.jpg", false},
      {"Images//x.jpg", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_windows_file_can_be_named(c.path, '/'), c.impossible) << c.path;
  }
  // With '\\' as the separator the same folder-end rule holds; ".." and a dotted folder name still
  // pass.
  EXPECT_TRUE(no_windows_file_can_be_named("Images\\a.\\x.jpg", '\\'));
  EXPECT_FALSE(no_windows_file_can_be_named("..\\x.jpg", '\\'));
  EXPECT_FALSE(no_windows_file_can_be_named("Images\\a.b\\x.jpg", '\\'));
}

// A missing picture gives one line in the form "static.ini:<line>: no picture: <path>". When a
// file of another extension is there, that is added. Control bytes, including C1 controls written
// as two UTF-8 bytes (C2 81), each become a single "?".
TEST(PictureReport, OneWholeLineAMissingPicture) {
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {missing_picture_line(57, "Images/Mill.jpg", ""),
       "static.ini:57: no picture: Images/Mill.jpg\n"},
      {missing_picture_line(57, "Images\\Mill.jpg", ""),
       "static.ini:57: no picture: Images\\Mill.jpg\n"},
      {missing_picture_line(57, "Images/Mill.jpg", "Images/Mill.png"),
       "static.ini:57: no picture: Images/Mill.jpg (Images/Mill.png is there; the page links "
       ".jpg)\n"},
      {missing_picture_line(9223372036854775807, "Images/Caf\xC3\xA9.jpg", ""),
       "static.ini:9223372036854775807: no picture: Images/Caf\xC3\xA9.jpg\n"},
      // Characters that could retitle or recolour a terminal, shown as "?".
      {missing_picture_line(3, "Images/a\x1B]0;x\x07.jpg", "Images/a\x1B]0;x\x07.png"),
       "static.ini:3: no picture: Images/a?]0;x?.jpg (Images/a?]0;x?.png is there; the page "
       "links .jpg)\n"},
      {missing_picture_line(3, "Images/\xC2\x81.jpg", ""),
       "static.ini:3: no picture: Images/?.jpg\n"},
      {windows_name_line(57, "Images/A:B.jpg"),
       "static.ini:57: no Windows file can be named \"Images/A:B.jpg\"; rename the section\n"},
      {windows_name_line(4, "Images/A\x1B.jpg"),
       "static.ini:4: no Windows file can be named \"Images/A?.jpg\"; rename the section\n"},
  };
  // The lines are built in the table itself, so each case compares a finished string.
  for (const auto& c : cases) {
    EXPECT_EQ(c.line, c.expected);
  }
  // Never cut, however long the path.
  std::string long_path = "Images/" + std::string(3000, 'x') + ".jpg";
  // A path of 3000+ bytes appears twice in full, so the line has no fixed buffer limit.
  EXPECT_EQ(missing_picture_line(1, long_path, long_path),
            "static.ini:1: no picture: " + long_path + " (" + long_path +
                " is there; the page links .jpg)\n");
}

// The verb follows the number of missing houses ("1 ... has", "3 ... have"). No missing houses
// gives "all N" or, for one house, "the 1 house". Given a reason, every house counts as missing
// and the first argument is ignored: count_line(0, 120, reason) says "120 of 120", while
// count_line(0, 1, reason) keeps "houses" but says "has".
TEST(PictureReport, LastLineCounts) {
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {count_line(3, 120), "3 of 120 houses have no picture in Images\n"},
      {count_line(1, 120), "1 of 120 houses has no picture in Images\n"},
      {count_line(120, 120), "120 of 120 houses have no picture in Images\n"},
      {count_line(0, 120), "all 120 houses have their picture in Images\n"},
      {count_line(0, 1), "the 1 house has its picture in Images\n"},
      {count_line(0, 120, "there is no folder Images"),
       "120 of 120 houses have no picture: there is no folder Images\n"},
      {count_line(0, 1, "Images is not a folder"),
       "1 of 1 houses has no picture: Images is not a folder\n"},
  };
  // Only whole strings are compared, so the final newline is checked too.
  for (const auto& c : cases) {
    EXPECT_EQ(c.line, c.expected);
  }
}

}  // namespace
}  // namespace building_index
