// The converter object: buffer growth, the cached result, the style runs.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "markup/kvn/kvn_converter.h"

using namespace orv::kvn;

namespace {

struct SizeLog {
    KVNConverter* converter;
    std::vector<int32_t> sizes;
};

// Records the work buffer of each attempt; 0 as the variable's value.
int32_t logBufferSize(char, void* data) {
    SizeLog* log = static_cast<SizeLog*>(data);
    log->sizes.push_back(log->converter->bufferSize);
    return 0;
}

TEST(KvnConverter, BufferGrowsUpToItsCeiling) {
    // An output of 40000 bytes never fits: 1044, 2088, ..., 66816 bytes are
    // tried (66816 is the ceiling, 128 * 10 + 65536).
    std::string big = "%{A}" + std::string(40000, 'x');
    KVNConverter k;
    SizeLog log{&k, {}};
    k.source = "0123456789";
    k.sourceLength = 10;
    k.format.docBegin = big.c_str();
    k.format.variableCallback = &logBufferSize;
    k.format.variableData = &log;
    char* result = reinterpret_cast<char*>(1);
    EXPECT_EQ(k.convert(&result, nullptr), 1);
    EXPECT_EQ(log.sizes, (std::vector<int32_t>{1044, 2088, 4176, 8352, 16704, 33408, 66816}));
    EXPECT_EQ(k.result, nullptr);
    k.release();

    // An output that fits in the upper 522 bytes: one attempt.
    std::string small = "%{A}" + std::string(500, 'y');
    KVNConverter f;
    SizeLog once{&f, {}};
    f.source = "0123456789";
    f.sourceLength = 10;
    f.format.docBegin = small.c_str();
    f.format.variableCallback = &logBufferSize;
    f.format.variableData = &once;
    int32_t length = 0;
    EXPECT_EQ(f.convert(&result, &length), 0);
    EXPECT_EQ(once.sizes, (std::vector<int32_t>{1044}));
    EXPECT_EQ(length, 500 + 1 + 12);  // "0", the text "0123456789" and "\n\n"
    f.release();
}

// A table row of many cells: some 40 bytes of RTF from each "|", more than
// ten times the source. Every format converts it; the text format writes
// a tab after each cell but the last.
TEST(KvnConverter, ALongRowOfCellsFitsInEveryFormat) {
    const int32_t n = 100000;
    const std::string pipes(size_t(n), '|');
    struct Case {
        const KVNFormatDescriptor* format;
        const char* cell;  // what each cell but the last writes
    };
    const Case cases[] = {{&kvnTextFormat, "\t"},
                          {&kvnHtmlFormat, "<td></td>\n"},
                          {&kvnRtfFormat, "\\cell\n"},
                          {&kvnLatexFormat, "&"}};
    for (const Case& c : cases) {
        KVNConverter k;
        k.source = pipes.data();
        k.sourceLength = n;
        k.format = *c.format;
        char* result = nullptr;
        int32_t length = 0;
        ASSERT_EQ(k.convert(&result, &length), 0) << c.cell;
        const std::string out(result, size_t(length));
        size_t count = 0;
        for (size_t at = out.find(c.cell); at != std::string::npos; at = out.find(c.cell, at + 1)) ++count;
        EXPECT_GE(count, size_t(n - 1)) << c.cell;
        k.release();
    }
    KVNConverter text;
    text.source = pipes.data();
    text.sourceLength = n;
    char* result = nullptr;
    int32_t length = 0;
    ASSERT_EQ(text.convert(&result, &length), 0);
    EXPECT_EQ(std::string(result, size_t(length)), std::string(size_t(n - 1), '\t') + "\n\n");
    text.release();
}

int32_t countingHook(const char*, int32_t, KVNConversion*, void* data) {
    ++*static_cast<int*>(data);
    return 0;
}

TEST(KvnConverter, SecondConvertReturnsTheCachedResult) {
    int calls = 0;
    KVNConverter k;
    k.source = "ab";
    k.sourceLength = 2;
    k.format.charHook = &countingHook;
    k.format.charHookData = &calls;
    char* first = nullptr;
    int32_t firstLength = 0;
    ASSERT_EQ(k.convert(&first, &firstLength), 0);
    EXPECT_EQ(std::string(first, size_t(firstLength)), "ab\n\n");
    EXPECT_EQ(calls, 2);
    char* second = nullptr;
    int32_t secondLength = 0;
    ASSERT_EQ(k.convert(&second, &secondLength), 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(secondLength, firstLength);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(k.convert(nullptr, nullptr), 0);
    k.release();
    EXPECT_EQ(k.buffer, nullptr);
    EXPECT_EQ(k.result, nullptr);

    // No source: the document's begin and end.
    KVNConverter empty;
    empty.format = kvnHtmlFormat;
    char* text = nullptr;
    ASSERT_EQ(empty.convert(&text, nullptr), 0);
    EXPECT_NE(std::string(text).find("<html>\n<body>\n</body>\n</html>\n"), std::string::npos);
    empty.release();
}

struct StyleRun {
    int32_t start, end, kind, level, target, targetLength;
    bool operator==(const StyleRun&) const = default;
};

std::vector<StyleRun> runsOf(const KVNConverter& k) {
    std::vector<StyleRun> runs;
    const int32_t* h = k.styleRuns;
    for (int32_t i = 0; i < h[1]; ++i) {
        const int32_t* r = h + kStyleRunHeaderWords + i * kStyleRunWords;
        runs.push_back({r[0], r[1], r[2], r[3], r[4], r[5]});
    }
    return runs;
}

TEST(KvnConverter, StyleRuns) {
    KVNConverter k;
    k.format = kvnDisplayFormat;
    k.source = "a **b** c";
    k.sourceLength = 9;
    char* text = nullptr;
    int32_t length = 0;
    ASSERT_EQ(k.convertWithStyles(&text, &length), 0);
    EXPECT_EQ(std::string(text, size_t(length)), "a b c\n");
    // The first run buffer (9 + 120 bytes) holds one run: the conversion ran
    // again with a doubled buffer, and only its runs are there.
    EXPECT_EQ(k.styleRunsSize, 258);
    EXPECT_EQ(k.styleRuns[0], 6);
    EXPECT_EQ(k.styleRuns[3], 0);
    EXPECT_EQ(runsOf(k), (std::vector<StyleRun>{{0, 6, 11, 0, 0, 0}, {2, 3, 1, -1, 0, 0}}));
    k.release();

    // Characters or bytes; headings, terms, header cells, links.
    const struct {
        const char* source;
        uint8_t chars;
        std::vector<StyleRun> want;
    } cases[] = {
        {"\xC3\xA9**x**", 1, {{0, 3, 11, 0, 0, 0}, {1, 2, 1, -1, 0, 0}}},
        {"\xC3\xA9**x**", 0, {{0, 4, 11, 0, 0, 0}, {2, 3, 1, -1, 0, 0}}},
        {"\xF0\x9F\x98\x80**x**", 1, {{0, 2, 11, 0, 0, 0}, {0, 1, 1, -1, 0, 0}}},
        {"== T ==", 1, {{0, 2, 12, 2, 0, 0}}},
        {"; t : d", 1, {{0, 3, 16, 1, 0, 0}, {0, 3, 9, 1, 0, 0}, {3, 5, 17, 1, 0, 0}}},
        {"|=h|c", 1, {{0, 2, 13, 0, 0, 0}, {0, 2, 10, 0, 0, 0}, {2, 4, 13, 0, 0, 0}}},
        {"x [[tgt|lab]]", 1, {{0, 6, 11, 0, 0, 0}, {2, 5, 7, -1, 4, 3}}},
        {"* a\n# b", 1, {{0, 8, 14, 1, 0, 0}}},
        {"{{{\np\n}}}\n----", 1, {{0, 2, 19, 0, 0, 0}, {2, 3, 11, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        KVNConverter d;
        d.format = kvnDisplayFormat;
        d.source = c.source;
        d.sourceLength = int32_t(std::string(c.source).size());
        d.positionsInChars = c.chars;
        ASSERT_EQ(d.convertWithStyles(nullptr, nullptr), 0) << c.source;
        EXPECT_EQ(d.styleRuns[2], c.chars);
        EXPECT_EQ(runsOf(d), c.want) << c.source;
        d.release();
    }
}

TEST(KvnConverter, RecorderChecksItsStack) {
    std::vector<int32_t> buffer(kStyleRunHeaderWords + 100 * kStyleRunWords, 0);
    int32_t* h = buffer.data();
    h[0] = 100;
    KVNConversion c{};
    // A leave with nothing open.
    EXPECT_EQ(recordStyleSpan(-1, 0, 0, "**", 0, 1, &c, h), 6);
    EXPECT_EQ(recordStyleSpan(0, 0, 0, "|=", 0, 1, &c, h), 6);
    // An unknown inline kind records nothing.
    EXPECT_EQ(recordStyleSpan(-1, 0, 1, "?", 0, 1, &c, h), 0);
    EXPECT_EQ(h[1], 0);
    // Twenty open runs fill the stack; the next push answers 7.
    for (int k = 0; k < 20; ++k) ASSERT_EQ(recordStyleSpan(-1, 0, 1, "**", 0, 1, &c, h), 0);
    EXPECT_EQ(recordStyleSpan(-1, 0, 1, "**", 0, 1, &c, h), 7);
    EXPECT_EQ(h[3], 20);
    // A popped index beyond the run count is refused.
    h[4 + 19] = 57;
    EXPECT_EQ(recordStyleSpan(-1, 0, 0, "**", 0, 1, &c, h), 6);
    // No run buffer at all: 7.
    EXPECT_EQ(recordStyleSpan(-1, 0, 1, "**", 0, 1, &c, nullptr), 7);
    // A full run buffer answers 7.
    std::vector<int32_t> small(kStyleRunHeaderWords + kStyleRunWords, 0);
    small[0] = 1;
    EXPECT_EQ(recordStyleSpan(0, 0, 1, ";", 0, 1, &c, small.data()), 7);
}

TEST(KvnConverter, DisplayOfManyRunsGrowsTheRunBuffer) {
    std::string source;
    for (int k = 0; k < 300; ++k) source += "**b** ";
    KVNConverter d;
    d.format = kvnDisplayFormat;
    d.source = source.c_str();
    d.sourceLength = int32_t(source.size());
    ASSERT_EQ(d.convertWithStyles(nullptr, nullptr), 0);
    EXPECT_EQ(d.styleRuns[1], 301);
    d.release();
}

int32_t alwaysFullHook(const char*, int32_t, KVNConversion*, void* data) {
    ++*static_cast<int*>(data);
    return 7;
}

TEST(KvnConverter, RunsOfFailedAttemptsAreDropped) {
    // The first attempt's output does not fit its buffer: the runs counted
    // in the second are only its own.
    std::string source = "**a** " + std::string(600, 'x');
    KVNConverter d;
    d.format = kvnDisplayFormat;
    d.format.docBegin = "%%{100}0123456789%%";
    d.source = source.c_str();
    d.sourceLength = int32_t(source.size());
    ASSERT_EQ(d.convertWithStyles(nullptr, nullptr), 0);
    EXPECT_GT(d.bufferSize, 2 * int32_t(source.size()) + 1024);
    EXPECT_EQ(d.styleRuns[1], 2);
    d.release();
    // A style-run result that never goes away ends with 7.
    int calls = 0;
    KVNConverter e;
    e.format = kvnDisplayFormat;
    e.source = "ab";
    e.sourceLength = 2;
    e.format.charHook = &alwaysFullHook;
    e.format.charHookData = &calls;
    EXPECT_EQ(e.convertWithStyles(nullptr, nullptr), 7);
    // 122, 244, ..., 124928 bytes: the first not below 10 * 2 + 65536.
    EXPECT_EQ(calls, 11);
    EXPECT_EQ(e.styleRunsSize, 124928);
    e.release();
}

}  // namespace

namespace {

// Sizes that int32 fields cannot hold are refused before anything is
// allocated or read (the source pointer is never touched).
TEST(KvnConverter, SizesBeyondInt32AreRefused) {
    static const char byte = 'x';
    KVNConverter k;
    k.source = &byte;
    k.sourceLength = 1100000000;  // 2n + 1024 exceeds int32
    EXPECT_EQ(k.convert(nullptr, nullptr), 1);
    EXPECT_EQ(k.buffer, nullptr);
    KVNConverter s;
    s.source = &byte;
    s.sourceLength = INT32_MAX - 100;  // n + 120 exceeds int32
    EXPECT_EQ(s.convertWithStyles(nullptr, nullptr), 7);
    EXPECT_EQ(s.styleRuns, nullptr);
    EXPECT_EQ(s.buffer, nullptr);
    k.release();
    s.release();
}

// Random markup through every format with small buffers: every conversion
// ends, and a result stays inside its output area.
TEST(KvnConverter, RandomMarkupStaysInItsBuffer) {
    const char* pieces[] = {"*", "**", "#", "##", ";", ":", "|", "|=", "=", "==", "----", "{{{", "}}}", "{{", "}}",
                            "[[", "]]", "//", "__", "^^", ",,", "\\\\", "~", "<<", ">>", "<<<", ">>>", " ", "\t",
                            "\n", "\r\n", "\r", "a", "bc", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xF4\x90\x80\x80", "%",
                            "\"", "&", "<", "file://x/", "\\end{verbatim}"};
    const KVNFormatDescriptor* formats[] = {&kvnTextFormat, &kvnHtmlFormat, &kvnRtfFormat, &kvnLatexFormat,
                                            &kvnDisplayFormat};
    uint32_t seed = 12345;
    auto next = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string source;
        const int n = int(next() % 40);
        for (int k = 0; k < n; ++k) source += pieces[next() % (sizeof pieces / sizeof pieces[0])];
        const KVNFormatDescriptor* f = formats[round % 5];
        const int32_t size = int32_t(next() % 4096);
        std::vector<char> buffer(size_t(size) + 64, '\x55');
        char* result = nullptr;
        int32_t length = -1;
        const int32_t rc = convertKVN(source.data(), int32_t(source.size()), buffer.data(), size, "\n", f, 0,
                                      &result, &length);
        for (size_t k = size_t(size); k < buffer.size(); ++k) ASSERT_EQ(buffer[k], '\x55') << source;
        if (rc == 0) {
            ASSERT_GE(result, buffer.data() + size / 2);
            ASSERT_LT(result + length, buffer.data() + size);
            ASSERT_EQ(result[length], '\0');
        } else {
            ASSERT_EQ(rc, 1);
        }
        KVNConverter d;
        d.format = *f;
        d.source = source.data();
        d.sourceLength = int32_t(source.size());
        d.positionsInChars = uint8_t(round & 1);
        const int32_t styled = d.convertWithStyles(nullptr, nullptr);
        ASSERT_TRUE(styled == 0 || (f == &kvnHtmlFormat && styled == 6)) << styled << " " << source;
        if (styled == 0) {
            for (int32_t i = 0; i < d.styleRuns[1]; ++i) {
                const int32_t* r = d.styleRuns + kStyleRunHeaderWords + i * kStyleRunWords;
                ASSERT_LE(r[0], d.resultLength) << source;
            }
        }
        d.release();
    }
}

}  // namespace
