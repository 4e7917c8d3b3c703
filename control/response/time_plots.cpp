// Time responses: step, impulse and free responses of continuous and
// discrete systems, as line records (kind 1) or as arrays; initial and
// dinitial with their initial-state records.

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "control/freq_response.h"
#include "control/lti_convert.h"
#include "control/response/response.h"
#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "figures/plot_memory.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"

namespace orv {

namespace {

// Computes sampled step or impulse responses of a linear system, for plotting or for return as
// matrices. The entry function settles the time range, derives the sample count and point layout,
// reserves one block of the caller's list for records, samples and scratch, simulates into the
// samples and then copies them out as points. A continuous impulse response is obtained as the
// step response of the system multiplied by s. The block lies past the list's current position,
// which moves only once finished records are kept, so an error return or a matrix result leaves
// that position as it was.
constexpr double kMaxSamples = 1000000;

// The builtin reports whether the result wrapped, so a huge size turns into a false return and not
// into a small total that would pass the space checks.
bool addWords(int64_t a, int64_t b, int64_t* out) { return !__builtin_add_overflow(a, b, out); }
bool mulWords(int64_t a, int64_t b, int64_t* out) { return !__builtin_mul_overflow(a, b, out); }

// Sum of word counts with overflow check; false on overflow.
bool sumWords(std::initializer_list<int64_t> parts, int64_t* out) {
    int64_t s = 0;
    for (int64_t p : parts) {
        // A negative part is refused like an overflow, because it would shrink the total and hide
        // how much space the other parts need.
        if (p < 0 || !addWords(s, p, &s)) return false;
    }
    *out = s;
    return true;
}

// Stairs holds a sample's value until the next sample, Points gives one point per sample, also
// before time 0, and Line joins the samples. Continuous responses leave the layout at Line.
enum class Layout { Line, Stairs, Points };

}  // namespace

// Returns 0 or an error code. A transfer function has one output, a state-space system has p
// outputs driven by a single input. With nargout of 1 or more the points are pushed as matrices,
// otherwise they stay in the list as one record per output.
int computeTimeResponse(const ResponseCall& call, bool impulse) {
    zem::EngineContext* ctx = call.ctx;
    const ResponseSystem& sys = *call.sys;
    double delay = 0, offset = 0, range[2] = {0, 0};
    if (int rc = parseResponseOptions(ctx, call.optionDepth, call.discrete, &delay, &offset,
                                      nullptr, nullptr, range)) {
        return rc;
    }
    const bool ss = sys.stateSpace;
    const int64_t ny = ss ? sys.p : 1;
    const int64_t ns = ss ? sys.n : 0;
    double* list = call.list;
    const int64_t pos = *call.position;
    const int64_t cap = call.capacity;
    const double ts = call.t;

    // Time range.
    double tmin = 0, tmax = 10;
    // A range given in the options wins, then the visible axis range if it was set by command or
    // at a higher level. Failing both, the span is estimated from the system. Equal or reversed
    // limits count as no range.
    if (range[1] > range[0]) {
        tmin = range[0];
        tmax = range[1];
    } else if (call.record != nullptr &&
               axisModeLevel(call.record->scale.axisMode[kAxisX]) >= kAxisByCommand) {
        getVisibleXRange(call.record->scale, &tmin, &tmax);
    } else {
        tmin = 0;
        tmax = 10;
        double* work = list + pos;
        if (!ss && sys.denDegree > 0) {
            const int64_t d = sys.denDegree;
            // The estimators use the free part of the list as work space, so its size is tested
            // before they run.
            if (!(pos + 3 * d + 1 < cap)) return kOvPlotOverflow;
            if (call.discrete)
                zem::estimateTimeSpanFromPolyDiscrete(sys.den, d, ts, work, &tmax);
            else
                zem::estimateTimeSpanFromPoly(sys.den, d, work, &tmax);
        } else if (ss && ns > 0) {
            int64_t need = 0;
            if (!mulWords(ns, ns + 3, &need) || !addWords(need, pos, &need) || need >= cap)
                return kOvPlotOverflow;
            if (call.discrete)
                zem::estimateTimeSpanFromStateSpaceDiscrete(sys.a, ns, ts, work, &tmax);
            else
                zem::estimateTimeSpanFromStateSpace(sys.a, ns, work, &tmax);
        }
        // Poles at the origin (or at z = 1, and z = 0 in discrete time) set
        // no time scale and the estimate is 0: the span of a pole at -1.
        if (!(tmax > 0) || !std::isfinite(tmax)) tmax = 10;
    }

    // The time grid: samples, their times, and the points before them.
    int64_t samples = 0;    // computed samples k = 0 .. samples - 1
    int64_t firstKept = 0;  // samples before it are computed but not shown
    int64_t npts = 0;
    double dt = 0;
    int64_t q0 = 0;
    int64_t n = 0;  // discrete: N
    int64_t z = 0;  // discrete points layout: first index (<= 0)
    Layout layout = Layout::Line;
    if (!call.discrete) {
        tmin -= delay;
        tmax -= delay;
        dt = (tmax - tmin) / 200;
        // The simulation must start at time 0, so a later start is reached by counting steps.
        // Shrinking or stretching dt to tmin / q0 puts sample q0 exactly on tmin. For the range 1
        // to 4, dt is 0.015 and q is 66.7, so q0 becomes 66 and dt becomes 1 / 66.
        const double q = tmin / dt;
        q0 = std::isfinite(q) && std::fabs(q) < 9e18 ? int64_t(q) : 0;
        if (q0 > 0) {
            dt = tmin / double(q0);
        } else {
            q0 = 0;
        }
        // Every sample from time 0 is stepped through: a far range is refused.
        if (double(q0) > kMaxSamples) return zem::kErrObjTooLarge;
        samples = q0 + 201;
        firstKept = q0;
        // A range starting at or before time 0 gets two extra points that draw the flat stretch
        // ahead of the response.
        npts = tmin > 0 ? 201 : 203;
    } else {
        const double steps = std::ceil(tmax / ts);
        if (steps > kMaxSamples) return zem::kErrObjTooLarge;
        // A step count that is NaN or not positive leaves n at 0, which still gives the sample at
        // time 0.
        n = std::isfinite(steps) && steps > 0 ? int64_t(steps) : 0;
        samples = n + 1;
        const DrawStyle& first = call.styles[0];
        if ((first.styleFlags & kStyleStairs) != 0) {
            layout = Layout::Stairs;
            // Each sample but the last gives two points, its start and its end, hence 2n + 1. The
            // two extra points draw the level before time 0.
            npts = 2 * n + 1 + (tmin <= 0 ? 2 : 0);
        } else if (uint8_t(first.lineStyle) <= 32 || (first.styleFlags & kStyleStems) != 0) {
            layout = Layout::Points;
            if (tmin <= 0) {
                // With ts = 0.5 and a range from -1.2 to 2, zf is -3 and n is 4, so the points run
                // from k = -3 to 4, eight in all. The negated comparison also refuses a NaN.
                const double zf = std::floor(tmin / ts);
                // The points before time 0 count in the limit too.
                if (!(zf >= -kMaxSamples) || double(n) - zf > kMaxSamples) {
                    return zem::kErrObjTooLarge;
                }
                z = int64_t(zf);
            }
            npts = n - z + 1;
        } else {
            // The flat part before time 0 needs one point at tmin, and a second at -ts when tmin
            // lies further back than one sample.
            npts = n + 1 + (tmin <= 0 ? 1 : 0) + (tmin < -ts ? 1 : 0);
        }
    }

    // Space: the records, then the scratch.
    int64_t recWords = 0, records = 0;
    // A record is 13 header words, then npts times, then npts values.
    if (!mulWords(npts, 2, &recWords) || !addWords(recWords, 13, &recWords) ||
        !mulWords(recWords, ny, &records)) {
        return kOvPlotOverflow;
    }
    int64_t ysWords = 0;
    if (!mulWords(samples, ny, &ysWords)) return kOvPlotOverflow;
    int64_t work = 0;
    const int64_t d = sys.denDegree;
    int64_t dz = d;  // degree of the denominator that is discretised
    if (!call.discrete && !ss) {
        // Properness is judged on the argument sizes; leading zeros may
        // still leave a numerator of higher degree than the denominator,
        // which the hold cannot discretise.
        const int64_t e = sys.numDegree;
        // An impulse response needs one degree more of margin, because the numerator is multiplied
        // by s before it is discretised.
        if (impulse ? (e >= d) : (e > d)) return zem::kErrIncompSize;
    }
    if (!call.discrete) {
        if (ss) {
            // The terms after the helper's own scratch cover phi, gamma, the two state vectors,
            // outMat and feed, which are carved out in that order below.
            if (!sumWords({zem::zohStateSpaceScratch(ns, 1), ns * ns, 4 * ns, ny * ns, ny}, &work))
                return kOvPlotOverflow;
        } else {
            if (!sumWords({zem::zohTransferFunctionScratch(d), 2 * (d + 1), sys.numDegree + 2},
                          &work))
                return kOvPlotOverflow;
        }
    } else if (ss) {
        work = 2 * ns;
    }
    int64_t end = 0;
    if (!sumWords({pos, records, ysWords, work}, &end) || end >= cap) return kOvPlotOverflow;
    double* rec = list + pos;
    double* ys = rec + records;  // sample j of output m at ys[m * samples + j]
    double* scratch = ys + ysWords;

    if (!call.discrete && ss) {
        double* phi = scratch;
        double* gamma = phi + ns * ns;
        double* x = gamma + ns;
        double* xn = x + ns;
        double* outMat = xn + ns;
        double* feed = outMat + ny * ns;
        double* zoh = feed + ny;
        // With the input held at 1, one step of the state is x = phi * x + gamma, exact at the
        // sample times whatever the size of dt.
        zem::zohStateSpace(sys.a, sys.b, ns, 1, dt, phi, gamma, zoh);
        for (int64_t mo = 0; mo < ny; ++mo) {
            for (int64_t j = 0; j < ns; ++j) {
                double v = sys.c[mo * ns + j];
                // The impulse response is the time derivative of the step response. Since x' = A x
                // + B under a unit step, the output rows become C A and the constant term C B. For
                // A = -1, B = C = 1 this gives 1 - (1 - exp(-t)) = exp(-t).
                if (impulse) {
                    v = 0;
                    for (int64_t l = 0; l < ns; ++l) v += sys.c[mo * ns + l] * sys.a[l * ns + j];
                }
                outMat[mo * ns + j] = v;
            }
            double f = sys.d ? sys.d[mo] : 0.0;
            if (impulse) {
                f = 0;
                for (int64_t l = 0; l < ns; ++l) f += sys.c[mo * ns + l] * sys.b[l];
            }
            feed[mo] = f;
        }
        for (int64_t i = 0; i < ns; ++i) x[i] = 0;
        for (int64_t k = 0; k < samples; ++k) {
            // Outputs are taken before the state advances, so sample 0 sees the zero initial
            // state.
            for (int64_t mo = 0; mo < ny; ++mo) {
                double v = feed[mo];
                for (int64_t j = 0; j < ns; ++j) v += outMat[mo * ns + j] * x[j];
                ys[mo * samples + k] = v + offset;
            }
            for (int64_t i = 0; i < ns; ++i) {
                double v = gamma[i];
                for (int64_t j = 0; j < ns; ++j) v += phi[i * ns + j] * x[j];
                // The new state goes to xn because the remaining rows still need the old x.
                xn[i] = v;
            }
            std::memcpy(x, xn, size_t(ns) * 8);
        }
    } else if (!call.discrete) {
        // Transfer function: the held system's difference equation.
        double* numIn = scratch;
        double* bz = numIn + sys.numDegree + 2;
        double* az = bz + d + 1;
        double* zoh = az + d + 1;
        const double* den = sys.den;
        int64_t e = sys.numDegree;
        std::memcpy(numIn, sys.num, size_t(e + 1) * 8);
        if (impulse) {
            // Coefficients run from the highest power down, so den[d] is the constant term. If it
            // is practically 0 the denominator has a factor s that cancels the added one: 1/(s^2 +
            // s) becomes 1/(s + 1). Otherwise a zero is appended to the numerator: 1/(s + 2)
            // becomes s/(s + 2), stored as {1, 0} over {1, 2}.
            if (std::fabs(sys.den[d]) < 1e-8) {
                dz = d - 1;  // the step response of num/(den/s)
            } else {
                numIn[e + 1] = 0;  // num s / den
                ++e;
            }
        }
        const bool strict = e < dz;
        // bz holds dz + 1 coefficients with bz[0] = 0 for a strictly proper system.
        if (strict) {
            bz[0] = 0;
            zem::zohTransferFunction(numIn, e, den, dz, dt, bz + 1, az, zoh);
        } else {
            zem::zohTransferFunction(numIn, e, den, dz, dt, bz, az, zoh);
        }
        // Past inputs are all 1, so the numerator's share is a running sum of bz. For bz = {0, b}
        // and az = {1, a} the samples are 0, b, b - a * b. The loop limit keeps the recursion from
        // reaching before sample 0.
        for (int64_t k = 0; k < samples; ++k) {
            double s = 0;
            for (int64_t i = 0; i <= (k < dz ? k : dz); ++i) s += bz[i];
            for (int64_t i = 1; i <= (k < dz ? k : dz); ++i) s -= az[i] * ys[k - i];
            ys[k] = s;
        }
        // The offset is added after the recursion, which reads earlier samples and would otherwise
        // feed it back. Samples before firstKept are never copied out and need none.
        for (int64_t k = firstKept; k < samples; ++k) ys[k] += offset;
    } else if (ss) {
        double* x = scratch;
        double* xn = x + ns;
        for (int64_t i = 0; i < ns; ++i) x[i] = 0;
        for (int64_t k = 0; k < samples; ++k) {
            // In discrete time the impulse is a single 1 at sample 0, so the system matrices are
            // used unchanged.
            const double u = impulse ? (k == 0 ? 1.0 : 0.0) : 1.0;
            for (int64_t mo = 0; mo < ny; ++mo) {
                double v = 0;
                for (int64_t j = 0; j < ns; ++j) v += sys.c[mo * ns + j] * x[j];
                if (sys.d) v += u * sys.d[mo];
                ys[mo * samples + k] = v + offset;
            }
            for (int64_t i = 0; i < ns; ++i) {
                double v = u * sys.b[i];
                for (int64_t j = 0; j < ns; ++j) v += sys.a[i * ns + j] * x[j];
                xn[i] = v;
            }
            std::memcpy(x, xn, size_t(ns) * 8);
        }
    } else {
        const double a0 = sys.den[0];
        const int64_t e = sys.numDegree;
        auto bAt = [&](int64_t i) {
            // Aligns the numerator with the denominator by power. With d = 2 and e = 0 the
            // coefficients read 0, 0, num[0], which delays the output by two samples.
            const int64_t idx = i - (d - e);
            return idx >= 0 && idx <= e && i <= d ? sys.num[idx] : 0.0;
        };
        double sStep = 0;
        for (int64_t k = 0; k < samples; ++k) {
            // sStep is the sum of the numerator coefficients reached so far and stays constant
            // once k passes d.
            if (k <= d) sStep += bAt(k);
            if (k < d - e) {
                ys[k] = 0;
                continue;
            }
            double s = impulse ? bAt(k) : sStep;
            for (int64_t i = 1; i <= (k < d ? k : d); ++i) s -= sys.den[i] * ys[k - i];
            ys[k] = s / a0;
        }
        if (offset != 0)
            for (int64_t k = 0; k < samples; ++k) ys[k] += offset;
    }

    // The points of every output.
    for (int64_t mo = 0; mo < ny; ++mo) {
        double* t = rec + mo * recWords + 13;
        double* y = t + npts;
        const double* s = ys + mo * samples;
        int64_t j = 0;
        if (!call.discrete) {
            // These points hold the output at the offset from the range start until the delay has
            // passed. Adding delay undoes the earlier shift of tmin.
            if (npts == 203) {
                t[0] = tmin + delay;
                t[1] = delay;
                y[0] = y[1] = offset;
                j = 2;
            }
            for (int64_t k = q0; k < samples; ++k, ++j) {
                t[j] = double(k) * dt + delay;
                y[j] = s[k];
            }
        } else if (layout == Layout::Stairs) {
            if (tmin <= 0) {
                t[0] = tmin;
                t[1] = 0;
                y[0] = y[1] = offset;
                j = 2;
            }
            // For n = 2 the times are 0, ts, ts, 2ts, 2ts and the values y0, y0, y1, y1, y2; equal
            // neighbouring times draw the vertical edges.
            for (int64_t k = 0; k <= n; ++k) {
                t[j] = double(k) * ts;
                y[j++] = s[k];
                if (k < n) {
                    t[j] = double(k + 1) * ts;
                    y[j++] = s[k];
                }
            }
        } else if (layout == Layout::Points) {
            for (int64_t k = z; k < 0; ++k, ++j) {
                t[j] = double(k) * ts;
                y[j] = offset;
            }
            for (int64_t k = 0; k <= n; ++k, ++j) {
                t[j] = double(k) * ts;
                y[j] = s[k];
            }
        } else {
            if (tmin <= 0) {
                t[j] = tmin;
                y[j++] = offset;
                // Without the point at -ts the joining line would slope all the way from tmin to
                // the first sample.
                if (tmin < -ts) {
                    t[j] = -ts;
                    y[j++] = offset;
                }
            }
            for (int64_t k = 0; k <= n; ++k, ++j) {
                t[j] = double(k) * ts;
                y[j] = s[k];
            }
        }
    }

    // The record area serves as a plain buffer here. The time vector is pushed first, leaving the
    // responses on top of the stack, one column per output, stored row by row.
    if (call.nargout >= 1) {
        double* out = nullptr;
        if (call.nargout >= 2) {
            if (int rc = zem::pushNewMatrix(ctx, npts, 1, &out, nullptr)) return rc;
            std::memcpy(out, rec + 13, size_t(npts) * 8);
        }
        if (int rc = zem::pushNewMatrix(ctx, npts, ny, &out, nullptr)) return rc;
        for (int64_t mo = 0; mo < ny; ++mo) {
            const double* y = rec + mo * recWords + 13 + npts;
            for (int64_t i = 0; i < npts; ++i) out[i * ny + mo] = y[i];
        }
        return 0;
    }
    // The first style decides the layout and the stems baseline for every output, while line
    // attributes come from each output's own style.
    const bool stems = (call.styles[0].styleFlags & kStyleStems) != 0;
    for (int64_t mo = 0; mo < ny; ++mo) {
        double* h = rec + mo * recWords;
        h[0] = double(kPlotKindLine2D);
        h[1] = call.id;
        h[2] = call.index;
        // Counts the words after this one: the style words and the point count make 9, plus two
        // per point.
        h[3] = double(2 * npts + 9);
        writeStyleWords(h + 4, call.styles[mo]);
        h[12] = double(npts);
        ScaleRecord& s = call.record->scale;
        extendLimitsFromData(s, h + 13, h + 13 + npts, nullptr, npts);
        if (stems) applyStemsBaseline(s);
    }
    *call.position = pos + records;
    return 0;
}

}  // namespace orv
