#include "file_streams.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

namespace building_index {

namespace fs = std::filesystem;

std::error_code errno_code(int error) {
  return std::error_code(error != 0 ? error : EIO, std::generic_category());
}

// ---- FileSource --------------------------------------------------------------

bool FileSource::open(const char* name) {
  errno = 0;
  file_ = std::fopen(name, "rb");
  if (file_ == nullptr) {
    error_ = errno_code(errno).value();
    return false;
  }
  // Reads are large blocks already; a stream buffer would only add a copy
  // (and where it cannot be dropped, it costs only that copy).
  (void)std::setvbuf(file_, nullptr, _IONBF, 0);
  return true;
}

std::ptrdiff_t FileSource::read(char* into, std::size_t capacity) {
  errno = 0;
  std::size_t got = std::fread(into, 1, capacity, file_);
  if (got < capacity && std::ferror(file_)) {
    error_ = errno_code(errno).value();
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

void FileSource::close() {
  if (file_ != nullptr) {
    (void)std::fclose(file_);  // nothing was written, so nothing can be lost here
    file_ = nullptr;
  }
}

// ---- FileSink ----------------------------------------------------------------

bool FileSink::create(const fs::path& name) {
  errno = 0;
  file_ = std::fopen(name.string().c_str(), "wb");
  if (file_ == nullptr) {
    error_ = errno_code(errno).value();
    return false;
  }
  // The listing streams buffer in large blocks; write them straight through
  // (where the stream buffer cannot be dropped, it costs only a copy).
  (void)std::setvbuf(file_, nullptr, _IONBF, 0);
  return true;
}

bool FileSink::fail() {
  if (error_ == 0) {
    error_ = errno_code(errno).value();
  }
  return false;
}

bool FileSink::write(std::string_view bytes) {
  if (file_ == nullptr || error_ != 0) {
    return false;
  }
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    return fail();
  }
  return true;
}

bool FileSink::finish() {
  if (file_ == nullptr) {
    return error_ == 0;
  }
  errno = 0;
  bool flushed = std::fflush(file_) == 0;
  if (!flushed) {
    fail();
  }
  errno = 0;
  bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) {
    fail();
  }
  return error_ == 0;
}

// ---- OutputFiles -------------------------------------------------------------

namespace {

// A name no other run in the same folder picks: runs may overlap.
std::string random_token() {
  std::random_device device;
  std::uint64_t value = (std::uint64_t{device()} << 32) ^ device();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token(16, '0');
  for (char& digit : token) {
    digit = kHex[value & 0xF];
    value >>= 4;
  }
  return token;
}

bool exists_at(const fs::path& name) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(name, ignored));
}

// Windows refuses a move for a moment while another process holds either
// name: a second run in the same folder, a virus scanner or a search indexer
// looking at a file just written. Such a refusal reads as "permission
// denied", so on Windows that error is retried for up to about a second
// before it counts. Elsewhere a move is refused only for good.
#ifdef _WIN32
constexpr int kMoveAttempts = 12;
#else
constexpr int kMoveAttempts = 1;
#endif

void move_file(const fs::path& from, const fs::path& to, std::error_code& error) {
  auto pause = std::chrono::milliseconds(2);
  for (int attempt = 1;; ++attempt) {
    fs::rename(from, to, error);
    if (!error || attempt == kMoveAttempts || error != std::errc::permission_denied) {
      return;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
}

void remove_quietly(const fs::path& name) {
  std::error_code ignored;
  fs::remove(name, ignored);
}

}  // namespace

OutputFiles::OutputFiles() {
  std::string token = random_token();
  for (int i = 0; i < kListingCount; ++i) {
    std::string name(kListingNames[i]);
    sinks_[i] = &files_[i];
    final_[i] = name;
    std::string stem = name;
    stem += '.';
    stem += token;
    temporary_[i] = stem + ".tmp";
    backup_[i] = stem + ".old";
  }
}

void OutputFiles::set_failure(std::string action, Listing which, std::error_code reason) {
  failure_ = {std::move(action), std::string(kListingNames[static_cast<int>(which)]), reason};
}

bool OutputFiles::create() {
  for (int i = 0; i < kListingCount; ++i) {
    if (!files_[i].create(temporary_[i])) {
      set_failure("cannot create a temporary file for", static_cast<Listing>(i),
                  errno_code(files_[i].error()));
      discard();
      return false;
    }
    temporary_exists_[i] = true;
  }
  return true;
}

void OutputFiles::discard() {
  for (int i = 0; i < kListingCount; ++i) {
    files_[i].finish();
    if (temporary_exists_[i]) {
      remove_quietly(temporary_[i]);
      temporary_exists_[i] = false;
    }
  }
}

void OutputFiles::restore_originals(int count) {
  for (int i = 0; i < count; ++i) {
    if (backed_up_[i]) {
      std::error_code error;
      move_file(backup_[i], final_[i], error);
      backed_up_[i] = bool(error);
    }
  }
}

bool OutputFiles::replace_originals() {
  // Moving a folder aside would take it away from where its owner put it.
  for (int i = 0; i < kListingCount; ++i) {
    std::error_code ignored;
    if (fs::is_directory(fs::symlink_status(final_[i], ignored))) {
      set_failure("cannot replace", static_cast<Listing>(i),
                  std::make_error_code(std::errc::is_a_directory));
      discard();
      return false;
    }
  }
  // The old files step aside first, so that a failure part-way can put
  // every one of them back.
  for (int i = 0; i < kListingCount; ++i) {
    std::error_code error;
    move_file(final_[i], backup_[i], error);
    if (!error) {
      backed_up_[i] = true;
    } else if (exists_at(final_[i])) {
      set_failure("cannot replace", static_cast<Listing>(i), error);
      restore_originals(i);
      discard();
      return false;
    }
  }
  for (int i = 0; i < kListingCount; ++i) {
    std::error_code error;
    move_file(temporary_[i], final_[i], error);
    if (error) {
      set_failure("cannot replace", static_cast<Listing>(i), error);
      for (int placed = 0; placed < i; ++placed) {
        remove_quietly(final_[placed]);
      }
      restore_originals(kListingCount);
      discard();
      return false;
    }
    temporary_exists_[i] = false;
  }
  for (int i = 0; i < kListingCount; ++i) {
    if (!backed_up_[i]) {
      continue;
    }
    std::error_code error;
    std::error_code ignored;
    if (!fs::remove(backup_[i], error) &&
        !fs::is_symlink(fs::symlink_status(backup_[i], ignored))) {
      // Windows will not delete a read-only file; the old listing is ours to drop.
      fs::permissions(backup_[i], fs::perms::owner_write, fs::perm_options::add, ignored);
      fs::remove(backup_[i], error);
    }
    if (error && !leftover_) {
      leftover_ = FileFailure{"could not remove the old", backup_[i].string(), error};
    }
    backed_up_[i] = false;
  }
  return true;
}

}  // namespace building_index
