// Runs at once in one folder, and the lock that makes them take turns.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>

#include "replacement_fixture.h"

namespace building_index::testing {
namespace {

const std::string kWaiting = "building-index: waiting for another run in this folder to finish\n";

// The folder locked as a run locks it, for as long as the object lives.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& folder)
      : descriptor_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(flock(descriptor_, LOCK_EX), 0);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { release(); }
  void release() {
    if (descriptor_ >= 0) {
      close(descriptor_);
      descriptor_ = -1;
    }
  }

 private:
  int descriptor_;
};

// Several runs released at one instant, many rounds: every run succeeds.
TEST_F(Replacement, RunsAtOnceAllSucceed) {
  prepare();
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const Outcome& outcome : run_together(in_folder(), 4)) {
      EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << ": " << outcome.err;
      EXPECT_EQ(outcome.err, "");
    }
    expect_complete(new_);
  }
}

// A reader polling the four names while runs replace them, each with another
// input than the last, never finds a name missing or a file part-written.
TEST_F(Replacement, ReaderNeverMissesAName) {
  std::string other_input = house_sections(200);
  auto other = listings_for(other_input);
  prepare();
  std::atomic<bool> done = false;
  std::atomic<long> looks = 0;
  std::atomic<long> misses = 0;
  std::thread reader([&] {
    while (!done) {
      for (std::string_view name : kListingNames) {
        ++looks;
        std::string key(name);
        if (!holds_one_of(folder_ / name, {old_listing(name), new_[key], other[key]})) {
          ++misses;
        }
      }
    }
  });
  for (int i = 0; i < 120; ++i) {
    write_file(folder_ / "static.ini", i % 2 ? input_ : other_input);
    Outcome outcome = run(in_folder());
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  }
  done = true;
  reader.join();
  EXPECT_EQ(misses, 0) << "of " << looks << " looks";
  EXPECT_GT(looks, 0);
}

// A run waiting for another's lock says so after about a second, and goes
// on when the lock is free; Ctrl-C still ends it cleanly.
TEST_F(Replacement, WaitingRunSaysSo) {
  for (int signal_number : {0, SIGINT}) {
    SCOPED_TRACE(signal_number ? "interrupted while waiting" : "waiting, then running");
    prepare();
    auto before = snapshot(folder_);
    HeldLock other_run(folder_);
    int tool = start(in_folder());
    ASSERT_TRUE(wait_for([&] { return errors_so_far(tool) == kWaiting; })) << errors_so_far(tool);
    EXPECT_EQ(snapshot(folder_), before) << "it must wait before it makes anything";
    if (signal_number != 0) {
      kill(tool, signal_number);
    }
    other_run.release();
    Outcome outcome = finish(tool);
    EXPECT_EQ(outcome.err, kWaiting);
    if (signal_number != 0) {
      EXPECT_TRUE(outcome.ended_by(signal_number)) << outcome.exited << " " << outcome.status;
      EXPECT_EQ(snapshot(folder_), before);
    } else {
      EXPECT_EQ(outcome.status, 0);
      expect_complete(new_);
    }
  }
}

// A run that waits less than a second says nothing of waiting.
TEST_F(Replacement, ShortWaitSaysNothing) {
  prepare();
  HeldLock other_run(folder_);
  int tool = start(in_folder());
  // The message is due after a second of waiting: no event of the run marks
  // a moment inside that second, so the test lets a fifth of it pass.
  std::this_thread::sleep_for(200ms);
  other_run.release();
  Outcome outcome = finish(tool);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
}

// Two runs that both waited for a third take turns after it: never do both
// hold temporaries at once. Each is held a while in its second read of the
// input, after its temporaries are made, so that two runs let in together
// would show eight temporaries.
TEST_F(Replacement, TwoRunsWaitingForAThirdTakeTurns) {
  prepare();
  HeldLock third(folder_);
  Launch held_in_read = held_in_input_read("2", 500'000);
  int first = start(held_in_read);
  int second = start(held_in_read);
  ASSERT_TRUE(wait_for(
      [&] { return errors_so_far(first) == kWaiting && errors_so_far(second) == kWaiting; }));
  third.release();
  std::size_t most = 0;
  std::atomic<bool> done = false;
  std::thread watcher([&] {
    while (!done) {
      std::size_t now = 0;
      for (std::size_t count = 1; count <= 2 * kListingCount; ++count) {
        if (temporaries_exist(folder_, count)) {
          now = count;
        }
      }
      most = std::max(most, now);
    }
  });
  Outcome first_outcome = finish(first);
  Outcome second_outcome = finish(second);
  done = true;
  watcher.join();
  EXPECT_EQ(first_outcome.status, 0) << first_outcome.err;
  EXPECT_EQ(second_outcome.status, 0) << second_outcome.err;
  EXPECT_EQ(most, std::size_t{kListingCount}) << "temporaries of two runs at once";
  expect_complete(new_);
}

}  // namespace
}  // namespace building_index::testing
