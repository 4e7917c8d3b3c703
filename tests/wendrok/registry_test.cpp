/*
 * Deletes key trees through registry-style calls on a Store built from text. Most tests go through
 * deleteListed and compare two results: the keys reported to onDelete, in order, and the text that
 * the store is left with. The last test makes the calls directly and checks their error codes and
 * the life of a handle.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wendrok/registry.h"

using namespace wendrok;

namespace {

// Order matters here, as sub-keys are enumerated in the order of their lines. "Sibling" lies
// beside "App", not below it, so it shows whether a deletion of "App" reaches too far.
const char* kTree =
    "[HKEY_CURRENT_USER\\Software]\n"
    "[HKEY_CURRENT_USER\\Software\\Halvorn]\n"
    "[HKEY_CURRENT_USER\\Software\\Halvorn\\App]\n\"top\"=\"1\"\n"
    "[HKEY_CURRENT_USER\\Software\\Halvorn\\App\\1.0]\n\"MemMin\"=dword:007e8000\n"
    "[HKEY_CURRENT_USER\\Software\\Halvorn\\App\\1.0\\Recent]\n\"f1\"=\"a.ov\"\n"
    "[HKEY_CURRENT_USER\\Software\\Halvorn\\App\\1.0\\Recent\\Deep]\n"
    "[HKEY_CURRENT_USER\\Software\\Halvorn\\App\\Other]\n"
    "[HKEY_CURRENT_USER\\Software\\Halvorn\\Sibling]\n\"s\"=\"2\"\n";

// Runs the listed key's deletion as Wendrok does; returns the keys deleted.
std::vector<std::string> deleteListed(Store& store, HKEY root, const std::string& path) {
  std::vector<std::string> deleted;
  Registry registry(store);
  registry.onDelete = [&](const KeyPath& key) { deleted.push_back(joinPath(key)); };
  // Sub-keys have to go first: RegDeleteKeyA answers ERROR_ACCESS_DENIED for a key that still has
  // some.
  deleteSubkeysRecursively(registry, root, path);
  // The result is not looked at, since a refused call shows up as a key absent from the returned
  // list.
  registry.RegDeleteKeyA(root, path);
  // Handles opened during the recursion must be closed by now, also when the path names no key.
  EXPECT_EQ(registry.openHandles(), 0u);
  return deleted;
}

}  // namespace

TEST(WendrokRegistry, DeletesSubkeysDepthFirstAndTheListedKeyLast) {
  Store store(kTree);
  // The path is given in lower case, yet the keys are reported in the spelling of the store.
  auto deleted = deleteListed(store, HKEY_CURRENT_USER, "software\\halvorn\\app");
  EXPECT_EQ(deleted, (std::vector<std::string>{
                         "HKEY_CURRENT_USER\\Software\\Halvorn\\App\\1.0\\Recent\\Deep",
                         "HKEY_CURRENT_USER\\Software\\Halvorn\\App\\1.0\\Recent",
                         "HKEY_CURRENT_USER\\Software\\Halvorn\\App\\1.0",
                         "HKEY_CURRENT_USER\\Software\\Halvorn\\App\\Other",
                         "HKEY_CURRENT_USER\\Software\\Halvorn\\App",
                     }));
  EXPECT_EQ(store.text(),
            "[HKEY_CURRENT_USER\\Software]\n"
            "[HKEY_CURRENT_USER\\Software\\Halvorn]\n"
            "[HKEY_CURRENT_USER\\Software\\Halvorn\\Sibling]\n\"s\"=\"2\"\n");
}

TEST(WendrokRegistry, KeysWithoutLinesOfTheirOwnAreDeletedToo) {
  // "mid" exists only through the key below it; the loop must not stop there
  // and leave "z" behind.
  Store store(
      "[HKEY_CURRENT_USER\\A]\n"
      "[HKEY_CURRENT_USER\\A\\mid\\leaf]\n"
      "[HKEY_CURRENT_USER\\A\\z]\n"
      "[HKEY_CURRENT_USER\\B]\n");
  // Removing "leaf" leaves "mid" as a key without sub-keys, which is then deleted like the others
  // before the loop moves on to "z".
  auto deleted = deleteListed(store, HKEY_CURRENT_USER, "A");
  EXPECT_EQ(deleted, (std::vector<std::string>{"HKEY_CURRENT_USER\\A\\mid\\leaf",
                                               "HKEY_CURRENT_USER\\A\\mid", "HKEY_CURRENT_USER\\A\\z",
                                               "HKEY_CURRENT_USER\\A"}));
  EXPECT_EQ(store.text(), "[HKEY_CURRENT_USER\\B]\n");
}

TEST(WendrokRegistry, PathsThatNameNoKeyDeleteNothing) {
  // ".." is a plain name and never climbs to a parent. The empty path matters most: if it were
  // taken for the root itself, the recursion would empty everything below HKEY_CURRENT_USER.
  for (const char* path : {"Software\\..\\..", "\\", "Software\\\\x", "..", "", "Software\\",
                           "\\Software", "Software\\Halvorn\\Missing"}) {
    // A new store for each path keeps one wrong deletion from affecting the paths after it.
    Store store(kTree);
    EXPECT_TRUE(deleteListed(store, HKEY_CURRENT_USER, path).empty()) << path;
    EXPECT_EQ(store.text(), kTree) << path;
  }
  // The same names under another root are other keys.
  Store store(kTree);
  EXPECT_TRUE(deleteListed(store, HKEY_USERS, "Software").empty());
  EXPECT_EQ(store.text(), kTree);
}

TEST(WendrokRegistry, CallsAnswerAsTheRegistryDoes) {
  Store store(kTree);
  Registry registry(store);
  HKEY key = 0;
  ASSERT_EQ(registry.RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\halvorn", &key), ERROR_SUCCESS);
  std::string name;
  // Index 0 is "App" because its lines come before those of "Sibling".
  EXPECT_EQ(registry.RegEnumKeyExA(key, 0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "App");
  EXPECT_EQ(registry.RegDeleteKeyA(key, "App"), ERROR_ACCESS_DENIED);  // sub-keys remain
  EXPECT_EQ(registry.RegDeleteKeyA(key, "Sibling"), ERROR_SUCCESS);
  EXPECT_EQ(registry.RegDeleteKeyA(key, "Sibling"), ERROR_FILE_NOT_FOUND);
  // An empty name stands for the key of the handle itself, here a root key, which cannot be
  // deleted.
  EXPECT_EQ(registry.RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
  HKEY sub = 0;
  EXPECT_EQ(registry.RegOpenKeyExA(key, "App\\1.0\\Recent\\Deep", &sub), ERROR_SUCCESS);
  // "Deep" has no sub-keys, so even index 0 is past the end. This is the answer that ends an
  // enumeration.
  EXPECT_EQ(registry.RegEnumKeyExA(sub, 0, &name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(registry.RegCloseKey(sub), ERROR_SUCCESS);
  EXPECT_EQ(registry.RegCloseKey(key), ERROR_SUCCESS);
  // Once closed, a handle is refused both for a second close and as the parent of a new open.
  EXPECT_EQ(registry.RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(registry.RegOpenKeyExA(key, "", &sub), ERROR_INVALID_HANDLE);
  EXPECT_EQ(rootKey("HKEY_CURRENT_CONFIG"), HKEY_CURRENT_CONFIG);
  // Root names must match in case, unlike the names below them; 0 means that the name is no root.
  EXPECT_EQ(rootKey("hkey_users"), 0u);
}
