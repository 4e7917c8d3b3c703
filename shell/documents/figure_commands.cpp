/*
 * Runs the figure and layout menu commands on a document's instance and works out their enabled,
 * check and radio states. A command id is turned by arithmetic or a small table into an option
 * bit, a mode or a grid size, which goes to the functions of the ov layer. The run side and the
 * state side walk the same id ranges with the same helpers, so a new id has to be added to both.
 * Menu entries and plot choices are passed on to their own dispatchers first; the figure commands
 * need a host with memory, whose engine context is taken anew after the calls.
 */
#include "shell/documents/figure_commands.h"

#include "ov/declarations.h"
#include "ov/figure_commands.h"
#include "ov/figure_options.h"
#include "ov/instance.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/mouse.h"
#include "ov/commands.h"
#include "ov/ov_errors.h"
#include "shell/documents/instance_menus.h"
#include "shell/documents/ov_document.h"
#include "shell/frames/command_target.h"
#include "shell/host/host.h"
#include "shell/platform/prompter.h"

namespace orv::gui {

namespace {

// Null unless the host also has its memory block, so callers test one pointer and may then use
// h->memory.
Host* commandHost() {
    Host* h = ovDocServices().host;
    return h != nullptr && h->memory != nullptr ? h : nullptr;
}

// The grids of the Layout menu, rows and columns.
constexpr int kGrids[9][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 3}, {3, 4}, {4, 4}};

// Scale flag of Log X, Log Y, dB Y.
int64_t scaleBit(int id) { return id == 10031 ? 0x1 : id == 10032 ? 0x2 : 0x10; }
// Option bit of Frame, Margin, Label, Legend.
int64_t optionBit(int id) {
    // Callers have already limited the id to 10050 to 10053, so the default case stands for 10053
    // alone.
    switch (id) {
        case 10050: return 0x80000;
        case 10051: return 0x1000000;
        case 10052: return 0x100000;
        default: return 0x200000;
    }
}
// Grid kinds (10060-10062) and axis grids (10070-10072).
int64_t gridKindBit(int id) { return int64_t(0x10000) << (id - 10060); }
// 10070 gives 4, 10071 gives 128 and 10072 gives 4096; the caller checks the range first.
int64_t axisGridBit(int id) { return id == 10070 ? 4 : id == 10071 ? 128 : 4096; }
// One bit per mode: 10080 gives 1, 10081 gives 2, 10082 gives 4 and 10083 gives 8.
int64_t syncMode(int id) { return int64_t(1) << (id - 10080); }

// The fallback text is shown when there is no host memory, no message for the code or only an
// empty one.
void showFailure(int code, const char* fallback) {
    Host* h = commandHost();
    const char* text = h != nullptr ? errorMessage(h->memory, code) : nullptr;
    const QString shown = text != nullptr && *text != '\0' ? QString::fromUtf8(text) : QString::fromUtf8(fallback);
    prompter().message(ovDocServices().dialogParent, QStringLiteral("Orvaline"), shown, MessageButtons::Ok,
                       MessageIcon::Warning);
}

// The check of a bit: indeterminate where the subplots differ.
int checkOf(int64_t bit, int64_t common, int64_t differing) {
    // The differing bits are tested first, so a mixed bit gives 2 whatever common says. For bit
    // 0x2 and common 0x3 the result is 2 when differing holds 0x2, and 1 when differing is 0.
    if (differing & bit) return 2;
    return (common & bit) != 0 ? 1 : 0;
}

// The camera flag of an item and whether it is mixed.
void cameraFlag(const Camera3DFlags& f, int id, bool* on, bool* mixed) {
    switch (id) {
        case 10040: *on = f.perspective; *mixed = f.perspectiveMixed; break;
        case 10041: *on = f.autoTarget; *mixed = f.autoTargetMixed; break;
        case 10042: *on = f.autoViewPoint; *mixed = f.autoViewPointMixed; break;
        default: *on = f.autoUpVector; *mixed = f.autoUpVectorMixed; break;
    }
}

}  // namespace

bool isInteractiveInstance(OVMemory* memory, int64_t id) {
    if (memory == nullptr || id < 0) return false;
    int64_t cursor = -1;
    // A return of 0 from findDeclaration counts as found; the script test runs only when no figure
    // declaration turned up.
    return findDeclaration(memory, id, &cursor, kDeclFigure) == 0 || isScriptInstance(memory, id);
}

bool onFigureCommand(OVDoc* doc, int id) {
    if (doc == nullptr) return false;
    // A coarse test: the range 10020 to 10160 has gaps, and ids in them are refused by the last
    // else of the chain below.
    const bool figure = id >= 10020 && id <= 10160;
    const bool menus = id >= kFirstMenuEntryId && id <= kLastInstanceMenuId;
    const bool plots = id >= kPlotRemoveId && id <= kLastPlotChoiceId;
    if (!figure && !menus && !plots) return false;
    Host* h = commandHost();
    const int64_t instance = doc->instanceId();
    if (menus || plots) {
        const int rc = menus ? dispatchInstanceMenuCommand(instance, id) : dispatchPlotChoice(instance, id);
        // A failed dispatch still counts as handled: the message is shown, and neither the windows
        // nor the modified mark are touched.
        if (rc != 0) {
            showFailure(rc, menus ? "Menu error" : "Choose Plot error");
            return true;
        }
        if (h != nullptr && menus) {
            // The deferred updates get the address of the memory pointer and can replace the
            // block, so the context is read from the pointer afterwards.
            processDeferredUpdates(&h->memory);
            h->ctx = engineOf(h->memory);
        }
        if (id == kPlotRemoveId) doc->updateViews();
        // One or the other runs: a postCommand hook takes the place of the direct window update.
        if (ovDocServices().postCommand) {
            ovDocServices().postCommand();
        } else {
            updateInstanceWindows();
        }
        doc->setModified(true);
        return true;
    }
    // Without host memory or an instance the command counts as handled but does nothing.
    if (h == nullptr || instance < 0) return true;
    OVMemory** m = &h->memory;
    // Commands that alter only a mode or the selection clear this, and so skip the redraw, the
    // repaint and the modified mark.
    bool changed = true;
    if (id >= 10020 && id <= 10024) {
        // Ids 10020 to 10024 become modes 1 to 5; 10022, for example, gives 3.
        setActionMode(*m, id - 10019);
        changed = false;
    } else if (id == 10030) {
        toggleScaleLock(m, instance);
    } else if (id >= 10031 && id <= 10033) {
        int64_t common = 0;
        getScaleFlagsOfSelection(m, instance, &common, nullptr, nullptr);
        // Flips only this command's bit and hands the whole common set back: with common 0x3, Log
        // Y (0x2) leaves 0x1, and a second run gives 0x3 again.
        setScaleFlagsOfSelection(m, instance, common ^ scaleBit(id));
    } else if (id >= 10040 && id <= 10043) {
        Camera3DFlags f{};
        get3DFlagsOfSelection(m, instance, &f);
        bool on = false, mixed = false;
        // Only the on value decides the new setting, which is its opposite; the mixed value
        // matters to the state side alone.
        cameraFlag(f, id, &on, &mixed);
        if (id == 10040) setPerspective(m, instance, !on);
        if (id == 10041) setAutoTarget(m, instance, !on);
        if (id == 10042) setAutoViewPoint(m, instance, !on);
        if (id == 10043) setAutoUpVector(m, instance, !on);
    } else if (id >= 10050 && id <= 10053) {
        int64_t common = 0;
        getSubplotOptionsOfSelection(m, instance, &common, nullptr, nullptr);
        // The inverted common flags carry the opposite of the bit's present state: when common
        // holds Label (0x100000), ~common has that bit clear.
        setSubplotOptionsOfSelection(m, instance, optionBit(id), ~common);
    } else if (id >= 10060 && id <= 10062) {
        setSubplotOptionsOfSelection(m, instance, 0x60000, gridKindBit(id));
    } else if (id >= 10070 && id <= 10072) {
        int64_t common = 0;
        getSubplotOptionsOfSelection(m, instance, &common, nullptr, nullptr);
        setSubplotOptionsOfSelection(m, instance, axisGridBit(id), ~common);
    } else if (id >= 10080 && id <= 10083) {
        setScaleSyncOfSelection(m, instance, syncMode(id));
    } else if (id == 10084) {
        selectSyncedSubplots(m, instance);
        changed = false;
    } else if (id == 10130) {
        setCenteredLabels(m, instance, !getCenteredLabels(m, instance));
        changed = false;
    } else if (id == 10090) {
        setInstanceSandbox(*m, instance, !isInstanceSandboxed(*m, instance));
        changed = false;
    } else if (id == 10091) {
        setIdleProcessing(m, instance, !isIdleProcessingOn(m, instance));
        changed = false;
    } else if (id >= 10150 && id <= 10158) {
        // The id is the index into the table: 10150 gives 1 by 1, 10154 gives 2 by 3 and 10158,
        // the last entry, gives 4 by 4.
        const int* grid = kGrids[id - 10150];
        const int rc = setSubplotGridWithUndo(m, instance, grid[0], grid[1]);
        (void)rc;  // a failing redraw shows in the window
    } else if (id == 10159 || id == 10160) {
        // 10160 passes true and 10159 false; the state side ticks them for the fixed and the
        // proportional kind of free layout.
        setFreeLayout(m, instance, id == 10160);
    } else {
        return false;  // not a figure command (Figure Font and the like)
    }
    h->ctx = engineOf(h->memory);
    if (changed) {
        // The change shows at once: a redraw it asked for runs now (which
        // also keeps the new layout in its undo level), the subplots are
        // laid out again at the next paint, and the views repaint.
        OVInstance* r = findInstance(*m, instance);
        if (r != nullptr && (r->flags & kInstRedrawRequested) != 0) {
            redrawInstance(m, instance);
            h->ctx = engineOf(h->memory);
            // The redraw can move the memory block, so the earlier pointer must not be used after
            // it. The instance may also be gone, which the null test below covers.
            r = findInstance(*m, instance);
        }
        if (r != nullptr) r->flags |= kInstRepaint;
        doc->updateViews();
        doc->setModified(true);
    }
    return true;
}

bool onUpdateFigureCommand(OVDoc* doc, int id, CommandState* state) {
    if (doc == nullptr || state == nullptr) return false;
    const int64_t instance = doc->instanceId();
    if (id >= kFirstMenuEntryId && id <= kLastInstanceMenuId) {
        // An entry the menu code does not know is shown disabled, yet the id still counts as
        // answered.
        if (!updateInstanceMenuCommand(instance, id, state)) state->enabled = false;
        return true;
    }
    if (id >= kPlotRemoveId && id <= kLastPlotChoiceId) {
        if (!updatePlotChoice(instance, id, state)) state->enabled = false;
        return true;
    }
    if (id < 10020 || id > 10160) return false;
    Host* h = commandHost();
    if (id >= 10020 && id <= 10024) {
        // Without a host the mode is taken as 1, so 10020 is checked while all five items are
        // disabled.
        const int64_t mode = h != nullptr ? h->memory->actionMode : 1;
        state->enabled = h != nullptr && isInteractiveInstance(h->memory, instance);
        state->radio = true;
        state->check = mode == id - 10019 ? 1 : 0;
        return true;
    }
    // Disabled is the starting point; a branch below has to enable its item explicitly.
    state->enabled = false;
    if (h == nullptr || instance < 0) {
        // Known ids only; the rest stays unanswered.
        return (id >= 10030 && id <= 10091) || id == 10130 || (id >= 10150 && id <= 10160);
    }
    OVMemory** m = &h->memory;
    bool answered = true;
    if (id == 10030) {
        bool mixed = false;
        const bool locked = isScaleLockedInSelection(m, instance, &mixed);
        state->enabled = canLockScale(m, instance);
        state->check = mixed ? 2 : locked ? 1 : 0;
    } else if (id >= 10031 && id <= 10033) {
        int64_t common = 0, changeable = 0, differing = 0;
        getScaleFlagsOfSelection(m, instance, &common, &changeable, &differing);
        state->enabled = (changeable & scaleBit(id)) != 0;
        state->check = checkOf(scaleBit(id), common, differing);
    } else if (id >= 10040 && id <= 10043) {
        // Zeroed at the start, so the item is unchecked if no flags are filled in.
        Camera3DFlags f{};
        state->enabled = get3DFlagsOfSelection(m, instance, &f);
        bool on = false, mixed = false;
        cameraFlag(f, id, &on, &mixed);
        state->check = mixed ? 2 : on ? 1 : 0;
    } else if ((id >= 10050 && id <= 10053) || (id >= 10060 && id <= 10062) || (id >= 10070 && id <= 10072)) {
        int64_t common = 0, available = 0, differing = 0;
        getSubplotOptionsOfSelection(m, instance, &common, &available, &differing);
        // The ranges rise, so upper bounds are enough to pick the helper: 10061 fails the first
        // test, meets the second and gives 0x20000.
        const int64_t bit = id <= 10053 ? optionBit(id) : id <= 10062 ? gridKindBit(id) : axisGridBit(id);
        state->enabled = (available & bit) != 0;
        state->check = checkOf(bit, common, differing);
        state->radio = id >= 10060;
    } else if (id >= 10080 && id <= 10083) {
        int64_t applicable = 0, differing = 0;
        const int64_t modes = getScaleSyncOfSelection(m, instance, &applicable, &differing);
        const int64_t mode = syncMode(id);
        state->enabled = (applicable & mode) != 0;
        state->radio = true;
        state->check = checkOf(mode, modes, differing);
    } else if (id == 10084) {
        state->enabled = hasSyncedSubplotInSelection(m, instance);
    } else if (id == 10130) {
        state->enabled = true;
        state->check = getCenteredLabels(m, instance) ? 1 : 0;
    } else if (id == 10090) {
        state->enabled = hasDeclarationSection(*m, instance);
        state->check = isInstanceSandboxed(*m, instance) ? 1 : 0;
    } else if (id == 10091) {
        state->enabled = hasIdleHandler(m, instance);
        state->check = isIdleProcessingOn(m, instance) ? 1 : 0;
    } else if (id >= 10150 && id <= 10160) {
        state->enabled = hasFigureDeclarations(m, instance);
        state->radio = true;
        // Without an instance no grid is checked. A free layout also suppresses the grid checks,
        // even if its stored rows and columns match an entry.
        const OVInstance* r = findInstance(*m, instance);
        if (id <= 10158) {
            const int* grid = kGrids[id - 10150];
            state->check = r != nullptr && !r->freeLayout && r->gridRows == grid[0] && r->gridCols == grid[1] ? 1 : 0;
        } else {
            bool fixed = false, proportional = false;
            const bool free = getFreeLayoutKind(m, instance, &fixed, &proportional);
            state->check = free && (id == 10159 ? proportional : fixed) ? 1 : 0;
        }
    } else {
        answered = false;
    }
    // The queries take the address of the memory pointer too, so the context is refreshed here as
    // after a command.
    h->ctx = engineOf(h->memory);
    return answered;
}

}  // namespace orv::gui
