// Cell memory of the Lisp interpreter: block layout, symbols, the side heap
// of strings and arrays, the cell allocator and the mark-and-sweep collector.

#include <cstring>

#include "lisp/lisp.h"

namespace zem {

namespace {

constexpr uint32_t kHeapFreeBit = 0x40000000u;
constexpr uint32_t kHeapMarkBit = 0x80000000u;
constexpr uint32_t kHeapSizeMask = 0x1FFFFFFFu;   // used block: payload bytes
constexpr uint32_t kHeapWordsMask = 0x3FFFFFFFu;  // free block: words

const char* const kWellKnownNames[kLispWellKnownCount] = {
    "nil", "t", "quote", "backquote", "comma", "comma-at", "lambda", "&optional", "&rest",
    "&body", "&key", "&aux", "function", "list", "string", "vector", "*standard-input*",
    "*standard-output*"};

uint32_t heapHeader(const LispState& s, int64_t i) { return static_cast<uint32_t>(s.heapWord(i)); }
void setHeapHeader(LispState& s, int64_t i, uint32_t h) { s.setHeapWord(i, static_cast<int32_t>(h)); }

// Words a used block of `bytes` payload bytes occupies, header included.
int64_t usedBlockWords(uint32_t bytes) { return (static_cast<int64_t>(bytes) + 3) / 4 + 1; }

void markHeapBlock(LispState& s, int32_t block) {
    if (block < 0 || block >= s.sideHeapWords) return;
    uint32_t h = heapHeader(s, block);
    if ((h & kHeapFreeBit) == 0) setHeapHeader(s, block, h | kHeapMarkBit);
}

// The marking work list: a fixed stack of cells marked but not yet visited.
// When it is full, further marked cells are only remembered through a
// window [low, high] that a scan visits afterwards, so marking needs no
// memory beyond this bounded array however the cells are linked.
struct MarkWork {
    static constexpr int kStack = 4096;
    int32_t stack[kStack];
    int top = 0;
    int32_t low = 0, high = -1;  // empty window
};

// Marks cell c when it is an unmarked cell and queues it for a visit.
void markCell(LispState& s, int32_t c, MarkWork& w) {
    if (c < 0 || c >= s.cellCount) return;
    if (s.tags[c] & kLispMarkBit) return;
    s.tags[c] = static_cast<uint8_t>(s.tags[c] | kLispMarkBit);
    // The cell's words are read when it is visited: start loading them now.
    __builtin_prefetch(s.cells + static_cast<size_t>(c) * 8);
    if (w.top < MarkWork::kStack) {
        w.stack[w.top++] = c;
        return;
    }
    if (w.low > w.high) {
        w.low = w.high = c;
    } else {
        if (c < w.low) w.low = c;
        if (c > w.high) w.high = c;
    }
}

void visitValue(LispState& s, uint8_t kind, int32_t v, MarkWork& w) {
    if (kind == kLispCell) {
        markCell(s, v, w);
    } else if (kind == kLispString) {
        markHeapBlock(s, v);
    } else if (kind == kLispArray) {
        if (v < 0 || v >= s.sideHeapWords) return;
        markHeapBlock(s, v);
        int64_t rank = s.heapWord(int64_t{v} + kArrRank);
        int64_t size = s.heapWord(int64_t{v} + kArrSize);
        int64_t first = int64_t{v} + kArrDims + rank;
        if (rank < 0 || size < 0 || first + size > s.sideHeapWords) return;
        for (int64_t e = 0; e < size; ++e) markCell(s, s.heapWord(first + e), w);
    }
}

void visitCell(LispState& s, int32_t c, MarkWork& w) {
    if (c == kRootFreeList) return;  // free cells are never marked
    uint8_t tag = static_cast<uint8_t>(s.tags[c] & ~kLispMarkBit);
    if (tag == kLispFloatTag) return;
    visitValue(s, tag & 7, s.word(c, 0), w);
    visitValue(s, (tag >> 3) & 7, s.word(c, 1), w);
}

void drainMarkStack(LispState& s, MarkWork& w) {
    while (w.top > 0) visitCell(s, w.stack[--w.top], w);
}

}  // namespace

int setupLispMemory(LispState& s, void* block, size_t n, const LispBuiltinRecord* mainPage) {
    if (block == nullptr || n < 1024) return kLispInitError;
    size_t S = n / 8;
    size_t C = (n - 2 * S) / 9;
    // Cell indexes, side-heap indexes and symbol offsets are 32-bit words.
    if (S > 0x7FFFFFFFu || C > 0x7FFFFFFFu) return kLispInitError;
    s = LispState{};
    uint8_t* base = static_cast<uint8_t*>(block);
    s.cells = base;
    s.cellCount = static_cast<int32_t>(C);
    s.tags = base + C * 8;
    s.sideHeap = s.tags + C;
    s.sideHeapWords = static_cast<int32_t>(S / 4);
    s.symbols = s.sideHeap + (S / 4) * 4;
    s.symbolSize = static_cast<int32_t>(S);
    s.symbolUsed = 0;
    s.pages[0] = mainPage;
    s.pageDefaultSubCode[0] = 0;
    s.pageCount = mainPage ? 1 : 0;
    s.output = nullptr;
    s.newlineMode = 1;
    return initLispCells(s);
}

int initLispCells(LispState& s) {
    int32_t C = s.cellCount;
    for (auto& list : s.lookup)
        for (auto& e : list) e = LispState::LookupEntry{};
    std::memset(s.tags, 0, static_cast<size_t>(C));
    for (int32_t i = 0; i < 7; ++i) {
        s.set(i, 0, kLispCell, kLispNil);
        s.set(i, 1, kLispCell, i + 1);
    }
    s.set(kRootFreeList, 0, kLispCell, C > 8 ? 8 : kLispNil);
    s.set(kRootFreeList, 1, kLispCell, kLispNil);
    for (int32_t i = 8; i < C; ++i) {
        s.set(i, 0, kLispCell, kLispNil);
        s.set(i, 1, kLispCell, i + 1 < C ? i + 1 : kLispNil);
    }
    s.gensymCounter = 1;
    s.sweepCursor = C;
    for (auto& in : s.inputs) in = LispInputSlot{};
    setHeapHeader(s, 0, static_cast<uint32_t>(s.sideHeapWords) | kHeapFreeBit);
    s.symbolUsed = 0;
    for (int i = 0; i < kLispWellKnownCount; ++i) {
        int st = internSymbol(s, kWellKnownNames[i], -1, &s.wellKnown[i]);
        if (st) return st;
    }
    s.symbols[s.wellKnown[kSymNil]] |= 0x80;
    s.symbols[s.wellKnown[kSymT]] |= 0x80;
    for (int p = 0; p < s.pageCount; ++p) {
        int st = bindBuiltinPage(s, p);
        if (st) return st;
    }
    s.builtinEval = s.builtinProgn = s.builtinTagbody = s.builtinSetq = s.builtinIf = -1;
    if (s.pageCount > 0) {
        int st = findBuiltinByName(s, "eval", &s.builtinEval);
        if (!st) st = findBuiltinByName(s, "progn", &s.builtinProgn);
        if (!st) st = findBuiltinByName(s, "tagbody", &s.builtinTagbody);
        if (!st) st = findBuiltinByName(s, "setq", &s.builtinSetq);
        if (st) return st;
        // Only a shortcut of the evaluator: a page without if goes without it.
        if (findBuiltinByName(s, "if", &s.builtinIf)) s.builtinIf = -1;
    }
    return kLispOk;
}

int internSymbol(LispState& s, const char* name, int64_t length, int32_t* outOffset) {
    if (length < 0) length = static_cast<int64_t>(std::strlen(name));
    // The length byte holds at most 127: longer names are refused.
    if (length > 127) return kLispNoSymbolSpace;
    int32_t at = 0;
    while (at < s.symbolUsed) {
        int len = s.symbolLength(at);
        if (len == length && std::memcmp(s.symbols + at + 1, name, static_cast<size_t>(length)) == 0) {
            *outOffset = at;
            return kLispOk;
        }
        at += len + 1;
    }
    if (int64_t{s.symbolUsed} + length + 1 > s.symbolSize) return kLispNoSymbolSpace;
    at = s.symbolUsed;
    uint8_t lengthByte = static_cast<uint8_t>(length);
    if (length > 0 && name[0] == ':') lengthByte |= 0x80;
    // memmove: the reader builds unescaped names in the free end of the area.
    std::memmove(s.symbols + at + 1, name, static_cast<size_t>(length));
    s.symbols[at] = lengthByte;
    s.symbolUsed = static_cast<int32_t>(at + 1 + length);
    *outOffset = at;
    return kLispOk;
}

namespace {

// Cells the lazy sweep adds to the free list at a time (their words stay in
// the cache until allocation takes them).
constexpr int32_t kSweepChunk = 2048;

// Sweeps the waiting cells [sweepCursor, sweepCursor + chunk): the dead ones
// become free cells chained in ascending order onto the (empty) free list.
// Answers whether the free list now holds a cell.
bool sweepChunk(LispState& s) {
    while (s.sweepCursor < s.cellCount) {
        const int32_t from = s.sweepCursor;
        const int32_t to = s.cellCount - from > kSweepChunk ? from + kSweepChunk : s.cellCount;
        int32_t head = kLispNil;
        for (int32_t i = to - 1; i >= from; --i) {
            if (s.tags[i] == kLispDeadTag) {
                s.tags[i] = 0;
                s.setWord(i, 0, kLispNil);
                s.setWord(i, 1, head);
                head = i;
            }
        }
        s.sweepCursor = to;
        if (head != kLispNil) {
            s.set(kRootFreeList, 0, kLispCell, head);
            return true;
        }
    }
    return false;
}

// The cells still waiting for the lazy sweep go back to plain unmarked
// garbage (tag 0), which the next full sweep frees.
void abandonPendingSweep(LispState& s) {
    for (int32_t i = s.sweepCursor; i < s.cellCount; ++i) {
        if (s.tags[i] == kLispDeadTag) s.tags[i] = 0;
    }
    s.sweepCursor = s.cellCount;
}

// Marks every cell reachable from root cell 0 (and the side-heap blocks
// they refer to).
void markReachable(LispState& s) {
    // Cells that did not fit the work stack lie in the window, which is
    // scanned (visiting every marked cell in it again does no harm) until no
    // cell is left waiting.
    MarkWork w;
    s.tags[0] = static_cast<uint8_t>(s.tags[0] | kLispMarkBit);
    w.stack[w.top++] = 0;
    drainMarkStack(s, w);
    while (w.low <= w.high) {
        int32_t low = w.low, high = w.high;
        w.low = 0, w.high = -1;
        for (int32_t i = low; i <= high; ++i) {
            if (s.tags[i] & kLispMarkBit) {
                visitCell(s, i, w);
                drainMarkStack(s, w);
            }
        }
    }
}

void sweepSideHeap(LispState& s) {
    int64_t W = s.sideHeapWords;
    for (int64_t i = 0; i < W;) {
        uint32_t h = heapHeader(s, i);
        if (h & kHeapFreeBit) {
            int64_t size = h & kHeapWordsMask;
            i += size < 1 ? 1 : size;
        } else {
            int64_t words = usedBlockWords(h & kHeapSizeMask);
            if (h & kHeapMarkBit)
                setHeapHeader(s, i, h & ~kHeapMarkBit);
            else
                setHeapHeader(s, i, static_cast<uint32_t>(words) | kHeapFreeBit);
            i += words;
        }
    }
}

}  // namespace

int refillFreeList(LispState& s) {
    // The free list is empty: first the cells still waiting from the last
    // collection, then a new collection whose cells are swept lazily. The
    // cells come out in the order a full sweep would chain them.
    if (sweepChunk(s)) return kLispOk;
    abandonPendingSweep(s);
    markReachable(s);
    // Only the tag bytes are rewritten here: the mark of a reachable cell
    // is cleared, an unreachable one is tagged dead for sweepChunk. The free
    // list is empty, so none of its cells is lost.
    const int32_t C = s.cellCount;
    for (int32_t i = 0; i < C; ++i) {
        const uint8_t t = s.tags[i];
        s.tags[i] = (t & kLispMarkBit) ? static_cast<uint8_t>(t & ~kLispMarkBit) : kLispDeadTag;
    }
    s.sweepCursor = 0;
    sweepSideHeap(s);
    return sweepChunk(s) ? kLispOk : kLispNoCons;
}

int newDoubleCell(LispState& s, int32_t owner, double x) {
    int32_t c;
    int st = newCell(s, owner, false, &c);
    if (st) return st;
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    s.tags[c] = kLispFloatTag;
    s.setWord(c, 0, static_cast<int32_t>(static_cast<uint32_t>(bits)));
    s.setWord(c, 1, static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
    return kLispOk;
}

int allocSideBlock(LispState& s, int64_t bytes, int32_t* outIndex) {
    if (bytes < 0 || bytes > static_cast<int64_t>(kHeapSizeMask)) return kLispNoHeap;
    int64_t need = usedBlockWords(static_cast<uint32_t>(bytes));
    int64_t W = s.sideHeapWords;
    for (int pass = 0; pass < 2; ++pass) {
        int64_t i = 0;
        while (i < W) {
            uint32_t h = heapHeader(s, i);
            if (h & kHeapFreeBit) {
                int64_t size = h & kHeapWordsMask;
                if (size < 1) size = 1;
                while (i + size < W && (heapHeader(s, i + size) & kHeapFreeBit)) {
                    int64_t next = heapHeader(s, i + size) & kHeapWordsMask;
                    size += next < 1 ? 1 : next;
                }
                if (i + size > W) size = W - i;
                setHeapHeader(s, i, static_cast<uint32_t>(size) | kHeapFreeBit);
                if ((size - 1) * 4 >= bytes) {
                    if (need < size) setHeapHeader(s, i + need, static_cast<uint32_t>(size - need) | kHeapFreeBit);
                    setHeapHeader(s, i, static_cast<uint32_t>(bytes));
                    *outIndex = static_cast<int32_t>(i);
                    return kLispOk;
                }
                i += size;
            } else {
                i += usedBlockWords(h & kHeapSizeMask);
            }
        }
        if (pass == 0) collectGarbage(s);
    }
    return kLispNoHeap;
}

int makeLispString(LispState& s, int32_t owner, const char* bytes, int64_t n) {
    if (n < 0 || n > static_cast<int64_t>(kHeapSizeMask) - 16) return kLispNoHeap;
    int32_t b;
    int st = allocSideBlock(s, 16 + n, &b);
    if (st) return st;
    s.setHeapWord(int64_t{b} + kStrKind, 0);
    s.setHeapWord(int64_t{b} + kStrLength, static_cast<int32_t>(n));
    s.setHeapWord(int64_t{b} + kStrFill, -1);
    if (n > 0 && bytes != nullptr) std::memmove(s.heapBytes(int64_t{b} + kStrBytes), bytes, static_cast<size_t>(n));
    if (owner >= 0) s.set(owner, 0, kLispString, b);
    return kLispOk;
}

int makeLispDoubleArray(LispState& s, int32_t owner, const double* values, int rank, const int32_t* dims) {
    if (rank < 0) return kLispBadArgument;
    int64_t n = 1;
    for (int i = 0; i < rank; ++i) {
        if (dims[i] < 0) return kLispBadArgument;
        if (dims[i] > 0 && n > static_cast<int64_t>(kHeapSizeMask) / dims[i]) return kLispNoHeap;
        n *= dims[i];
    }
    int64_t bytes = 20 + 4 * int64_t{rank} + 4 * n;
    if (bytes > static_cast<int64_t>(kHeapSizeMask)) return kLispNoHeap;
    int32_t b;
    int st = allocSideBlock(s, bytes, &b);
    if (st) return st;
    s.setHeapWord(int64_t{b} + 1, 0);
    s.setHeapWord(int64_t{b} + kArrSize, static_cast<int32_t>(n));
    s.setHeapWord(int64_t{b} + kArrFill, -1);
    s.setHeapWord(int64_t{b} + kArrRank, rank);
    for (int i = 0; i < rank; ++i) s.setHeapWord(int64_t{b} + kArrDims + i, dims[i]);
    int64_t first = int64_t{b} + kArrDims + rank;
    for (int64_t e = 0; e < n; ++e) s.setHeapWord(first + e, kLispNil);
    s.set(owner, 0, kLispArray, b);  // reachable before the boxes are made
    for (int64_t e = 0; e < n; ++e) {
        int32_t box;
        st = newCell(s, -1, false, &box);
        if (st) return st;
        s.setHeapWord(first + e, box);
        st = newDoubleCell(s, box, values[e]);
        if (st) return st;
    }
    return kLispOk;
}

int setErrorObject(LispState& s, int32_t symbol, int status) {
    if (symbol >= 0)
        s.set(kRootError, 0, kLispSymbol, symbol);
    else
        s.set(kRootError, 0, kLispCell, kLispNil);
    return status;
}

namespace {

// Searches an alist for the binding of symbol; walks at most the cell count.
int32_t searchAlist(const LispState& s, int32_t list, int32_t symbol) {
    int64_t steps = 0;
    while (s.isConsValue(kLispCell, list) && steps++ <= s.cellCount) {
        if (s.isCons(list, 0)) {
            int32_t b = s.car(list);
            if (s.kind(b, 0) == kLispSymbol && s.word(b, 0) == symbol) return b;
        }
        if (s.kind(list, 1) != kLispCell) break;
        list = s.cdr(list);
    }
    return -1;
}

}  // namespace

int32_t findBinding(LispState& s, int32_t listRoot, bool useEnvironment, bool useCdr, int32_t symbol) {
    if (useEnvironment && s.isCons(kRootFrames, 0)) {
        int32_t top = s.car(kRootFrames);
        int32_t y = frameY(s, top);
        if (s.kind(y, 0) == kLispCell) {
            int32_t b = searchAlist(s, s.car(y), symbol);
            if (b >= 0) return b;
        }
    }
    int half = useCdr ? 1 : 0;
    if (s.kind(listRoot, half) != kLispCell) return -1;
    if (half == 0 && listRoot >= kRootFunctions && listRoot <= kRootGlobals) {
        LispState::LookupEntry& e =
            s.lookup[listRoot - kRootFunctions][(static_cast<uint32_t>(symbol) * 2654435761u) >> 22];
        if (e.symbol == symbol && (e.binding >= 0 || e.generation == s.rootGeneration)) return e.binding;
        int32_t b = searchAlist(s, s.word(listRoot, 0), symbol);
        e.symbol = symbol;
        e.binding = b;
        e.generation = s.rootGeneration;
        return b;
    }
    return searchAlist(s, s.word(listRoot, half), symbol);
}

int assignVariable(LispState& s, int32_t symbol, int32_t source) {
    int32_t b = findBinding(s, kRootGlobals, true, false, symbol);
    if (b >= 0) {
        s.copy(b, 1, source, 0);
        return kLispOk;
    }
    if (s.symbolIsConstant(symbol)) return setErrorObject(s, symbol, kLispConstant);
    int32_t link;
    int st = newCell(s, -1, false, &link);
    if (st) return st;
    s.copy(link, 1, kRootGlobals, 0);
    s.set(kRootGlobals, 0, kLispCell, link);
    ++s.rootGeneration;
    st = newCell(s, link, false, &b);
    if (st) return st;
    s.set(b, 0, kLispSymbol, symbol);
    s.copy(b, 1, source, 0);
    return kLispOk;
}

void collectGarbage(LispState& s) {
    abandonPendingSweep(s);
    markReachable(s);
    int32_t head = kLispNil;
    for (int32_t i = s.cellCount - 1; i >= 0; --i) {
        if (s.tags[i] & kLispMarkBit) {
            s.tags[i] = static_cast<uint8_t>(s.tags[i] & ~kLispMarkBit);
        } else {
            s.tags[i] = 0;
            s.setWord(i, 0, kLispNil);
            s.setWord(i, 1, head);
            head = i;
        }
    }
    s.set(kRootFreeList, 0, kLispCell, head);
    sweepSideHeap(s);
}

int32_t lispStringActiveLength(const LispState& s, int32_t block) {
    int32_t fill = s.heapWord(int64_t{block} + kStrFill);
    return fill >= 0 ? fill : s.heapWord(int64_t{block} + kStrLength);
}

int64_t lispListLength(const LispState& s, int32_t cell, int half) {
    int64_t n = 0;
    uint8_t k = s.kind(cell, half);
    int32_t w = s.word(cell, half);
    while (s.isConsValue(k, w)) {
        if (++n > s.cellCount) return -1;
        k = s.kind(w, 1);
        w = s.word(w, 1);
    }
    return n;
}

}  // namespace zem
