/*
 * Starts the tool under test as a child process and collects its exit, its output and its errors.
 * On POSIX, start_one builds the command (optionally under unshare and strace), forks, sets up the
 * standard streams, limits and signal handling in the child, and execs. The capture files and pipe
 * or terminal ends of each run are recorded in a mutex-guarded map keyed by process id;
 * errors_so_far and drain_errors read that record while the run goes on, and finish waits for the
 * child, reads the record and erases it, so finish belongs once to each started process. On
 * Windows, run goes through the command interpreter with its streams redirected to capture files.
 * file_system_calls turns a strace log into the points where the tool touches its folder, and
 * snapshot describes a folder's contents so that two states can be compared.
 */
#include "launcher.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "listing_cases.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#else
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#endif

namespace building_index::testing {

namespace fs = std::filesystem;

namespace {

// The tool's path, set through set_tool before any run; command_of and the Windows run both build
// their command lines from it.
fs::path g_tool;

// Capture files beside the run's folder, under names no other run uses: on
// Windows a name just removed may stay "delete pending" for a moment, and
// runs at once share a folder.
fs::path capture_stem(const fs::path& folder) {
  // Shared by every thread; together with the process id it keeps stems distinct. For example,
  // folder /tmp/x/case in process 4321 on its third run gives /tmp/x/case.run-4321-3.
  static std::atomic<int> runs = 0;
#ifdef _WIN32
  int process = 0;
#else
  int process = static_cast<int>(getpid());
#endif
  fs::path name = folder.filename();  // in any characters: never through the ANSI code page
  name += ".run-" + std::to_string(process) + "-" + std::to_string(++runs);
  return folder.parent_path() / name;
}

// The removal's failure is ignored; the bytes are returned either way.
std::string read_and_remove(const fs::path& file) {
  std::string bytes = read_file(file);
  std::error_code ignored;  // best effort: a name is never used again
  fs::remove(file, ignored);
  return bytes;
}

}  // namespace

void set_tool(const fs::path& tool) {
  g_tool = tool;
}

const fs::path& tool() {
  return g_tool;
}

#ifdef _WIN32

namespace {

// The command line is wide text, so that names outside the ANSI code page
// reach the tool as they are; arguments are given in UTF-8.
std::wstring quoted(const fs::path& path) {
  return L"\"" + path.wstring() + L"\"";
}

// A buffer of one wide character per byte is enough, because UTF-8 never gives more UTF-16 units
// than it has bytes; if the conversion fails it returns 0 and the result is empty.
std::wstring wide_of(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(length));
  return wide;
}

}  // namespace

Outcome run(const Launch& launch) {
  fs::path stem = capture_stem(launch.folder);
  fs::path out = stem.wstring() + L".stdout";
  fs::path err = stem.wstring() + L".stderr";
  // cd /d changes the drive as well as the folder.
  std::wstring line = L"cd /d " + quoted(launch.folder) + L" && " + quoted(g_tool);
  for (const std::string& argument : launch.arguments) {
    line += L" \"" + wide_of(argument) + L"\"";
  }
  // kErrorsToTheConsole discards only the output and leaves the errors and the input inherited.
  // Every other Streams value captures both streams and reads input from NUL.
  line += (launch.streams == Streams::kErrorsToTheConsole
               ? L" >NUL"
               : L" <NUL >" + quoted(out) + L" 2>" + quoted(err));
  Outcome outcome;
  // Under Wine, rarely, with runs at once, the command interpreter cannot be
  // started: _wsystem gives -1 and sets errno, and nothing has run (its
  // capture files were never made). That is no outcome of the tool's, so it
  // is tried again; an exit status of -1 leaves errno alone.
  for (int attempt = 1;; ++attempt) {
    errno = 0;
    // _wsystem hands the line to cmd /c, which strips the first and last quote when the line
    // begins with one; the extra outer pair keeps the quoted paths inside intact.
    outcome.status = ::_wsystem((L"\"" + line + L"\"").c_str());
    int why = errno;
    std::error_code ignored;
    // Any of these shows that the interpreter did run: a status other than -1, errno left at zero,
    // or a capture file that exists.
    if (outcome.status != -1 || why == 0 || fs::exists(out, ignored) || fs::exists(err, ignored)) {
      break;
    }
    if (attempt == 3) {
      outcome.err =
          "the test could not start the command interpreter: " + std::string(std::strerror(why)) +
          "\n";
      return outcome;
    }
    ::Sleep(100);
  }
  // On Windows exited is always true: the status is the interpreter's exit code, and no signal can
  // be told apart.
  outcome.exited = true;
  outcome.out = read_and_remove(out);
  outcome.err = read_and_remove(err);
  // Messages and the help are console text, written with the system's line
  // ends.
  for (std::string* text : {&outcome.out, &outcome.err}) {
    // Drops the \r of each \r\n and keeps the \n: "a\r\nb\r\n" becomes "a\nb\n".
    for (std::size_t at; (at = text->find("\r\n")) != std::string::npos;) {
      text->erase(at, 1);
    }
  }
  return outcome;
}

#else

namespace {

// One run's record. out and err stay empty for kErrorsToNonBlockingPipe, and finish relies on that
// to skip reading capture files.
struct Captures {
  fs::path out;
  fs::path err;
  int errors_pipe = -1;  // the reading end, with kErrorsToNonBlockingPipe
  std::size_t pipe_filled = 0;
  int terminal = -1;  // the controlling side of a terminal the errors go to
};

std::mutex g_captures_lock;
// Written by start_one only when the fork succeeds, and erased by finish.
std::map<int, Captures> g_captures;  // by process started

std::vector<std::string> command_of(const Launch& launch) {
  std::vector<std::string> argv;
  if (launch.without_proc) {
    argv = {"unshare", "-m", "sh", "-c",
            "mount -t tmpfs none /proc </dev/null >/dev/null 2>&1 && exec \"$0\""};
  }
  argv.insert(argv.end(), launch.started_under.begin(), launch.started_under.end());
  if (!launch.strace.empty()) {
    std::string log = launch.strace_log.empty() ? "/dev/null" : launch.strace_log.string();
    // -f follows the tool's own children, and -qq silences attach and exit notices; the log goes
    // to /dev/null when none is wanted.
    argv.insert(argv.end(), {"strace", "-f", "-qq", "-o", log});
    // A sanitized build: LeakSanitizer cannot work under ptrace.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
      argv.insert(argv.end(), {"-E", std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0"});
    }
    argv.insert(argv.end(), launch.strace.begin(), launch.strace.end());
  }
  argv.push_back(g_tool.string());
  argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
  return argv;
}

// In the child: everything the launch asks for, then the tool. Only calls
// that are safe after fork. `errors_pipe` is the writing end of a pipe made
// for kErrorsToNonBlockingPipe.
[[noreturn]] void become_the_run(const Launch& launch, char* const* args, const Captures& captures,
                                 const int* barrier, int errors_end) {
  // Every child started by run_together blocks here until all writing ends are closed. The child
  // first closes the copy it inherited, because otherwise its own read could never see end of
  // file.
  if (barrier != nullptr) {
    close(barrier[1]);  // else it would wait for itself
    char byte;
    (void)!read(barrier[0], &byte, 1);  // returns when the parent closes its end
    close(barrier[0]);
  }
  if (chdir(launch.folder.c_str()) != 0) {
    // 126 marks a failure to set up the run, which keeps it apart from 127, a failure to exec.
    _exit(126);
  }
  switch (launch.streams) {
    case Streams::kCaptured: {
      int in = open("/dev/null", O_RDONLY);
      int out = open(captures.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(captures.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
        _exit(126);
      }
      break;
    }
    case Streams::kErrorsToTheConsole: {
      int out = open("/dev/null", O_WRONLY);
      if (out < 0 || dup2(out, 1) < 0) {
        _exit(126);
      }
      break;
    }
    // With all three closed, the tool's first opens get descriptors 0, 1 and 2.
    case Streams::kClosed:
      close(0);
      close(1);
      close(2);
      break;
    case Streams::kErrorsToFullPipe:
    case Streams::kOutputToFullPipe: {
      // full is 1 or 2, and 3 - full is the other stream, which goes to /dev/null. The reading end
      // stays open in the child, so the filled pipe blocks writes instead of failing them. Writes
      // go on until EAGAIN, then blocking mode is restored so that the tool's write waits.
      int full = launch.streams == Streams::kOutputToFullPipe ? 1 : 2;
      int null = open("/dev/null", O_RDWR);
      int ends[2];
      if (null < 0 || dup2(null, 0) < 0 || dup2(null, 3 - full) < 0 || pipe(ends) != 0 ||
          fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
        _exit(126);
      }
      static const char kFill[4096] = {};
      while (write(ends[1], kFill, sizeof kFill) > 0) {
      }
      if (errno != EAGAIN || fcntl(ends[1], F_SETFL, 0) != 0 || dup2(ends[1], full) < 0) {
        _exit(126);
      }
      break;
    }
    // errors_end is the writing end that start_one made and left non-blocking.
    case Streams::kErrorsToNonBlockingPipe: {
      int null = open("/dev/null", O_RDWR);
      if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(errors_end, 2) < 0) {
        _exit(126);
      }
      break;
    }
    case Streams::kErrorsToTerminal: {
      int in = open("/dev/null", O_RDONLY);
      int out = open(captures.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(errors_end, 2) < 0) {
        _exit(126);
      }
      break;
    }
    case Streams::kErrorsToGonePipe: {
      int ends[2];
      // The reading end is closed before the tool starts, so every write to descriptor 2 meets a
      // pipe with no reader.
      if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], 2) < 0) {
        _exit(126);
      }
      break;
    }
  }
  if (launch.limit != Limit::kNone) {
    // The soft and hard limits are equal, so the tool cannot raise the soft one.
    struct rlimit bounds = {launch.limit_bytes, launch.limit_bytes};
    int resource = launch.limit == Limit::kFileSize ? RLIMIT_FSIZE
                   : launch.limit == Limit::kStack ? RLIMIT_STACK
                                                   : RLIMIT_AS;
    if (setrlimit(resource, &bounds) != 0) {
      _exit(126);
    }
  }
  // Under POSIX, an ignored disposition and the blocked mask both survive execvp, so the tool
  // inherits them as a caller's settings.
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal_number : launch.blocked_signals) {
    sigaddset(&blocked, signal_number);
  }
  for (int signal_number : launch.ignored_signals) {
    signal(signal_number, SIG_IGN);
  }
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  execvp(args[0], args);
  _exit(127);  // as a shell says a program it cannot start
}

int start_one(const Launch& launch, const int* barrier) {
  std::vector<std::string> argv = command_of(launch);
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  fs::path stem = capture_stem(launch.folder);
  Captures captures{stem.string() + ".stdout", stem.string() + ".stderr"};
  // The pipe is made and filled here, so that the test holds its reading end.
  int ends[2] = {-1, -1};
  if (launch.streams == Streams::kErrorsToNonBlockingPipe) {
    // Empties out and err so that finish reads no files for this run.
    captures = {{}, {}, -1, launch.pipe_filled};
    if (pipe2(ends, O_CLOEXEC) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
      return -1;
    }
    captures.errors_pipe = ends[0];
    static const char kFill[4096] = {};
    // Filling 65336 bytes takes 15 writes of 4096 (61440 bytes), then one of 3896. A write that
    // fails on the non-blocking end means the pipe has less room than asked.
    for (std::size_t filled = 0; filled < launch.pipe_filled;) {
      ssize_t count = write(ends[1], kFill, std::min(sizeof kFill, launch.pipe_filled - filled));
      if (count <= 0) {
        close(ends[0]);
        close(ends[1]);
        return -1;  // the pipe holds less than asked
      }
      filled += static_cast<std::size_t>(count);
    }
  }
  if (launch.streams == Streams::kErrorsToTerminal) {
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = launch.terminal_columns;
    // Neither side may leak into another run started meanwhile.
    if (openpty(&captures.terminal, &ends[1], nullptr, nullptr, &size) != 0 ||
        fcntl(captures.terminal, F_SETFD, FD_CLOEXEC) != 0 ||
        fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
      return -1;
    }
  }
  pid_t child = fork();
  if (child == 0) {
    become_the_run(launch, args.data(), captures, barrier, ends[1]);
  }
  // The parent closes its copy of the tool's side of the pipe or terminal. Otherwise drain_errors
  // would never see end of file, and finish would never get EIO from the terminal.
  if (ends[1] >= 0) {
    close(ends[1]);
  }
  if (child > 0) {
    std::lock_guard<std::mutex> hold(g_captures_lock);
    g_captures[child] = captures;
  }
  return child;
}

}  // namespace

int start(const Launch& launch) {
  return start_one(launch, nullptr);
}

Outcome finish(int process) {
  std::string on_terminal;
  int terminal = -1;
  {
    std::lock_guard<std::mutex> hold(g_captures_lock);
    // The terminal is read before the wait, because a run writing to a terminal nobody reads could
    // block and never exit.
    terminal = g_captures[process].terminal;
  }
  if (terminal >= 0) {
    // Read until the run's side is closed (EIO), else the run could fill it.
    char bytes[4096];
    for (ssize_t got;
         (got = read(terminal, bytes, sizeof bytes)) > 0 || (got < 0 && errno == EINTR);) {
      on_terminal.append(bytes, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    close(terminal);
    for (std::size_t at; (at = on_terminal.find("\r\n")) != std::string::npos;) {
      on_terminal.erase(at, 1);
    }
  }
  int raw = 0;
  while (waitpid(process, &raw, 0) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  outcome.exited = WIFEXITED(raw);
  // status holds the exit code, or the number of the signal that ended the run.
  outcome.status = outcome.exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
  Captures captures;
  {
    std::lock_guard<std::mutex> hold(g_captures_lock);
    captures = g_captures[process];
    g_captures.erase(process);
  }
  if (captures.errors_pipe >= 0) {
    close(captures.errors_pipe);  // never drained
  }
  // An empty out means the non-blocking pipe mode, which leaves out and err empty.
  if (!captures.out.empty()) {
    outcome.out = read_and_remove(captures.out);
    outcome.err = terminal >= 0 ? on_terminal : read_and_remove(captures.err);
  }
  return outcome;
}

Outcome run(const Launch& launch) {
  return finish(start(launch));
}

std::string errors_so_far(int process) {
  fs::path errors;
  {
    std::lock_guard<std::mutex> hold(g_captures_lock);
    errors = g_captures[process].err;
  }
  // Reads the capture file while the run goes on. It is empty when the run keeps no file, or when
  // the process was never recorded.
  return errors.empty() ? "" : read_file(errors);
}

std::string drain_errors(int process) {
  Captures captures;
  {
    std::lock_guard<std::mutex> hold(g_captures_lock);
    captures = g_captures[process];
    // The reading end now belongs to the caller, so finish does not close it a second time.
    g_captures[process].errors_pipe = -1;
  }
  std::string bytes;
  char block[4096];
  // Reads until end of file, which comes once every writing end is closed, that is once the tool
  // has ended. Reads interrupted by a signal are retried; any other error stops the loop.
  for (ssize_t count; (count = read(captures.errors_pipe, block, sizeof block)) != 0;) {
    if (count < 0 && errno != EINTR) {
      break;
    }
    bytes.append(block, static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
  }
  close(captures.errors_pipe);
  // Drops the bytes that filled the pipe before the start: with 65336 filled and 500 written by
  // the tool, 65836 bytes are read and the last 500 returned.
  return bytes.substr(std::min(captures.pipe_filled, bytes.size()));
}

std::vector<int> traced_by(int tracer) {
  // Lists the children of the tracer's main thread, which are the processes strace started.
  std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                         "/children");
  std::vector<int> pids;
  for (int pid; children >> pid;) {
    pids.push_back(pid);
  }
  return pids;
}

bool can_run_without_proc() {
  // Succeeds only where a private mount namespace can be made and a tmpfs mounted on /proc inside
  // it.
  return std::system("unshare -m sh -c 'mount -t tmpfs none /proc' >/dev/null 2>&1") == 0;
}

std::vector<Outcome> run_together(const Launch& launch, int count) {
  int barrier[2];
  if (pipe(barrier) != 0) {
    return {};
  }
  std::vector<int> runs;
  for (int i = 0; i < count; ++i) {
    runs.push_back(start_one(launch, barrier));
  }
  // The children closed their own writing ends, so closing the parent's ends releases them all at
  // once.
  close(barrier[0]);
  close(barrier[1]);
  std::vector<Outcome> outcomes;
  for (int child : runs) {
    outcomes.push_back(finish(child));
  }
  return outcomes;
}

std::vector<CallPoint> file_system_calls(const Launch& launch, int status) {
  Launch traced = launch;
  traced.strace_log = launch.folder.parent_path() / (launch.folder.filename().string() + ".calls");
  // -y shows the path behind each descriptor, and %file and %desc trace the calls that take a file
  // name or a descriptor.
  traced.strace.insert(traced.strace.begin(), {"-y", "-e", "trace=%file,%desc"});
  Outcome outcome = run(traced);
  std::vector<CallPoint> points;
  // A run that ends other than with the expected status gives no points.
  if (!outcome.exited || outcome.status != status) {
    return points;
  }
  std::map<std::string, int> seen;
  bool started = false;
  std::ifstream lines(traced.strace_log);
  const std::string folder = launch.folder.string();
  for (std::string line; std::getline(lines, line);) {
    // "<pid>  <call>(<arguments>) = <result>"
    std::size_t name_begin = line.find_first_not_of(' ', line.find(' '));
    std::size_t name_end = line.find('(', name_begin);
    if (name_begin == std::string::npos || name_end == std::string::npos ||
        line.compare(name_begin, 3, "+++") == 0 || line.compare(name_begin, 3, "---") == 0) {
      continue;
    }
    std::string call = line.substr(name_begin, name_end - name_begin);
    // Names with characters outside this set come from lines that do not begin with a plain call
    // name, such as the resumed halves of calls.
    if (call.empty() ||
        call.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
      continue;
    }
    // The tool's own first call: opening its folder or its input (or, where
    // strace shows only the input's calls, the first of them).
    started = started || line.find("\".\"") != std::string::npos ||
              line.find("\"static.ini\"") != std::string::npos ||
              line.find("/static.ini>") != std::string::npos;
    // Every call of each name is counted, those before the start included, because strace's when=
    // counts every call of that name.
    int occurrence = ++seen[call];
    bool concerns_folder = line.find(folder) != std::string::npos ||
                           line.find("\"_Static") != std::string::npos ||
                           line.find("\"static.ini\"") != std::string::npos;
    if (started && concerns_folder) {
      points.push_back({call, occurrence, line});
    }
  }
  lines.close();
  fs::remove(traced.strace_log);
  return points;
}

int occurrence_of(const std::vector<CallPoint>& points, const std::string& call,
                  const std::string& text, int nth) {
  for (const CallPoint& point : points) {
    // Returns the occurrence of the nth matching point, or 0 when fewer than nth match.
    if (point.call == call && point.line.find(text) != std::string::npos && --nth == 0) {
      return point.occurrence;
    }
  }
  return 0;
}

#endif

Snapshot snapshot(const fs::path& folder, bool with_modes) {
  Snapshot entries;
  for (const auto& entry :
       fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied)) {
    // Relative names with forward slashes, so a snapshot reads the same on every platform.
    std::string name = fs::relative(entry.path(), folder).generic_string();
    // symlink_status describes a link itself and does not follow it.
    fs::file_status status = entry.symlink_status();
    std::ostringstream description;
    if (fs::is_directory(status)) {
      description << "<folder>";
    } else if (fs::is_regular_file(status)) {
      if (with_modes) {
#ifndef _WIN32
        struct stat bits {};
        lstat(entry.path().c_str(), &bits);
        // The permission bits in octal, then a space, then the contents: for example 644 followed
        // by the file's bytes.
        description << std::oct << (bits.st_mode & 07777) << ' ';
#endif
      }
      description << read_file(entry.path());
    } else if (fs::is_symlink(status)) {
      description << "<link to " << fs::read_symlink(entry.path()).generic_string() << ">";
    } else {
      description << (fs::is_fifo(status) ? "<fifo>" : "<other>");
    }
    entries[name] = description.str();
  }
  return entries;
}

}  // namespace building_index::testing
