// Calls by name: resolution with method dispatch, entering the callee (a
// compiled user function, or a small code fragment on the data stack that
// calls a builtin), feval and builtin, function references and calls
// scheduled from inside builtins.

#include "engine/calls.h"

#include <cstring>

#include "compiler/functions.h"
#include "compiler/lexer.h"
#include "compiler/opcodes.h"
#include "compiler/sources.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "engine/variables.h"

namespace zem {

namespace {

// A function reference made by sandboxed code carries one word more than its
// name needs, holding this mark; a plain reference has none.
constexpr Word kSandboxedReferenceMark = Word(0x53424F58) << 32 | Word(0x52454621);

// Data words of a function reference to a name of `length` bytes.
inline int64_t referenceWords(int64_t length) { return (length + 12) / 8; }

// Most levels of nested values searched for function values made by
// sandboxed code; a deeper value counts as holding one.
constexpr int64_t kMaxSearchLevels = 256;

// Declared ahead because feval uses it, while its definition stands near the end beside the
// sandbox helpers it works with.
int callReference(EngineContext* ctx, bool sandboxed, const char* name, int64_t refLibrary,
                  int64_t nargin, int64_t nargout, uint8_t saveReturn);

constexpr int64_t kNameCut = 99;          // names handled by resolution
constexpr int64_t kUnlimitedCount = 64;   // a record maximum of 64 or more: any number
// A native record's opcode is kFirstNativeOpcode plus its running index and must fit an int16_t,
// so this is the last index whose opcode is still at most 32767. Resolution passes over records
// beyond it.
constexpr int64_t kLastNativeIndex = 32767 - kFirstNativeOpcode;
constexpr Word kKindTemporaryCode = 1;    // typed kind of a code fragment on the data stack

// A name cut to kNameCut bytes, NUL-terminated.
struct NameBuffer {
    // One byte more than kNameCut, so that a name of exactly 99 bytes still gets its NUL.
    char text[kNameCut + 1];
    int64_t length;
    // A null name becomes the empty name, which resolution reports as undefined. A longer name is
    // cut without an error, so from here on only its first 99 bytes count.
    explicit NameBuffer(const char* name) {
        length = 0;
        if (name != nullptr) {
            while (length < kNameCut && name[length] != '\0') {
                text[length] = name[length];
                ++length;
            }
        }
        text[length] = '\0';
    }
};

// Class of a user-class object (its class name id), else 0.
int64_t objectClass(const Word* d) {
    // Objects share the list flag with ordinary lists, so the kind word decides. Kinds 0 to
    // kListSequence are list kinds; any other value, negative ones included, is the id of the
    // class name.
    if (!(d[0] & kFlagList) || (d[0] & (kFlagTyped | kFlagVarRef))) return 0;
    return (d[2] < 0 || d[2] > kListSequence) ? d[2] : 0;
}

// Class id of a builtin-class object, else 0.
int64_t builtinObjectClass(const Word* d) {
    // Builtin-class objects are typed values rather than lists; typed kinds above
    // kKindPendingNamed serve directly as class ids.
    if (!(d[0] & kFlagTyped) || (d[0] & kFlagList)) return 0;
    return d[2] > kKindPendingNamed ? d[2] : 0;
}

// A record (object element) that is a parent: an object stored under the
// name of its own class.
bool isParentRecord(const Word* r) {
    // A record starts with the same three words as a descriptor (flags, data words, kind) and adds
    // the element's name id in r[3]. A parent is recognised by r[3] being equal to its own class
    // id in r[2].
    return (r[0] & kFlagList) && !(r[0] & kFlagTyped) && (r[2] < 0 || r[2] > kListSequence) &&
           r[3] == r[2];
}

CodeHeader readHeader(const CodeUnit* units) {
    // Copied out with memcpy, so the unit pointer need not meet the alignment of CodeHeader.
    CodeHeader h;
    std::memcpy(&h, units, sizeof(h));
    return h;
}

// Library in which a call made by the running frame is looked up. Without a frame, or with a
// negative library context, it is 0, the base library.
int64_t libraryOfFrame(EngineContext* ctx) {
    const Word* frame = currentFrame(ctx);
    if (frame == nullptr) return 0;
    return frame[kFrameLibraryContext] < 0 ? 0 : frame[kFrameLibraryContext];
}

// The binding in a record is combined with the position of its table, so records of different
// tables must be compared by this id and not by classBinding alone.
int64_t recordClassId(int64_t tablePosition, const BuiltinRecord& r) {
    return builtinClassId(tablePosition, r.classBinding);
}

// Lookup of a method class::name from a library with its use list.
int64_t findMethod(EngineContext* ctx, const NameBuffer& name, int64_t classId, int64_t library,
                   int64_t* outClass) {
    const char* classText = nullptr;
    int64_t classLength = 0;
    // A class id whose name cannot be read counts as a class without the method; the caller then
    // goes on searching.
    if (getNameText(ctx, classId, &classText, &classLength) != 0) return -1;
    return findFunctionEntry(ctx, name.text, name.length, classText, classLength, library, 1,
                             outClass);
}

// Depth-first walk over the parents of the object whose data are
// [data, data + words): the first parent class with the method answers.
// The walk keeps its {cursor, end} pairs in the free data stack.
int findInParents(EngineContext* ctx, const NameBuffer& name, int64_t library, const Word* data,
                  int64_t words, int64_t* outIndex, int64_t* outClass) {
    // The walk borrows the space above dataTop without reserving it. Nothing may push data while
    // the walk runs, or the saved pairs would be overwritten.
    Word* stack = ctx->dataBase + ctx->dataTop;
    const int64_t room = ctx->dataCapacity - ctx->dataTop;
    if (room < 2) return kErrDataOverflow;
    // Cursors are word offsets from `data`.
    int64_t level = 0;
    stack[0] = 0;
    stack[1] = words;
    while (level >= 0) {
        // A reference into the stack, so that moving the cursor further down also updates the
        // saved pair, and the level resumes at the right element after its children are done.
        Word& cursor = stack[2 * level];
        const Word end = stack[2 * level + 1];
        if (cursor + kRecordHeaderWords > end) {
            --level;
            continue;
        }
        const Word* r = data + cursor;
        // The size is checked against the end of the enclosing object before the record is used,
        // so a length that does not fit ends the level instead of leading outside it.
        if (r[1] < 0 || cursor + kRecordHeaderWords + r[1] > end || !isParentRecord(r)) {
            --level;  // the first element that is not a parent ends this level
            continue;
        }
        const int64_t child = cursor + kRecordHeaderWords;
        const int64_t childEnd = child + r[1];
        cursor = childEnd;  // next element of this level afterwards
        // A parent is asked before its own parents are, and those before the next parent of the
        // same level. With parents P (itself derived from Q) and R, the order is P, Q, R.
        const int64_t index = findMethod(ctx, name, r[2], library, outClass);
        if (index >= 0) {
            *outIndex = index;
            return 0;
        }
        // The pair of the next level occupies words 2 * (level + 1) and the one after it. Going
        // from level 0 to level 1 therefore needs room for 4 words.
        if (2 * (level + 2) > room) return kErrDataOverflow;
        ++level;
        stack[2 * level] = child;
        stack[2 * level + 1] = childEnd;
    }
    return kErrUndefFun;
}

// Resolution without raising. Answers 0 when found, kErrUndefFun when
// nothing matched, 192/193 (count in *outCount) when only the counts
// failed, or another error.
int resolveQuietOnce(EngineContext* ctx, const NameBuffer& name, int64_t library, int64_t nargin,
                     int64_t nargout, int64_t* outIndex, int64_t* outClassId,
                     const BuiltinRecord** outRecord, int16_t* outOpcode,
                     const InlineBuiltinRecord** outInline, int64_t* outCount,
                     bool* outFromInline) {
    *outFromInline = false;
    // Each output pointer also switches its stage: a null outIndex leaves out user functions, a
    // null outRecord native builtins and a null outInline inline builtins. The outputs are cleared
    // first, so a failed search leaves no result of an earlier one.
    if (outIndex) *outIndex = -1;
    if (outClassId) *outClassId = 0;
    if (outRecord) *outRecord = nullptr;
    if (outInline) *outInline = nullptr;
    if (name.length == 0) return kErrUndefFun;
    if (nargin < 0) nargin = 0;
    // A descriptor takes three words, so this refuses a count larger than the number of values on
    // the stack before descriptorAt is used with it.
    if (3 * nargin > ctx->descriptorTop) return kErrIllegal;

    if (outIndex && outClassId) {
        int64_t dominant = 0;
        int64_t dominantDepth = -1;
        // Goes from the first argument, which lies deepest, to the last one on top. A later object
        // takes over only when its class is ranked above the current one, so among unrelated
        // classes the leftmost object decides.
        for (int64_t depth = nargin - 1; depth >= 0; --depth) {
            const int64_t cls = objectClass(descriptorAt(ctx, depth));
            if (cls == 0) continue;
            if (dominant == 0 || compareClassPrecedence(ctx, cls, dominant)) {
                dominant = cls;
                dominantDepth = depth;
            }
        }
        if (dominant != 0) {
            int64_t cls = 0;
            int64_t index = findMethod(ctx, name, dominant, library, &cls);
            // The class itself has no such method, so the parents stored inside the dominant
            // object are searched. The other arguments are not asked, even if their classes define
            // the method.
            if (index < 0) {
                const Word* d = descriptorAt(ctx, dominantDepth);
                const int rc = findInParents(ctx, name, library, valueData(ctx, dominantDepth),
                                             d[1], &index, &cls);
                // Only "not found" lets the search go on to ordinary functions; running out of
                // stack during the walk is reported as it is.
                if (rc != 0 && rc != kErrUndefFun) return rc;
            }
            if (index >= 0) {
                *outIndex = index;
                *outClassId = cls;
                return 0;
            }
        }
    }
    // Reached without an object argument, and also when the dominant object's class and parents
    // lack the method, so an ordinary function can still take objects.
    if (outIndex) {
        int64_t cls = 0;
        const int64_t index =
            findFunctionEntry(ctx, name.text, name.length, nullptr, 0, library, 1, &cls);
        if (index >= 0) {
            *outIndex = index;
            if (outClassId) *outClassId = cls;
            return 0;
        }
    }
    // Several native records may share a name and differ in their counts. A mismatch is only
    // remembered while later records are tried, and the last one seen becomes the error if nothing
    // fits.
    int remembered = 0;
    if (outRecord) {
        int64_t wanted = 0;
        // The leftmost builtin-class object decides, found again from the deepest argument
        // upwards. No precedence is consulted here.
        for (int64_t depth = nargin - 1; depth >= 0 && wanted == 0; --depth) {
            wanted = builtinObjectClass(descriptorAt(ctx, depth));
        }
        // Numbers the records across all tables in registration order. It must advance for skipped
        // records too, because the opcode is computed from it.
        int64_t global = 0;
        for (int64_t t = 0; t < ctx->tableCount; ++t) {
            const RegisteredTable& table = ctx->tableList[t];
            for (int64_t k = 0; k < table.recordCount; ++k, ++global) {
                const BuiltinRecord& r = table.table[k];
                // The comparison is bounded by the size of the name field, so a record name that
                // fills the field completely needs no terminator.
                if (std::strncmp(r.name, name.text, sizeof(r.name)) != 0) continue;
                // Without a builtin-class object, records bound to a class are passed over. With
                // one, only records of exactly that class are taken, and a plain native function
                // of the same name is not.
                if (wanted == 0 ? r.classBinding > 0 : recordClassId(t, r) != wanted) continue;
                if (global > kLastNativeIndex) continue;
                // With a minimum of 1 and a maximum of 3, two arguments fit and four do not; with
                // a maximum of 64 or more, a hundred would fit as well.
                const bool inOk = nargin >= r.minNargin &&
                                  (nargin <= r.maxNargin || r.maxNargin >= kUnlimitedCount);
                if (!inOk) {
                    remembered = kErrIncorrectNargin;
                    *outCount = nargin;
                    continue;
                }
                // A negative nargout means the caller leaves the number open, so the output range
                // is not tested.
                const bool outOk = nargout < 0 ||
                                   (nargout >= r.minNargout &&
                                    (nargout <= r.maxNargout || r.maxNargout >= kUnlimitedCount));
                if (!outOk) {
                    remembered = kErrIncorrectNargout;
                    *outCount = nargout;
                    continue;
                }
                *outRecord = &r;
                if (outOpcode) *outOpcode = int16_t(kFirstNativeOpcode + global);
                return 0;
            }
        }
    }
    if (outInline) {
        const InlineBuiltinRecord* r = findInlineBuiltin(name.text, name.length);
        // An inline builtin is looked up as a single record, so a wrong count is final here and
        // takes the place of a mismatch remembered from the native tables. outFromInline stays
        // true on these two exits, which makes raiseResolution hand back the bare code.
        if (r != nullptr) {
            const auto fits = [](int64_t spec, int64_t n) {
                // A fixed spec asks for exactly that count; a variable one gives a minimum and
                // either a maximum or kSpecAnyCount.
                if (!isVariableSpec(spec)) return n == spec;
                return n >= specMinimum(spec) &&
                       (specMaximum(spec) == kSpecAnyCount || n <= specMaximum(spec));
            };
            *outFromInline = true;
            if (!fits(r->narginSpec, nargin)) return kErrIncorrectNargin;
            if (nargout >= 0 && !fits(r->nargoutSpec, nargout)) return kErrIncorrectNargout;
            *outFromInline = false;
            *outInline = r;
            if (outOpcode) *outOpcode = int16_t(r->opcode);
            return 0;
        }
    }
    // A count mismatch tells more than an undefined name, so it wins when some native record had
    // the right name.
    return remembered != 0 ? remembered : kErrUndefFun;
}

// A name that nothing defines may be the name of a function file: when a
// "+readfn" hook finds name.m, the function is declared in the base library
// (sandboxed when the file must be, or when the caller is) and compiled
// from its file at its first call.
bool declareFunctionFile(EngineContext* ctx, const NameBuffer& name) {
    // Only plain identifiers can name a function file. Other names are turned away before any
    // source is asked for.
    if (name.length == 0 || !isNameStart(uint8_t(name.text[0]))) return false;
    for (int64_t i = 1; i < name.length; ++i) {
        if (!isIdentifierChar(uint8_t(name.text[i]))) return false;
    }
    uint8_t fileSandboxed = 0;
    // Only success and the file's sandbox flag are of interest here; the text itself is not kept.
    if (readSourceText(ctx, name.text, name.length, kFunctionFileExtensions, 0, nullptr, -1, 0, 1,
                       nullptr, 0, nullptr, 0, nullptr, &fileSandboxed) != 0) {
        return false;
    }
    const Word* frame = currentFrame(ctx);
    const uint8_t sandboxed = fileSandboxed || (frame != nullptr && frame[kFrameSandbox] != 0);
    int64_t index = -1;
    // The entry is made without a class and in library 0. It has no code yet, which is what later
    // makes ensureCompiled run.
    return defineFunctionEntry(ctx, name.text, name.length, nullptr, 0, 0, 0, sandboxed, 0, 0,
                               &index) == 0 &&
           index >= 0;
}

int resolveQuiet(EngineContext* ctx, const NameBuffer& name, int64_t library, int64_t nargin,
                 int64_t nargout, int64_t* outIndex, int64_t* outClassId,
                 const BuiltinRecord** outRecord, int16_t* outOpcode,
                 const InlineBuiltinRecord** outInline, int64_t* outCount, bool* outFromInline) {
    int rc = resolveQuietOnce(ctx, name, library, nargin, nargout, outIndex, outClassId, outRecord,
                              outOpcode, outInline, outCount, outFromInline);
    // Files come last, after user functions and both sorts of builtins, and only when user
    // functions are wanted at all. A wrong argument count does not lead here. The search is
    // repeated once, so that the new entry is found by the ordinary rules.
    if (rc == kErrUndefFun && outIndex != nullptr && declareFunctionFile(ctx, name)) {
        rc = resolveQuietOnce(ctx, name, library, nargin, nargout, outIndex, outClassId, outRecord,
                              outOpcode, outInline, outCount, outFromInline);
    }
    return rc;
}

// Raises the error of a failed resolution with the name.
int raiseResolution(EngineContext* ctx, int rc, const NameBuffer& name, int64_t count,
                    bool inlineCount) {
    // Undefined names and the count errors of native builtins are raised with the name as detail.
    // Count errors of inline builtins and other codes go back unraised for the caller to deal
    // with.
    if (rc == kErrUndefFun) return raiseErrorDetailed(ctx, kErrUndefFun, -1, 0, -1, name.text);
    if ((rc == kErrIncorrectNargin || rc == kErrIncorrectNargout) && !inlineCount) {
        return raiseErrorDetailed(ctx, rc, -1, 0, count, name.text);
    }
    return rc;
}

// Compiles a user function that has no code yet.
int ensureCompiled(EngineContext* ctx, int64_t index) {
    FunctionEntry* entry = getFunctionEntry(ctx, index);
    if (entry == nullptr) return kErrUndefFun;
    // The code field is the position of the function's code; a value below 1 means there is none
    // yet.
    if (entry->code >= 1) return 0;
    const int rc = compileFunctionEntry(ctx, index, nullptr, 0, 1, 1);
    if (rc != 0) return rc;
    // Looked up again because compiling can add functions, and a pointer from before would not
    // survive a move of the table.
    entry = getFunctionEntry(ctx, index);
    // A compilation that succeeds but leaves no code for this entry counts as an undefined
    // function.
    return entry->code >= 1 ? 0 : kErrUndefFun;
}

// Enters a compiled user function: frame, sandbox state, code position.
int enterUserFunction(EngineContext* ctx, int64_t index, int64_t classId, int64_t nargin,
                      int64_t nargout, bool saveReturn) {
    // Callers pass the index of an existing, compiled entry.
    const FunctionEntry* entry = functionEntries(ctx) + index;
    const CodeUnit* header = reinterpret_cast<const CodeUnit*>(ctx->codeBase + entry->code);
    // Copied before the position is overwritten below. With saveReturn false, enterFunction gets a
    // null pointer and no return position is handed over.
    const CodePosition returnPosition = ctx->codePosition;
    int rc = enterFunction(ctx, saveReturn ? &returnPosition : nullptr, header,
                           entry->library & kEntryLibraryMask, classId, nargout, nargin, 0, 0, 0);
    // codePosition is changed only after the frame exists, so on an error this function leaves the
    // caller's position alone.
    if (rc != 0) return rc;
    Word* frame = currentFrame(ctx);
    const int16_t flags = readHeader(header).flags;
    // kCodeTrusted is tested first and wins if both flags are set. With neither flag the frame
    // keeps the sandbox state that enterFunction gave it.
    if (flags & kCodeTrusted) {
        frame[kFrameSandbox] = 0;
    } else if (flags & kCodeSandboxed) {
        frame[kFrameSandbox] = 1;
    }
    // keepCallSandboxed reads this index after the call to find the header of the function just
    // entered.
    frame[kFrameFunctionIndex] = index;
    // Entry positions count 2-byte code units, codePosition.offset counts bytes. Code at unit 100
    // with a header of 10 units starts at unit 110, so the offset is 220.
    const int64_t start = entry->code + codeHeaderUnits(header);
    ctx->codePosition.areaKind = kAreaCode;
    ctx->codePosition.safeCodeActive = 0;
    ctx->codePosition.offset = start * 2;
    return 0;
}

// Enters a frame for a builtin and runs it through a fragment on the data
// stack: opcode [nargin] [h] [rolln h s, pop x s] [pushvoid] retexpr.
int enterBuiltinFragment(EngineContext* ctx, int16_t opcode, bool nativeOrVarIn,
                         bool nativeOrVarOut, int64_t h, int64_t surplus, int64_t nargin,
                         int64_t nargout, int64_t library, bool saveReturn) {
    // A caller that leaves nargout open expects a value, so a builtin that yields nothing gets a
    // void pushed in its place. For the same reason the frame is entered with nargout 1 in that
    // case.
    const bool pushVoid = nargout < 0 && h == 0;
    const int64_t kept = h - surplus;
    // Eight units cover everything but the pops: the opcode, its two counts, rolln with two
    // operands, pushvoid and retexpr. The other 128 hold one pop per surplus result, and the test
    // below refuses more.
    CodeUnit units[8 + 128];
    int64_t n = 0;
    if (surplus < 0 || surplus + 8 > int64_t(sizeof(units) / sizeof(units[0]))) {
        return kErrTooManyArgout;
    }
    units[n++] = opcode;
    // The operands must match what the opcode reads from the code. Native builtins always carry
    // both counts; an inline builtin carries a count only where its spec is variable.
    if (nativeOrVarIn) units[n++] = CodeUnit(nargin);
    if (nativeOrVarOut) units[n++] = CodeUnit(h);
    // With h 3 and one result wanted, surplus is 2 and kept is 1: rolln 3 2 brings results three
    // and two above result one, and two pops leave result one. If nothing is kept the order does
    // not matter and the roll is left out.
    if (surplus > 0 && kept > 0) {
        // The first result lies on top: bring the surplus (last) results up.
        units[n++] = kOpRolln;
        units[n++] = CodeUnit(h);
        units[n++] = CodeUnit(surplus);
    }
    for (int64_t k = 0; k < surplus; ++k) units[n++] = kOpPop;
    if (pushVoid) units[n++] = kOpPushvoid;
    units[n++] = kOpRetexpr;
    // Four code units fill one data word, rounded up: five units take two words.
    const int64_t words = (n + 3) / 4;
    if (!dataRoom(ctx, surplus + 4)) return kErrDataOverflow;
    // Room for the frame, rounded up to whole descriptors, and for the fragment's own descriptor
    // is checked before enterFunction changes anything.
    if (!descriptorRoom(ctx, (kFrameHeaderWords + 3 + 2) / 3 + 1)) return kErrStackOverflow;

    const CodePosition returnPosition = ctx->codePosition;
    int rc = enterFunction(ctx, saveReturn ? &returnPosition : nullptr, nullptr, library, 0,
                           nargout < 0 ? 1 : nargout, nargin, 0, 0, 0);
    if (rc != 0) return rc;
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    Word* data = ctx->dataBase + ctx->dataTop;
    // Clears the whole words first, so the units left over in the last word are zero and not
    // remains of older data.
    std::memset(data, 0, size_t(words) * 8);
    std::memcpy(data, units, size_t(n) * sizeof(CodeUnit));
    ctx->dataTop += words;
    Word* d = ctx->descriptorBase + ctx->descriptorTop;
    d[0] = kFlagTyped;
    d[1] = words;
    d[2] = kKindTemporaryCode;
    ctx->descriptorTop += 3;
    // The fragment was pushed on top, but the builtin expects its arguments there. The roll puts
    // the fragment below them, the same layout as an inline function with its arguments.
    if (nargin > 0) rollValues(ctx, nargin + 1, nargin);
    currentFrame(ctx)[kFrameCalleeValueKept] = 1;
    // Found by its depth after the roll and not through the pointer it was written with. With two
    // arguments it lies at depth 2, with none at depth 0.
    const Word* code = valueData(ctx, nargin);
    ctx->codePosition.areaKind = kAreaData;
    ctx->codePosition.safeCodeActive = 0;
    // Positions in the data area are byte offsets from dataBase, hence the factor 8 on the word
    // distance.
    ctx->codePosition.offset = (code - ctx->dataBase) * 8;
    return 0;
}

// Enters an inline function lying at depth `nargin` (below its arguments).
int enterInlineValue(EngineContext* ctx, int64_t library, int64_t nargin, int64_t nargout,
                     bool saveReturn, bool reenter) {
    const Word* d = descriptorAt(ctx, nargin);
    // An inline value begins with a 2-byte unit count followed by the code header. A value too
    // short for both is refused before the header is read.
    if (d[1] * 8 < 2 + 2 * kCodeHeaderUnits) return kErrWrongType;
    const Word* value = valueData(ctx, nargin);
    const int64_t valueOffset = (value - ctx->dataBase) * 8;
    // The header starts 2 bytes into the value, right behind the unit count.
    const CodeUnit* header =
        reinterpret_cast<const CodeUnit*>(reinterpret_cast<const uint8_t*>(value) + 2);
    const int64_t startBytes = valueOffset + 2 + 2 * codeHeaderUnits(header);
    // The header length is taken from the header itself, so the computed start is checked against
    // the value's size before the position is set.
    if (startBytes > valueOffset + d[1] * 8) return kErrWrongType;
    const CodePosition returnPosition = ctx->codePosition;
    // The function value is not copied or dropped here: the code runs from where it lies on the
    // data stack, below its arguments.
    const int rc = enterFunction(ctx, saveReturn ? &returnPosition : nullptr, header, library, 0,
                                 nargout, nargin, 1, 0, reenter ? 1 : 0);
    if (rc != 0) return rc;
    ctx->codePosition.areaKind = kAreaData;
    ctx->codePosition.safeCodeActive = 0;
    ctx->codePosition.offset = startBytes;
    return 0;
}

// Reads a function name from a char array at depth: low bytes, at most
// `limit` characters (longer: tooLong), empty: 212.
int readNameArg(EngineContext* ctx, int64_t depth, char* buffer, int64_t limit, int tooLong,
                bool truncate) {
    uint16_t* chars = nullptr;
    int64_t length = 0;
    int rc = getWideString(ctx, depth, &chars, &length);
    // On failure the buffer is left untouched, so callers must look at the result before using it.
    // The buffer needs room for limit + 1 bytes.
    if (rc != 0) return rc;
    if (length == 0) return kErrNullName;
    if (length > limit) {
        // The two callers differ here: feval lets a long name be cut to the limit,
        // scheduleFunctionCall gets its own error code instead.
        if (!truncate) return tooLong;
        length = limit;
    }
    for (int64_t i = 0; i < length; ++i) {
        uint16_t c;
        // Each character is reduced to its low byte, so a character with code 0x0141 is stored as
        // 0x41.
        std::memcpy(&c, chars + i, 2);
        buffer[i] = char(c & 0xFF);
    }
    buffer[length] = '\0';
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Precedence and resolution

bool compareClassPrecedence(EngineContext* ctx, int64_t classA, int64_t classB) {
    // Searches the relation entries of the function table in order, and the first one that names
    // both classes decides. Without such an entry the answer is false, which in resolution leaves
    // the earlier argument dominant.
    const FunctionEntry* entries = functionEntries(ctx);
    for (int64_t i = 0; i < ctx->functionCount; ++i) {
        const FunctionEntry& e = entries[i];
        if (e.kindName != kEntryRelation) continue;
        // In a relation entry the library field holds the class that declared the relation, and
        // the list holds the classes it was declared against.
        const bool forA = e.library == classA;
        const bool forB = e.library == classB;
        if (!forA && !forB) continue;
        const uint16_t* list = getRelationClassList(ctx, e);
        if (list == nullptr) continue;
        const int64_t other = forA ? classB : classA;
        // list[0] is the number of classes and the ids follow from list[1]. The cast through
        // int16_t restores the sign of negative ids, which would otherwise not match.
        for (int64_t k = 1; k <= int64_t(list[0]); ++k) {
            if (int64_t(int16_t(list[k])) != other) continue;
            const bool superior = e.classId == 1;
            // The relation is read from the declaring class and turned round for the other one. If
            // A declares itself superior to B, asking (A, B) gives true and asking (B, A) gives
            // false.
            return forA ? superior : !superior;
        }
    }
    return false;
}

// The raising form of resolution: it returns 0 with the outputs of the one stage that matched, or
// the error after raiseResolution has attached the name where it can.
int resolveFunction(EngineContext* ctx, const char* name, int64_t library, int64_t nargin,
                    int64_t nargout, int64_t* outIndex, int64_t* outClassId,
                    const BuiltinRecord** outRecord, int16_t* outOpcode,
                    const InlineBuiltinRecord** outInline) {
    const NameBuffer buffer(name);
    int64_t count = -1;
    bool fromInline = false;
    const int rc = resolveQuiet(ctx, buffer, library, nargin, nargout, outIndex, outClassId,
                                outRecord, outOpcode, outInline, &count, &fromInline);
    if (rc == 0) return 0;
    return raiseResolution(ctx, rc, buffer, count, fromInline);
}

// ---------------------------------------------------------------------------
// Calls by name

int callFunctionByName(EngineContext* ctx, const char* name, int64_t library, int64_t nargin,
                       int64_t nargout, uint8_t userOnly, uint8_t skipUser, uint8_t saveReturn) {
    const NameBuffer buffer(name);
    // A negative library stands for no particular one and is looked up as the base library.
    if (library < 0) library = 0;
    int64_t index = -1;
    int64_t classId = 0;
    const BuiltinRecord* record = nullptr;
    const InlineBuiltinRecord* inlineRecord = nullptr;
    int16_t opcode = 0;
    int64_t count = -1;
    bool fromInline = false;
    int rc;
    if (userOnly) {
        // The output count is passed as open (-1), so that resolution never fails on it; too many
        // outputs are refused later, when the callee's kind is known. With skipUser the null
        // pointers switch off user functions, and with them the declaring of function files.
        rc = resolveQuiet(ctx, buffer, library, nargin, -1, skipUser ? nullptr : &index,
                          skipUser ? nullptr : &classId, nullptr, nullptr, nullptr, &count,
                          &fromInline);
        // In this mode errors go back as plain codes without being raised with the name, and an
        // undefined name gets its own code.
        if (rc == kErrUndefFun) return kErrUndefFunOrVar;
        if (rc != 0) return rc;
    } else {
        rc = resolveQuiet(ctx, buffer, library, nargin, -1, skipUser ? nullptr : &index,
                          skipUser ? nullptr : &classId, &record, &opcode, &inlineRecord, &count,
                          &fromInline);
        if (rc != 0) return raiseResolution(ctx, rc, buffer, count, fromInline);
    }

    if (index >= 0) {
        // Must come before enterUserFunction, which uses the entry's code position without
        // checking it.
        rc = ensureCompiled(ctx, index);
        if (rc != 0) {
            ctx->codePosition.areaKind = kAreaNone;
            // A function without source is an undefined function here.
            if (rc == kErrUndefFun || rc == kErrUndefFunOrVar) {
                return raiseErrorDetailed(ctx, kErrUndefFun, -1, 0, -1, buffer.text);
            }
            return rc;
        }
        return enterUserFunction(ctx, index, classId, nargin, nargout, saveReturn != 0);
    }
    if (record != nullptr) {
        // h is the number of results the builtin is told to produce. With an open nargout it is
        // one if the record promises at least one result, else none.
        int64_t h = nargout >= 0 ? nargout : (record->minNargout > 0 ? 1 : 0);
        if (record->maxNargout < kUnlimitedCount && h > record->maxNargout) return kErrTooManyArgout;
        int64_t surplus = 0;
        // A builtin is never asked for fewer results than its minimum; the rest is dropped by the
        // fragment. With a minimum of 2 and nargout 0, h becomes 2 and surplus 2, so both results
        // are popped.
        if (h < record->minNargout) {
            surplus = record->minNargout - h;
            h = record->minNargout;
        }
        return enterBuiltinFragment(ctx, opcode, true, true, h, surplus, nargin, nargout, library,
                                    saveReturn != 0);
    }
    if (inlineRecord != nullptr) {
        const int64_t outSpec = inlineRecord->nargoutSpec;
        int64_t h = nargout >= 0 ? nargout : ((outSpec & 0x7F) != 0 ? 1 : 0);
        const int64_t maximum = specMaximum(outSpec);
        // The same reckoning as for native records, with the limits taken from the spec. Only a
        // variable spec with an open maximum escapes the upper limit.
        if (!(isVariableSpec(outSpec) && maximum == kSpecAnyCount) && h > maximum) {
            return kErrTooManyArgout;
        }
        int64_t surplus = 0;
        const int64_t minimum = specMinimum(outSpec);
        if (h < minimum) {
            surplus = minimum - h;
            h = minimum;
        }
        return enterBuiltinFragment(ctx, int16_t(inlineRecord->opcode),
                                    isVariableSpec(inlineRecord->narginSpec),
                                    isVariableSpec(outSpec), h, surplus, nargin, nargout, library,
                                    saveReturn != 0);
    }
    return kErrUndefFunOrVar;
}

// Short way for calls by name id that enters a user function without raising anything. It answers
// -1, with the value stacks unchanged, whenever the general call has to decide: objects among the
// arguments, no matching entry, or a function not compiled yet. Other non-zero results are errors
// from entering the function.
int callCompiledFunctionById(EngineContext* ctx, int64_t nameId, int64_t library, int64_t nargin,
                             int64_t nargout) {
    if (nameId == 0) return -1;
    if (library < 0) library = 0;
    const int64_t n = nargin < 0 ? 0 : nargin;
    if (3 * n > ctx->descriptorTop) return -1;
    // Objects among the arguments: their methods come first.
    for (int64_t depth = 0; depth < n; ++depth) {
        if (objectClass(descriptorAt(ctx, depth)) != 0) return -1;
    }
    const FunctionEntry* entries = functionEntries(ctx);
    // A remembered answer holds while the function table is unchanged.
    auto& lookup = ctx->callLookup;
    // One of four ways, picked by the low two bits of name id and library combined. Name 6 in
    // library 1 gives 7 and so way 3. The unsigned cast keeps the index in range for negative ids.
    auto& way = lookup.ways[uint64_t(nameId ^ library) & 3];
    const uint8_t privateVisibleNow = ctx->privateVisible != 0 ? 1 : 0;
    // The generation is stored plus one, so a way that still holds 0 cannot match generation 0.
    // The name, library, table size and private visibility must also agree, and the entry must
    // still carry the name.
    if (way.generation == lookup.generation + 1 && way.nameId == nameId &&
        way.library == library && way.functionCount == ctx->functionCount &&
        way.privateVisible == privateVisibleNow && way.index >= 0 &&
        way.index < ctx->functionCount && entries[way.index].kindName == nameId) {
        const int64_t index = way.index;
        if (entries[index].code < 1) return -1;
        return enterUserFunction(ctx, index, entries[index].classId, nargin, nargout, true);
    }
    // The look-up of findFunctionEntry by the name's id: the library
    // itself, then the libraries it uses, the last used first.
    const auto scan = [&](int64_t lib, bool privateAllowed) -> int64_t {
        for (int64_t i = 0; i < ctx->functionCount; ++i) {
            const FunctionEntry& e = entries[i];
            if (e.kindName != nameId) continue;
            if ((e.library & kEntryLibraryMask) != lib) continue;
            // Accepts functions without a class and those whose class has the function's own name;
            // other methods are not reachable by a plain name.
            if (!(e.classId == 0 || e.classId == e.kindName)) continue;
            if ((e.library & kEntryPrivateBit) && !privateAllowed) continue;
            return i;
        }
        return -1;
    };
    // A library sees its own private functions. Those of the libraries it uses are seen only while
    // ctx->privateVisible is set.
    int64_t index = scan(library, true);
    if (index < 0) {
        int64_t capacity = 0;
        const int16_t* list = getUseList(ctx, library, &capacity);
        if (list == nullptr) return -1;
        const bool privateVisible = ctx->privateVisible != 0;
        for (int64_t slot = capacity - 1; slot >= 0 && index < 0; --slot) {
            const int64_t used = list[slot];
            // A negative slot holds no library and is skipped.
            if (used < 0) continue;
            index = scan(used, privateVisible);
        }
        if (index < 0) return -1;
    }
    // Stored even when the function has no code yet: once the general call has compiled it, the
    // next call finds it here, provided the function table has not changed.
    way.generation = lookup.generation + 1;
    way.nameId = nameId;
    way.library = library;
    way.functionCount = ctx->functionCount;
    way.index = index;
    way.privateVisible = privateVisibleNow;
    // Not compiled yet: the general call compiles it.
    if (entries[index].code < 1) return -1;
    return enterUserFunction(ctx, index, entries[index].classId, nargin, nargout, true);
}

int feval(EngineContext* ctx, uint8_t builtinOnly, int64_t library, int64_t count,
          int64_t nargout, uint8_t saveReturn) {
    if (count < 1) return kErrTooFewArgin;
    if (3 * count > ctx->descriptorTop) return kErrIllegal;
    // The count includes the function value, which lies below its arguments. For three values,
    // nargin is 2 and the function is at depth 2.
    const int64_t nargin = count - 1;
    if (!builtinOnly) {
        const Word* d = descriptorAt(ctx, nargin);
        if (d[0] & kFlagVarRef) {
            // resolveTopReference works on the top value, so the reference is brought up, replaced
            // by its value and rolled back under the arguments. The descriptor is fetched again
            // because the old one described the reference.
            if (nargin > 0) rollValues(ctx, count, 1);
            const int rc = resolveTopReference(ctx);
            if (rc != 0) return rc;
            if (nargin > 0) rollValues(ctx, count, nargin);
            d = descriptorAt(ctx, nargin);
        }
        if ((d[0] & kFlagTyped) && d[2] == kKindInline) {
            // The inline function stays where it is, since enterInlineValue expects it just below
            // the arguments.
            return enterInlineValue(ctx, library, nargin, nargout, saveReturn != 0, false);
        }
        if ((d[0] & kFlagTyped) && d[2] == kKindFunctionRef) {
            const char* text = nullptr;
            int64_t length = 0;
            int64_t refLibrary = 0;
            const int rc = getFunctionReference(ctx, nargin, &text, &length, &refLibrary);
            if (rc != 0) return rc;
            char name[kFunctionRefNameMax + 1];
            if (length > kFunctionRefNameMax) length = kFunctionRefNameMax;
            // The text points into the value on the data stack, which is dropped before the call.
            // Name and sandbox state must both be taken out first.
            std::memcpy(name, text, size_t(length));
            name[length] = '\0';
            const bool sandboxed = isSandboxedFunctionValue(ctx, nargin);
            dropValues(ctx, nargin, 1);
            return callReference(ctx, sandboxed, name, refLibrary, nargin, nargout, saveReturn);
        }
        if ((d[0] & kFlagTyped) && d[2] == kKindPendingNamed) {
            char name[kFunctionRefNameMax + 1];
            int64_t nameId = 0;
            const int64_t before = ctx->descriptorTop;
            const int rc = getFunctionReferenceName(ctx, nargin, name, &nameId);
            if (rc != 0) return rc;
            // The access became its values: all of them are arguments.
            const int64_t values = nargin + (ctx->descriptorTop - before) / 3 + 1;
            return callFunctionByName(ctx, name, library, values, nargout, 0, 0, saveReturn);
        }
    }
    // What is left must be a name as a char array; with builtinOnly, references and inline
    // functions end here as well.
    if (!isChar(ctx, nargin)) return kErrWrongType47;
    char name[kFunctionRefNameMax + 1];
    const int rc = readNameArg(ctx, nargin, name, kFunctionRefNameMax, kErrNameTooLong, true);
    if (rc != 0) return rc;
    dropValues(ctx, nargin, 1);
    // builtinOnly is passed on as skipUser, so user functions are left out of the search.
    return callFunctionByName(ctx, name, library, nargin, nargout, 0, builtinOnly, saveReturn);
}

int getFunctionReferenceName(EngineContext* ctx, int64_t depth, char* buffer,
                             int64_t* outNameId) {
    // The buffer must hold kFunctionRefNameMax + 1 bytes. It is empty on the error exits up to the
    // copy at the end, but the stack may already have been changed by then.
    buffer[0] = '\0';
    // expandList works on the top value, so the wanted one is brought up first.
    if (depth > 0) rollValues(ctx, depth + 1, 1);
    Word* d = descriptorAt(ctx, 0);
    const bool pending = (d[0] & kFlagTyped) && !(d[0] & kFlagList) && d[2] == kKindPendingNamed;
    if (!pending && !((d[0] & kFlagList) && !(d[0] & kFlagTyped))) return kErrIllegal;
    // Its data are value records, as in a list.
    d[0] = kFlagList;
    d[2] = kListPlain;
    int64_t count = 0;
    int rc = expandList(ctx, &count);
    if (rc != 0) return rc;
    // The last value of the expansion must be the resume marker, whose kind word holds the name
    // id. An empty expansion has none and is refused.
    if (count < 1 || !(descriptorAt(ctx, 0)[0] & kFlagResume)) return kErrIllegal;
    const int64_t nameId = descriptorAt(ctx, 0)[2];
    popValue(ctx);
    // Puts the values that lay above back on top. With depth 2 and an expansion to 3 values, one
    // was popped, so four values are rolled by 2. With only the marker expanded, the roll covers
    // just those depth values and changes nothing.
    if (depth > 0) rollValues(ctx, depth + count - 1, depth);
    if (outNameId) *outNameId = nameId;
    if (nameId == 0) return kErrInvalidKey;
    const char* text = nullptr;
    int64_t length = 0;
    rc = getNameText(ctx, nameId, &text, &length);
    if (rc != 0) return rc;
    if (length > kFunctionRefNameMax) length = kFunctionRefNameMax;
    std::memcpy(buffer, text, size_t(length));
    buffer[length] = '\0';
    return 0;
}

// ---------------------------------------------------------------------------
// Function information and builtins by name

int getFunctionInfo(EngineContext* ctx, const char* name, const char* className, int64_t library,
                    uint8_t searchUseList, int64_t* outNargin, int64_t* outNargout,
                    uint8_t* outVarargin, uint8_t* outNamedargin, uint8_t* outVarargout) {
    const NameBuffer buffer(name);
    int64_t index;
    if (className != nullptr) {
        const NameBuffer cls(className);
        index = findFunctionEntry(ctx, buffer.text, buffer.length, cls.text, cls.length, library,
                                  searchUseList, nullptr);
    } else {
        index = findFunctionByQualifiedName(ctx, buffer.text, buffer.length, library);
    }
    int64_t nargin = 0;
    int64_t nargout = 0;
    bool varargin = false;
    bool namedargin = false;
    bool varargout = false;
    if (index >= 0) {
        // The counts of a user function stand in its code header, so asking for them compiles the
        // function if needed.
        const int rc = ensureCompiled(ctx, index);
        if (rc == kErrUndefFun) return raiseErrorDetailed(ctx, kErrUndefFunOrVar, -1, 0, -1, buffer.text);
        if (rc != 0) return rc;
        const CodeUnit* header =
            reinterpret_cast<const CodeUnit*>(ctx->codeBase + getFunctionEntry(ctx, index)->code);
        const CodeHeader h = readHeader(header);
        nargin = h.nargin;
        nargout = h.nargout;
        varargin = h.flags & kCodeVarargin;
        namedargin = h.flags & kCodeNamedargin;
        varargout = h.flags & kCodeVarargout;
    } else if (const BuiltinRecord* r = findBuiltin(ctx, buffer.text, nullptr, 0, nullptr)) {
        // For native builtins the record maxima are reported. An input maximum of exactly 64 or 65
        // also sets the variable flag, and 65 the named-argument flag.
        nargin = r->maxNargin;
        nargout = r->maxNargout;
        varargin = r->maxNargin == 64 || r->maxNargin == 65;
        namedargin = r->maxNargin == 65;
        varargout = r->maxNargout >= kUnlimitedCount;
    } else if (const InlineBuiltinRecord* b = findInlineBuiltin(buffer.text, buffer.length)) {
        const auto maximum = [](int64_t spec, bool* unlimited) {
            *unlimited = isVariableSpec(spec) && specMaximum(spec) == kSpecAnyCount;
            // An unlimited spec is reported as 32767 together with the variable flag; otherwise
            // the flag stays off and the maximum is given as it stands, even for a variable spec.
            return *unlimited ? int64_t(32767) : specMaximum(spec);
        };
        nargin = maximum(b->narginSpec, &varargin);
        nargout = maximum(b->nargoutSpec, &varargout);
    } else {
        return raiseErrorDetailed(ctx, kErrUndefFunOrVar, -1, 0, -1, buffer.text);
    }
    if (outNargin) *outNargin = nargin;
    if (outNargout) *outNargout = nargout;
    if (outVarargin) *outVarargin = varargin ? 1 : 0;
    if (outNamedargin) *outNamedargin = namedargin ? 1 : 0;
    if (outVarargout) *outVarargout = varargout ? 1 : 0;
    return 0;
}

// Finds the next record of that name behind `after`, or the first one when it is null, so a caller
// can step through records of the same name. The global index counts all records, as in
// resolution. An `after` that is in none of the tables gives null.
const BuiltinRecord* findBuiltin(EngineContext* ctx, const char* name,
                                 const BuiltinRecord* after, int64_t classId,
                                 int64_t* outGlobalIndex) {
    if (name == nullptr) return nullptr;
    bool passing = after != nullptr;
    int64_t global = 0;
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& table = ctx->tableList[t];
        for (int64_t k = 0; k < table.recordCount; ++k, ++global) {
            const BuiltinRecord& r = table.table[k];
            if (passing) {
                if (&r == after) passing = false;
                continue;
            }
            if (std::strncmp(r.name, name, sizeof(r.name)) != 0) continue;
            const int64_t id = recordClassId(t, r);
            // Class 0 accepts any record; otherwise the sign of the class id is ignored.
            if (classId != 0 && id != classId && id != -classId) continue;
            if (outGlobalIndex) *outGlobalIndex = global;
            return &r;
        }
    }
    return nullptr;
}

// Library names stand in the tables as marker records whose name begins with '@' or '!', and each
// covers the records after it, across table borders too. The result points into the marker record
// past its first character, and is null for a record before the first marker or in no table.
const char* getBuiltinLibraryName(EngineContext* ctx, const BuiltinRecord* record) {
    const char* section = nullptr;
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& table = ctx->tableList[t];
        for (int64_t k = 0; k < table.recordCount; ++k) {
            const BuiltinRecord& r = table.table[k];
            if (r.name[0] == '@' || r.name[0] == '!') section = r.name + 1;
            if (&r == record) return section;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Function references

int pushFunctionReference(EngineContext* ctx, const char* name, int64_t length, int64_t library) {
    return pushFunctionReference(ctx, name, length, library, 0);
}

// Pushes a typed value made of a 2-byte name length, a 2-byte library, the text and zero padding.
// Both room checks come before anything is written, so a failure leaves the stacks unchanged.
int pushFunctionReference(EngineContext* ctx, const char* name, int64_t length, int64_t library,
                          uint8_t sandboxed) {
    if (name == nullptr) return kErrNullName;
    // A negative length means that the name is NUL-terminated and is to be measured.
    if (length < 0) length = int64_t(std::strlen(name));
    // The length is stored in an int16_t, which sets this limit.
    if (length > 32767) return kErrNameTooLong;
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    // A 3-byte name takes 4 + 3 bytes and one zero byte, exactly one word; a 4-byte name already
    // needs two. The sandbox mark adds one more word, and isSandboxedValue tells the two sorts
    // apart by this size, so the formula must stay the same in both places.
    const int64_t words = referenceWords(length) + (sandboxed ? 1 : 0);
    if (!dataRoom(ctx, words)) return kErrDataOverflow;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(ctx->dataBase + ctx->dataTop);
    std::memset(bytes, 0, size_t(words) * 8);
    const int16_t n = int16_t(length);
    const int16_t lib = int16_t(library);
    std::memcpy(bytes, &n, 2);
    std::memcpy(bytes + 2, &lib, 2);
    if (length > 0) std::memcpy(bytes + 4, name, size_t(length));
    if (sandboxed) {
        const Word mark = kSandboxedReferenceMark;
        std::memcpy(bytes + (words - 1) * 8, &mark, 8);
    }
    ctx->dataTop += words;
    Word* d = ctx->descriptorBase + ctx->descriptorTop;
    d[0] = kFlagTyped;
    d[1] = words;
    d[2] = kKindFunctionRef;
    ctx->descriptorTop += 3;
    return 0;
}

// The name is returned as a pointer into the value on the data stack, without a copy, so it holds
// only as long as that value stays in place. Callers copy it before they drop the value or start
// the call.
int getFunctionReference(EngineContext* ctx, int64_t depth, const char** outName,
                         int64_t* outLength, int64_t* outLibrary) {
    const Word* d = descriptorAt(ctx, depth);
    if (!(d[0] & kFlagTyped) || d[2] != kKindFunctionRef || d[1] < 1) return kErrWrongType;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(valueData(ctx, depth));
    int16_t length;
    int16_t library;
    std::memcpy(&length, bytes, 2);
    std::memcpy(&library, bytes + 2, 2);
    // The stored length must fit in the value behind the 4 bytes of length and library: in a value
    // of one word, at most 4 bytes of name pass.
    if (length < 0 || 4 + int64_t(length) > d[1] * 8) return kErrWrongType;
    if (outName) *outName = reinterpret_cast<const char*>(bytes + 4);
    if (outLength) *outLength = length;
    if (outLibrary) *outLibrary = library;
    return 0;
}

// ---------------------------------------------------------------------------
// Function values made by sandboxed code

namespace {

// An inline function whose header says so, or a function reference longer
// than its name needs (its mark word; any extra length counts, so that no
// value reads as more trusted than it was made).
bool isSandboxedValue(const Word* d, const Word* data) {
    if ((d[0] & kKindFlagMask) != kFlagTyped || d[1] < 1) return false;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    if (d[2] == kKindInline) {
        if (d[1] * 8 < 2 + 2 * kCodeHeaderUnits) return false;
        CodeUnit flags = 0;
        // The flags are the first unit of the code header, which begins 2 bytes into the value.
        std::memcpy(&flags, bytes + 2, sizeof flags);
        return (flags & kCodeSandboxed) != 0;
    }
    if (d[2] == kKindFunctionRef) {
        int16_t length = 0;
        std::memcpy(&length, bytes, 2);
        // Only the size is compared, not the mark word. A 3-byte name needs one word, so a value
        // of two words counts as made by sandboxed code whatever the second word holds.
        return length >= 0 && d[1] > referenceWords(length);
    }
    return false;
}

// True when the value (descriptor d, data) is or holds, at any depth, a
// function value made by sandboxed code: in the elements of lists, cells,
// structures and objects, and in the values an inline function captured.
bool holdsSandboxedValue(const Word* d, const Word* data, int64_t level) {
    if (level > kMaxSearchLevels) return true;
    if (isSandboxedValue(d, data)) return true;
    const Word flags = d[0] & kKindFlagMask;
    const Word* records = nullptr;
    int64_t size = 0;
    if (flags == kFlagTyped && d[2] == kKindInline) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
        const int64_t total = d[1] * 8;
        int16_t units = 0;
        int16_t textLength = 0;
        if (total < 2) return false;
        std::memcpy(&units, bytes, 2);
        // Steps over the unit count and the code; a 2-byte text length and the text follow. The
        // captured values begin at the next multiple of 8 bytes.
        int64_t at = 2 + 2 * int64_t(units);
        if (units < 0 || at + 2 > total) return false;
        std::memcpy(&textLength, bytes + at, 2);
        at += 2;
        if (textLength < 0 || at + textLength > total) return false;
        // Rounds up to a whole word: text that ends at byte 21 puts the first captured record at
        // byte 24, and text that ends at byte 24 leaves it there.
        const int64_t captured = (at + textLength + 7) / 8 * 8;
        // Less than the 32 bytes of one record header remain, so nothing was captured.
        if (captured + 32 > total) return false;
        records = reinterpret_cast<const Word*>(bytes + captured);
        size = (total - captured) / 8;
    } else if (flags == kFlagList) {
        records = data;
        size = d[1];
    } else {
        return false;
    }
    for (int64_t at = 0; at + 4 <= size;) {
        const Word* r = records + at;
        // Compared by subtraction, so a huge size word cannot overflow the sum. The loop stops at
        // the first record that does not fit.
        if (r[1] < 0 || r[1] > size - at - 4) break;
        // A record's first words are laid out like a descriptor and its data follow the 4 header
        // words, so the same function serves for both.
        if (holdsSandboxedValue(r, r + 4, level + 1)) return true;
        at += r[1] + 4;
    }
    return false;
}

// After a call through a function reference made by sandboxed code: the new
// frame runs sandboxed, unless its function is one marked trusted (which
// sandboxed code may call and which then runs unrestricted).
void keepCallSandboxed(EngineContext* ctx, int64_t frameBefore) {
    // An unchanged frame index means that the call entered no new frame, and marking the current
    // one would restrict the caller instead.
    if (ctx->frameIndex < 0 || ctx->frameIndex == frameBefore) return;
    Word* frame = currentFrame(ctx);
    if (frame[kFrameSandbox] != 0) return;
    const int64_t index = frame[kFrameFunctionIndex];
    // The flag can be read only through a function index and its compiled code. A frame without
    // them falls through and is sandboxed.
    if (index >= 0) {
        const FunctionEntry* entry = getFunctionEntry(ctx, index);
        if (entry != nullptr && entry->code >= 1) {
            const CodeUnit* header = reinterpret_cast<const CodeUnit*>(ctx->codeBase + entry->code);
            if (readHeader(header).flags & kCodeTrusted) return;
        }
    }
    frame[kFrameSandbox] = kSandboxOn;
}

// callFunctionByName for the function reference at depth (already read into
// name and refLibrary), keeping a sandboxed reference's call sandboxed.
int callReference(EngineContext* ctx, bool sandboxed, const char* name, int64_t refLibrary,
                  int64_t nargin, int64_t nargout, uint8_t saveReturn) {
    // Taken before the call, so that afterwards a frame entered by it can be told from the
    // caller's own.
    const int64_t frameBefore = ctx->frameIndex;
    const int rc = callFunctionByName(ctx, name, refLibrary, nargin, nargout, 0, 0, saveReturn);
    if (rc == 0 && sandboxed) keepCallSandboxed(ctx, frameBefore);
    return rc;
}

}  // namespace

bool isSandboxedFunctionValue(EngineContext* ctx, int64_t depth) {
    // The value at depth n needs n + 1 descriptors of three words, so depth 2 asks for at least 9
    // words. Outside the stack the answer is false, not an error.
    if (depth < 0 || 3 * (depth + 1) > ctx->descriptorTop) return false;
    return isSandboxedValue(descriptorAt(ctx, depth), valueData(ctx, depth));
}

bool holdsSandboxedFunctionValue(EngineContext* ctx, int64_t depth) {
    if (depth < 0 || 3 * (depth + 1) > ctx->descriptorTop) return false;
    return holdsSandboxedValue(descriptorAt(ctx, depth), valueData(ctx, depth), 0);
}

// Sets the flag in place in the code header, where isSandboxedValue looks for it; the size of the
// value does not change. Anything but an inline function with a complete header is left as it is,
// without an error.
void markInlineValueSandboxed(EngineContext* ctx, int64_t depth) {
    if (depth < 0 || 3 * (depth + 1) > ctx->descriptorTop) return;
    const Word* d = descriptorAt(ctx, depth);
    if ((d[0] & kKindFlagMask) != kFlagTyped || d[2] != kKindInline) return;
    if (d[1] * 8 < 2 + 2 * kCodeHeaderUnits) return;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(valueData(ctx, depth));
    CodeUnit flags = 0;
    // Read, changed and written back through memcpy with the other flags kept, as the header
    // starts 2 bytes into a word.
    std::memcpy(&flags, bytes + 2, sizeof flags);
    flags = CodeUnit(flags | kCodeSandboxed);
    std::memcpy(bytes + 2, &flags, sizeof flags);
}

// ---------------------------------------------------------------------------
// Calls scheduled by builtins

int scheduleFunctionCall(EngineContext* ctx, int64_t depth, int64_t nargin, int64_t nargout,
                         uint8_t reenter) {
    // A pending abort is answered before the stacks are touched, so no call is begun then.
    if (pollAbort(ctx)) return kRunHalted;
    if (depth < 0 || nargin < 0 || 3 * (depth + 1) > ctx->descriptorTop ||
        3 * nargin > ctx->descriptorTop) {
        return kErrIllegal;
    }
    // Names and inline functions run in the library of the builtin's frame, while a function
    // reference brings its own library along.
    const int64_t library = libraryOfFrame(ctx);
    const Word* d = descriptorAt(ctx, depth);
    int rc;
    if ((d[0] & kFlagTyped) && d[2] == kKindInline) {
        // The function value may lie anywhere below and stays there for the builtin. A copy is
        // pushed and rolled under the arguments, where enterInlineValue expects it.
        rc = duplicateValues(ctx, depth, 1);
        if (rc != 0) return rc;
        if (nargin > 0) rollValues(ctx, nargin + 1, nargin);
        rc = enterInlineValue(ctx, library, nargin, nargout, true, reenter != 0);
        if (rc != 0) {
            // The copy of the function value goes again.
            dropValues(ctx, nargin, 1);
        }
        return rc;
    }
    if ((d[0] & kFlagTyped) && d[2] == kKindFunctionRef) {
        const char* text = nullptr;
        int64_t length = 0;
        int64_t refLibrary = 0;
        rc = getFunctionReference(ctx, depth, &text, &length, &refLibrary);
        if (rc != 0) return rc;
        char name[kFunctionRefNameMax + 1];
        if (length > kFunctionRefNameMax) length = kFunctionRefNameMax;
        std::memcpy(name, text, size_t(length));
        name[length] = '\0';
        // The sandbox state is read as an argument, before the call can change what lies at this
        // depth. The reference itself is not dropped here, unlike in feval.
        rc = callReference(ctx, isSandboxedFunctionValue(ctx, depth), name, refLibrary, nargin,
                           nargout, 1);
    } else {
        // Anything else answers the error of reading it as a string.
        char name[kFunctionRefNameMax + 1];
        rc = readNameArg(ctx, depth, name, kFunctionRefNameMax, kErrFunNotFound, false);
        if (rc != 0) return rc;
        rc = callFunctionByName(ctx, name, library, nargin, nargout, 0, 0, 1);
    }
    // callFunctionByName has no parameter for this, so the flag is written into the new frame
    // afterwards. Inline functions have returned above and pass it through enterFunction instead.
    if (rc == 0 && ctx->frameIndex >= 0) currentFrame(ctx)[kFrameReenterBuiltin] = reenter ? 1 : 0;
    return rc;
}

}  // namespace zem
