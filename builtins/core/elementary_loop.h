#pragma once
// The in-place element loop of the element-wise functions of doubles: the
// top value's real and imaginary parts, and a loop over real elements that
// makes the value complex the first time an element needs it.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

struct DoubleTarget {
    double* re = nullptr;
    double* im = nullptr;  // null for a real value
    int64_t count = 0;
};

// The top value as doubles; 47 for any other class.
inline int topDoubleTarget(EngineContext* ctx, DoubleTarget* t) {
    if (ctx->descriptorTop < 3) return kErrWrongType47;
    if (getDoubleArray(ctx, 0, nullptr, nullptr, &t->count, &t->re, &t->im) != 0) {
        return kErrWrongType47;
    }
    return 0;
}

// Runs fn(x, &re, &im) over the elements of the real value t; fn answers
// true when the element's result is complex, and the value is then made
// complex (earlier elements keeping a zero imaginary part). Stops with the
// error of makeTopComplex, the elements done so far staying computed.
template <typename Fn>
int forEachRealElement(EngineContext* ctx, DoubleTarget* t, Fn fn) {
    for (int64_t k = 0; k < t->count; ++k) {
        double re = 0;
        double im = 0;
        const bool complex = fn(t->re[k], &re, &im);
        if (complex && t->im == nullptr) {
            void* p = nullptr;
            if (int rc = makeTopComplex(ctx, &p)) return rc;
            t->im = static_cast<double*>(p);
        }
        t->re[k] = re;
        if (t->im) t->im[k] = complex ? im : 0.0;
    }
    return 0;
}

}  // namespace zem
