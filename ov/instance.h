#pragma once
// Instances: the record of one open OV file, figure window or script shown
// as a figure; their variables (cells of the instance's undo set, named in
// the name slots); the standard variables that handlers read and assign.
//
// Records lie at the end of the plot area (see ov/instance_records.h) and
// are found by id; an address of a record is valid only until the next call
// that may grow the block or add or remove an instance.

#include <cstddef>
#include <cstdint>

#include "figures/scale.h"
#include "figures/style.h"
#include "ov/ov_memory.h"

namespace orv {

constexpr int64_t kMaxSubplots = 25;

// Bits of OVInstance::flags.
enum InstanceFlag : int32_t {
    kInstRepaint = 0x1,
    kInstRedrawRequested = 0x2,
    kInstResizePending = 0x4,
    kInstStateChanged = 0x8,
    kInstInitPending = 0x10,
    kInstRecompile = 0x20,
    kInstLanguageChanged = 0x40,
    kInstRefreshTitle = 0x80,
    kInstVariablesChanged = 0x100,
    kInstInitialising = 0x200,
};

struct MenuStates {
    int64_t cookie;  // the host's hash of the clipboard text
    uint8_t menu[64];
    uint8_t import[64];
    uint8_t exportStates[64];
};

struct OVInstance {
    int64_t id;
    int64_t kind;  // 0 figure, 1 OV file, 2 script
    uint8_t initialized;
    uint8_t figureEventRunning;
    uint8_t skipSizeRequest;
    uint8_t inputsFromPreviousLevel;
    uint8_t isFigureWindow;
    uint8_t sandboxed;
    uint8_t idleEnabled;
    uint8_t centeredLabels;
    void* compileTarget;
    int64_t idleState;     // 0 off, 1 initialising, 2 on
    int64_t idleRateMode;  // 0 automatic, 1 fixed period, 2 share of the time
    double idleNext;
    double idleLast;
    int64_t uiOptions;
    FigureStyle style;
    int64_t subplotCapacity;  // 25
    int64_t gridRows;
    int64_t gridCols;
    int64_t selection;  // bit k mod 32 for subplot k
    uint8_t freeLayout;
    uint8_t statusShown;
    uint8_t pad0[6];
    double rect[4];  // x0, x1, y0, y1
    double nominalSize[2];
    int64_t mouseOverSubplot;
    int64_t focusSubplot;
    int64_t focusElement;
    double progressValue;
    SubplotRecord subplots[kMaxSubplots];
    double springs[kMaxSubplots][6];
    int32_t flags;  // InstanceFlag bits
    uint8_t initFailed;
    uint8_t scriptFresh;
    uint8_t scriptRunning;
    uint8_t scriptDragByte;
    MenuStates menuStates;
    int64_t language;  // -2 none
    void* hostWindow;
    int64_t textCaret;         // -1 without focus
    int64_t textSelectionEnd;  // -1 without focus
    int64_t reserved[5];
};

static_assert(sizeof(OVInstance) == kOVInstanceBytes, "an instance record is 34,416 bytes");
static_assert(offsetof(OVInstance, id) == 0, "records begin with their id");
static_assert(alignof(OVInstance) <= 8, "records lie on word boundaries");

// The standard variables (ids 2 to 108).
enum StandardVariableId : int32_t {
    kVarZ = 2, kVarZ0, kVarZ1, kVarX, kVarX0, kVarX1, kVarY, kVarY0, kVarY1,
    kVarTheta, kVarTheta0, kVarTheta1, kVarRho, kVarRho0, kVarRho1,
    kVarP0, kVarP1, kVarKx, kVarKy, kVarKz, kVarDx, kVarDy, kVarDz, kVarQ, kVarV,
    kVarText = 27, kVarM = 28, kVarEvent = 29, kVarId = 30, kVarNb = 31, kVarIx = 32,
    kVarParam = 33, kVarKey, kVarFd, kVarPath, kVarWidth, kVarHeight, kVarXData, kVarXDataType,
    kVarMsg, kVarCursor, kVarIdleRate, kVarIdleAmount,
    kVarPl = 100, kVarPpl = 101, kVarSsync = 102, kVar3d = 103, kVarTitle = 104,
    kVarVersion = 105, kVarHelp = 106, kVarOvPath = 107, kVarOvdPath = 108,
};

struct StandardVariable {
    int32_t id;  // -1 ends the table
    char name[12];
};
// The 51 standard variables in registration order, ended by id -1.
extern const StandardVariable kStandardVariables[52];

// Ids of variables lie in [-2^30, 2^30 - 1]; in handler variable lists an
// id below encodes the number id + 2^30, one above the number id - 2^30.
constexpr int64_t kVariableIdLimit = int64_t(1) << 30;

// ---------------------------------------------------------------------------
// Instances

// Creates an instance (record, undo set with the layout and text variables)
// and gives its id. 10000 when plot memory cannot give the record's room,
// 10008 when the undo buffer cannot take the set; nothing is left behind on
// failure. An open plot list of another instance stays open.
int createInstance(OVMemory** memory, int64_t* outId);
// Removes the instance's undo set, plot block and record. 10043 for an id
// that no instance has.
int deleteInstance(OVMemory** memory, int64_t id);
OVInstance* findInstance(OVMemory* memory, int64_t id);
int32_t* findInstanceFlags(OVMemory* memory, int64_t id);
int setInstanceSandbox(OVMemory* memory, int64_t id, bool on);
bool isInstanceSandboxed(OVMemory* memory, int64_t id);

// The undo buffer of the block.
inline int64_t* undoBufferOf(OVMemory* m) { return reinterpret_cast<int64_t*>(undoArea(m)); }

// Undo and redo move the instance's current level (flag 0x100 when it
// moved); both answer 0.
int undo(OVMemory** memory, int64_t id);
int redo(OVMemory** memory, int64_t id);
bool canUndo(OVMemory* memory, int64_t id);
bool canRedo(OVMemory* memory, int64_t id);

// ---------------------------------------------------------------------------
// Name slots: {int32 id; char name[28]}, names cut to 28 characters.

struct NameSlot {
    int32_t id;
    char name[28];
};
static_assert(sizeof(NameSlot) == kNameSlotBytes, "a name slot is 32 bytes");

// 10003 when the area is full; 10011 for an id outside [-2^30, 2^30 - 1],
// an id or a name already present.
int registerStandardName(char* nameArea, int64_t id, const char* name);
// Registers the 51 standard names; the first error.
int registerStandardNames(char* nameArea);
// length 0: NUL-terminated. An existing name gives its id and 10011;
// else the name gets 1 + the largest id in use. The caller tests the
// capacity first.
int addNamedVariable(char* nameArea, const char* name, int64_t length, int64_t* outId);
// 10010 when the name is not there.
int findNamedVariable(const char* nameArea, const char* name, int64_t length, int64_t* outId);
// The name of an id (not NUL-terminated when 28 long): false when absent.
bool nameOfVariable(const char* nameArea, int64_t id, const char** outName, int64_t* outLength);

// ---------------------------------------------------------------------------
// Variables of an instance and the standard variables

// Pushes the value of a standard variable from the hit record ([] when a
// value it needs is missing). previousLevel reads instance variables (_v,
// _param) one level before the current one.
int pushStandardVariable(OVMemory** memory, int64_t id, int64_t standardId, bool previousLevel);
// Pushes the variable's value at a level back ([] without a value), or the
// numeric constant an id outside [-2^30, 2^30 - 1] encodes.
int pushVariable(OVMemory** memory, int64_t id, int64_t back, int64_t variable);
// Stores the value at the stack depth into the variable at the level back
// (-1: current) and sets flag 0x8; the value stays on the stack.
int writeVariable(OVMemory** memory, int64_t id, int64_t back, int64_t variable, int64_t depth);

// Instance texts: 't' title, 'v' version, 'h' help, 's' OV-file path,
// 'd' OV data-file path.
int getInstanceText(OVMemory** memory, int64_t id, char selector, bool required);
int setInstanceText(OVMemory** memory, int64_t id, const char* text, int64_t length,
                    char selector);

int pushSubplotParam(OVMemory** memory, int64_t id, int64_t subplot, bool previousLevel);
// Takes the value on top of the stack as subplot's parameter.
int storeSubplotParam(OVMemory** memory, int64_t id, int64_t subplot);

}  // namespace orv
