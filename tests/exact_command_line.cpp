// Starts a program with a command line exactly as given, as a shell or
// Explorer passes one, with none of the quoting that a C library's spawn
// or system adds: exact_command_line <program>, with the arguments (all of
// the line after the program's quoted name) in the environment variable
// BUILDING_INDEX_EXACT_ARGUMENTS. The program gets this one's standard
// streams and working folder; exits with its status, or 125 where it
// cannot be started.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  wchar_t arguments[4096];
  DWORD length = ::GetEnvironmentVariableW(L"BUILDING_INDEX_EXACT_ARGUMENTS", arguments,
                                           static_cast<DWORD>(std::size(arguments)));
  wchar_t program[MAX_PATH];
  if (argc != 2 || length >= std::size(arguments) ||
      ::MultiByteToWideChar(CP_ACP, 0, argv[1], -1, program, MAX_PATH) == 0) {
    std::fprintf(stderr, "usage: exact_command_line <program>, with the arguments set\n");
    return 125;
  }
  std::wstring line = L"\"" + std::wstring(program) + L"\" " + std::wstring(arguments, length);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
    std::fprintf(stderr, "cannot start %s: %lu\n", argv[1], ::GetLastError());
    return 125;
  }
  DWORD status = 125;
  (void)::WaitForSingleObject(process.hProcess, INFINITE);
  (void)::GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
