// Class names of values and the class opcodes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/classes.h"
#include "engine/inline_ops.h"
#include "tests/engine/interp_support.h"

using namespace zem;
using zem_test::BytecodeAsm;

namespace {

// Checks how the engine names the class of a value and how the class opcodes build objects, test
// class membership, list methods and record relations between classes. The tests call the opcode
// functions directly on the value stack of one context, and one test also runs assembled bytecode
// to compare printed output. Arguments are pushed first, the opcode runs, and its answer is read
// from the top. Later steps in a test depend on what earlier ones left on the stack, so pushes and
// drops must stay balanced.
class ClassesTest : public zem_test::InterpTest {
protected:
    // The text is built from the returned length, not from a terminating NUL. "(none)" stands for
    // a lookup that reports no class.
    std::string className(int64_t depth = 0) {
        const char* name = nullptr;
        int64_t length = 0;
        if (!getClassNameAt(ctx, depth, &name, &length)) return "(none)";
        return std::string(name, size_t(length));
    }
    // Reads the top without removing it, so callers pop it themselves. A failed read counts as
    // false, because ASSERT macros cannot be used in a function that returns a value.
    bool topTruth() {
        uint8_t t = 0;
        EXPECT_EQ(getBoolean(ctx, 0, &t), 0);
        return t != 0;
    }
    // A structure {a: 1} made an object of class `name` by the class opcode.
    void pushObject(const char* name, int parents = 0) {
        ASSERT_EQ(pushEmptyStruct(ctx), 0);
        ASSERT_EQ(pushRealScalar(ctx, 1), 0);
        ASSERT_EQ(appendNamedElement(ctx, intern("a")), 0);
        ASSERT_EQ(pushCString(ctx, -1, name), 0);
        // classOp takes the structure, then the name, then the parents, but the parents were
        // pushed before this call. For B with one parent the stack A, {a: 1}, "B" becomes {a: 1},
        // "B", A.
        if (parents > 0) rollValues(ctx, parents + 2, parents);
        ASSERT_EQ(classOp(ctx, 2 + parents), 0);
    }
};

TEST_F(ClassesTest, ClassNamesOfValues) {
    const int64_t dims[2] = {2, 2};
    void* data = nullptr;
    ASSERT_EQ(pushIntegerArray(ctx, 2, dims, 2, 0, &data), 0);
    // Four elements of 2 bytes each make 8 bytes.
    std::memset(data, 0, 8);
    EXPECT_EQ(className(), "int16");
    ASSERT_EQ(pushLogicalScalar(ctx, 1), 0);
    EXPECT_EQ(className(), "logical");
    ASSERT_EQ(pushCString(ctx, 2, "ab"), 0);
    EXPECT_EQ(className(), "char");
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(className(), "double");
    ASSERT_EQ(pushEmptyStruct(ctx), 0);
    EXPECT_EQ(className(), "struct");
    ASSERT_EQ(pushEmptyList(ctx), 0);
    EXPECT_EQ(className(), "list");
    ASSERT_EQ(pushNull(ctx), 0);
    EXPECT_EQ(className(), "null");
    ASSERT_EQ(pushEmptyList(ctx), 0);
    // Overwriting the kind word turns the empty list into a sequence, which has no class name
    // although "list" was the answer for the same value before.
    descriptorAt(ctx, 0)[2] = kListSequence;
    EXPECT_EQ(className(), "(none)");
    // The class opcode answers "???" for it.
    ASSERT_EQ(classOp(ctx, 1), 0);
    EXPECT_EQ(topString(), "???");
}

TEST_F(ClassesTest, IsaGroupsOfClasses) {
    struct Case {
        int value;  // 0 char, 1 single, 2 list, 3 double, 4 int8, 5 logical
        const char* name;
        bool expected;
    } cases[] = {
        {0, "integer", true}, {1, "float", true},   {2, "cell", true},     {3, "", false},
        {3, "numeric", true}, {4, "numeric", true}, {5, "integer", true},  {0, "numeric", false},
        {4, "int8", true},    {3, "double", true},  {1, "integer", false}, {2, "list", true},
    };
    // Group names overlap unevenly: char and logical count as "integer" but single does not, and
    // int8 is "numeric" while char is not.
    for (const Case& c : cases) {
        const int64_t one[2] = {1, 1};
        switch (c.value) {
        case 0: ASSERT_EQ(pushCString(ctx, 1, "a"), 0); break;
        case 1: {
            float* re = nullptr;
            ASSERT_EQ(pushNewSingleArray(ctx, 2, one, &re, nullptr), 0);
            re[0] = 1;
            break;
        }
        case 2: ASSERT_EQ(pushEmptyList(ctx), 0); break;
        case 3: ASSERT_EQ(pushRealScalar(ctx, 2), 0); break;
        case 4: {
            void* data = nullptr;
            ASSERT_EQ(pushIntegerArray(ctx, 2, one, 1, 0, &data), 0);
            break;
        }
        default: ASSERT_EQ(pushLogicalScalar(ctx, 0), 0); break;
        }
        ASSERT_EQ(pushCString(ctx, -1, c.name), 0);
        ASSERT_EQ(isaOp(ctx), 0);
        EXPECT_EQ(topTruth(), c.expected) << c.value << " " << c.name;
        // isaOp replaces the value and the name with one truth value, so a single pop restores the
        // stack for the next case.
        popValue(ctx);
    }
}

TEST_F(ClassesTest, ObjectsAndTheirParents) {
    pushObject("A");
    pushObject("B", 1);  // B with parent A
    EXPECT_EQ(className(), "B");
    // The opcodes consume their operand, so each query works on a copy and B stays below for the
    // next one.
    ASSERT_EQ(duplicateValues(ctx, 0, 1), 0);
    ASSERT_EQ(isobjectOp(ctx), 0);
    EXPECT_TRUE(topTruth());
    popValue(ctx);
    for (const char* name : {"A", "B"}) {
        ASSERT_EQ(duplicateValues(ctx, 0, 1), 0);
        ASSERT_EQ(pushCString(ctx, -1, name), 0);
        ASSERT_EQ(isaOp(ctx), 0);
        EXPECT_TRUE(topTruth()) << name;
        popValue(ctx);
    }
    ASSERT_EQ(duplicateValues(ctx, 0, 1), 0);
    // A name that matches neither the class nor a parent must give false, not an error.
    ASSERT_EQ(pushCString(ctx, -1, "NeverSeenName"), 0);
    ASSERT_EQ(isaOp(ctx), 0);
    EXPECT_FALSE(topTruth());
    popValue(ctx);
    ASSERT_EQ(duplicateValues(ctx, 0, 1), 0);
    ASSERT_EQ(superclassesOp(ctx), 0);
    // List items count from 1. The item is pushed above the list, hence the two values dropped
    // afterwards.
    ASSERT_EQ(getListItem(ctx, 0, 1), 0);
    EXPECT_EQ(topString(), "A");
    dropValues(ctx, 0, 2);
    // A parent whose class is already a field of the structure: 39.
    pushObject("A");
    ASSERT_EQ(pushEmptyStruct(ctx), 0);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(appendNamedElement(ctx, intern("A")), 0);
    ASSERT_EQ(pushCString(ctx, 1, "C"), 0);
    rollValues(ctx, 3, 1);
    EXPECT_EQ(classOp(ctx, 3), kErrUndefField);
    // This clean-up relies on a refused classOp leaving its three arguments on the stack.
    dropValues(ctx, 0, 3);
    // A parent that is no object: 106; a name that is no string: 46.
    ASSERT_EQ(pushEmptyStruct(ctx), 0);
    ASSERT_EQ(pushCString(ctx, 1, "C"), 0);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(classOp(ctx, 3), kErrNonObjectArg);
    // Two pops remove the number and "C" but keep the structure, which becomes the first argument
    // of the next call, with a number in the place of the name.
    popValue(ctx);
    popValue(ctx);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(classOp(ctx, 2), kErrWrongType);
    dropValues(ctx, 0, 2);
}

TEST_F(ClassesTest, MethodsOfAClass) {
    int64_t index = -1;
    ASSERT_EQ(defineFunctionEntry(ctx, "area", -1, "shape", -1, 0, 0, 0, 0, 0, &index), 0);
    ASSERT_EQ(defineFunctionEntry(ctx, "draw", -1, "shape", -1, 0, 0, 0, 0, 0, &index), 0);
    // This function has no class, so it must be absent from both the printed and the returned
    // methods.
    ASSERT_EQ(defineFunctionEntry(ctx, "other", -1, nullptr, 0, 0, 0, 0, 0, 0, &index), 0);
    BytecodeAsm a;
    // With operand 0 the opcode prints its answer; the calls with 1 further down push a list
    // instead.
    a.text("shape").op("methods", {0}).text("nosuch").op("methods", {0}).op("push1").op("retexpr");
    ASSERT_EQ(run(a.code()), 0) << output.fd2;
    EXPECT_EQ(output.fd1, "area\ndraw\nNo method for class nosuch\n");
    // The run leaves frames and values behind; both are cleared before methodsOp is called
    // directly.
    zem::unwindFrames(ctx, 0);
    dropValues(ctx, 0, values());
    ASSERT_EQ(pushCString(ctx, 5, "shape"), 0);
    ASSERT_EQ(methodsOp(ctx, 1), 0);
    int64_t count = 0;
    ASSERT_EQ(getListItems(ctx, 0, &count, nullptr), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(getListItem(ctx, 0, 2), 0);
    EXPECT_EQ(topString(), "draw");
    dropValues(ctx, 0, 2);
    // When a result is wanted, an unknown class gives an empty list instead of the printed
    // message.
    ASSERT_EQ(pushCString(ctx, 6, "nosuch"), 0);
    ASSERT_EQ(methodsOp(ctx, 1), 0);
    ASSERT_EQ(getListItems(ctx, 0, &count, nullptr), 0);
    EXPECT_EQ(count, 0);
    popValue(ctx);
}

TEST_F(ClassesTest, RelationsAreRecordedOnceAndOnlyInMethods) {
    ASSERT_EQ(pushCString(ctx, 1, "A"), 0);
    EXPECT_EQ(classRelationOp(ctx, 1, 1), kErrNotInMethod);
    popValue(ctx);
    const int64_t b = intern("B");
    // Entering a function whose library is B makes the context count as a method of B, which the
    // relation opcode requires.
    ASSERT_EQ(enterFunction(ctx, nullptr, nullptr, 0, b, 0, 0, 0, 0, 0), 0);
    // The old count is also the index of the next entry, used below to find the new relation.
    const int64_t before = ctx->functionCount;
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(pushCString(ctx, 1, "A"), 0);
        ASSERT_EQ(pushCString(ctx, 1, "C"), 0);
        ASSERT_EQ(classRelationOp(ctx, 2, 1), 0);
    }
    // Two identical calls add one entry, so the second must have found the first.
    EXPECT_EQ(ctx->functionCount, before + 1);
    const FunctionEntry& e = functionEntries(ctx)[before];
    EXPECT_EQ(e.kindName, kEntryRelation);
    EXPECT_EQ(e.library, b);
    // Holds the last argument of classRelationOp: 1 here, 0 for inferiorto.
    EXPECT_EQ(e.classId, 1);
    const uint16_t* list = getRelationClassList(ctx, e);
    ASSERT_NE(list, nullptr);
    // The list starts with its length, followed by the class names in the order pushed.
    EXPECT_EQ(list[0], 2);
    // Name ids can be negative and are stored in 16 bits, so both sides are narrowed to signed: an
    // id of -4 is stored as 65532 and reads back as -4.
    EXPECT_EQ(int16_t(list[1]), int16_t(intern("A")));
    // inferiorto with the same classes is another relation.
    ASSERT_EQ(pushCString(ctx, 1, "A"), 0);
    ASSERT_EQ(pushCString(ctx, 1, "C"), 0);
    ASSERT_EQ(classRelationOp(ctx, 2, 0), 0);
    EXPECT_EQ(ctx->functionCount, before + 2);
}

TEST_F(ClassesTest, IsnullAndIsobject) {
    ASSERT_EQ(pushNull(ctx), 0);
    ASSERT_EQ(isnullOp(ctx), 0);
    EXPECT_TRUE(topTruth());
    popValue(ctx);
    // A plain structure without a class is not an object, unlike the result of classOp.
    ASSERT_EQ(pushEmptyStruct(ctx), 0);
    ASSERT_EQ(isobjectOp(ctx), 0);
    EXPECT_FALSE(topTruth());
    popValue(ctx);
}

}  // namespace
