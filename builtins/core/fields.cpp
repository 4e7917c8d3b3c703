// Field alignment of structures and structure arrays: the new value is
// written once above the data-stack top, then the source is removed below
// it.

#include "builtins/core/fields.h"

#include <cstring>

namespace zem {

namespace {

inline bool isListLikeValue(const Word* d) { return (d[0] & kKindFlagMask) == kFlagList; }

// Words of the record at r, or -1 when it claims more than the `left` words
// that remain of the value.
int64_t recordWords(const Word* r, int64_t left) {
    if (left < 4 || r[1] < 0 || r[1] > left - 4) return -1;
    return r[1] + 4;
}

// The record named id among `fields` records starting at first, or null.
const Word* findField(const Word* first, int64_t fields, int64_t left, int64_t id) {
    const Word* r = first;
    for (int64_t i = 0; i < fields; ++i) {
        const int64_t w = recordWords(r, left);
        if (w < 0) return nullptr;
        if (r[3] == id) return r;
        r += w;
        left -= w;
    }
    return nullptr;
}

}  // namespace

int addMissingFields(EngineContext* ctx, const int64_t* names, int64_t count) {
    if (count < 0) count = 0;
    const Word* d = descriptorAt(ctx, 0);
    if (!isListLikeValue(d) || (d[2] != kListStruct && d[2] != kListStructArray)) {
        return kErrWrongType;
    }
    const bool array = d[2] == kListStructArray;
    const Word* data = valueData(ctx, 0);
    const int64_t size = d[1];

    // Count the records: a structure is one element of all its records; a
    // structure array has a dims record, then elements of f records each.
    int64_t records = 0;
    for (int64_t at = 0; at < size;) {
        const int64_t w = recordWords(data + at, size - at);
        if (w < 0) return kErrWrongType;  // a damaged value is not walked
        at += w;
        ++records;
    }
    int64_t fields = records;
    int64_t elements = 1;
    int64_t dimsWords = 0;
    if (array) {
        if (records < 1 || data[0] != kFlagTyped || data[1] < 5) return kErrWrongType;
        dimsWords = data[1] + 4;
        const int64_t m = data[7];
        if (m < 1 || m > data[1] - 4) return kErrWrongType;
        fields = data[8 + m - 1];
        if (fields < 0) return kErrWrongType;
        elements = fields > 0 ? (records - 1) / fields : 0;
    }
    const Word* firstElement = data + dimsWords;

    // Already in agreement: the first element shows the names.
    if (fields == count) {
        bool same = true;
        if (elements > 0) {
            const Word* r = firstElement;
            for (int64_t i = 0; i < count && same; ++i) {
                same = r[3] == names[i];
                r += r[1] + 4;
            }
        }
        if (same) return 0;
    }

    // Size of the new value, bounded by the free room as it grows.
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    const int64_t room = freeDataWords(ctx);
    int64_t total = dimsWords;
    const Word* element = firstElement;
    int64_t left = size - dimsWords;
    for (int64_t e = 0; e < elements; ++e) {
        for (int64_t k = 0; k < count; ++k) {
            const Word* r = findField(element, fields, left, names[k]);
            const int64_t w = r ? r[1] + 4 : 4;
            if (w > room - total) return kErrDataOverflow;
            total += w;
        }
        // Step over the element's records.
        for (int64_t i = 0; i < fields; ++i) {
            const int64_t w = element[1] + 4;
            element += w;
            left -= w;
        }
    }
    if (!dataRoom(ctx, total)) return kErrDataOverflow;

    Word* out = ctx->dataBase + ctx->dataTop;
    Word* p = out;
    if (array) {
        std::memcpy(p, data, size_t(dimsWords) * 8);
        p[8 + p[7] - 1] = count;
        p += dimsWords;
    }
    element = firstElement;
    left = size - dimsWords;
    for (int64_t e = 0; e < elements; ++e) {
        for (int64_t k = 0; k < count; ++k) {
            const Word* r = findField(element, fields, left, names[k]);
            if (r != nullptr) {
                std::memcpy(p, r, size_t(r[1] + 4) * 8);
                p += r[1] + 4;
            } else {
                p[0] = 0;
                p[1] = 0;
                p[2] = 0;
                p[3] = names[k];
                p += 4;
            }
        }
        for (int64_t i = 0; i < fields; ++i) {
            const int64_t w = element[1] + 4;
            element += w;
            left -= w;
        }
    }
    ctx->dataTop += total;
    Word* nd = ctx->descriptorBase + ctx->descriptorTop;
    nd[0] = kFlagList;
    nd[1] = total;
    nd[2] = array ? kListStructArray : kListStruct;
    ctx->descriptorTop += 3;
    dropValues(ctx, 1, 1);
    return 0;
}

}  // namespace zem
