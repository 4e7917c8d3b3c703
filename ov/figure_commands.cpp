// Figure commands: the name table, look-up, enabling, check marks and
// execution. Every state comes from the figure options of the selection
// (ov/figure_options.h) or the layout (ov/layout.h); nothing is kept here.

#include "ov/figure_commands.h"

#include <cstring>

#include "ov/declarations.h"
#include "ov/figure_options.h"
#include "ov/instance.h"
#include "ov/layout.h"
#include "ov/mouse.h"

namespace orv {

namespace {

// A row of the table that lookupFigureCommand walks. Names must be written in lower case, because
// only the text being looked up is lowered. The grid sizes "layout/RxC" have no rows; their codes
// are calculated.
struct NamedCommand {
    const char* name;
    int64_t code;
};

// In the order in which names are compared.
constexpr NamedCommand kCommands[] = {
    {"file/reset", kCmdFileReset},
    {"action/manipulate", kCmdActionManipulate},
    {"action/zoom", kCmdActionZoom},
    {"action/zoom-x", kCmdActionZoomX},
    {"action/drag", kCmdActionDrag},
    {"action/select", kCmdActionSelect},
    {"edit/select-all", kCmdSelectAll},
    {"edit/unselect-all", kCmdUnselectAll},
    {"scale/locked", kCmdScaleLocked},
    {"scale/overview-locked", kCmdOverviewLocked},
    {"scale/zoom-in", kCmdZoomIn},
    {"scale/zoom-out", kCmdZoomOut},
    {"scale/zoom-x-in", kCmdZoomXIn},
    {"scale/zoom-x-out", kCmdZoomXOut},
    {"scale/log-x", kCmdLogX},
    {"scale/log-y", kCmdLogY},
    {"scale/db-y", kCmdDbY},
    {"scale-sync/no", kCmdSyncNo},
    {"scale-sync/x", kCmdSyncX},
    {"scale-sync/y", kCmdSyncY},
    {"scale-sync/xy", kCmdSyncXY},
    {"scale-sync/select", kCmdSyncSelect},
    {"3d/perspective", kCmdPerspective},
    {"3d/auto-target", kCmdAutoTarget},
    {"3d/auto-view-point", kCmdAutoViewPoint},
    {"3d/auto-up-vector", kCmdAutoUpVector},
    {"figure/frame", kCmdFrame},
    {"figure/margin", kCmdMargin},
    {"figure/label", kCmdLabel},
    {"figure/legend", kCmdLegend},
    {"figure-style/centered-labels", kCmdCenteredLabels},
    {"grid/no", kCmdGridNo},
    {"grid/basic", kCmdGridBasic},
    {"grid/full", kCmdGridFull},
    {"grid/x", kCmdGridX},
    {"grid/y", kCmdGridY},
    {"grid/z", kCmdGridZ},
    {"ov/idle-processing", kCmdIdleProcessing},
    {"ov/sandbox", kCmdSandbox},
    {"layout/free", kCmdLayoutFree},
    {"layout/fixed", kCmdLayoutFixed},
};

// Changes A to Z only and ignores the locale; other bytes pass through as they are.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The length is compared first, so text needs no terminator and a mere prefix of a name does not
// match.
bool equalsIgnoringCase(const char* text, int64_t length, const char* name) {
    const int64_t n = int64_t(std::strlen(name));
    if (n != length) return false;
    for (int64_t i = 0; i < n; ++i) {
        if (lowerAscii(text[i]) != name[i]) return false;
    }
    return true;
}

// The option bit a frame, margin, label, legend or grid-axis command toggles.
int64_t toggledOptionBit(int64_t code) {
    // Zero means that the command is not of this kind. The callers use that as their test, so each
    // command family is recognised by a nonzero result from its own function.
    switch (code) {
        case kCmdFrame: return 0x80000;
        case kCmdMargin: return 0x1000000;
        case kCmdLabel: return 0x100000;
        case kCmdLegend: return 0x200000;
        case kCmdGridX: return 0x4;
        case kCmdGridY: return 0x80;
        case kCmdGridZ: return 0x1000;
        default: return 0;
    }
}

// The grid-style bit of "grid/no", "grid/basic" and "grid/full".
int64_t gridStyleBit(int64_t code) {
    // These three bits differ from those of toggledOptionBit, and a code gets a nonzero value from
    // at most one of the two functions, so callers can join the results with | and still have a
    // single bit.
    switch (code) {
        case kCmdGridNo: return 0x10000;
        case kCmdGridBasic: return 0x20000;
        case kCmdGridFull: return 0x40000;
        default: return 0;
    }
}

// These bits belong to the scale flags, a different set from the subplot options: 0x10 here has
// nothing to do with the option masks above.
int64_t scaleFlagBit(int64_t code) {
    switch (code) {
        case kCmdLogX: return 0x1;
        case kCmdLogY: return 0x2;
        case kCmdDbY: return 0x10;
        default: return 0;
    }
}

// The nonzero results are the values compared with the actionMode of the block and passed to
// setActionMode.
int64_t actionModeOf(int64_t code) {
    switch (code) {
        case kCmdActionManipulate: return 1;
        case kCmdActionZoom: return 2;
        case kCmdActionZoomX: return 3;
        case kCmdActionDrag: return 4;
        case kCmdActionSelect: return 5;
        default: return 0;
    }
}

// A grid code is 43 + 5 * rows + columns, with 1 to 4 of each. Two rows by three columns give 56,
// and back: 13 / 5 = 2 and 13 % 5 = 3. The range alone is not enough, since 53 would lie between
// valid codes but decodes to 0 columns.
bool isLayoutCode(int64_t code) {
    if (code < kCmdLayoutFirst || code > kCmdLayoutLast) return false;
    const int64_t rows = (code - 43) / 5, columns = (code - 43) % 5;
    return rows >= 1 && rows <= 4 && columns >= 1 && columns <= 4;
}

// Counts over all subplots of the instance; a nonexistent instance gives 0.
int64_t selectedCount(OVMemory* m, int64_t id) {
    const OVInstance* r = findInstance(m, id);
    if (r == nullptr) return 0;
    int64_t n = 0;
    for (int64_t k = 0; k < subplotCount(*r); ++k) n += isSubplotSelected(*r, k) ? 1 : 0;
    return n;
}

}  // namespace

// Only the success of the search matters here; the header position it finds is dropped.
bool hasDeclarationSection(OVMemory* memory, int64_t id) {
    int64_t header = 0;
    return findDeclarationSection(memory, id, &header) == 0;
}

// A negative length means that text ends with a zero byte. Returns 0 for a null text or an unknown
// name, so 0 cannot serve as the code of a command.
int64_t lookupFigureCommand(const char* text, int64_t length) {
    if (text == nullptr) return 0;
    const bool terminated = length < 0;
    if (terminated) length = int64_t(std::strlen(text));
    for (const NamedCommand& c : kCommands) {
        if (equalsIgnoringCase(text, length, c.name)) return c.code;
    }
    // Grid names are accepted only with an explicit length, which must be 10: seven characters of
    // "layout/" and three of the size. The prefix may be in either case, but the x must be lower
    // case. "layout/2x3" gives 43 + 10 + 3 = 56.
    if (terminated || length != 10) return 0;
    if (!equalsIgnoringCase(text, 7, "layout/")) return 0;
    const char r = text[7], x = text[8], c = text[9];
    if (r < '1' || r > '4' || x != 'x' || c < '1' || c > '4') return 0;
    return 43 + 5 * (r - '0') + (c - '0');
}

// Also the gate of executeFigureCommand: a code that no branch here knows ends in the default and
// is never executed. A new command therefore needs a case here besides its row in kCommands and
// its action.
bool isFigureCommandEnabled(OVMemory** memory, int64_t id, int64_t code) {
    OVMemory* m = *memory;
    if (findInstance(m, id) == nullptr) return false;
    // The action mode is stored in the block and not in an instance, so any existing instance may
    // change it, whatever it shows or has selected.
    if (actionModeOf(code) != 0) return true;
    if (isLayoutCode(code)) return hasFigureDeclarations(memory, id);
    // The same test serves the toggles and the three grid styles: the command is enabled when its
    // bit is in the available mask of the selection.
    if (const int64_t bit = toggledOptionBit(code) | gridStyleBit(code)) {
        int64_t available = 0;
        getSubplotOptionsOfSelection(memory, id, nullptr, &available, nullptr);
        return (available & bit) != 0;
    }
    if (const int64_t bit = scaleFlagBit(code)) {
        int64_t changeable = 0;
        getScaleFlagsOfSelection(memory, id, nullptr, &changeable, nullptr);
        return (changeable & bit) != 0;
    }
    switch (code) {
        case kCmdFileReset:
        case kCmdSandbox: return hasDeclarationSection(m, id);
        case kCmdSelectAll:
        case kCmdUnselectAll:
        case kCmdCenteredLabels: return true;
        case kCmdScaleLocked:
        case kCmdZoomIn:
        case kCmdZoomOut:
        case kCmdZoomXIn:
        case kCmdZoomXOut: return canLockScale(memory, id);
        case kCmdOverviewLocked: return hasScaleOverviewInSelection(memory, id);
        case kCmdSyncNo: {
            // Several selected, or the one selected subplot is synchronised.
            int64_t applicable = 0;
            getScaleSyncOfSelection(memory, id, &applicable, nullptr);
            return (applicable & 0x1) != 0;
        }
        // Synchronising axes takes at least two selected subplots. kCmdSyncNo has its own rule
        // above, as it can also apply to a single one.
        case kCmdSyncX:
        case kCmdSyncY:
        case kCmdSyncXY: return selectedCount(m, id) >= 2;
        case kCmdSyncSelect: return hasSyncedSubplotInSelection(memory, id);
        case kCmdPerspective:
        case kCmdAutoTarget:
        case kCmdAutoViewPoint:
        case kCmdAutoUpVector: return get3DFlagsOfSelection(memory, id, nullptr);
        case kCmdIdleProcessing: return hasIdleHandler(memory, id);
        case kCmdLayoutFree:
        case kCmdLayoutFixed: return hasFigureDeclarations(memory, id);
        default: return false;
    }
}

// Returns the check mark and, through mixed if it is not null, whether the selection disagrees.
// Commands that are plain actions, such as zooming in, reach the default and stay unchecked. It
// does not ask whether the command is enabled.
bool isFigureCommandChecked(OVMemory** memory, int64_t id, int64_t code, bool* mixed) {
    bool mixedState = false;
    bool checked = false;
    OVMemory* m = *memory;
    const OVInstance* r = findInstance(m, id);
    if (r == nullptr) {
        if (mixed != nullptr) *mixed = false;
        return false;
    }
    if (const int64_t mode = actionModeOf(code)) {
        checked = m->actionMode == mode;
    } else if (isLayoutCode(code)) {
        // A free layout checks no grid size, even if gridRows and gridCols still match the code.
        checked = !r->freeLayout && r->gridRows == (code - 43) / 5 && r->gridCols == (code - 43) % 5;
    } else if (const int64_t bit = toggledOptionBit(code) | gridStyleBit(code)) {
        int64_t common = 0, differing = 0;
        getSubplotOptionsOfSelection(memory, id, &common, nullptr, &differing);
        checked = (common & bit) != 0;
        mixedState = (differing & bit) != 0;
    } else if (const int64_t bit = scaleFlagBit(code)) {
        int64_t common = 0, differing = 0;
        getScaleFlagsOfSelection(memory, id, &common, nullptr, &differing);
        checked = (common & bit) != 0;
        mixedState = (differing & bit) != 0;
    } else {
        switch (code) {
            case kCmdScaleLocked: checked = isScaleLockedInSelection(memory, id, &mixedState); break;
            case kCmdOverviewLocked:
                checked = isOverviewLockedInSelection(memory, id, &mixedState);
                break;
            case kCmdSyncNo:
            case kCmdSyncX:
            case kCmdSyncY:
            case kCmdSyncXY: {
                const int64_t all = getScaleSyncOfSelection(memory, id, nullptr, nullptr);
                // The distance of the code from kCmdSyncNo selects the bit: 0 gives 1 and 2 gives
                // 4. executeFigureCommand builds its argument by the same shift, so the numbering
                // of these four codes must not change on its own.
                checked = (all & (int64_t(1) << (code - kCmdSyncNo))) != 0;
                break;
            }
            case kCmdPerspective:
            case kCmdAutoTarget:
            case kCmdAutoViewPoint:
            case kCmdAutoUpVector: {
                // Starts zeroed and the result of the call is not tested, so flags that the call
                // leaves unset read as unchecked. Of the four, only perspective reports a mixed
                // state.
                Camera3DFlags f{};
                get3DFlagsOfSelection(memory, id, &f);
                if (code == kCmdPerspective) {
                    checked = f.perspective;
                    mixedState = f.perspectiveMixed;
                } else if (code == kCmdAutoTarget) {
                    checked = f.autoTarget;
                } else if (code == kCmdAutoViewPoint) {
                    checked = f.autoViewPoint;
                } else {
                    checked = f.autoUpVector;
                }
                break;
            }
            case kCmdIdleProcessing: checked = isIdleProcessingOn(memory, id); break;
            case kCmdSandbox: checked = isInstanceSandboxed(m, id); break;
            case kCmdLayoutFree:
            case kCmdLayoutFixed: {
                bool allFixed = false, allProportional = false;
                // When the call returns false, neither layout command is checked. Both stay
                // unchecked too when neither of the two flags is set.
                if (getFreeLayoutKind(memory, id, &allFixed, &allProportional)) {
                    checked = code == kCmdLayoutFree ? allProportional : allFixed;
                }
                break;
            }
            default: break;
        }
    }
    if (mixed != nullptr) *mixed = mixedState;
    return checked;
}

// Does nothing for a command that is not enabled, and returns 0 in every case. Each family is
// handled by its own branch that returns early; the switch takes the remaining codes.
int executeFigureCommand(OVMemory** memory, int64_t id, int64_t code) {
    if (!isFigureCommandEnabled(memory, id, code)) return 0;
    // Cannot be null, since the enabled test has already found the instance. It is looked up after
    // that test and last used before any other call that gets memory, because such a call may move
    // the block and leave r dangling.
    OVInstance* r = findInstance(*memory, id);
    // Set for every enabled command before its kind is known, including those that end up changing
    // nothing.
    r->flags |= kInstStateChanged;
    if (const int64_t mode = actionModeOf(code)) {
        // Application-wide: every instance refreshes its tools.
        setActionMode(*memory, mode);
        return 0;
    }
    if (isLayoutCode(code)) {
        setSubplotGrid(memory, id, (code - 43) / 5, (code - 43) % 5);
        return 0;
    }
    if (const int64_t bit = toggledOptionBit(code)) {
        int64_t common = 0;
        getSubplotOptionsOfSelection(memory, id, &common, nullptr, nullptr);
        // The second value is read only under the mask bit, so passing all of ~common is enough to
        // flip it. If common has 0x4, ~common lacks it and the x grid goes off; otherwise it goes
        // on for the selection.
        setSubplotOptionsOfSelection(memory, id, bit, ~common);
        return 0;
    }
    if (const int64_t bit = gridStyleBit(code)) {
        // Choosing the style the selection already has steps away from it:
        // "no" and "full" give the basic grid, "basic" gives no grid.
        int64_t common = 0;
        getSubplotOptionsOfSelection(memory, id, &common, nullptr, nullptr);
        int64_t value = bit;
        if ((common & bit) != 0) value = code == kCmdGridBasic ? 0x10000 : 0x20000;
        // The mask 0x70000 covers all three style bits, so setting one clears the other two.
        // Choosing the full grid when it is already common passes 0x20000, the basic grid.
        setSubplotOptionsOfSelection(memory, id, 0x70000, value);
        return 0;
    }
    if (const int64_t bit = scaleFlagBit(code)) {
        int64_t common = 0;
        getScaleFlagsOfSelection(memory, id, &common, nullptr, nullptr);
        // There is no mask here: the whole set is passed, with the other common flags kept. With
        // common 0x3, kCmdLogX passes 0x2, which leaves only the logarithmic y axis.
        setScaleFlagsOfSelection(memory, id, common ^ bit);
        return 0;
    }
    switch (code) {
        // Only marks the instance; no initialisation runs inside this call.
        case kCmdFileReset: r->flags |= kInstInitPending; break;
        case kCmdSelectAll: selectAllSubplots(memory, id, true); break;
        case kCmdUnselectAll: selectAllSubplots(memory, id, false); break;
        case kCmdScaleLocked: toggleScaleLock(memory, id); break;
        case kCmdOverviewLocked: toggleOverviewLock(memory, id); break;
        // The factors are for x and y. Zooming in and out are reciprocal, 2 and 0.5, so one of
        // each multiplies to 1; the x commands keep y at 1.
        case kCmdZoomIn: zoomSelectedSubplots(memory, id, 2, 2); break;
        case kCmdZoomOut: zoomSelectedSubplots(memory, id, 0.5, 0.5); break;
        case kCmdZoomXIn: zoomSelectedSubplots(memory, id, 2, 1); break;
        case kCmdZoomXOut: zoomSelectedSubplots(memory, id, 0.5, 1); break;
        case kCmdSyncNo:
        case kCmdSyncX:
        case kCmdSyncY:
        case kCmdSyncXY:
            setScaleSyncOfSelection(memory, id, int64_t(1) << (code - kCmdSyncNo));
            break;
        case kCmdSyncSelect: selectSyncedSubplots(memory, id); break;
        case kCmdPerspective:
        case kCmdAutoTarget:
        case kCmdAutoViewPoint:
        case kCmdAutoUpVector: {
            // Each toggle negates the flag that isFigureCommandChecked shows, so the command
            // inverts its check mark. All four flags are read, but only the setter matching code
            // is called.
            Camera3DFlags f{};
            get3DFlagsOfSelection(memory, id, &f);
            if (code == kCmdPerspective) setPerspective(memory, id, !f.perspective);
            if (code == kCmdAutoTarget) setAutoTarget(memory, id, !f.autoTarget);
            if (code == kCmdAutoViewPoint) setAutoViewPoint(memory, id, !f.autoViewPoint);
            if (code == kCmdAutoUpVector) setAutoUpVector(memory, id, !f.autoUpVector);
            break;
        }
        case kCmdCenteredLabels: setCenteredLabels(memory, id, !getCenteredLabels(memory, id)); break;
        case kCmdIdleProcessing: setIdleProcessing(memory, id, !isIdleProcessingOn(memory, id)); break;
        case kCmdSandbox: setInstanceSandbox(*memory, id, !isInstanceSandboxed(*memory, id)); break;
        // The last argument selects the fixed kind: false gives the layout that getFreeLayoutKind
        // reports as proportional, true the one it reports as fixed.
        case kCmdLayoutFree: setFreeLayout(memory, id, false); break;
        case kCmdLayoutFixed: setFreeLayout(memory, id, true); break;
        default: break;
    }
    return 0;
}

}  // namespace orv
