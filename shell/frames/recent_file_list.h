#pragma once
// The recent-file list: the last four files opened or saved, newest first,
// kept in the registry store under the application's key in the sub-key
// "Recent File List" as "File1" to "File4", written again at each change.
// The File menu shows them before Exit; choosing one opens it again, and one
// that no longer exists is taken off the list with a message.

#include <QString>
#include <QStringList>

#include <string>

namespace orv::platform {
class SettingsStore;
}

namespace orv::gui {

class RecentFileList {
public:
    static constexpr int kSize = 4;

    // Reads File1..File4 of `key`\Recent File List (empty values skipped);
    // store may be null (a list kept nowhere).
    RecentFileList(platform::SettingsStore* store, std::string key);

    const QStringList& files() const { return files_; }
    // Puts the file first (its absolute path; an entry of the same path
    // moves up), drops what passes four and writes the list.
    void add(const QString& path);
    // Takes entry `index` off the list and writes it.
    void remove(int index);
    // Reads the list again from the store (another program may have
    // changed it).
    void reload();

    // The menu text of entry index: "&1 " and the path, shortened to its
    // first folder, "..." and the file name when it is long; "&" doubled.
    static QString menuText(int index, const QString& path);

private:
    void write();

    platform::SettingsStore* store_;
    std::string key_;
    QStringList files_;
};

}  // namespace orv::gui
