/*
 * Draws the About picture, works out where the three texts go, and runs the dialog that paints
 * them and closes itself. The layout comes from a plain function of sizes, texts and font metrics,
 * and it is asked anew at each paint, so no position is stored that could go stale. Closing splits
 * on runsModally_: a modal run ends through QDialog::reject, while a modeless box is hidden and
 * deleted later by destroyBox. The factory at the end leaves the box modeless and starts its
 * timer, and that pair is what makes it disappear unattended.
 */
#include "shell/app/about_box.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

#include "engine/version.h"

namespace orv::gui {

namespace {

// A picture lower than this is a banner.
constexpr int kShortBitmap = 200;

// The function gets t from 0 to 1 and its result is scaled so that 1 is the top edge of the area,
// 0 the middle and -1 the bottom. With the plot area used below (top 48, height 250) a result of 1
// gives 173 - 125 = 48. Nothing is clipped, so a result above 1 is drawn outside the area.
void drawCurve(QPainter* p, const QRectF& area, const QColor& colour, double (*f)(double)) {
    QPainterPath path;
    const int steps = 120;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        const QPointF point(area.left() + t * area.width(), area.center().y() - f(t) * area.height() / 2);
        if (i == 0) path.moveTo(point);
        else path.lineTo(point);
    }
    p->setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->drawPath(path);
}

}  // namespace

QImage aboutBitmap() {
    QImage image(kAboutBitmapWidth, kAboutBitmapHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A panel of plotted responses on the left; the right stays white for
    // the texts.
    const QRectF panel(14, 28, 180, 290);
    QLinearGradient shade(panel.topLeft(), panel.bottomLeft());
    shade.setColorAt(0, QColor(0xe3, 0xec, 0xf8));
    shade.setColorAt(1, QColor(0xfa, 0xfc, 0xff));
    p.fillRect(panel, shade);
    p.setPen(QPen(QColor(0xc8, 0xd3, 0xe2), 1));
    // The grid starts at 1 and stops before the last division because the outer edges belong to
    // the border, which is drawn after the curves and so stays on top of them.
    for (int i = 1; i < 8; ++i) {
        const double x = panel.left() + panel.width() * i / 8;
        p.drawLine(QPointF(x, panel.top()), QPointF(x, panel.bottom()));
    }
    for (int i = 1; i < 12; ++i) {
        const double y = panel.top() + panel.height() * i / 12;
        p.drawLine(QPointF(panel.left(), y), QPointF(panel.right(), y));
    }
    // The margin leaves room for overshoot: the second curve peaks near 1.06, about 8 pixels above
    // this area, and still stays inside the panel.
    const QRectF plot = panel.adjusted(8, 20, -8, -20);
    drawCurve(&p, plot, QColor(0x2f, 0x6d, 0xb5),
              [](double t) { return std::exp(-3.2 * t) * std::cos(24 * t); });
    drawCurve(&p, plot, QColor(0xe0, 0x7b, 0x22),
              [](double t) { return 0.8 - 0.8 * std::exp(-5 * t) * (std::cos(14 * t) + 0.35 * std::sin(14 * t)); });
    drawCurve(&p, plot, QColor(0x3c, 0x8d, 0x4f), [](double t) { return -0.6 + 1.2 * t * t * (3 - 2 * t) - 0.6 * t; });
    p.setPen(QPen(QColor(0x4a, 0x4a, 0x4a), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(panel);
    // Bars along the top and the bottom.
    p.fillRect(QRectF(0, 0, kAboutBitmapWidth, 8), QColor(0x2f, 0x6d, 0xb5));
    p.fillRect(QRectF(0, kAboutBitmapHeight - 5, kAboutBitmapWidth, 5), QColor(0x2f, 0x6d, 0xb5));
    // A rule under the headline's place.
    p.fillRect(QRectF(300, 108, 205, 2), QColor(0xe0, 0x7b, 0x22));
    // The painter has to let go of the image before it is returned; it would otherwise still be
    // active on it while the result is handed over.
    p.end();
    return image;
}

QString aboutHeadline() { return QString::fromLatin1(zem::kProductVersion); }

QString aboutBlock() {
    QString block = QString::fromLatin1(zem::getEngineVersion());
    block += QStringLiteral("\r\n");
    block += QString::fromLatin1(zem::kProductNotice1);
    block += QStringLiteral("\r\n");
    block += QString::fromLatin1(zem::kProductNotice2);
    return block;
}

QString aboutFooter() { return QStringLiteral("Halvorn"); }

// For the box's 530 x 365 and a picture 355 high, x and y are both 5. The baselines are then 100
// for the headline, 155 for the first line of the block and 340 for the footer, and each text ends
// at 510, where the rule drawn in aboutBitmap ends too. The metrics must belong to the font used
// for painting, or the right edges no longer line up.
QList<AboutTextPlacement> aboutTextPlacements(int clientWidth, int clientHeight, int bitmapHeight,
                                              const QString& headline, const QString& block,
                                              const QString& footer, const QFontMetrics& metrics) {
    QList<AboutTextPlacement> out;
    const bool isShort = bitmapHeight < kShortBitmap;
    const int x = (clientWidth - kAboutBitmapWidth) / 2;
    const int y = isShort ? 10 : (clientHeight - kAboutBitmapHeight) / 2;
    // With a banner the texts are centred on their points, otherwise they
    // start there.
    auto place = [&](const QString& text, int px, int baseline) {
        const int w = metrics.horizontalAdvance(text);
        out.append({text, isShort ? px - w / 2 : px, baseline});
    };
    if (!headline.isEmpty()) {
        const int w = metrics.horizontalAdvance(headline);
        if (isShort) place(headline, x + (kAboutBitmapWidth - w) / 2, y + bitmapHeight + 20);
        else place(headline, x + 505 - w, y + 95);
    }
    if (!block.isEmpty()) {
        int baseline = isShort ? 395 : y + 150;
        // Each round skips a run of CR and LF and then takes the characters up to the next one.
        // "A\r\n\r\nB" thus gives two lines, A and B, one line height apart.
        qsizetype i = 0;
        const qsizetype n = block.size();
        while (i < n) {
            while (i < n && (block[i] == QLatin1Char('\r') || block[i] == QLatin1Char('\n'))) ++i;
            // Reached when the block ends in line ends; going on would place an empty line.
            if (i >= n) break;
            qsizetype end = i;
            while (end < n && block[end] != QLatin1Char('\r') && block[end] != QLatin1Char('\n')) ++end;
            const QString line = block.mid(i, end - i);
            const int w = metrics.horizontalAdvance(line);
            place(line, isShort ? x + (kAboutBitmapWidth - w) / 2 : x + 505 - w, baseline);
            baseline += metrics.height();
            i = end;
        }
    }
    if (!footer.isEmpty()) {
        const int w = metrics.horizontalAdvance(footer);
        if (isShort) place(footer, (clientWidth - w) / 2, y + 335);
        else place(footer, x + 505 - w, y + 335);
    }
    return out;
}

// The footer comes before the block here, but after it in aboutTextPlacements. All three are
// QString, so the compiler does not notice a swap.
OVAboutBox::OVAboutBox(const QString& headline, const QString& footer, const QString& block, const QImage& bitmap,
                       QWidget* parent)
    : QDialog(parent), headline_(headline), footer_(footer), block_(block), bitmap_(bitmap) {
    setWindowTitle(QStringLiteral("About Orvaline"));
    font_ = QFont(QStringLiteral("Arial"));
    font_.setPointSizeF(8.5);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    resize(kAboutBoxWidth, kAboutBoxHeight);
}

QList<AboutTextPlacement> OVAboutBox::textPlacements() const {
    // The widget is passed as the paint device so that widths are measured at the resolution the
    // texts are painted with.
    const QFontMetrics metrics(font_, const_cast<OVAboutBox*>(this));
    return aboutTextPlacements(width(), height(), bitmap_.height(), headline_, block_, footer_, metrics);
}

void OVAboutBox::paintEvent(QPaintEvent*) {
    // The layout is computed from the current size, so a box that was resized is first put back to
    // its fixed size.
    if (size() != QSize(kAboutBoxWidth, kAboutBoxHeight)) resize(kAboutBoxWidth, kAboutBoxHeight);
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.fillRect(QRect(0, 0, kAboutBitmapWidth, kAboutBitmapHeight), Qt::white);
    // The same origin as in aboutTextPlacements. The two must change together, or the texts drift
    // away from the picture.
    const bool isShort = bitmap_.height() < kShortBitmap;
    const int x = (width() - kAboutBitmapWidth) / 2;
    const int y = isShort ? 10 : (height() - kAboutBitmapHeight) / 2;
    if (!bitmap_.isNull()) {
        // A larger picture is cropped, not scaled: of one 600 pixels wide the left 520 columns are
        // shown.
        const QRect source(0, 0, std::min(bitmap_.width(), kAboutBitmapWidth),
                           std::min(bitmap_.height(), kAboutBitmapHeight));
        p.drawImage(QPoint(x, y), bitmap_, source);
    }
    p.setFont(font_);
    p.setPen(Qt::black);
    for (const AboutTextPlacement& text : textPlacements()) p.drawText(QPoint(text.x, text.baseline), text.text);
}

void OVAboutBox::keyPressEvent(QKeyEvent* event) {
    // Any key that types a character (Esc and Enter among them).
    if (!event->text().isEmpty()) {
        if (runsModally_) QDialog::reject();
        else destroyBox();
        return;
    }
    // Keys without text, such as the arrows or Shift alone, do not close the box here.
    QDialog::keyPressEvent(event);
}

void OVAboutBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

void OVAboutBox::timerEvent(QTimerEvent*) {
    // The timer is not stopped, so it can fire again; in a modal run its ticks are ignored, and
    // after closing destroyBox returns at once.
    if (!runsModally_) destroyBox();
}

// Overridden because QDialog's own reject would hide a modeless box without deleting it.
void OVAboutBox::reject() {
    if (runsModally_) QDialog::reject();
    else destroyBox();
}

// A click and a timer tick can both arrive before the deferred deletion happens, so the flag lets
// just the first one through. The deletion is deferred because the callers are event handlers of
// this very object, which must still exist when they return; hiding makes the box vanish at once
// all the same.
void OVAboutBox::destroyBox() {
    if (destroyed_) return;
    destroyed_ = true;
    hide();
    deleteLater();
}

// The box must come from new, since destroyBox ends in deleteLater. The returned pointer dangles
// once the box has closed and the event loop has deleted it.
OVAboutBox* showAboutBox(QWidget* parent) {
    auto* box = new OVAboutBox(aboutHeadline(), aboutFooter(), aboutBlock(), aboutBitmap(), parent);
    box->startTimer(kAboutBoxTimeout);
    box->show();
    return box;
}

}  // namespace orv::gui
