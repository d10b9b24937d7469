#include "building_scan.h"

#include <emmintrin.h>  // SSE2, which every x86-64 processor has

#include <algorithm>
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
// How many of the input's first bytes tell UTF-16 without a mark.
constexpr std::size_t kUtf16Probe = 16;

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

bool ends_text(char byte) {
  return byte == '\n' || byte == '\0';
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

// A blank or a byte of the mark: the place after it depends on the place
// before it. After any other byte the place is known from that byte alone.
bool carries_place(char byte) {
  return is_blank(byte) || byte == kUtf8Mark[0] || byte == kUtf8Mark[1] || byte == kUtf8Mark[2];
}

// The place after `byte`, which stands at `place`. Blanks may stand between
// the mark's bytes and after it; before it they make the line's "[" stand
// after blanks, and the mark a byte like any other.
LinePlace place_after(LinePlace place, char byte) {
  switch (byte) {
    case '\n':
      return LinePlace::kFirst;
    case '\r':
      return LinePlace::kAfterLoneCr;
    case ' ':
    case '\t':
      return place == LinePlace::kFirst ? LinePlace::kAfterBlanks : place;
    case kUtf8Mark[0]:
      return place == LinePlace::kFirst ? LinePlace::kMark1 : LinePlace::kFurther;
    case kUtf8Mark[1]:
      return place == LinePlace::kMark1 ? LinePlace::kMark2 : LinePlace::kFurther;
    case kUtf8Mark[2]:
      return place == LinePlace::kMark2 ? LinePlace::kAfterMark : LinePlace::kFurther;
    default:
      return LinePlace::kFurther;
  }
}

}  // namespace

// Goes back over the blanks and mark bytes before data[at] (a loop, so that
// no run of them can exhaust the stack), then forward from the byte that
// sets the place alone, or from the block's start.
LinePlace place_on_line(const char* data, std::size_t at, LinePlace block_start) {
  std::size_t from = at;
  while (from > 0 && carries_place(data[from - 1])) {
    --from;
  }
  LinePlace place = from == 0 ? block_start : place_after(LinePlace::kFurther, data[from - 1]);
  for (; from < at; ++from) {
    place = place_after(place, data[from]);
  }
  return place;
}

std::uint64_t StopSearch::stops_at(const char* at) {
  std::uint64_t stops = 0;
  for (std::size_t lane = 0; lane < kStep / 16; ++lane) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * lane));
    __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * lane + 1));
    // As signed bytes, blanks and control bytes are below "!" (and so is
    // any byte past ASCII).
    __m128i b_or_blank =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(after, _mm_set1_epi8(0x20)), _mm_set1_epi8('b')),
                     _mm_cmplt_epi8(after, _mm_set1_epi8('!')));
    __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('[')), b_or_blank);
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
  // The input's first `skipped` bytes (a mark) are not in the block.
  LineNumbers(ByteSource& input, const char* block, std::uint64_t skipped)
      : input_(input), block_(block), block_offset_(skipped), counted_offset_(skipped) {}

  // The number of the line holding `position`, in the block, which must
  // not lie before the last position asked about; 0 if the input could not
  // be read again.
  std::int64_t at(const char* position) {
    // What came before the block is counted in the bytes read again.
    char bytes[16 * 1024];
    while (counted_offset_ < block_offset_) {
      std::size_t most = static_cast<std::size_t>(
          std::min<std::uint64_t>(sizeof bytes, block_offset_ - counted_offset_));
      std::ptrdiff_t got = input_.read_again(counted_offset_, bytes, most);
      if (got <= 0) {
        return 0;
      }
      number_ += count_line_ends(bytes, bytes + got);
      counted_offset_ += static_cast<std::uint64_t>(got);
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
  ByteSource& input_;
  const char* const block_;
  std::uint64_t block_offset_;    // where in the input the block starts
  std::uint64_t counted_offset_;  // the line ends before it are counted
  std::int64_t number_ = 1;
};

// Numbers the sections and hands the houses to the listings.
class Scanner {
 public:
  Scanner(ListingSet& listings, LineNumbers& lines, ScanWarnings* warnings, ListedHouses* listed)
      : listings_(listings), listed_(listed), lines_(lines), warnings_(warnings) {}

  // Examines the line that starts at `line`, with "[b" or "[B", at `place`
  // (not kFurther). `line` holds its first kExaminedLineBytes bytes, or
  // fewer where the input ends, and may run on past its LF. A CR LF pair
  // needs no care: the CR can only stand after the "]" that ends a house
  // name, and nothing after that "]" is ever used.
  void examine(std::string_view line, LinePlace place) {
    if (place == LinePlace::kFirst && line.starts_with(kHousePrefix)) {
      list_house(line);
      ++house_counter_;
      ++building_counter_;
    } else if (place == LinePlace::kFirst && line.starts_with(kPlatePrefix)) {
      ++building_counter_;
    } else {
      warn_if_almost_a_header(line, place);
    }
  }

  // Notes NUL bytes and lone CRs in the next bytes of the input, for the
  // hint of a run that finds no section; once one is found, nothing.
  void note_bytes(const char* begin, const char* end) {
    for (const char* at = begin; building_counter_ == 0 && at != end; ++at) {
      nul_ |= *at == '\0';
      lone_cr_ |= cr_last_ && *at != '\n';
      cr_last_ = *at == '\r';
    }
  }

  // The scan's result; an input read to its end that listed no house says
  // so, and one with no section at all says what its bytes tell of why.
  ScanResult finish(ScanStatus status) const {
    // A scan cut short by a failure (or an interruption) has not seen it all.
    bool none = status == ScanStatus::kComplete && houses_listed_ == 0;
    NoSection no_section = !none                    ? NoSection::kSectionsFound
                           : building_counter_ != 0 ? NoSection::kNoHouseListed
                           : nul_                   ? NoSection::kNulBytes
                           : lone_cr_ || cr_last_   ? NoSection::kLoneCrs
                                                    : NoSection::kNoHint;
    return {status, house_counter_, no_section};
  }

  bool read_again_failed() const { return read_again_failed_; }

 private:
  // Hands the house in `line` to the listings, or warns why it cannot be
  // listed. The name is passed over once, to its end.
  void list_house(std::string_view line) {
    // Nearly every house line starts with "[buildings.House$", whose marker
    // needs no search; elsewhere it is searched for in the line's text.
    std::size_t marker = kBuildingPrefix.size();
    if (line.substr(marker, kNameMarker.size()) != kNameMarker) {
      marker =
          std::string_view(line.begin(), std::ranges::find_if(line, ends_text)).find(kNameMarker);
      if (marker == std::string_view::npos) {
        return warn(line, Cause::kNoMarker);
      }
    }
    std::size_t name_begin = marker + kNameMarker.size();
    std::size_t name_end = name_begin;
    while (name_end < line.size() && line[name_end] != ']' && !ends_text(line[name_end])) {
      ++name_end;
    }
    if (name_end == kExaminedLineBytes) {
      return warn(line, Cause::kNameTooLong);
    }
    if (name_end == line.size() || line[name_end] != ']') {
      return warn(line, name_end < line.size() && line[name_end] == '\0'
                            ? Cause::kEndsAtNul
                            : Cause::kNoClosingBracket);
    }
    if (name_end == name_begin) {
      warn(line, Cause::kEmptyName);
    }
    ++houses_listed_;
    const HouseEntry house = {line.substr(0, name_end),
                              line.substr(name_begin, name_end - name_begin), house_counter_,
                              building_counter_};
    write_house(listings_, house);
    if (listed_ != nullptr && listed_->listed(house)) {
      std::int64_t line_number = lines_.at(line.data());
      read_again_failed_ = read_again_failed_ || line_number == 0;
      if (line_number != 0) {
        listed_->at_line(line_number);
      }
    }
  }

  // A line that a person may have meant as a house or plate header, which
  // is not counted: a header starts at the line's first byte with
  // "[buildings.House" or "[buildings.Plate", in exactly this letter case.
  void warn_if_almost_a_header(std::string_view line, LinePlace place) {
    std::size_t blanks_end = 1;
    while (blanks_end < line.size() && is_blank(line[blanks_end])) {
      ++blanks_end;
    }
    // Most such lines are other kinds of building ("[buildings.Tower"): the
    // byte after the dot rules them out at once.
    std::string_view rest = line.substr(blanks_end - 1);
    char kind = rest.size() < kHousePrefix.size() ? '\0' : lower_case(rest[kBuildingPrefix.size()]);
    std::string_view header = kind == 'h' ? kHousePrefix : kPlatePrefix;
    if ((kind != 'h' && kind != 'p') || !starts_with_any_case(rest.substr(1), header.substr(1))) {
      return;
    }
    warn(line, place == LinePlace::kAfterBlanks   ? Cause::kBlanksBeforeBracket
               : place == LinePlace::kAfterLoneCr ? Cause::kAfterLoneCr
               : place == LinePlace::kAfterMark   ? Cause::kAfterMark
               : blanks_end > 1                   ? Cause::kBlankAfterBracket
                                                  : Cause::kWrongCase);
  }

  // Hands a warning to the caller, with its line's number where it is
  // shown.
  void warn(std::string_view line, Cause cause) {
    if (warnings_ == nullptr) {
      return;
    }
    std::int64_t line_number = 0;
    if (warnings_->shows_next()) {
      line_number = lines_.at(line.data());
      if (line_number == 0) {
        read_again_failed_ = true;  // the run fails as for any read error
      }
    }
    warnings_->warn(line_number, cause, line);
  }

  ListingSet& listings_;
  ListedHouses* listed_;
  LineNumbers& lines_;
  ScanWarnings* warnings_;
  std::int64_t house_counter_ = 0;
  std::int64_t building_counter_ = 0;
  std::int64_t houses_listed_ = 0;
  bool read_again_failed_ = false;
  bool nul_ = false;      // a NUL byte was seen
  bool lone_cr_ = false;  // a CR was seen before a byte other than LF
  bool cr_last_ = false;  // the last byte seen was a CR
};

}  // namespace

// Whether `start`, the input's first bytes (up to kUtf16Probe of them),
// reads as UTF-16 without a mark: at least 4 bytes, and either every byte
// at an odd offset NUL and every other one not (little-endian), or the
// reverse (big-endian). A NUL in a text of one byte a character never
// falls so regularly.
bool looks_like_utf16(std::string_view start) {
  if (start.size() < 4) {
    return false;
  }
  bool little_endian = true;
  bool big_endian = true;
  for (std::size_t at = 0; at < start.size(); ++at) {
    bool nul = start[at] == '\0';
    bool odd = at % 2 == 1;
    little_endian = little_endian && nul == odd;
    big_endian = big_endian && nul != odd;
  }
  return little_endian || big_endian;
}

// Reads until the input's first kUtf16Probe bytes are there (or all of it,
// where it is shorter), and looks at its mark, or at how UTF-16 without one
// places its NUL bytes.
ScanStatus read_input_start(ByteSource& input, ScanBuffer& buffer) {
  char* const data = buffer.block.get();
  std::string_view start;  // the bytes read
  buffer.ended = false;
  buffer.mark = 0;
  while (start.size() < kUtf16Probe && !buffer.ended) {
    std::ptrdiff_t got = input.read(data + start.size(), kReadBlockSize - start.size());
    if (got < 0) {
      return ScanStatus::kReadFailed;
    }
    buffer.ended = got == 0;
    start = {data, start.size() + static_cast<std::size_t>(got)};
  }
  if (start.starts_with(kUtf16LittleEndianMark) || start.starts_with(kUtf16BigEndianMark) ||
      looks_like_utf16(start.substr(0, kUtf16Probe))) {
    return ScanStatus::kSavedAsUtf16;
  }
  if (start.starts_with(kUtf8Mark)) {
    buffer.mark = kUtf8Mark.size();
    start.remove_prefix(kUtf8Mark.size());
    std::memmove(data, start.data(), start.size());
  }
  buffer.size = start.size();
  return ScanStatus::kComplete;
}

ScanResult scan_buildings(ByteSource& input, ListingSet& listings, ScanWarnings* warnings) {
  ScanBuffer buffer;
  ScanStatus start = read_input_start(input, buffer);
  return start == ScanStatus::kComplete ? scan_buildings(input, listings, warnings, buffer)
                                        : ScanResult{start};
}

// Only a line that begins with "[buildings." (or nearly: see Scanner) is
// looked at, so the scan goes from one stop to the next (see StopSearch)
// instead of from line to line; where a stop stands on its line is seen
// from the bytes before it. Each block read ends where a Ctrl-Z is.
ScanResult scan_buildings(ByteSource& input, ListingSet& listings, ScanWarnings* warnings,
                          ScanBuffer& buffer, ListedHouses* listed) {
  char* const data = buffer.block.get();
  LineNumbers lines(input, data, buffer.mark);
  Scanner scanner(listings, lines, warnings, listed);
  std::size_t end = buffer.size;              // one past the last byte read
  LinePlace block_start = LinePlace::kFirst;  // where data[0] stands on its line
  bool input_ended = buffer.ended;            // end of input or Ctrl-Z: no more reads
  while (true) {
    // A Ctrl-Z ends the input: neither it nor anything after it is seen.
    if (const void* stop = std::memchr(data, kEndOfInput, end)) {
      end = static_cast<std::size_t>(static_cast<const char*>(stop) - data);
      input_ended = true;
    }
    std::size_t done = end;  // the bytes done with: all but an open line
    StopSearch stops(data, data + end);
    for (const char* next = stops.next(data); next != data + end; next = stops.next(next + 1)) {
      std::size_t found = static_cast<std::size_t>(next - data);
      LinePlace place = place_on_line(data, found, block_start);
      if (place >= LinePlace::kFurther) {
        continue;
      }
      // A line-initial "[": what is needed of it is its first
      // kExaminedLineBytes bytes, or all of it, up to its LF or the input's end.
      std::string_view line(next, std::min(end - found, kExaminedLineBytes));
      if (line.size() < kExaminedLineBytes && !input_ended &&
          line.find('\n') == std::string_view::npos) {
        done = found;  // its LF is not read yet: wait for the rest
        break;
      }
      scanner.examine(line, place);
    }
    if (listings.failed()) {
      return scanner.finish(ScanStatus::kWriteFailed);
    }
    if (scanner.read_again_failed()) {
      return scanner.finish(ScanStatus::kReadFailed);
    }

    // Keep the start of an open line for the next read.
    block_start = place_on_line(data, done, block_start);
    scanner.note_bytes(data, data + done);
    lines.consume(done);
    end -= done;
    std::memmove(data, data + done, end);

    if (input_ended) {
      return scanner.finish(ScanStatus::kComplete);
    }
    std::ptrdiff_t got = input.read(data + end, kReadBlockSize - end);
    if (got < 0) {
      return scanner.finish(ScanStatus::kReadFailed);
    }
    input_ended = got == 0;
    end += static_cast<std::size_t>(got);
  }
}

}  // namespace building_index
