// The plot list operations over a block's header and plot area.

#include "ov/plot_list.h"

namespace orv {

void openPlotList(OVMemory* m, int64_t instanceId, int64_t subplot, bool fresh) {
    PlotWriteState w = plotWriteState(m);
    openPlotList(plotMemoryOf(m), w, instanceId, subplot, fresh);
    setPlotWriteState(m, w);
}

int closePlotList(OVMemory* m) {
    PlotWriteState w = plotWriteState(m);
    const int rc = closePlotList(plotMemoryOf(m), w);
    setPlotWriteState(m, w);
    return rc;
}

SuspendedPlotList suspendPlotList(OVMemory* m) {
    PlotWriteState w = plotWriteState(m);
    const SuspendedPlotList list = suspendPlotList(plotMemoryOf(m), w);
    setPlotWriteState(m, w);
    return list;
}

void resumePlotList(OVMemory* m, SuspendedPlotList list) {
    PlotWriteState w = plotWriteState(m);
    resumePlotList(plotMemoryOf(m), w, list);
    setPlotWriteState(m, w);
}

int changePlotMemoryArea(OVMemory* m, int64_t areaWords) {
    PlotWriteState w = plotWriteState(m);
    const int rc = changePlotMemoryArea(plotMemoryOf(m), w, areaWords);
    setPlotWriteState(m, w);
    return rc;
}

SuspendedPlotList beginPlotScratch(OVMemory* m, double** outData, int64_t* outBytes) {
    PlotWriteState w = plotWriteState(m);
    const SuspendedPlotList list = beginPlotScratch(plotMemoryOf(m), w, outData, outBytes);
    setPlotWriteState(m, w);
    return list;
}

void endPlotScratch(OVMemory* m, SuspendedPlotList list) {
    PlotWriteState w = plotWriteState(m);
    endPlotScratch(plotMemoryOf(m), w, list);
    setPlotWriteState(m, w);
}

int appendPlotElement(OVMemory* m, int64_t kind, int64_t id, int64_t index,
                      const double* payload, int64_t count) {
    PlotWriteState w = plotWriteState(m);
    const int rc = appendPlotElement(plotMemoryOf(m), w, kind, id, index, payload, count);
    setPlotWriteState(m, w);
    return rc;
}

}  // namespace orv
