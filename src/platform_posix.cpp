// The platform's calls on POSIX systems. sync_file_range needs _GNU_SOURCE,
// which g++ and clang++ define for all C++ code.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "interruption.h"
#include "platform.h"

namespace building_index::platform {

namespace {

std::error_code last_error() {
  return {errno != 0 ? errno : EIO, std::generic_category()};
}

std::error_code result_of(int result) {
  return result == 0 ? std::error_code() : last_error();
}

int fd_of(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// Keeps what open() returned in `handle`: the descriptor, or -1 (closed)
// where it failed.
std::error_code opened(std::intptr_t& handle, int fd) {
  handle = fd;
  return fd < 0 ? last_error() : std::error_code();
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
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// What the streams' writes do (standard error's, or output's: the cookie
// points to the descriptor): every byte, waiting as long as it takes,
// until an interruption comes; from then on, only what the stream takes at
// once. A message is far shorter than a pipe's free page, which is what
// `poll` waits for. A stream its parent left non-blocking (a build tool's
// pipe) is waited for in `poll` as a blocking one would be in `write`; its
// flags are the parent's too, and stay as they are.
ssize_t write_errors(void* cookie, const char* bytes, std::size_t size) {
  const int fd = *static_cast<const int*>(cookie);
  std::size_t written = 0;
  while (written < size) {
    pollfd errors = {fd, POLLOUT, 0};
    if (interrupted() && (::poll(&errors, 1, 0) != 1 || (errors.revents & POLLOUT) == 0)) {
      break;
    }
    ssize_t count = ::write(fd, bytes + written, size - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !interrupted()) {
      (void)::poll(&errors, 1, -1);  // a signal ends it, and the loop looks
    } else if (count == 0 || errno != EINTR || interrupted()) {
      break;
    }
  }
  return static_cast<ssize_t>(written);
}

// A stream over `*fd` whose writes are `write_errors`', or `standard` where
// it cannot be made.
std::FILE* stream_of(int* fd, std::FILE* standard) {
  std::FILE* made = ::fopencookie(fd, "w", {nullptr, write_errors, nullptr, nullptr});
  // Unbuffered, as stderr is: each message leaves in one write.
  return made != nullptr && std::setvbuf(made, nullptr, _IONBF, 0) == 0 ? made : standard;
}

}  // namespace

std::FILE* error_stream() {
  static int fd = STDERR_FILENO;
  static std::FILE* const stream = stream_of(&fd, stderr);
  return stream;
}

std::FILE* output_stream() {
  static int fd = STDOUT_FILENO;
  static std::FILE* const stream = stream_of(&fd, stdout);
  return stream;
}

bool is_busy_error(const std::error_code& /*error*/) {
  return false;
}

bool is_no_locks_error(const std::error_code& error) {
  return error == std::errc::operation_not_supported || error == std::errc::no_lock_available ||
         error == std::errc::invalid_argument;
}

bool is_permission_error(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
         error == std::errc::read_only_file_system;
}

std::error_code current_folder(std::string& name) {
  name.resize(256);
  while (::getcwd(name.data(), name.size()) == nullptr) {
    if (errno != ERANGE) {
      return last_error();
    }
    name.resize(name.size() * 2);
  }
  name.resize(std::char_traits<char>::length(name.c_str()));
  return {};
}

std::error_code inspect(const char* name, ExistingName& existing) {
  existing = {};
  struct stat status {};
  if (::lstat(name, &status) != 0) {
    return errno == ENOENT ? std::error_code() : last_error();
  }
  existing.holds = S_ISDIR(status.st_mode)   ? ExistingName::Holds::kFolder
                   : S_ISREG(status.st_mode) ? ExistingName::Holds::kFile
                                             : ExistingName::Holds::kOther;
  // A link lends what its target has, where that is a file.
  existing.lends =
      !S_ISDIR(status.st_mode) &&
      (!S_ISLNK(status.st_mode) || (::stat(name, &status) == 0 && S_ISREG(status.st_mode)));
  if (existing.lends) {
    existing.permissions_or_attributes = status.st_mode & 0777;
    existing.owner = status.st_uid;
    existing.group = status.st_gid;
  }
  return {};
}

std::int64_t stamp_clock_now() {
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return 0;
  }
  return std::int64_t{now.tv_sec} * kStampTicksPerSecond + now.tv_nsec;
}

// ---- File --------------------------------------------------------------------

std::error_code File::open_for_reading(const char* name) {
  return opened(handle_, ::open(name, O_RDONLY | O_CLOEXEC));
}

std::error_code File::open_plain_file(const char* name, bool& plain) {
  plain = false;
  // A link is refused (ELOOP), and a FIFO opens without waiting for a writer.
  if (auto error = opened(handle_, ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))) {
    return error == std::errc::too_many_symbolic_link_levels ? std::error_code() : error;
  }
  struct stat status {};
  std::error_code error = result_of(::fstat(fd_of(handle_), &status));
  plain = !error && S_ISREG(status.st_mode);
  if (!plain) {
    (void)close();  // only read from, and not even that
  }
  return error;
}

std::error_code File::create_new(const char* name, const ExistingName& like) {
  // O_EXCL also refuses a dangling link. Until the file has the old group,
  // the old group's and others' bits would be given to the wrong people.
  return opened(handle_, ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                like.lends ? like.permissions_or_attributes & 0700 : 0666));
}

std::error_code File::take_after(const ExistingName& like) {
  int fd = fd_of(handle_);
  // Owner and group only where the process may give them (root, or a group
  // of its own); the permission bits after them, since a change of owner
  // may clear some.
  if ((like.owner != ::geteuid() || like.group != ::getegid()) &&
      ::fchown(fd, like.owner, like.group) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), like.group);
  }
  // Where the file did not get the old group (nor had it already, as in a
  // folder whose group new files take), its group may only do what both
  // the old group and everyone else could: no one gains access.
  std::uint32_t mode = like.permissions_or_attributes;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_gid != like.group) {
    mode = (mode & ~std::uint32_t{070}) | (mode & (mode << 3) & 070);
  }
  // A file system that keeps no modes (FAT through FUSE, say) refuses to
  // set them: the file keeps the owner's bits it was born with.
  std::error_code error = result_of(::fchmod(fd, mode));
  return error == std::errc::function_not_supported || error == std::errc::not_supported
             ? std::error_code()
             : error;
}

namespace {

// A read interrupted before it moved a byte is made again, unless the run
// was interrupted: then it returns, for the run to end.
template <typename Read>
std::error_code read_uninterrupted(Read read_once, std::size_t& got) {
  ssize_t count;
  do {
    count = read_once();
  } while (count < 0 && errno == EINTR && !interrupted());
  got = count < 0 ? 0 : static_cast<std::size_t>(count);
  return count < 0 ? last_error() : std::error_code();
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
    if (count >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    } else if (errno != EINTR) {
      return last_error();
    }
    // A write cut short, or interrupted before it moved a byte, is not
    // taken up again once the run is to end.
    if (!bytes.empty() && interrupted()) {
      return std::make_error_code(std::errc::interrupted);
    }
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
  return result_of(::fsync(fd_of(handle_)));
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
  stamp.changed =
      std::int64_t{status.st_ctim.tv_sec} * kStampTicksPerSecond + status.st_ctim.tv_nsec;
  return {};
}

void File::watch_for_writes() {
#ifdef __linux__
  watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The open file itself, whatever its name has become meanwhile.
  std::string self = "/proc/self/fd/" + std::to_string(fd_of(handle_));
  if (watch_ >= 0 && ::inotify_add_watch(watch_, self.c_str(), IN_MODIFY) < 0) {
    (void)::close(std::exchange(watch_, -1));
  }
#endif
}

bool File::written_since() const {
  // Not watching (never, off Linux): no write is told.
  if (watch_ < 0) {
    return false;
  }
  // Any event at all is a write (or a lost event, as good as one); the events
  // are only drained, never looked into.
  char events[4096];
  ssize_t got = ::read(watch_, events, sizeof events);
  return got > 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::error_code File::close() {
  if (watch_ >= 0) {
    (void)::close(std::exchange(watch_, -1));
  }
  if (handle_ == kClosed) {
    return {};
  }
  // Even a close that fails has released the descriptor: it is forgotten
  // before the call, never closed twice.
  return result_of(::close(fd_of(std::exchange(handle_, kClosed))));
}

// ---- Names -------------------------------------------------------------------

std::error_code make_hard_link(const char* name, const char* link) {
  // Flags 0: a symbolic link is linked as itself, not its target.
  return result_of(::linkat(AT_FDCWD, name, AT_FDCWD, link, 0));
}

bool is_no_hard_links_error(const std::error_code& error) {
  return error == std::errc::operation_not_permitted ||
         error == std::errc::operation_not_supported || error == std::errc::too_many_links ||
         error == std::errc::function_not_supported;
}

std::error_code replace(const char* from, const char* to) {
  return result_of(::rename(from, to));
}

std::error_code remove(const char* name) {
  return result_of(::unlink(name));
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

std::error_code FolderLock::open() {
  return opened(handle_, ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::error_code FolderLock::try_to_take(bool& taken) {
  taken = ::flock(fd_of(handle_), LOCK_EX | LOCK_NB) == 0;
  held_ = taken;
  return taken || errno == EWOULDBLOCK || errno == EINTR ? std::error_code() : last_error();
}

std::error_code FolderLock::sync() {
  return result_of(::fsync(fd_of(handle_)));
}

// ---- Interruptions -----------------------------------------------------------

namespace {

volatile std::sig_atomic_t g_signal = 0;  // the signal that came

// Any signal counts as a near deadline: on POSIX no name is ever busy.
extern "C" void on_signal(int signal_number) {
  g_signal = signal_number;
  (void)note_interruption();
  note_deadline();
}

// Installed only where the caller left the default action: an ignored
// signal stays ignored. No SA_RESTART: a blocked read returns at once.
void handle_interruptions_by(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
      (void)::sigaction(signal_number, &action, nullptr);
    }
  }
}

}  // namespace

void watch_interruptions() {
  note_watching();
  handle_interruptions_by(on_signal);
}

void stop_watching_interruptions() {
  handle_interruptions_by(SIG_DFL);
  note_not_watching();
}

void end_by_interruption() {
  // The signal came, so it is not blocked: with its default action it ends
  // the process, for the caller to see which.
  (void)std::signal(g_signal, SIG_DFL);
  (void)std::raise(g_signal);
  // Not reached while the signal's action is the default; a status that
  // says the same in case.
  // cppcheck-suppress unreachableCode
  std::_Exit(128 + g_signal);
}

// ---- Console -----------------------------------------------------------------

// A terminal outlives the programs started in it: no window of the run's own.
ConsoleFacts console_facts() {
  return {};
}

void wait_for_key() {}

// ---- The ANSI code page ------------------------------------------------------

bool decode_in_ansi_code_page(std::string_view /*bytes*/, char16_t* /*out*/,
                              std::size_t& /*count*/) {
  return false;
}

// ---- A name the user gave ----------------------------------------------------

std::vector<std::string> arguments(int argc, const ArgumentChar* const* argv) {
  std::vector<std::string> words;
  for (int at = 1; at < argc; ++at) {
    words.emplace_back(argv[at]);
  }
  return words;
}

std::error_code what_is_at(const std::string& path, ExistingName::Holds& holds) {
  holds = ExistingName::Holds::kNothing;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? std::error_code() : last_error();
  }
  holds = S_ISDIR(status.st_mode)   ? ExistingName::Holds::kFolder
          : S_ISREG(status.st_mode) ? ExistingName::Holds::kFile
                                    : ExistingName::Holds::kOther;
  return {};
}

// A file of the user's own with the owner's read bit is read by the user;
// for any other the system is asked, which knows the groups, access lists
// and privileges. Most pictures are the user's own: one call each.
bool is_readable_file(const std::string& path) {
  static const uid_t user = ::geteuid();
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return false;
  }
  return (status.st_uid == user && user != 0 && (status.st_mode & S_IRUSR) != 0) ||
         ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

std::error_code can_look_into(const std::string& path) {
  return result_of(::faccessat(AT_FDCWD, path.c_str(), R_OK | X_OK, AT_EACCESS));
}

std::error_code change_folder(const std::string& path) {
  return result_of(::chdir(path.c_str()));
}

bool is_sharing_error(const std::error_code& /*error*/) {
  return false;
}

// ---- Text for the console -----------------------------------------------------

bool is_console(std::FILE* /*out*/) {
  return false;
}

std::size_t errors_console_width() {
  struct winsize size {};
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void write_text(std::FILE* out, std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), out);
}

std::string error_text(const std::error_code& error) {
  return error.message();
}

}  // namespace building_index::platform
