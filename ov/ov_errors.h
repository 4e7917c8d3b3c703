#pragma once
// Error codes of the OV runtime, 10000 to 10063: the OV error table that the
// runtime publishes to the engine ("+errmsgtable" in its "!Orvaline"
// library), and the message texts shown for a failed operation.

#include "engine/raise.h"

namespace orv {

struct OVMemory;

enum OVError : int {
    kOvExhaustedRsrc = 10000,  // "OV:exhaustedRsrc"
    kOvPlotOverflow = 10001,  // "OV:plotOverflow"
    kOvTooSmallNameBuf = 10002,  // "OV:tooSmallNameBuf"
    kOvNoMoreNameSlot = 10003,  // "OV:noMoreNameSlot"
    kOvNotEnoughMemForOV = 10004,  // "OV:notEnoughMemForOV"
    kOvTooSmallUndoBuf = 10005,  // "OV:tooSmallUndoBuf"
    kOvNotEnoughMemForOVFile = 10006,  // "OV:notEnoughMemForOVFile"
    kOvCircularMakeDep = 10007,  // "OV:circularMakeDep"
    kOvTooManyVarInUndoBuf = 10008,  // "OV:tooManyVarInUndoBuf"
    kOvVarTooLargeForUndo = 10009,  // "OV:varTooLargeForUndo"
    kOvVarNotFound = 10010,  // "OV:varNotFound"
    kOvVarDuplicate = 10011,  // "OV:varDuplicate"
    kOvUnexpectedStdVar = 10012,  // "OV:unexpectedStdVar"
    kOvSyntaxError = 10013,  // "OV:syntaxError"
    kOvUnknownKeyword = 10014,  // "OV:unknownKeyword"
    kOvUnknownUIOption = 10015,  // "OV:unknownUIOption"
    kOvUnexpectedChar = 10016,  // "OV:unexpectedChar"
    kOvEmptyString = 10017,  // "OV:emptyString"
    kOvBlockExpected = 10018,  // "OV:blockExpected"
    kOvUnterminatedBlock = 10019,  // "OV:unterminatedBlock"
    kOvStringExpected = 10020,  // "OV:stringExpected"
    kOvCharExpected = 10021,  // "OV:charExpected"
    kOvUnterminatedString = 10022,  // "OV:unterminatedString"
    kOvBadVarDecl = 10023,  // "OV:badVarDecl"
    kOvBadDef = 10024,  // "OV:badDef"
    kOvBadFunDef = 10025,  // "OV:badFunDef"
    kOvMissingFunDecl = 10026,  // "OV:missingFunDecl"
    kOvBadUse = 10027,  // "OV:badUse"
    kOvUnterminatedOutArgs = 10028,  // "OV:unterminatedOutArgs"
    kOvUnterminatedInArgs = 10029,  // "OV:unterminatedInArgs"
    kOvUnexpectedCharOutArgs = 10030,  // "OV:unexpectedCharOutArgs"
    kOvUnbalancedParOutArgs = 10031,  // "OV:unbalancedParOutArgs"
    kOvUnexpectedCharInArgs = 10032,  // "OV:unexpectedCharInArgs"
    kOvMissingEqualInFunDecl = 10033,  // "OV:missingEqualInFunDecl"
    kOvBadFunName = 10034,  // "OV:badFunName"
    kOvVarNameAsFunName = 10035,  // "OV:varNameAsFunName"
    kOvUnexpectedCharAfterFunDecl = 10036,  // "OV:unexpectedCharAfterFunDecl"
    kOvInvalidHandlerAsgn = 10037,  // "OV:invalidHandlerAsgn"
    kOvMissingListOfVar = 10038,  // "OV:missingListOfVar"
    kOvUnterminatedListOfVar = 10039,  // "OV:unterminatedListOfVar"
    kOvUnexpectedCharInListOfVar = 10040,  // "OV:unexpectedCharInListOfVar"
    kOvBadFunBlock = 10041,  // "OV:badFunBlock"
    kOvUndefElement = 10042,  // "OV:undefElement"
    kOvNonexistentInstance = 10043,  // "OV:nonexistentInstance"
    kOvCreateFigureUnsupported = 10044,  // "OV:createFigureUnsupported"
    kOvCannotCreateFigure = 10045,  // "OV:cannotCreateFigure"
    kOvInvalidFigureId = 10046,  // "OV:invalidFigureId"
    kOvNonexistentUndoSet = 10047,  // "OV:nonexistentUndoSet"
    kOvInvalidMultipleDecl = 10048,  // "OV:invalidMultipleDecl"
    kOvInvalidDeclHere = 10049,  // "OV:invalidDeclHere"
    kOvMenuendMismatch = 10050,  // "OV:menuendMismatch"
    kOvSubmenuendMismatch = 10051,  // "OV:submenuendMismatch"
    kOvNestedMenu = 10052,  // "OV:nestedMenu"
    kOvNestedSubmenu = 10053,  // "OV:nestedSubmenu"
    kOvMissingEndmenu = 10054,  // "OV:missingEndmenu"
    kOvMissingEndsubmenu = 10055,  // "OV:missingEndsubmenu"
    kOvMenuOutsideBeginmenu = 10056,  // "OV:menuOutsideBeginmenu"
    kOvExtAfterFunctions = 10057,  // "OV:extAfterFunctions"
    kOvNotOVD = 10058,  // "OV:notOVD"
    kOvCannotOpenLib = 10059,  // "OV:cannotOpenLib"
    kOvOVSrcNotAvailable = 10060,  // "OV:OVSrcNotAvailable"
    kOvCannotUndo = 10061,  // "OV:cannotUndo"
    kOvCannotRedo = 10062,  // "OV:cannotRedo"
    kOvInitInstanceFailed = 10063,  // "OV:initInstanceFailed"
};

// Internal answers that are never reported as errors.
constexpr int kOvCancelled = 402;   // cancelled, or a handler is already running
constexpr int kOvNothingToDo = 10200;
constexpr int kOvNotNow = 10201;
constexpr int kOvMouseMoveDropped = 10202;

// The OV error table, ended by a row with code 0 and no texts.
const zem::ErrorRecord* ovErrorTable();

// The text shown for a failed operation, in one static buffer of 255
// characters that the next call overwrites. 600: "Initialization error";
// codes above 9999: the OV table message or "Error <code>", then
// " (line <n>)" while the engine's error line is positive; other codes with
// a block: the engine's message (a pending message is committed first);
// without a block: "ZEM error <code>".
const char* errorMessage(OVMemory* memory, int code);

}  // namespace orv
