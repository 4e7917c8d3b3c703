// The declarations area: appending records and walking sections.

#include "ov/declarations.h"

#include <cstring>

#include "ov/instance.h"
#include "ov/instance_records.h"
#include "ov/ov_errors.h"

namespace orv {

namespace {

// Stores declarations as packed records of 64-bit words, where word 0 of a record is its kind and
// word 1 its length, counting those two words. A header record opens a section tied to an instance
// id, and the section runs to the next header or to declUsed. Writing goes on at the end of the
// area: a record is begun there and grows while it stays last. Lookups step from record to record
// by the length word, tracking which language block applies. Positions are word indices, so they
// survive a move of the memory block but not the removal of an earlier section.
constexpr int kNoRoom = 10006;
constexpr int kNoInstance = 10043;
constexpr int kNoElement = 10042;

// Compares by subtraction, so a huge word count cannot overflow the sum declUsed + words.
bool hasRoom(const OVMemory* m, int64_t words) {
    return words >= 0 && m->declUsed >= 0 && m->declUsed <= declCapacity(m) &&
           words <= declCapacity(m) - m->declUsed;
}

// Writes a text field at word position at (room checked by the caller).
void writeText(int64_t* w, int64_t at, const char* text, int64_t n) {
    const int64_t words = declTextWords(n);
    // Clearing the whole field first leaves zeros in the padding after the last byte, and as the
    // entire text when text is null.
    std::memset(w + at, 0, static_cast<size_t>(words) * 8);
    w[at] = n;
    if (n > 0 && text != nullptr) std::memcpy(w + at + 1, text, static_cast<size_t>(n));
}

// Only the record that ends exactly at declUsed may grow, since new words land there. With
// declUsed 25, a record at 20 of length 5 qualifies; one at 12 of length 8 does not.
bool isLastRecord(const OVMemory* m, const int64_t* w, int64_t pos) {
    return pos >= 0 && pos + 1 < m->declUsed && w[pos + 1] >= 2 && pos + w[pos + 1] == m->declUsed;
}

}  // namespace

int appendDeclHeader(OVMemory* m, int64_t instanceId, int64_t libraryIndex, const char* name,
                     int64_t length, int64_t* outPos) {
    if (!hasRoom(m, kDeclHeaderWords)) return kNoRoom;
    int64_t* w = declWords(m);
    const int64_t at = m->declUsed;
    std::memset(w + at, 0, kDeclHeaderWords * 8);
    w[at] = kDeclHeader;
    w[at + 1] = kDeclHeaderWords;
    w[at + 2] = instanceId;
    w[at + 3] = libraryIndex;
    if (name) {
        int64_t n = length < 0 ? static_cast<int64_t>(std::strlen(name)) : length;
        // A longer name is cut without an error; the limit keeps the last byte of the name field
        // zero.
        if (n > kDeclNameBytes - 1) n = kDeclNameBytes - 1;
        if (n > 0) std::memcpy(w + at + 4, name, static_cast<size_t>(n));
    }
    m->declUsed += kDeclHeaderWords;
    if (outPos) *outPos = at;
    return 0;
}

// The new record has length 2, an empty payload; the append functions then extend it through the
// position handed out.
int beginDeclRecord(OVMemory* m, int64_t kind, int64_t* outPos) {
    if (!hasRoom(m, 2)) return kNoRoom;
    int64_t* w = declWords(m);
    const int64_t at = m->declUsed;
    w[at] = kind;
    w[at + 1] = 2;
    m->declUsed += 2;
    if (outPos) *outPos = at;
    return 0;
}

// Moves declUsed and the record's length word together, which keeps the record last for the next
// append. A negative count or a record that is no longer last gets the same code as a full area,
// and nothing is written.
int appendDeclWords(OVMemory* m, int64_t pos, const int64_t* words, int64_t count) {
    int64_t* w = declWords(m);
    if (count < 0 || !isLastRecord(m, w, pos)) return kNoRoom;
    if (!hasRoom(m, count)) return kNoRoom;
    if (count > 0) std::memcpy(w + m->declUsed, words, static_cast<size_t>(count) * 8);
    m->declUsed += count;
    w[pos + 1] += count;
    return 0;
}

int appendDeclWord(OVMemory* m, int64_t pos, int64_t value) {
    return appendDeclWords(m, pos, &value, 1);
}

int appendDeclText(OVMemory* m, int64_t pos, const char* text, int64_t n) {
    int64_t* w = declWords(m);
    if (n < 0 || !isLastRecord(m, w, pos)) return kNoRoom;
    // n + 8 must not overflow before the room test.
    if (n > INT64_MAX - 16) return kNoRoom;
    const int64_t words = declTextWords(n);
    if (!hasRoom(m, words)) return kNoRoom;
    writeText(w, m->declUsed, text, n);
    m->declUsed += words;
    w[pos + 1] += words;
    return 0;
}

int appendDeclTextRecord(OVMemory* m, int64_t kind, const char* text, int64_t n,
                         int64_t* outPos) {
    if (n < 0 || n > INT64_MAX - 16) return kNoRoom;
    // Testing the room for the complete record up front means the two calls below cannot stop
    // halfway and leave a record without its text.
    if (!hasRoom(m, 2 + declTextWords(n))) return kNoRoom;
    int64_t pos = 0;
    beginDeclRecord(m, kind, &pos);
    appendDeclText(m, pos, text, n);
    if (outPos) *outPos = pos;
    return 0;
}

// Adds the payload that readHandlerPayload takes apart: nin, nout, the output words, the input
// words, then the code. The caller must pass the last record as pos; only sizes and room are
// tested here.
int appendDeclHandler(OVMemory* m, int64_t pos, int64_t nin, int64_t nout, const int64_t* outputs,
                      const int64_t* inputs, const int64_t* code, int64_t codeWords) {
    // These bounds keep the sum in the room test far below the 64-bit limit.
    if (nin < 0 || nout < 0 || codeWords < 0 || nin > (int64_t(1) << 40) ||
        nout > (int64_t(1) << 40) || codeWords > (int64_t(1) << 56))
        return kNoRoom;
    if (!hasRoom(m, 2 + nin + nout + codeWords)) return kNoRoom;
    const int64_t counts[2] = {nin, nout};
    appendDeclWords(m, pos, counts, 2);
    appendDeclWords(m, pos, outputs, nout);
    appendDeclWords(m, pos, inputs, nin);
    appendDeclWords(m, pos, code, codeWords);
    return 0;
}

int appendDeclKeptSource(OVMemory* m, int64_t blockStart, int64_t blockLength, int64_t blockLine,
                         const char* text, int64_t n, int64_t* outPos) {
    if (n < 0 || n > INT64_MAX - 64) return kNoRoom;
    if (!hasRoom(m, 2 + 3 + declTextWords(n))) return kNoRoom;
    int64_t pos = 0;
    beginDeclRecord(m, kDeclKeptSource, &pos);
    const int64_t block[3] = {blockStart, blockLength, blockLine};
    appendDeclWords(m, pos, block, 3);
    appendDeclText(m, pos, text, n);
    if (outPos) *outPos = pos;
    return 0;
}

// Drops everything from pos on, for instance to undo a partly written section. The position should
// be the start of a record, because no length word is adjusted; one at or beyond declUsed changes
// nothing.
void truncateDeclarations(OVMemory* m, int64_t pos) {
    if (pos >= 0 && pos < m->declUsed) m->declUsed = pos;
}

// The bytes point into the area itself, so they hold only until the area moves or is rearranged.
// Use the length, as the text may contain zero bytes.
DeclText readDeclText(OVMemory* m, int64_t pos) {
    const int64_t* w = declWords(m);
    DeclText t;
    t.length = w[pos];
    t.words = declTextWords(t.length);
    t.bytes = reinterpret_cast<const char*>(w + pos + 1);
    return t;
}

HandlerPayload readHandlerPayload(OVMemory* m, int64_t pos) {
    const int64_t* w = declWords(m);
    HandlerPayload h;
    h.nin = w[pos];
    h.nout = w[pos + 1];
    // Outputs come before inputs although nin is stored before nout. With nin 2 and nout 1 at pos
    // 50, outputs start at 52, inputs at 53 and code at 55.
    h.outputs = pos + 2;
    h.inputs = h.outputs + h.nout;
    h.code = h.inputs + h.nin;
    return h;
}

// Answers the absolute word position of the handler payload, ready for readHandlerPayload, by
// skipping what the kind stores ahead of it. Kinds without a handler give -1.
int64_t handlerPayloadOffset(OVMemory* m, int64_t pos) {
    const int64_t* w = declWords(m);
    const int64_t kind = w[pos];
    const int64_t p = pos + 2;
    switch (kind) {
    case kDeclInit: case kDeclRestore: case kDeclBeforeDump: case kDeclTerminate:
    case kDeclInput: case kDeclOutput: case kDeclMake: case kDeclMouseOut: case kDeclDraw:
    case kDeclFigHandler: case kDeclResize: case kDeclIdle:
        return p;
    case kDeclDocOpen: case kDeclDocSave: {
        // Two texts precede the handler here, and the second can be located only through the
        // length of the first.
        const int64_t second = p + declTextWords(w[p]);
        return second + declTextWords(w[second]);
    }
    case kDeclImport:
        return p + 2 + declTextWords(w[p + 2]);
    case kDeclExport: case kDeclPublicHandler: case kDeclMenu: case kDeclKeyDown:
        return p + declTextWords(w[p]);
    case kDeclMouseDown: case kDeclMouseDrag: case kDeclMouseDragCont: case kDeclMouseUp:
    case kDeclMouseDoubleClick: case kDeclMouseOver: case kDeclMouseScroll: case kDeclDragIn:
    case kDeclDragOut:
        return p + 1;
    case kDeclWatch:
        // A count word and that many words come first: with w[p] equal to 3 the payload starts at
        // p + 4.
        return p + 1 + w[p];
    default:
        return -1;
    }
}

int findDeclarationSection(OVMemory* m, int64_t instanceId, int64_t* outIndex) {
    const int64_t* w = declWords(m);
    int64_t pos = 0;
    while (pos + 1 < m->declUsed) {
        const int64_t length = w[pos + 1];
        if (length < 2) break;  // a damaged area: stop rather than loop
        if (w[pos] == kDeclHeader && length >= 3 && w[pos + 2] == instanceId) {
            if (outIndex) *outIndex = pos;
            return 0;
        }
        pos += length;
    }
    return kNoInstance;
}

// Stops at the next header, the end of the used area or a damaged length; the result is clamped so
// that an overlong last record cannot point past declUsed.
int64_t declSectionEnd(OVMemory* m, int64_t headerPos) {
    const int64_t* w = declWords(m);
    int64_t pos = headerPos + w[headerPos + 1];
    while (pos + 1 < m->declUsed && w[pos] != kDeclHeader && w[pos + 1] >= 2) pos += w[pos + 1];
    return pos < m->declUsed ? pos : m->declUsed;
}

// Finds the next record of a kind after the cursor, or the first one when the cursor is negative.
// On failure the cursor keeps its value. Records in a block of another language are passed over.
int findDeclarationInSection(OVMemory* m, int64_t headerPos, int64_t language, int64_t* cursor,
                             int64_t kind) {
    const int64_t* w = declWords(m);
    int64_t pos;
    bool active;
    if (*cursor < 0) {
        // The first search for a header yields the section's own; continuing from it yields the
        // header of the next section.
        if (kind == kDeclHeader) {
            *cursor = headerPos;
            return 0;
        }
        pos = headerPos + w[headerPos + 1];
        // A language-init search looks for ordinary init records but starts inactive, so those
        // ahead of the first language marker are not reported.
        active = kind != kDeclLanguageInit;
    } else {
        if (*cursor + 1 >= m->declUsed || w[*cursor + 1] < 2) return kNoElement;
        pos = *cursor + w[*cursor + 1];
        active = true;
    }
    const int64_t wanted = kind == kDeclLanguageInit ? kDeclInit : kind;
    while (pos + 1 < m->declUsed) {
        const int64_t k = w[pos];
        const int64_t length = w[pos + 1];
        if (length < 2) break;
        if (k == kDeclHeader) {
            if (kind == kDeclHeader) {
                *cursor = pos;
                return 0;
            }
            break;
        }
        if (k == kDeclBeginLanguage) {
            if (kind == kDeclBeginLanguage) {
                *cursor = pos;
                return 0;
            }
            // A language is identified by the distance of its begin marker from the header: with
            // the header at 100 and the marker at 140, it is language 40. Being relative, the
            // number stays valid when the section shifts.
            active = pos - headerPos == language;
        } else if (k == kDeclLanguageAgain) {
            active = length >= 3 && w[pos + 2] == language;
        } else if (k == kDeclEndLanguage) {
            active = true;
        } else if (k == wanted && active) {
            *cursor = pos;
            return 0;
        }
        pos += length;
    }
    return kNoElement;
}

// The cursor is an absolute position. A caller that runs code able to rearrange the area between
// two searches must rebase it on the section start, as the resize loop of processDeferredUpdates
// does.
int findDeclaration(OVMemory* m, int64_t instanceId, int64_t* cursor, int64_t kind) {
    const OVInstance* inst = findInstance(m, instanceId);
    if (!inst) return kNoInstance;
    int64_t header = 0;
    if (findDeclarationSection(m, instanceId, &header) != 0) return kNoInstance;
    if (*cursor >= 0) {
        // A cursor found in another section is continued from its own
        // section header: find the header that precedes it.
        const int64_t* w = declWords(m);
        int64_t pos = 0, last = header;
        while (pos + 1 < m->declUsed && pos <= *cursor && w[pos + 1] >= 2) {
            if (w[pos] == kDeclHeader) last = pos;
            pos += w[pos + 1];
        }
        // Language markers are measured from the header, so the search needs the one belonging to
        // the cursor's section.
        header = last;
    }
    return findDeclarationInSection(m, header, inst->language, cursor, kind);
}

// Unlike findDeclaration this needs no cursor and answers the first match only, as the record's
// first word and the position after it.
int findInstanceDeclaration(OVMemory* m, int64_t instanceId, int64_t kind, int64_t* outPayload,
                            int64_t* outFirstWord) {
    const OVInstance* inst = findInstance(m, instanceId);
    if (!inst) return kNoInstance;
    int64_t header = 0;
    if (findDeclarationSection(m, instanceId, &header) != 0) return kNoInstance;
    const int64_t language = inst->language;
    const int64_t* w = declWords(m);
    int64_t pos = header + w[header + 1];
    bool active = true;
    while (pos + 1 < m->declUsed) {
        const int64_t k = w[pos];
        const int64_t length = w[pos + 1];
        if (length < 2 || k == kDeclHeader) break;
        if (k == kDeclBeginLanguage) {
            active = pos - header == language;
        } else if (k == kDeclLanguageAgain) {
            active = length >= 3 && w[pos + 2] == language;
        } else if (k == kDeclEndLanguage) {
            active = true;
        } else if (active) {
            if (k == kind) {
                if (outPayload) *outPayload = pos + 3;
                if (outFirstWord) *outFirstWord = length >= 3 ? w[pos + 2] : 0;
                return 0;
            }
            // Tested after the match, so a first menu or figure can itself be found, while
            // anything behind it is out of reach.
            if (k == kDeclMenu || k == kDeclFigure) break;
        }
        pos += length;
    }
    return kNoElement;
}

const char* declSectionName(OVMemory* m, int64_t headerPos) {
    return reinterpret_cast<const char*>(declWords(m) + headerPos + 4);
}

// A name matches in full or up to a dot: "wave" finds "wave.x" but not "waves.x". The first match
// in instance record order wins, and -1 means none.
int64_t findInstanceByName(OVMemory* m, const char* name, int64_t length) {
    if (length < 0) length = static_cast<int64_t>(std::strlen(name));
    for (int64_t i = 0; i < m->instanceCount; ++i) {
        const int64_t id = instanceRecordId(instanceRecordAt(m, i));
        int64_t header = 0;
        if (findDeclarationSection(m, id, &header) != 0) continue;
        const char* own = declSectionName(m, header);
        const int64_t ownLength = static_cast<int64_t>(strnlen(own, kDeclNameBytes));
        if (length > ownLength) continue;
        if (std::memcmp(own, name, static_cast<size_t>(length)) != 0) continue;
        if (ownLength == length || own[length] == '.') return id;
    }
    return -1;
}

// The script record must directly follow the header, the same place where runScript expects it.
bool isScriptInstance(OVMemory* m, int64_t instanceId) {
    int64_t header = 0;
    if (findDeclarationSection(m, instanceId, &header) != 0) return false;
    const int64_t next = header + declWords(m)[header + 1];
    return next + 1 < m->declUsed && declWords(m)[next] == kDeclScript;
}

void removeDeclarationSection(OVMemory* m, int64_t instanceId) {
    int64_t header = 0;
    if (findDeclarationSection(m, instanceId, &header) != 0) return;
    const int64_t end = declSectionEnd(m, header);
    int64_t* w = declWords(m);
    const int64_t tail = m->declUsed - end;
    // Source and target may overlap, hence memmove. With the section at 100 to 160 and declUsed
    // 200, 40 words move down and declUsed becomes 140; positions held into later sections are
    // then stale by 60.
    if (tail > 0) std::memmove(w + header, w + end, static_cast<size_t>(tail) * 8);
    m->declUsed -= end - header;
}

// Answers 0 both for id -1 and for an instance without a section, so 0 alone does not prove that
// the section exists.
int64_t getInstanceLibrary(OVMemory* m, int64_t instanceId) {
    if (instanceId == -1) return 0;
    int64_t header = 0;
    if (findDeclarationSection(m, instanceId, &header) != 0) return 0;
    return declWords(m)[header + 3];
}

// Rebinds the section: lookups by the old id no longer stop at this header. The position must be
// that of a header, which is not checked.
void setDeclSectionInstance(OVMemory* m, int64_t headerPos, int64_t instanceId) {
    declWords(m)[headerPos + 2] = instanceId;
}

void setDeclSectionLibrary(OVMemory* m, int64_t headerPos, int64_t libraryIndex) {
    declWords(m)[headerPos + 3] = libraryIndex;
}

}  // namespace orv
