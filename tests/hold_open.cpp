// A program that holds a file open without sharing it, as another user's
// program would: hold_open <file> <event>. Opens the file, sets the named
// event, and waits until it is ended; exits 1 at once where it cannot
// open the file.
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  HANDLE file = ::CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE ready = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
  if (file == INVALID_HANDLE_VALUE || ready == nullptr || !::SetEvent(ready)) {
    return 1;
  }
  ::Sleep(INFINITE);
  return 0;
}
