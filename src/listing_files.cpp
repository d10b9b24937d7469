#include "listing_files.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace building_index {

namespace {

// `size` bytes, from kMove to twice that, in two fixed moves that overlap.
template <std::size_t kMove>
void two_moves(char* out, const char* from, std::size_t size) {
  std::memcpy(out, from, kMove);
  std::memcpy(out + size - kMove, from + size - kMove, kMove);
}

// A piece of a listing is mostly a few dozen bytes, where a call to memcpy
// costs more than the copy: up to 64 bytes are moved inline.
[[gnu::always_inline]] inline char* put(char* out, std::string_view bytes) {
  const char* from = bytes.data();
  const std::size_t size = bytes.size();
  if (size > 64) {
    std::memcpy(out, from, size);
  } else if (size >= 32) {
    two_moves<32>(out, from, size);
  } else if (size >= 16) {
    two_moves<16>(out, from, size);
  } else if (size >= 8) {
    two_moves<8>(out, from, size);
  } else if (size >= 4) {
    two_moves<4>(out, from, size);
  } else {
    for (std::size_t i = 0; i < size; ++i) {
      out[i] = from[i];
    }
  }
  return out + size;
}

using EscapeTable = std::array<std::string_view, 256>;

constexpr EscapeTable make_text_escapes() {
  EscapeTable table{};
  table['&'] = "&amp;";
  table['<'] = "&lt;";
  table['>'] = "&gt;";
  table['"'] = "&quot;";
  table['\''] = "&#39;";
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

// The room kMaxEscapedName gives holds for every escape.
constexpr bool fits_longest_escape(const EscapeTable& table) {
  return std::ranges::all_of(table, [](std::string_view replacement) {
    return replacement.size() <= kLongestEscape.size();
  });
}
static_assert(fits_longest_escape(make_src_escapes()) && fits_longest_escape(make_text_escapes()));

// Which bytes the src escapes touch: the text escapes touch a subset.
constexpr std::array<bool, 256> make_special_bytes() {
  std::array<bool, 256> special{};
  for (std::size_t byte = 0; byte < special.size(); ++byte) {
    special[byte] = !kSrcEscapes[byte].empty();
  }
  return special;
}

constexpr std::array<bool, 256> kSpecialBytes = make_special_bytes();

std::string_view escape(char* scratch, std::string_view name, const EscapeTable& table) {
  // Most names need no escaping at all.
  std::size_t plain = 0;
  while (plain < name.size() && !kSpecialBytes[static_cast<unsigned char>(name[plain])]) {
    ++plain;
  }
  if (plain == name.size()) {
    return name;
  }
  char* cursor = put(scratch, name.substr(0, plain));
  for (char byte : name.substr(plain)) {
    std::string_view replacement = table[static_cast<unsigned char>(byte)];
    if (replacement.empty()) {
      *cursor++ = byte;
    } else {
      cursor = put(cursor, replacement);
    }
  }
  return std::string_view(scratch, static_cast<std::size_t>(cursor - scratch));
}

}  // namespace

std::size_t format_number(char* out, std::int64_t number) {
  char digits[kMaxNumberField];
  std::size_t count = 0;
  auto value = static_cast<std::uint64_t>(number);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < 4) {
    digits[count++] = '0';
  }
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = digits[count - 1 - i];
  }
  return count;
}

std::string_view escape_for_src(char* scratch, std::string_view name) {
  return escape(scratch, name, kSrcEscapes);
}

std::string_view escape_for_text(char* scratch, std::string_view name) {
  return escape(scratch, name, kTextEscapes);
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

OutputStream::OutputStream() : buffer_(new char[kBufferSize]) {}

char* OutputStream::reserve(std::size_t room) {
  if (kBufferSize - used_ < room && !flush()) {
    return nullptr;
  }
  return buffer_.get() + used_;
}

void OutputStream::append(std::string_view bytes) {
  if (char* out = reserve(bytes.size())) {
    commit(static_cast<std::size_t>(put(out, bytes) - out));
  }
}

bool OutputStream::flush() {
  if (failed_) {
    return false;
  }
  if (used_ != 0 && !sink_->write(std::string_view(buffer_.get(), used_))) {
    failed_ = true;
    return false;
  }
  used_ = 0;
  return true;
}

bool OutputStream::finish() {
  bool flushed = flush();
  bool finished = sink_->finish();
  return flushed && finished;
}

// ---- ListingSet --------------------------------------------------------------

ListingSet::ListingSet(ByteSink* const (&sinks)[kListingCount]) {
  for (int i = 0; i < kListingCount; ++i) {
    streams_[i].attach(sinks[i]);
  }
}

void ListingSet::note_failure(Listing which) {
  if (!failed_) {
    failed_ = true;
    failed_listing_ = which;
  }
}

namespace {

// A failed stream stops the scan; the set remembers which failed first.
void check(ListingSet& listings, Listing which, bool ok) {
  if (!ok) {
    listings.note_failure(which);
  }
}

// Room in `which` for `room` bytes, or null when the stream failed.
char* reserve(ListingSet& listings, Listing which, std::size_t room) {
  char* out = listings.stream(which).reserve(room);
  check(listings, which, out != nullptr);
  return out;
}

void append(ListingSet& listings, Listing which, std::string_view bytes) {
  OutputStream& stream = listings.stream(which);
  stream.append(bytes);
  check(listings, which, !stream.failed());
}

void finish(ListingSet& listings, Listing which) {
  check(listings, which, listings.stream(which).finish());
}

}  // namespace

void open_listings(ListingSet& listings) {
  append(listings, Listing::kImagesStd, kGalleryHead);
  append(listings, Listing::kImagesPlus, kGalleryHead);
}

void write_house(ListingSet& listings, const HouseEntry& house) {
  std::string_view house_number = listings.house_numbers().of(house.house_number);
  std::string_view building_number = listings.building_numbers().of(house.building_number);
  // Each name is escaped once, for both pages; most names need nothing.
  // The escaped names live here, for as long as the views into them.
  // cppcheck-suppress variableScope
  char src_scratch[kMaxEscapedName];
  // cppcheck-suppress variableScope
  char text_scratch[kMaxEscapedName];
  std::string_view src = house.name;
  std::string_view text = house.name;
  if (std::ranges::any_of(
          house.name, [](char byte) { return kSpecialBytes[static_cast<unsigned char>(byte)]; })) {
    src = escape_for_src(src_scratch, house.name);
    text = escape_for_text(text_scratch, house.name);
  }

  // The house-numbered entries are formatted; the building-numbered ones
  // differ only in the number, and take the rest from them.
  char* std_line = reserve(listings, Listing::kInfoStd, kMaxTextListingLine);
  char* std_entry = reserve(listings, Listing::kImagesStd, kMaxGalleryEntry);
  char* plus_line = reserve(listings, Listing::kInfoPlus, kMaxTextListingLine);
  char* plus_entry = reserve(listings, Listing::kImagesPlus, kMaxGalleryEntry);
  if (std_line == nullptr || std_entry == nullptr || plus_line == nullptr ||
      plus_entry == nullptr) {
    return;
  }
  std::size_t line_size = format_text_line(std_line, house_number, house);
  std::size_t line_rest = line_size - house_number.size();
  char* cursor = put(plus_line, building_number);
  put(cursor, std::string_view(std_line + house_number.size(), line_rest));
  listings.stream(Listing::kInfoStd).commit(line_size);
  listings.stream(Listing::kInfoPlus).commit(building_number.size() + line_rest);

  std::size_t entry_size = format_gallery_entry(std_entry, house_number, src, text);
  std::size_t entry_head = kBeforeSrc.size() + src.size() + kAfterSrc.size();
  std::size_t entry_rest = entry_size - entry_head - house_number.size();
  cursor = put(plus_entry, std::string_view(std_entry, entry_head));
  cursor = put(cursor, building_number);
  put(cursor, std::string_view(std_entry + entry_head + house_number.size(), entry_rest));
  listings.stream(Listing::kImagesStd).commit(entry_size);
  listings.stream(Listing::kImagesPlus).commit(entry_head + building_number.size() + entry_rest);
}

bool close_listings(ListingSet& listings) {
  finish(listings, Listing::kInfoStd);
  finish(listings, Listing::kInfoPlus);
  append(listings, Listing::kImagesStd, kGalleryFoot);
  append(listings, Listing::kImagesPlus, kGalleryFoot);
  finish(listings, Listing::kImagesStd);
  finish(listings, Listing::kImagesPlus);
  return !listings.failed();
}

}  // namespace building_index
