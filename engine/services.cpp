// The services table at the start of every context: the engine's calling
// interface for libraries and hosts, one operation per fixed slot. Every
// slot holds its service once the context is created, except slot 75,
// which is reserved and holds null.

#include "builtins/io/fd.h"
#include "compiler/run.h"
#include "engine/calls.h"
#include "engine/engine.h"
#include "engine/interp.h"
#include "engine/options.h"
#include "engine/raise.h"
#include "engine/transfer.h"

namespace zem {

namespace {

// Fills a context's table of function pointers, through which code holding the context can reach
// engine operations by slot number. A small template erases each function's type so that different
// signatures fit one array, and the filling function clears the array, then stores one address per
// slot. No service is called while the table is built. The slot number and the real signature
// together form the contract: a caller has to convert the pointer back to the exact type before
// calling it.
template <typename F>
AnyFn fn(F* f) {
    // The cast accepts any function pointer, so changing a service's signature still compiles here
    // while callers using the old type break. F is deduced from the argument, so an overloaded
    // service name would not compile without choosing one overload first. Default arguments are
    // not part of the pointer type, so callers through a slot pass every argument.
    return reinterpret_cast<AnyFn>(f);
}

}  // namespace

// Requires a non-null ctx whose services storage already exists. Running it again rewrites the
// same addresses, discarding any entry replaced in between.
void fillServices(EngineContext* ctx) {
    AnyFn* s = ctx->services;
    // Must run before the assignments, since it would wipe them afterwards. A slot below
    // kServiceCount that has no assignment stays null.
    for (int i = 0; i < kServiceCount; ++i) s[i] = nullptr;
    s[0] = fn(&getEngineVersion);
    s[1] = fn(&getFunctionInfo);
    s[2] = fn(&scheduleFunctionCall);
    s[3] = fn(&findBuiltin);
    s[4] = fn(&getBuiltinRecord);
    s[5] = fn(&callBuiltin);
    s[6] = fn(&callFunctionByName);
    s[7] = fn(&compileTemporaryCode);
    s[8] = fn(&isSafeCode);
    s[9] = fn(&discardTemporaryCode);
    // Resets the error code and location but keeps the message blocks, so a last-error text
    // survives this call.
    s[10] = fn(&clearError);
    s[11] = fn(&runInterpreter);
    // Returns a code without raising it: 10 for an empty identifier, for example. The calling
    // library has to return that code itself.
    s[12] = fn(&raiseErrorById);
    s[13] = fn(&isInFunction);
    s[14] = fn(&pollAbort);
    s[15] = fn(&getStackDepth);
    s[16] = fn(&unwindFrames);
    s[17] = fn(&saveCodePosition);
    s[18] = fn(&restoreCodePosition);
    s[19] = fn(&findName);
    s[20] = fn(&internName);
    s[21] = fn(&getNameText);
    s[22] = fn(&checkArgSignature);
    s[23] = fn(&pushRealScalar);
    s[24] = fn(&pushInf);
    s[25] = fn(&pushNaN);
    s[26] = fn(&pushLogicalScalar);
    s[27] = fn(&pushComplexScalar);
    s[28] = fn(&pushEmptyMatrix);
    s[29] = fn(&pushVoid);
    s[30] = fn(&pushNamedArgMarker);
    s[31] = fn(&pushResumeMarker);
    s[32] = fn(&getResumeMarker);
    s[33] = fn(&pushNewMatrix);
    s[34] = fn(&pushNewArray);
    s[35] = fn(&pushNewSingleArray);
    s[36] = fn(&pushIntegerArray);
    s[37] = fn(&pushCharArray);
    s[38] = fn(&pushCharRow);
    s[39] = fn(&pushLogicalArray);
    s[40] = fn(&popDoubleMatrix);
    s[41] = fn(&popRealScalar);
    s[42] = fn(&popComplexScalar);
    s[43] = fn(&getIntegerScalar);
    s[44] = fn(&popIntegerScalar);
    s[45] = fn(&popBoolean);
    s[46] = fn(&popTruthValue);
    s[47] = fn(&getDoubleMatrix);
    s[48] = fn(&getRealScalar);
    s[49] = fn(&getBoolean);
    s[50] = fn(&getDims);
    s[51] = fn(&getDoubleArray);
    s[52] = fn(&getSingleArray);
    s[53] = fn(&getIntegerArray);
    s[54] = fn(&unifyNumericClass);
    s[55] = fn(&getElementwiseArgs);
    s[56] = fn(&makeTopReal);
    s[57] = fn(&makeTopComplex);
    s[58] = fn(&isChar);
    s[59] = fn(&isLogical);
    s[60] = fn(&isNull);
    s[61] = fn(&convertToFloat);
    s[62] = fn(&convertToInteger);
    s[63] = fn(&convertToLogical);
    s[64] = fn(&pushCString);
    s[65] = fn(&pushWideString);
    s[66] = fn(&pushCharBuffer);
    s[67] = fn(&widenTopToChars);
    // Holds the same address as slot 66, so both numbers must stay filled for callers using
    // either.
    s[68] = fn(&pushCharBuffer);
    s[69] = fn(&truncateTopCharBuffer);
    s[70] = fn(&pushByteBuffer);
    s[71] = fn(&decodeTopUtf8);
    s[72] = fn(&pushUtf8String);
    s[73] = fn(&popByteString);
    s[74] = fn(&getByteString);
    // Null already from the loop; the line keeps the number taken, so getByteStringInPlace stays
    // at 76.
    s[75] = nullptr;  // reserved
    s[76] = fn(&getByteStringInPlace);
    s[77] = fn(&encodeCharArg);
    s[78] = fn(&reserveScratch);
    s[79] = fn(&getFreeDataSpace);
    s[80] = fn(&dropValues);
    s[81] = fn(&rollValues);
    s[82] = fn(&reverseValues);
    s[83] = fn(&duplicateValues);
    s[84] = fn(&transposeTop);
    s[85] = fn(&packList);
    s[86] = fn(&pushNull);
    s[87] = fn(&pushEmptyList);
    s[88] = fn(&appendToList);
    s[89] = fn(&pushEmptyStruct);
    s[90] = fn(&appendNamedElement);
    s[91] = fn(&getListItems);
    s[92] = fn(&pushCellArray);
    s[93] = fn(&reshapeTop);
    s[94] = fn(&reshapeTopList);
    s[95] = fn(&listToStructArray);
    s[96] = fn(&isListOrCell);
    s[97] = fn(&isStruct);
    s[98] = fn(&isObject);
    s[99] = fn(&getCellDims);
    s[100] = fn(&getListItem);
    s[101] = fn(&getStructField);
    s[102] = fn(&expandList);
    s[103] = fn(&getFieldNameId);
    s[104] = fn(&countNamedArgs);
    s[105] = fn(&findNamedArg);
    s[106] = fn(&takeNamedRealArg);
    s[107] = fn(&takeNamedIntegerArg);
    s[108] = fn(&getValueRecordSize);
    s[109] = fn(&copyValueRecord);
    s[110] = fn(&pushValueRecord);
    s[111] = fn(&setOptions);
    s[112] = fn(&collectOptions);
    s[113] = fn(&pushOption);
    s[114] = fn(&popOptionalScalar);
    s[115] = fn(&getOptionScalar);
    s[116] = fn(&getOptionBoolean);
    s[117] = fn(&writeToFd);
    s[118] = fn(&writeWideTextToFd);
    s[119] = fn(&writeNumberToFd);
    s[120] = fn(&writeNewlineToFd);
    s[121] = fn(&setFdBuffering);
    s[122] = fn(&ioControlFd);
    s[123] = fn(&readFromFd);
    s[124] = fn(&reserveFdNumbers);
    s[125] = fn(&pushClassObject);
    s[126] = fn(&getClassObject);
    s[127] = fn(&callHook);
    s[128] = fn(&getNamedBlock);
    s[129] = fn(&getTransferOps);
    s[130] = fn(&getTransferSize);
    // The highest index written is 131, so kServiceCount must be at least 132. A service added as
    // slot 132 needs at least 133.
    s[131] = fn(&copyValuesOut);
}

}  // namespace zem
