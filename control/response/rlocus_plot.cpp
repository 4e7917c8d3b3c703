// Root locus: the roots of den(s) + k num(s) for k from 0 to infinity,
// followed along t in [0, 1] of P_t = (1 - t) den + t num / |num_0| (t < 1
// stands for k = t / ((1 - t) |num_0|), t = 1 for the zeros). Steps of t are
// halved where roots move farther than the tolerance; consecutive root sets
// are matched to branches by a minimum-distance assignment. The branches
// are written as one polyline-set record (kind 9) or returned as a list of
// complex rows.

#include <cmath>
#include <cstring>
#include <vector>

#include "control/response/response.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "figures/element_kinds.h"
#include "kernels/eigen.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"

namespace orv {

// Traces root-locus branches and turns them into a plot record or into result rows. computeRlocus
// is the callback: it derives a window and a tolerance from the poles, the zeros and the subplot's
// scale, and has computeRlocusBranches write the branches into the free end of the call's list.
// That function solves the polynomial at successive t, asks matchRootsOptimal, which starts from
// matchRootsGreedy, which branch each root continues, and halves the step where a root jumps too
// far. The list position is advanced last, once the record is complete.
void buildRlocusPolynomial(const double* den, int64_t dd, const double* num, int64_t dn, double t,
                           double* out) {
    // num[0] must not be 0. The shorter numerator is aligned at the constant term: den [1 3 2],
    // num [2 4] and t = 0.5 give a scale of 0.25 and out = [0.5 2 2], which is half of den + 0.5
    // num.
    const double scale = t / std::fabs(num[0]);
    for (int64_t i = 0; i <= dd; ++i) {
        out[i] = (1 - t) * den[i];
        if (i >= dd - dn) out[i] += scale * num[i - dd + dn];
    }
}

namespace {

// The sum of the coordinate differences, not the Euclidean length. Both matchers must use the same
// measure, since the search compares its totals with the greedy one.
double distance(double x0, double y0, double x1, double y1) {
    return std::fabs(x1 - x0) + std::fabs(y1 - y0);
}

}  // namespace

// Takes the nearest free pair again and again. assign[i] receives the previous point that new root
// i continues; used is work space for np flags. Returns the summed distance.
double matchRootsGreedy(const double* pRe, const double* pIm, int64_t np, const double* nRe,
                        const double* nIm, int64_t nn, int64_t* assign, uint8_t* used,
                        double* largest) {
    *largest = 0;
    if (nn <= 0 || np < 0) return 0;
    for (int64_t i = 0; i < np; ++i) {
        if (std::isnan(pRe[i]) || std::isnan(pIm[i])) goto nan;
    }
    for (int64_t i = 0; i < nn; ++i) {
        if (std::isnan(nRe[i]) || std::isnan(nIm[i])) goto nan;
    }
    {
        std::vector<uint8_t> done(size_t(nn), 0);
        for (int64_t j = 0; j < np; ++j) used[j] = 0;
        double total = 0;
        for (int64_t round = 0; round < nn; ++round) {
            // Sign-compatible pairs first; with none left, the nearest pair.
            int64_t bi = -1, bj = -1;
            double best = INFINITY;
            for (int pass = 0; pass < 2 && bi < 0; ++pass) {
                for (int64_t i = 0; i < nn; ++i) {
                    if (done[size_t(i)]) continue;
                    for (int64_t j = 0; j < np; ++j) {
                        if (used[j]) continue;
                        // Pairs on opposite sides of the real axis wait for the second pass, so
                        // that a root does not change over to its conjugate's branch. A real root
                        // gives a product of 0 and fits either side.
                        if (pass == 0 && nIm[i] * pIm[j] < 0) continue;
                        const double d = distance(pRe[j], pIm[j], nRe[i], nIm[i]);
                        if (bi < 0 || d < best) {
                            best = d;
                            bi = i;
                            bj = j;
                        }
                    }
                }
            }
            if (bi < 0) break;  // more new roots than previous points
            done[size_t(bi)] = 1;
            used[bj] = 1;
            assign[bi] = bj;
            total += best;
            // A move along the real axis does not count as the largest, so however long it is, it
            // does not make the tracer halve its step.
            if (!(nIm[bi] == 0 && pIm[bj] == 0) && best > *largest) *largest = best;
        }
        return total;
    }
nan:
    // Distances to a NaN cannot be compared, so the roots are paired by index and the NaN total
    // tells the caller.
    for (int64_t i = 0; i < nn; ++i) assign[i] = i;
    return NAN;
}

// Improves the greedy pairing by a search bounded by the greedy total. For previous points 0 and 3
// and new roots 2 and 4, greedy pairs 2 with 3 first and ends at 1 + 4 = 5; the search finds 2 + 1
// = 3.
double matchRootsOptimal(const double* pRe, const double* pIm, int64_t np, const double* nRe,
                         const double* nIm, int64_t nn, int64_t* assign, uint8_t* used,
                         double* largest) {
    *largest = 0;
    if (nn <= 0 || np < 0) return 0;
    double best = matchRootsGreedy(pRe, pIm, np, nRe, nIm, nn, assign, used, largest);
    if (std::isnan(best) || nn > np) return best;
    std::vector<int64_t> cur(size_t(nn), 0);
    for (int64_t j = 0; j < np; ++j) used[j] = 0;
    // Counts trials over all depths together. After 10000 the best pairing so far stands, so with
    // many roots it may fall short of the optimum.
    int64_t evaluations = 0;
    // New roots that are exact conjugates must continue points that are conjugates too, or equal
    // real points where a pair leaves the axis. Otherwise mirrored branches would lose their
    // symmetry.
    auto conjugateOk = [&]() {
        for (int64_t i = 0; i < nn; ++i) {
            if (nIm[i] == 0) continue;
            for (int64_t k = i + 1; k < nn; ++k) {
                if (nRe[k] == nRe[i] && nIm[k] == -nIm[i]) {
                    const int64_t p = cur[size_t(i)], q = cur[size_t(k)];
                    if (!(pRe[p] == pRe[q] && pIm[p] == -pIm[q])) return false;
                }
            }
        }
        return true;
    };
    // Depth-first over the new roots in index order, previous points in
    // increasing index, pruned by the best total so far.
    auto search = [&](auto&& self, int64_t depth, double partial) -> void {
        for (int64_t j = 0; j < np && evaluations < 10000; ++j) {
            if (used[j]) continue;
            if (nIm[depth] != 0 && pIm[j] != 0 && nIm[depth] * pIm[j] < 0) continue;
            ++evaluations;
            const double s = partial + distance(pRe[j], pIm[j], nRe[depth], nIm[depth]);
            if (s > best) continue;
            cur[size_t(depth)] = j;
            if (depth + 1 == nn) {
                if (s < best && conjugateOk()) {
                    best = s;
                    for (int64_t i = 0; i < nn; ++i) assign[i] = cur[size_t(i)];
                }
                continue;
            }
            used[j] = 1;
            self(self, depth + 1, s);
            used[j] = 0;
        }
    };
    search(search, 0, 0.0);
    *largest = 0;
    // The search may have changed the pairing, so the largest move is measured again on the final
    // one.
    for (int64_t i = 0; i < nn; ++i) {
        const int64_t j = assign[i];
        if (nIm[i] == 0 && pIm[j] == 0) continue;
        const double d = distance(pRe[j], pIm[j], nRe[i], nIm[i]);
        if (d > *largest) *largest = d;
    }
    return best;
}

// Returns the number of words written, closing -1 included, or -1 when the host asks to stop. With
// no roots to trace or too little room the set is that single closing word.
int64_t computeRlocusBranches(const double* den, int64_t dd, const double* num, int64_t dn,
                              double tol, double xmin, double xmax, double ymin, double ymax,
                              double* out, int64_t capacity, int64_t budget,
                              zem::EngineContext* ctx) {
    // With a numerator of higher degree the roles are exchanged: the same curves are traced from
    // the zeros to the poles, and n stays the larger degree.
    if (dn > dd) {
        std::swap(den, num);
        std::swap(dd, dn);
    }
    const int64_t n = dd, a = dn;
    if (n < 1) {
        if (capacity >= 1) out[0] = -1;
        return 1;
    }
    const int64_t v = (capacity - 26 * n - 21) / n;
    if (v < 5) {
        if (capacity >= 1) out[0] = -1;
        return 1;
    }
    // A slot of v words holds a count, w real parts and w imaginary parts. Capacity 1000 with n =
    // 2 gives v = 463 and w = 231.
    const int64_t w = (v - 1) / 2;
    auto count = [&](int64_t i) -> double& { return out[i * v]; };
    auto re = [&](int64_t i, int64_t k) -> double& { return out[i * v + 1 + k]; };
    auto im = [&](int64_t i, int64_t k) -> double& { return out[i * v + 1 + w + k]; };

    std::vector<double> poly(size_t(n) + 1), lastRe(static_cast<size_t>(n)), lastIm(static_cast<size_t>(n));
    std::vector<double> levRe(size_t(10 * n)), levIm(size_t(10 * n));
    std::vector<int64_t> levCount(10, 0), assign(static_cast<size_t>(n));
    std::vector<uint8_t> used(static_cast<size_t>(n));
    double tNext[10] = {0}, tPrev[10] = {0};
    auto rootsAt = [&](int level, double t) {
        double* r = levRe.data() + level * n;
        double* s = levIm.data() + level * n;
        uint8_t unconverged = 0;
        // At t = 1 the blend's leading coefficients vanish if num is shorter, so num is solved by
        // itself and gives a roots, which can be fewer than the n branches.
        if (t >= 1) {
            std::memcpy(poly.data(), num, size_t(a + 1) * 8);
            if (a > 0) zem::findRealPolyRootsLaguerre(poly.data(), a, r, s, &unconverged);
            levCount[size_t(level)] = a;
        } else {
            buildRlocusPolynomial(den, n, num, a, t, poly.data());
            zem::findRealPolyRootsLaguerre(poly.data(), n, r, s, &unconverged);
            levCount[size_t(level)] = n;
        }
    };
    {
        std::memcpy(poly.data(), den, size_t(n + 1) * 8);
        uint8_t unconverged = 0;
        zem::findRealPolyRootsLaguerre(poly.data(), n, lastRe.data(), lastIm.data(), &unconverged);
        for (int64_t i = 0; i < n; ++i) {
            count(i) = 1;
            re(i, 0) = lastRe[size_t(i)];
            im(i, 0) = lastIm[size_t(i)];
        }
    }
    auto inside = [&](double x, double y) {
        return xmin < x && x < xmax && ymin < y && y < ymax;
    };
    auto beyondSameEdge = [&](double x0, double y0, double x1, double y1, double x2, double y2) {
        return (x0 < xmin && x1 < xmin && x2 < xmin) || (x0 > xmax && x1 > xmax && x2 > xmax) ||
               (y0 < ymin && y1 < ymin && y2 < ymin) || (y0 > ymax && y1 > ymax && y2 > ymax);
    };
    int level = 0;
    tNext[0] = 0.02;
    tPrev[0] = 0;
    double prevTotal = 1e9;
    // Counted in words, two for an ordinary point. When it runs out the tracing ends, even before
    // t = 1.
    int64_t left = budget - 6 * n - 1;
    bool compute = true;
    double largest = 0, total = 0;
    auto match = [&](int lv) {
        total = matchRootsOptimal(lastRe.data(), lastIm.data(), n, levRe.data() + lv * n,
                                  levIm.data() + lv * n, levCount[size_t(lv)], assign.data(),
                                  used.data(), &largest);
        // At t = 1 some branches may have no root left to go to. If one of these still ends inside
        // the window, the huge values call for a smaller step, which follows it further out.
        if (tNext[lv] >= 1) {
            std::vector<uint8_t> got(size_t(n), 0);
            for (int64_t i = 0; i < levCount[size_t(lv)]; ++i) got[size_t(assign[size_t(i)])] = 1;
            for (int64_t j = 0; j < n; ++j) {
                if (!got[size_t(j)] && inside(lastRe[size_t(j)], lastIm[size_t(j)])) {
                    total = largest = 1e9;
                }
            }
        }
    };
    while (left > 0) {
        // Each pass finds the roots of one polynomial: the host's stop
        // request is asked for before each.
        if (ctx != nullptr && zem::pollAbort(ctx) != 0) return -1;
        const double t = tNext[level];
        if (compute) rootsAt(level, t);
        compute = true;
        match(level);
        // A step from 0 to 0.02 is halved to 0.01, 0.005 and so on, down to 0.02 / 512 at level 9.
        // A total 100 times that of the coarser step shows that halving does not help.
        if (level < 9 && largest > tol && total < 100 * prevTotal) {
            tPrev[level + 1] = tPrev[level];
            ++level;
            prevTotal = total;
            tNext[level] = (tPrev[level] + tNext[level - 1]) / 2;
            continue;
        }
        // Falls back to the coarser step in that case. The pairing still belongs to the finer one,
        // so the match must run again before points are appended.
        if (total >= 100 * prevTotal && level > 0) {
            --level;
            rootsAt(level, tNext[level]);
            match(level);
        }
        // Append the matched roots.
        const int64_t k = levCount[size_t(level)];
        const double* nr = levRe.data() + level * n;
        const double* ni = levIm.data() + level * n;
        // push moves the branch ends while the step is being appended, but the conjugate tests
        // below need the ends from before it.
        std::vector<double> endRe(lastRe), endIm(lastIm);  // ends before this step
        std::vector<int64_t> branchOf(size_t(n), -1);  // new root index per branch
        for (int64_t i = 0; i < k; ++i) branchOf[size_t(assign[size_t(i)])] = i;
        auto push = [&](int64_t b, double x, double y) {
            const int64_t c = int64_t(count(b));
            if (c >= w) {
                re(b, c - 1) = x;
                im(b, c - 1) = y;
            } else {
                re(b, c) = x;
                im(b, c) = y;
                count(b) = double(c + 1);
            }
            lastRe[size_t(b)] = x;
            lastIm[size_t(b)] = y;
        };
        for (int64_t i = 0; i < k; ++i) {
            const int64_t b = assign[size_t(i)];
            const double x = nr[i], y = ni[i];
            const int64_t c = int64_t(count(b));
            const double xc = re(b, c - 1), yc = im(b, c - 1);
            const double xp = c >= 2 ? re(b, c - 2) : 0, yp = c >= 2 ? im(b, c - 2) : 0;
            auto replaceLast = [&]() {
                re(b, c - 1) = x;
                im(b, c - 1) = y;
                lastRe[size_t(b)] = x;
                lastIm[size_t(b)] = y;
            };
            // A run along the real axis needs just its two end points, so a third real point in a
            // row moves the last one.
            if (c >= 2 && y == 0 && yc == 0 && yp == 0) {
                re(b, c - 1) = x;
                lastRe[size_t(b)] = x;
                continue;
            }
            // Also moves the last point for three points beyond the same edge, or a step under
            // 0.0002 of the window (0.0008 for a width of 4). Stopping at w - 1 leaves room for
            // both an axis point and the root itself.
            if (c >= w - 1 || (c >= 2 && beyondSameEdge(xp, yp, xc, yc, x, y)) ||
                (std::fabs(x - xc) < 0.0002 * (xmax - xmin) &&
                 std::fabs(y - yc) < 0.0002 * (ymax - ymin))) {
                replaceLast();
                continue;
            }
            // A conjugate pair lands on the real axis. If 1 + 0.1i and 1 - 0.1i go to 0.9 and 1.1,
            // both branches first get (1, 0), so that they meet there. The partner's last point is
            // then on the axis, and it does not add the point again.
            if (y == 0 && yc != 0 && std::fabs(xc - x) < 100 * tol && std::fabs(yc) < 100 * tol) {
                for (int64_t o = 0; o < n; ++o) {
                    if (o == b || endRe[size_t(o)] != xc || endIm[size_t(o)] != -yc) continue;
                    const int64_t r = branchOf[size_t(o)];
                    if (r >= 0 && std::fabs(nr[r] - x) > 1e-9) {
                        push(b, xc, 0);
                        push(o, xc, 0);
                        left -= 4;
                    }
                    break;
                }
            } else if (y != 0 && yc == 0 && std::fabs(xc - x) < 100 * tol &&
                       std::fabs(y) < 100 * tol) {
                // The reverse case: 0.9 and 1.1 become 1 + 0.1i and 1 - 0.1i. Each branch adds (1,
                // 0) for itself in its own turn; ends that already coincide need no such point.
                for (int64_t q = 0; q < k; ++q) {
                    if (q == i || nr[q] != x || ni[q] != -y) continue;
                    const int64_t o = assign[size_t(q)];
                    if (std::fabs(endRe[size_t(o)] - xc) > 1e-9) {
                        push(b, x, 0);
                        left -= 4;
                    }
                    break;
                }
            }
            push(b, x, y);
            left -= 2;
        }
        if (tNext[level] >= 1) break;
        if (level > 0) {
            --level;
            // The rest of the coarser step starts where the finer one ended. Once 0.01 is
            // accepted, level 0 runs from 0.01 to 0.02 and a new halving aims at 0.015. The
            // coarser roots are still stored, so just the match is repeated.
            tPrev[level] = tNext[level + 1];
            prevTotal = total;
            compute = false;
            continue;
        }
        tPrev[0] = tNext[0];
        // A step that would pass 0.995 goes to exactly 1, the value that selects the zeros and
        // ends the loop.
        tNext[0] = tNext[0] + 0.02 > 0.995 ? 1.0 : tNext[0] + 0.02;
        prevTotal = 1e9;
    }
    // Compact the slots into the branch set.
    int64_t at = 0;
    // Working upwards, a target does not lie beyond its source, because a branch takes 1 + 2c
    // words and a slot has at least 1 + 2w. The two may overlap, hence memmove, with the real
    // parts first.
    for (int64_t i = 0; i < n; ++i) {
        const int64_t c = int64_t(count(i));
        const int64_t slot = i * v;
        out[at] = double(c);
        std::memmove(out + at + 1, out + slot + 1, size_t(c) * 8);
        std::memmove(out + at + 1 + c, out + slot + 1 + w, size_t(c) * 8);
        at += 1 + 2 * c;
    }
    out[at++] = -1;
    return at;
}

int computeRlocus(const ResponseCall& call) {
    zem::EngineContext* ctx = call.ctx;
    const ResponseSystem& sys = *call.sys;
    double* list = call.list;
    const int64_t pos = *call.position;
    const int64_t cap = call.capacity;
    const int64_t dd = sys.denDegree, dn = sys.numDegree;
    const int64_t big = dd > dn ? dd : dn;
    // The first test keeps 4 * big + 11 from overflowing. The second leaves room for the root work
    // below, up to 3 * big + 1 words: big 3 at position 100 needs a capacity above 123.
    if (big > (INT64_MAX - pos - 11) / 4 || pos + 4 * big + 11 >= cap) return kOvPlotOverflow;
    SubplotRecord* record = call.record;
    const bool xAuto =
        record == nullptr || axisModeLevel(record->scale.axisMode[kAxisX]) < kAxisByCommand;
    const bool yAuto =
        record == nullptr || axisModeLevel(record->scale.axisMode[kAxisY]) < kAxisByCommand;
    // The poles and zeros: their box (real parts, largest imaginary part)
    // and, on axes not fixed, the automatic limits.
    double boxX0 = INFINITY, boxX1 = -INFINITY, boxY = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const double* p = pass == 0 ? sys.den : sys.num;
        const int64_t deg = pass == 0 ? dd : dn;
        if (deg < 1) continue;
        // The free end of the list is work space here; the position does not move and the branches
        // overwrite it later.
        double* c = list + pos;
        double* r = c + deg + 1;
        double* q = r + deg;
        std::memcpy(c, p, size_t(deg + 1) * 8);
        uint8_t unconverged = 0;
        zem::findRealPolyRootsLaguerre(c, deg, r, q, &unconverged);
        for (int64_t i = 0; i < deg; ++i) {
            if (!std::isfinite(r[i]) || !std::isfinite(q[i])) continue;
            boxX0 = std::fmin(boxX0, r[i]);
            boxX1 = std::fmax(boxX1, r[i]);
            boxY = std::fmax(boxY, std::fabs(q[i]));
        }
        if (record != nullptr && (xAuto || yAuto) && call.nargout < 1) {
            ScaleRecord& s = record->scale;
            extendLimitsFromData(s, r, q, nullptr, deg);
            if ((call.styles[0].styleFlags & kStyleStems) != 0) applyStemsBaseline(s);
        }
    }
    // A drawn locus on an axis that is not fixed: its window also takes in
    // the branches' run beyond the outermost poles and zeros (towards
    // infinity along the asymptotes, or towards the zeros), the box of the
    // poles and zeros grown on every side by its larger side (by its
    // largest coordinate when it is one point, by 1 when that point is the
    // origin); the limits then take in the branches as far as the window.
    const bool widen = record != nullptr && call.nargout < 1 && boxX0 <= boxX1;
    double autoX0 = 0, autoX1 = 0, autoY = 0;
    if (widen) {
        // The height is twice boxY, as the roots lie mirrored about the real axis. Poles at -1 and
        // -3 without zeros give grow = 2, so x runs from -5 to 1 and y from -2 to 2.
        double grow = std::fmax(boxX1 - boxX0, 2 * boxY);
        if (!(grow > 0)) grow = std::fmax(std::fmax(std::fabs(boxX0), std::fabs(boxX1)), boxY);
        if (!(grow > 0)) grow = 1;
        autoX0 = boxX0 - grow;
        autoX1 = boxX1 + grow;
        autoY = boxY + grow;
        if (!std::isfinite(autoX0) || !std::isfinite(autoX1) || !std::isfinite(autoY)) {
            autoX0 = autoX1 = autoY = 0;
        }
    }
    double xmin = -2, xmax = 2, ymin = -2, ymax = 2, d = 0.1;
    if (record != nullptr) {
        const ScaleRecord& s = record->scale;
        // The resolution is about 10 pixels of the view the limits will
        // give, which the automatic window widens.
        if (axisModeLevel(s.axisMode[kAxisX]) >= kAxisFromData) {
            getVisibleXRange(s, &xmin, &xmax);
            xmax += 0.05 * (xmax - xmin);
            xmin -= 0.05 * (xmax - xmin);
            double pixel = 1 / std::fabs(s.xFactor);
            if (widen && xAuto) {
                const double shown = xmax - xmin;
                xmin = std::fmin(xmin, autoX0);
                xmax = std::fmax(xmax, autoX1);
                if (shown > 0) pixel *= std::fmax(1, (xmax - xmin) / shown);
            }
            d = 10 * pixel + 0.1;
        }
        if (axisModeLevel(s.axisMode[kAxisY]) >= kAxisFromData) {
            getVisibleYRange(s, &ymin, &ymax);
            ymax += 0.05 * (ymax - ymin);
            ymin -= 0.05 * (ymax - ymin);
            double pixel = 1 / std::fabs(s.yFactor);
            if (widen && yAuto) {
                const double shown = ymax - ymin;
                ymin = std::fmin(ymin, -autoY);
                ymax = std::fmax(ymax, autoY);
                if (shown > 0) pixel *= std::fmax(1, (ymax - ymin) / shown);
            }
            // With 0.01 units per pixel on both axes, d is 0.1 + 0.1 + 0.1 = 0.3 and the tracing
            // tolerance, 0.2 * d, is 0.06.
            d += 10 * pixel;
        }
    }
    const int64_t room = cap - pos - 8;
    // With big 3, a room of 10000 gives a budget of 1500 words, while a room of 2000 gives half of
    // itself, 1000.
    const int64_t budget = room < 1000 * big ? room / 2 : 500 * big;
    double* set = list + pos + 8;
    const int64_t length = computeRlocusBranches(sys.den, dd, sys.num, dn, 0.2 * d, xmin, xmax,
                                                 ymin, ymax, set, room, budget, ctx);
    if (length < 0) return zem::kErrHalted;
    if (widen && (xAuto || yAuto)) {
        // The automatic limits take in the branches as far as the window
        // reaches: a point beyond it counts where it leaves the window.
        double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
        for (int64_t at = 0; set[at] >= 0;) {
            const int64_t c = int64_t(set[at]);
            for (int64_t k = 0; k < c; ++k) {
                const double x = std::fmin(std::fmax(set[at + 1 + k], xmin), xmax);
                const double y = std::fmin(std::fmax(set[at + 1 + c + k], ymin), ymax);
                if (!std::isfinite(x) || !std::isfinite(y)) continue;
                lo[0] = std::fmin(lo[0], x), hi[0] = std::fmax(hi[0], x);
                lo[1] = std::fmin(lo[1], y), hi[1] = std::fmax(hi[1], y);
            }
            at += 1 + 2 * c;
        }
        if (lo[0] <= hi[0]) {
            const double xs[2] = {lo[0], hi[0]}, ys[2] = {lo[1], hi[1]};
            extendLimitsFromData(record->scale, xs, nullptr, nullptr, 2);
            extendLimitsFromData(record->scale, nullptr, ys, nullptr, 2);
        }
    }
    if (call.nargout < 1) {
        // The branch set already lies 8 words past the position, so just the header and four style
        // words go in front of it. The payload count covers the style words and the set.
        double* h = list + pos;
        double words[8];
        writeStyleWords(words, call.styles[0]);
        h[0] = double(kPlotKindLineSet);
        h[1] = call.id;
        h[2] = call.index;
        h[3] = double(4 + length);
        std::memcpy(h + 4, words, 4 * 8);
        *call.position = pos + 8 + length;
        return 0;
    }
    // For results the set in the list is temporary: its branches are copied out as 1-by-c rows and
    // the position stays as it was.
    if (int rc = zem::pushEmptyList(ctx)) return rc;
    int64_t at = 0;
    while (set[at] >= 0) {
        const int64_t c = int64_t(set[at]);
        double* pr = nullptr;
        double* pi = nullptr;
        if (int rc = zem::pushNewMatrix(ctx, 1, c, &pr, &pi)) return rc;
        std::memmove(pr, set + at + 1, size_t(c) * 8);
        if (pi != nullptr) std::memmove(pi, set + at + 1 + c, size_t(c) * 8);
        if (int rc = zem::packList(ctx, 1, 1, nullptr, 0)) return rc;
        at += 1 + 2 * c;
    }
    return 0;
}

}  // namespace orv
