// The response-plot frame: argument reading of the response builtins, the
// system-definition records, the response options and the wrappers.

#include <cmath>
#include <cstring>

#include "builtins/io/fd.h"
#include "control/response/response.h"
#include "control/response/response_args.h"
#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "figures/plot_memory.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"

namespace orv {

// Turns the stack arguments of a response builtin into one ResponseCall per system and hands it to
// that builtin's callback. The macro at the end gives each builtin a constant ResponseParams;
// runResponse opens the plot frame, then plotResponse sorts the arguments in a fixed order: id,
// options, styles, then the system matrices. When drawing, it appends a system-definition record
// to the subplot's list before the callback runs; when results are requested it writes no such
// record and the results stay on the stack. parseResponseOptions reads the gathered option
// structure by its depth, using this same table.
const zem::OptionRecord kResponseOptionTable[] = {
    {"Delay", zem::kOptionNumber, 0, 0.0},
    {"NegFreq", zem::kOptionLogical, 0, 0.0},
    {"Offset", zem::kOptionNumber, 0, 0.0},
    {"Range", zem::kOptionNumberOrEmpty, 0, 0.0},
    {"tOnly", zem::kOptionLogical, 0, 0.0},
    {nullptr, zem::kOptionEnd, 0, 0.0},
};

namespace {

int readOptionFlag(zem::EngineContext* ctx, int64_t depth, const char* name, uint8_t* out) {
    if (int rc = zem::pushOption(ctx, depth, name, kResponseOptionTable)) return rc;
    double v = 0;
    if (int rc = zem::popOptionalScalar(ctx, 0.0, &v)) return rc;
    *out = v != 0 ? 1 : 0;  // NaN counts as true
    return 0;
}

}  // namespace

// A null output pointer means the caller does not want that option, which is then not looked up at
// all. The outputs asked for are set to 0 before the first read, so they hold defined values on an
// early return too.
int parseResponseOptions(zem::EngineContext* ctx, int64_t depth, bool discrete, double* delay,
                         double* offset, uint8_t* negFreq, uint8_t* tOnly, double* range) {
    if (delay) *delay = 0;
    if (offset) *offset = 0;
    if (negFreq) *negFreq = 0;
    if (tOnly) *tOnly = 0;
    if (range) range[0] = range[1] = 0;
    if (depth < 0) return 0;
    if (delay) {
        if (int rc = zem::getOptionScalar(ctx, depth, "Delay", kResponseOptionTable, 0.0, delay))
            return rc;
        if (discrete && *delay != 0) {
            static const char kWarning[] = "Delay option is ignored for discrete-time responses.";
            zem::writeToFd(ctx, 2, kWarning, -1);
            zem::writeNewlineToFd(ctx, 2);
        }
    }
    if (offset) {
        if (int rc = zem::getOptionScalar(ctx, depth, "Offset", kResponseOptionTable, 0.0, offset))
            return rc;
    }
    if (negFreq) {
        if (int rc = readOptionFlag(ctx, depth, "NegFreq", negFreq)) return rc;
    }
    if (range) {
        if (int rc = zem::pushOption(ctx, depth, "Range", kResponseOptionTable)) return rc;
        // The option value now lies on the stack, so errors are collected in rc instead of
        // returned: popValue must run on the failing paths as well.
        uint8_t converted = 0;
        int rc = zem::convertToFloat(ctx, 0, 0, &converted);
        int64_t nd = 0, count = 0;
        const int64_t* dims = nullptr;
        double* re = nullptr;
        double* im = nullptr;
        if (rc == 0) rc = zem::getDoubleArray(ctx, 0, &nd, &dims, &count, &re, &im);
        // A failed conversion or array read becomes a type error. Two elements fill the range, an
        // empty value leaves it at 0 and 0, and a count such as 1 or 3 is a size error.
        if (rc != 0) rc = zem::kErrWrongType;
        else if (count == 2) {
            range[0] = re[0];
            range[1] = re[1];
        } else if (count != 0) {
            rc = zem::kErrBadSize;
        }
        zem::popValue(ctx);
        if (rc) return rc;
    }
    if (tOnly) {
        if (int rc = readOptionFlag(ctx, depth, "tOnly", tOnly)) return rc;
    }
    return 0;
}

int responsesetBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return zem::setOptions(ctx, nargin, kResponseOptionTable);
}

namespace {

struct ResponseParams {
    // A kind of -1 means the builtin does not accept systems in that form: sigma has no
    // transfer-function kind, nyquist no state-space kind.
    int64_t tfKind;
    int64_t ssKind;
    ResponseCallback callback;
    int properness;     // 0 any, 1 deg den >= deg num, 2 strictly and D = 0
    bool singleInput;
    bool discrete;
    bool takesT;
    bool takesVector;
    bool takesOptions;
    bool needsPositiveT;  // dstep, dimpulse: T must be positive and finite
};

// Checked a + b and a * b on word counts.
bool addWords(int64_t a, int64_t b, int64_t* out) { return !__builtin_add_overflow(a, b, out); }
bool mulWords(int64_t a, int64_t b, int64_t* out) { return !__builtin_mul_overflow(a, b, out); }

// Appends a system-definition record whose payload the writer fills; 10001
// when it does not fit wholly.
template <typename Fill>
int appendDefinition(double* list, int64_t capacity, int64_t* position, int64_t kind, double id,
                     double index, int64_t payload, Fill fill) {
    // The fit is checked before the first write and the position moves after the last one, so a
    // refused record leaves the list as it was. A payload of 6 at position 10 ends at 20 and needs
    // a capacity of at least 20.
    int64_t end = 0;
    if (!addWords(*position, 4 + payload, &end) || end > capacity) return kOvPlotOverflow;
    double* h = list + *position;
    h[0] = double(kind);
    h[1] = id;
    h[2] = index;
    h[3] = double(payload);
    fill(h + 4);
    *position = end;
    return 0;
}

// Arguments are numbered from 1 at the bottom of the stack. `accounted` counts those already
// explained, from the bottom up; the stages below extend it or take values out above it, and in
// the end it must equal nargin. Their order decides which stage gets an ambiguous argument.
int plotResponse(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, SubplotRecord* record,
                 double* list, int64_t capacity, int64_t* position, const DrawStyle& defaultStyle,
                 const ResponseParams& p) {
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    // Named id.
    double id = -1;
    bool haveId = false;
    if (int rc = takeNamedId(ctx, &nargin, 1, &id, &haveId)) return rc;
    // nargin is captured by reference, so depths follow when a value is removed. With nargin 5,
    // argument 2 is at depth 3; once a value above it is dropped, it is at depth 2.
    auto depthOf = [&](int64_t k) { return nargin - k; };  // 1-based argument k
    int64_t fixed = 2 + (p.takesT ? 1 : 0);
    bool stateSpace = false;
    // Two more plain matrices after the expected arguments mean A, B, C, D instead of numerator
    // and denominator. Without T the test looks at arguments 3 and 4, with T at 4 and 5. So (num,
    // den, w) stays a transfer function, while four plain matrices are read as state space.
    if (nargin >= fixed + 2 && isPlainDouble(ctx, depthOf(fixed + 1)) &&
        isPlainDouble(ctx, depthOf(fixed + 2))) {
        stateSpace = true;
        fixed = 4 + (p.takesT ? 1 : 0);
    }
    const int64_t systemArgs = fixed;
    int64_t accounted = fixed;
    int64_t vectorArg = 0;
    // A matrix right after the system is taken as the vector before an id is looked for. In (num,
    // den, 3) the 3 is the vector for builtins that take one and the id for those without.
    if (p.takesVector && accounted < nargin && isPlainDouble(ctx, depthOf(accounted + 1))) {
        vectorArg = ++accounted;
    }
    // Positional id: the last double matrix not preceded by a marker.
    if (!haveId && nargin > accounted) {
        for (int64_t k = nargin; k > accounted; --k) {
            // A double that follows a named marker belongs to the marker, so the search goes on
            // below it. The id may lie under other arguments; just that value is taken out.
            if (!isPlainDouble(ctx, depthOf(k)) || isNamedMarker(ctx, depthOf(k - 1))) continue;
            if (int rc = zem::getRealScalar(ctx, depthOf(k), &id)) return rc;
            zem::dropValues(ctx, depthOf(k), 1);
            --nargin;
            haveId = true;
            break;
        }
    }
    // Options: gathered into one structure, which then lies directly above
    // the system arguments (and the vector).
    bool haveOptions = false;
    if (p.takesOptions && nargin > accounted) {
        if (int rc = gatherResponseOptions(ctx, &nargin, accounted, &haveOptions)) return rc;
        if (haveOptions) ++accounted;
    }
    const int64_t optionSlot = haveOptions ? accounted : 0;
    // Style argument.
    const DrawStyle* styles = nullptr;
    int64_t styleCount = 0;
    if (nargin > accounted) {
        if (int rc = splitTrailingStyles(ctx, &nargin, accounted)) return rc;
        bool placed = false;
        if (int rc = placeStyleValue(ctx, nargin, &accounted, defaultStyle, &styleCount, &placed))
            return rc;
    }
    // The option structure goes on top of the style value: the callbacks
    // find it at depth 0.
    int64_t optionPlace = haveOptions ? optionSlot : 0;
    int64_t stylePlace = styleCount > 0 ? accounted : 0;
    // True when the style value is on top with the structure right below it. With two system
    // arguments the structure is argument 3 and the style 4; rolling the top two by one exchanges
    // them, and the two places are exchanged to match.
    if (haveOptions && styleCount > 0 && nargin == accounted) {
        zem::rollValues(ctx, 2, 1);
        stylePlace = optionPlace;
        optionPlace = accounted;
    }
    if (int rc = refuseNamedArguments(ctx, nargin)) return rc;
    // Scratch: from the middle of the free data stack.
    int64_t freeBytes = 0;
    zem::Word* freeStart = nullptr;
    zem::getFreeDataSpace(ctx, &freeBytes, &freeStart);
    if (freeBytes < 512) return zem::kErrDataOverflow;
    // Whole words from about the middle, so that doubles and styles align.
    const int64_t scratchOffset = (freeBytes - freeBytes / 2 + 7) & ~int64_t(7);
    const int64_t scratchBytes = (freeBytes - scratchOffset) & ~int64_t(7);
    char* scratch = reinterpret_cast<char*>(freeStart) + scratchOffset;
    int64_t scratchPosition = 0;
    char* styleArea = scratch;
    int64_t styleRoom = scratchBytes;
    // Without a subplot the callback still needs a list to work in, so the scratch is split: 496
    // bytes give a list of 31 doubles and 248 bytes for styles.
    if (record == nullptr) {
        list = reinterpret_cast<double*>(scratch);
        capacity = scratchBytes / 16;
        position = &scratchPosition;
        styleArea = scratch + capacity * 8;
        styleRoom = scratchBytes - capacity * 8;
    }
    // Refuses arguments that no stage has claimed, and a system form whose kind is -1.
    if (accounted != nargin || (stateSpace ? p.ssKind : p.tfKind) < 0) return zem::kErrBadArg;
    // The style value may have moved: find it again.
    if (styleCount > 0) findStylesAgain(ctx, depthOf(stylePlace), &styles, &styleCount);
    const double* vector = nullptr;
    int64_t vectorCount = 0;
    if (vectorArg) {
        int64_t nd = 0;
        const int64_t* dims = nullptr;
        double* re = nullptr;
        double* im = nullptr;
        if (int rc = zem::getDoubleArray(ctx, depthOf(vectorArg), &nd, &dims, &vectorCount, &re, &im))
            return rc;
        vector = re;
    }
    double t = 1;
    if (p.takesT) {
        if (int rc = zem::getRealScalar(ctx, depthOf(systemArgs), &t)) return rc;
        // The negated test also refuses a NaN, along with zero, negative and infinite values.
        if (p.needsPositiveT && !(t > 0 && std::isfinite(t))) return zem::kErrBadArg;
    }
    const int64_t optionDepthBase = haveOptions ? depthOf(optionPlace) : -1;
    auto styleFor = [&](int64_t k) {
        return styleCount > 0 ? styles[k % styleCount] : defaultStyle;
    };
    // record is not null here: runResponse goes on without a subplot only when nargout is at least
    // 1. An empty list gets its start record before the first definition.
    if (nargout < 1 && *position == 0) {
        if (!appendSubplotStart(list, capacity, position, 0)) return kOvPlotOverflow;
        resetAutoLimits(record->scale, false);
    }
    ResponseCall call{};
    call.ctx = ctx;
    call.nargout = nargout;
    call.list = list;
    call.capacity = capacity;
    call.position = position;
    call.discrete = p.discrete;
    call.t = t;
    call.optionDepth = optionDepthBase;
    call.userVector = vector;
    call.userCount = vectorCount;
    call.id = id;
    call.record = record;
    ResponseSystem sys{};
    sys.stateSpace = stateSpace;
    call.sys = &sys;
    if (!stateSpace) {
        int64_t nr = 0, nc = 0, dr = 0, dc = 0;
        double *nre = nullptr, *dre = nullptr, *im = nullptr;
        if (zem::getDoubleMatrix(ctx, depthOf(1), &nr, &nc, &nre, &im) != 0 || im != nullptr ||
            zem::getDoubleMatrix(ctx, depthOf(2), &dr, &dc, &dre, &im) != 0 || im != nullptr) {
            return zem::kErrWrongType;
        }
        if (nr != dr) return zem::kErrIncompSize;
        if (nargout >= 1 && nr != 1) return zem::kErrBadSize;
        if (nr == 0 || nc == 0 || dc == 0) {
            zem::dropValues(ctx, 0, nargin);
            if (nargout < 0) return zem::pushVoid(ctx);
            return 0;
        }
        // Column counts are compared, before leading zeros are stripped. A numerator of 3 columns
        // needs a denominator of at least 3 with properness 1, and of at least 4 with properness
        // 2.
        if (p.properness >= 1 && dc - 1 < nc - 1) return zem::kErrIncompSize;
        if (p.properness == 2 && nc - 1 >= dc - 1) return zem::kErrIncompSize;
        for (int64_t r = 0; r < nr; ++r) {
            // Re-read: nothing below the arguments moves, but stay safe.
            zem::getDoubleMatrix(ctx, depthOf(1), &nr, &nc, &nre, &im);
            zem::getDoubleMatrix(ctx, depthOf(2), &dr, &dc, &dre, &im);
            const double* num = nre + r * nc;
            const double* den = dre + r * dc;
            // [0 0 5 1] becomes [5 1] with degree 1. The last element is kept whatever its value,
            // so a row of zeros counts as degree 0 with coefficient 0.
            int64_t nskip = 0, dskip = 0;
            while (nskip < nc - 1 && num[nskip] == 0) ++nskip;
            while (dskip < dc - 1 && den[dskip] == 0) ++dskip;
            sys.num = num + nskip;
            sys.den = den + dskip;
            sys.numDegree = nc - 1 - nskip;
            sys.denDegree = dc - 1 - dskip;
            // The callback gets a pointer to this copy, which lives for one pass of the loop, so
            // the pointer must not be kept beyond the call.
            const DrawStyle style = styleFor(r);
            if (nargout < 1) {
                // T where it applies, the two degrees, then degree + 1 coefficients per
                // polynomial: degrees 1 and 2 without T give 2 + 2 + 3 = 7. The writer below must
                // produce exactly as many words.
                const int64_t payload = (p.takesT && p.discrete ? 1 : 0) + 2 + sys.numDegree + 1 +
                                        sys.denDegree + 1;
                int rc = appendDefinition(list, capacity, position, p.tfKind, id, double(r + 1),
                                          payload, [&](double* w) {
                                              if (p.takesT && p.discrete) *w++ = t;
                                              *w++ = double(sys.numDegree);
                                              *w++ = double(sys.denDegree);
                                              for (int64_t k = 0; k <= sys.numDegree; ++k)
                                                  *w++ = sys.num[k];
                                              for (int64_t k = 0; k <= sys.denDegree; ++k)
                                                  *w++ = sys.den[k];
                                          });
                if (rc) return rc;
            }
            call.styles = &style;
            call.index = double(r + 1);
            if (int rc = p.callback(call)) return rc;
        }
    } else {
        double* mats[4];
        int64_t rows[4], cols[4];
        for (int i = 0; i < 4; ++i) {
            double* im = nullptr;
            if (zem::getDoubleMatrix(ctx, depthOf(i + 1), &rows[i], &cols[i], &mats[i], &im) != 0 ||
                im != nullptr) {
                return zem::kErrWrongType;
            }
        }
        // D settles outputs and inputs, C's columns the number of states, and the rest is held
        // against these. With D 2 by 1 and C 2 by 3, A must be 3 by 3 and B 3 by 1 or 3 by 0. C's
        // row count is ignored when there are no states.
        const int64_t pOut = rows[3], mIn = cols[3], n = cols[2];
        if (p.singleInput && mIn != 1) return zem::kErrInvalidMultiIn;
        if ((n != 0 && rows[2] != pOut) || rows[1] != n || (cols[1] != 0 && cols[1] != mIn) ||
            rows[0] != n || cols[0] != n) {
            return zem::kErrIncompSize;
        }
        // With direct feedthrough the impulse response would itself contain an impulse, so a
        // nonzero element of D is an error.
        if (p.properness == 2) {
            for (int64_t k = 0; k < pOut * mIn; ++k)
                if (mats[3][k] != 0) return zem::kErrBadArg;
        }
        // A B without columns counts as zero.
        const int64_t bWords = n * mIn;
        double* zeroB = nullptr;
        const bool withM = p.ssKind == kRespSigma || p.ssKind == kRespDSigma;
        const int64_t curves = withM ? mIn : pOut;
        const int64_t styleBytes = curves * int64_t(sizeof(DrawStyle));
        // The styles come first in the area, then the zeros that stand in for a B without columns;
        // both are counted before anything is written.
        int64_t need = styleBytes;
        if (cols[1] == 0 && bWords > 0) need += bWords * 8;
        if (need > styleRoom || curves > styleRoom) return kOvPlotOverflow;
        DrawStyle* styleCopy = reinterpret_cast<DrawStyle*>(styleArea);
        for (int64_t k = 0; k < curves; ++k) styleCopy[k] = styleFor(k);
        if (cols[1] == 0 && bWords > 0) {
            zeroB = reinterpret_cast<double*>(styleArea + styleBytes);
            for (int64_t k = 0; k < bWords; ++k) zeroB[k] = 0;
        }
        sys.a = mats[0];
        sys.b = zeroB ? zeroB : mats[1];
        sys.c = mats[2];
        sys.d = mats[3];
        sys.n = n;
        sys.m = mIn;
        sys.p = pOut;
        if (nargout < 1) {
            int64_t payload = 0;
            int64_t sq = 0, t1 = 0, t2 = 0, t3 = 0;
            // For n = 2 with one input and one output, no T and no sigma kind, the payload is 4 +
            // 2 + 2 + 1 + 2 = 11.
            if (!mulWords(n, n, &sq) || !mulWords(n, mIn, &t1) || !mulWords(pOut, n, &t2) ||
                !mulWords(pOut, mIn, &t3) || !addWords(sq, t1, &payload) ||
                !addWords(payload, t2, &payload) || !addWords(payload, t3, &payload) ||
                !addWords(payload, 2 + (p.takesT ? 1 : 0) + (withM ? 1 : 0), &payload)) {
                return kOvPlotOverflow;
            }
            int rc = appendDefinition(list, capacity, position, p.ssKind, id, 1.0, payload,
                                      [&](double* w) {
                                          // Order: T, states, outputs, inputs for the sigma kinds,
                                          // then A, B, C and D. sys.b points at the zeros when B
                                          // had no columns, so the record holds a full B.
                                          if (p.takesT) *w++ = t;
                                          *w++ = double(n);
                                          *w++ = double(pOut);
                                          if (withM) *w++ = double(mIn);
                                          for (int64_t k = 0; k < sq; ++k) *w++ = sys.a[k];
                                          for (int64_t k = 0; k < t1; ++k) *w++ = sys.b[k];
                                          for (int64_t k = 0; k < t2; ++k) *w++ = sys.c[k];
                                          for (int64_t k = 0; k < t3; ++k) *w++ = sys.d[k];
                                      });
            if (rc) return rc;
        }
        call.styles = styleCopy;
        call.index = 1;
        if (int rc = p.callback(call)) return rc;
    }
    // Results lie on top of the arguments, so the arguments are removed from beneath them. When
    // drawing, the drop starts at the top of the stack.
    const int64_t keep = nargout >= 1 ? nargout : 0;
    zem::dropValues(ctx, keep, nargin);
    if (nargout < 0) return zem::pushVoid(ctx);
    return 0;
}

int runResponse(zem::EngineContext* ctx, int64_t nargin, int64_t nargout,
                const ResponseParams& p) {
    PlotFrame f{};
    // Results alone need no figure: only drawing creates one.
    const int rc = openPlotFrame(ctx, nargout >= 1 ? 0u : unsigned(kFrameCreateFigure), &f);
    const bool haveSubplot = rc == 0;
    // Computing results can do without a subplot, so kErrBadContext is tolerated then; other
    // errors, and any error when drawing, end the call.
    if (!haveSubplot && !(nargout >= 1 && rc == zem::kErrBadContext)) return rc;
    if (haveSubplot) ctx = f.ctx;
    const DrawStyle style = haveSubplot ? f.style->draw : builtinDrawStyle();
    const int code = plotResponse(ctx, nargin, nargout, haveSubplot ? f.record : nullptr,
                                  haveSubplot ? f.list : nullptr, haveSubplot ? f.capacity : 0,
                                  haveSubplot ? f.position : nullptr, style, p);
    if (code == 0 && nargout < 1 && haveSubplot) markPlotChanged(f);
    return code;
}

}  // namespace

// These wrappers give the shared computations the callback signature. Continuous and discrete
// builtins use the same ones, as call.discrete tells them apart.
int bodemagResponse(const ResponseCall& call) { return computeFreqResponse(call, 'm'); }
int bodephaseResponse(const ResponseCall& call) { return computeFreqResponse(call, 'p'); }
int sigmaResponse(const ResponseCall& call) { return computeFreqResponse(call, 's'); }
int stepResponseCallback(const ResponseCall& call) { return computeTimeResponse(call, false); }
int impulseResponseCallback(const ResponseCall& call) { return computeTimeResponse(call, true); }

// The values fill ResponseParams by position, so the struct's field order and the rows below must
// change together; two exchanged bool fields would still compile. The set is static and outlives
// the call that refers to it.
#define ORV_RESPONSE_BUILTIN(name, ...)                                                     \
    int name(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {          \
        static const ResponseParams params = {__VA_ARGS__};                                 \
        return runResponse(ctx, nargin, nargout, params);                                   \
    }

//                                 TF kind            SS kind           callback           prop single disc  T      vector options posT
ORV_RESPONSE_BUILTIN(bodemagBuiltin, kRespBodeMagTf, kRespBodeMagSs, bodemagResponse, 0, true, false, false, true, true, false)
ORV_RESPONSE_BUILTIN(bodephaseBuiltin, kRespBodePhaseTf, kRespBodePhaseSs, bodephaseResponse, 0, true, false, false, true, true, false)
ORV_RESPONSE_BUILTIN(sigmaBuiltin, -1, kRespSigma, sigmaResponse, 0, false, false, false, true, true, false)
ORV_RESPONSE_BUILTIN(dbodemagBuiltin, kRespDBodeMagTf, kRespDBodeMagSs, bodemagResponse, 0, true, true, true, true, true, false)
ORV_RESPONSE_BUILTIN(dbodephaseBuiltin, kRespDBodePhaseTf, kRespDBodePhaseSs, bodephaseResponse, 0, true, true, true, true, true, false)
ORV_RESPONSE_BUILTIN(dsigmaBuiltin, -1, kRespDSigma, sigmaResponse, 0, false, true, true, true, true, false)
ORV_RESPONSE_BUILTIN(stepBuiltin, kRespStepTf, kRespStepSs, stepResponseCallback, 1, true, false, false, false, true, false)
ORV_RESPONSE_BUILTIN(dstepBuiltin, kRespDStepTf, kRespDStepSs, stepResponseCallback, 1, true, true, true, false, true, true)
ORV_RESPONSE_BUILTIN(impulseBuiltin, kRespImpulseTf, kRespImpulseSs, impulseResponseCallback, 2, true, false, false, false, true, false)
ORV_RESPONSE_BUILTIN(dimpulseBuiltin, kRespDImpulseTf, kRespDImpulseSs, impulseResponseCallback, 1, true, true, true, false, true, true)
ORV_RESPONSE_BUILTIN(nyquistBuiltin, kRespNyquistTf, -1, nyquistResponse, 0, true, false, false, true, true, false)
ORV_RESPONSE_BUILTIN(nicholsBuiltin, kRespNicholsTf, -1, nicholsResponse, 0, true, false, false, true, true, false)
ORV_RESPONSE_BUILTIN(dnyquistBuiltin, kRespDNyquistTf, -1, nyquistResponse, 0, true, true, false, true, true, false)
ORV_RESPONSE_BUILTIN(dnicholsBuiltin, kRespDNicholsTf, -1, nicholsResponse, 0, true, true, false, true, true, false)
ORV_RESPONSE_BUILTIN(rlocusBuiltin, kRespRlocusTf, -1, computeRlocus, 0, true, false, false, false, false, false)

#undef ORV_RESPONSE_BUILTIN

}  // namespace orv
