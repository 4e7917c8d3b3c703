// str2obj and split.

#include "engine/str2obj.h"

#include "compiler/run.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "engine/raise.h"

namespace zem {

namespace {

// Most results str2obj gives back.
constexpr int64_t kMaxStr2objResults = 64;

}  // namespace

namespace {

int readValues(EngineContext* ctx, int64_t nargin, int64_t nargout, uint8_t sandboxed) {
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 1) return kErrTooManyArgin;
    if (nargout < 1) nargout = 1;
    if (nargout > kMaxStr2objResults) return kErrTooManyArgout;
    // 1. The text turned into bytes in its place: through the engine's
    //    encoder (UTF-8 in the application, the charset the compiler reads),
    //    or the low byte of each character without one; ended by a NUL.
    if (!isChar(ctx, 0)) return kErrWrongType47;
    uint8_t* bytes = nullptr;
    int64_t length = 0;
    if (int rc = encodeCharArg(ctx, 0, 1, &bytes, &length)) return rc;
    const char* text = reinterpret_cast<const char*>(bytes);

    // 2. Temporary code in a frame of its own.
    const int64_t topBefore = ctx->descriptorTop;
    CodePosition saved{};
    saveCodePosition(ctx, &saved);
    auto restore = [&] {
        restoreCodePosition(ctx, &saved);
        ctx->codePosition.safeCodeActive = 0;
    };
    int64_t count = 0;
    int rc = compileTemporaryCode(ctx, text, length, &count);
    if (rc != 0) {
        restore();
        return rc;
    }
    const int64_t frame = ctx->frameIndex;
    if (sandboxed && frame >= 0 && currentFrame(ctx)[kFrameSandbox] == 0) {
        currentFrame(ctx)[kFrameSandbox] = kSandboxOn;
    }

    // 3. The code must give exactly the results asked for.
    if (count != nargout) {
        discardTemporaryCode(ctx);
        restore();
        return nargout < count ? kErrTooFewArgout : kErrTooManyArgout;
    }
    // 4. Only safe code runs; unsafe code is dropped here and now.
    if (!isSafeCode(ctx)) {
        discardTemporaryCode(ctx);
        restore();
        return kErrBadArg;
    }

    // 5. A clean error state, then the run.
    clearError(ctx);
    rc = runNestedCode(ctx);
    if (rc != 0) {
        // The failed run leaves its frames (the temporary code's and any
        // above it): they go with their values, the text stays for the
        // caller's unwinding.
        if (frame > 0 && ctx->frameIndex >= frame) unwindFrames(ctx, frame);
        restore();
        // A run that did not finish is a failure of str2obj, not a request
        // to suspend the caller.
        if (rc >= kRunSuspended && rc <= kRunDebug && rc != kRunHalted) return kErrBadArg;
        return rc;
    }

    // 6. and 7. Back where the call was; the results replace the text, the
    // first output on top. Code that ended without returning (abort) leaves
    // its frame, and gives no results.
    restore();
    if (ctx->frameIndex >= frame || ctx->descriptorTop != topBefore + 3 * nargout) {
        if (frame > 0 && ctx->frameIndex >= frame) unwindFrames(ctx, frame);
        if (ctx->descriptorTop > topBefore) dropValues(ctx, 0, (ctx->descriptorTop - topBefore) / 3);
        return kErrBadArg;
    }
    dropValues(ctx, nargout, 1);
    reverseValues(ctx, nargout);
    return 0;
}

}  // namespace

int str2objBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    // The text is data of any source: function values in it come out as
    // sandboxed code makes them.
    return readValues(ctx, nargin, nargout, 1);
}

int readValueFromText(EngineContext* ctx, uint8_t sandboxed) {
    return readValues(ctx, 1, 1, sandboxed);
}

int splitBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    if (int rc = checkArgSignature(ctx, 2, "SS")) return rc;
    uint16_t* string = nullptr;
    int64_t n = 0;
    uint16_t* separator = nullptr;
    int64_t m = 0;
    if (int rc = getWideString(ctx, 1, &string, &n)) return rc;
    if (int rc = getWideString(ctx, 0, &separator, &m)) return rc;
    // An empty separator matches everywhere: there is nothing to cut at.
    if (m == 0) return kErrBadArg;

    if (int rc = pushEmptyList(ctx)) return rc;
    auto append = [&](int64_t from, int64_t to) {
        int rc = pushWideString(ctx, to - from, string + from);
        if (rc == 0) rc = appendToList(ctx);
        return rc;
    };
    int64_t p = 0;
    while (p < n) {
        // The next whole occurrence of the separator at or after p.
        int64_t q = -1;
        for (int64_t at = p; at + m <= n; ++at) {
            int64_t k = 0;
            while (k < m && string[at + k] == separator[k]) ++k;
            if (k == m) {
                q = at;
                break;
            }
        }
        if (q < 0) {
            if (int rc = append(p, n)) return rc;
            break;
        }
        if (q > p) {
            if (int rc = append(p, q)) return rc;
        }
        p = q + m;
    }
    dropValues(ctx, 1, 2);
    return 0;
}

const BuiltinRecord* str2objBuiltinTable() {
    static const BuiltinRecord* table = [] {
        static BuiltinRecord t[4];
        t[0] = makeMarker("!ZEM");
        t[1] = makeBuiltin("str2obj", &str2objBuiltin, 0, 1, 1, 1, int(kMaxStr2objResults));
        t[2] = makeBuiltin("split", &splitBuiltin, 0, 2, 2, 1, 1);
        t[3] = tableEnd();
        return static_cast<const BuiltinRecord*>(t);
    }();
    return table;
}

}  // namespace zem
