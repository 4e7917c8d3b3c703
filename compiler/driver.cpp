// The compiler driver: parse, generate and optimise one text, and the
// registration of the compiler with the function table and the services.

#include <cstring>

#include "compiler/codegen.h"
#include "compiler/expr.h"
#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "compiler/parser.h"
#include "compiler/run.h"
#include "compiler/sources.h"

namespace zem {

// Turns one text into code units in stages over shared buffers: parseStatements writes statement
// records, generateCode turns them into code, and optimiseJumps reworks the jumps when the
// optimisation level is above 1. The free parts of the data and descriptor stacks serve as work
// space without either top being moved here, so the records and scratch mean nothing once a
// compile has returned. compileFunction only lends the data stack area; compileWithRecordArea does
// the work for table functions, fragments and code values alike. installCompiler hands
// compileTableFunction to the function table as its entry point.
int compileFunction(EngineContext* ctx, int64_t library, const char* text, int64_t length,
                    uint8_t stopAtHeader, int16_t* code, int64_t capacity,
                    int64_t* outCodeLength, char* names, int64_t* nameCount,
                    int64_t nameCapacity, int64_t functionIndex, int64_t firstLine,
                    int64_t nargout, int64_t* outValueCount, uint8_t keepAns,
                    uint8_t lateBinding, uint8_t skipDefinitions) {
    return compileWithRecordArea(ctx, library, text, length, stopAtHeader, code, capacity,
                                 outCodeLength, names, nameCount, nameCapacity, functionIndex,
                                 firstLine, nargout, outValueCount, keepAns, lateBinding,
                                 skipDefinitions, ctx->dataBase + ctx->dataTop,
                                 ctx->dataCapacity - ctx->dataTop);
}

// The function index picks the layout: a fragment has no header and its code begins at unit 0, a
// code value gets its header here, and any other index takes its header from parseStatements.
// *outCodeLength is written only when 0 is answered, while the code buffer may already hold
// partial output after a failure.
int compileWithRecordArea(EngineContext* ctx, int64_t library, const char* text, int64_t length,
                          uint8_t stopAtHeader, int16_t* code, int64_t capacity,
                          int64_t* outCodeLength, char* names, int64_t* nameCount,
                          int64_t nameCapacity, int64_t functionIndex, int64_t firstLine,
                          int64_t nargout, int64_t* outValueCount, uint8_t keepAns,
                          uint8_t lateBinding, uint8_t skipDefinitions, Word* records,
                          int64_t recordCapacity) {
    ctx->errorLocation[0] = '\0';
    if (code == nullptr || capacity < kCodeHeaderUnits) return kErrCodeOverflow;
    if (capacity > kMaxCompilationUnits) capacity = kMaxCompilationUnits;
    if (length < 0) length = text != nullptr ? int64_t(std::strlen(text)) : 0;

    // 2. A code value starts with its fixed header.
    int64_t codeLength = 0;
    // The header has to be in place before parsing: the parser is handed it, and the define flag
    // tested further down is read back from it. For the other kinds codeLength stays 0 until
    // parsing is done.
    if (functionIndex == kCodeValueIndex) {
        code[kHeaderFlags] = kCodeNoNames;
        code[kHeaderVariableCount] = 0;
        code[kHeaderNargin] = 0;
        code[kHeaderNargout] = int16_t(nargout);
        code[kHeaderLine] = int16_t(firstLine);
        codeLength = kCodeHeaderUnits;
    }

    // 3. Statement records (normally in the free part of the data stack).
    if (records == nullptr || recordCapacity < 0) return kErrDataOverflow;
    int64_t recordWords = 0;
    int64_t headerLength = 0;
    const bool fragment = functionIndex == kCodeFragment || functionIndex == kCodeValueIndex;
    int64_t fragmentCount = nameCount != nullptr ? *nameCount : 0;
    CodeHeader* header = reinterpret_cast<CodeHeader*>(code);
    int rc = parseStatements(ctx, records, recordCapacity, &recordWords, text, length,
                             stopAtHeader, header, capacity, &headerLength,
                             fragment ? names : nullptr, fragment ? &fragmentCount : nullptr,
                             fragment ? nameCapacity : 0, functionIndex, skipDefinitions,
                             firstLine);
    // Copied back before the error check, so after a failed parse the caller's count is whatever
    // the parser left and not the old one.
    if (fragment && nameCount != nullptr) *nameCount = fragmentCount;
    if (rc != 0) return rc;

    // 4. The local variables.
    const char* localNames = nullptr;
    int64_t localCount = 0;
    uint8_t expressionFunction = 0;
    if (fragment) {
        localNames = names;
        localCount = names != nullptr ? fragmentCount : 0;
        if (functionIndex == kCodeValueIndex && (code[kHeaderFlags] & kCodeDefine)) {
            expressionFunction = 1;
        }
    } else {
        codeLength = headerLength;
        localCount = header->variableCount;
        if ((header->flags & kCodeNoNames) == 0) {
            // The names lie behind the header units and one more unit per argument; with nargin 2
            // they start at code + kCodeHeaderUnits + 2.
            localNames = reinterpret_cast<const char*>(code + kCodeHeaderUnits + header->nargin);
        } else {
            localCount = 0;
        }
        expressionFunction = (header->flags & kCodeDefine) != 0;
    }
    if (codeLength > capacity) return kErrCodeOverflow;
    // Header units are data, so the jump pass must start behind them or it would read them as
    // opcodes.
    const int64_t codeStart = functionIndex == kCodeFragment ? 0 : codeLength;

    // 5. Generation with the free part of the descriptor stack as scratch.
    Word* scratch = ctx->descriptorBase + ctx->descriptorTop;
    const int64_t scratchCapacity = ctx->descriptorCapacity - ctx->descriptorTop;
    // An expression function is generated for one value, whatever nargout the caller passed.
    rc = generateCode(ctx, library, records, recordWords, scratch, scratchCapacity, code,
                      capacity, &codeLength, functionIndex, expressionFunction,
                      expressionFunction ? 1 : nargout, outValueCount, localNames, localCount,
                      functionIndex == kCodeValueIndex, keepAns, lateBinding);
    if (rc != 0) return rc;

    // 6. Jumps.
    if (ctx->optimizationLevel > 1) {
        optimiseJumps(code + codeStart, codeLength - codeStart, ctx->optimizationLevel > 2);
    }

    // 7. Done: no error location left behind.
    ctx->errorFunction = -1;
    // The early returns above skip this reset, so a location recorded by a failed stage survives
    // for the caller to report.
    ctx->errorLine = 0;
    ctx->errorFlag = 0;
    *outCodeLength = codeLength;
    return 0;
}

// Adapts the function table's unsigned code buffer to compileFunction. No name table is passed,
// nargout is 0, late binding is on and keepAns is off.
int compileTableFunction(EngineContext* ctx, int64_t library, const char* text, int64_t length,
                         uint8_t allowHeaders, uint16_t* code, int64_t capacity,
                         int64_t* outCodeLength, int64_t functionIndex, int64_t firstLine) {
    return compileFunction(ctx, library, text, length, allowHeaders,
                           reinterpret_cast<int16_t*>(code), capacity, outCodeLength, nullptr,
                           nullptr, 0, functionIndex, firstLine, 0, nullptr, 0, 1, 0);
}

void installCompiler(EngineContext* ctx) {
    (void)ctx;
    setFunctionCompiler(&compileTableFunction, &getFunctionSource);
}

}  // namespace zem
