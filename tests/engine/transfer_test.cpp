// Transfer of values and calls between engines, the pending-call queue it
// fills, and named blocks.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/transfer.h"
#include "tests/engine/interp_support.h"

namespace {

using zem::Word;
using zem_test::InterpTest;

// Values are pushed in a source engine, measured, copied to a flat buffer and queued in a
// receiving engine, which takes them up when its interpreter next runs. The native functions rec
// and hostCall write what reaches them to the globals here, and the tests read the effect there
// after the run. Further tests cut named blocks from the bottom of the receiver's data stack.
// Several of them move an engine's memory, which needs relocateToOffsets before the move and
// rebaseEngine after it.
std::vector<double> gReceived;
// Stays null until a native function has run, and then tells which of the two engines ran it.
zem::EngineContext* gReceiver = nullptr;

// rec(...): records its real scalar arguments and the engine it ran in.
int rec(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    gReceiver = ctx;
    // The first argument lies deepest, so counting the depth down records the arguments in call
    // order.
    for (int64_t depth = nargin - 1; depth >= 0; --depth) {
        double x = 0;
        if (int rc = zem::getRealScalar(ctx, depth, &x)) return rc;
        gReceived.push_back(x);
    }
    // The values were read in place, so all of them are removed at once before a result is pushed.
    zem::dropValues(ctx, 0, nargin);
    return nargout > 0 ? zem::pushRealScalar(ctx, 1) : 0;
}

std::vector<intptr_t> gHostCalls;
int hostCall(zem::EngineContext* ctx, intptr_t data) {
    gReceiver = ctx;
    gHostCalls.push_back(data);
    return 0;
}

// Fixture with two engines: ctx from the base class receives, and other, built in source_,
// provides the values. The function rec is registered in the receiver alone.
class Transfer : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        gReceived.clear();
        gHostCalls.clear();
        gReceiver = nullptr;
        natives_[0] = zem::makeBuiltin("rec", &rec, 0, 0, 8, 0, 1);
        natives_[1] = zem::tableEnd();
        ASSERT_EQ(zem::registerBuiltinTable(ctx, natives_, 0), 0);
        // Storage made of Words gives the engine 8-byte alignment. The vector must not be resized
        // while other points into it.
        source_.assign(size_t(kSourceBytes / 8), 0);
        ASSERT_EQ(zem::createEngine(source_.data(), kSourceBytes, &other), 0);
        ASSERT_EQ(zem::resetEngine(other), 0);
    }
    static constexpr int64_t kSourceBytes = int64_t(1) << 18;
    zem::BuiltinRecord natives_[2];
    std::vector<Word> source_;
    zem::EngineContext* other = nullptr;  // the engine the values come from
};

// ---------------------------------------------------------------------------
// Transfer buffers

TEST_F(Transfer, SizeCountsDataWordsAndRecordHeaders) {
    // Each record has four header words: 3 + 4 = 7 for the function and 1 + 4 = 5 for the
    // argument, 12 words in all and 64 * 12 = 768.
    ASSERT_EQ(zem::pushZeroMatrix(other, 1, 3, 0), 0);  // the function: 3 words
    ASSERT_EQ(zem::pushRealScalar(other, 5), 0);        // one argument: 1 word
    int64_t size = 0;
    ASSERT_EQ(zem::getTransferSize(other, 1, 1, &size), 0);
    EXPECT_EQ(size, 64 * (7 + 5));
    // More arguments than the stack holds are refused before anything is measured.
    EXPECT_EQ(zem::getTransferSize(other, 1000000, 0, &size), zem::kErrIllegal);
}

TEST_F(Transfer, BufferLayout) {
    ASSERT_EQ(zem::pushCString(other, -1, "rec"), 0);
    ASSERT_EQ(zem::pushRealScalar(other, 1.5), 0);
    ASSERT_EQ(zem::pushRealScalar(other, 2.5), 0);
    // Snapshot of the descriptors, to show later that copying out does not consume the values.
    const std::vector<Word> before(other->descriptorBase,
                                   other->descriptorBase + other->descriptorTop);
    int64_t size = 0;
    ASSERT_EQ(zem::getTransferSize(other, 2, 2, &size), 0);
    // Filled with -7 so that a header word left unwritten cannot pass for one of the zeros
    // expected below.
    std::vector<Word> buffer(size_t(size / 8), -7);
    zem::TransferRecord record{};
    ASSERT_EQ(zem::copyValuesOut(other, 2, 2, &record, buffer.data()), 0);
    double n = 0;
    std::memcpy(&n, buffer.data(), 8);
    EXPECT_EQ(n, 2.0);
    // The buffer starts with one word holding the argument count as a double; the function's
    // record follows it.
    const Word* fn = buffer.data() + 1;
    EXPECT_EQ(fn[0], zem::kFlagTyped);
    EXPECT_EQ(fn[2], zem::kKindChar);
    EXPECT_EQ(fn[3], 0);  // name word
    // Word 1 of a record is its number of data words, so the next record lies 4 + fn[1] words
    // further on.
    const Word* first = fn + 4 + fn[1];
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 1);
    double x = 0;
    std::memcpy(&x, first + 4, 8);
    EXPECT_EQ(x, 1.5);
    // The first argument takes 4 + 1 = 5 words, and the second one's data again starts after four
    // header words.
    std::memcpy(&x, first + 5 + 4, 8);
    EXPECT_EQ(x, 2.5);
    // The values stay; the record queues into the source engine.
    EXPECT_EQ(std::vector<Word>(other->descriptorBase, other->descriptorBase + other->descriptorTop),
              before);
    // Without an owner callback the target is the engine's own address.
    EXPECT_EQ(record.owner, nullptr);
    EXPECT_EQ(record.target, reinterpret_cast<intptr_t>(other));
    EXPECT_EQ(record.queueCall, &zem::queuePendingCall);
    EXPECT_EQ(record.queueValues, &zem::queuePendingValues);
}

TEST_F(Transfer, ValuesAndHostCallRunAtTheReceiversNextRun) {
    ASSERT_EQ(zem::pushCString(other, -1, "rec"), 0);
    ASSERT_EQ(zem::pushRealScalar(other, 42), 0);
    ASSERT_EQ(zem::pushRealScalar(other, 43), 0);
    int64_t size = 0;
    ASSERT_EQ(zem::getTransferSize(other, 2, 2, &size), 0);
    std::vector<Word> buffer(size_t(size / 8), 0);
    zem::TransferRecord unused{};
    ASSERT_EQ(zem::copyValuesOut(other, 2, 2, &unused, buffer.data()), 0);

    zem::TransferRecord toReceiver{};
    zem::getTransferOps(ctx, &toReceiver);
    // The buffer can be queued in an engine other than its source: the operations in the record
    // decide who receives it.
    EXPECT_TRUE(toReceiver.queueValues(&toReceiver, buffer.data(), 0, 0));
    EXPECT_TRUE(toReceiver.queueCall(&toReceiver, &hostCall, 77, 0));
    EXPECT_EQ(ctx->pendingCallCount, 2);
    // Queuing stores the call and runs nothing.
    EXPECT_TRUE(gReceived.empty());

    const int64_t values = this->values();
    // The call block runs at entry; the host call at the loop head before
    // the first instruction of the call it started.
    EXPECT_EQ(zem::runInterpreter(ctx, 0), 0);
    EXPECT_EQ(gReceived, (std::vector<double>{42, 43}));
    EXPECT_EQ(gReceiver, ctx);
    EXPECT_EQ(gHostCalls, std::vector<intptr_t>{77});
    EXPECT_EQ(ctx->pendingCallCount, 0);
    EXPECT_EQ(this->values(), values);  // the call's result was dropped
}

TEST_F(Transfer, SeventeenthQueuedCallIsRefused) {
    zem::TransferRecord record{};
    zem::getTransferOps(ctx, &record);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(zem::queuePendingCall(&record, &hostCall, i, 0));
    EXPECT_FALSE(zem::queuePendingCall(&record, &hostCall, 16, 0));
    // Values share the 16 places with host calls, so a full queue refuses them too.
    EXPECT_FALSE(zem::queuePendingValues(&record, nullptr, 0, 0));
    EXPECT_EQ(ctx->pendingCallCount, 16);
    // The interpreter takes one per run start when there is no code.
    for (int i = 0; i < 16; ++i) zem::runInterpreter(ctx, 0);
    // The calls must come out in the order they were queued, 0 to 15, and the refused 16 must not
    // appear.
    std::vector<intptr_t> expected;
    for (int i = 0; i < 16; ++i) expected.push_back(i);
    EXPECT_EQ(gHostCalls, expected);
}

// The host's pointer to its block; the engine lies at the block's start.
struct MovableHost {
    void* block;
};

// An owner callback: the engine at the start of the block whose address is
// held at blockPointerAddress.
zem::EngineContext* engineAtBlockStart(intptr_t blockPointerAddress) {
    // An address of 0 gives no engine instead of a read through a null pointer.
    if (blockPointerAddress == 0) return nullptr;
    return static_cast<zem::EngineContext*>(*reinterpret_cast<void* const*>(blockPointerAddress));
}

TEST_F(Transfer, OwnerCallbackFollowsAMovedBlock) {
    MovableHost host{source_.data()};
    other->transferOwner = &engineAtBlockStart;
    // The target is the address of the host's pointer, not of the block. It is read anew at each
    // queued call, so the record stays usable after a move.
    other->transferTarget = reinterpret_cast<intptr_t>(&host.block);
    zem::TransferRecord record{};
    zem::getTransferOps(other, &record);
    EXPECT_EQ(record.owner, &engineAtBlockStart);
    EXPECT_EQ(record.target, reinterpret_cast<intptr_t>(&host.block));
    EXPECT_TRUE(record.queueCall(&record, &hostCall, 1, 0));
    EXPECT_EQ(other->pendingCallCount, 1);

    // The host moves its block.
    zem::relocateToOffsets(other);
    // Copied while the engine is in offset form; afterwards both copies are rebased, which leaves
    // two working engines to tell apart.
    std::vector<Word> moved(source_);
    auto* ctx2 = reinterpret_cast<zem::EngineContext*>(moved.data());
    zem::rebaseEngine(ctx2, 0, 0);
    zem::rebaseEngine(other, 0, 0);
    // This assignment alone redirects the record made earlier.
    host.block = moved.data();
    EXPECT_TRUE(record.queueCall(&record, &hostCall, 2, 0));
    // The copy brought along the call queued before the move, so the new one is its second, while
    // the old engine still has one.
    EXPECT_EQ(ctx2->pendingCallCount, 2);
    EXPECT_EQ(other->pendingCallCount, 1);
    EXPECT_EQ(engineAtBlockStart(0), nullptr);
}

// ---------------------------------------------------------------------------
// Named blocks

TEST_F(Transfer, NamedBlockFoundAgainByName) {
    ASSERT_EQ(zem::pushRealScalar(ctx, 11), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 12), 0);
    const int64_t capacity = ctx->dataCapacity;
    void* a = nullptr;
    ASSERT_EQ(zem::getNamedBlock(ctx, "winInstanceHandle", 8, &a), 0);
    // A block costs five words besides its data, four of them for the 32-byte name, so 8 bytes
    // need 5 + 1 = 6. The words are taken from the data stack's capacity.
    EXPECT_EQ(ctx->namedBlockWords, 6);
    EXPECT_EQ(ctx->dataCapacity, capacity - 6);
    EXPECT_EQ(*static_cast<Word*>(a), 0);
    *static_cast<Word*>(a) = 1234;
    // The data stack's values moved up with its base.
    EXPECT_EQ(topScalar(0), 12.0);
    EXPECT_EQ(topScalar(1), 11.0);
    void* again = nullptr;
    ASSERT_EQ(zem::getNamedBlock(ctx, "winInstanceHandle", 800, &again), 0);
    EXPECT_EQ(again, a);  // the second size is ignored
    EXPECT_EQ(ctx->namedBlockWords, 6);

    void* empty = nullptr;
    ASSERT_EQ(zem::getNamedBlock(ctx, "nothing", 0, &empty), 0);
    // A block of size 0 still takes its five words: 6 + 5 = 11.
    EXPECT_EQ(ctx->namedBlockWords, 11);
    void* odd = nullptr;
    ASSERT_EQ(zem::getNamedBlock(ctx, "odd", 9, &odd), 0);  // two words
    // 9 bytes are rounded up to two words: 11 + 5 + 2 = 18.
    EXPECT_EQ(ctx->namedBlockWords, 18);
    EXPECT_EQ(static_cast<Word*>(odd)[1], 0);

    // Still found after the block moved.
    zem::relocateToOffsets(ctx);
    zem::rebaseEngine(ctx, 0, 0);
    void* found = nullptr;
    // Looked up again because pointers obtained before the move belong to the old layout.
    ASSERT_EQ(zem::getNamedBlock(ctx, "winInstanceHandle", 8, &found), 0);
    EXPECT_EQ(*static_cast<Word*>(found), 1234);
    EXPECT_EQ(topScalar(0), 12.0);
}

TEST_F(Transfer, LongNamesCountTheirFirst32Bytes) {
    const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    // Equal to the long name in the first 32 bytes and different after them, so it must lead to
    // the same block.
    const std::string sibling = forty.substr(0, 32) + "--------";
    void* a = nullptr;
    ASSERT_EQ(zem::getNamedBlock(ctx, forty.c_str(), 16, &a), 0);
    const int64_t words = ctx->namedBlockWords;
    // Five words plus two for the 16 bytes.
    EXPECT_EQ(words, 7);
    // The length is given explicitly, since a name that fills its 32 bytes has no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ctx->namedBlocks), 32),
              forty.substr(0, 32));
    void* b = nullptr;
    ASSERT_EQ(zem::getNamedBlock(ctx, forty.c_str(), 16, &b), 0);
    EXPECT_EQ(b, a);  // found again, not a new zeroed block
    ASSERT_EQ(zem::getNamedBlock(ctx, sibling.c_str(), 16, &b), 0);
    EXPECT_EQ(b, a);
    EXPECT_EQ(ctx->namedBlockWords, words);
    // A 31-byte prefix is another name.
    ASSERT_EQ(zem::getNamedBlock(ctx, forty.substr(0, 31).c_str(), 16, &b), 0);
    EXPECT_NE(b, a);
}

TEST_F(Transfer, NamedBlockWithoutRoom) {
    const std::vector<Word> before = stacks();
    const int64_t capacity = ctx->dataCapacity;
    void* p = nullptr;
    // With the five extra words this request would leave 99 words of data stack, one too few; the
    // last call of the test asks for one word less and fits.
    EXPECT_EQ(zem::getNamedBlock(ctx, "huge", (capacity - 104) * 8, &p), zem::kErrInit);
    // The size must be compared without overflow, or adding to it could make it look small enough.
    EXPECT_EQ(zem::getNamedBlock(ctx, "huge", int64_t(1) << 62, &p), zem::kErrInit);
    EXPECT_EQ(zem::getNamedBlock(ctx, "negative", -1, &p), zem::kErrOutOfRangeArg);
    EXPECT_EQ(ctx->namedBlockWords, 0);
    EXPECT_EQ(ctx->dataCapacity, capacity);
    // The refusals come before anything is moved, so both stacks are unchanged.
    EXPECT_EQ(stacks(), before);
    // The largest block that leaves 100 words.
    EXPECT_EQ(zem::getNamedBlock(ctx, "fits", (capacity - 105) * 8, &p), 0);
}

TEST_F(Transfer, TablesRegisteredLaterKeepNamedBlocks) {
    void* a = nullptr;
    ASSERT_EQ(zem::getNamedBlock(ctx, "keep", 8, &a), 0);
    *static_cast<Word*>(a) = 99;
    zem::BuiltinRecord more[2] = {zem::makeBuiltin("more", &rec, 0, 0, 1, 0, 1), zem::tableEnd()};
    // Registering a table after the block was made must carry the block's contents along.
    ASSERT_EQ(zem::registerBuiltinTable(ctx, more, 0), 0);
    void* b = nullptr;
    // The pointer is fetched anew, since the first one may no longer be valid after the
    // registration.
    ASSERT_EQ(zem::getNamedBlock(ctx, "keep", 8, &b), 0);
    EXPECT_EQ(*static_cast<Word*>(b), 99);
}

}  // namespace
