/*
 * Turns doubles into simple fractions through continued fractions and applies this to the array on
 * top of the engine stack. The builtin first strips the tolerance arguments so that the array ends
 * up at depth 0, then settles one tolerance for all elements and runs the expansion on each real
 * part. Results overwrite stack storage in place, so pointers into it are fetched only after the
 * steps that rearrange the stack.
 */
#include "builtins/io/rational.h"

#include <cmath>

#include "engine/raise.h"

namespace zem {

void rationalApproximation(double x, double tolerance, int64_t maxTerms, double* terms,
                           double* numerator, double* denominator) {
    if (x == 0 || !std::isfinite(x) || maxTerms < 1) {
        *numerator = std::isfinite(x) ? 0.0 : x;
        *denominator = 1.0;
        return;
    }
    // The sign is set aside because floor would round a negative value away from zero; it returns
    // on the numerator at the end.
    const double target = std::fabs(x);
    double c = target;
    int64_t count = 0;
    while (true) {
        const double a = std::floor(c);
        terms[count++] = a;
        // The fraction so far, from the innermost term outwards.
        double value = terms[count - 1];
        for (int64_t j = count - 2; j >= 0; --j) value = terms[j] + 1.0 / value;
        // The comparison is strict, so a tolerance of 0 or below never ends the loop; the term
        // limit or an exact expansion does. For x = 3.14159 and tolerance 0.01, term 3 misses by
        // 0.14, then 3 + 1/7 misses by about 0.0013 and stops.
        if (std::fabs(value - target) < tolerance || count >= maxTerms) break;
        const double rest = c - a;
        // An exact expansion (or one that left the finite range) ends here.
        if (!(rest > 0) || !std::isfinite(1.0 / rest)) break;
        c = 1.0 / rest;
    }
    double n = terms[count - 1];
    double d = 1.0;
    // Folds from the innermost term outwards, since t + 1/(n/d) equals (t*n + d)/n. Terms 3 and 7
    // start as 7/1 and become (7*3 + 1)/7 = 22/7.
    for (int64_t j = count - 2; j >= 0; --j) {
        const double next = n * terms[j] + d;
        d = n;
        n = next;
    }
    *numerator = x < 0 ? -n : n;
    *denominator = d;
}

int ratBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin < 0) return kErrIllegal;
    double tolerance = -1;
    bool haveTolerance = false;
    const int64_t tolDepth = findNamedArg(ctx, nargin, ctx->internedNames[kNameTol]);
    if (tolDepth >= 0) {
        int64_t rows = 0, columns = 0;
        double* re = nullptr;
        double* im = nullptr;
        if (int rc = getDoubleMatrix(ctx, tolDepth, &rows, &columns, &re, &im)) return rc;
        if (rows != 1 || columns != 1) return kErrNonScalarArg;
        if (im != nullptr && im[0] != 0) return kErrWrongType;
        tolerance = re[0];
        haveTolerance = true;
        // The named argument takes two stack slots, hence the matching change to nargin.
        dropValues(ctx, tolDepth, 2);
        nargin -= 2;
    }
    if (countNamedArgs(ctx, nargin) > 0) return kErrUnknownNamedArg;
    if (nargin > 2) return kErrTooManyArgin;
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin == 2) {
        double t = 0;
        if (int rc = getRealScalar(ctx, 0, &t)) return rc;
        // A positional tolerance replaces a named one when both are given.
        tolerance = t;
        haveTolerance = true;
        popValue(ctx);
    }
    if (int rc = convertToFloat(ctx, 0, 0, nullptr)) return rc;
    int64_t count = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = getDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im)) return rc;
    if (!haveTolerance) {
        double sum = 0;
        for (int64_t i = 0; i < count; ++i) sum += std::fabs(re[i]);
        // The default scales with the whole array: elements 1 and -3 give 4e-6 for both.
        tolerance = 1e-6 * sum;
    }
    if (freeDataWords(ctx) < kRatMaxTerms) return kErrDataOverflow;
    double terms[kRatMaxTerms];
    if (nargout < 2) {
        for (int64_t i = 0; i < count; ++i) {
            double n = 0, d = 1;
            rationalApproximation(re[i], tolerance, kRatMaxTerms, terms, &n, &d);
            re[i] = n / d;
        }
        return 0;
    }
    // Two results: the numerators on top, the denominators below.
    if (im != nullptr) {
        if (int rc = makeTopReal(ctx)) return rc;
    }
    // Both copies start with the input values, so each den[i] must be read before its denominator
    // overwrites it.
    if (int rc = duplicateValues(ctx, 0, 1)) return rc;
    double* den = nullptr;
    double* num = nullptr;
    if (int rc = getDoubleArray(ctx, 1, nullptr, nullptr, nullptr, &den, nullptr)) return rc;
    if (int rc = getDoubleArray(ctx, 0, nullptr, nullptr, nullptr, &num, nullptr)) return rc;
    for (int64_t i = 0; i < count; ++i) {
        double n = 0, d = 1;
        rationalApproximation(den[i], tolerance, kRatMaxTerms, terms, &n, &d);
        num[i] = n;
        den[i] = d;
    }
    return 0;
}

}  // namespace zem
