#include "listing_cases.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace building_index::testing {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

constexpr char kHead[] = "<head>\r\n</head>\r\n<body>\r\n";
constexpr char kFoot[] = "</body>\r\n";

// Expected listings for houses whose names need no escaping.
class ExpectedListings {
 public:
  void add(std::int64_t house, std::int64_t building, const std::string& header,
           const std::string& name) {
    add(house, building, header, {name, name, name});
  }
  // A house whose name the pages write as `written` says.
  void add(std::int64_t house, std::int64_t building, const std::string& header,
           const GalleryName& written) {
    add_to(Listing::kInfoStd, Listing::kImagesStd, house, header, written);
    add_to(Listing::kInfoPlus, Listing::kImagesPlus, building, header, written);
  }

  std::array<std::string, kListingCount> files() const {
    auto files = body_;
    for (Listing page : {Listing::kImagesStd, Listing::kImagesPlus}) {
      auto& text = files[static_cast<int>(page)];
      text = kHead + text + kFoot;
    }
    return files;
  }

 private:
  void add_to(Listing info, Listing images, std::int64_t number, const std::string& header,
              const GalleryName& written) {
    char field[32];
    std::snprintf(field, sizeof field, "%04" PRId64, number);
    body_[static_cast<int>(info)] += field + (" " + header + "] [" + written.name + ".jpg]\r\n");
    body_[static_cast<int>(images)] +=
        "<img src=\"./Images/" + written.address + ".jpg\">  " + field + " " + written.caption;
  }

  std::array<std::string, kListingCount> body_;
};

// The 10001st house gets a five-digit number.
ListingCase many_houses() {
  ListingCase result{"ten_thousand_and_one_houses", "[buildings.Plate$Square]\r\n", {}, {}};
  ExpectedListings expected;
  for (int i = 0; i <= 10000; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, "H");
    result.input += "[buildings.House$" + name + "]\r\nfloors=2\r\n";
    expected.add(i, i + 1, "[buildings.House$" + name, name);
  }
  result.expected = expected.files();
  return result;
}

// Only the first 1023 bytes of a line count, and only the start of a line
// can be a section header.
ListingCase long_lines() {
  ListingCase result{"long_lines", "", {}, {}};
  ExpectedListings expected;
  const std::string house = "[buildings.House$";
  auto& input = result.input;
  // "]" is the line's 1023rd byte.
  input += house + std::string(1005, 'n') + "]\n";
  expected.add(0, 0, house + std::string(1005, 'n'), std::string(1005, 'n'));
  // A header that merely continues a long line is no section.
  input += std::string(1023, 'x') + "[buildings.House$Tail]\n";
  // "]" is the 1024th byte: the house counts but cannot be listed.
  input += house + std::string(1006, 'm') + "]\r\n";
  // The rest of a long house line takes no part.
  input += "[buildings.House$Long]" + std::string(2980, 'y') + "[buildings.House$Inner]\r\n";
  expected.add(2, 2, "[buildings.House$Long", "Long");
  input += std::string(5000, 'z') + "\n";
  // 1022 bytes, then CR LF: the CR is not part of the line.
  input += house + std::string(1004, 'c') + "]\r\n";
  expected.add(3, 3, house + std::string(1004, 'c'), std::string(1004, 'c'));
  input += "[buildings.Plate$" + std::string(2000, 'p') + "\n";
  input += "[buildings.House$After]\n";
  expected.add(4, 5, "[buildings.House$After", "After");
  input += house + std::string(3000, 'q') + "]\n";
  input += "[buildings.House$End]";
  expected.add(6, 7, "[buildings.House$End", "End");
  result.expected = expected.files();
  result.expected_stderr =
      "static.ini:3: not listed: the name is too long: \"[buildings.House$mmmmmmmmm...\"\n"
      "static.ini:9: not listed: the name is too long: \"[buildings.House$qqqqqqqqq...\"\n";
  return result;
}

// Warnings' line numbers far into the input, past many reads and many
// turns of the line-end count: the first two blocks of the tool's reads
// away, then the next just after the next block begins, counted from
// where the last one was.
ListingCase far_warning() {
  ListingCase result{"warning_after_many_lines", std::string(600000, '\n'), {}, {}};
  result.input += "[buildings.House$Unclosed\n";
  result.input += std::string(262144 - 27, '\n');
  result.input += "[buildings.HouseNoMarker]\n[buildings.House$Mill]\n";
  ExpectedListings expected;
  expected.add(2, 2, "[buildings.House$Mill", "Mill");
  result.expected = expected.files();
  result.expected_stderr =
      "static.ini:600001: not listed: no \"]\" after the name: \"[buildings.House$Unc...\"\n"
      "static.ini:862119: not listed: no \"House$\": \"[buildings.HouseNoMarker]\"\n";
  return result;
}

// A "[" right after a line-initial one does not begin the line: "[[" is
// no section header, however the scan steps over the first "[".
ListingCase doubled_bracket() {
  ListingCase result{"doubled_bracket", "[[buildings.House$Not]\n[buildings.House$Yes]\n", {}, {}};
  ExpectedListings expected;
  expected.add(0, 0, "[buildings.House$Yes", "Yes");
  result.expected = expected.files();
  return result;
}

// A UTF-8 byte-order mark that opens the file is not part of the first
// line; the same bytes anywhere else, or two of the three, are line bytes.
ListingCase byte_order_marks() {
  ListingCase result{"utf8_byte_order_mark",
                     "\xEF\xBB\xBF[buildings.House$First]\r\n[buildings.Plate$P]\r\n"
                     "\xEF\xBB\xBF[buildings.House$Inner]\r\n[buildings.House$Second]\r\n",
                     {},
                     {}};
  ExpectedListings expected;
  expected.add(0, 0, "[buildings.House$First", "First");
  expected.add(1, 2, "[buildings.House$Second", "Second");
  result.expected = expected.files();
  result.expected_stderr =
      "static.ini:3: not counted: after a byte-order mark: \"[buildings.House$Inner]\"\n";
  return result;
}

// Every name of the table beyond ASCII, between plates, in both numberings.
ListingCase beyond_ascii() {
  ListingCase result{"names_beyond_ascii", "", {}, {}};
  ExpectedListings expected;
  std::int64_t house = 0;
  for (const GalleryName& written : names_beyond_ascii()) {
    result.input += "[buildings.Plate$P]\r\n[buildings.House$" + written.name + "]\r\n";
    expected.add(house, 2 * house + 1, "[buildings.House$" + written.name, written);
    ++house;
  }
  result.expected = expected.files();
  return result;
}

// Inputs with no house and no plate section: a warning, and a guess at the
// cause where the bytes give one. A NUL byte comes before a lone CR.
std::vector<ListingCase> no_sections() {
  const std::string none = "static.ini: no house or plate section found; ";
  std::vector<ListingCase> cases = {
      {"part_of_a_utf8_byte_order_mark", "\xEF\xBB[buildings.House$NotFirst]\n", {}, {}},
      {"only_a_utf8_byte_order_mark", "\xEF\xBB\xBF", {}, none + "the listings are empty\n"},
      {"other_buildings_only", "[buildings.Tower$T]\r\nkey=\r\n", {}, {}},
      {"nul_but_not_utf16", std::string("A\0\n[buildings.Tower$T]\n", 23), {}, {}},
      {"nul_and_lone_cr", std::string("a\rb\0\n", 6), {}, {}},
      {"lines_ended_by_cr", "key=1\r[buildings.Plate$A]\r[buildings.House$B]\r", {}, {}},
      {"lone_cr_at_the_end", "key=1\r\nkey=2\r", {}, none + "lines ended by CR alone?\n"},
  };
  cases[0].expected_stderr = cases[2].expected_stderr = none + "the listings are empty\n";
  cases[3].expected_stderr = cases[4].expected_stderr = none + "saved as UTF-16 (\"Unicode\")?\n";
  cases[5].expected_stderr =
      "static.ini:1: not counted: after a lone CR: \"[buildings.Plate$A]\"\n"
      "static.ini:1: not counted: after a lone CR: \"[buildings.House$B]\"\n" +
      none + "lines ended by CR alone?\n";
  for (ListingCase& c : cases) {
    c.expected = ExpectedListings().files();
  }
  return cases;
}

// Plates found, but no house listed: the listings are empty, and a last
// line says so, after the warnings and their count.
std::vector<ListingCase> no_house_listed() {
  const std::string none = "static.ini: no house listed; the listings are empty\n";
  std::vector<ListingCase> cases = {
      {"only_plates", "[buildings.Plate$A]\r\n[buildings.Plate$B]\r\n", {}, none},
      {"every_house_not_listed",
       "[buildings.Plate$A]\n[buildings.HouseMill]\n[buildings.House$Open\n",
       {},
       "static.ini:2: not listed: no \"House$\": \"[buildings.HouseMill]\"\n"
       "static.ini:3: not listed: no \"]\" after the name: \"[buildings.House$Open\"\n" +
           none},
      {"houses_in_the_wrong_letter_case", "", {}, {}},
  };
  for (int i = 1; i <= 25; ++i) {
    std::string header = "[buildings.house$H" + std::to_string(i) + "]";
    cases[2].input += "[buildings.Plate$P]\r\n" + header + "\r\n";
    if (i <= 20) {
      cases[2].expected_stderr += "static.ini:" + std::to_string(2 * i) +
                                  ": not counted: wrong letter case: \"" + header + "\"\n";
    }
  }
  cases[2].expected_stderr += "static.ini: 5 more lines like these are not shown\n" + none;
  for (ListingCase& c : cases) {
    c.expected = ExpectedListings().files();
  }
  return cases;
}

// Lines a person may have meant as headers are warned about and not
// counted, each with its one cause; a commented-out header, another kind of
// building or a "[" after other bytes draws nothing. A house listed with an
// empty name is warned about too.
ListingCase almost_right_headers() {
  ListingCase result{"almost_right_headers",
                     "[buildings.Plate$A]\n"
                     "  [buildings.House$Blanks]\n"
                     "\t [buildings.plate$TabAndBlank]\n"
                     "[BUILDINGS.HOUSE$Upper]\n"
                     "[buildings.PLATE$H]\r\n"
                     ";[buildings.House$Comment]\n"
                     "[Buildings.Tower$T]\n"
                     "  [district]\n"
                     "x [buildings.House$Mid]\n"
                     "[buildings.House$Real]\r\n"
                     "[ buildings.House$BlankInside]\n"
                     "[\t Buildings.plate$Both]\r\n"
                     "[ district]\n[\n[ buildings.Tower$T]\n"
                     "key=1\r[buildings.House$AfterCr]\r\n"
                     "key=2\r  [buildings.Plate$AfterCrAndBlanks]\n"
                     "[buildings.House$]\r\n"
                     "   \n"
                     " [buildings.House$Last]",
                     {},
                     {}};
  ExpectedListings expected;
  expected.add(0, 1, "[buildings.House$Real", "Real");
  expected.add(1, 2, "[buildings.House$", "");
  result.expected = expected.files();
  result.expected_stderr =
      "static.ini:2: not counted: blanks before \"[\": \"[buildings.House$Blanks]\"\n"
      "static.ini:3: not counted: blanks before \"[\": \"[buildings.plate$TabAndBlank]\"\n"
      "static.ini:4: not counted: wrong letter case: \"[BUILDINGS.HOUSE$Upper]\"\n"
      "static.ini:5: not counted: wrong letter case: \"[buildings.PLATE$H]\"\n"
      "static.ini:11: not counted: a blank after \"[\": \"[ buildings.House$BlankInside]\"\n"
      "static.ini:12: not counted: a blank after \"[\": \"[?"
      " Buildings.plate$Both]\"\n"
      "static.ini:16: not counted: after a lone CR: \"[buildings.House$AfterCr]\"\n"
      "static.ini:17: not counted: after a lone CR: \"[buildings.Plate$AfterCrAndBl...\"\n"
      "static.ini:18: listed, but its name is empty: \"[buildings.House$]\"\n"
      "static.ini:20: not counted: blanks before \"[\": \"[buildings.House$Last]\"\n";
  return result;
}

// Thousands of such lines would fill a console window: the first twenty
// are shown, then how many more there are; exactly twenty need no count.
ListingCase many_warnings(int count) {
  ListingCase result{"warnings_" + std::to_string(count), "", {}, {}};
  for (int i = 1; i <= count; ++i) {
    result.input += "\t[buildings.House$H" + std::to_string(i) + "]\n";
    if (i <= 20) {
      result.expected_stderr += "static.ini:" + std::to_string(i) +
                                ": not counted: blanks before \"[\": \"[buildings.House$H" +
                                std::to_string(i) + "]\"\n";
    }
  }
  result.input += "[buildings.House$Real]\n";
  result.expected_stderr += count == 21 ? "static.ini: 1 more line like these is not shown\n"
                            : count == 2500
                                ? "static.ini: 2480 more lines like these are not shown\n"
                                : "";
  ExpectedListings expected;
  expected.add(0, 0, "[buildings.House$Real", "Real");
  result.expected = expected.files();
  return result;
}

}  // namespace

std::vector<GalleryName> names_beyond_ascii() {
  std::vector<GalleryName> names = {
      // UTF-8, up to the last character there is.
      {"Caf\xC3\xA9", "Caf&#233;", "Caf%C3%A9"},
      {"\xF0\x9F\x8F\xA0 A&B%", "&#127968; A&amp;B%", "%F0%9F%8F%A0 A&amp;B%25"},
      {"\xC2\x80\xDF\xBF", "&#128;&#2047;", "%C2%80%DF%BF"},
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", "&#2048;&#55295;&#57344;&#65535;",
       "%E0%A0%80%ED%9F%BF%EE%80%80%EF%BF%BF"},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "&#65536;&#1114111;", "%F0%90%80%80%F4%8F%BF%BF"},
      {"\xE6\xB0\xB4\xE8\xBB\x8A<'#?>", "&#27700;&#36554;&lt;&#39;#?&gt;",
       "%E6%B0%B4%E8%BB%8A&lt;&#39;%23%3F&gt;"},
      // Windows-1252, so not UTF-8.
      {"Caf\xE9", "Caf&#233;", "Caf%C3%A9"},
      {"\x80uro", "&#8364;uro", "%E2%82%ACuro"},
      {"\x81\x8D\x8F\x90\x9D", "&#129;&#141;&#143;&#144;&#157;", "%C2%81%C2%8D%C2%8F%C2%90%C2%9D"},
      {"\x9F\xA0\xFF", "&#376;&#160;&#255;", "%C5%B8%C2%A0%C3%BF"},
      // Not UTF-8 in each way there is: the whole name is read in Windows-1252.
      {"\xED\xA0\x80", "&#237;&#160;&#8364;", "%C3%AD%C2%A0%E2%82%AC"},  // a surrogate
      {"\xC0\xAF", "&#192;&#175;", "%C3%80%C2%AF"},                      // overlong, 2 bytes
      {"\xE0\x9F\xBF", "&#224;&#376;&#191;", "%C3%A0%C5%B8%C2%BF"},      // overlong, 3 bytes
      {"\xF0\x8F\xBF\xBF", "&#240;&#143;&#191;&#191;", "%C3%B0%C2%8F%C2%BF%C2%BF"},  // 4 bytes
      {"\xF4\x90\x80\x80", "&#244;&#144;&#8364;&#8364;", "%C3%B4%C2%90%E2%82%AC%E2%82%AC"},
      {"\xF5\x80\x80\x80", "&#245;&#8364;&#8364;&#8364;", "%C3%B5%E2%82%AC%E2%82%AC%E2%82%AC"},
      {"\xC1\xBF", "&#193;&#191;", "%C3%81%C2%BF"},  // C1: overlong
      {"\xA9", "&#169;", "%C2%A9"},                  // a lone continuation
      {"Caf\xC3", "Caf&#195;", "Caf%C3%83"},         // cut short at the end
      {"\xE2\x82"
       "A",
       "&#226;&#8218;A", "%C3%A2%E2%80%9AA"},                        // cut short inside
      {"\xF0\x9F\x8F", "&#240;&#376;&#143;", "%C3%B0%C5%B8%C2%8F"},  // 3 of 4 bytes
      {"\xC3\xA9\xE9", "&#195;&#169;&#233;", "%C3%83%C2%A9%C3%A9"},  // one bad byte is enough
      {"\xFE\xFF", "&#254;&#255;", "%C3%BE%C3%BF"},
      {"A&\xE9", "A&amp;&#233;", "A&amp;%C3%A9"},
  };
  // The most room a name may take: every byte three UTF-8 bytes.
  std::string euros;
  std::string euro_captions;
  std::string euro_addresses;
  for (int i = 0; i < 1000; ++i) {
    euros += '\x80';
    euro_captions += "&#8364;";
    euro_addresses += "%E2%82%AC";
  }
  names.push_back({euros, euro_captions, euro_addresses});
  return names;
}

std::string house_sections(int count) {
  std::string input;
  for (int i = 0; i < count; ++i) {
    input += "[buildings.House$H" + std::to_string(i) + "]\r\n";
  }
  return input;
}

fs::path path_option(int argc, char** argv, const std::string& option) {
  std::string prefix = "--" + option + "=";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with(prefix)) {
      return fs::absolute(arg.substr(prefix.size()));
    }
  }
  return {};
}

std::vector<ListingCase> megabyte_runs() {
  constexpr std::size_t kMegabyte = std::size_t{1} << 20;
  auto repeated = [](std::string_view unit) {
    std::string run;
    while (run.size() < kMegabyte) {
      run += unit;
    }
    return run;
  };
  // Blanks and mark bytes at random; a blank and a lone "\xBB" first make
  // every later byte of the line stand further, whatever the draw.
  std::string mixed = " \xBB";
  std::mt19937 random(1213);
  while (mixed.size() < kMegabyte) {
    mixed += "\xEF\xBB\xBF \t"[random() % 5];
  }
  const std::string after_run = "[buildings.House$Inline]\r\n";
  std::vector<ListingCase> cases;
  ExpectedListings expected;

  // U+FEFB, an Arabic ligature, is EF BB BB in UTF-8.
  cases.push_back({"ligatures_before_a_bracket",
                   "[buildings.House$Before]\r\nname=" + repeated("\xEF\xBB\xBB") + after_run +
                       "[buildings.House$After]\r\n",
                   {},
                   {}});
  expected.add(0, 0, "[buildings.House$Before", "Before");
  expected.add(1, 1, "[buildings.House$After", "After");
  cases.back().expected = expected.files();

  // "» » »" in Windows-1252.
  expected = {};
  cases.push_back({"guillemets_before_a_bracket",
                   "[buildings.Plate$P]\r\nnote=" + repeated("\xBB ") + after_run +
                       "[buildings.House$After]\r\n",
                   {},
                   {}});
  expected.add(0, 1, "[buildings.House$After", "After");
  cases.back().expected = expected.files();

  expected = {};
  cases.push_back({"byte_order_marks_in_a_row",
                   repeated("\xEF\xBB\xBF") + after_run + "[buildings.House$Next]\r\n",
                   {},
                   {}});
  expected.add(0, 0, "[buildings.House$Next", "Next");
  cases.back().expected = expected.files();

  // After the run, a mark with blanks in it still tells its line's place.
  expected = {};
  cases.push_back({"blanks_and_mark_bytes_mixed",
                   "[buildings.House$Before]\r\n" + mixed + after_run +
                       "\xEF \xBB\t\xBF [buildings.House$M]\r\n[buildings.House$Last]\r\n",
                   {},
                   "static.ini:3: not counted: after a byte-order mark: "
                   "\"[buildings.House$M]\"\n"});
  expected.add(0, 0, "[buildings.House$Before", "Before");
  expected.add(1, 1, "[buildings.House$Last", "Last");
  cases.back().expected = expected.files();
  return cases;
}

std::vector<ListingCase> all_cases(const fs::path& cases_dir) {
  std::vector<ListingCase> cases;
  for (const auto& entry : fs::directory_iterator(cases_dir)) {
    ListingCase item;
    item.name = entry.path().filename().string();
    item.input = read_file(entry.path() / "static.ini");
    for (int i = 0; i < kListingCount; ++i) {
      item.expected[i] = read_file(entry.path() / std::string(kListingNames[i]));
    }
    if (fs::exists(entry.path() / "stderr")) {
      item.expected_stderr = read_file(entry.path() / "stderr");
    }
    cases.push_back(std::move(item));
  }
  std::sort(cases.begin(), cases.end(),
            [](const ListingCase& a, const ListingCase& b) { return a.name < b.name; });
  cases.push_back(many_houses());
  cases.push_back(long_lines());
  cases.push_back(far_warning());
  cases.push_back(doubled_bracket());
  cases.push_back(byte_order_marks());
  cases.push_back(beyond_ascii());
  for (std::vector<ListingCase> group : {no_sections(), no_house_listed()}) {
    for (ListingCase& c : group) {
      cases.push_back(std::move(c));
    }
  }
  cases.push_back(almost_right_headers());
  for (int count : {20, 21, 2500}) {
    cases.push_back(many_warnings(count));
  }
  return cases;
}

}  // namespace building_index::testing
