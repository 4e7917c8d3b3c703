// Enumeration of callable builtin names and the discardable-code test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/opcodes.h"
#include "engine/engine.h"

using namespace zem;

namespace {

// Checks two compiler queries on small hand-made inputs. One test registers a builtin table in a
// fresh engine and walks the index space of enumerateBuiltinName, where the inline builtins come
// first and the registered functions follow in table order. The other picks opcodes out of
// kOpcodeInfo by their flags, strings them into short runs and asks isDiscardableCode about each
// run.
int noop(EngineContext*, int64_t, int64_t, intptr_t) { return 0; }

}  // namespace

TEST(BuiltinNames, InlineBuiltinsThenRegisteredTables) {
    std::vector<Word> block(size_t(1) << 17);
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), int64_t(block.size() * 8), &ctx), 0);
    // Markers take no index: "second" is n + 1 and "_third" is n + 2, although three markers lie
    // between the functions. A '!' marker names a library whose functions report safe as 1, an '@'
    // marker one whose functions report 0.
    static BuiltinRecord table[] = {makeBuiltin("first", noop, 0, 0, 0, 0, 0),
                                    makeMarker("!safelib"),
                                    makeBuiltin("second", noop, 0, 0, 0, 0, 0),
                                    makeMarker("+write"),
                                    makeMarker("@plainlib"),
                                    makeBuiltin("_third", noop, 0, 0, 0, 0, 0),
                                    tableEnd()};
    ASSERT_EQ(registerBuiltinTable(ctx, table, 0), 0);
    const char* library = nullptr;
    // The start value 9 is neither answer, so the check for 1 proves that the call wrote it.
    uint8_t safe = 9;
    EXPECT_STREQ(enumerateBuiltinName(ctx, 0, &library, &safe), kInlineBuiltins[0].name);
    EXPECT_STREQ(library, "ZEM");
    EXPECT_EQ(safe, 1);
    const int64_t n = kInlineBuiltinCount;
    EXPECT_STREQ(enumerateBuiltinName(ctx, n, &library, &safe), "first");
    EXPECT_STREQ(library, "ZEM");
    EXPECT_STREQ(enumerateBuiltinName(ctx, n + 1, &library, &safe), "second");
    EXPECT_STREQ(library, "safelib");
    EXPECT_EQ(safe, 1);
    EXPECT_STREQ(enumerateBuiltinName(ctx, n + 2, &library, &safe), "_third");
    EXPECT_STREQ(library, "plainlib");
    EXPECT_EQ(safe, 0);
    EXPECT_EQ(enumerateBuiltinName(ctx, n + 3, nullptr, nullptr), nullptr);
}

TEST(BuiltinNames, DiscardableCode) {
    // A run of instructions without side effects, then one with them.
    std::vector<int16_t> pure;
    std::vector<int16_t> impure;
    for (int op = 0; op < kOpcodeCount; ++op) {
        // Opcodes with operands are passed over, so each collected opcode is a whole instruction
        // and the vectors are valid code as they stand.
        if (kOpcodeInfo[op].kind != kOperandNone) continue;
        if (kOpcodeInfo[op].flags & kOpcodeNoSideEffect) {
            if (pure.size() < 3) pure.push_back(int16_t(op));
        } else if (impure.empty()) {
            impure.push_back(int16_t(op));
        }
    }
    ASSERT_EQ(pure.size(), 3u);
    ASSERT_FALSE(impure.empty());
    EXPECT_TRUE(isDiscardableCode(pure.data(), int64_t(pure.size())));
    std::vector<int16_t> mixed = pure;
    mixed.push_back(impure[0]);
    EXPECT_FALSE(isDiscardableCode(mixed.data(), int64_t(mixed.size())));
    const int16_t native[] = {int16_t(kFirstNativeOpcode), 0, 0};
    EXPECT_FALSE(isDiscardableCode(native, 3));
    EXPECT_TRUE(isDiscardableCode(native, 0));
}
