// The run at the top: the scan of "static.ini" into the listings on the
// disk, and the one place that turns failures into messages.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "building_scan.h"
#include "disk_files.h"
#include "messages.h"
#include "run_scan.h"

namespace building_index {

namespace {

// Memory refused ends the run where it stands, without an exception (which
// itself needs memory): the run takes what it needs before it makes any
// file, and the switch of the names takes none, so all there is to undo is
// the temporary files.
[[noreturn]] void out_of_memory() {
  (void)std::fprintf(stderr, "%s: out of memory\n", kProgram);
  platform::remove_watched_files();
  platform::hold_own_console_window();
  std::_Exit(1);
}

int run(Messages& messages) {
  // Runs in the same folder take turns: the lock is held from before the
  // input is opened until the listings are in place.
  platform::FolderLock folder;
  if (auto error = folder.acquire()) {
    return messages.report({"cannot lock the working folder", {}, error, {}});
  }
  if (folder.held()) {
    remove_leftovers();
  }
  // All the memory the run needs, before it makes anything to undo.
  const std::string input_name(kInputName);
  ScanBuffer buffer;
  OutputFiles outputs(folder);
  ListingSet listings(outputs.sinks());
  FileSource input;
  if (!input.open(input_name.c_str())) {
    return messages.report({"cannot open", input_name, input.failure(), {}});
  }
  if (!outputs.create()) {
    return messages.report(outputs.failure());
  }
  open_listings(listings);
  ScanResult result = scan_buildings(input, listings, stderr, buffer);
  messages.count_warnings(result.warnings);
  bool unchanged = result.status != ScanStatus::kComplete || input.unchanged();
  input.close();
  bool written = close_listings(listings);

  if (result.status == ScanStatus::kReadFailed) {
    return messages.report({"cannot read", input_name, input.failure(), {}});
  }
  if (!written) {
    return messages.report(outputs.write_failure(listings.failed_listing()));
  }
  if (!unchanged) {
    return messages.report_changed_input(input_name);
  }
  bool replaced = outputs.replace_originals();
  int status = replaced ? 0 : messages.report(outputs.failure());
  for (const FileFailure& note : outputs.notes()) {
    messages.report(note);
  }
  return status;
}

}  // namespace

int run_scan() {
  platform::prepare_process();
  std::set_new_handler(out_of_memory);
  Messages messages(stderr);
  int status = run(messages);
  if (messages.any()) {
    platform::hold_own_console_window();
  }
  return status;
}

}  // namespace building_index
