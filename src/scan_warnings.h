// The scan's warnings as a run shows them: one line each, within an
// 80-column console row, the first ones, then a count of the rest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "building_scan.h"
#include "byte_streams.h"

namespace building_index {

// The warnings shown in a run; past them, one line says how many more there
// are, so that a console window shows the first ones and the count.
inline constexpr std::int64_t kShownWarnings = 20;
// A warning line's most bytes, its LF not counted: an 80-column console
// shows each on one row.
inline constexpr std::size_t kWarningWidth = 79;
// The longest cause a warning gives: beside a 20-digit line number it
// still leaves room for the start of the quoted line.
inline constexpr std::size_t kLongestCause = 38;

// What a line warned about leaves of its house: listed all the same,
// counted in both numberings but not listed, or none (the line is no
// header, and counts nothing).
enum class WarnedHouse { kListed, kNotListed, kNone };

struct CauseText {
  std::string_view text;
  WarnedHouse house;
};

// Each cause's words, in the order of Cause.
inline constexpr CauseText kCauses[] = {
    {"not listed: no \"House$\"", WarnedHouse::kNotListed},
    {"not listed: the name is too long", WarnedHouse::kNotListed},
    {"not listed: its text ends at a NUL", WarnedHouse::kNotListed},
    {"not listed: no \"]\" after the name", WarnedHouse::kNotListed},
    {"listed, but its name is empty", WarnedHouse::kListed},
    {"not counted: blanks before \"[\"", WarnedHouse::kNone},
    {"not counted: after a lone CR", WarnedHouse::kNone},
    {"not counted: after a byte-order mark", WarnedHouse::kNone},
    {"not counted: a blank after \"[\"", WarnedHouse::kNone},
    {"not counted: wrong letter case", WarnedHouse::kNone},
};
static_assert(std::size(kCauses) == static_cast<std::size_t>(Cause::kWrongCase) + 1);
static_assert(std::ranges::all_of(kCauses, [](const CauseText& cause) {
  return cause.text.size() <= kLongestCause;
}));

// Writes into `out` (kWarningWidth + 8 bytes) the warning line
// "static.ini:<line_number>: <cause>: "<line>"" and its LF, the line quoted
// up to its first CR or LF, as any message shows text from outside
// (shown_character: controls and bytes that are not UTF-8 as "?"), and cut
// with "..." (never inside a character) to keep its bytes as shown within
// kWarningWidth. Returns its size.
std::size_t format_warning(char* out, std::int64_t line_number, std::string_view cause,
                           std::string_view line);

// The warnings of one scan, written to `out`: counted, the first
// kShownWarnings shown, then how many more there are, and a line for an
// input with no section. Once `input` is stopped, none is shown.
class Warnings final : public ScanWarnings {
 public:
  Warnings(std::FILE* out, const ByteSource& input);

  bool shows_next() const override;
  void warn(std::int64_t line_number, Cause cause, std::string_view line) override;
  // After the scan: how many warnings were not shown, and an input that
  // held no section, with a guess at why. Returns how many warnings there
  // were, shown or not.
  std::int64_t finish(const ScanResult& result);

 private:
  std::FILE* out_;
  bool to_console_;          // out_ is a Windows console window
  const ByteSource& input_;  // asked whether the run was stopped
  std::int64_t count_ = 0;
};

}  // namespace building_index
