// The reader: Lisp source text to cells.
//
// Lists are read without C++ recursion: every open list is a level whose
// state (the cell holding the list, the last cell, the mode) lives in locals
// for the innermost level only. Opening a nested list saves the enclosing
// level's holder and mode in the cdr of the new element cell (as an integer,
// character or builtin value, so the collector does not follow it); closing
// the list restores them. Depth is limited by the cells alone.

#include <cstring>

#include "lisp/lisp.h"

namespace zem {

namespace {

// kSingle is a quote-like level that ends after one form, kDot waits for the form after the dot,
// and kDotDone has that form and accepts nothing but the closing parenthesis.
enum Mode : int { kList = 0, kSingle = 1, kDot = 2, kDotDone = 3 };

// The value kind that saves an enclosing level's mode in a cdr.
uint8_t modeKind(int mode) {
    // kDotDone needs no kind of its own: run rejects anything but ')' in that mode, so no nested
    // level can open while it is current.
    switch (mode) {
        case kSingle: return kLispChar;
        case kDot: return kLispBuiltin;
        default: return kLispInteger;
    }
}

int kindMode(uint8_t kind) {
    switch (kind) {
        case kLispChar: return kSingle;
        case kLispBuiltin: return kDot;
        default: return kList;
    }
}

// A NUL byte is neither blank nor a terminator, so it becomes part of a token.
bool isWhitespace(unsigned char c) { return c >= 1 && c <= 32; }

bool isTerminator(unsigned char c) {
    return isWhitespace(c) || c == '"' || c == '\'' || c == '(' || c == ')' || c == ',' || c == ';' || c == '`';
}

void skipBlank(const char* text, int64_t length, int64_t& p) {
    while (p < length) {
        unsigned char c = static_cast<unsigned char>(text[p]);
        if (isWhitespace(c)) {
            ++p;
        } else if (c == ';') {
            while (p < length && text[p] != '\r' && text[p] != '\n') ++p;
        } else {
            break;
        }
    }
}

struct CharName {
    const char* name;
    int code;
};
// No name is a prefix of another, so the order of the entries does not affect the match in
// readCharacter.
const CharName kCharNames[] = {{"newline", 10}, {"space", 32}, {"backspace", 8}, {"tab", 9},
                               {"linefeed", 10}, {"page", 12}, {"return", 13}, {"rubout", 127}};

class Reader {
public:
    Reader(LispState& s, const char* text, int64_t length, int64_t& p, int32_t dest)
        : s_(s), text_(text), length_(length), p_(p), dest_(dest) {}

    // Each turn handles one piece of syntax. An opening parenthesis or prefix just starts a level
    // and loops; a finished form goes through afterForm, which decides whether the whole read is
    // complete.
    int run() {
        for (;;) {
            skipBlank(text_, length_, p_);
            if (p_ >= length_) return kLispUnexpectedEof;
            unsigned char c = static_cast<unsigned char>(text_[p_]);
            if (depth_ > 0 && mode_ == kDotDone && c != ')') return kLispRightExpected;
            int st;
            bool formDone = false;
            if (c == ')') {
                // A ')' is refused at the top, straight after a quote prefix, and after a dot with
                // no form behind it, as in (a . ).
                if (depth_ == 0 || mode_ == kSingle || mode_ == kDot) return kLispUnexpectedRight;
                ++p_;
                // The tail must be moved before closeLevel, which may replace the holder_ and
                // tail_ that fixDottedTail works on.
                if (mode_ == kDotDone) fixDottedTail();
                closeLevel();
                // The closed list is itself one form of the enclosing level, so in '(a) it also
                // completes the quote.
                formDone = true;
            } else if (c == '(') {
                ++p_;
                int32_t e;
                // slot has to run before openLevel, because it appends to the enclosing list
                // through the holder_ and tail_ that openLevel resets.
                if ((st = slot(&e))) return st;
                openLevel(e, kList);
            } else if (c == '#' && p_ + 1 < length_ && text_[p_ + 1] == '(') {
                p_ += 2;
                int32_t e;
                if ((st = slot(&e))) return st;
                // #(1 2) is read as an ordinary list with the kSymVector symbol in front. tail_ is
                // then set to that symbol's cell, so the elements follow it.
                openLevel(e, kList);
                int32_t v;
                if ((st = newCell(s_, holder_, false, &v))) return st;
                s_.set(v, 0, kLispSymbol, s_.wellKnown[kSymVector]);
                tail_ = v;
            } else if (c == '\'' || c == '`' || c == ',' || (c == '#' && p_ + 1 < length_ && text_[p_ + 1] == '\'')) {
                // 'x becomes a two-element list: the symbol for the prefix, then x. The kSingle
                // level lets afterForm close that list as soon as x has been read, without a ')'.
                int which = kSymQuote;
                int64_t skip = 1;
                if (c == '`') which = kSymBackquote;
                if (c == ',') {
                    which = kSymComma;
                    if (p_ + 1 < length_ && text_[p_ + 1] == '@') which = kSymCommaAt, skip = 2;
                }
                if (c == '#') which = kSymFunction, skip = 2;
                p_ += skip;
                int32_t e, q;
                if ((st = slot(&e))) return st;
                openLevel(e, kSingle);
                if ((st = newCell(s_, e, false, &q))) return st;
                s_.set(q, 0, kLispSymbol, s_.wellKnown[which]);
                tail_ = q;
            } else if (c == '#' && p_ + 1 < length_ && text_[p_ + 1] == '\\') {
                if ((st = readCharacter())) return st;
                formDone = true;
            } else if (c == '"') {
                if ((st = readString())) return st;
                formDone = true;
            } else {
                if ((st = readToken(&formDone))) return st;
            }
            if (formDone && afterForm()) return kLispOk;
        }
    }

private:
    // The cell that receives the next form: the destination at the top, else
    // a new cell appended to the innermost list.
    int slot(int32_t* out) {
        if (depth_ == 0) {
            *out = dest_;
            return kLispOk;
        }
        // With no element yet, the new cell goes in the car of the holder; otherwise it goes in
        // the cdr of the last cell.
        int st = tail_ < 0 ? newCell(s_, holder_, false, out) : newCell(s_, tail_, true, out);
        if (st) return st;
        tail_ = *out;
        return kLispOk;
    }

    void openLevel(int32_t e, int mode) {
        // The holder starts out as nil, so () reads as nil with no further work.
        s_.set(e, 0, kLispCell, kLispNil);
        // At the top there is no level to save, and the cdr of the destination stays untouched.
        // tail_ needs no saving: e is the last cell of the enclosing list, so closeLevel can
        // simply set tail_ to e.
        if (depth_ > 0) s_.set(e, 1, modeKind(mode_), holder_);
        holder_ = e;
        tail_ = -1;
        mode_ = mode;
        ++depth_;
    }

    void closeLevel() {
        int32_t e = holder_;
        --depth_;
        if (depth_ > 0) {
            holder_ = s_.cdr(e);
            mode_ = kindMode(s_.kind(e, 1));
            // The cdr still holds the saved level. Without this reset the enclosing list would end
            // in that value instead of nil.
            s_.set(e, 1, kLispCell, kLispNil);
            tail_ = e;
        }
    }

    // The last cell holds the form read after the dot: it becomes the cdr of
    // the cell before it.
    void fixDottedTail() {
        // For (a . b) the list has one cell for a and one for b; b is copied into the cdr of the
        // first and the second drops out. A dot is accepted only after an element, so there is a
        // cell before the last one.
        int32_t last = tail_;
        int32_t p = s_.car(holder_);
        while (s_.cdr(p) != last) p = s_.cdr(p);
        s_.copy(p, 1, last, 0);
        tail_ = p;
    }

    // After a complete form: closes finished quote levels. True when the
    // top-level form is complete.
    bool afterForm() {
        // Closing one quote can complete another, as in ''a. In (a . 'b) closing the quote brings
        // back kDot, which then turns into kDotDone.
        for (;;) {
            if (depth_ == 0) return true;
            if (mode_ == kSingle) {
                closeLevel();
                continue;
            }
            if (mode_ == kDot) mode_ = kDotDone;
            return false;
        }
    }

    int readCharacter() {
        if (p_ + 2 >= length_) return kLispUnexpectedEof;
        int code = -1;
        int64_t rest = length_ - (p_ + 2);
        for (const CharName& n : kCharNames) {
            int64_t len = static_cast<int64_t>(std::strlen(n.name));
            // The length test keeps the comparison inside the text when fewer bytes are left than
            // the name has.
            if (len <= rest && std::memcmp(text_ + p_ + 2, n.name, static_cast<size_t>(len)) == 0) {
                code = n.code;
                p_ += 2 + len;
                break;
            }
        }
        if (code < 0) {
            // With no name matched, the single byte after the backslash is the character, so #\a
            // gives 97.
            code = static_cast<unsigned char>(text_[p_ + 2]);
            p_ += 3;
        }
        int32_t e;
        int st = slot(&e);
        if (st) return st;
        s_.set(e, 0, kLispChar, code);
        return kLispOk;
    }

    int readString() {
        // The first pass checks the escapes and counts the bytes without their backslashes, so the
        // string can be made at its exact size. The source "a\"b" counts as 3.
        int64_t q = p_ + 1, n = 0;
        for (;;) {
            if (q >= length_) return kLispNoRightQuote;
            char c = text_[q];
            if (c == '"') break;
            if (c == '\\') {
                if (q + 1 >= length_ || (text_[q + 1] != '"' && text_[q + 1] != '\\')) return kLispBadBackslash;
                q += 2;
            } else {
                ++q;
            }
            ++n;
        }
        int32_t e;
        int st = slot(&e);
        if (st) return st;
        if ((st = makeLispString(s_, e, nullptr, n))) return st;
        uint8_t* out = s_.heapBytes(int64_t{s_.car(e)} + kStrBytes);
        int64_t i = 0;
        // The second pass needs no length test, because the first one found the closing quote and
        // checked each backslash.
        for (q = p_ + 1; text_[q] != '"'; ++i) {
            char c = text_[q];
            // An escaped character is kept as it is. A carriage return becomes a newline one for
            // one, so the count from the first pass still holds.
            if (c == '\\') c = text_[++q];
            else if (c == '\r') c = '\n';
            out[i] = static_cast<uint8_t>(c);
            ++q;
        }
        p_ = q + 1;
        return kLispOk;
    }

    int readToken(bool* formDone) {
        int64_t start = p_, q = p_;
        bool escaped = false;
        // The unescaped name is built in the free end of the symbol area.
        int64_t room = int64_t{s_.symbolSize} - s_.symbolUsed - 1;
        uint8_t* name = s_.symbols + s_.symbolUsed + 1;
        int64_t n = 0;
        bool overflow = false;
        // Past the end of the room, put only counts and sets overflow. That is reported only once
        // the token proves to be a symbol, so a number can still be read when the symbol area is
        // full.
        auto put = [&](char c) {
            if (n < room) name[n] = static_cast<uint8_t>(c);
            else overflow = true;
            ++n;
        };
        while (q < length_ && !isTerminator(static_cast<unsigned char>(text_[q]))) {
            char c = text_[q];
            if (c == '\\') {
                if (q + 1 >= length_) return kLispIncompleteEscape;
                put(text_[q + 1]);
                q += 2;
                // An escape anywhere makes the token a symbol: \1 is not a number and |.| is not a
                // dot.
                escaped = true;
            } else if (c == '|') {
                escaped = true;
                ++q;
                // Between bars, blanks and parentheses are part of the name, so only the closing
                // bar ends this loop.
                for (;;) {
                    if (q >= length_) return kLispUnterminatedEscape;
                    if (text_[q] == '|') break;
                    if (text_[q] == '\\') {
                        if (q + 1 >= length_) return kLispUnterminatedEscape;
                        ++q;
                    }
                    put(text_[q++]);
                }
                ++q;
            } else {
                put(c);
                ++q;
            }
        }
        // run has already dealt with each terminator character, so the token has at least one
        // character and tok[0] exists.
        const char* tok = text_ + start;
        int64_t len = q - start;
        if (!escaped) {
            // Dots alone.
            bool allDots = true;
            for (int64_t i = 0; i < len; ++i) allDots = allDots && tok[i] == '.';
            if (allDots && len == 1) {
                // A dot needs a plain list with at least one element before it. It takes no cell
                // and is not a finished form; the form after it is appended like any element and
                // moved by fixDottedTail.
                if (depth_ > 0 && mode_ == kList && tail_ >= 0) {
                    p_ = q;
                    mode_ = kDot;
                    *formDone = false;
                    return kLispOk;
                }
                return kLispUnexpectedDot;
            }
            if (allDots) return kLispDotsSymbol;
            // Numbers: optional '-', then digits and dots, at least one digit.
            int64_t i = tok[0] == '-' ? 1 : 0;
            // A lone '-' has nothing after the sign and "1+" has a foreign character, so both fall
            // through to the symbol code.
            bool number = len > i, digit = false, dot = false;
            for (int64_t k = i; k < len && number; ++k) {
                if (tok[k] >= '0' && tok[k] <= '9') digit = true;
                else if (tok[k] == '.') dot = true;
                else number = false;
            }
            if (number && digit) {
                p_ = q;
                *formDone = true;
                int32_t e;
                int st = slot(&e);
                if (st) return st;
                if (!dot) {
                    // Unsigned arithmetic makes large numbers wrap modulo 2^32 instead of
                    // overflowing: 4294967297 reads as 1.
                    uint32_t v = 0;
                    for (int64_t k = i; k < len; ++k) v = v * 10u + static_cast<uint32_t>(tok[k] - '0');
                    if (i) v = 0u - v;
                    s_.set(e, 0, kLispInteger, static_cast<int32_t>(v));
                    return kLispOk;
                }
                // For 12.5, whole becomes 12 and the 5 adds 5 * 0.1. A further dot starts the
                // fraction again from whole, and "1." is a double because it has a dot.
                double whole = 0;
                int64_t k = i;
                for (; k < len && tok[k] != '.'; ++k) whole = whole * 10 + (tok[k] - '0');
                double x = whole, scale = 0.1;
                for (; k < len; ++k) {
                    if (tok[k] == '.') {
                        x = whole;
                        scale = 0.1;
                    } else {
                        x += (tok[k] - '0') * scale;
                        scale *= 0.1;
                    }
                }
                return newDoubleCell(s_, e, i ? -x : x);
            }
        }
        if (overflow) return kLispNoSymbolSpace;
        int32_t sym;
        int st = internSymbol(s_, reinterpret_cast<const char*>(name), n, &sym);
        if (st) return st;
        p_ = q;
        *formDone = true;
        int32_t e;
        if ((st = slot(&e))) return st;
        // The symbol nil is stored as the empty list, so nil and () read as the same value.
        if (sym == s_.wellKnown[kSymNil])
            s_.set(e, 0, kLispCell, kLispNil);
        else
            s_.set(e, 0, kLispSymbol, sym);
        return kLispOk;
    }

    LispState& s_;
    const char* text_;
    int64_t length_;
    // This refers to the position variable in readLispForm, which sees how far the reader got.
    int64_t& p_;
    int32_t dest_;
    int64_t depth_ = 0;
    int32_t holder_ = -1;
    // The value -1 means that the innermost level has no element yet.
    int32_t tail_ = -1;
    int mode_ = kList;
};

}  // namespace

// Blank input gives kLispEndOfFile with the position moved to the end. When the reader fails, the
// position is set to the start of the form, after the blanks, and a success leaves it just after
// the form. A negative destination is replaced by a newly pushed evaluation frame.
int readLispForm(LispState& s, const char* text, int64_t length, int64_t* position, int32_t destination) {
    setErrorObject(s, -1, 0);
    int64_t p = *position;
    skipBlank(text, length, p);
    if (p >= length) {
        *position = p;
        return kLispEndOfFile;
    }
    if (destination < 0) {
        int st = pushTopEvalFrame(s, &destination);
        if (st) return st;
    }
    int64_t start = p;
    Reader reader(s, text, length, p, destination);
    int st = reader.run();
    *position = st ? start : p;
    return st;
}

}  // namespace zem
