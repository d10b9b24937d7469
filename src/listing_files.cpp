#include "listing_files.h"

#include <algorithm>
#include <cstring>

#include "name_characters.h"

namespace building_index {

namespace {

char* put(char* out, std::string_view bytes) {
  std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

using EscapeTable = std::array<std::string_view, 256>;

// Bytes beyond ASCII need work too: each is part of a character that is
// escaped whole. Their entries give the most room such a byte may take;
// they are never copied.
constexpr void mark_beyond_ascii(EscapeTable& table) {
  for (std::size_t byte = 0x80; byte < table.size(); ++byte) {
    table[byte] = kLongestEscape;
  }
}

constexpr EscapeTable make_text_escapes() {
  EscapeTable table{};
  table['&'] = "&amp;";
  table['<'] = "&lt;";
  table['>'] = "&gt;";
  table['"'] = "&quot;";
  table['\''] = "&#39;";
  mark_beyond_ascii(table);
  return table;
}

// In a URL "%" starts an escape, "#" a fragment and "?" a query; encoded,
// they stay part of the picture's file name.
constexpr EscapeTable make_src_escapes() {
  EscapeTable table = make_text_escapes();
  table['%'] = "%25";
  table['#'] = "%23";
  table['?'] = "%3F";
  return table;
}

constexpr EscapeTable kTextEscapes = make_text_escapes();
constexpr EscapeTable kSrcEscapes = make_src_escapes();

// The room kMaxEscapedName gives holds for every escape; the address's
// escapes take in the text's. A character beyond ASCII comes from one or
// two bytes of a code page (at most U+FFFF: "&#65535;" or three "%XX"), or
// from UTF-8 (three "%XX" for its two or three bytes, four for its four).
static_assert(std::ranges::all_of(make_src_escapes(), [](std::string_view replacement) {
  return replacement.size() <= kLongestEscape.size();
}));
static_assert(kLongestEscape.size() == 3 * std::string_view("%XX").size());

// "&#233;": the character's decimal reference.
char* put_reference(char* out, char32_t character) {
  char digits[8];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + character % 10);
    character /= 10;
  } while (character != 0);
  out = put(out, "&#");
  while (count > 0) {
    *out++ = digits[--count];
  }
  *out++ = ';';
  return out;
}

// "%C3%A9": the character's UTF-8 bytes, percent-encoded in capitals.
char* put_percent_utf8(char* out, char32_t character) {
  char bytes[4];
  std::size_t count = encode_utf8(character, bytes);
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  for (std::size_t i = 0; i < count; ++i) {
    *out++ = '%';
    auto byte = static_cast<unsigned char>(bytes[i]);
    *out++ = kHexDigits[byte >> 4];
    *out++ = kHexDigits[byte & 0xF];
  }
  return out;
}

using CharacterEscape = char* (*)(char* out, char32_t character);

std::string_view escape(char* scratch, std::string_view name, const EscapeTable& table,
                        CharacterEscape beyond_ascii) {
  // Most names need no escaping at all: they are used as they are.
  const auto* first = std::ranges::find_if(
      name, [&table](char byte) { return !table[static_cast<unsigned char>(byte)].empty(); });
  if (first == name.end()) {
    return name;
  }
  char* cursor = put(scratch, {name.begin(), first});
  // The bytes before `first` are ASCII, which UTF-8 and every code page
  // read alike, and none of them can begin a character of the rest.
  std::array<char32_t, kExaminedLineBytes> characters;
  std::size_t count = decode_name({first, name.end()}, characters.data());
  for (char32_t character : std::span(characters.data(), count)) {
    if (character >= 0x80) {
      cursor = beyond_ascii(cursor, character);
    } else if (table[character].empty()) {
      *cursor++ = static_cast<char>(character);
    } else {
      cursor = put(cursor, table[character]);
    }
  }
  return {scratch, static_cast<std::size_t>(cursor - scratch)};
}

constexpr bool is_gallery(Listing which) {
  return which == Listing::kImagesPlus || which == Listing::kImagesStd;
}

// The "Plus" listings carry the building number, the "STD" ones the house number.
constexpr bool is_plus(Listing which) {
  return which == Listing::kInfoPlus || which == Listing::kImagesPlus;
}

constexpr std::array<Listing, kListingCount> kListings = {Listing::kInfoPlus, Listing::kImagesPlus,
                                                          Listing::kInfoStd, Listing::kImagesStd};

}  // namespace

std::size_t format_number(char* out, std::int64_t number) {
  // The digits from the last, zeros once the number runs out, then turned round.
  std::size_t count = 0;
  auto value = static_cast<std::uint64_t>(number);
  do {
    out[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || count < 4);
  std::reverse(out, out + count);
  return count;
}

std::string_view escape_for_src(char* scratch, std::string_view name) {
  return escape(scratch, name, kSrcEscapes, put_percent_utf8);
}

std::string_view escape_for_text(char* scratch, std::string_view name) {
  return escape(scratch, name, kTextEscapes, put_reference);
}

std::size_t format_text_line(char* out, std::string_view number_field, const HouseEntry& house) {
  char* cursor = put(out, number_field);
  cursor = put(cursor, kAfterNumber);
  cursor = put(cursor, house.header);
  cursor = put(cursor, kAfterHeader);
  cursor = put(cursor, house.name);
  cursor = put(cursor, kAfterName);
  return static_cast<std::size_t>(cursor - out);
}

std::size_t format_gallery_entry(char* out, std::string_view number_field, std::string_view src,
                                 std::string_view text) {
  char* cursor = put(out, kBeforeSrc);
  cursor = put(cursor, src);
  cursor = put(cursor, kAfterSrc);
  cursor = put(cursor, number_field);
  cursor = put(cursor, kAfterNumber);
  cursor = put(cursor, text);
  return static_cast<std::size_t>(cursor - out);
}

// ---- OutputStream ------------------------------------------------------------

char* OutputStream::reserve(std::size_t room) {
  if (kBufferSize - used_ < room && !flush()) {
    return nullptr;
  }
  return failed_ ? nullptr : buffer_.get() + used_;
}

bool OutputStream::append(std::string_view bytes) {
  char* out = reserve(bytes.size());
  if (out != nullptr) {
    commit(static_cast<std::size_t>(put(out, bytes) - out));
  }
  return out != nullptr;
}

bool OutputStream::flush() {
  if (!failed_ && used_ != 0) {
    failed_ = !sink_.write(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }
  return !failed_;
}

bool OutputStream::finish() {
  bool flushed = flush();
  failed_ = !sink_.finish() || !flushed;
  return !failed_;
}

// ---- ListingSet --------------------------------------------------------------

ListingSet::ListingSet(std::span<ByteSink* const, kListingCount> sinks)
    : streams_{{OutputStream(*sinks[0]), OutputStream(*sinks[1]), OutputStream(*sinks[2]),
                OutputStream(*sinks[3])}} {}

void ListingSet::check(Listing which, bool ok) {
  if (!ok && !failed_) {
    failed_ = true;
    failed_listing_ = which;
  }
}

void open_listings(ListingSet& listings) {
  for (Listing which : {Listing::kImagesPlus, Listing::kImagesStd}) {
    listings.check(which, listings.streams_[static_cast<int>(which)].append(kGalleryHead));
  }
}

void write_house(ListingSet& listings, const HouseEntry& house) {
  char house_number[kMaxNumberField];
  char building_number[kMaxNumberField];
  std::string_view house_field(house_number, format_number(house_number, house.house_number));
  std::string_view building_field(building_number,
                                  format_number(building_number, house.building_number));
  // The escaped names live here, for as long as the views into them.
  char src_scratch[kMaxEscapedName];
  char text_scratch[kMaxEscapedName];
  std::string_view src = escape_for_src(src_scratch, house.name);
  // The text's escapes are some of the address's: a name that needs none
  // there needs none here.
  std::string_view text =
      src.data() == house.name.data() ? house.name : escape_for_text(text_scratch, house.name);

  for (Listing which : kListings) {
    std::string_view number = is_plus(which) ? building_field : house_field;
    OutputStream& stream = listings.streams_[static_cast<int>(which)];
    char* out = stream.reserve(is_gallery(which) ? kMaxGalleryEntry : kMaxTextListingLine);
    listings.check(which, out != nullptr);
    if (out == nullptr) {
      return;
    }
    stream.commit(is_gallery(which) ? format_gallery_entry(out, number, src, text)
                                    : format_text_line(out, number, house));
  }
}

bool close_listings(ListingSet& listings) {
  for (Listing which : kListings) {
    OutputStream& stream = listings.streams_[static_cast<int>(which)];
    bool written = !is_gallery(which) || stream.append(kGalleryFoot);
    // Finished even after a failure, so that no file stays open.
    listings.check(which, stream.finish() && written);
  }
  return !listings.failed();
}

}  // namespace building_index
