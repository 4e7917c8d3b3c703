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

#include "wendrok/app.h"
#include "wendrok/files.h"

using namespace wendrok;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A temporary folder with a configuration folder, a store and a backup
// folder inside; removed with everything in it.
struct Workspace {
  std::string root;
  Workspace() {
    char name[] = "/tmp/wendrok-test-XXXXXX";
    root = ::mkdtemp(name);
    ::mkdir((root + "/bin").c_str(), 0700);
    ::mkdir((root + "/store").c_str(), 0700);
  }
  ~Workspace() { std::system(("rm -rf '" + root + "'").c_str()); }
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
  Answer ask(const std::string& caption, const std::string& text) override {
    messages.push_back({caption, text, Icon::Question});
    if (beforeAnswer) beforeAnswer();
    if (next_ >= answers_.size()) return Answer::Cancel;
    return answers_[next_++];
  }
  std::vector<Message> messages;
  std::function<void()> beforeAnswer;

 private:
  std::vector<Answer> answers_;
  size_t next_ = 0;
};

// Store files whose writes fail a given number of times first.
class FailingWrites : public StoreFiles {
 public:
  explicit FailingWrites(int failures) : failures_(failures) {}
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

const std::string kStore =
    "; registry\n"
    "[HKEY_CURRENT_USER\\Software]\n"
    "[HKEY_CURRENT_USER\\Software\\A]\n\"a\"=\"1\"\n"
    "[HKEY_CURRENT_USER\\Software\\A\\sub]\n"
    "[HKEY_CURRENT_USER\\Software\\B]\n\"b\"=\"2\"\n"
    "[HKEY_CURRENT_USER\\Software\\C]\n";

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
  EXPECT_EQ(run(ws.settings(), ui, files, listing), 0);
  EXPECT_EQ(files.writes, 2);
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
  EXPECT_TRUE(listing.str().empty());

  // When no write succeeds the store did not change, and no message says so.
  writeText(ws.storeFile(), kStore);
  ScriptedUi again({Answer::Yes, Answer::Yes});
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
  EXPECT_NE(::stat(ws.storeFile().c_str(), &st), 0);
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + ws.root + "/store')\"").c_str()), 0);
  // An existing store is replaced whole and keeps its permissions.
  writeText(ws.storeFile(), kStore);
  ::chmod(ws.storeFile().c_str(), 0640);
  EXPECT_TRUE(writeFileAtomically(ws.storeFile(), "new\n"));
  EXPECT_EQ(readAll(ws.storeFile()), "new\n");
  ASSERT_EQ(::stat(ws.storeFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::system(("test \"$(ls -A '" + ws.root + "/store')\" = registry.txt").c_str()), 0);
}

TEST(WendrokRun, ChangesMadeBeforeTheAnswerAreKept) {
  Workspace ws;
  writeText(ws.root + "/bin/wendrok.cfg", "HKEY_CURRENT_USER Software\\A\n");
  writeText(ws.storeFile(), kStore);
  ScriptedUi ui({Answer::Yes});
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
  std::string backup = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  EXPECT_EQ(backup.rfind(ws.root + "/state/Halvorn/wendrok/registry-", 0), 0u) << backup;
  EXPECT_EQ(readAll(backup), kStore);
  struct stat st;
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second backup in the same second gets a new name.
  std::string second;
  ASSERT_TRUE(writeBackup(ws.root + "/state/Halvorn/wendrok", "other", &second));
  EXPECT_NE(second, backup);
  EXPECT_EQ(readAll(backup), kStore);
}

TEST(WendrokRun, NoBackupMeansNothingIsDeleted) {
  Workspace ws;
  writeText(ws.root + "/bin/wendrok.cfg", kConfig);
  writeText(ws.storeFile(), kStore);
  writeText(ws.root + "/state", "a file where the folder should be");
  ScriptedUi ui({Answer::Yes, Answer::Yes});
  StoreFiles files;
  std::ostringstream listing;
  run(ws.settings(), ui, files, listing);
  ASSERT_EQ(ui.messages.size(), 2u);  // the second line is not asked about
  EXPECT_EQ(ui.messages[1].caption, "Error");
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
  EXPECT_EQ(listing.str(),
            "HKEY_CURRENT_USER\\Software\\A\\sub\nHKEY_CURRENT_USER\\Software\\A\n");
  EXPECT_EQ(readAll(ws.storeFile()), kStore);
  struct stat st;
  EXPECT_NE(::stat((ws.root + "/state").c_str(), &st), 0);
  EXPECT_EQ(ui.messages.size(), 2u);
}

TEST(WendrokRun, TextFormAsksAgainUntilItGetsAnAnswer) {
  std::istringstream answers("yes\n\nN\r\nx\nC\n");
  std::ostringstream messages;
  TextUi ui(answers, messages);
  EXPECT_EQ(ui.ask("Wendrok Entry", "Q1"), Answer::No);
  EXPECT_EQ(ui.ask("Wendrok Entry", "Q2"), Answer::Cancel);
  EXPECT_EQ(ui.ask("Wendrok Entry", "Q3"), Answer::Cancel);  // end of input
  ui.show("Warning", "W", Icon::Warning);
  EXPECT_EQ(messages.str(),
            "Wendrok Entry: Q1\nWendrok Entry: Q1\nWendrok Entry: Q1\n"
            "Wendrok Entry: Q2\nWendrok Entry: Q2\nWendrok Entry: Q3\nWarning: W\n");
}

// The message boxes, shown off screen and answered by clicking their
// buttons, give the same results as the text form.
TEST(WendrokRun, MessageBoxesGiveTheSameResultsAsTheTextForm) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string config =
      "HKEY_CURRENT_USER Software\\A\n"
      "HKLM\\x\n"
      "HKEY_CURRENT_USER Software\\B\n"
      "HKEY_CURRENT_USER Software\\C\n";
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
  QApplication app(argc, argv);
  std::vector<QMessageBox::StandardButton> clicks = {QMessageBox::Yes, QMessageBox::No,
                                                     QMessageBox::Cancel};
  size_t asked = 0;
  std::string shown;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    shown += box->windowTitle().toStdString() + ": " + box->text().toStdString() + "\n";
    if (box->icon() == QMessageBox::Question) {
      EXPECT_EQ(box->windowTitle(), "Wendrok Entry");
      EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      ASSERT_LT(asked, clicks.size());
      box->button(clicks[asked++])->click();
    } else {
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
  EXPECT_NE(readAll(boxes.storeFile()), kStore);
  // Same messages, apart from the backup's name in the last one.
  auto withoutLast = [](std::string s) {
    s.pop_back();
    return s.substr(0, s.rfind('\n') + 1);
  };
  EXPECT_EQ(withoutLast(shown), withoutLast(messages.str()));
  EXPECT_EQ(shown.substr(withoutLast(shown).size(), 7), "Wendrok");
}
