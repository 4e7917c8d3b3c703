// lsim and dlsim: the response of a linear system to sampled inputs. A
// continuous system is discretised once with a first-order hold at a
// uniform step (the input taken as piecewise linear, resampled on that
// step); a discrete one runs on its samples. Each output becomes a line
// record (kind 1) in the open plot list, or the arrays are returned.
//
// The simulation starts at rest (or at x0) where the input starts: at the
// first input time for lsim (the input is 0 before it, so the output there
// is D u(1), or C x0 + D u(1)), at time 0 for dlsim. It runs on times
// counted from that start and steps to the shown range: ranges more than a
// million steps away are refused with ZEM:objTooLarge instead of being
// stepped through at every redraw. Simulated times that meet an input time
// (up to the rounding of the step) are given as that input time.

#include <cmath>
#include <cstring>
#include <vector>

#include "control/lti_convert.h"
#include "control/response/response.h"
#include "control/response/response_args.h"
#include "engine/errors.h"
#include "engine/options.h"
#include "figures/element_kinds.h"
#include "figures/plot_memory.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"

namespace orv {

namespace {

constexpr double kMaxSteps = 1000000;

// Quotients of times by the step carry rounding: 10 / (10 / 299) may come
// out a hair above 299. Counts of steps snap to the nearest integer within
// this many steps, so that a span of k steps gives k + 1 points, not k + 2.
constexpr double kStepSlack = 1e-6;

double ceilSteps(double q) { return std::ceil(q - kStepSlack); }
double floorSteps(double q) { return std::floor(q + kStepSlack); }

using Vec = std::vector<double>;

// A simulated line: times and p output arrays of equal length.
struct Lines {
    Vec t;
    std::vector<Vec> y;
};

// A state at time 0 of a single-output discrete system: x (n), Phi (n x n)
// and the output row C (n).
struct FreeStart {
    const double* phi;
    const double* c;
    const double* x;
    int64_t n;
};

// Discrete transfer-function recursion b(z)/a(z) (degrees e <= d) over the
// input u from time 0, kept for the range [tmin, tmax] shifted by the delay.
// start (may be null) adds, from the input's first sample on, the free
// response C Phi^i x of a state at time 0 that the recursion, which starts
// at rest, does not carry.
int simulateTransferFunctionInput(const double* b, int64_t e, const double* a, int64_t d,
                                  const double* u, int64_t ns, double h, double tmin, double tmax,
                                  double delay, const FreeStart* start, bool stairs, int64_t room,
                                  Lines* out) {
    out->t.clear();
    out->y.assign(1, Vec());
    if (!(h > 0)) return 0;
    const double g = floorSteps((tmin - delay) / h) * h;
    const double s0 = std::fmin(g, 0.0);
    const double tc = ceilSteps((tmax - delay - s0) / h) + 1;
    if (!(tc >= 0) || tc * (stairs ? 4 : 2) > double(room)) return kOvPlotOverflow;
    const int64_t total = int64_t(tc);
    const int64_t c = int64_t(std::floor(0.5 - s0 / h));
    Vec y(size_t(total), 0.0);
    for (int64_t j = 0; j < total; ++j) {
        if (j < c + d - e) continue;
        const int64_t i = j - c - (d - e);
        double acc = 0;
        for (int64_t l = 0; l <= e; ++l) {
            if (i - l >= 0 && i - l < ns) acc += b[l] * u[i - l];
        }
        for (int64_t k = 1; k <= d && j - k >= 0; ++k) acc -= a[k] * y[size_t(j - k)];
        y[size_t(j)] = acc / a[0];
    }
    if (start != nullptr && start->n > 0) {
        const int64_t n = start->n;
        Vec x(start->x, start->x + n), nx(size_t(n), 0.0);
        for (int64_t j = c + d - e; j < total; ++j) {
            double v = 0;
            for (int64_t r = 0; r < n; ++r) v += start->c[r] * x[size_t(r)];
            y[size_t(j)] += v;
            for (int64_t r = 0; r < n; ++r) {
                double acc = 0;
                for (int64_t k = 0; k < n; ++k) acc += start->phi[r * n + k] * x[size_t(k)];
                nx[size_t(r)] = acc;
            }
            x.swap(nx);
        }
    }
    const int64_t drop = g > 0 ? int64_t(std::floor((g - s0) / h + 0.5)) : 0;
    for (int64_t j = drop; j < total; ++j) {
        const double t = s0 + delay + double(j) * h;
        out->t.push_back(t);
        out->y[0].push_back(y[size_t(j)]);
        if (stairs) {
            out->t.push_back(t + h);
            out->y[0].push_back(y[size_t(j)]);
        }
    }
    return 0;
}

// State recursion x' = Phi x + Gamma u, y = C x + D u from the state start
// at time 0 (null: 0). haveX0 says whether the caller gave an initial state:
// then nothing is shown before time 0; without it the points before time 0
// show the system at rest.
int simulateStateSpaceInput(const double* phi, const double* gamma, const double* c,
                            const double* dm, int64_t n, int64_t m, int64_t p, const double* u,
                            int64_t count, double h, double tmin, double tmax, double delay,
                            bool haveX0, const double* start, bool stairs, int64_t room,
                            Lines* out) {
    out->t.clear();
    out->y.assign(size_t(p), Vec());
    if (haveX0 && tmin < 0) tmin = 0;
    if (!(h > 0)) return 0;
    const double lsteps = floorSteps((tmin - delay) / h);
    // Stepping from time 0 to the range: refused when it is far away.
    if (lsteps > kMaxSteps) return zem::kErrObjTooLarge;
    const double l = lsteps * h;
    const double tc = ceilSteps((tmax - delay - l) / h) + 1;
    if (!(tc >= 0) || tc * double(p + 1) * (stairs ? 2 : 1) + double(2 * n + 1) > double(room)) {
        return kOvPlotOverflow;
    }
    const int64_t total = int64_t(tc);
    Vec x(size_t(n), 0.0), nx(size_t(n), 0.0);
    if (start != nullptr && n > 0) std::memcpy(x.data(), start, size_t(n) * 8);
    int64_t i = 0;
    auto input = [&](int64_t j) { return i < count ? u[i * m + j] : 0.0; };
    auto step = [&]() {
        for (int64_t r = 0; r < n; ++r) {
            double acc = 0;
            for (int64_t k = 0; k < n; ++k) acc += phi[r * n + k] * x[size_t(k)];
            for (int64_t j = 0; j < m; ++j) acc += gamma[r * m + j] * input(j);
            nx[size_t(r)] = acc;
        }
        x.swap(nx);
        ++i;
    };
    if (lsteps > 0) {
        const int64_t advance = int64_t(lsteps);
        while (i < advance) step();
    }
    auto emit = [&](double t, bool zero) {
        out->t.push_back(t);
        if (stairs) out->t.push_back(t + h);
        for (int64_t k = 0; k < p; ++k) {
            double v = 0;
            if (!zero) {
                for (int64_t r = 0; r < n; ++r) v += c[k * n + r] * x[size_t(r)];
                if (dm != nullptr && i < count) {
                    for (int64_t j = 0; j < m; ++j) v += dm[k * m + j] * u[i * m + j];
                }
            }
            out->y[size_t(k)].push_back(v);
            if (stairs) out->y[size_t(k)].push_back(v);
        }
    };
    // Times are counted in steps from l (not summed), so that they carry
    // no accumulated rounding.
    int64_t emitted = 0;
    if (l <= 0 && !haveX0) {
        for (; emitted < total && l + double(emitted) * h < -h / 2; ++emitted) {
            emit(l + double(emitted) * h + delay, true);
        }
    }
    const double s = l > 0 ? l : 0;
    for (int64_t k = 0; emitted < total; ++emitted, ++k) {
        emit(s + double(k) * h + delay, false);
        step();
    }
    return 0;
}

// Linear interpolation of the lines at the input times ("tOnly").
void resampleAtInputTimes(Lines* lines, const double* times, int64_t ns) {
    Lines r;
    r.y.assign(lines->y.size(), Vec());
    const Vec& t = lines->t;
    const int64_t npts = int64_t(t.size());
    int64_t k = 0;
    for (int64_t i = 0; i < ns; ++i) {
        const double ti = times[i];
        r.t.push_back(ti);
        while (k + 1 < npts && t[size_t(k + 1)] <= ti) ++k;
        for (size_t q = 0; q < lines->y.size(); ++q) {
            const Vec& y = lines->y[q];
            double v = 0;
            if (npts == 0 || ti < t[0]) {
                v = 0;
            } else if (k + 1 >= npts) {
                v = y[size_t(npts - 1)];
            } else {
                const double t0 = t[size_t(k)], t1 = t[size_t(k + 1)];
                const double f = t1 > t0 ? (ti - t0) / (t1 - t0) : 0;
                v = y[size_t(k)] + f * (y[size_t(k + 1)] - y[size_t(k)]);
            }
            r.y[q].push_back(v);
        }
    }
    *lines = std::move(r);
}

// Gives the simulated times (counted from the start of the run) as times of
// the caller: origin added, and a time that meets an input time (shifted by
// the delay) within kStepSlack steps replaced by that input time itself.
// local: the input times counted from the origin; given: the same times as
// the caller gave them.
void placeTimes(Lines* lines, const double* local, const double* given, int64_t ns, double h,
                double delay, double origin) {
    const double slack = kStepSlack * h;
    int64_t k = 0;
    for (double& t : lines->t) {
        const double q = t - delay;
        while (k + 1 < ns && local[k + 1] <= q) ++k;
        int64_t best = -1;
        if (k < ns && std::fabs(local[k] - q) <= slack) best = k;
        if (k + 1 < ns && std::fabs(local[k + 1] - q) <= slack &&
            (best < 0 || std::fabs(local[k + 1] - q) < std::fabs(local[k] - q))) {
            best = k + 1;
        }
        t = best >= 0 ? given[best] + delay : t + origin;
    }
}

// Input column j (of m) resampled at times k h (k = 0 .. count - 1): 0 before
// the first and after the last input time, linear in between. A grid time
// that meets the first or last input time up to the rounding of k h takes
// that sample (the first-order hold ramps towards it over the step before,
// so the output there depends on it).
Vec resampleInput(const double* t, const double* u, int64_t ns, int64_t m, int64_t j, double h,
                  int64_t count) {
    Vec out(size_t(count), 0.0);
    if (ns == 0) return out;
    const double last = t[ns - 1];
    const double slack = kStepSlack * h;
    int64_t q = 0;
    for (int64_t k = 0; k < count; ++k) {
        double tk = double(k) * h;
        if (tk < t[0] - slack || tk > last + slack) continue;
        if (tk < t[0]) tk = t[0];
        if (tk >= last) {
            out[size_t(k)] = u[(ns - 1) * m + j];
            continue;
        }
        while (q + 1 < ns && t[q + 1] <= tk) ++q;
        const double t0 = t[q], t1 = t[q + 1];
        const double f = t1 > t0 ? (tk - t0) / (t1 - t0) : 0;
        out[size_t(k)] = u[q * m + j] + f * (u[(q + 1) * m + j] - u[q * m + j]);
    }
    return out;
}

struct LsimCall {
    zem::EngineContext* ctx;
    int64_t nargout;
    double* list;
    int64_t capacity;
    int64_t* position;
    bool discrete;
    int64_t ns;
    double ts;
    const double* t;
    const double* u;  // ns x m
    const double* x0;
    int64_t optionDepth;
    const DrawStyle* styles;  // one per line
    double id;
    SubplotRecord* record;
};

int computeLsimResponse(const LsimCall& call, const ResponseSystem& sys) {
    double delay = 0, offset = 0, range[2] = {0, 0};
    uint8_t tOnly = 0;
    if (int rc = parseResponseOptions(call.ctx, call.optionDepth, call.discrete, &delay, &offset,
                                      nullptr, &tOnly, range)) {
        return rc;
    }
    if (call.discrete) {
        delay = 0;
        tOnly = 0;
    }
    const int64_t ns = call.ns;
    double tmin = 0, tmax = 0;
    if (range[0] < range[1]) {
        tmin = range[0];
        tmax = range[1];
    } else if (call.record != nullptr &&
               axisModeLevel(call.record->scale.axisMode[kAxisX]) >= kAxisByCommand) {
        getVisibleXRange(call.record->scale, &tmin, &tmax);
    } else if (!call.discrete) {
        tmin = ns > 0 ? call.t[0] : 0;
        tmax = ns > 0 ? call.t[ns - 1] : 0;
    } else {
        tmin = 0;
        tmax = double(ns - 1) * call.ts;
    }
    // A continuous run starts at the first input time (the origin): the
    // times below are counted from there, the input times too (local).
    Vec local;
    double origin = 0;
    if (!call.discrete) {
        if (ns > 0 && std::isfinite(call.t[0])) origin = call.t[0];
        local.resize(size_t(ns));
        for (int64_t i = 0; i < ns; ++i) local[size_t(i)] = call.t[i] - origin;
        tmin -= origin;
        tmax -= origin;
        // Steps and counts below are taken from the range: it must be finite.
        if (!std::isfinite(tmin) || !std::isfinite(tmax)) return zem::kErrBadArg;
    }
    const double* times = local.data();
    const bool stairs = (call.styles[0].styleFlags & kStyleStairs) != 0;
    const int64_t pos = *call.position;
    // With outputs requested nothing goes to the plot list: the results go
    // to the data stack, which therefore bounds them, and running short of
    // it is a data-stack overflow (after which the host grows the engine's
    // area; a plot-list overflow would grow the plot area, which a call
    // without a figure never uses).
    int64_t room = call.capacity - pos;
    int overflowCode = kOvPlotOverflow;
    if (call.nargout >= 1) {
        int64_t freeBytes = 0;
        zem::Word* freeStart = nullptr;
        zem::getFreeDataSpace(call.ctx, &freeBytes, &freeStart);
        room = freeBytes / 8;
        overflowCode = zem::kErrDataOverflow;
    }
    auto failed = [&](int rc) { return rc == kOvPlotOverflow ? overflowCode : rc; };
    const int64_t p = sys.stateSpace ? sys.p : 1;
    const int64_t m = sys.stateSpace ? sys.m : 1;
    Lines lines;
    if (!sys.stateSpace) {
        const int64_t e = sys.numDegree, d = sys.denDegree;
        if (call.discrete) {
            if (int rc = simulateTransferFunctionInput(sys.num, e, sys.den, d, call.u, ns, call.ts,
                                                       tmin, tmax, 0, nullptr, stairs, room,
                                                       &lines)) {
                return failed(rc);
            }
        } else {
            double h = 1;
            int64_t count = 1;
            if (tmax > tmin) {
                h = (tmax - tmin) / 200;
                count = int64_t(std::floor((tmax - std::fmin(tmin, 0.0)) / h + 0.5)) + 1;
            }
            bool uniform = false;
            if (ns >= 200) {
                const double s = times[1] - times[0];
                uniform = s > 0;
                for (int64_t i = 1; i < ns && uniform; ++i) {
                    if (std::fabs((times[i] - times[i - 1] - s) / s) > 1e-5) uniform = false;
                }
                // Sample i is the input at time i h from the start of the
                // run; the mean step keeps the last sample on the last time.
                if (uniform) {
                    count = ns;
                    h = times[ns - 1] / double(ns - 1);
                }
            }
            if (!(h > 0)) h = 1;
            Vec input;
            if (uniform) {
                input.assign(call.u, call.u + ns);
            } else {
                // From the start up to tmax - Delay.
                if ((tmin - delay) / h > kMaxSteps) return zem::kErrObjTooLarge;
                const double need = std::floor((tmax - delay) / h + 0.5) + 1;
                if (need > double(count)) count = need > 4 * kMaxSteps ? count : int64_t(need);
                if (count < 1) count = 1;
                input = resampleInput(times, call.u, ns, 1, 0, h, count);
            }
            Vec bd(size_t(d) + 1), ad(size_t(d) + 1);
            Vec scratch(size_t(zem::fohTransferFunctionScratch(d) + 1));
            zem::fohTransferFunction(sys.num, e, sys.den, d, h, bd.data(), ad.data(),
                                     scratch.data());
            // The hold's state is x - Gamma2 u: the recursion, starting at
            // rest, has the system at x = Gamma2 u(0) at the start of the run
            // (as if the input had ramped up over the step before). The
            // system is at rest there (the input is 0 before its first
            // time), so the free response of -Gamma2 u(0), taken from a
            // realisation of the same transfer function, is added.
            const size_t dn = static_cast<size_t>(d);
            Vec ra(dn * dn), rb(dn), rc1(dn), rd(1);
            Vec phi(dn * dn), gamma(dn), dd(1), x0(dn, 0.0);
            Vec work(size_t(zem::fohStateSpaceScratch(d, 1) + 1));
            FreeStart start{phi.data(), rc1.data(), x0.data(), d};
            const bool ramped = d > 0 && !input.empty() && input[0] != 0;
            if (ramped) {
                zem::transferFunctionToStateSpace(sys.num, e, 1, sys.den, d, ra.data(), rb.data(),
                                                  rc1.data(), rd.data());
                zem::fohStateSpace(ra.data(), rb.data(), rc1.data(), rd.data(), d, 1, 1, h,
                                   phi.data(), gamma.data(), dd.data(), work.data(), x0.data(),
                                   input.data());
            }
            if (int rc = simulateTransferFunctionInput(bd.data(), d, ad.data(), d, input.data(),
                                                       count, h, tmin, tmax, delay,
                                                       ramped ? &start : nullptr, stairs, room,
                                                       &lines)) {
                return failed(rc);
            }
            placeTimes(&lines, times, call.t, ns, h, delay, origin);
        }
    } else {
        const int64_t n = sys.n;
        if (call.discrete) {
            if (int rc = simulateStateSpaceInput(sys.a, sys.b, sys.c, sys.d, n, m, p, call.u, ns,
                                                 call.ts, tmin, tmax, 0, call.x0 != nullptr,
                                                 call.x0, stairs, room, &lines)) {
                return failed(rc);
            }
        } else {
            double h = (tmax - tmin) / 200;
            int64_t count = 201;
            if (201 * m > room) return overflowCode;
            if (3015 < room && ns >= 2) {
                double dmin = INFINITY;
                for (int64_t i = 1; i < ns; ++i) dmin = std::fmin(dmin, times[i] - times[i - 1]);
                if (dmin > 0 && dmin < h) {
                    if ((tmax - tmin) / dmin + 1 >= 1000) {
                        count = 1000;
                        h = (tmax - tmin) / 999;
                    } else {
                        count = int64_t(floorSteps((tmax - tmin) / dmin)) + 1;
                        h = dmin;
                    }
                }
            }
            if (!(h > 0)) h = 1;
            const double x0Shift = call.x0 != nullptr && tmin < 0 ? 0 : tmin;
            if ((x0Shift - delay) / h > kMaxSteps) return zem::kErrObjTooLarge;
            // Resampled from the start of the run up to tmax - Delay.
            const double need = std::floor((tmax - delay) / h + 0.5) + 1;
            if (need > double(count) && need <= 4 * kMaxSteps) count = int64_t(need);
            if (double(m) * double(count) > double(room)) return overflowCode;
            Vec input(size_t(m * count), 0.0);
            for (int64_t j = 0; j < m; ++j) {
                const Vec col = resampleInput(times, call.u, ns, m, j, h, count);
                for (int64_t k = 0; k < count; ++k) input[size_t(k * m + j)] = col[size_t(k)];
            }
            Vec phi(size_t(n * n)), gamma(size_t(n * m)), dd(size_t(p * m));
            Vec scratch(size_t(zem::fohStateSpaceScratch(n, m) + 1));
            Vec dzero(size_t(p * m), 0.0);
            // The hold's state is x - Gamma2 u: x0 (or the rest state 0) is
            // converted with the input at the start of the run.
            Vec x0(size_t(n), 0.0);
            if (call.x0 != nullptr && n > 0) std::memcpy(x0.data(), call.x0, size_t(n) * 8);
            zem::fohStateSpace(sys.a, sys.b, sys.c, sys.d != nullptr ? sys.d : dzero.data(), n, m,
                               p, h, phi.data(), gamma.data(), dd.data(), scratch.data(),
                               x0.data(), input.data());
            if (int rc = simulateStateSpaceInput(phi.data(), gamma.data(), sys.c, dd.data(), n, m,
                                                 p, input.data(), count, h, tmin, tmax, delay,
                                                 call.x0 != nullptr, x0.data(), stairs, room,
                                                 &lines)) {
                return failed(rc);
            }
            placeTimes(&lines, times, call.t, ns, h, delay, origin);
        }
    }
    if (tOnly) resampleAtInputTimes(&lines, call.t, ns);
    for (Vec& y : lines.y) {
        for (double& v : y) v += offset;
    }
    const int64_t npts = int64_t(lines.t.size());
    if (call.nargout >= 1) {
        double* out = nullptr;
        if (call.nargout >= 2) {
            if (int rc = zem::pushNewMatrix(call.ctx, npts, 1, &out, nullptr)) return rc;
            if (npts > 0) std::memcpy(out, lines.t.data(), size_t(npts) * 8);
        }
        if (int rc = zem::pushNewMatrix(call.ctx, npts, p, &out, nullptr)) return rc;
        for (int64_t i = 0; i < npts; ++i)
            for (int64_t k = 0; k < p; ++k) out[i * p + k] = lines.y[size_t(k)][size_t(i)];
        return 0;
    }
    const int64_t each = 2 * npts + 13;
    if (double(p) * double(each) > double(room)) return kOvPlotOverflow;
    ScaleRecord& s = call.record->scale;
    for (int64_t k = p; k-- > 0;) {
        double* h = call.list + pos + k * each;
        h[0] = double(kPlotKindLine2D);
        h[1] = call.id;
        h[2] = sys.stateSpace ? double(k + 1) : 1.0;
        h[3] = double(2 * npts + 9);
        writeStyleWords(h + 4, call.styles[sys.stateSpace ? k : 0]);
        h[12] = double(npts);
        if (npts > 0) {
            std::memcpy(h + 13, lines.t.data(), size_t(npts) * 8);
            std::memcpy(h + 13 + npts, lines.y[size_t(k)].data(), size_t(npts) * 8);
        }
        extendLimitsFromData(s, h + 13, h + 13 + npts, nullptr, npts);
        if ((call.styles[0].styleFlags & kStyleStems) != 0) applyStemsBaseline(s);
    }
    *call.position = pos + p * each;
    return 0;
}

}  // namespace

int plotLsim(bool discrete, zem::EngineContext* ctx, int64_t nargin, int64_t nargout,
             SubplotRecord* record, double* list, int64_t capacity, int64_t* position,
             const DrawStyle& defaultStyle) {
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    double id = -1;
    bool haveId = false;
    if (int rc = takeNamedId(ctx, &nargin, 1, &id, &haveId)) return rc;
    auto depthOf = [&](int64_t k) { return nargin - k; };
    bool ss = nargin >= 6 && isPlainDouble(ctx, depthOf(5)) && isPlainDouble(ctx, depthOf(6));
    int64_t accounted = ss ? 6 : 4;
    bool haveX0 = false;
    if (ss && nargin >= 7 && isPlainDouble(ctx, depthOf(7))) {
        accounted = 7;
        haveX0 = true;
    }
    if (!haveId && nargin > accounted) {
        for (int64_t k = nargin; k > accounted; --k) {
            if (!isPlainDouble(ctx, depthOf(k)) || isNamedMarker(ctx, depthOf(k - 1))) continue;
            if (int rc = zem::getRealScalar(ctx, depthOf(k), &id)) return rc;
            zem::dropValues(ctx, depthOf(k), 1);
            --nargin;
            break;
        }
    }
    bool haveOptions = false;
    if (nargin > accounted) {
        if (int rc = gatherResponseOptions(ctx, &nargin, accounted, &haveOptions)) return rc;
        if (haveOptions) ++accounted;
    }
    const int64_t optionSlot = haveOptions ? accounted : 0;
    const DrawStyle* styles = nullptr;
    int64_t styleCount = 0;
    int64_t stylePlace = 0;
    if (nargin > accounted) {
        if (int rc = splitTrailingStyles(ctx, &nargin, accounted)) return rc;
        bool placed = false;
        if (int rc = placeStyleValue(ctx, nargin, &accounted, defaultStyle, &styleCount, &placed))
            return rc;
        if (placed) stylePlace = accounted;
    }
    if (int rc = refuseNamedArguments(ctx, nargin)) return rc;
    if (accounted != nargin) return zem::kErrBadArg;
    int64_t freeBytes = 0;
    zem::Word* freeStart = nullptr;
    zem::getFreeDataSpace(ctx, &freeBytes, &freeStart);
    if (freeBytes < 512) return zem::kErrDataOverflow;
    int64_t scratchPosition = 0;
    if (record == nullptr) {
        const int64_t half = (freeBytes - 512) / 2;
        list = reinterpret_cast<double*>(reinterpret_cast<char*>(freeStart) + freeBytes - half);
        capacity = half / 8;
        position = &scratchPosition;
    }
    if (styleCount > 0) findStylesAgain(ctx, depthOf(stylePlace), &styles, &styleCount);
    const int64_t optionDepth = haveOptions ? depthOf(optionSlot) : -1;
    // u and t (or Ts).
    const int64_t uArg = ss ? 5 : 3;
    int64_t ur = 0, uc = 0;
    double *u = nullptr, *uim = nullptr;
    if (!isPlainDouble(ctx, depthOf(uArg)) ||
        zem::getDoubleMatrix(ctx, depthOf(uArg), &ur, &uc, &u, &uim) != 0) {
        return zem::kErrWrongType;
    }
    if (!ss) {
        ur = ur * uc;
        uc = 1;
    }
    int64_t ns = ur;
    const double* t = nullptr;
    double ts = 1;
    if (!discrete) {
        int64_t nd = 0, tc = 0;
        const int64_t* dims = nullptr;
        double *tr = nullptr, *ti = nullptr;
        if (int rc = zem::getDoubleArray(ctx, depthOf(uArg + 1), &nd, &dims, &tc, &tr, &ti))
            return rc;
        t = tr;
        if (tc != ur) {
            if (ur == 1 && uc == tc) {
                ur = tc;
                uc = 1;
            } else {
                return zem::kErrIncompSize;
            }
        }
        ns = tc;
        for (int64_t i = 1; i < ns; ++i) {
            if (!(t[i] >= t[i - 1])) return zem::kErrBadArg;
        }
    } else {
        if (int rc = zem::getRealScalar(ctx, depthOf(uArg + 1), &ts)) return rc;
        if (ur == 1 && ss && uc > 1) {
            // A row of samples for a single input.
            ur = uc;
            uc = 1;
        }
        ns = ur;
    }
    const double* x0 = nullptr;
    int64_t x0Count = 0;
    if (haveX0) {
        int64_t nd = 0;
        const int64_t* dims = nullptr;
        double *xr = nullptr, *xi = nullptr;
        if (int rc = zem::getDoubleArray(ctx, depthOf(7), &nd, &dims, &x0Count, &xr, &xi))
            return rc;
        x0 = xr;
    }
    if (nargout < 1 && *position == 0) {
        if (!appendSubplotStart(list, capacity, position, 0)) return kOvPlotOverflow;
        resetAutoLimits(record->scale, false);
    }
    LsimCall call{ctx, nargout, list, capacity, position, discrete, ns, ts, t, u, x0,
                  optionDepth, nullptr, id, record};
    auto styleFor = [&](int64_t k) {
        return styleCount > 0 ? styles[k % styleCount] : defaultStyle;
    };
    if (!ss) {
        int64_t nr = 0, nc = 0, dr = 0, dc = 0;
        double *nre = nullptr, *dre = nullptr, *im = nullptr;
        if (!isPlainDouble(ctx, depthOf(1)) || !isPlainDouble(ctx, depthOf(2)) ||
            zem::getDoubleMatrix(ctx, depthOf(1), &nr, &nc, &nre, &im) != 0 ||
            zem::getDoubleMatrix(ctx, depthOf(2), &dr, &dc, &dre, &im) != 0) {
            return zem::kErrWrongType;
        }
        if ((nr > 1 && dr > 1 && nr != dr) || dc < nc || nr == 0 || dr == 0 || nc == 0) {
            return zem::kErrIncompSize;
        }
        const int64_t rows = nr > dr ? nr : dr;
        if (nargout >= 1 && rows > 1) return zem::kErrBadSize;
        for (int64_t r = 0; r < rows; ++r) {
            const double* num = nre + (nr > 1 ? r : 0) * nc;
            const double* den = dre + (dr > 1 ? r : 0) * dc;
            int64_t nskip = 0, dskip = 0;
            while (nskip < nc - 1 && num[nskip] == 0) ++nskip;
            while (dskip < dc - 1 && den[dskip] == 0) ++dskip;
            ResponseSystem sys{};
            sys.num = num + nskip;
            sys.den = den + dskip;
            sys.numDegree = nc - 1 - nskip;
            sys.denDegree = dc - 1 - dskip;
            if (sys.numDegree > sys.denDegree) return zem::kErrIncompSize;
            const DrawStyle style = styleFor(r);
            call.styles = &style;
            if (int rc = computeLsimResponse(call, sys)) return rc;
        }
    } else {
        double* mats[4];
        int64_t rows[4], cols[4];
        for (int i = 0; i < 4; ++i) {
            double* im = nullptr;
            if (!isPlainDouble(ctx, depthOf(i + 1)) ||
                zem::getDoubleMatrix(ctx, depthOf(i + 1), &rows[i], &cols[i], &mats[i], &im) != 0) {
                return zem::kErrWrongType;
            }
        }
        const int64_t n = rows[0];
        const int64_t m = uc;
        const int64_t p = rows[2];
        if (cols[0] != n || rows[1] != n || cols[2] != n || (haveX0 && x0Count != n)) {
            return zem::kErrIncompSize;
        }
        const bool bOk = cols[1] == m || (cols[1] == 1 && m == 1);
        const bool dOk = (rows[3] == 0 && cols[3] == 0) || (rows[3] == p && cols[3] == m);
        if (!bOk || !dOk) return zem::kErrIncompSize;
        std::vector<DrawStyle> styleList(size_t(p > 0 ? p : 1));
        for (int64_t k = 0; k < int64_t(styleList.size()); ++k) styleList[size_t(k)] = styleFor(k);
        ResponseSystem sys{};
        sys.stateSpace = true;
        sys.a = mats[0];
        sys.b = mats[1];
        sys.c = mats[2];
        sys.d = rows[3] == 0 ? nullptr : mats[3];
        sys.n = n;
        sys.m = m;
        sys.p = p;
        call.styles = styleList.data();
        if (int rc = computeLsimResponse(call, sys)) return rc;
    }
    const int64_t keep = nargout >= 1 ? nargout : 0;
    zem::dropValues(ctx, keep, nargin);
    if (nargout < 0) return zem::pushVoid(ctx);
    return 0;
}

namespace {

int runLsim(bool discrete, zem::EngineContext* ctx, int64_t nargin, int64_t nargout) {
    PlotFrame f{};
    const int rc = openPlotFrame(ctx, nargout >= 1 ? 0u : unsigned(kFrameCreateFigure), &f);
    const bool haveSubplot = rc == 0;
    if (!haveSubplot && !(nargout >= 1 && rc == zem::kErrBadContext)) return rc;
    if (haveSubplot) ctx = f.ctx;
    const DrawStyle style = haveSubplot ? f.style->draw : builtinDrawStyle();
    const int code = plotLsim(discrete, ctx, nargin, nargout, haveSubplot ? f.record : nullptr,
                              haveSubplot ? f.list : nullptr, haveSubplot ? f.capacity : 0,
                              haveSubplot ? f.position : nullptr, style);
    if (code == 0 && nargout < 1 && haveSubplot) markPlotChanged(f);
    return code;
}

}  // namespace

int lsimBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return runLsim(false, ctx, nargin, nargout);
}

int dlsimBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return runLsim(true, ctx, nargin, nargout);
}

}  // namespace orv
