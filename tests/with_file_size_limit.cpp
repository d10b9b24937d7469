// with_file_size_limit BYTES COMMAND [ARGS...]: runs COMMAND unable to write
// past BYTES in any file, so that its writes fail as on a full disk.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BYTES COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  rlim_t limit = std::strtoull(argv[1], nullptr, 10);
  struct rlimit bounds = {limit, limit};
  // Ignored, SIGXFSZ turns an oversized write into an EFBIG error.
  if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &bounds) != 0) {
    std::perror("with_file_size_limit");
    return 2;
  }
  execv(argv[2], argv + 2);
  std::perror(argv[2]);
  return 127;
}
