#pragma once
// Figure UI controls: labels, check boxes, radio buttons, push buttons, text
// fields, popup menus (closed and open) and sliders. Each control has its
// size metrics and a drawer. On a raster device (one with an image
// operation whose y axis points down) controls are drawn from the built-in
// bitmap skins, tinted to the control's colour and composed in the
// caller's scratch area; on every other device (the exports among them)
// they are drawn with vector shapes, and their metrics follow the shapes.
//
// Positions are device units: x is a control's left edge, y its centre
// line. The size factor f is the control unit, a tenth of the height of
// "M" in the control font. Colours are 0xAABBGGRR words; the colour 1
// stands for the default colour (no tint on skins, black on shapes).

#include <cstdint>

#include "figures/device.h"
#include "figures/style.h"

namespace orv {

// ---------------------------------------------------------------------------
// Metrics

enum ControlKind : int {
    kControlLabel = 0,
    kControlCheckBox,
    kControlRadioButton,
    kControlPushButton,
    kControlTextField,
    kControlPopupMenu,
    kControlSlider,
    kControlKindCount,
};

// Width and the extents above and below the centre line; a row of the kind
// is above + below high.
struct ControlExtent {
    double width;
    double above;
    double below;
    double height() const { return above + below; }
};

struct ControlMetrics {
    ControlExtent kinds[kControlKindCount];
    const ControlExtent& operator[](int kind) const { return kinds[kind]; }
};
static_assert(sizeof(ControlMetrics) == 21 * sizeof(double));

// The colour word that stands for the default colour.
constexpr Color kDefaultControlColor = 1;

// A colour word as a record stores it (a double): 1, NaN and values that
// are no 32-bit word give the default colour.
Color controlColorFromWord(double word);

// Control states of the check box and radio button drawers.
enum : int { kControlNormal = 0, kControlMarked = 1, kControlPressed = 2 };

// True when controls are drawn from skins on this device: it has an image
// operation and its y axis points down.
bool usesControlSkins(const DeviceOps* ops);
// The device's pixel size in device units (1, 1 without the operation or
// for values that are not positive and finite).
void controlDeviceScale(const DeviceOps* ops, intptr_t context, double* scaleX, double* scaleY);
// Skins are stored at twice the nominal size; with s = factor divided by
// the smaller device scale the divisor is 1 for s >= 2, 4 for s <= 0.5,
// else 2.
int64_t skinDivisor(double sizeFactor, const DeviceOps* ops, intptr_t context);

// The metric of one kind for the font (null: the default control font:
// no name, the device's default size, black) and size factor. The push
// button, text field and popup menu metrics measure the text given (null:
// "M").
void labelMetrics(const FontStyle* font, double sizeFactor, const DeviceOps* ops, intptr_t context,
                  double* width, double* above, double* below);
void checkBoxMetrics(double sizeFactor, const DeviceOps* ops, intptr_t context, double* width,
                     double* above, double* below);
void radioButtonMetrics(double sizeFactor, const DeviceOps* ops, intptr_t context, double* width,
                        double* above, double* below);
void pushButtonMetrics(const FontStyle* font, const char* text, int64_t length, double sizeFactor,
                       const DeviceOps* ops, intptr_t context, double* width, double* above,
                       double* below);
void textFieldMetrics(const FontStyle* font, const char* text, int64_t length, double sizeFactor,
                      const DeviceOps* ops, intptr_t context, double* width, double* above,
                      double* below);
void popupMenuMetrics(const FontStyle* font, const char* text, int64_t length, double sizeFactor,
                      const DeviceOps* ops, intptr_t context, double* width, double* above,
                      double* below);
void sliderMetrics(double sizeFactor, const DeviceOps* ops, intptr_t context, double* width,
                   double* above, double* below);
// All seven.
void getControlMetrics(const FontStyle* font, double sizeFactor, const DeviceOps* ops,
                       intptr_t context, ControlMetrics* out);
// The width that a push button, text field or popup menu (kControl...)
// adds to its text: the metric's width less the measured text.
double controlFrameWidth(int kind, const FontStyle* font, double sizeFactor, const DeviceOps* ops,
                         intptr_t context);
// The room that the vector form of a push button, text field or popup menu
// leaves outside its drawn box, on the left and on the right (5 size
// factors each); 0 where skins draw the control.
void controlFrameMargins(double sizeFactor, const DeviceOps* ops, double* left, double* right);

// ---------------------------------------------------------------------------
// Skins

// Planes of width x height bytes, rows top first; a grey image has the same
// plane three times; alpha null means opaque.
struct SkinImage {
    int64_t width;
    int64_t height;
    const uint8_t* red;
    const uint8_t* green;
    const uint8_t* blue;
    const uint8_t* alpha;
};

// Check box and radio button: image size, margins around the image (left,
// right, top, bottom) and the images of the normal, marked and pressed
// states.
struct SkinDescriptor {
    int64_t width, height;
    int64_t marginLeft, marginRight, marginTop, marginBottom;
    SkinImage images[3];
};

struct SliderSkin {
    SkinImage trackLeft, trackMiddle, trackRight;  // 8 x 8, 1 x 8, 8 x 8
    SkinImage thumb;                               // 20 x 36
    SkinImage narrowThumb;                         // 12 x 36
};

// Nine-slice frame: the border images top-left, top, top-right, left,
// right, bottom-left, bottom, bottom-right (edges are repeated along their
// side), the colour inside the border, the selection or current-item
// colour and the text colour.
struct FrameSkin {
    SkinImage parts[8];
    Color background;
    Color highlight;
    Color text;
};

extern const SkinDescriptor kCheckBoxSkin;
extern const SkinDescriptor kRadioButtonSkin;
extern const SliderSkin kSliderSkin;
// Normal and pressed (focused, open) states.
extern const FrameSkin kPushButtonSkins[2];
extern const FrameSkin kTextFieldSkins[2];
extern const FrameSkin kPopupMenuSkins[2];
extern const FrameSkin kPopupListSkins[2];

// A planar RGB image being composed. With rotated, the logical image is
// turned a quarter counter-clockwise into the planes: logical x runs up
// the planes from their bottom row and logical y along a plane row, so a
// horizontal skin becomes a vertical one; the planes are then height wide
// and width high.
struct SkinCanvas {
    int64_t width = 0;   // logical
    int64_t height = 0;  // logical
    uint8_t* red = nullptr;
    uint8_t* green = nullptr;
    uint8_t* blue = nullptr;
    bool rotated = false;
};

// The luminance of colour with the chrominance of pixel (YUV), each channel
// clamped to 0..255; the alpha of colour.
Color tintColor(Color colour, Color pixel);

// Composes the image, reduced by the divisor (the mean of each divisor x
// divisor block weighted by alpha), with its top left corner at (x, y) of
// the canvas and clipped to it. dim halves the channels, halfAlpha the
// alpha; a tint other than the default colour keeps each pixel's luminance
// with the tint's chrominance. Alpha 255 replaces, 1..254 blends, 0 leaves
// the canvas pixel.
void composeSkinImage(const SkinImage& image, int64_t divisor, Color tint, bool dim, bool halfAlpha,
                      int64_t x, int64_t y, SkinCanvas& destination);

// ---------------------------------------------------------------------------
// Drawers

// What every drawer needs besides its position: the control font (null:
// the default control font), the size factor, the control colour, the
// background behind the control (opaque: composed skins are filled with
// it), the dimmed state of inactive controls, and the scratch area for the
// composed image (a skin that does not fit is drawn as its vector form
// where one exists, else not at all).
struct ControlLook {
    const FontStyle* font = nullptr;
    double sizeFactor = 1;
    Color colour = kDefaultControlColor;
    Color background = 0xFFFFFFFFu;
    bool dimmed = false;
    double* scratch = nullptr;
    int64_t scratchDoubles = 0;
};

// Text of a label, left-aligned and centred on y.
void drawControlLabel(double x, double y, const char* text, int64_t length, const ControlLook& look,
                      const DeviceOps* ops, intptr_t context);
// Box (or circle) in the state kControlNormal, kControlMarked or
// kControlPressed, then its caption after it.
void drawCheckBox(double x, double y, int state, const char* text, int64_t length,
                  const ControlLook& look, const DeviceOps* ops, intptr_t context);
void drawRadioButton(double x, double y, int state, const char* text, int64_t length,
                     const ControlLook& look, const DeviceOps* ops, intptr_t context);

// Framed one-line texts. available: the width for the text (not negative:
// the text is fitted to it, dropping whole characters from the end, or
// from the start when right-aligned); negative: the text's own width.
// outRect (may be null) receives the frame's x0, x1, y0, y1 (y0 the top on
// the page).
void drawPushButton(double x, double y, double available, const char* text, int64_t length,
                    bool pressed, const ControlLook& look, const DeviceOps* ops, intptr_t context,
                    double outRect[4]);
// selectionStart, selectionEnd: byte offsets into the text (negative: no
// selection; equal: a caret). rightAligned: the number fields. A text field
// that is not being edited and whose text does not fit shows its start
// followed by "..." (a number never loses its first digits); one being
// edited drops characters as a push button does.
void drawTextField(double x, double y, double available, const char* text, int64_t length,
                   bool rightAligned, int64_t selectionStart, int64_t selectionEnd,
                   const ControlLook& look, const DeviceOps* ops, intptr_t context,
                   double outRect[4]);
void drawPopupMenu(double x, double y, double available, const char* text, int64_t length,
                   bool pressed, const ControlLook& look, const DeviceOps* ops, intptr_t context,
                   double outRect[4]);
// The open list of a popup menu whose box lies at (x, y) and is width wide:
// the NUL-separated items, placed so that item `selected` (1-based) stays
// at y, item `highlighted` shown as the current one. outRect: the list.
void drawPopupList(double x, double y, double width, const char* items, int64_t itemsLength,
                   int64_t selected, int64_t highlighted, const ControlLook& look,
                   const DeviceOps* ops, intptr_t context, double outRect[4]);
// Counts the NUL-separated items of a popup text (a last item without its
// NUL counts too) and finds item `index` (1-based; null when absent).
int64_t popupItemCount(const char* items, int64_t itemsLength);
const char* popupItem(const char* items, int64_t itemsLength, int64_t index, int64_t* length);

// A slider whose track is `length` long, with thumbs at the positions
// (0 at the track's start, 1 at its end) in their colours. Horizontal: x is
// the left edge, y the centre line. vertical: x is the centre line, y the
// track's start, and the track runs up the page. narrowThumbs: the narrow
// thumbs, drawn for every position; normal thumbs only for positions in
// [0, 1].
void drawSlider(double x, double y, double length, const double* positions, const Color* colours,
                int64_t count, bool narrowThumbs, bool vertical, const ControlLook& look,
                const DeviceOps* ops, intptr_t context);
// Where a slider drawn at (x, y) puts the positions 0 (first) and 1
// (last), along x (along y when vertical).
void sliderTrackEnds(double x, double y, double length, bool vertical, double sizeFactor,
                     const DeviceOps* ops, intptr_t context, double* first, double* last);

// ---------------------------------------------------------------------------
// Text helpers shared with the control layout

// Width and line height of a text in the current font (8 units per
// character and a line height of 10 without a measure operation).
void measureControlText(const char* text, int64_t length, const DeviceOps* ops, intptr_t context,
                        double* width, double* lineHeight);
// Number of UTF-8 characters of a text.
int64_t utf8CharacterCount(const char* text, int64_t length);
// Fits a text into `available` units by dropping whole UTF-8 characters
// from its end (fromStart false) or its start: the kept bytes are
// [*first, *first + *kept). Nothing is dropped when it fits.
void fitControlText(const char* text, int64_t length, double available, bool fromStart,
                    const DeviceOps* ops, intptr_t context, int64_t* first, int64_t* kept);

}  // namespace orv
