#include "building_scan.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace building_index {

namespace {

constexpr std::string_view kBuildingPrefix = "[buildings.";
constexpr std::string_view kHousePrefix = "[buildings.House";
constexpr std::string_view kPlatePrefix = "[buildings.Plate";
constexpr std::string_view kNameMarker = "House$";
constexpr char kEndOfInput = 0x1A;  // Ctrl-Z ends a text file on Windows

// An unfinished line is kept at the block's start while the rest is read.
static_assert(kReadBlockSize > 2 * kExaminedLineBytes);

// The lines of the input, numbered for the warnings: the LF bytes are
// counted as the scan leaves them behind.
class LineNumbers {
 public:
  explicit LineNumbers(const char* block) : counted_to_(block) {}

  // The number of the line holding `at`, which must not lie before the
  // last position asked about.
  std::int64_t at(const char* position) {
    number_ += std::count(counted_to_, position, '\n');
    counted_to_ = position;
    return number_;
  }
  // The block's first `consumed` bytes are done with; the rest moves to
  // its start.
  void consume(const char* block, std::size_t consumed) {
    at(block + consumed);
    counted_to_ = block;
  }

 private:
  const char* counted_to_;
  std::int64_t number_ = 1;
};

// Numbers the sections and hands the houses to the listings.
class Scanner {
 public:
  Scanner(ListingSet& listings, std::FILE* warnings, const char* block)
      : listings_(listings), warnings_(warnings), lines_(block) {}

  // Examines every line of `block` that begins with "[" and whose first
  // kExaminedLineBytes bytes, or all of it up to its LF, are there.
  // Returns where a line begins that needs more bytes than were read (the
  // input has not ended), or the block's size.
  std::size_t examine_block(std::string_view block, bool first_byte_begins_line, bool input_ended) {
    std::size_t at = 0;
    for (;;) {
      const void* bracket = std::memchr(block.data() + at, '[', block.size() - at);
      if (bracket == nullptr) {
        return block.size();
      }
      std::size_t found =
          static_cast<std::size_t>(static_cast<const char*>(bracket) - block.data());
      bool begins_line = found == 0 ? first_byte_begins_line : block[found - 1] == '\n';
      at = found + 1;
      if (!begins_line) {
        continue;
      }
      std::string_view line = block.substr(found, kExaminedLineBytes);
      if (line.size() < kExaminedLineBytes && !input_ended &&
          line.find('\n') == std::string_view::npos) {
        return found;
      }
      examine(line);
    }
  }

  void consume(const char* block, std::size_t consumed) { lines_.consume(block, consumed); }

  std::int64_t houses() const { return house_counter_; }
  std::int64_t warnings() const { return warnings_given_; }

 private:
  // `line` holds the line's first kExaminedLineBytes bytes, or fewer where
  // the input ends, and may run on past its LF. A CR LF pair needs no care:
  // the CR can only stand after the "]" that ends a house name, and nothing
  // after that "]" is ever used.
  void examine(std::string_view line) {
    if (line.starts_with(kHousePrefix)) {
      list_house(line.substr(0, line.find_first_of(std::string_view("\n\0", 2))));
      ++house_counter_;
      ++building_counter_;
    } else if (line.starts_with(kPlatePrefix)) {
      ++building_counter_;
    }
  }

  // Hands the house in `text` (the line without its end) to the listings,
  // or warns why it cannot be listed.
  void list_house(std::string_view text) {
    std::size_t marker = text.find(kNameMarker);
    if (marker == std::string_view::npos) {
      warn(text, "house section without \"House$\"; not listed");
      return;
    }
    std::size_t name_begin = marker + kNameMarker.size();
    std::size_t name_end = text.find(']', name_begin);
    if (name_end == std::string_view::npos) {
      warn(text, "house section without \"]\" after its name; not listed");
      return;
    }
    write_house(listings_,
                {text.substr(0, name_end), text.substr(name_begin, name_end - name_begin),
                 house_counter_, building_counter_});
  }

  void warn(std::string_view line, const char* what) {
    ++warnings_given_;
    if (warnings_ != nullptr) {
      // A warning that cannot be shown changes nothing the run writes.
      (void)std::fprintf(warnings_, "%.*s:%" PRId64 ": %s\n", static_cast<int>(kInputName.size()),
                         kInputName.data(), lines_.at(line.data()), what);
    }
  }

  ListingSet& listings_;
  std::FILE* warnings_;
  LineNumbers lines_;
  std::int64_t house_counter_ = 0;
  std::int64_t building_counter_ = 0;
  std::int64_t warnings_given_ = 0;
};

}  // namespace

ScanResult scan_buildings(ByteSource& input, ListingSet& listings, std::FILE* warnings) {
  ScanBuffer buffer;
  return scan_buildings(input, listings, warnings, buffer);
}

// Only a line that begins with "[buildings." is looked at, so the scan goes
// from one "[" to the next instead of from line to line; a "[" begins a
// line when an LF stands before it.
ScanResult scan_buildings(ByteSource& input, ListingSet& listings, std::FILE* warnings,
                          ScanBuffer& buffer) {
  char* const block = buffer.data();
  Scanner scanner(listings, warnings, block);
  std::size_t end = 0;       // one past the last byte read
  bool begins_line = true;   // whether block[0] begins a line
  bool input_ended = false;  // end of input or Ctrl-Z: no more reads
  ScanResult result;
  while (!input_ended) {
    std::ptrdiff_t got = input.read(block + end, kReadBlockSize - end);
    if (got < 0) {
      result.status = ScanStatus::kReadFailed;
      break;
    }
    input_ended = got == 0;
    // A Ctrl-Z ends the input: neither it nor anything after it is seen.
    if (const void* mark = std::memchr(block + end, kEndOfInput, static_cast<std::size_t>(got))) {
      got = static_cast<const char*>(mark) - (block + end);
      input_ended = true;
    }
    end += static_cast<std::size_t>(got);

    std::size_t open_line = scanner.examine_block({block, end}, begins_line, input_ended);
    if (listings.failed()) {
      result.status = ScanStatus::kWriteFailed;
      break;
    }
    // Keep the start of an unfinished line for the next read.
    if (open_line < end) {
      begins_line = true;
    } else if (end > 0) {
      begins_line = block[end - 1] == '\n';
    }
    scanner.consume(block, open_line);
    std::memmove(block, block + open_line, end - open_line);
    end -= open_line;
  }
  result.houses = scanner.houses();
  result.warnings = scanner.warnings();
  return result;
}

}  // namespace building_index
