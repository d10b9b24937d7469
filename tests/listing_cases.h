// The shared table of listing cases: fixture folders on disk plus cases
// built in code (too large or too regular to keep as files).
#pragma once

#include <array>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "listing_files.h"

namespace building_index::testing {

struct ListingCase {
  std::string name;
  std::string input;                                // the bytes of "static.ini"
  std::array<std::string, kListingCount> expected;  // indexed by Listing
  std::string expected_stderr;
};

// Test names say which case failed; the bytes would be too many.
inline void PrintTo(const ListingCase& c, std::ostream* out) {
  *out << c.name;
}

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// "[buildings.House$H0]", "[buildings.House$H1]"... `count` lines, CR LF
// ended: an input whose listings grow with it.
std::string house_sections(int count);

// The path given as `--<option>=PATH` on a test program's command line,
// made absolute; empty when the option is not there.
std::filesystem::path path_option(int argc, char** argv, const std::string& option);

// A name as a gallery page writes it: its caption, and its picture's address
// between "./Images/" and ".jpg".
struct GalleryName {
  std::string name;
  std::string caption;
  std::string address;
};

// Names beyond ASCII: UTF-8, each way of not being UTF-8, and what is read
// in the ANSI code page, here Windows-1252 (Wine's default on Windows).
std::vector<GalleryName> names_beyond_ascii();

// Every case: the folders under `cases_dir`, then the generated ones.
std::vector<ListingCase> all_cases(const std::filesystem::path& cases_dir);

// Inputs with a megabyte run of blanks and mark bytes before a "[": kept out
// of all_cases, whose cases are also scanned a byte at a time.
std::vector<ListingCase> megabyte_runs();

}  // namespace building_index::testing
