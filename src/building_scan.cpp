#include "building_scan.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <system_error>

#include "file_streams.h"

namespace building_index {

namespace {

constexpr std::string_view kBuildingPrefix = "[buildings.";
constexpr std::string_view kHousePrefix = "[buildings.House";
constexpr std::string_view kPlatePrefix = "[buildings.Plate";
constexpr std::string_view kNameMarker = "House$";
constexpr char kEndOfInput = 0x1A;  // Ctrl-Z ends a text file on Windows

constexpr std::size_t kBlockSize = 256 * 1024;
static_assert(kBlockSize > 2 * (kMaxLineText + 1));

// Numbers the sections and writes the houses, one line at a time.
class Scanner {
 public:
  Scanner(ListingSet& listings, std::FILE* warnings) : listings_(listings), warnings_(warnings) {}

  // Examines the line that starts at `line`: `raw_length` counts the bytes
  // before its LF, or as many as are known when more than kMaxLineText.
  //
  // A CR LF pair needs no care here: the CR can only stand after the "]"
  // that ends a house name, and nothing after that "]" is ever used.
  void examine(const char* line, std::size_t raw_length) {
    if (raw_length < kBuildingPrefix.size() || line[0] != '[') {
      return;  // the common case: keys, comments, other sections
    }
    // Only the start of a line is examined.
    std::size_t length = std::min(raw_length, kMaxLineText);
    if (const void* nul = std::memchr(line, '\0', length)) {
      length = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
    }
    std::string_view text(line, length);
    if (text.starts_with(kHousePrefix)) {
      house(text);
      ++house_counter_;
      ++building_counter_;
    } else if (text.starts_with(kPlatePrefix)) {
      ++building_counter_;
    }
  }

  void next_line() { ++line_number_; }

  std::int64_t houses() const { return house_counter_; }
  std::int64_t buildings() const { return building_counter_; }

 private:
  void house(std::string_view text) {
    // "[buildings." holds no "House$", so the search may start after it.
    std::size_t marker = text.find(kNameMarker, kBuildingPrefix.size());
    if (marker == std::string_view::npos) {
      warn("house section without \"House$\"; not listed");
      return;
    }
    std::size_t name_begin = marker + kNameMarker.size();
    std::size_t name_end = text.find(']', name_begin);
    if (name_end == std::string_view::npos) {
      warn("house section without \"]\" after its name; not listed");
      return;
    }
    write_house(listings_,
                {text.substr(0, name_end), text.substr(name_begin, name_end - name_begin),
                 house_counter_, building_counter_});
  }

  void warn(const char* what) {
    if (warnings_ != nullptr) {
      std::fprintf(warnings_, "%.*s:%" PRId64 ": %s\n", static_cast<int>(kInputName.size()),
                   kInputName.data(), line_number_, what);
    }
  }

  ListingSet& listings_;
  std::FILE* warnings_;
  std::int64_t house_counter_ = 0;
  std::int64_t building_counter_ = 0;
  std::int64_t line_number_ = 1;
};

}  // namespace

ScanResult scan_buildings(ByteSource& input, ListingSet& listings, std::FILE* warnings) {
  Scanner scanner(listings, warnings);
  std::unique_ptr<char[]> block(new char[kBlockSize]);
  char* const data = block.get();
  std::size_t begin = 0;       // first byte not yet scanned
  std::size_t end = 0;         // one past the last byte read
  bool input_ended = false;    // end of input or Ctrl-Z: no more reads
  bool skipping_tail = false;  // the current line was examined; pass over its rest
  ScanResult result;

  for (;;) {
    while (begin < end) {
      const char* line = data + begin;
      const auto* lf = static_cast<const char*>(std::memchr(line, '\n', end - begin));
      if (lf == nullptr) {
        break;
      }
      if (!skipping_tail) {
        scanner.examine(line, static_cast<std::size_t>(lf - line));
      }
      skipping_tail = false;
      scanner.next_line();
      begin = static_cast<std::size_t>(lf - data) + 1;
    }
    if (listings.failed()) {
      result.status = ScanStatus::kWriteFailed;
      break;
    }

    // What is left is the start of a line whose LF has not been read yet.
    std::size_t partial = end - begin;
    if (!skipping_tail && partial > kMaxLineText) {
      // Enough of it is known: its first kMaxLineText bytes stand whatever follows.
      scanner.examine(data + begin, partial);
      skipping_tail = true;
    }
    if (skipping_tail) {
      partial = 0;
    } else if (begin != 0) {
      std::memmove(data, data + begin, partial);
    }
    begin = 0;
    end = partial;

    if (input_ended) {
      if (!skipping_tail && partial != 0) {
        scanner.examine(data, partial);  // the last line has no line end
      }
      break;
    }
    std::ptrdiff_t got = input.read(data + end, kBlockSize - end);
    if (got < 0) {
      result.status = ScanStatus::kReadFailed;
      break;
    }
    if (got == 0) {
      input_ended = true;
      continue;
    }
    if (const void* stop = std::memchr(data + end, kEndOfInput, static_cast<std::size_t>(got))) {
      got = static_cast<const char*>(stop) - (data + end);
      input_ended = true;
    }
    end += static_cast<std::size_t>(got);
  }
  if (result.status == ScanStatus::kComplete && listings.failed()) {
    result.status = ScanStatus::kWriteFailed;
  }
  result.houses = scanner.houses();
  result.buildings = scanner.buildings();
  return result;
}

namespace {

constexpr const char* kProgram = "building-index";

int report(std::string_view action, std::string_view file, const std::error_code& reason) {
  std::fprintf(stderr, "%s: %.*s %.*s: %s\n", kProgram, static_cast<int>(action.size()),
               action.data(), static_cast<int>(file.size()), file.data(), reason.message().c_str());
  return 1;
}

}  // namespace

int run_scan() {
  FileSource input;
  if (!input.open(std::string(kInputName).c_str())) {
    return report("cannot open", kInputName, errno_code(input.error()));
  }
  OutputFiles outputs;
  if (!outputs.create()) {
    const FileFailure& failure = outputs.failure();
    return report(failure.action, failure.file, failure.reason);
  }
  ListingSet listings(outputs.sinks());
  open_listings(listings);
  ScanResult result = scan_buildings(input, listings, stderr);
  input.close();
  bool written = close_listings(listings);

  if (result.status == ScanStatus::kReadFailed) {
    outputs.discard();
    return report("cannot read", kInputName, errno_code(input.error()));
  }
  if (!written) {
    Listing which = listings.failed_listing();
    outputs.set_failure("cannot write", which, errno_code(listings.sink(which).error()));
    outputs.discard();
    const FileFailure& failure = outputs.failure();
    return report(failure.action, failure.file, failure.reason);
  }
  if (!outputs.replace_originals()) {
    const FileFailure& failure = outputs.failure();
    return report(failure.action, failure.file, failure.reason);
  }
  return 0;
}

}  // namespace building_index
