#include "disk_files.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <utility>

namespace building_index {

// ---- FileSource --------------------------------------------------------------

bool FileSource::open(const char* name) {
  failure_ = file_.open_for_reading(name);
  if (!failure_) {
    failure_ = file_.stamp(opened_);
  }
  // Watched from before the first read, where it takes more than one: a
  // watch costs its process several milliseconds as it ends (the kernel
  // waits out its readers), more than a small run takes in all, and an
  // input read in one call is bracketed by its stamps.
  if (!failure_ && opened_.regular && opened_.size > kReadBlockSize) {
    file_.watch_for_writes(opened_);
  }
  return !failure_;
}

std::ptrdiff_t FileSource::read(char* into, std::size_t capacity) {
  std::size_t got = 0;
  failure_ = file_.read(into, capacity, got);
  return failure_ ? -1 : static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t FileSource::read_again(std::uint64_t offset, char* into, std::size_t capacity) {
  std::size_t got = 0;
  failure_ = file_.read_at(offset, into, capacity, got);
  if (!failure_ && got == 0) {
    failure_ = std::make_error_code(std::errc::io_error);  // shorter than when it was read
  }
  return failure_ ? -1 : static_cast<std::ptrdiff_t>(got);
}

bool FileSource::unchanged() {
  platform::FileStamp now;
  // A pipe or a device has no size to compare; a stamp that cannot be taken
  // proves nothing either way, and the file was read without error.
  return !opened_.regular || file_.stamp(now) || (now == opened_ && !file_.written_since());
}

// ---- FileSink ----------------------------------------------------------------

bool FileSink::write(std::string_view bytes) {
  if (!failure_) {
    failure_ = writer_ != nullptr ? writer_->write(slot_, file_, bytes) : file_.write(bytes);
  }
  return !failure_;
}

bool FileSink::finish() {
  if (!failure_ && writer_ != nullptr) {
    failure_ = writer_->wait(slot_);
  }
  if (!failure_ && file_.is_open()) {
    file_.start_write_back();
  }
  return !failure_;
}

// ---- WriteBehind -------------------------------------------------------------

std::error_code WriteBehind::write(int slot, platform::File& file, std::string_view bytes) {
  if (!thread_.started()) {
    written_here_ += bytes.size();
    if (written_here_ <= kWrittenFirst || stopping_ || cannot_start_) {
      return file.write(bytes);
    }
    // A thread that cannot start leaves every write here, as in a small run.
    if (thread_.start(serve, this)) {
      cannot_start_ = true;
      return file.write(bytes);
    }
  }
  std::unique_lock lock(mutex_);
  Job& job = jobs_[slot];
  written_.wait(lock, [&job] { return !job.pending; });
  if (job.failure) {
    return job.failure;
  }
  job = {&file, bytes, true, {}};
  queue_[queued_++] = slot;
  lock.unlock();
  handed_over_.notify_one();
  return {};
}

std::error_code WriteBehind::wait(int slot) {
  if (!thread_.started()) {
    return {};
  }
  std::unique_lock lock(mutex_);
  Job& job = jobs_[slot];
  written_.wait(lock, [&job] { return !job.pending; });
  return std::exchange(job.failure, {});
}

void WriteBehind::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  handed_over_.notify_one();
  thread_.join();
}

void WriteBehind::serve(void* self) {
  static_cast<WriteBehind*>(self)->serve();
}

void WriteBehind::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    handed_over_.wait(lock, [this] { return queued_ > 0 || stopping_; });
    if (queued_ == 0) {
      return;  // stopping, and every job done
    }
    Job& job = jobs_[queue_[0]];
    std::copy(queue_ + 1, queue_ + queued_, queue_);
    --queued_;
    if (!failed_) {
      lock.unlock();
      std::error_code failure = job.file->write(job.bytes);
      lock.lock();
      job.failure = failure;
      failed_ = static_cast<bool>(failure);
    }
    job.pending = false;
    written_.notify_all();
  }
}

bool FileSink::flush() {
  if (!file_.is_open()) {
    return !failure_;
  }
  if (!failure_) {
    failure_ = file_.sync();
  }
  // Closed even after a failure, so that the file can be removed.
  std::error_code closed = file_.close();
  if (!failure_) {
    failure_ = closed;
  }
  return !failure_;
}

// ---- OutputFiles -------------------------------------------------------------

namespace {

constexpr std::size_t kTokenLength = 16;
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kKeptSuffix = ".old";

// A name no other run in the same folder picks, even one that does not lock.
std::string random_token() {
  std::random_device device;
  std::uint64_t value = (std::uint64_t{device()} << 32) ^ device();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token(kTokenLength, '0');
  for (char& digit : token) {
    digit = kHex[value & 0xF];
    value >>= 4;
  }
  return token;
}

}  // namespace

OutputFiles::OutputFiles(platform::FolderLock& folder) : folder_(folder) {
  std::string token = random_token();
  for (int i = 0; i < kListingCount; ++i) {
    Output& output = outputs_[i];
    output.name = kListingNames[i];
    std::string stem = output.name + '.' + token;
    output.temporary = stem + std::string(kTemporarySuffix);
    output.kept = stem + std::string(kKeptSuffix);
    output.file.write_through(&writer_, i);
    sinks_[i] = &output.file;
    temporary_names_[i] = output.temporary.c_str();
  }
  // Room for every note a run can have, so that the switch of the names
  // never needs memory it might be refused.
  notes_.reserve(kListingCount);
}

bool OutputFiles::fail(std::string_view action, const Output& output, std::error_code reason) {
  failure_ = {action, output.name, reason, {}};
  discard();
  return false;
}

FileFailure OutputFiles::write_failure(Listing which) const {
  const Output& output = outputs_[static_cast<int>(which)];
  return {"cannot write", output.name, output.file.failure(), {}};
}

bool OutputFiles::create() {
  for (int i = 0; i < kListingCount; ++i) {
    Output& output = outputs_[i];
    if (auto error = platform::look_at(output.name.c_str(), output.old)) {
      return fail("cannot create a temporary file for", output, error);
    }
    // Watched before it exists, so that no moment leaves it behind.
    platform::remove_on_interruption(temporary_names_, i + 1);
    if (auto error = output.file.create(output.temporary.c_str(), output.old)) {
      // Nothing was made; a name that exists already is not ours to remove.
      platform::remove_on_interruption(temporary_names_, i);
      return fail("cannot create a temporary file for", output, error);
    }
    output.temporary_made = true;
  }
  return true;
}

void OutputFiles::discard() {
  writer_.stop();  // no write may go on into a file about to be removed
  for (Output& output : outputs_) {
    output.file.abandon();
    if (output.temporary_made) {
      (void)platform::remove(output.temporary.c_str());
      output.temporary_made = false;
    }
    if (output.kept_made) {
      (void)platform::remove(output.kept.c_str());
      output.kept_made = false;
    }
  }
  // The names are about to go with this object.
  platform::remove_on_interruption(temporary_names_, 0);
}

void OutputFiles::roll_back(int replaced) {
  for (int i = 0; i < replaced; ++i) {
    Output& output = outputs_[i];
    if (output.old.holds == platform::ExistingName::Holds::kNothing) {
      if (auto error = platform::remove(output.name.c_str())) {
        notes_.push_back({"could not remove the new", output.name, error, {}});
      }
    } else if (auto error = platform::replace(output.kept.c_str(), output.name.c_str())) {
      output.kept_made = false;  // the only copy of the old file: keep it, come what may
      notes_.push_back({"could not put back the old", output.name, error, output.kept});
    } else {
      output.kept_made = false;
    }
  }
  (void)folder_.sync();
}

bool OutputFiles::replace_originals() {
  // Each file on the disk before it takes a name; the four were started
  // together, and are waited for one after the other.
  for (Output& output : outputs_) {
    if (!output.file.flush()) {
      return fail("cannot write", output, output.file.failure());
    }
  }
  // Look again: the folder may have changed since the temporaries were made.
  for (Output& output : outputs_) {
    if (auto error = platform::look_at(output.name.c_str(), output.old)) {
      return fail("cannot replace", output, error);
    }
    // A folder keeps its place: its owner put it there.
    if (output.old.holds == platform::ExistingName::Holds::kFolder) {
      return fail("cannot replace", output, std::make_error_code(std::errc::is_a_directory));
    }
  }
  // From here on an interruption waits until the names are settled.
  platform::InterruptionsHeld held;
  for (Output& output : outputs_) {
    if (output.old.holds != platform::ExistingName::Holds::kNothing) {
      output.kept_made = true;
      if (auto error = platform::keep_aside(output.name.c_str(), output.kept.c_str(), output.old)) {
        output.kept_made = false;
        return fail("cannot replace", output, error);
      }
    }
  }
  for (int i = 0; i < kListingCount; ++i) {
    Output& output = outputs_[i];
    if (auto error = platform::replace(output.temporary.c_str(), output.name.c_str())) {
      roll_back(i);
      return fail("cannot replace", output, error);
    }
    output.temporary_made = false;
  }
  if (auto error = folder_.sync()) {
    roll_back(kListingCount);
    failure_ = {"cannot flush the folder that holds the listings", {}, error, {}};
    discard();
    return false;
  }
  platform::remove_on_interruption(temporary_names_, 0);
  for (Output& output : outputs_) {
    if (output.kept_made) {
      output.kept_made = false;
      if (auto error = platform::remove(output.kept.c_str())) {
        // The new listings are in place; the next run removes this one.
        notes_.push_back({"could not remove the old", output.kept, error, {}});
      }
    }
  }
  return true;
}

// ---- Leftovers ---------------------------------------------------------------

namespace {

bool is_hex_token(std::string_view text) {
  return text.size() == kTokenLength &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "<listing>.<token>.tmp" or "<listing>.<token>.old", and nothing else.
bool is_leftover(std::string_view file) {
  return std::ranges::any_of(kListingNames, [file](std::string_view listing) {
    if (!file.starts_with(listing) ||
        file.size() != listing.size() + 1 + kTokenLength + kTemporarySuffix.size() ||
        file[listing.size()] != '.') {
      return false;
    }
    std::string_view suffix = file.substr(listing.size() + 1 + kTokenLength);
    return is_hex_token(file.substr(listing.size() + 1, kTokenLength)) &&
           (suffix == kTemporarySuffix || suffix == kKeptSuffix);
  });
}

}  // namespace

void remove_leftovers() {
  namespace fs = std::filesystem;
  std::error_code error;
  // Best effort: what cannot be removed now, a later run tries again.
  for (fs::directory_iterator entry(".", error), end; !error && entry != end;
       entry.increment(error)) {
    std::string file = entry->path().filename().string();
    if (is_leftover(file)) {
      (void)platform::remove_leftover(file.c_str());
    }
  }
}

}  // namespace building_index
