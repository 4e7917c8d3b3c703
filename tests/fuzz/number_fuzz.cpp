// Fuzz target: number parsing. parseDecimalNumber must give the correctly
// rounded double of the decimal number that starts the text (the C
// library's strtod of the same characters) and refuse a text that starts
// with none; the shortest text of a double or single reads back as the same
// bits; sscanf reads the text with a format chosen by the first byte.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/io/numfmt.h"
#include "builtins/io/scan.h"
#include "tests/fuzz/fuzz_engine.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number the grammar finds at the start of text: blanks and tabs, a
// sign, digits with an optional '.' and fraction (one digit at least), an
// exponent when digits follow its letter. Empty when there is none.
std::string leadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return std::string();
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            i = j;
        }
    }
    return text.substr(start, i - start);
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    double value = 12345.0;
    const bool found = zem::parseDecimalNumber(text.data(), int64_t(text.size()), &value);
    const std::string number = leadingNumber(text);
    if (found != !number.empty()) __builtin_trap();
    if (found && !sameBits(value, std::strtod(number.c_str(), nullptr))) __builtin_trap();
    if (!found && value != 12345.0) __builtin_trap();
    // Up to the NUL when the length is negative.
    const std::string untilNul(text.c_str());
    double viaNul = 0.0, viaLength = 0.0;
    const bool a = zem::parseDecimalNumber(untilNul.c_str(), -1, &viaNul);
    const bool b = zem::parseDecimalNumber(untilNul.data(), int64_t(untilNul.size()), &viaLength);
    if (a != b || (a && !sameBits(viaNul, viaLength))) __builtin_trap();

    // Shortest round trip of the first eight bytes as a double and the first
    // four as a single.
    if (size >= 8) {
        double x;
        std::memcpy(&x, data, sizeof x);
        char buffer[64];
        int64_t length = 0;  // the formatters append at buffer + length
        zem::formatShortestDouble(buffer, &length, x, int64_t(sizeof buffer));
        if (length <= 0 || length >= int64_t(sizeof buffer)) __builtin_trap();
        if (std::isfinite(x)) {
            double back = 0.0;
            if (!zem::parseDecimalNumber(buffer, length, &back) || !sameBits(back, x)) __builtin_trap();
        }
        float f;
        std::memcpy(&f, data, sizeof f);
        length = 0;
        zem::formatShortestSingle(buffer, &length, f, int64_t(sizeof buffer));
        if (length <= 0 || length >= int64_t(sizeof buffer)) __builtin_trap();
        if (std::isfinite(f)) {
            buffer[length] = '\0';
            const float back = std::strtof(buffer, nullptr);
            if (std::memcmp(&back, &f, sizeof f) != 0) __builtin_trap();
        }
    }

    // sscanf through the engine.
    if (size == 0) return 0;
    static const char* const kFormats[] = {"%f", "%d", "%g %s", "%x", "%o", "%e,%i", "%c%n", "%[0-9.]"};
    zem::EngineContext* ctx = zem_fuzz::freshEngine(int64_t(1) << 20);
    if (ctx == nullptr) __builtin_trap();
    if (zem::pushCString(ctx, int64_t(size - 1), text.data() + 1) != 0) return 0;
    if (zem::pushCString(ctx, -1, kFormats[data[0] % 8]) != 0) return 0;
    zem::sscanfBuiltin(ctx, 2, 1 + data[0] / 8 % 3);
    return 0;
}
