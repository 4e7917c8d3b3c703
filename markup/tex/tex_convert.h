#pragma once
// TeX math to presentation MathML.
//
// convertTeXToMathML reads the input one character at a time through a
// decoder, builds a tree of nodes with an operator-precedence parser in a
// work area of 32-bit words supplied by the caller, and walks the tree,
// handing every node to a node writer (writeDefaultMathMLNode writes
// compact MathML). The written code points stay in the work area;
// getMathMLOutputUtf8 turns them into a NUL-terminated UTF-8 string there.
// Nothing is allocated and no state is kept between calls.

#include <cstdint>

namespace tex {

// Flags of convertTeXToMathML.
enum : uint32_t {
    kTeXDollar = 1,        // "$" or "$$" may delimit the math
    kTeXRootOrder = 2,     // roots written radicand first
    kTeXScriptOrder = 4,   // scripts written base, lower, upper
    kTeXInline = 8,        // function names never take limits
};

// Node kinds.
enum : uint32_t {
    kNodeInfix = 0,
    kNodeRelation = 1,
    kNodeConstruct = 2,
    kNodeLargeOp = 3,
    kNodePrefix = 4,
    kNodeFunction = 5,
    kNodeFunctionAlone = 6,
    kNodeDelimGroup = 7,
    kNodeDelim = 8,
    kNodeLeftGroup = 9,
    kNodeLeftDelim = 10,
    kNodeMatrix = 11,
    kNodeIdentifier = 12,
    kNodeNumber = 13,
    kNodeText = 14,
    kNodeSpaceBetween = 15,
    kNodeSpaceBefore = 16,
    kNodeArray = 17,
    kNodeParameter = 18,
    kNodeStructure = 19,
};

// Private code points of structure nodes.
enum : uint32_t {
    kCharAtop = 0xE000,
    kCharFrac = 0xE00E,
    kCharRoot = 0xE013,
    kCharPlaceholder = 0xE054,
    kCharBraceGroup = 0xE055,
    kCharArgumentGroup = 0xE056,
    kCharInvisibleTimes = 0xE057,
    kCharApplyFunction = 0xE058,
    kCharTableRow = 0xE059,
    kCharTableCell = 0xE05A,
    kCharSuperscript = 0xE05B,
    kCharSubscript = 0xE05C,
    kCharSubSup = 0xE05D,
    kCharOver = 0xE05F,
    kCharUnder = 0xE060,
    kCharUnderOver = 0xE061,
};

// Result codes (texts from getTeXErrorText).
enum : int32_t {
    kTeXOk = 0,
    kTeXInit = 1,
    kTeXEnd = 2,
    kTeXTrailingBackslash = 3,
    kTeXTokenTooLarge = 4,
    kTeXUnknownControl = 5,
    kTeXUnknownEnvironment = 6,
    kTeXStackOverflow = 7,
    kTeXInvalidToken = 8,
    kTeXInvalidParenthesis = 9,
    kTeXMultipleOver = 10,
    kTeXMissingArgument = 11,
    kTeXInvalidArgument = 12,
    kTeXRootWithoutOf = 13,
    kTeXInvalidNot = 14,
    kTeXInvalidLimits = 15,
    kTeXEmpty = 16,
    kTeXUnclosedGroup = 17,
    kTeXUnexpectedBrace = 18,
    kTeXMultipleSuperscripts = 19,
    kTeXMultipleSubscripts = 20,
    kTeXIllegalParameter = 21,
    kTeXUnexpectedAmpersand = 22,
    kTeXUnexpectedCr = 23,
    kTeXUnexpectedDollar = 24,
    kTeXUnexpectedRight = 25,
    kTeXUnexpectedEnd = 26,
    kTeXMismatchedEnd = 27,
    kTeXUnexpectedOf = 28,
    kTeXUnknownColor = 29,
    kTeXMissingRight = 30,
    kTeXGarbageAfterDollar = 31,
    kTeXWriteFull = 32,
    kTeXConversion = 33,
    kTeXInternal = 34,
    kTeXNotImplemented = 35,
};

// Decoders: the next code point and the position advanced, 1; 0 at the end.
using TeXDecoder = int (*)(const void* text, int64_t length, int64_t* position,
                           uint32_t* codePoint);
int decodeUtf8Char(const void* text, int64_t length, int64_t* position, uint32_t* codePoint);
int decodeUtf16Char(const void* text, int64_t length, int64_t* position, uint32_t* codePoint);

// Node writer: phase 0 opens a node, 1 comes before child childIndex, 2
// after it, 3 closes the node (childIndex -1 in phases 0 and 3). The
// output is an array of code points with its capacity and fill count.
using TeXNodeWriter = int32_t (*)(uint32_t kind, int phase, int64_t childCount, int64_t childIndex,
                                  const uint32_t* text, int64_t textLength, uint32_t font,
                                  int sameColour, uint32_t colour, uint32_t* output,
                                  int64_t outputCapacity, int64_t* outputCount, void* writerData);

// The whole conversion: 0, or a result code. length counts the input's
// units (negative: the input ends at a 0 unit). workArea has workAreaWords
// 32-bit words, at least 256.
int32_t convertTeXToMathML(const void* input, int64_t length, TeXDecoder decodeChar,
                           TeXNodeWriter writeNode, void* writerData, uint32_t flags,
                           uint32_t* workArea, int64_t workAreaWords);

// The MathML writer from the template table: 0, 32 when the output is full,
// 33 when no template applies (parameter nodes).
int32_t writeDefaultMathMLNode(uint32_t kind, int phase, int64_t childCount, int64_t childIndex,
                               const uint32_t* text, int64_t textLength, uint32_t font,
                               int sameColour, uint32_t colour, uint32_t* output,
                               int64_t outputCapacity, int64_t* outputCount, void* writerData);

// The written code points of the last successful conversion in workArea as
// UTF-8 (after them in the work area, NUL-terminated): 0, or 7 when it does
// not fit. byteLength may be null.
int32_t getMathMLOutputUtf8(uint32_t* workArea, const char** text, int64_t* byteLength);

// The output code points of the last successful conversion.
const uint32_t* getMathMLOutputCodePoints(const uint32_t* workArea, int64_t* count);

// Fixed text of a result code ("???" for codes outside the table).
const char* getTeXErrorText(int32_t code);

}  // namespace tex
