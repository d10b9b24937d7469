// The scan and the listings driven from memory, with the input cut into
// reads of many sizes so that every line meets a block boundary somewhere.
#include <gtest/gtest.h>

#include <string>

#include "building_scan.h"
#include "listing_cases.h"
#include "memory_streams.h"

namespace building_index {
namespace {

using testing::MemoryListings;
using testing::MemorySink;
using testing::StringSource;

class ScanCases : public ::testing::TestWithParam<testing::ListingCase> {};

TEST_P(ScanCases, EveryReadSizeGivesTheExpectedListings) {
  const testing::ListingCase& c = GetParam();
  for (std::size_t most_per_read : {std::size_t{1}, std::size_t{7}, std::size_t{1000},
                                    std::size_t{4099}, std::size_t{1} << 30}) {
    if (most_per_read < 7 && c.input.size() > 100000) {
      continue;  // byte-sized reads of the big cases prove nothing more
    }
    SCOPED_TRACE("reads of at most " + std::to_string(most_per_read) + " bytes");
    StringSource source(c.input, most_per_read);
    MemoryListings out;
    open_listings(out.listings);
    ScanResult result = scan_buildings(source, out.listings, nullptr);
    ASSERT_TRUE(close_listings(out.listings));
    EXPECT_EQ(result.status, ScanStatus::kComplete);
    for (int i = 0; i < kListingCount; ++i) {
      EXPECT_EQ(out.files[i].bytes(), c.expected[i]) << kListingNames[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllCases, ScanCases,
                         ::testing::ValuesIn(testing::all_cases(BUILDING_INDEX_CASES_DIR)),
                         [](const auto& info) { return info.param.name; });

using testing::house_sections;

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
  ByteSink* sinks[kListingCount] = {&files[0], &files[1], &files[2], &files[3]};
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
