// Names, calls and indexing in expressions: resolution order, calls of
// inline, native and user functions, named arguments, references, fields,
// indexes, "end" inside indexes, function references and anonymous
// functions; the small lookups of the expression compiler.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/interp.h"
#include "tests/compiler/expr_support.h"

namespace {

using namespace zem_test;

// A generic-function hook that takes the names "ovvar" and "ovother".
int genericHook(zem::EngineContext*, const char* name, int64_t length, int64_t, int64_t mode,
                int64_t, int64_t, intptr_t) {
    // The name is judged only in mode 0. In other modes the hook answers 0 without looking at it.
    if (mode != 0) return 0;
    // The text is built from the pointer and the length, so the hook does not rely on a
    // terminating zero.
    const std::string text(name, size_t(length));
    // An answer of 0 takes the name. With 10010 the compiler goes on looking, which is why
    // "nosuch" still ends as an unknown function in GenericFunctionHook.
    return text == "ovvar" || text == "ovother" ? 0 : 10010;
}

// Gives the builtin records an address to hold. These tests compile calls and compare the code
// without running it, so the body does no work and pushes no result.
int nothing(zem::EngineContext*, int64_t, int64_t, intptr_t) { return 0; }

class ExprNames : public ExprTest {
protected:
    // The position in the list is the variable's slot number in the listings: x is 0, a 1, b 2, c
    // 3, i 4, s 5, n 6 and y 7. A name appended by a test becomes slot 8. Inserting a name earlier
    // would shift the numbers in the expected listings.
    ExprOptions locals() {
        ExprOptions o;
        o.locals = {"x", "a", "b", "c", "i", "s", "n", "y"};
        return o;
    }
    // Creates a function entry without compiled code, which is enough for calls to it to compile.
    int64_t defineUser(const char* name) {
        int64_t index = -1;
        EXPECT_EQ(zem::defineFunctionEntry(ctx, name, -1, nullptr, 0, 0, 0, 0, 0, 0, &index), 0);
        return index;
    }
    // Listings show field names, argument keys and call targets as interned numbers. Asking for
    // the number here keeps the expected texts free of fixed values.
    std::string id(const char* name) { return std::to_string(intern(name)); }
    // Registers a table and answers the global index of its first record.
    int64_t registerTable(zem::BuiltinRecord* table) {
        // The next free index is read before registering, because registration moves it on. The
        // records of the table take consecutive indexes from here.
        const int64_t first = nextGlobalIndex(0);
        EXPECT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
        return first;
    }
};

// Holds an expression and the exact listing expected for it. A failed compilation is listed as
// "error" with its code, so a mismatch shows the reason directly.
struct Golden {
    const char* text;
    const char* listing;
};

// An indexed variable starts from a reference, not a copy of its value. In getvarindfromref the
// first operand counts the indexes and the second is 1 when the first index is ":", which itself
// pushes nothing. The operands of getexprend are the values already pushed above the reference,
// the position of the index, and the number of indexes. So x(1,end) gives 1 2 2, x(:,end) gives 0
// 2 2, and x(2:end) gives 1 1 1.
TEST_F(ExprNames, VariablesReferencesAndIndexes) {
    const Golden cases[] = {
        {"x", "getvar 0"},
        {"x(i)", "pushvarrefget 0; getvar 4; getvarindfromref 1 0 1"},
        {"x(1,2)", "pushvarrefget 0; push1; pushrealint 2; getvarindfromref 2 0 1"},
        {"x(:)", "pushvarrefget 0; getvarindfromref 1 1 1"},
        {"x(:,2)", "pushvarrefget 0; pushrealint 2; getvarindfromref 2 1 1"},
        {"x{2}", "pushvarrefget 0; pushrealint 2; extractlistel 1 0; getvarfromref"},
        {"x()", "pushvarrefget 0; getvarfromref; feval 1 1"},
        {"(x)(2)", "getvar 0; pushrealint 2; extractmat 1 0 1"},
        {"x(2)+1", "pushvarrefget 0; pushrealint 2; getvarindfromref 1 0 1; push1; plus"},
        {"x(end)", "pushvarrefget 0; getexprend 0 1 1; getvarindfromref 1 0 1"},
        {"x(1,end)", "pushvarrefget 0; push1; getexprend 1 2 2; getvarindfromref 2 0 1"},
        {"x(:,end)", "pushvarrefget 0; getexprend 0 2 2; getvarindfromref 2 1 1"},
        {"x(end-1)",
         "pushvarrefget 0; getexprend 0 1 1; push1; minus; getvarindfromref 1 0 1"},
        {"x(2:end)",
         "pushvarrefget 0; pushrealint 2; getexprend 1 1 1; colon 2; getvarindfromref 1 0 1"},
        {"a(b,c(end))",
         "pushvarrefget 1; getvar 2; pushvarrefget 3; getexprend 0 1 1; getvarindfromref 1 0 1; "
         "getvarindfromref 2 0 1"},
        {"x(beginning)", "pushvarrefget 0; getexprbeg 0 1 1; getvarindfromref 1 0 1"},
        {"x(matrixrow,matrixcol)",
         "pushvarrefget 0; getexprmatrixrow 0 1 2; getexprmatrixcol 1 2 2; getvarindfromref 2 0 1"},
        {"x{end}", "pushvarrefget 0; getexprend 0 1 1; extractlistel 1 0; getvarfromref"},
    };
    for (const Golden& g : cases) EXPECT_EQ(list(g.text, locals()), g.listing) << g.text;
    ExprResult r = compile("x", locals());
    // The reference result is the slot of the variable the expression stands for. A computed value
    // such as x+1 has none and gives -1.
    EXPECT_EQ(r.reference, 0);
    r = compile("x+1", locals());
    EXPECT_EQ(r.reference, -1);
}

TEST_F(ExprNames, Fields) {
    const std::string a = id("a");
    const std::string b = id("b");
    // A fixed field name is an operand of the instruction, while s.(n) pushes the name as a value
    // and uses the forms ending in "ind". An index directly followed by a field becomes one
    // instruction, as in s(2).a. Parentheses turn s into a plain value, so (s).a has no reference
    // to read at the end.
    const struct {
        const char* text;
        std::string listing;
    } cases[] = {
        {"s.a", "pushvarrefget 5; -extractfield " + a + "; getvarfromref"},
        {"s.a.b", "pushvarrefget 5; -extractfield " + a + "; -extractfield " + b + "; getvarfromref"},
        {"s.a(3)", "pushvarrefget 5; -extractfield " + a + "; pushrealint 3; getvarindfromref 1 0 1"},
        {"s(2).a", "pushvarrefget 5; pushrealint 2; extractstructarrayel 1 0 " + a + "; getvarfromref"},
        {"s(2).a(3)", "pushvarrefget 5; pushrealint 2; extractstructarrayel 1 0 " + a +
                          "; pushrealint 3; getvarindfromref 1 0 1"},
        {"s.(n)", "pushvarrefget 5; getvar 6; extractindfield; getvarfromref"},
        {"s(2).(n)", "pushvarrefget 5; pushrealint 2; getvar 6; extractstructarrayelind 1 0; "
                     "getvarfromref"},
        {"(s).a", "getvar 5; -extractfield " + a},
    };
    for (const auto& g : cases) EXPECT_EQ(list(g.text, locals()), g.listing) << g.text;
}

TEST_F(ExprNames, AssignmentTargets) {
    ExprOptions o = locals();
    // With this flag the reference is opened for writing and the last step stores instead of
    // reading. The assigned value is not part of the compiled text, so no value is wanted.
    o.flags = zem::assignmentTarget;
    o.wanted = 0;
    ExprResult r = compile("x(2)", o);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(listing(r.code), "pushvarrefset 0; pushrealint 2; setvarindfromref 1 0");
    EXPECT_EQ(r.reference, 0);
    r = compile("s.a", o);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(listing(r.code), "pushvarrefset 5; -extractfield " + id("a") + "; setvarfromref");
    EXPECT_EQ(r.reference, 0);
    r = compile("x", o);
    // A bare name still compiles to a read even as a target. What identifies the target is the
    // slot returned in reference.
    EXPECT_EQ(listing(r.code), "getvar 0");
    EXPECT_EQ(r.reference, 0);
}

TEST_F(ExprNames, InlineBuiltinCalls) {
    // Builtins with a variable number of inputs carry the count as an operand, as in zeros 2.
    // Those with a choice of outputs carry that count too, as in max 2 1. A fixed builtin such as
    // sin needs neither, and pi compiles the same with or without empty parentheses.
    const Golden cases[] = {
        {"pi", "pushpi"},
        {"pi()", "pushpi"},
        {"pi+1", "pushpi; push1; plus"},
        {"sin(2)", "pushrealint 2; sin"},
        {"zeros(2,3)", "pushrealint 2; pushrealint 3; zeros 2"},
        {"sum(x,2)", "getvar 0; pushrealint 2; sum 2"},
        {"max(a,b)", "getvar 1; getvar 2; max 2 1"},
        {"size(x)", "getvar 0; size 1 1"},
        {"abs(x)", "getvar 0; abs"},
    };
    for (const Golden& g : cases) EXPECT_EQ(list(g.text, locals()), g.listing) << g.text;
    // A named argument comes before the local variable of the same name.
    EXPECT_EQ(list("struct(a=1)", locals()), "pushkey " + id("a") + "; push1; struct 2");
    ExprOptions o = locals();
    // The wanted count reaches the second operand of size, and produced must report the same
    // number to the caller.
    o.wanted = 2;
    ExprResult r = compile("size(x)", o);
    EXPECT_EQ(listing(r.code), "getvar 0; size 1 2");
    EXPECT_EQ(r.produced, 2);
    o.wanted = 0;
    o.flags = zem::statementLevel;
    // size gives at least one output; feval may give none.
    EXPECT_EQ(list("size(x)", o), "getvar 0; size 1 1");
    // Here -1 stands for any number of outputs, including none, which a statement can accept.
    EXPECT_EQ(list("feval(x)", o), "getvar 0; feval 1 -1");
}

TEST_F(ExprNames, CountErrors) {
    // sin takes exactly one input and gives one output, so two inputs, no input and two wanted
    // outputs each fail at compile time. The named argument is refused with an error of its own.
    ExprOptions o = locals();
    EXPECT_EQ(compile("sin(1,2)", o).rc, zem::kErrIncorrectNargin);
    EXPECT_EQ(compile("sin", o).rc, zem::kErrIncorrectNargin);
    EXPECT_EQ(compile("sin(x=1)", o).rc, zem::kErrNamedArg);
    o.wanted = 2;
    EXPECT_EQ(compile("sin(1)", o).rc, zem::kErrIncorrectNargout);
}

TEST_F(ExprNames, FreeListCalls) {
    ExprOptions o = locals();
    const std::string a = id("a");
    // s.a may yield several values, so the real argument count is known only at run time. The call
    // then goes through fevalfreelistargs with the function name pushed last; its 2 counts the
    // argument item and that name.
    EXPECT_EQ(list("numel(s.a)", o), "pushvarrefget 5; -extractfield " + a +
                                         "; getvarfromref; -pushstring \"numel\"; "
                                         "fevalfreelistargs 2 1");
    // Inside an addition s.a is an operand and no longer a free list, so the ordinary inline numel
    // is used.
    EXPECT_EQ(list("numel(1+s.a)", o),
              "push1; pushvarrefget 5; -extractfield " + a + "; getvarfromref; plus; numel");
    // feval gets its function from the list itself, so an empty matrix fills the place where the
    // name would be.
    EXPECT_EQ(list("feval(c{:})", o),
              "pushvarrefget 3; extractlistel 1 1; getvarfromref; pushemptya; fevalfreelistargs 2 1");
}

TEST_F(ExprNames, IsdefinedAndAssertions) {
    ExprOptions o = locals();
    // The operand is the slot of x. The variable is not read first, so the question can be asked
    // about one without a value.
    EXPECT_EQ(list("isdefined(x)", o), "isdefined 0");
    EXPECT_EQ(compile("isdefined(1)", o).rc, zem::kErrBadIsDefArg);
    EXPECT_EQ(compile("assert(x)", o).rc, zem::kErrIncorrectNargout);  // no value
    o.wanted = 0;
    EXPECT_EQ(list("assert(x)", o), "getvar 0; assert 1");
    // With assertions discarded the call must compile successfully to no code at all, where the
    // line above it gave two instructions.
    ctx->discardAssertions = 1;
    ExprResult r = compile("assert(x)", o);
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(r.code.empty());
    EXPECT_EQ(r.produced, 0);
}

TEST_F(ExprNames, IndexKeywordErrors) {
    // The index keywords need a surrounding index of a variable, so sin(end) is as misplaced as a
    // bare end. With two indexes matrixrow belongs in the first and matrixcol in the second. A
    // colon must be a whole index, so one with nothing after it is refused. The last case puts the
    // colon in position 17.
    const struct {
        const char* text;
        int code;
    } cases[] = {
        {"end", zem::kErrMisplacedEnd},           {"beginning", zem::kErrMisplacedBeginning},
        {"matrixrow", zem::kErrMisplacedMatrixrow}, {"matrixcol", zem::kErrMisplacedMatrixcol},
        {"sin(end)", zem::kErrMisplacedEnd},      {"x(matrixcol,1)", zem::kErrWrongIndex},
        {"x(1,matrixrow)", zem::kErrWrongIndex},  {":", zem::kErrUnexpectedColon},
        {"x(:", zem::kErrUnexpectedColon},        {"sin(:)", zem::kErrUnexpectedColon},
        {"x(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,:)", zem::kErrIndexOutOfRange},
    };
    for (const auto& e : cases) EXPECT_EQ(compile(e.text, locals()).rc, e.code) << e.text;
    // Fifteen numbers and a colon make sixteen indexes, the last position where a colon is
    // accepted.
    EXPECT_EQ(compile("x(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,:)", locals()).rc, 0);
}

TEST_F(ExprNames, UserFunctions) {
    const int64_t f = defineUser("f");
    // Calls to user functions name their target by interned name, not by the entry index in f. The
    // operands after it are the input and output counts.
    const std::string n = id("f");
    ExprOptions o = locals();
    EXPECT_EQ(list("f(1)", o), "push1; -call " + n + " 1 1");
    EXPECT_EQ(list("f()", o), "-call " + n + " 0 1");
    EXPECT_EQ(list("f+1", o), "-call " + n + " 0 1; push1; plus");
    // A named argument takes two stack values, key and value, so one such argument is counted as 2
    // inputs.
    EXPECT_EQ(list("f(a=1)", o), "pushkey " + id("a") + "; push1; -call " + n + " 2 1");
    // Compiling callers must not compile the called function: its entry is still pending after the
    // five calls above.
    EXPECT_EQ(zem::getFunctionEntry(ctx, f)->code, zem::kCodePending);
    // Wanting no value gives an output count of 0. With statementLevel added it becomes -1,
    // leaving the number open.
    o.wanted = 0;
    EXPECT_EQ(list("f", o), "-call " + n + " 0 0");
    o.flags = zem::statementLevel;
    EXPECT_EQ(list("f", o), "-call " + n + " 0 -1");
    EXPECT_EQ(list("f(2)", o), "pushrealint 2; -call " + n + " 1 -1");
    // The statement flag is still set here, yet an explicit wanted count wins: the call asks for 3
    // outputs and not -1.
    o.wanted = 3;
    ExprResult r = compile("f(2)", o);
    EXPECT_EQ(listing(r.code), "pushrealint 2; -call " + n + " 1 3");
    EXPECT_EQ(r.produced, 3);
}

TEST_F(ExprNames, ResolutionOrder) {
    // A local variable hides a builtin.
    ExprOptions o = locals();
    // The ninth local takes slot 8. Only this copy of the options has it, so the later steps,
    // which call locals() again, see sin as a function.
    o.locals.push_back("sin");
    EXPECT_EQ(list("sin", o), "getvar 8");
    // A native builtin hides the inline builtin of the same name.
    zem::BuiltinRecord table[2] = {zem::makeBuiltin("sin", &nothing, 1, 1, 1, 1, 1), zem::tableEnd()};
    // The definitions are added from the weaker to the stronger, because they stay in the context.
    // Defining the user function first would hide the native builtin and leave this step untested.
    const int64_t g = registerTable(table);
    EXPECT_EQ(list("sin(2)", locals()), "pushrealint 2; native " + std::to_string(g) + " 1 1");
    // A user function hides both.
    defineUser("sin");
    EXPECT_EQ(list("sin(2)", locals()), "pushrealint 2; -call " + id("sin") + " 1 1");
    // A user function named like an operator's function takes the operator over.
    defineUser("plus");
    EXPECT_EQ(list("1+2", locals()), "push1; pushrealint 2; -call " + id("plus") + " 2 1");
}

TEST_F(ExprNames, NativeCallCounts) {
    // After the function and its data value come the least and most inputs, then the least and
    // most outputs. So nat takes one or two inputs and gives at most one output, while many takes
    // 0 to 65 inputs and gives 0 to 64 outputs.
    zem::BuiltinRecord table[3] = {zem::makeBuiltin("nat", &nothing, 1, 1, 2, 0, 1),
                                   zem::makeBuiltin("many", &nothing, 1, 0, 65, 0, 64),
                                   zem::tableEnd()};
    const std::string g = std::to_string(registerTable(table));
    // This table was the last one registered and many is its last record, so its index is one
    // below the next free one.
    const std::string m = std::to_string(nextGlobalIndex(0) - 1);
    ExprOptions o = locals();
    EXPECT_EQ(list("nat(1)", o), "push1; native " + g + " 1 1");
    EXPECT_EQ(list("nat(1,2)+1", o), "push1; pushrealint 2; native " + g + " 2 1; push1; plus");
    // Three inputs and none both fall outside the range of one to two given in the record.
    EXPECT_EQ(compile("nat(1,2,3)", o).rc, zem::kErrIncorrectNargin);
    EXPECT_EQ(compile("nat", o).rc, zem::kErrIncorrectNargin);
    // The key and the value of the named argument count separately, giving 2 inputs for many.
    EXPECT_EQ(list("many(a=2)", o), "pushkey " + id("a") + "; pushrealint 2; native " + m + " 2 1");
    EXPECT_EQ(list("many", o), "native " + m + " 0 1");
    o.wanted = 0;
    o.flags = zem::statementLevel;
    EXPECT_EQ(list("many", o), "native " + m + " 0 -1");
    // The least output count of nat is 0, so a statement leaves the number open even though it can
    // give one output at most.
    EXPECT_EQ(list("nat(1)", o), "push1; native " + g + " 1 -1");
    // Counts the builtin cannot serve: a call by name, resolved at run time
    // with late binding, else a method of that name found in any class.
    o = locals();
    o.flags = zem::deferUnknownNames;
    EXPECT_EQ(list("nat(1,2,3)", o),
              "push1; pushrealint 2; pushrealint 3; -call " + id("nat") + " 3 1");
    int64_t method = -1;
    // The method is defined only after the deferred case, and the flag is then cleared, so the
    // next listing can come only from finding the method.
    ASSERT_EQ(zem::defineFunctionEntry(ctx, "nat", -1, "cls", -1, 0, 0, 0, 0, 0, &method), 0);
    o.flags = 0;
    EXPECT_EQ(list("nat(1,2,3)", o),
              "push1; pushrealint 2; pushrealint 3; -call " + id("nat") + " 3 1");
    // One input is a count the native builtin can serve, so it is still chosen although a method
    // of that name now exists.
    EXPECT_EQ(list("nat(1)", o), "push1; native " + g + " 1 1");
}

TEST_F(ExprNames, UnknownNames) {
    ExprOptions o = locals();
    EXPECT_EQ(compile("nosuch", o).rc, zem::kErrUnknownFun);
    char text[200];
    zem::getErrorMessageText(ctx, zem::kErrUnknownFun, 1, text, sizeof text, nullptr);
    EXPECT_NE(std::string(text).find("'nosuch'"), std::string::npos) << text;
    // Names may have up to 32 characters, so 33 is the shortest one that is too long. The message
    // must quote it whole, not cut to the limit.
    const std::string longName(33, 'n');
    EXPECT_EQ(compile(longName, o).rc, zem::kErrNameTooLong);
    zem::getErrorMessageText(ctx, zem::kErrNameTooLong, 1, text, sizeof text, nullptr);
    EXPECT_NE(std::string(text).find("'" + longName + "'"), std::string::npos) << text;
    EXPECT_EQ(compile("nosuch(1)", o).rc, zem::kErrUnknownFun);
    // With this flag the unknown name becomes a call by name, and the error is left to the time
    // the code runs.
    o.flags = zem::deferUnknownNames;
    ExprResult r = compile("nosuch(1)", o);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(listing(r.code), "push1; -call " + id("nosuch") + " 1 1");
}

TEST_F(ExprNames, GenericFunctionHook) {
    // The address passes through a plain function pointer type because the hook's signature
    // differs from HookFn. It may be called only after being cast back to its real type.
    zem::BuiltinRecord hook = zem::makeHook(
        "+genericFun0", reinterpret_cast<zem::HookFn>(reinterpret_cast<void (*)()>(&genericHook)));
    // The counts describe the call the compiler makes: the name as its one input and at most one
    // output. They match the 1 1 after the index in the listings below.
    hook.minNargin = 1;
    hook.maxNargin = 1;
    hook.minNargout = 0;
    hook.maxNargout = 1;
    zem::BuiltinRecord table[2] = {hook, zem::tableEnd()};
    const std::string g = std::to_string(registerTable(table));
    ExprOptions o = locals();
    EXPECT_EQ(list("ovvar+1", o), "-pushstring \"ovvar\"; native " + g + " 1 1; push1; plus");
    // The argument is not passed to the hook. The hook yields the value for the name, and the (2)
    // then indexes that value like any other matrix.
    EXPECT_EQ(list("ovvar(2)", o),
              "-pushstring \"ovvar\"; native " + g + " 1 1; pushrealint 2; extractmat 1 0 1");
    // A local variable comes first; names the hook does not take go on.
    o.locals.push_back("ovother");
    EXPECT_EQ(list("ovother", o), "getvar 8");
    EXPECT_EQ(compile("nosuch", o).rc, zem::kErrUnknownFun);
}

TEST_F(ExprNames, FunctionReferences) {
    ExprOptions o = locals();
    // A reference to a named function keeps the name as a string and is resolved by an instruction
    // at run time.
    EXPECT_EQ(list("@sin", o), "-pushstring \"sin\"; str2funincontext 0");
    o.library = 0;
    // The "@" must be followed by a name or a parameter list. A list has to hold plain names, be
    // closed, and be followed by a body; the last three cases each break one of these rules.
    EXPECT_EQ(compile("@", o).rc, zem::kErrBadFunRef);
    EXPECT_EQ(compile("@1", o).rc, zem::kErrBadFunRef);
    EXPECT_EQ(compile("@(x=1)y", o).rc, zem::kErrBadAnonFun);
    EXPECT_EQ(compile("@(x", o).rc, zem::kErrBadAnonFun);
    EXPECT_EQ(compile("@(x)", o).rc, zem::kErrBadAnonFun);
}

TEST_F(ExprNames, AnonymousFunctions) {
    ExprOptions o = locals();
    o.locals = {"x", "y", "a"};
    // The operand of inline counts what was pushed: the body text, each parameter name, one struct
    // of captured variables if there are any, and the flag if needed. For @(u,v)u*v+a*y that is 1
    // + 2 + 1 = 4, and struct 4 holds two name and value pairs. In the nested case z belongs to
    // the inner function and is not captured, but a is found through both levels.
    const Golden cases[] = {
        // y is captured; x is the parameter.
        {"@(x)x+y", "-pushstring \"x+y\"; -pushstring \"x\"; -pushstring \"y\"; getvar 1; struct 2; "
                    "inline 3"},
        {"@(x)x+1", "-pushstring \"x+1\"; -pushstring \"x\"; inline 2"},
        {"@()a", "-pushstring \"a\"; -pushstring \"a\"; getvar 2; struct 2; inline 2"},
        {"@(u,v)u*v+a*y",
         "-pushstring \"u*v+a*y\"; -pushstring \"u\"; -pushstring \"v\"; -pushstring \"a\"; "
         "getvar 2; -pushstring \"y\"; getvar 1; struct 4; inline 4"},
        // The body ends at the "," of the enclosing brackets.
        {"{@(x)x,2}", "-pushstring \"x\"; -pushstring \"x\"; inline 2; pushrealint 2; makelist 2"},
        {"@(x)sin(x)", "-pushstring \"sin(x)\"; -pushstring \"x\"; inline 2"},
        // An unknown function in the body is resolved when the function runs;
        // a call of any number of outputs adds a flag.
        {"@(x)g(x)", "-pushstring \"g(x)\"; -pushstring \"x\"; pushtrue 0; inline 3"},
        {"@(x)@(z)x+z+a",
         "-pushstring \"@(z)x+z+a\"; -pushstring \"x\"; -pushstring \"a\"; getvar 2; struct 2; "
         "inline 3"},
    };
    for (const Golden& g : cases) EXPECT_EQ(list(g.text, o), g.listing) << g.text;
}

TEST(ExprLookups, CountIndexArguments) {
    // The text starts just after the opening parenthesis, and only commas outside inner brackets
    // and strings count. Text without the closing parenthesis gives 1. A quote after a name is a
    // transpose, so the comma in a',b) counts, while one at the start of an operand opens a
    // string.
    const struct {
        const char* text;
        int64_t count;
    } cases[] = {
        {"a,b(c,d),'x,y')", 3}, {"a,b", 1},     {"1)", 1},          {")", 1},
        {"a',b)", 2},           {"'a)',b)", 2}, {"\"a,b\\\",\",c)", 2}, {"[1,2],{3,4})", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zem::countIndexArguments(c.text, int64_t(std::strlen(c.text))), c.count) << c.text;
    }
}

TEST(ExprLookups, FindLocalVariable) {
    // Each name has a fixed slot of 32 bytes padded with zeros. A name of 32 characters fills its
    // slot and has no terminating zero, so the search must stop at the slot's end.
    char names[3 * 32] = {};
    std::memcpy(names, "ab", 2);
    std::memcpy(names + 32, "abcdefghijklmnopqrstuvwxyz012345", 32);  // 32 characters
    std::memcpy(names + 64, "a", 1);
    int64_t length = 0;
    // The search reads the name at the start of the text itself, stops at "+", and returns its
    // length as well as the slot.
    EXPECT_EQ(zem::findLocalVariable(names, 3, "ab+1", 4, &length), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(zem::findLocalVariable(names, 3, "a", 1, &length), 2);
    // Whole names must match: "abc" is neither the slot "ab" nor the start of the long name.
    EXPECT_EQ(zem::findLocalVariable(names, 3, "abc", 3, &length), -1);
    EXPECT_EQ(zem::findLocalVariable(names, 3, "abcdefghijklmnopqrstuvwxyz012345", 32, &length), 1);
    EXPECT_EQ(length, 32);
    // The first 32 characters equal slot 1, but the name goes on, so it must not be taken for that
    // variable.
    EXPECT_EQ(zem::findLocalVariable(names, 3, "abcdefghijklmnopqrstuvwxyz0123456", 33, &length), -1);
}

TEST(ExprLookups, FindAnonymousParameter) {
    const char* text = "@(u,vw)@(z)q";
    // The third value of each item is the offset of its first parameter: u is at 2 and z at 9 in
    // the text.
    zem::ExpressionItem items[2] = {
        {11, zem::ItemKind::anonymousFunction, 2, 0, 0, 0},
        {11, zem::ItemKind::anonymousFunction, 9, 0, 0, 0},
    };
    int64_t length = 0;
    // The last argument is the item where the search starts, and it goes outward from there. From
    // item 1 the name vw is found in the enclosing function; found gives -2, not found -1.
    EXPECT_EQ(zem::findAnonymousParameter(items, 2, text, "vw+1", 4, &length, 1), -2);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(zem::findAnonymousParameter(items, 2, text, "z", 1, &length, 1), -2);
    // Starting at the outer item, the parameter of the inner function is out of sight.
    EXPECT_EQ(zem::findAnonymousParameter(items, 2, text, "z", 1, &length, 0), -1);
    EXPECT_EQ(zem::findAnonymousParameter(items, 2, text, "u", 1, &length, 0), -2);
    EXPECT_EQ(zem::findAnonymousParameter(items, 2, text, "v", 1, &length, 1), -1);
}

}  // namespace
