#pragma once
// The ZEM engine: one EngineContext built at the start of a caller-given
// memory block, every value on its two stacks, variables in its heap,
// names in its pool. Plain procedural interface: every operation takes the
// context first and answers an error code (0 = success) unless it says
// otherwise.

#include <cstddef>
#include <cstdint>

#include "engine/errors.h"

namespace zem {

using Word = int64_t;
struct EngineContext;

// ---------------------------------------------------------------------------
// Sizes and limits

constexpr int kServiceCount = 132;
constexpr int64_t kMinBlockSize = 8568;
// The error-location name: one size wherever it is kept (context, thread
// records, the generic-call path); always NUL-terminated, so at most 67 bytes.
constexpr int kErrorLocationSize = 68;
constexpr int kMaxNameLength = 32;        // identifiers
constexpr int64_t kNamePoolLimit = 32766; // bytes
constexpr int kMaxDims = 16;              // dims gathered by argument helpers
constexpr int kBaseFrameWords = 150;      // what resetEngine occupies

// Descriptor flag bits.
enum : Word {
    kFlagComplex = 1,
    kFlagTyped = 2,
    kFlagList = 4,
    kFlagVarRef = 8,
    kFlagVoid = 16,
    kFlagNamedArg = 32,
    kFlagResume = 64,
};

// Flag bits that decide the kind of a value (a double matrix has none).
constexpr Word kKindFlagMask =
    kFlagTyped | kFlagList | kFlagVarRef | kFlagVoid | kFlagNamedArg | kFlagResume;

// Third word of a typed value.
enum : Word {
    kKindNull = 2,
    kKindInline = 3,
    kKindFunctionRef = 4,
    kKindNumeric = 5,
    kKindChar = 6,
    kKindLogical = 7,
    kKindPendingNamed = 8,
};

// Third word of a list-like value.
enum : Word {
    kListPlain = 0,
    kListStruct = 1,
    kListCell = 2,
    kListStructArray = 3,
    kListSequence = 4,
};

// Element codes of typed data.
enum : Word {
    kCodeInt8 = 1, kCodeInt16 = 2, kCodeInt32 = 4, kCodeInt64 = 8,
    kCodeUint8 = 129, kCodeUint16 = 130, kCodeUint32 = 132, kCodeUint64 = 136,
    kCodeDouble = 64, kCodeComplexDouble = 65,
    kCodeSingle = 66, kCodeComplexSingle = 67,
};

// Heap block header bits.
constexpr uint64_t kHeapUsedBit = uint64_t(1) << 63;
constexpr uint64_t kHeapMarkBit = uint64_t(1) << 62;
constexpr uint64_t kHeapVariableBit = uint64_t(1) << 61;
constexpr uint64_t kHeapSizeMask = (uint64_t(1) << 61) - 1;

// ---------------------------------------------------------------------------
// Builtin tables

using AnyFn = void (*)();
// A builtin: (context, nargin, nargout, data word).
using BuiltinFn = int (*)(EngineContext*, int64_t nargin, int64_t nargout, intptr_t data);
// A hook as callHook calls it: (context, argument, data word).
using HookFn = int (*)(EngineContext*, intptr_t argument, intptr_t data);

struct BuiltinRecord {
    AnyFn function;        // implementation; null in marker records
    intptr_t data;         // sub-code; 0 passes defaultHookData
    int64_t classBinding;  // 0 plain, -k constructor, +k method, key of a hook
    char name[32];         // NUL-terminated, first character may be a marker
    int8_t minNargin;
    int8_t maxNargin;      // 64 varargin, 65 varargin with named arguments
    int8_t minNargout;
    int8_t maxNargout;     // 64 or more: varargout
    uint8_t reserved[4];
};
static_assert(sizeof(BuiltinRecord) == 64, "BuiltinRecord is 64 bytes");

// Builds a row of a static table.
BuiltinRecord makeBuiltin(const char* name, BuiltinFn fn, intptr_t data, int minIn, int maxIn,
                          int minOut, int maxOut, int64_t classBinding = 0);
BuiltinRecord makeHook(const char* name, HookFn fn, int64_t key = 0, intptr_t data = 0);
BuiltinRecord makeMarker(const char* name, int64_t classBinding = 0);
inline BuiltinRecord tableEnd() { return BuiltinRecord{}; }

struct RegisteredTable {
    // Address of the first record; an offset from the list start while the
    // block is being moved, for tables copied into the block.
    BuiltinRecord* table;
    int64_t recordCount;
    uint8_t trusted;
    uint8_t copied;
    uint8_t pad[6];
};
static_assert(sizeof(RegisteredTable) == 24, "RegisteredTable is 3 words");

// ---------------------------------------------------------------------------
// Engine context

struct RngState {
    int64_t type;
    uint32_t s[4];
};

struct CodePosition {
    int32_t areaKind;
    uint8_t safeCodeActive;
    int64_t offset;
};

// A thread's saved context (without its stacks).
struct ThreadRecord {
    int64_t descriptorBaseOffset;
    int64_t descriptorCapacity;
    int64_t descriptorTop;
    int64_t frameIndex;
    int64_t dataBaseOffset;
    int64_t dataCapacity;
    int64_t dataTop;
    RngState rng;
    CodePosition codePosition;
    int32_t errorCode;
    int64_t errorFunction;
    int64_t errorLine;
    uint8_t errorFlag;
    char errorLocation[kErrorLocationSize];
    int64_t nextThread;
    int64_t threadId;
    double sliceSeconds;
    double totalSeconds;
    int64_t credit;
    int64_t priority;
    int64_t timerStateOffset;
    double wakeTime;
    double lastSleep;
};

struct ProfileState {
    int64_t function;
    int64_t firstLine;
    uint8_t running;
    int64_t block;
    int64_t lineCount;
    int64_t currentSlot;
};

struct PendingCall {
    AnyFn function;
    intptr_t data;
};

using ClockCallback = double (*)(void* timerState, uint8_t cpuTime, uint8_t restart, intptr_t data);
using SwitchCallback = bool (*)(intptr_t data);
using AbortCallback = bool (*)(EngineContext*, intptr_t data);
using BomCallback = int64_t (*)(const uint8_t* text, int64_t length);
using DecodeCallback = int64_t (*)(const uint8_t* bytes, uint16_t* destination, int64_t* position,
                                   int64_t length);
using EncodeCallback = int64_t (*)(const uint16_t* source, int64_t count, uint8_t* destination,
                                   int64_t* used, int64_t capacity);
using CompileHook = int (*)(EngineContext*, intptr_t data, int64_t event, const char* name);
using TransferOwner = EngineContext* (*)(intptr_t target);
// Names the text that code came from, for the locations of error reports
// and tracebacks: for a function (its function-table index) the name shown
// in place of its library, for the code outside any function (-1) the name
// shown as its location. Null keeps the usual location.
using SourceNameCallback = const char* (*)(EngineContext*, int64_t function, intptr_t data);

struct EngineContext {
    AnyFn services[kServiceCount];

    Word* descriptorBase;
    int64_t descriptorCapacity;
    int64_t descriptorTop;
    int64_t frameIndex;
    Word* dataBase;
    int64_t dataCapacity;
    int64_t dataTop;
    Word* heapBase;
    int64_t heapWords;
    // Where the first-fit search of the heap may start: a block start with
    // no free block before it (so that a deep recursion, which keeps every
    // block below in use, does not walk them all for each new variable).
    int64_t heapSearchStart;
    uint16_t* codeBase;
    int64_t codeCapacity;
    int64_t functionCapacity;
    int64_t functionCount;
    int64_t codeEnd;
    int64_t namePoolSize;
    RegisteredTable* tableList;
    int64_t tableCount;
    int64_t currentClassId;
    intptr_t defaultHookData;
    uint8_t copyTables;
    Word* copiedRecords;
    int64_t copiedRecordCount;
    Word* namedBlocks;
    int64_t namedBlockWords;
    CompileHook compileHook;
    intptr_t compileHookData;
    ClockCallback clockCallback;
    uint8_t* clockState;
    int64_t clockStride;
    intptr_t clockData;
    TransferOwner transferOwner;
    intptr_t transferTarget;
    PendingCall pendingCalls[16];
    int64_t pendingCallCount;
    ThreadRecord mainThreadContext;
    int64_t currentThread;
    int64_t threadList;
    int64_t nextThreadId;
    double sliceTime;
    double timeSlice;
    SwitchCallback switchCallback;
    intptr_t switchData;
    int64_t semaphoreTable;
    int64_t semaphoreCapacity;
    int64_t nextSemaphoreId;
    char commentOpenMarker[8];
    char commentCloseMarker[8];
    uint8_t commentMarkerOption;
    RngState rng;
    CodePosition codePosition;
    uint8_t interpreterActive;
    // error state
    int32_t errorCode;
    int64_t errorFunction;
    int64_t errorLine;
    uint8_t errorFlag;
    char errorLocation[kErrorLocationSize];
    int64_t lastErrorBlock;
    int64_t pendingErrorBlock;
    uint8_t lineInfo;
    uint8_t stringLiteralOption;
    int64_t optimizationLevel;
    uint8_t discardAssertions;
    uint8_t privateVisible;
    AbortCallback abortCallback;
    intptr_t abortData;
    BomCallback bomCallback;
    DecodeCallback decodeCallback;
    EncodeCallback encodeCallback;
    int64_t displayDigits;
    char displayFormat;
    char imaginaryUnit;
    uint8_t displayLoose;
    int64_t nextFd;
    int64_t redirectTarget[2];
    uint8_t redirectCopy[2];
    struct {
        uint8_t* buffer;
        int64_t capacity;
        int64_t* count;
    } captureBuffer;
    const char* libraryExtension;
    const char* helpExtension;
    int64_t internedNames[7];  // "dim", "fd", "id", "tol", "type", "subs", "throwAsCaller"
    int64_t breakpointBlock;
    int64_t breakpointCount;
    uint8_t interruptDebugging;
    uint8_t interruptToggle;
    ProfileState profile;
    int64_t echoFunction;
    int64_t echoFd;
    // Answers remembered by the call instruction's quick entry
    // (callCompiledFunctionById): function-table indexes by name id and
    // calling library. Whatever changes function-table entries, their
    // number or use lists increments generation, which forgets them all.
    struct {
        uint64_t generation;
        struct {
            uint64_t generation;  // generation + 1 when the way holds an answer
            int64_t nameId;
            int64_t library;
            int64_t functionCount;
            int64_t index;
            uint8_t privateVisible;
        } ways[4];
    } callLookup;
    // Native methods of builtin classes remembered by the overloading
    // fallback: the record (table and position) that the lookup by class,
    // name and argument counts answered, or -1 for none. Registering a
    // table increments generation, which forgets them all.
    struct {
        uint64_t generation;
        struct {
            uint64_t generation;  // generation + 1 when the way holds an answer
            int64_t kind;
            int64_t nargin;
            int64_t nargout;
            int64_t table;
            int64_t record;
            char name[32];
        } ways[8];
        // Native opcodes: the table and position of a global record index
        // (same generation).
        struct {
            uint64_t generation;  // generation + 1 when the way holds an answer
            int64_t index;
            int64_t table;
            int64_t record;
        } natives[16];
    } methodLookup;
    SourceNameCallback sourceNameCallback;
    intptr_t sourceNameData;
};

// Words of a call frame's header, from the frame's first descriptor word.
enum FrameWord : int64_t {
    kFrameReturnKind, kFrameReturnOffset, kFrameCallerDistance, kFrameCatchKind,
    kFrameCatchOffset, kFrameCatchDepth, kFrameCalleeValueKept, kFrameResumeKind,
    kFrameResumeOffset, kFrameLibraryContext, kFrameClassContext, kFrameLocalCount,
    kFrameNargout, kFrameNargin, kFramePlainOutputCount, kFrameEmbeddedNameCount,
    kFrameReenterBuiltin, kFrameSandbox, kFrameLine, kFrameFunctionIndex, kFrameDebugState,
    kFrameNameTable,
    kFrameHeaderWords  // 22
};

// Values of a frame's sandbox word: 0 runs unrestricted, any other value
// sandboxed. The value tells where the sandbox began, and callees copy it:
// kSandboxText in text run by the `sandbox` builtin, kSandboxHandler in a
// handler of a sandboxed OV instance, kSandboxOn anywhere else.
enum : Word { kSandboxOn = 1, kSandboxText = 2, kSandboxHandler = 3 };

// Indexes into internedNames.
enum { kNameDim, kNameFd, kNameId, kNameTol, kNameType, kNameSubs, kNameThrowAsCaller };

// ---------------------------------------------------------------------------
// Context lifecycle

// How a new engine shares the room after its header: the data stack, the
// heap and the descriptor stack get these 64ths of it (each rounded down
// to a multiple of 8 words), code memory the rest.
struct EngineShares {
    int64_t data;
    int64_t heap;
    int64_t descriptors;
};
// The usual shares: data and descriptor stacks 1/8 each, the heap 3/8 and
// code memory 3/8.
constexpr EngineShares kStandardEngineShares{8, 24, 8};

// Builds the context at the start of the block with the usual shares.
int createEngine(void* block, int64_t blockSize, EngineContext** outContext);
// The same with other shares: each at least 1, together at most 63 (600
// otherwise). The shares are not kept: a growth gives its room to the area
// that overflowed, and the re-split of all four areas (rebaseEngine with
// another area kind) uses the usual shares, refused as always when it would
// make an area smaller.
int createEngineWithShares(void* block, int64_t blockSize, const EngineShares& shares,
                           EngineContext** outContext);
const char* getEngineVersion();
// Bytes of the context record at the start of the block; the areas share
// the rest.
int64_t engineHeaderBytes();
void relocateToOffsets(EngineContext* ctx);
void rebaseEngine(EngineContext* ctx, int64_t newSize, int areaKind);

// The four areas after the fixed part: the data stack, the heap and the
// descriptor stack in words, code memory in 16-bit units.
struct EngineAreaSizes {
    int64_t dataWords;
    int64_t heapWords;
    int64_t descriptorWords;
    int64_t codeUnits;
};
// Which of them, for resizeEngineAreas.
enum EngineArea : int {
    kNoEngineArea = -1,
    kDataStackArea,
    kHeapArea,
    kDescriptorArea,
    kCodeMemoryArea
};
// The area that an overflow code names (1, 2 the descriptor stack; 3, 4 the
// data stack; 5 the heap; 6 and 206 code memory), kNoEngineArea for any other
// code (the compiler's 186 included: more room does not cure it).
int engineAreaOfCode(int code);
// The present sizes, and the least sizes that keep what each area holds:
// the stacks up to their tops and one word more, the heap up to the end of
// its last used block and one word more (the header of a free block), code
// memory its whole function table, its bytecode and its name pool.
EngineAreaSizes engineAreaSizes(const EngineContext* ctx);
EngineAreaSizes engineAreasInUse(const EngineContext* ctx);
// Bytes from the block start to the data stack: the header and the fixed
// part (tables, copied records, named blocks).
int64_t engineFixedBytes(const EngineContext* ctx);
// Lays the four areas out again, in place and with absolute pointers, for
// an engine area of newSize bytes (the block start stays where it is):
// every area takes its new size, none below what it holds, and only the
// area named by growing (kNoEngineArea: none) may become larger; the sizes
// with the fixed part must fit in newSize. Areas before the growing one
// move down, those after it up, so that only the words in use are copied
// (the free room of a large area is pages never written): the stacks' used
// words, the heap up to its last used block (the rest becomes one free
// block), the function entries in use, the bytecode and the name pool.
// Code memory that grows takes a larger function table as in rebaseEngine.
// False, with nothing changed, when the sizes are not such a layout.
bool resizeEngineAreas(EngineContext* ctx, int64_t newSize, const EngineAreaSizes& sizes,
                       int growing);

// What the last failed request of this thread wanted, for a host that
// rearranges the areas after an overflow: the data stack words (its top
// with the request) and the heap words (the block without its header).
// The last note counts (a request that failed before it may have been
// handled); a take answers it (0 when none) and forgets it.
void noteDataRoomWanted(const EngineContext* ctx, int64_t words);
void noteHeapRoomWanted(int64_t words);
int64_t takeDataRoomWanted();
int64_t takeHeapRoomWanted();

void resetEngineState(EngineContext* ctx);
int resetEngine(EngineContext* ctx);
void fillServices(EngineContext* ctx);
// Validates the opcode tables (compiler/opcodes.cpp); 0 when consistent.
int checkOpcodeTables();

// Host charset callbacks (UTF-8).
int64_t detectUtf8Bom(const uint8_t* text, int64_t length);
int64_t utf8DecodeCallback(const uint8_t* bytes, uint16_t* destination, int64_t* position,
                           int64_t length);
int64_t utf8EncodeCallback(const uint16_t* source, int64_t count, uint8_t* destination,
                           int64_t* used, int64_t capacity);

// ---------------------------------------------------------------------------
// Name pool and variable heap

int64_t findName(EngineContext* ctx, const char* text, int64_t length);
int internName(EngineContext* ctx, const char* text, int64_t length, int64_t maxLength,
               int64_t* outId);
int getNameText(EngineContext* ctx, int64_t id, const char** outText, int64_t* outLength);
int allocVariableBlock(EngineContext* ctx, int64_t words, uint8_t isVariable, int64_t* outIndex);
void freeVariableBlock(EngineContext* ctx, int64_t dataIndex);
// Whoever frees a heap block or splits one by writing its headers directly
// tells the first-fit search here (the header index of the free block).
void noteFreedHeapBlock(EngineContext* ctx, int64_t headerIndex);
int64_t getLargestFreeBlock(EngineContext* ctx);
int64_t getUsedHeapWords(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Values: descriptors, pushes and inspection

// Descriptor of the value at a depth (0 = top); the caller knows it exists.
inline Word* descriptorAt(EngineContext* ctx, int64_t depth) {
    return ctx->descriptorBase + ctx->descriptorTop - 3 * (depth + 1);
}
// Data of the value at a depth. Inspection calls that report the dims of a
// double matrix or a list give a pointer to a per-thread scratch pair that
// stays valid until the next such call; dims of typed arrays point into the
// value itself.
Word* valueData(EngineContext* ctx, int64_t depth);
// Number of values on the descriptor stack above the current frame is the
// caller's business; this counts data words of the top n values.
int64_t dataWordsOfTop(const EngineContext* ctx, int64_t n);
// Words a typed array of ndims dims and count elements of width bytes takes.
int64_t typedDataWords(int64_t ndims, int64_t count, int64_t width);
// Element width in bytes for an element code.
int64_t elementWidth(Word code);
// Element index of integer data of the given width, sign- or zero-extended.
int64_t readIntegerElement(const void* data, int64_t index, int64_t width, bool isUnsigned);
// Pops the top value (descriptor and data).
void popValue(EngineContext* ctx);

int pushRealScalar(EngineContext* ctx, double x);
int pushInf(EngineContext* ctx);
int pushNaN(EngineContext* ctx);
int pushLogicalScalar(EngineContext* ctx, uint8_t b);
int pushComplexScalar(EngineContext* ctx, double re, double im);
int pushEmptyMatrix(EngineContext* ctx);
int pushVoid(EngineContext* ctx);
int pushNamedArgMarker(EngineContext* ctx, int64_t nameId);
int pushResumeMarker(EngineContext* ctx, Word state);
int pushNewMatrix(EngineContext* ctx, int64_t rows, int64_t columns, double** outReal,
                  double** outImag);
int pushNewArray(EngineContext* ctx, int64_t ndims, const int64_t* dims, double** outReal,
                 double** outImag);
int pushNewSingleArray(EngineContext* ctx, int64_t ndims, const int64_t* dims, float** outReal,
                       float** outImag);
int pushIntegerArray(EngineContext* ctx, int64_t ndims, const int64_t* dims, int64_t width,
                     uint8_t isUnsigned, void** outData);
int pushCharArray(EngineContext* ctx, int64_t ndims, const int64_t* dims, uint16_t** outChars);
int pushCharRow(EngineContext* ctx, int64_t length, uint16_t** outChars);
int pushLogicalArray(EngineContext* ctx, int64_t ndims, const int64_t* dims, uint8_t** outBytes);
int pushZeroMatrix(EngineContext* ctx, int64_t rows, int64_t columns, uint8_t complex);
// Pushes a typed value of the given kind (5, 6, 7) and element code with the
// dims already normalised; the common body of the typed pushes.
int pushTypedArray(EngineContext* ctx, Word kind, Word code, int64_t ndims, const int64_t* dims,
                   void** outData);

bool getResumeMarker(EngineContext* ctx, int64_t depth, Word* outState);
int getDims(EngineContext* ctx, int64_t depth, int64_t* outNdims, const int64_t** outDims,
            int64_t* outCount);
int getDoubleArray(EngineContext* ctx, int64_t depth, int64_t* outNdims, const int64_t** outDims,
                   int64_t* outCount, double** outReal, double** outImag);
int getSingleArray(EngineContext* ctx, int64_t depth, int64_t* outNdims, const int64_t** outDims,
                   int64_t* outCount, float** outReal, float** outImag);
int getIntegerArray(EngineContext* ctx, int64_t depth, int64_t* outNdims, const int64_t** outDims,
                    int64_t* outCount, int64_t* outWidth, uint8_t* outUnsigned, void** outData);
int getWideString(EngineContext* ctx, int64_t depth, uint16_t** outChars, int64_t* outLength);
int getListDims(EngineContext* ctx, int64_t depth, char selector, int64_t* outNdims,
                const int64_t** outDims, int64_t* outCount, int64_t* outFieldCount,
                Word** outFirstRecord);
int getListRecordDims(const Word* descriptor, Word* firstRecord, char selector, int64_t* outNdims,
                      const int64_t** outDims, int64_t* outCount, int64_t* outFieldCount);

// ---------------------------------------------------------------------------
// Numeric class conversions and strings

int unifyNumericClass(EngineContext* ctx, int64_t n);
int getElementwiseArgs(EngineContext* ctx, int64_t n, int64_t* outNdims, int64_t* outDims,
                       int64_t* outCount, double** realPtrs, double** imagPtrs, float** singleReal,
                       float** singleImag, void** intData, int64_t* intWidths,
                       uint8_t* unsignedFlags, uint8_t* nonScalar);
int makeTopReal(EngineContext* ctx);
int makeTopComplex(EngineContext* ctx, void** outImag);
bool isChar(EngineContext* ctx, int64_t depth);
bool isLogical(EngineContext* ctx, int64_t depth);
int convertToFloat(EngineContext* ctx, int64_t depth, uint8_t single, uint8_t* outConverted);
int convertToInteger(EngineContext* ctx, int64_t depth, int64_t width, uint8_t isUnsigned,
                     uint8_t check);
int convertToLogical(EngineContext* ctx, int64_t depth);
int pushCString(EngineContext* ctx, int64_t length, const char* text);
int pushWideString(EngineContext* ctx, int64_t count, const uint16_t* chars);
int pushCharBuffer(EngineContext* ctx, int64_t* inOutLength, uint16_t** outChars);
int pushByteBuffer(EngineContext* ctx, int64_t* inOutLength, uint8_t** outBytes);
void widenTopToChars(EngineContext* ctx, int64_t n);
void truncateTopCharBuffer(EngineContext* ctx, int64_t n);
int decodeTopUtf8(EngineContext* ctx, int64_t n);
int decodeTopCharset(EngineContext* ctx, int64_t n);
int pushUtf8String(EngineContext* ctx, int64_t length, const char* text);
int pushHostString(EngineContext* ctx, int64_t length, const char* text);

// ---------------------------------------------------------------------------
// Builtin tables, registration and hooks

int registerBuiltinTable(EngineContext* ctx, const BuiltinRecord* table, uint8_t prepend);
int trustApplicationLibrary(EngineContext* ctx);
const BuiltinRecord* getBuiltinRecord(EngineContext* ctx, int64_t index);
int callHook(EngineContext* ctx, const char* hookName, int64_t key, intptr_t argument);

// ---------------------------------------------------------------------------
// Argument access and signature checking

int checkArgSignature(EngineContext* ctx, int64_t n, const char* signature);
int popDoubleMatrix(EngineContext* ctx, int64_t* outRows, int64_t* outColumns, double** outReal,
                    double** outImag);
int popRealScalar(EngineContext* ctx, double* outValue);
int popComplexScalar(EngineContext* ctx, double* outRe, double* outIm);
int getIntegerScalar(EngineContext* ctx, int64_t depth, uint8_t isUnsigned, int64_t* outValue);
int popIntegerScalar(EngineContext* ctx, uint8_t isUnsigned, int64_t* outValue);
int popBoolean(EngineContext* ctx, uint8_t* outTruth);
int popTruthValue(EngineContext* ctx, uint8_t* outTruth);
int getDoubleMatrix(EngineContext* ctx, int64_t depth, int64_t* outRows, int64_t* outColumns,
                    double** outReal, double** outImag);
int getRealScalar(EngineContext* ctx, int64_t depth, double* outValue);
int getBoolean(EngineContext* ctx, int64_t depth, uint8_t* outTruth);
int popByteString(EngineContext* ctx, char* buffer, int64_t bufferSize, int64_t* outLength);
int getByteString(EngineContext* ctx, int64_t depth, char* buffer, int64_t bufferSize,
                  int64_t* outLength);
int getByteStringInPlace(EngineContext* ctx, int64_t depth, const char** outBytes,
                         int64_t* outLength);
int encodeCharArg(EngineContext* ctx, int64_t depth, uint8_t addNul, uint8_t** outData,
                  int64_t* outByteCount);
int getComplexScalar(EngineContext* ctx, int64_t depth, double* outRe, double* outIm);
int getTruthValue(EngineContext* ctx, int64_t depth, uint8_t* outTruth);
int getSizeArgs(EngineContext* ctx, int64_t depth, int64_t count, int64_t* outNdims,
                int64_t outDims[kMaxDims], int64_t* outCount);
bool encodeChars(EngineContext* ctx, const uint16_t* source, int64_t units, uint8_t addNul,
                 uint8_t* destination, int64_t destinationSize, int64_t* outByteCount);
int getInlineFunctionParts(EngineContext* ctx, int64_t depth, const char** outText,
                           int64_t* outTextLength, Word** outCaptured);

// ---------------------------------------------------------------------------
// Lists, structures, cells and objects

int packList(EngineContext* ctx, int64_t n, uint8_t append, const char* name, int64_t nameLength);
int pushNull(EngineContext* ctx);
int pushEmptyList(EngineContext* ctx);
int appendToList(EngineContext* ctx);
int pushEmptyStruct(EngineContext* ctx);
int appendNamedElement(EngineContext* ctx, int64_t nameId);
int getListItems(EngineContext* ctx, int64_t depth, int64_t* outCount, Word** outFirstRecord);
int pushCellArray(EngineContext* ctx, int64_t ndims, const int64_t* dims);
int reshapeTopList(EngineContext* ctx, int64_t ndims, const int64_t* dims);
int listToStructArray(EngineContext* ctx);
bool isListOrCell(EngineContext* ctx, int64_t depth);
bool isStruct(EngineContext* ctx, int64_t depth);
bool isObject(EngineContext* ctx, int64_t depth);
int getCellDims(EngineContext* ctx, int64_t depth, int64_t* outNdims, const int64_t** outDims,
                int64_t* outCount, Word** outFirstCell);
int getListItem(EngineContext* ctx, int64_t depth, int64_t n);
int getStructField(EngineContext* ctx, int64_t depth, int64_t nameId);
int expandList(EngineContext* ctx, int64_t* outCount);
int getFieldNameId(EngineContext* ctx, int64_t depth, int64_t n, int64_t* outNameId);
int getValueRecordSize(EngineContext* ctx, int64_t depth, int64_t* outWords);
int copyValueRecord(EngineContext* ctx, int64_t depth, Word* destination);
int pushValueRecord(EngineContext* ctx, const Word* record);
int pushClassObject(EngineContext* ctx, int64_t byteSize, void** outPayload);
int getClassObject(EngineContext* ctx, int64_t depth, int64_t* outByteSize, void** outPayload);
bool isNull(EngineContext* ctx, int64_t depth);
int reserveScratch(EngineContext* ctx, int64_t words, Word** outPointer);
int getFreeDataSpace(EngineContext* ctx, int64_t* outBytes, Word** outPointer);
int getStructArrayField(EngineContext* ctx, int64_t depth, int64_t n, int64_t nameId);
int pushOpaqueValue(EngineContext* ctx, Word kind, int64_t byteSize, void** outPayload);
int getTypedValueData(EngineContext* ctx, int64_t depth, Word* outKind, int64_t* outByteSize,
                      void** outData);
const char* getClassName(EngineContext* ctx, int64_t classId);

// ---------------------------------------------------------------------------
// Stack manipulation, reshaping and transposition

void dropValues(EngineContext* ctx, int64_t keep, int64_t count);
void rollValues(EngineContext* ctx, int64_t groupSize, int64_t shift);
// Moves the top descriptor under the n values below it WITHOUT its data:
// for a value whose contents the caller writes afterwards (rollValues moves
// data too).
void sinkTopValue(EngineContext* ctx, int64_t n);
void reverseValues(EngineContext* ctx, int64_t n);
int duplicateValues(EngineContext* ctx, int64_t depth, int64_t count);
int transposeTop(EngineContext* ctx);
int reshapeTop(EngineContext* ctx, int64_t ndims, const int64_t* dims);
int64_t countNamedArgs(EngineContext* ctx, int64_t n);
int64_t findNamedArg(EngineContext* ctx, int64_t n, int64_t nameId);
int takeNamedRealArg(EngineContext* ctx, int64_t* inOutNargin, int64_t nameId, double* outValue);
int takeNamedIntegerArg(EngineContext* ctx, int64_t* inOutNargin, int64_t nameId,
                        uint8_t isUnsigned, int64_t* outValue);
int takeNamedBooleanArg(EngineContext* ctx, int64_t* inOutNargin, int64_t nameId,
                        uint8_t* outValue);

// ---------------------------------------------------------------------------
// Small helpers shared by the engine's files

// Free words of the data stack.
inline int64_t freeDataWords(const EngineContext* ctx) {
    return ctx->dataCapacity - ctx->dataTop;
}
// True when n more descriptor values (3n words) fit, keeping the rule that a
// push needs descriptorTop + 3 strictly below descriptorCapacity.
inline bool descriptorRoom(const EngineContext* ctx, int64_t values) {
    return values <= (ctx->descriptorCapacity - ctx->descriptorTop - 1) / 3;
}
// True when n more data words fit (dataTop + n strictly below capacity).
// A request that does not fit is noted (noteDataRoomWanted).
inline bool dataRoom(const EngineContext* ctx, int64_t words) {
    if (words >= 0 && words < ctx->dataCapacity - ctx->dataTop) return true;
    noteDataRoomWanted(ctx, words);
    return false;
}

}  // namespace zem
