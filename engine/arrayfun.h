#pragma once
// Builtins that call a function given as a value once per element or once
// over expanded arguments: arrayfun and fevalx. Both schedule the call with
// scheduleFunctionCall, return, and are entered again with
// nargin = -1 - (number of results) when the function returns; their state
// lives meanwhile as ordinary values on the stack below the call.
//
// The helpers below collect scalar results into arrays; cellfun uses them
// too.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// arrayfun(fun, A1, ..., Ak): calls fun(A1(i), ..., Ak(i)) for every element
// i of the arguments (arrays of one size; lists, cell arrays and structure
// arrays give their elements) and collects the 1-by-1 results into arrays of
// the arguments' size, one per output.
int arrayfun(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// fevalx(fun, A1, ..., Ak): expands the arguments to their common size
// (repeating each along its dimensions of size 1) and calls fun once.
int fevalx(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// ---------------------------------------------------------------------------
// Collecting scalar results

// The class of a value that can be collected element by element.
enum class ElementClass { Double, Single, Typed };

// One value inspected for collection (a result, or a result array).
struct ElementInfo {
    ElementClass cls;
    int64_t count;     // elements
    Word kind;         // typed kind (5 numeric, 6 char, 7 logical); 0 for doubles
    Word code;         // element code of typed data
    int64_t width;     // bytes per element (typed)
    uint8_t isUnsigned;
    void* real;        // double*, float* or the typed bytes
    void* imag;        // double* or float*; null when real
};

// Inspects the value at depth: a double array (2-D or N-D), a single array,
// or an integer, char or logical array; 46 for any other kind.
int inspectElementValue(EngineContext* ctx, int64_t depth, ElementInfo* out);

// Dims of the value at depth with at least two entries (a list of n
// elements is 1-by-n), copied into dims (kMaxDims entries); 104 for more
// than kMaxDims dims, 46 for a value without dims.
int getElementDims(EngineContext* ctx, int64_t depth, int64_t* outNdims, int64_t* dims,
                   int64_t* outCount);

// Pushes an array of the given dims for collecting results of the class of
// `sample`: doubles and singles give complex arrays (made real at the end
// when every imaginary part is 0), typed values an array of their kind and
// element code.
int pushCollectorArray(EngineContext* ctx, const ElementInfo& sample, int64_t ndims,
                       const int64_t* dims);

// Stores the first element of `value` at element `index` of `array`: a
// double into a double array, a single into a single array, a typed value
// bit for bit into a typed array of the same width (and the same signedness
// when sameSignedness is set); 46 otherwise. The caller checks the index.
int storeCollectedElement(const ElementInfo& array, int64_t index, const ElementInfo& value,
                          bool sameSignedness);

// Makes the top value real when it is a complex double or single array
// whose imaginary parts are all exactly 0.
int dropZeroImaginaryPart(EngineContext* ctx);

// Moves the top value down to depth `depth` (counted before the move, with
// the moved value at depth 0) and drops the value that was there: the top
// value replaces the value that lay `depth` below it.
void replaceValueWithTop(EngineContext* ctx, int64_t depth);

}  // namespace zem
