// Opening, closing and suspending the plot list that is being written.

#include "figures/plot_list.h"

#include <cstring>

namespace orv {

namespace {

constexpr int kPlotOverflow = 10001;  // see ov/ov_errors.h

void markClosed(OVMemory* m) {
    m->plotWriteInstance = -1;
    m->plotWriteStart = 0;
    m->plotWriteRoom = 0;
    m->plotWriteLength = 0;
    m->plotWriteSubplot = -1;
}

}  // namespace

void openPlotList(OVMemory* m, int64_t instanceId, int64_t subplot, bool fresh) {
    closePlotList(m);
    PlotMemory* pm = plotMemoryOf(m);
    int64_t start = 0;
    int64_t length = 0;
    int64_t room = 0;
    if (fresh) {
        freePlotBlock(pm, instanceId);
        int64_t bytes = 0;
        largestFreePlotArea(pm, nullptr, &bytes, &start);
        room = bytes > 0 ? bytes / 8 : 0;
    } else {
        reopenPlotBlock(pm, instanceId, &start, &length, &room);
    }
    m->plotWriteInstance = instanceId;
    m->plotWriteStart = start;
    m->plotWriteRoom = room;
    m->plotWriteLength = length;
    m->plotWriteSubplot = subplot;
}

int closePlotList(OVMemory* m) {
    if (m->plotWriteInstance < 0) return 0;
    int rc = 0;
    if (m->plotWriteLength > m->plotWriteRoom) {
        rc = kPlotOverflow;
    } else {
        rc = closePlotRegion(plotMemoryOf(m), m->plotWriteInstance, m->plotWriteStart,
                             m->plotWriteLength);
    }
    markClosed(m);
    return rc;
}

SuspendedPlotList suspendPlotList(OVMemory* m) {
    SuspendedPlotList list{m->plotWriteInstance, m->plotWriteSubplot};
    closePlotList(m);
    return list;
}

void resumePlotList(OVMemory* m, SuspendedPlotList list) {
    if (list.instance < 0) return;
    openPlotList(m, list.instance, list.subplot, false);
}

int changePlotMemoryArea(OVMemory* m, int64_t areaWords) {
    const SuspendedPlotList list = suspendPlotList(m);
    const int rc = setPlotMemoryCapacity(plotMemoryOf(m), areaWords);
    resumePlotList(m, list);
    return rc;
}

SuspendedPlotList beginPlotScratch(OVMemory* m, double** outData, int64_t* outBytes) {
    const SuspendedPlotList list = suspendPlotList(m);
    largestFreePlotArea(plotMemoryOf(m), outData, outBytes);
    return list;
}

void endPlotScratch(OVMemory* m, SuspendedPlotList list) { resumePlotList(m, list); }

int appendPlotElement(OVMemory* m, int64_t kind, int64_t id, int64_t index,
                      const double* payload, int64_t count) {
    if (m->plotWriteInstance < 0 || count < 0) return kPlotOverflow;
    const int64_t room = m->plotWriteRoom - m->plotWriteLength;
    if (count > room - 4) return kPlotOverflow;
    double* e = plotWriteData(m) + m->plotWriteLength;
    e[0] = double(kind);
    e[1] = double(id);
    e[2] = double(index);
    e[3] = double(count);
    if (count > 0) std::memcpy(e + 4, payload, size_t(count) * sizeof(double));
    m->plotWriteLength += count + 4;
    return 0;
}

}  // namespace orv
