// The tool started in hostile ways: its standard streams closed, its errors
// to a pipe nobody reads, under file size and memory limits, and stopped by
// a signal mid-read or during the switch of the names.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "replacement_fixture.h"

namespace building_index::testing {
namespace {

// ---- Standard streams ----------------------------------------------------------

// With no standard streams, the first file opened would get descriptor 2
// and the warnings would land in a listing. Without /proc (a mount
// namespace of its own, where the tool can set no watch on its input), one
// file fewer is open before the listings'.
TEST_F(Replacement, ClosedStandardStreamsKeepWarningsOutOfTheListings) {
  // More than one read, and written just now: watched where it can be.
  input_ = std::string(300000, '\n') + input_with_warnings();
  new_ = listings_for(input_);
  for (bool without_proc : {false, true}) {
    SCOPED_TRACE(without_proc ? "no watch on the input" : "as usual");
    if (without_proc && std::getenv("ASAN_OPTIONS") != nullptr) {
      continue;  // a sanitized build cannot start without /proc
    }
    if (without_proc && !can_run_without_proc()) {
      continue;  // no mount namespace here: the run as usual still counts
    }
    prepare();
    Launch launch = in_folder();
    launch.streams = Streams::kClosed;
    launch.without_proc = without_proc;
    Outcome outcome = run(launch);
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.exited << " " << outcome.status;
    expect_complete(new_);
  }
}

// A reader that went away (`building-index 2>&1 | head -1`) must not stop
// the run: the warnings are lost, the listings are not.
TEST_F(Replacement, WarningsToAClosedPipeDoNotStopTheRun) {
  input_ = input_with_warnings();
  new_ = listings_for(input_);
  prepare();
  Launch launch = in_folder();
  launch.streams = Streams::kErrorsToGonePipe;
  Outcome outcome = run(launch);
  EXPECT_TRUE(outcome.exited && outcome.status == 0)
      << (outcome.exited ? "exit status" : sigabbrev_np(outcome.status)) << " " << outcome.status;
  expect_complete(new_);
}

// ---- Limits ------------------------------------------------------------------------

// Under a file size limit, the signal a write past it raises is ignored;
// the write fails, is said, and the old set stays.
TEST_F(Replacement, FileSizeLimitFailsTheRunWithAMessage) {
  // Names of quotes: each becomes "&quot;" on the pages, which come out
  // far larger than the text listings.
  input_.clear();
  for (int i = 0; i < 200; ++i) {
    input_ += "[buildings.House$\"\"\"\"\"\"\"\"" + std::to_string(i) + "]\r\n";
  }
  new_ = listings_for(input_);
  std::size_t text = new_["_StaticInfoSTD.txt"].size();
  std::size_t page = new_["_StaticImagesSTD.html"].size();
  ASSERT_LT(text + 1024, page);
  // Each listing is written whole when completed, in the listings' order:
  // a text listing, then a page.
  const struct {
    std::size_t bytes;
    const char* first_too_large;
  } limits[] = {{text / 2, "_StaticInfoZORPlus.txt"}, {text + 512, "_StaticImagesZOPPlus.html"}};
  for (const auto& limit : limits) {
    SCOPED_TRACE("a limit of " + std::to_string(limit.bytes) + " bytes");
    prepare();
    auto before = snapshot(folder_);
    Launch launch = in_folder();
    launch.limit = Limit::kFileSize;
    launch.limit_bytes = limit.bytes;
    Outcome outcome = run(launch);
    EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.status;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, std::string("building-index: cannot write ") + limit.first_too_large +
                               ": File too large; the old listings are kept\n");
    EXPECT_EQ(snapshot(folder_), before);
  }
}

// Address space limits from small to ample: every run either completes or
// fails with "out of memory" and leaves the folder as it was; none aborts.
// Memory refused before the listings are looked at changed nothing (the
// limits here reach no later allocation: the run takes what it needs
// first); after, the old listings are kept, and where there were none,
// nothing changed.
TEST_F(Replacement, MemoryRefusedFailsCleanly) {
  if (std::getenv("ASAN_OPTIONS") != nullptr) {
    GTEST_SKIP() << "a sanitized build reserves terabytes of address space at start";
  }
  for (bool old_listings : {true, false}) {
    SCOPED_TRACE(old_listings ? "old listings there" : "no listing there yet");
    prepare();
    if (!old_listings) {
      for (std::string_view name : kListingNames) {
        fs::remove(folder_ / name);
      }
    }
    const std::string nothing_changed = "building-index: out of memory; nothing was changed\n";
    const std::string kept = "building-index: out of memory; the old listings are kept\n";
    auto before = snapshot(folder_);
    int out_of_memory = 0;
    int complete = 0;
    for (int kib = 1024; kib <= 16384 && complete == 0; kib += 128) {
      SCOPED_TRACE("an address space of " + std::to_string(kib) + " KiB");
      Launch launch = in_folder();
      launch.limit = Limit::kAddressSpace;
      launch.limit_bytes = static_cast<unsigned long long>(kib) * 1024;
      Outcome outcome = run(launch);
      ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.status << ": " << outcome.err;
      if (outcome.status == 0) {
        ++complete;
        if (old_listings) {
          expect_complete(new_);
        }
      } else if (outcome.err == nothing_changed || (old_listings && outcome.err == kept)) {
        ++out_of_memory;
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(snapshot(folder_), before);
      } else {
        // Too little even to load the program.
        EXPECT_EQ(outcome.status, 127) << outcome.err;
        EXPECT_EQ(snapshot(folder_), before);
      }
    }
    EXPECT_GT(out_of_memory, 0) << "no limit reached the tool's own allocations";
    EXPECT_EQ(complete, 1) << "no limit was ample";
  }
}

// strace's options that make each allocation an mmap of its own (glibc's
// threshold 0), so that a test can count them in a clean run.
const std::vector<std::string> kEachAllocationMapped = {
    "-E", "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=0"};

// The same, with every mmap and brk refused after the `maps` and `breaks`
// a clean run made up to the point the test picks.
std::vector<std::string> memory_refused_after(int maps, int breaks) {
  std::vector<std::string> options = kEachAllocationMapped;
  options.insert(options.end(),
                 {"-e", "inject=mmap:error=ENOMEM:when=" + std::to_string(maps + 1) + "+", "-e",
                  "inject=brk:error=ENOMEM:when=" + std::to_string(breaks + 1) + "+"});
  return options;
}

// Memory refused once the temporaries are made, with a clean-up that can
// remove nothing: each file left is named, as any failed run names it. The
// only allocation then is a failure's message; glibc is told to map every
// allocation on its own, and every mmap and brk from the first listing
// write on is refused, with that write (a full disk).
TEST_F(Replacement, MemoryRefusedAfterTheTemporariesNamesWhatIsLeft) {
  if (std::getenv("ASAN_OPTIONS") != nullptr) {
    GTEST_SKIP() << "a sanitized build allocates through its own allocator";
  }
  std::vector<std::string> tracing = kEachAllocationMapped;
  tracing.insert(tracing.end(), {"-y", "-e", "trace=mmap,brk,write"});
  int maps = 0;
  int breaks = 0;
  int writes = 0;
  bool listing_written = false;
  for (const std::string& line : clean_run_traced(tracing)) {
    maps += line.find(" mmap(") != std::string::npos;
    breaks += line.find(" brk(") != std::string::npos;
    if (line.find(" write(") != std::string::npos) {
      ++writes;
      listing_written = line.find(".tmp>") != std::string::npos;
    }
    if (listing_written) {
      break;
    }
  }
  ASSERT_TRUE(listing_written);
  prepare();
  auto before = snapshot(folder_);
  std::vector<std::string> options = memory_refused_after(maps, breaks);
  options.insert(options.end(), {"-e", "inject=write:error=ENOSPC:when=" + std::to_string(writes),
                                 "-e", "inject=unlink:error=EIO"});
  Outcome outcome = run(under_strace(options));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with("building-index: out of memory; the old listings are kept\n"))
      << outcome.err;
  std::set<std::string> named = files_named_as_not_removed(outcome.err);
  std::set<std::string> left;
  for (const auto& [file, description] : snapshot(folder_)) {
    if (!before.count(file)) {
      left.insert(file);
    }
  }
  EXPECT_EQ(left.size(), std::size_t{kListingCount});
  EXPECT_EQ(named, left);
  Outcome next = run(in_folder());
  EXPECT_EQ(next.status, 0) << next.err;
  expect_complete(new_);
}

// Memory refused after a failed switch was rolled back, where the folder
// could not be flushed after the put-back: that line names no file, and is
// laid out as any run's. The second listing's switch fails, and every flush
// and every mmap and brk from there on (each allocation mapped on its own):
// the failure's own message cannot be made.
TEST_F(Replacement, MemoryRefusedAfterARollBackSaysWhatFailed) {
  if (std::getenv("ASAN_OPTIONS") != nullptr) {
    GTEST_SKIP() << "a sanitized build allocates through its own allocator";
  }
  std::vector<std::string> tracing = kEachAllocationMapped;
  tracing.insert(tracing.end(), {"-y", "-e", "trace=mmap,brk,rename,fsync"});
  // The calls before the second rename of a temporary to its listing's name.
  std::map<std::string, int> calls;
  int switches = 0;
  for (const std::string& line : clean_run_traced(tracing)) {
    if (line.find(" rename(") != std::string::npos &&
        line.find(".tmp\", \"_Static") != std::string::npos && ++switches == 2) {
      break;
    }
    for (std::string call : {"rename", "fsync", "mmap", "brk"}) {
      calls[call] += line.find(" " + call + "(") != std::string::npos;
    }
  }
  ASSERT_EQ(switches, 2);
  prepare();
  auto before = snapshot(folder_);
  auto from_then_on = [&](const std::string& call, const std::string& error, bool only_that) {
    return "inject=" + call + ":error=" + error + ":when=" + std::to_string(calls[call] + 1) +
           (only_that ? "" : "+");
  };
  std::vector<std::string> options = kEachAllocationMapped;
  options.insert(
      options.end(),
      {"-e", from_then_on("rename", "EIO", true), "-e", from_then_on("fsync", "EIO", false), "-e",
       from_then_on("mmap", "ENOMEM", false), "-e", from_then_on("brk", "ENOMEM", false)});
  Outcome outcome = run(under_strace(options));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "building-index: out of memory; the old listings are kept\n"
            "building-index: could not flush the folder after putting back the old listings: "
            "Input/output error\n");
  EXPECT_TRUE(same_entries(snapshot(folder_), before));
}

// Memory refused once the listings took their places, as the picture
// check makes its count (every mmap and brk from the fourth listing's
// rename on, each allocation mapped on its own): the new listings stay, and
// the line says so, not that the old ones are kept.
TEST_F(Replacement, MemoryRefusedAfterTheSwitchSaysTheNewListingsAreInPlace) {
  if (std::getenv("ASAN_OPTIONS") != nullptr) {
    GTEST_SKIP() << "a sanitized build allocates through its own allocator";
  }
  std::vector<std::string> tracing = kEachAllocationMapped;
  tracing.insert(tracing.end(), {"-y", "-e", "trace=mmap,brk,rename"});
  int maps = 0;
  int breaks = 0;
  int switches = 0;
  // No picture is there: the count says so, with status 3.
  const std::vector<std::string> check = {"--check-pictures"};
  for (const std::string& line : clean_run_traced(tracing, check, 3)) {
    maps += line.find(" mmap(") != std::string::npos;
    breaks += line.find(" brk(") != std::string::npos;
    if (line.find(" rename(") != std::string::npos &&
        line.find(".tmp\", \"_Static") != std::string::npos && ++switches == kListingCount) {
      break;
    }
  }
  ASSERT_EQ(switches, kListingCount);
  prepare();
  Launch launch = under_strace(memory_refused_after(maps, breaks));
  launch.arguments = check;
  Outcome outcome = run(launch);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "building-index: out of memory; the new listings are in place\n");
  expect_complete(new_);
}

// ---- Signals ---------------------------------------------------------------------

// Whether `process`, a child not yet waited for, has ended.
bool has_ended(int process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string pid, name, state;
  stat >> pid >> name >> state;
  return state == "Z" || state.empty();
}

// Whether `process` waits inside a write to its standard error, as
// /proc/<process>/syscall shows it: "1 0x2 ..." (x86-64's write).
bool waits_in_write_of_errors(int process, const char* descriptor_wanted = "0x2") {
  std::ifstream call("/proc/" + std::to_string(process) + "/syscall");
  std::string number;
  std::string descriptor;
  call >> number >> descriptor;
  return number == "1" && descriptor == descriptor_wanted;
}

// Errors to a full pipe that no one reads (a terminal stopped with Ctrl-S
// is the same): the run waits in its first warning's write. One SIGTERM
// ends it, by that signal, with the old set in place and nothing of its own
// left; no later warning, nor the count of those not shown, holds it.
TEST_F(Replacement, OneSignalEndsARunWaitingToWriteItsErrors) {
  input_.clear();
  for (int i = 0; i < 30; ++i) {
    input_ += "[buildings.HouseNoMarker" + std::to_string(i) + "]\r\n" + house_sections(20);
  }
  prepare();
  auto before = snapshot(folder_);
  Launch launch = in_folder();
  launch.streams = Streams::kErrorsToFullPipe;
  int tool = start(launch);
  ASSERT_TRUE(wait_for([&] { return waits_in_write_of_errors(tool); }));
  kill(tool, SIGTERM);
  // Bounded only so that a run that stays blocked fails instead of hanging.
  bool ended = wait_for([&] { return has_ended(tool); });
  if (!ended) {
    kill(tool, SIGKILL);
  }
  Outcome outcome = finish(tool);
  EXPECT_TRUE(ended) << "one SIGTERM did not end the run";
  EXPECT_TRUE(outcome.ended_by(SIGTERM)) << outcome.exited << " " << outcome.status;
  EXPECT_TRUE(same_entries(snapshot(folder_), before));
}

// The picture check's report to a full pipe: the run waits in its first
// line's write, and one SIGTERM ends it as above.
TEST_F(Replacement, OneSignalEndsARunWaitingToWriteItsPictureReport) {
  prepare();
  fs::create_directories(folder_ / "Images");
  auto before = snapshot(folder_);
  Launch launch = in_folder();
  launch.arguments = {"--check-pictures"};
  launch.streams = Streams::kOutputToFullPipe;
  int tool = start(launch);
  ASSERT_TRUE(wait_for([&] { return waits_in_write_of_errors(tool, "0x1"); }));
  kill(tool, SIGTERM);
  bool ended = wait_for([&] { return has_ended(tool); });
  if (!ended) {
    kill(tool, SIGKILL);
  }
  Outcome outcome = finish(tool);
  EXPECT_TRUE(ended) << "one SIGTERM did not end the run";
  EXPECT_TRUE(outcome.ended_by(SIGTERM)) << outcome.exited << " " << outcome.status;
  EXPECT_TRUE(same_entries(snapshot(folder_), before));
}

// Whether `process` waits in poll, as /proc/<process>/syscall shows it.
bool waits_in_poll(int process) {
  std::ifstream call("/proc/" + std::to_string(process) + "/syscall");
  std::string number;
  call >> number;
#ifdef SYS_poll
  if (number == std::to_string(SYS_poll)) {
    return true;
  }
#endif
  return number == std::to_string(SYS_ppoll);
}

// Errors to a pipe its parent left non-blocking (build tools and editors'
// task runners do), empty, with 200 bytes of room, or full, and read only
// once the run has ended or waits for room: every byte of the 20 warnings
// shown and their count, or of a failure's line, arrives.
TEST_F(Replacement, NonBlockingErrorsPipeLosesNothing) {
  std::string warned = house_sections(5);
  for (int i = 0; i < 25; ++i) {
    warned += "[buildings.HouseNoMarker" + std::to_string(i) + "]\r\n";
  }
  for (bool fails : {false, true}) {
    input_ = warned;
    prepare();
    if (fails) {
      fs::remove(folder_ / "static.ini");
    }
    const Outcome expected = run(in_folder());
    ASSERT_EQ(expected.status, fails ? 1 : 0);
    ASSERT_EQ(std::count(expected.err.begin(), expected.err.end(), '\n'), fails ? 1 : 21);
    for (std::size_t filled : {0, 65336, 65536}) {
      SCOPED_TRACE((fails ? "a failure, " : "warnings, ") + std::to_string(filled) + " bytes in");
      prepare();
      if (fails) {
        fs::remove(folder_ / "static.ini");
      }
      Launch launch = in_folder();
      launch.streams = Streams::kErrorsToNonBlockingPipe;
      launch.pipe_filled = filled;
      int tool = start(launch);
      ASSERT_GT(tool, 0) << "the pipe holds fewer than " << filled << " bytes";
      // Bounded only so that a broken run fails instead of hanging.
      EXPECT_TRUE(wait_for([&] { return has_ended(tool) || waits_in_poll(tool); }));
      std::string errors = drain_errors(tool);
      Outcome outcome = finish(tool);
      EXPECT_TRUE(outcome.exited);
      EXPECT_EQ(outcome.status, expected.status);
      EXPECT_EQ(errors, expected.err);
    }
  }
}

// Interrupted after more warnings than are shown: the run says nothing
// after the signal, not even how many warnings it did not show.
TEST_F(Replacement, InterruptedRunCountsNoWarningsNotShown) {
  prepare();
  fs::remove(folder_ / "static.ini");
  ASSERT_EQ(mkfifo((folder_ / "static.ini").c_str(), 0644), 0);
  int tool = start(in_folder());
  int feed = open((folder_ / "static.ini").c_str(), O_WRONLY);
  ASSERT_GE(feed, 0);
  std::string warned;
  for (int i = 0; i < 25; ++i) {
    warned += "[buildings.HouseNoMarker]\r\n";
  }
  ASSERT_EQ(write(feed, warned.data(), warned.size()), static_cast<ssize_t>(warned.size()));
  std::string shown;
  ASSERT_TRUE(wait_for([&] {
    shown = errors_so_far(tool);
    return std::count(shown.begin(), shown.end(), '\n') == 20;  // all that are shown
  }));
  kill(tool, SIGTERM);
  Outcome outcome = finish(tool);
  close(feed);
  EXPECT_TRUE(outcome.ended_by(SIGTERM)) << outcome.exited << " " << outcome.status;
  EXPECT_EQ(outcome.err, shown);
}

class Interrupted : public Replacement,
                    public ::testing::WithParamInterface<std::tuple<int, bool>> {};

// static.ini is a FIFO: the tool has read part of its input and waits for
// more when the signal comes; with a large input, after each listing has
// been written many times.
TEST_P(Interrupted, MidReadRemovesTemporariesAndKeepsTheOldSet) {
  const auto [signal_number, large] = GetParam();
  if (large) {
    input_ = large_input_with_quotes();
  }
  prepare();
  fs::remove(folder_ / "static.ini");
  ASSERT_EQ(mkfifo((folder_ / "static.ini").c_str(), 0644), 0);
  auto before = snapshot(folder_);

  int tool = start(in_folder());
  int feed = open((folder_ / "static.ini").c_str(), O_WRONLY);
  ASSERT_GE(feed, 0);
  std::string part = input_.substr(0, input_.size() / 2);
  ASSERT_EQ(write(feed, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  ASSERT_TRUE(wait_for([&] { return temporaries_exist(folder_, kListingCount); }));
  kill(tool, signal_number);
  // A read started again after the signal would wait for ever.
  bool ended = wait_for([&] { return has_ended(tool); });
  if (!ended) {
    kill(tool, SIGKILL);
  }
  EXPECT_TRUE(ended) << "the run went on reading after the signal";
  Outcome outcome = finish(tool);
  close(feed);

  EXPECT_TRUE(outcome.ended_by(signal_number)) << outcome.exited << " " << outcome.status;
  EXPECT_TRUE(same_entries(snapshot(folder_), before));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(sigabbrev_np(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "_large" : "");
                         });

// A caller that ignored or blocked an interruption keeps it so: the run
// neither dies by it nor stops early, and a blocked one stays pending.
TEST_F(Replacement, InterruptionsTheCallerIgnoredOrBlockedStaySo) {
  for (bool blocked : {false, true}) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(blocked ? "blocked " : "ignored ") + sigabbrev_np(signal_number));
      prepare();
      fs::remove(folder_ / "static.ini");
      ASSERT_EQ(mkfifo((folder_ / "static.ini").c_str(), 0644), 0);
      Launch launch = in_folder();
      (blocked ? launch.blocked_signals : launch.ignored_signals).push_back(signal_number);
      int tool = start(launch);
      int feed = open((folder_ / "static.ini").c_str(), O_WRONLY);
      ASSERT_GE(feed, 0);
      std::size_t half = input_.size() / 2;
      ASSERT_EQ(write(feed, input_.data(), half), static_cast<ssize_t>(half));
      ASSERT_TRUE(wait_for([&] { return temporaries_exist(folder_, kListingCount); }));
      kill(tool, signal_number);
      std::size_t rest = input_.size() - half;
      ASSERT_EQ(write(feed, input_.data() + half, rest), static_cast<ssize_t>(rest));
      close(feed);
      Outcome outcome = finish(tool);
      EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.status;
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      for (const auto& [name, bytes] : new_) {
        EXPECT_EQ(read_file(folder_ / name), bytes) << name;
      }
    }
  }
}

// An interruption at every file-system call a clean run makes, with hard
// links and without: the run ends by it, each name holds its old file or
// its new one, the set is the old one or the new one, and nothing of the
// run's own is left.
TEST_F(Replacement, InterruptedAtEveryFileSystemCallTheSetIsOldOrNew) {
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "with hard links" : "without hard links");
    std::vector<std::string> shaping;
    if (!links) {
      shaping = {"-e", "inject=linkat,link:error=EPERM"};
    }
    prepare();
    std::vector<CallPoint> calls = file_system_calls(under_strace(shaping));
    ASSERT_GT(calls.size(), 30u);
    for (const CallPoint& point : calls) {
      SCOPED_TRACE(point.call + ":when=" + std::to_string(point.occurrence) + ": " + point.line);
      prepare();
      auto before = snapshot(folder_);
      std::vector<std::string> options = shaping;
      options.insert(
          options.end(),
          {"-e", "inject=" + point.call + ":signal=TERM:when=" + std::to_string(point.occurrence)});
      Outcome outcome = run(under_strace(options));
      EXPECT_TRUE(outcome.ended_by_signal_or_its_status(SIGTERM))
          << outcome.exited << " " << outcome.status << ": " << outcome.err;
      EXPECT_EQ(outcome.err, "");
      auto after = snapshot(folder_);
      if (after != before) {
        expect_complete(new_);
      }
    }
  }
}

class DuringTheSwitch : public Replacement {
 protected:
  // Runs the tool with the rename of the second listing's new file held
  // (and failed too, with `fails`), and sends it SIGTERM once the old files
  // are kept aside: inside the switch.
  void terminate_inside_the_switch(bool fails) {
    int second_switch = occurrence_of(file_system_calls(under_strace({})), "rename",
                                      "\"_StaticImagesZOPPlus.html.");
    ASSERT_GT(second_switch, 0);
    prepare();
    int tracer =
        start(under_strace({"-e", "trace=rename", "-e",
                            std::string("inject=rename:") + (fails ? "error=EIO:" : "") +
                                "delay_enter=2000000:when=" + std::to_string(second_switch)}));
    bool switching = wait_for([&] {
      for (const auto& entry : fs::directory_iterator(folder_)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("_Static") && name.ends_with(".old") && name.size() > 30) {
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(switching) << "the run never kept an old file aside";
    std::vector<int> tools = traced_by(tracer);
    EXPECT_EQ(tools.size(), 1u);
    if (switching && tools.size() == 1) {
      kill(tools[0], SIGTERM);
    }
    Outcome outcome = finish(tracer);
    EXPECT_TRUE(outcome.ended_by_signal_or_its_status(SIGTERM))
        << outcome.exited << " " << outcome.status;
  }
};

// A signal while the names switch waits for the switch to finish, after a
// small input and after a large one.
TEST_F(DuringTheSwitch, SignalLetsItFinish) {
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "a large input" : "a small input");
    if (large) {
      input_ = large_input_with_quotes();
      new_ = listings_for(input_);
    }
    prepare();
    terminate_inside_the_switch(false);
    expect_complete(new_);
  }
}

// A signal while a switch that then fails is rolled back: the run ends by
// the signal with the old set in place and nothing of its own left.
TEST_F(DuringTheSwitch, SignalWhileItFailsKeepsTheOldSet) {
  prepare();
  auto before = snapshot(folder_);
  terminate_inside_the_switch(true);
  EXPECT_EQ(snapshot(folder_), before);
}

}  // namespace
}  // namespace building_index::testing
