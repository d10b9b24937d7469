// The replacement swept: the run killed, or failed with EIO, at every
// file-system call a clean run makes, over each base scenario (a plain
// folder; a file system without hard links). Every point is found in a
// traced clean run of the same scenario.
#include <signal.h>

#include "replacement_fixture.h"

namespace building_index::testing {
namespace {

// The file a failure at `point` concerns, as a message names it: a listing
// (or its temporary or kept copy), the input, or else the folder.
std::string concerned(const CallPoint& point) {
  for (std::string_view name : kListingNames) {
    if (point.line.find(name) != std::string::npos) {
      return std::string(name);
    }
  }
  return point.line.find("static.ini") != std::string::npos ? "static.ini" : "folder";
}

// A scenario every sweep runs over: what shapes the run, as strace options.
struct BaseScenario {
  const char* name;
  std::vector<std::string> shaping;
};

void PrintTo(const BaseScenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

const BaseScenario kBaseScenarios[] = {
    {"plain", {}},
    {"no_hard_links", {"-e", "inject=linkat,link:error=EPERM"}},
};

class Sweep : public Replacement, public ::testing::WithParamInterface<BaseScenario> {
 protected:
  // The run of this scenario with `inject` at `point` too.
  Launch injected(const CallPoint& point, const std::string& what) const {
    std::vector<std::string> options = GetParam().shaping;
    options.insert(options.end(), {"-e", "inject=" + point.call + ":" + what +
                                             ":when=" + std::to_string(point.occurrence)});
    return under_strace(options);
  }
  std::vector<CallPoint> points() const {
    return file_system_calls(under_strace(GetParam().shaping));
  }
};

std::string point_name(const CallPoint& point) {
  return point.call + ":when=" + std::to_string(point.occurrence);
}

TEST_P(Sweep, KilledAtEveryFileSystemCallEveryNameStaysWhole) {
  prepare();
  std::vector<CallPoint> calls = points();
  ASSERT_GT(calls.size(), 30u);
  for (const CallPoint& point : calls) {
    SCOPED_TRACE(point_name(point) + ": " + point.line);
    prepare();
    Outcome outcome = run(injected(point, "signal=KILL"));
    EXPECT_TRUE(outcome.ended_by_signal_or_its_status(SIGKILL))
        << "the kill did not land; status " << outcome.status;
    for (std::string_view name : kListingNames) {
      EXPECT_TRUE(holds_old_or_new(name)) << name << " is missing or not whole";
    }
    // The next complete run leaves nothing of the killed one behind.
    Outcome next = run(in_folder());
    EXPECT_EQ(next.status, 0) << next.err;
    expect_complete(new_);
  }
}

// Each call failed in turn, whichever calls the C library makes: the run
// fails with one message naming what the call concerned and leaves the
// folder as it was, or completes, where a failure is tolerated on purpose
// (a call that only reads or lets go, a sweep that is best effort), saying
// only of an old copy that stayed. A flush is never tolerated: the run
// cannot know what its names on the disk hold.
TEST_P(Sweep, FailedAtEveryFileSystemCallTheFolderIsOldOrNew) {
  prepare();
  std::vector<CallPoint> calls = points();
  ASSERT_GT(calls.size(), 30u);
  for (const CallPoint& point : calls) {
    SCOPED_TRACE(point_name(point) + ": " + point.line);
    prepare();
    auto before = snapshot(folder_);
    Outcome outcome = run(injected(point, "error=EIO"));
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.out, "");
    if (outcome.status == 0) {
      EXPECT_NE(point.call, "fsync") << outcome.err;
      EXPECT_NE(point.call, "fdatasync") << outcome.err;
      // Only an old copy that could not be removed may stay, and it is said.
      if (!outcome.err.empty()) {
        std::string_view said = outcome.err;
        constexpr std::string_view kStart = "building-index: could not remove the old ";
        constexpr std::string_view kEnd = ".old: Input/output error\n";
        ASSERT_TRUE(said.starts_with(kStart) && said.ends_with(kEnd)) << said;
        said.remove_prefix(kStart.size());
        said.remove_suffix(kEnd.size() - 4);
        EXPECT_TRUE(fs::remove(folder_ / said)) << said;
      }
      expect_complete(new_);
    } else {
      EXPECT_EQ(outcome.status, 1);
      const std::string& said = outcome.err;
      // Before the listings are looked at (the folder, the input), nothing
      // was changed; after, where the scenario had listings, they are kept.
      EXPECT_TRUE(said.starts_with("building-index: ") &&
                  (said.ends_with(": Input/output error; the old listings are kept\n") ||
                   said.ends_with(": Input/output error; nothing was changed\n")) &&
                  said.find('\n') == said.size() - 1 &&
                  said.find(concerned(point)) != std::string::npos)
          << said;
      EXPECT_TRUE(same_entries(snapshot(folder_), before));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Sweep, ::testing::ValuesIn(kBaseScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace building_index::testing
