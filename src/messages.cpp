/*
 * Builds each line a run prints on its error stream. Every report composes one whole line, passes
 * names and system reasons through printable so that only valid, non-control UTF-8 is shown as it
 * is, and hands the line to say, which wraps it to the console width before writing. Each report
 * raises the count that any() reads and returns the exit status the caller passes on: 1 for failed
 * work, 2 for a refused command line. lay_out_failure is the one layout of a failure's line, and
 * report calls it twice: first to measure, then to fill. keep_own_window_open decides from the
 * console's facts whether to wait for a key.
 */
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

}  // namespace

std::string printable(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  while (!name.empty()) {
    ShownCharacter character = shown_character(name);
    // shown_character never returns a length of 0, so each pass consumes at least one byte. For
    // example "a", ESC, "[" becomes "a?[", and a stray 0xFF byte becomes a single "?".
    if (character.as_is) {
      // A valid, non-control sequence is copied whole, so a two-byte "é" stays two bytes.
      shown.append(name.substr(0, character.length));
    } else {
      shown += '?';
    }
    name.remove_prefix(character.length);
  }
  return shown;
}

std::string wrap_message(std::string_view line, std::size_t width) {
  constexpr std::string_view kIndent = "  ";
  // A width of 0 turns wrapping off, and the line is returned unchanged.
  if (width == 0) {
    return std::string(line);
  }
  // The line end is taken off so that it counts toward no word, and it is put back after the loop.
  const bool ends_line = line.ends_with('\n');
  line.remove_suffix(ends_line ? 1 : 0);
  std::string wrapped;
  std::size_t row = 0;  // the columns of the row so far: a character each
  bool row_has_word = false;
  for (bool more = true; more;) {
    // The line is split at single spaces. Two spaces in a row give an empty word, which keeps its
    // own separating space. The last word is the one with no space after it, which ends the loop.
    std::size_t space = line.find(' ');
    more = space != std::string_view::npos;
    std::string_view word = line.substr(0, space);
    line.remove_prefix(more ? space + 1 : line.size());
    // A UTF-8 sequence's bytes after its first take no column of their own.
    auto columns = static_cast<std::size_t>(
        std::ranges::count_if(word, [](char c) { return (c & 0xC0) != 0x80; }));
    // A word goes on the current row only if the row, the space before the word, the word and one
    // spare column fit the width. For example, at width 80 a 4-column word after 75 columns needs
    // 75+1+4+1 = 81 columns, so it starts a new row indented by two spaces. A row's first word is
    // never moved, so a word wider than the width stays whole.
    if (row_has_word && row + 1 + columns + 1 > width) {
      wrapped += '\n';
      wrapped += kIndent;
      row = kIndent.size();
    } else if (row_has_word) {
      wrapped += ' ';
      ++row;
    }
    wrapped += word;
    row += columns;
    row_has_word = true;
  }
  if (ends_line) {
    wrapped += '\n';
  }
  return wrapped;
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
  // On other systems dropped is empty, so the %s that holds it adds nothing.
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
  // A sharing error is enough on its own. A busy error counts only for a named file, only where
  // inspect's result is false, and only where the name holds a plain file that is not read-only.
  return platform::is_sharing_error(failure.reason) ||
         (platform::is_busy_error(failure.reason) && !failure.file.empty() &&
          !platform::inspect(std::string(failure.file).c_str(), existing) &&
          existing.holds == platform::ExistingName::Holds::kFile && !existing.read_only);
}

// The exit status tells of a failure even where the stream cannot. Lines are
// put together by appending: GCC 12 warns falsely (-Wrestrict) on chains
// of "+".
int Messages::report(const FileFailure& failure, Listings listings, std::string_view hint) {
  // The count goes up before anything is printed, so any() is true even if the write fails.
  ++count_;
  // lay_out_failure shows its parts exactly as given, so the names and the reason are made
  // printable here first.
  const std::string file = printable(failure.file);
  const std::string kept = printable(failure.kept);
  const std::string reason = printable(platform::error_text(failure.reason));
  // kNotSaid adds nothing to the ending.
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
  // Copies the failure with its file and kept names replaced by their printable forms; the action
  // and the reason code are kept as they were.
  const FileFailure shown = {failure.action, file, failure.reason, kept};
  // The first call has capacity 0, so it copies nothing and only returns the length. The second
  // call fills a string of exactly that length.
  std::string line(lay_out_failure(shown, reason, ending, nullptr, 0), '\0');
  (void)lay_out_failure(shown, reason, ending, line.data(), line.size());
  say(line);
  return 1;
}

std::size_t lay_out_failure(const FileFailure& failure, std::string_view reason,
                            std::string_view ending, char* out, std::size_t capacity) {
  std::size_t size = 0;
  // add copies only what still fits but always adds the part's full length. That way the result is
  // the whole line's length even when capacity is too small, and with capacity 0 the code never
  // writes to out.
  auto add = [&](std::string_view part) {
    if (size < capacity && !part.empty()) {
      std::memcpy(out + size, part.data(), std::min(part.size(), capacity - size));
    }
    size += part.size();
  };
  add(kProgram);
  add(": ");
  add(failure.action);
  // Without a file, the action runs straight into ": ".
  if (!failure.file.empty()) {
    add(" ");
    add(failure.file);
  }
  // Gives, for example, " (it holds the new listing; the old one is X, which the next run removes:
  // copy it elsewhere first)". The middle clause appears only where is_leftover_name says X is a
  // name the next run removes.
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
  } else if (why == Refused::kUnknownOption) {
    line += "is an unknown option; nothing was changed (--help lists the options)\n";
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
    // With kRoom = 79 - 31 = 48, a longer name keeps 45 bytes and gains "...", so it takes exactly
    // 48 columns.
    std::size_t cut = kRoom - 3;
    // shown is valid UTF-8 here, so backing up past continuation bytes lands on a lead byte. If
    // byte 45 is the second byte of "é", the cut moves to 44.
    while (cut > 0 && (shown[cut] & 0xC0) == 0x80) {
      --cut;  // a UTF-8 sequence is shown whole or not at all
    }
    shown.resize(cut);
    shown += "...";
  }
  std::string quoted = "\"";
  quoted += shown;
  quoted += '"';
  // The quoted name goes in as the file. printable leaves it unchanged, since it is already valid,
  // non-control UTF-8.
  return report({"cannot reach", quoted, reason, {}}, Listings::kNothingChanged);
}

int Messages::report_arguments(std::size_t count, std::string_view joined) {
  ++count_;
  std::string line = kProgram;
  line += ": ";
  line += std::to_string(count);
  line += " arguments given, one at most; ";
  // With nothing joined, the advice about quoting is left out.
  if (!joined.empty()) {
    line += "put a path with spaces in quotes: \"";
    line += printable(joined);
    line += "\"; ";
  }
  line += kAccepted;
  line += '\n';
  say(line);
  return 2;
}

void Messages::say(const std::string& line) {
  platform::write_text(out_, wrap_message(line, width_));
}

int Messages::report_input(std::string_view input_name, std::string_view what) {
  ++count_;
  std::string line = kProgram;
  line += ": ";
  // input_name is appended as given, without going through printable.
  line += input_name;
  line += what;
  line += '\n';
  say(line);
  return 1;
}

int Messages::report_changed_input(std::string_view input_name, Listings listings) {
  return report_input(input_name,
                      listings == Listings::kKept
                          ? " changed while it was read; the old listings are kept; run it again"
                          : " changed while it was read; nothing was changed; run it again");
}

int Messages::report_saved_as_utf16(std::string_view input_name) {
  return report_input(input_name,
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
