#pragma once
// Character and string builtins: building char arrays from codes, ASCII
// classification and case, comparison, search, replacement, tokens and
// blank trimming. Each works on the value stacks (first argument deepest),
// replaces its arguments by its results and answers 0 or an engine error
// code; on failure nothing is restored.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// setstr (n = 1) and char (n = argument count): codes truncated toward zero
// and reduced modulo 65536; several arguments are stacked as rows padded
// with blanks (21 for an argument of more than two dims).
int setstr(EngineContext* ctx, int64_t n);

// isletter ('l'), isdigit ('d'), isspace ('s') of a char array: a logical
// array of its dims, each code classified by its low byte.
int isletter(EngineContext* ctx, char selector);

// upper ('u') and lower ('l'), in place; ASCII letters only.
int upper(EngineContext* ctx, char selector);

// strcmp (fold 0) and strcmpi (fold 1) of two strings with an optional
// count of leading codes to compare.
int strcmp(EngineContext* ctx, uint8_t fold, int64_t n);

// Positions (1-based row) of every occurrence of the pattern, overlapping
// ones included; [] when there is none.
int strfind(EngineContext* ctx);

// strrep(text, old, new): occurrences replaced from the left without
// overlap.
int strrep(EngineContext* ctx);

// strmatch(s, strings[, 'exact']): 1-based index of the first row or
// element that begins with s (equals s when exact), 0 when none.
int strmatch(EngineContext* ctx, int64_t n);

// strtok(s[, delimiters]): the token (first result) and, with nargout 2,
// the remainder starting at the delimiter that ended the token.
int strtok(EngineContext* ctx, int64_t n, int64_t nargout);

// deblank (trimLeading 0) and strtrim (trimLeading 1): blanks are NUL, tab,
// line feed, carriage return and space.
int deblank(EngineContext* ctx, uint8_t trimLeading);

}  // namespace zem
