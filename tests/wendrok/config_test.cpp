/*
 * Checks how config text becomes deletion requests: configLines cuts the text into lines, and
 * parseConfigLine gives a line its kind, root and path. The first test feeds single lines from a
 * table; the second checks the cutting and then hands two of its lines to the parser, the order
 * that run() uses as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "wendrok/config.h"

using wendrok::ConfigLine;

TEST(WendrokConfig, LinesAreParsedIntoRootAndPath) {
  struct Case {
    std::string line;
    ConfigLine::Kind kind;
    // Blanks before the path are skipped and a tab after it ends it. So "Software\\A\tremark here"
    // yields "Software\\A", while in "HKEY_LOCAL_MACHINE \tremark" the tab still belongs to the
    // gap and "remark" is the path.
    std::string root, path;
  } cases[] = {
      {"", ConfigLine::Comment, "", ""},
      {" \t ", ConfigLine::Comment, "", ""},
      {"# HKEY_CURRENT_USER Software", ConfigLine::Comment, "", ""},
      {"  # HKEY_USERS x", ConfigLine::Comment, "", ""},
      {"HKEY_CURRENT_USER Software\\Some Vendor\\Some Key", ConfigLine::Entry, "HKEY_CURRENT_USER",
       "Software\\Some Vendor\\Some Key"},
      {"  HKEY_USERS   x y", ConfigLine::Entry, "HKEY_USERS", "x y"},
      {"HKEY_CURRENT_USER\tSoftware\\A", ConfigLine::Entry, "HKEY_CURRENT_USER", "Software\\A"},
      {"HKEY_CURRENT_USER Software\\A\tremark here", ConfigLine::Entry, "HKEY_CURRENT_USER",
       "Software\\A"},
      {"HKEY_CLASSES_ROOT MIME\\Database\\Content Type\\application/x-orvaline", ConfigLine::Entry,
       "HKEY_CLASSES_ROOT", "MIME\\Database\\Content Type\\application/x-orvaline"},
      {"HKLM\\Software", ConfigLine::Unsupported, "HKLM\\Software", ""},
      {"hkey_users x", ConfigLine::Unsupported, "hkey_users", ""},
      {"HKEY_CURRENT_USER", ConfigLine::NoPath, "HKEY_CURRENT_USER", ""},
      {"HKEY_CURRENT_USER  \t ", ConfigLine::NoPath, "HKEY_CURRENT_USER", ""},
      {"HKEY_LOCAL_MACHINE \tremark", ConfigLine::Entry, "HKEY_LOCAL_MACHINE", "remark"},
  };
  for (const auto& c : cases) {
    ConfigLine got = wendrok::parseConfigLine(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    // The root is compared for rejected lines too, because run() quotes it in its warning about an
    // unsupported key.
    if (c.kind != ConfigLine::Comment) {
      EXPECT_EQ(got.root, c.root) << c.line;
    }
    if (c.kind == ConfigLine::Entry) {
      EXPECT_EQ(got.path, c.path) << c.line;
    }
  }
}

// A line feed ends a line and does not start another: "a\n\n" gives "a" and one empty line, not
// two.
TEST(WendrokConfig, LinesAreReadWholeWithCrBeforeLfDropped) {
  EXPECT_EQ(wendrok::configLines("a\r\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(wendrok::configLines("a\n\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(wendrok::configLines("").empty());
  // A long comment line stays one line: its tail is no entry of its own.
  std::string longLine = "#" + std::string(1018, 'x') + "HKEY_CURRENT_USER Software";
  // The root name starts at offset 1019 of the long line. A reader that cut the line there would
  // turn the tail of a comment into a deletion request.
  auto lines = wendrok::configLines(longLine + "\r\nHKEY_USERS y\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], longLine);
  EXPECT_EQ(wendrok::parseConfigLine(lines[0]).kind, ConfigLine::Comment);
  EXPECT_EQ(wendrok::parseConfigLine(lines[1]).path, "y");
}
