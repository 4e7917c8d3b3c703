// The statement parser: statement records, the function header, the local
// variable table.

#include "compiler/parser.h"

#include <cstring>
#include <iterator>

#include "compiler/lexer.h"
#include "engine/raise.h"

namespace zem {

namespace {

// The cast makes bytes of 128 and above compare as large positive numbers even where char is
// signed; isCommand tests for them.
inline uint8_t byteAt(const char* text, int64_t i) { return static_cast<uint8_t>(text[i]); }
inline bool isBlank(uint8_t c) { return c == ' ' || c == '\t'; }
inline bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool isLineEnd(uint8_t c) { return c == '\n' || c == '\r'; }

// Largest variable count a header can record.
constexpr int64_t kMaxVariables = 32767;
// Largest line number a pragma may set (kept far from overflow).
constexpr int64_t kMaxPragmaLine = int64_t(1) << 40;

// Skips an index, a field or a quoted string inside an assignment target:
// from an opening bracket at p to behind its closer.
int64_t skipBracketed(const char* s, int64_t n, int64_t p) {
    // One counter serves all three bracket kinds, so the kinds need not match. Without a closer
    // the result is n, which ends the caller's loop.
    int depth = 0;
    int previous = -1;
    while (p < n) {
        uint8_t c = byteAt(s, p);
        // A quote behind an identifier character, ".", ")" or "]" is a transpose; elsewhere it
        // opens a string. In "(a')" the quote follows "a" and is passed over, and the ")" brings
        // depth to 0, giving 4. In "(')')" it follows "(", so the quoted ")" is not counted.
        bool transpose = c == '\'' && previous >= 0 &&
                         (isIdentifierChar(uint8_t(previous)) || previous == '.' ||
                          previous == ')' || previous == ']');
        if ((c == '\'' && !transpose) || c == '"') {
            ++p;
            while (p < n) {
                uint8_t q = byteAt(s, p);
                // A backslash takes the next byte with it, so an escaped quote does not end the
                // string. At the end of the text p may pass n by one; both loops then stop and n
                // is returned.
                if (q == '\\') {
                    p += 2;
                    continue;
                }
                ++p;
                if (q == c) break;
            }
            // With a quote as the previous byte, a quote that follows directly opens a string
            // again. A doubled quote, as in 'a''b', is thus read as two adjoining strings and
            // skipped to the same end.
            previous = c;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
            if (depth <= 0) return p + 1;
        }
        previous = c;
        ++p;
    }
    return n;
}

// Makes one pass over a text. run() finds each statement's first word and calls the matching
// method, which writes its text into the free record area, closes the record with finishRecord
// and, for assignment targets, calls walkTargets to enter the names in the variable table. That
// table is the caller's for a fragment, or lies in the header's room in function mode, where the
// header must be read before any body statement and finish() packs the result. Position, line and
// block count are never reset, so an object serves for one run.
class Parser {
public:
    // recordPosition and variableCount point to the caller's own counters and are advanced in
    // place: new records follow those already there, and names join those already in a fragment's
    // table. Nothing winds them back when the parse fails.
    Parser(EngineContext* ctx, Word* records, int64_t recordCapacity, int64_t* recordPosition,
           const char* text, int64_t length, uint8_t stopAtHeader, CodeHeader* header,
           int64_t headerRoom, char* variableNames, int64_t* variableCount,
           int64_t variableCapacity, int64_t functionIndex, uint8_t skipDefinitions,
           int64_t firstLine)
        : ctx_(ctx), records_(records), recordCapacity_(recordCapacity),
          recordPosition_(recordPosition), text_(text), length_(length),
          stopAtHeader_(stopAtHeader != 0), header_(header), headerRoom_(headerRoom),
          fragmentNames_(variableNames), fragmentCount_(variableCount),
          fragmentCapacity_(variableCapacity), functionIndex_(functionIndex),
          skipDefinitions_(skipDefinitions != 0), line_(firstLine), statementLine_(firstLine) {}

    // Returns 0 or the first error met; nothing behind the failing statement is read. A non-zero
    // answer from the compile hook ends the parse in the same way.
    int run();
    int64_t headerLength() const { return headerLength_; }
    int64_t statementLine() const { return statementLine_; }

private:
    uint8_t at(int64_t i) const { return byteAt(text_, i); }
    // The two excluded values mark texts without a header. With any other index the text must
    // bring its own header and names are kept in the header's room.
    bool functionMode() const {
        return functionIndex_ != kParseFragment && functionIndex_ != kParseCodeValue;
    }

    // Statement ends (a line end, the end of the text, "," or ";") after
    // blanks and comments at p; nothing is consumed.
    bool statementEndsAt(int64_t p) const;
    // Skips blanks and comments (no separators) at the position, counting
    // lines; true when the statement ended (line end passed, text ended,
    // or "," or ";" next).
    bool skipInStatement();
    bool endsWithSemicolon(int64_t p) const;

    // Records.
    int beginRecord();
    // Place for the texts of the record about to be written. It moves as soon as finishRecord
    // advances the position, so ask for it anew for each record.
    char* recordText() { return reinterpret_cast<char*>(records_ + *recordPosition_ + kStatementRecordWords); }
    // Counted in bytes, at 8 to a word, behind the fixed head. Call beginRecord first: without
    // room for the head the result is negative.
    int64_t recordTextRoom() const {
        return (recordCapacity_ - *recordPosition_ - kStatementRecordWords) * 8;
    }
    void finishRecord(Word kind, Word line, Word targets, int64_t left, int64_t right);

    // Variable tables.
    char* names() { return functionMode() ? functionNames_ : fragmentNames_; }
    int64_t* count() { return functionMode() ? &functionCount_ : fragmentCount_; }
    int64_t capacity() const { return functionMode() ? functionCapacity_ : fragmentCapacity_; }
    // Reads a name at *p of text s into the table.
    int addVariable(const char* s, int64_t n, int64_t* p, uint8_t reuseIsError, int64_t* outIndex,
                    int64_t* outKind);
    // Needs a finished record: it reads the left text and its length back from recordStart.
    // Callers save the position before finishRecord moves it.
    int walkTargets(int64_t recordStart);

    // Statements.
    int onFunction();
    int readHeader();
    int readOutputList();
    int readFunctionName();
    int readInputList();
    int writeDefaultValue(int64_t nameStart, int64_t nameLength);
    int skipDefinition();
    int onDefine();
    int onPragma();
    int onControl(Word kind);
    int onLoop(Word kind);
    int onCatch();
    int onDeclaration(Word kind);
    int onSimple(Word kind, bool mustEnd);
    int onExpression();
    bool isCommand(int64_t p) const;

    int finish();
    // Passes an event to the compile hook; 0 means go on, and callers return any other answer as
    // their own result.
    int report(int64_t event, const char* text, int64_t length);

    EngineContext* ctx_;
    Word* records_;
    // Counted in words, as is *recordPosition_.
    int64_t recordCapacity_;
    int64_t* recordPosition_;
    const char* text_;
    int64_t length_;
    bool stopAtHeader_;
    CodeHeader* header_;
    // Counted in 16-bit units, as are slotLimit_ and headerLength_.
    int64_t headerRoom_;
    char* fragmentNames_;
    int64_t* fragmentCount_;
    int64_t fragmentCapacity_;
    int64_t functionIndex_;
    bool skipDefinitions_;

    int64_t pos_ = 0;
    int64_t line_;
    // Line on which the current statement began. Records and error reports use it because line_
    // may already be further on when a statement spans several lines.
    int64_t statementLine_;
    bool stop_ = false;
    // Set by the first finished record. From then on "function" or "define" can no longer be the
    // header of this text.
    bool anyRecord_ = false;
    // Blocks opened by control keywords and not yet closed: an "end" when
    // none is open closes the function itself.
    int64_t openBlocks_ = 0;

    // Function mode.
    bool headerRead_ = false;
    // The header came from "define". An "end" then does not close the function, and a ";" does not
    // silence the value.
    bool definition_ = false;
    int16_t flags_ = 0;
    int64_t nargin_ = 0;
    int64_t nargout_ = 0;
    int64_t headerLine_ = 0;
    int64_t nameStart_ = 0;
    int64_t nameLength_ = 0;
    // Points into the header's own room, not to separate memory; finish() moves the entries to
    // their final place.
    char* functionNames_ = nullptr;
    int64_t functionCount_ = 0;
    int64_t functionCapacity_ = 0;
    int64_t slotLimit_ = 0;  // input slots must stay below this unit
    int64_t headerLength_ = 0;
};

bool Parser::statementEndsAt(int64_t p) const {
    int r = skipBlanksAndComments(ctx_, text_, length_, &p, 1, 0, nullptr);
    // The kSkipEnded test comes first so that no byte is read where the text has ended.
    return r == kSkipEnded || at(p) == ',' || at(p) == ';';
}

bool Parser::skipInStatement() {
    int r = skipBlanksAndComments(ctx_, text_, length_, &pos_, 1, 0, &line_);
    return r == kSkipEnded || at(pos_) == ',' || at(pos_) == ';';
}

bool Parser::endsWithSemicolon(int64_t p) const {
    int r = skipBlanksAndComments(ctx_, text_, length_, &p, 1, 0, nullptr);
    return r != kSkipEnded && p < length_ && at(p) == ';';
}

// Checks room for the fixed head only and changes nothing, so giving up after it leaves no trace.
// Room for the texts is checked against recordTextRoom by whatever writes them.
int Parser::beginRecord() {
    if (recordCapacity_ - *recordPosition_ < kStatementRecordWords) return kErrCompOutOfMemory;
    return 0;
}

// Called last, when the texts already stand behind the head. left and right are lengths in bytes,
// and the position moves over both in padded words. There is no check of room here: beginRecord
// and the text writers must have made sure of it.
void Parser::finishRecord(Word kind, Word line, Word targets, int64_t left, int64_t right) {
    Word* r = records_ + *recordPosition_;
    r[0] = kind;
    r[1] = line;
    r[2] = targets;
    r[3] = left;
    r[4] = right;
    *recordPosition_ += kStatementRecordWords + paddedWords(left) + paddedWords(right);
    anyRecord_ = true;
}

int Parser::addVariable(const char* s, int64_t n, int64_t* p, uint8_t reuseIsError,
                        int64_t* outIndex, int64_t* outKind) {
    // A fragment may come without a name table. No variable can then exist, so a well-formed name
    // is reported as not found, after the checks of its first character and its length.
    if (names() == nullptr || count() == nullptr) {
        if (*p >= n || !isNameStart(byteAt(s, *p))) return kErrBadVarName;
        int64_t end = *p;
        while (end < n && isIdentifierChar(byteAt(s, end))) ++end;
        if (end - *p > kMaxNameLength) {
            return raiseErrorDetailed(ctx_, kErrNameTooLong, -1, 0, end - *p, s + *p);
        }
        return raiseErrorDetailed(ctx_, kErrVarNotFound, -1, 0, end - *p, s + *p);
    }
    return parseNameList(s, n, p, names(), count(), capacity(), reuseIsError, 0, outIndex, outKind,
                         ctx_);
}

// The left text of an assignment: "[" or "(" skipped, then targets separated
// by ",", each "~" or a name followed by its indices and fields.
int Parser::walkTargets(int64_t recordStart) {
    // The text comes from the finished record, not from the source, so the record must be complete
    // before this runs.
    const char* s = statementLeftText(records_, recordStart);
    int64_t n = records_[recordStart + 3];
    int64_t p = 0;
    // The opening bracket is only stepped over; the matching closer ends the walk further down.
    if (n > 0 && (s[0] == '[' || s[0] == '(')) ++p;
    while (p < n) {
        uint8_t c = byteAt(s, p);
        if (c == ',') {
            ++p;
            continue;
        }
        if (c == ']' || c == ')') break;
        if (c == '~') {
            ++p;
            continue;
        }
        if (!isNameStart(c)) return kErrBadVarName;
        int64_t index = 0;
        if (int err = addVariable(s, n, &p, 0, &index, nullptr)) return err;
        // Runs from behind a target's name to the next comma outside brackets, so names used as
        // indices are not entered as targets. "[a(i,j).b,c]" enters a, skips "(i,j)" and ".b",
        // stops at the comma and then enters c; i and j are left alone.
        while (p < n) {
            uint8_t d = byteAt(s, p);
            if (d == '(' || d == '{' || d == '[') {
                p = skipBracketed(s, n, p);
                continue;
            }
            // Field names are no variables and are passed over. If a bracket follows the dot, no
            // identifier is consumed and the next turn skips the bracket.
            if (d == '.') {
                ++p;
                while (p < n && isIdentifierChar(byteAt(s, p))) ++p;
                continue;
            }
            if (d == ',') break;
            if (d == ']' || d == ')') {
                // Setting p to n ends the outer loop as well, since the closer ends the whole
                // target list.
                p = n;
                break;
            }
            ++p;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------

int Parser::run() {
    if (functionMode()) {
        if (header_ == nullptr || headerRoom_ < kCodeHeaderUnits) return kErrCodeOverflow;
        // Sets how many names the header's room may hold: 1700 units give 1700 / 17 - 5 = 95. The
        // cap keeps the count within the header's 16-bit field, and a very small room gives 0
        // instead of a negative number.
        int64_t cap = headerRoom_ / 17 - 5;
        if (cap > kMaxVariables) cap = kMaxVariables;
        if (cap < 0) cap = 0;
        functionCapacity_ = cap;
        // The names are gathered at the end of the header's room and moved
        // behind the input slots once the parse is complete.
        int64_t namesUnit = headerRoom_ - kCodeNameUnits * cap;
        // namesUnit counts 16-bit units, hence the factor 2 for a char pointer.
        functionNames_ = reinterpret_cast<char*>(header_) + 2 * namesUnit;
        // Input slots grow upwards from the header while the names already stand at the end of the
        // room. This limit keeps a slot from overwriting a name.
        slotLimit_ = namesUnit;
    }
    while (!stop_) {
        skipBlanksAndComments(ctx_, text_, length_, &pos_, 1, 1, &line_);
        if (pos_ >= length_) break;
        // Taken after the skip and before any of the statement is read, so a record carries the
        // line of its first word.
        statementLine_ = line_;
        ctx_->errorLine = line_;

        // pos_ takes over p only after a match, so an unmatched statement reaches onExpression
        // from its first byte. p is handed from test to test, which relies on a failed match
        // leaving it alone.
        int64_t p = pos_;
        int err = 0;
        if (matchKeyword(text_, length_, &p, "function")) {
            pos_ = p;
            err = onFunction();
        } else if (matchKeyword(text_, length_, &p, "endfunction")) {
            pos_ = p;
            if (!functionMode()) return kErrUnexpectedEndFunction;
            if (!statementEndsAt(pos_)) return kErrSyntaxErr;
            // Ends the loop without a record; text behind "endfunction" is not looked at.
            stop_ = true;
        } else if (matchKeyword(text_, length_, &p, "define")) {
            pos_ = p;
            err = onDefine();
        } else if (matchKeyword(text_, length_, &p, "_pragma")) {
            pos_ = p;
            err = onPragma();
        } else if (functionMode() && !headerRead_) {
            // "function", "endfunction", "define" and "_pragma" are tested before this, so only
            // they may stand ahead of the header. Keep any body keyword below this branch.
            return kErrExpectedFunHeader;
        } else if (matchKeyword(text_, length_, &p, "use") ||
                   matchKeyword(text_, length_, &p, "useifexists")) {
            // Libraries are loaded before compiling.
            pos_ = p;
            while (pos_ < length_ && !isLineEnd(at(pos_)) && at(pos_) != ';') ++pos_;
        } else if (matchKeyword(text_, length_, &p, "include") ||
                   matchKeyword(text_, length_, &p, "includeifexists")) {
            return kErrIncludeNotPermitted;
        } else if (matchKeyword(text_, length_, &p, "public") ||
                   matchKeyword(text_, length_, &p, "private") ||
                   matchKeyword(text_, length_, &p, "hideimplementation")) {
            // Only the word itself is dropped. In "private function f" the next turn finds
            // "function" and reads the header as usual.
            pos_ = p;
        } else if (matchKeyword(text_, length_, &p, "if")) {
            pos_ = p;
            // The count serves only to tell what a later "end" closes, so "elseif", "else", "case"
            // and "catch" leave it unchanged.
            ++openBlocks_;
            err = onControl(kStmtIf);
        } else if (matchKeyword(text_, length_, &p, "elseif")) {
            pos_ = p;
            err = onControl(kStmtElseif);
        } else if (matchKeyword(text_, length_, &p, "else")) {
            pos_ = p;
            err = onSimple(kStmtElse, false);
        } else if (matchKeyword(text_, length_, &p, "end")) {
            pos_ = p;
            // In "function f, if x, y, end, end" the "if" raises the count to 1, the first "end"
            // brings it back to 0 and gets a record, and the second finds 0 and stops the parse
            // without one.
            if (openBlocks_ == 0 && functionMode() && headerRead_ && !definition_) {
                // "end" closes the function as "endfunction" does.
                if (!statementEndsAt(pos_)) return kErrUnexpectedExpr;
                stop_ = true;
            } else {
                // A surplus "end" is still recorded, but the count never falls below 0.
                if (openBlocks_ > 0) --openBlocks_;
                err = onSimple(kStmtEnd, true);
            }
        } else if (matchKeyword(text_, length_, &p, "switch")) {
            pos_ = p;
            ++openBlocks_;
            err = onControl(kStmtSwitch);
        } else if (matchKeyword(text_, length_, &p, "case")) {
            pos_ = p;
            err = onControl(kStmtCase);
        } else if (matchKeyword(text_, length_, &p, "otherwise")) {
            pos_ = p;
            err = onSimple(kStmtOtherwise, false);
        } else if (matchKeyword(text_, length_, &p, "while")) {
            pos_ = p;
            ++openBlocks_;
            err = onControl(kStmtWhile);
        } else if (matchKeyword(text_, length_, &p, "break")) {
            pos_ = p;
            err = onSimple(kStmtBreak, true);
        } else if (matchKeyword(text_, length_, &p, "continue")) {
            pos_ = p;
            err = onSimple(kStmtContinue, true);
        } else if (matchKeyword(text_, length_, &p, "for")) {
            pos_ = p;
            ++openBlocks_;
            err = onLoop(kStmtFor);
        } else if (matchKeyword(text_, length_, &p, "parfor")) {
            pos_ = p;
            ++openBlocks_;
            err = onLoop(kStmtParfor);
        } else if (matchKeyword(text_, length_, &p, "repeat")) {
            pos_ = p;
            ++openBlocks_;
            err = onSimple(kStmtRepeat, false);
        } else if (matchKeyword(text_, length_, &p, "until")) {
            pos_ = p;
            // "until" closes its "repeat" by itself, without an "end", so the count goes down
            // here.
            if (openBlocks_ > 0) --openBlocks_;
            err = onControl(kStmtUntil);
        } else if (matchKeyword(text_, length_, &p, "spmd")) {
            pos_ = p;
            ++openBlocks_;
            err = onSimple(kStmtSpmd, true);
        } else if (matchKeyword(text_, length_, &p, "return")) {
            pos_ = p;
            err = onSimple(kStmtReturn, true);
        } else if (matchKeyword(text_, length_, &p, "try")) {
            pos_ = p;
            ++openBlocks_;
            err = onSimple(kStmtTry, false);
        } else if (matchKeyword(text_, length_, &p, "catch")) {
            pos_ = p;
            err = onCatch();
        } else if (matchKeyword(text_, length_, &p, "global")) {
            pos_ = p;
            err = onDeclaration(kStmtGlobal);
        } else if (matchKeyword(text_, length_, &p, "persistent")) {
            pos_ = p;
            err = onDeclaration(kStmtPersistent);
        } else {
            err = onExpression();
        }
        if (err) return err;
    }
    return finish();
}

// ---------------------------------------------------------------------------
// Function header

int Parser::onFunction() {
    // The order matters: skipping comes before everything else, then a "function" that opens the
    // text is its header. A later one ends the text without an error if stopAtHeader_ is set, and
    // is an error otherwise.
    if (skipDefinitions_) return skipDefinition();
    if (functionMode() && !headerRead_ && !anyRecord_) return readHeader();
    if (stopAtHeader_) {
        stop_ = true;
        return 0;
    }
    return kErrUnexpectedFunHeader;
}

int Parser::skipDefinition() {
    // The rest of the header statement, then statement by statement up to
    // "endfunction", or up to an "end" that closes more blocks than the
    // function opened. Line pragmas still count.
    static const char* const kOpeners[] = {"if", "switch", "while", "for", "parfor", "spmd"};
    // These may be followed by another statement on the same line.
    static const char* const kOpenersWithStatement[] = {"try", "repeat"};
    static const char* const kWithStatement[] = {"else", "otherwise"};
    int64_t open = 0;
    if (!scanStatementEnd(ctx_, text_, length_, &pos_, &line_)) ++pos_;
    for (;;) {
        skipBlanksAndComments(ctx_, text_, length_, &pos_, 1, 1, &line_);
        // A definition that runs to the end of the text without a closing word is accepted.
        if (pos_ >= length_) return 0;
        int64_t p = pos_;
        if (matchKeyword(text_, length_, &p, "endfunction")) {
            pos_ = p;
            return 0;
        }
        if (matchKeyword(text_, length_, &p, "_pragma")) {
            statementLine_ = line_;
            pos_ = p;
            if (int err = onPragma()) return err;
            continue;
        }
        // Each word is tried from pos_ with a fresh q, and p changes only on a match. The branches
        // that step over just the keyword depend on that.
        auto starts = [&](const char* const* words, size_t count) {
            for (size_t k = 0; k < count; ++k) {
                int64_t q = pos_;
                if (matchKeyword(text_, length_, &q, words[k])) {
                    p = q;
                    return true;
                }
            }
            return false;
        };
        if (matchKeyword(text_, length_, &p, "end")) {
            // Every opener raised the count, so an "end" that finds 0 belongs to the function
            // itself.
            if (open == 0) {
                pos_ = p;
                return 0;
            }
            --open;
        } else if (matchKeyword(text_, length_, &p, "until")) {
            if (open > 0) --open;
        } else if (starts(kOpeners, std::size(kOpeners))) {
            ++open;
        } else if (starts(kOpenersWithStatement, std::size(kOpenersWithStatement))) {
            ++open;
            // Only the keyword is passed, so a statement behind it on the same line is examined in
            // its turn. In "try if x" the "if" must be counted too, or its "end" would be taken
            // for that of "try".
            pos_ = p;
            continue;
        } else if (starts(kWithStatement, std::size(kWithStatement))) {
            pos_ = p;
            continue;
        }
        // A stray closing bracket ends no statement; step over it.
        if (!scanStatementEnd(ctx_, text_, length_, &pos_, &line_)) ++pos_;
    }
}

// Accepts "function f", "function y = f(x)" and "function [a,b] = f(x)". Outputs are read first
// and so take the first slots of the variable table, which finish() relies on when it reports
// them.
int Parser::readHeader() {
    headerLine_ = statementLine_;
    if (skipInStatement()) return kErrMissingFunName;
    uint8_t c = at(pos_);
    if (c == '[' || c == '(') {
        if (int err = readOutputList()) return err;
        if (skipInStatement() || at(pos_) != '=') return kErrBadFunHeader;
        ++pos_;
    } else {
        if (!isNameStart(c)) return kErrBadVarName;
        int64_t end = pos_;
        while (end < length_ && isIdentifierChar(at(end))) ++end;
        // The first name may be the output or the function itself; a single "=" behind it decides,
        // and "==" does not count. The look ahead works on copies, so pos_ and line_ still stand
        // at the name if it is the function's.
        int64_t q = end;
        int64_t lineAfter = line_;
        int r = skipBlanksAndComments(ctx_, text_, length_, &q, 1, 0, &lineAfter);
        bool isOutput = r != kSkipEnded && at(q) == '=' && !(q + 1 < length_ && at(q + 1) == '=');
        if (isOutput) {
            int64_t index = 0;
            int64_t kind = kNameOrdinary;
            if (int err = addVariable(text_, length_, &pos_, 1, &index, &kind)) return err;
            if (kind == kNameVarargin) return kErrMisplacedVarargin;
            if (kind == kNameNamedargin) return kErrMisplacedNamedargin;
            if (kind == kNameVarargout) flags_ |= kCodeVarargout;
            nargout_ = 1;
            pos_ = q + 1;
            // The look ahead may have crossed lines; their count is taken over only now that its
            // position is used.
            line_ = lineAfter;
        }
    }
    if (int err = readFunctionName()) return err;

    headerRead_ = true;
    // A header that ends behind the name has no input list and leaves nargin_ at 0.
    if (!statementEndsAt(pos_)) {
        skipInStatement();
        if (at(pos_) != '(') return kErrBadFunHeader;
        ++pos_;
        if (int err = readInputList()) return err;
    }
    // finish() writes these fields again, then with the real variable count.
    header_->flags = flags_;
    header_->variableCount = 0;
    header_->nargin = int16_t(nargin_);
    header_->nargout = int16_t(nargout_);
    header_->line = int16_t(headerLine_);
    return 0;
}

int Parser::readOutputList() {
    ++pos_;  // "[" or "("
    bool first = true;
    for (;;) {
        if (skipBlanksAndComments(ctx_, text_, length_, &pos_, 1, 0, &line_) == kSkipEnded) {
            return kErrBadFunHeader;
        }
        uint8_t c = at(pos_);
        // An empty list is accepted only directly behind the opening bracket. In "[a,]" first is
        // already false, so the "]" is refused as a bad name.
        if (first && (c == ']' || c == ')')) {
            ++pos_;
            return 0;
        }
        first = false;
        bool varargout = false;
        if (c == '~') {
            // An ignored output gets no slot and is not counted in nargout_, so the slots below
            // nargout_ all belong to named outputs.
            ++pos_;
        } else if (isNameStart(c)) {
            int64_t index = 0;
            int64_t kind = kNameOrdinary;
            if (int err = addVariable(text_, length_, &pos_, 1, &index, &kind)) return err;
            if (kind == kNameVarargin) return kErrMisplacedVarargin;
            if (kind == kNameNamedargin) return kErrMisplacedNamedargin;
            varargout = kind == kNameVarargout;
            ++nargout_;
        } else {
            return kErrBadVarName;
        }
        if (skipBlanksAndComments(ctx_, text_, length_, &pos_, 1, 0, &line_) == kSkipEnded) {
            return kErrBadFunHeader;
        }
        c = at(pos_);
        if (c == ']' || c == ')') {
            // The flag is set only when the closer follows, because varargout must be the last
            // output; a comma or another name behind it is an error.
            if (varargout) flags_ |= kCodeVarargout;
            ++pos_;
            return 0;
        }
        if (c == ',') {
            if (varargout) return kErrMisplacedVarargout;
            ++pos_;
            continue;
        }
        // Names may be separated by blanks alone, as in "[a b]".
        if (isNameStart(c)) {
            if (varargout) return kErrMisplacedVarargout;
            continue;
        }
        return kErrBadFunHeader;
    }
}

// Accepts a plain name or two names joined by "::". Only the start and length in the source text
// are kept, for the report in finish().
int Parser::readFunctionName() {
    if (skipInStatement()) return kErrBadFunHeader;
    if (!isNameStart(at(pos_))) return kErrBadFunHeader;
    nameStart_ = pos_;
    while (pos_ < length_ && isIdentifierChar(at(pos_))) ++pos_;
    if (pos_ + 1 < length_ && at(pos_) == ':' && at(pos_ + 1) == ':') {
        pos_ += 2;
        if (pos_ >= length_ || !isNameStart(at(pos_))) return kErrBadFunHeader;
        while (pos_ < length_ && isIdentifierChar(at(pos_))) ++pos_;
    }
    nameLength_ = pos_ - nameStart_;
    return 0;
}

int Parser::readInputList() {
    // Slots are written straight behind the header, one 16-bit unit for each input, in call order.
    int16_t* units = reinterpret_cast<int16_t*>(header_);
    bool first = true;
    bool afterVarargin = false;
    bool afterNamedargin = false;
    for (;;) {
        if (skipBlanksAndComments(ctx_, text_, length_, &pos_, 1, 0, &line_) == kSkipEnded) {
            return kErrBadFunHeader;
        }
        uint8_t c = at(pos_);
        if (first && c == ')') {
            ++pos_;
            break;
        }
        first = false;
        // An ignored input "~" keeps -1 as its slot, so it still counts as an argument but names
        // no variable.
        int64_t slot = -1;
        int64_t kind = kNameOrdinary;
        int64_t nameStart = pos_;
        if (c == '~') {
            ++pos_;
        } else if (isNameStart(c)) {
            // Reuse is allowed here so that an input may share an output's name: in "function x =
            // f(x)" both use slot 0. Repeats among the inputs are caught once the list is
            // complete.
            if (int err = addVariable(text_, length_, &pos_, 0, &slot, &kind)) return err;
        } else {
            return kErrBadVarName;
        }
        if (kind == kNameVarargout) return kErrMisplacedVarargout;
        // Behind namedargin nothing may follow, and behind varargin only namedargin. The tests
        // precede the flag updates, so a name is checked against those before it, not against
        // itself.
        if (afterNamedargin) return kErrMisplacedNamedargin;
        if (afterVarargin && kind != kNameNamedargin) return kErrMisplacedVarargin;
        if (kind == kNameVarargin) {
            flags_ |= kCodeVarargin;
            afterVarargin = true;
        }
        if (kind == kNameNamedargin) {
            flags_ |= kCodeNamedargin;
            afterNamedargin = true;
        }
        // Tested before the write, since the next slot would otherwise run into the names at the
        // end of the room.
        if (kCodeHeaderUnits + nargin_ + 1 > slotLimit_ || nargin_ >= kMaxVariables) {
            return kErrCodeOverflow;
        }
        units[kCodeHeaderUnits + nargin_] = int16_t(slot);
        ++nargin_;

        if (skipBlanksAndComments(ctx_, text_, length_, &pos_, 1, 0, &line_) == kSkipEnded) {
            return kErrBadFunHeader;
        }
        c = at(pos_);
        if (c == '=' && slot >= 0) {
            // Goes back to the name so that "x = value" is read whole, as an assignment. A "~" has
            // slot -1, does not get here, and fails at the "=" as a bad header.
            pos_ = nameStart;
            int64_t n = 0;
            while (nameStart + n < length_ && isIdentifierChar(at(nameStart + n))) ++n;
            if (int err = writeDefaultValue(nameStart, n)) return err;
            if (skipBlanksAndComments(ctx_, text_, length_, &pos_, 1, 0, &line_) == kSkipEnded) {
                return kErrBadFunHeader;
            }
            c = at(pos_);
        }
        if (c == ',') {
            ++pos_;
            continue;
        }
        if (c == ')') {
            ++pos_;
            break;
        }
        return kErrBadFunHeader;
    }
    // For "f(x,x)" both slots are equal and the header is refused. Slots of -1 are passed over, so
    // "~" may appear more than once.
    for (int64_t i = 0; i < nargin_; ++i) {
        int16_t a = units[kCodeHeaderUnits + i];
        if (a < 0) continue;
        for (int64_t j = i + 1; j < nargin_; ++j) {
            if (units[kCodeHeaderUnits + j] == a) return kErrReusedVarName;
        }
    }
    return 0;
}

// An input with a default value: "if ~isdefined(x), x = value, end" ahead
// of the body, so that a call that leaves the input unset assigns it.
int Parser::writeDefaultValue(int64_t nameStart, int64_t nameLength) {
    if (int err = beginRecord()) return err;
    // "~isdefined(" has 11 bytes, then come the name and ")". For x that makes 11 + 1 + 1 = 13.
    int64_t conditionLength = 11 + nameLength + 1;
    if (conditionLength > recordTextRoom()) return kErrExprTooLarge;
    char* t = recordText();
    std::memcpy(t, "~isdefined(", 11);
    std::memcpy(t + 11, text_ + nameStart, size_t(nameLength));
    t[11 + nameLength] = ')';
    // Uses line_ instead of statementLine_, so a default further down in a list that spans lines
    // gets its own line.
    finishRecord(kStmtIf, line_, 0, 0, conditionLength);

    if (int err = beginRecord()) return err;
    int64_t right = 0;
    int64_t left = 0;
    int64_t targets = 0;
    // pos_ stands at the name here. Afterwards it must be at the "," or ")" behind the value,
    // which readInputList tests next.
    if (int err = readStatementTextUntil(ctx_, text_, length_, &pos_, recordText(),
                                         recordTextRoom(), &right, &targets, &left, &line_, 1)) {
        return err;
    }
    // Recorded as if ended by ";". No walkTargets is needed, as readInputList has already entered
    // the name.
    finishRecord(kStmtSilent, line_, targets, left, right);

    if (int err = beginRecord()) return err;
    finishRecord(kStmtEnd, line_, 0, 0, 0);
    return 0;
}

// ---------------------------------------------------------------------------

int Parser::onDefine() {
    if (skipDefinitions_) {
        // The statement is read (to find its end as any statement's) into
        // the free record area and dropped.
        int64_t room = recordCapacity_ - *recordPosition_;
        // The record position is not advanced, so the next record simply overwrites this text.
        char* scratch = reinterpret_cast<char*>(records_ + *recordPosition_);
        int64_t right = 0;
        return readStatementText(ctx_, text_, length_, &pos_, scratch, room * 8, &right, nullptr,
                                 nullptr, &line_);
    }
    // Like "function", a "define" can be the header only as the first thing in the text; later it
    // ends the text or is an error.
    if (!(functionMode() && !headerRead_ && !anyRecord_)) {
        if (stopAtHeader_) {
            stop_ = true;
            return 0;
        }
        return kErrUnexpectedConstDef;
    }
    headerRead_ = true;
    definition_ = true;
    flags_ = kCodeDefine;
    headerLine_ = statementLine_;
    header_->flags = flags_;
    header_->variableCount = 0;
    header_->nargin = 0;
    header_->nargout = 0;
    header_->line = int16_t(headerLine_);
    if (skipInStatement() || !isNameStart(at(pos_))) return kErrBadDefinition;
    nameStart_ = pos_;
    while (pos_ < length_ && isIdentifierChar(at(pos_))) ++pos_;
    nameLength_ = pos_ - nameStart_;
    if (skipInStatement() || at(pos_) != '=') return kErrBadDefinition;
    ++pos_;
    // "define A =" without a value is refused here. For "define A = 5" the 5 is left for the next
    // turn of run(), which records it through onExpression.
    if (statementEndsAt(pos_)) return kErrBadDefinition;
    // The text after "=" is parsed as the next statement.
    return 0;
}

// "_pragma word ...": "_pragma line N" makes this line N.
int Parser::onPragma() {
    while (pos_ < length_ && isBlank(at(pos_))) ++pos_;
    if (statementEndsAt(pos_)) return 0;
    uint8_t c = at(pos_);
    if (!isNameStart(c)) return raiseErrorDetailed(ctx_, kErrUnrecognizedToken, -1, 0, c, nullptr);
    int64_t textStart = pos_;
    int64_t wordEnd = pos_;
    while (wordEnd < length_ && isIdentifierChar(at(wordEnd))) ++wordEnd;
    // Only "line" has an effect here; other words are just passed to the compile hook.
    if (wordEnd - pos_ == 4 && std::memcmp(text_ + pos_, "line", 4) == 0) {
        int64_t q = wordEnd;
        while (q < length_ && isBlank(at(q))) ++q;
        // Without a blank and a digit behind "line" the number stays unchanged and no error is
        // raised.
        if (q > wordEnd && q < length_ && isDigit(at(q))) {
            int64_t value = 0;
            while (q < length_ && isDigit(at(q))) {
                // Digits are added only while the value is below 2 to the power of 40, about
                // 1.1e12. The last step can thus reach about 1.1e13, far below the 64-bit limit,
                // and further digits are skipped.
                if (value < kMaxPragmaLine) value = value * 10 + (at(q) - '0');
                ++q;
            }
            line_ = value;
        }
    }
    pos_ = wordEnd;
    int64_t textEnd = pos_;
    while (textEnd < length_ && !isLineEnd(at(textEnd)) && at(textEnd) != ',' &&
           at(textEnd) != ';') {
        ++textEnd;
    }
    while (textEnd > textStart && isBlank(at(textEnd - 1))) --textEnd;
    if (int answer = report('#', text_ + textStart, textEnd - textStart)) return answer;
    scanStatementEnd(ctx_, text_, length_, &pos_, &line_);
    return 0;
}

// ---------------------------------------------------------------------------
// Control statements and declarations

// if, elseif, switch, case, while, until: the rest is the right text.
int Parser::onControl(Word kind) {
    // Each of these keywords needs an expression, so "if" with nothing behind it fails before a
    // record is begun.
    if (statementEndsAt(pos_)) return kErrMissingExpr;
    if (int err = beginRecord()) return err;
    int64_t right = 0;
    if (int err = readStatementText(ctx_, text_, length_, &pos_, recordText(), recordTextRoom(),
                                    &right, nullptr, nullptr, &line_)) {
        return err;
    }
    finishRecord(kind, statementLine_, 0, 0, right);
    return 0;
}

int Parser::onLoop(Word kind) {
    if (int err = beginRecord()) return err;
    // Saved now because finishRecord moves the position and walkTargets needs the start of this
    // record.
    int64_t start = *recordPosition_;
    int64_t right = 0;
    int64_t left = 0;
    int64_t targets = 0;
    if (int err = readStatementText(ctx_, text_, length_, &pos_, recordText(), recordTextRoom(),
                                    &right, &targets, &left, &line_)) {
        return err;
    }
    // "for k = 1:3" has one target, k. None or several are refused before finishRecord, so no
    // record is left behind.
    if (targets != 1) return kind == kStmtFor ? kErrBadForAssignment : kErrBadParforAssignment;
    finishRecord(kind, statementLine_, targets, left, right);
    return walkTargets(start);
}

int Parser::onCatch() {
    if (int err = beginRecord()) return err;
    int64_t q = pos_;
    int64_t lineAfter = line_;
    int r = skipBlanksAndComments(ctx_, text_, length_, &q, 1, 0, &lineAfter);
    // pos_ and line_ stay where they are; the skip in run() passes the line end and counts it, so
    // counting it here too would count it twice.
    if (r == kSkipEnded) {
        finishRecord(kStmtCatch, statementLine_, 0, 0, 0);
        return 0;
    }
    if (at(q) == ',' || at(q) == ';') {
        pos_ = q + 1;
        line_ = lineAfter;
        finishRecord(kStmtCatch, statementLine_, 0, 0, 0);
        return 0;
    }
    int64_t start = *recordPosition_;
    int64_t length = 0;
    if (int err = readStatementText(ctx_, text_, length_, &pos_, recordText(), recordTextRoom(),
                                    &length, nullptr, nullptr, &line_)) {
        return err;
    }
    // The text was read as a right text but is recorded as the left text of one target. That lets
    // walkTargets enter the name in "catch e" as a variable.
    finishRecord(kStmtCatch, statementLine_, 1, length, 0);
    return walkTargets(start);
}

int Parser::onDeclaration(Word kind) {
    if (kind == kStmtPersistent) {
        // Persistent variables belong to a function, so fragments are refused before anything is
        // written.
        if (!functionMode()) return kErrUnexpectedPersistent;
        if (!ctx_->lineInfo) return kErrNotSupported;
    }
    if (int err = beginRecord()) return err;
    int64_t start = *recordPosition_;
    char* t = recordText();
    int64_t room = recordTextRoom();
    int64_t written = 0;
    int64_t targets = 0;
    for (;;) {
        if (skipBlanksAndComments(ctx_, text_, length_, &pos_, 1, 0, &line_) == kSkipEnded) break;
        uint8_t c = at(pos_);
        if (c == ',' || c == ';') {
            ++pos_;
            break;
        }
        if (!isNameStart(c)) {
            return raiseErrorDetailed(ctx_, kErrUnrecognizedToken, -1, 0, c, nullptr);
        }
        int64_t end = pos_;
        while (end < length_ && isIdentifierChar(at(end))) ++end;
        // Names are separated by blanks in the source and joined with commas in the record, as
        // walkTargets expects. "global a b" becomes "a,b" with 2 targets and 3 bytes; the comma is
        // counted from the second name on.
        int64_t needed = (targets > 0 ? 1 : 0) + (end - pos_);
        if (needed > room - written) return kErrExprTooLarge;
        if (targets > 0) t[written++] = ',';
        std::memcpy(t + written, text_ + pos_, size_t(end - pos_));
        written += end - pos_;
        ++targets;
        pos_ = end;
    }
    finishRecord(kind, statementLine_, targets, written, 0);
    return walkTargets(start);
}

// else, end, otherwise, repeat, break, continue, spmd, return, try.
int Parser::onSimple(Word kind, bool mustEnd) {
    // With mustEnd, text behind the word is an error. Without it the text stays unread and becomes
    // the next statement, as in "else x = 1".
    if (mustEnd && !statementEndsAt(pos_)) return kErrUnexpectedExpr;
    if (int err = beginRecord()) return err;
    finishRecord(kind, statementLine_, 0, 0, 0);
    return 0;
}

// ---------------------------------------------------------------------------
// Expressions, assignments and commands

// A name, blanks or comments, then a quote, an operand character, or an
// operator run that ends at an operand character ("a -b", not "a - b").
bool Parser::isCommand(int64_t p) const {
    if (p >= length_ || !isNameStart(at(p))) return false;
    while (p < length_ && isIdentifierChar(at(p))) ++p;
    if (skipBlanksAndComments(ctx_, text_, length_, &p, 1, 0, nullptr) != kSkipGoesOn) return false;
    uint8_t b = at(p);
    // "hold on" is a command because an identifier character follows the blank, while "x = 1"
    // falls through every test and is an expression.
    if (b == '\'' || isIdentifierChar(b) || b >= 128) return true;
    if (b == '*' || b == '-' || b == '.' || b == '/' || b == ':') {
        // Walks over the operator run: in "cd ../x" it passes "../", ends at x, and the statement
        // is a command. A blank ends the run as well and makes it an expression.
        int64_t k = p;
        while (k < length_ && at(k) < 128 && !isIdentifierChar(at(k)) && !isBlank(at(k))) ++k;
        if (k >= length_) return false;
        return isIdentifierChar(at(k)) || at(k) >= 128;
    }
    return false;
}

int Parser::onExpression() {
    if (int err = beginRecord()) return err;
    int64_t start = *recordPosition_;
    int64_t right = 0;
    int64_t left = 0;
    int64_t targets = 0;
    // Tested first, because "hold on" would not read as an expression. The command form sets
    // neither targets nor left text, so no variable is entered for it.
    if (isCommand(pos_)) {
        if (int err = convertCommandSyntax(ctx_, text_, length_, &pos_, recordText(),
                                           recordTextRoom(), &right, &line_)) {
            return err;
        }
    } else {
        if (int err = readStatementText(ctx_, text_, length_, &pos_, recordText(),
                                        recordTextRoom(), &right, &targets, &left, &line_)) {
            return err;
        }
    }
    // pos_ still stands in front of the ";", which is only looked at here and skipped by run().
    // The value of a "define" is recorded as shown whether or not a ";" follows.
    Word kind = (!definition_ && endsWithSemicolon(pos_)) ? kStmtSilent : kStmtShown;
    finishRecord(kind, statementLine_, targets, left, right);
    return targets > 0 ? walkTargets(start) : 0;
}

// ---------------------------------------------------------------------------

int Parser::report(int64_t event, const char* text, int64_t length) {
    if (ctx_->compileHook == nullptr) return 0;
    char buffer[80];
    // The hook needs a zero at the end, which a piece of the source does not have, so the text is
    // copied. At most 79 bytes are passed and longer text is cut.
    int64_t n = length < int64_t(sizeof(buffer)) - 1 ? length : int64_t(sizeof(buffer)) - 1;
    if (n < 0) n = 0;
    if (n > 0) std::memcpy(buffer, text, size_t(n));
    buffer[n] = '\0';
    return ctx_->compileHook(ctx_, ctx_->compileHookData, event, buffer);
}

int Parser::finish() {
    if (!functionMode()) {
        headerLength_ = 0;
        return 0;
    }
    if (!headerRead_) return kErrExpectedFunHeader;
    int16_t* units = reinterpret_cast<int16_t*>(header_);
    // Final layout: header, one slot per input, then the names. With 2 inputs and 3 variables the
    // slots stand at kCodeHeaderUnits and the unit behind it, the names start 2 units past
    // kCodeHeaderUnits, and the length is kCodeHeaderUnits + 2 + 3 * kCodeNameUnits.
    int64_t namesUnit = kCodeHeaderUnits + nargin_;
    if (namesUnit + kCodeNameUnits * functionCount_ > headerRoom_) return kErrCodeOverflow;
    char* destination = reinterpret_cast<char*>(units + namesUnit);
    if (functionCount_ > 0) {
        // Old and new place lie in the same room and may overlap, so memcpy would not do.
        std::memmove(destination, functionNames_, size_t(functionCount_ * kNameEntryBytes));
    }
    header_->flags = flags_;
    header_->variableCount = int16_t(functionCount_);
    header_->nargin = int16_t(nargin_);
    header_->nargout = int16_t(nargout_);
    header_->line = int16_t(headerLine_);
    headerLength_ = namesUnit + kCodeNameUnits * functionCount_;

    auto nameOf = [&](int64_t slot, int64_t* n) {
        // Reads from the packed place, so it works only after the move. A name that fills its
        // entry has no closing zero, hence the bound in the loop.
        const char* name = destination + slot * kNameEntryBytes;
        *n = 0;
        while (*n < kNameEntryBytes && name[*n] != '\0') ++*n;
        return name;
    };
    // Reports wait until the whole text is parsed, since locals are known only then. The order is
    // the function's name, its inputs, its outputs and then the other variables.
    if (int answer = report(definition_ ? '<' : '{', text_ + nameStart_, nameLength_)) return answer;
    for (int64_t i = 0; i < nargin_; ++i) {
        int16_t slot = units[kCodeHeaderUnits + i];
        int64_t n = 1;
        const char* name = slot >= 0 ? nameOf(slot, &n) : "~";
        if (int answer = report('i', name, n)) return answer;
    }
    // Outputs were entered first and without repeats, so slot s is output s.
    for (int64_t s = 0; s < nargout_; ++s) {
        int64_t n = 0;
        const char* name = nameOf(s, &n);
        if (int answer = report('o', name, n)) return answer;
    }
    // What remains are the locals; inputs are left out as already reported. For "[a,b] = f(a,c)"
    // with d in the body, the slots are a 0, b 1, c 2, d 3: 2 is an input, so only d is reported
    // here.
    for (int64_t s = nargout_; s < functionCount_; ++s) {
        bool input = false;
        for (int64_t i = 0; i < nargin_; ++i) input = input || units[kCodeHeaderUnits + i] == s;
        if (input) continue;
        int64_t n = 0;
        const char* name = nameOf(s, &n);
        if (int answer = report('O', name, n)) return answer;
    }
    return 0;
}

}  // namespace

int parseStatements(EngineContext* ctx, Word* records, int64_t recordCapacity,
                    int64_t* recordPosition, const char* text, int64_t length,
                    uint8_t stopAtHeader, CodeHeader* header, int64_t headerRoom,
                    int64_t* outHeaderLength, char* variableNames, int64_t* variableCount,
                    int64_t variableCapacity, int64_t functionIndex, uint8_t skipDefinitions,
                    int64_t firstLine) {
    Parser parser(ctx, records, recordCapacity, recordPosition, text, length, stopAtHeader, header,
                  headerRoom, variableNames, variableCount, variableCapacity, functionIndex,
                  skipDefinitions, firstLine);
    int err = parser.run();
    if (err != 0) {
        // Without a current frame there is nowhere to note the place, and only the error code is
        // returned.
        if (ctx->frameIndex >= 0) {
            // Report the error at the statement being parsed.
            ctx->errorLine = parser.statementLine();
            ctx->descriptorBase[ctx->frameIndex + kFrameLine] = parser.statementLine();
            ctx->descriptorBase[ctx->frameIndex + kFrameFunctionIndex] = functionIndex;
        }
        return err;
    }
    // Set on success only and counted in 16-bit units; it is 0 for a text without a header.
    if (outHeaderLength) *outHeaderLength = parser.headerLength();
    return 0;
}

}  // namespace zem
