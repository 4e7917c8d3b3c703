/*
 * Converts KVN source and, for a terminal, weaves escape sequences into the converted bytes. Style
 * runs first become per-byte count changes; one pass over the text then sums them and writes a
 * sequence only where the wanted attributes differ from the current ones. The converter is
 * released on each path after its creation, once its text and runs have been read.
 */
#include "shell/markup_output.h"

#include <vector>

#include "markup/kvn/kvn_converter.h"

namespace orv {

namespace {

constexpr int kBold = 1;
constexpr int kItalic = 2;
constexpr int kUnderline = 4;

int attributesOfKind(int32_t kind) {
    switch (kind) {
        case 1:
        case 9:
        case 10:
        case 12: return kBold;
        case 2: return kItalic;
        case 3: return kUnderline;
        default: return 0;
    }
}

// Starts from a reset, so each sequence states the full set and nothing need be switched off
// singly: 5 gives "\033[0;1;4m", 0 a plain reset.
void appendAttributes(std::string* out, int attributes) {
    *out += "\033[0";
    if (attributes & kBold) *out += ";1";
    if (attributes & kItalic) *out += ";3";
    if (attributes & kUnderline) *out += ";4";
    *out += 'm';
}

}  // namespace

bool renderMarkup(const char* source, int64_t length, bool terminal, std::string* out) {
    out->clear();
    // The converter takes a 32-bit length. A negative length leaves the output empty.
    if (length < 0 || length > INT32_MAX) {
        if (length > 0) out->assign(source, size_t(length));
        return false;
    }
    kvn::KVNConverter converter;
    converter.format = kvn::kvnDisplayFormat;
    converter.source = source;
    converter.sourceLength = int32_t(length);
    converter.positionsInChars = 0;  // runs in bytes of the UTF-8 text
    char* text = nullptr;
    int32_t textLength = 0;
    if (converter.convertWithStyles(&text, &textLength) != 0) {
        converter.release();
        if (length > 0) out->assign(source, size_t(length));
        return false;
    }
    if (!terminal) {
        out->assign(text, size_t(textLength));
        converter.release();
        return true;
    }
    // Per attribute, how many runs cover each byte: counts change at the
    // run bounds.
    std::vector<int32_t> change[3];
    // The extra slot takes the decrement of a run that ends at textLength.
    for (auto& c : change) c.assign(size_t(textLength) + 1, 0);
    const int32_t* header = converter.styleRuns;
    for (int32_t i = 0; i < header[1]; ++i) {
        const int32_t* run = header + kvn::kStyleRunHeaderWords + int64_t(i) * kvn::kStyleRunWords;
        const int attributes = attributesOfKind(run[2]);
        int32_t start = run[0];
        int32_t end = run[1];
        if (attributes == 0 || start < 0 || end > textLength || start >= end) continue;
        for (int bit = 0; bit < 3; ++bit) {
            if (attributes & (1 << bit)) {
                ++change[bit][size_t(start)];
                --change[bit][size_t(end)];
            }
        }
    }
    int32_t depth[3] = {0, 0, 0};
    int current = 0;
    for (int32_t k = 0; k < textLength; ++k) {
        int wanted = 0;
        for (int bit = 0; bit < 3; ++bit) {
            // Counting keeps overlaps right: bold runs 0-4 and 2-6 give depths 1, 2, 1 and drop to
            // 0 only at byte 6.
            depth[bit] += change[bit][size_t(k)];
            if (depth[bit] > 0) wanted |= 1 << bit;
        }
        // Line ends are printed without attributes.
        if (text[k] == '\n') wanted = 0;
        if (wanted != current) {
            appendAttributes(out, wanted);
            current = wanted;
        }
        *out += text[k];
    }
    // A run may reach the last byte, so the attributes are reset here.
    if (current != 0) appendAttributes(out, 0);
    converter.release();
    return true;
}

}  // namespace orv
