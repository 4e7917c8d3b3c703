#pragma once
// A Lisp interpreter in a heap block with its output captured in a string.

#include <cstdlib>
#include <string>

#include "lisp/lisp.h"

namespace zem {

struct LispFixture {
    explicit LispFixture(size_t bytes = 1 << 20) : block(static_cast<uint8_t*>(std::malloc(bytes))), size(bytes) {
        status = setupLispMemory(s, block, size, lispMainBuiltinPage());
        s.output = [](const char* b, size_t n, void* d) { static_cast<std::string*>(d)->append(b, n); };
        s.outputData = &out;
    }
    ~LispFixture() { std::free(block); }
    LispFixture(const LispFixture&) = delete;
    LispFixture& operator=(const LispFixture&) = delete;

    // Reads a form into a holder cell linked from the global list and
    // prints it with prin1 semantics; an error gives "error N".
    std::string readPrint(const std::string& text, int64_t* position = nullptr) {
        int32_t holder;
        if (newCell(s, kRootGlobals, false, &holder)) return "no cell";
        int64_t p = 0;
        int st = readLispForm(s, text.data(), static_cast<int64_t>(text.size()), position ? position : &p, holder);
        if (st) return "error " + std::to_string(st);
        out.clear();
        printLispObject(s, holder, 0, 8, false, false);
        std::string r = out;
        out.clear();
        return r;
    }

    // Reads and evaluates every form of text; each value is echoed (depth 8
    // and an end of line), each error reported; stops at an error unless
    // goOn. Answers the captured output.
    std::string run(const std::string& text, bool goOn = false, int64_t maxSteps = 100000000) {
        out.clear();
        int64_t p = 0;
        for (;;) {
            int st = readLispForm(s, text.data(), static_cast<int64_t>(text.size()), &p, -1);
            if (st == kLispEndOfFile) break;
            if (st == 0) {
                int64_t steps = 0;
                do {
                    st = stepLispEval(s);
                } while (st == kLispContinue && ++steps < maxSteps);
                if (st == 0) printLispObject(s, -1, 0, 8, false, true);
            }
            if (st) {
                reportLispError(s, st);
                lastStatus = st;
                if (!goOn) break;
                if (st >= 4 && st <= 14) break;  // reader errors leave the position
            }
        }
        std::string r = out;
        out.clear();
        return r;
    }

    uint8_t* block;
    size_t size;
    LispState s;
    std::string out;
    int status = 0;
    int lastStatus = 0;
};

}  // namespace zem
