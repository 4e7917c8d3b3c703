// Definite integrals by Romberg's method: trapezoid sums on halved steps,
// each refined by one Richardson step (Simpson's rule), until two
// successive Simpson estimates agree. integral asks for the agreement on
// two successive levels, three Simpson estimates in a row, and for at
// least 65 points (phase 7): at its looser default tolerance the coarse
// estimates of an oscillating integrand can agree by chance, since the
// samples of a few points per period look like a slow, smooth function
// (cos(100x)^2 on [0, 1] sampled at 33 points gives 0.9112, not 0.4978).
// quad integrates a real function
// between real limits; integral integrates along the segment between two
// real or complex limits and accepts complex values.
//
// Both are re-entrant drivers: each function value is one scheduled call
// fun(x, p1, ...), and the state vector on top of the stack carries the
// iteration between entries.

#include <cmath>
#include <limits>

#include "builtins/io/fd.h"
#include "engine/options.h"
#include "numerics/drivers/reentrant.h"
#include "numerics/solver_builtins.h"

namespace zem {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSqrtEps = 1.4901161193847656e-08;  // 2^-26
constexpr int64_t kLastPhase = 13;
// integral's first phase that may end the iteration: 65 points.
constexpr int64_t kIntegralFirstExit = 7;

// quad's state vector.
enum QuadField : int64_t {
    qNargin, qPhase, qNew, qDone, qA, qB, qX, qSum, qT, qTPrev, qSPrev, qTol, qTrace, qFields
};

// integral's state vector (pairs are real, imaginary).
enum IntegralField : int64_t {
    iNargin, iPhase, iNew, iDone, iA, iAIm, iB, iBIm, iX, iXIm, iSum, iSumIm, iT, iTIm, iTPrev,
    iTPrevIm, iSPrev, iSPrevIm, iRelTol, iAbsTol, iDisplay,
    iHeld,  // the previous level's estimates agreed
    iFields
};

const OptionRecord kIntegralOptions[] = {
    {"AbsTol", kOptionNumber, 0, 1e-10},
    {"Display", kOptionLogical, 0, 0.0},
    {"RelTol", kOptionNumber, 0, 1e-6},
    {nullptr, kOptionEnd, 0, 0.0},
};

void tracePhase(EngineContext* ctx, double phase, double re, double im, bool complexValue) {
    setFdBuffering(ctx, 2, 1);
    traceText(ctx, "Phase ");
    traceNumber(ctx, phase);
    traceText(ctx, ": ");
    traceNumber(ctx, std::ldexp(1.0, int(phase) - 1) + 1.0);
    traceText(ctx, " points, y=");
    traceNumber(ctx, re);
    if (complexValue && im != 0.0) {
        traceText(ctx, im < 0.0 ? "-" : "+");
        traceNumber(ctx, std::fabs(im));
        const char unit[2] = {ctx->imaginaryUnit != 0 ? ctx->imaginaryUnit : 'j', '\0'};
        traceText(ctx, unit);
    }
    traceEnd(ctx);
    setFdBuffering(ctx, 2, 0);
}

// ---------------------------------------------------------------------------
// quad

int quadSchedule(EngineContext* ctx, const double* s) {
    if (int rc = pushRealScalar(ctx, s[qX])) return rc;
    return scheduleWithExtras(ctx, int64_t(s[qNargin]), 1, 1, 6);
}

int quadFirstEntry(EngineContext* ctx, int64_t nargin) {
    double a = 0.0;
    double b = 0.0;
    if (int rc = getRealScalar(ctx, nargin - 2, &a)) return rc;
    if (int rc = getRealScalar(ctx, nargin - 3, &b)) return rc;
    double tol = 0.0;
    double trace = 0.0;
    if (nargin >= 4) {
        if (int rc = getScalarOrDefault(ctx, nargin - 4, 0.0, &tol)) return rc;
    }
    if (nargin >= 5) {
        if (int rc = getScalarOrDefault(ctx, nargin - 5, 0.0, &trace)) return rc;
    }
    if (!(tol >= kSqrtEps)) tol = kSqrtEps;
    double* s = nullptr;
    if (int rc = pushStateVector(ctx, qFields, &s)) return rc;
    s[qNargin] = double(nargin);
    s[qPhase] = 1.0;
    s[qNew] = 2.0;
    s[qA] = a;
    s[qB] = b;
    s[qX] = a;
    s[qTPrev] = kInf;
    s[qTol] = tol;
    s[qTrace] = (trace != 0.0 || std::isnan(trace)) ? 1.0 : 0.0;
    return quadSchedule(ctx, s);
}

int quadReentry(EngineContext* ctx, int64_t results) {
    double v = 0.0;
    if (int rc = popScalarResult(ctx, results, false, &v, nullptr)) return rc;
    if (!std::isfinite(v)) return kErrNoConvergence;
    double* s = stateAt(ctx, 0);
    if (s == nullptr) return kErrIllegal;
    const double width = s[qB] - s[qA];
    const int64_t phase = int64_t(s[qPhase]);
    s[qSum] += v;
    s[qDone] += 1.0;
    if (s[qDone] < s[qNew]) {
        // The next point of the phase.
        s[qX] = phase == 1 ? s[qB] : s[qX] + width / s[qNew];
        return quadSchedule(ctx, s);
    }
    const double t = phase == 1 ? width * s[qSum] / 2.0
                                : (s[qTPrev] + width * s[qSum] / s[qNew]) / 2.0;
    const double simpson = (4.0 * t - s[qTPrev]) / 3.0;
    // quad's tolerance is at least the square root of eps, tight enough
    // that one agreement is taken as convergence (a second level would
    // double the points of every smooth integral).
    if (phase >= 4 && std::fabs(simpson - s[qSPrev]) <= s[qTol] * (std::fabs(s[qSPrev]) + 1e-6)) {
        const int64_t nargin = int64_t(s[qNargin]);
        dropValues(ctx, 0, nargin + 1);
        return pushRealScalar(ctx, simpson);
    }
    if (phase >= kLastPhase) return kErrNoConvergence;
    if (s[qTrace] != 0.0) tracePhase(ctx, double(phase), simpson, 0.0, false);
    s = stateAt(ctx, 0);
    s[qTPrev] = t;
    s[qSPrev] = simpson;
    s[qPhase] = double(phase + 1);
    s[qNew] = std::ldexp(1.0, int(phase) - 1);
    s[qDone] = 0.0;
    s[qSum] = 0.0;
    s[qX] = s[qA] + width * 0.5 / s[qNew];
    return quadSchedule(ctx, s);
}

// ---------------------------------------------------------------------------
// integral

int integralSchedule(EngineContext* ctx, const double* s) {
    if (int rc = pushComplexScalar(ctx, s[iX], s[iXIm])) return rc;
    return scheduleWithExtras(ctx, int64_t(s[iNargin]), 1, 1, 5);
}

int integralFirstEntry(EngineContext* ctx, int64_t nargin) {
    double ar = 0.0, ai = 0.0, br = 0.0, bi = 0.0;
    if (int rc = getComplexScalar(ctx, nargin - 2, &ar, &ai)) return rc;
    if (int rc = getComplexScalar(ctx, nargin - 3, &br, &bi)) return rc;
    // The options take argument 4 (an empty structure is added without any).
    if (int rc = collectDriverOptions(ctx, &nargin, 4, kIntegralOptions)) return rc;
    const int64_t optionDepth = nargin - 4;
    double absTol = 0.0, relTol = 0.0, display = 0.0;
    if (int rc = getOptionScalar(ctx, optionDepth, "AbsTol", kIntegralOptions, 1e-10, &absTol)) {
        return rc;
    }
    if (int rc = getOptionScalar(ctx, optionDepth, "RelTol", kIntegralOptions, 1e-6, &relTol)) {
        return rc;
    }
    if (int rc = getOptionScalar(ctx, optionDepth, "Display", kIntegralOptions, 0.0, &display)) {
        return rc;
    }
    if (absTol < 0.0) absTol = 0.0;
    if (relTol < 0.0) relTol = 0.0;
    if (absTol < 2.220446049250313e-14 && relTol < kSqrtEps) relTol = kSqrtEps;
    double* s = nullptr;
    if (int rc = pushStateVector(ctx, iFields, &s)) return rc;
    s[iNargin] = double(nargin);
    s[iPhase] = 1.0;
    s[iNew] = 2.0;
    s[iA] = ar;
    s[iAIm] = ai;
    s[iB] = br;
    s[iBIm] = bi;
    s[iX] = ar;
    s[iXIm] = ai;
    s[iTPrev] = kInf;
    s[iRelTol] = relTol;
    s[iAbsTol] = absTol;
    s[iDisplay] = (display != 0.0 || std::isnan(display)) ? 1.0 : 0.0;
    return integralSchedule(ctx, s);
}

int integralReentry(EngineContext* ctx, int64_t results) {
    double vr = 0.0, vi = 0.0;
    if (int rc = popScalarResult(ctx, results, true, &vr, &vi)) return rc;
    if (!std::isfinite(vr) || !std::isfinite(vi)) return kErrNoConvergence;
    double* s = stateAt(ctx, 0);
    if (s == nullptr) return kErrIllegal;
    const double wr = s[iB] - s[iA];
    const double wi = s[iBIm] - s[iAIm];
    const int64_t phase = int64_t(s[iPhase]);
    s[iSum] += vr;
    s[iSumIm] += vi;
    s[iDone] += 1.0;
    if (s[iDone] < s[iNew]) {
        if (phase == 1) {
            s[iX] = s[iB];
            s[iXIm] = s[iBIm];
        } else {
            s[iX] += wr / s[iNew];
            s[iXIm] += wi / s[iNew];
        }
        return integralSchedule(ctx, s);
    }
    // (b - a) * sum, then the trapezoid estimate.
    const double pr = wr * s[iSum] - wi * s[iSumIm];
    const double pi = wr * s[iSumIm] + wi * s[iSum];
    double tr = 0.0, ti = 0.0;
    if (phase == 1) {
        tr = pr / 2.0;
        ti = pi / 2.0;
    } else {
        tr = (s[iTPrev] + pr / s[iNew]) / 2.0;
        ti = (s[iTPrevIm] + pi / s[iNew]) / 2.0;
    }
    // T0 = +Inf: only its real part is infinite.
    const double sr = (4.0 * tr - s[iTPrev]) / 3.0;
    const double si = (4.0 * ti - s[iTPrevIm]) / 3.0;
    bool held = false;
    if (phase >= 3) {
        const double change = std::fabs(sr - s[iSPrev]) + std::fabs(si - s[iSPrevIm]);
        held = change <= s[iRelTol] * (std::fabs(s[iSPrev]) + std::fabs(s[iSPrevIm])) ||
               change <= s[iAbsTol];
    }
    if (phase >= kIntegralFirstExit && held && s[iHeld] != 0.0) {
        const int64_t nargin = int64_t(s[iNargin]);
        dropValues(ctx, 0, nargin + 1);
        return pushComplexScalar(ctx, sr, si);
    }
    if (phase >= kLastPhase) return kErrNoConvergence;
    if (s[iDisplay] != 0.0) tracePhase(ctx, double(phase), sr, si, true);
    s = stateAt(ctx, 0);
    s[iHeld] = held ? 1.0 : 0.0;
    s[iTPrev] = tr;
    s[iTPrevIm] = ti;
    s[iSPrev] = sr;
    s[iSPrevIm] = si;
    s[iPhase] = double(phase + 1);
    s[iNew] = std::ldexp(1.0, int(phase) - 1);
    s[iDone] = 0.0;
    s[iSum] = 0.0;
    s[iSumIm] = 0.0;
    s[iX] = s[iA] + wr * 0.5 / s[iNew];
    s[iXIm] = s[iAIm] + wi * 0.5 / s[iNew];
    return integralSchedule(ctx, s);
}

}  // namespace

int quadBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 0) return quadReentry(ctx, -1 - nargin);
    return quadFirstEntry(ctx, nargin);
}

int integralBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 0) return integralReentry(ctx, -1 - nargin);
    return integralFirstEntry(ctx, nargin);
}

}  // namespace zem
