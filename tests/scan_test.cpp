// The scan and the listings driven from memory, with the input cut into
// reads of many sizes so that every line meets a block boundary somewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "building_scan.h"
#include "listing_cases.h"
#include "memory_streams.h"

namespace building_index {
namespace {

using testing::CapturedStream;
using testing::MemoryListings;
using testing::MemorySink;
using testing::StringSource;

class ScanCases : public ::testing::TestWithParam<testing::ListingCase> {};

// Listings and warnings alike: a line number that is off where a read ends
// shows here.
TEST_P(ScanCases, EveryReadSizeGivesTheExpectedListingsAndWarnings) {
  const testing::ListingCase& c = GetParam();
  for (std::size_t most_per_read : {std::size_t{1}, std::size_t{7}, std::size_t{1000},
                                    std::size_t{4099}, std::size_t{1} << 30}) {
    if (most_per_read < 7 && c.input.size() > 100000) {
      continue;  // byte-sized reads of the big cases prove nothing more
    }
    SCOPED_TRACE("reads of at most " + std::to_string(most_per_read) + " bytes");
    StringSource source(c.input, most_per_read);
    MemoryListings out;
    CapturedStream warnings;
    ASSERT_NE(warnings.stream(), nullptr);
    open_listings(out.listings);
    ScanResult result = scan_buildings(source, out.listings, warnings.stream());
    ASSERT_TRUE(close_listings(out.listings));
    EXPECT_EQ(result.status, ScanStatus::kComplete);
    for (int i = 0; i < kListingCount; ++i) {
      EXPECT_EQ(out.files[i].bytes(), c.expected[i]) << kListingNames[i];
    }
    EXPECT_EQ(warnings.text(), c.expected_stderr);
    // Every house is listed or warned about, and counted either way.
    auto warned = std::count(c.expected_stderr.begin(), c.expected_stderr.end(), '\n');
    const std::string& listing = c.expected[static_cast<int>(Listing::kInfoStd)];
    auto listed = std::count(listing.begin(), listing.end(), '\n');
    EXPECT_EQ(result.warnings, warned);
    EXPECT_EQ(result.houses, warned + listed);
  }
}

INSTANTIATE_TEST_SUITE_P(AllCases, ScanCases,
                         ::testing::ValuesIn(testing::all_cases(BUILDING_INDEX_CASES_DIR)),
                         [](const auto& info) { return info.param.name; });

using testing::house_sections;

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
    ScanResult result = scan_buildings(source, out.listings, warnings.stream());
    ASSERT_TRUE(close_listings(out.listings));
    EXPECT_EQ(result.houses, 2);
    EXPECT_EQ(out.files[static_cast<int>(Listing::kInfoStd)].bytes(),
              "0000 [buildings.House$Stale] [Stale.jpg]\r\n");
    EXPECT_EQ(warnings.text(), "static.ini:2: house section without \"House$\"; not listed\n");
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

ScanOutput scan_all(const std::string& input, std::size_t most_per_read) {
  StringSource source(input, most_per_read);
  MemoryListings out;
  CapturedStream warnings;
  open_listings(out.listings);
  ScanResult result = scan_buildings(source, out.listings, warnings.stream());
  EXPECT_TRUE(close_listings(out.listings));
  EXPECT_EQ(result.status, ScanStatus::kComplete);
  ScanOutput output;
  for (int i = 0; i < kListingCount; ++i) {
    output.files[i] = out.files[i].bytes();
  }
  output.warnings = warnings.text();
  output.houses = result.houses;
  output.warned = result.warnings;
  output.read = source.offset();
  return output;
}

// A Ctrl-Z ends the input wherever it falls: in a header's prefix, its
// name, just before or after the "]", between lines, or far past the first
// 64 bytes. The scan must give exactly what the input cut there gives, and
// read no further than the block that holds it.
TEST(Scan, CtrlZEndsTheInputWhereverItFalls) {
  const std::string input =
      "[district]\r\nkey=[value]\r\n[buildings.Plate$Shed]\r\n"
      "[buildings.House$Mill]\r\n[buildings.HouseNoMarker]\n"
      "[buildings.House$Open\r\n[buildings.House$Far_from_the_start]\r\n"
      "[buildings.Plate$Yard]\n[buildings.House$Last]";
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    std::string marked = input.substr(0, cut) + '\x1A' + input.substr(cut);
    for (std::size_t most_per_read : {std::size_t{1}, std::size_t{13}, std::size_t{1} << 20}) {
      SCOPED_TRACE("Ctrl-Z at " + std::to_string(cut) + ", reads of at most " +
                   std::to_string(most_per_read));
      ScanOutput expected = scan_all(input.substr(0, cut), most_per_read);
      ScanOutput got = scan_all(marked, most_per_read);
      for (int i = 0; i < kListingCount; ++i) {
        ASSERT_EQ(got.files[i], expected.files[i]) << kListingNames[i];
      }
      ASSERT_EQ(got.warnings, expected.warnings);
      ASSERT_EQ(got.houses, expected.houses);
      ASSERT_EQ(got.warned, expected.warned);
      if (most_per_read == 1) {
        ASSERT_EQ(got.read, cut + 1) << "read on past the Ctrl-Z";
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
        ScanOutput got = scan_all(input, std::size_t{1} << 20);
        bool listed = end.listed && length <= examined_name - 1;
        const std::string& info = got.files[static_cast<int>(Listing::kInfoStd)];
        if (listed) {
          ASSERT_EQ(info.substr(0, info.find('\n') + 1),
                    "0000 " + prefix + name + "] [" + name + ".jpg]\r\n");
          ASSERT_EQ(got.warnings, "");
        } else {
          ASSERT_EQ(info, "");
          ASSERT_EQ(got.warnings, "static.ini:" + std::to_string(shift > 0 ? 2 : 1) +
                                      ": house section without \"]\" after its name; not listed\n");
        }
      }
    }
  }
}

TEST(ScanFailures, ReadErrorIsNotEndOfInput) {
  StringSource source(house_sections(100), 512, 1024);
  MemoryListings out;
  open_listings(out.listings);
  EXPECT_EQ(scan_buildings(source, out.listings, nullptr).status, ScanStatus::kReadFailed);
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
