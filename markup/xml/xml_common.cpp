// Helpers shared by the builtins of the "xml" library.

#include <cstring>

#include "builtins/io/fd.h"
#include "engine/raise.h"
#include "markup/xml/xml_builtins_internal.h"

namespace zem::xmlimpl {

intptr_t engineKey(EngineContext* ctx) {
    return ctx->transferTarget != 0 ? ctx->transferTarget : reinterpret_cast<intptr_t>(ctx);
}

Word* liveHeapBlock(EngineContext* ctx, int64_t index, int64_t words) {
    if (index < 1 || words < 0 || index > ctx->heapWords || words > ctx->heapWords - index) {
        return nullptr;
    }
    const uint64_t header = uint64_t(ctx->heapBase[index - 1]);
    if (!(header & kHeapUsedBit) || int64_t(header & kHeapSizeMask) != words) return nullptr;
    return ctx->heapBase + index;
}

int raiseById(EngineContext* ctx, const char* identifier, const char* message) {
    return raiseErrorById(ctx, identifier, -1, message, -1);
}

int raiseSaxError(EngineContext* ctx, int32_t code) {
    const char* text = getXMLErrorText(nullptr, code);
    return raiseErrorById(ctx, "xml:sax", -1, text, text[0] != '\0' ? -1 : 0);
}

int intern(EngineContext* ctx, const char* name, int64_t* outId) {
    return internName(ctx, name, -1, kMaxNameLength, outId);
}

int32_t readFdInput(uint16_t* destination, int32_t maximum, int32_t* delivered, int32_t* limit,
                    void* readData) {
    FdReader* r = static_cast<FdReader*>(readData);
    if (limit != nullptr && *limit < maximum) maximum = *limit;
    int32_t d = 0;
    *delivered = 0;
    if (maximum < 2) return 0;
    for (;;) {
        // ASCII bytes go straight through.
        while (r->bytePosition < r->byteCount && r->bytes[r->bytePosition] < 0x80 &&
               d + 1 < maximum) {
            destination[d++] = r->bytes[r->bytePosition++];
        }
        if (d + 1 >= maximum) break;
        if (r->bytePosition < r->byteCount) {
            const int32_t before = r->bytePosition;
            const int32_t n = decodeUtf8Sequence(r->bytes, r->byteCount, &r->bytePosition,
                                                 destination + d);
            if (n > 0) {
                d += n;
                if (d + 1 >= maximum) break;
                continue;
            }
            if (r->bytePosition != before) continue;  // an invalid byte, passed over
        }
        // The bytes left (a cut sequence) move to the front; more are read.
        const int32_t rest = r->byteCount - r->bytePosition;
        if (rest > 0) std::memmove(r->bytes, r->bytes + r->bytePosition, size_t(rest));
        r->byteCount = rest;
        r->bytePosition = 0;
        int64_t got = 0;
        const int rc = r->ended ? 306 : readFromFd(r->ctx, r->fd, reinterpret_cast<char*>(r->bytes + rest),
                                  kFdReaderBytes - rest, 0, &got);
        if (rc == 306 || (rc == 0 && got <= 0)) {
            // The end of the file: a sequence cut by it is dropped.
            r->byteCount = 0;
            r->ended = 1;
            *delivered = d;
            if (limit != nullptr) *limit -= d;
            return d == 0 ? kXmlEndOfFile : 0;
        }
        if (rc != 0) {
            *delivered = d;
            if (limit != nullptr) *limit -= d;
            return kXmlReadError;
        }
        if (got > kFdReaderBytes - rest) got = kFdReaderBytes - rest;
        r->byteCount = rest + int32_t(got);
    }
    *delivered = d;
    if (limit != nullptr) *limit -= d;
    return 0;
}

namespace {

// True when the name (0-terminated units) is one of the comma-separated
// items of the filter, compared in full.
bool listedIn(const uint16_t* name, const uint16_t* filter, int64_t filterLength) {
    const int32_t n = wideLength(name);
    int64_t start = 0;
    while (start <= filterLength) {
        int64_t end = start;
        while (end < filterLength && filter[end] != ',') ++end;
        if (end - start == n && std::memcmp(filter + start, name, size_t(n) * 2) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

int pushAttributeArray(EngineContext* ctx, const uint16_t* list, int64_t nameId, int64_t valueId,
                       const uint16_t* filter, int64_t filterLength) {
    if (int rc = pushEmptyList(ctx)) return rc;
    while (*list != 0) {
        const uint16_t* name = list;
        const int32_t nameLength = wideLength(name);
        const uint16_t* value = name + nameLength + 1;
        const int32_t valueLength = wideLength(value);
        list = value + valueLength + 1;
        if (filter != nullptr && !listedIn(name, filter, filterLength)) continue;
        int rc = pushEmptyStruct(ctx);
        if (rc == 0) rc = pushWideString(ctx, nameLength, name);
        if (rc == 0) rc = appendNamedElement(ctx, nameId);
        if (rc == 0) rc = pushWideString(ctx, valueLength, value);
        if (rc == 0) rc = appendNamedElement(ctx, valueId);
        if (rc == 0) rc = appendToList(ctx);
        if (rc != 0) return rc;
    }
    return listToStructArray(ctx);
}

}  // namespace zem::xmlimpl
