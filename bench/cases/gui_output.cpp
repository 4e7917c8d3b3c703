// Output in the graphical program's windows, on the offscreen Qt platform:
// commands run in a command window as Enter runs them (the time from Enter
// to the window painted with the new prompt), and 1 MB of KVN markup shown
// in a markup text-output window (the window's refresh and the paint that
// follows it).
//
//     gui_output_bench command "ZEM COMMAND" [RUNS]
//     gui_output_bench outputwindow SPANS [RUNS]
//
// Prints per run "BENCH seconds S" and, after the last, "BENCH chars N",
// the characters the window holds. bench/gui_output_bench.py runs it
// beside the terminal program running the same commands.
#include <QApplication>
#include <QMdiArea>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/io/search_path.h"
#include "shell/documents/command_view.h"
#include "shell/documents/command_window.h"
#include "shell/documents/output_window.h"
#include "shell/host/host.h"
#include "shell/host/text_output_windows.h"
#include "shell/session.h"

namespace {

double seconds() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Runs a command in the command window as Enter does, and lets the window
// paint what it shows.
double runInWindow(orv::gui::OVCmdView* view, const std::string& command) {
    QTextCursor c(view->document());
    c.movePosition(QTextCursor::End);
    c.insertText(QString::fromStdString(command));
    view->setTextCursor(c);
    QCoreApplication::processEvents();
    const double t = seconds();
    view->execute();
    view->viewport()->repaint();
    QCoreApplication::processEvents();
    return seconds() - t;
}

int commandCase(const std::string& command, int runs) {
    orv::Host host;
    if (orv::createHost(&host, int64_t(1) << 30, int64_t(4) << 30) != 0) {
        std::fprintf(stderr, "no host\n");
        return 1;
    }
    orv::Session session;
    session.host = &host;
    QMdiArea area;
    area.resize(900, 700);
    area.show();
    orv::gui::CommandWindowServices services;
    services.session = &session;
    orv::gui::CommandFrame* frame = orv::gui::openCommandWindow(&area, services);
    if (frame == nullptr || frame->view() == nullptr) {
        std::fprintf(stderr, "no command window\n");
        return 1;
    }
    frame->resize(800, 600);
    orv::gui::OVCmdView* view = frame->view();
    QCoreApplication::processEvents();
    for (int k = 0; k < runs; ++k) std::printf("BENCH seconds %.6f\n", runInWindow(view, command));
    std::printf("BENCH chars %d\n", view->textLength());
    std::fflush(stdout);
    delete frame;
    orv::endHostAtExit(&host);
    return 0;
}

int outputWindowCase(int spans, int runs) {
    std::string markup;
    for (int k = 0; k < spans; ++k) markup += "**bold** and text ";
    orv::TextOutputSlot* slot = orv::textOutputSlot(0);
    slot->used = true;
    slot->markup = true;
    if (orv::appendOutputBytes(&slot->buffer, markup.data(), int64_t(markup.size())) != 0) return 1;
    orv::gui::OutputView view(0, true);
    view.resize(480, 360);
    view.show();
    view.refreshTimer()->stop();
    QCoreApplication::processEvents();
    for (int k = 0; k < runs; ++k) {
        slot->changed = true;
        const double t = seconds();
        view.refresh();
        view.viewport()->repaint();
        QCoreApplication::processEvents();
        std::printf("BENCH seconds %.6f\n", seconds() - t);
    }
    std::printf("BENCH chars %d\n", view.document()->characterCount() - 1);
    std::fflush(stdout);
    orv::releaseTextOutputSlot(0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool command = argc >= 3 && std::strcmp(argv[1], "command") == 0;
    const bool output = argc >= 3 && std::strcmp(argv[1], "outputwindow") == 0;
    if (!command && !output) {
        std::fprintf(stderr, "usage: gui_output_bench command \"COMMAND\" [RUNS] | outputwindow SPANS [RUNS]\n");
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    if (command) return commandCase(argv[2], runs);
    return outputWindowCase(std::atoi(argv[2]), runs);
}
