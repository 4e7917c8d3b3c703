#pragma once
// Figure options of an instance's selected subplots: what the figure
// commands read to enable and check their menu items, and the changes they
// make. In a 1 x 1 grid the one subplot counts as selected whatever the
// mask says; in a larger grid the subplots whose bit is set. With nothing
// selected the setters change nothing (and push no undo level) and the
// getters give their empty result. Ids that no instance has do nothing.

#include <cstdint>

#include "ov/ov_memory.h"

namespace orv {

// User-interface option bits of an OV file that the options look at.
constexpr int64_t kUiNoSelectAll = 0x8;
constexpr int64_t kUiNoFigOptions = 0x10;

// Getters: common value, what may change, and the bits in which the
// selected subplots disagree (any out pointer may be null).
void getScaleFlagsOfSelection(OVMemory** memory, int64_t id, int64_t* common,
                              int64_t* changeable, int64_t* differing);
void getSubplotOptionsOfSelection(OVMemory** memory, int64_t id, int64_t* common,
                                  int64_t* available, int64_t* differing);
bool isScaleLockedInSelection(OVMemory** memory, int64_t id, bool* mixed);
bool canLockScale(OVMemory** memory, int64_t id);
bool isOverviewLockedInSelection(OVMemory** memory, int64_t id, bool* mixed);
bool hasScaleOverviewInSelection(OVMemory** memory, int64_t id);
int64_t getScaleSyncOfSelection(OVMemory** memory, int64_t id, int64_t* applicable,
                                int64_t* differing);
bool hasSyncedSubplotInSelection(OVMemory** memory, int64_t id);

struct Camera3DFlags {
    bool autoTarget, autoTargetMixed;
    bool autoViewPoint, autoViewPointMixed;
    bool autoUpVector, autoUpVectorMixed;
    bool perspective, perspectiveMixed;
};
// Whether a selected subplot is 3-D; the camera flags of the selection.
bool get3DFlagsOfSelection(OVMemory** memory, int64_t id, Camera3DFlags* out);
bool getCenteredLabels(OVMemory** memory, int64_t id);
bool hasIdleHandler(OVMemory** memory, int64_t id);
bool isIdleProcessingOn(OVMemory** memory, int64_t id);

// Setters.
void selectAllSubplots(OVMemory** memory, int64_t id, bool on);
void setScaleFlagsOfSelection(OVMemory** memory, int64_t id, int64_t flags);
void setSubplotOptionsOfSelection(OVMemory** memory, int64_t id, int64_t mask, int64_t values);
void setCenteredLabels(OVMemory** memory, int64_t id, bool on);
void toggleScaleLock(OVMemory** memory, int64_t id);
void toggleOverviewLock(OVMemory** memory, int64_t id);
void zoomSelectedSubplots(OVMemory** memory, int64_t id, double xFactor, double yFactor);
void setScaleSyncOfSelection(OVMemory** memory, int64_t id, int64_t mode);
void selectSyncedSubplots(OVMemory** memory, int64_t id);
void setAutoTarget(OVMemory** memory, int64_t id, bool on);
void setAutoViewPoint(OVMemory** memory, int64_t id, bool on);
void setAutoUpVector(OVMemory** memory, int64_t id, bool on);
void setPerspective(OVMemory** memory, int64_t id, bool on);
void setIdleProcessing(OVMemory** memory, int64_t id, bool on);

}  // namespace orv
