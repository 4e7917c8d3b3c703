// Argument signatures: a small letter language that checks an argument list
// and extracts its values for the builtins.

#include "lisp/builtin_util.h"

namespace zem {

namespace {

// Walks a signature and a list side by side. checkList and checkValue call each other for nested
// groups and share the index i by reference, so after a group it stands just behind the group's
// ')'.
struct Checker {
    LispState& s;
    const char* sig;
    LispArg* out;
    int capacity;
    // The count keeps growing past capacity, so a caller can learn how many slots the signature
    // asked for.
    int count = 0;

    LispArg* next(int32_t cell) {
        if (out == nullptr || count >= capacity) {
            ++count;
            return nullptr;
        }
        LispArg* a = &out[count++];
        *a = LispArg{};
        a->cell = cell;
        return a;
    }

    // Index just after the group starting at sig[i] ('(' or '_').
    size_t skipGroup(size_t i) const {
        // Both '(' and '_' open a group and ')' closes either one. From the first character of
        // "(i(s))b" the depth goes 1, 2, 1, 0 and the result is the index of 'b'.
        int depth = 0;
        for (;; ++i) {
            char c = sig[i];
            if (c == '\0') return i;
            if (c == '(' || c == '_') ++depth;
            if (c == ')' && --depth == 0) return i + 1;
        }
    }

    // The letters of one list level starting after its '(' at i: the number
    // of fixed elements, and whether it ends with '*' or '.'.
    void levelShape(size_t i, int64_t* fixed, char* rest) const {
        *fixed = 0;
        *rest = 0;
        while (sig[i] != '\0' && sig[i] != ')') {
            char c = sig[i];
            if (c == '*' || c == '.') {
                *rest = c;
                return;
            }
            ++*fixed;
            if (c == '(' || c == '_') {
                i = skipGroup(i);
            } else if (c == 'u') {
                // The digits after 'u' belong to the letter and are not elements of their own.
                ++i;
                while (sig[i] >= '0' && sig[i] <= '9') ++i;
            } else {
                ++i;
            }
        }
    }

    // Checks the list value (k, w) against the level after sig[i - 1] == '('.
    int checkList(uint8_t k, int32_t w, size_t& i) {
        if (!(k == kLispCell && (w == kLispNil || s.isConsValue(k, w)))) return kLispBadType;
        int64_t fixed;
        char rest;
        levelShape(i, &fixed, &rest);
        int64_t n = 0;
        uint8_t tk = k;
        int32_t tw = w;
        // A list cannot have more distinct cells than there are cells at all, so a higher count
        // means that it is circular.
        while (s.isConsValue(tk, tw)) {
            if (++n > s.cellCount) return kLispNotSequence;
            tk = s.kind(tw, 1);
            tw = s.word(tw, 1);
        }
        if (!(tk == kLispCell && tw == kLispNil)) return kLispDottedList;
        // The length is settled before any element is checked. The loop below can therefore step
        // through the cells without testing for the end of the list, and a wrong length is
        // reported ahead of a wrong type.
        if (n < fixed) return kLispTooFew;
        // '*' allows any number of further elements, '.' at most one.
        if ((rest == 0 && n > fixed) || (rest == '.' && n > fixed + 1)) return kLispTooMany;
        int32_t c = w;
        for (;;) {
            char letter = sig[i];
            if (letter == '\0' || letter == ')') {
                if (letter == ')') ++i;
                return kLispOk;
            }
            if (letter == '*' || letter == '.') {
                // The slot gets the first remaining cell, or kLispNil when nothing is left. The
                // elements from there on are not checked.
                if (LispArg* a = next(c)) a->cell = c, a->word = c;
                ++i;
                while (sig[i] != '\0' && sig[i] != ')') ++i;  // the check ends here
                if (sig[i] == ')') ++i;
                return kLispOk;
            }
            int st = checkValue(c, i);
            if (st) return st;
            c = s.cdr(c);
        }
    }

    // Checks the car of cell c against the letter at sig[i] and advances i.
    int checkValue(int32_t c, size_t& i) {
        // The index moves past the letter first, because checkList expects it just behind the
        // opening character.
        char letter = sig[i++];
        uint8_t k = s.kind(c, 0);
        int32_t w = s.word(c, 0);
        if (letter == '(') return checkList(k, w, i);
        // '_' checks the cdr of the cell as a list, where '(' checks the car. Neither takes an
        // output slot itself; the letters inside the group do.
        if (letter == '_') {
            uint8_t k1 = s.kind(c, 1);
            int32_t w1 = s.word(c, 1);
            return checkList(k1, w1, i);
        }
        bool isNil = k == kLispCell && w == kLispNil;
        bool isFloat = lispb::isFloatValue(s, k, w);
        LispArg tmp;
        LispArg* a = next(c);
        // With no slot available the results go to tmp, so the cases below can write through a
        // without a null test.
        if (a == nullptr) a = &tmp;
        switch (letter) {
            // Only the word is handed out, so a caller that needs the kind must read it from the
            // cell.
            case '?':
                a->type = 0;
                a->word = w;
                return kLispOk;
            case 'A':
                if (!(k == kLispArray || lispb::isTextString(s, k, w))) return kLispBadType;
                return kLispOk;
            case 'C':
                if (k != kLispChar) return kLispBadType;
                a->type = 5, a->word = w;
                return kLispOk;
            case 'F':
                if (!(k == kLispInteger || isFloat)) return kLispBadType;
                a->type = 4, a->number = lispb::numberValue(s, k, w);
                return kLispOk;
            case 'S':
                if (!lispb::isTextString(s, k, w)) return kLispBadType;
                a->type = 6;
                // The text points into the heap and is not a copy; its extent is given by length.
                a->text = reinterpret_cast<const char*>(s.heapBytes(int64_t{w} + kStrBytes));
                a->length = lispStringActiveLength(s, w);
                return kLispOk;
            case 'a':
                if (k != kLispArray) return kLispBadType;
                a->type = 7, a->word = w;
                return kLispOk;
            // Any value passes; the word is 0 for nil and 1 for everything else.
            case 'b':
                a->type = 2, a->word = isNil ? 0 : 1;
                return kLispOk;
            case 'c':
                // Only the first cell is looked at, so a dotted or circular list passes here.
                if (!(isNil || s.isConsValue(k, w))) return kLispBadType;
                a->type = 0, a->word = w;
                return kLispOk;
            case 'e':
                if (!(isNil || s.isConsValue(k, w) || lispb::isTextString(s, k, w) || lispb::isVector(s, k, w)))
                    return kLispBadType;
                return kLispOk;
            case 'f':
                if (!isFloat) return kLispBadType;
                a->type = 4, a->number = s.floatValue(w);
                return kLispOk;
            case 'i':
                if (k != kLispInteger) return kLispBadType;
                a->type = 3, a->word = w;
                return kLispOk;
            case 'k':
                if (!(k == kLispMarker && w == 0)) return kLispBadType;
                return kLispOk;
            case 'l':
                if (!(k == kLispSymbol && w == s.wellKnown[kSymLambda])) return kLispBadType;
                return kLispOk;
            case 'r':
                if (!lispb::isStream(s, k, w)) return kLispBadType;
                a->type = 0, a->word = w;
                return kLispOk;
            case 's':
                if (!(k == kLispSymbol || isNil)) return kLispBadType;
                // nil is held as an empty list and not as a symbol value, so it is turned into the
                // kSymNil symbol for the caller.
                a->type = 1, a->word = k == kLispSymbol ? w : s.wellKnown[kSymNil];
                return kLispOk;
            // Accepts a string, a symbol by its name, or nil as the text "nil".
            case 't':
                a->type = 6;
                if (lispb::isTextString(s, k, w)) {
                    a->text = reinterpret_cast<const char*>(s.heapBytes(int64_t{w} + kStrBytes));
                    a->length = lispStringActiveLength(s, w);
                } else if (k == kLispSymbol) {
                    a->text = s.symbolName(w);
                    a->length = s.symbolLength(w);
                } else if (isNil) {
                    a->text = "nil";
                    a->length = 3;
                } else {
                    return kLispBadType;
                }
                return kLispOk;
            case 'u': {
                // The decimal digits after the letter choose the string kind: u12 asks for a kind
                // word of 1024 + 12 = 1036.
                int64_t d = 0;
                while (sig[i] >= '0' && sig[i] <= '9') d = d * 10 + (sig[i++] - '0');
                if (!(k == kLispString && s.heapWord(int64_t{w} + kStrKind) == 1024 + d)) return kLispBadType;
                a->type = 8;
                a->text = reinterpret_cast<const char*>(s.heapBytes(int64_t{w} + kStrBytes));
                a->length = lispStringActiveLength(s, w);
                return kLispOk;
            }
            case 'v':
                if (!lispb::isVector(s, k, w)) return kLispBadType;
                return kLispOk;
            case 'z':
                if (!(k == kLispMarker && w == 1)) return kLispBadType;
                return kLispOk;
            default:
                return kLispOk;
        }
    }
};

}  // namespace

// The car of cell holds the argument list, so a signature for it starts with '('. Without an
// errorName the bare status comes back; with one, a failure goes through fail.
int checkLispArgs(LispState& s, int32_t cell, const char* signature, LispArg* out, int capacity, int* outCount,
                  const char* errorName) {
    Checker c{s, signature, out, capacity};
    size_t i = 0;
    int st = c.checkValue(cell, i);
    // The count is also written on failure, and then includes the slot of the value that was
    // refused.
    if (outCount) *outCount = c.count;
    if (st && errorName) return lispb::fail(s, errorName, st);
    return st;
}

}  // namespace zem
