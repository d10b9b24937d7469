// The disk side of a run: the input file, and the four listings written under
// temporary names and put in place together. It sits beside the scan: it
// knows the byte interfaces and the listings' names, not the scan.
#pragma once

#include <condition_variable>
#include <mutex>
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

class FileSource final : public ByteSource {
 public:
  bool open(const char* name);
  std::ptrdiff_t read(char* into, std::size_t capacity) override;
  bool can_read_again() const override { return opened_.regular; }
  std::ptrdiff_t read_again(std::uint64_t offset, char* into, std::size_t capacity) override;
  // Whether a regular file still has the stamp it had when it was opened,
  // and no write to it was seen; someone rewriting it meanwhile changes one.
  bool unchanged();
  void close() { (void)file_.close(); }  // nothing was written, so nothing can be lost here
  const std::error_code& failure() const { return failure_; }

 private:
  platform::File file_;
  platform::FileStamp opened_;
  std::error_code failure_;
};

// Writes the listings' full buffers on a second thread while the scan goes
// on, once a run has written enough to gain by it: a small run stays on one
// thread. Each file has at most one buffer on its way; the buffers are
// written in the order they came, from where their owner keeps them until
// its next write to the same file.
//
// After a write fails, the thread writes nothing more: the run fails, and
// the failure is the first that happened.
class WriteBehind {
 public:
  // How much a run writes on its own thread before it starts the second.
  static constexpr std::uint64_t kWrittenFirst = std::uint64_t{1} << 20;

  WriteBehind() = default;
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  ~WriteBehind() { stop(); }

  // Writes `bytes` to `file`, here or on the thread. `slot` (one a file,
  // below kListingCount) keeps files apart. The failure returned is this
  // write's, or that of the last one handed over for the file.
  std::error_code write(int slot, platform::File& file, std::string_view bytes);
  // Waits until what was handed over for `slot` is written; its failure.
  std::error_code wait(int slot);
  // Waits for every write and ends the thread.
  void stop();

 private:
  struct Job {
    platform::File* file = nullptr;
    std::string_view bytes;
    bool pending = false;
    std::error_code failure;
  };
  static void serve(void* self);
  void serve();

  platform::Thread thread_;
  std::uint64_t written_here_ = 0;  // by the caller, before the thread
  bool cannot_start_ = false;
  std::mutex mutex_;
  std::condition_variable handed_over_;  // to the thread
  std::condition_variable written_;      // by it
  Job jobs_[kListingCount];
  int queue_[kListingCount] = {};  // slots in the order their jobs came
  int queued_ = 0;
  bool failed_ = false;    // a write on the thread failed: it writes nothing more
  bool stopping_ = false;  // no more jobs come
};

class FileSink final : public ByteSink {
 public:
  std::error_code create(const char* name, const platform::ExistingName& like) {
    return failure_ = file_.create_new(name, like);
  }
  // Writes go through `writer`, in `slot`.
  void write_through(WriteBehind* writer, int slot) {
    writer_ = writer;
    slot_ = slot;
  }
  bool write(std::string_view bytes) override;
  // Starts putting everything written on the disk; `flush` waits for it.
  bool finish() override;
  // Puts everything written on the disk and closes the file.
  bool flush();
  // Closes the file without flushing it, for a file about to be removed.
  // No write may be on its way.
  void abandon() { (void)file_.close(); }
  const std::error_code& failure() const { return failure_; }

 private:
  platform::File file_;
  WriteBehind* writer_ = nullptr;
  int slot_ = 0;
  std::error_code failure_;
};

// The four listings of a run, written under temporary names beside the real
// ones ("<listing>.<token>.tmp") and put in place all four or none.
//
// Cleaning up has one place, `discard()`: it removes the temporaries and the
// kept old files that remain, after a failure and when the object ends.
class OutputFiles {
 public:
  explicit OutputFiles(platform::FolderLock& folder);
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  ~OutputFiles() { discard(); }

  // Creates the four temporary files, in the listings' creation order, each
  // with the permissions (or attributes) of the listing it will replace.
  bool create();
  ByteSink* const (&sinks() const)[kListingCount] { return sinks_; }
  // The failure of a listing's file, once `finish` or a write has failed.
  FileFailure write_failure(Listing which) const;

  // Puts the completed files in place of the listings, all four or none.
  // Each name holds a complete file at every moment: the old file is kept
  // under a second name ("<listing>.<token>.old", a hard link) until the
  // new set is on the disk, so a failure can put it back.
  bool replace_originals();

  // The failure that ended the run, when `create` or `replace_originals`
  // returned false.
  const FileFailure& failure() const { return failure_; }
  // Further lines for the user: old listings that could not be put back
  // after a failure, or, after success, an old copy that stayed behind.
  const std::vector<FileFailure>& notes() const { return notes_; }

 private:
  struct Output {
    std::string name;       // the listing's own name
    std::string temporary;  // where the new file is written
    std::string kept;       // where the old file waits while the names switch
    platform::ExistingName old;
    FileSink file;
    bool temporary_made = false;
    bool kept_made = false;
  };

  bool fail(std::string_view action, const Output& output, std::error_code reason);
  void roll_back(int replaced);
  void discard();

  platform::FolderLock& folder_;
  Output outputs_[kListingCount];
  WriteBehind writer_;  // after the files it writes to: it ends before them
  ByteSink* sinks_[kListingCount];
  const char* temporary_names_[kListingCount];  // what an interruption removes
  FileFailure failure_;
  std::vector<FileFailure> notes_;
};

// Removes what runs that were killed outright left in the working folder:
// files named like our temporaries and kept old listings. Only while the
// folder is locked, when no other run is alive there.
void remove_leftovers();

}  // namespace building_index
