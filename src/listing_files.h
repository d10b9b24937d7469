// The four listings: their names, their byte formats, and the buffered
// streams that carry a run's houses into them. Nothing here touches the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "byte_streams.h"

namespace building_index {

// The bytes at the start of a line that the scan examines; no header and no
// name is ever longer.
inline constexpr std::size_t kExaminedLineBytes = 1023;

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
// The longest replacement a name's byte may get when escaped.
inline constexpr std::string_view kLongestEscape = "&quot;";
// Room an escaped name may need.
inline constexpr std::size_t kMaxEscapedName = kLongestEscape.size() * kExaminedLineBytes;
// Room any gallery entry needs.
inline constexpr std::size_t kMaxGalleryEntry = kBeforeSrc.size() + kMaxEscapedName +
                                                kAfterSrc.size() + kMaxNumberField +
                                                kAfterNumber.size() + kMaxEscapedName;

// Writes `number` in decimal, zero-padded to at least four digits.
// `number` must not be negative. Returns the length written.
std::size_t format_number(char* out, std::int64_t number);

// A number field kept as text: every house's number is the last one plus
// one, or plus a few where plates came between, which is a digit or two
// changed in place, not a division per digit.
class NumberText {
 public:
  // The field of `number`, as `format_number` writes it; valid until the
  // next call.
  std::string_view of(std::int64_t number);

 private:
  char digits_[kMaxNumberField] = {};
  std::size_t size_ = 0;
  std::int64_t value_ = -1000;  // no number yet: the first one is formatted
};

// Inline: two calls a house, each mostly one digit changed.
inline std::string_view NumberText::of(std::int64_t number) {
  // A few plates between two houses are a few steps.
  constexpr std::int64_t kMostSteps = 8;
  if (number <= value_ || number - value_ > kMostSteps) {
    size_ = format_number(digits_, number);
    value_ = number;
  }
  for (; value_ < number; ++value_) {
    std::size_t at = size_;
    while (at > 0 && digits_[at - 1] == '9') {
      digits_[--at] = '0';
    }
    if (at == 0) {  // 9999 became 0000: one digit more, "10000"
      std::memmove(digits_ + 1, digits_, size_++);
      digits_[0] = '1';
    } else {
      ++digits_[at - 1];
    }
  }
  return {digits_, size_};
}

// "NNNN <header>] [<name>.jpg]" and CR LF; header and name raw.
std::size_t format_text_line(char* out, std::string_view number_field, const HouseEntry& house);

// <img src="./Images/<src>.jpg">  NNNN <text>, where `src` and `text` are
// the name as escaped for the attribute and for the page text; no line end.
std::size_t format_gallery_entry(char* out, std::string_view number_field, std::string_view src,
                                 std::string_view text);

// Whether either escape below changes anything in `name`.
bool needs_escaping(std::string_view name);

// The name as it must appear inside the src attribute: percent-encodes
// "%", "#", "?" so the link names the picture file, then HTML-escapes.
// Returns the name itself when nothing needs escaping, else a view into
// `scratch` (kMaxEscapedName bytes for a name of up to kExaminedLineBytes).
std::string_view escape_for_src(char* scratch, std::string_view name);

// The name as it must appear in page text: HTML-escapes & < > " '.
// Returns the name itself or a view into `scratch`, as above.
std::string_view escape_for_text(char* scratch, std::string_view name);

// ---- Output streams ----------------------------------------------------------

// A large fixed buffer in front of a sink, so that the sink sees few big
// writes; two of them, so that one fills while the sink may still be
// writing the other.
class OutputStream {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;
  static_assert(kBufferSize >= kMaxGalleryEntry && kBufferSize >= kMaxTextListingLine);

  OutputStream();
  void attach(ByteSink* sink) { sink_ = sink; }

  // A place for at least `room` bytes (at most kBufferSize); `commit` says
  // how many were written there.
  char* reserve(std::size_t room);
  void commit(std::size_t written) { used_ += written; }
  void append(std::string_view bytes);

  // Passes the buffered bytes on to the sink; false if the sink failed.
  bool flush();
  // Flushes and completes the sink, even after a failure so that no file
  // stays open; false if anything failed.
  bool finish();
  bool failed() const { return failed_; }

 private:
  std::unique_ptr<char[]> buffers_;  // both, one after the other
  char* buffer_;                     // the one being filled
  std::size_t used_ = 0;
  ByteSink* sink_ = nullptr;
  bool failed_ = false;
};

// ---- The listing set ---------------------------------------------------------

enum class Listing { kInfoPlus, kImagesPlus, kInfoStd, kImagesStd };
inline constexpr int kListingCount = 4;

// The four file names, indexed by `Listing`, in the order the files are created.
inline constexpr std::string_view kListingNames[kListingCount] = {
    "_StaticInfoZORPlus.txt",
    "_StaticImagesZOPPlus.html",
    "_StaticInfoSTD.txt",
    "_StaticImagesSTD.html",
};

class ListingSet {
 public:
  // `sinks` are indexed by `Listing` and must outlive the set.
  explicit ListingSet(ByteSink* const (&sinks)[kListingCount]);

  OutputStream& stream(Listing which) { return streams_[static_cast<int>(which)]; }

  // Whether a write or close has failed; the scan stops early then.
  bool failed() const { return failed_; }
  // The first listing that failed, valid when `failed()`.
  Listing failed_listing() const { return failed_listing_; }

  // Records that `which` failed, keeping the first failure.
  void note_failure(Listing which);

  // The two numberings' fields, kept from one house to the next.
  NumberText& house_numbers() { return house_numbers_; }
  NumberText& building_numbers() { return building_numbers_; }

 private:
  OutputStream streams_[kListingCount];
  NumberText house_numbers_;
  NumberText building_numbers_;
  bool failed_ = false;
  Listing failed_listing_ = Listing::kInfoPlus;
};

// Writes both gallery heads.
void open_listings(ListingSet& listings);
// Appends one house to each of the four listings.
void write_house(ListingSet& listings, const HouseEntry& house);
// Completes the text listings, writes both gallery feet and completes the
// pages. Returns false if any write or close failed; see `ListingSet::failed`.
bool close_listings(ListingSet& listings);

}  // namespace building_index
