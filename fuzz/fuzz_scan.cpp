// libFuzzer target: arbitrary bytes as "static.ini", through the scan and the
// listing formats the tool uses, into memory. Beyond "no crash", it checks
// what must hold for every input:
// - the same listings whatever the sizes of the reads;
// - house numbers run 0, 1, 2...; building numbers rise strictly and are
//   never below the house number; both text listings name the same houses;
// - every text line ends with CR LF and has the form "NNNN header] [name.jpg]",
//   the header ending with the name;
// - each gallery page is exactly the head, one entry per text line with the
//   same number and the name escaped, and the foot: so no byte of a name can
//   stand unescaped in the markup, nor beyond ASCII in the page. The escape
//   here is written apart from the tool's: a name that is strictly UTF-8 is
//   read as that, any other as Windows-1252 (the ANSI code page off
//   Windows), and each character beyond ASCII becomes a decimal reference
//   in the text and its UTF-8 bytes as "%XX" in the address;
// - the same warnings for any read size, each line within 79 bytes and its
//   LF, at most 20 of them and two lines more.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "building_scan.h"
#include "memory_streams.h"
#include "scan_warnings.h"

namespace {

using namespace building_index;

using testing::MemoryListings;
using testing::StringSource;

struct Listings {
  std::string files[kListingCount];
  ScanResult result;
  std::string warnings;
};

Listings run(const std::uint8_t* data, std::size_t size, std::size_t most_per_read) {
  MemoryListings out;
  testing::CapturedStream warnings;
  StringSource source(std::string(reinterpret_cast<const char*>(data), size), most_per_read);
  open_listings(out.listings);
  Listings result;
  Warnings shown(warnings.stream(), source);
  result.result = scan_buildings(source, out.listings, &shown);
  shown.finish(result.result);
  result.warnings = warnings.text();
  // A UTF-16 byte-order mark, in either byte order, refuses the input; so
  // do NUL bytes at every odd (or every even) offset of the first 16 bytes
  // and nowhere else among them, in an input of 4 bytes or more.
  bool utf16 =
      size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
  if (size >= 4) {
    int pattern_little = 1, pattern_big = 1;
    for (std::size_t at = 0; at < std::min<std::size_t>(size, 16); ++at) {
      pattern_little &= (data[at] == 0) == (at % 2 == 1);
      pattern_big &= (data[at] == 0) == (at % 2 == 0);
    }
    utf16 = utf16 || pattern_little || pattern_big;
  }
  ScanStatus expected = utf16 ? ScanStatus::kSavedAsUtf16 : ScanStatus::kComplete;
  if (!close_listings(out.listings) || result.result.status != expected) {
    std::abort();
  }
  for (int i = 0; i < kListingCount; ++i) {
    result.files[i] = out.files[i].bytes();
  }
  return result;
}

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

struct TextLine {
  long long number;
  std::string header;
  std::string name;
};

std::vector<TextLine> parse_text_listing(const std::string& bytes) {
  std::vector<TextLine> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t lf = bytes.find('\n', at);
    check(lf != std::string::npos, "a text listing ends with a line end");
    check(lf > at && bytes[lf - 1] == '\r', "every LF of a text listing follows a CR");
    std::string line = bytes.substr(at, lf - 1 - at);
    at = lf + 1;
    std::size_t space = line.find(' ');
    check(space != std::string::npos && space >= 4, "a number field of four digits or more");
    check(std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(space),
                      [](char c) { return c >= '0' && c <= '9'; }),
          "the number field holds digits only");
    check(line.size() >= space + 1 + 3 + 5 && line.ends_with(".jpg]"), "a line ends with .jpg]");
    std::string body = line.substr(space + 1, line.size() - space - 1 - 5);
    std::size_t separator = body.rfind("] [");
    check(separator != std::string::npos, "header and name are separated by \"] [\"");
    TextLine parsed{std::stoll(line.substr(0, space)), body.substr(0, separator),
                    body.substr(separator + 3)};
    check(parsed.name.find(']') == std::string::npos, "a name holds no ]");
    check(parsed.header.starts_with("[buildings.House"), "the header is a house header");
    check(parsed.header.ends_with("House$" + parsed.name),
          "the header ends with House$ and the name");
    lines.push_back(parsed);
  }
  return lines;
}

// The characters of `name` if it is strictly UTF-8: each sequence decoded
// by its lead byte's count of ones, then refused if it is overlong, a
// surrogate or past U+10FFFF.
bool decode_strict_utf8(const std::string& name, std::vector<std::uint32_t>& characters) {
  for (std::size_t at = 0; at < name.size();) {
    const auto lead = static_cast<unsigned char>(name[at]);
    int ones = 0;
    while (ones < 8 && (lead & (0x80 >> ones)) != 0) {
      ++ones;
    }
    if (ones == 1 || ones > 4) {
      return false;
    }
    const std::size_t length = ones == 0 ? 1 : static_cast<std::size_t>(ones);
    if (at + length > name.size()) {
      return false;
    }
    std::uint32_t character = lead & (0x7Fu >> ones);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(name[at + i]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      character = character << 6 | (next & 0x3Fu);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (character < smallest[length] || character > 0x10FFFF ||
        (character >= 0xD800 && character <= 0xDFFF)) {
      return false;
    }
    characters.push_back(character);
    at += length;
  }
  return true;
}

std::vector<std::uint32_t> characters_of(const std::string& name) {
  std::vector<std::uint32_t> characters;
  if (decode_strict_utf8(name, characters)) {
    return characters;
  }
  // Windows-1252; its five unassigned bytes stand for themselves.
  static const std::uint32_t k80To9F[32] = {
      0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021, 0x2C6,  0x2030, 0x160,
      0x2039, 0x152,  0x8D,   0x17D,  0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
  characters.clear();
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    characters.push_back(byte >= 0x80 && byte < 0xA0 ? k80To9F[byte - 0x80] : byte);
  }
  return characters;
}

std::string utf8_percent_encoded(std::uint32_t character) {
  std::string bytes;
  if (character < 0x800) {
    bytes = {static_cast<char>(0xC0 | character >> 6),
             static_cast<char>(0x80 | (character & 0x3F))};
  } else if (character < 0x10000) {
    bytes = {static_cast<char>(0xE0 | character >> 12),
             static_cast<char>(0x80 | (character >> 6 & 0x3F)),
             static_cast<char>(0x80 | (character & 0x3F))};
  } else {
    bytes = {static_cast<char>(0xF0 | character >> 18),
             static_cast<char>(0x80 | (character >> 12 & 0x3F)),
             static_cast<char>(0x80 | (character >> 6 & 0x3F)),
             static_cast<char>(0x80 | (character & 0x3F))};
  }
  std::string out;
  for (char byte : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(byte));
    out += hex;
  }
  return out;
}

std::string escape(const std::string& name, bool for_src) {
  std::string out;
  for (std::uint32_t c : characters_of(name)) {
    if (c >= 0x80) {
      out += for_src ? utf8_percent_encoded(c) : "&#" + std::to_string(c) + ";";
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '%':
        out += for_src ? "%25" : "%";
        break;
      case '#':
        out += for_src ? "%23" : "#";
        break;
      case '?':
        out += for_src ? "%3F" : "?";
        break;
      default:
        out += static_cast<char>(c);
    }
  }
  return out;
}

std::string expected_page(const std::vector<TextLine>& lines) {
  std::string page = "<head>\r\n</head>\r\n<body>\r\n";
  for (const TextLine& line : lines) {
    char field[32];
    std::snprintf(field, sizeof field, "%04lld", line.number);
    page += "<img src=\"./Images/" + escape(line.name, true) + ".jpg\">  " + field + " " +
            escape(line.name, false);
  }
  return page + "</body>\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Listings whole = run(data, size, std::size_t{1} << 30);
  // Reads of a size that puts block boundaries everywhere in turn.
  std::size_t most_per_read = 1 + (size == 0 ? 0 : data[0] % 61);
  Listings pieces = run(data, size, most_per_read);
  for (int i = 0; i < kListingCount; ++i) {
    check(whole.files[i] == pieces.files[i], "the same listings for any read size");
  }
  check(whole.warnings == pieces.warnings, "the same warnings for any read size");
  std::size_t lines = 0;
  for (std::size_t at = 0, lf; (lf = whole.warnings.find('\n', at)) != std::string::npos;
       at = lf + 1, ++lines) {
    check(lf - at <= kWarningWidth, "a warning fits an 80-column row");
  }
  check(lines <= kShownWarnings + 2, "at most 20 warnings, a count and the no-section line");

  auto file = [&](Listing which) { return whole.files[static_cast<int>(which)]; };
  std::vector<TextLine> by_house = parse_text_listing(file(Listing::kInfoStd));
  std::vector<TextLine> by_building = parse_text_listing(file(Listing::kInfoPlus));
  check(by_house.size() == by_building.size(), "both text listings list the same houses");
  check(static_cast<std::int64_t>(by_house.size()) <= whole.result.houses,
        "no more houses listed than seen");
  for (std::size_t i = 0; i < by_house.size(); ++i) {
    check(by_house[i].header == by_building[i].header && by_house[i].name == by_building[i].name,
          "both text listings list the same houses in the same order");
    check(by_house[i].number >= static_cast<long long>(i), "house numbers never fall behind");
    check(i == 0 || by_house[i].number > by_house[i - 1].number, "house numbers rise strictly");
    check(by_building[i].number >= by_house[i].number, "a building number is never below");
    check(i == 0 || by_building[i].number > by_building[i - 1].number,
          "building numbers rise strictly");
  }
  if (whole.result.houses == static_cast<std::int64_t>(by_house.size())) {
    // With every house listed, house numbers are exactly 0, 1, 2...
    for (std::size_t i = 0; i < by_house.size(); ++i) {
      check(by_house[i].number == static_cast<long long>(i), "house numbers run 0, 1, 2...");
    }
  }
  check(file(Listing::kImagesStd) == expected_page(by_house),
        "the STD gallery matches its text listing, names escaped");
  check(file(Listing::kImagesPlus) == expected_page(by_building),
        "the building gallery matches its text listing, names escaped");
  return 0;
}
