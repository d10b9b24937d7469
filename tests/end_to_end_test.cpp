// Runs the built tool in fresh folders and compares every file it leaves
// there, byte for byte, with what is expected.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher.h"
#include "listing_cases.h"

namespace building_index::testing {
namespace {

namespace fs = std::filesystem;

// How a failed run's message ends when the listings are as before.
constexpr const char* kKept = "; the old listings are kept\n";
// ...and where there were none, or the run failed before it looked.
constexpr const char* kNothingChanged = "; nothing was changed\n";

// What a missing static.ini's message ends with: how to run the tool where
// static.ini is.
constexpr const char* kWhereToRun =
#ifdef _WIN32
    "; nothing was changed; put building-index.exe in the folder of static.ini and run it there, "
    "or drop static.ini on it\n";
#else
    "; nothing was changed; run it in the folder of static.ini, or name it: building-index "
    "<folder>/static.ini\n";
#endif

// A path as the tool's command line takes it: UTF-8.
std::string utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

Outcome run_tool(const fs::path& folder) {
  return run(launch_in(folder));
}

#ifndef _WIN32
// How to start the tool as a user whom permission bits bind: root reads and
// searches any folder, so a run as root is started as nobody; anyone else
// is such a user already. False where root finds no user nobody.
bool as_a_user_bound_by_permissions(std::vector<std::string>& started_under) {
  started_under.clear();
  if (geteuid() != 0) {
    return true;
  }
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) {
    return false;
  }
  started_under = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                   "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
  return true;
}
#endif

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = fs::current_path() / "scratch" / ("run-" + std::to_string(random()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    if (!HasFailure()) {
      fs::remove_all(folder_);
    }
  }

  // Listings left by an earlier run, longer than any new ones.
  void write_old_listings() {
    for (std::string_view name : kListingNames) {
      write_file(folder_ / name, "old " + std::string(name) + std::string(5000, '#') + "\r\n");
    }
  }

  fs::path folder_;
};

// ---- Complete runs -----------------------------------------------------------

class ToolCases : public Scratch, public ::testing::WithParamInterface<testing::ListingCase> {};

TEST_P(ToolCases, WritesExactlyTheFourListings) {
  const testing::ListingCase& c = GetParam();
  write_file(folder_ / "static.ini", c.input);
  write_old_listings();

  Outcome run = run_tool(folder_);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, c.expected_stderr);
  std::map<std::string, std::string> expected = {{"static.ini", c.input}};
  for (int i = 0; i < kListingCount; ++i) {
    expected[std::string(kListingNames[i])] = c.expected[i];
  }
  auto actual = snapshot(folder_, false);
  for (const auto& [name, bytes] : expected) {
    EXPECT_TRUE(actual.count(name) && actual[name] == bytes) << name << " differs or is missing";
  }
  EXPECT_EQ(actual.size(), expected.size()) << "stray files are left in the folder";
}

INSTANTIATE_TEST_SUITE_P(AllCases, ToolCases,
                         ::testing::ValuesIn(testing::all_cases(BUILDING_INDEX_CASES_DIR)),
                         [](const auto& info) { return info.param.name; });

// A megabyte run of blanks and mark bytes before a "[", under a 2 MiB stack
// (the Windows build's own stack is that size): the run ends by itself with
// its listings, and leaves nothing else.
TEST_F(Scratch, MegabyteRunsOfMarkBytesUnderASmallStack) {
  for (const testing::ListingCase& c : testing::megabyte_runs()) {
    SCOPED_TRACE(c.name);
    write_file(folder_ / "static.ini", c.input);
    Launch launch = launch_in(folder_);
    launch.limit = Limit::kStack;
    launch.limit_bytes = 2 * 1024 * 1024;

    Outcome run = testing::run(launch);

    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.expected_stderr);
    Snapshot expected = {{"static.ini", c.input}};
    for (int i = 0; i < kListingCount; ++i) {
      expected[std::string(kListingNames[i])] = c.expected[i];
    }
    EXPECT_TRUE(snapshot(folder_, false) == expected) << "the folder differs";
  }
}

// ---- Folders with more in them than listings -------------------------------

class OddFolder : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    for (testing::ListingCase& c : testing::all_cases(BUILDING_INDEX_CASES_DIR)) {
      if (c.name == "ten_thousand_and_one_houses") {
        case_ = std::move(c);
      }
    }
    write_file(folder_ / "static.ini", case_.input);
  }

  // The folder holds exactly `others` besides the input and four right listings.
  void expect_listings(std::map<std::string, std::string> others = {}) {
    others["static.ini"] = case_.input;
    for (int i = 0; i < kListingCount; ++i) {
      fs::path listing = folder_ / kListingNames[i];
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(listing))) << listing;
      others[std::string(kListingNames[i])] = case_.expected[i];
    }
    EXPECT_EQ(snapshot(folder_, false), others);
  }

  testing::ListingCase case_;
};

// Runs in one folder take turns; on Windows, where each run also meets the
// others' files held open for a moment. (On Linux the runs-at-once tests
// release many runs at one instant.)
#ifdef _WIN32
TEST_F(OddFolder, RunsAtOnceAllSucceed) {
  for (int round = 0; round < 8; ++round) {
    Outcome results[4];
    std::vector<std::thread> runs;
    for (int i = 0; i < 4; ++i) {
      runs.emplace_back([&, i] { results[i] = run_tool(folder_); });
    }
    for (std::thread& run : runs) {
      run.join();
    }
    for (const Outcome& result : results) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
    }
    expect_listings();
  }
}
#endif

// Windows' read-only attribute: Windows neither replaces nor removes such a
// file. (On Linux the replacement tests check every kept permission.)
#ifdef _WIN32
TEST_F(OddFolder, ReadOnlyListingIsReplaced) {
  write_old_listings();
  fs::path listing = folder_ / "_StaticInfoSTD.txt";
  fs::permissions(listing,
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  Outcome run = run_tool(folder_);
  EXPECT_EQ(run.status, 0) << run.err;
  expect_listings();
  // The new listing is read-only like the old one.
  EXPECT_EQ(fs::status(listing).permissions() & fs::perms::owner_write, fs::perms::none);
  fs::permissions(listing, fs::perms::owner_write, fs::perm_options::add);
}
#endif

TEST_F(OddFolder, LinkedListingIsReplacedAndItsTargetLeftAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "making a symbolic link needs administrator rights on Windows";
#else
  write_file(folder_ / "precious.txt", "the user's own file");
  fs::create_symlink("precious.txt", folder_ / "_StaticImagesSTD.html");
  fs::create_directory(folder_ / "album");
  fs::create_directory_symlink("album", folder_ / "_StaticInfoSTD.txt");
  Outcome run = run_tool(folder_);
  EXPECT_EQ(run.status, 0) << run.err;
  expect_listings({{"precious.txt", "the user's own file"}, {"album", "<folder>"}});
#endif
}

// ---- Failed runs leave the folder as it was ----------------------------------

class FailedRun : public Scratch {
 protected:
  // Runs the tool (under `started_under`, where given) and checks the
  // failure: status 1, one message on stderr that starts with
  // `message_start`, and the folder byte for byte as before.
  void expect_failure(const std::string& message_start,
                      const std::vector<std::string>& started_under = {}) {
    auto before = snapshot(folder_);
    Launch launch = launch_in(folder_);
    launch.started_under = started_under;
    Outcome run = testing::run(launch);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(message_start, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(snapshot(folder_), before);
  }
};

// The message names the folder looked in: someone who started the tool in
// the wrong one needs exactly that.
TEST_F(FailedRun, MissingInputCreatesNothingAndNamesTheFolder) {
  expect_failure("building-index: cannot open static.ini in ");
  EXPECT_TRUE(fs::is_empty(folder_));
  Outcome run = run_tool(folder_);
  std::string folder_name = folder_.filename().string();
  EXPECT_NE(run.err.find(folder_name + ": "), std::string::npos) << run.err;
  EXPECT_TRUE(run.err.ends_with(kWhereToRun)) << run.err;
}

// Started from a console, as here, a run that prints a message never waits
// for a key: the command would hang (on Windows the window is not its own).
TEST_F(FailedRun, StartedFromAConsoleItDoesNotWait) {
  Launch launch = launch_in(folder_);
  launch.streams = Streams::kErrorsToTheConsole;
  EXPECT_EQ(run(launch).status, 1);
}

TEST_F(FailedRun, MissingInputKeepsOldListings) {
  write_old_listings();
  expect_failure("building-index: cannot open static.ini in ");
}

// A folder's name longer than the first guess of its length is named whole.
TEST_F(FailedRun, MissingInputNamesALongFolderWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "cmd cannot start a program in a folder past 260 characters";
#else
  folder_ /= std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');
  fs::create_directories(folder_);
  ASSERT_GT(folder_.string().size(), 256u);
  expect_failure("building-index: cannot open static.ini in " + folder_.string() + ": " +
                 std::error_code(ENOENT, std::generic_category()).message() + kWhereToRun);
#endif
}

// Where Explorer hides extensions, static.ini.txt shows as "static.ini":
// a missing static.ini beside such a file says how to rename it; beside a
// folder of that name it says where to run the tool, as anywhere.
TEST_F(FailedRun, MissingInputBesideTextFileSaysHowToRenameIt) {
  const std::string hint =
      "; nothing was changed; static.ini.txt is there: rename it to static.ini (where Explorer "
      "hides extensions, tick View, File name extensions; or type ren static.ini.txt static.ini "
      "in the folder)\n";
  for (bool is_file : {true, false}) {
    SCOPED_TRACE(is_file ? "a file" : "a folder");
    fs::remove_all(folder_ / "static.ini.txt");
    if (is_file) {
      write_file(folder_ / "static.ini.txt", "[buildings.House$Mill]\r\n");
    } else {
      fs::create_directory(folder_ / "static.ini.txt");
    }
    expect_failure("building-index: cannot open static.ini in ");
    Outcome run = run_tool(folder_);
    EXPECT_EQ(run.err.ends_with(hint), is_file) << run.err;
    EXPECT_TRUE(run.err.ends_with(is_file ? hint : kWhereToRun)) << run.err;
  }
}

// A run that fails where no listing existed says that nothing was changed:
// there are no old listings to keep. (A file size limit fails the writes.)
#ifndef _WIN32
TEST_F(FailedRun, FailureWithoutOldListingsSaysNothingWasChanged) {
  write_file(folder_ / "static.ini", house_sections(2000));
  for (bool old_listings : {false, true}) {
    SCOPED_TRACE(old_listings ? "with old listings" : "without");
    if (old_listings) {
      write_old_listings();
    }
    auto before = snapshot(folder_);
    Launch launch = launch_in(folder_);
    launch.limit = Limit::kFileSize;
    launch.limit_bytes = 4096;
    Outcome run = testing::run(launch);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        run.err.starts_with("building-index: cannot write _Static") &&
        run.err.ends_with(": File too large" + std::string(old_listings ? kKept : kNothingChanged)))
        << run.err;
    EXPECT_EQ(snapshot(folder_), before);
  }
}
#endif

// Windows will not open a folder, where POSIX will but cannot read it: the
// message is the same. So it is where POSIX may not open it either.
TEST_F(FailedRun, InputThatIsAFolder) {
  fs::create_directory(folder_ / "static.ini");
  write_old_listings();
  const std::string message =
      "building-index: cannot read static.ini: Is a directory" + std::string(kNothingChanged);
  expect_failure(message);
#ifndef _WIN32
  std::vector<std::string> as_bound_user;
  if (!as_a_user_bound_by_permissions(as_bound_user)) {
    GTEST_SKIP() << "a folder no one may open needs a user whom permission bits bind: as root, "
                    "the user nobody, and there is none here";
  }
  fs::permissions(folder_ / "static.ini", fs::perms::none);
  expect_failure(message, as_bound_user);
  fs::permissions(folder_ / "static.ini", fs::perms::owner_all);
#endif
}

// Holds `file` open in another process without sharing it, until the
// object ends: the helper program hold_open.
#ifdef _WIN32
class HeldByAnotherProgram {
 public:
  explicit HeldByAnotherProgram(const fs::path& file) {
    static int holds = 0;
    std::string event_name = "building-index-test-hold-" + std::to_string(::GetCurrentProcessId()) +
                             "-" + std::to_string(++holds);
    ready_ = ::CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
    std::string line = "\"" BUILDING_INDEX_HOLD_OPEN "\" \"" + file.string() + "\" " + event_name;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (ready_ != nullptr && ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0,
                                              nullptr, nullptr, &startup, &process_)) {
      HANDLE either[] = {ready_, process_.hProcess};
      held_ = ::WaitForMultipleObjects(2, either, FALSE, 30000) == WAIT_OBJECT_0;
    }
  }
  HeldByAnotherProgram(const HeldByAnotherProgram&) = delete;
  HeldByAnotherProgram& operator=(const HeldByAnotherProgram&) = delete;
  ~HeldByAnotherProgram() { release(); }

  bool held() const { return held_; }
  void release() {
    if (process_.hProcess != nullptr) {
      ::TerminateProcess(process_.hProcess, 0);
      ::WaitForSingleObject(process_.hProcess, INFINITE);
      ::CloseHandle(process_.hProcess);
      ::CloseHandle(process_.hThread);
      process_ = {};
    }
    if (ready_ != nullptr) {
      ::CloseHandle(ready_);
      ready_ = nullptr;
    }
  }

 private:
  HANDLE ready_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool held_ = false;
};
#endif

// A listing another program holds open, shared for reading and writing
// but not for deletion (as some editors and viewers do; here the test
// itself), or not shared at all (a helper program): it cannot be replaced,
// and the second name the old listing was given for the switch cannot be
// removed either. A line names every file left, each saying what to do;
// the next run, once the listing is let go, removes it.
#ifdef _WIN32
TEST_F(FailedRun, HeldListingLeavesOnlyNamedFiles) {
  const std::string_view kHint = "; another program may have it open; close it and run again";
  for (bool by_helper : {false, true}) {
    SCOPED_TRACE(by_helper ? "not shared, by another program" : "shared for reading and writing");
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    write_file(folder_ / "static.ini", "[buildings.House$Mill]\r\n");
    write_old_listings();
    auto before = snapshot(folder_);  // before the hold, which may keep it from reading
    const fs::path listing = folder_ / "_StaticInfoSTD.txt";
    HANDLE held = INVALID_HANDLE_VALUE;
    std::optional<HeldByAnotherProgram> helper;
    if (by_helper) {
      helper.emplace(listing);
      ASSERT_TRUE(helper->held());
    } else {
      held = ::CreateFileW(listing.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    Outcome first = run_tool(folder_);
    if (by_helper) {
      helper->release();
    } else {
      ::CloseHandle(held);
    }
    EXPECT_EQ(first.status, 1);
    std::istringstream lines(first.err);
    std::string line;
    std::getline(lines, line);
    EXPECT_TRUE(line.starts_with("building-index: cannot ") &&
                line.find(" _StaticInfoSTD.txt: ") != std::string::npos &&
                line.ends_with("; the old listings are kept" + std::string(kHint)))
        << first.err;
    constexpr std::string_view kLeft = "building-index: could not remove ";
    int left = 0;
    for (; std::getline(lines, line); ++left) {
      ASSERT_TRUE(line.starts_with(kLeft) && line.ends_with(kHint)) << line;
      std::string file = line.substr(kLeft.size(), line.find(": ", kLeft.size()) - kLeft.size());
      EXPECT_TRUE(fs::exists(folder_ / file)) << file;
      before[file] = snapshot(folder_)[file];
    }
    EXPECT_EQ(snapshot(folder_), before) << "a file left but not named: " << first.err;
    EXPECT_EQ(left, 1) << "the old listing's second name, made for the switch";
    Outcome next = run_tool(folder_);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 5);
  }
}
#endif

// A read-only listing that another program holds open cannot be replaced:
// the mark, taken off for the replacement, is put back.
#ifdef _WIN32
TEST_F(FailedRun, HeldReadOnlyListingKeepsItsMark) {
  write_file(folder_ / "static.ini", "[buildings.House$Mill]\r\n");
  write_old_listings();
  const fs::path listing = folder_ / "_StaticInfoSTD.txt";
  ASSERT_TRUE(::SetFileAttributesW(listing.c_str(), FILE_ATTRIBUTE_READONLY));
  // Shared for writing, so that the mark can be taken off (Wine asks that
  // of a change of attributes), but not for deletion, which the rename needs.
  HANDLE held = ::CreateFileW(listing.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Outcome outcome = run_tool(folder_);
  ::CloseHandle(held);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with("building-index: cannot ") &&
              outcome.err.find(" _StaticInfoSTD.txt: ") != std::string::npos)
      << outcome.err;
  EXPECT_EQ(::GetFileAttributesW(listing.c_str()) & FILE_ATTRIBUTE_READONLY,
            DWORD{FILE_ATTRIBUTE_READONLY});
  EXPECT_TRUE(read_file(listing).starts_with("old ")) << "replaced although held";
  (void)::SetFileAttributesW(listing.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The sweep removes only what no one holds open: a leftover that another
// run holds, even one only reading it (a run copying its kept old listing
// back), is left for a later run.
TEST_F(Scratch, SweepLeavesALeftoverAnotherRunReads) {
  write_file(folder_ / "static.ini", "[buildings.House$Mill]\r\n");
  const fs::path kept = folder_ / "_StaticInfoSTD.txt.0123456789abcdef.old";
  write_file(kept, "old listing, being copied back");
  HANDLE read = ::CreateFileW(kept.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(read, INVALID_HANDLE_VALUE);
  Outcome first = run_tool(folder_);
  ::CloseHandle(read);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(fs::exists(kept)) << "removed while another run reads it";
  Outcome next = run_tool(folder_);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_FALSE(fs::exists(kept)) << "left once let go";
}
#endif

// A kept old listing that a killed run left behind is a second name of the
// listing itself, and attributes belong to the file: the sweep that
// removes that name must leave the listing's attributes as they were
// (read-only included, which it takes off only to delete the name), and the
// new listing takes them over.
#ifdef _WIN32
TEST_F(Scratch, SweepKeepsTheListingsAttributes) {
  write_file(folder_ / "static.ini", "[buildings.House$Mill]\r\n");
  write_old_listings();
  const struct {
    const char* listing;
    DWORD attributes;
  } cases[] = {
      // Wine keeps no not-indexed mark; hidden and system stand for it.
      {"_StaticInfoSTD.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {"_StaticInfoZORPlus.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
  };
  constexpr DWORD kShown = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  for (const auto& c : cases) {
    const fs::path listing = folder_ / c.listing;
    const fs::path kept = folder_ / (std::string(c.listing) + ".0123456789abcdef.old");
    ASSERT_TRUE(::CreateHardLinkW(kept.c_str(), listing.c_str(), nullptr)) << c.listing;
    ASSERT_TRUE(::SetFileAttributesW(listing.c_str(), c.attributes)) << c.listing;
    ASSERT_EQ(::GetFileAttributesW(listing.c_str()) & kShown, c.attributes) << c.listing;
  }
  Outcome outcome = run_tool(folder_);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  for (const auto& c : cases) {
    const fs::path listing = folder_ / c.listing;
    EXPECT_FALSE(fs::exists(folder_ / (std::string(c.listing) + ".0123456789abcdef.old")));
    EXPECT_EQ(::GetFileAttributesW(listing.c_str()) & kShown, c.attributes) << c.listing;
    EXPECT_FALSE(read_file(listing).starts_with("old ")) << "not replaced: " << c.listing;
    (void)::SetFileAttributesW(listing.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}
#endif

// A file saved as UTF-16 would scan as no houses at all and replace the
// listings with empty ones: it fails instead, and says how to save it. With
// a byte-order mark or without one.
TEST_F(FailedRun, InputSavedAsUtf16KeepsOldListings) {
  const std::string house = "[buildings.House$Mill]\r\n";
  std::string little_endian, big_endian;
  for (char byte : house) {
    little_endian += {byte, '\0'};
    big_endian += {'\0', byte};
  }
  const struct {
    const char* name;
    std::string input;
  } saved[] = {{"little-endian", "\xFF\xFE" + little_endian},
               {"big-endian", "\xFE\xFF" + big_endian},
               {"only the mark", "\xFF\xFE"},
               {"little-endian without a mark", little_endian},
               {"big-endian without a mark", big_endian}};
  for (const auto& [name, input] : saved) {
    SCOPED_TRACE(name);
    write_file(folder_ / "static.ini", input);
    write_old_listings();
    expect_failure(
        "building-index: static.ini is saved as UTF-16 (\"Unicode\"), which this tool "
        "cannot read; nothing was changed; save it as ANSI or UTF-8 (in Notepad: "
        "File, Save As, Encoding) and run it again\n");
  }
}

#ifndef _WIN32
// In a terminal narrower than a message, the message breaks at spaces and
// its later rows are indented, so no word is cut at the terminal's edge;
// in a wider one, or redirected (above), it stays one line.
TEST_F(Scratch, MessageWiderThanTheTerminalWrapsAtSpaces) {
  write_file(folder_ / "static.ini", std::string("\xFF\xFE[\0", 4));
  const std::string line =
      "building-index: static.ini is saved as UTF-16 (\"Unicode\"), which this tool cannot read; "
      "nothing was changed; save it as ANSI or UTF-8 (in Notepad: File, Save As, Encoding) and "
      "run it again\n";
  const struct {
    unsigned short columns;
    std::string shown;
  } cases[] = {
      {80,
       "building-index: static.ini is saved as UTF-16 (\"Unicode\"), which this tool\n"
       "  cannot read; nothing was changed; save it as ANSI or UTF-8 (in Notepad: File,\n"
       "  Save As, Encoding) and run it again\n"},
      {static_cast<unsigned short>(line.size()), line},
  };
  auto before = snapshot(folder_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    Launch launch = launch_in(folder_);
    launch.streams = Streams::kErrorsToTerminal;
    launch.terminal_columns = c.columns;
    Outcome outcome = run(launch);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.shown);
  }
  EXPECT_EQ(snapshot(folder_), before);
}
#endif

// A NUL byte that does not fall as UTF-16's do only ends its line's text.
TEST_F(Scratch, NulThatIsNotUtf16EndsOnlyItsLine) {
  write_file(folder_ / "static.ini", std::string("A\0\n[buildings.House$A]\r\n", 24));
  Outcome run = run_tool(folder_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(folder_ / "_StaticInfoSTD.txt"), "0000 [buildings.House$A] [A.jpg]\r\n");
}

TEST_F(FailedRun, FolderInTheWayOfAnyListing) {
  write_file(folder_ / "static.ini", "[buildings.House$Mill]\r\n");
  for (std::string_view blocked : kListingNames) {
    SCOPED_TRACE(std::string(blocked));
    write_old_listings();
    fs::remove(folder_ / blocked);
    fs::create_directory(folder_ / blocked);
    write_file(folder_ / blocked / "keep.txt", "the user's own file");
    expect_failure("building-index: cannot replace " + std::string(blocked) + ": ");
    fs::remove_all(folder_ / blocked);
  }
}

// ---- The command line ---------------------------------------------------------

// The help and the version go to standard output with status 0 and change
// nothing; so does every refusal, with status 2.
TEST_F(Scratch, HelpAndVersionChangeNothing) {
  write_file(folder_ / "static.ini", "[buildings.House$Mill]\r\n");
  write_old_listings();
  const std::string version = std::string("building-index ") + BUILDING_INDEX_VERSION + "\n";
  const struct {
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {{"--help"}, 0},          {{"-h"}, 0},     {{"/?"}, 0}, {{"--version"}, 0},
      {{"--help", "extra"}, 2}, {{"--HELP"}, 2}, {{"-v"}, 2}, {{""}, 2},
  };
  auto before = snapshot(folder_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " ..." : ""));
    Launch launch = launch_in(folder_);
    launch.arguments = c.arguments;
    Outcome outcome = run(launch);
    EXPECT_EQ(outcome.status, c.status);
    if (c.arguments[0] == "--version") {
      EXPECT_EQ(outcome.out, version);
      EXPECT_EQ(outcome.err, "");
    } else if (c.status == 0) {
      EXPECT_TRUE(outcome.out.starts_with(version)) << outcome.out;
      for (std::string_view name : {"static.ini", "--version", "README", "folder"}) {
        EXPECT_NE(outcome.out.find(name), std::string::npos) << name;
      }
      for (std::string_view name : kListingNames) {
        EXPECT_NE(outcome.out.find(name), std::string::npos) << name;
      }
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_EQ(outcome.out, "");
      EXPECT_TRUE(outcome.err.ends_with("; nothing was changed (--help tells more)\n") ||
                  outcome.err.ends_with("; nothing was changed (--help lists the options)\n"))
          << outcome.err;
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }
    EXPECT_EQ(snapshot(folder_), before);
  }
}

// One argument, static.ini or its folder, runs the tool in that folder
// (static.ini dropped on the executable comes as its full path); anything
// else is refused with status 2 and changes nothing. Started from another
// folder, which stays empty.
TEST_F(Scratch, OneArgumentIsStaticIniOrItsFolder) {
  testing::ListingCase example;
  for (testing::ListingCase& c : testing::all_cases(BUILDING_INDEX_CASES_DIR)) {
    if (c.name == "worked_example") {
      example = std::move(c);
    }
  }
  const fs::path elsewhere = folder_ / "elsewhere";
  const fs::path town = folder_ / "town";
  const fs::path inner = folder_ / "inner" / "static.ini";  // a folder named static.ini
  const fs::path beyond_ascii = folder_ / fs::path(u8"Jos\u00e9 \u03a0\u03cc\u03bb\u03b7 \u753a");
  const fs::path spaced = folder_ / "my old town";
  for (const fs::path& folder : {elsewhere, town, inner, beyond_ascii, spaced}) {
    fs::create_directories(folder);
  }
  for (const fs::path& folder : {town, inner, beyond_ascii, spaced}) {
    write_file(folder / "static.ini", example.input);
  }
  write_file(town / "static.ini.txt", example.input);
  write_file(folder_ / "notes.txt", "the user's own file");

  const std::string accepted =
      "; give static.ini, the folder that holds it, or nothing for the folder it runs in; "
      "nothing was changed (--help tells more)\n";
  const std::string rename =
      " is not read: it is named static.ini.txt; rename it to static.ini (where Explorer hides "
      "extensions, tick View, File name extensions; or type ren static.ini.txt static.ini in "
      "the folder); nothing was changed\n";
  auto quoted = [](const fs::path& path) { return "building-index: \"" + utf8(path) + "\""; };
  const std::string unknown =
      " is an unknown option; nothing was changed (--help lists the options)\n";
  // A path with spaces, unquoted, comes as several arguments: joined by
  // spaces, they name what is there, and the message shows it quoted.
  auto unquoted = [](std::size_t count, const fs::path& path) {
    return "building-index: " + std::to_string(count) +
           " arguments given, one at most; put a path with spaces in quotes: \"" + utf8(path) +
           "\"";
  };
  const fs::path up = "..";
#ifndef _WIN32
  // A path that cannot be reached, with the system's reason; a long one cut
  // so that the line fits 80 columns up to the quote's end.
  auto unreachable = [](const fs::path& path, const std::string& reason) {
    std::string shown = utf8(path);
    constexpr std::size_t kRoom = 79 - std::string_view("building-index: cannot reach \"\"").size();
    if (shown.size() > kRoom) {
      shown = shown.substr(0, kRoom - 3) + "...";
    }
    return "building-index: cannot reach \"" + shown + "\": " + reason + kNothingChanged;
  };
  const fs::path locked = folder_ / "locked";
  fs::create_directories(locked / "sub");
  write_file(locked / "sub" / "static.ini", example.input);
  // Beside the folder, whose snapshot would follow it.
  const fs::path loop = folder_.parent_path() / (folder_.filename().string() + ".loop");
  fs::create_directory_symlink(loop.filename(), loop);
  std::string past_the_limit = utf8(up / "town") + "/";
  while (past_the_limit.size() <= 4096) {
    past_the_limit += "./";
  }
  std::vector<std::string> as_bound_user;
  const bool bound_user_found = as_a_user_bound_by_permissions(as_bound_user);
#endif
  const struct {
    const char* what;
    std::vector<fs::path> arguments;
    fs::path runs_in;     // where the listings are made; empty where refused
    std::string refusal;  // the message of a refusal
    int status = 2;       // of a refusal
    // Run by a user whom permission bits bind, with `locked` closed to all.
    bool locked = false;
  } cases[] = {
      {"static.ini by its full path", {town / "static.ini"}, town, {}},
      {"static.ini by a relative path", {up / "town" / "static.ini"}, town, {}},
      {"a folder", {town}, town, {}},
      {"a folder by a relative path", {up / "town"}, town, {}},
      {"a folder named static.ini", {inner}, inner, {}},
      {"a folder named beyond ASCII", {beyond_ascii}, beyond_ascii, {}},
      {"static.ini in a folder named beyond ASCII",
       {beyond_ascii / "static.ini"},
       beyond_ascii,
       {}},
#ifdef _WIN32
      {"STATIC.INI", {town / "STATIC.INI"}, town, {}},
#else
      {"STATIC.INI",
       {town / "STATIC.INI"},
       {},
       quoted(town / "STATIC.INI") + " is not there" + accepted},
#endif
      {"static.ini.txt", {town / "static.ini.txt"}, {}, quoted(town / "static.ini.txt") + rename},
      {"static.ini.txt that is not there",
       {elsewhere / "static.ini.txt"},
       {},
       quoted(elsewhere / "static.ini.txt") + " is not there" + accepted},
      {"another file",
       {folder_ / "notes.txt"},
       {},
       quoted(folder_ / "notes.txt") + " is not static.ini or a folder" + accepted},
      {"a missing path",
       {folder_ / "gone"},
       {},
       quoted(folder_ / "gone") + " is not there" + accepted},
      {"static.ini in a missing folder",
       {folder_ / "gone" / "static.ini"},
       {},
       quoted(folder_ / "gone" / "static.ini") + " is not there" + accepted},
      {"two arguments",
       {town / "static.ini", town},
       {},
       "building-index: 2 arguments given, one at most" + accepted},
      {"a folder with spaces, unquoted",
       {folder_ / "my", "old", "town"},
       {},
       unquoted(3, spaced) + accepted},
      {"static.ini in a folder with spaces, unquoted",
       {folder_ / "my", "old", fs::path("town") / "static.ini"},
       {},
       unquoted(3, spaced / "static.ini") + accepted},
      {"a mistyped option", {"--Help"}, {}, "building-index: \"--Help\"" + unknown},
      {"a short option it does not know", {"-v"}, {}, "building-index: \"-v\"" + unknown},
      // Windows takes no "?" in a name: the system refuses the name itself.
      {"an option holding what no name can", {"-?"}, {}, "building-index: \"-?\"" + unknown},
      {"an option before static.ini in a folder not there",
       {fs::path("-x") / "static.ini"},
       {},
       quoted(fs::path("-x") / "static.ini") + unknown},
#ifdef _WIN32
      {"a mistyped option, Windows style", {"/help"}, {}, "building-index: \"/help\"" + unknown},
#else
      {"a path from the root that is not there",
       {"/help"},
       {},
       "building-index: \"/help\" is not there" + accepted},
#endif
#ifndef _WIN32
      // There, but out of reach: only a name that is not there is called so.
      {"a folder on the way without permission",
       {up / "locked" / "sub"},
       {},
       unreachable(up / "locked" / "sub", "Permission denied"),
       1,
       true},
      {"a path longer than the system takes",
       {past_the_limit},
       {},
       unreachable(past_the_limit, "File name too long"),
       1},
      {"a loop of links",
       {up / up / loop.filename()},
       {},
       unreachable(up / up / loop.filename(), "Too many levels of symbolic links"),
       1},
      {"static.ini with a separator after it",
       {up / "town" / "static.ini" / ""},
       {},
       unreachable(up / "town" / "static.ini" / "", "Not a directory"),
       1},
#endif
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = snapshot(folder_);
    Launch launch = launch_in(elsewhere);
    for (const fs::path& argument : c.arguments) {
      launch.arguments.push_back(utf8(argument));
    }
#ifndef _WIN32
    if (c.locked && !bound_user_found) {
      skipped = c.what;
      continue;
    }
    if (c.locked) {
      launch.started_under = as_bound_user;
      fs::permissions(locked, fs::perms::none);
    }
#endif
    Outcome outcome = run(launch);
#ifndef _WIN32
    fs::permissions(locked, fs::perms::owner_all);
#endif
    EXPECT_EQ(outcome.out, "");
    if (c.runs_in.empty()) {
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(outcome.err, c.refusal);
      EXPECT_EQ(snapshot(folder_), before);
      continue;
    }
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, example.expected_stderr);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    for (int i = 0; i < kListingCount; ++i) {
      fs::path listing = c.runs_in / kListingNames[i];
      EXPECT_EQ(read_file(listing), example.expected[i]) << kListingNames[i];
      fs::remove(listing);
    }
    EXPECT_EQ(snapshot(folder_), before);
  }
#ifndef _WIN32
  fs::remove(loop);
#endif
  if (!skipped.empty()) {
    GTEST_SKIP() << "\"" << skipped << "\" needs a user whom permission bits bind: as root, "
                 << "the user nobody, and there is none here";
  }
}

// A quoted folder that ends in a backslash, as PowerShell completes a name
// with a space and as a drive's root is typed, reaches the tool with that
// backslash read as escaping the closing quote. The tool is started with
// the exact command line by a helper: the launcher's own quoting would
// hide the case. The root is that of the drive the tests run on, which
// holds no static.ini: the run fails there, where read as drive's current
// folder (this test's empty one) it would fail elsewhere.
#ifdef _WIN32
TEST_F(Scratch, QuotedFolderEndingInABackslash) {
  testing::ListingCase example;
  for (testing::ListingCase& c : testing::all_cases(BUILDING_INDEX_CASES_DIR)) {
    if (c.name == "worked_example") {
      example = std::move(c);
    }
  }
  const fs::path elsewhere = folder_ / "elsewhere";
  const fs::path town = folder_ / "My Town";
  fs::create_directories(elsewhere);
  fs::create_directories(town);
  write_file(town / "static.ini", example.input);
  const std::wstring root = folder_.root_name().wstring() + L"\\";
  const struct {
    const char* what;
    std::wstring arguments;  // the command line after the tool's name, exactly
    fs::path runs_in;        // where the listings are made; empty where the run fails
    std::string error_start;
  } cases[] = {
      {"a folder with a space", L"\"" + town.wstring() + L"\\\"", town, {}},
      {"its backslash doubled", L"\"" + town.wstring() + L"\\\\\"", town, {}},
      {"the drive's root",
       L"\"" + root + L"\"",
       {},
       "building-index: cannot open static.ini in " + utf8(fs::path(root)) + ": "},
  };
  const fs::path tool = testing::tool();
  testing::set_tool(fs::absolute(BUILDING_INDEX_EXACT_COMMAND_LINE));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(::SetEnvironmentVariableW(L"BUILDING_INDEX_EXACT_ARGUMENTS", c.arguments.c_str()));
    Launch launch = launch_in(elsewhere);
    launch.arguments = {utf8(tool)};
    Outcome outcome = run(launch);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (c.runs_in.empty()) {
      EXPECT_EQ(outcome.status, 1);
      // The root holds no static.ini: the line says what to do about that.
      EXPECT_TRUE(outcome.err.starts_with(c.error_start) &&
                  outcome.err.ends_with("; nothing was changed; put building-index.exe in the "
                                        "folder of static.ini and run it there, or drop "
                                        "static.ini on it\n"))
          << outcome.err;
      continue;
    }
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, example.expected_stderr);
    for (int i = 0; i < kListingCount; ++i) {
      fs::path listing = c.runs_in / kListingNames[i];
      EXPECT_EQ(read_file(listing), example.expected[i]) << kListingNames[i];
      fs::remove(listing);
    }
  }
  testing::set_tool(tool);
  (void)::SetEnvironmentVariableW(L"BUILDING_INDEX_EXACT_ARGUMENTS", nullptr);
}
#endif

// Where static.ini is missing, the message names the folder the argument
// gave (as UTF-8, also on Windows, where the errors go to a file here).
TEST_F(Scratch, ArgumentFolderIsNamedWhereStaticIniIsMissing) {
  const fs::path folder = folder_ / fs::path(u8"\u753a");
  fs::create_directories(folder);
  Launch launch = launch_in(folder_);
  launch.arguments = {utf8(folder / "static.ini")};
  Outcome outcome = run(launch);
  EXPECT_EQ(outcome.status, 1);
  std::string start = "building-index: cannot open static.ini in ";
  EXPECT_TRUE(outcome.err.starts_with(start)) << outcome.err;
  EXPECT_TRUE(outcome.err.find(utf8(folder.filename()) + ": ") != std::string::npos) << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with(kWhereToRun)) << outcome.err;
  EXPECT_TRUE(fs::is_empty(folder));
}

// ---- The picture check --------------------------------------------------------

// A path as the check shows it: with the system's separator.
std::string shown(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

Launch checking_pictures(const fs::path& folder, std::vector<std::string> more = {}) {
  Launch launch = launch_in(folder);
  launch.arguments = {"--check-pictures"};
  launch.arguments.insert(launch.arguments.end(), more.begin(), more.end());
  return launch;
}

// Houses whose pictures are there in every way a browser finds them, and
// missing in every way it does not; a line each missing one, in the order
// of the input, then the count, status 3. The listings and the warnings are
// those of a run without the check, and a run without it writes nothing to
// standard output.
TEST_F(Scratch, PictureCheckNamesEachMissingPicture) {
  std::string input =
      "[buildings.House$Mill]\r\n"                    // 1: there
      "[buildings.House$Bakery]\r\n"                  // 2: missing
      "[buildings.House$Gone]\r\n"                    // 3: missing, its .png there
      "[buildings.House$Folder]\r\n"                  // 4: a folder by the name
      "[buildings.House$A:B]\r\n"                     // 5: no Windows file has the name
      "[buildings.House$]\r\n"                        // 6: empty: Images/.jpg
      "[buildings.Plate$Bridge]\r\n"                  // 7
      "[buildings.House$sub\\..\\..\\Top]\r\n"        // 8: beside the listings, there
      "[buildings.HouseNoMarker]\r\n"                 // 9: not listed
      "[buildings.House$Caf\xE9]\r\n"                 // 10: there, in UTF-8
      "[buildings.House$Old Mill #2 50% & 'Co']\r\n"  // 11: there
      "[buildings.House$sub/Deep]\r\n";               // 12: there
  std::string expected_out = "static.ini:2: no picture: " + shown("Images/Bakery.jpg") + "\n" +
                             "static.ini:3: no picture: " + shown("Images/Gone.jpg") + " (" +
                             shown("Images/Gone.png") + " is there; the page links .jpg)\n" +
                             "static.ini:4: no picture: " + shown("Images/Folder.jpg") + "\n" +
                             "static.ini:5: no Windows file can be named \"" +
                             shown("Images/A:B.jpg") + "\"; rename the section\n" +
                             "static.ini:6: no picture: " + shown("Images/.jpg") + "\n";
  int houses = 10;
  int missing = 5;
  fs::create_directories(folder_ / "Images" / "Folder.jpg");
  fs::create_directories(folder_ / "Images" / "sub");
  for (const char* there :
       {"Images/Mill.jpg", "Images/Gone.png", "Top.jpg", "Images/Caf\xC3\xA9.jpg",
        "Images/Old Mill #2 50% & 'Co'.jpg", "Images/sub/Deep.jpg"}) {
    write_file(folder_ / fs::path(std::u8string(there, there + std::strlen(there))), "picture");
  }
#ifndef _WIN32
  // Found through a link; a dangling link and a capital .JPG are not the picture.
  input += "[buildings.House$Linked]\r\n[buildings.House$Dangling]\r\n[buildings.House$Shout]\r\n";
  fs::create_symlink("Mill.jpg", folder_ / "Images" / "Linked.jpg");
  fs::create_symlink("Nowhere.jpg", folder_ / "Images" / "Dangling.jpg");
  write_file(folder_ / "Images" / "Shout.JPG", "picture");
  expected_out +=
      "static.ini:14: no picture: Images/Dangling.jpg\n"
      "static.ini:15: no picture: Images/Shout.jpg (Images/Shout.JPG is there; the "
      "page links .jpg)\n";
  houses += 3;
  missing += 2;
#endif
  write_file(folder_ / "static.ini", input);
  write_old_listings();

  Outcome checked = run(checking_pictures(folder_));
  auto after_check = snapshot(folder_);
  Outcome plain = run_tool(folder_);

  EXPECT_EQ(checked.status, 3);
  EXPECT_EQ(checked.out, expected_out + std::to_string(missing) + " of " + std::to_string(houses) +
                             " houses have no picture in Images\n");
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(checked.err, plain.err);
  EXPECT_NE(plain.err.find("static.ini:6: listed, but its name is empty"), std::string::npos);
  EXPECT_EQ(snapshot(folder_), after_check);
  EXPECT_FALSE(read_file(folder_ / "_StaticInfoSTD.txt").starts_with("old "));
}

// Every picture there: status 0 and the count. Where no picture can be
// there (no folder Images, a file by that name), one line says so with the
// count, status 3; the listings are written either way. With no house,
// nothing is missing.
TEST_F(Scratch, PictureCheckCountsAndItsStatus) {
  write_file(folder_ / "static.ini", "[buildings.House$Mill]\n[buildings.House$Bakery]\n");
  const struct {
    std::string images;  // "folder", "file" or "none"
    std::string out;
    int status;
  } cases[] = {
      {"folder", "all 2 houses have their picture in Images\n", 0},
      {"none", "2 of 2 houses have no picture: there is no folder Images\n", 3},
      {"file", "2 of 2 houses have no picture: Images is not a folder\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.images);
    fs::remove_all(folder_ / "Images");
    if (c.images == "folder") {
      fs::create_directories(folder_ / "Images");
      write_file(folder_ / "Images" / "Mill.jpg", "picture");
      write_file(folder_ / "Images" / "Bakery.jpg", "picture");
    } else if (c.images == "file") {
      write_file(folder_ / "Images", "not a folder");
    }
    for (std::string_view name : kListingNames) {
      fs::remove(folder_ / name);
    }
    Outcome outcome = run(checking_pictures(folder_));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(fs::exists(folder_ / "_StaticImagesSTD.html"));
  }
  write_file(folder_ / "static.ini", "[buildings.Plate$Bridge]\n");
  Outcome outcome = run(checking_pictures(folder_));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "0 of 0 houses have no picture: Images is not a folder\n");
}

// The option comes first; the rest of the command line is read as without
// it: static.ini or its folder from elsewhere, the help, and refusals.
TEST_F(Scratch, PictureCheckTakesTheCommandLineAsBefore) {
  const fs::path gallery = folder_ / "gallery with spaces";
  fs::create_directories(gallery / "Images");
  write_file(gallery / "static.ini", "[buildings.House$Mill]\n");
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(elsewhere);
  const std::string missing = "static.ini:1: no picture: " + shown("Images/Mill.jpg") +
                              "\n1 of 1 houses has no picture in Images\n";
  const struct {
    std::vector<std::string> more;
    int status;
    std::string out;
  } cases[] = {
      {{utf8(gallery)}, 3, missing},
      {{utf8(gallery / "static.ini")}, 3, missing},
      {{utf8(gallery), "extra"}, 2, ""},
      {{utf8(elsewhere / "other.ini")}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.more[0]);
    Outcome outcome = run(checking_pictures(elsewhere, c.more));
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
  Outcome help = run(checking_pictures(elsewhere, {"--help"}));
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--check-pictures"), std::string::npos) << help.out;
  Launch after = launch_in(gallery);
  after.arguments = {".", "--check-pictures"};
  EXPECT_EQ(run(after).status, 2);
}

// A failed run keeps its status and its message; the lines it wrote stand,
// but no count follows, as the listings were not replaced.
TEST_F(Scratch, PictureCheckOfAFailedRunKeepsItsStatus) {
  write_file(folder_ / "static.ini", "[buildings.House$Mill]\n");
  fs::create_directories(folder_ / "Images");
  fs::create_directories(folder_ / "_StaticInfoSTD.txt" / "in the way");
  Outcome outcome = run(checking_pictures(folder_));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "static.ini:1: no picture: " + shown("Images/Mill.jpg") + "\n");
  EXPECT_TRUE(outcome.err.starts_with("building-index: ")) << outcome.err;
}

#ifndef _WIN32
// A picture the user cannot read is missing; an Images the user cannot
// read is said once. Run as another user: root reads everything.
TEST_F(Scratch, PictureCheckUnreadableIsMissing) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "running as another user needs root";
  }
  write_file(folder_ / "static.ini", "[buildings.House$Mill]\n[buildings.House$Secret]\n");
  fs::create_directories(folder_ / "Images");
  write_file(folder_ / "Images" / "Mill.jpg", "picture");
  write_file(folder_ / "Images" / "Secret.jpg", "picture");
  for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
    ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chown(folder_.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((folder_ / "Images" / "Secret.jpg").c_str(), 0200), 0);
  Launch launch = checking_pictures(folder_);
  launch.started_under = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  Outcome outcome = run(launch);
  EXPECT_EQ(outcome.status, 3) << outcome.err;
  EXPECT_EQ(outcome.out,
            "static.ini:2: no picture: Images/Secret.jpg\n"
            "1 of 2 houses has no picture in Images\n");
  ASSERT_EQ(chmod((folder_ / "Images").c_str(), 0300), 0);
  outcome = run(launch);
  EXPECT_EQ(outcome.status, 3) << outcome.err;
  EXPECT_EQ(outcome.out,
            "2 of 2 houses have no picture: cannot read the folder Images: Permission denied\n");
  ASSERT_EQ(chmod((folder_ / "Images").c_str(), 0755), 0);
}

// With its standard streams closed the check changes nothing of the run.
TEST_F(Scratch, PictureCheckWithClosedStreams) {
  write_file(folder_ / "static.ini", "[buildings.House$Mill]\n");
  Launch launch = checking_pictures(folder_);
  launch.streams = Streams::kClosed;
  Outcome outcome = run(launch);
  EXPECT_EQ(outcome.status, 3);
  EXPECT_TRUE(fs::exists(folder_ / "_StaticImagesSTD.html"));
}
#endif

}  // namespace
}  // namespace building_index::testing
