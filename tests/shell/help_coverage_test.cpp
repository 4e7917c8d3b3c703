// Every name a user can call or type has a help entry: the callable rows of
// every builtin table the application registers (and of the optional
// libraries), the compiler's inline builtins, the keywords and the operators.
// The engine is made as the program makes it, its library path set to the
// source tree's Lib folder, and `help(name)` is asked with one output for
// each name.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "builtins/io/search_path.h"
#include "compiler/introspection.h"
#include "compiler/opcodes.h"
#include "shell/host/host.h"
#include "shell/session.h"
#include "tests/shell/host_fixture.h"

#ifndef ORV_SOURCE_LIB_DIR
#error "ORV_SOURCE_LIB_DIR must name the source tree's Lib folder"
#endif

namespace {

// The operators of the language, written as a user asks for them
// (help('+'), help('.*') ...).
const char* const kOperators[] = {
    "+",  "-",  "*",   "/",   "\\", "^", ".*", "./", ".\\", ".^", "'", ".'", "==", "~=", "<",
    "<=", ">",  ">=",  "===", "~==", "&", "|",  "&&", "||",  "~",  ":", "?",  ",",  ";",  "@",
};

// Rows that are no callable builtin: library and class markers ("@", "!",
// "^"), feature rows ("=") and hooks ("+").
bool isCallableRow(const zem::BuiltinRecord& row) {
    const char c = row.name[0];
    if (c == '\0' || c == '@' || c == '!' || c == '=' || c == '+' || c == '^') return false;
    return row.function != nullptr;
}

std::string rowName(const zem::BuiltinRecord& row) {
    return std::string(row.name, strnlen(row.name, sizeof row.name));
}

// A ZEM string literal holding text: quotes are doubled and backslashes,
// which begin escapes in literals, are escaped.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += c;
        out += c;
    }
    return out + "'";
}

class HelpCoverage : public shell_test::HostFixture {
protected:
    void SetUp() override {
        // The help files of the source tree, not a copy beside some program.
        ASSERT_EQ(zem::setSearchPath(ORV_SOURCE_LIB_DIR, -1), 0);
        const int64_t memMax = orv::defaultMemMax();
        startHost(orv::defaultMemMin(memMax), memMax);
        // The optional libraries' rows need entries too.
        for (const zem::OptionalLibrary* e = zem::optionalLibraries(); e->name != nullptr; ++e) {
            ASSERT_EQ(zem::installOptionalLibrary(host_.ctx, zem::optionalLibraries(), e->name,
                                                  int64_t(std::strlen(e->name))),
                      0)
                << e->name;
        }
    }

    // Every name of the registered tables, the inline builtins, the
    // keywords and the operators, each once, in that order.
    std::vector<std::string> allNames() {
        std::vector<std::string> names;
        std::set<std::string> seen;
        auto add = [&](const std::string& name) {
            if (!name.empty() && seen.insert(name).second) names.push_back(name);
        };
        zem::EngineContext* ctx = host_.ctx;
        for (int64_t t = 0; t < ctx->tableCount; ++t) {
            const zem::RegisteredTable& table = ctx->tableList[t];
            for (int64_t r = 0; r < table.recordCount; ++r) {
                if (isCallableRow(table.table[r])) add(rowName(table.table[r]));
            }
        }
        for (int i = 0; i < zem::kInlineBuiltinCount; ++i) {
            const char* name = zem::kInlineBuiltins[i].name;
            add(std::string(name, strnlen(name, sizeof zem::kInlineBuiltins[i].name)));
        }
        for (const char* keyword : zem::keywordTable) add(keyword);
        for (const char* op : kOperators) add(op);
        return names;
    }
};

TEST_F(HelpCoverage, EveryNameHasAnEntry) {
    const std::vector<std::string> names = allNames();
    // Far more names than any single table holds: the tables were read.
    ASSERT_GT(names.size(), size_t(300));
    std::string missing;
    int missingCount = 0;
    for (const std::string& name : names) {
        const std::string answer =
            run("if help(" + quoted(name) + "), disp('found'), else, disp('missing'), end");
        if (answer == "found\n") continue;
        ASSERT_EQ(answer, "missing\n") << "help(" << quoted(name) << ") failed";
        missing += ' ';
        missing += name;
        ++missingCount;
    }
    EXPECT_EQ(missingCount, 0) << "names without a help entry:" << missing;
}

// The check itself: an unknown name has no entry, and help with no name
// always answers true.
TEST_F(HelpCoverage, AnswersFalseForAnUnknownName) {
    EXPECT_EQ(run("disp(help('no_such_name_anywhere'))"), "false\n");
    EXPECT_EQ(run("disp(help())"), "true\n");
}

}  // namespace

