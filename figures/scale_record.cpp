// Subplot records: initialisation, reset, option bits, title and labels.

#include <cstring>

#include "figures/scale.h"

namespace orv {

namespace {

// Sets up and edits the plain fields of a subplot record: start values, option bits, character
// sizes, title and axis labels. Initialising zeroes the record, gives it a rectangle and character
// sizes, then runs the reset. The reset can also run alone: it restores limits, mapping, camera,
// options and text but assigns no rectangles, margins or character sizes. Unset limits are the
// inverted range 1e30 to -1e30, which no real pair of limits forms.
constexpr double kUnsetMin = 1e30;
constexpr double kUnsetMax = -1e30;

// Length of a text argument: a negative length reads up to the first NUL but
// never more than limit bytes; a null text is empty.
int64_t textLength(const char* text, int64_t length, int64_t limit) {
    // Null wins over a positive length, so the callers never copy from a null pointer. A given
    // length is returned uncut; the callers limit it themselves.
    if (text == nullptr) return 0;
    if (length >= 0) return length;
    int64_t n = 0;
    while (n < limit && text[n] != '\0') ++n;
    return n;
}

}  // namespace

void initScaleRecord(ScaleRecord& s) {
    // Clears the padding too, so that every byte of the record is defined.
    std::memset(&s, 0, sizeof s);
    s.hasScale = 0;
    s.marginsStale = 1;
    const double rect[4] = {0, 1000, 0, 1000};
    for (int i = 0; i < 4; ++i) {
        s.outerRect[i] = rect[i];
        s.plotRect[i] = rect[i];
        s.axisMode[i] = kAxisUnused;
    }
    s.scaleFlagsSet = 0;
    s.drawn = 0;
    s.marginLeft = s.marginRight = s.marginTop = s.marginBottom = 0;
    s.centeredLabelWidth = s.centeredLabelHeight = 0;
    s.tickCharWidth = 12;
    s.tickCharHeight = 20;
    s.labelCharWidth = 12;
    s.labelCharHeight = 20;
    s.titleHeight = 20;
    s.y2Offset = 0;
    s.y2Factor = 1;
    resetScaleRecord(s);
}

void resetScaleRecord(ScaleRecord& s) {
    s.hasScale = 0;
    for (int i = 0; i < 4; ++i) s.axisMode[i] = kAxisUnused;
    s.scaleFlagsSet = 0;
    s.drawn = 0;
    s.zoomBoundsXSet = 0;
    s.zoomBoundsYSet = 0;

    s.tickLayout[0] = 10;
    for (int i = 0; i < 4; ++i) {
        s.limitMin[i] = s.defaultMin[i] = kUnsetMin;
        s.limitMax[i] = s.defaultMax[i] = kUnsetMax;
    }

    s.xOffset = 0;
    s.xFactor = 1;
    s.yOffset = 0;
    s.yFactor = 1;
    s.userScaleFlagMask = 0;
    s.scaleFlags = 0;
    s.rectStatus = 0;
    s.is3D = 0;

    s.cameraFlags = kCameraAutoTarget | kCameraAutoViewPoint | kCameraAutoUp | kCameraAutoViewAngle;
    s.viewPoint[0] = -3;
    s.viewPoint[1] = -2;
    s.viewPoint[2] = 1;
    s.target[0] = s.target[1] = s.target[2] = 0;
    s.upVector[0] = 0;
    s.upVector[1] = 0;
    s.upVector[2] = 1;
    s.orthographic = 1;
    s.zoom3D = 1;
    s.autoAspect = 1;
    s.dataAspect[0] = s.dataAspect[1] = s.dataAspect[2] = 1;
    // Gets nothing but the record, so it has to follow the camera and aspect assignments above.
    updateProjection(s);

    s.tickLayout[1] = 4;
    s.tickLayout[2] = 2;
    s.polar = 0;
    s.limitsOnY2 = 0;
    s.currentY2 = 0;
    s.hasY2 = 0;
    s.explicitYTicks = 0;
    s.tickScaleX = s.tickScaleY = s.tickScaleZ = 1;
    s.gridSetByCommand = 0;
    s.legendDragX = -1e9;
    s.legendDragY = -1e9;
    s.optionAvailability = 0;
    s.options = kOptionsAfterReset;

    // Just the first byte goes; three NULs in a row are three empty labels.
    s.title[0] = 0;
    s.axisLabels[0] = 0;
    s.axisLabels[1] = 0;
    s.axisLabels[2] = 0;
    s.showsOverview = 0;
    s.overviewMode = 0;
    for (int i = 0; i < 4; ++i) s.overviewRect[i] = 0;
}

void resetAutoLimits(ScaleRecord& s, bool clearY2) {
    for (int i = 0; i < 4; ++i) {
        // A running drag adds 0x40 to the modes, so mode 1 becomes 65 and counts as fixed: nothing
        // is reset then.
        if (isAxisFixed(s.axisMode[i])) continue;
        s.limitMin[i] = s.defaultMin[i];
        s.limitMax[i] = s.defaultMax[i];
        s.axisMode[i] = kAxisFromData;
    }
    if (clearY2) {
        s.limitsOnY2 = 0;
        s.currentY2 = 0;
    }
}

void setSubplotFontMetrics(ScaleRecord& s, double tickWidth, double tickHeight,
                           double labelWidth, double labelHeight, double titleHeight) {
    // Heights take the direction of the plot rectangle, whatever sign the caller passes: with y
    // from 0 to 1000, -20 is stored as 20; with y from 1000 to 0, 20 is stored as -20.
    const bool upwards = s.plotRect[2] > s.plotRect[3];
    auto height = [upwards](double h) {
        const double m = h < 0 ? -h : h;
        return upwards ? -m : m;
    };
    s.tickCharWidth = tickWidth;
    s.tickCharHeight = height(tickHeight);
    s.labelCharWidth = labelWidth;
    s.labelCharHeight = height(labelHeight);
    s.titleHeight = height(titleHeight);
}

void setSubplotOptionFlags(ScaleRecord& s, int64_t values, int64_t mask) {
    const int64_t old = s.options;
    s.options = (values & mask) | (old & ~mask);
    // Frame and margin changes re-apply the unchanged outer rectangle; other bits leave the layout
    // alone.
    if (((old ^ s.options) & (kOptionFrame | kOptionMargin)) != 0)
        setSubplotRect(s, s.outerRect[0], s.outerRect[1], s.outerRect[2], s.outerRect[3]);
}

int64_t getSubplotOptionAvailability(const ScaleRecord& s) {
    int64_t bits = kOptionMargin;
    if (s.hasScale == 1) {
        bits |= kOptionFrame | kOptionXGrid | kOptionYGrid;
        if (s.is3D) bits |= kOptionZGrid;
    }
    // A title counts as an available label just while the margin option is on.
    if (s.title[0] != 0 && (s.options & kOptionMargin) != 0) bits |= kOptionLabel;
    bits |= s.optionAvailability & (kOptionLegendCorner | kOptionLegend | kOptionGridStyles);
    return bits;
}

void setSubplotTitle(SubplotRecord& r, const char* text, int64_t length) {
    char* title = r.scale.title;
    const int64_t size = static_cast<int64_t>(sizeof r.scale.title);
    int64_t n = textLength(text, length, size);
    // A title of 128 bytes or more fills the field without a closing NUL, so readers must stop at
    // 128.
    if (n > size) n = size;
    if (n > 0) std::memcpy(title, text, static_cast<size_t>(n));
    std::memset(title + n, 0, static_cast<size_t>(size - n));
}

void setAxisLabels(SubplotRecord& r, const char* x, int64_t xLength, const char* y,
                   int64_t yLength, const char* z, int64_t zLength) {
    char* out = r.scale.axisLabels;
    const int64_t size = static_cast<int64_t>(sizeof r.scale.axisLabels);
    std::memset(out, 0, static_cast<size_t>(size));
    int64_t pos = 0;
    // Each label keeps as many bytes as still leave room for its own NUL and
    // the NULs of the labels after it.
    const char* texts[3] = {x, y, z};
    const int64_t lengths[3] = {xLength, yLength, zLength};
    for (int i = 0; i < 3; ++i) {
        // With 128 bytes, x may take 125. If it does, pos becomes 126, y and z get no room, and
        // their NULs still fit at bytes 126 and 127.
        const int64_t room = size - pos - (3 - i);
        int64_t n = textLength(texts[i], lengths[i], room);
        if (n > room) n = room;
        if (n > 0) std::memcpy(out + pos, texts[i], static_cast<size_t>(n));
        pos += n + 1;
    }
}

}  // namespace orv
