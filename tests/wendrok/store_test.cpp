/*
 * Covers the text form of the registry store: the encoding of names in key lines, the splitting of
 * paths, lookup, and removal of keys. A Store is built from text, queried or changed by KeyPath
 * (the root name followed by one name per level), and turned back into text. Much rests on that
 * last step, because run() writes the result over the store file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "wendrok/store.h"

using wendrok::KeyPath;
using wendrok::Store;

TEST(WendrokStore, NamesAreEncodedInKeyLinesAndDecodedBack) {
  struct Case {
    // Control characters, 0x7F and "%" become "%" plus two upper-case hex digits, so a tab (0x09)
    // is "%09". "%" itself has to be encoded, or a name that really contains "%09" would be
    // decoded to a tab.
    std::string name, encoded;
  } cases[] = {
      {"plain name", "plain name"},
      {"100%", "100%25"},
      {std::string("a\tb\x1f", 4), "a%09b%1F"},
      {"del\x7f", "del%7F"},
      {"application/x-orvaline", "application/x-orvaline"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 bytes stay as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wendrok::encodeName(c.name), c.encoded) << c.encoded;
    EXPECT_EQ(wendrok::decodeName(c.encoded), c.name) << c.encoded;
  }
  // A '%' not followed by two hex digits is kept as written.
  EXPECT_EQ(wendrok::decodeName("%G1%4"), "%G1%4");
  // Each name is encoded by itself, so the backslashes that join them stay plain.
  EXPECT_EQ(wendrok::keyLine({"HKEY_CURRENT_USER", "50%", "x"}), "[HKEY_CURRENT_USER\\50%25\\x]");
}

TEST(WendrokStore, PathsWithEmptyComponentsNameNoKey) {
  for (const char* path : {"", "\\", "\\Software", "Software\\", "Software\\\\x"})
    EXPECT_FALSE(wendrok::splitPath(path).has_value()) << path;
  // ".." is kept as an ordinary name; nothing is resolved against a parent.
  auto names = wendrok::splitPath("Software\\..\\..");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"Software", "..", ".."}));
}

TEST(WendrokStore, TextIsKeptByteForByte) {
  // Line ends of both kinds, a missing final line end and lines in unusual form must all survive,
  // as a deletion rewrites the whole text and not just the lines it concerns.
  const char* texts[] = {
      "",
      "; comment\n\n[HKEY_CURRENT_USER\\Software]\n\"a\"=dword:00000001\n",
      "[HKEY_CURRENT_USER\\A]\r\n\"crlf\"=\"x\"\r\n",
      "no final line end\n[HKEY_USERS\\x]\n\"v\"=\"1\"",
      "[not a root\\x]\n[HKEY_USERS\\x]junk\n",
  };
  for (const char* text : texts) EXPECT_EQ(Store(text).text(), text);
}

TEST(WendrokStore, KeysAreFoundWithoutRegardToCaseAndThroughKeysBelow) {
  Store store(
      "[HKEY_CURRENT_USER\\Software\\Halvorn]\n"
      "[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0]\n"
      "[HKEY_CLASSES_ROOT\\a]b]\n");
  EXPECT_TRUE(store.exists({"HKEY_CURRENT_USER", "software", "HALVORN"}));
  // orvaline-gui has no line of its own but a key line lies below it.
  auto spelled = store.spelling({"hkey_current_user", "SOFTWARE", "halvorn", "ORVALINE-GUI"});
  ASSERT_TRUE(spelled.has_value());
  EXPECT_EQ(*spelled, (KeyPath{"HKEY_CURRENT_USER", "Software", "Halvorn", "orvaline-gui"}));
  // Names are compared whole: "orvaline" is only the beginning of "orvaline-gui" and so names no
  // key.
  EXPECT_FALSE(store.exists({"HKEY_CURRENT_USER", "Software", "Halvorn", "orvaline"}));
  EXPECT_FALSE(store.exists({"HKEY_USERS", "Software"}));
  // The line's last "]" closes it.
  EXPECT_TRUE(store.exists({"HKEY_CLASSES_ROOT", "a]b"}));
}

TEST(WendrokStore, FirstSubkeyFollowsFileOrder) {
  Store store(
      "[HKEY_CURRENT_USER\\P]\n"
      "[HKEY_CURRENT_USER\\P\\zeta]\n"
      "[HKEY_CURRENT_USER\\P\\alpha\\deep]\n"
      "[HKEY_CURRENT_USER\\Q\\first]\n");
  // "zeta" wins over "alpha" because its line comes first; names are not sorted.
  EXPECT_EQ(store.firstSubkey({"HKEY_CURRENT_USER", "p"}), "zeta");
  EXPECT_EQ(store.firstSubkey({"HKEY_CURRENT_USER"}), "P");
  // "alpha" has no line of its own, but the line of "deep" is enough to enumerate it.
  EXPECT_EQ(store.firstSubkey({"HKEY_CURRENT_USER", "P", "alpha"}), "deep");
  EXPECT_FALSE(store.firstSubkey({"HKEY_CURRENT_USER", "P", "zeta"}).has_value());
}

TEST(WendrokStore, RemovingAKeyTakesItsLinesAndValuesOnly) {
  // "A\\B" occurs twice, the second time in lower case. Both are the same key, so one removal has
  // to take both blocks, with the values and the blank line that follow. The "; head" line stands
  // before the first key line and belongs to no key.
  const std::string text =
      "; head\n"
      "[HKEY_CURRENT_USER\\A]\n\"a\"=\"1\"\n"
      "[HKEY_CURRENT_USER\\A\\B]\n\"b\"=\"2\"\n\n"
      "[HKEY_CURRENT_USER\\C]\n\"c\"=\"3\"\n"
      "[hkey_current_user\\a\\b]\n\"b2\"=\"4\"\n";
  Store store(text);
  EXPECT_FALSE(store.removeKey({"HKEY_CURRENT_USER", "A"}));  // B remains below it
  EXPECT_FALSE(store.removeKey({"HKEY_CURRENT_USER"}));       // a root key
  EXPECT_FALSE(store.removeKey({"HKEY_CURRENT_USER", "X"}));  // no such key
  // A refused removal must leave the text exactly as it was.
  EXPECT_EQ(store.text(), text);
  EXPECT_TRUE(store.removeKey({"HKEY_CURRENT_USER", "A", "B"}));
  EXPECT_EQ(store.text(),
            "; head\n[HKEY_CURRENT_USER\\A]\n\"a\"=\"1\"\n[HKEY_CURRENT_USER\\C]\n\"c\"=\"3\"\n");
  // The same key was refused above; with "B" gone it has no sub-keys left and can be removed.
  EXPECT_TRUE(store.removeKey({"HKEY_CURRENT_USER", "a"}));
  EXPECT_EQ(store.text(), "; head\n[HKEY_CURRENT_USER\\C]\n\"c\"=\"3\"\n");
}

TEST(WendrokStore, AParentWithoutALineOfItsOwnOutlivesItsLastSubkey) {
  Store store("[HKEY_CURRENT_USER\\Software]\n[HKEY_CURRENT_USER\\Software\\Halvorn\\x]\n\"v\"=\"1\"\n");
  // "Halvorn" existed only through the line of "x". Removing that line alone would make the parent
  // vanish too, so a line for "Halvorn" takes its place. "Software" already has its own line and
  // gets no second one.
  EXPECT_TRUE(store.removeKey({"HKEY_CURRENT_USER", "Software", "Halvorn", "x"}));
  EXPECT_EQ(store.text(), "[HKEY_CURRENT_USER\\Software]\n[HKEY_CURRENT_USER\\Software\\Halvorn]\n");
}

// The shared fixture: the store layout that the settings store of the
// graphical program writes, read here by Wendrok's own reader.
TEST(WendrokStore, ReadsTheSharedFixture) {
  // Binary mode stops the stream from translating line ends, which would defeat the byte-for-byte
  // comparison below.
  std::ifstream in(WENDROK_REGISTRY_FIXTURE, std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream text;
  text << in.rdbuf();
  Store store(text.str());
  EXPECT_EQ(store.text(), text.str());
  const KeyPath app = {"HKEY_CURRENT_USER", "Software", "Halvorn", "orvaline-gui", "1.0"};
  EXPECT_TRUE(store.exists(app));
  KeyPath recent = app;
  recent.push_back("recent file list");
  // The lookup uses lower case, and the answer must carry the capitals of the fixture.
  EXPECT_EQ(store.spelling(recent),
            (KeyPath{"HKEY_CURRENT_USER", "Software", "Halvorn", "orvaline-gui", "1.0", "Recent File List"}));
  EXPECT_EQ(store.firstSubkey(app), "Recent File List");
}
