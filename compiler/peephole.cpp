// Peephole optimiser of freshly compiled expression code: folds literals
// with the unary operations applied to them, turns a few literal-and-
// operation pairs into one literal, drops nop words and keeps double
// operands on 8-byte boundaries. Code before the first jump may shrink;
// from the first jump on every rewrite keeps its length (padding with nop),
// so jump distances stay valid.
//
// A fold never swallows an instruction that a jump lands on: in
// -(c ? 2 : 1) the jump out of the first branch lands on the uminus, which
// must stay where it is.

#include <cmath>
#include <cstring>

#include "compiler/expr.h"
#include "compiler/opcodes.h"

namespace zem {

namespace {

bool isJump(int64_t op) {
    return op == kOpJump || op == kOpJumpiffalse || op == kOpJumpor || op == kOpJumpand ||
           op == kOpJumpiftrue || op == kOpJumpifdiff;
}

// Holds only while the eight conversion opcodes are numbered consecutively from kOpInt8 to
// kOpUint64.
bool isConversion(int64_t op) { return op >= kOpInt8 && op <= kOpUint64; }

// Requires isConversion(op). The table is indexed by the distance from kOpInt8, so its order must
// follow the numbering of the conversion opcodes; a new or moved opcode has to be mirrored here.
int16_t convertedLiteral(int64_t op) {
    static const int16_t kMap[8] = {kOpPushint8,  kOpPushint16,  kOpPushint32, kOpPushuint8,
                                    kOpPushuint16, kOpPushuint32, kOpPushint64, kOpPushuint64};
    return kMap[op - kOpInt8];
}

// Copies the bytes because the double sits in an array of 16-bit units and may not be aligned for
// a direct load.
double readDouble(const int16_t* at) {
    double d;
    std::memcpy(&d, at, sizeof d);
    return d;
}

// Clamped to at least 1 so that every walk over the code advances, and to the units left before
// end so that a copy never runs past it.
int64_t lengthAt(const int16_t* code, int64_t p, int64_t end) {
    int64_t n = getInstructionLength(code + p);
    if (n < 1) n = 1;
    if (p + n > end) n = end - p;
    return n;
}

// The state of one pass.
struct Pass {
    int16_t* code;
    int64_t start;
    int64_t length;
    // Throughout a pass i <= j: units from start to i are finished output, units from j on are
    // unread input, and whatever lies between is stale.
    int64_t i;  // write index
    int64_t j;  // read index
    // Once set, i and j advance by equal amounts, so the distance j - i stays fixed for the rest
    // of the pass.
    bool keep;
    bool changed;
    bool anyJump;  // the code holds a jump at all

    // True when a jump lands strictly inside [j, j + n): on j + 1 ... j + n - 1.
    bool landsInside(int64_t n) const {
        if (!anyJump) return false;
        // Written part: in keep mode it lies (j - i) units before its
        // original place; before keep mode it holds no jump.
        const int64_t shift = j - i;
        // Written jumps still carry distances from their original place. With i = 10 and j = 14, a
        // jump now at 6 came from 10; an operand of 3 gives target 15, which is inside a pair
        // starting at 14.
        for (int64_t p = start; p < i;) {
            const int64_t op = code[p];
            const int64_t len = lengthAt(code, p, i);
            if (isJump(op) && len >= 2) {
                const int64_t target = p + shift + 2 + code[p + 1];
                if (target > j && target < j + n) return true;
            }
            p += len;
        }
        // Unread jumps are checked as well, because one further on may jump backwards into the
        // candidate. Landing exactly on j is harmless, as the replacement starts there.
        for (int64_t p = j; p < length;) {
            const int64_t op = code[p];
            const int64_t len = lengthAt(code, p, length);
            if (isJump(op) && len >= 2) {
                const int64_t target = p + 2 + code[p + 1];
                if (target > j && target < j + n) return true;
            }
            p += len;
        }
        return false;
    }

    // Writes a rewrite of `consumed` units; in keep mode padded with nops.
    void write(const int16_t* units, int64_t n, int64_t consumed) {
        std::memmove(code + i, units, size_t(n) * sizeof(int16_t));
        i += n;
        // The padding makes the output as long as the input it replaces. These nops also separate
        // neighbours, so a fold in keep mode may hide a further fold from the next pass.
        if (keep) {
            for (int64_t k = n; k < consumed; ++k) code[i++] = kOpNop;
        }
        j += consumed;
        changed = true;
    }

    // Nops needed before an instruction with a double at i + 1.
    int64_t alignPad(int64_t at) const {
        // Works on the real address, not on the index, so the result depends on where the code
        // buffer lies. Units are 2 bytes, so at most 3 nops are needed.
        int64_t pad = 0;
        while ((reinterpret_cast<uintptr_t>(code + at + pad + 1) & 7) != 0) ++pad;
        return pad;
    }

    // A -pushreal (or -pushimag) of d replacing `consumed` units.
    bool writeDouble(int16_t opcode, double d, int64_t consumed) {
        // In keep mode the instruction moves by a multiple of 4 units, or not at all, so its
        // alignment is that of the original and padding would only break the fixed length.
        int64_t pad = keep ? 0 : alignPad(i);
        // Refuses when the padded result would overwrite unread code: with i == j and 6 units
        // consumed, a pad of 1 fits but a pad of 2 does not. The caller then copies the
        // instruction unchanged.
        if (i + pad + 5 > j + consumed) return false;
        int16_t units[5];
        units[0] = opcode;
        std::memcpy(units + 1, &d, sizeof d);
        for (int64_t k = 0; k < pad; ++k) code[i++] = kOpNop;
        write(units, 5, consumed);
        return true;
    }

    bool tryTwo() {
        if (j + 2 > length) return false;
        const int64_t a = code[j];
        const int64_t b = code[j + 1];
        int16_t out[2];
        if ((a == kOpUminus || a == kOpUplus) && (b == kOpUminus || b == kOpUplus)) {
            if (landsInside(2)) return false;
            // Equal signs cancel to a uplus and mixed signs give a uminus, so one operation always
            // remains on the operand.
            out[0] = a == b ? kOpUplus : kOpUminus;
            write(out, 1, 2);
            return true;
        }
        if (a == kOpPush1 && b == kOpUminus) {
            if (landsInside(2)) return false;
            out[0] = kOpPushrealint;
            out[1] = -1;
            write(out, 2, 2);
            return true;
        }
        // Two units become two, so this fold needs no padding even in keep mode.
        if ((a == kOpPush0 || a == kOpPush1) && isConversion(b)) {
            if (landsInside(2)) return false;
            out[0] = convertedLiteral(b);
            out[1] = a == kOpPush1 ? 1 : 0;
            write(out, 2, 2);
            return true;
        }
        return false;
    }

    bool tryThree() {
        if (j + 3 > length) return false;
        const int64_t a = code[j];
        const int64_t v = code[j + 1];
        const int64_t b = code[j + 2];
        int16_t out[2];
        if (a == kOpPushrealint) {
            int64_t result = 0;
            int16_t opcode = kOpPushrealint;
            if (isConversion(b)) {
                opcode = convertedLiteral(b);
                if (b == kOpInt8) {
                    result = int8_t(uint8_t(v & 0xFF));
                } else if (b == kOpUint8) {
                    result = v & 0xFF;
                } else {
                    result = v;
                }
            } else if (v == -1 && b == kOpSqrt) {
                if (landsInside(3)) return false;
                out[0] = kOpPushj;
                write(out, 1, 3);
                return true;
            } else if (b == kOpUplus || b == kOpDouble) {
                result = v;
            } else if (b == kOpUminus || b == kOpAbs) {
                // -(-32768) does not fit a 16-bit operand: left alone.
                if (v == -32768) return false;
                // For abs of -7 the result is 7. Having excluded -32768, both branches fit the
                // 16-bit operand.
                result = b == kOpUminus ? -v : (v < 0 ? -v : v);
            } else if (b == kOpSign) {
                result = v < 0 ? -1 : (v > 0 ? 1 : 0);
            } else {
                return false;
            }
            if (landsInside(3)) return false;
            out[0] = opcode;
            out[1] = int16_t(result);
            write(out, 2, 3);
            return true;
        }
        if (a == kOpPushintimag && b == kOpUminus && v != -32768) {
            if (landsInside(3)) return false;
            out[0] = kOpPushintimag;
            out[1] = int16_t(-v);
            write(out, 2, 3);
            return true;
        }
        return false;
    }

    // A double literal takes 5 units, its opcode and 4 units of value, so the operation applied to
    // it is at j + 5.
    bool trySix() {
        if (j + 6 > length) return false;
        const int64_t a = code[j];
        const int64_t b = code[j + 5];
        if (a == kOpPushreal) {
            const double d = readDouble(code + j + 1);
            double result = 0;
            switch (b) {
            case kOpUminus: result = -d; break;
            case kOpConj:
            case kOpReal: result = d; break;
            case kOpAbs: result = std::fabs(d); break;
            case kOpExp: result = std::exp(d); break;
            case kOpSin: result = std::sin(d); break;
            case kOpCos: result = std::cos(d); break;
            case kOpTan: result = std::tan(d); break;
            case kOpAtan: result = std::atan(d); break;
            case kOpImag:
            case kOpSign: {
                if (landsInside(6)) return false;
                int16_t out[2];
                int64_t n = 1;
                // Zero and one have one-unit instructions; minus one needs an operand, hence n =
                // 2. A sign of -2.5 becomes pushrealint -1.
                if (b == kOpImag || !(d < 0 || d > 0)) {
                    out[0] = kOpPush0;
                } else if (d > 0) {
                    out[0] = kOpPush1;
                } else {
                    out[0] = kOpPushrealint;
                    out[1] = -1;
                    n = 2;
                }
                write(out, n, 6);
                return true;
            }
            default:
                return false;
            }
            if (landsInside(6)) return false;
            return writeDouble(kOpPushreal, result, 6);
        }
        if (a == kOpPushimag && b == kOpUminus && !keep) {
            if (landsInside(6)) return false;
            return writeDouble(kOpPushimag, -readDouble(code + j + 1), 6);
        }
        return false;
    }

    // Folds an integer times j in either order: 3 pushed, then pushj and mtimes, becomes
    // pushintimag 3. Both literals must directly precede the mtimes, which makes them its
    // operands.
    bool tryFour() {
        if (j + 4 > length) return false;
        int64_t v = 0;
        if (code[j] == kOpPushrealint && code[j + 2] == kOpPushj && code[j + 3] == kOpMtimes) {
            v = code[j + 1];
        } else if (code[j] == kOpPushj && code[j + 1] == kOpPushrealint && code[j + 3] == kOpMtimes) {
            v = code[j + 2];
        } else {
            return false;
        }
        if (landsInside(4)) return false;
        const int16_t out[2] = {kOpPushintimag, int16_t(v)};
        write(out, 2, 4);
        return true;
    }

    void copyInstruction() {
        const int64_t op = code[j];
        const int64_t n = lengthAt(code, j, length);
        if (!keep) {
            if (op >= kOpPushreal && op <= kOpPushsingleimag) {
                // Dropping units earlier may have shifted this operand off its boundary. If it was
                // aligned at j, the nops always fit, since padding from i reaches an aligned place
                // at j at the latest.
                const int64_t pad = alignPad(i);
                if (i + pad <= j) {
                    for (int64_t k = 0; k < pad; ++k) code[i++] = kOpNop;
                }
            } else if (isJump(op)) {
                while (((j - i) & 3) != 0) code[i++] = kOpNop;
                keep = true;
            }
        }
        // Source and destination overlap when the instruction is longer than the gap, so memmove
        // is required.
        if (i != j) std::memmove(code + i, code + j, size_t(n) * sizeof(int16_t));
        i += n;
        j += n;
    }
};

}  // namespace

// Rewrites the code in place from start on and stores the new length, which is never larger. Null
// pointers or an empty range leave everything untouched.
void optimisePeephole(int16_t* code, int64_t start, int64_t* codeLength) {
    if (code == nullptr || codeLength == nullptr || start < 0 || *codeLength <= start) return;
    bool keep = false;
    // A fold's result is not looked at again in the same pass, so passes repeat until one changes
    // nothing. For 3 * sqrt(-1) the first pass turns the root into pushj, the second makes
    // pushintimag 3, and the third stops the loop.
    for (int guard = 0; guard < 1000; ++guard) {
        bool anyJump = false;
        // Steps by whole instructions, so an operand that happens to equal a jump opcode is not
        // mistaken for one.
        for (int64_t p = start; p < *codeLength && !anyJump; p += lengthAt(code, p, *codeLength)) {
            anyJump = isJump(code[p]);
        }
        Pass pass{code, start, *codeLength, start, start, keep, false, anyJump};
        while (pass.j < pass.length) {
            // Dropping nops before matching brings separated instructions together;
            // copyInstruction and writeDouble put back those that alignment needs.
            if (!pass.keep && code[pass.j] == kOpNop) {
                ++pass.j;
                continue;
            }
            if (pass.tryTwo() || pass.tryThree() || pass.trySix() || pass.tryFour()) continue;
            pass.copyInstruction();
        }
        *codeLength = pass.i;
        // After a pass has met a jump, later passes keep lengths from start on, including the code
        // before that jump.
        keep = pass.keep;
        if (!pass.changed) break;
    }
}

}  // namespace zem
