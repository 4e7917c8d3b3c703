// The OVMemory block: creation inside a caller's block, partitioning into
// its five areas, growth through the host and repartitioning, and the
// runtime's input channel.

#include "ov/ov_memory.h"

#include "figures/device.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "builtins/core/strings.h"
#include "builtins/io/fd.h"
#include "compiler/functions.h"
#include "engine/raise.h"
#include "platform/clock.h"
#include "figures/plot_memory.h"
#include "ov/instance.h"
#include "ov/instance_records.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

// Room kept free after the header when the areas are computed.
constexpr int64_t kKeptFreeBytes = 8;
constexpr int64_t kAreaGranule = 2048;

// Words of plot list that the last plot command to overflow wanted (0 none).
// The runtime runs on one thread.
int64_t gPlotRoomWanted = 0;
// Growth beyond what a wanted list takes: the subplot start, the headers and
// the rounding of the areas.
constexpr int64_t kPlotGrowthSlackBytes = int64_t(64) << 10;
// Beyond this a wanted list is no size to grow to (its bytes would not
// count in an int64).
constexpr int64_t kLargestWantedWords = INT64_MAX / 16;

// The places a block's room can go when it is rearranged without growing:
// the engine's four areas, then the four areas after the engine. The first
// five give their free room.
enum Region : int {
    kRegionData,
    kRegionHeap,
    kRegionDescriptors,
    kRegionCode,
    kRegionPlot,
    kRegionDecl,
    kRegionNameSlots,
    kRegionUndo,
    kRegionCount
};
constexpr int kDonorCount = 5;
const char* const kRegionTitles[kRegionCount] = {
    "data stack", "variable heap", "descriptor stack", "code memory",
    "plot memory", "declarations", "name slots", "undo buffer"};
// Room kept in every area that gives room: 1/512 of the block within these.
constexpr int64_t kLeastWorkingRoom = int64_t(16) << 10;
constexpr int64_t kMostWorkingRoom = int64_t(64) << 20;
// Rearrangements move room in steps of this many bytes.
constexpr int64_t kRoomStep = 64;
// Least slack above a need that a request told; least gain when it did not.
constexpr int64_t kLeastSlack = int64_t(64) << 10;
constexpr int64_t kLeastGain = int64_t(4) << 10;
// What each place was known to need when it last took room (bytes), and
// the count of growths and rearrangements. The runtime runs on one thread.
int64_t gRoomNeeds[kRegionCount] = {};
int64_t gRearrangements = 0;

int regionOfCode(int code) {
    switch (zem::engineAreaOfCode(code)) {
        case zem::kDataStackArea:
            return kRegionData;
        case zem::kHeapArea:
            return kRegionHeap;
        case zem::kDescriptorArea:
            return kRegionDescriptors;
        case zem::kCodeMemoryArea:
            return kRegionCode;
        default:
            break;
    }
    switch (code) {
        case kOvExhaustedRsrc:
        case kOvPlotOverflow:
            return kRegionPlot;
        case kOvNotEnoughMemForOVFile:
            return kRegionDecl;
        case kOvNoMoreNameSlot:
            return kRegionNameSlots;
        case kOvTooManyVarInUndoBuf:
        case kOvVarTooLargeForUndo:
            return kRegionUndo;
        default:
            return -1;
    }
}

HandlerContext* handlerContextOfData(intptr_t data) {
    return reinterpret_cast<HandlerContext*>(data);
}

// The second "+read" hook: delivers inputText on inputFd.
int readInputChannel(zem::EngineContext*, int64_t fd, char* buffer, int64_t maximum,
                     int64_t* count, intptr_t data) {
    HandlerContext* hc = handlerContextOfData(data);
    if (hc == nullptr || hc->memory == nullptr) return zem::kErrBadFileID;
    OVMemory* m = hc->memory;
    if (fd != m->inputFd) return zem::kErrBadFileID;
    if (m->inputText == nullptr || m->inputLength < 1) return zem::kErrEof;
    const int64_t n = maximum < m->inputLength ? maximum : m->inputLength;
    if (n > 0) std::memcpy(buffer, m->inputText, size_t(n));
    m->inputLength -= n;
    m->inputText = m->inputLength > 0 ? m->inputText + n : nullptr;
    *count = n;
    return 0;
}

// findstr(text, pattern): the obsolete name of strfind, with a warning.
int findstrBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t) {
    static const char kWarning[] = "Warning: call to obsolete function findstr, replaced by strfind";
    zem::writeToFd(ctx, 2, kWarning, int64_t(sizeof kWarning - 1));
    zem::writeNewlineToFd(ctx, 2);
    return zem::strfind(ctx);
}

zem::BuiltinRecord gRuntimeTable[8];

void buildRuntimeTable() {
    if (gRuntimeTable[0].name[0] != '\0') return;
    int i = 0;
    gRuntimeTable[i++] = zem::makeErrorTableRecord(zem::engineErrorTable());
    zem::BuiltinRecord read = zem::makeHook("+read", nullptr);
    read.function = reinterpret_cast<zem::AnyFn>(&readInputChannel);
    gRuntimeTable[i++] = read;
    gRuntimeTable[i++] = zem::makeMarker("@ZEM");
    gRuntimeTable[i++] = zem::makeBuiltin("findstr", findstrBuiltin, 0, 2, 2, 0, 1);
    gRuntimeTable[i++] = zem::makeMarker("!Orvaline");
    gRuntimeTable[i++] = zem::makeErrorTableRecord(ovErrorTable());
    gRuntimeTable[i++] = zem::tableEnd();
}

// Name slots in an area of that many bytes; the header counts them in 32
// bits, more than any program names (the area of a block beyond 2 TiB
// could hold more).
int32_t nameSlotCapacity(int64_t bytes) {
    const int64_t slots = (bytes - 8) / kNameSlotBytes;
    return slots > INT32_MAX ? INT32_MAX : int32_t(slots);
}

void initNameArea(OVMemory* m) {
    NameAreaHeader* h = reinterpret_cast<NameAreaHeader*>(nameArea(m));
    h->capacity = nameSlotCapacity(m->nameAreaSize);
    h->count = 0;
}

void resetInteractionState(OVMemory* m) {
    m->handlerRunning = 0;
    m->dragSubplot = -1;
    m->lastHandlerSubplot = -1;
    m->moveTargetCell = -1;
    m->hoverCursor = 1;
    m->resizeCorner = 0;
    m->dragAnchorX = 0;
    m->dragAnchorY = 0;
    m->dragPointX = 0;
    m->dragPointY = 0;
    m->dragSelection = 0;
    m->zoomRectVisible = 0;
    m->keepOnCancel = 0;
    m->moveGhostVisible = 0;
    m->moveGhostDX = 0;
    m->moveGhostDY = 0;
}

// Restores the engine's pointers after a refused growth.
bool refuse(OVMemory* m) {
    zem::rebaseEngine(engineOf(m), 0, 0);
    return false;
}

}  // namespace

OVAreaSizes splitOVAreas(int64_t blockSize) {
    return splitOVAreasWithShares(blockSize, kStandardOVShares);
}

OVAreaSizes splitOVAreasWithShares(int64_t blockSize, const OVAreaShares& shares) {
    OVAreaSizes a{0, 0, 0, 0, 0};
    int64_t u = blockSize - kOVHeaderBytes - kKeptFreeBytes;
    if (u <= 0) return a;
    u -= u % kAreaGranule;
    // U is a multiple of 2048: U / 256 is exact, and U / 256 * 96 = U / 8 * 3.
    a.engine = u / 256 * shares.engine;
    a.plot = u / 256 * shares.plot;
    a.decl = u / 256 * shares.decl;
    a.names = u / 256 * shares.names;
    a.undo = u - a.engine - a.plot - a.decl - a.names;
    return a;
}

zem::EngineContext* engineOfOVMemory(intptr_t blockPointerAddress) {
    if (blockPointerAddress == 0) return nullptr;
    OVMemory* m = *reinterpret_cast<OVMemory**>(blockPointerAddress);
    return m == nullptr ? nullptr : engineOf(m);
}

bool isOVOverflowCode(int code) {
    return (code >= 1 && code <= 6) || code == 186 || code == 206 || code == kOvExhaustedRsrc ||
           code == kOvPlotOverflow || code == kOvNoMoreNameSlot ||
           code == kOvNotEnoughMemForOVFile || code == kOvTooManyVarInUndoBuf ||
           code == kOvVarTooLargeForUndo;
}

int64_t formatOVExpansion(int64_t newSize, char* buffer, int64_t size) {
    int n = 0;
    if (newSize < (int64_t(1) << 20)) {
        n = std::snprintf(buffer, size_t(size), "OV memory expanded to %" PRId64 " KB",
                          newSize / 1024);
    } else {
        n = std::snprintf(buffer, size_t(size), "OV memory expanded to %.1f MB",
                          double(newSize) / double(int64_t(1) << 20));
    }
    if (n < 0) return 0;
    return n < size ? n : size - 1;
}

const zem::BuiltinRecord* ovRuntimeTable() {
    buildRuntimeTable();
    return gRuntimeTable;
}

int createOVMemory(OVMemory** out, void* block, int64_t size, uint8_t engineFlag,
                   uint8_t singleInstance, const char* charsetName, int64_t lineEnd,
                   const zem::EngineShares* engineShares, const OVAreaShares* areaShares) {
    (void)engineFlag;  // the engine keeps no flag byte of its creator yet
    *out = nullptr;
    if (size < kOVMinBlockBytes) return kOvNotEnoughMemForOV;
    if (block == nullptr || reinterpret_cast<uintptr_t>(block) % alignof(int64_t) != 0) {
        return zem::kErrInit;
    }
    if (areaShares != nullptr &&
        (areaShares->engine < 1 || areaShares->plot < 1 || areaShares->decl < 1 ||
         areaShares->names < 1 ||
         areaShares->engine + areaShares->plot + areaShares->decl + areaShares->names > 255)) {
        return zem::kErrInit;
    }
    OVMemory* m = static_cast<OVMemory*>(block);
    *out = m;
    std::memset(static_cast<void*>(m), 0, sizeof(OVMemory));
    forgetRoomNeeds();
    const OVAreaSizes a = areaShares != nullptr ? splitOVAreasWithShares(size, *areaShares)
                                                : splitOVAreas(size);
    m->engineAreaSize = a.engine;
    m->plotAreaSize = a.plot;
    m->declAreaSize = a.decl;
    m->nameAreaSize = a.names;
    m->undoAreaSize = a.undo;

    zem::EngineContext* ctx = nullptr;
    int rc = zem::createEngineWithShares(
        engineArea(m), a.engine,
        engineShares != nullptr ? *engineShares : zem::kStandardEngineShares, &ctx);
    if (rc != 0) {
        *out = nullptr;
        return rc;
    }
    m->handlerContext = HandlerContext{m, -1, 0, {}, 0};

    buildRuntimeTable();
    rc = zem::registerBuiltinTable(ctx, gRuntimeTable, 0);
    if (rc != 0) {
        *out = nullptr;
        return rc;
    }
    ctx->defaultHookData = reinterpret_cast<intptr_t>(&m->handlerContext);
    if (zem::trustApplicationLibrary(ctx) == zem::kErrSecViolation) {
        *out = nullptr;
        return zem::kErrSecViolation;
    }
    ctx->transferOwner = engineOfOVMemory;
    ctx->transferTarget = reinterpret_cast<intptr_t>(out);
    ctx->optimizationLevel = 4;
    ctx->discardAssertions = 0;
    rc = zem::resetEngine(ctx);
    if (rc != 0) {
        *out = nullptr;
        return rc;
    }

    // Header defaults (callbacks null from the clearing above).
    m->device = &kEmptyDeviceOps;
    m->deviceContext = 0;
    m->charsetName = charsetName;
    m->lineEnd = lineEnd;
    m->inputFd = zem::reserveFdNumbers(ctx, 1024);
    m->inputText = nullptr;
    m->inputLength = 0;
    m->defaultSandbox = 0;
    m->actionMode = 1;
    m->dragMode = 0;
    m->interactiveHighlight = 1;
    // The factory styles, copied into each new instance.
    initDefaultFigureStyle(&m->defaultFigureStyle);
    m->singleInstance = singleInstance;
    m->currentSubplot = 0;
    m->mouseRateLimit = 0;
    m->minIdlePeriod = 0.001;
    m->plotWriteInstance = -1;
    m->plotWriteSubplot = -1;
    clearHitRecord(&m->hitRecord);
    rc = partitionOVMemory(m, 1);
    if (rc != 0) *out = nullptr;
    return rc;
}

int partitionOVMemory(OVMemory* m, uint8_t resetFunctions) {
    int rc = 0;
    if (m->nameAreaSize < kNameAreaMinBytes) {
        rc = kOvTooSmallNameBuf;
    } else {
        initNameArea(m);
    }
    if (m->undoAreaSize < kUndoAreaMinBytes) {
        if (rc == 0) rc = kOvTooSmallUndoBuf;
    } else {
        initUndoBuffer(reinterpret_cast<int64_t*>(undoArea(m)), m->undoAreaSize);
    }
    if (rc != 0) return rc;
    rc = registerStandardNames(nameArea(m));
    if (rc != 0) return rc;
    initPlotMemory(plotMemoryOf(m), m->plotAreaSize / 8);
    m->plotWriteInstance = -1;
    m->plotWriteStart = 0;
    m->plotWriteRoom = 0;
    m->plotWriteLength = 0;
    m->plotWriteSubplot = -1;
    m->instanceCount = 0;
    m->nextInstanceId = 0;
    m->currentInstance = -1;
    m->declUsed = 0;
    if (resetFunctions) zem::resetFunctionTable(engineOf(m));
    resetInteractionState(m);
    return 0;
}

bool repartitionOVMemory(OVMemory* m, int64_t newSize, int code) {
    if (newSize <= areaBytes(m) + m->declUsed) return refuse(m);
    int64_t u = newSize - kOVHeaderBytes - kKeptFreeBytes;
    if (newSize < kOVMinRepartitionBytes || u <= 0) return refuse(m);
    u -= u % kAreaGranule;

    OVAreaSizes a{m->engineAreaSize, m->plotAreaSize, m->declAreaSize, m->nameAreaSize,
                  m->undoAreaSize};
    const int64_t others = areaBytes(m);
    if (code >= 1 && code <= 9999) {
        a.engine = u - (others - a.engine);
    } else if (code == kOvNotEnoughMemForOVFile) {
        a.decl = u - (others - a.decl);
    } else if (code == kOvVarTooLargeForUndo) {
        a.undo = u - (others - a.undo);
    } else if (code == kOvPlotOverflow) {
        a.plot = u - (others - a.plot);
    } else {
        // The room is split again by the fractions of creation. An area that
        // already holds more than its share (after a targeted gain) keeps
        // its size, and the others pay for it out of their gains, never
        // going below their present sizes: a block that grew always has
        // room for that.
        a = splitOVAreas(newSize);
        int64_t* share[5] = {&a.undo, &a.names, &a.decl, &a.plot, &a.engine};
        const int64_t present[5] = {m->undoAreaSize, m->nameAreaSize, m->declAreaSize,
                                    m->plotAreaSize, m->engineAreaSize};
        int64_t missing = 0;
        for (int k = 0; k < 5; ++k) {
            if (*share[k] < present[k]) {
                missing += present[k] - *share[k];
                *share[k] = present[k];
            }
        }
        for (int k = 0; k < 5 && missing > 0; ++k) {
            const int64_t spare = *share[k] - present[k];
            const int64_t take = spare < missing ? spare : missing;
            *share[k] -= take;
            missing -= take;
        }
        if (missing > 0) return refuse(m);
    }
    if (a.engine < m->engineAreaSize || a.plot < m->plotAreaSize || a.decl < m->declAreaSize ||
        a.names < m->nameAreaSize || a.undo < m->undoAreaSize) {
        return refuse(m);
    }

    // New area starts; every area moves up (or stays), so the moves run from
    // the last area to the first.
    char* base = engineArea(m);
    char* oldPlot = plotArea(m);
    char* oldDecl = declArea(m);
    char* oldNames = nameArea(m);
    char* oldUndo = undoArea(m);
    char* newPlot = base + a.engine;
    char* newDecl = newPlot + a.plot;
    char* newNames = newDecl + a.decl;
    char* newUndo = newNames + a.names;

    // Only the words in use are copied: the free room of a large area is
    // mostly pages never written, and copying it would make them resident.
    moveUndoBuffer(reinterpret_cast<const int64_t*>(oldUndo), reinterpret_cast<int64_t*>(newUndo));
    growUndoBuffer(reinterpret_cast<int64_t*>(newUndo), a.undo);

    const NameAreaHeader* oldHeader = reinterpret_cast<const NameAreaHeader*>(oldNames);
    const int64_t nameBytes = 8 + int64_t(oldHeader->count) * kNameSlotBytes;
    std::memmove(newNames, oldNames, size_t(nameBytes));
    NameAreaHeader* names = reinterpret_cast<NameAreaHeader*>(newNames);
    const int32_t slots = nameSlotCapacity(a.names);
    if (slots >= names->count) names->capacity = slots;

    std::memmove(newDecl, oldDecl, size_t(m->declUsed) * 8);

    const int64_t recordBytes = m->instanceCount * kOVInstanceBytes;
    std::memmove(newPlot + a.plot - recordBytes, oldPlot + m->plotAreaSize - recordBytes,
                 size_t(recordBytes));
    // An open list's region lies in free space and moves with the blocks.
    const int64_t openList = m->plotWriteInstance >= 0 ? m->plotWriteStart + m->plotWriteRoom : 0;
    movePlotMemory(reinterpret_cast<PlotMemory*>(oldPlot), reinterpret_cast<PlotMemory*>(newPlot),
                   a.plot / 8 - m->instanceCount * kOVInstanceWords, openList);

    const bool engineGrew = a.engine != m->engineAreaSize;
    m->engineAreaSize = a.engine;
    m->plotAreaSize = a.plot;
    m->declAreaSize = a.decl;
    m->nameAreaSize = a.names;
    m->undoAreaSize = a.undo;

    m->handlerContext.memory = m;
    zem::EngineContext* ctx = engineOf(m);
    zem::rebaseEngine(ctx, engineGrew ? a.engine : 0, code);
    ctx->defaultHookData = reinterpret_cast<intptr_t>(&m->handlerContext);
    return true;
}

void initTimers(OVMemory* m) {
    zem::EngineContext* ctx = engineOf(m);
    platform::readHostClock(0, &m->engineClockReference);
    ctx->clockCallback = platform::measureHostTime;
    ctx->clockState = reinterpret_cast<uint8_t*>(&m->engineClockReference);
    ctx->clockStride = 8;
    ctx->clockData = 0;
    m->clockCallback = platform::measureHostTime;
    m->clockRefs = m->clockReferences;
    m->clockStride = 8;
    m->clockArg = 0;
    int64_t now = 0;
    if (platform::readHostClock(0, &now)) {
        m->clockReferences[0] = now;
        m->clockReferences[2] = now;
        m->clockReferences[3] = now;
    }
}

void notePlotRoomWanted(int64_t words) {
    if (words > gPlotRoomWanted) gPlotRoomWanted = words;
}

void forgetPlotRoomWanted() {
    gPlotRoomWanted = 0;
    zem::takeDataRoomWanted();
    zem::takeHeapRoomWanted();
}

void forgetRoomNeeds() {
    for (int64_t& need : gRoomNeeds) need = 0;
}

int64_t ovMemoryRearrangements() { return gRearrangements; }

int64_t formatOVRepartition(int code, int64_t bytes, char* buffer, int64_t size) {
    const int region = regionOfCode(code);
    const char* name = region >= 0 ? kRegionTitles[region] : "engine";
    int n = 0;
    if (bytes < (int64_t(1) << 20)) {
        n = std::snprintf(buffer, size_t(size), "OV memory repartitioned: %s %" PRId64 " KB", name,
                          bytes / 1024);
    } else {
        n = std::snprintf(buffer, size_t(size), "OV memory repartitioned: %s %.1f MB", name,
                          double(bytes) / double(int64_t(1) << 20));
    }
    if (n < 0) return 0;
    return n < size ? n : size - 1;
}

bool rearrangeOVMemory(OVMemory* m, int code) {
    const int target = regionOfCode(code);
    const int64_t dataWanted = zem::takeDataRoomWanted();
    const int64_t heapWanted = zem::takeHeapRoomWanted();
    const int64_t plotWanted = gPlotRoomWanted;
    gPlotRoomWanted = 0;
    if (target < 0) return false;
    zem::EngineContext* ctx = engineOf(m);
    const zem::EngineAreaSizes present = zem::engineAreaSizes(ctx);
    const zem::EngineAreaSizes inUse = zem::engineAreasInUse(ctx);
    PlotMemory* pm = plotMemoryOf(m);
    const int64_t openList = m->plotWriteInstance >= 0 ? m->plotWriteStart + m->plotWriteRoom : 0;
    const int64_t recordBytes = m->instanceCount * kOVInstanceBytes;

    // Sizes and least sizes in bytes.
    int64_t size[kRegionCount] = {8 * present.dataWords,
                                  8 * present.heapWords,
                                  8 * present.descriptorWords,
                                  2 * present.codeUnits,
                                  m->plotAreaSize,
                                  m->declAreaSize,
                                  m->nameAreaSize,
                                  m->undoAreaSize};
    const int64_t used[kRegionCount] = {
        8 * inUse.dataWords,
        8 * inUse.heapWords,
        8 * inUse.descriptorWords,
        2 * inUse.codeUnits,
        // Plot memory's header and spare words, its blocks up to the last
        // used one (an open list's region included) and one free word, and
        // the instance records at the end of the area.
        8 * (kPlotMemoryOverheadWords + plotMemoryUsedWords(pm, openList) + 1) + recordBytes,
        0, 0, 0};

    // What each donor can give, in steps of 64 bytes (so that every area
    // keeps whole words and code memory whole groups of 8 units).
    int64_t working = areaBytes(m) / 512;
    if (working < kLeastWorkingRoom) working = kLeastWorkingRoom;
    if (working > kMostWorkingRoom) working = kMostWorkingRoom;
    int64_t spare[kRegionCount] = {};
    int64_t available = 0;
    for (int r = 0; r < kDonorCount; ++r) {
        if (r == target) continue;
        int64_t keep = used[r] + working;
        if (keep < gRoomNeeds[r]) keep = gRoomNeeds[r];
        if (keep < size[r]) spare[r] = (size[r] - keep) / kRoomStep * kRoomStep;
        available += spare[r];
    }

    // What the area needs, when the failed request told it.
    int64_t need = 0;
    if (target == kRegionData && dataWanted > 0 && dataWanted < INT64_MAX / 16) {
        need = 8 * (dataWanted + 1);
    } else if (target == kRegionHeap && heapWanted > 0 && heapWanted < INT64_MAX / 16) {
        need = 8 * (inUse.heapWords + heapWanted + 1);
    } else if (target == kRegionPlot && plotWanted > 0 && plotWanted < INT64_MAX / 16) {
        need = used[kRegionPlot] + 8 * plotWanted + kPlotGrowthSlackBytes;
    }
    int64_t gain = 0;
    if (need > 0) {
        // The heap's need counts from the end of its last used block as it
        // is now: the failed command's temporaries are gone, and what was
        // left (the message of its error, say) may lie elsewhere, so that
        // the request may already fit at the end of the heap. Then only
        // the slack is given.
        const int64_t deficit = need > size[target] ? need - size[target] : 0;
        if (deficit > available) return false;
        // Some slack, for what the command does besides: an eighth more, at
        // least 64 KiB, as far as the others have it.
        int64_t slack = deficit / 8;
        if (slack < kLeastSlack) slack = kLeastSlack;
        gain = available - deficit < slack ? available : deficit + slack;
        if (gain <= 0) return false;
    } else {
        // Without a size: as much again as it has, as far as the others
        // have it (a runaway recursion does not take all the room at once,
        // and a real need is met in a few steps).
        need = 0;
        int64_t least = size[target] / 64;
        if (least < kLeastGain) least = kLeastGain;
        if (available < least) return false;
        gain = size[target] > least ? size[target] : least;
        if (gain > available) gain = available;
    }
    gain = (gain + kRoomStep - 1) / kRoomStep * kRoomStep;
    if (gain > available) gain = available;

    // The donors give it, the one with the most to give first.
    int64_t give[kRegionCount] = {};
    for (int64_t left = gain; left > 0;) {
        int most = -1;
        for (int r = 0; r < kDonorCount; ++r) {
            const int64_t left = spare[r] - give[r];
            if (left > 0 && (most < 0 || left > spare[most] - give[most])) most = r;
        }
        if (most < 0) return false;
        const int64_t take = spare[most] - give[most] < left ? spare[most] - give[most] : left;
        give[most] += take;
        left -= take;
    }
    int64_t next[kRegionCount];
    for (int r = 0; r < kRegionCount; ++r) next[r] = size[r] - give[r];
    next[target] += gain;

    int64_t engineChange = 0;
    for (int r = 0; r <= kRegionCode; ++r) engineChange += next[r] - size[r];
    const int64_t newEngine = m->engineAreaSize + engineChange;
    const zem::EngineAreaSizes engineNext{next[kRegionData] / 8, next[kRegionHeap] / 8,
                                          next[kRegionDescriptors] / 8, next[kRegionCode] / 2};
    const int growing = target <= kRegionCode ? target : zem::kNoEngineArea;

    char* oldPlot = plotArea(m);
    char* oldDecl = declArea(m);
    char* oldNames = nameArea(m);
    char* oldUndo = undoArea(m);
    char* newPlot = engineArea(m) + newEngine;
    char* newDecl = newPlot + next[kRegionPlot];
    char* newNames = newDecl + next[kRegionDecl];
    char* newUndo = newNames + next[kRegionNameSlots];
    const int64_t plotWords = next[kRegionPlot] / 8 - m->instanceCount * kOVInstanceWords;

    if (engineChange > 0) {
        // The engine grows into the start of plot memory, which gives that
        // room (its end stays): plot memory moves up first.
        if (placePlotMemory(reinterpret_cast<PlotMemory*>(oldPlot),
                            reinterpret_cast<PlotMemory*>(newPlot), plotWords, openList) != 0) {
            return false;
        }
        if (!zem::resizeEngineAreas(ctx, newEngine, engineNext, growing)) {
            // Not expected (the sizes were checked): plot memory goes back.
            placePlotMemory(reinterpret_cast<PlotMemory*>(newPlot),
                            reinterpret_cast<PlotMemory*>(oldPlot),
                            m->plotAreaSize / 8 - m->instanceCount * kOVInstanceWords, openList);
            return false;
        }
    } else {
        // The engine keeps its size or gives room: its areas move down
        // first, then the areas after it, each down to its new start, the
        // area that overflowed last (it keeps its end).
        if (!zem::resizeEngineAreas(ctx, newEngine, engineNext, growing)) return false;
        if (newPlot != oldPlot || next[kRegionPlot] != size[kRegionPlot]) {
            placePlotMemory(reinterpret_cast<PlotMemory*>(oldPlot),
                            reinterpret_cast<PlotMemory*>(newPlot), plotWords, openList);
            std::memmove(newPlot + next[kRegionPlot] - recordBytes,
                         oldPlot + size[kRegionPlot] - recordBytes, size_t(recordBytes));
        }
        if (newDecl != oldDecl) std::memmove(newDecl, oldDecl, size_t(m->declUsed) * 8);
        if (newNames != oldNames || next[kRegionNameSlots] != size[kRegionNameSlots]) {
            const NameAreaHeader* header = reinterpret_cast<const NameAreaHeader*>(oldNames);
            std::memmove(newNames, oldNames, size_t(8 + int64_t(header->count) * kNameSlotBytes));
            NameAreaHeader* names = reinterpret_cast<NameAreaHeader*>(newNames);
            const int32_t slots = nameSlotCapacity(next[kRegionNameSlots]);
            if (slots >= names->count) names->capacity = slots;
        }
        if (newUndo != oldUndo) {
            moveUndoBuffer(reinterpret_cast<const int64_t*>(oldUndo),
                           reinterpret_cast<int64_t*>(newUndo));
        }
        if (next[kRegionUndo] != size[kRegionUndo]) {
            growUndoBuffer(reinterpret_cast<int64_t*>(newUndo), next[kRegionUndo]);
        }
    }
    m->engineAreaSize = newEngine;
    m->plotAreaSize = next[kRegionPlot];
    m->declAreaSize = next[kRegionDecl];
    m->nameAreaSize = next[kRegionNameSlots];
    m->undoAreaSize = next[kRegionUndo];
    const int64_t known = need > 0 ? need : next[target];
    if (known > gRoomNeeds[target]) gRoomNeeds[target] = known;
    ++gRearrangements;

    char text[112];
    const int64_t n = formatOVRepartition(code, next[target], text, int64_t(sizeof text));
    zem::writeToFd(ctx, 2, text, n);
    zem::writeNewlineToFd(ctx, 2);
    return true;
}

bool expandOVMemory(OVMemory** p, int code) {
    OVMemory* m = *p;
    const int64_t wantedWords = gPlotRoomWanted;
    if (m->growBlock == nullptr) {
        forgetPlotRoomWanted();
        return false;
    }
    int64_t current = areaBytes(m) + m->declUsed;
    // The usual growth is by half; a plot list that wants more gets it in
    // one step: the whole gain goes to plot memory, whose free room at its
    // end then holds the list.
    int64_t requested = 0;
    if (code == kOvPlotOverflow && wantedWords > 0 && wantedWords < kLargestWantedWords) {
        const int64_t gain = wantedWords * 8 + kPlotGrowthSlackBytes;
        if (gain > current / 2 && current <= INT64_MAX - gain) requested = current + gain;
    }
    // Clock references kept in the header move with the block.
    const bool ownRefs = m->clockRefs == m->clockReferences;
    const bool ownEngineRef =
        engineOf(m)->clockState == reinterpret_cast<uint8_t*>(&m->engineClockReference);
    zem::relocateToOffsets(engineOf(m));
    const bool grown = m->growBlock(p, &current, requested, m->growBlockData);
    m = *p;
    if (ownRefs) m->clockRefs = m->clockReferences;
    if (ownEngineRef) engineOf(m)->clockState = reinterpret_cast<uint8_t*>(&m->engineClockReference);
    if (!grown) {
        // At its largest: the room that the other areas do not use goes to
        // the one that overflowed.
        zem::rebaseEngine(engineOf(m), 0, 0);
        return rearrangeOVMemory(m, code);
    }
    forgetPlotRoomWanted();
    if (!repartitionOVMemory(m, current, code)) return false;
    ++gRearrangements;
    char text[96];
    const int64_t n = formatOVExpansion(current, text, int64_t(sizeof text));
    zem::EngineContext* ctx = engineOf(m);
    zem::writeToFd(ctx, 2, text, n);
    zem::writeNewlineToFd(ctx, 2);
    return true;
}

}  // namespace orv
