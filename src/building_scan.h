// The scan: read "static.ini", find the house and plate sections, number them
// and hand every house to the listings; and the whole run, `run_scan`.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "byte_streams.h"
#include "listing_files.h"
#include "run_scan.h"

namespace building_index {

inline constexpr std::string_view kInputName = "static.ini";

enum class ScanStatus { kComplete, kReadFailed, kWriteFailed };

struct ScanResult {
  ScanStatus status = ScanStatus::kComplete;
  std::int64_t houses = 0;    // house sections seen, listed or not
  std::int64_t warnings = 0;  // malformed house lines reported
};

// The scan's input block. A run makes it before any file, so that a run
// short of memory stops before it has anything to undo.
class ScanBuffer {
 public:
  // Bytes past the block that may be read, never used: a vector compare
  // that starts inside the block may run over its end.
  static constexpr std::size_t kSlack = 64;

  ScanBuffer();
  char* data() { return block_.get(); }

 private:
  std::unique_ptr<char[]> block_;
};

// Reads all of `input` and writes each house to `listings` (which must be
// open). Malformed house lines are reported on `warnings` unless it is null.
// Stops at the first read or write failure.
ScanResult scan_buildings(ByteSource& input, ListingSet& listings, std::FILE* warnings,
                          ScanBuffer& buffer);
// The same with a buffer of its own.
ScanResult scan_buildings(ByteSource& input, ListingSet& listings, std::FILE* warnings);

// The stops of a block, in order: each "[" followed by "b" (only
// "[buildings." is looked at, and other sections are common), and each
// Ctrl-Z. A "[" that is the block's last byte is a stop too: what follows
// it is not read yet. Most of the input holds no stop. Each 64 bytes are
// compared once and their hits kept as bits, so that the next stop is
// found from those bits instead of by comparing the bytes again.
//
// The compares read up to 64 bytes past `end` (the scan's buffer has them:
// ScanBuffer::kSlack); hits there are never reported.
class BracketSearch {
 public:
  static constexpr std::size_t kStep = 64;

  BracketSearch(const char* begin, const char* end)
      : step_(begin),
        end_(end),
        last_stop_(begin < end && is_stop_byte(end[-1]) ? end - 1 : end),
        hits_(begin < end ? hits_at(begin) : 0) {}

  // The first stop at or after `from`, or `end`. `from` must not lie before
  // the last position asked about.
  const char* next(const char* from) {
    if (from >= end_) {
      return end_;
    }
    if (static_cast<std::size_t>(from - step_) >= kStep) {
      step_ = from;
      hits_ = hits_at(from);
    } else {
      hits_ &= ~std::uint64_t{0} << (from - step_);
    }
    // The last byte's hit bit depends on the byte past the end: where the
    // bits show none before the end, the last byte is judged alone.
    while (hits_ == 0) {
      step_ += kStep;
      if (step_ >= end_) {
        return last_stop_;
      }
      hits_ = hits_at(step_);
    }
    const char* found = step_ + std::countr_zero(hits_);
    return found < end_ ? found : last_stop_;
  }

 private:
  // Whether a last byte, whose next is not known, may be a stop.
  static bool is_stop_byte(char byte);
  // Bit i tells whether at[i] is a stop, judged from at[i] and at[i + 1].
  static std::uint64_t hits_at(const char* at);

  const char* step_;  // where the 64 bytes that `hits_` stands for begin
  const char* end_;
  const char* last_stop_;  // the last byte if it may be a stop, else `end_`
  std::uint64_t hits_;     // those not yet passed
};

// The number of LF bytes in [begin, end): the warnings' line numbers.
std::int64_t count_line_ends(const char* begin, const char* end);

}  // namespace building_index
