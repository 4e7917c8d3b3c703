#pragma once
// OVMemory: the one memory block of the application. A fixed 1576-byte
// header of host callbacks, settings and interaction state, then five
// areas, each starting where the previous one ends:
//   engine area        the EngineContext, built with exactly the area's size
//   plot area          PlotMemory growing from its start, the instance
//                      records at its end (record 0 last)
//   declarations area  compiled declarations, declUsed words in use
//   name-slot area     {int32 capacity, int32 count} and 32-byte name slots
//   undo area          the undo buffer
// Nothing of the runtime lives outside the block. The block moves when it
// grows, so operations take the address of the variable that holds the
// block's address, and nobody keeps an address into the block across a call
// that may grow it: instance records and plot blocks are found again by id.

#include <cstddef>
#include <cstdint>

#include "engine/engine.h"
#include "figures/hit_record.h"
#include "figures/style.h"

namespace orv {

struct OVMemory;
struct DeviceOps;  // the drawing operations of a graphics device (figures/device.h)

constexpr int64_t kOVHeaderBytes = 1576;
constexpr int64_t kOVMinBlockBytes = 8192;     // smaller blocks are refused (10004)
// The least block that can be created: its name-slot area (U / 32 bytes)
// must take the 51 standard names, 8 + 51 * 32 = 1640 bytes, so U is at
// least 26 * 2048 and the block 26 * 2048 + 1584 bytes. Smaller blocks fail
// with the engine's 600, 10005 or 10003.
constexpr int64_t kOVLeastWorkingBlockBytes = 54832;
constexpr int64_t kOVMinRepartitionBytes = 3632;
constexpr int64_t kOVInstanceBytes = 34416;    // one instance record
constexpr int64_t kOVInstanceWords = kOVInstanceBytes / 8;
constexpr int64_t kNameSlotBytes = 32;
constexpr int64_t kNameAreaMinBytes = 256;     // below: 10002
constexpr int64_t kUndoAreaMinBytes = 8192;    // below: 10005

// Host callbacks; each gets its data word as its last argument.
using AbortCheckFn = bool (*)(intptr_t data);
// Opens a figure window for the instance; returns the window (0: none).
using CreateWindowFn = intptr_t (*)(OVMemory** memory, int64_t instanceId, intptr_t data);
// A request about an instance's window: 'S' set size, 's' get size, 'f' to
// front, 't' set title, 'u' repaint now. values carries sizes in and out,
// text the title. Answers 0 or an error code.
using WindowRequestFn = int (*)(OVMemory** memory, int64_t instanceId, char request,
                                double* values, const char* text, intptr_t data);
using StatusTextFn = void (*)(int64_t instanceId, const char* text, intptr_t data);
// Asks for a line of input; the answer (NUL-terminated, cut to size) goes to
// answer. Answers 0, or 402 when cancelled.
using InputPromptFn = int (*)(const char* prompt, const char* title, const char* defaultAnswer,
                              char* answer, int64_t size, intptr_t data);
using ProgressFn = void (*)(uint8_t running, double secondsOrFraction, double value,
                            intptr_t data);
// Grows the block: (address of the block pointer, address of the size,
// requested size or 0, data) → true when it grew; updates both.
using GrowBlockFn = bool (*)(OVMemory** block, int64_t* size, int64_t requested, intptr_t data);

// The data word of the runtime's builtins and hooks (the engine's default
// hook data points at it).
struct HandlerContext {
    OVMemory* memory;
    int64_t instance;   // -1 none
    uint8_t isCommand;  // 1 while a typed command or a script runs
    uint8_t pad[7];
    int64_t reserved;   // 0
};
static_assert(sizeof(HandlerContext) == 32, "the handler context is four words");

struct OVMemory {
    int64_t engineAreaSize;  // bytes of each area
    int64_t plotAreaSize;
    int64_t declAreaSize;
    int64_t nameAreaSize;
    int64_t undoAreaSize;
    int64_t declUsed;        // words of the declarations area in use
    uint8_t handlerRunning;
    uint8_t pad0[7];
    const char* charsetName;  // charset of saved files, or null
    int64_t lineEnd;          // 0 CR, 1 LF, 2 CR LF
    uint8_t singleInstance;
    uint8_t pad1[7];
    int64_t instanceCount;
    int64_t nextInstanceId;
    int64_t currentInstance;   // -1 none
    // The plot list open for writing (see ov/plot_list.h).
    int64_t plotWriteInstance;  // -1 none
    int64_t plotWriteStart;     // word position of the region's data among the block words
    int64_t plotWriteRoom;      // words available
    int64_t plotWriteLength;    // words written so far
    int64_t plotWriteSubplot;   // -1 none
    HandlerContext handlerContext;
    int64_t currentSubplot;
    AbortCheckFn abortCheck;
    intptr_t abortCheckData;
    const DeviceOps* device;
    intptr_t deviceContext;
    CreateWindowFn createWindow;
    WindowRequestFn windowRequest;
    intptr_t windowData;
    StatusTextFn statusText;
    intptr_t statusTextData;
    InputPromptFn inputPrompt;
    intptr_t inputPromptData;
    ProgressFn progress;
    intptr_t progressData;
    double progressNextTime;
    double mouseRateWait;
    double mouseRateLimit;  // seconds; 0 none
    double minIdlePeriod;
    GrowBlockFn growBlock;
    intptr_t growBlockData;
    zem::ClockCallback clockCallback;
    int64_t* clockRefs;     // four references clockStride bytes apart
    int64_t clockStride;
    intptr_t clockArg;
    int64_t inputFd;        // the runtime's input channel
    const char* inputText;  // what the input channel delivers next
    int64_t inputLength;
    uint8_t defaultSandbox;
    uint8_t pad2[7];
    int64_t actionMode;     // 1 manipulate, 2 zoom, 3 zoom along x, 4 drag, 5 select
    FigureStyle defaultFigureStyle;  // copied into each new instance
    uint8_t interactiveHighlight;
    uint8_t pad3[7];
    // Interaction state.
    int64_t dragMode;
    int64_t dragSubplot;
    HitRecord hitRecord;
    int64_t hoverCursor;
    int64_t lastHandlerSubplot;
    int64_t resizeCorner;
    double dragAnchorX;
    double dragAnchorY;
    double dragPointX;
    double dragPointY;
    int64_t dragSelection;
    int64_t zoomRectVisible;
    int64_t keepOnCancel;
    int64_t moveTargetCell;
    int64_t moveGhostVisible;
    double moveGhostDX;
    double moveGhostDY;
    // The clock references that initTimers installs: the runtime's four
    // (clockRefs points at them) and the engine's own. Growth of the block
    // points the clocks at them again.
    int64_t clockReferences[4];
    int64_t engineClockReference;
};

static_assert(sizeof(OVMemory) == kOVHeaderBytes, "the OVMemory header is 1576 bytes");
static_assert(offsetof(OVMemory, declUsed) == 40);
static_assert(offsetof(OVMemory, plotWriteInstance) == 104);
static_assert(offsetof(OVMemory, handlerContext) == 144);
static_assert(offsetof(OVMemory, growBlock) == 320);
static_assert(offsetof(OVMemory, defaultFigureStyle) == 408);
static_assert(offsetof(OVMemory, hitRecord) == 1176);
static_assert(offsetof(OVMemory, moveGhostDY) == 1528);

// ---------------------------------------------------------------------------
// Areas

inline char* blockBytes(OVMemory* m) { return reinterpret_cast<char*>(m); }
inline char* engineArea(OVMemory* m) { return blockBytes(m) + kOVHeaderBytes; }
inline char* plotArea(OVMemory* m) { return engineArea(m) + m->engineAreaSize; }
inline char* declArea(OVMemory* m) { return plotArea(m) + m->plotAreaSize; }
inline char* nameArea(OVMemory* m) { return declArea(m) + m->declAreaSize; }
inline char* undoArea(OVMemory* m) { return nameArea(m) + m->nameAreaSize; }
inline zem::EngineContext* engineOf(OVMemory* m) {
    return reinterpret_cast<zem::EngineContext*>(engineArea(m));
}
// Sum of the five area sizes.
inline int64_t areaBytes(const OVMemory* m) {
    return m->engineAreaSize + m->plotAreaSize + m->declAreaSize + m->nameAreaSize +
           m->undoAreaSize;
}

// Area sizes of a block of a given size, by the fractions of creation.
struct OVAreaSizes {
    int64_t engine, plot, decl, names, undo;
};
// U = size - 1584 truncated to a multiple of 2048; engine = plot = U/8*3,
// declarations = names = U/32, undo the rest. All zero for U <= 0.
OVAreaSizes splitOVAreas(int64_t blockSize);

// Other fractions for a host of its own: the engine, plot, declarations and
// name-slot areas get these 256ths of U (a multiple of 256), the undo area
// the rest. Each at least 1, together at most 255.
struct OVAreaShares {
    int64_t engine;
    int64_t plot;
    int64_t decl;
    int64_t names;
};
// The fractions of creation: 3/8, 3/8, 1/32, 1/32 (undo 3/16).
constexpr OVAreaShares kStandardOVShares{96, 96, 8, 8};
OVAreaSizes splitOVAreasWithShares(int64_t blockSize, const OVAreaShares& shares);

// Name-slot area header.
struct NameAreaHeader {
    int32_t capacity;  // slots
    int32_t count;
};

// ---------------------------------------------------------------------------
// Creation, partitioning and growth

// Builds the runtime in a caller-given block of size bytes (8-byte aligned).
// *out receives the block on success and null on failure: 10004 below 8192
// bytes, the engine's 600 when the engine area is too small, 10002 / 10005
// when the name-slot / undo area is too small, and the errors of the table
// registration; 10003 when the name slots cannot take the 51 standard
// names (below kOVLeastWorkingBlockBytes). The engine finds itself through out (its owner callback is
// engineOfOVMemory with out as its data), so out must stay where it is and
// always hold the block's address. engineShares, when given, shares the
// engine area among the engine's own areas (zem::createEngineWithShares);
// null keeps the usual shares. areaShares, when given, sizes the five areas
// (splitOVAreasWithShares); null keeps the fractions of creation, which a
// re-split after growth uses in any case (no area shrinks).
int createOVMemory(OVMemory** out, void* block, int64_t size, uint8_t engineFlag,
                   uint8_t singleInstance, const char* charsetName, int64_t lineEnd,
                   const zem::EngineShares* engineShares = nullptr,
                   const OVAreaShares* areaShares = nullptr);

// Initialises the name-slot area (with the standard variables' names), the
// undo area, plot memory and the instance table, and the interaction state; with resetFunctions also
// empties the engine's function table.
int partitionOVMemory(OVMemory* memory, uint8_t resetFunctions);

// After an operation failed with an overflow code: grows the block through
// the host's growBlock and gives the new room to the area that overflowed.
// True when the block grew ("OV memory expanded to ..." on fd 2); the caller
// then retries the operation. When the host has a growBlock that cannot
// grow the block (it is at its largest), the areas are rearranged instead
// (rearrangeOVMemory, "OV memory repartitioned: ..." on fd 2), and true
// tells that the operation may now fit. False leaves block and areas as
// they were.
bool expandOVMemory(OVMemory** memory, int code);

// Rearranges the areas of a block that keeps its size after an overflow:
// the area that the code names (the engine's descriptor stack 1, 2, data
// stack 3, 4, heap 5, code memory 6, 206; plot memory 10000, 10001; the
// declarations 10006; the name slots 10003; the undo area 10008, 10009)
// takes free room from the others: the free room after the used words of
// the data stack, the heap, the descriptor stack, code memory and plot
// memory. Each of those keeps its used words, working room (1/512 of the
// block, from 16 KiB to 64 MiB) and what it was known to need (below).
// When the request that failed told its size (the data stack's and the
// heap's, zem::takeDataRoomWanted and takeHeapRoomWanted, and a plot
// list's, notePlotRoomWanted), the area gets that with some slack (the
// heap's need counted from the end of its last used block as it is then:
// only the slack when the request now fits there), and nothing moves when
// the others cannot give it; otherwise it gets as much
// again as it has, or all they can give when that is less, and nothing
// moves when that is less than 1/64 of its size (at least 4 KiB). Only the
// words in use are copied, so that untouched pages stay unallocated. The
// room an area took is then what it
// is known to need, which the others do not take back until a typed
// command succeeds (forgetRoomNeeds): two areas that both need more than
// the block holds do not pass the room back and forth, and callers that
// retry after each true stop. Writes "OV memory repartitioned: " with the
// area and its new size on fd 2. The engine's pointers must be absolute.
bool rearrangeOVMemory(OVMemory* memory, int code);
// Forgets what the areas were known to need (a typed command succeeded:
// the next command may need the room elsewhere).
void forgetRoomNeeds();
// Counts the successful growths and rearrangements of any block: callers
// that compare it before and after an operation learn whether the areas
// changed (the block may have kept its size).
int64_t ovMemoryRearrangements();
// "OV memory repartitioned: " and the area's name and new size, in KB or MB
// as formatOVExpansion; at most size - 1 bytes and a NUL.
int64_t formatOVRepartition(int code, int64_t areaBytes, char* buffer, int64_t size);

// Rearranges the areas for a block that has grown to newSize bytes: the
// area named by code gets the whole gain (engine codes 1 to 9999 the
// engine, 10006 declarations, 10009 undo, 10001 plot), any other code
// splits the room again by the fractions of creation, where an area that
// holds more than its share keeps its size and the others give up that
// difference from their gains; no area shrinks.
// False (engine pointers restored, nothing moved) when refused. The engine's
// pointers must have been turned into offsets before the block moved.
bool repartitionOVMemory(OVMemory* memory, int64_t newSize, int code);

// The engine of the block whose address is held at blockPointerAddress: the
// engine's owner callback.
zem::EngineContext* engineOfOVMemory(intptr_t blockPointerAddress);

// Installs the host clock as the engine's clock (its reference in the
// header) and as the runtime's clockCallback with clockRefs at the header's
// four references, stride 8, clockArg 0; references 0, 2 and 3 start now.
void initTimers(OVMemory* memory);

// A plot command that found the open plot list too small tells how many
// words the list would have needed in all (the elements it holds and the
// new ones). The next growth after plot memory overflowed (10001) gives
// plot memory that much at once, when it is more than the usual half of
// the block (up to what the host allows), so that the command fits when
// it runs again. Each growth, and each typed command, forgets it, and the
// engine's notes of the room wanted (zem::takeDataRoomWanted) with it.
void notePlotRoomWanted(int64_t words);
void forgetPlotRoomWanted();

// The codes after which callers grow the block and retry: engine 1 to 6,
// 186, 206; OV 10000, 10001, 10003, 10006, 10008, 10009.
bool isOVOverflowCode(int code);

// "OV memory expanded to " and the size: below 1,048,576 bytes in KB with no
// decimals, else in MB with one decimal. Writes at most size - 1 bytes and a
// NUL; returns the length.
int64_t formatOVExpansion(int64_t newSize, char* buffer, int64_t size);

// The runtime's builtin table: the engine's error table, the input-channel
// "+read" hook, the library "@ZEM" with the obsolete findstr, and the
// application library "!Orvaline" with the OV error table.
const zem::BuiltinRecord* ovRuntimeTable();

}  // namespace orv
