// The graphical program's block at the sizes its settings default to: a
// 1000-by-1000 matrix is shown and a line of 1e6 points is drawn at the
// first try, without the block growing. A figure made by a command that ran
// out of memory goes when the block grows, and the command's next run makes
// it again under the same number; after an error that is no overflow, or an
// overflow that could not grow the block, the figures stay.

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "figures/scale.h"
#include "ov/instance.h"
#include "ov/ov_memory.h"
#include "shell/app/app_settings.h"
#include "shell/documents/ov_view.h"
#include "tests/gui/figures/document_fixture.h"

namespace first_try_test {

using figure_test::DocumentFixture;
using orv::gui::OVDoc;

class DefaultBlock : public DocumentFixture {
protected:
    DefaultBlock() {
        const orv::gui::AppSettings defaults;
        blockMin_ = defaults.memMin;
        blockMax_ = defaults.memMax;
    }
};

TEST_F(DefaultBlock, ShowsAMatrixAndDrawsAMillionPointsAtTheFirstTry) {
    const int64_t before = orv::areaBytes(host_.memory);
    ASSERT_EQ(orv::runCommand(&session_, "disp(rand(1000))"), 0)
        << output_.text.left(300).toStdString();
    EXPECT_FALSE(output_.text.contains(QStringLiteral("overflow")));
    EXPECT_EQ(output_.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 1000);
    EXPECT_EQ(output_.text.simplified().count(QLatin1Char(' ')) + 1, 1000000);

    output_.text.clear();
    ASSERT_EQ(orv::runCommand(&session_, "figure; plot(1:1e6, rand(1, 1e6))"), 0)
        << output_.text.toStdString();
    EXPECT_TRUE(output_.text.isEmpty()) << output_.text.toStdString();
    EXPECT_EQ(orv::areaBytes(host_.memory), before);
    const QList<OVDoc*> docs = orv::gui::ovDocuments();
    ASSERT_EQ(docs.size(), 1);
    OVDoc* doc = docs[0];
    EXPECT_TRUE(doc->windowTitle().startsWith(QStringLiteral("Figure ")));
    orv::gui::updateInstanceWindows();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(doc->view()->window()));
    doc->view()->repaint();
    const QImage& image = doc->view()->backBuffer().image;
    ASSERT_FALSE(image.isNull());
    // The line of random values fills the plot: inside the data range
    // nearly every pixel is the line's.
    const orv::OVInstance* r = orv::findInstance(host_.memory, doc->instanceId());
    ASSERT_NE(r, nullptr);
    double x[2] = {1.0e5, 9.0e5};
    double y[2] = {0.1, 0.9};
    double px[2] = {0, 0};
    double py[2] = {0, 0};
    orv::mapToPixels(r->subplots[0].scale, x, y, nullptr, 2, px, py, nullptr);
    const QRect inside = QRect(QPoint(int(px[0]), int(py[1])), QPoint(int(px[1]), int(py[0])))
                             .normalized()
                             .intersected(image.rect());
    ASSERT_GT(inside.width(), 50);
    ASSERT_GT(inside.height(), 50);
    int64_t dark = 0;
    for (int v = inside.top(); v <= inside.bottom(); ++v) {
        for (int u = inside.left(); u <= inside.right(); ++u) {
            if (image.pixelColor(u, v).lightness() < 200) ++dark;
        }
    }
    EXPECT_GT(dark, int64_t(inside.width()) * inside.height() * 9 / 10);
}

// A block of 64 MiB that may grow to 512 MiB.
class GrowingBlock : public DocumentFixture {
protected:
    GrowingBlock() {
        blockMin_ = int64_t(64) << 20;
        blockMax_ = int64_t(512) << 20;
    }
    static QList<OVDoc*> docs() { return orv::gui::ovDocuments(); }
    static void closeAll() {
        for (OVDoc* doc : orv::gui::ovDocuments()) delete doc->frame();
    }
};

TEST_F(GrowingBlock, FiguresOfACommandThatRanOutOfMemoryGoAndComeBackAtTheNextRun) {
    // A figure shown and closed: its number tells the next one's.
    ASSERT_EQ(orv::runCommand(&session_, "figure;"), 0) << output_.text.toStdString();
    ASSERT_EQ(docs().size(), 1);
    const QString title = docs()[0]->windowTitle();
    ASSERT_TRUE(title.startsWith(QStringLiteral("Figure ")));
    const int shown = title.mid(7).toInt();
    closeAll();

    // 1:1e6 overflows the data stack of the first block: the block grows,
    // and the figure the command made goes.
    const int64_t before = orv::areaBytes(host_.memory);
    output_.text.clear();
    EXPECT_NE(orv::runCommand(&session_, "figure; plot(1:1e6, rand(1, 1e6))"), 0);
    EXPECT_TRUE(output_.text.contains(QStringLiteral("OV memory expanded to")))
        << output_.text.toStdString();
    EXPECT_GT(orv::areaBytes(host_.memory), before);
    EXPECT_TRUE(docs().isEmpty());
    EXPECT_EQ(host_.memory->currentInstance, -1);

    // The next run fits; its figure has the number the failed run had.
    output_.text.clear();
    ASSERT_EQ(orv::runCommand(&session_, "figure; plot(1:1e6, rand(1, 1e6))"), 0)
        << output_.text.toStdString();
    ASSERT_EQ(docs().size(), 1);
    EXPECT_EQ(docs()[0]->windowTitle(), QStringLiteral("Figure %1").arg(shown + 1));
    EXPECT_NE(orv::findInstance(host_.memory, docs()[0]->instanceId()), nullptr);
}

TEST_F(GrowingBlock, FiguresStayAfterOtherErrorsAndWhenTheBlockCannotGrow) {
    struct Case {
        const char* command;
        bool mayGrow;
        bool grows;
        int figuresAfter;
    } cases[] = {
        {"figure; error('no');", true, false, 1},
        // No growth: nothing to run again.
        {"figure; figure; x = zeros(1, 1e9);", false, false, 2},
        {"figure; figure; x = zeros(1, 1e9);", true, true, 0},
        {"figure; plot(1:10); figure; x = zeros(1, 1e9);", true, true, 0},  // drawn ones too
    };
    for (const Case& c : cases) {
        closeAll();
        host_.memMax = c.mayGrow ? blockMax_ : host_.size;
        const int64_t before = orv::areaBytes(host_.memory);
        output_.text.clear();
        EXPECT_NE(orv::runCommand(&session_, c.command), 0) << c.command;
        EXPECT_EQ(orv::areaBytes(host_.memory) > before, c.grows) << c.command;
        EXPECT_EQ(docs().size(), c.figuresAfter) << c.command << ": " << output_.text.toStdString();
        for (OVDoc* doc : docs()) {
            EXPECT_NE(orv::findInstance(host_.memory, doc->instanceId()), nullptr) << c.command;
        }
    }
    closeAll();
    EXPECT_EQ(host_.memory->instanceCount, 0);
}

// A block of 64 MiB at its largest: it cannot grow, and after an overflow
// its areas are rearranged instead (the same runtime as the terminal's).
// Each failed run says so and leaves no figure; a later run fits, in the
// same block, and its figure is drawn.
class FixedBlock : public GrowingBlock {
protected:
    FixedBlock() {
        blockMin_ = int64_t(64) << 20;
        blockMax_ = blockMin_;
    }
};

TEST_F(FixedBlock, AnOverflowRearrangesTheAreasAndTheCommandFitsLater) {
    const int64_t before = orv::areaBytes(host_.memory);
    const int64_t size = host_.size;
    const char* command = "figure; plot(1:1e6, rand(1, 1e6))";
    int rc = 1;
    int runs = 0;
    for (; runs < 6 && rc != 0; ++runs) {
        output_.text.clear();
        rc = orv::runCommand(&session_, command);
        if (rc != 0) {
            EXPECT_TRUE(output_.text.contains(QStringLiteral("OV memory repartitioned: ")))
                << runs << ": " << output_.text.toStdString();
            EXPECT_FALSE(output_.text.contains(QStringLiteral("expanded")))
                << output_.text.toStdString();
            EXPECT_TRUE(docs().isEmpty()) << runs;
        }
    }
    ASSERT_EQ(rc, 0) << output_.text.toStdString();
    EXPECT_GT(runs, 1);
    EXPECT_EQ(host_.size, size);
    EXPECT_EQ(orv::areaBytes(host_.memory), before);
    ASSERT_EQ(docs().size(), 1);
    OVDoc* doc = docs()[0];
    orv::gui::updateInstanceWindows();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(doc->view()->window()));
    doc->view()->repaint();
    EXPECT_FALSE(doc->view()->backBuffer().image.isNull());
    // A command that the whole block cannot hold: refused, nothing moves.
    output_.text.clear();
    EXPECT_NE(orv::runCommand(&session_, "x = zeros(1, 1e8);"), 0);
    EXPECT_FALSE(output_.text.contains(QStringLiteral("OV memory"))) << output_.text.toStdString();
    closeAll();
}

}  // namespace first_try_test
