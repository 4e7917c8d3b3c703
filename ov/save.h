#pragma once
// Saving an instance as text to a file descriptor: the whole OV file (its
// kept source with a fresh data block holding the current values) or an OV
// data file ("%OV " line and the values). Values are ZEM assignments in the
// dump format, so that loading runs them as the default input code.
//
// Any write error of the descriptor, the final flush included, ends the
// save with that error; a layout builtin that fails or gives a value
// without dump form only leaves out the rest of the layout.

#include <cstdint>

#include "ov/ov_memory.h"

namespace orv {

constexpr const char kSavedHelpLine[] = "Saved as OV file (default values are new).";

// 0, 10043 (no section), 10060 (whole file without kept source), or the
// error that ended the save.
int writeOVFile(OVMemory** memory, int64_t id, int64_t fd, bool wholeFile);

}  // namespace orv
