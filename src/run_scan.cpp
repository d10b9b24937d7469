// The run at the top: the scan of "static.ini" into the listings on the
// disk, and the one place that turns failures into messages.
#include "run_scan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "building_scan.h"
#include "disk_files.h"
#include "messages.h"
#include "picture_check.h"
#include "scan_warnings.h"
#include "windows_rules.h"

namespace building_index {

namespace {

constexpr Messages::Listings kKept = Messages::Listings::kKept;
constexpr Messages::Listings kNothingChanged = Messages::Listings::kNothingChanged;

// What ends a folder's name in a path the user gives.
#ifdef _WIN32
constexpr const char* kSeparators = "\\/:";
#else
constexpr const char* kSeparators = "/";
#endif

// What Explorer shows as "static.ini" where it hides extensions.
constexpr const char* kTextFileName = "static.ini.txt";

// The run's listings, for a run refused memory to remove what it made.
OutputFiles* g_outputs = nullptr;
// Whether the new listings took their places: memory refused after that
// (the picture check's count, say) leaves them there.
bool g_in_place = false;

// Memory refused ends the run where it stands, without an exception (which
// itself needs memory): the run takes what it needs before it makes any
// file, and the switch of the names takes none, so all there is to undo is
// the temporary files.
[[noreturn]] void out_of_memory() {
  std::FILE* out = platform::error_stream();
  bool any_old = g_outputs != nullptr && g_outputs->any_old_listing();
  (void)std::fprintf(out, "%s: out of memory; %s\n", kProgram,
                     g_in_place ? "the new listings are in place"
                     : any_old  ? "the old listings are kept"
                                : "nothing was changed");
  if (g_outputs != nullptr) {
    g_outputs->discard();
    // Each file left behind, named as any run names it, with a reason that
    // takes no memory: error_code::message() would.
    for (const FileFailure& note : g_outputs->notes()) {
      char number[32];
      (void)std::snprintf(number, sizeof number, "error %d", note.reason.value());
      const char* reason = note.reason.category() == std::generic_category()
                               ? std::strerror(note.reason.value())
                               : number;
      // The run's own names, short and printable: the line fits.
      char line[512];
      std::size_t size = lay_out_failure(note, reason, {}, line, sizeof line);
      (void)std::fwrite(line, 1, std::min(size, sizeof line), out);
    }
  }
  keep_own_window_open();
  std::_Exit(1);
}

// Runs in the same folder take turns. A run behind another one that takes
// long (or is stopped) says so once, after about a second, so that it does
// not look hung; it tries again until the lock is free or it is
// interrupted. Where the file system has no locks, the run goes on without.
std::error_code wait_for_turn(platform::FolderLock& folder, Messages& messages) {
  auto say_after = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  bool said = false;
  while (!platform::interrupted()) {
    bool taken = false;
    if (auto error = folder.try_to_take(taken)) {
      return platform::is_no_locks_error(error) ? std::error_code() : error;
    }
    if (taken) {
      break;
    }
    if (!said && std::chrono::steady_clock::now() >= say_after) {
      messages.say_waiting();
      said = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(said ? 100 : 10));
  }
  return {};
}

// The working folder's full name, for messages; "." where it cannot be had.
std::string working_folder() {
  std::string name;
  if (platform::current_folder(name)) {
    name.assign(1, '.');
  }
  return name;
}

using Holds = platform::ExistingName::Holds;

// Whether the folder's `name` holds `what` (kNothing: it is not there).
bool name_holds(const char* name, Holds what) {
  platform::ExistingName existing;
  return !platform::inspect(name, existing) && existing.holds == what;
}

// One run in the working folder, as its steps: take the turn (and sweep),
// open the input, make the listings' files, scan into them, switch them
// in. A step that ends the run returns false, with what to tell noted;
// `ended` is the one place that tells it, once, and says nothing where an
// interruption came before the switch began (a failure of the switch's own
// first steps, a flush say, is still told). Every buffer is taken as the
// object is made, before the run makes anything to undo.
class Run {
 public:
  Run(Messages& messages, PictureCheck* pictures)
      : messages_(messages), pictures_(pictures), listings_(outputs_.sinks()) {
    g_outputs = &outputs_;
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() { g_outputs = nullptr; }

  int go() {
    return ended(take_turn() && open_input() && make_listings() && scan() && switch_listings());
  }

 private:
  // Why a run that did not complete ended: a failure of a file, or one of
  // the input's own.
  enum class Why { kInterrupted, kFailure, kSavedAsUtf16, kChangedInput };

  bool fail(const FileFailure& failure, Messages::Listings listings, std::string hint = {}) {
    why_ = Why::kFailure;
    failure_ = failure;
    listings_said_ = listings;
    hint_ = std::move(hint);
    return false;
  }
  // Once the listings are looked at, a failure says whether any existed.
  Messages::Listings kept() const { return outputs_.any_old_listing() ? kKept : kNothingChanged; }

  // The lock is held from before the input is opened until the listings
  // are in place; while it is held, no other run is alive in the folder.
  bool take_turn() {
    if (auto error = folder_.open()) {
      return fail({"cannot open the folder", folder_name_, error, {}}, kNothingChanged);
    }
    if (auto error = wait_for_turn(folder_, messages_)) {
      return fail({"cannot take its turn in the folder", folder_name_, error, {}}, kNothingChanged);
    }
    if (platform::interrupted()) {
      return false;
    }
    if (folder_.held()) {
      remove_leftovers();
    }
    return true;
  }

  // A file that cannot be read, or is saved as UTF-16, is refused before
  // anything is made.
  bool open_input() {
    if (!input_.open(kInputName.data())) {
      // Someone who started the tool in the wrong folder (double-clicked it
      // where it was unpacked, say) needs to see which, and what to do; one
      // whose Explorer hides extensions sees "static.ini" for a text file.
      bool text_file_there = !input_.is_folder() && name_holds(kTextFileName, Holds::kFile);
      input_shown_ = std::string(kInputName) + (input_.is_folder() ? "" : " in " + folder_name_);
      return fail(
          {input_.is_folder() ? "cannot read" : "cannot open", input_shown_, input_.failure(), {}},
          kNothingChanged,
          text_file_there ? std::string(kTextFileName) + " is there: " + kHowToRename
          : name_holds(kInputName.data(), Holds::kNothing) ? kHowToFindTheInput
                                                           : std::string());
    }
    ScanStatus start = read_input_start(input_, buffer_);
    if (start == ScanStatus::kSavedAsUtf16) {
      why_ = Why::kSavedAsUtf16;
      return false;
    }
    return start == ScanStatus::kComplete ||
           fail({"cannot read", kInputName, input_.failure(), {}}, kNothingChanged);
  }

  bool make_listings() {
    if (!outputs_.create()) {
      // No permission to make a file in the folder: the folder is the cause.
      const FileFailure& failure = outputs_.failure();
      if (platform::is_permission_error(failure.reason) &&
          failure.action != kCannotGivePermissions) {
        return fail({"cannot write in the folder", folder_name_, failure.reason, {}}, kept());
      }
      return fail(failure, kept());
    }
    open_listings(listings_);
    return true;
  }

  bool scan() {
    Warnings warnings(platform::error_stream(), input_);
    ScanResult result = scan_buildings(input_, listings_, &warnings, buffer_, pictures_);
    messages_.count_warnings(warnings.finish(result));
    bool input_changed = result.status == ScanStatus::kComplete && !input_.unchanged();
    input_.close();
    bool written = close_listings(listings_);
    if (result.status == ScanStatus::kReadFailed) {
      return fail({"cannot read", kInputName, input_.failure(), {}}, kept());
    }
    if (!written) {
      return fail(outputs_.write_failure(listings_.failed_listing()), kept());
    }
    if (input_changed) {
      why_ = Why::kChangedInput;
      return false;
    }
    return !platform::interrupted();
  }

  bool switch_listings() {
    switching_ = true;
    // The switch itself takes no memory.
    g_in_place = outputs_.replace_originals(folder_);
    // Where an old listing could not be put back, its own line says where it is.
    return g_in_place || fail(outputs_.failure(),
                              outputs_.old_set_kept() ? kept() : Messages::Listings::kNotSaid);
  }

  // Whatever the clean-up cannot remove, a line of its own names.
  int ended(bool completed) {
    outputs_.discard();
    int status = 1;
    bool before_switch = !switching_ || failure_.reason == std::errc::interrupted;
    if (completed) {
      status = pictures_ != nullptr ? pictures_->finish() : 0;
    } else if (platform::interrupted() && before_switch) {
      // Interrupted: the run ends by it, after its clean-up, and says nothing.
    } else if (why_ == Why::kSavedAsUtf16) {
      messages_.report_saved_as_utf16(kInputName);
    } else if (why_ == Why::kChangedInput) {
      messages_.report_changed_input(kInputName, kept());
    } else if (why_ == Why::kFailure) {
      messages_.report(failure_, listings_said_, hint_);
    }
    for (const FileFailure& note : outputs_.notes()) {
      messages_.report(note);
    }
    return status;
  }

  Messages& messages_;
  PictureCheck* pictures_;
  // The folder's name, for the messages where the folder is the cause.
  const std::string folder_name_ = working_folder();
  platform::FolderLock folder_;
  FileSource input_;
  std::string input_shown_;  // the input as a failure to open it names it
  ScanBuffer buffer_;
  OutputFiles outputs_;
  ListingSet listings_;
  bool switching_ = false;
  Why why_ = Why::kInterrupted;
  FileFailure failure_;
  Messages::Listings listings_said_ = Messages::Listings::kNotSaid;
  std::string hint_;
};

int run(Messages& messages, PictureCheck* pictures) {
  Run run(messages, pictures);
  return run.go();
}

// Whether the last part of a path is `name`, in any letter case where
// the system's names ignore it.
bool last_part_is(std::string_view last, std::string_view name) {
  return last.size() == name.size() &&
         std::equal(last.begin(), last.end(), name.begin(), [](char a, char b) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return platform::kNamesIgnoreCase ? lower(a) == lower(b) : a == b;
         });
}

// Why an argument that names nothing there is refused: one that starts as
// an option does (on Windows also "/" with no folder after it) is taken for
// a mistyped option.
Messages::Refused missing_or_option(std::string_view argument) {
  bool option = argument.starts_with('-');
#ifdef _WIN32
  option |= argument.starts_with('/') && argument.find_first_of("\\/", 1) == std::string::npos;
#endif
  return option ? Messages::Refused::kUnknownOption : Messages::Refused::kMissing;
}

// Makes the folder the argument names the working folder: the argument
// itself where it is a folder, or the folder before its last part where
// that is static.ini, whether the file is there or not (its absence is
// told as in any folder). Anything else is refused. Returns 0, or the
// refusal's status.
int enter_folder_of(const std::string& argument, Messages& messages) {
  Holds holds = Holds::kNothing;
  if (auto error = platform::what_is_at(argument, holds)) {
    // A mistyped option may hold what no name can ("-?", which Windows
    // refuses as a name): it is told as an option, not as out of reach.
    bool one_part = argument.find_first_of(kSeparators, 1) == std::string::npos;
    return one_part && missing_or_option(argument) == Messages::Refused::kUnknownOption
               ? messages.report_argument(argument, Messages::Refused::kUnknownOption)
               : messages.report_unreachable(argument, error);
  }
  std::string folder = argument;
  if (holds != Holds::kFolder) {
    std::size_t cut = argument.find_last_of(kSeparators);
    std::string_view last = argument;
    if (cut != std::string::npos) {
      last.remove_prefix(cut + 1);
    }
    if (holds != Holds::kNothing && last_part_is(last, kTextFileName)) {
      return messages.report_argument(argument, Messages::Refused::kTextFile);
    }
    if (!last_part_is(last, kInputName)) {
      return messages.report_argument(argument, holds == Holds::kNothing
                                                    ? missing_or_option(argument)
                                                    : Messages::Refused::kOther);
    }
    // The separator stays, so that "/static.ini" and "C:\\static.ini" are in a root.
    folder = cut == std::string::npos ? "." : argument.substr(0, cut + 1);
  }
  if (auto error = platform::change_folder(folder)) {
    if (!platform::what_is_at(folder, holds) && holds == Holds::kNothing) {
      return messages.report_argument(argument, missing_or_option(argument));
    }
    return messages.report({"cannot open the folder", folder, error, {}}, kNothingChanged);
  }
  return 0;
}

}  // namespace

int run_scan(int argc, const platform::ArgumentChar* const* argv) {
  platform::prepare_process();
  std::set_new_handler(out_of_memory);
  Messages messages(platform::error_stream(), platform::errors_console_width());
  int status = 0;
  std::vector<std::string> words = platform::arguments(argc, argv);
  // The picture check is asked for first; the rest is read as without it.
  const bool check_pictures = !words.empty() && words[0] == "--check-pictures";
  if (check_pictures) {
    words.erase(words.begin());
  }
#ifdef _WIN32
  if (words.size() == 1) {
    words[0] = argument_as_typed(std::move(words[0]));
  }
#endif
  std::string_view word = words.empty() ? std::string_view() : std::string_view(words[0]);
  if (words.size() == 1 && (word == "--help" || word == "-h" || word == "/?")) {
    print_help(stdout);
  } else if (words.size() == 1 && word == "--version") {
    (void)std::printf("%s %s\n", kProgram, kVersion);
  } else if (words.size() > 1) {
    // An unquoted path with spaces comes as several arguments.
    std::string joined = words[0];
    for (std::size_t at = 1; at < words.size(); ++at) {
      joined += ' ';
      joined += words[at];
    }
    Holds holds = Holds::kNothing;
    bool there = !platform::what_is_at(joined, holds) && holds != Holds::kNothing;
    status = messages.report_arguments(words.size(), there ? joined : std::string());
  } else if (!words.empty() && (status = enter_folder_of(words[0], messages)) != 0) {
    // Refused: a file dropped on the executable that is not static.ini,
    // say; its folder's listings are not touched.
  } else {
    platform::watch_interruptions();
    std::optional<PictureCheck> pictures;
    if (check_pictures) {
      pictures.emplace(platform::output_stream());
    }
    status = run(messages, pictures ? &*pictures : nullptr);
    platform::stop_watching_interruptions();
    if (platform::interrupted()) {
      platform::end_by_interruption();
    }
  }
  if (messages.any()) {
    keep_own_window_open();
  }
  return status;
}

}  // namespace building_index
