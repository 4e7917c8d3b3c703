/*
 * Moves values between C++ vectors and the two stacks of an engine context, so that a test can
 * push operands, call a builtin and compare the result. The push helpers ask the engine for a new
 * value and copy the elements into the storage it hands out, or build containers from scalars
 * pushed first. The readers take a depth, where 0 is the top, and return copies that outlive later
 * stack changes. All of them share just the inherited ctx, so the order of the pushes is the order
 * of the operands.
 */
#pragma once
// Test fixture for the array builtins: an engine in a block, with helpers
// that push values of every kind and read results back.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/engine/engine_fixture.h"

namespace zem_test {

// The push helpers return void because GoogleTest's ASSERT macros need that, whereas the readers
// return values and so use EXPECT. A failed ASSERT leaves only the helper, and the test that
// called it carries on.
class ArrayTest : public EngineTest {
public:
    using Word = zem::Word;

    // Gives the number under which the engine knows a name. structure() and field() take such
    // numbers, and fieldNames() returns them.
    int64_t id(const char* name) {
        int64_t out = 0;
        EXPECT_EQ(zem::internName(ctx, name, -1, 32, &out), 0);
        return out;
    }
    // Empties both stacks by resetting their tops together. Resetting the data top alone would
    // leave descriptors whose data the next push overwrites.
    void clear() {
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
    }
    // A descriptor takes three words, so a descriptorTop of 6 means two values.
    int64_t depthCount() const { return ctx->descriptorTop / 3; }
    // Returns a copy, which can be compared with the descriptor at the same depth after a builtin
    // has run.
    std::vector<Word> descriptor(int64_t depth) {
        const Word* d = zem::descriptorAt(ctx, depth);
        return {d[0], d[1], d[2]};
    }

    // ---- pushes -----------------------------------------------------------
    void matrix(int64_t rows, int64_t columns, std::vector<double> re,
                std::vector<double> im = {}) {
        double* r = nullptr;
        double* i = nullptr;
        // The imaginary pointer is requested only when im has elements, so leaving im out gives a
        // real matrix. The copies below follow the length of the vectors, not rows * columns, so
        // the caller must pass matching sizes.
        ASSERT_EQ(zem::pushNewMatrix(ctx, rows, columns, &r, im.empty() ? nullptr : &i), 0);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!re.empty()) std::memcpy(r, re.data(), re.size() * 8);
        if (!im.empty()) std::memcpy(i, im.data(), im.size() * 8);
    }
    void scalar(double x) { ASSERT_EQ(zem::pushRealScalar(ctx, x), 0); }
    // An empty vector gives a 1-by-0 matrix, unlike empty().
    void row(std::vector<double> values) { matrix(1, int64_t(values.size()), values); }
    void empty() { ASSERT_EQ(zem::pushEmptyMatrix(ctx), 0); }
    // A double matrix with rows but no columns, or columns but no rows.
    void emptyShape(int64_t columns) {
        // The descriptor is written by hand here, so the check for room that a push function would
        // make has to come first.
        ASSERT_TRUE(zem::descriptorRoom(ctx, 1));
        Word* d = ctx->descriptorBase + ctx->descriptorTop;
        // Zero in the first word marks a real double matrix, which is how classOf() reads it. With
        // no rows there are no elements, so the data stack is left alone.
        d[0] = 0;
        d[1] = 0;
        d[2] = columns;
        // Makes the three words above count as a value. emptyShape(3) leaves a 0-by-3 matrix on
        // top.
        ctx->descriptorTop += 3;
    }
    // Like matrix() but for any number of dimensions; the product of dims must equal the number of
    // values.
    void array(std::vector<int64_t> dims, std::vector<double> re, std::vector<double> im = {}) {
        double* r = nullptr;
        double* i = nullptr;
        ASSERT_EQ(zem::pushNewArray(ctx, int64_t(dims.size()), dims.data(), &r,
                                    im.empty() ? nullptr : &i),
                  0);
        if (!re.empty()) std::memcpy(r, re.data(), re.size() * 8);
        if (!im.empty()) std::memcpy(i, im.data(), im.size() * 8);
    }
    // The single counterpart of array(), with elements of 4 bytes in place of 8.
    void singles(std::vector<int64_t> dims, std::vector<float> re, std::vector<float> im = {}) {
        float* r = nullptr;
        float* i = nullptr;
        ASSERT_EQ(zem::pushNewSingleArray(ctx, int64_t(dims.size()), dims.data(), &r,
                                          im.empty() ? nullptr : &i),
                  0);
        if (!re.empty()) std::memcpy(r, re.data(), re.size() * 4);
        if (!im.empty()) std::memcpy(i, im.data(), im.size() * 4);
    }
    // Width is in bytes, from 1 to 8. Values are given as int64_t for every class, so an unsigned
    // maximum can be written as -1.
    void integers(int64_t width, bool isUnsigned, std::vector<int64_t> dims,
                  std::vector<int64_t> values) {
        void* p = nullptr;
        ASSERT_EQ(zem::pushIntegerArray(ctx, int64_t(dims.size()), dims.data(), width,
                                        isUnsigned ? 1 : 0, &p),
                  0);
        for (size_t k = 0; k < values.size(); ++k) {
            // Copies the first bytes of the int64_t, which on a little-endian machine are the low
            // ones: 300 stored with width 1 becomes 44, and -1 becomes 255 in an unsigned class.
            std::memcpy(static_cast<uint8_t*>(p) + k * size_t(width), &values[k], size_t(width));
        }
    }
    void int8s(std::vector<int64_t> values) {
        integers(1, false, {1, int64_t(values.size())}, values);
    }
    // Passes the length explicitly instead of leaving it to the terminating zero.
    void text(const std::string& s) { ASSERT_EQ(zem::pushCString(ctx, int64_t(s.size()), s.c_str()), 0); }
    // One byte for each element, copied as given and not reduced to 0 or 1.
    void logicals(std::vector<int64_t> dims, std::vector<uint8_t> values) {
        uint8_t* p = nullptr;
        ASSERT_EQ(zem::pushLogicalArray(ctx, int64_t(dims.size()), dims.data(), &p), 0);
        if (!values.empty()) std::memcpy(p, values.data(), values.size());
    }
    // Starts from an empty structure and adds one scalar field at a time, in the order of names.
    // There must be at least as many values as names.
    void structure(std::vector<int64_t> names, std::vector<double> values) {
        ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(zem::pushRealScalar(ctx, values[i]), 0);
            // Takes the scalar just pushed as the field's value, so the structure is the top value
            // again for the next round.
            ASSERT_EQ(zem::appendNamedElement(ctx, names[i]), 0);
        }
    }
    // The scalars are pushed first and then packed into one list, so the net effect is a single
    // value on the stack.
    void list(std::vector<double> values) {
        for (double v : values) scalar(v);
        ASSERT_EQ(zem::packList(ctx, int64_t(values.size()), 0, nullptr, 0), 0);
    }
    // Builds a plain list and then gives it dimensions; the number of values must fit dims.
    void cell(std::vector<int64_t> dims, std::vector<double> values) {
        list(values);
        ASSERT_EQ(zem::reshapeTopList(ctx, int64_t(dims.size()), dims.data()), 0);
    }

    // ---- readers ------------------------------------------------------------
    std::vector<int64_t> dimsOf(int64_t depth) {
        int64_t ndims = 0;
        const int64_t* dims = nullptr;
        EXPECT_EQ(zem::getDims(ctx, depth, &ndims, &dims, nullptr), 0);
        if (dims == nullptr) return {};
        // Copies at least two entries even if a smaller count is reported, so results can be
        // compared with {rows, columns}.
        if (ndims < 2) ndims = 2;
        return std::vector<int64_t>(dims, dims + ndims);
    }
    // "double", "complex", "single", "complex single", "int8" ... "uint64",
    // "char", "logical", "list", "struct", "cell", "struct array" or "other".
    std::string classOf(int64_t depth) {
        const Word* d = zem::descriptorAt(ctx, depth);
        // With no kind flag set the value is a plain double matrix, and whether it is complex is a
        // flag in the same word.
        if ((d[0] & zem::kKindFlagMask) == 0) return (d[0] & zem::kFlagComplex) ? "complex" : "double";
        // For lists the third word holds the kind of list, where a plain matrix keeps its column
        // count.
        if ((d[0] & zem::kKindFlagMask) == zem::kFlagList) {
            switch (d[2]) {
                case zem::kListPlain: return "list";
                case zem::kListStruct: return "struct";
                case zem::kListCell: return "cell";
                case zem::kListStructArray: return "struct array";
                default: return "other";
            }
        }
        if ((d[0] & zem::kKindFlagMask) != zem::kFlagTyped) return "other";
        if (d[2] == zem::kKindChar) return "char";
        if (d[2] == zem::kKindLogical) return "logical";
        if (d[2] != zem::kKindNumeric) return "other";
        // Numeric typed arrays keep their class code in the first word of their data, not in the
        // descriptor. Doubles can be stored this way too, so "double" does not tell which of the
        // two layouts a value has.
        switch (zem::valueData(ctx, depth)[0]) {
            case zem::kCodeDouble: return "double";
            case zem::kCodeComplexDouble: return "complex";
            case zem::kCodeSingle: return "single";
            case zem::kCodeComplexSingle: return "complex single";
            case zem::kCodeInt8: return "int8";
            case zem::kCodeInt16: return "int16";
            case zem::kCodeInt32: return "int32";
            case zem::kCodeInt64: return "int64";
            case zem::kCodeUint8: return "uint8";
            case zem::kCodeUint16: return "uint16";
            case zem::kCodeUint32: return "uint32";
            case zem::kCodeUint64: return "uint64";
            default: return "other";
        }
    }
    std::vector<double> reals(int64_t depth) {
        double* re = nullptr;
        int64_t count = 0;
        EXPECT_EQ(zem::getDoubleArray(ctx, depth, nullptr, nullptr, &count, &re, nullptr), 0);
        return re ? std::vector<double>(re, re + count) : std::vector<double>{};
    }
    // Returns an empty vector when the engine reports no imaginary part, which lets a test tell a
    // real value from a complex one with zeros.
    std::vector<double> imags(int64_t depth) {
        double* re = nullptr;
        double* im = nullptr;
        int64_t count = 0;
        EXPECT_EQ(zem::getDoubleArray(ctx, depth, nullptr, nullptr, &count, &re, &im), 0);
        return im ? std::vector<double>(im, im + count) : std::vector<double>{};
    }
    // Fetches both parts and returns one, as float, so that comparisons are not affected by
    // widening.
    std::vector<float> singleReals(int64_t depth, bool imaginary = false) {
        float* re = nullptr;
        float* im = nullptr;
        int64_t count = 0;
        EXPECT_EQ(zem::getSingleArray(ctx, depth, nullptr, nullptr, &count, &re, &im), 0);
        const float* p = imaginary ? im : re;
        return p ? std::vector<float>(p, p + count) : std::vector<float>{};
    }
    // Elements of any width come back as int64_t. The class is lost on the way, so check it with
    // classOf().
    std::vector<int64_t> ints(int64_t depth) {
        int64_t count = 0, width = 0;
        uint8_t isUnsigned = 0;
        void* data = nullptr;
        EXPECT_EQ(zem::getIntegerArray(ctx, depth, nullptr, nullptr, &count, &width, &isUnsigned,
                                       &data),
                  0);
        std::vector<int64_t> out;
        for (int64_t i = 0; i < count; ++i) {
            out.push_back(zem::readIntegerElement(data, i, width, isUnsigned != 0));
        }
        return out;
    }
    double scalarAt(int64_t depth) {
        double x = 0;
        EXPECT_EQ(zem::getRealScalar(ctx, depth, &x), 0);
        return x;
    }
    // Field names of a structure or of the first element of a structure array.
    std::vector<int64_t> fieldNames(int64_t depth) {
        std::vector<int64_t> out;
        // Field positions start at 1 and the loop ends at the first error code. A depth without a
        // structure therefore gives an empty list and no test failure.
        for (int64_t k = 1;; ++k) {
            int64_t name = 0;
            if (zem::getFieldNameId(ctx, depth, k, &name) != 0) break;
            out.push_back(name);
        }
        return out;
    }
    // Field of element n (1-based) as a real scalar, or NaN when it is [].
    double field(int64_t depth, int64_t n, int64_t name) {
        // -999 marks a field that could not be fetched, so tests should not store that number as a
        // value.
        if (zem::getStructArrayField(ctx, depth, n, name) != 0) return -999;
        const Word* d = zem::descriptorAt(ctx, 0);
        // The fetched field is now the top value. An empty one is turned into NaN before
        // scalarAt() is asked for a number; test for it with std::isnan, as NaN equals nothing.
        double x = d[1] == 0 ? std::nan("") : scalarAt(0);
        // Removes the fetched copy, so the caller's depths stay valid for the next call.
        zem::popValue(ctx);
        return x;
    }
    // Element n (1-based) of a list or cell array as a real scalar.
    double element(int64_t depth, int64_t n) {
        // Works like field(), but without the special case for an empty item.
        if (zem::getListItem(ctx, depth, n) != 0) return -999;
        double x = scalarAt(0);
        zem::popValue(ctx);
        return x;
    }
};

}  // namespace zem_test
