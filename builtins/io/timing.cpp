/*
 * Implements the stopwatch pair on top of the host's clock callback, which holds the reference
 * reading; nothing is stored here. Both builtins first strip the named argument, then check the
 * positional count, then call the clock.
 */
#include "builtins/io/timing.h"

namespace zem {

namespace {

// Takes the named CPUTime argument out; every other named argument is 130.
int takeCpuTimeArg(EngineContext* ctx, int64_t* nargin, uint8_t* cpuTime) {
    *cpuTime = 0;
    const int64_t id = findName(ctx, "CPUTime", 7);
    if (id != 0 && findNamedArg(ctx, *nargin, id) >= 0) {
        if (int rc = takeNamedBooleanArg(ctx, nargin, id, cpuTime)) return rc;
    }
    // Runs after CPUTime has been taken out, so whatever named argument remains is unknown.
    if (countNamedArgs(ctx, *nargin) > 0) return kErrUnknownNamedArg;
    return 0;
}

}  // namespace

int ticBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (ctx->clockCallback == nullptr) return kErrIllegal;
    uint8_t cpuTime = 0;
    if (int rc = takeCpuTimeArg(ctx, &nargin, &cpuTime)) return rc;
    if (nargin > 0) return kErrTooManyArgin;
    if (nargout > 0) {
        const double t = ctx->clockCallback(ctx->clockState, cpuTime, 0, ctx->clockData);
        return pushRealScalar(ctx, t);
    }
    // The third callback argument selects the action: 1 resets the reference, 0 only reads it.
    ctx->clockCallback(ctx->clockState, cpuTime, 1, ctx->clockData);
    return nargout < 0 ? pushVoid(ctx) : 0;
}

int tocBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    (void)nargout;
    if (ctx->clockCallback == nullptr) return kErrIllegal;
    uint8_t cpuTime = 0;
    if (int rc = takeCpuTimeArg(ctx, &nargin, &cpuTime)) return rc;
    if (nargin > 1) return kErrTooManyArgin;
    double t = ctx->clockCallback(ctx->clockState, cpuTime, 0, ctx->clockData);
    if (nargin == 1) {
        double previous = 0;
        // Pops the earlier reading so the result takes its place: a clock at 4.0 with t = 2.5
        // gives 1.5.
        if (int rc = popRealScalar(ctx, &previous)) return rc;
        t -= previous;
    }
    return pushRealScalar(ctx, t);
}

}  // namespace zem
