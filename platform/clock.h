#pragma once
// The host clock of the engines: elapsed seconds since a reference reading,
// of the monotonic wall clock or of the processor time of the process.

#include <cstdint>

namespace orv::platform {

// A ClockCallback (engine/engine.h). state points to one int64, the reference
// reading in nanoseconds of the kind last used. Answers the seconds since
// the reference; with restart the reading becomes the new reference. When
// the clock cannot be read: 0, and the state is left alone.
double measureHostTime(void* state, uint8_t cpuTime, uint8_t restart, intptr_t data);

// The current reading in nanoseconds (wall or processor time); false when
// the clock cannot be read.
bool readHostClock(uint8_t cpuTime, int64_t* outNanoseconds);

}  // namespace orv::platform
