// The run at the top: the scan of "static.ini" into the listings on the
// disk, and the one place that turns failures into messages.
#include "run_scan.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Memory refused ends the run where it stands, without an exception (which
// itself needs memory): the run takes what it needs before it makes any
// file, and the switch of the names takes none, so all there is to undo is
// the temporary files.
[[noreturn]] void out_of_memory() {
  (void)std::fprintf(stderr, "%s: out of memory; the old listings are kept\n", kProgram);
  remove_registered_files_now();
  keep_own_window_open();
  std::_Exit(1);
}

// The errors with which a file system says it has no locks.
bool means_no_locks(std::error_code error) {
  return error == std::errc::operation_not_supported || error == std::errc::no_lock_available ||
         error == std::errc::invalid_argument;
}

// Runs in the same folder take turns. A run behind another one that takes
// long (or is stopped) says so once, after about a second, so that it does
// not look hung. Where the file system has no locks, the run goes on
// without.
std::error_code take_turn(platform::FolderLock& folder, Messages& messages) {
  auto say_after = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    bool taken = false;
    std::error_code error = folder.try_to_take(taken);
    if (!error && !taken && std::chrono::steady_clock::now() >= say_after) {
      messages.say_waiting();
      error = folder.wait_and_take();
    }
    if (error) {
      return means_no_locks(error) ? std::error_code() : error;
    }
    if (folder.held()) {
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
  if (folder.held()) {
    remove_leftovers();
  }
  // All the memory the run needs, before it makes anything to undo.
  const std::string input_name(kInputName);
  ScanBuffer buffer;
  OutputFiles outputs;
  ListingSet listings(outputs.sinks());
  FileSource input;
  if (!input.open(input_name.c_str())) {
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
    return start == ScanStatus::kSavedAsUtf16
               ? messages.report_saved_as_utf16(input_name)
               : messages.report({"cannot read", input_name, input.failure(), {}}, kKept);
  }
  if (!outputs.create()) {
    // No permission to write in the folder: the folder is the cause.
    if (platform::is_permission_error(outputs.failure().reason)) {
      return messages.report(
          {"cannot write in the folder", folder_name, outputs.failure().reason, {}}, kKept);
    }
    return messages.report(outputs.failure(), kKept);
  }
  open_listings(listings);
  ScanResult result = scan_buildings(input, listings, stderr, buffer);
  messages.count_warnings(result.warnings);
  bool input_changed = result.status == ScanStatus::kComplete && !input.unchanged();
  input.close();
  bool written = close_listings(listings);

  if (result.status == ScanStatus::kReadFailed) {
    return messages.report({"cannot read", input_name, input.failure(), {}}, kKept);
  }
  if (!written) {
    return messages.report(outputs.write_failure(listings.failed_listing()), kKept);
  }
  if (input_changed) {
    return messages.report_changed_input(input_name);
  }
  bool replaced = outputs.replace_originals(folder);
  // Where an old listing could not be put back, its own line says where it is.
  int status =
      replaced ? 0
               : messages.report(outputs.failure(),
                                 outputs.notes().empty() ? kKept : Messages::Listings::kNotSaid);
  for (const FileFailure& note : outputs.notes()) {
    messages.report(note);
  }
  return status;
}

}  // namespace

int run_scan(int argc, const char* const* argv) {
  platform::prepare_process();
  std::set_new_handler(out_of_memory);
  Messages messages(stderr);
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
    status = run(messages);
  }
  if (messages.any()) {
    keep_own_window_open();
  }
  return status;
}

}  // namespace building_index
