#pragma once
// Variables: local slots of call frames, their binding to global and
// persistent variables (function-table entries of kind 1), the `clear`
// command, and variable references that let an access chain such as
// a.b{2}.c(3) = x work inside the variable's heap block.
//
// A slot word holds the VariableHeap data index of the variable's block or
// -1 when unset. A variable block is a stored value record:
//   {flags, data words, third word, name id 0, data...}.
// A slot bound by `global`/`persistent` holds a binding record instead:
//   {8, 7, 0, 0, | 0, 1, function-table index, 0, 0, 0, slot}
// and every access through it uses the value word (code word) of that
// function-table entry.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Data words of a VariableReference (descriptor {8, 7, 0}).
enum VarRefWord : int64_t {
    kRefSetFlag,       // 0 reading (pushvarrefget), 1 writing (pushvarrefset)
    kRefConstant,      // always 2
    kRefSlotLocation,  // word offset from descriptorBase of the slot word (or
                       // of the code word of a global's entry)
    kRefBlock,         // heap data index of the variable's block
    kRefOffset,        // word offset in the block of the designated record
    kRefCreated,       // 1: the designated value is the reference's placeholder
    kRefSlot,          // slot number, for detailed messages
    kRefWords          // 7
};

constexpr int64_t kBindingWords = 11;   // words of a binding record
constexpr int64_t kRecordHeaderWords = 4;

// --- slot access (shared with frames, indexing and field steps) ----------

// The slot word of slot n in the frame that findSlotFrame (engine/interp.h)
// chooses, or null when there is no frame or n is not below its local count.
Word* localSlotWord(EngineContext* ctx, int64_t slot);
// True when the heap block at dataIndex is a binding record.
bool isBindingRecord(EngineContext* ctx, int64_t dataIndex);
// The word that holds the variable's value index: the slot word itself, or,
// for a bound slot, the code word of the global's entry. Null as above (or
// when a binding names an entry that is not a variable entry).
Word* variableTargetWord(EngineContext* ctx, int64_t slot);
// Converts between a word address inside the block and the reference's
// slot-location word (a word offset from descriptorBase).
Word slotLocationOf(EngineContext* ctx, const Word* target);

// Pushes the VariableReference of a variable whose value index word is at
// target (a slot word or a global's code word), designating its whole
// block; the caller has checked the room for one value of kRefWords words.
inline void pushReferenceTo(EngineContext* ctx, Word* target, Word forWriting, Word created,
                            int64_t slot) {
    Word* data = ctx->dataBase + ctx->dataTop;
    data[kRefSetFlag] = forWriting;
    data[kRefConstant] = 2;
    data[kRefSlotLocation] = slotLocationOf(ctx, target);
    data[kRefBlock] = *target;
    data[kRefOffset] = 0;
    data[kRefCreated] = created;
    data[kRefSlot] = slot;
    ctx->dataTop += kRefWords;
    Word* d = ctx->descriptorBase + ctx->descriptorTop;
    d[0] = kFlagVarRef;
    d[1] = kRefWords;
    d[2] = 0;
    ctx->descriptorTop += 3;
}
Word* slotLocationTarget(EngineContext* ctx, Word location);

// --- opcodes ----------------------------------------------------------------

// getvar: pushes a copy of the variable. 120 unset, 2/4 no room (detailed).
int getVariable(EngineContext* ctx, int64_t slot);
// setvar: pops the top into the variable. A void value is dropped; a value
// sequence must hold exactly one value (else 129). The new block is
// allocated before the old one is freed: on 5 the variable keeps its value.
int setVariable(EngineContext* ctx, int64_t slot);
// clearop: frees the variable (and a bound global's value). Never fails.
void clearVariable(EngineContext* ctx, int64_t slot);
// clear: with no arguments every slot; else names (char arrays), or a
// single "-f..." argument that drops the code of every function (400 inside
// a function). Pops its arguments.
int clearVariables(EngineContext* ctx, int64_t argumentCount);
// global / persistent: binds the slot to the entry {1, name, value, owner}
// (owner -1 for a global, the declaring function's index for a persistent
// variable). A fresh variable gets the value []. 12 when no such entry.
int declareGlobal(EngineContext* ctx, int64_t slot, int64_t owner);
// isdefined: pushes a logical scalar.
int isVariableDefined(EngineContext* ctx, int64_t slot);
// inc / dec: adds delta to every element (real parts) of a double variable.
int increment(EngineContext* ctx, int64_t slot, double delta);
// pushvarrefget (forWriting 0) / pushvarrefset (1).
int pushVariableReference(EngineContext* ctx, int64_t slot, uint8_t forWriting);
// getvarfromref: replaces a reference (or a pending named access) on top by
// the value it designates; other values stay.
int resolveTopReference(EngineContext* ctx);
// setvarfromref: stores the value below the reference on top into what the
// reference designates; pops both.
int setFromReference(EngineContext* ctx);

// The value record a reference at depth designates (null when the value is
// not a reference or its block is gone); also used by the indexing steps.
Word* referencedRecord(EngineContext* ctx, int64_t depth);

}  // namespace zem
