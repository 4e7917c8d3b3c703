// The overloading fallback of the interpreter's error path.

#include "engine/objects.h"

#include <cstring>

#include "builtins/io/display.h"
#include "builtins/io/fd.h"
#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "engine/calls.h"
#include "engine/inline_ops.h"
#include "engine/raise.h"
#include "engine/variables.h"

namespace zem {

namespace {

inline Word flagsOf(const Word* d) { return d[0] & kKindFlagMask; }
inline bool isObjectKind(Word k) { return k < 0 || k > kListSequence; }

enum class Form { Plain, IndexRead, EndValue, IndexWrite, None };

int64_t colonsAmong(int64_t n, uint32_t mask) {
    int64_t c = 0;
    for (int64_t i = 0; i < n && i < 32; ++i) c += (mask & (uint32_t(1) << i)) ? 1 : 0;
    return c;
}

// An integer, char or logical array: what the fallback converts to double.
bool isIntegerCharOrLogical(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    if (flagsOf(d) != kFlagTyped) return false;
    if (d[2] == kKindChar || d[2] == kKindLogical) return true;
    if (d[2] != kKindNumeric) return false;
    const Word code = valueData(ctx, depth)[0];
    return code != kCodeDouble && code != kCodeComplexDouble && code != kCodeSingle &&
           code != kCodeComplexSingle;
}

// Swaps the two top values.
inline void swapTop(EngineContext* ctx) { rollValues(ctx, 2, 1); }

int pushText(EngineContext* ctx, const char* text) {
    return pushCString(ctx, int64_t(std::strlen(text)), text);
}

// The location name "class::method" of an error raised by a method.
void setMethodLocation(EngineContext* ctx, int64_t classId, const char* method) {
    const char* text = nullptr;
    int64_t length = 0;
    int64_t p = 0;
    if (classId != 0 && getNameText(ctx, classId, &text, &length) == 0) {
        if (length > 28) length = 28;
        std::memcpy(ctx->errorLocation, text, size_t(length));
        p = length;
        ctx->errorLocation[p++] = ':';
        ctx->errorLocation[p++] = ':';
    }
    for (int64_t i = 0; i < kMaxNameLength && method[i] != '\0' && p < kErrorLocationSize - 1; ++i) {
        ctx->errorLocation[p++] = method[i];
    }
    ctx->errorLocation[p] = '\0';
}

}  // namespace

bool isOverloadableError(int code) {
    return code == kErrWrongVarType || code == kErrWrongVarType37 || code == kErrWrongVarType38 ||
           code == kErrUndefField || code == kErrInvalidFieldAccess || code == kErrWrongType47;
}

int64_t classAtDepth(EngineContext* ctx, int64_t depth) {
    if (depth < 0 || depth >= stackValueCount(ctx)) return 0;
    const Word* d = descriptorAt(ctx, depth);
    if (d[0] & kFlagVarRef) {
        const Word* r = referencedRecord(ctx, depth);
        if (r == nullptr) return 0;
        d = r;
    }
    return flagsOf(d) == kFlagList && isObjectKind(d[2]) ? d[2] : 0;
}

int64_t kindAtDepth(EngineContext* ctx, int64_t depth) {
    if (depth < 0 || depth >= stackValueCount(ctx)) return 0;
    const Word* d = descriptorAt(ctx, depth);
    if (d[0] & kFlagVarRef) {
        const Word* r = referencedRecord(ctx, depth);
        if (r == nullptr) return 0;
        d = r;
    }
    return flagsOf(d) == kFlagTyped ? d[2] : 0;
}

namespace {

// The subscript structure of a failed index instruction, built on top of
// the stack from its operands; with resolve, a reference below it becomes
// the value it designates.
int buildSubsStruct(EngineContext* ctx, const CodeUnit* ip, bool resolve) {
    const CodeUnit op = ip[0];
    const int64_t typeId = ctx->internedNames[kNameType];
    const int64_t subsId = ctx->internedNames[kNameSubs];
    int rc = 0;
    if (op == kOpExtractfield || op == kOpExtractindfield) {
        if (op == kOpExtractfield) {
            const char* text = nullptr;
            int64_t length = 0;
            if ((rc = getNameText(ctx, ip[1], &text, &length))) return rc;
            char name[kMaxNameLength];
            if (length > kMaxNameLength) length = kMaxNameLength;
            std::memcpy(name, text, size_t(length));
            if ((rc = pushCString(ctx, length, name))) return rc;
        }
        // object, name -> object, {type: ".", subs: name}
        if ((rc = pushText(ctx, "."))) return rc;
        if ((rc = packList(ctx, 1, 0, "type", 4))) return rc;
        swapTop(ctx);
        if ((rc = appendNamedElement(ctx, subsId))) return rc;
    } else if (op == kOpExtractmat || op == kOpExtractlistel || op == kOpGetvarindfromref ||
               op == kOpSetvarindfromref) {
        const int64_t n = ip[1];
        const uint32_t mask = uint32_t(uint16_t(ip[2]));
        const int64_t k = n - colonsAmong(n, mask);
        if ((rc = packList(ctx, k, 0, nullptr, 0))) return rc;
        int64_t taken = 0;
        for (int64_t i = 0; i < n; ++i) {
            if (mask & (uint32_t(1) << i)) {
                rc = pushText(ctx, ":");
            } else {
                // The list of the k indices lies below the `taken` values.
                rc = getListItem(ctx, taken, 1 + (i - colonsAmong(i, mask)));
            }
            if (rc != 0) return rc;
            ++taken;
        }
        if ((rc = packList(ctx, n, 0, nullptr, 0))) return rc;
        dropValues(ctx, 1, 1);  // the list of the indices alone
        if ((rc = packList(ctx, 1, 0, "subs", 4))) return rc;
        if ((rc = pushText(ctx, op == kOpExtractlistel ? "{}" : "()"))) return rc;
        if ((rc = appendNamedElement(ctx, typeId))) return rc;
    } else {
        return kErrInvalidFieldAccess;
    }
    // The object below the structure: a reference becomes its value.
    if (resolve && (descriptorAt(ctx, 1)[0] & kFlagVarRef)) {
        swapTop(ctx);
        rc = resolveTopReference(ctx);
        swapTop(ctx);
    }
    return rc;
}

// Code of the fragment that calls a class's subsasgn method with (object,
// subscript, value) in a frame of its own, over (reference, object,
// subscript, value): the result and the reference are then swapped and
// either stored (store) or returned for the setvarfromref that follows.
// The fragment is kept as a hidden function of the base library, made
// once per engine; its first instruction's unit offset is given out.
int subsasgnFragment(EngineContext* ctx, bool store, int64_t* outStart) {
    const char* name = store ? "_subsasgn_store" : "_subsasgn_keep";
    int64_t index = findFunctionEntry(ctx, name, -1, nullptr, 0, 0, 0, nullptr);
    if (index >= 0) {
        const FunctionEntry* e = getFunctionEntry(ctx, index);
        if (e != nullptr && e->code > 0) {
            *outStart = e->code + kCodeHeaderUnits;
            return 0;
        }
    }
    int64_t methodId = 0;
    if (int rc = internName(ctx, "subsasgn", 8, kMaxNameLength, &methodId)) return rc;
    if (index < 0) {
        if (int rc = defineFunctionEntry(ctx, name, -1, nullptr, 0, 0, 0, 0, 1, 0, &index)) return rc;
    }
    const int16_t code[] = {
        int16_t(kCodeNoNames | kCodeHidden), 0, 0, 0, 0,       // header
        kOpCall, int16_t(methodId), 3, 1,                      // method(object, S, value)
        kOpRolln, 2, 1,                                        // result below the reference
        store ? int16_t(kOpSetvarfromref) : int16_t(kOpNop),   //
        kOpRetexpr,
    };
    const int64_t units = int64_t(sizeof code / sizeof code[0]);
    const int64_t start = (ctx->codeEnd + 3) / 4 * 4;
    if (freeCodeUnits(ctx) < start - ctx->codeEnd + units) return kErrCodeOverflow;
    std::memcpy(ctx->codeBase + start, code, sizeof code);
    ctx->codeEnd = start + units;
    FunctionEntry* entry = getFunctionEntry(ctx, index);
    if (entry == nullptr) return kErrIllegal;
    entry->code = start;
    *outStart = start + kCodeHeaderUnits;
    return 0;
}

// The native method `method` of the builtin class `kind` that accepts
// nargin inputs and nargout outputs; null when there is none.
// The search itself: the first matching record in table order, its table
// and position in *outTable, *outRecord.
const BuiltinRecord* searchNativeMethod(EngineContext* ctx, int64_t kind, const char* method,
                                        int64_t nargin, int64_t nargout, int64_t* outTable,
                                        int64_t* outRecord) {
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& table = ctx->tableList[t];
        for (int64_t r = 0; r < table.recordCount; ++r) {
            const BuiltinRecord& rec = table.table[r];
            if (rec.function == nullptr || rec.classBinding == 0) continue;
            if (builtinClassId(t, rec.classBinding) != kind) continue;
            if (rec.minNargin > nargin || (rec.maxNargin <= 63 && rec.maxNargin < nargin)) continue;
            if (nargout < 0 ? rec.minNargout >= 2
                            : (rec.minNargout > nargout || (rec.maxNargout <= 63 && rec.maxNargout < nargout))) {
                continue;
            }
            if (std::strncmp(rec.name, method, kMaxNameLength) != 0) continue;
            *outTable = t;
            *outRecord = r;
            return &rec;
        }
    }
    *outTable = -1;
    *outRecord = -1;
    return nullptr;
}

const BuiltinRecord* findNativeMethod(EngineContext* ctx, int64_t kind, const char* method,
                                      int64_t nargin, int64_t nargout) {
    if (kind <= kKindPendingNamed) return nullptr;
    // The answer is remembered per class, name and counts: a method call
    // in a loop then costs one comparison of the name instead of a walk
    // over every registered record.
    auto& lookup = ctx->methodLookup;
    uint64_t hash = uint64_t(kind) * 0x9E3779B97F4A7C15ull ^ uint64_t(nargin) * 31 ^
                    uint64_t(nargout + 1) * 7;
    for (int i = 0; i < kMaxNameLength && method[i] != '\0'; ++i) {
        hash = (hash ^ uint8_t(method[i])) * 0x100000001B3ull;
    }
    auto& way = lookup.ways[(hash >> 29) % (sizeof lookup.ways / sizeof lookup.ways[0])];
    if (way.generation == lookup.generation + 1 && way.kind == kind && way.nargin == nargin &&
        way.nargout == nargout && std::strncmp(way.name, method, kMaxNameLength) == 0) {
        if (way.table < 0) return nullptr;
        if (way.table < ctx->tableCount &&
            way.record < ctx->tableList[way.table].recordCount) {
            return &ctx->tableList[way.table].table[way.record];
        }
    }
    int64_t table = -1;
    int64_t record = -1;
    const BuiltinRecord* found = searchNativeMethod(ctx, kind, method, nargin, nargout, &table,
                                                    &record);
    way.generation = lookup.generation + 1;
    way.kind = kind;
    way.nargin = nargin;
    way.nargout = nargout;
    way.table = table;
    way.record = record;
    std::memset(way.name, 0, sizeof way.name);
    for (int i = 0; i < kMaxNameLength && i < int(sizeof way.name) && method[i] != '\0'; ++i) {
        way.name[i] = method[i];
    }
    return found;
}

}  // namespace

int buildSubsrefStruct(EngineContext* ctx, const CodeUnit* ip) { return buildSubsStruct(ctx, ip, true); }

int prepareEndArguments(EngineContext* ctx, const CodeUnit* ip) {
    const int64_t depth = ip[1];
    if (depth < 0 || depth >= stackValueCount(ctx)) return kErrIllegal;
    if (int rc = duplicateValues(ctx, depth, 1)) return rc;
    if (int rc = resolveTopReference(ctx)) return rc;
    if (int rc = pushRealScalar(ctx, double(ip[2]))) return rc;
    return pushRealScalar(ctx, double(ip[3]));
}

bool runOverloadFallback(EngineContext* ctx, const CodeUnit* ip, int code, int* outCode) {
    *outCode = code;
    if (ip == nullptr || !isOverloadableError(code)) return false;
    const CodeUnit op = ip[0];
    const int64_t length = getInstructionLength(ip);
    char method[kMaxNameLength + 1] = {};
    int64_t nargin = 0, nargout = 0, depth = 0;
    Form form = Form::None;
    bool isDisplay = false;
    switch (op) {
    case kOpShowvar:
    case kOpSetshowvar:
    case kOpShowwithvarname:
        std::strcpy(method, "disp");
        nargin = 1;
        form = Form::Plain;
        isDisplay = true;
        break;
    case kOpShow: {
        int64_t in = 0, out = 0;
        if (!decodeInlineCounts(ip, &in, &out)) return false;
        std::strcpy(method, "disp");
        nargin = in;
        form = Form::Plain;
        isDisplay = true;
        break;
    }
    case kOpExtractfield:
    case kOpExtractindfield:
    case kOpExtractlistel:
        if (ip[length] == kOpSetvarfromref) {
            form = Form::IndexWrite;
        } else {
            std::strcpy(method, "subsref");
            nargin = 2;
            nargout = 1;
            form = Form::IndexRead;
        }
        depth = op == kOpExtractfield ? 0 : op == kOpExtractindfield ? 1 : ip[1] - colonsAmong(ip[1], uint32_t(uint16_t(ip[2])));
        break;
    case kOpExtractmat:
    case kOpGetvarindfromref:
        std::strcpy(method, "subsref");
        nargin = 2;
        nargout = ip[3];
        form = Form::IndexRead;
        depth = ip[1] - colonsAmong(ip[1], uint32_t(uint16_t(ip[2])));
        break;
    case kOpGetexprbeg:
    case kOpGetexprend:
    case kOpGetexprmatrixrow:
    case kOpGetexprmatrixcol: {
        static const char* const names[] = {"beginning", "end", "matrixrow", "matrixcol"};
        std::strcpy(method, names[op - kOpGetexprbeg]);
        nargin = 3;
        nargout = 1;
        form = Form::EndValue;
        depth = ip[1];
        break;
    }
    case kOpSetvarindfromref:
        form = Form::IndexWrite;
        break;
    default:
        if (op >= kFirstNativeOpcode) {
            int64_t t = 0, r = 0;
            const BuiltinRecord* record = findBuiltinByIndex(ctx, op - kFirstNativeOpcode, &t, &r);
            if (record == nullptr) return false;
            std::memcpy(method, record->name, kMaxNameLength);
            nargin = ip[1];
            nargout = ip[2];
            form = Form::Plain;
        } else if (op >= 0) {
            const OpcodeInfo& info = kOpcodeInfo[op];
            if (info.io == kIoNone) return false;
            getOpcodeName(ctx, op, 0, method);
            method[kMaxNameLength] = '\0';
            const int64_t in = (info.io >> 4) & 15;
            const int64_t out = info.io & 15;
            int64_t next = 1;
            nargin = in == kIoCountOperand ? ip[next++] : in;
            nargout = out == kIoCountOperand ? ip[next] : out;
            form = Form::Plain;
        }
    }
    if (form == Form::IndexWrite) {
        // (value, reference, subscripts) -> a fragment over (reference,
        // object, subscript structure, value) that calls subsasgn.
        depth = op == kOpExtractfield ? 0 : op == kOpExtractindfield ? 1
                                          : ip[1] - colonsAmong(ip[1], uint32_t(uint16_t(ip[2])));
        if (depth < 0 || depth + 1 >= stackValueCount(ctx)) return false;
        const int64_t classId = classAtDepth(ctx, depth);
        if (!(descriptorAt(ctx, depth)[0] & kFlagVarRef)) return false;
        // A builtin-class object is assigned through its native subsasgn
        // method (the fragment's call by name dispatches on its class).
        if (classId == 0 && findNativeMethod(ctx, kindAtDepth(ctx, depth), "subsasgn", 3, 1) == nullptr) {
            return false;
        }
        const bool store = op == kOpSetvarindfromref;
        int64_t start = 0;
        int rc = subsasgnFragment(ctx, store, &start);
        if (rc == 0) rc = buildSubsStruct(ctx, ip, false);
        if (rc == 0) rc = duplicateValues(ctx, 1, 1);
        if (rc == 0) rc = resolveTopReference(ctx);
        if (rc != 0) {
            *outCode = rc;
            return false;
        }
        swapTop(ctx);
        rollValues(ctx, 4, 1);
        const Word* frame = currentFrame(ctx);
        const int64_t library = frame && frame[kFrameLibraryContext] > 0 ? frame[kFrameLibraryContext] : 0;
        setCodePosition(ctx, ip + length);
        CodePosition back{};
        saveCodePosition(ctx, &back);
        rc = enterFunction(ctx, &back, nullptr, library, 0, store ? 0 : 2, 4, 0, 0, 0);
        if (rc != 0) {
            *outCode = rc;
            return false;
        }
        ctx->codePosition.areaKind = kAreaCode;
        ctx->codePosition.offset = start * 2;
        return true;
    }
    if (form == Form::None || method[0] == '\0') return false;
    if (form == Form::Plain && (nargin < 0 || nargin > stackValueCount(ctx))) return false;
    if (form != Form::Plain && (depth < 0 || depth >= stackValueCount(ctx))) return false;

    // 1. A user-class object.
    int64_t classId = 0;
    if (form == Form::Plain) {
        for (int64_t i = nargin - 1; i >= 0 && classId == 0; --i) classId = classAtDepth(ctx, i);
    } else {
        classId = classAtDepth(ctx, depth);
    }
    const Word* frame = currentFrame(ctx);
    const int64_t library = frame && frame[kFrameLibraryContext] > 0 ? frame[kFrameLibraryContext] : 0;
    if (classId != 0) {
        setCodePosition(ctx, ip + length);
        int rc = 0;
        if (form == Form::IndexRead) {
            rc = buildSubsrefStruct(ctx, ip);
            nargout = 1;
        } else if (form == Form::EndValue) {
            rc = prepareEndArguments(ctx, ip);
        }
        if (rc == 0) rc = callFunctionByName(ctx, method, library, nargin, nargout, 1, 0, 1);
        if (rc == 0) return true;
        if (rc == kErrUndefFunOrVar && isDisplay && nargin == 1) {
            // A class without a disp method gets the default display.
            rc = displayValue(ctx, kFdStdout);
            if (rc == 0) {
                setErrorMessage(ctx, 0, nullptr, 0, 0);
                return true;
            }
        }
        if (rc == kErrUndefFunOrVar) {
            // No such method: the instruction's own message goes with it.
            setErrorMessage(ctx, 0, nullptr, 0, 0);
            rc = kErrUndefFun;
        }
        *outCode = rc;
        setMethodLocation(ctx, classId, method);
        return false;
    }
    // 2. The kind of the operands.
    int64_t kind = 0;
    if (form == Form::Plain) {
        for (int64_t i = nargin - 1; i >= 0 && kind == 0; --i) kind = kindAtDepth(ctx, i);
    } else {
        kind = kindAtDepth(ctx, depth);
    }
    // 3. Integer, char and logical operands refused by the instruction are
    // retried as doubles. Singles stay single (an instruction that refuses
    // them refuses them), and an instruction that failed for a missing or
    // private field is not retried: converting its operands cannot help.
    if (kind >= kKindNumeric && kind <= kKindLogical && form == Form::Plain &&
        code != kErrUndefField && code != kErrInvalidFieldAccess) {
        bool converted = false;
        int rc = 0;
        for (int64_t i = 0; i < nargin && rc == 0; ++i) {
            if (!isIntegerCharOrLogical(ctx, i)) continue;
            uint8_t one = 0;
            rc = convertToFloat(ctx, i, 0, &one);
            if (one) converted = true;
        }
        if (converted) {
            setCodePosition(ctx, ip);
            return true;
        }
        if (rc != 0 && rc != kErrWrongType) {
            *outCode = rc;
            return false;
        }
    }
    if (kind == 0) return false;
    // 4. A native method of a builtin class.
    const BuiltinRecord* found = findNativeMethod(ctx, kind, method, nargin, nargout);
    const int64_t foundClass = kind;
    if (found == nullptr) return false;
    setCodePosition(ctx, ip + length);
    ctx->currentClassId = foundClass;
    int rc = 0;
    if (form == Form::IndexRead) {
        rc = buildSubsrefStruct(ctx, ip);
        nargout = 1;
    } else if (form == Form::EndValue) {
        rc = prepareEndArguments(ctx, ip);
    }
    if (rc == 0) {
        const BuiltinFn fn = reinterpret_cast<BuiltinFn>(found->function);
        rc = invokeBuiltin(ctx, fn, found->name, nargin, nargout,
                           found->data != 0 ? found->data : ctx->defaultHookData, true);
    }
    if (rc == 0) return true;
    *outCode = rc;
    return false;
}

}  // namespace zem
