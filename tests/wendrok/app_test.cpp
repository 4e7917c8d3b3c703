#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <algorithm>
#include <functional>

#include "wendrok/app.h"
#include "wendrok/files.h"

using namespace wendrok;

namespace {

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, so a vanished store shows up as a text mismatch.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the file is
// complete on disk when this returns. Old content is replaced, but missing folders are not
// created.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A temporary folder with a configuration folder, a store and a backup
// folder inside; removed with everything in it.
struct Workspace {
  std::string root;
  // mkdtemp fills in the X characters in place, so the template has to be a writable array. The
  // "state" folder is deliberately not made here: a backup has to create it, the dry run checks
  // that it stays absent, and another test puts a plain file in its place.
  Workspace() {
    char name[] = "/tmp/wendrok-test-XXXXXX";
    root = ::mkdtemp(name);
    ::mkdir((root + "/bin").c_str(), 0700);
    ::mkdir((root + "/store").c_str(), 0700);
  }
  ~Workspace() { std::system(("rm -rf '" + root + "'").c_str()); }
  // Builds a fresh value on each call, so a test can alter its copy without affecting later runs
  // in the same workspace.
  RunSettings settings(bool dryRun = false) const {
    RunSettings s;
    s.configFolder = root + "/bin";
    s.store = storeFile();
    s.backupFolder = root + "/state/Halvorn/wendrok";
    s.dryRun = dryRun;
    return s;
  }
  std::string storeFile() const { return root + "/store/registry.txt"; }
};

struct Message {
  std::string caption, text;
  Icon icon;
};

// Records every message; questions are answered from a list (Cancel when it
// runs out), after calling `beforeAnswer`.
class ScriptedUi : public Ui {
 public:
  explicit ScriptedUi(std::vector<Answer> answers) : answers_(std::move(answers)) {}
  void show(const std::string& caption, const std::string& text, Icon icon) override {
    messages.push_back({caption, text, icon});
  }
  // The question is recorded first, then the hook runs, then the answer is picked, so the hook
  // acts at the moment a real user would be looking at the question. It also runs for questions
  // that get Cancel because the list has run out.
  Answer ask(const std::string& caption, const std::string& text) override {
    messages.push_back({caption, text, Icon::Question});
    if (beforeAnswer) beforeAnswer();
    if (next_ >= answers_.size()) return Answer::Cancel;
    return answers_[next_++];
  }
  std::vector<Message> messages;
  // May stay empty. It is called synchronously from ask(), so locals that a test's lambda captures
  // by reference must live until run() has returned.
  std::function<void()> beforeAnswer;

 private:
  std::vector<Answer> answers_;
  size_t next_ = 0;
};

// Store files whose writes fail a given number of times first.
class FailingWrites : public StoreFiles {
 public:
  explicit FailingWrites(int failures) : failures_(failures) {}
  // Counts attempts, failed ones included. With failures_ at 1 and two confirmed deletions, the
  // first call returns false without touching the file, the second reaches the real writer, and
  // writes ends at 2.
  bool write(const std::string& path, const std::string& text) override {
    ++writes;
    if (failures_ > 0) {
      --failures_;
      return false;
    }
    return StoreFiles::write(path, text);
  }
  int writes = 0;

 private:
  int failures_;
};

// A has a child key, so deleting it must take out three lines; the leading comment and the parent
// key must survive. C comes last and has no values, so a value line that a test appends to the
// file falls under C.
const std::string kStore =
    "; registry\n"
    "[HKEY_CURRENT_USER\\Software]\n"
    "[HKEY_CURRENT_USER\\Software\\A]\n\"a\"=\"1\"\n"
    "[HKEY_CURRENT_USER\\Software\\A\\sub]\n"
    "[HKEY_CURRENT_USER\\Software\\B]\n\"b\"=\"2\"\n"
    "[HKEY_CURRENT_USER\\Software\\C]\n";

// One deletion per line: the root key, a space, then the path below it. Each line leads to one
// question, so the tests' answer lists follow this order.
const std::string kConfig =
    "HKEY_CURRENT_USER Software\\A\n"
    "HKEY_CURRENT_USER Software\\B\n";

}  // namespace

TEST(WendrokRun, AFailedStoreWriteKeepsTheStoreAndGoesOn) {
  Workspace ws;
  writeText(ws.root + "/bin/wendrok.cfg", kConfig);
  writeText(ws.storeFile(), kStore);
  ScriptedUi ui({Answer::Yes, Answer::Yes});
  FailingWrites files(1);
  std::ostringstream listing;
  // A deletion that failed is reported through the user interface and does not change the return
  // value.
  EXPECT_EQ(run(ws.settings(), ui, files, listing), 0);
  EXPECT_EQ(files.writes, 2);
  // The four messages are the question for A, the write error, the question for B and the closing
  // message.
  ASSERT_EQ(ui.messages.size(), 4u);
  EXPECT_EQ(ui.messages[1].caption, "Error");
  EXPECT_EQ(ui.messages[1].text, "Cannot write the registry store; \"Software\\A\" was not deleted.");
  EXPECT_EQ(ui.messages[1].icon, Icon::Error);
  EXPECT_EQ(ui.messages[2].text, "Delete \"Software\\B\" and its children?");
  EXPECT_EQ(ui.messages[3].caption, "Wendrok");
  // The first write failed: A is still there; B went.
  EXPECT_EQ(readAll(ws.storeFile()),
            "; registry\n"
            "[HKEY_CURRENT_USER\\Software]\n"
            "[HKEY_CURRENT_USER\\Software\\A]\n\"a\"=\"1\"\n"
            "[HKEY_CURRENT_USER\\Software\\A\\sub]\n"
            "[HKEY_CURRENT_USER\\Software\\C]\n");
  // An ordinary run leaves the listing stream empty; the dry run is what fills it.
  EXPECT_TRUE(listing.str().empty());

  // When no write succeeds the store did not change, and no message says so.
  writeText(ws.storeFile(), kStore);
  ScriptedUi again({Answer::Yes, Answer::Yes});
  // Two failures cover both confirmed deletions. The count is again four, but now it is question,
  // error, question, error, with no closing message.
  FailingWrites failing(2);
  run(ws.settings(), again, failing, listing);
  ASSERT_EQ(again.messages.size(), 4u);
  EXPECT_EQ(again.messages[3].text, "Cannot write the registry store; \"Software\\B\" was not deleted.");
  EXPECT_EQ(readAll(ws.storeFile()), kStore);
}

TEST(WendrokRun, TheRealWriterReplacesOnlyAnExistingStoreFile) {
  Workspace ws;
  // A folder where the store should be, and a store that does not exist:
  // nothing is written, and no temporary file is left behind.
  ::mkdir(ws.storeFile().c_str(), 0700);
  EXPECT_FALSE(writeFileAtomically(ws.storeFile(), "x"));
  struct stat st;
  ASSERT_EQ(::stat(ws.storeFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ::rmdir(ws.storeFile().c_str());
  EXPECT_FALSE(writeFileAtomically(ws.storeFile(), "x"));
  // A missing store must not be created by the writer either.
  EXPECT_NE(::stat(ws.storeFile().c_str(), &st), 0);
  // ls -A also lists names that begin with a dot, so a hidden temporary file would make this fail
  // too.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + ws.root + "/store')\"").c_str()), 0);
  // An existing store is replaced whole and keeps its permissions.
  writeText(ws.storeFile(), kStore);
  ::chmod(ws.storeFile().c_str(), 0640);
  EXPECT_TRUE(writeFileAtomically(ws.storeFile(), "new\n"));
  EXPECT_EQ(readAll(ws.storeFile()), "new\n");
  ASSERT_EQ(::stat(ws.storeFile().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions to compare. The 0640 set beforehand
  // shows that the replacement takes over the old file's mode instead of a default one.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::system(("test \"$(ls -A '" + ws.root + "/store')\" = registry.txt").c_str()), 0);
}

TEST(WendrokRun, ChangesMadeBeforeTheAnswerAreKept) {
  Workspace ws;
  writeText(ws.root + "/bin/wendrok.cfg", "HKEY_CURRENT_USER Software\\A\n");
  writeText(ws.storeFile(), kStore);
  ScriptedUi ui({Answer::Yes});
  // Appends while the question for A is open. The run has to work from the store as it is after
  // the answer: writing back text read before the question would lose the "late" value.
  ui.beforeAnswer = [&] { std::ofstream(ws.storeFile(), std::ios::app) << "\"late\"=\"3\"\n"; };
  StoreFiles files;
  std::ostringstream listing;
  run(ws.settings(), ui, files, listing);
  EXPECT_EQ(readAll(ws.storeFile()),
            "; registry\n"
            "[HKEY_CURRENT_USER\\Software]\n"
            "[HKEY_CURRENT_USER\\Software\\B]\n\"b\"=\"2\"\n"
            "[HKEY_CURRENT_USER\\Software\\C]\n\"late\"=\"3\"\n");
}

TEST(WendrokRun, BackupIsTheStoreBeforeTheFirstDeletion) {
  Workspace ws;
  writeText(ws.root + "/bin/wendrok.cfg", kConfig);
  writeText(ws.storeFile(), kStore);
  ScriptedUi ui({Answer::Yes, Answer::Yes});
  StoreFiles files;
  std::ostringstream listing;
  run(ws.settings(), ui, files, listing);
  ASSERT_EQ(ui.messages.size(), 3u);
  const std::string prefix = "The registry store before these deletions is saved as ";
  const std::string& text = ui.messages[2].text;
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
  // Cuts off the fixed opening and the closing full stop, leaving the bare path.
  std::string backup = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  // rfind with position 0 can match only at the very start, so this is a "starts with" test.
  EXPECT_EQ(backup.rfind(ws.root + "/state/Halvorn/wendrok/registry-", 0), 0u) << backup;
  EXPECT_EQ(readAll(backup), kStore);
  struct stat st;
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  // Backups are readable and writable by their owner alone, whatever mode the store has.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second backup in the same second gets a new name.
  std::string second;
  ASSERT_TRUE(writeBackup(ws.root + "/state/Halvorn/wendrok", "other", &second));
  EXPECT_NE(second, backup);
  // The second backup must not have overwritten the first.
  EXPECT_EQ(readAll(backup), kStore);
}

// The backup paths named by the closing message ("A.", "A and B.", "A, B and C.").
std::vector<std::string> namedBackups(const std::string& text) {
  const std::string prefix = "The registry store before these deletions is saved as ";
  std::vector<std::string> names;
  // A text of another form gives an empty list, so the callers' size assertions fail before any
  // element is used.
  if (text.compare(0, prefix.size(), prefix) != 0 || text.empty() || text.back() != '.') return names;
  std::string rest = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  for (;;) {
    size_t comma = rest.find(", "), andAt = rest.find(" and ");
    // npos is the largest size_t, so the minimum is the nearer separator, and it is npos only when
    // neither is left. For "A, B and C" the first cut is at the comma and skips 2 characters, the
    // second is at " and " and skips 5, and "C" is added after the loop.
    size_t cut = std::min(comma, andAt);
    if (cut == std::string::npos) break;
    names.push_back(rest.substr(0, cut));
    rest = rest.substr(cut + (cut == comma ? 2 : 5));
  }
  names.push_back(rest);
  return names;
}

// A key that another program adds between two deletions is deleted only
// after a new backup holds it; the closing message names every backup.
TEST(WendrokRun, AStoreChangedMeanwhileIsBackedUpAgain) {
  // The number of entries in `added` must equal the number of configuration lines, since the
  // answers and the expected message count are derived from it.
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> added;  // appended before each answer ("" for none)
    size_t backups;
  };
  const std::string cfg3 = kConfig + "HKEY_CURRENT_USER Software\\C\n";
  // The first addition happens before the first backup is taken, so it costs no extra one: three
  // additions give three backups, not four. The run's own deletions do not count as changes, which
  // is why the unchanged case needs a single backup. In the second case the added key lies below B
  // and is deleted with it, so the second backup is what preserves it.
  const std::vector<Case> cases = {
      {"unchanged", kConfig, {"", ""}, 1},
      {"added before the second", kConfig, {"", "[HKEY_CURRENT_USER\\Software\\B\\late]\n"}, 2},
      {"added before every one",
       cfg3,
       {"[HKEY_USERS\\x]\n", "[HKEY_USERS\\y]\n", "[HKEY_CURRENT_USER\\Software\\C\\z]\n"},
       3},
      {"added before the third only", cfg3, {"", "", "[HKEY_USERS\\y]\n"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    writeText(ws.root + "/bin/wendrok.cfg", c.config);
    writeText(ws.storeFile(), kStore);
    ScriptedUi ui(std::vector<Answer>(c.added.size(), Answer::Yes));
    std::vector<std::string> storeBefore;  // the store as each answer finds it
    size_t asked = 0;
    ui.beforeAnswer = [&] {
      if (!c.added[asked].empty()) std::ofstream(ws.storeFile(), std::ios::app) << c.added[asked];
      // Taken after the append, so it is the text the run finds once the answer is given, with
      // earlier deletions already applied.
      storeBefore.push_back(readAll(ws.storeFile()));
      ++asked;
    };
    StoreFiles files;
    std::ostringstream listing;
    run(ws.settings(), ui, files, listing);
    ASSERT_EQ(asked, c.added.size());
    // One message per question plus the closing one, which leaves no room for an error message.
    ASSERT_EQ(ui.messages.size(), c.added.size() + 1);
    EXPECT_EQ(ui.messages.back().caption, "Wendrok");
    std::vector<std::string> backups = namedBackups(ui.messages.back().text);
    ASSERT_EQ(backups.size(), c.backups) << ui.messages.back().text;
    EXPECT_EQ(readAll(backups[0]), storeBefore[0]);
    // Compares the folder with the message: a backup that was written but not named would make the
    // counts differ. The unquoted $(...) drops any padding that wc prints around its number.
    EXPECT_EQ(std::system(("test $(ls '" + ws.root + "/state/Halvorn/wendrok' | wc -l) = " +
                           std::to_string(c.backups)).c_str()),
              0);
    // Every key line the store ever held is in some backup.
    for (const std::string& seen : storeBefore) {
      std::istringstream lines(seen);
      for (std::string line; std::getline(lines, line);) {
        // Comments and value lines are skipped; the check is about key lines, which begin with a
        // bracket.
        if (line.empty() || line[0] != '[') continue;
        bool found = false;
        for (const std::string& b : backups) found = found || readAll(b).find(line + "\n") != std::string::npos;
        EXPECT_TRUE(found) << line;
      }
    }
    // The newest backup is the store as the last answer that found a change saw it.
    size_t lastChange = 0;
    for (size_t i = 0; i < c.added.size(); ++i)
      if (!c.added[i].empty()) lastChange = i;
    EXPECT_EQ(readAll(backups.back()), storeBefore[lastChange]);
  }
}

// Store files whose backups fail after a given number of them.
class FailingBackups : public StoreFiles {
 public:
  explicit FailingBackups(int good) : good_(good) {}
  bool backup(const std::string& folder, const std::string& text, std::string* written) override {
    // The counter is tested before it is lowered. With good_ at 1 the first call sees 1 and makes
    // a real backup; the second sees 0 and fails, as do those after it. A failing call leaves
    // *written untouched.
    if (good_-- <= 0) return false;
    return StoreFiles::backup(folder, text, written);
  }

 private:
  int good_;
};

TEST(WendrokRun, AFailedLaterBackupStopsBeforeDeleting) {
  Workspace ws;
  writeText(ws.root + "/bin/wendrok.cfg", kConfig + "HKEY_CURRENT_USER Software\\C\n");
  writeText(ws.storeFile(), kStore);
  ScriptedUi ui({Answer::Yes, Answer::Yes, Answer::Yes});
  size_t asked = 0;
  ui.beforeAnswer = [&] {
    // True at the second question only, the one for B. Without this change the first backup would
    // still serve, and the failing second backup would never be requested.
    if (asked++ == 1) std::ofstream(ws.storeFile(), std::ios::app) << "[HKEY_USERS\\y]\n";
  };
  FailingBackups files(1);
  std::ostringstream listing;
  run(ws.settings(), ui, files, listing);
  // The messages are the questions for A and B, the error and the closing message, which still
  // appears because A was deleted.
  ASSERT_EQ(ui.messages.size(), 4u);  // C is not asked about
  EXPECT_EQ(ui.messages[2].caption, "Error");
  EXPECT_EQ(ui.messages[2].text, "Cannot back up the registry store; \"Software\\B\" was not deleted.");
  ASSERT_EQ(namedBackups(ui.messages[3].text).size(), 1u);
  EXPECT_EQ(readAll(namedBackups(ui.messages[3].text)[0]), kStore);
  // A is gone, B is kept because its deletion had no backup, and the key added meanwhile is still
  // there.
  EXPECT_EQ(readAll(ws.storeFile()),
            "; registry\n"
            "[HKEY_CURRENT_USER\\Software]\n"
            "[HKEY_CURRENT_USER\\Software\\B]\n\"b\"=\"2\"\n"
            "[HKEY_CURRENT_USER\\Software\\C]\n[HKEY_USERS\\y]\n");
}

// A store reached through a symbolic link is replaced where the link leads;
// the link stays a link and no temporary file is left in either folder.
TEST(WendrokRun, ASymlinkedStoreKeepsItsLink) {
  Workspace ws;
  ::mkdir((ws.root + "/real").c_str(), 0700);
  const std::string target = ws.root + "/real/registry.txt";
  writeText(target, kStore);
  ::chmod(target.c_str(), 0640);
  // Through a relative link to a second link, as dotfile managers make them.
  ASSERT_EQ(::symlink(target.c_str(), (ws.root + "/real/link.txt").c_str()), 0);
  // A relative link is resolved from the folder that holds it, here "store", not from the working
  // directory of the test.
  ASSERT_EQ(::symlink("../real/link.txt", ws.storeFile().c_str()), 0);
  writeText(ws.root + "/bin/wendrok.cfg", "HKEY_CURRENT_USER Software\\A\n");
  ScriptedUi ui({Answer::Yes});
  StoreFiles files;
  std::ostringstream listing;
  run(ws.settings(), ui, files, listing);
  const std::string expected =
      "; registry\n"
      "[HKEY_CURRENT_USER\\Software]\n"
      "[HKEY_CURRENT_USER\\Software\\B]\n\"b\"=\"2\"\n"
      "[HKEY_CURRENT_USER\\Software\\C]\n";
  EXPECT_EQ(readAll(target), expected);
  struct stat st;
  // lstat examines the link itself, where stat would follow it and report the regular file at its
  // end.
  ASSERT_EQ(::lstat(ws.storeFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat((ws.root + "/real/link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Beside the link: the link and the writers' lock file named after it.
  EXPECT_EQ(std::system(("test \"$(ls -A '" + ws.root + "/store' | tr '\\n' ' ')\" = "
                         "'registry.txt registry.txt.lock '").c_str()),
            0);
  // tr turns each line end into a space, so the expected text ends in one. This folder must hold
  // no lock file and no temporary file, although the replacement took place here.
  EXPECT_EQ(std::system(("test \"$(ls -A '" + ws.root + "/real' | tr '\\n' ' ')\" = "
                         "'link.txt registry.txt '").c_str()),
            0);
  // A dangling link is no store to replace.
  ::unlink(target.c_str());
  EXPECT_FALSE(writeFileAtomically(ws.storeFile(), "x"));
  // The refused write must not have recreated the target through the link.
  EXPECT_NE(::stat(target.c_str(), &st), 0);
}

TEST(WendrokRun, NoBackupMeansNothingIsDeleted) {
  Workspace ws;
  writeText(ws.root + "/bin/wendrok.cfg", kConfig);
  writeText(ws.storeFile(), kStore);
  // A plain file in the path makes creating the folder fail for every user, root included, which
  // removing permissions would not do.
  writeText(ws.root + "/state", "a file where the folder should be");
  ScriptedUi ui({Answer::Yes, Answer::Yes});
  StoreFiles files;
  std::ostringstream listing;
  run(ws.settings(), ui, files, listing);
  ASSERT_EQ(ui.messages.size(), 2u);  // the second line is not asked about
  EXPECT_EQ(ui.messages[1].caption, "Error");
  // The wording differs from a later backup failure, which names the one key that was kept, since
  // here no deletion came before it.
  EXPECT_EQ(ui.messages[1].text, "Cannot back up the registry store; nothing was deleted.");
  EXPECT_EQ(readAll(ws.storeFile()), kStore);
}

TEST(WendrokRun, MissingPathsAndConfigurationAreReported) {
  Workspace ws;
  ScriptedUi ui({});
  StoreFiles files;
  std::ostringstream listing;
  RunSettings settings = ws.settings();
  run(settings, ui, files, listing);
  // An empty configFolder stands for a program folder that could not be determined, which is a
  // different error from a folder without a configuration file.
  settings.configFolder.reset();
  run(settings, ui, files, listing);
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[0].caption, "Error");
  EXPECT_EQ(ui.messages[0].text, "Cannot open file \"wendrok.cfg\"");
  EXPECT_EQ(ui.messages[1].text, "Cannot get application path");
}

TEST(WendrokRun, DryRunListsAndChangesNothing) {
  Workspace ws;
  writeText(ws.root + "/bin/wendrok.cfg", kConfig);
  writeText(ws.storeFile(), kStore);
  ScriptedUi ui({Answer::Yes, Answer::No});
  StoreFiles files;
  std::ostringstream listing;
  run(ws.settings(true), ui, files, listing);
  // The child is listed before its parent, and B is absent because its question was answered with
  // No.
  EXPECT_EQ(listing.str(),
            "HKEY_CURRENT_USER\\Software\\A\\sub\nHKEY_CURRENT_USER\\Software\\A\n");
  EXPECT_EQ(readAll(ws.storeFile()), kStore);
  struct stat st;
  // A dry run must not even create the folder that would hold backups.
  EXPECT_NE(::stat((ws.root + "/state").c_str(), &st), 0);
  EXPECT_EQ(ui.messages.size(), 2u);
}

TEST(WendrokRun, TextFormAsksAgainUntilItGetsAnAnswer) {
  // Q1 uses up three lines: "yes" and the empty line are refused, and "N" is accepted despite its
  // carriage return. Q2 refuses "x" and takes "C", which leaves nothing for Q3.
  std::istringstream answers("yes\n\nN\r\nx\nC\n");
  std::ostringstream messages;
  TextUi ui(answers, messages);
  EXPECT_EQ(ui.ask("Wendrok Entry", "Q1"), Answer::No);
  EXPECT_EQ(ui.ask("Wendrok Entry", "Q2"), Answer::Cancel);
  EXPECT_EQ(ui.ask("Wendrok Entry", "Q3"), Answer::Cancel);  // end of input
  ui.show("Warning", "W", Icon::Warning);
  // The question is printed again before each attempt: three times for Q1, twice for Q2 and once
  // for Q3, where the end of input counts as Cancel.
  EXPECT_EQ(messages.str(),
            "Wendrok Entry: Q1\nWendrok Entry: Q1\nWendrok Entry: Q1\n"
            "Wendrok Entry: Q2\nWendrok Entry: Q2\nWendrok Entry: Q3\nWarning: W\n");
}

// The message boxes, shown off screen and answered by clicking their
// buttons, give the same results as the text form.
TEST(WendrokRun, MessageBoxesGiveTheSameResultsAsTheTextForm) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The second line lacks the space and the full root name that the others have, so the comparison
  // also covers a line of unusual form.
  const std::string config =
      "HKEY_CURRENT_USER Software\\A\n"
      "HKLM\\x\n"
      "HKEY_CURRENT_USER Software\\B\n"
      "HKEY_CURRENT_USER Software\\C\n";
  // These must stay in step with the clicks below: yes, no, cancel.
  const std::string answers = "y\nn\nc\n";
  Workspace text;
  writeText(text.root + "/bin/wendrok.cfg", config);
  writeText(text.storeFile(), kStore);
  std::istringstream in(answers);
  std::ostringstream messages, listing;
  TextUi textUi(in, messages);
  StoreFiles files;
  run(text.settings(), textUi, files, listing);

  Workspace boxes;
  writeText(boxes.root + "/bin/wendrok.cfg", config);
  writeText(boxes.storeFile(), kStore);
  int argc = 1;
  char name[] = "wendrok_tests";
  char* argv[] = {name, nullptr};
  // The platform is chosen during this construction, so the environment variable has to be set
  // before it. QApplication keeps referring to argc and argv, which therefore have to outlive it.
  QApplication app(argc, argv);
  std::vector<QMessageBox::StandardButton> clicks = {QMessageBox::Yes, QMessageBox::No,
                                                     QMessageBox::Cancel};
  size_t asked = 0;
  std::string shown;
  QTimer timer;
  // run() blocks while a message box is open, so the clicks must come from inside the box's own
  // event loop, where this timer keeps firing. Ticks that find no visible message box do nothing.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // Uses the "caption: text" line form that TextUi prints, so that the two transcripts can be
    // compared as strings.
    shown += box->windowTitle().toStdString() + ": " + box->text().toStdString() + "\n";
    if (box->icon() == QMessageBox::Question) {
      EXPECT_EQ(box->windowTitle(), "Wendrok Entry");
      EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      ASSERT_LT(asked, clicks.size());
      box->button(clicks[asked++])->click();
    } else {
      // Checks both directions: the title is "Warning" exactly when the box has the warning icon.
      EXPECT_EQ(box->windowTitle() == "Warning", box->icon() == QMessageBox::Warning);
      box->button(QMessageBox::Ok)->click();
    }
  });
  timer.start(10);
  QtUi qtUi;
  run(boxes.settings(), qtUi, files, listing);
  timer.stop();

  EXPECT_EQ(asked, 3u);
  EXPECT_EQ(readAll(boxes.storeFile()), readAll(text.storeFile()));
  // Equal stores would also result if neither run had deleted anything; this rules that out.
  EXPECT_NE(readAll(boxes.storeFile()), kStore);
  // Same messages, apart from the backup's name in the last one.
  auto withoutLast = [](std::string s) {
    // Removing the final line end lets rfind find the one before the last line: "a\nb\n" becomes
    // "a\nb", and the result is "a\n". With a single line rfind gives npos, which plus 1 wraps to
    // 0, and the result is empty.
    s.pop_back();
    return s.substr(0, s.rfind('\n') + 1);
  };
  EXPECT_EQ(withoutLast(shown), withoutLast(messages.str()));
  // The last line was left out of the comparison, so its caption is checked here; 7 is the length
  // of "Wendrok".
  EXPECT_EQ(shown.substr(withoutLast(shown).size(), 7), "Wendrok");
}
