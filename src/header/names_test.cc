// Format and method names, gaps and ends of the tables.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "header/header.h"

// The cases sit on the edges: 42 and 129 are the last and first names on either side of the
// unnamed stretch, 43 and 128 are its ends, and 139 is the first code past the second table.
TEST(FormatName, NamedAndUnnamedCodes) {
  const struct {
    uint8_t format;
    const char* name;
  } cases[] = {
      {1, "dos/com"},        {7, "dos/exe#obsolete"}, {9, "win32/pe"},      {36, "win64/pe"},
      {42, "linux/arm64"},   {129, "atari/tos"},      {131, "macho/ppc32"}, {138, "dylib/ppc32"},
      {0, "?"},              {6, "?"},                {11, "?"},            {13, "?"},
      {17, "?"},             {26, "?"},               {43, "?"},            {127, "?"},
      {128, "?"},            {130, "?"},              {139, "?"},           {200, "?"},
      {255, "?"},
  };
  for (const auto& c : cases) {
    // Wrapping the expected name in std::string compares the text; two plain char pointers would
    // be compared by address. The int cast prints the code as a number, not as a character.
    EXPECT_EQ(std::string(c.name), FormatName(c.format, false)) << int(c.format);
  }
}

// With the marker set, another named format keeps its name and a code without a name stays "?".
TEST(FormatName, StubMarkerRenamesFormat9Only) {
  EXPECT_EQ(std::string("rtm32/pe"), FormatName(9, true));
  EXPECT_EQ(std::string("win64/pe"), FormatName(36, true));
  EXPECT_EQ(std::string("?"), FormatName(0, true));
}

TEST(MethodName, NamedAndUnnamedCodes) {
  const struct {
    uint8_t method;
    const char* name;
  } cases[] = {
      {2, "nrv2b/le32"}, {3, "nrv2b/8"}, {4, "nrv2b/le16"}, {5, "nrv2d/le32"}, {6, "nrv2d/8"},
      {7, "nrv2d/le16"}, {8, "nrv2e/le32"}, {9, "nrv2e/8"}, {10, "nrv2e/le16"}, {14, "lzma"},
      {0, "?"},          {1, "?"},        {11, "?"},        {12, "?"},        {13, "?"},
      {15, "?"},         {255, "?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(c.name), MethodName(c.method)) << int(c.method);
  }
}
