// Field and element steps of access chains: on a value they replace it by
// the part selected; on a variable reference they move the reference onto
// that part inside the variable's block, a writing reference creating what
// is missing on the way (a structure, a field, elements beyond the end).

#include <cstring>

#include "engine/assign.h"
#include "engine/index.h"
#include "engine/raise.h"
#include "engine/subscripts.h"
#include "engine/variables.h"

namespace zem {

namespace {

// Descriptors on the stack and records inside a container share their first three words: flags,
// payload length in words, kind. That is why helpers such as this one and containerShapeOf are
// given either of the two.
inline Word flagsOf(const Word* d) { return d[0] & kKindFlagMask; }
inline bool isListLike(const Word* d) { return flagsOf(d) == kFlagList; }
// Kinds outside the built-in range 0 to kListSequence are class ids, which findFieldIn compares
// directly with the class context.
inline bool isObjectKind(Word k) { return k < 0 || k > kListSequence; }
// A record is a header followed by data[at + 1] payload words, so with a 4-word header a record at
// 10 holding 6 payload words is followed by one at 20. The fourth header word holds the name id, 0
// for an unnamed element.
inline int64_t nextRecord(const Word* data, int64_t at) { return at + kRecordHeaderWords + data[at + 1]; }

// Dimensions past the stored ones count as 1, so trailing subscripts of 1 are accepted and larger
// ones fail the range check.
int64_t extentAt(int64_t ndims, const int64_t* dims, int64_t i) { return i < ndims ? dims[i] : 1; }

// Storage offset of 1-based subscripts in dims; -1 when out of range.
int64_t subsToStorage(int64_t n, const int64_t* subs, int64_t ndims, const int64_t* dims) {
    // Pages are outermost, then rows, and columns vary fastest. In a 2x3 array, (2,1) gives 0*2+1
    // = 1, then 1*3+0 = 3; in a 2x3x2 array, (2,1,2) gives 1, then 3, then 9.
    int64_t count = 0;
    if (!indexDimsProduct(ndims, dims, &count)) return -1;
    // A single subscript counts elements in storage order, so 4 in a 2x3 array is offset 3, the
    // same element as (2,1).
    if (n == 1) return subs[0] >= 1 && subs[0] <= count ? subs[0] - 1 : -1;
    for (int64_t i = 0; i < n; ++i) {
        if (subs[i] < 1 || subs[i] > extentAt(ndims, dims, i)) return -1;
    }
    int64_t out = 0;
    // Subscripts beyond the dimensions have already been checked to be 1, and dimensions without a
    // subscript contribute offset 0, as if indexed with 1.
    const int64_t m = n > ndims ? n : ndims;
    for (int64_t q = m - 1; q >= 2; --q) out = out * extentAt(ndims, dims, q) + (q < n ? subs[q] - 1 : 0);
    out = out * extentAt(ndims, dims, 0) + (subs[0] - 1);
    out = out * extentAt(ndims, dims, 1) + (n > 1 ? subs[1] - 1 : 0);
    return out;
}

// The reference's words at depth.
inline Word* refWords(EngineContext* ctx, int64_t depth) { return valueData(ctx, depth); }

// Offset of a record inside the reference's block.
int64_t offsetInBlock(EngineContext* ctx, int64_t depth, const Word* record) {
    // The result counts words from the start of the block, which is the unit kRefOffset holds;
    // kRefBlock itself counts from heapBase.
    return int64_t(record - (ctx->heapBase + refWords(ctx, depth)[kRefBlock]));
}

// Pushes a list-like value made of records, with a descriptor kind.
int pushRecords(EngineContext* ctx, Word kind, const Word* records, int64_t words) {
    // Both room checks come before the first write, so a failure leaves the stack as it was.
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (!dataRoom(ctx, words)) return kErrDataOverflow;
    if (words > 0) std::memmove(ctx->dataBase + ctx->dataTop, records, size_t(words) * 8);
    ctx->dataTop += words;
    Word* d = ctx->descriptorBase + ctx->descriptorTop;
    d[0] = kFlagList;
    d[1] = words;
    d[2] = kind;
    ctx->descriptorTop += 3;
    return 0;
}

// Only a plain list on top changes kind; cells, structures and other values are left alone.
void markSequence(EngineContext* ctx) {
    Word* d = descriptorAt(ctx, 0);
    if (isListLike(d) && d[2] == kListPlain) d[2] = kListSequence;
}

// Builds a container on the stack: a list (kind 0), cell array (2),
// structure (1) or structure array (3) of the given dims, element e taken
// from source(e, &records, &words) (null records: an empty element).
// Empty structure elements get the field names of `names` (fields records
// of one element) with [] values, plus extraField when nonzero; every
// element also receives extraField as [] when it has not got it.
template <class Source>
int buildContainer(EngineContext* ctx, Word kind, int64_t ndims, const int64_t* dims,
                   const Word* names, int64_t nameWords, int64_t extraField, Source source) {
    // Works in two passes: the first asks source for the sizes, the second copies. Source must
    // therefore give the same answers both times, and the words it points to must stay put until
    // the copy is done. Nothing is pushed unless the whole container fits.
    int64_t count = 0;
    if (!indexDimsProduct(ndims, dims, &count)) return kErrObjTooLarge;
    const bool structs = kind == kListStruct || kind == kListStructArray;
    int64_t fields = 0;
    for (int64_t at = 0; at < nameWords; at = nextRecord(names, at)) ++fields;
    if (extraField) ++fields;
    // An empty structure element is one bare header per field, while an empty cell or list element
    // is a single unnamed header.
    const int64_t emptyWords = structs ? kRecordHeaderWords * fields : kRecordHeaderWords;
    const bool withDims = kind == kListCell || kind == kListStructArray;
    // The dimensions record of a structure array has one number more than ndims; the field count
    // is handed to its writer along with the dimensions.
    const int64_t m = ndims + (kind == kListStructArray ? 1 : 0);
    const int64_t dimsWords = withDims ? kRecordHeaderWords + typedDataWords(2, m, 8) : 0;
    // Sizes first, checked against the free room.
    const int64_t room = freeDataWords(ctx);
    int64_t words = dimsWords;
    for (int64_t e = 0; e < count; ++e) {
        const Word* r = nullptr;
        int64_t w = 0;
        source(e, &r, &w);
        // The extra header is counted here for any kind but written below only for structures, so
        // extraField must be 0 when building lists and cells.
        const int64_t add = r ? w + (extraField ? kRecordHeaderWords : 0) : emptyWords;
        // Comparing with the room left, instead of adding first, keeps the sum from overflowing.
        if (add > room - words) return kErrDataOverflow;
        words += add;
    }
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (!dataRoom(ctx, words)) return kErrDataOverflow;
    Word* out = ctx->dataBase + ctx->dataTop;
    int64_t p = 0;
    if (withDims) {
        writeContainerDimsRecord(out, ndims, dims, m, kind == kListStructArray, fields);
        p = dimsWords;
    }
    for (int64_t e = 0; e < count; ++e) {
        const Word* r = nullptr;
        int64_t w = 0;
        source(e, &r, &w);
        if (r != nullptr) {
            std::memmove(out + p, r, size_t(w) * 8);
            p += w;
            if (structs && extraField) {
                // Flags, length and kind of 0 make an empty value; the fourth word names it as the
                // new field, placed after the element's existing fields.
                out[p] = 0, out[p + 1] = 0, out[p + 2] = 0, out[p + 3] = extraField;
                p += kRecordHeaderWords;
            }
        } else if (structs) {
            for (int64_t at = 0; at < nameWords; at = nextRecord(names, at)) {
                out[p] = 0, out[p + 1] = 0, out[p + 2] = 0, out[p + 3] = names[at + 3];
                p += kRecordHeaderWords;
            }
            if (extraField) {
                out[p] = 0, out[p + 1] = 0, out[p + 2] = 0, out[p + 3] = extraField;
                p += kRecordHeaderWords;
            }
        } else {
            out[p] = 0, out[p + 1] = 0, out[p + 2] = 0, out[p + 3] = 0;
            p += kRecordHeaderWords;
        }
    }
    ctx->dataTop += words;
    Word* d = ctx->descriptorBase + ctx->descriptorTop;
    d[0] = kFlagList;
    d[1] = words;
    d[2] = kind;
    ctx->descriptorTop += 3;
    return 0;
}

// Field lookup in a list-like record t (a structure or an object): the
// field record, or 39 / 42. For an object seen from another class's
// method, only the part of that class is searched.
int findFieldIn(EngineContext* ctx, Word kind, Word* records, int64_t words, int64_t nameId,
                int64_t classContext, Word** outField) {
    // The search range starts as the whole record list and is narrowed to one class part when an
    // object is used from a method of a different class.
    int64_t from = 0;
    int64_t to = words;
    if (isObjectKind(kind) && kind != classContext) {
        int64_t position = 0, size = 0;
        // Code outside a class method has context 0 and gets no access to an object's fields.
        if (classContext == 0) return kErrInvalidFieldAccess;
        if (findNamedItem(ctx, records, words, kind, classContext, &position, &size) != 0) {
            return kErrInvalidFieldAccess;
        }
        from = position;
        to = position + size;
    }
    // Names are interned, so comparing ids is enough; the first match is taken.
    for (int64_t at = from; at < to; at = nextRecord(records, at)) {
        if (records[at + 3] == nameId) {
            *outField = records + at;
            return 0;
        }
    }
    return kErrUndefField;
}

// Field of every element of the structure array on top, as a value
// sequence replacing it.
int pushFieldOfEach(EngineContext* ctx, int64_t nameId) {
    // Measures first, then copies, as buildContainer does. Elements lacking the field add nothing,
    // so the sequence can be shorter than the array. An array without elements gives an empty
    // sequence, whereas an array with elements none of which has the field is an error.
    const Word* d = descriptorAt(ctx, 0);
    Word* data = valueData(ctx, 0);
    ContainerShape shape;
    if (!containerShapeOf(d, data, &shape)) return kErrWrongType47;
    int64_t words = 0;
    int64_t found = 0;
    for (int64_t e = 0; e < shape.count; ++e) {
        int64_t off = 0, w = 0;
        containerElementSpan(d, data, shape, e, &off, &w);
        for (int64_t at = off; at < off + w; at = nextRecord(data, at)) {
            if (data[at + 3] == nameId) {
                words += kRecordHeaderWords + data[at + 1];
                ++found;
                break;
            }
        }
    }
    if (shape.count > 0 && found == 0) return raiseErrorDetailed(ctx, kErrUndefField, -1, nameId, -1, nullptr);
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (!dataRoom(ctx, words)) return kErrDataOverflow;
    Word* out = ctx->dataBase + ctx->dataTop;
    int64_t p = 0;
    for (int64_t e = 0; e < shape.count; ++e) {
        int64_t off = 0, w = 0;
        containerElementSpan(d, data, shape, e, &off, &w);
        for (int64_t at = off; at < off + w; at = nextRecord(data, at)) {
            if (data[at + 3] == nameId) {
                const int64_t rw = kRecordHeaderWords + data[at + 1];
                std::memcpy(out + p, data + at, size_t(rw) * 8);
                // Members of a sequence are found by position, so the field's name is cleared from
                // the copied header.
                out[p + 3] = 0;
                p += rw;
                break;
            }
        }
    }
    ctx->dataTop += words;
    Word* nd = ctx->descriptorBase + ctx->descriptorTop;
    nd[0] = kFlagList;
    nd[1] = words;
    nd[2] = kListSequence;
    ctx->descriptorTop += 3;
    // Keeps the top value and removes the one below it, here the structure array. The array had to
    // stay until now because the copy reads from it.
    dropValues(ctx, 1, 1);
    return 0;
}

// Field step on the value on top.
int fieldOfValue(EngineContext* ctx, int64_t nameId, int64_t classContext) {
    // A structure array gives one value per element that has the field, hence a sequence; a
    // structure or object gives the single field value. On failure the container is still on the
    // stack, since it is dropped only after the field has been pushed.
    Word* d = descriptorAt(ctx, 0);
    if (!isListLike(d)) return kErrWrongType47;
    if (d[2] == kListStructArray) return pushFieldOfEach(ctx, nameId);
    if (d[2] != kListStruct && !isObjectKind(d[2])) return kErrWrongType47;
    if (isObjectKind(d[2]) && classContext == 0) return kErrInvalidFieldAccess;
    Word* field = nullptr;
    int rc = findFieldIn(ctx, d[2], valueData(ctx, 0), d[1], nameId, classContext, &field);
    if (rc == kErrUndefField) return raiseErrorDetailed(ctx, kErrUndefField, -1, nameId, -1, nullptr);
    if (rc != 0) return rc;
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (!dataRoom(ctx, field[1])) return kErrDataOverflow;
    if ((rc = pushValueRecord(ctx, field))) return rc;
    dropValues(ctx, 1, 1);
    return 0;
}

// Indices that all are single positive integers (int64 after checking).
bool simpleSubscripts(EngineContext* ctx, int64_t n, int64_t nonColon, int64_t* subs) {
    // Colons take no stack slot, so a count below n means that a colon is present and the general
    // indexing path is needed. Returning false is not an error, just a request for that path.
    if (nonColon != n) return false;
    for (int64_t k = 0; k < n; ++k) {
        // Indices were pushed left to right, so the first lies deepest: with n = 3, index 0 is at
        // depth 2 and index 2 at depth 0.
        const int64_t depth = n - 1 - k;
        const Word* d = descriptorAt(ctx, depth);
        if (flagsOf(d) != kFlagTyped || d[2] != kKindNumeric) return false;
        const Word* data = valueData(ctx, depth);
        if (data[0] != kCodeInt64) return false;
        int64_t count = 0;
        if (!indexDimsProduct(data[1], data + 2, &count) || count != 1) return false;
        // Typed data is a type code, the number of dimensions, the dimensions, then the elements.
        // For a 1x1 value data[1] is 2, so the number is at data[4].
        const int64_t v = data[2 + data[1]];
        // Zero and negative indices are left to the general path too. Callers can thus rely on
        // subscripts of at least 1 when this returns true.
        if (v < 1) return false;
        subs[k] = v;
    }
    return true;
}

// Post-processing of a selection made by indexing: the field of a
// structure-array result, a cell result as a list, marked as a sequence.
int finishSelection(EngineContext* ctx, int64_t fieldNameId, int64_t classContext) {
    // Used after the general indexing path, which leaves a container of the selected elements on
    // top. An access chain needs the elements themselves, hence the unwrapping.
    Word* d = descriptorAt(ctx, 0);
    if (fieldNameId != 0 && isListLike(d) && (d[2] == kListStructArray || d[2] == kListStruct)) {
        if (int rc = fieldOfValue(ctx, fieldNameId, classContext)) return rc;
        markSequence(ctx);
        return 0;
    }
    d = descriptorAt(ctx, 0);
    if (isListLike(d) && d[2] == kListCell) {
        Word* data = valueData(ctx, 0);
        // The first record of a cell holds its dimensions. Cutting it off turns the cell into a
        // plain list: with 50 words of which 10 are that record, 40 move down and dataTop falls by
        // 10. This works because the value is on top of the data stack.
        const int64_t dimsWords = kRecordHeaderWords + data[1];
        const int64_t rest = d[1] - dimsWords;
        if (rest > 0) std::memmove(data, data + dimsWords, size_t(rest) * 8);
        ctx->dataTop -= dimsWords;
        d[1] = rest;
        d[2] = kListPlain;
    }
    markSequence(ctx);
    return 0;
}

// Element of a container value by simple subscripts: pushes it (a
// structure-array element as a structure).
int pushElementOfValue(EngineContext* ctx, int64_t depth, uint8_t brace, int64_t n,
                       const int64_t* subs) {
    // Turns the subscripts into a zero-based element number e by rules that depend on the
    // container kind, then pushes a copy of that element. The container and indices stay below for
    // the caller to drop.
    const Word* d = descriptorAt(ctx, depth);
    Word* data = valueData(ctx, depth);
    ContainerShape shape;
    if (!containerShapeOf(d, data, &shape)) return kErrWrongType47;
    (void)brace;
    int64_t e = -1;
    // A plain list acts as a single row: {3} and {1,3} both give e = 2, and a subscript other than
    // 1 outside the second position is out of range.
    if (shape.kind == kListPlain) {
        if (n == 1) {
            e = subs[0] - 1;
        } else {
            for (int64_t i = 0; i < n; ++i) {
                if (i != 1 && subs[i] != 1) return kErrIndexOutOfRange;
            }
            e = subs[1] - 1;
        }
        if (e >= shape.count) return kErrIndexOutOfRange;
    } else if (shape.kind == kListStruct) {
        // A structure counts as one element, so each subscript has to be 1.
        for (int64_t i = 0; i < n; ++i) {
            if (subs[i] != 1) return kErrIndexOutOfRange;
        }
        e = 0;
    } else {
        // Either one storage-order index or at least as many subscripts as dimensions: two
        // subscripts on a three-dimensional array are refused.
        if (n > 1 && n < shape.ndims) return kErrWrongNumInd;
        e = subsToStorage(n, subs, shape.ndims, shape.dims);
        if (e < 0) return kErrIndexOutOfRange;
    }
    int64_t off = 0, w = 0;
    if (!containerElementSpan(d, data, shape, e, &off, &w)) return kErrIndexOutOfRange;
    // A structure element is a run of field records without a header around them, so the run is
    // pushed as a structure. A cell or list element is one complete record and is pushed as the
    // value it holds.
    if (shape.kind == kListStruct || shape.kind == kListStructArray) {
        return pushRecords(ctx, kListStruct, data + off, w);
    }
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (!dataRoom(ctx, data[off + 1])) return kErrDataOverflow;
    return pushValueRecord(ctx, data + off);
}

}  // namespace

// ---------------------------------------------------------------------------

int findNamedItem(EngineContext*, const Word* records, int64_t words, int64_t objectClass,
                  int64_t wantedClass, int64_t* outPosition, int64_t* outSize) {
    // Depth-first search through nested class parts with an explicit stack instead of recursion.
    // The object's own class is not matched here, only parts inside it; findFieldIn deals with the
    // own class before calling.
    if (objectClass == 0) return kErrWrongType;
    struct Level {
        int64_t cursor;
        int64_t end;
    };
    Level stack[64];
    int top = 0;
    stack[0] = {0, words};
    while (top >= 0) {
        Level& level = stack[top];
        if (level.cursor + kRecordHeaderWords > level.end) {
            --top;
            continue;
        }
        const Word* r = records + level.cursor;
        // A class part is recognised by a name id equal to its kind, the kind being a class id.
        // Parts must come first at their level: the first other record ends the scan of that
        // level.
        const bool part = isListLike(r) && r[3] != 0 && r[2] == r[3] && isObjectKind(r[2]);
        if (!part) {
            --top;
            continue;
        }
        const int64_t data = level.cursor + kRecordHeaderWords;
        // The cursor moves past this part before its inside is searched, so that the scan goes on
        // with the next sibling when the inner level is popped.
        level.cursor = data + r[1];
        // The position returned is that of the part's payload, after its header. A part is tested
        // before the parts inside it.
        if (r[2] == wantedClass) {
            *outPosition = data;
            *outSize = r[1];
            return 0;
        }
        // The fixed stack allows 64 levels including the outermost; deeper nesting fails instead
        // of writing past the array.
        if (top + 1 >= 64) return kErrDataOverflow;
        stack[++top] = {data, data + r[1]};
    }
    return kErrUndefField;
}

// A value on top is replaced by its field. A reference is moved onto the field's record without
// copying the contents. The quick path at the start covers the common case of an existing field in
// a plain structure; what it does not match falls through to the full checks below.
int extractField(EngineContext* ctx, int64_t nameId, int64_t classContext) {
    // A reference to a structure that has the field moves onto it.
    if (ctx->descriptorTop >= 3) {
        const Word* d = ctx->descriptorBase + ctx->descriptorTop - 3;
        if ((d[0] & kFlagVarRef) && d[1] == kRefWords && frameHoldsValues(ctx, 1)) {
            Word* ref = ctx->dataBase + ctx->dataTop - kRefWords;
            const Word* t = designatedRecord(ctx, ref);
            if (t != nullptr && isListLike(t) && t[2] == kListStruct) {
                const Word* records = t + kRecordHeaderWords;
                for (int64_t at = 0; at + kRecordHeaderWords <= t[1] && records[at + 1] >= 0;
                     at = nextRecord(records, at)) {
                    if (records[at + 3] == nameId) {
                        // Only the offset changes, the block stays the same. The created mark is
                        // cleared because the field was already there, so a later step may not
                        // replace its value.
                        ref[kRefOffset] = int64_t(records + at - (ctx->heapBase + ref[kRefBlock]));
                        ref[kRefCreated] = 0;
                        return 0;
                    }
                }
            }
        }
    }
    if (stackValueCount(ctx) < 1) return kErrIllegal;
    const Word* d = descriptorAt(ctx, 0);
    if (!(d[0] & kFlagVarRef)) return fieldOfValue(ctx, nameId, classContext);
    Word* t = referencedRecord(ctx, 0);
    if (t == nullptr) return kErrIllegal;
    Word* ref = refWords(ctx, 0);
    const int64_t slot = ref[kRefSlot];
    const bool writing = ref[kRefSetFlag] != 0;
    const bool structLike = isListLike(t) && (t[2] == kListStruct || t[2] == kListStructArray);
    // An empty record made by the step before may still become a structure; a value that already
    // existed may not, and gives the error below. In s.a.b = 1 with a new field a, the step for a
    // leaves an empty record and the step for b turns it into a structure.
    if (writing && ref[kRefCreated] && !structLike) {
        if (int rc = pushEmptyStruct(ctx)) return rc;
        if (int rc = storeTopIntoReference(ctx, 1)) return rc;
        ref = refWords(ctx, 0);
        ref[kRefCreated] = 0;
        // The store replaced the record, so both the reference words and the record are looked up
        // again; the earlier t must not be used past this point.
        t = referencedRecord(ctx, 0);
        if (t == nullptr) return kErrIllegal;
    } else if (!isListLike(t) || t[2] == kListPlain || t[2] == kListCell || t[2] == kListSequence) {
        return raiseErrorDetailed(ctx, kErrWrongVarType37, slot, nameId, -1, nullptr);
    }
    // A reference designates one record and cannot stand for the field of several elements, so the
    // array is fetched as a value and the result is a sequence.
    if (t[2] == kListStructArray) {
        if (int rc = resolveTopReference(ctx)) return rc;
        return fieldOfValue(ctx, nameId, classContext);
    }
    Word* field = nullptr;
    const int rc = findFieldIn(ctx, t[2], t + kRecordHeaderWords, t[1], nameId, classContext, &field);
    if (rc == 0) {
        ref[kRefOffset] = offsetInBlock(ctx, 0, field);
        ref[kRefCreated] = 0;
        return 0;
    }
    // A refused access is reported before the creating part below, so writing does not get round
    // it by adding a field.
    if (rc == kErrInvalidFieldAccess) return raiseErrorDetailed(ctx, rc, slot, nameId, -1, nullptr);
    if (!writing) return raiseErrorDetailed(ctx, kErrUndefField, slot, nameId, -1, nullptr);
    // A new empty field at the end of the structure's records.
    const int64_t tOffset = ref[kRefOffset];
    const int64_t oldWords = t[1];
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    // pushRecords checks room for the old records alone; the header appended after them is
    // reserved here.
    if (!dataRoom(ctx, oldWords + kRecordHeaderWords)) return kErrDataOverflow;
    if (int r = pushRecords(ctx, t[2], t + kRecordHeaderWords, oldWords)) return r;
    Word* out = ctx->dataBase + ctx->dataTop;
    out[0] = kFlagList;
    out[1] = 0;
    out[2] = 0;
    out[3] = nameId;
    ctx->dataTop += kRecordHeaderWords;
    // The header was written behind the pushed value, so the value's length has to grow by the
    // same amount or the new field would be left out of it.
    descriptorAt(ctx, 0)[1] += kRecordHeaderWords;
    if (int r = storeTopIntoReference(ctx, 1)) return r;
    ref = refWords(ctx, 0);
    // The new field follows the structure's header and old records: with a 4-word header, a
    // structure at offset 20 with 12 words of fields has it at 36. The created mark lets the next
    // step turn the empty field into a structure or list.
    ref[kRefOffset] = tOffset + kRecordHeaderWords + oldWords;
    ref[kRefCreated] = 1;
    return 0;
}

// The field name is on top with the value or reference below it. The name is copied and interned
// before it is popped, so an error up to then leaves both operands in place, and extractField then
// finds its operand on top.
int extractDynamicField(EngineContext* ctx, int64_t classContext) {
    if (stackValueCount(ctx) < 2) return kErrIllegal;
    if (!isChar(ctx, 0)) return kErrWrongType;
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (int rc = getWideString(ctx, 0, &chars, &length)) return rc;
    if (length == 0) return kErrNullName;
    // Checked before the copy, which writes into a buffer of exactly kMaxNameLength characters.
    if (length > kMaxNameLength) return kErrNameTooLong;
    char name[kMaxNameLength];
    for (int64_t i = 0; i < length; ++i) name[i] = char(chars[i] & 0xFF);
    int64_t id = 0;
    if (int rc = internName(ctx, name, length, kMaxNameLength, &id)) return rc;
    popValue(ctx);
    return extractField(ctx, id, classContext);
}

// Handles four cases: a value or a reference, each with simple subscripts or general ones. General
// subscripts give a sequence value even from a reference. Simple ones give the element of a value
// or move the reference, and a writing reference first enlarges the container where needed.
int extractElement(EngineContext* ctx, uint8_t brace, int64_t n, uint32_t colonMask,
                   int64_t fieldNameId, int64_t classContext) {
    // Bounds n before subs, an array of kMaxIndexPositions entries, is filled.
    if (n > kMaxIndexPositions) return kErrBadDim;
    int64_t nonColon = 0;
    uint8_t skipped = 0;
    if (int rc = checkIndexArguments(ctx, n, colonMask, &nonColon, 1, &skipped)) return rc;
    int64_t subs[kMaxIndexPositions] = {};
    const bool simple = !skipped && simpleSubscripts(ctx, n, nonColon, subs);
    // Only non-colon indices occupy the stack, so the container is at depth nonColon, not n.
    const Word* d = descriptorAt(ctx, nonColon);
    // Braces go with lists and cells, the (i).field form with structures and structure arrays. The
    // test serves both a stack descriptor and a record in a block.
    auto kindFits = [&](const Word* r) {
        if (!isListLike(r)) return false;
        return brace ? (r[2] == kListPlain || r[2] == kListCell)
                     : (r[2] == kListStruct || r[2] == kListStructArray);
    };
    if (!(d[0] & kFlagVarRef)) {
        if (!isListLike(d) || skipped) return kErrWrongType47;
        if (!kindFits(d)) return kErrWrongType47;
        if (!simple) {
            if (int rc = indexValue(ctx, n, colonMask, 0, 0, 1)) return rc;
            return finishSelection(ctx, fieldNameId, classContext);
        }
        if (int rc = pushElementOfValue(ctx, nonColon, brace, n, subs)) return rc;
        // element above indices above the container
        dropValues(ctx, 1, nonColon + 1);
        if (fieldNameId != 0) return fieldOfValue(ctx, fieldNameId, classContext);
        return 0;
    }
    Word* t = referencedRecord(ctx, nonColon);
    if (t == nullptr) return kErrIllegal;
    Word* ref = refWords(ctx, nonColon);
    const int64_t slot = ref[kRefSlot];
    const bool writing = ref[kRefSetFlag] != 0;
    if (!kindFits(t)) {
        // As in extractField, only a record just created by a writing chain may be replaced by a
        // container of the fitting kind.
        if (!(writing && ref[kRefCreated])) {
            return raiseErrorDetailed(ctx, kErrWrongVarType38, slot, 0, simple ? subs[0] : -1, nullptr);
        }
        if (int rc = brace ? pushEmptyList(ctx) : pushEmptyStruct(ctx)) return rc;
        // The depth is one more than before because the new value now lies above the indices and
        // the reference.
        if (int rc = storeTopIntoReference(ctx, nonColon + 1)) return rc;
        ref = refWords(ctx, nonColon);
        ref[kRefCreated] = 0;
        t = referencedRecord(ctx, nonColon);
        if (t == nullptr) return kErrIllegal;
    }
    if (!simple) {
        if (int rc = getIndexedFromReference(ctx, 0, n, colonMask, 1)) return rc;
        return finishSelection(ctx, fieldNameId, classContext);
    }
    bool created = false;
    ContainerShape shape;
    if (!containerShapeOf(t, t + kRecordHeaderWords, &shape)) return kErrIllegal;
    int64_t e = -1;
    if (shape.kind == kListPlain) {
        int64_t k = subs[0];
        if (n > 1) {
            for (int64_t i = 0; i < n; ++i) {
                if (i != 1 && subs[i] != 1) {
                    return raiseErrorDetailed(ctx, kErrIndexOutOfRange, slot, 0, subs[i], nullptr);
                }
            }
            k = subs[1];
        }
        // Writing past the end lengthens the list. With 2 elements and k = 5, elements 0 and 1 are
        // copied and source leaves 2 to 4 null, which become empty values.
        if (k > shape.count) {
            if (!writing) return raiseErrorDetailed(ctx, kErrIndexOutOfRange, slot, 0, k, nullptr);
            const int64_t dims[2] = {1, k};
            const Word* records = t + kRecordHeaderWords;
            const int64_t oldCount = shape.count;
            const int rc = buildContainer(ctx, kListPlain, 2, dims, nullptr, 0, 0,
                                          [&](int64_t el, const Word** r, int64_t* w) {
                                              if (el < oldCount) {
                                                  int64_t at = 0;
                                                  for (int64_t i = 0; i < el; ++i) at = nextRecord(records, at);
                                                  *r = records + at;
                                                  *w = kRecordHeaderWords + records[at + 1];
                                              }
                                          });
            if (rc != 0) return rc;
            if (int r2 = storeTopIntoReference(ctx, nonColon + 1)) return r2;
            created = true;
        }
        e = k - 1;
    } else if (shape.kind == kListStruct && !writing) {
        for (int64_t i = 0; i < n; ++i) {
            if (subs[i] != 1) return raiseErrorDetailed(ctx, kErrIndexOutOfRange, slot, 0, subs[i], nullptr);
        }
        e = 0;
    } else {
        if (shape.kind != kListStruct && n > 1 && n < shape.ndims) {
            return raiseErrorDetailed(ctx, kErrWrongNumInd, slot, 0, n, nullptr);
        }
        // Only a writing reference brings a plain structure this far. The next test sends it into
        // the rebuilding part even for subscript 1, where it becomes a structure array.
        e = shape.kind == kListStruct ? (n == 1 && subs[0] == 1 ? 0 : -1)
                                      : subsToStorage(n, subs, shape.ndims, shape.dims);
        if (e < 0 || shape.kind == kListStruct) {
            if (!writing) {
                return raiseErrorDetailed(ctx, kErrIndexOutOfRange, slot, 0, n == 1 ? subs[0] : -1, nullptr);
            }
            // New dims holding the subscripts; old elements keep theirs.
            int64_t newNdims = 2;
            int64_t newDims[kMaxArrayDims];
            if (n == 1) {
                const int64_t rows = shape.dims[0], columns = shape.ndims > 1 ? shape.dims[1] : 1;
                bool higher = false;
                for (int64_t i = 2; i < shape.ndims; ++i) higher = higher || shape.dims[i] != 1;
                // One subscript can extend a vector only, since for a matrix it does not tell
                // which dimension should grow. A 3x1 array indexed with 5 becomes 5x1, a 1x1
                // indexed with 3 becomes 1x3, and a 2x3 indexed with 7 is an error.
                if (higher || (rows > 1 && columns > 1)) {
                    return raiseErrorDetailed(ctx, kErrIndexOutOfRange, slot, 0, subs[0], nullptr);
                }
                const int64_t k = subs[0] > shape.count ? subs[0] : shape.count;
                if (rows >= 2) {
                    newDims[0] = k;
                    newDims[1] = 1;
                } else {
                    newDims[0] = 1;
                    newDims[1] = k;
                }
            } else {
                // With several subscripts each dimension grows to the larger of its old size and
                // the subscript: a 2x3 array written at (3,1) becomes 3x3.
                newNdims = n > shape.ndims ? n : shape.ndims;
                for (int64_t i = 0; i < newNdims; ++i) {
                    const int64_t old = extentAt(shape.ndims, shape.dims, i);
                    const int64_t want = i < n ? subs[i] : 1;
                    newDims[i] = want > old ? want : old;
                }
            }
            const Word* data = t + kRecordHeaderWords;
            const Word* tDesc = t;
            // The copy presents a plain structure as a 1x1 array for the remapping, while shape
            // keeps the real kind for locating its records.
            ContainerShape old = shape;
            if (old.kind == kListStruct) {
                old.ndims = 2;
                old.dims[0] = old.dims[1] = 1;
                old.count = 1;
            }
            // Field names of one element (the first old one).
            const Word* names = nullptr;
            int64_t nameWords = 0;
            if (old.kind == kListStruct || old.kind == kListStructArray) {
                int64_t off0 = 0, w0 = 0;
                // New elements take their field names from the first old element. An array without
                // elements supplies none, so its new elements start without fields and the wanted
                // one is added further down.
                if (old.count > 0 && containerElementSpan(tDesc, data, shape, 0, &off0, &w0)) {
                    names = data + off0;
                    nameWords = w0;
                }
            }
            const Word kind = old.kind == kListCell ? kListCell : kListStructArray;
            int64_t newCount = 0;
            if (!indexDimsProduct(newNdims, newDims, &newCount)) return kErrObjTooLarge;
            // Rejects huge subscripts before memory is set aside for the map; dividing the room
            // avoids a product that could overflow.
            if (newCount > freeDataWords(ctx) / kRecordHeaderWords) return kErrDataOverflow;
            // Old element numbers by new storage offset, kept in scratch.
            void* raw = nullptr;
            const int64_t one = 1;
            const int64_t mapDims[2] = {one, newCount};
            // The map is an ordinary value on the stack, above the indices. Until it is dropped,
            // the reference is one level deeper than the depths used elsewhere here.
            if (int rc = pushIntegerArray(ctx, 2, mapDims, 8, 0, &raw)) return rc;
            int64_t* map = static_cast<int64_t*>(raw);
            for (int64_t i = 0; i < newCount; ++i) map[i] = -1;
            for (int64_t i = 0; i < old.count; ++i) {
                // Adding columns shifts the storage offsets of later rows: when 2x2 grows to 2x3,
                // element (2,1) moves from offset 2 to offset 3. Places still holding -1 are new
                // and become empty elements.
                const int64_t at = remapStorageOffset(i, old.ndims, old.dims, newNdims, newDims);
                if (at >= 0 && at < newCount) map[at] = i;
            }
            // Offsets of the old elements, one pass.
            int rc = buildContainer(ctx, kind, newNdims, newDims, names, nameWords, 0,
                                    [&](int64_t el, const Word** r, int64_t* w) {
                                        const int64_t i = map[el];
                                        if (i < 0) return;
                                        int64_t off = 0, ww = 0;
                                        containerElementSpan(tDesc, data, shape, shape.kind == kListStruct ? 0 : i, &off, &ww);
                                        *r = data + off;
                                        *w = ww;
                                    });
            if (rc != 0) {
                // The failed build pushed nothing, so the map is on top; removing it restores the
                // operands.
                popValue(ctx);
                return rc;
            }
            dropValues(ctx, 1, 1);  // the map
            if ((rc = storeTopIntoReference(ctx, nonColon + 1))) return rc;
            created = true;
            // The element number is worked out again because the new dimensions give the same
            // subscripts a different offset.
            e = subsToStorage(n, subs, newNdims, newDims);
        }
    }
    // The container may have been rebuilt and stored above, so record, reference and shape are
    // read afresh before offsets are taken from them.
    t = referencedRecord(ctx, nonColon);
    ref = refWords(ctx, nonColon);
    if (t == nullptr) return kErrIllegal;
    if (!containerShapeOf(t, t + kRecordHeaderWords, &shape)) return kErrIllegal;
    Word* data = t + kRecordHeaderWords;
    int64_t off = 0, w = 0;
    if (!containerElementSpan(t, data, shape, e, &off, &w)) {
        return raiseErrorDetailed(ctx, kErrIndexOutOfRange, slot, 0, e + 1, nullptr);
    }
    if (fieldNameId == 0) {
        // A structure element has no header of its own, so a reference cannot designate it as a
        // whole; a field has to be given.
        if (!brace) return kErrIllegal;
        ref[kRefOffset] = offsetInBlock(ctx, nonColon, data + off);
    } else {
        int64_t fieldAt = -1;
        for (int64_t at = off; at < off + w; at = nextRecord(data, at)) {
            if (data[at + 3] == fieldNameId) {
                fieldAt = at;
                break;
            }
        }
        if (fieldAt < 0) {
            if (!writing) return raiseErrorDetailed(ctx, kErrUndefField, slot, fieldNameId, -1, nullptr);
            // The field joins every element with an empty value.
            const Word* tDesc = t;
            const int64_t fieldsBefore = shape.fields;
            ContainerShape sh = shape;
            int64_t dimsCopy[kMaxArrayDims];
            // The shape is copied because it is read again from the stored result below, while the
            // build still needs the old dimensions.
            for (int64_t i = 0; i < sh.ndims; ++i) dimsCopy[i] = sh.dims[i];
            const Word kind = sh.kind == kListStruct ? kListStruct : kListStructArray;
            int64_t off0 = 0, w0 = 0;
            containerElementSpan(tDesc, data, sh, 0, &off0, &w0);
            // Source supplies a record run for each element, so the names passed here serve only
            // to count the fields for the dimensions record. The field goes into every element to
            // keep the array's elements alike, not just into the one being written.
            int rc = buildContainer(ctx, kind, sh.ndims, dimsCopy, data + off0, w0, fieldNameId,
                                    [&](int64_t el, const Word** r, int64_t* ww) {
                                        int64_t o = 0, x = 0;
                                        containerElementSpan(tDesc, data, sh, el, &o, &x);
                                        *r = data + o;
                                        *ww = x;
                                    });
            if (rc != 0) return rc;
            if ((rc = storeTopIntoReference(ctx, nonColon + 1))) return rc;
            created = true;
            t = referencedRecord(ctx, nonColon);
            ref = refWords(ctx, nonColon);
            if (t == nullptr || !containerShapeOf(t, t + kRecordHeaderWords, &shape)) return kErrIllegal;
            data = t + kRecordHeaderWords;
            // The dimensions are unchanged, so e still selects the same element, but its position
            // has moved because the elements before it have grown by one header each.
            if (!containerElementSpan(t, data, shape, e, &off, &w)) return kErrIllegal;
            (void)fieldsBefore;
            for (int64_t at = off; at < off + w; at = nextRecord(data, at)) {
                if (data[at + 3] == fieldNameId) fieldAt = at;
            }
            if (fieldAt < 0) return kErrIllegal;
        }
        ref[kRefOffset] = offsetInBlock(ctx, nonColon, data + fieldAt);
    }
    // The mark tells the next step whether this one rebuilt the container; extractField and
    // extractElement consult it before replacing a value of an unfitting kind.
    if (created) ref[kRefCreated] = 1;
    else ref[kRefCreated] = 0;
    // The indices go; the reference stays on top.
    dropValues(ctx, 0, nonColon);
    return 0;
}

// The name lies above the indices. It has to be popped before extractElement runs, because that
// counts its depths from the last index. Until then an error leaves name, indices and container on
// the stack.
int extractElementDynamicField(EngineContext* ctx, int64_t n, uint32_t colonMask,
                               int64_t classContext) {
    if (stackValueCount(ctx) < 2) return kErrIllegal;
    if (!isChar(ctx, 0)) return kErrWrongType47;
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (int rc = getWideString(ctx, 0, &chars, &length)) return rc;
    if (length == 0) return kErrNullName;
    if (length > kMaxNameLength) return kErrNameTooLong;
    char name[kMaxNameLength];
    for (int64_t i = 0; i < length; ++i) name[i] = char(chars[i] & 0xFF);
    int64_t id = 0;
    if (int rc = internName(ctx, name, length, kMaxNameLength, &id)) return rc;
    popValue(ctx);
    return extractElement(ctx, 0, n, colonMask, id, classContext);
}

}  // namespace zem
