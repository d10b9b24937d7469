// For the test of the folder's lock under Wine: holds the working folder's
// lock object in the session's namespace (Local\), made as another program
// of the session would make it, with its own default security, and nothing
// else; says "held" on standard output, and lets go when its standard
// input ends. With the argument "event", it holds an event under that
// name instead, which no run can then make its lock object of.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  // The name the tool gives the folder's lock: its volume's serial number
  // and its file ID, in hex.
  HANDLE folder = ::CreateFileW(L".", FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  if (folder == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(folder, &info)) {
    std::fprintf(stderr, "cannot read the folder's identity: %lu\n", ::GetLastError());
    return 1;
  }
  const std::uint64_t identity[2] = {
      info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  std::wstring name = L"Local\\building-index";
  for (std::uint64_t part : identity) {
    name += L'-';
    for (int shift = 60; shift >= 0; shift -= 4) {
      name += L"0123456789abcdef"[(part >> shift) & 0xF];
    }
  }
  const bool event = argc == 2 && std::string(argv[1]) == "event";
  HANDLE lock = event ? ::CreateEventW(nullptr, TRUE, FALSE, name.c_str())
                      : ::CreateMutexW(nullptr, TRUE, name.c_str());
  if (lock == nullptr || ::GetLastError() == ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "cannot hold the lock alone: %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  if (!event) {
    (void)::ReleaseMutex(lock);
  }
  return 0;
}
