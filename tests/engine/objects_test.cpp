// The overloading fallback: failed instructions retried as methods of the
// object's class, or with their operands converted to double.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/classes.h"
#include "engine/objects.h"
#include "tests/engine/interp_support.h"

using namespace zem;
using zem_test::BytecodeAsm;

namespace {

// Runs short instruction sequences on an object of class pt and checks that pt's own methods
// answer them. SetUp registers the methods, enters a frame and leaves the object in variable 0.
// The tests assemble code that reaches the object by that index, and exec runs it. The methods
// return values that plain arithmetic or indexing on the object would not give, so a check can
// tell that the method ran.
class ObjectsTest : public zem_test::InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        // Methods of class "pt": plus gives 99, subsref gives S.type,
        // end gives 7 * its position argument.
        defineMethod("plus", {"r", "a", "b"}, [](BytecodeAsm& a) { a.op("pushrealint", {99}); });
        const int typeId = int(ctx->internedNames[kNameType]);
        // Variables are numbered in the order of the name list: r is 0, o is 1 and s is 2, so
        // getvar 2 loads S.
        defineMethod("subsref", {"r", "o", "s"},
                     [typeId](BytecodeAsm& a) { a.op("getvar", {2}).op("-extractfield", {typeId}); });
        defineMethod("end", {"r", "o", "k", "n"},
                     [](BytecodeAsm& a) { a.op("getvar", {2}).op("pushrealint", {7}).op("times"); });
        // Variable 3 is v, so the result is the assigned value plus 100; o and s are ignored.
        defineMethod("subsasgn", {"r", "o", "s", "v"},
                     [](BytecodeAsm& a) { a.op("getvar", {3}).op("pushrealint", {100}).op("plus"); });
        // The caller's frame with the object in o.
        std::vector<int16_t> h = function(0, {"o"}, {}, 0, {});
        int64_t at = load(h);
        // No test leaves this frame, which keeps o reachable as variable 0 in the code that exec
        // runs.
        ASSERT_EQ(enterFunction(ctx, nullptr, codeAt(at), 0, 0, 0, 0, 0, 0, 0), 0);
        ASSERT_EQ(pushEmptyStruct(ctx), 0);
        ASSERT_EQ(pushRealScalar(ctx, 3), 0);
        ASSERT_EQ(appendNamedElement(ctx, intern("x")), 0);
        ASSERT_EQ(pushCString(ctx, 2, "pt"), 0);
        // With two operands classOp makes the structure {x: 3} an object of the named class; with
        // one, as in ClassAndIsaOfAnObject, it gives the class name.
        ASSERT_EQ(classOp(ctx, 2), 0);
        ASSERT_EQ(setVariable(ctx, 0), 0);
    }
    // The first name is the output and takes variable 0; the others are the inputs. The body must
    // leave its result on top of the stack, because the setvar and ret added after it store that
    // value as the output.
    template <class Body>
    void defineMethod(const char* name, const std::vector<std::string>& names, Body body) {
        int64_t index = -1;
        ASSERT_EQ(defineFunctionEntry(ctx, name, -1, "pt", -1, 0, 0, 0, 0, 0, &index), 0);
        BytecodeAsm a;
        body(a);
        a.op("setvar", {0}).op("ret");
        std::vector<int16_t> inputs;
        for (size_t i = 1; i < names.size(); ++i) inputs.push_back(int16_t(i));
        getFunctionEntry(ctx, index)->code = load(function(0, names, inputs, 1, a.code()));
    }
    // Appends abort to the given code, so an assembler serves for one run and a second sequence
    // needs a new one. Error text is cleared first, so output.fd2 holds only what this run wrote.
    int exec(BytecodeAsm& a) {
        a.op("abort");
        int64_t at = load(a.code());
        startAt(at);
        output.fd2.clear();
        return runInterpreter(ctx, 0);
    }
};

TEST_F(ObjectsTest, IntegerOperandsAreRetriedAsDoubles) {
    BytecodeAsm a;
    a.op("pushint8", {1}).op("pushrealint", {2}).op("plus");
    ASSERT_EQ(exec(a), 0) << output.fd2;
    EXPECT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 3);
}

TEST_F(ObjectsTest, OperatorOfAUserClass) {
    BytecodeAsm a;
    a.op("getvar", {0}).op("pushrealint", {1}).op("plus");
    ASSERT_EQ(exec(a), 0) << output.fd2;
    EXPECT_EQ(values(), 1);
    // Arithmetic on the field x would give 3 + 1 = 4; 99 comes from the method.
    EXPECT_EQ(topScalar(), 99);
}

TEST_F(ObjectsTest, MissingMethodIsAnUndefinedFunction) {
    BytecodeAsm a;
    // SetUp defines no minus for pt, so the retry finds nothing to call and the message names both
    // class and method.
    a.op("getvar", {0}).op("pushrealint", {1}).op("minus");
    EXPECT_EQ(exec(a), kErrUndefFun);
    EXPECT_NE(output.fd2.find("pt::minus"), std::string::npos) << output.fd2;
}

TEST_F(ObjectsTest, IndexingAnObjectCallsSubsref) {
    BytecodeAsm a;
    a.op("getvar", {0}).op("pushrealint", {1}).op("extractmat", {1, 0, 1});
    ASSERT_EQ(exec(a), 0) << output.fd2;
    EXPECT_EQ(values(), 1);
    EXPECT_EQ(topString(), "()");
    popValue(ctx);
    BytecodeAsm b;
    // The same kind of index, now through a reference to the variable instead of a copy on the
    // stack.
    b.op("pushvarrefget", {0}).op("pushrealint", {2}).op("getvarindfromref", {2, 2, 1});
    ASSERT_EQ(exec(b), 0) << output.fd2;
    EXPECT_EQ(values(), 1);
    EXPECT_EQ(topString(), "()");
    popValue(ctx);
    // Fields are private outside the class's methods: o.x goes to subsref.
    BytecodeAsm c;
    c.op("pushvarrefget", {0}).op("-extractfield", {int(intern("x"))});
    ASSERT_EQ(exec(c), 0) << output.fd2;
    EXPECT_EQ(topString(), ".");
    popValue(ctx);
}

TEST_F(ObjectsTest, EndOfAnObjectCallsItsEndMethod) {
    BytecodeAsm a;
    a.op("getvar", {0}).op("getexprend", {0, 2, 2});
    ASSERT_EQ(exec(a), 0) << output.fd2;
    // The object stays below the result, hence two values; 14 is 7 times position 2.
    EXPECT_EQ(values(), 2);
    EXPECT_EQ(topScalar(), 14);
    dropValues(ctx, 0, 2);
}

TEST_F(ObjectsTest, AssignmentsIntoAnObjectCallSubsasgn) {
    // o(2) = 5 stores what subsasgn(o, S, 5) returns (105).
    BytecodeAsm a;
    // The value is pushed first, then the reference, then the index.
    a.op("pushrealint", {5}).op("pushvarrefset", {0}).op("pushrealint", {2}).op("setvarindfromref", {1, 0});
    ASSERT_EQ(exec(a), 0) << output.fd2;
    EXPECT_EQ(values(), 0);
    ASSERT_EQ(getVariable(ctx, 0), 0);
    EXPECT_EQ(topScalar(), 105);
    popValue(ctx);
}

TEST_F(ObjectsTest, FieldAssignmentIntoAnObjectCallsSubsasgn) {
    BytecodeAsm a;
    a.op("pushrealint", {6}).op("pushvarrefset", {0}).op("-extractfield", {int(intern("x"))});
    // The store happens here, after the field was added to the reference: 6 + 100 = 106 replaces
    // the whole object in o.
    a.op("setvarfromref");
    ASSERT_EQ(exec(a), 0) << output.fd2;
    EXPECT_EQ(values(), 0);
    ASSERT_EQ(getVariable(ctx, 0), 0);
    EXPECT_EQ(topScalar(), 106);
    popValue(ctx);
}

TEST_F(ObjectsTest, ClassAndIsaOfAnObject) {
    ASSERT_EQ(getVariable(ctx, 0), 0);
    ASSERT_EQ(classOp(ctx, 1), 0);
    EXPECT_EQ(topString(), "pt");
    popValue(ctx);
    // With nothing left on the stack the answer is 0, which is no name id.
    EXPECT_EQ(classAtDepth(ctx, 0), 0);
    ASSERT_EQ(getVariable(ctx, 0), 0);
    EXPECT_EQ(classAtDepth(ctx, 0), intern("pt"));
    popValue(ctx);
}

}  // namespace
