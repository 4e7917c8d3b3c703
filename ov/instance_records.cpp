// Adding, finding and removing instance records at the end of the plot area.

#include "ov/instance_records.h"

#include <cstring>

#include "ov/ov_errors.h"
#include "ov/plot_list.h"

namespace orv {

char* findInstanceRecord(OVMemory* m, int64_t id) {
    for (int64_t i = 0; i < m->instanceCount; ++i) {
        char* record = instanceRecordAt(m, i);
        if (instanceRecordId(record) == id) return record;
    }
    return nullptr;
}

int addInstanceRecord(OVMemory* m, int64_t* outId) {
    // The room is taken before the id and the count change, so a failure leaves nextInstanceId and
    // instanceCount as they were.
    const int64_t words = plotMemoryAreaWords(m) - kOVInstanceWords;
    const int rc = changePlotMemoryArea(m, words);
    if (rc != 0) return rc;
    const int64_t id = m->nextInstanceId++;
    // With instanceCount as index this is the place just below the last record, so it must be
    // computed before the count goes up.
    char* record = instanceRecordAt(m, m->instanceCount);
    ++m->instanceCount;
    std::memset(record, 0, size_t(kOVInstanceBytes));
    std::memcpy(record, &id, sizeof id);
    *outId = id;
    return 0;
}

int removeInstanceRecord(OVMemory* m, int64_t id) {
    int64_t index = -1;
    for (int64_t i = 0; i < m->instanceCount; ++i) {
        if (instanceRecordId(instanceRecordAt(m, i)) == id) index = i;
    }
    if (index < 0) return kOvNonexistentInstance;
    // This instance's own list is closed for good, because its block is freed below and
    // resumePlotList must not bring it back.
    if (m->plotWriteInstance == id) closePlotList(m);
    SuspendedPlotList list = suspendPlotList(m);
    freePlotBlock(plotMemoryOf(m), id);
    // Records created later lie below this one: move them up by one record.
    const int64_t later = m->instanceCount - 1 - index;
    if (later > 0) {
        char* lowest = instanceRecordAt(m, m->instanceCount - 1);
        // The ranges can overlap, hence memmove. With three records and index 0, later is 2, so
        // 68,832 bytes move up by 34,416.
        std::memmove(lowest + kOVInstanceBytes, lowest, size_t(later * kOVInstanceBytes));
    }
    --m->instanceCount;
    // Growing cannot fail.
    setPlotMemoryCapacity(plotMemoryOf(m), plotMemoryAreaWords(m));
    resumePlotList(m, list);
    if (m->currentInstance == id) m->currentInstance = -1;
    return 0;
}

}  // namespace orv
