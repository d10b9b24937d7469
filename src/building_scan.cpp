#include "building_scan.h"

#include <emmintrin.h>  // SSE2, which every x86-64 processor has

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
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";

// An unfinished line is kept at the block's start while the rest is read.
static_assert(kReadBlockSize > 2 * kExaminedLineBytes);
static_assert(kBuildingPrefix[1] == 'b');  // the stops' second byte

// The LF bytes in [begin, end). At most one block's worth at a time.
std::int64_t count_line_ends(const char* begin, const char* end) {
  std::uint32_t count = 0;
  for (; begin != end; ++begin) {
    count += *begin == '\n';
  }
  return count;
}

// Whether `line` holds the end of its text: an LF, or a Ctrl-Z that ends
// the input.
bool holds_line_end(std::string_view line) {
  return std::ranges::any_of(line, [](char byte) { return byte == '\n' || byte == kEndOfInput; });
}

bool ends_text(char byte) {
  return byte == '\n' || byte == '\0' || byte == kEndOfInput;
}

bool is_blank(char byte) {
  return byte == ' ' || byte == '\t';
}

char lower_case(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// Whether `text` starts with `prefix` in any letter case.
bool starts_with_any_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::ranges::equal(text.substr(0, prefix.size()), prefix,
                            [](char a, char b) { return lower_case(a) == lower_case(b); });
}

// Where a byte stands on its line: first, after only blanks, or further.
enum class LinePlace { kFirst, kAfterBlanks, kFurther };

// The place of data[at], where data[0] has the place `block_start`.
LinePlace place_on_line(const char* data, std::size_t at, LinePlace block_start) {
  std::size_t blanks_from = at;
  while (blanks_from > 0 && is_blank(data[blanks_from - 1])) {
    --blanks_from;
  }
  LinePlace before = blanks_from == 0                ? block_start
                     : data[blanks_from - 1] == '\n' ? LinePlace::kFirst
                                                     : LinePlace::kFurther;
  if (blanks_from == at || before == LinePlace::kFurther) {
    return before;
  }
  return LinePlace::kAfterBlanks;
}

}  // namespace

bool StopSearch::is_stop_byte(char byte) {
  return byte == '[' || byte == kEndOfInput;
}

std::uint64_t StopSearch::stops_at(const char* at) {
  const __m128i bracket = _mm_set1_epi8('[');
  const __m128i b = _mm_set1_epi8('b');
  const __m128i to_lower_case = _mm_set1_epi8(0x20);
  const __m128i end_mark = _mm_set1_epi8(kEndOfInput);
  std::uint64_t stops = 0;
  for (std::size_t lane = 0; lane < kStep / 16; ++lane) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * lane));
    __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * lane + 1));
    __m128i hits =
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(bytes, bracket),
                                   _mm_cmpeq_epi8(_mm_or_si128(after, to_lower_case), b)),
                     _mm_cmpeq_epi8(bytes, end_mark));
    stops |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hits))} << (16 * lane);
  }
  return stops;
}

namespace {

// Line numbers, for warnings only, which are rare: nothing is counted until
// one is needed. The block in memory is counted where it is; what came
// before it is read again from the source. A source that cannot go back (a
// pipe) has each block counted before it goes.
class LineNumbers {
 public:
  LineNumbers(ByteSource& input, const char* block) : input_(input), block_(block) {}

  // The number of the line holding `position`, in the block, which must
  // not lie before the last position asked about; 0 if the input could not
  // be read again.
  std::int64_t at(const char* position) {
    if (counted_offset_ < block_offset_ && !count_again(block_offset_)) {
      return 0;
    }
    number_ += count_line_ends(block_ + (counted_offset_ - block_offset_), position);
    counted_offset_ = block_offset_ + static_cast<std::uint64_t>(position - block_);
    return number_;
  }

  // The block's first `consumed` bytes are done with; the rest moves to its
  // start.
  void consume(std::size_t consumed) {
    if (!input_.can_read_again()) {
      at(block_ + consumed);
    }
    block_offset_ += consumed;
  }

 private:
  // Counts the line ends from the counted offset up to `until` in the bytes
  // read again.
  bool count_again(std::uint64_t until) {
    char bytes[16 * 1024];
    while (counted_offset_ < until) {
      std::size_t most =
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof bytes, until - counted_offset_));
      std::ptrdiff_t got = input_.read_again(counted_offset_, bytes, most);
      if (got <= 0) {
        return false;
      }
      number_ += count_line_ends(bytes, bytes + got);
      counted_offset_ += static_cast<std::uint64_t>(got);
    }
    return true;
  }

  ByteSource& input_;
  const char* const block_;
  std::uint64_t block_offset_ = 0;    // where in the input the block starts
  std::uint64_t counted_offset_ = 0;  // the line ends before it are counted
  std::int64_t number_ = 1;
};

// Numbers the sections and hands the houses to the listings.
class Scanner {
 public:
  Scanner(ListingSet& listings, LineNumbers& lines, std::FILE* warnings)
      : listings_(listings), lines_(lines), warnings_(warnings) {}

  // Examines the line that starts at `line`, with "[buildings.". `line`
  // holds its first kExaminedLineBytes bytes, or fewer where the input
  // ends, and may run on past its LF. A CR LF pair needs no care: the CR
  // can only stand after the "]" that ends a house name, and nothing after
  // that "]" is ever used.
  void examine(std::string_view line) {
    if (line.starts_with(kHousePrefix)) {
      list_house(line);
      ++house_counter_;
      ++building_counter_;
    } else if (line.starts_with(kPlatePrefix)) {
      ++building_counter_;
    } else {
      warn_if_almost_a_header(line);
    }
  }

  // The same for a "[" after blanks at the line's start: never a header.
  void examine_after_blanks(std::string_view line) { warn_if_almost_a_header(line); }

  // Says how many warnings were not shown, if any.
  void finish_warnings() {
    if (warnings_ != nullptr && warnings_given_ > kShownWarnings) {
      (void)std::fprintf(warnings_, "%.*s: %" PRId64 " more lines like these are not shown\n",
                         static_cast<int>(kInputName.size()), kInputName.data(),
                         warnings_given_ - kShownWarnings);
    }
  }

  std::int64_t houses() const { return house_counter_; }
  std::int64_t warnings() const { return warnings_given_; }
  bool read_again_failed() const { return read_again_failed_; }

 private:
  // Hands the house in `line` to the listings, or warns why it cannot be
  // listed. The name is passed over once, to its end.
  void list_house(std::string_view line) {
    // Nearly every house line starts with "[buildings.House$", whose marker
    // needs no search; elsewhere it is searched for in the line's text.
    std::size_t marker = kBuildingPrefix.size();
    if (line.substr(marker, kNameMarker.size()) != kNameMarker) {
      std::size_t text_end = 0;
      while (text_end < line.size() && !ends_text(line[text_end])) {
        ++text_end;
      }
      marker = line.substr(0, text_end).find(kNameMarker);
      if (marker == std::string_view::npos) {
        warn(line, "house section without \"House$\"; not listed");
        return;
      }
    }
    std::size_t name_begin = marker + kNameMarker.size();
    std::size_t name_end = name_begin;
    while (name_end < line.size() && line[name_end] != ']' && !ends_text(line[name_end])) {
      ++name_end;
    }
    if (name_end == kExaminedLineBytes) {
      warn(line,
           "house section where no \"]\" ends the name within the first 1023 bytes of the "
           "line; not listed");
      return;
    }
    if (name_end == line.size() || line[name_end] != ']') {
      warn(line, "house section without \"]\" after its name; not listed");
      return;
    }
    write_house(listings_,
                {line.substr(0, name_end), line.substr(name_begin, name_end - name_begin),
                 house_counter_, building_counter_});
  }

  // A line that a person may have meant as a house or plate header, which
  // is not counted: a header starts at the line's first byte, in exactly
  // this letter case.
  void warn_if_almost_a_header(std::string_view line) {
    // Most such lines are other kinds of building ("[buildings.Tower"): the
    // byte after the dot rules them out at once.
    if (line.size() < kHousePrefix.size()) {
      return;
    }
    char kind = lower_case(line[kBuildingPrefix.size()]);
    if (kind != 'h' && kind != 'p') {
      return;
    }
    if (starts_with_any_case(line, kHousePrefix)) {
      warn(line,
           "not counted as a house: a house header starts with \"[buildings.House\" at the "
           "line's first byte, in this letter case");
    } else if (starts_with_any_case(line, kPlatePrefix)) {
      warn(line,
           "not counted as a plate: a plate header starts with \"[buildings.Plate\" at the "
           "line's first byte, in this letter case");
    }
  }

  void warn(std::string_view line, const char* what) {
    ++warnings_given_;
    if (warnings_ == nullptr || warnings_given_ > kShownWarnings) {
      return;
    }
    std::int64_t line_number = lines_.at(line.data());
    if (line_number == 0) {
      read_again_failed_ = true;  // the run fails as for any read error
      return;
    }
    // A warning that cannot be shown changes nothing the run writes.
    (void)std::fprintf(warnings_, "%.*s:%" PRId64 ": %s\n", static_cast<int>(kInputName.size()),
                       kInputName.data(), line_number, what);
  }

  ListingSet& listings_;
  LineNumbers& lines_;
  std::FILE* warnings_;
  std::int64_t house_counter_ = 0;
  std::int64_t building_counter_ = 0;
  std::int64_t warnings_given_ = 0;
  bool read_again_failed_ = false;
};

// Reads until the input's first three bytes are there (or fewer, where they
// cannot begin a mark or the input is shorter), and looks at its byte-order
// mark: a UTF-8 one is dropped, a UTF-16 one (either byte order) stops the
// scan.
ScanStatus read_input_start(ByteSource& input, char* data, std::size_t& end, bool& input_ended,
                            LineNumbers& lines) {
  auto may_become_a_mark = [&] {
    std::string_view start(data, end);
    return kUtf8Mark.starts_with(start) || kUtf16LittleEndianMark.starts_with(start) ||
           kUtf16BigEndianMark.starts_with(start);
  };
  while (end < kUtf8Mark.size() && !input_ended && may_become_a_mark()) {
    std::ptrdiff_t got = input.read(data + end, kReadBlockSize - end);
    if (got < 0) {
      return ScanStatus::kReadFailed;
    }
    input_ended = got == 0;
    end += static_cast<std::size_t>(got);
  }
  std::string_view start(data, end);
  if (start.starts_with(kUtf16LittleEndianMark) || start.starts_with(kUtf16BigEndianMark)) {
    return ScanStatus::kSavedAsUtf16;
  }
  if (start.starts_with(kUtf8Mark)) {
    lines.consume(kUtf8Mark.size());
    end -= kUtf8Mark.size();
    std::memmove(data, data + kUtf8Mark.size(), end);
  }
  return ScanStatus::kComplete;
}

}  // namespace

ScanResult scan_buildings(ByteSource& input, ListingSet& listings, std::FILE* warnings) {
  ScanBuffer buffer;
  return scan_buildings(input, listings, warnings, buffer);
}

// Only a line that begins with "[buildings." (or nearly: see Scanner) is
// looked at, so the scan goes from one stop to the next (see StopSearch)
// instead of from line to line; where a stop stands on its line is seen
// from the bytes before it.
ScanResult scan_buildings(ByteSource& input, ListingSet& listings, std::FILE* warnings,
                          ScanBuffer& buffer) {
  char* const data = buffer.data();
  LineNumbers lines(input, data);
  Scanner scanner(listings, lines, warnings);
  std::size_t end = 0;                        // one past the last byte read
  LinePlace block_start = LinePlace::kFirst;  // where data[0] stands on its line
  bool input_ended = false;                   // end of input or Ctrl-Z: no more reads
  ScanResult result;
  result.status = read_input_start(input, data, end, input_ended, lines);

  while (result.status == ScanStatus::kComplete) {
    std::size_t pos = 0;     // the next byte to look at
    bool line_open = false;  // a "[" line starts at pos but its LF is not read yet
    StopSearch stops(data, data + end);
    while (pos < end) {
      const char* next = stops.next(data + pos);
      if (next == data + end) {
        pos = end;
        break;
      }
      if (*next == kEndOfInput) {
        input_ended = true;  // neither it nor anything after it is seen
        pos = static_cast<std::size_t>(next - data);
        break;
      }
      std::size_t found = static_cast<std::size_t>(next - data);
      LinePlace place = place_on_line(data, found, block_start);
      if (place == LinePlace::kFurther) {
        pos = found + 1;
        continue;
      }
      // A line-initial "[": what is needed of it is its first
      // kExaminedLineBytes bytes, or all of it, up to its LF or a Ctrl-Z.
      std::string_view line(next, std::min(end - found, kExaminedLineBytes));
      if (line.size() < kExaminedLineBytes && !input_ended && !holds_line_end(line)) {
        pos = found;
        line_open = true;  // wait for the rest
        break;
      }
      if (place == LinePlace::kFirst) {
        scanner.examine(line);
      } else {
        scanner.examine_after_blanks(line);
      }
      pos = found + 1;
    }
    if (listings.failed()) {
      result.status = ScanStatus::kWriteFailed;
      break;
    }
    if (scanner.read_again_failed()) {
      result.status = ScanStatus::kReadFailed;
      break;
    }

    // Keep the start of an open line for the next read.
    block_start = place_on_line(data, pos, block_start);
    std::size_t kept = line_open ? end - pos : 0;
    lines.consume(pos);
    std::memmove(data, data + pos, kept);
    end = kept;

    if (input_ended) {
      break;
    }
    std::ptrdiff_t got = input.read(data + end, kReadBlockSize - end);
    if (got < 0) {
      result.status = ScanStatus::kReadFailed;
      break;
    }
    input_ended = got == 0;
    end += static_cast<std::size_t>(got);
  }
  scanner.finish_warnings();
  result.houses = scanner.houses();
  result.warnings = scanner.warnings();
  return result;
}

}  // namespace building_index
