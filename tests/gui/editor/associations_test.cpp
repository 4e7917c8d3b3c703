// File associations on the desktop: the first start writes the MIME
// package, the desktop entry, the defaults, the icons and the link (and
// nothing into the registry store); a home with any one entry counts as
// registered; Handle OV Files rewrites everything after a move and its item
// shows whether the entries name the executable; the first entry that
// cannot be written ends a type's registration.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/settings_store.h"
#include "shell/app/associations.h"
#include "shell/frames/command_target.h"

namespace {

using orv::gui::AssociationPlaces;
using orv::gui::CommandState;
using orv::gui::ovDataFileType;
using orv::gui::ovFileType;

// A file that is missing or cannot be opened gives nullopt, while an empty file gives an empty
// array. Callers that use value_or("") give up that difference; those that must prove a file was
// written test the optional or pass a fallback that the expected text cannot equal.
std::optional<QByteArray> assocRead(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

// Makes the parent folders first, so a test can plant an entry before the code under test has
// created any folder. The function has to return void because of ASSERT_TRUE, and a failed open
// ends only this helper: the calling test runs on, already marked as failed.
void assocWrite(const std::string& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// lstat looks at the name itself, so a link whose target is gone still counts as existing. With
// stat, a dangling command link would pass for a removed one.
bool assocExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Gives the target as stored, without resolving it, so it also works for a link to a removed
// executable. A missing name or a regular file gives an empty string. readlink writes no
// terminating NUL, so the string is built from the returned length.
std::string assocLinkTarget(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, size_t(n));
}

// The environment of the desktop tools: the test's folders and no desktop
// of the machine's session.
QProcessEnvironment assocToolEnvironment() {
    // Copies the environment of this process, which carries the HOME and XDG folders that SetUp
    // set, so a tool started with it looks into the test's folders.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "XDG_MENU_PREFIX"}) {
        // xdg-mime chooses its way of looking up a default by the desktop it detects. Without
        // these variables the answer does not depend on the session the tests run in.
        env.remove(QString::fromLatin1(name));
    }
    return env;
}

// Gives each test a temporary root of its own and points HOME and the two XDG folders into it, so
// that the entries are written there and not into the user's real folders. The variables belong to
// the whole process, so TearDown has to put them back for the tests that follow.
class Associations : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs; saved_ is then empty,
        // so it changes no variable.
        ASSERT_TRUE(dir_.isValid());
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            // Keeps an unset variable apart from one set to an empty value, because TearDown must
            // unset the first and write back the second.
            saved_.push_back({name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                                     : std::nullopt});
        }
        root_ = dir_.path().toStdString();
        // The three variables must be set before associationPlacesFromEnvironment is called below,
        // since places_ is filled from them once and then kept.
        qputenv("HOME", QByteArray::fromStdString(root_ + "/home"));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(root_ + "/data"));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(root_ + "/config"));
        // Only the home folder is made. The data and config folders are missing until something
        // writes into them, so a first start also has to create those.
        QDir().mkpath(QString::fromStdString(root_ + "/home"));
        places_ = orv::gui::associationPlacesFromEnvironment("orvaline-gui");
        // The folder name holds a space on purpose: each test that registers exe_ also depends on
        // the path being quoted in the desktop entry.
        exe_ = makeExecutable("My Apps");
    }

    void TearDown() override {
        // Tests may change the three variables freely, as PlacesComeFromTheEnvironment does,
        // because the values from before SetUp return here.
        for (const auto& [name, value] : saved_) {
            if (value) qputenv(name, *value);
            else qunsetenv(name);
        }
    }

    // An executable "orvaline-gui" in a folder of the temporary root.
    std::string makeExecutable(const char* folder) {
        const std::string path = root_ + "/" + folder + "/orvaline-gui";
        assocWrite(path, "#!/bin/sh\n");
        // A file newly created through QFile has no execute permission, so it is added once the
        // file exists.
        chmod(path.c_str(), 0755);
        return path;
    }

    CommandState itemState(const std::string& exe) {
        CommandState state;
        // Starts from values that betray an update that does nothing: check 2 is neither the 0 nor
        // the 1 that the tests expect, and enabled has to be turned on where a test expects it.
        state.enabled = false;
        state.check = 2;
        orv::gui::updateHandleOVFiles(places_, exe, &state);
        return state;
    }

    // These paths are spelled out by hand instead of being asked from the code under test.
    // PlacesComeFromTheEnvironment compares the two, and the other tests then look at fixed
    // places.
    std::string packagePath() const { return root_ + "/data/mime/packages/orvaline-gui.xml"; }
    std::string entryPath() const { return root_ + "/data/applications/orvaline-gui.desktop"; }
    std::string listPath() const { return root_ + "/config/mimeapps.list"; }
    // The slash of the MIME type becomes a hyphen in the file name: application/x-orvaline-data is
    // found as application-x-orvaline-data.svg.
    std::string iconPath(bool data) const {
        return root_ + "/data/icons/hicolor/scalable/mimetypes/application-x-orvaline" + (data ? "-data" : "") + ".svg";
    }
    std::string linkPath() const { return root_ + "/home/.local/bin/orvaline-gui"; }

    // Deletes the whole tree when the fixture object is destroyed, which happens after TearDown.
    QTemporaryDir dir_;
    // The names are stored as bare pointers, which is enough because they point to string
    // literals.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
    std::string root_;
    AssociationPlaces places_;
    std::string exe_;
};

TEST_F(Associations, PlacesComeFromTheEnvironment) {
    EXPECT_EQ(places_.home, root_ + "/home");
    EXPECT_EQ(orv::gui::mimePackagePath(places_), packagePath());
    EXPECT_EQ(orv::gui::desktopEntryPath(places_), entryPath());
    EXPECT_EQ(orv::gui::mimeAppsListPath(places_), listPath());
    EXPECT_EQ(orv::gui::iconPath(places_, ovFileType()), iconPath(false));
    EXPECT_EQ(orv::gui::iconPath(places_, ovDataFileType()), iconPath(true));
    EXPECT_EQ(orv::gui::commandLinkPath(places_), linkPath());
    // Relative folders fall back to the home's.
    qputenv("XDG_DATA_HOME", "relative/data");
    qunsetenv("XDG_CONFIG_HOME");
    // places_ still holds the folders read in SetUp, so the fallback needs a second reading of the
    // environment.
    const AssociationPlaces fallback = orv::gui::associationPlacesFromEnvironment("orvaline-gui");
    EXPECT_EQ(fallback.dataHome, root_ + "/home/.local/share");
    EXPECT_EQ(fallback.configHome, root_ + "/home/.config");
}

TEST_F(Associations, FirstStartWritesEveryEntryAndNothingIntoTheStore) {
    // The registry store holds the program's own settings only, before and
    // after.
    const std::string store = orv::platform::settingsStorePath();
    // The store lies under the same config folder as mimeapps.list, so registering writes right
    // beside it. That is why its bytes are compared again at the end.
    EXPECT_EQ(store, root_ + "/config/Halvorn/registry.txt");
    const QByteArray own = "[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0]\n\"StartupCmd\"=\"quit\"\n";
    assocWrite(store, own);
    // A list that already exists shows that the defaults are added to it and do not replace it.
    // Its only line is for another type in another group, so neither OV type counts as registered
    // by it.
    assocWrite(listPath(), "[Added Associations]\ntext/plain=editor.desktop;\n");

    orv::gui::checkAssociationsAtStartup(places_, exe_);

    const std::optional<QByteArray> package = assocRead(packagePath());
    // Stops the test here if the package is missing, because the lines below dereference the
    // optional.
    ASSERT_TRUE(package);
    EXPECT_EQ(package->toStdString(), orv::gui::mimePackageText());
    for (const char* part : {"<mime-type type=\"application/x-orvaline\">", "<comment>Orvaline OV File</comment>",
                             "<glob pattern=\"*.ov\"/>", "<mime-type type=\"application/x-orvaline-data\">",
                             "<comment>Orvaline OVD File</comment>", "<glob pattern=\"*.ovd\"/>"}) {
        EXPECT_TRUE(package->contains(part)) << part;
    }
    const std::optional<QByteArray> entry = assocRead(entryPath());
    ASSERT_TRUE(entry);
    const QByteArray quoted = QByteArray::fromStdString("\"" + exe_ + "\"");
    // The leading line feed ties the match to the start of a line, and the one after %f to its
    // end, so neither a longer key nor further arguments would match.
    EXPECT_TRUE(entry->contains("\nExec=" + quoted + " %f\n")) << entry->constData();
    EXPECT_TRUE(entry->contains("\n[Desktop Action Print]\nName=Print\nExec=" + quoted + " -p %f\n"));
    EXPECT_TRUE(entry->contains("\nMimeType=application/x-orvaline;application/x-orvaline-data;\n"));
    // The fallback "missing" makes an absent list fail with a readable difference. The new group
    // comes after a blank line, and the line that was there before stays first.
    EXPECT_EQ(assocRead(listPath()).value_or("missing"),
              "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
              "application/x-orvaline=orvaline-gui.desktop\n"
              "application/x-orvaline-data=orvaline-gui.desktop\n");
    EXPECT_EQ(assocRead(iconPath(false)).value_or("").toStdString(), orv::gui::iconText(ovFileType()));
    EXPECT_EQ(assocRead(iconPath(true)).value_or("").toStdString(), orv::gui::iconText(ovDataFileType()));
    // If both icons had the same text, the two comparisons above would still pass with the icons
    // swapped.
    EXPECT_NE(orv::gui::iconText(ovFileType()), orv::gui::iconText(ovDataFileType()));
    EXPECT_EQ(assocLinkTarget(linkPath()), exe_);

    EXPECT_EQ(assocRead(store).value_or(""), own);
    // XDG_CONFIG_HOME points elsewhere, so a .config folder in the home would mean that something
    // had used the fallback instead.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(root_ + "/home/.config")));
    // Everything names the executable: the item is checked and disabled.
    const CommandState state = itemState(exe_);
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(state.check, 1);
}

TEST_F(Associations, DesktopEntryPassesTheValidator) {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed";
    // A plain folder with a space, and one with every character that the
    // quoting escapes.
    for (const char* folder : {"My Apps", "odd $x `y` \"q\" back\\slash 100%"}) {
        const std::string exe = makeExecutable(folder);
        // Both rounds write the same entry file, so the second one must replace the first entry,
        // and also the link that names the first executable.
        ASSERT_TRUE(orv::gui::registerAllAssociations(places_, exe)) << folder;
        QProcess process;
        process.start(validator, {QString::fromStdString(entryPath())});
        // Also false when the validator could not be started, so the exit code below belongs to a
        // run that ended.
        ASSERT_TRUE(process.waitForFinished(30000));
        const QByteArray said = process.readAllStandardOutput() + process.readAllStandardError();
        EXPECT_EQ(process.exitCode(), 0) << folder << ": " << said.constData();
        EXPECT_FALSE(said.contains("error")) << folder << ": " << said.constData();
    }
}

TEST_F(Associations, XdgMimeNamesTheDesktopEntry) {
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) GTEST_SKIP() << "xdg-mime is not installed";
    orv::gui::checkAssociationsAtStartup(places_, exe_);
    for (const char* type : {"application/x-orvaline", "application/x-orvaline-data"}) {
        QProcess process;
        // Without the cleaned environment the tool could take the path of the machine's own
        // desktop and answer from settings other than the list just written.
        process.setProcessEnvironment(assocToolEnvironment());
        process.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), QString::fromLatin1(type)});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << type;
        EXPECT_EQ(process.readAllStandardOutput().trimmed(), "orvaline-gui.desktop") << type;
    }
}

TEST_F(Associations, ExecQuotesThePathAsEntriesRequire) {
    // Inside the quotes '"', '`', '$' and '\' get a backslash; then every
    // backslash is doubled for the entry file and '%' for the field codes.
    const struct {
        const char* exe;
        // For a"b the quoting gives a\"b and the doubling a\\"b. For a\b the quoting gives two
        // backslashes and the doubling four. A tab ends as a single backslash and a t, so that
        // escape is not doubled again. The single quote and the semicolon stay as they are inside
        // the quotes.
        const char* program;
    } cases[] = {
        {"/opt/My Apps/orvaline-gui", "\"/opt/My Apps/orvaline-gui\""},
        {"/opt/a\"b/x", "\"/opt/a\\\\\"b/x\""},
        {"/opt/$HOME/x", "\"/opt/\\\\$HOME/x\""},
        {"/opt/a`b`/x", "\"/opt/a\\\\`b\\\\`/x\""},
        {"/opt/a\\b/x", "\"/opt/a\\\\\\\\b/x\""},
        {"/opt/100%/x", "\"/opt/100%%/x\""},
        {"/opt/it's;here/x", "\"/opt/it's;here/x\""},
        {"/opt/tab\there/x", "\"/opt/tab\\there/x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(orv::gui::desktopExecProgram(c.exe), c.program) << c.exe;

    // The written entry of an executable in a folder with a space.
    orv::gui::checkAssociationsAtStartup(places_, exe_);
    const QByteArray entry = assocRead(entryPath()).value_or("");
    EXPECT_TRUE(entry.contains(QByteArray::fromStdString("Exec=\"" + root_ + "/My Apps/orvaline-gui\" %f\n")));
    EXPECT_FALSE(entry.contains(QByteArray::fromStdString("Exec=" + root_ + "/My Apps")));
}

TEST_F(Associations, AnyOneEntryCountsAsRegistered) {
    const struct {
        const char* name;
        std::string path;
        QByteArray bytes;
        // The package and the desktop entry are shared by both types, so either one registers
        // both. A default or an icon belongs to one type only. A default counts whichever program
        // it names, but only in the [Default Applications] group.
        bool ov, data;  // registered for the OV type, the data type
    } cases[] = {
        {"MIME package", packagePath(), "<mime-info/>", true, true},
        {"desktop entry", entryPath(), "[Desktop Entry]\n", true, true},
        {"default of .ov", listPath(), "[Default Applications]\napplication/x-orvaline=other.desktop\n", true, false},
        {"default of .ovd", listPath(), "[Default Applications]\napplication/x-orvaline-data=other.desktop;\n", false,
         true},
        {"default elsewhere", listPath(), "[Added Associations]\napplication/x-orvaline=other.desktop\n", false, false},
        {"icon of .ov", iconPath(false), "<svg/>", true, false},
        {"icon of .ovd", iconPath(true), "<svg/>", false, true},
    };
    // With no entry at all neither type is registered; the cases below rest on this starting
    // point.
    EXPECT_FALSE(orv::gui::fileTypeRegistered(places_, ovFileType()));
    EXPECT_FALSE(orv::gui::fileTypeRegistered(places_, ovDataFileType()));
    for (const auto& c : cases) {
        assocWrite(c.path, c.bytes);
        EXPECT_EQ(orv::gui::fileTypeRegistered(places_, ovFileType()), c.ov) << c.name;
        EXPECT_EQ(orv::gui::fileTypeRegistered(places_, ovDataFileType()), c.data) << c.name;
        // Each case must stand alone. If the package of the first case stayed, both types would
        // count as registered in all the later ones.
        QFile::remove(QString::fromStdString(c.path));
    }
}

TEST_F(Associations, OnlyTheMimePackageCountsAsRegisteredAndNothingIsWritten) {
    // The text differs from what registration would write, so finding it unchanged below proves
    // that the package was not rewritten.
    assocWrite(packagePath(), "<mime-info/>\n");
    orv::gui::checkAssociationsAtStartup(places_, exe_);
    EXPECT_EQ(assocRead(packagePath()).value_or(""), "<mime-info/>\n");
    EXPECT_FALSE(assocExists(entryPath()));
    EXPECT_FALSE(assocExists(listPath()));
    EXPECT_FALSE(assocExists(iconPath(false)));
    EXPECT_FALSE(assocExists(iconPath(true)));
    // The link is an entry of its own: it was missing.
    EXPECT_EQ(assocLinkTarget(linkPath()), exe_);
    // Registered and current are different questions: one entry is enough to keep start-up from
    // writing, but the item is checked only when the entries name this executable.
    const CommandState state = itemState(exe_);
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.check, 0);
}

TEST_F(Associations, AfterAMoveHandleOVFilesRewritesEverything) {
    orv::gui::checkAssociationsAtStartup(places_, exe_);
    const QByteArray oldEntry = assocRead(entryPath()).value_or("");
    const std::string moved = makeExecutable("New Place");
    // The link now points to a file that is gone. Start-up still leaves it alone, as the check of
    // its target below shows: a link that exists counts, whether or not it leads anywhere.
    QFile::remove(QString::fromStdString(exe_));

    // Start-up at the new place leaves the entries alone ...
    orv::gui::checkAssociationsAtStartup(places_, moved);
    EXPECT_EQ(assocRead(entryPath()).value_or(""), oldEntry);
    EXPECT_EQ(assocLinkTarget(linkPath()), exe_);
    // ... and the item is enabled and unchecked.
    CommandState state = itemState(moved);
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.check, 0);

    orv::gui::handleOVFiles(places_, moved);
    const QByteArray entry = assocRead(entryPath()).value_or("");
    EXPECT_TRUE(entry.contains(QByteArray::fromStdString("Exec=\"" + moved + "\" %f\n")));
    EXPECT_TRUE(entry.contains(QByteArray::fromStdString("Exec=\"" + moved + "\" -p %f\n")));
    // The old folder may not remain anywhere in the entry, neither in the main command nor in the
    // print action.
    EXPECT_FALSE(entry.contains("My Apps"));
    EXPECT_EQ(assocLinkTarget(linkPath()), moved);
    state = itemState(moved);
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(state.check, 1);
}

TEST_F(Associations, TheResolvedPathCountsAsCurrent) {
    // Entries written for the resolved path are current for a path through
    // a linked folder, and the other way round they are not.
    const std::string linked = root_ + "/Linked";
    ASSERT_EQ(symlink((root_ + "/My Apps").c_str(), linked.c_str()), 0);
    const std::string throughLink = linked + "/orvaline-gui";
    EXPECT_EQ(orv::gui::longExecutablePath(throughLink), exe_);
    orv::gui::handleOVFiles(places_, exe_);
    // The entries hold exe_, and throughLink resolves to exe_, so they match although the two
    // texts differ.
    EXPECT_EQ(itemState(throughLink).check, 1);
    orv::gui::handleOVFiles(places_, throughLink);
    EXPECT_EQ(itemState(throughLink).check, 1);
    // The entries now hold throughLink as it was given, not its resolved form. exe_ resolves to
    // itself and so matches neither way.
    EXPECT_EQ(itemState(exe_).check, 0);
}

TEST_F(Associations, AnEntryThatCannotBeWrittenEndsTheType) {
    // A file stands where the folder of the desktop entry should be.
    assocWrite(root_ + "/data/applications", "in the way\n");
    orv::gui::checkAssociationsAtStartup(places_, exe_);
    // The package comes before the desktop entry, so it is already written when the entry fails.
    // The defaults and the icons come after it and are not reached.
    EXPECT_TRUE(assocExists(packagePath()));
    EXPECT_EQ(assocRead(root_ + "/data/applications").value_or(""), "in the way\n");
    EXPECT_FALSE(assocExists(listPath()));
    EXPECT_FALSE(assocExists(iconPath(false)));
    EXPECT_FALSE(assocExists(iconPath(true)));
    CommandState state = itemState(exe_);
    // The item stays enabled after the failed start, so the user can run the command again.
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.check, 0);
    // The command meets the same wall.
    EXPECT_FALSE(orv::gui::registerAllAssociations(places_, exe_));
    EXPECT_FALSE(assocExists(listPath()));
    EXPECT_FALSE(assocExists(iconPath(false)));
    state = itemState(exe_);
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.check, 0);
}

TEST_F(Associations, TheLinkNeverReplacesAFile) {
    assocWrite(linkPath(), "mine\n");
    // Anything at the link's path counts as registered, even a regular file of the user's, so
    // start-up does not touch it.
    EXPECT_TRUE(orv::gui::appPathRegistered(places_));
    // False reports only the link that could not be made. The file types are still written, as
    // fileTypeIsCurrent shows below, but the item stays unchecked because it needs the link as
    // well.
    EXPECT_FALSE(orv::gui::registerAllAssociations(places_, exe_));
    EXPECT_EQ(assocRead(linkPath()).value_or(""), "mine\n");
    EXPECT_TRUE(orv::gui::fileTypeIsCurrent(places_, exe_));
    EXPECT_EQ(itemState(exe_).check, 0);
    // A link to elsewhere is replaced.
    QFile::remove(QString::fromStdString(linkPath()));
    // The target does not exist, so this also covers replacing a dangling link. The user's file
    // had to be removed first, since symlink fails when the name is taken.
    ASSERT_EQ(symlink("/elsewhere/orvaline-gui", linkPath().c_str()), 0);
    EXPECT_TRUE(orv::gui::registerAllAssociations(places_, exe_));
    EXPECT_EQ(assocLinkTarget(linkPath()), exe_);
    EXPECT_EQ(itemState(exe_).check, 1);
}

TEST_F(Associations, DefaultLinesKeepTheOtherLines) {
    const struct {
        // The list's text before and after one default is set, compared byte for byte. In the
        // third case the first line of the type gets the new value in place, and
        // "Application/X-Orvaline = older.desktop" is dropped: the type is matched without regard
        // to case or to spaces around the equals sign.
        const char* before;
        const char* after;
    } cases[] = {
        {"", "[Default Applications]\napplication/x-orvaline=orvaline-gui.desktop\n"},
        {"[Default Applications]\ntext/plain=ed.desktop\n",
         "[Default Applications]\ntext/plain=ed.desktop\napplication/x-orvaline=orvaline-gui.desktop\n"},
        // Replaced where it stands; a later line of the type goes.
        {"[Default Applications]\napplication/x-orvaline=old.desktop\ntext/plain=ed.desktop\n"
         "Application/X-Orvaline = older.desktop\n",
         "[Default Applications]\napplication/x-orvaline=orvaline-gui.desktop\ntext/plain=ed.desktop\n"},
        // Added at the end of the group, before the blank line and the next
        // group; the other group's line of the type stays.
        {"# mine\n[Default Applications]\ntext/plain=ed.desktop\n\n[Added Associations]\n"
         "application/x-orvaline=x.desktop;\n",
         "# mine\n[Default Applications]\ntext/plain=ed.desktop\napplication/x-orvaline=orvaline-gui.desktop\n\n"
         "[Added Associations]\napplication/x-orvaline=x.desktop;\n"},
        // No group: one is added; a last line without its LF gets one.
        {"[Added Associations]\ntext/plain=ed.desktop", "[Added Associations]\ntext/plain=ed.desktop\n\n"
                                                         "[Default Applications]\n"
                                                         "application/x-orvaline=orvaline-gui.desktop\n"},
        // CR LF lines are kept as they are.
        {"[Default Applications]\r\ntext/plain=ed.desktop\r\n",
         "[Default Applications]\r\ntext/plain=ed.desktop\r\napplication/x-orvaline=orvaline-gui.desktop\n"},
    };
    for (const auto& c : cases) {
        // Works from text to text and touches no file. The last argument is the program's name, to
        // which ".desktop" is added in the line.
        EXPECT_EQ(orv::gui::mimeAppsWithDefault(c.before, ovFileType(), "orvaline-gui"), c.after) << c.before;
    }
}

TEST_F(Associations, UnregisterRemovesWhatNamesThisExecutable) {
    // A default of another type, present beforehand, which must outlast both registering and
    // unregistering.
    assocWrite(listPath(), "[Default Applications]\ntext/plain=ed.desktop\n");
    orv::gui::handleOVFiles(places_, exe_);
    // Another executable's unregistering leaves everything.
    orv::gui::unregisterAssociations(places_, root_ + "/Other/orvaline-gui");
    // The entry and the link name exe_, not the path passed, so they stay.
    EXPECT_TRUE(assocExists(entryPath()));
    EXPECT_EQ(assocLinkTarget(linkPath()), exe_);

    orv::gui::unregisterAssociations(places_, exe_);
    for (const std::string& path : {packagePath(), entryPath(), iconPath(false), iconPath(true), linkPath()}) {
        // assocExists does not follow links, so a command link left behind would be noticed even
        // if its target were gone.
        EXPECT_FALSE(assocExists(path)) << path;
    }
    // Only the lines of the two types go; the list is back to exactly the text it had before
    // registering.
    EXPECT_EQ(assocRead(listPath()).value_or(""), "[Default Applications]\ntext/plain=ed.desktop\n");
    // With no entry left the type counts as unregistered, so a later start would write the entries
    // again.
    EXPECT_FALSE(orv::gui::fileTypeRegistered(places_, ovFileType()));
}

}  // namespace
