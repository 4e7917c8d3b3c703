// Reductions of pending expression items and the emission of operator
// calls, string literals and anonymous functions; the small lookups of the
// expression compiler (local variables, anonymous-function parameters,
// index argument counts).

#include <cstring>

#include "compiler/expr.h"
#include "compiler/expr_internal.h"
#include "compiler/functions.h"
#include "compiler/lexer.h"
#include "compiler/opcodes.h"
#include "engine/calls.h"
#include "engine/raise.h"

namespace zem {

using namespace expr_detail;

namespace expr_detail {

// The room check comes before the copy, so on overflow neither the code nor c.len changes and the
// caller can return the error as it is.
int emitUnits(Compilation& c, const int16_t* units, int64_t n) {
    if (!c.hasRoom(n)) return kErrCodeOverflow;
    std::memcpy(c.code + c.len, units, size_t(n) * sizeof(int16_t));
    c.len += n;
    return 0;
}

// The stack is a fixed array of itemLimit entries supplied by the caller, so a full stack is an
// error and never a reallocation.
int pushItem(Compilation& c, int64_t precedence, ItemKind kind, int64_t operand, int64_t position,
             int64_t count, int64_t indexCount) {
    if (c.itemCount >= c.itemLimit) return kErrTooManyNestedSubexpr;
    c.items[c.itemCount++] = ExpressionItem{precedence, kind, operand, position, count, indexCount};
    return 0;
}

// Reduces the items on top of the stack whose precedence is at least the given one. c.len and
// c.itemCount are passed by address, so they reflect the work done even when an error is returned.
int reduceTo(Compilation& c, int64_t precedence) {
    return reduceOperator(c.ctx, c.library, c.code, c.cap, c.text, c.pos, c.names, c.nameCount,
                          &c.len, c.items, &c.itemCount, precedence, c.flags);
}

// An explicit request of one or more outputs wins. Without one, -1 marks a call at statement level
// and 0 a call anywhere else.
int64_t finalNargout(const Compilation& c) {
    if (c.wanted >= 1) return c.wanted;
    return (c.flags & statementLevel) ? -1 : 0;
}

// A fixed spec is itself the only count allowed. A variable spec packs a minimum and a maximum,
// and kSpecAnyCount as the maximum leaves the range open at the top.
bool specAdmits(int64_t spec, int64_t n) {
    if (!isVariableSpec(spec)) return n == spec;
    const int64_t maximum = specMaximum(spec);
    return n >= specMinimum(spec) && (maximum == kSpecAnyCount || n <= maximum);
}

// The buffer must hold kMaxNameLength + 1 bytes. Longer names are cut without notice and a
// negative length gives an empty string, so the result is terminated in either case.
void copyName(char* out, const char* name, int64_t length) {
    if (length < 0) length = 0;
    if (length > kMaxNameLength) length = kMaxNameLength;
    if (length > 0) std::memcpy(out, name, size_t(length));
    out[length] = '\0';
}

// The name usually points into running source text with no terminator, hence the local copy. A
// null text must come with a length of zero or less, because copyName would read from it
// otherwise.
int raiseWith(EngineContext* ctx, int code, int64_t number, const char* text, int64_t length) {
    char name[kMaxNameLength + 1];
    copyName(name, text, length);
    return raiseErrorDetailed(ctx, code, -1, 0, number, text ? name : nullptr);
}

}  // namespace expr_detail

namespace {

// Usable capacity of a code buffer for one compilation.
int64_t usableCapacity(int64_t capacity) {
    return capacity < kMaxCompilationUnits ? capacity : kMaxCompilationUnits;
}

// Plain char may be signed, so the cast keeps bytes above 127 from reaching the classifier as
// negative values.
bool isNameChar(char ch) { return isIdentifierChar(uint8_t(ch)); }

// The name of an operator record, NUL-terminated.
const char* operatorName(int64_t index) { return kOperators[index].name; }

// Reads an opcode's nargout nibble from the property table: -1 when the
// count is an operand or the opcode is no builtin-like instruction.
int64_t tableNargout(int64_t opcode) {
    // The output count sits in the low four bits of io; an io of 0x21, for example, gives 1.
    if (opcode < 0 || opcode >= kOpcodeCount) return -1;
    const int32_t io = kOpcodeInfo[opcode].io;
    if (io == kIoNone) return -1;
    const int32_t nibble = io & 15;
    return nibble == kIoCountOperand ? -1 : nibble;
}

// The anonymous function of item t (step by step: body source, parameter
// names, captured variables, the inline instruction), replacing the body's
// own code, which was compiled only to check it and to find its variables.
int buildAnonymousFunction(Compilation& c, const ExpressionItem& t, bool reducedBefore) {
    // The body's code lies in [bodyStart, bodyEnd) and the construction is appended behind it. At
    // run time it pushes the source text, the parameter names, an optional struct of captured
    // variables and an optional flag, in that order, and then kOpInline consumes them. Only at the
    // end does the construction slide down over the body.
    EngineContext* ctx = c.ctx;
    const int64_t bodyStart = t.position;
    const int64_t bodyEnd = c.len;  // R
    const int64_t paramStart = t.operand;
    // The parameter list holds plain names, so the first ')' after its start closes it. Reaching
    // the current position without one means the header is malformed.
    int64_t close = paramStart;
    while (close < c.pos && c.text[close] != ')') ++close;
    if (close >= c.pos) return kErrBadAnonFun;

    // Tracks how many values the construction leaves on the stack, for the final hook call; it
    // ends up equal to argCount.
    int64_t values = 0;
    // The body's source text.
    const int64_t sourceStart = close + 1;
    // For "@(x)x+1" with the position at the end, the literal is "x+1". Everything after the ')'
    // is kept, blanks included.
    const int64_t sourceLength = c.pos > sourceStart ? c.pos - sourceStart : 0;
    if (int rc = emitStringLiteral(ctx, c.text + sourceStart, sourceLength, c.code, c.cap, &c.len, 0))
        return rc;
    ++values;
    // The parameter names.
    int64_t paramCount = 0;
    // Splits at commas and skips empty pieces, so "()" yields no parameters and "x,y" yields two.
    // Pieces are not trimmed.
    for (int64_t p = paramStart; p < close;) {
        int64_t q = p;
        while (q < close && c.text[q] != ',') ++q;
        if (q > p) {
            if (int rc = emitStringLiteral(ctx, c.text + p, q - p, c.code, c.cap, &c.len, 0)) return rc;
            if (int rc = invokeCompileHook(ctx, 'k', 0, 1, c.text + p, q - p)) return rc;
            ++paramCount;
            ++values;
        }
        p = q + 1;
    }
    if (int rc = invokeCompileHook(ctx, '!', 0, 0, nullptr, 0)) return rc;

    // Captured variables: the distinct local slots read by the body, listed
    // in the body's own code area (each listed slot takes one unit, each
    // instruction that names one takes two, so the list never overtakes the
    // walk).
    int64_t listed = 0;
    int64_t lastOpcode = -1;
    for (int64_t p = bodyStart; p < bodyEnd;) {
        const int64_t opcode = c.code[p];
        // Opcode and length must be read before the slot list is written: for an instruction at
        // bodyStart the first listed slot overwrites the opcode itself.
        const int64_t length = getInstructionLength(c.code + p);
        lastOpcode = opcode;
        if ((opcode == kOpGetvar || opcode == kOpPushvarrefget) && p + 1 < bodyEnd) {
            const int16_t slot = c.code[p + 1];
            // Negative operands do not name a local slot and are not captured.
            if (slot >= 0) {
                bool seen = false;
                for (int64_t k = 0; k < listed; ++k) seen = seen || c.code[bodyStart + k] == slot;
                if (!seen) c.code[bodyStart + listed++] = slot;
            }
        }
        // A length of zero or less still advances by one unit, so the walk ends whatever the code
        // holds.
        p += length > 0 ? length : 1;
    }
    int64_t captured = 0;
    for (int64_t k = 0; k < listed; ++k) {
        const int64_t slot = c.code[bodyStart + k];
        if (slot >= c.nameCount) continue;
        // Name entries are 32 bytes wide and may fill the whole width without a terminator, so the
        // length scan stops at 32.
        const char* name = c.names + slot * 32;
        int64_t nameLength = 0;
        while (nameLength < 32 && name[nameLength] != '\0') ++nameLength;
        int64_t paramLength = 0;
        // With the last argument 1 the search covers every anonymous function on the stack,
        // including this one, whose item is popped only after this function returns. Parameters
        // are bound at call time and so must not be captured. The length test demands that the
        // whole local name matched, not just its leading identifier characters.
        if (findAnonymousParameter(c.items, c.itemCount, c.text, name, nameLength, &paramLength, 1) ==
                -2 &&
            paramLength == nameLength) {
            continue;
        }
        if (int rc = emitStringLiteral(ctx, name, nameLength, c.code, c.cap, &c.len, 0)) return rc;
        if (int rc = invokeCompileHook(ctx, 'k', 0, 1, name, nameLength)) return rc;
        // Name and value are pushed as a pair, which is the operand layout kOpStruct is given
        // below.
        if (int rc = emit2(c, kOpGetvar, slot)) return rc;
        if (int rc = invokeCompileHook(ctx, 'v', 0, 1, name, nameLength)) return rc;
        ++captured;
        values += 2;
    }
    int64_t argCount = 1 + paramCount;
    if (captured >= 1) {
        if (int rc = emit2(c, kOpStruct, 2 * captured)) return rc;
        ++argCount;
        // The struct folds all pairs into one value. With two captured variables, four values were
        // added and three are taken off again, leaving one.
        values -= 2 * captured - 1;
    }
    // A body that may give any number of values gets a flag argument.
    if (!reducedBefore) {
        // Skipped when items above this one were already reduced in the same pass, because the
        // body then ends in an operator's result and not in a bare call. Otherwise the last
        // instruction of the body decides.
        const int64_t nargout = tableNargout(lastOpcode);
        // Native calls, function calls and free-list calls count as variable. Table opcodes do so
        // only with a fixed output count other than 1; those whose count is an operand do not.
        const bool variable =
            lastOpcode >= kFirstNativeOpcode || lastOpcode == kOpCall ||
            lastOpcode == kOpFevalfreelistargs ||
            (lastOpcode >= 0 && lastOpcode < kOpcodeCount && kOpcodeInfo[lastOpcode].io != kIoNone &&
             nargout != -1 && nargout != 1);
        if (variable) {
            if (int rc = emit2(c, kOpPushtrue, 0)) return rc;
            ++argCount;
            ++values;
            const char one = 1;
            if (int rc = invokeCompileHook(ctx, '0', 0, 1, &one, 1)) return rc;
        }
    }
    if (int rc = emit2(c, kOpInline, argCount)) return rc;
    if (int rc = invokeCompileHook(ctx, 'c', values, 1, "$makeAnonFun", -1)) return rc;

    // Move the construction down over the body's code.
    const int64_t moved = c.len - bodyEnd;
    // The two ranges can overlap when the construction is longer than the body, so memmove is
    // required. The move also destroys the slot list, which has been fully read by now.
    if (moved > 0) std::memmove(c.code + bodyStart, c.code + bodyEnd, size_t(moved) * sizeof(int16_t));
    c.len = bodyStart + moved;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

int reduceOperator(EngineContext* ctx, int64_t library, int16_t* code, int64_t codeCapacity,
                   const char* text, int64_t position, const char* localNames, int64_t localCount,
                   int64_t* codeLength, ExpressionItem* items, int64_t* itemCount,
                   int64_t targetPrecedence, int64_t flags) {
    // Wraps the caller's buffers in a temporary Compilation so the emit helpers can be used. Only
    // the code length and item count are copied back, and that happens on errors too. The item
    // limit equals the current count, since reductions only pop.
    Compilation c{};
    c.ctx = ctx;
    c.library = library;
    c.text = text;
    c.pos = position;
    c.end = position;
    c.items = items;
    c.itemCount = *itemCount;
    c.itemLimit = *itemCount;
    c.code = code;
    c.cap = usableCapacity(codeCapacity);
    c.len = *codeLength;
    c.names = localNames;
    c.nameCount = localCount;
    c.flags = flags;

    // Tells an anonymous function whether anything above it was reduced in this same call.
    bool reducedBefore = false;
    int rc = 0;
    while (c.itemCount > 0) {
        ExpressionItem& t = c.items[c.itemCount - 1];
        if (t.precedence < targetPrecedence) break;
        // Leaves room for the two-unit instructions emitted below; the longer forms check for
        // themselves.
        if (c.len + 2 >= c.cap) {
            rc = kErrCodeOverflow;
            break;
        }
        bool stop = false;
        switch (t.kind) {
        case ItemKind::binaryOperator:
        case ItemKind::prefixOperator: {
            const int64_t n = t.kind == ItemKind::binaryOperator ? 2 : 1;
            rc = emitBuiltinCallByName(ctx, library, c.code, c.cap, &c.len, t.operand, n);
            if (rc == 0) rc = invokeCompileHook(ctx, 'c', n, 1, operatorName(t.operand), -1);
            break;
        }
        case ItemKind::rangeItem: {
            // A count of at least 1 means a step was given, so a:s:b takes three operands and a:b
            // two.
            const int64_t n = t.count >= 1 ? 3 : 2;
            // The vector form is used only when a for-loop header is reduced all the way to
            // precedence 0. With the flag set but a higher target, the range still becomes a colon
            // call.
            if ((flags & forRange) && targetPrecedence == 0) {
                rc = emit2(c, kOpMakevec, n);
                if (rc == 0) rc = invokeCompileHook(ctx, 'c', n, 1, "$makeRange", -1);
            } else {
                // The 2 is the position of the colon record in kOperators and has to follow that
                // table if it is reordered.
                rc = emitBuiltinCallByName(ctx, library, c.code, c.cap, &c.len, 2, n);
                if (rc == 0) rc = invokeCompileHook(ctx, 'c', n, 1, "colon", -1);
            }
            break;
        }
        case ItemKind::jumpOperator:
            if (t.precedence == 12) {
                // A zero count means the item was reduced before its ':' part was seen, so the "?"
                // has only two operands.
                if (t.count == 0) {
                    rc = raiseErrorDetailed(ctx, kErrIncorrectNargin, -1, 0, 2, "?");
                    break;
                }
                if (t.operand >= 0 && t.operand < c.len) {
                    // Jump distances count from the unit after the operand. With the operand at 10
                    // and the code ending at 25, the value is 14, and 11 + 14 lands on 25.
                    c.code[t.operand] = int16_t(c.len - t.operand - 1);
                }
                rc = invokeCompileHook(ctx, 'c', 3, 1, "?:", -1);
                // A target of exactly 12 closes one conditional per call and leaves an enclosing
                // one pending; a lower target closes them all.
                if (targetPrecedence == 12) stop = true;
            } else {
                int64_t link = t.operand;
                int64_t guard = 0;
                // Unresolved short-circuit jumps form a chain: each operand holds the index of an
                // earlier one, and a negative value ends it. For operands at 5 and 12 with the
                // code ending at 20, 12 receives 7 and 5 receives 14. The link must be read before
                // it is overwritten, and the guard bounds a chain that loops.
                while (link >= 0 && link < c.len && guard++ < kMaxCompilationUnits) {
                    const int64_t next = c.code[link];
                    c.code[link] = int16_t(c.len - link - 1);
                    link = next;
                }
                rc = invokeCompileHook(ctx, 'c', 2, 1, t.precedence == 13 ? "||" : "&&", -1);
            }
            break;
        case ItemKind::cellRow:
            // The count is that of the separators already passed, so a row has one element more.
            rc = emit2(c, kOpMakelist, t.count + 1);
            if (rc == 0) rc = invokeCompileHook(ctx, 'c', t.count + 1, 1, "$makeList", -1);
            break;
        case ItemKind::matrixRow:
            rc = emit2(c, kOpHorzcat, t.count + 1);
            if (rc == 0) rc = invokeCompileHook(ctx, 'c', t.count + 1, 1, "horzcat", -1);
            break;
        case ItemKind::anonymousFunction:
            rc = buildAnonymousFunction(c, t, reducedBefore);
            break;
        case ItemKind::readReference:
            rc = emit1(c, kOpGetvarfromref);
            if (rc == 0) rc = invokeCompileHook(ctx, 'G', 0, 0, nullptr, 0);
            break;
        case ItemKind::writeReference:
            rc = emit1(c, kOpSetvarfromref);
            break;
        default:
            // Opening items stay.
            *codeLength = c.len;
            *itemCount = c.itemCount;
            return 0;
        }
        // On an error the item stays on the stack, although part of its code may already have been
        // emitted.
        if (rc != 0) break;
        --c.itemCount;
        reducedBefore = true;
        if (stop) break;
    }
    *codeLength = c.len;
    *itemCount = c.itemCount;
    return rc;
}

// Looks for the operator's implementation in order: a user function, a registered builtin, then
// the inline builtin. The first match wins, so a user function overrides the others. One output is
// requested in each case.
int emitBuiltinCallByName(EngineContext* ctx, int64_t library, int16_t* code,
                          int64_t codeCapacity, int64_t* codeLength, int64_t operatorIndex,
                          int64_t argCount) {
    const int64_t cap = usableCapacity(codeCapacity);
    // Four units is the longest form written below, so this one check covers all three branches.
    if (*codeLength + 4 >= cap) return kErrCodeOverflow;
    if (operatorIndex < 0 || operatorIndex >= kOperatorCount) return kErrUndefFun;
    const OperatorRecord& op = kOperators[operatorIndex];
    const char* name = op.name;
    const int64_t nameLength = int64_t(strnlen(name, sizeof op.name));

    // A user function of that name visible from the library.
    if (findName(ctx, name, nameLength) != 0) {
        int64_t classId = 0;
        const int64_t index =
            findFunctionEntry(ctx, name, nameLength, nullptr, 0, library, 1, &classId);
        if (index >= 0) {
            const FunctionEntry* e = getFunctionEntry(ctx, index);
            if (e != nullptr) {
                int16_t* at = code + *codeLength;
                at[0] = kOpCall;
                at[1] = int16_t(e->kindName);
                at[2] = int16_t(argCount);
                at[3] = 1;
                *codeLength += 4;
                return 0;
            }
        }
    }
    // A registered plain builtin that admits the counts.
    int64_t global = 0;
    // The global number runs on across all tables and counts rejected records too, because it
    // forms the opcode. If the first table has 10 records, the third record of the second table is
    // number 12.
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& table = ctx->tableList[t];
        for (int64_t i = 0; i < table.recordCount; ++i, ++global) {
            const BuiltinRecord& r = table.table[i];
            if (std::strncmp(r.name, name, sizeof r.name) != 0) continue;
            if (r.classBinding > 0 || r.minNargin > argCount) continue;
            // A maxNargin of 64 or more means there is no upper limit.
            if (r.maxNargin < argCount && r.maxNargin < 64) continue;
            // An operator has to deliver a value, so builtins without outputs are passed over, as
            // are those whose number does not fit an opcode.
            if (r.maxNargout < 1 || !nativeIndexFits(global)) continue;
            int16_t* at = code + *codeLength;
            at[0] = int16_t(kFirstNativeOpcode + global);
            at[1] = int16_t(argCount);
            at[2] = 1;
            *codeLength += 3;
            return 0;
        }
    }
    // The inline builtin.
    const InlineBuiltinRecord* record = findInlineBuiltin(name, nameLength);
    if (record == nullptr) return raiseErrorDetailed(ctx, kErrUndefFun, -1, 0, -1, nullptr);
    if (!specAdmits(record->narginSpec, argCount)) {
        return raiseErrorDetailed(ctx, kErrIncorrectNargin, -1, 0, argCount, op.symbol);
    }
    if (!specAdmits(record->nargoutSpec, 1)) {
        return raiseErrorDetailed(ctx, kErrUndefFun, -1, 0, 1, op.symbol);
    }
    int16_t* at = code + *codeLength;
    int64_t n = 0;
    at[n++] = int16_t(record->opcode);
    // Count units are written only for variable specs, so the instruction is one to three units
    // long and its reader must consult the same specs.
    if (isVariableSpec(record->narginSpec)) at[n++] = int16_t(argCount);
    if (isVariableSpec(record->nargoutSpec)) at[n++] = 1;
    *codeLength += n;
    return 0;
}

int emitStringLiteral(EngineContext* ctx, const char* text, int64_t length, int16_t* code,
                      int64_t codeCapacity, int64_t* codeLength, uint8_t report) {
    const int64_t cap = usableCapacity(codeCapacity);
    if (length < 0) length = 0;
    // The length is stored in one unsigned 16-bit unit. Above 32767 it looks negative in the
    // int16_t buffer and must be read back as uint16_t.
    if (length > 65535) return kErrCodeOverflow;
    int16_t* at = code + *codeLength;
    if (ctx->stringLiteralOption) {
        if (*codeLength + length + 2 >= cap) return kErrCodeOverflow;
        at[0] = kOpPushwstring;
        at[1] = int16_t(uint16_t(length));
        // Wide form, one unit per character; going through uint8_t prevents sign extension of
        // bytes above 127.
        for (int64_t i = 0; i < length; ++i) at[2 + i] = int16_t(uint8_t(text[i]));
        *codeLength += 2 + length;
    } else {
        if (*codeLength + length / 2 + 3 >= cap) return kErrCodeOverflow;
        at[0] = kOpPushstring;
        at[1] = int16_t(uint16_t(length));
        const int64_t units = (length + 1) / 2;
        // Must precede the copy. For length 5 there are three text units, at[4] is cleared, and
        // the copy then fills only its first byte. For length 0 this rewrites the length unit,
        // which is 0 anyway.
        at[1 + units] = 0;  // the padding byte of an odd length
        if (length > 0) std::memcpy(at + 2, text, size_t(length));
        *codeLength += 2 + units;
    }
    if (report) return invokeCompileHook(ctx, '3', 0, 1, text, length);
    return 0;
}

// A negative length means the text is NUL-terminated, and a null text is passed as an empty
// string. The hook gets a private copy cut to 79 bytes. Its return value goes back to the caller,
// where nonzero ends the compilation step; without a hook the result is 0.
int invokeCompileHook(EngineContext* ctx, int64_t event, int64_t first, int64_t second,
                      const char* text, int64_t length) {
    (void)first;
    (void)second;
    if (ctx == nullptr || ctx->compileHook == nullptr) return 0;
    char buffer[80];
    int64_t n = 0;
    if (text != nullptr) {
        if (length < 0) length = int64_t(strnlen(text, sizeof buffer - 1));
        n = length < int64_t(sizeof buffer) - 1 ? length : int64_t(sizeof buffer) - 1;
        if (n > 0) std::memcpy(buffer, text, size_t(n));
    }
    buffer[n] = '\0';
    return ctx->compileHook(ctx, ctx->compileHookData, event, buffer);
}

// Turns the call on top of the stack into one resolved by name. Inline and native calls have their
// opcode translated to an interned name id, while a function call keeps its operand. Other kinds,
// and an empty stack, are left alone and count as success.
int makeFreeListCall(EngineContext* ctx, ExpressionItem* items, int64_t itemCount) {
    if (itemCount <= 0) return 0;
    ExpressionItem& t = items[itemCount - 1];
    char name[32];
    switch (t.kind) {
    case ItemKind::inlineCall:
        if (t.operand < 0 || t.operand >= kInlineBuiltinCount) return kErrIllegal;
        getOpcodeName(ctx, kInlineBuiltins[t.operand].opcode, 0, name);
        break;
    case ItemKind::nativeCall:
    case ItemKind::namedArgCall:
        getOpcodeName(ctx, kFirstNativeOpcode + t.operand, 0, name);
        break;
    case ItemKind::functionCall:
        t.kind = ItemKind::freeListCall;
        return 0;
    default:
        return 0;
    }
    const int64_t length = int64_t(strnlen(name, sizeof name));
    int64_t id = 0;
    // The item is changed only after interning succeeds, so a failure leaves it intact.
    if (int rc = internName(ctx, name, length, kMaxNameLength, &id)) return rc;
    t.kind = ItemKind::freeListCall;
    t.operand = id;
    return 0;
}

// Returns -2 for a match and -1 otherwise; neither is an index. The search runs from the innermost
// anonymous function outwards, and with all equal to 0 the innermost one is skipped.
int64_t findAnonymousParameter(const ExpressionItem* items, int64_t itemCount,
                               const char* textBase, const char* identifier, int64_t maxLength,
                               int64_t* outLength, uint8_t all) {
    int64_t length = 0;
    while (length < maxLength && isNameChar(identifier[length])) ++length;
    if (length == 0) return -1;
    bool metFirst = false;
    for (int64_t i = itemCount - 1; i >= 0; --i) {
        if (items[i].kind != ItemKind::anonymousFunction) continue;
        if (!all && !metFirst) {
            metFirst = true;
            continue;
        }
        // The item's operand is the text offset of its first parameter name.
        const char* p = textBase + items[i].operand;
        for (;;) {
            const char* nameStart = p;
            while (isNameChar(*p)) ++p;
            const int64_t n = p - nameStart;
            if (n == length && std::memcmp(nameStart, identifier, size_t(n)) == 0) {
                if (outLength) *outLength = length;
                return -2;
            }
            // Any character other than a comma ends the list, normally the ')'. A blank ends it
            // too.
            if (*p != ',') break;
            ++p;
        }
    }
    return -1;
}

// The text starts just after the opening bracket, and the bracket that closes it takes depth below
// zero. For "a,f(b,c))" only the first comma is at depth 0, so the result is 2. An empty index
// gives 1, and so does text whose closing bracket is missing.
int64_t countIndexArguments(const char* text, int64_t length) {
    int64_t depth = 0;
    int64_t commas = 0;
    char quote = 0;
    for (int64_t i = 0; i < length; ++i) {
        const char ch = text[i];
        if (quote != 0) {
            // A backslash hides the next character, so an escaped quote does not end the string.
            if (ch == '\\') {
                ++i;
            } else if (ch == quote) {
                quote = 0;
            }
            continue;
        }
        if (ch == '"') {
            quote = '"';
        } else if (ch == '\'') {
            const char before = i > 0 ? text[i - 1] : 0;
            // An apostrophe directly after an operand or a dot is a transpose; elsewhere it opens
            // a string. A doubled quote inside a string closes it and at once reopens it, so the
            // scan stays in step.
            const bool transpose = i > 0 && (before == '.' || isNameChar(before) ||
                                             before == '"' || before == ')' || before == ']');
            if (!transpose) quote = '\'';
        } else if (ch == '(' || ch == '[' || ch == '{') {
            ++depth;
        } else if (ch == ')' || ch == ']' || ch == '}') {
            if (--depth < 0) return 1 + commas;
        } else if (ch == ',' && depth == 0) {
            ++commas;
        }
    }
    return 1;
}

// Returns the slot of the first matching entry, or -1. Only the leading identifier characters are
// compared, so the identifier may point into the middle of source text; outLength then tells how
// many were used.
int64_t findLocalVariable(const char* names, int64_t count, const char* identifier,
                          int64_t maxLength, int64_t* outLength) {
    if (names == nullptr || identifier == nullptr) return -1;
    int64_t length = 0;
    while (length < maxLength && length < kMaxNameLength && isNameChar(identifier[length])) ++length;
    if (length == 0) return -1;
    // The identifier must not go on past the compared part.
    if (length == kMaxNameLength && length < maxLength && isNameChar(identifier[length])) return -1;
    for (int64_t v = 0; v < count; ++v) {
        const char* name = names + v * 32;
        if (std::memcmp(name, identifier, size_t(length)) != 0) continue;
        // memcmp only proves a common prefix; the terminator check keeps "ab" from matching an
        // entry "abc".
        if (length < 32 && name[length] != '\0') continue;
        if (outLength) *outLength = length;
        return v;
    }
    return -1;
}

}  // namespace zem
