/*
 * Checks a run-length table of Unicode categories and case deltas, and the builtins that convert,
 * classify and change the case of text on the engine stack. The table is first proved consistent
 * and compared with a slow walk for all 65536 units, then pinned by hand-picked rows and
 * characters. The builtin tests push an argument, run the builtin, which replaces it with its
 * result, and read that result from the top before popping it. Failing calls are compared by error
 * code, and mostly by a snapshot of the stacks taken just before the call.
 */
#include "builtins/io/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../engine/engine_fixture.h"
#include "engine/errors.h"

namespace {

using zem::Word;

// ---------------------------------------------------------------------------
// Character table

// Category by walking the runs from the first, the plain way.
int walkCategory(uint32_t unit, int32_t* outDelta) {
    uint32_t end = 0;
    for (int64_t i = 0; i < zem::kUnicodeCategoryRunCount; ++i) {
        const zem::UnicodeCategoryRun& run = zem::kUnicodeCategoryRuns[i];
        const uint32_t start = end;
        // A long run spans two records: this one counts blocks of 256 units, and the next one
        // holds the remainder, which may be 0.
        end += run.category == zem::kUcLongRun ? uint32_t(run.length) * 256 : run.length;
        // The end is exclusive, so a unit equal to it belongs to a later run. Empty records are
        // passed over by the same test.
        if (end <= unit) continue;
        if (run.category == zem::kUcAlternating) {
            // Parity is taken from the start of the run, not from the unit itself. In the run at
            // 0x0100, offset 0 is upper case with +1 and offset 1 is lower case with -1, so the
            // two map to each other.
            const bool odd = ((unit - start) & 1) != 0;
            *outDelta = odd ? -run.caseDelta : run.caseDelta;
            return odd ? zem::kUcLl : zem::kUcLu;
        }
        // A long record carries no category of its own, so category and delta come from the record
        // after it. That record must exist, which the table test asserts before it calls this
        // function.
        const zem::UnicodeCategoryRun& source =
            run.category == zem::kUcLongRun ? zem::kUnicodeCategoryRuns[i + 1] : run;
        *outDelta = source.caseDelta;
        return source.category;
    }
    // Reached only when the runs end before the unit; the delta is then left unset.
    return -1;
}

// The structural loop has to come first: the walk reads the record after a long run, and the
// assertion on i + 1 stops the test before that could pass the end of the table.
TEST(UnicodeTable, CoversEveryUnitAndAgreesWithAWalk) {
    uint32_t end = 0;
    for (int64_t i = 0; i < zem::kUnicodeCategoryRunCount; ++i) {
        const zem::UnicodeCategoryRun& run = zem::kUnicodeCategoryRuns[i];
        EXPECT_LE(run.category, 31);
        EXPECT_EQ(run.reserved[0], 0);
        EXPECT_EQ(run.reserved[1], 0);
        // The second record must name a plain category, since the walk returns it as the answer;
        // 30 and 31 only mark the kind of run.
        if (run.category == zem::kUcLongRun) {
            ASSERT_LT(i + 1, zem::kUnicodeCategoryRunCount);
            EXPECT_LT(zem::kUnicodeCategoryRuns[i + 1].category, 30) << i;
        }
        end += run.category == zem::kUcLongRun ? uint32_t(run.length) * 256 : run.length;
        // The table of ends must equal the running sum of lengths, with long runs counted in
        // units.
        EXPECT_EQ(zem::kUnicodeCategoryRunEnds[i], end) << i;
    }
    // The runs have to cover 0 to 0xFFFF with neither a gap at the end nor an excess.
    EXPECT_EQ(end, 65536u);
    for (uint32_t u = 0; u < 65536; ++u) {
        int32_t delta = 0;
        const int walked = walkCategory(u, &delta);
        ASSERT_EQ(zem::unicodeCategory(uint16_t(u)), walked) << u;
        const auto unit = uint16_t(u);
        // Only an upper case unit moves when lowered, and only a lower case unit when raised; all
        // others map to themselves. For 'A' this gives 65 + 32 = 97, while its upper form stays
        // 65.
        const int64_t lower = walked == zem::kUcLu ? int64_t(u) + delta : u;
        const int64_t upper = walked == zem::kUcLl ? int64_t(u) + delta : u;
        // A target outside 16 bits cannot be returned as one unit, so such a mapping is not
        // compared.
        if (lower >= 0 && lower <= 0xFFFF) {
            ASSERT_EQ(zem::mapUnicodeCase(unit, 0), lower) << u;
        }
        if (upper >= 0 && upper <= 0xFFFF) {
            ASSERT_EQ(zem::mapUnicodeCase(unit, 1), upper) << u;
        }
    }
}

// The run that starts at a unit: its record index, or -1.
int64_t recordStartingAt(uint32_t unit) {
    uint32_t end = 0;
    // Only an exact start matches; a unit in the middle of a run yields -1.
    for (int64_t i = 0; i < zem::kUnicodeCategoryRunCount; ++i) {
        const zem::UnicodeCategoryRun& run = zem::kUnicodeCategoryRuns[i];
        // The empty remainder of a long run starts nothing.
        if (end == unit && (run.length > 0 || run.category == zem::kUcLongRun)) return i;
        end += run.category == zem::kUcLongRun ? uint32_t(run.length) * 256 : run.length;
    }
    return -1;
}

TEST(UnicodeTable, FixedRows) {
    struct Row {
        uint32_t start;
        int category;  // of the record itself (30 alternating, 31 long)
        // For a long run this is the total over both of its records.
        uint32_t units;
        int32_t delta;
        // Also selects the branch below: -1 marks a row that fits in one record.
        int longCategory;  // category of a long run's following record
    };
    const Row rows[] = {
        {0x0000, zem::kUcCc, 32, 0, -1},
        {0x0020, zem::kUcZs, 1, 0, -1},
        {0x0030, zem::kUcNd, 10, 0, -1},
        {0x0041, zem::kUcLu, 26, 32, -1},
        {0x0061, zem::kUcLl, 26, -32, -1},
        {0x007F, zem::kUcCc, 33, 0, -1},
        {0x0370, zem::kUcAlternating, 4, 1, -1},
        {0x0391, zem::kUcLu, 27, 32, -1},
        {0x3400, zem::kUcLongRun, 6400, 0, zem::kUcLo},
        {0x4E00, zem::kUcLongRun, 20992, 0, zem::kUcLo},
        {0xAC00, zem::kUcLongRun, 11264, 0, zem::kUcLo},
        {0xD800, zem::kUcLongRun, 2048, 0, zem::kUcCs},
        {0xE000, zem::kUcLongRun, 6400, 0, zem::kUcCo},
    };
    for (const Row& row : rows) {
        const int64_t i = recordStartingAt(row.start);
        ASSERT_GE(i, 0) << std::hex << row.start;
        const zem::UnicodeCategoryRun& run = zem::kUnicodeCategoryRuns[i];
        EXPECT_EQ(run.category, row.category) << std::hex << row.start;
        if (row.longCategory >= 0) {
            const zem::UnicodeCategoryRun& next = zem::kUnicodeCategoryRuns[i + 1];
            // For 0x3400 the blocks must give 25 * 256 = 6400 units together with the remainder,
            // and for 0x4E00 82 * 256 = 20992.
            EXPECT_EQ(uint32_t(run.length) * 256 + next.length, row.units) << std::hex << row.start;
            EXPECT_EQ(next.category, row.longCategory);
            EXPECT_EQ(next.caseDelta, 0);
            // Nothing else joins the block.
            EXPECT_EQ(recordStartingAt(row.start + row.units) >= 0, true) << std::hex << row.start;
        } else {
            // The delta of a row is compared only in this branch; long rows require a zero delta
            // in their second record instead.
            EXPECT_EQ(run.length, row.units) << std::hex << row.start;
            EXPECT_EQ(run.caseDelta, row.delta) << std::hex << row.start;
        }
    }
    // U+0100: an alternating run with delta 1.
    const int64_t i = recordStartingAt(0x0100);
    ASSERT_GE(i, 0);
    EXPECT_EQ(zem::kUnicodeCategoryRuns[i].category, zem::kUcAlternating);
    EXPECT_EQ(zem::kUnicodeCategoryRuns[i].caseDelta, 1);
}

TEST(UnicodeTable, Categories) {
    struct Case {
        uint16_t unit;
        const char* name;
    };
    const Case cases[] = {
        {'A', "Lu"},    {'z', "Ll"},    {0x01C5, "Lt"}, {0x02B0, "Lm"}, {0x4E2D, "Lo"},
        {0x05D0, "Lo"}, {0x0300, "Mn"}, {0x0903, "Mc"}, {0x20DD, "Me"}, {'5', "Nd"},
        {0x0669, "Nd"}, {0x2160, "Nl"}, {0x00B2, "No"}, {'_', "Pc"},    {'-', "Pd"},
        {'(', "Ps"},    {')', "Pe"},    {0x00AB, "Pi"}, {0x00BB, "Pf"}, {'!', "Po"},
        {'+', "Sm"},    {0x20AC, "Sc"}, {'$', "Sc"},    {'^', "Sk"},    {0x00A9, "So"},
        {' ', "Zs"},    {0x00A0, "Zs"}, {0x2028, "Zl"}, {0x2029, "Zp"}, {0, "Cc"},
        {0x009F, "Cc"}, {0x00AD, "Cf"}, {0xFEFF, "Cf"}, {0xDBFF, "Cs"}, {0xDC00, "Cs"},
        {0xE000, "Co"}, {0xF8FF, "Co"}, {0xF900, "Lo"}, {0xAC00, "Lo"}, {0x9FFF, "Lo"},
        {0x00E9, "Ll"}, {0x00C9, "Lu"}, {0x0101, "Ll"}, {0x0100, "Lu"}, {0x03C9, "Ll"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(zem::unicodeCategoryName(zem::unicodeCategory(c.unit)), c.name)
            << std::hex << c.unit;
    }
    // 30 is the marker of an alternating run and -1 the answer of a failed lookup, so neither has
    // a name; the result is an empty string, not null.
    EXPECT_STREQ(zem::unicodeCategoryName(30), "");
    EXPECT_STREQ(zem::unicodeCategoryName(-1), "");
}

// The mappings are not always inverse: 0x03C2 rises to 0x03A3, but that falls to 0x03C3. The title
// case unit 0x01C5 and the surrogate 0xD83D stay as they are in both directions.
TEST(UnicodeTable, CaseMapping) {
    struct Case {
        uint16_t unit;
        uint16_t lower;
        uint16_t upper;
    };
    const Case cases[] = {
        {'A', 'a', 'A'},           {'a', 'a', 'A'},           {'5', '5', '5'},
        {0x00C0, 0x00E0, 0x00C0},  {0x00E9, 0x00E9, 0x00C9},  {0x00DF, 0x00DF, 0x00DF},
        {0x00FF, 0x00FF, 0x0178},  {0x0178, 0x00FF, 0x0178},  {0x0100, 0x0101, 0x0100},
        {0x0101, 0x0101, 0x0100},  {0x012E, 0x012F, 0x012E},  {0x0130, 0x0069, 0x0130},
        {0x0131, 0x0131, 0x0049},  {0x017F, 0x017F, 0x0053},  {0x01C5, 0x01C5, 0x01C5},
        {0x0391, 0x03B1, 0x0391},  {0x03A3, 0x03C3, 0x03A3},  {0x03C2, 0x03C2, 0x03A3},
        {0x0410, 0x0430, 0x0410},  {0x044F, 0x044F, 0x042F},  {0x10A0, 0x2D00, 0x10A0},
        {0xFF21, 0xFF41, 0xFF21},  {0xFF41, 0xFF41, 0xFF21},  {0x4E2D, 0x4E2D, 0x4E2D},
        {0xD83D, 0xD83D, 0xD83D},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zem::mapUnicodeCase(c.unit, 0), c.lower) << std::hex << c.unit;
        EXPECT_EQ(zem::mapUnicodeCase(c.unit, 1), c.upper) << std::hex << c.unit;
    }
}

// ---------------------------------------------------------------------------
// Builtins

class UnicodeBuiltins : public zem_test::EngineTest {
protected:
    // The push reserves the row and hands back its storage, which is then filled in place. An
    // empty vector pushes an empty row and writes nothing.
    void pushChars(const std::vector<uint16_t>& units) {
        uint16_t* out = nullptr;
        ASSERT_EQ(zem::pushCharRow(ctx, int64_t(units.size()), &out), 0);
        for (size_t k = 0; k < units.size(); ++k) out[k] = units[k];
    }
    // Callers use widths 1 and 4. The signedness affects only the type of the array, as the stored
    // bits are the same either way.
    void pushIntegers(const std::vector<int64_t>& values, int64_t width, uint8_t isUnsigned) {
        const int64_t dims[2] = {1, int64_t(values.size())};
        void* data = nullptr;
        ASSERT_EQ(zem::pushIntegerArray(ctx, 2, dims, width, isUnsigned, &data), 0);
        for (size_t k = 0; k < values.size(); ++k) {
            switch (width) {
                // Keeps the low eight bits, so 0xC3 in an int8 array is stored as C3 and reads
                // back there as -61.
                case 1: static_cast<uint8_t*>(data)[k] = uint8_t(values[k]); break;
                case 4: static_cast<uint32_t*>(data)[k] = uint32_t(values[k]); break;
                default: static_cast<double*>(data)[k] = 0; break;
            }
        }
    }
    // Runs a builtin on the one value on the stack; afterwards exactly one
    // value (the result) must be there.
    int call(zem::BuiltinFn fn, intptr_t data = 0) {
        const int64_t before = ctx->descriptorTop;
        const int rc = fn(ctx, 1, 1, data);
        if (rc == 0) {
            // The depth is in descriptor words, so the result must occupy as many of them as the
            // argument did.
            EXPECT_EQ(ctx->descriptorTop, before);
        }
        return rc;
    }
    std::vector<uint16_t> topChars() {
        EXPECT_TRUE(zem::isChar(ctx, 0));
        uint16_t* units = nullptr;
        int64_t count = 0;
        EXPECT_EQ(zem::getWideString(ctx, 0, &units, &count), 0);
        // Returns a copy, which stays usable after the value is popped.
        return std::vector<uint16_t>(units, units + count);
    }
    // Elements, dims, width and signedness of the integer array on top.
    std::vector<int64_t> topIntegers(int64_t width, std::vector<int64_t>* outDims = nullptr) {
        int64_t ndims = 0;
        const int64_t* dims = nullptr;
        int64_t count = 0;
        int64_t w = 0;
        uint8_t isUnsigned = 0;
        void* data = nullptr;
        EXPECT_EQ(zem::getIntegerArray(ctx, 0, &ndims, &dims, &count, &w, &isUnsigned, &data), 0);
        EXPECT_EQ(w, width);
        // Signedness is fixed rather than passed in: every result read through here must be
        // unsigned, including those with width 4.
        EXPECT_EQ(isUnsigned, 1);
        if (outDims) outDims->assign(dims, dims + ndims);
        std::vector<int64_t> v;
        // Reading unsigned gives the byte 0xED as 237, which matches the way the expected lists
        // are written.
        for (int64_t i = 0; i < count; ++i) v.push_back(zem::readIntegerElement(data, i, w, true));
        return v;
    }
};

TEST_F(UnicodeBuiltins, Utf8Encode) {
    struct Case {
        std::vector<uint16_t> units;
        std::vector<int64_t> bytes;
    };
    // The pair D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, hence four bytes. The
    // row with 0x07FF and 0x0800 sits on the border between two and three bytes.
    const Case cases[] = {
        {{0x20AC}, {226, 130, 172}},
        {{0xD83D, 0xDE00}, {240, 159, 152, 128}},
        {{'H', 0x00E9}, {72, 195, 169}},
        {{0, 'A'}, {0, 65}},                          // NUL is kept
        {{0xD83D, 'A'}, {0xED, 0xA0, 0xBD, 65}},      // lone high surrogate: three bytes
        {{0xDE00}, {0xED, 0xB8, 0x80}},               // lone low surrogate
        {{0x07FF, 0x0800, 0xFFFF}, {0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}},
        {{0xDBFF, 0xDFFF}, {0xF4, 0x8F, 0xBF, 0xBF}},
    };
    for (const Case& c : cases) {
        pushChars(c.units);
        ASSERT_EQ(call(zem::utf8encodeBuiltin), 0);
        std::vector<int64_t> dims;
        EXPECT_EQ(topIntegers(1, &dims), c.bytes);
        EXPECT_EQ(dims, (std::vector<int64_t>{1, int64_t(c.bytes.size())}));
        zem::popValue(ctx);
    }
    // Empty text must give a 0 by 0 array, not the 1 by 0 that the size rule of the other cases
    // would suggest.
    pushChars({});
    ASSERT_EQ(call(zem::utf8encodeBuiltin), 0);
    std::vector<int64_t> dims;
    EXPECT_TRUE(topIntegers(1, &dims).empty());
    EXPECT_EQ(dims, (std::vector<int64_t>{0, 0}));
}

TEST_F(UnicodeBuiltins, Utf8Decode) {
    struct Case {
        std::vector<int64_t> bytes;
        uint8_t isUnsigned;
        std::vector<uint16_t> units;
    };
    // Malformed bytes vanish without a replacement character. In C3 41 only the lead is dropped
    // and 41 is read again as 'A'; 255 can never begin a sequence.
    const Case cases[] = {
        {{72, 195, 169}, 1, {'H', 0x00E9}},
        {{255, 65}, 1, {'A'}},
        {{226, 130, 172}, 1, {0x20AC}},
        {{240, 159, 152, 128}, 1, {0xD83D, 0xDE00}},
        {{0xC3, 0x41}, 1, {'A'}},            // cut sequence: the lead is skipped
        {{0xE2, 0x82}, 1, {}},                // cut by the end
        {{72, 0xC3, 0xA9}, 0, {'H', 0x00E9}},  // int8 bytes
        {{}, 1, {}},
    };
    for (const Case& c : cases) {
        pushIntegers(c.bytes, 1, c.isUnsigned);
        ASSERT_EQ(call(zem::utf8decodeBuiltin), 0);
        EXPECT_EQ(topChars(), c.units);
        zem::popValue(ctx);
    }
    // Logical bytes are taken as they are.
    const int64_t dims[2] = {1, 2};
    uint8_t* truth = nullptr;
    ASSERT_EQ(zem::pushLogicalArray(ctx, 2, dims, &truth), 0);
    // The values 1 and 0 must come out as the units 1 and 0, not as the digits '1' and '0'.
    truth[0] = 1;
    truth[1] = 0;
    ASSERT_EQ(call(zem::utf8decodeBuiltin), 0);
    EXPECT_EQ(topChars(), (std::vector<uint16_t>{1, 0}));
}

TEST_F(UnicodeBuiltins, Utf32EncodeAndDecode) {
    struct EncodeCase {
        std::vector<uint16_t> units;
        std::vector<int64_t> points;
    };
    // An unpaired high surrogate becomes 65533, the replacement character, and the unit after it
    // is still read on its own, so the 'A' survives. This differs from the UTF-8 encoder, which
    // keeps the surrogate as three bytes.
    const EncodeCase encodes[] = {
        {{0xD83D, 0xDE00}, {128512}},
        {{0xD83D, 'A'}, {65533, 65}},
        {{0xDE00, 'A'}, {0xDE00, 65}},  // a lone low surrogate stands for itself
        {{0xD83D}, {65533}},
        {{'a', 0x20AC}, {97, 0x20AC}},
    };
    for (const EncodeCase& c : encodes) {
        pushChars(c.units);
        ASSERT_EQ(call(zem::utf32encodeBuiltin), 0);
        std::vector<int64_t> dims;
        EXPECT_EQ(topIntegers(4, &dims), c.points);
        EXPECT_EQ(dims, (std::vector<int64_t>{1, int64_t(c.points.size())}));
        zem::popValue(ctx);
    }
    // As with UTF-8, empty text yields 0 by 0 rather than 1 by 0.
    pushChars({});
    ASSERT_EQ(call(zem::utf32encodeBuiltin), 0);
    std::vector<int64_t> dims;
    EXPECT_TRUE(topIntegers(4, &dims).empty());
    EXPECT_EQ(dims, (std::vector<int64_t>{0, 0}));
    zem::popValue(ctx);

    struct DecodeCase {
        std::vector<int64_t> points;
        uint8_t isUnsigned;
        std::vector<uint16_t> units;
    };
    // Points that cannot be used are dropped, not replaced, so the 66 and 67 after them show that
    // decoding goes on. 0xFFFE is kept although 0x1FFFE is not. 0x10000 is the first point that
    // needs a pair: nothing remains after subtracting 0x10000, so both halves carry zero bits.
    const DecodeCase decodes[] = {
        {{65, 128512}, 1, {'A', 0xD83D, 0xDE00}},
        {{55296}, 0, {}},                      // a surrogate
        {{0x1FFFE, 0x10FFFF, 66}, 1, {66}},    // supplementary noncharacters
        {{0x10000}, 1, {0xD800, 0xDC00}},
        {{0xFFFE, 0xFFFD}, 1, {0xFFFE, 0xFFFD}},
        {{-1, 0x110000, 67}, 0, {67}},         // no UTF-16 form
        {{0xFFFFFFFF}, 1, {}},
    };
    for (const DecodeCase& c : decodes) {
        pushIntegers(c.points, 4, c.isUnsigned);
        ASSERT_EQ(call(zem::utf32decodeBuiltin), 0);
        EXPECT_EQ(topChars(), c.units);
        zem::popValue(ctx);
    }
}

TEST_F(UnicodeBuiltins, UnicodeClass) {
    struct Case {
        uint16_t unit;
        const char* name;
    };
    const Case cases[] = {{'A', "Lu"}, {'5', "Nd"}, {' ', "Zs"}, {0x4E2D, "Lo"}, {0x20AC, "Sc"}};
    for (const Case& c : cases) {
        pushChars({c.unit});
        ASSERT_EQ(call(zem::unicodeclassBuiltin), 0);
        const std::vector<uint16_t> got = topChars();
        // The result is a char row with the two-letter name; its units are ASCII, so narrowing
        // them to char loses nothing.
        EXPECT_EQ(std::string(got.begin(), got.end()), c.name);
        zem::popValue(ctx);
    }
}

TEST_F(UnicodeBuiltins, CaseChangesInPlace) {
    // 'straße' keeps its sharp s; 'ÀÉ' lowers to 'àé'; U+0101 uppers to U+0100.
    struct Case {
        std::vector<uint16_t> in;
        char selector;
        std::vector<uint16_t> out;
    };
    // Every mapping is unit for unit, so the length cannot change; 0xDF stays because it has no
    // upper form of one unit.
    const Case cases[] = {
        {{'s', 't', 'r', 'a', 0xDF, 'e'}, 'u', {'S', 'T', 'R', 'A', 0xDF, 'E'}},
        {{0xC0, 0xC9}, 'l', {0xE0, 0xE9}},
        {{0x0101}, 'u', {0x0100}},
        {{0x0391, 0x03A9, '1'}, 'l', {0x03B1, 0x03C9, '1'}},
        {{}, 'u', {}},
    };
    for (const Case& c : cases) {
        pushChars(c.in);
        // The selector travels as the data word of the builtin, 'u' for upper and 'l' for lower.
        ASSERT_EQ(call(zem::unicodeCaseBuiltin, c.selector), 0);
        EXPECT_EQ(topChars(), c.out);
        zem::popValue(ctx);
    }
    pushChars({'a'});
    // The argument is valid here, so the error can come only from the selector.
    EXPECT_EQ(call(zem::unicodeCaseBuiltin, 'x'), zem::kErrIllegal);
}

TEST_F(UnicodeBuiltins, WrongArguments) {
    struct Case {
        zem::BuiltinFn fn;
        int kind;  // 0 double, 1 uint8, 2 uint32, 3 char 'ab', 4 uint16, 5 int32 chars
        int expected;
    };
    // The text 'ab' has the right type for the classifier but two characters, hence a size error
    // where the other rows expect a type error. The decoders accept no char argument, even though
    // its units might fit.
    const Case cases[] = {
        {zem::utf8encodeBuiltin, 0, zem::kErrWrongType47},
        {zem::utf8encodeBuiltin, 1, zem::kErrWrongType47},
        {zem::utf8decodeBuiltin, 0, zem::kErrWrongType47},
        {zem::utf8decodeBuiltin, 2, zem::kErrWrongType47},
        {zem::utf8decodeBuiltin, 3, zem::kErrWrongType47},
        {zem::utf32encodeBuiltin, 2, zem::kErrWrongType47},
        {zem::utf32decodeBuiltin, 1, zem::kErrWrongType47},
        {zem::utf32decodeBuiltin, 4, zem::kErrWrongType47},
        {zem::utf32decodeBuiltin, 3, zem::kErrWrongType47},
        {zem::utf32decodeBuiltin, 0, zem::kErrWrongType47},
        {zem::unicodeclassBuiltin, 3, zem::kErrBadSize},
        {zem::unicodeclassBuiltin, 0, zem::kErrWrongType47},
        {zem::unicodeCaseBuiltin, 0, zem::kErrWrongType47},
    };
    for (const Case& c : cases) {
        switch (c.kind) {
            case 0: ASSERT_EQ(zem::pushRealScalar(ctx, 65), 0); break;
            case 1: pushIntegers({65}, 1, 1); break;
            case 2: pushIntegers({65}, 4, 1); break;
            case 3: pushChars({'a', 'b'}); break;
            // The element is not filled in, because the expected error depends on the width alone.
            default: {
                const int64_t dims[2] = {1, 1};
                void* data = nullptr;
                ASSERT_EQ(zem::pushIntegerArray(ctx, 2, dims, 2, 1, &data), 0);
                break;
            }
        }
        // Taken after the push, so the comparison below proves that a refused call changed neither
        // the argument nor anything beneath it.
        const std::vector<Word> before = stacks();
        // 'u' is a valid selector for the case builtin, so its row fails on the type and not on
        // the selector. The remaining builtins receive the same data word.
        EXPECT_EQ(c.fn(ctx, 1, 1, 'u'), c.expected) << c.kind;
        EXPECT_EQ(stacks(), before);
        zem::popValue(ctx);
    }
    // An empty char array has no character to classify either.
    pushChars({});
    EXPECT_EQ(zem::unicodeclassBuiltin(ctx, 1, 1, 0), zem::kErrBadSize);
}

// A result that does not fit the data stack answers 3 and leaves the
// argument alone.
class UnicodeSmallEngine : public zem_test::EngineTest {
protected:
    // The limited size lets a single char row take nearly all of the free room.
    UnicodeSmallEngine() : EngineTest(int64_t(1) << 16) {}
};

TEST_F(UnicodeSmallEngine, ResultThatDoesNotFit) {
    // Fill the free room with one char row, then ask for four times as many
    // bytes.
    Word* free = nullptr;
    int64_t freeBytes = 0;
    ASSERT_EQ(zem::getFreeDataSpace(ctx, &freeBytes, &free), 0);
    // The 256 bytes held back leave a little space beside the row. With 60000 bytes free this
    // gives 29872 units, or 59744 bytes of text.
    const int64_t units = (freeBytes - 256) / 2;
    ASSERT_GT(units, 100);
    uint16_t* out = nullptr;
    ASSERT_EQ(zem::pushCharRow(ctx, units, &out), 0);
    // Each pair takes four bytes as text and four as UTF-8, so the result needs about as much room
    // as the row itself, far more than what is left. The inner check keeps an odd count from
    // writing past the row.
    for (int64_t k = 0; k < units; k += 2) {
        out[k] = 0xD83D;
        if (k + 1 < units) out[k + 1] = 0xDE00;
    }
    const std::vector<Word> before = stacks();
    EXPECT_EQ(zem::utf8encodeBuiltin(ctx, 1, 1, 0), zem::kErrDataOverflow);
    // Both stacks must be word for word as before, so nothing of a partly built result may remain.
    EXPECT_EQ(stacks(), before);
}

}  // namespace
