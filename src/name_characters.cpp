#include "name_characters.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform.h"

namespace building_index {

namespace {

// Windows-1252's bytes 80 to 9F; A0 to FF are U+00A0 to U+00FF. The five
// bytes it leaves unassigned stand for the C1 controls of their own value,
// as browsers read them.
constexpr std::array<char16_t, 32> kWindows1252From80 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Decodes the whole of `bytes` as strict UTF-8; false at the first byte
// that breaks it.
bool decode_utf8(std::string_view bytes, char32_t* out, std::size_t& count) {
  count = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t length = utf8_sequence(bytes.substr(at));
    if (length == 0) {
      return false;
    }
    // The lead byte's own bits, then six from each byte after it.
    constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t character = static_cast<unsigned char>(bytes[at]) & kLeadBits[length];
    for (std::size_t i = 1; i < length; ++i) {
      character = character << 6 | (static_cast<unsigned char>(bytes[at + i]) & 0x3FU);
    }
    out[count++] = character;
    at += length;
  }
  return true;
}

std::size_t decode_windows_1252(std::string_view bytes, char32_t* out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out[i] = byte >= 0x80 && byte <= 0x9F ? kWindows1252From80[byte - 0x80] : byte;
  }
  return bytes.size();
}

}  // namespace

std::size_t utf8_sequence(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char lead = byte(0);
  std::size_t length = lead < 0x80                    ? 1
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  if (length == 0 || length > text.size()) {
    return 0;
  }
  // The second byte's range narrows where the lead byte alone would allow an
  // overlong form, a surrogate or a value past U+10FFFF.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  for (std::size_t at = 1; at < length; ++at) {
    if (byte(at) < (at == 1 ? low : 0x80) || byte(at) > (at == 1 ? high : 0xBF)) {
      return 0;
    }
  }
  return length;
}

ShownCharacter shown_character(std::string_view text) {
  std::size_t length = utf8_sequence(text);
  auto lead = static_cast<unsigned char>(text[0]);
  // C0 and DEL are one byte; U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F.
  bool control = length == 1
                     ? lead < 0x20 || lead == 0x7F
                     : length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
  return {length == 0 ? 1 : length, length != 0 && !control};
}

std::size_t decode_name(std::string_view name, char32_t* out) {
  std::size_t count = 0;
  if (decode_utf8(name, out, count)) {
    return count;
  }
  std::array<char16_t, kExaminedLineBytes> units;
  std::size_t unit_count = 0;
  if (name.size() <= units.size() &&
      platform::decode_in_ansi_code_page(name, units.data(), unit_count)) {
    // An ANSI code page's characters all lie in the Basic Multilingual
    // Plane: one UTF-16 unit each.
    std::copy(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(unit_count), out);
    return unit_count;
  }
  return decode_windows_1252(name, out);
}

}  // namespace building_index
