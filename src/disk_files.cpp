// The replacement of the listings. Each listing's files go through these
// states; the names in brackets are ours on the disk in that state:
//
//   kNothingMade                    (none)
//     | create
//     v
//   kWrittenAside                   [tmp]
//     | keep the old listing aside (where there is one; a hard link, or a copy)
//     v
//   kOldKeptAside                   [tmp, old]
//     | replace: tmp takes the listing's name
//     v
//   kSwitched                       [old]      the listing's name: the new file
//     | the folder synced; old removed
//     v
//   kInPlace                        (none)
//
// Going back, after a failure or an interruption: kWrittenAside and
// kOldKeptAside remove what they made (the listing's name still holds the
// old file); kSwitched puts the old file back under its name, or removes
// the new one where there was none. An interruption is looked at before
// each file is flushed and before the switch begins; once it has begun,
// the switch finishes or rolls back, and the run ends by the interruption
// after that.
#include "disk_files.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <thread>

namespace building_index {

// ---- What the file system can do ---------------------------------------------

namespace {

// A name another process holds for a moment is tried again for about a
// second before its refusal counts; once the run is interrupted, not at all,
// so that a closing window's few seconds suffice for the clean-up.
template <typename Call>
std::error_code with_retries(Call call) {
  std::error_code error = call();
  for (int attempt = 1, pause = 2;
       error && platform::is_busy_error(error) && attempt < 12 && !platform::interrupted();
       ++attempt, pause = std::min(2 * pause, 200)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    error = call();
  }
  return error;
}

std::error_code replace(const std::string& from, const std::string& to) {
  return with_retries([&] { return platform::replace(from.c_str(), to.c_str()); });
}

std::error_code remove(const std::string& name) {
  return with_retries([&] { return platform::remove(name.c_str()); });
}

// The errors with which a file system says it has no hard links (FAT,
// exFAT, some network shares).
bool means_no_hard_links(std::error_code error) {
#ifdef _WIN32
  // ERROR_INVALID_FUNCTION, ERROR_ACCESS_DENIED, ERROR_NOT_SUPPORTED,
  // ERROR_TOO_MANY_LINKS
  constexpr int kCodes[] = {1, 5, 50, 1142};
  return error.category() == std::system_category() &&
         std::ranges::find(kCodes, error.value()) != std::end(kCodes);
#else
  return error == std::errc::operation_not_permitted ||
         error == std::errc::operation_not_supported || error == std::errc::too_many_links ||
         error == std::errc::function_not_supported;
#endif
}

// Creates `name`, which must not exist, with what `like` says an old file
// had. A private listing must never become readable by others, even for a
// moment: the new file is removed where it cannot take after the old.
std::error_code create_like(platform::File& file, const char* name,
                            const platform::ExistingName& like) {
  std::error_code error = file.create_new(name);
  if (!error && like.holds == platform::ExistingName::Holds::kFile) {
    error = file.take_after(like);
    if (error) {
      (void)file.close();
      (void)platform::remove(name);
    }
  }
  return error;
}

// A copy of `name` as `copy`, with what `like` says the file has; nothing
// is left of it where it fails.
std::error_code copy_file(const char* name, const char* copy, const platform::ExistingName& like) {
  platform::File from;
  platform::File to;
  if (auto error = from.open_for_reading(name)) {
    return error;
  }
  if (auto error = create_like(to, copy, like)) {
    return error;
  }
  char buffer[64 * 1024];
  std::error_code error;
  for (std::size_t got = 1; !error && got != 0;) {
    error = from.read(buffer, sizeof buffer, got);
    if (!error) {
      error = to.write(std::string_view(buffer, got));
    }
  }
  if (std::error_code closed = to.close(); !error) {
    error = closed;
  }
  if (error) {
    (void)platform::remove(copy);
  }
  return error;
}

}  // namespace

// ---- FileSource --------------------------------------------------------------

// A write stamps the file with the clock's current tick, and nothing can put
// a change time back: once the tick of the last change has passed, any
// write moves it. Within that tick only a watch sees one; the coarsest file
// system clock (FAT's) ticks every two seconds. A watch costs its process
// several milliseconds as it ends, more than a small run takes in all, and
// an input read in one call is bracketed by its stamps.
bool worth_watching(const platform::FileStamp& opened, std::int64_t now) {
  constexpr std::int64_t kSurelyPast = 3 * platform::kStampTicksPerSecond;
  return opened.regular && opened.size > kReadBlockSize && opened.changed >= now - kSurelyPast;
}

bool FileSource::open(const char* name) {
  failure_ = file_.open_for_reading(name);
  // Windows refuses to open a folder at all, where POSIX refuses to read it:
  // both say it is a folder.
  platform::ExistingName existing;
  if (failure_ && !platform::inspect(name, existing) &&
      existing.holds == platform::ExistingName::Holds::kFolder) {
    failure_ = std::make_error_code(std::errc::is_a_directory);
    is_folder_ = true;
  }
  if (!failure_) {
    failure_ = file_.stamp(opened_);
  }
  if (!failure_ && worth_watching(opened_, platform::stamp_clock_now())) {
    file_.watch_for_writes();
  }
  return !failure_;
}

std::ptrdiff_t FileSource::read(char* into, std::size_t capacity) {
  std::size_t got = 0;
  // An interruption ends the scan at the next read, however long the input.
  failure_ = platform::interrupted() ? std::make_error_code(std::errc::interrupted)
                                     : file_.read(into, capacity, got);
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

std::error_code FileSink::create(const char* name, const platform::ExistingName& like) {
  return failure_ = create_like(file_, name, like);
}

bool FileSink::write(std::string_view bytes) {
  if (!failure_) {
    failure_ = file_.write(bytes);
  }
  return !failure_;
}

bool FileSink::finish() {
  if (!failure_) {
    file_.start_write_back();
  }
  return !failure_;
}

bool FileSink::sync_and_close() {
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

OutputFiles::OutputFiles() {
  std::string token = random_token();
  for (int i = 0; i < kListingCount; ++i) {
    Output& output = outputs_[i];
    output.name = kListingNames[i];
    std::string stem = output.name + '.' + token;
    output.temporary = stem + std::string(kTemporarySuffix);
    output.kept = stem + std::string(kKeptSuffix);
    sinks_[i] = &output.file;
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
  for (Output& output : outputs_) {
    if (auto error = platform::inspect(output.name.c_str(), output.old)) {
      return fail("cannot create a temporary file for", output, error);
    }
    if (auto error = output.file.create(output.temporary.c_str(), output.old)) {
      return fail("cannot create a temporary file for", output, error);
    }
    output.state = State::kWrittenAside;
  }
  return true;
}

std::error_code OutputFiles::keep_old_aside(Output& output) {
  const char* name = output.name.c_str();
  const char* kept = output.kept.c_str();
  // A read-only mark belongs to the file, and `replace` clears it on the
  // listing's name: a linked old file would lose it. A copy keeps its own.
  std::error_code error;
  if (!output.old.read_only) {
    error = platform::make_hard_link(name, kept);
  }
  if (output.old.read_only || means_no_hard_links(error)) {
    error = copy_file(name, kept, output.old);
  }
  if (error) {
    return error;
  }
  output.state = State::kOldKeptAside;
  return {};
}

void OutputFiles::roll_back() {
  for (Output& output : outputs_) {
    if (output.state != State::kSwitched) {
      continue;
    }
    if (output.old.holds == platform::ExistingName::Holds::kNothing) {
      if (auto error = remove(output.name)) {
        notes_.push_back({"could not remove the new", output.name, error, {}});
      }
    } else if (auto error = replace(output.kept, output.name)) {
      notes_.push_back({"could not put back the old", output.name, error, output.kept});
    }
    output.state = State::kNothingMade;
  }
}

void OutputFiles::discard() {
  for (Output& output : outputs_) {
    switch (output.state) {
      case State::kOldKeptAside:
        (void)remove(output.kept);
        [[fallthrough]];
      case State::kWrittenAside:
        output.file.abandon();
        (void)remove(output.temporary);
        output.state = State::kNothingMade;
        break;
      case State::kNothingMade:
      case State::kSwitched:  // only ever seen inside replace_originals
      case State::kInPlace:
        break;
    }
  }
}

bool OutputFiles::replace_originals(platform::FolderLock& folder) {
  // Each file on the disk before it takes a name; the four were started
  // together, and are waited for one after the other. An interruption until
  // the switch begins ends the run with nothing of its own left.
  for (Output& output : outputs_) {
    if (platform::interrupted()) {
      return fail("interrupted", output, std::make_error_code(std::errc::interrupted));
    }
    if (!output.file.sync_and_close()) {
      return fail("cannot write", output, output.file.failure());
    }
  }
  // Look again: the folder may have changed since the temporaries were made.
  for (Output& output : outputs_) {
    if (auto error = platform::inspect(output.name.c_str(), output.old)) {
      return fail("cannot replace", output, error);
    }
    // A folder keeps its place: its owner put it there.
    if (output.old.holds == platform::ExistingName::Holds::kFolder) {
      return fail("cannot replace", output, std::make_error_code(std::errc::is_a_directory));
    }
  }
  if (platform::interrupted()) {
    return fail("interrupted", outputs_[0], std::make_error_code(std::errc::interrupted));
  }
  // From here on the switch finishes or rolls back, interrupted or not.
  for (Output& output : outputs_) {
    if (output.old.holds != platform::ExistingName::Holds::kNothing) {
      if (auto error = keep_old_aside(output)) {
        return fail("cannot replace", output, error);
      }
    }
  }
  for (Output& output : outputs_) {
    if (auto error = replace(output.temporary, output.name)) {
      roll_back();
      return fail("cannot replace", output, error);
    }
    output.state = State::kSwitched;
  }
  if (auto error = folder.sync()) {
    roll_back();
    failure_ = {"cannot flush the folder that holds the listings", {}, error, {}};
    return false;
  }
  for (Output& output : outputs_) {
    if (output.old.holds != platform::ExistingName::Holds::kNothing) {
      if (auto error = remove(output.kept)) {
        // The new listings are in place; the next run removes this one.
        notes_.push_back({"could not remove the old", output.kept, error, {}});
      }
    }
    output.state = State::kInPlace;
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
