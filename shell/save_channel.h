#pragma once
// A save channel: a descriptor of its own whose "+write" hook writes to the
// file an OV save opened (a platform::ReplacingFile, which replaces the old
// file only when the whole save succeeded); turning its buffering off
// flushes, and a failed write or flush is the save's error. The terminal's
// "::save" and the graphical program's documents each have one.

#include <cstdint>

#include "engine/engine.h"
#include "platform/replace_file.h"

namespace orv {

struct SaveChannel {
    explicit SaveChannel(int64_t descriptor) : fd(descriptor) {}
    int64_t fd = 0;
    // The file being written, set around writeOVFile; null between saves
    // (a write then answers the I/O error).
    platform::ReplacingFile* file = nullptr;
    zem::BuiltinRecord table[3] = {};
};

// The channel's hooks, the channel as their data word; register the table
// in front (registerBuiltinTable with 1). The channel must outlive the
// engine that registers it.
const zem::BuiltinRecord* saveChannelTable(SaveChannel* channel);

}  // namespace orv
