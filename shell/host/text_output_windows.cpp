/*
 * Collects the bytes a program writes to its text windows and hands them to whoever draws those
 * windows. textoutputopenBuiltin picks a free slot, asks the installed window side for a handle
 * and answers a descriptor number. The write, control and close hooks turn that number back into a
 * slot and then append, empty or free, leaving other descriptors to the next hook. The slots, the
 * base number and the window side are process-wide, and the window side must be installed before a
 * window can be opened. convertTextOutput stands apart and turns collected bytes into a format for
 * saving.
 */
#include "shell/host/text_output_windows.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "builtins/io/fd.h"
#include "engine/errors.h"
#include "markup/kvn/kvn_converter.h"

namespace orv {

namespace {

constexpr int kNotMine = zem::kErrBadFileID;  // 302: the next hook is asked
constexpr int64_t kInt32Max = 2147483647;
// Slots answer to only the first 32 of these numbers.
constexpr int64_t kReservedNumbers = 1024;

TextOutputSlot gSlots[kTextOutputSlotCount];
int64_t gBase = -1;  // the first reserved descriptor number; -1 until the first window
TextOutputWindows gWindows;

void* defaultAllocator(void* old, size_t size) { return std::realloc(old, size); }

void clearSlot(TextOutputSlot* slot) {
    // The buffer goes first, since the reset below would lose its pointer. The window is not
    // closed here; callers that want that save the handle beforehand.
    freeOutputBuffer(&slot->buffer);
    *slot = TextOutputSlot{};
}

}  // namespace

int appendOutputBytes(OutputBuffer* buffer, const char* bytes, int64_t count,
                      OutputBufferAllocator allocator) {
    if (buffer == nullptr || count < 0) return zem::kErrIllegal;
    if (count == 0) return 0;
    if (bytes == nullptr) return zem::kErrIllegal;
    const int64_t length = buffer->length;
    const int64_t capacity = buffer->data != nullptr ? buffer->capacity : 0;
    // The length must stay within its 32-bit field.
    if (count > kInt32Max - length) return zem::kErrOutOfMem;
    // A first write of 10 bytes allocates 1034. With 1000 of those in use, 100 more do not fit in
    // the remaining 34, and the capacity becomes 100 + 2 * 1034 + 1024 = 3192.
    if (capacity - length < count) {
        int64_t wanted = buffer->data != nullptr ? count + 2 * capacity + 1024 : count + 1024;
        // The cut size still holds everything, because length + count was checked against the same
        // limit above.
        if (wanted > kInt32Max) wanted = kInt32Max;
        if (allocator == nullptr) allocator = defaultAllocator;
        void* grown = allocator(buffer->data, size_t(wanted));
        if (grown == nullptr) return zem::kErrOutOfMem;  // the old block stays
        buffer->data = static_cast<char*>(grown);
        buffer->capacity = int32_t(wanted);
    }
    std::memcpy(buffer->data + length, bytes, size_t(count));
    buffer->length = int32_t(length + count);
    return 0;
}

void freeOutputBuffer(OutputBuffer* buffer) {
    if (buffer == nullptr) return;
    // Blocks from a caller's own allocator end here too, so they must be ones that std::free
    // accepts.
    std::free(buffer->data);
    *buffer = OutputBuffer{};
}

TextOutputSlot* textOutputSlot(int index) {
    if (index < 0 || index >= kTextOutputSlotCount) return nullptr;
    // Answers free slots as well; the caller has to look at used.
    return &gSlots[index];
}

int textOutputSlotOfDescriptor(int64_t fd) {
    // With a base of 5000, 5003 is slot 3 and 5032 belongs to no slot. A number in range whose
    // slot is free also gives -1, so the hooks refuse a closed window's descriptor.
    if (gBase < 0 || fd < gBase || fd - gBase >= kTextOutputSlotCount) return -1;
    const int index = int(fd - gBase);
    return gSlots[index].used ? index : -1;
}

int64_t textOutputDescriptor(int index) {
    if (gBase < 0 || index < 0 || index >= kTextOutputSlotCount) return -1;
    return gBase + index;
}

void setTextOutputWindows(const TextOutputWindows* windows) {
    // Windows already open stay as they are; only later calls see the new functions.
    gWindows = windows != nullptr ? *windows : TextOutputWindows{};
}

void releaseTextOutputSlot(int index) {
    if (TextOutputSlot* slot = textOutputSlot(index)) clearSlot(slot);
}

void resetTextOutputSlots() {
    for (int i = 0; i < kTextOutputSlotCount; ++i) {
        TextOutputSlot& slot = gSlots[i];
        void* window = slot.window;
        const bool used = slot.used;
        // Freed first: the window side may release the slot itself.
        clearSlot(&slot);
        if (used && window != nullptr && gWindows.close != nullptr) gWindows.close(window, gWindows.data);
    }
    // The next textoutputopen reserves a fresh block of numbers from the engine it runs in.
    gBase = -1;
}

int textoutputopenBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    // Tested before the arguments, so without a window side even a wrong call gets this answer.
    if (gWindows.open == nullptr) return zem::kErrNotSupported;
    if (nargin < 1) return zem::kErrTooFewArgin;
    if (nargin > 2) return zem::kErrTooManyArgin;
    if (gBase < 0) {
        const int64_t base = zem::reserveFdNumbers(ctx, kReservedNumbers);
        if (base < 0) return zem::kErrTooManyOpenFiles;
        // Kept for all later windows, even if the rest of this call fails.
        gBase = base;
    }
    uint8_t markup = 0;
    if (nargin == 2) {
        if (int rc = zem::getBoolean(ctx, 0, &markup)) return rc;
    }
    uint8_t* data = nullptr;
    int64_t length = 0;
    if (int rc = zem::encodeCharArg(ctx, nargin - 1, 0, &data, &length)) return rc;
    std::string title;
    try {
        // Copied because the encoded bytes go away with the arguments dropped below. The catch
        // keeps a failed allocation from passing through the engine as an exception.
        title.assign(reinterpret_cast<const char*>(data), size_t(length > 0 ? length : 0));
    } catch (const std::bad_alloc&) {
        zem::dropValues(ctx, 0, nargin);
        return zem::kErrOutOfMem;
    }
    // The arguments (the title's bytes stand in the title's place).
    zem::dropValues(ctx, 0, nargin);
    int index = -1;
    for (int i = 0; i < kTextOutputSlotCount; ++i) {
        // The lowest free slot wins, so the number of a closed window may be given out again by
        // the next open.
        if (!gSlots[i].used) {
            index = i;
            break;
        }
    }
    if (index < 0) return zem::kErrTooManyOpenFiles;
    TextOutputSlot& slot = gSlots[index];
    clearSlot(&slot);
    slot.markup = markup != 0;
    // used is still false during this call, so a descriptor look-up from inside it does not find
    // the slot; markup is already set.
    void* window = gWindows.open(index, title, slot.markup, gWindows.data);
    if (window == nullptr) {
        clearSlot(&slot);
        return zem::kErrOutOfMem;
    }
    slot.window = window;
    slot.used = true;
    // A new window counts as not yet shown, even before the first write.
    slot.changed = true;
    return zem::pushRealScalar(ctx, double(gBase + index));
}

int textOutputWriteHook(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t) {
    const int index = textOutputSlotOfDescriptor(fd);
    if (index < 0) return kNotMine;
    if (count <= 0) return 0;
    TextOutputSlot& slot = gSlots[index];
    // On failure the buffer is unchanged, and changed keeps its former value.
    if (int rc = appendOutputBytes(&slot.buffer, bytes, count)) return rc;
    slot.changed = true;
    return 0;
}

int textOutputControlHook(zem::EngineContext*, int64_t fd, int64_t request, int64_t*, intptr_t) {
    const int index = textOutputSlotOfDescriptor(fd);
    if (index < 0 || request != zem::kIoClear) return kNotMine;
    // Only the length is reset; the block and its capacity stay for the next writes.
    gSlots[index].buffer.length = 0;
    gSlots[index].changed = true;
    return 0;
}

int textOutputCloseHook(zem::EngineContext*, int64_t fd, intptr_t) {
    const int index = textOutputSlotOfDescriptor(fd);
    if (index < 0) return kNotMine;
    // Saved first because clearSlot wipes it. The slot is free before close runs, so a window side
    // that releases the slot itself finds nothing left to free.
    void* window = gSlots[index].window;
    clearSlot(&gSlots[index]);
    if (window != nullptr && gWindows.close != nullptr) gWindows.close(window, gWindows.data);
    return 0;
}

void textOutputHookRecords(zem::BuiltinRecord out[3]) {
    const char* names[3] = {"+write", "+fclose", "+iocontrol"};
    const zem::AnyFn functions[3] = {reinterpret_cast<zem::AnyFn>(&textOutputWriteHook),
                                     reinterpret_cast<zem::AnyFn>(&textOutputCloseHook),
                                     reinterpret_cast<zem::AnyFn>(&textOutputControlHook)};
    // Names and functions pair by index. The hooks have different signatures and are stored as one
    // general pointer type, so each must be cast back to its own type for the call.
    for (int i = 0; i < 3; ++i) {
        out[i] = zem::makeHook(names[i], nullptr);
        out[i].function = functions[i];
    }
    // Index 0 must stay "+write", since only that row gets this setting.
    out[0].minNargin = 1;  // LF line ends
}

int convertTextOutput(const char* bytes, int64_t length, const std::string& format, std::string* out) {
    if (out == nullptr) return zem::kErrIllegal;
    out->clear();
    if (length < 0 || (bytes == nullptr && length > 0)) return zem::kErrIllegal;
    try {
        if (format == "kvn") {
            // Copied as it is, so the converter's 32-bit length limit below does not apply to this
            // format.
            if (length > 0) out->assign(bytes, size_t(length));
            return 0;
        }
        if (length > kInt32Max) return zem::kErrOutOfMem;
        kvn::KVNConverter converter;
        converter.source = bytes;
        converter.sourceLength = int32_t(length);
        // Unknown names fall through to plain text, and so does "HTM", because the comparison is
        // exact.
        converter.format = format == "htm"   ? kvn::kvnHtmlFormat
                           : format == "tex" ? kvn::kvnLatexFormat
                           : format == "rtf" ? kvn::kvnRtfFormat
                                             : kvn::kvnTextFormat;
        char* result = nullptr;
        int32_t resultLength = 0;
        const int32_t rc = converter.convert(&result, &resultLength);
        // The result is copied before release() is called, which happens whether the conversion
        // worked or not.
        if (rc == 0 && result != nullptr && resultLength > 0) out->assign(result, size_t(resultLength));
        converter.release();
        if (rc != 0) {
            out->clear();
            // The converter's code 1 becomes the engine's memory error; other codes pass through
            // unchanged.
            return rc == 1 ? zem::kErrOutOfMem : int(rc);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        out->clear();
        return zem::kErrOutOfMem;
    }
}

}  // namespace orv
