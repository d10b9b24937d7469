// The scan: read "static.ini", find the house and plate sections, number them
// and hand every house to the listings; and the whole run, `run_scan`.
#pragma once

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

// The first "[" or Ctrl-Z in [from, end), or `end`: the scan stops at
// either, and most of the input holds neither, so one pass looks for both,
// in vector steps. `wide` takes 32-byte vectors (AVX2), which the processor
// must have (`has_wide_vectors`); else 16-byte ones, which every x86-64 has.
const char* next_bracket_or_end_mark(const char* from, const char* end, bool wide);
bool has_wide_vectors();

// The number of LF bytes in [begin, end): the warnings' line numbers.
std::int64_t count_line_ends(const char* begin, const char* end);

}  // namespace building_index
