// The disk side of a run: the input file, and the four listings written
// under temporary names and put in place together. It sits beside the scan:
// it knows the byte interfaces and the listings' names, not the scan.
//
// Calling sequence, in the working folder, with its lock held where the
// file system has locks:
//
//   remove_leftovers();                   // what killed runs left
//   OutputFiles outputs;                  // takes all the memory it needs
//   outputs.create();                     // four temporaries
//   ... write through outputs.sinks(), finish each sink ...
//   outputs.replace_originals();          // all four in place, or none
//
// Every call that returns false leaves the old listings as they were and
// nothing of its own behind, and says why in `failure()`. An interruption
// (Ctrl-C, SIGTERM...) makes the reads fail and `replace_originals` return
// false before the switch begins; once begun, the switch finishes or rolls
// back. The files made so far go with the object, or with `discard()`.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "byte_streams.h"
#include "listing_files.h"
#include "platform.h"

namespace building_index {

// What went wrong with which file, for the messages of a run. The texts are
// literals or names that the disk side keeps for as long as it lives, so
// that a failure is told without taking memory.
struct FileFailure {
  std::string_view action;  // "cannot create a temporary file for", "cannot write", ...
  std::string_view file;    // empty where the action names what failed
  std::error_code reason;
  std::string_view kept;  // where the old listing is, when it could not be put back
};

// The failure of a new listing that was made but could not be given the
// old one's permissions (or attributes).
inline constexpr std::string_view kCannotGivePermissions =
    "cannot give the old listing's permissions to the new";

// Whether an input opened with the stamp `opened`, at the stamp clock's
// `now`, is watched for writes while it is read: see FileSource::open.
bool worth_watching(const platform::FileStamp& opened, std::int64_t now);

// "static.ini", read once from start to end.
class FileSource final : public ByteSource {
 public:
  bool open(const char* name);
  std::ptrdiff_t read(char* into, std::size_t capacity) override;
  bool can_read_again() const override { return opened_.regular; }
  std::ptrdiff_t read_again(std::uint64_t offset, char* into, std::size_t capacity) override;
  bool stopped() const override { return platform::interrupted(); }
  // Whether a regular file still has the stamp it had when it was opened,
  // and no write to it was seen; someone rewriting it meanwhile changes one.
  bool unchanged();
  void close() { (void)file_.close(); }  // nothing was written, so nothing can be lost here
  const std::error_code& failure() const { return failure_; }
  // Whether `open` failed because the name is a folder's.
  bool is_folder() const { return is_folder_; }

 private:
  platform::File file_;
  platform::FileStamp opened_;
  std::error_code failure_;
  bool is_folder_ = false;
};

// A new file, written through `write` and put on the disk by
// `sync_and_close`.
class FileSink final : public ByteSink {
 public:
  // Creates `name`, which must not exist, with what `like` says an old
  // file had. Where it fails after the file was made, `made` says so.
  std::error_code create(const char* name, const platform::ExistingName& like);
  bool write(std::string_view bytes) override;
  // Starts the file's write-back to the disk; `sync_and_close` waits for it.
  bool finish() override;
  // Puts everything written on the disk and closes the file.
  bool sync_and_close();
  // Closes the file without syncing it, for a file about to be removed.
  void abandon() { (void)file_.close(); }
  // Whether `create` made the file, even where it then failed.
  bool made() const { return file_.is_open(); }
  const std::error_code& failure() const { return failure_; }

 private:
  platform::File file_;
  std::error_code failure_;
};

// The four listings of a run, written under temporary names beside the real
// ones ("<listing>.<token>.tmp") and put in place all four or none.
// Neither copied nor moved, as its files are not: `sinks_` points into it.
class OutputFiles {
 public:
  OutputFiles();
  ~OutputFiles() { discard(); }

  // Creates the four temporary files, each with the permissions (or
  // attributes) of the listing it will replace.
  bool create();
  // Where the listings are written, indexed by `Listing`.
  const std::array<ByteSink*, kListingCount>& sinks() const { return sinks_; }
  // The failure of a listing's file, once a write or `finish` has failed.
  FileFailure write_failure(Listing which) const;

  // Puts the completed files in place of the listings, all four or none.
  // Each name holds a complete file at every moment: the old file is kept
  // under a second name ("<listing>.<token>.old") until the new set is on
  // the disk, so a failure can put it back.
  bool replace_originals(platform::FolderLock& folder);

  // The failure that ended the run, when `create` or `replace_originals`
  // returned false.
  const FileFailure& failure() const { return failure_; }
  // Further lines for the user, one for each file the run leaves behind
  // (an old listing that could not be put back, a file that could not be
  // removed) and for a roll-back that could not be flushed.
  const std::vector<FileFailure>& notes() const { return notes_; }
  // Whether every listing still holds its old file after a failure.
  bool old_set_kept() const { return old_set_kept_; }
  // Whether `create` found an old listing under any of the names it looked at.
  bool any_old_listing() const {
    return std::ranges::any_of(outputs_, [](const Output& output) {
      return output.old.holds != platform::ExistingName::Holds::kNothing;
    });
  }
  // Removes the files made so far (after a failure, or a run that ends
  // before the switch), noting what cannot be removed. Takes no memory: a
  // run refused memory calls it as it ends.
  void discard();

 private:
  // See the diagram in docs/design.md.
  enum class State { kNothingMade, kWrittenAside, kOldKeptAside, kSwitched, kInPlace };

  struct Output {
    std::string name;       // the listing's own name
    std::string temporary;  // where the new file is written
    std::string kept;       // where the old file waits while the names switch
    std::string saved;      // where it stays when it cannot be put back
    platform::ExistingName old;
    FileSink file;
    State state = State::kNothingMade;
  };

  bool fail(std::string_view action, std::string_view file, std::error_code reason);
  void remove(const std::string& file, std::string_view what);
  static std::error_code keep_old_aside(Output& output);
  // Puts the old file that could not be put back under a name no later
  // run's sweep takes ("<listing>.<token>.bak"): moved there, else linked,
  // else copied. Returns false where all three fail: it stays kept, and
  // the next run removes it.
  bool save_old(Output& output);
  void roll_back(platform::FolderLock& folder);

  std::array<Output, kListingCount> outputs_;
  std::array<ByteSink*, kListingCount> sinks_;
  FileFailure failure_;
  std::vector<FileFailure> notes_;
  bool old_set_kept_ = true;
};

// Whether a name in the working folder, as the system lists it (bytes on
// POSIX, UTF-16 on Windows, valid text or not), is a leftover of a killed
// run that the sweep removes. Any name at all is decided, never refused.
bool is_leftover_name(std::string_view file);
bool is_leftover_name(std::wstring_view file);

// Removes what runs that were killed outright left in the working folder:
// files named like our temporaries and kept old listings. Only while the
// folder is locked, when no other run is alive there.
void remove_leftovers();

}  // namespace building_index
