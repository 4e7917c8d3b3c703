// The OV-file compiler: declaration errors and their codes, the records it
// writes (keys, make handlers and their inputs, kept source), make cycles,
// libraries and scripts in place of OV files, and the generated _menuFlags.

#include <string>
#include <vector>

#include "figures/plot_memory.h"
#include "ov/plot_list.h"
#include "ov/undo_area.h"
#include "tests/ov/ovfile_fixture.h"

namespace {

using ov_test::OVFileTest;

TEST_F(OVFileTest, DeclarationErrors) {
    create();
    struct Case {
        const char* text;
        int code;
        int64_t line;
    } cases[] = {
        {"title \"\"\n", 10017, 1},
        {"title \"T\"\nfigure \"f\"\nmousedown disp(1)\nmousedown disp(2)\n", 10048, 4},
        {"mousedown disp(1)\n", 10049, 1},
        {"figure \"f\"\nmousedown 3 disp(1)\nmousedown 4 disp(2)\nmousedown disp(3)\nmouseup disp(4)\n", 0, 0},
        {"keydown \"ab\" disp(1)\n", 10021, 1},
        {"keydown disp(1)\nkeydown disp(2)\n", 10048, 2},
        {"title \"T\"\n\ntitle \"unterminated\n", 10022, 3},
        {"title T\n", 10020, 1},
        {"userinterface noplotchoice, bogus\n", 10015, 1},
        {"variable x\ninit y = 1\n", 10010, 2},
        {"variable x\ninit _x = 1\n", 10012, 2},
        {"variable x\ninit _title = 'a'\n", 0, 0},
        {"variable x\ninit (x = 1\n", 10031, 2},
        {"variable x\ninit [x] 1\n", 10033, 2},
        {"variable x\ninit x+1 = 2\n", 10037, 2},
        {"watch x disp(1)\n", 10038, 1},
        {"variable x\nwatch {x ; } disp(1)\n", 10040, 2},
        {"endmenu\n", 10050, 1},
        {"beginmenu \"a\"\nbeginmenu \"b\"\n", 10052, 2},
        {"beginmenu \"a\"\n", 10054, 2},
        {"menu \"a\" disp(1)\nbeginmenu \"b\"\nendmenu\n", 10056, 2},
        {"menu \"a\" disp(1)\nexport \"e\" disp(2)\nmenu \"b\" disp(3)\n", 10048, 3},
        {"version {@\ntext\n", 10019, 3},
        {"use\n", 10027, 1},
        {"define a 3\n", 10024, 1},
        {"init\n", 10026, 2},
        {"title \"T\"; functions\n", 10018, 1},
    };
    for (const Case& c : cases) {
        int64_t id = -1;
        const int64_t used = m()->declUsed;
        const int64_t instances = m()->instanceCount;
        const int rc = parse(c.text, &id);
        EXPECT_EQ(rc, c.code) << c.text;
        if (c.code != 0) {
            EXPECT_EQ(id, -1) << c.text;
            EXPECT_EQ(m()->declUsed, used) << c.text;
            EXPECT_EQ(m()->instanceCount, instances) << c.text;
            EXPECT_EQ(ctx()->errorLine, c.line) << c.text;
        }
    }
}

TEST_F(OVFileTest, AnErrorOnLineThreeIsReportedThere) {
    create();
    int64_t id = -1;
    ASSERT_EQ(parse("title \"T\"\n/* a\n comment */ figure \"\"\n", &id), 10017);
    EXPECT_STREQ(orv::errorMessage(m(), 10017), "Invalid empty string (line 3)");
}

TEST_F(OVFileTest, ArrowKeysAndElementIds) {
    create();
    int64_t id = -1;
    ASSERT_EQ(parse("define kCorner = 7\nkeydown \"up\" disp(1)\nfigure \"f\"\nmousedrag kCorner\n"
                    "  disp(2)\nmousedown 12 disp(3)\n", &id), 0);
    const int64_t key = firstOf(id, orv::kDeclKeyDown);
    ASSERT_GE(key, 0);
    const orv::DeclText t = orv::readDeclText(m(), key + 2);
    EXPECT_EQ(std::string(t.bytes, size_t(t.length)), "\xEF\x9C\x80");  // U+F700
    EXPECT_EQ(w()[firstOf(id, orv::kDeclMouseDrag) + 2], 7);
    EXPECT_EQ(w()[firstOf(id, orv::kDeclMouseDown) + 2], 12);
}

TEST_F(OVFileTest, InitialisedVariablesBecomeInitOrMakeHandlers) {
    create();
    int64_t id = -1;
    ASSERT_EQ(parse("variable x = 3\nvariable y = 2*x\n", &id), 0);
    const int64_t x = variableId("x"), y = variableId("y");
    ASSERT_GT(x, 108);
    const int64_t init = firstOf(id, orv::kDeclInit);
    const int64_t make = firstOf(id, orv::kDeclMake);
    ASSERT_GE(init, 0);
    ASSERT_GE(make, 0);
    const orv::HandlerPayload h = orv::readHandlerPayload(m(), make + 2);
    EXPECT_EQ(h.nout, 1);
    EXPECT_EQ(w()[h.outputs], y);
    ASSERT_EQ(h.nin, 1);
    EXPECT_EQ(w()[h.inputs], x);
    const orv::HandlerPayload i = orv::readHandlerPayload(m(), init + 2);
    EXPECT_EQ(i.nin, 0);
    EXPECT_EQ(w()[i.outputs], x);
    // The record's length covers the stored code value.
    EXPECT_GT(w()[make + 1], 2 + 2 + 1 + 1 + 4);
    EXPECT_EQ(kinds(id).back(), orv::kDeclKeptSource);
}

TEST_F(OVFileTest, MakeCyclesAreRefused) {
    create();
    int64_t id = -1;
    host.out.clear();
    ASSERT_EQ(parse("variables x y\nmake y = 2*x\nmake x = y + 1\n", &id), 10007);
    EXPECT_EQ(host.out, "Circular make dependence for the following variable(s):\nx\ny\n");
    EXPECT_EQ(ctx()->errorLine, 0);
    EXPECT_EQ(m()->instanceCount, 0);
    // A chain without a cycle passes.
    ASSERT_EQ(parse("variables a b c\nmake b = 2*a\nmake c = b + 1\n", &id), 0);
}

TEST_F(OVFileTest, MakeCyclesListTheirVariablesInDeclarationOrder) {
    create();
    struct Case {
        const char* text;
        int code;
        const char* listed;
    } cases[] = {
        // A variable made from itself.
        {"variables a b\nmake a = a + b\n", 10007, "a\n"},
        // Three in a ring, with a chain hanging off it that is no cycle.
        {"variables p q r s t\nmake q = p\nmake r = q\nmake p = r\nmake s = r\nmake t = s\n",
         10007, "p\nq\nr\n"},
        // Two separate cycles; the variables between them are in none.
        {"variables a b c d e\nmake b = a\nmake a = b\nmake c = b\nmake e = d + c\n"
         "make d = e\n",
         10007, "a\nb\nd\ne\n"},
        // A handler with several outputs closing a cycle through one of them.
        {"variables x y z\nmake [y, z] = deal(x, 1)\nmake x = z\n", 10007, "x\nz\n"},
        // A diamond is no cycle.
        {"variables a b c d\nmake b = a\nmake c = a\nmake d = b + c\n", 0, ""},
    };
    for (const Case& c : cases) {
        int64_t id = -1;
        host.out.clear();
        EXPECT_EQ(parse(c.text, &id), c.code) << c.text;
        const std::string head =
            c.code != 0 ? "Circular make dependence for the following variable(s):\n" : "";
        EXPECT_EQ(host.out, head + c.listed) << c.text;
    }
}

TEST_F(OVFileTest, ManyVariablesNeedNoSquareOfTheirCount) {
    // 20,000 variables: their make check once wanted 400 MB of data stack.
    create(256 << 20);
    std::string text = "variables";
    for (int k = 0; k < 20000; ++k) text += " v" + std::to_string(k);
    text += "\nmake v1 = v0 + 1\nmake v19999 = v1\n";
    int64_t id = -1;
    ASSERT_EQ(parse(text, &id), 0);
    int64_t count = 0;
    ASSERT_EQ(orv::undoVariableCount(orv::undoBufferOf(m()), id, &count), 0);
    EXPECT_GE(count, 20000);
    host.out.clear();
    EXPECT_EQ(parse(text + "make v0 = v19999\n", &id), 10007);
    EXPECT_EQ(host.out,
              "Circular make dependence for the following variable(s):\nv0\nv1\nv19999\n");
}

TEST_F(OVFileTest, LongNamesAndLibraries) {
    create();
    int64_t id = -1;
    // A name longer than a library name takes opens all the same, with a
    // library of its own (ov/ovfile.h instanceLibraryName).
    ASSERT_EQ(parse("variable x = 1\nfunctions {@\nfunction r = half(a)\nr = a/2;\n@}\n", &id,
                    "abcdefghijklmnopqrstuvwxyzabcd.ov"),
              0);
    host.out.clear();
    EXPECT_EQ(run("disp(half(8))"), 0);
    EXPECT_NE(host.out.find('4'), std::string::npos);
    ASSERT_EQ(parse("variable x = 1\nfunctions {@\nfunction r = twice(a)\nr = 2*a;\n@}\n", &id, "tw-o.ov"), 0);
    // The instance library is used by commands.
    host.out.clear();
    EXPECT_EQ(run("disp(twice(21) == 42)"), 0);
    const std::string yes = host.out;
    host.out.clear();
    EXPECT_EQ(run("disp(true)"), 0);
    EXPECT_EQ(yes, host.out);
    // A plain library: "function" without a block, no instance.
    const int64_t instances = m()->instanceCount;
    ASSERT_EQ(parse("function r = thrice(a)\nr = 3*a;\n", &id, "lib.ov"), 0);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(m()->instanceCount, instances);
    host.out.clear();
    EXPECT_EQ(run("disp(thrice(2) == 6)"), 0);
    EXPECT_EQ(host.out, yes);
}

TEST_F(OVFileTest, ScriptsAndTextsThatAreNeither) {
    create();
    int64_t id = -1;
    ASSERT_EQ(parse("x = 1.5;\ndisp(x)\n", &id, "s.ov"), 0);
    ASSERT_GE(id, 0);
    EXPECT_TRUE(orv::isScriptInstance(m(), id));
    EXPECT_EQ(kinds(id), std::vector<int64_t>{orv::kDeclScript});
    EXPECT_EQ(orv::findInstance(m(), id)->scriptFresh, 1);
    // Nothing of the script ran.
    host.out.clear();
    EXPECT_NE(run("disp(x)"), 0);
    // Neither an OV file nor ZEM: the compile error, no instance.
    const int64_t instances = m()->instanceCount;
    const int rc = parse("x = = 1\n", &id, "bad.ov");
    EXPECT_GT(rc, 0);
    EXPECT_LT(rc, 10000);
    EXPECT_EQ(m()->instanceCount, instances);
}

TEST_F(OVFileTest, KeptSourceWithoutCharsetLine) {
    create();
    int64_t id = -1;
    const std::string text = "% charset=utf-8\r\ntitle \"T\"\nfunctions {@\nfunction r = f1(a)\nr = a;\n@}\n";
    ASSERT_EQ(parse(text, &id), 0);
    const int64_t kept = firstOf(id, orv::kDeclKeptSource);
    ASSERT_GE(kept, 0);
    const orv::DeclText t = orv::readDeclText(m(), kept + 5);
    const std::string keptText(t.bytes, size_t(t.length));
    EXPECT_EQ(keptText, text.substr(17));
    const int64_t start = w()[kept + 2], length = w()[kept + 3];
    EXPECT_EQ(keptText.substr(size_t(start), size_t(length)), "\nfunction r = f1(a)\nr = a;\n");
    EXPECT_EQ(w()[kept + 4], 2);
    // Read by name: the kept source comes right after the header and path.
    host.files["named.ov"] = text;
    ASSERT_EQ(orv::parseOVFile(&host.memory, &id, "named.ov", -1, "/some/where", nullptr, 0, nullptr,
                               0, false), 0);
    EXPECT_EQ(kinds(id)[0], orv::kDeclPath);
    EXPECT_EQ(kinds(id)[1], orv::kDeclKeptSource);
}

TEST_F(OVFileTest, MenuFlagsRows) {
    create();
    int64_t id = -1;
    ASSERT_EQ(parse("variables a b\nmenu \"A\" _checkmark(a>0) a = 1\nmenu \"B\" :checkmark(b) b = 2\n"
                    "import \"I\" a = 3\n", &id), 0);
    // The text of _menuFlags is still in the free plot block it was built in.
    double* data = nullptr;
    int64_t bytes = 0;
    orv::largestFreePlotArea(orv::plotMemoryOf(m()), &data, &bytes);
    ASSERT_NE(data, nullptr);
    const char* text = reinterpret_cast<const char*>(data);
    EXPECT_EQ(std::string(text, 41), "function (_M,_I,_E)=_menuFlags(a,b,_xdata");
    const std::string body = ";_M=[1,(a>0)\n1,(b)];\n_I=[1];\n_E=[];\n";
    EXPECT_EQ(std::string(text + 4096, body.size()), body);
    // It runs: two rows of _M, one entry of _I, an empty _E.
    host.out.clear();
    EXPECT_EQ(run("disp(true)"), 0);
    const std::string yes = host.out;
    host.out.clear();
    EXPECT_EQ(run("[m, i, e] = _menuFlags(1, 0, 'text', []); "
                  "disp(isequal(m, [1 1; 1 0]) && isequal(i, 1) && isempty(e))"), 0);
    EXPECT_EQ(host.out, yes);
}

TEST_F(OVFileTest, LongMenuFlagsGrowTheBlock) {
    create(1 << 20);
    host.growth = 1 << 20;
    // Other instances take plot memory until its largest free block is
    // between 8200 and 20000 bytes.
    auto freePlot = [&] {
        double* data = nullptr;
        int64_t bytes = 0;
        orv::largestFreePlotArea(orv::plotMemoryOf(m()), &data, &bytes);
        return bytes;
    };
    while (freePlot() > 20000) {
        int64_t other = -1;
        ASSERT_EQ(orv::createInstance(&host.memory, &other), 0);
    }
    ASSERT_GE(freePlot(), 8200);
    std::string text = "variable a\n";
    // Blanks make the text long, not the code.
    const std::string condition = "1" + std::string(300, ' ');
    for (int k = 0; k < 60; ++k) {
        text += "menu \"E" + std::to_string(k) + "\" _enable(" + condition + ") a = " + std::to_string(k) + "\n";
    }
    const int64_t before = host.size;
    int64_t id = -1;
    ASSERT_EQ(load(text, &id), 0) << host.out;
    EXPECT_GT(host.size, before);
    EXPECT_EQ(host.out, "OV memory expanded to 2.0 MB\n");
    EXPECT_GE(id, 0);
}

}  // namespace
