// Windows names: UTF-8 and UTF-16 both ways, lone surrogates kept; the
// kinds of path and their long forms.
#include "platform/win_names.h"

#include <gtest/gtest.h>

namespace {

// Checks the conversions and path forms, mostly through tables of literal cases whose loops name
// the failing row. Units turns UTF-16 into decimal numbers for those messages, since a lone
// surrogate has no character to print: 'a' and 0xDFFF show as 97 and 57343. The tests share no
// state, so a new case is one more row in its table.
std::string Units(const std::u16string& units) {
  std::string shown;
  for (char16_t unit : units) shown += std::to_string(unit) + " ";
  return shown;
}

}  // namespace

TEST(WinNames, Utf8AndUtf16BothWays) {
  const struct {
    std::string utf8;
    std::u16string units;
  } cases[] = {
      {"", u""},
      {"plain.exe", u"plain.exe"},
      {"na\xC3\xAFve", u"na\u00EFve"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xD0\x9F\xD1\x80\xD0\xB8", u"\u041F\u0440\u0438"},  // outside code page 1252
      {"\xF0\x9F\x98\x80", u"\U0001F600"},                  // a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"\xED\xA0\x80", std::u16string(1, char16_t(0xD800))},  // lone high surrogate
      {"a\xED\xBF\xBFz", std::u16string{u'a', char16_t(0xDFFF), u'z'}},  // lone low one
      {"\xEF\xBF\xBD", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    std::u16string units;
    EXPECT_TRUE(Utf16FromUtf8(c.utf8, &units)) << c.utf8;
    EXPECT_EQ(c.units, units) << c.utf8 << ": " << Units(units);
    // The way back starts from the expected units, not from the converted ones, so that a mistake
    // in one direction cannot cancel out one in the other.
    EXPECT_EQ(c.utf8, Utf8FromUtf16(c.units.data(), c.units.size())) << Units(c.units);
  }
}

// There is no way back to check here: U+FFFD would be written as EF BF BD, not as the bytes that
// were refused. Each refused byte counts for one replacement, so E0 80 AF gives three.
TEST(WinNames, BytesOutsideUtf8AreRefused) {
  const struct {
    std::string utf8;
    std::u16string units;
  } cases[] = {
      {"caf\xE9", u"caf\uFFFD"},            // code page 1252, not UTF-8
      {"\xC0\xAF", u"\uFFFD\uFFFD"},         // overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE2\x82", u"\uFFFD\uFFFD"},         // cut short
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    std::u16string units;
    EXPECT_FALSE(Utf16FromUtf8(c.utf8, &units)) << c.utf8;
    EXPECT_EQ(c.units, units) << c.utf8 << ": " << Units(units);
  }
}

TEST(WinNames, KindsOfPath) {
  const struct {
    std::u16string path;
    PathKind kind;
  } cases[] = {
      {u"\\\\?\\C:\\x", PathKind::Verbatim},
      {u"\\??\\C:\\x", PathKind::Verbatim},
      {u"\\\\.\\NUL", PathKind::Device},
      {u"//?/C:/x", PathKind::Device},
      {u"\\\\server\\share\\x", PathKind::Unc},
      {u"//server/share", PathKind::Unc},
      {u"c:\\x", PathKind::DriveAbsolute},
      {u"C:/x", PathKind::DriveAbsolute},
      {u"c:x", PathKind::DriveRelative},
      {u"Z:", PathKind::DriveRelative},
      {u"\\x", PathKind::Rooted},
      {u"/x", PathKind::Rooted},
      {u"x", PathKind::Relative},
      {u"1:x", PathKind::Relative},
      {u"", PathKind::Relative},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kind, KindOfPath(c.path)) << Units(c.path);
}

TEST(WinNames, LongForms) {
  const struct {
    std::u16string path;
    std::u16string base;
    std::u16string form;  // empty: none
  } cases[] = {
      {u"c:\\samples\\a.exe", u"", u"\\\\?\\C:\\samples\\a.exe"},
      {u"C:/samples//b/./a.exe", u"", u"\\\\?\\C:\\samples\\b\\a.exe"},
      {u"C:\\a\\..\\..\\..\\b", u"", u"\\\\?\\C:\\b"},  // never above the root
      {u"C:\\", u"", u"\\\\?\\C:\\"},
      {u"C:\\dir\\", u"", u"\\\\?\\C:\\dir\\"},
      {u"C:\\dir\\..\\", u"", u"\\\\?\\C:\\"},
      // Trailing dots and spaces are names, kept.
      {u"C:\\dir.\\file. ", u"", u"\\\\?\\C:\\dir.\\file. "},
      {u"\\\\server\\share\\x\\..\\..\\y", u"", u"\\\\?\\UNC\\server\\share\\y"},
      {u"//server/share", u"", u"\\\\?\\UNC\\server\\share\\"},
      {u"\\\\server", u"", u""},
      {u"\\\\server\\", u"", u""},
      {u"d:x\\y", u"D:\\work", u"\\\\?\\D:\\work\\x\\y"},
      {u"d:", u"D:\\work", u"\\\\?\\D:\\work"},
      {u"d:..\\..", u"D:\\work", u"\\\\?\\D:\\"},
      {u"\\x", u"C:\\", u"\\\\?\\C:\\x"},
      {u"\\x", u"\\\\server\\share\\", u"\\\\?\\UNC\\server\\share\\x"},
      {u"..\\x", u"\\\\server\\share\\dir", u"\\\\?\\UNC\\server\\share\\x"},
      {u"sub/a.exe", u"Z:\\tmp\\t", u"\\\\?\\Z:\\tmp\\t\\sub\\a.exe"},
      {u"x", u"", u""},  // no base to start from
      {u"\\\\?\\C:\\x", u"", u""},
      {u"\\\\.\\NUL", u"", u""},
  };
  for (const auto& c : cases) {
    std::u16string form;
    EXPECT_EQ(!c.form.empty(), LongFormOf(c.path, c.base, &form)) << Units(c.path);
    // After a refusal the content of form is left unchecked.
    if (!c.form.empty()) {
      EXPECT_EQ(c.form, form) << Units(c.path) << "-> " << Units(form);
    }
  }
}

TEST(WinNames, LongestName) {
  EXPECT_EQ(0u, LongestName(u""));
  EXPECT_EQ(0u, LongestName(u"\\\\"));
  // The parts measure 2, 2, 5 and 1 units: the drive with its colon counts as a name, and both
  // kinds of separator split.
  EXPECT_EQ(5u, LongestName(u"C:\\ab\\cdefg/h"));
  // No limit is applied to a name's length: 300 units are reported as they are, and judging them
  // is left to the caller.
  EXPECT_EQ(300u, LongestName(u"x/" + std::u16string(300, u'n')));
}
