// The OV error table and the message texts of failed operations.

#include "ov/ov_errors.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ov/ov_memory.h"

namespace orv {

namespace {

// Turns failure codes into readable text. The table below pairs each OV code with an identifier
// and a message, and it has two readers: the engine, which gets it through ovErrorTable when the
// runtime's builtin table is built, and errorMessage, which looks rows up by code. errorMessage
// chooses its source by the range of the code: a fixed text for the initialization error, this
// table above 9999, the engine for the rest. The rows repeat the values and identifiers of the
// OVError enum by hand, so a new code has to be added in both places.
const zem::ErrorRecord kOvErrorTable[] = {
    {10000, "OV:exhaustedRsrc", "Exhausted resources"},
    {10001, "OV:plotOverflow", "Plot memory overflow"},
    {10002, "OV:tooSmallNameBuf", "Too small name buffer"},
    {10003, "OV:noMoreNameSlot", "No more name slot"},
    {10004, "OV:notEnoughMemForOV", "Too small OV buffer"},
    {10005, "OV:tooSmallUndoBuf", "Too small Undo buffer"},
    {10006, "OV:notEnoughMemForOVFile", "Not enough memory for decoding OV file"},
    {10007, "OV:circularMakeDep", "Circular make dependence"},
    {10008, "OV:tooManyVarInUndoBuf", "Too many variables for the Undo buffer"},
    {10009, "OV:varTooLargeForUndo", "Variable too large for the Undo buffer"},
    {10010, "OV:varNotFound", "Variable not found"},
    {10011, "OV:varDuplicate", "Variable already exists"},
    {10012, "OV:unexpectedStdVar", "Standard variable unexpected here"},
    {10013, "OV:syntaxError", "Syntax error in OV file"},
    {10014, "OV:unknownKeyword", "Unknown OV file keyword"},
    {10015, "OV:unknownUIOption", "Unknown userinterface option"},
    {10016, "OV:unexpectedChar", "Unexpected character in OV file"},
    {10017, "OV:emptyString", "Invalid empty string"},
    {10018, "OV:blockExpected", "Block of text expected"},
    {10019, "OV:unterminatedBlock", "Unterminated block of text"},
    {10020, "OV:stringExpected", "String expected"},
    {10021, "OV:charExpected", "Character expected"},
    {10022, "OV:unterminatedString", "Unterminated string"},
    {10023, "OV:badVarDecl", "Bad variable declaration"},
    {10024, "OV:badDef", "Bad definition"},
    {10025, "OV:badFunDef", "Bad function declaration"},
    {10026, "OV:missingFunDecl", "Missing function declaration"},
    {10027, "OV:badUse", "Bad \"use\" statement"},
    {10028, "OV:unterminatedOutArgs", "Unterminated list of output arguments"},
    {10029, "OV:unterminatedInArgs", "Unterminated list of input arguments"},
    {10030, "OV:unexpectedCharOutArgs", "Unexpected character in list of output arguments"},
    {10031, "OV:unbalancedParOutArgs", "Unbalanced parenthesis in list of output arguments"},
    {10032, "OV:unexpectedCharInArgs", "Unexpected character in list of input arguments"},
    {10033, "OV:missingEqualInFunDecl", "Missing '=' after list of output arguments"},
    {10034, "OV:badFunName", "Bad function name in function declaration"},
    {10035, "OV:varNameAsFunName", "Variable name used as function name"},
    {10036, "OV:unexpectedCharAfterFunDecl", "Unexpected character after function declaration"},
    {10037, "OV:invalidHandlerAsgn", "Invalid assignment in handler declaration"},
    {10038, "OV:missingListOfVar", "Missing list of variables"},
    {10039, "OV:unterminatedListOfVar", "Unterminated list of variables"},
    {10040, "OV:unexpectedCharInListOfVar", "Unexpected character in list of variables"},
    {10041, "OV:badFunBlock", "Bad block of source code"},
    {10042, "OV:undefElement", "Undefined element"},
    {10043, "OV:nonexistentInstance", "Nonexistent instance"},
    {10044, "OV:createFigureUnsupported", "Creating new figure not supported"},
    {10045, "OV:cannotCreateFigure", "Cannot create new figure"},
    {10046, "OV:invalidFigureId", "Invalid figure ID"},
    {10047, "OV:nonexistentUndoSet", "Nonexistent set of variables in the Undo buffer"},
    {10048, "OV:invalidMultipleDecl", "Invalid multiple declaration"},
    {10049, "OV:invalidDeclHere", "Declaration invalid here"},
    {10050, "OV:menuendMismatch", "\"endmenu\" not matching \"beginmenu\""},
    {10051, "OV:submenuendMismatch", "\"endsubmenu\" not matching \"beginsubmenu\""},
    {10052, "OV:nestedMenu", "Nested menus"},
    {10053, "OV:nestedSubmenu", "Nested submenus"},
    {10054, "OV:missingEndmenu", "Missing \"endmenu\""},
    {10055, "OV:missingEndsubmenu", "Missing \"endsubmenu\""},
    {10056, "OV:menuOutsideBeginmenu", "\"menu\" outside \"beginmenu\"/\"endmenu\""},
    {10057, "OV:extAfterFunctions", "\"extension\" after \"function\""},
    {10058, "OV:notOVD", "Not an OV data file"},
    {10059, "OV:cannotOpenLib", "Library file cannot be opened in place of OV file"},
    {10060, "OV:OVSrcNotAvailable", "OV file source code not available"},
    {10061, "OV:cannotUndo", "Cannot undo"},
    {10062, "OV:cannotRedo", "Cannot redo"},
    {10063, "OV:initInstanceFailed", "Instance initialization failed"},
    {0, nullptr, nullptr},
};

}  // namespace

// The rows are static, so the pointer stays valid for the whole run, and a reader finds the end by
// the closing row instead of a count.
const zem::ErrorRecord* ovErrorTable() { return kOvErrorTable; }
namespace {

// errorMessage returns a pointer to this buffer, so callers don't free it, and two results used in
// one expression would both show the later text.
char gMessage[256];  // 255 characters and the NUL

// Linear search by code; null for a code without a row, such as 10200, for which errorMessage then
// writes "Error 10200".
const char* ovTableMessage(int code) {
    // The loop ends on the null message, not on code 0, so a row without a message placed earlier
    // would hide the rows after it.
    for (const zem::ErrorRecord* r = kOvErrorTable; r->message != nullptr; ++r) {
        if (r->code == code) return r->message;
    }
    return nullptr;
}

}  // namespace

const char* errorMessage(OVMemory* memory, int code) {
    char* out = gMessage;
    const size_t size = sizeof gMessage;
    // Tested first because it needs no block: createOVMemory returns this code for a misaligned
    // block before an engine exists.
    if (code == zem::kErrInit) {
        std::snprintf(out, size, "%s", "Initialization error");
        return out;
    }
    if (code > 9999) {
        const char* text = ovTableMessage(code);
        // n is where the line suffix will start. Code 10013 gives "Syntax error in OV file", so n
        // is 23.
        int n = text ? std::snprintf(out, size, "%s", text) : std::snprintf(out, size, "Error %d", code);
        // A negative result is an output error; with 0 the suffix starts at the beginning of the
        // buffer.
        if (n < 0) n = 0;
        // Without a block the table text still stands, only without a line number: createOVMemory
        // answers 10004 with a null block.
        if (memory != nullptr) {
            const int64_t line = engineOf(memory)->errorLine;
            // snprintf returns the untruncated length, so this check keeps the write inside the
            // buffer and the subtraction below from wrapping.
            if (line > 0 && size_t(n) < size - 1) {
                std::snprintf(out + n, size - size_t(n), " (line %" PRId64 ")", line);
            }
        }
        return out;
    }
    // Codes up to 9999 have their texts in the engine, which is reached through the block.
    if (memory == nullptr) {
        std::snprintf(out, size, "ZEM error %d", code);
        return out;
    }
    // The engine's text: a pending message is committed as the last error
    // first; user errors and raised identifiers show the last error's text.
    // Cut at 251 characters.
    int64_t length = 0;
    zem::getErrorMessageText(engineOf(memory), code, 1, out, 252, &length);
    return out;
}

}  // namespace orv
