// The scan's own time, without the kernel: the input is held in memory and
// handed out in the tool's read size, read again as a file is, and the listings' bytes are counted
// and dropped. Prints the fastest of several passes, in milliseconds; for
// comparing two builds of the scan on one machine, where the system time of
// a whole run varies too much to show a change of a few milliseconds.
//
//   scan_in_memory INPUT [PASSES]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "building_scan.h"

namespace {

using namespace building_index;

class HeldSource final : public ByteSource {
 public:
  explicit HeldSource(const std::string& bytes) : bytes_(bytes) {}
  std::ptrdiff_t read(char* into, std::size_t capacity) override {
    std::size_t count = std::min(capacity, bytes_.size() - offset_);
    std::memcpy(into, bytes_.data() + offset_, count);
    offset_ += count;
    return static_cast<std::ptrdiff_t>(count);
  }
  // Like a file, which is what the tool reads: line numbers are counted only
  // when a warning needs one, by reading again, as for a file on the disk.
  bool can_read_again() const override { return true; }
  std::ptrdiff_t read_again(std::uint64_t offset, char* into, std::size_t capacity) override {
    if (offset >= bytes_.size()) {
      return 0;
    }
    std::size_t count = std::min<std::size_t>(capacity, bytes_.size() - offset);
    std::memcpy(into, bytes_.data() + offset, count);
    return static_cast<std::ptrdiff_t>(count);
  }

 private:
  const std::string& bytes_;
  std::size_t offset_ = 0;
};

class CountingSink final : public ByteSink {
 public:
  bool write(std::string_view bytes) override {
    written += bytes.size();
    return true;
  }
  bool finish() override { return true; }
  std::size_t written = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s INPUT [PASSES]\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  int passes = argc > 2 ? std::atoi(argv[2]) : 7;
  double fastest = 1e30;
  std::size_t written = 0;
  ScanBuffer buffer;
  for (int pass = 0; pass < passes; ++pass) {
    CountingSink sinks[kListingCount];
    const std::array<ByteSink*, kListingCount> outputs = {&sinks[0], &sinks[1], &sinks[2],
                                                          &sinks[3]};
    ListingSet listings(outputs);
    HeldSource input(bytes);
    auto start = std::chrono::steady_clock::now();
    open_listings(listings);
    ScanResult result = read_input_start(input, buffer) == ScanStatus::kComplete
                            ? scan_buildings(input, listings, nullptr, buffer)
                            : ScanResult{ScanStatus::kReadFailed};
    close_listings(listings);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    fastest = std::min(fastest, took.count());
    written = 0;
    for (const CountingSink& sink : sinks) {
      written += sink.written;
    }
    if (result.status != ScanStatus::kComplete) {
      std::fprintf(stderr, "%s: the scan failed\n", argv[1]);
      return 1;
    }
  }
  // The copies into the block alone, which the kernel's reads stand for.
  double copying = 1e30;
  for (int pass = 0; pass < passes; ++pass) {
    HeldSource input(bytes);
    auto start = std::chrono::steady_clock::now();
    while (input.read(buffer.block.get(), kReadBlockSize) > 0) {
    }
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    copying = std::min(copying, took.count());
  }
  std::printf(
      "scan %.1f ms, of which copying the input %.1f ms (fastest of %d); %zu bytes written\n",
      fastest, copying, passes, written);
  return 0;
}
