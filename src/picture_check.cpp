/*
 * Checks, for --check-pictures, that each house's picture file exists where its gallery link
 * points. The constructor looks at the picture folder once and records any problem with it. listed
 * counts each house, writes the path its link resolves to into path_, and returns true only where
 * that file is not readable. at_line then reports that house from the same path_, so it must
 * follow a listed call that returned true. finish writes the count line and returns the exit
 * status. picture_path resolves a link as a browser reads it: it decodes the name, turns
 * backslashes into slashes and resolves "." and ".." parts.
 */
#include "picture_check.h"

#include <algorithm>
#include <array>
#include <span>

#include "messages.h"
#include "name_characters.h"
#include "platform.h"

namespace building_index {

namespace {

// The separator the check's paths are looked up and shown with.
#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

constexpr std::string_view kLinkedExtension = ".jpg";
// Where the linked picture is missing, the names tried in its stead.
constexpr std::array<std::string_view, 9> kOtherExtensions = {
    ".jpeg", ".png", ".gif", ".webp", ".JPG", ".JPEG", ".PNG", ".GIF", ".WEBP"};

// Whether `stem` (a part up to its first dot, trailing spaces dropped)
// names a device on Windows, in any letter case.
bool is_device_name(std::string_view stem) {
  // Only ASCII letters change case, so the UTF-8 superscript digits below compare as their raw
  // bytes.
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  std::string name(stem.size(), '\0');
  std::ranges::transform(stem, name.begin(), upper);
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL") {
    return true;
  }
  if (!name.starts_with("COM") && !name.starts_with("LPT")) {
    return false;
  }
  // A digit, or a superscript one, two or three.
  std::string_view number = std::string_view(name).substr(3);
  // Exactly one character must follow "COM" or "LPT": "com3" matches, but "COM10" does not.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool no_windows_file_can_have_part(std::string_view part, bool folder) {
  if (part == "..") {
    return false;  // the way up, past the folder of the listings
  }
  // A control byte below 0x20 or any of < > : " | ? * rules the part out.
  if (std::ranges::any_of(part, [](char c) {
        return static_cast<unsigned char>(c) < 0x20 ||
               std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
      })) {
    return true;
  }
  // The device check looks at the part up to its first dot, with trailing spaces dropped, so "nul
  // .txt" is checked as "nul".
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') {
    stem.remove_suffix(1);
  }
  // Only folder parts are also ruled out for ending in a dot or a space.
  return is_device_name(stem) ||
         (folder && !part.empty() && (part.back() == '.' || part.back() == ' '));
}

std::string houses_counted(std::int64_t missing, std::int64_t houses) {
  // One missing picture takes "has": "1 of 5 houses has no picture".
  return std::to_string(missing) + " of " + std::to_string(houses) +
         (missing == 1 ? " houses has no picture" : " houses have no picture");
}

}  // namespace

void picture_path(std::string_view name, char separator, std::string& path) {
  // decode_name writes at most one character per byte, so any name of up to kExaminedLineBytes
  // fits.
  std::array<char32_t, kExaminedLineBytes> characters;
  std::size_t count = decode_name(name, characters.data());
  // The link's text; a browser drops tabs and line ends from a link.
  std::string link(kPictureFolder);
  link += '/';
  for (char32_t character : std::span(characters.data(), count)) {
    // Tabs and carriage returns are left out, and a backslash becomes "/", so it separates parts
    // as a slash does.
    if (character != '\t' && character != '\r') {
      char bytes[4];
      link.append(bytes, encode_utf8(character == '\\' ? '/' : character, bytes));
    }
  }
  link += kLinkedExtension;
  // Each part in turn, a separator after each but the last; ".." takes
  // back the last part, or where there is none left, stays.
  path.clear();
  // For example, with separator "/" and the name "a/../../b", the parts are the folder, "a", ".."
  // and "..". The path goes from "folder/" to "folder/a/", back to "folder/", then to "", and
  // finally becomes "b.jpg".
  std::size_t begin = 0;
  for (std::size_t end = link.find('/'); end != std::string::npos;
       begin = end + 1, end = link.find('/', begin)) {
    std::string_view part(link.data() + begin, end - begin);
    // last is the path's final part, without its trailing separator. Where no separator is left,
    // find_last_of gives npos, npos + 1 wraps to 0, and the whole remainder is taken.
    std::string_view last = std::string_view(path).substr(0, path.empty() ? 0 : path.size() - 1);
    last = last.substr(last.find_last_of(separator) + 1);
    if (part == "..") {
      // A ".." that has nothing left to take back, or that follows another "..", is kept, so the
      // path climbs above the listings' folder.
      if (path.empty() || last == "..") {
        (path += "..") += separator;
      } else {
        // Drops the last part together with its separator.
        path.resize(path.size() - last.size() - 1);
      }
    } else if (part != ".") {
      (path += part) += separator;
    }
  }
  // The final part, which ends in ".jpg", gets no separator after it.
  path += std::string_view(link).substr(begin);
}

bool no_windows_file_can_be_named(std::string_view path, char separator) {
  std::size_t begin = 0;
  for (std::size_t end = path.find(separator); end != std::string_view::npos;
       begin = end + 1, end = path.find(separator, begin)) {
    // Every part before the last is checked as a folder.
    if (no_windows_file_can_have_part(path.substr(begin, end - begin), true)) {
      return true;
    }
  }
  return no_windows_file_can_have_part(path.substr(begin), false);
}

std::string missing_picture_line(std::int64_t line_number, std::string_view path,
                                 std::string_view near_miss) {
  std::string line = std::string(kInputName) + ":" + std::to_string(line_number) +
                     ": no picture: " + printable(path);
  if (!near_miss.empty()) {
    line += " (" + printable(near_miss) + " is there; the page links " +
            std::string(kLinkedExtension) + ")";
  }
  return line + "\n";
}

std::string windows_name_line(std::int64_t line_number, std::string_view path) {
  return std::string(kInputName) + ":" + std::to_string(line_number) +
         ": no Windows file can be named \"" + printable(path) + "\"; rename the section\n";
}

std::string count_line(std::int64_t missing, std::int64_t houses, std::string_view folder_problem) {
  if (!folder_problem.empty()) {
    // With a folder problem, every house counts as missing, for example "5 of 5 houses have no
    // picture: there is no folder X".
    return houses_counted(houses, houses) + ": " + std::string(folder_problem) + "\n";
  }
  if (missing == 0) {
    return (houses == 1 ? std::string("the 1 house has its picture in ")
                        : "all " + std::to_string(houses) + " houses have their picture in ") +
           std::string(kPictureFolder) + "\n";
  }
  return houses_counted(missing, houses) + " in " + std::string(kPictureFolder) + "\n";
}

PictureCheck::PictureCheck(std::FILE* report) : report_(report) {
  using Holds = platform::ExistingName::Holds;
  const std::string folder(kPictureFolder);
  Holds holds = Holds::kNothing;
  // can_look_into runs only for a folder, and an error from either call becomes the problem.
  std::error_code error = platform::what_is_at(folder, holds);
  if (!error && holds == Holds::kFolder) {
    error = platform::can_look_into(folder);
  }
  if (error) {
    folder_problem_ =
        "cannot read the folder " + folder + ": " + printable(platform::error_text(error));
  } else if (holds == Holds::kNothing) {
    folder_problem_ = "there is no folder " + folder;
  } else if (holds != Holds::kFolder) {
    folder_problem_ = folder + " is not a folder";
  }
}

bool PictureCheck::listed(const HouseEntry& house) {
  ++houses_;
  if (!folder_problem_.empty()) {
    return false;  // said once, at the end
  }
  picture_path(house.name, kSeparator, path_);
  if (platform::is_readable_file(path_)) {
    return false;
  }
  ++missing_;
  return true;
}

void PictureCheck::at_line(std::int64_t line_number) {
  // A path no Windows file can have is reported as such, and no near miss is looked for.
  if (no_windows_file_can_be_named(path_, kSeparator)) {
    platform::write_text(report_, windows_name_line(line_number, path_));
    return;
  }
  near_miss_.clear();
  for (std::string_view extension : kOtherExtensions) {
    // Swaps ".jpg" for each other extension in order, keeping the first one that is readable.
    // Otherwise near_miss_ ends up empty.
    near_miss_.assign(path_, 0, path_.size() - kLinkedExtension.size()) += extension;
    if (platform::is_readable_file(near_miss_)) {
      break;
    }
    near_miss_.clear();
  }
  platform::write_text(report_, missing_picture_line(line_number, path_, near_miss_));
}

int PictureCheck::finish() {
  platform::write_text(report_, count_line(missing_, houses_, folder_problem_));
  // With a folder problem, the run counts as passing only where there were no houses at all.
  bool all_there = folder_problem_.empty() ? missing_ == 0 : houses_ == 0;
  return all_there ? 0 : kSomePicturesMissing;
}

}  // namespace building_index
