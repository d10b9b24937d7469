// What a run says on its error stream: the failures, each in one line
// naming the file and the reason, and a count of everything said.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "disk_files.h"
#include "platform.h"

namespace building_index {

inline constexpr const char* kProgram = "building-index";
inline constexpr const char* kVersion = BUILDING_INDEX_VERSION;

// What `--help` prints: what the tool reads and writes, where, its version
// and where its guide is.
void print_help(std::FILE* out);

// A folder's, a file's or an argument's name (or a system's reason) as a
// message shows it: valid UTF-8 as it is, but control characters (C0, DEL,
// U+0080 to U+009F) and bytes that are not valid UTF-8 as "?", so that no
// name can retitle or recolour a terminal.
std::string printable(std::string_view name);

// How a failure names where an old listing that could not be put back is,
// and, where that is a name the next run's sweep takes, what to do.
inline constexpr std::string_view kOldListingIs = " (it holds the new listing; the old one is ";
inline constexpr std::string_view kNextRunRemovesIt =
    ", which the next run removes: copy it elsewhere first";

// The one layout of a failure's line, "building-index: <action> <file>
// (where the old listing is): <reason><ending>", then a line end, each part
// shown as it is given (names already printable). It is written into `out`,
// at most `capacity` bytes, and takes no memory, so that the out-of-memory
// path lays out its lines by it too; returns the whole line's length.
std::size_t lay_out_failure(const FileFailure& failure, std::string_view reason,
                            std::string_view ending, char* out, std::size_t capacity);

// How to rename static.ini.txt, the name Explorer shows as "static.ini"
// when it hides extensions.
inline constexpr const char* kHowToRename =
    "rename it to static.ini (where Explorer hides extensions, tick View, File name "
    "extensions; or type ren static.ini.txt static.ini in the folder)";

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
  // kNothingChanged where no listing existed, or the run failed before it
  // looked at them: "the old listings are kept" would promise what is not.
  enum class Listings { kNotSaid, kKept, kNothingChanged };

  // "building-index: <action> <file>: <reason>", or without the file, and
  // where the old listing could not be put back, where it is; then, with
  // kKept, "; the old listings are kept" (or "; nothing was changed"); then
  // "; <hint>" where there is one, and where the file may be held open by
  // another program, what to do. Returns 1, the status of a failed run.
  int report(const FileFailure& failure, Listings listings = Listings::kNotSaid,
             std::string_view hint = {});
  // That `argument` is neither static.ini nor a folder (or is not there,
  // or is static.ini.txt), and what the tool takes. Returns 2, the status
  // of a command line it does not take.
  enum class Refused { kOther, kMissing, kTextFile };
  int report_argument(std::string_view argument, Refused why);
  // That `argument` could not be reached for a reason other than that it
  // is not there (no permission on the way, a name too long, a loop of
  // links), with the system's reason. Returns 1, the status of a folder
  // that cannot be opened.
  int report_unreachable(std::string_view argument, const std::error_code& reason);
  // That the command line gave more than one argument. Returns 2.
  int report_arguments(std::size_t count);
  // "building-index: <input> changed while it was read; ..., run it
  // again". Returns 1.
  int report_changed_input(std::string_view input_name, Listings listings);
  // "building-index: <input> is saved as UTF-16 ..." with how to save it
  // instead; it is found before anything is changed. Returns 1.
  int report_saved_as_utf16(std::string_view input_name);
  // That the run waits for another in the same folder. No failure: it
  // keeps no window open.
  void say_waiting();
  // The scan's warnings, which it printed itself.
  void count_warnings(std::int64_t warnings) { count_ += warnings; }
  bool any() const { return count_ != 0; }

 private:
  // Writes one whole line of a message.
  void say(const std::string& line);

  std::FILE* out_;
  std::int64_t count_ = 0;
};

}  // namespace building_index
