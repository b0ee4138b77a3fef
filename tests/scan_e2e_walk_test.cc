// End-to-end runs of the built scanner on its inputs: the walk and its order, bad input,
// links and loops, permissions, --files-from, entries swapped under the walk, closed and odd
// descriptors, limits of open files, big directories in passes, standard input as data, and
// the walk's filters.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan_e2e_support.h"

namespace scan_e2e {
namespace {

// ---- The walk and its order ---------------------------------------------------------------

// A tree of a few hundred files in names whose bytewise order differs from the order of
// whole paths and from a locale's: a directory "a" comes before the file "a-b" ("a" is a
// prefix of it), though "a/x" sorts after "a-b".
class Tree : public Scan {
 protected:
  void SetUp() override {
    Scan::SetUp();
    MakeDirectory("t");
    const std::vector<std::string> top = {"a", "a-b", "a.txt", "a0", "B", "_u", "\xC3\xA9",
                                          "Z z"};
    for (const std::string& name : top) {
      if (name == "a" || name == "a0" || name == "B") {
        MakeDirectory("t/" + name);
        for (int d = 0; d < 5; ++d) {
          const std::string sub = name + "/s" + std::to_string(d);
          MakeDirectory("t/" + sub);
          for (int f = 0; f < 20; ++f) LayKind(sub + "/f" + std::to_string(f * 7 % 20));
          LayKind(name + "/f" + std::to_string(d));
        }
      } else {
        LayKind(name);
      }
    }
  }

  // Every third file is packed, every third too small, the rest not packed; the expected
  // text line is kept by path.
  void LayKind(const std::string& relative) {
    const std::string path = "t/" + relative;
    switch (count_++ % 3) {
      case 0:
        LayPacked(path);
        lines_[path] = PackedText(path, DecodedOf(Kind::Good), 100, "head");
        break;
      case 1:
        Lay(path, fixture::Filled(10, 1));
        lines_[path] = path + ": too small (10 bytes)\n";
        break;
      default:
        Lay(path, fixture::Filled(300, 2));
        lines_[path] = path + ": not packed\n";
    }
  }

  // The expected text output of a walk of t/prefix, in name order, depth first.
  std::string Walk(const std::string& prefix) const {
    std::map<std::string, std::string> byName;  // name -> what lies under it, in order
    std::vector<std::string> names;
    for (const auto& [path, line] : lines_) {
      if (path.compare(0, prefix.size() + 1, prefix + "/") != 0) continue;
      const std::string rest = path.substr(prefix.size() + 1);
      const std::string name = rest.substr(0, rest.find('/'));
      if (byName.count(name) == 0) {
        byName[name] = rest.find('/') == std::string::npos ? line : Walk(prefix + "/" + name);
      }
    }
    std::string out;
    for (const auto& [name, lines] : byName) out += lines;  // std::map: bytewise order
    return out;
  }

  int count_ = 0;
  std::map<std::string, std::string> lines_;
};

TEST_F(Tree, WalkInBytewiseNameOrderDepthFirst) {
  ASSERT_GT(lines_.size(), 300u);
  const std::string expected = Walk("t");
  ASSERT_EQ(0u, expected.find("t/B/"));  // bytewise: 'B' < 'Z' < '_' < 'a' < 0xC3
  ExpectScan(dir_, {"-j", "1", "t"}, expected, 0);
}

// Records come out in input order, byte-identical for every -j, in each format and mode.
TEST_F(Tree, SameBytesForEveryJobCount) {
  for (const char* format : {"text", "json", "csv"}) {
    for (const char* mode : {"--window", "--whole", "--no-progress"}) {
      SCOPED_TRACE(std::string(format) + " " + mode);
      const std::vector<std::string> args = {"--format", format, mode, "t/a0", "t", "t/a.txt"};
      std::vector<std::string> one = {"-j", "1"};
      one.insert(one.end(), args.begin(), args.end());
      const std::string reference = ScanOutput(dir_, one, 0);
      EXPECT_GT(Lines(reference).size(), 400u);
      for (const char* jobs : {"8", "3", "64"}) {
        std::vector<std::string> many = {"--jobs", jobs};
        many.insert(many.end(), args.begin(), args.end());
        EXPECT_EQ(reference, ScanOutput(dir_, many, 0)) << "-j " << jobs;
      }
    }
  }
  // The default job count too, and the arguments in the order given.
  EXPECT_EQ(Walk("t/a0") + Walk("t") + lines_["t/a.txt"],
            ScanOutput(dir_, {"t/a0", "t", "t/a.txt"}, 0));
}

// How a walk writes its paths: the directory as given, one "/", the names.
TEST_F(Scan, WalkPathsKeepTheDirectoryAsGiven) {
  MakeDirectory("d");
  LayPacked("d/f");
  const std::string line = PackedText("/f", DecodedOf(Kind::Good), 100, "head");
  ExpectScan(dir_, {"d", "d/", "./d", dir_ + "/d", dir_ + "/d/"},
             "d" + line + "d" + line + "./d" + line + Path("d") + line + Path("d") + line, 0);
  // An empty directory yields no record.
  MakeDirectory("empty");
  ExpectScan(dir_, {"empty"}, "", 1);
}

// ---- Bad input ----------------------------------------------------------------------------

// A missing file is a record and the scan goes on; any error makes the exit code 2.
TEST_F(Scan, MissingFileIsARecord) {
  LayPacked("p");
  ExpectScan(dir_, {"absent", "p", "no/such/dir/f"},
             "absent: error: no such file or directory\n" +
                 PackedText("p", DecodedOf(Kind::Good), 100, "head") +
                 "no/such/dir/f: error: no such file or directory\n",
             2);
  ExpectScan(dir_, {"--format", "json", "absent", "p"},
             ErrorJson("absent", "no such file or directory") +
                 PackedJson("p", 4096, DecodedOf(Kind::Good), 100, "head"),
             2);
  // Other failures of the system in its own words, lower-cased; a PATH given twice, or
  // empty, is a record each time.
  const std::string longName(300, 'n');
  ExpectScan(dir_, {"p/", longName, "", "p", "p"},
             "p/: error: not a directory\n" + longName + ": error: file name too long\n" +
                 ": error: no such file or directory\n" +
                 PackedText("p", DecodedOf(Kind::Good), 100, "head") +
                 PackedText("p", DecodedOf(Kind::Good), 100, "head"),
             2);
}

// FIFOs, sockets and devices given as PATHs (or listed) are records "not a regular file",
// never opened: a FIFO without a writer would block an open, one with a writer a read.
TEST_F(Scan, SpecialFilesAsPathsAreNotRegular) {
  if (e2e::WindowsPaths()) {
    GTEST_SKIP() << "Windows has no FIFOs, sockets or /dev (its NUL: scan_e2e_win32_test)";
  }
  Fifo("fifo");
  Fifo("busy");
  const int writer = open(Path("busy").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const Bytes header = HeaderOf(Kind::Good);
  ASSERT_EQ(static_cast<ssize_t>(header.size()), write(writer, header.data(), header.size()));
  const int sock = Socket("sock");
  ASSERT_GE(sock, 0);
  const std::vector<std::string> paths = {"fifo", "busy", "sock", "/dev/null", "/dev/zero"};
  std::string text;
  for (const std::string& path : paths) text += path + ": error: not a regular file\n";
  std::vector<std::string> args = paths;
  ExpectScan(dir_, args, text, 2);

  args.insert(args.begin(), {"--format", "json"});
  const ProcessResult run = RunScan(dir_, args);
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(2, run.exitCode);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(paths.size(), lines.size()) << run.out;
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_TRUE(IsErrorJson(lines[i], paths[i], "not a regular file"));
  }

  const std::string list = Path("list");
  ASSERT_TRUE(fixture::WriteBytesToFile(list, fixture::AsciiBytes("fifo\n/dev/null\n")));
  ExpectScan(dir_, {"--files-from", list},
             "fifo: error: not a regular file\n/dev/null: error: not a regular file\n", 2);
  close(writer);
  close(sock);
}

// In a walk, FIFOs, sockets and links are skipped without a record and counted as skipped.
TEST_F(Scan, SpecialFilesInAWalkAreSkipped) {
  if (e2e::WindowsPaths()) {
    GTEST_SKIP() << "Windows has no FIFOs or sockets, and Wine shows a POSIX link as what it "
                    "points to";
  }
  MakeDirectory("d");
  MakeDirectory("d/sub");
  LayPacked("d/sub/p");
  Lay("d/z", fixture::Filled(100, 0));
  Fifo("d/fifo");
  const int sock = Socket("d/sock");
  ASSERT_GE(sock, 0);
  Link("sub/p", "d/link-file");
  Link("sub", "d/link-dir");
  const std::string records =
      PackedText("d/sub/p", DecodedOf(Kind::Good), 100, "head") + "d/z: not packed\n";
  ExpectScan(dir_, {"d"}, records, 0);
  const ProcessResult run = RunScan(dir_, {"--summary-only", "--format", "json", "d"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ("4", JsonToken(run.out, "skipped"));
  EXPECT_EQ("2", JsonToken(run.out, "files"));
  close(sock);
}

// A walk's files are opened without asking their size where the first read tells it:
// files of sizes about that read's length (a window and the bytes past it) and about
// both windows' get the records they get as PATHs, which are asked, in each mode.
TEST_F(Scan, SizesLearnedByReadingAreTheSizesAsked) {
  MakeDirectory("d");
  std::vector<std::string> paths;
  for (const uint32_t size : {0u, 21u, 22u, 65527u, 65528u, 65555u, 65556u, 65557u, 131056u,
                              131057u, 200000u}) {
    const std::string path = "d/f" + std::to_string(size);
    Lay(path, fixture::Filled(size, static_cast<uint8_t>(size)));
    paths.push_back(path);
  }
  LayPacked("d/packed");
  paths.push_back("d/packed");
  std::sort(paths.begin(), paths.end());
  for (const char* mode : {"--window", "--deep", "--no-progress"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> given = {"--format", "json", mode};
    given.insert(given.end(), paths.begin(), paths.end());
    const std::string asked = ScanOutput(dir_, given, 0);
    EXPECT_EQ(paths.size(), Lines(asked).size());
    EXPECT_EQ(asked, ScanOutput(dir_, {"--format", "json", mode, "d"}, 0));
  }
}

// Links given as PATHs are followed and shown by the link's name; one that leads nowhere
// or to itself is an error record.
TEST_F(Scan, LinksGivenAsPathsAreFollowed) {
  MakeDirectory("d");
  LayPacked("d/p");
  Link("d/p", "to-file");
  Link("d", "to-dir");
  Link("absent", "dangling");
  Link("self", "self");
  const Decoded good = DecodedOf(Kind::Good);
  ExpectScan(dir_, {"to-file", "to-dir", "dangling", "self"},
             PackedText("to-file", good, 100, "head") + PackedText("to-dir/p", good, 100, "head") +
                 "dangling: error: no such file or directory\n"
                 "self: error: too many levels of symbolic links\n",
             2);
}

// --follow follows links met in a walk. A link back to a directory being walked is a
// "directory loop" record and the walk ends; a second way into a directory that is not an
// ancestor is no loop and is walked again.
TEST_F(Scan, FollowReportsLoopsAndTerminates) {
  if (e2e::WindowsPaths()) {
    GTEST_SKIP() << "Wine shows a POSIX link as what it points to, so a walk without --follow "
                    "goes into it (a loop with --follow: scan_e2e_win32_test)";
  }
  MakeDirectory("d");
  MakeDirectory("d/a");
  LayPacked("d/a/p");
  Link("a", "d/b");           // a sibling: walked again
  Link("..", "d/a/up");       // d itself: a loop
  Link("../../d", "d/a/top");  // d again, by another path
  Link("nowhere", "d/dangle");
  Link("self", "d/self");
  Link("a/p", "d/file");
  Fifo("d/fifo");
  const Decoded good = DecodedOf(Kind::Good);
  const std::string expected =
      PackedText("d/a/p", good, 100, "head") + "d/a/top: error: directory loop\n" +
      "d/a/up: error: directory loop\n" + PackedText("d/b/p", good, 100, "head") +
      "d/b/top: error: directory loop\n" + "d/b/up: error: directory loop\n" +
      "d/dangle: error: no such file or directory\n" +
      PackedText("d/file", good, 100, "head") +
      "d/self: error: too many levels of symbolic links\n";
  ExpectScan(dir_, {"--follow", "d"}, expected, 2);
  ExpectScan(dir_, {"-L", "-j", "1", "d"}, expected, 2);
  // Without --follow only the real file is met.
  ExpectScan(dir_, {"d"}, PackedText("d/a/p", good, 100, "head"), 0);
}

// Runs the scanner as user nobody when the tests run as root, whom permissions do not stop.
class Permissions : public Scan {
 protected:
  void SetUp() override {
    Scan::SetUp();
    if (geteuid() != 0) return;
    prefix_ = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
    const ProcessResult probe = RunScanAs(prefix_, dir_, {"--version"});
    if (!probe.started || probe.exitCode != 0) {
      GTEST_SKIP() << "running as root, and the scanner cannot be run as user nobody with "
                      "setpriv (whom permissions stop): "
                   << probe.problem << probe.err;
    }
  }
  void ExpectAsUser(const std::vector<std::string>& args, const std::string& out, int code) {
    SCOPED_TRACE("pakpeek-scan" + Describe(args));
    const ProcessResult run = RunScanAs(prefix_, dir_, args);
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(out, run.out);
    EXPECT_EQ(code, run.exitCode);
    EXPECT_EQ("", run.err);
  }
  std::vector<std::string> prefix_;
};

// A file that cannot be read, a file in a directory that cannot be searched, and a
// directory that cannot be listed (one record) are error records; the rest of the walk goes
// on.
TEST_F(Permissions, NoPermissionIsARecord) {
  MakeDirectory("d");
  LayPacked("d/a");
  LayPacked("d/locked");
  ASSERT_EQ(0, chmod(Path("d/locked").c_str(), 0));
  MakeDirectory("d/m-closed");
  LayPacked("d/m-closed/inside");
  ASSERT_EQ(0, chmod(Path("d/m-closed").c_str(), 0));
  MakeDirectory("d/n-unlisted");  // searchable, not listable
  LayPacked("d/n-unlisted/inside");
  ASSERT_EQ(0, chmod(Path("d/n-unlisted").c_str(), 0311));
  LayPacked("d/z");
  const Decoded good = DecodedOf(Kind::Good);
  ExpectAsUser({"d", "d/m-closed/inside", "d/n-unlisted/inside"},
               PackedText("d/a", good, 100, "head") + "d/locked: error: permission denied\n" +
                   "d/m-closed: error: permission denied\n" +
                   "d/n-unlisted: error: permission denied\n" +
                   PackedText("d/z", good, 100, "head") +
                   "d/m-closed/inside: error: permission denied\n" +
                   PackedText("d/n-unlisted/inside", good, 100, "head"),
               2);
  const ProcessResult run = RunScanAs(prefix_, dir_, {"--format", "json", "d/locked"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(2, run.exitCode);
  EXPECT_TRUE(IsErrorJson(Lines(run.out).at(0), "d/locked", "permission denied"));
}

// A file that yields fewer bytes than its size said, on a file system whose sizes are only
// nominal: a sysfs attribute reports 4096 bytes and holds a short line, the one such file
// that every Linux has. It is judged by what it yields, as a file of that size.
TEST_F(Scan, FileShorterThanItsNominalSize) {
  // Nominal sizes are the Linux kernel's: the Windows scanners see no sysfs of their own.
  if (e2e::WindowsPaths()) GTEST_SKIP() << "sysfs is Linux's";
  std::string found;
  ssize_t got = 0;
  for (const char* candidate :
       {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/devices/system/cpu/online",
        "/sys/kernel/mm/transparent_hugepage/defrag", "/sys/power/state"}) {
    struct stat info;
    if (stat(candidate, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 4096) {
      continue;
    }
    const int fd = open(candidate, O_RDONLY);
    if (fd < 0) continue;
    char buffer[4096];
    got = read(fd, buffer, sizeof buffer);
    close(fd);
    if (got > 0 && got < 4096) {
      found = candidate;
      break;
    }
  }
  if (found.empty()) GTEST_SKIP() << "no sysfs attribute of 4096 bytes that reads short here";
  const std::string size = std::to_string(got);
  const bool small = got < 22;
  ExpectScan(dir_, {found},
             found + (small ? ": too small (" + size + " bytes)\n" : ": not packed\n"), 1);
  ExpectScan(dir_, {"--format", "json", found},
             "{\"path\":\"" + found + "\",\"size\":" + size + ",\"status\":\"" +
                 (small ? "too_small" : "not_packed") + "\"}\n",
             1);
}

// A kernel file that reports a size of 0 is read to its end and judged by what it yields:
// /proc/self/cmdline holds the scanner's own command line, NULs between its words.
TEST_F(Scan, KernelFileOfNoSizeIsRead) {
  if (e2e::WindowsPaths()) GTEST_SKIP() << "procfs is Linux's";
  struct stat info;
  if (stat("/proc/self/cmdline", &info) != 0 || info.st_size != 0) {
    GTEST_SKIP() << "no procfs here";
  }
  const std::string path = "/proc/self/cmdline";
  const ProcessResult run = RunScan(dir_, {"--format", "json", "--hash", "md5", path});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(1, run.exitCode);
  const std::string start = "{\"path\":\"" + path + "\",\"size\":";
  ASSERT_EQ(0u, run.out.find(start)) << run.out;
  const uint64_t size = std::stoull(run.out.substr(start.size()));
  // At least the words after the program's name.
  EXPECT_LE(std::string("--format json --hash md5 ").size() + path.size() + 1, size);
  EXPECT_NE(std::string::npos, run.out.find("\"status\":\"not_packed\"")) << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("d41d8cd98f00b204e9800998ecf8427e"))
      << "the digest of no bytes: " << run.out;
  // /proc/self/pagemap yields 8 bytes for each page of the address space: far too much.
  if (stat("/proc/self/pagemap", &info) == 0 && info.st_size == 0) {
    ExpectScan(dir_, {"/proc/self/pagemap"},
               "/proc/self/pagemap: error: a kernel file that yields more than 16 MiB\n", 2);
  }
}

// ---- --files-from -------------------------------------------------------------------------

// Names one a line, exact but for the line end: empty lines skipped, spaces and a CR kept,
// a directory walked; PATHs on the command line come first.
TEST_F(Scan, FilesFromLines) {
  MakeDirectory("d");
  LayPacked("d/p");
  LayPacked(" spaced ");
  // A Windows list ends its lines in CR LF, and no Windows name holds a CR: there the CR goes
  // with the LF.
  const bool windows = e2e::WindowsPaths();
  LayPacked(windows ? "cr" : "cr\r");
  Lay("plain", fixture::Filled(100, 0));
  const std::string list = Path("list");
  ASSERT_TRUE(fixture::WriteBytesToFile(
      list, fixture::AsciiBytes("plain\n\n spaced \ncr\r\nd\nabsent\n\nd/p")));
  const Decoded good = DecodedOf(Kind::Good);
  const std::string listed = "plain: not packed\n" + PackedText(" spaced ", good, 100, "head") +
                             PackedText(windows ? "cr" : "cr\\r", good, 100, "head") +
                             PackedText("d/p", good, 100, "head") +
                             "absent: error: no such file or directory\n" +
                             PackedText("d/p", good, 100, "head");
  ExpectScan(dir_, {"--files-from", list}, listed, 2);
  ExpectScan(dir_, {"--files-from", list, "d"}, PackedText("d/p", good, 100, "head") + listed,
             2);
  ExpectScan(dir_, {"--files-from", "-"}, listed, 2, list);
  ExpectScan(dir_, {"--files-from=-", "-j", "8"}, listed, 2, list);
}

// Names in a row inside one directory are looked up inside it once it is held open: each
// is what its whole path says, a link followed, a special file refused unopened, a
// directory walked, a name below a file an error, whatever came before it.
TEST_F(Scan, FilesFromNamesInOneDirectory) {
  if (e2e::WindowsPaths()) GTEST_SKIP() << "Windows has no FIFOs, and its paths go by path";
  MakeDirectory("d");
  MakeDirectory("d/sub");
  LayPacked("d/p");
  LayPacked("d/sub/q");
  Lay("d/plain", fixture::Filled(100, 0));
  Link("p", "d/link");
  Link("absent", "d/dangling");
  Fifo("d/fifo");
  const Decoded good = DecodedOf(Kind::Good);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"d/plain", "d/plain: not packed\n"},
      {"d/p", PackedText("d/p", good, 100, "head")},
      {"d/link", PackedText("d/link", good, 100, "head")},
      {"d/fifo", "d/fifo: error: not a regular file\n"},
      {"d/absent", "d/absent: error: no such file or directory\n"},
      {"d/dangling", "d/dangling: error: no such file or directory\n"},
      {"d/sub", PackedText("d/sub/q", good, 100, "head")},
      {"d/.", PackedText("d/./p", good, 100, "head") + "d/./plain: not packed\n" +
                  PackedText("d/./sub/q", good, 100, "head")},
      {"d/p/x", "d/p/x: error: not a directory\n"},
      {"d/p/y", "d/p/y: error: not a directory\n"},
      {"/dev/null", "/dev/null: error: not a regular file\n"},
      {"/dev/zero", "/dev/zero: error: not a regular file\n"},
      {"d/sub/q", PackedText("d/sub/q", good, 100, "head")},
      {"d/sub/q", PackedText("d/sub/q", good, 100, "head")},
  };
  std::string names, expected;
  for (const auto& [name, record] : cases) {
    names += name + "\n";
    expected += record;
  }
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), Bytes(names.begin(), names.end())));
  for (const char* jobs : {"1", "3"}) {
    ExpectScan(dir_, {"-j", jobs, "--files-from", "list"}, expected, 2);
  }
}

// Rows of names in one directory after another, each directory listed while the row
// before it is read: what each name is shows in its record whatever its row, a row's
// directory that is no directory or is gone included, and a row that comes back.
TEST_F(Scan, FilesFromRowsInManyDirectories) {
  if (e2e::WindowsPaths()) GTEST_SKIP() << "Windows has no FIFOs, and its paths go by path";
  const Decoded good = DecodedOf(Kind::Good);
  std::string names, expected;
  auto add = [&](const std::string& name, const std::string& record) {
    names += name + "\n";
    expected += record;
  };
  for (int row = 0; row < 4; ++row) {
    const std::string dir = "r" + std::to_string(row);
    MakeDirectory(dir);
    for (int k = 0; k < 12; ++k) {
      const std::string name = dir + "/f" + std::to_string(k);
      if (k % 3 == 0) {
        LayPacked(name);
        add(name, PackedText(name, good, 100, "head"));
      } else {
        Lay(name, fixture::Filled(100, 0));
        add(name, name + ": not packed\n");
      }
    }
  }
  MakeDirectory("r1/sub");
  LayPacked("r1/sub/q");
  Fifo("r1/fifo");
  Link("f0", "r1/link");
  add("r1/sub", PackedText("r1/sub/q", good, 100, "head"));
  add("r1/fifo", "r1/fifo: error: not a regular file\n");
  add("r1/link", PackedText("r1/link", good, 100, "head"));
  add("r1/absent", "r1/absent: error: no such file or directory\n");
  Lay("plain", fixture::Filled(100, 0));
  for (int k = 0; k < 10; ++k) {
    add("plain/x" + std::to_string(k), "plain/x" + std::to_string(k) + ": error: not a directory\n");
  }
  for (int k = 0; k < 10; ++k) {
    add("gone/x" + std::to_string(k),
        "gone/x" + std::to_string(k) + ": error: no such file or directory\n");
  }
  for (int k = 11; k >= 0; --k) {
    const std::string name = "r0/f" + std::to_string(k);
    add(name, k % 3 == 0 ? PackedText(name, good, 100, "head") : name + ": not packed\n");
  }
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), Bytes(names.begin(), names.end())));
  for (const char* jobs : {"1", "4"}) {
    ExpectScan(dir_, {"-j", jobs, "--files-from", "list"}, expected, 2);
  }
}

// With -0 the names are NUL-separated and may hold a line feed.
TEST_F(Scan, FilesFromNulSeparated) {
  if (e2e::WindowsPaths()) {
    GTEST_SKIP() << "Windows names hold no line feed (NUL-separated lists: "
                    "scan_e2e_win32_test)";
  }
  LayPacked("two\nlines");
  LayPacked("p");
  const std::string list = Path("list");
  Bytes names = fixture::AsciiBytes("two\nlines");
  for (const char* more : {"", "p", "", "absent"}) {
    names.push_back(0);
    const Bytes tail = fixture::AsciiBytes(more);
    names.insert(names.end(), tail.begin(), tail.end());
  }
  names.push_back(0);
  ASSERT_TRUE(fixture::WriteBytesToFile(list, names));
  const Decoded good = DecodedOf(Kind::Good);
  const std::string expected = PackedText("two\\nlines", good, 100, "head") +
                               PackedText("p", good, 100, "head") +
                               "absent: error: no such file or directory\n";
  ExpectScan(dir_, {"-0", "--files-from", list}, expected, 2);
  ExpectScan(dir_, {"--null", "--files-from", "-"}, expected, 2, list);
  // The same list read by lines: "two", "lines\0p\0..." are other names.
  const ProcessResult run = RunScan(dir_, {"--files-from", list});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(2, run.exitCode);
  EXPECT_EQ(0u, run.out.find("two: error: no such file or directory\n")) << Visible(run.out);
}

// A list without names scans nothing: no record, exit 1, as when find found nothing.
TEST_F(Scan, FilesFromEmptyList) {
  const std::string list = Path("list");
  for (const Bytes& names : {Bytes{}, fixture::AsciiBytes("\n\n")}) {
    ASSERT_TRUE(fixture::WriteBytesToFile(list, names));
    ExpectScan(dir_, {"--files-from", list}, "", 1);
    ExpectScan(dir_, {"--files-from", "-"}, "", 1, list);
  }
  ASSERT_TRUE(fixture::WriteBytesToFile(list, Bytes{0, 0}));
  ExpectScan(dir_, {"-0", "--files-from", "-"}, "", 1, list);
}

// A list that cannot be read is an error of the run: exit 2.
TEST_F(Scan, FilesFromMissingList) {
  const ProcessResult run = RunScan(dir_, {"--files-from", "absent-list"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(2, run.exitCode);
}

// ---- Nothing lost, nothing followed ------------------------------------------------------

// A list of lines with NUL bytes in a name (a NUL-separated list read without -0), and a
// name longer than any the system takes: each is an error record, and the scan goes on.
TEST_F(Scan, ListNamesWithNulOrTooLong) {
  SKIP_UNDER_WINE();
  LayPacked("packed");
  Bytes names = fixture::AsciiBytes("plain");
  names.push_back(0);
  const Bytes packed = fixture::AsciiBytes("packed");
  names.insert(names.end(), packed.begin(), packed.end());
  names.push_back(0);
  const std::string tooLong(5000, 'n');
  const Bytes tail = fixture::AsciiBytes(("\npacked\n" + tooLong + "\npacked\n").c_str());
  names.insert(names.end(), tail.begin(), tail.end());
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), names));
  const std::string p = PackedText("packed", DecodedOf(Kind::Good), 100, "head");
  ExpectScan(dir_, {"--files-from", "list"},
             "plain\\x00packed\\x00: error: file name contains a NUL byte; use -0 with "
             "NUL-separated lists\n" +
                 p + std::string(4096, 'n') + ": error: file name too long\n" + p,
             2);
}

// One endless line: the scanner drops what it cannot use, so its memory stays bounded
// however long the line. Its peak resident set (as the kernel counts it) on a line of
// 128 MiB is less than half the line above that on a list of two short names.
TEST_F(Scan, EndlessListLineInBoundedMemory) {
  SKIP_UNDER_WINE();
  LayPacked("p");
  const std::vector<std::string> args = {"-j", "2", "--files-from", "-"};
  const std::string p = PackedText("p", DecodedOf(Kind::Good), 100, "head");
  const ProcessResult small = RunScanThrough(dir_, "printf 'p\\np\\n' | exec \"$0\" \"$@\"", args);
  ASSERT_TRUE(Finished(small));
  EXPECT_EQ(p + p, small.out);
  const ProcessResult run = RunScanThrough(
      dir_, "{ head -c 134217728 /dev/zero | tr '\\0' a; printf '\\np\\n'; } | "
            "exec \"$0\" \"$@\"",
      args);
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(2, run.exitCode);
  EXPECT_EQ(std::string(4096, 'a') + ": error: file name too long\n" + p, run.out);
  EXPECT_LT(run.peakResidentKb, small.peakResidentKb + 64 * 1024);
}

// Standard input and standard error closed: no file opened takes their place, so a list
// read from standard input is empty, not the bytes of a scanned file.
TEST_F(Scan, ClosedStandardInputIsNoList) {
  SKIP_UNDER_WINE();
  MakeDirectory("d");
  std::string expected;
  for (int k = 0; k < 200; ++k) {
    const std::string name = "d/f" + std::to_string(1000 + k);
    const std::string bytes = std::string(100, 'x') + "\n../../../etc/passwd\nd/f1000\n";
    Lay(name, fixture::AsciiBytes(bytes.c_str()));
    expected += name + ": not packed\n";
  }
  for (const char* closed : {"<&-", "<&- 2>&-"}) {
    SCOPED_TRACE(closed);
    const ProcessResult run = RunScanThrough(dir_, std::string("exec \"$0\" \"$@\" ") + closed,
                                             {"-j", "8", "d", "--files-from", "-"});
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ(expected, run.out);
  }
}

// Entries swapped between the listing of their directory and their opening (the test hook
// renames them right after the first listing): a directory and files become links to what
// lies outside the walk, a file a FIFO, a directory a regular file. Without --follow
// nothing is followed or read: the links and the FIFO are skipped, the file that stands
// where a directory was listed gets its record, and nothing of outside/ shows.
TEST_F(Scan, EntriesSwappedDuringTheWalkAreNotFollowed) {
  SKIP_UNDER_WINE();
  const std::vector<std::string> hooked = HookedScanCommand();
  if (hooked.empty()) GTEST_SKIP() << "no hooked build of the scanner under test";
  MakeDirectory("outside");
  MakeDirectory("outside/secret-dir");
  LayPacked("outside/secret-dir/s1");
  LayPacked("outside/secret");
  MakeDirectory("t");
  MakeDirectory("t/a-dir");
  LayPacked("t/a-dir/inner");
  LayPacked("t/b-file");
  LayPacked("t/c-file");
  MakeDirectory("t/d-dir");
  LayPacked("t/d-dir/inner");
  Lay("t/e-file", fixture::Filled(300, 2));
  MakeDirectory("moved");
  MakeDirectory("stage");
  Link(Path("outside/secret-dir"), "stage/a-dir");
  Link(Path("outside/secret"), "stage/b-file");
  Fifo("stage/c-file");
  LayPacked("stage/d-dir");
  std::string renames;
  for (const char* name : {"a-dir", "b-file", "c-file", "d-dir"}) {
    renames += Path(std::string("t/") + name) + "\n" + Path(std::string("moved/") + name) + "\n";
    renames += Path(std::string("stage/") + name) + "\n" + Path(std::string("t/") + name) + "\n";
  }
  ASSERT_EQ(0, setenv("PAKPEEK_SCAN_TEST_RENAMES", renames.c_str(), 1));
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    // Each run swaps the same entries again: put them back first.
    if (std::string(jobs) == "8") {
      for (const char* name : {"a-dir", "b-file", "c-file", "d-dir"}) {
        ASSERT_EQ(0, rename(Path(std::string("t/") + name).c_str(),
                            Path(std::string("stage/") + name).c_str()));
        ASSERT_EQ(0, rename(Path(std::string("moved/") + name).c_str(),
                            Path(std::string("t/") + name).c_str()));
      }
    }
    std::vector<std::string> command = hooked;
    for (const char* arg : {"-j", jobs, "--summary", "t"}) command.push_back(arg);
    const ProcessResult run = RunProcessWithInput(command, dir_, "", kTimeoutMs);
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("", run.err);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_EQ(PackedText("t/d-dir", DecodedOf(Kind::Good), 100, "head"), lines[0] + "\n");
    EXPECT_EQ("t/e-file: not packed", lines[1]);
    EXPECT_EQ(std::string::npos, run.out.find("secret")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find(Row("skipped", 3))) << run.out;
  }
  unsetenv("PAKPEEK_SCAN_TEST_RENAMES");
}

// Listed names typed by their directory's listing, then swapped before their opening (the
// hook renames them right after it): each is still what its whole path says, a FIFO refused,
// a link followed, a directory walked.
TEST_F(Scan, ListedNamesSwappedAfterTheirListing) {
  SKIP_UNDER_WINE();
  const std::vector<std::string> hooked = HookedScanCommand();
  if (hooked.empty()) GTEST_SKIP() << "no hooked build of the scanner under test";
  MakeDirectory("t");
  MakeDirectory("moved");
  MakeDirectory("stage");
  std::string names;
  for (int k = 1; k <= 8; ++k) {
    Lay("t/f" + std::to_string(k), fixture::Filled(100, 0));
    names += "t/f" + std::to_string(k) + "\n";
  }
  LayPacked("t/keep");
  std::string renames;
  for (const char* name : {"fifo", "link", "dir"}) {
    LayPacked(std::string("t/") + name);
    names += std::string("t/") + name + "\n";
    renames += Path(std::string("t/") + name) + "\n" + Path(std::string("moved/") + name) + "\n";
    renames += Path(std::string("stage/") + name) + "\n" + Path(std::string("t/") + name) + "\n";
  }
  names += "t/keep\n";
  Fifo("stage/fifo");
  Link(Path("t/keep"), "stage/link");
  MakeDirectory("stage/dir");
  LayPacked("stage/dir/inner");
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), Bytes(names.begin(), names.end())));
  ASSERT_EQ(0, setenv("PAKPEEK_SCAN_TEST_RENAMES", renames.c_str(), 1));
  std::vector<std::string> command = hooked;
  for (const char* arg : {"-j", "3", "--files-from", "list"}) command.push_back(arg);
  const ProcessResult run = RunProcessWithInput(command, dir_, "", kTimeoutMs);
  unsetenv("PAKPEEK_SCAN_TEST_RENAMES");
  ASSERT_TRUE(Finished(run));
  std::string expected;
  for (int k = 1; k <= 8; ++k) expected += "t/f" + std::to_string(k) + ": not packed\n";
  const Decoded good = DecodedOf(Kind::Good);
  expected += "t/fifo: error: not a regular file\n" + PackedText("t/link", good, 100, "head") +
              PackedText("t/dir/inner", good, 100, "head") + PackedText("t/keep", good, 100, "head");
  EXPECT_EQ(expected, run.out);
  EXPECT_EQ(2, run.exitCode);
  EXPECT_EQ("", run.err);
}

// Under a limit of 20 open files a 100-deep tree yields every record, given or listed, at
// any -j: each thread gives back the directories it holds and tries again.
TEST_F(Scan, FewDescriptorsYieldEveryRecord) {
  SKIP_UNDER_WINE();
  std::string level = "t";
  MakeDirectory(level);
  for (int depth = 0; depth < 100; ++depth) {
    for (const char* name : {"a", "b", "c"}) Lay(level + "/" + name, fixture::Filled(300, 2));
    level += "/d";
    MakeDirectory(level);
  }
  LayPacked(level + "/p");
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), fixture::AsciiBytes("t\nt/a\n")));
  const std::string walked = ScanOutput(dir_, {"t"}, 0);
  ASSERT_EQ(301u, Lines(walked).size());
  const std::string listed = ScanOutput(dir_, {"--files-from", "list"}, 0);
  for (const char* jobs : {"1", "4", "16"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    for (const auto& [args, expected] :
         {std::pair<std::vector<std::string>, std::string>{{"-j", jobs, "t"}, walked},
          {{"-j", jobs, "--files-from", "list"}, listed}}) {
      const ProcessResult run =
          RunScanThrough(dir_, "ulimit -n 20 && exec \"$0\" \"$@\"", args);
      ASSERT_TRUE(Finished(run));
      EXPECT_EQ(0, run.exitCode);
      EXPECT_EQ("", run.err);
      EXPECT_TRUE(expected == run.out) << run.out.substr(0, 2000);
    }
  }
}

// A big directory below a big directory: the one above gives back names it has not walked
// yet (and lists them again later), so that the one below is listed in passes of a quarter
// of the budget at least. The test hook sets the budget to 64 KiB and counts the passes.
TEST_F(Scan, BigDirectoryBelowABigDirectory) {
  SKIP_UNDER_WINE();
  const std::vector<std::string> hooked = HookedScanCommand();
  if (hooked.empty()) GTEST_SKIP() << "no hooked build of the scanner under test";
  const std::string pad(36, 'x');
  MakeDirectory("big");
  MakeDirectory("big/0sub");
  for (int k = 0; k < 1500; ++k) Lay("big/" + std::to_string(10000 + k) + pad, Bytes(30, 1));
  for (int k = 0; k < 6000; ++k) Lay("big/0sub/" + std::to_string(10000 + k) + pad, Bytes(30, 1));
  const std::string expected = ScanOutput(dir_, {"big"}, 1);
  ASSERT_EQ(7500u, Lines(expected).size());
  ASSERT_EQ(0, setenv("PAKPEEK_SCAN_TEST_LISTING_BUDGET", "65536", 1));
  ASSERT_EQ(0, setenv("PAKPEEK_SCAN_TEST_PASSES", "big,0sub", 1));
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    std::vector<std::string> command = hooked;
    for (const char* arg : {"-j", jobs, "big"}) command.push_back(arg);
    const ProcessResult run = RunProcessWithInput(command, dir_, "", kTimeoutMs);
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(1, run.exitCode);
    EXPECT_TRUE(expected == run.out);
    // 40-byte names: 240,000 bytes below in passes of at least 8 KiB kept (half of the
    // quarter), 60,000 above, listed again for the half it gave back.
    unsigned above = 0, below = 0;
    ASSERT_EQ(2, std::sscanf(run.err.c_str(), "big: %u passes\n0sub: %u passes", &above, &below))
        << run.err;
    EXPECT_EQ(2u, above);
    EXPECT_LE(below, 30u);
  }
  unsetenv("PAKPEEK_SCAN_TEST_LISTING_BUDGET");
  unsetenv("PAKPEEK_SCAN_TEST_PASSES");
}

// A directory named in a list is walked as the same directory given as an argument: small
// ones (walked where their names are looked at) and others, with what a walk skips.
TEST_F(Scan, ListedDirectoriesWalkAsGiven) {
  SKIP_UNDER_WINE();
  MakeDirectory("small");
  LayPacked("small/p");
  Lay("small/plain", fixture::Filled(300, 2));
  Fifo("small/fifo");
  Link("p", "small/link");
  MakeDirectory("many");
  for (int k = 0; k < 70; ++k) Lay("many/f" + std::to_string(100 + k), fixture::Filled(300, 2));
  MakeDirectory("nested");
  MakeDirectory("nested/in");
  LayPacked("nested/in/p");
  MakeDirectory("empty");
  const std::vector<std::string> dirs = {"small", "many", "empty", "nested", "small"};
  std::string list;
  for (const std::string& dir : dirs) list += dir + "\n";
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), fixture::AsciiBytes(list.c_str())));
  for (const char* jobs : {"1", "8"}) {
    std::vector<std::string> given = {"-j", jobs, "--summary"};
    given.insert(given.end(), dirs.begin(), dirs.end());
    const std::string expected = ScanOutput(dir_, given, 0);
    EXPECT_NE(std::string::npos, expected.find(Row("skipped", 4))) << expected;
    EXPECT_EQ(expected, ScanOutput(dir_, {"-j", jobs, "--summary", "--files-from", "list"}, 0));
  }
}

// ---- Standard input as data ---------------------------------------------------------------

// "-" is standard input read as one file's bytes: named "-", its size what was read, its
// tail window the last 65528 bytes, with or without -z; a file named "-" is "./-".
TEST_F(Scan, StandardInputAsOneFile) {
  LayPacked("p");
  LaySparse("long", 5u << 20, {{(5u << 20) - 5000, HeaderOf(Kind::Good)}});
  Lay("empty", {});
  const Decoded good = DecodedOf(Kind::Good);
  ExpectScan(dir_, {"-"}, PackedText("-", good, 100, "head"), 0, "p");
  ExpectScan(dir_, {"--format", "json", "-"},
             PackedJson("-", 5u << 20, good, (5u << 20) - 5000, "tail"), 0, "long");
  ExpectScan(dir_, {"--whole", "-"}, PackedText("-", good, (5u << 20) - 5000, "tail"), 0, "long");
  ExpectScan(dir_, {"-"}, "-: too small (0 bytes)\n", 1, "empty");
  ExpectScan(dir_, {"p", "-", "./p"},
             PackedText("p", good, 100, "head") + "-: too small (0 bytes)\n" +
                 PackedText("./p", good, 100, "head"),
             0, "empty");
  if (!e2e::WindowsPaths()) {
    LayPacked("-");
    ExpectScan(dir_, {"./-"}, PackedText("./-", good, 100, "head"), 0);
  }
  for (const std::vector<std::string>& twice :
       {std::vector<std::string>{"--files-from", "-", "-"}, {"-", "p", "-"}}) {
    const ProcessResult run = RunScan(dir_, twice, "p");
    EXPECT_EQ(2, run.exitCode) << Describe(twice);
    EXPECT_EQ("", run.out) << Describe(twice);
  }
}

// ---- Walk filters -------------------------------------------------------------------------

// Filters, the names a walk of t under them gives (one a line), and the entries it leaves out.
struct WalkCase {
  std::vector<std::string> args;
  const char* names;
  int excluded;
};

// A walk of t under the filters: -l names exactly names (exit 1 when none), and the JSON
// summary of the same walk holds the fragment summaryHas.
void ExpectWalk(const std::string& dir, const std::vector<std::string>& filters,
                const char* names, const std::string& summaryHas) {
  std::vector<std::string> args = filters;
  args.insert(args.begin(), "-l");
  args.push_back("t");
  ExpectScan(dir, args, names, names[0] != 0 ? 0 : 1);
  args[0] = "--summary-only";
  args.insert(args.begin(), {"--format", "json"});
  const std::string summary = ScanOutput(dir, args, -1);
  EXPECT_NE(std::string::npos, summary.find(summaryHas)) << Describe(args) << summary;
}

// --exclude matches a name, or the path below the starting point; --max-depth counts levels
// below it. What they leave out has no record, and the summary counts it; a path given is
// scanned whatever the filters say.
TEST_F(Scan, ExcludeAndMaxDepthLeaveOut) {
  for (const char* d : {"t", "t/.git", "t/a", "t/a/b", "t/cache", "t/cache/tmp", "t/x",
                        "t/x/cache", "t/x/cache/tmp"}) {
    MakeDirectory(d);
  }
  for (const char* f : {"t/top.exe", "t/.git/obj", "t/a/one.exe", "t/a/note.log", "t/a/b/two.exe",
                        "t/cache/tmp/x.exe", "t/x/cache/tmp/y.exe"}) {
    LayPacked(f);
  }
  const WalkCase cases[] = {
      {{}, "t/.git/obj\nt/a/b/two.exe\nt/a/note.log\nt/a/one.exe\nt/cache/tmp/x.exe\n"
           "t/top.exe\nt/x/cache/tmp/y.exe\n", 0},
      {{"--exclude", ".git", "--exclude=cache/tmp", "--exclude", "*.log"},
       "t/a/b/two.exe\nt/a/one.exe\nt/top.exe\nt/x/cache/tmp/y.exe\n", 3},
      {{"--exclude", "a/*"}, "t/.git/obj\nt/cache/tmp/x.exe\nt/top.exe\nt/x/cache/tmp/y.exe\n",
       3},
      {{"--exclude", "**/tmp/*.exe"}, "t/.git/obj\nt/a/b/two.exe\nt/a/note.log\nt/a/one.exe\n"
                                     "t/top.exe\n", 2},
      {{"--max-depth", "1"}, "t/top.exe\n", 4},
      {{"--max-depth", "2"}, "t/.git/obj\nt/a/note.log\nt/a/one.exe\nt/top.exe\n", 3},
      {{"--max-depth", "0"}, "", 5},
  };
  for (const auto& c : cases) {
    const std::string excluded = c.args.empty() ? "" : ",\"excluded\":" + N(c.excluded);
    // Each file laid holds a header in data of no known kind: an embedded one.
    const std::string names = c.names;
    const std::string embedded = N(int(std::count(names.begin(), names.end(), '\n')));
    ExpectWalk(dir_, c.args, c.names,
               "\"skipped\":0,\"embedded\":" + embedded + excluded + ",\"formats\"");
  }
  // --max-depth 0 leaves out each entry of t, 5 of them: "excluded" as the table shows it.
  EXPECT_NE(std::string::npos, ScanOutput(dir_, {"--summary-only", "--max-depth", "0", "t"}, 1)
                                   .find("embedded                0\nexcluded                5\n"));
  ExpectScan(dir_, {"-l", "--exclude", "*.log", "--max-depth", "0", "t/a/note.log"},
             "t/a/note.log\n", 0);
}

// --include picks the files a walk meets by name or path below the starting point, and
// directories are still entered; --exclude 'DIR/' leaves out directories alone, never a file
// of the name. What they leave out is counted; a path given and a row of a list are scanned
// whatever they say.
TEST_F(Scan, IncludeAndDirectoryExcludes) {
  for (const char* d : {"t", "t/a", "t/a/b", "t/build", "t/c"}) MakeDirectory(d);
  for (const char* f : {"t/top.exe", "t/a/one.exe", "t/a/note.log", "t/a/b/two.exe",
                        "t/build/x.exe", "t/c/build"}) {
    LayPacked(f);
  }
  const WalkCase cases[] = {
      {{"--include", "*.exe"}, "t/a/b/two.exe\nt/a/one.exe\nt/build/x.exe\nt/top.exe\n", 2},
      {{"--include=a/*", "--include", "top.exe"}, "t/a/note.log\nt/a/one.exe\nt/top.exe\n", 3},
      {{"--include", "**/b/*"}, "t/a/b/two.exe\n", 5},
      {{"--exclude", "build/"},
       "t/a/b/two.exe\nt/a/note.log\nt/a/one.exe\nt/c/build\nt/top.exe\n", 1},
      {{"--exclude", "build"}, "t/a/b/two.exe\nt/a/note.log\nt/a/one.exe\nt/top.exe\n", 2},
      {{"--exclude", "a/b/"}, "t/a/note.log\nt/a/one.exe\nt/build/x.exe\nt/c/build\nt/top.exe\n",
       1},
      {{"--exclude", "*.log/", "--exclude", "c/build/"},
       "t/a/b/two.exe\nt/a/note.log\nt/a/one.exe\nt/build/x.exe\nt/c/build\nt/top.exe\n", 0},
      {{"--include", "*.exe", "--exclude", "b/", "--exclude", "build/"},
       "t/a/one.exe\nt/top.exe\n", 4},
      {{"--include", "*.exe", "--exclude", "one.exe"}, "t/a/b/two.exe\nt/build/x.exe\nt/top.exe\n",
       3},
      {{"--include", "*.txt"}, "", 6},
  };
  for (const auto& c : cases) {
    ExpectWalk(dir_, c.args, c.names, ",\"excluded\":" + N(c.excluded) + ",");
  }
  // The starting point t/a is walked though "a/" names it; below it, "b" is not "a/b".
  ExpectScan(dir_, {"-l", "--include", "*.exe", "--exclude", "a/", "t/a/note.log", "t/a"},
             "t/a/note.log\nt/a/b/two.exe\nt/a/one.exe\n", 0);
  Lay("list", fixture::AsciiBytes("t/a/note.log\nt/c\n"));
  ExpectScan(dir_, {"-l", "--include", "*.exe", "--files-from", "list"}, "t/a/note.log\n", 0);
}

// --min-size and --max-size keep a file met in a walk whose size lies within both bounds, a
// file at a bound included; a kept file's record is the one a scan without them gives.
TEST_F(Scan, SizeBoundsKeepTheirEdges) {
  MakeDirectory("t");
  MakeDirectory("t/d");
  Lay("t/e0", {});
  Lay("t/f10", fixture::Filled(10, 1));
  Lay("t/d/f1024", fixture::Filled(1024, 2));
  Lay("t/f4095", fixture::Filled(4095, 3));
  LayPacked("t/p4096");
  Lay("t/f4097", fixture::Filled(4097, 4));
  Link("f4097", "t/link");
  const std::vector<std::string> all = Lines(ScanOutput(dir_, {"-f", "json", "-L", "t"}, 0));
  ASSERT_EQ(7u, all.size());
  // The expected records: those of the given names, as the scan without bounds wrote them.
  const auto recordsOf = [&all](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& line : all) {
      for (const std::string& name : names) {
        if (line.find("\"path\":\"t/" + name + "\"") != std::string::npos) out += line + "\n";
      }
    }
    return out;
  };
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> kept;
  } cases[] = {
      {{"--min-size", "1024"}, {"d/f1024", "f4095", "f4097", "link", "p4096"}},
      {{"--max-size", "1K"}, {"d/f1024", "e0", "f10"}},
      {{"--min-size", "1KiB", "--max-size", "4095"}, {"d/f1024", "f4095"}},
      {{"--min-size=4k", "--max-size=4kb"}, {"p4096"}},
      {{"--min-size", "4097B"}, {"f4097", "link"}},
      {{"--max-size", "0"}, {"e0"}},
      {{"--min-size", "11", "--max-size", "1023"}, {}},
      {{"--min-size", "1G"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-f", "json", "-L"});
    args.push_back("t");
    SCOPED_TRACE(Describe(args));
    const bool found = std::find(c.kept.begin(), c.kept.end(), "p4096") != c.kept.end();
    ExpectScan(dir_, args, recordsOf(c.kept), found ? 0 : 1);
    args.insert(args.begin() + 2, "--summary-only");
    const std::string summary = ScanOutput(dir_, args, -1);
    EXPECT_NE(std::string::npos,
              summary.find(",\"excluded\":" + N(static_cast<int>(7 - c.kept.size())) + ","))
        << summary;
  }
  // Without -L the link is skipped, not left out (Wine shows it as the file it points to).
  const bool shownAsFile = e2e::WindowsPaths();
  EXPECT_NE(std::string::npos,
            ScanOutput(dir_, {"--summary-only", "--max-size", "10", "t"}, 1)
                .find(std::string(shownAsFile ? "skipped                 0\n"
                                              : "skipped                 1\n") +
                      "embedded                0\nexcluded                " +
                      (shownAsFile ? "5" : "4") + "\n"));
  // A path given, and a row of a list, are scanned whatever their size.
  ExpectScan(dir_, {"-f", "json", "--min-size", "1M", "t/p4096"}, recordsOf({"p4096"}), 0);
  Lay("list", fixture::AsciiBytes("t/f10\nt/d\n"));
  ExpectScan(dir_, {"-f", "json", "--max-size", "9", "--files-from", "list"}, recordsOf({"f10"}),
             1);
}

// Filters that could never match, and sizes that are none, are refused before anything is read.
TEST_F(Scan, FilterRefusals) {
  LayPacked("p");
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--include", ""}, "--include: '' is empty (it would match nothing)"},
      {{"--exclude="}, "--exclude: '' is empty (it would match nothing)"},
      {{"--exclude", "/tmp"}, "--exclude: '/tmp' starts with '/' (paths below a starting point "
                              "never do)"},
      {{"--include", "a//b"}, "--include: 'a//b' holds '//' (no name is empty)"},
      {{"--exclude", "./x"},
       "--exclude: './x' holds a '.' name (paths below a starting point hold none)"},
      {{"--include", "a/../b"},
       "--include: 'a/../b' holds a '..' name (paths below a starting point hold none)"},
      {{"--exclude", "x\\"}, "--exclude: 'x\\' ends in a lone '\\' (it escapes nothing)"},
      {{"--include", "bin/"},
       "--include: 'bin/' ends in '/' (--include picks files; --exclude 'DIR/' leaves out "
       "directories)"},
      {{"--min-size", "-1"}, "--min-size: '-1' is negative"},
      {{"--max-size", "1.5M"},
       "--max-size: '1.5M' is not a number of bytes (digits, with K, M, G, T, P or E)"},
      {{"--max-size", "16EiB"}, "--max-size: '16EiB' is too large (at most 16EiB - 1 bytes)"},
      {{"--min-size", "2K", "--max-size", "2047"},
       "--min-size 2K is more than --max-size 2047 (no file would be scanned)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("p");
    ExpectRefused(dir_, args, c.said);
  }
}

// -x: a directory of another file system than the starting point's is not entered.
TEST_F(Scan, OneFileSystemStaysOnItsDevice) {
  SKIP_UNDER_WINE();
  // A directory of this system with another file system mounted below it.
  for (const char* root : {"/dev", "/run", "/sys", "/proc"}) {
    struct stat top;
    if (stat(root, &top) != 0) continue;
    uint64_t mounts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied)) {
      struct stat below;
      if (lstat(entry.path().c_str(), &below) == 0 && S_ISDIR(below.st_mode) &&
          below.st_dev != top.st_dev) {
        ++mounts;
      }
    }
    if (mounts == 0) continue;
    const std::vector<std::string> args = {"--summary-only", "--format", "json", "--max-depth",
                                           "2", "-x", root};
    const std::string summary = RunScan(dir_, args).out;
    const size_t at = summary.find("\"excluded\":");
    ASSERT_NE(std::string::npos, at) << summary;
    EXPECT_GE(std::stoull(summary.substr(at + 11)), mounts) << root << ": " << summary;
    const std::string all = RunScan(dir_, {"--summary-only", "--format", "json", root}).out;
    EXPECT_EQ(std::string::npos, all.find("\"excluded\"")) << all;
    return;
  }
  GTEST_SKIP() << "no directory here with another file system below it";
}

}  // namespace
}  // namespace scan_e2e
