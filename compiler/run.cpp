// Command lines, eval strings, temporary code, bytecode fragments and code
// values: compiled into the data stack, entered in a frame, left to the
// interpreter.

#include "compiler/run.h"

#include <cstring>

#include "compiler/codegen.h"
#include "compiler/expr.h"
#include "compiler/functions.h"
#include "compiler/lexer.h"
#include "compiler/libraries.h"
#include "compiler/opcodes.h"
#include "compiler/parser.h"
#include "engine/calls.h"
#include "engine/interp.h"
#include "engine/raise.h"

namespace zem {

namespace {

constexpr const char kCliName[] = "_cli";
constexpr int64_t kCliNameLength = 4;
constexpr const char kUseCli[] = "use _cli";
constexpr int64_t kUseCliLength = 8;
constexpr const char kDbstep[] = "dbstep";
constexpr int64_t kDbstepLength = 6;
constexpr int64_t kMessageMax = 123;
// A value holding temporary code is typed, of this kind.
constexpr Word kKindCode = 1;

// The names of a variable table, the count word it uses and how many names
// it may hold; a table without room has capacity 0.
struct VariableTable {
    int64_t frame = -1;  // descriptor index of the frame, -1 none
    char* names = nullptr;
    int64_t count = 0;
    int64_t capacity = 0;
};

char* embeddedNames(Word* frame) {
    return reinterpret_cast<char*>(frame + kFrameHeaderWords + frame[kFrameEmbeddedNameCount]);
}

bool nameIs(const char* stored, const char* text) {
    const int64_t n = int64_t(std::strlen(text));
    return std::memcmp(stored, text, size_t(n)) == 0 && (n == 32 || stored[n] == '\0');
}

// Drops the unset variables of a frame with embedded names (slot 0 stays
// when it is "ans"); the others keep their order.
void compactEmbeddedTable(Word* frame) {
    const int64_t count = frame[kFrameLocalCount];
    Word* slots = frameSlots(frame);
    char* names = embeddedNames(frame);
    int64_t kept = 0;
    for (int64_t i = 0; i < count; ++i) {
        const bool keep = slots[i] != -1 || (i == 0 && nameIs(names, "ans"));
        if (!keep) continue;
        if (kept != i) {
            slots[kept] = slots[i];
            std::memcpy(names + 32 * kept, names + 32 * i, 32);
        }
        ++kept;
    }
    for (int64_t i = kept; i < count; ++i) {
        slots[i] = -1;
        std::memset(names + 32 * i, 0, 32);
    }
    frame[kFrameLocalCount] = kept;
}

// Grows the embedded variable table of the topmost frame at index by up to
// `wanted` slots, leaving kTextDescriptorReserve words free; the values
// above the frame move up with it. Answers the number of slots added.
int64_t growEmbeddedTable(EngineContext* ctx, int64_t index, int64_t wanted) {
    Word* frame = frameAt(ctx, index);
    const int64_t oldCapacity = frame[kFrameEmbeddedNameCount];
    const int64_t count = frame[kFrameLocalCount];
    const int64_t oldEnd = index + frameLocalWords(frame);
    const int64_t spare = ctx->descriptorCapacity - ctx->descriptorTop - kTextDescriptorReserve;
    int64_t add = wanted;
    if (add > spare / 5) add = spare / 5;
    if (oldCapacity == 0 && count > 0) add = 0;  // slots without names cannot grow
    if (add <= 0) return 0;
    const int64_t newCapacity = oldCapacity + add;
    const int64_t newEnd = index + kFrameHeaderWords + 5 * newCapacity;
    Word* base = ctx->descriptorBase;
    const int64_t above = ctx->descriptorTop - oldEnd;
    if (above > 0) std::memmove(base + newEnd, base + oldEnd, size_t(above) * 8);
    // Names move up behind the new slots.
    Word* oldNames = base + index + kFrameHeaderWords + oldCapacity;
    Word* newNames = base + index + kFrameHeaderWords + newCapacity;
    if (oldCapacity > 0) std::memmove(newNames, oldNames, size_t(4 * oldCapacity) * 8);
    std::memset(newNames + 4 * oldCapacity, 0, size_t(4 * add) * 8);
    Word* slots = base + index + kFrameHeaderWords;
    for (int64_t i = oldCapacity; i < newCapacity; ++i) slots[i] = -1;
    frame[kFrameEmbeddedNameCount] = newCapacity;
    frame[kFrameNameTable] = 0;
    ctx->descriptorTop += newEnd - oldEnd;
    return add;
}

// Puts an unset "ans" in slot 0 of a frame with embedded names and room.
void insertAns(Word* frame) {
    const int64_t count = frame[kFrameLocalCount];
    const int64_t capacity = frame[kFrameEmbeddedNameCount];
    if (count >= capacity) return;
    char* names = embeddedNames(frame);
    for (int64_t i = 0; i < count; ++i) {
        if (nameIs(names + 32 * i, "ans")) return;
    }
    Word* slots = frameSlots(frame);
    std::memmove(slots + 1, slots, size_t(count) * 8);
    std::memmove(names + 32, names, size_t(32 * count));
    slots[0] = -1;
    std::memset(names, 0, 32);
    std::memcpy(names, "ans", 3);
    frame[kFrameLocalCount] = count + 1;
}

// The table of the nearest frame, from the current one towards the
// callers, whose local count is above 0 or that runs a function.
VariableTable nearestVariables(EngineContext* ctx) {
    VariableTable table;
    int64_t index = ctx->frameIndex;
    int64_t guard = 0;
    while (index >= 0 && guard++ < ctx->descriptorCapacity) {
        Word* frame = frameAt(ctx, index);
        if (frame[kFrameLocalCount] > 0 || frame[kFrameFunctionIndex] >= 0 ||
            frame[kFrameReturnKind] == kBaseFrameKind) {
            table.frame = index;
            table.count = frame[kFrameLocalCount];
            const Word where = frame[kFrameNameTable];
            if (where == 0 && frame[kFrameEmbeddedNameCount] > 0) {
                // Names kept in the frame: its free slots may take new
                // variables without moving anything.
                table.names = embeddedNames(frame);
                table.capacity = frame[kFrameEmbeddedNameCount];
            } else if (where > 0) {
                table.names = reinterpret_cast<char*>(ctx->codeBase + where);
            } else if (where < -1) {
                table.names = reinterpret_cast<char*>(ctx->dataBase) - where;
            }
            if (table.names == nullptr) table.count = 0;
            return table;
        }
        index = callerFrameIndex(ctx, index);
    }
    return table;
}

bool hasReadFnHook(EngineContext* ctx) {
    return findBuiltin(ctx, "+readfn", nullptr, 0, nullptr) != nullptr;
}

// Pushes the code at the data top (units) as a value; 1 or 3 when full.
int pushCodeValue(EngineContext* ctx, int64_t units, Word kind, bool typed) {
    const int64_t words = (2 * units + 7) / 8;
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (!dataRoom(ctx, words)) return kErrDataOverflow;
    Word* d = ctx->descriptorBase + ctx->descriptorTop;
    d[0] = typed ? Word(kFlagTyped) : Word(0);
    d[1] = words;
    d[2] = typed ? kind : words;
    ctx->descriptorTop += 3;
    ctx->dataTop += words;
    return 0;
}

void setDataCodePosition(EngineContext* ctx, int64_t byteOffset) {
    ctx->codePosition.areaKind = kAreaData;
    ctx->codePosition.offset = byteOffset;
    ctx->codePosition.safeCodeActive = 0;
}

// Reports an error of the command line's definitions: the pending message,
// or one made from the last error or the table.
void reportDefinitionError(EngineContext* ctx, int code) {
    if (ctx->pendingErrorBlock <= 0) {
        char text[kMessageMax + 1];
        int64_t length = 0;
        text[0] = '\0';
        if (code == kErrUser || code < 0) {
            getErrorMessageText(ctx, code, 0, text, sizeof(text), &length);
        } else if (const ErrorRecord* r = findErrorRecord(ctx, code, 0)) {
            if (r->message != nullptr) {
                length = int64_t(std::strlen(r->message));
                if (length > kMessageMax) length = kMessageMax;
                std::memcpy(text, r->message, size_t(length));
            }
        }
        setErrorMessage(ctx, code, text, length, 0);
    }
    reportError(ctx, code, 1);
}

// Reports an error whose message, when it has one, is already the last
// error; an error raised without a message gets its table message.
void reportLastError(EngineContext* ctx, int code) {
    const char* text = nullptr;
    int64_t length = 0;
    int lastCode = 0;
    const bool committed = ctx->pendingErrorBlock <= 0 &&
                           getMessageBlock(ctx, ctx->lastErrorBlock, &text, &length, &lastCode) &&
                           lastCode == code && length > 0;
    reportError(ctx, code, committed ? 0 : 1);
}

// Index of the "_cli" library entry, created when missing.
int findCliLibrary(EngineContext* ctx, int64_t* outIndex) {
    int64_t nameId = 0;
    if (int rc = internName(ctx, kCliName, kCliNameLength, kMaxNameLength, &nameId)) return rc;
    FunctionEntry* entries = functionEntries(ctx);
    for (int64_t i = 0; i < ctx->functionCount; ++i) {
        if (entries[i].kindName == kEntryLibrary && entries[i].library == nameId) {
            *outIndex = i;
            return 0;
        }
    }
    if (ctx->functionCount >= ctx->functionCapacity) return kErrTooManyUserFun;
    const int64_t index = ctx->functionCount++;
    entries[index] = FunctionEntry{kEntryLibrary, nameId, 0, 0};
    ++ctx->callLookup.generation;  // remembered call look-ups are stale
    *outIndex = index;
    return 0;
}

// True when a stopped debugger's line holds nothing but blanks, comments,
// line ends and continuations.
bool isBlankLine(EngineContext* ctx, const char* text, int64_t length) {
    int64_t position = 0;
    while (position < length) {
        const int64_t before = position;
        skipBlanksAndComments(ctx, text, length, &position, 1, 0, nullptr);
        if (position == before) return false;
    }
    return true;
}

bool isSafeNative(EngineContext* ctx, int64_t index) {
    int64_t table = 0;
    int64_t record = 0;
    const BuiltinRecord* r = findBuiltinByIndex(ctx, index, &table, &record);
    if (r == nullptr) return false;
    if (r->classBinding < 0) {
        // A constructor: only in a section opened by a "!" record.
        if (record == 0) return false;
        const BuiltinRecord* records = ctx->tableList[table].table;
        for (int64_t i = record - 1; i >= 0; --i) {
            if (records[i].name[0] == '!') return true;
            if (records[i].name[0] == '@') return false;
        }
        return false;
    }
    char name[33];
    std::memcpy(name, r->name, 32);
    name[32] = '\0';
    const InlineBuiltinRecord* inl = findInlineBuiltin(name, int64_t(std::strlen(name)));
    if (inl == nullptr) return false;
    for (int k = 0; k < kSafeOpcodeCount; ++k) {
        if (kSafeOpcodes[k] == inl->opcode) return true;
    }
    return false;
}

bool isSafeOpcode(int16_t op) {
    if (op == kOpNop) return true;
    // The wide forms of the integer literal pushes are literals like their
    // short forms (dumps of large 32-bit and of 64-bit integers use them).
    if (op == kOpPushint32wide || op == kOpPushuint32wide || op == kOpPushint64wide ||
        op == kOpPushuint64wide) {
        return true;
    }
    for (int k = 0; k < kSafeOpcodeCount; ++k) {
        if (kSafeOpcodes[k] == op) return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// compileAndRunText

int compileAndRunText(EngineContext* ctx, const char* text, int64_t length, int64_t nargout,
                      uint8_t variablesFromStruct, uint8_t variablesToStruct, int64_t library,
                      uint8_t newFrame, uint8_t lateBinding, uint8_t keepAns,
                      uint8_t definitionsAllowed, uint8_t saveReturn) {
    if (text == nullptr) length = 0;
    if (length < 0) length = int64_t(std::strlen(text));
    if (nargout < 0) nargout = 0;
    CodePosition saved{};
    saveCodePosition(ctx, &saved);
    const CodePosition* returnPosition = saveReturn ? &saved : nullptr;
    int64_t firstEntered = -1;  // the first frame this call entered

    // 1. A new frame first.
    if (newFrame) {
        int rc = enterFunction(ctx, returnPosition, nullptr, library, 0,
                               variablesToStruct ? 1 : nargout, 0, 0, variablesFromStruct, 0);
        if (rc != 0) return rc;
        firstEntered = ctx->frameIndex;
    }
    const bool atBase = !newFrame && ctx->frameIndex <= 0 && ctx->descriptorTop >= kFrameHeaderWords &&
                        ctx->descriptorBase[0] == kBaseFrameKind;

    auto fail = [&](int rc) {
        if (atBase) {
            unwindFrames(ctx, 0);
        } else if (firstEntered > 0) {
            unwindFrames(ctx, firstEntered);
        }
        commitLastError(ctx);
        if (saveReturn) {
            restoreCodePosition(ctx, &saved);
        } else {
            ctx->codePosition.areaKind = kAreaNone;
            ctx->codePosition.safeCodeActive = 0;
        }
        return rc;
    };

    // 2. Slots wanted free; more on every retry after a table overflow.
    int64_t wanted = kTextSlotGrowth;
    for (;;) {
        VariableTable table;
        bool lastAttempt = false;
        const int64_t variableFrame = newFrame ? firstEntered : (atBase ? 0 : -1);
        if (variableFrame >= 0) {
            Word* frame = frameAt(ctx, variableFrame);
            // 3. The base frame forgets its unset variables.
            if (atBase && frame[kFrameEmbeddedNameCount] > 0) compactEmbeddedTable(frame);
            // 4. Room for new variables.
            const int64_t free = frame[kFrameEmbeddedNameCount] - frame[kFrameLocalCount];
            if (free < wanted) {
                if (growEmbeddedTable(ctx, variableFrame, wanted - free) == 0) lastAttempt = true;
            }
            frame = frameAt(ctx, variableFrame);
            // 5. A new frame keeps results in "ans".
            if (newFrame && keepAns) insertAns(frame);
            table.frame = variableFrame;
            table.count = frame[kFrameLocalCount];
            table.capacity = frame[kFrameEmbeddedNameCount];
            table.names = table.capacity > 0 ? embeddedNames(frame) : nullptr;
        } else {
            // 6. The variables of the nearest frame that has any.
            table = nearestVariables(ctx);
            lastAttempt = true;
        }

        // 7. Room, and the frame that runs the code.
        if (ctx->descriptorCapacity - ctx->descriptorTop < (length + 7) / 8 + kFrameHeaderWords) {
            return fail(kErrStackOverflow);
        }
        int64_t runFrame = ctx->frameIndex;
        if (!newFrame) {
            int rc = enterFunction(ctx, returnPosition, nullptr, library, 0, nargout, 0, 0, 0, 0);
            if (rc != 0) return fail(rc);
            runFrame = ctx->frameIndex;
            if (firstEntered < 0) firstEntered = runFrame;
        }

        // 8. Code at the data top, statement records in the upper half.
        const int64_t freeWords = ctx->dataCapacity - ctx->dataTop - 1;
        if (freeWords < 4) return fail(kErrDataOverflow);
        const int64_t half = freeWords / 2;
        int16_t* code = reinterpret_cast<int16_t*>(ctx->dataBase + ctx->dataTop);
        Word* records = ctx->dataBase + ctx->dataTop + half;
        setDataCodePosition(ctx, ctx->dataTop * 8);
        ctx->errorFunction = -1;
        const uint8_t late = (lateBinding || hasReadFnHook(ctx)) ? 1 : 0;

        // 9. Parse, generate, optimise.
        int64_t count = table.count;
        int64_t codeLength = 0;
        int rc = compileWithRecordArea(ctx, library, text, length, 0, code, half * 4, &codeLength,
                                       table.names, table.names ? &count : nullptr,
                                       table.names ? table.capacity : 0, kCodeFragment, 1,
                                       variablesToStruct ? 0 : nargout, nullptr, keepAns, late,
                                       definitionsAllowed, records, freeWords - half);
        if (table.frame >= 0 && table.names != nullptr && count > table.count &&
            count <= table.capacity) {
            frameAt(ctx, table.frame)[kFrameLocalCount] = count;
        }

        // 11. A full variable table: compile again with more room.
        if (rc == kErrVarTableOverflow && !lastAttempt) {
            if (!newFrame) {
                unwindFrames(ctx, runFrame);
                if (firstEntered == runFrame) firstEntered = -1;
            }
            ctx->codePosition = saved;
            wanted += kTextSlotGrowth;
            continue;
        }
        // 12. Any other error.
        if (rc != 0) return fail(rc);
        clearError(ctx);

        // 13. The variables as a structure, then the code value.
        if (variablesToStruct) {
            if (codeLength < 1 || code[codeLength - 1] != kOpRetexpr) return fail(kErrIllegal);
            if (codeLength + 1 > half * 4) return fail(kErrCodeOverflow);
            code[codeLength - 1] = kOpVar2struct;
            code[codeLength++] = kOpRetexpr;
        }
        rc = pushCodeValue(ctx, codeLength, kKindCode, true);
        if (rc != 0) return fail(rc);
        frameAt(ctx, runFrame)[kFrameCalleeValueKept] = 1;

        // 14. Functions declared meanwhile.
        rc = compilePendingFunctions(ctx, 0);
        if (rc != 0 && rc != kErrFunNotFound) {
            popValue(ctx);
            return fail(rc);
        }
        return 0;
    }
}

// ---------------------------------------------------------------------------
// runCommandLine

int runCommandLine(EngineContext* ctx, const char* text, int64_t length, uint8_t display) {
    if (text == nullptr) length = 0;
    if (length < 0) length = int64_t(std::strlen(text));
    // Each line starts without the location of an earlier error, so that an
    // error raised before anything runs is not reported at a stale place.
    clearError(ctx);
    int64_t library = 0;
    const Word* frame = currentFrame(ctx);
    // Compile errors point the current frame at the statement that failed so
    // that the report names it; a definition's error must not leave the
    // prompt's frame looking like that function's frame afterwards.
    const int64_t frameIndex = ctx->frameIndex;
    const Word savedFunction = frame ? frame[kFrameFunctionIndex] : -1;
    const Word savedLine = frame ? frame[kFrameLine] : 0;
    auto restoreFrame = [&]() {
        if (frameIndex >= 0 && frameIndex == ctx->frameIndex) {
            ctx->descriptorBase[frameIndex + kFrameFunctionIndex] = savedFunction;
            ctx->descriptorBase[frameIndex + kFrameLine] = savedLine;
        }
    };
    if (frame != nullptr && frame[kFrameResumeKind] != 0) {
        // 2. The debugger is stopped: the line runs in the stopped frame.
        if (isBlankLine(ctx, text, length)) {
            text = kDbstep;
            length = kDbstepLength;
        }
        library = frame[kFrameLibraryContext];
    } else {
        // 3. Definitions go to "_cli".
        int64_t cli = 0;
        int rc = findCliLibrary(ctx, &cli);
        if (rc != 0) {
            reportDefinitionError(ctx, rc);
            return rc;
        }
        // 4. Declarations and use statements.
        rc = loadLibrarySource(ctx, cli, text, length, nullptr, 1, 0, 0);
        if (rc == 0 || rc == kErrExpectedFunHeader) {
            rc = processUseStatements(ctx, 0, text, length, nullptr, 1, 0, 1);
        }
        if (rc != 0 && rc != kErrExpectedFunHeader) {
            reportError(ctx, rc, 1);
            restoreFrame();
            return rc;
        }
        // 5. Definitions compiled at once; the base library uses "_cli".
        rc = compileLibrarySource(ctx, cli, text, length, nullptr, 1, 0, 1);
        if ((rc == 0 || rc == kErrFunNotFound) && !isLibraryUsed(ctx, 0, cli)) {
            rc = loadLibrarySource(ctx, 0, kUseCli, kUseCliLength, nullptr, 1, 0, 0);
        }
        // 6. Errors of the definitions.
        if (rc != 0 && rc != kErrFunNotFound) {
            reportDefinitionError(ctx, rc);
            restoreFrame();
            return rc;
        }
        restoreFrame();
    }

    // 7. The rest runs.
    int rc = compileAndRunText(ctx, text, length, 0, 0, 0, library, 0, 1, display, 1, 0);
    if (rc == 0) {
        ctx->errorCode = 0;
        return kRunSuspended;
    }
    // 8. Errors.
    if (ctx->errorFunction < 0 && ctx->errorLine < 1) recordErrorLocation(ctx, rc, 0);
    unwindFrames(ctx, -1);
    if (rc == kRunDebug) return rc;
    if (rc == kRunSuspended) {
        ctx->errorCode = 0;
        return rc;
    }
    reportLastError(ctx, rc);
    unwindFrames(ctx, -1);
    restoreFrame();
    return rc;
}

// ---------------------------------------------------------------------------
// Fragments, temporary code and code values

int runBytecodeFragment(EngineContext* ctx, const int16_t* code, int64_t length, int64_t nargin,
                        int64_t nargout, int64_t extraSlots, int64_t library) {
    if (code == nullptr || length < 0 || nargin < 0 || extraSlots < 0) return kErrIllegal;
    if (nargout < 0) nargout = 1;
    // Room first, so that nothing is left half done.
    const int64_t units = length + 1;
    const int64_t words = (2 * units + 7) / 8;
    if (!dataRoom(ctx, words)) return kErrDataOverflow;
    if (ctx->descriptorTop + kFrameHeaderWords + extraSlots + 3 + 1 >= ctx->descriptorCapacity) {
        return kErrStackOverflow;
    }
    // 1. The frame.
    CodePosition position{};
    saveCodePosition(ctx, &position);
    int rc = enterFunction(ctx, &position, nullptr, library, 0, nargout, nargin, 0, 0, 0);
    if (rc != 0) return rc;
    // 2. Extra slots behind the frame's fixed part.
    if (extraSlots > 0) {
        const int64_t index = ctx->frameIndex;
        Word* base = ctx->descriptorBase;
        const int64_t fixedEnd = index + frameLocalWords(base + index);
        const int64_t above = ctx->descriptorTop - fixedEnd;
        if (above > 0) std::memmove(base + fixedEnd + extraSlots, base + fixedEnd, size_t(above) * 8);
        for (int64_t i = 0; i < extraSlots; ++i) base[fixedEnd + i] = -1;
        base[index + kFrameLocalCount] += extraSlots;
        ctx->descriptorTop += extraSlots;
    }
    // 3. The fragment and a retexpr at the data top, below the arguments.
    int16_t* destination = reinterpret_cast<int16_t*>(ctx->dataBase + ctx->dataTop);
    if (length > 0) std::memcpy(destination, code, size_t(length) * 2);
    destination[length] = kOpRetexpr;
    for (int64_t u = units; u < words * 4; ++u) destination[u] = kOpNop;
    rc = pushCodeValue(ctx, units, 0, false);
    if (rc != 0) return rc;
    rollValues(ctx, nargin + 1, nargin);
    // 4. Ready at its first instruction.
    clearError(ctx);
    const int64_t argumentWords = dataWordsOfTop(ctx, nargin);
    setDataCodePosition(ctx, (ctx->dataTop - argumentWords - words) * 8);
    return 0;
}

int compileTemporaryCode(EngineContext* ctx, const char* text, int64_t length,
                         int64_t* outValueCount) {
    if (text == nullptr) length = 0;
    if (length < 0) length = int64_t(std::strlen(text));
    // 1. The variables of the nearest frame with any.
    VariableTable table = nearestVariables(ctx);
    // 2. Room.
    if (ctx->descriptorCapacity - ctx->descriptorTop < (length + 7) / 8 + kFrameHeaderWords) {
        return kErrStackOverflow;
    }
    // 3. A frame of its own, no return position.
    int rc = enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0);
    if (rc != 0) return rc;
    const int64_t freeWords = ctx->dataCapacity - ctx->dataTop - 1;
    auto fail = [&](int code) {
        clearError(ctx);
        ctx->descriptorBase[ctx->frameIndex + kFrameNargout] = 0;
        leaveFrame(ctx);
        return code;
    };
    if (freeWords < 4) return fail(kErrDataOverflow);
    const int64_t half = freeWords / 2;
    int16_t* code = reinterpret_cast<int16_t*>(ctx->dataBase + ctx->dataTop);
    setDataCodePosition(ctx, ctx->dataTop * 8);
    ctx->errorFunction = -1;
    // 4. Parse and generate, one value per expression.
    int64_t count = table.count;
    int64_t codeLength = 0;
    int64_t values = 0;
    rc = compileWithRecordArea(ctx, 0, text, length, 0, code, half * 4, &codeLength,
                               table.names, table.names ? &count : nullptr, 0, kCodeFragment, 1,
                               1, &values, 0, hasReadFnHook(ctx) ? 1 : 0, 0,
                               ctx->dataBase + ctx->dataTop + half, freeWords - half);
    // 5. Errors leave the frame.
    if (rc != 0) return fail(rc);
    // 6. The code value.
    rc = pushCodeValue(ctx, codeLength, 0, false);
    if (rc != 0) return fail(rc);
    ctx->descriptorBase[ctx->frameIndex + kFrameNargout] = values;
    if (outValueCount) *outValueCount = values;
    return 0;
}

int isSafeCode(EngineContext* ctx) {
    if (ctx->codePosition.areaKind != kAreaData) return 0;
    const int16_t* ip = getCodePosition(ctx);
    if (ip == nullptr) return 0;
    const int16_t* end = reinterpret_cast<const int16_t*>(ctx->dataBase + ctx->dataTop);
    while (ip < end) {
        const int16_t op = *ip;
        if (op == kOpRetexpr) {
            ctx->codePosition.safeCodeActive = 1;
            return 1;
        }
        if (op < 0) return 0;
        if (op >= kFirstNativeOpcode) {
            if (!isSafeNative(ctx, int64_t(op) - kFirstNativeOpcode)) return 0;
        } else if (!isSafeOpcode(op)) {
            return 0;
        }
        // The count of a text operand must lie inside the code too.
        if (op < kOpcodeCount) {
            const int32_t kind = kOpcodeInfo[op].kind;
            const int64_t head = kind == kOperandBytes ? 3
                                 : (kind == kOperandText8 || kind == kOperandText16) ? 2
                                                                                     : 1;
            if (head > end - ip) return 0;
        }
        const int64_t n = getInstructionLength(ip);
        if (n < 1 || n > end - ip) return 0;
        ip += n;
    }
    return 0;
}

int discardTemporaryCode(EngineContext* ctx) {
    if (ctx->frameIndex < 0) return 0;
    ctx->descriptorBase[ctx->frameIndex + kFrameNargout] = 0;
    return leaveFrame(ctx);
}

int compileCodeValue(EngineContext* ctx, const char* text, int64_t length, int64_t library,
                     int64_t nargout) {
    if (text == nullptr) length = 0;
    if (length < 0) length = int64_t(std::strlen(text));
    // 1. Half of the free data stack for the value.
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    const int64_t freeWords = ctx->dataCapacity - ctx->dataTop - 1;
    if (freeWords < 8) return kErrDataOverflow;
    const int64_t half = freeWords / 2;
    int16_t* value = reinterpret_cast<int16_t*>(ctx->dataBase + ctx->dataTop);
    ctx->errorFunction = -2;
    // 2. The header, then the code; the last unit is kept for the end.
    int64_t capacity = half * 4 - 2;
    if (capacity > kMaxCompilationUnits) capacity = kMaxCompilationUnits;
    int64_t codeLength = 0;
    int rc = compileWithRecordArea(ctx, library, text, length, 0, value + 1, capacity,
                                   &codeLength, nullptr, nullptr, 0, kCodeValueIndex, 1, nargout,
                                   nullptr, 0, 1, 0, ctx->dataBase + ctx->dataTop + half,
                                   freeWords - half);
    if (rc != 0) return rc;
    // 3. Length word, end unit, and the value at its real size.
    value[0] = int16_t(codeLength);
    value[1 + codeLength] = 0;
    const int64_t units = codeLength + 2;
    rc = pushCodeValue(ctx, units, kKindInline, true);
    if (rc != 0) return rc;
    clearError(ctx);
    return 0;
}

}  // namespace zem
