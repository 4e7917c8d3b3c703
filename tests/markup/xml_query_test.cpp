// Node queries over «<r><a x="1">t<b/></a><c/></r>» and a few more texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markup/xml/xml_query.h"
#include "tests/markup/xml_events.h"

namespace {

using namespace zem;

// Checks that node queries find the right relatives, names, source text and attributes by running
// them over small documents. The fixture owns the UTF-16 text, the parse buffer and the attribute
// buffer, and load hands all three to the query object, so load comes before any query. Queries
// take node references found by earlier ones, so a test usually starts from the document element
// and works down. runXmlQuery leaves its count in the shared query object, where the next run
// replaces it. The helpers turn results into strings that can be compared at a glance.
class XmlQueryTest : public ::testing::Test {
protected:
    // The query object goes on using these vectors, so they must not be resized except by loading
    // again. References found in the previous text do not belong to the new one and have to be
    // fetched afresh.
    void load(const std::string& utf8) {
        text_ = xml_test::utf16(utf8);
        buffer_.assign(4096, 0);
        attributes_.assign(1024, 0);
        initXmlQuery(&q_, text_.data(), int32_t(text_.size()), buffer_.data(), 4096,
                     attributes_.data(), 1024);
    }
    std::string name(const XmlNodeRef& n) {
        uint16_t out[64];
        int32_t length = 0;
        EXPECT_EQ(queryNodeName(&q_, &n, out, 64, &length), 0);
        std::string s;
        xml_test::appendUnits(s, out, length);
        return s;
    }
    // A null node stands for the whole document.
    std::string xml(const XmlNodeRef* n) {
        uint16_t out[256];
        int32_t length = 0;
        EXPECT_EQ(queryNodeXml(&q_, n, out, 256, &length), 0);
        std::string s;
        xml_test::appendUnits(s, out, length);
        return s;
    }
    // Nodes of a query kind from a node, named.
    std::string nodes(int32_t kind, const XmlNodeRef* from, const XmlNodeRef* target) {
        XmlNodeRef found[16];
        EXPECT_EQ(runXmlQuery(&q_, kind, from, target, found, nullptr, 16), 0);
        // Copied before the loop, because text() runs a query of its own and overwrites
        // resultCount.
        const int32_t count = q_.resultCount;
        std::string s;
        // The count can exceed the array, as matches beyond the capacity are still counted, so the
        // index is bounded by both.
        for (int32_t i = 0; i < count && i < 16; ++i) {
            if (i) s += ',';
            // Kind 2 is a text node. It is shown as # and its value, so the text t and an element
            // named t cannot be confused.
            s += found[i].kind == 2 ? "#" + text(found[i]) : name(found[i]);
        }
        return s;
    }
    std::string text(const XmlNodeRef& n) {
        uint16_t out[64];
        // The value comes back through the unit buffer, so the node array is null. It has to fit
        // in 64 units, since resultCount is used as the number of units to copy.
        const int32_t rc = runXmlQuery(&q_, kQueryNodeValue, &n, &n, nullptr, out, 64);
        EXPECT_EQ(rc, 0);
        std::string s;
        xml_test::appendUnits(s, out, q_.resultCount);
        return s;
    }
    // Counts from 0 over texts and elements alike: in <a x="1">t<b/></a> child 0 is the text t and
    // child 1 is b.
    XmlNodeRef child(const XmlNodeRef& n, int32_t k) {
        XmlNodeRef found[16];
        int32_t count = 0;
        EXPECT_EQ(queryChildNodes(&q_, &n, found, 16, &count), 0);
        EXPECT_LT(k, count);
        return found[k];
    }
    std::vector<uint16_t> text_, buffer_, attributes_;
    XmlQuery q_{};
};

TEST_F(XmlQueryTest, RelativesInASmallDocument) {
    load("<r><a x=\"1\">t<b/></a><c/></r>");
    XmlNodeRef r{};
    ASSERT_EQ(queryDocumentElement(&q_, nullptr, &r), 0);
    EXPECT_EQ(name(r), "r");
    EXPECT_EQ(r.depth, 0);
    const XmlNodeRef a = child(r, 0);
    const XmlNodeRef c = child(r, 1);
    const XmlNodeRef t = child(a, 0);
    const XmlNodeRef b = child(a, 1);
    EXPECT_EQ(t.kind, 2);
    EXPECT_EQ(nodes(kQueryChildNodes, &a, &a), "#t,b");
    EXPECT_EQ(nodes(kQueryChildElements, &a, &a), "b");
    EXPECT_EQ(nodes(kQueryFirstChild, &a, &a), "#t");
    EXPECT_EQ(nodes(kQueryFirstElementChild, &a, &a), "b");
    EXPECT_EQ(nodes(kQueryLastChild, &a, &a), "b");
    EXPECT_EQ(nodes(kQueryLastElementChild, &a, &a), "b");
    EXPECT_EQ(nodes(kQueryFirstChild, &b, &b), "");
    EXPECT_EQ(nodes(kQueryLastChild, &b, &b), "");
    EXPECT_EQ(nodes(kQueryNextSibling, &a, &a), "c");
    EXPECT_EQ(nodes(kQueryNextSibling, &c, &c), "");
    EXPECT_EQ(nodes(kQueryNextSibling, &t, &t), "b");
    EXPECT_EQ(nodes(kQueryNextElementSibling, &t, &t), "b");
    // A previous sibling or a parent lies before the node, so these searches are given null, the
    // start of the document, and the node only as their target. The forward queries above can
    // start at the node itself.
    EXPECT_EQ(nodes(kQueryPreviousSibling, nullptr, &c), "a");
    EXPECT_EQ(nodes(kQueryPreviousSibling, nullptr, &a), "");
    EXPECT_EQ(nodes(kQueryPreviousSibling, nullptr, &b), "#t");
    // The only node before b under a is the text t, which the element query passes over.
    EXPECT_EQ(nodes(kQueryPreviousElementSibling, nullptr, &b), "");
    EXPECT_EQ(nodes(kQueryParent, nullptr, &b), "a");
    EXPECT_EQ(nodes(kQueryParent, nullptr, &t), "a");
    EXPECT_EQ(nodes(kQueryParent, nullptr, &r), "");  // the document node
    EXPECT_EQ(xml(&b), "<b/>");
    EXPECT_EQ(xml(&a), "<a x=\"1\">t<b/></a>");
    EXPECT_EQ(xml(&t), "t");
    EXPECT_EQ(xml(nullptr), "<r><a x=\"1\">t<b/></a><c/></r>");
    EXPECT_EQ(name(t), "#text");
    EXPECT_EQ(name(kXmlDocumentNode), "#document");
    // a text node has neither children nor attributes
    EXPECT_EQ(nodes(kQueryChildNodes, &t, &t), "");
    EXPECT_EQ(nodes(kQueryLastChild, &t, &t), "");
    uint16_t list[16];
    EXPECT_EQ(runXmlQuery(&q_, kQueryAttributes, &t, &t, nullptr, list, 16), 0);
    // A text node gives no list at all, not even the final 0 unit.
    EXPECT_EQ(q_.resultCount, 0);
    // the attribute list with its final 0 unit, counted in full when cut
    EXPECT_EQ(runXmlQuery(&q_, kQueryAttributes, &a, &a, nullptr, list, 16), 0);
    // The units are x, 0, 1, 0 and the final 0. With room for only 2 the count is still 5, so a
    // caller can learn the size needed.
    EXPECT_EQ(q_.resultCount, 5);
    EXPECT_EQ(list[0], 'x');
    EXPECT_EQ(list[4], 0);
    EXPECT_EQ(runXmlQuery(&q_, kQueryAttributes, &a, &a, nullptr, list, 2), 0);
    EXPECT_EQ(q_.resultCount, 5);
    // text content, counted in full when cut
    uint16_t out[4];
    EXPECT_EQ(runXmlQuery(&q_, kQueryTextContent, &r, &r, nullptr, out, 4), 0);
    EXPECT_EQ(q_.resultCount, 1);
    // The t inside a is the only text anywhere below r.
    EXPECT_EQ(out[0], 't');
}

TEST_F(XmlQueryTest, SearchesAndSiblingsUnderOtherParents) {
    load("<r><p><x/><y id='7'/></p><q><z/><b/><b id='1'/></q></r>");
    XmlNodeRef r{};
    ASSERT_EQ(queryDocumentElement(&q_, nullptr, &r), 0);
    const XmlNodeRef p = child(r, 0);
    const XmlNodeRef q = child(r, 1);
    const XmlNodeRef z = child(q, 0);
    // z is the first child of q: no previous sibling, although x and y lie
    // at the same depth under p
    EXPECT_EQ(nodes(kQueryPreviousSibling, nullptr, &z), "");
    EXPECT_EQ(nodes(kQueryPreviousElementSibling, nullptr, &z), "");
    const XmlNodeRef y = child(p, 1);
    // y is the last child of p. The next node at its depth is z, but that lies under q and must
    // not be taken.
    EXPECT_EQ(nodes(kQueryNextSibling, &y, &y), "");
    XmlNodeRef found[8];
    int32_t count = 0;
    const uint16_t b[] = {'b'};
    ASSERT_EQ(queryElementsByTagName(&q_, nullptr, b, 1, found, 8, &count), 0);
    EXPECT_EQ(count, 2);
    // Both b elements lie under q, outside p, and are found all the same: the node given is where
    // the search starts, not a subtree that bounds it.
    ASSERT_EQ(queryElementsByTagName(&q_, &p, b, 1, found, 1, &count), 0);
    EXPECT_EQ(count, 2);  // counted beyond the capacity
    const uint16_t one[] = {'1'}, seven[] = {'7'};
    XmlNodeRef e{};
    ASSERT_EQ(queryElementById(&q_, nullptr, one, 1, &e), 0);
    EXPECT_EQ(name(e), "b");
    // The id 7 belongs to y, which comes before q, so a search starting at q does not find it.
    // From the start of the document it is found.
    EXPECT_EQ(queryElementById(&q_, &q, seven, 1, &e), kXmlNotFound);
    ASSERT_EQ(queryElementById(&q_, nullptr, seven, 1, &e), 0);
    EXPECT_EQ(name(e), "y");
}

TEST_F(XmlQueryTest, DocumentsWithoutElementsAndBrokenOnes) {
    load("just text");
    XmlNodeRef r{};
    EXPECT_EQ(queryDocumentElement(&q_, nullptr, &r), kXmlNotFound);
    XmlNodeRef found[4];
    int32_t count = 0;
    // Without a document element, asking for the children of the document answers not found
    // instead of an empty list.
    EXPECT_EQ(queryChildNodes(&q_, nullptr, found, 4, &count), kXmlNotFound);
    load("<r><a>1</a><b x=></r>");
    ASSERT_EQ(queryDocumentElement(&q_, nullptr, &r), 0);
    XmlNodeRef a{};
    // The attribute without a value comes after a, so queries that are answered before reaching it
    // still succeed.
    ASSERT_EQ(runXmlQuery(&q_, kQueryFirstChild, &r, &r, &a, nullptr, 1), 0);
    EXPECT_EQ(name(a), "a");
    // Listing all children has to read on past a into the broken tag. The parser's error is
    // returned, so a partial list is not mistaken for a complete one.
    EXPECT_EQ(queryChildNodes(&q_, &r, found, 4, &count), kXmlAttributeWithoutValue);
}

}  // namespace
