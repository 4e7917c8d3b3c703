// Completion of the word before the caret in a command line.

#include "compiler/completion.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler/codegen.h"
#include "compiler/run.h"
#include "engine/interp.h"
#include "tests/engine/interp_support.h"

namespace {

using namespace zem;

class CompletionTest : public zem_test::InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        installCompiler(ctx);
    }
    // The continuation for text with the caret at its end (or at caret).
    std::string complete(const std::string& text, int64_t caret = -1) {
        const char* out = nullptr;
        int64_t n = -1;
        EXPECT_EQ(completeName(ctx, text.data(), int64_t(text.size()),
                               caret < 0 ? int64_t(text.size()) : caret, &out, &n),
                  0);
        if (out == nullptr) {
            EXPECT_EQ(n, 0);
            return "";
        }
        return std::string(out, size_t(n));
    }
};

TEST_F(CompletionTest, CompletesNamesKeywordsAndFields) {
    ASSERT_EQ(line("alpha = 1; alphabet = 2; s.zqfieldname = 3;"), 0);
    struct Case {
        const char* text;
        int64_t caret;
        const char* expected;
    } cases[] = {
        {"alp", -1, "ha"},             // shared by alpha and alphabet
        {"x = alp", -1, "ha"},         // after an operator and a blank
        {"alphab", -1, "et"},
        {"alpha", -1, ""},             // alpha itself ends the continuation
        {"endf", -1, "unction"},       // keyword
        {"hideimpl", -1, "ementation"},
        {"s.zqfield", -1, "name"},     // field names: every interned name
        {"s.zqfield + 1", 9, "name"},  // the field prefix ends at the caret
        {"s.zqfi", 4, "fieldname"},   // also inside a word ("zq")
        {"'alp", -1, ""},              // inside a string
        {"'it''s alp", -1, ""},        // '' closes and reopens the string
        {"disp('a\\'alp", -1, ""},     // an escaped quote stays in the string
        {"1alp", -1, ""},              // inside a number
        {"1.5e3alp", -1, ""},
        {"x+", -1, ""},                // after an operator
        {"", -1, ""},
        {"alphabet", 4, "a"},          // the caret sets the prefix ("alph")
        {"'x'\nalp", -1, "ha"},        // a line end resets the state
        {"zzqqnothing", -1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(complete(c.text, c.caret), c.expected) << c.text;
    }
}

TEST_F(CompletionTest, TerminalCallbackFollowsTheContext) {
    ASSERT_EQ(line("alpha = 1; alphabet = 2;"), 0);
    EngineContext* current = ctx;
    std::string out;
    const std::string text = "alp";
    EXPECT_TRUE(completeNameForTerminal(&current, text.data(), 3, 3, &out));
    EXPECT_EQ(out, "ha");
    EXPECT_FALSE(completeNameForTerminal(&current, "'alp", 4, 4, &out));
    EXPECT_FALSE(completeNameForTerminal(nullptr, "alp", 3, 3, &out));
}

}  // namespace
