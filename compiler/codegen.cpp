// The code generator: statement records in, bytecode out. Expressions are
// compiled by the expression compiler; this file handles statements, the
// construct stack, jump chains, assignment targets and declarations.

#include "compiler/codegen.h"

#include <cstring>

#include "compiler/expr.h"
#include "compiler/functions.h"
#include "compiler/lexer.h"
#include "compiler/opcodes.h"
#include "compiler/parser.h"
#include "engine/raise.h"

namespace zem {

namespace {

// Compared with entry 0 of the name table in the constructor, and also sent as the text of the
// hook events for a stored result.
constexpr const char kAnsName[] = "ans";

// Entries have a fixed width and carry a terminator only when the name is shorter than the entry.
// The length test comes first so that memcmp stays inside the entry, and the last test rejects
// prefixes: "an" matches the first two bytes of "ans", but stored[2] is 's', so the result is
// false.
bool nameEquals(const char* stored, const char* text, int64_t length) {
    if (length > kNameEntryBytes) return false;
    if (std::memcmp(stored, text, size_t(length)) != 0) return false;
    return length == kNameEntryBytes || stored[length] == '\0';
}

// Length of the identifier at text (at most length bytes).
int64_t identifierRun(const char* text, int64_t length) {
    int64_t n = 0;
    while (n < length && isIdentifierChar(uint8_t(text[n]))) ++n;
    return n;
}

const char* constructKeyword(Word construct) {
    switch (construct) {
    case kConstructIf: return "if";
    case kConstructSwitch: return "switch";
    case kConstructWhile: return "while";
    case kConstructFor: return "for";
    case kConstructParfor: return "parfor";
    case kConstructTry: return "try";
    default: return "";  // repeat and spmd have no keyword in the message
    }
}

// A null result tells onEnd to send no event. That is the case for spmd; onEnd returns before
// calling this for try and for repeat.
const char* constructEndEvent(Word construct) {
    switch (construct) {
    case kConstructIf: return "endif";
    case kConstructSwitch: return "endswitch";
    case kConstructWhile: return "endwhile";
    case kConstructFor:
    case kConstructParfor: return "endfor";
    default: return nullptr;
    }
}

// One decoded statement record. The two texts are bounded by their lengths, so code that reads
// them has to stop there and not look for a terminator.
struct Statement {
    Word kind;
    Word line;
    // The number of values an expression statement must deliver for its left side. For a catch, a
    // value above zero means that a catch variable may follow in the left text.
    Word targets;
    const char* left;
    int64_t leftLength;
    const char* right;
    int64_t rightLength;
};

// Holds the state of one compilation. Methods return 0 or an error code, and the first nonzero
// code is passed straight up and ends the run. Jumps whose targets are not yet known are kept as
// chains threaded through the operands in the code itself, with the chain heads in the control
// stack entries.
class Generator {
public:
    Generator(EngineContext* ctx, int64_t library, Word* scratch, int64_t scratchCapacity,
              int16_t* code, int64_t codeCapacity, int64_t* codeLength, int64_t functionIndex,
              const char* names, int64_t nameCount, uint8_t keepAns, uint8_t lateBinding)
        : ctx_(ctx),
          library_(library),
          scratch_(scratch),
          scratchCapacity_(scratchCapacity < 0 ? 0 : scratchCapacity),
          code_(code),
          capacity_(codeCapacity < kMaxCompilationUnits ? codeCapacity : kMaxCompilationUnits),
          length_(codeLength),
          functionIndex_(functionIndex),
          errorFunction_(ctx->errorFunction),
          names_(names),
          nameCount_(names == nullptr ? 0 : nameCount),
          late_(lateBinding != 0) {
        // A negative capacity becomes 0, so the first emission reports an overflow.
        if (capacity_ < 0) capacity_ = 0;
        // The result of a bare expression is stored with the fixed slot operand 0, so saving it is
        // enabled only if entry 0 really is "ans". Without this test some other variable would be
        // overwritten.
        keepAns_ = keepAns != 0 && nameCount_ > 0 && nameEquals(names_, kAnsName, 3);
    }

    int expressionMode(const Word* records, int64_t words, uint8_t expressionFunction,
                       int64_t nargout, int64_t* outValueCount);
    int statementMode(const Word* records, int64_t words);

    int64_t currentLine() const { return line_; }

private:
    // --- emission -----------------------------------------------------------
    int room(int64_t units) const {
        // Emitters ask for the whole instruction before writing its first unit, so a failed
        // emission leaves the length unchanged and no half instruction behind.
        return *length_ + units <= capacity_ ? 0 : int(kErrCodeOverflow);
    }
    int emit1(int64_t a) {
        if (int rc = room(1)) return rc;
        code_[(*length_)++] = int16_t(a);
        return 0;
    }
    int emit2(int64_t a, int64_t b) {
        if (int rc = room(2)) return rc;
        code_[(*length_)++] = int16_t(a);
        code_[(*length_)++] = int16_t(b);
        return 0;
    }
    int emit3(int64_t a, int64_t b, int64_t c) {
        if (int rc = room(3)) return rc;
        code_[(*length_)++] = int16_t(a);
        code_[(*length_)++] = int16_t(b);
        code_[(*length_)++] = int16_t(c);
        return 0;
    }
    // A jump linked into a chain: its operand holds the previous head.
    int emitLinked(int64_t opcode, Word* chain) {
        // The chain is a list stored in the code, ended by -1. With an empty chain, a jump emitted
        // at 10 puts -1 into unit 11 and the head becomes 11; a second one at 20 puts 11 into unit
        // 21 and the head becomes 21.
        if (int rc = emit2(opcode, *chain)) return rc;
        *chain = *length_ - 1;
        return 0;
    }
    // A jump to a known earlier position.
    int emitBackJump(int64_t opcode, int64_t target) {
        // Offsets count from the unit after the two-unit jump. A jump placed at 30 with target 10
        // gets 10 - 32 = -22.
        const int64_t offset = target - (*length_ + 2);
        if (offset < INT16_MIN || offset > INT16_MAX) return kErrCompOutOfMemory;
        return emit2(opcode, offset);
    }
    // Patches every jump of a chain to target.
    int patchChain(Word head, int64_t target) {
        // An empty chain (head -1) is left alone and counts as success, so callers need not test
        // for it. The guard ends the walk if the links form a cycle.
        int64_t guard = 0;
        for (int64_t p = head; p >= 0;) {
            if (p >= *length_ || ++guard > kMaxCompilationUnits) return kErrIllegal;
            // The link has to be read before the offset replaces it in the same unit, or the rest
            // of the chain would be lost.
            const int64_t next = code_[p];
            // The operand is the last unit of the jump, so the offset counts from p + 1. Operand
            // 11 with target 40 gets 28, and 12 + 28 = 40.
            const int64_t offset = target - p - 1;
            if (offset < INT16_MIN || offset > INT16_MAX) return kErrCompOutOfMemory;
            code_[p] = int16_t(offset);
            p = next;
        }
        return 0;
    }
    // Patches a chain of setcatch first operands: the handler offset and the
    // number of loop and switch values below the handler.
    int patchHandlerChain(Word head, int64_t target, int64_t nesting) {
        int64_t guard = 0;
        for (int64_t p = head; p >= 0;) {
            if (p + 1 >= *length_ || ++guard > kMaxCompilationUnits) return kErrIllegal;
            const int64_t next = code_[p];
            // A setcatch has a second operand after this one, so the offset counts from p + 2, one
            // unit further than in patchChain. Operand 5 with target 20 gets 13, and 7 + 13 = 20.
            const int64_t offset = target - p - 2;
            if (offset < INT16_MIN || offset > INT16_MAX) return kErrCompOutOfMemory;
            code_[p] = int16_t(offset);
            code_[p + 1] = int16_t(nesting);
            p = next;
        }
        return 0;
    }
    int stmtinfo(int64_t line) {
        if (!ctx_->lineInfo) return 0;
        if (int rc = emit3(kOpStmtinfo, errorFunction_, line)) return rc;
        // The text here is the eight raw bytes of the line number and not a string, which is why
        // the length is given.
        return event('-', 0, 0, reinterpret_cast<const char*>(&line), 8);
    }
    int event(int64_t code, int64_t first, int64_t second, const char* text, int64_t length = -1) {
        // Without a hook this succeeds at once. With one, a nonzero result is returned like any
        // other error, so the hook can stop the compilation.
        if (ctx_->compileHook == nullptr) return 0;
        return invokeCompileHook(ctx_, code, first, second, text, length);
    }

    // --- control stack --------------------------------------------------------
    Word* entry(int64_t i) { return scratch_ + kControlEntryWords * i; }
    Word* top() { return depth_ > 0 ? entry(depth_ - 1) : nullptr; }
    // The use of the pending word depends on the construct: for if and switch it is the jump to
    // the next branch, for loops the position to jump back to, for try the chain of setcatch
    // operands. The exit chain collects jumps to the end of the construct, and the second chain
    // collects the continue jumps of a repeat.
    int push(Word construct, Word pending, Word exitChain, Word secondChain) {
        // The comparison is strict enough to leave at least one scratch word above the new entry,
        // because the expression compiler works in the space behind the stack.
        if (kControlEntryWords * (depth_ + 1) >= scratchCapacity_) return kErrTooManyNestedBlocks;
        Word* e = entry(depth_++);
        e[kControlMarkerWord] = kControlMarker;
        e[kControlConstruct] = construct;
        e[kControlLine] = line_;
        e[kControlPending] = pending;
        e[kControlExitChain] = exitChain;
        e[kControlSecondChain] = secondChain;
        e[kControlCaught] = 0;
        return 0;
    }
    // The chain of the next try further out than entry `below` (exclusive)
    // that is still in its try part; null when none.
    Word* enclosingHandlerChain(int64_t below) {
        for (int64_t i = below - 1; i >= 0; --i) {
            Word* e = entry(i);
            // A try whose catch part has begun is passed over, since its handler position is
            // already fixed and it no longer covers the code being compiled.
            if (e[kControlConstruct] == kConstructTry && e[kControlCaught] == 0) {
                return &e[kControlPending];
            }
        }
        return nullptr;
    }
    // setcatch restoring the handler of the try further out (or none).
    int emitRestoreHandler(int64_t below) {
        Word* chain = enclosingHandlerChain(below);
        // With no outer try there is nothing to patch later, so both operands are final zeros.
        if (chain == nullptr) return emit3(kOpSetcatch, 0, 0);
        // The new setcatch joins the outer try's chain and is patched together with it once that
        // handler's position is known. Emitted at 50, it has its first operand at 51 and leaves
        // the length at 53, hence the head 53 - 2 = 51.
        if (int rc = emit3(kOpSetcatch, *chain, 0)) return rc;
        *chain = *length_ - 2;
        return 0;
    }

    // --- expressions ------------------------------------------------------------
    int compile(const char* text, int64_t begin, int64_t end, int64_t wanted, int64_t flags,
                int64_t* produced, int64_t* reference) {
        int64_t position = begin;
        // The expression compiler's items start right above the open control entries and share
        // their buffer. Nothing in them may be needed after the call, as the next push writes over
        // them.
        const int64_t used = kControlEntryWords * depth_;
        Word* items = scratch_ + used;
        const int64_t itemCapacity = scratchCapacity_ - used;
        if (late_) flags |= deferUnknownNames;
        int64_t count = 0;
        int64_t ref = -1;
        int rc = compileExpression(ctx_, library_, text, &position, end, items, itemCapacity,
                                   code_, capacity_, length_, wanted, names_, nameCount_, &count,
                                   &ref, flags);
        if (produced) *produced = count;
        if (reference) *reference = ref;
        // A successful return is still turned into an overflow if the length has passed the
        // capacity.
        if (rc == 0 && *length_ > capacity_) rc = kErrCodeOverflow;
        return rc;
    }
    // One value for a condition, a switch or case value or a for range.
    int compileValue(const Statement& s, int64_t flags, const char* keyword) {
        int64_t produced = 0;
        if (int rc = compile(s.right, 0, s.rightLength, 1, flags, &produced, nullptr)) return rc;
        // Exactly one value must be on the stack for the jump or loop instruction that follows.
        // Both 0 and 2 or more values are errors, reported with the keyword of the statement.
        if (produced != 1) {
            return raiseErrorDetailed(ctx_, kErrIncorrectNargout, -1, 0, produced, keyword);
        }
        return 0;
    }
    // Condition and the jump that leaves when it is false; *operand receives
    // the position of that jump's operand.
    int condition(const Statement& s, const char* keyword, int64_t* operand) {
        // The start is kept so that the code of the condition can be examined, and replaced if it
        // is a constant.
        const int64_t start = *length_;
        if (int rc = compileValue(s, 0, keyword)) return rc;
        if (ctx_->optimizationLevel >= 1) {
            const int64_t n = *length_ - start;
            const int16_t op = code_[start];
            // The unit count must match as well as the opcode, so this applies only when the
            // single constant push is the entire condition and not merely the start of a longer
            // one.
            const bool never = (n == 1 && op == kOpPush0) ||
                               (n == 2 && op == kOpPushfalse && code_[start + 1] == 0);
            const bool always = (n == 1 && op == kOpPush1) ||
                                (n == 2 && op == kOpPushtrue && code_[start + 1] == 0);
            if (never || always) {
                // A one-unit constant is replaced by a two-unit instruction, so one more unit may
                // be needed than the condition took.
                if (start + 2 > capacity_) return kErrCodeOverflow;
                // Both replacements keep the shape of a jump with an operand, so callers patch
                // them like a real conditional jump. A push0 at 10 becomes a jump at 10 with its
                // operand at 11, and the length becomes 12.
                code_[start] = never ? kOpJump : kOpDonotjump;
                // The -1 makes this operand a complete chain of one jump, which patchChain can
                // take as it is.
                code_[start + 1] = -1;
                *length_ = start + 2;
                *operand = start + 1;
                return 0;
            }
        }
        if (int rc = emit2(kOpJumpiffalse, -1)) return rc;
        *operand = *length_ - 1;
        return 0;
    }
    int64_t findName(const char* text, int64_t length) const {
        for (int64_t i = 0; i < nameCount_; ++i) {
            if (nameEquals(names_ + kNameEntryBytes * i, text, length)) return i;
        }
        return -1;
    }
    // A name of the variable table at text[0, n); 169, 213 or 196.
    int lookupName(const char* text, int64_t length, int64_t* outSlot, int64_t* outLength) {
        // The name may end before the text does. The length found is handed back so that the
        // caller can decide what may follow: for and catch accept nothing, a declaration accepts a
        // comma.
        if (length <= 0 || !isNameStart(uint8_t(text[0]))) return kErrBadVarName;
        const int64_t n = identifierRun(text, length);
        if (n > kMaxNameLength) return raiseErrorDetailed(ctx_, kErrNameTooLong, -1, 0, n, text);
        const int64_t slot = findName(text, n);
        if (slot < 0) return raiseErrorDetailed(ctx_, kErrVarNotFound, -1, 0, n, text);
        *outSlot = slot;
        *outLength = n;
        return 0;
    }

    // --- statements ---------------------------------------------------------------
    int statement(const Statement& s);
    int expressionStatement(const Statement& s);
    int assignTargets(const Statement& s);
    int onEnd();
    int onBreak(bool isContinue);
    int onCatch(const Statement& s);
    int onDeclaration(const Statement& s);
    int declareVariable(int64_t nameId, int64_t owner);

    EngineContext* ctx_;
    int64_t library_;
    // The control stack grows from the start of this buffer, and the expression compiler gets
    // whatever is behind it.
    Word* scratch_;
    int64_t scratchCapacity_;
    int16_t* code_;
    int64_t capacity_;
    // This is the caller's counter, which the expression compiler advances too. Units emitted
    // before an error therefore remain counted.
    int64_t* length_;
    int64_t functionIndex_;
    // Taken from the context at construction. It is the function operand of the stmtinfo
    // instructions in statement mode and the owner of persistent variables.
    int64_t errorFunction_;
    const char* names_;
    int64_t nameCount_;
    bool late_;
    bool keepAns_ = false;
    int64_t depth_ = 0;
    // The line of the current statement, read by generateCode after a failure to place the error.
    int64_t line_ = 0;
};

Statement readRecord(const Word* records, int64_t position) {
    const StatementRecord* r = statementAt(records, position);
    return Statement{r->kind,
                     r->line,
                     r->targets,
                     statementLeftText(records, position),
                     r->leftLength,
                     statementRightText(records, position),
                     r->rightLength};
}

// ---------------------------------------------------------------------------
// Expression mode

int Generator::expressionMode(const Word* records, int64_t words, uint8_t expressionFunction,
                              int64_t nargout, int64_t* outValueCount) {
    if (ctx_->lineInfo) {
        if (int rc = emit3(kOpStmtinfo, expressionFunction ? functionIndex_ : -1, 0)) return rc;
    }
    int64_t produced = 0;
    // With an outValueCount each record is compiled as one expression that leaves one value, and
    // the number of records is returned. Without it just the first record is compiled, for nargout
    // values.
    if (outValueCount != nullptr) {
        int64_t count = 0;
        for (int64_t pos = 0; pos < words; pos += statementWords(records, pos)) {
            const Statement s = readRecord(records, pos);
            line_ = s.line;
            ctx_->errorLine = s.line;
            if (s.kind != kStmtShown || s.targets != 0) return kErrUnexpectedStatement;
            int64_t n = 0;
            if (int rc = compile(s.right, 0, s.rightLength, 1, 0, &n, nullptr)) return rc;
            if (n != 1) return kErrTooManyArgout;
            ++count;
        }
        *outValueCount = count;
        produced = count;
    } else {
        if (words <= 0) return kErrUnexpectedStatement;
        const Statement s = readRecord(records, 0);
        line_ = s.line;
        if (s.kind != kStmtShown || s.targets != 0) return kErrUnexpectedStatement;
        if (int rc = compile(s.right, 0, s.rightLength, nargout, 0, &produced, nullptr)) return rc;
        // Surplus values are cut down by a deal instruction: 3 produced with 1 wanted emits deal
        // 3, 1. Too few values cannot be repaired and are an error.
        if (produced > nargout) {
            if (int rc = emit3(kOpDeal, produced, nargout)) return rc;
            if (int rc = event('c', produced, nargout, "deal")) return rc;
        } else if (produced < nargout) {
            return kErrTooFewArgout;
        }
    }
    if (int rc = emit1(kOpRetexpr)) return rc;
    if (expressionFunction) return event('>', 0, 0, nullptr);
    return event('.', produced, 0, nullptr);
}

// ---------------------------------------------------------------------------
// Statement mode

int Generator::statementMode(const Word* records, int64_t words) {
    for (int64_t pos = 0; pos < words; pos += statementWords(records, pos)) {
        const Statement s = readRecord(records, pos);
        line_ = s.line;
        // These kinds place their line information themselves or have none. For elseif and case it
        // must come after the jump that ends the previous branch, or it would belong to that
        // branch; for while it must lie inside the loop. With fewer than three units left it is
        // omitted, and the statement itself finds out whether the code still fits.
        if (ctx_->lineInfo && s.kind != kStmtElseif && s.kind != kStmtCase &&
            s.kind != kStmtWhile && s.kind != kStmtRepeat && room(3) == 0) {
            if (int rc = stmtinfo(s.line)) return rc;
        }
        if (int rc = statement(s)) return rc;
    }
    if (depth_ > 0) {
        const Word* e = top();
        // The error is moved from the last statement to the line that opened the innermost
        // construct still unclosed.
        line_ = e[kControlLine];
        return raiseErrorDetailed(ctx_, kErrUnboundedConstruct, -1, 0, -1,
                                  constructKeyword(e[kControlConstruct]));
    }
    // A fragment ends like an expression and sends no closing event, while a function body ends
    // with ret.
    if (functionIndex_ == kCodeFragment) return emit1(kOpRetexpr);
    if (int rc = emit1(kOpRet)) return rc;
    return event('}', 0, 0, nullptr);
}

// Compiles one statement. Opening kinds push a control entry, middle kinds such as else and case
// change the top entry, and closing kinds patch its chains and remove it.
int Generator::statement(const Statement& s) {
    switch (s.kind) {
    case kStmtSilent:
    case kStmtShown: return expressionStatement(s);

    case kStmtIf: {
        int64_t operand = -1;
        if (int rc = condition(s, "if", &operand)) return rc;
        // The jump taken on false stays pending until the next elseif, else or end supplies its
        // target.
        if (int rc = push(kConstructIf, operand, -1, -1)) return rc;
        return event(':', 0, 0, "if");
    }
    case kStmtElseif:
    case kStmtElse: {
        Word* e = top();
        // An else sets the pending word to -1 and leaves it so, which is how a second else, or an
        // elseif after it, is recognised here.
        if (e == nullptr || e[kControlConstruct] != kConstructIf || e[kControlPending] < 0) {
            return kErrUnexpectedElse;
        }
        // The finished branch first gets its jump to the end, and only then is the false jump
        // patched to the position behind it. In the opposite order a false condition would land on
        // that jump and skip this branch as well.
        if (int rc = emitLinked(kOpJump, &e[kControlExitChain])) return rc;
        if (int rc = patchChain(e[kControlPending], *length_)) return rc;
        e[kControlPending] = -1;
        if (s.kind == kStmtElse) return event(':', 0, 0, "else");
        if (int rc = stmtinfo(s.line)) return rc;
        int64_t operand = -1;
        if (int rc = condition(s, "elseif", &operand)) return rc;
        top()[kControlPending] = operand;
        return event(':', 0, 0, "elseif");
    }

    case kStmtSwitch: {
        if (int rc = compileValue(s, 0, "switch")) return rc;
        // This jump leads from the switch value to the first case test. It is needed because each
        // case begins with the exit jump of the branch before it, which the first case has to step
        // over.
        if (int rc = emit2(kOpJump, -1)) return rc;
        if (int rc = push(kConstructSwitch, *length_ - 1, -1, -1)) return rc;
        return event(':', 0, 0, "switch");
    }
    case kStmtCase:
    case kStmtOtherwise: {
        Word* e = top();
        if (e == nullptr || e[kControlConstruct] != kConstructSwitch) return kErrUnexpectedCase;
        if (int rc = emitLinked(kOpJump, &e[kControlExitChain])) return rc;
        // With the switch jump at 10 and the first case right behind it, the exit jump takes 12
        // and 13, and operand 11 becomes 14 - 11 - 1 = 2.
        if (int rc = patchChain(e[kControlPending], *length_)) return rc;
        e[kControlPending] = -1;
        if (s.kind == kStmtOtherwise) return event(':', 0, 0, "otherwise");
        if (int rc = stmtinfo(s.line)) return rc;
        if (int rc = compileValue(s, 0, "case")) return rc;
        // On a difference control goes to the next case, otherwise or end. The switch value is
        // removed by the pop at the end of the switch, not here.
        if (int rc = emit2(kOpJumpifdiff, -1)) return rc;
        top()[kControlPending] = *length_ - 1;
        return event(':', 0, 0, "case");
    }

    case kStmtWhile: {
        // Taken before the line information and the condition, so that the jump back from the end
        // runs both again on each pass.
        const int64_t start = *length_;
        if (int rc = stmtinfo(s.line)) return rc;
        int64_t operand = -1;
        if (int rc = condition(s, "while", &operand)) return rc;
        // The jump taken on false is the first member of the exit chain, and later breaks are
        // linked in front of it.
        if (int rc = push(kConstructWhile, start, operand, -1)) return rc;
        return event(':', 0, 0, "while");
    }

    case kStmtFor:
    case kStmtParfor: {
        const int64_t rangeStart = *length_;
        if (int rc = compileValue(s, forRange, "for")) return rc;
        // The last instruction of the range tells a counted range from a
        // value whose columns are iterated.
        bool counted = false;
        // Instructions differ in length, so the last one can be found only by stepping forward
        // from the start of the range. Looking at the final units directly could mistake an
        // operand for an opcode.
        for (int64_t p = rangeStart; p < *length_;) {
            const int64_t n = getInstructionLength(code_ + p);
            if (p + n >= *length_) counted = code_[p] == kOpMakevec;
            p += n;
        }
        // The loop restarts here, behind the range code, so the range is evaluated once and not on
        // each pass.
        const int64_t loopStart = *length_;
        // The operand is the exit of the loop and begins its exit chain, so it is patched at the
        // end together with any breaks.
        if (int rc = emit2(counted ? kOpGetcount : kOpGetfor, -1)) return rc;
        if (s.leftLength <= 0 || !isNameStart(uint8_t(s.left[0]))) return kErrBadForVar;
        int64_t slot = -1;
        int64_t n = 0;
        if (int rc = lookupName(s.left, s.leftLength, &slot, &n)) return rc;
        // The whole text must be the name. For "x(1)" the name has length 1 but the text 4, so it
        // is refused.
        if (n != s.leftLength) return kErrBadForVar;
        if (int rc = emit2(kOpSetvar, slot)) return rc;
        if (int rc = event('V', 0, 0, s.left, n)) return rc;
        if (int rc = push(s.kind == kStmtFor ? kConstructFor : kConstructParfor, loopStart,
                          loopStart + 1, -1)) {
            return rc;
        }
        return event(':', 0, 0, counted ? "for-range" : "for-array");
    }

    case kStmtRepeat: {
        if (int rc = push(kConstructRepeat, *length_, -1, -1)) return rc;
        return event(':', 0, 0, "repeat");
    }
    case kStmtUntil: {
        Word* e = top();
        if (e == nullptr || e[kControlConstruct] != kConstructRepeat) return kErrUnexpectedUntil;
        // Each continue in the body lands here, on the code of the condition. Its jumps were
        // collected because this position was unknown until now.
        if (int rc = patchChain(e[kControlSecondChain], *length_)) return rc;
        e[kControlSecondChain] = -1;
        int64_t operand = -1;
        if (int rc = condition(s, "until", &operand)) return rc;
        e = top();
        // The jump that leaves when the condition is false goes back.
        const int64_t offset = e[kControlPending] - (operand + 1);
        if (offset < INT16_MIN || offset > INT16_MAX) return kErrCompOutOfMemory;
        code_[operand] = int16_t(offset);
        // Breaks go behind the conditional jump, which is the current end of the code.
        if (int rc = patchChain(e[kControlExitChain], *length_)) return rc;
        --depth_;
        return event(':', 0, 0, "until");
    }

    case kStmtBreak: return onBreak(false);
    case kStmtContinue: return onBreak(true);

    // The entry has no jumps to patch. It marks the block so that onBreak finds it and refuses to
    // leave it.
    case kStmtSpmd: return push(kConstructSpmd, -1, -1, -1);

    case kStmtReturn: {
        if (int rc = emit1(functionIndex_ == kCodeFragment ? kOpRetexpr : kOpRet)) return rc;
        return event(':', 0, 0, "return");
    }

    case kStmtTry: {
        // The handler position is unknown, so the first operand starts a chain with -1. It lies
        // two units before the new length and becomes the pending word of the entry.
        if (int rc = emit3(kOpSetcatch, -1, 0)) return rc;
        if (int rc = push(kConstructTry, *length_ - 2, -1, 0)) return rc;
        return event(':', 0, 0, "try");
    }
    case kStmtCatch: return onCatch(s);

    case kStmtGlobal:
    case kStmtPersistent: return onDeclaration(s);

    case kStmtEnd: return onEnd();

    default: return kErrNotSupported;
    }
}

int Generator::expressionStatement(const Statement& s) {
    const int64_t start = *length_;
    const bool shown = s.kind == kStmtShown;
    // The flag is passed when the result may be displayed or stored as "ans".
    const int64_t flags = (shown || keepAns_) ? int64_t(statementLevel) : 0;
    int64_t produced = 0;
    int64_t reference = -1;
    if (int rc = compile(s.right, 0, s.rightLength, s.targets, flags, &produced, &reference)) {
        return rc;
    }
    if (s.targets > 0) {
        if (int rc = assignTargets(s)) return rc;
    } else if (produced <= 0) {
        if (int rc = event('c', 0, 0, "$void")) return rc;
    } else if (shown) {
        // The expression counts as a bare variable if the reference found is a getvar and also the
        // last two-unit instruction. It is then displayed under its own name, using the slot from
        // the getvar, and "ans" is not touched.
        if (reference >= start && reference + 2 == *length_ && code_[reference] == kOpGetvar) {
            if (int rc = emit2(kOpShowwithvarname, code_[reference + 1])) return rc;
            if (int rc = event('c', 0, 0, "$disp")) return rc;
        } else if (keepAns_) {
            // Slot 0 is "ans", as checked in the constructor.
            if (int rc = emit2(kOpSetshowvar, 0)) return rc;
            if (int rc = event('V', 0, 0, kAnsName)) return rc;
            if (int rc = event('c', 0, 0, "$setShow")) return rc;
        } else {
            if (int rc = emit2(kOpShow, 1)) return rc;
            if (int rc = event('c', 0, 0, "$disp")) return rc;
        }
    } else if (keepAns_) {
        if (int rc = emit2(kOpSetvar, 0)) return rc;
        if (int rc = event('V', 0, 0, kAnsName)) return rc;
        if (int rc = event('c', 0, 0, "$set")) return rc;
    } else if (ctx_->optimizationLevel >= 4 && isDiscardableCode(code_ + start, *length_ - start)) {
        // An expression without effect whose value nobody wants.
        *length_ = start;
    } else {
        // The unused value has to leave the stack, or values would pile up when the statement is
        // repeated in a loop.
        if (int rc = emit1(kOpPop)) return rc;
        if (int rc = event('c', 0, 0, "$void")) return rc;
    }
    return event(';', 0, 0, nullptr);
}

// The left text holds the targets: an optional "[" or "(" around them,
// separated by ",", each "~" or a variable with indices and fields.
int Generator::assignTargets(const Statement& s) {
    const char* t = s.left;
    int64_t begin = 0;
    int64_t end = s.leftLength;
    if (end > 0 && (t[0] == '[' || t[0] == '(')) {
        // Only a bracket that encloses the whole list is skipped.
        int64_t depth = 0;
        int64_t close = -1;
        char quote = 0;
        for (int64_t i = 0; i < end; ++i) {
            const char c = t[i];
            if (quote) {
                // The character after a backslash is skipped, so an escaped quote does not end the
                // string. Brackets and commas inside strings are ignored for the same reason: they
                // do not structure the list.
                if (c == '\\') ++i;
                else if (c == quote) quote = 0;
                continue;
            }
            // An apostrophe after an identifier character, a closing bracket, a dot or another
            // apostrophe is an operator, as in a'. Elsewhere it opens a string, as in s{'k'}.
            if (c == '"' || (c == '\'' && (i == 0 || !(isIdentifierChar(uint8_t(t[i - 1])) ||
                                                       t[i - 1] == ')' || t[i - 1] == ']' ||
                                                       t[i - 1] == '}' || t[i - 1] == '.' ||
                                                       t[i - 1] == '\'')))) {
                quote = c;
            } else if (c == '(' || c == '[' || c == '{') {
                ++depth;
            } else if (c == ')' || c == ']' || c == '}') {
                if (--depth == 0) {
                    close = i;
                    break;
                }
            }
        }
        begin = 1;
        if (close == end - 1) end = close;
    }
    int64_t count = 0;
    int64_t p = begin;
    while (p < end) {
        // The extent of one target.
        int64_t q = p;
        int64_t depth = 0;
        char quote = 0;
        for (; q < end; ++q) {
            const char c = t[q];
            if (quote) {
                if (c == '\\') ++q;
                else if (c == quote) quote = 0;
                continue;
            }
            if (c == '"' || (c == '\'' && (q == p || !(isIdentifierChar(uint8_t(t[q - 1])) ||
                                                       t[q - 1] == ')' || t[q - 1] == ']' ||
                                                       t[q - 1] == '}' || t[q - 1] == '.' ||
                                                       t[q - 1] == '\'')))) {
                quote = c;
            } else if (c == '(' || c == '[' || c == '{') {
                ++depth;
            } else if (c == ')' || c == ']' || c == '}') {
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        // A backslash as the last character moves q past the end, so it is brought back before the
        // extent is used.
        if (q > end) q = end;
        if (int rc = room(2)) return rc;
        // A discarded value still occupies the stack and is popped in its turn.
        if (q - p == 1 && t[p] == '~') {
            if (int rc = emit1(kOpPop)) return rc;
            if (int rc = event('V', 0, 0, "$discard")) return rc;
        } else {
            int64_t reference = -1;
            // The target is compiled in place as a reference. The position returned is that of the
            // instruction which names the variable, and it decides below how the store is made.
            int rc = compile(t, p, q, 0, assignmentTarget | deferUnknownNames, nullptr, &reference);
            if (rc != 0) return rc;
            if (reference < 0 || reference + 1 >= *length_) return kErrBadAsgnVar;
            const int16_t op = code_[reference];
            if (op == kOpGetvar) {
                // A plain variable comes back as a getvar. Changing the opcode alone turns the
                // read into a store, because the slot operand stays valid. Targets with a
                // pushvarref instruction keep their code as compiled.
                code_[reference] = kOpSetvar;
            } else if (op != kOpPushvarrefget && op != kOpPushvarrefset) {
                return kErrBadAsgnVar;
            }
            if (s.kind == kStmtShown) {
                if (int rc2 = emit2(kOpShowvar, code_[reference + 1])) return rc2;
            }
        }
        ++count;
        p = q + 1;
    }
    // The hook receives the number of targets plus one, so "[a,b]" sends 3.
    return event('c', count + 1, 0, s.kind == kStmtShown ? "$setShow" : "$set");
}

int Generator::onEnd() {
    Word* e = top();
    if (e == nullptr) return kErrUnexpectedEnd;
    const Word construct = e[kControlConstruct];
    switch (construct) {
    case kConstructIf:
        // Without an else, the last false jump comes here. After an else the pending word is -1
        // and this does nothing.
        if (int rc = patchChain(e[kControlPending], *length_)) return rc;
        if (int rc = patchChain(e[kControlExitChain], *length_)) return rc;
        break;
    case kConstructSwitch:
        // Finished branches and an unmatched last case all meet at the pop below, so the switch
        // value is removed on each of these paths.
        if (int rc = patchChain(e[kControlExitChain], *length_)) return rc;
        if (int rc = patchChain(e[kControlPending], *length_)) return rc;
        if (int rc = emit1(kOpPop)) return rc;
        break;
    case kConstructWhile:
        // The jump back is emitted before the exits are patched, so that they land behind it and
        // not on it.
        if (int rc = emitBackJump(kOpJump, e[kControlPending])) return rc;
        if (int rc = patchChain(e[kControlExitChain], *length_)) return rc;
        break;
    case kConstructFor:
    case kConstructParfor:
        if (int rc = emitBackJump(kOpJump, e[kControlPending])) return rc;
        if (int rc = patchChain(e[kControlExitChain], *length_)) return rc;
        // The pop comes after the patching, so a normal exit and a break both pass through it and
        // drop the loop's value.
        if (int rc = emit1(kOpPop)) return rc;
        break;
    // A repeat is closed by until and not by end.
    case kConstructRepeat: return kErrUnexpectedEnd;
    case kConstructSpmd: break;
    case kConstructTry:
        // After a catch both parts have already restored the outer handler, so just the jump over
        // the catch part needs a target.
        if (e[kControlCaught]) {
            if (int rc = patchChain(e[kControlExitChain], *length_)) return rc;
            --depth_;
            return event(':', 0, 0, "endcatch");
        } else {
            // Counts the constructs around the try that keep a value on the stack. A try inside a
            // for inside a switch gives 2; if, while and other try blocks add nothing.
            int64_t nesting = 0;
            for (int64_t i = 0; i < depth_ - 1; ++i) {
                const Word c = entry(i)[kControlConstruct];
                if (c == kConstructFor || c == kConstructParfor || c == kConstructSwitch) ++nesting;
            }
            // Without a catch the handler is the very end of the try. It is patched to the
            // position before the restoring setcatch, so that the normal path and the error path
            // both execute that instruction.
            if (int rc = patchHandlerChain(e[kControlPending], *length_, nesting)) return rc;
            if (int rc = emitRestoreHandler(depth_ - 1)) return rc;
            --depth_;
            return event(':', 0, 0, "endtry");
        }
    default: return kErrIllegal;
    }
    --depth_;
    const char* word = constructEndEvent(construct);
    return word ? event(':', 0, 0, word) : 0;
}

int Generator::onBreak(bool isContinue) {
    if (int rc = room(2)) return rc;
    int64_t loop = -1;
    bool passedTry = false;
    for (int64_t i = depth_ - 1; i >= 0; --i) {
        const Word c = entry(i)[kControlConstruct];
        if (c == kConstructSwitch) {
            // The jump will bypass the pop at the end of this switch, so its value is removed
            // here, once for each switch between the statement and the loop.
            if (int rc = emit1(kOpPop)) return rc;
        } else if (c == kConstructTry) {
            // A try already in its catch part has restored the outer handler itself and needs
            // nothing more.
            if (entry(i)[kControlCaught] == 0) passedTry = true;
        } else if (c == kConstructWhile || c == kConstructRepeat || c == kConstructFor ||
                   c == kConstructParfor || c == kConstructSpmd) {
            loop = i;
            break;
        }
    }
    if (loop < 0) return kErrUnexpectedBreak;
    Word* e = entry(loop);
    const Word c = e[kControlConstruct];
    // The search stops at the innermost loop or spmd block, so a break in an ordinary loop inside
    // a parfor is still accepted.
    if (c == kConstructParfor || c == kConstructSpmd) return kErrIllegalParBreak;
    if (passedTry) {
        // Jumping out of a try part would leave its handler active. The search starts outside the
        // loop, because a try between the loop and this statement is being left.
        if (int rc = emitRestoreHandler(loop)) return rc;
    }
    e = entry(loop);
    if (!isContinue) {
        if (int rc = emitLinked(kOpJump, &e[kControlExitChain])) return rc;
    } else if (c == kConstructRepeat) {
        // The condition of a repeat lies ahead and has no position yet, so a continue is
        // collected. While and for loops continue at their start, which is known, and get a direct
        // jump back.
        if (int rc = emitLinked(kOpJump, &e[kControlSecondChain])) return rc;
    } else {
        if (int rc = emitBackJump(kOpJump, e[kControlPending])) return rc;
    }
    return event(':', 0, 0, "break");
}

int Generator::onCatch(const Statement& s) {
    Word* e = top();
    // A second catch for the same try is refused, as the first one set the caught word.
    if (e == nullptr || e[kControlConstruct] != kConstructTry || e[kControlCaught] != 0) {
        return kErrUnexpectedCatch;
    }
    // Checked once for the two setcatch instructions and the jump, 3 + 2 + 3 = 8 units, before the
    // first of them is written.
    if (int rc = room(9)) return rc;
    const int64_t self = depth_ - 1;
    // 1. The end of the try part restores the outer handler and jumps over
    //    the catch part.
    if (int rc = emitRestoreHandler(self)) return rc;
    e = entry(self);
    // The code continues with the handler, so a try part that ran without an error has to jump
    // past it.
    if (int rc = emitLinked(kOpJump, &e[kControlExitChain])) return rc;
    // 2. Values of loops and switches around the try.
    int64_t nesting = 0;
    for (int64_t i = 0; i < self; ++i) {
        const Word c = entry(i)[kControlConstruct];
        if (c == kConstructFor || c == kConstructParfor || c == kConstructSwitch) ++nesting;
    }
    // 3. The handler starts here.
    if (int rc = patchHandlerChain(e[kControlPending], *length_, nesting)) return rc;
    e[kControlPending] = -1;
    // From here on the entry no longer offers its handler: a break in the catch part need not
    // restore anything for it, and a try nested there links to the next one further out.
    e[kControlCaught] = 1;
    // 4. The handler restores the outer handler too.
    if (int rc = emitRestoreHandler(self)) return rc;
    // 5. The catch variable.
    if (s.targets <= 0 || (s.leftLength == 1 && s.left[0] == '~')) {
        return event(':', 0, 0, "catch");
    }
    int64_t slot = -1;
    int64_t n = 0;
    if (int rc = lookupName(s.left, s.leftLength, &slot, &n)) return rc;
    if (n != s.leftLength) return kErrBadCatchVar;
    // The caught error is pushed and stored at once, so the statements of the catch part start
    // with an unchanged stack.
    if (int rc = emit1(kOpPushcaughterror)) return rc;
    if (int rc = emit2(kOpSetvar, slot)) return rc;
    if (int rc = event('V', 0, 0, s.left, n)) return rc;
    return event(':', 0, 0, "catchv");
}

// Registers the variable in the engine's function table, where the library field of such an entry
// holds the name id and the class field the owner. Declaring the same pair again succeeds without
// a new entry and leaves the remembered look-ups valid.
int Generator::declareVariable(int64_t nameId, int64_t owner) {
    FunctionEntry* entries = functionEntries(ctx_);
    for (int64_t i = 0; i < ctx_->functionCount; ++i) {
        const FunctionEntry& e = entries[i];
        if (e.kindName == kEntryVariable && e.library == nameId && e.classId == owner) return 0;
    }
    if (ctx_->functionCount >= ctx_->functionCapacity) growFunctionTable(ctx_);
    // Tested again because growing may not have made room.
    if (ctx_->functionCount >= ctx_->functionCapacity) return kErrTooManyUserFun;
    // The table is fetched anew and not reached through the earlier pointer, which may be outdated
    // once the table has grown.
    functionEntries(ctx_)[ctx_->functionCount++] = FunctionEntry{kEntryVariable, nameId, -1, owner};
    ++ctx_->callLookup.generation;  // remembered call look-ups are stale
    return 0;
}

int Generator::onDeclaration(const Statement& s) {
    const bool persistent = s.kind == kStmtPersistent;
    // Persistent variables are owned by the function, so the same name in two functions gives two
    // entries. Globals share one owner and so one entry for each name.
    const int64_t owner = persistent ? errorFunction_ : kOwnerGlobal;
    int64_t p = 0;
    while (p < s.leftLength) {
        int64_t slot = -1;
        int64_t n = 0;
        if (int rc = lookupName(s.left + p, s.leftLength - p, &slot, &n)) return rc;
        int64_t nameId = 0;
        if (int rc = internName(ctx_, s.left + p, n, kMaxNameLength, &nameId)) return rc;
        // The last operand tells persistent (1) from global (0).
        if (int rc = emit3(kOpGlobal, slot, persistent ? 1 : 0)) return rc;
        if (int rc = declareVariable(nameId, owner)) return rc;
        // For "a,b" the position goes from 0 to 1, past the comma to 2, and ends at 3. Anything
        // other than a comma after a name is an error, and names handled before it stay declared.
        p += n;
        if (p < s.leftLength) {
            if (s.left[p] != ',') return kErrBadVarName;
            ++p;
        }
    }
    return 0;
}

}  // namespace

// Appends the code for the records behind the units already present and returns 0 or an error
// code. The function index, nargout and the expression function flag together select the mode.
int generateCode(EngineContext* ctx, int64_t library, const Word* records, int64_t recordWords,
                 Word* scratch, int64_t scratchCapacity, int16_t* code, int64_t codeCapacity,
                 int64_t* codeLength, int64_t functionIndex, uint8_t expressionFunction,
                 int64_t nargout, int64_t* outValueCount, const char* localNames,
                 int64_t localCount, uint8_t codeValue, uint8_t keepAns, uint8_t lateBinding) {
    (void)codeValue;
    ctx->errorLocation[0] = '\0';
    // The starting length comes from the caller, and the emitters use it as an index, so it must
    // be in range before anything is written.
    if (*codeLength < 0 || *codeLength > codeCapacity || *codeLength > kMaxCompilationUnits) {
        return kErrCodeOverflow;
    }
    Generator generator(ctx, library, scratch, scratchCapacity, code, codeCapacity, codeLength,
                        functionIndex, localNames, localCount, keepAns, lateBinding);
    // A fragment is compiled as an expression only if a result is wanted; with nargout 0 it is run
    // as statements.
    const bool expressionMode = functionIndex == kCodeValueIndex ||
                                (functionIndex == kCodeFragment && nargout >= 1) ||
                                expressionFunction != 0;
    int rc = expressionMode
                 ? generator.expressionMode(records, recordWords, expressionFunction,
                                            expressionFunction ? 1 : nargout, outValueCount)
                 : generator.statementMode(records, recordWords);
    if (rc != 0) {
        // The error is reported at the statement being compiled.
        const int64_t line = generator.currentLine();
        if (line > 0) ctx->errorLine = line;
        // A negative frame index means there is no frame to update. Otherwise the frame receives
        // the line and the function of the error too.
        if (ctx->frameIndex >= 0 && line > 0) {
            ctx->descriptorBase[ctx->frameIndex + kFrameLine] = line;
            ctx->descriptorBase[ctx->frameIndex + kFrameFunctionIndex] = ctx->errorFunction;
        }
    }
    return rc;
}

}  // namespace zem
