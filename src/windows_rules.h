// What the tool makes of two of Windows' own rules, decided here, in
// portable code, so that a table of tests reaches every case on any system:
// platform_windows.cpp and the run only apply them.
#pragma once

#include <string>

namespace building_index {

// Windows reads `\"` on a command line as a quote that is part of the
// argument, so a quoted folder that ends in a backslash (`"C:\My Town\"`,
// as PowerShell completes a name with a space) arrives as `C:\My Town"`,
// and a quoted drive root as `C:"`. No Windows name can hold a `"`: one at
// the end was the backslash the user typed.
inline std::string argument_as_typed(std::string argument) {
  if (!argument.empty() && argument.back() == '"') {
    argument.back() = '\\';
  }
  return argument;
}

// Whether a removal that took a file's read-only mark off puts it back: where
// the delete failed, and where the file keeps another name (a kept old
// listing saved by a hard link), whose mark it is too. The count of links is
// the one read before the delete: once a name is marked for deletion, NTFS
// no longer counts it.
constexpr bool read_only_mark_put_back(bool mark_taken_off, bool delete_failed,
                                       unsigned long links_before) {
  return mark_taken_off && (delete_failed || links_before > 1);
}

}  // namespace building_index
