// Fuzz target: KVN conversion. The first byte picks the format and the size
// of the work buffer, the rest is the markup. A conversion ends with 0 and a
// NUL-terminated result inside the upper half of the buffer, or with 1; it
// writes nothing past the buffer. The display conversion with style runs
// records runs that lie inside its result.

#include <cstdint>
#include <cstring>
#include <vector>

#include "markup/kvn/kvn_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orv::kvn;
    if (size < 1 || size > 1 << 16) return 0;
    static const KVNFormatDescriptor* const kFormats[] = {&kvnTextFormat, &kvnHtmlFormat, &kvnRtfFormat,
                                                         &kvnLatexFormat, &kvnDisplayFormat};
    const KVNFormatDescriptor* format = kFormats[data[0] % 5];
    const char* source = reinterpret_cast<const char*>(data + 1);
    const int32_t length = int32_t(size - 1);
    const int32_t bufferSize = int32_t((data[0] >> 3) * 64 + 2 * length);
    std::vector<char> buffer(size_t(bufferSize) + 16, '\x5A');
    char* result = nullptr;
    int32_t resultLength = -1;
    const int32_t rc = convertKVN(source, length, buffer.data(), bufferSize, "\n", format, 0, &result, &resultLength);
    for (size_t k = size_t(bufferSize); k < buffer.size(); ++k) {
        if (buffer[k] != '\x5A') __builtin_trap();
    }
    if (rc == 0) {
        if (result < buffer.data() + bufferSize / 2 || resultLength < 0 ||
            result + resultLength >= buffer.data() + bufferSize || result[resultLength] != '\0') {
            __builtin_trap();
        }
    } else if (rc != 1) {
        __builtin_trap();
    }
    KVNConverter display;
    display.format = kvnDisplayFormat;
    display.source = source;
    display.sourceLength = length;
    display.positionsInChars = data[0] & 1;
    const int32_t styled = display.convertWithStyles(nullptr, nullptr);
    if (styled != 0) __builtin_trap();
    const int32_t limit = display.resultLength;  // characters never outnumber bytes
    for (int32_t i = 0; i < display.styleRuns[1]; ++i) {
        const int32_t* run = display.styleRuns + kStyleRunHeaderWords + i * kStyleRunWords;
        if (run[0] < 0 || run[0] > limit || run[1] < 0 || run[1] > limit) __builtin_trap();
    }
    display.release();
    return 0;
}
