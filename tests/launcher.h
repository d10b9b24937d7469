// The one way the tests start a process: the tool in a folder, with its
// standard streams captured, closed or given a pipe without a reader; under
// a resource limit; under strace with injections at points found by name in
// a traced clean run; several at once, released together by a barrier. And
// the one snapshot of a folder.
//
// Calling sequence: set_tool() once (from main), then run(), or start()
// and finish() around what the test does meanwhile. Every capture file is
// made beside the run's folder, under a name no other run uses, so runs at
// once and two clones' suites keep apart.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace building_index::testing {

void set_tool(const std::filesystem::path& tool);
const std::filesystem::path& tool();

struct Outcome {
  bool exited = false;
  int status = -1;  // exit status, or the signal that ended it
  std::string out;
  std::string err;
  bool ended_by(int signal_number) const { return !exited && status == signal_number; }
  // Ended by the signal itself, or by strace mirroring it as 128 + n.
  bool ended_by_signal_or_its_status(int signal_number) const {
    return ended_by(signal_number) || (exited && status == 128 + signal_number);
  }
};

enum class Streams {
  kCaptured,            // input from the null device; output and errors to files, read back
  kClosed,              // all three closed
  kErrorsToGonePipe,    // errors to a pipe whose reader has gone; nothing captured
  kErrorsToTheConsole,  // output to the null device; input and errors the test's own
  // POSIX: input and output the null device; errors to a pipe filled
  // before the start, whose reader (the tool itself holds it) never reads.
  kErrorsToFullPipe,
  // POSIX: input and output the null device; errors to a pipe left
  // non-blocking, as a build tool may leave it, holding `pipe_filled` bytes
  // before the start; the test reads it when it will (`drain_errors`).
  kErrorsToNonBlockingPipe,
  // POSIX: input the null device; output captured; errors to a terminal
  // (a pseudo-terminal) `terminal_columns` wide, read back as the screen
  // gets them, its CR LF line ends as LF.
  kErrorsToTerminal,
  // POSIX: input and errors the null device; output to a full pipe, as
  // errors for kErrorsToFullPipe.
  kOutputToFullPipe,
};

// POSIX only: a Windows program's stack is fixed when it is linked.
enum class Limit { kNone, kFileSize, kAddressSpace, kStack };

struct Launch {
  std::filesystem::path folder;        // where the tool runs
  std::vector<std::string> arguments;  // the tool's command line after its name
  Streams streams = Streams::kCaptured;
  unsigned short terminal_columns = 80;  // with kErrorsToTerminal
  Limit limit = Limit::kNone;
  unsigned long long limit_bytes = 0;  // with a limit
  std::size_t pipe_filled = 0;         // with kErrorsToNonBlockingPipe
  // POSIX: in a mount namespace of its own whose /proc is an empty folder.
  bool without_proc = false;
  // POSIX: a command the tool (and its strace) is started under, such as
  // setpriv with another user's identity.
  std::vector<std::string> started_under;
  // POSIX: under strace with these options ("-e", "inject=..."); its own
  // log goes to `strace_log`, or nowhere.
  std::vector<std::string> strace;
  std::filesystem::path strace_log;
  // POSIX: signals the tool starts with ignored, or blocked, as a caller
  // may leave them.
  std::vector<int> ignored_signals;
  std::vector<int> blocked_signals;
};

inline Launch launch_in(const std::filesystem::path& folder) {
  Launch launch;
  launch.folder = folder;
  return launch;
}

// Runs the tool and waits for it.
Outcome run(const Launch& launch);

#ifndef _WIN32
// Starts the tool; `finish` waits for it. With strace, the process started
// is strace's: `traced_by` gives the tool's.
int start(const Launch& launch);
Outcome finish(int process);
// What a run started so has written to its standard error so far.
std::string errors_so_far(int process);
// With kErrorsToNonBlockingPipe: reads the pipe until the run and its
// children have closed it; returns what the run wrote after the filling.
std::string drain_errors(int process);
std::vector<int> traced_by(int tracer);
// Whether a run can be given a mount namespace without /proc here: it
// needs root, and a chroot or a container may refuse it even so.
bool can_run_without_proc();

// Starts `count` runs that wait at a barrier and releases them together;
// returns when all have ended.
std::vector<Outcome> run_together(const Launch& launch, int count);

// A file-system call of a clean run, as strace -y showed it.
struct CallPoint {
  std::string call;
  int occurrence;  // counted from the process's start, as strace's "when" does
  std::string line;
};

// The file-system calls of one clean run of `launch` (with its strace
// options: injections that shape the run) that concern its folder or a
// file in it, from the moment the tool itself starts working; none where
// the run ends with another status than `status`.
std::vector<CallPoint> file_system_calls(const Launch& launch, int status = 0);

// The occurrence of the `nth` call `call` whose line holds `text`, among
// `points`; 0 where there is none.
int occurrence_of(const std::vector<CallPoint>& points, const std::string& call,
                  const std::string& text, int nth = 1);
#endif

// Every entry below `folder`, by its path relative to it: a file as its
// permission bits (POSIX only) and bytes ("644 <bytes>"), a folder as
// "<folder>", a symbolic link as "<link to <target>>", anything else as
// "<fifo>" or "<other>". With `with_modes`
// false, a file is its bytes alone.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::filesystem::path& folder, bool with_modes = true);

}  // namespace building_index::testing
