// TeX math parser: tokenizer, operator-precedence tree building in the
// caller's work area, and the walk that hands the nodes to a writer.

#include "markup/tex/tex_convert.h"

#include <algorithm>
#include <cstring>

#include "markup/tex/tex_vocab.h"

namespace tex {

namespace {

// Turns a TeX formula into a tree of nodes and hands that tree to a writer callback that produces
// the output. One caller-supplied word array holds a small header, the stack of open nodes, the
// nodes themselves and, behind the finished tree, the writer's code points. The parser takes one
// token at a time; expectOperand tells whether an operand is due, and priorities decide when the
// top node becomes a child of the one below. The output getters depend on the header that a
// successful conversion leaves in the same array.
constexpr int64_t kStateWords = 24;
// The least area still leaves 232 words behind the header: 29 stack entries and 203 words for
// nodes and output.
constexpr int64_t kMinWorkWords = 256;
// Header words that outlive the conversion (read by getMathMLOutputUtf8).
enum : int64_t { kHdrMagic = 0, kHdrWords = 1, kHdrOutStart = 2, kHdrOutCount = 3 };
// Written to the header last, after parsing and walking have succeeded, so an area without it
// yields no output.
constexpr uint32_t kMagic = 0x54655831;

// Node words.
enum : int64_t { kSize = 0, kFlags = 1, kFont = 2, kColour = 3, kTextLength = 4, kText = 5 };
// Flag bits beyond kind and priority.
constexpr uint32_t kLimitsBit = 1u << 13;
constexpr uint32_t kSwapBit = 1u << 14;       // lower script arrived after the upper
constexpr uint32_t kCompletedBit = 1u << 15;  // a closed group or finished operand
constexpr uint32_t kLeftContentBit = 1u << 16;
constexpr uint32_t kReversedBit = 1u << 17;   // \overset, \underset: base is the second child
// Covers the kind (bits 0 to 4) and the priority (bits 5 to 13), but none of the state bits above
// them.
constexpr uint32_t kFlagMask14 = (1u << 14) - 1;

// Added to the priority of infix operators, which keeps their order among themselves: punctuation
// 135, relations 136, additive signs 138, multiplicative signs 141, the implied product 143.
constexpr uint32_t kInfix = 128;
// Shifted up by five bits in makeFlags this is the same bit as kLimitsBit. A node pushed with it
// therefore has limits switched on, and \limits and \nolimits change the priority along with the
// bit.
constexpr uint32_t kLimitsPriority = 256;
// The colour at the start of a formula, and also the parent colour the root is compared with in
// the walk.
constexpr uint32_t kBlack = 0x000000FF;
// The walk recurses once per tree level; the cap keeps deeply nested input from exhausting the
// call stack.
constexpr int kMaxWalkDepth = 2000;

constexpr uint32_t makeFlags(uint32_t kind, uint32_t priority) { return kind | (priority << 5); }

bool isDigit(uint32_t c) { return c >= '0' && c <= '9'; }
bool isLetter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isBlank(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isPrivate(uint32_t c) { return c >= 0xE000 && c <= 0xF8FF; }
// Characters that no token may hold: the private-use range (structure
// characters) and what XML text cannot carry (control characters other
// than the blanks, surrogates, U+FFFE and U+FFFF).
bool isInvalid(uint32_t c) {
    return isPrivate(c) || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
           (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF || c > 0x10FFFF;
}

// Word is a control word with an action of its own; Symbol is a named character that is treated by
// its class.
enum class TokenType { End, Char, Word, Symbol };

struct Token {
    TokenType type = TokenType::End;
    uint32_t ch = 0;                    // Char: the character; Symbol: its character
    // Set for Word tokens only, whose ch stays 0.
    const ControlWord* word = nullptr;
    const Symbol* symbol = nullptr;
};

// Holds the input position, the node memory and the parse state. The nodes on the stack lie in mem
// one directly behind the other in stack order, with the top node last and ending at memUsed.
// Attaching, swapping and growing nodes all depend on that layout.
struct Parser {
    const void* input;
    // A negative length means that the text ends at a null character.
    int64_t length;
    int64_t position = 0;
    TeXDecoder decode;
    // One character of lookahead; peekEnd remembers that the lookahead met the end of the input.
    bool peeked = false;
    bool peekEnd = false;
    uint32_t peekChar = 0;

    uint32_t flags;
    uint32_t* mem;
    int64_t memCapacity;
    int64_t memUsed = 0;
    // Offsets into mem of the nodes not yet attached to a parent.
    uint32_t* stack;
    int64_t stackCapacity;
    int64_t depth = 0;

    // True when an operand is due, at the start and after an operator or an opening; false once an
    // operand is complete. An operand that arrives while it is false is first joined by an implied
    // operator.
    bool expectOperand = true;
    // True directly after a finished script, while the top node may still take the other script;
    // parse clears it at any token that is not a script.
    bool scriptPending = false;
    // The current font and colour are copied into each node as it is pushed, and a closing group
    // takes the old values back from its own node.
    uint32_t font = 0;
    uint32_t colour = kBlack;
    bool dollarOpen = false;
    int dollarCount = 0;
    bool finished = false;  // closing "$" seen

    // ---- characters
    bool nextChar(uint32_t* c) {
        if (peeked) {
            peeked = false;
            *c = peekChar;
            return !peekEnd;
        }
        // When the length is given, a null character does not end the text; it reaches readToken,
        // which rejects it as a control character.
        if (length >= 0 && position >= length) return false;
        return decode(input, length, &position, c) != 0;
    }
    // The character stays in place for the next nextChar call; repeated peeks do not run the
    // decoder again.
    bool peek(uint32_t* c) {
        if (!peeked) {
            peekEnd = !nextChar(&peekChar);
            peeked = true;
        }
        *c = peekChar;
        return !peekEnd;
    }
    bool nextNonBlank(uint32_t* c) {
        while (nextChar(c)) {
            if (!isBlank(*c)) return true;
        }
        return false;
    }

    // ---- tokens
    int32_t readToken(Token* t) {
        uint32_t c = 0;
        *t = Token{};
        if (!nextNonBlank(&c)) return 0;
        if (c != '\\') {
            if (c == 0 && length < 0) return 0;
            if (isInvalid(c)) return kTeXInvalidToken;
            t->type = TokenType::Char;
            t->ch = c;
            return 0;
        }
        uint32_t name[32];
        int64_t n = 0;
        uint32_t d = 0;
        // A backslash needs at least one character after it, blanks included, since this read does
        // not skip them.
        if (!nextChar(&d) || (d == 0 && length < 0)) return kTeXTrailingBackslash;
        name[n++] = d;
        if (isLetter(d)) {
            // Peeking leaves the character after the name for the next token, so a digit written
            // right behind a name is read on its own.
            while (peek(&d) && isLetter(d)) {
                // Names of up to 30 letters are accepted, within the 32 places of the buffer. A
                // name that starts with a non-letter is just that one character.
                if (n >= 30) return kTeXTokenTooLarge;
                nextChar(&d);
                name[n++] = d;
            }
        }
        // Control words are looked up before symbols, so a name found in both tables acts as the
        // control word.
        if (const ControlWord* w = findControlWord(name, n)) {
            t->type = TokenType::Word;
            t->word = w;
            return 0;
        }
        if (const Symbol* s = findSymbolByName(name, n)) {
            t->type = TokenType::Symbol;
            t->symbol = s;
            t->ch = s->ch;
            return 0;
        }
        return kTeXUnknownControl;
    }

    // ---- node memory
    uint32_t kindOf(int64_t off) const { return mem[off + kFlags] & 31u; }
    // Nine bits wide, so the limits bit is part of the value.
    uint32_t priorityOf(int64_t off) const { return (mem[off + kFlags] >> 5) & 0x1FFu; }
    int64_t textLength(int64_t off) const { return mem[off + kTextLength]; }
    // The answer for an empty text lies outside Unicode and so matches no character it is compared
    // with.
    uint32_t firstChar(int64_t off) const {
        return textLength(off) >= 1 ? mem[off + kText] : 0xFFFFFFFFu;
    }
    int64_t childStart(int64_t off) const { return off + kText + textLength(off); }
    // Children follow the node's text back to back, each starting where the size of the one before
    // ends, so counting takes one step per child.
    int64_t childCount(int64_t off) const {
        int64_t n = 0;
        const int64_t end = off + mem[off + kSize];
        for (int64_t c = childStart(off); c < end; c += mem[c + kSize]) ++n;
        return n;
    }
    int64_t top() const { return stack[depth - 1]; }
    int64_t below() const { return stack[depth - 2]; }

    // The room is tested by subtraction, and nothing is written when the node does not fit. The
    // new node has no children yet: with one character it is 6 words long.
    int32_t push(uint32_t kind, uint32_t priority, const uint32_t* text, int64_t n) {
        if (depth >= stackCapacity || n > memCapacity - memUsed - kText) return kTeXStackOverflow;
        uint32_t* node = mem + memUsed;
        node[kSize] = uint32_t(kText + n);
        node[kFlags] = makeFlags(kind, priority);
        node[kFont] = font;
        node[kColour] = colour;
        node[kTextLength] = uint32_t(n);
        for (int64_t i = 0; i < n; ++i) node[kText + i] = text[i];
        stack[depth++] = memUsed;
        memUsed += kText + n;
        return 0;
    }
    int32_t push1(uint32_t kind, uint32_t priority, uint32_t ch) { return push(kind, priority, &ch, 1); }
    int32_t pushPlaceholder() { return push1(kNodeStructure, 17, kCharPlaceholder); }

    // The top node's words already follow those of the node below, so making it the last child
    // takes only an addition to the parent's size; nothing moves. A parent of 12 words that takes
    // a 6-word child becomes 18 words long.
    int32_t attach() {
        if (depth < 2) return kTeXInternal;
        mem[below() + kSize] += mem[top() + kSize];
        --depth;
        return 0;
    }
    // Exchanges the two top nodes in memory and on the stack. Push, swap, attach is the usual way
    // to make a finished operand the first child of an operator read after it.
    int32_t swapTop() {
        if (depth < 2) return kTeXInternal;
        const int64_t a = below();
        const int64_t b = top();
        const int64_t sizeB = mem[b + kSize];
        std::rotate(mem + a, mem + b, mem + b + sizeB);
        stack[depth - 2] = a;
        stack[depth - 1] = a + sizeB;
        return 0;
    }
    // Removes the top node's own words so that its children take its place.
    int64_t unwrapTop() {
        const int64_t off = top();
        const int64_t header = kText + textLength(off);
        const int64_t childWords = mem[off + kSize] - header;
        // The first child moves to the node's old offset, so the stack entry needs no change. With
        // several children only the first has a stack entry, and the caller must account for the
        // rest by the returned word count.
        std::memmove(mem + off, mem + off + header, size_t(memUsed - off - header) * 4);
        memUsed -= header;
        return childWords;
    }
    // Appends a character to the top node's text (its children move up).
    int32_t appendText(uint32_t ch) {
        const int64_t off = top();
        // Only the top node can grow this way, because free memory lies behind no other node.
        if (memUsed >= memCapacity) return kTeXStackOverflow;
        const int64_t at = childStart(off);
        std::memmove(mem + at + 1, mem + at, size_t(memUsed - at) * 4);
        mem[at] = ch;
        mem[off + kTextLength] += 1;
        mem[off + kSize] += 1;
        ++memUsed;
        return 0;
    }
    // Priority 17 makes the node an ordinary operand, and the bit keeps later tokens from adding
    // to it as if it were still open.
    void markCompleted(int64_t off) {
        mem[off + kFlags] = (mem[off + kFlags] & ~(0x1FFu << 5)) | (17u << 5) | kCompletedBit;
    }

    bool isScriptNode(int64_t off) const {
        const uint32_t c = firstChar(off);
        return kindOf(off) == kNodeStructure && textLength(off) == 1 &&
               (c == kCharSuperscript || c == kCharSubscript || c == kCharSubSup);
    }
    // The character distinguishes the infix nodes, so an implied product and a function
    // application are told apart by ch.
    bool isRow(int64_t off, uint32_t ch) const {
        return kindOf(off) == kNodeInfix && textLength(off) == 1 && firstChar(off) == ch;
    }
    // Priority 0 is given to argument groups, brace groups and the content of \left; an open one
    // stops every reduce.
    bool isGroup(int64_t off) const {
        return priorityOf(off) == 0 && kindOf(off) == kNodeStructure;
    }
    bool isCell(int64_t off) const {
        return kindOf(off) == kNodeStructure && firstChar(off) == kCharTableCell;
    }

    // ---- the basic steps
    int32_t fillMissing() {
        // An operator without its right operand, as in a+ before a closing brace, gets a
        // placeholder. With an empty stack none is added, so that empty input is still reported as
        // empty.
        if (expectOperand && depth > 0) {
            if (int32_t rc = pushPlaceholder()) return rc;
            expectOperand = false;
        }
        return 0;
    }

    // Attaches the top node to the one below as long as the lower one has at least priority p. In
    // a+b=c the relation arrives with 136, the sum has 138, so b is folded into the sum and the
    // sum becomes the relation's left side. In a=b+c the plus has 138 against 136, so b stays free
    // and becomes the first operand of the plus.
    int32_t reduce(uint32_t p) {
        if (int32_t rc = fillMissing()) return rc;
        while (depth >= 2) {
            const uint32_t t = priorityOf(top());
            // An open group (0) and a root still waiting for \of (3) are not complete, so neither
            // may become a child yet.
            if (t == 0 || t == 3) break;
            const uint32_t q = priorityOf(below());
            if (q < p) break;
            // When a delimiter closes, its group of priority 5 may take in the content but must
            // not itself be folded into the operator around it before the closing character is
            // added.
            if (p == 5 && t <= 5) break;
            // A second \over at the same level, as in a \over b \over c, has no defined grouping
            // and is an error.
            if (p == 4 && q == 4) return kTeXMultipleOver;
            // Something that closes the surrounding group or cell has reached a root whose \of
            // never came.
            if (q == 3 && p < 3) return kTeXRootWithoutOf;
            if (int32_t rc = attach()) return rc;
        }
        return 0;
    }

    // Joins an operand that follows a completed operand.
    int32_t implicitOperator(bool delimiter) {
        if (int32_t rc = reduce(15 + kInfix)) return rc;
        if (depth == 0) return kTeXInternal;
        const int64_t t = top();
        // An operator or function with scripts, such as a sum with a lower bound, is followed by
        // its argument. The script node becomes the first child of a function application and the
        // operand now arriving the second.
        if (isScriptNode(t)) {
            const int64_t base = childStart(t);
            const uint32_t k = kindOf(base);
            if (k == kNodeFunction || k == kNodeLargeOp) {
                if (k == kNodeFunction) {
                    mem[base + kFlags] = (mem[base + kFlags] & ~31u) | kNodeFunctionAlone;
                }
                if (int32_t rc = push1(kNodeInfix, 17, kCharApplyFunction)) return rc;
                if (int32_t rc = swapTop()) return rc;
                if (int32_t rc = attach()) return rc;
                expectOperand = true;
                return 0;
            }
        }
        // An open row takes the operand as its next child, so abc becomes one product with three
        // children instead of nested pairs.
        if ((isRow(t, kCharInvisibleTimes) || isRow(t, kCharApplyFunction)) &&
            !(mem[t + kFlags] & kCompletedBit)) {
            expectOperand = true;
            return 0;
        }
        // An identifier directly before an opening delimiter is read as a function: f(x) is an
        // application, while 2(x) is a product.
        const bool apply = delimiter && kindOf(t) == kNodeIdentifier;
        if (apply) {
            if (int32_t rc = push1(kNodeInfix, 17, kCharApplyFunction)) return rc;
        } else {
            if (int32_t rc = push1(kNodeInfix, 15 + kInfix, kCharInvisibleTimes)) return rc;
        }
        if (int32_t rc = swapTop()) return rc;
        if (int32_t rc = attach()) return rc;
        expectOperand = true;
        return 0;
    }
    // Has to run before an operand is pushed; afterwards the implied operator could no longer be
    // placed below it.
    int32_t beforeOperand(bool delimiter = false) {
        return expectOperand ? 0 : implicitOperator(delimiter);
    }

    // ---- arguments
    // Reads one argument of the construct on top of the node stack. A
    // braced argument opens an argument group and completes later.
    int32_t readArgument() {
        const int64_t construct = top();
        const bool matrix = kindOf(construct) == kNodeMatrix;
        Token t;
        if (int32_t rc = readToken(&t)) return rc;
        if (t.type == TokenType::End) return kTeXMissingArgument;
        if (t.type == TokenType::Char && t.ch == '}') return kTeXMissingArgument;
        if (t.type == TokenType::Char && t.ch == '$') {
            // Where dollars delimit the formula this one ends it and the argument is missing;
            // otherwise a dollar has no meaning at all.
            return (flags & kTeXDollar) ? kTeXMissingArgument : kTeXUnexpectedDollar;
        }
        if (t.type == TokenType::Char && t.ch == '{') {
            // Only the group is opened here. The main loop reads its content, and closeBrace
            // attaches it and resumes the construct.
            if (int32_t rc = push1(kNodeStructure, 0, kCharArgumentGroup)) return rc;
            expectOperand = true;
            // The first row and cell are opened at once, so that & and \cr find a cell to close.
            if (matrix) return openRowAndCell();
            return 0;
        }
        // A matrix argument without braces becomes a table of one row and one cell around the
        // single token.
        if (matrix) {
            if (int32_t rc = openRowAndCell()) return rc;
        }
        if (t.type == TokenType::Symbol && t.symbol->cls == kClassSpace) {
            if (int32_t rc = push1(kNodeSpaceBefore, 17, t.ch)) return rc;
        } else if (t.type == TokenType::Word) {
            // A construct cannot be an argument without braces: a fraction as an exponent has to
            // be written inside { and }.
            return kTeXInvalidArgument;
        } else if (t.type == TokenType::Char && (t.ch == '.' || isDigit(t.ch))) {
            // Only one digit is taken: in x^12 the superscript is 1 and the 2 follows as a
            // separate operand.
            if (int32_t rc = push1(kNodeNumber, 17, t.ch)) return rc;
        } else if (t.type == TokenType::Char && t.ch == '#') {
            // A parameter stands for a whole argument.
            uint32_t d = 0;
            if (!peek(&d) || !isDigit(d)) return kTeXIllegalParameter;
            nextChar(&d);
            if (int32_t rc = push1(kNodeParameter, 17, d)) return rc;
        } else {
            if (isPrivate(t.ch)) return kTeXInvalidToken;
            if (int32_t rc = push1(kNodeIdentifier, 17, t.ch)) return rc;
        }
        // Two attaches fold the token into its cell and the cell into its row; the one after this
        // block puts the row into the matrix.
        if (matrix) {
            if (int32_t rc = attach()) return rc;  // into the cell
            if (int32_t rc = attach()) return rc;  // cell into the row
        }
        if (int32_t rc = attach()) return rc;
        return continueConstruct();
    }

    // The row gets priority 1 and the cell 2, so reduce(2) completes the content of a cell without
    // folding the cell into its row.
    int32_t openRowAndCell() {
        if (int32_t rc = push1(kNodeStructure, 1, kCharTableRow)) return rc;
        if (int32_t rc = push1(kNodeStructure, 2, kCharTableCell)) return rc;
        expectOperand = true;
        return 0;
    }

    // The construct on top has received an argument: read the next one or
    // finish it.
    int32_t continueConstruct() {
        const int64_t c = top();
        const uint32_t k = kindOf(c);
        const uint32_t ch = firstChar(c);
        // Counts the children a complete construct has. Scripts include their base, which was
        // attached before the first argument was read: x^2 is complete with two children, a node
        // with both scripts with three.
        int64_t needed = 1;
        if (k == kNodeMatrix) {
            needed = 1;
        } else if (ch == kCharSubSup && k == kNodeStructure) {
            needed = 3;
        } else if ((k == kNodeInfix && ch == kCharFrac) || ch == kCharSuperscript ||
                   ch == kCharSubscript || ch == kCharOver || ch == kCharUnder || ch == kCharRoot) {
            needed = 2;
        }
        const int64_t have = childCount(c);
        // Reading the next argument leads back here, one level of calls per argument, until the
        // count is reached.
        if (have < needed) return readArgument();
        if (mem[c + kFlags] & kSwapBit) {
            // Keep scripts as base, lower, upper.
            int64_t kids[3];
            int64_t n = 0;
            const int64_t end = c + mem[c + kSize];
            for (int64_t x = childStart(c); x < end && n < 3; x += mem[x + kSize]) kids[n++] = x;
            // In x^a_b the children arrive as x, a, b; turning the last two around in memory
            // stores them as x, b, a.
            if (n == 3) std::rotate(mem + kids[1], mem + kids[2], mem + end);
            mem[c + kFlags] &= ~kSwapBit;
        }
        expectOperand = false;
        // The other script may still follow, and it then joins this node instead of taking it as a
        // base.
        if (isScriptNode(c)) scriptPending = true;
        return 0;
    }

    // ---- groups
    // Stack index of the innermost open group (priority 0); -1 when none.
    // crossesTable: an array or table cell lies above it.
    int64_t innermostGroup(bool* crossesTable) const {
        *crossesTable = false;
        // Searches from the top down, so the first group met is the innermost.
        for (int64_t i = depth - 1; i >= 0; --i) {
            const int64_t off = stack[i];
            if (isGroup(off)) return i;
            if (kindOf(off) == kNodeArray && !(mem[off + kFlags] & kCompletedBit)) *crossesTable = true;
            if (isCell(off)) {
                // Cells of a matrix argument lie inside its argument group.
                const int64_t row = i >= 1 ? stack[i - 1] : -1;
                const int64_t owner = i >= 2 ? stack[i - 2] : -1;
                if (row < 0 || owner < 0 || !isGroup(owner)) *crossesTable = true;
            }
        }
        return -1;
    }

    // Closes the group on top (restoring font and colour) and leaves its
    // content in its place: a placeholder when empty, the child when one.
    int32_t closeTopGroup() {
        const int64_t g = top();
        // The group's node was pushed with the font and colour in force before its content, so
        // changes made inside the braces end here.
        font = mem[g + kFont];
        colour = mem[g + kColour];
        const int64_t n = childCount(g);
        if (n == 0) {
            mem[g + kFlags] = makeFlags(kNodeStructure, 17);
            mem[g + kText] = kCharPlaceholder;
            return 0;
        }
        // A reduce(0) before this call has folded the content into one node; more than one child
        // means that the tree is inconsistent.
        if (n != 1) return kTeXInternal;
        unwrapTop();
        // Marks the content as closed so that the tokens after the brace do not extend it: {1}2
        // stays two numbers.
        mem[top() + kFlags] |= kCompletedBit;
        return 0;
    }

    int32_t closeBrace() {
        bool crosses = false;
        const int64_t index = innermostGroup(&crosses);
        if (index < 0) return kTeXUnexpectedBrace;
        // A brace may not close a group across an unfinished table cell, nor end the content of
        // \left, which is closed by \right.
        if (crosses || (mem[stack[index] + kFlags] & kLeftContentBit)) return kTeXUnclosedGroup;
        if (int32_t rc = reduce(0)) return rc;
        if (priorityOf(top()) == 3) return kTeXRootWithoutOf;
        if (depth - 1 != index) return kTeXInternal;
        const int64_t g = top();
        // An argument group belongs to the construct below it, which may want more arguments; a
        // plain brace group simply becomes an operand.
        if (firstChar(g) == kCharArgumentGroup) {
            if (depth < 2) return kTeXInternal;
            if (kindOf(below()) == kNodeMatrix) {
                font = mem[g + kFont];
                colour = mem[g + kColour];
                // Once the group's own words are gone its rows lie directly behind the matrix
                // node, so adding their total size makes them all its children in one step. The
                // group's stack entry is then dropped.
                const int64_t words = unwrapTop();
                mem[below() + kSize] += uint32_t(words);
                --depth;
            } else {
                if (int32_t rc = closeTopGroup()) return rc;
                if (int32_t rc = attach()) return rc;
            }
            return continueConstruct();
        }
        if (int32_t rc = closeTopGroup()) return rc;
        expectOperand = false;
        return 0;
    }

    // ---- tables
    int32_t separator(bool row) {
        // Completes the content of the current cell, with a placeholder for an empty one; the top
        // node must then be the cell itself.
        if (int32_t rc = reduce(2)) return rc;
        if (depth < 2 || !isCell(top())) {
            return row ? kTeXUnexpectedCr : kTeXUnexpectedAmpersand;
        }
        if (int32_t rc = attach()) return rc;  // cell into its row
        if (row) {
            if (int32_t rc = attach()) return rc;  // row into its table
            // The next row is opened at once, so a \cr after the last row adds one more row, whose
            // cell holds a placeholder.
            return openRowAndCell();
        }
        if (int32_t rc = push1(kNodeStructure, 2, kCharTableCell)) return rc;
        expectOperand = true;
        return 0;
    }

    // ---- raw text in braces
    // Reads "{", then characters up to "}" into buf (at most max of them;
    // more: tooLong). Codes: missing "{" 11, no "}" 17.
    int32_t readBraced(uint32_t* buf, int64_t max, int64_t* n, int32_t tooLong, bool asciiOnly,
                       bool skipBlanks) {
        uint32_t c = 0;
        *n = 0;
        if (!nextNonBlank(&c)) return kTeXMissingArgument;
        if (c != '{') return kTeXMissingArgument;
        for (;;) {
            // The text is raw: control sequences are not interpreted, and the first closing brace
            // ends it.
            if (!nextChar(&c) || (c == 0 && length < 0)) return kTeXUnclosedGroup;
            if (c == '}') return 0;
            if (skipBlanks && isBlank(c)) continue;
            if (asciiOnly && c >= 0x80) return kTeXInvalidArgument;
            if (isInvalid(c)) return kTeXInvalidToken;
            // With a tooLong code of 0 the surplus characters are read up to the brace and dropped
            // instead of causing an error.
            if (*n >= max) {
                if (tooLong != 0) return tooLong;
                continue;
            }
            buf[(*n)++] = c;
        }
    }

    // Raw text of \hbox and \operatorname straight into a node.
    int32_t readTextNode(uint32_t kind, uint32_t priority) {
        uint32_t c = 0;
        if (!nextNonBlank(&c) || c != '{') return kTeXMissingArgument;
        // The node is pushed empty and grows by one character at a time, so the length of the text
        // is limited only by the node memory. Blanks inside the braces are kept.
        if (int32_t rc = push(kind, priority, nullptr, 0)) return rc;
        for (;;) {
            if (!nextChar(&c) || (c == 0 && length < 0)) return kTeXUnclosedGroup;
            if (c == '}') return 0;
            if (isInvalid(c)) return kTeXInvalidToken;
            if (int32_t rc = appendText(c)) return rc;
        }
    }

    // ---- delimiters after \left and \right: the character, or 0 for "."
    int32_t readDelimiter(uint32_t* out) {
        Token t;
        if (int32_t rc = readToken(&t)) return rc;
        switch (t.type) {
        case TokenType::End:
            return kTeXMissingArgument;
        case TokenType::Char:
            switch (t.ch) {
            case '(': case '[': case ')': case ']': case '|': case '/': case '<': case '>':
            case 0x2308: case 0x230A: case 0x27E8: case 0x2309: case 0x230B: case 0x27E9:
            case 0x2016:
                *out = t.ch;
                return 0;
            case '.':
                *out = 0;
                return 0;
            default:
                return kTeXInvalidParenthesis;
            }
        case TokenType::Word:
            // Braces and the backslash have to be written as control sequences here; a bare {
            // after \left is an invalid delimiter.
            if (t.word->action == WordAction::LeftBrace) *out = '{';
            else if (t.word->action == WordAction::RightBrace) *out = '}';
            else if (t.word->action == WordAction::Backslash) *out = '\\';
            else return kTeXInvalidParenthesis;
            return 0;
        case TokenType::Symbol:
            if (t.symbol->cls == kClassOpen || t.symbol->cls == kClassClose || t.ch == 0x2016) {
                *out = t.ch;
                return 0;
            }
            return kTeXInvalidParenthesis;
        }
        return kTeXInvalidParenthesis;
    }

    // An absent delimiter still occupies a child, so the finished group has three children:
    // delimiter, content, delimiter.
    int32_t pushDelimiter(uint32_t kind, uint32_t ch) {
        return ch == 0 ? pushPlaceholder() : push1(kind, 17, ch);
    }

    // ---- scripts
    // The base of a new script: the top operand, a large operator or
    // function name still waiting for its operand, or a placeholder.
    int32_t scriptBase() {
        if (!expectOperand) return 0;
        if (depth > 0) {
            const int64_t t = top();
            const uint32_t k = kindOf(t);
            // Directly after a large operator or a function name an operand is due, but a script
            // there belongs to the operator, not to an empty base.
            if ((k == kNodeLargeOp || k == kNodeFunction) && childCount(t) == 0) {
                expectOperand = false;
                return 0;
            }
        }
        if (int32_t rc = pushPlaceholder()) return rc;
        expectOperand = false;
        return 0;
    }

    int32_t script(bool upper) {
        if (scriptPending) {
            scriptPending = false;
            const int64_t s = top();
            const uint32_t c = firstChar(s);
            // The existing node is turned into one with both scripts, so x_a^b is a single node
            // with three children. When the upper script came first the swap bit records that the
            // order has to be corrected.
            if (c == kCharSubscript && upper) {
                mem[s + kText] = kCharSubSup;
            } else if (c == kCharSuperscript && !upper) {
                mem[s + kText] = kCharSubSup;
                mem[s + kFlags] |= kSwapBit;
            } else {
                // The same script twice, or a third one after both, is an error.
                return upper ? kTeXMultipleSuperscripts : kTeXMultipleSubscripts;
            }
            return readArgument();
        }
        if (int32_t rc = scriptBase()) return rc;
        if (int32_t rc = push1(kNodeStructure, 17, upper ? kCharSuperscript : kCharSubscript)) return rc;
        // No reduce comes before this, so the script takes only the top operand: in ab^2 the base
        // is b.
        if (int32_t rc = swapTop()) return rc;
        if (int32_t rc = attach()) return rc;
        return readArgument();
    }

    int32_t primes() {
        int64_t n = 1;
        uint32_t c = 0;
        while (peek(&c) && c == '\'') {
            nextChar(&c);
            ++n;
        }
        static const uint32_t kPrimes[4] = {0x2032, 0x2033, 0x2034, 0x2057};
        if (scriptPending) {
            scriptPending = false;
            const int64_t s = top();
            // Primes count as an upper script, so they can join a pending lower one, as in x_1',
            // but not a pending upper one.
            if (firstChar(s) != kCharSubscript) return kTeXMultipleSuperscripts;
            mem[s + kText] = kCharSubSup;
        } else {
            if (int32_t rc = scriptBase()) return rc;
            if (int32_t rc = push1(kNodeStructure, 17, kCharSuperscript)) return rc;
            if (int32_t rc = swapTop()) return rc;
            if (int32_t rc = attach()) return rc;
        }
        // Up to four primes become one character; more become a run of single prime characters in
        // one node.
        if (n <= 4) {
            if (int32_t rc = push1(kNodeIdentifier, 17, kPrimes[n - 1])) return rc;
        } else {
            if (int32_t rc = push(kNodeIdentifier, 17, nullptr, 0)) return rc;
            for (int64_t i = 0; i < n; ++i) {
                if (int32_t rc = appendText(0x2032)) return rc;
            }
        }
        if (int32_t rc = attach()) return rc;
        expectOperand = false;
        // A lower script may still follow the primes, as in f'_1, and joins the same node.
        scriptPending = true;
        return 0;
    }

    // ---- operators
    int32_t infix(uint32_t kind, uint32_t priority, uint32_t ch) {
        if (expectOperand) {
            // A relation sign directly after another one joins its text, so the two form one
            // operator instead of having a placeholder between them.
            if (kind == kNodeRelation && depth > 0 && kindOf(top()) == kNodeRelation &&
                !(mem[top() + kFlags] & kCompletedBit)) {
                return appendText(ch);
            }
            if (int32_t rc = pushPlaceholder()) return rc;
            expectOperand = false;
        }
        if (int32_t rc = reduce(priority)) return rc;
        const uint32_t flagsWanted = makeFlags(kind, priority);
        const int64_t t = top();
        // The same operator again at the same level only adds an operand: a+b+c is one node with
        // three children. In a+b-c the sign differs, so the sum becomes the first child of a new
        // node.
        if ((mem[t + kFlags] & kFlagMask14) == flagsWanted && !(mem[t + kFlags] & kCompletedBit) &&
            textLength(t) == 1 && firstChar(t) == ch) {
            expectOperand = true;
            return 0;
        }
        // The operand on top becomes the operator's first child; the right side is attached by a
        // later reduce.
        if (int32_t rc = push1(kind, priority, ch)) return rc;
        if (int32_t rc = swapTop()) return rc;
        if (int32_t rc = attach()) return rc;
        expectOperand = true;
        return 0;
    }

    int32_t openDelimiter(uint32_t ch) {
        if (int32_t rc = beforeOperand(true)) return rc;
        // The group starts with the delimiter as its first child and stays open until
        // closeDelimiter finds it without the completed bit.
        if (int32_t rc = push(kNodeDelimGroup, 5, nullptr, 0)) return rc;
        if (int32_t rc = push1(kNodeDelim, 17, ch)) return rc;
        if (int32_t rc = attach()) return rc;
        expectOperand = true;
        return 0;
    }

    int32_t closeDelimiter(uint32_t ch) {
        int64_t open = -1;
        // Looks for an open delimiter but not beyond a brace group, a row or a cell, all of which
        // have priority 2 or less. The characters are not compared, so [0,1) forms a pair.
        for (int64_t i = depth - 1; i >= 0; --i) {
            const int64_t off = stack[i];
            if (kindOf(off) == kNodeDelimGroup && !(mem[off + kFlags] & kCompletedBit)) {
                open = i;
                break;
            }
            if (priorityOf(off) <= 2) break;
        }
        if (open >= 0) {
            if (int32_t rc = reduce(5)) return rc;
            while (depth - 1 > open) {
                if (int32_t rc = attach()) return rc;
            }
        } else {
            // A closing delimiter without a partner still makes a full group, with a placeholder
            // in the opening position. In (a \over b) the fraction splits the pair, and the
            // closing side becomes such a group around b.
            if (depth == 0) {
                if (int32_t rc = pushPlaceholder()) return rc;
                expectOperand = false;
            }
            if (int32_t rc = reduce(5)) return rc;
            if (int32_t rc = push(kNodeDelimGroup, 5, nullptr, 0)) return rc;
            if (int32_t rc = pushPlaceholder()) return rc;
            if (int32_t rc = attach()) return rc;
            // The operand was there before the new group, so the two are swapped to make it the
            // second child, after the placeholder.
            if (int32_t rc = swapTop()) return rc;
            if (int32_t rc = attach()) return rc;
        }
        if (int32_t rc = push1(kNodeDelim, 17, ch)) return rc;
        if (int32_t rc = attach()) return rc;
        markCompleted(top());
        // In f(x) the application node with f is waiting below, and the finished parentheses
        // become its second child at once.
        if (depth >= 2 && isRow(below(), kCharApplyFunction)) {
            if (int32_t rc = attach()) return rc;
        }
        expectOperand = false;
        return 0;
    }

    int32_t spacing(uint32_t ch) {
        // Space where an operand is due is a prefix to that operand; otherwise it acts as an
        // operator between its two neighbours and takes the left one as its first child.
        if (expectOperand) return push1(kNodeSpaceBefore, 6, ch);
        if (int32_t rc = reduce(17)) return rc;
        if (int32_t rc = push1(kNodeSpaceBetween, 6, ch)) return rc;
        if (int32_t rc = swapTop()) return rc;
        if (int32_t rc = attach()) return rc;
        expectOperand = true;
        return 0;
    }

    int32_t symbol(uint32_t ch, uint8_t cls) {
        switch (cls) {
        case kClassRelation:
            return infix(kNodeRelation, 8 + kInfix, ch);
        case kClassPunctuation:
            return infix(kNodeInfix, 7 + kInfix, ch);
        case kClassAdditive:
        case kClassMultiplicative:
        case kClassSlash:
            // Without a left operand the sign is a prefix, as in -a, and takes no placeholder.
            if (expectOperand) return push1(kNodePrefix, 12, ch);
            return infix(kNodeInfix, (cls == kClassAdditive ? 10 : 13) + kInfix, ch);
        case kClassLarge:
            if (int32_t rc = beforeOperand()) return rc;
            // Whether scripts go above and below depends on the character here; \limits or
            // \nolimits can change it afterwards.
            if (int32_t rc = push1(kNodeLargeOp, 9 + (largeOpHasLimits(ch) ? kLimitsPriority : 0), ch)) {
                return rc;
            }
            expectOperand = true;
            return 0;
        case kClassOpen:
            return openDelimiter(ch);
        case kClassClose:
            return closeDelimiter(ch);
        case kClassSpace:
            return spacing(ch);
        default:
            return identifier(ch);
        }
    }

    int32_t identifier(uint32_t ch) {
        // Private-use characters mark the structure nodes, so one coming from the text could be
        // mistaken for structure.
        if (isPrivate(ch)) return kTeXInvalidToken;
        if (int32_t rc = beforeOperand()) return rc;
        if (int32_t rc = push1(kNodeIdentifier, 17, ch)) return rc;
        expectOperand = false;
        return 0;
    }

    int32_t number(uint32_t ch) {
        // Digits and points extend the number on top, so 3.14 is one node with four characters. A
        // number closed by a brace is not extended.
        if (!expectOperand && depth > 0 && kindOf(top()) == kNodeNumber &&
            !(mem[top() + kFlags] & kCompletedBit)) {
            return appendText(ch);
        }
        if (int32_t rc = beforeOperand()) return rc;
        if (int32_t rc = push1(kNodeNumber, 17, ch)) return rc;
        expectOperand = false;
        return 0;
    }

    // ---- control words
    int32_t word(const ControlWord* w, bool* notPending) {
        switch (w->action) {
        case WordAction::Atop:
        case WordAction::Over:
            // Priority 4 is below all operators, so \over takes everything since the start of the
            // group as its upper part and everything up to the end as its lower part.
            return infix(kNodeInfix, 4, w->code);
        case WordAction::Bold:
            // Affects the nodes pushed from here on; the end of the enclosing group restores the
            // earlier font.
            font = 2;
            return 0;
        case WordAction::Roman:
            font = 1;
            return 0;
        case WordAction::MathItalic:
            font = 3;
            return 0;
        case WordAction::Color: {
            uint32_t name[16];
            int64_t n = 0;
            // A name longer than 15 characters is reported as an unknown colour, like one that is
            // not in the table.
            if (int32_t rc = readBraced(name, 15, &n, kTeXUnknownColor, false, false)) return rc;
            uint32_t c = 0;
            if (!findColor(name, n, &c)) return kTeXUnknownColor;
            colour = c;
            return 0;
        }
        case WordAction::Cr:
            return separator(true);
        case WordAction::Frac:
            if (int32_t rc = beforeOperand()) return rc;
            if (int32_t rc = push1(kNodeInfix, 16, kCharFrac)) return rc;
            return readArgument();
        case WordAction::Hbox:
            if (int32_t rc = beforeOperand()) return rc;
            if (int32_t rc = readTextNode(kNodeText, 17)) return rc;
            expectOperand = false;
            return 0;
        case WordAction::Left: {
            uint32_t d = 0;
            if (int32_t rc = readDelimiter(&d)) return rc;
            if (int32_t rc = beforeOperand(true)) return rc;
            // The outer node collects the two delimiters and the content. The inner group of
            // priority 0 holds the content while it is parsed, and its bit reserves it for \right.
            if (int32_t rc = push(kNodeLeftGroup, 5, nullptr, 0)) return rc;
            if (int32_t rc = pushDelimiter(kNodeLeftDelim, d)) return rc;
            if (int32_t rc = attach()) return rc;
            if (int32_t rc = push1(kNodeStructure, 0, kCharBraceGroup)) return rc;
            mem[top() + kFlags] |= kLeftContentBit;
            expectOperand = true;
            return 0;
        }
        case WordAction::Right: {
            uint32_t d = 0;
            if (int32_t rc = readDelimiter(&d)) return rc;
            bool crosses = false;
            const int64_t index = innermostGroup(&crosses);
            // The innermost group has to be the content of a \left; its outer node then lies
            // directly below it on the stack.
            if (index < 1 || !(mem[stack[index] + kFlags] & kLeftContentBit)) {
                return kTeXUnexpectedRight;
            }
            if (crosses) return kTeXUnclosedGroup;
            if (int32_t rc = reduce(0)) return rc;
            if (priorityOf(top()) == 3) return kTeXRootWithoutOf;
            if (depth - 1 != index) return kTeXInternal;
            // The order fixes the children: the content is closed and attached behind the first
            // delimiter, then the second delimiter follows.
            if (int32_t rc = closeTopGroup()) return rc;
            if (int32_t rc = attach()) return rc;
            if (int32_t rc = pushDelimiter(kNodeLeftDelim, d)) return rc;
            if (int32_t rc = attach()) return rc;
            markCompleted(top());
            expectOperand = false;
            return 0;
        }
        case WordAction::Not: {
            Token t;
            if (int32_t rc = readToken(&t)) return rc;
            if (t.type == TokenType::End) return kTeXMissingArgument;
            if (t.type == TokenType::Word) return kTeXInvalidNot;
            const uint32_t negated = negateRelation(t.ch);
            // Relations without a negated character in the table cannot follow \not.
            if (negated == 0) return kTeXInvalidNot;
            *notPending = false;
            return infix(kNodeRelation, 8 + kInfix, negated);
        }
        case WordAction::Root:
            if (int32_t rc = beforeOperand()) return rc;
            // Priority 3 keeps the root open while its index is parsed as an ordinary expression,
            // until \of arrives.
            if (int32_t rc = push1(kNodeStructure, 3, kCharRoot)) return rc;
            expectOperand = true;
            return 0;
        case WordAction::Of: {
            // Folds the index into the root; a missing index is filled with a placeholder.
            if (int32_t rc = reduce(3)) return rc;
            if (depth == 0) return kTeXUnexpectedOf;
            int64_t r = top();
            if (firstChar(r) != kCharRoot || priorityOf(r) != 3) {
                if (depth >= 2 && firstChar(below()) == kCharRoot && priorityOf(below()) == 3) {
                    if (int32_t rc = attach()) return rc;  // the index
                    r = top();
                } else {
                    return kTeXUnexpectedOf;
                }
            }
            // From here on the root is an ordinary construct that has its index as first child and
            // reads the radicand as its second.
            mem[r + kFlags] = makeFlags(kNodeStructure, 16);
            return readArgument();
        }
        case WordAction::OperatorName:
            if (int32_t rc = beforeOperand()) return rc;
            if (int32_t rc = readTextNode(kNodeFunction, 17)) return rc;
            expectOperand = true;
            return 0;
        case WordAction::Overset:
        case WordAction::Underset:
            if (int32_t rc = beforeOperand()) return rc;
            if (int32_t rc = push1(kNodeStructure, 17,
                                   w->action == WordAction::Overset ? kCharOver : kCharUnder)) {
                return rc;
            }
            // The first argument is the mark and the second the base; the walk presents them the
            // other way round.
            mem[top() + kFlags] |= kReversedBit;
            return readArgument();
        case WordAction::Limits:
        case WordAction::NoLimits: {
            if (depth == 0) return kTeXInvalidLimits;
            const int64_t t = top();
            const uint32_t k = kindOf(t);
            // The operator itself must be on top, so \limits has to come before the scripts and
            // not after them.
            if (k != kNodeLargeOp && k != kNodeFunction) return kTeXInvalidLimits;
            if (w->action == WordAction::Limits) mem[t + kFlags] |= kLimitsBit;
            else mem[t + kFlags] &= ~kLimitsBit;
            return 0;
        }
        case WordAction::Matrix:
            if (int32_t rc = beforeOperand()) return rc;
            if (int32_t rc = push1(kNodeMatrix, 16, w->code)) return rc;
            return readArgument();
        case WordAction::Begin: {
            uint32_t name[32];
            int64_t n = 0;
            if (int32_t rc = readBraced(name, 31, &n, kTeXInvalidArgument, true, false)) return rc;
            static const uint32_t kArray[5] = {'a', 'r', 'r', 'a', 'y'};
            if (n != 5 || !std::equal(name, name + 5, kArray)) return kTeXUnknownEnvironment;
            uint32_t columns[33];
            int64_t m = 0;
            // Only the first 32 columns can be described, one bit each; further characters are
            // dropped.
            if (int32_t rc = readBraced(columns, 32, &m, 0, false, true)) return rc;
            uint32_t text[3] = {0, 0, 0};
            for (int64_t k = 0; k < m; ++k) {
                // Each column position has a bit: for lcr the second word is 1 and the third is 4,
                // and a column with neither bit is the c.
                if (columns[k] == 'l') text[1] |= 1u << k;
                if (columns[k] == 'r') text[2] |= 1u << k;
            }
            if (int32_t rc = beforeOperand()) return rc;
            if (int32_t rc = push(kNodeArray, 1, text, 3)) return rc;
            return openRowAndCell();
        }
        case WordAction::End: {
            uint32_t name[32];
            int64_t n = 0;
            if (int32_t rc = readBraced(name, 31, &n, kTeXInvalidArgument, true, false)) return rc;
            static const uint32_t kArray[5] = {'a', 'r', 'r', 'a', 'y'};
            if (n != 5 || !std::equal(name, name + 5, kArray)) return kTeXUnknownEnvironment;
            if (int32_t rc = reduce(2)) return rc;
            // The stack has to end in array, row and cell; anything else means that there is no
            // open array at this level.
            if (depth < 3 || !isCell(top()) || kindOf(stack[depth - 3]) != kNodeArray) {
                return kTeXUnexpectedEnd;
            }
            if (int32_t rc = attach()) return rc;
            if (int32_t rc = attach()) return rc;
            // Without this bit the end of the input counts the array as unclosed.
            markCompleted(top());
            expectOperand = false;
            return 0;
        }
        case WordAction::Sub:
            return script(false);
        case WordAction::Sup:
            return script(true);
        case WordAction::LeftBrace:
            return openDelimiter('{');
        case WordAction::RightBrace:
            return closeDelimiter('}');
        case WordAction::Backslash:
            return symbol('\\', kClassSlash);
        case WordAction::Construct:
            if (int32_t rc = beforeOperand()) return rc;
            if (int32_t rc = push1(kNodeConstruct, 16, w->code)) return rc;
            return readArgument();
        case WordAction::Function: {
            if (int32_t rc = beforeOperand()) return rc;
            uint32_t text[16];
            int64_t n = 0;
            for (const char* p = w->text; *p != '\0' && n < 16; ++p) text[n++] = uint8_t(*p);
            // Inline formulas start such functions without limits; \limits can still switch them
            // on.
            const bool limits = w->limits && !(flags & kTeXInline);
            if (int32_t rc = push(kNodeFunction, 14 + (limits ? kLimitsPriority : 0), text, n)) return rc;
            expectOperand = true;
            return 0;
        }
        }
        return kTeXInternal;
    }

    // ---- the token loop
    int32_t endOfInput() {
        if (int32_t rc = reduce(0)) return rc;
        if (depth == 0) return kTeXEmpty;
        if (priorityOf(top()) == 3) return kTeXRootWithoutOf;
        // The final reduce also folds rows into an unfinished array, so the missing completed bit
        // is what reveals that \end never came.
        for (int64_t i = 0; i < depth; ++i) {
            const int64_t off = stack[i];
            if (priorityOf(off) == 3) return kTeXRootWithoutOf;
            if (isGroup(off) || (kindOf(off) == kNodeArray && !(mem[off + kFlags] & kCompletedBit))) {
                return kTeXUnclosedGroup;
            }
        }
        // A complete formula has been folded into a single root, which the walk starts from.
        if (depth != 1) return kTeXUnclosedGroup;
        return 0;
    }

    int32_t dollar() {
        if (!(flags & kTeXDollar)) return kTeXUnexpectedDollar;
        // The opening dollar is accepted only before anything has been parsed.
        if (depth == 0 && !dollarOpen) {
            dollarOpen = true;
            dollarCount = 1;
            uint32_t c = 0;
            if (peek(&c) && c == '$') {
                nextChar(&c);
                dollarCount = 2;
            }
            return 0;
        }
        // The closing "$" (or "$$" after an opening "$$").
        if (dollarCount == 2) {
            uint32_t c = 0;
            if (peek(&c) && c == '$') nextChar(&c);
        }
        finished = true;
        uint32_t c = 0;
        // Only blanks may follow the closing dollar.
        while (nextChar(&c)) {
            if (c == 0 && length < 0) break;
            if (!isBlank(c)) return kTeXGarbageAfterDollar;
        }
        return 0;
    }

    int32_t parse() {
        for (;;) {
            Token t;
            if (int32_t rc = readToken(&t)) return rc;
            if (t.type == TokenType::End) return endOfInput();
            // The pending state must survive exactly the tokens that can add a script to the node
            // on top; any other token ends it before it is processed.
            const bool scriptToken =
                (t.type == TokenType::Char && (t.ch == '\'' || t.ch == '^' || t.ch == '_')) ||
                (t.type == TokenType::Word &&
                 (t.word->action == WordAction::Sub || t.word->action == WordAction::Sup));
            if (!scriptToken) scriptPending = false;
            int32_t rc = 0;
            bool unused = true;
            if (t.type == TokenType::Word) {
                rc = word(t.word, &unused);
            } else if (t.type == TokenType::Symbol) {
                rc = symbol(t.ch, t.symbol->cls);
            } else {
                const uint32_t c = t.ch;
                if (c == '#') {
                    uint32_t d = 0;
                    if (!peek(&d) || !isDigit(d)) return kTeXIllegalParameter;
                    nextChar(&d);
                    if ((rc = beforeOperand())) return rc;
                    if ((rc = push1(kNodeParameter, 17, d))) return rc;
                    expectOperand = false;
                } else if (c == '$') {
                    if ((rc = dollar())) return rc;
                    // The input has been read to its end by dollar, so the formula is completed
                    // here instead of asking for another token.
                    if (finished) return endOfInput();
                } else if (c == '&') {
                    rc = separator(false);
                } else if (c == '\'') {
                    rc = primes();
                } else if (c == '^') {
                    rc = script(true);
                } else if (c == '_') {
                    rc = script(false);
                } else if (c == '{') {
                    if ((rc = beforeOperand())) return rc;
                    // The push stores the current font and colour in the group, which is where
                    // they are restored from.
                    rc = push1(kNodeStructure, 0, kCharBraceGroup);
                    expectOperand = true;
                } else if (c == '}') {
                    rc = closeBrace();
                } else if (isDigit(c) || c == '.') {
                    rc = number(c);
                } else if (isPrivate(c)) {
                    return kTeXInvalidToken;
                } else if (isLetter(c)) {
                    rc = identifier(c);
                } else {
                    // Characters of no special class end up as identifiers.
                    rc = symbol(c, symbolClassOf(c));
                }
            }
            if (rc != 0) return rc;
        }
    }
};

// ---- the tree walk
struct Walker {
    const uint32_t* mem;
    uint32_t flags;
    TeXNodeWriter writer;
    void* writerData;
    uint32_t* output;
    int64_t capacity;
    int64_t count = 0;

    // Calls the writer in four phases: 0 before the node, 1 and 2 around each child, 3 after the
    // node. The child index is -1 in phases 0 and 3. A nonzero answer stops the walk and becomes
    // the result.
    int32_t walk(int64_t off, uint32_t parentColour, int level) {
        if (level > kMaxWalkDepth) return kTeXStackOverflow;
        const uint32_t nodeFlags = mem[off + kFlags];
        const uint32_t kind = nodeFlags & 31u;
        const int64_t n = mem[off + kTextLength];
        const uint32_t* text = mem + off + kText;
        const uint32_t colour = mem[off + kColour];
        int64_t kids[3] = {0, 0, 0};
        int64_t childTotal = 0;
        const int64_t end = off + mem[off + kSize];
        for (int64_t c = off + kText + n; c < end; c += mem[c + kSize]) {
            // Three offsets are enough, because nodes with more children are shown in stored
            // order.
            if (childTotal < 3) kids[childTotal] = c;
            ++childTotal;
        }
        // A copy of a one-character text, so the shown structure can change while the tree stays
        // as it was parsed.
        uint32_t shown = n == 1 ? text[0] : 0;
        int64_t order[3] = {0, 1, 2};
        const bool small = childTotal <= 3;
        if (kind == kNodeStructure && n == 1 && small) {
            // If the base has limits, its scripts are presented as marks above and below: a
            // superscript becomes an over node.
            const bool limits = childTotal >= 1 && (mem[kids[0] + kFlags] & kLimitsBit);
            if (shown == kCharSuperscript && limits) shown = kCharOver;
            if (shown == kCharSubscript && limits) shown = kCharUnder;
            if (shown == kCharSubSup && limits) shown = kCharUnderOver;
            // The tree stores base, lower, upper. Unless kTeXScriptOrder is set the writer
            // receives base, upper, lower.
            if ((shown == kCharSubSup || shown == kCharUnderOver) && childTotal == 3 &&
                !(flags & kTeXScriptOrder)) {
                order[1] = 2;
                order[2] = 1;
            }
            if ((nodeFlags & kReversedBit) && childTotal == 2) {
                order[0] = 1;
                order[1] = 0;
            }
            if (shown == kCharRoot && childTotal == 2 && (flags & kTeXRootOrder)) {
                order[0] = 1;
                order[1] = 0;
            }
        }
        const uint32_t* shownText = text;
        if (n == 1) shownText = &shown;
        // Lets the writer skip a colour that is already in force from the parent.
        const int same = colour == parentColour ? 1 : 0;
        const uint32_t font = mem[off + kFont];
        if (int32_t rc = writer(kind, 0, childTotal, -1, shownText, n, font, same, colour, output,
                                capacity, &count, writerData)) {
            return rc;
        }
        int64_t i = 0;
        for (int64_t c = off + kText + n; c < end; c += mem[c + kSize], ++i) {
            int64_t child = c;
            // The loop steps through memory in stored order, while the child actually visited
            // comes from the order table; i is the position as the writer sees it.
            if (small && childTotal > 1) child = kids[order[i]];
            if (int32_t rc = writer(kind, 1, childTotal, i, shownText, n, font, same, colour,
                                    output, capacity, &count, writerData)) {
                return rc;
            }
            if (int32_t rc = walk(child, colour, level + 1)) return rc;
            if (int32_t rc = writer(kind, 2, childTotal, i, shownText, n, font, same, colour,
                                    output, capacity, &count, writerData)) {
                return rc;
            }
        }
        return writer(kind, 3, childTotal, -1, shownText, n, font, same, colour, output, capacity,
                      &count, writerData);
    }
};

}  // namespace

// Answers 0 at the end of the text and for a malformed sequence; in the second case the position
// moves on by one byte and codePoint is left alone. A null byte ends the text only when length is
// negative.
int decodeUtf8Char(const void* text, int64_t length, int64_t* position, uint32_t* codePoint) {
    const uint8_t* s = static_cast<const uint8_t*>(text);
    const int64_t p = *position;
    if (length >= 0 && p >= length) return 0;
    const uint8_t b = s[p];
    if (length < 0 && b == 0) return 0;
    int extra = 0;
    uint32_t c = 0;
    if (b < 0x80) {
        c = b;
    } else if ((b & 0xE0) == 0xC0) {
        extra = 1;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        c = b & 0x07;
    } else {
        *position = p + 1;
        return 0;
    }
    for (int k = 1; k <= extra; ++k) {
        if (length >= 0 && p + k >= length) {
            *position = p + 1;
            return 0;
        }
        const uint8_t u = s[p + k];
        // In null-terminated text this also stops a cut-off sequence at the terminator, which is
        // not a continuation byte, before anything behind it is read.
        if ((u & 0xC0) != 0x80) {
            *position = p + 1;
            return 0;
        }
        // Each further byte adds six bits: E2 88 9E gives 2, then 0x88, then 0x221E.
        c = (c << 6) | (u & 0x3F);
    }
    *position = p + 1 + extra;
    *codePoint = c;
    return 1;
}

// Differs from the UTF-8 decoder in that a broken pair is not an end: a high surrogate without its
// partner is read as U+FFFD. A lone low surrogate is returned unchanged, and readToken rejects it.
int decodeUtf16Char(const void* text, int64_t length, int64_t* position, uint32_t* codePoint) {
    const uint16_t* s = static_cast<const uint16_t*>(text);
    const int64_t p = *position;
    if (length >= 0 && p >= length) return 0;
    const uint16_t u = s[p];
    if (length < 0 && u == 0) return 0;
    if (u >= 0xD800 && u <= 0xDBFF) {
        const bool more = length < 0 ? s[p + 1] != 0 : p + 1 < length;
        // Both units are consumed together: D835 DC00 gives 0x10000 + 0xD400 = 0x1D400.
        if (more && s[p + 1] >= 0xDC00 && s[p + 1] <= 0xDFFF) {
            *codePoint = 0x10000u + ((uint32_t(u) - 0xD800u) << 10) + (uint32_t(s[p + 1]) - 0xDC00u);
            *position = p + 2;
            return 1;
        }
        *codePoint = 0xFFFD;
        *position = p + 1;
        return 1;
    }
    *codePoint = u;
    *position = p + 1;
    return 1;
}

// Divides the area into header, stack and node memory, parses, then walks the tree with the
// remaining node memory as output. The result lives in the work area, so it lasts until the area
// is used again.
int32_t convertTeXToMathML(const void* input, int64_t length, TeXDecoder decodeChar,
                           TeXNodeWriter writeNode, void* writerData, uint32_t flags,
                           uint32_t* workArea, int64_t workAreaWords) {
    if (workArea == nullptr || workAreaWords < kMinWorkWords || decodeChar == nullptr ||
        writeNode == nullptr) {
        return kTeXInit;
    }
    // Node sizes and offsets are 32-bit words: a larger area is used in part.
    workAreaWords = std::min<int64_t>(workAreaWords, 0x7FFFFFFF);
    // Clears what an earlier conversion left, so a failure below cannot leave an old result
    // looking valid.
    std::memset(workArea, 0, kStateWords * sizeof(uint32_t));
    workArea[kHdrMagic] = 0;
    const int64_t rest = workAreaWords - kStateWords;
    Parser p{};
    p.input = input;
    // A null input is treated as an empty text and ends in the error for empty math.
    p.length = input == nullptr ? 0 : length;
    p.decode = decodeChar;
    p.flags = flags;
    p.stack = workArea + kStateWords;
    // One eighth of the rest is the stack. An area of 1024 words leaves 1000: 125 stack entries,
    // then 875 words for nodes and output.
    p.stackCapacity = rest / 8;
    p.mem = p.stack + p.stackCapacity;
    p.memCapacity = rest - p.stackCapacity;
    if (int32_t rc = p.parse()) return rc;
    Walker w{};
    w.mem = p.mem;
    w.flags = flags;
    w.writer = writeNode;
    w.writerData = writerData;
    // The root starts at offset 0 and contains all the nodes, so its size is also the first free
    // word, where the output begins.
    const int64_t nodes = p.mem[p.stack[0] + kSize];
    w.output = p.mem + nodes;
    w.capacity = p.memCapacity - nodes;
    if (int32_t rc = w.walk(p.stack[0], kBlack, 0)) return rc;
    workArea[kHdrMagic] = kMagic;
    workArea[kHdrWords] = uint32_t(workAreaWords);
    // Stored as an index into the work area, not as a pointer.
    workArea[kHdrOutStart] = uint32_t(w.output - workArea);
    workArea[kHdrOutCount] = uint32_t(w.count);
    return 0;
}

// Gives null and a count of 0 when the area holds no completed conversion; the pointer otherwise
// points into the area itself.
const uint32_t* getMathMLOutputCodePoints(const uint32_t* workArea, int64_t* count) {
    if (workArea == nullptr || workArea[kHdrMagic] != kMagic) {
        *count = 0;
        return nullptr;
    }
    *count = workArea[kHdrOutCount];
    return workArea + workArea[kHdrOutStart];
}

// Encodes behind the code points in the same area and leaves them untouched, so it can be called
// again. An area without a result gets the same code as one that is too small.
int32_t getMathMLOutputUtf8(uint32_t* workArea, const char** text, int64_t* byteLength) {
    int64_t count = 0;
    const uint32_t* cps = getMathMLOutputCodePoints(workArea, &count);
    if (cps == nullptr) return kTeXStackOverflow;
    const int64_t start = int64_t(workArea[kHdrOutStart]) + count;
    const int64_t freeBytes = (int64_t(workArea[kHdrWords]) - start) * 4;
    char* out = reinterpret_cast<char*>(workArea + start);
    int64_t n = 0;
    for (int64_t i = 0; i < count; ++i) {
        // Requires more than the four bytes a code point can take, which keeps a place for the
        // terminator.
        if (4 + n >= freeBytes) return kTeXStackOverflow;
        const uint32_t c = cps[i];
        if (c < 0x80) {
            out[n++] = char(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: U+00E9 becomes C3 A9.
            out[n++] = char(0xC0 | (c >> 6));
            out[n++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[n++] = char(0xE0 | (c >> 12));
            out[n++] = char(0x80 | ((c >> 6) & 0x3F));
            out[n++] = char(0x80 | (c & 0x3F));
        } else {
            out[n++] = char(0xF0 | ((c >> 18) & 0x07));
            out[n++] = char(0x80 | ((c >> 12) & 0x3F));
            out[n++] = char(0x80 | ((c >> 6) & 0x3F));
            out[n++] = char(0x80 | (c & 0x3F));
        }
    }
    // Needed for an output without code points, where the loop never tested the room.
    if (n >= freeBytes) return kTeXStackOverflow;
    out[n] = '\0';
    *text = out;
    // The length does not include the terminator.
    if (byteLength != nullptr) *byteLength = n;
    return 0;
}

// The position in the table is the code, so the order of the texts must follow the codes: 11 is a
// missing argument and 17 an unclosed group.
const char* getTeXErrorText(int32_t code) {
    static const char* const kTexts[] = {
        "OK", "Initialization error", "End", "Trailing backslash", "Token too large",
        "Unknown control sequence", "Unknown environment name", "Stack overflow", "Invalid token",
        "Invalid parenthesis token", "Multiple \\over", "Missing argument", "Invalid argument",
        "\\root without \\of", "Invalid argument of \\not", "Invalid limit control", "Empty math",
        "Unclosed group", "Unexpected }", "Multiple superscripts", "Multiple subscripts",
        "Illegal parameter number", "Unexpected &", "Unexpected \\cr", "Unexpected $",
        "Unexpected \\right", "Unexpected \\end", "Mismatched \\end", "Unexpected \\of",
        "Unknown color", "Missing \\right", "Garbage after final $", "Write out-of-memory error",
        "Conversion error", "Internal error", "Not implemented",
    };
    // The bound comes from the table itself, so an appended text is covered without a change here.
    if (code < 0 || code >= int32_t(sizeof(kTexts) / sizeof(kTexts[0]))) return "???";
    return kTexts[code];
}

}  // namespace tex
