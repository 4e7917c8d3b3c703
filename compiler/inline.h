#pragma once
// inline and exist: two builtins that compile to single opcodes (328 and
// 299) and run here with the calling frame's library.
//
// An inline-function value (typed kind 3) holds, in order:
//   int16 R             16-bit units of the code block that follows
//   R units             CodeHeader and code
//   int16 L             bytes of the source text
//   L bytes             the source (a complete definition), zero-padded to a
//                       multiple of 8 bytes
//   optionally          the captured value as a value record (four header
//                       words and its data), passed as the function's first
//                       argument when it is called

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// inline(text [, names...] [, captured] [, variableOutputs]) over the top
// nargin values; leaves the inline-function value in their place.
//
// A text that begins with "function" or "define" is compiled as it is (at
// most one further argument, a captured value). Otherwise it is an
// expression wrapped into "function y=f(args);y=expr;" (or the
// variable-outputs form "function varargout=f(args);varargout=apply(@g,
// {a},nargout);"); without argument names the argument is the one-letter
// variable of the expression closest to x. A captured structure gives one
// hidden first parameter: the single field's value, or the list of the
// values of several fields, unpacked into variables named after them.
//
// Errors: 46 wrong argument kinds, 108 empty text, 124 too many arguments
// for a definition, 152 variable outputs of an expression that is not a
// call, 151 a compilation error in the variable-outputs form, 3 / 1 when the
// stacks are full; other compilation errors as they are.
int inlineFunction(EngineContext* ctx, int64_t library, int64_t nargin);

// exist(name [, kind]): a logical scalar telling whether name is a variable
// of the nearest frame that has variables (kind starting with "v"), a
// compiled user function visible from library ("f"), or a builtin ("b");
// any other kind, an empty one or none checks all three. 46 for arguments
// that are not char arrays.
int existName(EngineContext* ctx, int64_t library, int64_t nargin);

// The one-letter variable of an expression closest to x: a lowercase letter
// other than i and j whose neighbours are not lowercase letters, the
// smallest distance from x winning (the first among equals); 'x' when there
// is none.
char findInlineArgumentLetter(const char* text, int64_t length);

}  // namespace zem
