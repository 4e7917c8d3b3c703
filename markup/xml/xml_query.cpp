// Node queries: the three callbacks that watch the events of a parse and
// the functions that start them.

#include "markup/xml/xml_query.h"

#include <cstring>

namespace zem {

namespace {

// Answers questions about a text's nodes by parsing it again, with no tree kept. A named query
// fills the query record and calls runXmlQuery, which places the parser at a node or at the start
// and steps it. The three event callbacks compare each token's depth and offset with the target's,
// put answers into the caller's buffers and return false once nothing more is needed. The parser
// reports that false as a refusal code, which runXmlQuery turns back into success. All state lives
// in one record that each run overwrites, so a record serves one query at a time.
XmlQuery* asQuery(void* user) { return static_cast<XmlQuery*>(user); }

void record(XmlQuery* q, int32_t kind) {
    if (q->resultCount < q->resultCapacity && q->nodeResults != nullptr) {
        XmlNodeRef& r = q->nodeResults[q->resultCount];
        r.kind = kind;
        // During a callback the token is still unconsumed, so the parser's counters describe its
        // first unit. That is what lets a later run restart exactly at this node.
        r.offset = q->parser.offset;
        r.byteOffset = q->parser.byteOffset;
        r.depth = q->parser.depth;
        r.line = q->parser.line;
    }
    // Counted even when nothing was stored: with capacity 2 and five matches, two are kept and the
    // count is 5.
    q->resultCount += 1;
}

// The old slot stays as it is; the next record overwrites slot 0. Clearing before recording
// therefore keeps only the latest candidate.
void clear(XmlQuery* q) { q->resultCount = 0; }

// Copies n units to the text results from position `at` as far as they fit.
void copyText(XmlQuery* q, int32_t at, const uint16_t* units, int32_t n) {
    if (q->textResults == nullptr || at >= q->resultCapacity || at < 0) return;
    // The guard above keeps this difference positive, so text that starts beyond the buffer is
    // dropped and text that straddles its end is cut.
    int32_t fit = q->resultCapacity - at;
    if (fit > n) fit = n;
    if (fit > 0) std::memcpy(q->textResults + at, units, size_t(fit) * 2);
}

// The query's answer is the text: copied (as far as it fits) and counted;
// false ends the walk.
bool answerText(XmlQuery* q, const uint16_t* units, int32_t n) {
    copyText(q, 0, units, n);
    // The full length, even when the copy was cut, so a caller can compare it with the capacity.
    q->resultCount = n;
    return false;
}

// Length of an attribute list with all its 0 units, the final one included.
int32_t listLength(const uint16_t* list) {
    // For one attribute id with value x, the name takes 3 units and the value 2, so i stops at 5
    // on the final 0 and the answer is 6. An empty list gives 1.
    int32_t i = 0;
    while (list[i] != 0) {
        i += wideLength(list + i) + 1;  // name
        i += wideLength(list + i) + 1;  // value
    }
    return i + 1;
}

// An element's depth is the number of its open ancestors, so a target at depth D has its children
// at D + 1, its siblings at D and its parent at D - 1. Depth alone can't tell siblings apart; the
// offsets p and t do that.
bool queryStartElement(const uint16_t* name, int32_t nameLength, const uint16_t* attributes,
                       bool, void* user) {
    XmlQuery* q = asQuery(user);
    const int32_t d = q->parser.depth;
    const int32_t D = q->targetDepth;
    const int32_t p = q->parser.offset;
    // Real offsets are never negative, so without a target p == t can't hold.
    const int32_t t = q->target != nullptr ? q->target->offset : -1;
    switch (q->queryKind) {
        case kQueryDocumentElement:
            if (d == D) {
                record(q, 1);
                return false;
            }
            return true;
        case kQueryChildNodes:
        case kQueryChildElements:
            // Deeper descendants pass without being counted. The walk ends in queryEndElement, at
            // the target's own end tag.
            if (d == D + 1) record(q, 1);
            return true;
        case kQueryFirstChild:
        case kQueryFirstElementChild:
            if (d == D + 1) {
                record(q, 1);
                return false;
            }
            return true;
        case kQueryLastChild:
        case kQueryLastElementChild:
            if (d == D + 1) {
                // Which child is last is known only when the target closes, so each child replaces
                // the one before it.
                clear(q);
                record(q, 1);
            }
            return true;
        case kQueryElementById: {
            const uint16_t* list = attributes;
            while (*list != 0) {
                const uint16_t* value = list + wideLength(list) + 1;
                if (matchAttributeName(list, "id", false)) {
                    // The lengths are compared first, so memcmp never reads past a shorter value.
                    if (wideLength(value) == q->queryLength &&
                        std::memcmp(value, q->queryText, size_t(q->queryLength) * 2) == 0) {
                        record(q, 1);
                        return false;
                    }
                    return true;  // only the first attribute named "id" counts
                }
                list = value + wideLength(value) + 1;
            }
            return true;
        }
        case kQueryElementsByTagName:
            if (nameLength == q->queryLength &&
                std::memcmp(name, q->queryText, size_t(nameLength) * 2) == 0) {
                record(q, 1);
            }
            return true;
        case kQueryNodeName:
            // A run that starts at the element meets its own start tag first, at depth D.
            if (d == D) return answerText(q, name, nameLength);
            return true;
        case kQueryAttributes:
            // The 0 units are copied too, so the result can be walked like the parser's own list.
            // If the capacity cuts it, the final 0 is missing; check the count before walking.
            if (d == D) return answerText(q, attributes, listLength(attributes));
            return true;
        case kQueryParent:
            // The run has to start before the target, since its parent does. Each element at D - 1
            // replaces the previous one, and the last one opened before the target is the parent.
            if (p == t) return false;
            if (d == D - 1) {
                clear(q);
                record(q, 1);
            }
            return true;
        case kQueryNextElementSibling:
        case kQueryNextSibling:
            // This kind must start at the target: from the start of the document, the first
            // ancestor of a nested target would end the walk here.
            if (d < D) return false;
            if (d == D && p > t) {
                record(q, 1);
                return false;
            }
            return true;
        case kQueryPreviousElementSibling:
        case kQueryPreviousSibling:
            if (p == t) return false;
            // A new possible parent opens, so siblings collected under an earlier one no longer
            // count. In <a><b/><c/></a> with target c at 7, a clears, b at 3 is recorded and c
            // ends the walk.
            if (d == D - 1) clear(q);
            if (d == D && p < t) {
                clear(q);
                record(q, 1);
            }
            return true;
        case kQuerySourceText:
            // The target's own start tag has p == t and passes. The next token at its depth is
            // refused and stays unconsumed, leaving the parser's offset at the end of the target's
            // source.
            return !(d < D || (d == D && p > t));
        default:
            return true;
    }
}

// An end tag is seen at the depth its start tag had. For the child kinds, a child closes at D + 1
// and the walk goes on; the target closes at D and ends it.
bool queryEndElement(const uint16_t*, int32_t, bool, void* user) {
    XmlQuery* q = asQuery(user);
    const int32_t d = q->parser.depth;
    const int32_t D = q->targetDepth;
    switch (q->queryKind) {
        case kQueryChildNodes:
        case kQueryChildElements:
        case kQueryFirstChild:
        case kQueryFirstElementChild:
        case kQueryLastChild:
        case kQueryLastElementChild:
        case kQueryTextContent:
            return d > D;
        case kQueryNextElementSibling:
        case kQueryNextSibling:
        case kQuerySourceText:
            // The parent closes: nothing after it is a sibling or inside.
            return d >= D;
        default:
            return true;
    }
}

// Text directly inside an element at depth D has depth D + 1, as a child element has, so the same
// comparisons serve both.
bool queryCharacters(const uint16_t* text, int32_t length, void* user) {
    XmlQuery* q = asQuery(user);
    const int32_t d = q->parser.depth;
    const int32_t D = q->targetDepth;
    const int32_t p = q->parser.offset;
    const int32_t t = q->target != nullptr ? q->target->offset : -1;
    switch (q->queryKind) {
        case kQueryChildNodes:
            if (d == D + 1) record(q, 2);
            return true;
        case kQueryFirstChild:
            if (d == D + 1) {
                record(q, 2);
                return false;
            }
            return true;
        case kQueryLastChild:
            if (d == D + 1) {
                clear(q);
                record(q, 2);
            }
            return true;
        case kQueryNodeValue:
            if (d == D) return answerText(q, text, length);
            return true;
        case kQueryParent:
            // Needed for a text target, which never reaches queryStartElement.
            return p != t;
        case kQueryNextSibling:
            if (d < D) return false;
            if (d == D && p > t) {
                record(q, 2);
                return false;
            }
            return true;
        case kQueryPreviousSibling:
            if (p == t) return false;
            if (d == D && p < t) {
                clear(q);
                record(q, 2);
            }
            return true;
        case kQueryTextContent:
            // Runs are appended: the count so far is also the write position, and it keeps growing
            // after the buffer is full.
            copyText(q, q->resultCount, text, length);
            // Counting stops short of overflowing; such a length never fits.
            q->resultCount = length > INT32_MAX - q->resultCount ? INT32_MAX : q->resultCount + length;
            // Text inside an element target is deeper than D and the walk goes on. A text target
            // is itself at D, so it ends after its own run.
            return d > D;
        case kQuerySourceText:
            return !(d < D || (d == D && p > t));
        default:
            return true;
    }
}

}  // namespace

void initXmlQuery(XmlQuery* q, const uint16_t* text, int32_t textLength, uint16_t* buffer,
                  int32_t capacity, uint16_t* attributes, int32_t attributeCapacity) {
    // Zeroing also leaves the document callbacks, the entity table and the error text null.
    std::memset(q, 0, sizeof *q);
    q->text = text;
    q->textLength = textLength;
    XmlParser& p = q->parser;
    p.read = readUtf16Input;
    // This pointer and p.user point into the record itself, so the record must not be copied or
    // moved after this call.
    p.readData = &q->input;
    p.buffer = buffer;
    p.capacity = capacity;
    p.attributes = attributes;
    p.attributeCapacity = attributeCapacity;
    p.trim = 1;
    p.html = 0;
    p.startElement = queryStartElement;
    p.endElement = queryEndElement;
    p.characters = queryCharacters;
    p.user = q;
    resetXmlCounters(&p, 0, 0, 0, 1);
}

// resultCount must be checked along with the return value: a walk that finds nothing also answers
// 0. queryText and queryLength aren't touched here, so the kinds that use them set them before the
// call.
int32_t runXmlQuery(XmlQuery* q, int32_t kind, const XmlNodeRef* from, const XmlNodeRef* target,
                    XmlNodeRef* nodes, uint16_t* units, int32_t capacity) {
    q->queryKind = kind;
    q->target = target;
    q->targetDepth = target != nullptr ? target->depth : 0;
    q->nodeResults = nodes;
    q->textResults = units;
    q->resultCapacity = capacity < 0 ? 0 : capacity;
    q->resultCount = 0;
    // A text node has no children and no attributes.
    if (from != nullptr && from->kind == 2 &&
        ((kind >= kQueryChildNodes && kind <= kQueryLastElementChild) || kind == kQueryAttributes)) {
        // Without this return, a following sibling element at the same depth would pass for the
        // node: its children would be recorded or its attributes copied.
        return 0;
    }
    if (from != nullptr && (from->offset < 0 || from->offset > q->textLength)) return kXmlNotFound;
    const int32_t start = from != nullptr ? from->offset : 0;
    // The input starts at the node, but the counters are set to the node's own, so offsets, depths
    // and lines still refer to the whole document and compare with the target's.
    q->input.data = q->text + start;
    q->input.length = q->textLength - start;
    q->input.position = 0;
    if (from != nullptr) {
        resetXmlCounters(&q->parser, from->offset, from->byteOffset, from->depth, from->line);
    } else {
        resetXmlCounters(&q->parser, 0, 0, 0, 1);
    }
    int32_t rc = 0;
    while (q->parser.state < 3) {
        rc = parseXmlStep(&q->parser);
        if (rc != 0) break;
    }
    // Here a refusal only means that a callback had its answer. Other codes are real errors and go
    // to the caller.
    if (rc == kXmlStartElementRefused || rc == kXmlEndElementRefused ||
        rc == kXmlCharactersRefused) {
        rc = 0;
    }
    return rc;
}

int32_t queryDocumentElement(XmlQuery* q, const XmlNodeRef* node, XmlNodeRef* result) {
    if (node != nullptr && node->kind != 0) return kXmlNotFound;
    // With no target the depth sought is 0, so the first start tag outside any element is the
    // answer.
    const int32_t rc = runXmlQuery(q, kQueryDocumentElement, nullptr, nullptr, result, nullptr, 1);
    if (rc != 0) return rc;
    return q->resultCount == 0 ? kXmlNotFound : 0;
}

int32_t queryElementById(XmlQuery* q, const XmlNodeRef* node, const uint16_t* id,
                         int32_t idLength, XmlNodeRef* result) {
    q->queryText = id;
    q->queryLength = idLength;
    // A document node is handled like null: the run starts at the beginning with fresh counters.
    const XmlNodeRef* from = node != nullptr && node->kind != 0 ? node : nullptr;
    const int32_t rc = runXmlQuery(q, kQueryElementById, from, from, result, nullptr, 1);
    if (rc != 0) return rc;
    return q->resultCount == 0 ? kXmlNotFound : 0;
}

namespace {

int32_t childQuery(XmlQuery* q, int32_t kind, const XmlNodeRef* node, XmlNodeRef* results,
                   int32_t capacity, int32_t* count) {
    *count = 0;
    if (node == nullptr || node->kind == 0) {
        // The document has one child here, its root element. It goes through a local so that a
        // capacity of 0 writes nothing while the count is still 1.
        XmlNodeRef root{};
        const int32_t rc = queryDocumentElement(q, nullptr, &root);
        if (rc != 0) return rc;
        if (capacity > 0) results[0] = root;
        *count = 1;
        return 0;
    }
    const int32_t rc = runXmlQuery(q, kind, node, node, results, nullptr, capacity);
    *count = q->resultCount;
    return rc;
}

}  // namespace

int32_t queryChildNodes(XmlQuery* q, const XmlNodeRef* node, XmlNodeRef* results,
                        int32_t capacity, int32_t* count) {
    return childQuery(q, kQueryChildNodes, node, results, capacity, count);
}

int32_t queryChildren(XmlQuery* q, const XmlNodeRef* node, XmlNodeRef* results, int32_t capacity,
                      int32_t* count) {
    return childQuery(q, kQueryChildElements, node, results, capacity, count);
}

int32_t queryElementsByTagName(XmlQuery* q, const XmlNodeRef* node, const uint16_t* name,
                               int32_t nameLength, XmlNodeRef* results, int32_t capacity,
                               int32_t* count) {
    q->queryText = name;
    q->queryLength = nameLength;
    const XmlNodeRef* from = node != nullptr && node->kind != 0 ? node : nullptr;
    const int32_t rc = runXmlQuery(q, kQueryElementsByTagName, from, from, results, nullptr, capacity);
    *count = q->resultCount;
    return rc;
}

namespace {

int32_t fixedName(const char* name, uint16_t* destination, int32_t capacity, int32_t* length) {
    const int32_t n = int32_t(std::strlen(name));
    // No terminating 0 is written; the reported length is the full one even if the copy was cut.
    for (int32_t i = 0; i < n && i < capacity; ++i) destination[i] = uint16_t(name[i]);
    *length = n;
    return 0;
}

}  // namespace

int32_t queryNodeName(XmlQuery* q, const XmlNodeRef* node, uint16_t* destination,
                      int32_t capacity, int32_t* length) {
    *length = 0;
    if (node == nullptr || node->kind == 0) return fixedName("#document", destination, capacity, length);
    // A text node has no start tag to take a name from.
    if (node->kind == 2) return fixedName("#text", destination, capacity, length);
    const int32_t rc = runXmlQuery(q, kQueryNodeName, node, node, nullptr, destination, capacity);
    *length = q->resultCount;
    return rc;
}

int32_t queryNodeXml(XmlQuery* q, const XmlNodeRef* node, uint16_t* destination, int32_t capacity,
                     int32_t* length) {
    *length = 0;
    int32_t start = 0, end = q->textLength;
    if (node != nullptr && node->kind != 0) {
        // Run only for where it stops; no result buffers are needed.
        const int32_t rc = runXmlQuery(q, kQuerySourceText, node, node, nullptr, nullptr, 0);
        if (rc != 0) return rc;
        start = node->offset;
        // In <a><b>x</b><c/></a>, b starts at 3 and the walk is refused at c, offset 11, which
        // gives the 8 units of <b>x</b>. For a last child the parent's end tag stops it in the
        // same way.
        end = q->parser.offset;
        // Keeps the copy below inside the text.
        if (end < start || end > q->textLength) return kXmlNotFound;
    }
    const int32_t n = end - start;
    // A negative capacity gives a negative fit, and nothing is copied.
    int32_t fit = n < capacity ? n : capacity;
    if (fit > 0) std::memcpy(destination, q->text + start, size_t(fit) * 2);
    *length = n;
    return 0;
}

}  // namespace zem
