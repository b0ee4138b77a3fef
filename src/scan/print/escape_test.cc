// Name forms: UTF-8 checks, terminal escapes, base64, JSON strings, CSV fields.
#include "scan/print/escape.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/scan_fs.h"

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

TEST(EscapeForTerminal, ControlsAndStrayBytesBecomeEscapes) {
  const struct {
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
      {"a\xE2\x80\xAE" "exe.txt", true, "a\\xe2\\x80\\xaeexe.txt"},  // U+202E
      {"\xE2\x81\xA6i\xE2\x81\xA9", true, "\\xe2\\x81\\xa6i\\xe2\\x81\\xa9"},  // U+2066, U+2069
      {"\xE2\x80\x8F\xD8\x9C", true, "\\xe2\\x80\\x8f\\xd8\\x9c"},  // U+200F, U+061C
      {"\xE2\x80\xA9\xE2\x80\xAF\xD8\x9D", true, "\xE2\x80\xA9\xE2\x80\xAF\xD8\x9D"},  // neighbours
      {"bad\xFF\xC3", true, "bad\\xff\\xc3"},
      {"back\\slash", true, "back\\\\slash"},
      {"C:\\dir\\file", false, "C:\\dir\\file"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, EscapeForTerminal(c.text, c.backslash));
}

TEST(ReplaceInvalidUtf8, OneReplacementPerStrayByte) {
  EXPECT_EQ("a\xEF\xBF\xBD\xEF\xBF\xBDz", ReplaceInvalidUtf8("a\xFF\xFEz"));
  EXPECT_EQ("\xEF\xBF\xBD\xC3\xA9", ReplaceInvalidUtf8("\xC3\xC3\xA9"));
  EXPECT_EQ("caf\xC3\xA9", ReplaceInvalidUtf8("caf\xC3\xA9"));
}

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
  EXPECT_EQ("\"two\nlines\"", CsvField("two\nlines"));
  EXPECT_EQ("\"cr\r\"", CsvField("cr\r"));
  EXPECT_EQ("", CsvField(""));
  EXPECT_EQ("\"'=1+1\"", CsvField("=1+1"));
  EXPECT_EQ("\"''x\"", CsvField("'x"));
  EXPECT_EQ("\"'-a,b\"", CsvField("-a,b"));
  EXPECT_EQ("a-b", CsvField("a-b"));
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
    if (BackslashSeparates() && c.path.find('\\') != std::string::npos) continue;
    EXPECT_EQ(c.text, ForTerminalMember(c.path, c.names)) << c.text;
    EXPECT_EQ(c.field, MemberField(c.names)) << c.text;
  }
}

// The stretches of printable ASCII copied whole meet every kind of byte
// that needs a look of its own, at the start, in the middle and at the end.
TEST(EscapeForTerminal, PlainStretchesMeetEveryBoundary) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"", ""},
      {" ~", " ~"},                                  // 0x20 and 0x7E: the printable ends
      {"\x1f" "a", "\\x1fa"},                        // just below the printable
      {"a\x7f", "a\\x7f"},                           // just above
      {"ab\\cd", "ab\\\\cd"},
      {"\\", "\\\\"},
      {"x\xC2\xA0y", "x\xC2\xA0y"},                  // U+00A0, the first past the C1 controls
      {"x\xC2\x80y", "x\\xc2\\x80y"},                // U+0080, the first C1 control
      {"\xE2\x82\xAC" "end", "\xE2\x82\xAC" "end"},  // a 3-byte sequence first
      {"end\xF0\x9F\x98\x80", "end\xF0\x9F\x98\x80"},  // a 4-byte sequence last
      {"cut\xF0\x9F\x98", "cut\\xf0\\x9f\\x98"},     // cut short at the end
      {"lone\x80" "cont", "lone\\x80cont"},
      {"over\xC0\xAF" "long", "over\\xc0\\xaflong"},
      {std::string("a\0b", 3), "a\\x00b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, EscapeForTerminal(c.text, true)) << c.shown;
  std::string appended = "kept:";
  AppendForTerminal("a\nb", &appended);
  EXPECT_EQ("kept:a\\nb", appended);
}

// Names that need nothing escaped are copied between quotes; every other
// name gets the library's escaping. Either way the bytes are the library's.
TEST(JsonString, SameBytesAsTheLibraryOnEitherPath) {
  std::vector<std::string> texts = {
      "",
      "plain name.exe",
      " ~\x7f",                       // DEL needs no escape in JSON
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      "q\"uote",
      "back\\slash",
      "\xFF stray",                   // invalid UTF-8: replaced, never passed through
      "cut\xE2\x82",
  };
  for (uint32_t byte = 0; byte < 0x80; ++byte) {
    texts.push_back("a" + std::string(1, static_cast<char>(byte)) + "z");
  }
  for (const std::string& text : texts) {
    const std::string library =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(library, JsonString(text)) << text;
  }
  EXPECT_EQ("\"\xEF\xBF\xBD stray\"", JsonString("\xFF stray"));
  std::string appended = "[";
  AppendJsonString("x", &appended);
  EXPECT_EQ("[\"x\"", appended);
}
