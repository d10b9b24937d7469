// The characters a house's name holds, for the gallery pages, which write
// every character beyond ASCII as a reference and so show the same text in
// every browser, whatever it guesses of the page's encoding; and which of
// them a message may show as they are.
#pragma once

#include <cstddef>
#include <string_view>

namespace building_index {

// The bytes at the start of a line that the scan examines; no header and no
// name is ever longer.
inline constexpr std::size_t kExaminedLineBytes = 1023;

// The length of the strictly valid UTF-8 sequence at the start of `text`
// (no overlong form, no surrogate, nothing past U+10FFFF, not cut short),
// 0 where there is none.
std::size_t utf8_sequence(std::string_view text);

// How a message shows the character at the start of `text` (not empty),
// whatever file or system it came from: `length` bytes of it as they are,
// where they are strictly valid UTF-8 and no control character; else one
// "?" for a control (C0, DEL, U+0080 to U+009F) of `length` bytes, or for
// one byte that starts no valid sequence. So nothing quoted can retitle or
// recolour a terminal, nor show as another code page's garble.
struct ShownCharacter {
  std::size_t length;
  bool as_is;
};
ShownCharacter shown_character(std::string_view text);

// Writes `character` (at most U+10FFFF) as its UTF-8 bytes into `out`,
// which has room for four, and returns their count.
inline std::size_t encode_utf8(char32_t character, char* out) {
  if (character < 0x80) {
    out[0] = static_cast<char>(character);
    return 1;
  }
  std::size_t continuations = character < 0x800 ? 1 : character < 0x10000 ? 2 : 3;
  constexpr unsigned char kLeads[] = {0, 0xC0, 0xE0, 0xF0};
  out[0] = static_cast<char>(kLeads[continuations] | character >> (6 * continuations));
  for (std::size_t i = 1; i <= continuations; ++i) {
    out[i] = static_cast<char>(0x80 | (character >> (6 * (continuations - i)) & 0x3F));
  }
  return continuations + 1;
}

// The characters of `name`: read as UTF-8 when the whole name is strictly
// valid UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF, no
// sequence cut short), else in the ANSI code page: Windows' own, or
// Windows-1252 where that is UTF-8 and on other systems. Writes at most one
// character a byte into `out`, which has room for `name.size()`, and
// returns the count.
std::size_t decode_name(std::string_view name, char32_t* out);

}  // namespace building_index
