// Scanning an instance's section of compiled declarations.

#include "ov/section_scan.h"

#include "ov/instance.h"

namespace orv {

// Walks the records from word 0 by their lengths. With headers at 0 and 7, the first one's section
// is 0 to 7. A broken length ends the walk, and a section already found then ends there.
bool findSectionBounds(OVMemory* m, int64_t id, int64_t* start, int64_t* end) {
    const int64_t* w = declarationWords(m);
    const int64_t used = m->declUsed;
    int64_t p = 0;
    int64_t found = -1;
    while (p + 2 <= used) {
        const int64_t kind = w[p];
        const int64_t length = w[p + 1];
        // A length of 0 would keep the loop in place; comparing with used - p avoids overflow from
        // a huge length.
        if (length < 2 || length > used - p) break;
        if (kind == 1) {
            if (found >= 0) break;
            if (length >= 3 && w[p + 2] == id) found = p;
        }
        p += length;
    }
    if (found < 0) return false;
    *start = found;
    *end = p < used ? p : used;
    return true;
}

bool readTextField(OVMemory* m, int64_t w, int64_t end, const char** bytes, int64_t* length) {
    if (w < 0 || w >= end) return false;
    const int64_t* words = declarationWords(m);
    const int64_t n = words[w];
    // Bounds n before textFieldWords adds to it. That count includes the NUL: 7 bytes fill 2
    // words, 8 bytes fill 3.
    if (n < 0 || n / 8 > end - w) return false;
    if (textFieldWords(n) > end - w) return false;
    *bytes = reinterpret_cast<const char*>(words + w + 1);
    *length = n;
    return true;
}

bool beginSectionScan(OVMemory* m, int64_t id, SectionScan* scan) {
    int64_t start = 0, end = 0;
    if (!findSectionBounds(m, id, &start, &end)) return false;
    scan->start = start;
    scan->end = end;
    // The scan stands on the header, so nextSectionRecord must succeed once before a record can be
    // read.
    scan->position = start;
    scan->kind = 1;
    scan->length = 0;
    scan->active = true;
    const OVInstance* r = findInstance(m, id);
    scan->language = r != nullptr ? r->language : -2;
    return true;
}

bool nextSectionRecord(OVMemory* m, SectionScan* scan) {
    const int64_t* w = declarationWords(m);
    // The step is read from the words because scan->length is still 0 on the header. The scan's
    // fields change only after the checks, so a false return leaves the last record in place.
    int64_t p = scan->position;
    // The header's length, then each record's.
    const int64_t step = w[p + 1];
    if (step < 2 || step > scan->end - p) return false;
    p += step;
    if (p + 2 > scan->end) return false;
    const int64_t kind = w[p];
    const int64_t length = w[p + 1];
    if (length < 2 || length > scan->end - p || kind == 1) return false;
    scan->position = p;
    scan->kind = kind;
    scan->length = length;
    // Language blocks: a beginlanguage record switches to its block, a
    // repeated one (17) to the block it names, endlanguage back to all.
    if (kind == 16) {
        // A language is identified by its block's offset from the header: with start 40, a record
        // at 52 opens language 12. Records of other languages are still returned, with active
        // false.
        scan->active = p - scan->start == scan->language;
    } else if (kind == 17) {
        scan->active = length >= 3 && w[p + 2] == scan->language;
    } else if (kind == 18) {
        scan->active = true;
    }
    return true;
}

}  // namespace orv
