// The platform's file calls on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform.h"

namespace building_index::platform {

namespace {

std::error_code last_error() {
  DWORD code = ::GetLastError();
  return {static_cast<int>(code != 0 ? code : ERROR_GEN_FAILURE), std::system_category()};
}

HANDLE handle_of(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

// Our names are ASCII; the wide calls take them as they are.
std::wstring wide(const char* name) {
  return std::wstring(name, name + std::char_traits<char>::length(name));
}

// What a replaced listing keeps of the old file.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Windows will neither replace nor delete a read-only file.
bool is_read_only(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Another process holding either name (a second run, a virus scanner, a
// search indexer looking at a file just written) makes Windows refuse a move
// or a removal for a moment; that refusal is tried again for about a second
// before it counts.
template <typename Call>
bool with_retries(Call call) {
  DWORD pause = 2;
  for (int attempt = 1;; ++attempt) {
    if (call()) {
      return true;
    }
    DWORD code = ::GetLastError();
    if (attempt == 12 || (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)) {
      return false;
    }
    ::Sleep(pause);
    pause = pause * 2 < 200 ? pause * 2 : 200;
    ::SetLastError(code);
  }
}

}  // namespace

void prepare_process() {
  // A handle the process was started without is null here, and no file the
  // run opens can take its place; Windows raises no signal for a failed
  // write.
}

std::error_code look_at(const char* name, ExistingName& existing) {
  existing = {};
  DWORD attributes = ::GetFileAttributesW(wide(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? std::error_code()
                                                                        : last_error();
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    existing.holds = ExistingName::Holds::kFolder;
  } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    existing.holds = ExistingName::Holds::kOther;
  } else {
    existing.holds = ExistingName::Holds::kFile;
    existing.mode = attributes & kKeptAttributes;
  }
  return {};
}

// ---- File --------------------------------------------------------------------

std::error_code File::open_for_reading(const char* name) {
  HANDLE handle = ::CreateFileW(
      wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  return {};
}

std::error_code File::create_new(const char* name, const ExistingName& like) {
  // Shared for deletion, so that an interruption can remove it while open.
  HANDLE handle = ::CreateFileW(wide(name).c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  if (like.holds == ExistingName::Holds::kFile && like.mode != 0) {
    // Set on the open handle, a read-only attribute does not stop our writes.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = like.mode;
    if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
      std::error_code error = last_error();
      (void)close();
      (void)::DeleteFileW(wide(name).c_str());
      return error;
    }
  }
  return {};
}

std::error_code File::read(char* into, std::size_t capacity, std::size_t& got) {
  DWORD count = 0;
  DWORD most = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
  got = 0;
  if (!::ReadFile(handle_of(handle_), into, most, &count, nullptr)) {
    // A pipe whose writer is done ends the input like the end of a file.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? std::error_code() : last_error();
  }
  got = count;
  return {};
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
  got = 0;
  std::error_code error;
  if (!::ReadFile(handle, into, most, &count, &at) && ::GetLastError() != ERROR_HANDLE_EOF) {
    error = last_error();
  }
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
  return ::FlushFileBuffers(handle_of(handle_)) ? std::error_code() : last_error();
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
void File::watch_for_writes(const FileStamp& /*opened*/) {}

bool File::written_since() const {
  return false;
}

std::error_code File::close() {
  if (handle_ == kClosed) {
    return {};
  }
  BOOL closed = ::CloseHandle(handle_of(handle_));
  handle_ = kClosed;
  return closed ? std::error_code() : last_error();
}

// ---- Names -------------------------------------------------------------------

// A copy made by CopyFileW keeps the file's attributes itself.
std::error_code keep_aside(const char* name, const char* kept, const ExistingName& /*like*/) {
  std::wstring from = wide(name);
  std::wstring to = wide(kept);
  // Attributes belong to the file, not to the name: a read-only file kept
  // as a link would lose its read-only mark when `replace` clears it on the
  // listing's name. A copy keeps its own.
  if (!is_read_only(::GetFileAttributesW(from.c_str()))) {
    if (::CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) {
      return {};
    }
    // FAT, exFAT and some network shares have no hard links.
    DWORD code = ::GetLastError();
    if (code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_FUNCTION &&
        code != ERROR_ACCESS_DENIED && code != ERROR_TOO_MANY_LINKS) {
      return last_error();
    }
  }
  if (!::CopyFileW(from.c_str(), to.c_str(), TRUE)) {
    return last_error();
  }
  return {};
}

std::error_code replace(const char* from, const char* to) {
  std::wstring source = wide(from);
  std::wstring target = wide(to);
  // The new file carries the old attributes already, read-only included.
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  bool read_only = is_read_only(attributes);
  if (read_only) {
    (void)::SetFileAttributesW(target.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  if (with_retries([&] {
        return ::MoveFileExW(source.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      })) {
    return {};
  }
  std::error_code error = last_error();
  if (read_only) {
    (void)::SetFileAttributesW(target.c_str(), attributes);
  }
  return error;
}

std::error_code remove(const char* name) {
  std::wstring file = wide(name);
  if (with_retries([&] { return ::DeleteFileW(file.c_str()) != 0; })) {
    return {};
  }
  // Our own old copy may be read-only.
  DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (is_read_only(attributes) &&
      ::SetFileAttributesW(file.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) &&
      ::DeleteFileW(file.c_str())) {
    return {};
  }
  return last_error();
}

std::error_code remove_leftover(const char* name) {
  // Opened shared with no one: a file that a live run still holds open (a
  // temporary it is writing) cannot be opened so, and is left alone.
  HANDLE handle = ::CreateFileW(wide(name).c_str(), DELETE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  // A read-only file cannot be deleted until it loses that mark.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  (void)::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  std::error_code error;
  if (!::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
    error = last_error();
  }
  (void)::CloseHandle(handle);
  return error;
}

// ---- FolderLock --------------------------------------------------------------

FolderLock::~FolderLock() {
  if (handle_ != -1) {
    if (held_) {
      (void)::ReleaseMutex(handle_of(handle_));
    }
    (void)::CloseHandle(handle_of(handle_));
  }
}

std::error_code FolderLock::acquire() {
  // A named mutex per folder: the system releases it when its holder ends,
  // however it ends, and it leaves no file behind. Its name comes from the
  // folder's identity (its volume's serial number and its file ID), not from
  // a path: one folder has many spellings (a drive letter from subst or a
  // mapped drive, a junction, an 8.3 short name).
  HANDLE folder = ::CreateFileW(L".", FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL known = ::GetFileInformationByHandle(folder, &info);
  std::error_code error = known ? std::error_code() : last_error();
  (void)::CloseHandle(folder);
  if (error) {
    return error;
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
  // Global, so that runs in other sessions of the same machine wait too.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, (L"Global\\" + suffix).c_str());
  if (mutex == nullptr) {
    mutex = ::CreateMutexW(nullptr, FALSE, (L"Local\\" + suffix).c_str());
  }
  if (mutex == nullptr) {
    return last_error();
  }
  handle_ = reinterpret_cast<std::intptr_t>(mutex);
  // A word on stderr after about a second, so that a run behind a stopped
  // one does not look hung.
  DWORD waited = ::WaitForSingleObject(mutex, 1000);
  if (waited == WAIT_TIMEOUT) {
    (void)std::fputs("building-index: waiting for another run in this folder to finish\n", stderr);
    waited = ::WaitForSingleObject(mutex, INFINITE);
  }
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {  // abandoned: its holder died
    return last_error();
  }
  held_ = true;
  return {};
}

std::error_code FolderLock::sync() {
  return {};
}

// ---- Threads ----------------------------------------------------------------

std::error_code Thread::start(void (*body)(void*), void* context) {
  // A small stack: the body writes from buffers that others own.
  constexpr SIZE_T kStackSize = SIZE_T{64} * 1024;
  auto enter = [](LPVOID self) -> DWORD {
    static_cast<Thread*>(self)->run();
    return 0;
  };
  body_ = body;
  context_ = context;
  HANDLE thread =
      ::CreateThread(nullptr, kStackSize, enter, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    return last_error();
  }
  handle_ = reinterpret_cast<std::uintptr_t>(thread);
  started_ = true;
  return {};
}

void Thread::join() {
  if (started_) {
    HANDLE thread = reinterpret_cast<HANDLE>(handle_);
    (void)::WaitForSingleObject(thread, INFINITE);
    (void)::CloseHandle(thread);
    started_ = false;
  }
}

// ---- Interruptions -----------------------------------------------------------

namespace {

// The console's handler runs on a thread of its own; this lock keeps it out
// of the switch of the listings.
SRWLOCK g_switching = SRWLOCK_INIT;
const char* const* volatile g_removed_names = nullptr;
volatile LONG g_removed_count = 0;

void delete_watched_files() {
  const char* const* names = g_removed_names;
  for (LONG i = 0; i < g_removed_count; ++i) {
    // Shared for deletion, an open file goes once closed; a read-only one
    // must lose that mark first. Our names are short ASCII: no memory taken.
    wchar_t name[MAX_PATH];
    std::size_t length = 0;
    for (; names[i][length] != '\0' && length + 1 < MAX_PATH; ++length) {
      name[length] = static_cast<unsigned char>(names[i][length]);
    }
    name[length] = L'\0';
    (void)::SetFileAttributesW(name, FILE_ATTRIBUTE_NORMAL);
    (void)::DeleteFileW(name);
  }
}

BOOL WINAPI on_interruption(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  ::AcquireSRWLockExclusive(&g_switching);
  delete_watched_files();
  // The status a console program ends with on Ctrl-C.
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void remove_on_interruption(const char* const* names, int count) {
  static bool installed = false;
  if (!installed) {
    installed = true;
    (void)::SetConsoleCtrlHandler(on_interruption, TRUE);
  }
  // Called inside the switch too, so it takes no lock: the names come first,
  // then the count that makes them visible to the handler.
  g_removed_names = names;
  ::MemoryBarrier();
  (void)::InterlockedExchange(&g_removed_count, count);
}

void remove_watched_files() {
  // Kept from an interruption after it; but this thread may hold the lock
  // itself, inside the switch, and a lock not had is no reason to stop.
  (void)::TryAcquireSRWLockExclusive(&g_switching);
  delete_watched_files();
}

InterruptionsHeld::InterruptionsHeld() {
  ::AcquireSRWLockExclusive(&g_switching);
}

InterruptionsHeld::~InterruptionsHeld() {
  ::ReleaseSRWLockExclusive(&g_switching);
}

// ---- Console -----------------------------------------------------------------

void hold_own_console_window() {
  ConsoleFacts console;
  STARTUPINFOW startup{};
  ::GetStartupInfoW(&startup);
  bool started_hidden =
      (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 && startup.wShowWindow == SW_HIDE;
  console.window_shown = ::GetConsoleWindow() != nullptr && !started_hidden;
  DWORD processes[2];
  console.processes_on_console = ::GetConsoleProcessList(processes, 2);
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE errors = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  console.input_from_console = ::GetConsoleMode(input, &mode) != 0;
  console.errors_to_console = ::GetConsoleMode(errors, &mode) != 0;
  if (!should_wait_for_key(console)) {
    return;
  }
  (void)std::fputs("Press any key to close this window.\n", stderr);
  (void)std::fflush(stderr);
  (void)::FlushConsoleInputBuffer(input);
  INPUT_RECORD record{};
  DWORD count = 0;
  while (::ReadConsoleInputW(input, &record, 1, &count) && count == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
      return;
    }
  }
}

}  // namespace building_index::platform
