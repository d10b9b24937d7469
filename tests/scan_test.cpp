// The scan and the listings driven from memory, with the input cut into
// reads of many sizes so that every line meets a block boundary somewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "building_scan.h"
#include "listing_cases.h"
#include "memory_streams.h"
#include "scan_warnings.h"

namespace building_index {
namespace {

using testing::CapturedStream;
using testing::MemoryListings;
using testing::MemorySink;
using testing::StringSource;

// A scan whose warnings go to `out` as a run's do; `warned` is how many
// there were, shown or not.
ScanResult scan_warned(StringSource& source, ListingSet& listings, std::FILE* out,
                       std::int64_t& warned) {
  Warnings warnings(out, source);
  ScanResult result = scan_buildings(source, listings, &warnings);
  warned = warnings.finish(result);
  return result;
}

class ScanCases : public ::testing::TestWithParam<testing::ListingCase> {};

// Listings and warnings alike: a line number that is off where a read ends
// shows here.
TEST_P(ScanCases, EveryReadSizeGivesTheExpectedListingsAndWarnings) {
  const testing::ListingCase& c = GetParam();
  for (bool like_a_pipe : {false, true})
    for (std::size_t most_per_read : {std::size_t{1}, std::size_t{7}, std::size_t{1000},
                                      std::size_t{4099}, std::size_t{1} << 30}) {
      if (most_per_read < 7 && c.input.size() > 100000) {
        continue;  // byte-sized reads of the big cases prove nothing more
      }
      SCOPED_TRACE("reads of at most " + std::to_string(most_per_read) + " bytes" +
                   (like_a_pipe ? ", counted as read" : ", counted when warned"));
      StringSource source(c.input, most_per_read, -1, like_a_pipe);
      MemoryListings out;
      CapturedStream warnings;
      ASSERT_NE(warnings.stream(), nullptr);
      open_listings(out.listings);
      std::int64_t given = 0;
      ScanResult result = scan_warned(source, out.listings, warnings.stream(), given);
      ASSERT_TRUE(close_listings(out.listings));
      EXPECT_EQ(result.status, ScanStatus::kComplete);
      for (int i = 0; i < kListingCount; ++i) {
        EXPECT_EQ(out.files[i].bytes(), c.expected[i]) << kListingNames[i];
      }
      EXPECT_EQ(warnings.text(), c.expected_stderr);
      // Every house is listed or warned about, and counted either way;
      // a line that is almost a header is warned about and not counted.
      std::int64_t warned = std::count(c.expected_stderr.begin(), c.expected_stderr.end(), '\n');
      std::size_t more = c.expected_stderr.find(" more line");
      if (more != std::string::npos) {
        warned += std::stoll(c.expected_stderr.substr(c.expected_stderr.rfind(' ', more - 1))) - 1;
      }
      std::int64_t houses_warned = 0;
      for (const CauseText& cause : kCauses) {
        std::string said = ": " + std::string(cause.text) + ": \"";
        for (std::size_t at = 0; cause.house == WarnedHouse::kNotListed &&
                                 (at = c.expected_stderr.find(said, at)) != std::string::npos;
             ++at) {
          ++houses_warned;
        }
      }
      const std::string& listing = c.expected[static_cast<int>(Listing::kInfoStd)];
      std::int64_t listed = std::count(listing.begin(), listing.end(), '\n');
      EXPECT_EQ(given, warned);
      EXPECT_EQ(result.houses, houses_warned + listed);
    }
}

INSTANTIATE_TEST_SUITE_P(AllCases, ScanCases,
                         ::testing::ValuesIn(testing::all_cases(BUILDING_INDEX_CASES_DIR)),
                         [](const auto& info) { return info.param.name; });

using testing::house_sections;

// UTF-16 without a mark is told by its first 16 bytes (all of them, where
// fewer): a NUL at every odd offset and at no even one, or the reverse. A
// NUL that falls otherwise only ends a line's text.
TEST(Scan, Utf16WithoutAMarkIsRefusedFromItsFirstBytes) {
  auto little_endian = [](std::string_view text) {
    std::string bytes;
    for (char c : text) {
      bytes += {c, '\0'};
    }
    return bytes;
  };
  auto big_endian = [&](std::string_view text) { return little_endian(text).insert(0, 1, '\0'); };
  const std::string house = "[buildings.House$Mill]\r\n";
  const struct {
    const char* what;
    std::string input;
    bool refused;
  } cases[] = {
      {"little-endian", little_endian(house), true},
      {"big-endian", big_endian(house).substr(0, house.size() * 2), true},
      {"four bytes", std::string("A\0B\0", 4), true},
      {"five bytes", std::string("\0A\0B\0", 5), true},
      {"three bytes", std::string("A\0B", 3), false},
      {"41 00 0A", std::string("A\0\n", 3) + house, false},
      {"a NUL pair at byte 14",
       little_endian("[buildings.Ho").substr(0, 14) + std::string(2, '\0') + little_endian(house),
       false},
      {"a character past the sixteenth byte", little_endian("12345678") + "[buildings.House$A]\n",
       true},
      {"a character in the sixteenth byte",
       little_endian("1234567").append("8[buildings.House$A]\n"), false},
      {"all NUL", std::string(20, '\0'), false},
  };
  for (const auto& c : cases) {
    for (std::size_t most_per_read : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.what) + ", reads of at most " + std::to_string(most_per_read));
      StringSource source(c.input, most_per_read);
      MemoryListings out;
      open_listings(out.listings);
      ScanResult result = scan_buildings(source, out.listings, nullptr);
      EXPECT_EQ(result.status, c.refused ? ScanStatus::kSavedAsUtf16 : ScanStatus::kComplete);
    }
  }
}

// An input that ends with exactly "[buildings.House": no "House$" in it,
// whatever bytes an earlier read left just past its end in the buffer (here
// the "$" of the line before, read in one piece of its own length).
TEST(Scan, InputEndingInTheHousePrefixIsWarnedAbout) {
  const std::string first = "[buildings.House$Stale]\n";
  for (std::size_t most_per_read : {first.size(), std::size_t{1} << 30}) {
    SCOPED_TRACE("reads of at most " + std::to_string(most_per_read) + " bytes");
    StringSource source(first + "[buildings.House", most_per_read);
    MemoryListings out;
    CapturedStream warnings;
    open_listings(out.listings);
    std::int64_t warned = 0;
    ScanResult result = scan_warned(source, out.listings, warnings.stream(), warned);
    ASSERT_TRUE(close_listings(out.listings));
    EXPECT_EQ(result.houses, 2);
    EXPECT_EQ(out.files[static_cast<int>(Listing::kInfoStd)].bytes(),
              "0000 [buildings.House$Stale] [Stale.jpg]\r\n");
    EXPECT_EQ(warnings.text(), "static.ini:2: not listed: no \"House$\": \"[buildings.House\"\n");
  }
}

// Every warning fits an 80-column console whatever its line number and its
// line: each cause, beside line numbers up to the greatest,
// quoting lines of every length up to the examined bytes, with control
// bytes, and UTF-8 sequences where the cut may fall.
TEST(Warnings, EveryLineFitsAConsoleRowAndQuotesTheLineStart) {
  std::vector<std::string> shown;  // the causes the cases show
  for (const testing::ListingCase& c : testing::all_cases(BUILDING_INDEX_CASES_DIR)) {
    for (std::size_t at = 0; (at = c.expected_stderr.find(": ", at)) != std::string::npos;) {
      std::size_t end = c.expected_stderr.find(": \"", at + 2);
      std::size_t line_end = c.expected_stderr.find('\n', at);
      if (end < line_end && c.expected_stderr[at - 1] != 'i') {  // not "static.ini: ..."
        shown.push_back(c.expected_stderr.substr(at + 2, end - at - 2));
      }
      at = line_end;
    }
  }
  std::vector<std::string> causes;
  for (const CauseText& cause : kCauses) {
    causes.emplace_back(cause.text);
  }
  std::sort(shown.begin(), shown.end());
  shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
  std::vector<std::string> sorted = causes;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(shown, sorted);  // every cause the scan gives, in a case
  causes.push_back(std::string(kLongestCause, 'c'));
  const std::string text =
      "[buildings.House$M\xC3\xBChle\xE2\x82\xAC\t\x1B\x7F" + std::string(2000, 'n') + "]";
  // Where the character that holds text[i] ends: "\xC3\xBC" is bytes 18
  // and 19, "\xE2\x82\xAC" 23 to 25, every other character one byte.
  auto character_end = [](std::size_t i) -> std::size_t {
    return i == 18 || i == 19 ? 20 : i >= 23 && i <= 25 ? 26 : i + 1;
  };
  for (const std::string& cause : causes) {
    for (std::int64_t number : {std::int64_t{1}, std::int64_t{99999}, std::int64_t{123456789012},
                                std::numeric_limits<std::int64_t>::max()}) {
      for (std::size_t length = 0; length <= kExaminedLineBytes; length += length < 40 ? 1 : 97) {
        for (std::string_view end : {"", "\n[buildings.House$Next]", "\r\n"}) {
          std::string line = text.substr(0, length) + std::string(end);
          char out[kWarningWidth + 8];
          std::string got(out, format_warning(out, number, cause, line));
          SCOPED_TRACE(got);
          ASSERT_LE(got.size(), kWarningWidth + 1);
          ASSERT_TRUE(got.ends_with("\"\n"));
          std::string start = "static.ini:" + std::to_string(number) + ": " + cause + ": \"";
          ASSERT_TRUE(got.starts_with(start));
          std::string quote = got.substr(start.size(), got.size() - start.size() - 2);
          bool cut = quote.ends_with("...") && quote.size() < length + 3;
          std::string shown = quote.substr(0, quote.size() - (cut ? 3 : 0));
          // The line's bytes, control bytes and a character cut short by
          // the line's end as "?" (one a byte), up to its line end or cut
          // before a character, and only where it had to be.
          ASSERT_TRUE(cut || shown.size() == length);
          ASSERT_TRUE(!cut || got.size() + 3 >= kWarningWidth + 1);
          ASSERT_GE(shown.size(), std::min<std::size_t>(length, 1));
          for (std::size_t i = 0; i < shown.size(); ++i) {
            auto byte = static_cast<unsigned char>(text[i]);
            bool cut_short = character_end(i) > length;
            ASSERT_EQ(shown[i], byte < 0x20 || byte == 0x7F || cut_short ? '?' : text[i]) << i;
          }
          std::size_t next = shown.size();
          ASSERT_TRUE(!cut || next == 0 || character_end(next - 1) == next ||
                      character_end(next - 1) > length);
        }
      }
    }
  }
}

// What a scan of `input` writes and warns, read `most_per_read` bytes at a time.
struct ScanOutput {
  std::string files[kListingCount];
  std::string warnings;
  std::int64_t houses = 0;
  std::int64_t warned = 0;
  std::size_t read = 0;  // bytes taken from the source
};

ScanOutput scan_all(const std::string& input, std::size_t most_per_read, bool like_a_pipe) {
  StringSource source(input, most_per_read, -1, like_a_pipe);
  MemoryListings out;
  CapturedStream warnings;
  open_listings(out.listings);
  ScanOutput output;
  ScanResult result = scan_warned(source, out.listings, warnings.stream(), output.warned);
  EXPECT_TRUE(close_listings(out.listings));
  EXPECT_EQ(result.status, ScanStatus::kComplete);
  for (int i = 0; i < kListingCount; ++i) {
    output.files[i] = out.files[i].bytes();
  }
  output.warnings = warnings.text();
  output.houses = result.houses;
  output.read = source.offset();
  return output;
}

// A Ctrl-Z ends the input wherever it falls: in a header's prefix, its
// name, just before or after the "]", between lines, or far past the first
// 64 bytes. The scan must give exactly what the input cut there gives, and
// read no further than the block that holds it (or the first 16 bytes).
TEST(Scan, CtrlZEndsTheInputWhereverItFalls) {
  const std::string input =
      "[district]\r\nkey=[value]\r\n[buildings.Plate$Shed]\r\n"
      "[buildings.House$Mill]\r\n[buildings.HouseNoMarker]\n"
      "[buildings.House$Open\r\n[buildings.House$Far_from_the_start]\r\n"
      "[buildings.Plate$Yard]\n[buildings.House$Last]";
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    std::string marked = input.substr(0, cut) + '\x1A' + input.substr(cut);
    for (bool like_a_pipe : {false, true})
      for (std::size_t most_per_read : {std::size_t{1}, std::size_t{13}, std::size_t{1} << 20}) {
        SCOPED_TRACE("Ctrl-Z at " + std::to_string(cut) + ", reads of at most " +
                     std::to_string(most_per_read) + (like_a_pipe ? ", as a pipe" : ""));
        ScanOutput expected = scan_all(input.substr(0, cut), most_per_read, like_a_pipe);
        ScanOutput got = scan_all(marked, most_per_read, like_a_pipe);
        for (int i = 0; i < kListingCount; ++i) {
          ASSERT_EQ(got.files[i], expected.files[i]) << kListingNames[i];
        }
        ASSERT_EQ(got.warnings, expected.warnings);
        ASSERT_EQ(got.houses, expected.houses);
        ASSERT_EQ(got.warned, expected.warned);
        // The first 16 bytes are read in any case: they tell UTF-16.
        if (most_per_read == 1) {
          ASSERT_EQ(got.read, std::max(cut + 1, std::min(std::size_t{16}, marked.size())))
              << "read on past the Ctrl-Z";
        }
      }
  }
}

// A house name of any length ends at its first "]"; an LF, a NUL byte, a
// Ctrl-Z, the end of the input or the end of the examined bytes before any
// "]" leaves it without one. The header starts at every offset from the
// buffer's start up to a vector's width, and the name's bytes hold "[" and
// "]"'s neighbours.
TEST(Scan, HouseNameEndsAtItsFirstClosingBracket) {
  const std::string prefix = "[buildings.House$";
  const struct {
    const char* name;
    std::string after;  // what follows the name
    bool listed;
  } ends[] = {
      {"\"]\"", "]x]\n", true},     {"\"]\" and CR LF", "]\r\n", true},
      {"LF", "\n]\n", false},       {"NUL", std::string(1, '\0') + "]\n", false},
      {"Ctrl-Z", "\x1A]\n", false}, {"the end of the input", "", false},
  };
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 40; ++length) {
    lengths.push_back(length);
  }
  // Around where the examined bytes end: a "]" there is past them.
  const std::size_t examined_name = kExaminedLineBytes - prefix.size();
  for (std::size_t length = examined_name - 2; length <= examined_name + 2; ++length) {
    lengths.push_back(length);
  }
  for (std::size_t shift : {0, 1, 7, 15, 16}) {
    for (std::size_t length : lengths) {
      std::string name;
      for (std::size_t i = 0; i < length; ++i) {
        name += "\\^Z\\a9["[i % 7];
      }
      for (const auto& end : ends) {
        // A line of `shift` bytes (with its LF) before the header.
        std::string input = shift > 0 ? std::string(shift - 1, 'k') + '\n' : "";
        input += prefix + name + end.after;
        SCOPED_TRACE(std::to_string(length) + "-byte name ended by " + end.name + ", header at " +
                     std::to_string(shift));
        ScanOutput got = scan_all(input, std::size_t{1} << 20, false);
        bool listed = end.listed && length <= examined_name - 1;
        const std::string& info = got.files[static_cast<int>(Listing::kInfoStd)];
        if (listed) {
          ASSERT_EQ(info.substr(0, info.find('\n') + 1),
                    "0000 " + prefix + name + "] [" + name + ".jpg]\r\n");
          ASSERT_EQ(got.warnings.empty(), length > 0) << got.warnings;  // an empty name is said
        } else {
          ASSERT_EQ(info, "");
          std::string why = length >= examined_name       ? "the name is too long"
                            : end.after.starts_with('\0') ? "its text ends at a NUL"
                                                          : "no \"]\" after the name";
          std::string warning = "static.ini:" + std::to_string(shift > 0 ? 2 : 1) +
                                ": not listed: " + why + ": \"" + prefix;
          ASSERT_TRUE(got.warnings.starts_with(warning)) << got.warnings;
        }
      }
    }
  }
}

// A quote shows the line's characters as every message shows text from
// outside the tool: controls of every kind (a terminal obeys C1 ones, as
// UTF-8 or as raw bytes: CSI, OSC) and bytes that are not UTF-8 (an ANSI
// file's "é") as "?", valid UTF-8 as it is. The width counts the bytes
// shown: a two-byte control is one "?".
TEST(Warnings, QuoteShowsControlsAndBytesThatAreNotUtf8AsQuestionMarks) {
  const std::string start = "static.ini:1: not listed: no \"]\" after the name: \"";
  const std::string house = "[buildings.House$";
  std::string c1_runs[2];
  for (int i = 0; i < 12; ++i) {
    c1_runs[i / 11] += "\xC2\x9B";  // 11, then 1
  }
  const struct {
    const char* what;
    std::string name;  // after "[buildings.House$", with no "]"
    std::string shown;
  } cases[] = {
      {"CSI as UTF-8",
       "\xC2\x9B"
       "31mred",
       "?31mred"},
      {"OSC as UTF-8",
       "\xC2\x9D"
       "0;title\xC2\x9C",
       "?0;title?"},
      {"first and last C1",
       "a\xC2\x80"
       "b\xC2\x9F"
       "c",
       "a?b?c"},
      {"CSI as a raw byte",
       "\x9B"
       "31mred",
       "?31mred"},
      {"OSC as a raw byte",
       "\x9D"
       "0;title\x07",
       "?0;title?"},
      {"ANSI Caf\\xE9", "Caf\xE9", "Caf?"},
      {"C0 and DEL", "a\x1B[31m\x7F\tb", "a?[31m??b"},
      {"UTF-8 Caf\\xC3\\xA9", "Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"U+00A0, U+07FF, U+FFFF, U+10FFFF", "\xC2\xA0\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
       "\xC2\xA0\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      {"overlong, surrogate, past U+10FFFF", "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80", "?????????"},
      {"a sequence cut short by the line's end", "ab\xE2\x82", "ab??"},
      {"eleven C1 controls fill the row", c1_runs[0], std::string(11, '?')},
      {"twelve do not", c1_runs[0] + c1_runs[1], std::string(8, '?') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A listed house after it, so that the only warning is the quote's.
    ScanOutput got =
        scan_all(house + c.name + "\r\n[buildings.House$Mill]\r\n", std::size_t{1} << 20, false);
    std::string expected = start + house + c.shown + "\"\n";
    EXPECT_EQ(got.warnings, expected);
    EXPECT_LE(got.warnings.size(), kWarningWidth + 1);
  }
}

// ---- Where a "[" stands on its line ----------------------------------------

// The place after each byte, one byte at a time from the block's start: the
// rule as a reader states it, to hold the scan's look-back against.
std::vector<LinePlace> places_going_forward(std::string_view data, LinePlace block_start) {
  std::vector<LinePlace> places{block_start};
  for (char byte : data) {
    LinePlace now = places.back();
    LinePlace next = LinePlace::kFurther;
    if (byte == '\n') {
      next = LinePlace::kFirst;
    } else if (byte == '\r') {
      next = LinePlace::kAfterLoneCr;
    } else if (byte == ' ' || byte == '\t') {
      next = now == LinePlace::kFirst ? LinePlace::kAfterBlanks : now;
    } else if (byte == '\xEF' && now == LinePlace::kFirst) {
      next = LinePlace::kMark1;
    } else if (byte == '\xBB' && now == LinePlace::kMark1) {
      next = LinePlace::kMark2;
    } else if (byte == '\xBF' && now == LinePlace::kMark2) {
      next = LinePlace::kAfterMark;
    }
    places.push_back(next);
  }
  return places;
}

TEST(LinePlace, OfTheLastByteAfterMarksBlanksAndLineEnds) {
  struct Case {
    std::string_view before;  // the bytes before the "["
    LinePlace block_start;
    LinePlace expected;
  };
  const Case cases[] = {
      {"", LinePlace::kFirst, LinePlace::kFirst},
      {"x\n", LinePlace::kFurther, LinePlace::kFirst},
      {"\n \t", LinePlace::kFurther, LinePlace::kAfterBlanks},
      {"x\r", LinePlace::kFirst, LinePlace::kAfterLoneCr},
      {"\r  ", LinePlace::kFirst, LinePlace::kAfterLoneCr},
      {"\r\n", LinePlace::kFurther, LinePlace::kFirst},
      {"\n\xEF\xBB\xBF", LinePlace::kFurther, LinePlace::kAfterMark},
      // Blanks may stand between the mark's bytes and after it...
      {"\n\xEF \xBB\t\xBF", LinePlace::kFurther, LinePlace::kAfterMark},
      {"\n\xEF\xBB\xBF \t ", LinePlace::kFurther, LinePlace::kAfterMark},
      // ...not before it, and nothing else may.
      {"\n \xEF\xBB\xBF", LinePlace::kFurther, LinePlace::kFurther},
      {"\nx\xEF\xBB\xBF", LinePlace::kFurther, LinePlace::kFurther},
      {"\r\xEF\xBB\xBF", LinePlace::kFurther, LinePlace::kFurther},
      {"\n\xEF\xBB\xBF\xEF\xBB\xBF", LinePlace::kFurther, LinePlace::kFurther},
      {"\n\xBB\xBF", LinePlace::kFurther, LinePlace::kFurther},
      {"\n\xEF\xBF\xBB", LinePlace::kFurther, LinePlace::kFurther},
      // A mark cut short is no mark.
      {"\n\xEF", LinePlace::kFurther, LinePlace::kMark1},
      {"\n\xEF\xBB ", LinePlace::kFurther, LinePlace::kMark2},
      // The block's start carries what came before it.
      {"", LinePlace::kMark2, LinePlace::kMark2},
      {"\xBB\xBF", LinePlace::kMark1, LinePlace::kAfterMark},
      {" \xBF", LinePlace::kMark2, LinePlace::kAfterMark},
      {"\t", LinePlace::kFirst, LinePlace::kAfterBlanks},
      {" ", LinePlace::kAfterLoneCr, LinePlace::kAfterLoneCr},
      {"\xBF", LinePlace::kMark1, LinePlace::kFurther},
  };
  for (const Case& c : cases) {
    std::string data = std::string(c.before) + "[";
    SCOPED_TRACE(::testing::PrintToString(data));
    EXPECT_EQ(place_on_line(data.data(), c.before.size(), c.block_start), c.expected);
  }
}

// Random runs of the bytes that matter, some long, held against the
// forward rule at every byte and from every kind of block start.
TEST(LinePlace, LookBackAgreesWithGoingForward) {
  constexpr std::string_view kAlphabet = "\xEF\xBB\xBF \t\n\r[b";
  std::mt19937 random(20261213);
  for (int round = 0; round < 300; ++round) {
    std::string data;
    while (data.size() < 3000) {
      char byte = kAlphabet[random() % kAlphabet.size()];
      std::size_t run = random() % 4 == 0 ? 1 + random() % 1000 : 1;
      if (random() % 3 == 0) {  // a run of whole marks, with blanks or not
        for (std::size_t i = 0; i < run; ++i) {
          data += random() % 2 ? "\xEF\xBB\xBF" : "\xEF \xBB\t\xBF";
        }
      } else {
        data.append(run, byte);
      }
    }
    for (LinePlace block_start : {LinePlace::kFirst, LinePlace::kFurther, LinePlace::kMark1}) {
      std::vector<LinePlace> expected = places_going_forward(data, block_start);
      for (std::size_t at = 0; at <= data.size(); ++at) {
        ASSERT_EQ(place_on_line(data.data(), at, block_start), expected[at])
            << "round " << round << ", byte " << at;
      }
    }
  }
}

// A megabyte of mark bytes before the last byte: the look-back's stack does
// not grow with them. It runs under a small stack (tests/CMakeLists.txt).
TEST(LinePlace, AfterAMegabyteOfMarkBytes) {
  for (std::string_view unit : {"\xEF\xBB\xBF", "\xEF\xBB\xBB", "\xBB ", "\xEF \xBB\t\xBF"}) {
    std::string data = "\n";
    while (data.size() < (std::size_t{1} << 20)) {
      data += unit;
    }
    LinePlace expected = places_going_forward(data, LinePlace::kFirst).back();
    EXPECT_EQ(place_on_line(data.data(), data.size(), LinePlace::kFirst), expected);
  }
}

// The next stop at or after `from`, byte by byte: a "[" before a "b", "B",
// blank, control or non-ASCII byte, or as the last byte.
const char* plain_next_stop(const char* from, const char* end) {
  for (; from != end; ++from) {
    if (*from == '[' && (from + 1 == end || from[1] == 'b' || from[1] == 'B' ||
                         static_cast<unsigned char>(from[1]) <= ' ' ||
                         static_cast<unsigned char>(from[1]) >= 0x80)) {
      return from;
    }
  }
  return end;
}

// Bytes close to the wanted ones ("Z", "\x1B", "{", "c"), then, in the room
// the scan's buffer leaves past the end, `past_end` repeated: stops there
// must not be reported, nor may the byte just past the end make a last "["
// one.
std::string search_bytes(std::size_t length, std::string_view past_end) {
  std::string bytes(length, 'Z');
  for (std::size_t i = 0; i < length; i += 3) {
    bytes[i] = i % 2 ? '\x1B' : (i % 5 ? '{' : 'c');
  }
  while (bytes.size() < length + StopSearch::kStep) {
    bytes += past_end;
  }
  return bytes;
}

TEST(StopSearch, FindsEachStopInTurnAsAPlainSearchWould) {
  for (std::string_view past_end : {"b[", "[x"}) {
    for (std::size_t length : {0, 1, 2, 63, 64, 65, 127, 128, 200}) {
      // A stop, a "[" that is not one unless it is the last byte, and a
      // Ctrl-Z, which is none (the scan cuts the block there).
      for (std::string_view planted : {"[b\x1A", "[a[b", "\x1A[b", "[\t[ ", "[!\x80[B[\xC3"}) {
        for (std::size_t at = 0; at <= length; ++at) {
          std::string bytes = search_bytes(length, past_end);
          bytes.replace(at, std::min(planted.size(), length - at), planted.substr(0, length - at));
          const char* begin = bytes.data();
          const char* end = begin + length;
          StopSearch stops(begin, end);
          // Each stop, then the byte after it, as the scan asks.
          for (const char* from = begin; from <= end; from = std::min(end, from + 1)) {
            const char* found = stops.next(from);
            ASSERT_EQ(found - begin, plain_next_stop(from, end) - begin)
                << length << " bytes then \"" << past_end << "\", planted at " << at
                << ", asked from " << from - begin;
            if (found == end) {
              break;
            }
            from = found;
          }
        }
      }
    }
  }
}

// Asked from positions that jump ahead by any amount, within the bytes the
// search has compared or past them, it still finds the next stop.
TEST(StopSearch, AnyLaterStartFindsTheNextStop) {
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    std::size_t length = random() % 700;
    std::string bytes = search_bytes(length, round % 2 ? "b[" : "[x");
    for (std::size_t i = 0; i < length; ++i) {
      switch (random() % 40) {
        case 0:
          bytes[i] = '[';
          break;
        case 1:
          bytes[i] = '[';
          bytes[i + 1] = 'b';  // past the end too: the room is there
          break;
        case 2:
          bytes[i] = '\x1A';
          break;
        default:
          break;
      }
    }
    const char* begin = bytes.data();
    const char* end = begin + length;
    StopSearch stops(begin, end);
    for (std::size_t from = 0; from <= length; from += 1 + random() % 150) {
      ASSERT_EQ(stops.next(begin + from) - begin, plain_next_stop(begin + from, end) - begin)
          << "round " << round << ", " << length << " bytes, asked from " << from;
    }
  }
}

TEST(ScanFailures, ReadErrorIsNotEndOfInput) {
  StringSource source(house_sections(100), 512, 1024);
  MemoryListings out;
  open_listings(out.listings);
  EXPECT_EQ(scan_buildings(source, out.listings, nullptr).status, ScanStatus::kReadFailed);
}

// A scan that could not read to the end says nothing about sections it
// has not seen yet.
TEST(ScanFailures, ReadErrorBeforeAnySectionGivesNoNoSectionWarning) {
  StringSource source(std::string(4096, 'x') + "\n[buildings.House$A]\n", 512, 1024);
  MemoryListings out;
  open_listings(out.listings);
  CapturedStream warnings;
  std::int64_t warned = 0;
  ScanResult result = scan_warned(source, out.listings, warnings.stream(), warned);
  EXPECT_EQ(result.status, ScanStatus::kReadFailed);
  EXPECT_EQ(warned, 0);
  EXPECT_EQ(warnings.text(), "");
}

TEST(ScanFailures, WriteErrorStopsTheScanEarly) {
  std::string input = house_sections(200000);
  StringSource source(input, 4096);
  MemorySink files[kListingCount] = {MemorySink(), MemorySink(), MemorySink(100000), MemorySink()};
  std::array<ByteSink*, kListingCount> sinks = {&files[0], &files[1], &files[2], &files[3]};
  ListingSet listings(sinks);
  open_listings(listings);
  ScanResult result = scan_buildings(source, listings, nullptr);
  EXPECT_EQ(result.status, ScanStatus::kWriteFailed);
  EXPECT_TRUE(listings.failed());
  EXPECT_EQ(listings.failed_listing(), Listing::kInfoStd);
  EXPECT_LT(source.offset(), input.size() / 2);
  EXPECT_FALSE(close_listings(listings));
}

}  // namespace
}  // namespace building_index
