// The scan: read "static.ini", find the house and plate sections, number them
// and hand every house to the listings.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "byte_streams.h"
#include "listing_files.h"

namespace building_index {

inline constexpr std::string_view kInputName = "static.ini";

// kSavedAsUtf16: the input starts as UTF-16 does, with a mark or without; nothing
// of it was scanned.
enum class ScanStatus { kComplete, kReadFailed, kWriteFailed, kSavedAsUtf16 };

// Why the scan warns about a line: a house it cannot list (or lists with an
// empty name), or a line that looks like a house or plate header but is
// not one (see Scanner). Their words are a run's (kCauses, scan_warnings.h).
enum class Cause {
  kNoMarker,
  kNameTooLong,
  kEndsAtNul,
  kNoClosingBracket,
  kEmptyName,
  kBlanksBeforeBracket,
  kAfterLoneCr,
  kAfterMark,
  kBlankAfterBracket,
  kWrongCase
};

// Whether an input read to its end listed no house: sections were found,
// but none was a house that could be listed (plates alone, or every house
// warned about); or it held no house and no plate section, and what its
// bytes tell of why: NUL bytes, CRs alone, or nothing.
enum class NoSection { kSectionsFound, kNoHouseListed, kNulBytes, kLoneCrs, kNoHint };

struct ScanResult {
  ScanStatus status = ScanStatus::kComplete;
  std::int64_t houses = 0;  // house sections seen, listed or not
  NoSection no_section = NoSection::kSectionsFound;
};

// Whom the scan tells of each line it warns about, in the input's order:
// its number, its cause and its start (as Scanner::examine has it). A
// line's number may mean reading the input again, so the scan counts it
// only for a warning that is shown, and gives 0 for any other (or where
// the input could not be read again: the scan then fails).
class ScanWarnings {
 public:
  virtual ~ScanWarnings() = default;
  // Whether the next warning is shown, and so needs its line's number.
  virtual bool shows_next() const = 0;
  virtual void warn(std::int64_t line_number, Cause cause, std::string_view line) = 0;
};

// The scan's input block. A run makes it before any file, so that a run
// short of memory stops before it has anything to undo.
struct ScanBuffer {
  // Bytes past the block that may be read, never used: StopSearch's
  // compares run over the block's end.
  static constexpr std::size_t kSlack = 64;

  const std::unique_ptr<char[]> block{new char[kReadBlockSize + kSlack]()};
  // The input's start, as read_input_start left it in the block: its size,
  // whether the input ended there, and the size of the UTF-8 mark dropped
  // before it.
  std::size_t size = 0;
  bool ended = false;
  std::size_t mark = 0;
};

// Reads the input's first bytes into `buffer`, enough to tell its
// byte-order mark: a UTF-8 one is dropped; a UTF-16 one (either byte order)
// gives kSavedAsUtf16, as does UTF-16 without a mark, told by the NUL bytes
// at every other offset of the first 16 bytes. A run calls it before it
// makes any file.
ScanStatus read_input_start(ByteSource& input, ScanBuffer& buffer);

// What else sees each house as it is listed: the run's picture check. The
// house's line number is counted only where `listed` asks for it.
class ListedHouses {
 public:
  virtual ~ListedHouses() = default;
  // Whether `house`, just written to the listings, needs its line number:
  // `at_line` then follows with it.
  virtual bool listed(const HouseEntry& house) = 0;
  virtual void at_line(std::int64_t line_number) = 0;
};

// Reads the rest of `input`, whose start `buffer` holds (read_input_start
// gave kComplete), and writes each house to `listings` (which must be
// open), and shows it to `listed` where that is not null. Lines that look
// like a house but cannot be listed, or are listed with an empty name, and
// lines that look like a house or plate header but are not one (see
// Scanner), go to `warnings`, unless it is null. Stops at the first read or
// write failure.
ScanResult scan_buildings(ByteSource& input, ListingSet& listings, ScanWarnings* warnings,
                          ScanBuffer& buffer, ListedHouses* listed = nullptr);
// Both, with a buffer of its own.
ScanResult scan_buildings(ByteSource& input, ListingSet& listings, ScanWarnings* warnings);

// Where a byte stands on its line: first, after only blanks, right after a
// lone CR or a UTF-8 mark at the line's start (blanks may stand after each
// of the mark's bytes), or further; in the mark, after its first one or two
// bytes, it stands further too. Only a "[" that stands first is a header;
// the next three places get warnings.
enum class LinePlace { kFirst, kAfterBlanks, kAfterLoneCr, kAfterMark, kFurther, kMark1, kMark2 };

// The place of data[at], where data[0] has the place `block_start`. Its
// time grows with the blanks and mark bytes right before data[at]; its
// stack does not.
LinePlace place_on_line(const char* data, std::size_t at, LinePlace block_start);

// Where the scan stops in a block: at each "[" followed by "b", "B", or a
// blank, control or non-ASCII byte (only "[buildings." in any letter case,
// after blanks or not, is looked at, and other sections are common). A "["
// that is the block's last byte is a stop too: what follows it is not read
// yet. Most of the input holds no stop: each 64 bytes are compared once,
// and their stops kept as bits until passed.
//
// The compares read up to 64 bytes past `end` (the scan's buffer has them:
// ScanBuffer::kSlack); stops there are never reported.
class StopSearch {
 public:
  static constexpr std::size_t kStep = 64;

  StopSearch(const char* begin, const char* end)
      : step_(begin),
        end_(end),
        last_stop_(begin < end && end[-1] == '[' ? end - 1 : end),
        stops_(begin < end ? stops_at(begin) : 0) {}

  // The first stop at or after `from`, or `end`. `from` must not lie before
  // the last position asked about.
  const char* next(const char* from) {
    if (from >= end_) {
      return end_;
    }
    if (static_cast<std::size_t>(from - step_) >= kStep) {
      step_ = from;
      stops_ = stops_at(from);
    } else {
      stops_ &= ~std::uint64_t{0} << (from - step_);
    }
    // The last byte's bit depends on the byte past the end: where the bits
    // show no stop before the end, the last byte is judged alone.
    while (stops_ == 0) {
      step_ += kStep;
      if (step_ >= end_) {
        return last_stop_;
      }
      stops_ = stops_at(step_);
    }
    const char* found = step_ + std::countr_zero(stops_);
    return found < end_ ? found : last_stop_;
  }

 private:
  // Bit i tells whether at[i] is a stop, judged from at[i] and at[i + 1].
  static std::uint64_t stops_at(const char* at);

  const char* step_;  // where the 64 bytes that `stops_` stands for begin
  const char* end_;
  const char* last_stop_;  // the last byte if it is a "[" (its next is not known), else `end_`
  std::uint64_t stops_;    // those not yet passed
};

}  // namespace building_index
