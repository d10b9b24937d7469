// The platform's own calls, wrapped: POSIX in platform_posix.cpp, Win32 in
// platform_windows.cpp. They only make the calls and report the errors;
// what the tool does about them is decided above, in portable C++.
//
// Names are short ASCII names relative to the working folder. Every call that
// can fail returns a std::error_code, empty on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace building_index::platform {

// ---- The process ------------------------------------------------------------

// The working folder's full name, in UTF-8 on Windows.
std::error_code current_folder(std::string& name);

// Standard input, output and error open (on the null device where they
// were closed, so that no file the run opens can take their place), and no
// signal for a write that fails (a closed pipe, a file size limit): the
// write reports its error instead.
void prepare_process();

// Standard error, as the stream every message is written to. On POSIX
// each write to it looks at the interruption flag whenever the system's
// write returns; once an interruption came, what cannot be written at once
// is given up, so that a full pipe or a terminal stopped with Ctrl-S never
// holds a run that is to end. Elsewhere, or where it cannot be made,
// `stderr` itself.
std::FILE* error_stream();
// Standard output, made as standard error is: the picture check's report.
std::FILE* output_stream();

// ---- What an error says -----------------------------------------------------

// Whether `error` says that another process holds the name for a moment (a
// virus scanner, a search indexer looking at a file just written): Windows
// refuses a move or a removal then, where POSIX never does.
bool is_busy_error(const std::error_code& error);

// Whether `error` from `make_hard_link` says the file system makes no hard
// links, or none to this file (FAT, exFAT, some shares; another user's file).
bool is_no_hard_links_error(const std::error_code& error);

// Whether `error` says that the file system has no locks.
bool is_no_locks_error(const std::error_code& error);

// Whether `error` says that the process has no permission (or the disk is
// write-protected): for a new file, the folder is the cause.
bool is_permission_error(const std::error_code& error);

// ---- What a name holds ------------------------------------------------------

// What a name holds, and what a new file given in its place keeps of it:
// on POSIX the permission bits, owner and group of what a reader of the
// name meets (a file, a FIFO, a link's target where that is a file); on
// Windows a file's attributes (read-only, hidden...).
struct ExistingName {
  enum class Holds { kNothing, kFolder, kFile, kOther };
  Holds holds = Holds::kNothing;
  bool lends = false;  // whether the fields below hold what a new file takes
  std::uint32_t permissions_or_attributes = 0;
  std::uint32_t owner = 0;  // POSIX only
  std::uint32_t group = 0;  // POSIX only
  // Windows' read-only attribute, which belongs to the file: every name of
  // it shares the mark. Never set on POSIX.
  bool read_only = false;
};

std::error_code inspect(const char* name, ExistingName& existing);

// ---- Stamps and an open file ------------------------------------------------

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

// The clock the stamps' times are read on, now; 0 where it cannot be read.
std::int64_t stamp_clock_now();
// Its ticks in a second.
#ifdef _WIN32
inline constexpr std::int64_t kStampTicksPerSecond = 10'000'000;
#else
inline constexpr std::int64_t kStampTicksPerSecond = 1'000'000'000;
#endif

// An open file, closed with the object.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { (void)close(); }

  // Opens an existing file for reading, locking nothing against others.
  std::error_code open_for_reading(const char* name);
  // The same for a regular file only, opened as itself: never through a
  // link, never waiting for a FIFO's writer; `plain` says whether it was one
  // (and where not, nothing is left open).
  std::error_code open_plain_file(const char* name, bool& plain);
  // Creates `name` for writing, failing if the name exists in any form (a
  // file, a folder, a link, even a dangling one). On POSIX it is born with
  // no permission beyond the owner's bits of what `like` lends.
  std::error_code create_new(const char* name, const ExistingName& like);
  // Gives the open file what `like` says an old one had: on POSIX the
  // owner and group where the process may, and the permission bits in any
  // case, the group's narrowed to what others may where the file has
  // another group than the old; on Windows the attributes.
  std::error_code take_after(const ExistingName& like);

  // Reads up to `capacity` bytes; `got` is 0 at end of input.
  std::error_code read(char* into, std::size_t capacity, std::size_t& got);
  // The same from `offset` of a regular file, leaving where `read` goes on
  // as it is.
  std::error_code read_at(std::uint64_t offset, char* into, std::size_t capacity, std::size_t& got);
  std::error_code write(std::string_view bytes);
  // Starts writing what was written to the disk, without waiting. Where
  // the system has no such call, nothing.
  void start_write_back();
  // Returns once everything written is on the disk.
  std::error_code sync();
  std::error_code stamp(FileStamp& stamp);
  // Starts watching the open file for writes by anyone; `written_since`
  // then tells whether one came. Where the system cannot watch (no
  // inotify, its limits reached, Windows), `written_since` stays false.
  void watch_for_writes();
  bool written_since() const;
  std::error_code close();
  bool is_open() const { return handle_ != kClosed; }

 private:
  static constexpr std::intptr_t kClosed = -1;  // both -1 fd and INVALID_HANDLE_VALUE
  std::intptr_t handle_ = kClosed;
  int watch_ = -1;  // an inotify descriptor
};

// ---- Names ------------------------------------------------------------------

// A second name, `link`, for the file `name` (a link in place of a
// listing is linked as the link itself).
std::error_code make_hard_link(const char* name, const char* link);
// Puts `from` in the place of `to` in one step: a reader of `to` finds the
// old file or the new one, never none. A read-only `to` is replaced too.
std::error_code replace(const char* from, const char* to);
// Removes `name`, read-only or not.
std::error_code remove(const char* name);
// Removes a leftover of another run, but never a file that a live process
// still holds open for writing (on Windows, where that can be told).
std::error_code remove_leftover(const char* name);

// ---- The folder's lock ------------------------------------------------------

// The working folder's lock against other runs of the tool, held until the
// object ends. The lock is the process's own: it dies with it and leaves
// nothing on the disk.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Opens the working folder; nothing is held yet.
  std::error_code open();
  // Takes the lock if no one holds it; `taken` says whether it did. On
  // Windows the first try makes the lock object, from the folder's identity.
  std::error_code try_to_take(bool& taken);
  bool held() const { return held_; }
  // Puts the folder's entries (the names just moved) on the disk; nothing
  // to do on Windows, where each move is written through.
  std::error_code sync();

 private:
  std::intptr_t handle_ = -1;  // the folder
#ifdef _WIN32
  std::intptr_t lock_object_ = -1;
#endif
  bool held_ = false;
};

// ---- Interruptions ----------------------------------------------------------

// Interruptions: SIGINT, SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break, closing the
// console window. From `watch_interruptions` on, one only notes that it came
// and wakes the run where it waits (a read of a pipe or a terminal returns
// EINTR; Windows cancels it); the run looks at `interrupted` and ends by
// `end_by_interruption`. Where the caller ignored or blocked one, it stays
// so. From `stop_watching_interruptions` on, one ends the process at once,
// as it would have without the tool's own handling. On Windows the
// console's handler runs on a thread of its own and carries out
// `answer_console_event` (console_events.h): closing the window or a
// shutdown holds the process until the run ends it, and a logoff, which
// only a run started by a service receives, is not the run's.
void watch_interruptions();
// The next three are portable, kept in interruption.cpp.
bool interrupted();
// Whether the interruption that came ends the process within seconds
// whatever the run does: a closed window or a shutdown on Windows.
// After Ctrl-C or Ctrl-Break the run has all the time it needs;
// on POSIX, where no name is ever busy, any interruption counts.
bool deadline_near();
// Notes that the listings' switch begins, unless an interruption came
// first: then it returns false, and the run takes its failure path. One
// that comes after it lets the switch finish.
bool begin_switch();
void stop_watching_interruptions();
// Ends the process as the interruption that came would have ended it.
[[noreturn]] void end_by_interruption();

// ---- The console ------------------------------------------------------------

// What a run knows of the console it writes to; all false off Windows.
struct ConsoleFacts {
  bool window_shown = false;          // a console window the user can see
  unsigned processes_on_console = 0;  // 1 when the console was made for this run alone
  bool input_from_console = false;    // standard input not redirected
  bool errors_to_console = false;     // standard error not redirected
};
ConsoleFacts console_facts();
// Waits for a key pressed in the console.
void wait_for_key();

// ---- The ANSI code page -----------------------------------------------------

// Decodes `bytes` in Windows' ANSI code page (GetACP), as MultiByteToWideChar
// with no flags does, bytes invalid there included, into `out`: UTF-16 units,
// never more than one a byte, so `out` has room for `bytes.size()`. False
// where there is no such code page to ask: off Windows, and where it is
// UTF-8 (65001).
bool decode_in_ansi_code_page(std::string_view bytes, char16_t* out, std::size_t& count);

// ---- A name the user gave ----------------------------------------------------

// The command line's arguments after the program's name: on Windows the C
// runtime's wide ones (wmain), given in UTF-8, so that a name outside the
// ANSI code page is found; elsewhere argv as it is.
#ifdef _WIN32
using ArgumentChar = wchar_t;
#else
using ArgumentChar = char;
#endif
std::vector<std::string> arguments(int argc, const ArgumentChar* const* argv);

// What `path` (UTF-8 on Windows) names, links followed: a folder, a file,
// something else, or nothing. Nothing only where the system says there is
// no such name; any other failure (no permission on the way, a name too
// long, a loop of links, a file before a separator) is returned.
std::error_code what_is_at(const std::string& path, ExistingName::Holds& holds);

// Whether `path` (UTF-8 on Windows) is a regular file that the process may
// read, links followed: what a browser shows as a picture, if any.
bool is_readable_file(const std::string& path);

// Why names cannot be looked up in the folder `path` (UTF-8 on Windows),
// or nothing where they can.
std::error_code can_look_into(const std::string& path);

// Makes `path` (UTF-8 on Windows) the working folder.
std::error_code change_folder(const std::string& path);

// Whether a name's last part is compared without letter case (Windows).
inline constexpr bool kNamesIgnoreCase =
#ifdef _WIN32
    true;
#else
    false;
#endif

// Whether `error` says that another program holds the file open: Windows'
// sharing violation. Never on POSIX.
bool is_sharing_error(const std::error_code& error);

// ---- Text for the console -----------------------------------------------------

// Whether `out` is a console window (Windows only; false elsewhere).
bool is_console(std::FILE* out);

// The width in columns of the console standard error shows in: on Windows
// its screen buffer's, on POSIX the terminal's; 0 where it is redirected.
std::size_t errors_console_width();

// Writes UTF-8 `text` to `out`: in a console window as wide text, so that
// every character shows as itself; elsewhere (a file, a pipe, any POSIX
// stream) its bytes as they are.
void write_text(std::FILE* out, std::string_view text);

// What `error` says, in UTF-8 (on Windows from FormatMessageW, whose text
// the console's code page would garble).
std::string error_text(const std::error_code& error);

}  // namespace building_index::platform
