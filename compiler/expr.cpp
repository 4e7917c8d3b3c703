// The expression compiler's driver: an operator-precedence parser over one
// normalised expression. Operands are emitted as they are read; operators,
// brackets, calls and indexes wait as items until something of lower
// precedence arrives. This file holds the loop, operators, brackets,
// number, string and inline-data literals, embedded text and the end of
// the expression; names, calls and indexing are in expr_names.cpp and the
// reductions in expr_reduce.cpp.

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "compiler/expr.h"
#include "compiler/expr_internal.h"
#include "compiler/lexer.h"
#include "compiler/opcodes.h"
#include "engine/calls.h"
#include "engine/raise.h"

namespace zem {

using namespace expr_detail;

namespace {

// Compiles one expression in a single left-to-right pass that alternates between two states held
// in c.expecting: expectOperand reads a literal, name, opening bracket or prefix operator, and
// afterOperand reads whatever may follow a finished value. Both share one Compilation, which
// carries the read position, the code written so far and the stack of waiting items. Literal
// readers write their units at c.len and move c.pos past the text only once that has worked.
// compileExpression sets the state up, runs the loop, lets finish empty the stack and passes
// length and position back.
bool isDigit(uint8_t ch) { return ch >= '0' && ch <= '9'; }
bool isHexDigit(uint8_t ch) {
    return isDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}
int hexValue(uint8_t ch) {
    if (isDigit(ch)) return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return ch - 'A' + 10;
}

// Moves the read position to the offending character first, because compileExpression reports
// c.pos to its caller as the place of the error.
int unrecognized(Compilation& c, int64_t at) {
    c.pos = at;
    return raiseErrorDetailed(c.ctx, kErrUnrecognizedToken, -1, 0, c.at(at), nullptr);
}

// Nops until the unit after the opcode lies at an 8-byte-aligned address.
void alignForDouble(Compilation& c) {
    while ((reinterpret_cast<uintptr_t>(c.code + c.len + 1) & 7) != 0) c.code[c.len++] = kOpNop;
}

// The room asked for is the worst case: units are 2 bytes, so up to 3 nops may be needed to reach
// an 8-byte boundary, then 1 opcode and 4 units of value, 8 in all. The length grows by 5 here
// since alignForDouble has already counted its nops. The alignment belongs to the buffer's present
// address; code copied to an address with another remainder modulo 8 loses it.
int emitDouble(Compilation& c, int64_t opcode, double value) {
    if (!c.hasRoom(8)) return kErrCodeOverflow;
    alignForDouble(c);
    c.code[c.len] = int16_t(opcode);
    std::memcpy(c.code + c.len + 1, &value, sizeof value);
    c.len += 5;
    return 0;
}

// ---------------------------------------------------------------------------
// Number literals

// The digits of a hexadecimal, binary or octal literal at p (after its
// prefix), accumulated modulo 2^64; p moves past them.
uint64_t radixDigits(const Compilation& c, int64_t* p, int radix) {
    // The loop has no bound of its own and ends at the first character that is no digit of the
    // radix, so it relies on c.at giving a non-digit past the end of the text.
    uint64_t value = 0;
    for (;;) {
        const uint8_t ch = c.at(*p);
        int digit = -1;
        if (radix == 16 && isHexDigit(ch)) digit = hexValue(ch);
        if (radix == 8 && ch >= '0' && ch <= '7') digit = ch - '0';
        if (radix == 2 && (ch == '0' || ch == '1')) digit = ch - '0';
        if (radix == 10 && isDigit(ch)) digit = ch - '0';
        if (digit < 0) break;
        value = value * uint64_t(radix) + uint64_t(digit);
        ++*p;
    }
    return value;
}

// Reads a "0x", "0b" or octal prefix at p: the radix (10 when none) with p
// past the prefix.
int radixPrefix(const Compilation& c, int64_t* p) {
    if (c.at(*p) != '0') return 10;
    const uint8_t next = c.at(*p + 1);
    if (next == 'x' || next == 'X') {
        *p += 2;
        return 16;
    }
    if (next == 'b' || next == 'B') {
        *p += 2;
        return 2;
    }
    // A zero followed by another digit means octal, and just the zero is skipped: "017" goes on at
    // "17" and yields 15. In "0.5" or a lone "0" the next character is no digit, so the literal
    // stays decimal.
    if (isDigit(next)) {
        *p += 1;
        return 8;
    }
    return 10;
}

// Reads digits, then "int" or "uint", then a size in bits, as in "70000int32". The digits are kept
// as an unsigned 64-bit pattern and the suffix selects the opcode. Nothing here checks that the
// value fits the size named.
int integerLiteral(Compilation& c) {
    int64_t p = c.pos;
    const int radix = radixPrefix(c, &p);
    const uint64_t value = radixDigits(c, &p, radix);
    bool isUnsigned = false;
    if (p + 3 <= c.end && std::memcmp(c.text + p, "int", 3) == 0) {
        p += 3;
    } else if (p + 4 <= c.end && std::memcmp(c.text + p, "uint", 4) == 0) {
        isUnsigned = true;
        p += 4;
    } else {
        return unrecognized(c, p);
    }
    if (p >= c.end) {
        c.pos = p;
        return kErrUnsupportedIntSize;
    }
    // Accumulation stops once the size reaches 1000 so that a long run of digits cannot overflow,
    // and the second loop skips the rest. "1int12345" stops at 1234 and is then refused like any
    // size other than 8, 16, 32 or 64.
    int64_t size = 0;
    while (isDigit(c.at(p)) && size < 1000) size = size * 10 + (c.text[p++] - '0');
    while (isDigit(c.at(p))) ++p;
    if (size != 8 && size != 16 && size != 32 && size != 64) {
        c.pos = p;
        return kErrUnsupportedIntSize;
    }
    const int16_t low = int16_t(uint16_t(value & 0xFFFF));
    const int64_t signedValue = int64_t(value);  // two's complement wrap
    // The test is on the signed reading of the bits, for unsigned types too: the largest uint64
    // reads as -1 and takes the short form with unit 0xFFFF. Wider values are stored low unit
    // first, so 70000int32 becomes 4464 followed by 1, as 1 * 65536 + 4464 = 70000.
    const bool fitsShort = signedValue >= -32768 && signedValue <= 32767;
    int rc = 0;
    if (size == 8) {
        rc = emit2(c, isUnsigned ? kOpPushuint8 : kOpPushint8, low);
    } else if (size == 16) {
        rc = emit2(c, isUnsigned ? kOpPushuint16 : kOpPushint16, low);
    } else if (size == 32) {
        if (fitsShort) {
            rc = emit2(c, isUnsigned ? kOpPushuint32 : kOpPushint32, low);
        } else {
            const int16_t units[3] = {int16_t(isUnsigned ? kOpPushuint32wide : kOpPushint32wide),
                                      low, int16_t(uint16_t((value >> 16) & 0xFFFF))};
            rc = emitUnits(c, units, 3);
        }
    } else {
        if (fitsShort) {
            rc = emit2(c, isUnsigned ? kOpPushuint64 : kOpPushint64, low);
        } else {
            const int16_t units[5] = {int16_t(isUnsigned ? kOpPushuint64wide : kOpPushint64wide),
                                      low, int16_t(uint16_t((value >> 16) & 0xFFFF)),
                                      int16_t(uint16_t((value >> 32) & 0xFFFF)),
                                      int16_t(uint16_t((value >> 48) & 0xFFFF))};
            rc = emitUnits(c, units, 5);
        }
    }
    if (rc != 0) return rc;
    c.pos = p;
    // The hook gets the first size / 8 bytes of the 64-bit value, which are its low bytes on a
    // little-endian machine.
    return invokeCompileHook(c.ctx, isUnsigned ? '2' : '1', 0, 1,
                             reinterpret_cast<const char*>(&signedValue), size / 8);
}

// The value of a decimal literal text[from, to) (digits, an optional
// fraction, an optional exponent whose digits may be missing), correctly
// rounded.
double decimalValue(const Compilation& c, int64_t from, int64_t to, int64_t exponent10) {
    // from_chars ignores the locale and leaves value untouched when the result is out of range, so
    // the caller's estimate of the exponent has to tell overflow from underflow. For "1e400" that
    // estimate is 401, giving infinity; for "0.001e-400" it is -402, giving 0.
    double value = 0;
    const auto result = std::from_chars(c.text + from, c.text + to, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: by the magnitude's exponent.
        return exponent10 > 0 ? HUGE_VAL : 0.0;
    }
    if (result.ec != std::errc()) return 0.0;
    return value;
}

// Reads a real, imaginary or single literal and picks the shortest instruction for it. The flags
// pointRead and negativeExponent record how the number was written, since that as well as the
// value decides whether the integer form may be used.
int floatLiteral(Compilation& c) {
    int64_t p = c.pos;
    const int radix = radixPrefix(c, &p);
    double value = 0;
    bool pointRead = false;
    bool negativeExponent = false;
    if (radix != 10) {
        // Accumulated as a double, digit by digit (exact up to 2^53).
        for (;;) {
            const uint8_t ch = c.at(p);
            int digit = -1;
            if (radix == 16 && isHexDigit(ch)) digit = hexValue(ch);
            if (radix == 8 && ch >= '0' && ch <= '7') digit = ch - '0';
            if (radix == 2 && (ch == '0' || ch == '1')) digit = ch - '0';
            if (digit < 0) break;
            value = value * radix + digit;
            ++p;
        }
    } else {
        const int64_t from = p;
        int64_t significant = 0;  // integer digits after leading zeros
        int64_t leadingFractionZeros = 0;
        bool nonzeroSeen = false;
        while (isDigit(c.at(p))) {
            if (c.text[p] != '0' || nonzeroSeen) {
                nonzeroSeen = true;
                ++significant;
            }
            ++p;
        }
        if (c.at(p) == '.') {
            // A point before one of these characters belongs to an element-wise operator, so
            // "2.*x" is read as 2 and ".*". Taking the point into the number would leave a plain
            // "*" behind.
            const uint8_t next = c.at(p + 1);
            if (next != '*' && next != '/' && next != '^' && next != '\\') {
                pointRead = true;
                ++p;
                while (isDigit(c.at(p))) {
                    if (!nonzeroSeen) {
                        if (c.text[p] == '0') {
                            ++leadingFractionZeros;
                        } else {
                            nonzeroSeen = true;
                        }
                    }
                    ++p;
                }
            }
        }
        int64_t exponent = 0;
        int64_t to = p;
        if (c.at(p) == 'e' || c.at(p) == 'E') {
            ++p;
            bool negative = false;
            if (c.at(p) == '-' || c.at(p) == '+') {
                negative = c.at(p) == '-';
                negativeExponent = negative;
                ++p;
            }
            while (isDigit(c.at(p))) {
                // The cap lets the exponent reach at most 999999, so no run of digits overflows
                // it. That is far outside the range of a double, and the text itself is still what
                // from_chars converts.
                if (exponent < 100000) exponent = exponent * 10 + (c.text[p] - '0');
                ++p;
            }
            if (negative) exponent = -exponent;
            to = p;
        }
        // Roughly the decimal position of the first nonzero digit: the integer digits are added to
        // the exponent, or the zeros right after the point are taken off it. It is used only when
        // the conversion is out of range.
        const int64_t magnitude =
            significant > 0 ? exponent + significant : exponent - leadingFractionZeros;
        value = decimalValue(c, from, to, magnitude);
    }
    bool imaginary = false;
    // The suffixes have a fixed order, the imaginary letter first and "single" after it, as in
    // "2isingle".
    if (c.at(p) == 'i' || c.at(p) == 'j') {
        imaginary = true;
        ++p;
    }
    bool single = false;
    if (p + 6 <= c.end && std::memcmp(c.text + p, "single", 6) == 0) {
        single = true;
        p += 6;
    }
    int rc = 0;
    char event = imaginary ? '9' : '8';
    // Singles are handled first and do not use the short forms, since those opcodes carry no mark
    // of the type; the operand is still written as an 8-byte double. Zero comes next and drops the
    // imaginary mark, so "0i" emits the same code as "0".
    if (single) {
        rc = emitDouble(c, imaginary ? kOpPushsingleimag : kOpPushsinglereal, value);
        event = imaginary ? '6' : '7';
    } else if (value == 0) {
        rc = emit1(c, kOpPush0);
    } else if (value == 1) {
        rc = emit1(c, imaginary ? kOpPushj : kOpPush1);
    } else if (!pointRead && !negativeExponent && value >= -32768 && value <= 32767 &&
               value == std::floor(value)) {
        // Only a number written without a point or negative exponent gets here: "1e3" is pushed as
        // the integer 1000, while "2.0" and "100e-1" go out as full doubles. The range test
        // guarantees that the value fits the single operand unit.
        rc = emit2(c, imaginary ? kOpPushintimag : kOpPushrealint, int64_t(value));
    } else {
        rc = emitDouble(c, imaginary ? kOpPushimag : kOpPushreal, value);
    }
    if (rc != 0) return rc;
    c.pos = p;
    return invokeCompileHook(c.ctx, event, 0, 1, reinterpret_cast<const char*>(&value), 8);
}

// Looks ahead to choose between the two readers, because the digits alone do not tell them apart.
// The run stops at the first character that cannot be part of a name, so in "2+int8(3)" only "2"
// is searched and the later "int" has no influence.
int numberLiteral(Compilation& c) {
    // An integer literal has the letters "int" somewhere in its run of name
    // characters, with text after them.
    int64_t runEnd = c.pos;
    while (runEnd < c.end && isIdentifierChar(uint8_t(c.text[runEnd]))) ++runEnd;
    for (int64_t k = c.pos; k + 3 <= runEnd; ++k) {
        if (k + 3 < c.end && std::memcmp(c.text + k, "int", 3) == 0) return integerLiteral(c);
    }
    return floatLiteral(c);
}

// ---------------------------------------------------------------------------
// String literals

// The string being written: opcode at `at`, characters from at + 2.
struct StringWriter {
    // Characters go straight into the code buffer while c.len stays at the opcode. A failed
    // literal therefore leaves the code length unchanged, and whoever uses the writer must store
    // the count and advance c.len at the end.
    Compilation& c;
    int64_t at;
    int64_t count = 0;
    bool wide;

    // Opcode and count take 2 units; the characters take one unit each when wide and half a unit,
    // rounded up, when narrow. Five characters need 2 + 3 = 5 units narrow and 2 + 5 = 7 wide.
    int64_t unitsFor(int64_t n) const { return 2 + (wide ? n : (n + 1) / 2); }
    int room(int64_t n) const { return c.cap - at >= unitsFor(n) + 2 ? 0 : kErrCodeOverflow; }

    // Storage starts with one byte per character and switches to one unit per character at the
    // first value of 256 or more. The switch holds for the rest of the literal.
    int add(uint32_t ch) {
        if (!wide && ch >= 256) {
            // Room for every character as a unit, this one included.
            if (c.cap - at < 2 + (count + 1) + 2) return kErrCodeOverflow;
            // Widen the bytes stored so far, last first.
            uint8_t* bytes = reinterpret_cast<uint8_t*>(c.code + at + 2);
            // Widening is done in place, so it must run backwards: unit i covers bytes 2i and 2i +
            // 1, which are never below byte i. Going forwards, unit 0 would overwrite byte 1
            // before it had been read.
            for (int64_t i = count - 1; i >= 0; --i) c.code[at + 2 + i] = int16_t(bytes[i]);
            wide = true;
            c.code[at] = kOpPushwstring;
        }
        if (room(count + 1) != 0) return kErrCodeOverflow;
        if (wide) {
            c.code[at + 2 + count] = int16_t(uint16_t(ch));
        } else {
            reinterpret_cast<uint8_t*>(c.code + at + 2)[count] = uint8_t(ch);
        }
        ++count;
        return 0;
    }
};

// Copies the text between the quotes into the code, resolving doubled quotes and backslash escapes
// on the way. Code length and read position are moved only after the closing quote has been found.
int stringLiteral(Compilation& c) {
    EngineContext* ctx = c.ctx;
    StringWriter w{c, c.len, 0, ctx->stringLiteralOption != 0};
    if (w.room(0) != 0) return kErrCodeOverflow;
    c.code[c.len] = w.wide ? kOpPushwstring : kOpPushstring;
    int64_t p = c.pos + 1;
    for (;;) {
        if (p >= c.end) {
            c.pos = p;
            return kErrUnterminatedString;
        }
        const uint8_t ch = uint8_t(c.text[p]);
        if (ch == '\'') {
            // Two quotes in a row stand for one quote character and do not end the literal:
            // 'it''s' has the four characters it's.
            if (c.at(p + 1) == '\'') {
                if (int rc = w.add('\'')) return rc;
                p += 2;
                continue;
            }
            ++p;
            break;
        }
        if (w.count >= 65535) return kErrCodeOverflow;
        // A backslash that is the last character of the text is not taken as an escape. It is
        // stored as it stands, and the next round then reports the unterminated string.
        if (ch == '\\' && p + 1 < c.end) {
            const uint8_t e = uint8_t(c.text[p + 1]);
            p += 2;
            uint32_t value = 0;
            switch (e) {
            case '"': case '\'': case '\\': value = e; break;
            case 'a': value = 7; break;
            case 'b': value = 8; break;
            case 'f': value = 12; break;
            case 'n': value = 10; break;
            case 'r': value = 13; break;
            case 't': value = 9; break;
            case 'v': value = 11; break;
            case 'x': case 'u': case 'U': {
                // Fewer digits than the maximum are accepted and the first non-hex character ends
                // the escape, so "\x" with no digits gives character 0. Eight digits fill the 32
                // bits of value exactly.
                const int maxDigits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                for (int k = 0; k < maxDigits && isHexDigit(c.at(p)); ++k) {
                    value = value * 16 + uint32_t(hexValue(c.at(p)));
                    ++p;
                }
                if (e == 'U') {
                    // Only the "U" form is screened: surrogate values, values above 0x10FFFF and
                    // those beyond the first 65536 that end in FFFE or FFFF are dropped without an
                    // error. The "u" form passes any 16-bit value on, so a surrogate pair can be
                    // written as two escapes.
                    if (value < 0x10000) {
                        if (value >= 0xD800 && value <= 0xDFFF) continue;
                    } else if ((value & 0xFFFF) < 0xFFFE && value <= 0x10FFFF) {
                        const uint32_t v = value - 0x10000;
                        // Splits the value into a surrogate pair. For 0x1F600, v is 0xF600, which
                        // gives 0xD83D and 0xDE00. The low half may use value in place of v
                        // because subtracting 0x10000 does not alter the lowest ten bits.
                        if (int rc = w.add(0xD800 + (v >> 10))) return rc;
                        if (int rc = w.add(0xDC00 + (value & 0x3FF))) return rc;
                        continue;
                    } else {
                        continue;
                    }
                }
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    value = e - '0';
                    // The first octal digit is already in value, so at most two more are read:
                    // "\101" is 65, the letter A. "\777" is 511, which makes the string wide.
                    for (int k = 1; k < 3 && c.at(p) >= '0' && c.at(p) <= '7'; ++k) {
                        value = value * 8 + (c.at(p) - '0');
                        ++p;
                    }
                    break;
                }
                // The read position is already past the escape, so stepping back one makes the
                // error point at the unknown letter.
                c.pos = p - 1;
                return kErrUnknownEscape;
            }
            if (int rc = w.add(value)) return rc;
            continue;
        }
        if (ch >= 0x80 && ctx->decodeCallback != nullptr) {
            uint16_t decoded[2] = {0, 0};
            const int64_t before = p;
            int64_t n = ctx->decodeCallback(reinterpret_cast<const uint8_t*>(c.text), decoded, &p,
                                            c.end);
            // Guards against a decoder that does not advance or runs past the end: the literal
            // moves on by one byte, so the loop still ends. The number of results is then clamped
            // to the two slots of the array.
            if (p <= before || p > c.end) p = before + 1;
            if (n < 0) n = 0;
            if (n > 2) n = 2;
            for (int64_t k = 0; k < n; ++k) {
                if (int rc = w.add(decoded[k])) return rc;
            }
            continue;
        }
        if (int rc = w.add(ch)) return rc;
        ++p;
    }
    c.code[c.len + 1] = int16_t(uint16_t(w.count));
    if (!w.wide && (w.count & 1) != 0) {
        // An odd number of bytes leaves half a unit over; clearing it keeps stray buffer content
        // out of the code.
        reinterpret_cast<uint8_t*>(c.code + c.len + 2)[w.count] = 0;
    }
    c.len += w.unitsFor(w.count);
    c.pos = p;
    if (w.wide) {
        // c.len has already moved past the string, so the address of the characters is found by
        // counting back from it. The wide form reports its length in bytes, two for each
        // character.
        return invokeCompileHook(ctx, '4', 0, 1, reinterpret_cast<const char*>(c.code + c.len - w.count),
                                 2 * w.count);
    }
    return invokeCompileHook(ctx, '3', 0, 1,
                             reinterpret_cast<const char*>(c.code + c.len - (w.count + 1) / 2),
                             w.count);
}

// ---------------------------------------------------------------------------
// Inline data ("@/base64 ...")

int base64Value(uint8_t ch) {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (isDigit(ch)) return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
}

bool isDataBlank(uint8_t ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// Decodes base64 text into a byte array inside the code, four characters to three bytes. The data
// has no closing mark: it ends after a padded group or where a new group would have to start with
// a character outside the alphabet, and the expression goes on from there.
int inlineData(Compilation& c) {
    int64_t p = c.pos + 2;
    skipBlanksAndComments(c.ctx, c.text, c.end, &p, 0, 0, nullptr);
    if (!(p + 6 < c.end && std::memcmp(c.text + p, "base64", 6) == 0)) {
        c.pos = p;
        return kErrBadInlineDataType;
    }
    p += 6;
    const int64_t at = c.len;
    if (!c.hasRoom(4)) return kErrCodeOverflow;
    c.code[at] = kOpPushuint8array;
    int64_t count = 0;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(c.code + at + 3);
    auto skip = [&] {
        while (p < c.end && isDataBlank(uint8_t(c.text[p]))) ++p;
    };
    for (;;) {
        skip();
        if (p >= c.end || base64Value(uint8_t(c.text[p])) < 0) break;
        // Checked before each group for the three bytes it may add, rounded up to units, plus
        // spare room. c.len stays at the opcode throughout, so the sum counts from there.
        if (!c.hasRoom(3 + (count + 3 + 1) / 2 + 4)) return kErrCodeOverflow;
        int values[4] = {0, 0, 0, 0};
        int got = 0;
        bool padded = false;
        // Blanks may stand between any two characters of a group, so data can be broken across
        // lines. Padding is accepted only after two or more characters, since a single one holds
        // just 6 bits and cannot make a byte.
        while (got < 4) {
            skip();
            if (p >= c.end) break;
            const uint8_t ch = uint8_t(c.text[p]);
            if (ch == '=' && got >= 2) {
                padded = true;
                break;
            }
            const int v = base64Value(ch);
            if (v < 0) break;
            values[got++] = v;
            ++p;
        }
        if (padded) {
            // "=" must stand for every missing byte.
            for (int k = got; k < 4; ++k) {
                skip();
                if (c.at(p) != '=') {
                    c.pos = p;
                    return kErrBadBase64Data;
                }
                ++p;
            }
        } else if (got < 4) {
            c.pos = p;
            return kErrBadBase64Data;
        }
        // Four 6-bit values make 24 bits, and each missing character leaves out one byte. "SGk="
        // gives 18, 6 and 36, so triple is 0x486900 and the two bytes 0x48 and 0x69 are stored.
        const uint32_t triple = (uint32_t(values[0]) << 18) | (uint32_t(values[1]) << 12) |
                                (uint32_t(values[2]) << 6) | uint32_t(values[3]);
        bytes[count++] = uint8_t(triple >> 16);
        if (got >= 3) bytes[count++] = uint8_t(triple >> 8);
        if (got >= 4) bytes[count++] = uint8_t(triple);
        if (padded) break;
        if (count > 0x7FFFFFFF - 3) return kErrCodeOverflow;
    }
    if ((count & 1) != 0) bytes[count] = 0;
    // The byte count needs two units, low half first, which is why the data starts at at + 3 and
    // not at + 2 as in a string.
    c.code[at + 1] = int16_t(uint16_t(count & 0xFFFF));
    c.code[at + 2] = int16_t(uint16_t((count >> 16) & 0xFFFF));
    c.len = at + 3 + (count + 1) / 2;
    c.pos = p;
    return 0;
}

// ---------------------------------------------------------------------------
// Embedded text (templates): text between the context's markers.

int embeddedText(Compilation& c, bool* handled) {
    EngineContext* ctx = c.ctx;
    *handled = false;
    // strnlen is bounded by the array size, so a marker that fills its whole array without a
    // terminator is still measured correctly. An empty opening marker switches the feature off.
    const int64_t markerLength = int64_t(strnlen(ctx->commentOpenMarker, sizeof ctx->commentOpenMarker));
    if (markerLength == 0 || c.pos + markerLength > c.end ||
        std::memcmp(c.text + c.pos, ctx->commentOpenMarker, size_t(markerLength)) != 0) {
        return 0;
    }
    *handled = true;
    const int64_t closeLength =
        int64_t(strnlen(ctx->commentCloseMarker, sizeof ctx->commentCloseMarker));
    const int64_t from = c.pos + markerLength;
    int64_t to = from;
    // Without a closing marker the text runs to the end of the expression, and that is no error.
    while (to < c.end && !(closeLength > 0 && to + closeLength <= c.end &&
                           std::memcmp(c.text + to, ctx->commentCloseMarker, size_t(closeLength)) == 0)) {
        ++to;
    }
    const int64_t n = to - from;
    if (n > 65535 || !c.hasRoom(n / 2 + 3)) return kErrCodeOverflow;
    const bool display = ctx->commentMarkerOption != 0;
    c.code[c.len] = display ? kOpDispstring : kOpPushstring;
    c.code[c.len + 1] = int16_t(uint16_t(n));
    // Clears the last unit before the copy, so an odd final byte is followed by 0. It has to come
    // first, because afterwards it would wipe out the final characters.
    c.code[c.len + 1 + (n + 1) / 2] = 0;
    if (n > 0) std::memcpy(c.code + c.len + 2, c.text + from, size_t(n));
    c.len += 2 + (n + 1) / 2;
    c.pos = to < c.end ? to + closeLength : to;
    // Displayed text leaves no value on the stack, so it counts as zero values and a caller
    // wanting one gets an error at the end.
    c.produced = display ? 0 : 1;
    if (display && c.pos < c.end) {
        // A builtin named "?" whose second string stands here takes the text.
        int64_t global = 0;
        for (int64_t t = 0; t < ctx->tableCount; ++t) {
            const RegisteredTable& table = ctx->tableList[t];
            // global counts the records of all tables in order, including those skipped, because
            // the native opcode is formed from that overall index. The increment sits in the loop
            // header so that continue cannot miss it.
            for (int64_t i = 0; i < table.recordCount; ++i, ++global) {
                const BuiltinRecord& r = table.table[i];
                if (r.name[0] != '?' || r.name[1] != '\0') continue;
                const char* second = r.name + 2;
                const int64_t secondLength = int64_t(strnlen(second, sizeof r.name - 2));
                if (secondLength == 0 || c.pos + secondLength > c.end ||
                    std::memcmp(c.text + c.pos, second, size_t(secondLength)) != 0 ||
                    !nativeIndexFits(global)) {
                    continue;
                }
                if (int rc = pushItem(c, 7, ItemKind::embeddedTextCall, global, 0, 0)) return rc;
                c.pos += secondLength;
                // The code after the text is now read as the operand of the builtin found. The
                // item waits at the bottom of the stack until finish emits the call.
                c.expecting = true;
                return 0;
            }
        }
    }
    c.expecting = false;
    return 0;
}

// ---------------------------------------------------------------------------
// The two states of the loop

int expectOperand(Compilation& c) {
    const uint8_t ch = c.at(c.pos);
    if (isDigit(ch) || (ch == '.' && isDigit(c.at(c.pos + 1)))) {
        if (int rc = numberLiteral(c)) return rc;
        c.expecting = false;
        return 0;
    }
    if (ch == '\'') {
        if (int rc = stringLiteral(c)) return rc;
        c.expecting = false;
        return 0;
    }
    if (isNameStart(ch)) return compileName(c);
    switch (ch) {
    case '(':
        if (int rc = pushItem(c, 4, ItemKind::groupItem, 0, 0, 0)) return rc;
        ++c.pos;
        return 0;
    case '[':
        // Opening a literal pushes two items, the literal and its first row. The loop guarantees
        // only one free slot, so both are checked for here, and the results of the two pushes can
        // then be ignored.
        if (c.itemCount + 2 > c.itemLimit) return kErrTooManyNestedSubexpr;
        pushItem(c, 6, ItemKind::matrixLiteral, 0, 0, 0);
        pushItem(c, 9, ItemKind::matrixRow, 0, 0, 0);
        ++c.pos;
        return 0;
    case '{':
        if (c.itemCount + 2 > c.itemLimit) return kErrTooManyNestedSubexpr;
        pushItem(c, 5, ItemKind::cellLiteral, 0, 0, 0);
        pushItem(c, 9, ItemKind::cellRow, 0, 0, 0);
        ++c.pos;
        return 0;
    case ']':
    case '}': {
        const bool matrix = ch == ']';
        const ItemKind row = matrix ? ItemKind::matrixRow : ItemKind::cellRow;
        const ItemKind literal = matrix ? ItemKind::matrixLiteral : ItemKind::cellLiteral;
        const int error = matrix ? kErrUnexpectedRightBracket : kErrUnexpectedRightBrace;
        // A closing bracket where an operand is due is accepted only directly after its opening
        // one, as in "[]" or "{}". In "[1,]" the row has count 1, and in "[1;]" a joining operator
        // lies below the row, so both are errors.
        if (c.itemCount < 2 || c.items[c.itemCount - 1].kind != row ||
            c.items[c.itemCount - 1].count != 0 || c.items[c.itemCount - 2].kind != literal) {
            return error;
        }
        c.itemCount -= 2;
        int rc = matrix ? emit1(c, kOpPushemptya) : emit2(c, kOpMakelist, 0);
        if (rc != 0) return rc;
        if (int r = invokeCompileHook(c.ctx, 'c', 0, 1, matrix ? "$empty" : "$makeList", -1)) return r;
        ++c.pos;
        c.expecting = false;
        return 0;
    }
    case ':':
        return compileWholeColon(c);
    case '@':
        // "@/" introduces inline data and has to be tested before the other uses of "@".
        if (c.at(c.pos + 1) == '/' && c.pos + 1 < c.end) {
            if (int rc = inlineData(c)) return rc;
            c.expecting = false;
            return 0;
        }
        return compileAt(c);
    default:
        break;
    }
    for (int64_t k = 0; k < kOperatorCount; ++k) {
        const OperatorRecord& op = kOperators[k];
        if (op.kind != kOperatorPrefix) continue;
        const int64_t n = int64_t(strnlen(op.symbol, sizeof op.symbol));
        if (c.pos + n > c.end || std::memcmp(c.text + c.pos, op.symbol, size_t(n)) != 0) continue;
        if (int rc = pushItem(c, op.precedence, ItemKind::prefixOperator, k, 0, 0)) return rc;
        c.pos += n;
        return 0;
    }
    bool handled = false;
    // Tried last, so a marker that begins like a literal, a name, a bracket or a prefix operator
    // is read as that and not as embedded text.
    if (int rc = embeddedText(c, &handled)) return rc;
    if (handled) return 0;
    return unrecognized(c, c.pos);
}

bool isOpening(ItemKind kind) {
    switch (kind) {
    case ItemKind::inlineCall:
    case ItemKind::nativeCall:
    case ItemKind::namedArgCall:
    case ItemKind::functionCall:
    case ItemKind::parenIndex:
    case ItemKind::braceIndex:
    case ItemKind::dynamicField:
    case ItemKind::indexedDynamicField:
    case ItemKind::freeListCall:
        return true;
    default:
        return false;
    }
}

// A colon can extend a range, separate the branches of a conditional or start a new range; the
// waiting item left on top decides. A range with count 1 already has its step, so in "a:b:c:d" the
// first three parts are completed and become the start of a new range.
int colonAfterOperand(Compilation& c) {
    if (int rc = reduceTo(c, 13)) return rc;
    ExpressionItem* t = c.top();
    if (t != nullptr && t->kind == ItemKind::rangeItem && t->count == 1) {
        if (int rc = reduceTo(c, 12)) return rc;
        t = c.top();
    } else if (t != nullptr && t->kind == ItemKind::rangeItem && t->count == 0) {
        t->count = 1;
        ++c.pos;
        c.expecting = true;
        return 0;
    } else if (t != nullptr && t->kind == ItemKind::jumpOperator) {
        // This conditional has had its colon already, so it is completed first. In "a ? b ? c : d
        // : e" that uncovers the outer one, which takes the second colon as its own.
        if (t->count == 1) {
            if (int rc = reduceTo(c, 12)) return rc;
            t = c.top();
        }
        if (t != nullptr && t->kind == ItemKind::jumpOperator && t->precedence == 12 &&
            t->count == 0) {
            if (int rc = emit2(c, kOpJump, -1)) return rc;
            const int64_t placeholder = c.len - 1;
            // Patches the jump taken on false to land behind the jump just emitted. Offsets count
            // from the unit after the operand: with the operand at unit 11 and the code now 17
            // long, 17 - 11 - 1 = 5 leads from unit 12 to 17. The item then remembers the new
            // jump, whose target is still open.
            c.code[t->operand] = int16_t(c.len - t->operand - 1);
            t->operand = placeholder;
            t->count = 1;
            ++c.pos;
            c.expecting = true;
            return 0;
        }
    }
    if (int rc = pushItem(c, 12, ItemKind::rangeItem, kOpColon, 0, 0)) return rc;
    ++c.pos;
    c.expecting = true;
    return 0;
}

// The first entry whose symbol matches wins, so in kOperators a longer symbol must stand before a
// shorter one that it begins with; otherwise the shorter one would be taken and its rest misread.
int operatorAfterOperand(Compilation& c) {
    for (int64_t k = 0; k < kOperatorCount; ++k) {
        const OperatorRecord& op = kOperators[k];
        if (op.kind != kOperatorBinary && op.kind != kOperatorShortCircuit &&
            op.kind != kOperatorPostfix) {
            continue;
        }
        const int64_t n = int64_t(strnlen(op.symbol, sizeof op.symbol));
        if (c.pos + n > c.end || std::memcmp(c.text + c.pos, op.symbol, size_t(n)) != 0) continue;
        if (op.kind == kOperatorBinary) {
            // Equal precedence is passed to the reduction, so an earlier operator of the same
            // level is finished first and "a-b-c" groups as "(a-b)-c".
            if (int rc = reduceTo(c, op.precedence)) return rc;
            if (int rc = pushItem(c, op.precedence, ItemKind::binaryOperator, k, 0, 1)) return rc;
            c.pos += n;
            c.expecting = true;
            return 0;
        }
        if (op.kind == kOperatorPostfix) {
            if (int rc = reduceTo(c, 24)) return rc;
            if (int rc = emitBuiltinCallByName(c.ctx, c.library, c.code, c.cap, &c.len, k, 1))
                return rc;
            if (int rc = invokeCompileHook(c.ctx, 'c', 1, 1, op.name, -1)) return rc;
            c.pos += n;
            // c.expecting stays false after a postfix operator: the result is a finished value,
            // and another operator, an index or a closing bracket may follow.
            return 0;
        }
        // Conditional and short-circuit operators.
        if (op.symbol[0] == '?') {
            if (int rc = reduceTo(c, 13)) return rc;
            // The offset 2 is a placeholder. The item keeps the position of that unit so that the
            // colon can fill in the real distance once the first branch has been emitted.
            if (int rc = emit2(c, kOpJumpiffalse, 2)) return rc;
            if (int rc = pushItem(c, 12, ItemKind::jumpOperator, c.len - 1, 0, 0)) return rc;
        } else {
            if (int rc = reduceTo(c, op.precedence)) return rc;
            // The jump goes out between the two operands so that the right one can be skipped at
            // run time. Its target is unknown until the right operand is complete, hence the -1.
            if (int rc = emit2(c, op.symbol[0] == '|' ? kOpJumpor : kOpJumpand, -1)) return rc;
            if (int rc = pushItem(c, op.precedence, ItemKind::jumpOperator, c.len - 1, 0, 1))
                return rc;
        }
        c.pos += n;
        c.expecting = true;
        return 0;
    }
    return unrecognized(c, c.pos);
}

int afterOperand(Compilation& c) {
    const uint8_t ch = c.at(c.pos);
    const uint8_t next = c.at(c.pos + 1);
    // A point followed by a name or "(" is field access. It must be tested before the operators,
    // which get every other use of the point, such as ".*".
    if (ch == '.' && c.pos + 1 < c.end && isNameStart(next)) return compileField(c);
    if (ch == '.' && next == '(' && c.pos + 1 < c.end) return compileDynamicField(c);
    switch (ch) {
    case ')': {
        if (int rc = reduceTo(c, 4)) return rc;
        ExpressionItem* t = c.top();
        if (t == nullptr) return kErrUnexpectedExprEnd;
        // A plain group emits nothing of its own; it only kept the operators inside apart from
        // those outside, so dropping the item is enough.
        if (t->kind == ItemKind::groupItem) {
            --c.itemCount;
            ++c.pos;
            return 0;
        }
        if (isOpening(t->kind)) return closeCallOrIndex(c);
        return kErrUnexpectedRightPar;
    }
    case ',': {
        if (int rc = reduceTo(c, 10)) return rc;
        ExpressionItem* t = c.top();
        if (t == nullptr) return kErrUnexpectedExprEnd;
        // Only items that can hold several values accept a comma. Plain groups and dynamic field
        // names are left out, so "(a,b)" is an error.
        switch (t->kind) {
        case ItemKind::cellRow:
        case ItemKind::matrixRow:
        case ItemKind::inlineCall:
        case ItemKind::nativeCall:
        case ItemKind::namedArgCall:
        case ItemKind::functionCall:
        case ItemKind::parenIndex:
        case ItemKind::braceIndex:
        case ItemKind::freeListCall:
            break;
        default:
            return kErrUnexpectedComma;
        }
        // Counts commas and not values: a row of three elements ends with count 2.
        ++t->count;
        ++c.pos;
        c.expecting = true;
        return 0;
    }
    case ';': {
        if (int rc = reduceTo(c, 8)) return rc;
        ExpressionItem* t = c.top();
        if (t == nullptr) return kErrUnexpectedSemicolon;
        if (t->kind != ItemKind::matrixLiteral && t->kind != ItemKind::cellLiteral) {
            return kErrUnexpectedSemicolon;
        }
        const ItemKind row =
            t->kind == ItemKind::matrixLiteral ? ItemKind::matrixRow : ItemKind::cellRow;
        if (c.itemCount + 2 > c.itemLimit) return kErrTooManyNestedSubexpr;
        // Rows are joined by a waiting binary operator, entry 0 of kOperators, with the new row
        // above it. Another ";" reduces both before pushing the next pair, so "[a;b;c]" joins a
        // and b first and then adds c.
        pushItem(c, 8, ItemKind::binaryOperator, 0, 0, 1);
        pushItem(c, 9, row, 0, 0, 0);
        ++c.pos;
        c.expecting = true;
        return 0;
    }
    case ']': {
        if (int rc = reduceTo(c, 6)) return rc;
        ExpressionItem* t = c.top();
        if (t == nullptr) return kErrUnexpectedExprEnd;
        if (t->kind != ItemKind::matrixLiteral) return kErrUnexpectedRightBracket;
        // The reduction has already finished the last row and joined it to the earlier ones, so
        // the literal's item goes without further code.
        --c.itemCount;
        ++c.pos;
        return 0;
    }
    case '}': {
        if (int rc = reduceTo(c, 5)) return rc;
        ExpressionItem* t = c.top();
        if (t == nullptr) return kErrUnexpectedExprEnd;
        if (t->kind == ItemKind::braceIndex) return closeBraceIndex(c);
        if (t->kind != ItemKind::cellLiteral) return kErrUnexpectedRightBrace;
        --c.itemCount;
        ++c.pos;
        return 0;
    }
    case '(':
    case '{':
        return openIndex(c);
    case ':':
        return colonAfterOperand(c);
    default:
        return operatorAfterOperand(c);
    }
}

// Completes what still waits. An item that survives the reduction is an unclosed bracket or call,
// and hence an incomplete expression, except for the embedded text call, which has no closing mark
// and is emitted here. With an empty stack c.produced keeps what the last operand set.
int finish(Compilation& c) {
    if (c.expecting) return kErrIncompleteExpr;
    if (c.itemCount > 0) {
        if (int rc = reduceTo(c, 0)) return rc;
        if (c.itemCount > 0) {
            const ExpressionItem& t = c.items[0];
            if (c.itemCount != 1 || t.kind != ItemKind::embeddedTextCall) return kErrIncompleteExpr;
            if (int rc = emit3(c, kFirstNativeOpcode + t.operand, 1, 0)) return rc;
            c.itemCount = 0;
            c.produced = 0;
        } else {
            c.produced = 1;
        }
    }
    return 0;
}

}  // namespace

// Appends the code for the text from *position up to end behind the *codeLength units already
// present. Both are updated on failure too, so the caller can locate the error and must itself
// discard partial code.
int compileExpression(EngineContext* ctx, int64_t library, const char* text, int64_t* position,
                      int64_t end, Word* items, int64_t itemCapacity, int16_t* code,
                      int64_t codeCapacity, int64_t* codeLength, int64_t wanted,
                      const char* localNames, int64_t localCount, int64_t* outProduced,
                      int64_t* outReferenceInstruction, int64_t flags) {
    if (outReferenceInstruction) *outReferenceInstruction = -1;
    if (ctx == nullptr || text == nullptr || position == nullptr || codeLength == nullptr ||
        code == nullptr) {
        return kErrIllegal;
    }
    Compilation c{};
    c.ctx = ctx;
    c.library = library;
    c.text = text;
    c.pos = *position;
    c.end = end;
    c.items = reinterpret_cast<ExpressionItem*>(items);
    c.itemCount = 0;
    // The capacity is given in words and turned into whole items. Without an item area the limit
    // is 0, and even a single number fails with the nesting error.
    c.itemLimit = items != nullptr && itemCapacity > 0 ? itemCapacity / kExpressionItemWords : 0;
    c.code = code;
    c.cap = codeCapacity < kMaxCompilationUnits ? codeCapacity : kMaxCompilationUnits;
    c.len = *codeLength;
    c.wanted = wanted;
    c.names = localNames;
    c.nameCount = localNames != nullptr && localCount > 0 ? localCount : 0;
    c.produced = 1;
    c.reference = -1;
    c.flags = flags;
    c.expecting = true;
    c.start = c.len;
    c.isdefinedArg = false;

    int rc = 0;
    if (c.len < 0 || c.len > c.cap) {
        rc = kErrCodeOverflow;
    } else if (c.pos < 0 || c.pos >= end) {
        rc = kErrIncompleteExpr;
    }
    while (rc == 0 && c.pos < c.end) {
        // One free slot is ensured before each step; steps that push two items check for the
        // second themselves.
        if (c.itemCount + 1 > c.itemLimit) {
            rc = kErrTooManyNestedSubexpr;
            break;
        }
        rc = c.expecting ? expectOperand(c) : afterOperand(c);
    }
    if (rc == 0) rc = finish(c);
    if (rc == 0) {
        if (outProduced) *outProduced = c.produced;
        // Checked only after a successful parse, so a syntax error takes precedence over a wrong
        // number of values.
        if (wanted > c.produced) rc = kErrIncorrectNargout;
    }
    // Starts at c.start, so code that was in the buffer before this expression is not touched. The
    // pass may shorten the code, which is why the length is stored only afterwards.
    if (rc == 0 && ctx->optimizationLevel > 3) optimisePeephole(c.code, c.start, &c.len);
    *codeLength = c.len;
    *position = c.pos;
    if (outReferenceInstruction) *outReferenceInstruction = c.reference;
    return rc;
}

}  // namespace zem
