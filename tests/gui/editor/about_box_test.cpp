// The About box: its size, picture and texts, the block's lines without
// gap lines, and what closes it (a key, a click, a timer for a modeless
// box only).

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <QTimerEvent>

#include <algorithm>

#include "shell/app/about_box.h"

namespace {

using orv::gui::AboutTextPlacement;
using orv::gui::OVAboutBox;

void aboutDeleteLater() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

QImage aboutWhite(int height = orv::gui::kAboutBitmapHeight) {
    QImage image(orv::gui::kAboutBitmapWidth, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// The number of pixels darker than mid-grey in rows [top, bottom).
int aboutDarkPixels(const QImage& image, int top, int bottom) {
    int count = 0;
    for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) ++count;
        }
    }
    return count;
}

TEST(AboutBox, SizePictureAndTexts) {
    QPointer<OVAboutBox> box = orv::gui::showAboutBox(nullptr);
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->runsModally());
    EXPECT_EQ(box->size(), QSize(530, 365));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("About Orvaline"));
    EXPECT_EQ(box->bitmap().size(), QSize(520, 355));
    EXPECT_EQ(box->textFont().family(), QStringLiteral("Arial"));
    EXPECT_DOUBLE_EQ(box->textFont().pointSizeF(), 8.5);
    EXPECT_EQ(box->headline(), QStringLiteral("Orvaline 6.5"));
    EXPECT_EQ(box->block(), QStringLiteral("ZEM 7.5\r\nNumerical computation and the design of dynamic systems.\r\n"
                                           "Free to use, study and change; no warranty."));
    EXPECT_EQ(box->footer(), QStringLiteral("Halvorn"));

    // A full picture: x = (530 - 520) / 2 = 5 and y = (365 - 355) / 2 = 5;
    // every text ends at x + 505 = 510; the headline's baseline is y + 95,
    // the block's first y + 150, one line height apart, the footer y + 335.
    const QFontMetrics metrics(box->textFont(), box.data());
    const QList<AboutTextPlacement> texts = box->textPlacements();
    ASSERT_EQ(texts.size(), 5);
    const int baselines[] = {100, 155, 155 + metrics.height(), 155 + 2 * metrics.height(), 340};
    const QString expected[] = {QStringLiteral("Orvaline 6.5"), QStringLiteral("ZEM 7.5"),
                                QStringLiteral("Numerical computation and the design of dynamic systems."),
                                QStringLiteral("Free to use, study and change; no warranty."), QStringLiteral("Halvorn")};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(texts[i].text, expected[i]);
        EXPECT_EQ(texts[i].baseline, baselines[i]) << i;
        EXPECT_EQ(texts[i].x + metrics.horizontalAdvance(expected[i]), 510) << i;
    }

    // The painted box shows its picture at (5, 5).
    const QImage shown = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(530, 365));
    const QImage picture = box->bitmap().convertToFormat(QImage::Format_RGB32);
    for (const QPoint p : {QPoint(2, 2), QPoint(100, 150), QPoint(260, 4), QPoint(515, 352)}) {
        EXPECT_EQ(shown.pixel(p + QPoint(5, 5)), picture.pixel(p)) << p.x() << "," << p.y();
    }
    EXPECT_EQ(shown.pixel(1, 1), qRgb(255, 255, 255));
    box->close();
    aboutDeleteLater();
}

TEST(AboutBox, BlockLinesHaveNoGapLines) {
    const QString blocks[] = {
        QStringLiteral("A\r\n\r\nB"), QStringLiteral("A\r\nB"), QStringLiteral("A\n\nB"),
        QStringLiteral("\r\nA\rB\n"), QStringLiteral("A\r\r\n\nB\r\n"),
    };
    for (const QString& block : blocks) {
        OVAboutBox box(QString(), QString(), block, aboutWhite());
        const QFontMetrics metrics(box.textFont(), &box);
        const QList<AboutTextPlacement> texts = box.textPlacements();
        ASSERT_EQ(texts.size(), 2) << block.toStdString();
        EXPECT_EQ(texts[0].text, QStringLiteral("A"));
        EXPECT_EQ(texts[1].text, QStringLiteral("B"));
        EXPECT_EQ(texts[0].baseline, 155);
        EXPECT_EQ(texts[1].baseline, 155 + metrics.height());
    }

    // Painted: ink on the two lines and none where a third would be.
    OVAboutBox box(QString(), QString(), QStringLiteral("A\r\n\r\nB"), aboutWhite());
    const QFontMetrics metrics(box.textFont(), &box);
    const QImage shown = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int h = metrics.height();
    EXPECT_GT(aboutDarkPixels(shown, 155 - metrics.ascent(), 155 + metrics.descent()), 0);
    EXPECT_GT(aboutDarkPixels(shown, 155 + h - metrics.ascent(), 155 + h + metrics.descent()), 0);
    EXPECT_EQ(aboutDarkPixels(shown, 155 + h + metrics.descent(), 365), 0);
    EXPECT_EQ(aboutDarkPixels(shown, 0, 155 - metrics.ascent()), 0);
}

TEST(AboutBox, EmptyTextsPaintOnlyThePicture) {
    OVAboutBox box(QString(), QString(), QString(), aboutWhite());
    EXPECT_TRUE(box.textPlacements().isEmpty());
    const QImage shown = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(aboutDarkPixels(shown, 0, shown.height()), 0);
}

TEST(AboutBox, ABannerCentresTheTextsUnderIt) {
    // A picture 100 high: y = 10; the headline's point is x + (520 - w) / 2
    // at y + h + 20, the block starts at 395, the footer's point is
    // (530 - w) / 2 at y + 335; the texts are centred on their points.
    OVAboutBox box(QStringLiteral("Head"), QStringLiteral("Foot"), QStringLiteral("Line"), aboutWhite(100));
    const QFontMetrics metrics(box.textFont(), &box);
    const QList<AboutTextPlacement> texts = box.textPlacements();
    ASSERT_EQ(texts.size(), 3);
    const int wh = metrics.horizontalAdvance(QStringLiteral("Head"));
    const int wl = metrics.horizontalAdvance(QStringLiteral("Line"));
    const int wf = metrics.horizontalAdvance(QStringLiteral("Foot"));
    EXPECT_EQ(texts[0].baseline, 130);
    EXPECT_EQ(texts[0].x, 5 + (520 - wh) / 2 - wh / 2);
    EXPECT_EQ(texts[1].baseline, 395);
    EXPECT_EQ(texts[1].x, 5 + (520 - wl) / 2 - wl / 2);
    EXPECT_EQ(texts[2].baseline, 345);
    EXPECT_EQ(texts[2].x, (530 - wf) / 2 - wf / 2);
}

TEST(AboutBox, AKeyOrAClickClosesAModelessBox) {
    for (int how = 0; how < 3; ++how) {
        QPointer<OVAboutBox> box = new OVAboutBox(QStringLiteral("H"), QStringLiteral("F"), QStringLiteral("B"));
        box->show();
        if (how == 0) QTest::keyClick(box.data(), Qt::Key_A);
        else if (how == 1) QTest::keyClick(box.data(), Qt::Key_Escape);
        else QTest::mouseClick(box.data(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
        ASSERT_TRUE(box) << how;
        EXPECT_FALSE(box->isVisible()) << how;
        aboutDeleteLater();
        EXPECT_FALSE(box) << how;  // deleted itself
    }
    // A key that types nothing leaves it.
    QPointer<OVAboutBox> box = new OVAboutBox(QStringLiteral("H"), QStringLiteral("F"), QStringLiteral("B"));
    box->show();
    QTest::keyClick(box.data(), Qt::Key_Shift);
    EXPECT_TRUE(box->isVisible());
    delete box.data();
}

TEST(AboutBox, ATimerClosesAModelessBoxAndLeavesAModalOne) {
    QPointer<OVAboutBox> modeless = orv::gui::showAboutBox(nullptr);
    ASSERT_TRUE(modeless);
    QTimerEvent tick(12345);  // any timer
    QCoreApplication::sendEvent(modeless.data(), &tick);
    aboutDeleteLater();
    EXPECT_FALSE(modeless);

    OVAboutBox modal(QStringLiteral("H"), QStringLiteral("F"), QStringLiteral("B"));
    modal.setRunsModally(true);
    modal.setModal(true);
    modal.show();
    QCoreApplication::sendEvent(&modal, &tick);
    aboutDeleteLater();
    EXPECT_TRUE(modal.isVisible());
    // A click ends it with Cancel; it is not deleted (its owner is).
    modal.setResult(QDialog::Accepted);
    QTest::mouseClick(&modal, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_FALSE(modal.isVisible());
    EXPECT_EQ(modal.result(), QDialog::Rejected);
    // A key ends it as well.
    modal.show();
    modal.setResult(QDialog::Accepted);
    QTest::keyClick(&modal, Qt::Key_X);
    EXPECT_FALSE(modal.isVisible());
    EXPECT_EQ(modal.result(), QDialog::Rejected);
}

}  // namespace
