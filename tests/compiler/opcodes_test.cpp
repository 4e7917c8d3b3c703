// The instruction-set tables, their check, instruction lengths, opcode
// names, the code header, and the test assembler and disassembler.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "compiler/opcodes.h"
#include "engine/engine.h"
#include "tests/support/bytecode_asm.h"
#include "tests/support/disasm.h"

using namespace zem;
using zem_test::assemble;
using zem_test::BytecodeAsm;
using zem_test::disassemble;
using zem_test::disassembleLines;
using zem_test::to;

namespace {

// Opcodes given as "a-b, c, ..." ranges.
std::set<int> opcodeSet(std::initializer_list<std::pair<int, int>> ranges) {
    // Both ends of a range belong to it, so a single opcode is written {44, 44}.
    std::set<int> out;
    for (auto [a, b] : ranges) {
        for (int i = a; i <= b; ++i) out.insert(i);
    }
    return out;
}

// Returns the name and also checks that getOpcodeName fills the rest of the 32-byte buffer with
// zeros.
std::string nameOf(EngineContext* ctx, int64_t opcode, bool operatorForm) {
    char buffer[32];
    // A non-zero pattern is needed here: with a cleared buffer, bytes that the call leaves
    // untouched would pass the zero check below.
    std::memset(buffer, 0x5A, sizeof buffer);
    getOpcodeName(ctx, opcode, operatorForm ? 1 : 0, buffer);
    // strnlen stays inside the buffer even if no terminator was written; the loop then has nothing
    // to check.
    size_t n = strnlen(buffer, sizeof buffer);
    for (size_t i = n; i < sizeof buffer; ++i) {
        EXPECT_EQ(buffer[i], 0) << "byte " << i << " of the name of " << opcode;
    }
    return std::string(buffer, n);
}

// Builds one instruction from plain numbers and returns the length the engine gives it.
int64_t lengthOf(std::initializer_list<int64_t> units) {
    std::vector<int16_t> code;
    // The step through uint16_t keeps the low 16 bits, so a value such as 0x9C40 can be written as
    // it is although it does not fit a positive int16_t.
    for (int64_t u : units) code.push_back(int16_t(uint16_t(u)));
    code.resize(code.size() + 8, 0);  // room for whatever a wrong length would read
    return getInstructionLength(code.data());
}

// A handler for table records whose names are tested; it does nothing and reports success.
int noop(EngineContext*, int64_t, int64_t, intptr_t) { return 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Opcode numbers and names

TEST(OpcodeNames, NumbersAndNamesAcrossTheRange) {
    // Ties three things together: the constant in the header, the number, which is the table
    // index, and the name.
    struct Case {
        int constant;
        int number;
        const char* name;
    };
    const Case cases[] = {
        {kOpNop, 0, "nop"},
        {kOpPushj, 3, "pushj"},
        {kOpPushreal, 17, "-pushreal"},
        {kOpPushsingleimag, 20, "-pushsingleimag"},
        {kOpPushintrange, 33, "pushintrange"},
        {kOpPushstring, 34, "-pushstring"},
        {kOpDispwstring, 40, "-dispwstring"},
        {kOpShow, 44, "show"},
        {kOpClc, 65, "clc"},
        {kOpPushemptya, 66, "pushemptya"},
        {kOpGlobal, 95, "global"},
        {kOpGetvar, 97, "getvar"},
        {kOpExtractfield, 107, "-extractfield"},
        {kOpSetvarindfromref, 122, "setvarindfromref"},
        {kOpVar2struct, 126, "var2struct"},
        {kOpAbs, 133, "abs"},
        {kOpSum, 190, "sum"},
        {kOpDouble, 218, "double"},
        {kOpPlus, 253, "plus"},
        {kOpAnd, 281, "and"},
        {kOpNot, 284, "not"},
        {kOpFieldname, 315, "fieldname"},
        {kOpStr2funincontext, 330, "str2funincontext"},
        {kOpJump, 333, "jump"},
        {kOpJumpand, 343, "jumpand"},
        {kOpCall, 344, "-call"},
        {kOpCalllocal, 345, "-calllocal"},
        {kOpSetcatch, 355, "setcatch"},
        {kOpStmtinfo, 356, "stmtinfo"},
        {kOpAbort, 359, "abort"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.constant, c.number) << c.name;
        // Checked in both directions: from number to name through the table, and from name back to
        // number through the search.
        EXPECT_STREQ(kOpcodeNames[c.number], c.name);
        EXPECT_EQ(findOpcodeByName(c.name, int64_t(std::strlen(c.name))), c.number);
    }
}

// The names go into a set, so two equal names would make it smaller than kOpcodeCount.
TEST(OpcodeNames, EveryOpcodeHasOneDistinctName) {
    std::set<std::string> names;
    for (int i = 0; i < kOpcodeCount; ++i) {
        ASSERT_NE(kOpcodeNames[i], nullptr);
        EXPECT_GT(std::strlen(kOpcodeNames[i]), 0u);
        names.insert(kOpcodeNames[i]);
    }
    EXPECT_EQ(names.size(), size_t(kOpcodeCount));
    EXPECT_EQ(findOpcodeByName("pushreal", 8), -1);  // the name has its '-'
    EXPECT_EQ(findOpcodeByName("disp", 4), -1);      // a builtin name, not an opcode name
    EXPECT_EQ(findOpcodeByName("sumx", 3), kOpSum);  // only the given length counts
}

// ---------------------------------------------------------------------------
// Opcode property table

TEST(OpcodeInfoTable, RecordsMatchTheirIndex) {
    // Records are fetched with the opcode as index, so a record out of place would give its
    // neighbour's operand layout.
    for (int i = 0; i < kOpcodeCount; ++i) EXPECT_EQ(kOpcodeInfo[i].opcode, i);
}

TEST(OpcodeInfoTable, SpotChecks) {
    constexpr int32_t F = 15;  // count given by an operand
    // The fields are opcode, kind, count, io and flags. io packs inputs * 16 + outputs: plus is 2
    // * 16 + 1 = 33, and sum is 15 * 16 + 1 because its input count comes from an operand. -2 is
    // the value of opcodes without such counts.
    const OpcodeInfo cases[] = {
        {0, 0, 0, 0x00, 1},            // nop
        {6, 1, 1, F * 16 + 1, 1},      // pushinf
        {11, 1, 1, F * 16 + 1, 3},     // eps
        {17, 5, 1, -2, 3},             // -pushreal
        {27, 3, 1, -2, 3},             // pushint32wide
        {31, 4, 1, -2, 3},             // pushint64wide
        {33, 1, 3, -2, 1},             // pushintrange
        {34, 6, 1, -2, 1},             // -pushstring
        {35, 7, 1, -2, 1},             // pushwstring
        {36, 8, 2, -2, 1},             // pushuint8array
        {39, 6, 1, -2, 0},             // -dispstring
        {44, 1, 1, F * 16 + 0, 0},     // show
        {45, 1, 2, F * 16 + F, 3},     // rat
        {95, 1, 2, -2, 0},             // global
        {97, 1, 1, -2, 1},             // getvar
        {99, 1, 1, -2, 0},             // setvar
        {100, 0, 0, 3 * 16 + 1, 1},    // subsasgn
        {125, 1, 2, F * 16 + F, 3},    // deal
        {126, 0, 0, 0 * 16 + 1, 1},    // var2struct
        {133, 0, 0, 1 * 16 + 1, 3},    // abs
        {143, 1, 1, 1 * 16 + F, 3},    // unique
        {190, 1, 1, F * 16 + 1, 3},    // sum
        {240, 1, 1, 1 * 16 + 1, 1},    // isdefined
        {253, 0, 0, 2 * 16 + 1, 3},    // plus
        {265, 1, 1, 2 * 16 + F, 1},    // deconv
        {287, 1, 2, F * 16 + F, 3},    // min
        {291, 1, 2, F * 16 + F, 1},    // find
        {325, 1, 1, 1 * 16 + F, 0},    // eval
        {333, 1, 1, -2, 0},            // jump
        {340, 1, 1, -2, 1},            // makevec
        {344, 1, 3, -2, 0},            // -call
        {346, 1, 2, -2, 0},            // fevalfreelistargs
        {355, 1, 2, -2, 0},            // setcatch
        {356, 1, 2, -2, 1},            // stmtinfo
        {357, 0, 0, 0 * 16 + 1, 1},    // info
        {358, 1, 1, -2, 1},            // assert
        {359, 0, 0, -2, 0},            // abort
    };
    for (const OpcodeInfo& c : cases) {
        // The opcode field of a case serves as the index, which is why it is not compared again
        // here.
        const OpcodeInfo& r = kOpcodeInfo[c.opcode];
        SCOPED_TRACE(kOpcodeNames[c.opcode]);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.io, c.io);
        EXPECT_EQ(r.flags, c.flags);
    }
}

// Together the checks below put every opcode into exactly one operand layout, so a new opcode must
// also be entered in one of these sets unless it has no operands.
TEST(OpcodeInfoTable, OperandLayoutsOtherThanShortIntegers) {
    // Every opcode whose operands are not 16-bit integers, by kind and count.
    struct Case {
        int32_t kind, count;
        std::set<int> opcodes;
    };
    // No opcode uses kind 2. Kinds 3 to 5 hold 32-bit or 64-bit values, kinds 6 to 8 text or bytes
    // whose length is an operand. Kind 1 appears here just with three operands; its other counts
    // follow further down.
    const Case cases[] = {
        {2, 1, {}},
        {3, 1, {27, 28}},
        {4, 1, {31, 32}},
        {5, 1, {17, 18, 19, 20}},
        {6, 1, {34, 39}},
        {7, 1, {35, 40}},
        {8, 2, {36}},
        {1, 3, {33, 109, 111, 113, 114, 115, 116, 120, 344, 345}},
    };
    for (const Case& c : cases) {
        std::set<int> found;
        for (int i = 0; i < kOpcodeCount; ++i) {
            // The count is a filter for kind 1 alone, because that kind also occurs with one and
            // two operands. For the other kinds a different count does not hide the opcode but
            // fails the check in the next line.
            if (kOpcodeInfo[i].kind == c.kind && (c.kind != 1 || kOpcodeInfo[i].count == c.count)) {
                EXPECT_EQ(kOpcodeInfo[i].count, c.count) << i;
                found.insert(i);
            }
        }
        EXPECT_EQ(found, c.opcodes) << "kind " << c.kind;
    }
    // The two rows of 16-bit operand layouts, and kind 0 everywhere else.
    const std::set<int> one = opcodeSet(
        {{6, 11},    {13, 16},   {21, 26},   {29, 30},   {38, 38},   {44, 44},   {46, 47},
         {49, 49},   {51, 52},   {55, 57},   {65, 65},   {67, 69},   {71, 71},   {73, 75},
         {80, 80},   {84, 89},   {92, 94},   {96, 97},   {99, 99},   {101, 107}, {117, 118},
         {123, 124}, {141, 141}, {143, 148}, {190, 207}, {210, 211}, {213, 213}, {217, 217},
         {240, 240}, {245, 246}, {248, 248}, {263, 265}, {276, 276}, {285, 286}, {289, 290},
         {299, 301}, {306, 307}, {309, 309}, {317, 317}, {320, 320}, {322, 323}, {325, 325},
         {328, 328}, {330, 330}, {333, 340}, {342, 343}, {349, 352}, {358, 358}});
    const std::set<int> two = opcodeSet(
        {{42, 43},   {45, 45},   {48, 48},   {50, 50},   {53, 54},   {59, 59},   {61, 61},
         {77, 77},   {90, 90},   {95, 95},   {110, 110}, {112, 112}, {122, 122}, {125, 125},
         {142, 142}, {208, 209}, {252, 252}, {266, 266}, {287, 288}, {291, 291}, {316, 316},
         {326, 327}, {346, 346}, {355, 356}});
    std::set<int> foundOne, foundTwo, foundZero, expectedZero;
    for (const OpcodeInfo& r : kOpcodeInfo) {
        if (r.kind == 1 && r.count == 1) foundOne.insert(r.opcode);
        if (r.kind == 1 && r.count == 2) foundTwo.insert(r.opcode);
        if (r.kind == 0) {
            // An opcode without operands must say so in both fields.
            EXPECT_EQ(r.count, 0) << r.opcode;
            foundZero.insert(r.opcode);
        }
    }
    EXPECT_EQ(foundOne, one);
    EXPECT_EQ(foundTwo, two);
    for (int i = 0; i < kOpcodeCount; ++i) {
        // What no other set names is expected to have kind 0. The expected set is computed from
        // the others, so it needs no list of its own.
        if (one.count(i) || two.count(i)) continue;
        bool listed = false;
        for (const Case& c : cases) listed = listed || c.opcodes.count(i);
        if (!listed) expectedZero.insert(i);
    }
    // Fails when an opcode has operands but is in no list, and also when it is listed but has kind
    // 0.
    EXPECT_EQ(foundZero, expectedZero);
}

// Collects whole sets, where SpotChecks looks at single records. An opcode whose flags change by
// accident therefore shows up even if it has no spot check.
TEST(OpcodeInfoTable, NotBuiltinLikeAndFlagSets) {
    std::set<int> none, bit0Clear, bit1Set;
    for (const OpcodeInfo& r : kOpcodeInfo) {
        if (r.io == kIoNone) none.insert(r.opcode);
        // Gathers the opcodes where the bit is clear: the ones that do have a side effect.
        if ((r.flags & kOpcodeNoSideEffect) == 0) bit0Clear.insert(r.opcode);
        if ((r.flags & kOpcodeValueOperation) != 0) bit1Set.insert(r.opcode);
        // Bits 0 and 1 are the two flags in use; any higher bit is an error in the table.
        EXPECT_EQ(r.flags & ~3, 0);
    }
    EXPECT_EQ(none, opcodeSet({{15, 40}, {43, 43}, {95, 97}, {99, 99}, {101, 107}, {109, 122},
                               {333, 356}, {358, 359}}));
    // makevec, 340, is the gap between 339 and 341: its flags are 1, while jump, 333, has 0 and is
    // listed.
    EXPECT_EQ(bit0Clear,
              opcodeSet({{39, 40}, {44, 44}, {46, 48}, {50, 53}, {55, 55}, {58, 65}, {87, 90},
                         {95, 96}, {99, 99}, {101, 106}, {121, 122}, {322, 323}, {325, 327},
                         {329, 330}, {333, 339}, {341, 351}, {355, 355}, {359, 359}}));
    // var2struct, 126, is left out between 125 and 127. It has flag value 1, so it is in neither
    // of the two flag sets.
    EXPECT_EQ(bit1Set, opcodeSet({{1, 5}, {11, 11}, {15, 32}, {45, 45}, {78, 81}, {93, 93},
                                  {125, 125}, {127, 141}, {143, 204}, {215, 216}, {218, 236},
                                  {239, 239}, {241, 242}, {253, 263}, {267, 288}, {290, 290},
                                  {294, 298}}));
}

// ---------------------------------------------------------------------------
// Inline-builtin table

TEST(InlineBuiltins, LengthOrderAndEndRecord) {
    // Indexes 0 to 281 hold builtins and index 282 holds the end record, with opcode 65535 and an
    // empty name.
    EXPECT_STREQ(kInlineBuiltins[0].name, "abs");
    EXPECT_STREQ(kInlineBuiltins[281].name, "zeros");
    EXPECT_EQ(kInlineBuiltins[282].opcode, 65535);
    EXPECT_EQ(kInlineBuiltins[282].name[0], '\0');
    for (int i = 0; i < kInlineBuiltinCount; ++i) {
        EXPECT_NE(kInlineBuiltins[i].opcode, kInlineBuiltinEnd) << i;
        EXPECT_NE(kInlineBuiltins[i].name[0], '\0') << i;
        // The last byte of the 16-byte name field must stay zero, so a name has at most 15
        // characters and can be read as a C string.
        EXPECT_EQ(kInlineBuiltins[i].name[15], '\0') << i;
    }
    // The order is the table's own, not alphabetical.
    auto indexOf = [](const char* name) {
        // The distance from the start of the table is the index. A name that is not found gives
        // -1, and the neighbour checks below then fail.
        const InlineBuiltinRecord* r = findInlineBuiltin(name, int64_t(std::strlen(name)));
        return r == nullptr ? -1 : int(r - kInlineBuiltins);
    };
    // These neighbours break alphabetical order, so a binary search by name would not work on this
    // table.
    EXPECT_EQ(indexOf("ndgrid") + 1, indexOf("deal"));
    EXPECT_EQ(indexOf("deal") + 1, indexOf("variables"));
    EXPECT_EQ(indexOf("find") + 1, indexOf("isfinite"));
    EXPECT_EQ(indexOf("char") + 1, indexOf("ceil"));
    EXPECT_EQ(indexOf("inf") + 1, indexOf("Inf"));
}

TEST(InlineBuiltins, RecordsAndSpecs) {
    // The fields are opcode, input spec, output spec and name. In a variable spec bit 15 is set,
    // the low 7 bits hold the minimum and the next 7 the maximum: 0x8101 means 1 to 2. Bit 14 adds
    // named arguments. Without bit 15 the value is a plain count.
    const InlineBuiltinRecord cases[] = {
        {133, 1, 1, "abs"},
        {190, 0x8101, 1, "sum"},
        {288, 0x8181, 0x8101, "max"},
        {44, 0xFF80, 0, "disp"},
        {59, 0x8180, 0x8080, "redirect"},  // 0-3 / 0-1
        {266, 0x8283, 0x8101, "filter"},
        {291, 0x8181, 0x8181, "find"},
        {208, 0x8801, 0x8801, "ndgrid"},
        {80, 0x8881, 1, "reshape"},
        {6, 0x8880, 1, "inf"},
        {6, 0x8880, 1, "Inf"},
        {7, 0x8880, 1, "NaN"},
        {3, 0, 1, "i"},
        {3, 0, 1, "j"},
        {87, 0x8800, 1, "rand"},
        {125, 0xBF80, 0xBF80, "deal"},
        {126, 0, 1, "variables"},
        {315, 1, 1, "fieldnames"},
        {358, 0xBF81, 0, "assert"},
        {65, 0x8080, 0, "clc"},
        {46, 0x8100, 0, "format"},
        {263, 0x8182, 1, "conv"},
        {349, 0xFF80, 0, "error"},
        {94, 2, 0x8801, "ind2sub"},
    };
    for (const InlineBuiltinRecord& c : cases) {
        const InlineBuiltinRecord* r = findInlineBuiltin(c.name, int64_t(std::strlen(c.name)));
        // Stops here if the name is unknown, since the lines below read through the pointer.
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->opcode, c.opcode) << c.name;
        EXPECT_EQ(r->narginSpec, c.narginSpec) << c.name;
        EXPECT_EQ(r->nargoutSpec, c.nargoutSpec) << c.name;
    }
    EXPECT_EQ(findInlineBuiltin("INF", 3), nullptr);  // case matters
    EXPECT_EQ(findInlineBuiltin("show", 4), nullptr);  // an opcode name only
    // A name has to match over its whole length; the beginning of "sum" is not enough.
    EXPECT_EQ(findInlineBuiltin("su", 2), nullptr);
    EXPECT_EQ(findInlineBuiltin("", 0), nullptr);

    // The argument-count fields decoded.
    EXPECT_TRUE(specAcceptsNamedArgs(0xFF80));
    EXPECT_EQ(specMinimum(0xFF80), 0);
    // A maximum field of 127 is the mark for any number of arguments, not a limit.
    EXPECT_EQ(specMaximum(0xFF80), kSpecAnyCount);
    EXPECT_EQ(specMinimum(0x8283), 3);
    // 0x8283 without its top bit is 643, which is 5 * 128 + 3: a minimum of 3 and a maximum of 5.
    EXPECT_EQ(specMaximum(0x8283), 5);
    EXPECT_FALSE(specAcceptsNamedArgs(0xBF81));
    EXPECT_EQ(specMinimum(0xBF81), 1);
    // For a plain count the minimum and the maximum are the same number.
    EXPECT_FALSE(isVariableSpec(2));
    EXPECT_EQ(specMinimum(2), 2);
    EXPECT_EQ(specMaximum(2), 2);
}

// Every record, written as name, opcode, nargin / nargout with ranges a-b,
// n for any number and k for named arguments.
TEST(InlineBuiltins, WholeTableInOrder) {
    // The order is part of the test, so a new builtin must be put at the same place here as in the
    // table. "sum 190 1-2/1" stands for opcode 190, input spec 0x8101 and output spec 1.
    const std::string listing =
        "abs 133 1/1, acos 174 1/1, acosh 181 1/1, acot 178 1/1, acoth 185 1/1, "
        "acsc 177 1/1, acsch 184 1/1, addpol 267 2/1, all 286 1-2/1, and 281 2/1, "
        "angle 134 1/1, any 285 1-2/1, asec 176 1/1, asech 183 1/1, asin 173 1/1, "
        "asinh 180 1/1, assert 358 1-n/0, atan 175 1/1, atan2 179 2/1, atanh 182 1/1, "
        "builtin 327 0-n/0-n, bwrite 57 1-2/1, cast 237 2/1, cat 69 1-n/1, char 217 0-n/1, "
        "ceil 151 1/1, cell 75 1-16/1, cell2struct 309 2-3/1, class 317 1-n/1, clc 65 0-1/0, "
        "clear 96 0-n/0, colon 92 2-3/1, complex 130 2/1, conj 129 1/1, conv 263 2-3/1, "
        "conv2 264 2-3/1, cos 162 1/1, cosh 168 1/1, cot 166 1/1, coth 172 1/1, "
        "cov 199 1-2/1, cross 289 2-3/1, csc 165 1/1, csch 171 1/1, ctranspose 136 1/1, "
        "cummax 202 1-3/1, cummin 203 1-3/1, cumprod 201 1-3/1, cumsum 200 1-3/1, "
        "deblank 250 1/1, deconv 265 2/1-2, det 189 1/1, diag 204 1-2/1, diff 213 1-3/1, "
        "disp 44 0-nk/0, dot 290 2-3/1, double 218 1/1, eps 11 0-1/1, eq 272 2/1, "
        "error 349 0-nk/0, eval 325 1/0-n, exist 299 1-2/1, exp 154 1/1, expm1 155 1/1, "
        "eye 86 1-3/1, false 14 0-16/1, fclose 58 1/0, feof 64 1/1, feval 326 0-n/0-n, "
        "fflush 60 1/0, fgetl 51 1-2/1, fgets 52 1-2/1, fieldnames 315 1/1, "
        "filter 266 3-5/1-2, find 291 1-3/1-3, isfinite 296 1/1, fix 149 1/1, "
        "flintmax 10 0-1/1, flipdim 140 2/1, fliplr 138 1/1, flipud 139 1/1, floor 150 1/1, "
        "format 46 0-2/0, fprintf 48 0-nk/0-1, fread 53 1-3/0-2, frewind 62 1/0, "
        "fscanf 50 1-2/1-2, fseek 61 2-3/0-1, ftell 63 1/1, fun2str 331 1/1, "
        "fwrite 55 2-3/1, ge 280 2/1, getfield 312 2/1, goldenratio 5 0/1, gt 278 2/1, "
        "horzcat 67 0-n/1, i 3 0/1, imag 132 1/1, ind2sub 94 2/1-16, inf 6 0-17/1, "
        "Inf 6 0-17/1, inferiorto 322 0-n/0, info 357 0/1, inline 328 1-n/1, inv 271 1/1, "
        "int16 221 1/1, int32 222 1/1, int64 226 1/1, int8 220 1/1, intersect 145 2/1-3, "
        "ipermute 83 2/1, isa 319 2/1, iscell 304 1/1, ischar 215 1/1, iscolumn 233 1/1, "
        "isdefined 240 1/1, isdigit 241 1/1, isempty 293 1/1, isequal 276 1-n/1, "
        "isfield 311 2/1, isfun 332 1/1, isinf 297 1/1, isletter 239 1/1, islist 303 1/1, "
        "islogical 294 1/1, ismember 148 2/1-2, isnan 298 1/1, isnull 324 1/1, "
        "isnumeric 228 1/1, isfloat 229 1/1, isinteger 230 1/1, ismatrix 235 1/1, "
        "isobject 318 1/1, isrow 234 1/1, isscalar 231 1/1, isspace 242 1/1, "
        "isstruct 310 1/1, isvector 232 1/1, j 3 0/1, join 74 0-n/1, kron 214 2/1, "
        "kurtosis 198 1-2/1, lasterr 352 0/1-2, lasterror 353 0/1, ldivide 260 2/1, "
        "le 279 2/1, length 78 1/1, linspace 210 2-3/1, list2num 302 1/1, log 156 1/1, "
        "log10 157 1/1, log1p 158 1/1, log2 159 1/1, logical 295 1/1, logspace 211 2-3/1, "
        "lower 244 1/1, lt 277 2/1, magic 91 1/1, max 288 1-3/1-2, mean 192 1-2/1, "
        "median 193 1-2/1, meshgrid 209 1-2/1-2, methods 320 1/0-1, min 287 1-3/1-2, "
        "minus 254 2/1, mldivide 257 2/1, mod 262 2/1, moment 196 2-3/1, mpower 268 2/1, "
        "mrdivide 256 2/1, mtimes 255 2/1, nan 7 0-17/1, NaN 7 0-17/1, nargin 123 0-1/1, "
        "nargout 124 0-1/1, ndgrid 208 1-16/1-16, deal 125 0-n/0-n, variables 126 0/1, "
        "ndims 76 1/1, ne 273 2/1, nnz 292 1/1, not 284 1/1, null 12 0/1, "
        "num2cell 301 1-2/1, num2list 300 1-2/1, numel 79 1/1, ones 85 1-16/1, or 282 2/1, "
        "orderfields 316 1-2/1-2, permute 82 2/1, plus 253 2/1, pi 4 0/1, power 269 2/1, prependtolist 73 1-n/1, "
        "prod 191 1-2/1, rand 87 0-16/1, randi 89 1-16/1, randn 88 0-16/1, rat 45 0-nk/1-2, "
        "rdivide 259 2/1, real 131 1/1, reallog 160 1/1, realmax 9 0-17/1, realmin 8 0-17/1, "
        "realpow 270 2/1, realsqrt 188 1/1, redirect 59 0-3/0-1, rem 261 2/1, "
        "replist 305 2/1, repmat 207 2-3/1, reshape 80 1-17/1, rethrow 351 0-nk/0, "
        "rmfield 314 2/1, rng 90 0-2/0-1, rot90 141 1-2/1, round 152 1/1, roundn 153 2/1, "
        "same 274 2/1, sec 164 1/1, sech 170 1/1, setdiff 146 2/1-3, setfield 313 3/1, "
        "setstr 216 1/1, setxor 147 2/1-3, sign 135 1/1, sin 161 1/1, sinc 186 1/1, "
        "single 219 1/1, sinh 167 1/1, size 77 1-2/1-16, skewness 197 1-2/1, "
        "sort 142 1-3/0-2, sprintf 47 0-nk/1, sqrt 187 1/1, squeeze 81 1/1, "
        "sread 54 1-3/0-2, sscanf 49 2/1-3, std 195 1-3/1, str2fun 329 1/1, "
        "strcmp 245 2-3/1, strcmpi 246 2-3/1, strfind 247 2/1, strmatch 248 2-3/1, "
        "strrep 249 3/1, strtok 252 1-2/1-2, strtrim 251 1/1, struct 306 0-nk/1, "
        "struct2cell 308 1/1, structarray 307 0-nk/1, structmerge 70 2/1, sub2ind 93 0-n/1, "
        "subsasgn 100 3/1, subsref 98 2/1, sum 190 1-2/1, superclasses 321 1/1, "
        "superiorto 323 0-n/0, swapbytes 236 1/1, swrite 56 1-2/1, tan 163 1/1, "
        "tanh 169 1/1, times 258 2/1, trace 212 1/1, transpose 137 1/1, tril 205 1-2/1, "
        "triu 206 1-2/1, typecast 238 2/1, true 13 0-16/1, uint16 224 1/1, uint32 225 1/1, "
        "uint64 227 1/1, uint8 223 1/1, uminus 128 1/1, union 144 2/1-3, unique 143 1/1-3, "
        "unsame 275 2/1, uplus 127 1/1, upper 243 1/1, var 194 1-3/1, vertcat 68 0-n/1, "
        "warning 350 1-n/0, xor 283 2/1, zeros 84 1-16/1";
    // A count or range as a spec: a-b is 0x8000 | a | b << 7, n is 127, k
    // adds 0x4000.
    auto spec = [](const std::string& s) -> int64_t {
        size_t dash = s.find('-');
        // Without a dash the text is a plain count and gets no flag bits.
        if (dash == std::string::npos) return std::stoll(s);
        std::string high = s.substr(dash + 1);
        int64_t v = 0x8000 | std::stoll(s.substr(0, dash));
        // The 'k' is taken off first, so that what remains is either "n" or a number that stoll
        // can read.
        if (!high.empty() && high.back() == 'k') {
            v |= 0x4000;
            high.pop_back();
        }
        // For "0-nk" v is 0x8000, then 0xC000 with the named-argument bit; 127 << 7 is 0x3F80, and
        // together they give 0xFF80.
        return v | ((high == "n" ? 127 : std::stoll(high)) << 7);
    };
    EXPECT_EQ(spec("0-nk"), 0xFF80);
    EXPECT_EQ(spec("1-17"), 0x8881);
    size_t at = 0;
    int i = 0;
    while (at < listing.size()) {
        size_t end = listing.find(", ", at);
        // The last entry has no separator behind it and runs to the end of the listing.
        if (end == std::string::npos) end = listing.size();
        std::string entry = listing.substr(at, end - at);
        // Skips the comma and the space. After the last entry this lands past the end and finishes
        // the loop.
        at = end + 2;
        // Two spaces and one slash cut an entry into name, opcode, inputs and outputs. For "fseek
        // 61 2-3/0-1" these are fseek, 61, 2-3 and 0-1.
        size_t s1 = entry.find(' '), s2 = entry.find(' ', s1 + 1), slash = entry.find('/');
        // Guards the access in the next line: a listing longer than the table ends the test before
        // it reads the end record as a builtin.
        ASSERT_LT(i, kInlineBuiltinCount);
        const InlineBuiltinRecord& r = kInlineBuiltins[i++];
        SCOPED_TRACE(entry);
        EXPECT_EQ(std::string(r.name), entry.substr(0, s1));
        EXPECT_EQ(r.opcode, std::stoll(entry.substr(s1 + 1, s2 - s1 - 1)));
        EXPECT_EQ(r.narginSpec, spec(entry.substr(s2 + 1, slash - s2 - 1)));
        EXPECT_EQ(r.nargoutSpec, spec(entry.substr(slash + 1)));
    }
    // Catches the opposite case, where the table holds records that the listing does not reach.
    EXPECT_EQ(i, kInlineBuiltinCount);
}

// Apart from the names in the set, a builtin has exactly the name of its opcode. pushj, for
// example, is reached as i or j, and show as disp.
TEST(InlineBuiltins, NamesAreTheOpcodeNamesOrTheirBuiltinNames) {
    // Where the builtin name differs from the opcode name.
    const std::set<std::string> renamed = {"i",    "j",     "pi",   "goldenratio", "inf",
                                           "Inf",  "nan",   "NaN",  "true",        "false",
                                           "disp", "variables", "fieldnames"};
    int seen = 0;
    for (int i = 0; i < kInlineBuiltinCount; ++i) {
        const InlineBuiltinRecord& r = kInlineBuiltins[i];
        // Both range checks come before the opcode is used as an index into kOpcodeNames.
        ASSERT_GE(r.opcode, 0);
        ASSERT_LT(r.opcode, kOpcodeCount);
        if (renamed.count(r.name)) {
            ++seen;
        } else {
            EXPECT_STREQ(r.name, kOpcodeNames[r.opcode]);
        }
    }
    // All 13 renamed builtins have to turn up, so an entry left in the set after its builtin is
    // gone is noticed.
    EXPECT_EQ(seen, int(renamed.size()));
}

// ---------------------------------------------------------------------------
// Operator table

TEST(Operators, WholeTableInOrder) {
    // The fields are kind, precedence, symbol and function name. Kind 0 marks the binary
    // operators, 1 the prefix ones and 3 the postfix ones; the three of kind 5 carry "***" in
    // place of a function. "-" appears twice, as minus with kind 0 and as uminus with kind 1.
    const OperatorRecord expected[] = {
        {0, 8, ";", "vertcat"},     {0, 10, ",", "horzcat"},    {0, 12, ":", "colon"},
        {5, 12, "?", "***"},        {5, 13, "||", "***"},       {5, 14, "&&", "***"},
        {0, 15, "|", "or"},         {0, 17, "&", "and"},        {0, 19, "<=", "le"},
        {0, 19, "<", "lt"},         {0, 19, ">=", "ge"},        {0, 19, ">", "gt"},
        {0, 19, "===", "same"},     {0, 19, "==", "eq"},        {0, 19, "~==", "unsame"},
        {0, 19, "~=", "ne"},        {0, 20, "+", "plus"},       {0, 20, "-", "minus"},
        {0, 21, "*", "mtimes"},     {0, 21, "/", "mrdivide"},   {0, 21, "\\", "mldivide"},
        {0, 21, ".*", "times"},     {0, 21, "./", "rdivide"},   {0, 21, ".\\", "ldivide"},
        {0, 23, "^", "mpower"},     {0, 23, ".^", "power"},     {1, 18, "~", "not"},
        {1, 22, "-", "uminus"},     {1, 22, "+", "uplus"},      {3, 24, "'", "ctranspose"},
        {3, 24, ".'", "transpose"},
    };
    // Compares the sizes first, so the loop cannot run past the expected list.
    ASSERT_EQ(std::size(expected), size_t(kOperatorCount));
    for (int i = 0; i < kOperatorCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kOperators[i].kind, expected[i].kind);
        EXPECT_EQ(kOperators[i].precedence, expected[i].precedence);
        // memcmp compares the whole field, so the bytes after the symbol must be zero too, as they
        // are in the expected record. The name is treated the same way over 12 bytes.
        EXPECT_EQ(std::memcmp(kOperators[i].symbol, expected[i].symbol, 4), 0);
        EXPECT_EQ(std::memcmp(kOperators[i].name, expected[i].name, 12), 0);
    }
    EXPECT_EQ(kOperators[kOperatorCount].kind, kOperatorEnd);
    EXPECT_EQ(kOperators[kOperatorCount].symbol[0], '\0');
    // First whole-symbol match wins: no symbol is a prefix of a later one.
    for (int i = 0; i < kOperatorCount; ++i) {
        // Pairs each operator with the ones behind it. That is enough, because a longer symbol in
        // front of its own prefix is the order wanted.
        for (int k = i + 1; k < kOperatorCount; ++k) {
            // The kinds are looked at separately, so a symbol may occur once as binary and once as
            // prefix.
            if (kOperators[i].kind != kOperators[k].kind) continue;
            std::string a = kOperators[i].symbol, b = kOperators[k].symbol;
            // If "==" stood before "===", a first-match search would take "===" for "==" followed
            // by "=". The check fails for just such a pair.
            EXPECT_FALSE(b.size() > a.size() && b.compare(0, a.size(), a) == 0) << a << " " << b;
        }
    }
}

// ---------------------------------------------------------------------------
// Safe opcodes

TEST(SafeOpcodes, WholeListInOrder) {
    // The numbers are not sorted, and the comparison is by position, so a new opcode must be
    // entered at the same place in both lists.
    const int16_t expected[] = {
        0,   1,   2,   3,   4,   5,   66,  219, 220, 221, 222, 223, 224, 225, 226, 227, 68,
        67,  92,  128, 136, 137, 253, 254, 258, 255, 329, 330, 295, 11,  6,   7,   13,  14,
        71,  15,  16,  21,  22,  23,  24,  25,  26,  29,  30,  328, 80,  69,  70,  84,  85,
        86,  204, 306, 307, 308, 309, 317, 17,  18,  19,  20,  34,  35,  36,  348, 356, 359};
    ASSERT_EQ(std::size(expected), size_t(kSafeOpcodeCount));
    for (int i = 0; i < kSafeOpcodeCount; ++i) EXPECT_EQ(kSafeOpcodes[i], expected[i]) << i;
    EXPECT_EQ(kSafeOpcodes[kSafeOpcodeCount - 1], kOpAbort);
}

// ---------------------------------------------------------------------------
// checkOpcodeTables

class TableCheck : public ::testing::Test {
protected:
    // Copies the tables so that a test can damage a record without touching the engine's own.
    // Tests call it again in the middle to return to undamaged copies.
    void SetUp() override {
        info.assign(std::begin(kOpcodeInfo), std::end(kOpcodeInfo));
        // std::end lies behind the end record, so the copy contains it. The check needs that
        // record to know where to stop.
        builtins.assign(std::begin(kInlineBuiltins), std::end(kInlineBuiltins));
    }
    // Returns a reference into the copy for editing. It is valid until the next SetUp at most, so
    // tests fetch it again after each reset.
    InlineBuiltinRecord& builtin(const char* name) {
        for (InlineBuiltinRecord& r : builtins) {
            if (std::strcmp(r.name, name) == 0) return r;
        }
        // An unknown name is reported as a failure, and the first record is returned so that the
        // caller still gets a valid reference.
        ADD_FAILURE() << name;
        return builtins[0];
    }
    int check() { return checkOpcodeTables(info.data(), builtins.data()); }
    std::vector<OpcodeInfo> info;
    std::vector<InlineBuiltinRecord> builtins;
};

TEST_F(TableCheck, TheEngineTablesPass) {
    EXPECT_EQ(checkOpcodeTables(), 0);
    // The copies must pass too; otherwise the errors expected in the tests below would prove
    // nothing.
    EXPECT_EQ(check(), 0);
    // createEngine runs the check.
    std::vector<Word> block(1 << 14, 0);
    EngineContext* ctx = nullptr;
    EXPECT_EQ(createEngine(block.data(), int64_t(block.size() * 8), &ctx), 0);
}

// Each step changes one field and then restores the tables, so an error can only come from that
// one change.
TEST_F(TableCheck, PropertyRecordFaults) {
    info[100].opcode = 101;
    EXPECT_EQ(check(), kErrInit);
    SetUp();
    info[100].opcode = 100 + 65536;  // compared as a 16-bit value
    // The low 16 bits of 100 + 65536 are 100, which matches the index again.
    EXPECT_EQ(check(), 0);
    SetUp();
    info[kOpAbs].count = 1;  // kind 0 with operands
    EXPECT_EQ(check(), kErrInit);
    SetUp();
    info[kOpAbs].count = -1;  // kind 0: zero or less is accepted
    EXPECT_EQ(check(), 0);
    SetUp();
    info[kOpJump].count = 0;  // kind 1 without operands
    EXPECT_EQ(check(), kErrInit);
    SetUp();
    // Shows that the rule against a count of zero holds for text operands as well as for 16-bit
    // integers.
    info[kOpPushwstring].count = 0;
    EXPECT_EQ(check(), kErrInit);
}

TEST_F(TableCheck, InlineRecordFaults) {
    struct Case {
        const char* name;
        int64_t narginSpec, nargoutSpec;
        int expected;
    };
    // A plain count must equal the count in the opcode's io. A variable spec needs an io count
    // given by an operand, and there must be as many variable specs as operands. max has two
    // operands, so making its output spec plain leaves one unused and fails.
    const Case cases[] = {
        {"sin", 2, 1, kErrInit},              // fixed nargin against io 1/1
        {"abs", 1, 2, kErrInit},              // fixed nargout against io 1/1
        {"abs", 0x8101, 1, kErrInit},         // a count operand that the opcode lacks
        {"sum", 0x8101, 0x8101, kErrInit},    // two variable specs, one operand
        {"sum", 0x8101, 2, kErrInit},         // fixed nargout against io op/1
        {"sum", 0x8181, 1, 0},                // another range is still one operand
        {"max", 0x8181, 1, kErrInit},         // one variable spec, two operands
        {"eval", 2, 0x8080, kErrInit},        // fixed nargin against io 1/op
        {"clear", 5, 7, 0},                   // not builtin-like: accepted as it is
        {"disp", 0x8080, 0, 0},
    };
    for (const Case& c : cases) {
        // Starts each case from undamaged copies, so the changes of earlier cases do not add up.
        SetUp();
        InlineBuiltinRecord& r = builtin(c.name);
        r.narginSpec = c.narginSpec;
        r.nargoutSpec = c.nargoutSpec;
        EXPECT_EQ(check(), c.expected) << c.name;
    }
}

TEST_F(TableCheck, InlineRecordsMustNameEngineOpcodes) {
    // 400 lies beyond the engine's opcodes, which end at 359, so it has no property record to be
    // compared with.
    builtin("abs").opcode = 400;
    EXPECT_EQ(check(), kErrInit);
    SetUp();
    builtin("abs").opcode = -3;
    EXPECT_EQ(check(), kErrInit);
    SetUp();
    // 65536 + 133 keeps 133 in its low 16 bits, the right opcode for abs.
    builtin("abs").opcode = 65536 + kOpAbs;  // read as a 16-bit value
    EXPECT_EQ(check(), 0);
    SetUp();
    // The walk stops at the end record: a broken record after it is unseen.
    builtins[10].opcode = kInlineBuiltinEnd;
    // A plain count of 9 would not match the opcode here, so the result 0 shows that this record
    // was not looked at.
    builtins[11].narginSpec = 9;
    EXPECT_EQ(check(), 0);
}

// ---------------------------------------------------------------------------
// Instruction lengths

TEST(InstructionLength, EveryOperandKind) {
    struct Case {
        const char* what;
        std::initializer_list<int64_t> units;
        int64_t length;
    };
    // Lengths are in 16-bit units and include the opcode. Byte text takes 2 + n / 2 rounded up: 7
    // bytes give 2 + 4 = 6. 16-bit text takes 2 + n. A byte array has a two-unit count, low unit
    // first: 1, 1 means 65537 bytes and 3 + 32769 = 32772 units. Opcodes from 360 up take 3 units,
    // negative ones 1.
    const Case cases[] = {
        {"nop", {0}, 1},
        {"abs", {kOpAbs}, 1},
        {"sum with a count", {kOpSum, 2}, 2},
        {"max", {kOpMax, 2, 1}, 3},
        {"pushintrange", {kOpPushintrange, 1, 2, 3}, 4},
        {"-call", {kOpCall, 7, 2, 1}, 4},
        {"jump", {kOpJump, -10}, 2},
        {"pushint32wide", {kOpPushint32wide}, 3},
        {"pushint64wide", {kOpPushint64wide}, 5},
        {"-pushreal", {kOpPushreal}, 5},
        {"-pushsingleimag", {kOpPushsingleimag}, 5},
        {"-pushstring 0", {kOpPushstring, 0}, 2},
        {"-pushstring 1", {kOpPushstring, 1}, 3},
        {"-pushstring 2", {kOpPushstring, 2}, 3},
        {"-pushstring 7", {kOpPushstring, 7}, 6},
        {"-dispstring 32767", {kOpDispstring, 32767}, 16386},
        {"pushwstring 3", {kOpPushwstring, 3}, 5},
        {"-dispwstring 0", {kOpDispwstring, 0}, 2},
        {"pushuint8array 0", {kOpPushuint8array, 0, 0}, 3},
        {"pushuint8array 5", {kOpPushuint8array, 5, 0}, 6},
        {"pushuint8array 40000", {kOpPushuint8array, 0x9C40, 0}, 20003},
        {"pushuint8array 65537", {kOpPushuint8array, 1, 1}, 32772},
        {"native 360", {360, 2, 1}, 3},
        {"native 32767", {32767, 0, 0}, 3},
        {"negative opcode", {-5, 9, 9}, 1},
    };
    // lengthOf adds zeros behind the units, so the cases that give only an opcode still have
    // operand units to be stepped over.
    for (const Case& c : cases) EXPECT_EQ(lengthOf(c.units), c.length) << c.what;
}

// Derives the length from the property table instead of a written list, so the two cannot drift
// apart for any opcode of fixed size.
TEST(InstructionLength, AgreesWithTheOperandCountOfEveryFixedOpcode) {
    for (int i = 0; i < kOpcodeCount; ++i) {
        const OpcodeInfo& r = kOpcodeInfo[i];
        // One unit for the opcode itself; kind 0 adds nothing to it.
        int64_t expected = 1;
        if (r.kind == 1) expected = 1 + r.count;
        // A 32-bit operand takes two units, and the 64-bit operands of kinds 4 and 5 take four.
        if (r.kind == 3) expected = 1 + 2 * r.count;
        if (r.kind == 4 || r.kind == 5) expected = 1 + 4 * r.count;
        // From kind 6 on the length depends on an operand value, so there is no fixed number to
        // compare.
        if (r.kind >= 6) continue;
        EXPECT_EQ(lengthOf({i}), expected) << kOpcodeNames[i];
    }
}

// ---------------------------------------------------------------------------
// Opcode names

class OpcodeNaming : public ::testing::Test {
protected:
    void SetUp() override {
        // Gives the engine a zeroed block of 32768 words. The size is passed in bytes, hence the
        // factor 8.
        block.assign(1 << 15, 0);
        ASSERT_EQ(createEngine(block.data(), int64_t(block.size() * 8), &ctx), 0);
    }
    // The engine is built in this block, so it is a member and lives as long as ctx is used.
    std::vector<Word> block;
    EngineContext* ctx = nullptr;
};

TEST_F(OpcodeNaming, EngineOpcodes) {
    struct Case {
        int64_t opcode;
        bool operatorForm;
        const char* name;
    };
    // The name is the builtin name, not the opcode name. Where several builtins share an opcode
    // the first in the table is given: pushj yields i, not j. An opcode without a builtin, such as
    // jump, yields an empty string. The operator form replaces the name by its symbol if there is
    // one, so abs stays abs.
    const Case cases[] = {
        {kOpPlus, true, "+"},        {kOpPlus, false, "plus"},
        {kOpShow, false, "disp"},    {kOpShow, true, "disp"},
        {kOpPushj, false, "i"},      {kOpPushinf, false, "inf"},
        {kOpPushnan, false, "nan"},  {kOpFieldname, false, "fieldnames"},
        {kOpVar2struct, false, "variables"}, {kOpPushtrue, false, "true"},
        {kOpCtranspose, true, "'"},  {kOpTranspose, true, ".'"},
        {kOpMinus, true, "-"},       {kOpUminus, true, "-"},
        {kOpNot, true, "~"},         {kOpSame, true, "==="},
        {kOpMldivide, true, "\\"},   {kOpVertcat, true, ";"},
        {kOpAbs, true, "abs"},       {kOpZeros, false, "zeros"},
        {kOpJump, false, ""},        {kOpJump, true, ""},
        {kOpNop, false, ""},         {kOpGetvar, false, ""},
        {kOpStr2funincontext, false, ""}, {-1, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nameOf(ctx, c.opcode, c.operatorForm), c.name) << c.opcode;
    }
    // Without a context only the native opcodes lose their names.
    EXPECT_EQ(nameOf(nullptr, kOpPlus, true), "+");
    EXPECT_EQ(nameOf(nullptr, 360, false), "");
}

TEST_F(OpcodeNaming, NativeBuiltinsByGlobalIndex) {
    // The records are numbered from opcode 360 in table order, and markers take a number as well:
    // 360 is "@mylib", 361 is plus, 363 is "^Thing".
    static BuiltinRecord table[] = {
        makeMarker("@mylib"),
        makeBuiltin("plus", noop, 0, 2, 2, 0, 1),
        makeBuiltin("abcdefghijklmnopqrstuvwxyz01234", noop, 0, 0, 0, 0, 1),
        makeMarker("^Thing", 1),
        tableEnd(),
    };
    ASSERT_EQ(registerBuiltinTable(ctx, table, 0), 0);
    EXPECT_EQ(nameOf(ctx, 360, false), "@mylib");
    EXPECT_EQ(nameOf(ctx, 360, true), "@mylib");
    EXPECT_EQ(nameOf(ctx, 361, false), "plus");
    // The symbol is found through the name, so a native builtin called plus is shown as "+" too.
    EXPECT_EQ(nameOf(ctx, 361, true), "+");
    // The 31 characters and the terminator fill the 32-byte buffer completely, the longest name
    // that fits.
    EXPECT_EQ(nameOf(ctx, 362, false), "abcdefghijklmnopqrstuvwxyz01234");
    EXPECT_EQ(nameOf(ctx, 363, false), "^Thing");
    EXPECT_EQ(nameOf(ctx, 364, false), "");  // past the last record
}

// ---------------------------------------------------------------------------
// Code header

TEST(CodeHeaderLayout, FieldsFlagsAndCodeStart) {
    // Five 16-bit fields without gaps make a header of 10 bytes, or 5 units, which is the 5 in the
    // sums below.
    EXPECT_EQ(offsetof(CodeHeader, flags), 0u);
    EXPECT_EQ(offsetof(CodeHeader, variableCount), 2u);
    EXPECT_EQ(offsetof(CodeHeader, nargin), 4u);
    EXPECT_EQ(offsetof(CodeHeader, nargout), 6u);
    EXPECT_EQ(offsetof(CodeHeader, line), 8u);
    const int16_t flags[] = {kCodeVarargin, kCodeNamedargin, kCodeVarargout, kCodeDefine,
                             kCodeNoNames,  kCodeTrusted,    kCodeSandboxed, kCodeHidden};
    // The array lists the flags in bit order, so each must be a single bit at its own position,
    // from 1 up to 128.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(flags[i], 1 << i);

    CodeHeader h{0, 3, 2, 1, 10};
    // The names take 16 units for each of the 3 variables, so the code starts at 5 + 2 + 48 = 55.
    // With kCodeNoNames the 48 units fall away and leave 7.
    EXPECT_EQ(codeStartOffset(h), 5 + 2 + 16 * 3);
    h.flags = kCodeNoNames | kCodeVarargin;
    EXPECT_EQ(codeStartOffset(h), 5 + 2);
    // With no names and no arguments the code follows the header directly, although the header
    // still counts 4 variables.
    CodeHeader inlineCode{kCodeNoNames, 4, 0, 0, 1};
    EXPECT_EQ(codeStartOffset(inlineCode), 5);
}

// ---------------------------------------------------------------------------
// Test assembler and disassembler

TEST(BytecodeAssembler, UnitsLabelsAndAlignment) {
    BytecodeAsm a;
    // A jump offset counts from the end of its instruction. From 4 to 8 it is 8 - 6 = 2, and from
    // 6 back to 2 it is 2 - 8 = -6. setcatch has 3 units, so from 8 to 8 it is 8 - 11 = -3.
    // native(4, ...) becomes opcode 360 + 4 = 364.
    a.op("pushrealint", {2})            // 0
        .label("top")                   // 2
        .op("getvar", {0})              // 2
        .op("jumpiffalse", {to("end")}) // 4: target 8
        .op("jump", {to("top")})        // 6: target 2
        .label("end")                   // 8
        .op("setcatch", {to("end"), 1}) // 8: handler at 8, 3 units
        .op("max", {2, 1})              // 11
        .native(4, 2, 1)                // 14
        .real(2.5)                      // 17: nop 17, 18; -pushreal 19, double 20-23
        .op("retexpr");                 // 24
    std::vector<int16_t> code = a.code();
    const std::vector<int16_t> head = {15, 2, 97, 0, 335, 2, 333, -6, 355, -3, 1,
                                       288, 2, 1, 364, 2, 1, 0, 0, 17};
    // Stops before the double is read from unit 20, which would be out of bounds in shorter code.
    ASSERT_EQ(code.size(), 25u);
    // Covers the two padding nops at 17 and 18 and the opcode at 19. The double after them is
    // compared as a value.
    EXPECT_EQ(std::vector<int16_t>(code.begin(), code.begin() + 20), head);
    double x;
    // Copies the four units into a double, since reading int16_t storage through a double pointer
    // is not allowed in C++.
    std::memcpy(&x, &code[20], 8);
    EXPECT_EQ(x, 2.5);
    EXPECT_EQ(code[24], kOpRetexpr);
    // Targets as the interpreter computes them: p + 2 + d.
    EXPECT_EQ(4 + 2 + code[5], a.position("end"));
    EXPECT_EQ(6 + 2 + code[7], a.position("top"));
}

// The origin is the position at which the code will be placed. What has to be aligned is the real
// operand in the final position, not within the assembled vector.
TEST(BytecodeAssembler, AlignmentFollowsTheOrigin) {
    for (int64_t origin = 0; origin < 4; ++origin) {
        for (int before = 0; before < 4; ++before) {
            BytecodeAsm a(origin);
            for (int k = 0; k < before; ++k) a.op("push1");
            a.real(-0.125, "-pushsinglereal");
            std::vector<int16_t> code = a.code();
            // The instruction is the last one and has 5 units, one for the opcode and four for the
            // value.
            int64_t at = int64_t(code.size()) - 5;
            EXPECT_EQ(code[size_t(at)], kOpPushsinglereal);
            // The operand begins one unit after the opcode and must lie at a multiple of 4 units.
            // With origin 0 and nothing before it, three nops put the opcode at 3 and the value at
            // 4.
            EXPECT_EQ((origin + at + 1) % 4, 0) << origin << " " << before;
            // At most three nops are ever needed; more would mean that an aligned place was passed
            // over.
            EXPECT_LT(at - before, 4);
            for (int64_t k = before; k < at; ++k) EXPECT_EQ(code[size_t(k)], kOpNop);
        }
    }
}

TEST(BytecodeAssembler, TextAndByteOperands) {
    BytecodeAsm a;
    // Byte text is packed two characters to a unit with the first in the low byte, so "ab" becomes
    // 0x6261, and an odd last character gets a zero byte. 16-bit text uses one unit per character.
    a.text("abc").wtext(u"h\u00e9").bytes(std::vector<uint8_t>{1, 2, 3, 4, 0xFF}).text("");
    a.op("pushint32wide", {100000}).op("pushint64wide", {-2});
    const std::vector<int16_t> expected = {
        34, 3, 0x6261, 0x0063,              // "abc", padded
        35, 2, 'h', 0xE9,                   // 16-bit text
        36, 5, 0, 0x0201, 0x0403, 0x00FF,   // 5 bytes
        34, 0,                              // empty text
        27, int16_t(0x86A0), 1,             // 100000 = 0x000186A0, low unit first
        31, -2, -1, -1, -1,                 // -2 in memory order
    };
    EXPECT_EQ(a.code(), expected);
}

// The first six calls and the repeated label fail at the call itself. A label that is never
// defined can only be noticed when code() resolves the jumps, so that case needs the extra call.
TEST(BytecodeAssembler, RejectsWhatTheTablesForbid) {
    EXPECT_THROW(BytecodeAsm().op("nosuchop"), std::invalid_argument);
    EXPECT_THROW(BytecodeAsm().op("max", {2}), std::invalid_argument);
    EXPECT_THROW(BytecodeAsm().op("abs", {1}), std::invalid_argument);
    // 70000 does not fit a 16-bit unit; cutting it off would silently name another variable.
    EXPECT_THROW(BytecodeAsm().op("getvar", {70000}), std::invalid_argument);
    EXPECT_THROW(BytecodeAsm().op("-pushreal"), std::invalid_argument);
    // The opcode named must take a real operand, and pushrealint takes a 16-bit integer.
    EXPECT_THROW(BytecodeAsm().real(1, "pushrealint"), std::invalid_argument);
    EXPECT_THROW(BytecodeAsm().op("jump", {to("nowhere")}).code(), std::invalid_argument);
    EXPECT_THROW(BytecodeAsm().label("x").label("x"), std::invalid_argument);
    BytecodeAsm far;
    far.label("start");
    for (int i = 0; i < 40000; ++i) far.op("nop");
    // The jump stands at 40000, so its offset would be 0 - 40002, below the -32768 that an operand
    // can hold.
    far.op("jump", {to("start")});
    EXPECT_THROW(far.code(), std::invalid_argument);
}

TEST(Disassembler, OneLinePerInstructionForEveryKind) {
    BytecodeAsm a;
    // The instructions before the real take 2 + 3 + 5 = 10 units. One nop is added so that the
    // opcode stands at 11 and its value at 12; this is the "nop" line in the expected listing.
    a.op("pushrealint", {-3})
        .op("pushint32wide", {-100000})
        .op("pushuint64wide", {1234567890123})
        .real(0.1)
        .text("a\"b\\\n\x01")
        .wtext(u"x\u20ac")
        .bytes(std::string("\x00\x7f\xff", 3))
        .op("-call", {300, 2, 1})
        .op("jump", {-4})
        .native(12, 1, 0)
        .op("abs");
    // Quotes, backslashes and control characters come out escaped, so each instruction stays on
    // one line and the text can be read back. A native builtin is shown by its index, 12, not by
    // its opcode.
    const std::vector<std::string> expected = {
        "pushrealint -3",
        "pushint32wide -100000",
        "pushuint64wide 1234567890123",
        "nop",
        "-pushreal 0.1",
        "-pushstring \"a\\\"b\\\\\\n\\x01\"",
        "pushwstring \"x\\u20ac\"",
        "pushuint8array [00 7f ff]",
        "-call 300 2 1",
        "jump -4",
        "native 12 1 0",
        "abs",
    };
    EXPECT_EQ(disassembleLines(a.code()), expected);
}

TEST(Disassembler, LongOperandsAndTruncatedCode) {
    BytecodeAsm a;
    // 40000 is more than a signed 16-bit unit can hold, so this also tests the two-unit count of a
    // byte array. A wrong length would make the disassembler miss the pop behind it.
    a.bytes(std::string(40000, 'q')).op("pop");
    std::vector<int16_t> code = a.code();
    // 3 units of opcode and count, 20000 units of data and one unit for pop.
    ASSERT_EQ(code.size(), 20003u + 1u);
    std::vector<std::string> lines = disassembleLines(code);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "pop");

    // The string claims 9 bytes, which need 5 units, but one is left. The complete instruction
    // before it must still be listed.
    const std::vector<int16_t> cut = {kOpPushrealint, 1, kOpPushstring, 9, 0x4141};
    EXPECT_EQ(disassembleLines(cut),
              (std::vector<std::string>{"pushrealint 1", "-pushstring <truncated>"}));
    // Here the code ends inside the two-unit count, so the length itself cannot be read.
    const std::vector<int16_t> cutHead = {kOpPushuint8array, 4};
    EXPECT_EQ(disassembleLines(cutHead),
              (std::vector<std::string>{"pushuint8array <truncated>"}));
}

TEST(AssemblerRoundTrip, TextToCodeToText) {
    // Written exactly as the disassembler prints it, so the texts can be compared as a whole. The
    // two nops are the alignment padding: stmtinfo and pushrealint take 5 units, the nops fill 5
    // and 6, and the value of -pushreal starts at 8. -pushimag then falls on 15 and needs no
    // padding.
    const std::string source =
        "stmtinfo -1 0\n"
        "pushrealint 2\n"
        "nop\n"
        "nop\n"
        "-pushreal -2.5e+300\n"
        "getvar 1\n"
        "push1\n"
        "-pushimag inf\n"
        "plus\n"
        "sum 2\n"
        "jumpiffalse 3\n"
        "-pushstring \"it's \\\"x\\\"\"\n"
        "pushwstring \"\\u00e9t\\u00e9\"\n"
        "pushuint8array [de ad be ef 01]\n"
        "pushintrange 1 2 10\n"
        "native 0 2 1\n"
        "setcatch 0 2\n"
        "retexpr\n";
    std::vector<int16_t> code = assemble(source);
    // The first comparison goes from text to code and back. The second starts from the code, so a
    // detail lost in the listing would be seen as a changed unit.
    EXPECT_EQ(disassemble(code), source);
    EXPECT_EQ(assemble(disassemble(code)), code);
}

TEST(AssemblerRoundTrip, LabelsResolveToTheSameCodeAsTheBuilder) {
    // A line ending in ':' sets a label and "@name" refers to one. done is referred to before it
    // is set, so the assembler must fill in that offset later.
    const std::string source =
        "pushrealint 0\n"
        "top:\n"
        "getvar 0\n"
        "jumpiffalse @done\n"
        "inc 0\n"
        "jump @top\n"
        "done:\n"
        "-pushreal 3\n"
        "retexpr\n";
    // Makes the same program by calls, which ties the text form to the builder tested above.
    BytecodeAsm b;
    b.op("pushrealint", {0}).label("top").op("getvar", {0}).op("jumpiffalse", {to("done")})
        .op("inc", {0}).op("jump", {to("top")}).label("done").real(3).op("retexpr");
    // The label done is at unit 10, in front of the padding nop. The forward jump from 4 therefore
    // gets 10 - 6 = 4, and the jump at 8 back to 2 gets 2 - 10 = -8.
    std::vector<int16_t> code = assemble(source);
    EXPECT_EQ(code, b.code());
    // The listing shows the resolved offsets and the alignment padding.
    EXPECT_EQ(disassemble(code),
              "pushrealint 0\ngetvar 0\njumpiffalse 4\ninc 0\njump -8\nnop\n"
              "-pushreal 3\nretexpr\n");
    // The listing has numbers in place of the labels, and must still assemble to the same units.
    EXPECT_EQ(assemble(disassemble(code)), code);
}
