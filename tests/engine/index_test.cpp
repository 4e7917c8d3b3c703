// Indexed reads, bounds, assignment, deletion and the field and element
// steps, run through their opcodes in a function frame with variables.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/assign.h"
#include "engine/index.h"
#include "engine/subscripts.h"
#include "tests/engine/interp_support.h"

using namespace zem;
using zem_test::BytecodeAsm;

namespace {

struct Matrix {
    int64_t ndims = 0;
    std::vector<int64_t> dims;
    std::vector<double> re;
    std::vector<double> im;
};

class IndexTest : public zem_test::InterpTest {
protected:
    // A function frame whose variables are x, y, z, s, c (slots 0 to 4).
    void SetUp() override {
        InterpTest::SetUp();
        std::vector<int16_t> h = function(0, {"x", "y", "z", "s", "c"}, {}, 0, {});
        int64_t at = load(h);
        ASSERT_EQ(enterFunction(ctx, nullptr, codeAt(at), 0, 0, 0, 0, 0, 0, 0), 0);
    }
    int64_t variableWords_ = 0;
    // Runs code in that frame; the frame stays (the code ends with abort).
    int exec(BytecodeAsm& a) {
        a.op("abort");
        int64_t at = load(a.code());
        startAt(at);
        output.fd2.clear();
        return runInterpreter(ctx, 0);
    }
    // Pushes a double matrix given row by row.
    void pushMatrix(int64_t rows, int64_t columns, const std::vector<double>& v) {
        double* re = nullptr;
        ASSERT_EQ(pushNewMatrix(ctx, rows, columns, &re, nullptr), 0);
        for (size_t i = 0; i < v.size(); ++i) re[i] = v[i];
    }
    void setMatrix(int64_t slot, int64_t rows, int64_t columns, const std::vector<double>& v) {
        pushMatrix(rows, columns, v);
        ASSERT_EQ(setVariable(ctx, slot), 0);
    }
    // Reads the numeric value on top (popped).
    Matrix popMatrix() {
        Matrix m;
        ArrayView v;
        EXPECT_TRUE(arrayViewAt(ctx, 0, &v));
        m.ndims = v.ndims;
        m.dims.assign(v.dims, v.dims + v.ndims);
        for (int64_t i = 0; i < v.count; ++i) {
            double x = 0;
            if (v.elemKind == -8) {
                std::memcpy(&x, v.real + 8 * i, 8);
            } else if (v.elemKind == -4) {
                float f;
                std::memcpy(&f, v.real + 4 * i, 4);
                x = f;
            } else {
                x = double(readIntegerElement(v.real, i, v.width, v.isUnsigned));
            }
            m.re.push_back(x);
            if (v.imag) {
                double y = 0;
                std::memcpy(&y, v.imag + 8 * i, 8);
                m.im.push_back(y);
            }
        }
        popValue(ctx);
        return m;
    }
    Matrix variable(int64_t slot) {
        EXPECT_EQ(getVariable(ctx, slot), 0);
        return popMatrix();
    }
    // Index operands: a row of integers as a double row vector.
    static void row(BytecodeAsm& a, const std::vector<int>& v) {
        for (int x : v) a.op("pushrealint", {x});
        a.op("horzcat", {int(v.size())});
    }
    static void column(BytecodeAsm& a, const std::vector<int>& v) {
        for (int x : v) a.op("pushrealint", {x});
        a.op("vertcat", {int(v.size())});
    }
    int64_t depth() { return values(); }
};

const std::vector<int64_t> d(std::initializer_list<int64_t> v) { return v; }

// ---------------------------------------------------------------------------
// Reads

TEST_F(IndexTest, LinearAndColonReadsFollowRowByRowStorage) {
    setMatrix(0, 2, 3, {1, 2, 3, 4, 5, 6});
    struct Case {
        std::vector<int> index;  // empty: a colon
        std::vector<int64_t> dims;
        std::vector<double> values;
    } cases[] = {
        {{2}, d({1, 1}), {2}},
        {{}, d({6, 1}), {1, 2, 3, 4, 5, 6}},
        {{4}, d({1, 1}), {4}},
        {{6}, d({1, 1}), {6}},
    };
    for (const Case& c : cases) {
        BytecodeAsm a;
        a.op("pushvarrefget", {0});
        if (c.index.empty()) {
            a.op("getvarindfromref", {1, 1, 1});
        } else {
            row(a, c.index);
            a.op("getvarindfromref", {1, 0, 1});
        }
        ASSERT_EQ(exec(a), 0) << output.fd2;
        Matrix m = popMatrix();
        EXPECT_EQ(m.dims, c.dims);
        EXPECT_EQ(m.re, c.values);
    }
}

TEST_F(IndexTest, ReadsOfValuesOnTheStack) {
    // [10 20; 30 40](2, 1) and (:, 2) and ([1 1 1]) of a scalar.
    struct Case {
        int rows, columns;
        std::vector<double> value;
        std::vector<std::vector<int>> indices;  // per position; {} a colon
        bool columnIndex;
        std::vector<int64_t> dims;
        std::vector<double> result;
    } cases[] = {
        {2, 2, {10, 20, 30, 40}, {{2}, {1}}, false, d({1, 1}), {30}},
        {2, 2, {10, 20, 30, 40}, {{}, {2}}, false, d({2, 1}), {20, 40}},
        {1, 1, {7}, {{1, 1, 1}}, false, d({3, 1}), {7, 7, 7}},
        {1, 1, {7}, {{1, 1, 1}}, true, d({1, 3}), {7, 7, 7}},
        {1, 3, {5, 6, 7}, {{1, 2}}, true, d({1, 2}), {5, 6}},
        {3, 1, {5, 6, 7}, {{3, 1}}, false, d({2, 1}), {7, 5}},
        {2, 3, {1, 2, 3, 4, 5, 6}, {{1}, {2}, {1}}, false, d({1, 1}), {2}},
    };
    for (const Case& c : cases) {
        pushMatrix(c.rows, c.columns, c.value);
        BytecodeAsm a;
        int mask = 0;
        for (size_t i = 0; i < c.indices.size(); ++i) {
            if (c.indices[i].empty()) {
                mask |= 1 << i;
            } else if (c.columnIndex) {
                column(a, c.indices[i]);
            } else {
                row(a, c.indices[i]);
            }
        }
        a.op("extractmat", {int(c.indices.size()), mask, 1});
        ASSERT_EQ(exec(a), 0) << output.fd2;
        Matrix m = popMatrix();
        EXPECT_EQ(m.dims, c.dims);
        EXPECT_EQ(m.re, c.result);
        EXPECT_EQ(depth(), 0);
    }
}

TEST_F(IndexTest, BadIndexesGiveTheirCodes) {
    struct Case {
        double index;
        int code;
    } cases[] = {{0, kErrIndexOutOfRange}, {-1, kErrIndexOutOfRange}, {2.5, kErrNonIntegerIndex},
                 {7, kErrIndexOutOfRange}};
    for (const Case& c : cases) {
        setMatrix(0, 2, 3, {1, 2, 3, 4, 5, 6});
        BytecodeAsm a;
        a.op("pushvarrefget", {0}).real(c.index).op("getvarindfromref", {1, 0, 1});
        EXPECT_EQ(exec(a), c.code) << c.index;
        dropValues(ctx, 0, depth());
    }
    // A mask of the wrong length.
    setMatrix(0, 1, 3, {1, 2, 3});
    ASSERT_EQ(pushVariableReference(ctx, 0, 0), 0);
    uint8_t* bytes = nullptr;
    const int64_t maskDims[2] = {1, 2};
    ASSERT_EQ(pushLogicalArray(ctx, 2, maskDims, &bytes), 0);
    bytes[0] = 1;
    bytes[1] = 0;
    BytecodeAsm a;
    a.op("getvarindfromref", {1, 0, 1});
    EXPECT_EQ(exec(a), kErrIncompSizeSel);
    EXPECT_NE(output.fd2.find("'x'"), std::string::npos) << output.fd2;
}

TEST_F(IndexTest, ThreeDimensionalReads) {
    // c holds 1 .. 24 in storage order with dims 2-by-3-by-4.
    double* re = nullptr;
    const int64_t dims[3] = {2, 3, 4};
    ASSERT_EQ(pushNewArray(ctx, 3, dims, &re, nullptr), 0);
    for (int i = 0; i < 24; ++i) re[i] = i + 1;
    ASSERT_EQ(setVariable(ctx, 4), 0);
    {
        // c(1, 2) names too few positions.
        BytecodeAsm a;
        a.op("pushvarrefget", {4}).op("pushrealint", {1}).op("pushrealint", {2});
        a.op("getvarindfromref", {2, 0, 1});
        EXPECT_EQ(exec(a), kErrWrongNumInd);
        dropValues(ctx, 0, depth());
    }
    {
        // c(1, :) reads c(1, :, :): 1-by-3-by-4 holding rows 1 of each page.
        BytecodeAsm a;
        a.op("pushvarrefget", {4}).op("pushrealint", {1}).op("getvarindfromref", {2, 2, 1});
        ASSERT_EQ(exec(a), 0) << output.fd2;
        Matrix m = popMatrix();
        EXPECT_EQ(m.dims, d({1, 3, 4}));
        EXPECT_EQ(m.re, (std::vector<double>{1, 2, 3, 7, 8, 9, 13, 14, 15, 19, 20, 21}));
    }
    {
        // In c(2, end) the end is 3 * 4 = 12; in c(end) 24; in c(end, 1, 1) 2.
        BytecodeAsm a;
        a.op("pushvarrefget", {4}).op("pushrealint", {2}).op("getexprend", {1, 2, 2});
        a.op("getexprend", {2, 1, 1}).op("getexprend", {3, 1, 3});
        ASSERT_EQ(exec(a), 0) << output.fd2;
        EXPECT_EQ(topScalar(0), 2);
        EXPECT_EQ(topScalar(1), 24);
        EXPECT_EQ(topScalar(2), 12);
        dropValues(ctx, 0, depth());
    }
}

TEST_F(IndexTest, EndAndBeginningValues) {
    setMatrix(1, 2, 2, {10, 20, 30, 40});
    struct Case {
        std::vector<int> positions;  // 0: end, else a literal index
        double result;
    } cases[] = {{{0}, 40}, {{2, 0}, 40}, {{0, 1}, 30}, {{1, 0}, 20}};
    for (const Case& c : cases) {
        BytecodeAsm a;
        a.op("pushvarrefget", {1});
        const int n = int(c.positions.size());
        for (int i = 0; i < n; ++i) {
            if (c.positions[i] == 0) {
                a.op("getexprend", {i, i + 1, n});
            } else {
                a.op("pushrealint", {c.positions[i]});
            }
        }
        a.op("getvarindfromref", {n, 0, 1});
        ASSERT_EQ(exec(a), 0) << output.fd2;
        EXPECT_EQ(topScalar(), c.result);
        popValue(ctx);
    }
    BytecodeAsm b;
    b.op("pushvarrefget", {1}).op("getexprbeg", {0, 1, 1});
    ASSERT_EQ(exec(b), 0);
    EXPECT_EQ(topScalar(), 1);
    dropValues(ctx, 0, depth());
}

TEST_F(IndexTest, EndOfAValueWithoutDimsIsAnError) {
    BytecodeAsm a;
    a.op("null").op("getexprend", {0, 1, 1});
    EXPECT_EQ(exec(a), kErrWrongType);
    dropValues(ctx, 0, depth());
    BytecodeAsm b;
    b.op("null").op("getexprmatrixrow", {0, 1, 1});
    EXPECT_EQ(exec(b), kErrWrongType);
    dropValues(ctx, 0, depth());
}

TEST_F(IndexTest, MatrixRowAndColumnNumbers) {
    setMatrix(0, 1, 3, {5, 6, 7});
    {
        // x(matrixcol > 1) is [6 7].
        BytecodeAsm a;
        a.op("pushvarrefget", {0}).op("getexprmatrixcol", {0, 1, 1}).op("pushrealint", {1});
        a.op("gt").op("getvarindfromref", {1, 0, 1});
        ASSERT_EQ(exec(a), 0) << output.fd2;
        Matrix m = popMatrix();
        EXPECT_EQ(m.dims, d({1, 2}));
        EXPECT_EQ(m.re, (std::vector<double>{6, 7}));
    }
    setMatrix(1, 2, 2, {1, 2, 3, 4});
    {
        // m(matrixrow == matrixcol) is the diagonal.
        BytecodeAsm a;
        a.op("pushvarrefget", {1}).op("getexprmatrixrow", {0, 1, 1}).op("getexprmatrixcol", {1, 1, 1});
        a.op("eq").op("getvarindfromref", {1, 0, 1});
        ASSERT_EQ(exec(a), 0) << output.fd2;
        Matrix m = popMatrix();
        EXPECT_EQ(m.re, (std::vector<double>{1, 4}));
    }
    {
        BytecodeAsm a;
        a.op("pushvarrefget", {1}).op("getexprmatrixcol", {0, 1, 2});
        ASSERT_EQ(exec(a), 0);
        Matrix m = popMatrix();
        EXPECT_EQ(m.dims, d({1, 2}));
        EXPECT_EQ(m.re, (std::vector<double>{1, 2}));
        dropValues(ctx, 0, depth());
    }
}

TEST_F(IndexTest, ListReads) {
    // L = {1, 'a', [2 3]} as a variable and as a value.
    auto pushList = [&]() {
        ASSERT_EQ(pushRealScalar(ctx, 1), 0);
        ASSERT_EQ(pushCString(ctx, 1, "a"), 0);
        pushMatrix(1, 2, {2, 3});
        ASSERT_EQ(packList(ctx, 3, 0, nullptr, 0), 0);
    };
    pushList();
    ASSERT_EQ(setVariable(ctx, 2), 0);
    struct Case {
        std::vector<int> index;
        bool columnIndex;
        bool fromVariable;
        int code;
        Word kind;
        std::vector<int64_t> dims;
    } cases[] = {
        {{2, 3}, false, true, 0, kListPlain, d({1, 2})},
        {{2, 3}, true, true, 0, kListCell, d({2, 1})},
        {{4}, false, true, kErrIndexOutOfRange, 0, {}},
        {{4, 5}, true, true, kErrIndexOutOfRange, 0, {}},
        {{2, 3}, false, false, 0, kListPlain, d({1, 2})},
        {{2, 3}, true, false, 0, kListCell, d({1, 2})},
        {{4}, false, false, kErrIndexOutOfRange, 0, {}},
    };
    for (const Case& c : cases) {
        BytecodeAsm a;
        if (c.fromVariable) {
            a.op("pushvarrefget", {2});
        } else {
            pushList();
        }
        if (c.columnIndex) {
            column(a, c.index);
        } else {
            row(a, c.index);
        }
        a.op(c.fromVariable ? "getvarindfromref" : "extractmat", {1, 0, 1});
        const int rc = exec(a);
        EXPECT_EQ(rc, c.code);
        if (rc == 0) {
            const Word* top = descriptorAt(ctx, 0);
            EXPECT_EQ(top[2], c.kind);
            int64_t ndims = 0;
            const int64_t* dims = nullptr;
            ASSERT_EQ(getCellDims(ctx, 0, &ndims, &dims, nullptr, nullptr), 0);
            EXPECT_EQ(std::vector<int64_t>(dims, dims + 2), c.dims);
        } else if (c.fromVariable) {
            EXPECT_NE(output.fd2.find("'z'"), std::string::npos) << output.fd2;
        }
        dropValues(ctx, 0, depth());
    }
}

TEST_F(IndexTest, SubsrefAppliesASubscriptStructure) {
    setMatrix(0, 2, 2, {1, 2, 3, 4});
    // subsref(x, {2, ':'}) reads row 2.
    BytecodeAsm a;
    a.op("getvar", {0}).op("pushrealint", {2}).text(":").op("makelist", {2}).op("subsref");
    ASSERT_EQ(exec(a), 0) << output.fd2;
    Matrix m = popMatrix();
    EXPECT_EQ(m.dims, d({1, 2}));
    EXPECT_EQ(m.re, (std::vector<double>{3, 4}));
    // A structure with type "." reads a field; an unknown type gives 109.
    const int64_t type = ctx->internedNames[kNameType];
    const int64_t subs = ctx->internedNames[kNameSubs];
    const int64_t f = intern("f");
    BytecodeAsm b;
    b.op("pushrealint", {9}).op("makelist", {1});
    // A structure {f: 9}: built in C++ below instead.
    (void)b;
    ASSERT_EQ(pushEmptyStruct(ctx), 0);
    ASSERT_EQ(pushRealScalar(ctx, 9), 0);
    ASSERT_EQ(appendNamedElement(ctx, f), 0);
    ASSERT_EQ(pushEmptyStruct(ctx), 0);
    ASSERT_EQ(pushCString(ctx, 1, "."), 0);
    ASSERT_EQ(appendNamedElement(ctx, type), 0);
    ASSERT_EQ(pushCString(ctx, 1, "f"), 0);
    ASSERT_EQ(appendNamedElement(ctx, subs), 0);
    BytecodeAsm c;
    c.op("subsref");
    ASSERT_EQ(exec(c), 0) << output.fd2;
    EXPECT_EQ(topScalar(), 9);
    popValue(ctx);
    ASSERT_EQ(pushEmptyStruct(ctx), 0);
    ASSERT_EQ(pushEmptyStruct(ctx), 0);
    ASSERT_EQ(pushCString(ctx, 2, "[]"), 0);
    ASSERT_EQ(appendNamedElement(ctx, type), 0);
    ASSERT_EQ(pushCString(ctx, 1, "f"), 0);
    ASSERT_EQ(appendNamedElement(ctx, subs), 0);
    BytecodeAsm e;
    e.op("subsref");
    EXPECT_EQ(exec(e), kErrUnknownOpt);
    dropValues(ctx, 0, depth());
}

// ---------------------------------------------------------------------------
// Assignment and deletion

TEST_F(IndexTest, AssignmentGrowsNewAndExistingArrays) {
    struct Case {
        int rows, columns;  // 0 rows: x undefined
        std::vector<double> value;
        std::vector<std::vector<int>> indices;
        std::vector<double> rhs;
        int code;
        std::vector<int64_t> dims;
        std::vector<double> result;
    } cases[] = {
        {0, 0, {}, {{3}}, {5}, 0, d({1, 3}), {0, 0, 5}},
        {0, 0, {}, {{2}, {2}}, {1}, 0, d({2, 2}), {0, 0, 0, 1}},
        {1, 3, {1, 2, 3}, {{7}}, {1}, 0, d({1, 7}), {1, 2, 3, 0, 0, 0, 1}},
        {3, 1, {1, 2, 3}, {{7}}, {1}, 0, d({7, 1}), {1, 2, 3, 0, 0, 0, 1}},
        {2, 2, {1, 2, 3, 4}, {{7}}, {1}, kErrIndexOutOfRange, {}, {}},
        {1, 3, {1, 2, 3}, {{7, 5}}, {1, 2}, 0, d({1, 7}), {1, 2, 3, 0, 2, 0, 1}},
        {1, 3, {1, 2, 3}, {{1, 2, 3}}, {1, 2}, kErrIncompAsgnSize, {}, {}},
        {1, 3, {1, 2, 3}, {{1, 2, 3}}, {5}, 0, d({1, 3}), {5, 5, 5}},
        {2, 2, {1, 2, 3, 4}, {{1}, {3}}, {9}, 0, d({2, 3}), {1, 2, 9, 3, 4, 0}},
        {1, 3, {1, 2, 3}, {{4}}, {4}, 0, d({1, 4}), {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        clearVariable(ctx, 0);
        if (c.rows > 0) setMatrix(0, c.rows, c.columns, c.value);
        BytecodeAsm a;
        row(a, std::vector<int>(c.rhs.begin(), c.rhs.end()));
        a.op("pushvarrefset", {0});
        for (const auto& index : c.indices) row(a, index);
        a.op("setvarindfromref", {int(c.indices.size()), 0});
        EXPECT_EQ(exec(a), c.code) << output.fd2;
        if (c.code == 0) {
            EXPECT_EQ(depth(), 0);
            Matrix m = variable(0);
            EXPECT_EQ(m.dims, c.dims);
            EXPECT_EQ(m.re, c.result);
        } else {
            EXPECT_NE(output.fd2.find("'x'"), std::string::npos) << output.fd2;
        }
        dropValues(ctx, 0, depth());
    }
}

TEST_F(IndexTest, AppendWithEndPlusOne) {
    setMatrix(0, 1, 2, {1, 2});
    for (int k = 0; k < 3; ++k) {
        BytecodeAsm a;
        a.op("pushrealint", {10 + k}).op("pushvarrefset", {0}).op("getexprend", {0, 1, 1});
        a.op("push1").op("plus").op("setvarindfromref", {1, 0});
        ASSERT_EQ(exec(a), 0) << output.fd2;
    }
    Matrix m = variable(0);
    EXPECT_EQ(m.dims, d({1, 5}));
    EXPECT_EQ(m.re, (std::vector<double>{1, 2, 10, 11, 12}));
}

TEST_F(IndexTest, ClassesOfTheTargetAreKept) {
    // x = int8([1 2]); x(4) = 3 gives an int8 row [1 2 0 3].
    void* data = nullptr;
    const int64_t dims[2] = {1, 2};
    ASSERT_EQ(pushIntegerArray(ctx, 2, dims, 1, 0, &data), 0);
    static_cast<int8_t*>(data)[0] = 1;
    static_cast<int8_t*>(data)[1] = 2;
    ASSERT_EQ(setVariable(ctx, 0), 0);
    BytecodeAsm a;
    a.op("pushrealint", {3}).op("pushvarrefset", {0}).op("pushrealint", {4}).op("setvarindfromref", {1, 0});
    ASSERT_EQ(exec(a), 0) << output.fd2;
    ASSERT_EQ(getVariable(ctx, 0), 0);
    ArrayView v;
    ASSERT_TRUE(arrayViewAt(ctx, 0, &v));
    EXPECT_EQ(v.elemKind, 1);
    EXPECT_EQ(v.isUnsigned, 0);
    Matrix m = popMatrix();
    EXPECT_EQ(m.re, (std::vector<double>{1, 2, 0, 3}));
    // x = 'ab'; x(3) = 99 gives a 1-by-3 char row.
    ASSERT_EQ(pushCString(ctx, 2, "ab"), 0);
    ASSERT_EQ(setVariable(ctx, 1), 0);
    BytecodeAsm b;
    b.op("pushrealint", {99}).op("pushvarrefset", {1}).op("pushrealint", {3}).op("setvarindfromref", {1, 0});
    ASSERT_EQ(exec(b), 0) << output.fd2;
    ASSERT_EQ(getVariable(ctx, 1), 0);
    EXPECT_TRUE(isChar(ctx, 0));
    Matrix s = popMatrix();
    EXPECT_EQ(s.re, (std::vector<double>{'a', 'b', 99}));
}

TEST_F(IndexTest, ComplexPromotionAndRealIntoComplex) {
    setMatrix(0, 1, 3, {1, 2, 3});
    BytecodeAsm a;
    a.op("pushj").op("pushvarrefset", {0}).op("pushrealint", {2}).op("setvarindfromref", {1, 0});
    ASSERT_EQ(exec(a), 0) << output.fd2;
    Matrix m = variable(0);
    EXPECT_EQ(m.re, (std::vector<double>{1, 0, 3}));
    EXPECT_EQ(m.im, (std::vector<double>{0, 1, 0}));
    BytecodeAsm b;
    b.op("pushrealint", {5}).op("pushvarrefset", {0}).op("pushrealint", {2}).op("setvarindfromref", {1, 0});
    ASSERT_EQ(exec(b), 0) << output.fd2;
    Matrix n = variable(0);
    EXPECT_EQ(n.re, (std::vector<double>{1, 5, 3}));
    EXPECT_EQ(n.im, (std::vector<double>{0, 0, 0}));
}

TEST_F(IndexTest, Deletion) {
    struct Case {
        int rows, columns;
        std::vector<std::vector<int>> indices;  // {} a colon
        bool columnIndex;
        int code;
        std::vector<int64_t> dims;
        std::vector<double> result;
    } cases[] = {
        {3, 4, {{2}, {}}, false, 0, d({2, 4}), {1, 2, 3, 4, 9, 10, 11, 12}},
        {3, 4, {{}, {2}}, false, 0, d({3, 3}), {1, 3, 4, 5, 7, 8, 9, 11, 12}},
        {3, 4, {{1, 2}, {1, 2}}, false, kErrDelMultipleDim, {}, {}},
        {3, 4, {{}}, false, 0, d({0, 0}), {}},
        {2, 3, {{2}}, false, 0, d({1, 5}), {1, 3, 4, 5, 6}},
        {4, 1, {{2, 2, 1}}, false, 0, d({2, 1}), {3, 4}},
        {1, 3, {{1, 3}}, false, 0, d({1, 1}), {2}},
        {1, 3, {{}}, false, 0, d({0, 0}), {}},
    };
    for (const Case& c : cases) {
        std::vector<double> v;
        for (int i = 1; i <= c.rows * c.columns; ++i) v.push_back(i);
        setMatrix(0, c.rows, c.columns, v);
        BytecodeAsm a;
        a.op("pushemptya").op("pushvarrefset", {0});
        int mask = 0;
        for (size_t i = 0; i < c.indices.size(); ++i) {
            if (c.indices[i].empty()) {
                mask |= 1 << i;
            } else {
                row(a, c.indices[i]);
            }
        }
        a.op("setvarindfromref", {int(c.indices.size()), mask});
        EXPECT_EQ(exec(a), c.code) << output.fd2;
        if (c.code == 0) {
            Matrix m = variable(0);
            EXPECT_EQ(m.dims, c.dims);
            EXPECT_EQ(m.re, c.result);
        }
        dropValues(ctx, 0, depth());
    }
}

TEST_F(IndexTest, EmptySelectionsDeleteNothing) {
    setMatrix(0, 1, 3, {1, 2, 3});
    BytecodeAsm a;
    a.op("pushemptya").op("pushvarrefset", {0}).op("pushemptya").op("setvarindfromref", {1, 0});
    ASSERT_EQ(exec(a), 0) << output.fd2;
    ASSERT_EQ(pushEmptyMatrix(ctx), 0);
    ASSERT_EQ(pushVariableReference(ctx, 0, 1), 0);
    uint8_t* bytes = nullptr;
    const int64_t maskDims[2] = {1, 3};
    ASSERT_EQ(pushLogicalArray(ctx, 2, maskDims, &bytes), 0);
    bytes[0] = bytes[1] = bytes[2] = 0;
    BytecodeAsm b;
    b.op("setvarindfromref", {1, 0});
    ASSERT_EQ(exec(b), 0) << output.fd2;
    EXPECT_EQ(depth(), 0);
    EXPECT_EQ(variable(0).re, (std::vector<double>{1, 2, 3}));
}

TEST_F(IndexTest, HugeIndexesNeverWriteOutsideTheBlock) {
    struct Case {
        std::vector<double> indices;
    } cases[] = {{{1e15}}, {{4.0e18}}, {{3.0e9, 3.0e9}}, {{9.2e18, 2}}};
    for (const Case& c : cases) {
        setMatrix(0, 1, 2, {1, 2});
        BytecodeAsm a;
        a.op("pushrealint", {1}).op("pushvarrefset", {0});
        for (double x : c.indices) a.real(x);
        a.op("setvarindfromref", {int(c.indices.size()), 0});
        const int rc = exec(a);
        EXPECT_TRUE(rc == kErrObjTooLarge || rc == kErrDataOverflow || rc == kErrVarOverflow ||
                    rc == kErrIndexOutOfRange)
            << rc;
        dropValues(ctx, 0, depth());
        EXPECT_EQ(variable(0).re, (std::vector<double>{1, 2}));
    }
}

TEST_F(IndexTest, ComplexValuesGrowNewVariables) {
    // x undefined: x(3) = 2i gives [0 0 2i]; then x(4) = 1 keeps it complex.
    BytecodeAsm a;
    a.op("pushintimag", {2}).op("pushvarrefset", {0}).op("pushrealint", {3}).op("setvarindfromref", {1, 0});
    a.op("push1").op("pushvarrefset", {0}).op("pushrealint", {4}).op("setvarindfromref", {1, 0});
    ASSERT_EQ(exec(a), 0) << output.fd2;
    Matrix m = variable(0);
    EXPECT_EQ(m.dims, d({1, 4}));
    EXPECT_EQ(m.re, (std::vector<double>{0, 0, 0, 1}));
    EXPECT_EQ(m.im, (std::vector<double>{0, 0, 2, 0}));
}

TEST_F(IndexTest, HugeContainerIndexesAreRefused) {
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(packList(ctx, 1, 0, nullptr, 0), 0);
    const int64_t dims[2] = {1, 1};
    ASSERT_EQ(reshapeTopList(ctx, 2, dims), 0);
    ASSERT_EQ(setVariable(ctx, 4), 0);
    for (double k : {1e15, 4e18}) {
        BytecodeAsm a;
        a.op("push1").op("pushvarrefset", {4}).real(k).op("extractlistel", {1, 0}).op("setvarfromref");
        const int rc = exec(a);
        EXPECT_TRUE(rc == kErrDataOverflow || rc == kErrObjTooLarge || rc == kErrVarOverflow) << rc;
        dropValues(ctx, 0, depth());
        BytecodeAsm b;
        b.op("push1").op("makelist", {1}).op("pushvarrefset", {4}).real(k).op("setvarindfromref", {1, 0});
        const int rc2 = exec(b);
        EXPECT_TRUE(rc2 == kErrDataOverflow || rc2 == kErrObjTooLarge || rc2 == kErrVarOverflow) << rc2;
        dropValues(ctx, 0, depth());
    }
    ASSERT_EQ(getVariable(ctx, 4), 0);
    int64_t count = 0;
    ASSERT_EQ(getCellDims(ctx, 0, nullptr, nullptr, &count, nullptr), 0);
    EXPECT_EQ(count, 1);
    popValue(ctx);
}

// ---------------------------------------------------------------------------
// Lists and cells

TEST_F(IndexTest, CellAndListAssignment) {
    auto setCell = [&]() {
        ASSERT_EQ(pushRealScalar(ctx, 1), 0);
        ASSERT_EQ(pushRealScalar(ctx, 2), 0);
        ASSERT_EQ(packList(ctx, 2, 0, nullptr, 0), 0);
        const int64_t dims[2] = {1, 2};
        ASSERT_EQ(reshapeTopList(ctx, 2, dims), 0);
        ASSERT_EQ(setVariable(ctx, 4), 0);
    };
    {
        // c(4) = {7}: a 1-by-4 cell whose third element is [].
        setCell();
        BytecodeAsm a;
        a.op("pushrealint", {7}).op("makelist", {1}).op("pushvarrefset", {4}).op("pushrealint", {4});
        a.op("setvarindfromref", {1, 0});
        ASSERT_EQ(exec(a), 0) << output.fd2;
        ASSERT_EQ(getVariable(ctx, 4), 0);
        int64_t ndims = 0, count = 0;
        const int64_t* dims = nullptr;
        ASSERT_EQ(getCellDims(ctx, 0, &ndims, &dims, &count, nullptr), 0);
        EXPECT_EQ(count, 4);
        EXPECT_EQ(descriptorAt(ctx, 0)[2], kListCell);
        ASSERT_EQ(getListItem(ctx, 0, 3), 0);
        EXPECT_EQ(descriptorAt(ctx, 0)[1], 0);
        popValue(ctx);
        ASSERT_EQ(getListItem(ctx, 0, 4), 0);
        EXPECT_EQ(topScalar(), 7);
        dropValues(ctx, 0, depth());
    }
    {
        // c(2) = 7 gives 47; c(1) = [] removes the first element.
        setCell();
        BytecodeAsm a;
        a.op("pushrealint", {7}).op("pushvarrefset", {4}).op("pushrealint", {2}).op("setvarindfromref", {1, 0});
        EXPECT_EQ(exec(a), kErrWrongType47);
        dropValues(ctx, 0, depth());
        BytecodeAsm b;
        b.op("pushemptya").op("pushvarrefset", {4}).op("pushrealint", {1}).op("setvarindfromref", {1, 0});
        ASSERT_EQ(exec(b), 0) << output.fd2;
        ASSERT_EQ(getVariable(ctx, 4), 0);
        int64_t count = 0;
        ASSERT_EQ(getCellDims(ctx, 0, nullptr, nullptr, &count, nullptr), 0);
        EXPECT_EQ(count, 1);
        ASSERT_EQ(getListItem(ctx, 0, 1), 0);
        EXPECT_EQ(topScalar(), 2);
        dropValues(ctx, 0, depth());
    }
    {
        // A list of three elements: L(5) = {0} turns it into a 1-by-5 cell.
        ASSERT_EQ(pushRealScalar(ctx, 1), 0);
        ASSERT_EQ(pushRealScalar(ctx, 2), 0);
        ASSERT_EQ(pushRealScalar(ctx, 3), 0);
        ASSERT_EQ(packList(ctx, 3, 0, nullptr, 0), 0);
        ASSERT_EQ(setVariable(ctx, 2), 0);
        BytecodeAsm a;
        a.op("push0").op("makelist", {1}).op("pushvarrefset", {2}).op("pushrealint", {5});
        a.op("setvarindfromref", {1, 0});
        ASSERT_EQ(exec(a), 0) << output.fd2;
        ASSERT_EQ(getVariable(ctx, 2), 0);
        EXPECT_EQ(descriptorAt(ctx, 0)[2], kListCell);
        int64_t count = 0;
        ASSERT_EQ(getCellDims(ctx, 0, nullptr, nullptr, &count, nullptr), 0);
        EXPECT_EQ(count, 5);
        dropValues(ctx, 0, depth());
    }
}

TEST_F(IndexTest, BraceStepsOnCells) {
    // c = {1, 2}; c{2} reads; c{3} gives 29; c{3} = 5 grows; c{:} a sequence.
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(pushRealScalar(ctx, 2), 0);
    ASSERT_EQ(packList(ctx, 2, 0, nullptr, 0), 0);
    const int64_t dims[2] = {1, 2};
    ASSERT_EQ(reshapeTopList(ctx, 2, dims), 0);
    ASSERT_EQ(setVariable(ctx, 4), 0);
    BytecodeAsm a;
    a.op("pushvarrefget", {4}).op("pushrealint", {2}).op("extractlistel", {1, 0}).op("getvarfromref");
    ASSERT_EQ(exec(a), 0) << output.fd2;
    EXPECT_EQ(topScalar(), 2);
    popValue(ctx);
    BytecodeAsm b;
    b.op("pushvarrefget", {4}).op("pushrealint", {3}).op("extractlistel", {1, 0});
    EXPECT_EQ(exec(b), kErrIndexOutOfRange);
    dropValues(ctx, 0, depth());
    BytecodeAsm c;
    c.op("pushrealint", {5}).op("pushvarrefset", {4}).op("pushrealint", {3}).op("extractlistel", {1, 0});
    c.op("setvarfromref");
    ASSERT_EQ(exec(c), 0) << output.fd2;
    ASSERT_EQ(getVariable(ctx, 4), 0);
    int64_t count = 0;
    const int64_t* cd = nullptr;
    int64_t nd = 0;
    ASSERT_EQ(getCellDims(ctx, 0, &nd, &cd, &count, nullptr), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(cd[1], 3);
    ASSERT_EQ(getListItem(ctx, 0, 3), 0);
    EXPECT_EQ(topScalar(), 5);
    dropValues(ctx, 0, depth());
    BytecodeAsm e;
    e.op("pushvarrefget", {4}).op("extractlistel", {1, 1});
    ASSERT_EQ(exec(e), 0) << output.fd2;
    const Word* top = descriptorAt(ctx, 0);
    EXPECT_EQ(top[0], kFlagList);
    EXPECT_EQ(top[2], kListSequence);
    int64_t n = 0;
    ASSERT_EQ(expandList(ctx, &n), 0);
    EXPECT_EQ(n, 3);
    dropValues(ctx, 0, depth());
}

TEST_F(IndexTest, ElementStepOnANonListVariable) {
    setMatrix(0, 1, 1, {5});
    BytecodeAsm a;
    a.op("pushvarrefget", {0}).op("pushrealint", {1}).op("extractlistel", {1, 0});
    EXPECT_EQ(exec(a), kErrWrongVarType38);
    EXPECT_EQ(output.fd2.rfind("Attempt to access to element 1 of non-list variable 'x'", 0), 0u)
        << output.fd2;
    dropValues(ctx, 0, depth());
    BytecodeAsm b;
    b.op("pushvarrefget", {0}).op("-extractfield", {int(intern("a"))});
    EXPECT_EQ(exec(b), kErrWrongVarType37);
    EXPECT_NE(output.fd2.find("non-struct variable 'x'"), std::string::npos) << output.fd2;
    dropValues(ctx, 0, depth());
}

// ---------------------------------------------------------------------------
// Structures

TEST_F(IndexTest, NestedFieldsAreCreated) {
    // s.a.b = 1 with s undefined.
    const int64_t fa = intern("a"), fb = intern("b");
    BytecodeAsm a;
    a.op("push1").op("pushvarrefset", {3}).op("-extractfield", {int(fa)}).op("-extractfield", {int(fb)});
    a.op("setvarfromref");
    ASSERT_EQ(exec(a), 0) << output.fd2;
    ASSERT_EQ(getVariable(ctx, 3), 0);
    ASSERT_TRUE(isStruct(ctx, 0));
    ASSERT_EQ(getStructField(ctx, 0, fa), 0);
    ASSERT_TRUE(isStruct(ctx, 0));
    ASSERT_EQ(getStructField(ctx, 0, fb), 0);
    EXPECT_EQ(topScalar(), 1);
    dropValues(ctx, 0, depth());
    // Reading a missing field names it; writing adds it after the others.
    const int64_t fy = intern("y");
    BytecodeAsm b;
    b.op("pushvarrefget", {3}).op("-extractfield", {int(fy)});
    EXPECT_EQ(exec(b), kErrUndefField);
    EXPECT_EQ(output.fd2.rfind("Undefined structure field 'y'", 0), 0u) << output.fd2;
    dropValues(ctx, 0, depth());
    BytecodeAsm c;
    c.op("pushrealint", {2}).op("pushvarrefset", {3}).op("-extractfield", {int(fy)}).op("setvarfromref");
    ASSERT_EQ(exec(c), 0) << output.fd2;
    ASSERT_EQ(getVariable(ctx, 3), 0);
    int64_t id = 0;
    ASSERT_EQ(getFieldNameId(ctx, 0, 2, &id), 0);
    EXPECT_EQ(id, fy);
    dropValues(ctx, 0, depth());
}

TEST_F(IndexTest, StructureArraysGrowAndGainFields) {
    const int64_t fx = intern("x"), fz = intern("z");
    // s.x = 1; s(3).x = 5; s(2).z = 0.
    BytecodeAsm a;
    a.op("push1").op("pushvarrefset", {3}).op("-extractfield", {int(fx)}).op("setvarfromref");
    a.op("pushrealint", {5}).op("pushvarrefset", {3}).op("pushrealint", {3});
    a.op("extractstructarrayel", {1, 0, int(fx)}).op("setvarfromref");
    a.op("push0").op("pushvarrefset", {3}).op("pushrealint", {2});
    a.op("extractstructarrayel", {1, 0, int(fz)}).op("setvarfromref");
    ASSERT_EQ(exec(a), 0) << output.fd2;
    EXPECT_EQ(depth(), 0);
    ASSERT_EQ(getVariable(ctx, 3), 0);
    int64_t ndims = 0, count = 0, fields = 0;
    const int64_t* dims = nullptr;
    ASSERT_EQ(getListDims(ctx, 0, 's', &ndims, &dims, &count, &fields, nullptr), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(fields, 2);
    EXPECT_EQ(dims[1], 3);
    ASSERT_EQ(getStructArrayField(ctx, 0, 3, fx), 0);
    EXPECT_EQ(topScalar(), 5);
    popValue(ctx);
    ASSERT_EQ(getStructArrayField(ctx, 0, 1, fx), 0);
    EXPECT_EQ(topScalar(), 1);
    popValue(ctx);
    ASSERT_EQ(getStructArrayField(ctx, 0, 2, fz), 0);
    EXPECT_EQ(topScalar(), 0);
    popValue(ctx);
    ASSERT_EQ(getStructArrayField(ctx, 0, 1, fz), 0);
    EXPECT_EQ(descriptorAt(ctx, 0)[1], 0);  // []
    dropValues(ctx, 0, depth());
    // s.x of the structure array is a value sequence of three values.
    BytecodeAsm b;
    b.op("pushvarrefget", {3}).op("-extractfield", {int(fx)});
    ASSERT_EQ(exec(b), 0) << output.fd2;
    EXPECT_EQ(descriptorAt(ctx, 0)[2], kListSequence);
    dropValues(ctx, 0, depth());
}

TEST_F(IndexTest, ElementStepCreatesAStructureArray) {
    // t undefined: t(3).x = 5 makes a 1-by-3 structure array.
    const int64_t fx = intern("x");
    BytecodeAsm a;
    a.op("pushrealint", {5}).op("pushvarrefset", {3}).op("pushrealint", {3});
    a.op("extractstructarrayel", {1, 0, int(fx)}).op("setvarfromref");
    ASSERT_EQ(exec(a), 0) << output.fd2;
    ASSERT_EQ(getVariable(ctx, 3), 0);
    int64_t count = 0, fields = 0;
    ASSERT_EQ(getListDims(ctx, 0, 's', nullptr, nullptr, &count, &fields, nullptr), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(fields, 1);
    ASSERT_EQ(getStructArrayField(ctx, 0, 3, fx), 0);
    EXPECT_EQ(topScalar(), 5);
    dropValues(ctx, 0, depth());
    // c undefined: c{2} = 4 makes a list of two.
    BytecodeAsm b;
    b.op("pushrealint", {4}).op("pushvarrefset", {4}).op("pushrealint", {2});
    b.op("extractlistel", {1, 0}).op("setvarfromref");
    ASSERT_EQ(exec(b), 0) << output.fd2;
    ASSERT_EQ(getVariable(ctx, 4), 0);
    ASSERT_EQ(getCellDims(ctx, 0, nullptr, nullptr, &count, nullptr), 0);
    EXPECT_EQ(count, 2);
    dropValues(ctx, 0, depth());
}

TEST_F(IndexTest, SubsasgnSetsRowsElementsAndFields) {
    setMatrix(0, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    variableWords_ = getUsedHeapWords(ctx);
    // subsasgn(x, {2, ':'}, [0 0 0]) with S not a structure.
    BytecodeAsm a;
    a.op("getvar", {0}).op("pushrealint", {2}).text(":").op("makelist", {2});
    row(a, {0, 0, 0});
    a.op("subsasgn");
    ASSERT_EQ(exec(a), 0) << output.fd2;
    Matrix m = popMatrix();
    EXPECT_EQ(m.re, (std::vector<double>{1, 2, 3, 0, 0, 0, 7, 8, 9}));
    EXPECT_EQ(depth(), 0);
    EXPECT_EQ(variable(0).re[4], 5);  // the variable itself is unchanged
    // With S.type "{}" on a list: one element; with ".": a field.
    const int64_t type = ctx->internedNames[kNameType];
    const int64_t subs = ctx->internedNames[kNameSubs];
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(pushRealScalar(ctx, 2), 0);
    ASSERT_EQ(packList(ctx, 2, 0, nullptr, 0), 0);
    ASSERT_EQ(pushEmptyStruct(ctx), 0);
    ASSERT_EQ(pushCString(ctx, 2, "{}"), 0);
    ASSERT_EQ(appendNamedElement(ctx, type), 0);
    ASSERT_EQ(pushRealScalar(ctx, 2), 0);
    ASSERT_EQ(appendNamedElement(ctx, subs), 0);
    ASSERT_EQ(pushRealScalar(ctx, 8), 0);
    BytecodeAsm b;
    b.op("subsasgn");
    ASSERT_EQ(exec(b), 0) << output.fd2;
    EXPECT_EQ(values(), 1);
    EXPECT_EQ(descriptorAt(ctx, 0)[2], kListPlain);
    ASSERT_EQ(getListItem(ctx, 0, 2), 0);
    EXPECT_EQ(topScalar(), 8);
    dropValues(ctx, 0, 2);
    const int64_t f = intern("f");
    ASSERT_EQ(pushEmptyStruct(ctx), 0);
    ASSERT_EQ(pushEmptyStruct(ctx), 0);
    ASSERT_EQ(pushCString(ctx, 1, "."), 0);
    ASSERT_EQ(appendNamedElement(ctx, type), 0);
    ASSERT_EQ(pushCString(ctx, 1, "f"), 0);
    ASSERT_EQ(appendNamedElement(ctx, subs), 0);
    ASSERT_EQ(pushRealScalar(ctx, 4), 0);
    BytecodeAsm c;
    c.op("subsasgn");
    ASSERT_EQ(exec(c), 0) << output.fd2;
    EXPECT_EQ(values(), 1);
    ASSERT_EQ(getStructField(ctx, 0, f), 0);
    EXPECT_EQ(topScalar(), 4);
    dropValues(ctx, 0, 2);
    EXPECT_EQ(getUsedHeapWords(ctx), variableWords_);
}

TEST_F(IndexTest, SubsrefWithBraces) {
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(pushRealScalar(ctx, 2), 0);
    ASSERT_EQ(packList(ctx, 2, 0, nullptr, 0), 0);
    ASSERT_EQ(pushRealScalar(ctx, 2), 0);
    BytecodeAsm a;
    a.op("subsref");
    ASSERT_EQ(exec(a), 0) << output.fd2;
    EXPECT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 2);
    popValue(ctx);
}

}  // namespace
