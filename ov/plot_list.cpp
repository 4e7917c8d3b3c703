// The plot list operations over a block's header and plot area: each reads
// the five list words from the header, runs the figures' operation on them
// and writes them back.

#include "ov/plot_list.h"

#include <type_traits>

namespace orv {

namespace {

// Runs the operation on a local copy of the header's five list words and stores the copy back
// afterwards. The void case has its own branch because a void result cannot be held in a variable
// until the store is done. m is used again after the operation, so the block must stay where it is
// while it runs.
template <class Operation>
auto onWriteState(OVMemory* m, Operation&& operation) {
    PlotWriteState w = plotWriteState(m);
    if constexpr (std::is_void_v<decltype(operation(plotMemoryOf(m), w))>) {
        operation(plotMemoryOf(m), w);
        setPlotWriteState(m, w);
    } else {
        const auto result = operation(plotMemoryOf(m), w);
        // Stored back whatever the result is, so an error code does not discard changes already
        // made to w.
        setPlotWriteState(m, w);
        return result;
    }
}

}  // namespace

void openPlotList(OVMemory* m, int64_t instanceId, int64_t subplot, bool fresh) {
    onWriteState(m, [&](PlotMemory* pm, PlotWriteState& w) {
        // The PlotMemory and PlotWriteState arguments select the overload of figures/plot_list.h,
        // so this does not call itself.
        openPlotList(pm, w, instanceId, subplot, fresh);
    });
}

int closePlotList(OVMemory* m) {
    return onWriteState(m, [](PlotMemory* pm, PlotWriteState& w) { return closePlotList(pm, w); });
}

// The list comes back by value and is not kept in the header: the caller must hold it for
// resumePlotList.
SuspendedPlotList suspendPlotList(OVMemory* m) {
    return onWriteState(m, [](PlotMemory* pm, PlotWriteState& w) { return suspendPlotList(pm, w); });
}

void resumePlotList(OVMemory* m, SuspendedPlotList list) {
    onWriteState(m, [&](PlotMemory* pm, PlotWriteState& w) { resumePlotList(pm, w, list); });
}

int changePlotMemoryArea(OVMemory* m, int64_t areaWords) {
    return onWriteState(m, [&](PlotMemory* pm, PlotWriteState& w) {
        return changePlotMemoryArea(pm, w, areaWords);
    });
}

SuspendedPlotList beginPlotScratch(OVMemory* m, double** outData, int64_t* outBytes) {
    return onWriteState(m, [&](PlotMemory* pm, PlotWriteState& w) {
        return beginPlotScratch(pm, w, outData, outBytes);
    });
}

void endPlotScratch(OVMemory* m, SuspendedPlotList list) {
    onWriteState(m, [&](PlotMemory* pm, PlotWriteState& w) { endPlotScratch(pm, w, list); });
}

int appendPlotElement(OVMemory* m, int64_t kind, int64_t id, int64_t index,
                      const double* payload, int64_t count) {
    return onWriteState(m, [&](PlotMemory* pm, PlotWriteState& w) {
        return appendPlotElement(pm, w, kind, id, index, payload, count);
    });
}

}  // namespace orv
