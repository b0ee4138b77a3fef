// End-to-end cases only the Windows scanner has, run against pakpeek-scan.exe and
// pakpeek-scan64.exe under Wine: names outside code page 1252 through the wide calls, paths
// past 260 characters, files other processes hold open, drive-relative, rooted and network
// PATHs, lists with CR LF line ends, and the names Windows gives a meaning of its own.
// PAKPEEK_SCAN_COMMAND is the scanner's command (e.g. "wine build-win32/pakpeek-scan.exe"),
// PAKPEEK_WIN32_HELPER the suite's Windows helper of the same build (tests/win32_helper.cc).
// Paths are shown as given, or as the walk builds them: the directory, '\' and the name.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "fixture.h"
#include "process.h"

namespace {

using e2e::kTimeoutMs;
using e2e::Visible;
using fixture::Bytes;

// What the text and JSON records say of fixture::SampleWin32Pe().
constexpr char kPackedText[] =
    ": packed, win32/pe, original size 41984 bytes, 38912 bytes compressed to 14563 by lzma "
    "level 9, data format version 13, checksum ok, header at 992 (head)\n";
constexpr char kPackedJsonRest[] =
    ",\"size\":16384,\"status\":\"packed\",\"header\":{\"offset\":992,\"where\":\"head\","
    "\"magic\":\"55505821\",\"version\":13,\"format\":9,\"format_name\":\"win32/pe\",\"method\":14,"
    "\"method_name\":\"lzma\",\"level\":9,\"header_size\":32,\"checksum\":{\"stored\":98,"
    "\"computed\":98,\"ok\":true},\"uncompressed_length\":38912,\"compressed_length\":14563,"
    "\"original_size\":41984,\"filter\":38,\"filter_parameter\":0,\"rtm32_stub\":false}}\n";
constexpr char kPackedCsvRest[] =
    ",16384,packed,,992,head,13,9,win32/pe,14,lzma,9,32,98,98,true,38912,14563,41984,38,0,"
    "false,55505821,,,,false,\r\n";
constexpr char kCsvHeader[] =
    "path,size,status,error,offset,where,version,format,format_name,method,method_name,level,"
    "header_size,checksum_stored,checksum_computed,checksum_ok,uncompressed_length,"
    "compressed_length,original_size,filter,filter_parameter,rtm32_stub,magic,tamper,damage,"
    "magic_only,embedded,release\r\n";

std::vector<std::string> CommandFrom(const char* variable) {
  const char* setting = std::getenv(variable);
  return setting != nullptr ? SplitWords(setting) : std::vector<std::string>();
}

std::string Describe(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " [" + Visible(arg) + "]";
  return text;
}

// A JSON string literal of text, which holds no control character.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string Text(const std::string& path, const std::string& rest) {
  return path + ": " + rest + "\n";
}

std::string PackedText(const std::string& path) { return path + kPackedText; }

// The Windows form of a POSIX path under Wine: drive Z: is the POSIX root.
std::string OnDriveZ(const std::string& posix) {
  std::string shown = "Z:" + posix;
  for (char& c : shown) {
    if (c == '/') c = '\\';
  }
  return shown;
}

class WinScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (CommandFrom("PAKPEEK_SCAN_COMMAND").empty()) {
      GTEST_SKIP() << "PAKPEEK_SCAN_COMMAND is not set: these cases run against a Windows "
                      "scanner under Wine (make test-windows)";
    }
    dir_ = e2e::MakeTempDir("pakpeek-scan-win");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  // Lays bytes at the relative path, making the folders on the way.
  void Lay(const std::string& relative, const Bytes& bytes) {
    const std::filesystem::path path = std::filesystem::path(dir_) / relative;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(fixture::WriteBytesToFile(path.string(), bytes)) << relative;
  }

  ProcessResult Run(const std::vector<std::string>& prefix, const std::vector<std::string>& args) {
    std::vector<std::string> command = prefix;
    for (const std::string& word : CommandFrom("PAKPEEK_SCAN_COMMAND")) command.push_back(word);
    command.insert(command.end(), args.begin(), args.end());
    return RunProcess(command, dir_, kTimeoutMs);
  }

  // Runs command (the scanner unless given) in the temporary directory: exact standard
  // output and exit code, silent standard error.
  void Expect(const std::vector<std::string>& args, const std::string& out, int code,
              const std::vector<std::string>& prefix = {}) {
    SCOPED_TRACE("pakpeek-scan" + Describe(args));
    ExpectResult(Run(prefix, args), out, code);
  }

  void ExpectResult(const ProcessResult& run, const std::string& out, int code) {
    ASSERT_TRUE(run.started) << run.problem;
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(out, run.out) << "visible: " << Visible(run.out);
    EXPECT_EQ(code, run.exitCode);
    EXPECT_EQ("", run.err) << Visible(run.err);
  }

  // The same through the helper: started in C:\ with dir_ as drive Z:'s current directory.
  void ExpectFromDriveC(const std::vector<std::string>& args, const std::string& out, int code) {
    SCOPED_TRACE("helper scan" + Describe(args));
    std::vector<std::string> command = CommandFrom("PAKPEEK_WIN32_HELPER");
    ASSERT_FALSE(command.empty()) << "PAKPEEK_WIN32_HELPER is not set";
    command.insert(command.end(), {"scan", "Z", OnDriveZ(dir_)});
    command.insert(command.end(), args.begin(), args.end());
    ExpectResult(RunProcess(command, dir_, kTimeoutMs), out, code);
  }

  // Runs run while the helper holds held.exe open in mode.
  void WhileHeld(const std::string& mode, const std::function<void()>& run) {
    SCOPED_TRACE(mode);
    const std::string ready = dir_ + "/held.ready";
    std::vector<std::string> command = CommandFrom("PAKPEEK_WIN32_HELPER");
    ASSERT_FALSE(command.empty()) << "PAKPEEK_WIN32_HELPER is not set";
    command.insert(command.end(), {"hold", mode, "held.exe", "held.ready"});
    ProcessResult holder;
    std::atomic<bool> holderDone(false);
    std::thread holding([&] {
      holder = RunProcess(command, dir_, kTimeoutMs);
      holderDone = true;
    });
    // Until the helper has taken the file, or has ended without (its run has the hang guard).
    bool held = false;
    while (!holderDone) {
      if (access(ready.c_str(), F_OK) == 0) {
        held = true;
        break;
      }
      usleep(10000);
    }
    if (held) run();
    unlink(ready.c_str());
    holding.join();
    ASSERT_TRUE(held) << "the helper did not take the file: " << holder.problem << holder.out;
    EXPECT_EQ(0, holder.exitCode);
  }

  std::string dir_;
};

// ---- Names outside the ANSI code page -------------------------------------------------------

// Cyrillic, Japanese and a character past U+FFFF (a surrogate pair in UTF-16) cannot pass
// through code page 1252: the walk lists them, the arguments bring them and every format
// writes them as UTF-8.
constexpr char kCyrillic[] = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.exe";
constexpr char kJapanese[] = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";
constexpr char kEmojiFolder[] = "\xF0\x9F\x98\x80";

class WideNames : public WinScan {
 protected:
  void SetUp() override {
    WinScan::SetUp();
    if (IsSkipped()) return;
    Lay("d/na\xC3\xAFve.bin", fixture::Filled(100, 0));
    Lay(std::string("d/") + kCyrillic, fixture::SampleWin32Pe());
    Lay(std::string("d/") + kJapanese, fixture::Filled(5, 'x'));
    Lay(std::string("d/") + kEmojiFolder + "/a.exe", fixture::SampleWin32Pe());
  }
};

TEST_F(WideNames, WalkedInEachFormat) {
  // Bytewise order of the UTF-8 names: n, then the two- three- and four-byte leads.
  const std::string naive = "d\\na\xC3\xAFve.bin";
  const std::string cyrillic = std::string("d\\") + kCyrillic;
  const std::string japanese = std::string("d\\") + kJapanese;
  const std::string emoji = std::string("d\\") + kEmojiFolder + "\\a.exe";
  Expect({"d"},
         Text(naive, "not packed") + PackedText(cyrillic) +
             Text(japanese, "too small (5 bytes)") + PackedText(emoji),
         0);
  Expect({"--format", "json", "d"},
         "{\"path\":" + Json(naive) + ",\"size\":100,\"status\":\"not_packed\"}\n" +
             "{\"path\":" + Json(cyrillic) + kPackedJsonRest + "{\"path\":" + Json(japanese) +
             ",\"size\":5,\"status\":\"too_small\"}\n" + "{\"path\":" + Json(emoji) +
             kPackedJsonRest,
         0);
  Expect({"--format=csv", "d"},
         std::string(kCsvHeader) + naive + ",100,not_packed,,,,,,,,,,,,,,,,,,,,,,,,,\r\n" +
             cyrillic + kPackedCsvRest + japanese + ",5,too_small,,,,,,,,,,,,,,,,,,,,,,,,,\r\n" +
             emoji + kPackedCsvRest,
         0);
}

TEST_F(WideNames, GivenAsArgumentsAndInLists) {
  const std::string cyrillic = std::string("d/") + kCyrillic;
  const std::string emoji = std::string("d\\") + kEmojiFolder + "\\a.exe";
  Expect({cyrillic, emoji}, PackedText(cyrillic) + PackedText(emoji), 0);
  Lay("list.txt", fixture::AsciiBytes((cyrillic + "\r\n" + emoji + "\r\n").c_str()));
  Expect({"--files-from", "list.txt"}, PackedText(cyrillic) + PackedText(emoji), 0);
}

// ---- Paths past 260 characters --------------------------------------------------------------

TEST_F(WinScan, PathsPastMaxPath) {
  std::string deep = "deep";
  for (int level = 0; level < 6; ++level) {
    deep += "/level-" + std::to_string(level) + "-" + std::string(44, 'x');
  }
  const std::string file = deep + "/packed.exe";
  ASSERT_GT(file.size(), 300u);
  Lay(file, fixture::SampleWin32Pe());
  std::string walked = file;
  for (char& c : walked) {
    if (c == '/') c = '\\';
  }
  const std::string absolute = OnDriveZ(dir_ + "/" + file);
  Expect({"deep", file, absolute}, PackedText(walked) + PackedText(file) + PackedText(absolute),
         0);
  Lay("list.txt", fixture::AsciiBytes((absolute + "\n").c_str()));
  Expect({"--files-from", "list.txt", "--format", "json"},
         "{\"path\":" + Json(absolute) + kPackedJsonRest, 0);
}

// ---- Files other programs hold open ---------------------------------------------------------

// Every open shares reading, writing and deleting, so a file another program writes (or may
// delete) is still scanned; only a program that shares nothing keeps it closed, and that is
// an error record while the scan goes on. Given and walked alike.
TEST_F(WinScan, FilesHeldOpenByOthers) {
  Lay("held.exe", fixture::SampleWin32Pe());
  Lay("free.exe", fixture::SampleWin32Pe());
  // Walked, they are opened inside the directory's handle with the same sharing; the
  // helper's flag file is empty.
  const std::string flag = Text(".\\held.ready", "too small (0 bytes)");
  for (const char* mode : {"write-share-read", "delete-share-read", "read"}) {
    WhileHeld(mode, [&] {
      Expect({"held.exe", "free.exe"}, PackedText("held.exe") + PackedText("free.exe"), 0);
      Expect({"."}, PackedText(".\\free.exe") + PackedText(".\\held.exe") + flag, 0);
    });
  }
  WhileHeld("write", [&] {
    const std::string inUse = "error: file in use by another process";
    Expect({"held.exe", "free.exe"}, Text("held.exe", inUse) + PackedText("free.exe"), 2);
    Expect({"."}, PackedText(".\\free.exe") + Text(".\\held.exe", inUse) + flag, 2);
  });
}

// ---- Drive-relative, rooted and network PATHs -----------------------------------------------

class WinPaths : public WinScan {
 protected:
  void SetUp() override {
    WinScan::SetUp();
    if (IsSkipped()) return;
    Lay("a.exe", fixture::SampleWin32Pe());
    Lay("d/b.exe", fixture::SampleWin32Pe());
    Lay("d/c.txt", fixture::Filled(30, 0));
  }
};

// The scanner runs in the temporary directory, which Wine shows on drive Z:.
TEST_F(WinPaths, OnTheCurrentDrive) {
  std::string rooted = dir_;  // the temporary directory from the root of drive Z:
  for (char& c : rooted) {
    if (c == '/') c = '\\';
  }
  Expect({"z:d", "z:a.exe", rooted + "\\d", dir_ + "/a.exe", "Z:" + dir_ + "/d/"},
         PackedText("z:d\\b.exe") + Text("z:d\\c.txt", "not packed") + PackedText("z:a.exe") +
             PackedText(rooted + "\\d\\b.exe") + Text(rooted + "\\d\\c.txt", "not packed") +
             PackedText(dir_ + "/a.exe") + PackedText("Z:" + dir_ + "/d/b.exe") +
             Text("Z:" + dir_ + "/d/c.txt", "not packed"),
         0);
}

// Started in C:\ with the temporary directory as drive Z:'s own current directory, the way a
// command prompt passes on each drive's: "z:" alone is that directory, and its entries are
// "z:" + name, not "z:\" + name (the drive's root).
TEST_F(WinPaths, OnAnotherDrive) {
  ExpectFromDriveC({"z:", "z:d\\b.exe", "q:file.bin", "\\pakpeek-absent.exe"},
                   PackedText("z:a.exe") + PackedText("z:d\\b.exe") +
                       Text("z:d\\c.txt", "not packed") + PackedText("z:d\\b.exe") +
                       Text("q:file.bin", "error: no such file or directory") +
                       Text("\\pakpeek-absent.exe", "error: no such file or directory"),
                   2);
}

// A network path keeps its form; with no network under Wine its share cannot be found.
TEST_F(WinPaths, NetworkPathIsARecord) {
  for (const char* path : {"\\\\pakpeek-absent\\share\\x.exe", "//pakpeek-absent/share/"}) {
    const ProcessResult run = Run({}, {path, "a.exe"});
    ASSERT_TRUE(run.started) << run.problem;
    const std::string head = std::string(path) + ": error: ";
    EXPECT_TRUE(run.out == head + "no such file or directory\n" + PackedText("a.exe") ||
                run.out == head + "network path not found\n" + PackedText("a.exe"))
        << Visible(run.out);
    EXPECT_EQ(2, run.exitCode);
  }
}

// ---- Names Windows gives a meaning ----------------------------------------------------------

// A device name is a device wherever it stands, and is never opened. A trailing dot or
// space is trimmed from a name given, as Windows does; a name the walk lists is opened
// exactly, so files whose names end so (NTFS holds them) are still read.
TEST_F(WinScan, DevicesAndTrimmedNames) {
  Lay("d/trail.", fixture::SampleWin32Pe());
  Lay("d/space ", fixture::SampleWin32Pe());
  Lay("e/a.exe", fixture::SampleWin32Pe());
  Expect({"nul", "\\\\.\\NUL", "d", "e\\a.exe.", "e/a.exe "},
         Text("nul", "error: not a regular file") +
             Text("\\\\.\\NUL", "error: not a regular file") + PackedText("d\\space ") +
             PackedText("d\\trail.") + PackedText("e\\a.exe.") + PackedText("e/a.exe "),
         2);
}

// ---- Lists ----------------------------------------------------------------------------------

// Lines end in CR LF as Windows tools write them, after a UTF-8 byte order mark as some
// editors write one; from a file and from standard input.
TEST_F(WinScan, ListsWithCrLfAndByteOrderMark) {
  Lay("d/a.exe", fixture::SampleWin32Pe());
  Lay("d/b.exe", fixture::SampleWin32Pe());
  Lay("list.txt", fixture::AsciiBytes("\xEF\xBB\xBF"
                                      "d\\a.exe\r\n\r\nmissing.exe\r\nd/b.exe\r\n"));
  const std::string out = PackedText("d\\a.exe") +
                          Text("missing.exe", "error: no such file or directory") +
                          PackedText("d/b.exe");
  Expect({"--files-from", "list.txt"}, out, 2);
  Expect({"--files-from", "-"}, out, 2, {"sh", "-c", "exec \"$@\" <list.txt", "sh"});
  Lay("zero.list", Bytes{'d', '\\', 'a', '.', 'e', 'x', 'e', 0, 'd', '/', 'b', '.', 'e', 'x',
                        'e', 0});
  Expect({"-0", "--files-from", "zero.list"}, PackedText("d\\a.exe") + PackedText("d/b.exe"), 0);
}

// ---- Loops ----------------------------------------------------------------------------------

// Following links, a directory met again is known by its volume and file index. Wine shows
// a POSIX symbolic link as the directory it points to.
TEST_F(WinScan, FollowReportsADirectoryLoop) {
  Lay("d/a.exe", fixture::SampleWin32Pe());
  std::filesystem::create_directory_symlink(".", dir_ + "/d/up");
  Expect({"-L", "d"}, PackedText("d\\a.exe") + Text("d\\up", "error: directory loop"), 2);
}

// ---- The walk by handles --------------------------------------------------------------------

// A reparse point met in a walk is never followed without -L: Wine lists a POSIX symbolic link
// to a directory as one (its link to a file it shows as the file, and opens every link as what
// it points to, so that case is left to Windows).
TEST_F(WinScan, LinkedDirectoryFollowedOnlyWithFollow) {
  Lay("outside/secret.exe", fixture::SampleWin32Pe());
  Lay("t/a.exe", fixture::SampleWin32Pe());
  std::filesystem::create_directory_symlink("../outside", dir_ + "/t/link");
  Expect({"t"}, PackedText("t\\a.exe"), 0);
  Expect({"-L", "t"}, PackedText("t\\a.exe") + PackedText("t\\link\\secret.exe"), 0);
}

// The hooked build with its renames (PAKPEEK_SCAN_TEST_RENAMES: lines in pairs, from and to,
// done right after the first listing), or no command when there is none.
std::vector<std::string> HookedRun(const std::vector<std::string>& renames,
                                   const std::vector<std::string>& args) {
  std::vector<std::string> hooked = CommandFrom("PAKPEEK_SCAN_HOOKED_COMMAND");
  if (hooked.empty()) return hooked;
  std::string lines;
  for (const std::string& name : renames) lines += name + "\n";
  std::vector<std::string> command = {"env", "PAKPEEK_SCAN_TEST_RENAMES=" + lines};
  command.insert(command.end(), hooked.begin(), hooked.end());
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// Entries swapped between the listing of their directory and their opening: what stands
// there now is opened as what it is, by its name inside the directory's handle. A directory
// become a file gets the file's record; a file become a directory is skipped, never walked.
TEST_F(WinScan, EntriesSwappedDuringTheWalk) {
  Lay("t/a-dir/inner.exe", fixture::SampleWin32Pe());
  Lay("t/b-file", fixture::SampleWin32Pe());
  Lay("t/c-file", fixture::Filled(300, 2));
  Lay("stage/a-dir", fixture::SampleWin32Pe());
  Lay("stage/b-file/inner.exe", fixture::SampleWin32Pe());
  std::filesystem::create_directory(dir_ + "/moved");
  std::vector<std::string> renames;
  for (const char* name : {"a-dir", "b-file"}) {
    renames.insert(renames.end(), {std::string("t/") + name, std::string("moved/") + name,
                                   std::string("stage/") + name, std::string("t/") + name});
  }
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const std::vector<std::string> command = HookedRun(renames, {"-j", jobs, "t"});
    if (command.empty()) GTEST_SKIP() << "PAKPEEK_SCAN_HOOKED_COMMAND is not set";
    if (std::string(jobs) == "8") {
      // Each run swaps the same entries again: put them back first.
      for (const char* name : {"a-dir", "b-file"}) {
        std::filesystem::rename(dir_ + "/t/" + name, dir_ + "/stage/" + name);
        std::filesystem::rename(dir_ + "/moved/" + name, dir_ + "/t/" + name);
      }
    }
    ExpectResult(RunProcess(command, dir_, kTimeoutMs),
                 PackedText("t\\a-dir") + Text("t\\c-file", "not packed"), 0);
  }
}

// The directory given, swapped for another right after its listing: the walk goes on inside
// the one it listed, through its handle, so nothing of the other is ever listed; each file's
// open then finds that the path given names another directory now.
TEST_F(WinScan, WalkStaysInTheDirectoryItListed) {
  Lay("t/sub/inner.exe", fixture::SampleWin32Pe());
  Lay("t/top.exe", fixture::SampleWin32Pe());
  Lay("stage/t/sub/secret.exe", fixture::SampleWin32Pe());
  Lay("stage/t/top.exe", fixture::SampleWin32Pe());
  std::filesystem::create_directory(dir_ + "/moved");
  const std::vector<std::string> command =
      HookedRun({"t", "moved/t", "stage/t", "t"}, {"-j", "1", "t"});
  if (command.empty()) GTEST_SKIP() << "PAKPEEK_SCAN_HOOKED_COMMAND is not set";
  const char changed[] = "error: directory changed during the walk";
  ExpectResult(RunProcess(command, dir_, kTimeoutMs),
               Text("t\\sub\\inner.exe", changed) + Text("t\\top.exe", changed), 2);
}

// A tree deeper than the directories a thread holds open (16 below the root), a file before
// and after the subdirectory at every level: after the deepest level each thread climbs back
// to directories it had closed, through their parents' paths checked against their
// identities, and opens the files after inside them.
TEST_F(WinScan, DeepTreeReachedAgain) {
  std::string expected;
  std::string after;
  std::string level = "t";
  for (int depth = 0; depth < 40; ++depth) {
    Lay(level + "/a.exe", fixture::SampleWin32Pe());
    Lay(level + "/z.txt", fixture::Filled(300, 2));
    std::string shown = level;
    for (char& c : shown) {
      if (c == '/') c = '\\';
    }
    expected += PackedText(shown + "\\a.exe");
    after = Text(shown + "\\z.txt", "not packed") + after;
    level += "/d";
  }
  for (const char* jobs : {"1", "8"}) Expect({"-j", jobs, "t"}, expected + after, 0);
}

// A directory of more names than the walk holds at once (72,000 names of 250 bytes, 18 MB) is
// read in bounded batches and walked in passes: every entry once, in bytewise order. All but
// every hundredth are links to a directory (Wine lists them as reparse points), skipped
// unopened, so that the run stays short.
TEST_F(WinScan, HugeDirectoryInNameOrder) {
  std::filesystem::create_directory(dir_ + "/big");
  std::filesystem::create_directory(dir_ + "/target");
  std::set<std::string> names;
  std::set<std::string> files;
  uint64_t state = 12345;
  while (names.size() < 72000) {
    const std::string name = e2e::NextLongName(&state);
    if (!names.insert(name).second) continue;
    const std::string path = dir_ + "/big/" + name;
    if (names.size() % 100 == 0) {
      files.insert(name);
      ASSERT_TRUE(fixture::WriteBytesToFile(path, Bytes())) << name;
    } else {
      std::filesystem::create_directory_symlink("../target", path);
    }
  }
  std::string records;
  for (const std::string& name : files) records += Text("big\\" + name, "too small (0 bytes)");
  const ProcessResult run = Run({}, {"-j", "4", "--summary", "big"});
  ASSERT_TRUE(run.started) << run.problem;
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(records, run.out.substr(0, records.size()));
  const std::string summary = run.out.substr(std::min(records.size(), run.out.size()));
  EXPECT_NE(std::string::npos, summary.find("\nfiles                  720\n")) << summary;
  EXPECT_NE(std::string::npos, summary.find("\nskipped              71280\n")) << summary;
}

// ---- Archives -------------------------------------------------------------------------------

// The Windows builds read archives with the same libarchive as the POSIX ones (the shared
// runner's Archives cases run there too): here a zip's member names outside the code page,
// which come out in UTF-8 as the walk's names do.
TEST_F(WinScan, ArchiveMemberNamesInUtf8) {
  Lay(std::string("z/") + kCyrillic, fixture::SampleWin32Pe());
  Lay(std::string("z/") + kJapanese, fixture::Filled(5, 'x'));
  // Python's zipfile flags such names UTF-8.
  const ProcessResult zip = RunProcess(
      {"python3", "-c",
       "import os, zipfile\n"
       "with zipfile.ZipFile('n.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "    for n in sorted(os.listdir('z')): z.write('z/' + n, n)\n"},
      dir_, 60000);
  ASSERT_TRUE(zip.started && zip.exitCode == 0) << zip.err;
  Expect({"-z", "n.zip"},
         Text("n.zip", "not packed") + PackedText(std::string("n.zip\\!") + kCyrillic) +
             Text(std::string("n.zip\\!") + kJapanese, "too small (5 bytes)"),
         0);
}

// ---- The console ----------------------------------------------------------------------------

// On a console the text goes out through the wide call, whatever the console's code page:
// Wine's console on a pseudo-terminal (script(1)) shows it as UTF-8, among its own controls.
TEST_F(WinScan, ConsoleShowsNamesOutsideTheCodePage) {
  if (system("command -v script >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "script(1) is not installed: no pseudo-terminal to run the console on";
  }
  Lay(std::string("c/") + kJapanese, fixture::Filled(5, 'x'));
  std::string line;
  for (const std::string& word : CommandFrom("PAKPEEK_SCAN_COMMAND")) line += "'" + word + "' ";
  const ProcessResult run =
      RunProcess({"script", "-qec", line + "--no-progress c", "/dev/null"}, dir_, kTimeoutMs);
  ASSERT_TRUE(run.started) << run.problem;
  EXPECT_EQ(1, run.exitCode);
  // Wine's console writes escape sequences of its own and CR LF.
  std::string shown;
  for (size_t at = 0; at < run.out.size(); ++at) {
    if (run.out[at] == '\x1b') {
      while (at < run.out.size() && !isalpha(static_cast<unsigned char>(run.out[at]))) ++at;
      continue;
    }
    if (run.out[at] != '\r') shown.push_back(run.out[at]);
  }
  EXPECT_NE(std::string::npos,
            shown.find(std::string("c\\") + kJapanese + ": too small (5 bytes)\n"))
      << Visible(run.out);
}

// ---- What Windows cannot have ---------------------------------------------------------------

TEST(WinScanSkips, WhatWindowsCannotHave) {
  GTEST_SKIP() << "FIFOs, sockets and devices under /dev, POSIX permission bits, symbolic "
                  "links left unfollowed (Wine shows a POSIX link as what it points to), and "
                  "names with control bytes or bytes outside UTF-8 (Windows names are UTF-16 "
                  "and hold no control characters) are the POSIX scanner's cases";
}

}  // namespace
