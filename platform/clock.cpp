/*
 * Takes nanosecond readings of the process or monotonic clock and turns the gap from a caller-held
 * reference into seconds; the reference in state is the only thing kept between calls.
 */
#include "platform/clock.h"

#include <cstring>
#include <ctime>

namespace orv::platform {

bool readHostClock(uint8_t cpuTime, int64_t* outNanoseconds) {
    timespec ts{};
    if (clock_gettime(cpuTime ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_MONOTONIC, &ts) != 0) return false;
    *outNanoseconds = int64_t(ts.tv_sec) * 1000000000 + int64_t(ts.tv_nsec);
    return true;
}

double measureHostTime(void* state, uint8_t cpuTime, uint8_t restart, intptr_t) {
    int64_t now = 0;
    if (state == nullptr || !readHostClock(cpuTime, &now)) return 0;
    int64_t reference = 0;
    std::memcpy(&reference, state, sizeof reference);
    // The difference in double: readings of two kinds may lie far apart.
    const double seconds = (double(now) - double(reference)) * 1e-9;
    // Stored after the difference was taken, so successive restarts measure adjoining intervals.
    if (restart) std::memcpy(state, &now, sizeof now);
    return seconds;
}

}  // namespace orv::platform
