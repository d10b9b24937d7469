// The watch for writes to the input, on the real file system: it sees a
// rewrite that leaves size and times as they were, and not the tool's own
// reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "disk_files.h"
#include "listing_cases.h"
#include "platform.h"

namespace building_index {
namespace {

namespace fs = std::filesystem;

#ifdef __linux__
TEST(FileWatch, SeesARewriteOfTheSameBytesAndNotOurReads) {
  // A folder of its own under the build folder, as every test has.
  fs::path folder = fs::current_path() / "file-watch";
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::path input = folder / "static.ini";
  testing::write_file(input, "[buildings.House$A]\r\n");

  platform::File file;
  ASSERT_FALSE(file.open_for_reading(input.c_str()));
  file.watch_for_writes();
  char bytes[64];
  std::size_t got = 0;
  ASSERT_FALSE(file.read(bytes, sizeof bytes, got));
  EXPECT_EQ(got, 21u);
  EXPECT_FALSE(file.written_since()) << "a read is not a write";
  {
    std::ofstream in_place(input, std::ios::binary | std::ios::in);
    in_place << "[buildings.House$A]\r\n";
  }
  EXPECT_TRUE(file.written_since());
  fs::remove_all(folder);
}

#endif

// Only an input larger than one read, changed in the last three seconds
// (or stamped ahead of the clock), is watched: any later write moves its
// stamp, and one read is bracketed by its stamps.
TEST(FileWatch, WatchesOnlyALargeFileChangedInTheLastMoments) {
  constexpr std::int64_t kSecond = platform::kStampTicksPerSecond;
  constexpr std::int64_t kNow = 1'000'000 * kSecond;
  constexpr std::uint64_t kLarge = kReadBlockSize + 1;
  const struct {
    const char* name;
    platform::FileStamp opened;
    bool watched;
  } cases[] = {
      {"changed just now", {true, kLarge, 0, kNow, 0}, true},
      {"changed 2.9 s ago", {true, kLarge, 0, kNow - 29 * kSecond / 10, 0}, true},
      {"changed 3.1 s ago", {true, kLarge, 0, kNow - 31 * kSecond / 10, 0}, false},
      {"changed an hour ago", {true, kLarge, 0, kNow - 3600 * kSecond, 0}, false},
      {"changed ahead of the clock", {true, kLarge, 0, kNow + 3600 * kSecond, 0}, true},
      {"read in one call", {true, kReadBlockSize, 0, kNow, 0}, false},
      {"not a regular file", {false, kLarge, 0, kNow, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(worth_watching(c.opened, kNow), c.watched) << c.name;
  }
}

}  // namespace
}  // namespace building_index
