// Clearing the hit record.

#include "figures/hit_record.h"

#include <cstring>

namespace orv {

void clearHitRecord(HitRecord* record) {
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    record->elementId = -1;
    record->elementIndex = -1;
    record->pointNumber = -1;
}

}  // namespace orv
