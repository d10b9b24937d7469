// The replacement of the listings. Each listing's files go through the
// states of `OutputFiles::State`, drawn once, with every way back, in
// docs/design.md ("The replacement of the listings"). An interruption is
// looked at before each file is flushed and before the switch begins; once
// begun, the switch finishes or rolls back, and the run ends by the
// interruption after that.
#include "disk_files.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <thread>

namespace building_index {

// ---- Names that another process holds -------------------------------------

namespace {

// A name another process holds for a moment is tried again for about a
// second before its refusal counts; once the window is closed (or the user
// logs off), not at all, so that its few seconds suffice for the clean-up.
// After Ctrl-C the switch gets its retries: a switch given up halfway
// leaves more to put back.
template <typename Call>
std::error_code with_retries(Call call) {
  std::error_code error = call();
  for (int attempt = 1, pause = 2;
       error && platform::is_busy_error(error) && attempt < 12 && !platform::deadline_near();
       ++attempt, pause = std::min(2 * pause, 200)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    error = call();
  }
  return error;
}

std::error_code replace_name(const std::string& from, const std::string& to) {
  return with_retries([&] { return platform::replace(from.c_str(), to.c_str()); });
}

// ---- Copies of old listings ---------------------------------------------------

// Why an old listing that is not a plain file cannot be kept aside where
// no hard link can be made: only a plain file is copied.
struct NotPlainCategory final : std::error_category {
  const char* name() const noexcept override { return "building-index"; }
  std::string message(int /*code*/) const override {
    return "not a plain file, and no hard link to it can be made here to keep it aside";
  }
} const kNotPlain;

// Creates `name`, which must not exist, with what `like` says an old file
// had. A private listing must never become readable by others, even for a
// moment: it is born with no more permission than the old. Where the file
// was made, `file` is open, also after a failure: the caller removes it.
std::error_code create_like(platform::File& file, const char* name,
                            const platform::ExistingName& like) {
  std::error_code error = file.create_new(name, like);
  return error || !like.lends ? error : file.take_after(like);
}

// Puts what was written to `file` on the disk, unless writing it already
// failed with `error`, and closes it in any case; returns the first failure.
std::error_code sync_and_close_file(platform::File& file, std::error_code error) {
  if (!error) {
    error = file.sync();
  }
  if (std::error_code closed = file.close(); !error) {
    error = closed;
  }
  return error;
}

// A copy of the plain file `name` as `copy`, with what `like` says the file
// has, on the disk before it may stand in for the file. `made` says whether
// `copy` exists, also after a failure.
std::error_code copy_file(const char* name, const char* copy, const platform::ExistingName& like,
                          bool& made) {
  platform::File from;
  platform::File to;
  bool plain = false;
  if (auto error = from.open_plain_file(name, plain); error || !plain) {
    return error ? error : std::error_code(1, kNotPlain);
  }
  std::error_code error = create_like(to, copy, like);
  made = to.is_open();
  char buffer[64 * 1024];
  for (std::size_t got = 1; !error && got != 0;) {
    error = from.read(buffer, sizeof buffer, got);
    if (!error) {
      error = to.write(std::string_view(buffer, got));
    }
  }
  return sync_and_close_file(to, error);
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
  // An interruption ends the listings' writing at once, however much is left.
  if (!failure_ && platform::interrupted()) {
    failure_ = std::make_error_code(std::errc::interrupted);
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
  if (file_.is_open()) {
    // Closed even after a failure, so that the file can be removed.
    failure_ = sync_and_close_file(file_, failure_);
  }
  return !failure_;
}

// ---- OutputFiles -------------------------------------------------------------

namespace {

constexpr std::size_t kTokenLength = 16;
constexpr std::string_view kTokenDigits = "0123456789abcdef";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kKeptSuffix = ".old";
// An old listing that could not be put back: the sweep of leftovers leaves
// it for its owner.
constexpr std::string_view kSavedSuffix = ".bak";
// The longest name a leftover has.
constexpr std::size_t kLongestLeftover =
    std::ranges::max(kListingNames, {}, &std::string_view::size).size() + 1 + kTokenLength +
    kTemporarySuffix.size();

// A name no other run in the same folder picks, even one that does not lock.
std::string random_token() {
  std::random_device device;
  std::uint64_t value = (std::uint64_t{device()} << 32) ^ device();
  std::string token(kTokenLength, '0');
  for (char& digit : token) {
    digit = kTokenDigits[value & 0xF];
    value >>= 4;
  }
  return token;
}

// "<listing>.<token>.tmp" or "<listing>.<token>.old", as a run that was
// killed outright may have left them, and nothing else.
bool is_leftover(std::string_view file) {
  return std::ranges::any_of(kListingNames, [file](std::string_view listing) {
    std::size_t token = listing.size() + 1;
    std::string_view suffix = file.size() == token + kTokenLength + kTemporarySuffix.size()
                                  ? file.substr(token + kTokenLength)
                                  : "";
    return (suffix == kTemporarySuffix || suffix == kKeptSuffix) && file.starts_with(listing) &&
           file[token - 1] == '.' &&
           file.substr(token, kTokenLength).find_first_not_of(kTokenDigits) ==
               std::string_view::npos;
  });
}

}  // namespace

bool is_leftover_name(std::string_view file) {
  return is_leftover(file);
}

bool is_leftover_name(std::wstring_view file) {
  // Every leftover's name is ASCII: a name with anything else is not one,
  // and is never converted, so no name can make the decision fail.
  std::array<char, kLongestLeftover> ascii;
  if (file.size() > ascii.size()) {
    return false;
  }
  for (std::size_t i = 0; i < file.size(); ++i) {
    const wchar_t unit = file[i];
    if (unit < L'\x01' || unit > L'\x7F') {
      return false;
    }
    ascii[i] = static_cast<char>(unit);
  }
  return is_leftover(std::string_view(ascii.data(), file.size()));
}

OutputFiles::OutputFiles() {
  std::string token = random_token();
  for (int i = 0; i < kListingCount; ++i) {
    Output& output = outputs_[i];
    output.name = kListingNames[i];
    std::string stem = output.name + '.' + token;
    output.temporary = stem + std::string(kTemporarySuffix);
    output.kept = stem + std::string(kKeptSuffix);
    output.saved = stem + std::string(kSavedSuffix);
    sinks_[i] = &output.file;
  }
  // Room for every note a run can have, so that the switch of the names
  // never needs memory it might be refused.
  notes_.reserve(2 * kListingCount + 1);
}

bool OutputFiles::fail(std::string_view action, std::string_view file, std::error_code reason) {
  failure_ = {action, file, reason, {}};
  discard();
  return false;
}

void OutputFiles::remove(const std::string& file, std::string_view what) {
  if (auto error = with_retries([&] { return platform::remove(file.c_str()); })) {
    notes_.push_back({what, file, error, {}});
  }
}

FileFailure OutputFiles::write_failure(Listing which) const {
  const Output& output = outputs_[static_cast<int>(which)];
  return {"cannot write", output.name, output.file.failure(), {}};
}

bool OutputFiles::create() {
  for (Output& output : outputs_) {
    if (auto error = platform::inspect(output.name.c_str(), output.old)) {
      return fail("cannot create a temporary file for", output.name, error);
    }
    std::error_code error = output.file.create(output.temporary.c_str(), output.old);
    // A name that exists already is not ours to remove.
    output.state = output.file.made() ? State::kWrittenAside : State::kNothingMade;
    if (error) {
      // Made, but refused what the old listing had (a file system that
      // lets no one change modes).
      return fail(
          output.file.made() ? kCannotGivePermissions : "cannot create a temporary file for",
          output.name, error);
    }
  }
  return true;
}

std::error_code OutputFiles::keep_old_aside(Output& output) {
  const char* name = output.name.c_str();
  const char* kept = output.kept.c_str();
  // A read-only mark belongs to the file, and `replace` clears it on the
  // listing's name: a linked old file would lose it. A copy keeps its own.
  bool link = !output.old.read_only;
  std::error_code error = link ? platform::make_hard_link(name, kept) : std::error_code();
  bool made = link && !error;
  if (!link || platform::is_no_hard_links_error(error)) {
    error = copy_file(name, kept, output.old, made);
  }
  if (made) {
    output.state = State::kOldKeptAside;
  }
  return error;
}

void OutputFiles::roll_back(platform::FolderLock& folder) {
  for (Output& output : outputs_) {
    if (output.state == State::kSwitched) {
      // Put back, or the only copy of the old file: either way no longer ours.
      output.state = State::kNothingMade;
      std::size_t said = notes_.size();
      if (output.old.holds == platform::ExistingName::Holds::kNothing) {
        remove(output.name, "could not remove the new");
      } else if (auto error = replace_name(output.kept, output.name)) {
        bool saved = save_old(output);
        notes_.push_back(
            {"could not put back the old", output.name, error, saved ? output.saved : output.kept});
      }
      old_set_kept_ = old_set_kept_ && notes_.size() == said;
    }
  }
  if (auto error = folder.sync()) {
    notes_.push_back(
        {"could not flush the folder after putting back the old listings", {}, error, {}});
  }
}

bool OutputFiles::save_old(Output& output) {
  if (!replace_name(output.kept, output.saved)) {
    return true;
  }
  bool made = false;
  if (!platform::make_hard_link(output.kept.c_str(), output.saved.c_str()) ||
      !copy_file(output.kept.c_str(), output.saved.c_str(), output.old, made)) {
    // The kept name holds nothing the saved one does not.
    remove(output.kept, "could not remove");
    return true;
  }
  if (made) {
    remove(output.saved, "could not remove");  // a copy cut short
  }
  return false;
}

void OutputFiles::discard() {
  for (Output& output : outputs_) {
    // Only the states before the switch leave files of the run's own behind;
    // kSwitched is only ever seen inside replace_originals.
    if (output.state == State::kOldKeptAside) {
      remove(output.kept, "could not remove");
    }
    if (output.state == State::kOldKeptAside || output.state == State::kWrittenAside) {
      output.file.abandon();
      remove(output.temporary, "could not remove");
      output.state = State::kNothingMade;
    }
  }
}

bool OutputFiles::replace_originals(platform::FolderLock& folder) {
  // Each file on the disk before it takes a name; the four were started
  // together, and are waited for one after the other. An interruption until
  // the switch begins ends the run with nothing of its own left.
  const std::error_code interruption = std::make_error_code(std::errc::interrupted);
  for (Output& output : outputs_) {
    if (platform::interrupted()) {
      return fail("interrupted", output.name, interruption);
    }
    if (!output.file.sync_and_close()) {
      return fail("cannot write", output.name, output.file.failure());
    }
  }
  // Look again: the folder may have changed since the temporaries were made.
  for (Output& output : outputs_) {
    if (auto error = platform::inspect(output.name.c_str(), output.old)) {
      return fail("cannot replace", output.name, error);
    }
    // A folder keeps its place: its owner put it there.
    if (output.old.holds == platform::ExistingName::Holds::kFolder) {
      return fail("cannot replace", output.name, std::make_error_code(std::errc::is_a_directory));
    }
  }
  if (!platform::begin_switch()) {
    return fail("interrupted", {}, interruption);
  }
  // From here on the switch finishes or rolls back, interrupted or not.
  for (Output& output : outputs_) {
    if (output.old.holds != platform::ExistingName::Holds::kNothing) {
      if (auto error = keep_old_aside(output)) {
        return fail("cannot replace", output.name, error);
      }
    }
  }
  for (Output& output : outputs_) {
    if (auto error = replace_name(output.temporary, output.name)) {
      roll_back(folder);
      return fail("cannot replace", output.name, error);
    }
    output.state = State::kSwitched;
  }
  if (auto error = folder.sync()) {
    roll_back(folder);
    return fail("cannot flush the folder that holds the listings", {}, error);
  }
  for (Output& output : outputs_) {
    if (output.old.holds != platform::ExistingName::Holds::kNothing) {
      // The new listings are in place; the next run removes this one.
      remove(output.kept, "could not remove the old");
    }
    output.state = State::kInPlace;
  }
  return true;
}

// ---- Leftovers ---------------------------------------------------------------

void remove_leftovers() {
  std::error_code error;
  // Best effort: what cannot be removed now, a later run tries again.
  for (std::filesystem::directory_iterator entry(".", error), end; !error && entry != end;
       entry.increment(error)) {
    // The name as the system lists it (UTF-16 on Windows, where it need not
    // be valid), never converted before it is known to be a leftover's.
    const std::filesystem::path name = entry->path().filename();
    const auto& listed = name.native();
    if (is_leftover_name(listed)) {
      std::string file(listed.size(), '\0');
      std::ranges::transform(listed, file.begin(),
                             [](auto unit) { return static_cast<char>(unit); });
      (void)platform::remove_leftover(file.c_str());
    }
  }
}

}  // namespace building_index
