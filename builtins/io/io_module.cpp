#include "builtins/io/io_module.h"

#include <cmath>

#include "builtins/io/display.h"
#include "builtins/io/dump.h"
#include "builtins/io/fd.h"
#include "builtins/io/printf.h"
#include "builtins/io/rational.h"
#include "builtins/io/search_path.h"
#include "builtins/io/timing.h"
#include "compiler/opcodes.h"
#include "engine/inline_ops.h"
#include "engine/interp.h"

namespace zem {

namespace {

int dispOp(EngineContext* ctx, int64_t, int64_t nargin, int64_t nargout) {
    return dispBuiltin(ctx, nargin, nargout);
}
int ratOp(EngineContext* ctx, int64_t, int64_t nargin, int64_t nargout) {
    return ratBuiltin(ctx, nargin, nargout);
}
int formatOp(EngineContext* ctx, int64_t, int64_t nargin, int64_t nargout) {
    return formatBuiltin(ctx, nargin, nargout);
}
int sprintfOp(EngineContext* ctx, int64_t, int64_t nargin, int64_t nargout) {
    return sprintfBuiltin(ctx, nargin, nargout);
}
int fprintfOp(EngineContext* ctx, int64_t, int64_t nargin, int64_t nargout) {
    return fprintfBuiltin(ctx, nargin, nargout);
}
int redirectOp(EngineContext* ctx, int64_t, int64_t nargin, int64_t nargout) {
    return redirectBuiltin(ctx, nargin, nargout);
}

const InlineOpEntry kEntries[] = {
    {kOpShow, dispOp},       {kOpRat, ratOp},         {kOpFormat, formatOp},
    {kOpSprintf, sprintfOp}, {kOpFprintf, fprintfOp}, {kOpRedirect, redirectOp},
};

const BuiltinRecord* buildTable() {
    // path stands before every library marker and the clock in a library
    // marked "@": sandboxed code reaches neither. The dump may be called
    // from sandboxed code (it checks its fd itself).
    static BuiltinRecord table[8];
    table[0] = makeBuiltin("path", pathBuiltin, 0, 0, 2, 0, 1);
    table[1] = makeMarker("@ZEM");
    table[2] = makeBuiltin("tic", ticBuiltin, 0, 0, 65, 0, 1);
    table[3] = makeBuiltin("toc", tocBuiltin, 0, 0, 65, 1, 1);
    table[4] = makeMarker("!ZEM");
    table[5] = makeBuiltin("dumpvar", dumpvarBuiltin, 0, 1, 65, 0, 1);
    table[6] = tableEnd();
    return table;
}

// An fd argument read the way the opcodes read it; false when it is not a
// number (the builtin itself reports that).
bool fdArgument(EngineContext* ctx, int64_t depth, int64_t* outFd) {
    double v = 0;
    if (getRealScalar(ctx, depth, &v) != 0 || !std::isfinite(v)) return false;
    const double t = std::trunc(v);
    if (!(t > -9.2e18 && t < 9.2e18)) return false;
    *outFd = int64_t(t);
    return true;
}

}  // namespace

void installIoBuiltins() {
    installInlineOps(kEntries, int64_t(sizeof kEntries / sizeof kEntries[0]));
}

const BuiltinRecord* ioBuiltinTable() {
    static const BuiltinRecord* table = buildTable();
    return table;
}

int checkSandboxedIoOpcode(EngineContext* ctx, int64_t opcode, int64_t nargin) {
    const Word* frame = currentFrame(ctx);
    if (frame == nullptr || frame[kFrameSandbox] == 0) return 0;
    if (nargin < 0 || nargin > stackValueCount(ctx)) return 0;
    int64_t fd = 0;
    // A named fd argument (disp, fprintf) is checked wherever it is.
    const int64_t fdDepth = findNamedArg(ctx, nargin, ctx->internedNames[kNameFd]);
    if (fdDepth >= 0 && fdArgument(ctx, fdDepth, &fd) && !fdAllowedHere(ctx, fd)) {
        return kErrSecViolation;
    }
    switch (opcode) {
        case kOpFprintf:
            // fprintf(fd, format, ...): the leading fd when it is not text.
            if (nargin >= 1 && !isChar(ctx, nargin - 1) && fdArgument(ctx, nargin - 1, &fd) &&
                !fdAllowedHere(ctx, fd)) {
                return kErrSecViolation;
            }
            return 0;
        case kOpFscanf: case kOpFgetl: case kOpFgets: case kOpFread: case kOpFwrite:
        case kOpFclose: case kOpFflush: case kOpFseek: case kOpFrewind: case kOpFtell:
        case kOpFeof:
            // The fd comes first; a non-numeric one (such as 'all') reaches
            // fds that are not 1 or 2.
            if (nargin >= 1) {
                if (!fdArgument(ctx, nargin - 1, &fd)) return kErrSecViolation;
                if (!fdAllowedHere(ctx, fd)) return kErrSecViolation;
            }
            return 0;
        case kOpRedirect:
            if (nargin >= 2 && fdArgument(ctx, nargin - 2, &fd) && !fdAllowedHere(ctx, fd)) {
                return kErrSecViolation;
            }
            return 0;
        case kOpClc:
            if (nargin >= 1 && fdArgument(ctx, nargin - 1, &fd) && !fdAllowedHere(ctx, fd)) {
                return kErrSecViolation;
            }
            return 0;
        default:
            return 0;
    }
}

}  // namespace zem
