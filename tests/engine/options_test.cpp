// Option structures: the option-set body with the interpreter-thread table,
// gathering option arguments, and reading options with their defaults.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/options.h"
#include "tests/engine/engine_fixture.h"

namespace {

using zem::Word;

// A table with every kind of default.
const zem::OptionRecord kMixedTable[] = {
    {"Tol", zem::kOptionNumber, 0, 1e-6},
    {"Show", zem::kOptionLogical, 0, 257.0},  // low byte 1: true
    {"Quiet", zem::kOptionLogical, 0, 256.0},  // low byte 0: false
    {"Limit", zem::kOptionNumberOrEmpty, 0, 5.0},
    {"Events", zem::kOptionList, 0, 0.0},
    {"Title", zem::kOptionText, 0, 0.0},
    {"Secret", zem::kOptionNumber, 1, 3.0},
    {"", zem::kOptionEnd, 0, 0.0},
};

// Drives the option functions directly on the value stack, without the interpreter. The helpers
// push arguments in call order, and a test then passes their number as nargin, counting a name and
// its value as two. Results are read back by depth, where 0 is the top of the stack. The field
// readers push a copy and pop it again, so depths stay valid between checks.
class Options : public zem_test::EngineTest {
protected:
    // Each value takes three words on the descriptor stack.
    int64_t values() const { return ctx->descriptorTop / 3; }
    void text(const char* s) { ASSERT_EQ(zem::pushCString(ctx, -1, s), 0); }
    void real(double x) { ASSERT_EQ(zem::pushRealScalar(ctx, x), 0); }
    void logical(bool b) { ASSERT_EQ(zem::pushLogicalScalar(ctx, b ? 1 : 0), 0); }
    // Pushes only the name half of a named argument; the value must be pushed right after it.
    void marker(const char* name) {
        int64_t id = 0;
        ASSERT_EQ(zem::internName(ctx, name, -1, 32, &id), 0);
        ASSERT_EQ(zem::pushNamedArgMarker(ctx, id), 0);
    }
    // nargin must match what the test has pushed, since it decides whether the first argument is a
    // structure or a name.
    int threadset(int64_t nargin) { return zem::setOptions(ctx, nargin, zem::kThreadOptionTable); }

    std::vector<std::string> fieldNames(int64_t depth) {
        std::vector<std::string> names;
        EXPECT_TRUE(zem::isStruct(ctx, depth));
        // Field numbers start at 1, and the first number that gives an error ends the list.
        for (int64_t n = 1;; ++n) {
            int64_t id = 0;
            if (zem::getFieldNameId(ctx, depth, n, &id) != 0) break;
            const char* t = nullptr;
            int64_t length = 0;
            EXPECT_EQ(zem::getNameText(ctx, id, &t, &length), 0);
            names.emplace_back(t, size_t(length));
        }
        return names;
    }
    // Pushes a copy of a field of the structure at depth.
    void field(int64_t depth, const char* name) {
        // findName adds nothing to the pool, so a 0 means that the name was never interned and no
        // structure can have such a field.
        const int64_t id = zem::findName(ctx, name, -1);
        ASSERT_NE(id, 0) << name;
        ASSERT_EQ(zem::getStructField(ctx, depth, id), 0) << name;
    }
    // The depth is that of the structure before the copy is pushed.
    double realField(int64_t depth, const char* name) {
        field(depth, name);
        double x = -1;
        EXPECT_EQ(zem::popRealScalar(ctx, &x), 0);
        return x;
    }
    bool logicalField(int64_t depth, const char* name) {
        field(depth, name);
        // The class is checked before the pop, because the truth value alone would not show that
        // the field is a logical.
        EXPECT_TRUE(zem::isLogical(ctx, 0));
        uint8_t t = 2;
        EXPECT_EQ(zem::popTruthValue(ctx, &t), 0);
        return t != 0;
    }
};

using Names = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Option-set builtins

TEST_F(Options, DefaultsLeaveHiddenOptionsOut) {
    ASSERT_EQ(threadset(0), 0);
    ASSERT_EQ(values(), 1);
    // Running is row 1 of the table but marked hidden, so a call without arguments leaves it out.
    EXPECT_EQ(fieldNames(0), (Names{"Priority", "Sandbox", "StackSize"}));
    EXPECT_EQ(realField(0, "Priority"), 0.0);
    EXPECT_FALSE(logicalField(0, "Sandbox"));
    EXPECT_EQ(realField(0, "StackSize"), 8192.0);
}

TEST_F(Options, PairSetsOneOption) {
    text("Priority");
    real(3);
    ASSERT_EQ(threadset(2), 0);
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(fieldNames(0), (Names{"Priority", "Sandbox", "StackSize"}));
    EXPECT_EQ(realField(0, "Priority"), 3.0);
    EXPECT_EQ(realField(0, "StackSize"), 8192.0);
}

TEST_F(Options, NamesAreExactAndWhole) {
    // Wrong case, a prefix, a longer name, no name at all and a trailing blank: none is matched to
    // a row.
    for (const char* name : {"priority", "Prio", "PriorityX", "", "Running "}) {
        text(name);
        real(1);
        EXPECT_EQ(threadset(2), zem::kErrUnknownOpt) << name;
        // Clears whatever the failed call left, so that the next name starts on an empty stack.
        zem::dropValues(ctx, 0, values());
    }
}

TEST_F(Options, StructureIsUpdatedOrExtended) {
    ASSERT_EQ(threadset(0), 0);
    text("Running");
    logical(false);
    text("StackSize");
    real(2048);
    // The structure from the first call is the first of the five arguments, followed by two pairs.
    // StackSize is changed in place; the hidden Running has no field yet and is appended at the
    // end.
    ASSERT_EQ(threadset(5), 0);
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(fieldNames(0), (Names{"Priority", "Sandbox", "StackSize", "Running"}));
    EXPECT_FALSE(logicalField(0, "Running"));
    EXPECT_EQ(realField(0, "StackSize"), 2048.0);
    // A bigger value replaces a smaller one, and the fields after it move.
    text("Sandbox");
    int64_t dims[2] = {1, 3};
    double* re = nullptr;
    ASSERT_EQ(zem::pushNewArray(ctx, 2, dims, &re, nullptr), 0);
    re[0] = 7, re[1] = 8, re[2] = 9;
    // Sandbox grows from one element to three in the middle of the structure, so the checks below
    // also read the fields stored behind it.
    ASSERT_EQ(threadset(3), 0);
    EXPECT_EQ(fieldNames(0), (Names{"Priority", "Sandbox", "StackSize", "Running"}));
    field(0, "Sandbox");
    EXPECT_EQ(doubles(0), (std::vector<double>{7, 8, 9}));
    zem::popValue(ctx);
    EXPECT_EQ(realField(0, "StackSize"), 2048.0);
    EXPECT_FALSE(logicalField(0, "Running"));
}

TEST_F(Options, EmptyFirstArgumentGivesOnlyTheNamedOptions) {
    // An empty matrix in first place switches the defaults off: the result starts without fields
    // and gets only what the pairs name.
    ASSERT_EQ(zem::pushEmptyMatrix(ctx), 0);
    text("Sandbox");
    logical(true);
    ASSERT_EQ(threadset(3), 0);
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(fieldNames(0), (Names{"Sandbox"}));
    EXPECT_TRUE(logicalField(0, "Sandbox"));
}

// An odd number of arguments means that the first one is the base structure. The number 5 is
// refused there, and so is a lone text, although it would be a valid option name.
TEST_F(Options, FirstArgumentMustBeStructureOrEmpty) {
    real(5);
    text("Priority");
    real(1);
    EXPECT_EQ(threadset(3), zem::kErrWrongType47);
    zem::dropValues(ctx, 0, values());
    text("Priority");
    EXPECT_EQ(threadset(1), zem::kErrWrongType47);
}

TEST_F(Options, NamedArguments) {
    marker("Priority");
    // A negative number is stored as given; no range is checked here.
    real(-4);
    ASSERT_EQ(threadset(2), 0);
    EXPECT_EQ(realField(0, "Priority"), -4.0);
    zem::popValue(ctx);
    marker("Stack");
    real(1);
    // An unknown name gives a different error in a marker than in a text, where it is
    // kErrUnknownOpt.
    EXPECT_EQ(threadset(2), zem::kErrUnknownNamedArg);
    zem::dropValues(ctx, 0, values());
    real(1);
    real(2);
    EXPECT_EQ(threadset(2), zem::kErrWrongType);  // a number in the name place
}

TEST_F(Options, DefaultsOfEveryKind) {
    ASSERT_EQ(zem::setOptions(ctx, 0, kMixedTable), 0);
    // Secret is marked hidden and therefore missing from the list.
    EXPECT_EQ(fieldNames(0), (Names{"Tol", "Show", "Quiet", "Limit", "Events", "Title"}));
    EXPECT_EQ(realField(0, "Tol"), 1e-6);
    EXPECT_TRUE(logicalField(0, "Show"));
    EXPECT_FALSE(logicalField(0, "Quiet"));
    field(0, "Limit");
    // A number-or-empty option starts as [], although its record holds 5.0.
    EXPECT_TRUE(doubles(0).empty());
    zem::popValue(ctx);
    field(0, "Events");
    EXPECT_TRUE(zem::isListOrCell(ctx, 0));
    // Starts at -1 so that a count of 0 must have been written by the call.
    int64_t count = -1;
    ASSERT_EQ(zem::getListItems(ctx, 0, &count, nullptr), 0);
    EXPECT_EQ(count, 0);
    zem::popValue(ctx);
    field(0, "Title");
    EXPECT_TRUE(zem::isChar(ctx, 0));
    const int64_t* dims = nullptr;
    int64_t n = -1;
    ASSERT_EQ(zem::getDims(ctx, 0, nullptr, &dims, &n), 0);
    EXPECT_EQ(n, 0);
}

// The result is the row number, or -1 when no row matches. Hidden rows are found as well. With an
// explicit length only that many characters count: the first 9 of StackSizeX are StackSize, row 3.
TEST_F(Options, FindOptionRecord) {
    EXPECT_EQ(zem::findOptionRecord(zem::kThreadOptionTable, "Priority", -1), 0);
    EXPECT_EQ(zem::findOptionRecord(zem::kThreadOptionTable, "Running", 7), 1);
    EXPECT_EQ(zem::findOptionRecord(zem::kThreadOptionTable, "StackSizeX", 9), 3);
    EXPECT_EQ(zem::findOptionRecord(zem::kThreadOptionTable, "Stack", -1), -1);
    EXPECT_EQ(zem::findOptionRecord(zem::kThreadOptionTable, "sandbox", -1), -1);
}

// ---------------------------------------------------------------------------
// Reading options

TEST_F(Options, PushOptionAndScalars) {
    // The structure {Priority: [], StackSize: [1 2]}
    ASSERT_EQ(zem::pushEmptyMatrix(ctx), 0);
    text("Priority");
    ASSERT_EQ(zem::pushEmptyMatrix(ctx), 0);
    text("StackSize");
    ASSERT_EQ(zem::pushZeroMatrix(ctx, 1, 2, 0), 0);
    // Because the first argument is [], the structure has just these two fields. Running stays
    // missing, which the later read of an absent field depends on.
    ASSERT_EQ(threadset(5), 0);
    const int64_t before = values();
    double x = 0;
    // A field holding [] gives the table default.
    ASSERT_EQ(zem::getOptionScalar(ctx, 0, "Priority", zem::kThreadOptionTable, 99, &x), 0);
    // The 0 is Priority's default from the table; the 99 passed by the caller is not used.
    EXPECT_EQ(x, 0.0);
    // A 1-by-2 field is no scalar.
    EXPECT_EQ(zem::getOptionScalar(ctx, 0, "StackSize", zem::kThreadOptionTable, 99, &x),
              zem::kErrBadSize);
    // A refused read must leave the stack as it was, just like a successful one.
    EXPECT_EQ(values(), before);
    // A missing field gives its default.
    uint8_t b = 2;
    ASSERT_EQ(zem::getOptionBoolean(ctx, 0, "Running", zem::kThreadOptionTable, 0, &b), 0);
    // The table's default for Running is true, and it wins over the 0 passed in the call.
    EXPECT_EQ(b, 1);
    // Neither a field nor a row.
    EXPECT_EQ(zem::pushOption(ctx, 0, "Colour", zem::kThreadOptionTable), zem::kErrUndefField);
    EXPECT_EQ(values(), before);
}

TEST_F(Options, PushOptionOnEmptyPushesTheDefault) {
    ASSERT_EQ(zem::pushEmptyMatrix(ctx), 0);
    // With [] in place of a structure every option counts as missing. The default is pushed above
    // the [], so one pop makes the [] the top again for the next call.
    ASSERT_EQ(zem::pushOption(ctx, 0, "StackSize", zem::kThreadOptionTable), 0);
    EXPECT_EQ(doubles(0), std::vector<double>{8192});
    zem::popValue(ctx);
    ASSERT_EQ(zem::pushOption(ctx, 0, "Sandbox", zem::kThreadOptionTable), 0);
    EXPECT_TRUE(zem::isLogical(ctx, 0));
    zem::popValue(ctx);
    // A name known to the pool on a value that is no structure.
    int64_t id = 0;
    ASSERT_EQ(zem::internName(ctx, "Sandbox", -1, 32, &id), 0);
    real(3);
    EXPECT_EQ(zem::pushOption(ctx, 0, "Sandbox", zem::kThreadOptionTable), zem::kErrWrongType);
}

TEST_F(Options, PopOptionalScalar) {
    struct Case {
        int64_t rows, columns;
        int expected;
        double value;
    };
    // Both empty shapes, 0-by-0 and 0-by-3, give the default 42. A 1-by-1 zero gives its own value
    // 0, and two elements are error 21.
    const Case cases[] = {{0, 0, 0, 42}, {1, 1, 0, 0}, {1, 2, 21, 0}, {0, 3, 0, 42}};
    for (const Case& c : cases) {
        ASSERT_EQ(zem::pushZeroMatrix(ctx, c.rows, c.columns, 0), 0);
        double x = -1;
        EXPECT_EQ(zem::popOptionalScalar(ctx, 42, &x), c.expected);
        // On an error x is not checked, so the value 0 in the 1-by-2 row has no meaning.
        if (c.expected == 0) {
            EXPECT_EQ(x, c.value);
        }
        EXPECT_EQ(values(), 0);  // popped either way
    }
    // Non-double values are converted; a logical true is 1.
    logical(true);
    double x = 0;
    EXPECT_EQ(zem::popOptionalScalar(ctx, 42, &x), 0);
    EXPECT_EQ(x, 1.0);
    // A complex scalar gives its real part.
    ASSERT_EQ(zem::pushComplexScalar(ctx, 2.5, 1), 0);
    EXPECT_EQ(zem::popOptionalScalar(ctx, 42, &x), 0);
    EXPECT_EQ(x, 2.5);
}

TEST_F(Options, BooleanTreatsNaNAsTrue) {
    text("Sandbox");
    // Setting a logical option does not check the value's class, so the NaN reaches the structure
    // and is judged only when read.
    real(std::nan(""));
    ASSERT_EQ(threadset(2), 0);
    uint8_t b = 0;
    ASSERT_EQ(zem::getOptionBoolean(ctx, 0, "Sandbox", zem::kThreadOptionTable, 0, &b), 0);
    EXPECT_EQ(b, 1);
}

// ---------------------------------------------------------------------------
// Gathering option arguments

TEST_F(Options, TrailingNamedOptionsAreMerged) {
    // f(10, Sandbox=true, Other=2, Priority=5): Other stays for the builtin.
    real(10);
    marker("Sandbox");
    logical(true);
    marker("Other");
    real(2);
    marker("Priority");
    real(5);
    int64_t nargin = 7;
    int64_t depth = -1;
    // Two of the three pairs belong to the table. They leave the arguments and one structure comes
    // in: 7 - 4 + 1 = 4. The stack is then 10, the structure, the marker Other and its value 2,
    // which puts the structure at depth 2.
    ASSERT_EQ(zem::collectOptionsAt(ctx, &nargin, -1, 0, zem::kThreadOptionTable, &depth), 0);
    EXPECT_EQ(nargin, 4);
    ASSERT_EQ(values(), 4);
    EXPECT_EQ(depth, 2);
    // The gathered structure starts empty and not from the defaults: StackSize is missing, and the
    // fields follow the order of the arguments.
    EXPECT_EQ(fieldNames(2), (Names{"Sandbox", "Priority"}));
    EXPECT_EQ(realField(2, "Priority"), 5.0);
    EXPECT_EQ(doubles(0), std::vector<double>{2});  // Other's value on top
    EXPECT_EQ(zem::descriptorAt(ctx, 1)[0], zem::kFlagNamedArg);
    EXPECT_EQ(doubles(3), std::vector<double>{10});
}

TEST_F(Options, NoOptionsAddsOrKeeps) {
    real(1);
    int64_t nargin = 1;
    // The fourth argument decides what happens when no option is given: 1 adds nothing, while 0
    // pushes a structure without fields and raises nargin by one.
    ASSERT_EQ(zem::collectOptions(ctx, &nargin, -1, 1, zem::kThreadOptionTable), 0);
    EXPECT_EQ(nargin, 1);
    EXPECT_EQ(values(), 1);
    ASSERT_EQ(zem::collectOptions(ctx, &nargin, -1, 0, zem::kThreadOptionTable), 0);
    EXPECT_EQ(nargin, 2);
    EXPECT_EQ(fieldNames(0), Names{});
    // Keep-none with only other named arguments: nothing changes.
    marker("Other");
    real(3);
    nargin = 4;
    // The raw stack words are compared, so even a rewrite with the same count would show.
    const std::vector<Word> before = stacks();
    ASSERT_EQ(zem::collectOptions(ctx, &nargin, -1, 1, zem::kThreadOptionTable), 0);
    EXPECT_EQ(nargin, 4);
    EXPECT_EQ(stacks(), before);
}

TEST_F(Options, StructureBelowNamedOptions) {
    // f(1, s, StackSize=4096) with s = {Priority: 2}; position -2.
    real(1);
    text("Priority");
    real(2);
    ASSERT_EQ(zem::setOptions(ctx, 2, zem::kThreadOptionTable), 0);  // full defaults
    marker("StackSize");
    real(4096);
    int64_t nargin = 4;
    // Position -2 takes s, the last argument below the named ones, as the base. The pair is merged
    // into it and disappears, so nargin falls from 4 to 2.
    ASSERT_EQ(zem::collectOptions(ctx, &nargin, -2, 0, zem::kThreadOptionTable), 0);
    EXPECT_EQ(nargin, 2);
    EXPECT_EQ(realField(0, "Priority"), 2.0);
    EXPECT_EQ(realField(0, "StackSize"), 4096.0);
    EXPECT_EQ(doubles(1), std::vector<double>{1});
}

TEST_F(Options, SearchFindsAnOptionStructure) {
    // f(s, 7, Priority=1) with s = {Sandbox: true}: position -4 moves s up.
    ASSERT_EQ(zem::pushEmptyMatrix(ctx), 0);
    text("Sandbox");
    logical(true);
    ASSERT_EQ(threadset(3), 0);
    real(7);
    marker("Priority");
    real(1);
    int64_t nargin = 4;
    int64_t depth = -1;
    // The stack goes from s, 7, marker, 1 to 7, s. Only Sandbox was in s, so Priority is appended
    // after it.
    ASSERT_EQ(zem::collectOptionsAt(ctx, &nargin, -4, 0, zem::kThreadOptionTable, &depth), 0);
    EXPECT_EQ(nargin, 2);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(fieldNames(0), (Names{"Sandbox", "Priority"}));
    EXPECT_EQ(doubles(1), std::vector<double>{7});
}

TEST_F(Options, ExplicitPositionWithOrdinaryArgument) {
    // f('abc', 6) with position 1: a char array is no option value; an
    // empty structure is placed above it.
    text("abc");
    real(6);
    int64_t nargin = 2;
    int64_t depth = -1;
    // The stack becomes 'abc', the new structure, 6. The 6 moves up by one place and the structure
    // is at depth 1.
    ASSERT_EQ(zem::collectOptionsAt(ctx, &nargin, 1, 0, zem::kThreadOptionTable, &depth), 0);
    EXPECT_EQ(nargin, 3);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(fieldNames(1), Names{});
    EXPECT_EQ(doubles(0), std::vector<double>{6});
    EXPECT_TRUE(zem::isChar(ctx, 2));
    // A position beyond the arguments is refused.
    nargin = 3;
    // Three arguments are on the stack, and position 3 is already too large.
    EXPECT_EQ(zem::collectOptions(ctx, &nargin, 3, 0, zem::kThreadOptionTable), zem::kErrBadArg);
}

}  // namespace
