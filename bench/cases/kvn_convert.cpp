// KVN conversion of long lines without break points: a 5 MB word and "[["
// repeated to 5 MB, into the text, HTML, RTF and LaTeX formats (the four
// formats that wrap lines); and 5 MB of "|" (one table row of 5 million
// cells, a line of blanks in the text format, some 40 bytes of RTF per
// cell) through the converter object that the graphical program saves
// with, which grows its buffer until the output fits. Prints
// "BENCH <id> <seconds> 1 <output bytes>" per conversion, as the case
// scripts do; run by bench/run_bench.py.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "markup/kvn/kvn.h"
#include "markup/kvn/kvn_converter.h"

using namespace orv::kvn;

int main() {
    const size_t kSize = size_t(5) << 20;
    const std::string word(kSize, 'w');
    std::string links;
    links.reserve(kSize);
    while (links.size() < kSize) links += "[[";
    struct Input {
        const char* name;
        const std::string* text;
    };
    struct Format {
        const char* name;
        const KVNFormatDescriptor* format;
    };
    const Input inputs[] = {{"word", &word}, {"links", &links}};
    const Format formats[] = {{"text", &kvnTextFormat}, {"html", &kvnHtmlFormat}, {"rtf", &kvnRtfFormat},
                              {"latex", &kvnLatexFormat}};
    // Room for the source and an output of up to 8 bytes per source byte.
    std::vector<char> buffer(kSize * 18 + (1 << 20));
    for (const Input& in : inputs) {
        for (const Format& f : formats) {
            char* result = nullptr;
            int32_t length = 0;
            const auto start = std::chrono::steady_clock::now();
            const int32_t rc = convertKVN(in.text->data(), int32_t(in.text->size()), buffer.data(),
                                          int32_t(buffer.size()), "\n", f.format, 0, &result, &length);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (rc != 0) {
                std::fprintf(stderr, "error: kvn_%s_%s: conversion answered %d\n", in.name, f.name, int(rc));
                continue;
            }
            std::printf("BENCH kvn_%s_%s %.6f 1 %d\n", in.name, f.name, seconds, int(length));
        }
    }
    const std::string pipes(kSize, '|');
    for (const Format& f : formats) {
        KVNConverter converter;
        converter.source = pipes.data();
        converter.sourceLength = int32_t(pipes.size());
        converter.format = *f.format;
        char* result = nullptr;
        int32_t length = 0;
        const auto start = std::chrono::steady_clock::now();
        const int32_t rc = converter.convert(&result, &length);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        converter.release();
        if (rc != 0) {
            std::fprintf(stderr, "error: kvn_pipes_%s: conversion answered %d\n", f.name, int(rc));
            continue;
        }
        std::printf("BENCH kvn_pipes_%s %.6f 1 %d\n", f.name, seconds, int(length));
    }
    return 0;
}
