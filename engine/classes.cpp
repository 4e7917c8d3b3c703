// Class names of values and the class opcodes.

#include "engine/classes.h"

#include <cstring>

#include "builtins/io/fd.h"
#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "engine/index.h"
#include "engine/inline_ops.h"
#include "engine/interp.h"
#include "engine/variables.h"

namespace zem {

namespace {

// The first word of a descriptor holds the kind flags, the second the number of data words and the
// third the kind or class id. Record headers inside lists and objects start with the same three
// words, so these helpers work on both.
inline Word flagsOf(const Word* d) { return d[0] & kKindFlagMask; }
inline bool isListLike(const Word* d) { return flagsOf(d) == kFlagList; }
// A list kind outside 0..kListSequence counts as a class id, which is how an object differs from a
// plain list, cell or structure. Negative kinds are ids of class names in the name table.
inline bool isObjectKind(Word k) { return k < 0 || k > kListSequence; }
inline bool isObjectValue(const Word* d) { return isListLike(d) && isObjectKind(d[2]); }

// Returns true in each case so that callers can set both outputs and report success in one return
// statement. Only the pointer is stored, so the text must outlive its use by the caller.
bool literal(const char* text, const char** outName, int64_t* outLength) {
    *outName = text;
    *outLength = int64_t(std::strlen(text));
    return true;
}

// The characters of the char array at depth narrowed to bytes (at most
// capacity); false when it is not a char array.
bool narrowChars(EngineContext* ctx, int64_t depth, char* buffer, int64_t capacity,
                 int64_t* outLength) {
    if (!isChar(ctx, depth)) return false;
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (getWideString(ctx, depth, &chars, &length) != 0) return false;
    *outLength = length;
    // At most capacity characters are copied, yet outLength reports the full length. Callers must
    // compare it with their buffer size before using the bytes, which get no NUL. Only the low
    // byte of a character is kept: 0x0141 becomes 0x41.
    for (int64_t i = 0; i < length && i < capacity; ++i) buffer[i] = char(chars[i] & 0xFF);
    return true;
}

}  // namespace

// Answers from the descriptor flags first, then from the kind, and for numeric arrays from the
// type code in the first data word. False means that the value has no class name, and the outputs
// are then unset. For objects the name points into the name pool, so copy it before anything is
// pushed.
bool getClassNameAt(EngineContext* ctx, int64_t depth, const char** outName, int64_t* outLength) {
    const Word* d = descriptorAt(ctx, depth);
    const Word flags = flagsOf(d);
    if (flags == 0) return literal("double", outName, outLength);
    if (flags == kFlagTyped) {
        const Word kind = d[2];
        // The type code sits in the first data word, so it may be read only when there is at least
        // one.
        if (kind == kKindNumeric && d[1] >= 1) {
            switch (valueData(ctx, depth)[0]) {
            case kCodeDouble:
            case kCodeComplexDouble: return literal("double", outName, outLength);
            case kCodeSingle:
            case kCodeComplexSingle: return literal("single", outName, outLength);
            case kCodeInt8: return literal("int8", outName, outLength);
            case kCodeInt16: return literal("int16", outName, outLength);
            case kCodeInt32: return literal("int32", outName, outLength);
            case kCodeInt64: return literal("int64", outName, outLength);
            case kCodeUint8: return literal("uint8", outName, outLength);
            case kCodeUint16: return literal("uint16", outName, outLength);
            case kCodeUint32: return literal("uint32", outName, outLength);
            case kCodeUint64: return literal("uint64", outName, outLength);
            default: return literal("binary", outName, outLength);
            }
        }
        if (kind == kKindChar) return literal("char", outName, outLength);
        if (kind == kKindLogical) return literal("logical", outName, outLength);
        if (kind == kKindInline) return literal("inline", outName, outLength);
        if (kind == kKindFunctionRef) return literal("funref", outName, outLength);
        if (kind == kKindNull) return literal("null", outName, outLength);
        // Kinds above kKindPendingNamed are looked up by getClassName; one without a name is
        // reported as "binary".
        if (kind > kKindPendingNamed) {
            const char* name = getClassName(ctx, kind);
            if (name != nullptr) return literal(name, outName, outLength);
        }
        return literal("binary", outName, outLength);
    }
    if (flags == kFlagList) {
        switch (d[2]) {
        case kListPlain: return literal("list", outName, outLength);
        case kListStruct: return literal("struct", outName, outLength);
        case kListCell: return literal("cell", outName, outLength);
        case kListStructArray: return literal("structarray", outName, outLength);
        case kListSequence: return false;
        default: {
            // Positive kinds past the built-in list kinds have no entry to look up here, although
            // isObjectKind accepts them. The remaining kinds are taken as name ids.
            if (d[2] > kListSequence) return false;
            const char* text = nullptr;
            int64_t length = 0;
            if (getNameText(ctx, d[2], &text, &length) != 0) return false;
            *outName = text;
            *outLength = length;
            return true;
        }
        }
    }
    return literal("binary", outName, outLength);
}

bool getValueClassName(EngineContext* ctx, const char** outName, int64_t* outLength) {
    return getClassNameAt(ctx, 0, outName, outLength);
}

// With one argument, replaces the value by its class name. With more, builds an object from a
// structure, a class name and optional parent objects. For nargin 4 the structure lies at depth 3,
// the name at depth 2, the first parent at depth 1 and the second at depth 0.
int classOp(EngineContext* ctx, int64_t nargin) {
    if (nargin < 1 || nargin > stackValueCount(ctx)) return kErrIllegal;
    if (nargin == 1) {
        const char* name = nullptr;
        int64_t length = 0;
        char copy[kMaxNameLength + 16];
        if (!getValueClassName(ctx, &name, &length)) {
            name = "???";
            length = 3;
        }
        if (length > int64_t(sizeof copy)) length = int64_t(sizeof copy);
        std::memcpy(copy, name, size_t(length));  // the pool may move on push
        if (int rc = pushCString(ctx, length, copy)) return rc;
        // The name was pushed above the argument, so the value to remove is the one at depth 1.
        dropValues(ctx, 1, 1);
        return 0;
    }
    const int64_t parents = nargin - 2;
    const Word* sd = descriptorAt(ctx, nargin - 1);
    if (!isListLike(sd)) return kErrWrongType47;
    char name[kMaxNameLength];
    int64_t length = 0;
    if (!narrowChars(ctx, nargin - 2, name, kMaxNameLength, &length)) return kErrWrongType;
    if (length > kMaxNameLength) return kErrNameTooLong;
    int64_t id = 0;
    if (int rc = internName(ctx, name, length, kMaxNameLength, &id)) return rc;
    // Parents: objects whose class is not yet a field of the structure.
    Word* sdata = valueData(ctx, nargin - 1);
    // Size of the new object: the structure's own words plus, for each parent, a record header and
    // the parent's data. A structure of 10 words with one parent of 6 needs 16 words and one
    // header.
    int64_t words = descriptorAt(ctx, nargin - 1)[1];
    for (int64_t k = 0; k < parents; ++k) {
        const Word* pd = descriptorAt(ctx, k);
        if (!isObjectValue(pd)) return kErrNonObjectArg;
        // Walks the structure's records; word 1 of a header gives the data size and so the
        // distance to the next record, word 3 the field's name id. A field already named like the
        // parent's class is refused, because the parent is stored under that name.
        for (int64_t at = 0; at < descriptorAt(ctx, nargin - 1)[1];
             at += kRecordHeaderWords + sdata[at + 1]) {
            if (sdata[at + 3] == pd[2]) return kErrUndefField;
        }
        words += kRecordHeaderWords + pd[1];
    }
    // Both room checks come before the first write, so on failure the arguments are still intact
    // on the stack.
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (!dataRoom(ctx, words)) return kErrDataOverflow;
    // The object is assembled above the current data top while the arguments stay below as
    // sources. They are dropped only once the new descriptor is in place.
    Word* out = ctx->dataBase + ctx->dataTop;
    int64_t p = 0;
    for (int64_t k = parents - 1; k >= 0; --k) {  // the first parent first
        const Word* pd = descriptorAt(ctx, k);
        out[p] = pd[0];
        out[p + 1] = pd[1];
        out[p + 2] = pd[2];
        // The class id serves as both kind and field name. superclassesOp recognises a parent by
        // these two words being equal, and isaOp finds it by name.
        out[p + 3] = pd[2];
        std::memcpy(out + p + kRecordHeaderWords, valueData(ctx, k), size_t(pd[1]) * 8);
        p += kRecordHeaderWords + pd[1];
    }
    const Word* s = descriptorAt(ctx, nargin - 1);
    std::memcpy(out + p, sdata, size_t(s[1]) * 8);
    p += s[1];
    ctx->dataTop += p;
    Word* nd = ctx->descriptorBase + ctx->descriptorTop;
    nd[0] = kFlagList;
    nd[1] = p;
    nd[2] = id;
    ctx->descriptorTop += 3;
    // Removes the nargin arguments from beneath the new object, which stays on top.
    dropValues(ctx, 1, nargin);
    return 0;
}

int isobjectOp(EngineContext* ctx) {
    if (stackValueCount(ctx) < 1) return kErrIllegal;
    // The answer is taken before the pop because the descriptor pointer refers to the stack slot
    // being released.
    const bool b = isObjectValue(descriptorAt(ctx, 0));
    popValue(ctx);
    return pushLogicalScalar(ctx, b ? 1 : 0);
}

int isnullOp(EngineContext* ctx) {
    if (stackValueCount(ctx) < 1) return kErrIllegal;
    const Word* d = descriptorAt(ctx, 0);
    const bool b = flagsOf(d) == kFlagTyped && d[2] == kKindNull;
    popValue(ctx);
    return pushLogicalScalar(ctx, b ? 1 : 0);
}

// Expects the class name on top and the value at depth 1. Objects are matched by name id against
// their own class and their parents; other values by the group names "numeric", "integer", "float"
// and "cell", then by exact class name.
int isaOp(EngineContext* ctx) {
    if (stackValueCount(ctx) < 2) return kErrIllegal;
    char s[kMaxNameLength + 1];
    int64_t length = 0;
    if (!isChar(ctx, 0)) return kErrWrongType;
    {
        uint16_t* chars = nullptr;
        getWideString(ctx, 0, &chars, &length);
        // Copies at most kMaxNameLength + 1 characters but leaves length unshortened, so an
        // overlong name cannot match by its beginning.
        for (int64_t i = 0; i < length && i <= kMaxNameLength; ++i) s[i] = char(chars[i] & 0xFF);
    }
    const Word* v = descriptorAt(ctx, 1);
    bool result = false;
    auto is = [&](const char* text) {
        // The length is compared first, which keeps memcmp within the short literal.
        return length == int64_t(std::strlen(text)) && std::memcmp(s, text, size_t(length)) == 0;
    };
    if (length == 0) {
        result = false;
    } else if (isObjectValue(v)) {
        // findName gives 0 for a name that is not in the table, and no object can be of such a
        // class. The lookup does not add the name.
        const int64_t id = length <= kMaxNameLength ? findName(ctx, s, length) : 0;
        if (id == 0) {
            result = false;
        } else if (id == v[2]) {
            result = true;
        } else {
            int64_t position = 0, size = 0;
            // Parents are stored as fields named by their class id, so a field lookup with that id
            // finds an inherited class; 0 means found.
            result = findNamedItem(ctx, valueData(ctx, 1), v[1], v[2], id, &position, &size) == 0;
        }
    } else {
        const Word flags = flagsOf(v);
        // An array without data words gets code 0 instead of a read past its data.
        const Word code = flags == kFlagTyped && v[1] >= 1 ? valueData(ctx, 1)[0] : 0;
        const bool typedArray = flags == kFlagTyped && v[2] >= kKindNumeric && v[2] <= kKindLogical;
        if (is("numeric")) {
            result = flags == 0 || (flags == kFlagTyped && v[2] == kKindNumeric);
        } else if (is("integer")) {
            // Decided by exclusion: a typed array whose code is none of the four floating ones. A
            // plain double has flags 0, is no typed array, and so is "float" but not "integer".
            result = typedArray && code != kCodeDouble && code != kCodeComplexDouble &&
                     code != kCodeSingle && code != kCodeComplexSingle;
        } else if (is("float")) {
            // The range test relies on the four floating codes being numbered from kCodeDouble up
            // to kCodeComplexSingle.
            result = flags == 0 || (flags == kFlagTyped && v[2] == kKindNumeric && code >= kCodeDouble &&
                                    code <= kCodeComplexSingle);
        } else if (is("cell")) {
            // Wider than the class name: a plain list answers true for "cell" too, although
            // getClassNameAt calls it "list".
            result = isListLike(v) && (v[2] == kListPlain || v[2] == kListCell);
        } else {
            const char* name = nullptr;
            int64_t n = 0;
            result = getClassNameAt(ctx, 1, &name, &n) && n == length && std::memcmp(name, s, size_t(n)) == 0;
        }
    }
    dropValues(ctx, 0, 2);
    return pushLogicalScalar(ctx, result ? 1 : 0);
}

// Lists the methods of the class named on top. With nargout 1 they are returned as a list of
// names; otherwise they are printed one per line, and a void value is pushed when nargout is
// negative.
int methodsOp(EngineContext* ctx, int64_t nargout) {
    if (stackValueCount(ctx) < 1) return kErrIllegal;
    if (!isChar(ctx, 0)) return kErrWrongType;
    char s[256];
    int64_t length = 0;
    narrowChars(ctx, 0, s, int64_t(sizeof s), &length);
    // narrowChars reports the full length, so it is cut to what the buffer holds before the text
    // is printed.
    if (length > int64_t(sizeof s)) length = int64_t(sizeof s);
    popValue(ctx);
    // A name that is empty, too long or not in the table gives id 0 and takes the branch for
    // classes without methods.
    const int64_t id = length > 0 && length <= kMaxNameLength ? findName(ctx, s, length) : 0;
    if (id == 0) {
        if (nargout == 1) return pushEmptyList(ctx);
        static const char kPrefix[] = "No method for class ";
        writeToFd(ctx, kFdStdout, kPrefix, int64_t(sizeof kPrefix) - 1);
        writeToFd(ctx, kFdStdout, s, length);
        writeToFd(ctx, kFdStdout, "\n", 1);
        return nargout < 0 ? pushVoid(ctx) : 0;
    }
    int64_t count = 0;
    for (int64_t i = 0; i < ctx->functionCount; ++i) {
        const FunctionEntry& e = functionEntries(ctx)[i];
        if (!isFunctionKind(e) || e.classId != id) continue;
        // Private methods are listed only while private functions are visible to the caller.
        if ((e.library & kEntryPrivateBit) && !ctx->privateVisible) continue;
        const char* text = nullptr;
        int64_t n = 0;
        if (getNameText(ctx, e.kindName, &text, &n) != 0) continue;
        if (nargout == 1) {
            char copy[kMaxNameLength + 1];
            if (n > kMaxNameLength) n = kMaxNameLength;
            // Copied first because pushing may move the name pool that text points into.
            std::memcpy(copy, text, size_t(n));
            if (int rc = pushCString(ctx, n, copy)) {
                // Takes back the names pushed so far, so that a failure leaves no partial result
                // on the stack.
                dropValues(ctx, 0, count);
                return rc;
            }
            ++count;
        } else {
            writeToFd(ctx, kFdStdout, text, n);
            writeToFd(ctx, kFdStdout, "\n", 1);
        }
    }
    if (nargout == 1) return packList(ctx, count, 0, nullptr, 0);
    return nargout < 0 ? pushVoid(ctx) : 0;
}

// Replaces the object on top by a list of its parents' class names. Each name is pushed above the
// object during the walk, then all are packed into one list.
int superclassesOp(EngineContext* ctx) {
    if (stackValueCount(ctx) < 1) return kErrIllegal;
    const Word* d = descriptorAt(ctx, 0);
    if (!isObjectValue(d)) return kErrWrongType47;
    const int64_t words = d[1];
    int64_t count = 0;
    for (int64_t at = 0; at < words;) {
        // The object sinks by one with each name pushed: after two names it is at depth 2. Its
        // address is therefore worked out anew for each record.
        const Word* r = valueData(ctx, count) + at;  // the object lies below the names pushed
        // Computed before any push, since r may no longer be valid afterwards.
        const int64_t next = at + kRecordHeaderWords + r[1];
        // The mark of a parent as classOp writes it: an object record whose field name equals its
        // class id. An ordinary field holding an object has a different name and is passed over.
        if (isListLike(r) && r[3] != 0 && r[2] == r[3] && isObjectKind(r[2])) {
            const char* text = nullptr;
            int64_t n = 0;
            if (int rc = getNameText(ctx, r[2], &text, &n)) {
                dropValues(ctx, 0, count);
                return rc;
            }
            char copy[kMaxNameLength + 1];
            if (n > kMaxNameLength) n = kMaxNameLength;
            std::memcpy(copy, text, size_t(n));
            if (int rc = pushCString(ctx, n, copy)) {
                dropValues(ctx, 0, count);
                return rc;
            }
            ++count;
        } else if (r[3] == 0 && !isListLike(r)) {
            dropValues(ctx, 0, count);
            return kErrInvalidKey;
        }
        at = next;
    }
    if (int rc = packList(ctx, count, 0, nullptr, 0)) {
        dropValues(ctx, 0, count);
        return rc;
    }
    dropValues(ctx, 1, 1);
    return 0;
}

// Records that the class of the running method ranks above (superior 1) or below (0) the named
// classes. The names go as a list into free code space, and a function table entry points to it.
// Neither is claimed until all names are accepted, so an early error return leaves the table and
// codeEnd as they were.
int classRelationOp(EngineContext* ctx, int64_t nargin, uint8_t superior) {
    if (nargin < 0 || nargin > stackValueCount(ctx)) return kErrIllegal;
    const Word* frame = currentFrame(ctx);
    const int64_t classId = frame ? frame[kFrameClassContext] : 0;
    if (classId == 0) return kErrNotInMethod;
    if (nargin == 0) return 0;
    if (ctx->functionCount >= ctx->functionCapacity) growFunctionTable(ctx);
    // Tested again because growing the table may not have made room.
    if (ctx->functionCount >= ctx->functionCapacity) return kErrTooManyUserFun;
    // Rounds up to a multiple of 4 code units: 13 becomes 16, and 16 stays 16.
    const int64_t start = (ctx->codeEnd + 3) / 4 * 4;
    // Counts the padding, one unit per class id and one for the count. With codeEnd 13 and two
    // names that is 3 + 2 + 1 = 6 units.
    if (freeCodeUnits(ctx) < (start - ctx->codeEnd) + nargin + 1) return kErrCodeOverflow;
    uint16_t* list = reinterpret_cast<uint16_t*>(ctx->codeBase) + start;
    for (int64_t k = 0; k < nargin; ++k) {
        // The first argument lies deepest, so the list keeps the order of the call: with nargin 3,
        // k = 0 reads depth 2.
        const int64_t depth = nargin - 1 - k;
        char name[kMaxNameLength];
        int64_t length = 0;
        if (!narrowChars(ctx, depth, name, kMaxNameLength, &length)) return kErrWrongType;
        if (length > kMaxNameLength) return kErrNameTooLong;
        int64_t id = 0;
        if (int rc = internName(ctx, name, length, kMaxNameLength, &id)) return rc;
        // Taken again from codeBase after interning, so that a moved code area does not leave a
        // stale pointer.
        list = reinterpret_cast<uint16_t*>(ctx->codeBase) + start;
        list[1 + k] = uint16_t(int16_t(id));
    }
    list[0] = uint16_t(nargin);
    // Repeating a declaration adds nothing: an entry of the same class and direction with the same
    // ids in the same order ends the call. The scratch list is then abandoned, as codeEnd was not
    // advanced.
    for (int64_t i = 0; i < ctx->functionCount; ++i) {
        const FunctionEntry& e = functionEntries(ctx)[i];
        if (e.kindName != kEntryRelation || e.library != classId || e.classId != (superior ? 1 : 0)) continue;
        const uint16_t* other = getRelationClassList(ctx, e);
        if (other != nullptr && other[0] == list[0] &&
            std::memcmp(other + 1, list + 1, size_t(nargin) * 2) == 0) {
            dropValues(ctx, 0, nargin);
            return 0;
        }
    }
    // Relation entries reuse the function fields: library holds the declaring class, classId the
    // direction and code the start of the list. Code that scans the table must check kindName
    // before reading them.
    FunctionEntry& entry = functionEntries(ctx)[ctx->functionCount];
    entry.kindName = kEntryRelation;
    entry.library = classId;
    entry.code = start;
    entry.classId = superior ? 1 : 0;
    ++ctx->functionCount;
    ++ctx->callLookup.generation;  // remembered call look-ups are stale
    // Claims the padding and the list; until here later code could have overwritten them.
    ctx->codeEnd = start + nargin + 1;
    dropValues(ctx, 0, nargin);
    return 0;
}

namespace {

// Shared by all class opcodes, passing on only the counts an operation uses. Error codes go back
// unchanged.
int classHandler(EngineContext* ctx, int64_t opcode, int64_t nargin, int64_t nargout) {
    switch (opcode) {
    case kOpClass: return classOp(ctx, nargin);
    case kOpIsobject: return isobjectOp(ctx);
    case kOpIsa: return isaOp(ctx);
    case kOpMethods: return methodsOp(ctx, nargout);
    case kOpSuperclasses: return superclassesOp(ctx);
    case kOpInferiorto: return classRelationOp(ctx, nargin, 0);
    case kOpSuperiorto: return classRelationOp(ctx, nargin, 1);
    case kOpIsnull: return isnullOp(ctx);
    default: return kErrIllegal;
    }
}

}  // namespace

// Ties each class opcode to classHandler. A new opcode needs both an entry here and a case there;
// with the entry alone it would end in kErrIllegal.
void installClassBuiltins() {
    static const InlineOpEntry kEntries[] = {
        {kOpClass, &classHandler},     {kOpIsobject, &classHandler},
        {kOpIsa, &classHandler},       {kOpMethods, &classHandler},
        {kOpSuperclasses, &classHandler}, {kOpInferiorto, &classHandler},
        {kOpSuperiorto, &classHandler}, {kOpIsnull, &classHandler},
    };
    installInlineOps(kEntries, int64_t(sizeof kEntries / sizeof kEntries[0]));
}

}  // namespace zem
