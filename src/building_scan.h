// The scan: read "static.ini", find the house and plate sections, number them
// and hand every house to the listings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "byte_streams.h"
#include "listing_files.h"

namespace building_index {

inline constexpr std::string_view kInputName = "static.ini";

enum class ScanStatus { kComplete, kReadFailed, kWriteFailed };

struct ScanResult {
  ScanStatus status = ScanStatus::kComplete;
  std::int64_t houses = 0;    // house sections seen, listed or not
  std::int64_t warnings = 0;  // lines reported on the warnings stream
};

// The scan's input block. A run makes it before any file, so that a run
// short of memory stops before it has anything to undo.
class ScanBuffer {
 public:
  ScanBuffer() : block_(new char[kReadBlockSize]) {}
  char* data() { return block_.get(); }

 private:
  std::unique_ptr<char[]> block_;
};

// Reads all of `input` and writes each house to `listings` (which must be
// open). Lines that look like a house but cannot be listed are reported on
// `warnings`, with their line numbers, unless it is null. Stops at the
// first read or write failure.
ScanResult scan_buildings(ByteSource& input, ListingSet& listings, std::FILE* warnings,
                          ScanBuffer& buffer);
// The same with a buffer of its own.
ScanResult scan_buildings(ByteSource& input, ListingSet& listings, std::FILE* warnings);

}  // namespace building_index
