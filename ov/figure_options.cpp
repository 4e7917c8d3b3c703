// Figure options of the selected subplots of an instance.

#include "ov/figure_options.h"

#include "ov/instance.h"
#include "ov/layout.h"
#include "ov/section_scan.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

// These sets combine four bits: 0x1 repaint, 0x2 redraw request, 0x8 state change and 0x100
// variables changed. Changes to scales or cameras ask for a redraw, while changes to the selection
// or the subplot options ask only for a repaint.
constexpr int32_t kFlagsSelection = kInstRepaint | kInstVariablesChanged;           // 0x101
constexpr int32_t kFlagsScale = kInstRedrawRequested | kInstVariablesChanged;       // 0x102
constexpr int32_t kFlagsOptions = kInstRepaint | kInstStateChanged;                 // 9

bool anySelected(const OVInstance& r) {
    for (int64_t k = 0; k < subplotCount(r); ++k)
        if (isSubplotSelected(r, k)) return true;
    return false;
}

// Calls f(subplot record, index) for each selected subplot.
template <typename F>
void forSelected(OVInstance& r, F f) {
    for (int64_t k = 0; k < subplotCount(r); ++k)
        if (isSubplotSelected(r, k)) f(r.subplots[k], k);
}

void pushLevel(OVMemory** memory, int64_t id) { pushUndoLevel(undoBufferOf(*memory), id); }

// Counted for the scale lock: selected, with a scale, and drawn by a
// handler (or part of a script instance).
bool countsForLock(const OVInstance& r, const SubplotRecord& s) {
    return s.scale.hasScale && (s.handlers[kHandlerDraw] >= 0 || r.kind == 2);
}

// Only the x and y axes decide, so a z axis that is not set by the user does not stop a 3-D
// subplot from counting as locked.
bool axesLocked(const ScaleRecord& s) {
    return axisModeLevel(s.axisMode[kAxisX]) == kAxisByUser &&
           axisModeLevel(s.axisMode[kAxisY]) == kAxisByUser;
}

void setCameraBit(OVMemory** memory, int64_t id, int64_t bit, bool on) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr || !anySelected(*r)) return;
    forSelected(*r, [&](SubplotRecord& s, int64_t) {
        if (on) {
            s.scale.cameraFlags |= bit;
        } else {
            s.scale.cameraFlags &= ~bit;
        }
    });
    // One undo level covers the whole selection, and it is pushed after the bits have changed. The
    // instance is then looked up again by id instead of reusing the old pointer, and is flagged
    // only if it is still found.
    pushLevel(memory, id);
    if ((r = findInstance(*memory, id)) != nullptr) r->flags |= kFlagsScale;
}

}  // namespace

// ---------------------------------------------------------------------------
// Getters

void getScaleFlagsOfSelection(OVMemory** memory, int64_t id, int64_t* common,
                              int64_t* changeable, int64_t* differing) {
    int64_t c = 0, ch = 0, diff = 0;
    OVInstance* r = findInstance(*memory, id);
    if (r != nullptr) {
        bool first = true;
        forSelected(*r, [&](SubplotRecord& s, int64_t) {
            const int64_t f = s.scale.scaleFlags;
            if (first) {
                c = f;
                first = false;
            } else {
                // A bit enters diff as soon as one subplot departs from the common value so far,
                // and stays there. Flags 3, 1 and 5 give c = 3, 1, 1 and diff = 0, 2, 6. The first
                // subplot must seed c, since and-ing into the initial 0 would lose every bit.
                diff |= c ^ f;
                c &= f;
            }
            // This is a union, unlike the common value: a flag may be changed when at least one
            // selected subplot allows it. setScaleFlagsOfSelection applies each subplot's own mask
            // again.
            ch |= s.scale.userScaleFlagMask;
        });
        // The interface option only takes these bits out of the changeable set; the common and
        // differing values still report them.
        if (r->uiOptions & kUiNoFigOptions) ch &= ~int64_t(0x1f80000);
    }
    if (common) *common = c;
    if (changeable) *changeable = ch;
    if (differing) *differing = diff;
}

void getSubplotOptionsOfSelection(OVMemory** memory, int64_t id, int64_t* common,
                                  int64_t* available, int64_t* differing) {
    int64_t c = 0, av = 0, diff = 0;
    OVInstance* r = findInstance(*memory, id);
    if (r != nullptr) {
        bool first = true;
        forSelected(*r, [&](SubplotRecord& s, int64_t) {
            int64_t o = s.scale.options;
            // The label bit counts only with a non-empty title and the frame bit only with a
            // scale. The copy in o is masked before comparing, so the stored options stay as they
            // are, but a titled and an untitled subplot that both have the label bit stored are
            // reported as differing.
            if (s.scale.title[0] == '\0') o &= ~kOptionLabel;
            if (!s.scale.hasScale) o &= ~kOptionFrame;
            if (first) {
                c = o;
                first = false;
            } else {
                diff |= c ^ o;
                c &= o;
            }
            av |= getSubplotOptionAvailability(s.scale);
        });
    }
    if (common) *common = c;
    if (available) *available = av;
    if (differing) *differing = diff;
}

bool isScaleLockedInSelection(OVMemory** memory, int64_t id, bool* mixed) {
    bool any = false, allLocked = true, someLocked = false;
    OVInstance* r = findInstance(*memory, id);
    if (r != nullptr) {
        forSelected(*r, [&](SubplotRecord& s, int64_t) {
            // Subplots that do not count are passed over entirely, so they neither prevent a
            // locked answer nor make it mixed. As allLocked starts out true, any is what turns an
            // empty selection into false.
            if (!countsForLock(*r, s)) return;
            any = true;
            const bool locked = axesLocked(s.scale);
            allLocked = allLocked && locked;
            someLocked = someLocked || locked;
        });
    }
    if (mixed) *mixed = any && someLocked && !allLocked;
    return any && allLocked;
}

bool canLockScale(OVMemory** memory, int64_t id) {
    bool any = false;
    OVInstance* r = findInstance(*memory, id);
    if (r != nullptr) forSelected(*r, [&](SubplotRecord& s, int64_t) { any = any || countsForLock(*r, s); });
    return any;
}

bool isOverviewLockedInSelection(OVMemory** memory, int64_t id, bool* mixed) {
    bool any = false, all = true, some = false;
    OVInstance* r = findInstance(*memory, id);
    if (r != nullptr) {
        forSelected(*r, [&](SubplotRecord& s, int64_t) {
            if (!s.scale.showsOverview) return;
            any = true;
            // Mode 3 is the locked state that toggleOverviewLock sets. Subplots without an
            // overview were skipped above, whatever mode they hold.
            const bool locked = s.scale.overviewMode == 3;
            all = all && locked;
            some = some || locked;
        });
    }
    if (mixed) *mixed = any && some && !all;
    return any && all;
}

bool hasScaleOverviewInSelection(OVMemory** memory, int64_t id) {
    bool any = false;
    OVInstance* r = findInstance(*memory, id);
    if (r != nullptr) forSelected(*r, [&](SubplotRecord& s, int64_t) { any = any || s.scale.showsOverview; });
    return any;
}

int64_t getScaleSyncOfSelection(OVMemory** memory, int64_t id, int64_t* applicable,
                                int64_t* differing) {
    int64_t result = 0, diff = 0, count = 0, synced = 0;
    OVInstance* r = findInstance(*memory, id);
    if (r != nullptr) {
        forSelected(*r, [&](SubplotRecord& s, int64_t) {
            // The modes are or-ed together, and the first one is not compared because result is
            // still 0 then. Modes 1 and 3 give result 3 and diff 1 ^ 3 = 2.
            if (count > 0) diff |= result ^ s.syncMode;
            result |= s.syncMode;
            ++count;
            if (s.syncMode > 1) ++synced;
        });
    }
    // An empty selection reads as mode 1, the unsynced mode, instead of 0.
    if (count == 0) result = 1;
    // Syncing needs two subplots, so all four low bits are offered from a count of 2 upwards. A
    // single subplot gets only bit 0x1, and only if it is synced now, so that it can still leave
    // its group; a single unsynced one gets 0.
    if (applicable) *applicable = count >= 2 ? 0xf : (count == 1 && synced == 1) ? 0x1 : 0;
    if (differing) *differing = diff;
    return result;
}

bool hasSyncedSubplotInSelection(OVMemory** memory, int64_t id) {
    bool any = false;
    OVInstance* r = findInstance(*memory, id);
    if (r != nullptr) forSelected(*r, [&](SubplotRecord& s, int64_t) { any = any || s.syncMode > 1; });
    return any;
}

bool get3DFlagsOfSelection(OVMemory** memory, int64_t id, Camera3DFlags* out) {
    Camera3DFlags f{};
    bool any3D = false;
    bool first = true;
    OVInstance* r = findInstance(*memory, id);
    if (r != nullptr) {
        forSelected(*r, [&](SubplotRecord& s, int64_t) {
            any3D = any3D || s.scale.is3D;
            const bool t = (s.scale.cameraFlags & kCameraAutoTarget) != 0;
            const bool v = (s.scale.cameraFlags & kCameraAutoViewPoint) != 0;
            const bool u = (s.scale.cameraFlags & kCameraAutoUp) != 0;
            const bool p = !s.scale.orthographic;
            // The first subplot only seeds the values; compared with the initial false, a flag
            // that is on everywhere would come out as mixed. Later ones are compared with the or
            // of those before, so on then off and off then on both give value true and mixed true.
            if (!first) {
                f.autoTargetMixed = f.autoTargetMixed || t != f.autoTarget;
                f.autoViewPointMixed = f.autoViewPointMixed || v != f.autoViewPoint;
                f.autoUpVectorMixed = f.autoUpVectorMixed || u != f.autoUpVector;
                f.perspectiveMixed = f.perspectiveMixed || p != f.perspective;
            }
            f.autoTarget = f.autoTarget || t;
            f.autoViewPoint = f.autoViewPoint || v;
            f.autoUpVector = f.autoUpVector || u;
            f.perspective = f.perspective || p;
            first = false;
        });
    }
    if (out) *out = f;
    return any3D;
}

bool getCenteredLabels(OVMemory** memory, int64_t id) {
    const OVInstance* r = findInstance(*memory, id);
    return r != nullptr && r->centeredLabels != 0;
}

bool hasIdleHandler(OVMemory** memory, int64_t id) {
    SectionScan scan;
    if (!beginSectionScan(*memory, id, &scan)) return false;
    // One active record of kind 46 is enough; inactive ones are passed over. An instance without a
    // section answers false before the scan.
    while (nextSectionRecord(*memory, &scan))
        if (scan.kind == 46 && scan.active) return true;
    return false;
}

bool isIdleProcessingOn(OVMemory** memory, int64_t id) {
    const OVInstance* r = findInstance(*memory, id);
    // Both conditions are needed: setIdleProcessing does not look for a handler, so idleState can
    // be nonzero on an instance that has none, and this still answers false.
    return r != nullptr && hasIdleHandler(memory, id) && r->idleState != 0;
}

// ---------------------------------------------------------------------------
// Setters

void selectAllSubplots(OVMemory** memory, int64_t id, bool on) {
    OVInstance* r = findInstance(*memory, id);
    // The interface option blocks clearing the selection as well as selecting everything.
    if (r == nullptr || (r->uiOptions & kUiNoSelectAll) != 0) return;
    for (int64_t k = 0; k < subplotCount(*r); ++k) {
        // Only bits belonging to existing subplots are touched: a 2 x 3 grid sets bits 0 to 5,
        // which is 0x3f. No undo level is pushed for a selection change.
        const int64_t bit = int64_t(1) << (k % 32);
        if (on) {
            r->selection |= bit;
        } else {
            r->selection &= ~bit;
        }
    }
    r->flags |= kFlagsSelection;
}

void setScaleFlagsOfSelection(OVMemory** memory, int64_t id, int64_t flags) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr || !anySelected(*r)) return;
    forSelected(*r, [&](SubplotRecord& s, int64_t) {
        int64_t want = flags & 0xff;
        const int64_t has = s.scale.scaleFlags;
        // The two logarithmic x forms exclude each other. When both are requested, the one already
        // on is dropped so that the newly requested one wins; with neither on, kScaleLogX stays.
        // The y pair below works the same way, with kScaleLogY staying.
        if ((want & kScaleLogX) && (want & kScaleLogX2)) want &= ~((has & kScaleLogX) ? kScaleLogX : kScaleLogX2);
        if ((want & kScaleLogY) && (want & kScaleDbY)) want &= ~((has & kScaleLogY) ? kScaleLogY : kScaleDbY);
        const int64_t mask = s.scale.userScaleFlagMask & 0x13;
        // Bits outside the mask keep their old value and bits inside it take the requested one.
        // With has 0x21, want 0x12 and mask 0x03 the result is 0x20 | 0x02 = 0x22; the requested
        // 0x10 is ignored.
        s.scale.scaleFlags = (has & ~mask) | (want & mask);
    });
    pushLevel(memory, id);
    if ((r = findInstance(*memory, id)) != nullptr) r->flags |= kFlagsScale;
}

void setSubplotOptionsOfSelection(OVMemory** memory, int64_t id, int64_t mask, int64_t values) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr || !anySelected(*r)) return;
    pushLevel(memory, id);
    r = findInstance(*memory, id);
    // The call takes values before mask, the reverse of this method's own parameters. Both are
    // int64_t, so the compiler would not notice a swap.
    forSelected(*r, [&](SubplotRecord& s, int64_t) { setSubplotOptionFlags(s.scale, values, mask); });
    storeLayoutVariables(memory, id);
    if ((r = findInstance(*memory, id)) != nullptr) r->flags |= kFlagsOptions;
}

void setCenteredLabels(OVMemory** memory, int64_t id, bool on) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return;
    r->centeredLabels = on ? 1 : 0;
    // The setting belongs to the instance, so the margins of all its subplots are adjusted,
    // selected or not.
    for (int64_t k = 0; k < subplotCount(*r); ++k) setCenteredLabelMargins(r->subplots[k].scale, on);
    r->flags |= kFlagsOptions;
}

void toggleScaleLock(OVMemory** memory, int64_t id) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr || !anySelected(*r)) return;
    // Read once before the loop, because the loop changes the very modes it is computed from. A
    // mixed selection counts as not locked, so the first toggle locks everything and the next one
    // unlocks it.
    const bool locked = isScaleLockedInSelection(memory, id, nullptr);
    forSelected(*r, [&](SubplotRecord& s, int64_t) {
        if (locked) {
            unlockScale(s.scale);
            s.scale.cameraFlags |= kCameraAutoViewAngle;
        } else if (s.scale.hasScale) {
            // Locking marks every axis mode of the record, not just the x and y modes that
            // axesLocked tests.
            for (int64_t& mode : s.scale.axisMode) mode = kAxisByUser;
        }
    });
    pushLevel(memory, id);
    if ((r = findInstance(*memory, id)) != nullptr) r->flags |= kFlagsScale;
}

void toggleOverviewLock(OVMemory** memory, int64_t id) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr || !anySelected(*r)) return;
    const bool locked = isOverviewLockedInSelection(memory, id, nullptr);
    forSelected(*r, [&](SubplotRecord& s, int64_t) {
        if (locked) {
            // Unlocking gives mode 2 and touches only overviews in mode 3. As with the scale lock,
            // a mixed selection is locked first.
            if (s.scale.overviewMode == 3) s.scale.overviewMode = 2;
        } else if (s.scale.showsOverview) {
            s.scale.overviewMode = 3;
        }
    });
    pushLevel(memory, id);
    if ((r = findInstance(*memory, id)) != nullptr) r->flags |= kFlagsScale;
}

void zoomSelectedSubplots(OVMemory** memory, int64_t id, double xFactor, double yFactor) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr || !anySelected(*r)) return;
    const int64_t n = subplotCount(*r);
    for (int64_t k = 0; k < n; ++k) {
        if (!isSubplotSelected(*r, k)) continue;
        ScaleRecord& s = r->subplots[k].scale;
        const double cx = (s.plotRect[0] + s.plotRect[1]) / 2;
        const double cy = (s.plotRect[2] + s.plotRect[3]) / 2;
        // The factors only choose the direction and the axes; their size is not passed on. For
        // example (2, 2) zooms in on both axes, (2, 1) on x alone, (0.5, 0.5) zooms out on both
        // and (0.5, 1) on x alone. The zoom-in calls get the centre twice per axis, as a rectangle
        // without extent.
        if (xFactor > 1 && yFactor != 1) {
            zoomIn(s, cx, cx, cy, cy);
        } else if (xFactor > 1) {
            zoomInX(s, cx, cx);
        } else if (yFactor != 1) {
            zoomOut(s, cx, cy);
        } else {
            zoomOutX(s, cx);
        }
        const SubplotRecord& z = r->subplots[k];
        if (z.syncMode <= 1) continue;
        for (int64_t j = 0; j < n; ++j) {
            const SubplotRecord& o = r->subplots[j];
            // The new scale goes to the unselected members of the same group, each by its own sync
            // mode. Selected members are left out because this loop zooms them itself; copying to
            // them as well could zoom them twice.
            if (j == k || isSubplotSelected(*r, j) || o.syncMode <= 1 || o.syncGroup != z.syncGroup) continue;
            copySubplotScale(memory, id, k, j, o.syncMode);
        }
    }
    pushLevel(memory, id);
    if ((r = findInstance(*memory, id)) != nullptr) r->flags |= kFlagsScale;
}

void setScaleSyncOfSelection(OVMemory** memory, int64_t id, int64_t mode) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr || !anySelected(*r)) return;
    // Every selected subplot leaves its old group first, and mode 1 ends there. Former partners
    // outside the selection keep their group and mode.
    forSelected(*r, [&](SubplotRecord& s, int64_t) {
        s.syncGroup = 0;
        s.syncMode = 1;
    });
    if (mode == 1) return;
    const int64_t group = newScaleSyncGroup(memory, id);
    r = findInstance(*memory, id);
    int64_t first = -1;
    for (int64_t k = 0; k < subplotCount(*r); ++k) {
        if (!isSubplotSelected(*r, k)) continue;
        r->subplots[k].syncGroup = group;
        r->subplots[k].syncMode = mode;
        if (first < 0) {
            first = k;
        } else {
            // The first selected subplot is the source for the rest. With 1, 3 and 4 selected, the
            // scale of 1 is copied to 3 and then to 4, each after it has received its group and
            // mode.
            copySubplotScale(memory, id, first, k, mode);
        }
    }
}

void selectSyncedSubplots(OVMemory** memory, int64_t id) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return;
    const int64_t n = subplotCount(*r);
    int64_t from = -1;
    // The first selected subplot with a mode above 1 decides which group is taken. Without one the
    // selection stays as it is; otherwise it is replaced, so selected subplots of other groups
    // drop out.
    for (int64_t k = 0; k < n && from < 0; ++k)
        if (isSubplotSelected(*r, k) && r->subplots[k].syncMode > 1) from = k;
    if (from < 0) return;
    const int64_t group = r->subplots[from].syncGroup;
    int64_t selection = 0;
    for (int64_t k = from; k < n; ++k) {
        const SubplotRecord& s = r->subplots[k];
        if (s.syncMode > 1 && s.syncGroup == group) selection |= int64_t(1) << (k % 32);
    }
    r->selection = selection;
    r->flags |= kFlagsSelection;
}

void setAutoTarget(OVMemory** memory, int64_t id, bool on) { setCameraBit(memory, id, kCameraAutoTarget, on); }
void setAutoViewPoint(OVMemory** memory, int64_t id, bool on) {
    setCameraBit(memory, id, kCameraAutoViewPoint, on);
}
void setAutoUpVector(OVMemory** memory, int64_t id, bool on) { setCameraBit(memory, id, kCameraAutoUp, on); }

void setPerspective(OVMemory** memory, int64_t id, bool on) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr || !anySelected(*r)) return;
    forSelected(*r, [&](SubplotRecord& s, int64_t) {
        ScaleRecord& c = s.scale;
        // Subplots already in the requested projection are skipped, so their projection is not
        // recomputed.
        if ((c.orthographic == 0) == on) return;
        if (on) {
            c.orthographic = 0;
            updateProjection(c);
        } else {
            // Switching to orthographic updates the projection once while still in perspective,
            // and the shared call below updates it again after the switch.
            updateProjection(c);
            c.orthographic = 1;
        }
        updateProjection(c);
    });
    pushLevel(memory, id);
    if ((r = findInstance(*memory, id)) != nullptr) r->flags |= kFlagsScale;
}

void setIdleProcessing(OVMemory** memory, int64_t id, bool on) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return;
    if (on) {
        // Switching on again while idleState is nonzero keeps both the state and idleNext; only a
        // start from 0 resets them.
        if (r->idleState == 0) {
            r->idleState = 2;
            r->idleNext = 0;
        }
    } else {
        r->idleState = 0;
    }
    r->flags |= kInstStateChanged;
}

}  // namespace orv
