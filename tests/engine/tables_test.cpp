// Builtin table registration, global numbering, class ids and hooks.

#include <cstring>

#include "engine_fixture.h"

using namespace zem;
using zem_test::EngineTest;

namespace {

// The hooks leave their result here, since callHook returns a status. The digits tell what ran:
// 235 is hookB with argument 3 and data word 5.
int64_t lastCall = 0;

int hookA(EngineContext*, intptr_t argument, intptr_t data) {
    lastCall = 100 + argument * 10 + data;
    return 0;
}
int hookB(EngineContext*, intptr_t argument, intptr_t data) {
    lastCall = 200 + argument * 10 + data;
    return 0;
}
int noop(EngineContext*, int64_t, int64_t, intptr_t) { return 0; }

}  // namespace

using BuiltinTables = EngineTest;

TEST_F(BuiltinTables, EmptyTableRegistersNothing) {
    // A table with nothing before its end record is accepted but takes no entry, so the list
    // pointer stays null.
    static BuiltinRecord empty[] = {tableEnd()};
    EXPECT_EQ(registerBuiltinTable(ctx, empty, 0), 0);
    EXPECT_EQ(ctx->tableCount, 0);
    EXPECT_EQ(ctx->tableList, nullptr);
}

TEST_F(BuiltinTables, NumberingPrependAndClassIds) {
    // Static, because the engine goes on using these records after registration when it does not
    // copy them.
    static BuiltinRecord first[] = {makeMarker("@one"), makeMarker("^Alpha", 1),
                                    makeBuiltin("alpha", noop, 0, 0, 1, 0, 1, -1), tableEnd()};
    static BuiltinRecord second[] = {makeMarker("@two"), makeMarker("^Beta", 2),
                                     makeBuiltin("beta", noop, 0, 0, 1, 0, 1, 2), tableEnd()};
    ASSERT_EQ(pushRealScalar(ctx, 3.5), 0);
    // Registration moves the base of the data stack up to make room for the entry, so data
    // pointers taken earlier become stale.
    Word* oldBase = ctx->dataBase;
    ASSERT_EQ(registerBuiltinTable(ctx, first, 0), 0);
    EXPECT_EQ(ctx->dataBase, oldBase + 4);  // 3 words of entry + spare word
    EXPECT_EQ(doubles(0)[0], 3.5);           // the data moved with the stack
    EXPECT_EQ(registerBuiltinTable(ctx, first, 0), kErrInit);
    ASSERT_EQ(registerBuiltinTable(ctx, second, 1), 0);
    // The second table adds just its 3-word entry: 4 + 3 = 7.
    EXPECT_EQ(ctx->dataBase, oldBase + 7);
    EXPECT_EQ(doubles(0)[0], 3.5);
    // The prepended table is numbered first.
    EXPECT_STREQ(getBuiltinRecord(ctx, 0)->name, "@two");
    // Numbers run through the tables in list order without the end records: @two, ^Beta and beta
    // take 0 to 2, and @one, ^Alpha and alpha take 3 to 5.
    EXPECT_STREQ(getBuiltinRecord(ctx, 3)->name, "@one");
    EXPECT_STREQ(getBuiltinRecord(ctx, 5)->name, "alpha");
    EXPECT_EQ(getBuiltinRecord(ctx, 6), nullptr);
    EXPECT_EQ(getBuiltinRecord(ctx, -1), nullptr);
    // Class ids: 128 x table index + |binding| + 9; "alpha" is now in table 1.
    EXPECT_STREQ(getClassName(ctx, 128 * 1 + 1 + 9), "Alpha");
    // Prepending a table shifts the class ids of the tables behind it: the id of "Alpha" went from
    // 0 + 1 + 9 = 10 to 138.
    EXPECT_STREQ(getClassName(ctx, 0 + 2 + 9), "Beta");
    EXPECT_EQ(getClassName(ctx, 128 * 5 + 9), nullptr);
}

// The size of a binding must stay below 128, whatever its sign. In table 0 a binding of 128 would
// give the id 128 + 9, the same as binding 0 in table 1. In high the bad record comes second, so
// the check has to look past the first, and a refused table leaves no entry.
TEST_F(BuiltinTables, ClassBindingRange) {
    static BuiltinRecord ok[] = {makeBuiltin("f", noop, 0, 0, 0, 0, 0, 127), tableEnd()};
    static BuiltinRecord high[] = {makeBuiltin("g", noop, 0, 0, 0, 0, 0, 0),
                                   makeBuiltin("h", noop, 0, 0, 0, 0, 0, 128), tableEnd()};
    static BuiltinRecord low[] = {makeBuiltin("k", noop, 0, 0, 0, 0, 0, -128), tableEnd()};
    EXPECT_EQ(registerBuiltinTable(ctx, high, 0), kErrInit);
    EXPECT_EQ(registerBuiltinTable(ctx, low, 0), kErrInit);
    EXPECT_EQ(ctx->tableCount, 0);
    EXPECT_EQ(registerBuiltinTable(ctx, ok, 0), 0);
}

TEST_F(BuiltinTables, HookChainByKeyAndDefaultData) {
    static BuiltinRecord t1[] = {makeHook("+probe", hookA, 1, 0), tableEnd()};
    // Both tables use the same hook name, so the search goes on until the key matches too. The
    // marker here has key 2 but no function and must be passed over.
    static BuiltinRecord t2[] = {makeMarker("+probe", 2), makeHook("+probe", hookB, 2, 5),
                                 tableEnd()};
    ASSERT_EQ(registerBuiltinTable(ctx, t1, 0), 0);
    ASSERT_EQ(registerBuiltinTable(ctx, t2, 0), 0);
    ctx->defaultHookData = 7;
    EXPECT_EQ(callHook(ctx, "+probe", 2, 3), 0);
    EXPECT_EQ(lastCall, 235);  // the record with a function, its own data word
    EXPECT_EQ(callHook(ctx, "+probe", 1, 4), 0);
    EXPECT_EQ(lastCall, 147);  // data word 0 passes defaultHookData
    EXPECT_EQ(callHook(ctx, "+probe", 3, 0), kErrUnknownFun);
    EXPECT_EQ(callHook(ctx, "+other", 1, 0), kErrUnknownFun);
}

TEST_F(BuiltinTables, RoomKeepsAHundredWordsFree) {
    static BuiltinRecord t1[] = {makeMarker("@a"), tableEnd()};
    static BuiltinRecord t2[] = {makeMarker("@b"), tableEnd()};
    static BuiltinRecord t3[] = {makeMarker("@c"), tableEnd()};
    // The first registration also takes the spare word, so the next one needs exactly 3 words.
    ASSERT_EQ(registerBuiltinTable(ctx, t1, 0), 0);
    // One word short of the 3 for the entry plus the 100 that must stay free; adding 1 below
    // reaches the limit exactly.
    ctx->dataCapacity = ctx->dataTop + 100 + 3 - 1;
    auto before = stacks();
    EXPECT_EQ(registerBuiltinTable(ctx, t2, 0), kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
    ctx->dataCapacity += 1;
    EXPECT_EQ(registerBuiltinTable(ctx, t3, 0), 0);
}

TEST_F(BuiltinTables, CopyModeKeepsRecordsInsideTheBlock) {
    // Must be set before registering, as the records in temp are wiped later in the test.
    ctx->copyTables = 1;
    BuiltinRecord temp[] = {makeHook("+copied", hookA, 0, 1), tableEnd()};
    ASSERT_EQ(pushRealScalar(ctx, 8), 0);
    ASSERT_EQ(registerBuiltinTable(ctx, temp, 0), 0);
    // The original may go away: the copy is what is registered.
    std::memset(static_cast<void*>(temp), 0, sizeof(temp));
    static BuiltinRecord more[] = {makeHook("+copied", hookB, 4, 2), tableEnd()};
    ASSERT_EQ(registerBuiltinTable(ctx, more, 0), 0);
    // Each of the two tables has a hook and an end record, and both kinds are copied: 2 * 2 = 4.
    EXPECT_EQ(ctx->copiedRecordCount, 4);
    const char* blockStart = reinterpret_cast<const char*>(block_.data());
    // Checked after the second registration, which moves the data base again. The table pointers
    // must still lie inside the block and below the data stack.
    for (int64_t i = 0; i < ctx->tableCount; ++i) {
        const char* t = reinterpret_cast<const char*>(ctx->tableList[i].table);
        EXPECT_GT(t, blockStart);
        EXPECT_LT(t, reinterpret_cast<const char*>(ctx->dataBase));
    }
    // Runs through the copy of the zeroed records: 100 + 1 * 10 + 1 = 111.
    EXPECT_EQ(callHook(ctx, "+copied", 0, 1), 0);
    EXPECT_EQ(lastCall, 111);
    EXPECT_EQ(callHook(ctx, "+copied", 4, 1), 0);
    EXPECT_EQ(lastCall, 212);
    EXPECT_EQ(doubles(0)[0], 8);
}

TEST_F(BuiltinTables, TrustApplicationLibrary) {
    static BuiltinRecord trusted[] = {makeMarker("!Orvaline"), tableEnd()};
    ASSERT_EQ(registerBuiltinTable(ctx, trusted, 0), 0);
    // The error comes back although the table's trusted field has been set, so this code does not
    // mean that nothing changed.
    EXPECT_EQ(trustApplicationLibrary(ctx), kErrSrcNotFound);
    EXPECT_EQ(ctx->tableList[0].trusted, 1);
    static BuiltinRecord plain[] = {makeMarker("@Orvaline"), tableEnd()};
    ASSERT_EQ(registerBuiltinTable(ctx, plain, 0), 0);
    // With a second table whose marker starts with @, the same call now gives a different error.
    EXPECT_EQ(trustApplicationLibrary(ctx), kErrSecViolation);
}
