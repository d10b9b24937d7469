// The platform's own file calls, and the one thread a large run starts, kept
// together: POSIX in platform_posix.cpp, Win32 in platform_windows.cpp. The
// rest of the tool is portable C++.
//
// Names are short ASCII names relative to the working folder. Every call that
// can fail returns a std::error_code, empty on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace building_index::platform {

// What a listing's name holds before it is replaced, and what the new file
// keeps of it: on POSIX the permission bits, owner and group of a regular
// file; on Windows its attributes (read-only, hidden...).
struct ExistingName {
  enum class Holds { kNothing, kFolder, kFile, kOther };
  Holds holds = Holds::kNothing;
  std::uint32_t mode = 0;  // POSIX permission bits, or Windows attributes
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

std::error_code look_at(const char* name, ExistingName& existing);

// Makes the process safe to start its work: standard input, output and
// error open (on the null device where they were closed, so that no file the
// run opens can take their place and receive its messages), and no signal
// for a write that fails (a closed pipe, a file size limit): such a write
// reports its error instead.
void prepare_process();

// What tells an open regular file's contents apart from a rewrite: its size
// and what no one can set back, its status change time (POSIX), or its
// write time, change time and file ID (Windows).
struct FileStamp {
  bool regular = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;   // Windows' write time; 0 on POSIX, where `changed` covers it
  std::int64_t changed = 0;    // POSIX status change time; Windows' change time
  std::uint64_t identity = 0;  // Windows' file ID; 0 on POSIX
  bool operator==(const FileStamp&) const = default;
};

// An open file, closed with the object.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { (void)close(); }

  // Opens an existing file for reading, locking nothing against others.
  std::error_code open_for_reading(const char* name);
  // Creates `name` for writing, failing if the name exists in any form (a
  // file, a folder, a link, even a dangling one), and gives the new file
  // what `like` says an old one had.
  std::error_code create_new(const char* name, const ExistingName& like);

  // Reads up to `capacity` bytes; `got` is 0 at end of input.
  std::error_code read(char* into, std::size_t capacity, std::size_t& got);
  // The same from `offset` of a regular file, leaving where `read` goes on
  // as it is.
  std::error_code read_at(std::uint64_t offset, char* into, std::size_t capacity, std::size_t& got);
  std::error_code write(std::string_view bytes);
  // Starts writing what was written to the disk, without waiting: `sync`
  // of several files started so waits for them together, not one by one.
  // Where the system has no such call, nothing.
  void start_write_back();
  // Returns once everything written is on the disk.
  std::error_code sync();
  std::error_code stamp(FileStamp& stamp);
  // Starts watching the open file for writes by anyone; `written_since`
  // then tells whether one came. Where the system cannot watch (no inotify,
  // its limits reached), or where any write must move `opened`, the file's
  // stamp as it was opened, only the stamps tell.
  void watch_for_writes(const FileStamp& opened);
  bool written_since() const;
  std::error_code close();
  bool is_open() const { return handle_ != kClosed; }

 private:
  static constexpr std::intptr_t kClosed = -1;  // both -1 fd and INVALID_HANDLE_VALUE
  std::intptr_t handle_ = kClosed;
  int watch_ = -1;  // an inotify descriptor
};

// Keeps the file `name` also under `kept`, for putting it back: a hard link,
// or where the file system has none, a copy that keeps what `like` says the
// file has (permissions, owner, group; attributes), as a new listing does.
std::error_code keep_aside(const char* name, const char* kept, const ExistingName& like);
// Puts `from` in the place of `to` in one step: a reader of `to` finds the
// old file or the new one, never none.
std::error_code replace(const char* from, const char* to);
std::error_code remove(const char* name);
// Removes a leftover of another run, but never a file that a live process
// still holds open for writing (on Windows, where that can be told).
std::error_code remove_leftover(const char* name);

// The working folder, locked against other runs of the tool for as long as
// the object lives. The lock is the process's own: it dies with it and
// leaves nothing on the disk.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Waits until no other run holds the folder, saying so once on stderr
  // when that takes longer than about a second. `held()` stays false where
  // the file system has no locks; the run then goes on unserialised.
  std::error_code acquire();
  bool held() const { return held_; }
  // Puts the folder's entries (the names just moved) on the disk; nothing
  // to do on Windows, where each move is written through.
  std::error_code sync();

 private:
  std::intptr_t handle_ = -1;
  bool held_ = false;
};

// A second thread of the process, for work that waits on the disk while
// the first goes on. It takes no interruption: those stay with the thread
// that holds them back while the names switch.
class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { join(); }

  // Runs `body(context)` on the new thread; an error where none could be
  // started (too little memory, too many threads), and nothing runs then.
  std::error_code start(void (*body)(void*), void* context);
  // Waits for the body to return; nothing where none was started.
  void join();
  bool started() const { return started_; }
  // What the new thread runs: the body with its context.
  void run() { body_(context_); }

 private:
  void (*body_)(void*) = nullptr;
  void* context_ = nullptr;
  std::uintptr_t handle_ = 0;
  bool started_ = false;
};

// On an interruption (SIGINT, SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break, closing
// the console) the files named here are removed and the process ends with
// the interruption's conventional status. The names must stay valid while
// they are watched; `count` may grow as files are made.
void remove_on_interruption(const char* const* names, int count);
// Removes the files named to `remove_on_interruption` at once, for a run
// that must end where it stands. Takes no memory.
void remove_watched_files();

// Holds interruptions back while the listings are switched, so that the
// switch finishes or rolls back before the process ends.
class InterruptionsHeld {
 public:
  InterruptionsHeld();
  ~InterruptionsHeld();
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;
};

// What a Windows run knows of the console it writes to.
struct ConsoleFacts {
  bool window_shown = false;          // a console window the user can see
  unsigned processes_on_console = 0;  // 1 when the console was made for this run alone
  bool input_from_console = false;    // standard input not redirected
  bool errors_to_console = false;     // standard error not redirected
};

// Whether a run that printed a message waits for a key before its console
// window closes: only when the window was made for it alone, as for a
// program double-clicked in Explorer. Never when it was started from a
// console or a script, with its input or errors redirected, or with its
// window hidden: a launcher that hides it must never hang.
inline bool should_wait_for_key(const ConsoleFacts& console) {
  return console.window_shown && console.processes_on_console == 1 && console.input_from_console &&
         console.errors_to_console;
}

// On Windows, where `should_wait_for_key` holds, says "Press any key to
// close this window." and waits for a key. Elsewhere nothing.
void hold_own_console_window();

}  // namespace building_index::platform
