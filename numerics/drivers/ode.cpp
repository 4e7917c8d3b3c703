// ODE solvers: odeset, and the native re-entrant driver of ode45
// (Dormand-Prince 5(4) with its order-four continuous extension) and ode23
// (Bogacki-Shampine 3(2) with its Hermite cubic), embedded explicit
// Runge-Kutta pairs with adaptive steps. The method of each builtin is a
// ButcherTable named by its row's sub-code.
//
// Values of a run, bottom to top above the arguments: the state vector, two
// reserved values (empty matrices, the second the output function when one
// is given), y_n, y_n+1 and K (the stage derivatives, n by s)
// and the output matrix (one row [t, y'] per output point, with spare rows
// at its end). The last four are complex matrices throughout; their
// imaginary parts are used only once the integration has become complex.

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/calls.h"
#include "engine/options.h"
#include "numerics/drivers/ode_solvers.h"
#include "numerics/drivers/reentrant.h"
#include "numerics/solver_builtins.h"

namespace zem {

namespace {

constexpr double kEps = 2.220446049250313e-16;  // 2^-52

// The ButcherTable of an embedded pair whose last stage is evaluated at the
// new point: s - 2, q, the step exponent, the default Refine, the nodes
// c2 .. c(s-1), the weights b1 .. b(s-1), the error weights e1 .. es, the
// a(i,j) of rows 2 .. s-1 and columns 1 .. s-2 column after column, and the
// dense-output matrix (s rows of q coefficients of theta^1 .. theta^q).
const double kDormandPrince[75] = {
    5, 4, 1.0 / 5, 4,
    // nodes
    1.0 / 5, 3.0 / 10, 4.0 / 5, 8.0 / 9, 1,
    // weights
    35.0 / 384, 0, 500.0 / 1113, 125.0 / 192, -2187.0 / 6784, 11.0 / 84,
    // error weights
    71.0 / 57600, 0, -71.0 / 16695, 71.0 / 1920, -17253.0 / 339200, 22.0 / 525, -1.0 / 40,
    // a, column after column (rows 2 .. 6)
    1.0 / 5, 3.0 / 40, 44.0 / 45, 19372.0 / 6561, 9017.0 / 3168,
    0, 9.0 / 40, -56.0 / 15, -25360.0 / 2187, -355.0 / 33,
    0, 0, 32.0 / 9, 64448.0 / 6561, 46732.0 / 5247,
    0, 0, 0, -212.0 / 729, 49.0 / 176,
    0, 0, 0, 0, -5103.0 / 18656,
    // dense output
    1, -183.0 / 64, 37.0 / 12, -145.0 / 128,
    0, 0, 0, 0,
    0, 1500.0 / 371, -1000.0 / 159, 1000.0 / 371,
    0, -125.0 / 32, 125.0 / 12, -375.0 / 64,
    0, 9477.0 / 3392, -729.0 / 106, 25515.0 / 6784,
    0, -11.0 / 7, 11.0 / 3, -55.0 / 28,
    0, 3.0 / 2, -4, 5.0 / 2,
};

const double kBogackiShampine[29] = {
    2, 3, 1.0 / 3, 1,
    // nodes
    1.0 / 2, 3.0 / 4,
    // weights
    2.0 / 9, 1.0 / 3, 4.0 / 9,
    // error weights
    -5.0 / 72, 1.0 / 12, 1.0 / 9, -1.0 / 8,
    // a (rows 2, 3)
    1.0 / 2, 0,
    0, 3.0 / 4,
    // dense output: the Hermite cubic through y_n, y_n+1 and the end slopes
    1, -4.0 / 3, 5.0 / 9,
    0, 1, -2.0 / 3,
    0, 4.0 / 3, -8.0 / 9,
    0, -1, 1,
};

// The parts of a ButcherTable.
struct Method {
    int64_t s = 0;
    int64_t q = 0;
    double exponent = 0.0;
    double refine = 1.0;
    const double* c = nullptr;  // c[i] is the node of stage i + 2
    const double* b = nullptr;  // s - 1 weights
    const double* e = nullptr;  // s error weights
    const double* a = nullptr;  // (s-2) x (s-2), column after column
    const double* d = nullptr;  // s x q
    // a(i, j) of stage i (2 .. s-1) and earlier stage j (1 .. i-1), 1-based.
    double aij(int64_t i, int64_t j) const { return a[(j - 1) * (s - 2) + (i - 2)]; }
};

Method methodOf(const double* t) {
    Method m;
    m.s = int64_t(t[0]) + 2;
    m.q = int64_t(t[1]);
    m.exponent = t[2];
    m.refine = t[3];
    m.c = t + 4;
    m.b = m.c + (m.s - 2);
    m.e = m.b + (m.s - 1);
    m.a = m.e + m.s;
    m.d = m.a + (m.s - 2) * (m.s - 2);
    return m;
}

const OptionRecord kOdeOptions[] = {
    {"AbsTol", kOptionNumber, 0, 1e-6},
    {"Events", kOptionNumberOrEmpty, 0, 0.0},
    {"EventTime", kOptionNumberOrEmpty, 0, 0.0},
    {"InitialStep", kOptionNumberOrEmpty, 0, 0.0},
    {"Jacobian", kOptionNumberOrEmpty, 0, 0.0},
    {"MaxStep", kOptionNumberOrEmpty, 0, 0.0},
    {"MinStep", kOptionNumberOrEmpty, 0, 0.0},
    {"NormControl", kOptionLogical, 0, 0.0},
    {"OnEvent", kOptionNumberOrEmpty, 0, 0.0},
    {"OutputFcn", kOptionNumberOrEmpty, 0, 0.0},
    {"Past", kOptionLogical, 0, 0.0},
    {"PreArg", kOptionList, 0, 0.0},
    {"Refine", kOptionNumberOrEmpty, 0, 0.0},
    {"RelTol", kOptionNumber, 0, 1e-3},
    {"Stats", kOptionLogical, 0, 0.0},
    {nullptr, kOptionEnd, 0, 0.0},
};

enum OdeField : int64_t {
    oStage, oNargin, oT, oH, oComplex, oN, oRelTol, oThreshold, oNormControl, oMaxStep, oMinStep,
    oRefine, oEvents, oReserved, oStats, oSuccesses, oFailures, oEvaluations,
    // Beyond the documented fields: the end of the span, the rows of the
    // output matrix in use, the length of y0, whether PreArg and OutputFcn
    // are given, and the reason the run ended.
    oTEnd, oRows, oLength, oPreArg, oOutputFcn, oReason, oFields
};

constexpr int64_t kOutputStage = 100;
constexpr int64_t kReasonEnd = 0;
constexpr int64_t kReasonOutputFcn = 1;
constexpr int64_t kReasonMinStep = 2;

// Depths of the run's values between entries.
constexpr int64_t kDepthOut = 0;
constexpr int64_t kDepthK = 1;
constexpr int64_t kDepthYNew = 2;
constexpr int64_t kDepthY = 3;
constexpr int64_t kDepthOutputFcn = 4;  // the second reserved value
constexpr int64_t kDepthState = 6;
constexpr int64_t kAbove = 7;

// Pointers to the values of a run (valid until the stack changes below
// them).
struct Run {
    double* s = nullptr;
    double* yRe = nullptr;
    double* yIm = nullptr;
    double* yNewRe = nullptr;
    double* yNewIm = nullptr;
    double* kRe = nullptr;  // length x s, row after row
    double* kIm = nullptr;
    double* outRe = nullptr;  // capacity x (length + 1)
    double* outIm = nullptr;
    int64_t capacity = 0;
};

Run viewRun(EngineContext* ctx) {
    Run r;
    int64_t rows = 0, cols = 0;
    getDoubleMatrix(ctx, kDepthOut, &r.capacity, &cols, &r.outRe, &r.outIm);
    getDoubleMatrix(ctx, kDepthK, &rows, &cols, &r.kRe, &r.kIm);
    getDoubleMatrix(ctx, kDepthYNew, &rows, &cols, &r.yNewRe, &r.yNewIm);
    getDoubleMatrix(ctx, kDepthY, &rows, &cols, &r.yRe, &r.yIm);
    r.s = stateAt(ctx, kDepthState);
    return r;
}

double modulus(double re, double im) { return im == 0.0 ? std::fabs(re) : std::hypot(re, im); }

// Depth of the option structure (argument 4) with `above` values on top.
int64_t optionDepth(const double* s, int64_t above) { return int64_t(s[oNargin]) - 4 + above; }

// Pushes PreArg's elements; *count receives their number.
int pushPreArgs(EngineContext* ctx, const double* s, int64_t above, int64_t* count) {
    *count = 0;
    if (s[oPreArg] == 0.0) return 0;
    if (int rc = pushOption(ctx, optionDepth(s, above), "PreArg", kOdeOptions)) return rc;
    if (!isListOrCell(ctx, 0)) return kErrWrongType;
    return expandList(ctx, count);
}

// Calls fun(PreArg{:}, t, y, p1, ...) with y = yRe/yIm (length values).
int scheduleDerivative(EngineContext* ctx, double t, const double* yRe, const double* yIm,
                       bool complex) {
    double* s = stateAt(ctx, kDepthState);
    const int64_t nargin = int64_t(s[oNargin]);
    const int64_t length = int64_t(s[oLength]);
    s[oEvaluations] += 1.0;
    int64_t pre = 0;
    if (int rc = pushPreArgs(ctx, s, kAbove, &pre)) return rc;
    if (int rc = pushRealScalar(ctx, t)) return rc;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = pushNewMatrix(ctx, length, 1, &re, complex ? &im : nullptr)) return rc;
    std::memcpy(re, yRe, size_t(length) * sizeof(double));
    if (complex) std::memcpy(im, yIm, size_t(length) * sizeof(double));
    return scheduleWithExtras(ctx, nargin, kAbove, pre + 2, 5);
}

// y_n+1's storage := y_n + h sum_j w(j) k_j over the first `count` stages
// (j 0-based); the words past the first n are copied from y_n.
template <class Weight>
void combineStages(Run& r, const Method& m, int64_t count, Weight w) {
    const int64_t n = int64_t(r.s[oN]);
    const int64_t length = int64_t(r.s[oLength]);
    const bool cx = r.s[oComplex] != 0.0;
    const double h = r.s[oH];
    for (int64_t i = 0; i < length; ++i) {
        r.yNewRe[i] = r.yRe[i];
        r.yNewIm[i] = r.yIm[i];
    }
    for (int64_t i = 0; i < n; ++i) {
        double sr = 0.0, si = 0.0;
        for (int64_t j = 0; j < count; ++j) {
            const double a = w(j);
            sr += a * r.kRe[i * m.s + j];
            if (cx) si += a * r.kIm[i * m.s + j];
        }
        r.yNewRe[i] = r.yRe[i] + h * sr;
        if (cx) r.yNewIm[i] = r.yIm[i] + h * si;
    }
}

// Stage `stage` (1-based, 2 .. s-1) of the step from (t, y_n) with step h:
// its point y_n + h sum a(stage, j) k_j into y_n+1's storage, then the call.
int scheduleStage(EngineContext* ctx, const Method& m, int64_t stage) {
    Run r = viewRun(ctx);
    combineStages(r, m, stage - 1, [&](int64_t j) { return m.aij(stage, j + 1); });
    r.s[oStage] = double(stage - 1);
    return scheduleDerivative(ctx, r.s[oT] + m.c[stage - 2] * r.s[oH], r.yNewRe, r.yNewIm,
                              r.s[oComplex] != 0.0);
}

// The last stage: y_n+1 = y_n + h sum b_j k_j, evaluated at t + h.
int scheduleLastStage(EngineContext* ctx, const Method& m) {
    Run r = viewRun(ctx);
    combineStages(r, m, m.s - 1, [&](int64_t j) { return m.b[j]; });
    r.s[oStage] = double(m.s - 1);
    return scheduleDerivative(ctx, r.s[oT] + r.s[oH], r.yNewRe, r.yNewIm, r.s[oComplex] != 0.0);
}

// Makes room for `more` rows in the output matrix (on top).
int reserveRows(EngineContext* ctx, int64_t more) {
    Run r = viewRun(ctx);
    const int64_t rows = int64_t(r.s[oRows]);
    if (rows + more <= r.capacity) return 0;
    const int64_t width = int64_t(r.s[oLength]) + 1;
    int64_t capacity = r.capacity * 2;
    if (capacity < rows + more) capacity = rows + more;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = pushNewMatrix(ctx, capacity, width, &re, &im)) return rc;
    std::memcpy(re, r.outRe, size_t(rows * width) * sizeof(double));
    std::memcpy(im, r.outIm, size_t(rows * width) * sizeof(double));
    dropValues(ctx, 1, 1);
    return 0;
}

// Writes the Stats lines to file descriptor 2.
void writeStats(EngineContext* ctx, const double* s) {
    traceText(ctx, "Number of function evaluations: ");
    traceNumber(ctx, s[oEvaluations]);
    traceEnd(ctx);
    traceText(ctx, "Successful steps: ");
    traceNumber(ctx, s[oSuccesses]);
    traceEnd(ctx);
    traceText(ctx, "Failed steps (error too large): ");
    traceNumber(ctx, s[oFailures]);
    traceEnd(ctx);
    const int64_t reason = int64_t(s[oReason]);
    traceText(ctx, reason == kReasonOutputFcn ? "Integration stoppped by output function"
                   : reason == kReasonMinStep ? "Error too large (MinStep violation)"
                                              : "Time span end reached");
    traceEnd(ctx);
}

// The end of a run: t, y and three empty outputs replace everything.
int finishRun(EngineContext* ctx, int64_t nargout) {
    Run r = viewRun(ctx);
    const int64_t rows = int64_t(r.s[oRows]);
    const int64_t length = int64_t(r.s[oLength]);
    const int64_t width = length + 1;
    const bool cx = r.s[oComplex] != 0.0;
    const int64_t nargin = int64_t(r.s[oNargin]);
    if (r.s[oStats] != 0.0) writeStats(ctx, r.s);
    // t and y are built above the run, then everything below them goes.
    double* tRe = nullptr;
    if (int rc = pushNewMatrix(ctx, rows, 1, &tRe, nullptr)) return rc;
    // (r's pointers stay valid across the pushes.)
    double* yRe = nullptr;
    double* yIm = nullptr;
    int64_t produced = 1;
    if (nargout >= 2) {
        if (int rc = pushNewMatrix(ctx, rows, length, &yRe, cx ? &yIm : nullptr)) return rc;
        produced = 2;
    }
    for (int64_t k = 0; k < rows; ++k) {
        tRe[k] = r.outRe[k * width];
        for (int64_t i = 0; i < length && yRe != nullptr; ++i) {
            yRe[k * length + i] = r.outRe[k * width + 1 + i];
            if (cx) yIm[k * length + i] = r.outIm[k * width + 1 + i];
        }
    }
    dropValues(ctx, produced, nargin + kAbove);
    if (produced == 2) {
        rollValues(ctx, 2, 1);  // t on top, y below
        for (int64_t k = 2; k < nargout; ++k) {
            if (int rc = pushEmptyMatrix(ctx)) return rc;
            rollValues(ctx, k + 1, k);  // below the outputs before it
        }
    }
    return 0;
}

// The step size after a step whose error was err.
void updateStepSize(double* s, const Method& m, double err) {
    double factor = 0.8 * std::pow(s[oRelTol] / err, m.exponent);
    if (std::isnan(err)) factor = 0.5;  // a NaN derivative: shrink until MinStep ends the run
    if (!(factor <= 1.6)) factor = 1.6;  // also for err = 0
    if (factor < 0.5) factor = 0.5;
    double h = factor * s[oH];
    if (h > s[oMaxStep]) {
        h = s[oMaxStep];
    } else {
        const double least = 16.0 * kEps * (s[oT] + 1.0);
        if (h < least) h = least;
    }
    s[oH] = h;
}

// Before the next step: the end test, then the step's second stage (k1 is
// the last stage of the step before).
int continueRun(EngineContext* ctx, const Method& m, int64_t nargout) {
    double* s = stateAt(ctx, kDepthState);
    const double t = s[oT];
    const double tEnd = s[oTEnd];
    // The end of the span, tested with a margin relative to |t_end| so that
    // a negative end is reached too.
    const bool reached = t >= tEnd - 10.0 * kEps * std::fabs(tEnd);
    if (s[oH] < s[oMinStep] || reached) {
        s[oReason] = double(reached ? kReasonEnd : kReasonMinStep);
        return finishRun(ctx, nargout);
    }
    if (t + s[oH] > tEnd) s[oH] = tEnd - t;
    if (m.s > 2) return scheduleStage(ctx, m, 2);
    return scheduleLastStage(ctx, m);
}

// Appends the step's Refine output rows and moves to the new point.
int acceptStep(EngineContext* ctx, const Method& m) {
    Run r = viewRun(ctx);
    const int64_t refine = int64_t(r.s[oRefine]);
    if (int rc = reserveRows(ctx, refine)) return rc;
    r = viewRun(ctx);
    double* s = r.s;
    const int64_t n = int64_t(s[oN]);
    const int64_t length = int64_t(s[oLength]);
    const int64_t width = length + 1;
    const bool cx = s[oComplex] != 0.0;
    const double h = s[oH];
    const double t = s[oT];
    const int64_t first = int64_t(s[oRows]);
    for (int64_t k = 1; k <= refine; ++k) {
        double* rowRe = r.outRe + (first + k - 1) * width;
        double* rowIm = r.outIm + (first + k - 1) * width;
        rowIm[0] = 0.0;
        if (k == refine) {
            rowRe[0] = t + h;
            for (int64_t i = 0; i < length; ++i) {
                rowRe[1 + i] = r.yNewRe[i];
                rowIm[1 + i] = cx ? r.yNewIm[i] : 0.0;
            }
            break;
        }
        const double theta = double(k) / double(refine);
        rowRe[0] = t + double(k) * h / double(refine);
        for (int64_t i = 0; i < length; ++i) {
            rowRe[1 + i] = r.yRe[i];
            rowIm[1 + i] = cx ? r.yIm[i] : 0.0;
        }
        for (int64_t i = 0; i < n; ++i) {
            double sr = 0.0, si = 0.0;
            double power = 1.0;
            for (int64_t q = 0; q < m.q; ++q) {
                power *= theta;
                double cr = 0.0, ci = 0.0;
                for (int64_t j = 0; j < m.s; ++j) {
                    const double dj = m.d[j * m.q + q];
                    if (dj == 0.0) continue;
                    cr += r.kRe[i * m.s + j] * dj;
                    if (cx) ci += r.kIm[i * m.s + j] * dj;
                }
                sr += power * h * cr;
                si += power * h * ci;
            }
            rowRe[1 + i] += sr;
            if (cx) rowIm[1 + i] += si;
        }
    }
    s[oRows] += double(refine);
    s[oSuccesses] += 1.0;
    s[oT] = t + h;
    for (int64_t i = 0; i < length; ++i) {
        r.yRe[i] = r.yNewRe[i];
        r.yIm[i] = r.yNewIm[i];
    }
    for (int64_t i = 0; i < n; ++i) {
        r.kRe[i * m.s] = r.kRe[i * m.s + (m.s - 1)];
        r.kIm[i * m.s] = r.kIm[i * m.s + (m.s - 1)];
    }
    return 0;
}

// Calls stop = outfcn(PreArg{:}, t (1 x Refine), y (length x Refine)) with
// the rows of the step just accepted.
int scheduleOutputFcn(EngineContext* ctx) {
    Run r = viewRun(ctx);
    double* s = r.s;
    const int64_t refine = int64_t(s[oRefine]);
    const int64_t length = int64_t(s[oLength]);
    const int64_t width = length + 1;
    const bool cx = s[oComplex] != 0.0;
    const int64_t first = int64_t(s[oRows]) - refine;
    s[oStage] = double(kOutputStage);
    int64_t pre = 0;
    if (int rc = pushPreArgs(ctx, s, kAbove, &pre)) return rc;
    double* tRow = nullptr;
    if (int rc = pushNewMatrix(ctx, 1, refine, &tRow, nullptr)) return rc;
    double* yRe = nullptr;
    double* yIm = nullptr;
    if (int rc = pushNewMatrix(ctx, length, refine, &yRe, cx ? &yIm : nullptr)) return rc;
    for (int64_t k = 0; k < refine; ++k) {
        const double* rowRe = r.outRe + (first + k) * width;
        const double* rowIm = r.outIm + (first + k) * width;
        tRow[k] = rowRe[0];
        for (int64_t i = 0; i < length; ++i) {
            yRe[i * refine + k] = rowRe[1 + i];
            if (cx) yIm[i * refine + k] = rowIm[1 + i];
        }
    }
    return scheduleFunctionCall(ctx, kDepthOutputFcn + pre + 2, pre + 2, 1, 1);
}

int odeReentry(EngineContext* ctx, int64_t results, int64_t nargout, const Method& m) {
    if (results < 1) return kErrWrongType;
    if (results > 1) dropValues(ctx, 1, results - 1);
    // The result lies above the run's values.
    double* s = stateAt(ctx, kDepthState + 1);
    if (s == nullptr) return kErrIllegal;
    const int64_t stage = int64_t(s[oStage]);
    if (stage == kOutputStage) {
        uint8_t stop = 0;
        if (getBoolean(ctx, 0, &stop) != 0) return kErrWrongType;
        popValue(ctx);
        if (stop) {
            s[oReason] = double(kReasonOutputFcn);
            return finishRun(ctx, nargout);
        }
        return continueRun(ctx, m, nargout);
    }
    // The derivative: a double column of n elements.
    int64_t rows = 0, cols = 0;
    double* fRe = nullptr;
    double* fIm = nullptr;
    if (getDoubleMatrix(ctx, 0, &rows, &cols, &fRe, &fIm) != 0) return kErrWrongType;
    if (cols > 1 && rows > 0) return kErrBadSize;
    if (stage == 0 && s[oN] < 0.0) {
        if (rows > int64_t(s[oLength])) return kErrBadSize;
        s[oN] = double(rows);
    }
    if (rows != int64_t(s[oN]) || (rows > 0 && cols != 1)) return kErrBadSize;
    if (fIm != nullptr) s[oComplex] = 1.0;
    popValue(ctx);
    // The popped data stays in place until the next push.
    Run r = viewRun(ctx);
    const int64_t n = rows;
    const int64_t column = stage == 0 ? 0 : stage;  // stage j pending: column j (0-based)
    for (int64_t i = 0; i < n; ++i) {
        r.kRe[i * m.s + column] = fRe[i];
        r.kIm[i * m.s + column] = fIm != nullptr ? fIm[i] : 0.0;
    }
    if (stage == 0) {
        // k1 of the first step: the step begins with InitialStep unchanged.
        if (m.s > 2) return scheduleStage(ctx, m, 2);
        return scheduleLastStage(ctx, m);
    }
    if (stage < m.s - 2) return scheduleStage(ctx, m, stage + 2);
    if (stage == m.s - 2) return scheduleLastStage(ctx, m);
    // All stages known: the error of the step.
    const bool cx = r.s[oComplex] != 0.0;
    const double h = r.s[oH];
    double err = 0.0;
    double sumE = 0.0;
    double sumY = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        double er = 0.0, ei = 0.0;
        for (int64_t j = 0; j < m.s; ++j) {
            er += m.e[j] * r.kRe[i * m.s + j];
            if (cx) ei += m.e[j] * r.kIm[i * m.s + j];
        }
        const double mag = modulus(h * er, h * ei);
        const double ymag = modulus(r.yNewRe[i], cx ? r.yNewIm[i] : 0.0);
        if (r.s[oNormControl] != 0.0) {
            sumE += mag * mag;
            sumY += ymag * ymag;
        } else {
            const double ratio = mag / std::fmax(ymag, r.s[oThreshold]);
            if (ratio > err || std::isnan(ratio)) err = ratio;
        }
    }
    if (r.s[oNormControl] != 0.0) err = std::sqrt(sumE) / std::fmax(std::sqrt(sumY), r.s[oThreshold]);
    if (err < r.s[oRelTol]) {
        if (int rc = acceptStep(ctx, m)) return rc;
        s = stateAt(ctx, kDepthState);
        updateStepSize(s, m, err);
        if (s[oOutputFcn] != 0.0) return scheduleOutputFcn(ctx);
        return continueRun(ctx, m, nargout);
    }
    r.s[oFailures] += 1.0;
    updateStepSize(r.s, m, err);
    return continueRun(ctx, m, nargout);
}

// Reads the options over the defaults (four or more arguments).
int readOdeOptions(EngineContext* ctx, int64_t depth, double span, const Method& m, double* s) {
    double relTol = 1e-3, absTol = 1e-6, initial = 0, maxStep = 0, minStep = 0, refine = 0;
    uint8_t normControl = 0, stats = 0;
    const double none = std::nan("");
    if (int rc = getOptionScalar(ctx, depth, "RelTol", kOdeOptions, 1e-3, &relTol)) return rc;
    if (int rc = getOptionScalar(ctx, depth, "AbsTol", kOdeOptions, 1e-6, &absTol)) return rc;
    if (int rc = getOptionScalar(ctx, depth, "InitialStep", kOdeOptions, none, &initial)) return rc;
    if (int rc = getOptionScalar(ctx, depth, "MaxStep", kOdeOptions, none, &maxStep)) return rc;
    if (int rc = getOptionScalar(ctx, depth, "MinStep", kOdeOptions, none, &minStep)) return rc;
    if (int rc = getOptionScalar(ctx, depth, "Refine", kOdeOptions, none, &refine)) return rc;
    if (int rc = getOptionBoolean(ctx, depth, "NormControl", kOdeOptions, 0, &normControl)) {
        return rc;
    }
    if (int rc = getOptionBoolean(ctx, depth, "Stats", kOdeOptions, 0, &stats)) return rc;
    if (std::isnan(initial)) initial = span / 1e5;
    if (std::isnan(minStep)) minStep = span / 1e6;
    if (std::isnan(maxStep)) maxStep = span / 10.0;
    if (std::isnan(refine)) refine = m.refine;
    if (!(relTol >= kEps)) relTol = kEps;
    if (!(absTol >= kEps)) absTol = kEps;
    if (!(minStep >= kEps)) minStep = kEps;
    if (!(maxStep >= minStep)) maxStep = minStep;
    if (!(initial >= minStep)) initial = minStep;
    if (!(refine >= 1.0)) refine = 1.0;
    if (refine > 32000.0) refine = 32000.0;
    s[oRelTol] = relTol;
    s[oThreshold] = absTol / relTol;
    s[oH] = initial;
    s[oMaxStep] = maxStep;
    s[oMinStep] = minStep;
    s[oRefine] = std::trunc(refine);
    s[oNormControl] = normControl ? 1.0 : 0.0;
    s[oStats] = stats ? 1.0 : 0.0;
    return 0;
}

// Whether an option of the structure at depth is given (not an empty double).
int optionGiven(EngineContext* ctx, int64_t depth, const char* name, bool* given) {
    if (int rc = pushOption(ctx, depth, name, kOdeOptions)) return rc;
    int64_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    *given = !(getDoubleMatrix(ctx, 0, &rows, &cols, &re, &im) == 0 && rows * cols == 0);
    popValue(ctx);
    return 0;
}

int odeFirstEntry(EngineContext* ctx, int64_t nargin, int64_t nargout, const double* table) {
    const Method m = methodOf(table);
    // tspan and y0.
    int64_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (getDoubleMatrix(ctx, nargin - 2, &rows, &cols, &re, &im) != 0) return kErrWrongType;
    if (rows * cols != 2) return kErrBadSize;
    const double t0 = re[0];
    const double tEnd = re[1];
    if (getDoubleMatrix(ctx, nargin - 3, &rows, &cols, &re, &im) != 0) return kErrWrongType;
    if (cols > 1) return kErrNonColumnVector;
    const int64_t length = rows * cols;
    // The span must go forward, whichever solver runs.
    if (!(tEnd > t0)) return kErrBadArg;
    const bool withOptions = nargin >= 4;
    if (withOptions) {
        if (int rc = collectDriverOptions(ctx, &nargin, 4, kOdeOptions)) return rc;
        bool past = false, events = false, eventTime = false;
        double pastValue = 0.0;
        if (int rc = getOptionScalar(ctx, nargin - 4, "Past", kOdeOptions, 0.0, &pastValue)) {
            return rc;
        }
        past = pastValue != 0.0;
        if (int rc = optionGiven(ctx, nargin - 4, "Events", &events)) return rc;
        if (int rc = optionGiven(ctx, nargin - 4, "EventTime", &eventTime)) return rc;
        if (past || events || eventTime) return startGeneralSolver(ctx, nargin, nargout, table);
    } else {
        // The options structure stands at argument 4 for the reads below.
        if (int rc = pushEmptyStruct(ctx)) return rc;
        ++nargin;
    }
    double* s = nullptr;
    if (int rc = pushStateVector(ctx, oFields, &s)) return rc;
    const double span = tEnd - t0;
    s[oNargin] = double(nargin);
    s[oT] = t0;
    s[oTEnd] = tEnd;
    s[oLength] = double(length);
    s[oN] = -1.0;
    s[oRelTol] = 1e-3;
    s[oThreshold] = 1e-6 / 1e-3;
    s[oH] = span / 1e5;
    s[oMinStep] = span / 1e6;
    s[oMaxStep] = span / 10.0;
    s[oRefine] = m.refine;
    if (withOptions) {
        if (int rc = readOdeOptions(ctx, nargin - 4 + 1, span, m, s)) return rc;
        bool outputFcn = false;
        if (int rc = optionGiven(ctx, nargin - 4 + 1, "OutputFcn", &outputFcn)) return rc;
        s[oOutputFcn] = outputFcn ? 1.0 : 0.0;
        if (int rc = pushOption(ctx, nargin - 4 + 1, "PreArg", kOdeOptions)) return rc;
        int64_t count = 0;
        Word* first = nullptr;
        if (!isListOrCell(ctx, 0)) return kErrWrongType;
        if (getListItems(ctx, 0, &count, &first) == 0 && count > 0) s[oPreArg] = 1.0;
        popValue(ctx);
    }
    // Two reserved values; the second holds the output function, if any.
    if (int rc = pushEmptyMatrix(ctx)) return rc;
    if (s[oOutputFcn] != 0.0) {
        if (int rc = pushOption(ctx, nargin - 4 + 2, "OutputFcn", kOdeOptions)) return rc;
    } else {
        if (int rc = pushEmptyMatrix(ctx)) return rc;
    }
    // y_n (y0, complex storage), y_n+1, K and the output matrix.
    double* yRe = nullptr;
    double* yIm = nullptr;
    if (int rc = pushNewMatrix(ctx, length, 1, &yRe, &yIm)) return rc;
    getDoubleMatrix(ctx, nargin - 3 + kAbove - 3, &rows, &cols, &re, &im);
    for (int64_t i = 0; i < length; ++i) {
        yRe[i] = re[i];
        yIm[i] = im != nullptr ? im[i] : 0.0;
    }
    if (int rc = pushZeroMatrix(ctx, length, 1, 1)) return rc;
    if (int rc = pushZeroMatrix(ctx, length, m.s, 1)) return rc;
    const int64_t capacity = 1 + 16 * int64_t(s[oRefine]);
    if (int rc = pushZeroMatrix(ctx, capacity, length + 1, 1)) return rc;
    Run r = viewRun(ctx);
    r.s[oComplex] = im != nullptr ? 1.0 : 0.0;
    r.outRe[0] = t0;
    for (int64_t i = 0; i < length; ++i) {
        r.outRe[1 + i] = r.yRe[i];
        r.outIm[1 + i] = r.yIm[i];
    }
    r.s[oRows] = 1.0;
    r.s[oStage] = 0.0;
    return scheduleDerivative(ctx, t0, r.yRe, r.yIm, r.s[oComplex] != 0.0);
}

}  // namespace

int odesetBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return setOptions(ctx, nargin, kOdeOptions);
}

const OptionRecord* odeOptionTable() { return kOdeOptions; }

intptr_t dormandPrinceTable() { return reinterpret_cast<intptr_t>(kDormandPrince); }
intptr_t bogackiShampineTable() { return reinterpret_cast<intptr_t>(kBogackiShampine); }

int odeBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    const double* table = reinterpret_cast<const double*>(data);
    if (nargin < 0) return odeReentry(ctx, -1 - nargin, nargout, methodOf(table));
    return odeFirstEntry(ctx, nargin, nargout, table);
}

}  // namespace zem
