// efopen and the hooks that serve the fds of embedded streams.

#include "ov/embedded_streams.h"

#include <cstring>

#include "builtins/io/base64.h"
#include "builtins/io/fd.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "ov/ov_errors.h"
#include "ov/ov_memory.h"
#include "ov/section_scan.h"

namespace orv {

namespace {

using zem::EngineContext;

// One stream slot, and the whole read state of its fd. The contents are not copied: a slot records
// opener, dataOffset and length, and locate turns these into an address on each use. A slot whose
// fields are all zero is a closed one, which is why closing simply assigns EmbeddedStream{}.
struct EmbeddedStream {
    uint8_t open;
    uint8_t base64;
    uint8_t atEnd;
    uint8_t afterCr;
    uint8_t sandboxed;   // opened by sandboxed code
    // A base64 group decodes to up to three bytes, but a read may want fewer, so the rest waits
    // here. After a one-byte read of a full group, lookIndex is 1 and lookCount is 2.
    uint8_t look[3];     // decoded bytes not yet delivered
    int32_t lookIndex;
    int32_t lookCount;
    int64_t opener;      // the instance whose section holds the contents
    // Kept relative to the header, so that it stays valid when the section moves within the
    // declarations area.
    int64_t dataOffset;  // words from that section's header
    // Counts stored bytes, that is base64 characters in a base64 stream and bytes before line end
    // conversion in a text stream. The count of bytes handed out is kept in delivered.
    int64_t readPosition;
    int64_t length;
    int64_t delivered;
};

// The fd of a stream is base plus its slot index: with base 100, slot 3 is fd 103 and the fds 100
// to 131 belong to the table.
struct StreamTable {
    int64_t base = -1;  // first fd of the block; -1 until the first efopen
    EmbeddedStream slots[kEmbeddedStreamSlots];
};

StreamTable gStreams;

// The answer of a hook for an fd it does not serve.
constexpr int kNotMine = 302;

HandlerContext* contextOf(intptr_t data) { return reinterpret_cast<HandlerContext*>(data); }

// The slot of fd when fd is one of the 32 stream fds (open or not).
EmbeddedStream* streamFd(int64_t fd) {
    if (gStreams.base < 0 || fd < gStreams.base || fd - gStreams.base >= kEmbeddedStreamSlots)
        return nullptr;
    return &gStreams.slots[fd - gStreams.base];
}

// Null for a foreign fd and also for a closed slot, so using an fd after closing it gives kNotMine
// in the read, close and control hooks.
EmbeddedStream* openStream(int64_t fd) {
    EmbeddedStream* s = streamFd(fd);
    return s != nullptr && s->open ? s : nullptr;
}

// With no frame running there is no sandbox mark to read, and the caller counts as not sandboxed.
bool inSandbox(EngineContext* ctx) {
    if (ctx->frameIndex < 0) return false;
    const zem::Word* frame = zem::currentFrame(ctx);
    return frame != nullptr && frame[zem::kFrameSandbox] != 0;
}

// Sandboxed code may use the streams it opened itself, no others.
bool mayUse(EngineContext* ctx, const EmbeddedStream& s) { return s.sandboxed || !inSandbox(ctx); }

// The contents of the stream in the section of the instance that opened
// it: 10043 once that section is gone (or no longer holds them).
int locate(intptr_t data, const EmbeddedStream& s, const char** bytes) {
    OVMemory* m = contextOf(data)->memory;
    int64_t start = 0, end = 0;
    if (m == nullptr || !findSectionBounds(m, s.opener, &start, &end)) return kOvNonexistentInstance;
    const int64_t first = start + s.dataOffset;
    // The section is measured in words of 8 bytes, so the length is rounded up: 17 bytes need 3
    // words between first and end. The address returned through bytes points into the block, so it
    // must be fetched again for each operation and not stored in the slot.
    if (s.dataOffset < 0 || first > end || (s.length + 7) / 8 > end - first) return kOvNonexistentInstance;
    *bytes = reinterpret_cast<const char*>(declarationWords(m) + first);
    return 0;
}

// In a base64 stream the encoded text can be used up while decoded bytes still wait in look; the
// end is reached only when those are delivered too.
bool atEndOf(const EmbeddedStream& s) {
    return s.readPosition >= s.length && (!s.base64 || s.lookCount == 0);
}

// Reads up to maximum bytes into buffer (null: discard); the count.
int64_t readBytes(EmbeddedStream& s, const char* contents, char* buffer, int64_t maximum) {
    int64_t n = 0;
    if (!s.base64) {
        while (n < maximum && s.readPosition < s.length) {
            const char c = contents[s.readPosition++];
            // CR is delivered as LF at once, and afterCr makes the next LF vanish. The flag lives
            // in the slot because a read may stop between the two: reading "a\r\nb" two bytes at a
            // time gives "a\n", then the stored LF is skipped and "b" follows.
            if (c == '\r') {
                if (buffer) buffer[n] = '\n';
                ++n;
                s.afterCr = 1;
            } else if (c == '\n' && s.afterCr) {
                s.afterCr = 0;
            } else {
                if (buffer) buffer[n] = c;
                ++n;
                s.afterCr = 0;
            }
        }
    } else {
        while (n < maximum) {
            if (s.lookCount > 0) {
                if (buffer) buffer[n] = char(s.look[s.lookIndex]);
                ++n;
                ++s.lookIndex;
                --s.lookCount;
                continue;
            }
            if (s.atEnd) break;
            int64_t count = 0;
            zem::decodeBase64Group(contents, s.length, &s.readPosition, s.look, &count);
            s.lookIndex = 0;
            s.lookCount = int32_t(count);
            // A group of fewer than three bytes is the last one. Its bytes are still delivered
            // from look before atEnd stops the loop.
            if (count < 3) s.atEnd = 1;
            if (count == 0) break;
        }
    }
    s.delivered += n;
    return n;
}

// Returns to the start but keeps the identity of the stream (opener, dataOffset, length and mode),
// which a memberwise reset to EmbeddedStream{} would lose.
void rewind(EmbeddedStream& s) {
    s.readPosition = 0;
    s.lookIndex = 0;
    s.lookCount = 0;
    s.delivered = 0;
    s.atEnd = 0;
    s.afterCr = 0;
}

// Discards count decoded bytes in pieces of 16: 306 when the end comes first.
int skipBytes(EmbeddedStream& s, const char* contents, int64_t count) {
    char piece[16];
    while (count > 0) {
        const int64_t want = count < 16 ? count : 16;
        const int64_t got = readBytes(s, contents, piece, want);
        if (got < want) return zem::kErrEof;
        count -= got;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Hooks

int writeHook(EngineContext*, int64_t fd, const char*, int64_t, intptr_t) {
    // Tests the range and not whether the slot is open: a write to any fd of the block is an I/O
    // error, since the streams are read-only.
    return streamFd(fd) != nullptr ? zem::kErrIoErr : kNotMine;
}

int readHook(EngineContext* ctx, int64_t fd, char* buffer, int64_t maximum, int64_t* count,
             intptr_t data) {
    EmbeddedStream* s = openStream(fd);
    if (s == nullptr) return kNotMine;
    if (count) *count = 0;
    if (!mayUse(ctx, *s)) return zem::kErrSecViolation;
    // Tested before locate, so a stream already read to its end answers end of file without
    // looking for its section.
    if (atEndOf(*s)) return zem::kErrEof;
    const char* contents = nullptr;
    if (int rc = locate(data, *s, &contents)) return rc;
    if (maximum <= 0) return 0;
    const int64_t n = readBytes(*s, contents, buffer, maximum);
    // Zero bytes are possible although atEndOf said no, for example when all that is left of a
    // text is the LF of a CR LF pair whose CR was already delivered.
    if (n == 0) return zem::kErrEof;
    if (count) *count = n;
    return 0;
}

int closeHook(EngineContext*, int64_t fd, intptr_t) {
    // fd -1 closes every slot. The base stays, so the next efopen uses the same fd block.
    if (fd == -1) {
        for (EmbeddedStream& s : gStreams.slots) s = EmbeddedStream{};
        return 0;
    }
    EmbeddedStream* s = openStream(fd);
    if (s == nullptr) return kNotMine;
    *s = EmbeddedStream{};
    return 0;
}

int ioControlHook(EngineContext* ctx, int64_t fd, int64_t request, int64_t* value, intptr_t data) {
    EmbeddedStream* s = openStream(fd);
    if (s == nullptr) return kNotMine;
    if (!mayUse(ctx, *s)) return zem::kErrSecViolation;
    const int64_t argument = value ? *value : 0;
    if (request == zem::kIoAvailable) return 1000;
    if (!s->base64) {
        int64_t to = -1;
        switch (request) {
            case zem::kIoEndOfFile:
                if (value) *value = s->readPosition >= s->length ? 1 : 0;
                return 0;
            case zem::kIoSeekStart: to = argument; break;
            case zem::kIoSeekCurrent: to = s->readPosition + argument; break;
            case zem::kIoSeekEnd: to = s->length + argument; break;
            case zem::kIoTell:
                if (value) *value = s->readPosition;
                return 0;
            default: return 0;
        }
        // Text positions are stored bytes, so a seek needs no reading. A target below 0 becomes 0;
        // one beyond the length is kept, and the next read answers end of file. Clearing afterCr
        // lets an LF at the new position be delivered.
        s->readPosition = to < 0 ? 0 : to;
        s->afterCr = 0;
        return 0;
    }
    switch (request) {
        case zem::kIoEndOfFile:
            if (value) *value = atEndOf(*s) ? 1 : 0;
            return 0;
        case zem::kIoTell:
            if (value) *value = s->delivered;
            return 0;
        case zem::kIoFlush: return 0;
        case zem::kIoSeekStart:
        case zem::kIoSeekCurrent:
        case zem::kIoSeekEnd: break;
        default: return zem::kErrIllegal;
    }
    const char* contents = nullptr;
    if (int rc = locate(data, *s, &contents)) return rc;
    if (request == zem::kIoSeekCurrent) return argument < 0 ? 0 : skipBytes(*s, contents, argument);
    int64_t target = argument;
    // The decoded length is not stored, so the stream is decoded once to its end to count it. With
    // 100 decoded bytes and an argument of -10 the target is 90, reached by rewinding and skipping
    // 90 bytes.
    if (request == zem::kIoSeekEnd) {
        rewind(*s);
        while (readBytes(*s, contents, nullptr, 16) > 0) {
        }
        target = s->delivered + argument;
    }
    rewind(*s);
    return target <= 0 ? 0 : skipBytes(*s, contents, target);
}

// ---------------------------------------------------------------------------
// efopen

bool lowBytesEqual(EngineContext* ctx, int64_t depth, const char* bytes, int64_t n) {
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (zem::getWideString(ctx, depth, &chars, &length) != 0 || length != n) return false;
    for (int64_t i = 0; i < n; ++i) {
        uint16_t c;
        std::memcpy(&c, chars + i, 2);
        if (char(c & 0xFF) != bytes[i]) return false;
    }
    return true;
}

int efopenBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    // Depth 0 is the last argument, so the name is at depth 0 when alone and at depth 1 when a
    // mode follows.
    const int64_t nameDepth = nargin - 1;
    if (!zem::isChar(ctx, nameDepth)) return zem::kErrWrongType;
    uint8_t base64 = 0;
    if (nargin == 2) {
        if (!zem::isChar(ctx, 0)) return zem::kErrWrongType;
        if (lowBytesEqual(ctx, 0, "base64", 6)) {
            base64 = 1;
        } else if (!lowBytesEqual(ctx, 0, "text", 4)) {
            return zem::kErrUnknownOpt;
        }
    }
    // The fd block is reserved once, by the first efopen that gets this far, and kept even if the
    // name is not found afterwards.
    if (gStreams.base < 0) {
        const int64_t base = zem::reserveFdNumbers(ctx, 1024);
        if (base < 0) return zem::kErrTooManyOpenFiles;
        gStreams.base = base;
    }
    OVMemory* m = contextOf(data)->memory;
    const int64_t id = m->handlerContext.instance;
    SectionScan scan;
    if (id < 0 || !beginSectionScan(m, id, &scan)) return zem::kErrBadContext;
    bool found = false;
    int64_t offset = 0, length = 0;
    while (!found && nextSectionRecord(m, &scan)) {
        if (scan.kind != 48 || !scan.active) continue;
        const int64_t recordEnd = scan.position + scan.length;
        const char* name = nullptr;
        int64_t nameLength = 0;
        if (!readTextField(m, scan.position + 2, recordEnd, &name, &nameLength)) continue;
        if (!lowBytesEqual(ctx, nameDepth, name, nameLength)) continue;
        const int64_t contents = scan.position + 2 + textFieldWords(nameLength);
        const char* bytes = nullptr;
        // Set before the contents are read, so the first active record with this name ends the
        // search, even a broken one. Later duplicates are not reached.
        found = true;
        if (readTextField(m, contents, recordEnd, &bytes, &length)) {
            // One word past the start of the text field, where its bytes begin, counted from the
            // section header as locate expects.
            offset = contents + 1 - scan.start;
        } else {
            length = 0;  // a broken record opens an empty stream
        }
    }
    if (!found) return zem::kErrFileNotFound;
    int slot = -1;
    for (int k = 0; k < kEmbeddedStreamSlots && slot < 0; ++k)
        if (!gStreams.slots[k].open) slot = k;
    if (slot < 0) return zem::kErrTooManyOpenFiles;
    EmbeddedStream& s = gStreams.slots[slot];
    s = EmbeddedStream{};
    s.open = 1;
    s.base64 = base64;
    s.sandboxed = inSandbox(ctx) ? 1 : 0;
    s.opener = id;
    s.dataOffset = offset;
    s.length = length;
    // The arguments are dropped only on success and after the last use of nameDepth; the error
    // returns above leave them on the stack.
    zem::dropValues(ctx, 0, nargin);
    return zem::pushRealScalar(ctx, double(gStreams.base + slot));
}

// The hooks have different signatures, so each is stored as a generic function pointer; it must be
// cast back to its own signature before it is called.
template <typename F>
zem::BuiltinRecord hookRow(const char* name, F fn) {
    zem::BuiltinRecord r = zem::makeHook(name, nullptr);
    r.function = reinterpret_cast<zem::AnyFn>(fn);
    return r;
}

}  // namespace

// Writes five rows, so the table needs room for the indexes i to i + 4.
int appendEmbeddedStreamRows(zem::BuiltinRecord* t, int i) {
    t[i++] = zem::makeBuiltin("efopen", &efopenBuiltin, 0, 1, 2, 1, 1);
    t[i++] = hookRow("+write", &writeHook);
    t[i++] = hookRow("+read", &readHook);
    t[i++] = hookRow("+fclose", &closeHook);
    t[i++] = hookRow("+iocontrol", &ioControlHook);
    return i;
}

// Also puts base back to -1, after which streamFd matches no fd until an efopen reserves a new
// block.
void resetEmbeddedStreams() { gStreams = StreamTable{}; }

}  // namespace orv
