// Which names in the folder the sweep takes for a killed run's leftovers:
// exactly "<listing>.<16 hex digits>.tmp" and ".old", and no other name,
// whatever it holds (on Windows, UTF-16 that need not be valid).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "disk_files.h"

namespace building_index {
namespace {

TEST(LeftoverNames, OnlyATemporaryOrAKeptOldListingOfOurs) {
  const struct {
    std::wstring_view name;
    bool leftover;
  } cases[] = {
      {L"_StaticInfoSTD.txt.0123456789abcdef.tmp", true},
      {L"_StaticImagesZOPPlus.html.fedcba9876543210.old", true},
      {L"_StaticInfoZORPlus.txt.0000000000000000.old", true},
      {L"_StaticImagesSTD.html.ffffffffffffffff.tmp", true},
      // The user's: a saved old listing, the listings themselves, the input.
      {L"_StaticInfoSTD.txt.0123456789abcdef.bak", false},
      {L"_StaticInfoSTD.txt", false},
      {L"static.ini", false},
      // Near misses: the token's length, its digits, the dot, the case.
      {L"_StaticInfoSTD.txt.0123456789abcde.tmp", false},
      {L"_StaticInfoSTD.txt.0123456789abcdef0.tmp", false},
      {L"_StaticInfoSTD.txt.0123456789ABCDEF.tmp", false},
      {L"_StaticInfoSTD.txt-0123456789abcdef.tmp", false},
      {L"_StaticInfoSTD.txt.0123456789abcdef.TMP", false},
      {L"_staticinfostd.txt.0123456789abcdef.tmp", false},
      {L"x_StaticInfoSTD.txt.0123456789abcdef.tmp", false},
      {L"", false},
      {L".", false},
      {L"..", false},
  };
  for (const auto& c : cases) {
    std::string bytes(c.name.begin(), c.name.end());
    EXPECT_EQ(is_leftover_name(c.name), c.leftover) << bytes;
    EXPECT_EQ(is_leftover_name(std::string_view(bytes)), c.leftover) << bytes;
  }
}

// A name that is not valid UTF-16 (an unpaired surrogate, which NTFS
// allows), or that holds anything outside ASCII, is decided like any other:
// not a leftover, and never an error that could end the run.
TEST(LeftoverNames, NamesThatAreNotTextAreNoLeftovers) {
  const std::wstring_view names[] = {
      std::wstring_view(L"a\xD800"),
      std::wstring_view(L"\xDC00"),
      std::wstring_view(L"\xDFFF\xD800"),
      std::wstring_view(L"_StaticInfoSTD.txt.0123456789abcdef.tmp\xD800"),
      std::wstring_view(L"_StaticInfoSTD.txt.0123456789abcde\xD800.tmp"),
      std::wstring_view(L"_StaticInfoSTD.txt.0123456789abcdef.tm\xDC00"),
      // A unit whose low byte is an ASCII letter, and a NUL inside.
      std::wstring_view(L"_StaticInfoSTD.txt.0123456789abcdef.tm\x0170"),
      std::wstring_view(L"_StaticInfoSTD.txt.0123456789abcdef.tmp\0", 40),
      std::wstring_view(L"\xFFFF"),
      std::wstring_view(L"\x00E9t\x00E9.txt"),
  };
  for (std::wstring_view name : names) {
    EXPECT_FALSE(is_leftover_name(name)) << "a name of " << name.size() << " units";
  }
  // Bytes that are no UTF-8 are as harmless to the byte form.
  EXPECT_FALSE(is_leftover_name(std::string_view("a\xED\xA0\x80")));
  EXPECT_FALSE(is_leftover_name(std::string_view("_StaticInfoSTD.txt.0123456789abcdef.tm\xF0")));
}

}  // namespace
}  // namespace building_index
