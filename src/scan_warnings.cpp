#include "scan_warnings.h"

#include <cinttypes>
#include <cstring>

#include "name_characters.h"
#include "platform.h"

namespace building_index {

std::size_t format_warning(char* out, std::int64_t line_number, std::string_view cause,
                           std::string_view line) {
  int printed = std::snprintf(out, kWarningWidth + 1, "%s:%" PRId64 ": %.*s: \"", kInputName.data(),
                              line_number, static_cast<int>(cause.size()), cause.data());
  std::size_t size = std::min(static_cast<std::size_t>(std::max(printed, 0)), kWarningWidth - 5);
  // The line as a text editor shows it: up to its first CR or LF, each
  // character as any message shows it (one "?" for a control or a byte
  // that is not UTF-8), whole or not at all.
  std::size_t text = std::min(line.find_first_of("\r\n"), line.size());
  const std::size_t room = kWarningWidth - 1;  // the closing quote's byte kept
  std::size_t cut = size;                      // where "..." goes if the rest does not fit
  bool whole = true;
  for (std::size_t at = 0; at < text;) {
    ShownCharacter character = shown_character(line.substr(at, text - at));
    std::size_t bytes = character.as_is ? character.length : 1;
    if (size + bytes > room) {
      size = cut;
      whole = false;
      break;
    }
    if (character.as_is) {
      std::memcpy(out + size, line.data() + at, bytes);
    } else {
      out[size] = '?';
    }
    size += bytes;
    at += character.length;
    cut = size + 3 <= room ? size : cut;
  }
  std::string_view end = whole ? "\"\n" : "...\"\n";
  std::memcpy(out + size, end.data(), end.size());
  return size + end.size();
}

Warnings::Warnings(std::FILE* out, const ByteSource& input)
    : out_(out), to_console_(out != nullptr && platform::is_console(out)), input_(input) {}

bool Warnings::shows_next() const {
  return out_ != nullptr && count_ < kShownWarnings && !input_.stopped();
}

// A warning that cannot be shown changes nothing the run writes.
void Warnings::warn(std::int64_t line_number, Cause cause, std::string_view line) {
  ++count_;
  if (line_number == 0) {
    return;  // not shown
  }
  char text[kWarningWidth + 8];
  std::size_t size =
      format_warning(text, line_number, kCauses[static_cast<std::size_t>(cause)].text, line);
  // A Windows console would show the quote's bytes in its own code page:
  // garbled. There, what is not ASCII shows as "?".
  if (to_console_) {
    std::replace_if(
        text, text + size, [](char c) { return (c & 0x80) != 0; }, '?');
  }
  (void)std::fwrite(text, 1, size, out_);
}

std::int64_t Warnings::finish(const ScanResult& result) {
  std::int64_t more = count_ - kShownWarnings;
  if (out_ != nullptr && more > 0 && !input_.stopped()) {
    (void)std::fprintf(out_, "%s: %" PRId64 " more line%s like these %s not shown\n",
                       kInputName.data(), more, more == 1 ? "" : "s", more == 1 ? "is" : "are");
  }
  if (result.no_section == NoSection::kSectionsFound) {
    return count_;
  }
  ++count_;
  if (result.no_section == NoSection::kNoHouseListed) {
    if (out_ != nullptr && !input_.stopped()) {
      (void)std::fprintf(out_, "%s: no house listed; the listings are empty\n", kInputName.data());
    }
    return count_;
  }
  const char* hint = result.no_section == NoSection::kNulBytes  ? "saved as UTF-16 (\"Unicode\")?"
                     : result.no_section == NoSection::kLoneCrs ? "lines ended by CR alone?"
                                                                : "the listings are empty";
  if (out_ != nullptr && !input_.stopped()) {
    (void)std::fprintf(out_, "%s: no house or plate section found; %s\n", kInputName.data(), hint);
  }
  return count_;
}

}  // namespace building_index
