#include "listing_files.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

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

// The same bytes as a list, for compares many bytes at a time.
constexpr std::size_t kSpecialByteCount = std::ranges::count(kSpecialBytes, true);
constexpr std::array<char, kSpecialByteCount> make_special_list() {
  std::array<char, kSpecialByteCount> list{};
  std::size_t count = 0;
  for (std::size_t byte = 0; byte < kSpecialBytes.size(); ++byte) {
    if (kSpecialBytes[byte]) {
      list[count++] = static_cast<char>(byte);
    }
  }
  return list;
}
constexpr std::array<char, kSpecialByteCount> kSpecialList = make_special_list();
// The short names' compares below fill unused lanes with zeros.
static_assert(!kSpecialBytes[0]);

#if defined(__SSE2__)
// The lanes of `bytes` that hold a special byte, as a bit mask.
int special_lanes(__m128i bytes) {
  __m128i hits = _mm_setzero_si128();
  for (char special : kSpecialList) {
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(special)));
  }
  return _mm_movemask_epi8(hits);
}

template <typename Word>
Word load(const char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}
#endif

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

bool needs_escaping(std::string_view name) {
  const char* at = name.data();
  std::size_t size = name.size();
#if defined(__SSE2__)
  // Most names are a few bytes to a few dozen, of any length: whole
  // compares that overlap at the end, instead of a loop over the bytes
  // whose exit the processor must guess.
  if (size >= 16) {
    for (; size > 16; at += 16, size -= 16) {
      if (special_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))) != 0) {
        return true;
      }
    }
    return special_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + size - 16))) != 0;
  }
  if (size >= 8) {
    return special_lanes(
               _mm_set_epi64x(load<std::int64_t>(at), load<std::int64_t>(at + size - 8))) != 0;
  }
  if (size >= 4) {
    return special_lanes(
               _mm_set_epi32(0, 0, load<std::int32_t>(at), load<std::int32_t>(at + size - 4))) != 0;
  }
#endif
  return std::any_of(at, at + size,
                     [](char byte) { return kSpecialBytes[static_cast<unsigned char>(byte)]; });
}

std::string_view escape_for_src(char* scratch, std::string_view name) {
  return escape(scratch, name, kSrcEscapes);
}

std::string_view escape_for_text(char* scratch, std::string_view name) {
  return escape(scratch, name, kTextEscapes);
}

namespace {

// The formats, inlined into `write_house`, which makes four entries a house.
[[gnu::always_inline]] inline std::size_t text_line(char* out, std::string_view number_field,
                                                    const HouseEntry& house) {
  char* cursor = put(out, number_field);
  cursor = put(cursor, kAfterNumber);
  cursor = put(cursor, house.header);
  cursor = put(cursor, kAfterHeader);
  cursor = put(cursor, house.name);
  cursor = put(cursor, kAfterName);
  return static_cast<std::size_t>(cursor - out);
}

[[gnu::always_inline]] inline std::size_t gallery_entry(char* out, std::string_view number_field,
                                                        std::string_view src,
                                                        std::string_view text) {
  char* cursor = put(out, kBeforeSrc);
  cursor = put(cursor, src);
  cursor = put(cursor, kAfterSrc);
  cursor = put(cursor, number_field);
  cursor = put(cursor, kAfterNumber);
  cursor = put(cursor, text);
  return static_cast<std::size_t>(cursor - out);
}

}  // namespace

std::size_t format_text_line(char* out, std::string_view number_field, const HouseEntry& house) {
  return text_line(out, number_field, house);
}

std::size_t format_gallery_entry(char* out, std::string_view number_field, std::string_view src,
                                 std::string_view text) {
  return gallery_entry(out, number_field, src, text);
}

// ---- OutputStream ------------------------------------------------------------

OutputStream::OutputStream() : buffers_(new char[2 * kBufferSize]), buffer_(buffers_.get()) {}

char* OutputStream::reserve(std::size_t room) {
  if (kBufferSize - used_ < room && !flush()) {
    return nullptr;
  }
  return buffer_ + used_;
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
  if (used_ == 0) {
    return true;
  }
  if (!sink_->write(std::string_view(buffer_, used_))) {
    failed_ = true;
    return false;
  }
  // The sink may still be reading the bytes just handed over.
  buffer_ = buffer_ == buffers_.get() ? buffers_.get() + kBufferSize : buffers_.get();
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
  if (needs_escaping(house.name)) {
    src = escape_for_src(src_scratch, house.name);
    text = escape_for_text(text_scratch, house.name);
  }

  char* std_line = reserve(listings, Listing::kInfoStd, kMaxTextListingLine);
  char* std_entry = reserve(listings, Listing::kImagesStd, kMaxGalleryEntry);
  char* plus_line = reserve(listings, Listing::kInfoPlus, kMaxTextListingLine);
  char* plus_entry = reserve(listings, Listing::kImagesPlus, kMaxGalleryEntry);
  if (std_line == nullptr || std_entry == nullptr || plus_line == nullptr ||
      plus_entry == nullptr) {
    return;
  }
  // Each of the four is formatted from the pieces themselves; taking the
  // shared part from an entry just written was measured no faster.
  listings.stream(Listing::kInfoStd).commit(text_line(std_line, house_number, house));
  listings.stream(Listing::kInfoPlus).commit(text_line(plus_line, building_number, house));
  listings.stream(Listing::kImagesStd).commit(gallery_entry(std_entry, house_number, src, text));
  listings.stream(Listing::kImagesPlus)
      .commit(gallery_entry(plus_entry, building_number, src, text));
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
