// The platform's file calls on POSIX systems.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // sync_file_range
#endif
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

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

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() takes the lowest free descriptor, which is this one.
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        (void)::close(null);  // fd was taken meanwhile; nothing to fill
      }
    }
  }
  // A reader that went away (`building-index 2>&1 | head -1`) or a file size
  // limit must not end the run halfway: the write fails and is reported.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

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

namespace {

// A read interrupted before it moved a byte is made again.
template <typename Read>
std::error_code read_uninterrupted(Read read_once, std::size_t& got) {
  ssize_t count;
  do {
    count = read_once();
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    got = 0;
    return last_error();
  }
  got = static_cast<std::size_t>(count);
  return {};
}

}  // namespace

std::error_code File::read(char* into, std::size_t capacity, std::size_t& got) {
  return read_uninterrupted([&] { return ::read(fd_of(handle_), into, capacity); }, got);
}

std::error_code File::read_at(std::uint64_t offset, char* into, std::size_t capacity,
                              std::size_t& got) {
  return read_uninterrupted(
      [&] { return ::pread(fd_of(handle_), into, capacity, static_cast<off_t>(offset)); }, got);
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

void File::start_write_back() {
#ifdef __linux__
  // Its failure is for `sync` to report.
  (void)::sync_file_range(fd_of(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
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
  // The status change time moves whenever the modification time does (a
  // write, a truncation, a `touch`), and nothing can set it back: it alone
  // stands for both.
  stamp.changed = std::int64_t{status.st_ctim.tv_sec} * 1'000'000'000 + status.st_ctim.tv_nsec;
  return {};
}

void File::watch_for_writes(const FileStamp& opened) {
#ifdef __linux__
  // A write stamps the file with the clock's current tick, and nothing can
  // put a status change time back: once the tick of the last change has
  // passed, any write moves it. Within that tick a write may leave it
  // unchanged, and only the kernel sees it. The coarsest file system clock
  // (FAT's) ticks every two seconds; watching costs the process many
  // milliseconds as it ends.
  constexpr std::int64_t kSurelyPast = 3'000'000'000;
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) == 0 &&
      opened.changed < std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec - kSurelyPast) {
    return;
  }
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) {
    return;
  }
  // The open file itself, whatever its name has become meanwhile.
  std::string self = "/proc/self/fd/" + std::to_string(fd_of(handle_));
  if (::inotify_add_watch(watch, self.c_str(), IN_MODIFY) < 0) {
    (void)::close(watch);
    return;
  }
  watch_ = watch;
#endif
}

bool File::written_since() const {
#ifdef __linux__
  if (watch_ < 0) {
    return false;
  }
  // Any event at all is a write (or a lost event, as good as one).
  alignas(struct inotify_event) char events[4096];
  ssize_t got = ::read(watch_, events, sizeof events);
  return got > 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
#else
  return false;
#endif
}

std::error_code File::close() {
  if (watch_ >= 0) {
    (void)::close(watch_);
    watch_ = -1;
  }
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

std::error_code copy_file(const char* name, const char* copy, const ExistingName& like) {
  File from;
  File to;
  if (auto error = from.open_for_reading(name)) {
    return error;
  }
  if (auto error = to.create_new(copy, like)) {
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

std::error_code keep_aside(const char* name, const char* kept, const ExistingName& like) {
  // Flags 0: a link in place of a listing is kept as the link itself.
  if (::linkat(AT_FDCWD, name, AT_FDCWD, kept, 0) == 0) {
    return {};
  }
  // FAT, exFAT and some network shares have no hard links.
  if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS) {
    std::error_code error = copy_file(name, kept, like);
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

// POSIX cannot tell whether another process holds a file open; the folder
// lock is what keeps a live run's files out of the sweep.
std::error_code remove_leftover(const char* name) {
  return remove(name);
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
  // Tried without waiting for about a second, then a word on stderr, so
  // that a run behind a stopped one does not look hung.
  auto say_after = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int result;
  for (;;) {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
    if (result == 0 || (errno != EWOULDBLOCK && errno != EINTR)) {
      break;
    }
    if (std::chrono::steady_clock::now() >= say_after) {
      (void)std::fputs("building-index: waiting for another run in this folder to finish\n",
                       stderr);
      do {
        result = ::flock(fd, LOCK_EX);
      } while (result != 0 && errno == EINTR);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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

// ---- Threads ----------------------------------------------------------------

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

std::error_code Thread::start(void (*body)(void*), void* context) {
  // A small stack: the body writes from buffers that others own.
  constexpr std::size_t kStackSize = std::size_t{64} * 1024;
  pthread_attr_t attributes;
  if (int error = ::pthread_attr_init(&attributes); error != 0) {
    return {error, std::generic_category()};
  }
  (void)::pthread_attr_setstacksize(&attributes, kStackSize);
  // The new thread inherits the mask: every signal blocked, so that each
  // goes to the first thread.
  sigset_t all;
  sigset_t previous;
  (void)::sigfillset(&all);
  (void)::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread{};
  auto enter = [](void* self) -> void* {
    static_cast<Thread*>(self)->run();
    return nullptr;
  };
  body_ = body;
  context_ = context;
  int error = ::pthread_create(&thread, &attributes, enter, this);
  (void)::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  (void)::pthread_attr_destroy(&attributes);
  if (error != 0) {
    return {error, std::generic_category()};
  }
  handle_ = static_cast<std::uintptr_t>(thread);
  started_ = true;
  return {};
}

void Thread::join() {
  if (started_) {
    (void)::pthread_join(static_cast<pthread_t>(handle_), nullptr);
    started_ = false;
  }
}

// ---- Interruptions -----------------------------------------------------------

namespace {

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

const char* const* volatile g_removed_names = nullptr;
volatile std::sig_atomic_t g_removed_count = 0;

void unlink_watched_files() {
  const char* const* names = g_removed_names;
  for (int i = 0; i < g_removed_count; ++i) {
    (void)::unlink(names[i]);
  }
}

// Only async-signal-safe calls: unlink, sigaction, sigprocmask, raise.
extern "C" void on_interruption(int signal_number) {
  unlink_watched_files();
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
  sigset_t set{};  // never a stray bit, even where emptying it were skipped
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

void remove_watched_files() {
  sigset_t set = interruption_set();
  (void)::sigprocmask(SIG_BLOCK, &set, nullptr);  // one cleanup at a time
  unlink_watched_files();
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
