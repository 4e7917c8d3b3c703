/*
 * Maps fd numbers to open system files and serves reads, writes, closes and control requests on
 * them. fopenBuiltin finds an empty slot, opens the file and returns the slot's fd; the fd layer
 * later reaches the hooks with that number, and slotOf turns it back into the slot. The slot
 * carries the text mode state from one call to the next, so line ends split between two calls
 * still translate correctly. Slots are grouped by data word and guarded by gLock, which stays held
 * through the platform call.
 */
#include "builtins/io/fopen.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "builtins/io/fd.h"
#include "builtins/io/files.h"
#include "builtins/io/filenames.h"
#include "engine/errors.h"
#include "platform/files.h"
#include "platform/files_text.h"

namespace zem {

namespace {

// A slot is free exactly when file is negative, so resetting it to FileSlot{} both releases it and
// clears the text state.
struct FileSlot {
    int file = -1;       // system descriptor; -1 empty
    int16_t text = 0;    // 0 untranslated, else CR LF <-> LF
    int16_t lastCr = 0;  // the last byte written or read was a CR
};

// The block reserves 1024 numbers, but only the first kFileSlotCount of them map to slots: with
// base 100, fds 100 to 131 can be open.
struct FileSlots {
    int64_t base = -1;  // first of the 1024 fd numbers; -1 until the first fopen
    FileSlot slots[kFileSlotCount];
};

// Not recursive: code holding it must not call a hook, fopenBuiltin or closeFileSlots, which all
// take it themselves.
std::mutex gLock;
std::map<intptr_t, FileSlots> gSlots;

// The slot of fd, or null (not ours). Called with the lock held.
FileSlot* slotOf(intptr_t data, int64_t fd) {
    // Uses find, not operator[], so asking about an unknown data word creates no entry.
    auto it = gSlots.find(data);
    if (it == gSlots.end() || it->second.base < 0) return nullptr;
    const int64_t i = fd - it->second.base;
    if (fd < it->second.base || i >= kFileSlotCount) return nullptr;
    FileSlot& s = it->second.slots[i];
    return s.file >= 0 ? &s : nullptr;
}

// Says that the fd has no open slot here, as distinct from an I/O error on a file that is ours.
constexpr int kNotMine = 302;

// Text mode writes runs of ordinary bytes as they are and turns CR, LF or CR LF into one CR LF.
// For "a\r\nb" it writes "a", then CR LF at the CR, skips the LF, and writes "b" on the final
// pass.
int writeHook(EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t data) {
    std::lock_guard<std::mutex> lock(gLock);
    FileSlot* s = slotOf(data, fd);
    if (s == nullptr) return kNotMine;
    if (count <= 0) return 0;
    if (s->text == 0) return platform::writeFile(s->file, bytes, count) ? 0 : kErrIoErr;
    int64_t runStart = 0;
    // Runs one step past the last byte so that a run reaching the end of the buffer is written
    // too.
    for (int64_t i = 0; i <= count; ++i) {
        const bool end = i == count;
        const char c = end ? '\0' : bytes[i];
        if (!end && c != '\r' && c != '\n') continue;
        if (i > runStart) {
            if (!platform::writeFile(s->file, bytes + runStart, i - runStart)) return kErrIoErr;
            // An ordinary byte now separates any earlier CR from what follows, so a later LF is a
            // line end of its own.
            s->lastCr = 0;
        }
        runStart = i + 1;
        if (end) break;
        if (c == '\n' && s->lastCr) {
            s->lastCr = 0;  // the LF of a CR LF already written
            continue;
        }
        if (!platform::writeFile(s->file, "\r\n", 2)) return kErrIoErr;
        // Kept in the slot because the LF of this pair may be the first byte of the next call.
        s->lastCr = c == '\r' ? 1 : 0;
    }
    return 0;
}

// Text mode translates in place and keeps reading until the buffer is full or the file ends;
// binary mode does a single read, which may return fewer bytes than asked.
int readHook(EngineContext*, int64_t fd, char* buffer, int64_t maximum, int64_t* count,
             intptr_t data) {
    std::lock_guard<std::mutex> lock(gLock);
    FileSlot* s = slotOf(data, fd);
    if (s == nullptr) return kNotMine;
    if (count) *count = 0;
    if (maximum <= 0) return 0;
    if (s->text == 0) {
        const int64_t n = platform::readFile(s->file, buffer, maximum);
        if (n < 0) return kErrIoErr;
        if (n == 0) return kErrEof;
        if (count) *count = n;
        return 0;
    }
    int64_t stored = 0;
    // Dropped LFs leave room, so it reads again. With maximum 3 and "a\r\nb" in the file, the
    // first read shrinks to "a\n" and the second adds "b".
    while (stored < maximum) {
        const int64_t n = platform::readFile(s->file, buffer + stored, maximum - stored);
        if (n < 0) return kErrIoErr;
        if (n == 0) break;
        // out never passes i, since each input byte yields at most one output byte, so no unread
        // byte is overwritten.
        int64_t out = stored;
        for (int64_t i = stored; i < stored + n; ++i) {
            const char c = buffer[i];
            if (c == '\r') {
                buffer[out++] = '\n';
                s->lastCr = 1;
            } else if (c == '\n' && s->lastCr) {
                s->lastCr = 0;
            } else {
                buffer[out++] = c;
                s->lastCr = 0;
            }
        }
        stored = out;
    }
    if (stored == 0) return kErrEof;
    if (count) *count = stored;
    return 0;
}

// An fd of -1 closes every slot of the data word. The entry and its base stay, so a later fopen
// reuses the same numbers.
int closeHook(EngineContext*, int64_t fd, intptr_t data) {
    std::lock_guard<std::mutex> lock(gLock);
    if (fd == -1) {
        auto it = gSlots.find(data);
        if (it == gSlots.end()) return 0;
        for (FileSlot& s : it->second.slots) {
            platform::closeFile(s.file);
            s = FileSlot{};
        }
        return 0;
    }
    FileSlot* s = slotOf(data, fd);
    if (s == nullptr) return kNotMine;
    platform::closeFile(s->file);
    *s = FileSlot{};
    return 0;
}

// value carries the argument in and the result out, and may be null.
int ioControlHook(EngineContext*, int64_t fd, int64_t request, int64_t* value, intptr_t data) {
    std::lock_guard<std::mutex> lock(gLock);
    FileSlot* s = slotOf(data, fd);
    if (s == nullptr) return kNotMine;
    const int64_t argument = value ? *value : 0;
    switch (request) {
        case kIoEndOfFile: {
            // Seeking by 0 from the current position only reports where the file stands.
            const int64_t at = platform::seekFile(s->file, 0, 1);
            const int64_t length = platform::fileLength(s->file);
            if (at < 0 || length < 0) return kErrIoErr;
            // True as soon as the position reaches the length, without a failed read first; an
            // empty file is at its end at once.
            if (value) *value = at >= length ? 1 : 0;
            return 0;
        }
        case kIoSeekStart: case kIoSeekCurrent: case kIoSeekEnd: {
            const int origin = request == kIoSeekStart ? 0 : request == kIoSeekCurrent ? 1 : 2;
            if (platform::seekFile(s->file, argument, origin) < 0) return kErrIoErr;
            // The next byte no longer follows the remembered CR, so an LF there must not be
            // dropped.
            s->lastCr = 0;
            return 0;
        }
        case kIoTell: {
            const int64_t at = platform::seekFile(s->file, 0, 1);
            if (at < 0) return kErrIoErr;
            if (value) *value = at;
            return 0;
        }
        case kIoFlush:
            return platform::flushFile(s->file) ? 0 : kErrIoErr;
        case kIoAvailable: {
            const int64_t at = platform::seekFile(s->file, 0, 1);
            const int64_t length = platform::fileLength(s->file);
            if (at < 0 || length < 0) return kErrIoErr;
            // A position beyond the end gives 0, not a negative count; length 10 at position 4
            // gives 6.
            if (value) *value = length > at ? length - at : 0;
            return 0;
        }
        default:
            return kErrIllegal;
    }
}

// The low bytes of the char value at depth.
std::string lowBytesAt(EngineContext* ctx, int64_t depth) {
    uint16_t* chars = nullptr;
    int64_t length = 0;
    std::string out;
    // A failed read gives the same empty string as empty text, which fopenBuiltin answers with -1
    // when it is the name.
    if (getWideString(ctx, depth, &chars, &length) != 0) return out;
    out.resize(size_t(length));
    for (int64_t i = 0; i < length; ++i) {
        uint16_t c;
        std::memcpy(&c, chars + i, 2);
        out[size_t(i)] = char(c & 0xFF);
    }
    return out;
}

// Hook signatures differ, so the pointer is stored as AnyFn and must be cast back to its exact
// type before a call. For hooks, minNargin holds the line end mode, not an argument count.
template <typename F>
BuiltinRecord hook(const char* name, F fn, int lineEndMode = 0) {
    BuiltinRecord r = makeHook(name, nullptr);
    r.function = reinterpret_cast<AnyFn>(fn);
    r.minNargin = int8_t(lineEndMode);
    return r;
}

// Order matters: a marker applies to the entries after it, and tableEnd must come last.
const BuiltinRecord* buildTable() {
    static BuiltinRecord table[16];
    int i = 0;
    table[i++] = makeMarker("@ZEM");
    table[i++] = makeMarker("=fileio");
    table[i++] = makeBuiltin("fopen", fopenBuiltin, 0, 1, 2, 1, 1);
    table[i++] = hook("+read", &readHook);
    table[i++] = hook("+write", &writeHook, 1);  // LF line ends
    table[i++] = hook("+fclose", &closeHook);
    table[i++] = hook("+iocontrol", &ioControlHook);
    table[i++] = makeBuiltin("fionread", fionreadBuiltin, 0, 1, 1, 1, 1);
    table[i++] = makeBuiltin("fileparts", filepartsBuiltin, 0, 1, 1, 1, 3);
    table[i++] = makeBuiltin("filesep", filesepBuiltin, 0, 0, 0, 1, 1);
    table[i++] = makeBuiltin("fullfile", fullfileBuiltin, 0, 1, 64, 1, 1);
    table[i++] = makeBuiltin("dir", dirBuiltin, 0, 0, 1, 0, 1);
    table[i++] = makeBuiltin("cd", cdBuiltin, 0, 0, 1, 0, 1);
    table[i++] = makeBuiltin("pwd", cdBuiltin, 0, 0, 0, 1, 1);
    table[i++] = tableEnd();
    return table;
}

}  // namespace

// The last argument is on top, so the name is at depth nargin - 1 and the mode, if given, at depth
// 0. Both are copied out before the values are dropped.
int fopenBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin < 1 || nargin > 2) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    if (!isChar(ctx, nargin - 1)) return kErrWrongType;
    std::string mode;
    if (nargin == 2) {
        if (!isChar(ctx, 0)) return kErrWrongType;
        mode = lowBytesAt(ctx, 0);
    }
    const std::string nameBytes = lowBytesAt(ctx, nargin - 1);
    dropValues(ctx, 0, nargin);
    if (nameBytes.empty()) return pushRealScalar(ctx, -1);

    std::lock_guard<std::mutex> lock(gLock);
    FileSlots& state = gSlots[data];
    // Numbers are reserved once per data word, on the first fopen that gets this far.
    if (state.base < 0) {
        const int64_t base = reserveFdNumbers(ctx, 1024);
        if (base < 0) return kErrTooManyOpenFiles;
        state.base = base;
    }
    int slot = -1;
    for (int i = 0; i < kFileSlotCount; ++i) {
        if (state.slots[i].file < 0) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return kErrTooManyOpenFiles;
    // Only the first two characters of the mode count: "r" is binary, "rt" is text, and no mode
    // means "r".
    const char first = mode.empty() ? 'r' : mode[0];
    if (first != 'r' && first != 'w' && first != 'a') return kErrUnknownOpt;
    const bool text = mode.size() >= 2 && (mode[1] == 't' || mode[1] == 'T' || mode[1] == 'q');
    // The name's bytes are UTF-8; decoding and encoding again drops bad
    // bytes and keeps characters above U+FFFF as 4-byte groups.
    const std::string path = platform::wideToUtf8(
        platform::utf8BytesToWide(nameBytes.data(), int64_t(nameBytes.size())));
    const int file = platform::openFile(path, first);
    // A file that cannot be opened is a result, -1, while a full table or a bad mode is an error.
    // The slot is still untouched here, so it stays free.
    if (file < 0) return pushRealScalar(ctx, -1);
    state.slots[slot].file = file;
    state.slots[slot].text = text ? 1 : 0;
    state.slots[slot].lastCr = 0;
    return pushRealScalar(ctx, double(state.base + slot));
}

const BuiltinRecord* fileBuiltinTable() {
    static const BuiltinRecord* table = buildTable();
    return table;
}

// Unlike the close of fd -1, this also drops the entry, so a later fopen with the same data word
// reserves a new block.
void closeFileSlots(intptr_t data) {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = gSlots.find(data);
    if (it == gSlots.end()) return;
    for (FileSlot& s : it->second.slots) platform::closeFile(s.file);
    gSlots.erase(it);
}

}  // namespace zem
