/*
 * Keeps the recently used paths, newest first, and mirrors them to the settings store as File1,
 * File2 and so on. Construction loads them; an add or remove that changes the list rewrites the
 * values and saves at once. Without a store the list lives in memory only.
 */
#include "shell/frames/recent_file_list.h"

#include <QDir>
#include <QFileInfo>

#include "platform/settings_store.h"

namespace orv::gui {

namespace {

constexpr int kMenuPathMax = 48;

std::string valueName(int index) { return "File" + std::to_string(index + 1); }

}  // namespace

RecentFileList::RecentFileList(platform::SettingsStore* store, std::string key)
    : store_(store), key_(std::move(key) + "\\Recent File List") {
    reload();
}

void RecentFileList::reload() {
    files_.clear();
    if (store_ == nullptr) return;
    for (int i = 0; i < kSize; ++i) {
        const std::string file = store_->readString(key_, valueName(i), "");
        // Empty slots are skipped, so File1 and File3 alone load as indexes 0 and 1.
        if (!file.empty()) files_ << QString::fromStdString(file);
    }
}

void RecentFileList::add(const QString& path) {
    if (path.isEmpty()) return;
    const QString full = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Dropping the equal entry first moves a reopened file to the front instead of listing it
    // twice.
    files_.removeAll(full);
    files_.prepend(full);
    while (files_.size() > kSize) files_.removeLast();
    write();
}

void RecentFileList::remove(int index) {
    if (index < 0 || index >= files_.size()) return;
    files_.removeAt(index);
    write();
}

void RecentFileList::write() {
    if (store_ == nullptr) return;
    // Visits all slots, since a value left from a longer list would return on reload.
    for (int i = 0; i < kSize; ++i) {
        if (i < files_.size()) {
            store_->setString(key_, valueName(i), files_[i].toStdString());
        } else if (store_->stringValue(key_, valueName(i)).has_value()) {
            store_->deleteValue(key_, valueName(i));
        }
    }
    store_->save();
}

QString RecentFileList::menuText(int index, const QString& path) {
    QString shown = path;
    if (shown.size() > kMenuPathMax) {
        // "/first/.../name": the folder it starts in and the file's name.
        const QString name = QFileInfo(path).fileName();
        // Searching from 1 skips the leading slash: "/home/a/b/x.txt" gives "/home", hence
        // "/home/.../x.txt".
        const qsizetype second = path.indexOf(QLatin1Char('/'), 1);
        const QString first = second > 0 ? path.left(second) : QString();
        shown = first + QStringLiteral("/.../") + name;
    }
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return QStringLiteral("&%1 %2").arg(index + 1).arg(shown);
}

}  // namespace orv::gui
