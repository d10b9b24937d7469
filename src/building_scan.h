// The run: read "static.ini", find the house and plate sections, number them
// and hand every house to the listings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "listing_files.h"

namespace building_index {

inline constexpr std::string_view kInputName = "static.ini";

// Where the scan's bytes come from: the input file, or a string in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most `capacity` bytes into `into`. Returns how many were read,
  // 0 at end of input, or -1 on a read error (the source keeps the reason).
  virtual std::ptrdiff_t read(char* into, std::size_t capacity) = 0;
};

enum class ScanStatus { kComplete, kReadFailed, kWriteFailed };

struct ScanResult {
  ScanStatus status = ScanStatus::kComplete;
  std::int64_t houses = 0;     // house sections seen, listed or not
  std::int64_t buildings = 0;  // house and plate sections seen
};

// Reads all of `input` and writes each house to `listings` (which must be
// open). Malformed house lines are reported on `warnings` unless it is null.
// Stops at the first read or write failure.
ScanResult scan_buildings(ByteSource& input, ListingSet& listings, std::FILE* warnings);

// The whole run in the working directory; returns the exit status.
int run_scan();

}  // namespace building_index
