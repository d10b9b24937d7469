// The picture check (--check-pictures): whether the picture the gallery
// pages link for each listed house is there, in the folder Images beside
// the listings, told on standard output a line a missing picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "building_scan.h"

namespace building_index {

inline constexpr std::string_view kPictureFolder = "Images";
// The status of a run whose listings are in place but some of whose
// pictures are missing.
inline constexpr int kSomePicturesMissing = 3;

// The path of the picture that the gallery's link "./Images/<name>.jpg"
// leads to, resolved as a browser resolves it: the name's characters as
// the gallery decodes them (decode_name), in UTF-8; tabs and CRs dropped;
// "/" and "\" both separators; "." and ".." parts resolved, the latter
// also past Images. Written into `path` with `separator` between parts.
void picture_path(std::string_view name, char separator, std::string& path);

// Whether no Windows file can have `path` (parts between `separator`s): a
// part holds one of <>:"|?* or a control character, or is a reserved
// device name (CON, NUL, COM1...) with or without an extension, or a
// folder part ends in a dot or a space.
bool no_windows_file_can_be_named(std::string_view path, char separator);

// The report's lines, each with its LF. `path` and `near_miss` as
// picture_path makes them; `near_miss` empty where no other picture of
// the name is there.
std::string missing_picture_line(std::int64_t line_number, std::string_view path,
                                 std::string_view near_miss);
std::string windows_name_line(std::int64_t line_number, std::string_view path);
// The last line: the count of missing pictures; where `folder_problem`
// says why no picture can be there, every house is counted, with it.
std::string count_line(std::int64_t missing, std::int64_t houses,
                       std::string_view folder_problem = {});

// The check over a run's scan: one look a listed house, a few more for one
// whose picture is missing.
class PictureCheck final : public ListedHouses {
 public:
  // Looks at the folder Images, in the working folder, once.
  explicit PictureCheck(std::FILE* report);

  bool listed(const HouseEntry& house) override;
  void at_line(std::int64_t line_number) override;
  // Writes the last line; returns 0 where every picture is there, else
  // kSomePicturesMissing.
  int finish();

 private:
  std::FILE* report_;
  std::string folder_problem_;  // why no picture can be there; empty if none
  std::int64_t houses_ = 0;
  std::int64_t missing_ = 0;
  std::string path_;       // the picture of the last house listed
  std::string near_miss_;  // a name tried in its stead
};

}  // namespace building_index
