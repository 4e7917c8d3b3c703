// DOM documents: a document is its text in a heap block; DOMNode values
// are positions in it, and every property is answered by parsing again
// (markup/xml/xml_query.h).
//
// Documents live in 32 process-wide slots. A slot records its serial and
// its engine, and the block begins with a mark (magic word, serial, slot
// index), so that a node of a released document, of a document whose block
// went with an engine reset, or of another engine's document is refused
// with "dom:invalid" instead of reading freed memory.

#include <cstring>

#include "builtins/io/fd.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "markup/xml/xml_builtins_internal.h"
#include "markup/xml/xml_dom.h"
#include "markup/xml/xml_query.h"

namespace zem {

using namespace xmlimpl;

namespace {

constexpr int kSlotCount = 32;
constexpr Word kDomMagic = 0x31304D4F44524F58;  // marks a document block
constexpr int64_t kMarkWords = 3;               // magic, serial, slot
constexpr int64_t kNodeBytes = 40;              // slot, serial, XmlNodeRef, padding

struct DomSlot {
    uint8_t used;
    int64_t serial;
    uint8_t offsetsInBytes;
    int64_t block;  // data index of the heap block, 0 for none
    int64_t words;  // its size
    intptr_t engine;
    int32_t textLength;
    int32_t bufferUnits;
    int32_t attributeUnits;
};

DomSlot gSlots[kSlotCount];
int64_t gSerial = 0;

// The block of a slot in this engine, or null when it is gone.
Word* slotBlock(EngineContext* ctx, int slot) {
    const DomSlot& s = gSlots[slot];
    if (!s.used || s.engine != engineKey(ctx)) return nullptr;
    Word* b = liveHeapBlock(ctx, s.block, s.words);
    if (b == nullptr || b[0] != kDomMagic || b[1] != s.serial || b[2] != slot) return nullptr;
    return b;
}

// Slots of this engine whose block no longer exists (an engine reset frees
// every heap block that no global keeps) become free.
void reclaimSlots(EngineContext* ctx) {
    const intptr_t key = engineKey(ctx);
    for (int i = 0; i < kSlotCount; ++i) {
        if (gSlots[i].used && gSlots[i].engine == key && slotBlock(ctx, i) == nullptr) {
            gSlots[i] = DomSlot{};
        }
    }
}

struct Doc {
    int slot;
    XmlNodeRef node;
    int64_t classId;
    XmlQuery query;
};

struct NodePayload {
    int64_t slot;
    int64_t serial;
    XmlNodeRef node;
    int32_t pad;
};
static_assert(sizeof(NodePayload) == kNodeBytes, "a DOMNode payload is five words");

void setUpQuery(EngineContext* ctx, Doc* doc) {
    const DomSlot& s = gSlots[doc->slot];
    Word* b = slotBlock(ctx, doc->slot);
    uint16_t* text = reinterpret_cast<uint16_t*>(b + kMarkWords);
    uint16_t* buffer = text + s.textLength;
    uint16_t* attributes = buffer + s.bufferUnits;
    initXmlQuery(&doc->query, text, s.textLength, buffer, s.bufferUnits, attributes,
                 s.attributeUnits);
}

// Validates the DOMNode at a depth (the running method's class). 46 for a
// value of another class, "dom:invalid" for a node whose document is gone.
int getDomNode(EngineContext* ctx, int64_t depth, Doc* doc) {
    int64_t bytes = 0;
    void* data = nullptr;
    if (getClassObject(ctx, depth, &bytes, &data) != 0 || bytes != kNodeBytes) return kErrWrongType;
    NodePayload p;
    std::memcpy(&p, data, sizeof p);
    if (p.slot < 0 || p.slot >= kSlotCount || !gSlots[p.slot].used ||
        gSlots[p.slot].serial != p.serial || slotBlock(ctx, int(p.slot)) == nullptr) {
        reclaimSlots(ctx);
        return raiseById(ctx, "dom:invalid", "Invalid DOM node");
    }
    doc->slot = int(p.slot);
    doc->node = p.node;
    doc->classId = ctx->currentClassId;
    setUpQuery(ctx, doc);
    return 0;
}

int wrong47(int rc) { return rc == kErrWrongType ? kErrWrongType47 : rc; }

// The two arguments of a node method that takes a text: the node (below)
// and the text on top, its length capped at INT32_MAX.
int getNodeAndText(EngineContext* ctx, int64_t nargin, Doc* doc, uint16_t** text, int32_t* n) {
    if (nargin != 2) return nargin < 2 ? kErrTooFewArgin : kErrTooManyArgin;
    if (int rc = getDomNode(ctx, 1, doc)) return wrong47(rc);
    int64_t length = 0;
    if (!isChar(ctx, 0) || getWideString(ctx, 0, text, &length) != 0) return kErrWrongType47;
    *n = length > INT32_MAX ? INT32_MAX : int32_t(length);
    return 0;
}

int pushNode(EngineContext* ctx, int64_t classId, int slot, const XmlNodeRef& node) {
    void* data = nullptr;
    if (int rc = pushOpaqueValue(ctx, classId, kNodeBytes, &data)) return rc;
    NodePayload p{};
    p.slot = slot;
    p.serial = gSlots[slot].serial;
    p.node = node;
    std::memcpy(data, &p, sizeof p);
    return 0;
}

// Stores the char array on top as a new document and replaces it by the
// document node.
int registerXMLDocument(EngineContext* ctx, uint8_t offsetsInBytes) {
    uint16_t* chars = nullptr;
    int64_t n = 0;
    if (getWideString(ctx, 0, &chars, &n) != 0) return kErrWrongType47;
    // Offsets are 32-bit; the block below holds about six bytes a unit.
    if (n > (int64_t(1) << 28)) return kErrObjTooLarge;
    reclaimSlots(ctx);
    int slot = -1;
    for (int i = 0; i < kSlotCount && slot < 0; ++i) {
        if (!gSlots[i].used) slot = i;
    }
    if (slot < 0) return raiseById(ctx, "dom:tooManyDoc", "Too many opened XML documents");
    // The block: the mark, the text and two parser buffers. A document
    // takes at most what a token as long as its text can need, and at most
    // half of the largest free heap block.
    const int64_t wanted = kMarkWords * 8 + 6 * n + 4096;
    int64_t bytes = 4 * getLargestFreeBlock(ctx);
    if (bytes > wanted) bytes = wanted;
    if (bytes < kMarkWords * 8 + 2 * n + 2048) return kErrVarOverflow;
    const int64_t words = (bytes + 7) / 8;
    int64_t index = 0;
    if (int rc = allocVariableBlock(ctx, words, 0, &index)) return rc;
    Word* b = ctx->heapBase + index;
    const int64_t units = (words - kMarkWords) * 4 - n;  // room for both buffers
    DomSlot& s = gSlots[slot];
    s = DomSlot{};
    s.used = 1;
    s.serial = gSerial++;
    s.offsetsInBytes = offsetsInBytes;
    s.block = index;
    s.words = words;
    s.engine = engineKey(ctx);
    s.textLength = int32_t(n);
    s.bufferUnits = int32_t(units / 2);
    s.attributeUnits = int32_t(units - units / 2);
    b[0] = kDomMagic;
    b[1] = s.serial;
    b[2] = slot;
    if (n > 0) std::memcpy(b + kMarkWords, chars, size_t(n) * 2);
    if (int rc = pushNode(ctx, ctx->currentClassId, slot, kXmlDocumentNode)) {
        freeVariableBlock(ctx, index);
        s = DomSlot{};
        return rc;
    }
    dropValues(ctx, 1, 1);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// xmlreadstring, xmlread, xmlrelease

int xmlreadstringBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    return registerXMLDocument(ctx, 0);
}

int xmlreadBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    // Called again after a wait (a console that has no line yet): the marker
    // on top holds the bytes read so far, the buffer lies below it and the
    // descriptor below that.
    Word already = 0;
    const bool resumed = getResumeMarker(ctx, 0, &already);
    if (resumed) popValue(ctx);
    int64_t fd = 0;
    if (int rc = getIntegerScalar(ctx, resumed ? 1 : 0, 0, &fd)) return wrong47(rc);
    char* bytes = nullptr;
    int64_t capacity = 0;
    if (resumed) {
        uint16_t* chars = nullptr;
        int64_t count = 0;
        if (getWideString(ctx, 0, &chars, &count) != 0) return kErrIllegal;
        bytes = reinterpret_cast<char*>(chars);
        capacity = 2 * count;
    } else {
        // The whole file goes into a byte buffer on the data stack; a file
        // that does not fit is an overflow, never a cut document.
        const int64_t chars = 4 * freeDataWords(ctx) - 32;
        if (chars < 1) return kErrDataOverflow;
        uint16_t* row = nullptr;
        if (int rc = pushCharRow(ctx, chars, &row)) return rc;
        bytes = reinterpret_cast<char*>(row);
        capacity = 2 * chars;
    }
    int64_t length = already >= 0 && already <= capacity ? already : 0;
    // A wait keeps the buffer and what it holds for the next call.
    auto wait = [&](int rc) {
        if (int prc = pushResumeMarker(ctx, length)) {
            popValue(ctx);
            return prc;
        }
        return rc;
    };
    for (;;) {
        int64_t got = 0;
        if (length == capacity) {
            char probe[1];
            const int rc = readFromFd(ctx, fd, probe, 1, 0, &got);
            if (rc == 306 || (rc == 0 && got <= 0)) break;
            if (rc == kRunWait || rc == kRunNeedHost) return wait(rc);
            popValue(ctx);
            return rc != 0 ? rc : kErrDataOverflow;
        }
        const int rc = readFromFd(ctx, fd, bytes + length, capacity - length, 0, &got);
        if (rc == 306 || (rc == 0 && got <= 0)) break;
        if (rc == kRunWait || rc == kRunNeedHost) return wait(rc);
        if (rc != 0) {
            popValue(ctx);
            return rc;
        }
        if (got > capacity - length) got = capacity - length;
        length += got;
    }
    // The buffer becomes the text it holds, then the descriptor goes and
    // the text stays on top: only the text moves, not the whole buffer (all
    // the free room of the data stack, pages never written).
    if (int rc = decodeTopUtf8(ctx, length)) return rc;
    dropValues(ctx, 1, 1);
    const int rc = registerXMLDocument(ctx, 1);
    return rc == kErrWrongType47 ? kErrWrongType : rc;
}

int xmlreleaseBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    Doc doc;
    if (int rc = getDomNode(ctx, 0, &doc)) return wrong47(rc);
    if (doc.node.kind == 0) {
        DomSlot& s = gSlots[doc.slot];
        if (s.block > 0) freeVariableBlock(ctx, s.block);
        s = DomSlot{};
    }
    popValue(ctx);
    return 0;
}

// ---------------------------------------------------------------------------
// disp and fieldnames

namespace {

const char* const kPropertyNames[] = {
    "attributes", "childElementCount", "childNodes", "children", "depth", "firstChild",
    "firstElementChild", "lastChild", "lastElementChild", "line", "nextElementSibling",
    "nextSibling", "nodeName", "nodeValue", "offset", "ownerDocument", "parentNode",
    "previousElementSibling", "previousSibling", "textContent", "xml", "documentElement",
};
constexpr int kPropertyCount = 22;

}  // namespace

int domDispBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    Doc doc;
    if (int rc = getDomNode(ctx, 0, &doc)) return wrong47(rc);
    static const char* const texts[] = {"DOM document", "DOM element node", "DOM text node"};
    if (doc.node.kind < 0 || doc.node.kind > 2) return kErrIllegal;
    int rc = writeToFd(ctx, 1, texts[doc.node.kind], -1);
    if (rc == 0) rc = writeNewlineToFd(ctx, 1);
    if (rc == 0) popValue(ctx);
    return rc;
}

int domFieldnamesBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    Doc doc;
    if (int rc = getDomNode(ctx, 0, &doc)) return wrong47(rc);
    popValue(ctx);
    if (int rc = pushEmptyList(ctx)) return rc;
    const int count = doc.node.kind == 0 ? kPropertyCount : kPropertyCount - 1;
    for (int i = 0; i < count; ++i) {
        if (int rc = pushCString(ctx, -1, kPropertyNames[i])) return rc;
        if (int rc = appendToList(ctx)) return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Properties

namespace {

// Runs a node-list query into a scratch row and pushes the list of
// DOMNode values. Too many nodes for the scratch row: 3.
template <typename Run>
int pushNodeList(EngineContext* ctx, const Doc& doc, Run run) {
    int64_t capacity = freeDataWords(ctx) / 10;
    if (capacity > INT32_MAX / 2) capacity = INT32_MAX / 2;
    if (capacity < 1) return kErrDataOverflow;
    uint16_t* row = nullptr;
    if (int rc = pushCharRow(ctx, capacity * 10, &row)) return rc;
    XmlNodeRef* nodes = reinterpret_cast<XmlNodeRef*>(row);
    int32_t count = 0;
    const int32_t qrc = run(nodes, int32_t(capacity), &count);
    if (qrc != 0) {
        popValue(ctx);
        return raiseSaxError(ctx, qrc);
    }
    if (count > capacity) {
        popValue(ctx);
        return kErrDataOverflow;
    }
    if (int rc = pushEmptyList(ctx)) return rc;
    for (int32_t i = 0; i < count; ++i) {
        const XmlNodeRef node = nodes[i];
        if (int rc = pushNode(ctx, doc.classId, doc.slot, node)) return rc;
        if (int rc = appendToList(ctx)) return rc;
    }
    dropValues(ctx, 1, 1);  // the scratch row
    return 0;
}

// Runs a text query into a scratch row that becomes the result; a text
// longer than the row is an overflow, never a cut answer.
template <typename Run>
int pushTextAnswer(EngineContext* ctx, Run run) {
    int64_t capacity = 4 * freeDataWords(ctx) - 32;
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    if (capacity < 0) return kErrDataOverflow;
    uint16_t* row = nullptr;
    if (int rc = pushCharRow(ctx, capacity, &row)) return rc;
    int32_t length = 0;
    const int32_t qrc = run(row, int32_t(capacity), &length);
    if (qrc != 0) {
        popValue(ctx);
        return raiseSaxError(ctx, qrc);
    }
    if (length > capacity) {
        popValue(ctx);
        return kErrDataOverflow;
    }
    truncateTopCharBuffer(ctx, length);
    return 0;
}

// One node found by a query of the given kind, or null.
int pushSingleNode(EngineContext* ctx, Doc& doc, int32_t kind, const XmlNodeRef* from,
                   const XmlNodeRef* target) {
    XmlNodeRef found{};
    const int32_t qrc = runXmlQuery(&doc.query, kind, from, target, &found, nullptr, 1);
    if (qrc != 0) return raiseSaxError(ctx, qrc);
    if (doc.query.resultCount == 0) return pushNull(ctx);
    return pushNode(ctx, doc.classId, doc.slot, found);
}

int pushRootOrNull(EngineContext* ctx, Doc& doc) {
    XmlNodeRef root{};
    const int32_t qrc = queryDocumentElement(&doc.query, nullptr, &root);
    if (qrc == kXmlNotFound) return pushNull(ctx);
    if (qrc != 0) return raiseSaxError(ctx, qrc);
    return pushNode(ctx, doc.classId, doc.slot, root);
}

int pushProperty(EngineContext* ctx, Doc& doc, int property) {
    const XmlNodeRef& n = doc.node;
    const bool isDocument = n.kind == 0;
    const XmlNodeRef* self = isDocument ? nullptr : &n;
    XmlQuery* q = &doc.query;
    switch (property) {
        case 0: {  // attributes
            int64_t capacity = 2 * freeDataWords(ctx);
            if (capacity > INT32_MAX) capacity = INT32_MAX;
            uint16_t* row = nullptr;
            if (int rc = pushCharRow(ctx, capacity, &row)) return rc;
            const int32_t qrc = runXmlQuery(q, kQueryAttributes, self, self, nullptr, row,
                                            int32_t(capacity));
            if (qrc != 0) {
                popValue(ctx);
                return raiseSaxError(ctx, qrc);
            }
            int32_t length = q->resultCount;
            if (length > capacity) {
                popValue(ctx);
                return kErrDataOverflow;
            }
            if (length == 0) {  // no element: the empty list
                if (capacity < 1) {
                    popValue(ctx);
                    return kErrDataOverflow;
                }
                row[0] = 0;
                length = 1;
            }
            void* payload = nullptr;
            if (int rc = pushOpaqueValue(ctx, doc.classId + 1, int64_t(length) * 2, &payload)) {
                return rc;
            }
            std::memcpy(payload, row, size_t(length) * 2);
            dropValues(ctx, 1, 1);
            return 0;
        }
        case 1: {  // childElementCount
            if (isDocument) return pushRealScalar(ctx, 1);
            const int32_t qrc = runXmlQuery(q, kQueryChildElements, &n, &n, nullptr, nullptr, 0);
            if (qrc != 0) return raiseSaxError(ctx, qrc);
            return pushRealScalar(ctx, q->resultCount);
        }
        case 2:  // childNodes
        case 3:  // children
            return pushNodeList(ctx, doc, [&](XmlNodeRef* nodes, int32_t cap, int32_t* count) {
                return property == 2 ? queryChildNodes(q, self, nodes, cap, count)
                                     : queryChildren(q, self, nodes, cap, count);
            });
        case 4: return pushRealScalar(ctx, n.depth);
        case 5: case 6: case 7: case 8: {  // first/last (element) child
            if (isDocument) return pushRootOrNull(ctx, doc);
            static const int32_t kinds[] = {kQueryFirstChild, kQueryFirstElementChild,
                                            kQueryLastChild, kQueryLastElementChild};
            return pushSingleNode(ctx, doc, kinds[property - 5], &n, &n);
        }
        case 9: return pushRealScalar(ctx, n.line);
        case 10: case 11:  // next (element) sibling
            if (isDocument) return pushNull(ctx);
            return pushSingleNode(ctx, doc, property == 10 ? kQueryNextElementSibling
                                                           : kQueryNextSibling, &n, &n);
        case 12:  // nodeName
            return pushTextAnswer(ctx, [&](uint16_t* out, int32_t cap, int32_t* length) {
                return queryNodeName(q, self, out, cap, length);
            });
        case 13:  // nodeValue
            if (n.kind != 2) return raiseSaxError(ctx, kXmlNotFound);
            return pushTextAnswer(ctx, [&](uint16_t* out, int32_t cap, int32_t* length) {
                const int32_t rc = runXmlQuery(q, kQueryNodeValue, &n, &n, nullptr, out, cap);
                *length = q->resultCount;
                return rc;
            });
        case 14:
            return pushRealScalar(ctx, gSlots[doc.slot].offsetsInBytes ? n.byteOffset : n.offset);
        case 15:  // ownerDocument
            if (isDocument) return raiseSaxError(ctx, kXmlNotFound);
            return pushNode(ctx, doc.classId, doc.slot, kXmlDocumentNode);
        case 16: {  // parentNode
            if (isDocument) return pushNull(ctx);
            XmlNodeRef found{};
            const int32_t qrc = runXmlQuery(q, kQueryParent, nullptr, &n, &found, nullptr, 1);
            if (qrc != 0) return raiseSaxError(ctx, qrc);
            return pushNode(ctx, doc.classId, doc.slot, q->resultCount > 0 ? found : kXmlDocumentNode);
        }
        case 17: case 18:  // previous (element) sibling
            if (isDocument) return pushNull(ctx);
            return pushSingleNode(ctx, doc, property == 17 ? kQueryPreviousElementSibling
                                                           : kQueryPreviousSibling, nullptr, &n);
        case 19:  // textContent
            return pushTextAnswer(ctx, [&](uint16_t* out, int32_t cap, int32_t* length) {
                const int32_t rc = runXmlQuery(q, kQueryTextContent, self, self, nullptr, out, cap);
                *length = q->resultCount;
                return rc;
            });
        case 20:  // xml
            return pushTextAnswer(ctx, [&](uint16_t* out, int32_t cap, int32_t* length) {
                return queryNodeXml(q, self, out, cap, length);
            });
        case 21:  // documentElement
            if (!isDocument) return pushNull(ctx);
            return pushRootOrNull(ctx, doc);
        default: return kErrUndefField;
    }
}

// The type ("." "()" "{}") of the subscript structure at a depth, in a
// small buffer. 46 when it is not a char array.
int subscriptType(EngineContext* ctx, int64_t depth, char type[4], int64_t* length) {
    if (int rc = getStructField(ctx, depth, ctx->internedNames[kNameType])) return rc;
    int rc = isChar(ctx, 0) ? 0 : kErrWrongType;
    uint16_t* chars = nullptr;
    int64_t n = 0;
    if (rc == 0) rc = getWideString(ctx, 0, &chars, &n);
    *length = n;
    for (int64_t i = 0; rc == 0 && i < 3; ++i) type[i] = i < n ? char(chars[i] & 0x7F) : '\0';
    type[3] = '\0';
    popValue(ctx);
    return rc;
}

}  // namespace

int domSubsrefBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 2) return nargin < 2 ? kErrTooFewArgin : kErrTooManyArgin;
    Doc doc;
    if (int rc = getDomNode(ctx, 1, &doc)) return wrong47(rc);
    char type[4];
    int64_t typeLength = 0;
    if (int rc = subscriptType(ctx, 0, type, &typeLength)) return rc;
    if (!(typeLength == 1 && type[0] == '.')) return kErrWrongVarType;
    if (int rc = getStructField(ctx, 0, ctx->internedNames[kNameSubs])) return rc;
    uint16_t* chars = nullptr;
    int64_t n = 0;
    if (!isChar(ctx, 0) || getWideString(ctx, 0, &chars, &n) != 0) {
        popValue(ctx);
        return kErrWrongType;
    }
    int property = -1;
    const int count = doc.node.kind == 0 ? kPropertyCount : kPropertyCount - 1;
    for (int i = 0; i < count && property < 0; ++i) {
        const char* name = kPropertyNames[i];
        if (int64_t(std::strlen(name)) != n) continue;
        bool same = true;
        for (int64_t k = 0; k < n && same; ++k) same = chars[k] == uint16_t(uint8_t(name[k]));
        if (same) property = i;
    }
    // documentElement is a property of the document node alone; for
    // other nodes it answers null.
    if (property < 0 && n == 15) {
        bool same = true;
        for (int64_t k = 0; k < n && same; ++k) same = chars[k] == uint16_t(uint8_t(kPropertyNames[21][k]));
        if (same) property = 21;
    }
    popValue(ctx);
    if (property < 0) return kErrUndefField;
    if (int rc = pushProperty(ctx, doc, property)) return rc;
    dropValues(ctx, 1, 2);
    return 0;
}

int domGetElementByIdBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    Doc doc;
    uint16_t* id = nullptr;
    int32_t n = 0;
    if (int rc = getNodeAndText(ctx, nargin, &doc, &id, &n)) return rc;
    XmlNodeRef found{};
    const XmlNodeRef* self = doc.node.kind == 0 ? nullptr : &doc.node;
    const int32_t qrc = queryElementById(&doc.query, self, id, n, &found);
    int rc = 0;
    if (qrc == kXmlNotFound) {
        rc = pushNull(ctx);
    } else if (qrc != 0) {
        return raiseSaxError(ctx, qrc);
    } else {
        rc = pushNode(ctx, doc.classId, doc.slot, found);
    }
    if (rc != 0) return rc;
    dropValues(ctx, 1, 2);
    return 0;
}

int domGetElementsByTagNameBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    Doc doc;
    uint16_t* name = nullptr;
    int32_t n = 0;
    if (int rc = getNodeAndText(ctx, nargin, &doc, &name, &n)) return rc;
    const XmlNodeRef* self = doc.node.kind == 0 ? nullptr : &doc.node;
    if (int rc = pushNodeList(ctx, doc, [&](XmlNodeRef* nodes, int32_t cap, int32_t* count) {
            return queryElementsByTagName(&doc.query, self, name, n, nodes, cap, count);
        })) {
        return rc;
    }
    dropValues(ctx, 1, 2);
    return 0;
}

// ---------------------------------------------------------------------------
// DOMAttributes: a payload holding an attribute list. Its methods walk it
// pair by pair and never read past the payload.

namespace {

struct AttributeWalk {
    const uint16_t* units;
    int64_t size;  // units of the payload
    int64_t at = 0;
    // The next pair; false at the list's end or where the payload ends.
    bool next(const uint16_t** name, int64_t* nameLength, const uint16_t** value,
              int64_t* valueLength) {
        if (at >= size || units[at] == 0) return false;
        int64_t i = at;
        while (i < size && units[i] != 0) ++i;
        if (i >= size) return false;
        *name = units + at;
        *nameLength = i - at;
        int64_t j = i + 1;
        while (j < size && units[j] != 0) ++j;
        if (j >= size) return false;
        *value = units + i + 1;
        *valueLength = j - i - 1;
        at = j + 1;
        return true;
    }
};

int getAttributes(EngineContext* ctx, int64_t depth, AttributeWalk* walk) {
    int64_t bytes = 0;
    void* data = nullptr;
    if (getClassObject(ctx, depth, &bytes, &data) != 0) return kErrWrongType47;
    walk->units = static_cast<const uint16_t*>(data);
    walk->size = bytes / 2;
    walk->at = 0;
    return 0;
}

int64_t countPairs(AttributeWalk walk) {
    const uint16_t *name, *value;
    int64_t nl, vl, count = 0;
    while (walk.next(&name, &nl, &value, &vl)) ++count;
    return count;
}

int pushNameValue(EngineContext* ctx, const uint16_t* name, int64_t nl, const uint16_t* value,
                  int64_t vl) {
    int64_t nameId = 0, valueId = 0;
    if (int rc = intern(ctx, "name", &nameId)) return rc;
    if (int rc = intern(ctx, "value", &valueId)) return rc;
    int rc = pushEmptyStruct(ctx);
    if (rc == 0) rc = pushWideString(ctx, nl, name);
    if (rc == 0) rc = appendNamedElement(ctx, nameId);
    if (rc == 0) rc = pushWideString(ctx, vl, value);
    if (rc == 0) rc = appendNamedElement(ctx, valueId);
    return rc;
}

}  // namespace

int attrDispBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    AttributeWalk walk{};
    if (int rc = getAttributes(ctx, 0, &walk)) return rc;
    const int64_t count = countPairs(walk);
    int rc = writeToFd(ctx, 1, "DOM attributes (", -1);
    if (rc == 0) rc = writeNumberToFd(ctx, 1, double(count));
    if (rc == 0) rc = writeToFd(ctx, 1, count > 1 ? " items)" : " item)", -1);
    if (rc == 0) rc = writeNewlineToFd(ctx, 1);
    if (rc == 0) popValue(ctx);
    return rc;
}

int attrLengthBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    AttributeWalk walk{};
    if (int rc = getAttributes(ctx, 0, &walk)) return rc;
    const int64_t count = countPairs(walk);
    popValue(ctx);
    return pushRealScalar(ctx, double(count));
}

int attrFieldnamesBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    AttributeWalk walk{};
    if (int rc = getAttributes(ctx, 0, &walk)) return rc;
    if (int rc = pushEmptyList(ctx)) return rc;
    const uint16_t *name, *value;
    int64_t nl, vl;
    while (walk.next(&name, &nl, &value, &vl)) {
        if (int rc = pushWideString(ctx, nl, name)) return rc;
        if (int rc = appendToList(ctx)) return rc;
    }
    dropValues(ctx, 1, 1);
    return 0;
}

int attrSubsrefBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 2) return nargin < 2 ? kErrTooFewArgin : kErrTooManyArgin;
    AttributeWalk walk{};
    if (int rc = getAttributes(ctx, 1, &walk)) return rc;
    char type[4];
    int64_t typeLength = 0;
    if (int rc = subscriptType(ctx, 0, type, &typeLength)) return rc;
    const uint16_t *name, *value;
    int64_t nl, vl;
    if (typeLength == 1 && type[0] == '.') {
        if (int rc = getStructField(ctx, 0, ctx->internedNames[kNameSubs])) return rc;
        uint16_t* wanted = nullptr;
        int64_t n = 0;
        if (!isChar(ctx, 0) || getWideString(ctx, 0, &wanted, &n) != 0) {
            popValue(ctx);
            return kErrWrongType;
        }
        bool found = false;
        while (!found && walk.next(&name, &nl, &value, &vl)) {
            int64_t local = 0;
            for (int64_t k = 0; k < nl; ++k) {
                if (name[k] == ':') {
                    local = k + 1;
                    break;
                }
            }
            found = nl - local == n && (n == 0 || std::memcmp(name + local, wanted, size_t(n) * 2) == 0);
        }
        popValue(ctx);
        if (!found) return kErrUndefField;
        if (int rc = pushWideString(ctx, vl, value)) return rc;
        dropValues(ctx, 1, 2);
        return 0;
    }
    if (typeLength == 2 && ((type[0] == '(' && type[1] == ')') || (type[0] == '{' && type[1] == '}'))) {
        if (int rc = getStructField(ctx, 0, ctx->internedNames[kNameSubs])) return rc;
        int64_t items = 0;
        if (int rc = expandList(ctx, &items)) {
            popValue(ctx);
            return rc == kErrWrongType ? kErrBadIndexType : rc;
        }
        if (items != 1) {
            dropValues(ctx, 0, items);
            return kErrBadIndexType;
        }
        int64_t index = 0;
        const int rc = getIntegerScalar(ctx, 0, 0, &index);
        popValue(ctx);
        if (rc != 0) return rc;
        if (index < 1) return kErrIndexOutOfRange;
        int64_t k = 0;
        bool found = false;
        while (!found && walk.next(&name, &nl, &value, &vl)) found = ++k == index;
        if (!found) return kErrIndexOutOfRange;
        if (int rc2 = pushNameValue(ctx, name, nl, value, vl)) return rc2;
        dropValues(ctx, 1, 2);
        return 0;
    }
    return kErrWrongVarType;
}

}  // namespace zem
