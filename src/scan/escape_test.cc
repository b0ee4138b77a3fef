// Name forms: UTF-8 checks, terminal escapes, base64, JSON strings, CSV fields.
#include "scan/escape.h"

#include <gtest/gtest.h>

#include "platform/scan_fs.h"

// Pins the exact output of the helpers that check names and write them for terminals, JSON, CSV
// and base64. Inputs are spelled as raw bytes, so both well-formed and broken UTF-8 can be given.
// The last test covers the forms that join an archive's path with the names of members nested in
// it.
TEST(IsValidUtf8, WellFormedOnly) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain name.exe", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},          // U+20AC
      {"\xF0\x9F\x98\x80", true},      // U+1F600
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"\xF4\x90\x80\x80", false},     // past U+10FFFF
      {"\xC0\xAF", false},             // overlong '/'
      {"\xE0\x80\xAF", false},         // overlong '/'
      {"\xED\xA0\x80", false},         // a surrogate
      {"\xFF", false},
      {"\xC3", false},                 // cut short
      {"\xE2\x82", false},
      {"a\x80z", false},               // a lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(c.valid, IsValidUtf8(c.text)) << c.text;
}

// The flag decides only whether a backslash is doubled. U+009B is well-formed UTF-8 but still
// escaped, byte by byte, because a terminal may act on it as a control.
TEST(EscapeForTerminal, ControlsAndStrayBytesBecomeEscapes) {
  const struct {
    // A std::string with a stated length carries the zero byte; a plain C string would end at
    // "nul".
    std::string text;
    bool backslash;
    const char* shown;
  } cases[] = {
      {"a b.exe", true, "a b.exe"},
      {"line\nbreak", true, "line\\nbreak"},
      {"tab\there\r", true, "tab\\there\\r"},
      {std::string("nul\0x", 5), true, "nul\\x00x"},
      {"\x1b[31mred", true, "\\x1b[31mred"},
      {"del\x7f", true, "del\\x7f"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"c1\xC2\x9B", true, "c1\\xc2\\x9b"},  // U+009B, a C1 control
      {"bad\xFF\xC3", true, "bad\\xff\\xc3"},
      {"back\\slash", true, "back\\\\slash"},
      {"C:\\dir\\file", false, "C:\\dir\\file"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, EscapeForTerminal(c.text, c.backslash));
}

TEST(ReplaceInvalidUtf8, OneReplacementPerStrayByte) {
  EXPECT_EQ("a\xEF\xBF\xBD\xEF\xBF\xBDz", ReplaceInvalidUtf8("a\xFF\xFEz"));
  // The first C3 is followed by no continuation byte, so it alone is replaced; the second starts a
  // valid pair with A9.
  EXPECT_EQ("\xEF\xBF\xBD\xC3\xA9", ReplaceInvalidUtf8("\xC3\xC3\xA9"));
  EXPECT_EQ("caf\xC3\xA9", ReplaceInvalidUtf8("caf\xC3\xA9"));
}

// Lengths of one to six bytes cover both paddings and none. FF FE 80 splits into the six-bit
// values 63, 63, 58 and 0, which gives "//6A" and reaches the top of the alphabet.
TEST(Base64, StandardVectors) {
  const struct {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\x80", "//6A"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encoded, Base64(c.text)) << c.text;
}

TEST(JsonString, EscapesControlsKeepsUtf8) {
  EXPECT_EQ("\"a\\\"b\\\\c\"", JsonString("a\"b\\c"));
  EXPECT_EQ("\"l\\nt\\tu\\u0001\"", JsonString("l\nt\tu\x01"));
  EXPECT_EQ("\"caf\xC3\xA9\"", JsonString("caf\xC3\xA9"));
}

TEST(CsvField, QuotedOnlyWhenNeeded) {
  EXPECT_EQ("plain", CsvField("plain"));
  EXPECT_EQ("\"a,b\"", CsvField("a,b"));
  EXPECT_EQ("\"say \"\"hi\"\"\"", CsvField("say \"hi\""));
  // Line breaks stay raw inside the quotes; only a quote is changed, by doubling it.
  EXPECT_EQ("\"two\nlines\"", CsvField("two\nlines"));
  EXPECT_EQ("\"cr\r\"", CsvField("cr\r"));
  EXPECT_EQ("", CsvField(""));
}

// "\!" introduces each member and never comes from a name: a name's backslashes are doubled.
TEST(MemberNotation, NamesAfterTheirArchives) {
  const struct {
    std::string path;
    std::vector<std::string> names;
    const char* text;
    const char* field;
  } cases[] = {
      {"a.zip", {}, "a.zip", ""},
      {"a.zip", {"bin/x.exe"}, "a.zip\\!bin/x.exe", "bin/x.exe"},
      {"a.zip", {"in.tar.gz", "x"}, "a.zip\\!in.tar.gz\\!x", "in.tar.gz\\!x"},
      {"a.zip", {"\\!x"}, "a.zip\\!\\\\!x", "\\\\!x"},
      {"a.zip", {"nl\nbad\xFF"}, "a.zip\\!nl\\nbad\\xff", "nl\nbad\xFF"},
      {"dir\\a.zip", {"b"}, "dir\\\\a.zip\\!b", "b"},
  };
  for (const auto& c : cases) {
    // These rows expect the path's backslash doubled, which holds only where it is an ordinary
    // character. Backslashes in member names are still tested everywhere.
    if (BackslashSeparates() && c.path.find('\\') != std::string::npos) continue;
    EXPECT_EQ(c.text, ForTerminalMember(c.path, c.names)) << c.text;
    // The field leaves out the path and keeps line breaks and stray bytes raw, but doubles
    // backslashes so that the separator stays unambiguous.
    EXPECT_EQ(c.field, MemberField(c.names)) << c.text;
  }
}
