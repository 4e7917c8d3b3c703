#pragma once
// The statement parser: the first pass of the compiler. It reads a source
// text statement by statement, recognises the function header (or a
// "define" definition), the control keywords and the declarations, and
// writes one StatementRecord per statement into a caller-given area. It
// builds the table of local variable names and, for a function, fills its
// CodeHeader. Nesting of constructs is not checked here (the code
// generator does that); expressions are only normalised (lexer.h).

#include <cstdint>

#include "compiler/opcodes.h"
#include "engine/engine.h"

namespace zem {

// Kinds of statement records. No record has kind 2, 19 or above 23.
enum StatementKind : Word {
    kStmtSilent = 0,       // expression, assignment or command ending with ";"
    kStmtShown = 1,        // the same, its result displayed
    kStmtIf = 3,           // right: condition
    kStmtElseif = 4,       // right: condition
    kStmtElse = 5,
    kStmtEnd = 6,
    kStmtSwitch = 7,       // right: value
    kStmtCase = 8,         // right: value
    kStmtOtherwise = 9,
    kStmtFor = 10,         // left: loop variable (1 target); right: range
    kStmtWhile = 11,       // right: condition
    kStmtRepeat = 12,
    kStmtUntil = 13,       // right: condition
    kStmtBreak = 14,
    kStmtContinue = 15,
    kStmtParfor = 16,      // as kStmtFor
    kStmtSpmd = 17,
    kStmtReturn = 18,
    kStmtTry = 20,
    kStmtCatch = 21,       // left: catch variable (1 target) or empty (0)
    kStmtGlobal = 22,      // left: names separated by "," (targets = their number)
    kStmtPersistent = 23,  // as kStmtGlobal
};

// One record in the record area (64-bit words), followed by its left text
// and its right text, each padded to a multiple of 8 bytes. Texts are in
// the normalised form of readStatementText and are not NUL-terminated.
struct StatementRecord {
    Word kind;
    Word line;         // source line where the statement starts
    Word targets;      // assignment targets, 0 when none
    Word leftLength;   // bytes of the left text
    Word rightLength;  // bytes of the right text
};
static_assert(sizeof(StatementRecord) == 40, "StatementRecord is 5 words");

constexpr int64_t kStatementRecordWords = 5;

inline int64_t paddedWords(int64_t bytes) { return (bytes + 7) / 8; }

inline const StatementRecord* statementAt(const Word* records, int64_t position) {
    return reinterpret_cast<const StatementRecord*>(records + position);
}
inline const char* statementLeftText(const Word* records, int64_t position) {
    return reinterpret_cast<const char*>(records + position + kStatementRecordWords);
}
inline const char* statementRightText(const Word* records, int64_t position) {
    return reinterpret_cast<const char*>(records + position + kStatementRecordWords +
                                         paddedWords(records[position + 3]));
}
// Words of the record at position, texts included: the next record
// starts this many words later.
inline int64_t statementWords(const Word* records, int64_t position) {
    return kStatementRecordWords + paddedWords(records[position + 3]) +
           paddedWords(records[position + 4]);
}

// Function index values that are not functions of the table.
constexpr int64_t kParseFragment = -1;   // command line, eval string
constexpr int64_t kParseCodeValue = -3;  // code value

// Parses text into statement records.
//
//  records, recordCapacity  the record area (words); *recordPosition is the
//                           number of words used, in and out.
//  stopAtHeader             a "function" or "define" that cannot be taken
//                           ends the parse successfully instead of failing.
//  header, headerRoom       the CodeHeader to fill (function mode) and the
//                           room for it in code units u: a function holds at
//                           most floor(u / 17) - 5 variables.
//  outHeaderLength          5 + nargin + 16 x variable count in function
//                           mode (where the code starts), 0 otherwise.
//  variableNames, variableCount, variableCapacity
//                           a fragment's variable table (32-byte names):
//                           new assignment targets are appended. With a
//                           capacity of 0 only existing names may be
//                           assigned (196 otherwise).
//  functionIndex            kParseFragment, kParseCodeValue, or the index
//                           of the function being compiled (0 or more),
//                           which switches on function mode: a header is
//                           expected and the function's own name table is
//                           built, behind the header's input slots.
//  skipDefinitions          function definitions and "define" statements
//                           in the text are skipped.
//  firstLine                the line number of the text's first line.
//
// "_pragma line N" makes the pragma's own line N, so that the line after it
// is N + 1; it is honoured everywhere, also inside skipped definitions.
//
// Returns 0 or an error code; on error the records and the header are
// partly written, and with a call frame the statement's line is stored as
// the error line and in the frame (with the function index).
int parseStatements(EngineContext* ctx, Word* records, int64_t recordCapacity,
                    int64_t* recordPosition, const char* text, int64_t length,
                    uint8_t stopAtHeader, CodeHeader* header, int64_t headerRoom,
                    int64_t* outHeaderLength, char* variableNames, int64_t* variableCount,
                    int64_t variableCapacity, int64_t functionIndex, uint8_t skipDefinitions,
                    int64_t firstLine);

}  // namespace zem
