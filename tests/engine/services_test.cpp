// The services table: its fixed slots, and a library that reaches the
// engine only through the table.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builtins/io/fd.h"
#include "compiler/run.h"
#include "engine/options.h"
#include "tests/engine/engine_fixture.h"

namespace {

using zem::EngineContext;

// What a library compiled against the table alone knows: the slot numbers
// and the services' types.
namespace lib {
using VersionFn = const char* (*)();
using PushRealScalarFn = int (*)(EngineContext*, double);
using PushNewMatrixFn = int (*)(EngineContext*, int64_t, int64_t, double**, double**);
using GetDimsFn = int (*)(EngineContext*, int64_t, int64_t*, const int64_t**, int64_t*);
using GetRealScalarFn = int (*)(EngineContext*, int64_t, double*);
using PopRealScalarFn = int (*)(EngineContext*, double*);
using PopDoubleMatrixFn = int (*)(EngineContext*, int64_t*, int64_t*, double**, double**);
using PushCStringFn = int (*)(EngineContext*, int64_t, const char*);
using PopByteStringFn = int (*)(EngineContext*, char*, int64_t, int64_t*);
using IsCharFn = bool (*)(EngineContext*, int64_t);
using DropValuesFn = void (*)(EngineContext*, int64_t, int64_t);
using SetOptionsFn = int (*)(EngineContext*, int64_t, const zem::OptionRecord*);
using GetOptionScalarFn = int (*)(EngineContext*, int64_t, const char*, const zem::OptionRecord*,
                                  double, double*);
using GetNamedBlockFn = int (*)(EngineContext*, const char*, int64_t, void**);

// Reads a service pointer and casts it to the type the caller names. Nothing checks that the type
// fits the slot: number and type must be changed together, since a call through the wrong function
// type is undefined behaviour. F cannot be deduced and has to be written at each call.
template <typename F>
F slot(EngineContext* ctx, int n) {
    return reinterpret_cast<F>(ctx->services[n]);
}

// A builtin of the library: the sum of a matrix and a scalar's square, both
// read and popped through the table, and the result pushed.
int sumPlusSquare(EngineContext* ctx, double* outSum) {
    // Expects the scalar on top and the matrix below it, and pops them in that order. The first
    // service that fails ends the function with its code, and then neither outSum nor the result
    // is set.
    double s = 0;
    if (int rc = slot<PopRealScalarFn>(ctx, 41)(ctx, &s)) return rc;
    int64_t rows = 0, columns = 0;
    double* re = nullptr;
    if (int rc = slot<PopDoubleMatrixFn>(ctx, 40)(ctx, &rows, &columns, &re, nullptr)) return rc;
    double sum = s * s;
    // The matrix is already popped while re is read, so the sum is finished before anything new is
    // pushed.
    for (int64_t i = 0; i < rows * columns; ++i) sum += re[i];
    *outSum = sum;
    return slot<PushRealScalarFn>(ctx, 23)(ctx, sum);
}
}  // namespace lib

// Adds no state of its own; the separate name only groups these tests.
class Services : public zem_test::EngineTest {};

TEST_F(Services, FixedSlots) {
    // This service takes no context, unlike the others that the library calls.
    EXPECT_STREQ(lib::slot<lib::VersionFn>(ctx, 0)(), "ZEM 7.5");
    EXPECT_EQ(ctx->services[75], nullptr);
    EXPECT_NE(ctx->services[66], nullptr);
    // One function serves both slots.
    EXPECT_EQ(ctx->services[66], ctx->services[68]);
    // createEngine alone fills every slot but the reserved one: a library
    // handed a context finds the temporary-code services without the host
    // having installed anything else.
    for (int i = 0; i < zem::kServiceCount; ++i) {
        if (i != 75) {
            EXPECT_NE(ctx->services[i], nullptr) << "slot " << i;
        }
    }
    // A library has these numbers compiled in, so a function that moves to another slot breaks it
    // without any compile error. Both sides are cast to the same pointer type only to be compared.
    EXPECT_EQ(ctx->services[7], reinterpret_cast<zem::AnyFn>(&zem::compileTemporaryCode));
    EXPECT_EQ(ctx->services[8], reinterpret_cast<zem::AnyFn>(&zem::isSafeCode));
    EXPECT_EQ(ctx->services[9], reinterpret_cast<zem::AnyFn>(&zem::discardTemporaryCode));
    EXPECT_EQ(ctx->services[111], reinterpret_cast<zem::AnyFn>(&zem::setOptions));
    EXPECT_EQ(ctx->services[116], reinterpret_cast<zem::AnyFn>(&zem::getOptionBoolean));
    EXPECT_EQ(ctx->services[118], reinterpret_cast<zem::AnyFn>(&zem::writeWideTextToFd));
    EXPECT_EQ(ctx->services[123], reinterpret_cast<zem::AnyFn>(&zem::readFromFd));
    EXPECT_EQ(ctx->services[124], reinterpret_cast<zem::AnyFn>(&zem::reserveFdNumbers));
}

TEST_F(Services, LibraryPushesInspectsAndPops) {
    double* re = nullptr;
    ASSERT_EQ(lib::slot<lib::PushNewMatrixFn>(ctx, 33)(ctx, 2, 3, &re, nullptr), 0);
    for (int i = 0; i < 6; ++i) re[i] = i + 1;  // [1 2 3; 4 5 6]
    ASSERT_EQ(lib::slot<lib::PushRealScalarFn>(ctx, 23)(ctx, 3), 0);

    int64_t ndims = 0, count = 0;
    const int64_t* dims = nullptr;
    // Depth 1 is the matrix, because the scalar was pushed after it.
    ASSERT_EQ(lib::slot<lib::GetDimsFn>(ctx, 50)(ctx, 1, &ndims, &dims, &count), 0);
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(dims[0], 2);
    EXPECT_EQ(dims[1], 3);
    EXPECT_EQ(count, 6);
    double x = 0;
    // This service only reads; the 3 stays on the stack, where sumPlusSquare pops it next.
    ASSERT_EQ(lib::slot<lib::GetRealScalarFn>(ctx, 48)(ctx, 0, &x), 0);
    EXPECT_EQ(x, 3.0);

    double sum = 0;
    ASSERT_EQ(lib::sumPlusSquare(ctx, &sum), 0);
    // The elements 1 to 6 add up to 21, and the scalar gives 3 * 3 = 9.
    EXPECT_EQ(sum, 21.0 + 9.0);
    // Three descriptor words are one value: both operands are gone and only the result 30 is left.
    EXPECT_EQ(ctx->descriptorTop, 3);
    ASSERT_EQ(lib::slot<lib::PopRealScalarFn>(ctx, 41)(ctx, &x), 0);
    EXPECT_EQ(x, 30.0);

    ASSERT_EQ(lib::slot<lib::PushCStringFn>(ctx, 64)(ctx, 5, "hello"), 0);
    EXPECT_TRUE(lib::slot<lib::IsCharFn>(ctx, 58)(ctx, 0));
    char text[16] = {};
    int64_t length = 0;
    // The buffer size goes in and the text length comes out; the string is built from that length
    // and not from a terminator.
    ASSERT_EQ(lib::slot<lib::PopByteStringFn>(ctx, 73)(ctx, text, sizeof text, &length), 0);
    EXPECT_EQ(std::string(text, size_t(length)), "hello");

    ASSERT_EQ(lib::slot<lib::PushRealScalarFn>(ctx, 23)(ctx, 1), 0);
    ASSERT_EQ(lib::slot<lib::PushRealScalarFn>(ctx, 23)(ctx, 2), 0);
    lib::slot<lib::DropValuesFn>(ctx, 80)(ctx, 0, 2);
    EXPECT_EQ(ctx->descriptorTop, 0);
    // The data stack has to be back at its start as well, not only the descriptors.
    EXPECT_EQ(ctx->dataTop, 0);
}

TEST_F(Services, LibraryOptionsAndNamedBlocks) {
    // The library brings its own table, which must end with a kOptionEnd row because no row count
    // is passed.
    const zem::OptionRecord table[] = {
        {"Gain", zem::kOptionNumber, 0, 2.0},
        {"", zem::kOptionEnd, 0, 0.0},
    };
    // Without arguments the call pushes a structure holding the default Gain = 2, which the next
    // call reads at depth 0.
    ASSERT_EQ(lib::slot<lib::SetOptionsFn>(ctx, 111)(ctx, 0, table), 0);
    double gain = 0;
    // The fallback 0 differs from 2, so the result shows that it was not used.
    ASSERT_EQ(lib::slot<lib::GetOptionScalarFn>(ctx, 115)(ctx, 0, "Gain", table, 0, &gain), 0);
    EXPECT_EQ(gain, 2.0);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(lib::slot<lib::GetNamedBlockFn>(ctx, 128)(ctx, "state", 16, &a), 0);
    // A second request with the same name and size gives the same address, so a library can find
    // its state again between calls.
    ASSERT_EQ(lib::slot<lib::GetNamedBlockFn>(ctx, 128)(ctx, "state", 16, &b), 0);
    EXPECT_EQ(a, b);
}

}  // namespace
