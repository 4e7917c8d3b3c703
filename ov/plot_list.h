#pragma once
// The plot memory of a block and its plot list open for writing, kept in
// the OVMemory header (plotWriteInstance, plotWriteStart, plotWriteRoom,
// plotWriteLength, plotWriteSubplot). The list logic is figures/plot_list.h;
// these forms read the header's five words, run it and store them back.

#include <cstdint>

#include "figures/plot_list.h"
#include "figures/plot_memory.h"
#include "ov/ov_memory.h"

namespace orv {

// Plot memory of a block: the start of its plot area.
inline PlotMemory* plotMemoryOf(OVMemory* m) { return reinterpret_cast<PlotMemory*>(plotArea(m)); }
// Words of the plot area left to plot memory by the instance records.
inline int64_t plotMemoryAreaWords(const OVMemory* m) {
    return m->plotAreaSize / 8 - m->instanceCount * kOVInstanceWords;
}

// The header's list state, and storing it back.
inline PlotWriteState plotWriteState(const OVMemory* m) {
    return {m->plotWriteInstance, m->plotWriteStart, m->plotWriteRoom, m->plotWriteLength,
            m->plotWriteSubplot};
}
inline void setPlotWriteState(OVMemory* m, const PlotWriteState& w) {
    m->plotWriteInstance = w.instance;
    m->plotWriteStart = w.start;
    m->plotWriteRoom = w.room;
    m->plotWriteLength = w.length;
    m->plotWriteSubplot = w.subplot;
}

// The region of the open list (null when none is open).
inline double* plotWriteData(OVMemory* m) { return plotWriteData(plotMemoryOf(m), plotWriteState(m)); }

// The list operations of figures/plot_list.h on the block's plot memory and
// header.
void openPlotList(OVMemory* m, int64_t instanceId, int64_t subplot, bool fresh);
int closePlotList(OVMemory* m);
SuspendedPlotList suspendPlotList(OVMemory* m);
void resumePlotList(OVMemory* m, SuspendedPlotList list);
int changePlotMemoryArea(OVMemory* m, int64_t areaWords);
SuspendedPlotList beginPlotScratch(OVMemory* m, double** outData, int64_t* outBytes);
void endPlotScratch(OVMemory* m, SuspendedPlotList list);
int appendPlotElement(OVMemory* m, int64_t kind, int64_t id, int64_t index,
                      const double* payload, int64_t count);

}  // namespace orv
