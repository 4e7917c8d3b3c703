// Export Graphics As...: the save dialog, the options dialog with its
// ranges and settings, EPS and PDF files the tools accept, a PDF equal in
// text to the terminal's "::export" of the same figure, the device and the
// window layout put back (the window shows the same image before and
// after), and a failing export that keeps the old file.

#include <QDialog>
#include <QLineEdit>

#include <csignal>
#include <sys/resource.h>

#include <QImage>
#include <QPrinter>
#include <QTest>

#include "figures/device.h"
#include "ov/layout.h"
#include "shell/documents/ov_view.h"
#include "shell/screen/screen_device.h"
#include "shell/app/app_dialogs.h"
#include "shell/documents/graphics_export.h"
#include "tests/gui/figures/print_copy_export_fixture.h"

namespace {

using namespace figure_test;
using orv::OVMemory;

// A dialog reply that types the three sizes and presses OK as often as it
// takes (a refused value keeps the dialog open): answers the result.
std::function<int(QDialog*)> typeSizes(const QStringList& attempts) {
    return [attempts](QDialog* d) {
        auto* dialog = dynamic_cast<orv::gui::EPSDialog*>(d);
        if (dialog == nullptr) return int(QDialog::Rejected);
        for (const QString& attempt : attempts) {
            const QStringList v = attempt.split(QLatin1Char(' '));
            dialog->widthEdit()->setText(v.value(0));
            dialog->heightEdit()->setText(v.value(1));
            dialog->fontSizeEdit()->setText(v.value(2));
            dialog->accept();
            if (dialog->result() == QDialog::Accepted) return int(QDialog::Accepted);
        }
        return int(QDialog::Rejected);
    };
}

TEST_F(PrintCopyExport, ExportDialogRangesAndSettings) {
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    // Presets: the defaults.
    orv::gui::EPSDialog fresh(400, 300, 9);
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("Graphics export options"));
    // 18001 is refused with the range named, 18000 accepted.
    chooseFile(path("a.pdf"));
    prompter_.dialogReplies.push_back(typeSizes({"18001 300 9", "18000 0 9", "18000 300 1001", "18000 300 1000"}));
    orv::gui::onExportGraphics(doc);
    const QStringList shown = messages();
    ASSERT_EQ(shown.size(), 3) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown[0].endsWith(QStringLiteral("Please enter an integer between 1 and 18000.")));
    EXPECT_TRUE(shown[1].endsWith(QStringLiteral("Please enter an integer between 1 and 18000.")));
    EXPECT_TRUE(shown[2].endsWith(QStringLiteral("Please enter an integer between 1 and 1000.")));
    EXPECT_TRUE(prompter_.calls.contains(
        QStringLiteral("save|Export Graphics As||EPS file (*.eps);;PDF file (*.pdf)")));
    EXPECT_TRUE(prompter_.calls.contains(QStringLiteral("dialog|Graphics export options")));
    // The confirmed sizes are kept and preset the next time.
    const std::string& key = orv::gui::ovDocServices().settingsKey;
    EXPECT_EQ(store_->readInt(key, "EPSWidth", 0), 18000);
    EXPECT_EQ(store_->readInt(key, "EPSHeight", 0), 300);
    EXPECT_EQ(store_->readInt(key, "EPSFontSize", 0), 1000);
    EXPECT_EQ(readFile(path("a.pdf")).left(8), QByteArray("%PDF-1.5"));
    chooseFile(path("b.pdf"));
    QStringList presets;
    prompter_.dialogReplies.push_back([&presets](QDialog* d) {
        auto* dialog = dynamic_cast<orv::gui::EPSDialog*>(d);
        presets << dialog->widthEdit()->text() << dialog->heightEdit()->text() << dialog->fontSizeEdit()->text();
        return int(QDialog::Rejected);
    });
    orv::gui::onExportGraphics(doc);
    EXPECT_EQ(presets, QStringList({"18000", "300", "1000"}));
    EXPECT_FALSE(QFile::exists(path("b.pdf")));  // cancelled: nothing written
    // Cancel in the save dialog: no options dialog at all.
    prompter_.calls.clear();
    orv::gui::onExportGraphics(doc);
    EXPECT_FALSE(prompter_.calls.contains(QStringLiteral("dialog|Graphics export options")));

    EXPECT_TRUE(orv::gui::parseIntegerField(QStringLiteral(" 12 "), 1, 18000, nullptr));
    for (const char* bad : {"", "x", "1.5", "0", "18001", "99999999999"})
        EXPECT_FALSE(orv::gui::parseIntegerField(QString::fromLatin1(bad), 1, 18000, nullptr)) << bad;
}

TEST_F(PrintCopyExport, ExportWritesFilesTheToolsAccept) {
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    OVMemory* m = host_.memory;
    const orv::DeviceOps* deviceBefore = m->device;
    const intptr_t contextBefore = m->deviceContext;
    double rectBefore[4];
    std::copy(std::begin(orv::findInstance(m, doc->instanceId())->rect),
              std::end(orv::findInstance(m, doc->instanceId())->rect), rectBefore);

    // "f.eps": EPS; "f.EPS" and a name without extension chosen as PDF.
    for (const char* name : {"f.eps", "f.pdf", "f.EPS"}) {
        chooseFile(path(name));
        prompter_.dialogReplies.push_back(typeSizes({"400 300 9"}));
        orv::gui::onExportGraphics(doc);
    }
    chooseFile(path("plain"));
    prompter_.dialogReplies.push_back(typeSizes({"400 300 9"}));
    orv::gui::onExportGraphics(doc);
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
    EXPECT_TRUE(readFile(path("f.eps")).startsWith("%!PS-Adobe-3.0 EPSF-3.0"));
    EXPECT_TRUE(readFile(path("f.pdf")).startsWith("%PDF-1.5"));
    EXPECT_TRUE(readFile(path("f.EPS")).startsWith("%PDF-1.5"));
    EXPECT_TRUE(readFile(path("plain.eps")).startsWith("%!PS-Adobe-3.0 EPSF-3.0"));

    // The pair and the window layout are back.
    m = host_.memory;
    EXPECT_EQ(m->device, deviceBefore);
    EXPECT_EQ(m->deviceContext, contextBefore);
    const orv::OVInstance* r = orv::findInstance(m, doc->instanceId());
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r->rect[i], rectBefore[i]) << i;

    if (haveTool("gs")) {
        EXPECT_EQ(runTool(QStringLiteral("gs"),
                          {"-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-sDEVICE=png16m", "-o",
                           path("p.png"), path("f.eps")}),
                  0);
        EXPECT_TRUE(QFile::exists(path("p.png")));
    }
    if (haveTool("qpdf")) {
        QByteArray report;
        EXPECT_EQ(runTool(QStringLiteral("qpdf"), {"--check", path("f.pdf")}, &report), 0) << report.constData();
    }
    // The same text as the terminal's export of the same file.
    if (haveTool("pdftotext")) {
        const QByteArray ours = pdfText(path("f.pdf"));
        EXPECT_TRUE(ours.contains("Values")) << ours.constData();
        const QByteArray script = "::export " + QFile::encodeName(path("t.pdf")) + " 400 300 9\n";
        QByteArray out;
        ASSERT_EQ(runTool(QStringLiteral(ORV_ORVALINE_BINARY), {fixture("fixture.ov")}, &out, script,
                          dir_.path()),
                  0)
            << out.constData();
        ASSERT_TRUE(QFile::exists(path("t.pdf")));
        EXPECT_EQ(ours, pdfText(path("t.pdf")));
    }
}

// After an export the window shows the figure laid out for itself again:
// its next paint gives the very image it gave before, also when the figure
// is laid out between the export and that paint (the screen table current
// without a drawing, as for a program's figure between paints) and when a
// font was chosen without a drawing before, or the figure was printed
// before (which puts the screen's table back as it ends). The figures: a program's Bode
// figure with two subplots and the labels "|G| dB" and "phase (deg)" (which
// need their margins), a figure of an OV file, one with a title; each
// exported as EPS and as PDF, with a small and a large font, twice in a row.
TEST_F(PrintCopyExport, TheWindowShowsTheSameImageAfterAnExport) {
    host_.memory->createWindow = orv::gui::createFigureWindow;
    struct Figure {
        const char* name;
        const char* command;  // a program's figure, or
        const char* file;     // an OV file
    };
    const Figure figures[] = {
        {"Bode subplots",
         "figure; subplot(211); bodemag(1, [1 0.5 1]); label('w', '|G| dB'); subplot(212); "
         "bodephase(1, [1 0.5 1]); label('w', 'phase (deg)');",
         nullptr},
        {"OV file", nullptr, "fixture.ov"},
        {"title and labels",
         "figure; plot(1:10, (1:10).^2); title('Squares of the numbers'); label('n', 'n^2 (units)');", nullptr},
    };
    enum class Before { Nothing, FontWithoutDrawing, Printed };
    struct Export {
        const char* file;
        bool pdf;
        int32_t fontSize;
        Before before;
    };
    const Export exports[] = {
        {"e.eps", false, 9, Before::Nothing},           {"e.pdf", true, 9, Before::Nothing},
        {"big.eps", false, 40, Before::FontWithoutDrawing}, {"big.pdf", true, 40, Before::FontWithoutDrawing},
        {"p.pdf", true, 9, Before::Printed},            {"p.eps", false, 12, Before::Printed},
        {"again.pdf", true, 9, Before::Nothing},
    };
    for (const Figure& f : figures) {
        SCOPED_TRACE(f.name);
        OVDoc* doc = nullptr;
        if (f.command != nullptr) {
            const int before = int(orv::gui::ovDocuments().size());
            ASSERT_EQ(orv::runCommand(&session_, f.command), 0) << output_.text.toStdString();
            orv::gui::updateInstanceWindows();
            ASSERT_EQ(int(orv::gui::ovDocuments().size()), before + 1);
            doc = orv::gui::ovDocuments().last();
        } else {
            doc = open(f.file);
        }
        ASSERT_NE(doc, nullptr);
        orv::gui::OVView* view = doc->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
        view->repaint();
        view->repaint();
        const QImage before = view->backBuffer().image.copy();
        ASSERT_FALSE(before.isNull());
        for (const Export& e : exports) {
            SCOPED_TRACE(e.file);
            if (e.before == Before::FontWithoutDrawing) {
                // A large bold serif chosen while nothing was drawn.
                orv::gui::screenDeviceOps().selectFont("DejaVu Serif", 40, 1, nullptr, 0);
            } else if (e.before == Before::Printed) {
                QPrinter printer(QPrinter::HighResolution);
                printer.setOutputFormat(QPrinter::PdfFormat);
                printer.setOutputFileName(path("printed.pdf"));
                ASSERT_TRUE(orv::gui::printDocument(doc, &printer));
            }
            ASSERT_TRUE(orv::gui::exportGraphics(doc, path(e.file), e.pdf, 400, 300, e.fontSize));
            // The screen's table is current, with its own numbers.
            EXPECT_EQ(host_.memory->device, &orv::gui::screenDeviceOps());
            EXPECT_EQ(orv::gui::screenDeviceOps().textMarginX, 8);
            // Laid out between the export and the next paint, through the
            // device then current, without a drawing.
            ASSERT_EQ(host_.memory->deviceContext, 0);
            orv::drawInstance(&host_.memory, doc->instanceId(), true);
            host_.ctx = orv::engineOf(host_.memory);
            QTest::qWait(20);
            view->repaint();
            const QImage after = view->backBuffer().image;
            ASSERT_EQ(after.size(), before.size());
            int differing = 0;
            for (int y = 0; y < before.height(); ++y) {
                for (int x = 0; x < before.width(); ++x) differing += before.pixel(x, y) != after.pixel(x, y);
            }
            EXPECT_EQ(differing, 0);
        }
        EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
    }
}

TEST_F(PrintCopyExport, FailedExportKeepsTheOldFile) {
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    // The old file, and a file-size limit that the export cannot stay under.
    const QByteArray old(100, 'o');
    {
        QFile f(path("old.pdf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = orv::gui::exportGraphics(doc, path("old.pdf"), true, 400, 300, 9);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_TRUE(messages().join('\n').endsWith(QStringLiteral("Cannot write EPS file"))) << messages().join('\n').toStdString();
    EXPECT_EQ(readFile(path("old.pdf")), old);
    // No temporary left beside it.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList({"old.pdf"}));
    // A folder that does not exist.
    prompter_.calls.clear();
    EXPECT_FALSE(orv::gui::exportGraphics(doc, path("missing/f.eps"), false, 400, 300, 9));
    EXPECT_EQ(messages().size(), 1);
}

}  // namespace
