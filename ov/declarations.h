#pragma once
// Compiled declarations: what the OV-file compiler makes of the OV file (or
// script) of each instance, one section of records per instance in the
// declarations area of OVMemory.
//
// The area is an array of int64 words, declUsed of them in use. Records
// follow each other without gaps: word 0 the kind, word 1 the length in
// words counting these two, then the payload. A section runs from its
// header (kind 1) up to the next header or declUsed. Records hold only word
// offsets and ids, never addresses, so they survive a move of the block.
//
// Text field: {byte count n; n bytes; NUL; zero bytes to the next word},
// 1 + (n + 8) / 8 words. Handler payload: {nin, nout, nout output ids,
// nin input ids, the value record of the compiled call}.
//
// Positions ("cursors") are word indexes into the area. Addresses returned
// by the accessors are valid only until the next call that may grow the
// block.

#include <cstdint>

#include "ov/ov_memory.h"

namespace orv {

enum DeclKind : int64_t {
    kDeclHeader = 1,
    kDeclTitle = 2,
    kDeclVersion = 3,
    kDeclHelp = 5,
    kDeclPath = 6,
    kDeclUserInterface = 7,
    kDeclInit = 8,
    kDeclRestore = 9,
    kDeclBeforeDump = 10,
    kDeclTerminate = 11,
    kDeclInput = 12,
    kDeclOutput = 13,
    kDeclDocOpen = 14,
    kDeclDocSave = 15,
    kDeclBeginLanguage = 16,
    kDeclLanguageAgain = 17,
    kDeclEndLanguage = 18,
    kDeclImport = 19,
    kDeclExport = 20,
    kDeclMake = 21,
    kDeclPublicHandler = 22,
    kDeclHeaderText = 23,
    kDeclMenu = 24,
    kDeclBeginMenu = 25,
    kDeclEndMenu = 26,
    kDeclBeginSubmenu = 27,
    kDeclEndSubmenu = 28,
    kDeclFigure = 29,
    kDeclSeparator = 30,
    kDeclMouseDown = 31,
    kDeclMouseDrag = 32,
    kDeclMouseDragCont = 33,
    kDeclMouseUp = 34,
    kDeclMouseDoubleClick = 35,
    kDeclMouseOver = 36,
    kDeclMouseOut = 37,
    kDeclMouseScroll = 38,
    kDeclDragIn = 39,
    kDeclDragOut = 40,
    kDeclDraw = 41,
    kDeclFigHandler = 42,
    kDeclResize = 43,
    kDeclWatch = 44,
    kDeclKeyDown = 45,
    kDeclIdle = 46,
    kDeclDefine = 47,
    kDeclEmbeddedFile = 48,
    kDeclKeptSource = 49,
    kDeclData = 50,
    kDeclUse = 51,
    kDeclExtension = 52,
    kDeclScript = 53,
    // Pseudo-kind of findDeclaration: init handlers (kind 8) inside the
    // active language blocks.
    kDeclLanguageInit = 54,
};

constexpr int64_t kDeclHeaderWords = 8;  // {1, 8, instance id, library index, 32-byte name}
constexpr int64_t kDeclNameBytes = 32;

// The area as words, and its capacity in words.
inline int64_t* declWords(OVMemory* m) { return reinterpret_cast<int64_t*>(declArea(m)); }
inline int64_t declCapacity(const OVMemory* m) { return m->declAreaSize / 8; }

// Words of a text field of n bytes: 1 + floor((n + 8) / 8).
constexpr int64_t declTextWords(int64_t n) { return 1 + (n + 8) / 8; }

// ---------------------------------------------------------------------------
// Writing. Every write checks the capacity first and answers 10006
// ("Not enough memory for decoding OV file") when the words do not fit;
// nothing is written then. Records are appended at declUsed; the append
// functions extend the LAST record of the area (the one at pos), growing its
// length word.

// Appends a section header {1, 8, instanceId, libraryIndex, name} (name cut
// to 31 bytes, NUL-terminated; null or length 0 for none). length < 0: name
// is NUL-terminated.
int appendDeclHeader(OVMemory* m, int64_t instanceId, int64_t libraryIndex, const char* name,
                     int64_t length, int64_t* outPos);
// Appends an empty record {kind, 2}; *outPos its position.
int beginDeclRecord(OVMemory* m, int64_t kind, int64_t* outPos);
// Extends the last record (at pos) by one word / by words / by a text field.
int appendDeclWord(OVMemory* m, int64_t pos, int64_t value);
int appendDeclWords(OVMemory* m, int64_t pos, const int64_t* words, int64_t count);
int appendDeclText(OVMemory* m, int64_t pos, const char* text, int64_t n);
// A whole record of one text field: {kind, length, text field}.
int appendDeclTextRecord(OVMemory* m, int64_t kind, const char* text, int64_t n,
                         int64_t* outPos);
// Extends the last record by a handler payload {nin, nout, outputs,
// inputs, code words} (code: the value record of the compiled call).
int appendDeclHandler(OVMemory* m, int64_t pos, int64_t nin, int64_t nout, const int64_t* outputs,
                      const int64_t* inputs, const int64_t* code, int64_t codeWords);
// A kept-source record (kind 49): {block start, block length, block line,
// n, n bytes, NUL, zero bytes to the next word}; a null text reserves n
// zero bytes for the caller to fill.
int appendDeclKeptSource(OVMemory* m, int64_t blockStart, int64_t blockLength, int64_t blockLine,
                         const char* text, int64_t n, int64_t* outPos);
// Removes every record from pos on (a compilation that failed removes the
// section it was writing).
void truncateDeclarations(OVMemory* m, int64_t pos);

// ---------------------------------------------------------------------------
// Reading

struct DeclText {
    int64_t length;  // bytes
    int64_t words;   // words of the field
    const char* bytes;  // NUL-terminated; valid until the block moves
};
// The text field at word position pos.
DeclText readDeclText(OVMemory* m, int64_t pos);

// Positions of the parts of a handler payload that starts at word pos.
struct HandlerPayload {
    int64_t nin;
    int64_t nout;
    int64_t outputs;  // word position of the first output id
    int64_t inputs;   // word position of the first input id
    int64_t code;     // word position of the value record of the compiled call
};
HandlerPayload readHandlerPayload(OVMemory* m, int64_t pos);

inline int64_t declKindAt(OVMemory* m, int64_t pos) { return declWords(m)[pos]; }
inline int64_t declLengthAt(OVMemory* m, int64_t pos) { return declWords(m)[pos + 1]; }

// Word position where the handler payload of the record at pos begins, given
// its kind (after the element id, labels, link words ...); -1 for kinds
// without a handler payload.
int64_t handlerPayloadOffset(OVMemory* m, int64_t pos);

// ---------------------------------------------------------------------------
// Look-ups per instance

// 0 with the word position of the instance's header, or 10043.
int findDeclarationSection(OVMemory* m, int64_t instanceId, int64_t* outIndex);
// The word position just after the section that starts at headerPos (the
// next header or declUsed).
int64_t declSectionEnd(OVMemory* m, int64_t headerPos);

// Moves *cursor to the next active record of the kind in the instance's
// section (cursor -1 starts at the header; kind 1 with -1 gives the header
// itself, else the next header). Language blocks follow the instance's
// `language`: records inside a "beginlanguage" block count only when that
// block's record lies `language` words after the header, or after a kind-17
// record whose payload is `language`; kind 16 is found active or not; kind 54
// asks for kind-8 records inside active language blocks. 0, 10042 when there
// is none, 10043 when the instance or its section does not exist.
int findDeclaration(OVMemory* m, int64_t instanceId, int64_t* cursor, int64_t kind);
// The same over a section given by its header position and a language, for
// code that works on a section before its instance exists.
int findDeclarationInSection(OVMemory* m, int64_t headerPos, int64_t language, int64_t* cursor,
                             int64_t kind);

// First active record of the kind among the instance-level declarations
// (an active "menu" or "figure" ends the search with 10042): the word
// position of its payload after the first payload word, and that first word.
int findInstanceDeclaration(OVMemory* m, int64_t instanceId, int64_t kind, int64_t* outPayload,
                            int64_t* outFirstWord);

// The instance whose section name equals name, or continues with "." right
// after it, in record order; -1 when none.
int64_t findInstanceByName(OVMemory* m, const char* name, int64_t length);

bool isScriptInstance(OVMemory* m, int64_t instanceId);
// Removes the instance's section (later records move down); nothing when
// it has none.
void removeDeclarationSection(OVMemory* m, int64_t instanceId);
// The library index of the instance's header; 0 for id -1 or no section.
int64_t getInstanceLibrary(OVMemory* m, int64_t instanceId);
// Sets the header fields of the section at headerPos.
void setDeclSectionInstance(OVMemory* m, int64_t headerPos, int64_t instanceId);
void setDeclSectionLibrary(OVMemory* m, int64_t headerPos, int64_t libraryIndex);
// The NUL-terminated name of the section header at headerPos (valid until
// the block moves).
const char* declSectionName(OVMemory* m, int64_t headerPos);

}  // namespace orv
