// Opening, closing and suspending the plot list that is being written.

#include "figures/plot_list.h"

#include <cstring>

namespace orv {

namespace {

// Keeps at most one plot list open, in a region of free space described by PlotWriteState. Opening
// picks the region, appending fills it from start + length, and closing turns the written words
// into the instance's block. Until then the region still counts as free, so capacity changes and
// scratch loans run between a suspend and a resume.
constexpr int kPlotOverflow = 10001;  // see ov/ov_errors.h

}  // namespace

void openPlotList(PlotMemory* pm, PlotWriteState& w, int64_t instanceId, int64_t subplot,
                  bool fresh) {
    closePlotList(pm, w);
    int64_t start = 0;
    int64_t length = 0;
    int64_t room = 0;
    if (fresh) {
        // Freed before the search, so the old block's words can become part of the new region.
        freePlotBlock(pm, instanceId);
        int64_t bytes = 0;
        largestFreePlotArea(pm, nullptr, &bytes, &start);
        // With no free block bytes is -16, so room becomes 0 and appends report 10001.
        room = bytes > 0 ? bytes / 8 : 0;
    } else {
        reopenPlotBlock(pm, instanceId, &start, &length, &room);
    }
    w.instance = instanceId;
    w.start = start;
    w.room = room;
    w.length = length;
    w.subplot = subplot;
}

int closePlotList(PlotMemory* pm, PlotWriteState& w) {
    if (w.instance < 0) return 0;
    int rc = 0;
    if (w.length > w.room) {
        rc = kPlotOverflow;
    } else {
        // A length of 0 writes no header: the region stays free and the instance has no block.
        rc = closePlotRegion(pm, w.instance, w.start, w.length);
    }
    w = kClosedPlotList;
    return rc;
}

SuspendedPlotList suspendPlotList(PlotMemory* pm, PlotWriteState& w) {
    SuspendedPlotList list{w.instance, w.subplot};
    closePlotList(pm, w);
    return list;
}

void resumePlotList(PlotMemory* pm, PlotWriteState& w, SuspendedPlotList list) {
    if (list.instance < 0) return;
    openPlotList(pm, w, list.instance, list.subplot, false);
}

int changePlotMemoryArea(PlotMemory* pm, PlotWriteState& w, int64_t areaWords) {
    const SuspendedPlotList list = suspendPlotList(pm, w);
    // Shrinking compacts the blocks, which would lose elements still lying in free space.
    const int rc = setPlotMemoryCapacity(pm, areaWords);
    resumePlotList(pm, w, list);
    return rc;
}

SuspendedPlotList beginPlotScratch(PlotMemory* pm, PlotWriteState& w, double** outData,
                                   int64_t* outBytes) {
    const SuspendedPlotList list = suspendPlotList(pm, w);
    largestFreePlotArea(pm, outData, outBytes);
    return list;
}

void endPlotScratch(PlotMemory* pm, PlotWriteState& w, SuspendedPlotList list) {
    resumePlotList(pm, w, list);
}

int appendPlotElement(PlotMemory* pm, PlotWriteState& w, int64_t kind, int64_t id,
                      int64_t index, const double* payload, int64_t count) {
    if (w.instance < 0 || count < 0) return kPlotOverflow;
    const int64_t room = w.room - w.length;
    // The header takes four words: with 10 left, a count of 6 fits and 7 does not.
    if (count > room - 4) return kPlotOverflow;
    double* e = plotWriteData(pm, w) + w.length;
    e[0] = double(kind);
    e[1] = double(id);
    e[2] = double(index);
    e[3] = double(count);
    if (count > 0) std::memcpy(e + 4, payload, size_t(count) * sizeof(double));
    w.length += count + 4;
    return 0;
}

}  // namespace orv
