// The replacement swept: the run killed, or failed with EIO, at every
// file-system call a clean run makes, over each base scenario (a plain
// folder; a file system without hard links). Every point is found in a
// traced clean run of the same scenario.
#include <signal.h>

#include "replacement_fixture.h"

namespace building_index::testing {
namespace {

// What a run must do when the call at `point` fails with EIO: fail with
// this one message and leave the folder as it was, or, where the text is
// empty, succeed, because that call's failure is tolerated on purpose.
// `folder` is the run's folder; `seen` counts earlier points of the run.
struct FailureExpectation {
  std::string message;  // "building-index: ...: Input/output error", or empty
  std::string why_tolerated;
};

class FailureExpectations {
 public:
  explicit FailureExpectations(std::string folder) : folder_(std::move(folder)) {}

  FailureExpectation of(const CallPoint& point) {
    const std::string& line = point.line;
    const std::string& call = point.call;
    std::string listing = listing_in(line);
    // Where there are no hard links, the old listing is copied aside: every
    // call of the copy, on the old listing or on its copy, is a step of the
    // switch.
    bool copies_old = !listing.empty() && call != "unlink" &&
                      (line.find(".old") != std::string::npos ||
                       line.find("/" + listing + ">") != std::string::npos ||
                       line.find("\"" + listing + "\", O_RDONLY") != std::string::npos);
    auto fails = [](const std::string& what) {
      return FailureExpectation{
          "building-index: " + what + ": Input/output error; the old listings are kept\n", ""};
    };
    auto tolerated = [](const char* why) { return FailureExpectation{"", why}; };
    bool on_folder = line.find("<" + folder_ + ">)") != std::string::npos ||
                     line.find("<" + folder_ + ">,") != std::string::npos;
    bool on_input = line.find("static.ini") != std::string::npos;
    if (call == "openat" && line.find("\".\"") != std::string::npos) {
      return folder_opens_++ == 0 ? fails("cannot open the folder " + folder_)
                                  : tolerated("the sweep of leftovers is best effort");
    }
    if (call == "flock") {
      return fails("cannot take its turn in the folder " + folder_);
    }
    if (call == "fsync" && on_folder) {
      return fails("cannot flush the folder that holds the listings");
    }
    if (on_input) {
      if (call == "newfstatat" || call == "fstat") {
        return input_stamps_++ == 0
                   ? fails("cannot open static.ini in " + folder_)
                   : tolerated("a stamp that cannot be taken after a complete read proves nothing");
      }
      if (call == "close") {
        return tolerated("nothing was written to the input, so nothing can be lost");
      }
      return fails(call == "read" ? "cannot read static.ini"
                                  : "cannot open static.ini in " + folder_);
    }
    if (on_folder && listing.empty()) {
      return tolerated(call == "close" ? "the lock is let go as the run ends"
                                       : "the sweep of leftovers is best effort");
    }
    if (copies_old && call == "close" && line.find("/" + listing + ">") != std::string::npos) {
      return tolerated("the old listing was only read, for its copy");
    }
    if (copies_old) {
      return fails("cannot replace " + listing);
    }
    if (call == "sync_file_range") {
      return tolerated("only starts the write-back; the flush that waits reports failures");
    }
    if (call == "unlink" && line.find(".old\"") != std::string::npos) {
      return tolerated("the old copy's removal after success is reported, and done next run");
    }
    if (call == "newfstatat" || call == "lstat") {
      return looks_[listing]++ == 0 ? fails("cannot create a temporary file for " + listing)
                                    : fails("cannot replace " + listing);
    }
    if (call == "openat" || call == "fchmod" || call == "fchown") {
      return fails("cannot create a temporary file for " + listing);
    }
    if (call == "write" || call == "fsync" || call == "close") {
      return fails("cannot write " + listing);
    }
    if (call == "linkat" || call == "rename") {
      return fails("cannot replace " + listing);
    }
    ADD_FAILURE() << "no expectation for: " << line;
    return {};
  }

 private:
  // The first listing's name the line mentions.
  static std::string listing_in(const std::string& line) {
    for (std::string_view name : kListingNames) {
      if (line.find(name) != std::string::npos) {
        return std::string(name);
      }
    }
    return "";
  }

  std::string folder_;
  int folder_opens_ = 0;
  int input_stamps_ = 0;
  std::map<std::string, int> looks_;
};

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

// Each call failed in turn: where its failure matters the run fails with
// the message that names it and leaves the folder as it was; where it is
// tolerated on purpose (each reason named), the run completes.
TEST_P(Sweep, FailedAtEveryFileSystemCallTheFolderIsOldOrNew) {
  prepare();
  std::vector<CallPoint> calls = points();
  ASSERT_GT(calls.size(), 30u);
  FailureExpectations expectations(folder_.string());
  for (const CallPoint& point : calls) {
    SCOPED_TRACE(point_name(point) + ": " + point.line);
    FailureExpectation expected = expectations.of(point);
    prepare();
    auto before = snapshot(folder_);
    Outcome outcome = run(injected(point, "error=EIO"));
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.out, "");
    if (expected.message.empty()) {
      EXPECT_EQ(outcome.status, 0) << "tolerated: " << expected.why_tolerated << "\n"
                                   << outcome.err;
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
      EXPECT_EQ(outcome.err, expected.message);
      EXPECT_TRUE(same_entries(snapshot(folder_), before));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Sweep, ::testing::ValuesIn(kBaseScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace building_index::testing
