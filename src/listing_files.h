// The four listings: their names, their byte formats, and the buffered
// streams that carry a run's houses into them. Nothing here touches the disk.
//
// Calling sequence: make a ListingSet over four sinks (indexed by Listing),
// `open_listings` once, `write_house` once per house, `close_listings` once.
// A failed write stops nothing by itself: the set remembers the first
// listing that failed, and the scan stops when it sees `failed()`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "byte_streams.h"
#include "name_characters.h"

namespace building_index {

// One house section, handed from the scan to the listings. Both strings are
// views into the scan's buffer and are valid only during `write_house`.
struct HouseEntry {
  std::string_view header;  // the line up to, not including, the "]" ending the name
  std::string_view name;    // the bytes after "House$" up to that "]"
  std::int64_t house_number;
  std::int64_t building_number;
};

// ---- Formats: pure functions writing into a caller's buffer ------------------

inline constexpr std::string_view kGalleryHead = "<head>\r\n</head>\r\n<body>\r\n";
inline constexpr std::string_view kGalleryFoot = "</body>\r\n";

// The fixed pieces of a text-listing line: "NNNN <header>] [<name>.jpg]" CR LF.
inline constexpr std::string_view kAfterNumber = " ";
inline constexpr std::string_view kAfterHeader = "] [";
inline constexpr std::string_view kAfterName = ".jpg]\r\n";
// The fixed pieces of a gallery entry: <img src="./Images/<src>.jpg">  NNNN <text>.
inline constexpr std::string_view kBeforeSrc = "<img src=\"./Images/";
inline constexpr std::string_view kAfterSrc = ".jpg\">  ";

// Room any number field needs: 19 digits of a 64-bit value.
inline constexpr std::size_t kMaxNumberField = 20;
// Room any text-listing line needs.
inline constexpr std::size_t kMaxTextListingLine = kMaxNumberField + kAfterNumber.size() +
                                                   kExaminedLineBytes + kAfterHeader.size() +
                                                   kExaminedLineBytes + kAfterName.size();
// The most room a name's byte may take once escaped: a byte of a
// single-byte code page may stand for a character of three UTF-8 bytes,
// each written "%XX" in the address (Windows-1252's 80 is U+20AC).
inline constexpr std::string_view kLongestEscape = "%E2%82%AC";
// Room an escaped name may need.
inline constexpr std::size_t kMaxEscapedName = kLongestEscape.size() * kExaminedLineBytes;
// Room any gallery entry needs.
inline constexpr std::size_t kMaxGalleryEntry = kBeforeSrc.size() + kMaxEscapedName +
                                                kAfterSrc.size() + kMaxNumberField +
                                                kAfterNumber.size() + kMaxEscapedName;

// Writes `number` in decimal, zero-padded to at least four digits.
// `number` must not be negative. Returns the length written.
std::size_t format_number(char* out, std::int64_t number);

// "NNNN <header>] [<name>.jpg]" and CR LF; header and name raw.
std::size_t format_text_line(char* out, std::string_view number_field, const HouseEntry& house);

// <img src="./Images/<src>.jpg">  NNNN <text>, where `src` and `text` are
// the name as escaped for the attribute and for the page text; no line end.
std::size_t format_gallery_entry(char* out, std::string_view number_field, std::string_view src,
                                 std::string_view text);

// Both escapes keep the gallery pages pure ASCII, so that no browser's
// guess at their encoding can change a name: they work on the name's
// characters (see decode_name), and write each one beyond ASCII as below.

// The name as it must appear inside the src attribute: percent-encodes
// "%", "#", "?" so the link names the picture file, and each character
// beyond ASCII as its UTF-8 bytes ("%C3%A9"), then HTML-escapes.
// Returns the name itself when nothing needs escaping, else a view into
// `scratch` (kMaxEscapedName bytes for a name of up to kExaminedLineBytes).
std::string_view escape_for_src(char* scratch, std::string_view name);

// The name as it must appear in page text: HTML-escapes & < > " ', and
// writes each character beyond ASCII as a decimal reference ("&#233;").
// Returns the name itself or a view into `scratch`, as above.
std::string_view escape_for_text(char* scratch, std::string_view name);

// ---- Output streams ----------------------------------------------------------

// A fixed buffer in front of a sink, so that the sink sees few big writes.
class OutputStream {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;
  static_assert(kBufferSize >= kMaxGalleryEntry && kBufferSize >= kMaxTextListingLine);

  explicit OutputStream(ByteSink& sink) : buffer_(new char[kBufferSize]), sink_(sink) {}

  // A place for at least `room` bytes (at most kBufferSize), or null when
  // the sink failed; `commit` says how many were written there.
  char* reserve(std::size_t room);
  void commit(std::size_t written) { used_ += written; }
  // False when the sink failed, now or before.
  bool append(std::string_view bytes);
  // Passes the buffered bytes on and finishes the sink, even after a
  // failure, so that no file stays open; false if anything failed.
  bool finish();

 private:
  bool flush();

  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  ByteSink& sink_;
  bool failed_ = false;
};

// ---- The listing set ---------------------------------------------------------

// The four listings, in the one order used everywhere: the order in which
// they are created, written, finished and put in place.
enum class Listing { kInfoPlus, kImagesPlus, kInfoStd, kImagesStd };
inline constexpr int kListingCount = 4;

inline constexpr std::array<std::string_view, kListingCount> kListingNames = {
    "_StaticInfoZORPlus.txt",
    "_StaticImagesZOPPlus.html",
    "_StaticInfoSTD.txt",
    "_StaticImagesSTD.html",
};

class ListingSet {
 public:
  // `sinks` are indexed by `Listing` and must outlive the set.
  explicit ListingSet(std::span<ByteSink* const, kListingCount> sinks);

  // Whether a write or finish has failed; the scan stops early then.
  bool failed() const { return failed_; }
  // The first listing that failed, valid when `failed()`.
  Listing failed_listing() const { return failed_listing_; }

 private:
  friend void open_listings(ListingSet& listings);
  friend void write_house(ListingSet& listings, const HouseEntry& house);
  friend bool close_listings(ListingSet& listings);

  // cppcheck-suppress unusedPrivateFunction ; the friend functions above call it
  void check(Listing which, bool ok);

  std::array<OutputStream, kListingCount> streams_;
  bool failed_ = false;
  Listing failed_listing_ = Listing::kInfoPlus;
};

// Writes both gallery heads.
void open_listings(ListingSet& listings);
// Appends one house to each of the four listings.
void write_house(ListingSet& listings, const HouseEntry& house);
// Writes both gallery feet and finishes the four streams. Returns false if
// any write or finish failed; see `ListingSet::failed`.
bool close_listings(ListingSet& listings);

}  // namespace building_index
