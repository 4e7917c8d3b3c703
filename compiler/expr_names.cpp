// Names, calls and indexing in expressions: resolution of a name (local
// variable, anonymous-function parameter, generic-function hook, user
// function, index keyword, native builtin, inline builtin, class method,
// unknown name), the calls of each kind with their argument and output
// counts, named arguments, variable references, field access, "(" and "{"
// indexes, "end" and its kin inside indexes, calls of function values,
// function references and the opening of anonymous functions.

#include <cstring>

#include "compiler/expr.h"
#include "compiler/expr_internal.h"
#include "compiler/functions.h"
#include "compiler/lexer.h"
#include "compiler/opcodes.h"
#include "engine/calls.h"
#include "engine/interp.h"
#include "engine/raise.h"

namespace zem {

namespace expr_detail {

namespace {

// Index of the inline-builtin record named exactly so, or -1.
int64_t inlineIndexOf(const char* name) {
    // Records sit in one array, so the pointer difference is the table index. That index is what
    // an inlineCall item carries as its operand.
    const InlineBuiltinRecord* r = findInlineBuiltin(name, int64_t(std::strlen(name)));
    return r == nullptr ? -1 : int64_t(r - kInlineBuiltins);
}

// The operand is range-checked before it indexes the table, and a null item gives false, so
// callers can pass c.top() of an empty stack directly.
bool isInlineOf(const ExpressionItem* t, int64_t opcode) {
    return t != nullptr && t->kind == ItemKind::inlineCall && t->operand >= 0 &&
           t->operand < kInlineBuiltinCount && kInlineBuiltins[t->operand].opcode == opcode;
}

// Searches the whole stack, not just its top, because calls, indexes and operators inside the body
// lie above the anonymousFunction item.
bool anonymousPending(const Compilation& c) {
    for (int64_t i = 0; i < c.itemCount; ++i) {
        if (c.items[i].kind == ItemKind::anonymousFunction) return true;
    }
    return false;
}

// A negative nargout leaves the output count open at statement level. For the bookkeeping of
// produced values and for hooks it counts as one value.
int64_t producedFrom(int64_t nargout) { return nargout < 0 ? 1 : nargout; }

// A maximum of 64 or more in a record byte means no upper limit. The value 65 is tested separately
// in nativeCall, where it also selects named-argument calls.
bool isNativeMaxUnlimited(int8_t maximum) { return maximum >= 64; }

// nargout of a native builtin call that ends the expression (record bytes).
int64_t nativeFinalNargout(const Compilation& c, const BuiltinRecord& r) {
    // An explicit request is passed on unchecked; callers compare it with the record afterwards
    // through nativeNargoutFits.
    if (c.wanted >= 1) return c.wanted;
    // At statement level a builtin that may return something but need not gets -1. For example
    // minNargout 0 and maxNargout 1 give -1 here, but 0 when the statement flag is not set.
    if (c.flags & statementLevel) {
        if (r.minNargout >= 1) return 1;
        return r.maxNargout > 0 ? -1 : 0;
    }
    return r.minNargout > 0 ? 1 : 0;
}

bool nativeNargoutFits(const BuiltinRecord& r, int64_t nargout) {
    // A negative count is the open statement-level request, so it passes whatever the record's
    // limits are.
    if (nargout < 0) return true;
    if (nargout < r.minNargout) return false;
    return isNativeMaxUnlimited(r.maxNargout) || nargout <= r.maxNargout;
}

bool nativeNarginFits(const BuiltinRecord& r, int64_t nargin) {
    // The minimum is tested even for an unlimited maximum; "unlimited" lifts the upper bound
    // alone.
    if (nargin < r.minNargin) return false;
    return isNativeMaxUnlimited(r.maxNargin) || nargin <= r.maxNargin;
}

// nargout of an inline builtin call that ends the expression; 193 raised
// when its spec admits no suitable count.
int inlineFinalNargout(const Compilation& c, const InlineBuiltinRecord& r, int64_t* out) {
    const int64_t spec = r.nargoutSpec;
    // A requested count must be admitted exactly by the spec. There is no fallback to a smaller
    // count, so a request for 3 outputs from a builtin admitting 1 or 2 raises the error.
    if (c.wanted >= 1) {
        if (specAdmits(spec, c.wanted)) {
            *out = c.wanted;
            return 0;
        }
        return raiseWith(c.ctx, kErrIncorrectNargout, c.wanted, r.name, int64_t(strnlen(r.name, 16)));
    }
    // Without a request, a nonzero minimum gives 1. With minimum 0 the result is 0, except at
    // statement level, where a spec that can yield outputs gives the open count -1.
    const int64_t minimum = specMinimum(spec);
    const int64_t maximum = specMaximum(spec);
    if (c.flags & statementLevel) {
        *out = minimum != 0 ? 1 : ((maximum == kSpecAnyCount || maximum > 0) ? -1 : 0);
    } else {
        *out = minimum != 0 ? 1 : 0;
    }
    return 0;
}

// The text of a name id, NUL-terminated ("???" for 0).
void nameOfId(EngineContext* ctx, int64_t id, char* out) {
    const char* text = nullptr;
    int64_t length = 0;
    // Id 0 is used for names left unresolved inside an anonymous function, so it must not reach
    // the name table. The four copied bytes include the terminating NUL.
    if (id == 0 || getNameText(ctx, id, &text, &length) != 0) {
        std::memcpy(out, "???", 4);
        return;
    }
    copyName(out, text, length);
}

// Marks a user function to be compiled before the current load ends.
void markUsed(EngineContext* ctx, int64_t index) {
    // Just the state kCodeAtFirstCall is changed, so marking the same function repeatedly, or one
    // already in another state, has no effect.
    FunctionEntry* e = getFunctionEntry(ctx, index);
    if (e != nullptr && e->code == kCodeAtFirstCall) e->code = kCodePending;
}

// A call of a user function by name id n at the name (length bytes).
int userCall(Compilation& c, int64_t nameId, int64_t length) {
    // With arguments, as in "f(2)", nothing is emitted yet: the call waits on the item stack until
    // closeCallOrIndex sees its ")". A bare "f" or "f()" is complete and is emitted at once with 0
    // arguments.
    const int64_t after = c.pos + length;
    if (c.at(after) == '(' && !(c.at(after + 1) == ')' && after + 1 < c.end) && after < c.end) {
        if (int rc = pushItem(c, 2, ItemKind::functionCall, nameId, 0, 0)) return rc;
        c.pos = after + 1;
        c.expecting = true;
        return 0;
    }
    int64_t next = after;
    // Skips an empty "()". For "f()" at position 0 with end 3, after is 1 and next becomes 3, so
    // the call is seen to end the text.
    if (c.at(next) == '(' && c.at(next + 1) == ')' && next + 1 < c.end) next += 2;
    // Any remaining text or open item uses the call as an operand, which needs exactly one value.
    // In "f + 1" the count is therefore 1 even if the whole expression is a statement.
    const int64_t nargout = (next < c.end || c.itemCount > 0) ? 1 : finalNargout(c);
    if (int rc = emit4(c, kOpCall, nameId, 0, nargout)) return rc;
    char name[kMaxNameLength + 1];
    nameOfId(c.ctx, nameId, name);
    if (int rc = invokeCompileHook(c.ctx, 'c', 0, nargout, name, -1)) return rc;
    c.produced = producedFrom(nargout);
    c.pos = next;
    c.expecting = false;
    return 0;
}

// A call of the native builtin of global index g (record r) at the name.
int nativeCall(Compilation& c, int64_t g, const BuiltinRecord& r, int64_t length, bool event) {
    const int64_t after = c.pos + length;
    const char* name = c.text + c.pos;
    if (c.at(after) == '(' && after < c.end && !(c.at(after + 1) == ')' && after + 1 < c.end)) {
        // The item kind decides later whether "name=" is accepted: namedArgument takes it for
        // namedArgCall and returns kErrNamedArg for nativeCall.
        const ItemKind kind = r.maxNargin == 65 ? ItemKind::namedArgCall : ItemKind::nativeCall;
        if (int rc = pushItem(c, 2, kind, g, 0, 0)) return rc;
        c.pos = after + 1;
        c.expecting = true;
        return 0;
    }
    int64_t next = after;
    if (c.at(next) == '(' && c.at(next + 1) == ')' && next + 1 < c.end) next += 2;
    // This path has no arguments, so a builtin that needs at least one fails here, before any code
    // is written. Calls with arguments are checked at their ")" instead.
    if (r.minNargin > 0) return raiseWith(c.ctx, kErrIncorrectNargin, 0, name, length);
    const ExpressionItem* t = c.top();
    // The final output rules also apply when the call sits directly under an open anonymous
    // function, not just when it ends an otherwise empty stack.
    const bool last = (next >= c.end && c.itemCount == 0) ||
                      (t != nullptr && t->kind == ItemKind::anonymousFunction);
    const int64_t nargout = last ? nativeFinalNargout(c, r) : 1;
    if (!nativeNargoutFits(r, nargout)) {
        return raiseWith(c.ctx, kErrIncorrectNargout, nargout, name, length);
    }
    // The opcode is the first native opcode plus the global index. Callers have tested
    // nativeIndexFits, which keeps this sum at or below 32767, the largest value of a 16-bit unit.
    if (int rc = emit3(c, kFirstNativeOpcode + g, 0, nargout)) return rc;
    // Class methods reach this with event false and report no call to the compile hook from here;
    // plain builtins do report it.
    if (event) {
        char text[kMaxNameLength + 1];
        copyName(text, name, length);
        if (int rc = invokeCompileHook(c.ctx, 'c', 0, producedFrom(nargout), text, -1)) return rc;
    }
    c.produced = producedFrom(nargout);
    c.pos = next;
    c.expecting = false;
    return 0;
}

int inlineCall(Compilation& c, int64_t index, int64_t length) {
    // Follows the same path as nativeCall, but limits come from packed specs, and the item's
    // operand is an index into kInlineBuiltins rather than a global builtin index.
    const InlineBuiltinRecord& r = kInlineBuiltins[index];
    const int64_t after = c.pos + length;
    const char* name = c.text + c.pos;
    if (c.at(after) == '(' && after < c.end && !(c.at(after + 1) == ')' && after + 1 < c.end)) {
        if (int rc = pushItem(c, 2, ItemKind::inlineCall, index, 0, 0)) return rc;
        c.pos = after + 1;
        c.expecting = true;
        return 0;
    }
    int64_t next = after;
    if (c.at(next) == '(' && c.at(next + 1) == ')' && next + 1 < c.end) next += 2;
    if (!specAdmits(r.narginSpec, 0)) return raiseWith(c.ctx, kErrIncorrectNargin, 0, name, length);
    const ExpressionItem* t = c.top();
    const bool last = (next >= c.end && c.itemCount == 0) ||
                      (t != nullptr && t->kind == ItemKind::anonymousFunction);
    int64_t nargout = 1;
    // An operand call must be able to give exactly one value. A final call lets inlineFinalNargout
    // choose the count or raise the error.
    if (!last) {
        if (!specAdmits(r.nargoutSpec, 1)) return raiseWith(c.ctx, kErrIncorrectNargout, 1, name, length);
    } else if (int rc = inlineFinalNargout(c, r, &nargout)) {
        return rc;
    }
    // The instruction has one to three units. A count is written just where its spec is variable,
    // since a fixed count is implied by the opcode. closeCallOrIndex writes the same layout, and
    // both must stay in step.
    int16_t units[3];
    int64_t n = 0;
    units[n++] = int16_t(r.opcode);
    if (isVariableSpec(r.narginSpec)) units[n++] = 0;
    if (isVariableSpec(r.nargoutSpec)) units[n++] = int16_t(nargout);
    if (int rc = emitUnits(c, units, n)) return rc;
    char text[kMaxNameLength + 1];
    copyName(text, name, length);
    if (int rc = invokeCompileHook(c.ctx, 'c', 0, producedFrom(nargout), text, -1)) return rc;
    c.produced = producedFrom(nargout);
    c.pos = next;
    c.expecting = false;
    return 0;
}

// A local variable (index v; -2 for an anonymous-function parameter).
int variable(Compilation& c, int64_t v, int64_t length) {
    const int64_t after = c.pos + length;
    const uint8_t ch = c.at(after);
    const uint8_t next = c.at(after + 1);
    const bool more = after + 1 < c.end;
    // A bracket or dot must follow the name directly and have at least one more character behind
    // it. A dot counts when a name or "(" comes next, so operators that start with a dot leave the
    // variable a plain value.
    const bool reference = more && (ch == '(' || ch == '{' ||
                                    (ch == '.' && (isNameStart(next) || next == '(')));
    const char* name = c.text + c.pos;
    const bool target = (c.flags & assignmentTarget) != 0;
    if (reference) {
        // Runs before the new reference is pushed, so it covers the enclosing items and not the
        // reference itself.
        if (!target && (ch == '{' || ch == '.') && c.itemCount > 0) {
            if (int rc = makeFreeListCall(c.ctx, c.items, c.itemCount)) return rc;
        }
        // The assigned variable is the outermost one. In the target "x(y(2))", x is met with an
        // empty stack and gets a write reference, while y is met inside the index and is read.
        if (target && c.itemCount == 0) {
            if (int rc = pushItem(c, 25, ItemKind::writeReference, v, 0, 0)) return rc;
            // Must be taken before the emit, which advances c.len; otherwise the stored position
            // would point behind the instruction instead of at it.
            c.reference = c.len;
            if (int rc = emit2(c, kOpPushvarrefset, v)) return rc;
        } else {
            if (int rc = pushItem(c, 25, ItemKind::readReference, v, 0, 0)) return rc;
            if (int rc = emit2(c, kOpPushvarrefget, v)) return rc;
            if (int rc = invokeCompileHook(c.ctx, 'g', 0, 0, nullptr, 0)) return rc;
        }
        if (int rc = invokeCompileHook(c.ctx, 'V', 0, 1, name, length)) return rc;
    } else if (isInlineOf(c.top(), kOpIsdefined)) {
        if (int rc = emit2(c, kOpIsdefined, v)) return rc;
        c.isdefinedArg = true;
        if (int rc = invokeCompileHook(c.ctx, 'V', 0, 1, name, length)) return rc;
        if (int rc = invokeCompileHook(c.ctx, 'c', 1, 1, "isdefined", -1)) return rc;
    } else {
        // Saved before the emit, so that c.reference can name the start of the get instruction.
        const int64_t at = c.len;
        if (int rc = emit2(c, kOpGetvar, v)) return rc;
        const bool capital = target && c.itemCount == 0;
        if (int rc = invokeCompileHook(c.ctx, capital ? 'V' : 'v', 0, 1, name, length)) return rc;
        // The position is recorded when the variable stands alone: at the end of the text or
        // before ")", "," or "]", with no open item. For "x" it is set, for "x+1" it is left as it
        // was.
        if (c.itemCount == 0 && (after >= c.end || ch == ')' || ch == ',' || ch == ']')) {
            c.reference = at;
        }
    }
    c.pos = after;
    c.expecting = false;
    return 0;
}

// Asks the generic-function hooks whether they take the name; *taken tells.
int genericHooks(Compilation& c, int64_t length, bool* taken) {
    *taken = false;
    EngineContext* ctx = c.ctx;
    const char* name = c.text + c.pos;
    static const char* const kHookNames[2] = {"+genericFun0", "+genericFun"};
    // The "+genericFun0" hooks are asked before the "+genericFun" ones. The second kind alone can
    // take a parenthesized argument list; for the first, a following "(" is left in the text.
    for (int which = 0; which < 2; ++which) {
        const BuiltinRecord* r = nullptr;
        int64_t g = -1;
        // Passing the previous record back continues the search, so several registered hooks of
        // one name are asked in turn until one accepts.
        while ((r = findBuiltin(ctx, kHookNames[which], r, 0, &g)) != nullptr) {
            if (r->function == nullptr || !nativeIndexFits(g)) continue;
            // The hook gets its own record's data pointer, or the context's default when that is
            // zero.
            const intptr_t data = r->data != 0 ? r->data : ctx->defaultHookData;
            const int answer = reinterpret_cast<GenericFunHookFn>(r->function)(
                ctx, name, length, c.library, 0, 0, 0, data);
            // Zero means the hook takes the name. Any other answer moves on to the next hook, with
            // no code emitted so far.
            if (answer != 0) continue;
            *taken = true;
            // The name itself becomes the first argument of the generic call, so the literal must
            // be emitted before any user argument.
            if (int rc = emitStringLiteral(ctx, name, length, c.code, c.cap, &c.len, 1)) return rc;
            const int64_t after = c.pos + length;
            if (which == 1 && c.at(after) == '(' && after < c.end) {
                if (!(c.at(after + 1) == ')' && after + 1 < c.end)) {
                    // The count starts at 1 for the name literal already on the value stack. For
                    // "foo(3)" the closing bracket raises it to 2: the name and the 3.
                    if (int rc = pushItem(c, 2, ItemKind::namedArgCall, g, 0, 1)) return rc;
                    c.pos = after + 1;
                    c.expecting = true;
                    return 0;
                }
            }
            int64_t next = after;
            if (which == 1 && c.at(next) == '(' && c.at(next + 1) == ')' && next + 1 < c.end) next += 2;
            // The bound is 1 rather than 0 because the name already counts as one argument.
            if (r->minNargin > 1) return raiseWith(ctx, kErrIncorrectNargin, 0, name, length);
            const ExpressionItem* t = c.top();
            const bool last = (next >= c.end && c.itemCount == 0) ||
                              (t != nullptr && t->kind == ItemKind::anonymousFunction);
            const int64_t nargout = last ? nativeFinalNargout(c, *r) : 1;
            if (!nativeNargoutFits(*r, nargout)) {
                return raiseWith(ctx, kErrIncorrectNargout, nargout, name, length);
            }
            if (int rc = emit3(c, kFirstNativeOpcode + g, 1, nargout)) return rc;
            if (int rc = invokeCompileHook(ctx, 'c', 1, producedFrom(nargout), "$generic", -1))
                return rc;
            c.produced = producedFrom(nargout);
            c.pos = next;
            c.expecting = false;
            return 0;
        }
    }
    return 0;
}

// "beginning", "end", "matrixrow" and "matrixcol" inside an index.
int indexKeyword(Compilation& c, int which, int64_t length) {
    static const int kMisplaced[4] = {kErrMisplacedBeginning, kErrMisplacedEnd,
                                      kErrMisplacedMatrixrow, kErrMisplacedMatrixcol};
    static const int16_t kOpcodes[4] = {kOpGetexprbeg, kOpGetexprend, kOpGetexprmatrixrow,
                                        kOpGetexprmatrixcol};
    static const char* const kEvents[4] = {"$beginning", "$end", "$matrixRow", "$matrixCol"};
    // Finds the innermost open index or reference, which is the one the keyword refers to. Calls
    // and operators above it are passed over, so "end" in "x(min(end, 5))" refers to x.
    int64_t x = -1;
    for (int64_t i = c.itemCount - 1; i >= 0; --i) {
        const ItemKind k = c.items[i].kind;
        if (k == ItemKind::parenIndex || k == ItemKind::braceIndex ||
            k == ItemKind::readReference || k == ItemKind::writeReference) {
            x = i;
            break;
        }
    }
    // No enclosing index is an error specific to the keyword, and nothing has been emitted yet.
    if (x < 0) return kMisplaced[which];
    // Computes how far below the top of the value stack the indexed value lies. In "x(2, f(5,
    // end))" the call holds one finished argument and the index another, so depth is 2.
    int64_t depth = 0;
    for (int64_t i = x + 1; i < c.itemCount; ++i) {
        const ExpressionItem& it = c.items[i];
        if (it.kind == ItemKind::jumpOperator) continue;
        depth += it.kind == ItemKind::rangeItem ? it.count + 1 : it.count;
    }
    const ExpressionItem& index = c.items[x];
    // With several indexes, "matrixrow" belongs in the first position and "matrixcol" in the
    // second. An index with a single argument accepts either.
    if (which >= 2 && index.indexCount != 1 && index.count != (which == 2 ? 0 : 1)) {
        return kErrWrongIndex;
    }
    depth += index.count;
    // A whole-dimension ":" is counted as an index argument but leaves no value on the stack, so
    // it must not add to the depth. In "x(:, end)" count is 1 and bit 0 is set, giving depth 0.
    for (int64_t k = 0; k < index.count && k < 16; ++k) {
        if ((index.position >> k) & 1) --depth;
    }
    // The keyword's position is one-based, hence the number of finished arguments plus 1. The
    // total comes from openIndex, which counted the arguments ahead; in "x(:, end)" the operands
    // are 0, 2 and 2.
    if (int rc = emit4(c, kOpcodes[which], depth, index.count + 1, index.indexCount)) return rc;
    // The '8' event takes the 8 raw bytes of a double. Both numbers are reported as constants
    // first, so that the 'c' event below can describe a call with two arguments.
    const double position = double(index.count + 1);
    const double count = double(index.indexCount);
    if (int rc = invokeCompileHook(c.ctx, '8', 0, 1, reinterpret_cast<const char*>(&position), 8))
        return rc;
    if (int rc = invokeCompileHook(c.ctx, '8', 0, 1, reinterpret_cast<const char*>(&count), 8))
        return rc;
    if (int rc = invokeCompileHook(c.ctx, 'c', 2, 1, kEvents[which], -1)) return rc;
    c.pos += length;
    c.expecting = false;
    return 0;
}

// A named argument "name=" inside a call; *taken tells whether it was one.
int namedArgument(Compilation& c, int64_t length, bool* taken) {
    *taken = false;
    const int64_t after = c.pos + length;
    // The "=" must follow the name directly, and "==" is excluded, so "f(a==b)" is compiled as a
    // comparison and not as a named argument.
    if (!(c.at(after) == '=' && after < c.end) || (c.at(after + 1) == '=' && after + 1 < c.end)) {
        return 0;
    }
    ExpressionItem* t = c.top();
    if (t == nullptr) return 0;
    bool accepts = false;
    // The innermost item decides. Calls that cannot take names fail at once, whereas items that
    // are not calls leave the text to be compiled as an ordinary name.
    switch (t->kind) {
    case ItemKind::namedArgCall:
    case ItemKind::functionCall:
    case ItemKind::freeListCall:
    case ItemKind::cellRow:
        accepts = true;
        break;
    case ItemKind::inlineCall:
        if (!specAcceptsNamedArgs(kInlineBuiltins[t->operand].narginSpec)) return kErrNamedArg;
        accepts = true;
        break;
    case ItemKind::nativeCall:
        return kErrNamedArg;
    default:
        break;
    }
    if (!accepts) return 0;
    int64_t id = 0;
    if (int rc = internName(c.ctx, c.text + c.pos, length, kMaxNameLength, &id)) return rc;
    if (int rc = emit2(c, kOpPushkey, id)) return rc;
    // The key occupies an argument place of its own. In "f(a=3)" it raises the count to 1 and the
    // ")" adds the value, giving 2.
    ++t->count;
    if (int rc = invokeCompileHook(c.ctx, 'k', 0, 1, c.text + c.pos, length)) return rc;
    c.pos = after + 1;
    c.expecting = true;
    *taken = true;
    return 0;
}

// After an indexed element's ")": the field name after ".", or ".(".
int elementField(Compilation& c, ExpressionItem& t) {
    // c.pos is still at the ")", and closeIndex has already checked that a dot and a name start
    // follow, so the name has at least one character.
    int64_t p = c.pos + 2;  // after ")."
    const int64_t from = p;
    while (p < c.end && isIdentifierChar(uint8_t(c.text[p]))) ++p;
    int64_t id = 0;
    if (int rc = internName(c.ctx, c.text + from, p - from, kMaxNameLength, &id)) return rc;
    // Element index and field access are joined in one instruction, as for "x(2).a". t.count
    // already includes the last index, and t.position is the mask of ":" places.
    if (int rc = emit4(c, kOpExtractstructarrayel, t.count, t.position, id)) return rc;
    const bool capital = (c.flags & assignmentTarget) && c.itemCount == 1;
    char name[kMaxNameLength + 1];
    copyName(name, c.text + from, p - from);
    if (int rc = invokeCompileHook(c.ctx, capital ? 'H' : 'h', t.count + 1, 1, name, -1)) return rc;
    const int64_t o = t.operand;
    // The operand tells where the index began. An index on a computed value is finished and its
    // item is popped before the enclosing items are handled.
    if (o == kOpExtractmat) {
        --c.itemCount;
        if (int rc = makeFreeListCall(c.ctx, c.items, c.itemCount)) return rc;
    } else {
        // An index on a variable turns back into the reference that openIndex overwrote, with the
        // precedence 25 that variable() gave it. Further indexes or fields, as in "x(2).a(3)", can
        // then continue the chain.
        t.kind = o == kOpSetvarindfromref ? ItemKind::writeReference : ItemKind::readReference;
        t.precedence = 25;
        if (int rc = makeFreeListCall(c.ctx, c.items, c.itemCount - 1)) return rc;
    }
    c.pos = p;
    c.expecting = false;
    return 0;
}

// The ")" of a paren index, an indexed dynamic field or a dynamic field.
int closeIndex(Compilation& c, ExpressionItem& t) {
    // For a plain ".(expr)" the item is popped, and any reference below it stays open for the next
    // access.
    if (t.kind == ItemKind::dynamicField) {
        if (int rc = emit1(c, kOpExtractindfield)) return rc;
        const bool capital = (c.flags & assignmentTarget) && c.itemCount == 1;
        if (int rc = invokeCompileHook(c.ctx, capital ? 'F' : 'f', 2, 1, nullptr, 0)) return rc;
        --c.itemCount;
        ++c.pos;
        c.expecting = false;
        return 0;
    }
    // The ")" here closes the field expression, not the index. The count was completed at the
    // earlier ")", so it must not be raised again.
    if (t.kind == ItemKind::indexedDynamicField) {
        if (int rc = emit3(c, kOpExtractstructarrayelind, t.count, t.position)) return rc;
        const int64_t o = t.operand;
        if (o == kOpExtractmat) {
            --c.itemCount;
            if (int rc = makeFreeListCall(c.ctx, c.items, c.itemCount)) return rc;
        } else {
            t.kind = o == kOpSetvarindfromref ? ItemKind::writeReference : ItemKind::readReference;
            t.precedence = 25;
            if (int rc = makeFreeListCall(c.ctx, c.items, c.itemCount - 1)) return rc;
        }
        ++c.pos;
        c.expecting = false;
        return 0;
    }
    // parenIndex
    ++t.count;
    // at() gives 0 beyond the end, so looking ahead needs no bounds test of its own. A field
    // directly after ")" changes which instruction is emitted, so this must be settled before the
    // plain index code.
    const uint8_t n1 = c.at(c.pos + 1);
    const uint8_t n2 = c.at(c.pos + 2);
    if (n1 == '.' && c.pos + 2 < c.end && isNameStart(n2)) return elementField(c, t);
    if (n1 == '.' && n2 == '(' && c.pos + 2 < c.end) {
        // The item stays open, now waiting for the field expression. It keeps its operand, count
        // and ":" mask for the joined instruction emitted at the next ")".
        t.kind = ItemKind::indexedDynamicField;
        c.pos += 3;
        c.expecting = true;
        return 0;
    }
    const int64_t o = t.operand;
    const bool capital = (c.flags & assignmentTarget) && c.itemCount == 1;
    // An index in a write reference has no output count, so its instruction is one unit shorter
    // than the reading forms below.
    if (o == kOpSetvarindfromref) {
        if (int rc = emit3(c, o, t.count, t.position)) return rc;
        if (int rc = invokeCompileHook(c.ctx, capital ? 'A' : 'a', t.count + 1, 1, nullptr, 0))
            return rc;
    } else {
        // Text after the ")" or an enclosing item means the result is an operand, which needs one
        // value. The expression's own output count applies just to the outermost, final index.
        const bool last = c.pos + 1 >= c.end && c.itemCount == 1;
        const int64_t nargout = last ? finalNargout(c) : 1;
        if (int rc = emit4(c, o, t.count, t.position, nargout)) return rc;
        if (int rc = invokeCompileHook(c.ctx, capital ? 'A' : 'a', t.count + 1, 1, nullptr, 0))
            return rc;
        // One result is reported as a get event, while any other count is reported as a call with
        // the value and its t.count arguments.
        if (nargout == 1) {
            if (int rc = invokeCompileHook(c.ctx, 'G', 0, 0, nullptr, 0)) return rc;
        } else if (int rc = invokeCompileHook(c.ctx, 'K', t.count + 1, nargout, nullptr, 0)) {
            return rc;
        }
        c.produced = last ? (c.wanted >= 1 ? c.wanted : ((c.flags & statementLevel) ? 1 : 0)) : 1;
    }
    --c.itemCount;
    ++c.pos;
    c.expecting = false;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

int compileName(Compilation& c) {
    // The first step that takes the name returns, so the order below is the shadowing rule: a
    // local variable hides a function, and a user function hides a keyword or builtin of the same
    // name.
    EngineContext* ctx = c.ctx;
    int64_t length = 0;
    while (c.pos + length < c.end && isIdentifierChar(uint8_t(c.text[c.pos + length]))) ++length;
    const char* name = c.text + c.pos;
    // Tested before anything is copied, because the buffers filled from this name hold
    // kMaxNameLength characters plus the NUL.
    if (length > kMaxNameLength) {
        // The message quotes the whole name (its length given).
        return raiseErrorDetailed(ctx, kErrNameTooLong, -1, 0, length, name);
    }

    bool taken = false;
    // Comes before the variable lookup, so the x in "f(x=3)" is a key even when a variable x
    // exists.
    if (int rc = namedArgument(c, length, &taken)) return rc;
    if (taken) return 0;

    // 1. A local variable.
    int64_t found = 0;
    const int64_t v = findLocalVariable(c.names, c.nameCount, name, length, &found);
    // The match must cover the whole identifier; a shorter match is not this variable.
    if (v >= 0 && found == length) return variable(c, v, length);
    // 2. A parameter of an open anonymous function.
    if (findAnonymousParameter(c.items, c.itemCount, c.text, name, length, &found, 1) == -2 &&
        found == length) {
        return variable(c, -2, length);
    }
    // 3. A generic-function hook.
    if (int rc = genericHooks(c, length, &taken)) return rc;
    if (taken) return 0;
    // 4. A user function.
    const int64_t entry = findFunctionEntry(ctx, name, length, nullptr, 0, c.library, 1, nullptr);
    if (entry >= 0) {
        // Marking comes with the call, so a function used here is queued for compilation if it was
        // waiting for its first call.
        markUsed(ctx, entry);
        return userCall(c, getFunctionEntry(ctx, entry)->kindName, length);
    }
    // 5. An index keyword.
    static const char* const kKeywords[4] = {"beginning", "end", "matrixrow", "matrixcol"};
    for (int k = 0; k < 4; ++k) {
        // The length is compared first because the source text is not NUL-terminated here, and so
        // that "end2" is not taken for "end".
        if (int64_t(std::strlen(kKeywords[k])) == length &&
            std::memcmp(name, kKeywords[k], size_t(length)) == 0) {
            return indexKeyword(c, k, length);
        }
    }
    // 6. A native builtin (a method of the same name is remembered).
    char text[kMaxNameLength + 1];
    copyName(text, name, length);
    const BuiltinRecord* method = nullptr;
    int64_t methodIndex = -1;
    // Counts records across all tables, including those skipped, because the opcode is built from
    // this number. With 10 records in the first table, record 2 of the second has index 12.
    int64_t global = 0;
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& table = ctx->tableList[t];
        for (int64_t i = 0; i < table.recordCount; ++i, ++global) {
            const BuiltinRecord& r = table.table[i];
            // The comparison is bounded by the record's name field, and an index too large for an
            // opcode is treated as no match.
            if (std::strncmp(r.name, text, sizeof r.name) != 0 || !nativeIndexFits(global)) continue;
            // The first plain builtin wins at once. Methods are just noted, the last one found
            // replacing earlier ones, and are used if no plain or inline builtin takes the name.
            if (r.classBinding <= 0) return nativeCall(c, global, r, length, true);
            method = &r;
            methodIndex = global;
        }
    }
    // 7. An inline builtin.
    const InlineBuiltinRecord* inlineRecord = findInlineBuiltin(name, length);
    if (inlineRecord != nullptr) return inlineCall(c, int64_t(inlineRecord - kInlineBuiltins), length);
    // 8. A class method.
    if (method != nullptr) return nativeCall(c, methodIndex, *method, length, false);
    // 9. An unknown name.
    if (c.flags & deferUnknownNames) {
        if (ctx->functionCount >= ctx->functionCapacity) return kErrTooManyUserFun;
        int64_t id = 0;
        if (int rc = internName(ctx, name, length, kMaxNameLength, &id)) return rc;
        return userCall(c, id, length);
    }
    if (anonymousPending(c)) return userCall(c, 0, length);
    // Repeats the lookup of step 4 with -1 in place of 0, as a last resort once builtins, methods
    // and the deferred cases are ruled out.
    const int64_t any = findFunctionEntry(ctx, name, length, nullptr, -1, c.library, 1, nullptr);
    if (any >= 0) {
        markUsed(ctx, any);
        return userCall(c, getFunctionEntry(ctx, any)->kindName, length);
    }
    return raiseErrorDetailed(ctx, kErrUnknownFun, -1, 0, length, text);
}

int compileAt(Compilation& c) {
    const int64_t p = c.pos + 1;
    if (p >= c.end) return kErrBadFunRef;
    const uint8_t ch = uint8_t(c.text[p]);
    if (ch == '(') {
        // The parameter list is skipped here, not parsed; findAnonymousParameter reads it later
        // from the text. The list ends at the first ")", and an "=" in it is rejected.
        int64_t close = p + 1;
        while (close < c.end && c.text[close] != ')') {
            if (c.text[close] == '=') return kErrBadAnonFun;
            ++close;
        }
        // A body must follow the list, so a ")" that is the last character is as wrong as a
        // missing one.
        if (close >= c.end || close + 1 >= c.end) return kErrBadAnonFun;
        // The item keeps the text position of the parameters and the code length at which the body
        // starts. For "@(x) x+1" at 0, the operand is 2 and compilation resumes at 4.
        if (int rc = pushItem(c, 11, ItemKind::anonymousFunction, p + 1, c.len, 0)) return rc;
        if (int rc = invokeCompileHook(c.ctx, '@', 0, 0, nullptr, 0)) return rc;
        c.pos = close + 1;
        c.expecting = true;
        return 0;
    }
    if (!isNameStart(ch)) {
        return raiseErrorDetailed(c.ctx, kErrBadFunRef, -1, 0, ch, nullptr);
    }
    int64_t q = p;
    while (q < c.end && isIdentifierChar(uint8_t(c.text[q]))) ++q;
    // No lookup happens here. The name is emitted as a string, and the next instruction converts
    // it to a function in the context of c.library, so an unknown name raises no error at this
    // point.
    if (int rc = emitStringLiteral(c.ctx, c.text + p, q - p, c.code, c.cap, &c.len, 1)) return rc;
    if (int rc = emit2(c, kOpStr2funincontext, c.library)) return rc;
    if (int rc = invokeCompileHook(c.ctx, 'c', 1, 1, "$funref", -1)) return rc;
    c.pos = q;
    c.expecting = false;
    return 0;
}

int compileWholeColon(Compilation& c) {
    ExpressionItem* t = c.top();
    // A bare ":" stands for a whole dimension directly inside "(" or "{", with something after it
    // to close or continue the index. Elsewhere it is unexpected.
    if (t == nullptr || (t->kind != ItemKind::parenIndex && t->kind != ItemKind::braceIndex) ||
        c.pos + 1 >= c.end) {
        return kErrUnexpectedColon;
    }
    // The mask travels in one 16-bit unit, so places 0 to 15 are all it can hold.
    if (t->count > 15) return kErrIndexOutOfRange;
    // Sets the bit of the current argument place and emits no code. In "x(:, 2, :)" bits 0 and 2
    // give the mask 5, which the index instruction carries.
    t->position |= int64_t(1) << t->count;
    if (int rc = invokeCompileHook(c.ctx, 'c', 0, 1, "$colon", -1)) return rc;
    ++c.pos;
    c.expecting = false;
    return 0;
}

int closeCallOrIndex(Compilation& c) {
    EngineContext* ctx = c.ctx;
    // The stack must not be empty: the caller ensures that a call, index or field item is on top.
    // t stays in use until the item is popped at the end.
    ExpressionItem& t = c.items[c.itemCount - 1];
    const bool only = c.itemCount == 1;
    const bool textFollows = c.pos + 1 < c.end;
    switch (t.kind) {
    case ItemKind::inlineCall: {
        const InlineBuiltinRecord& r = kInlineBuiltins[t.operand];
        const char* name = r.name;
        const int64_t nameLength = int64_t(strnlen(name, sizeof r.name));
        // Discarding works by setting the code length back to c.start, which drops the compiled
        // arguments. It is limited to an assert that is the sole open item, since an enclosing
        // item would still need its value.
        if (r.opcode == kOpAssert && ctx->discardAssertions && only) {
            c.len = c.start;
            --c.itemCount;
            c.produced = 0;
            ++c.pos;
            c.expecting = false;
            return 0;
        }
        // variable() has already emitted the instruction, so just the bookkeeping is left. The
        // flag is cleared so that the next isdefined needs a variable argument of its own.
        if (r.opcode == kOpIsdefined) {
            if (!c.isdefinedArg) return kErrBadIsDefArg;
            --c.itemCount;
            c.isdefinedArg = false;
            c.produced = 1;
            ++c.pos;
            c.expecting = false;
            return 0;
        }
        // Counts the last argument, which no comma followed. For a function value called as "x()",
        // openIndex pushed count 0 and this 1 stands for the value itself.
        ++t.count;
        int64_t nargout = 1;
        bool check = true;
        if (!only) {
            if (c.items[c.itemCount - 2].kind == ItemKind::anonymousFunction) {
                nargout = c.produced;
                check = false;
            }
        } else if (!textFollows) {
            if (c.wanted >= 1) {
                nargout = c.wanted;
            } else if (int rc = inlineFinalNargout(c, r, &nargout)) {
                return rc;
            }
        }
        // Argument counts are known only now, so the spec is checked here for calls with
        // arguments, before any unit of the instruction is written.
        if (!specAdmits(r.narginSpec, t.count)) {
            return raiseWith(ctx, kErrIncorrectNargin, t.count, name, nameLength);
        }
        // The open count -1 is checked as one output, matching what producedFrom reports.
        if (check && !specAdmits(r.nargoutSpec, nargout < 0 ? 1 : nargout)) {
            return raiseWith(ctx, kErrIncorrectNargout, nargout, name, nameLength);
        }
        int16_t units[3];
        int64_t n = 0;
        units[n++] = int16_t(r.opcode);
        if (isVariableSpec(r.narginSpec)) units[n++] = int16_t(t.count);
        if (isVariableSpec(r.nargoutSpec)) units[n++] = int16_t(nargout);
        if (int rc = emitUnits(c, units, n)) return rc;
        char opname[32];
        getOpcodeName(ctx, r.opcode, 0, opname);
        if (int rc = invokeCompileHook(ctx, 'c', t.count, producedFrom(nargout), opname, -1))
            return rc;
        c.produced = producedFrom(nargout);
        break;
    }
    case ItemKind::nativeCall:
    case ItemKind::namedArgCall: {
        const BuiltinRecord* r = getBuiltinRecord(ctx, t.operand);
        if (r == nullptr) return kErrIllegal;
        char name[kMaxNameLength + 1];
        copyName(name, r->name, int64_t(strnlen(r->name, sizeof r->name)));
        ++t.count;
        const int64_t nargout = (textFollows || !only) ? 1 : nativeFinalNargout(c, *r);
        // A call that does not fit the builtin may be meant for a user function of the same name.
        // With a maximum of 2 arguments, a call with 3 is emitted as a user call if such a
        // function is found or names are deferred.
        if (!nativeNarginFits(*r, t.count) || !nativeNargoutFits(*r, nargout)) {
            int64_t id = 0;
            if (c.flags & deferUnknownNames) {
                if (ctx->functionCount >= ctx->functionCapacity) return kErrTooManyUserFun;
                if (int rc = internName(ctx, name, -1, kMaxNameLength, &id)) return rc;
            } else {
                const int64_t entry = findFunctionEntry(ctx, name, -1, nullptr, -1, c.library, 1, nullptr);
                if (entry < 0) {
                    // When both counts are wrong, the argument count is the one reported.
                    if (!nativeNarginFits(*r, t.count)) {
                        return raiseErrorDetailed(ctx, kErrIncorrectNargin, -1, 0, t.count, name);
                    }
                    return raiseErrorDetailed(ctx, kErrIncorrectNargout, -1, 0, nargout, name);
                }
                markUsed(ctx, entry);
                id = getFunctionEntry(ctx, entry)->kindName;
            }
            // The arguments are already on the value stack, so switching from the builtin to a
            // user function changes nothing but this final instruction.
            if (int rc = emit4(c, kOpCall, id, t.count, nargout)) return rc;
        } else if (int rc = emit3(c, kFirstNativeOpcode + t.operand, t.count, nargout)) {
            return rc;
        }
        if (int rc = invokeCompileHook(ctx, 'c', t.count, producedFrom(nargout), name, -1)) return rc;
        c.produced = producedFrom(nargout);
        break;
    }
    case ItemKind::functionCall: {
        if (!c.hasRoom(4)) return kErrCodeOverflow;
        const bool last = !textFollows && only;
        const int64_t nargout = last ? finalNargout(c) : 1;
        // t.count holds the finished arguments before the last one, hence the plus 1; the item
        // itself is left unchanged, as it is popped below.
        if (int rc = emit4(c, kOpCall, t.operand, t.count + 1, nargout)) return rc;
        c.produced = last ? (c.wanted >= 1 ? c.wanted : ((c.flags & statementLevel) ? 1 : 0)) : 1;
        char name[kMaxNameLength + 1];
        nameOfId(ctx, t.operand, name);
        if (int rc = invokeCompileHook(ctx, 'c', t.count + 1, c.produced, name, -1)) return rc;
        break;
    }
    case ItemKind::freeListCall: {
        char name[kMaxNameLength + 1];
        nameOfId(ctx, t.operand, name);
        // The function name is pushed after the arguments. A feval call already has its function
        // among the arguments, so an empty value takes the name's place.
        if (std::strcmp(name, "feval") == 0) {
            if (int rc = emit1(c, kOpPushemptya)) return rc;
            if (int rc = invokeCompileHook(ctx, 'c', 0, 1, "$null", -1)) return rc;
        } else if (int rc = emitStringLiteral(ctx, name, int64_t(std::strlen(name)), c.code, c.cap,
                                              &c.len, 1)) {
            return rc;
        }
        const int64_t nargout = (textFollows || !only) ? 1 : finalNargout(c);
        // The 2 covers the last argument and the name or empty value just pushed. In "f(1, c{:})"
        // one argument is finished at the ")", so the count is 3.
        if (int rc = emit3(c, kOpFevalfreelistargs, t.count + 2, nargout)) return rc;
        if (int rc = invokeCompileHook(ctx, 'c', t.count + 2, producedFrom(nargout),
                                       "$fevalFreeListArgs", -1)) {
            return rc;
        }
        c.produced = producedFrom(nargout);
        break;
    }
    case ItemKind::parenIndex:
    case ItemKind::indexedDynamicField:
    case ItemKind::dynamicField:
        // closeIndex pops the item and advances itself, and may keep the item open for a following
        // field, so the common ending below must be bypassed.
        return closeIndex(c, t);
    default:
        return kErrUnexpectedRightPar;
    }
    // Popping comes after all uses of t. c.expecting becomes false because the finished call is
    // now an operand, after which an operator or closing bracket may follow.
    --c.itemCount;
    ++c.pos;
    c.expecting = false;
    return 0;
}

int closeBraceIndex(Compilation& c) {
    ExpressionItem& t = c.items[c.itemCount - 1];
    ++t.count;
    if (int rc = emit3(c, kOpExtractlistel, t.count, t.position)) return rc;
    // A brace index lies above its reference rather than replacing it, so the outermost target
    // access has two items: the write reference and this index.
    const bool capital = (c.flags & assignmentTarget) && c.itemCount == 2 &&
                         c.items[0].kind == ItemKind::writeReference;
    if (int rc = invokeCompileHook(c.ctx, capital ? 'L' : 'l', t.count + 1, 1, nullptr, 0)) return rc;
    // Just the index is removed; a reference below it remains open, so a chain such as "x{2}.a"
    // can go on.
    --c.itemCount;
    ++c.pos;
    c.expecting = false;
    return 0;
}

int compileField(Compilation& c) {
    // The items are handled before the field instruction is written, in the same order as for a
    // brace index in openIndex.
    if (int rc = makeFreeListCall(c.ctx, c.items, c.itemCount)) return rc;
    int64_t p = c.pos + 1;
    const int64_t from = p;
    while (p < c.end && isIdentifierChar(uint8_t(c.text[p]))) ++p;
    int64_t id = 0;
    if (int rc = internName(c.ctx, c.text + from, p - from, kMaxNameLength, &id)) return rc;
    const bool capital = (c.flags & assignmentTarget) && c.itemCount == 1;
    if (int rc = invokeCompileHook(c.ctx, capital ? 'F' : 'f', 1, 1, c.text + from, p - from))
        return rc;
    // The field name is part of the instruction as an id, unlike the dynamic form, whose name is a
    // computed value on the stack.
    if (int rc = emit2(c, kOpExtractfield, id)) return rc;
    c.pos = p;
    c.expecting = false;
    return 0;
}

int compileDynamicField(Compilation& c) {
    if (int rc = makeFreeListCall(c.ctx, c.items, c.itemCount)) return rc;
    // The field expression is compiled as an ordinary expression above this item, and closeIndex
    // emits the extraction at its ")".
    if (int rc = pushItem(c, 2, ItemKind::dynamicField, kOpExtractindfield, 0, 0)) return rc;
    c.pos += 2;
    c.expecting = true;
    return 0;
}

int openIndex(Compilation& c) {
    // Counted from the text ahead because "end" needs the total number of indexes while later ones
    // are not compiled yet.
    const int64_t indexCount = countIndexArguments(c.text + c.pos + 1, c.end - c.pos - 1);
    if (c.text[c.pos] == '{') {
        if (int rc = makeFreeListCall(c.ctx, c.items, c.itemCount)) return rc;
        if (int rc = pushItem(c, 2, ItemKind::braceIndex, kOpExtractlistel, 0, 0, indexCount))
            return rc;
        ++c.pos;
        c.expecting = true;
        return 0;
    }
    // An empty "()" or several requested outputs turn the access into a call of the value, since
    // an ordinary index does neither. Assignment targets with arguments are excluded and stay
    // indexes.
    const bool closesAtOnce = c.at(c.pos + 1) == ')' && c.pos + 1 < c.end;
    if (closesAtOnce ||
        (c.itemCount == 0 && c.wanted > 1 && !(c.flags & assignmentTarget))) {
        // A call of the value.
        if (int rc = reduceTo(c, 25)) return rc;
        // The call is compiled as the inline builtin feval, with the value already on the stack as
        // its first argument. Pending references are reduced first so that this value is complete.
        const int64_t feval = inlineIndexOf("feval");
        if (feval < 0) return kErrIllegal;
        if (int rc = pushItem(c, 2, ItemKind::inlineCall, feval, 0, closesAtOnce ? 0 : 1)) return rc;
        ++c.pos;
        // For "()" the ")" must be accepted next, so no operand is expected; the pushed count 0
        // then becomes 1 when it closes.
        c.expecting = !closesAtOnce;
        return 0;
    }
    ExpressionItem* t = c.top();
    // The reference item is overwritten instead of covered. Its read or write nature survives in
    // the opcode, from which closeIndex and elementField later restore it.
    if (t != nullptr &&
        (t->kind == ItemKind::readReference || t->kind == ItemKind::writeReference)) {
        const int64_t opcode =
            t->kind == ItemKind::readReference ? kOpGetvarindfromref : kOpSetvarindfromref;
        *t = ExpressionItem{2, ItemKind::parenIndex, opcode, 0, 0, indexCount};
    } else if (int rc = pushItem(c, 2, ItemKind::parenIndex, kOpExtractmat, 0, 0, indexCount)) {
        return rc;
    }
    // Both index forms end here, with the first index argument expected next.
    ++c.pos;
    c.expecting = true;
    return 0;
}

}  // namespace expr_detail

}  // namespace zem
