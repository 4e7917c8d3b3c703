#pragma once
// What every plot command shares: the library context it receives, the
// wrapper that finds the current figure, subplot and open plot list
// (creating a figure at the prompt when there is none), the argument
// convention of the line-like commands (data, a style argument, an id), the
// append protocol with its space test; the packed form of a style inside a
// record (StyleWords, figures/style_words.h) comes with it.
//
// The plot list lives in the movable block: a PlotFrame holds addresses
// into it that are good only until the next call that may grow or move the
// block (a figure creation, a scheduled user function). refreshPlotFrame
// finds them again.

#include <cstdint>

#include "engine/engine.h"
#include "figures/scale.h"
#include "figures/style.h"
#include "figures/style_words.h"
#include "ov/ov_memory.h"

namespace orv {

struct OVInstance;

// The data word of every plot builtin: the runtime's handler context
// {owner block, instance id (-1 none), plotting allowed, reserved 0}.
using OVLibraryContext = HandlerContext;

constexpr int64_t kPlotHeaderWords = 4;

// ---------------------------------------------------------------------------
// The wrapper

struct PlotFrame {
    zem::EngineContext* ctx;
    OVMemory** memory;   // the address of the block pointer
    int64_t instance;
    int64_t subplot;     // index of the current subplot
    // Addresses into the block (refreshPlotFrame after a move):
    SubplotRecord* record;
    double* list;        // the open plot list's data
    int64_t capacity;    // its room in doubles
    int64_t* position;   // its write position in doubles
    const FigureStyle* style;
};

enum : unsigned {
    kFrameCreateFigure = 0x1,  // create a figure at the prompt when there is none
};

// Wrapper steps 1-3: with kFrameCreateFigure a typed command without a
// figure gets one (10044 / 10045 from createFigure); 400 when no subplot may
// be drawn into (negative current subplot, no open list of the context's
// instance, instance missing).
int openPlotFrame(zem::EngineContext* ctx, unsigned flags, PlotFrame* out);
// Finds the addresses of the frame again after the block may have moved;
// false when the instance or its list is gone.
bool refreshPlotFrame(PlotFrame* f);
// Wrapper step 5: bit 0x1 (content changed) of the instance's flags.
void markPlotChanged(PlotFrame& f);

// A plot command in its frame: opens the frame with flags, runs body(f)
// and, when the body succeeded and mark is set, marks the plot changed.
template <typename Body>
int runInPlotFrame(zem::EngineContext* ctx, unsigned flags, bool mark, Body body) {
    PlotFrame f{};
    if (int rc = openPlotFrame(ctx, flags, &f)) return rc;
    const int rc = body(f);
    if (rc == 0 && mark) markPlotChanged(f);
    return rc;
}

// The usual frame: a figure created at the prompt when there is none; the
// plot marked changed after a success (unless mark is false).
template <typename Body>
int runPlotCommand(zem::EngineContext* ctx, bool mark, Body body) {
    return runInPlotFrame(ctx, kFrameCreateFigure, mark, body);
}
template <typename Body>
int runPlotCommand(zem::EngineContext* ctx, Body body) {
    return runInPlotFrame(ctx, kFrameCreateFigure, true, body);
}

// The space test of the append protocol, counting the subplot start that
// an empty list needs: 10001 when position + words (+ 5 on an empty list)
// reaches the capacity; nothing is written then.
int checkPlotSpace(const PlotFrame& f, int64_t words);
// The answer of a space test that failed with the list needing end + 1
// words in all: 10001, the need noted for the growth that follows
// (notePlotRoomWanted).
int plotSpaceOverflow(int64_t end);
// On an empty list: the subplot start of subplot 0 and the reset of the
// automatic limits (keeping the alternate-axis selection); 10001 when it
// does not fit.
int startPlotList(PlotFrame& f);
// Writes a header {kind, id, index, n} and returns the address of its n
// payload words; the caller has tested the space. Advances the position.
double* appendPlotRecord(PlotFrame& f, int64_t kind, int64_t id, int64_t index, int64_t n);

// ---------------------------------------------------------------------------
// Arguments of the line-like commands

struct PlotArguments {
    int64_t dataCount;    // data arguments, deepest first, under the style value
    double id;            // -1 when none
    int64_t styleCount;   // 0: no style argument, the default applies
    bool hasStyleValue;   // the style records lie on top of the stack
    DrawStyle defaultStyle;
};

// Body convention steps 1-6: signature (null: no objects), named id,
// trailing property/value pairs, the style argument (the last or the one
// before the last, else 46) with a positional id after it, and the count of
// data arguments (minData to maxData, else 46). On success the data
// arguments stay at the bottom and the style records (when any) on top.
int readPlotArguments(PlotFrame& f, int64_t nargin, const char* signature, int64_t minData,
                      int64_t maxData, PlotArguments* out);
// Depth of data argument i (0 = the first).
inline int64_t plotDataDepth(const PlotArguments& a, int64_t i) {
    return a.dataCount - 1 - i + (a.hasStyleValue ? 1 : 0);
}
// The style of line i: record i modulo the count, or the default.
DrawStyle plotLineStyle(PlotFrame& f, const PlotArguments& a, int64_t line);
// Drops the data arguments and the style records.
void dropPlotArguments(PlotFrame& f, const PlotArguments& a);

// The marker a name=value argument leaves before its value.
bool isNamedMarker(zem::EngineContext* ctx, int64_t depth);
// Takes the named argument id= (a real scalar) when more than `above`
// arguments are given: *named tells whether it was there; other named
// arguments stay. 0, or the reader's error.
int takeNamedId(zem::EngineContext* ctx, int64_t* nargin, int64_t above, double* id,
                bool* named);
inline int takeNamedPlotId(zem::EngineContext* ctx, int64_t* nargin, double* id, bool* named) {
    return takeNamedId(ctx, nargin, 0, id, named);
}
// 130 when a named-argument marker is left among the top nargin arguments.
int refuseNamedArguments(zem::EngineContext* ctx, int64_t nargin);
// Splits the arguments after the first `accounted` into style values and
// property pairs (splitStyleArguments), then drops the empty property
// structure the split adds when there were no pairs; *nargin counts the
// result.
int splitTrailingStyles(zem::EngineContext* ctx, int64_t* nargin, int64_t accounted);

// A double matrix argument read in place: its size and real data as
// getDoubleMatrix gives them (an imaginary part is ignored); 46 when the
// value is no double matrix.
struct PlotMatrix {
    int64_t rows = 0;
    int64_t columns = 0;
    const double* re = nullptr;
};
int readPlotMatrix(zem::EngineContext* ctx, int64_t depth, PlotMatrix* out);

// A colour table at depth: a real double matrix (wrongType otherwise) of
// three columns (unless empty) with every value in [0, 1]; its data and
// rows in *re and *rows.
int readColorRows(zem::EngineContext* ctx, int64_t depth, int wrongType, double** re,
                  int64_t* rows);

// Takes the stem base (1 on a logarithmic axis, else 0) into the addressed
// y axis when that axis is automatic; true when it did (the pixel factors
// are not recomputed).
bool takeStemBaseY(ScaleRecord& s);
// Widens the automatic limits with a record's points (and recomputes the
// pixel factors); then, with Stems, takes the stem base (1 on a log axis,
// else 0) into the automatic y axis in use (and the x axis when stemsX).
void widenWithStems(ScaleRecord& s, const double* x, const double* y, const double* z,
                    int64_t count, const DrawStyle& style, bool stemsX);

// Checked size arithmetic: false on overflow.
bool plotWordsAdd(int64_t a, int64_t b, int64_t* out);
bool plotWordsMul(int64_t a, int64_t b, int64_t* out);

// ---------------------------------------------------------------------------
// Builtins of the frame

int clfBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int redrawBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int subplotBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// The plot commands' table: the "!plots" marker (callable from sandboxed
// code: draw handlers of sandboxed OV files call them), then the rows.
const zem::BuiltinRecord* plotsBuiltinTable();

// For tests: the open plot list of the block (null with length 0 when no
// list is open).
const double* openPlotListForTest(OVMemory* memory, int64_t* outLength, int64_t* outCapacity);

}  // namespace orv
