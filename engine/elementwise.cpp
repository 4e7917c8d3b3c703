/*
 * Puts the operands in order first, then picks the operation once and runs it through a loop
 * chosen by the two steps, so neither choice is repeated per element.
 */
#include "engine/elementwise.h"

namespace zem {

bool combineRealDoubles(char op, int64_t n, const double* x, int64_t sx, const double* y,
                        int64_t sy, double* out) {
    if (op == '\\') {
        const double* t = x;
        x = y;
        y = t;
        const int64_t ts = sx;
        sx = sy;
        sy = ts;
        op = '/';
    } else if ((op == '+' || op == '*') && sx == 0 && sy != 0) {
        const double* t = x;
        x = y;
        y = t;
        // Steps are 0 or 1, so the array now on the x side has step 1.
        sx = 1;
        sy = 0;
    }
    // The common shapes get loops of their own (which the compiler can
    // vectorise); each element is still x op y.
    auto run = [&](auto f) {
        if (sx == 1 && sy == 0) {
            const double b = y[0];
            for (int64_t i = 0; i < n; ++i) out[i] = f(x[i], b);
        } else if (sx == 1 && sy == 1) {
            for (int64_t i = 0; i < n; ++i) out[i] = f(x[i], y[i]);
        } else if (sx == 0 && sy == 1) {
            const double a = x[0];
            for (int64_t i = 0; i < n; ++i) out[i] = f(a, y[i]);
        } else {
            // With such steps only two scalars get here, and x[0] op y[0] fills out.
            for (int64_t i = 0; i < n; ++i) out[i] = f(x[i * sx], y[i * sy]);
        }
    };
    switch (op) {
    case '+': run([](double a, double b) { return a + b; }); return true;
    case '-': run([](double a, double b) { return a - b; }); return true;
    case '*': run([](double a, double b) { return a * b; }); return true;
    case '/': run([](double a, double b) { return a / b; }); return true;
    default: return false;
    }
}

}  // namespace zem
