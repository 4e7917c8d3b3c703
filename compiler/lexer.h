#pragma once
// The compiler's lexical layer: small routines that step over blanks,
// comments, continuations and line ends, recognise keywords and names, and
// copy one statement into a normalised form that the expression compiler
// reads without caring for layout.
//
// Source text is UTF-8 bytes and is never NUL-terminated: every routine
// takes the text, its length and a position (a byte index, read and
// advanced in place). A line counter, when given (it may be null), is
// increased once for every line end passed: "\n", "\r\n" or a lone "\r".
//
// Identifier characters are the ASCII letters, the digits and "_"; bytes of
// 128 and above never are. A name starts with a letter or "_".
//
// Results that are error codes are 0 on success or an engine error code
// (engine/errors.h). The errors said to be "raised" also get their detailed
// message (the offending name) through raiseErrorDetailed.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Bytes of one entry of a name table: NUL-padded, a 32-character name has
// no NUL.
constexpr int64_t kNameEntryBytes = 32;

// Name kinds reported by parseNameList.
enum NameKind : int64_t {
    kNameOrdinary = 0,
    kNameVarargin = 1,
    kNameNamedargin = 2,
    kNameVarargout = 3,
};

// Answers of skipBlanksAndComments.
enum SkipResult : int {
    kSkipNothing = 0,    // nothing skipped
    kSkipGoesOn = 1,     // something skipped, the statement goes on
    kSkipEnded = 2,      // a line end, a separator or the end of the text
};

inline bool isIdentifierChar(uint8_t c) {
    return (c >= '0' && c <= '9') || c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
inline bool isNameStart(uint8_t c) {
    return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Steps over blanks and tabs, comments ("%" or "//" to the end of the line,
// "/*" to "*/", with comments set), "..." continuations (to the end of the
// line and the white space after it), line ends and, with separators set,
// "," and ";". Answers kSkipNothing, kSkipGoesOn or kSkipEnded (a line end
// or separator was passed, or the text ended). With the context's embedded
// code open marker set, a "%" or "//" that begins that marker is no comment.
int skipBlanksAndComments(EngineContext* ctx, const char* text, int64_t length, int64_t* position,
                          uint8_t comments, uint8_t separators, int64_t* lineCounter);

// True when the NUL-terminated keyword stands at the position as a whole
// word (the byte after it is no identifier character, or the text ends);
// the position then moves behind it. Case-sensitive.
bool matchKeyword(const char* text, int64_t length, int64_t* position, const char* keyword);

// Reads one name at the position into a table of 32-byte names with *count
// entries used of capacity. With tildeAllowed a "~" is skipped and gives
// index -1. A name already in the table gives its index (205 when
// reuseIsError); a new one is appended. outIndex and outKind may be null;
// the kind (varargin, namedargin, varargout as whole words) is reported for
// every name read. Errors: 169 no name start, 196 null table, 213 (raised)
// name longer than 32 characters, 196 (raised) capacity below 1, 188 table
// full, 205 reused name.
int parseNameList(const char* text, int64_t length, int64_t* position, char* names,
                  int64_t* count, int64_t capacity, uint8_t reuseIsError, uint8_t tildeAllowed,
                  int64_t* outIndex, int64_t* outKind, EngineContext* ctx);

// Copies one statement from the position into destination (capacity bytes)
// in normalised form: blanks and comments dropped, element separators of
// matrices made explicit, text blocks turned into string literals. The
// statement ends (without consuming it) at a "," or ";" outside brackets,
// or at a line end outside brackets; the position is then left before the
// blanks, comments and line end that end it.
//
// With outTargetCount given, an assignment is split: the left part is
// written first, the right part at the next multiple of 8 bytes; the
// outputs are the right length, the left length (0 without assignment) and
// the number of targets (0 without assignment). Without it "=" is an
// ordinary byte and only the right length is set. outLeftLength may be
// null.
//
// Errors: 150 syntax, 174/175/176 unbalanced closers, 162 unknown inline
// data kind, 189 destination full, 190 more than 30 nested brackets, 6 no
// room for inline data or a text block.
int readStatementText(EngineContext* ctx, const char* text, int64_t length, int64_t* position,
                      char* destination, int64_t capacity, int64_t* outRightLength,
                      int64_t* outTargetCount, int64_t* outLeftLength, int64_t* lineCounter);

// As readStatementText, where an unmatched ")" also ends the statement
// (not consumed) instead of being an error when closerEnds is set. Used for
// default values in a function header's input list.
int readStatementTextUntil(EngineContext* ctx, const char* text, int64_t length,
                           int64_t* position, char* destination, int64_t capacity,
                           int64_t* outRightLength, int64_t* outTargetCount,
                           int64_t* outLeftLength, int64_t* lineCounter, uint8_t closerEnds);

// Turns a command ("format long", "disp a b") into call text
// ("format('long')", "disp('a','b')"); a word alone stays as it is. The
// arguments end at "," or ";" (not consumed) or at a line end or the end of
// the text (the position is then left before the blanks, comments and line
// end). Errors: 186 destination full (5 bytes of room are needed before
// each byte), 170 unterminated quoted argument.
int convertCommandSyntax(EngineContext* ctx, const char* text, int64_t length, int64_t* position,
                         char* destination, int64_t capacity, int64_t* outLength,
                         int64_t* lineCounter);

// Moves the position over one statement without copying it: to a "," or
// ";" outside brackets, to an unmatched closing bracket (neither consumed)
// or past a line end outside brackets. True when the position moved, and
// always at the end of the text.
bool scanStatementEnd(EngineContext* ctx, const char* text, int64_t length, int64_t* position,
                      int64_t* lineCounter);

}  // namespace zem
