#pragma once
// The screen graphics device: the DeviceOps table through which figures are
// painted in their windows, drawn during mouse interaction, printed and
// copied, with a QPainter underneath.
//
// The context of the table is a ScreenDrawing record (a painter, its font,
// the text colour and its flag). Between drawings the screen table stays
// current with a null context, so that layout and hit tests can read its
// numbers; then text is measured at the back buffers' resolution, with the
// figure font as a paint's record starts with (again whenever the table is
// installed or a drawing ends) or the font that selectFont chose since
// without a record, and every other operation does nothing, as on a record
// whose painter has ended.
//
// A figure view keeps a ScreenBackBuffer: its paint event calls
// drawInstanceOffscreen, which draws the instance into the buffer's image
// (ARGB32 premultiplied, the client size, cleared with the window colour,
// antialiased) and copies it to the widget; the mouse handlers bracket what
// they draw at once with beginDirectDrawing/endDirectDrawing, which draw
// into the same image and show it with an immediate repaint.
//
//     ScreenBackBuffer buffer;                   // one per view
//     // paintEvent:
//     QPainter p(this);
//     drawInstanceOffscreen(&host->memory, id, &p, font(), rect(),
//                           palette().color(QPalette::Window), &w, &h, &buffer);
//     // a mouse press:
//     beginDirectDrawing(&host->memory, &buffer, font());
//     handleMouseDown(...);
//     endDirectDrawing(&host->memory, &buffer, this);

#include <QColor>
#include <QFont>
#include <QImage>

#include <cstdint>

#include "figures/device.h"
#include "ov/ov_memory.h"

class QPainter;
class QRect;
class QWidget;

namespace orv::gui {

// The device context of the screen and printer tables.
struct ScreenDrawing {
    QPainter* painter = nullptr;
    QFont font;
    DeviceColor textColor{0, 0, 0, 255};
    uint8_t textColorGiven = 0;  // selectFont gave a colour
    int32_t savedStates = 0;     // clips not yet undone
};

// Builds a record on a painter that is already active: the font made from
// the figure font (screenFontFromFigureFont), black text, no colour flag.
void initScreenDrawing(ScreenDrawing* record, QPainter* painter, const QFont& figureFont);

// The screen table (writable: text margins 8, or what the clipboard copy
// sets before it draws) and the printer table (text margins 24). Slot 4 is
// null, y grows downwards, markers are the renderer's.
DeviceOps& screenDeviceOps();
extern const DeviceOps kPrinterDeviceOps;

// Resets the screen table's unitScaleX, unitScaleY, textMarginX and
// textMarginY to 1, 1, 8, 8 and its measuring font without a record to the
// figure font and, when there is a block, makes the table current with a
// null context.
void installScreenDevice(OVMemory** memory);

// The ThickLines setting as the pens read it: default widths doubled.
void setScreenThickLines(bool on);
bool screenThickLines();

// The figure font: what the most recently created figure view uses (the
// FigFontName/FigFontSize settings). Until one is set, figureFontFromSettings
// of the defaults ("Arial", -11).
void setScreenFigureFont(const QFont& font);
QFont screenFigureFont();
// The figure font of the settings: the face name (at most 31 characters)
// and the height of a font record, whose absolute value is taken as points
// (9 when it is 0).
QFont figureFontFromSettings(const QString& faceName, int height);
// The font the device draws with for a figure font: its family when the
// font database has it, else the generic sans-serif family; bold when its
// weight is above normal; italic and underline kept; the point size kept.
QFont screenFontFromFigureFont(const QFont& figureFont);
// The generic sans-serif family (looked up once).
QString genericSansSerifFamily();

// What a figure view keeps between paints.
struct ScreenBackBuffer {
    QImage image;                // the last paint
    bool showAsIs = false;       // the next paint copies the image as it stands
    ScreenDrawing direct;        // the record of a direct-drawing bracket
    QPainter* directPainter = nullptr;
};

// The paint of a figure view: the instance drawn into the buffer's image of
// the client size (cleared with the opaque window colour, antialiased),
// laid out on (0, width, 0, height) and redrawn first when the client size
// differs from *lastWidth x *lastHeight (which are then updated), its
// subplots laid out again in the same rectangle when its drawing changed
// since the last paint (the instance's mark 0x1), drawn with
// its background, and copied to target (may be null) at the client's top
// left. The screen table stays current, with a null context, afterwards.
// A paint that arrives while one is running copies the image as it stands.
void drawInstanceOffscreen(OVMemory** memory, int64_t instanceId, QPainter* target,
                           const QFont& viewFont, const QRect& client, const QColor& windowColor,
                           int64_t* lastWidth, int64_t* lastHeight, ScreenBackBuffer* buffer);

// Opens a painter on the buffer's image (antialiased), builds a record on it
// with the view font, installs the screen table and makes the record
// current. Without an image (nothing painted yet) the table is installed
// with a null context and false is answered.
bool beginDirectDrawing(OVMemory** memory, ScreenBackBuffer* buffer, const QFont& viewFont);
// Ends the bracket: the painter is closed, the context set back to null,
// and the view (may be null) repainted at once from the image.
void endDirectDrawing(OVMemory** memory, ScreenBackBuffer* buffer, QWidget* view);

// The colour chooser of the BkColor setting (0x00BBGGRR) through the
// prompter, preset to *value; true with the chosen colour in *value.
bool chooseBackgroundColor(QWidget* parent, uint32_t* value);

}  // namespace orv::gui
