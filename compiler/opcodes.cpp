// Operations on the instruction-set tables: their consistency check,
// instruction lengths and opcode names.

#include "compiler/opcodes.h"

#include <cstring>

namespace zem {

namespace {

// Length of a NUL-padded name field of the given size.
int64_t fieldLength(const char* field, int64_t size) {
    // The size bounds the scan because a name that fills its field has no NUL to stop at.
    int64_t n = 0;
    while (n < size && field[n] != '\0') ++n;
    return n;
}

bool fieldEquals(const char* field, int64_t size, const char* text, int64_t length) {
    // The length test must come first: once it passes, length is at most size, so memcmp stays
    // inside the field. Text longer than the field can never match, and the text itself needs no
    // NUL.
    return fieldLength(field, size) == length && std::memcmp(field, text, size_t(length)) == 0;
}

}  // namespace

int checkOpcodeTables(const OpcodeInfo* info, const InlineBuiltinRecord* builtins) {
    for (int i = 0; i < kOpcodeCount; ++i) {
        const OpcodeInfo& r = info[i];
        // Other functions index the table directly by opcode, so a record out of place would
        // describe the wrong instruction.
        if (int16_t(r.opcode) != i) return kErrInit;
        if (r.kind == kOperandNone ? r.count > 0 : r.count == 0) return kErrInit;
    }
    for (const InlineBuiltinRecord* b = builtins; b->opcode != kInlineBuiltinEnd; ++b) {
        int16_t opcode = int16_t(b->opcode);
        // A record must name an engine opcode; anything else cannot be
        // described by the property table.
        if (opcode < 0 || opcode >= kOpcodeCount) return kErrInit;
        const OpcodeInfo& r = info[opcode];
        // Opcodes that are not builtin-like carry no argument counts in io, so there is nothing to
        // compare.
        if (r.io == kIoNone) continue;
        bool variableIn = isVariableSpec(b->narginSpec);
        bool variableOut = isVariableSpec(b->nargoutSpec);
        // io packs both counts: 2 inputs and 1 output are stored as 33, and 33 >> 4 gives 2 while
        // 33 & 15 gives 1. A variable spec has no single count to compare, so that side is passed
        // over.
        if (!variableIn && b->narginSpec != (r.io >> 4)) return kErrInit;
        if (!variableOut && b->nargoutSpec != (r.io & 15)) return kErrInit;
        // Each variable spec puts one count into the instruction, so a builtin variable on both
        // sides needs exactly 2 operands. With both sides fixed the operand count is not
        // constrained here.
        int operands = int(variableIn) + int(variableOut);
        if (operands != 0 && operands != r.count) return kErrInit;
    }
    return 0;
}

int checkOpcodeTables() { return checkOpcodeTables(kOpcodeInfo, kInlineBuiltins); }

int64_t getInstructionLength(const int16_t* instruction) {
    int64_t opcode = instruction[0];
    // This test and the next keep the index below inside kOpcodeInfo, which covers only opcodes 0
    // to 359.
    if (opcode >= kFirstNativeOpcode) return kNativeCallLength;
    // A length of 1 lets a caller stepping through code still advance past a negative unit.
    if (opcode < 0) return 1;
    const OpcodeInfo& r = kOpcodeInfo[opcode];
    int64_t c = r.count;
    // Counts are read as unsigned units: the same for every well-formed
    // count, and never a length below 1 for a corrupted one.
    switch (r.kind) {
    case kOperandShort:
        return c + 1;
    case kOperandWord:
    case kOperandInt64:
    case kOperandDouble:
        return 4 * c + 1;
    case kOperandInt32:
        return 2 * c + 1;
    case kOperandText8:
        // The count gives bytes, packed two to a unit and rounded up: 5 bytes take 3 units, plus
        // opcode and count, 5 units in all.
        return (int64_t(uint16_t(instruction[1])) + 1) / 2 + 2;
    case kOperandText16:
        return int64_t(uint16_t(instruction[1])) + 2;
    case kOperandBytes: {
        // The low unit comes first: units 1 and 1 mean 65537 bytes, which gives a length of 32772.
        int64_t n = int64_t(uint16_t(instruction[1])) + 65536 * int64_t(uint16_t(instruction[2]));
        return (n + 1) / 2 + 3;
    }
    default:
        return 1;
    }
}

void getOpcodeName(EngineContext* ctx, int64_t opcode, uint8_t operatorForm, char destination[32]) {
    const char* name = nullptr;
    int64_t length = 0;
    // Several names may share an opcode, so the scan stops at the first record and table order
    // decides which name is shown.
    for (int i = 0; i < kInlineBuiltinCount; ++i) {
        if (kInlineBuiltins[i].opcode == opcode) {
            name = kInlineBuiltins[i].name;
            length = fieldLength(name, sizeof(kInlineBuiltins[i].name));
            break;
        }
    }
    if (name == nullptr && opcode >= kFirstNativeOpcode && ctx != nullptr) {
        const BuiltinRecord* record = getBuiltinRecord(ctx, opcode - kFirstNativeOpcode);
        if (record != nullptr) {
            name = record->name;
            length = fieldLength(name, sizeof(record->name));
        }
    }
    std::memset(destination, 0, 32);
    if (name == nullptr) return;
    if (operatorForm) {
        for (int i = 0; i < kOperatorCount; ++i) {
            const OperatorRecord& op = kOperators[i];
            if (fieldEquals(op.name, sizeof(op.name), name, length)) {
                name = op.symbol;
                length = fieldLength(name, sizeof(op.symbol));
                // Stopping here matters, since name now points to the symbol and must not be
                // compared with further operator names.
                break;
            }
        }
    }
    // The earlier memset supplies the padding. A name of 32 characters or more would leave no NUL,
    // so the destination must be read with a bound of 32.
    std::memcpy(destination, name, size_t(length < 32 ? length : 32));
}

const InlineBuiltinRecord* findInlineBuiltin(const char* text, int64_t length) {
    for (int i = 0; i < kInlineBuiltinCount; ++i) {
        const InlineBuiltinRecord& r = kInlineBuiltins[i];
        // The result points into the static table, so the caller must not free it. The end record
        // lies outside the loop and cannot match an empty text.
        if (fieldEquals(r.name, sizeof(r.name), text, length)) return &r;
    }
    return nullptr;
}

int findOpcodeByName(const char* name, int64_t length) {
    for (int i = 0; i < kOpcodeCount; ++i) {
        const char* candidate = kOpcodeNames[i];
        // Comparing lengths first keeps memcmp within the candidate. Names match exactly as
        // stored, including a leading '-' as in "-pushreal".
        if (int64_t(std::strlen(candidate)) == length &&
            std::memcmp(candidate, name, size_t(length)) == 0) {
            return i;
        }
    }
    return -1;
}

const char* enumerateBuiltinName(EngineContext* ctx, int64_t n, const char** outLibrary,
                                 uint8_t* outSafe) {
    if (outLibrary) *outLibrary = "ZEM";
    if (outSafe) *outSafe = 1;
    if (n < 0) return nullptr;
    if (n < kInlineBuiltinCount) return kInlineBuiltins[n].name;
    // From here n counts callable records in the registered tables: 282 becomes 0, the first of
    // them. ctx is not touched for smaller values.
    n -= kInlineBuiltinCount;
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& table = ctx->tableList[t];
        if (outLibrary) *outLibrary = "ZEM";
        for (int64_t i = 0; i < table.recordCount; ++i) {
            const char* name = table.table[i].name;
            char first = name[0];
            if (first == '@' || first == '!') {
                if (outLibrary) {
                    *outLibrary = name + 1;
                    if (outSafe) *outSafe = first == '!' ? 1 : 0;
                }
                continue;
            }
            bool callable = first == '_' || (first >= 'a' && first <= 'z') ||
                            (first >= 'A' && first <= 'Z');
            if (!callable) continue;
            // Testing before decrementing makes n the number of callable records still to skip.
            if (n == 0) return name;
            --n;
        }
    }
    return nullptr;
}

bool isDiscardableCode(const int16_t* code, int64_t length) {
    int64_t at = 0;
    while (at < length) {
        int16_t opcode = code[at];
        // Native calls are rejected here, before their opcode could index past the property table.
        if (opcode < 0 || opcode >= kOpcodeCount) return false;
        if (!(kOpcodeInfo[opcode].flags & kOpcodeNoSideEffect)) return false;
        // The step is at least 1, so the loop always ends. The range must start on an instruction
        // boundary, or operands would be read as opcodes.
        at += getInstructionLength(code + at);
    }
    // An empty range also ends up here and counts as discardable.
    return true;
}

}  // namespace zem
