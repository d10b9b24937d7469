// The floor under any run of building-index: read the input once, in the
// tool's block size, and write as many bytes as the four listings hold, in
// the tool's write size, to four files; nothing else.
//
//   floor INPUT SIZE1 SIZE2 SIZE3 SIZE4     (writes floor.1 ... floor.4 here)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  constexpr std::size_t kBlock = std::size_t{256} * 1024;  // the tool's read size
  constexpr std::size_t kWrite = std::size_t{64} * 1024;   // its output buffers
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s INPUT SIZE1 SIZE2 SIZE3 SIZE4\n", argv[0]);
    return 2;
  }
  int input = open(argv[1], O_RDONLY);
  if (input < 0) {
    std::perror(argv[1]);
    return 1;
  }
  struct Output {
    int fd;
    long long left;
  } outputs[4];
  long long total = 0;
  for (int i = 0; i < 4; ++i) {
    std::string name = "floor." + std::to_string(i + 1);
    outputs[i] = {open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), std::atoll(argv[2 + i])};
    if (outputs[i].fd < 0) {
      std::perror(name.c_str());
      return 1;
    }
    total += outputs[i].left;
  }
  off_t input_size = lseek(input, 0, SEEK_END);
  lseek(input, 0, SEEK_SET);
  std::unique_ptr<char[]> block(new char[kBlock]);
  // Writes keep pace with reads, as the tool's buffers fill while it reads.
  long long read_so_far = 0;
  long long written = 0;
  for (;;) {
    ssize_t got = read(input, block.get(), kBlock);
    if (got < 0) {
      std::perror("read");
      return 1;
    }
    read_so_far += got;
    long long due = got == 0 || input_size == 0 ? total : total * read_so_far / input_size;
    while (written + static_cast<long long>(kWrite) <= due || (got == 0 && written < due)) {
      for (Output& out : outputs) {
        if (out.left > 0) {
          std::size_t size = out.left < static_cast<long long>(kWrite) ? out.left : kWrite;
          if (write(out.fd, block.get(), size) != static_cast<ssize_t>(size)) {
            std::perror("write");
            return 1;
          }
          out.left -= size;
          written += size;
        }
      }
    }
    if (got == 0) {
      break;
    }
  }
  for (Output& out : outputs) {
    close(out.fd);
  }
  return 0;
}
