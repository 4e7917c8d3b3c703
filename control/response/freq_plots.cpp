// Frequency responses: magnitude, phase and singular values over a grid of
// frequencies, as line records (kind 1) or as arrays.

#include <cmath>
#include <cstring>

#include "control/freq_response.h"
#include "control/response/response.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "figures/element_kinds.h"
#include "kernels/eigen.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"

namespace orv {

void applyStemsBaseline(ScaleRecord& s) {
    takeStemBaseY(s);
    computeScaleFactors(s, true, 0.04);
}

namespace {

bool addWords(int64_t a, int64_t b, int64_t* out) { return !__builtin_add_overflow(a, b, out); }
bool mulWords(int64_t a, int64_t b, int64_t* out) { return !__builtin_mul_overflow(a, b, out); }

// Balances A and carries the scaling into B and C; the response is unchanged.
void balanceStateSpace(double* a, double* b, double* c, int64_t n, int64_t m, int64_t p,
                       double* scale) {
    zem::balanceMatrix(a, nullptr, n, scale);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < m; ++j) b[i * m + j] /= scale[i];
    for (int64_t i = 0; i < p; ++i)
        for (int64_t j = 0; j < n; ++j) c[i * n + j] *= scale[j];
}

}  // namespace

int computeFreqResponse(const ResponseCall& call, char mode) {
    zem::EngineContext* ctx = call.ctx;
    const ResponseSystem& sys = *call.sys;
    double delay = 0, range[2] = {0, 0};
    if (int rc = parseResponseOptions(ctx, call.optionDepth, call.discrete, &delay, nullptr,
                                      nullptr, nullptr, range)) {
        return rc;
    }
    const bool haveVector = call.userVector != nullptr;
    const int64_t n = haveVector ? call.userCount : 200;
    const bool logAxis = call.record != nullptr && isLogX(call.record->scale);
    const bool ss = sys.stateSpace;
    const int64_t ns = ss ? sys.n : 0;
    const int64_t count = !ss ? 1 : (mode == 's' ? sys.m : sys.p);
    double* list = call.list;
    const int64_t pos = *call.position;
    const int64_t cap = call.capacity;

    int64_t elemWords = 0, total = 0, base = 0;
    if (!mulWords(n, 2, &elemWords) || !addWords(elemWords, 13, &elemWords) ||
        !mulWords(elemWords, count, &total) || !addWords(pos, total, &base) || base >= cap) {
        return kOvPlotOverflow;
    }
    // Scratch behind the elements: for a state space the copies of A, B, C
    // and D, the balancing factors, the evaluation results and the kernel
    // scratch.
    int64_t scratchNeed = 0;
    if (ss) {
        const int64_t m = sys.m, p = sys.p;
        int64_t kernel = zem::evalStateSpaceSingularValuesScratch(ns, m, p);
        const int64_t resp = zem::evalStateSpaceResponseScratch(ns, p);
        if (resp > kernel) kernel = resp;
        scratchNeed = ns * ns + ns * m + p * ns + p * m + ns + 2 * (p > m ? p : m) + kernel;
    } else {
        scratchNeed = 3 * sys.denDegree + 1;
    }
    int64_t end = 0;
    if (!addWords(base, scratchNeed, &end) || end >= cap) return kOvPlotOverflow;
    double* work = list + base;

    // Frequency range.
    double wmin = 0, wmax = 0;
    if (!haveVector) {
        if (range[1] > range[0]) {
            wmin = range[0];
            wmax = range[1];
        } else if (call.record != nullptr &&
                   axisModeLevel(call.record->scale.axisMode[kAxisX]) >= kAxisByCommand) {
            getVisibleXRange(call.record->scale, &wmin, &wmax);
            if (wmin < 0 && wmax > -10 * wmin) wmin = 0;
        } else if (call.discrete) {
            wmin = logAxis ? M_PI / (1000 * call.t) : 0;
            wmax = M_PI / call.t;
        } else if (ss) {
            zem::estimateFreqRangeFromStateSpace(sys.a, ns, logAxis, work, &wmin, &wmax);
        } else {
            zem::estimateFreqRangeFromPoly(sys.den, sys.denDegree, logAxis, work, &wmin, &wmax);
        }
    }

    // State space: balanced copies.
    double *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *vRe = nullptr,
           *vIm = nullptr, *kernelScratch = nullptr;
    if (ss) {
        const int64_t m = sys.m, p = sys.p;
        a = work;
        b = a + ns * ns;
        c = b + ns * m;
        d = c + p * ns;
        double* scale = d + p * m;
        vRe = scale + ns;
        vIm = vRe + (p > m ? p : m);
        kernelScratch = vIm + (p > m ? p : m);
        std::memcpy(a, sys.a, size_t(ns * ns) * 8);
        std::memcpy(b, sys.b, size_t(ns * m) * 8);
        std::memcpy(c, sys.c, size_t(p * ns) * 8);
        std::memcpy(d, sys.d, size_t(p * m) * 8);
        if (ns > 0) balanceStateSpace(a, b, c, ns, m, p, scale);
    }
    double tfRe = 0, tfIm = 0;
    // Evaluates every curve at the point of f; values in vRe/vIm (or tfRe/tfIm).
    auto evaluate = [&](double f, bool singular) {
        const double x = call.discrete ? std::cos(f) : 0.0;
        const double y = call.discrete ? std::sin(f) : f;
        if (!ss) {
            zem::evalTransferFunction(sys.num, sys.numDegree, sys.den, sys.denDegree, x, y, &tfRe,
                                      &tfIm);
        } else if (singular) {
            zem::evalStateSpaceSingularValues(a, b, c, d, ns, sys.m, sys.p, x, y, vRe,
                                              kernelScratch);
        } else {
            zem::evalStateSpaceResponse(a, b, c, d, ns, sys.p, x, y, vRe, vIm, kernelScratch);
        }
    };
    auto curveValue = [&](int64_t k, double* re, double* im) {
        if (!ss) {
            *re = tfRe;
            *im = tfIm;
        } else {
            *re = vRe[k];
            *im = mode == 's' ? 0.0 : vIm[k];
        }
    };

    double* elem0 = list + pos;
    auto xAt = [&](int64_t i) -> double& { return elem0[4 + 8 + 1 + i]; };
    auto yAt = [&](int64_t k, int64_t i) -> double& {
        return list[pos + k * elemWords + 4 + 8 + 1 + n + i];
    };
    const double tScale = call.discrete ? call.t : 1.0;
    const bool logGrid = !haveVector && logAxis;
    const bool linearGrid = !haveVector && !logAxis;
    bool refine = false;
    if (linearGrid && n > 0 && wmin * tScale == 0) {
        evaluate(0.0, true);
        for (int64_t k = 0; k < (ss ? sys.m : 1); ++k) {
            double re, im;
            if (ss) {
                re = vRe[k];
                im = 0;
            } else {
                re = tfRe;
                im = tfIm;
            }
            if (!std::isfinite(re) || !std::isfinite(im)) refine = true;
        }
    }
    const double ratio = logGrid && n > 1 ? std::pow(wmax / wmin, 1.0 / double(n - 1)) : 1.0;
    const double step = n > 1 ? (wmax - wmin) / double(n - 1) : 0.0;
    double point = wmin;
    const bool guarded = linearGrid || (ss && haveVector);
    bool zeroSpecial = false;
    for (int64_t i = 0; i < n; ++i) {
        // A long vector of frequencies, or a large state space, can take a
        // while: the host's stop request is asked for on the way (at every
        // point of a state space, every 1024 points of a transfer function).
        if ((ss || i % 1024 == 1023) && zem::pollAbort(ctx) != 0) return zem::kErrHalted;
        double x;
        if (haveVector) {
            x = call.userVector[i];
        } else if (logGrid) {
            x = i == 0 ? wmin : (i == n - 1 ? wmax : point * ratio);
            point = x;
        } else {
            if (i == 0) {
                x = wmin;
            } else if (i == n - 1) {
                x = wmax;
            } else if (refine) {
                x = point + (i <= 10 ? step / 10 : (i >= n - 10 ? 2 * step : step));
            } else {
                x = point + step;
            }
            point = x;
        }
        double f = x * tScale;
        if (guarded && std::fabs(std::cos(f) - std::cos(2 * M_PI - f)) +
                               std::fabs(std::sin(f) + std::sin(2 * M_PI - f)) > 1e-7) {
            f = 0;
            if (linearGrid) {
                x = 0;
                point = 0;
            }
        }
        xAt(i) = x;
        evaluate(f, mode == 's');
        zeroSpecial = false;
        for (int64_t k = 0; k < count; ++k) {
            double re, im;
            curveValue(k, &re, &im);
            double v;
            if (mode == 'm') {
                v = std::sqrt(re * re + im * im);
            } else if (mode == 's') {
                v = re;
            } else {
                v = std::atan2(im, re);
                if (!call.discrete) v -= f * delay;
                if ((linearGrid || haveVector) && f == 0 &&
                    (std::isinf(re) || std::isinf(im))) {
                    const double px = call.discrete ? 1.0 : 0.0;
                    if (!ss) {
                        double rr, ri;
                        zem::evalTransferFunction(sys.den, sys.denDegree, sys.num, sys.numDegree,
                                                  px, 1e-9, &rr, &ri);
                        v = -std::atan2(ri, rr);
                    } else {
                        if (!zeroSpecial) {
                            zem::evalStateSpaceResponse(a, b, c, d, ns, sys.p, px, 1e-9, vRe, vIm,
                                                        kernelScratch);
                            zeroSpecial = true;
                        }
                        v = std::atan2(vIm[k], vRe[k]);
                    }
                }
                if (!std::isnan(v)) {
                    const double ref = i == 0 ? -M_PI / 2 : yAt(k, i - 1);
                    if (!std::isnan(ref)) {
                        for (int t = 0; t < 20 && v - ref > M_PI; ++t) v -= 2 * M_PI;
                        for (int t = 0; t < 20 && ref - v > M_PI; ++t) v += 2 * M_PI;
                    }
                }
            }
            yAt(k, i) = v;
        }
    }

    if (call.nargout <= 0) {
        for (int64_t k = 0; k < count; ++k) {
            double* h = list + pos + k * elemWords;
            h[0] = double(kPlotKindLine2D);
            h[1] = call.id;
            h[2] = call.index;
            h[3] = double(2 * n + 9);
            writeStyleWords(h + 4, call.styles[k]);
            h[12] = double(n);
            if (k > 0) std::memcpy(h + 13, elem0 + 13, size_t(n) * 8);
            const double* xs = h + 13;
            const double* ys = xs + n;
            ScaleRecord& s = call.record->scale;
            if (n > 0 && std::isinf(ys[0])) {
                extendLimitsFromData(s, xs, nullptr, nullptr, n);
                extendLimitsFromData(s, nullptr, ys + 1, nullptr, n - 1);
            } else {
                extendLimitsFromData(s, xs, ys, nullptr, n);
            }
            if ((call.styles[k].styleFlags & kStyleStems) != 0) applyStemsBaseline(s);
        }
        *call.position = pos + total;
        return 0;
    }
    // Results: the frequencies (second output) below the values.
    double* out = nullptr;
    if (call.nargout >= 2) {
        if (int rc = zem::pushNewMatrix(ctx, n, 1, &out, nullptr)) return rc;
        for (int64_t i = 0; i < n; ++i) out[i] = xAt(i);
    }
    if (int rc = zem::pushNewMatrix(ctx, n, count, &out, nullptr)) return rc;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t k = 0; k < count; ++k) out[i * count + k] = yAt(k, i);
    return 0;
}

}  // namespace orv
