// The process-wide table of inline builtin handlers.

#include "engine/inline_ops.h"

#include <atomic>
#include <mutex>

#include "compiler/opcodes.h"

namespace zem {

namespace {

// Static storage starts these slots as null, so inlineOpHandler answers null for an opcode until a
// handler is installed for it.
std::atomic<InlineOpFn> gHandlers[kOpcodeCount];
std::atomic<RealVectorReductionFn> gVectorReduction{nullptr};

}  // namespace

void installInlineOps(const InlineOpEntry* entries, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        const int64_t op = entries[i].opcode;
        // The release store pairs with the acquire load in inlineOpHandler: a thread that sees the
        // pointer also sees what was written before it.
        if (op >= 0 && op < kOpcodeCount) gHandlers[op].store(entries[i].fn, std::memory_order_release);
    }
}

InlineOpFn inlineOpHandler(int64_t opcode) {
    if (opcode < 0 || opcode >= kOpcodeCount) return nullptr;
    return gHandlers[opcode].load(std::memory_order_acquire);
}

void installRealVectorReduction(RealVectorReductionFn fn) {
    gVectorReduction.store(fn, std::memory_order_release);
}

RealVectorReductionFn realVectorReduction() {
    return gVectorReduction.load(std::memory_order_acquire);
}

bool decodeInlineCounts(const CodeUnit* ip, int64_t* outNargin, int64_t* outNargout) {
    // The unsigned conversion turns a negative unit such as -1 into 65535, so the upper bound test
    // alone rejects it.
    const int64_t op = uint16_t(ip[0]);
    if (op >= kOpcodeCount) return false;
    const OpcodeInfo& info = kOpcodeInfo[op];
    if (info.io == kIoNone) return false;
    int64_t nargin = (info.io >> 4) & 15;
    int64_t nargout = info.io & 15;
    int64_t next = 1;
    // A nibble of 15 means the count is an operand: io 0xF1 takes nargin from ip[1] and fixes
    // nargout at 1. When both are open, nargin comes first.
    if (nargin == 15) nargin = ip[next++];
    if (nargout == 15) nargout = ip[next++];
    *outNargin = nargin;
    *outNargout = nargout;
    return true;
}

void installBuiltinModules() {
    static std::once_flag once;
    // Concurrent first callers wait here until the installation has finished.
    std::call_once(once, [] { installCoreModules(); });
}

}  // namespace zem
