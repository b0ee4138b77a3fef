// End-to-end runs of the built scanner that cost the most: many files, deep trees and big
// directories, many job counts, a slow reader, archives of many members, bombs and the
// memory that cannot be had. They run natively and under ThreadSanitizer; the
// AddressSanitizer and Wine runs leave them out.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "scan_e2e_support.h"

namespace scan_e2e {
namespace {

// ---- Many files, many job counts ----------------------------------------------------------

// Many job counts against each other on a corpus more than twice the ring's
// size, so that the ring wraps and the walk waits for room: in a directory
// walk and from a list that mixes in names that do not exist (records the
// walk settles itself) and directories (walked in their place).
TEST_F(Scan, SameBytesUnderLoadForEveryJobCount) {
  constexpr int kDirectories = 30, kFilesEach = 300;
  std::string list;
  int packed = 0;
  for (int d = 0; d < kDirectories; ++d) {
    const std::string dir = "many/d" + std::to_string(d);
    if (d == 0) MakeDirectory("many");
    MakeDirectory(dir);
    for (int f = 0; f < kFilesEach; ++f) {
      const std::string path = dir + "/f" + std::to_string(f);
      const int kind = (d * kFilesEach + f) % 5;
      if (kind == 0) {
        LayPacked(path);
        ++packed;
      } else {
        Lay(path, fixture::Filled(kind == 1 ? 10 : 200 + 40 * f % 700, static_cast<uint8_t>(f)));
      }
      list += path + "\n";
      if (f % 97 == 0) list += dir + "/absent" + std::to_string(f) + "\n";
    }
    if (d % 10 == 3) list += dir + "\n";
  }
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), Bytes(list.begin(), list.end())));
  const std::vector<std::vector<std::string>> inputs = {{"many"}, {"--files-from", "list"}};
  for (const std::vector<std::string>& input : inputs) {
    SCOPED_TRACE(Describe(input));
    std::vector<std::string> one = {"-j", "1"};
    one.insert(one.end(), input.begin(), input.end());
    const int code = input.size() == 1 ? 0 : 2;
    const std::string reference = ScanOutput(dir_, one, code);
    const std::vector<std::string> lines = Lines(reference);
    ASSERT_GE(lines.size(), static_cast<size_t>(kDirectories * kFilesEach));
    if (input.size() == 1) {
      EXPECT_EQ(packed, std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                  return line.find(": packed (embedded win32/pe program at 100), ") !=
                         std::string::npos;
                }));
    }
    // Under Wine a run of these files takes seconds: there a few counts do.
    const std::vector<std::string> counts =
        e2e::WindowsPaths() ? std::vector<std::string>{"3", "64"}
                            : std::vector<std::string>{"2", "3", "4", "7", "16", "31", "64",
                                                       "200", "1024"};
    for (const std::string& jobs : counts) {
      std::vector<std::string> many = {"-j", jobs, "--format", "text"};
      many.insert(many.end(), input.begin(), input.end());
      EXPECT_EQ(reference, ScanOutput(dir_, many, code)) << "-j " << jobs;
    }
  }
}

// Directories given in a list are walked by the run's one pool, in their places: 10,000 of
// them, one file each, at any -j.
TEST_F(Scan, TenThousandDirectoriesInAList) {
  // Under Wine each directory's open costs some milliseconds: a thousand show the same.
  const int count = e2e::WindowsPaths() ? 1000 : 10000;
  std::string list;
  std::string expected;
  for (int k = 0; k < count; ++k) {
    const std::string name = "d" + std::to_string(10000 + k);
    MakeDirectory(name);
    Lay(name + "/f", fixture::Filled(300, 2));
    list += name + "\n";
    expected += name + "/f: not packed\n";
    if (k % 1000 == 0) {
      list += name + "/f\n";
      expected += name + "/f: not packed\n";
    }
  }
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), fixture::AsciiBytes(list.c_str())));
  for (const char* jobs : {"1", "64"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const ProcessResult run = RunScan(dir_, {"-j", jobs, "--files-from", "list"});
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("", run.err);
    EXPECT_TRUE(expected == run.out) << "-j " << jobs;
  }
}

// A non-blocking pipe (as some callers leave one) with a reader slower than the scanner:
// every record arrives, in order.
TEST_F(Scan, NonBlockingPipeGetsEveryRecord) {
  SKIP_UNDER_WINE();
  Lay("f", fixture::Filled(300, 2));
  std::string list;
  std::string expected;
  for (int k = 0; k < 100000; ++k) {
    list += "./f\n";
    expected += "./f: not packed\n";
  }
  ASSERT_TRUE(fixture::WriteBytesToFile(Path("list"), fixture::AsciiBytes(list.c_str())));
  const std::string reader =
      "import os, sys, time\n"
      "r, w = os.pipe()\n"
      "os.set_blocking(w, False)\n"
      "pid = os.fork()\n"
      "if pid == 0:\n"
      "    os.dup2(w, 1)\n"
      "    os.execvp(sys.argv[1], sys.argv[1:])\n"
      "os.close(w)\n"
      "while True:\n"
      "    time.sleep(0.002)\n"
      "    got = os.read(r, 4096)\n"
      "    if not got: break\n"
      "    os.write(1, got)\n"
      "sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))\n";
  const ProcessResult run =
      RunScanAs({"python3", "-c", reader}, dir_, {"--files-from", "list"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(expected.size(), run.out.size());
  EXPECT_TRUE(expected == run.out);
}

// ---- Deep trees and big directories -------------------------------------------------------

// A tree t of depth levels, d inside d, with a file f at every level: the deepest packed
// (4096 bytes, a header at 100), every other one 300 bytes of 1s. Laid level by level inside
// its parent's descriptor, since the whole path passes PATH_MAX; *deepest is the path of the
// deepest directory.
void LayDeepTree(const std::string& dir, int depth, std::string* deepest) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, mkdirat(fd, "t", 0755));
  *deepest = "t";
  for (int level = 0; level < depth; ++level) {
    const int down = openat(fd, level == 0 ? "t" : "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(down, 0) << level;
    fd = down;
    const bool last = level + 1 == depth;
    if (!last) {
      ASSERT_EQ(0, mkdirat(fd, "d", 0755)) << level;
    }
    const int file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0) << level;
    const Bytes bytes = last ? HeaderOf(Kind::Good) : Bytes(300, 1);
    ASSERT_EQ(0, ftruncate(file, last ? 4096 : 0));
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              pwrite(file, bytes.data(), bytes.size(), last ? 100 : 0));
    close(file);
    if (!last) *deepest += "/d";
  }
  close(fd);
}

// Too deep for the fixture to remove by paths: the tree is taken apart from the top, its
// next level moved up each time.
void RemoveDeepTree(const std::string& dir, int depth) {
  const int top = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(top, 0);
  for (int level = 0; level < depth; ++level) {
    const int t = openat(top, "t", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(t, 0) << level;
    const bool more = renameat(t, "d", top, "next") == 0;
    EXPECT_EQ(0, unlinkat(t, "f", 0));
    close(t);
    ASSERT_EQ(0, unlinkat(top, "t", AT_REMOVEDIR)) << level;
    if (!more) break;
    ASSERT_EQ(0, renameat(top, "next", top, "t"));
  }
  close(top);
}

// A tree deeper than any path the system takes, a file at every level: every file gets
// its record, under its whole path.
TEST_F(Scan, TreeOfAnyDepth) {
  SKIP_UNDER_WINE();
  constexpr int kDepth = 20000;
  std::string deepest;
  ASSERT_NO_FATAL_FAILURE(LayDeepTree(dir_, kDepth, &deepest));
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const ProcessResult run = RunScan(dir_, {"-j", jobs, "--summary", "--packed-only", "t"});
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("", run.err);
    const std::string record = PackedText(deepest + "/f", DecodedOf(Kind::Good), 100, "head");
    EXPECT_EQ(record, run.out.substr(0, record.size()));
    EXPECT_NE(std::string::npos, run.out.find(Row("files", kDepth, 5)));
    EXPECT_NE(std::string::npos, run.out.find(Row("errors", 0, 5)));
  }
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  // The paths in flight are bounded in bytes, not only in count, and a slot lets go of
  // its path: the walk fits in 300,000 KiB of address space (the sanitizers' shadow
  // memory alone does not), where 4,096 paths of up to 40,000 bytes did not.
  const ProcessResult bounded = RunScanThrough(
      dir_, "ulimit -v 300000 && exec \"$0\" \"$@\"", {"-j", "2", "--summary-only", "t"});
  ASSERT_TRUE(Finished(bounded));
  EXPECT_EQ(0, bounded.exitCode);
  EXPECT_EQ("", bounded.err);
  EXPECT_NE(std::string::npos, bounded.out.find(Row("files", kDepth, 5))) << bounded.out;
#endif
  RemoveDeepTree(dir_, kDepth);
}

// A walk that runs out of memory deep in a tree ends with exit 2 and the scanner's message,
// never with a signal: cut short there, it lets go of a chain of 20,000 directories at once,
// where under the limit the main thread's stack may not grow. The limits run from the least
// that a scan under -z starts in, in steps of 512 KiB over 16 MiB (where the walk falls
// short at every depth), then a few larger ones; any that suffices gives the whole scan.
TEST_F(Scan, DeepTreeShortOfMemory) {
  SKIP_UNDER_WINE();
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory alone takes more than these limits";
#else
  constexpr int kDepth = 20000;
  std::string deepest;
  ASSERT_NO_FATAL_FAILURE(LayDeepTree(dir_, kDepth, &deepest));
  MakeDirectory("empty");
  uint64_t least = 0;
  for (uint64_t kib = 16384; kib <= 262144 && least == 0; kib += 1024) {
    const ProcessResult run =
        RunLimited(dir_, "ulimit -v " + std::to_string(kib), {"-z", "empty"});
    if (Finished(run) && run.exitCode == 1) least = kib;
  }
  if (least == 0) GTEST_SKIP() << "this build does not scan under -z in 256 MiB";
  const std::vector<std::string> args = {"-z", "-j", "2", "--summary-only", "t"};
  const ProcessResult whole = RunScan(dir_, args);
  ASSERT_TRUE(Finished(whole));
  ASSERT_EQ(0, whole.exitCode);
  ASSERT_NE(std::string::npos, whole.out.find(Row("files", kDepth, 5)));
  std::vector<uint64_t> limits;
  for (uint64_t kib = least; kib < least + 16384; kib += 512) limits.push_back(kib);
  for (uint64_t more : {32768, 65536, 131072, 262144}) limits.push_back(least + more);
  int shortOfMemory = 0;
  for (const uint64_t kib : limits) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    const ProcessResult run = RunLimited(dir_, "ulimit -v " + std::to_string(kib), args);
    ASSERT_TRUE(Finished(run));
    if (run.exitCode == 2) {
      const std::string said = "pakpeek-scan: not enough memory\n";
      EXPECT_TRUE(run.err.size() >= said.size() &&
                  run.err.compare(run.err.size() - said.size(), said.size(), said) == 0)
          << run.err;
      ++shortOfMemory;
    } else {
      EXPECT_EQ(whole.exitCode, run.exitCode) << run.err;
      EXPECT_EQ(whole.out, run.out);
    }
  }
  // The least limit leaves too little for the walk to reach the bottom.
  EXPECT_GT(shortOfMemory, 0);
  RemoveDeepTree(dir_, kDepth);
#endif
}

// A directory whose names fill more than the walk holds at once (80,000 names of 250 bytes,
// 20 MB) is listed in passes: still every entry once, in bytewise order over the whole.
TEST_F(Scan, HugeDirectoryInNameOrder) {
  SKIP_UNDER_WINE();
  MakeDirectory("big");
  const int fd = open(Path("big").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::set<std::string> names;
  uint64_t state = 12345;
  while (names.size() < 80000) {
    const std::string name = e2e::NextLongName(&state);
    if (!names.insert(name).second) continue;
    const int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    close(file);
  }
  close(fd);
  const ProcessResult run = RunScan(dir_, {"-j", "4", "big"});
  ASSERT_TRUE(Finished(run));
  EXPECT_EQ(1, run.exitCode);
  // Each line names its file and says it is too small; the names in std::set order.
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(names.size(), lines.size());
  size_t at = 0;
  for (const std::string& name : names) {
    const std::string shown = "big/" + name + ": too small";
    ASSERT_EQ(shown, lines[at].substr(0, shown.size())) << "line " << at;
    ++at;
  }
}

// ---- Archives (-z) ------------------------------------------------------------------------

// A member of 256 MiB of zeros in a 256 KiB zip, and a zip of zips of 16 MiB each: both are
// cut off at the first limit, quickly, and a later file is still scanned. Expansion is what
// the decompressors make beyond what they read: a plain tar larger than --max-expand is read
// whole, and so is a sparse tar, whose holes count for nothing.
TEST_F(Archives, BombsAreCutOff) {
  Shell("python3 -c \"\nimport io, zipfile\n"
        "with zipfile.ZipFile('bomb.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    with z.open('zeros', 'w', force_zip64=True) as f:\n"
        "        for _ in range(256): f.write(bytes(1 << 20))\n"
        "inner = io.BytesIO()\n"
        "with zipfile.ZipFile(inner, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('z', bytes(16 << 20))\n"
        "with zipfile.ZipFile('zips.zip', 'w', zipfile.ZIP_STORED) as z:\n"
        "    for k in range(8): z.writestr('i%d.zip' % k, inner.getvalue())\n\"");
  const std::string ratio = "expansion limit: the file expands past 67108864 bytes (--max-ratio)";
  // The file's own record says that a limit stopped its reading, and the summary counts it.
  const auto stopped = [this](const std::string& name, const std::string& why) {
    const std::string own = OwnLine(name);
    return own.substr(0, own.size() - 1) + "; archive error: " + why + "\n";
  };
  ExpectScan(dir_, {"-z", "bomb.zip", "a/1-packed"},
             stopped("bomb.zip", ratio) + "bomb.zip\\!zeros: error: " + ratio + "\n" +
                 OwnLine("a/1-packed"),
             2);
  EXPECT_NE(std::string::npos, ScanOutput(dir_, {"-z", "--summary-only", "bomb.zip"}, 2)
                                   .find("archive errors          1\n"));
  std::string zips = stopped("zips.zip", ratio);
  // Four inner zips expand by 64 MiB less what was read of them: the fifth passes the floor.
  for (int k = 0; k < 5; ++k) {
    const std::string name = "zips.zip\\!i" + N(k) + ".zip";
    if (k < 4) {
      zips += name + ": not packed\n" + name + "\\!z: not packed\n";
    } else {
      zips += name + ": error: " + ratio + "\n" + name + "\\!z: error: " + ratio + "\n";
    }
  }
  ExpectScan(dir_, {"-z", "zips.zip"}, zips, 2);
  // Bounded memory: the scanner's peak resident set on the bombs, as wait4 reports it, stays
  // far below what they expand to. The sanitizers' own memory (ThreadSanitizer's shadow,
  // AddressSanitizer's quarantine of freed blocks) is larger than the bound by itself.
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  for (const char* bomb : {"bomb.zip", "zips.zip"}) {
    const ProcessResult run = RunScan(dir_, {"-z", bomb});
    ASSERT_TRUE(Finished(run));
    EXPECT_LT(run.peakResidentKb, 128 * 1024) << bomb << ", KiB";
  }
#endif
  const std::string expand = "expansion limit: the file expands past 1048576 bytes (--max-expand)";
  ExpectScan(dir_, {"-z", "--max-expand", "1MiB", "bomb.zip"},
             stopped("bomb.zip", expand) + "bomb.zip\\!zeros: error: " + expand + "\n", 2);
  Shell("head -c 3000000 /dev/urandom > big && bsdtar -cf plain.tar big a/1-packed");
  LaySparse("hole", 8u << 20, {{100, HeaderOf(Kind::Good)}});
  Shell("bsdtar --format pax -cf holes.tar hole a/1-packed");
  for (const char* name : {"plain.tar", "holes.tar"}) {
    SCOPED_TRACE(name);
    const std::string out = ScanOutput(dir_, {"-z", "--max-expand", "1MiB", name}, 0);
    EXPECT_EQ(std::string::npos, out.find("error")) << out;
    EXPECT_NE(std::string::npos, out.find(std::string(name) + "\\!a/1-packed: packed")) << out;
  }
  // Entries without data count too: 4096 empty directories pass 1 MiB at their 2049th.
  Shell("python3 -c \"\nimport tarfile\n"
        "with tarfile.open('dirs.tar.gz', 'w:gz') as t:\n"
        "    for k in range(4096):\n"
        "        i = tarfile.TarInfo('d%d' % k); i.type = tarfile.DIRTYPE; t.addfile(i)\n\"");
  ExpectScan(dir_, {"-z", "--max-expand", "1MiB", "dirs.tar.gz"},
             "dirs.tar.gz: not packed; archive error: " + expand + "\n", 2);
}

// Memory that cannot be had, from the least address space the program starts in upwards:
// no run ends by a signal of the scanner's own, each line written is a whole record of the full run's names in its
// order, and standard error says only that memory or threads ran short.
TEST_F(Archives, MemoryThatCannotBeHad) {
  Shell("bsdtar -cJf k.tar.xz a && bsdtar -cjf k.tar.bz2 a && zip -qrX k.zip a && "
        "bsdtar -cf k.tar k.zip k.tar.xz k.tar.bz2 && head -c 4000000 /dev/zero > zeros && "
        "xz -9 -k zeros && cp -r a b");
  const std::string all = ScanOutput(dir_, {"-z", "."}, 0);
  std::vector<std::string> names;
  for (const std::string& line : Lines(all)) names.push_back(line.substr(0, line.find(": ")));
  uint64_t least = 0;
  for (uint64_t kib = 16384; kib <= 524288 && least == 0; kib += 4096) {
    if (StartsUnder(dir_, "ulimit -v " + std::to_string(kib))) least = kib;
  }
  if (least == 0) GTEST_SKIP() << "this build does not start in 512 MiB";
  for (uint64_t kib = least; kib <= least + 98304; kib += 4096) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::to_string(kib) + " KiB, -j " + jobs);
      const ProcessResult run =
          RunLimited(dir_, "ulimit -v " + std::to_string(kib), {"-z", "-j", jobs, "."});
      // libarchive 3.6's xz reader keeps its close routine after its decoder could not be
      // set up for want of memory, and calls it on the state it has freed: that signal is
      // its fault, not the scanner's (it comes now and then with several workers), and what
      // was written before it must still be whole records.
      const bool archiveReaderCrashed = run.signal == SIGSEGV;
      if (archiveReaderCrashed) {
        ASSERT_FALSE(run.timedOut);
      } else {
        ASSERT_TRUE(Finished(run));
      }
      // libarchive ends the process itself, after its own line, when it cannot allocate the
      // text of an error (several workers' readers at once, too): the scanner makes that end
      // exit 2, never 1 ("nothing found") nor a signal.
      if (!archiveReaderCrashed &&
          run.err.find("Fatal Internal Error in libarchive") != std::string::npos) {
        EXPECT_EQ(2, run.exitCode);
        continue;
      }
      if (!archiveReaderCrashed) {
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 2) << run.exitCode;
      }
      EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');
      size_t next = 0;
      for (const std::string& line : Lines(run.out)) {
        const std::string name = line.substr(0, line.find(": "));
        while (next < names.size() && names[next] != name) ++next;
        ASSERT_LT(next, names.size()) << "out of order or unknown: " << line;
      }
      // libarchive is loaded when -z asks for it: under the smallest limits it may not fit,
      // which is said before anything is scanned.
      for (const std::string& line : Lines(run.err)) {
        EXPECT_TRUE(line == "pakpeek-scan: not enough memory" ||
                    StartsWith(line, "pakpeek-scan: no worker thread could be started (") ||
                    line.find(" worker threads started (") != std::string::npos ||
                    (StartsWith(line, "pakpeek-scan: -z/--archives: cannot load libarchive (") &&
                     run.out.empty()))
            << line;
      }
    }
  }
}

// An archive's member records wait for its own record, which comes first and says how its
// reading ended; they are kept as they will be written, compressed, not as records: 100000
// members (one in 10000 packed) under an address space that their records alone would
// overflow, alone and inside a zip, the same bytes in every format and at every -j, and -l,
// -q and the summary reading them as they read records.
TEST_F(Archives, ManyMembersKeptSmall) {
  Shell("python3 -c \"\nimport gzip\nd = open('a/1-packed', 'rb').read()\n"
        "def header(name, size):\n"
        "    h = name.encode().ljust(100, b'\\0') + b'0000644\\0' * 3 + b'%011o\\0' % size\n"
        "    h += b'00000000000\\0' + b' ' * 8 + b'0' + b'\\0' * 100 + b'ustar\\x0000'\n"
        "    h = h.ljust(512, b'\\0')\n"
        "    s = b'%06o\\0 ' % sum(h)\n"
        "    return h[:148] + s + h[156:]\n"
        "out = []\n"
        "for k in range(100000):\n"
        "    data = d if k % 10000 == 5 else b''\n"
        "    out += [header('d/%06d' % k, len(data)), data, b'\\0' * (-len(data) % 512)]\n"
        "gzip.open('m.tar.gz', 'wb', 1).write(b''.join(out) + b'\\0' * 1024)\n\" && "
        "cp m.tar.gz n.tar.gz && zip -q0X o.zip m.tar.gz");
  std::string all = "m.tar.gz: not packed\n";
  std::string names;
  for (int k = 0; k < 100000; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "m.tar.gz\\!d/%06d", k);
    if (k % 10000 == 5) {
      all += PackedText(name, DecodedOf(Kind::Good), 100, "head");
      names += std::string(name) + "\n";
    } else {
      all += std::string(name) + ": too small (0 bytes)\n";
    }
  }
  ExpectScan(dir_, {"-z", "-j", "1", "m.tar.gz"}, all, 0);
  std::string both = all;
  std::string bothNames = names;
  for (const std::string* one : {&all, &names}) {
    std::string copy = *one;
    for (size_t at = 0; (at = copy.find("m.tar.gz", at)) != std::string::npos; at += 8) {
      copy[at] = 'n';
    }
    (one == &all ? both : bothNames) += copy;
  }
  ExpectScan(dir_, {"-z", "-j", "4", "m.tar.gz", "n.tar.gz"}, both, 0);
  ExpectScan(dir_, {"-z", "-j", "4", "-l", "m.tar.gz", "n.tar.gz"}, bothNames, 0);
  ExpectScan(dir_, {"-z", "-q", "m.tar.gz", "n.tar.gz"}, "", 0);
  const std::string json = ScanOutput(dir_, {"-z", "-j", "4", "--format", "json", "--summary",
                                             "m.tar.gz", "n.tar.gz"}, 0);
  EXPECT_EQ(200003u, Lines(json).size());
  EXPECT_NE(std::string::npos, json.find("\"archives\":2,\"members\":200000,")) << json.substr(
      json.rfind('\n', json.size() - 2));
  if (e2e::WindowsPaths()) return;
  uint64_t least = 0;
  for (uint64_t kib = 16384; kib <= 524288 && least == 0; kib += 4096) {
    if (StartsUnder(dir_, "ulimit -v " + std::to_string(kib))) least = kib;
  }
  if (least == 0) GTEST_SKIP() << "this build does not start in 512 MiB";
  // The records whole took about 190 MiB more than the program starts in; kept, 24 MiB.
  // Under this limit the scanner keeps glibc to arenas that fit (else each thread would try,
  // and fail, to map an arena of 64 MiB at its allocations, for minutes in the kernel at
  // -j 4). Nested, the members wait for their archive's record too, kept as well.
  std::string nested = "o.zip: not packed\n";
  for (const std::string& line : Lines(all)) nested += "o.zip\\!" + line + "\n";
  const struct {
    std::vector<std::string> args;
    const std::string* lines;
  } limited[] = {{{"-z", "-j", "1", "m.tar.gz"}, &all},
                 {{"-z", "-j", "1", "o.zip"}, &nested},
                 {{"-z", "-j", "4", "m.tar.gz", "n.tar.gz"}, &both}};
  for (const auto& [args, lines] : limited) {
    SCOPED_TRACE(Describe(args));
    const ProcessResult run = RunLimited(dir_, "ulimit -v " + std::to_string(least + 49152), args);
    ASSERT_TRUE(Finished(run));
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_TRUE(run.out == *lines) << run.out.size() << " bytes: " << run.err;
  }
}

// Member records of archives the printer does not wait for yet are bounded in bytes: nine
// archives of 20,000 empty members (about 8 MiB of records each) read at -j 9 wait their
// turns, the one the printer waits for going on, also under a small decoder budget where
// files wait for each other there too; the records are those of -j 1.
TEST_F(Archives, MemberRecordsWaitTheirTurn) {
  Shell("python3 -c \"\nimport tarfile\n"
        "with tarfile.open('m.tar.gz', 'w:gz', compresslevel=1) as t:\n"
        "    for i in range(20000): t.addfile(tarfile.TarInfo('d/%05d' % i))\n\" && "
        "mkdir nine && for k in 1 2 3 4 5 6 7 8 9; do cp m.tar.gz nine/$k.tar.gz; done");
  const std::string all = ScanOutput(dir_, {"-z", "-j", "1", "nine"}, 1);
  EXPECT_EQ(9u * 20001u, Lines(all).size());
  const ProcessResult nine = RunScan(dir_, {"-z", "-j", "9", "nine"});
  ASSERT_TRUE(Finished(nine));
  EXPECT_TRUE(all == nine.out);
  EXPECT_EQ(1, nine.exitCode);
  const ProcessResult tight = RunScan(dir_, {"-z", "-j", "9", "--max-memory", "1M", "nine"});
  ASSERT_TRUE(Finished(tight));
  EXPECT_TRUE(all == tight.out);
  EXPECT_EQ(1, tight.exitCode);
}

// A big zip on disk is read in ranges of its entries side by side; the hooked build cuts any
// zip into ranges of PAKPEEK_SCAN_TEST_ZIP_RANGE entries (0: one reader) and says how it read
// each on standard error. Read in ranges, a zip gives the bytes and exit code of the one
// reader: a member that fails, encrypted ones, one read again with each password, a nested
// archive, a directory, a link, names libarchive would change, a directory whose sizes and
// names lie, the same members with zip64's places, sizes and end record on each (forced on
// small members), and one of 65,536 entries; the ranges read one after the other too. A zip
// the ranges could read otherwise (entries that share a start, data in front) is left to the
// one reader.
TEST_F(Archives, ZipInRangesReadsAsOneReader) {
  const std::vector<std::string> hooked = HookedScanCommand();
  if (hooked.empty()) GTEST_SKIP() << "no hooked build of the scanner under test";
  // The Windows builds' hooked scanner has the walk's hooks alone.
  if (e2e::WindowsPaths()) GTEST_SKIP() << "the zip's hooks are in the POSIX hooked build";
  Shell("bsdtar -czf inner.tar.gz a && cd a && zip -qX -P infected ../locked.zip * && cd .. && "
        "python3 " + std::string(PAKPEEK_TESTS_DIR) + "/lay_zipcrypto.py two.zip "
        "1-packed=a/1-packed:secret:other 3-plain=a/3-plain:other && python3 -c \"\n"
        "import struct, zipfile\n"
        "def lay(name, entries, zip64=False):\n"
        "    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "        for n, data, attr in entries:\n"
        "            i = zipfile.ZipInfo(n); i.create_system = 3; i.external_attr = attr << 16\n"
        "            i.compress_type = zipfile.ZIP_DEFLATED\n"
        "            if not zip64: z.writestr(i, data); continue\n"
        "            with z.open(i, 'w', force_zip64=True) as f: f.write(data)\n"
        "files = [(n, open('a/' + n, 'rb').read(), 0o100644)\n"
        "         for n in ('1-packed', '2-tampered', '3-plain')]\n"
        "entries = files + [('inner.tar.gz', open('inner.tar.gz', 'rb').read(), 0o100644),\n"
        "    ('bad', bytes(range(256)) * 64, 0o100644), ('dir/', b'', 0o40755),\n"
        "    ('link', b'1-packed', 0o120777), ('x\\\\\\\\!y.exe', files[0][1], 0o100644)] + files\n"
        "lay('mixed.zip', entries)\n"
        "at = zipfile.ZipFile('mixed.zip').getinfo('bad').header_offset\n"
        "d = bytearray(open('mixed.zip', 'rb').read())\n"
        "d[at + 60:at + 90] = bytes(30)\n"
        "open('mixed.zip', 'wb').write(d)\n"
        "limits = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT\n"
        "zipfile.ZIP64_LIMIT = zipfile.ZIP_FILECOUNT_LIMIT = 0\n"
        "lay('mixed64.zip', entries, True)\n"
        "zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits\n"
        "d = open('mixed64.zip', 'rb').read()\n"
        "assert d.count(b'PK\\x06\\x06') == 1 and d.count(b'\\x01\\x00\\x18\\x00') >= 8\n"
        "lay('lie.zip', files + files)\n"
        "d = bytearray(open('lie.zip', 'rb').read())\n"
        "cd = d.find(b'PK\\x01\\x02')\n"
        "struct.pack_into('<I', d, cd + 24, 5000)\n"
        "second = d.find(b'PK\\x01\\x02', cd + 4)\n"
        "d[second + 46:second + 48] = b'2-'\n"
        "d[second + 48:second + 49] = b'X'\n"
        "open('lie.zip', 'wb').write(d)\n"
        "lay('shared.zip', files)\n"
        "d = bytearray(open('shared.zip', 'rb').read())\n"
        "cd = d.find(b'PK\\x01\\x02'); end = d.find(b'PK\\x05\\x06')\n"
        "first = d[cd:d.find(b'PK\\x01\\x02', cd + 4)]\n"
        "d[end:end] = first; end += len(first)\n"
        "struct.pack_into('<HHI', d, end + 8, 4, 4, end - cd)\n"
        "open('shared.zip', 'wb').write(d)\n"
        "open('stub.zip', 'wb').write(b'MZ' + bytes(4094) + open('lie.zip', 'rb').read())\n"
        "with zipfile.ZipFile('wide.zip', 'w') as z:\n"
        "    for i in range(65536): z.writestr('%05d' % i, b'PK' if i % 1000 else b'')\n\"");
  // A range of "3o": ranges of 3 entries read in order, one after the other.
  const auto run = [&](std::string range, const std::vector<std::string>& args) {
    std::vector<std::string> command = {"env", "PAKPEEK_SCAN_TEST_ZIP_SAY=1"};
    if (range.back() == 'o') {
      range.pop_back();
      command.push_back("PAKPEEK_SCAN_TEST_ZIP_IN_ORDER=1");
    }
    command.push_back("PAKPEEK_SCAN_TEST_ZIP_RANGE=" + range);
    command.insert(command.end(), hooked.begin(), hooked.end());
    command.insert(command.end(), args.begin(), args.end());
    return RunProcess(command, dir_, kTimeoutMs);
  };
  const std::vector<std::vector<std::string>> options = {
      {"-z"},
      {"-z", "-j", "3", "--password", "other", "--password", "secret", "--password", "infected"},
      {"-z", "-j", "2", "--whole", "-f", "json", "--hash", "sha256", "--password", "infected"},
      {"-z", "-l"},
      {"-z", "-q"},
      {"-z", "--summary", "-f", "csv", "--password", "secret"},
  };
  const struct {
    const char* zip;
    const char* ranges;   // how the hooked build, ranges of 3 entries, reads it
    const char* inOrder;  // and those ranges read in order
  } zips[] = {
      {"mixed.zip", "zip: ranges 4\n", "zip: in order 4\n"},
      {"mixed64.zip", "zip: ranges 4\n", "zip: in order 4\n"},
      {"locked.zip", "zip: ranges 1\n", "zip: in order 1\n"},
      {"two.zip", "zip: ranges 1\n", "zip: in order 1\n"},
      {"lie.zip", "zip: ranges 2\n", "zip: in order 2\n"},
      {"shared.zip", "zip: one reader\n", "zip: one reader\n"},
      {"stub.zip", "zip: one reader\n", "zip: one reader\n"},
  };
  for (const auto& zip : zips) {
    // A zip left to the one reader is read so under every option alike.
    const bool inRanges = std::string(zip.ranges) != "zip: one reader\n";
    for (const std::vector<std::string>& words : options) {
      if (!inRanges && &words != &options[0]) continue;
      std::vector<std::string> args = words;
      args.push_back(zip.zip);
      SCOPED_TRACE(Describe(args));
      const ProcessResult one = run("0", args);
      ASSERT_TRUE(Finished(one));
      for (const char* range : {"1", "3", "3o"}) {
        const ProcessResult split = run(range, args);
        ASSERT_TRUE(Finished(split));
        EXPECT_TRUE(one.out == split.out) << range << ":\n" << one.out << "---\n" << split.out;
        EXPECT_EQ(one.exitCode, split.exitCode);
        // Standard error too (-l's errors, the table beside CSV), after the line of the hook.
        const size_t said = split.err.find('\n') + 1;
        EXPECT_EQ(one.err, split.err.substr(said));
        if (std::string(range) != "1") {
          EXPECT_EQ(std::string(range) == "3" ? zip.ranges : zip.inOrder,
                    split.err.substr(0, said));
        }
      }
    }
  }
  // What the ranges read: every kind of member above, and names as the directory stores them.
  const std::string mixed = run("3", {"-z", "mixed.zip"}).out;
  for (const char* line : {"mixed.zip\\!inner.tar.gz\\!a/1-packed: packed",
                           "mixed.zip\\!bad: error: ", "mixed.zip\\!x\\\\!y.exe: packed"}) {
    EXPECT_NE(std::string::npos, mixed.find(line)) << line << " in\n" << mixed;
  }
  EXPECT_EQ(std::string::npos, mixed.find("link")) << mixed;
  // 65,536 entries take a zip64 end; the ranges read it as the one reader does.
  const ProcessResult wide = run("0", {"-z", "wide.zip"});
  ASSERT_TRUE(Finished(wide));
  EXPECT_EQ(65537u, Lines(wide.out).size());
  const ProcessResult cut = run("5000", {"-z", "-j", "4", "wide.zip"});
  ASSERT_TRUE(Finished(cut));
  EXPECT_TRUE(wide.out == cut.out);
  EXPECT_EQ(wide.exitCode, cut.exitCode);
  EXPECT_EQ("zip: ranges 14\n", cut.err);
  const ProcessResult inOrder = run("5000o", {"-z", "-j", "4", "wide.zip"});
  ASSERT_TRUE(Finished(inOrder));
  EXPECT_TRUE(wide.out == inOrder.out);
  EXPECT_EQ(wide.exitCode, inOrder.exitCode);
  EXPECT_EQ("zip: in order 14\n", inOrder.err);
}


// A zip of more entries than the ranges' records may hold together (1,000,000, laid by a
// small writer) is read in order, one range after the other, as the one reader reads it.
TEST_F(Archives, ZipOfAMillionEntriesReadInOrder) {
  const std::vector<std::string> hooked = HookedScanCommand();
  if (hooked.empty()) GTEST_SKIP() << "no hooked build of the scanner under test";
  if (e2e::WindowsPaths()) GTEST_SKIP() << "the zip's hooks are in the POSIX hooked build";
  Shell("python3 " + std::string(PAKPEEK_TESTS_DIR) + "/lay_many_zip.py million.zip 1000000 3");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-z"}, {"-z", "-j", "4", "--summary-only", "-f", "json"}}) {
    std::vector<std::string> args = words;
    args.push_back("million.zip");
    SCOPED_TRACE(Describe(args));
    std::vector<std::string> one = {"env", "PAKPEEK_SCAN_TEST_ZIP_RANGE=0"};
    std::vector<std::string> inOrder = {"env", "PAKPEEK_SCAN_TEST_ZIP_SAY=1"};
    for (std::vector<std::string>* command : {&one, &inOrder}) {
      command->insert(command->end(), hooked.begin(), hooked.end());
      command->insert(command->end(), args.begin(), args.end());
    }
    const ProcessResult whole = RunProcess(one, dir_, kTimeoutMs);
    const ProcessResult ranges = RunProcess(inOrder, dir_, kTimeoutMs);
    ASSERT_TRUE(Finished(whole));
    ASSERT_TRUE(Finished(ranges));
    EXPECT_TRUE(whole.out == ranges.out);
    EXPECT_EQ(whole.exitCode, ranges.exitCode);
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ("zip: in order 62\n", ranges.err);
  }
}

}  // namespace
}  // namespace scan_e2e
