// The run at the top: the scan of "static.ini" into the listings on the
// disk, and the one place that turns failures into messages.
#include <cstdio>
#include <string>

#include "building_scan.h"
#include "disk_files.h"

namespace building_index {

namespace {

constexpr const char* kProgram = "building-index";

// "building-index: <action> <file>: <reason>", or without the file.
int report(const FileFailure& failure) {
  // The exit status tells of the failure even if stderr cannot.
  (void)std::fprintf(stderr, "%s: %s%s%s: %s\n", kProgram, failure.action.c_str(),
                     failure.file.empty() ? "" : " ", failure.file.c_str(),
                     failure.reason.message().c_str());
  return 1;
}

}  // namespace

int run_scan() {
  // Runs in the same folder take turns: the lock is held from before the
  // input is opened until the listings are in place.
  platform::FolderLock folder;
  if (auto error = folder.acquire()) {
    return report({"cannot lock the working folder", "", error});
  }
  if (folder.held()) {
    remove_leftovers();
  }
  const std::string input_name(kInputName);
  FileSource input;
  if (!input.open(input_name.c_str())) {
    return report({"cannot open", input_name, input.failure()});
  }
  OutputFiles outputs(folder);
  if (!outputs.create()) {
    return report(outputs.failure());
  }
  ListingSet listings(outputs.sinks());
  open_listings(listings);
  ScanResult result = scan_buildings(input, listings, stderr);
  bool unchanged = result.status != ScanStatus::kComplete || input.unchanged();
  input.close();
  bool written = close_listings(listings);

  if (result.status == ScanStatus::kReadFailed) {
    return report({"cannot read", input_name, input.failure()});
  }
  if (!written) {
    return report(outputs.write_failure(listings.failed_listing()));
  }
  if (!unchanged) {
    (void)std::fprintf(stderr, "%s: %s changed while it was read; run it again\n", kProgram,
                       input_name.c_str());
    return 1;
  }
  bool replaced = outputs.replace_originals();
  int status = replaced ? 0 : report(outputs.failure());
  for (const FileFailure& note : outputs.notes()) {
    report(note);
  }
  return status;
}

}  // namespace building_index
