// The platform's calls on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <io.h>
#include <sddl.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "console_events.h"
#include "interruption.h"
#include "platform.h"
#include "windows_rules.h"

namespace building_index::platform {

namespace {

std::error_code last_error() {
  DWORD code = ::GetLastError();
  return {static_cast<int>(code != 0 ? code : ERROR_GEN_FAILURE), std::system_category()};
}

std::error_code result_of(BOOL succeeded) {
  return succeeded ? std::error_code() : last_error();
}

HANDLE handle_of(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

// Keeps what CreateFileW returned in `handle`: INVALID_HANDLE_VALUE, where
// it failed, is also what a closed one holds.
std::error_code opened(std::intptr_t& handle, HANDLE file) {
  handle = reinterpret_cast<std::intptr_t>(file);
  return file == INVALID_HANDLE_VALUE ? last_error() : std::error_code();
}

// A name for the wide calls, made on the stack: our names are short ASCII,
// so no call here takes memory, not even in the switch of the listings. A
// name too long for it becomes empty, which every call refuses.
std::array<wchar_t, MAX_PATH> wide_name(const char* name) {
  std::array<wchar_t, MAX_PATH> text;
  std::size_t length = 0;
  for (; name[length] != '\0' && length + 1 < MAX_PATH; ++length) {
    text[length] = static_cast<unsigned char>(name[length]);
  }
  text[name[length] == '\0' ? length : 0] = L'\0';
  return text;
}

// Opens an existing `name` for reading, shared with every other use.
HANDLE open_to_read(const char* name, DWORD flags) {
  return ::CreateFileW(wide_name(name).data(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// What a replaced listing keeps of the old file.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Windows will neither replace nor delete a read-only file: takes the mark
// off `name`, and says whether it did; `attributes` are what it had.
bool clear_read_only(const wchar_t* name, DWORD& attributes) {
  attributes = ::GetFileAttributesW(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
         ::SetFileAttributesW(name, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
}

// A read the run's thread is in, and whether an interruption cancels reads:
// the console's handler cancels the read until it has returned, and a read
// that begins after that finds it cancelled already (see on_console_event).
std::atomic<bool> g_in_read{false};
std::atomic<bool> g_reads_cancelled{false};

// Gives the open file `attributes` (none at all is FILE_ATTRIBUTE_NORMAL),
// leaving its times as they are; says whether it did.
bool set_attributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// UTF-8 for wide text, and back; a name that cannot be converted becomes
// empty, which every call refuses.
std::string utf8_of(std::wstring_view wide) {
  int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0 && ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         text.data(), bytes, nullptr, nullptr) != bytes) {
    text.clear();
  }
  return text;
}

std::wstring wide_of(std::string_view text) {
  int characters =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(characters > 0 ? characters : 0), L'\0');
  if (characters > 0 &&
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            characters) != characters) {
    wide.clear();
  }
  return wide;
}

}  // namespace

// A handle the process was started without is null here, and no file the
// run opens can take its place; Windows raises no signal for a failed write.
void prepare_process() {}

// stderr as it is: the console's handler cancels only a blocked read, so
// no write here returns early for the flag to be looked at.
std::FILE* error_stream() {
  return stderr;
}

std::FILE* output_stream() {
  return stdout;
}

bool is_busy_error(const std::error_code& error) {
  return error.category() == std::system_category() &&
         (error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_SHARING_VIOLATION);
}

// A named mutex is the lock; it needs nothing of the file system.
bool is_no_locks_error(const std::error_code& /*error*/) {
  return false;
}

bool is_permission_error(const std::error_code& error) {
  return error.category() == std::system_category() &&
         (error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_WRITE_PROTECT);
}

std::error_code current_folder(std::string& name) {
  DWORD length = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring wide(length, L'\0');
  length = ::GetCurrentDirectoryW(length, wide.data());
  if (length == 0 || length >= wide.size()) {
    return last_error();
  }
  wide.resize(length);
  // Messages write names from UTF-8, whatever the code pages.
  name = utf8_of(wide);
  return result_of(!name.empty());
}

std::error_code inspect(const char* name, ExistingName& existing) {
  existing = {};
  DWORD attributes = ::GetFileAttributesW(wide_name(name).data());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? std::error_code()
                                                                        : last_error();
  }
  existing.holds = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0       ? ExistingName::Holds::kFolder
                   : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ExistingName::Holds::kOther
                                                                      : ExistingName::Holds::kFile;
  existing.lends = existing.holds == ExistingName::Holds::kFile;
  if (existing.lends) {
    existing.permissions_or_attributes = attributes & kKeptAttributes;
    existing.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  }
  return {};
}

std::int64_t stamp_clock_now() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
}

// ---- File --------------------------------------------------------------------

std::error_code File::open_for_reading(const char* name) {
  return opened(handle_, open_to_read(name, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN));
}

std::error_code File::open_plain_file(const char* name, bool& plain) {
  // A reparse point (a link) is opened as itself, to be told apart.
  std::error_code error =
      opened(handle_, open_to_read(name, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!error) {
    error = result_of(::GetFileInformationByHandle(handle_of(handle_), &info));
  }
  plain = !error &&
          !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  if (!plain) {
    (void)close();  // only read from, and not even that
  }
  return error;
}

// The new file's permissions are the folder's, inherited; the attributes
// that `like` lends follow in `take_after`.
std::error_code File::create_new(const char* name, const ExistingName&) {
  // Shared for reading and deletion, as a plain new file would be.
  return opened(handle_,
                ::CreateFileW(wide_name(name).data(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::error_code File::take_after(const ExistingName& like) {
  if (like.permissions_or_attributes == 0) {
    return {};
  }
  // Set on the open handle, a read-only attribute does not stop our writes.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = like.permissions_or_attributes;
  return result_of(
      ::SetFileInformationByHandle(handle_of(handle_), FileBasicInfo, &basic, sizeof basic));
}

std::error_code File::read(char* into, std::size_t capacity, std::size_t& got) {
  DWORD count = 0;
  DWORD most = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
  g_in_read = true;
  BOOL done = FALSE;
  if (g_reads_cancelled) {
    ::SetLastError(ERROR_OPERATION_ABORTED);  // as the cancel would have ended it
  } else {
    done = ::ReadFile(handle_of(handle_), into, most, &count, nullptr);
  }
  g_in_read = false;
  got = done ? count : 0;
  // A pipe whose writer is done ends the input like the end of a file.
  return result_of(done || ::GetLastError() == ERROR_BROKEN_PIPE);
}

std::error_code File::read_at(std::uint64_t offset, char* into, std::size_t capacity,
                              std::size_t& got) {
  // A read at an offset moves the file pointer of a handle opened for
  // synchronous use: it is put back afterwards.
  HANDLE handle = handle_of(handle_);
  LARGE_INTEGER here{};
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &here, FILE_CURRENT)) {
    return last_error();
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD count = 0;
  DWORD most = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
  // The end of the file, past which a read at an offset fails, reads nothing.
  std::error_code error = result_of(::ReadFile(handle, into, most, &count, &at) ||
                                    ::GetLastError() == ERROR_HANDLE_EOF);
  if (!::SetFilePointerEx(handle, here, nullptr, FILE_BEGIN) && !error) {
    error = last_error();
  }
  got = error ? 0 : count;
  return error;
}

std::error_code File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD count = 0;
    DWORD most = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    if (!::WriteFile(handle_of(handle_), bytes.data(), most, &count, nullptr)) {
      return last_error();
    }
    bytes.remove_prefix(count);
  }
  return {};
}

// Windows starts writing a file back on its own; FlushFileBuffers waits.
void File::start_write_back() {}

std::error_code File::sync() {
  return result_of(::FlushFileBuffers(handle_of(handle_)));
}

std::error_code File::stamp(FileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_of(handle_), &info)) {
    return last_error();
  }
  stamp.regular = ::GetFileType(handle_of(handle_)) == FILE_TYPE_DISK &&
                  !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  stamp.modified =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  stamp.identity = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  // The change time moves with every write and no program can set it back
  // through the usual calls; a file system without one reports 0.
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(handle_of(handle_), FileBasicInfo, &basic, sizeof basic)) {
    stamp.changed = basic.ChangeTime.QuadPart;
  }
  return {};
}

// Windows tells a reader of a file of no write to it as it happens; the
// stamps, change time and file ID included, are what tells there.
void File::watch_for_writes() {}

bool File::written_since() const {
  return false;
}

std::error_code File::close() {
  if (handle_ == kClosed) {
    return {};
  }
  return result_of(::CloseHandle(handle_of(std::exchange(handle_, kClosed))));
}

// ---- Names -------------------------------------------------------------------

std::error_code make_hard_link(const char* name, const char* link) {
  return result_of(::CreateHardLinkW(wide_name(link).data(), wide_name(name).data(), nullptr));
}

bool is_no_hard_links_error(const std::error_code& error) {
  int code = error.category() == std::system_category() ? error.value() : 0;
  return code == ERROR_INVALID_FUNCTION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_NOT_SUPPORTED || code == ERROR_TOO_MANY_LINKS;
}

std::error_code replace(const char* from, const char* to) {
  auto target = wide_name(to);
  // The new file carries the old attributes already, read-only included.
  DWORD attributes = 0;
  bool cleared = clear_read_only(target.data(), attributes);
  if (::MoveFileExW(wide_name(from).data(), target.data(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  std::error_code error = last_error();
  if (cleared) {
    (void)::SetFileAttributesW(target.data(), attributes);
  }
  return error;
}

namespace {

// Removes the name of the open `handle`'s file. The attributes belong to the
// file, which may keep another name (a kept old listing saved by a hard
// link): only the read-only mark, which stops the delete, is taken off, and
// it is put back where the delete fails and where the file keeps another
// name.
std::error_code remove_opened(HANDLE handle) {
  FILE_BASIC_INFO had{};
  bool cleared = false;
  if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &had, sizeof had) &&
      (had.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    cleared = set_attributes(handle, had.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  // Counted before the delete, which takes this name out of NTFS's count. A
  // count that cannot be read is taken as another name, which keeps the mark.
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD links = ::GetFileInformationByHandle(handle, &info) ? info.nNumberOfLinks : 2;
  FILE_DISPOSITION_INFO disposition{TRUE};
  std::error_code error = result_of(
      ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition));
  if (read_only_mark_put_back(cleared, static_cast<bool>(error), links)) {
    (void)set_attributes(handle, had.FileAttributes);
  }
  (void)::CloseHandle(handle);
  return error;
}

HANDLE open_to_remove(const char* name, DWORD share) {
  return ::CreateFileW(wide_name(name).data(),
                       DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, share, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

std::error_code remove(const char* name) {
  auto file = wide_name(name);
  if (::DeleteFileW(file.data())) {
    return {};
  }
  // The refusal itself, which tells whether trying again may help; taken
  // before the look at the read-only mark can overwrite it.
  std::error_code refused = last_error();
  DWORD attributes = ::GetFileAttributesW(file.data());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return refused;
  }
  HANDLE handle = open_to_remove(name, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (handle == INVALID_HANDLE_VALUE) {
    return refused;
  }
  return remove_opened(handle);
}

std::error_code remove_leftover(const char* name) {
  // Opened shared with no one: a file that a live run still holds open (a
  // temporary it is writing) cannot be opened so, and is left alone.
  HANDLE handle = open_to_remove(name, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  return remove_opened(handle);
}

// ---- FolderLock --------------------------------------------------------------

FolderLock::~FolderLock() {
  if (held_) {
    (void)::ReleaseMutex(handle_of(lock_object_));
  }
  for (std::intptr_t handle : {lock_object_, handle_}) {
    if (handle != -1) {
      (void)::CloseHandle(handle_of(handle));
    }
  }
}

std::error_code FolderLock::open() {
  return opened(handle_,
                ::CreateFileW(L".", FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

namespace {

// A named mutex per folder: the system releases it when its holder ends,
// however it ends, and it leaves no file behind. Its name comes from the
// folder's identity (its volume's serial number and its file ID), not from
// a path: one folder has many spellings (a drive letter from subst or a
// mapped drive, a junction, an 8.3 short name).
std::error_code make_lock_object(HANDLE folder, std::intptr_t& object) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder, &info)) {
    return last_error();
  }
  const std::uint64_t identity[2] = {
      info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  std::wstring suffix = L"building-index";
  for (std::uint64_t part : identity) {
    suffix += L'-';
    for (int shift = 60; shift >= 0; shift -= 4) {
      suffix += L"0123456789abcdef"[(part >> shift) & 0xF];
    }
  }
  // One object for every run in the session, elevated or not: the
  // session's namespace, which any process may create in (Global\ needs a
  // privilege that only some runs have), and a security descriptor of its
  // own, as the creator's default one would refuse a run of other rights
  // (an elevated run's grants only administrators). Everyone may wait on
  // it and release it, at any integrity level; only the session reaches
  // the name.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:(A;;0x00100001;;;WD)S:(ML;;NW;;;LW)", SDDL_REVISION_1, &descriptor, nullptr)) {
    return last_error();
  }
  SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
  HANDLE mutex = ::CreateMutexExW(&security, (L"Local\\" + suffix).c_str(), 0,
                                  SYNCHRONIZE | MUTEX_MODIFY_STATE);
  std::error_code error = mutex != nullptr ? std::error_code() : last_error();
  (void)::LocalFree(descriptor);
  object = mutex != nullptr ? reinterpret_cast<std::intptr_t>(mutex) : -1;
  return error;
}

}  // namespace

std::error_code FolderLock::try_to_take(bool& taken) {
  taken = false;
  if (lock_object_ == -1) {
    if (auto error = make_lock_object(handle_of(handle_), lock_object_)) {
      return error;
    }
  }
  DWORD waited = ::WaitForSingleObject(handle_of(lock_object_), 0);
  // Abandoned: its holder died, and the lock is ours now.
  taken = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  held_ = taken;
  return taken || waited == WAIT_TIMEOUT ? std::error_code() : last_error();
}

std::error_code FolderLock::sync() {
  return {};
}

// ---- Interruptions -----------------------------------------------------------

namespace {

HANDLE g_run_thread = nullptr;

bool console_event_of(DWORD code, ConsoleEvent& event) {
  switch (code) {
    case CTRL_C_EVENT:
      event = ConsoleEvent::kCtrlC;
      return true;
    case CTRL_BREAK_EVENT:
      event = ConsoleEvent::kCtrlBreak;
      return true;
    case CTRL_CLOSE_EVENT:
      event = ConsoleEvent::kClose;
      return true;
    case CTRL_LOGOFF_EVENT:
      event = ConsoleEvent::kLogoff;
      return true;
    case CTRL_SHUTDOWN_EVENT:
      event = ConsoleEvent::kShutdown;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Runs on a thread of its own, and carries out `answer_console_event`.
// Not in the anonymous namespace: a build for the tests calls it as the
// console would.
BOOL WINAPI on_console_event(DWORD code) {
  ConsoleEvent event{};
  if (!console_event_of(code, event)) {
    return FALSE;
  }
  if (run_ignores(event)) {
    return TRUE;
  }
  EventAnswer answer = answer_console_event(event, note_interruption());
  if (answer.run == EventAnswer::Run::kEndsNow) {
    end_by_interruption();
  }
  if (answer.run == EventAnswer::Run::kFails) {
    // Wakes the run from a read it may be blocked in. A read that is about
    // to begin has nothing to cancel yet: it is cancelled again until it
    // has returned, and one that begins later sees `g_reads_cancelled`.
    g_reads_cancelled = true;
    while (g_in_read) {
      (void)::CancelSynchronousIo(g_run_thread);
      ::Sleep(1);
    }
  }
  if (answer.handler_waits) {
    note_deadline();
    // The run ends the process, by end_by_interruption, after its clean-up
    // or its switch; returning would end it now.
    for (;;) {
      ::Sleep(INFINITE);
    }
  }
  return TRUE;
}

void watch_interruptions() {
  (void)::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                          &g_run_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
  note_watching();
  (void)::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void stop_watching_interruptions() {
  note_not_watching();
}

void end_by_interruption() {
  // The status a console program ends with on Ctrl-C.
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

// ---- Console -----------------------------------------------------------------

ConsoleFacts console_facts() {
  ConsoleFacts console;
  STARTUPINFOW startup{};
  ::GetStartupInfoW(&startup);
  bool started_hidden =
      (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 && startup.wShowWindow == SW_HIDE;
  console.window_shown = ::GetConsoleWindow() != nullptr && !started_hidden;
  DWORD processes[2];
  console.processes_on_console = ::GetConsoleProcessList(processes, 2);
  DWORD mode = 0;
  console.input_from_console = ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  console.errors_to_console = ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  return console;
}

void wait_for_key() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  (void)::FlushConsoleInputBuffer(input);
  INPUT_RECORD record{};
  DWORD count = 0;
  while (::ReadConsoleInputW(input, &record, 1, &count) && count == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
      return;
    }
  }
}

// ---- The ANSI code page ------------------------------------------------------

bool decode_in_ansi_code_page(std::string_view bytes, char16_t* out, std::size_t& count) {
  const UINT code_page = ::GetACP();
  if (code_page == CP_UTF8 || bytes.empty() || bytes.size() > INT_MAX) {
    return false;
  }
  // wchar_t is Windows' UTF-16 unit, the same as char16_t.
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const int size = static_cast<int>(bytes.size());
  const int units = ::MultiByteToWideChar(code_page, 0, bytes.data(), size,
                                          reinterpret_cast<wchar_t*>(out), size);
  count = units > 0 ? static_cast<std::size_t>(units) : 0;
  return units > 0;
}

// ---- A name the user gave ----------------------------------------------------

std::vector<std::string> arguments(int argc, const ArgumentChar* const* argv) {
  std::vector<std::string> words;
  for (int at = 1; at < argc; ++at) {
    words.push_back(utf8_of(argv[at]));
  }
  return words;
}

std::error_code what_is_at(const std::string& path, ExistingName::Holds& holds) {
  holds = ExistingName::Holds::kNothing;
  if (path.empty()) {
    return {};
  }
  DWORD attributes = ::GetFileAttributesW(wide_of(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? std::error_code()
                                                                        : last_error();
  }
  holds = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ExistingName::Holds::kFolder
                                                       : ExistingName::Holds::kFile;
  return {};
}

// Opened for reading as a browser opens it: a folder, a device or a name
// Windows refuses is none.
bool is_readable_file(const std::string& path) {
  HANDLE file = ::CreateFileW(wide_of(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  bool regular = ::GetFileType(file) == FILE_TYPE_DISK &&
                 ::GetFileInformationByHandle(file, &information) != 0 &&
                 (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  (void)::CloseHandle(file);
  return regular;
}

std::error_code can_look_into(const std::string& path) {
  HANDLE folder = ::CreateFileW(wide_of(path).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  (void)::CloseHandle(folder);
  return {};
}

std::error_code change_folder(const std::string& path) {
  return result_of(!path.empty() && ::SetCurrentDirectoryW(wide_of(path).c_str()));
}

bool is_sharing_error(const std::error_code& error) {
  return error.category() == std::system_category() &&
         (error.value() == ERROR_SHARING_VIOLATION || error.value() == ERROR_LOCK_VIOLATION);
}

// ---- Text for the console -----------------------------------------------------

bool is_console(std::FILE* out) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle_of(::_get_osfhandle(::_fileno(out))), &mode) != 0;
}

std::size_t errors_console_width() {
  CONSOLE_SCREEN_BUFFER_INFO console{};
  return ::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &console) != 0 &&
                 console.dwSize.X > 0
             ? static_cast<std::size_t>(console.dwSize.X)
             : 0;
}

void write_text(std::FILE* out, std::string_view text) {
  if (is_console(out)) {
    std::wstring wide = wide_of(text);
    (void)std::fflush(out);
    DWORD written = 0;
    (void)::WriteConsoleW(handle_of(::_get_osfhandle(::_fileno(out))), wide.data(),
                          static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  (void)std::fwrite(text.data(), 1, text.size(), out);
}

std::string error_text(const std::error_code& error) {
  if (error.category() != std::system_category()) {
    return error.message();
  }
  wchar_t text[512];
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(error.value()), 0, text,
                                  static_cast<DWORD>(std::size(text)), nullptr);
  // The system's sentences end with a full stop and a line end; ours go on.
  while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                        text[length - 1] == L' ' || text[length - 1] == L'.')) {
    --length;
  }
  return length == 0 ? error.message() : utf8_of({text, length});
}

}  // namespace building_index::platform
