// What a run says on its error stream: the failures, each in one line
// naming the file and the reason, and a count of everything said.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "disk_files.h"
#include "platform.h"

namespace building_index {

inline constexpr const char* kProgram = "building-index";
inline constexpr const char* kVersion = BUILDING_INDEX_VERSION;

// What `--help` prints: what the tool reads and writes, where, its version
// and where its guide is.
void print_help(std::FILE* out);

// Whether a run that printed a message waits for a key before its console
// window closes: only when the window was made for it alone, as for a
// program double-clicked in Explorer. Never when it was started from a
// console or a script, with its input or errors redirected, or with its
// window hidden: a launcher that hides it must never hang.
bool should_wait_for_key(const platform::ConsoleFacts& console);

// Where the run's own console window would close with its messages unread,
// says so and waits for a key.
void keep_own_window_open();

// The run's messages, counted: a double-clicked run that said anything
// keeps its window open for them to be read.
class Messages {
 public:
  explicit Messages(std::FILE* out) : out_(out) {}

  // Whether a failure's line says that the listings are as before the run:
  // the first thing a person whose run failed wants to know.
  enum class Listings { kNotSaid, kKept };

  // "building-index: <action> <file>: <reason>", or without the file, and
  // where the old listing could not be put back, where it is; then, with
  // kKept, "; the old listings are kept". Returns 1, the status of a failed
  // run.
  int report(const FileFailure& failure, Listings listings = Listings::kNotSaid);
  // That the tool reads no file name or option such as `argument`, and
  // which folder's static.ini it reads. Returns 2, the status of a command
  // line it does not take.
  int report_argument(std::string_view argument, std::string_view folder);
  // "building-index: <input> changed while it was read; ..., run it
  // again". Returns 1.
  int report_changed_input(std::string_view input_name);
  // "building-index: <input> is saved as UTF-16 ..." with how to save it
  // instead. Returns 1.
  int report_saved_as_utf16(std::string_view input_name);
  // That the run waits for another in the same folder. No failure: it
  // keeps no window open.
  void say_waiting();
  // The scan's warnings, which it printed itself.
  void count_warnings(std::int64_t warnings) { count_ += warnings; }
  bool any() const { return count_ != 0; }

 private:
  std::FILE* out_;
  std::int64_t count_ = 0;
};

}  // namespace building_index
