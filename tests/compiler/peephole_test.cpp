// The peephole optimiser: literal folds, dropped nops, aligned doubles,
// code that keeps its length from the first jump on, and folds that must
// not swallow the target of a jump.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/expr.h"
#include "compiler/opcodes.h"
#include "tests/support/bytecode_asm.h"
#include "tests/support/disasm.h"

namespace {

using zem_test::assemble;

// Assembles small bytecode programs, runs the peephole pass over them in place and compares the
// disassembled result with the listing expected. The tests that look at listings or alignment go
// through optimise(), which copies the code to an 8-byte boundary, lets the pass update the
// length, and gathers listing, lengths and operand alignment into one Optimised. The last test
// calls the pass directly, because it needs a start index other than zero and a length of zero.
struct Optimised {
    std::string listing;  // nops shown
    int64_t length = 0;
    int64_t before = 0;
    bool aligned = true;  // every double operand on an 8-byte boundary
};

// The copy is needed because alignment is judged by real addresses: a vector of 16-bit units
// promises no 8-byte start, so the same program could pass or fail by chance.
Optimised optimise(const std::string& source) {
    std::vector<int16_t> code = assemble(source);
    std::vector<int16_t> storage(code.size() + 8, 0);
    auto address = reinterpret_cast<uintptr_t>(storage.data());
    // Rounds up to the next 8-byte boundary, counted in 16-bit units. If the address ends in 2, (8
    // - 2) & 7 is 6 bytes, so base moves 3 units. The shift is at most 3 units, which the 8 spare
    // units cover.
    int16_t* base = storage.data() + ((8 - (address & 7)) & 7) / 2;
    std::memcpy(base, code.data(), code.size() * 2);
    Optimised out;
    out.before = int64_t(code.size());
    out.length = out.before;
    zem::optimisePeephole(base, 0, &out.length);
    for (const std::string& line : zem_test::disassembleLines(base, out.length)) {
        if (!out.listing.empty()) out.listing += "; ";
        out.listing += line;
    }
    // Steps by whole instructions, so an operand that happens to equal an opcode is not taken for
    // one.
    for (int64_t at = 0; at < out.length; at += zem::getInstructionLength(base + at)) {
        // The range test relies on the opcodes that carry a double being numbered without a gap
        // from kOpPushreal to kOpPushsingleimag.
        if (base[at] >= zem::kOpPushreal && base[at] <= zem::kOpPushsingleimag) {
            // The operand starts one unit after the opcode, so with base aligned the opcode must
            // sit at an index that leaves remainder 3 when divided by 4.
            out.aligned = out.aligned && (reinterpret_cast<uintptr_t>(base + at + 1) & 7) == 0;
        }
    }
    return out;
}

// std::to_chars gives the shortest text that reads back as the same double and writes no
// terminator, so the string ends at r.ptr. Expected values come from the same cmath calls at run
// time instead of digits typed by hand.
std::string real(double d) {
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, r.ptr);
}

struct Case {
    const char* source;
    std::string listing;
};

TEST(Peephole, Folds) {
    // Integer casts wrap to the target width: 200 as int8 is 200 - 256 = -56, and 300 as uint8 is
    // 44. The uint16 case still lists -1 because the operand is a signed 16-bit unit. -32768 keeps
    // its uminus or abs, since 32768 does not fit such a unit. Entries whose listing equals their
    // source pin down what must be left alone, such as log and sqrt of a double.
    const Case cases[] = {
        {"push1\numinus", "pushrealint -1"},
        {"getvar 0\numinus\numinus", "getvar 0; uplus"},
        {"getvar 0\nuplus\nuplus", "getvar 0; uplus"},
        {"getvar 0\numinus\nuplus", "getvar 0; uminus"},
        {"getvar 0\nuplus\numinus", "getvar 0; uminus"},
        {"push1\nint32", "pushint32 1"},
        {"push0\nuint64", "pushuint64 0"},
        {"pushrealint 1\nint8", "pushint8 1"},
        {"pushrealint 200\nint8", "pushint8 -56"},
        {"pushrealint 300\nuint8", "pushuint8 44"},
        {"pushrealint -1\nuint16", "pushuint16 -1"},
        {"pushrealint 7\nint64", "pushint64 7"},
        {"pushrealint -1\nsqrt", "pushj"},
        {"pushrealint 5\nuplus", "pushrealint 5"},
        {"pushrealint 5\ndouble", "pushrealint 5"},
        {"pushrealint 5\numinus", "pushrealint -5"},
        {"pushrealint -5\nabs", "pushrealint 5"},
        {"pushrealint -5\nsign", "pushrealint -1"},
        {"pushrealint 0\nsign", "pushrealint 0"},
        {"pushrealint 9\nsign", "pushrealint 1"},
        {"pushrealint -32768\numinus", "pushrealint -32768; uminus"},
        {"pushrealint -32768\nabs", "pushrealint -32768; abs"},
        {"pushintimag 2\numinus", "pushintimag -2"},
        {"pushrealint 2\npushj\nmtimes", "pushintimag 2"},
        {"pushj\npushrealint 2\nmtimes", "pushintimag 2"},
        // abs(-3) folds over two passes.
        {"pushrealint 3\numinus\nabs", "pushrealint 3"},
        {"nop\nnop\npush1", "push1"},
        {"-pushreal 2.5\numinus", "-pushreal -2.5"},
        {"-pushreal -2.5\nabs", "-pushreal 2.5"},
        {"-pushreal 2.5\nconj", "-pushreal 2.5"},
        {"-pushreal 2.5\nreal", "-pushreal 2.5"},
        {"-pushreal 2.5\nimag", "push0"},
        {"-pushreal -2.5\nsign", "pushrealint -1"},
        {"-pushreal 2.5\nsign", "push1"},
        {"-pushreal 0.5\nsin", "-pushreal " + real(std::sin(0.5))},
        {"-pushreal 0.5\ncos", "-pushreal " + real(std::cos(0.5))},
        {"-pushreal 0.5\ntan", "-pushreal " + real(std::tan(0.5))},
        {"-pushreal 0.5\natan", "-pushreal " + real(std::atan(0.5))},
        {"-pushreal 0.5\nexp", "-pushreal " + real(std::exp(0.5))},
        {"-pushreal 2.5\nlog", "-pushreal 2.5; log"},
        {"-pushreal 2.5\nsqrt", "-pushreal 2.5; sqrt"},
        {"pushrealint 2\nsin", "pushrealint 2; sin"},
        {"-pushimag 2.5\numinus", "-pushimag -2.5"},
        {"getvar 0\ngetvar 1\nplus", "getvar 0; getvar 1; plus"},
    };
    for (const Case& c : cases) {
        Optimised o = optimise(c.source);
        // Leading nops of realigned doubles are not part of the fold.
        std::string listing = o.listing;
        while (listing.rfind("nop; ", 0) == 0) listing.erase(0, 5);
        EXPECT_EQ(listing, c.listing) << c.source;
        EXPECT_TRUE(o.aligned) << c.source;
        // Padding for alignment may use up what a fold saved, but the code must never outgrow its
        // buffer, as the pass works in place.
        EXPECT_LE(o.length, o.before) << c.source;
    }
}

// Dropping one unit moves what follows by 2 bytes, which would pull a double off its boundary. The
// pass has to make up for that without growing the code; the listing is printed on failure but not
// compared.
TEST(Peephole, DoublesStayAlignedWhenCodeShrinks) {
    for (const char* source : {"getvar 0\nuplus\nuplus\n-pushreal 2.5\nplus",
                               "push1\numinus\numinus\n-pushreal 2.5\nplus",
                               "getvar 0\nnop\n-pushsinglereal 1.5", "nop\n-pushimag 3.5"}) {
        Optimised o = optimise(source);
        EXPECT_TRUE(o.aligned) << source << ": " << o.listing;
        EXPECT_LE(o.length, o.before) << source;
    }
}

TEST(Peephole, CodeKeepsItsLengthFromTheFirstJump) {
    // Before the jump the code shrinks; from the jump on, folds leave nops.
    Optimised o = optimise(
        "getvar 0\nuplus\nuplus\ngetvar 1\njumpand @e\npushrealint 3\numinus\nnop\ngetvar 2\ne:");
    // Dropping one uplus frees a unit, which returns as the nop ahead of jumpand, so the total is
    // unchanged. Behind the jump, 2 + 1 + 1 + 2 units still make the distance of 6.
    EXPECT_EQ(o.listing,
              "getvar 0; uplus; getvar 1; nop; jumpand 6; pushrealint -3; nop; nop; getvar 2");
    EXPECT_EQ(o.length, o.before);
    // The jump's distance is unchanged and still ends at the code's end.
    o = optimise("getvar 1\njumpand @e\npush1\numinus\ne:");
    // No filler appears here: push1 and uminus take two units, and so does pushrealint with its
    // operand.
    EXPECT_EQ(o.listing, "getvar 1; jumpand 2; pushrealint -1");
}

TEST(Peephole, FoldsNeverSwallowAJumpTarget) {
    // -(c ? 2 : 1): the jump out of the first branch lands on the uminus.
    const char* source =
        "getvar 0\njumpiffalse @f\npushrealint 2\njump @e\nf:\npush1\ne:\numinus";
    Optimised o = optimise(source);
    // Jump 1 skips push1 and lands on uminus. Were push1 and uminus folded into pushrealint -1,
    // the first branch would arrive behind the negation and yield 2 instead of -2.
    EXPECT_EQ(o.listing, "getvar 0; jumpiffalse 4; pushrealint 2; jump 1; push1; uminus");
    // abs(c ? -3 : 3): the target is the abs after a foldable pair.
    o = optimise("getvar 0\njumpiffalse @f\npushrealint 3\numinus\njump @e\nf:\npushrealint 3\ne:\nabs");
    // The first branch folds 3 and uminus, and the nop keeps jumpiffalse at 5. Folding the last
    // pushrealint 3 with abs would let the -3 of the first branch escape the abs.
    EXPECT_EQ(o.listing,
              "getvar 0; jumpiffalse 5; pushrealint -3; nop; jump 2; pushrealint 3; abs");
}

TEST(Peephole, StartIndexAndEmptyCode) {
    std::vector<int16_t> code = assemble("push1\numinus\npush1\numinus");
    int64_t length = int64_t(code.size());
    // Starting at unit 2 leaves the first push1 and uminus untouched although they could be
    // folded; the identical pair behind them is.
    zem::optimisePeephole(code.data(), 2, &length);
    EXPECT_EQ(zem_test::disassemble(code.data(), length), "push1\numinus\npushrealint -1\n");
    length = 0;
    zem::optimisePeephole(code.data(), 0, &length);
    EXPECT_EQ(length, 0);
}

}  // namespace
