// Indexed assignment and deletion inside variables, subsasgn, and the
// class-conversion, broadcasting, growth and deletion rules they share.

#include "engine/assign.h"

#include <cstring>

#include "engine/index.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "engine/variables.h"

namespace zem {

namespace {

// Word 0 of a descriptor carries the flags that tell its kind. For a list-like value, word 1 is
// the number of data words and word 2 the container kind, as buildFromSources writes them.
inline Word flagsOf(const Word* d) { return d[0] & kKindFlagMask; }
inline bool isListLike(const Word* d) { return flagsOf(d) == kFlagList; }
// Records in a container lie back to back: a header whose second word is the length of the data,
// then the data. With H header words, a record at 0 holding 3 data words is followed by one at H +
// 3.
inline int64_t nextRecord(const Word* data, int64_t at) { return at + kRecordHeaderWords + data[at + 1]; }
// Dimensions past the stored ones count as 1, so a 2-D value can be addressed in a third position
// without special cases.
inline int64_t extentAt(int64_t ndims, const int64_t* dims, int64_t i) { return i < ndims ? dims[i] : 1; }

// Element count of any value for the emptiness tests: arrays their
// elements, containers theirs; -1 for other values.
int64_t elementCountOf(const Word* d, Word* data) {
    ArrayView v;
    if (arrayViewOf(d, data, &v)) return v.count;
    ContainerShape s;
    if (containerShapeOf(d, data, &s)) return s.count;
    return -1;
}

// Attaches the variable's slot to the errors that concern its indices, size or type. Other codes,
// 0 included, pass through unchanged, so callers can return the result directly whatever rc holds.
int raiseForVariable(EngineContext* ctx, int code, int64_t slot, int64_t number = -1) {
    switch (code) {
    case kErrIndexOutOfRange:
    case kErrBadIndexType:
    case kErrNonIntegerIndex:
    case kErrIncompSizeSel:
    case kErrWrongNumInd:
    case kErrIncompAsgnSize:
    case kErrWrongVarType:
        return raiseErrorDetailed(ctx, code, slot, 0, number, nullptr);
    default:
        return code;
    }
}

// Visits the elements kept by a deletion plan in storage order:
// f(old storage offset).
template <class F>
void forEachKept(const DeletionPlan& plan, F&& f) {
    // A plan with all set has no meaningful inner, extent or outer, so it must be handled before
    // the loops; nothing is kept.
    if (plan.all) return;
    for (int64_t o = 0; o < plan.outer; ++o) {
        // The cursor restarts for every outer block because the same slices go in each. With the
        // 1-based list {2, 4} and extent 5, slices 1 and 3 are skipped and 0, 2 and 4 are visited.
        // The list must be ascending; duplicates are harmless, since the cursor steps over entries
        // below the current slice.
        int64_t next = 0;  // cursor in the sorted list
        for (int64_t a = 0; a < plan.extent; ++a) {
            bool deleted = false;
            if (plan.mask != nullptr) {
                deleted = plan.mask[a] != 0;
            } else if (plan.list != nullptr) {
                while (next < plan.listCount && plan.list[next] - 1 < a) ++next;
                deleted = next < plan.listCount && plan.list[next] - 1 == a;
            }
            if (deleted) continue;
            // Storage is seen as outer blocks of extent slices of inner contiguous elements. With
            // inner 4, extent 3 and slice 1 deleted, the visited offsets are 0 to 3 and 8 to 11.
            for (int64_t i = 0; i < plan.inner; ++i) f((o * plan.extent + a) * plan.inner + i);
        }
    }
}

// Pushes the array without the elements the plan deletes.
int pushArrayAfterDeletion(EngineContext* ctx, const ArrayView& v, const DeletionPlan& plan) {
    static const int64_t kEmpty[2] = {0, 0};
    uint8_t* re = nullptr;
    uint8_t* im = nullptr;
    const bool all = plan.all != 0;
    // The new array takes class and complexity from the view. v still points into the variable,
    // which must stay unchanged until the copy is finished; the caller stores the result only
    // afterwards.
    if (int rc = pushArrayOfClass(ctx, v, v.imag != nullptr, all ? 2 : plan.newNdims,
                                  all ? kEmpty : plan.newDims, &re, &im)) {
        return rc;
    }
    // Without a data pointer there is nothing to copy, and the pushed array is already the result.
    if (re == nullptr) return 0;
    const int64_t w = v.width;
    int64_t k = 0;
    // k advances once per kept element, even when the bounds test skips the copy, so destination
    // positions stay in step with the plan. The number of visits has to match the product of
    // plan.newDims, or the copy would run past the new array.
    forEachKept(plan, [&](int64_t offset) {
        if (offset < v.count) {
            std::memcpy(re + k * w, v.real + offset * w, size_t(w));
            if (im && v.imag) std::memcpy(im + k * w, v.imag + offset * w, size_t(w));
        }
        ++k;
    });
    return 0;
}

// Builds a container of a kind and dims whose element e comes from the old
// container's element map[e] (-1: empty) or from the right-hand side's
// element sel[e] (>= 0 wins). names: the field records of one element for
// new structure elements.
struct ElementSource {
    const Word* oldData;
    const int64_t* oldOffsets;  // word offsets of old elements (and their end)
    const int64_t* oldMap;
    const Word* rhsData;
    const int64_t* rhsOffsets;
    const int64_t* sel;
};

// Works in two passes over the same span function: the first adds up the sizes and checks room,
// the second writes. Nothing is pushed until everything is known to fit, so an error leaves the
// stack as it was.
int buildFromSources(EngineContext* ctx, Word kind, int64_t ndims, const int64_t* dims,
                     int64_t fields, const Word* names, int64_t nameWords, const ElementSource& s) {
    int64_t count = 0;
    if (!indexDimsProduct(ndims, dims, &count)) return kErrObjTooLarge;
    const bool structs = kind == kListStruct || kind == kListStructArray;
    const bool withDims = kind == kListCell || kind == kListStructArray;
    // A structure array's dims record has one entry more than the dims, which is why m is ndims +
    // 1 there; writeContainerDimsRecord receives the field count along with it.
    const int64_t m = ndims + (kind == kListStructArray ? 1 : 0);
    const int64_t dimsWords = withDims ? kRecordHeaderWords + typedDataWords(2, m, 8) : 0;
    // An empty list or cell element is one bare header; an empty structure element is one bare
    // header per field, so that its field names survive.
    const int64_t emptyWords = structs ? kRecordHeaderWords * fields : kRecordHeaderWords;
    // Both passes must get identical answers from this function, otherwise the word count stored
    // in the descriptor would not match the data written. The right-hand side is tested first, so
    // an assigned element hides the old one.
    auto span = [&](int64_t e, const Word** r, int64_t* w) {
        *r = nullptr;
        *w = emptyWords;
        if (s.sel != nullptr && s.sel[e] >= 0) {
            const int64_t j = s.sel[e];
            *r = s.rhsData + s.rhsOffsets[j];
            *w = s.rhsOffsets[j + 1] - s.rhsOffsets[j];
        } else if (s.oldMap != nullptr && s.oldMap[e] >= 0) {
            const int64_t j = s.oldMap[e];
            *r = s.oldData + s.oldOffsets[j];
            *w = s.oldOffsets[j + 1] - s.oldOffsets[j];
        }
    };
    const int64_t room = freeDataWords(ctx);
    int64_t words = dimsWords;
    for (int64_t e = 0; e < count; ++e) {
        const Word* r = nullptr;
        int64_t w = 0;
        span(e, &r, &w);
        // Comparing with the room left, instead of adding first, keeps the sum from overflowing
        // when one large right-hand element is repeated many times.
        if (w > room - words) return kErrDataOverflow;
        words += w;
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
        span(e, &r, &w);
        if (r != nullptr) {
            std::memmove(out + p, r, size_t(w) * 8);
            // The fourth header word holds a field's name id. Elements of lists and cell arrays
            // have no name, so whatever came with the copied record is cleared; structure fields
            // keep theirs.
            if (!structs) out[p + 3] = 0;
            p += w;
        } else if (structs) {
            // Walks the field records of a sample element and writes a header with zero data words
            // for each, copying just the name ids. The walk has to produce as many headers as
            // fields, since emptyWords was counted from fields.
            for (int64_t at = 0; at < nameWords; at = nextRecord(names, at)) {
                out[p] = 0, out[p + 1] = 0, out[p + 2] = 0, out[p + 3] = names[at + 3];
                p += kRecordHeaderWords;
            }
        } else {
            out[p] = 0, out[p + 1] = 0, out[p + 2] = 0, out[p + 3] = 0;
            p += kRecordHeaderWords;
        }
    }
    // The value becomes visible only here, once data and dims are complete. The data words must
    // lie directly at the old dataTop, as descriptor and data stacks grow together.
    ctx->dataTop += words;
    Word* d = ctx->descriptorBase + ctx->descriptorTop;
    d[0] = kFlagList;
    d[1] = words;
    d[2] = kind;
    ctx->descriptorTop += 3;
    return 0;
}

// Word offsets of the elements of a container (count + 1 entries, the last
// the end), written into `out`.
void elementOffsets(const Word* d, const Word* data, const ContainerShape& shape, int64_t* out) {
    if (shape.kind == kListStruct) {
        out[0] = 0;
        out[1] = d[1];
        return;
    }
    const int64_t per = shape.kind == kListStructArray ? shape.fields : 1;
    int64_t at = shape.firstElement;
    for (int64_t e = 0; e < shape.count; ++e) {
        out[e] = at;
        for (int64_t i = 0; i < per; ++i) at = nextRecord(data, at);
    }
    out[shape.count] = at;
}

// Pushes an int64 scratch row of n words; its data.
int pushScratch(EngineContext* ctx, int64_t n, int64_t** out) {
    // The request is checked against the free space before the array is pushed, so a huge n ends
    // as a data overflow. At least one element is allocated, so that n = 0 still yields a usable
    // row.
    if (n < 0 || n > freeDataWords(ctx)) return kErrDataOverflow;
    const int64_t dims[2] = {1, n > 0 ? n : 1};
    void* raw = nullptr;
    if (int rc = pushIntegerArray(ctx, 2, dims, 8, 0, &raw)) return rc;
    *out = static_cast<int64_t*>(raw);
    return 0;
}

// Assignment into a list or cell array (or deletion from any container)
// designated by the reference at depth nonColon; rhs below it.
int assignToContainer(EngineContext* ctx, int64_t n, uint32_t colonMask, int64_t nonColon) {
    Word* ref = valueData(ctx, nonColon);
    const int64_t slot = ref[kRefSlot];
    Word* t = referencedRecord(ctx, nonColon);
    if (t == nullptr) return kErrIllegal;
    ContainerShape shape;
    if (!containerShapeOf(t, t + kRecordHeaderWords, &shape)) {
        return raiseErrorDetailed(ctx, kErrWrongVarType, slot, 0, -1, nullptr);
    }
    const int64_t rhsDepth = nonColon + 1;
    const Word* rd = descriptorAt(ctx, rhsDepth);
    Word* rdata = valueData(ctx, rhsDepth);
    const int64_t rhsCount = elementCountOf(rd, rdata);
    const Word* tData = t + kRecordHeaderWords;
    // An empty right-hand side of either sort, array or container, means deletion. For plain
    // storing in a list, an empty value has to come wrapped in a list of one element.
    if (rhsCount == 0) {
        // Deletion.
        int64_t ndims = shape.ndims;
        int64_t dims[kMaxArrayDims];
        for (int64_t i = 0; i < ndims; ++i) dims[i] = shape.dims[i];
        uint8_t planned = 0;
        DeletionPlan plan;
        if (int rc = planDeletion(ctx, &ndims, dims, n, colonMask, &planned, &plan)) {
            return raiseForVariable(ctx, rc, slot);
        }
        // No plan although the right-hand side is empty means that the indices select nothing, so
        // the variable stays as it is and the operands are simply dropped.
        if (!planned) {
            dropValues(ctx, 0, nonColon + 2);
            return 0;
        }
        int64_t* scratch = nullptr;
        const int64_t keep = shape.count;
        // One row serves both tables: shape.count + 1 offsets, then the map from new to old
        // elements, which can have at most shape.count entries.
        if (int rc = pushScratch(ctx, 2 * keep + 2, &scratch)) return rc;
        int64_t* offsets = scratch;
        int64_t* map = scratch + keep + 1;
        // The scratch now lies on top, so the reference is one deeper than before. The record is
        // looked up again at its new depth before its elements are measured.
        t = referencedRecord(ctx, nonColon + 1);
        tData = t + kRecordHeaderWords;
        elementOffsets(t, tData, shape, offsets);
        int64_t k = 0;
        forEachKept(plan, [&](int64_t offset) { map[k++] = offset; });
        Word kind = shape.kind;
        int64_t newNdims = plan.all ? 2 : plan.newNdims;
        int64_t newDims[kMaxArrayDims] = {0, 0};
        if (!plan.all) {
            for (int64_t i = 0; i < newNdims; ++i) newDims[i] = plan.newDims[i];
        }
        // Deletion can leave a structure with an element count other than 1, which the
        // single-structure kind cannot express, so the result is built as a structure array. A
        // plain list has no dims record and turns into a cell array if its new shape is a real
        // matrix.
        if (kind == kListStruct) kind = kListStructArray;
        if (kind == kListPlain && newNdims == 2 && newDims[0] > 1 && newDims[1] > 1) kind = kListCell;
        int rc = 0;
        // When no element is kept the result is the plain empty structure or list, whatever dims
        // the plan computed.
        if (k == 0) {
            rc = (kind == kListStructArray) ? pushEmptyStruct(ctx) : pushEmptyList(ctx);
        } else {
            ElementSource src{tData, offsets, map, nullptr, nullptr, nullptr};
            const Word* names = shape.count > 0 ? tData + offsets[0] : nullptr;
            const int64_t nameWords = shape.count > 0 ? offsets[1] - offsets[0] : 0;
            rc = buildFromSources(ctx, kind, newNdims, newDims, shape.fields, names, nameWords, src);
        }
        if (rc != 0) {
            popValue(ctx);
            return rc;
        }
        dropValues(ctx, 1, 1);  // the scratch
        // The variable is replaced in one step after the new container is finished, so a failure
        // while building it leaves the old contents intact. The source pointers in src are dead
        // after this call.
        if ((rc = storeTopIntoReference(ctx, nonColon + 1))) return rc;
        dropValues(ctx, 0, nonColon + 2);
        return 0;
    }
    if (!isListLike(rd) || rd[2] < kListPlain || rd[2] > kListStructArray) return kErrWrongType47;
    // Structures and structure arrays come this far for deletion only; as targets of an element
    // assignment they are refused.
    if (shape.kind != kListPlain && shape.kind != kListCell) return kErrWrongType47;
    ContainerShape rshape;
    if (!containerShapeOf(rd, rdata, &rshape)) return kErrWrongType47;
    IndexSet set;
    if (int rc = normalizeIndices(ctx, shape.ndims, shape.dims, rshape.ndims, rshape.dims, n, colonMask, 0,
                                  1, &set)) {
        return raiseForVariable(ctx, rc, slot);
    }
    // One element on the right is repeated over the selection; otherwise the counts must agree.
    // Assigning 2 elements to 3 selected positions is an error, but the shapes themselves are not
    // compared here.
    if (rshape.count != 1 && rshape.count != set.total) {
        return raiseErrorDetailed(ctx, kErrIncompAsgnSize, slot, 0, -1, nullptr);
    }
    // An empty selection changes nothing and does not grow the container, even when the right-hand
    // side has one element.
    if (set.total == 0) {
        dropValues(ctx, 0, nonColon + 2);
        return 0;
    }
    const bool grows = set.grows != 0;
    int64_t newNdims = grows ? set.newNdims : shape.ndims;
    int64_t newDims[kMaxArrayDims];
    for (int64_t i = 0; i < newNdims; ++i) newDims[i] = grows ? set.newDims[i] : shape.dims[i];
    // Trailing singleton dims beyond the second go.
    while (newNdims > 2 && newDims[newNdims - 1] == 1) --newNdims;
    int64_t newCount = 0;
    if (!indexDimsProduct(newNdims, newDims, &newCount)) return kErrObjTooLarge;
    Word kind = shape.kind;
    // Growth converts a plain list into a cell array, since the new shape needs a dims record. A
    // list whose existing elements are merely replaced remains a list.
    if (grows && kind == kListPlain) kind = kListCell;
    if (kind == kListPlain) {
        // A list keeps its 1-by-n shape.
        newNdims = 2;
    }
    // Bounds newCount by the free space before it is doubled below, so need cannot overflow and a
    // far too large index fails before any work is done.
    if (newCount > freeDataWords(ctx) / 4) return kErrDataOverflow;
    int64_t* scratch = nullptr;
    // The scratch row is cut into four tables in this order: sel and oldMap with newCount entries
    // each, then the old and the right-hand offsets with one closing entry each.
    const int64_t need = 2 * newCount + (shape.count + 1) + (rshape.count + 1);
    if (int rc = pushScratch(ctx, need, &scratch)) return rc;
    int64_t* sel = scratch;
    int64_t* oldMap = sel + newCount;
    int64_t* oldOffsets = oldMap + newCount;
    int64_t* rhsOffsets = oldOffsets + shape.count + 1;
    t = referencedRecord(ctx, nonColon + 1);
    tData = t + kRecordHeaderWords;
    rd = descriptorAt(ctx, rhsDepth + 1);
    rdata = valueData(ctx, rhsDepth + 1);
    elementOffsets(t, tData, shape, oldOffsets);
    elementOffsets(rd, rdata, rshape, rhsOffsets);
    // -1 in both tables means that no source exists, so positions opened by growth but not
    // assigned become empty elements.
    for (int64_t e = 0; e < newCount; ++e) sel[e] = oldMap[e] = -1;
    for (int64_t i = 0; i < shape.count; ++i) {
        // Growth shifts elements in storage because rows are contiguous: in a 2-by-2 cell array
        // grown to 2-by-3, the element at offset 2 starts the second row and moves to offset 3.
        const int64_t at = grows ? remapStorageOffset(i, shape.ndims, shape.dims, newNdims, newDims) : i;
        if (at >= 0 && at < newCount) oldMap[at] = i;
    }
    // The index arguments lie below the scratch now: the set's pointers
    // into them stay valid (nothing moved them).
    computeStrides(&set, newNdims, newDims);
    int64_t k = 0;
    bool outside = false;
    forEachSelected(set, [&](int64_t offset) {
        if (offset < 0 || offset >= newCount) {
            outside = true;
        } else {
            // k counts the selected positions in index order. When a position is selected twice
            // the later entry overwrites the earlier one: indices 2, 2 with two elements on the
            // right leave the second element in place.
            sel[offset] = rshape.count == 1 ? 0 : k;
        }
        ++k;
    });
    // Checked after the walk and before anything is built, so the variable is still untouched when
    // the error is raised.
    if (outside) {
        popValue(ctx);
        return raiseErrorDetailed(ctx, kErrIndexOutOfRange, slot, 0, -1, nullptr);
    }
    ElementSource src{tData, oldOffsets, oldMap, rdata, rhsOffsets, sel};
    int rc = buildFromSources(ctx, kind, newNdims, newDims, 0, nullptr, 0, src);
    if (rc != 0) {
        popValue(ctx);
        return rc;
    }
    dropValues(ctx, 1, 1);
    if ((rc = storeTopIntoReference(ctx, nonColon + 1))) return rc;
    dropValues(ctx, 0, nonColon + 2);
    return 0;
}

}  // namespace

// Fast path for x(i) = s and x(i,j) = s with real double scalars and an existing real matrix. A
// false return means that nothing has been changed, and the caller goes on with the general path;
// every test therefore has to come before the write.
bool storeScalarInPlace(EngineContext* ctx, int64_t n, uint32_t colonMask) {
    if (colonMask != 0 || (n != 1 && n != 2) || ctx->descriptorTop < 3 * (n + 2)) return false;
    // Stack: right-hand side, reference, n indices (one word each once
    // they are real scalars).
    const Word* top = ctx->descriptorBase + ctx->descriptorTop;
    // Descriptors take three words per value, with n indices above the reference and the
    // right-hand side just below it.
    const Word* refD = top - 3 * (n + 1);
    const Word* rhsD = top - 3 * (n + 2);
    if (!isRealDoubleScalar(rhsD) || !(refD[0] & kFlagVarRef) || refD[1] != kRefWords) return false;
    if (!isRealDoubleScalar(top - 3) || (n == 2 && !isRealDoubleScalar(top - 6))) return false;
    // The n index scalars occupy one data word each on top, so the reference's words end n words
    // below dataTop. The right-hand scalar is the single word just before them, which is why it
    // can be read as ref - 1.
    const Word* ref = ctx->dataBase + ctx->dataTop - n - kRefWords;
    Word* t = designatedRecord(ctx, ref);
    // Flags of 0 leave just plain double matrices; empty ones are left to the general path because
    // the assignment would have to grow them.
    if (t == nullptr || t[0] != 0 || t[1] <= 0 || t[2] <= 0) return false;
    int64_t offset = 0;
    if (!scalarSubscriptOffset(ctx, n, t[1], t[2], &offset)) return false;
    // The general path converts the indices to int64 arrays (four more words
    // each) first: where they would not fit, it decides (and fails).
    if (!frameHoldsValues(ctx, n + 2) || !dataRoom(ctx, 4 * n)) return false;
    std::memcpy(t + kRecordHeaderWords + offset, ref - 1, 8);
    // Pops everything at once: n index words, the reference and the one word of the right-hand
    // side, with n + 2 descriptors.
    ctx->dataTop -= n + kRefWords + 1;
    ctx->descriptorTop -= 3 * (n + 2);
    return true;
}

// Narrows a reference to a whole structure into a reference to one of its fields, by rewriting its
// offset in place. If the target is not a single structure or lacks the field, it returns false
// and the reference is unchanged.
bool moveReferenceOntoField(EngineContext* ctx, int64_t nameId) {
    if (ctx->descriptorTop < 3) return false;
    const Word* d = ctx->descriptorBase + ctx->descriptorTop - 3;
    if (!(d[0] & kFlagVarRef) || d[1] != kRefWords || !frameHoldsValues(ctx, 1)) return false;
    Word* ref = ctx->dataBase + ctx->dataTop - kRefWords;
    const Word* t = designatedRecord(ctx, ref);
    if (t == nullptr || !isListLike(t) || t[2] != kListStruct) return false;
    const Word* records = t + kRecordHeaderWords;
    // The header must fit and its length must not be negative, so the walk moves forward at each
    // step and ends at the structure's data length.
    for (int64_t at = 0; at + kRecordHeaderWords <= t[1] && records[at + 1] >= 0;
         at = nextRecord(records, at)) {
        if (records[at + 3] == nameId) {
            // The offset counts words from the start of the variable's block, not from the
            // structure. The reference now designates existing contents, so its created mark is
            // cleared.
            ref[kRefOffset] = int64_t(records + at - (ctx->heapBase + ref[kRefBlock]));
            ref[kRefCreated] = 0;
            return true;
        }
    }
    return false;
}

// Stores the top value in what the reference at refDepth designates and removes that value, on
// success and on failure alike. The reference itself stays on the stack for the caller to use or
// drop.
int storeTopIntoReference(EngineContext* ctx, int64_t refDepth) {
    // setFromReference consumes its reference along with the value, so it works on a copy.
    if (int rc = duplicateValues(ctx, refDepth, 1)) {
        popValue(ctx);
        return rc;
    }
    if (int rc = setFromReference(ctx)) {
        dropValues(ctx, 0, 2);
        return rc;
    }
    // Storing a value of another size can give the variable another block. The surviving reference
    // is one level higher now that the value is gone, and its block is refreshed from the slot
    // word so that later use does not reach the old block.
    Word* ref = valueData(ctx, refDepth - 1);
    const Word* slotWord = slotLocationTarget(ctx, ref[kRefSlotLocation]);
    if (slotWord != nullptr) ref[kRefBlock] = *slotWord;
    return 0;
}

// Decides whether an indexed assignment is a deletion and describes it for forEachKept. A return
// of 0 with outPlanned 0 means either a right-hand side that is not empty or a selection of
// nothing. A null dims stands for a target that does not exist, treated as 0-by-0.
int planDeletion(EngineContext* ctx, int64_t* inOutNdims, int64_t* dims, int64_t n,
                 uint32_t colonMask, uint8_t* outPlanned, DeletionPlan* plan) {
    *outPlanned = 0;
    std::memset(plan, 0, sizeof *plan);
    int64_t nonColon = 0;
    for (int64_t i = 0; i < n && i < 32; ++i) nonColon += (colonMask & (uint32_t(1) << i)) ? 0 : 1;
    const int64_t rhsDepth = nonColon + 1;
    if (rhsDepth >= stackValueCount(ctx)) return kErrIllegal;
    if (elementCountOf(descriptorAt(ctx, rhsDepth), valueData(ctx, rhsDepth)) != 0) return 0;
    if (n > kMaxIndexPositions) return kErrOutOfRangeArg;
    const bool exists = dims != nullptr;
    int64_t ndims = exists ? *inOutNdims : 2;
    int64_t local[kMaxArrayDims] = {0, 0};
    const int64_t* tdims = exists ? dims : local;
    // With colons in all positions no index has to be read: everything goes and the result is
    // 0-by-0, whatever the old dims were.
    if (nonColon == 0) {
        plan->all = 1;
        plan->newNdims = 2;
        plan->newDims[0] = plan->newDims[1] = 0;
        *outPlanned = 1;
        if (exists) {
            *inOutNdims = 2;
            dims[0] = dims[1] = 0;
        }
        return 0;
    }
    int64_t targetCount = 0;
    if (!indexDimsProduct(ndims, tdims, &targetCount)) return kErrObjTooLarge;
    // An empty index or an all-false logical one deletes nothing, so no plan is made. This comes
    // before the limit on index positions: x([],[1 2]) = [] passes quietly on a nonempty target,
    // while x(1,2) = [] is an error.
    if (nonColon == n || targetCount > 0) {
        for (int64_t k = 0; k < nonColon; ++k) {
            const Word* d = descriptorAt(ctx, k);
            ArrayView v;
            if (!arrayViewAt(ctx, k, &v)) continue;
            if (v.count == 0) return 0;
            if (flagsOf(d) == kFlagTyped && d[2] == kKindLogical) {
                bool any = false;
                for (int64_t i = 0; i < v.count && !any; ++i) any = v.real[i] != 0;
                if (!any) return 0;
            }
        }
    }
    if (nonColon > 1) return kErrDelMultipleDim;
    // A one-position deletion works on the target as a row, unless it is
    // a 2-D column.
    int64_t work[kMaxArrayDims];
    int64_t workNdims = ndims;
    for (int64_t i = 0; i < ndims && i < kMaxArrayDims; ++i) work[i] = tdims[i];
    if (n == 1) {
        // Deleting element 4 of a 2-by-3 matrix through one index therefore gives a 1-by-5 row,
        // while deleting one element of a 5-by-1 column gives 4-by-1.
        const bool column = ndims == 2 && tdims[1] == 1;
        if (!column) {
            workNdims = 2;
            work[0] = targetCount == 0 ? 0 : 1;
            work[1] = targetCount;
        }
    }
    IndexSet set;
    if (int rc = normalizeIndices(ctx, workNdims, work, 0, nullptr, n, colonMask, 1, 0, &set)) return rc;
    int64_t q = 0;
    // The single index runs along the columns of the row form, or along the rows of a true column.
    // A 1-by-1 target counts as a row.
    if (n == 1) {
        q = (workNdims == 2 && work[1] == 1 && work[0] != 1) ? 0 : 1;
    } else {
        // Exactly one position is not a colon at this point, so q ends as the dimension being cut.
        for (int64_t i = 0; i < set.positions; ++i) {
            if (set.pos[i].kind != kIndexColon) q = i;
        }
    }
    const IndexPosition& p = set.pos[n == 1 ? 0 : q];
    plan->position = q;
    plan->extent = extentAt(workNdims, work, q);
    plan->deleted = p.extent;
    // Rows are contiguous in storage. In a 3-by-4 array, deleting rows gives inner 4, extent 3,
    // outer 1; deleting columns gives inner 1, extent 4, outer 3. From the third dimension on, a
    // slice is the whole block formed by the lower dimensions.
    int64_t inner = 1;
    if (q == 0) {
        inner = extentAt(workNdims, work, 1);
    } else if (q >= 2) {
        for (int64_t i = 0; i < q; ++i) inner *= extentAt(workNdims, work, i);
    }
    plan->inner = inner;
    int64_t count = 0;
    indexDimsProduct(workNdims, work, &count);
    const int64_t block = inner * plan->extent;
    // The test avoids a division by zero for an empty target; outer 0 then makes forEachKept visit
    // nothing.
    plan->outer = block > 0 ? count / block : 0;
    // The plan borrows the mask or list from the index set, so the index values must stay on the
    // stack until the plan has been carried out.
    if (p.kind == kIndexMask) {
        plan->mask = p.mask;
    } else {
        plan->list = p.list;
        plan->listCount = p.count;
    }
    // An index can name a dimension beyond those stored; it then counts as 1 long, and deleting
    // its single slice empties the array.
    plan->newNdims = workNdims > q + 1 ? workNdims : q + 1;
    for (int64_t i = 0; i < plan->newNdims; ++i) plan->newDims[i] = extentAt(workNdims, work, i);
    plan->newDims[q] -= plan->deleted;
    // A dimension cut down to nothing makes the whole result 0-by-0: deleting all 4 columns of a
    // 3-by-4 array does not leave 3-by-0. Otherwise trailing dimensions of 1 beyond the second are
    // dropped.
    if (plan->newDims[q] <= 0) {
        plan->newNdims = 2;
        plan->newDims[0] = plan->newDims[1] = 0;
    } else {
        while (plan->newNdims > 2 && plan->newDims[plan->newNdims - 1] == 1) --plan->newNdims;
    }
    if (exists) {
        *inOutNdims = plan->newNdims;
        for (int64_t i = 0; i < plan->newNdims; ++i) dims[i] = plan->newDims[i];
    }
    *outPlanned = 1;
    return 0;
}

// Writes into the target's own storage when size and complexity allow it; otherwise it pushes a
// new array and sets outGrows, and the caller must store that array in the variable. On success
// the indices and the right-hand side are gone, leaving the reference with the new array, if there
// is one, above it.
int assignByIndex(EngineContext* ctx, ArrayView* target, int64_t n, uint32_t colonMask,
                  uint8_t* outGrows) {
    *outGrows = 0;
    int64_t nonColon = 0;
    for (int64_t i = 0; i < n && i < 32; ++i) nonColon += (colonMask & (uint32_t(1) << i)) ? 0 : 1;
    const int64_t rhsDepth = nonColon + 1;
    if (rhsDepth >= stackValueCount(ctx)) return kErrIllegal;
    if (n > kMaxIndexPositions) return kErrOutOfRangeArg;
    if (target != nullptr) {
        int rc = 0;
        // The target's class decides: the right-hand side is converted to it on the stack, with
        // negative element kinds going to floating point and the others to the target's integer
        // width and signedness.
        if (target->elemKind < 0) {
            rc = convertToFloat(ctx, rhsDepth, target->elemKind == -4 ? 1 : 0, nullptr);
        } else {
            rc = convertToInteger(ctx, rhsDepth, target->width, target->isUnsigned, 0);
        }
        if (rc != 0) return rc;
    }
    // The view is taken after the conversion, as the conversion can replace the data it points to.
    ArrayView rhs;
    if (!arrayViewAt(ctx, rhsDepth, &rhs)) return kErrWrongType47;
    IndexSet set;
    if (int rc = normalizeIndices(ctx, target ? target->ndims : 2, target ? target->dims : nullptr,
                                  rhs.ndims, rhs.dims, n, colonMask, 0, 1, &set)) {
        return rc;
    }
    if (rhs.count != 1 && rhs.count != set.total) return kErrIncompAsgnSize;
    // A real floating target has no place for imaginary parts, so storing a complex value needs a
    // new complex array even when the size stays the same.
    const bool promote = target != nullptr && target->elemKind < 0 && target->imag == nullptr &&
                         rhs.imag != nullptr;
    const bool build = set.grows || target == nullptr || promote;
    // Without a target the new array takes its class from the right-hand side.
    const ArrayView& cls = target != nullptr ? *target : rhs;
    uint8_t* re = nullptr;
    uint8_t* im = nullptr;
    int64_t destCount = 0;
    const int64_t w = cls.width;
    if (build) {
        const bool complex = (target && target->imag) || rhs.imag != nullptr;
        if (int rc = pushArrayOfClass(ctx, cls, complex, set.newNdims, set.newDims, &re, &im)) return rc;
        if (!indexDimsProduct(set.newNdims, set.newDims, &destCount)) return kErrObjTooLarge;
        if (re == nullptr) destCount = 0;
        if (target != nullptr && re != nullptr) {
            for (int64_t i = 0; i < target->count; ++i) {
                // Old elements keep their subscripts, not their offsets: growing a 2-by-2 array to
                // 2-by-3 moves the element at offset 2 to offset 3.
                const int64_t at = remapStorageOffset(i, target->ndims, target->dims, set.newNdims, set.newDims);
                if (at < 0 || at >= destCount) continue;
                std::memcpy(re + at * w, target->real + i * w, size_t(w));
                if (im && target->imag) std::memcpy(im + at * w, target->imag + i * w, size_t(w));
            }
        }
        // The strides must belong to the array being written: the new dims here, the target's own
        // dims in the other branch.
        computeStrides(&set, set.newNdims, set.newDims);
    } else {
        re = target->real;
        im = target->imag;
        destCount = target->count;
        computeStrides(&set, target->ndims, target->dims);
    }
    const bool logical = cls.typedKind == kKindLogical;
    int64_t k = 0;
    forEachSelected(set, [&](int64_t offset) {
        // A scalar is repeated; otherwise the elements are taken in selection order. k advances
        // before the bounds test, so a skipped position still uses up its element.
        const int64_t j = rhs.count == 1 ? 0 : k;
        ++k;
        if (offset < 0 || offset >= destCount || re == nullptr) return;
        std::memcpy(re + offset * w, rhs.real + j * w, size_t(w));
        // Logical elements are stored as 0 or 1 whatever the source held: all bytes are combined,
        // cleared, and the first is set to 1 if one of them was not zero. A right-hand value of 5
        // is stored as 1.
        if (logical) {
            uint8_t b = 0;
            for (int64_t i = 0; i < w; ++i) b |= re[offset * w + i];
            std::memset(re + offset * w, 0, size_t(w));
            re[offset * w] = b != 0;
        }
        // Writing a real value into a complex array has to clear the old imaginary part, or 3
        // stored over 1+2i would become 3+2i.
        if (im != nullptr) {
            if (rhs.imag) {
                std::memcpy(im + offset * w, rhs.imag + j * w, size_t(w));
            } else {
                std::memset(im + offset * w, 0, size_t(w));
            }
        }
    });
    // Indices, then the right-hand side, leave the stack.
    dropValues(ctx, build ? 1 : 0, nonColon);
    dropValues(ctx, build ? 2 : 1, 1);
    *outGrows = build ? 1 : 0;
    return 0;
}

// Tries the scalar fast path, then checks the indices and chooses between container assignment,
// deletion and array assignment. Expected stack from below: right-hand side, reference, index
// values without the colons. On success it takes them all.
int setIndexedFromReference(EngineContext* ctx, int64_t n, uint32_t colonMask) {
    if (storeScalarInPlace(ctx, n, colonMask)) return 0;
    int64_t nonColon = 0;
    uint8_t skipped = 0;
    // The result is kept and tested later, once the reference has been found, so that an index
    // error can be reported with the variable's slot.
    int rc = checkIndexArguments(ctx, n, colonMask, &nonColon, 1, &skipped);
    if (nonColon + 1 >= stackValueCount(ctx)) return kErrIllegal;
    const Word* rd = descriptorAt(ctx, nonColon);
    if (!(rd[0] & kFlagVarRef)) return kErrIllegal;
    Word* ref = valueData(ctx, nonColon);
    const int64_t slot = ref[kRefSlot];
    if (rc != 0) return raiseForVariable(ctx, rc, slot);
    Word* t = referencedRecord(ctx, nonColon);
    if (t == nullptr) return kErrIllegal;
    if (skipped) return raiseErrorDetailed(ctx, kErrWrongVarType, slot, 0, -1, nullptr);
    if (n > kMaxIndexPositions) return kErrOutOfRangeArg;
    const Word* rhsD = descriptorAt(ctx, nonColon + 1);
    const bool rhsListLike = isListLike(rhsD);
    bool noData = false;
    const bool created = ref[kRefCreated] != 0;
    // A variable just created for this assignment holds an empty list as a placeholder. If the
    // right-hand side is not list-like the placeholder is ignored, so x(3) = 5 on a new x makes an
    // array of the class of 5 and not a list.
    if (isListLike(t) && t[2] == kListPlain && created) {
        ref[kRefCreated] = 0;
        if (!rhsListLike) noData = true;
    }
    if (!noData && isListLike(t)) {
        if (t[2] < kListPlain || t[2] > kListStructArray) {
            return raiseErrorDetailed(ctx, kErrWrongVarType, slot, 0, -1, nullptr);
        }
        return assignToContainer(ctx, n, colonMask, nonColon);
    }
    ArrayView target;
    const bool hasTarget = !noData;
    if (hasTarget && !arrayViewOf(t, t + kRecordHeaderWords, &target)) {
        return raiseErrorDetailed(ctx, kErrWrongVarType, slot, 0, -1, nullptr);
    }
    uint8_t planned = 0;
    DeletionPlan plan;
    if (!hasTarget) {
        rc = planDeletion(ctx, nullptr, nullptr, n, colonMask, &planned, &plan);
        if (rc == 0 && planned) {
            // Deleting from nothing leaves the empty array.
            if ((rc = pushEmptyMatrix(ctx)) == 0 && (rc = storeTopIntoReference(ctx, nonColon + 1)) == 0) {
                dropValues(ctx, 0, nonColon + 2);
                return 0;
            }
        }
    } else {
        int64_t ndims = target.ndims;
        int64_t dims[kMaxArrayDims];
        // planDeletion writes the resulting dims back, so it gets a copy; target.dims must keep
        // the old shape for the assignment that follows when no deletion is planned.
        for (int64_t i = 0; i < ndims; ++i) dims[i] = target.dims[i];
        rc = planDeletion(ctx, &ndims, dims, n, colonMask, &planned, &plan);
        if (rc == 0 && planned) {
            // A failure of either step falls through to the common error exit below; the variable
            // is replaced only after the shortened copy is complete.
            if ((rc = pushArrayAfterDeletion(ctx, target, plan)) == 0 &&
                (rc = storeTopIntoReference(ctx, nonColon + 1)) == 0) {
                dropValues(ctx, 0, nonColon + 2);
                return 0;
            }
        }
    }
    uint8_t grows = 0;
    if (rc == 0 && !planned) {
        // Reached for ordinary assignments and also for an empty right-hand side with an empty
        // selection, where both counts are 0 and nothing is written.
        rc = assignByIndex(ctx, hasTarget ? &target : nullptr, n, colonMask, &grows);
        if (rc == 0) {
            // Stack: reference [, new array].
            if (grows && (rc = storeTopIntoReference(ctx, 1)) != 0) return rc;
            popValue(ctx);
            return 0;
        }
    }
    // The result of this store is ignored on purpose of reporting: rc still holds the original
    // error, which is the one returned.
    if (!hasTarget && created) {
        // A placeholder that could not be assigned becomes [].
        if (pushEmptyMatrix(ctx) == 0) storeTopIntoReference(ctx, nonColon + 1);
    }
    return raiseForVariable(ctx, rc, slot);
}

// Works on a copy of a in a temporary heap block and applies the same reference-based assignment
// as for variables, then pushes the block's contents as the result. The three arguments come in
// the order a, S, v, with v on top.
int subsasgnByFragment(EngineContext* ctx) {
    if (stackValueCount(ctx) < 3) return kErrIllegal;
    const Word* ad = descriptorAt(ctx, 2);
    char letter = 0;
    if (flagsOf(ad) == 0 || (flagsOf(ad) == kFlagTyped && ad[2] >= kKindNumeric && ad[2] <= kKindLogical)) {
        letter = 'a';
    } else if (isListLike(ad) && (ad[2] == kListPlain || ad[2] == kListCell)) {
        letter = 'l';
    } else if (isListLike(ad) && ad[2] == kListStruct) {
        letter = 's';
    } else {
        return kErrWrongType47;
    }
    // Stack: a, S, v -> a, v, subs with the type known.
    rollValues(ctx, 2, 1);
    char type[2] = {0, 0};
    int64_t typeLength = 0;
    const Word* sd = descriptorAt(ctx, 0);
    if (isListLike(sd) && (sd[2] == kListStruct || sd[2] == kListStructArray)) {
        const int64_t typeId = ctx->internedNames[kNameType];
        const int64_t subsId = ctx->internedNames[kNameSubs];
        int rc = sd[2] == kListStruct ? getStructField(ctx, 0, typeId) : getStructArrayField(ctx, 0, 1, typeId);
        // A failed lookup of the type or subs field is reported as an undefined field.
        if (rc == kErrWrongType) rc = kErrUndefField;
        if (rc != 0) {
            rollValues(ctx, 2, 1);
            return rc;
        }
        if (!isChar(ctx, 0)) {
            popValue(ctx);
            rollValues(ctx, 2, 1);
            return kErrWrongType;
        }
        uint16_t* chars = nullptr;
        getWideString(ctx, 0, &chars, &typeLength);
        // Two characters are enough for the comparison, but typeLength keeps the full length: a
        // type of '()x' starts like '()' and is still refused because its length is 3.
        for (int64_t i = 0; i < typeLength && i < 2; ++i) type[i] = char(chars[i] & 0xFF);
        popValue(ctx);
        rc = sd[2] == kListStruct ? getStructField(ctx, 0, subsId) : getStructArrayField(ctx, 0, 1, subsId);
        if (rc == kErrWrongType) rc = kErrUndefField;
        if (rc != 0) {
            rollValues(ctx, 2, 1);
            return rc;
        }
        dropValues(ctx, 1, 1);
    } else {
        // When S is not a structure it is taken as the subscripts themselves, and the kind of a
        // supplies the operator: parentheses for arrays, braces for lists and cell arrays, a dot
        // for a structure.
        typeLength = letter == 's' ? 1 : 2;
        type[0] = letter == 'a' ? '(' : letter == 'l' ? '{' : '.';
        type[1] = letter == 'a' ? ')' : letter == 'l' ? '}' : 0;
    }
    const bool paren = typeLength == 2 && type[0] == '(' && type[1] == ')';
    const bool brace = typeLength == 2 && type[0] == '{' && type[1] == '}';
    const bool dot = typeLength == 1 && type[0] == '.';
    if (!paren && !brace && !dot) {
        popValue(ctx);
        dropValues(ctx, 0, 3);
        return kErrUnknownOpt;
    }
    // a, v, subs -> a, v, indices (colons removed) or a, v, name.
    int64_t n = 1;
    uint32_t mask = 0;
    if (!dot) {
        if (isListLike(descriptorAt(ctx, 0))) {
            if (int rc = expandList(ctx, &n)) return rc;
        }
        if (n > kMaxIndexPositions) return kErrOutOfRangeArg;
        for (int64_t i = n - 1; i >= 0; --i) {
            const int64_t depth = n - 1 - i;
            if (isChar(ctx, depth)) {
                uint16_t* chars = nullptr;
                int64_t length = 0;
                getWideString(ctx, depth, &chars, &length);
                if (length != 1 || chars[0] != ':') return kErrBadIndexType;
                dropValues(ctx, depth, 1);
                mask |= uint32_t(1) << i;
            }
        }
    }
    // m is the number of argument values between v and the top, which the stack rotations below
    // depend on. A field name counts as one.
    int64_t m = 0;
    for (int64_t i = 0; i < n; ++i) m += (mask & (uint32_t(1) << i)) ? 0 : 1;
    if (dot) m = 1;
    // a copy of a in a heap block, held by a holder value whose third
    // descriptor word serves as the variable's slot word.
    rollValues(ctx, m + 2, 1);  // v, args, a
    int64_t block = -1;
    const Word* top = descriptorAt(ctx, 0);
    if (int rc = allocVariableBlock(ctx, top[1] + kRecordHeaderWords, 1, &block)) return rc;
    if (int rc = copyValueRecord(ctx, 0, ctx->heapBase + block)) {
        freeVariableBlock(ctx, block);
        return rc;
    }
    // Room for the holder and the reference is checked while the block can still be released
    // simply; from here on the block is owned by this function until the end.
    if (!descriptorRoom(ctx, 2) || !dataRoom(ctx, kRefWords)) {
        freeVariableBlock(ctx, block);
        return kErrStackOverflow;
    }
    popValue(ctx);
    {
        Word* h = ctx->descriptorBase + ctx->descriptorTop;
        // The holder has no data words, so its descriptor is enough. Its address must stay fixed
        // while the assignment runs, because the reference points to its third word.
        h[0] = kFlagVoid;
        h[1] = 0;
        h[2] = block;
        ctx->descriptorTop += 3;
    }
    rollValues(ctx, m + 2, m + 1);  // holder, v, args
    const int64_t holderDepth = m + 1;
    Word* holder = descriptorAt(ctx, holderDepth);
    // A reference to the holder's block (its third word holds the index).
    pushReferenceTo(ctx, holder + 2, 1, 0, -1);
    rollValues(ctx, m + 1, m);  // holder, v, ref, args
    int rc = 0;
    if (paren) {
        rc = setIndexedFromReference(ctx, n, mask);
    } else if (brace) {
        // Braces and dot first move the reference onto the designated element or field;
        // setFromReference then stores v there, using the reference and the value below it.
        rc = extractElement(ctx, 1, n, mask, 0, 0);
        if (rc == 0) rc = setFromReference(ctx);
    } else {
        rc = extractDynamicField(ctx, 0);
        if (rc == 0) rc = setFromReference(ctx);
    }
    // Whatever is left above the holder goes; the holder gives the result.
    const int64_t holderIndex = int64_t(holder - ctx->descriptorBase);
    // How much is left depends on the path taken and on where an error occurred, so the count
    // comes from the holder's position. With the holder at word 30 and descriptorTop at 39, two
    // values are dropped.
    const int64_t depth = (ctx->descriptorTop - holderIndex) / 3 - 1;
    if (depth > 0) dropValues(ctx, 0, depth);
    // The assignment can have replaced the block, in which case the slot word in the holder was
    // updated. The block index from the start must not be used here, neither for reading the
    // result nor for freeing.
    const int64_t finalBlock = descriptorAt(ctx, 0)[2];
    if (rc == 0) {
        const Word* record = ctx->heapBase + finalBlock;
        if (!descriptorRoom(ctx, 1)) {
            rc = kErrStackOverflow;
        } else if (!dataRoom(ctx, record[1])) {
            rc = kErrDataOverflow;
        } else {
            rc = pushValueRecord(ctx, record);
            // The result is a copy on the stack, so the holder below it can go and the block can
            // be freed. On an error the holder is popped instead, and the block is freed on both
            // ways out.
            if (rc == 0) dropValues(ctx, 1, 1);
        }
    }
    if (rc != 0) popValue(ctx);
    freeVariableBlock(ctx, finalBlock);
    return rc;
}

}  // namespace zem
