#pragma once
// The Lisp interpreter: one caller-given byte block holds every object.
//
// The block is divided into cells (two 32-bit words each, car then cdr), one
// tag byte per cell, a side heap of 32-bit words for strings and arrays, and
// an area of symbol names. A value is a (kind, word) pair held in the car or
// cdr half of a cell; the tag byte of the cell holds the kinds of both halves.
// All words are read and written with memcpy, so the block needs no alignment.
// Every operation answers a status: 0 for success, else one of the codes in
// lispStatusText().

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zem {

struct LispState;

// A builtin: (state, the frame's state cell A, its value cell R, sub-code).
// The builtin keeps its state word in the car of A; it reads its arguments
// from the car of R and leaves its value there.
using LispBuiltinFn = int (*)(LispState& s, int32_t stateCell, int32_t valueCell, int64_t subCode);

struct LispBuiltinRecord {
    LispBuiltinFn function;  // null ends a page
    int64_t specialForm;     // 1: receives its arguments unevaluated
    int64_t subCode;         // 0: the page's default sub-code
    const char* name;
};

using LispOutputFn = void (*)(const char* bytes, size_t length, void* data);

// Value kinds (tag bits 0-2 for the car, 3-5 for the cdr).
enum : uint8_t {
    kLispCell = 0,     // cell index, or -1 for nil
    kLispSymbol = 1,   // offset in the symbol area
    kLispMarker = 2,   // 0 closure marker, 1 stream marker
    kLispInteger = 3,  // signed 32-bit, wrapping
    kLispBuiltin = 4,  // page * 1024 + row
    kLispChar = 5,     // character code
    kLispString = 6,   // side-heap block index
    kLispArray = 7,    // side-heap block index
};

constexpr uint8_t kLispFloatTag = 0x40;
constexpr uint8_t kLispMarkBit = 0x80;
// Tag of an unreachable cell waiting for the lazy sweep: the mark bit alone
// (no reachable cell carries it between collections). Nothing refers to
// such a cell; read by mistake, its kinds say two cell references.
constexpr uint8_t kLispDeadTag = kLispMarkBit;
constexpr int32_t kLispNil = -1;

// Status codes with a meaning the code tests for.
enum : int {
    kLispOk = 0,
    kLispNoCons = 1,
    kLispNoSymbolSpace = 2,
    kLispNoHeap = 3,
    kLispEndOfFile = 4,
    kLispUnexpectedEof = 5,
    kLispUnexpectedRight = 6,
    kLispUnexpectedDot = 7,
    kLispDotsSymbol = 8,
    kLispRightExpected = 9,
    kLispBadBackslash = 11,
    kLispNoRightQuote = 12,
    kLispIncompleteEscape = 13,
    kLispUnterminatedEscape = 14,
    kLispUnknownFunction = 15,
    kLispUnknownVariable = 16,
    kLispDottedList = 17,
    kLispTooFew = 18,
    kLispTooMany = 19,
    kLispBadType = 20,
    kLispBadArgument = 21,
    kLispNotSequence = 24,
    kLispBadParams = 25,
    kLispBadBody = 26,
    kLispNonFunction = 27,
    kLispBlockNotFound = 29,
    kLispConstant = 31,
    kLispContinue = 34,
    kLispCorruptFrame = 36,
    kLispInitError = 37,
    kLispHostRequest = 41,
};

// Well-known symbols, interned at start in this order.
enum LispWellKnown : int {
    kSymNil, kSymT, kSymQuote, kSymBackquote, kSymComma, kSymCommaAt, kSymLambda,
    kSymOptional, kSymRest, kSymBody, kSymKey, kSymAux, kSymFunction, kSymList,
    kSymString, kSymVector, kSymStandardInput, kSymStandardOutput, kLispWellKnownCount
};

struct LispInputSlot {
    const char* bytes = nullptr;
    int64_t length = 0;
    int64_t position = 0;
};

struct LispState {
    uint8_t* cells = nullptr;  // 8 bytes per cell
    uint8_t* tags = nullptr;
    int32_t cellCount = 0;
    uint8_t* symbols = nullptr;
    int32_t symbolSize = 0;
    int32_t symbolUsed = 0;
    const LispBuiltinRecord* pages[8] = {};
    int64_t pageDefaultSubCode[8] = {};
    int pageCount = 0;
    int32_t pageRows[8] = {};  // records of each page, counted by bindBuiltinPage
    // One bit per row: lispDirectBuiltin of the record, set by bindBuiltinPage.
    uint64_t directRows[8][16] = {};
    // Lookups in the function, macro and global lists (root cells 1 to 3).
    // A symbol has at most one binding in each of these lists and a binding
    // never leaves its list, so a found binding cell stays right; an absent
    // one is right until the next push onto a root list (the generation).
    struct LookupEntry {
        int32_t symbol = -1;
        int32_t binding = -1;
        uint32_t generation = 0;
    };
    static constexpr int kLookupSlots = 1024;  // indexed by the top 10 bits of a hash
    LookupEntry lookup[3][kLookupSlots];
    uint32_t rootGeneration = 1;
    LispOutputFn output = nullptr;
    void* outputData = nullptr;
    int newlineMode = 1;  // 0 CR, 2 CR LF, otherwise LF
    uint8_t* sideHeap = nullptr;
    int32_t sideHeapWords = 0;
    int32_t gensymCounter = 1;
    // The collector's sweep goes lazily: a collection marks, then rewrites
    // only the tag bytes (marks cleared, unreachable cells tagged
    // kLispDeadTag), and the cells from sweepCursor up join the free list a
    // chunk at a time as allocation needs them. cellCount when none wait.
    int32_t sweepCursor = 0;
    LispInputSlot inputs[4];
    int32_t wellKnown[kLispWellKnownCount] = {};
    int32_t builtinEval = -1, builtinProgn = -1, builtinTagbody = -1, builtinSetq = -1, builtinIf = -1;

    // --- cell words ---
    int32_t word(int32_t cell, int half) const {
        int32_t w;
        std::memcpy(&w, cells + static_cast<size_t>(cell) * 8 + static_cast<size_t>(half) * 4, 4);
        return w;
    }
    void setWord(int32_t cell, int half, int32_t w) {
        std::memcpy(cells + static_cast<size_t>(cell) * 8 + static_cast<size_t>(half) * 4, &w, 4);
    }
    uint8_t kind(int32_t cell, int half) const {
        return half == 0 ? (tags[cell] & 7) : ((tags[cell] >> 3) & 7);
    }
    void setKind(int32_t cell, int half, uint8_t k) {
        if (half == 0)
            tags[cell] = static_cast<uint8_t>((tags[cell] & ~7u) | k);
        else
            tags[cell] = static_cast<uint8_t>((tags[cell] & ~0x38u) | (k << 3));
    }
    void set(int32_t cell, int half, uint8_t k, int32_t w) {
        setKind(cell, half, k);
        setWord(cell, half, w);
    }
    // Copies the value in half h of cell `from` into half g of cell `to`.
    void copy(int32_t to, int g, int32_t from, int h) { set(to, g, kind(from, h), word(from, h)); }
    int32_t car(int32_t c) const { return word(c, 0); }
    int32_t cdr(int32_t c) const { return word(c, 1); }
    bool isFloatCell(int32_t c) const { return c >= 0 && c < cellCount && tags[c] == kLispFloatTag; }
    // A kind-0 value naming a cons (not nil, not a floating-point cell).
    bool isConsValue(uint8_t k, int32_t w) const {
        return k == kLispCell && w >= 0 && w < cellCount && tags[w] != kLispFloatTag;
    }
    bool isCons(int32_t cell, int half) const { return isConsValue(kind(cell, half), word(cell, half)); }
    bool isNil(int32_t cell, int half) const { return kind(cell, half) == kLispCell && word(cell, half) == kLispNil; }
    double floatValue(int32_t c) const {
        uint32_t lo = static_cast<uint32_t>(word(c, 0)), hi = static_cast<uint32_t>(word(c, 1));
        uint64_t bits = (static_cast<uint64_t>(hi) << 32) | lo;
        double x;
        std::memcpy(&x, &bits, 8);
        return x;
    }

    // --- side heap words ---
    int32_t heapWord(int64_t index) const {
        int32_t w;
        std::memcpy(&w, sideHeap + index * 4, 4);
        return w;
    }
    void setHeapWord(int64_t index, int32_t w) { std::memcpy(sideHeap + index * 4, &w, 4); }
    uint8_t* heapBytes(int64_t index) { return sideHeap + index * 4; }

    // --- symbols ---
    int symbolLength(int32_t offset) const { return symbols[offset] & 0x7F; }
    const char* symbolName(int32_t offset) const { return reinterpret_cast<const char*>(symbols + offset + 1); }
    bool symbolIsConstant(int32_t offset) const { return (symbols[offset] & 0x80) != 0; }
};

// Root cells.
enum : int32_t {
    kRootFrames = 0, kRootFunctions = 1, kRootMacros = 2, kRootGlobals = 3,
    kRootProperties = 4, kRootNil = 5, kRootError = 6, kRootFreeList = 7,
};

// String block layout (word offsets from the header): kind, length, fill pointer, bytes.
// Array block: unused word, size, fill pointer, rank, dimensions, element words.
constexpr int kStrKind = 1, kStrLength = 2, kStrFill = 3, kStrBytes = 4;
constexpr int kArrSize = 2, kArrFill = 3, kArrRank = 4, kArrDims = 5;

// --- memory (cell memory, symbols, side heap, collector) ---
int setupLispMemory(LispState& s, void* block, size_t n, const LispBuiltinRecord* mainPage);
int initLispCells(LispState& s);
int internSymbol(LispState& s, const char* name, int64_t length, int32_t* outOffset);
// Collects garbage for newCell when the free list is empty: 1 when it stays so.
int refillFreeList(LispState& s);
// Takes the head of the free list (collecting first when it is empty; 1 when
// no cell is free after that): tag 0, car and cdr nil; with an owner the new
// cell becomes the owner's car (or cdr) as a kind-0 value.
inline int newCell(LispState& s, int32_t owner, bool asCdr, int32_t* outIndex) {
    int32_t head = s.car(kRootFreeList);
    if (head == kLispNil) {
        if (int st = refillFreeList(s)) return st;
        head = s.car(kRootFreeList);
    }
    // The car of root cell 7 always holds a kind-0 value.
    s.setWord(kRootFreeList, 0, s.cdr(head));
    s.tags[head] = 0;
    const uint64_t nils = ~uint64_t{0};
    std::memcpy(s.cells + static_cast<size_t>(head) * 8, &nils, 8);
    if (owner >= 0) s.set(owner, asCdr ? 1 : 0, kLispCell, head);
    if (outIndex) *outIndex = head;
    return kLispOk;
}
int newDoubleCell(LispState& s, int32_t owner, double x);
int allocSideBlock(LispState& s, int64_t bytes, int32_t* outIndex);
// bytes may be null: the caller fills the n bytes itself.
int makeLispString(LispState& s, int32_t owner, const char* bytes, int64_t n);
int makeLispDoubleArray(LispState& s, int32_t owner, const double* values, int rank, const int32_t* dims);
int setErrorObject(LispState& s, int32_t symbol, int status);
int32_t findBinding(LispState& s, int32_t listRoot, bool useEnvironment, bool useCdr, int32_t symbol);
int assignVariable(LispState& s, int32_t symbol, int32_t source);
void collectGarbage(LispState& s);
// Active length of a string block (fill pointer when set, else length).
int32_t lispStringActiveLength(const LispState& s, int32_t block);
// Number of cons cells of the list in half h of the cell, stopping at a
// non-cons tail; -1 when the chain is longer than the cell count (circular).
int64_t lispListLength(const LispState& s, int32_t cell, int half);

// --- builtin pages ---
int bindBuiltinPage(LispState& s, int page);
int findBuiltinByName(const LispState& s, const char* name, int32_t* outIndex);
// The record of builtin page * 1024 + row, or null.
inline const LispBuiltinRecord* lispBuiltinRecord(const LispState& s, int32_t index) {
    if (index < 0) return nullptr;
    uint32_t page = static_cast<uint32_t>(index) >> 10, row = static_cast<uint32_t>(index) & 1023u;
    if (page >= static_cast<uint32_t>(s.pageCount) || s.pages[page] == nullptr ||
        row >= static_cast<uint32_t>(s.pageRows[page]))
        return nullptr;
    return &s.pages[page][row];
}
// The main page of builtins.
const LispBuiltinRecord* lispMainBuiltinPage();

// --- argument signatures ---
// One extracted argument. type: 0 cell, 1 symbol, 2 truth value, 3 integer,
// 4 double, 5 character, 6 text pointer and length, 7 array block, 8 binary data.
struct LispArg {
    int type = 0;
    int32_t cell = -1;     // the list cell whose car holds the argument
    int32_t word = 0;      // symbol, integer, character, array block, truth (0/1)
    double number = 0;     // F and f
    const char* text = nullptr;
    int64_t length = 0;
};
// Checks the value in the car of cell against the signature (letters as in
// the builtin table: ( ) * . ? A C F S a b c e f i k l r s t u<digits> v z,
// any other letter accepts anything). The count a list level allows is
// checked before the kinds of its elements (17 dotted, 24 circular, 18, 19),
// then each element (20). Up to capacity records are extracted into out.
// On failure the error object becomes the interned errorName (when given).
int checkLispArgs(LispState& s, int32_t cell, const char* signature, LispArg* out, int capacity, int* outCount,
                  const char* errorName);

// True for builtins that only read their argument list and write their value
// in the car of R: they never push a frame, keep no state and leave X and the
// cdr of R alone, so the evaluator may call them without a frame of their own.
bool lispDirectBuiltin(const LispBuiltinRecord* record);

// --- reader ---
int readLispForm(LispState& s, const char* text, int64_t length, int64_t* position, int32_t destination);

// --- printer and error reports ---
void writeLispBytes(LispState& s, const char* bytes, size_t n);
void writeLispNewline(LispState& s);
void printLispObject(LispState& s, int32_t cell, int half, int depth, bool plain, bool newline);
void printLispInteger(LispState& s, int32_t value);
void printLispDouble(LispState& s, double x);
void printSymbolName(LispState& s, int32_t offset);
const char* lispStatusText(int status);
void reportLispError(LispState& s, int status);
void dumpLispBindings(LispState& s);

// --- evaluator ---
int stepLispEval(LispState& s);
int popLispFrame(LispState& s);
int pushLispFrame(LispState& s, const char* builtinName, bool freshList, int32_t* outCell, bool inherit);
int pushTopEvalFrame(LispState& s, int32_t* outCell);
// Rewrites the top frame to evaluate the form in the car of cell in its
// place (its value becomes the frame's value). A form that needs no frame
// (evalInline) is evaluated at once and 0 answered; otherwise 34.
int tailEval(LispState& s, int32_t cell);
// The builtin index of the special form that the form in the car of cell
// calls (as a builtin value, or through a symbol that names no macro) on a
// proper argument list,
// or -1. eval turns a frame for such a form into a frame of that builtin,
// with the unevaluated arguments in R and the same environment, without
// looking at anything else; so such a frame may be pushed directly.
int32_t lispSpecialFormCall(LispState& s, int32_t cell);
// pushLispFrame for a builtin given by its index.
int pushLispFrameFor(LispState& s, int32_t builtin, bool freshList, int32_t* outCell, bool inherit);
int applyLambda(LispState& s, int32_t function, int32_t arguments, int32_t environment, bool macro);
// Evaluates the form in the car of cell without a frame when it needs none:
// a constant, a variable (looked up in the top frame's environment), or a
// call of a direct builtin (lispDirectBuiltin) whose arguments are constants
// or variables. The value goes to the car of dest and 0 is answered; 34 when
// the form needs a frame (the car of dest is then nil); else an error.
int evalInline(LispState& s, int32_t cell, int32_t dest);
// evalInline, and besides an if whose test needs no frame (its branch is
// taken in its place) and a setq whose value forms need none. Answers 0
// with the value in the car of dest; 34 when a frame is needed for the form
// in the car of *cell (the original form or the branch of an if chosen on
// the way; nothing of it was done), else an error.
int evalTailInline(LispState& s, int32_t* cell, int32_t dest);
// Pushes a (symbol . value) binding onto the alist in the car of `holder`;
// the value is copied from half `half` of `source`, or nil when source < 0.
int pushLispBinding(LispState& s, int32_t holder, int32_t symbol, int32_t source, int half);
// Frame cells of a frame cell F.
inline int32_t frameH(const LispState& s, int32_t f) { return s.car(f); }
inline int32_t frameA(const LispState& s, int32_t f) { return s.cdr(s.car(f)); }
inline int32_t frameR(const LispState& s, int32_t f) { return s.cdr(frameA(s, f)); }
inline int32_t frameX(const LispState& s, int32_t f) { return s.cdr(frameR(s, f)); }
inline int32_t frameY(const LispState& s, int32_t f) { return s.cdr(frameX(s, f)); }

// --- driver ---
// The prelude: Lisp source compiled into the program.
extern const char kLispPreludeText[];
extern const int64_t kLispPreludeTextLength;
// Asked after every evaluation step; true stops the evaluation.
using LispAbortPoll = bool (*)(void* data);
// Reads and evaluates the forms of a text one after another, echoing each
// value (depth 8, an end of line) and reporting errors through the output
// callback. The text "***" writes the binding dump. With resume, the value
// in the top frame is first handed to the frame waiting below (after a 41)
// and the text goes on from *position. Answers 0 at the end of the text,
// 41 when a builtin asked the host for a service (*position is then just
// past the form being evaluated), 35 after an abort, else the error status.
int runLispText(LispState& s, const char* text, int64_t length, bool resume, int64_t* position, LispAbortPoll poll,
                void* pollData);
// Evaluates the prelude with the output callback removed for the time.
int loadLispPrelude(LispState& s);

// The builtin eval (also called by the evaluator for every eval frame).
int lispEvalBuiltin(LispState& s, int32_t stateCell, int32_t valueCell, int64_t subCode);

}  // namespace zem
