// Character and string builtins. Strings are char arrays read as sequences
// of 16-bit codes in element order, whatever their shape; string results
// are 1-by-n char rows (0-by-0 when empty).

#include "builtins/core/strings.h"

#include <cstring>
#include <limits>

#include "builtins/core/arith_util.h"

namespace zem {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

bool isCharValue(EngineContext* ctx, int64_t depth) {
    // The type test must come first, because word 2 of the descriptor is compared with a char kind
    // only for typed values.
    const Word* d = descriptorAt(ctx, depth);
    return arith::isTypedValue(d) && d[2] == kKindChar;
}

// Codes and length of the char array at depth; 47 when it is not one.
int readCodes(EngineContext* ctx, int64_t depth, uint16_t** outCodes, int64_t* outLength) {
    // The pointer handed back refers to the value's own storage on the stack: upper writes through
    // it, and the other callers must finish reading before they drop the argument.
    if (!isCharValue(ctx, depth)) return kErrWrongType47;
    uint16_t* codes = nullptr;
    int64_t length = 0;
    if (getWideString(ctx, depth, &codes, &length) != 0) return kErrWrongType47;
    *outCodes = codes;
    *outLength = length;
    return 0;
}

// Folds a to z only, so 97 becomes 65 while an accented letter such as 233 is left alone and
// compares by its exact code.
inline uint16_t foldCase(uint16_t c) { return (c >= 97 && c <= 122) ? uint16_t(c - 32) : c; }

// Code 0 counts as blank here, so deblank also strips trailing zero codes; the white-space test in
// isletter does not include it.
bool isBlank(uint16_t c) { return c == 0 || c == 9 || c == 10 || c == 13 || c == 32; }

}  // namespace

// ---------------------------------------------------------------------------

int setstr(EngineContext* ctx, int64_t n) {
    if (n <= 0) {
        uint16_t* codes = nullptr;
        return pushCharRow(ctx, 0, &codes);
    }
    if (int rc = checkArgSignature(ctx, n, nullptr)) return rc;
    // Every argument is converted in place before anything is pushed, so the code below can treat
    // them all as 16-bit codes. A wrong type is reported as 47 for the top argument, and with its
    // own code for the deeper ones.
    for (int64_t depth = 0; depth < n; ++depth) {
        int rc = convertToInteger(ctx, depth, 2, 1, 0);
        if (rc == kErrWrongType && depth == 0) return kErrWrongType47;
        if (rc != 0) return rc;
    }
    if (n == 1) {
        // The elements already are 16-bit integers, so changing the kind in the descriptor is
        // enough and the shape is kept.
        descriptorAt(ctx, 0)[2] = kKindChar;
        return 0;
    }

    // Several arguments: stacked rows padded with blanks.
    int64_t rows = 0;
    int64_t columns = 0;
    // First pass: adds up the rows and finds the widest argument. 'ab' and 'c' give 2 rows of 2
    // columns, the second padded to 'c' and a blank. Negative dims count as 0.
    for (int64_t depth = 0; depth < n; ++depth) {
        const Word* p = valueData(ctx, depth);
        if (p[1] != 2) return kErrBadSize;
        const int64_t r = p[2] < 0 ? 0 : p[2];
        const int64_t c = p[3] < 0 ? 0 : p[3];
        if (r > kInt64Max - rows) return kErrObjTooLarge;
        rows += r;
        if (c > columns) columns = c;
    }
    // Both this test and the one on the row sum compare before computing, so neither the sum nor
    // the product can exceed the int64_t range.
    if (rows > 0 && columns > kInt64Max / rows) return kErrObjTooLarge;
    const int64_t dims[2] = {rows, columns};
    uint16_t* out = nullptr;
    if (int rc = pushCharArray(ctx, 2, dims, &out)) return rc;
    if (rows > 0 && columns > 0) {
        int64_t row = 0;
        // The result is on top now, so the arguments have moved one deeper, to depths n down to 1.
        for (int64_t depth = n; depth >= 1; --depth) {  // first argument first
            const Word* p = valueData(ctx, depth);
            const int64_t r = p[2] < 0 ? 0 : p[2];
            const int64_t c = p[3] < 0 ? 0 : p[3];
            const uint16_t* in = reinterpret_cast<const uint16_t*>(p + 4);
            // Codes are stored row after row: row i of an argument starts at in + i * c, and its
            // target at a multiple of the full width.
            for (int64_t i = 0; i < r; ++i, ++row) {
                uint16_t* target = out + row * columns;
                if (c > 0) std::memcpy(target, in + i * c, size_t(c) * 2);
                for (int64_t j = c; j < columns; ++j) target[j] = 32;
            }
        }
    }
    dropValues(ctx, 1, n);
    return 0;
}

int isletter(EngineContext* ctx, char selector) {
    if (!isCharValue(ctx, 0)) return kErrWrongType47;
    const Word* p = valueData(ctx, 0);
    const int64_t ndims = p[1];
    // Guards the fixed dims buffer below against a dimension count it could not hold.
    if (ndims < 0 || ndims > kMaxDims) return kErrWrongType47;
    int64_t dims[kMaxDims];
    for (int64_t i = 0; i < ndims; ++i) dims[i] = p[2 + i];
    const int64_t count = arith::typedCount(p);
    const uint16_t* in = reinterpret_cast<const uint16_t*>(p + 2 + ndims);
    uint8_t* out = nullptr;
    if (int rc = pushLogicalArray(ctx, ndims, dims, &out)) return rc;
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t c = uint8_t(in[i] & 0xFF);
        bool truth = false;
        switch (selector) {
            // The subtraction wraps in 8 bits, so one comparison tests both ends: '5' gives 5,
            // while '/' just below '0' gives 255 and fails.
            case 'd': truth = uint8_t(c - '0') < 10; break;
            // Setting bit 32 maps capitals onto small letters before the same kind of range test:
            // 'Z' (90) becomes 122 and gives 25, while '[' (91) becomes 123, gives 26 and fails.
            case 'l': truth = uint8_t((c | 32) - 'a') < 26; break;
            default: truth = c == 9 || c == 10 || c == 13 || c == 32; break;
        }
        out[i] = truth ? 1 : 0;
    }
    dropValues(ctx, 1, 1);
    return 0;
}

int upper(EngineContext* ctx, char selector) {
    uint16_t* codes = nullptr;
    int64_t length = 0;
    if (int rc = readCodes(ctx, 0, &codes, &length)) return rc;
    // Changes the codes where they lie, so the value keeps its shape and nothing is pushed. Any
    // selector other than 'u' lowers A to Z.
    for (int64_t i = 0; i < length; ++i) {
        const uint16_t c = codes[i];
        if (selector == 'u') {
            if (c >= 97 && c <= 122) codes[i] = uint16_t(c - 32);
        } else if (c >= 65 && c <= 90) {
            codes[i] = uint16_t(c + 32);
        }
    }
    return 0;
}

int strcmp(EngineContext* ctx, uint8_t fold, int64_t n) {
    if (n < 2) return kErrWrongType47;
    if (int rc = checkArgSignature(ctx, n, "SS[i")) return rc;
    bool hasCount = false;
    int64_t limit = 0;
    if (n >= 3) {
        if (int rc = getIntegerScalar(ctx, 0, 0, &limit)) return rc;
        popValue(ctx);
        hasCount = true;
    }
    // A count below 1 compares no codes, so the answer is true whatever the strings hold.
    if (hasCount && limit < 1) {
        dropValues(ctx, 0, 2);
        return pushLogicalScalar(ctx, 1);
    }
    uint16_t* a = nullptr;
    uint16_t* b = nullptr;
    int64_t la = 0;
    int64_t lb = 0;
    if (int rc = readCodes(ctx, 1, &a, &la)) return rc;
    if (int rc = readCodes(ctx, 0, &b, &lb)) return rc;
    bool equal = true;
    // Different lengths are acceptable only when both strings reach the limit. 'abc' and 'abcd'
    // agree with a limit of 3, but with 4 the first is too short and they differ.
    if ((!hasCount || la < limit || lb < limit) && la != lb) equal = false;
    if (equal) {
        // Here either the lengths are equal or both are at least the limit, so an index below this
        // bound is valid in a as well as in b.
        const int64_t compared = (hasCount && limit < lb) ? limit : lb;
        for (int64_t i = 0; i < compared; ++i) {
            uint16_t x = a[i];
            uint16_t y = b[i];
            if (fold) {
                x = foldCase(x);
                y = foldCase(y);
            }
            if (x != y) {
                equal = false;
                break;
            }
        }
    }
    dropValues(ctx, 0, 2);
    return pushLogicalScalar(ctx, equal ? 1 : 0);
}

int strfind(EngineContext* ctx) {
    if (int rc = checkArgSignature(ctx, 2, "SS")) return rc;
    uint16_t* text = nullptr;
    uint16_t* pattern = nullptr;
    int64_t lt = 0;
    int64_t lp = 0;
    if (int rc = readCodes(ctx, 1, &text, &lt)) return rc;
    if (int rc = readCodes(ctx, 0, &pattern, &lp)) return rc;
    auto matchesAt = [&](int64_t p) {
        return std::memcmp(text + p, pattern, size_t(lp) * 2) == 0;
    };
    int64_t found = 0;
    if (lt > 0 && lp > 0) {
        // Advances by one code after a match, so overlapping occurrences count: 'aa' is found in
        // 'aaaa' at 1, 2 and 3. This pass only counts, to size the row before it is pushed; the
        // second repeats the same tests to fill it.
        for (int64_t p = 0; p + lp <= lt; ++p) found += matchesAt(p) ? 1 : 0;
    }
    if (found == 0) {
        dropValues(ctx, 0, 2);
        return pushEmptyMatrix(ctx);
    }
    double* out = nullptr;
    if (int rc = pushNewMatrix(ctx, 1, found, &out, nullptr)) return rc;
    int64_t k = 0;
    for (int64_t p = 0; p + lp <= lt; ++p) {
        if (matchesAt(p)) out[k++] = double(p + 1);
    }
    dropValues(ctx, 1, 2);
    return 0;
}

int strrep(EngineContext* ctx) {
    if (int rc = checkArgSignature(ctx, 3, "SSS")) return rc;
    uint16_t* text = nullptr;
    uint16_t* old = nullptr;
    uint16_t* replacement = nullptr;
    int64_t lt = 0;
    int64_t lo = 0;
    int64_t ln = 0;
    if (int rc = readCodes(ctx, 2, &text, &lt)) return rc;
    if (int rc = readCodes(ctx, 1, &old, &lo)) return rc;
    if (int rc = readCodes(ctx, 0, &replacement, &ln)) return rc;
    // With nothing to search in or for, dropping the two upper arguments leaves the text itself as
    // the result, in its original shape.
    if (lt == 0 || lo == 0) {
        dropValues(ctx, 0, 2);
        return 0;
    }
    // First pass: the number of occurrences replaced, hence the length.
    int64_t occurrences = 0;
    // Matches are taken from the left without overlap: 'aa' in 'aaa' is replaced once and the last
    // 'a' stays.
    for (int64_t d = 0; d < lt;) {
        if (d + lo <= lt && std::memcmp(text + d, old, size_t(lo) * 2) == 0) {
            ++occurrences;
            d += lo;
        } else {
            ++d;
        }
    }
    int64_t length = lt;
    if (occurrences > 0) {
        // lt - occurrences * lo >= 0 always; the new codes may overflow.
        length = lt - occurrences * lo;
        // Tests the product and the sum by division before forming them. For 7 codes with 2
        // occurrences of length 2 and a replacement of length 3, the length is 7 - 4 = 3, then 3 +
        // 6 = 9.
        if (ln > 0 && occurrences > (kInt64Max - length) / ln) return kErrDataOverflow;
        length += occurrences * ln;
    }
    // Four codes fill one 8-byte word, so 9 codes give 2 and need more than 2 free words to go on.
    if (length / 4 >= freeDataWords(ctx)) return kErrDataOverflow;
    uint16_t* out = nullptr;
    if (int rc = pushCharRow(ctx, length, &out)) return rc;
    int64_t w = 0;
    // Second pass: it must make the same matches as the count above, since the size of out rests
    // on that count.
    for (int64_t d = 0; d < lt;) {
        if (d + lo <= lt && std::memcmp(text + d, old, size_t(lo) * 2) == 0) {
            if (ln > 0) std::memcpy(out + w, replacement, size_t(ln) * 2);
            w += ln;
            d += lo;
        } else {
            out[w++] = text[d++];
        }
    }
    dropValues(ctx, 1, 3);
    return 0;
}

int strmatch(EngineContext* ctx, int64_t n) {
    if (n < 2 || n > 3) return kErrWrongType47;
    // The string is deepest, the list above it and the option, if given, on top. Once the option
    // is popped they are at depths 1 and 0, as the code further down assumes.
    const int64_t sDepth = n - 1;
    const int64_t listDepth = n - 2;
    if (!isCharValue(ctx, sDepth)) return kErrWrongType47;
    const Word* ld = descriptorAt(ctx, listDepth);
    const bool charList = isCharValue(ctx, listDepth);
    const bool containerList =
        arith::isListValue(ld) && (ld[2] == kListPlain || ld[2] == kListCell);
    if (!charList && !containerList) return kErrWrongType47;
    bool exact = false;
    if (n == 3) {
        const char* option = nullptr;
        int64_t optionLength = 0;
        if (int rc = getByteStringInPlace(ctx, 0, &option, &optionLength)) return rc;
        // An empty option keeps the prefix match; otherwise only its first letter is checked, so
        // 'e' is enough for an exact match.
        if (optionLength > 0) {
            if (option[0] != 'e') return kErrUnknownOpt;
            exact = true;
        }
        popValue(ctx);
    }
    uint16_t* s = nullptr;
    int64_t ls = 0;
    if (int rc = readCodes(ctx, 1, &s, &ls)) return rc;
    double result = 0;
    if (charList) {
        const Word* p = valueData(ctx, 0);
        const int64_t ndims = p[1];
        const int64_t w = ndims >= 2 ? p[3] : 1;
        int64_t rows = ndims >= 1 ? p[2] : 0;
        // Dimensions after the second multiply the number of rows: a 2-by-4-by-3 array is searched
        // as 6 rows of 4 codes, numbered in storage order.
        for (int64_t i = 2; i < ndims; ++i) rows *= p[2 + i];
        const uint16_t* codes = reinterpret_cast<const uint16_t*>(p + 2 + ndims);
        // All rows share one width, so this test decides for the whole array. An exact search for
        // 'ab' finds nothing in an array 3 wide, even in a row holding 'ab' and a padding blank.
        if (w >= ls && (!exact || w == ls)) {
            for (int64_t r = 0; r < rows; ++r) {
                if (ls == 0 || std::memcmp(codes + r * w, s, size_t(ls) * 2) == 0) {
                    result = double(r + 1);
                    break;
                }
            }
        }
    } else {
        int64_t count = 0;
        if (int rc = getCellDims(ctx, 0, nullptr, nullptr, &count, nullptr)) return rc;
        // Each element is fetched on top of the list and popped again before the next one, so the
        // list is back at depth 0 for every call. The search ends at the first match; without one
        // the result stays 0.
        for (int64_t k = 1; k <= count; ++k) {
            if (int rc = getListItem(ctx, 0, k)) return rc;
            uint16_t* e = nullptr;
            int64_t le = 0;
            if (int rc = getWideString(ctx, 0, &e, &le)) return rc;
            // s lies below the list and the copy: its codes stay in place.
            const bool match = (exact ? le == ls : le >= ls) &&
                               (ls == 0 || std::memcmp(e, s, size_t(ls) * 2) == 0);
            popValue(ctx);
            if (match) {
                result = double(k);
                break;
            }
        }
    }
    dropValues(ctx, 0, 2);
    return pushRealScalar(ctx, result);
}

int strtok(EngineContext* ctx, int64_t n, int64_t nargout) {
    if (n < 1 || n > 2) return kErrWrongType47;
    if (int rc = checkArgSignature(ctx, n, "S[S")) return rc;
    static const uint16_t kDefaultDelimiters[4] = {32, 9, 13, 10};
    const uint16_t* delimiters = kDefaultDelimiters;
    int64_t ld = 4;
    uint16_t* s = nullptr;
    int64_t ls = 0;
    if (int rc = readCodes(ctx, n - 1, &s, &ls)) return rc;
    if (n == 2) {
        uint16_t* given = nullptr;
        if (int rc = readCodes(ctx, 0, &given, &ld)) return rc;
        delimiters = given;
    }
    auto isDelimiter = [&](uint16_t c) {
        // An empty delimiter argument makes this loop find nothing, so the whole string becomes
        // the token.
        for (int64_t k = 0; k < ld; ++k) {
            if (delimiters[k] == c) return true;
        }
        return false;
    };
    int64_t i = 0;
    while (i < ls && isDelimiter(s[i])) ++i;
    // i is the start of the token and d the position just past it. Two blanks followed by 'ab cd'
    // give i = 2 and d = 4: the token is 'ab', and the remainder ' cd' still begins with its
    // delimiter.
    int64_t d = i;
    while (d < ls && !isDelimiter(s[d])) ++d;
    if (i == ls) {
        // Only delimiters (or nothing): an empty token, the whole remainder.
        i = 0;
        d = 0;
    }
    int results = 1;
    // The remainder is pushed first so that the token ends on top. Both are built from s, so the
    // arguments are dropped only after the pushes.
    if (nargout >= 2) {
        if (int rc = pushWideString(ctx, ls - d, s + d)) return rc;
        results = 2;
    }
    if (int rc = pushWideString(ctx, d - i, s + i)) return rc;
    dropValues(ctx, results, n);
    return 0;
}

int deblank(EngineContext* ctx, uint8_t trimLeading) {
    uint16_t* s = nullptr;
    int64_t ls = 0;
    if (int rc = readCodes(ctx, 0, &s, &ls)) return rc;
    // Trailing blanks go first, and the leading scan stops at end, so an all-blank string gives
    // length 0 and not a negative one. Two blanks, 'ab' and two blanks give end = 4; begin is 2
    // with trimLeading and 0 without.
    int64_t end = ls;
    while (end > 0 && isBlank(s[end - 1])) --end;
    int64_t begin = 0;
    if (trimLeading) {
        while (begin < end && isBlank(s[begin])) ++begin;
    }
    if (int rc = pushWideString(ctx, end - begin, s + begin)) return rc;
    dropValues(ctx, 1, 1);
    return 0;
}

}  // namespace zem
