#pragma once
// Presentation MathML typesetting for figure text.
//
// layoutMathML parses the MathML with the XML tokenizer and builds one box
// per element (document order, box 0 the root) with its extents and its
// position relative to its parent; drawMathML parses the text again, makes
// the positions absolute and draws through the client's callbacks. Text is
// measured and drawn by the client; memory comes from the client's
// allocator. Coordinates are the client's, y axis up: `top` is the height of
// a box above its baseline, `bottom` the y of its lower edge.

#include <cstdint>

#include "markup/xml/xml_parser.h"

namespace zem {

struct MathGeometry {
    double x;
    double y;
    double bottom;
    double top;
    double width;
};

// Element kinds.
enum MathKind : int32_t {
    kMathOther = -1,
    kMathMath = 0, kMathError, kMathFenced, kMathFrac, kMathI, kMathN, kMathO, kMathOver,
    kMathPadded, kMathPhantom, kMathRoot, kMathRow, kMathS, kMathSpace, kMathSqrt, kMathSub,
    kMathSubSup, kMathSup, kMathTable, kMathTd, kMathText, kMathTr, kMathUnder, kMathUnderOver,
};

// Box flags.
enum : int32_t {
    kBoxPhantom = 1,
    kBoxColour = 2,
    kBoxAccent = 4,      // horizontal stretchy accent
    kBoxFence = 8,       // vertical stretchy fence
    kBoxLargeOp = 16,
};

struct MathBox {
    int32_t kind;
    int32_t operatorClass;
    int32_t scriptLevel;
    int32_t flags;
    double lspace;
    double rspace;
    double padTop;
    double padBottom;
    double italicShift;
    uint32_t leftColumns;
    uint32_t rightColumns;
    int32_t variant;  // 0 none, 1 normal, 2 bold, 3 italic, 4 bold-italic
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t absolute;  // mpadded: bit 0 width, 1 height, 2 depth given without a sign
    uint16_t openFence;
    uint16_t closeFence;
    int32_t stretchy;  // 2 "true", 1 "false", 0 absent
    MathGeometry g;
    int32_t firstChild;
    int32_t nextSibling;
    int32_t childCount;
    int32_t siblingIndex;
};

struct MathMLRenderContext;

struct MathLayout {
    MathMLRenderContext* context;
    int32_t* stack;
    int32_t stackCapacity;
    int32_t depth;
    MathBox* boxes;
    int32_t boxCapacity;
    int32_t boxCount;
    int32_t counter;       // drawing pass: the next element's box
    uint8_t allocFailed;   // a UTF-8 conversion block could not be allocated
};

// Client callbacks. Text is UTF-8 (bytes) or UTF-16 (units), not terminated;
// colour points at red, green, blue or is null for the client's default.
using MathMeasureFn = void (*)(const void* text, int32_t length, int32_t scriptLevel, int italic,
                               int bold, MathGeometry* geometry, void* drawUser);
using MathDrawTextFn = bool (*)(const void* text, int32_t length, int32_t scriptLevel, int italic,
                                int bold, const uint8_t* colour, double x, double y,
                                void* drawUser);
using MathDrawLinesFn = bool (*)(const double* xs, const double* ys, int32_t count,
                                 int32_t scriptLevel, const uint8_t* colour, int filled,
                                 void* drawUser);
using MathAllocateFn = void* (*)(int64_t size, void* allocUser);
using MathReleaseFn = void (*)(void* block, void* allocUser);

struct MathMLRenderContext {
    XmlParser parser;
    uint16_t* workBuffer;
    int32_t workBufferUnits;
    uint8_t utf8Text;
    uint8_t plainText;
    XmlMemoryInput input;
    MathMeasureFn measureText;
    MathDrawTextFn drawText;
    MathDrawLinesFn drawPolyline;
    MathDrawLinesFn drawPath;  // optional
    void* drawUser;
    MathAllocateFn allocate;
    MathReleaseFn release;
    void* allocUser;
    double pointUnit;
    double pixelUnit;
    double emSize;
    double scriptEmSize;
    double rootPadding;
    uint8_t outlineBoxes;
    uint8_t markOrigins;
    MathLayout* layout;
};

// The 153 MathML entities (null-terminated table) for parser.entities.
extern const XmlEntity kMathMLEntities[];

// 0, 30 (allocation), 25 (no element) or the parser's result code.
int32_t layoutMathML(MathMLRenderContext* context, const char* text, int32_t length,
                     MathGeometry** rootGeometry);
// Draws the laid-out formula and releases the layout: 0 or the parser's code.
int32_t drawMathML(MathMLRenderContext* context, const char* text, int32_t length);
void freeMathMLLayout(MathMLRenderContext* context);

}  // namespace zem
