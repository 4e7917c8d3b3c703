// Builtin pages: binding their names in the function list and finding
// builtins by name or by index (page * 1024 + row).

#include <cstring>

#include "lisp/lisp.h"

namespace zem {

// Enters a page's names in the function list and looks builtins up by name. Binding counts and
// checks the rows first, then notes the direct ones, then binds each name, reusing an existing
// binding so that the page bound last wins. A failure midway leaves the earlier rows bound.
int bindBuiltinPage(LispState& s, int page) {
    if (page < 0 || page >= s.pageCount || s.pages[page] == nullptr) return kLispInitError;
    const LispBuiltinRecord* rows = s.pages[page];
    int count = 0;
    while (rows[count].function != nullptr) {
        // A count of 1024 would let row numbers run into the next page's index range.
        if (++count >= 1024) return kLispInitError;
    }
    s.pageRows[page] = count;
    for (auto& bits : s.directRows[page]) bits = 0;
    // Row 70 is bit 6 of word 1.
    for (int r = 0; r < count; ++r)
        if (lispDirectBuiltin(&rows[r])) s.directRows[page][r >> 6] |= uint64_t{1} << (r & 63);
    for (int r = 0; r < count; ++r) {
        int32_t sym;
        int st = internSymbol(s, rows[r].name, -1, &sym);
        if (st) return st;
        int32_t b = findBinding(s, kRootFunctions, false, false, sym);
        if (b < 0) {
            int32_t link;
            st = newCell(s, -1, false, &link);
            if (st) return st;
            s.copy(link, 1, kRootFunctions, 0);
            s.set(kRootFunctions, 0, kLispCell, link);
            ++s.rootGeneration;
            st = newCell(s, link, false, &b);
            if (st) return st;
            s.set(b, 0, kLispSymbol, sym);
        }
        s.set(b, 1, kLispBuiltin, page * 1024 + r);
    }
    return kLispOk;
}

// The lowest page wins here; on failure outIndex is left untouched.
int findBuiltinByName(const LispState& s, const char* name, int32_t* outIndex) {
    for (int p = 0; p < s.pageCount; ++p) {
        const LispBuiltinRecord* rows = s.pages[p];
        if (rows == nullptr) continue;
        for (int r = 0; r < 1024 && rows[r].function != nullptr; ++r) {
            if (std::strcmp(rows[r].name, name) == 0) {
                *outIndex = p * 1024 + r;
                return kLispOk;
            }
        }
    }
    return kLispUnknownFunction;
}

}  // namespace zem
