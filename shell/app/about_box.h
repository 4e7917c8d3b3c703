#pragma once
// The About box: a picture and three texts (a headline, a block of lines
// and a footer) on white, gone at any key, click or timer. Help > "&About
// Orvaline..." shows it modeless for five seconds.

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QList>
#include <QString>

class QFontMetrics;

namespace orv::gui {

// Help > "&About Orvaline...".
constexpr int kAboutCommand = 57664;
inline const QString& aboutCommandText() {
    static const QString text = QStringLiteral("&About Orvaline...");
    return text;
}

// The box's size and its picture's.
constexpr int kAboutBoxWidth = 530;
constexpr int kAboutBoxHeight = 365;
constexpr int kAboutBitmapWidth = 520;
constexpr int kAboutBitmapHeight = 355;
// How long the box of the Help menu stays (milliseconds).
constexpr int kAboutBoxTimeout = 5000;

// The picture (520 x 355, drawn here).
QImage aboutBitmap();
// The texts of the Help menu's box: "Orvaline 6.5"; the engine's version
// and the banner's notice lines, separated by CR LF; "Halvorn".
QString aboutHeadline();
QString aboutBlock();
QString aboutFooter();

// Where a text is painted: its left end and its baseline.
struct AboutTextPlacement {
    QString text;
    int x = 0;
    int baseline = 0;
};
// The texts' places in a client area of that size with a picture of that
// height: a picture lower than 200 pixels is a banner at the top with the
// texts centred under it, a taller one has the texts right-aligned on it.
// The block's lines are cut at CR and LF, empty lines are skipped and each
// line goes down by the font's line height. Empty texts have no place.
QList<AboutTextPlacement> aboutTextPlacements(int clientWidth, int clientHeight, int bitmapHeight,
                                              const QString& headline, const QString& block,
                                              const QString& footer, const QFontMetrics& metrics);

class OVAboutBox : public QDialog {
    Q_OBJECT
public:
    OVAboutBox(const QString& headline, const QString& footer, const QString& block,
               const QImage& bitmap = aboutBitmap(), QWidget* parent = nullptr);

    // Set by the code that runs the box modally: then a timer leaves it
    // open and a click or Cancel ends it with Rejected. A modeless box
    // deletes itself once it is closed.
    void setRunsModally(bool modal) { runsModally_ = modal; }
    bool runsModally() const { return runsModally_; }

    const QString& headline() const { return headline_; }
    const QString& block() const { return block_; }
    const QString& footer() const { return footer_; }
    const QImage& bitmap() const { return bitmap_; }
    const QFont& textFont() const { return font_; }
    // The places of the texts as painted now.
    QList<AboutTextPlacement> textPlacements() const;

    // Cancel and Close: ends a modal box, destroys a modeless one.
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void destroyBox();

    QString headline_;
    QString footer_;
    QString block_;
    QImage bitmap_;
    QFont font_;
    bool runsModally_ = false;
    bool destroyed_ = false;
};

// Help > About: a modeless box over the parent that a timer closes after
// kAboutBoxTimeout. Answers the box (it deletes itself).
OVAboutBox* showAboutBox(QWidget* parent);

}  // namespace orv::gui
