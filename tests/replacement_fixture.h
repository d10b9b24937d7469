// The folder the process tests of the replacement work in: an input, old
// listings (one of them private) and files of the user's own, in a folder
// of the test's own under the build folder; and what a complete run leaves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher.h"
#include "listing_cases.h"

namespace building_index::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether two snapshots are the same; where not, the entries that differ,
// by name and size only: listings of megabytes are not printed whole.
inline ::testing::AssertionResult same_entries(const Snapshot& actual, const Snapshot& expected) {
  if (actual == expected) {
    return ::testing::AssertionSuccess();
  }
  auto result = ::testing::AssertionFailure();
  std::set<std::string> names;
  for (const auto& entries : {actual, expected}) {
    for (const auto& [name, description] : entries) {
      names.insert(name);
    }
  }
  for (const std::string& name : names) {
    auto found = actual.find(name);
    auto wanted = expected.find(name);
    if (found == actual.end() || wanted == expected.end() || found->second != wanted->second) {
      result << "\n  " << name << ": "
             << (found == actual.end() ? "missing"
                                       : std::to_string(found->second.size()) + " bytes")
             << ", expected "
             << (wanted == expected.end() ? "none"
                                          : std::to_string(wanted->second.size()) + " bytes");
    }
  }
  return result;
}

inline bool holds_one_of(const fs::path& file, const std::set<std::string>& versions) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return versions.count(bytes.str()) != 0;
}

// Waits for an event the test can see (a file made, a message written),
// never for a time: the bound only keeps a broken run from hanging the suite.
template <typename Condition>
bool wait_for(Condition condition) {
  for (auto until = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(2ms)) {
    if (condition()) {
      return true;
    }
  }
  return false;
}

// Whether `count` of the tool's temporaries ("<listing>.<16 hex>.tmp") exist.
inline bool temporaries_exist(const fs::path& folder, std::size_t count) {
  std::size_t found = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    std::size_t dot = name.find('.', name.find('.') + 1);
    found += name.starts_with("_Static") && name.ends_with(".tmp") && dot != std::string::npos &&
             name.size() - dot == 1 + 16 + 4 &&
             name.find_first_not_of("0123456789abcdef", dot + 1) == name.size() - 4;
  }
  return found == count;
}

// The files named after a failure's first line of `err`, each line of the
// form "could not remove <file>: Input/output error" (removals refused with
// EIO); a line of any other form fails the test.
inline std::set<std::string> files_named_as_not_removed(const std::string& err) {
  constexpr std::string_view kStart = "building-index: could not remove ";
  constexpr std::string_view kEnd = ": Input/output error";
  std::istringstream lines(err);
  std::string line;
  std::getline(lines, line);
  std::set<std::string> named;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(line.starts_with(kStart) && line.ends_with(kEnd)) << line;
    if (line.starts_with(kStart) && line.ends_with(kEnd)) {
      named.insert(line.substr(kStart.size(), line.size() - kStart.size() - kEnd.size()));
    }
  }
  return named;
}

// Names of quotes, which come out six times as long on the pages, and
// enough houses that each listing is written many times before it is done.
inline std::string large_input_with_quotes() {
  std::string input;
  for (int i = 0; i < 30000; ++i) {
    input += "[buildings.House$\"\"\"\"\"\"" + std::to_string(i) + "]\r\n";
  }
  return input;
}

// Two houses the tool warns about, among well-formed ones.
inline std::string input_with_warnings() {
  return house_sections(50) + "[buildings.HouseNoMarker]\r\n" + house_sections(50) +
         "[buildings.House$NoBracket\r\n";
}

class Replacement : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name) {
      c = c == '/' ? '.' : c;
    }
    folder_ = fs::current_path() / "replacement" / name;
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    input_ = house_sections(300);
    new_ = listings_for(input_);
  }
  void TearDown() override {
    if (!HasFailure()) {
      fs::remove_all(folder_);
    }
  }

  // A launch of the tool in this test's folder.
  Launch in_folder() const { return launch_in(folder_); }
  Launch under_strace(std::vector<std::string> options) const {
    Launch launch = in_folder();
    launch.strace = std::move(options);
    return launch;
  }

  // The tool held for `microseconds` as it enters its `when`th read of the
  // input ("1", or a count found by name in a clean run), so that the test
  // can act while it waits there.
  Launch held_in_input_read(const std::string& when, int microseconds) const {
    return under_strace(
        {"-P", (folder_ / "static.ini").string(), "-e", "trace=read", "-e",
         "inject=read:delay_enter=" + std::to_string(microseconds) + ":when=" + when});
  }

  // The lines strace writes of a clean run in a prepared folder, traced
  // with `options`, with the tool's `arguments` (and their `status`): where
  // a fault test finds its injection points by name.
  std::vector<std::string> clean_run_traced(const std::vector<std::string>& options,
                                            const std::vector<std::string>& arguments = {},
                                            int status = 0) {
    prepare();
    fs::path log = folder_.parent_path() / (folder_.filename().string() + ".trace");
    Launch traced = under_strace(options);
    traced.strace_log = log;
    traced.arguments = arguments;
    EXPECT_EQ(run(traced).status, status);
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    in.close();
    fs::remove(log);
    return lines;
  }

  // What a clean run writes for `input`, made in a folder of its own.
  std::map<std::string, std::string> listings_for(const std::string& input) {
    fs::path reference = folder_.parent_path() / (folder_.filename().string() + "-reference");
    fs::remove_all(reference);
    fs::create_directories(reference);
    write_file(reference / "static.ini", input);
    Outcome outcome = run(launch_in(reference));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::map<std::string, std::string> files;
    for (std::string_view name : kListingNames) {
      files[std::string(name)] = read_file(reference / name);
    }
    fs::remove_all(reference);
    return files;
  }

  // The input, old listings (one of them private), and files of the user's
  // own whose names look like the tool's temporaries but are not.
  void prepare() {
    for (const auto& entry : fs::directory_iterator(folder_)) {
      fs::remove_all(entry.path());
    }
    write_file(folder_ / "static.ini", input_);
    for (std::string_view name : kListingNames) {
      write_file(folder_ / name, old_listing(name));
    }
    fs::permissions(folder_ / "_StaticInfoSTD.txt", fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& [name, bytes] : kUsersOwn) {
      write_file(folder_ / name, bytes);
    }
  }

  static std::string old_listing(std::string_view name) {
    return "old " + std::string(name) + "\r\n";
  }

  // Files of the user's own whose names look like the tool's temporaries
  // or kept copies, each missing one part of the pattern: never removed.
  static inline const std::map<std::string, std::string> kUsersOwn = {
      {"_StaticInfoSTD.txt.mine.old", "the user's own"},
      {"notes.0123456789abcdef.tmp", "the user's own too"},
      {"_StaticInfoSTD.txt.ghijklmnopqrstuv.tmp", "not a token of ours"},
      {"_StaticInfoSTD.txt.0123456789abcdef.bak", "not a suffix of ours"},
      {"_StaticInfoSTD.txt.0123456789abcde.tmp", "a token too short"},
      {"_StaticInfoSTD.txtx0123456789abcdef.tmp", "no dot after the name"},
  };

  bool holds_old_or_new(std::string_view name) {
    return holds_one_of(folder_ / name, {old_listing(name), new_[std::string(name)]});
  }

  // The folder after a complete run: the input, the user's files, and the
  // four new listings, the private one still private.
  void expect_complete(const std::map<std::string, std::string>& listings) {
    Snapshot expected = {{"static.ini", "644 " + input_}};
    for (const auto& [name, bytes] : kUsersOwn) {
      expected[name] = "644 " + bytes;
    }
    for (const auto& [name, bytes] : listings) {
      expected[name] = (name == "_StaticInfoSTD.txt" ? "600 " : "644 ") + bytes;
    }
    EXPECT_TRUE(same_entries(snapshot(folder_), expected));
  }

  fs::path folder_;
  std::string input_;
  std::map<std::string, std::string> new_;
};

}  // namespace building_index::testing
