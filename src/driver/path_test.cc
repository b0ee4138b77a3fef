// Path expansion in both styles, with current directories given by the test.
#include "driver/path.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// Drive C is at \WORK\DIR and drive D at \DATA; drive Q cannot be read.
bool WindowsDirectories(char drive, char* into, uint32_t capacity) {
  // Letters are compared in upper case only, so the "c:file.bin" case also needs the expansion to
  // pass 'C', not 'c', to its reader. With 'c' this would answer false and the result would lose
  // WORK\DIR.
  const char* directory = drive == 0 || drive == 'C' ? "C:\\WORK\\DIR"
                          : drive == 'D'              ? "D:\\DATA"
                                                      : nullptr;
  // The >= leaves room for the NUL: a directory of exactly capacity characters is refused, and
  // into stays untouched.
  if (directory == nullptr || strlen(directory) >= capacity) return false;
  strcpy(into, directory);
  return true;
}

bool WindowsRootDirectory(char, char* into, uint32_t) {
  // Unlike "C:\WORK\DIR", this ends in its own separator, so a join that blindly adds one would
  // give "C:\\file.bin" with two backslashes.
  strcpy(into, "C:\\");
  return true;
}

bool NetworkDirectory(char drive, char* into, uint32_t) {
  // A network directory belongs to no drive letter, so only the current drive (0) has an answer
  // here.
  if (drive != 0) return false;
  strcpy(into, "\\\\server\\share\\dir");
  return true;
}

bool PosixDirectory(char, char* into, uint32_t) {
  strcpy(into, "/work/dir");
  return true;
}

bool PosixRoot(char, char* into, uint32_t) {
  strcpy(into, "/");
  return true;
}

// Leaves the buffer as it was, so an expansion that ignored the false result would join
// uninitialised or stale characters.
bool Unreadable(char, char*, uint32_t) { return false; }

std::string Expand(PathStyle style, DirectoryReader reader, const std::string& argument) {
  char out[kMaxString + 1];
  // The result is dropped on purpose: out is NUL-terminated even after a cut, so the tests of cut
  // text can use this helper too. Whole looks at the result instead.
  ExpandPathWith(style, reader, argument.c_str(), out);
  return out;
}

struct Case {
  const char* argument;
  const char* expanded;
};

}  // namespace

// An empty argument keeps a trailing separator, while "." and "c:" do not. A ".." at the root is
// absorbed: in "a/../../..\..\..\x" the five climbs remove a, DIR and WORK, and the last two
// change nothing, which leaves "C:\x". Drive Q has no readable directory, so "q:file" starts from
// its root.
TEST(ExpandPath, WindowsDriveForms) {
  const Case cases[] = {
      {"file.bin", "C:\\WORK\\DIR\\file.bin"},
      {"..\\..\\..\\file.bin", "C:\\file.bin"},
      {"sub/file.bin", "C:\\WORK\\DIR\\sub\\file.bin"},
      {"..", "C:\\WORK"},
      {"dir\\", "C:\\WORK\\DIR\\dir\\"},
      {"\\tmp\\x", "C:\\tmp\\x"},
      {"c:file.bin", "C:\\WORK\\DIR\\file.bin"},
      {"", "C:\\WORK\\DIR\\"},
      {"c:", "C:\\WORK\\DIR"},
      {"d:", "D:\\DATA"},
      {"d:x\\.\\y", "D:\\DATA\\x\\y"},
      {"e:/a/b", "E:\\a\\b"},
      {"q:file", "Q:\\file"},
      {"q:", "Q:\\"},
      {".", "C:\\WORK\\DIR"},
      {"./", "C:\\WORK\\DIR\\"},
      {"a/b/../..", "C:\\WORK\\DIR"},
      {"a/../../..\\..\\..\\x", "C:\\x"},
      {"\\", "C:\\"},
      {"c:\\..", "C:\\"},
      {"Sub\\File.BIN", "C:\\WORK\\DIR\\Sub\\File.BIN"},
  };
  for (const Case& c : cases) {
    // The quotes in the message keep an empty argument visible. EXPECT lets the remaining cases
    // run after a mismatch.
    EXPECT_EQ(c.expanded, Expand(PathStyle::Windows, WindowsDirectories, c.argument))
        << '"' << c.argument << '"';
  }
}

// Server and share together act as the root, so the two climbs in "\\server\share\..\.." remove
// nothing. These arguments are complete in themselves: no part of the reader's C:\WORK\DIR may
// show up in a result.
TEST(ExpandPath, WindowsNetworkForms) {
  const Case cases[] = {
      {"\\\\server\\share\\dir\\file.bin", "\\\\server\\share\\dir\\file.bin"},
      {"//server/share/a/../b", "\\\\server\\share\\b"},
      {"\\\\server\\share\\..\\..", "\\\\server\\share"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"\\\\server", "\\\\server\\"},
      {"\\\\server\\", "\\\\server\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expanded, Expand(PathStyle::Windows, WindowsDirectories, c.argument))
        << '"' << c.argument << '"';
  }
}

TEST(ExpandPath, WindowsCurrentDirectoryIsDriveRoot) {
  // The three arguments cover the places where the root's own separator matters: before a name, at
  // the end for an empty argument, and after a climb that has nothing to remove.
  EXPECT_EQ("C:\\file.bin", Expand(PathStyle::Windows, WindowsRootDirectory, "file.bin"));
  EXPECT_EQ("C:\\", Expand(PathStyle::Windows, WindowsRootDirectory, ""));
  EXPECT_EQ("C:\\", Expand(PathStyle::Windows, WindowsRootDirectory, ".."));
}

TEST(ExpandPath, WindowsCurrentDirectoryIsNetworkPath) {
  // The network root (server and share) stands where a drive root would.
  const Case cases[] = {
      {"file.bin", "\\\\server\\share\\dir\\file.bin"},
      {"..\\..\\..\\x", "\\\\server\\share\\x"},
      {"\\tmp\\x", "\\\\server\\share\\tmp\\x"},
      {"", "\\\\server\\share\\dir\\"},
  };
  // In "..\..\..\x" only the first climb finds a directory to remove, dir; the other two stop at
  // the share. A leading single backslash drops dir but keeps server and share, as it would keep a
  // drive letter.
  for (const Case& c : cases) {
    EXPECT_EQ(c.expanded, Expand(PathStyle::Windows, NetworkDirectory, c.argument))
        << '"' << c.argument << '"';
  }
}

// Backslashes separate here too and come out as "/". There are no drives, so "c:file.bin" is an
// ordinary name below the current directory. A leading pair of separators is kept, and a server
// name alone gets a closing "/", as in the Windows style.
TEST(ExpandPath, PosixForms) {
  const Case cases[] = {
      {"file.bin", "/work/dir/file.bin"},
      {"../../../file.bin", "/file.bin"},
      {"sub\\file.bin", "/work/dir/sub/file.bin"},
      {"..", "/work"},
      {"dir/", "/work/dir/dir/"},
      {"/tmp\\x", "/tmp/x"},
      {"", "/work/dir/"},
      {"c:file.bin", "/work/dir/c:file.bin"},
      {"/", "/"},
      {"/..", "/"},
      {"./a/./b/.", "/work/dir/a/b"},
      {"//server/share/x", "//server/share/x"},
      {"\\\\server", "//server/"},
      {"x/..\\", "/work/dir/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expanded, Expand(PathStyle::Posix, PosixDirectory, c.argument))
        << '"' << c.argument << '"';
  }
}

TEST(ExpandPath, PosixRootIsNotDoubled) {
  // A doubled slash would change the meaning and not just the look, since a leading "//" starts a
  // network path in this style as well.
  EXPECT_EQ("/file.bin", Expand(PathStyle::Posix, PosixRoot, "file.bin"));
  EXPECT_EQ("/", Expand(PathStyle::Posix, PosixRoot, ""));
}

TEST(ExpandPath, UnreadableDirectoryGivesTheRoot) {
  EXPECT_EQ("/file.bin", Expand(PathStyle::Posix, Unreadable, "file.bin"));
  // WindowsDirectories answers false for Q, so the root is built from the argument's own drive
  // letter, in upper case.
  EXPECT_EQ("Q:\\x", Expand(PathStyle::Windows, WindowsDirectories, "q:x"));
}

// Whether the expansion took everything whole, beside what it wrote.
bool Whole(PathStyle style, DirectoryReader reader, const std::string& argument) {
  // The buffer must have its full size although its text is not looked at here: the expansion
  // writes it whether or not something was cut.
  char out[kMaxString + 1];
  return ExpandPathWith(style, reader, argument.c_str(), out);
}

bool LongPosixDirectory(char, char* into, uint32_t) {
  // With the slash this is 300 characters, over the limit before anything is joined. Even the
  // argument "x" is then reported as cut, while "/x" needs no current directory and stays whole.
  strcpy(into, ("/" + std::string(299, 'd')).c_str());
  return true;
}

TEST(ExpandPath, CutTo255BeforeDots) {
  // 300 characters are cut to 255 before the join; the join is cut again.
  const std::string longName(300, 'a');
  // The directory and its separator take 10 of the 255 characters, which leaves 245 for the name.
  std::string expanded = Expand(PathStyle::Posix, PosixDirectory, longName);
  EXPECT_EQ(255u, expanded.size());
  EXPECT_EQ("/work/dir/" + std::string(245, 'a'), expanded);

  // The cut leaves "/." of "/../c": the "." goes, the ".." was never seen.
  std::string climbing = "/" + std::string(252, 'b') + "/../c";
  // The argument has 258 characters: the slash, 252 letters and "/../c". The first 255 end in
  // "/.", so the letters stay. Resolving the dots before cutting would give "/c" instead.
  EXPECT_EQ("/" + std::string(252, 'b'), Expand(PathStyle::Posix, PosixDirectory, climbing));

  // A ".." that survives the cut still climbs.
  std::string kept = "/x/" + std::string(240, 'b') + "/../c";
  // At 3 + 240 + 5 = 248 characters nothing is cut, and the ".." removes the 240 letters.
  EXPECT_EQ("/x/c", Expand(PathStyle::Posix, PosixDirectory, kept));
}

// A cut anywhere, in the argument, the current directory or their join, is told; 255
// characters are whole, 256 are not, whatever the dots would have made of them.
TEST(ExpandPath, CutIsTold) {
  // The argument is a std::string, not a pointer as in Case, because the rows build theirs at run
  // time and the table has to keep them alive.
  struct Told {
    PathStyle style;
    DirectoryReader reader;
    std::string argument;
    bool whole;
  };
  // "/work/dir/" takes 10 characters of a join, "C:\\WORK\\DIR\\" 12.
  const Told cases[] = {
      {PathStyle::Posix, PosixDirectory, std::string(245, 'a'), true},
      {PathStyle::Posix, PosixDirectory, std::string(246, 'a'), false},
      {PathStyle::Posix, PosixDirectory, "/" + std::string(254, 'a'), true},
      {PathStyle::Posix, PosixDirectory, "/" + std::string(255, 'a'), false},
      {PathStyle::Posix, PosixDirectory, std::string(300, 'a'), false},
      {PathStyle::Posix, PosixDirectory, "/x/" + std::string(240, 'b') + "/../c", true},
      {PathStyle::Posix, PosixDirectory, "/" + std::string(252, 'b') + "/../c", false},
      {PathStyle::Posix, PosixDirectory, std::string(241, 'a') + "/../", true},
      {PathStyle::Posix, PosixDirectory, std::string(242, 'a') + "/../", false},
      {PathStyle::Posix, LongPosixDirectory, "x", false},
      {PathStyle::Posix, LongPosixDirectory, "/x", true},
      {PathStyle::Posix, PosixRoot, std::string(254, 'a'), true},
      {PathStyle::Posix, PosixRoot, std::string(255, 'a'), false},
      {PathStyle::Windows, WindowsDirectories, std::string(243, 'a'), true},
      {PathStyle::Windows, WindowsDirectories, std::string(244, 'a'), false},
      {PathStyle::Windows, WindowsDirectories, "d:\\" + std::string(252, 'a'), true},
      {PathStyle::Windows, WindowsDirectories, "d:\\" + std::string(253, 'a'), false},
      {PathStyle::Windows, WindowsDirectories, "\\" + std::string(252, 'a'), true},
      {PathStyle::Windows, WindowsDirectories, "\\" + std::string(253, 'a'), false},
      // A server name alone gets a separator appended, which must fit too.
      {PathStyle::Windows, WindowsDirectories, "\\\\" + std::string(252, 's'), true},
      {PathStyle::Windows, WindowsDirectories, "\\\\" + std::string(253, 's'), false},
  };
  // The rows come mostly in pairs on either side of the limit. Length counts before dots are
  // resolved: 241 letters and "/../" make 245, plus 10 is 255 and whole, though the result is far
  // shorter; one letter more is a cut. "\" with 252 letters gains "C:" and reaches 255. "\\" with
  // 253 letters is 255 by itself, but its appended separator makes 256.
  for (const Told& c : cases) {
    // The size is printed first because neighbouring rows differ by one character, which nobody
    // can count in the text.
    EXPECT_EQ(c.whole, Whole(c.style, c.reader, c.argument))
        << c.argument.size() << " characters: " << c.argument;
  }
}
