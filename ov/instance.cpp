// Instances: creation and deletion, lookup, sandbox, undo and redo, and the
// name slots with the standard variables' names.

#include "ov/instance.h"

#include <cstring>

#include "ov/instance_records.h"
#include "ov/layout.h"
#include "ov/ov_errors.h"
#include "ov/undo_area.h"

namespace orv {

// Keeps instance records in step with their undo sets and maps variable names to ids. Creating an
// instance adds a record and an undo set with its starting variables, or takes everything back on
// failure; undo and redo move the level of that set and rebuild the layout from it. The name
// functions work on an area passed by the caller, a header with count and capacity followed by
// slots of fixed size that are filled in order. Names from the table here get their fixed ids, and
// addNamedVariable hands out ids above the largest one in use.
const StandardVariable kStandardVariables[52] = {
    {2, "_z"},        {3, "_z0"},        {4, "_z1"},       {5, "_x"},       {6, "_x0"},
    {7, "_x1"},       {8, "_y"},         {9, "_y0"},       {10, "_y1"},     {11, "_theta"},
    {12, "_theta0"},  {13, "_theta1"},   {14, "_rho"},     {15, "_rho0"},   {16, "_rho1"},
    {17, "_p0"},      {18, "_p1"},       {19, "_kx"},      {20, "_ky"},     {21, "_kz"},
    {22, "_dx"},      {23, "_dy"},       {24, "_dz"},      {25, "_q"},      {26, "_v"},
    {30, "_id"},      {31, "_nb"},       {32, "_ix"},      {28, "_m"},      {29, "_event"},
    {33, "_param"},   {34, "_key"},      {35, "_fd"},      {36, "_path"},   {37, "_width"},
    {38, "_height"},  {39, "_xdata"},    {40, "_xdatatype"}, {41, "_msg"},  {42, "_cursor"},
    {43, "_idlerate"}, {44, "_idleamount"}, {100, "_pl"},  {102, "_ssync"}, {101, "_ppl"},
    {103, "_3d"},     {104, "_title"},   {105, "_version"}, {106, "_help"}, {107, "_ovpath"},
    {108, "_ovdpath"}, {-1, ""},
};

namespace {

// The variables every instance's set starts with, in this order.
constexpr int64_t kInstanceVariables[] = {kVarPl,   kVarSsync,   kVarPpl,  kVar3d,
                                          kVarTitle, kVarVersion, kVarHelp, kVarOvPath,
                                          kVarOvdPath, kVarXData};

// Until the layout code resets it, a new instance shows a 1 x 1 grid whose
// subplots show no figure.
void initLayout(OVInstance* r) {
    r->gridRows = 1;
    r->gridCols = 1;
    for (SubplotRecord& s : r->subplots) {
        initScaleRecord(s.scale);
        setSubplotTitle(s, nullptr, 0);
        s.syncGroup = 0;
        s.syncMode = 1;
        // This index and the handler value below are negative, so tests for a figure or a handler
        // fail until the layout is set.
        s.figureIndex = -3;
        for (int64_t& h : s.handlers) h = -2;
    }
}

NameAreaHeader* headerOf(char* area) { return reinterpret_cast<NameAreaHeader*>(area); }
const NameAreaHeader* headerOf(const char* area) {
    return reinterpret_cast<const NameAreaHeader*>(area);
}
NameSlot* slotAt(char* area, int64_t k) {
    // Slots start 8 bytes into the area, after the header, and follow each other without gaps.
    return reinterpret_cast<NameSlot*>(area + 8 + k * kNameSlotBytes);
}
const NameSlot* slotAt(const char* area, int64_t k) {
    return reinterpret_cast<const NameSlot*>(area + 8 + k * kNameSlotBytes);
}

int64_t cutLength(const char* name, int64_t length) {
    // A length of zero or less means that the name ends with a NUL. Longer names are cut to 28
    // bytes, so two names that share their first 28 bytes are the same variable.
    if (length <= 0) length = int64_t(std::strlen(name));
    return length < 28 ? length : 28;
}

// A name of 28 bytes fills its slot without a closing NUL, so strlen must not be used on it.
int64_t slotNameLength(const NameSlot* s) {
    int64_t n = 0;
    while (n < 28 && s->name[n] != '\0') ++n;
    return n;
}

// The (cut) name padded with NULs as slots keep it; false when it holds a
// NUL itself (no slot can match it then).
bool paddedKey(const char* name, int64_t cut, char (&key)[sizeof NameSlot::name]) {
    // Writes only the first cut bytes; the caller has to pass a zeroed key for the padding to be
    // right.
    for (int64_t i = 0; i < cut; ++i) {
        if (name[i] == '\0') return false;
        key[i] = name[i];
    }
    return true;
}

// Index of the slot holding the (cut) name, or -1.
int64_t findSlot(const char* area, const char* name, int64_t cut) {
    // Slot names are padded with NULs: the name padded alike compares with
    // each slot as one block (a name holding a NUL matches no slot).
    char key[sizeof NameSlot::name] = {};
    if (!paddedKey(name, cut, key)) return -1;
    const int64_t count = headerOf(area)->count;
    for (int64_t k = 0; k < count; ++k) {
        // The padding is compared too, so "_x" does not match the slot of "_x0".
        if (std::memcmp(slotAt(area, k)->name, key, sizeof key) == 0) return k;
    }
    return -1;
}

// Checks neither capacity nor duplicates; callers do both first.
void appendSlot(char* area, int64_t id, const char* name, int64_t cut) {
    NameAreaHeader* h = headerOf(area);
    NameSlot* s = slotAt(area, h->count);
    s->id = int32_t(id);
    // Clears the tail that the block comparison in findSlot depends on.
    std::memset(s->name, 0, sizeof s->name);
    std::memcpy(s->name, name, size_t(cut));
    ++h->count;
}

bool validId(int64_t id) { return id >= -kVariableIdLimit && id <= kVariableIdLimit - 1; }

}  // namespace

// ---------------------------------------------------------------------------
// Instances

int createInstance(OVMemory** memory, int64_t* outId) {
    OVMemory* m = *memory;
    // Remembered so that a failed creation does not use up an id.
    const int64_t firstId = m->nextInstanceId;
    int64_t id = 0;
    int rc = addInstanceRecord(m, &id);
    if (rc != 0) return rc;
    int64_t* undo = undoBufferOf(m);
    rc = appendUndoSet(undo, id);
    // The loop stops at the first failure, and rc carries it to the cleanup below.
    for (size_t k = 0; rc == 0 && k < sizeof kInstanceVariables / sizeof kInstanceVariables[0];
         ++k) {
        rc = addUndoVariable(undo, id, kInstanceVariables[k], 0);
    }
    if (rc != 0) {
        // Undo set, record and id counter all go back, so no half-made instance stays behind.
        removeUndoSet(undo, id);
        removeInstanceRecord(m, id);
        m->nextInstanceId = firstId;
        return rc;
    }
    OVInstance* r = findInstance(m, id);
    // The record is zeroed; the fields that start otherwise.
    r->idleNext = 0;
    r->idleLast = -1;
    // Taken from the block's default at creation; setInstanceSandbox changes it for this instance
    // alone.
    r->sandboxed = m->defaultSandbox;
    r->idleEnabled = 1;
    const MarginStyle& margin = m->defaultFigureStyle.plotmargin;
    // One positive label dimension is enough.
    r->centeredLabels = margin.CenteredLabelWidth > 0 || margin.CenteredLabelHeight > 0;
    r->style = m->defaultFigureStyle;
    r->subplotCapacity = kMaxSubplots;
    r->rect[0] = 0;
    r->rect[1] = 1;
    r->rect[2] = 0;
    r->rect[3] = 1;
    // These need -1 because 0 is a valid subplot: a zero here would owe subplot 0 a mouseout, and
    // a zero focusSubplot would make handleMouseOver refuse moves.
    r->mouseOverSubplot = -1;
    r->focusSubplot = -1;
    r->focusElement = -1;
    r->progressValue = -1;
    r->flags = kInstStateChanged;
    r->language = -2;
    r->hostWindow = nullptr;
    r->compileTarget = nullptr;
    r->textCaret = -1;
    r->textSelectionEnd = -1;
    initLayout(r);
    *outId = id;
    return 0;
}

int deleteInstance(OVMemory** memory, int64_t id) {
    OVMemory* m = *memory;
    // Tested first, so an unknown id leaves the undo buffer alone.
    if (findInstanceRecord(m, id) == nullptr) return kOvNonexistentInstance;
    removeUndoSet(undoBufferOf(m), id);
    return removeInstanceRecord(m, id);
}

// Gives nullptr for an unknown id. The pointer leads into the block and must be fetched again
// after a call that may move it.
OVInstance* findInstance(OVMemory* m, int64_t id) {
    return reinterpret_cast<OVInstance*>(findInstanceRecord(m, id));
}

int32_t* findInstanceFlags(OVMemory* m, int64_t id) {
    OVInstance* r = findInstance(m, id);
    return r == nullptr ? nullptr : &r->flags;
}

int setInstanceSandbox(OVMemory* m, int64_t id, bool on) {
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    // Setting the value it already has does not flag a change.
    if (r->sandboxed != uint8_t(on)) {
        r->sandboxed = uint8_t(on);
        r->flags |= kInstStateChanged;
    }
    return 0;
}

bool isInstanceSandboxed(OVMemory* m, int64_t id) {
    const OVInstance* r = findInstance(m, id);
    // An unknown instance also gives false, so the answer does not prove that the instance exists.
    return r != nullptr && r->sandboxed != 0;
}

// The level moves, the layout is rebuilt from the layout variables of the
// new level and the change is flagged. The redraw and the watch handlers
// that follow belong to the instance lifecycle.
int undo(OVMemory** memory, int64_t id) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    // Having nothing to undo, or no such instance, is not an error: the result is 0 either way.
    if (r == nullptr || !canUndo(m, id)) return 0;
    if (moveUndoLevel(undoBufferOf(m), id, -1)) {
        loadLayoutVariables(memory, id);
        // Loading the layout gets the block's address and may move it, so the old pointer is not
        // used again.
        r = findInstance(*memory, id);
        if (r != nullptr) r->flags |= kInstVariablesChanged;
    }
    return 0;
}

int redo(OVMemory** memory, int64_t id) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr || !canRedo(m, id)) return 0;
    // Mirrors undo with a step of +1; the layout is rebuilt only if the level really moved.
    if (moveUndoLevel(undoBufferOf(m), id, 1)) {
        loadLayoutVariables(memory, id);
        r = findInstance(*memory, id);
        if (r != nullptr) r->flags |= kInstVariablesChanged;
    }
    return 0;
}

bool canUndo(OVMemory* m, int64_t id) {
    int64_t inUse = 0, current = 0;
    // Levels count from 0: with 3 in use, undo is possible at levels 1 and 2 and redo at 0 and 1.
    return findInstance(m, id) != nullptr && undoLevels(undoBufferOf(m), id, &inUse, &current) &&
           current > 0;
}

bool canRedo(OVMemory* m, int64_t id) {
    int64_t inUse = 0, current = 0;
    return findInstance(m, id) != nullptr && undoLevels(undoBufferOf(m), id, &inUse, &current) &&
           current < inUse - 1;
}

// ---------------------------------------------------------------------------
// Name slots

int registerStandardName(char* area, int64_t id, const char* name) {
    const NameAreaHeader* h = headerOf(area);
    // A full area is reported before the id and the name are looked at.
    if (h->count >= h->capacity) return kOvNoMoreNameSlot;
    // An id out of range gets the same code as one already taken.
    if (!validId(id)) return kOvVarDuplicate;
    for (int64_t k = 0; k < h->count; ++k) {
        if (slotAt(area, k)->id == id) return kOvVarDuplicate;
    }
    const int64_t cut = cutLength(name, 0);
    if (findSlot(area, name, cut) >= 0) return kOvVarDuplicate;
    appendSlot(area, id, name, cut);
    return 0;
}

int registerStandardNames(char* area) {
    // The entry with id -1 ends the table and must stay last. On an error the names registered so
    // far remain in the area.
    for (const StandardVariable* v = kStandardVariables; v->id != -1; ++v) {
        const int rc = registerStandardName(area, v->id, v->name);
        if (rc != 0) return rc;
    }
    return 0;
}

int addNamedVariable(char* area, const char* name, int64_t length, int64_t* outId) {
    const int64_t cut = cutLength(name, length);
    // One pass finds the name or, failing that, the largest id in use.
    char key[sizeof NameSlot::name] = {};
    const bool plain = paddedKey(name, cut, key);
    const NameAreaHeader* h = headerOf(area);
    // Starting at 0 keeps new ids positive even if the area is empty or holds only negative ids.
    // If 108 is the largest in use, the new one is 109.
    int64_t largest = 0;
    for (int64_t j = 0; j < h->count; ++j) {
        const NameSlot* s = slotAt(area, j);
        if (plain && std::memcmp(s->name, key, sizeof key) == 0) {
            *outId = s->id;
            // The caller gets the existing id along with this code, so it can go on with the known
            // variable.
            return kOvVarDuplicate;
        }
        if (s->id > largest) largest = s->id;
    }
    // Tested after the search, so a name already present is found even in a full area.
    if (h->count >= h->capacity) return kOvNoMoreNameSlot;
    // Keeps largest + 1 within the range that validId accepts.
    if (largest >= kVariableIdLimit - 1) return kOvNoMoreNameSlot;
    appendSlot(area, largest + 1, name, cut);
    *outId = largest + 1;
    return 0;
}

int findNamedVariable(const char* area, const char* name, int64_t length, int64_t* outId) {
    const int64_t k = findSlot(area, name, cutLength(name, length));
    // The output is left untouched when the name is unknown.
    if (k < 0) return kOvVarNotFound;
    *outId = slotAt(area, k)->id;
    return 0;
}

// The name returned points into the slot itself and may lack a closing NUL, so callers must go by
// the length.
bool nameOfVariable(const char* area, int64_t id, const char** outName, int64_t* outLength) {
    const int64_t count = headerOf(area)->count;
    for (int64_t k = 0; k < count; ++k) {
        const NameSlot* s = slotAt(area, k);
        if (s->id == id) {
            *outName = s->name;
            *outLength = slotNameLength(s);
            return true;
        }
    }
    return false;
}

}  // namespace orv
