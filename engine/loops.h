#pragma once
// For loops and switch matching. The loop instructions keep their state in
// values on the stack, never in variables:
//
//  - makevec builds a range value: a 1-by-2 {start, end} or 1-by-3
//    {start, step, end} row of one numeric class (an unsigned range may
//    carry a fourth element: it then runs downwards, the step element
//    holding the decrement in the type's modular arithmetic);
//  - getcount pushes the range's value at the current pass: at pass k a
//    real or complex double or single range gives start + k·step, with the
//    element count and the last element of the colon operator
//    (engine/real_range.h). A real double range gets, at its first pass,
//    its start and step, its count less 1, its last element and the pass
//    number appended as five more words, and the flags word
//    kBegunRangeFlags; the interpreter's own passes read them; single and complex ranges count their
//    passes in the flags word, above the low 7 flag bits, as getfor does;
//    an integer range advances its start element in place, exactly, in the
//    class's arithmetic;
//  - getfor keeps its iteration number in the flags word of the iterated
//    value's descriptor, above the low 7 flag bits (each getfor adds 128);
//  - jumpifdiff compares a case value with the switch value that stays on
//    the stack while the cases are tested.
//
// A loop instruction that finds its loop finished answers 29
// ("ZEM:indexOutOfRange") and pushes nothing; runLoopOpcode turns that into
// the jump by the instruction's operand.

#include <cstdint>

#include "engine/engine.h"
#include "engine/interp.h"

namespace zem {

// Iteration counter step in the flags word of a value iterated by getfor.
constexpr Word kForCounterStep = 128;
// The descriptor flag bits proper, below the counter.
constexpr Word kForFlagBits = kForCounterStep - 1;
// A real double range whose loop has begun: its flags word, and the words
// appended to {start, end} or {start, step, end} at the first pass, all
// doubles: the start, the step, the element count less 1 (+inf for a range
// without end), the last element, and the number of the next pass.
constexpr Word kBegunRangeFlags = kForCounterStep;
constexpr Word kBegunRangeExtraWords = 5;

// makevec: the top `count` scalars (2 or 3) become one range value.
// Their classes are unified first (46 becomes 47); unless all are real
// double scalars each must have exactly one element (else 105).
int makeRangeValue(EngineContext* ctx, int64_t count);

// getcount: pushes the current value of the range on top and advances it;
// 29 when the range is exhausted (nothing pushed), 46 for a value that is
// no range.
int nextRangeValue(EngineContext* ctx);

// discardcount: replaces the range on top by the value its loop variable
// has after running the whole loop (the range's last element); the void
// value when the loop would not run at all (so that the setvar that
// follows leaves the variable alone). 501 when the abort callback stops a
// very long range of another class.
int discardRange(EngineContext* ctx);

// getfor: advances the counter of the value on top and pushes its current
// column (element of a list); 29 when done, 47 for a value that cannot be
// iterated.
int nextColumn(EngineContext* ctx);

// jumpifdiff: tests the case value on top against the switch value below
// it; the case value is consumed, the switch value stays. *outMatch is 1
// when the case matches.
int matchSwitchCase(EngineContext* ctx, uint8_t* outMatch);

// The interpreter's entry for opcodes 337 to 341 at ip: runs the
// instruction and gives the instruction to continue with (the jump target
// when a loop is finished or a case does not match).
int runLoopOpcode(EngineContext* ctx, const CodeUnit* ip, const CodeUnit** outNext);

}  // namespace zem
