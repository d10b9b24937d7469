// The watch for writes to the input, on the real file system: it sees a
// rewrite that leaves size and times as they were, and not the tool's own
// reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "listing_cases.h"
#include "platform.h"

namespace building_index {
namespace {

namespace fs = std::filesystem;

#ifdef __linux__
TEST(FileWatch, SeesARewriteOfTheSameBytesAndNotOurReads) {
  fs::path folder = fs::temp_directory_path() / "building-index-file-watch";
  fs::create_directories(folder);
  fs::path input = folder / "static.ini";
  testing::write_file(input, "[buildings.House$A]\r\n");

  platform::File file;
  ASSERT_FALSE(file.open_for_reading(input.c_str()));
  platform::FileStamp opened;
  ASSERT_FALSE(file.stamp(opened));
  file.watch_for_writes(opened);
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

// A file whose last change is long past needs no watch: any write moves its
// stamp. One changed just now, or stamped ahead of the clock, does.
TEST(FileWatch, WatchesOnlyAFileChangedInTheLastMoments) {
  fs::path folder = fs::temp_directory_path() / "building-index-file-watch-age";
  fs::create_directories(folder);
  fs::path input = folder / "static.ini";
  constexpr std::int64_t kSecond = 1'000'000'000;
  const struct {
    const char* name;
    std::int64_t changed_from_its_stamp;  // added to the real change time
    bool watched;
  } cases[] = {
      {"changed just now", 0, true},
      {"changed an hour ago", -3600 * kSecond, false},
      {"changed ahead of the clock", 3600 * kSecond, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(input, "[buildings.House$A]\r\n");
    platform::File file;
    ASSERT_FALSE(file.open_for_reading(input.c_str()));
    platform::FileStamp opened;
    ASSERT_FALSE(file.stamp(opened));
    opened.changed += c.changed_from_its_stamp;
    file.watch_for_writes(opened);
    {
      std::ofstream in_place(input, std::ios::binary | std::ios::in);
      in_place << "[buildings.House$B]\r\n";
    }
    EXPECT_EQ(file.written_since(), c.watched);
  }
  fs::remove_all(folder);
}
#endif

}  // namespace
}  // namespace building_index
