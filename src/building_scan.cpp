#include "building_scan.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <memory>
#include <numeric>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace building_index {

namespace {

constexpr std::string_view kBuildingPrefix = "[buildings.";
constexpr std::string_view kHousePrefix = "[buildings.House";
constexpr std::string_view kPlatePrefix = "[buildings.Plate";
constexpr std::string_view kNameMarker = "House$";
constexpr char kEndOfInput = 0x1A;  // Ctrl-Z ends a text file on Windows

static_assert(kReadBlockSize > 2 * (kExaminedLineBytes + 1));
static_assert(kBuildingPrefix[1] == 'b');  // the search's second byte

// Whether the `size` bytes at `line` hold the end of its text: an LF, or a
// Ctrl-Z that ends the input.
bool holds_line_end(const char* line, std::size_t size) {
  for (const char* end = line + size; line != end; ++line) {
    if (*line == '\n' || *line == kEndOfInput) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool BracketSearch::is_stop_byte(char byte) {
  return byte == '[' || byte == kEndOfInput;
}

std::uint64_t BracketSearch::hits_at(const char* at) {
#if defined(__SSE2__)
  const __m128i bracket = _mm_set1_epi8('[');
  const __m128i b = _mm_set1_epi8('b');
  const __m128i end_mark = _mm_set1_epi8(kEndOfInput);
  constexpr std::size_t kLanes = kStep / 16;
  __m128i lanes[kLanes];
  for (std::size_t i = 0; i < kLanes; ++i) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
    __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i + 1));
    lanes[i] = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(bytes, bracket), _mm_cmpeq_epi8(after, b)),
                            _mm_cmpeq_epi8(bytes, end_mark));
  }
  // Most steps hold no hit: one test says so.
  __m128i any = _mm_or_si128(_mm_or_si128(lanes[0], lanes[1]), _mm_or_si128(lanes[2], lanes[3]));
  if (_mm_movemask_epi8(any) == 0) {
    return 0;
  }
  std::uint64_t hits = 0;
  for (std::size_t i = 0; i < kLanes; ++i) {
    hits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(lanes[i]))} << (16 * i);
  }
  return hits;
#else
  std::uint64_t hits = 0;
  for (std::size_t i = 0; i < kStep; ++i) {
    hits |= static_cast<std::uint64_t>((at[i] == '[' && at[i + 1] == 'b') || at[i] == kEndOfInput)
            << i;
  }
  return hits;
#endif
}

// Sixteen byte-wide tallies, each taking at most 255 of every 4080 bytes,
// let the compiler count a whole vector register at a time without overflow.
std::int64_t count_line_ends(const char* begin, const char* end) {
  constexpr std::size_t kLanes = 16;
  constexpr std::size_t kRun = 255 * kLanes;
  std::int64_t total = 0;
  while (static_cast<std::size_t>(end - begin) >= kRun) {
    unsigned char tallies[kLanes] = {};
    for (std::size_t i = 0; i < kRun; i += kLanes) {
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        tallies[lane] = static_cast<unsigned char>(tallies[lane] + (begin[i + lane] == '\n'));
      }
    }
    total = std::accumulate(std::begin(tallies), std::end(tallies), total);
    begin += kRun;
  }
  for (; begin != end; ++begin) {
    total += *begin == '\n';
  }
  return total;
}

namespace {

// Line numbers, for warnings only, which are rare: nothing is counted until
// one is needed. The block in memory is counted where it is; what came
// before it is read again from the source. A source that cannot go back (a
// pipe) has each block counted before it goes.
class LineCounter {
 public:
  LineCounter(ByteSource& input, const char* block) : input_(input), block_(block) {}

  // The number of the line holding `at`, in the block, which must not lie
  // before the last position asked about; 0 if the input could not be read
  // again.
  std::int64_t line_at(const char* at) {
    std::uint64_t offset = block_offset_ + static_cast<std::uint64_t>(at - block_);
    if (counted_offset_ < block_offset_ && !count_again(block_offset_)) {
      return 0;
    }
    const char* from = block_ + (counted_offset_ - block_offset_);
    number_ += count_line_ends(from, at);
    counted_offset_ = offset;
    return number_;
  }

  // The block's first `consumed` bytes are done with; the rest moves to its
  // start.
  void consume(std::size_t consumed) {
    if (!input_.can_read_again()) {
      line_at(block_ + consumed);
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

// Numbers the sections and writes the houses.
class Scanner {
 public:
  Scanner(ListingSet& listings, LineCounter& lines, std::FILE* warnings)
      : listings_(listings), lines_(lines), warnings_(warnings) {}

  // Examines the line that starts at `text`, with "[buildings.". `text`
  // holds its first kExaminedLineBytes bytes, or fewer where the input ends, and
  // may run on past its LF: only the bytes before the LF belong to the line.
  //
  // A CR LF pair needs no care here: the CR can only stand after the "]"
  // that ends a house name, and nothing after that "]" is ever used. Nor
  // does an LF, a NUL byte or a Ctrl-Z before the kind is known: none
  // matches a prefix. After it, a Ctrl-Z ends the text as the input ends
  // there.
  void examine(std::string_view text) {
    if (text.starts_with(kHousePrefix)) {
      list_house(text);
      ++house_counter_;
      ++building_counter_;
    } else if (text.starts_with(kPlatePrefix)) {
      ++building_counter_;
    }
  }

  std::int64_t houses() const { return house_counter_; }
  std::int64_t warnings() const { return warnings_given_; }
  bool read_again_failed() const { return read_again_failed_; }

 private:
  // Hands the house to the listings, or warns why it cannot be listed.
  void list_house(std::string_view text) {
    std::size_t marker = kBuildingPrefix.size();  // "[buildings.House$", nearly always
    if (text.size() <= kHousePrefix.size() || text[kHousePrefix.size()] != '$') {
      text = text.substr(0, line_text_end(text));
      // "[buildings." holds no "House$", so the search may start after it.
      marker = text.find(kNameMarker, kBuildingPrefix.size());
      if (marker == std::string_view::npos) {
        warn(text, "house section without \"House$\"; not listed");
        return;
      }
    }
    std::size_t name_begin = marker + kNameMarker.size();
    std::size_t name_end = name_end_at(text, name_begin);
    if (name_end == text.size() || text[name_end] != ']') {
      warn(text, "house section without \"]\" after its name; not listed");
      return;
    }
    write_house(listings_,
                {text.substr(0, name_end), text.substr(name_begin, name_end - name_begin),
                 house_counter_, building_counter_});
  }

  static bool ends_text(char byte) { return byte == '\n' || byte == '\0' || byte == kEndOfInput; }

  // Where the line's text ends: at its LF, a NUL byte, a Ctrl-Z or the end
  // of `text`.
  static std::size_t line_text_end(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && !ends_text(text[at])) {
      ++at;
    }
    return at;
  }

  // Where a name that begins at `from` ends: at the first "]", or where the
  // line's text ends (then the name has no "]").
  static std::size_t name_end_at(std::string_view text, std::size_t from) {
#if defined(__SSE2__)
    // Names are short, and their lengths vary: sixteen bytes a compare find
    // the end without a loop whose exit the processor must guess. The scan's
    // buffer lets a compare run past `text` (see ScanBuffer).
    const __m128i close = _mm_set1_epi8(']');
    const __m128i line_end = _mm_set1_epi8('\n');
    const __m128i end_mark = _mm_set1_epi8(kEndOfInput);
    for (; from < text.size(); from += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
      __m128i ends =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, close), _mm_cmpeq_epi8(bytes, line_end)),
                       _mm_or_si128(_mm_cmpeq_epi8(bytes, end_mark),
                                    _mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
      if (int hits = _mm_movemask_epi8(ends); hits != 0) {
        return std::min(
            from + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(hits))),
            text.size());
      }
    }
    return std::min(from, text.size());
#else
    while (from < text.size() && text[from] != ']' && !ends_text(text[from])) {
      ++from;
    }
    return from;
#endif
  }

  void warn(std::string_view line, const char* what) {
    ++warnings_given_;
    if (warnings_ != nullptr) {
      std::int64_t line_number = lines_.line_at(line.data());
      if (line_number == 0) {
        read_again_failed_ = true;  // the run fails as for any read error
        return;
      }
      // A warning that cannot be shown changes nothing the run writes.
      (void)std::fprintf(warnings_, "%.*s:%" PRId64 ": %s\n", static_cast<int>(kInputName.size()),
                         kInputName.data(), line_number, what);
    }
  }

  ListingSet& listings_;
  LineCounter& lines_;
  std::FILE* warnings_;
  std::int64_t house_counter_ = 0;
  std::int64_t building_counter_ = 0;
  std::int64_t warnings_given_ = 0;
  bool read_again_failed_ = false;
};

}  // namespace

// Only a line that begins with "[buildings." is looked at, and "[b" is rare
// elsewhere, so the scan jumps from one "[b" to the next (see BracketSearch)
// instead of from line to line; a "[" begins a line when an LF stands
// before it.
ScanBuffer::ScanBuffer() : block_(new char[kReadBlockSize + kSlack]()) {}

ScanResult scan_buildings(ByteSource& input, ListingSet& listings, std::FILE* warnings) {
  ScanBuffer buffer;
  return scan_buildings(input, listings, warnings, buffer);
}

[[gnu::flatten]] ScanResult scan_buildings(ByteSource& input, ListingSet& listings,
                                           std::FILE* warnings, ScanBuffer& buffer) {
  char* const data = buffer.data();
  LineCounter lines(input, data);
  Scanner scanner(listings, lines, warnings);
  std::size_t end = 0;        // one past the last byte read
  std::size_t pos = 0;        // the next byte to look at
  bool at_line_start = true;  // whether data[pos] begins a line
  bool input_ended = false;   // end of input or Ctrl-Z: no more reads
  ScanResult result;

  for (;;) {
    bool header_open = false;  // a "[" line starts at pos but its LF is not read yet
    BracketSearch stops(data + pos, data + end);
    while (pos < end) {
      if (!at_line_start || data[pos] != '[') {
        const char* next = stops.next(data + pos);
        if (next == data + end) {
          at_line_start = data[end - 1] == '\n';
          pos = end;
          break;
        }
        std::size_t found = static_cast<std::size_t>(next - data);
        if (*next == kEndOfInput) {
          input_ended = true;  // nothing from here on is looked at
          break;
        }
        if (found != pos) {
          at_line_start = data[found - 1] == '\n';
        }
        pos = found;
        if (!at_line_start) {
          ++pos;
          continue;
        }
      }
      // A line-initial "[": everything needed of it is its first
      // kExaminedLineBytes bytes, or all of it, up to its LF.
      std::size_t known = std::min(end - pos, kExaminedLineBytes);
      if (known < kExaminedLineBytes && !input_ended && !holds_line_end(data + pos, known)) {
        header_open = true;  // wait for the rest
        break;
      }
      std::string_view line(data + pos, known);
      if (line.starts_with(kBuildingPrefix)) {
        scanner.examine(line);
      }
      ++pos;
      at_line_start = false;
    }
    if (listings.failed()) {
      result.status = ScanStatus::kWriteFailed;
      break;
    }
    if (scanner.read_again_failed()) {
      result.status = ScanStatus::kReadFailed;
      break;
    }

    // Keep the start of an open "[" line for the next read.
    std::size_t kept = header_open ? end - pos : 0;
    lines.consume(pos);
    std::memmove(data, data + pos, kept);
    pos = 0;
    end = kept;

    if (input_ended) {
      break;
    }
    std::ptrdiff_t got = input.read(data + end, kReadBlockSize - end);
    if (got < 0) {
      result.status = ScanStatus::kReadFailed;
      break;
    }
    if (got == 0) {
      input_ended = true;
      continue;
    }
    end += static_cast<std::size_t>(got);
  }
  result.houses = scanner.houses();
  result.warnings = scanner.warnings();
  return result;
}

}  // namespace building_index
