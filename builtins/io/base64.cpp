/*
 * Turns bytes into base64 or base32 text and back, and offers both directions as engine builtins.
 * The whole-text functions only pick the base for one shared encoder and one shared decoding loop,
 * which works group by group and hands a text position from call to call. The builtin takes the
 * argument's bytes in place, pushes a byte buffer above them, codes straight into it, widens the
 * written bytes to characters and then removes the argument. The table at the end joins these
 * builtins with the bit and digest ones.
 */
#include "builtins/io/base64.h"

#include "builtins/io/bits.h"
#include "builtins/io/digest.h"

namespace zem {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Characters that take part in base64 text; all others are skipped.
bool isBase64Char(char c) { return (c >= '0' && c <= 'z') || c == '+' || c == '/' || c == '='; }

// Meant for characters that passed isBase64Char. Whatever is no letter, digit or plus sign ends up
// as 63, '=' included, so the group decoder has to track padding apart from the value.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    return 63;
}

// The -1 marks a character to skip. That covers '=', line feeds and lower-case letters, so base32
// decoding needs no padding logic of its own.
int base32Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

// Shared line-cutting encoder: groups of `in` bytes give `out` characters;
// a line feed goes before a group starting at lineLength, 2*lineLength+1 ...
bool encodeGroups(const uint8_t* bytes, int64_t count, char* destination, int64_t capacity,
                  int64_t* outLength, bool base32) {
    *outLength = 0;
    // A capacity of at least 1 keeps capacity - 1 from going negative in the checks below.
    if (count < 0 || capacity < 1) return false;
    // Three bytes are 24 bits, or four 6-bit characters; five bytes are 40 bits, or eight 5-bit
    // characters.
    const int64_t groupIn = base32 ? 5 : 3;
    const int64_t groupOut = base32 ? 8 : 4;
    // Both lengths are multiples of groupOut, so a line can only end between two groups.
    const int64_t lineLength = base32 ? 56 : 60;
    // Size check before writing anything: characters plus line feeds plus
    // the byte to spare.
    const int64_t groups = count / groupIn + (count % groupIn != 0 ? 1 : 0);
    // Dividing the capacity instead of multiplying the groups keeps the product below from
    // overflowing for a huge count.
    if (groups > (capacity - 1) / groupOut) return false;
    const int64_t chars = groups * groupOut;
    // The last line gets no feed: 45 bytes give 60 characters and no feed, 46 bytes give 64
    // characters and one feed, which needs a capacity of 66.
    const int64_t feeds = chars > 0 ? (chars - 1) / lineLength : 0;
    if (chars + feeds > capacity - 1) return false;

    int64_t p = 0;
    for (int64_t i = 0; i < count; i += groupIn) {
        // Since p also counts the feeds already written, a full line takes lineLength + 1
        // positions; in base64 the feeds land at 60, 121 and so on.
        if (p % (lineLength + 1) == lineLength) destination[p++] = '\n';
        const int64_t n = count - i < groupIn ? count - i : groupIn;
        // Missing bytes of a short last group stay zero, so the final partial character is filled
        // up with zero bits.
        uint8_t g[5] = {0, 0, 0, 0, 0};
        for (int64_t k = 0; k < n; ++k) g[k] = bytes[i + k];
        if (!base32) {
            const uint32_t v = (uint32_t(g[0]) << 16) | (uint32_t(g[1]) << 8) | g[2];
            destination[p + 0] = kBase64Alphabet[(v >> 18) & 63];
            destination[p + 1] = kBase64Alphabet[(v >> 12) & 63];
            // One leftover byte fills just two characters: 0x41 gives v = 0x410000, sextets 16 and
            // 16, and the text "QQ==".
            destination[p + 2] = n > 1 ? kBase64Alphabet[(v >> 6) & 63] : '=';
            destination[p + 3] = n > 2 ? kBase64Alphabet[v & 63] : '=';
        } else {
            uint64_t v = 0;
            for (int k = 0; k < 5; ++k) v = (v << 8) | g[k];
            // Characters that carry data for n input bytes, which is 8 * n / 5 rounded up. The
            // single byte 0x66 gives quintets 12 and 24, so "MY" and six '='.
            static constexpr int kUsed[6] = {0, 2, 4, 5, 7, 8};
            for (int k = 0; k < 8; ++k) {
                destination[p + k] =
                    k < kUsed[n] ? kBase32Alphabet[(v >> (35 - 5 * k)) & 31] : '=';
            }
        }
        p += groupOut;
    }
    *outLength = p;
    return true;
}

}  // namespace

bool encodeBase64(const uint8_t* bytes, int64_t count, char* destination, int64_t capacity,
                  int64_t* outLength) {
    return encodeGroups(bytes, count, destination, capacity, outLength, false);
}

bool encodeBase32(const uint8_t* bytes, int64_t count, char* destination, int64_t capacity,
                  int64_t* outLength) {
    return encodeGroups(bytes, count, destination, capacity, outLength, true);
}

void decodeBase64Group(const char* text, int64_t length, int64_t* position, uint8_t* destination,
                       int64_t* outCount) {
    int64_t p = *position;
    int values[4] = {0, 0, 0, 0};
    bool padding[4] = {false, false, false, false};
    int n = 0;
    while (n < 4) {
        while (p < length && !isBase64Char(text[p])) ++p;
        // The text may end inside a group; the bytes that are complete by then are still delivered
        // below.
        if (p >= length) break;
        // A group cannot start with padding: a run of '=' after the last
        // group ends the text.
        if (n == 0 && text[p] == '=') {
            while (p < length) ++p;
            break;
        }
        padding[n] = text[p] == '=';
        values[n] = base64Value(text[p]);
        ++p;
        ++n;
    }
    *position = p;
    *outCount = 0;
    if (n == 0) return;  // only ignored characters were left
    const uint32_t v = (uint32_t(values[0]) << 18) | (uint32_t(values[1]) << 12) |
                       (uint32_t(values[2]) << 6) | uint32_t(values[3]);
    int64_t c = 0;
    destination[c++] = static_cast<uint8_t>(v >> 16);
    // The third character completes the second byte and the fourth completes the third. "QUI=" has
    // the values 16, 20, 8 and a padded 63, so v is 0x41423F and only 0x41 and 0x42 are written.
    if (n > 2 && !padding[2]) destination[c++] = static_cast<uint8_t>((v >> 8) & 0xFF);
    if (n > 3 && !padding[3] && !padding[2]) destination[c++] = static_cast<uint8_t>(v & 0xFF);
    *outCount = c;
}

void decodeBase32Group(const char* text, int64_t length, int64_t* position, uint8_t* destination,
                       int64_t* outCount) {
    int64_t p = *position;
    uint64_t v = 0;
    int n = 0;
    while (n < 8) {
        while (p < length && base32Value(text[p]) < 0) ++p;
        if (p >= length) break;
        v = (v << 5) | uint64_t(base32Value(text[p]));
        ++p;
        ++n;
    }
    *position = p;
    // Left-aligning a short group lets the loop below take bytes from fixed positions. "MY" gives
    // 12 * 32 + 24 = 408, and after the shift by 30 the top byte is 0x66.
    v <<= 5 * (8 - n);  // the 40-bit group, missing characters as zeros
    // Only whole bytes count, so leftover bits are dropped: 2 characters give 1 byte, 7 give 4,
    // and a single one gives none.
    const int64_t c = (int64_t(n) * 5) / 8;
    for (int64_t k = 0; k < c; ++k) destination[k] = static_cast<uint8_t>((v >> (32 - 8 * k)) & 0xFF);
    *outCount = c;
}

namespace {

bool decodeWhole(const char* text, int64_t length, uint8_t* destination, int64_t capacity,
                 int64_t* outLength, bool base32) {
    const int64_t group = base32 ? 5 : 3;
    int64_t p = 0;
    int64_t used = 0;
    *outLength = 0;
    while (p < length) {
        // The group decoders take no capacity and may write a full group, so that much room must
        // exist before each call, even if the group turns out short.
        if (capacity - used < group) return false;
        int64_t c = 0;
        if (base32) {
            decodeBase32Group(text, length, &p, destination + used, &c);
        } else {
            decodeBase64Group(text, length, &p, destination + used, &c);
        }
        used += c;
        *outLength = used;
        // A short group means padding or the end of the text, so whatever follows it is not
        // decoded.
        if (c < group) break;
    }
    return true;
}

}  // namespace

bool decodeBase64(const char* text, int64_t length, uint8_t* destination, int64_t capacity,
                  int64_t* outLength) {
    return decodeWhole(text, length, destination, capacity, outLength, false);
}

bool decodeBase32(const char* text, int64_t length, uint8_t* destination, int64_t capacity,
                  int64_t* outLength) {
    return decodeWhole(text, length, destination, capacity, outLength, true);
}

// The result points into the argument itself, so it is usable only while that value stays on the
// stack.
int getByteArgument(EngineContext* ctx, int64_t depth, const uint8_t** outBytes,
                    int64_t* outCount) {
    if (isChar(ctx, depth)) {
        const char* bytes = nullptr;
        int64_t length = 0;
        if (int rc = getByteStringInPlace(ctx, depth, &bytes, &length)) return rc;
        *outBytes = reinterpret_cast<const uint8_t*>(bytes);
        *outCount = length;
        return 0;
    }
    const Word* d = descriptorAt(ctx, depth);
    // Accepts a typed value with no other kind flag set, holding numeric or logical data; chars
    // were handled above.
    if ((d[0] & kFlagTyped) == 0 || (d[0] & (kKindFlagMask & ~Word(kFlagTyped))) != 0 ||
        (d[2] != kKindNumeric && d[2] != kKindLogical)) {
        return kErrWrongType47;
    }
    int64_t count = 0;
    int64_t width = 0;
    void* data = nullptr;
    if (getIntegerArray(ctx, depth, nullptr, nullptr, &count, &width, nullptr, &data) != 0) {
        return kErrWrongType47;
    }
    // Testing width first keeps the division valid, and the division keeps count * width from
    // overflowing. Four 2-byte elements give 8 bytes.
    if (count < 0 || width < 1 || count > INT64_MAX / width) return kErrObjTooLarge;
    *outBytes = static_cast<const uint8_t*>(data);
    *outCount = count * width;
    return 0;
}

int baseCodingBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    (void)nargout;
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 1) return kErrTooManyArgin;
    // Rejecting other codes here lets the default case of the switch below stand for 'D' alone.
    if (data != 'e' && data != 'd' && data != 'E' && data != 'D') return kErrIllegal;
    const uint8_t* bytes = nullptr;
    int64_t count = 0;
    if (int rc = getByteArgument(ctx, 0, &bytes, &count)) return rc;

    int64_t room = -1;
    uint8_t* out = nullptr;
    if (int rc = pushByteBuffer(ctx, &room, &out)) return rc;
    // The bytes are widened in place to characters, so no more bytes than
    // the row has characters.
    int64_t capacity = 0;
    {
        int64_t ndims = 0;
        const int64_t* dims = nullptr;
        getDims(ctx, 0, &ndims, &dims, &capacity);
    }
    if (capacity > room) capacity = room;
    int64_t length = 0;
    bool ok = false;
    const char* text = reinterpret_cast<const char*>(bytes);
    char* outText = reinterpret_cast<char*>(out);
    switch (data) {
        case 'e': ok = encodeBase64(bytes, count, outText, capacity, &length); break;
        case 'E': ok = encodeBase32(bytes, count, outText, capacity, &length); break;
        case 'd': ok = decodeBase64(text, count, out, capacity, &length); break;
        default: ok = decodeBase32(text, count, out, capacity, &length); break;
    }
    if (!ok) {
        // The buffer comes off again on failure, leaving the argument on top as before the push.
        popValue(ctx);
        return kErrDataOverflow;
    }
    widenTopToChars(ctx, length);
    // The result is now on top, so the argument to remove sits at depth 1.
    dropValues(ctx, 1, 1);
    return 0;
}

namespace {

const BuiltinRecord* buildTextEncodingTable() {
    // The marker, the four coding entries, the eleven bit entries and the end record take 16
    // places together with one more for the end, which leaves 15 for the digests; enlarge the
    // array when adding beyond that.
    static BuiltinRecord table[32];
    int i = 0;
    table[i++] = makeMarker("!ZEM");
    table[i++] = makeBuiltin("base64encode", baseCodingBuiltin, 'e', 1, 1, 0, 1);
    table[i++] = makeBuiltin("base64decode", baseCodingBuiltin, 'd', 1, 1, 0, 1);
    table[i++] = makeBuiltin("base32encode", baseCodingBuiltin, 'E', 1, 1, 0, 1);
    table[i++] = makeBuiltin("base32decode", baseCodingBuiltin, 'D', 1, 1, 0, 1);
    i = appendBitBuiltins(table, i);
    i = appendDigestBuiltins(table, i);
    table[i] = tableEnd();
    return table;
}

}  // namespace

const BuiltinRecord* textEncodingBuiltinTable() {
    // The static initializer runs the builder once, so later calls return the same filled table.
    static const BuiltinRecord* table = buildTextEncodingTable();
    return table;
}

}  // namespace zem
