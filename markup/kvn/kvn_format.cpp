// Templates and their expressions, the character encoders, the word wrap and
// the five output formats of the KVN converter.

#include <cstring>

#include "markup/kvn/kvn.h"

namespace orv::kvn {

namespace {

// 1 for a byte that starts a character the display counts (below 0x80, or
// the lead of a 2- or 3-byte form), 0 for continuation bytes and the lead of
// a 4-byte form.
inline int32_t charWeight(unsigned char b) {
    if (b < 0x80) return 1;
    if (b >= 0xC0 && b < 0xF0) return 1;
    return 0;
}

// The sum is made in 64 bits, so a large n cannot wrap past outputCapacity. A negative n would
// pass, which is why writeOutputBytes tests its count first.
inline bool room(const KVNConversion* c, int64_t n) { return int64_t(c->outputLength) + n <= c->outputCapacity; }

// Does no bounds check: every caller has to reserve its bytes with room() first. The counters
// differ by design: a two-byte UTF-8 character adds 2 to outputLength and to column but 1 to
// outputChars.
inline void putRaw(KVNConversion* c, char b) {
    c->output[c->outputLength++] = b;
    c->outputChars += charWeight((unsigned char)b);
    ++c->column;
}

// The column restarts at the indent although no indent is written here. Output is untouched when
// the newline does not fit.
bool writeNewline(KVNConversion* c) {
    const int32_t n = int32_t(std::strlen(c->newline));
    if (!room(c, n)) return false;
    for (int32_t k = 0; k < n; ++k) putRaw(c, c->newline[k]);
    c->column = c->indent;
    return true;
}

// Writes v in decimal (a leading "-" when negative).
bool writeNumber(KVNConversion* c, int32_t v) {
    // The longest int32 is "-2147483648", 11 bytes, so a reserve of 12 covers any value and the
    // unchecked putRaw calls below stay in bounds.
    if (!room(c, 12)) return false;
    char digits[12];
    int n = 0;
    // Widened before the sign is dropped, because -INT32_MIN does not fit an int32.
    int64_t x = v;
    const bool negative = x < 0;
    if (negative) x = -x;
    // The digits come out lowest first and are written back in reverse. The test at the end of the
    // loop makes 0 give one digit instead of none.
    do {
        digits[n++] = char('0' + x % 10);
        x /= 10;
    } while (x > 0);
    if (negative) putRaw(c, '-');
    while (n > 0) putRaw(c, digits[--n]);
    return true;
}

// ---- expressions ----

enum Op : char { kOpen = '(' };

// A higher number binds tighter, and 0 means the byte is no operator. The open parenthesis gets 0
// too, so one that stands where an operator is expected, as in "2(3)", is refused with 4.
int precedence(char op) {
    switch (op) {
        case '?':
        case ':':
            return 1;
        case '|':
            return 2;
        case '&':
            return 3;
        case '=':
        case '!':
        case '<':
        case '>':
            return 4;
        case '+':
        case '-':
            return 5;
        case '*':
        case '/':
            return 6;
        default:
            return 0;
    }
}

// The limits are checked where evaluateTemplateExpression pushes. reduce() takes at least two
// values off before it puts one back, so it needs no check of its own.
struct ExprStacks {
    int32_t values[24];
    int nValues = 0;
    char ops[16];
    int nOps = 0;
};

// Signed overflow is undefined in C++, so the three helpers compute unsigned and convert back:
// INT32_MAX + 1 gives INT32_MIN instead of undefined behaviour.
inline int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t wrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t wrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// Applies the operator on top of the stack. ":" stands for a complete
// conditional (three operands), "?" for one without ":". False on error.
bool reduce(ExprStacks& s) {
    // The caller must make sure that an operator is on the stack; nothing is checked before the
    // pop.
    const char op = s.ops[--s.nOps];
    if (op == kOpen) return false;
    if (op == ':') {
        if (s.nValues < 3) return false;
        // Operands come off in reverse order. For "1?2:3" b is 3, a is 2 and c is 1, and the
        // result is 2.
        const int32_t b = s.values[--s.nValues];
        const int32_t a = s.values[--s.nValues];
        const int32_t c = s.values[--s.nValues];
        s.values[s.nValues++] = c != 0 ? a : b;
        return true;
    }
    if (s.nValues < 2) return false;
    const int32_t b = s.values[--s.nValues];
    const int32_t a = s.values[--s.nValues];
    int32_t r = 0;
    // "|" and "&" hand back an operand, not 0 or 1: "0|7" is 7 and "3&5" is 5. Both sides have
    // been evaluated by the time they get here, so nothing is short-circuited: with x at 0,
    // "x?1/x:0" still fails on its division.
    switch (op) {
        case '?': r = a != 0 ? b : 0; break;
        case '|': r = a != 0 ? a : b; break;
        case '&': r = a != 0 ? b : 0; break;
        case '=': r = a == b; break;
        case '!': r = a != b; break;
        case '<': r = a < b; break;
        case '>': r = a > b; break;
        case '+': r = wrapAdd(a, b); break;
        case '-': r = wrapSub(a, b); break;
        case '*': r = wrapMul(a, b); break;
        case '/':
            if (b == 0) return false;
            // INT32_MIN / -1 has no int32 result and can trap the processor, so it is given the
            // wrapped value, in line with wrapMul.
            r = (a == INT32_MIN && b == -1) ? INT32_MIN : a / b;
            break;
        default: return false;
    }
    s.values[s.nValues++] = r;
    return true;
}

// "L" is caught before the range test, so variableCallback is never asked for it. An upper-case
// letter without a callback counts as 0 and is valid, while an unknown lower-case letter or a
// stray sign clears ok and makes the whole expression fail.
int32_t variableValue(char v, KVNConversion* c, bool* ok) {
    *ok = true;
    switch (v) {
        // Lines are counted at this point and not while text is converted, so a template that does
        // not use "L" costs no scan.
        case 'L': countLines(c); return c->line;
        case 'i': return c->item;
        case 'l': return c->level;
        case 'o': return wrapAdd(c->sourceOffset, c->position);
        case 'p': return c->outputLength;
        case 's': return c->fontSize;
        case 'x': return c->extra;
        default: break;
    }
    if (v >= 'A' && v <= 'Z') {
        const KVNFormatDescriptor* d = c->descriptor;
        if (d != nullptr && d->variableCallback != nullptr) return d->variableCallback(v, d->variableData);
        return 0;
    }
    *ok = false;
    return 0;
}

}  // namespace

// Continues from lineCountedTo, so repeated calls scan just the source bytes passed since the last
// one. When position has not moved beyond that mark, the loop does not run and the mark stays, so
// no line is counted again.
void countLines(KVNConversion* c) {
    const char* s = c->source;
    int32_t i = c->lineCountedTo;
    const int32_t end = c->position;
    for (; i < end; ++i) {
        if (s[i] == '\n') ++c->line;
        else if (s[i] == '\r' && (i + 1 >= end || s[i + 1] != '\n')) ++c->line;
    }
    if (end > c->lineCountedTo) c->lineCountedTo = end;
}

// Evaluates infix text with a value stack and an operator stack, switching between expecting an
// operand and expecting an operator. For "4-l" at level 1 it pushes 4, "-" and 1, and the final
// reduction gives 3. Returns 0 on success, 4 for a malformed expression, an unknown variable or a
// division by zero, and 5 when a stack is full. On failure value stays 1, which expandTemplate
// relies on. There is no unary minus: "-1" fails with 4.
int32_t evaluateTemplateExpression(const char* text, int32_t length, KVNConversion* c, int32_t* value) {
    ExprStacks s;
    *value = 1;
    bool wantOperand = true;
    int32_t i = 0;
    auto pushOp = [&](char op) {
        if (s.nOps >= 16) return false;
        s.ops[s.nOps++] = op;
        return true;
    };
    while (true) {
        while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= length) break;
        const char ch = text[i];
        if (wantOperand) {
            if (ch == '(') {
                if (!pushOp(kOpen)) return 5;
                ++i;
                continue;
            }
            int32_t v = 0;
            if (ch >= '0' && ch <= '9') {
                // Accumulated unsigned so that a literal that is too long wraps instead of
                // overflowing: "4294967297" becomes 1.
                uint32_t acc = 0;
                while (i < length && text[i] >= '0' && text[i] <= '9') acc = acc * 10u + uint32_t(text[i++] - '0');
                v = int32_t(acc);
            } else {
                bool ok = false;
                v = variableValue(ch, c, &ok);
                if (!ok) return 4;
                ++i;
            }
            if (s.nValues >= 24) return 5;
            s.values[s.nValues++] = v;
            wantOperand = false;
            continue;
        }
        // Applies everything back to the matching "(" and then drops it. wantOperand stays false,
        // because the bracketed result is itself an operand and an operator has to follow.
        if (ch == ')') {
            while (s.nOps > 0 && s.ops[s.nOps - 1] != kOpen) {
                if (!reduce(s)) return 4;
            }
            if (s.nOps == 0) return 4;
            --s.nOps;
            ++i;
            continue;
        }
        const int p = precedence(ch);
        if (p == 0) return 4;
        // A pending ":" stays on the stack, which makes chains nest to the right. In
        // "l=1?3*s:l=2?2*s:5" with l at 2 and s at 10 the second condition becomes 1 while the
        // first conditional still waits. The end of the text then reduces the inner one to 20 and
        // the outer one, whose condition is 0, to the same 20.
        if (ch == '?') {
            // Right-associative: only tighter operators are applied first.
            while (s.nOps > 0 && s.ops[s.nOps - 1] != kOpen && precedence(s.ops[s.nOps - 1]) > 1) {
                if (!reduce(s)) return 4;
            }
            if (!pushOp('?')) return 5;
        } else if (ch == ':') {
            // Complete the pending operators and conditionals down to the "?".
            while (s.nOps > 0 && s.ops[s.nOps - 1] != kOpen && s.ops[s.nOps - 1] != '?') {
                if (!reduce(s)) return 4;
            }
            if (s.nOps == 0 || s.ops[s.nOps - 1] != '?') return 4;
            // The "?" is rewritten in place, so a complete conditional takes one operator slot and
            // reduce() knows to take three operands. In "a?b?c:d:e" the second ":" first reduces
            // the finished inner conditional and then finds the outer "?".
            s.ops[s.nOps - 1] = ':';
        } else {
            // Operators of equal precedence are applied before the new one is pushed, which makes
            // them left-associative: "9-3-2" is 4, not 8.
            while (s.nOps > 0 && s.ops[s.nOps - 1] != kOpen && precedence(s.ops[s.nOps - 1]) >= p) {
                if (!reduce(s)) return 4;
            }
            if (!pushOp(ch)) return 5;
        }
        ++i;
        wantOperand = true;
    }
    // Catches an empty expression and one that ends in an operator. The value is still 1, so "%{}"
    // prints 1.
    if (wantOperand) return 4;
    while (s.nOps > 0) {
        if (s.ops[s.nOps - 1] == kOpen) return 4;
        if (!reduce(s)) return 4;
    }
    if (s.nValues != 1) return 4;
    *value = s.values[0];
    return 0;
}

// Writes all the bytes or none of them. They are copied raw: no escape is expanded, and a line
// break among them does not go through writeNewline.
bool writeOutputBytes(KVNConversion* c, const char* bytes, int32_t count) {
    if (count < 0 || !room(c, count)) return false;
    for (int32_t k = 0; k < count; ++k) putRaw(c, bytes[k]);
    return true;
}

// With "%" as the escape, "%{expr}" writes a number, "%%{expr}body%%" repeats the body and "%L"
// writes the marks of the open levels; other bytes are copied, and "\n" becomes the conversion's
// newline. A null template writes nothing, and a negative length means that the text ends at its
// zero byte. False means the output is full, and whatever was written before that point stays in
// it.
bool expandTemplate(const char* t, int32_t length, char e, KVNConversion* c) {
    if (t == nullptr) return true;
    if (length < 0) length = int32_t(std::strlen(t));
    int32_t k = 0;
    while (k < length) {
        const char b = t[k];
        if (b == '\n') {
            if (!writeNewline(c)) return false;
            ++k;
            continue;
        }
        // Both following bytes must exist before they are read. An escape within the last two
        // bytes is therefore copied as it stands, which lets the LaTeX replacement for "%", a
        // backslash and the sign itself, come through unchanged.
        if (b == e && k + 2 < length) {
            const bool single = t[k + 1] == '{';
            const bool repeat = t[k + 1] == e && t[k + 2] == '{';
            if (single || repeat) {
                const int32_t exprStart = k + (single ? 2 : 3);
                int32_t close = exprStart;
                while (close < length && t[close] != '}') ++close;
                if (close >= length) return true;  // no closing brace: the rest is dropped
                int32_t v = 1;
                // The result code is ignored on purpose of the default: a failed expression leaves
                // v at 1, so a number prints as 1 and a section is written once.
                evaluateTemplateExpression(t + exprStart, close - exprStart, c, &v);
                if (single) {
                    if (!writeNumber(c, v)) return false;
                    k = close + 1;
                    continue;
                }
                // A repeat section: the body runs to the next doubled escape.
                const int32_t bodyStart = close + 1;
                int32_t bodyEnd = bodyStart;
                // The body ends at the first doubled escape, so sections cannot nest and the
                // recursion below goes one level deep. Without a closing pair the body runs to the
                // end of the template.
                while (bodyEnd < length && !(t[bodyEnd] == e && bodyEnd + 1 < length && t[bodyEnd + 1] == e)) {
                    ++bodyEnd;
                }
                k = bodyEnd < length ? bodyEnd + 2 : length;
                if (v > 100) v = 100;
                // This is how templates express a condition. A comparison gives 0 or 1, so
                // "%%{i>0}%{i}. %%" writes the number when there is one and nothing otherwise. k
                // has already moved past the section.
                if (v < 1) continue;
                const int32_t before = c->outputLength;
                const int32_t charsBefore = c->outputChars;
                // The body is expanded once and its bytes are then copied v - 1 times, so
                // expressions inside it are evaluated a single time. For "%%{4-l} %%" at level 1,
                // v is 3: one space is expanded and two are copied, after one room check for both.
                if (!expandTemplate(t + bodyStart, bodyEnd - bodyStart, e, c)) return false;
                const int32_t once = c->outputLength - before;
                const int32_t onceChars = c->outputChars - charsBefore;
                if (!room(c, int64_t(once) * (v - 1))) return false;
                for (int32_t r = 1; r < v; ++r) {
                    std::memmove(c->output + c->outputLength, c->output + before, size_t(once));
                    c->outputLength += once;
                    c->outputChars += onceChars;
                    c->column += once;
                }
                continue;
            }
            if (t[k + 1] == 'L') {
                // Eight bytes are reserved whatever the depth, so depth must not exceed 8, and
                // each entry of levels must be between 0 and 7 to index kMarks.
                if (!room(c, 8)) return false;
                static const char kMarks[] = {' ', '*', '#', ';', ':', ':', '|', '|'};
                for (int32_t d = 0; d < c->depth; ++d) putRaw(c, kMarks[int(c->levels[d])]);
                k += 2;
                continue;
            }
        }
        if (!room(c, 1)) return false;
        putRaw(c, b);
        ++k;
    }
    return true;
}

int32_t wrapOutput(KVNConversion* c, const KVNFormatDescriptor* d) { return wrapOutput(c, d, nullptr); }

// Once the column has reached wrapWidth, searches backwards for the last break point of the
// current line and moves the text after it to a new line. Returns 1 when the added bytes do not
// fit, else 0, also when there is nowhere to break: a long word just runs past the width. A width
// of 0 or less turns wrapping off. With a memory, bytes that an earlier call searched in vain are
// skipped, so a long unbreakable line is not searched from its end to its start after each write.
int32_t wrapOutput(KVNConversion* c, const KVNFormatDescriptor* d, KVNWrapMemory* memory) {
    if (d->wrapWidth <= 0 || c->column < d->wrapWidth) return 0;
    // The known stretch, when it still describes this output.
    int32_t knownFrom = -1;
    int32_t knownTo = -1;
    // The remembered stretch is used only if it belongs to the same buffer, is not empty and lies
    // within the present output. Otherwise the search covers the whole line.
    if (memory != nullptr && memory->output == c->output && 0 <= memory->from && memory->from <= memory->to &&
        memory->to <= c->outputLength && memory->from < memory->to) {
        knownFrom = memory->from;
        knownTo = memory->to;
    }
    int32_t at = -1;
    int32_t mode = 0;
    int32_t k = c->outputLength - 1;
    // Bytes looked at, counted in a local and added to `memory` once.
    int64_t steps = 0;
    for (; k >= 0; --k) {
        if (k == knownTo - 1) {
            // Nothing to find in [knownFrom, knownTo): go on before it.
            k = knownFrom;
            // continue still runs --k, so the next byte looked at is the one before knownFrom.
            // Without a usable memory knownTo - 1 is -2, which k never reaches.
            continue;
        }
        const char b = c->output[k];
        ++steps;
        // Stops at the start of the current line; earlier lines are not broken again. k is left on
        // the line break, so k + 1 is the first byte of the line.
        if (b == '\r' || b == '\n') break;
        if (d->wrapBreak != nullptr) {
            // Mode 1 replaces the byte at k with the line break and mode 2 keeps it and breaks
            // after it. Any other answer lets the search go on to the left.
            mode = d->wrapBreak(c->output, c->outputLength, k, c, d->wrapBreakData);
            if (mode == 1 || mode == 2) {
                at = k;
                break;
            }
        } else if (b == ' ' || b == '\t') {
            at = k;
            mode = 1;
            break;
        }
    }
    if (at >= 0) {
        // The known run of blanks at a line start, when its ends still hold
        // (looked at only when a break point was found).
        auto isBlank = [](char b) { return b == ' ' || b == '\t'; };
        int32_t blankFrom = -1;
        int32_t blankTo = -1;
        if (memory != nullptr && memory->output == c->output && 0 <= memory->blankFrom &&
            memory->blankFrom < memory->blankTo && memory->blankTo <= c->outputLength &&
            isBlank(c->output[memory->blankFrom]) && isBlank(c->output[memory->blankTo - 1]) &&
            (memory->blankFrom == 0 || c->output[memory->blankFrom - 1] == '\r' ||
             c->output[memory->blankFrom - 1] == '\n')) {
            blankFrom = memory->blankFrom;
            blankTo = memory->blankTo;
        }
        // A break point with nothing but blanks before it on its line (the
        // indent that a wrap or a template wrote) would only move the text to
        // a new line of the same indent, again after every write: no break.
        const int32_t walkFrom = (mode == 1 ? at : at + 1) - 1;
        // For a line that begins with three blanks and has the break point on the third, the walk
        // starts at the second blank, runs off the front of the line and so rejects the break.
        int32_t j = walkFrom;
        while (j >= 0 && isBlank(c->output[j])) {
            ++steps;
            // A known run of blanks at the line start is passed at once.
            j = j == blankTo - 1 ? blankFrom - 1 : j - 1;
        }
        if (j < 0 || c->output[j] == '\r' || c->output[j] == '\n') {
            at = -1;
            // Moves k back to the line's start, so that the stretch stored below takes in the
            // leading blanks as well as the text after them.
            k = j;
            if (memory != nullptr && j < walkFrom) {
                memory->blankFrom = j + 1;
                memory->blankTo = walkFrom + 1;
            }
        }
    }
    if (memory != nullptr) memory->steps += steps;
    if (at < 0) {
        // The whole line up to here is known to have no break point to take.
        if (memory != nullptr) {
            // This holds because the bytes from k + 1 to the end were either searched now or were
            // already known. The next call then looks just at what has been appended since.
            memory->output = c->output;
            memory->from = k + 1;
            memory->to = c->outputLength;
        }
        return 0;
    }
    const int32_t nl = int32_t(std::strlen(c->newline));
    const int32_t insert = nl + (c->indent > 0 ? c->indent : 0);
    const int32_t moveFrom = at + 1;
    const int32_t moved = c->outputLength - moveFrom;
    // Mode 1 reuses the byte of the blank, so the output grows by one byte less. With newline
    // "\n", indent 2, a blank at 65 and 71 bytes of output, insert is 3, grow is 2 and 5 bytes
    // move from 66 to 68. The output is then 73 bytes long and the column is 7.
    const int32_t grow = mode == 1 ? insert - 1 : insert;
    if (!room(c, grow)) return 1;
    const int32_t dest = mode == 1 ? at : at + 1;
    // The tail has to move before the newline and indent are written, since they can land on its
    // old place. The two ranges can overlap, hence memmove.
    std::memmove(c->output + dest + insert, c->output + moveFrom, size_t(moved));
    int32_t w = dest;
    for (int32_t k = 0; k < nl; ++k) c->output[w++] = c->newline[k];
    for (int32_t k = nl; k < insert; ++k) c->output[w++] = ' ';
    c->outputLength += grow;
    c->outputChars += grow;
    c->column = insert - nl + moved;
    // The bytes moved to the new line were searched: none is a break point.
    if (memory != nullptr) {
        // The moved bytes were searched: none is a break point. A run of
        // blanks kept before the new line is still one.
        memory->output = c->output;
        memory->from = dest + insert;
        memory->to = c->outputLength;
        // A run that ends at or before dest has not moved and can be kept. One that reaches beyond
        // it no longer describes the output and is cleared.
        if (memory->blankTo > dest) memory->blankFrom = memory->blankTo = 0;
    }
    return 0;
}

// ---- encoders ----

int32_t encodeWithTable(const char* text, int32_t, int32_t* position, KVNConversion* c, const void* data) {
    // Steps over one source byte and writes the first matching replacement, which is itself a
    // template. The table must end with a null replacement; a null table passes the text through.
    // Multi-byte UTF-8 characters go through one byte per call.
    const KVNEntity* table = static_cast<const KVNEntity*>(data);
    const char b = text[*position];
    ++*position;
    for (const KVNEntity* e = table; e != nullptr && e->replacement != nullptr; ++e) {
        if (e->byte == b) return expandTemplate(e->replacement, -1, c->escape, c) ? 0 : 1;
    }
    // With a length of 1 the escape character cannot start an expression, so a "%" in the source
    // text stays a "%". A "\n" is still turned into the conversion's newline.
    return expandTemplate(&b, 1, c->escape, c) ? 0 : 1;
}

namespace {

// Decodes the UTF-8 form at *position; false (and the lead byte skipped)
// for an invalid or cut form, or one above U+10FFFF.
bool decodeUtf8(const char* text, int32_t length, int32_t* position, uint32_t* cp) {
    // position moves on by at least one byte on each path, so a caller's loop ends even on broken
    // input. It must be below length on entry. For the bytes E2 82 AC v goes 2, 130, 8364, which
    // is U+20AC.
    const int32_t p = *position;
    const unsigned char lead = (unsigned char)text[p];
    int extra = 0;
    uint32_t v = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        v = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        v = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        v = lead & 0x07u;
    } else {
        *position = p + 1;
        return false;
    }
    // The last byte needed is at p + extra, so a form cut off by the end of the text is refused
    // before any byte beyond it is read.
    if (int64_t(p) + extra >= int64_t(length)) {
        *position = p + 1;
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char b = (unsigned char)text[p + k];
        if ((b & 0xC0) != 0x80) {
            *position = p + 1;
            return false;
        }
        v = (v << 6) | (b & 0x3Fu);
    }
    // Four-byte forms carry 21 bits and can reach 0x1FFFFF, beyond the last Unicode code point.
    if (v > 0x10FFFF) {
        *position = p + 1;
        return false;
    }
    *position = p + 1 + extra;
    *cp = v;
    return true;
}

bool writeRtfUnit(KVNConversion* c, uint32_t unit) {
    if (!room(c, 9)) return false;
    const int32_t signedUnit = unit > 0x7FFF ? int32_t(unit) - 65536 : int32_t(unit);
    putRaw(c, '\\');
    putRaw(c, 'u');
    char digits[8];
    int n = 0;
    int32_t x = signedUnit < 0 ? -signedUnit : signedUnit;
    do {
        digits[n++] = char('0' + x % 10);
        x /= 10;
    } while (x > 0);
    if (signedUnit < 0) putRaw(c, '-');
    while (n > 0) putRaw(c, digits[--n]);
    putRaw(c, '?');
    return true;
}

}  // namespace

int32_t encodeRtfChar(const char* text, int32_t length, int32_t* position, KVNConversion* c, const void*) {
    const unsigned char b = (unsigned char)text[*position];
    if (b < 0x80) {
        if (!room(c, 2)) return 1;
        if (b == '\\' || b == '{' || b == '}') putRaw(c, '\\');
        putRaw(c, char(b));
        ++*position;
        return 0;
    }
    uint32_t cp = 0;
    // An invalid byte is dropped without output and the conversion goes on; decodeUtf8 has already
    // stepped over it.
    if (!decodeUtf8(text, length, position, &cp)) return 0;
    if (cp > 0xFFFF) {
        // Characters above U+FFFF are written as a UTF-16 surrogate pair. U+1F600 leaves 0xF600,
        // whose upper bits give 0xD83D and whose lower ten bits give 0xDE00.
        const uint32_t v = cp - 0x10000;
        if (!writeRtfUnit(c, 0xD800 + (v >> 10))) return 1;
        return writeRtfUnit(c, 0xDC00 + (v & 0x3FF)) ? 0 : 1;
    }
    return writeRtfUnit(c, cp) ? 0 : 1;
}

// A link target of RTF: every character as encodeRtfChar writes it; a double
// quote, which would end the HYPERLINK argument, as "%22".
int32_t encodeRtfString(const char* text, int32_t length, KVNConversion* c, const void*) {
    int32_t p = 0;
    while (p < length) {
        if (text[p] == '"') {
            if (!writeOutputBytes(c, "%22", 3)) return 1;
            ++p;
            continue;
        }
        // encodeRtfChar advances p itself, also over a byte it drops, so the loop cannot stall.
        if (encodeRtfChar(text, length, &p, c, nullptr) != 0) return 1;
    }
    return 0;
}

// A link or image target of HTML: through the entity table, so that it
// cannot leave its attribute.
int32_t encodeHtmlTarget(const char* text, int32_t length, KVNConversion* c, const void*) {
    int32_t p = 0;
    while (p < length) {
        // The entity table is fixed here and the data argument is not read, so
        // linkTargetEncoderData has no effect on HTML targets.
        if (encodeWithTable(text, length, &p, c, kvnHtmlEntities) != 0) return 1;
    }
    return 0;
}

// A link target of LaTeX inside \href{...}: "%" and "#" escaped, the bytes
// that could end the argument or the line (backslash, braces, control bytes)
// percent-encoded.
int32_t encodeLatexTarget(const char* text, int32_t length, KVNConversion* c, const void*) {
    static const char kHex[] = "0123456789ABCDEF";
    for (int32_t p = 0; p < length; ++p) {
        // The unsigned type matters: where char is signed, the bytes of UTF-8 characters would be
        // negative, pass the test for control bytes and be percent-encoded.
        const unsigned char b = (unsigned char)text[p];
        if (b == '%' || b == '#') {
            const char pair[2] = {'\\', char(b)};
            if (!writeOutputBytes(c, pair, 2)) return 1;
        } else if (b == '\\' || b == '{' || b == '}' || b < 0x20 || b == 0x7F) {
            // "{" is 0x7B and comes out as "\%7B". The backslash is needed because a bare "%"
            // starts a comment in LaTeX.
            const char code[4] = {'\\', '%', kHex[b >> 4], kHex[b & 15]};
            if (!writeOutputBytes(c, code, 4)) return 1;
        } else {
            const char one = char(b);
            if (!writeOutputBytes(c, &one, 1)) return 1;
        }
    }
    return 0;
}

// Preformatted text of LaTeX is written inside a verbatim environment, which
// ends at the first "\end{verbatim}": such a sequence in the text closes the
// environment, is printed with \verb and the environment is opened again.
int32_t encodeLatexPreChar(const char* text, int32_t length, int32_t* position, KVNConversion* c, const void*) {
    const int32_t p = *position;
    // The length test comes first so that memcmp stays within the text. Blanks between "\end" and
    // "{verbatim}" are accepted too, and the sequence is then matched as a whole.
    if (text[p] == '\\' && length - p >= 4 && std::memcmp(text + p + 1, "end", 3) == 0) {
        int32_t q = p + 4;
        while (q < length && (text[q] == ' ' || text[q] == '\t')) ++q;
        if (length - q >= 10 && std::memcmp(text + q, "{verbatim}", 10) == 0) {
            q += 10;
            const bool atLineStart = c->outputLength == 0 || c->output[c->outputLength - 1] == '\n';
            // Starts the closing command on a line of its own, but adds no empty line when the
            // output is already at a line start.
            if (!atLineStart && !writeOutputBytes(c, "\n", 1)) return 1;
            static const char kClose[] = "\\end{verbatim}\n\\noindent\\verb|";
            static const char kOpen[] = "|\n\\begin{verbatim}";
            if (!writeOutputBytes(c, kClose, int32_t(sizeof kClose - 1))) return 1;
            // The matched text consists of "\end", blanks and "{verbatim}", so it cannot contain
            // the "|" that delimits \verb. Tabs are written as spaces. position then moves past
            // the whole sequence, so none of it is written twice.
            for (int32_t k = p; k < q; ++k) {
                const char b = text[k] == '\t' ? ' ' : text[k];
                if (!writeOutputBytes(c, &b, 1)) return 1;
            }
            if (!writeOutputBytes(c, kOpen, int32_t(sizeof kOpen - 1))) return 1;
            *position = q;
            return 0;
        }
    }
    *position = p + 1;
    return writeOutputBytes(c, text + p, 1) ? 0 : 1;
}

// In RTF a space can be the delimiter that ends a control word, and a reader ignores a bare line
// break. The space is therefore kept and the break put after it, since replacing it could join two
// words or change a control word.
int32_t breakAfterSpace(const char* output, int32_t, int32_t index, KVNConversion*, const void*) {
    return output[index] == ' ' ? 2 : 0;
}

// ---- the formats ----

const KVNEntity kvnHtmlEntities[] = {
    {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'&', "&amp;"}, {0, nullptr},
};

// "%", "$", "_" and "&" would end the line, enter math mode, subscript or
// start a column: all four are escaped.
const KVNEntity kvnLatexEntities[] = {
    {'<', "$<$"},
    {'>', "$>$"},
    {'#', "\\#"},
    {'^', "$\\,\\hat{}\\,$"},
    {'~', "$\\,\\tilde{}\\,$"},
    {'\\', "$\\backslash$"},
    {'|', "$|$"},
    {'\'', "'{}"},
    {'`', "`{}"},
    {'{', "\\{"},
    {'}', "\\}"},
    {'%', "\\%"},
    {'$', "\\$"},
    {'_', "\\_"},
    {'&', "\\&"},
    {0, nullptr},
};

// The build's date and time (the compiler takes them from
// SOURCE_DATE_EPOCH when it is set).
#define KVN_BUILD_STAMP __DATE__ " " __TIME__

// Indents are computed from the level by repeat sections. A bullet at level 1 gets 3*1-2 = 1 space
// and at level 2 gets 4, while a numbered item at level 1 gets 0, which drops the section. The
// list ends write their blank line at level 1 alone, so closing an inner list adds none. There is
// no character encoder in this format.
const KVNFormatDescriptor kvnTextFormat = {
    .space = " ",
    .indentPerLevel = 3,
    .defaultFontSize = 10,
    .escapeCharacter = '%',
    .docBegin = "",
    .docEnd = "",
    .maxHeadingLevel = 4,
    .headingBegin = "%%{4-l} %%%%{i>0}%{i}. %%",
    .headingEnd = "\n\n",
    .paragraphBegin = "",
    .paragraphEnd = "\n\n",
    .lineBreak = "\n",
    .preBegin = "",
    .preEnd = "\n",
    .preLineBegin = "",
    .preLineEnd = "\n",
    .nestedLists = 0,
    .bulletListBegin = "",
    .bulletListEnd = "%%{l=1}\n%%",
    .bulletItemBegin = "%%{3*l-2} %%- ",
    .bulletItemEnd = "\n",
    .numberedListBegin = "",
    .numberedListEnd = "%%{l=1}\n%%",
    .numberedItemBegin = "%%{3*l-3} %%%{i}. ",
    .numberedItemEnd = "\n",
    .definitionListBegin = "",
    .definitionListEnd = "%%{l=1}\n%%",
    .termBegin = "%%{3*l-3} %%",
    .termEnd = "\n",
    .emptyTerm = nullptr,
    .definitionBegin = "%%{3*l-1} %%",
    .definitionEnd = "\n",
    .indentBegin = "",
    .indentEnd = "%%{l=1}\n%%",
    .indentParagraphBegin = "%%{3*l} %%",
    .indentParagraphEnd = "\n",
    .tableBegin = "",
    .tableEnd = "\n",
    .rowBegin = "",
    .rowEnd = "\n",
    .headerCellBegin = "",
    .headerCellEnd = "\t",
    .cellBegin = "",
    .cellEnd = "\t",
    .horizontalRule = "%%{10}-%%\n\n",
    .boldBegin = "",
    .boldEnd = "",
    .italicBegin = "",
    .italicEnd = "",
    .underlineBegin = "",
    .underlineEnd = "",
    .superscriptBegin = "",
    .superscriptEnd = "",
    .subscriptBegin = "",
    .subscriptEnd = "",
    .monospaceBegin = "",
    .monospaceEnd = "",
    .linkBegin = "",
    .linkEnd = "",
    .linkMiddle = nullptr,
    .linkTargetLast = 0,
    .imageBegin = "",
    .imageEnd = "",
    .imageMiddle = nullptr,
    .imageTargetLast = 0,
    .noStylesInImage = 0,
    .linkPrefixes = nullptr,
    .linkTargetEncoder = nullptr,
    .linkTargetEncoderData = nullptr,
    .charEncoder = nullptr,
    .charEncoderData = nullptr,
    .preCharEncoder = nullptr,
    .preCharEncoderData = nullptr,
    .wrapWidth = 70,
    .wrapBreak = nullptr,
    .wrapBreakData = nullptr,
    .charHook = nullptr,
    .charHookData = nullptr,
    .containerCallback = nullptr,
    .blockCallback = nullptr,
    .styleCallback = nullptr,
    .callbackData = nullptr,
    .plugins = nullptr,
    .hooks = nullptr,
    .variableCallback = nullptr,
    .variableData = nullptr,
};

// Opens with a space so that it can follow a tag name directly. The size defaults to 0 in the HTML
// format, which drops the whole section; at 12 it writes the attribute with "12pt".
#define KVN_HTML_SIZE "%%{s>0} style=\"font-size:%{s}pt\"%%"

// The heading size depends on the level: with s at 10, levels 1 to 4 give 30, 20, 15 and 12 pt,
// the last by integer division. The id section repeats x times, so x has to be 0 or 1 for the
// attribute to appear at most once.
const KVNFormatDescriptor kvnHtmlFormat = {
    .space = " ",
    .indentPerLevel = 2,
    .defaultFontSize = 0,
    .escapeCharacter = '%',
    .docBegin = "<!-- Generated by Brisquell Markup Engine, " KVN_BUILD_STAMP " -->\n<html>\n<body>\n",
    .docEnd = "</body>\n</html>\n",
    .maxHeadingLevel = 4,
    .headingBegin = "<h%{l}%%{x} id=\"h%{o}\"%%%%{s>0} style=\"font-size:%{l=1?3*s:l=2?2*s:l=3?3*s/2:5*s/4}pt\"%%>"
                    "%%{i>0}%{i}. %%",
    .headingEnd = "</h%{l}>\n",
    .paragraphBegin = "<p" KVN_HTML_SIZE ">",
    .paragraphEnd = "</p>\n",
    .lineBreak = "<br />",
    .preBegin = "<pre" KVN_HTML_SIZE ">\n",
    .preEnd = "</pre>\n",
    .preLineBegin = "",
    .preLineEnd = "\n",
    .nestedLists = 1,
    .bulletListBegin = "\n<ul>\n",
    .bulletListEnd = "</ul>\n",
    .bulletItemBegin = "%%{2*l} %%<li" KVN_HTML_SIZE ">",
    .bulletItemEnd = "</li>\n",
    .numberedListBegin = "\n<ol>\n",
    .numberedListEnd = "</ol>\n",
    .numberedItemBegin = "%%{2*l} %%<li" KVN_HTML_SIZE ">",
    .numberedItemEnd = "</li>\n",
    .definitionListBegin = "\n<dl>\n",
    .definitionListEnd = "</dl>\n",
    .termBegin = "%%{2*l} %%<dt" KVN_HTML_SIZE ">",
    .termEnd = "</dt>\n",
    .emptyTerm = nullptr,
    .definitionBegin = "%%{2*l} %%<dd" KVN_HTML_SIZE ">",
    .definitionEnd = "</dd>\n",
    .indentBegin = "<div style=\"margin-left:2em%%{s>0}; font-size:%{s}pt%%\">\n",
    .indentEnd = "</div>\n",
    .indentParagraphBegin = "%%{2*l} %%<p" KVN_HTML_SIZE ">",
    .indentParagraphEnd = "</p>\n",
    .tableBegin = "<table>\n",
    .tableEnd = "</table>\n",
    .rowBegin = "<tr>",
    .rowEnd = "</tr>\n",
    .headerCellBegin = "<th" KVN_HTML_SIZE ">",
    .headerCellEnd = "</th>\n",
    .cellBegin = "<td" KVN_HTML_SIZE ">",
    .cellEnd = "</td>\n",
    .horizontalRule = "<hr />\n",
    .boldBegin = "<b>",
    .boldEnd = "</b>",
    .italicBegin = "<i>",
    .italicEnd = "</i>",
    .underlineBegin = "<u>",
    .underlineEnd = "</u>",
    .superscriptBegin = "<sup>",
    .superscriptEnd = "</sup>",
    .subscriptBegin = "<sub>",
    .subscriptEnd = "</sub>",
    .monospaceBegin = "<code>",
    .monospaceEnd = "</code>",
    .linkBegin = "<a href=\"",
    .linkEnd = "</a>",
    .linkMiddle = "\">",
    .linkTargetLast = 0,
    .imageBegin = "<img src=\"",
    .imageEnd = "\" />",
    .imageMiddle = "\" alt=\"",
    .imageTargetLast = 0,
    .noStylesInImage = 1,
    .linkPrefixes = nullptr,
    .linkTargetEncoder = &encodeHtmlTarget,
    .linkTargetEncoderData = nullptr,
    .charEncoder = &encodeWithTable,
    .charEncoderData = kvnHtmlEntities,
    .preCharEncoder = &encodeWithTable,
    .preCharEncoderData = kvnHtmlEntities,
    .wrapWidth = 70,
    .wrapBreak = nullptr,
    .wrapBreakData = nullptr,
    .charHook = nullptr,
    .charHookData = nullptr,
    .containerCallback = nullptr,
    .blockCallback = nullptr,
    .styleCallback = nullptr,
    .callbackData = nullptr,
    .plugins = nullptr,
    .hooks = nullptr,
    .variableCallback = nullptr,
    .variableData = nullptr,
};

// Opens a group that the matching end template has to close with "\par}". Font sizes are in
// half-points in RTF, hence 2*s: at level 2 with s at 10 this gives \li260 and \fs20. The final
// space ends the last control word.
#define KVN_RTF_PARA "{\\pard\\sb80\\li%{60+100*l}\\qj\\fi160\\f0\\fs%{2*s} "

// The font numbers used in the templates refer to the table in docBegin, so the two must change
// together. A level 2 heading at size 10 gets \sb300 and \fs25; "l!2" is then 0, so it is the one
// heading level without \b. Braces opened by a begin template are closed by its end template, and
// literal braces in the text are escaped by encodeRtfChar.
const KVNFormatDescriptor kvnRtfFormat = {
    .space = " ",
    .indentPerLevel = 0,
    .defaultFontSize = 10,
    .escapeCharacter = '%',
    .docBegin = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times;}{\\f1\\fswiss Helvetica;}{\\f2\\fmodern Courier;}}\n",
    .docEnd = "\n}\n",
    .maxHeadingLevel = 4,
    .headingBegin = "{\\pard\\sb%{500-100*l}\\li60\\sa40%%{l=1}\\qc%%\\f1\\fs%{l=1?3*s:l=2?5*s/2:l=3?2*s:3*s/2}"
                    "%%{l!2}\\b%% %%{i>0}%{i}. %%",
    .headingEnd = "\\par}\n",
    .paragraphBegin = "{\\pard\\sb80\\li60\\qj\\fi160\\f0\\fs%{2*s} ",
    .paragraphEnd = "\\par}\n",
    .lineBreak = "\\line ",
    .preBegin = "{\\pard\\sb80\\li160\\f2\\fs%{2*s} ",
    .preEnd = "}\n",
    .preLineBegin = "",
    .preLineEnd = "\\par\n",
    .nestedLists = 0,
    .bulletListBegin = "",
    .bulletListEnd = "",
    .bulletItemBegin = "{\\pard\\sb80\\li%{60+100*l}\\qj\\fi160\\f0\\fs%{2*s} * ",
    .bulletItemEnd = "\\par}\n",
    .numberedListBegin = "",
    .numberedListEnd = "",
    .numberedItemBegin = KVN_RTF_PARA "%{i} ",
    .numberedItemEnd = "\\par}\n",
    .definitionListBegin = "",
    .definitionListEnd = "",
    .termBegin = "{\\pard\\sb80\\li%{60+100*l}\\qj\\f0\\fs%{2*s}\\i ",
    .termEnd = "\\par}\n",
    .emptyTerm = nullptr,
    .definitionBegin = "{\\pard\\sb80\\qj\\fi160\\f0\\fs%{2*s}\\li320 ",
    .definitionEnd = "\\par}\n",
    .indentBegin = "",
    .indentEnd = "",
    .indentParagraphBegin = KVN_RTF_PARA,
    .indentParagraphEnd = "\\par}\n",
    .tableBegin = "{\\par\\li60 ",
    .tableEnd = "\\pard}\n",
    .rowBegin = "\\trowd\\trautofit1 ",
    .rowEnd = "\\row\n",
    .headerCellBegin = "\\pard\\intbl\\sb80\\qc\\fi160\\f0\\fs%{2*s} {\\b ",
    .headerCellEnd = "}\\cell\n",
    .cellBegin = "\\pard\\intbl\\sb80\\qj\\fi160\\f0\\fs%{2*s} ",
    .cellEnd = "\\cell\n",
    .horizontalRule = "\\hrule\n",
    .boldBegin = "{\\b ",
    .boldEnd = "}",
    .italicBegin = "{\\i ",
    .italicEnd = "}",
    .underlineBegin = "{\\ul ",
    .underlineEnd = "}",
    .superscriptBegin = "{\\super ",
    .superscriptEnd = "}",
    .subscriptBegin = "{\\sub ",
    .subscriptEnd = "}",
    .monospaceBegin = "{\\f2 ",
    .monospaceEnd = "}",
    .linkBegin = "{\\field{\\*\\fldinst{HYPERLINK \"",
    .linkEnd = "}}",
    .linkMiddle = "\"}}{\\fldrslt ",
    .linkTargetLast = 0,
    .imageBegin = "",
    .imageEnd = "",
    .imageMiddle = nullptr,
    .imageTargetLast = 0,
    .noStylesInImage = 0,
    .linkPrefixes = nullptr,
    .linkTargetEncoder = &encodeRtfString,
    .linkTargetEncoderData = nullptr,
    .charEncoder = &encodeRtfChar,
    .charEncoderData = nullptr,
    .preCharEncoder = &encodeRtfChar,
    .preCharEncoderData = nullptr,
    .wrapWidth = 70,
    .wrapBreak = &breakAfterSpace,
    .wrapBreakData = nullptr,
    .charHook = nullptr,
    .charHookData = nullptr,
    .containerCallback = nullptr,
    .blockCallback = nullptr,
    .styleCallback = nullptr,
    .callbackData = nullptr,
    .plugins = nullptr,
    .hooks = nullptr,
    .variableCallback = nullptr,
    .variableData = nullptr,
};

// The heading template builds the command name: "sub" is repeated l - 1 times, giving \section,
// \subsection and \subsubsection, and level 4 falls back to two repeats. The star is added at
// level 4 or when there is no number. The "{" after the last "%%" is literal, because that pair
// has already been used up as the end of the section.
const KVNFormatDescriptor kvnLatexFormat = {
    .space = " ",
    .indentPerLevel = 2,
    .defaultFontSize = 10,
    .escapeCharacter = '%',
    .docBegin = "\\documentclass[%{s}pt]{article}\n\\usepackage{hyperref}\n\\begin{document}\n",
    .docEnd = "\n\\end{document}\n",
    .maxHeadingLevel = 4,
    .headingBegin = "\n\\%%{l>3?2:l-1}sub%%section%%{l>3|i<1}*%%{",
    .headingEnd = "}\n",
    .paragraphBegin = "\n",
    .paragraphEnd = "\n",
    .lineBreak = "\\\\",
    .preBegin = "\n\\begin{verbatim}\n",
    .preEnd = "\\end{verbatim}\n",
    .preLineBegin = "",
    .preLineEnd = "\n",
    .nestedLists = 0,
    .bulletListBegin = "\\begin{itemize}\n",
    .bulletListEnd = "\\end{itemize}\n",
    .bulletItemBegin = "%%{2*l} %%\\item ",
    .bulletItemEnd = "\n",
    .numberedListBegin = "\\begin{enumerate}\n",
    .numberedListEnd = "\\end{enumerate}\n",
    .numberedItemBegin = "%%{2*l} %%\\item ",
    .numberedItemEnd = "\n",
    .definitionListBegin = "\\begin{description}\n",
    .definitionListEnd = "\\end{description}\n",
    .termBegin = "%%{2*l} %%\\item[",
    .termEnd = "] ",
    .emptyTerm = nullptr,
    .definitionBegin = "\n",
    .definitionEnd = "\n",
    .indentBegin = "\\begin{itemize}\n",
    .indentEnd = "\\end{itemize}\n",
    .indentParagraphBegin = "\\item[] ",
    .indentParagraphEnd = "\n",
    .tableBegin = "\\begin{tabular}{llllllllllllllll}\n",
    .tableEnd = "\\end{tabular}\n",
    .rowBegin = "",
    .rowEnd = "\\\\\n",
    .headerCellBegin = "{\\bf ",
    .headerCellEnd = "} & ",
    .cellBegin = "",
    .cellEnd = " & ",
    .horizontalRule = "",
    .boldBegin = "{\\bfseries ",
    .boldEnd = "}",
    .italicBegin = "{\\itshape ",
    .italicEnd = "}",
    .underlineBegin = "\\underline{",
    .underlineEnd = "}",
    .superscriptBegin = "\\textsuperscript{",
    .superscriptEnd = "}",
    .subscriptBegin = "\\ensuremath{_{\\mbox{",
    .subscriptEnd = "}}}",
    .monospaceBegin = "{\\ttfamily ",
    .monospaceEnd = "}",
    .linkBegin = "\\href{",
    .linkEnd = "}",
    .linkMiddle = "}{",
    .linkTargetLast = 0,
    .imageBegin = "",
    .imageEnd = "",
    .imageMiddle = nullptr,
    .imageTargetLast = 0,
    .noStylesInImage = 0,
    .linkPrefixes = nullptr,
    .linkTargetEncoder = &encodeLatexTarget,
    .linkTargetEncoderData = nullptr,
    .charEncoder = &encodeWithTable,
    .charEncoderData = kvnLatexEntities,
    .preCharEncoder = &encodeLatexPreChar,
    .preCharEncoderData = nullptr,
    .wrapWidth = 70,
    .wrapBreak = nullptr,
    .wrapBreakData = nullptr,
    .charHook = nullptr,
    .charHookData = nullptr,
    .containerCallback = nullptr,
    .blockCallback = nullptr,
    .styleCallback = nullptr,
    .callbackData = nullptr,
    .plugins = nullptr,
    .hooks = nullptr,
    .variableCallback = nullptr,
    .variableData = nullptr,
};

// Style templates are empty because recordStyleSpan can record the styles as runs of output
// positions. wrapWidth has to stay off for that: wrapOutput moves bytes that are already written,
// and positions recorded earlier would no longer point at their text.
const KVNFormatDescriptor kvnDisplayFormat = {
    .space = " ",
    .indentPerLevel = 0,
    .defaultFontSize = 10,
    .escapeCharacter = '%',
    .docBegin = "",
    .docEnd = "",
    .maxHeadingLevel = 4,
    .headingBegin = "%%{i>0}%{i}. %%",
    .headingEnd = "\n",
    .paragraphBegin = "",
    .paragraphEnd = "\n",
    .lineBreak = "\n",
    .preBegin = "",
    .preEnd = "",
    .preLineBegin = "",
    .preLineEnd = "\n",
    .nestedLists = 0,
    .bulletListBegin = "",
    .bulletListEnd = "",
    .bulletItemBegin = "- ",
    .bulletItemEnd = "\n",
    .numberedListBegin = "",
    .numberedListEnd = "",
    .numberedItemBegin = "%{i}. ",
    .numberedItemEnd = "\n",
    .definitionListBegin = "",
    .definitionListEnd = "",
    .termBegin = "",
    .termEnd = " ",
    .emptyTerm = nullptr,
    .definitionBegin = "",
    .definitionEnd = "\n",
    .indentBegin = "",
    .indentEnd = "",
    .indentParagraphBegin = "",
    .indentParagraphEnd = "\n",
    .tableBegin = "",
    .tableEnd = "",
    .rowBegin = "",
    .rowEnd = "\n",
    .headerCellBegin = "",
    .headerCellEnd = "\t",
    .cellBegin = "",
    .cellEnd = "\t",
    .horizontalRule = "\n",
    .boldBegin = "",
    .boldEnd = "",
    .italicBegin = "",
    .italicEnd = "",
    .underlineBegin = "",
    .underlineEnd = "",
    .superscriptBegin = "",
    .superscriptEnd = "",
    .subscriptBegin = "",
    .subscriptEnd = "",
    .monospaceBegin = "",
    .monospaceEnd = "",
    .linkBegin = "",
    .linkEnd = "",
    .linkMiddle = nullptr,
    .linkTargetLast = 0,
    .imageBegin = "",
    .imageEnd = "",
    .imageMiddle = nullptr,
    .imageTargetLast = 0,
    .noStylesInImage = 0,
    .linkPrefixes = nullptr,
    .linkTargetEncoder = nullptr,
    .linkTargetEncoderData = nullptr,
    .charEncoder = nullptr,
    .charEncoderData = nullptr,
    .preCharEncoder = nullptr,
    .preCharEncoderData = nullptr,
    .wrapWidth = -1,
    .wrapBreak = nullptr,
    .wrapBreakData = nullptr,
    .charHook = nullptr,
    .charHookData = nullptr,
    .containerCallback = nullptr,
    .blockCallback = nullptr,
    .styleCallback = nullptr,
    .callbackData = nullptr,
    .plugins = nullptr,
    .hooks = nullptr,
    .variableCallback = nullptr,
    .variableData = nullptr,
};

}  // namespace orv::kvn
