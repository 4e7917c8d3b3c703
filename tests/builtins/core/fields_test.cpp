// Giving structures and structure arrays an exact list of fields.

#include "builtins/core/fields.h"

#include <cmath>
#include <vector>

#include "builtins/core/concat.h"
#include "tests/builtins/core/array_values.h"

namespace {

using zem::Word;
using zem_test::ArrayTest;

// Each test builds a value on the stack, passes addMissingFields a list of field ids and reads the
// value back. The ids are obtained in SetUp after the base class has run, because id works on the
// fixture's state.
class FieldsTest : public ArrayTest {
protected:
    void SetUp() override {
        ArrayTest::SetUp();
        a = id("a");
        b = id("b");
        c = id("c");
        x = id("x");
        y = id("y");
    }
    int64_t a = 0, b = 0, c = 0, x = 0, y = 0;
};

TEST_F(FieldsTest, StructureGetsTheListedFields) {
    struct Case {
        const char* name;
        std::vector<int64_t> list;
        std::vector<double> values;  // NaN for []
        // Set when the list already matches in content and order; both stacks must then stay
        // exactly as they were.
        bool untouched;
    };
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {"same order", {a, b}, {1, 2}, true},
        {"reordered", {b, a}, {2, 1}, false},
        {"one more", {a, b, c}, {1, 2, nan}, false},
        {"one less", {b}, {2}, false},
        {"none", {}, {}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        // A value below the structure shows that a rebuild, whether growing or shrinking, does not
        // disturb its neighbour.
        scalar(7);  // below
        structure({a, b}, {1, 2});
        auto before = stacks();
        ASSERT_EQ(zem::addMissingFields(ctx, k.list.data(), int64_t(k.list.size())), 0);
        if (k.untouched) {
            EXPECT_EQ(stacks(), before);
        }
        ASSERT_EQ(depthCount(), 2);
        EXPECT_EQ(classOf(0), "struct");
        EXPECT_EQ(fieldNames(0), k.list);
        for (size_t i = 0; i < k.list.size(); ++i) {
            const double v = field(0, 1, k.list[i]);
            // NaN is unequal to itself, so an added field, which reads back as NaN, needs its own
            // check.
            if (std::isnan(k.values[i])) {
                EXPECT_TRUE(std::isnan(v));
            } else {
                EXPECT_EQ(v, k.values[i]);
            }
        }
        EXPECT_EQ(scalarAt(1), 7);
    }
}

TEST_F(FieldsTest, StructureArrayKeepsItsDims) {
    structure({x}, {1});
    structure({x}, {2});
    ASSERT_EQ(zem::horzcat(ctx, 2, 2), 0);  // 1-by-2, field x
    const int64_t names[2] = {x, y};
    ASSERT_EQ(zem::addMissingFields(ctx, names, 2), 0);
    EXPECT_EQ(classOf(0), "struct array");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, 2}));
    const Word* p = zem::valueData(ctx, 0);
    // p[7] counts the entries that start at p[8], and the last of them is the field count. It must
    // rise from 1 to 2 along with the added field.
    EXPECT_EQ(p[8 + p[7] - 1], 2);  // field count in the dims record
    EXPECT_EQ(field(0, 1, x), 1);
    EXPECT_EQ(field(0, 2, x), 2);
    EXPECT_TRUE(std::isnan(field(0, 2, y)));
}

TEST_F(FieldsTest, RefusalsLeaveTheValue) {
    const int64_t names[1] = {a};
    cell({1, 1}, {1});
    auto before = stacks();
    EXPECT_EQ(zem::addMissingFields(ctx, names, 1), zem::kErrWrongType);
    EXPECT_EQ(stacks(), before);
    clear();
    list({1});
    EXPECT_EQ(zem::addMissingFields(ctx, names, 1), zem::kErrWrongType);
    clear();
    scalar(1);
    EXPECT_EQ(zem::addMissingFields(ctx, names, 1), zem::kErrWrongType);

    // No room for the rebuilt value.
    clear();
    structure({b}, {1});
    double* re = nullptr;
    // Takes nearly all the free data words, leaving too few for a rebuild. The roll then brings
    // the structure back to the top, where addMissingFields expects it, and the snapshot follows
    // so that it holds this order.
    ASSERT_EQ(zem::pushNewMatrix(ctx, 1, zem::freeDataWords(ctx) - 3, &re, nullptr), 0);
    zem::rollValues(ctx, 2, 1);
    before = stacks();
    EXPECT_EQ(zem::addMissingFields(ctx, names, 1), zem::kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
}

}  // namespace
