#include "name_characters.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "listing_files.h"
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
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    char32_t character = 0;
    // The second byte's range, narrowed where the lead byte allows an
    // overlong form, a surrogate or a value past U+10FFFF.
    unsigned char lowest = 0x80;
    unsigned char highest = 0xBF;
    if (lead < 0x80) {
      length = 1;
      character = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      character = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      character = lead & 0x0FU;
      lowest = lead == 0xE0 ? 0xA0 : 0x80;
      highest = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      character = lead & 0x07U;
      lowest = lead == 0xF0 ? 0x90 : 0x80;
      highest = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (bytes.size() - at < length) {
      return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(bytes[at + i]);
      if (next < lowest || next > highest) {
        return false;
      }
      character = character << 6 | (next & 0x3FU);
      lowest = 0x80;
      highest = 0xBF;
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
