// The printer: values, numbers and symbol names as text through the state's
// output callback, the status texts and error reports.
//
// Lists are walked along their cdrs with a bound of the cell count, so a
// circular list prints finitely; nesting through cars is bounded by the
// print depth.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "lisp/lisp.h"

namespace zem {

void writeLispBytes(LispState& s, const char* bytes, size_t n) {
    if (s.output != nullptr && n > 0) s.output(bytes, n, s.outputData);
}

namespace {

void put(LispState& s, const char* text) { writeLispBytes(s, text, std::strlen(text)); }

void printValue(LispState& s, uint8_t kind, int32_t w, int depth, bool plain);

// The depth test comes before the kind is looked at, so even atoms are cut: (a b) printed at depth
// 1 gives (... ...).
void printElement(LispState& s, uint8_t kind, int32_t w, int depth, bool plain) {
    if (depth < 1)
        put(s, "...");
    else
        printValue(s, kind, w, depth, plain);
}

void printList(LispState& s, int32_t list, int depth, bool plain) {
    // 'x `x ,x ,@x for a two-element list headed by one of the four symbols.
    if (s.kind(list, 0) == kLispSymbol && s.isCons(list, 1) && s.isNil(s.cdr(list), 1)) {
        static const char* const prefixes[4] = {"'", "`", ",", ",@"};
        const int symbols[4] = {kSymQuote, kSymBackquote, kSymComma, kSymCommaAt};
        for (int i = 0; i < 4; ++i) {
            // Comparing the car is meaningful only because its kind was checked to be a symbol
            // above. The prefixes and symbols arrays must stay in step. (quote x) prints as 'x,
            // while (quote x y) keeps its parentheses.
            if (s.car(list) == s.wellKnown[symbols[i]]) {
                put(s, prefixes[i]);
                int32_t second = s.cdr(list);
                printElement(s, s.kind(second, 0), s.car(second), depth - 1, plain);
                return;
            }
        }
    }
    put(s, "(");
    int64_t count = 0;
    int32_t c = list;
    for (;;) {
        if (count > 0) put(s, " ");
        // A proper list cannot have more elements than there are cells, so only a cycle gets past
        // this count.
        if (++count > s.cellCount) {
            put(s, "...");  // longer than any proper list: circular
            break;
        }
        printElement(s, s.kind(c, 0), s.car(c), depth - 1, plain);
        uint8_t tk = s.kind(c, 1);
        int32_t tw = s.cdr(c);
        if (s.isConsValue(tk, tw)) {
            c = tw;
            continue;
        }
        // A tail that is neither a cons nor nil is the end of a dotted list, as in (1 . 2).
        if (!(tk == kLispCell && tw == kLispNil)) {
            put(s, " . ");
            printElement(s, tk, tw, depth - 1, plain);
        }
        break;
    }
    put(s, ")");
}

void printString(LispState& s, int32_t block, bool plain) {
    if (s.heapWord(int64_t{block} + kStrKind) != 0) {
        put(s, "#<binary-data>");
        return;
    }
    int32_t n = lispStringActiveLength(s, block);
    const char* bytes = reinterpret_cast<const char*>(s.heapBytes(int64_t{block} + kStrBytes));
    if (!plain) put(s, "\"");
    // A negative length would turn into a huge size_t, so it is taken as zero.
    writeLispBytes(s, bytes, static_cast<size_t>(n < 0 ? 0 : n));
    if (!plain) put(s, "\"");
}

void printArray(LispState& s, int32_t block, int depth, bool plain) {
    if (s.heapWord(int64_t{block} + kArrRank) != 1) {
        put(s, "#<array>");
        return;
    }
    // A fill pointer of zero or more limits what is shown; a negative one means there is none and
    // the full size counts.
    int32_t fill = s.heapWord(int64_t{block} + kArrFill);
    int32_t n = fill >= 0 ? fill : s.heapWord(int64_t{block} + kArrSize);
    // With rank 1 there is a single dimension word, and the elements start right after it. Other
    // ranks would start elsewhere, which is why they were turned away above.
    int64_t first = int64_t{block} + kArrDims + 1;
    put(s, "#(");
    for (int32_t i = 0; i < n; ++i) {
        if (i) put(s, " ");
        int32_t box = s.heapWord(first + i);
        // A negative element word has no cell behind it and prints as nil.
        if (box < 0)
            printElement(s, kLispCell, kLispNil, depth - 1, plain);
        else
            printElement(s, s.kind(box, 0), s.car(box), depth - 1, plain);
    }
    put(s, ")");
}

void printValue(LispState& s, uint8_t kind, int32_t w, int depth, bool plain) {
    switch (kind) {
        case kLispCell:
            if (w == kLispNil) put(s, "nil");
            else if (w == 0) put(s, "specnil");
            else if (w < 0 || w >= s.cellCount) put(s, "#<unknown-lisp-object>");
            else if (s.isFloatCell(w)) printLispDouble(s, s.floatValue(w));
            else printList(s, w, depth, plain);
            break;
        case kLispSymbol:
            printSymbolName(s, w);
            break;
        case kLispMarker:
            put(s, w == 0 ? "#<closure>" : w == 1 ? "#<stream>" : "#<unknown-lisp-object>");
            break;
        case kLispInteger:
            printLispInteger(s, w);
            break;
        case kLispBuiltin: {
            // An index with no record gives a null pointer and prints as #<s_>; a known one prints
            // like #<sf_if> or #<s_car>.
            const LispBuiltinRecord* rec = lispBuiltinRecord(s, w);
            put(s, rec && rec->specialForm ? "#<sf_" : "#<s_");
            if (rec) put(s, rec->name);
            put(s, ">");
            break;
        }
        case kLispChar: {
            char c = static_cast<char>(w & 0xFF);
            if (!plain) put(s, "#\\");
            writeLispBytes(s, &c, 1);
            break;
        }
        case kLispString:
            printString(s, w, plain);
            break;
        default:
            printArray(s, w, depth, plain);
            break;
    }
}

}  // namespace

void writeLispNewline(LispState& s) {
    if (s.newlineMode == 0) put(s, "\r");
    else if (s.newlineMode == 2) put(s, "\r\n");
    else put(s, "\n");
}

void printLispObject(LispState& s, int32_t cell, int half, int depth, bool plain, bool newline) {
    // A negative cell asks for the result of the top frame. With no frame nothing is printed, not
    // even the newline.
    if (cell < 0) {
        int32_t top = s.car(kRootFrames);
        if (top < 0) return;
        cell = frameR(s, top);
        half = 0;
    }
    printValue(s, s.kind(cell, half), s.word(cell, half), depth, plain);
    if (newline) writeLispNewline(s);
}

void printLispInteger(LispState& s, int32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    put(s, buf);
}

void printLispDouble(LispState& s, double x) {
    if (std::isnan(x)) return put(s, "nan");
    if (std::isinf(x)) return put(s, x < 0 ? "-inf" : "inf");
    char buf[48];
    int len = 0;
    if (x < 0) {
        buf[len++] = '-';
        x = -x;
    }
    bool expForm = false;
    int e = 0;
    if (x >= 2e9 || (x > 0 && x < 0.1)) {
        expForm = true;
        // A double's decimal exponent is at most 324 in size, so the factor adds less than 1 and
        // the cast cuts it off again.
        e = static_cast<int>(1.001 * std::floor(std::log10(x)));
        x = x / std::pow(10.0, e);
        // For the tiniest values the power of ten underflows to zero and the division gives
        // infinity; they print with a zero mantissa.
        if (!std::isfinite(x) && !std::isnan(x)) x = 0;
    }
    double f = x - std::floor(x), r = 0.5;
    int n = 0;
    // Counts the decimals needed while r shrinks to half a unit of the last one. For 2.5 it stops
    // at n = 1 with r = 0.05. The limit of 4 is also the size of digits.
    while (f > 1e-6 && f < 0.999999 && n < 4) {
        f *= 10;
        ++n;
        r /= 10;
        f -= std::floor(f);
    }
    x += r;
    double ip = std::floor(x);
    double frac = x - ip;
    int digits[4];
    for (int i = 0; i < n; ++i) {
        frac *= 10;
        double d = std::floor(frac);
        digits[i] = static_cast<int>(d);
        frac -= d;
    }
    while (n > 0 && digits[n - 1] == 0) --n;
    char ibuf[32];
    int ilen;
    if (ip < 1) {
        ibuf[0] = '0';
        ilen = 1;
    } else {
        ilen = std::snprintf(ibuf, sizeof ibuf, "%.0f", ip);
        if (ilen < 0 || ilen > 24) ilen = 24;
    }
    std::memcpy(buf + len, ibuf, static_cast<size_t>(ilen));
    len += ilen;
    buf[len++] = '.';
    for (int i = 0; i < n && len < 30; ++i) buf[len++] = static_cast<char>('0' + digits[i]);
    if (expForm && len < 27) {
        len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "e%d", e);
    }
    writeLispBytes(s, buf, static_cast<size_t>(len));
}

// Bars and backslashes are decided separately: a name with a space prints as |a b|, one with a bar
// as a\|b, and one needing both gets both. An empty name prints nothing.
void printSymbolName(LispState& s, int32_t offset) {
    int n = s.symbolLength(offset);
    const char* name = s.symbolName(offset);
    if (n == 0) return;
    bool bars = name[0] == '#', escapes = false;
    for (int i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if ((c >= 1 && c <= 32) || std::strchr("\"'(),;`", c) != nullptr) bars = true;
        if (c == '\\' || c == '|') escapes = true;
    }
    if (bars) put(s, "|");
    if (!escapes) {
        writeLispBytes(s, name, static_cast<size_t>(n));
    } else {
        for (int i = 0; i < n; ++i) {
            if (name[i] == '\\' || name[i] == '|') put(s, "\\");
            writeLispBytes(s, name + i, 1);
        }
    }
    if (bars) put(s, "|");
}

const char* lispStatusText(int status) {
    // The status value is the index, so the order must match the status constants. Null entries
    // and values out of range give "Unknown error", so the result is never null.
    static const char* const texts[] = {
        nullptr,
        "Not enough cons",
        "Not enough space for symbol",
        nullptr,
        "End of file",
        "Unexpected end of file",
        "Unexpected right parenthesis",
        "Unexpected dot",
        "Invalid symbol made of unescaped dots",
        "A right parenthesis was expected",
        "Invalid character",
        "Invalid backslash sequence",
        "String without right quote",
        "Incomplete single escape sequence",
        "Unterminated multiple escape sequence",
        "Unknown function",
        "Unknown variable",
        "Invalid dotted list",
        "Too few arguments",
        "Too many arguments",
        "Bad argument type",
        "Bad argument",
        "Unknown type",
        "Illegal coercion",
        "Argument is not a sequence",
        "Bad function parameter list",
        "Bad function body",
        "Evaluation of a non-function",
        "Invalid non-function argument",
        "Block not found",
        "Tag not found",
        "Cannot assign to a constant",
        "Index out of range",
        "Undefined I/O command",
        "Continue",
        "Interrupted",
        "Corrupted stack frame",
        "Initialization error",
        "Out of memory",
        "Not implemented",
    };
    if (status < 0 || status >= static_cast<int>(sizeof texts / sizeof texts[0]) || texts[status] == nullptr)
        return "Unknown error";
    return texts[status];
}

void reportLispError(LispState& s, int status) {
    put(s, lispStatusText(status));
    // The object at fault is read from kRootError and not cleared here, so a leftover from an
    // earlier error would be shown with this message.
    if (!s.isNil(kRootError, 0)) {
        put(s, " '");
        printLispObject(s, kRootError, 0, 3, false, false);
        put(s, "'");
    }
    writeLispNewline(s);
}

void dumpLispBindings(LispState& s) {
    if (s.output == nullptr) return;
    static const char* const labels[4] = {"Fun: ", "Macro: ", "Var: ", "Prop: "};
    for (int i = 0; i < 4; ++i) {
        put(s, labels[i]);
        // Relies on the four binding lists being consecutive root cells, in the order of the
        // labels.
        printLispObject(s, kRootFunctions + i, 0, 8, false, true);
    }
}

}  // namespace zem
