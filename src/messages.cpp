#include "messages.h"

#include <algorithm>
#include <cstring>

#include "name_characters.h"

namespace building_index {

namespace {

// What the tool takes on its command line, for a refusal.
constexpr const char* kAccepted =
    "give static.ini, the folder that holds it, or nothing for the folder it runs in; nothing "
    "was changed (--help tells more)";

// A view for printf's "%.*s": its length (our texts are short) and its bytes.
int width(std::string_view view) {
  return static_cast<int>(view.size());
}
const char* text(std::string_view view) {
  return view.empty() ? "" : view.data();
}

// "building-index: <input><what>", for an input the run could not use.
int say_about_input(std::FILE* out, std::string_view input_name, const char* what) {
  (void)std::fprintf(out, "%s: %.*s%s\n", kProgram, width(input_name), text(input_name), what);
  return 1;
}

}  // namespace

std::string printable(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  while (!name.empty()) {
    std::size_t length = utf8_sequence(name);
    auto lead = static_cast<unsigned char>(name[0]);
    // C0 and DEL are one byte; U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F.
    bool control = length == 1
                       ? lead < 0x20 || lead == 0x7F
                       : length == 2 && lead == 0xC2 && static_cast<unsigned char>(name[1]) < 0xA0;
    if (length == 0 || control) {
      shown += '?';
      length = length == 0 ? 1 : length;
    } else {
      shown.append(name.substr(0, length));
    }
    name.remove_prefix(length);
  }
  return shown;
}

bool should_wait_for_key(const platform::ConsoleFacts& console) {
  return console.window_shown && console.processes_on_console == 1 && console.input_from_console &&
         console.errors_to_console;
}

void print_help(std::FILE* out) {
#ifdef _WIN32
  const char* guide = "README.txt, beside building-index.exe in its ZIP";
  const char separator = '\\';
  const char* dropped =
      "Dropping static.ini on building-index.exe runs it in that folder, as\n"
      "double-clicking building-index.exe beside static.ini does.\n";
#else
  const char* guide = "README.md, installed in share/doc/building-index";
  const char separator = '/';
  const char* dropped = "";
#endif
  (void)std::fprintf(out,
                     "%s %s\n"
                     "\n"
                     "Reads static.ini and writes four picture indexes beside it:\n"
                     "_StaticInfoSTD.txt and _StaticImagesSTD.html (houses numbered among\n"
                     "houses), _StaticInfoZORPlus.txt and _StaticImagesZOPPlus.html (houses\n"
                     "numbered among houses and plates).\n"
                     "\n"
                     "  %s                      static.ini in the folder it runs in\n"
                     "  %s <folder>             <folder>%cstatic.ini\n"
                     "  %s <folder>%cstatic.ini  the same\n"
                     "%s"
                     "\n"
                     "  %s --check-pictures [<folder>]\n"
                     "      the same, and on standard output a line for each house whose\n"
                     "      picture (Images%c<name>.jpg, as the pages link it) is missing,\n"
                     "      then the count; exit status 3 where any is missing\n"
                     "\n"
                     "  --help, -h, /?   show this help\n"
                     "  --version        show the version\n"
                     "\n"
                     "The guide: %s.\n",
                     kProgram, kVersion, kProgram, kProgram, separator, kProgram, separator,
                     dropped, kProgram, separator, guide);
}

// Whether the failure's file may be held open by another program: Windows
// refuses to replace or remove it then, with a sharing violation, or with
// "access denied" on a file that is not read-only.
bool may_be_held_open(const FileFailure& failure) {
  platform::ExistingName existing;
  return platform::is_sharing_error(failure.reason) ||
         (platform::is_busy_error(failure.reason) && !failure.file.empty() &&
          !platform::inspect(std::string(failure.file).c_str(), existing) &&
          existing.holds == platform::ExistingName::Holds::kFile && !existing.read_only);
}

// The exit status tells of a failure even where the stream cannot. Lines are
// put together by appending: GCC 12 warns falsely (-Wrestrict) on chains
// of "+".
int Messages::report(const FileFailure& failure, Listings listings, std::string_view hint) {
  ++count_;
  const std::string file = printable(failure.file);
  const std::string kept = printable(failure.kept);
  const std::string reason = printable(platform::error_text(failure.reason));
  std::string ending = listings == Listings::kKept             ? "; the old listings are kept"
                       : listings == Listings::kNothingChanged ? "; nothing was changed"
                                                               : "";
  if (!hint.empty()) {
    ending += "; ";
    ending += hint;
  }
  if (may_be_held_open(failure)) {
    ending += "; another program may have it open; close it and run again";
  }
  const FileFailure shown = {failure.action, file, failure.reason, kept};
  std::string line(lay_out_failure(shown, reason, ending, nullptr, 0), '\0');
  (void)lay_out_failure(shown, reason, ending, line.data(), line.size());
  say(line);
  return 1;
}

std::size_t lay_out_failure(const FileFailure& failure, std::string_view reason,
                            std::string_view ending, char* out, std::size_t capacity) {
  std::size_t size = 0;
  auto add = [&](std::string_view part) {
    if (size < capacity && !part.empty()) {
      std::memcpy(out + size, part.data(), std::min(part.size(), capacity - size));
    }
    size += part.size();
  };
  add(kProgram);
  add(": ");
  add(failure.action);
  if (!failure.file.empty()) {
    add(" ");
    add(failure.file);
  }
  if (!failure.kept.empty()) {
    add(kOldListingIs);
    add(failure.kept);
    add(is_leftover_name(failure.kept) ? kNextRunRemovesIt : "");
    add(")");
  }
  add(": ");
  add(reason);
  add(ending);
  add("\n");
  return size;
}

int Messages::report_argument(std::string_view argument, Refused why) {
  ++count_;
  std::string line = kProgram;
  line += ": \"";
  line += printable(argument);
  line += "\" ";
  if (why == Refused::kTextFile) {
    line += "is not read: it is named static.ini.txt; ";
    line += kHowToRename;
    line += "; nothing was changed\n";
  } else {
    line += why == Refused::kMissing ? "is not there; " : "is not static.ini or a folder; ";
    line += kAccepted;
    line += '\n';
  }
  say(line);
  return 2;
}

int Messages::report_unreachable(std::string_view argument, const std::error_code& reason) {
  // A path past the system's limit runs to thousands of bytes: it is cut
  // as a warning's quote is, so that the line fits 80 columns up to the
  // quote's end.
  constexpr std::size_t kRoom = 79 - std::string_view("building-index: cannot reach \"\"").size();
  std::string shown = printable(argument);
  if (shown.size() > kRoom) {
    std::size_t cut = kRoom - 3;
    while (cut > 0 && (shown[cut] & 0xC0) == 0x80) {
      --cut;  // a UTF-8 sequence is shown whole or not at all
    }
    shown.resize(cut);
    shown += "...";
  }
  std::string quoted = "\"";
  quoted += shown;
  quoted += '"';
  return report({"cannot reach", quoted, reason, {}}, Listings::kNothingChanged);
}

int Messages::report_arguments(std::size_t count) {
  ++count_;
  std::string line = kProgram;
  line += ": ";
  line += std::to_string(count);
  line += " arguments given, one at most; ";
  line += kAccepted;
  line += '\n';
  say(line);
  return 2;
}

void Messages::say(const std::string& line) {
  platform::write_text(out_, line);
}

int Messages::report_changed_input(std::string_view input_name, Listings listings) {
  ++count_;
  return say_about_input(out_, input_name,
                         listings == Listings::kKept
                             ? " changed while it was read; the old listings are kept; run it again"
                             : " changed while it was read; nothing was changed; run it again");
}

int Messages::report_saved_as_utf16(std::string_view input_name) {
  ++count_;
  return say_about_input(out_, input_name,
                         " is saved as UTF-16 (\"Unicode\"), which this tool cannot read; nothing "
                         "was changed; save it as ANSI or UTF-8 (in Notepad: File, Save As, "
                         "Encoding) and run it again");
}

void Messages::say_waiting() {
  (void)std::fprintf(out_, "%s: waiting for another run in this folder to finish\n", kProgram);
}

void keep_own_window_open() {
  if (should_wait_for_key(platform::console_facts())) {
    (void)std::fputs("Press any key to close this window.\n", stderr);
    (void)std::fflush(stderr);
    platform::wait_for_key();
  }
}

}  // namespace building_index
