// The run at the top: the scan of "static.ini" into the listings on the
// disk, and the one place that turns failures into messages.
#include "run_scan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "building_scan.h"
#include "disk_files.h"
#include "messages.h"
#include "scan_warnings.h"
#include "windows_rules.h"

namespace building_index {

namespace {

constexpr Messages::Listings kKept = Messages::Listings::kKept;
constexpr Messages::Listings kNothingChanged = Messages::Listings::kNothingChanged;

// What Explorer shows as "static.ini" where it hides extensions.
constexpr const char* kTextFileName = "static.ini.txt";

// The run's listings, for a run refused memory to remove what it made.
OutputFiles* g_outputs = nullptr;

// Memory refused ends the run where it stands, without an exception (which
// itself needs memory): the run takes what it needs before it makes any
// file, and the switch of the names takes none, so all there is to undo is
// the temporary files.
[[noreturn]] void out_of_memory() {
  std::FILE* out = platform::error_stream();
  bool any_old = g_outputs != nullptr && g_outputs->any_old_listing();
  (void)std::fprintf(out, "%s: out of memory; %s\n", kProgram,
                     any_old ? "the old listings are kept" : "nothing was changed");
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
std::error_code take_turn(platform::FolderLock& folder, Messages& messages) {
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

int run(Messages& messages) {
  // The folder's name, for the messages where the folder is the cause.
  const std::string folder_name = working_folder();
  // The lock is held from before the input is opened until the listings
  // are in place.
  platform::FolderLock folder;
  if (auto error = folder.open()) {
    return messages.report({"cannot open the folder", folder_name, error, {}}, kNothingChanged);
  }
  if (auto error = take_turn(folder, messages)) {
    return messages.report({"cannot take its turn in the folder", folder_name, error, {}},
                           kNothingChanged);
  }
  if (platform::interrupted()) {
    return 1;
  }
  if (folder.held()) {
    remove_leftovers();
  }
  // All the memory the run needs, before it makes anything to undo.
  const std::string input_name(kInputName);
  ScanBuffer buffer;
  OutputFiles outputs;
  // Let go in run_scan as soon as this returns.
  // cppcheck-suppress danglingLifetime
  g_outputs = &outputs;
  // Whatever the clean-up of a run cannot remove, a line of its own names.
  auto ended = [&](int status) {
    outputs.discard();
    for (const FileFailure& note : outputs.notes()) {
      messages.report(note);
    }
    return status;
  };
  // Once the listings are looked at, a failure says whether any existed.
  auto kept = [&] { return outputs.any_old_listing() ? kKept : kNothingChanged; };
  ListingSet listings(outputs.sinks());
  FileSource input;
  if (!input.open(input_name.c_str())) {
    if (platform::interrupted()) {
      return 1;  // in the open of a FIFO, say
    }
    // Someone who started the tool in the wrong folder (double-clicked it
    // where it was unpacked, say) needs to see which, and what to do; one
    // whose Explorer hides extensions sees "static.ini" for a text file.
    bool text_file_there = !input.is_folder() && name_holds(kTextFileName, Holds::kFile);
    return messages.report({input.is_folder() ? "cannot read" : "cannot open",
                            input.is_folder() ? input_name : input_name + " in " + folder_name,
                            input.failure(),
                            {}},
                           kNothingChanged,
                           text_file_there
                               ? std::string(kTextFileName) + " is there: " + kHowToRename
                           : name_holds(input_name.c_str(), Holds::kNothing) ? kHowToFindTheInput
                                                                             : std::string());
  }
  // A file that cannot be read, or is saved as UTF-16, is refused before
  // anything is made.
  if (ScanStatus start = read_input_start(input, buffer); start != ScanStatus::kComplete) {
    if (platform::interrupted()) {
      return 1;
    }
    return start == ScanStatus::kSavedAsUtf16
               ? messages.report_saved_as_utf16(input_name)
               : messages.report({"cannot read", input_name, input.failure(), {}}, kNothingChanged);
  }
  if (!outputs.create()) {
    // No permission to make a file in the folder: the folder is the cause.
    if (platform::is_permission_error(outputs.failure().reason) &&
        outputs.failure().action != kCannotGivePermissions) {
      return ended(messages.report(
          {"cannot write in the folder", folder_name, outputs.failure().reason, {}}, kept()));
    }
    return ended(messages.report(outputs.failure(), kept()));
  }
  open_listings(listings);
  Warnings warnings(platform::error_stream(), input);
  ScanResult result = scan_buildings(input, listings, &warnings, buffer);
  messages.count_warnings(warnings.finish(result));
  bool input_changed = result.status == ScanStatus::kComplete && !input.unchanged();
  input.close();
  bool written = close_listings(listings);
  // Interrupted: the run ends by it, after its clean-up.
  if (platform::interrupted()) {
    return ended(1);
  }

  if (result.status == ScanStatus::kReadFailed) {
    return ended(messages.report({"cannot read", input_name, input.failure(), {}}, kept()));
  }
  if (!written) {
    return ended(messages.report(outputs.write_failure(listings.failed_listing()), kept()));
  }
  if (input_changed) {
    return ended(messages.report_changed_input(input_name, kept()));
  }
  bool replaced = outputs.replace_originals(folder);
  if (!replaced && outputs.failure().reason == std::errc::interrupted) {
    return ended(1);
  }
  // Where an old listing could not be put back, its own line says where it is.
  return ended(replaced ? 0
                        : messages.report(outputs.failure(), outputs.old_set_kept()
                                                                 ? kept()
                                                                 : Messages::Listings::kNotSaid));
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
    return messages.report_unreachable(argument, error);
  }
  std::string folder = argument;
  if (holds != Holds::kFolder) {
#ifdef _WIN32
    std::size_t cut = argument.find_last_of("\\/:");
#else
    std::size_t cut = argument.find_last_of('/');
#endif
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
    status = run(messages);
    g_outputs = nullptr;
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
