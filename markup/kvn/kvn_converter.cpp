// The converter object and the style recorder of the display.

#include "markup/kvn/kvn_converter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace orv::kvn {

namespace {

constexpr int64_t kInt32Max = 2147483647;

// The largest buffer tried for a source of n bytes. The buffer holds two
// areas of half its size, the output in one of them; a source byte can
// become some 40 bytes of output (a table cell of RTF from one "|").
int64_t bufferCeiling(int32_t n) { return 128 * int64_t(n) + 65536; }

void initRunHeader(int32_t* runs, int32_t size, uint8_t positionsInChars) {
    for (int32_t k = 0; k < kStyleRunHeaderWords; ++k) runs[k] = 0;
    runs[0] = (size - kStyleRunHeaderWords * 4) / (kStyleRunWords * 4);
    runs[2] = positionsInChars;
}

}  // namespace

int32_t styleKindOfToken(const char* kind, int32_t level) {
    if (kind == nullptr || kind[0] == '\0') return level == -1 ? 0 : 11;
    if (level == -1) {
        switch (kind[0]) {
            case '*': return 1;
            case '/': return 2;
            case '_': return 3;
            case '^': return 4;
            case ',': return 5;
            case '#': return 6;
            case '[': return 7;
            case '{': return 8;
            default: return 0;
        }
    }
    switch (kind[0]) {
        case '=': return 12;
        case '|': return 13;
        case '*': return 14;
        case '#': return 15;
        case ';': return kind[1] == ':' ? 17 : 16;
        case ':': return 18;
        case '{': return 19;
        default: return 11;
    }
}

int32_t recordStyleSpan(int32_t level, int32_t, int32_t enter, const char* kind, int32_t, int32_t,
                        KVNConversion* conversion, void* data) {
    int32_t* h = static_cast<int32_t*>(data);
    if (h == nullptr) return 7;  // no run buffer (its allocation failed)
    const int32_t runKind = styleKindOfToken(kind, level);
    if (runKind == 0) return 0;
    // A term and a header cell open a nested run as well.
    int32_t nested = 0;
    if (level != -1 && kind != nullptr) {
        if (kind[0] == ';' && kind[1] == '\0') nested = 9;
        if (kind[0] == '|' && kind[1] == '=') nested = 10;
    }
    const int32_t position = h[2] == 1 ? conversion->outputChars : conversion->outputLength;
    int32_t* runs = h + kStyleRunHeaderWords;
    if (enter != 0) {
        for (int32_t k = 0; k < (nested != 0 ? 2 : 1); ++k) {
            if (h[1] >= h[0] || h[3] >= kStyleRunStackWords) return 7;
            int32_t* r = runs + int64_t(h[1]) * kStyleRunWords;
            r[0] = position;
            r[1] = 0;
            r[2] = k == 0 ? runKind : nested;
            r[3] = level;
            r[4] = int32_t(uint32_t(conversion->targetStart) + uint32_t(conversion->sourceOffset));
            r[5] = conversion->targetLength;
            h[4 + h[3]] = h[1];
            ++h[3];
            ++h[1];
        }
        return 0;
    }
    const int32_t need = nested != 0 ? 2 : 1;
    if (h[3] < need) return 6;
    for (int32_t k = 0; k < need; ++k) {
        const int32_t index = h[4 + h[3] - 1];
        --h[3];
        if (index < 0 || index >= h[1]) return 6;
        runs[int64_t(index) * kStyleRunWords + 1] = position;
    }
    return 0;
}

int32_t KVNConverter::convert(char** outResult, int32_t* outResultLength) {
    if (result != nullptr) {
        if (outResult != nullptr) *outResult = result;
        if (outResultLength != nullptr) *outResultLength = resultLength;
        return 0;
    }
    const int32_t n = source != nullptr && sourceLength > 0 ? sourceLength : 0;
    const int64_t ceiling = bufferCeiling(n);
    if (buffer == nullptr) {
        const int64_t first = 2 * int64_t(n) + 1024;
        if (first > kInt32Max) return 1;
        buffer = static_cast<char*>(std::malloc(size_t(first)));
        if (buffer == nullptr) {
            bufferSize = 0;
            return 1;
        }
        bufferSize = int32_t(first);
    }
    while (true) {
        // A run buffer starts empty for every attempt: the runs of a failed
        // attempt are not kept.
        if (styleRuns != nullptr) initRunHeader(styleRuns, styleRunsSize, positionsInChars);
        char* out = nullptr;
        int32_t outLength = 0;
        const int32_t rc =
            convertKVN(source, n, buffer, bufferSize, "\n", &format, baseFontSize, &out, &outLength);
        if (rc == 0) {
            result = out;
            resultLength = outLength;
            if (outResult != nullptr) *outResult = result;
            if (outResultLength != nullptr) *outResultLength = resultLength;
            return 0;
        }
        if (rc != 1) return rc;
        if (bufferSize >= ceiling || bufferSize >= kInt32Max) return 1;
        // Twice the room, at most the largest int32 size (the last attempt
        // gets that much rather than nothing). The buffer is reallocated,
        // not freed and allocated again, so that the pages the last attempt
        // touched need not be faulted in again.
        const int64_t next = std::min(2 * int64_t(bufferSize), kInt32Max);
        char* grown = static_cast<char*>(std::realloc(buffer, size_t(next)));
        if (grown == nullptr) {
            std::free(buffer);
            buffer = nullptr;
            bufferSize = 0;
            return 1;
        }
        buffer = grown;
        bufferSize = int32_t(next);
    }
}

int32_t KVNConverter::convertWithStyles(char** outResult, int32_t* outResultLength) {
    if (result != nullptr) return convert(outResult, outResultLength);
    const int32_t n = source != nullptr && sourceLength > 0 ? sourceLength : 0;
    const int64_t ceiling = bufferCeiling(n);
    if (styleRuns == nullptr) {
        const int64_t first = int64_t(n) + 120;
        if (first > kInt32Max) return 7;
        styleRuns = static_cast<int32_t*>(std::malloc(size_t(first)));
        if (styleRuns == nullptr) return 7;
        styleRunsSize = int32_t(first);
    }
    format.blockCallback = &recordStyleSpan;
    format.styleCallback = &recordStyleSpan;
    while (true) {
        format.callbackData = styleRuns;
        initRunHeader(styleRuns, styleRunsSize, positionsInChars);
        const int32_t rc = convert(outResult, outResultLength);
        if (rc != 7) return rc;
        if (styleRunsSize >= ceiling) return 7;
        const int64_t next = 2 * int64_t(styleRunsSize);
        std::free(styleRuns);
        styleRuns = nullptr;
        styleRunsSize = 0;
        format.callbackData = nullptr;
        if (next > kInt32Max) return 7;
        styleRuns = static_cast<int32_t*>(std::malloc(size_t(next)));
        if (styleRuns == nullptr) return 7;
        styleRunsSize = int32_t(next);
    }
}

void KVNConverter::releaseOutput() {
    std::free(buffer);
    buffer = nullptr;
    bufferSize = 0;
    result = nullptr;
    resultLength = 0;
}

void KVNConverter::release() {
    std::free(styleRuns);
    styleRuns = nullptr;
    styleRunsSize = 0;
    if (format.callbackData != nullptr && format.blockCallback == &recordStyleSpan) format.callbackData = nullptr;
    releaseOutput();
}

}  // namespace orv::kvn
