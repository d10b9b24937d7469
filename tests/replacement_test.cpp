// How the built tool puts its listings in place, under real faults: the run
// killed or failed at every file-system call it makes (strace's injection),
// interrupted mid-read, run many times at once, read while it runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "listing_cases.h"

namespace building_index {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using namespace std::chrono_literals;

fs::path g_tool;

// ---- Running the tool --------------------------------------------------------

struct Outcome {
  bool exited = false;
  int status = -1;  // exit status, or the signal that ended it
  std::string err;
  std::string out;
  bool ended_by(int signal_number) const { return !exited && status == signal_number; }
};

// Starts `argv` in `folder`, its output going to files beside it.
pid_t start(const fs::path& folder, const std::vector<std::string>& argv) {
  fs::path out = folder.parent_path() / (folder.filename().string() + ".stdout");
  fs::path err = folder.parent_path() / (folder.filename().string() + ".stderr");
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    int in = open("/dev/null", O_RDONLY);
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out_fd < 0 || err_fd < 0 || chdir(folder.c_str()) != 0 || dup2(in, 0) < 0 ||
        dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) {
      _exit(126);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  return child;
}

Outcome finish(const fs::path& folder, pid_t child) {
  int raw = 0;
  while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  outcome.exited = WIFEXITED(raw);
  outcome.status = outcome.exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
  outcome.out = read_file(folder.parent_path() / (folder.filename().string() + ".stdout"));
  outcome.err = read_file(folder.parent_path() / (folder.filename().string() + ".stderr"));
  return outcome;
}

Outcome run(const fs::path& folder, const std::vector<std::string>& argv) {
  return finish(folder, start(folder, argv));
}

// The tool under strace with these options (and no output of strace's own
// unless `log` is given).
std::vector<std::string> under_strace(std::vector<std::string> options,
                                      const std::string& log = "/dev/null") {
  std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", log};
  // A sanitized build: LeakSanitizer cannot work under ptrace.
  if (const char* asan = std::getenv("ASAN_OPTIONS")) {
    argv.insert(argv.end(), {"-E", std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0"});
  }
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(g_tool.string());
  return argv;
}

// Strace's own verdict on a tool it killed: its status mirrors the tool's.
bool killed(const Outcome& outcome) {
  return outcome.ended_by(SIGKILL) || (outcome.exited && outcome.status == 128 + SIGKILL);
}

// ---- The folder --------------------------------------------------------------

// Every entry with its kind, permission bits and bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat status {};
    lstat(entry.path().c_str(), &status);
    std::ostringstream description;
    description << std::oct << (status.st_mode & 07777) << ' ';
    if (S_ISREG(status.st_mode)) {
      description << read_file(entry.path());
    } else {
      description << (S_ISFIFO(status.st_mode) ? "<fifo>" : "<other>");
    }
    entries[entry.path().filename().string()] = description.str();
  }
  return entries;
}

// Whether two snapshots are the same; where not, the entries that differ,
// by name and size only: listings of megabytes are not printed whole.
::testing::AssertionResult same_entries(const std::map<std::string, std::string>& actual,
                                        const std::map<std::string, std::string>& expected) {
  if (actual == expected) {
    return ::testing::AssertionSuccess();
  }
  auto result = ::testing::AssertionFailure();
  std::set<std::string> names;
  for (const auto& entries : {actual, expected}) {
    for (const auto& [name, description] : entries) {
      names.insert(name);
    }
  }
  for (const std::string& name : names) {
    auto found = actual.find(name);
    auto wanted = expected.find(name);
    if (found == actual.end() || wanted == expected.end() || found->second != wanted->second) {
      result << "\n  " << name << ": "
             << (found == actual.end() ? "missing"
                                       : std::to_string(found->second.size()) + " bytes")
             << ", expected "
             << (wanted == expected.end() ? "none"
                                          : std::to_string(wanted->second.size()) + " bytes");
    }
  }
  return result;
}

bool holds_one_of(const fs::path& file, const std::set<std::string>& versions) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return versions.count(bytes.str()) != 0;
}

class Replacement : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::current_path() / "replacement" / test->name();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    input_ = testing::house_sections(300);
    new_ = listings_for(input_);
  }
  void TearDown() override {
    if (!HasFailure()) {
      fs::remove_all(folder_);
    }
  }

  // What a clean run writes for `input`, made in a folder of its own.
  std::map<std::string, std::string> listings_for(const std::string& input) {
    fs::path reference = folder_.parent_path() / (folder_.filename().string() + "-reference");
    fs::remove_all(reference);
    fs::create_directories(reference);
    write_file(reference / "static.ini", input);
    Outcome outcome = run(reference, {g_tool.string()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::map<std::string, std::string> files;
    for (std::string_view name : kListingNames) {
      files[std::string(name)] = read_file(reference / name);
    }
    fs::remove_all(reference);
    return files;
  }

  // The input, old listings (one of them private), and files of the user's
  // own whose names look like the tool's temporaries but are not.
  void prepare() {
    for (const auto& entry : fs::directory_iterator(folder_)) {
      fs::remove_all(entry.path());
    }
    write_file(folder_ / "static.ini", input_);
    for (std::string_view name : kListingNames) {
      write_file(folder_ / name, "old " + std::string(name) + "\r\n");
    }
    fs::permissions(folder_ / "_StaticInfoSTD.txt", fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& [name, bytes] : kUsersOwn) {
      write_file(folder_ / name, bytes);
    }
  }

  // Files of the user's own whose names look like the tool's temporaries
  // or kept copies, each missing one part of the pattern: never removed.
  static inline const std::map<std::string, std::string> kUsersOwn = {
      {"_StaticInfoSTD.txt.mine.old", "the user's own"},
      {"notes.0123456789abcdef.tmp", "the user's own too"},
      {"_StaticInfoSTD.txt.ghijklmnopqrstuv.tmp", "not a token of ours"},
      {"_StaticInfoSTD.txt.0123456789abcdef.bak", "not a suffix of ours"},
      {"_StaticInfoSTD.txt.0123456789abcde.tmp", "a token too short"},
      {"_StaticInfoSTD.txtx0123456789abcdef.tmp", "no dot after the name"},
  };

  bool holds_old_or_new(std::string_view name) {
    return holds_one_of(folder_ / name,
                        {"old " + std::string(name) + "\r\n", new_[std::string(name)]});
  }

  // The folder after a complete run: the input, the user's files, and the
  // four new listings, the private one still private.
  void expect_complete(const std::map<std::string, std::string>& listings) {
    auto actual = snapshot(folder_);
    std::map<std::string, std::string> expected = {{"static.ini", "644 " + input_}};
    for (const auto& [name, bytes] : kUsersOwn) {
      expected[name] = "644 " + bytes;
    }
    for (const auto& [name, bytes] : listings) {
      expected[name] = (name == "_StaticInfoSTD.txt" ? "600 " : "644 ") + bytes;
    }
    EXPECT_TRUE(same_entries(actual, expected));
  }

  fs::path folder_;
  std::string input_;
  std::map<std::string, std::string> new_;
};

// ---- Every file-system call, killed or failed --------------------------------

struct CallPoint {
  std::string call;
  int occurrence;    // counted from the process's start, as strace's "when" does
  std::string line;  // as strace -y showed it in a clean run
};

// What a run must do when the call at `point` fails with EIO: fail with
// this one message and leave the folder as it was, or, where the text is
// empty, succeed, because that call's failure is tolerated on purpose.
// `folder` is the run's folder; `seen` counts earlier points of the run.
struct FailureExpectation {
  std::string message;  // "building-index: ...: Input/output error", or empty
  std::string why_tolerated;
};

class FailureExpectations {
 public:
  explicit FailureExpectations(std::string folder) : folder_(std::move(folder)) {}

  FailureExpectation of(const CallPoint& point) {
    const std::string& line = point.line;
    const std::string& call = point.call;
    std::string listing = listing_in(line);
    auto fails = [](const std::string& what) {
      return FailureExpectation{"building-index: " + what + ": Input/output error\n", ""};
    };
    auto tolerated = [](const char* why) { return FailureExpectation{"", why}; };
    bool on_folder = line.find("<" + folder_ + ">)") != std::string::npos ||
                     line.find("<" + folder_ + ">,") != std::string::npos;
    bool on_input = line.find("static.ini") != std::string::npos;
    if (call == "openat" && line.find("\".\"") != std::string::npos) {
      return folder_opens_++ == 0 ? fails("cannot lock the working folder")
                                  : tolerated("the sweep of leftovers is best effort");
    }
    if (call == "flock") {
      return fails("cannot lock the working folder");
    }
    if (call == "fsync" && on_folder) {
      return fails("cannot flush the folder that holds the listings");
    }
    if (on_input) {
      if (call == "newfstatat" || call == "fstat") {
        return input_stamps_++ == 0
                   ? fails("cannot open static.ini in " + folder_)
                   : tolerated("a stamp that cannot be taken after a complete read proves nothing");
      }
      if (call == "close") {
        return tolerated("nothing was written to the input, so nothing can be lost");
      }
      return fails(call == "read" ? "cannot read static.ini"
                                  : "cannot open static.ini in " + folder_);
    }
    if (on_folder && listing.empty()) {
      return tolerated(call == "close" ? "the lock is let go as the run ends"
                                       : "the sweep of leftovers is best effort");
    }
    if (call == "sync_file_range") {
      return tolerated("only starts the write-back; the flush that waits reports failures");
    }
    if (call == "unlink" && line.find(".old\"") != std::string::npos) {
      return tolerated("the old copy's removal after success is reported, and done next run");
    }
    if (call == "newfstatat" || call == "lstat") {
      return looks_[listing]++ == 0 ? fails("cannot create a temporary file for " + listing)
                                    : fails("cannot replace " + listing);
    }
    if (call == "openat" || call == "fchmod" || call == "fchown") {
      return fails("cannot create a temporary file for " + listing);
    }
    if (call == "write" || call == "fsync" || call == "close") {
      return fails("cannot write " + listing);
    }
    if (call == "linkat" || call == "rename") {
      return fails("cannot replace " + listing);
    }
    ADD_FAILURE() << "no expectation for: " << line;
    return {};
  }

 private:
  // The first listing's name the line mentions.
  static std::string listing_in(const std::string& line) {
    for (std::string_view name : kListingNames) {
      if (line.find(name) != std::string::npos) {
        return std::string(name);
      }
    }
    return "";
  }

  std::string folder_;
  int folder_opens_ = 0;
  int input_stamps_ = 0;
  std::map<std::string, int> looks_;
};

// The file-system calls of one run in the prepared folder that concern the
// folder or a file in it (strace's -y shows each descriptor's path), from
// the moment the tool itself starts working: the loader's calls before it
// are the same for any program, and a sanitizer's own pipes are not files.
std::vector<CallPoint> file_system_calls(const fs::path& folder,
                                         std::vector<std::string> options = {}) {
  fs::path log = folder.parent_path() / "calls.log";
  options.insert(options.begin(), {"-y", "-e", "trace=%file,%desc"});
  Outcome outcome = run(folder, under_strace(options, log.string()));
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::vector<CallPoint> points;
  std::map<std::string, int> seen;
  bool started = false;
  std::ifstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // "<pid>  <call>(<arguments>) = <result>"
    std::size_t name_begin = line.find_first_not_of(' ', line.find(' '));
    std::size_t name_end = line.find('(', name_begin);
    if (name_begin == std::string::npos || name_end == std::string::npos ||
        line.compare(name_begin, 3, "+++") == 0 || line.compare(name_begin, 3, "---") == 0) {
      continue;
    }
    std::string call = line.substr(name_begin, name_end - name_begin);
    if (call.empty() ||
        call.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
      continue;
    }
    // The tool's own first call: opening its folder or its input.
    started = started || line.find("\".\"") != std::string::npos ||
              line.find("\"static.ini\"") != std::string::npos;
    int occurrence = ++seen[call];
    bool concerns_folder = line.find(folder.string()) != std::string::npos ||
                           line.find("\"_Static") != std::string::npos ||
                           line.find("\"static.ini\"") != std::string::npos;
    if (started && concerns_folder) {
      points.push_back({call, occurrence, line});
    }
  }
  fs::remove(log);
  return points;
}

std::string point_name(const CallPoint& point) {
  return point.call + ":when=" + std::to_string(point.occurrence);
}

TEST_F(Replacement, KilledAtEveryFileSystemCall) {
  prepare();
  std::vector<CallPoint> points = file_system_calls(folder_);
  ASSERT_GT(points.size(), 30u);
  int whole = 0;
  for (const CallPoint& point : points) {
    SCOPED_TRACE(point_name(point));
    prepare();
    Outcome outcome = run(folder_, under_strace({"-e", "trace=" + point.call, "-e",
                                                 "inject=" + point.call + ":signal=KILL:when=" +
                                                     std::to_string(point.occurrence)}));
    EXPECT_TRUE(killed(outcome)) << "the kill did not land; status " << outcome.status;
    bool all_whole = true;
    for (std::string_view name : kListingNames) {
      bool ok = holds_old_or_new(name);
      EXPECT_TRUE(ok) << name << " is missing or not whole";
      all_whole = all_whole && ok;
    }
    whole += all_whole;
    // The next complete run leaves nothing of the killed one behind.
    Outcome next = run(folder_, {g_tool.string()});
    EXPECT_EQ(next.status, 0) << next.err;
    expect_complete(new_);
  }
  std::printf("kill points: %zu, every name whole after %d\n", points.size(), whole);
}

// Each call failed in turn: where its failure matters the run fails with
// the message that names it and leaves the folder as it was; where it is
// tolerated on purpose (each reason named), the run completes.
TEST_F(Replacement, FailedAtEveryFileSystemCall) {
  prepare();
  std::vector<CallPoint> points = file_system_calls(folder_);
  FailureExpectations expectations(folder_.string());
  int succeeded = 0;
  int failed = 0;
  for (const CallPoint& point : points) {
    SCOPED_TRACE(point_name(point) + ": " + point.line);
    FailureExpectation expected = expectations.of(point);
    prepare();
    auto before = snapshot(folder_);
    Outcome outcome = run(folder_, under_strace({"-e", "trace=" + point.call, "-e",
                                                 "inject=" + point.call + ":error=EIO:when=" +
                                                     std::to_string(point.occurrence)}));
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.out, "");
    if (expected.message.empty()) {
      ++succeeded;
      EXPECT_EQ(outcome.status, 0) << "tolerated: " << expected.why_tolerated << "\n"
                                   << outcome.err;
      // Only an old copy that could not be removed may stay, and it is said.
      if (!outcome.err.empty()) {
        std::string_view said = outcome.err;
        constexpr std::string_view kStart = "building-index: could not remove the old ";
        constexpr std::string_view kEnd = ".old: Input/output error\n";
        ASSERT_TRUE(said.starts_with(kStart) && said.ends_with(kEnd)) << said;
        said.remove_prefix(kStart.size());
        said.remove_suffix(kEnd.size() - 4);
        EXPECT_TRUE(fs::remove(folder_ / said)) << said;
      }
      expect_complete(new_);
    } else {
      ++failed;
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err, expected.message);
      EXPECT_EQ(snapshot(folder_), before);
    }
  }
  std::printf("error points: %zu, %d complete runs, %d failed runs leaving the folder as it was\n",
              points.size(), succeeded, failed);
}

// When putting an old listing back fails too, the message says which
// listings are new and where the old ones are; no name is ever empty.
TEST_F(Replacement, FailedRestoreIsNamed) {
  prepare();
  Outcome outcome =
      run(folder_, under_strace({"-e", "trace=rename", "-e", "inject=rename:error=EIO:when=3+"}));
  EXPECT_EQ(outcome.status, 1);
  // The kept old files carry the run's token.
  std::string token;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("_StaticInfoZORPlus.txt.") && name.ends_with(".old")) {
      token = name.substr(23, 16);
    }
  }
  ASSERT_EQ(token.size(), 16u);
  std::string kept_plus_info = "_StaticInfoZORPlus.txt." + token + ".old";
  std::string kept_plus_images = "_StaticImagesZOPPlus.html." + token + ".old";
  EXPECT_EQ(outcome.err,
            "building-index: cannot replace _StaticInfoSTD.txt: Input/output error\n"
            "building-index: could not put back the old _StaticInfoZORPlus.txt (it holds the "
            "new listing; the old one is " +
                kept_plus_info +
                "): Input/output error\n"
                "building-index: could not put back the old _StaticImagesZOPPlus.html (it holds "
                "the new listing; the old one is " +
                kept_plus_images + "): Input/output error\n");
  EXPECT_EQ(read_file(folder_ / "_StaticInfoZORPlus.txt"), new_["_StaticInfoZORPlus.txt"]);
  EXPECT_EQ(read_file(folder_ / "_StaticImagesZOPPlus.html"), new_["_StaticImagesZOPPlus.html"]);
  EXPECT_EQ(read_file(folder_ / kept_plus_info), "old _StaticInfoZORPlus.txt\r\n");
  EXPECT_EQ(read_file(folder_ / kept_plus_images), "old _StaticImagesZOPPlus.html\r\n");
  for (std::string_view name : {"_StaticInfoSTD.txt", "_StaticImagesSTD.html"}) {
    EXPECT_EQ(read_file(folder_ / name), "old " + std::string(name) + "\r\n");
  }
}

// FAT, exFAT and some shares refuse hard links, each file system with its
// own error: the old files are copied aside instead, with the same result.
// (Any other error fails the run: the error sweep shows EIO.)
TEST_F(Replacement, WithoutHardLinks) {
  for (const char* error : {"EPERM", "EOPNOTSUPP", "EMLINK", "ENOSYS"}) {
    SCOPED_TRACE(error);
    prepare();
    Outcome outcome =
        run(folder_, under_strace({"-e", "trace=linkat,link", "-e",
                                   std::string("inject=linkat,link:error=") + error}));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    expect_complete(new_);
  }
}

// The copy kept aside must be whole: its close failing fails the run.
TEST_F(Replacement, CopyKeptAsideThatCannotBeClosedFailsTheRun) {
  prepare();
  auto before = snapshot(folder_);
  // The closes of a run with copies: the kept copies' come after the four
  // temporaries' (each closed once flushed) and the input's.
  std::vector<CallPoint> closes;
  for (const CallPoint& point :
       file_system_calls(folder_, {"-e", "inject=linkat,link:error=EPERM"})) {
    if (point.call == "close" && point.line.find(".old>") != std::string::npos) {
      closes.push_back(point);
    }
  }
  ASSERT_EQ(closes.size(), std::size_t{kListingCount});
  prepare();
  Outcome outcome = run(
      folder_,
      under_strace({"-e", "trace=linkat,link,close", "-e", "inject=linkat,link:error=EPERM", "-e",
                    "inject=close:error=EIO:when=" + std::to_string(closes[1].occurrence)}));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "building-index: cannot replace _StaticImagesZOPPlus.html: "
            "Input/output error\n");
  EXPECT_EQ(snapshot(folder_), before);
}

// Where the file system has no locks the run goes on unserialised, and
// leaves what looks like a dead run's leftovers alone: it cannot tell.
TEST_F(Replacement, WithoutLocksLeftoversStay) {
  const std::string leftover = "_StaticInfoSTD.txt.0123456789abcdef.tmp";
  for (const char* error : {"", "EOPNOTSUPP", "ENOLCK", "EINVAL"}) {
    SCOPED_TRACE(*error ? error : "with a lock");
    prepare();
    write_file(folder_ / leftover, "a dead run's");
    Outcome outcome = *error
                          ? run(folder_, under_strace({"-e", "trace=flock", "-e",
                                                       std::string("inject=flock:error=") + error}))
                          : run(folder_, {g_tool.string()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(fs::exists(folder_ / leftover), *error != '\0');
    fs::remove(folder_ / leftover);
    expect_complete(new_);
  }
}

// Interrupted and short calls are taken up again, not failed: a read or a
// write interrupted before it moved a byte, a write that moved none.
TEST_F(Replacement, InterruptedAndShortCallsAreRetried) {
  prepare();
  // The first write to a listing, counted among all the process's writes
  // (a sanitized build writes too).
  int first_write = 0;
  for (const CallPoint& point : file_system_calls(folder_)) {
    if (point.call == "write" && point.line.find(".tmp>") != std::string::npos) {
      first_write = point.occurrence;
      break;
    }
  }
  ASSERT_GT(first_write, 0);
  const std::string at = ":when=" + std::to_string(first_write);
  for (const std::string& inject :
       {std::string("read:error=EINTR:when=1"), "write:error=EINTR" + at, "write:retval=0" + at}) {
    SCOPED_TRACE(inject);
    prepare();
    std::string call = inject.substr(0, inject.find(':'));
    // The input's reads only: the loader reads too.
    std::vector<std::string> options = {"-e", "trace=" + call, "-e", "inject=" + inject};
    if (call == "read") {
      options.insert(options.begin(), {"-P", (folder_ / "static.ini").string()});
    }
    Outcome outcome = run(folder_, under_strace(options));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    expect_complete(new_);
  }
}

// The owner cannot be given (a user's run), but a group of the user's own
// can: the listing keeps its group.
TEST_F(Replacement, GroupKeptWhereTheOwnerCannotBe) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another owner needs root";
  }
  prepare();
  fs::path listing = folder_ / "_StaticImagesSTD.html";
  ASSERT_EQ(chown(listing.c_str(), 1234, 5678), 0);
  Outcome outcome =
      run(folder_, under_strace({"-e", "trace=fchown", "-e", "inject=fchown:error=EPERM:when=1"}));
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  struct stat status {};
  ASSERT_EQ(stat(listing.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, geteuid());
  EXPECT_EQ(status.st_gid, 5678u);
  EXPECT_EQ(read_file(listing), new_["_StaticImagesSTD.html"]);
}

// A listing that did not exist before, whose new file cannot be removed
// when a later failure undoes the switch, is named.
TEST_F(Replacement, NewListingThatCannotBeRemovedIsNamed) {
  prepare();
  fs::remove(folder_ / "_StaticInfoZORPlus.txt");
  const char* unlink_inject = "inject=unlink:error=EIO:when=1";  // the run's first unlink
  Outcome outcome =
      run(folder_, under_strace({"-e", "trace=rename,unlink", "-e",
                                 "inject=rename:error=EIO:when=2", "-e", unlink_inject}));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "building-index: cannot replace _StaticImagesZOPPlus.html: Input/output error\n"
            "building-index: could not remove the new _StaticInfoZORPlus.txt: Input/output "
            "error\n");
  EXPECT_EQ(read_file(folder_ / "_StaticInfoZORPlus.txt"), new_["_StaticInfoZORPlus.txt"]);
}

// A full disk under both gallery pages: the message names the first that
// failed, in the order the listings are completed.
TEST_F(Replacement, FullDiskNamesTheFirstListingThatFailed) {
  prepare();
  auto before = snapshot(folder_);
  // A small input's listings are each written once, when completed, in
  // the listings' order: a text listing, then a page, twice.
  std::vector<int> page_writes;
  for (const CallPoint& point : file_system_calls(folder_)) {
    if (point.call == "write" && point.line.find(".html.") != std::string::npos) {
      page_writes.push_back(point.occurrence);
    }
  }
  ASSERT_EQ(page_writes.size(), 2u);
  ASSERT_EQ(page_writes[1], page_writes[0] + 2);
  prepare();
  Outcome outcome = run(
      folder_, under_strace({"-e", "trace=write", "-e",
                             "inject=write:error=ENOSPC:when=" + std::to_string(page_writes[0]) +
                                 ".." + std::to_string(page_writes[1]) + "+2"}));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "building-index: cannot write _StaticImagesZOPPlus.html: No space left on device\n");
  EXPECT_EQ(snapshot(folder_), before);
}

// ---- Flushed before named ----------------------------------------------------

TEST_F(Replacement, EachFileFlushedBeforeItTakesItsNameAndTheFolderAfter) {
  prepare();
  fs::path log = folder_.parent_path() / "flushes.log";
  Outcome outcome = run(folder_, under_strace({"-y", "-e",
                                               "trace=fsync,fdatasync,rename,renameat,"
                                               "renameat2"},
                                              log.string()));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::set<std::string> flushed;
  std::vector<std::string> renamed;
  bool folder_flushed_after_last = false;
  std::ifstream lines(log);
  // "fsync(3</path/of/file>) = 0" and "rename("a.tmp", "a") = 0", as -y shows them.
  auto quoted = [](const std::string& line, std::size_t from) {
    std::size_t begin = line.find('"', from) + 1;
    return line.substr(begin, line.find('"', begin) - begin);
  };
  for (std::string line; std::getline(lines, line);) {
    if (!line.ends_with(") = 0")) {
      continue;
    }
    if (line.find("sync(") != std::string::npos) {
      std::size_t begin = line.find('<') + 1;
      fs::path what = line.substr(begin, line.rfind('>') - begin);
      flushed.insert(what.filename().string());
      folder_flushed_after_last = renamed.size() == kListingCount && what == folder_;
    } else if (std::size_t call = line.find("rename"); call != std::string::npos) {
      std::string from = quoted(line, call);
      std::string to = quoted(line, line.find(", ", line.find(from)) + 1);
      EXPECT_TRUE(from.ends_with(".tmp") && flushed.count(from))
          << from << " named before it was flushed";
      renamed.push_back(to);
    }
  }
  EXPECT_EQ(renamed.size(), std::size_t{kListingCount});
  EXPECT_TRUE(folder_flushed_after_last) << "no flush of the folder after the last rename";
  fs::remove(log);
}

// ---- A large input -----------------------------------------------------------

// Names of quotes, which come out six times as long on the pages, and
// enough houses that each listing is written many times before it is done.
std::string large_input_with_quotes() {
  std::string input;
  for (int i = 0; i < 30000; ++i) {
    input += "[buildings.House$\"\"\"\"\"\"" + std::to_string(i) + "]\r\n";
  }
  return input;
}

// ---- Interruptions -----------------------------------------------------------

// Whether `count` of the tool's temporaries ("<listing>.<16 hex>.tmp") exist.
bool temporaries_exist(const fs::path& folder, std::size_t count) {
  std::size_t found = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    std::size_t dot = name.find('.', name.find('.') + 1);
    found += name.starts_with("_Static") && name.ends_with(".tmp") && dot != std::string::npos &&
             name.size() - dot == 1 + 16 + 4 &&
             name.find_first_not_of("0123456789abcdef", dot + 1) == name.size() - 4;
  }
  return found == count;
}

template <typename Condition>
bool wait_for(Condition condition) {
  for (auto until = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(2ms)) {
    if (condition()) {
      return true;
    }
  }
  return false;
}

class Interrupted : public Replacement,
                    public ::testing::WithParamInterface<std::tuple<int, bool>> {};

// static.ini is a FIFO: the tool has read part of its input and waits for
// more when the signal comes; with a large input, after each listing has
// been written many times.
TEST_P(Interrupted, MidReadRemovesTemporariesAndKeepsTheOldSet) {
  const auto [signal_number, large] = GetParam();
  if (large) {
    input_ = large_input_with_quotes();
  }
  prepare();
  fs::remove(folder_ / "static.ini");
  ASSERT_EQ(mkfifo((folder_ / "static.ini").c_str(), 0644), 0);
  auto before = snapshot(folder_);

  pid_t tool = start(folder_, {g_tool.string()});
  int feed = open((folder_ / "static.ini").c_str(), O_WRONLY);
  ASSERT_GE(feed, 0);
  std::string part = input_.substr(0, input_.size() / 2);
  ASSERT_EQ(write(feed, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  ASSERT_TRUE(wait_for([&] { return temporaries_exist(folder_, kListingCount); }));
  kill(tool, signal_number);
  Outcome outcome = finish(folder_, tool);
  close(feed);

  EXPECT_TRUE(outcome.ended_by(signal_number)) << outcome.exited << " " << outcome.status;
  EXPECT_TRUE(same_entries(snapshot(folder_), before));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(sigabbrev_np(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "_large" : "");
                         });

// The children strace traces.
std::vector<pid_t> traced_by(pid_t tracer) {
  std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                         "/children");
  std::vector<pid_t> pids;
  for (pid_t pid; children >> pid;) {
    pids.push_back(pid);
  }
  return pids;
}

// Runs the tool with the second rename delayed (and whatever else
// `rename_inject` says), and sends it SIGTERM once the old files are kept
// aside, just before the first rename: inside the switch.
Outcome terminated_during_the_switch(const fs::path& folder, const std::string& rename_inject) {
  pid_t tracer = start(folder, under_strace({"-e", "trace=rename", "-e", rename_inject}));
  bool switching = wait_for([&] {
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("_Static") && name.ends_with(".old") && name.size() > 30) {
        return true;
      }
    }
    return false;
  });
  EXPECT_TRUE(switching) << "the run never kept an old file aside";
  std::vector<pid_t> tools = traced_by(tracer);
  EXPECT_EQ(tools.size(), 1u);
  if (switching && tools.size() == 1) {
    kill(tools[0], SIGTERM);
  }
  Outcome outcome = finish(folder, tracer);
  EXPECT_TRUE(outcome.ended_by(SIGTERM) || (outcome.exited && outcome.status == 128 + SIGTERM))
      << outcome.exited << " " << outcome.status;
  return outcome;
}

// A signal while the names switch waits for the switch to finish, after a
// small input and after a large one.
TEST_F(Replacement, SignalDuringTheSwitchLetsItFinish) {
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "a large input" : "a small input");
    if (large) {
      input_ = large_input_with_quotes();
      new_ = listings_for(input_);
    }
    prepare();
    terminated_during_the_switch(folder_, "inject=rename:delay_enter=400000:when=2");
    expect_complete(new_);
  }
}

// A signal while a switch that then fails is rolled back: the run ends by
// the signal with the old set in place and nothing of its own left.
TEST_F(Replacement, SignalDuringASwitchThatFailsKeepsTheOldSet) {
  prepare();
  auto before = snapshot(folder_);
  terminated_during_the_switch(folder_, "inject=rename:error=EIO:delay_enter=400000:when=2");
  EXPECT_EQ(snapshot(folder_), before);
}

// ---- Runs at once ------------------------------------------------------------

// Several runs released at one instant, many rounds: every run succeeds.
TEST_F(Replacement, RunsAtOnceAllSucceed) {
  constexpr int kRuns = 4;
  constexpr int kRounds = 150;
  prepare();
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    int barrier[2];
    ASSERT_EQ(pipe(barrier), 0);
    std::vector<std::pair<pid_t, fs::path>> runs;
    for (int i = 0; i < kRuns; ++i) {
      fs::path errors = folder_.parent_path() / ("at-once-" + std::to_string(i) + ".stderr");
      pid_t child = fork();
      if (child == 0) {
        close(barrier[1]);
        char byte;
        (void)!read(barrier[0], &byte, 1);  // returns when the parent closes its end
        int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || chdir(folder_.c_str()) != 0 || dup2(err, 2) < 0) {
          _exit(126);
        }
        execl(g_tool.c_str(), g_tool.c_str(), nullptr);
        _exit(127);
      }
      runs.emplace_back(child, errors);
    }
    close(barrier[0]);
    close(barrier[1]);
    for (auto& [child, errors] : runs) {
      int raw = 0;
      waitpid(child, &raw, 0);
      bool ok = WIFEXITED(raw) && WEXITSTATUS(raw) == 0 && read_file(errors).empty();
      EXPECT_TRUE(ok) << "round " << round << ": " << read_file(errors);
      failures += !ok;
    }
    expect_complete(new_);
  }
  std::printf("runs at once: %d rounds of %d, %d failed\n", kRounds, kRuns, failures);
}

// A reader polling the four names while runs replace them, each with another
// input than the last, never finds a name missing or a file part-written.
TEST_F(Replacement, ReaderNeverMissesAName) {
  constexpr int kRuns = 120;
  std::string other_input = testing::house_sections(200);
  auto other = listings_for(other_input);
  prepare();
  std::atomic<bool> done = false;
  long looks = 0;
  long misses = 0;
  std::thread reader([&] {
    while (!done) {
      for (std::string_view name : kListingNames) {
        ++looks;
        std::string key(name);
        if (!holds_one_of(folder_ / name, {"old " + key + "\r\n", new_[key], other[key]})) {
          ++misses;
        }
      }
    }
  });
  for (int i = 0; i < kRuns; ++i) {
    write_file(folder_ / "static.ini", i % 2 ? input_ : other_input);
    Outcome outcome = run(folder_, {g_tool.string()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  }
  done = true;
  reader.join();
  std::printf("reader: %ld looks during %d runs, %ld missing or partial\n", looks, kRuns, misses);
  EXPECT_EQ(misses, 0);
  EXPECT_GT(looks, 0);
}

// ---- What a run keeps and what it refuses ------------------------------------

struct KeptMode {
  const char* name;
  mode_t mode;
  uid_t owner;
  gid_t group;
};

void PrintTo(const KeptMode& kept, std::ostream* out) {
  *out << kept.name;
}

class KeepsTheOldFile : public Replacement, public ::testing::WithParamInterface<KeptMode> {};

TEST_P(KeepsTheOldFile, PermissionsOwnerAndGroup) {
  const KeptMode& kept = GetParam();
  if (kept.owner != geteuid() && geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another owner needs root";
  }
  prepare();
  fs::path listing = folder_ / "_StaticImagesSTD.html";
  ASSERT_EQ(chown(listing.c_str(), kept.owner, kept.group), 0);
  ASSERT_EQ(chmod(listing.c_str(), kept.mode), 0);
  Outcome outcome = run(folder_, {g_tool.string()});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  struct stat status {};
  ASSERT_EQ(stat(listing.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, kept.mode);
  EXPECT_EQ(status.st_uid, kept.owner);
  EXPECT_EQ(status.st_gid, kept.group);
  EXPECT_EQ(read_file(listing), new_["_StaticImagesSTD.html"]);
}

INSTANTIATE_TEST_SUITE_P(Modes, KeepsTheOldFile,
                         ::testing::Values(KeptMode{"private", 0600, geteuid(), getegid()},
                                           KeptMode{"read_only", 0444, geteuid(), getegid()},
                                           KeptMode{"other_owner", 0640, 1234, 5678}),
                         [](const auto& info) { return std::string(info.param.name); });

// static.ini rewritten in place while the tool is held inside its first read.
TEST_F(Replacement, InputChangedWhileReadFailsAndKeepsTheListings) {
  prepare();
  auto before = snapshot(folder_);
  pid_t tracer =
      start(folder_, under_strace({"-P", (folder_ / "static.ini").string(), "-e", "trace=read",
                                   "-e", "inject=read:delay_enter=1000000:when=1"}));
  // The temporaries are made just before the first read.
  ASSERT_TRUE(wait_for([&] { return temporaries_exist(folder_, kListingCount); }));
  std::string rewritten = testing::house_sections(301);
  {
    std::ofstream in_place(folder_ / "static.ini", std::ios::binary | std::ios::in);
    in_place.write(rewritten.data(), static_cast<std::streamsize>(rewritten.size()));
  }
  Outcome outcome = finish(folder_, tracer);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "building-index: static.ini changed while it was read; run it again\n");
  before["static.ini"] = "644 " + rewritten;
  EXPECT_EQ(snapshot(folder_), before);
}

// ---- Hostile edges ------------------------------------------------------------

// Runs the tool in `folder` with standard input, output and error closed.
// With `without_proc`, in a mount namespace of its own whose /proc is an
// empty folder, where the tool can set no watch on its input: one file
// fewer open before the listings', so that the first of them would get
// descriptor 2.
Outcome run_with_streams_closed(const fs::path& folder, bool without_proc = false) {
  pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) {
      _exit(126);
    }
    close(0);
    close(1);
    close(2);
    if (without_proc) {
      execlp("unshare", "unshare", "-m", "sh", "-c",
             "mount -t tmpfs none /proc </dev/null >/dev/null 2>&1 && exec \"$0\"", g_tool.c_str(),
             nullptr);
    } else {
      execl(g_tool.c_str(), g_tool.c_str(), nullptr);
    }
    _exit(127);
  }
  int raw = 0;
  waitpid(child, &raw, 0);
  Outcome outcome;
  outcome.exited = WIFEXITED(raw);
  outcome.status = outcome.exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
  return outcome;
}

// Two houses the tool warns about, among well-formed ones.
std::string input_with_warnings() {
  return testing::house_sections(50) + "[buildings.HouseNoMarker]\r\n" +
         testing::house_sections(50) + "[buildings.House$NoBracket\r\n";
}

// With no standard streams, the first file opened would get descriptor 2
// and the warnings would land in a listing.
TEST_F(Replacement, ClosedStandardStreamsKeepWarningsOutOfTheListings) {
  // More than one read, and written just now: watched where it can be.
  input_ = std::string(300000, '\n') + input_with_warnings();
  new_ = listings_for(input_);
  for (bool without_proc : {false, true}) {
    SCOPED_TRACE(without_proc ? "no watch on the input" : "as usual");
    if (without_proc && std::getenv("ASAN_OPTIONS") != nullptr) {
      continue;  // a sanitized build cannot start without /proc
    }
    if (without_proc &&
        std::system("unshare -m sh -c 'mount -t tmpfs none /proc' >/dev/null 2>&1") != 0) {
      std::printf("no mount namespace here (it needs root): the run without /proc is left out\n");
      continue;
    }
    prepare();
    Outcome outcome = run_with_streams_closed(folder_, without_proc);
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.exited << " " << outcome.status;
    expect_complete(new_);
  }
}

// A reader that went away (`building-index 2>&1 | head -1`) must not stop
// the run: the warnings are lost, the listings are not.
TEST_F(Replacement, WarningsToAClosedPipeDoNotStopTheRun) {
  input_ = input_with_warnings();
  new_ = listings_for(input_);
  prepare();
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[0]);
  pid_t child = fork();
  if (child == 0) {
    if (chdir(folder_.c_str()) != 0 || dup2(pipe_ends[1], 2) < 0) {
      _exit(126);
    }
    execl(g_tool.c_str(), g_tool.c_str(), nullptr);
    _exit(127);
  }
  close(pipe_ends[1]);
  int raw = 0;
  waitpid(child, &raw, 0);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0)
      << (WIFSIGNALED(raw) ? sigabbrev_np(WTERMSIG(raw)) : "exit status") << " "
      << WEXITSTATUS(raw);
  expect_complete(new_);
}

// Under a file size limit set in a shell (`ulimit -f`), the signal a write
// past it raises is ignored; the write fails, is said, and the old set stays.
TEST_F(Replacement, FileSizeLimitFailsTheRunWithAMessage) {
  // Names of quotes: each becomes "&quot;" on the pages, which come out
  // far larger than the text listings.
  input_.clear();
  for (int i = 0; i < 200; ++i) {
    input_ += "[buildings.House$\"\"\"\"\"\"\"\"" + std::to_string(i) + "]\r\n";
  }
  new_ = listings_for(input_);
  std::size_t text = new_["_StaticInfoSTD.txt"].size();
  std::size_t page = new_["_StaticImagesSTD.html"].size();
  ASSERT_LT(text + 1024, page);
  // `ulimit -f` counts blocks of 512 bytes. Each listing is written whole
  // when completed, in the listings' order: a text listing, then a page.
  const struct {
    std::size_t blocks;
    const char* first_too_large;
  } limits[] = {{text / 512 / 2, "_StaticInfoZORPlus.txt"},
                {text / 512 + 1, "_StaticImagesZOPPlus.html"}};
  for (const auto& limit : limits) {
    SCOPED_TRACE("ulimit -f " + std::to_string(limit.blocks));
    prepare();
    auto before = snapshot(folder_);
    Outcome outcome =
        run(folder_, {"sh", "-c", "ulimit -f " + std::to_string(limit.blocks) + " && exec \"$0\"",
                      g_tool.string()});
    EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.status;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, std::string("building-index: cannot write ") + limit.first_too_large +
                               ": File too large\n");
    EXPECT_EQ(snapshot(folder_), before);
  }
}

// Address space limits from small to ample: every run either completes or
// fails with "out of memory" and leaves the folder as it was; none aborts.
TEST_F(Replacement, MemoryRefusedFailsCleanly) {
  if (std::getenv("ASAN_OPTIONS") != nullptr) {
    GTEST_SKIP() << "a sanitized build reserves terabytes of address space at start";
  }
  prepare();
  auto before = snapshot(folder_);
  int out_of_memory = 0;
  int complete = 0;
  for (int kib = 1024; kib <= 16384 && complete == 0; kib += 128) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    Outcome outcome =
        run(folder_,
            {"sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\"", g_tool.string()});
    ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.status << ": " << outcome.err;
    if (outcome.status == 0) {
      ++complete;
      expect_complete(new_);
    } else if (outcome.err == "building-index: out of memory\n") {
      ++out_of_memory;
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(snapshot(folder_), before);
    } else {
      // Too little even to load the program: the loader or the shell says so.
      EXPECT_EQ(outcome.status, 127) << outcome.err;
      EXPECT_EQ(snapshot(folder_), before);
    }
  }
  EXPECT_GT(out_of_memory, 0) << "no limit reached the tool's own allocations";
  EXPECT_EQ(complete, 1) << "no limit was ample";
}

// A run waiting for another's lock says so after about a second, and goes
// on when the lock is free; Ctrl-C still ends it cleanly.
TEST_F(Replacement, WaitingRunSaysSo) {
  const std::string kWaiting = "building-index: waiting for another run in this folder to finish\n";
  fs::path errors = folder_.parent_path() / (folder_.filename().string() + ".stderr");
  for (int signal_number : {0, SIGINT}) {
    SCOPED_TRACE(signal_number ? "interrupted while waiting" : "waiting, then running");
    prepare();
    auto before = snapshot(folder_);
    fs::remove(errors);  // the last round's words are not this one's
    int folder_fd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(folder_fd, LOCK_EX), 0);
    pid_t tool = start(folder_, {g_tool.string()});
    ASSERT_TRUE(wait_for([&] { return read_file(errors) == kWaiting; })) << read_file(errors);
    EXPECT_EQ(snapshot(folder_), before) << "it must wait before it makes anything";
    if (signal_number != 0) {
      kill(tool, signal_number);
    }
    close(folder_fd);  // releases the lock
    Outcome outcome = finish(folder_, tool);
    EXPECT_EQ(outcome.err, kWaiting);
    if (signal_number != 0) {
      EXPECT_TRUE(outcome.ended_by(signal_number)) << outcome.exited << " " << outcome.status;
      EXPECT_EQ(snapshot(folder_), before);
    } else {
      EXPECT_EQ(outcome.status, 0);
      expect_complete(new_);
    }
  }
}

// A run that gets the lock at once says nothing of waiting.
TEST_F(Replacement, UncontendedRunSaysNothing) {
  prepare();
  int folder_fd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(folder_fd, LOCK_EX), 0);
  pid_t tool = start(folder_, {g_tool.string()});
  std::this_thread::sleep_for(200ms);
  close(folder_fd);
  Outcome outcome = finish(folder_, tool);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
}

// A listing made where none was before has the bits any new file of the
// user's gets: read and write for all, less the umask; never execute bits,
// never the sticky one.
TEST_F(Replacement, FirstListingsTakeTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    for (const auto& entry : fs::directory_iterator(folder_)) {
      fs::remove_all(entry.path());
    }
    write_file(folder_ / "static.ini", input_);
    mode_t previous = umask(mask);
    Outcome outcome = run(folder_, {g_tool.string()});
    umask(previous);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    for (std::string_view name : kListingNames) {
      struct stat status {};
      ASSERT_EQ(stat((folder_ / name).c_str(), &status), 0) << name;
      EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask) << name;
    }
  }
}

// Where there are no hard links the old listings are copied aside; a copy
// put back after a failure must be the old file as it was, mode and owner
// included.
TEST_F(Replacement, CopiesPutBackKeepModeAndOwner) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving the old listings another owner needs root";
  }
  prepare();
  ASSERT_EQ(chown((folder_ / "_StaticInfoZORPlus.txt").c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod((folder_ / "_StaticInfoZORPlus.txt").c_str(), 0444), 0);
  ASSERT_EQ(chown((folder_ / "_StaticImagesSTD.html").c_str(), 0, 5678), 0);
  ASSERT_EQ(chmod((folder_ / "_StaticImagesSTD.html").c_str(), 0604), 0);
  auto owners = [&] {
    std::map<std::string, std::pair<uid_t, gid_t>> found;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      struct stat status {};
      lstat(entry.path().c_str(), &status);
      found[entry.path().filename().string()] = {status.st_uid, status.st_gid};
    }
    return found;
  };
  auto before = snapshot(folder_);
  auto owners_before = owners();
  // Four files flushed, then the folder: its flush fails after the switch.
  Outcome outcome = run(folder_, under_strace({"-e", "trace=linkat,link,fsync", "-e",
                                               "inject=linkat,link:error=EPERM", "-e",
                                               "inject=fsync:error=EIO:when=5"}));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "building-index: cannot flush the folder that holds the listings: Input/output "
            "error\n");
  EXPECT_EQ(snapshot(folder_), before);
  EXPECT_EQ(owners(), owners_before);
}

// A warning's line number is counted from the input read again; a failure
// of that read fails the run as any read error does.
TEST_F(Replacement, InputThatCannotBeReadAgainFailsTheRun) {
  input_ = std::string(300000, '\n') + "[buildings.HouseNoMarker]\r\n" + input_;
  // A read that comes up empty (the file now shorter) fails it too.
  for (const char* inject : {"pread64:error=EIO", "pread64:retval=0"}) {
    SCOPED_TRACE(inject);
    prepare();
    auto before = snapshot(folder_);
    Outcome outcome =
        run(folder_, under_strace({"-P", (folder_ / "static.ini").string(), "-e", "trace=pread64",
                                   "-e", std::string("inject=") + inject}));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "building-index: cannot read static.ini: Input/output error\n");
    EXPECT_EQ(snapshot(folder_), before);
  }
}

// A listing removed by someone while the tool reads: at the switch there is
// no old file to keep, and the new one simply takes the name.
TEST_F(Replacement, ListingRemovedWhileReadIsWrittenAnew) {
  prepare();
  pid_t tracer =
      start(folder_, under_strace({"-P", (folder_ / "static.ini").string(), "-e", "trace=read",
                                   "-e", "inject=read:delay_enter=500000:when=1"}));
  ASSERT_TRUE(wait_for([&] { return temporaries_exist(folder_, kListingCount); }));
  fs::remove(folder_ / "_StaticInfoZORPlus.txt");
  Outcome outcome = finish(folder_, tracer);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  expect_complete(new_);
}

// static.ini rewritten at the same size while the tool is held inside its
// second read, its modification time then put back (as `rsync --inplace -t`
// or `touch -r` do). The kernel's watch sees it where the input changed just
// before the run; where its last change is over three seconds old, the
// status change time alone must tell.
TEST_F(Replacement, InputRewrittenWithItsTimePutBackFails) {
  // Two reads' worth: 256 KiB blocks.
  input_ = testing::house_sections(12000);
  std::string rewritten = input_;
  std::replace(rewritten.begin(), rewritten.end(), 'H',
               'T');  // no house is left, nor a line like one
  ASSERT_EQ(rewritten.size(), input_.size());
  ASSERT_GT(input_.size(), 300'000u);
  for (bool changed_long_ago : {false, true}) {
    SCOPED_TRACE(changed_long_ago ? "last changed over three seconds ago" : "changed just now");
    prepare();
    if (changed_long_ago) {
      std::this_thread::sleep_for(3200ms);
    }
    auto before = snapshot(folder_);
    fs::path input = folder_ / "static.ini";
    struct stat original {};
    ASSERT_EQ(stat(input.c_str(), &original), 0);
    pid_t tracer = start(folder_, under_strace({"-P", input.string(), "-e", "trace=read", "-e",
                                                "inject=read:delay_enter=1500000:when=2"}));
    ASSERT_TRUE(wait_for([&] { return temporaries_exist(folder_, kListingCount); }));
    std::this_thread::sleep_for(300ms);  // well inside the delayed second read
    {
      std::ofstream in_place(input, std::ios::binary | std::ios::in);
      in_place.write(rewritten.data(), static_cast<std::streamsize>(rewritten.size()));
    }
    struct timespec times[2] = {original.st_atim, original.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
    Outcome outcome = finish(folder_, tracer);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "building-index: static.ini changed while it was read; run it again\n");
    before["static.ini"] = "644 " + rewritten;
    EXPECT_EQ(snapshot(folder_), before);
  }
}

}  // namespace
}  // namespace building_index

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  building_index::g_tool = building_index::testing::path_option(argc, argv, "tool");
  if (building_index::g_tool.empty()) {
    std::fprintf(stderr, "usage: %s --tool=PATH\n", argv[0]);
    return 2;
  }
  return RUN_ALL_TESTS();
}
