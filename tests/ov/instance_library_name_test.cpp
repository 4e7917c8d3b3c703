// The names of OV instances' libraries: whole up to the engine's limit of
// names, shortened with a hash of the whole name beyond it, so that every
// file name opens and long names that begin alike stay apart.

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "ov/ovfile.h"

namespace {

std::string instanceLibraryNameOf(const std::string& file, int64_t id = 0) {
    char out[orv::kInstanceLibraryNameBytes];
    const int64_t n = orv::instanceLibraryName(id, file.empty() ? nullptr : file.data(),
                                               int64_t(file.size()), out);
    EXPECT_EQ(n, int64_t(std::strlen(out)));
    return std::string(out, size_t(n));
}

TEST(InstanceLibraryName, NamesUpTo28CharactersStayWhole) {
    EXPECT_EQ(instanceLibraryNameOf("triangle.ov"), "_OV_triangle");
    EXPECT_EQ(instanceLibraryNameOf("my-file.v2.ov"), "_OV_my_file");
    EXPECT_EQ(instanceLibraryNameOf("ov_name_of_28_characters_abc.ov"), "_OV_ov_name_of_28_characters_abc");
    EXPECT_EQ(instanceLibraryNameOf(""), "_OV_0");
    EXPECT_EQ(instanceLibraryNameOf("", 12345), "_OV_12345");
}

TEST(InstanceLibraryName, LongerNamesFitAndStayApart) {
    const char* names[] = {
        "ov_name_of_29_characters_abcd.ov",
        "ov_name_of_29_characters_abce.ov",
        "control_design_of_the_inverted_pendulum.ov",
        "control_design_of_the_inverted_cart.ov",
        "control-design-of-the-inverted-pendulum.ov",
        "control_design_of_the_inverted_pendulum",
        "control_design_of_the_inverted_pendulum.data.ov",
    };
    std::set<std::string> seen;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string lib = instanceLibraryNameOf(name);
        EXPECT_LE(int64_t(lib.size()), int64_t(zem::kMaxNameLength));
        EXPECT_EQ(lib.compare(0, 4, "_OV_"), 0);
        // The first 19 characters of the name, then "_" and 8 hex digits.
        EXPECT_EQ(lib.substr(4, 19), std::string(name).substr(0, 19) == "control-design-of-t"
                                         ? "control_design_of_t"
                                         : std::string(name).substr(0, 19));
        EXPECT_EQ(lib[23], '_');
        EXPECT_EQ(lib.size(), 32u);
        seen.insert(lib);
    }
    // The name up to its first "." decides: the last two are the same
    // library as the third, the rest all differ.
    EXPECT_EQ(instanceLibraryNameOf(names[5]), instanceLibraryNameOf(names[2]));
    EXPECT_EQ(instanceLibraryNameOf(names[6]), instanceLibraryNameOf(names[2]));
    EXPECT_EQ(seen.size(), 5u);
    // A name at the limit of a file name.
    EXPECT_EQ(instanceLibraryNameOf(std::string(255, 'a')).size(), 32u);
    EXPECT_NE(instanceLibraryNameOf(std::string(255, 'a')), instanceLibraryNameOf(std::string(254, 'a')));
}

}  // namespace
