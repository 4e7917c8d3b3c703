#pragma once
// The life of an instance and its window events outside the mouse:
// initialisation (user-interface options, init handlers, embedded data),
// reset, termination and closing, the full redraw (the draw handler of every
// subplot) and the quick redraw while dragging, watch handlers, keydown
// handlers with the built-in keys of figure windows, and the idle handler
// with its scheduling.
//
// Every operation takes the address of the block pointer (handlers may grow
// the block) and an instance id; 10043 for an id that no instance has.

#include <cstdint>

#include "ov/ov_memory.h"

namespace orv {

int initInstance(OVMemory** memory, int64_t id);
// Clears a failed initialisation, then initialises.
int resetInstance(OVMemory** memory, int64_t id);
// Terminate handlers, then the section and the instance go.
int closeInstance(OVMemory** memory, int64_t id);
int runTerminateHandlers(OVMemory** memory, int64_t id);
int runLanguageInitHandlers(OVMemory** memory, int64_t id);

// Full redraw: a fresh plot block with a subplot-start element and the draw
// handler's output for each subplot; the layout variables are stored.
int redrawInstance(OVMemory** memory, int64_t id);
// Quick redraw while dragging and after idle handlers: no layout variables,
// no undo level, no flag changed.
int redrawInstanceInteractive(OVMemory** memory, int64_t id);

// Runs the watch handlers whose variables hold a value at the current
// level; 10042 after the last one.
int runWatchHandlers(OVMemory** memory, int64_t id);

// A key (a Unicode code point) typed in the instance's window: the matching
// keydown handler, else the any-key handler, else the built-in keys.
int runKeydownHandler(OVMemory** memory, int64_t id, int64_t key);
// The built-in keys of figure windows; 10042 for a key that has none.
int runKeyboardShortcut(OVMemory** memory, int64_t id, int64_t key);

// The idle handler, when it is due (10201 when not now); with redraw the
// quick redraw follows it.
int runIdleHandler(OVMemory** memory, int64_t id, bool redraw);

// The first code point of a keydown declaration's UTF-8 key text: a
// surrogate pair written as two 3-byte sequences is combined, an unpaired
// high surrogate reads as U+FFFD; -1 for an empty text.
int64_t keyTextCodePoint(const char* text, int64_t length);

}  // namespace orv
