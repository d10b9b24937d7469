// The run at the top: the scan of "static.ini" into the listings on the
// disk, and the one place that turns failures into messages.
#include "run_scan.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "building_scan.h"
#include "disk_files.h"
#include "messages.h"

namespace building_index {

namespace {

constexpr Messages::Listings kKept = Messages::Listings::kKept;

// The run's listings, for a run refused memory to remove what it made.
OutputFiles* g_outputs = nullptr;

// Memory refused ends the run where it stands, without an exception (which
// itself needs memory): the run takes what it needs before it makes any
// file, and the switch of the names takes none, so all there is to undo is
// the temporary files.
[[noreturn]] void out_of_memory() {
  (void)std::fprintf(stderr, "%s: out of memory; the old listings are kept\n", kProgram);
  if (g_outputs != nullptr) {
    g_outputs->discard();
    // Each file left behind, named as any run names it, with a reason that
    // takes no memory: error_code::message() would.
    for (const FileFailure& note : g_outputs->notes()) {
      char number[32];
      (void)std::snprintf(number, sizeof number, "error %d", note.reason.value());
      (void)std::fprintf(
          stderr, "%s: %.*s %.*s: %s\n", kProgram, static_cast<int>(note.action.size()),
          note.action.data(), static_cast<int>(note.file.size()), note.file.data(),
          note.reason.category() == std::generic_category() ? std::strerror(note.reason.value())
                                                            : number);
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

int run(Messages& messages) {
  // The folder's name, for the messages where the folder is the cause.
  const std::string folder_name = working_folder();
  // The lock is held from before the input is opened until the listings
  // are in place.
  platform::FolderLock folder;
  if (auto error = folder.open()) {
    return messages.report({"cannot open the folder", folder_name, error, {}}, kKept);
  }
  if (auto error = take_turn(folder, messages)) {
    return messages.report({"cannot take its turn in the folder", folder_name, error, {}}, kKept);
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
  ListingSet listings(outputs.sinks());
  FileSource input;
  if (!input.open(input_name.c_str())) {
    if (platform::interrupted()) {
      return 1;  // in the open of a FIFO, say
    }
    // Someone who started the tool in the wrong folder needs to see which.
    return messages.report({input.is_folder() ? "cannot read" : "cannot open",
                            input.is_folder() ? input_name : input_name + " in " + folder_name,
                            input.failure(),
                            {}},
                           kKept);
  }
  // A file that cannot be read, or is saved as UTF-16, is refused before
  // anything is made.
  if (ScanStatus start = read_input_start(input, buffer); start != ScanStatus::kComplete) {
    if (platform::interrupted()) {
      return 1;
    }
    return start == ScanStatus::kSavedAsUtf16
               ? messages.report_saved_as_utf16(input_name)
               : messages.report({"cannot read", input_name, input.failure(), {}}, kKept);
  }
  if (!outputs.create()) {
    // No permission to write in the folder: the folder is the cause.
    if (platform::is_permission_error(outputs.failure().reason)) {
      return ended(messages.report(
          {"cannot write in the folder", folder_name, outputs.failure().reason, {}}, kKept));
    }
    return ended(messages.report(outputs.failure(), kKept));
  }
  open_listings(listings);
  ScanResult result = scan_buildings(input, listings, platform::error_stream(), buffer);
  messages.count_warnings(result.warnings);
  bool input_changed = result.status == ScanStatus::kComplete && !input.unchanged();
  input.close();
  bool written = close_listings(listings);
  // Interrupted: the run ends by it, after its clean-up.
  if (platform::interrupted()) {
    return ended(1);
  }

  if (result.status == ScanStatus::kReadFailed) {
    return ended(messages.report({"cannot read", input_name, input.failure(), {}}, kKept));
  }
  if (!written) {
    return ended(messages.report(outputs.write_failure(listings.failed_listing()), kKept));
  }
  if (input_changed) {
    return ended(messages.report_changed_input(input_name));
  }
  bool replaced = outputs.replace_originals(folder);
  if (!replaced && outputs.failure().reason == std::errc::interrupted) {
    return ended(1);
  }
  // Where an old listing could not be put back, its own line says where it is.
  return ended(replaced ? 0
                        : messages.report(outputs.failure(), outputs.old_set_kept()
                                                                 ? kKept
                                                                 : Messages::Listings::kNotSaid));
}

}  // namespace

int run_scan(int argc, const char* const* argv) {
  platform::prepare_process();
  std::set_new_handler(out_of_memory);
  Messages messages(platform::error_stream());
  int status = 0;
  std::string_view word = argc > 1 ? argv[1] : "";
  if (argc == 2 && (word == "--help" || word == "-h" || word == "/?")) {
    print_help(stdout);
  } else if (argc == 2 && word == "--version") {
    (void)std::printf("%s %s\n", kProgram, kVersion);
  } else if (argc > 1) {
    // A file name, or a file dropped on the executable, would otherwise be
    // ignored while the listings of another folder were rewritten.
    status = messages.report_argument(word, working_folder());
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
