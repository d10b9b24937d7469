#include "messages.h"

namespace building_index {

namespace {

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

bool should_wait_for_key(const platform::ConsoleFacts& console) {
  return console.window_shown && console.processes_on_console == 1 && console.input_from_console &&
         console.errors_to_console;
}

void print_help(std::FILE* out) {
#ifdef _WIN32
  const char* guide = "README.txt, beside building-index.exe in its ZIP";
#else
  const char* guide = "README.md, installed in share/doc/building-index";
#endif
  (void)std::fprintf(out,
                     "%s %s\n"
                     "\n"
                     "Reads static.ini in the folder it runs in and writes four picture\n"
                     "indexes beside it: _StaticInfoSTD.txt and _StaticImagesSTD.html (houses\n"
                     "numbered among houses), _StaticInfoZORPlus.txt and\n"
                     "_StaticImagesZOPPlus.html (houses numbered among houses and plates).\n"
                     "\n"
                     "It takes no file name: run it in the folder that holds static.ini (on\n"
                     "Windows, put it beside static.ini and double-click it).\n"
                     "\n"
                     "  --help, -h, /?   show this help\n"
                     "  --version        show the version\n"
                     "\n"
                     "The guide: %s.\n",
                     kProgram, kVersion, guide);
}

// The exit status tells of a failure even where the stream cannot.
int Messages::report(const FileFailure& failure, Listings listings) {
  ++count_;
  bool kept = !failure.kept.empty();
  (void)std::fprintf(out_, "%s: %.*s%s%.*s%s%.*s%s: %s%s\n", kProgram, width(failure.action),
                     text(failure.action), failure.file.empty() ? "" : " ", width(failure.file),
                     text(failure.file), kept ? " (it holds the new listing; the old one is " : "",
                     width(failure.kept), text(failure.kept),
                     !kept                               ? ""
                     : removed_by_next_run(failure.kept) ? ", which the next run removes: copy it "
                                                           "elsewhere first)"
                                                         : ")",
                     failure.reason.message().c_str(),
                     listings == Listings::kKept ? "; the old listings are kept" : "");
  return 1;
}

int Messages::report_argument(std::string_view argument, std::string_view folder) {
  ++count_;
  (void)std::fprintf(out_,
                     "%s: \"%.*s\" is not read: this tool takes no file name or option; it "
                     "reads static.ini in the folder it runs in, %.*s; nothing was changed "
                     "(--help tells more)\n",
                     kProgram, width(argument), text(argument), width(folder), text(folder));
  return 2;
}

int Messages::report_changed_input(std::string_view input_name) {
  ++count_;
  return say_about_input(out_, input_name,
                         " changed while it was read; the old listings are kept; run it again");
}

int Messages::report_saved_as_utf16(std::string_view input_name) {
  ++count_;
  return say_about_input(out_, input_name,
                         " is saved as UTF-16 (\"Unicode\"), which this tool cannot read; the old "
                         "listings are kept; save it as ANSI or UTF-8 (in Notepad: File, Save As, "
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
