#pragma once
// Embedded data streams: the named texts that an OV file carries
// (`embeddedfile` declarations) opened by `efopen` as read-only fds and read
// with the ordinary file builtins, as plain text (CR and CR LF read as LF)
// or as base64 decoded on reading.
//
// The 32 stream slots belong to the process's one runtime. Each slot keeps
// the instance that opened it: the contents are read from that instance's
// section, and once it is gone a read answers 10043.

#include <cstdint>

#include "engine/engine.h"

namespace orv {

constexpr int kEmbeddedStreamSlots = 32;

// Appends the rows of efopen and the four stream hooks to a table at
// index i; returns the index after them.
int appendEmbeddedStreamRows(zem::BuiltinRecord* table, int i);

// Closes every slot and forgets the fd block (a new runtime reserves its
// own on the first efopen).
void resetEmbeddedStreams();

}  // namespace orv
