#pragma once
// The plot list open for writing, kept in the OVMemory header
// (plotWriteInstance, plotWriteStart, plotWriteRoom, plotWriteLength,
// plotWriteSubplot). The list's region is free space as far as plot memory
// is concerned: the writer appends element records at start + length, never
// beyond room, and no other plot-memory operation may run until the list is
// closed. Whatever must change plot memory while a list may be open (a
// capacity change when an instance record is added or removed, lending the
// free space as scratch) closes the list first and reopens it afterwards for
// the same instance and subplot.

#include <cstdint>

#include "figures/plot_memory.h"
#include "ov/ov_memory.h"

namespace orv {

// Plot memory of a block: the start of its plot area.
inline PlotMemory* plotMemoryOf(OVMemory* m) { return reinterpret_cast<PlotMemory*>(plotArea(m)); }
// Words of the plot area left to plot memory by the instance records.
inline int64_t plotMemoryAreaWords(const OVMemory* m) {
    return m->plotAreaSize / 8 - m->instanceCount * kOVInstanceWords;
}
// The region of the open list (null when none is open).
inline double* plotWriteData(OVMemory* m) {
    return m->plotWriteInstance < 0 ? nullptr : plotBlocks(plotMemoryOf(m)) + m->plotWriteStart;
}

// Opens the instance's list for writing the subplot's elements, closing any
// open list first. fresh (a redraw): the instance's block is freed and the
// list starts empty in the largest free area; else the list is reopened
// with its existing elements for appending.
void openPlotList(OVMemory* m, int64_t instanceId, int64_t subplot, bool fresh);

// Closes the open list: with elements it becomes the instance's block,
// without it the instance has none. 0, or 10001 when the header's length
// does not fit the region (nothing is then kept).
int closePlotList(OVMemory* m);

// The open list, closed for a while.
struct SuspendedPlotList {
    int64_t instance;  // -1: no list was open
    int64_t subplot;
};
SuspendedPlotList suspendPlotList(OVMemory* m);
// Reopens a suspended list for appending, for the same instance and subplot.
void resumePlotList(OVMemory* m, SuspendedPlotList list);

// Sets plot memory's area length (after an instance record was added or
// removed), keeping an open list: 0 or 10000.
int changePlotMemoryArea(OVMemory* m, int64_t areaWords);

// Lends the largest free area as scratch memory (address and size in bytes,
// negative when there is none), closing an open list first. The scratch is
// valid until endPlotScratch, which reopens the list.
SuspendedPlotList beginPlotScratch(OVMemory* m, double** outData, int64_t* outBytes);
void endPlotScratch(OVMemory* m, SuspendedPlotList list);

// Appends an element {kind, id, index, count, payload} to the open list:
// 0, or 10001 when it does not fit (the list is unchanged).
int appendPlotElement(OVMemory* m, int64_t kind, int64_t id, int64_t index,
                      const double* payload, int64_t count);

}  // namespace orv
