// The set-up shared by the editor-side tests works: a host, the documents
// and the scripted prompter come up and go away cleanly.

#include "tests/gui/figures/document_fixture.h"

namespace {

class EditorSideFixture : public figure_test::DocumentFixture {};

TEST_F(EditorSideFixture, OpensAndClosesAnOVDocument) {
    figure_test::OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->windowTitle(), QStringLiteral("Document Fixture"));
}

}  // namespace
