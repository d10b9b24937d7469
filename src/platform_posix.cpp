// The platform's file calls on POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform.h"

namespace building_index::platform {

namespace {

std::error_code last_error() {
  return {errno != 0 ? errno : EIO, std::generic_category()};
}

int fd_of(std::intptr_t handle) {
  return static_cast<int>(handle);
}

}  // namespace

std::error_code look_at(const char* name, ExistingName& existing) {
  existing = {};
  struct stat status {};
  if (::lstat(name, &status) != 0) {
    return errno == ENOENT ? std::error_code() : last_error();
  }
  if (S_ISDIR(status.st_mode)) {
    existing.holds = ExistingName::Holds::kFolder;
  } else if (S_ISREG(status.st_mode)) {
    existing.holds = ExistingName::Holds::kFile;
    existing.mode = status.st_mode & 0777;
    existing.owner = status.st_uid;
    existing.group = status.st_gid;
  } else {
    existing.holds = ExistingName::Holds::kOther;  // a link is replaced, its target left alone
  }
  return {};
}

// ---- File --------------------------------------------------------------------

std::error_code File::open_for_reading(const char* name) {
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return last_error();
  }
  handle_ = fd;
  return {};
}

std::error_code File::create_new(const char* name, const ExistingName& like) {
  // O_EXCL also refuses a dangling link: nothing is ever written through a
  // name that someone else made.
  int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    return last_error();
  }
  handle_ = fd;
  if (like.holds == ExistingName::Holds::kFile) {
    // Owner and group only where the process may give them (root, or a
    // group of its own); a private listing must never become readable by
    // others, so the permission bits are set in any case, after the owner.
    if ((like.owner != ::geteuid() || like.group != ::getegid()) &&
        ::fchown(fd, like.owner, like.group) != 0) {
      (void)::fchown(fd, static_cast<uid_t>(-1), like.group);
    }
    if (::fchmod(fd, like.mode) != 0) {
      std::error_code error = last_error();
      (void)close();
      (void)::unlink(name);
      return error;
    }
  }
  return {};
}

std::error_code File::read(char* into, std::size_t capacity, std::size_t& got) {
  ssize_t count;
  do {
    count = ::read(fd_of(handle_), into, capacity);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    got = 0;
    return last_error();
  }
  got = static_cast<std::size_t>(count);
  return {};
}

std::error_code File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::write(fd_of(handle_), bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

std::error_code File::sync() {
  return ::fsync(fd_of(handle_)) == 0 ? std::error_code() : last_error();
}

std::error_code File::stamp(FileStamp& stamp) {
  struct stat status {};
  if (::fstat(fd_of(handle_), &status) != 0) {
    return last_error();
  }
  stamp.regular = S_ISREG(status.st_mode);
  stamp.size = static_cast<std::uint64_t>(status.st_size);
  stamp.modified = std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
  return {};
}

std::error_code File::close() {
  if (handle_ == kClosed) {
    return {};
  }
  // Even a close that fails has released the descriptor; never retry it.
  int result = ::close(fd_of(handle_));
  handle_ = kClosed;
  return result == 0 ? std::error_code() : last_error();
}

// ---- Names -------------------------------------------------------------------

namespace {

std::error_code copy_file(const char* name, const char* copy) {
  File from;
  File to;
  if (auto error = from.open_for_reading(name)) {
    return error;
  }
  if (auto error = to.create_new(copy, {})) {
    return error;
  }
  char buffer[64 * 1024];
  for (;;) {
    std::size_t got = 0;
    if (auto error = from.read(buffer, sizeof buffer, got)) {
      return error;
    }
    if (got == 0) {
      return to.close();
    }
    if (auto error = to.write(std::string_view(buffer, got))) {
      return error;
    }
  }
}

}  // namespace

std::error_code keep_aside(const char* name, const char* kept) {
  // Flags 0: a link in place of a listing is kept as the link itself.
  if (::linkat(AT_FDCWD, name, AT_FDCWD, kept, 0) == 0) {
    return {};
  }
  // FAT, exFAT and some network shares have no hard links.
  if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS) {
    std::error_code error = copy_file(name, kept);
    if (error) {
      (void)::unlink(kept);
    }
    return error;
  }
  return last_error();
}

std::error_code replace(const char* from, const char* to) {
  return ::rename(from, to) == 0 ? std::error_code() : last_error();
}

std::error_code remove(const char* name) {
  return ::unlink(name) == 0 ? std::error_code() : last_error();
}

// ---- FolderLock --------------------------------------------------------------

FolderLock::~FolderLock() {
  if (handle_ >= 0) {
    (void)::close(fd_of(handle_));  // releases the lock
  }
}

std::error_code FolderLock::acquire() {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return last_error();
  }
  handle_ = fd;
  int result;
  do {
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    held_ = true;
    return {};
  }
  if (errno == EOPNOTSUPP || errno == ENOLCK || errno == EINVAL) {
    return {};  // a file system without locks: go on without
  }
  return last_error();
}

std::error_code FolderLock::sync() {
  return ::fsync(fd_of(handle_)) == 0 ? std::error_code() : last_error();
}

// ---- Interruptions -----------------------------------------------------------

namespace {

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

const char* const* volatile g_removed_names = nullptr;
volatile std::sig_atomic_t g_removed_count = 0;

// Only async-signal-safe calls: unlink, sigaction, sigprocmask, raise.
extern "C" void on_interruption(int signal_number) {
  const char* const* names = g_removed_names;
  for (int i = 0; i < g_removed_count; ++i) {
    (void)::unlink(names[i]);
  }
  // Ends the process as the signal would have, for the caller to see.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  (void)::sigaction(signal_number, &fallback, nullptr);
  sigset_t just_this;
  (void)::sigemptyset(&just_this);
  (void)::sigaddset(&just_this, signal_number);
  (void)::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  (void)::raise(signal_number);
}

sigset_t interruption_set() {
  sigset_t set;
  (void)::sigemptyset(&set);
  for (int signal_number : kInterruptions) {
    (void)::sigaddset(&set, signal_number);
  }
  return set;
}

}  // namespace

void remove_on_interruption(const char* const* names, int count) {
  static bool installed = false;
  g_removed_names = names;
  g_removed_count = count;
  if (installed) {
    return;
  }
  installed = true;
  struct sigaction action {};
  action.sa_handler = on_interruption;
  action.sa_mask = interruption_set();  // one cleanup at a time
  for (int signal_number : kInterruptions) {
    struct sigaction previous {};
    // A signal ignored by whoever started the tool (nohup) stays ignored.
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
      (void)::sigaction(signal_number, &action, nullptr);
    }
  }
}

InterruptionsHeld::InterruptionsHeld() {
  sigset_t set = interruption_set();
  (void)::sigprocmask(SIG_BLOCK, &set, nullptr);
}

InterruptionsHeld::~InterruptionsHeld() {
  sigset_t set = interruption_set();
  (void)::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// ---- Console -----------------------------------------------------------------

// A terminal outlives the programs started in it.
void hold_own_console_window() {}

}  // namespace building_index::platform
