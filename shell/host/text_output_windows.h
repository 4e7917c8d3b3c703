#pragma once
// Text-output windows, the part without a window system: 32 process-wide
// slots, each collecting the bytes that a program writes to its descriptor,
// the builtin textoutputopen and the hooks "+write", "+iocontrol" and
// "+fclose" that serve those descriptors. The graphical program installs the
// window side (setTextOutputWindows); without it (the terminal)
// textoutputopen answers 1000 ("Not supported") and the hooks never find a
// slot in use.
//
// Descriptor numbers: the first textoutputopen reserves 1024 numbers from
// the engine's counter of host descriptors; slot i answers to base + i.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/engine.h"

namespace orv {

// The bytes written to one window (UTF-8, no terminator). The fields are
// 32-bit; growth is computed in 64 bits and never goes past what they hold.
struct OutputBuffer {
    char* data = nullptr;  // owned (std::realloc / std::free), may be null
    int32_t capacity = 0;
    int32_t length = 0;
};

// realloc's contract: old null asks for a new block; null answers no memory
// and leaves old as it was.
using OutputBufferAllocator = void* (*)(void* old, size_t size);

// Appends count bytes. When the free room is too small the capacity becomes
// count + 2 * capacity + 1024 (count + 1024 for the first block), at most
// INT32_MAX. 0, or 8 ("Not enough memory") with the buffer unchanged when the
// bytes cannot be stored: the length would pass INT32_MAX or the allocator
// refuses. allocator null: std::realloc.
int appendOutputBytes(OutputBuffer* buffer, const char* bytes, int64_t count,
                      OutputBufferAllocator allocator = nullptr);
void freeOutputBuffer(OutputBuffer* buffer);

constexpr int kTextOutputSlotCount = 32;

struct TextOutputSlot {
    bool used = false;
    bool markup = false;   // shown as rendered KVN markup
    bool changed = false;  // written or cleared since the window last showed it
    void* window = nullptr;  // the window side's handle
    OutputBuffer buffer;
};

// The slot of an index (null outside 0..31).
TextOutputSlot* textOutputSlot(int index);
// The index of the used slot that answers to fd; -1 for any other fd.
int textOutputSlotOfDescriptor(int64_t fd);
// The descriptor of slot index (-1 before the first reservation).
int64_t textOutputDescriptor(int index);

// The window side.
struct TextOutputWindows {
    // Opens the window of a slot (its title UTF-8): the window's handle,
    // null when it cannot be made.
    void* (*open)(int slot, const std::string& title, bool markup, intptr_t data) = nullptr;
    // Destroys the window of a slot that "+fclose" frees.
    void (*close)(void* window, intptr_t data) = nullptr;
    intptr_t data = 0;
};
// Installs the window side (copied); null removes it.
void setTextOutputWindows(const TextOutputWindows* windows);

// Frees a slot and its buffer without asking the window side (its window is
// going away by itself).
void releaseTextOutputSlot(int index);
// Frees every slot, closing their windows, and forgets the reserved
// descriptor numbers: for an engine that goes away.
void resetTextOutputSlots();

// textoutputopen (title) or (title, markup): a new window; its descriptor.
int textoutputopenBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// The hook routines (builtins/io/fd.h): 302 for a descriptor not of a used
// slot. "+write" appends and marks the slot changed (a count of 0 is a
// probe); "+iocontrol" request 6 empties the buffer and marks it changed,
// other requests answer 302; "+fclose" closes the window and frees the slot.
int textOutputWriteHook(zem::EngineContext* ctx, int64_t fd, const char* bytes, int64_t count,
                        intptr_t data);
int textOutputControlHook(zem::EngineContext* ctx, int64_t fd, int64_t request, int64_t* value,
                          intptr_t data);
int textOutputCloseHook(zem::EngineContext* ctx, int64_t fd, intptr_t data);

// The hook rows, in this order: "+write" (LF line ends), "+fclose",
// "+iocontrol".
void textOutputHookRecords(zem::BuiltinRecord out[3]);

// The bytes a window saves in a format, chosen exactly by its text (case
// matters): "kvn" the buffer unchanged; "htm" HTML, "tex" LaTeX, "rtf" RTF,
// anything else plain text, each converted from KVN. 0, or the converter's
// error (*out then empty).
int convertTextOutput(const char* bytes, int64_t length, const std::string& format, std::string* out);

}  // namespace orv
