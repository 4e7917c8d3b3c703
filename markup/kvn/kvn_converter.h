#pragma once
// KVNConverter: the object through which the shell converts KVN text. It owns
// the work buffer of convertKVN, grows it until the output fits and keeps the
// result; for the display it also owns the buffer of style runs that
// recordStyleSpan fills.
//
// The style-run buffer: a header of 24 int32 (capacity in runs, runs
// recorded, positionsInChars, open runs, then a stack of up to 20 open run
// indices) followed by runs of 6 int32: output start, output end, kind,
// level, source offset of the current link or image target, target length.
// Positions are characters (outputChars) when word 2 is 1, else bytes.
//
// Run kinds: inline styles (level -1) bold 1, italic 2, underline 3,
// superscript 4, subscript 5, monospace 6, link 7, image 8; blocks:
// paragraph and rule 11, heading 12, table cell 13, bullet item 14, numbered
// item 15, term 16 (with a nested run 9), definition 17, indented paragraph
// 18, preformatted block 19; a header cell opens a nested run 10 inside its
// cell run.

#include <cstdint>

#include "markup/kvn/kvn.h"

namespace orv::kvn {

constexpr int32_t kStyleRunHeaderWords = 24;
constexpr int32_t kStyleRunWords = 6;
constexpr int32_t kStyleRunStackWords = 20;

struct KVNConverter {
    const char* source = nullptr;
    int32_t sourceLength = 0;
    char* buffer = nullptr;
    int32_t bufferSize = 0;
    char* result = nullptr;
    int32_t resultLength = 0;
    KVNFormatDescriptor format = kvnTextFormat;
    int32_t baseFontSize = 0;
    uint8_t positionsInChars = 0;
    int32_t* styleRuns = nullptr;
    int32_t styleRunsSize = 0;

    // 0; 1 when the output does not fit even the largest buffer (or a
    // buffer cannot be had); 7 when the style runs do not fit; any other
    // result of convertKVN is passed through. result and resultLength may be
    // null. The object converts once: later calls hand out the same result.
    int32_t convert(char** outResult, int32_t* outResultLength);
    int32_t convertWithStyles(char** outResult, int32_t* outResultLength);
    void releaseOutput();
    void release();
};

// The style recorder of the display (the format's block and style callback;
// data: the style-run buffer). 0; 6 when a leave finds no open run; 7 when
// the run buffer or the stack of open runs is full.
int32_t recordStyleSpan(int32_t level, int32_t number, int32_t enter, const char* kind, int32_t sourceOffset,
                        int32_t line, KVNConversion* conversion, void* data);

// The run kind of a callback's kind string (0: none).
int32_t styleKindOfToken(const char* kind, int32_t level);

}  // namespace orv::kvn
