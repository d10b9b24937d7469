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

}  // namespace
}  // namespace building_index
