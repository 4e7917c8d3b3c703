/*
 * Builds operands on the engine's value stack, calls a builtin on them and turns what is left into
 * plain C++ vectors that a test can compare. Each push helper leaves one new value on top, while
 * read() only looks at a value and pops nothing, so tests can read the same one again or go
 * deeper. ResultCaseTest drives whole tables through these steps: empty the stack, push, call,
 * then compare code, class, dims and elements. Everything works on the single context inherited
 * from EngineTest, so values left by one step are seen by the next until reset() is called.
 */
#pragma once
// Fixture of the tests of the arithmetic, comparison, conversion and list
// builtins: pushes values of every class and reads a value back as its
// class name, dims and elements.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "builtins/core/core.h"
#include "tests/engine/engine_fixture.h"

namespace zem_test {

inline double inf() { return std::numeric_limits<double>::infinity(); }

// A value read back from the stack.
struct Value {
    std::string cls;             // "double", "single", "int8" ... "uint64", "char", "logical",
                                 // "list", "cell", "struct", "null", "other"
    std::vector<int64_t> dims;   // as getDims gives them
    // Character codes and logical 0 or 1 are stored here too; lists, cells, structures and null
    // leave it empty.
    std::vector<double> re;      // elements (integers converted exactly up to 2^53)
    std::vector<double> im;      // empty for real values
    // Also filled for char and logical, which are read the same way. An int8 of -56 gives 200.
    std::vector<uint64_t> bits;  // integer elements as their unsigned bit patterns
};

class ArithTest : public EngineTest {
public:  // the case tables' push functions call these

    zem::EngineContext* engine() { return ctx; }

    // ---- pushing ---------------------------------------------------------
    void pushD(int64_t rows, int64_t columns, const std::vector<double>& re) {
        double* p = nullptr;
        ASSERT_EQ(zem::pushNewMatrix(ctx, rows, columns, &p, nullptr), 0);
        // The copy length comes from the vector, so re must hold exactly rows * columns elements.
        // An empty vector may have a null data pointer, which memcpy must not be given.
        if (!re.empty()) std::memcpy(p, re.data(), re.size() * 8);
    }
    void pushS(double x) { pushD(1, 1, {x}); }
    void pushRow(const std::vector<double>& re) { pushD(1, int64_t(re.size()), re); }
    void pushZ(int64_t rows, int64_t columns, const std::vector<double>& re,
               const std::vector<double>& im) {
        double* p = nullptr;
        double* q = nullptr;
        // Asking for the second pointer is what makes the matrix complex; re and im must have
        // equal length.
        ASSERT_EQ(zem::pushNewMatrix(ctx, rows, columns, &p, &q), 0);
        std::memcpy(p, re.data(), re.size() * 8);
        std::memcpy(q, im.data(), im.size() * 8);
    }
    void pushC(double re, double im) { pushZ(1, 1, {re}, {im}); }
    // N-D double array (complex when im is given).
    void pushND(const std::vector<int64_t>& dims, const std::vector<double>& re,
                const std::vector<double>& im = {}) {
        double* p = nullptr;
        double* q = nullptr;
        // An empty im requests a real array, so an empty complex array cannot be made this way.
        ASSERT_EQ(zem::pushNewArray(ctx, int64_t(dims.size()), dims.data(), &p,
                                    im.empty() ? nullptr : &q),
                  0);
        if (!re.empty()) std::memcpy(p, re.data(), re.size() * 8);
        if (!im.empty()) std::memcpy(q, im.data(), im.size() * 8);
    }
    void pushSingle(const std::vector<int64_t>& dims, const std::vector<float>& re,
                    const std::vector<float>& im = {}) {
        float* p = nullptr;
        float* q = nullptr;
        ASSERT_EQ(zem::pushNewSingleArray(ctx, int64_t(dims.size()), dims.data(), &p,
                                          im.empty() ? nullptr : &q),
                  0);
        if (!re.empty()) std::memcpy(p, re.data(), re.size() * 4);
        if (!im.empty()) std::memcpy(q, im.data(), im.size() * 4);
    }
    // Integer array of a width (bytes) and signedness; values are cut to
    // their low bytes.
    void pushInt(int64_t width, bool isUnsigned, const std::vector<int64_t>& dims,
                 const std::vector<int64_t>& values) {
        void* p = nullptr;
        ASSERT_EQ(zem::pushIntegerArray(ctx, int64_t(dims.size()), dims.data(), width,
                                        isUnsigned ? 1 : 0, &p),
                  0);
        for (size_t i = 0; i < values.size(); ++i) {
            // The conversion to unsigned wraps, and the copy then takes the low bytes of a
            // little-endian word: with width 1, 300 is stored as 44 and -1 as 255.
            const uint64_t bits = uint64_t(values[i]);
            std::memcpy(static_cast<uint8_t*>(p) + i * size_t(width), &bits, size_t(width));
        }
    }
    void pushIntScalar(int64_t width, bool isUnsigned, int64_t value) {
        pushInt(width, isUnsigned, {1, 1}, {value});
    }
    void pushText(const std::string& s) { ASSERT_EQ(zem::pushCString(ctx, int64_t(s.size()), s.c_str()), 0); }
    void pushLogical(const std::vector<int64_t>& dims, const std::vector<uint8_t>& values) {
        uint8_t* p = nullptr;
        ASSERT_EQ(zem::pushLogicalArray(ctx, int64_t(dims.size()), dims.data(), &p), 0);
        if (!values.empty()) std::memcpy(p, values.data(), values.size());
    }
    void pushListOf(const std::vector<double>& elements) {
        // The elements go up in order and are then packed together, so the first one pushed
        // becomes item 1.
        for (double x : elements) pushS(x);
        ASSERT_EQ(zem::packList(ctx, int64_t(elements.size()), 0, nullptr, 0), 0);
    }
    void pushCellOf(const std::vector<int64_t>& dims, const std::vector<double>& elements) {
        // A cell starts as a plain list that is then given dims, whose product has to match the
        // number of elements.
        pushListOf(elements);
        ASSERT_EQ(zem::reshapeTopList(ctx, int64_t(dims.size()), dims.data()), 0);
    }
    int64_t name(const char* text) {
        int64_t id = 0;
        // EXPECT instead of ASSERT because gtest's fatal assertions need a function returning
        // void; after a failure the caller goes on with whatever id holds.
        EXPECT_EQ(zem::internName(ctx, text, -1, 32, &id), 0);
        return id;
    }
    void pushStructOf(const std::vector<std::string>& names, const std::vector<double>& values) {
        ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
        for (size_t i = 0; i < names.size(); ++i) {
            // The value sits above the structure until it is appended under its name, which leaves
            // the structure on top for the next round. values needs at least as many entries as
            // names.
            pushS(values[i]);
            ASSERT_EQ(zem::appendNamedElement(ctx, name(names[i].c_str())), 0);
        }
    }
    void pushNull() { ASSERT_EQ(zem::pushNull(ctx), 0); }

    // ---- reading ---------------------------------------------------------
    int64_t count() const { return ctx->descriptorTop / 3; }

    Value read(int64_t depth = 0) {
        Value v;
        const zem::Word* d = zem::descriptorAt(ctx, depth);
        // Lists, cells and structures share one flag and differ in the third word. Only their
        // class is reported; dims and elements stay empty, so tests must look inside them by other
        // means.
        if ((d[0] & zem::kKindFlagMask) == zem::kFlagList) {
            v.cls = d[2] == zem::kListPlain    ? "list"
                    : d[2] == zem::kListCell   ? "cell"
                    : d[2] == zem::kListStruct ? "struct"
                                               : "other";
            return v;
        }
        // Asked before the dims so that null is reported under its own name, with no dims or
        // elements.
        if (zem::isNull(ctx, depth)) {
            v.cls = "null";
            return v;
        }
        int64_t ndims = 0;
        const int64_t* dims = nullptr;
        int64_t n = 0;
        if (zem::getDims(ctx, depth, &ndims, &dims, &n) != 0) {
            v.cls = "other";
            return v;
        }
        v.dims.assign(dims, dims + ndims);
        double* re = nullptr;
        double* im = nullptr;
        float* fre = nullptr;
        float* fim = nullptr;
        void* ints = nullptr;
        int64_t width = 0;
        uint8_t isUnsigned = 0;
        // The getters serve as class tests: a nonzero code means the value is of another class and
        // the next getter is tried. im stays null for a real array, which leaves v.im empty.
        if (zem::getDoubleArray(ctx, depth, nullptr, nullptr, nullptr, &re, &im) == 0) {
            v.cls = "double";
            v.re.assign(re, re + n);
            if (im) v.im.assign(im, im + n);
        } else if (zem::getSingleArray(ctx, depth, nullptr, nullptr, nullptr, &fre, &fim) == 0) {
            v.cls = "single";
            v.re.assign(fre, fre + n);
            if (fim) v.im.assign(fim, fim + n);
        } else if (zem::getIntegerArray(ctx, depth, nullptr, nullptr, nullptr, &width, &isUnsigned,
                                        &ints) == 0) {
            // The integer getter answers for char and logical as well, so the kind word has to
            // settle the name before width and sign are used. A signed width of 2 gives "int16".
            if (d[2] == zem::kKindChar) {
                v.cls = "char";
            } else if (d[2] == zem::kKindLogical) {
                v.cls = "logical";
            } else {
                v.cls = std::string(isUnsigned ? "uint" : "int") + std::to_string(8 * width);
            }
            for (int64_t i = 0; i < n; ++i) {
                const int64_t x = zem::readIntegerElement(ints, i, width, isUnsigned != 0);
                // Elements arrive as signed 64-bit numbers, so a uint64 of 2^64 - 1 comes as -1
                // and must be turned back to unsigned before it becomes a double. Narrower
                // unsigned values already fit.
                v.re.push_back(isUnsigned && width == 8 ? double(uint64_t(x)) : double(x));
                uint64_t bits = 0;
                std::memcpy(&bits, static_cast<uint8_t*>(ints) + i * width, size_t(width));
                v.bits.push_back(bits);
            }
        } else {
            v.cls = "other";
        }
        return v;
    }

    // Truth of the logical scalar on top.
    bool truth() {
        Value v = read();
        EXPECT_EQ(v.cls, "logical");
        EXPECT_EQ(v.re.size(), 1u);
        // The expectations above do not stop the function, so the size is checked again before the
        // first element is used.
        return !v.re.empty() && v.re[0] != 0;
    }

    // Starts a case with an empty stack.
    void reset() {
        // Both tops go back together: descriptors and element data are emptied as one, without
        // popping value by value.
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
    }
};

// Two element lists equal, NaN matching NaN and -0 told from +0.
inline bool sameNumbers(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        // 0 == -0 holds in C++, so the sign bits are compared as well. A NaN against a number
        // fails here, because == is false for NaN.
        if (!(a[i] == b[i]) || std::signbit(a[i]) != std::signbit(b[i])) return false;
    }
    return true;
}

inline std::string show(const std::vector<double>& a) {
    std::string s = "[";
    for (double x : a) s += " " + std::to_string(x);
    return s + " ]";
}

// One case of a builtin that replaces its arguments by one value: how to
// push the arguments, how to call it, and the expected code and result.
struct ResultCase {
    const char* name;
    // Receives the fixture itself and so reaches the push helpers, which is why those are public.
    std::function<void(ArithTest&)> push;
    std::function<int(zem::EngineContext*)> call;
    // With a nonzero code the class, dims and elements below are not compared.
    int code;
    std::string cls;
    std::vector<int64_t> dims;
    std::vector<double> re;
    // The default lets cases with a real result leave the imaginary part out.
    std::vector<double> im = {};
};

// Runs a table of result cases, each on a fresh stack.
class ResultCaseTest : public ArithTest {
public:
    void runCases(const std::vector<ResultCase>& cases) {
        for (const ResultCase& k : cases) {
            SCOPED_TRACE(k.name);
            reset();
            k.push(*this);
            // A wrong code ends the whole table, while the EXPECT checks below let the remaining
            // cases run.
            ASSERT_EQ(k.call(ctx), k.code);
            if (k.code != 0) continue;
            // Exactly one value shows that the arguments were consumed and nothing extra was left
            // behind.
            ASSERT_EQ(count(), 1);
            Value v = read();
            EXPECT_EQ(v.cls, k.cls);
            EXPECT_EQ(v.dims, k.dims);
            // Comparing the vectors with == would fail on an expected NaN and would accept -0 for
            // +0.
            EXPECT_TRUE(sameNumbers(v.re, k.re)) << show(v.re);
            EXPECT_TRUE(sameNumbers(v.im, k.im)) << show(v.im);
        }
    }
};

}  // namespace zem_test
