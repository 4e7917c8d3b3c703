#pragma once
// Regular expressions over UTF-16 code units: a compiler to a tree of
// fixed-size nodes in prefix order, a simplifier and a backtracking matcher,
// and the builtins regexp and regexpi built on them.
//
// The tree never holds more than kRegexpMaxDepth levels, so the recursive
// stages have a bounded depth whatever the pattern; deeper patterns are
// refused as parse errors.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

struct RegexpNode {
    int32_t kind;    // 0..17, see regex.cpp
    int32_t size;    // nodes of the subtree rooted here, itself included
    int32_t value;
    int32_t second;
};
static_assert(sizeof(RegexpNode) == 16, "RegexpNode is four 32-bit integers");

constexpr int32_t kRegexpUnbounded = 1000000;
constexpr int64_t kRegexpMaxDepth = 2000;
constexpr int kRegexpCaseInsensitive = 1;

// Answers of matchRegexpNode.
constexpr int kRegexpMatched = 0;    // matched, no other possibility
constexpr int kRegexpAborted = 2;    // the abort callback asked to stop
constexpr int kRegexpMore = 17;      // matched, a retry may give another match
constexpr int kRegexpNoMatch = 18;   // no match here
constexpr int kRegexpInternal = 19;  // unresolved back reference

// Parse failure code of compileRegexp.
constexpr int kRegexpParseError = 1;

using RegexpAbortFn = int (*)(void* data);

// Compiles length code units of pattern into nodes (capacity nodes at most).
// consumed receives the units read. Answers 0 or kRegexpParseError.
int compileRegexp(const uint16_t* pattern, int64_t length, int64_t* consumed, int flags,
                  RegexpNode* nodes, int64_t capacity);
// Rewrites the tree into a faster equivalent one; true when it changed.
bool simplifyRegexp(RegexpNode* root);
// Levels of the tree (a single node is 1).
int64_t regexpDepth(const RegexpNode* root);
// Matches node at position (see the answers above); matched gets the length.
int matchRegexpNode(RegexpNode* node, const uint16_t* text, int64_t length, int64_t position,
                    bool firstAttempt, RegexpAbortFn abortFn, void* abortData,
                    int64_t* matched);

// Group bookkeeping.
int64_t countRegexpGroups(const RegexpNode* root);
// The n-th (0-based) group node in prefix order, or null.
RegexpNode* findRegexpGroup(RegexpNode* root, int64_t n);
// Every group back to (-1, -1); back references point at their group.
void resetRegexpGroups(RegexpNode* root);
// (start, length) of the first n groups into out (2n integers).
void collectRegexpGroups(const RegexpNode* root, int64_t n, int32_t* out);

// regexp (data 'r') and regexpi (data 'i').
int regexpBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
const BuiltinRecord* regexBuiltinTable();

}  // namespace zem
