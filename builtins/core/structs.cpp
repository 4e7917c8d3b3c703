// Structure builtins. A structure's data are its field records {flags,
// words, third word, name id, data...} in field order; a structure array
// begins with a dims record (its dims followed by the field count) and
// holds each element's field records in element order; a cell array's
// dims record holds only its dims.

#include "builtins/core/structs.h"

#include <cstring>
#include <limits>

#include "builtins/core/arith_util.h"
#include "builtins/core/concat.h"
#include "builtins/core/reshape.h"
#include "kernels/sort.h"

namespace zem {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// A name word that no interned name has: marks records to be removed.
constexpr Word kRemovedMark = std::numeric_limits<int64_t>::min();

inline bool isListLike(const Word* d) { return arith::isListValue(d); }

// Walks the element records of a list-like value's data; a record claiming
// more words than remain ends the walk.
struct Records {
    Word* data;
    int64_t size;
    int64_t at = 0;
    // Returns the next record, or null once fewer than four header words remain. The length word
    // is checked against what is left before the position moves, so a returned record lies wholly
    // inside the data. A bad length moves the position to the end, and later calls return null
    // too.
    Word* next() {
        if (at + 4 > size) return nullptr;
        Word* r = data + at;
        if (r[1] < 0 || r[1] > size - at - 4) {
            at = size;
            return nullptr;
        }
        at += r[1] + 4;
        return r;
    }
};

// Skips the dims record of a cell or structure array.
inline Records elementRecords(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    Records walk{valueData(ctx, depth), d[1]};
    // Plain lists and structures have no dims record, so their walk starts at the first element.
    // For the two array kinds the first next() steps over the dims, which would otherwise be taken
    // for an element.
    if (d[2] == kListCell || d[2] == kListStructArray) walk.next();
    return walk;
}

// The name id that the argument at depth stands for: a named-argument
// marker's name, or a char array interned (212 when empty, 213 above 32
// bytes). 46 for another kind.
int nameIdOfArg(EngineContext* ctx, int64_t depth, int64_t* outId) {
    const Word* d = descriptorAt(ctx, depth);
    // The marker already carries an interned id in its third descriptor word, so neither the
    // length checks nor internName apply to it.
    if ((d[0] & kKindFlagMask) == kFlagNamedArg) {
        *outId = d[2];
        return 0;
    }
    const char* bytes = nullptr;
    int64_t length = 0;
    if (int rc = getByteStringInPlace(ctx, depth, &bytes, &length)) return rc;
    if (length == 0) return kErrNullName;
    return internName(ctx, bytes, length, kMaxNameLength, outId);
}

bool isNameArg(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    return (d[0] & kKindFlagMask) == kFlagNamedArg ||
           (arith::isTypedValue(d) && d[2] == kKindChar);
}

// Brings the values of p name/value pairs (the top 2p values, name first)
// above the names, keeping the order of both.
void valuesAboveNames(EngineContext* ctx, int64_t pairs) {
    const int64_t n = 2 * pairs;
    // Each roll takes the deepest value not yet moved and puts it on top. With two pairs a A b B,
    // the roll of 3 gives a b B A and the roll of 2 gives a b A B. The count shrinks by one per
    // step because one more name has then reached its final place.
    for (int64_t k = 0; k < pairs; ++k) rollValues(ctx, n - (k + 1), 1);
}

// Pushes a double row holding the given numbers.
int pushOrder(EngineContext* ctx, const int64_t* entries, int64_t count) {
    double* p = nullptr;
    if (int rc = pushNewMatrix(ctx, 1, count, &p, nullptr)) return rc;
    for (int64_t i = 0; i < count; ++i) p[i] = double(entries[i]);
    return 0;
}

// ipermute of the value on top by the given order.
int ipermuteTop(EngineContext* ctx, const int64_t* order, int64_t count) {
    if (int rc = pushOrder(ctx, order, count)) return rc;
    // The argument 1 selects the inverse permutation: entry i of the order says which result dim
    // receives input dim i. Orders in this file must be read that way round.
    return permute(ctx, 1);
}

// Record number index (0-based) of a structure's fields, or null.
Word* fieldRecord(EngineContext* ctx, int64_t depth, int64_t index) {
    Records walk{valueData(ctx, depth), descriptorAt(ctx, depth)[1]};
    for (int64_t i = 0;; ++i) {
        Word* r = walk.next();
        if (r == nullptr || i == index) return r;
    }
}

// Counts top-level records by walking them, since a structure stores no field count. On a
// structure array the dims record would be counted as well, so callers use the stored count there.
int64_t fieldCountOf(EngineContext* ctx, int64_t depth) {
    Records walk{valueData(ctx, depth), descriptorAt(ctx, depth)[1]};
    int64_t n = 0;
    while (walk.next() != nullptr) ++n;
    return n;
}

// The signed 64-bit entries of the integer array at depth.
int64_t* int64Entries(EngineContext* ctx, int64_t depth) {
    Word* p = valueData(ctx, depth);
    // The second data word is the number of dims and the dims follow it, so the entries begin at
    // word 2 + dims. The address is computed afresh on each call; callers ask again after stack
    // changes instead of keeping the pointer.
    return p + 2 + p[1];
}

}  // namespace

// ---------------------------------------------------------------------------

int convertCellStructArray(EngineContext* ctx, int direction) {
    // Converts the top value between the two array kinds by rewriting its dims and kind word. The
    // element records keep their order, because a cell array of dims (s2, nf, s1, s3, ...) and a
    // structure array of dims (s1, s2, s3, ..., nf) store them alike. Callers must therefore
    // permute a cell array into that shape before converting it to a structure array.
    Word* d = descriptorAt(ctx, 0);
    if (!isListLike(d)) return kErrWrongType;
    Word* data = valueData(ctx, 0);
    if (direction == kToCellArray) {
        if (d[2] != kListStructArray) return kErrWrongType;
        // data[7] is the number of dims and the dims start at data[8], behind the dims record's
        // four header words and three more words. A structure array needs at least two element
        // dims plus the field count, hence the minimum of 3.
        const int64_t m = data[7];
        if (m < 3 || m > kMaxDims + 1) return kErrWrongType;
        int64_t* e = data + 8;
        int64_t old[kMaxDims + 1];
        for (int64_t i = 0; i < m; ++i) old[i] = e[i];
        // A 2 x 3 structure array with 4 fields has dims (2, 3, 4) and becomes a 3 x 4 x 2 cell
        // array. The old dims are copied first because the new order overwrites entries that are
        // still needed.
        e[0] = old[1];
        e[1] = old[m - 1];
        e[2] = old[0];
        for (int64_t i = 3; i < m; ++i) e[i] = old[i - 1];
        d[2] = kListCell;
        return 0;
    }
    if (d[2] != kListCell) return kErrWrongType;
    int64_t m = data[7];
    if (m < 2 || m > kMaxDims) return kErrWrongType;
    if (m == 2) {
        // A two-dim cell array without elements gives the empty structure instead of an array with
        // a zero dim.
        if (data[8] == 0 || data[9] == 0) {
            popValue(ctx);
            return pushEmptyStruct(ctx);
        }
        // A third dim 1: the records above the dims record move up a word.
        if (!dataRoom(ctx, 1)) return kErrDataOverflow;
        const int64_t size = d[1];
        const int64_t rest = size - 10;
        // The dims record of a two-dim cell array takes 10 words, so the elements start at word
        // 10. They shift by one word, which overlaps their old place and calls for memmove. The
        // record length, dim count, descriptor size and dataTop must all grow with them, or later
        // walks would start at the wrong word.
        if (rest > 0) std::memmove(data + 11, data + 10, size_t(rest) * 8);
        data[1] += 1;
        data[7] = 3;
        data[10] = 1;
        d[1] = size + 1;
        ctx->dataTop += 1;
        m = 3;
    }
    int64_t* e = data + 8;
    int64_t old[kMaxDims];
    for (int64_t i = 0; i < m; ++i) old[i] = e[i];
    // The inverse of the mapping above: (3, 4, 2) becomes (2, 3, 4). A 3 x 4 cell array, extended
    // to (3, 4, 1), becomes a 1 x 3 structure array with 4 fields.
    e[0] = old[2];
    e[1] = old[0];
    for (int64_t i = 2; i + 1 < m; ++i) e[i] = old[i + 1];
    e[m - 1] = old[1];
    d[2] = kListStructArray;
    return 0;
}

// Builds one structure from name/value pairs by packing the values into a list, relabelling it and
// writing the interned names into its records. With a single argument it changes just the kind
// word of a list-like value, refusing the kinds from kListPlain to kListSequence; the records and
// their name words stay as they are.
int structBuiltin(EngineContext* ctx, int64_t n) {
    if (n == 0) return pushEmptyStruct(ctx);
    if (n == 1) {
        Word* d = descriptorAt(ctx, 0);
        if (!isListLike(d) || (d[2] >= kListPlain && d[2] <= kListSequence)) {
            return kErrWrongType47;
        }
        d[2] = kListStruct;
        return 0;
    }
    if (n % 2 != 0) return kErrTooFewArgin;
    const int64_t pairs = n / 2;
    valuesAboveNames(ctx, pairs);
    // The values become the unnamed records of a structure.
    if (int rc = packList(ctx, pairs, 0, nullptr, 0)) return rc;
    descriptorAt(ctx, 0)[2] = kListStruct;
    for (int64_t k = 0; k < pairs; ++k) {
        int64_t id = 0;
        // The packed structure is at depth 0 and the names lie below it, the first one deepest.
        // With 3 pairs the names are at depths 3, 2 and 1 for k = 0, 1 and 2.
        if (int rc = nameIdOfArg(ctx, pairs - k, &id)) return rc;
        Word* r = fieldRecord(ctx, 0, k);
        if (r != nullptr) r[3] = id;
    }
    dropValues(ctx, 1, pairs);
    return 0;
}

// Builds a structure array from names paired with lists or cell arrays of values. The containers
// are joined along a new last dim that becomes the field dim, the result is permuted into the
// layout convertCellStructArray expects, and the names are written into the records before the
// conversion. The argument kinds are checked before the stack is rearranged.
int structarray(EngineContext* ctx, int64_t n) {
    const int64_t pairs = n / 2;
    for (int64_t k = 0; k < pairs; ++k) {
        const Word* values = descriptorAt(ctx, 2 * k);
        const bool container =
            isListLike(values) && (values[2] == kListPlain || values[2] == kListCell);
        if (!container || !isNameArg(ctx, 2 * k + 1)) return kErrWrongType47;
    }
    if (n % 2 != 0) return kErrTooFewArgin;
    if (n == 0) return pushEmptyStruct(ctx);
    valuesAboveNames(ctx, pairs);

    // Every container of the same rank: 1 for a list, its dims for a cell.
    int64_t rank = 0;
    for (int64_t k = 0; k < pairs; ++k) {
        const Word* d = descriptorAt(ctx, k);
        // Just the number of dims is compared here; the sizes themselves are left to horzcat.
        const int64_t r = d[2] == kListPlain ? 1 : valueData(ctx, k)[7];
        if (k == 0) {
            rank = r;
        } else if (r != rank) {
            return kErrBadSize;
        }
    }
    const int64_t r = rank > 2 ? rank : 2;
    // The joined array has r + 1 dims, and the order array below holds at most kMaxDims entries.
    if (r + 1 > kMaxDims) return kErrOutOfRangeArg;
    // Joining along dim r + 1 makes the last dim the field count: two 2 x 3 cell arrays give 2 x 3
    // x 2. The permutation then gives 3 x 2 x 2, and the conversion a 2 x 3 structure array with 2
    // fields.
    if (int rc = horzcat(ctx, pairs, r + 1)) return rc;
    if (descriptorAt(ctx, 0)[2] == kListPlain) {
        int64_t count = 0;
        if (int rc = getListItems(ctx, 0, &count, nullptr)) return rc;
        // A plain list has no dims record, so it is given the shape 1 x count before its dims are
        // permuted.
        const int64_t row[2] = {1, count};
        if (int rc = reshapeTopList(ctx, 2, row)) return rc;
    }
    // (s1, ..., sr, nf) -> (s2, nf, s1, s3, ..., sr).
    int64_t order[kMaxDims];
    order[0] = 3;
    order[1] = 1;
    for (int64_t i = 2; i < r; ++i) order[i] = i + 2;
    order[r] = 2;
    if (int rc = ipermuteTop(ctx, order, r + 1)) return rc;

    // The names, interned in argument order into a scratch row.
    const int64_t rowDims[2] = {1, pairs};
    void* scratch = nullptr;
    if (int rc = pushIntegerArray(ctx, 2, rowDims, 8, 0, &scratch)) return rc;
    for (int64_t k = 0; k < pairs; ++k) {
        int64_t id = 0;
        // The row is at depth 0 and the cell array at depth 1, so the last name is at depth 2 and
        // the first at depth pairs + 1.
        if (int rc = nameIdOfArg(ctx, 2 + pairs - 1 - k, &id)) return rc;
        int64Entries(ctx, 0)[k] = id;
    }
    // Stack: names, cell array, row.
    dropValues(ctx, 2, pairs);
    const int64_t* ids = int64Entries(ctx, 0);
    Records walk = elementRecords(ctx, 1);
    int64_t k = 0;
    // The field dim varies fastest in the stored records, so the names repeat in cycles: with 2
    // names the records take ids 0, 1, 0, 1 and so on. The walk starts behind the dims record,
    // which keeps k in step with the elements.
    for (Word* rec = walk.next(); rec != nullptr; rec = walk.next(), ++k) rec[3] = ids[k % pairs];
    popValue(ctx);
    return convertCellStructArray(ctx, kToStructArray);
}

// Turns a structure into a column of its field values, and a structure array into a cell array
// whose first dim is the field. The name words are cleared in both cases, since list and cell
// elements carry no field names.
int struct2cell(EngineContext* ctx) {
    Word* d = descriptorAt(ctx, 0);
    if (!isListLike(d) || (d[2] != kListStruct && d[2] != kListStructArray)) {
        return kErrWrongType47;
    }
    if (d[2] == kListStruct) {
        d[2] = kListPlain;
        Records walk{valueData(ctx, 0), d[1]};
        for (Word* r = walk.next(); r != nullptr; r = walk.next()) r[3] = 0;
        if (d[1] == 0) return 0;  // no field: an empty list
        // The relabelled list counts as a row of nf values, and swapping the two dims makes it nf
        // x 1.
        const int64_t order[2] = {2, 1};
        return ipermuteTop(ctx, order, 2);
    }
    if (int rc = convertCellStructArray(ctx, kToCellArray)) return rc;
    Records walk = elementRecords(ctx, 0);
    for (Word* r = walk.next(); r != nullptr; r = walk.next()) r[3] = 0;
    // The converted cell array has dims (s2, nf, s1), and this order yields (nf, s1, s2). A 2 x 3
    // structure array with 4 fields passes through 3 x 4 x 2 and ends as 4 x 2 x 3.
    const int64_t order[3] = {3, 1, 2};
    return ipermuteTop(ctx, order, 3);
}

// Builds a structure array from a cell array, a list of names and the dim that runs over the
// fields (1 by default). The names are interned into a scratch row first. The cell array is then
// permuted so that the chosen dim becomes the field dim, converted, and its records are given the
// ids.
int cell2struct(EngineContext* ctx, int64_t n) {
    if (n < 2 || n > 3) return kErrWrongType47;
    if (int rc = checkArgSignature(ctx, n, "EE[i")) return rc;
    int64_t dim = 1;
    if (n == 3) {
        if (int rc = getIntegerScalar(ctx, 0, 0, &dim)) return rc;
        popValue(ctx);
        if (dim < 1) return kErrBadDim;
    }
    // The limit must hold before the order array is filled, because for a dim above 3 the order
    // has dim entries.
    if (dim > kMaxDims) return kErrOutOfRangeArg;
    if (descriptorAt(ctx, 0)[2] == kListCell) {
        if (int rc = reshapeTopList(ctx, 0, nullptr)) return rc;
    }
    int64_t names = 0;
    if (int rc = getListItems(ctx, 0, &names, nullptr)) return rc;

    // A row for the name ids below C and the names.
    const int64_t rowDims[2] = {1, names};
    void* scratch = nullptr;
    if (int rc = pushIntegerArray(ctx, 2, rowDims, 8, 0, &scratch)) return rc;
    // Two rolls turn C, names, row into row, C, names. This brings the names to the top for
    // expandList and leaves the row below C.
    rollValues(ctx, 3, 2);
    int64_t expanded = 0;
    if (int rc = expandList(ctx, &expanded)) return rc;
    // Expansion leaves the last name on top, so the names are read backwards. At step k there are
    // k + 1 names above C, which puts the row at depth k + 2.
    for (int64_t k = names - 1; k >= 0; --k) {
        const char* bytes = nullptr;
        int64_t length = 0;
        if (int rc = getByteStringInPlace(ctx, 0, &bytes, &length)) return rc;
        int64_t id = 0;
        if (int rc = internName(ctx, bytes, length, kMaxNameLength, &id)) return rc;
        if (names > 0) int64Entries(ctx, k + 2)[k] = id;
        popValue(ctx);
    }
    // Stack: row, C.
    int64_t count = 0;
    if (int rc = getCellDims(ctx, 0, nullptr, nullptr, &count, nullptr)) return rc;
    // Returning here for an empty C also ensures that the field count used as a divisor below is
    // not zero.
    if (count == 0) {
        dropValues(ctx, 0, 2);
        return pushEmptyStruct(ctx);
    }
    if (descriptorAt(ctx, 0)[2] == kListPlain) {
        const int64_t row[2] = {1, count};
        if (int rc = reshapeTopList(ctx, 2, row)) return rc;
    }
    int64_t order[kMaxDims];
    int64_t m = dim > 3 ? dim : 3;
    // The first two orders produce (1, nf, rest) for a two-dim C, which converts to a column of
    // structures. A 2 x 3 cell array with dim 1 becomes 1 x 2 x 3 and then a 3 x 1 array with 2
    // fields. With dim 3, C of dims (c1, c2, nf) becomes (c2, nf, c1) and then a c1 x c2 array.
    if (dim == 1) {
        order[0] = 2, order[1] = 3, order[2] = 1;
    } else if (dim == 2) {
        order[0] = 3, order[1] = 2, order[2] = 1;
    } else {
        order[0] = 3;
        order[1] = 1;
        for (int64_t i = 2; i + 1 < m; ++i) order[i] = i + 2;
        order[m - 1] = 2;
    }
    if (int rc = ipermuteTop(ctx, order, m)) return rc;
    if (int rc = convertCellStructArray(ctx, kToStructArray)) return rc;
    int64_t fields = 0;
    if (int rc = getListDims(ctx, 0, '?', nullptr, nullptr, nullptr, &fields, nullptr)) return rc;
    // The size of C along dim must equal the number of names. It is checked after the conversion,
    // when that size can be read as the field count.
    if (fields != names) return kErrIncompSize;
    const int64_t* ids = int64Entries(ctx, 1);
    Records walk = elementRecords(ctx, 0);
    int64_t k = 0;
    for (Word* r = walk.next(); r != nullptr; r = walk.next(), ++k) r[3] = ids[k % fields];
    dropValues(ctx, 1, 1);
    return 0;
}

int isstruct(EngineContext* ctx) {
    const bool truth = isStruct(ctx, 0);
    popValue(ctx);
    return pushLogicalScalar(ctx, truth ? 1 : 0);
}

// Compares name texts instead of looking up an id, so asking for an unknown name does not intern
// it. Records without a name, or whose name text cannot be read, are passed over.
int isfield(EngineContext* ctx) {
    if (int rc = checkArgSignature(ctx, 2, "tS")) return rc;
    const char* bytes = nullptr;
    int64_t length = 0;
    if (int rc = getByteStringInPlace(ctx, 0, &bytes, &length)) return rc;
    bool found = false;
    Records walk{valueData(ctx, 1), descriptorAt(ctx, 1)[1]};
    for (Word* r = walk.next(); r != nullptr && !found; r = walk.next()) {
        const char* text = nullptr;
        int64_t textLength = 0;
        if (r[3] == 0 || getNameText(ctx, r[3], &text, &textLength) != 0) continue;
        found = textLength == length && (length == 0 || std::memcmp(text, bytes, size_t(length)) == 0);
    }
    dropValues(ctx, 0, 2);
    return pushLogicalScalar(ctx, found ? 1 : 0);
}

int getfield(EngineContext* ctx) {
    if (int rc = checkArgSignature(ctx, 2, "tS")) return rc;
    // The name is read into a copy, so that both arguments stay as they were
    // when the field is missing.
    char name[kMaxNameLength];
    int64_t length = 0;
    int rc = getByteString(ctx, 0, name, kMaxNameLength, &length);
    // A name longer than any interned name, or one never interned, names no
    // field.
    if (rc == kErrObjTooLarge) return kErrUndefField;
    if (rc != 0) return rc;
    const int64_t id = length > 0 ? findName(ctx, name, length) : 0;
    if (id == 0) return kErrUndefField;
    if (int rc2 = getStructField(ctx, 1, id)) return rc2;
    // The field value now lies on top, and the structure and the name below it are dropped.
    dropValues(ctx, 1, 2);
    return 0;
}

// Stack on entry: structure, name, value. A new name is appended as the last field, while an
// existing field keeps its position: a new structure is built above the arguments, and they are
// dropped once everything has been copied.
int setfield(EngineContext* ctx) {
    if (int rc = checkArgSignature(ctx, 3, "tS?")) return rc;
    const char* bytes = nullptr;
    int64_t length = 0;
    if (int rc = getByteStringInPlace(ctx, 1, &bytes, &length)) return rc;
    if (length == 0) return kErrNullName;
    int64_t id = 0;
    if (int rc = internName(ctx, bytes, length, kMaxNameLength, &id)) return rc;

    // The field's record, when s has one.
    const Word* sd = descriptorAt(ctx, 2);
    Word* sData = valueData(ctx, 2);
    Records walk{sData, sd[1]};
    Word* found = nullptr;
    for (Word* r = walk.next(); r != nullptr; r = walk.next()) {
        if (r[3] == id) {
            found = r;
            break;
        }
    }
    if (found == nullptr) {
        dropValues(ctx, 1, 1);  // the name
        return appendNamedElement(ctx, id);
    }
    // A new structure: the records before the field, v under the name, the
    // records after it.
    const Word* vd = descriptorAt(ctx, 0);
    const Word* vData = valueData(ctx, 0);
    const int64_t before = found - sData;
    const int64_t oldWords = found[1] + 4;
    const int64_t after = sd[1] - before - oldWords;
    // If the fields take 10 words each and the second gets a value of 20 data words, before is 10,
    // the new record 24 and after 10, so the total is 44. Room for the whole result is checked
    // before a word is written.
    const int64_t total = before + vd[1] + 4 + after;
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (!dataRoom(ctx, total)) return kErrDataOverflow;
    Word* out = ctx->dataBase + ctx->dataTop;
    if (before > 0) std::memcpy(out, sData, size_t(before) * 8);
    // The value's three descriptor words become the first three header words of its record, and
    // the name id is the fourth.
    out[before] = vd[0];
    out[before + 1] = vd[1];
    out[before + 2] = vd[2];
    out[before + 3] = id;
    if (vd[1] > 0) std::memcpy(out + before + 4, vData, size_t(vd[1]) * 8);
    if (after > 0) std::memcpy(out + before + 4 + vd[1], found + oldWords, size_t(after) * 8);
    ctx->dataTop += total;
    Word* d = ctx->descriptorBase + ctx->descriptorTop;
    d[0] = kFlagList;
    d[1] = total;
    d[2] = kListStruct;
    ctx->descriptorTop += 3;
    dropValues(ctx, 1, 3);
    return 0;
}

// Removes the named fields from a structure, or from all elements of a structure array, in place.
// Names that were never interned or that the structure lacks are ignored, and a repeated name
// finds its records already marked, so it has no further effect.
int rmfield(EngineContext* ctx) {
    {
        const Word* s = descriptorAt(ctx, 1);
        if (!isListLike(s) || (s[2] != kListStruct && s[2] != kListStructArray)) {
            return kErrWrongType47;
        }
    }
    int64_t names = 1;
    const Word* top = descriptorAt(ctx, 0);
    if (isListLike(top) && (top[2] == kListPlain || top[2] == kListCell)) {
        if (int rc = expandList(ctx, &names)) return rc;
    }
    // Each name marks the records it names; the marked records are removed
    // once s is on top again.
    for (int64_t k = 0; k < names; ++k) {
        const char* bytes = nullptr;
        int64_t length = 0;
        if (int rc = getByteStringInPlace(ctx, 0, &bytes, &length)) return rc;
        const int64_t id = length > 0 ? findName(ctx, bytes, length) : 0;
        if (id != 0) {
            // After k names have been popped, names - k are left above the structure, which is
            // therefore at that depth. An empty name list skips the loop with the structure
            // already on top.
            const int64_t sDepth = names - k;
            Records walk = elementRecords(ctx, sDepth);
            for (Word* r = walk.next(); r != nullptr; r = walk.next()) {
                if (r[3] == id) r[3] = kRemovedMark;
            }
        }
        popValue(ctx);
    }
    Word* d = descriptorAt(ctx, 0);
    Word* data = valueData(ctx, 0);
    const int64_t size = d[1];
    const bool array = d[2] == kListStructArray;
    int64_t fields = 0;
    if (array) getListDims(ctx, 0, '?', nullptr, nullptr, nullptr, &fields, nullptr);
    Records walk{data, size};
    int64_t kept = 0;
    int64_t removedFields = 0;
    int64_t index = 0;
    if (array) {
        Word* dims = walk.next();
        // The dims record is kept at the front, so compaction starts right behind it.
        kept = dims ? dims[1] + 4 : size;
    }
    for (Word* r = walk.next(); r != nullptr; r = walk.next(), ++index) {
        const int64_t words = r[1] + 4;
        if (r[3] == kRemovedMark) {
            if (!array || index < fields) ++removedFields;  // count the first element's
            continue;
        }
        // Kept records slide down over the removed ones. The walk has already moved past r and the
        // target never lies above r, so the headers still to be read are intact.
        if (data + kept != r) std::memmove(data + kept, r, size_t(words) * 8);
        kept += words;
    }
    // The last dim is the field count. Removing the second of 3 fields from a 1 x 3 array marks
    // records 1, 4 and 7 but counts record 1 alone, so the dims go from (1, 3, 3) to (1, 3, 2).
    if (array && data[7] >= 1) data[8 + data[7] - 1] -= removedFields;
    // The data stack can be shortened directly because the structure is the top value.
    ctx->dataTop -= size - kept;
    d[1] = kept;
    return 0;
}

// Pushes the field names as strings above the structure, packs them into one list and drops the
// structure. A structure array without elements gives an empty list, and a field without a
// readable name gives an empty string.
int fieldnames(EngineContext* ctx) {
    if (int rc = checkArgSignature(ctx, 1, "T")) return rc;
    int64_t count = 0;
    int64_t fields = 0;
    if (int rc = getListDims(ctx, 0, '?', nullptr, nullptr, &count, &fields, nullptr)) return rc;
    if (descriptorAt(ctx, 0)[2] == kListStruct) fields = fieldCountOf(ctx, 0);
    if (count == 0) fields = 0;
    if (!descriptorRoom(ctx, fields)) return kErrStackOverflow;
    for (int64_t i = 0; i < fields; ++i) {
        int64_t id = 0;
        // The i strings pushed so far put the structure at depth i; field numbers start at 1 here.
        if (int rc = getFieldNameId(ctx, i, i + 1, &id)) return rc;
        const char* text = "";
        int64_t length = 0;
        if (id != 0 && getNameText(ctx, id, &text, &length) != 0) length = 0;
        if (int rc = pushCString(ctx, length, text)) return rc;
    }
    if (int rc = packList(ctx, fields, 0, nullptr, 0)) return rc;
    dropValues(ctx, 1, 1);
    return 0;
}

// Sort callback for orderfields: a and b are 0-based field numbers of the structure, which must be
// at depth 1, below the index array being filled. A name that is a prefix of another sorts first,
// and a failed id lookup makes the pair compare as equal.
int64_t compareFieldNames(int64_t a, int64_t b, void* userData) {
    EngineContext* ctx = static_cast<EngineContext*>(userData);
    int64_t ia = 0;
    int64_t ib = 0;
    if (getFieldNameId(ctx, 1, a + 1, &ia) != 0 || getFieldNameId(ctx, 1, b + 1, &ib) != 0) {
        return 0;
    }
    const char* ta = "";
    const char* tb = "";
    int64_t la = 0;
    int64_t lb = 0;
    if (ia != 0 && getNameText(ctx, ia, &ta, &la) != 0) la = 0;
    if (ib != 0 && getNameText(ctx, ib, &tb, &lb) != 0) lb = 0;
    const int64_t shorter = la < lb ? la : lb;
    for (int64_t i = 0; i < shorter; ++i) {
        // Bytes are compared as signed values, so those from 128 up sort before the ASCII
        // characters.
        const int8_t x = static_cast<int8_t>(ta[i]);
        const int8_t y = static_cast<int8_t>(tb[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// Reorders the fields of a structure by name, or as given by another structure, a list of names or
// a numeric permutation. All forms fill P with 0-based field numbers, and a single loop then
// builds the result from P. With nargout 2 or more, P is also returned, converted to 1-based
// doubles.
int orderfields(EngineContext* ctx, int64_t n, int64_t nargout) {
    if (n < 1 || n > 2) return kErrWrongType47;
    if (int rc = checkArgSignature(ctx, n, "t*")) return rc;
    const int64_t sDepth = n - 1;
    const int64_t fields = fieldCountOf(ctx, sDepth);
    const int64_t pDims[2] = {fields, 1};
    void* scratch = nullptr;
    if (int rc = pushIntegerArray(ctx, 2, pDims, 8, 0, &scratch)) return rc;
    // Field number (0-based) of s that carries the name id, or -1.
    auto fieldOfName = [&](int64_t sAt, int64_t id) -> int64_t {
        Records walk{valueData(ctx, sAt), descriptorAt(ctx, sAt)[1]};
        int64_t i = 0;
        for (Word* r = walk.next(); r != nullptr; r = walk.next(), ++i) {
            if (r[3] == id) return i;
        }
        return -1;
    };
    if (n == 1) {
        if (fields > 0) {
            sortIndicesByComparator(fields, &compareFieldNames, int64Entries(ctx, 0), ctx, 0);
        }
    } else {
        // Stack: s, order, P.
        const Word* od = descriptorAt(ctx, 1);
        if (isListLike(od) && od[2] == kListStruct) {
            if (fieldCountOf(ctx, 1) != fields) return kErrBadSize;
            Records walk{valueData(ctx, 1), od[1]};
            int64_t j = 0;
            for (Word* r = walk.next(); r != nullptr; r = walk.next(), ++j) {
                // An unnamed field in the order structure matches nothing, not even an unnamed
                // field of s.
                const int64_t f = r[3] == 0 ? -1 : fieldOfName(2, r[3]);
                if (f < 0) return kErrBadArg;
                int64Entries(ctx, 0)[j] = f;
            }
        } else if (isListLike(od) && od[2] == kListPlain) {
            int64_t count = 0;
            if (int rc = getListItems(ctx, 1, &count, nullptr)) return rc;
            if (count != fields) return kErrBadSize;
            for (int64_t j = 0; j < fields; ++j) {
                if (int rc = getListItem(ctx, 1, j + 1)) return rc;
                const char* bytes = nullptr;
                int64_t length = 0;
                if (int rc = getByteStringInPlace(ctx, 0, &bytes, &length)) return rc;
                const int64_t id = length > 0 ? findName(ctx, bytes, length) : 0;
                if (id == 0) return kErrBadArg;
                // The list item on top pushes s from depth 2 to depth 3. It must be popped before
                // P is written, since P is addressed at depth 0.
                const int64_t f = fieldOfName(3, id);
                if (f < 0) return kErrBadArg;
                popValue(ctx);
                int64Entries(ctx, 0)[j] = f;
            }
        } else if ((od[0] & kKindFlagMask) == 0) {
            int64_t rows = 0;
            int64_t columns = 0;
            double* re = nullptr;
            double* im = nullptr;
            if (int rc = getDoubleMatrix(ctx, 1, &rows, &columns, &re, &im)) return rc;
            const int64_t count = columns > 0 ? rows * columns : 0;
            if (count != fields) return kErrBadSize;
            int64_t* p = int64Entries(ctx, 0);
            for (int64_t j = 0; j < fields; ++j) {
                const double x = re[j];
                if (!arith::isWholeNumber(x)) return kErrNonIntArg;
                // Out of range values cannot make a permutation.
                p[j] = (x >= 1.0 && x <= double(fields)) ? int64_t(x) - 1 : -1;
            }
            // Every number 0 .. fields - 1 must occur: marked by adding
            // `fields` to the entry it names.
            for (int64_t j = 0; j < fields; ++j) {
                if (p[j] < 0) return kErrBadArg;
            }
            // The remainder recovers an entry that has already been raised, so no second array is
            // needed. With 3 fields, p = {2, 0, 1} becomes {5, 3, 4} and passes. The repeated 0 in
            // {0, 0, 1} gives {6, 3, 1}, where the last entry stays below 3 and shows that 2 is
            // missing.
            for (int64_t j = 0; j < fields; ++j) p[p[j] % fields] += fields;
            bool complete = true;
            for (int64_t j = 0; j < fields; ++j) {
                if (p[j] < fields) complete = false;
            }
            if (!complete) return kErrBadArg;
            for (int64_t j = 0; j < fields; ++j) p[j] %= fields;
        } else {
            return kErrWrongType;
        }
        dropValues(ctx, 1, 1);
    }

    // Stack: s, P. The new structure takes the fields in P's order.
    if (int rc = pushEmptyStruct(ctx)) return rc;
    for (int64_t j = 0; j < fields; ++j) {
        int64_t* p = int64Entries(ctx, 1);
        const int64_t f = p[j];
        // The entry is turned into its 1-based form as soon as it has been read, ready for the
        // second result.
        p[j] = f + 1;
        Word* r = fieldRecord(ctx, 2, f);
        if (r == nullptr) return kErrBadArg;
        // The field's value is pushed above the new structure, and appendNamedElement then takes
        // it in under its old name id. The record r belongs to s, which stays below until the loop
        // is done.
        if (int rc = pushValueRecord(ctx, r)) return rc;
        if (int rc = appendNamedElement(ctx, r[3])) return rc;
    }
    if (nargout >= 2) {
        // Dropping s leaves P below the new structure, so P is converted at depth 1.
        dropValues(ctx, 2, 1);
        if (int rc = convertToFloat(ctx, 1, 0, nullptr)) return rc;
        return 0;
    }
    dropValues(ctx, 1, 2);
    return 0;
}

}  // namespace zem
