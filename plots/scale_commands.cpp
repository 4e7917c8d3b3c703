// scale, altscale, daspect and scalefactor: the mapping of the current
// subplot (its ScaleRecord) and the kind-68 record that switches the y axis.

#include "plots/scale_commands.h"

#include <cstring>

#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"

namespace orv {

namespace {

// Changes and reports the mapping of the current subplot. Each builtin runs a body through
// runPlotCommand, and the body works on the ScaleRecord inside the frame. Scale types, whether
// given as a text or as a number, are reduced to a pair of flags and mask that goes to
// setScaleFlags, alone or ahead of new limits. Reading calls take their answer from the same
// record, so a setting call that also returns a value reports what was stored. scale and altscale
// make sure that a plot list is started before they change the record.
struct ScaleKeyword {
    // Six letters at most in the present rows; the terminator must fit too, as the searches use
    // strlen.
    char name[8];
    int64_t flags;
    int64_t mask;
};

// Searched first to last; an empty name ends the table.
constexpr ScaleKeyword kScaleKeywords[] = {
    {"equal", 0x40, 0},    {"pixel", 0x200, 0},   {"linlin", 0, 0},      {"linlog", 0x2, 0x2},
    {"loglin", 0x1, 0x1},  {"loglog", 0x3, 0x3},  {"lindb", 0x10, 0x12}, {"logdb", 0x11, 0x13},
    {"", 0, 0},
};

// Compares the length first, so the text needs no terminator and "log" does not match "loglog".
// Null when no name fits.
const ScaleKeyword* findWholeKeyword(const char* text, size_t length) {
    for (const ScaleKeyword* k = kScaleKeywords; k->name[0] != '\0'; ++k) {
        if (std::strlen(k->name) == length && std::memcmp(k->name, text, length) == 0) return k;
    }
    return nullptr;
}

// A scale type text: flags and mask, or 109.
int parseScaleType(const char* text, size_t length, int64_t* flags, int64_t* mask) {
    // Accepts three forms: a keyword alone, a keyword with "/set", or two keywords joined by a
    // slash.
    for (const ScaleKeyword* k = kScaleKeywords; k->name[0] != '\0'; ++k) {
        const size_t n = std::strlen(k->name);
        if (n == length && std::memcmp(k->name, text, n) == 0) {
            *flags = k->flags;
            *mask = k->mask;
            return 0;
        }
        // From here the keyword must be a true prefix of the text. The length test comes first, so
        // memcmp never reads past the text.
        if (n >= length || std::memcmp(k->name, text, n) != 0) continue;
        const char* rest = text + n;
        const size_t restLength = length - n;
        // "loglog/set" gives flags 0x3 with mask 0, where "loglog" alone has mask 0x3.
        if (restLength == 4 && std::memcmp(rest, "/set", 4) == 0) {
            *flags = k->flags;
            *mask = 0;
            return 0;
        }
        // The second keyword supplies only the mask: "linlog/loglog" gives flags 0x2 and mask 0x3.
        // The slash is skipped before the lookup, and an unknown second word ends the search with
        // an error.
        if (restLength >= 2 && rest[0] == '/' && rest[1] == 'l') {
            const ScaleKeyword* m = findWholeKeyword(rest + 1, restLength - 1);
            if (m == nullptr) return zem::kErrUnknownOpt;
            *flags = k->flags;
            *mask = m->mask;
            return 0;
        }
    }
    return zem::kErrUnknownOpt;
}

// A real double array (plain matrix or N-dimensional), never char or logical.
bool realDoubleArray(zem::EngineContext* ctx, int64_t depth, int64_t* count, double** values) {
    if (zem::isChar(ctx, depth) || zem::isLogical(ctx, depth)) return false;
    int64_t nd = 0;
    const int64_t* dims = nullptr;
    double* im = nullptr;
    if (zem::getDoubleArray(ctx, depth, &nd, &dims, count, values, &im) != 0) return false;
    return im == nullptr;
}

// Any double array for daspect and scalefactor (complex values give their
// real parts).
bool doubleArray(zem::EngineContext* ctx, int64_t depth, int64_t* count, double** values) {
    if (zem::isChar(ctx, depth) || zem::isLogical(ctx, depth)) return false;
    int64_t nd = 0;
    const int64_t* dims = nullptr;
    double* im = nullptr;
    return zem::getDoubleArray(ctx, depth, &nd, &dims, count, values, &im) == 0;
}

int pushRow(zem::EngineContext* ctx, const double* values, int64_t n) {
    // Zero values give the empty matrix and return early, so `values` is not read.
    if (n == 0) return zem::pushEmptyMatrix(ctx);
    double* p = nullptr;
    // The matrix is pushed first and then filled through p.
    if (int rc = zem::pushNewMatrix(ctx, 1, n, &p, nullptr)) return rc;
    std::memcpy(p, values, sizeof(double) * size_t(n));
    return 0;
}

// The result convention of the setting-and-reading builtins.
int pushSettingResult(zem::EngineContext* ctx, int64_t nargin, int64_t nargout,
                      const double* values, int64_t n) {
    // No requested output leaves nothing on the stack. A negative nargout gives void after a
    // setting call, but the values after a reading call.
    if (nargout == 0) return 0;
    if (nargout < 0 && nargin > 0) return zem::pushVoid(ctx);
    return pushRow(ctx, values, n);
}

// True also when either value is NaN, so a NaN limit never counts as unchanged.
bool differs(double a, double b) { return !(a == b); }

// Step 5 of scale: a limits vector of 2, 4 or 6 values.
void applyScaleLimits(ScaleRecord& s, const double* v, int64_t n, bool lock, bool force,
                      int64_t flags, int64_t mask) {
    // The old modes are read before unlockScale or a limit setter can touch the record.
    const bool xFixed = s.axisMode[kAxisX] == kAxisByUser;
    const bool yFixed = s.axisMode[kAxisY] == kAxisByUser;
    if (n == 2 || n == 4) {
        // A vector of two values hands on 0, 0 for y.
        const double y0 = n == 4 ? v[2] : 0, y1 = n == 4 ? v[3] : 0;
        if (force) {
            unlockScale(s);
            setXYLimits(s, v[0], v[1], y0, y1);
        } else if (lock) {
            // Under "lock", limits that are already fixed win over different new ones: with x
            // fixed at 0 to 10, a locked [0 5] changes nothing. Equal limits, or an axis that is
            // not yet fixed, let the new call through.
            bool keep = false;
            if (n == 2) {
                keep = xFixed && (differs(v[0], s.limitMin[kAxisX]) || differs(v[1], s.limitMax[kAxisX]));
            } else {
                // Four values are held back only if both axes are fixed; one differing limit is
                // then enough.
                keep = xFixed && yFixed &&
                       (differs(v[0], s.limitMin[kAxisX]) || differs(v[1], s.limitMax[kAxisX]) ||
                        differs(v[2], s.limitMin[kAxisY]) || differs(v[3], s.limitMax[kAxisY]));
            }
            if (!keep) {
                unlockScale(s);
                setXYLimits(s, v[0], v[1], y0, y1);
            }
        } else if (s.is3D) {
            // In a 3-D subplot, two or four limits leave the scale flags as they are.
            setXYLimits(s, v[0], v[1], y0, y1);
        } else {
            // The flags go in first, so setAutoLimits sees the record with its new scale type.
            setScaleFlags(s, mask, flags);
            setAutoLimits(s, v[0], v[1], y0, y1, 0, 0);
        }
        return;
    }
    if (lock) {
        const bool keep = xFixed && yFixed &&
                          (differs(v[0], s.limitMin[kAxisX]) || differs(v[1], s.limitMax[kAxisX]) ||
                           differs(v[2], s.limitMin[kAxisY]) || differs(v[3], s.limitMax[kAxisY]) ||
                           differs(v[4], s.limitMin[kAxisZ]) || differs(v[5], s.limitMax[kAxisZ]));
        if (!keep) {
            unlockScale(s);
            // Six values turn the subplot into a 3-D one before its limits are stored.
            s.is3D = 1;
            setXYZLimits(s, v[0], v[1], v[2], v[3], v[4], v[5]);
        }
        return;
    }
    setScaleFlags(s, mask, flags);
    s.is3D = 1;
    setAutoLimits(s, v[0], v[1], v[2], v[3], v[4], v[5]);
}

// The type text is pushed before the limits, so the limits end on top of the stack.
int pushScaleResults(zem::EngineContext* ctx, const ScaleRecord& s, int64_t nargout) {
    if (nargout >= 2) {
        char text[8];
        int64_t n = 0;
        // Appends three letters or two for one axis, with "db" taking precedence over "log". Two
        // parts need at most six characters, and the length is passed along because no terminator
        // is written.
        auto part = [&](int64_t db, int64_t log) {
            const char* p = (s.scaleFlags & db) != 0 ? "db" : (s.scaleFlags & log) != 0 ? "log" : "lin";
            for (; *p != '\0'; ++p) text[n++] = *p;
        };
        part(kScaleLogX2, kScaleLogX);
        part(kScaleDbY, kScaleLogY);
        if (int rc = zem::pushCString(ctx, n, text)) return rc;
    }
    double v[6];
    // n counts the values filled so far. If only the y axis has been set by a command, its pair
    // lands in v[0] and v[1]; if neither has, the result is an empty matrix.
    int64_t n = 0;
    if (s.is3D) {
        getScaleLimits(s, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        n = 6;
    } else {
        if (axisModeLevel(s.axisMode[kAxisX]) >= kAxisByCommand) {
            getVisibleXRange(s, &v[n], &v[n + 1]);
            n += 2;
        }
        // The y pair belongs to whichever y axis addressedYAxis names, which need not be the left
        // one.
        if (axisModeLevel(s.axisMode[addressedYAxis(s)]) >= kAxisByCommand) {
            getVisibleYRange(s, &v[n], &v[n + 1]);
            n += 2;
        }
    }
    return pushRow(ctx, v, n);
}

// Arguments are scanned in order: an optional type as text or number, an optional numeric mask,
// then an optional limits vector that must come last. Limits are applied inside the loop; without
// them only the flags are set afterwards.
int scaleBody(PlotFrame& f, int64_t nargin, int64_t nargout) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    if (nargin > 0 && *f.position == 0) {
        if (int rc = startPlotList(f)) return rc;
    }
    ScaleRecord& s = f.record->scale;
    if (nargin == 0) {
        if (nargout == 0) return 0;
        return pushScaleResults(ctx, s, nargout);
    }
    if (nargout > 0) return zem::kErrTooManyArgin;
    int64_t flags = 0, mask = 0;
    bool lock = false, force = false, limits = false;
    for (int64_t i = 0; i < nargin; ++i) {
        const int64_t depth = nargin - 1 - i;
        // Text is accepted only in the first place; a later one fails the realDoubleArray test.
        if (i == 0 && zem::isChar(ctx, depth)) {
            char text[64];
            int64_t length = 0;
            // A text that cannot be fetched into the buffer is reported like an unknown keyword.
            if (zem::getByteString(ctx, depth, text, sizeof text, &length) != 0) {
                return zem::kErrUnknownOpt;
            }
            const size_t n = size_t(length);
            if (n == 4 && std::memcmp(text, "lock", 4) == 0) {
                lock = true;
            } else if (n == 5 && std::memcmp(text, "force", 5) == 0) {
                force = true;
            } else if (int rc = parseScaleType(text, n, &flags, &mask)) {
                return rc;
            }
            continue;
        }
        int64_t count = 0;
        double* v = nullptr;
        if (!realDoubleArray(ctx, depth, &count, &v)) return zem::kErrWrongType;
        if (count == 1) {
            if (i == 2) return zem::kErrBadArg;
            const double value = v[0];
            // Converting a double outside the int64_t range is undefined, so the range is tested
            // first; NaN fails both comparisons and becomes 0.
            const int64_t c = value > -9e18 && value < 9e18 ? int64_t(value) : 0;
            if (i == 0) {
                // Moves bits of the numeric code to the internal flags: 1 to 0x1, 64 to 0x2, 128
                // to 0x10, 4096 to 0x40 and 4194304 to 0x200. A code of 65 thus gives 0x3, the
                // same flags as "loglog".
                flags = (c & 1) | ((c >> 5) & 0x2) | ((c >> 3) & 0x10) | ((c >> 6) & 0x40) |
                        ((c >> 13) & 0x200);
            } else {
                // The mask uses the same positions but takes only the first three bits, so 4096
                // adds nothing to it.
                mask = (c & 1) | ((c >> 5) & 0x2) | ((c >> 3) & 0x10);
            }
            continue;
        }
        // Depth 0 is the last argument; a vector anywhere else, or one of another length, is
        // refused.
        if ((count == 2 || count == 4 || count == 6) && depth == 0) {
            applyScaleLimits(s, v, count, lock, force, flags, mask);
            limits = true;
            break;
        }
        return zem::kErrBadArg;
    }
    if (!limits) {
        setScaleFlags(s, mask, flags);
        // "lock" as the only argument freezes the axes at their present state, provided the
        // subplot has a scale and has not been drawn.
        if (lock && nargin == 1 && s.hasScale == 1 && s.drawn == 0) {
            for (int a = 0; a < 4; ++a) s.axisMode[a] = kAxisByUser;
        }
    }
    zem::dropValues(ctx, 0, nargin);
    if (nargout < 0) return zem::pushVoid(ctx);
    return 0;
}

int altscaleBody(PlotFrame& f) {
    zem::EngineContext* ctx = f.ctx;
    uint8_t b = 0;
    // The argument is tested and popped before the plot list is touched, so a wrong type changes
    // nothing.
    if (zem::getBoolean(ctx, 0, &b) != 0) return zem::kErrWrongType47;
    zem::popValue(ctx);
    if (*f.position == 0) {
        if (int rc = startPlotList(f)) return rc;
    }
    ScaleRecord& s = f.record->scale;
    // Both fields change together, so limits and new data address the same y axis.
    s.limitsOnY2 = b ? 1 : 0;
    s.currentY2 = b ? 1 : 0;
    // The right axis is created once. Switching back to the left leaves hasY2 set, and switching
    // right again does not ask for another fit.
    if (b && s.hasY2 != 1) {
        s.hasY2 = 1;
        // The plot rectangle is fitted again to make room for the right axis.
        s.marginsStale = 1;
    }
    int64_t end = 0;
    if (!plotWordsAdd(*f.position, kPlotHeaderWords + 1, &end)) return kOvPlotOverflow;
    // The position after the record must stay strictly below the capacity.
    if (end >= f.capacity) return plotSpaceOverflow(end);
    double* p = appendPlotRecord(f, kPlotKindAltScale, -1, -1, 1);
    p[0] = b ? 1 : 0;
    return 0;
}

int daspectBody(PlotFrame& f, int64_t nargin, int64_t nargout) {
    zem::EngineContext* ctx = f.ctx;
    ScaleRecord& s = f.record->scale;
    if (nargin > 0) {
        int64_t count = 0;
        double* v = nullptr;
        if (!doubleArray(ctx, 0, &count, &v)) return zem::kErrWrongType47;
        if (count == 0) {
            // An empty argument passes a null pointer instead of three ratios.
            setDataAspectRatio(s, nullptr);
        } else if (count == 3) {
            const double r[3] = {v[0], v[1], v[2]};
            setDataAspectRatio(s, r);
        } else {
            return zem::kErrBadSize;
        }
        zem::popValue(ctx);
    }
    // Read back from the record after the setting, so the result shows what setDataAspectRatio
    // stored.
    const double r[3] = {s.dataAspect[0], s.dataAspect[1], s.dataAspect[2]};
    return pushSettingResult(ctx, nargin, nargout, r, 3);
}

int scalefactorBody(PlotFrame& f, int64_t nargin, int64_t nargout) {
    zem::EngineContext* ctx = f.ctx;
    ScaleRecord& s = f.record->scale;
    if (nargin > 0) {
        int64_t count = 0;
        double* v = nullptr;
        if (!doubleArray(ctx, 0, &count, &v)) return zem::kErrWrongType47;
        // Refusing an empty array here is what makes reading v[0] valid.
        if (count < 1 || count > 3) return zem::kErrBadSize;
        s.tickScaleX = v[0];
        s.tickScaleY = count >= 2 ? v[1] : v[0];
        // One value serves all three axes, two values leave z at 1, and three set each: 2 gives 2,
        // 2, 2, while [2 5] gives 2, 5, 1.
        s.tickScaleZ = count == 3 ? v[2] : count == 2 ? 1 : v[0];
        zem::popValue(ctx);
    }
    const double r[3] = {s.tickScaleX, s.tickScaleY, s.tickScaleZ};
    return pushSettingResult(ctx, nargin, nargout, r, 3);
}

// Frame, body, and the changed mark (always, or only after a setting call).
template <typename Body>
int runScaleCommand(zem::EngineContext* ctx, bool markAlways, int64_t nargin, Body body) {
    return runPlotCommand(ctx, markAlways || nargin > 0, body);
}

}  // namespace

int scaleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return runScaleCommand(ctx, false, nargin,
                           [&](PlotFrame& f) { return scaleBody(f, nargin, nargout); });
}

int altscaleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runScaleCommand(ctx, false, nargin, [&](PlotFrame& f) { return altscaleBody(f); });
}

int daspectBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return runScaleCommand(ctx, false, nargin,
                           [&](PlotFrame& f) { return daspectBody(f, nargin, nargout); });
}

int scalefactorBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    // Unlike the other three commands, scalefactor marks the plot as changed even when it only
    // reads.
    return runScaleCommand(ctx, true, nargin,
                           [&](PlotFrame& f) { return scalefactorBody(f, nargin, nargout); });
}

}  // namespace orv
