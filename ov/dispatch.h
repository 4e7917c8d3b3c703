#pragma once
// Handler dispatch: every event of an OV file ends in runHandler, which gets
// the position of a handler declaration in the instance's section, runs the
// make handlers its inputs need, calls the handler's compiled code with the
// event stored in the hit record, and assigns its outputs (standard outputs
// to the runtime, the others to instance variables at the current undo
// level, after which the variables derived from them are invalidated).
// Also the look-up of declarations with the language-block rules and the
// reading of exchanged data ("%OV xdata" texts).
//
// Positions are word indexes into the declarations area; nothing here keeps
// an address into the block across a call that may run ZEM code or grow it.

#include <cstdint>

#include "ov/ov_memory.h"

namespace orv {

// Pseudo-kind of findDeclaration: the init handlers inside active language
// blocks.
constexpr int64_t kDeclLanguageInit = 54;

// Everything runHandler needs besides the block, the instance and the
// handler's position.
struct HandlerCall {
    bool drag = false;        // inputs read one undo level back
    bool retry = false;       // grow the block and run again after an overflow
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

// Makes sure the inputs of the handler at recordPosition (-1: every
// variable) have values, running the make handlers that derive them.
int runMakeHandlers(OVMemory** memory, int64_t instance, int64_t recordPosition, bool drag,
                    bool retry);

// The next active declaration of a kind in the instance's section after the
// cursor (-1: from the section head; kind 1 asks for the header). 0 with the
// cursor on its record, 10042 when there is none, 10043 without section.
int findDeclaration(OVMemory* memory, int64_t instance, int64_t* cursor, int64_t kind);

// The first active instance-level declaration of a kind (before any menu or
// figure declaration): the word position of its payload and its first
// payload word. 10042 when there is none, 10043 without section.
int findInstanceDeclaration(OVMemory* memory, int64_t instance, int64_t kind,
                            int64_t* outPayload, int64_t* outFirstWord);

// The instance whose section header names `name` (or name + "." ...); -1.
int64_t findInstanceByName(OVMemory* memory, const char* name);

// Pushes what an import reads: selector 39 the value of the exchanged data
// (plain text as a char row), 40 its type name ("text" for plain text).
int pushXData(OVMemory** memory, int64_t selector, const uint8_t* text, int64_t length);

// Word position of a handler payload within its declaration record, by the
// record's kind (the words before the payload); -1 for kinds that hold no
// handler.
int64_t handlerPayloadOffset(OVMemory* memory, int64_t recordPosition);

// The words of the declarations area.
inline int64_t* declWords(OVMemory* m) { return reinterpret_cast<int64_t*>(declArea(m)); }

// The instance's section: the word position of its header and the position
// just past its last record. False when the instance has no section.
bool findSection(OVMemory* memory, int64_t instance, int64_t* outStart, int64_t* outEnd);
// The library index in the instance's section header; 0 without section.
int64_t sectionLibrary(OVMemory* memory, int64_t instance);

}  // namespace orv
