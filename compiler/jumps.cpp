// The jump optimiser: shortens chains of jumps in place and, in strong
// mode, removes empty counting loops.

#include "compiler/codegen.h"
#include "compiler/opcodes.h"

namespace zem {

namespace {

// Passes over the code before the optimiser gives up; every pass but the
// last changes something, and real code settles in a handful.
constexpr int64_t kMaxPasses = 4096;

bool followsTarget(int16_t op) {
    return op == kOpJump || op == kOpJumpiftrue || op == kOpJumpiffalse || op == kOpJumpifdiff ||
           op == kOpGetfor || op == kOpGetcount;
}

// Units an instruction needs before its length can be read.
int64_t headUnits(int16_t op) {
    if (op < 0 || op >= kOpcodeCount) return 1;
    const int32_t kind = kOpcodeInfo[op].kind;
    if (kind == kOperandText8 || kind == kOperandText16) return 2;
    return kind == kOperandBytes ? 3 : 1;
}

// Length of the instruction at p, or 0 when it runs past the end.
int64_t lengthAt(const int16_t* code, int64_t p, int64_t length) {
    if (p + headUnits(code[p]) > length) return 0;
    int64_t n = getInstructionLength(code + p);
    if (n < 1) n = 1;
    return p + n <= length ? n : 0;
}

// An empty counting loop: getcount at p (offset d), setvar of the loop
// variable, nothing but nop and stmtinfo up to the back jump at p + d, then
// the pop of the loop state at p + d + 2.
bool isEmptyCountingLoop(const int16_t* code, int64_t length, int64_t p, int64_t d) {
    if (d < 4 || p + d + 2 >= length) return false;
    if (code[p + 2] != kOpSetvar) return false;
    int64_t q = p + 4;
    while (q < p + d) {
        if (code[q] != kOpNop && code[q] != kOpStmtinfo) return false;
        const int64_t n = lengthAt(code, q, length);
        if (n == 0) return false;
        q += n;
    }
    if (q != p + d) return false;
    if (code[q] != kOpJump || q + 2 + code[q + 1] != p) return false;
    return code[p + d + 2] == kOpPop;
}

}  // namespace

void optimiseJumps(int16_t* code, int64_t length, uint8_t strong) {
    if (code == nullptr || length <= 0) return;
    bool changed = true;
    for (int64_t pass = 0; changed && pass < kMaxPasses; ++pass) {
        changed = false;
        for (int64_t p = 0; p < length;) {
            const int64_t n = lengthAt(code, p, length);
            if (n == 0) break;
            const int16_t op = code[p];
            if (!followsTarget(op) || n != 2) {
                p += n;
                continue;
            }
            const int64_t d = code[p + 1];
            const int64_t t = p + 2 + d;
            int64_t next = d;
            if (t >= 0 && t < length) {
                const int16_t at = code[t];
                if (at == kOpJump && t + 1 < length && code[t + 1] != -2) {
                    next = d + code[t + 1] + 2;
                } else if (at == kOpNop) {
                    next = d + 1;
                } else if (at == kOpDonotjump) {
                    next = d + 2;
                } else if (at == kOpStmtinfo && t + 3 < length &&
                           (code[t + 3] == kOpNop || code[t + 3] == kOpStmtinfo ||
                            code[t + 3] == kOpJump || code[t + 3] == kOpDonotjump)) {
                    next = d + 3;
                } else if (op == kOpJump && at == kOpRet) {
                    code[p] = kOpRet;
                    code[p + 1] = kOpNop;
                    changed = true;
                    p += n;
                    continue;
                } else if (strong && op == kOpGetcount && isEmptyCountingLoop(code, length, p, d)) {
                    // The loop only assigns its variable the value it would
                    // have at the end (left alone when the range is empty).
                    const int16_t slot = code[p + 3];
                    code[p] = kOpDiscardcount;
                    code[p + 1] = kOpSetvar;
                    code[p + 2] = slot;
                    code[p + 3] = kOpJump;
                    code[p + 4] = int16_t(d - 2);
                    for (int64_t u = p + 5; u <= p + d + 2; ++u) code[u] = kOpNop;
                    changed = true;
                    p += 1;
                    continue;
                }
            }
            // A target that cannot be expressed in 16 bits stays where it is.
            if (next != d && next >= INT16_MIN && next <= INT16_MAX) {
                code[p + 1] = int16_t(next);
                changed = true;
            }
            p += n;
        }
    }
}

}  // namespace zem
