// contour and contour3: level lines traced through the cells of a grid of
// values, one polyline record per traced line (kind 1, or kind 15 with z at
// the level). A line keeps the values above its level on its right-hand
// side. Lines of a filled level are closed along the border of the
// rectangle, clockwise, and the records of a call with a filled level are
// then ordered from the largest enclosed area to the smallest.
//
// The tracing works in place: one mark byte per grid point on the free data
// stack, the coordinates of the line being traced in the free room of the
// plot list after the write position (x from the position + 13, y h words
// further on), and the record completed around them when the line ends.

#include <cmath>
#include <cstring>

#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "kernels/sort.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"
#include "plots/shape_plots.h"

namespace orv {

namespace {

// Colours of levels without a colour of their own: black, blue, red,
// magenta, green, cyan, yellow.
constexpr Color kLevelColors[7] = {0xFF000000u, 0xFFFF0000u, 0xFF0000FFu, 0xFFFF00FFu,
                                   0xFF008000u, 0xFFFFFF00u, 0xFF00FFFFu};
constexpr int64_t kMaxAutomaticLevels = 100;
constexpr int64_t kLineHead = kPlotHeaderWords + kStyleWordCount + 1;  // 13

// Mark bits of a grid point (i, j).
enum : uint8_t {
    kMarkCrossedRight = 0x01,  // the vertical edge (i, j)-(i+1, j) was crossed moving right
    kMarkEntryUsed = 0x02,     // a filled line already went in through the border edge from (i, j)
};

// Directions, counter-clockwise: the left turn of d is d + 1.
enum Direction : int { kRight = 0, kUp = 1, kLeft = 2, kDown = 3 };
// Border sides in the order of the clockwise walk.
enum Side : int { kTop = 0, kRightSide = 1, kBottom = 2, kLeftSide = 3 };

struct Point {
    int64_t i, j;
};

struct Tracer {
    const double* z = nullptr;
    int64_t R = 0, C = 0;
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    double level = 0;
    bool filled = false;
    uint8_t* marks = nullptr;
    double* xs = nullptr;  // the collected points
    double* ys = nullptr;
    int64_t h = 0;
    int64_t count = 0;
    bool cut = false;

    double value(Point p) const { return z[p.i * C + p.j]; }
    bool above(Point p) const { return value(p) > level; }
    double gridX(int64_t j) const { return xmin + double(j) * (xmax - xmin) / double(C - 1); }
    double gridY(int64_t i) const { return ymin + double(i) * (ymax - ymin) / double(R - 1); }

    bool add(double x, double y) {
        if (2 * count + 1 >= h) {
            cut = true;
            return false;
        }
        xs[count] = x;
        ys[count] = y;
        ++count;
        return true;
    }
    // The crossing of the level on the edge p1-p2, taken from the grid point
    // of lower index so that an edge always gives the same point.
    bool addCrossing(Point a, Point b) {
        const Point p1 = a.i < b.i || (a.i == b.i && a.j < b.j) ? a : b;
        const Point p2 = p1.i == a.i && p1.j == a.j ? b : a;
        const double z1 = value(p1), z2 = value(p2);
        const double t = z1 == level ? 0 : (level - z1) / (z2 - z1);
        const double x1 = gridX(p1.j), y1 = gridY(p1.i);
        return add(x1 + t * (gridX(p2.j) - x1), y1 + t * (gridY(p2.i) - y1));
    }

    // The border entries: an edge where a line goes into the grid with the
    // values above the level on its right. Side, and position along the
    // walk of that side.
    int64_t sideEdges(int side) const { return side == kTop || side == kBottom ? C - 1 : R - 1; }
    // The edge at walk position k of a side: its two grid points, the cell
    // entered and the direction of the line going in.
    void borderEdge(int side, int64_t k, Point* a, Point* b, int64_t* ci, int64_t* cj,
                    int* dir) const {
        switch (side) {
            case kTop:  // along the top to the right
                *a = {R - 1, k}, *b = {R - 1, k + 1}, *ci = R - 2, *cj = k, *dir = kDown;
                break;
            case kRightSide: {  // down the right side
                const int64_t i = R - 2 - k;
                *a = {i, C - 1}, *b = {i + 1, C - 1}, *ci = i, *cj = C - 2, *dir = kLeft;
                break;
            }
            case kBottom: {  // along the bottom to the left
                const int64_t j = C - 2 - k;
                *a = {0, j}, *b = {0, j + 1}, *ci = 0, *cj = j, *dir = kUp;
                break;
            }
            default:  // up the left side
                *a = {k, 0}, *b = {k + 1, 0}, *ci = k, *cj = 0, *dir = kRight;
                break;
        }
    }
    bool isEntry(int side, int64_t k) const {
        Point a, b;
        int64_t ci, cj;
        int dir;
        borderEdge(side, k, &a, &b, &ci, &cj, &dir);
        const double l = level;
        switch (side) {
            case kTop: return value(b) < l && l <= value(a);
            case kRightSide: return value(a) <= l && l < value(b);
            case kBottom: return value(a) <= l && l < value(b);
            default: return value(b) < l && l <= value(a);
        }
    }
    // The walk position of the border edge that the line crossed leaving
    // cell (ci, cj) in direction d.
    static void exitSide(int d, int64_t ci, int64_t cj, int64_t R, int64_t C, int* side,
                         int64_t* k) {
        switch (d) {
            case kUp: *side = kTop, *k = cj; break;
            case kRight: *side = kRightSide, *k = R - 2 - ci; break;
            case kDown: *side = kBottom, *k = C - 2 - cj; break;
            default: *side = kLeftSide, *k = ci; break;
        }
    }
    void cornerAfter(int side, double* x, double* y) const {
        switch (side) {
            case kTop: *x = xmax, *y = ymax; break;
            case kRightSide: *x = xmax, *y = ymin; break;
            case kBottom: *x = xmin, *y = ymin; break;
            default: *x = xmin, *y = ymax; break;
        }
    }
    void markEntry(int side, int64_t k) {
        Point a, b;
        int64_t ci, cj;
        int dir;
        borderEdge(side, k, &a, &b, &ci, &cj, &dir);
        marks[a.i * C + a.j] |= kMarkEntryUsed;
        if (dir == kRight) marks[a.i * C + a.j] |= kMarkCrossedRight;
    }
    bool entryUsed(int side, int64_t k) const {
        Point a, b;
        int64_t ci, cj;
        int dir;
        borderEdge(side, k, &a, &b, &ci, &cj, &dir);
        return (marks[a.i * C + a.j] & kMarkEntryUsed) != 0;
    }

    // Traces from cell (ci, cj) entered in direction d, the first point
    // already collected. startSide >= 0: the line went in at that border
    // edge (a filled line ends when its walk comes back there).
    void trace(int64_t ci, int64_t cj, int d, int startSide, int64_t startK) {
        for (;;) {
            const Point bl{ci, cj}, br{ci, cj + 1}, tl{ci + 1, cj}, tr{ci + 1, cj + 1};
            Point er, el, fr, fl;
            switch (d) {
                case kRight: er = bl, el = tl, fr = br, fl = tr; break;
                case kUp: er = br, el = bl, fr = tr, fl = tl; break;
                case kLeft: er = tr, el = br, fr = tl, fl = bl; break;
                default: er = tl, el = tr, fr = bl, fl = br; break;
            }
            Point e1, e2;
            int nd;
            if (above(fr)) {
                if (above(fl)) {
                    e1 = el, e2 = fl, nd = (d + 1) % 4;
                } else {
                    e1 = fr, e2 = fl, nd = d;
                }
            } else {
                e1 = er, e2 = fr, nd = (d + 3) % 4;
            }
            if (!addCrossing(e1, e2)) return;
            if (nd == kRight) {
                uint8_t& m = marks[ci * C + cj + 1];
                if ((m & kMarkCrossedRight) != 0) return;  // closed
                m |= kMarkCrossedRight;
            }
            const int64_t ni = ci + (nd == kUp ? 1 : nd == kDown ? -1 : 0);
            const int64_t nj = cj + (nd == kRight ? 1 : nd == kLeft ? -1 : 0);
            if (ni >= 0 && ni <= R - 2 && nj >= 0 && nj <= C - 2) {
                ci = ni, cj = nj, d = nd;
                continue;
            }
            if (!filled || startSide < 0) return;
            // Walk the border clockwise to the next entry.
            int side;
            int64_t k;
            exitSide(nd, ci, cj, R, C, &side, &k);
            ++k;
            bool entered = false;
            for (int turns = 0; turns < 5 && !entered; ++turns) {
                for (; k < sideEdges(side); ++k) {
                    if (!isEntry(side, k)) continue;
                    Point a, b;
                    borderEdge(side, k, &a, &b, &ci, &cj, &d);
                    if (!addCrossing(a, b)) return;
                    if (side == startSide && k == startK) return;  // back at the start
                    markEntry(side, k);
                    entered = true;
                    break;
                }
                if (entered) break;
                double x, y;
                cornerAfter(side, &x, &y);
                if (!add(x, y)) return;
                side = (side + 1) % 4;
                k = 0;
            }
            if (!entered) return;
        }
    }
};

struct LevelSet {
    const double* given = nullptr;
    int64_t count = 0;
    bool automatic = false;
    double zmin = 0, zmax = 0;
    double at(int64_t k) const {
        if (!automatic) return given[k];
        return zmin + (zmax - zmin) * double(k + 1) / double(count + 1);
    }
};

// The enclosed area of a polygon of m points (trapezoid sum, closed).
double enclosedArea(const double* x, const double* y, int64_t m) {
    double sum = 0;
    for (int64_t i = 0; i < m; ++i) {
        const int64_t n = i + 1 < m ? i + 1 : 0;
        sum += (x[n] - x[i]) * (y[n] + y[i]);
    }
    return std::fabs(sum / 2);
}

int contourBody(PlotFrame& f, int64_t nargin, bool threeD) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    if (nargin < 1 || nargin > 4) return zem::kErrWrongType;
    DrawStyle* styles = nullptr;
    int64_t styleCount = 0;
    if (nargin == 4) {
        const DrawStyle base = f.style->draw;
        if (int rc = readDrawStyles(ctx, 0, &base, &styles, &styleCount)) return rc;
    }
    auto depthOf = [&](int64_t i) { return nargin - 1 - i; };
    LevelSet levels;
    if (nargin >= 3) {
        int64_t rows = 0, columns = 0;
        double* re = nullptr;
        double* im = nullptr;
        if (zem::getDoubleMatrix(ctx, depthOf(2), &rows, &columns, &re, &im) != 0)
            return zem::kErrWrongType;
        const int64_t n = rows * columns;
        if (n == 0) {
            levels.automatic = true;
            levels.count = 7;
        } else if (n == 1) {
            levels.automatic = true;
            const double v = re[0];
            levels.count = v >= double(kMaxAutomaticLevels) ? kMaxAutomaticLevels
                           : v >= 1                         ? int64_t(v)
                                                            : 0;
        } else if (n == 2 && re[0] == re[1]) {
            levels.given = re;
            levels.count = 1;
        } else {
            levels.given = re;
            levels.count = n;
        }
    } else {
        levels.automatic = true;
        levels.count = 7;
    }
    double rect[4] = {0, 0, 0, 0};
    bool hasRect = false;
    if (nargin >= 2) {
        int64_t rows = 0, columns = 0;
        double* re = nullptr;
        double* im = nullptr;
        if (zem::getDoubleMatrix(ctx, depthOf(1), &rows, &columns, &re, &im) != 0)
            return zem::kErrWrongType;
        if (rows * columns != 0 && rows * columns != 4) return zem::kErrBadSize;
        if (rows * columns == 4) {
            std::memcpy(rect, re, sizeof rect);
            hasRect = true;
        }
    }
    int64_t R = 0, C = 0;
    double* zre = nullptr;
    double* zim = nullptr;
    if (zem::getDoubleMatrix(ctx, depthOf(0), &R, &C, &zre, &zim) != 0) return zem::kErrWrongType;
    if (!hasRect || rect[0] == rect[1] || rect[2] == rect[3]) {
        rect[0] = 1, rect[1] = double(C), rect[2] = 1, rect[3] = double(R);
    }
    int64_t cells = 0;
    if (!plotWordsMul(R, C, &cells)) return zem::kErrDataOverflow;
    int64_t freeBytes = 0;
    zem::Word* freeData = nullptr;
    zem::getFreeDataSpace(ctx, &freeBytes, &freeData);
    if (freeBytes < cells) return zem::kErrDataOverflow;
    if (int rc = startPlotList(f)) return rc;

    double zmin = NAN, zmax = NAN;
    for (int64_t i = 0; i < cells; ++i) {
        const double v = zre[i];
        if (!std::isfinite(v)) continue;
        if (std::isnan(zmin) || v < zmin) zmin = v;
        if (std::isnan(zmax) || v > zmax) zmax = v;
    }
    levels.zmin = zmin;
    levels.zmax = zmax;
    ScaleRecord& scale = f.record->scale;
    {
        const double xs[2] = {rect[0], rect[1]}, ys[2] = {rect[2], rect[3]};
        if (threeD) {
            scale.is3D = 1;
            double zs[2] = {zmin, zmax};
            if (!levels.automatic && levels.count > 0) {
                zs[0] = levels.at(0);
                zs[1] = levels.at(levels.count - 1);
            }
            extendLimitsFromData(scale, xs, ys, zs, 2);
        } else {
            extendLimitsFromData(scale, xs, ys, nullptr, 2);
        }
    }

    const int64_t callStart = *f.position;
    int64_t written = 0;
    bool anyFilled = false;
    Tracer t;
    t.z = zre;
    t.R = R;
    t.C = C;
    t.xmin = rect[0], t.xmax = rect[1], t.ymin = rect[2], t.ymax = rect[3];
    t.marks = reinterpret_cast<uint8_t*>(freeData);

    auto levelStyle = [&](int64_t k) {
        DrawStyle s = styleCount > 0 ? styles[k % styleCount] : f.style->draw;
        if ((s.styleFlags & kStyleDefaultColor) != 0) {
            s.styleFlags &= uint8_t(~kStyleDefaultColor);
            s.lineColor = kLevelColors[k % 7];
            s.fillColor = kLevelColors[k % 7];
        }
        return s;
    };
    // Completes the record of the collected points; false when it does not
    // fit (contour3).
    auto finishLine = [&](const DrawStyle& style) {
        const int64_t m = t.count;
        const int64_t dims = threeD ? 3 : 2;
        int64_t words = 0;
        if (!plotWordsMul(m, dims, &words) || !plotWordsAdd(words, kLineHead, &words)) return false;
        int64_t end = 0;
        if (!plotWordsAdd(*f.position, words, &end) || end >= f.capacity) return false;
        double* x = f.list + *f.position + kLineHead;
        std::memmove(x + m, t.ys, sizeof(double) * size_t(m));
        if (threeD) {
            for (int64_t i = 0; i < m; ++i) x[2 * m + i] = t.level;
        }
        double* p = appendPlotRecord(f, threeD ? kPlotKindLine3D : kPlotKindLine2D, -1, -1,
                                     words - kPlotHeaderWords);
        writeStyleWords(p, style);
        p[kStyleWordCount] = double(m);
        ++written;
        return true;
    };

    if (R >= 2 && C >= 2) {
        for (int64_t lk = 0; lk < levels.count; ++lk) {
            const DrawStyle style = levelStyle(lk);
            const double L = levels.at(lk);
            t.level = L;
            t.filled = (style.styleFlags & kStyleFill) != 0;
            anyFilled = anyFilled || t.filled;
            std::memset(t.marks, 0, size_t(cells));
            // One line: its first crossing, then the tracing, then its record.
            auto run = [&](Point a, Point b, int64_t ci, int64_t cj, int d, int side,
                           int64_t k) -> int {
                const int64_t room = f.capacity - *f.position - 17;
                t.h = room > 0 ? room / 2 : 0;
                if (t.h <= 2) return 0;
                t.xs = f.list + *f.position + kLineHead;
                t.ys = t.xs + t.h;
                t.count = 0;
                t.cut = false;
                if (side >= 0 && t.filled) t.markEntry(side, k);
                if (d == kRight) t.marks[a.i * C + a.j] |= kMarkCrossedRight;
                if (t.addCrossing(a, b)) t.trace(ci, cj, d, t.filled ? side : -1, k);
                if (t.count > 0 && !finishLine(style)) return kOvPlotOverflow;
                return 0;
            };
            // Lines that start on the border: bottom, top, left, right.
            const int sides[4] = {kBottom, kTop, kLeftSide, kRightSide};
            for (int side : sides) {
                const int64_t n = t.sideEdges(side);
                for (int64_t e = 0; e < n; ++e) {
                    // Bottom and top in order of increasing column, the
                    // sides in order of increasing row.
                    const int64_t k = side == kBottom || side == kRightSide ? n - 1 - e : e;
                    if (!t.isEntry(side, k) || (t.filled && t.entryUsed(side, k))) continue;
                    Point a, b;
                    int64_t ci, cj;
                    int d;
                    t.borderEdge(side, k, &a, &b, &ci, &cj, &d);
                    if (int rc = run(a, b, ci, cj, d, side, k)) return rc;
                }
            }
            // Interior lines, from vertical edges crossed moving right.
            if (C >= 3) {
                for (int64_t i = 0; i + 1 < R; ++i) {
                    for (int64_t j = 1; j + 1 < C; ++j) {
                        if ((t.marks[i * C + j] & kMarkCrossedRight) != 0) continue;
                        const Point a{i, j}, b{i + 1, j};
                        if (!(t.value(b) < L && L <= t.value(a))) continue;
                        if (int rc = run(a, b, i, j, kRight, -1, 0)) return rc;
                    }
                }
            }
        }
    }

    if (anyFilled && !threeD) {
        // The background: the largest filled level below every value covers
        // the whole rectangle.
        int64_t best = -1;
        for (int64_t lk = 0; lk < levels.count; ++lk) {
            const DrawStyle given = styleCount > 0 ? styles[lk % styleCount] : f.style->draw;
            if ((given.styleFlags & kStyleFill) == 0) continue;
            const double L = levels.at(lk);
            if (L < zmin && (best < 0 || L > levels.at(best))) best = lk;
        }
        int64_t end = 0;
        if (best >= 0 && plotWordsAdd(*f.position, 21, &end) && end < f.capacity) {
            double* p = appendPlotRecord(f, kPlotKindLine2D, -1, -1, 17);
            writeStyleWords(p, levelStyle(best));
            const double corners[9] = {4, rect[0], rect[0], rect[1], rect[1],
                                       rect[2], rect[3], rect[3], rect[2]};
            std::memcpy(p + kStyleWordCount, corners, sizeof corners);
            ++written;
        }
        // Larger regions first, so that the smaller ones are filled over them.
        const int64_t length = *f.position - callStart;
        int64_t copyEnd = 0;
        freeBytes = zem::freeDataWords(ctx) * 8;
        if (written > 1 && freeBytes / 16 >= written &&
            plotWordsAdd(*f.position, length, &copyEnd) && copyEnd < f.capacity) {
            double* keys = reinterpret_cast<double*>(ctx->dataBase + ctx->dataTop);
            int64_t* places = reinterpret_cast<int64_t*>(keys + written);
            int64_t r = 0;
            for (int64_t p = callStart; p < *f.position; ++r) {
                const double* h = f.list + p;
                const int64_t m = int64_t(h[kLineHead - 1]);
                keys[r] = -enclosedArea(h + kLineHead, h + kLineHead + m, m);
                places[r] = p - callStart;
                p += kPlotHeaderWords + int64_t(h[3]);
            }
            zem::sortRealWithCompanion(keys, places, written, 1);
            double* copy = f.list + *f.position;
            std::memcpy(copy, f.list + callStart, sizeof(double) * size_t(length));
            int64_t out = callStart;
            for (r = 0; r < written; ++r) {
                const double* h = copy + places[r];
                const int64_t words = kPlotHeaderWords + int64_t(h[3]);
                std::memcpy(f.list + out, h, sizeof(double) * size_t(words));
                out += words;
            }
        }
    }
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

}  // namespace

int contourBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    PlotFrame f{};
    if (int rc = openPlotFrame(ctx, kFrameCreateFigure, &f)) return rc;
    const int rc = contourBody(f, nargin, false);
    if (rc == 0) markPlotChanged(f);
    return rc;
}

int contour3Builtin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    PlotFrame f{};
    if (int rc = openPlotFrame(ctx, kFrameCreateFigure, &f)) return rc;
    const int rc = contourBody(f, nargin, true);
    if (rc == 0) markPlotChanged(f);
    return rc;
}

}  // namespace orv
