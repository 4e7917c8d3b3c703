#pragma once
// Questions about the nodes of an XML text, answered by parsing it again.
//
// A document keeps no tree: it is its text, and a node is a position in
// that text with the parser's counters there (XmlNodeRef). A query runs the
// parser over the text, from the node or from the start of the document,
// with callbacks that record the nodes or copy the text asked for and stop
// the parse as soon as the answer is known. Results that do not fit their
// buffer are still counted (resultCount), so the caller can tell.

#include <cstdint>

#include "markup/xml/xml_parser.h"

namespace zem {

struct XmlNodeRef {
    int32_t kind;        // 0 document, 1 element, 2 text
    int32_t offset;      // first unit ('<' or the text's first character)
    int32_t byteOffset;  // the same in UTF-8 bytes
    int32_t depth;       // open ancestors (element), open elements (text)
    int32_t line;
};

constexpr XmlNodeRef kXmlDocumentNode = {0, 0, 0, 0, 1};

// Query kinds.
enum XmlQueryKind : int32_t {
    kQueryDocumentElement = 0,
    kQueryChildNodes = 1,
    kQueryChildElements = 2,
    kQueryFirstChild = 3,
    kQueryFirstElementChild = 4,
    kQueryLastChild = 5,
    kQueryLastElementChild = 6,
    kQueryElementById = 7,
    kQueryElementsByTagName = 8,
    kQueryNodeName = 9,
    kQueryAttributes = 10,
    kQueryNodeValue = 11,
    kQueryParent = 12,
    kQueryNextElementSibling = 13,
    kQueryNextSibling = 14,
    kQueryPreviousElementSibling = 15,
    kQueryPreviousSibling = 16,
    kQueryTextContent = 17,
    kQuerySourceText = 18,
};

struct XmlQuery {
    XmlParser parser;
    XmlMemoryInput input;
    const uint16_t* text;
    int32_t textLength;
    int32_t queryKind;
    const uint16_t* queryText;  // kinds 7 and 8
    int32_t queryLength;
    int32_t targetDepth;
    const XmlNodeRef* target;
    XmlNodeRef* nodeResults;
    uint16_t* textResults;
    int32_t resultCapacity;
    int32_t resultCount;  // keeps counting beyond resultCapacity
};

// Sets up a query record over a text with the two parser buffers (strict
// mode, trim on, no entity table).
void initXmlQuery(XmlQuery* query, const uint16_t* text, int32_t textLength, uint16_t* buffer,
                  int32_t capacity, uint16_t* attributes, int32_t attributeCapacity);

// Runs query `kind` from the node (null: from the start of the document)
// about the target node (its depth; null and 0 when the kind needs none).
// Results go to nodes or units (whichever the kind fills) with the given
// capacity; resultCount tells how many there were. 0, or the parser's error.
int32_t runXmlQuery(XmlQuery* query, int32_t kind, const XmlNodeRef* from,
                    const XmlNodeRef* target, XmlNodeRef* nodes, uint16_t* units,
                    int32_t capacity);

// The named queries. `node` null means the document node.
int32_t queryDocumentElement(XmlQuery* query, const XmlNodeRef* node, XmlNodeRef* result);
int32_t queryElementById(XmlQuery* query, const XmlNodeRef* node, const uint16_t* id,
                         int32_t idLength, XmlNodeRef* result);
int32_t queryChildNodes(XmlQuery* query, const XmlNodeRef* node, XmlNodeRef* results,
                        int32_t capacity, int32_t* count);
int32_t queryChildren(XmlQuery* query, const XmlNodeRef* node, XmlNodeRef* results,
                      int32_t capacity, int32_t* count);
int32_t queryElementsByTagName(XmlQuery* query, const XmlNodeRef* node, const uint16_t* name,
                               int32_t nameLength, XmlNodeRef* results, int32_t capacity,
                               int32_t* count);
// Full lengths are reported; at most `capacity` units are written.
int32_t queryNodeName(XmlQuery* query, const XmlNodeRef* node, uint16_t* destination,
                      int32_t capacity, int32_t* length);
int32_t queryNodeXml(XmlQuery* query, const XmlNodeRef* node, uint16_t* destination,
                     int32_t capacity, int32_t* length);

}  // namespace zem
