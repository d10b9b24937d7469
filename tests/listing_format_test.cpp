#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "listing_cases.h"
#include "listing_files.h"
#include "name_characters.h"

#ifndef _WIN32
#include <iconv.h>
#endif

namespace building_index {
namespace {

std::string number_field(std::int64_t number) {
  char out[kMaxNumberField];
  return std::string(out, format_number(out, number));
}

TEST(NumberField, PadsToFourDigitsAndNeverCuts) {
  const struct {
    std::int64_t number;
    const char* field;
  } cases[] = {
      {0, "0000"},
      {7, "0007"},
      {999, "0999"},
      {9999, "9999"},
      {10000, "10000"},
      {2147483648, "2147483648"},  // past 32 bits the count goes on
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_field(c.number), c.field) << c.number;
  }
}

TEST(NameEscaping, SrcAndTextEscapeTheirOwnSpecialBytes) {
  const struct {
    std::string name;
    std::string src;
    std::string text;
  } cases[] = {
      {"Plain Name", "Plain Name", "Plain Name"},
      {"A&B", "A&amp;B", "A&amp;B"},
      {"Tom's <Hut>", "Tom&#39;s &lt;Hut&gt;", "Tom&#39;s &lt;Hut&gt;"},
      {"\"q\"", "&quot;q&quot;", "&quot;q&quot;"},
      {"50%", "50%25", "50%"},
      {"C#D?", "C%23D%3F", "C#D?"},
      {"%26", "%2526", "%26"},  // already encoded-looking names still name their own file
      {"Caf\xC3\xA9\r", "Caf%C3%A9\r", "Caf&#233;\r"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string scratch(kMaxEscapedName, '\0');
    EXPECT_EQ(escape_for_src(scratch.data(), c.name), c.src) << c.name;
    EXPECT_EQ(escape_for_text(scratch.data(), c.name), c.text) << c.name;
  }
}

// Each name beyond ASCII is read as UTF-8 when it is strictly that, else
// in the ANSI code page (Windows-1252 here and under Wine's default), and
// its characters are written as references and percent-encoded UTF-8. Each
// name sits in memory of its own exact size.
TEST(NameEscaping, CharactersBeyondAsciiAsReferencesAndUtf8) {
  for (const testing::GalleryName& c : testing::names_beyond_ascii()) {
    std::unique_ptr<char[]> bytes(new char[c.name.size()]);
    std::copy(c.name.begin(), c.name.end(), bytes.get());
    std::string_view name(bytes.get(), c.name.size());
    std::string scratch(kMaxEscapedName, '\0');
    EXPECT_EQ(escape_for_src(scratch.data(), name), c.address) << ::testing::PrintToString(c.name);
    EXPECT_EQ(escape_for_text(scratch.data(), name), c.caption) << ::testing::PrintToString(c.name);
  }
}

// Every byte beyond ASCII alone, which is no UTF-8, read as Windows-1252 by
// the name's decoder and by the C library's iconv, which knows the code page
// apart from ours. iconv refuses the five bytes the code page leaves
// unassigned: each stands for the C1 control of its own value. (Windows
// reads in its own ANSI code page, so this is Linux's fallback alone.)
TEST(NameCharacters, Windows1252AsTheSystemDecodesIt) {
#ifdef _WIN32
  GTEST_SKIP() << "names not UTF-8 are read in the system's ANSI code page";
#else
  iconv_t decoder = ::iconv_open("UTF-32LE", "WINDOWS-1252");
  ASSERT_NE(decoder, reinterpret_cast<iconv_t>(-1)) << "iconv has no Windows-1252";
  int unassigned = 0;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[4] = {};
    char* from = in;
    char* to = reinterpret_cast<char*>(out);
    std::size_t in_left = sizeof in;
    std::size_t out_left = sizeof out;
    char32_t expected = static_cast<char32_t>(byte);
    if (::iconv(decoder, &from, &in_left, &to, &out_left) != static_cast<std::size_t>(-1)) {
      ASSERT_EQ(out_left, 0U) << byte;
      expected = out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
    } else {
      ++unassigned;
    }
    char32_t decoded[1] = {};
    ASSERT_EQ(decode_name(std::string_view(in, 1), decoded), 1U) << byte;
    EXPECT_EQ(decoded[0], expected) << "byte " << std::hex << byte;
  }
  EXPECT_EQ(unassigned, 5);
  ::iconv_close(decoder);
#endif
}

// Each byte that is escaped, and its neighbours that are not, at every
// position of names of every length up to 40: a name changes exactly when
// it holds an escaped byte. The name sits in memory of its own exact size,
// so that the sanitizers catch a read past it.
TEST(NameEscaping, ChangesExactlyTheNamesThatHoldAnEscapedByte) {
  const std::string escaped = "&<>\"'%#?\x80\xA6\xBC\xFF";
  const std::string near_misses = std::string("$=!;@AZ\x7F\x01") + '\0';
  for (std::size_t length = 0; length <= 40; ++length) {
    for (char byte : escaped + near_misses) {
      for (std::size_t at = 0; at < std::max<std::size_t>(length, 1); ++at) {
        std::unique_ptr<char[]> bytes(new char[length]);
        for (std::size_t i = 0; i < length; ++i) {
          bytes[i] = static_cast<char>('a' + i % 26);
        }
        if (length > 0) {
          bytes[at] = byte;
        }
        std::string_view name(bytes.get(), length);
        std::string scratch(kMaxEscapedName, '\0');
        bool changed = escape_for_src(scratch.data(), name) != name ||
                       escape_for_text(scratch.data(), name) != name;
        ASSERT_EQ(changed, length > 0 && escaped.find(byte) != std::string::npos)
            << length << " bytes, byte " << int{static_cast<unsigned char>(byte)} << " at " << at;
      }
    }
  }
}

// The names that grow most: all quotes, and all bytes that Windows-1252
// reads as the euro sign, three UTF-8 bytes each.
TEST(Formats, LongestFieldsFitTheReservedRoom) {
  for (char byte : {'"', '\x80'}) {
    std::string name(kExaminedLineBytes, byte);
    std::string header(kExaminedLineBytes, '[');
    HouseEntry house{header, name, 0, 0};
    std::string field = number_field(std::numeric_limits<std::int64_t>::max());
    std::string out(kMaxGalleryEntry + kMaxTextListingLine, '\0');
    std::string src(kMaxEscapedName, '\0');
    std::string text(kMaxEscapedName, '\0');
    EXPECT_LE(format_text_line(out.data(), field, house), kMaxTextListingLine);
    EXPECT_LE(format_gallery_entry(out.data(), field, escape_for_src(src.data(), name),
                                   escape_for_text(text.data(), name)),
              kMaxGalleryEntry);
  }
}

// Every length of header and name up to 140 bytes, against the plain
// joining of the same strings.
TEST(Formats, PiecesOfEveryLengthAreCopiedWhole) {
  for (std::size_t length = 0; length <= 140; ++length) {
    std::string name;
    for (std::size_t i = 0; i < length; ++i) {
      name += static_cast<char>('a' + i % 26);
    }
    std::string header = "[buildings.House$" + name;
    HouseEntry house{header, name, 7, 9};
    std::string field = number_field(length);
    std::string out(kMaxGalleryEntry + kMaxTextListingLine, '#');
    std::size_t size = format_text_line(out.data(), field, house);
    EXPECT_EQ(out.substr(0, size), field + " " + header + "] [" + name + ".jpg]\r\n") << length;
    size = format_gallery_entry(out.data(), field, name, header);
    EXPECT_EQ(out.substr(0, size),
              "<img src=\"./Images/" + name + ".jpg\">  " + field + " " + header)
        << length;
  }
}

}  // namespace
}  // namespace building_index
