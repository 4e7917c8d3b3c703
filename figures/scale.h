#pragma once
// Subplot and scale records: the plain-data description of one subplot kept
// inside the application's memory block, and the operations that map its
// data to device pixels, keep that mapping consistent with limits, scale
// type and rectangle, and zoom, pan and move the 3-D camera.
//
// Every operation works on one record passed by reference; none keeps the
// address after it returns and none allocates, so callers may pass a record
// that lives in the movable block (looked up again after any growth).
//
// Axes are numbered x, y, z, y2. Rectangles are (x0, x1, y0, y1) in device
// pixels; y0 lies above y1 on the screen (y downwards) and below it on
// devices with y upwards. Logarithmic axes use natural logarithms.

#include <cstddef>
#include <cstdint>

namespace orv {

// ---------------------------------------------------------------------------
// Records

enum Axis : int { kAxisX = 0, kAxisY = 1, kAxisZ = 2, kAxisY2 = 3 };

// Axis modes: who owns an axis's range. Bit 0x40 is added to all four modes
// while a manipulation drag runs, which makes every axis count as fixed.
enum : int64_t {
    kAxisUnused = 0,
    kAxisFromData = 1,
    kAxisByCommand = 2,
    kAxisByUser = 3,
    kAxisDragBit = 0x40,
};

// scaleFlags bits.
enum : int64_t {
    kScaleLogX = 0x1,
    kScaleLogY = 0x2,
    kScaleLogX2 = 0x8,   // mapped like kScaleLogX
    kScaleDbY = 0x10,    // mapped like kScaleLogY
    kScaleEqual = 0x40,
    kScaleLogY2 = 0x80,
    kScaleDbY2 = 0x100,  // mapped like kScaleLogY2
    kScalePixel = 0x200,
};

// rectStatus bits.
enum : int64_t {
    kRectMarginsDropped = 0x1,
    kRectEmpty = 0x2,
};

// cameraFlags bits.
enum : int64_t {
    kCameraAutoTarget = 0x1,
    kCameraAutoViewPoint = 0x2,
    kCameraAutoUp = 0x4,
    kCameraAutoViewAngle = 0x8,
    kCameraFill = 0x10,
};

// options bits.
enum : int64_t {
    kOptionXGrid = 0x4,
    kOptionXExplicitTicks = 0x10,  // a ticks element gives x its ticks
    kOptionYGrid = 0x80,
    kOptionYExplicitTicks = 0x200,  // a ticks element gives y or y2 its ticks
    kOptionZGrid = 0x1000,
    kOptionGridStyles = 0x70000,
    kOptionFrame = 0x80000,
    kOptionLabel = 0x100000,
    kOptionLegend = 0x200000,
    kOptionLegendCorner = 0xc00000,
    kOptionMargin = 0x1000000,
    kOptionMath = 0x2000000,
    kOptionsAfterReset = 0x1382d6b,
};

// explicitYTicks bits: which of the two y axes the ticks elements behind
// kOptionYExplicitTicks serve. None with that option bit set (a record
// written without them) stands for both.
enum : uint8_t {
    kExplicitTicksY = 0x1,
    kExplicitTicksY2 = 0x2,
};

// Edges of the scale-overview rectangle moved by dragOverviewRect.
enum : int64_t {
    kEdgeX0 = 0x1,
    kEdgeX1 = 0x2,
    kEdgeY0 = 0x4,
    kEdgeY1 = 0x8,
};

// The control element that the current press hit.
struct PressedControl {
    int64_t id;
    int64_t index;
    double minimum;
    double maximum;
};

struct ScaleRecord {
    uint8_t hasScale;
    int64_t axisMode[4];
    uint8_t drawn;
    double limitMin[4];
    double limitMax[4];
    PressedControl pressedControl;
    double defaultMin[4];
    double defaultMax[4];
    double plotRect[4];
    double outerRect[4];
    double marginLeft;
    double marginRight;
    double marginTop;
    double marginBottom;
    double centeredLabelWidth;
    double centeredLabelHeight;
    double minXRange;
    double minYRange;
    double maxXRange;
    double maxYRange;
    uint8_t zoomBoundsXSet;
    uint8_t zoomBoundsYSet;
    uint8_t marginsStale;
    double tickCharWidth;
    double tickCharHeight;
    double labelCharWidth;
    double labelCharHeight;
    double titleHeight;
    double xOffset;
    double xFactor;
    double yOffset;
    double yFactor;
    double y2Offset;
    double y2Factor;
    int64_t scaleFlags;
    int64_t rectStatus;
    uint8_t is3D;
    int64_t cameraFlags;
    double viewPoint[3];
    double target[3];
    double upVector[3];
    uint8_t orthographic;
    double zoom3D;
    uint8_t autoAspect;
    double dataAspect[3];
    double inverseAspect[3];
    double viewMatrix[16];
    uint8_t polar;
    uint8_t limitsOnY2;
    uint8_t currentY2;
    uint8_t hasY2;
    uint8_t explicitYTicks;  // kExplicitTicksY, kExplicitTicksY2; in padding
    int64_t userScaleFlagMask;
    double tickScaleX;
    double tickScaleY;
    double tickScaleZ;
    double tickLayout[3];
    int64_t optionAvailability;
    int64_t options;
    uint8_t gridSetByCommand;
    double legendDragX;
    double legendDragY;
    char title[128];
    char axisLabels[128];
    uint8_t showsOverview;
    int64_t overviewMode;
    double overviewRect[4];
    uint8_t scaleFlagsSet;
};

constexpr int kFigureHandlerCount = 11;

// Handler positions in SubplotRecord::handlers.
enum : int {
    kHandlerDraw = 0,
    kHandlerMouseDown,
    kHandlerMouseDrag,
    kHandlerMouseDragCont,
    kHandlerMouseUp,
    kHandlerMouseDoubleClick,
    kHandlerMouseOver,
    kHandlerMouseOut,
    kHandlerMouseScroll,
    kHandlerDragIn,
    kHandlerDragOut,
};

struct SubplotRecord {
    ScaleRecord scale;
    int64_t syncGroup;
    int64_t syncMode;     // 1 none, 2 x, 4 y, 8 x and y
    int64_t figureIndex;  // >= 0 figure shown, -2 undefined figure, -3 none
    int64_t handlers[kFigureHandlerCount];  // -2 when absent
};

static_assert(offsetof(ScaleRecord, hasScale) == 0);
static_assert(offsetof(ScaleRecord, axisMode) == 8);
static_assert(offsetof(ScaleRecord, drawn) == 40);
static_assert(offsetof(ScaleRecord, limitMin) == 48);
static_assert(offsetof(ScaleRecord, limitMax) == 80);
static_assert(offsetof(ScaleRecord, pressedControl) == 112);
static_assert(offsetof(ScaleRecord, defaultMin) == 144);
static_assert(offsetof(ScaleRecord, defaultMax) == 176);
static_assert(offsetof(ScaleRecord, plotRect) == 208);
static_assert(offsetof(ScaleRecord, outerRect) == 240);
static_assert(offsetof(ScaleRecord, marginLeft) == 272);
static_assert(offsetof(ScaleRecord, centeredLabelWidth) == 304);
static_assert(offsetof(ScaleRecord, minXRange) == 320);
static_assert(offsetof(ScaleRecord, zoomBoundsXSet) == 352);
static_assert(offsetof(ScaleRecord, marginsStale) == 354);
static_assert(offsetof(ScaleRecord, tickCharWidth) == 360);
static_assert(offsetof(ScaleRecord, titleHeight) == 392);
static_assert(offsetof(ScaleRecord, xOffset) == 400);
static_assert(offsetof(ScaleRecord, y2Factor) == 440);
static_assert(offsetof(ScaleRecord, scaleFlags) == 448);
static_assert(offsetof(ScaleRecord, rectStatus) == 456);
static_assert(offsetof(ScaleRecord, is3D) == 464);
static_assert(offsetof(ScaleRecord, cameraFlags) == 472);
static_assert(offsetof(ScaleRecord, viewPoint) == 480);
static_assert(offsetof(ScaleRecord, upVector) == 528);
static_assert(offsetof(ScaleRecord, orthographic) == 552);
static_assert(offsetof(ScaleRecord, zoom3D) == 560);
static_assert(offsetof(ScaleRecord, autoAspect) == 568);
static_assert(offsetof(ScaleRecord, dataAspect) == 576);
static_assert(offsetof(ScaleRecord, inverseAspect) == 600);
static_assert(offsetof(ScaleRecord, viewMatrix) == 624);
static_assert(offsetof(ScaleRecord, polar) == 752);
static_assert(offsetof(ScaleRecord, hasY2) == 755);
static_assert(offsetof(ScaleRecord, explicitYTicks) == 756);
static_assert(offsetof(ScaleRecord, userScaleFlagMask) == 760);
static_assert(offsetof(ScaleRecord, tickScaleX) == 768);
static_assert(offsetof(ScaleRecord, tickLayout) == 792);
static_assert(offsetof(ScaleRecord, optionAvailability) == 816);
static_assert(offsetof(ScaleRecord, options) == 824);
static_assert(offsetof(ScaleRecord, gridSetByCommand) == 832);
static_assert(offsetof(ScaleRecord, legendDragX) == 840);
static_assert(offsetof(ScaleRecord, title) == 856);
static_assert(offsetof(ScaleRecord, axisLabels) == 984);
static_assert(offsetof(ScaleRecord, showsOverview) == 1112);
static_assert(offsetof(ScaleRecord, overviewMode) == 1120);
static_assert(offsetof(ScaleRecord, overviewRect) == 1128);
static_assert(offsetof(ScaleRecord, scaleFlagsSet) == 1160);
static_assert(sizeof(ScaleRecord) == 1168);
static_assert(offsetof(SubplotRecord, syncGroup) == 1168);
static_assert(offsetof(SubplotRecord, syncMode) == 1176);
static_assert(offsetof(SubplotRecord, figureIndex) == 1184);
static_assert(offsetof(SubplotRecord, handlers) == 1192);
static_assert(sizeof(SubplotRecord) == 1280);

// ---------------------------------------------------------------------------
// Record set-up, options, title and labels

void initScaleRecord(ScaleRecord& s);
void resetScaleRecord(ScaleRecord& s);
void resetAutoLimits(ScaleRecord& s, bool clearY2);
void setSubplotFontMetrics(ScaleRecord& s, double tickWidth, double tickHeight,
                           double labelWidth, double labelHeight, double titleHeight);
void setSubplotOptionFlags(ScaleRecord& s, int64_t values, int64_t mask);
int64_t getSubplotOptionAvailability(const ScaleRecord& s);
// A negative length means: up to the first NUL (at most the field's size is
// read). A null text counts as empty.
void setSubplotTitle(SubplotRecord& r, const char* text, int64_t length);
void setAxisLabels(SubplotRecord& r, const char* x, int64_t xLength, const char* y,
                   int64_t yLength, const char* z, int64_t zLength);

// ---------------------------------------------------------------------------
// Projection and data-to-pixel mapping

double snapAspectRatio(double ratio);
// ratios: three values, or null for automatic ratios.
void setDataAspectRatio(ScaleRecord& s, const double* ratios);
void updateProjection(ScaleRecord& s);
// Any of x, y, z may be null ("none"); outputs are written for count points.
// In 2-D the x and y outputs are written for the given inputs; in 3-D x and
// y are needed (z missing counts as 0). outDepth may be null.
void mapToPixels(const ScaleRecord& s, const double* x, const double* y, const double* z,
                 int64_t count, double* outX, double* outY, double* outDepth);
void mapDeltasToPixels(const ScaleRecord& s, const double* x, const double* y, int64_t count,
                       double* outX, double* outY);
// The data line a x + b y = c as the pixel line A px + B py = C.
void mapLineToPixels(const ScaleRecord& s, double a, double b, double c, double* outA,
                     double* outB, double* outC);
void pixelToData(const ScaleRecord& s, double px, double py, double* outX, double* outY);
void getVisibleXRange(const ScaleRecord& s, double* low, double* high);
void getVisibleYRange(const ScaleRecord& s, double* low, double* high);
bool clampToPlotRect(const ScaleRecord& s, double* px, double* py);

// ---------------------------------------------------------------------------
// Scale limits, pixel factors and plot rectangle

void computeScaleFactors(ScaleRecord& s, bool loose, double marginFraction);
void extendLimitsFromData(ScaleRecord& s, const double* x, const double* y, const double* z,
                          int64_t count);
void setAutoLimits(ScaleRecord& s, double xMin, double xMax, double yMin, double yMax,
                   double zMin, double zMax);
void setXYLimits(ScaleRecord& s, double xMin, double xMax, double yMin, double yMax);
void setXYZLimits(ScaleRecord& s, double xMin, double xMax, double yMin, double yMax,
                  double zMin, double zMax);
void unlockScale(ScaleRecord& s);
void getScaleLimits(const ScaleRecord& s, double* xMin, double* xMax, double* yMin,
                    double* yMax, double* zMin, double* zMax);
void setScaleFlags(ScaleRecord& s, int64_t userMask, int64_t flags);
void equalizeScaleFactors(ScaleRecord& s);
void setPixelScaleFactors(ScaleRecord& s);
void setSubplotRect(ScaleRecord& s, double x0, double x1, double y0, double y1);
void setSubplotMargins(ScaleRecord& s, double left, double right, double top, double bottom,
                       double centeredWidth, double centeredHeight);
void setCenteredLabelMargins(ScaleRecord& s, bool on);
bool isSameScale(const ScaleRecord& s, const ScaleRecord& other, bool xOnly);
void copyScaleFrom(SubplotRecord& destination, const SubplotRecord& source, bool copyX,
                   bool copyY);

// ---------------------------------------------------------------------------
// Zoom, pan and 3-D camera

bool canZoomFurther(ScaleRecord& s, bool in);
bool canZoomXFurther(ScaleRecord& s, bool in);
void zoomIn(ScaleRecord& s, double x0, double x1, double y0, double y1);
void zoomInX(ScaleRecord& s, double x0, double x1);
void zoomOut(ScaleRecord& s, double px, double py);
void zoomOutX(ScaleRecord& s, double px);
void panScale(ScaleRecord& s, double dx, double dy);
void panScaleX(ScaleRecord& s, double dx);
// out: 3 x 3 matrix, row by row.
void rotationAboutAxis(const double axis[3], double angle, double out[9]);
void dollyCamera(ScaleRecord& s, const double displacement[3], bool viewPointOnly);
void dollyCameraInView(ScaleRecord& s, double right, double up, double forward,
                       bool viewPointOnly);
void panCamera(ScaleRecord& s, double aboutUp, double aboutRight);
void orbitCamera(ScaleRecord& s, double aboutUp, double aboutRight);
void rollCamera(ScaleRecord& s, double angle);
double getCameraDistance(const ScaleRecord& s);
double getViewAngle(const ScaleRecord& s);
void setViewAngle(ScaleRecord& s, double degrees);
void dragOverviewRect(ScaleRecord& s, double px, double py, double* lastX, double* lastY,
                      int64_t edges, double minimumSize);

// ---------------------------------------------------------------------------
// Small predicates shared by the figure code

inline bool isAxisFixed(int64_t mode) { return mode >= kAxisByUser; }
// The mode without the manipulation-drag bit: whether an axis is used at all
// or follows its data does not change while a drag runs.
inline int64_t axisModeLevel(int64_t mode) { return mode & ~kAxisDragBit; }
inline bool isLogX(const ScaleRecord& s) { return (s.scaleFlags & (kScaleLogX | kScaleLogX2)) != 0; }
inline bool isLogY(const ScaleRecord& s) { return (s.scaleFlags & (kScaleLogY | kScaleDbY)) != 0; }
inline bool isLogY2(const ScaleRecord& s) { return (s.scaleFlags & (kScaleLogY2 | kScaleDbY2)) != 0; }
// Whether ticks elements take the place of the automatic ticks of the y
// axis (y2 false) or of the y2 axis.
inline bool hasExplicitYTicks(const ScaleRecord& s, bool y2) {
    if (!(s.options & kOptionYExplicitTicks)) return false;
    return s.explicitYTicks == 0 || (s.explicitYTicks & (y2 ? kExplicitTicksY2 : kExplicitTicksY)) != 0;
}
// The y axis that limits and data address: y2 while limitsOnY2 is set.
inline int addressedYAxis(const ScaleRecord& s) { return s.limitsOnY2 ? kAxisY2 : kAxisY; }

}  // namespace orv
