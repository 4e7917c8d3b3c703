#pragma once
// Reading an instance's section of compiled declarations for the layout,
// save and stream code: the section's bounds, text fields, and a forward
// scan that keeps the language state (a record counts when it lies outside
// every language block or in a block of the instance's language).
//
// Records are {kind, length in words, payload}; a section runs from its
// header (kind 1, payload word 0 the instance id) to the next header or the
// end of the used words. Positions given to callers are word offsets from
// the section header.

#include <cstdint>

#include "ov/ov_memory.h"

namespace orv {

inline int64_t* declarationWords(OVMemory* m) { return reinterpret_cast<int64_t*>(declArea(m)); }

// Word index of the instance's header and of the end of its section; false
// when the instance has no section.
bool findSectionBounds(OVMemory* m, int64_t id, int64_t* start, int64_t* end);

// A text field {n, n bytes, NUL, padding} at word index w (which must lie
// before end): its bytes and length; false when it runs past end.
bool readTextField(OVMemory* m, int64_t w, int64_t end, const char** bytes, int64_t* length);
// Words a text field of n bytes fills.
inline int64_t textFieldWords(int64_t n) { return 1 + (n + 8) / 8; }

struct SectionScan {
    int64_t start = 0;     // the header
    int64_t end = 0;
    int64_t position = 0;  // the current record (word index)
    int64_t kind = 0;
    int64_t length = 0;
    bool active = true;    // the current record counts
    int64_t language = -2;
};

// Starts a scan before the first record after the header (the instance's
// language from its record). False when the instance has no section.
bool beginSectionScan(OVMemory* m, int64_t id, SectionScan* scan);
// Moves to the next record of the section: false at its end or on a record
// whose length is broken.
bool nextSectionRecord(OVMemory* m, SectionScan* scan);

}  // namespace orv
