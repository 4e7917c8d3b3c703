/*
 * Polls the main window with a timer and appends to a log file what differs from the previous
 * poll. installWindowLog starts the timer, stateOf takes a snapshot as three strings, and the
 * timer's handler compares it with the last one, which it keeps between ticks.
 */
#include "shell/app/window_log.h"

#include <QAction>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStringList>
#include <QTimer>

#include <memory>

#include "shell/frames/main_frame.h"

namespace orv::gui {

namespace {

struct WindowState {
    QString active;
    QString menus;
    QString windows;
};

WindowState stateOf(MainFrame* frame) {
    WindowState s;
    QMdiArea* area = frame->mdiArea();
    if (QMdiSubWindow* sub = area->activeSubWindow()) s.active = sub->windowTitle();
    QStringList menus;
    for (QAction* a : frame->menuBar()->actions()) {
        // Actions without a submenu, such as separators or plain commands on the bar, are skipped,
        // and so are hidden menus.
        if (a->menu() != nullptr && a->isVisible()) menus << a->text();
    }
    s.menus = menus.join(QStringLiteral(" | "));
    QStringList windows;
    for (QMdiSubWindow* sub : area->subWindowList()) {
        if (sub->isVisible()) windows << sub->windowTitle();
    }
    s.windows = windows.join(QStringLiteral(" | "));
    return s;
}

}  // namespace

void installWindowLog(MainFrame* frame) {
    const QString path = qEnvironmentVariable("ORVALINE_GUI_WINDOW_LOG");
    if (frame == nullptr || path.isEmpty()) return;
    // Starts with three empty strings, so the first tick logs just the parts that are not empty.
    // The handler shares ownership, which keeps the snapshot alive after this function returns.
    auto last = std::make_shared<WindowState>();
    auto* timer = new QTimer(frame);
    QObject::connect(timer, &QTimer::timeout, frame, [frame, path, last] {
        const WindowState now = stateOf(frame);
        QByteArray lines;
        if (now.active != last->active) lines += "active: " + now.active.toUtf8() + '\n';
        if (now.menus != last->menus) lines += "menus: " + now.menus.toUtf8() + '\n';
        if (now.windows != last->windows) lines += "windows: " + now.windows.toUtf8() + '\n';
        *last = now;
        if (lines.isEmpty()) return;
        QFile log(path);
        if (log.open(QIODevice::Append)) log.write(lines);
    });
    timer->start(100);
}

}  // namespace orv::gui
