// Targeted faults of the disk side, each at a point found by name in a
// traced clean run: one table of faults whose outcome is the old set or the
// new set, then the cases that need a check of their own.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "replacement_fixture.h"

namespace building_index::testing {
namespace {

// The injection of a fault, made from the calls of a traced clean run.
using Injection = std::function<std::vector<std::string>(const std::vector<CallPoint>&)>;

Injection always(std::vector<std::string> options) {
  return [options](const std::vector<CallPoint>&) { return options; };
}

struct FaultCase {
  std::string name;
  std::string input;  // empty: the fixture's input
  Injection injection;
  int status;
  std::string message;  // the whole of stderr, "<folder>" standing for the run's folder
  bool keeps_old_set;   // else the new set is in place
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
  *out << fault.name;
}

std::vector<FaultCase> fault_cases() {
  std::vector<FaultCase> cases;
  // FAT, exFAT and some shares refuse hard links, each with its own error:
  // the old files are copied aside instead, with the same result.
  for (const char* error : {"EPERM", "EOPNOTSUPP", "EMLINK", "ENOSYS"}) {
    cases.push_back({"no_hard_links_" + std::string(error), "",
                     always({"-e", std::string("inject=linkat,link:error=") + error}), 0, "",
                     false});
  }
  // Interrupted and short calls are taken up again, not failed: a read or
  // a write interrupted before it moved a byte, a write that moved none.
  auto first_listing_write = [](const std::string& what) {
    return Injection([what](const std::vector<CallPoint>& points) {
      int at = occurrence_of(points, "write", ".tmp>");
      return std::vector<std::string>{"-e", "inject=write:" + what + ":when=" + std::to_string(at)};
    });
  };
  cases.push_back({"interrupted_read", "", Injection([](const std::vector<CallPoint>& points) {
                     int at = occurrence_of(points, "read", "static.ini>");
                     return std::vector<std::string>{
                         "-e", "inject=read:error=EINTR:when=" + std::to_string(at)};
                   }),
                   0, "", false});
  cases.push_back({"interrupted_write", "", first_listing_write("error=EINTR"), 0, "", false});
  cases.push_back({"write_of_nothing", "", first_listing_write("retval=0"), 0, "", false});
  // A full disk under both gallery pages: the message names the first that
  // failed, in the order the listings are completed (a small input's are
  // each written once: a text listing, then a page, twice).
  cases.push_back(
      {"full_disk_under_both_pages", "", Injection([](const std::vector<CallPoint>& points) {
         int first = occurrence_of(points, "write", ".html.");
         int second = occurrence_of(points, "write", ".html.", 2);
         return std::vector<std::string>{
             "-e", "inject=write:error=ENOSPC:when=" + std::to_string(first) + ".." +
                       std::to_string(second) + "+" + std::to_string(second - first)};
       }),
       1,
       "building-index: cannot write _StaticImagesZOPPlus.html: No space left on device; the "
       "old listings are kept\n",
       true});
  // Where the folder is the cause, the message names it: no permission to
  // open it, or to make a file in it (seen as the first temporary refused).
  auto refused = [](const std::string& text) {
    return Injection([text](const std::vector<CallPoint>& points) {
      int at = occurrence_of(points, "openat", text);
      return std::vector<std::string>{"-e",
                                      "inject=openat:error=EACCES:when=" + std::to_string(at)};
    });
  };
  cases.push_back({"folder_cannot_be_opened", "", refused("\".\", O_RDONLY"), 1,
                   "building-index: cannot open the folder <folder>: Permission denied; nothing "
                   "was changed\n",
                   true});
  cases.push_back({"no_permission_to_write_in_the_folder", "", refused(".tmp\", O_WRONLY|O_CREAT"),
                   1,
                   "building-index: cannot write in the folder <folder>: Permission denied; the "
                   "old listings are kept\n",
                   true});
  // A file system that lets no one change modes (a network share, say): the
  // new listing is made, but cannot be given the old one's permissions.
  cases.push_back({"permissions_not_given", "", Injection([](const std::vector<CallPoint>& points) {
                     int at = occurrence_of(points, "fchmod", ".tmp>");
                     return std::vector<std::string>{
                         "-e", "inject=fchmod:error=EPERM:when=" + std::to_string(at)};
                   }),
                   1,
                   "building-index: cannot give the old listing's permissions to the new "
                   "_StaticInfoZORPlus.txt: Operation not permitted; the old listings are kept\n",
                   true});
  // A warning's line number is counted from the input read again; a
  // failure of that read, or a read that comes up empty (the file now
  // shorter), fails the run as any read error does.
  const std::string far_warning =
      std::string(300000, '\n') + "[buildings.HouseNoMarker]\r\n" + house_sections(300);
  for (std::string what : {"error=EIO", "retval=0"}) {
    cases.push_back({what == "retval=0" ? "input_shorter_when_read_again" : "input_not_read_again",
                     far_warning, Injection([what](const std::vector<CallPoint>& points) {
                       int first = occurrence_of(points, "pread64", "static.ini>");
                       return std::vector<std::string>{
                           "-e", "inject=pread64:" + what + ":when=" + std::to_string(first) + "+"};
                     }),
                     1,
                     "building-index: cannot read static.ini: Input/output error; the old listings "
                     "are kept\n",
                     true});
  }
  return cases;
}

class Fault : public Replacement, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Fault, EndsWithItsMessageAndTheOldSetOrTheNew) {
  const FaultCase& fault = GetParam();
  if (!fault.input.empty()) {
    input_ = fault.input;
    new_ = listings_for(input_);
  }
  prepare();
  std::vector<std::string> options = fault.injection(file_system_calls(under_strace({})));
  for (const std::string& option : options) {
    ASSERT_EQ(option.find("when=0"), std::string::npos) << "no such point in the clean run";
  }
  prepare();
  auto before = snapshot(folder_);
  Outcome outcome = run(under_strace(options));
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, fault.status);
  std::string message = fault.message;
  if (std::size_t at = message.find("<folder>"); at != std::string::npos) {
    message.replace(at, 8, folder_.string());
  }
  EXPECT_EQ(outcome.err, message);
  if (fault.keeps_old_set) {
    EXPECT_TRUE(same_entries(snapshot(folder_), before));
  } else {
    expect_complete(new_);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Fault, ::testing::ValuesIn(fault_cases()),
                         [](const auto& info) { return info.param.name; });

// When putting an old listing back fails too, the message says which
// listings are new and where the old ones are: out of the way of the next
// run's sweep ("<listing>.<token>.bak"), moved there, else linked, else
// copied. Only where all three fail does it name "<listing>.<token>.old",
// and then it says that the next run removes it. No name is ever empty.
TEST_F(Replacement, FailedRestoreIsNamed) {
  prepare();
  std::vector<CallPoint> points = file_system_calls(under_strace({}));
  int third_switch = occurrence_of(points, "rename", "\"_StaticInfoSTD.txt.");
  ASSERT_GT(third_switch, 0);
  // The calls after the switch began: every link made (the old files kept
  // aside) and every file opened came before it in a clean run.
  int links_before = 0;
  int opens_before = 0;
  for (const CallPoint& point : points) {
    if (point.call == "rename" && point.occurrence == third_switch) {
      break;
    }
    links_before = point.call == "linkat" ? point.occurrence : links_before;
    opens_before = point.call == "openat" ? point.occurrence : opens_before;
  }
  ASSERT_GT(links_before, 0);
  ASSERT_GT(opens_before, 0);
  // The third switch fails, and every rename after it: the first two put
  // back fail, and so do the moves of their old files.
  const std::vector<std::string> renames_fail = {
      "-e", "inject=rename:error=EIO:when=" + std::to_string(third_switch) + "+"};
  const std::string links_fail =
      "inject=linkat:error=EPERM:when=" + std::to_string(links_before + 1) + "+";
  const std::string copies_fail =
      "inject=openat:error=EACCES:when=" + std::to_string(opens_before + 1) + "+";
  const struct {
    const char* name;
    std::vector<std::string> also_failing;
    bool saved;
  } cases[] = {
      {"linked", {}, true},
      {"copied", {"-e", links_fail}, true},
      {"neither", {"-e", links_fail, "-e", copies_fail}, false},
  };
  for (const auto& failing : cases) {
    SCOPED_TRACE(failing.name);
    prepare();
    std::vector<std::string> options = renames_fail;
    options.insert(options.end(), failing.also_failing.begin(), failing.also_failing.end());
    Outcome outcome = run(under_strace(options));
    EXPECT_EQ(outcome.status, 1);
    // The files kept carry the run's token.
    std::string token;
    const std::string prefix = "_StaticInfoZORPlus.txt.";
    for (const auto& entry : fs::directory_iterator(folder_)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(prefix) && (name.ends_with(".old") || name.ends_with(".bak")) &&
          name.size() == prefix.size() + 16 + 4) {
        token = name.substr(prefix.size(), 16);
      }
    }
    ASSERT_EQ(token.size(), 16u);
    std::string suffix = failing.saved ? ".bak" : ".old";
    std::string said =
        failing.saved ? ")" : ", which the next run removes: copy it elsewhere first)";
    std::string expected =
        "building-index: cannot replace _StaticInfoSTD.txt: Input/output error\n";
    Snapshot left;
    for (std::string name : {"_StaticInfoZORPlus.txt", "_StaticImagesZOPPlus.html"}) {
      expected += "building-index: could not put back the old " + name +
                  " (it holds the new listing; the old one is " + name + "." + token + suffix +
                  said + ": Input/output error\n";
      EXPECT_EQ(read_file(folder_ / name), new_[name]);
      left[name + "." + token + suffix] = "644 " + old_listing(name);
    }
    EXPECT_EQ(outcome.err, expected);
    for (std::string_view name : {"_StaticInfoSTD.txt", "_StaticImagesSTD.html"}) {
      EXPECT_EQ(read_file(folder_ / name), old_listing(name));
    }
    // Nothing else of the run's own is left: the old files each under one
    // name, a copy as the old file was, mode included.
    Snapshot found;
    for (auto& [name, description] : snapshot(folder_)) {
      if (name.find(token) != std::string::npos) {
        found[name] = description;
      }
    }
    EXPECT_EQ(found, left);
    // The next run leaves a saved old file to its owner, and removes a kept one.
    Outcome next = run(in_folder());
    EXPECT_EQ(next.status, 0) << next.err;
    for (const auto& [name, description] : left) {
      EXPECT_EQ(fs::exists(folder_ / name), failing.saved) << name;
    }
  }
}

// A listing that did not exist before, whose new file cannot be removed
// when a later failure undoes the switch, is named.
TEST_F(Replacement, NewListingThatCannotBeRemovedIsNamed) {
  prepare();
  fs::remove(folder_ / "_StaticInfoZORPlus.txt");
  int second_switch =
      occurrence_of(file_system_calls(under_strace({})), "rename", "\"_StaticImagesZOPPlus.html.");
  ASSERT_GT(second_switch, 0);
  prepare();
  fs::remove(folder_ / "_StaticInfoZORPlus.txt");
  // The undoing's first unlink is the run's first: a clean run has none
  // before the switch.
  Outcome outcome =
      run(under_strace({"-e", "inject=rename:error=EIO:when=" + std::to_string(second_switch), "-e",
                        "inject=unlink:error=EIO:when=1"}));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "building-index: cannot replace _StaticImagesZOPPlus.html: Input/output error\n"
            "building-index: could not remove the new _StaticInfoZORPlus.txt: Input/output "
            "error\n");
  EXPECT_EQ(read_file(folder_ / "_StaticInfoZORPlus.txt"), new_["_StaticInfoZORPlus.txt"]);
}

// Where the file system has no locks the run goes on unserialised, and
// leaves what looks like a dead run's leftovers alone: it cannot tell.
TEST_F(Replacement, WithoutLocksLeftoversStay) {
  const std::string leftover = "_StaticInfoSTD.txt.0123456789abcdef.tmp";
  for (const char* error : {"", "EOPNOTSUPP", "ENOLCK", "EINVAL"}) {
    SCOPED_TRACE(*error ? error : "with a lock");
    prepare();
    write_file(folder_ / leftover, "a dead run's");
    Outcome outcome = *error ? run(under_strace({"-e", std::string("inject=flock:error=") + error}))
                             : run(in_folder());
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(fs::exists(folder_ / leftover), *error != '\0');
    fs::remove(folder_ / leftover);
    expect_complete(new_);
  }
}

// A file saved as UTF-16 is refused from its first bytes, before any file
// is made: a traced run creates nothing, and with every open after the
// input's refused, the message is still the one that says how to save it.
TEST_F(Replacement, InputSavedAsUtf16IsRefusedBeforeAnyFileIsMade) {
  input_ = std::string("\xFF\xFE[\0b\0", 6);
  const std::string message =
      "building-index: static.ini is saved as UTF-16 (\"Unicode\"), which this tool cannot "
      "read; nothing was changed; save it as ANSI or UTF-8 (in Notepad: File, Save As, "
      "Encoding) and run it again\n";
  prepare();
  std::vector<CallPoint> points = file_system_calls(under_strace({}), 1);
  int input_opened = occurrence_of(points, "openat", "\"static.ini\"");
  ASSERT_GT(input_opened, 0);
  for (const CallPoint& point : points) {
    EXPECT_EQ(point.line.find("O_CREAT"), std::string::npos) << point.line;
    EXPECT_EQ(point.line.find(".tmp"), std::string::npos) << point.line;
  }
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "every later open refused" : "clean");
    prepare();
    auto before = snapshot(folder_);
    Outcome outcome = run(under_strace(
        refused ? std::vector<std::string>{"-e", "inject=openat:error=EACCES:when=" +
                                                     std::to_string(input_opened + 1) + "+"}
                : std::vector<std::string>{}));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, message);
    EXPECT_TRUE(same_entries(snapshot(folder_), before));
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
  Outcome outcome = run(under_strace({"-e", "inject=fchown:error=EPERM:when=1"}));
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  struct stat status {};
  ASSERT_EQ(stat(listing.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, geteuid());
  EXPECT_EQ(status.st_gid, 5678u);
  EXPECT_EQ(read_file(listing), new_["_StaticImagesSTD.html"]);
}

// Where there are no hard links the old listings are copied aside; a copy
// put back after a failure must be the old file as it was, mode and owner
// included.
TEST_F(Replacement, CopiesPutBackKeepModeAndOwner) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving the old listings another owner needs root";
  }
  const std::vector<std::string> no_links = {"-e", "inject=linkat,link:error=EPERM"};
  prepare();
  int folder_flush = occurrence_of(file_system_calls(under_strace(no_links)), "fsync",
                                   "<" + folder_.string() + ">)");
  ASSERT_GT(folder_flush, 0);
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
  std::vector<std::string> options = no_links;
  options.insert(options.end(),
                 {"-e", "inject=fsync:error=EIO:when=" + std::to_string(folder_flush)});
  Outcome outcome = run(under_strace(options));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "building-index: cannot flush the folder that holds the listings: Input/output "
            "error; the old listings are kept\n");
  EXPECT_EQ(snapshot(folder_), before);
  EXPECT_EQ(owners(), owners_before);
}

// ---- Flushed before named ----------------------------------------------------

// The file or folder that a successful flush in a line of an strace -y log
// ("fsync(3</path/of/file>) = 0") put on the disk; empty for other lines.
fs::path flushed_by(const std::string& line) {
  if (!line.ends_with(") = 0") || line.find("sync(") == std::string::npos) {
    return {};
  }
  std::size_t begin = line.find('<') + 1;
  return line.substr(begin, line.rfind('>') - begin);
}

TEST_F(Replacement, EachFileFlushedBeforeItTakesItsNameAndTheFolderAfter) {
  prepare();
  fs::path log = folder_.parent_path() / (folder_.filename().string() + ".flushes");
  Launch launch = under_strace({"-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2"});
  launch.strace_log = log;
  Outcome outcome = run(launch);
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
    if (fs::path what = flushed_by(line); !what.empty()) {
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

// ---- What a run keeps ---------------------------------------------------------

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
  Outcome outcome = run(in_folder());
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
    Outcome outcome = run(in_folder());
    umask(previous);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    for (std::string_view name : kListingNames) {
      struct stat status {};
      ASSERT_EQ(stat((folder_ / name).c_str(), &status), 0) << name;
      EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask) << name;
    }
  }
}

// ---- Listings that are not plain files ------------------------------------------

// Waits for a run started so, killing it where it has not ended within the
// bound of `wait_for`: a run blocked for ever fails its test, not the suite.
Outcome finish_or_kill(int process) {
  bool ended = wait_for([&] {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string pid, command, state;
    stat >> pid >> command >> state;
    return state == "Z";
  });
  EXPECT_TRUE(ended) << "the run hung";
  if (!ended) {
    kill(process, SIGKILL);
  }
  return finish(process);
}

enum class Kind { kRegular, kLink, kFifo };

struct KindCase {
  bool links_refused;
  Kind kind;
  bool roll_back;  // a rename after the listing's own fails
};

std::string kind_case_name(const KindCase& kind) {
  return std::string(kind.links_refused ? "no_hard_links_" : "hard_links_") +
         (kind.kind == Kind::kRegular ? "regular"
          : kind.kind == Kind::kLink  ? "link"
                                      : "fifo") +
         (kind.roll_back ? "_rolled_back" : "_replaced");
}

void PrintTo(const KindCase& kind, std::ostream* out) {
  *out << kind_case_name(kind);
}

class ListingKind : public Replacement, public ::testing::WithParamInterface<KindCase> {};

// The first listing switched is a plain file, a link to a private file, or
// a FIFO (where an old run copied aside the old listing, this one hung).
// Only a plain file is copied aside where no hard link can be made: any
// other kind fails its replacement before anything is switched. Where the
// names are switched back, each is of the kind it was; where the new
// listing takes the place of a link or a FIFO, it has the permissions a
// reader of the name met (the link's target's, the FIFO's own).
TEST_P(ListingKind, IsReplacedOrKeptAsItWas) {
  const KindCase& kind = GetParam();
  const std::string listing = "_StaticInfoZORPlus.txt";
  std::vector<std::string> options;
  if (kind.links_refused) {
    options = {"-e", "inject=linkat,link:error=EPERM"};
  }
  prepare();
  if (kind.roll_back) {
    int last_switch = occurrence_of(file_system_calls(under_strace(options)), "rename",
                                    "\"_StaticImagesSTD.html.");
    ASSERT_GT(last_switch, 0);
    options.insert(options.end(),
                   {"-e", "inject=rename:error=EIO:when=" + std::to_string(last_switch)});
  }
  prepare();
  fs::path name = folder_ / listing;
  if (kind.kind != Kind::kRegular) {
    fs::remove(name);
    write_file(folder_ / "target.txt", "the user's own, private\n");
    ASSERT_EQ(chmod((folder_ / "target.txt").c_str(), 0600), 0);
    if (kind.kind == Kind::kLink) {
      fs::create_symlink("target.txt", name);
    } else {
      ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    }
  }
  auto before = snapshot(folder_);
  Outcome outcome = finish_or_kill(start(under_strace(options)));
  if (kind.links_refused && kind.kind != Kind::kRegular) {
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "building-index: cannot replace " + listing +
                               ": not a plain file, and no hard link to it can be made here to "
                               "keep it aside; the old listings are kept\n");
    EXPECT_TRUE(same_entries(snapshot(folder_), before));
  } else if (kind.roll_back) {
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "building-index: cannot replace _StaticImagesSTD.html: Input/output error; the old "
              "listings are kept\n");
    EXPECT_TRUE(same_entries(snapshot(folder_), before));
  } else {
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    Snapshot expected = before;
    for (const auto& [file, bytes] : new_) {
      expected[file] = before[file].substr(0, 4) + bytes;
    }
    expected[listing] = (kind.kind == Kind::kRegular ? "644 " : "600 ") + new_[listing];
    EXPECT_TRUE(same_entries(snapshot(folder_), expected));
  }
}

std::vector<KindCase> kind_cases() {
  std::vector<KindCase> cases;
  for (bool links_refused : {false, true}) {
    for (Kind kind : {Kind::kRegular, Kind::kLink, Kind::kFifo}) {
      for (bool roll_back : {false, true}) {
        cases.push_back({links_refused, kind, roll_back});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, ListingKind, ::testing::ValuesIn(kind_cases()),
                         [](const auto& info) { return kind_case_name(info.param); });

// A new file is born with no more permission than the old listing has,
// never widened for a moment: the mode given to the call that creates it,
// for the temporary and for a copy of the old listing alike, holds no bit
// the old one lacks.
TEST_F(Replacement, NewFilesAreBornNoWiderThanTheOld) {
  fs::path log = folder_.parent_path() / (folder_.filename().string() + ".creates");
  for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}, mode_t{0604}}) {
    SCOPED_TRACE("old mode " + std::to_string(mode));
    prepare();
    fs::path listing = folder_ / "_StaticImagesSTD.html";
    ASSERT_EQ(chown(listing.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(listing.c_str(), mode), 0);
    // No hard links, so that the old listing is copied aside too.
    Launch launch = under_strace(
        {"-e", "trace=openat,open,linkat,link", "-e", "inject=linkat,link:error=EPERM"});
    launch.strace_log = log;
    Outcome outcome = run(launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // openat(AT_FDCWD, "_StaticImagesSTD.html.<token>.tmp", O_WRONLY|O_CREAT|..., 0600) = 4
    int created = 0;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("\"_StaticImagesSTD.html.") == std::string::npos ||
          line.find("O_CREAT") == std::string::npos) {
        continue;
      }
      ++created;
      std::size_t end = line.rfind(") = ");
      mode_t given =
          static_cast<mode_t>(std::stoul(line.substr(line.rfind(", ", end) + 2, end), nullptr, 8));
      // Until the file has the old group, neither the group nor others
      // get a bit.
      EXPECT_EQ(given & ~(mode & 0700), 0u) << line;
    }
    EXPECT_EQ(created, 2) << "a temporary and a copy";
    struct stat status {};
    ASSERT_EQ(stat(listing.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode);
    EXPECT_EQ(status.st_uid, 1234u);
  }
  fs::remove(log);
}

// A user's run in a shared folder: the old listing is another user's, of
// a group the user is in. The owner cannot be given, the group can.
TEST_F(Replacement, GroupKeptForAUserWhoCannotGiveTheOwner) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "running as another user needs root";
  }
  constexpr uid_t kUser = 65534;  // nobody
  constexpr gid_t kGroup = 5678;  // one of the user's groups, not its own
  prepare();
  for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
    ASSERT_EQ(lchown(entry.path().c_str(), kUser, kUser), 0);
  }
  ASSERT_EQ(chown(folder_.c_str(), kUser, kUser), 0);
  fs::path listing = folder_ / "_StaticImagesSTD.html";
  ASSERT_EQ(chown(listing.c_str(), 0, kGroup), 0);
  ASSERT_EQ(chmod(listing.c_str(), 0660), 0);
  Launch launch = in_folder();
  launch.started_under = {"setpriv", "--reuid=65534", "--regid=65534",
                          "--groups=" + std::to_string(kGroup), "--"};
  Outcome outcome = run(launch);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  struct stat status {};
  ASSERT_EQ(stat(listing.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kUser);
  EXPECT_EQ(status.st_gid, kGroup);
  EXPECT_EQ(status.st_mode & 07777, 0660u);
  EXPECT_EQ(read_file(listing), new_["_StaticImagesSTD.html"]);
}

// A user's run in a folder of its own, where a listing of its own has a
// group the user has left: the new listing cannot be given that group, so
// its group gets only what that group and everyone else both had. No one
// reads the new listing who could not read the old.
TEST_F(Replacement, GroupBitsNarrowedWhereTheGroupCannotBeGiven) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "running as another user needs root";
  }
  constexpr uid_t kUser = 65534;     // nobody
  constexpr gid_t kOldGroup = 5678;  // not one of the user's groups
  const struct {
    mode_t old_mode;
    mode_t new_mode;
  } modes[] = {{0640, 0600}, {0660, 0600}, {0664, 0644}, {0644, 0644}, {0604, 0604}};
  for (const auto& mode : modes) {
    SCOPED_TRACE("old mode " + std::to_string(mode.old_mode));
    prepare();
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      ASSERT_EQ(lchown(entry.path().c_str(), kUser, kUser), 0);
    }
    ASSERT_EQ(chown(folder_.c_str(), kUser, kUser), 0);
    fs::path listing = folder_ / "_StaticImagesSTD.html";
    ASSERT_EQ(chown(listing.c_str(), kUser, kOldGroup), 0);
    ASSERT_EQ(chmod(listing.c_str(), mode.old_mode), 0);
    Launch launch = in_folder();
    launch.started_under = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    Outcome outcome = run(launch);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    struct stat status {};
    ASSERT_EQ(stat(listing.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kUser);
    EXPECT_EQ(status.st_gid, kUser);
    EXPECT_EQ(status.st_mode & 07777, mode.new_mode);
    EXPECT_EQ(read_file(listing), new_["_StaticImagesSTD.html"]);
  }
}

// A file system that keeps no modes (FAT through FUSE) refuses to set one:
// the run goes on, and each new listing keeps the owner's bits it was born
// with, never wider than the old.
TEST_F(Replacement, FileSystemWithoutModesStillGetsTheListings) {
  for (const char* error : {"ENOSYS", "EOPNOTSUPP"}) {
    SCOPED_TRACE(error);
    prepare();
    Outcome outcome = run(under_strace({"-e", std::string("inject=fchmod:error=") + error}));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    Snapshot expected = {{"static.ini", "644 " + input_}};
    for (const auto& [name, bytes] : kUsersOwn) {
      expected[name] = "644 " + bytes;
    }
    for (const auto& [name, bytes] : new_) {
      expected[name] = "600 " + bytes;
    }
    EXPECT_TRUE(same_entries(snapshot(folder_), expected));
  }
}

// A failure, then a clean-up that can remove nothing: each file left
// behind has a line of its own, the listings are as they were (and the
// failure's line says so), and the next run removes what was left.
TEST_F(Replacement, EveryFileLeftByTheCleanUpIsNamed) {
  const struct {
    const char* call;
    const char* text;  // in the call's line of a clean run
    const char* error;
    std::string failure;
    std::size_t left;
  } failures[] = {
      {"write", ".tmp>", "ENOSPC", "cannot write _StaticInfoZORPlus.txt: No space left on device",
       kListingCount},
      // The last switch: the three before it are undone; its own temporary
      // and kept old file are left.
      {"rename", "\"_StaticImagesSTD.html.", "EIO",
       "cannot replace _StaticImagesSTD.html: Input/output error", 2},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.call);
    prepare();
    int at = occurrence_of(file_system_calls(under_strace({})), failure.call, failure.text);
    ASSERT_GT(at, 0);
    prepare();
    auto before = snapshot(folder_);
    Outcome outcome =
        run(under_strace({"-e",
                          std::string("inject=") + failure.call + ":error=" + failure.error +
                              ":when=" + std::to_string(at),
                          "-e", "inject=unlink:error=EIO"}));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.starts_with("building-index: " + failure.failure +
                                        "; the old listings are kept\n"))
        << outcome.err;
    std::set<std::string> named = files_named_as_not_removed(outcome.err);
    std::set<std::string> left;
    for (const auto& [file, description] : snapshot(folder_)) {
      if (before.count(file)) {
        EXPECT_EQ(description, before[file]) << file;
      } else {
        left.insert(file);
      }
    }
    EXPECT_EQ(left.size(), failure.left);
    EXPECT_EQ(named, left);
    Outcome next = run(in_folder());
    EXPECT_EQ(next.status, 0) << next.err;
    expect_complete(new_);
  }
}

// Where the old listings were copied aside (no hard links), a roll-back
// puts back copies: each is on the disk before it takes its name back, and
// the folder is flushed after the last.
TEST_F(Replacement, RollBackOfCopiesIsFlushed) {
  const std::vector<std::string> no_links = {"-e", "inject=linkat,link:error=EPERM"};
  prepare();
  int last_switch = occurrence_of(file_system_calls(under_strace(no_links)), "rename",
                                  "\"_StaticImagesSTD.html.");
  ASSERT_GT(last_switch, 0);
  prepare();
  auto before = snapshot(folder_);
  fs::path log = folder_.parent_path() / (folder_.filename().string() + ".flushes");
  Launch launch = under_strace({"-y", "-e", "trace=fsync,fdatasync,rename,linkat,link", "-e",
                                "inject=linkat,link:error=EPERM", "-e",
                                "inject=rename:error=EIO:when=" + std::to_string(last_switch)});
  launch.strace_log = log;
  Outcome outcome = run(launch);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(same_entries(snapshot(folder_), before));
  std::set<std::string> flushed;
  int put_back = 0;
  bool folder_flushed_after_last = false;
  std::ifstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!line.ends_with(") = 0")) {
      continue;
    }
    if (fs::path what = flushed_by(line); !what.empty()) {
      flushed.insert(what.filename().string());
      folder_flushed_after_last = put_back == 3 && what == folder_;
    } else if (std::size_t from = line.find("rename(\""); from != std::string::npos) {
      from += 8;
      std::string name = line.substr(from, line.find('"', from) - from);
      if (name.ends_with(".old")) {
        ++put_back;
        EXPECT_TRUE(flushed.count(name)) << name << " put back before it was flushed";
      }
    }
  }
  EXPECT_EQ(put_back, 3);
  EXPECT_TRUE(folder_flushed_after_last) << "no flush of the folder after the last put-back";
  fs::remove(log);
}

// ---- The input changed while it is read ----------------------------------------

// The input's descriptor in the tool, once it is open; -1 before.
int input_descriptor(int tool, const fs::path& input) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(tool) + "/fd", error)) {
    if (fs::read_symlink(entry.path(), error) == input) {
      return std::stoi(entry.path().filename().string());
    }
  }
  return -1;
}

// How far the tool has read its input: the descriptor's offset.
long long input_offset(int tool, int descriptor) {
  std::ifstream info("/proc/" + std::to_string(tool) + "/fdinfo/" + std::to_string(descriptor));
  std::string key;
  long long offset = -1;
  info >> key >> offset;  // "pos:	<offset>"
  return key == "pos:" ? offset : -1;
}

// Writes `bytes` over the start of `file`, as an editor that saves in place.
void rewrite_in_place(const fs::path& file, const std::string& bytes) {
  std::ofstream in_place(file, std::ios::binary | std::ios::in);
  in_place.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A run that failed because its input changed: the listings as they were,
// the input as rewritten.
void expect_failed_as_changed(const Outcome& outcome, Snapshot before, const std::string& rewritten,
                              const fs::path& folder) {
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "building-index: static.ini changed while it was read; the old listings are "
            "kept; run it again\n");
  before["static.ini"] = "644 " + rewritten;
  EXPECT_EQ(snapshot(folder), before);
}

// static.ini rewritten in place while the tool is held inside its first read.
TEST_F(Replacement, InputChangedWhileReadFailsAndKeepsTheListings) {
  prepare();
  auto before = snapshot(folder_);
  int tracer = start(held_in_input_read("2", 2'000'000));
  // The temporaries are made after the first read, which tells a UTF-16
  // input, and before the second.
  ASSERT_TRUE(wait_for([&] { return temporaries_exist(folder_, kListingCount); }));
  std::string rewritten = house_sections(301);
  rewrite_in_place(folder_ / "static.ini", rewritten);
  expect_failed_as_changed(finish(tracer), before, rewritten, folder_);
}

// static.ini rewritten at the same size while the tool is held inside its
// second read, its modification time then put back (as `rsync --inplace -t`
// or `touch -r` do). The kernel's watch sees it where the input changed just
// before the run; where its last change is over three seconds old, the
// status change time alone must tell.
TEST_F(Replacement, InputRewrittenWithItsTimePutBackFails) {
  // Two reads' worth: 256 KiB blocks.
  input_ = house_sections(12000);
  std::string rewritten = input_;
  // No house is left, nor a line like one.
  std::replace(rewritten.begin(), rewritten.end(), 'H', 'T');
  ASSERT_EQ(rewritten.size(), input_.size());
  ASSERT_GT(input_.size(), 300'000u);
  fs::path input = folder_ / "static.ini";
  prepare();
  // The second read of the input is held until the rewrite is done.
  int second_read = occurrence_of(file_system_calls(under_strace({"-P", input.string()})), "read",
                                  "static.ini>", 2);
  ASSERT_GT(second_read, 0);
  for (bool changed_long_ago : {false, true}) {
    SCOPED_TRACE(changed_long_ago ? "last changed over three seconds ago" : "changed just now");
    prepare();
    if (changed_long_ago) {
      // The change time cannot be set back, and only it tells the tool how
      // old the input is: ageing it takes the time itself.
      std::this_thread::sleep_for(3200ms);
    }
    auto before = snapshot(folder_);
    struct stat original {};
    ASSERT_EQ(stat(input.c_str(), &original), 0);
    int tracer = start(held_in_input_read(std::to_string(second_read), 2'000'000));
    // Held in the second read: the first has moved the input's offset.
    ASSERT_TRUE(wait_for([&] {
      std::vector<int> traced = traced_by(tracer);
      int descriptor = traced.empty() ? -1 : input_descriptor(traced[0], input);
      return descriptor >= 0 && input_offset(traced[0], descriptor) > 0;
    }));
    rewrite_in_place(input, rewritten);
    struct timespec times[2] = {original.st_atim, original.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
    expect_failed_as_changed(finish(tracer), before, rewritten, folder_);
  }
}

// A listing removed by someone while the tool reads: at the switch there is
// no old file to keep, and the new one simply takes the name. The run is
// held in its second read, after its temporaries are made.
TEST_F(Replacement, ListingRemovedWhileReadIsWrittenAnew) {
  prepare();
  int tracer = start(held_in_input_read("2", 2'000'000));
  ASSERT_TRUE(wait_for([&] { return temporaries_exist(folder_, kListingCount); }));
  fs::remove(folder_ / "_StaticInfoZORPlus.txt");
  Outcome outcome = finish(tracer);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  expect_complete(new_);
}

}  // namespace
}  // namespace building_index::testing
