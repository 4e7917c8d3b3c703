// Minimisation and root finding over functions written in ZEM: optimset,
// fminbnd (Brent's minimiser with bracketing), fzero (Brent's zero finder
// with bracket extension) and one Nelder-Mead simplex core serving
// fminsearch, fsolve, lsqnonlin, lsqcurvefit and fmincon.
//
// Every evaluation is a scheduled call fun(x, ..., p1, ...); the builtins
// are entered again with the result and keep their state in a state vector
// on top of the stack (with the simplex core's work matrices below it).

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/options.h"
#include "numerics/drivers/reentrant.h"
#include "numerics/solver_builtins.h"

namespace zem {

namespace {

constexpr double kEps = 2.220446049250313e-16;       // 2^-52
constexpr double kSqrtEps = 1.4901161193847656e-08;  // 2^-26
constexpr double kInf = std::numeric_limits<double>::infinity();

const OptionRecord kOptimOptions[] = {
    {"Display", kOptionLogical, 0, 0.0},
    {"MaxFunEvals", kOptionNumberOrEmpty, 0, 0.0},
    {"MaxIter", kOptionNumberOrEmpty, 0, 0.0},
    {"TolX", kOptionNumberOrEmpty, 0, 0.0},
    {nullptr, kOptionEnd, 0, 0.0},
};

struct CommonOptions {
    double tolX = 0.0;
    double maxIter = 0.0;
    double maxFunEvals = 0.0;
    bool display = false;
};

// Reads the four options of the structure at depth; NaN marks an option
// left empty.
int readOptimOptions(EngineContext* ctx, int64_t depth, CommonOptions* o) {
    const double none = std::nan("");
    if (int rc = getOptionScalar(ctx, depth, "TolX", kOptimOptions, none, &o->tolX)) return rc;
    if (int rc = getOptionScalar(ctx, depth, "MaxIter", kOptimOptions, none, &o->maxIter)) {
        return rc;
    }
    if (int rc = getOptionScalar(ctx, depth, "MaxFunEvals", kOptimOptions, none,
                                 &o->maxFunEvals)) {
        return rc;
    }
    uint8_t display = 0;
    if (int rc = getOptionBoolean(ctx, depth, "Display", kOptimOptions, 0, &display)) return rc;
    o->display = display != 0;
    return 0;
}

double orDefault(double v, double fallback) { return std::isnan(v) ? fallback : v; }

// Pushes [x, fval, exitflag] after dropping `count` values (the first
// output on top).
int finishScalar(EngineContext* ctx, int64_t count, int64_t nargout, double x, double fval,
                 bool exitflag) {
    dropValues(ctx, 0, count);
    if (nargout >= 3) {
        if (int rc = pushLogicalScalar(ctx, exitflag ? 1 : 0)) return rc;
    }
    if (nargout >= 2) {
        if (int rc = pushRealScalar(ctx, fval)) return rc;
    }
    return pushRealScalar(ctx, x);
}

// The start point or bracket of fminbnd and fzero (argument 2 at depth).
int readStart(EngineContext* ctx, int64_t depth, double* x1, double* x2, bool* bracket) {
    int64_t rows = 0;
    int64_t cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (getDoubleMatrix(ctx, depth, &rows, &cols, &re, &im) != 0) return kErrWrongType;
    const int64_t count = rows * cols;
    if (count != 1 && count != 2) return kErrBadSize;
    *x1 = re[0];
    *x2 = count == 2 ? re[1] : re[0];
    if (count == 2 && *x1 > *x2) return kErrBadArg;
    *bracket = count == 2 && *x1 != *x2;
    return 0;
}

// ---------------------------------------------------------------------------
// fminbnd

enum FminbndField : int64_t {
    bState, bNargin, bA, bB, bFa, bFb, bU, bV, bW, bX, bD, bE, bFx, bFv, bFw, bTolX, bMaxIter,
    bMaxFunEvals, bDisplay, bIter, bEvals,
    // Beyond the documented fields: the best point known while bracketing,
    // returned when a limit stops the search there.
    bBestX, bBestF, bFields
};

// A trace line when `on`: the text, then x.
void traceValue(EngineContext* ctx, bool on, const char* text, double x) {
    if (!on) return;
    traceText(ctx, text);
    traceNumber(ctx, x);
    traceEnd(ctx);
}

// A trace line: the text, then three numbers separated by commas.
void traceThree(EngineContext* ctx, const char* text, double a, double b, double c) {
    traceText(ctx, text);
    traceNumber(ctx, a);
    traceText(ctx, ",");
    traceNumber(ctx, b);
    traceText(ctx, ",");
    traceNumber(ctx, c);
    traceEnd(ctx);
}

// The first entry of fminbnd and fzero: the start point or bracket, the
// options after it, and a state vector of `fields` words pushed on the stack.
struct SearchStart {
    double x1 = 0.0, x2 = 0.0;
    bool bracket = false;
    CommonOptions o;
    double* s = nullptr;
};

int beginSearch(EngineContext* ctx, int64_t* nargin, int64_t fields, SearchStart* start) {
    if (int rc = readStart(ctx, *nargin - 2, &start->x1, &start->x2, &start->bracket)) return rc;
    if (int rc = collectDriverOptions(ctx, nargin, 3, kOptimOptions)) return rc;
    if (int rc = readOptimOptions(ctx, *nargin - 3, &start->o)) return rc;
    return pushStateVector(ctx, fields, &start->s);
}

enum FminbndState : int64_t {
    bsLow = 1, bsHigh = 2, bsMid = 3, bsStart = 4, bsStep = 5, bsExtend = 6, bsBrent = 7
};

// Which end an extension moved (bU holds the point being evaluated).
constexpr double kExtendedLow = 1.0;
constexpr double kExtendedHigh = 2.0;

int fminbndEvaluate(EngineContext* ctx, double* s, double point, FminbndState state,
                    int64_t nargout) {
    if (s[bEvals] > s[bMaxFunEvals]) {
        if (nargout < 3) return kErrNoConvergence;
        if (state == bsBrent) {
            return finishScalar(ctx, int64_t(s[bNargin]) + 1, nargout, s[bX], s[bFx], false);
        }
        return finishScalar(ctx, int64_t(s[bNargin]) + 1, nargout, s[bBestX], s[bBestF], false);
    }
    s[bEvals] += 1.0;
    s[bState] = double(state);
    s[bU] = point;
    if (int rc = pushRealScalar(ctx, point)) return rc;
    return scheduleWithExtras(ctx, int64_t(s[bNargin]), 1, 1, 4);
}

// The trace of a step of the Brent loop: text, then a, v, b.
void traceBrent(EngineContext* ctx, const char* text, const double* s) {
    traceThree(ctx, text, s[bA], s[bV], s[bB]);
}

// Step 4 of Brent's minimiser: the end test, then the next trial point.
int fminbndBrentStep(EngineContext* ctx, double* s, int64_t nargout) {
    const double mid = (s[bA] + s[bB]) / 2.0;
    const double tol1 = std::fabs(s[bX]) * s[bTolX] + 1e-20;
    if (std::fabs(s[bX] - mid) <= 2.0 * tol1 - (s[bB] - s[bA]) / 2.0) {
        return finishScalar(ctx, int64_t(s[bNargin]) + 1, nargout, s[bX], s[bFx], true);
    }
    s[bIter] += 1.0;
    if (s[bIter] > s[bMaxIter]) {
        if (nargout < 3) return kErrNoConvergence;
        return finishScalar(ctx, int64_t(s[bNargin]) + 1, nargout, s[bX], s[bFx], false);
    }
    const double x = s[bX];
    bool golden = true;
    if (std::fabs(s[bE]) > tol1) {
        double r = (x - s[bW]) * (s[bFx] - s[bFv]);
        double q = (x - s[bV]) * (s[bFx] - s[bFw]);
        double p = (x - s[bV]) * q - (x - s[bW]) * r;
        q = 2.0 * (q - r);
        if (q > 0.0) p = -p;
        q = std::fabs(q);
        const double eOld = s[bE];
        s[bE] = s[bD];
        if (std::fabs(p) < std::fabs(0.5 * q * eOld) && p > q * (s[bA] - x) &&
            p < q * (s[bB] - x)) {
            s[bD] = p / q;
            const double u = x + s[bD];
            if (u - s[bA] < 2.0 * tol1 || s[bB] - u < 2.0 * tol1) {
                s[bD] = x <= mid ? tol1 : -tol1;
            }
            golden = false;
            if (s[bDisplay] != 0.0) traceBrent(ctx, "Parabolic fit: ", s);
        }
    }
    if (golden) {
        s[bE] = (x >= mid ? s[bA] : s[bB]) - x;
        s[bD] = 0.381966 * s[bE];
        if (s[bDisplay] != 0.0) traceBrent(ctx, "Golden section: ", s);
    }
    double d = s[bD];
    if (std::fabs(d) < tol1) d = d < 0.0 ? -tol1 : tol1;
    return fminbndEvaluate(ctx, s, x + d, bsBrent, nargout);
}

// A bracket a < m < b with f(m) below both ends: the Brent loop starts.
int fminbndStartBrent(EngineContext* ctx, double* s, double m, double fm, int64_t nargout) {
    if (s[bDisplay] != 0.0) traceThree(ctx, "Initial bracketing: ", s[bA], m, s[bB]);
    s[bX] = s[bW] = s[bV] = m;
    s[bFx] = s[bFw] = s[bFv] = fm;
    s[bD] = s[bE] = 0.0;
    return fminbndBrentStep(ctx, s, nargout);
}

// One extension of the bracket found from a start point.
int fminbndExtend(EngineContext* ctx, double* s, int64_t nargout) {
    // The best point known is the lower end before the step.
    s[bBestX] = s[bA];
    s[bBestF] = s[bFa];
    const double width = s[bB] - s[bA];
    double end = 0.0;
    if (s[bFb] > s[bFa]) {
        s[bV] = s[bA];
        s[bFv] = s[bFa];
        end = s[bA] - 1.618034 * width;
        s[bW] = kExtendedLow;
    } else {
        s[bV] = s[bB];
        s[bFv] = s[bFb];
        end = s[bB] + 1.618034 * width;
        s[bW] = kExtendedHigh;
    }
    traceValue(ctx, s[bDisplay] != 0.0, "Extending bracketing to ", end);
    return fminbndEvaluate(ctx, s, end, bsExtend, nargout);
}

// While probing the middle of a bracket [a, b].
int fminbndProbeMiddle(EngineContext* ctx, double* s, double fm, int64_t nargout) {
    double m = s[bV];
    if (fm < s[bFa] && fm < s[bFb]) return fminbndStartBrent(ctx, s, m, fm, nargout);
    const double better = s[bFa] < s[bFb] ? s[bA] : s[bB];
    m = (better + m) / 2.0;
    const double near = s[bTolX] * 0.001;
    if (std::fabs(m - s[bA]) < near || std::fabs(s[bB] - m) < near) {
        const double x = s[bFb] > s[bFa] ? s[bA] : s[bB];
        return finishScalar(ctx, int64_t(s[bNargin]) + 1, nargout, x, std::fmin(s[bFa], s[bFb]),
                            true);
    }
    s[bV] = m;
    traceValue(ctx, s[bDisplay] != 0.0, "Checking ", m);
    return fminbndEvaluate(ctx, s, m, bsMid, nargout);
}

int fminbndFirstEntry(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    SearchStart start;
    if (int rc = beginSearch(ctx, &nargin, bFields, &start)) return rc;
    const double x1 = start.x1, x2 = start.x2;
    const bool bracket = start.bracket;
    const CommonOptions& o = start.o;
    double* s = start.s;
    s[bNargin] = double(nargin);
    s[bTolX] = std::fmax(orDefault(o.tolX, kSqrtEps), kSqrtEps);
    s[bMaxIter] = orDefault(o.maxIter, 500.0);
    s[bMaxFunEvals] = orDefault(o.maxFunEvals, 1000.0);
    s[bDisplay] = o.display ? 1.0 : 0.0;
    s[bA] = x1;
    s[bB] = x2;
    s[bBestX] = x1;
    s[bBestF] = kInf;
    return fminbndEvaluate(ctx, s, x1, bracket ? bsLow : bsStart, nargout);
}

int fminbndReentry(EngineContext* ctx, int64_t results, int64_t nargout) {
    double f = 0.0;
    if (int rc = popScalarResult(ctx, results, false, &f, nullptr)) return rc;
    double* s = stateAt(ctx, 0);
    if (s == nullptr) return kErrIllegal;
    const auto state = FminbndState(int64_t(s[bState]));
    if (!std::isfinite(f)) {
        if (state == bsExtend && f == -kInf && nargout >= 3) {
            return finishScalar(ctx, int64_t(s[bNargin]) + 1, nargout, s[bU], f, false);
        }
        return kErrNoConvergence;
    }
    switch (state) {
        case bsLow:
            s[bFa] = f;
            s[bBestX] = s[bA];
            s[bBestF] = f;
            traceValue(ctx, s[bDisplay] != 0.0, "Calculating f(xmin)=", f);
            return fminbndEvaluate(ctx, s, s[bB], bsHigh, nargout);
        case bsHigh:
            s[bFb] = f;
            if (f < s[bBestF]) {
                s[bBestX] = s[bB];
                s[bBestF] = f;
            }
            traceValue(ctx, s[bDisplay] != 0.0, "Calculating f(xmax)=", f);
            s[bV] = (s[bA] + s[bB]) / 2.0;
            return fminbndEvaluate(ctx, s, s[bV], bsMid, nargout);
        case bsMid:
            return fminbndProbeMiddle(ctx, s, f, nargout);
        case bsStart: {
            s[bFa] = f;
            s[bBestX] = s[bA];
            s[bBestF] = f;
            s[bB] = s[bA] + 0.001 * std::fmax(std::fabs(s[bA]), 1.0);
            traceValue(ctx, s[bDisplay] != 0.0, "Calculating f(x0)=", f);
            return fminbndEvaluate(ctx, s, s[bB], bsStep, nargout);
        }
        case bsStep:
            s[bFb] = f;
            return fminbndExtend(ctx, s, nargout);
        case bsExtend:
            if (s[bW] == kExtendedLow) {
                s[bA] = s[bU];
                s[bFa] = f;
            } else {
                s[bB] = s[bU];
                s[bFb] = f;
            }
            if (s[bFv] < s[bFa] && s[bFv] < s[bFb]) {
                return fminbndStartBrent(ctx, s, s[bV], s[bFv], nargout);
            }
            return fminbndExtend(ctx, s, nargout);
        case bsBrent: {
            const double u = s[bU];
            const double x = s[bX];
            if (f <= s[bFx]) {
                if (u >= x) {
                    s[bA] = x;
                } else {
                    s[bB] = x;
                }
                s[bV] = s[bW];
                s[bFv] = s[bFw];
                s[bW] = x;
                s[bFw] = s[bFx];
                s[bX] = u;
                s[bFx] = f;
            } else {
                if (u < x) {
                    s[bA] = u;
                } else {
                    s[bB] = u;
                }
                if (f <= s[bFw] || s[bW] == x) {
                    s[bV] = s[bW];
                    s[bFv] = s[bFw];
                    s[bW] = u;
                    s[bFw] = f;
                } else if (f <= s[bFv] || s[bV] == x || s[bV] == s[bW]) {
                    s[bV] = u;
                    s[bFv] = f;
                }
            }
            return fminbndBrentStep(ctx, s, nargout);
        }
    }
    return kErrIllegal;
}

// ---------------------------------------------------------------------------
// fzero

enum FzeroField : int64_t {
    zState, zNargin, zA, zB, zC, zFa, zFb, zFc, zD, zE, zTolX, zMaxIter, zMaxFunEvals, zDisplay,
    // Beyond the documented fields: the counts that the limits apply to.
    zIter, zEvals, zFields
};

enum FzeroState : int64_t { zsLow = 1, zsHigh = 2, zsFirst = 3, zsSecond = 4, zsLoop = 5 };

int fzeroEvaluate(EngineContext* ctx, double* s, double point, FzeroState state) {
    if (!std::isfinite(point)) return kErrNoConvergence;
    if (s[zEvals] >= s[zMaxFunEvals]) return kErrNoConvergence;
    s[zEvals] += 1.0;
    s[zState] = double(state);
    if (int rc = pushRealScalar(ctx, point)) return rc;
    return scheduleWithExtras(ctx, int64_t(s[zNargin]), 1, 1, 4);
}

int fzeroDone(EngineContext* ctx, const double* s, double x) {
    dropValues(ctx, 0, int64_t(s[zNargin]) + 1);
    return pushRealScalar(ctx, x);
}

void traceLine(EngineContext* ctx, const double* s, const char* text) {
    if (s[zDisplay] == 0.0) return;
    traceText(ctx, text);
    traceEnd(ctx);
}

void traceLineNumber(EngineContext* ctx, const double* s, const char* text, double x) {
    traceValue(ctx, s[zDisplay] != 0.0, text, x);
}

bool sameStrictSign(double x, double y) { return (x > 0.0 && y > 0.0) || (x < 0.0 && y < 0.0); }

// The loop of Brent's zero finder, with the latest value f(b) stored.
int fzeroLoop(EngineContext* ctx, double* s) {
    if (sameStrictSign(s[zFb], s[zFc])) {
        s[zC] = s[zA];
        s[zFc] = s[zFa];
        s[zD] = s[zE] = s[zB] - s[zA];
    }
    if (std::fabs(s[zFc]) < std::fabs(s[zFb])) {
        s[zA] = s[zB];
        s[zB] = s[zC];
        s[zC] = s[zA];
        s[zFa] = s[zFb];
        s[zFb] = s[zFc];
        s[zFc] = s[zFa];
    }
    const double tol1 = 2.0 * s[zTolX] * (std::fabs(s[zB]) + 1.0);
    const double m = (s[zC] - s[zB]) / 2.0;
    if (std::fabs(m) <= tol1 || s[zFb] == 0.0) return fzeroDone(ctx, s, s[zB]);
    s[zIter] += 1.0;
    if (s[zIter] > s[zMaxIter]) return kErrNoConvergence;
    const char* text = "Bisection ";
    if (std::fabs(s[zE]) >= tol1 && std::fabs(s[zFa]) > std::fabs(s[zFb])) {
        const double sv = s[zFb] / s[zFa];
        double p = 0.0;
        double q = 0.0;
        if (s[zA] == s[zC]) {
            p = 2.0 * m * sv;
            q = 1.0 - sv;
        } else {
            const double qq = s[zFa] / s[zFc];
            const double r = s[zFb] / s[zFc];
            p = sv * (2.0 * m * qq * (qq - r) - (s[zB] - s[zA]) * (r - 1.0));
            q = (qq - 1.0) * (r - 1.0) * (sv - 1.0);
        }
        if (p > 0.0) q = -q;
        p = std::fabs(p);
        if (2.0 * p < 3.0 * m * q - std::fabs(tol1 * q) && 2.0 * p < std::fabs(s[zE] * q)) {
            s[zE] = s[zD];
            s[zD] = p / q;
            text = "Inverse quadratic interpolation ";
        } else {
            s[zD] = s[zE] = m;
        }
    } else {
        s[zD] = s[zE] = m;
    }
    s[zA] = s[zB];
    s[zFa] = s[zFb];
    if (std::fabs(s[zD]) > tol1) {
        s[zB] += s[zD];
    } else {
        s[zB] += m > 0.0 ? tol1 : -tol1;
    }
    if (s[zDisplay] != 0.0) traceThree(ctx, text, s[zA], s[zB], s[zC]);
    return fzeroEvaluate(ctx, s, s[zB], zsLoop);
}

int fzeroFirstEntry(EngineContext* ctx, int64_t nargin) {
    SearchStart start;
    if (int rc = beginSearch(ctx, &nargin, zFields, &start)) return rc;
    const double x1 = start.x1, x2 = start.x2;
    const bool bracket = start.bracket;
    const CommonOptions& o = start.o;
    double* s = start.s;
    s[zNargin] = double(nargin);
    s[zTolX] = std::fmax(orDefault(o.tolX, kEps), kEps);
    // Limits apply only when given.
    s[zMaxIter] = orDefault(o.maxIter, kInf);
    s[zMaxFunEvals] = orDefault(o.maxFunEvals, kInf);
    s[zDisplay] = o.display ? 1.0 : 0.0;
    if (bracket) {
        s[zA] = x1;
        s[zC] = x2;
        traceLine(ctx, s, "Checking lower bound");
        return fzeroEvaluate(ctx, s, x1, zsFirst);
    }
    const double x0 = x1;
    if (std::fabs(x0) < 1e-9) {
        s[zA] = -0.02;
        s[zC] = 0.02;
    } else {
        s[zA] = x0 - std::fabs(x0) / 50.0;
        s[zC] = x0 + std::fabs(x0) / 50.0;
    }
    s[zFc] = 0.0;
    traceLine(ctx, s, "Extending");
    return fzeroEvaluate(ctx, s, s[zA], zsLow);
}

int fzeroReentry(EngineContext* ctx, int64_t results) {
    double f = 0.0;
    if (int rc = popScalarResult(ctx, results, false, &f, nullptr)) return rc;
    if (!std::isfinite(f)) return kErrNoConvergence;
    double* s = stateAt(ctx, 0);
    if (s == nullptr) return kErrIllegal;
    switch (FzeroState(int64_t(s[zState]))) {
        case zsLow:
            s[zFa] = f;
            if (f == 0.0) return fzeroDone(ctx, s, s[zA]);
            if (s[zFa] * s[zFc] >= 0.0) {
                s[zC] = s[zC] + 0.4142 * (s[zC] - s[zA]);
                traceLineNumber(ctx, s, "Extending upper limit ->", s[zC]);
                return fzeroEvaluate(ctx, s, s[zC], zsHigh);
            }
            break;
        case zsHigh:
            s[zFc] = f;
            if (f == 0.0) return fzeroDone(ctx, s, s[zC]);
            if (s[zFc] * s[zFa] >= 0.0) {
                s[zA] = s[zA] - 0.4142 * (s[zC] - s[zA]);
                traceLineNumber(ctx, s, "Extending lower limit ->", s[zA]);
                return fzeroEvaluate(ctx, s, s[zA], zsLow);
            }
            break;
        case zsFirst:
            s[zFa] = f;
            if (f == 0.0) return fzeroDone(ctx, s, s[zA]);
            traceLine(ctx, s, "Checking upper bound");
            return fzeroEvaluate(ctx, s, s[zC], zsSecond);
        case zsSecond:
            s[zFc] = f;
            if (f == 0.0) return fzeroDone(ctx, s, s[zC]);
            if (s[zFa] * s[zFc] >= 0.0) return kErrNoConvergence;
            break;
        case zsLoop:
            s[zFb] = f;
            return fzeroLoop(ctx, s);
    }
    // A change of sign between a and c: b = c and the loop starts.
    s[zB] = s[zC];
    s[zFb] = s[zFc];
    return fzeroLoop(ctx, s);
}

// ---------------------------------------------------------------------------
// The simplex core

enum SimplexField : int64_t {
    sState, sNargin, sIndex, sKept, sRows, sCols, sTolX, sDisplay, sMaxIter, sMaxFunEvals, sIter,
    sEvals, sPenalty, sWeight, sFields,
    // fmincon's restarts, after the documented fields: the number of
    // restarts, how many runs in a row found nothing better, whether the
    // incumbent (the best point known) is set, whether its function value
    // is still to come (from the first vertex of a restart), that value
    // (without the penalty), then its n coordinates.
    sRestarts = sFields, sFruitless, sIncumbentSet, sIncumbentPending, sIncumbentValue, sIncumbent,
    sPenaltyFields
};

enum SimplexState : int64_t {
    ssInitial = 1, ssReflect = 2, ssExpand = 3, ssContract = 4, ssShrink = 5
};

// Depths of the work values between entries: the state vector on top, then
// the last residual (or []), the direction, the centroid, the costs and
// the simplex.
constexpr int64_t kDepthResidual = 1;
constexpr int64_t kDepthDirection = 2;
constexpr int64_t kDepthCentroid = 3;
constexpr int64_t kDepthCosts = 4;
constexpr int64_t kDepthSimplex = 5;
constexpr int64_t kSimplexAbove = 6;

enum class CostKind { kScalar, kSumOfSquares, kCurveFit, kRealScalarPenalty };

struct OptimDescriptor {
    int64_t fixedArgs;       // the extra arguments follow the argument after them
    int64_t optionsAt;       // 0: no options argument
    bool residualOutput;     // fval is the function's last result
    bool smallResidualExit;  // the exit flag also asks for a small residual
    CostKind cost;
    bool pushCurveFitData;   // xdata follows x in every call
    bool penalty;            // fmincon's constraint penalty
    bool unsupported;        // the form answers 1000 after reading its options
};

OptimDescriptor descriptorFor(intptr_t kind, int64_t nargin) {
    switch (kind) {
        case 's':
            return {2, 3, true, true, CostKind::kSumOfSquares, false, false, false};
        case 'l':
            return {2, 3, true, false, CostKind::kSumOfSquares, false, false, false};
        case 'c':
            return {4, 5, false, false, CostKind::kCurveFit, true, false, false};
        case 'o':
            if (nargin >= 9) {
                return {9, 10, false, false, CostKind::kRealScalarPenalty, false, false, true};
            }
            return {8, 0, false, false, CostKind::kRealScalarPenalty, false, true, false};
        default:
            return {2, 3, false, false, CostKind::kScalar, false, false, false};
    }
}

struct SimplexView {
    double* s = nullptr;
    double* simplex = nullptr;  // n rows, n + 1 columns: column j is vertex j
    double* costs = nullptr;
    double* centroid = nullptr;
    double* direction = nullptr;
    int64_t n = 0;
    double& at(int64_t coordinate, int64_t vertex) { return simplex[coordinate * (n + 1) + vertex]; }
};

SimplexView viewSimplex(EngineContext* ctx) {
    SimplexView v;
    v.s = stateAt(ctx, 0);
    v.direction = stateAt(ctx, kDepthDirection);
    v.centroid = stateAt(ctx, kDepthCentroid);
    v.costs = stateAt(ctx, kDepthCosts);
    v.simplex = stateAt(ctx, kDepthSimplex);
    v.n = int64_t(v.s[sRows] * v.s[sCols]);
    return v;
}

// The point of a state: a vertex, or centroid + t * direction.
void pointOf(SimplexView& v, int64_t state, int64_t index, double* out) {
    double t = 0.0;
    switch (state) {
        case ssReflect: t = -1.0; break;
        case ssExpand: t = -2.0; break;
        case ssContract: t = 0.5; break;
        default:
            for (int64_t k = 0; k < v.n; ++k) out[k] = v.at(k, index);
            return;
    }
    for (int64_t k = 0; k < v.n; ++k) out[k] = v.centroid[k] + t * v.direction[k];
}

// A real double matrix argument of fmincon at 1-based position `arg`, or
// null when it is absent or empty.
int constraintArg(EngineContext* ctx, int64_t nargin, int64_t above, int64_t arg, int64_t* rows,
                  int64_t* cols, double** re) {
    *rows = 0;
    *cols = 0;
    *re = nullptr;
    if (arg > nargin) return 0;
    double* im = nullptr;
    if (getDoubleMatrix(ctx, nargin - arg + above, rows, cols, re, &im) != 0) return kErrWrongType;
    if (*rows * *cols == 0) *re = nullptr;
    return 0;
}

// Penalty of fmincon(fun, x0, A, b, Aeq, beq, lb, ub) at x (n elements).
int constraintPenalty(EngineContext* ctx, int64_t nargin, int64_t above, const double* x,
                      int64_t n, double* out) {
    double total = 0.0;
    // Inequalities (arguments 3, 4), then equalities (5, 6).
    for (int64_t pair = 0; pair < 2; ++pair) {
        int64_t ar = 0, ac = 0, br = 0, bc = 0;
        double* a = nullptr;
        double* b = nullptr;
        if (int rc = constraintArg(ctx, nargin, above, 3 + 2 * pair, &ar, &ac, &a)) return rc;
        if (int rc = constraintArg(ctx, nargin, above, 4 + 2 * pair, &br, &bc, &b)) return rc;
        if (a == nullptr) continue;
        if (ac > n) return kErrBadSize;
        if (b != nullptr && bc > 1) return kErrBadSize;
        if (b != nullptr && br != ar) return kErrIncompSize;
        for (int64_t i = 0; i < ar; ++i) {
            double r = 0.0;
            for (int64_t j = 0; j < ac; ++j) r += a[i * ac + j] * x[j];
            if (b != nullptr) r -= b[i];
            if (pair == 0) {
                if (r > 0.0) total += r * r;
            } else {
                total += r * r;
            }
        }
    }
    for (int64_t side = 0; side < 2; ++side) {
        int64_t r = 0, c = 0;
        double* bound = nullptr;
        if (int rc = constraintArg(ctx, nargin, above, 7 + side, &r, &c, &bound)) return rc;
        if (bound == nullptr) continue;
        if (r * c > n) return kErrBadSize;
        for (int64_t k = 0; k < r * c; ++k) {
            const double gap = side == 0 ? bound[k] - x[k] : x[k] - bound[k];
            if (gap > 0.0) total += gap * gap;
        }
    }
    *out = total;
    return 0;
}

int simplexEvaluate(EngineContext* ctx, const OptimDescriptor& desc, SimplexState state,
                    int64_t index) {
    SimplexView v = viewSimplex(ctx);
    v.s[sState] = double(state);
    v.s[sIndex] = double(index);
    v.s[sEvals] += 1.0;
    const int64_t nargin = int64_t(v.s[sNargin]);
    const int64_t rows = int64_t(v.s[sRows]);
    const int64_t cols = int64_t(v.s[sCols]);
    double* x = nullptr;
    // The view's pointers stay valid across the push.
    if (int rc = pushNewMatrix(ctx, rows, cols, &x, nullptr)) return rc;
    pointOf(v, state, index, x);
    if (desc.penalty) {
        double penalty = 0.0;
        if (int rc = constraintPenalty(ctx, nargin, kSimplexAbove + 1, x, v.n, &penalty)) {
            return rc;
        }
        v.s[sPenalty] = penalty;
    }
    int64_t lead = 1;
    if (desc.pushCurveFitData) {
        // xdata is argument 3.
        if (int rc = duplicateValues(ctx, nargin - 3 + kSimplexAbove + 1, 1)) return rc;
        lead = 2;
    }
    return scheduleWithExtras(ctx, nargin, kSimplexAbove, lead, desc.fixedArgs + 2);
}

// The cost of the result on top (which stays there).
int resultCost(EngineContext* ctx, const OptimDescriptor& desc, int64_t nargin, double* cost) {
    if (desc.cost == CostKind::kScalar || desc.cost == CostKind::kRealScalarPenalty) {
        int64_t rows = 0, cols = 0;
        double* re = nullptr;
        double* im = nullptr;
        if (getDoubleMatrix(ctx, 0, &rows, &cols, &re, &im) != 0) return kErrWrongType;
        if (rows * cols != 1) return kErrNonScalarArg;
        if (im != nullptr && im[0] != 0.0) return kErrWrongType;
        *cost = re[0];
        return 0;
    }
    int64_t ndims = 0;
    const int64_t* dims = nullptr;
    int64_t count = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (getDoubleArray(ctx, 0, &ndims, &dims, &count, &re, &im) != 0) return kErrWrongType;
    double total = 0.0;
    if (desc.cost == CostKind::kCurveFit) {
        // ydata is argument 4, below the work values and the result.
        int64_t yn = 0;
        const int64_t* ydims = nullptr;
        int64_t ycount = 0;
        double* yre = nullptr;
        double* yim = nullptr;
        if (getDoubleArray(ctx, nargin - 4 + kSimplexAbove + 1, &yn, &ydims, &ycount, &yre, &yim) !=
            0) {
            return kErrWrongType;
        }
        if (ycount != count) return kErrIncompSize;
        for (int64_t k = 0; k < count; ++k) {
            const double d = re[k] - yre[k];
            total += d * d;
        }
    } else {
        for (int64_t k = 0; k < count; ++k) total += re[k] * re[k];
    }
    *cost = total;
    return 0;
}

// The constraint penalty of vertex j, computed in a scratch column pushed
// above the work values and dropped again.
int vertexPenalty(EngineContext* ctx, int64_t j, double* out) {
    SimplexView v = viewSimplex(ctx);
    const int64_t nargin = int64_t(v.s[sNargin]);
    double* x = nullptr;
    if (int rc = pushNewMatrix(ctx, v.n, 1, &x, nullptr)) return rc;
    for (int64_t k = 0; k < v.n; ++k) x[k] = v.at(k, j);
    const int rc = constraintPenalty(ctx, nargin, kSimplexAbove + 1, x, v.n, out);
    popValue(ctx);
    return rc;
}

// The penalty weight grows after each iteration; the stored costs were
// weighed with the old one, so they are brought to the new weight (else a
// vertex that broke the constraints early keeps its cheap cost and wins).
// The weight stops growing where it could overflow into infinity times a
// zero penalty.
constexpr double kMaxPenaltyWeight = 1e150;

int raisePenaltyWeight(EngineContext* ctx, const OptimDescriptor& desc) {
    SimplexView v = viewSimplex(ctx);
    const double old = v.s[sWeight];
    const double raised = std::fmin(old * 3.0, kMaxPenaltyWeight);
    v.s[sWeight] = raised;
    if (!desc.penalty || raised == old) return 0;
    for (int64_t j = 0; j <= v.n; ++j) {
        double penalty = 0.0;
        if (int rc = vertexPenalty(ctx, j, &penalty)) return rc;
        if (penalty != 0.0) {
            v = viewSimplex(ctx);
            v.costs[j] += (raised - old) * penalty;
        }
    }
    return 0;
}

int simplexFinish(EngineContext* ctx, const OptimDescriptor& desc, int64_t nargout,
                  bool converged) {
    SimplexView v = viewSimplex(ctx);
    const int64_t nargin = int64_t(v.s[sNargin]);
    int64_t best = 0;
    for (int64_t j = 1; j <= v.n; ++j) {
        if (v.costs[j] < v.costs[best]) best = j;
    }
    if (desc.penalty) {
        // A point that breaks the constraints by more than TolX is no
        // solution, however small the simplex became.
        double penalty = 0.0;
        if (int rc = vertexPenalty(ctx, best, &penalty)) return rc;
        v = viewSimplex(ctx);
        if (!(std::sqrt(penalty) <= v.s[sTolX])) {
            if (nargout < 3) return kErrNoConvergence;
            converged = false;
        }
    }
    // x0's storage receives the best vertex.
    double* x0 = stateAt(ctx, nargin - 2 + kSimplexAbove);
    for (int64_t k = 0; k < v.n; ++k) x0[k] = v.at(k, best);
    const double bestCost = v.costs[best];
    bool exitflag = converged;
    if (desc.smallResidualExit) {
        int64_t ndims = 0;
        const int64_t* dims = nullptr;
        int64_t count = 0;
        double* re = nullptr;
        double* im = nullptr;
        if (getDoubleArray(ctx, kDepthResidual, &ndims, &dims, &count, &re, &im) == 0) {
            for (int64_t k = 0; k < count && k < v.n; ++k) {
                if (std::fabs(re[k]) > 2.0 * v.s[sTolX]) exitflag = false;
            }
        }
    }
    // Keep x0 and (for the residual kinds) the last residual.
    if (desc.residualOutput && nargout >= 2) {
        // [args..., work..., residual, state] -> residual on top.
        dropValues(ctx, 0, 1);
        dropValues(ctx, 1, kDepthSimplex - kDepthResidual);
        // [args..., residual]: x0 next to it.
        rollValues(ctx, nargin + 1, nargin);  // residual below argument 1
        dropValues(ctx, nargin - 1, 1);  // argument 1
        // [residual, x0, args 3..]: drop the arguments after x0.
        dropValues(ctx, 0, nargin - 2);  // x0 on top, the residual below
    } else {
        dropValues(ctx, 0, kSimplexAbove);
        dropValues(ctx, 0, nargin - 2);
        dropValues(ctx, 1, 1);  // argument 1 below x0
        if (nargout >= 2) {
            if (int rc = pushRealScalar(ctx, bestCost)) return rc;
            rollValues(ctx, 2, 1);
        }
    }
    if (nargout >= 3) {
        if (int rc = pushLogicalScalar(ctx, exitflag ? 1 : 0)) return rc;
        // exitflag goes below fval and x.
        rollValues(ctx, 3, 2);
    }
    return 0;
}

// fmincon's runs. A simplex on a growing penalty locks onto the first
// stretch of a constraint it meets (every step along it breaks it a little
// and the weight soon forbids that), so a run that has converged, or spent
// its iterations, is started again from the best point known with a fresh
// simplex. After a run that improved on that point the weight goes on
// growing; after one that did not, the next run starts from weight 1 (a
// soft penalty lets the simplex slide along the constraints again), and
// after two, once more from weight 1 with the simplex's steps the other way
// along each coordinate. The search ends when that run finds nothing better
// either, or after kMaxRestarts runs; only the first counts as success.
constexpr int64_t kMaxRestarts = 50;
constexpr double kFruitlessRuns = 3.0;

// Pulls the coordinates that lie outside a bound by no more than rounding
// of the search (TolX, relative to bounds beyond 1) onto the bound.
int pullOntoBounds(EngineContext* ctx, int64_t nargin, int64_t above, double tolX, double* x,
                   int64_t n) {
    for (int64_t side = 0; side < 2; ++side) {
        int64_t r = 0, c = 0;
        double* bound = nullptr;
        if (int rc = constraintArg(ctx, nargin, above, 7 + side, &r, &c, &bound)) return rc;
        if (bound == nullptr) continue;
        for (int64_t k = 0; k < r * c && k < n; ++k) {
            const double gap = side == 0 ? bound[k] - x[k] : x[k] - bound[k];
            if (gap > 0.0 && gap <= tolX * std::fmax(1.0, std::fabs(bound[k]))) x[k] = bound[k];
        }
    }
    return 0;
}

int simplexFinish(EngineContext* ctx, const OptimDescriptor& desc, int64_t nargout,
                  bool converged);

int simplexRunEnd(EngineContext* ctx, const OptimDescriptor& desc, int64_t nargout) {
    SimplexView v = viewSimplex(ctx);
    const int64_t nargin = int64_t(v.s[sNargin]);
    const int64_t n = v.n;
    int64_t best = 0;
    for (int64_t j = 1; j <= n; ++j) {
        if (v.costs[j] < v.costs[best]) best = j;
    }
    double bestPenalty = 0.0;
    if (int rc = vertexPenalty(ctx, best, &bestPenalty)) return rc;
    v = viewSimplex(ctx);
    const double weight = v.s[sWeight];
    double* incumbent = v.s + sIncumbent;
    bool improved = v.s[sIncumbentSet] == 0.0;
    if (!improved) {
        double incumbentPenalty = 0.0;
        if (int rc = constraintPenalty(ctx, nargin, kSimplexAbove, incumbent, n,
                                       &incumbentPenalty)) {
            return rc;
        }
        v = viewSimplex(ctx);
        incumbent = v.s + sIncumbent;
        bool moved = false;
        for (int64_t k = 0; k < n; ++k) {
            if (!(std::fabs(v.at(k, best) - incumbent[k]) <= v.s[sTolX])) moved = true;
        }
        improved = moved && v.costs[best] < v.s[sIncumbentValue] + weight * incumbentPenalty;
    }
    if (improved) {
        for (int64_t k = 0; k < n; ++k) incumbent[k] = v.at(k, best);
        v.s[sIncumbentValue] = v.costs[best] - weight * bestPenalty;
        v.s[sIncumbentSet] = 1.0;
    }
    v.s[sFruitless] = improved ? 0.0 : v.s[sFruitless] + 1.0;
    if (v.s[sRestarts] < double(kMaxRestarts) && v.s[sFruitless] < kFruitlessRuns) {
        const bool reset = v.s[sFruitless] >= 1.0;
        const double sign = v.s[sFruitless] >= 2.0 ? -1.0 : 1.0;
        v.s[sRestarts] += 1.0;
        if (reset) v.s[sWeight] = 1.0;
        v.s[sIter] = 0.0;
        v.s[sEvals] = 0.0;
        // The fresh simplex: the best point, pulled onto the bounds it
        // misses by rounding, as vertex 0; each other vertex a step along
        // one coordinate, sized as in the first simplex. The view's
        // pointers stay valid across the push of the scratch column.
        double* point = nullptr;
        if (int rc = pushNewMatrix(ctx, n, 1, &point, nullptr)) return rc;
        for (int64_t k = 0; k < n; ++k) point[k] = v.s[sIncumbent + k];
        const int rc = pullOntoBounds(ctx, nargin, kSimplexAbove + 1, v.s[sTolX], point, n);
        if (rc == 0) {
            // The pulled point is the incumbent; its value comes with the
            // first vertex's.
            v.s[sIncumbentPending] = 1.0;
            for (int64_t k = 0; k < n; ++k) {
                v.s[sIncumbent + k] = point[k];
                const double step = sign * std::fmax(0.05 * std::fabs(point[k]), 0.001);
                for (int64_t j = 0; j <= n; ++j) v.at(k, j) = point[k];
                v.at(k, k + 1) = point[k] + step;
            }
        }
        popValue(ctx);
        if (rc != 0) return rc;
        return simplexEvaluate(ctx, desc, ssInitial, 0);
    }
    // The result is the incumbent, with its cost at the present weight.
    double incumbentPenalty = 0.0;
    if (int rc = constraintPenalty(ctx, nargin, kSimplexAbove, v.s + sIncumbent, n,
                                   &incumbentPenalty)) {
        return rc;
    }
    v = viewSimplex(ctx);
    for (int64_t k = 0; k < n; ++k) v.at(k, 0) = v.s[sIncumbent + k];
    v.costs[0] = v.s[sIncumbentValue] + v.s[sWeight] * incumbentPenalty;
    for (int64_t j = 1; j <= n; ++j) v.costs[j] = kInf;
    const bool success = v.s[sFruitless] >= kFruitlessRuns;
    if (!success && nargout < 3) return kErrNoConvergence;
    return simplexFinish(ctx, desc, nargout, success);
}

// The start of an iteration: worst vertex, centroid, direction, reflection.
int simplexIterate(EngineContext* ctx, const OptimDescriptor& desc) {
    SimplexView v = viewSimplex(ctx);
    int64_t worst = 0;
    for (int64_t j = 1; j <= v.n; ++j) {
        if (v.costs[j] > v.costs[worst]) worst = j;
    }
    for (int64_t k = 0; k < v.n; ++k) {
        double sum = 0.0;
        for (int64_t j = 0; j <= v.n; ++j) {
            if (j != worst) sum += v.at(k, j);
        }
        v.centroid[k] = sum / double(v.n);
        v.direction[k] = v.at(k, worst) - v.centroid[k];
    }
    return simplexEvaluate(ctx, desc, ssReflect, worst);
}

void traceVertex(EngineContext* ctx, const double* s, const char* text, int64_t index) {
    traceValue(ctx, s[sDisplay] != 0.0, text, double(index + 1));
}

// Convergence test after an iteration.
int simplexTest(EngineContext* ctx, const OptimDescriptor& desc, int64_t nargout) {
    SimplexView v = viewSimplex(ctx);
    bool converged = true;
    for (int64_t j = 1; j <= v.n && converged; ++j) {
        for (int64_t k = 0; k < v.n; ++k) {
            if (!(std::fabs(v.at(k, j) - v.at(k, 0)) <= v.s[sTolX])) {
                converged = false;
                break;
            }
        }
    }
    if (converged) {
        if (desc.penalty) return simplexRunEnd(ctx, desc, nargout);
        return simplexFinish(ctx, desc, nargout, true);
    }
    v.s[sIter] += 1.0;
    if (int rc = raisePenaltyWeight(ctx, desc)) return rc;
    v = viewSimplex(ctx);
    const bool tooManyIterations = v.s[sIter] > v.s[sMaxIter];
    if (tooManyIterations || v.s[sEvals] > v.s[sMaxFunEvals]) {
        if (desc.penalty) return simplexRunEnd(ctx, desc, nargout);
        if (v.s[sDisplay] != 0.0) {
            traceText(ctx, tooManyIterations ? "Too many iterations (" : "Too many evaluations (");
            traceNumber(ctx, tooManyIterations ? v.s[sIter] : v.s[sEvals]);
            traceText(ctx, ")");
            traceEnd(ctx);
        }
        if (nargout < 3) return kErrNoConvergence;
        return simplexFinish(ctx, desc, nargout, false);
    }
    return simplexIterate(ctx, desc);
}

void setVertexToPoint(SimplexView& v, int64_t vertex, int64_t state, double cost) {
    for (int64_t k = 0; k < v.n; ++k) {
        double t = state == ssExpand ? -2.0 : state == ssReflect ? -1.0 : 0.5;
        v.at(k, vertex) = v.centroid[k] + t * v.direction[k];
    }
    v.costs[vertex] = cost;
}

int simplexReentry(EngineContext* ctx, int64_t results, int64_t nargout, intptr_t kind) {
    if (results < 1) return kErrWrongType;
    if (results > 1) dropValues(ctx, 1, results - 1);
    // The state vector lies below the result.
    const double* s0 = stateAt(ctx, 1);
    if (s0 == nullptr) return kErrIllegal;
    const int64_t nargin = int64_t(s0[sNargin]);
    const OptimDescriptor desc = descriptorFor(kind, nargin);
    double cost = 0.0;
    if (int rc = resultCost(ctx, desc, nargin, &cost)) return rc;
    if (desc.residualOutput) {
        // The result replaces the last residual.
        dropValues(ctx, 2, 1);
        rollValues(ctx, 2, 1);
    } else {
        popValue(ctx);
    }
    SimplexView v = viewSimplex(ctx);
    if (desc.cost == CostKind::kRealScalarPenalty) cost += v.s[sWeight] * v.s[sPenalty];
    if (std::isnan(cost)) return kErrNoConvergence;
    const auto state = SimplexState(int64_t(v.s[sState]));
    const int64_t index = int64_t(v.s[sIndex]);
    if (v.s[sDisplay] != 0.0) {
        traceText(ctx, "Iteration ");
        traceNumber(ctx, v.s[sIter]);
        traceText(ctx, ": cost = ");
        traceNumber(ctx, cost);
        traceEnd(ctx);
    }
    switch (state) {
        case ssInitial:
            v.costs[index] = cost;
            if (desc.penalty && index == 0 && v.s[sIncumbentPending] != 0.0) {
                v.s[sIncumbentValue] = cost - v.s[sWeight] * v.s[sPenalty];
                v.s[sIncumbentPending] = 0.0;
            }
            if (index < v.n) return simplexEvaluate(ctx, desc, ssInitial, index + 1);
            return simplexIterate(ctx, desc);
        case ssReflect:
            if (cost < v.costs[index]) {
                v.costs[index] = cost;
                return simplexEvaluate(ctx, desc, ssExpand, index);
            }
            return simplexEvaluate(ctx, desc, ssContract, index);
        case ssExpand:
            if (cost < v.costs[index]) {
                setVertexToPoint(v, index, ssExpand, cost);
                traceVertex(ctx, v.s, "Expanding vertex ", index);
            } else {
                setVertexToPoint(v, index, ssReflect, v.costs[index]);
                traceVertex(ctx, v.s, "Reflecting vertex ", index);
            }
            return simplexTest(ctx, desc, nargout);
        case ssContract:
            if (cost < v.costs[index]) {
                setVertexToPoint(v, index, ssContract, cost);
                traceVertex(ctx, v.s, "Contracting vertex ", index);
                return simplexIterate(ctx, desc);
            } else {
                int64_t best = 0;
                for (int64_t j = 1; j <= v.n; ++j) {
                    if (v.costs[j] < v.costs[best]) best = j;
                }
                for (int64_t j = 0; j <= v.n; ++j) {
                    if (j == best) continue;
                    for (int64_t k = 0; k < v.n; ++k) {
                        v.at(k, j) = (v.at(k, j) + v.at(k, best)) / 2.0;
                    }
                }
                v.s[sKept] = double(best);
                traceVertex(ctx, v.s, "Shrinking around vertex ", best);
                return simplexEvaluate(ctx, desc, ssShrink, best == 0 ? 1 : 0);
            }
        case ssShrink: {
            v.costs[index] = cost;
            int64_t next = index + 1;
            if (next == int64_t(v.s[sKept])) ++next;
            if (next <= v.n) return simplexEvaluate(ctx, desc, ssShrink, next);
            return simplexTest(ctx, desc, nargout);
        }
    }
    return kErrIllegal;
}

int simplexFirstEntry(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t kind) {
    OptimDescriptor desc = descriptorFor(kind, nargin);
    if (nargin < desc.fixedArgs && kind != 'o') return kErrTooFewArgin;
    int64_t rows = 0, cols = 0;
    double* x0 = nullptr;
    double* x0im = nullptr;
    if (getDoubleMatrix(ctx, nargin - 2, &rows, &cols, &x0, &x0im) != 0 || x0im != nullptr) {
        return kErrWrongType47;
    }
    const int64_t n = rows * cols;
    CommonOptions o;
    o.tolX = o.maxIter = o.maxFunEvals = std::nan("");
    if (desc.optionsAt > 0) {
        if (int rc = collectDriverOptions(ctx, &nargin, desc.optionsAt, kOptimOptions)) return rc;
        if (int rc = readOptimOptions(ctx, nargin - desc.optionsAt, &o)) return rc;
    }
    if (desc.unsupported) return kErrNotSupported;
    if (n == 0) {
        // Nothing to search: x = [], fval = 0, exitflag true, no call.
        dropValues(ctx, 0, nargin);
        if (nargout >= 3) {
            if (int rc = pushLogicalScalar(ctx, 1)) return rc;
        }
        if (nargout >= 2) {
            if (int rc = pushRealScalar(ctx, 0.0)) return rc;
        }
        return pushEmptyMatrix(ctx);
    }
    if (int rc = getDoubleMatrix(ctx, nargin - 2, &rows, &cols, &x0, nullptr)) return rc;
    // The work values: simplex, costs, centroid, direction, last residual.
    double* simplex = nullptr;
    if (int rc = pushNewMatrix(ctx, n, n + 1, &simplex, nullptr)) return rc;
    double* costs = nullptr;
    if (int rc = pushStateVector(ctx, n + 1, &costs)) return rc;
    if (int rc = pushZeroMatrix(ctx, n, 1, 0)) return rc;
    if (int rc = pushZeroMatrix(ctx, n, 1, 0)) return rc;
    if (int rc = pushEmptyMatrix(ctx)) return rc;
    double* s = nullptr;
    if (int rc = pushStateVector(ctx, desc.penalty ? sPenaltyFields + n : sFields, &s)) return rc;
    s[sNargin] = double(nargin);
    s[sRows] = double(rows);
    s[sCols] = double(cols);
    s[sTolX] = std::fmax(orDefault(o.tolX, kSqrtEps), kSqrtEps);
    s[sDisplay] = o.display ? 1.0 : 0.0;
    s[sMaxIter] = orDefault(o.maxIter, 200.0 * double(n));
    s[sMaxFunEvals] = orDefault(o.maxFunEvals, 200.0 * double(n));
    s[sWeight] = 1.0;
    for (int64_t k = 0; k < n; ++k) {
        const double step = std::fmax(0.05 * std::fabs(x0[k]), 0.001);
        for (int64_t j = 0; j <= n; ++j) simplex[k * (n + 1) + j] = x0[k];
        simplex[k * (n + 1) + 0] = x0[k] - step / double(n + 1);
        simplex[k * (n + 1) + (k + 1)] = x0[k] + step;
    }
    return simplexEvaluate(ctx, desc, ssInitial, 0);
}

}  // namespace

int optimsetBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return setOptions(ctx, nargin, kOptimOptions);
}

int fminbndBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin < 0) return fminbndReentry(ctx, -1 - nargin, nargout);
    return fminbndFirstEntry(ctx, nargin, nargout);
}

int fzeroBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 0) return fzeroReentry(ctx, -1 - nargin);
    return fzeroFirstEntry(ctx, nargin);
}

int simplexBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t kind) {
    if (nargin < 0) return simplexReentry(ctx, -1 - nargin, nargout, kind);
    return simplexFirstEntry(ctx, nargin, nargout, kind);
}

}  // namespace zem
