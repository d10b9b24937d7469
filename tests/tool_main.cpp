// The entry point of the test programs that start the tool: they are
// given its path as --tool=PATH.
#include <gtest/gtest.h>

#include <cstdio>

#include "launcher.h"
#include "listing_cases.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto tool = building_index::testing::path_option(argc, argv, "tool");
  if (tool.empty()) {
    std::fprintf(stderr, "usage: %s --tool=PATH\n", argv[0]);
    return 2;
  }
  building_index::testing::set_tool(tool);
  return RUN_ALL_TESTS();
}
