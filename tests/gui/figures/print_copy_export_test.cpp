// Printing a figure (to a PDF file through QPrinter, and through the Print
// command's dialog), and Copy: an SVG and a PNG of the figure or of its one
// selected subplot on the clipboard, the window layout kept.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPrinter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTest>

#include <cmath>

#include "ov/instance.h"
#include "ov/layout.h"
#include "shell/documents/ov_view.h"
#include "tests/gui/figures/print_copy_export_fixture.h"

namespace {

using namespace figure_test;
using orv::gui::OVDoc;
using orv::gui::OVView;

// Paints a document's view once (the instance laid out for the window
// through the screen device).
OVDoc* pcePainted(OVDoc* doc) {
    if (doc == nullptr || doc->view() == nullptr) return nullptr;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(doc->view()->window()));
    doc->view()->repaint();
    return doc;
}

orv::OVInstance* pceInstance(orv::OVMemory* memory, OVDoc* doc) { return orv::findInstance(memory, doc->instanceId()); }

// True when the instance is laid out on (0, width, 0, height).
bool pceLaidOutFor(orv::OVMemory* memory, OVDoc* doc, int width, int height) {
    const orv::OVInstance* r = pceInstance(memory, doc);
    return r != nullptr && r->rect[0] == 0 && r->rect[1] == width && r->rect[2] == 0 && r->rect[3] == height;
}

// The page count of pdfinfo's report; -1 without one.
int pcePageCount(const QByteArray& info) {
    const QRegularExpressionMatch pages =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(info));
    return pages.hasMatch() ? pages.captured(1).toInt() : -1;
}

TEST_F(PrintCopyExport, PrintingToAPdfFileGivesOnePageWithTheTitle) {
    OVDoc* doc = pcePainted(open("view_figure.ov"));
    ASSERT_NE(doc, nullptr);
    OVView* view = doc->view();
    ASSERT_TRUE(pceLaidOutFor(host_.memory, doc, view->width(), view->height()));
    const QString pdf = path("printed.pdf");
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        ASSERT_TRUE(orv::gui::printDocument(doc, &printer));
        // Laid out on the printer's page.
        const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
        EXPECT_TRUE(pceLaidOutFor(host_.memory, doc, page.width(), page.height()));
        EXPECT_GT(page.width(), 2 * view->width());
    }
    // The next paint lays the instance out for the window again.
    EXPECT_EQ(view->drawnWidth(), 1);
    EXPECT_EQ(view->drawnHeight(), 1);
    view->repaint();
    EXPECT_EQ(view->drawnWidth(), view->width());
    EXPECT_EQ(view->drawnHeight(), view->height());
    EXPECT_TRUE(pceLaidOutFor(host_.memory, doc, view->width(), view->height()));
    // The screen table is current again, without a drawing.
    EXPECT_EQ(host_.memory->device, &orv::gui::screenDeviceOps());
    EXPECT_EQ(host_.memory->deviceContext, 0);
    if (!haveTool("pdfinfo") || !haveTool("pdftotext")) GTEST_SKIP() << "pdfinfo or pdftotext missing";
    QByteArray info;
    ASSERT_EQ(runTool(QStringLiteral("pdfinfo"), {pdf}, &info), 0) << info.toStdString();
    EXPECT_EQ(pcePageCount(info), 1) << info.toStdString();
    EXPECT_TRUE(pdfText(pdf).contains("Vertex Title")) << pdfText(pdf).toStdString();
}

TEST_F(PrintCopyExport, PrintCommandAsksAndPrintsOnlyWhenConfirmed) {
    OVDoc* doc = pcePainted(open("view_figure.ov"));
    ASSERT_NE(doc, nullptr);
    // Cancelled: nothing written.
    const QString cancelled = path("cancelled.pdf");
    prompter_.printReplies.push_back({false, cancelled});
    ASSERT_TRUE(doc->view()->onCommand(orv::gui::kIdViewPrint));
    EXPECT_FALSE(QFile::exists(cancelled));
    // Confirmed: printed on the chosen printer (a PDF file here).
    const QString pdf = path("command.pdf");
    prompter_.printReplies.push_back({true, pdf});
    ASSERT_TRUE(doc->view()->onCommand(orv::gui::kIdViewPrint));
    EXPECT_EQ(prompter_.calls.filter(QStringLiteral("print")).size(), 2);
    ASSERT_TRUE(QFile::exists(pdf));
    if (!haveTool("pdfinfo") || !haveTool("pdftotext")) GTEST_SKIP() << "pdfinfo or pdftotext missing";
    QByteArray info;
    ASSERT_EQ(runTool(QStringLiteral("pdfinfo"), {pdf}, &info), 0) << info.toStdString();
    EXPECT_EQ(pcePageCount(info), 1) << info.toStdString();
    EXPECT_TRUE(pdfText(pdf).contains("Vertex Title")) << pdfText(pdf).toStdString();
}

TEST_F(PrintCopyExport, CopyOfOneSelectedSubplotOffersAnSvgOfItsSizeAndAPng) {
    OVDoc* doc = pcePainted(open("view_four.ov"));
    ASSERT_NE(doc, nullptr);
    OVView* view = doc->view();
    orv::OVInstance* r = pceInstance(host_.memory, doc);
    ASSERT_EQ(r->gridRows * r->gridCols, 4);
    r->selection = 0x2;
    ASSERT_EQ(orv::singleSelectedSubplot(&host_.memory, doc->instanceId()), 1);
    const double* o = r->subplots[1].scale.outerRect;
    const double width = o[1] - o[0];
    const double height = o[3] - o[2];
    // A quarter of the window, roughly.
    ASSERT_LT(width, 0.6 * view->width());
    ASSERT_LT(height, 0.6 * view->height());
    QGuiApplication::clipboard()->clear();

    ASSERT_TRUE(view->onCommand(orv::gui::kIdViewCopy));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->hasFormat(QStringLiteral("image/svg+xml")));
    const QByteArray svg = data->data(QStringLiteral("image/svg+xml"));
    EXPECT_TRUE(svg.contains("<title>Orvaline</title>")) << svg.left(400).toStdString();
    QSvgRenderer renderer(svg);
    ASSERT_TRUE(renderer.isValid());
    EXPECT_NEAR(renderer.viewBoxF().width(), width, 1.0);
    EXPECT_NEAR(renderer.viewBoxF().height(), height, 1.0);
    // Something is drawn: the subplot's line and frame.
    EXPECT_TRUE(svg.contains("<path") || svg.contains("<polyline")) << svg.size();

    ASSERT_TRUE(data->hasFormat(QStringLiteral("image/png")));
    QImage png;
    ASSERT_TRUE(png.loadFromData(data->data(QStringLiteral("image/png")), "PNG"));
    EXPECT_NEAR(png.width(), width, 1.0);
    EXPECT_NEAR(png.height(), height, 1.0);
    int drawn = 0;
    for (int y = 0; y < png.height(); ++y) {
        for (int x = 0; x < png.width(); ++x) drawn += png.pixelColor(x, y).lightness() < 200 ? 1 : 0;
    }
    EXPECT_GT(drawn, 50);

    // The window layout afterwards, with the screen table current.
    EXPECT_TRUE(pceLaidOutFor(host_.memory, doc, view->width(), view->height()));
    EXPECT_EQ(host_.memory->device, &orv::gui::screenDeviceOps());
    EXPECT_EQ(host_.memory->deviceContext, 0);
    EXPECT_EQ(orv::gui::screenDeviceOps().textMarginX, 8);
}

TEST_F(PrintCopyExport, CopyWithoutSelectionOffersTheWholeFigure) {
    OVDoc* doc = pcePainted(open("view_four.ov"));
    ASSERT_NE(doc, nullptr);
    OVView* view = doc->view();
    pceInstance(host_.memory, doc)->selection = 0;
    ASSERT_EQ(orv::singleSelectedSubplot(&host_.memory, doc->instanceId()), -1);
    ASSERT_TRUE(view->onCommand(orv::gui::kIdViewCopy));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    QSvgRenderer renderer(data->data(QStringLiteral("image/svg+xml")));
    ASSERT_TRUE(renderer.isValid());
    EXPECT_NEAR(renderer.viewBoxF().width(), view->width(), 1.0);
    EXPECT_NEAR(renderer.viewBoxF().height(), view->height(), 1.0);
}

}  // namespace
