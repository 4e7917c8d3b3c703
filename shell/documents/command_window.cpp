#include "shell/documents/command_window.h"

#include <QTextEdit>

namespace orv::gui {

// A first stand-in: an empty frame, until the view lands.
class CommandFrame : public QMdiSubWindow {
public:
    using QMdiSubWindow::QMdiSubWindow;
};

namespace {
CommandFrame* gCommandFrame = nullptr;
}

CommandFrame* openCommandWindow(QMdiArea* area, const CommandWindowServices&) {
    auto* frame = new CommandFrame();
    frame->setWidget(new QTextEdit());
    frame->setWindowTitle("Command Window");
    area->addSubWindow(frame);
    gCommandFrame = frame;
    QObject::connect(frame, &QObject::destroyed, [] { gCommandFrame = nullptr; });
    return frame;
}

CommandFrame* commandFrame() { return gCommandFrame; }

}  // namespace orv::gui
