/*
 * Decides whether a link target may reach the desktop and hands it over. The trimmed target is
 * sorted by its prefix: web and mail addresses go straight on, while anything else must pass a
 * check for files that start programs and then a question to the user. Two replaceable hooks can
 * take over the question and the final open.
 */
#include "shell/documents/link_opener.h"
#include "shell/platform/prompter.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

#include "shell/platform/text_utilities.h"

namespace orv::gui {

namespace {

LinkConfirmFn& confirmHook() {
    static LinkConfirmFn hook;
    return hook;
}

LinkOpenFn& openHook() {
    static LinkOpenFn hook;
    return hook;
}

// The one message box of the opener (the prompter's, once it takes it).
bool askToOpen(const QString& target) {
    const QString text = QStringLiteral("Open \"%1\"?").arg(target);
    return prompter().message(QApplication::activeWindow(), QStringLiteral("Orvaline"), text,
                              MessageButtons::YesNo, MessageIcon::Question) == PromptAnswer::Yes;
}

bool startsWithNoCase(const QString& text, const char* prefix) {
    return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// True when the target names a local file that would start a program.
bool startsProgram(const QString& target, const QUrl& url) {
    QString path;
    if (url.isLocalFile()) {
        path = url.toLocalFile();
    } else if (url.scheme().isEmpty() || url.scheme().size() == 1) {
        path = target;  // a plain path (or a drive letter)
    } else {
        return false;
    }
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    const QLatin1String entry(".desktop");
    if (info.fileName().endsWith(entry, Qt::CaseInsensitive)) return true;
    // The link's own name may lack the ending, so the resolved path is tested too; a dangling link
    // resolves to an empty path and does not match.
    if (info.isSymLink() && info.canonicalFilePath().endsWith(entry, Qt::CaseInsensitive)) return true;
    // Directories are left out because their execute permission means search access.
    return info.exists() && !info.isDir() && info.isExecutable();
}

}  // namespace

void setLinkConfirmHook(LinkConfirmFn confirm) { confirmHook() = std::move(confirm); }
void setLinkOpenHook(LinkOpenFn open) { openHook() = std::move(open); }

bool openLinkChecked(const std::string& target) {
    const QString text = utf8BytesToString(target.data(), int64_t(target.size())).trimmed();
    if (text.isEmpty()) return false;
    QUrl url;
    const bool web = startsWithNoCase(text, "http://") || startsWithNoCase(text, "https://") ||
                     startsWithNoCase(text, "mailto:");
    if (web) {
        url = QUrl(text, QUrl::TolerantMode);
    } else {
        url = QUrl(text, QUrl::TolerantMode);
        // Refused before the question, so a yes cannot override it.
        if (startsProgram(text, url)) return false;
        const bool confirmed = confirmHook() ? confirmHook()(text) : askToOpen(text);
        if (!confirmed) return false;
        // QUrl reads C:\docs\a.txt as having the scheme "c", and /tmp/a.txt as having none; both
        // become file URLs here.
        if (url.scheme().isEmpty() || url.scheme().size() == 1) url = QUrl::fromLocalFile(text);
    }
    if (!url.isValid()) return false;
    if (openHook()) {
        openHook()(url.toString());
        return true;
    }
    // A failed open is not reported.
    QDesktopServices::openUrl(url);
    return true;
}

}  // namespace orv::gui
