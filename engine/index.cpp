// Indexed reads of values and variables, subsref, and the bounds pushed by
// beginning, end, matrixrow and matrixcol.

#include "engine/index.h"

#include <cstring>

#include "compiler/opcodes.h"
#include "engine/assign.h"
#include "engine/calls.h"
#include "engine/raise.h"
#include "engine/subscripts.h"
#include "engine/variables.h"

namespace zem {

namespace {

// Word 0 of a descriptor carries other flags besides the kind, so kinds are compared only after
// masking. A masked result of 0 is the plain double matrix, the case replaceTopByScalar builds.
inline Word flagsOf(const Word* d) { return d[0] & kKindFlagMask; }
inline bool isListLike(const Word* d) { return flagsOf(d) == kFlagList; }
inline bool isFunctionValue(const Word* d) {
    return flagsOf(d) == kFlagTyped && (d[2] == kKindInline || d[2] == kKindFunctionRef);
}

// Callers rule out 1 and -1 first, so the values that arrive here are 0 or below -1 (too few) and
// 2 or more (too many).
int outputCountError(int64_t nargout) {
    return nargout <= 1 ? kErrTooFewArgout : kErrTooManyArgout;
}

// The slot number a reference at depth names, for detailed messages.
int64_t referenceSlot(EngineContext* ctx, int64_t depth) {
    return valueData(ctx, depth)[kRefSlot];
}

// Re-raises the listed index and type errors with the variable's slot so that the message can name
// it. Other codes, 0 included, come back unchanged, with nothing raised.
int raiseForVariable(EngineContext* ctx, int code, int64_t slot) {
    switch (code) {
    case kErrIndexOutOfRange:
    case kErrBadIndexType:
    case kErrNonIntegerIndex:
    case kErrIncompSizeSel:
    case kErrWrongNumInd:
    case kErrIncompAsgnSize:
    case kErrWrongVarType:
        return raiseErrorDetailed(ctx, code, slot, 0, -1, nullptr);
    default:
        return code;
    }
}

// Turns the cell array on top into a list (its dims element removed).
void cellToList(EngineContext* ctx) {
    Word* d = descriptorAt(ctx, 0);
    // Does nothing unless the top is a cell with room for at least one record header, because
    // data[1] below is read from that header.
    if (!isListLike(d) || d[2] != kListCell || d[1] < kRecordHeaderWords) return;
    Word* data = valueData(ctx, 0);
    // The first item of a cell is its dims record: a header followed by data[1] words. The items
    // after it slide down over it, and since the two ranges can overlap this has to be memmove.
    const int64_t dimsWords = kRecordHeaderWords + data[1];
    const int64_t rest = d[1] - dimsWords;
    if (rest > 0) std::memmove(data, data + dimsWords, size_t(rest) * 8);
    // Lowering dataTop frees the words only because the value is the topmost one; a cell deeper in
    // the stack would need the values above it moved as well.
    ctx->dataTop -= dimsWords;
    d[1] = rest;
    d[2] = kListPlain;
}

// Moves the value at depth to the top and back.
void bringUp(EngineContext* ctx, int64_t depth) {
    if (depth > 0) rollValues(ctx, depth + 1, 1);
}
void sendDown(EngineContext* ctx, int64_t depth) {
    if (depth > 0) rollValues(ctx, depth + 1, depth);
}

// Dims of the value (or designated sub-value) at depth for the bound
// keywords. structZero: a structure counts as ndims 0.
int boundDims(EngineContext* ctx, int64_t depth, bool forRowColumn, int64_t* outNdims,
              int64_t* dims) {
    const Word* d = descriptorAt(ctx, depth);
    const Word* r = d;
    Word* data = valueData(ctx, depth);
    const bool reference = (d[0] & kFlagVarRef) != 0;
    // For a reference the descriptor describes only the reference words, so kind and dims are read
    // from the record it designates, whose data follow its header.
    if (reference) {
        Word* record = referencedRecord(ctx, depth);
        if (record == nullptr) return kErrIllegal;
        r = record;
        data = record + kRecordHeaderWords;
    }
    ArrayView v;
    if (arrayViewOf(r, data, &v)) {
        *outNdims = v.ndims;
        // The caller's dims buffer must hold every dimension; both callers pass kMaxArrayDims
        // entries.
        for (int64_t i = 0; i < v.ndims; ++i) dims[i] = v.dims[i];
        return 0;
    }
    if (isListLike(r)) {
        if (r[2] < kListPlain || r[2] > kListStructArray) {
            return reference ? raiseErrorDetailed(ctx, kErrWrongVarType, referenceSlot(ctx, depth), 0, -1, nullptr)
                             : kErrWrongVarType;
        }
        // Through a reference, the row and column keywords accept only a cell among the list
        // kinds, while begin and end go on to the shape lookup for the other kinds too.
        if (reference && forRowColumn && r[2] != kListCell) {
            return raiseErrorDetailed(ctx, kErrWrongVarType, referenceSlot(ctx, depth), 0, -1, nullptr);
        }
        // With ndims 0 no dimension takes part in pushIndexBound, so end comes out as 1 for a
        // referenced structure.
        if (reference && r[2] == kListStruct) {
            *outNdims = 0;
            return 0;
        }
        ContainerShape shape;
        if (!containerShapeOf(r, data, &shape)) return reference ? kErrIllegal : kErrWrongType;
        *outNdims = shape.ndims;
        for (int64_t i = 0; i < shape.ndims; ++i) dims[i] = shape.dims[i];
        return 0;
    }
    if (reference) return raiseErrorDetailed(ctx, kErrWrongVarType, referenceSlot(ctx, depth), 0, -1, nullptr);
    // A value without dims (null, function value, pending named access, ...).
    return kErrWrongType;
}

// Replaces the top `drop` values by the real double scalar x (they hold at
// least as many words and descriptors as it needs).
void replaceTopByScalar(EngineContext* ctx, int64_t drop, int64_t dropWords, double x) {
    // The deepest of the dropped values gives up its place to the result. With drop 3 and
    // dropWords 10, descriptorTop falls by 6 and dataTop by 9, and x lands in the first of those
    // ten words, so x must have been read before this call.
    ctx->descriptorTop -= 3 * (drop - 1);
    ctx->dataTop -= dropWords - 1;
    Word* d = ctx->descriptorBase + ctx->descriptorTop - 3;
    d[0] = 0;
    d[1] = 1;
    d[2] = 1;
    std::memcpy(ctx->dataBase + ctx->dataTop - 1, &x, 8);
}

}  // namespace

// Fast path for one or two real scalar subscripts into a real double matrix. A false return is no
// error: the stack is still untouched, and the caller goes on to the general path, which decides
// on the result or the error. Keep every test ahead of replaceTopByScalar, the only step that
// changes the stack.
bool readScalarElement(EngineContext* ctx, int64_t n, uint32_t colonMask, bool reference) {
    // Each descriptor is three words, so with n = 2 the value and its two indices need nine.
    if (colonMask != 0 || (n != 1 && n != 2) || ctx->descriptorTop < 3 * (n + 1)) return false;
    const Word* top = ctx->descriptorBase + ctx->descriptorTop;
    if (!isRealDoubleScalar(top - 3) || (n == 2 && !isRealDoubleScalar(top - 6))) return false;
    const Word* d = top - 3 * (n + 1);
    const Word* r = d;
    const Word* data = nullptr;
    if (reference) {
        if (!(d[0] & kFlagVarRef) || d[1] != kRefWords) return false;
        // Each scalar index takes one data word, so the reference words end n words below dataTop.
        r = designatedRecord(ctx, ctx->dataBase + ctx->dataTop - n - kRefWords);
        if (r == nullptr) return false;
        data = r + kRecordHeaderWords;
    } else {
        // d[1] is the value's length in words, which leads from its end, n words below dataTop,
        // back to its start.
        data = ctx->dataBase + ctx->dataTop - n - d[1];
    }
    // Any flag in word 0 means something other than a plain real matrix, and an empty matrix has
    // no element to read; both are left to the general path.
    if (r[0] != 0 || r[1] <= 0 || r[2] <= 0) return false;
    int64_t offset = 0;
    if (!scalarSubscriptOffset(ctx, n, r[1], r[2], &offset)) return false;
    // The general path converts the indices to int64 arrays (four more words
    // each) and pushes the element: where they would not fit, it decides.
    if (!frameHoldsValues(ctx, n + 1) || !descriptorRoom(ctx, 1) || !dataRoom(ctx, 4 * n + 1)) {
        return false;
    }
    double x = 0;
    std::memcpy(&x, data + offset, 8);
    // For a by-value matrix of 12 words and two indices, 3 values and 14 words are replaced by one
    // value of one word. For a reference d[1] is kRefWords, so the variable's own data are not
    // touched.
    replaceTopByScalar(ctx, n + 1, n + d[1], x);
    return true;
}

// Calls the function value below the n arguments with them: a comma list
// among them (c{:}, the field of a structure array) is given as its
// values, as in a call by name.
namespace {
// The function value itself is the first argument of feval, hence count + 1. With two arguments,
// one of them a comma list of three values, count becomes 4 and feval receives 5.
int callFunctionValue(EngineContext* ctx, int64_t library, int64_t n, int64_t nargout) {
    int64_t count = n;
    if (int rc = expandValueSequences(ctx, n, &count)) return rc;
    return feval(ctx, 0, library, count + 1, nargout, 1);
}
}  // namespace

// ---------------------------------------------------------------------------
// Reads

int indexValue(EngineContext* ctx, int64_t n, uint32_t colonMask, uint8_t callAllowed,
               int64_t library, int64_t nargout) {
    if (readScalarElement(ctx, n, colonMask, false)) return 0;
    int64_t nonColon = 0;
    uint8_t skipped = 0;
    if (int rc = checkIndexArguments(ctx, n, colonMask, &nonColon, 1, &skipped)) return rc;
    // Colons exist only as bits in colonMask and take no stack place, so the value is at depth
    // nonColon, not n. For A(:,2), n is 2, the mask is 1 and the value is at depth 1.
    const Word* d = descriptorAt(ctx, nonColon);
    ArrayView v;
    if (!skipped && arrayViewOf(d, valueData(ctx, nonColon), &v)) {
        if (n > kMaxIndexPositions) return kErrBadDim;
        if (int rc = copyByIndex(ctx, v, n, colonMask)) return rc;
        dropValues(ctx, 1, 1);
        return 0;
    }
    // A colon cannot be passed as an argument, so a call requires that every position has a value
    // on the stack.
    if (callAllowed && nonColon == n && isFunctionValue(d)) {
        return callFunctionValue(ctx, library, nonColon, nargout);
    }
    // A called function received nargout itself; a list read gives a single value, so only 1 and
    // -1 may pass.
    if (nargout != 1 && nargout != -1) return outputCountError(nargout);
    if (!skipped && isListLike(d) && d[2] >= kListPlain && d[2] <= kListStructArray) {
        if (n > kMaxIndexPositions) return kErrBadDim;
        const Word kind = d[2];
        // Whether a one-position read of a list or cell stays a list.
        bool asList = false;
        if (n == 1 && (kind == kListPlain || kind == kListCell)) {
            if (nonColon == 0) {
                asList = true;
            } else {
                // A logical index or a row index keeps the result a list, while a column or matrix
                // index does not: a 1-by-3 index has idata[2] equal to 1 and passes, a 3-by-1
                // index has 3 and fails. The test for four words guards the reads of idata[1] and
                // idata[2].
                const Word* id = descriptorAt(ctx, 0);
                const Word* idata = valueData(ctx, 0);
                asList = (flagsOf(id) == kFlagTyped && id[2] == kKindLogical) ||
                         (id[1] >= 4 && idata[1] == 2 && idata[2] <= 1);
            }
        }
        // One offset per element is pushed and moved between the value and the indices.
        // copyByIndex can then select offsets just as it selects numbers, with the same rules for
        // shape, colons and range errors.
        if (int rc = pushListElementOffsets(ctx, nonColon, 0)) return rc;
        sendDown(ctx, nonColon);
        ArrayView offsets;
        if (!arrayViewAt(ctx, nonColon, &offsets)) {
            dropValues(ctx, nonColon, 1);
            return kErrIllegal;
        }
        if (int rc = copyByIndex(ctx, offsets, n, colonMask)) {
            // Indices back on top of the value.
            dropValues(ctx, nonColon, 1);
            return rc;
        }
        // value, offsets, selected offsets
        if (int rc = gatherListElements(ctx, 2)) {
            // The indices are already used up here, so on failure the original value alone
            // remains.
            dropValues(ctx, 0, 2);
            return rc;
        }
        // This must come before the drop below, or at least while the result is on top, as
        // cellToList works on the top value only.
        if (asList) cellToList(ctx);
        dropValues(ctx, 1, 3);
        return 0;
    }
    return kErrWrongType47;
}

// Like indexValue, but the item below the indices is normally a reference, so elements are taken
// from the variable's record without first copying the whole variable. Errors that concern the
// variable are raised with its slot.
int getIndexedFromReference(EngineContext* ctx, int64_t library, int64_t n, uint32_t colonMask,
                            int64_t nargout) {
    if ((nargout == 1 || nargout == -1) && readScalarElement(ctx, n, colonMask, true)) {
        return 0;
    }
    int64_t nonColon = 0;
    uint8_t skipped = 0;
    if (int rc = checkIndexArguments(ctx, n, colonMask, &nonColon, 1, &skipped)) {
        // The check can fail before it is known that a value lies below the indices, so the depth
        // is tested before the descriptor is read.
        if (nonColon < stackValueCount(ctx) && (descriptorAt(ctx, nonColon)[0] & kFlagVarRef)) {
            return raiseForVariable(ctx, rc, referenceSlot(ctx, nonColon));
        }
        return rc;
    }
    const Word* d = descriptorAt(ctx, nonColon);
    if (flagsOf(d) == kFlagTyped && d[2] == kKindPendingNamed && nonColon == n) {
        // The function named by the pending access, called with the indices
        // (a comma list among them given as its values).
        if (int rc = expandValueSequences(ctx, nonColon, &nonColon)) return rc;
        bringUp(ctx, nonColon);
        // Retagging the pending access as a plain list lets expandList spread its contents: any
        // leading arguments, then on top an item flagged kFlagResume whose word 2 is the name id.
        Word* pd = descriptorAt(ctx, 0);
        pd[0] = kFlagList;
        pd[2] = kListPlain;
        int64_t count = 0;
        if (int rc = expandList(ctx, &count)) return rc;
        if (count < 1 || !(descriptorAt(ctx, 0)[0] & kFlagResume)) return kErrIllegal;
        const int64_t nameId = descriptorAt(ctx, 0)[2];
        popValue(ctx);
        const int64_t before = count - 1;
        // The leading arguments now lie above the indices but must come first in the call. With
        // one argument o and indices i j, the roll turns i j o into o i j, and the call gets three
        // arguments.
        if (before > 0) rollValues(ctx, nonColon + before, nonColon);
        const char* text = nullptr;
        int64_t length = 0;
        if (int rc = getNameText(ctx, nameId, &text, &length)) return rc;
        char name[kMaxNameLength + 1];
        // The text comes with a length, so it is copied and terminated here; cutting it to
        // kMaxNameLength leaves room for the terminator.
        if (length > kMaxNameLength) length = kMaxNameLength;
        std::memcpy(name, text, size_t(length));
        name[length] = '\0';
        const int rc = callFunctionByName(ctx, name, library, before + nonColon, nargout, 0, 0, 1);
        // The name was written as a field access, so a missing function is reported as an
        // undefined field of that name.
        if (rc == kErrUndefFun) return raiseErrorDetailed(ctx, kErrUndefField, -1, nameId, -1, nullptr);
        return rc;
    }
    if (!(d[0] & kFlagVarRef)) return indexValue(ctx, n, colonMask, 1, library, nargout);
    const int64_t slot = referenceSlot(ctx, nonColon);
    Word* record = referencedRecord(ctx, nonColon);
    if (record == nullptr) return kErrIllegal;
    if (n > kMaxIndexPositions) return kErrBadDim;
    ArrayView v;
    int rc = 0;
    if (!skipped && arrayViewOf(record, record + kRecordHeaderWords, &v)) {
        rc = copyByIndex(ctx, v, n, colonMask);
        if (rc != 0) return raiseForVariable(ctx, rc, slot);
    } else if (!skipped && isListLike(record) &&
               (record[2] == kListPlain || record[2] == kListCell) && n <= 1 &&
               (nonColon == 0 || flagsOf(descriptorAt(ctx, 0)) != kFlagTyped ||
                descriptorAt(ctx, 0)[2] != kKindLogical)) {
        const Word* first = record + kRecordHeaderWords;
        int64_t count = countListItems(record);
        // The dims record is a cell's first item and not an element: a 2-by-2 cell holds five
        // items, of which four can be selected.
        if (record[2] == kListCell && count > 0) {
            first += kRecordHeaderWords + first[1];
            --count;
        }
        int64_t idxNdims = 0;
        int64_t idxDims[kMaxArrayDims];
        // The index's dims are saved now because the selection uses up the index. An index with
        // more than kMaxArrayDims dimensions is recorded as 0, which turns reshaping off.
        if (nonColon == 1) {
            const Word* idata = valueData(ctx, 0);
            idxNdims = idata[1] <= kMaxArrayDims ? idata[1] : 0;
            for (int64_t i = 0; i < idxNdims; ++i) idxDims[i] = idata[2 + i];
        }
        rc = selectListElements(ctx, first, count, nonColon == 0);
        if (rc != 0) return raiseForVariable(ctx, rc, slot);
        // A 1-by-n index leaves a flat list; a 3-by-1 or 2-by-2 index passes its own shape on to
        // the result.
        if (idxNdims >= 2 && idxDims[0] > 1) {
            if ((rc = reshapeTopList(ctx, idxNdims, idxDims))) return rc;
        }
    } else if (!skipped && isListLike(record) && record[2] >= kListPlain && record[2] <= kListStructArray) {
        // resolveTopReference works on the top value, so the reference is lifted, replaced by the
        // value and put back below the indices. It is sent down on failure too, which keeps the
        // operand order.
        bringUp(ctx, nonColon);
        if ((rc = resolveTopReference(ctx))) {
            sendDown(ctx, nonColon);
            return rc;
        }
        sendDown(ctx, nonColon);
        if (nargout != 1 && nargout != -1) return outputCountError(nargout);
        // Calls are disallowed here because the record is known to be a list kind; function values
        // have their own branch below.
        return indexValue(ctx, n, colonMask, 0, library, nargout);
    } else if (isFunctionValue(record) && nonColon == n) {
        bringUp(ctx, nonColon);
        if ((rc = resolveTopReference(ctx))) {
            sendDown(ctx, nonColon);
            return rc;
        }
        sendDown(ctx, nonColon);
        return callFunctionValue(ctx, library, nonColon, nargout);
    } else {
        return raiseErrorDetailed(ctx, kErrWrongVarType, slot, 0, -1, nullptr);
    }
    // The result lies above the reference.
    if (nargout == 1 || nargout == -1) {
        dropValues(ctx, 1, 1);
        return 0;
    }
    if (nargout == 0) {
        dropValues(ctx, 0, 2);
        return 0;
    }
    return outputCountError(nargout);
}

// Takes the value with S above it. The value's kind picks a default form, used when S is not a
// structure: an array is read with (), a list or cell with {}, a structure with a dot. In the
// default case S itself serves as the subscripts.
int applySubsref(EngineContext* ctx) {
    if (stackValueCount(ctx) < 2) return kErrIllegal;
    const Word* vd = descriptorAt(ctx, 1);
    char letter = 0;
    if (flagsOf(vd) == 0 || (flagsOf(vd) == kFlagTyped && vd[2] >= kKindNumeric && vd[2] <= kKindLogical)) {
        letter = 'a';
    } else if (isListLike(vd) && (vd[2] == kListPlain || vd[2] == kListCell)) {
        letter = 'l';
    } else if (isListLike(vd) && vd[2] == kListStruct) {
        letter = 's';
    } else {
        return kErrWrongType47;
    }
    char type[2] = {0, 0};
    int64_t typeLength = 0;
    const Word* sd = descriptorAt(ctx, 0);
    if (isListLike(sd) && (sd[2] == kListStruct || sd[2] == kListStructArray)) {
        const int64_t typeId = ctx->internedNames[kNameType];
        const int64_t subsId = ctx->internedNames[kNameSubs];
        int rc = sd[2] == kListStruct ? getStructField(ctx, 0, typeId) : getStructArrayField(ctx, 0, 1, typeId);
        // kErrWrongType from the field lookup is reported as an undefined field; the same mapping
        // follows for subs.
        if (rc == kErrWrongType) rc = kErrUndefField;
        if (rc != 0) return rc;
        if (!isChar(ctx, 0)) {
            popValue(ctx);
            return kErrWrongType;
        }
        uint16_t* chars = nullptr;
        int64_t length = 0;
        getWideString(ctx, 0, &chars, &length);
        // The full length is kept although only two characters are stored, so "()x", with length
        // 3, matches no form and is refused.
        typeLength = length;
        for (int64_t i = 0; i < length && i < 2; ++i) type[i] = char(chars[i] & 0xFF);
        popValue(ctx);
        rc = sd[2] == kListStruct ? getStructField(ctx, 0, subsId) : getStructArrayField(ctx, 0, 1, subsId);
        if (rc == kErrWrongType) rc = kErrUndefField;
        if (rc != 0) return rc;
        // subs was pushed above S, so removing S at depth 1 leaves the value with its subscripts
        // directly on top.
        dropValues(ctx, 1, 1);  // S
    } else {
        typeLength = letter == 'a' ? 2 : letter == 'l' ? 2 : 1;
        type[0] = letter == 'a' ? '(' : letter == 'l' ? '{' : '.';
        type[1] = letter == 'a' ? ')' : letter == 'l' ? '}' : 0;
    }
    // Stack: value, subs.
    if (typeLength == 1 && type[0] == '.') {
        return extractDynamicField(ctx, 0);
    }
    const bool paren = typeLength == 2 && type[0] == '(' && type[1] == ')';
    const bool brace = typeLength == 2 && type[0] == '{' && type[1] == '}';
    if (!paren && !brace) {
        popValue(ctx);
        return kErrUnknownOpt;
    }
    int64_t n = 1;
    const Word* subd = descriptorAt(ctx, 0);
    if (isListLike(subd)) {
        if (int rc = expandList(ctx, &n)) return rc;
    }
    // Each position needs its own bit in the 32-bit colon mask.
    if (n > 32) return kErrOutOfRangeArg;
    uint32_t mask = 0;
    // Colon subscripts leave the stack; position i is at depth n - 1 - i.
    int64_t present = n;
    for (int64_t i = n - 1; i >= 0; --i) {
        const int64_t depth = n - 1 - i;
        const Word* e = descriptorAt(ctx, depth);
        if (flagsOf(e) == kFlagTyped && e[2] == kKindChar) {
            uint16_t* chars = nullptr;
            int64_t length = 0;
            getWideString(ctx, depth, &chars, &length);
            if (length != 1 || chars[0] != ':') return kErrBadIndexType;
            dropValues(ctx, depth, 1);
            mask |= uint32_t(1) << i;
            --present;
        }
    }
    (void)present;
    if (brace) return extractElement(ctx, 1, n, mask, 0, 0);
    return indexValue(ctx, n, mask, 0, 0, 1);
}

int pushIndexBound(EngineContext* ctx, int64_t depth, int64_t position, int64_t count,
                   uint8_t end) {
    if (depth < 0 || depth >= stackValueCount(ctx)) return kErrIllegal;
    int64_t ndims = 0;
    int64_t dims[kMaxArrayDims];
    // Looked up for begin as well, although the answer is then 1, so that a value without dims
    // still gives an error.
    if (int rc = boundDims(ctx, depth, false, &ndims, dims)) return rc;
    if (!end) return pushRealScalar(ctx, 1.0);
    double value = 1;
    const int64_t p = position < 1 ? 0 : position - 1;
    // The last position spans all remaining dimensions. For a 2-by-3-by-4 array, end is 24 as the
    // only index, 12 as the second of two and 2 as the first of two. A position past the last
    // dimension gives 1. The product is formed in double, so it cannot overflow an integer.
    if (position >= count) {
        for (int64_t i = p; i < ndims; ++i) value *= double(dims[i]);
    } else {
        value = p < ndims ? double(dims[p]) : 1.0;
    }
    return pushRealScalar(ctx, value);
}

int pushRowColumnNumbers(EngineContext* ctx, int64_t depth, int64_t count, uint8_t columns) {
    if (depth < 0 || depth >= stackValueCount(ctx)) return kErrIllegal;
    int64_t ndims = 0;
    int64_t dims[kMaxArrayDims];
    if (int rc = boundDims(ctx, depth, true, &ndims, dims)) return rc;
    if (ndims < 2) {
        ndims = 2;
        dims[0] = dims[1] = 1;
    }
    // With several positions the keyword yields the row vector 1 to n, or an empty 0-by-0 matrix
    // when n is 0. With one position it yields an array of the value's full shape, where each
    // element holds its own row or column number.
    if (count > 1) {
        const int64_t n = columns ? dims[1] : dims[0];
        double* re = nullptr;
        if (int rc = pushNewMatrix(ctx, n > 0 ? 1 : 0, n, &re, nullptr)) return rc;
        for (int64_t i = 0; i < n; ++i) re[i] = double(i + 1);
        return 0;
    }
    int64_t total = 0;
    if (!indexDimsProduct(ndims, dims, &total)) return kErrObjTooLarge;
    double* re = nullptr;
    int rc = ndims <= 2 ? pushNewMatrix(ctx, dims[0], dims[1], &re, nullptr)
                        : pushNewArray(ctx, ndims, dims, &re, nullptr);
    if (rc != 0) return rc;
    const int64_t cols = dims[1];
    const int64_t page = dims[0] * dims[1];
    // Elements are stored row by row within a page. In a 2-by-3-by-2 array, offset 10 gives o = 4,
    // hence row 4 / 3 + 1 = 2 and column 4 % 3 + 1 = 2. If page or cols is 0, total is 0 too and
    // no division takes place.
    for (int64_t off = 0; off < total && re != nullptr; ++off) {
        const int64_t o = off % page;
        re[off] = double(columns ? o % cols + 1 : o / cols + 1);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Dispatch

int runIndexOpcode(EngineContext* ctx, const CodeUnit* ip, const CodeUnit** outNext) {
    const CodeUnit op = ip[0];
    *outNext = ip + getInstructionLength(ip);
    // The commonest element reads and writes first, before anything else is
    // looked at.
    if (op == kOpSetvarindfromref) {
        if (storeScalarInPlace(ctx, ip[1], uint32_t(uint16_t(ip[2])))) return 0;
        return setIndexedFromReference(ctx, ip[1], uint32_t(uint16_t(ip[2])));
    }
    // The scalar read always leaves a result, so it is tried only when one is wanted; other counts
    // go to getIndexedFromReference, which discards the result or raises the error.
    if (op == kOpGetvarindfromref && (ip[3] == 1 || ip[3] == -1) &&
        readScalarElement(ctx, ip[1], uint32_t(uint16_t(ip[2])), true)) {
        return 0;
    }
    if (op == kOpExtractmat && readScalarElement(ctx, ip[1], uint32_t(uint16_t(ip[2])), false)) return 0;
    const Word* frame = currentFrame(ctx);
    // A missing frame or a context that is not positive becomes 0 for the calls below.
    const int64_t library = frame && frame[kFrameLibraryContext] > 0 ? frame[kFrameLibraryContext] : 0;
    const int64_t classContext = frame ? frame[kFrameClassContext] : 0;
    const int64_t o1 = ip[1];
    // Going through uint16_t keeps sign extension out of the colon mask: a unit of -1 becomes
    // 0x0000FFFF, not 0xFFFFFFFF.
    const uint32_t o2 = uint32_t(uint16_t(ip[2]));
    switch (op) {
    case kOpSubsref: return applySubsref(ctx);
    case kOpSubsasgn: return subsasgnByFragment(ctx);
    case kOpExtractfield: return extractField(ctx, o1, classContext);
    case kOpExtractindfield: return extractDynamicField(ctx, classContext);
    // Calls are allowed here because an expression value may be a function value, and ip[3] is
    // then the nargout it is called with.
    case kOpExtractmat: return indexValue(ctx, o1, o2, 1, library, ip[3]);
    case kOpExtractlistel: return extractElement(ctx, 1, o1, o2, 0, classContext);
    case kOpExtractstructarrayel: return extractElement(ctx, 0, o1, o2, ip[3], classContext);
    case kOpExtractstructarrayelind: return extractElementDynamicField(ctx, o1, o2, classContext);
    case kOpGetexprbeg: return pushIndexBound(ctx, o1, ip[2], ip[3], 0);
    case kOpGetexprend: return pushIndexBound(ctx, o1, ip[2], ip[3], 1);
    case kOpGetexprmatrixrow: return pushRowColumnNumbers(ctx, o1, ip[3], 0);
    case kOpGetexprmatrixcol: return pushRowColumnNumbers(ctx, o1, ip[3], 1);
    case kOpGetvarindfromref: return getIndexedFromReference(ctx, library, o1, o2, ip[3]);
    case kOpSetvarindfromref: return setIndexedFromReference(ctx, o1, o2);
    default: return kErrIllegal;
    }
}

}  // namespace zem
