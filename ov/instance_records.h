#pragma once
// Placement of the instance records at the end of the plot area: record i
// (0-based, in creation order) ends where record i - 1 begins, record 0 ends
// at the end of the plot area. Each record is kOVInstanceBytes long and
// begins with the instance id (int64); instances are found by id with a
// linear search. Adding or removing a record changes the words left to plot
// memory; an open plot list is kept across that change.
//
// These are the storage steps of creating and deleting an instance; the
// record's other fields, the undo set and the figure layout are filled in by
// the instance code on top of them.

#include <cstdint>
#include <cstring>

#include "ov/ov_memory.h"

namespace orv {

// Record i of the block (the caller knows it exists).
inline char* instanceRecordAt(OVMemory* m, int64_t index) {
    return plotArea(m) + m->plotAreaSize - (index + 1) * kOVInstanceBytes;
}
inline int64_t instanceRecordId(const char* record) {
    int64_t id;
    std::memcpy(&id, record, sizeof id);
    return id;
}

// The record of the instance with that id, or null.
char* findInstanceRecord(OVMemory* m, int64_t id);

// Shrinks plot memory by one record and adds a zeroed record with the id
// nextInstanceId (which then advances): 0, or 10000 when plot memory cannot
// give the room (nothing changes).
int addInstanceRecord(OVMemory* m, int64_t* outId);

// Frees the instance's plot block (closing its list when it is the one
// open), removes its record, moving the later records by one place, and
// gives plot memory the room; currentInstance becomes -1 when it was this
// one. 10043 for an id that no instance has.
int removeInstanceRecord(OVMemory* m, int64_t id);

}  // namespace orv
