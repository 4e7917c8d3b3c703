/*
 * Builds the command window's frame, prints the banner and prompt and runs the start-up commands.
 * openCommandWindow makes the frame, whose constructor creates the document and then the view;
 * only after the frame is shown and focused does the document write through the view. Two globals
 * are shared by these functions: the current frame, which a closing frame clears, and the flag
 * that the start-up commands had their turn, which forgetStartupCommandsRun resets.
 */
#include "shell/documents/command_window.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontDialog>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

#include "builtins/io/fd.h"
#include "compiler/completion.h"
#include "compiler/debugger.h"
#include "engine/version.h"
#include "platform/settings_store.h"
#include "shell/documents/command_view.h"
#include "shell/documents/link_opener.h"
#include "shell/documents/markup_display.h"
#include "shell/host/host.h"
#include "shell/ov_host.h"
#include "shell/platform/text_utilities.h"
#include "shell/session.h"

namespace orv::gui {

namespace {

OVCmdFrame* gCommandFrame = nullptr;
bool gStartupCommandsRun = false;

// Without a settings store nothing is kept; otherwise each write is saved at once.
void writeSetting(const CommandWindowServices& services, const char* name, int32_t value) {
    if (services.settings == nullptr) return;
    services.settings->setInt(services.settingsKey, name, value);
    services.settings->save();
}

}  // namespace

// ---- The document ----

void OVCmdDoc::onNewDocument(OVCmdView* view) {
    QString banner = QString::fromLatin1(zem::kProductVersion);
    banner += QLatin1Char('\n');
    banner += QString::fromLatin1(zem::getEngineVersion());
    banner += QLatin1Char('\n');
    banner += QStringLiteral("Numerical computation and the design of dynamic systems.\n");
    banner += QStringLiteral("Free to use, study and change; no warranty.\n");
    banner += QStringLiteral("\n");
    Session* session = services_.session;
    Host* h = session != nullptr ? session->host : nullptr;
    // The start-up commands run once per process, after the banner; their
    // output comes before the first prompt, which the user's first line
    // then follows.
    const bool startup = !gStartupCommandsRun && !services_.startupCommands.empty() && h != nullptr &&
                         h->memory != nullptr;
    // Set even when nothing ran: a first window without start-up commands or without host memory
    // uses up the turn, and later windows go straight to the prompt.
    gStartupCommandsRun = true;
    if (!startup) banner += QStringLiteral("> ");
    // A host whose textOutput is null gets neither the banner nor the prompt joined to it; with no
    // host at all the banner is still shown.
    if (view != nullptr && (h == nullptr || h->textOutput != nullptr)) view->appendText(banner, false, false, true);
    ready_ = true;
    if (startup) {
        runCommand(session, services_.startupCommands);
        if (services_.afterCommand) services_.afterCommand();
        if (view != nullptr) view->writePrompt();
    }
}

// Only hides: the frame, its view and gCommandFrame stay as they are, unlike closeEvent, after
// which the frame is deleted.
void OVCmdDoc::onClose(QWidget* frame) {
    if (frame != nullptr) frame->hide();
    writeSetting(services_, "CmdWindowHidden", 1);
}

// ---- The frame ----

OVCmdFrame::OVCmdFrame(const CommandWindowServices& services) : services_(services) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Command Window"));
    doc_ = new OVCmdDoc(services_);
    view_ = new OVCmdView(services_, this);
    setWidget(view_);
    // "Close" hides the window; its close box closes it.
    closeAction_ = new QAction(QStringLiteral("&Close"), this);
    connect(closeAction_, &QAction::triggered, this, [this] { doc_->onClose(this); });
    gCommandFrame = this;
}

OVCmdFrame::~OVCmdFrame() {
    // Deletion comes later than closeEvent, so a newer frame may already be registered and must
    // not be cleared here.
    if (gCommandFrame == this) gCommandFrame = nullptr;
    // The view goes first: it unregisters the host's text output and keeps
    // the history.
    delete view_;
    view_ = nullptr;
    delete doc_;
}

void OVCmdFrame::closeEvent(QCloseEvent* event) {
    writeSetting(services_, "CmdWindowHidden", 1);
    // Cleared before the deferred deletion, so that commandFrame() stops returning a frame that is
    // on its way out.
    if (gCommandFrame == this) gCommandFrame = nullptr;
    QMdiSubWindow::closeEvent(event);
}

CommandFrame* openCommandWindow(QMdiArea* area, const CommandWindowServices& services) {
    auto* frame = new OVCmdFrame(services);
    if (area != nullptr) area->addSubWindow(frame);
    // Room for about 80 columns and 25 lines of the usual font.
    frame->resize(640, 420);
    frame->show();
    frame->view()->setFocus();
    frame->document()->onNewDocument(frame->view());
    return frame;
}

CommandFrame* commandFrame() { return gCommandFrame; }

void forgetStartupCommandsRun() { gStartupCommandsRun = false; }

}  // namespace orv::gui
