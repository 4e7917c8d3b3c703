// Lists, structures, cell arrays, structure arrays and objects on the value
// stacks: building them from values, reading their elements and fields,
// value records, and opaque values of builtin classes.
//
// A list-like value's data are a sequence of element records
// {flags, data words, third word, name id, data...}. Cell arrays and
// structure arrays begin with a dims record, an int64 row vector holding the
// dims (and, for structure arrays, the field count as last entry).

#include <cstring>
#include <limits>

#include "builtins/core/concat.h"
#include "engine/engine.h"

namespace zem {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();


// The first three words of an element record have the layout of a descriptor, so these tests work
// on both; isStructRecord uses that.
inline bool isListLikeValue(const Word* d) { return (d[0] & kKindFlagMask) == kFlagList; }
inline bool isTypedValue(const Word* d) { return (d[0] & kKindFlagMask) == kFlagTyped; }
inline bool isStructRecord(const Word* r) { return isListLikeValue(r) && r[2] == kListStruct; }

// Words of the dims record of a cell or structure array with m entries.
inline int64_t dimsRecordWords(int64_t m) { return 8 + m; }

// Checks no room and leaves dataTop alone: the caller has made sure of a free descriptor, or has
// just popped one, and moves dataTop by the same number of words itself.
inline void writeDescriptor(EngineContext* ctx, Word flags, Word words, Word third) {
    Word* d = ctx->descriptorBase + ctx->descriptorTop;
    d[0] = flags;
    d[1] = words;
    d[2] = third;
    ctx->descriptorTop += 3;
}

// Removes the top n values, data included.
void discardTop(EngineContext* ctx, int64_t n) {
    // The data size is summed from the descriptors, so it must be taken before they are popped.
    ctx->dataTop -= dataWordsOfTop(ctx, n);
    ctx->descriptorTop -= 3 * n;
}

// Walks the element records of a list-like value's data. A record that
// claims more words than remain ends the walk, so a damaged value cannot
// lead outside its data.
struct RecordWalk {
    // at is the offset of the record that next() will answer, so after a call it is also the end
    // of the record just answered; getListItem measures an element that way.
    Word* data;
    int64_t size;
    int64_t at = 0;

    Word* current() const { return at < size ? data + at : nullptr; }
    Word* next() {
        Word* r = current();
        if (r == nullptr) return nullptr;
        int64_t words = r[1];
        // The length is compared with the room left instead of being added to at, so a huge value
        // cannot overflow. With size 10 and at 0, 6 data words just fit and 7 end the walk. A
        // negative length would lead backwards and ends it too.
        if (at + 4 > size || words < 0 || words > size - at - 4) {
            at = size;
            return nullptr;
        }
        at += words + 4;
        return r;
    }
};

// Counts each record, the dims record of a cell or structure array included, so callers subtract 1
// for those kinds.
int64_t countRecords(Word* data, int64_t size) {
    RecordWalk walk{data, size};
    int64_t count = 0;
    while (walk.next() != nullptr) ++count;
    return count;
}

// Record number index (from 0), or null when there is none.
Word* recordAt(Word* data, int64_t size, int64_t index) {
    // Records vary in length, so reaching one means walking over those before it. In cell and
    // structure arrays index 0 is the dims record and the elements start at 1.
    if (index < 0) return nullptr;
    RecordWalk walk{data, size};
    for (int64_t i = 0;; ++i) {
        Word* r = walk.next();
        if (r == nullptr || i == index) return r;
    }
}

// Entries of a dims record and their number.
inline const int64_t* dimsEntries(const Word* dimsRecord) { return dimsRecord + 8; }
// Word 7 is the second dim of the 1-by-m row vector; the 4-word header, the element code and the
// two dims come before the entries at word 8.
inline int64_t dimsEntryCount(const Word* dimsRecord) { return dimsRecord[7]; }

// Field count and element count of a structure array.
void structArrayShape(Word* data, int64_t size, int64_t* outFields, int64_t* outCount) {
    const Word* dimsRecord = data;
    int64_t m = dimsEntryCount(dimsRecord);
    const int64_t* entries = dimsEntries(dimsRecord);
    int64_t fields = m > 0 ? entries[m - 1] : 0;
    int64_t count = 0;
    *outFields = fields;
    *outCount = 0;
    if (fields > 0) {
        // The dims record is not a field, hence the subtraction: 7 records with 2 fields per
        // element make (7 - 1) / 2 = 3 elements.
        count = (countRecords(data, size) - 1) / fields;
    } else {
        // No fields: only the dims tell how many elements there are.
        count = 1;
        // The last entry is the field count, so the loop stops before it: entries 2, 3, 0 make 6
        // elements. If the product would overflow, the count stays at the 0 stored above.
        for (int64_t i = 0; i + 1 < m; ++i) {
            int64_t e = entries[i] < 0 ? 0 : entries[i];
            if (e != 0 && count > kInt64Max / e) return;
            count *= e;
        }
        if (m < 2) count = 0;
    }
    *outCount = count;
}

// Writes a dims record holding count entries at destination.
void writeDimsRecord(Word* destination, const int64_t* entries, int64_t count) {
    destination[0] = kFlagTyped;
    // The length leaves out the 4-word header: 3 entries give 7 here and 11 words in all, as
    // dimsRecordWords(3) says.
    destination[1] = 4 + count;
    destination[2] = kKindNumeric;
    destination[3] = 0;
    destination[4] = kCodeInt64;
    destination[5] = 2;
    destination[6] = 1;
    destination[7] = count;
    for (int64_t i = 0; i < count; ++i) destination[8 + i] = entries[i];
}

// Pushes a value given by its three descriptor words and its data (which
// may lie anywhere, the data stack included).
int pushCopy(EngineContext* ctx, const Word* descriptor, const Word* data) {
    // Both stacks are checked before anything is written, so a failure leaves them unchanged.
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    const int64_t words = descriptor[1];
    if (!dataRoom(ctx, words)) return kErrDataOverflow;
    // Taken before the move: when the source is a record lying right at dataTop, its data slide
    // down 4 words and overwrite the header that descriptor points to.
    Word flags = descriptor[0];
    Word third = descriptor[2];
    if (words > 0) std::memmove(ctx->dataBase + ctx->dataTop, data, size_t(words) * 8);
    ctx->dataTop += words;
    writeDescriptor(ctx, flags, words, third);
    return 0;
}

// Turns the top n values into element records named nameId, in place: each
// value's data move up to make room for its record header, and the n
// descriptors are popped. The caller has checked room for 4n more words.
// Answers the words of the records.
int64_t packRecords(EngineContext* ctx, int64_t n, int64_t nameId) {
    // Goes from the top value down, so each one moves into room already vacated. With values of 3
    // and 2 words at offsets 0 and 3, the upper data move to 11 with their header at 7, then the
    // lower data move to 4 with their header at 0. The result is 13 words without gaps, in stack
    // order.
    int64_t above = 0;  // data words of the values above the current one
    for (int64_t depth = 0; depth < n; ++depth) {
        const Word* d = descriptorAt(ctx, depth);
        const int64_t words = d[1];
        Word* old = ctx->dataBase + ctx->dataTop - above - words;
        Word* moved = old + 4 * (n - depth);
        if (words > 0) std::memmove(moved, old, size_t(words) * 8);
        moved[-4] = d[0];
        moved[-3] = words;
        moved[-2] = d[2];
        moved[-1] = nameId;
        above += words;
    }
    ctx->descriptorTop -= 3 * n;
    ctx->dataTop += 4 * n;
    return above + 4 * n;
}

// Field name ids of a structure compared with those of another.
bool sameFieldNames(Word* a, Word* b) {
    // The comparison goes record by record, so the same names in another order count as different.
    RecordWalk wa{a + 4, a[1]};
    RecordWalk wb{b + 4, b[1]};
    for (;;) {
        Word* ra = wa.next();
        Word* rb = wb.next();
        // Equal only when both walks end together; if one ends first, the field counts differ.
        if (ra == nullptr || rb == nullptr) return ra == rb;
        if (ra[3] != rb[3]) return false;
    }
}

// Plain lists store no dims, so getCellDims answers a pointer to this pair for them. The next such
// call on the same thread overwrites it, so a caller that needs the dims longer has to copy them.
thread_local int64_t gListDims[2];

}  // namespace

// ---------------------------------------------------------------------------
// Building

int packList(EngineContext* ctx, int64_t n, uint8_t append, const char* name, int64_t nameLength) {
    // A null name makes a list, any other a structure whose n elements all get that same name id.
    // With append the values join the list-like value below them, which keeps its kind.
    const bool named = name != nullptr;
    if (n <= 0) {
        // Appending nothing succeeds without looking at what lies below.
        if (append) return 0;
        if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
        writeDescriptor(ctx, kFlagList, 0, named ? kListStruct : kListPlain);
        return 0;
    }
    // Each value gains a 4-word header. The division comes first so that 4 * n cannot overflow for
    // a huge n.
    if (n > freeDataWords(ctx) / 4 || !dataRoom(ctx, 4 * n)) return kErrDataOverflow;
    int64_t nameId = 0;
    if (named) {
        // Interned before anything moves, so a refused name leaves the
        // stacks as they were.
        if (int rc = internName(ctx, name, nameLength, kMaxNameLength, &nameId)) return rc;
    }
    if (append) {
        // The list must lie right under the n values, so n + 1 descriptors are needed before depth
        // n may be read.
        const bool below = ctx->descriptorTop >= 3 * (n + 1) && isListLikeValue(descriptorAt(ctx, n));
        if (!below) {
            // With no list below, the values are dropped, whereas the room and name errors above
            // leave them on the stack.
            discardTop(ctx, n);
            return kErrBadArg;
        }
    }
    const int64_t words = packRecords(ctx, n, nameId);
    if (append) {
        // packRecords popped the n descriptors, so the list is on top again, and the records
        // follow its data directly. Raising its word count is all it takes to include them.
        descriptorAt(ctx, 0)[1] += words;
    } else {
        // Needs no room check, since at least one descriptor was just popped.
        writeDescriptor(ctx, kFlagList, words, named ? kListStruct : kListPlain);
    }
    return 0;
}

int pushNull(EngineContext* ctx) {
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    // A null has no data; the kind in the third word is all that isNull looks at.
    writeDescriptor(ctx, kFlagTyped, 0, kKindNull);
    return 0;
}

int pushEmptyList(EngineContext* ctx) {
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    writeDescriptor(ctx, kFlagList, 0, kListPlain);
    return 0;
}

int appendToList(EngineContext* ctx) { return packList(ctx, 1, 1, nullptr, 0); }

int pushEmptyStruct(EngineContext* ctx) {
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    writeDescriptor(ctx, kFlagList, 0, kListStruct);
    return 0;
}

// Makes the top value the last field of the structure below it. Existing fields are not searched:
// a second record with the same name id would be added, and getStructField would go on finding the
// first.
int appendNamedElement(EngineContext* ctx, int64_t nameId) {
    // The value's data are already on the stack, so only the record header needs new room.
    if (!dataRoom(ctx, 4)) return kErrDataOverflow;
    // Six words are two descriptors, the value and its container. If the container is missing or
    // of another type, the value is dropped.
    if (ctx->descriptorTop < 6 || !isListLikeValue(descriptorAt(ctx, 1))) {
        discardTop(ctx, 1);
        return kErrBadArg;
    }
    const int64_t words = packRecords(ctx, 1, nameId);
    descriptorAt(ctx, 0)[1] += words;
    return 0;
}

// Trailing dims of 1 beyond the second are cut, so 2, 3, 1 makes a 2-by-3 array. That one takes 10
// words for the dims record and 4 for each of its 6 cells, 34 in all.
int pushCellArray(EngineContext* ctx, int64_t ndims, const int64_t* dims) {
    // Missing dims are treated like an empty list of dims and give a 0-by-0 array.
    if (dims == nullptr || ndims < 0) ndims = 0;
    while (ndims > 2 && dims[ndims - 1] == 1) --ndims;
    const int64_t freeWords = freeDataWords(ctx);

    int64_t cells = 0;
    if (ndims == 1) {
        const int64_t d = dims[0];
        if (d >= 1) {
            // Tests whether d * d cells of 4 words fit, by division so that the square is computed
            // only once it cannot overflow.
            if (d > freeWords / 4 / d) return kErrDataOverflow;
            cells = d * d;
        }
    } else if (ndims >= 2) {
        cells = 1;
        // A dim below 1 means no cells. Finding it first also keeps zero out of the divisions in
        // the next loop.
        for (int64_t i = 0; i < ndims; ++i) {
            if (dims[i] < 1) {
                cells = 0;
                break;
            }
        }
        for (int64_t i = 0; i < ndims && cells != 0; ++i) {
            // Every cell takes 4 words: a count beyond the free room fails.
            if (cells > freeWords / 4 / dims[i]) return kErrDataOverflow;
            cells *= dims[i];
        }
    }
    // At least two dims are stored, even when fewer were given.
    const int64_t m = ndims < 2 ? 2 : ndims;
    if (m > freeWords) return kErrDataOverflow;
    const int64_t size = dimsRecordWords(m) + 4 * cells;
    if (!dataRoom(ctx, size)) return kErrDataOverflow;
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;

    Word* p = ctx->dataBase + ctx->dataTop;
    // Writes only the fixed words of the record; the length, the number of entries and the entries
    // themselves are filled in below, since they can differ from dims.
    writeDimsRecord(p, nullptr, 0);
    p[1] = 4 + m;
    p[7] = m;
    for (int64_t i = 0; i < m; ++i) {
        // No cells: every dim is 0; one dim d: d-by-d.
        int64_t e = 0;
        if (cells != 0) e = ndims == 1 ? dims[0] : dims[i];
        p[8 + i] = e;
    }
    // Each cell is the empty matrix {0, 0, 0}, unnamed.
    if (cells > 0) std::memset(p + dimsRecordWords(m), 0, size_t(4 * cells) * 8);
    ctx->dataTop += size;
    writeDescriptor(ctx, kFlagList, size, kListCell);
    return 0;
}

// Rearranges the top value without touching its elements: only the dims record in front of them is
// added, replaced or removed. A list or cell array becomes a cell array, a structure or structure
// array a structure array.
int reshapeTopList(EngineContext* ctx, int64_t ndims, const int64_t* dims) {
    if (ndims > kMaxDims) return kErrOutOfRangeArg;
    Word* d = descriptorAt(ctx, 0);
    if (!isListLikeValue(d)) return kErrWrongType;
    const Word kind = d[2];
    // A range test on the kind numbers; sequences and objects fall outside it and are refused.
    if (kind < kListPlain || kind > kListStructArray) return kErrWrongType;
    Word* data = valueData(ctx, 0);
    const int64_t size = d[1];
    const int64_t records = countRecords(data, size);
    const bool hasDims = kind == kListCell || kind == kListStructArray;
    const bool structKind = kind == kListStruct || kind == kListStructArray;

    int64_t count = 0;
    int64_t fields = 0;
    // A structure counts as one element whose records are its fields. In a cell array the dims
    // record is not an element.
    switch (kind) {
        case kListPlain: count = records; break;
        case kListStruct: count = 1; fields = records; break;
        case kListCell: count = records - 1; break;
        default: structArrayShape(data, size, &fields, &count); break;
    }
    const int64_t oldDimsWords = hasDims ? data[1] + 4 : 0;

    // Without dims only a cell array changes; other kinds are left as they are and the call
    // succeeds.
    if (dims == nullptr || ndims <= 0) {
        if (kind == kListCell) {
            // A cell array without dims becomes a list.
            const int64_t rest = size - oldDimsWords;
            if (rest > 0) std::memmove(data, data + oldDimsWords, size_t(rest) * 8);
            d[1] = rest;
            d[2] = kListPlain;
            // The value is on top, so the words gained by closing the gap go straight back to the
            // free room.
            ctx->dataTop -= oldDimsWords;
        }
        return 0;
    }

    // New dims: their product must be the element count.
    int64_t product = 1;
    // Negative dims are refused, and a zero anywhere fixes the product at 0, which skips the
    // dividing loop below.
    for (int64_t i = 0; i < ndims; ++i) {
        if (dims[i] < 0) return kErrBadSize;
        if (dims[i] == 0) product = 0;
    }
    for (int64_t i = 0; i < ndims && product != 0; ++i) {
        if (product > kInt64Max / dims[i]) return kErrBadSize;
        product *= dims[i];
    }
    if (product != count) return kErrBadSize;

    // Two spare places: a field count may follow the dims, and a single dim gets a second entry.
    int64_t entries[kMaxDims + 2];
    int64_t m = 0;
    if (count == 0) {
        // An empty value is stored as 0-by-0 whichever dims were asked for, so 0-by-5 also becomes
        // 0-by-0.
        entries[0] = entries[1] = 0;
        m = 2;
    } else {
        for (int64_t i = 0; i < ndims; ++i) entries[i] = dims[i];
        m = ndims;
        // One dim d means d-by-1 here, whereas pushCellArray makes it d-by-d.
        if (m == 1) entries[m++] = 1;
    }
    if (structKind) entries[m++] = fields;

    const int64_t newDimsWords = dimsRecordWords(m);
    // Negative when the new dims record is shorter than the old. Making a plain list of 4 elements
    // 2-by-2 gives 10 - 0, so all its records move up 10 words.
    const int64_t growth = newDimsWords - oldDimsWords;
    if (growth > 0 && !dataRoom(ctx, growth)) return kErrDataOverflow;
    const int64_t rest = size - oldDimsWords;
    if (growth != 0 && rest > 0) {
        std::memmove(data + newDimsWords, data + oldDimsWords, size_t(rest) * 8);
    }
    // Must follow the move, because the new dims record can cover words where the first elements
    // were.
    writeDimsRecord(data, entries, m);
    d[1] = size + growth;
    d[2] = structKind ? kListStructArray : kListCell;
    ctx->dataTop += growth;
    return 0;
}

int listToStructArray(EngineContext* ctx) {
    Word* d = descriptorAt(ctx, 0);
    if (!isListLikeValue(d) || (d[2] != kListPlain && d[2] != kListCell)) return kErrWrongType;
    const bool cell = d[2] == kListCell;
    Word* data = valueData(ctx, 0);
    const int64_t size = d[1];

    // Every element must be a structure, all with the same fields in the same
    // order; checked before anything changes.
    RecordWalk walk{data, size};
    // Steps over the dims record, which would fail the structure test.
    if (cell) walk.next();
    Word* first = nullptr;
    int64_t n = 0;
    for (Word* r = walk.next(); r != nullptr; r = walk.next()) {
        // Only single structures qualify as elements; a structure array inside the list is
        // refused.
        if (!isStructRecord(r)) return kErrWrongType;
        if (first == nullptr) {
            first = r;
        } else if (!sameFieldNames(first, r)) {
            return kErrIncompSize;
        }
        ++n;
    }
    // An empty list becomes an empty structure, not a structure array. The popped descriptor is
    // the one reused, so no room check is needed.
    if (n == 0) {
        discardTop(ctx, 1);
        writeDescriptor(ctx, kFlagList, 0, kListStruct);
        return 0;
    }

    // Room: expanding frees the record headers (and a cell array's dims
    // record); the structure array needs a dims record of 3 entries.
    if (!descriptorRoom(ctx, n - 1)) return kErrStackOverflow;
    const int64_t freed = 4 * n + (cell ? data[1] + 4 : 0);
    // For a plain list of 2 structures, 11 words are needed and 8 are freed by dropping the
    // headers, so 3 more must be available. Checking now means the list is not taken apart when
    // they are missing.
    const int64_t extra = dimsRecordWords(3) - freed;
    if (extra >= 0 && !dataRoom(ctx, extra)) return kErrDataOverflow;

    int64_t count = 0;
    if (int rc = expandList(ctx, &count)) return rc;
    if (int rc = horzcat(ctx, count, 1)) return rc;
    if (count == 1) {
        // One structure: a 1-by-1 structure array.
        const int64_t oneByOne[2] = {1, 1};
        return reshapeTopList(ctx, 2, oneByOne);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Inspection

int getListItems(EngineContext* ctx, int64_t depth, int64_t* outCount, Word** outFirstRecord) {
    // For cell and structure arrays the count includes the dims record and the first record is
    // that dims record; getCellDims leaves it out. The pointer leads into the data stack, so it
    // holds only while the value stays in place.
    const Word* d = descriptorAt(ctx, depth);
    if (!isListLikeValue(d)) return kErrWrongType;
    Word* data = valueData(ctx, depth);
    if (outCount) *outCount = countRecords(data, d[1]);
    if (outFirstRecord) *outFirstRecord = data;
    return 0;
}

bool isListOrCell(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    return isListLikeValue(d) && (d[2] == kListPlain || d[2] == kListCell);
}

bool isStruct(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    return isListLikeValue(d) && (d[2] == kListStruct || d[2] == kListStructArray);
}

bool isObject(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    // An object is a list-like value whose third word is none of the list kinds, that is, negative
    // or above kListSequence.
    return isListLikeValue(d) && (d[2] < 0 || d[2] > kListSequence);
}

bool isNull(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    return isTypedValue(d) && d[2] == kKindNull;
}

int getCellDims(EngineContext* ctx, int64_t depth, int64_t* outNdims, const int64_t** outDims,
                int64_t* outCount, Word** outFirstCell) {
    const Word* d = descriptorAt(ctx, depth);
    if (!isListLikeValue(d) || (d[2] != kListPlain && d[2] != kListCell)) return kErrWrongType;
    Word* data = valueData(ctx, depth);
    const int64_t records = countRecords(data, d[1]);
    if (d[2] == kListCell) {
        if (outNdims) *outNdims = dimsEntryCount(data);
        if (outDims) *outDims = dimsEntries(data);
        if (outCount) *outCount = records - 1;
        // The first cell follows the dims record, whose length is its data words plus 4. In an
        // array without cells this points just past the value's data.
        if (outFirstCell) *outFirstCell = data + data[1] + 4;
        return 0;
    }
    // A plain list of n elements counts as 1-by-n, and an empty one as 0-by-0.
    gListDims[0] = records == 0 ? 0 : 1;
    gListDims[1] = records;
    if (outNdims) *outNdims = 2;
    if (outDims) *outDims = gListDims;
    if (outCount) *outCount = records;
    if (outFirstCell) *outFirstCell = data;
    return 0;
}

int getListItem(EngineContext* ctx, int64_t depth, int64_t n) {
    const Word* d = descriptorAt(ctx, depth);
    if (!isListLikeValue(d)) return kErrWrongType;
    if (n < 1) return kErrIndexOutOfRange;
    Word* data = valueData(ctx, depth);
    const int64_t size = d[1];
    switch (d[2]) {
        case kListStruct:
            // A single structure behaves like an array of one element, so only index 1 exists, and
            // it yields a copy of the whole structure.
            if (n != 1) return kErrIndexOutOfRange;
            return pushCopy(ctx, d, data);
        case kListStructArray: {
            int64_t fields = 0;
            int64_t count = 0;
            structArrayShape(data, size, &fields, &count);
            if (n > count) return kErrIndexOutOfRange;
            // The element's fields are consecutive records.
            int64_t words = 0;
            // Without fields there is nothing to locate: words stays 0 and the element is an empty
            // structure.
            Word* begin = data;
            if (fields > 0) {
                // Record 0 is the dims record, hence the 1: with 2 fields, element 3 starts at
                // record 5.
                begin = recordAt(data, size, 1 + (n - 1) * fields);
                if (begin == nullptr) return kErrIndexOutOfRange;
                RecordWalk walk{data, size, begin - data};
                for (int64_t i = 0; i < fields; ++i) walk.next();
                // After walking the fields the offset marks the element's end, so words covers the
                // field headers too. That is the data layout of a structure, and the block can be
                // copied as it is.
                words = (data + walk.at) - begin;
            }
            const Word element[3] = {kFlagList, words, kListStruct};
            return pushCopy(ctx, element, begin);
        }
        case kListCell:
        case kListPlain: {
            // In a cell array the dims record is number 0, so cell n is record n; in a plain list
            // it is record n - 1.
            Word* r = recordAt(data, size, d[2] == kListCell ? n : n - 1);
            if (r == nullptr) return kErrIndexOutOfRange;
            return pushCopy(ctx, r, r + 4);
        }
        default:
            return kErrWrongType;
    }
}

int getStructField(EngineContext* ctx, int64_t depth, int64_t nameId) {
    const Word* d = descriptorAt(ctx, depth);
    if (!isListLikeValue(d) || d[2] != kListStruct) return kErrWrongType;
    // Id 0 marks unnamed elements, so a search for it could match a record without a name.
    if (nameId == 0) return kErrUndefField;
    RecordWalk walk{valueData(ctx, depth), d[1]};
    for (Word* r = walk.next(); r != nullptr; r = walk.next()) {
        if (r[3] == nameId) return pushCopy(ctx, r, r + 4);
    }
    return kErrUndefField;
}

int getStructArrayField(EngineContext* ctx, int64_t depth, int64_t n, int64_t nameId) {
    const Word* d = descriptorAt(ctx, depth);
    if (!isListLikeValue(d)) return kErrWrongType;
    if (d[2] == kListStruct) {
        if (n != 1) return kErrIndexOutOfRange;
        // A single structure counts as element 1, so callers need not tell the two kinds apart.
        return getStructField(ctx, depth, nameId);
    }
    if (d[2] != kListStructArray) return kErrWrongType;
    if (nameId == 0) return kErrUndefField;
    Word* data = valueData(ctx, depth);
    const int64_t size = d[1];
    int64_t fields = 0;
    int64_t count = 0;
    structArrayShape(data, size, &fields, &count);
    if (n < 1 || n > count) return kErrIndexOutOfRange;
    Word* r = recordAt(data, size, 1 + (n - 1) * fields);
    // If the element's first record is not found, the walk starts at the end and answers nothing,
    // so the result is an undefined field.
    RecordWalk walk{data, size, r ? r - data : size};
    for (int64_t i = 0; i < fields; ++i) {
        r = walk.next();
        if (r == nullptr) break;
        if (r[3] == nameId) return pushCopy(ctx, r, r + 4);
    }
    return kErrUndefField;
}

int getFieldNameId(EngineContext* ctx, int64_t depth, int64_t n, int64_t* outNameId) {
    const Word* d = descriptorAt(ctx, depth);
    if (!isListLikeValue(d)) return kErrWrongType;
    const Word kind = d[2];
    // The elements of these kinds carry no field names.
    if (kind == kListPlain || kind == kListCell || kind == kListSequence) return kErrWrongType;
    Word* data = valueData(ctx, depth);
    const int64_t size = d[1];
    Word* r = nullptr;
    if (kind == kListStructArray) {
        int64_t fields = 0;
        int64_t count = 0;
        structArrayShape(data, size, &fields, &count);
        if (n < 1 || n > fields) return kErrIndexOutOfRange;
        // Names are read from the first element, whose records follow the dims record. An array
        // that has fields but no elements therefore ends in the range error.
        r = recordAt(data, size, n);
    } else {
        // Structures and objects: records are the fields.
        r = recordAt(data, size, n - 1);
    }
    if (r == nullptr) return kErrIndexOutOfRange;
    if (outNameId) *outNameId = r[3];
    return 0;
}

// Replaces the top list by its elements as separate values, the first deepest, and undoes
// packRecords: the headers go and the data close up. An empty list leaves nothing behind.
int expandList(EngineContext* ctx, int64_t* outCount) {
    Word* d = descriptorAt(ctx, 0);
    if (!isListLikeValue(d)) return kErrWrongType;
    const bool cell = d[2] == kListCell;
    Word* data = valueData(ctx, 0);
    const int64_t size = d[1];
    const int64_t elements = countRecords(data, size) - (cell ? 1 : 0);
    // The list's own descriptor is reused by its first element.
    if (elements > 1 && !descriptorRoom(ctx, elements - 1)) return kErrStackOverflow;

    // The first element's descriptor will overwrite the one d points to, so the kind, size and
    // data position were all read before.
    ctx->descriptorTop -= 3;
    RecordWalk walk{data, size};
    if (cell) walk.next();
    // Each record gives up its 4-word header, so the write position stays behind the read position
    // and no unread record is overwritten.
    Word* target = data;
    for (Word* r = walk.next(); r != nullptr; r = walk.next()) {
        // Read the header before the data move can overwrite it.
        const Word flags = r[0];
        const Word words = r[1];
        const Word third = r[2];
        if (words > 0) std::memmove(target, r + 4, size_t(words) * 8);
        target += words;
        writeDescriptor(ctx, flags, words, third);
    }
    ctx->dataTop = target - ctx->dataBase;
    if (outCount) *outCount = elements < 0 ? 0 : elements;
    return 0;
}

// ---------------------------------------------------------------------------
// Value records

int getValueRecordSize(EngineContext* ctx, int64_t depth, int64_t* outWords) {
    // The result includes the 4-word header and is the room copyValueRecord needs at its
    // destination.
    if (outWords) *outWords = descriptorAt(ctx, depth)[1] + 4;
    return 0;
}

int copyValueRecord(EngineContext* ctx, int64_t depth, Word* destination) {
    const Word* d = descriptorAt(ctx, depth);
    const Word flags = d[0];
    const Word words = d[1];
    const Word third = d[2];
    const Word* data = valueData(ctx, depth);
    // The destination may overlap the value (a record built in place).
    if (words > 0) std::memmove(destination + 4, data, size_t(words) * 8);
    // Written after the data: when the record is built over the value itself, the header lands on
    // the first data words, which must have moved by then.
    destination[0] = flags;
    destination[1] = words;
    destination[2] = third;
    // A record made from a stack value has no name.
    destination[3] = 0;
    return 0;
}

int pushValueRecord(EngineContext* ctx, const Word* record) {
    // The header's first three words serve as the descriptor; the name id in the fourth is not
    // carried over.
    return pushCopy(ctx, record, record + 4);
}

// ---------------------------------------------------------------------------
// Opaque values and classes

int pushOpaqueValue(EngineContext* ctx, Word kind, int64_t byteSize, void** outPayload) {
    if (byteSize < 0) return kErrOutOfRangeArg;
    // Rounds up to whole words, so 20 bytes take 3. Adding the remainder separately avoids the
    // overflow that byteSize + 7 could cause.
    const int64_t words = byteSize / 8 + (byteSize % 8 != 0 ? 1 : 0);
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (!dataRoom(ctx, words)) return kErrDataOverflow;
    Word* p = ctx->dataBase + ctx->dataTop;
    // Only the last word is cleared; the others keep whatever was there, so the caller has to fill
    // the payload.
    if (words > 0) p[words - 1] = 0;  // the byte tail past byteSize is zero
    ctx->dataTop += words;
    writeDescriptor(ctx, kFlagTyped, words, kind);
    if (outPayload) *outPayload = p;
    return 0;
}

int pushClassObject(EngineContext* ctx, int64_t byteSize, void** outPayload) {
    // Class ids start at 9; anything lower would make a value of another kind.
    if (ctx->currentClassId <= kKindPendingNamed) return kErrWrongType;
    return pushOpaqueValue(ctx, ctx->currentClassId, byteSize, outPayload);
}

int getClassObject(EngineContext* ctx, int64_t depth, int64_t* outByteSize, void** outPayload) {
    const Word* d = descriptorAt(ctx, depth);
    // A value matches only when its kind is the class now current; an object of another class is
    // refused like any other type.
    if (!isTypedValue(d) || ctx->currentClassId <= kKindPendingNamed ||
        d[2] != ctx->currentClassId) {
        return kErrWrongType;
    }
    // The size is in whole words, so an object pushed with 20 bytes reports 24.
    if (outByteSize) *outByteSize = d[1] * 8;
    if (outPayload) *outPayload = valueData(ctx, depth);
    return 0;
}

int getTypedValueData(EngineContext* ctx, int64_t depth, Word* outKind, int64_t* outByteSize,
                      void** outData) {
    const Word* d = descriptorAt(ctx, depth);
    if (!isTypedValue(d)) return kErrWrongType;
    if (outKind) *outKind = d[2];
    if (outByteSize) *outByteSize = d[1] * 8;
    if (outData) *outData = valueData(ctx, depth);
    return 0;
}

const char* getClassName(EngineContext* ctx, int64_t classId) {
    if (classId <= 0 || ctx->tableList == nullptr) return nullptr;
    for (int64_t i = 0; i < ctx->tableCount; ++i) {
        const RegisteredTable& table = ctx->tableList[i];
        for (int64_t k = 0; k < table.recordCount; ++k) {
            const BuiltinRecord& record = table.table[k];
            const int64_t binding =
                record.classBinding < 0 ? -record.classBinding : record.classBinding;
            // An id combines the table's position, the size of the record's binding without its
            // sign, and the offset 9: table 1 with binding -2 gives 128 + 2 + 9 = 139. Ids of
            // different tables stay apart only while bindings are below 128.
            if (classId == 128 * i + binding + 9) {
                // A leading ^ is a mark and not part of the name. The pointer leads into the
                // table's own string.
                return record.name[0] == '^' ? record.name + 1 : record.name;
            }
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Scratch room

int reserveScratch(EngineContext* ctx, int64_t words, Word** outPointer) {
    if (words < 0) return kErrOutOfRangeArg;
    if (words > freeDataWords(ctx)) {
        // The size asked for is noted before failing.
        noteDataRoomWanted(ctx, words);
        return kErrDataOverflow;
    }
    // Scratch room is taken from the high end of the data stack: with a capacity of 1000, 100
    // words start at offset 900. No bound is moved, so a second call answers overlapping room and
    // later pushes can grow into it.
    if (outPointer) *outPointer = ctx->dataBase + ctx->dataCapacity - words;
    return 0;
}

int getFreeDataSpace(EngineContext* ctx, int64_t* outBytes, Word** outPointer) {
    if (outBytes) *outBytes = freeDataWords(ctx) * 8;
    // This is the low end of the free room, where the next value's data will go, so anything
    // written here lasts only until the next push.
    if (outPointer) *outPointer = ctx->dataBase + ctx->dataTop;
    return 0;
}

}  // namespace zem
