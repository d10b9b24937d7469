// Where the scan's bytes come from and where the listings' bytes go: a file
// on the disk, or memory in the tests. The bottom layer: it knows of nothing
// else in the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace building_index {

// How much the scan asks of its source at a time.
inline constexpr std::size_t kReadBlockSize = std::size_t{256} * 1024;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most `capacity` bytes into `into`. Returns how many were read,
  // 0 at end of input, or -1 on a read error (the source keeps the reason).
  virtual std::ptrdiff_t read(char* into, std::size_t capacity) = 0;
  // Whether bytes already read can be read again with `read_again`: true
  // for a file, false for a pipe. Line numbers are needed for warnings
  // only: the scan counts the lines of a source that can only when a
  // warning needs one, and of one that cannot as it goes.
  virtual bool can_read_again() const = 0;
  // Reads at most `capacity` bytes from `offset` into `into`, leaving where
  // `read` goes on as it is. Returns the count (0 only past the end), or -1
  // on a read error.
  virtual std::ptrdiff_t read_again(std::uint64_t offset, char* into, std::size_t capacity) = 0;
  // Whether the run was told to stop (Ctrl-C, SIGTERM...): the scan then
  // warns no more, as a stopped run says nothing but the files it leaves.
  virtual bool stopped() const { return false; }
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of `bytes`; false on failure (the sink keeps the reason).
  virtual bool write(std::string_view bytes) = 0;
  // Says that nothing more comes (for a file: its write-back to the disk
  // may start); false on failure.
  virtual bool finish() = 0;
};

}  // namespace building_index
