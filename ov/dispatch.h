#pragma once
// Handler dispatch: every event of an OV file ends in runHandler, which gets
// the position of a handler declaration in the instance's section, runs the
// make handlers its inputs need, calls the handler's compiled code with the
// event stored in the hit record, and assigns its outputs (standard outputs
// to the runtime, the others to instance variables at the current undo
// level, after which the variables derived from them are invalidated).
// Also the reading of exchanged data ("%OV xdata" texts). Declarations are
// found with the look-ups of ov/declarations.h.
//
// Positions are word indexes into the declarations area; nothing here keeps
// an address into the block across a call that may run ZEM code or grow it.

#include <cstdint>

#include "ov/declarations.h"
#include "ov/ov_memory.h"

namespace orv {

// Everything runHandler needs besides the block, the instance and the
// handler's position.
struct HandlerCall {
    bool drag = false;        // inputs read one undo level back
    // After an overflow the block grows (unless code runs around the
    // handler); with retry the handler then runs again in it.
    bool retry = false;
    bool nested = false;      // run from inside another runtime operation
    int64_t subplot = -1;
    int64_t event = 0;        // the declaration kind of the handler
    bool recordDrag = false;  // lastHandlerSubplot = dragSubplot afterwards
    int64_t key = 0;
    int64_t descriptor = -1;
    int64_t exportIndex = -1;
    // Import: the data to read (length = size). Export: the buffer to fill,
    // its size, and outLength set to the bytes written. The buffer lies
    // outside the block or is located by exportBuffer each time it is used.
    uint8_t* buffer = nullptr;
    int64_t size = 0;
    int64_t* outLength = nullptr;
    // An export buffer in the block's free plot memory: found again (by
    // largestFreePlotArea) when the outputs are written, since the handler
    // may have grown the block.
    bool exportToPlotScratch = false;
    const char* name = nullptr;  // "init", "draw" ... for error reports
};

// The handler whose payload starts at word position `position` (the kind
// word of its declaration record is at recordPosition); see HandlerCall.
int runHandler(OVMemory** memory, int64_t instance, int64_t recordPosition, HandlerCall call);

// The same for a handler payload given by its position counted in words
// from the section header (the handler positions of the subplot records).
int runHandlerPayload(OVMemory** memory, int64_t instance, int64_t payloadOffset, HandlerCall call);

// Makes sure the inputs of the handler at recordPosition (-1: every
// variable) have values, running the make handlers that derive them.
int runMakeHandlers(OVMemory** memory, int64_t instance, int64_t recordPosition, bool drag,
                    bool retry);

// The same for a payload position counted from the section header (-1:
// every variable).
int makeHandlersFor(OVMemory** memory, int64_t instance, int64_t payloadOffset, bool drag,
                    bool retry);

// Pushes what an import reads: selector 39 the value of the exchanged data
// (plain text as a char row), 40 its type name ("text" for plain text).
int pushXData(OVMemory** memory, int64_t selector, const uint8_t* text, int64_t length);

}  // namespace orv
