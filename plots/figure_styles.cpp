// defaultstyle, figurestyle, subplotstyle and plotoption: editing the
// FigureStyle of the OV block, of the current figure or of the current
// subplot (a kind-81 element of the plot list holding a byte image of a
// FigureStyle), and setting option bits of the current subplot.

#include <cstddef>
#include <cstring>

#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "ov/instance.h"
#include "ov/ov_builtins.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"
#include "plots/annotations.h"
#include "plots/plot_frame.h"

namespace orv {

// The style commands share one path: copy a FigureStyle out of its home, let applyFigureStyle edit
// or report one named part of the copy, then store the copy back. They differ in where the home is
// and in how it is found again afterwards, because stack work may move the memory that holds it.
// applyFigureStyle picks the part through a name table of byte offsets and reads the options by
// the kind of that part. A change with options also marks the plot as changed, except for the
// block's defaults. plotoption goes another way: it flips bits in the scale record directly, one
// word at a time.
const zem::OptionRecord kFontOptionTable[] = {
    {"Font", zem::kOptionText, 0, 0},
    {"Size", zem::kOptionNumberOrEmpty, 0, 0},
    {"Bold", zem::kOptionLogical, 0, 0},
    {"Italic", zem::kOptionLogical, 0, 0},
    {"Underline", zem::kOptionLogical, 0, 0},
    {"Outline", zem::kOptionLogical, 0, 0},
    {"Color", zem::kOptionNumberOrEmpty, 0, 0},
    {nullptr, zem::kOptionEnd, 0, 0},
};

const zem::OptionRecord kMarginOptionTable[] = {
    {"Left", zem::kOptionNumber, 0, 4},
    {"Right", zem::kOptionNumber, 0, 1},
    {"Top", zem::kOptionNumber, 0, 1.5},
    {"Bottom", zem::kOptionNumber, 0, 1.5},
    {"CenteredLabelWidth", zem::kOptionNumber, 0, 0},
    {"CenteredLabelHeight", zem::kOptionNumber, 0, 0},
    {"FixedControlVPos", zem::kOptionLogical, 0, 0},
    {nullptr, zem::kOptionEnd, 0, 0},
};

namespace {

// The plot list counts in doubles, so the style's size is needed in words; the assertion below
// keeps this division from losing a tail of the structure.
constexpr int64_t kSubplotStyleWords = int64_t(sizeof(FigureStyle) / sizeof(double));
static_assert(sizeof(FigureStyle) % sizeof(double) == 0, "a FigureStyle fills whole words");

struct SlotName {
    const char* name;
    // Byte offset into FigureStyle, added to the start of the caller's copy. The kind beside it
    // must match the member's real type, since it decides how many bytes are copied there.
    int64_t offset;
    int kind;  // 0 draw, 1 font, 2 margin
};

// Looked up in this order; the names are compared exactly.
const SlotName kSlots[] = {
    {"draw", offsetof(FigureStyle, draw), 0},
    {"plotbg", offsetof(FigureStyle, plotbg), 0},
    {"controlbg", offsetof(FigureStyle, controlbg), 0},
    {"winbg", offsetof(FigureStyle, winbg), 0},
    {"grid", offsetof(FigureStyle, grid), 0},
    {"xygrid", offsetof(FigureStyle, xygrid), 0},
    {"frame", offsetof(FigureStyle, frame), 0},
    {"hilight", offsetof(FigureStyle, hilight), 0},
    {"legend", offsetof(FigureStyle, legend), 0},
    {"scaleoverview", offsetof(FigureStyle, scaleoverview), 0},
    {"titlefont", offsetof(FigureStyle, titlefont), 1},
    {"tickfont", offsetof(FigureStyle, tickfont), 1},
    {"labelfont", offsetof(FigureStyle, labelfont), 1},
    {"legendfont", offsetof(FigureStyle, legendfont), 1},
    {"figfont", offsetof(FigureStyle, figfont), 1},
    {"controlfont", offsetof(FigureStyle, controlfont), 1},
    {"plotmargin", offsetof(FigureStyle, plotmargin), 2},
};

// Looks at the top count stack entries. Called after the options are gathered, so a marker still
// found there is an option name that the gathering did not take.
bool hasNamedMarker(zem::EngineContext* ctx, int64_t count) {
    for (int64_t d = 0; d < count; ++d) {
        if (zem::descriptorAt(ctx, d)[0] == zem::kFlagNamedArg) return true;
    }
    return false;
}

}  // namespace

// The part name is the first argument and so lies deepest, at depth nargin - 1, with the options
// above it. Errors up to the final copy into the target leave *style as it was; a failing push at
// the end comes after the change. On success the arguments are gone and at most one result is on
// the stack.
int applyFigureStyle(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, FigureStyle* style) {
    if (nargin < 1) return zem::kErrTooFewArgin;
    if (!zem::isChar(ctx, nargin - 1)) return zem::kErrWrongType47;
    const char* text = nullptr;
    int64_t length = 0;
    if (int rc = zem::getByteStringInPlace(ctx, nargin - 1, &text, &length)) return rc;
    const SlotName* slot = nullptr;
    for (const SlotName& s : kSlots) {
        if (int64_t(std::strlen(s.name)) == length && std::memcmp(s.name, text, size_t(length)) == 0) {
            slot = &s;
            break;
        }
    }
    // The slot is settled before the options are gathered, so the in-place text is no longer
    // needed once the stack changes.
    if (slot == nullptr) return zem::kErrUnknownOpt;
    char* target = reinterpret_cast<char*>(style) + slot->offset;
    int64_t n = nargin - 1;  // the option arguments above the name
    const bool changing = n > 0;
    if (changing) {
        // Gather the options into one value on top.
        if (slot->kind == 0) {
            // Style values and property pairs; no pairs: the empty structure goes again.
            if (int rc = splitTrailingStyles(ctx, &n, 0)) return rc;
        } else {
            // Folds the n options into a single structure, which is why n becomes 1 whatever it
            // was before.
            if (int rc = zem::setOptions(ctx, n, slot->kind == 1 ? kFontOptionTable
                                                                  : kMarginOptionTable)) {
                return rc;
            }
            n = 1;
        }
        if (hasNamedMarker(ctx, n)) return zem::kErrUnknownNamedArg;
        if (slot->kind == 0) {
            // n can be 0 here even though options were given, when they held nothing to gather;
            // the style then stays as it is.
            if (n > 0) {
                DrawStyle current;
                std::memcpy(&current, target, sizeof current);
                DrawStyle* read = nullptr;
                int64_t count = 0;
                // The present style is passed as the base for the values read. Only the first
                // style read is stored, because a slot holds exactly one.
                if (int rc = readDrawStyles(ctx, 0, &current, &read, &count)) return rc;
                if (count > 0) std::memcpy(target, read, sizeof(DrawStyle));
            }
        } else if (slot->kind == 1) {
            // Fonts and margins are read into a fresh structure without the present value as a
            // base, unlike draw styles, and then replace the slot as a whole.
            FontStyle font;
            if (int rc = readFontOptions(ctx, &font)) return rc;
            std::memcpy(target, &font, sizeof font);
        } else {
            MarginStyle margin;
            if (int rc = readMarginOptions(ctx, &margin)) return rc;
            std::memcpy(target, &margin, sizeof margin);
        }
    }
    // n counts what is left of the options after gathering, and the 1 is the name below them. With
    // five options folded into one structure, two values are dropped.
    zem::dropValues(ctx, 0, n + 1);
    if (nargout == 0) return 0;
    // A negative nargout gives void after a change, but a call with the name alone falls through
    // and returns the current setting.
    if (nargout < 0 && changing) return zem::pushVoid(ctx);
    if (slot->kind == 0) {
        DrawStyle d;
        std::memcpy(&d, target, sizeof d);
        return pushDrawStyleOptions(ctx, &d);
    }
    if (slot->kind == 1) {
        FontStyle font;
        std::memcpy(&font, target, sizeof font);
        return pushFontOptions(ctx, &font);
    }
    MarginStyle margin;
    std::memcpy(&margin, target, sizeof margin);
    return pushMarginOptions(ctx, &margin);
}

int defaultstyleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    // The edit runs on a local copy, and the block is looked up afresh for the store instead of
    // going through m. The copy is stored even when rc is an error.
    OVMemory* m = *ovMemoryRef(ctx);
    FigureStyle style = m->defaultFigureStyle;
    const int rc = applyFigureStyle(ctx, nargin, nargout, &style);
    // Pushing a result never moves the block: the header is still there.
    (*ovMemoryRef(ctx))->defaultFigureStyle = style;
    return rc;
}

namespace {

// After a change with options: the subplot's layout is recomputed and the
// figure drawn again.
void noteStyleChange(PlotFrame& f) {
    // The record may only be touched if the frame can be found again after the stack work; the
    // change mark is set either way.
    if (refreshPlotFrame(&f)) f.record->scale.marginsStale = 1;
    markPlotChanged(f);
}

}  // namespace

int figurestyleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    PlotFrame f{};
    const int open = openPlotFrame(ctx, kFrameCreateFigure, &f);
    // The figure's style needs the instance only: without a subplot to draw
    // into (a handler other than a draw handler) it is still there.
    const bool hasSubplot = open == 0;
    // Only a bad context is tolerated. Other errors from opening the frame end the command.
    if (open != 0 && open != zem::kErrBadContext) return open;
    if (!hasSubplot) {
        f.memory = ovMemoryRef(ctx);
        f.instance = (*f.memory)->handlerContext.instance;
    }
    // A negative instance number means that no handler is running for an instance, so there is no
    // figure style to edit.
    OVInstance* r = f.instance >= 0 ? findInstance(*f.memory, f.instance) : nullptr;
    if (r == nullptr) return zem::kErrBadContext;
    ctx = engineOf(*f.memory);
    FigureStyle style = r->style;
    const int rc = applyFigureStyle(ctx, nargin, nargout, &style);
    // Looked up a second time because the pointer from before the call may be outdated, or the
    // instance gone. In the latter case the edited copy is dropped.
    r = findInstance(*f.memory, f.instance);
    if (r != nullptr) r->style = style;
    // Two arguments or more means name plus options, thus a change. A query with the name alone
    // must not cause a redraw.
    if (rc == 0 && nargin >= 2) {
        if (hasSubplot) {
            noteStyleChange(f);
        } else {
            markPlotChanged(f);
        }
    }
    return rc;
}

namespace {

// The position of the kind-81 element of the segment being built, or -1.
int64_t findSubplotStyle(const PlotFrame& f) {
    // Walks the records from the start of the list, stepping over each by its header and the
    // payload length in header word 3. A subplot start resets the result, so only a style after
    // the last start counts, and a later style replaces an earlier one.
    int64_t found = -1;
    int64_t p = 0;
    const int64_t end = *f.position;
    while (p + kPlotHeaderWords <= end) {
        const double kind = f.list[p];
        const double n = f.list[p + 3];
        if (kind == double(kPlotKindSubplotStyle)) found = p;
        if (kind == double(kPlotKindSubplotStart)) found = -1;
        // Written as a negated comparison so that a NaN length also ends the walk instead of being
        // converted to an integer.
        if (!(n >= 0) || n > double(end - p)) break;
        p += kPlotHeaderWords + int64_t(n);
    }
    return found;
}

}  // namespace

int subplotstyleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    PlotFrame f{};
    if (int rc = openPlotFrame(ctx, kFrameCreateFigure, &f)) return rc;
    // An index, not a pointer: it stays usable when the list moves during applyFigureStyle.
    int64_t at = *f.position > 0 ? findSubplotStyle(f) : -1;
    if (at < 0) {
        if (int rc = startPlotList(f)) return rc;
        if (int rc = checkPlotSpace(f, kPlotHeaderWords + kSubplotStyleWords)) return rc;
        // Taken after startPlotList, which may itself append a start record and so shift the place
        // where the new element goes.
        at = *f.position;
        double* payload = appendPlotRecord(f, kPlotKindSubplotStyle, -1, -1, kSubplotStyleWords);
        // A new element starts as a copy of the figure's style. This happens for a mere query too,
        // and the element stays if the options turn out to be wrong.
        std::memcpy(payload, f.style, sizeof(FigureStyle));
    }
    FigureStyle style;
    std::memcpy(&style, f.list + at + kPlotHeaderWords, sizeof style);
    const int rc = applyFigureStyle(f.ctx, nargin, nargout, &style);
    // The frame is refreshed before the write because the list may have moved, and the element
    // must still lie inside the used part of the list.
    if (refreshPlotFrame(&f) && at + kPlotHeaderWords + kSubplotStyleWords <= *f.position) {
        std::memcpy(f.list + at + kPlotHeaderWords, &style, sizeof style);
    }
    if (rc == 0 && nargin >= 2) noteStyleChange(f);
    return rc;
}

// ---------------------------------------------------------------------------
// plotoption

namespace {

struct OptionWord {
    const char* word;
    int64_t set;    // bits set (cleared with "no")
    int64_t clear;  // bits cleared first
};

int applyOptionWord(ScaleRecord& s, const char* text, int64_t length) {
    bool negate = false;
    // None of the option words itself begins with "no", so cutting the prefix is never ambiguous:
    // "nogrid" becomes "grid" with negate set.
    if (length >= 2 && text[0] == 'n' && text[1] == 'o') {
        negate = true;
        text += 2;
        length -= 2;
    }
    auto is = [&](const char* w) {
        return int64_t(std::strlen(w)) == length && std::memcmp(w, text, size_t(length)) == 0;
    };
    auto bits = [&](int64_t b) {
        if (negate) {
            s.options &= ~b;
        } else {
            s.options |= b;
        }
    };
    if (is("frame")) {
        bits(kOptionFrame);
    } else if (is("margin")) {
        bits(kOptionMargin);
        // The outer rectangle is set again to its own values so that the subplot's layout is
        // derived anew with the changed margin bit.
        setSubplotRect(s, s.outerRect[0], s.outerRect[1], s.outerRect[2], s.outerRect[3]);
    } else if (is("label")) {
        bits(kOptionLabel);
    } else if (is("legend")) {
        bits(kOptionLegend);
    } else if (is("math")) {
        bits(kOptionMath);
    } else if (is("fill3d")) {
        if (negate) {
            s.cameraFlags &= ~kCameraFill;
        } else {
            s.cameraFlags |= kCameraFill;
        }
    } else if (is("trlegend") || is("tllegend") || is("brlegend") || is("bllegend")) {
        if (negate) return zem::kErrUnknownOpt;
        // The first letter picks bottom, the second left: "trlegend" gives 0, "tllegend" 0x400000,
        // "brlegend" 0x800000 and "bllegend" 0xC00000. The old corner is cleared first because the
        // two bits form one choice, which has no negated form.
        const int64_t corner = (text[1] == 'l' ? 0x400000 : 0) | (text[0] == 'b' ? 0x800000 : 0);
        s.options = (s.options & ~kOptionLegendCorner) | corner;
    } else if (is("xgrid")) {
        bits(kOptionXGrid);
    } else if (is("ygrid")) {
        bits(kOptionYGrid);
    } else if (is("xygrid")) {
        bits(kOptionXGrid | kOptionYGrid);
    } else if (is("xticks")) {
        bits(0x2);
    } else if (is("yticks")) {
        bits(0x40);
    } else if (is("xyticks")) {
        bits(0x42);
    } else if (is("grid")) {
        // Grid styles exclude each other, so the whole group is cleared before one bit is set:
        // 0x20000 for "grid", 0x10000 for "nogrid". The flag below records an explicit choice,
        // which zgrid and its relatives then leave alone.
        s.options = (s.options & ~kOptionGridStyles) | (negate ? 0x10000 : 0x20000);
        s.gridSetByCommand = 1;
    } else if (is("fullgrid")) {
        if (negate) return zem::kErrUnknownOpt;
        s.options = (s.options & ~int64_t(0x30000)) | 0x40000;
        s.gridSetByCommand = 1;
    } else {
        return zem::kErrUnknownOpt;
    }
    return 0;
}

}  // namespace

int plotoptionBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    PlotFrame f{};
    if (int rc = openPlotFrame(ctx, kFrameCreateFigure, &f)) return rc;
    ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, "[S+")) return rc;
    ScaleRecord& s = f.record->scale;
    // Once the subplot counts as drawn, the words are neither applied nor checked, yet the
    // arguments are still removed and the plot marked.
    if (s.drawn == 0) {
        for (int64_t i = 0; i < nargin; ++i) {
            // The first argument lies deepest, so this goes from left to right and a later word
            // overrides an earlier one. If a word is unknown, those before it have already taken
            // effect.
            const int64_t depth = nargin - 1 - i;
            if (!zem::isChar(ctx, depth)) return zem::kErrWrongType;
            const char* text = nullptr;
            int64_t length = 0;
            if (int rc = zem::getByteStringInPlace(ctx, depth, &text, &length)) return rc;
            if (int rc = applyOptionWord(s, text, length)) return rc;
        }
    }
    zem::dropValues(ctx, 0, nargin);
    markPlotChanged(f);
    return 0;
}

}  // namespace orv
