// Nyquist and Nichols curves of a transfer function: complex-curve records
// (kind 2) sampled adaptively on the unit circle, or evaluated at the
// frequencies the user gives.
//
// A continuous system is mapped to the unit circle by s = (z - 1)/(z + 1),
// so that the angle theta stands for w = tan(theta/2) and 0 <= theta <= pi
// covers every frequency. The sampler steps theta by 0.05 and bisects where
// the curve bends inside the visible window; outside it points that stay in
// one region replace each other.
//
// Every loop of the sampler ends whatever the data: an interval is split
// only while its midpoint lies strictly inside it, the evaluations of one
// curve are counted against a limit (a range of angles too wide to be
// stepped through in steps of 0.05, or a curve that keeps leaving the window,
// ends early with its end point), and the host's stop request is asked for
// every few hundred evaluations.

#include <cmath>
#include <cstring>
#include <limits>

#include "control/freq_response.h"
#include "control/lti_convert.h"
#include "control/response/response.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "figures/element_kinds.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"

namespace orv {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = 2.220446049250313e-15;

// The stop request is asked for once per this many evaluations.
constexpr int64_t kPollInterval = 256;
// Evaluations of one adaptive curve: this many per point of the budget, and
// this many more for the search of the visible start and the top-level steps.
constexpr int64_t kEvaluationsPerPoint = 32;
constexpr int64_t kEvaluationsExtra = 100000;

bool addWords(int64_t a, int64_t b, int64_t* out) { return !__builtin_add_overflow(a, b, out); }

// Unwraps v against ref by whole turns (at most 20 each way); NaN values stay.
double unwrapAgainst(double v, double ref) {
    if (std::isnan(v) || std::isnan(ref)) return v;
    for (int t = 0; t < 20 && v - ref > M_PI; ++t) v -= 2 * M_PI;
    for (int t = 0; t < 20 && ref - v > M_PI; ++t) v += 2 * M_PI;
    return v;
}

struct Curve {
    bool nichols = false;
    // The polynomials evaluated on the unit circle (or, for an improper
    // continuous system, directly at s = j tan(theta/2)).
    const double* num = nullptr;
    const double* den = nullptr;
    int64_t m = 0, n = 0;
    bool direct = false;
    bool continuous = false;
    bool negFreq = false;
    double delay = 0;
    double xmin = -50, xmax = 50, ymin = -50, ymax = 50;
    double tolX = 0.05, tolY = 0.05;
    bool logMagnitude = false;
    bool withFreq = true;
    double thetaMin = 0, thetaMax = M_PI;
    // Asked for a stop request (null: never).
    zem::EngineContext* ctx = nullptr;
};

// Counts the evaluations of one curve: stop() is true once the limit is
// reached; halted() once the host asked for a stop (kept from then on).
class EvaluationCounter {
public:
    EvaluationCounter(zem::EngineContext* ctx, int64_t limit) : ctx_(ctx), limit_(limit) {}
    void count() {
        ++done_;
        if (ctx_ != nullptr && !halted_ && done_ % kPollInterval == 0 && zem::pollAbort(ctx_) != 0)
            halted_ = true;
    }
    bool stop() const { return halted_ || done_ >= limit_; }
    bool halted() const { return halted_; }

private:
    zem::EngineContext* ctx_;
    int64_t limit_;
    int64_t done_ = 0;
    bool halted_ = false;
};

struct Sample {
    double x, y;
    int code;
};

// H at the angle theta.
void evalAt(const Curve& c, double theta, double* re, double* im) {
    const double sign = c.negFreq ? -1.0 : 1.0;
    if (c.direct) {
        zem::evalTransferFunction(c.num, c.m, c.den, c.n, 0.0, sign * std::tan(theta / 2), re, im);
    } else {
        zem::evalTransferFunction(c.num, c.m, c.den, c.n, std::cos(theta), sign * std::sin(theta),
                                  re, im);
    }
}

double frequencyOf(const Curve& c, double theta) {
    double f = theta;
    if (c.continuous) f = theta == M_PI ? kInf : std::tan(theta / 2);
    return c.negFreq ? -f : f;
}

int regionCode(const Curve& c, double x, double y) {
    if (c.nichols) {
        const int a = x < c.xmin ? 3 : (x > c.xmax ? 6 : 0);
        const int b = y < c.ymin ? 1 : (y > c.ymax ? 2 : 0);
        return a + b;
    }
    if (x > c.xmax) return y > c.ymax ? 2 : (y < c.ymin ? 8 : 1);
    if (x < c.xmin) return y > c.ymax ? 4 : (y < c.ymin ? 6 : 5);
    if (y > c.ymax) return 3;
    if (y < c.ymin) return 7;
    return 0;
}

bool adjacent(int a, int b) {
    return a == b || a - b == 1 || b - a == 1 || (a == 1 && b == 8) || (a == 8 && b == 1);
}

// The Nyquist value at theta (delay applied in continuous time).
Sample nyquistSample(const Curve& c, double theta) {
    double re = 0, im = 0;
    evalAt(c, theta, &re, &im);
    if (c.continuous && c.delay != 0) {
        const double w = std::tan(theta / 2);
        const double a = (c.negFreq ? 1.0 : -1.0) * w * c.delay;
        const double cr = std::cos(a), ci = std::sin(a);
        const double r2 = re * cr - im * ci;
        im = re * ci + im * cr;
        re = r2;
    }
    return {re, im, regionCode(c, re, im)};
}

// The Nichols value at theta: magnitude, and phase unwrapped against lastX
// (the last x itself when the magnitude is negligible).
Sample nicholsSample(const Curve& c, double theta, double lastX, bool end) {
    double re = 0, im = 0;
    evalAt(c, theta, &re, &im);
    const double y = std::sqrt(re * re + im * im);
    double x = lastX;
    if (y > 1e-9 && (!end || !c.continuous || c.delay == 0)) {
        x = std::atan2(im, re);
        if (c.continuous && c.delay != 0 && !end) {
            const double w = std::tan(theta / 2);
            x += (c.negFreq ? 1.0 : -1.0) * w * c.delay;
        }
        x = unwrapAgainst(x, lastX);
    }
    return {x, y, regionCode(c, x, y)};
}

// Adaptive sampling into out: out[0] = P, then x, y (and frequency) arrays
// of P values each; *words gets the payload word count. Answers 0, or
// kErrHalted when the host asked for a stop (out is then incomplete).
int sampleCurve(const Curve& c, double* out, int64_t capacity, int64_t budget, int64_t* words) {
    const int64_t per = c.withFreq ? 3 : 2;
    const int64_t room = capacity > 32 ? (capacity - 32) / per : 0;
    const int64_t count = budget < room ? budget : room;
    *words = 1;
    if (count < 5) {
        if (capacity >= 1) out[0] = 0;
        return 0;
    }
    EvaluationCounter counter(c.ctx, kEvaluationsPerPoint * count + kEvaluationsExtra);
    double* xs = out + 1;
    double* ys = xs + count;
    double* fs = ys + count;
    int64_t stored = 0;
    int lastCode = 0;
    auto store = [&](const Sample& s, double theta, bool replace) {
        const int64_t k = replace ? stored - 1 : stored++;
        xs[k] = s.x;
        ys[k] = s.y;
        if (c.withFreq) fs[k] = frequencyOf(c, theta);
        lastCode = s.code;
    };
    // Codes of the two last stored points (for the same-region test).
    int codes[2] = {0, 0};
    auto remember = [&](int code) {
        codes[0] = codes[1];
        codes[1] = code;
    };

    double a = c.thetaMin;
    if (c.nichols) {
        double re = 0, im = 0;
        evalAt(c, c.thetaMin, &re, &im);
        Sample s{0, std::sqrt(re * re + im * im), 0};
        s.x = c.thetaMin != 0 ? std::atan2(im, re) : (re >= 0 ? 0.0 : M_PI);
        s.code = regionCode(c, s.x, s.y);
        store(s, c.thetaMin, false);
        remember(s.code);
    } else {
        Sample s0 = nyquistSample(c, c.thetaMin);
        double theta0 = c.thetaMin;
        int l = s0.code;
        if (l != 0) {
            // Skip the invisible start.
            double step = 0.05;
            double theta = c.thetaMin + step;
            double lastOutside = c.thetaMin;
            bool entered = false;
            while (theta < c.thetaMax && !counter.stop()) {
                const Sample s = nyquistSample(c, theta);
                counter.count();
                if (s.code == 0) {
                    entered = true;
                    break;
                }
                if (adjacent(s.code, l)) {
                    s0 = s;
                    theta0 = theta;
                    lastOutside = theta;
                    l = s.code;
                } else {
                    theta -= step;
                    step /= 2;
                    if (step < 1.0 / 5120) {
                        theta += step;
                        l = s.code;
                        step = 0.05;
                    }
                }
                theta += step;
            }
            double b = theta;
            a = lastOutside;
            if (entered) {
                // Approach the window (until the next angle is a itself).
                while (b - a > std::fabs(b) * kEps && !counter.stop()) {
                    const double t = 0.7 * a + 0.3 * b;
                    if (!(t > a && t < b)) break;
                    const Sample s = nyquistSample(c, t);
                    counter.count();
                    if (s.code == 0) break;
                    s0 = s;
                    theta0 = t;
                    a = t;
                    l = s.code;
                }
                // Bisection.
                double f = 0.5;
                while ((b - a) * f > std::fabs(b) * kEps && !counter.stop()) {
                    const double t = a + (b - a) * f;
                    const Sample s = nyquistSample(c, t);
                    counter.count();
                    if (s.code != 0) {
                        s0 = s;
                        theta0 = t;
                        a = t;
                        l = s.code;
                        break;
                    }
                    f /= 2;
                }
            } else {
                a = theta0;
            }
        }
        store(s0, theta0, false);
        remember(s0.code);
    }

    auto evaluate = [&](double theta) {
        counter.count();
        return c.nichols ? nicholsSample(c, theta, xs[stored - 1], false) : nyquistSample(c, theta);
    };
    double cand[8], acc[8];
    Sample val[8];
    int i = 0;
    acc[0] = a;
    cand[0] = c.nichols ? a + 0.05 : std::fmin(c.thetaMax, a + 0.05);
    val[0] = evaluate(cand[0]);
    while (stored < count - 3 && !counter.stop()) {
        const Sample& s = val[i];
        const double xl = xs[stored - 1], yl = ys[stored - 1];
        bool split = false;
        const bool allowed = i < 7 && stored < count - 67 - i;
        if (!c.nichols) {
            double g = 0;
            if (allowed) {
                g = std::fabs(s.x - xl) + std::fabs(s.y - yl);
                if (g > c.tolX && stored >= 2) {
                    const double xp = xs[stored - 2], yp = ys[stored - 2];
                    g = 3 * std::fabs((yp - s.y) * (xl - s.x) - (xp - s.x) * (yl - s.y)) /
                        (std::fabs(yl - yp) + std::fabs(xl - xp));
                }
            }
            split = g > c.tolX;
        } else {
            double e = 0, b = 0;
            if (allowed) {
                auto ydiff = [&](double p, double q) {
                    return c.logMagnitude ? std::log(p / q) : p - q;
                };
                e = std::fabs(xl - s.x);
                b = std::fabs(ydiff(yl, s.y));
                if ((e > c.tolX || b > c.tolY) && e < 10 * c.tolX && b < 10 * c.tolY &&
                    stored >= 2) {
                    const double xp = xs[stored - 2], yp = ys[stored - 2];
                    e = 3 * std::fabs((xl - s.x) * ydiff(yp, s.y) - (xp - s.x) * ydiff(yl, s.y)) /
                        (std::fabs(xl - xp) * (c.tolY / c.tolX) + std::fabs(ydiff(yl, yp)));
                    b = 0;
                }
            }
            split = e > c.tolX || b > c.tolY;
        }
        // An interval without an angle strictly inside cannot be split:
        // the candidate is taken as it is (a jump of the curve there).
        const double middle = (acc[i] + cand[i]) / 2;
        if (split && (s.code == 0 || s.code != lastCode) &&
            std::fmin(acc[i], cand[i]) < middle && middle < std::fmax(acc[i], cand[i])) {
            cand[i + 1] = middle;
            acc[i + 1] = acc[i];
            ++i;
            val[i] = evaluate(cand[i]);
            continue;
        }
        // Accept: a point in the same outside region as the two last ones
        // replaces the last.
        const bool replace = stored >= 2 && s.code != 0 && codes[0] == s.code &&
                             codes[1] == s.code;
        store(s, cand[i], replace);
        if (!replace) remember(s.code);
        if (i > 0) {
            acc[i - 1] = cand[i];
            --i;
            if (c.nichols) val[i] = evaluate(cand[i]);  // unwrapped against the new last point
            continue;
        }
        a = cand[0];
        if (a >= c.thetaMax) break;
        acc[0] = a;
        cand[0] = std::fmin(c.thetaMax, a + 0.05);
        val[0] = evaluate(cand[0]);
    }
    if (counter.halted()) {
        out[0] = 0;
        return zem::kErrHalted;
    }
    const Sample last =
        c.nichols ? nicholsSample(c, c.thetaMax, xs[stored - 1], true) : nyquistSample(c, c.thetaMax);
    store(last, c.thetaMax, false);
    const int64_t p = stored;
    std::memmove(out + 1 + p, ys, size_t(p) * 8);
    if (c.withFreq) std::memmove(out + 1 + 2 * p, fs, size_t(p) * 8);
    out[0] = double(p);
    *words = per * p + 1;
    return 0;
}

int computeCurve(const ResponseCall& call, bool nichols) {
    zem::EngineContext* ctx = call.ctx;
    const ResponseSystem& sys = *call.sys;
    double delay = 0, range[2] = {0, 0};
    uint8_t negFreq = 0;
    if (int rc = parseResponseOptions(ctx, call.optionDepth, call.discrete, &delay, nullptr,
                                      &negFreq, nullptr, range)) {
        return rc;
    }
    if (call.discrete) delay = 0;
    double* list = call.list;
    const int64_t pos = *call.position;
    const int64_t cap = call.capacity;
    const bool withFreq = call.nargout != 2;
    const int64_t per = withFreq ? 3 : 2;
    int64_t start = 0;
    if (!addWords(pos, 12, &start)) return kOvPlotOverflow;
    double* payload = list + start;
    const int64_t d = sys.denDegree;
    int64_t payloadWords = 0;
    if (call.userVector != nullptr) {
        const int64_t n = call.userCount;
        int64_t end = 0;
        if (n > (INT64_MAX - 1) / per || !addWords(start, per * n + 1, &end) || end >= cap) {
            return kOvPlotOverflow;
        }
        payload[0] = double(n);
        double* xs = payload + 1;
        double* ys = xs + n;
        double* fs = ys + n;
        for (int64_t i = 0; i < n; ++i) {
            if (i % 1024 == 1023 && zem::pollAbort(ctx) != 0) return zem::kErrHalted;
            const double w = call.userVector[i];
            double re = 0, im = 0;
            if (call.discrete) {
                zem::evalTransferFunction(sys.num, sys.numDegree, sys.den, d, std::cos(w),
                                          std::sin(w), &re, &im);
            } else {
                zem::evalTransferFunction(sys.num, sys.numDegree, sys.den, d, 0.0, w, &re, &im);
            }
            if (nichols) {
                double ph = std::atan2(im, re);
                if (!call.discrete) ph -= w * delay;
                xs[i] = unwrapAgainst(ph, i == 0 ? -M_PI / 2 : xs[i - 1]);
                ys[i] = std::sqrt(re * re + im * im);
            } else {
                xs[i] = re;
                ys[i] = im;
            }
            if (withFreq) fs[i] = w;
        }
        payloadWords = per * n + 1;
    } else {
        Curve c;
        c.nichols = nichols;
        c.continuous = !call.discrete;
        c.negFreq = negFreq != 0;
        c.delay = delay;
        c.withFreq = withFreq;
        if (nichols) {
            c.xmin = c.ymin = -1e18;
            c.xmax = c.ymax = 1e18;
        }
        if (call.record != nullptr) {
            const ScaleRecord& s = call.record->scale;
            if (axisModeLevel(s.axisMode[kAxisX]) >= kAxisByCommand) {
                getVisibleXRange(s, &c.xmin, &c.xmax);
                c.tolX = nichols ? 2 / std::fabs(s.xFactor)
                                 : std::fabs(s.limitMax[kAxisX] - s.limitMin[kAxisX]) / 500;
            }
            if (axisModeLevel(s.axisMode[kAxisY]) >= kAxisByCommand) {
                getVisibleYRange(s, &c.ymin, &c.ymax);
                if (nichols) c.tolY = 2 / std::fabs(s.yFactor);
            }
            c.logMagnitude = nichols && isLogY(s);
        }
        if (call.discrete) {
            c.thetaMin = range[0];
            c.thetaMax = range[1] > range[0] ? range[1] : M_PI;
        } else {
            c.thetaMin = 2 * std::atan(range[0]);
            c.thetaMax = range[1] != 0 ? 2 * std::atan(range[1]) : M_PI;
        }
        const int64_t budget = (nichols ? 100 : 400) * d;
        int64_t room = cap - start;
        // Space: Nyquist needs room for its whole budget; Nichols at least
        // for the substituted polynomials and the point count.
        int64_t need = 0;
        if (!addWords(nichols ? 3 * d : 800 * d, nichols ? 4 : 10, &need) || room < need) {
            return kOvPlotOverflow;
        }
        const bool improper = c.continuous && sys.numDegree > d;
        if (c.continuous && !improper) {
            // The substituted polynomials (and the substitution's scratch)
            // live in the last 3d + 3 doubles of the free space.
            double* tail = payload + room - (3 * d + 3);
            double* nz = tail;
            double* dz = tail + d + 1;
            double* sc = dz + d + 1;
            zem::substituteBilinear(sys.num, sys.numDegree, sys.den, d, 1.0, -1.0, 1.0, 1.0, nz,
                                    dz, sc);
            c.num = nz;
            c.den = dz;
            c.m = d;
            c.n = d;
            room -= 3 * d + 3;
        } else {
            c.num = sys.num;
            c.den = sys.den;
            c.m = sys.numDegree;
            c.n = d;
            c.direct = improper;
        }
        c.ctx = ctx;
        if (int rc = sampleCurve(c, payload, room, budget, &payloadWords)) return rc;
    }
    const int64_t p = int64_t(payload[0]);
    if (call.nargout <= 0) {
        double* h = list + pos;
        h[0] = double(kPlotKindCurve);
        h[1] = call.id;
        h[2] = call.index;
        h[3] = double(payloadWords + 8);
        writeStyleWords(h + 4, call.styles[0]);
        ScaleRecord& s = call.record->scale;
        const double* xs = payload + 1;
        const double* ys = xs + p;
        if (!nichols) {
            const double px[2] = {-5, 5}, py[2] = {-5, 5};
            extendLimitsFromData(s, px, py, nullptr, 2);
        } else {
            bool poleAtZero = false;
            if (call.discrete) {
                double sum = 0;
                for (int64_t k = 0; k <= d; ++k) sum += sys.den[k];
                poleAtZero = std::fabs(sum) < 1e-9;
            } else {
                poleAtZero = sys.den[d] == 0;
            }
            if (poleAtZero && p > 0) {
                double lx = kInf, ly = kInf, hx = -kInf;
                for (int64_t k = 0; k < p; ++k) {
                    lx = std::fmin(lx, xs[k]);
                    hx = std::fmax(hx, xs[k]);
                    ly = std::fmin(ly, ys[k]);
                }
                const double px[2] = {lx, hx}, py[2] = {ly, 5};
                extendLimitsFromData(s, px, py, nullptr, 2);
            } else {
                extendLimitsFromData(s, xs, ys, nullptr, p);
            }
        }
        if ((call.styles[0].styleFlags & kStyleStems) != 0) applyStemsBaseline(s);
        *call.position = start + payloadWords;
        return 0;
    }
    // Results, the first output on top.
    const double* xs = payload + 1;
    const double* ys = xs + p;
    const double* fs = ys + p;
    const double* arrays[3] = {xs, ys, fs};
    int order[3] = {0, 0, 0};
    int outs = 0;
    if (call.nargout == 1) {
        order[outs++] = 2;
    } else {
        order[outs++] = 0;
        order[outs++] = 1;
        if (call.nargout >= 3) order[outs++] = 2;
    }
    // The payload lies in the plot list or the frame's scratch, which the
    // pushes may overwrite: copy each array before the next push.
    for (int k = outs; k-- > 0;) {
        double* out = nullptr;
        if (int rc = zem::pushNewMatrix(ctx, p, 1, &out, nullptr)) return rc;
        if (p > 0) std::memmove(out, arrays[order[k]], size_t(p) * 8);
    }
    return 0;
}

}  // namespace

int nyquistResponse(const ResponseCall& call) { return computeCurve(call, false); }
int nicholsResponse(const ResponseCall& call) { return computeCurve(call, true); }

}  // namespace orv
