// Helpers of the re-entrant numerical drivers (see reentrant.h).

#include "numerics/drivers/reentrant.h"

#include <cstring>

#include "builtins/io/fd.h"
#include "engine/calls.h"
#include "engine/options.h"

namespace zem {

// Gives builtins that call a user function their common steps: gathering options, keeping a row of
// doubles between entries, scheduling the call and taking its result. Stack depths count from 0 at
// the top, so argument k of nargin lies at depth nargin - k when nothing is above the arguments.
// Gathering the options can change nargin, and later depth arithmetic has to use the changed
// count. The int functions return 0 on success and an error code otherwise.
int collectDriverOptions(EngineContext* ctx, int64_t* nargin, int64_t argIndex,
                         const OptionRecord* table) {
    int64_t position = -1;
    // With 5 arguments and argIndex 3 the candidate lies at depth 2; with 2 arguments position
    // stays -1, which stands for no positional option argument.
    if (*nargin >= argIndex) {
        // Named arguments come last: a marker at the option position means
        // that only named options were given.
        const int64_t depth = *nargin - argIndex;
        if (descriptorAt(ctx, depth)[0] != kFlagNamedArg) position = depth;
    }
    if (int rc = collectOptions(ctx, nargin, position, 0, table)) return rc;
    // Named arguments that are not options are left above the structure.
    if (countNamedArgs(ctx, *nargin - argIndex + 1) > 0) return kErrUnknownNamedArg;
    return 0;
}

int pushStateVector(EngineContext* ctx, int64_t fields, double** out) {
    double* re = nullptr;
    if (int rc = pushNewMatrix(ctx, 1, fields, &re, nullptr)) return rc;
    std::memset(re, 0, size_t(fields) * sizeof(double));
    if (out != nullptr) *out = re;
    return 0;
}

double* stateAt(EngineContext* ctx, int64_t depth) {
    int64_t rows = 0;
    int64_t cols = 0;
    double* re = nullptr;
    if (getDoubleMatrix(ctx, depth, &rows, &cols, &re, nullptr) != 0) return nullptr;
    return re;
}

int scheduleWithExtras(EngineContext* ctx, int64_t nargin, int64_t above, int64_t lead,
                       int64_t firstExtra, int64_t nargout) {
    const int64_t extras = nargin >= firstExtra ? nargin - firstExtra + 1 : 0;
    if (extras > 0) {
        // The last argument lies just below the work values and the lead.
        if (int rc = duplicateValues(ctx, above + lead, extras)) return rc;
    }
    // Counts from the top down to argument 1: nargin 5, above 1, lead 2 and 3 extras give 4 + 1 +
    // 2 + 3 = 10.
    const int64_t funDepth = (nargin - 1) + above + lead + extras;
    return scheduleFunctionCall(ctx, funDepth, lead + extras, nargout, 1);
}

int popScalarResult(EngineContext* ctx, int64_t results, bool allowComplex, double* re,
                    double* im) {
    if (results < 1) return kErrWrongType;
    // The first result lies on top, so the surplus ones start at depth 1.
    if (results > 1) dropValues(ctx, 1, results - 1);
    int64_t rows = 0;
    int64_t cols = 0;
    double* r = nullptr;
    double* i = nullptr;
    if (getDoubleMatrix(ctx, 0, &rows, &cols, &r, &i) != 0) return kErrWrongType;
    if (rows * cols != 1) return kErrNonScalarArg;
    // Both parts are read out before popValue removes the value they point into.
    const double vr = r[0];
    const double vi = i != nullptr ? i[0] : 0.0;
    if (!allowComplex && vi != 0.0) return kErrWrongType;
    popValue(ctx);
    *re = vr;
    if (im != nullptr) *im = vi;
    return 0;
}

void traceText(EngineContext* ctx, const char* text) { writeToFd(ctx, 2, text, -1); }

void traceNumber(EngineContext* ctx, double x) { writeNumberToFd(ctx, 2, x); }

void traceEnd(EngineContext* ctx) { writeNewlineToFd(ctx, 2); }

int getScalarOrDefault(EngineContext* ctx, int64_t depth, double defaultValue, double* out) {
    int64_t ndims = 0;
    const int64_t* dims = nullptr;
    int64_t count = 0;
    double* re = nullptr;
    double* im = nullptr;
    // A failed read is no error yet, since the value may still be an integer array.
    if (getDoubleArray(ctx, depth, &ndims, &dims, &count, &re, &im) == 0) {
        if (count == 0) {
            *out = defaultValue;
            return 0;
        }
        if (count != 1) return kErrBadSize;
        *out = re[0];
        return 0;
    }
    int64_t width = 0;
    uint8_t isUnsigned = 0;
    void* data = nullptr;
    if (getIntegerArray(ctx, depth, &ndims, &dims, &count, &width, &isUnsigned, &data) == 0) {
        if (count == 0) {
            *out = defaultValue;
            return 0;
        }
        if (count != 1) return kErrBadSize;
        // An unsigned 64-bit element beyond the int64 range is negative in v; the cast to uint64_t
        // restores it before the conversion to double.
        const int64_t v = readIntegerElement(data, 0, width, isUnsigned != 0);
        *out = isUnsigned ? double(uint64_t(v)) : double(v);
        return 0;
    }
    return kErrWrongType;
}

}  // namespace zem
