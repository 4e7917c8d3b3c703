#pragma once
// Test helper for the expression compiler: compiles one normalised
// expression into an 8-byte-aligned buffer and lists the code (nops left
// out) as "op operands; op operands".

#include <cstring>
#include <string>
#include <vector>

#include "compiler/expr.h"
#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "engine/raise.h"
#include "tests/engine/interp_support.h"
#include "tests/support/disasm.h"

namespace zem_test {

struct ExprResult {
    int rc = 0;
    std::vector<int16_t> code;  // from the start of the expression's code
    int64_t produced = -99;
    int64_t reference = -99;
    int64_t position = 0;
};

struct ExprOptions {
    int64_t wanted = 1;
    int64_t flags = 0;
    std::vector<std::string> locals;
    int64_t library = 0;
    int64_t capacity = 4096;
    int64_t itemWords = 6 * 64;
    int64_t codeStart = 0;  // units already in the buffer
};

class ExprTest : public InterpTest {
protected:
    ExprResult compile(const std::string& text, const ExprOptions& o = ExprOptions()) {
        ExprResult r;
        std::vector<char> names(o.locals.size() * 32 + 1, 0);
        for (size_t k = 0; k < o.locals.size(); ++k) {
            std::memcpy(names.data() + k * 32, o.locals[k].data(),
                        o.locals[k].size() < 32 ? o.locals[k].size() : 32);
        }
        buffer_.assign(size_t(o.capacity + 16), int16_t(0x5A5A));
        int16_t* code = aligned();
        std::vector<zem::Word> items(size_t(o.itemWords > 0 ? o.itemWords : 1), 0);
        int64_t length = o.codeStart;
        int64_t position = 0;
        r.rc = zem::compileExpression(ctx, o.library, text.data(), &position, int64_t(text.size()),
                                      items.data(), o.itemWords, code, o.capacity, &length,
                                      o.wanted, names.data(), int64_t(o.locals.size()), &r.produced,
                                      &r.reference, o.flags);
        r.position = position;
        // Nothing is written past the capacity.
        for (int64_t k = o.capacity; k < o.capacity + 8; ++k) {
            EXPECT_EQ(code[k], int16_t(0x5A5A)) << "unit " << k << " written past the capacity";
        }
        if (length > o.codeStart) r.code.assign(code + o.codeStart, code + length);
        return r;
    }
    // The code as a listing without nops.
    static std::string listing(const std::vector<int16_t>& code) {
        std::string out;
        for (const std::string& line : disassembleLines(code)) {
            if (line == "nop") continue;
            if (!out.empty()) out += "; ";
            out += line;
        }
        return out;
    }
    std::string list(const std::string& text, const ExprOptions& o = ExprOptions()) {
        ExprResult r = compile(text, o);
        if (r.rc != 0) return "error " + std::to_string(r.rc);
        return listing(r.code);
    }
    int16_t* aligned() {
        auto address = reinterpret_cast<uintptr_t>(buffer_.data());
        return buffer_.data() + ((8 - (address & 7)) & 7) / 2;
    }
    // Compiles the expression (wanted 1), appends retexpr and runs it.
    int evaluate(const std::string& text, const ExprOptions& o = ExprOptions()) {
        ExprResult r = compile(text, o);
        if (r.rc != 0) return r.rc;
        std::vector<int16_t> code = r.code;
        code.push_back(zem::kOpRetexpr);
        // Code memory keeps double operands aligned: load() starts the code on
        // a multiple of 4 units of an 8-byte-aligned base.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx->codeBase) & 7, 0u);
        return run(code);
    }
    std::vector<int16_t> buffer_;
};

}  // namespace zem_test
