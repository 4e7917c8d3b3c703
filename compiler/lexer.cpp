// Lexical routines of the compiler: blanks, comments, continuations, line
// ends, keywords, names and the normalised text of one statement.

#include "compiler/lexer.h"

#include <cstring>

#include "engine/raise.h"

namespace zem {

namespace {

// Each open bracket owns one bit of the 32-bit squareBits_ in StatementReader, so this limit has
// to stay at or below 32. With 30 the largest shift is 29.
constexpr int kMaxBracketDepth = 30;
// Room that inline data and text blocks keep free before each byte.
constexpr int64_t kBlockRoom = 10;
// Room that command conversion keeps free before each byte.
constexpr int64_t kCommandRoom = 5;

inline uint8_t byteAt(const char* text, int64_t i) { return static_cast<uint8_t>(text[i]); }

inline bool isLineEnd(uint8_t c) { return c == '\n' || c == '\r'; }
inline bool isBlank(uint8_t c) { return c == ' ' || c == '\t'; }
inline bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }
// OR with 0x20 folds upper case onto lower case. The neighbours of the upper-case range stay out:
// "@" becomes "`", just below "a", and "[" becomes "{", just above "z". Bytes of 128 and above
// keep their high bit and fail too.
inline bool isLetter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

bool startsWith(const char* text, int64_t length, int64_t position, const char* s, int64_t n) {
    // The room is computed by subtraction, so a position behind the end gives a negative room and
    // fails before memcmp can read past the text. A length n of 0 matches at any position up to
    // the end.
    if (position < 0 || n > length - position) return false;
    return std::memcmp(text + position, s, size_t(n)) == 0;
}

// Length of a NUL-padded marker of 8 bytes.
int64_t markerLength(const char* marker) {
    int64_t n = 0;
    while (n < 8 && marker[n] != '\0') ++n;
    return n;
}

// True when the embedded-code open marker is set and stands at position.
bool openMarkerAt(const EngineContext* ctx, const char* text, int64_t length, int64_t position) {
    // The test of the first byte is needed because a marker of length 0 would match everywhere in
    // startsWith.
    if (ctx == nullptr || ctx->commentOpenMarker[0] == '\0') return false;
    return startsWith(text, length, position, ctx->commentOpenMarker,
                      markerLength(ctx->commentOpenMarker));
}

// Consumes the line end at *p ("\r\n" counts once) and counts it.
void takeLineEnd(const char* text, int64_t length, int64_t* p, int64_t* lineCounter) {
    if (byteAt(text, *p) == '\r' && *p + 1 < length && byteAt(text, *p + 1) == '\n') {
        *p += 2;
    } else {
        *p += 1;
    }
    if (lineCounter) ++*lineCounter;
}

// Counts the line end that the byte at i begins, if any ("\r\n" once).
void countLineEndByte(const char* text, int64_t length, int64_t i, int64_t* lineCounter) {
    if (lineCounter == nullptr) return;
    uint8_t c = byteAt(text, i);
    // A "\r" with "\n" behind it is left uncounted, since callers step byte by byte and the "\n"
    // is counted on the next call. So "a\r\nb" adds 1, and so does "a\rb".
    if (c == '\n' || (c == '\r' && !(i + 1 < length && byteAt(text, i + 1) == '\n'))) {
        ++*lineCounter;
    }
}

bool isBase64Char(uint8_t c) {
    return isLetter(c) || isDigit(c) || c == '+' || c == '/' || c == '=';
}

// Bytes that may form an operator inside brackets.
bool isOperatorByte(uint8_t c) {
    switch (c) {
        case '&': case '*': case '+': case '-': case '.': case '/': case ':': case '<':
        case '=': case '>': case '?': case '\\': case '^': case '|': case '~':
            return true;
        default:
            return false;
    }
}

// A byte after which "'" is a transpose operator rather than a string.
bool transposeFollows(int previous, bool doubleQuoteCounts) {
    // A negative value means that no byte precedes, and a quote there opens a string.
    if (previous < 0) return false;
    uint8_t c = uint8_t(previous);
    return c == '.' || isLetter(c) || isDigit(c) || c == ')' || c == ']' || c == '_' ||
           (doubleQuoteCounts && c == '"');
}

// Bytes that may begin something skipBlanksAndComments steps over.
bool mayBeSkipped(const char* text, int64_t length, int64_t p) {
    // This is only a cheap first test and needs p < length. It may say yes where
    // skipBlanksAndComments then skips nothing, for example at a "%" that begins the embedded-code
    // marker, so callers must look at the skip result before they go on.
    uint8_t c = byteAt(text, p);
    if (isBlank(c) || isLineEnd(c) || c == '%') return true;
    if (c == '/') return p + 1 < length && (byteAt(text, p + 1) == '/' || byteAt(text, p + 1) == '*');
    if (c == '.') return startsWith(text, length, p, "...", 3);
    return false;
}

// Output of the routines that copy inline data and text blocks; a null
// destination discards (scanning only).
struct BlockSink {
    char* destination;
    int64_t capacity;
    int64_t* written;
    int put(uint8_t c) {
        // This test comes first because the scanning sink also has a null written pointer, which
        // the lines below would dereference.
        if (destination == nullptr) return 0;
        // With a capacity of 100 the byte at index 90 is still accepted, as 10 bytes are free, and
        // the next one is refused with 9 free.
        if (capacity - *written < kBlockRoom) return kErrCodeOverflow;
        destination[(*written)++] = char(c);
        return 0;
    }
};

// At "@/base64": the marker and the base64 characters that follow, blanks
// and line ends between them dropped. The blanks after the data are left
// in place, so that a line end behind the data still ends the statement.
int takeInlineData(EngineContext* ctx, const char* text, int64_t length, int64_t* position,
                   int64_t* lineCounter, BlockSink sink) {
    int64_t p = *position;
    // The 8 bytes are "@/" and "base64", which the callers have already matched, so no bounds
    // check is needed here.
    for (int i = 0; i < 8; ++i) {
        if (int err = sink.put(byteAt(text, p))) {
            *position = p;
            return err;
        }
        ++p;
    }
    for (;;) {
        int64_t before = p;
        int64_t lineBefore = lineCounter ? *lineCounter : 0;
        // Comments are off because "/" is a base64 character: with them on, "//" inside the data
        // would swallow the rest of the line. Separators are off too, so a "," or ";" ends the
        // data.
        skipBlanksAndComments(ctx, text, length, &p, 0, 0, lineCounter);
        if (p < length && isBase64Char(byteAt(text, p))) {
            if (int err = sink.put(byteAt(text, p))) {
                *position = p;
                return err;
            }
            ++p;
            continue;
        }
        // The look-ahead found no further data, so position and line counter both go back.
        // Restoring only one of them would make the caller count the same line end twice or lose
        // it.
        p = before;
        if (lineCounter) *lineCounter = lineBefore;
        break;
    }
    *position = p;
    return 0;
}

// At "@/text": the end marker is the rest of the line up to a blank; the
// lines that follow, up to one that begins with the marker, become a
// single-quoted string (line ends as LF bytes, "'" and backslash escaped).
// The marker itself is skipped; the statement goes on after it.
int takeTextBlock(const char* text, int64_t length, int64_t* position, int64_t* lineCounter,
                  BlockSink sink) {
    // Steps over the 6 bytes of "@/text", matched by the caller.
    int64_t p = *position + 6;
    auto fail = [&](int code) {
        *position = p;
        return code;
    };
    while (p < length && isBlank(byteAt(text, p))) ++p;
    int64_t markerStart = p;
    while (p < length && !isBlank(byteAt(text, p)) && !isLineEnd(byteAt(text, p))) ++p;
    int64_t markerBytes = p - markerStart;
    while (p < length && isBlank(byteAt(text, p))) ++p;
    // The marker must not be empty and must be the last thing on its line, blanks aside. Since p
    // stands on a line end after this test, takeLineEnd may be called.
    if (markerBytes == 0 || p >= length || !isLineEnd(byteAt(text, p))) return fail(kErrSyntaxErr);
    takeLineEnd(text, length, &p, lineCounter);
    if (int err = sink.put('\'')) return fail(err);
    for (;;) {
        if (p >= length) return fail(kErrSyntaxErr);
        // Here p is at the first byte of a line, so a marker that is indented or stands further
        // right is taken as text. The test comes before the line is copied, which lets a block
        // with no lines give the empty string ''.
        if (startsWith(text, length, p, text + markerStart, markerBytes)) {
            p += markerBytes;
            break;
        }
        while (p < length && !isLineEnd(byteAt(text, p))) {
            uint8_t c = byteAt(text, p);
            if (c == '\'' || c == '\\') {
                if (int err = sink.put('\\')) return fail(err);
            }
            if (int err = sink.put(c)) return fail(err);
            ++p;
        }
        if (p >= length) return fail(kErrSyntaxErr);
        takeLineEnd(text, length, &p, lineCounter);
        // Every copied line gets its LF, the last one included: the lines ab and c before the
        // marker give 'ab', LF, 'c', LF between the quotes. A "\r\n" also becomes a single LF.
        if (int err = sink.put('\n')) return fail(err);
    }
    if (int err = sink.put('\'')) return fail(err);
    *position = p;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

int skipBlanksAndComments(EngineContext* ctx, const char* text, int64_t length, int64_t* position,
                          uint8_t comments, uint8_t separators, int64_t* lineCounter) {
    int64_t p = *position;
    int r = kSkipNothing;
    for (;;) {
        int64_t blanksStart = p;
        while (p < length && isBlank(byteAt(text, p))) ++p;
        // Blanks and comments only lift the answer from kSkipNothing. A line end passed earlier
        // stays recorded as kSkipEnded, even when the next line begins with blanks or a comment.
        if (p > blanksStart && r == kSkipNothing) r = kSkipGoesOn;

        if (comments && p < length) {
            uint8_t c = byteAt(text, p);
            bool lineComment = c == '%' || (c == '/' && p + 1 < length && byteAt(text, p + 1) == '/');
            // When the embedded-code marker stands here the byte is not consumed. The code falls
            // through to the return, and the caller has to deal with the marker.
            if (lineComment && !openMarkerAt(ctx, text, length, p)) {
                while (p < length && !isLineEnd(byteAt(text, p))) ++p;
                if (r == kSkipNothing) r = kSkipGoesOn;
                continue;
            }
            if (c == '/' && p + 1 < length && byteAt(text, p + 1) == '*') {
                int64_t g = p;
                p = g + 2;
                for (;;) {
                    if (p >= g + 3 && byteAt(text, p - 2) == '*' && byteAt(text, p - 1) == '/') break;
                    // The closing test above comes first, so a comment that closes on the last
                    // byte of the text is recognised. One that is never closed runs to the end of
                    // the text without an error.
                    if (p >= length) break;
                    countLineEndByte(text, length, p, lineCounter);
                    ++p;
                }
                if (r == kSkipNothing) r = kSkipGoesOn;
                continue;
            }
        }

        if (p < length && isLineEnd(byteAt(text, p))) {
            takeLineEnd(text, length, &p, lineCounter);
            r = kSkipEnded;
            continue;
        }

        if (startsWith(text, length, p, "...", 3)) {
            p += 3;
            while (p < length && !isLineEnd(byteAt(text, p))) ++p;
            if (p < length && lineCounter) ++*lineCounter;
            while (p < length && (isBlank(byteAt(text, p)) || isLineEnd(byteAt(text, p)))) ++p;
            // Set unconditionally, since the line end swallowed here joins two lines and must not
            // be reported as the end of the statement.
            r = kSkipGoesOn;
            continue;
        }

        if (separators) {
            if (p >= length) {
                *position = p;
                return kSkipEnded;
            }
            if (byteAt(text, p) == ',' || byteAt(text, p) == ';') {
                ++p;
                r = kSkipEnded;
                continue;
            }
        }
        *position = p;
        // At the end of the text the answer is kSkipEnded even if the position did not move, so
        // callers can treat it like a line end.
        return p >= length ? int(kSkipEnded) : r;
    }
}

bool matchKeyword(const char* text, int64_t length, int64_t* position, const char* keyword) {
    int64_t p = *position;
    for (const char* k = keyword; *k != '\0'; ++k, ++p) {
        if (p >= length || text[p] != *k) return false;
    }
    // Keeps "end" from matching the start of "endif" or "end_1". On any failure *position is left
    // as it was, so a caller can try several keywords in turn.
    if (p < length && isIdentifierChar(byteAt(text, p))) return false;
    *position = p;
    return true;
}

int parseNameList(const char* text, int64_t length, int64_t* position, char* names,
                  int64_t* count, int64_t capacity, uint8_t reuseIsError, uint8_t tildeAllowed,
                  int64_t* outIndex, int64_t* outKind, EngineContext* ctx) {
    int64_t p = *position;
    if (tildeAllowed && p < length && text[p] == '~') {
        *position = p + 1;
        // On this path outKind is not written, so a caller that passes it must not read it when
        // the index is -1.
        if (outIndex) *outIndex = -1;
        return 0;
    }
    if (p >= length || !isNameStart(byteAt(text, p))) return kErrBadVarName;
    if (names == nullptr) return kErrVarNotFound;
    int64_t end = p;
    while (end < length && isIdentifierChar(byteAt(text, end))) ++end;
    int64_t n = end - p;
    // The copy into the table writes n bytes into an entry of kNameEntryBytes, so the limit must
    // never be larger than that. On this and the other errors except a reused name, *position
    // stays at the start of the name.
    if (n > kMaxNameLength) {
        return ctx ? raiseErrorDetailed(ctx, kErrNameTooLong, -1, 0, n, text + p)
                   : int(kErrNameTooLong);
    }
    if (outKind) {
        int64_t kind = kNameOrdinary;
        if (n == 8 && std::memcmp(text + p, "varargin", 8) == 0) kind = kNameVarargin;
        if (n == 10 && std::memcmp(text + p, "namedargin", 10) == 0) kind = kNameNamedargin;
        if (n == 9 && std::memcmp(text + p, "varargout", 9) == 0) kind = kNameVarargout;
        *outKind = kind;
    }
    for (int64_t i = 0; i < *count; ++i) {
        const char* entry = names + i * kNameEntryBytes;
        // Equal leading bytes are not enough: "ab" agrees with the entry "abc" in 2 bytes, but
        // entry[2] is "c" and not NUL. A name that fills the entry has no NUL, and entry[n] would
        // already belong to the next entry, so that case is tested first.
        if (std::memcmp(entry, text + p, size_t(n)) == 0 &&
            (n == kNameEntryBytes || entry[n] == '\0')) {
            if (outIndex) *outIndex = i;
            *position = end;
            // A reused name still sets the index and moves the position, so the caller knows which
            // entry was hit and stands behind the name.
            return reuseIsError ? int(kErrReusedVarName) : 0;
        }
    }
    // Comes after the search, so a capacity of 0 makes the call a pure look-up: names among the
    // *count entries are found and others raise the error.
    if (capacity < 1) {
        return ctx ? raiseErrorDetailed(ctx, kErrVarNotFound, -1, 0, n, text + p)
                   : int(kErrVarNotFound);
    }
    if (*count >= capacity) return kErrVarTableOverflow;
    char* entry = names + *count * kNameEntryBytes;
    // The whole entry is cleared because the search relies on the NUL behind a shorter name,
    // whatever the table held before.
    std::memset(entry, 0, size_t(kNameEntryBytes));
    std::memcpy(entry, text + p, size_t(n));
    if (outIndex) *outIndex = *count;
    *count += 1;
    *position = end;
    return 0;
}

// ---------------------------------------------------------------------------
// One statement in normalised form

namespace {

// Reads the source at p_ and appends to dest_, one construct per turn of run(). Decisions about
// quotes, separators and operators mostly look at last(), the byte written last, so skipped blanks
// and comments do not disturb them. An object serves one statement: run() is called once, and the
// accessors for lengths and targets hold only after it has returned 0.
class StatementReader {
public:
    StatementReader(EngineContext* ctx, const char* text, int64_t length, int64_t position,
                    char* destination, int64_t capacity, bool split, int64_t* lineCounter,
                    bool closerEnds)
        : ctx_(ctx), text_(text), length_(length), p_(position), dest_(destination),
          capacity_(capacity), split_(split), line_(lineCounter), closerEnds_(closerEnds) {}

    int run();

    int64_t position() const { return p_; }
    int64_t rightLength() const { return written_ - partStart_; }
    int64_t leftLength() const { return didSplit_ ? leftLength_ : 0; }
    // Commas in a bracketed start are counted before it is known whether "=" follows. For a plain
    // "[a,b]" the count has to be withheld, hence 0 without a split.
    int64_t targets() const { return didSplit_ ? targets_ : 0; }

private:
    uint8_t at(int64_t i) const { return byteAt(text_, i); }
    // The byte written last in the current part, -1 when none.
    int last() const { return written_ > partStart_ ? int(uint8_t(dest_[written_ - 1])) : -1; }
    bool put(uint8_t c) {
        if (written_ >= capacity_) return false;
        dest_[written_++] = char(c);
        return true;
    }
    bool innermostSquare() const { return depth_ > 0 && ((squareBits_ >> (depth_ - 1)) & 1u) != 0; }
    bool anySquareOpen() const { return squareBits_ != 0; }
    // Commas at the top of a bracketed left side count assignment targets.
    bool countingTargets() const {
        // Needs depth 1, so commas in nested brackets do not count. In "[a(1,2),b]=f" only the
        // comma before b counts, and the "=" adds one more, which makes 2 targets.
        return split_ && !didSplit_ && depth_ == 1 && written_ > 0 &&
               (dest_[0] == '(' || dest_[0] == '[');
    }

    int takeString();
    int takeCloser(uint8_t c, bool* ended);
    int takeSeparator(uint8_t c);
    // Blanks, comments, continuations and line ends; *ended when the
    // statement ends here, *handled false when nothing was skipped.
    int takeSpace(bool* ended, bool* handled);
    int takeEmbedded(bool* ended);

    EngineContext* ctx_;
    const char* text_;
    int64_t length_;
    int64_t p_;
    char* dest_;
    int64_t capacity_;
    bool split_;
    int64_t* line_;
    bool closerEnds_;

    int64_t written_ = 0;
    // Start of the current part in dest_: 0 until an assignment is split, then the aligned start
    // of the right part.
    int64_t partStart_ = 0;
    int depth_ = 0;
    uint32_t squareBits_ = 0;  // bit d-1 set when the bracket at depth d is "["
    uint8_t quote_ = 0;        // the quote of the open string, 0 outside strings
    bool didSplit_ = false;
    int64_t leftLength_ = 0;
    int64_t targets_ = 0;
};

int StatementReader::run() {
    while (p_ < length_) {
        uint8_t c = at(p_);
        // Must come first: inside a string, brackets, separators, comment signs and markers are
        // plain bytes.
        if (quote_ != 0) {
            if (int err = takeString()) return err;
            continue;
        }
        if (c == '"' || c == '\'') {
            // The test uses the normalised output. In "[a 'x']" the blank has already become a
            // comma, so the quote opens a string, while in "a'" the last byte is a letter and the
            // quote is a transpose.
            bool transpose = c == '\'' && transposeFollows(last(), true);
            if (!transpose) quote_ = c;
            if (!put(c)) return kErrExprTooLarge;
            ++p_;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            if (depth_ >= kMaxBracketDepth) return kErrTooManyNestedPar;
            // The bit is set before the depth grows, so the bracket that becomes depth d owns bit
            // d-1, as innermostSquare expects.
            if (c == '[') squareBits_ |= 1u << depth_;
            ++depth_;
            if (!put(c)) return kErrExprTooLarge;
            ++p_;
            continue;
        }
        if (c == ')' || c == ']' || c == '}') {
            bool ended = false;
            if (int err = takeCloser(c, &ended)) return err;
            if (ended) break;
            continue;
        }
        if (c == ',' || c == ';') {
            if (depth_ == 0) break;
            if (int err = takeSeparator(c)) return err;
            continue;
        }
        if (mayBeSkipped(text_, length_, p_)) {
            bool ended = false;
            bool handled = false;
            if (int err = takeSpace(&ended, &handled)) return err;
            if (ended) break;
            // When nothing was skipped the byte is still unread and falls through to the tests
            // below. That is how an embedded-code marker beginning with "%" or "//" reaches
            // takeEmbedded.
            if (handled) continue;
        }
        if (c == '=' && split_ && !didSplit_ && depth_ == 0) {
            int previous = last();
            // The first "=" of "==" is recognised by looking ahead and the second by the byte
            // before it. In the same way "<=", ">=" and "~=" stay comparisons. An "=" with nothing
            // before it is copied as an ordinary byte.
            bool doubled = p_ + 1 < length_ && at(p_ + 1) == '=';
            if (previous >= 0 && previous != '<' && previous != '=' && previous != '>' &&
                previous != '~' && !doubled) {
                leftLength_ = written_;
                targets_ += 1;
                didSplit_ = true;
                // Rounds up to a multiple of 8: a left part of 3 bytes puts the right part at 8,
                // one of 8 bytes also at 8, one of 9 at 16. The gap is not written, so readers
                // must use the left length. The result may lie beyond the capacity, and the next
                // put then refuses.
                written_ = (written_ + 7) / 8 * 8;
                // From here last() is -1 until the right part has a byte, so a quote directly
                // behind "=" opens a string whatever the left part ended with.
                partStart_ = written_;
                ++p_;
                continue;
            }
        }
        if (c == '@' && p_ + 1 < length_ && at(p_ + 1) == '/') {
            // The sink writes through written_ itself, so the copied block counts as output at
            // once, and last() sees its final byte.
            BlockSink sink{dest_, capacity_, &written_};
            if (startsWith(text_, length_, p_ + 2, "base64", 6)) {
                if (int err = takeInlineData(ctx_, text_, length_, &p_, line_, sink)) return err;
                continue;
            }
            if (startsWith(text_, length_, p_ + 2, "text", 4)) {
                if (int err = takeTextBlock(text_, length_, &p_, line_, sink)) return err;
                continue;
            }
            return kErrBadInlineDataType;
        }
        if (openMarkerAt(ctx_, text_, length_, p_)) {
            bool ended = false;
            if (int err = takeEmbedded(&ended)) return err;
            if (ended) break;
            continue;
        }
        if (!put(c)) return kErrExprTooLarge;
        ++p_;
    }
    return 0;
}

int StatementReader::takeString() {
    uint8_t c = at(p_);
    // A string literal ends on its line: a line end inside it is an
    // unterminated string rather than the start of a longer one.
    if (isLineEnd(c)) return kErrUnterminatedString;
    // The backslash and the byte after it are copied as a pair, so an escaped quote does not close
    // the string.
    if (c == '\\') {
        if (!put(c)) return kErrExprTooLarge;
        ++p_;
        if (p_ < length_) {
            if (isLineEnd(at(p_))) return kErrUnterminatedString;
            if (!put(at(p_))) return kErrExprTooLarge;
            ++p_;
        }
        return 0;
    }
    if (!put(c)) return kErrExprTooLarge;
    ++p_;
    // A doubled quote needs no case of its own: in 'it''s' the second quote closes the string, and
    // the third, whose previous byte is a quote and so no transpose, opens it again. The bytes
    // come out unchanged.
    if (c == quote_) quote_ = 0;
    return 0;
}

int StatementReader::takeCloser(uint8_t c, bool* ended) {
    if (depth_ == 0) {
        // p_ is not advanced, so the ")" is left for the caller that opened the list.
        if (c == ')' && closerEnds_) {
            *ended = true;
            return 0;
        }
        return c == ')' ? kErrUnexpectedRightPar
                        : c == ']' ? kErrUnexpectedRightBracket : kErrUnexpectedRightBrace;
    }
    bool square = innermostSquare();
    if (c == ']' && !square) return kErrUnexpectedRightBracket;
    if (c != ']' && square) return c == ')' ? kErrUnexpectedRightPar : kErrUnexpectedRightBrace;
    // Drops a separator that has no element behind it: "[1,2;]" becomes "[1,2]". This also removes
    // the ";" that takeSpace wrote for a line end before the "]".
    if (c == ']' && (last() == ',' || last() == ';')) --written_;
    --depth_;
    // The depth has just been lowered, so it is now the index of the closed bracket's bit. A stale
    // bit would make a later "(" at this depth look like "[".
    squareBits_ &= ~(1u << depth_);
    if (!put(c)) return kErrExprTooLarge;
    ++p_;
    return 0;
}

int StatementReader::takeSeparator(uint8_t c) {
    if (countingTargets()) targets_ += 1;
    // With a "[" open, neighbouring separators merge into one, and ";" wins over ",". In "[1 ;2]"
    // the blank first wrote a comma, which the ";" then overwrites, giving "[1;2]".
    if (anySquareOpen()) {
        int previous = last();
        if (previous == ';') {
            ++p_;
            return 0;
        }
        if (previous == ',') {
            dest_[written_ - 1] = char(c);
            ++p_;
            return 0;
        }
    }
    if (!put(c)) return kErrExprTooLarge;
    ++p_;
    return 0;
}

int StatementReader::takeSpace(bool* ended, bool* handled) {
    // Saved because a line end outside brackets is only looked at here: the caller gets back the
    // position before the blanks and the line count that belongs to it.
    int64_t before = p_;
    int64_t lineBefore = line_ ? *line_ : 0;
    int r = skipBlanksAndComments(ctx_, text_, length_, &p_, 1, 0, line_);
    if (r == kSkipNothing) return 0;
    *handled = true;
    if (r == kSkipEnded) {
        if (depth_ == 0) {
            // The statement ends; what ended it stays for the caller.
            p_ = before;
            if (line_) *line_ = lineBefore;
            *ended = true;
            return 0;
        }
        int previous = last();
        if (innermostSquare()) {
            // A line end is a row separator unless one was just written or the matrix has only
            // been opened. So "[1 2", a line end and "3 4]" give "[1,2;3,4]".
            if (previous != ',' && previous != ';' && previous != '[') {
                if (!put(';')) return kErrExprTooLarge;
            }
            return 0;
        }
        // Inside "(" or "{" a line end only joins the lines; two operands
        // may not meet across it.
        if (previous >= 0 && isIdentifierChar(uint8_t(previous)) && p_ < length_ &&
            isIdentifierChar(at(p_))) {
            return kErrSyntaxErr;
        }
        return 0;
    }
    // Something skipped and the statement goes on.
    if (!innermostSquare()) {
        int previous = last();
        if (previous >= 0 && isIdentifierChar(uint8_t(previous)) && p_ < length_ &&
            isIdentifierChar(at(p_))) {
            return kErrSyntaxErr;
        }
        return 0;
    }
    // A blank before the closing bracket separates nothing.
    if (p_ < length_ && at(p_) == ']') return 0;
    // Blanks on both sides of an operator decide its role: "[a - b]" is one element, "[a-b]",
    // while "[a -b]" has two, "[a,-b]". In "[a b]" the run is empty, and since all blanks were
    // skipped no blank can follow it, so a comma is written.
    int64_t runEnd = p_;
    while (runEnd < length_ && isOperatorByte(at(runEnd))) ++runEnd;
    bool blankAfterRun = runEnd < length_ && isBlank(at(runEnd));
    if (!blankAfterRun) {
        // The blank separates two elements.
        int previous = last();
        if (previous != ',' && previous != ';' && previous != '[') {
            bool counting = countingTargets();
            if (!put(',')) return kErrExprTooLarge;
            if (counting) {
                targets_ += 1;
                // In "[a , b]=f" the comma just written stands for the one in the source, which is
                // stepped over so that takeSeparator does not count it a second time. When targets
                // are not counted it stays, and takeSeparator merges the two.
                if (p_ < length_ && at(p_) == ',') {
                    ++p_;
                    if (p_ >= length_) return kErrSyntaxErr;
                }
            }
        }
        return 0;
    }
    // A binary operator between blanks.
    while (p_ < runEnd) {
        if (!put(at(p_))) return kErrExprTooLarge;
        ++p_;
    }
    while (p_ < length_ && isBlank(at(p_))) ++p_;
    if (p_ >= length_) return kErrSyntaxErr;
    return 0;
}

int StatementReader::takeEmbedded(bool* ended) {
    // With the option set, embedded code begins a statement of its own. If something is already
    // written the current statement ends before the marker, which stays unread.
    if (written_ > 0 && ctx_->commentMarkerOption) {
        *ended = true;
        return 0;
    }
    int64_t open = markerLength(ctx_->commentOpenMarker);
    for (int64_t i = 0; i < open; ++i) {
        if (!put(at(p_))) return kErrExprTooLarge;
        ++p_;
    }
    int64_t close = markerLength(ctx_->commentCloseMarker);
    while (p_ < length_) {
        if (startsWith(text_, length_, p_, ctx_->commentCloseMarker, close)) {
            for (int64_t i = 0; i < close; ++i) {
                if (!put(at(p_))) return kErrExprTooLarge;
                ++p_;
            }
            break;
        }
        // Embedded code is copied byte for byte, blanks and line ends included, so it bypasses the
        // skipping routine and its line ends must be counted here. Without a close marker the copy
        // runs to the end of the text.
        countLineEndByte(text_, length_, p_, line_);
        if (!put(at(p_))) return kErrExprTooLarge;
        ++p_;
    }
    if (ctx_->commentMarkerOption) {
        // The suffix of the first builtin record named "?" that stands here:
        // its second string follows the NUL of its name.
        for (int64_t i = 0;; ++i) {
            const BuiltinRecord* record = getBuiltinRecord(ctx_, i);
            if (record == nullptr) break;
            if (record->name[0] != '?' || record->name[1] != '\0') continue;
            const char* suffix = record->name + 2;
            // The search for the end is bounded by the field: 2 bytes are taken by "?" and its
            // NUL, so at most sizeof(name) - 2 are left for the suffix.
            int64_t n = 0;
            while (n < int64_t(sizeof(record->name)) - 2 && suffix[n] != '\0') ++n;
            if (!startsWith(text_, length_, p_, suffix, n)) continue;
            for (int64_t k = 0; k < n; ++k) {
                if (!put(at(p_))) return kErrExprTooLarge;
                ++p_;
            }
            break;
        }
    }
    return 0;
}

}  // namespace

int readStatementTextUntil(EngineContext* ctx, const char* text, int64_t length,
                           int64_t* position, char* destination, int64_t capacity,
                           int64_t* outRightLength, int64_t* outTargetCount,
                           int64_t* outLeftLength, int64_t* lineCounter, uint8_t closerEnds) {
    // A non-null outTargetCount is what turns on the splitting at "=".
    StatementReader reader(ctx, text, length, *position, destination, capacity,
                           outTargetCount != nullptr, lineCounter, closerEnds != 0);
    int err = reader.run();
    *position = reader.position();
    // On an error the position already shows where reading stopped, while the three length and
    // count outputs keep their old values.
    if (err) return err;
    if (outRightLength) *outRightLength = reader.rightLength();
    if (outTargetCount) *outTargetCount = reader.targets();
    if (outLeftLength) *outLeftLength = reader.leftLength();
    return 0;
}

int readStatementText(EngineContext* ctx, const char* text, int64_t length, int64_t* position,
                      char* destination, int64_t capacity, int64_t* outRightLength,
                      int64_t* outTargetCount, int64_t* outLeftLength, int64_t* lineCounter) {
    return readStatementTextUntil(ctx, text, length, position, destination, capacity,
                                  outRightLength, outTargetCount, outLeftLength, lineCounter, 0);
}

// ---------------------------------------------------------------------------

int convertCommandSyntax(EngineContext* ctx, const char* text, int64_t length, int64_t* position,
                         char* destination, int64_t capacity, int64_t* outLength,
                         int64_t* lineCounter) {
    int64_t p = *position;
    int64_t written = 0;
    auto fail = [&](int code) {
        *position = p;
        return code;
    };
    auto put = [&](uint8_t c) {
        // The quotes, commas and brackets added by putText pass through here as well. With a
        // capacity of 12, 8 bytes can be written, and the ninth is refused with 4 free.
        if (capacity - written < kCommandRoom) return false;
        destination[written++] = char(c);
        return true;
    };
    auto putText = [&](const char* s) {
        for (; *s != '\0'; ++s) {
            if (!put(uint8_t(*s))) return false;
        }
        return true;
    };

    while (p < length && isIdentifierChar(byteAt(text, p))) {
        if (!put(byteAt(text, p))) return fail(kErrCompOutOfMemory);
        ++p;
    }
    bool anyArgument = false;
    bool quoted = false;
    while (p < length) {
        uint8_t c = byteAt(text, p);
        // Blanks and separators are part of a quoted argument, so this case precedes all others:
        // "disp 'a b' c" becomes "disp('a b','c')".
        if (quoted) {
            // A quoted argument ends on its line.
            if (isLineEnd(c)) return fail(kErrUnterminatedString);
            if (c == '\\' && p + 1 < length &&
                (byteAt(text, p + 1) == '\\' || byteAt(text, p + 1) == '\'')) {
                if (!put(c) || !put(byteAt(text, p + 1))) return fail(kErrCompOutOfMemory);
                p += 2;
                continue;
            }
            if (c == '\'') {
                if (p + 1 < length && byteAt(text, p + 1) == '\'') {
                    if (!put('\'') || !put('\'')) return fail(kErrCompOutOfMemory);
                    p += 2;
                    continue;
                }
                // The closing quote is not copied, since the "','" or "')" written later supplies
                // it, just as "('" supplied the opening one.
                quoted = false;
                ++p;
                continue;
            }
            if (!put(c)) return fail(kErrCompOutOfMemory);
            ++p;
            continue;
        }
        if (mayBeSkipped(text, length, p)) {
            int64_t before = p;
            int64_t lineBefore = lineCounter ? *lineCounter : 0;
            // Separators are on so that blanks before a ";" are seen as the end: "disp a ;" gives
            // "disp('a')" and not a second, empty argument.
            int r = skipBlanksAndComments(ctx, text, length, &p, 1, 1, lineCounter);
            if (r == kSkipEnded) {
                // The end of the statement stays for the caller.
                p = before;
                if (lineCounter) *lineCounter = lineBefore;
                break;
            }
            if (r == kSkipGoesOn) {
                if (!putText(anyArgument ? "','" : "('")) return fail(kErrCompOutOfMemory);
                anyArgument = true;
                if (p < length && byteAt(text, p) == '\'') {
                    quoted = true;
                    ++p;
                }
                continue;
            }
        }
        if (c == ',' || c == ';') break;
        // In an unquoted argument a quote or backslash is data and has to be escaped for the
        // generated literal: "disp it's" gives "disp('it\'s')".
        if (c == '\\' || c == '\'') {
            if (!put('\\')) return fail(kErrCompOutOfMemory);
        }
        if (!put(c)) return fail(kErrCompOutOfMemory);
        ++p;
    }
    if (quoted) return fail(kErrUnterminatedString);
    if (anyArgument && !putText("')")) return fail(kErrCompOutOfMemory);
    *position = p;
    if (outLength) *outLength = written;
    return 0;
}

// ---------------------------------------------------------------------------

bool scanStatementEnd(EngineContext* ctx, const char* text, int64_t length, int64_t* position,
                      int64_t* lineCounter) {
    const int64_t start = *position;
    int64_t p = start;
    // Only the nesting is counted. Kinds of brackets are not compared and no depth limit applies;
    // readStatementText reports such errors.
    int64_t depth = 0;
    while (p < length) {
        uint8_t c = byteAt(text, p);
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
            ++p;
            continue;
        }
        if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) break;
            --depth;
            ++p;
            continue;
        }
        if (c == ',' || c == ';') {
            if (depth == 0) break;
            ++p;
            continue;
        }
        if (c == '\'') {
            // Unlike StatementReader, which looks at its output, this looks at the source byte
            // itself, so a blank before the quote makes it open a string. The first byte of the
            // statement has no predecessor.
            int previous = p > start ? int(byteAt(text, p - 1)) : -1;
            ++p;
            if (transposeFollows(previous, false)) continue;
            while (p < length) {
                uint8_t s = byteAt(text, p);
                if (isLineEnd(s)) break;  // an unterminated string ends with its line
                // The escaped byte is skipped with its backslash, but never a line end, which must
                // still be seen to end the string.
                if (s == '\\' && p + 1 < length && !isLineEnd(byteAt(text, p + 1))) {
                    p += 2;
                    continue;
                }
                if (s == '\'') {
                    if (p + 1 < length && byteAt(text, p + 1) == '\'') {
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                ++p;
            }
            continue;
        }
        if (c == '@' && p + 1 < length && byteAt(text, p + 1) == '/') {
            BlockSink discard{nullptr, 0, nullptr};
            if (startsWith(text, length, p + 2, "base64", 6)) {
                takeInlineData(ctx, text, length, &p, lineCounter, discard);
                continue;
            }
            if (startsWith(text, length, p + 2, "text", 4)) {
                // The block is tried on a copy of the position, because takeTextBlock moves its
                // position and the line counter even when it fails.
                int64_t q = p;
                int64_t lineBefore = lineCounter ? *lineCounter : 0;
                if (takeTextBlock(text, length, &q, lineCounter, discard) == 0) {
                    p = q;
                } else {
                    // A malformed block is skipped as ordinary bytes.
                    if (lineCounter) *lineCounter = lineBefore;
                    p += 2;
                }
                continue;
            }
            // An unknown kind is no error here: only "@/" is passed, and the rest is scanned as
            // ordinary bytes.
            p += 2;
            continue;
        }
        if (openMarkerAt(ctx, text, length, p)) {
            // Matches the rule in takeEmbedded, with p > start in place of "something written", so
            // embedded code at the very start is scanned and later code ends the statement.
            if (ctx->commentMarkerOption && p > start) break;
            p += markerLength(ctx->commentOpenMarker);
            int64_t close = markerLength(ctx->commentCloseMarker);
            while (p < length && !startsWith(text, length, p, ctx->commentCloseMarker, close)) {
                countLineEndByte(text, length, p, lineCounter);
                ++p;
            }
            if (p < length) p += close;
            continue;
        }
        if (mayBeSkipped(text, length, p)) {
            int r = skipBlanksAndComments(ctx, text, length, &p, 1, 0, lineCounter);
            // The skip has already passed the line end and any blank lines and comments after it,
            // so the position is at the next thing to read. Inside brackets the scan goes on
            // across the line end.
            if (r == kSkipEnded && depth == 0) break;
            if (r != kSkipNothing) continue;
        }
        ++p;
    }
    *position = p;
    // False means that a separator or unmatched closer stands at the start itself. A caller that
    // loops over statements has to step over that byte, or it would stay there forever.
    return p != start || p >= length;
}

}  // namespace zem
