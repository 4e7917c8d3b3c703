// inline: the definition generated around an expression (argument letter,
// argument names, captured values, variable outputs), the value it builds
// and its errors; exist: variables, compiled user functions and builtins.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/functions.h"
#include "compiler/inline.h"
#include "compiler/opcodes.h"
#include "compiler/sources.h"
#include "engine/engine.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "tests/engine/engine_fixture.h"

using namespace zem;

namespace {

// Drives inlineFunction and existName directly on the engine's stack: a test pushes the arguments,
// passes their count and inspects the one value left on top. For inline values the fixture reads
// back the generated source text, the captured record and the code header, so the wording of the
// definition and its arity are checked separately. Loops over cases set descriptorTop and dataTop
// back to 0 before each case, because results and the remains of failed calls would otherwise lie
// under the next arguments. The hook noFiles reports each requested source as not found.
int noFiles(EngineContext*, const char*, const char*, const char*, char*, int64_t, int64_t*,
            int64_t, int64_t*, uint8_t*, intptr_t) {
    return kErrFileNotFound;
}

class InlineTest : public zem_test::EngineTest {
protected:
    // With a "+readfn" hook, names unknown when an inline function is
    // compiled are resolved when it runs.
    void SetUp() override {
        EngineTest::SetUp();
        // Static storage keeps the registered records alive after SetUp returns. They are filled
        // in again for each test, and tableEnd must close the table.
        static BuiltinRecord table[2];
        table[0] = makeReadSourceHook(0, &noFiles);
        table[1] = tableEnd();
        ASSERT_EQ(registerBuiltinTable(ctx, table, 0), 0);
    }
    void pushText(const char* text) { ASSERT_EQ(pushCString(ctx, -1, text), 0); }
    // A structure {name1: 1, name2: 2, ...}.
    void pushCaptured(const std::vector<const char*>& names) {
        // The structure goes on the stack first, then each value is pushed above it and appended
        // under its interned name. The names a and b give {a: 1, b: 2}, and an empty list leaves
        // an empty structure.
        ASSERT_EQ(pushEmptyStruct(ctx), 0);
        double v = 1;
        for (const char* n : names) {
            int64_t id = 0;
            ASSERT_EQ(internName(ctx, n, -1, 32, &id), 0);
            ASSERT_EQ(pushRealScalar(ctx, v++), 0);
            ASSERT_EQ(appendNamedElement(ctx, id), 0);
        }
    }
    // Source text of the inline value on top.
    std::string source() {
        // The text comes with its length, which bounds the copy. A null pointer is replaced by ""
        // because a std::string cannot be built from null.
        const char* text = nullptr;
        int64_t length = 0;
        EXPECT_EQ(getInlineFunctionParts(ctx, 0, &text, &length, nullptr), 0);
        return std::string(text ? text : "", size_t(length));
    }
    // Gives null when the inline value on top carries nothing captured. Callers read the record
    // before they change the stack again.
    Word* captured() {
        Word* record = nullptr;
        EXPECT_EQ(getInlineFunctionParts(ctx, 0, nullptr, nullptr, &record), 0);
        return record;
    }
    // Code header of the inline value on top.
    CodeHeader header() {
        CodeHeader h{};
        const uint8_t* data = reinterpret_cast<const uint8_t*>(valueData(ctx, 0));
        // The header starts two bytes into the value's data, where wider fields need not be
        // aligned, so it is copied out bytewise instead of being read through a cast pointer.
        std::memcpy(&h, data + 2, sizeof h);
        return h;
    }
};

TEST_F(InlineTest, ArgumentLetter) {
    struct Case {
        const char* text;
        char letter;
    } cases[] = {
        {"x^2+a", 'x'},   {"t*y", 'y'},        {"sin(t)", 't'}, {"2+3", 'x'},
        {"i+j", 'x'},     {"a+z", 'z'},        {"w+y", 'w'},    {"exp(b)*c", 'c'},
        {"abc+d", 'd'},   {"Q+R", 'x'},        {"y1+x2", 'x'},
    };
    // The expected letters fit a choice of the single lowercase letter nearest to x: in t*y, y is
    // one step away and t four. In w+y both are one step away and w is expected. The letters i and
    // j, capitals and longer names such as abc or y1 do not count, and without a candidate the
    // answer is x.
    for (const Case& c : cases) {
        EXPECT_EQ(findInlineArgumentLetter(c.text, int64_t(std::strlen(c.text))), c.letter)
            << c.text;
    }
}

TEST_F(InlineTest, GeneratedDefinitions) {
    struct Case {
        std::vector<const char*> args;  // text, then names
        const char* source;
        int nargin;
    } cases[] = {
        {{"x^2+a"}, "function y=f(x);y=x^2+a;", 1},
        {{"  % comment\n t*y"}, "function y=f(y);y=t*y;", 1},
        {{"2*3"}, "function y=f(x);y=2*3;", 1},
        {{"u+v", "u", "v"}, "function y=f(u,v);y=u+v;", 2},
        {{"x+_1", "x", "_1"}, "function y=f(x,_1);y=x+_1;", 2},
    };
    for (const Case& c : cases) {
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        for (const char* a : c.args) pushText(a);
        ASSERT_EQ(inlineFunction(ctx, 0, int64_t(c.args.size())), 0) << c.args[0];
        // A value takes three descriptor words, so 3 means that all arguments have been replaced
        // by exactly one result, whether one text or a text and two names went in.
        EXPECT_EQ(ctx->descriptorTop, 3);
        EXPECT_EQ(source(), c.source);
        EXPECT_EQ(header().nargin, c.nargin);
        EXPECT_EQ(header().nargout, 1);
        EXPECT_EQ(captured(), nullptr);
    }
}

TEST_F(InlineTest, CompleteDefinitionIsKeptAsItIs) {
    pushText("function r = twice(a)\nr = 2*a;\n");
    ASSERT_EQ(inlineFunction(ctx, 0, 1), 0);
    EXPECT_EQ(source(), "function r = twice(a)\nr = 2*a;\n");
    EXPECT_EQ(header().nargin, 1);
    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    // A text that is already a function definition brings its own parameter list. The further
    // names b and c are therefore refused instead of being merged into it.
    pushText("function r = g(a)\nr = a;\n");
    pushText("b");
    pushText("c");
    EXPECT_EQ(inlineFunction(ctx, 0, 3), kErrTooManyArgin);
}

TEST_F(InlineTest, OneCapturedValueIsAHiddenParameter) {
    pushText("a*x");
    pushCaptured({"a"});
    // The captured name comes before the ordinary argument in the generated header, so the code
    // has two parameters. getCallableArity subtracts the captured one and reports the single
    // argument a caller passes.
    ASSERT_EQ(inlineFunction(ctx, 0, 2), 0);
    EXPECT_EQ(ctx->descriptorTop, 3);
    EXPECT_EQ(source(), "function y=f(a,x);y=a*x;");
    EXPECT_EQ(header().nargin, 2);
    Word* record = captured();
    ASSERT_NE(record, nullptr);
    // The field's value itself: the double 1.
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(record[1], 1);
    double v = 0;
    // The double lies in word 4 of the record, behind its leading words. It is copied with memcpy
    // because the record is typed as Word.
    std::memcpy(&v, record + 4, 8);
    EXPECT_EQ(v, 1.0);
    int64_t nargin = 0, nargout = 0;
    ASSERT_EQ(getCallableArity(ctx, 0, 0, 0, &nargin, &nargout), 0);
    EXPECT_EQ(nargin, 1);  // the captured value is not counted
    EXPECT_EQ(nargout, 1);
}

TEST_F(InlineTest, SeveralCapturedValuesAreUnpacked) {
    pushText("a*x+b");
    pushCaptured({"a", "b"});
    // From two captured values on, one hidden list parameter carries them all, and a deal
    // statement placed before the expression spreads it over the names in field order.
    ASSERT_EQ(inlineFunction(ctx, 0, 2), 0);
    EXPECT_EQ(source(), "function y=f(_,x);(a,b)=deal(_{:});y=a*x+b;");
    Word* record = captured();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record[0], kFlagList);  // an unnamed list of the values
    EXPECT_EQ(record[2], kListPlain);

    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    pushText("a*x+b+_3");
    pushText("x");
    pushText("_3");
    pushCaptured({"a", "b"});
    // The list parameter must not clash with an argument. Since _3 is already taken here, the
    // generated name becomes _4, both in the header and in the deal call.
    ASSERT_EQ(inlineFunction(ctx, 0, 4), 0);
    EXPECT_EQ(source(), "function y=f(_4,x,_3);(a,b)=deal(_4{:});y=a*x+b+_3;");
}

// With no fields there is nothing to pass, so the header gets no hidden parameter and the result
// matches an inline value made without a structure.
TEST_F(InlineTest, EmptyCapturedStructureIsDropped) {
    pushText("2*x");
    pushCaptured({});
    ASSERT_EQ(inlineFunction(ctx, 0, 2), 0);
    EXPECT_EQ(source(), "function y=f(x);y=2*x;");
    EXPECT_EQ(captured(), nullptr);
}

TEST_F(InlineTest, VariableOutputs) {
    struct Case {
        std::vector<const char*> args;
        const char* source;
    } cases[] = {
        {{"size(x)"}, "function varargout=f(x);varargout=apply(@size,{x},nargout);"},
        {{"max(u, 2)  ", "u"}, "function varargout=f(u);varargout=apply(@max,{u, 2},nargout);"},
        {{"rand"}, "function varargout=f(x);varargout=apply(@rand,{},nargout);"},
    };
    // A true flag as last argument turns a single call into an apply with nargout. The called name
    // becomes a handle and the text between the parentheses goes unchanged into a cell, so max(u,
    // 2) gives {u, 2}. Blanks behind the call are dropped, and a bare name such as rand gets an
    // empty cell.
    for (const Case& c : cases) {
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        for (const char* a : c.args) pushText(a);
        ASSERT_EQ(pushLogicalScalar(ctx, 1), 0);
        ASSERT_EQ(inlineFunction(ctx, 0, int64_t(c.args.size()) + 1), 0) << c.args[0];
        EXPECT_EQ(source(), c.source);
        EXPECT_NE(header().flags & kCodeVarargout, 0);
    }
    // A false flag is the ordinary form.
    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    pushText("x+1");
    ASSERT_EQ(pushLogicalScalar(ctx, 0), 0);
    ASSERT_EQ(inlineFunction(ctx, 0, 2), 0);
    EXPECT_EQ(source(), "function y=f(x);y=x+1;");
}

TEST_F(InlineTest, Errors) {
    struct Case {
        int rc;
        const char* text;  // null: a number instead of the text
        int extra;         // 1: a number as captured value, 2: a variable-output flag
    } cases[] = {
        {kErrBadArg, "   % nothing\n", 0},
        {kErrBadArg, "", 0},
        {kErrWrongType, nullptr, 0},
        {kErrWrongType, "x+1", 1},
        {kErrInlineVarOutArgs, "x+1", 2},
        {kErrInlineVarOutArgs, "2", 2},
        {kErrInlineVarOutArgs, "max(x", 2},
    };
    // The variable-output cases fail for three shapes that are no complete call: an operator
    // expression, a number and a call without its closing parenthesis. The last argument of
    // inlineFunction counts the extra value when there is one.
    for (const Case& c : cases) {
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        if (c.text == nullptr) {
            ASSERT_EQ(pushRealScalar(ctx, 1), 0);
        } else {
            pushText(c.text);
        }
        if (c.extra == 1) {
            ASSERT_EQ(pushRealScalar(ctx, 2), 0);
        }
        if (c.extra == 2) {
            ASSERT_EQ(pushLogicalScalar(ctx, 1), 0);
        }
        EXPECT_EQ(inlineFunction(ctx, 0, c.extra ? 2 : 1), c.rc) << (c.text ? c.text : "(1)");
    }
}

TEST_F(InlineTest, CompilationErrors) {
    pushText("x+");
    const int rc = inlineFunction(ctx, 0, 1);
    EXPECT_NE(rc, 0);
    // An error in the expression itself is passed on with its own code, so the test only rules out
    // success and the general kErrInline. In contrast, max(x,) has the outer shape of a call, gets
    // past the shape check and fails with kErrInline when the generated text is compiled.
    EXPECT_NE(rc, kErrInline);
    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    pushText("max(x,)");
    ASSERT_EQ(pushLogicalScalar(ctx, 1), 0);
    EXPECT_EQ(inlineFunction(ctx, 0, 2), kErrInline);
}

TEST_F(InlineTest, FullDataStackIsAnOverflow) {
    pushText("x+1");
    // Leave only a few words free.
    const int64_t saved = ctx->dataCapacity;
    // The limit is lowered after the text has been pushed, so the overflow can only come from
    // inlineFunction. The check is an EXPECT, which lets the test go on and restore the capacity
    // before the fixture is torn down.
    ctx->dataCapacity = ctx->dataTop + 6;
    EXPECT_EQ(inlineFunction(ctx, 0, 1), kErrDataOverflow);
    ctx->dataCapacity = saved;
}

// ---------------------------------------------------------------------------
// exist

class ExistTest : public zem_test::EngineTest {
protected:
    // Asks about one name and leaves the stack as it found it. With a kind two values go in and
    // one comes out, which is three descriptor words less; without a kind the name is replaced in
    // place. The popValue at the end lets calls follow one another freely.
    bool exist(const char* name, const char* kind = nullptr, int64_t library = 0) {
        EXPECT_EQ(pushCString(ctx, -1, name), 0);
        if (kind) {
            EXPECT_EQ(pushCString(ctx, -1, kind), 0);
        }
        const int64_t before = ctx->descriptorTop;
        EXPECT_EQ(existName(ctx, library, kind ? 2 : 1), 0);
        EXPECT_EQ(ctx->descriptorTop, before - (kind ? 3 : 0));
        uint8_t truth = 0;
        EXPECT_TRUE(isLogical(ctx, 0));
        EXPECT_EQ(getBoolean(ctx, 0, &truth), 0);
        popValue(ctx);
        return truth != 0;
    }
};

TEST_F(ExistTest, BuiltinsOfBothKinds) {
    static BuiltinRecord table[2];
    table[0] = makeBuiltin("nativeone", [](EngineContext*, int64_t, int64_t, intptr_t) { return 0; },
                           0, 0, 0, 0, 0);
    table[1] = tableEnd();
    ASSERT_EQ(registerBuiltinTable(ctx, table, 0), 0);
    // A name without a kind matches builtins, and both "builtin" and the short "b" select them.
    // The kinds "f" and "v" exclude them, so the same name then gives false.
    EXPECT_TRUE(exist("nativeone"));
    EXPECT_TRUE(exist("nativeone", "builtin"));
    EXPECT_FALSE(exist("nativeone", "f"));
    EXPECT_TRUE(exist("sin"));         // an inline builtin
    EXPECT_TRUE(exist("exist", "b"));
    EXPECT_FALSE(exist("nosuchthing"));
    EXPECT_FALSE(exist("sin", "v"));
}

TEST_F(ExistTest, UserFunctionsCountOnceCompiled) {
    int64_t lib = -1, index = -1;
    ASSERT_EQ(internName(ctx, "lib", -1, 32, &lib), 0);
    // A library entry and a declared function in it.
    functionEntries(ctx)[1] = FunctionEntry{kEntryLibrary, lib, 0, 0};
    // Entry 1 was written by hand as a library, so the count must include it before
    // defineFunctionEntry adds the function. The 1 passed there and to exist names that library
    // entry.
    ctx->functionCount = 2;
    ASSERT_EQ(defineFunctionEntry(ctx, "declared", -1, nullptr, 0, 1, 0, 0, 0, 0, &index), 0);
    EXPECT_FALSE(exist("declared", "f", 1));
    functionEntries(ctx)[index].code = 16 * ctx->functionCapacity;  // pretend compiled
    EXPECT_TRUE(exist("declared", "f", 1));
    EXPECT_TRUE(exist("declared(3)", "f", 1));  // cut at the first non-name character
    EXPECT_TRUE(exist("declared", "", 1));
    EXPECT_FALSE(exist("declared", "f", 0));  // not visible from the base library
}

// The first call has a number as the name, the second a valid name with a number as the kind. Both
// stack tops are reset in between so that the failed call leaves nothing behind.
TEST_F(ExistTest, KindsAndNamesMustBeText) {
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(existName(ctx, 0, 1), kErrWrongType);
    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    ASSERT_EQ(pushCString(ctx, -1, "x"), 0);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(existName(ctx, 0, 2), kErrWrongType);
}

}  // namespace

namespace {

TEST_F(InlineTest, CommentMarkerBeforeTheTextIsSkipped) {
    // The four bytes are the three marker characters and the closing NUL. In front of the
    // expression the marker and the rest of its line are skipped just like a comment line, so only
    // x+1 reaches the definition.
    std::memcpy(ctx->commentOpenMarker, "%{{", 4);
    pushText("%{{ embedded\n x+1");
    ASSERT_EQ(inlineFunction(ctx, 0, 1), 0);
    EXPECT_EQ(source(), "function y=f(x);y=x+1;");
}

}  // namespace
