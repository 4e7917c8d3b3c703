// The screen redraw of a figure against its PDF export: a line of 1e6
// points painted off screen into the 640 x 480 image of a figure view
// (shell/screen/screen_device.h), or exported as a 400 x 300 point PDF page
// (shell/export_command.h), on the offscreen Qt platform.
//
//     screen_redraw_bench screen|pdf [RUNS]
//
// Prints per run "BENCH paint S" (layout, redraw and drawing, as after a
// resize) and "BENCH repaint S" (the drawing alone), or "BENCH export S";
// then "BENCH setup_kb K", the peak resident memory after the figure was
// made and before any paint or export. bench/screen_bench.py runs it.
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/export_command.h"
#include "shell/host/host.h"
#include "shell/ov_host.h"
#include "shell/screen/screen_device.h"
#include "shell/session.h"

namespace {

double seconds() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

long peakKb() {
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "screen") != 0 && std::strcmp(argv[1], "pdf") != 0)) {
        std::fprintf(stderr, "usage: screen_redraw_bench screen|pdf [RUNS]\n");
        return 2;
    }
    const bool screen = std::strcmp(argv[1], "screen") == 0;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    orv::Host host;
    if (orv::createHost(&host, int64_t(1) << 30, int64_t(4) << 30) != 0 ||
        orv::installOVHost(&host, 640, 480, false) != 0) {
        std::fprintf(stderr, "no host\n");
        return 1;
    }
    orv::Session session;
    session.host = &host;
    if (orv::runCommand(&session, "figure; x = linspace(0, 100, 1e6); y = sin(x); plot(x, y);") != 0) {
        std::fprintf(stderr, "the figure failed\n");
        return 1;
    }
    const int64_t id = host.memory->currentInstance;
    std::printf("BENCH setup_kb %ld\n", peakKb());

    if (screen) {
        const QFont font = orv::gui::figureFontFromSettings("Arial", -11);
        QImage window(640, 480, QImage::Format_ARGB32_Premultiplied);
        for (int k = 0; k < runs; ++k) {
            // A fresh view: the first paint lays the instance out.
            orv::gui::ScreenBackBuffer buffer;
            int64_t w = 0, h = 0;
            QPainter target(&window);
            double t = seconds();
            orv::gui::drawInstanceOffscreen(&host.memory, id, &target, font, QRect(0, 0, 640, 480),
                                            QColor(240, 240, 240), &w, &h, &buffer);
            std::printf("BENCH paint %.6f\n", seconds() - t);
            t = seconds();
            orv::gui::drawInstanceOffscreen(&host.memory, id, &target, font, QRect(0, 0, 640, 480),
                                            QColor(240, 240, 240), &w, &h, &buffer);
            std::printf("BENCH repaint %.6f\n", seconds() - t);
            target.end();
        }
    } else {
        char folder[] = "/tmp/orv_screen_bench_XXXXXX";
        if (mkdtemp(folder) == nullptr) return 1;
        orv::ExportArguments a;
        a.file = std::string(folder) + "/line.pdf";
        for (int k = 0; k < runs; ++k) {
            int redraw = 0;
            const double t = seconds();
            const bool ok = orv::exportToFile(&host.memory, id, a, 1, &redraw);
            std::printf("BENCH export %.6f\n", seconds() - t);
            if (!ok) std::fprintf(stderr, "the export failed\n");
        }
        std::remove(a.file.c_str());
        rmdir(folder);
    }
    std::fflush(stdout);
    orv::endHostAtExit(&host);
    return 0;
}
