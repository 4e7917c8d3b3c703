#pragma once
// The plot list open for writing. Its state is five words that the runtime
// keeps in its block header (PlotWriteState); the functions here work on
// that state and on the plot memory it points into (ov/plot_list.h offers
// them over the runtime's block). The list's region is free space as far as
// plot memory is concerned: the writer appends element records at
// start + length, never beyond room, and no other plot-memory operation may
// run until the list is closed. Whatever must change plot memory while a
// list may be open (a capacity change when an instance record is added or
// removed, lending the free space as scratch) closes the list first and
// reopens it afterwards for the same instance and subplot.

#include <cstdint>

#include "figures/plot_memory.h"

namespace orv {

// The state of the list being written.
struct PlotWriteState {
    int64_t instance;  // -1 none
    int64_t start;     // word position of the region's data among the block words
    int64_t room;      // words available
    int64_t length;    // words written so far
    int64_t subplot;   // -1 none
};

// The state with no list open.
constexpr PlotWriteState kClosedPlotList{-1, 0, 0, 0, -1};

// The region of the open list (null when none is open).
inline double* plotWriteData(PlotMemory* pm, const PlotWriteState& w) {
    return w.instance < 0 ? nullptr : plotBlocks(pm) + w.start;
}

// Opens the instance's list for writing the subplot's elements, closing any
// open list first. fresh (a redraw): the instance's block is freed and the
// list starts empty in the largest free area; else the list is reopened
// with its existing elements for appending.
void openPlotList(PlotMemory* pm, PlotWriteState& w, int64_t instanceId, int64_t subplot,
                  bool fresh);

// Closes the open list: with elements it becomes the instance's block,
// without it the instance has none. 0, or 10001 when the state's length
// does not fit the region (nothing is then kept).
int closePlotList(PlotMemory* pm, PlotWriteState& w);

// The open list, closed for a while.
struct SuspendedPlotList {
    int64_t instance;  // -1: no list was open
    int64_t subplot;
};
SuspendedPlotList suspendPlotList(PlotMemory* pm, PlotWriteState& w);
// Reopens a suspended list for appending, for the same instance and subplot.
void resumePlotList(PlotMemory* pm, PlotWriteState& w, SuspendedPlotList list);

// Sets plot memory's area length (after an instance record was added or
// removed), keeping an open list: 0 or 10000.
int changePlotMemoryArea(PlotMemory* pm, PlotWriteState& w, int64_t areaWords);

// Lends the largest free area as scratch memory (address and size in bytes,
// negative when there is none), closing an open list first. The scratch is
// valid until endPlotScratch, which reopens the list.
SuspendedPlotList beginPlotScratch(PlotMemory* pm, PlotWriteState& w, double** outData,
                                   int64_t* outBytes);
void endPlotScratch(PlotMemory* pm, PlotWriteState& w, SuspendedPlotList list);

// Appends an element {kind, id, index, count, payload} to the open list:
// 0, or 10001 when it does not fit (the list is unchanged).
int appendPlotElement(PlotMemory* pm, PlotWriteState& w, int64_t kind, int64_t id,
                      int64_t index, const double* payload, int64_t count);

}  // namespace orv
