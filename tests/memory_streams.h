// The scan's input and the listings' outputs held in memory, for the tests
// and the fuzz target: no disk, and reads cut to any size; and what is
// printed to a C stream, captured.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "byte_streams.h"
#include "listing_files.h"

namespace building_index::testing {

// Hands out `bytes` in reads of at most `most_per_read`; with `fail_after`,
// every read from that offset on fails. Like a file it can read again,
// unless made `like_a_pipe`.
class StringSource final : public ByteSource {
 public:
  StringSource(std::string bytes, std::size_t most_per_read, std::size_t fail_after = -1,
               bool like_a_pipe = false)
      : bytes_(std::move(bytes)),
        most_per_read_(most_per_read),
        fail_after_(fail_after),
        like_a_pipe_(like_a_pipe) {}

  bool can_read_again() const override { return !like_a_pipe_; }
  std::ptrdiff_t read_again(std::uint64_t offset, char* into, std::size_t capacity) override {
    if (like_a_pipe_ || offset >= offset_) {
      return -1;  // never asked of a pipe, nor for bytes not read yet
    }
    std::size_t count = std::min({capacity, most_per_read_, offset_ - offset});
    std::memcpy(into, bytes_.data() + offset, count);
    return static_cast<std::ptrdiff_t>(count);
  }

  std::ptrdiff_t read(char* into, std::size_t capacity) override {
    if (offset_ >= fail_after_) {
      return -1;
    }
    std::size_t count = std::min({capacity, most_per_read_, bytes_.size() - offset_});
    std::memcpy(into, bytes_.data() + offset_, count);
    offset_ += count;
    return static_cast<std::ptrdiff_t>(count);
  }
  std::size_t offset() const { return offset_; }

 private:
  std::string bytes_;
  std::size_t most_per_read_;
  std::size_t fail_after_;
  bool like_a_pipe_;
  std::size_t offset_ = 0;
};

// Keeps what is written; with `capacity`, a write past it fails as a full
// disk would.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::size_t capacity = -1) : capacity_(capacity) {}
  bool write(std::string_view bytes) override {
    if (bytes_.size() + bytes.size() > capacity_) {
      return false;
    }
    bytes_ += bytes;
    return true;
  }
  bool finish() override { return bytes_.size() <= capacity_; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t capacity_;
};

// The four listings, each into a MemorySink.
struct MemoryListings {
  MemorySink files[kListingCount];
  std::array<ByteSink*, kListingCount> sinks = {&files[0], &files[1], &files[2], &files[3]};
  ListingSet listings{sinks};
};

// What is written to a C stream (the scan's warnings, the run's messages),
// kept in a temporary file.
class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {}
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  ~CapturedStream() {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  std::FILE* stream() const { return file_; }
  std::string text() const {
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
      text.append(buffer, got);
    }
    return text;
  }

 private:
  std::FILE* file_;
};

}  // namespace building_index::testing
