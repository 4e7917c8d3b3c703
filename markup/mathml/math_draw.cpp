// MathML drawing pass: absolute positions, text tokens through drawText,
// constructed shapes (bars, radicals, fences, accents, large operators)
// through drawPolyline and drawPath.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "markup/mathml/math_render_internal.h"

namespace zem {

namespace {

// Passed to drawPolyline in place of the script level for box outlines and origin marks, so the
// callback can tell these debug lines from formula strokes.
constexpr int32_t kDebugClass = 1000;
// The longest path in use is the integral sign: 22 points are a start point plus 7 segments of 3
// points. A longer path would be cut off when flattened, so raise this limit together with any
// such shape.
constexpr int32_t kMaxSegments = 7;
constexpr int32_t kFlatPoints = 1 + 15 * kMaxSegments;

// Built anew for one box by painterOf. The colour pointer refers to a buffer held by the caller,
// so a Painter must not outlive that buffer; null means the box sets no colour.
struct Painter {
    MathMLRenderContext* ctx;
    int32_t level;
    const uint8_t* colour;
    double em;

    // A lineClass of -1 stands for the box's script level. With useBoxColour false the colour c is
    // passed on instead of the box's own, which the debug lines rely on.
    bool lines(const double* xs, const double* ys, int32_t n, bool filled,
               int32_t lineClass = -1, const uint8_t* c = nullptr, bool useBoxColour = true) const {
        return ctx->drawPolyline(xs, ys, n, lineClass >= 0 ? lineClass : level,
                                 useBoxColour ? colour : c, filled ? 1 : 0, ctx->drawUser);
    }
    bool line(double x0, double y0, double x1, double y1) const {
        const double xs[2] = {x0, x1}, ys[2] = {y0, y1};
        return lines(xs, ys, 2, false);
    }
    // A path of cubic segments, to drawPath or flattened.
    bool path(const double* xs, const double* ys, int32_t n, bool filled) const {
        // The points go out unflattened when the client supplies drawPath, so only clients without
        // it see the polyline approximation.
        if (ctx->drawPath != nullptr) {
            return ctx->drawPath(xs, ys, n, level, colour, filled ? 1 : 0, ctx->drawUser);
        }
        double fx[kFlatPoints], fy[kFlatPoints];
        int32_t m = 0;
        fx[m] = xs[0];
        fy[m] = ys[0];
        ++m;
        // A path holds 3k + 1 points, since neighbouring segments share an end point: 10 points
        // give (10 - 1) / 3 = 3 segments. The cap keeps fx and fy within kFlatPoints.
        const int32_t segments = std::min((n - 1) / 3, kMaxSegments);
        for (int32_t s = 0; s < segments; ++s) {
            const double* px = xs + 3 * s;
            const double* py = ys + 3 * s;
            // k starts at 1 because the point at t = 0 is already stored, either as the path's
            // start or as the last point of the segment before. A 10 point path thus becomes 1 + 3
            // * 15 = 46 points.
            for (int32_t k = 1; k <= 15; ++k) {
                const double t = k / 15.0, u = 1 - t;
                const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
                fx[m] = a * px[0] + b * px[1] + c * px[2] + d * px[3];
                fy[m] = a * py[0] + b * py[1] + c * py[2] + d * py[3];
                ++m;
            }
        }
        return lines(fx, fy, m, filled);
    }
    // Stroke width is 5% of the length, held between 0.005 em and 0.1 em. The limits meet the
    // slope without a jump: 0.05 * 2 em is 0.1 em, and 0.05 * 0.1 em is 0.005 em. Zero or negative
    // lengths get the lower limit.
    double stroke(double length) const {
        if (length >= 2 * em) return 0.1 * em;
        if (length < 0.1 * em) return 0.005 * em;
        return 0.05 * length;
    }
};

// Parenthesis path: end side e, bulge side b (across); ends u, v (along).
void parenthesisPoints(double e, double b, double u, double v, double s, double* across,
                       double* along) {
    // A cubic reaches only three quarters of the way to its two middle controls, so r lies a third
    // of the width beyond b. With e = 1 and b = 0, r is -0.333 and the middle of the curve is 0.25
    // * 1 - 0.75 * 0.333, about 0, which is b.
    const double r = b - (e - b) * 0.333;
    // The sign of k points from the ends towards the bulge, so the same formulas serve both left
    // and right shapes.
    const double k = b > e ? s : -s;
    const double e1 = e - 0.05 * k;
    const double a = v - u;
    // Three segments: the outer curve from u to v, a tiny cap at v, and the inner curve back to u.
    // Its controls are drawn in by k, which leaves the middle about 0.76 s thick and the ends
    // almost pointed.
    const double pa[10] = {e, r, r, e, e1, e1, e1, r - k, r - k, e1};
    const double pl[10] = {u, u + 0.25 * a, u + 0.75 * a, v, v, v, v, u + 0.75 * a, u + 0.25 * a, u};
    std::memcpy(across, pa, sizeof pa);
    std::memcpy(along, pl, sizeof pl);
}

// Same argument order as parenthesisPoints, but b is where the middle tip lies. Five segments: two
// to go from u through the tip to v, a small cap, and two to come back offset by k. Callers need
// 16 elements in each output array.
void bracePoints(double e, double b, double u, double v, double s, double* across, double* along) {
    const double k = b > e ? s : -s;
    const double e2 = e + 0.1 * k;
    const double a = v - u;
    const double pa[16] = {e, b, e, b, e, b, e, e2, e2, e2, b + k, e + k, b + 0.1 * k, e + k, b + k, e2};
    const double pl[16] = {u, u + 0.1 * a, u + 0.4 * a, u + 0.5 * a, u + 0.6 * a, u + 0.9 * a, v, v,
                           v, v, u + 0.9 * a, u + 0.6 * a, u + 0.5 * a, u + 0.4 * a, u + 0.1 * a, u};
    std::memcpy(across, pa, sizeof pa);
    std::memcpy(along, pl, sizeof pl);
}

// B and T are offsets from the baseline y. A stretchy value of 1 replaces them with a fixed height
// of one em centred on y, so the content's height no longer matters.
bool drawFence(const Painter& p, double x, double y, double B, double T, int32_t stretchy,
               uint16_t c) {
    if (stretchy == 1) {
        B = -0.5 * p.em;
        T = 0.5 * p.em;
    }
    const double yb = y + B, yt = y + T, H = T - B;
    // The width follows the height, 0.15 em for a fence one em high; the em based fallback keeps a
    // fence of zero height from collapsing to no width.
    const double w = H != 0 ? 0.15 * H : 0.3 * p.em;
    const double s = p.stroke(H);
    double ax[16], ay[16];
    switch (c) {
    case '(':
    case ')':
        // The end side e is the inner edge, next to the content, and the bulge side b the outer
        // one. Exchanging the two mirrors the shape for the closing character.
        if (c == '(') parenthesisPoints(x + w, x, yt, yb, s, ax, ay);
        else parenthesisPoints(x, x + w, yt, yb, s, ax, ay);
        return p.path(ax, ay, 10, true);
    case '{':
    case '}':
        if (c == '{') bracePoints(x + w, x, yt, yb, s, ax, ay);
        else bracePoints(x, x + w, yt, yb, s, ax, ay);
        return p.path(ax, ay, 16, true);
    case '[': {
        const double xs[4] = {x + 0.9 * w, x + 0.1 * w, x + 0.1 * w, x + 0.9 * w};
        const double ys[4] = {yt, yt, yb, yb};
        return p.lines(xs, ys, 4, false);
    }
    case ']': {
        const double xs[4] = {x + 0.1 * w, x + 0.9 * w, x + 0.9 * w, x + 0.1 * w};
        const double ys[4] = {yt, yt, yb, yb};
        return p.lines(xs, ys, 4, false);
    }
    case '|':
        return p.line(x + w / 2, yt, x + w / 2, yb);
    case 0x2016:
        return p.line(x + 0.1 * w, yt, x + 0.1 * w, yb) && p.line(x + 0.9 * w, yt, x + 0.9 * w, yb);
    case '/':
        return p.line(x + w, yt, x, yb);
    case '\\':
        return p.line(x, yt, x + w, yb);
    case '<':
    case 0x27E8: {
        const double xs[3] = {x + w, x, x + w}, ys[3] = {yt, (yt + yb) / 2, yb};
        return p.lines(xs, ys, 3, false);
    }
    case '>':
    case 0x27E9: {
        const double xs[3] = {x, x + w, x}, ys[3] = {yt, (yt + yb) / 2, yb};
        return p.lines(xs, ys, 3, false);
    }
    case 0x2308: {
        const double xs[3] = {x + w, x, x}, ys[3] = {yt, yt, yb};
        return p.lines(xs, ys, 3, false);
    }
    case 0x2309: {
        const double xs[3] = {x, x + w, x + w}, ys[3] = {yt, yt, yb};
        return p.lines(xs, ys, 3, false);
    }
    case 0x230A: {
        const double xs[3] = {x + w, x, x}, ys[3] = {yb, yb, yt};
        return p.lines(xs, ys, 3, false);
    }
    case 0x230B: {
        const double xs[3] = {x, x + w, x + w}, ys[3] = {yb, yb, yt};
        return p.lines(xs, ys, 3, false);
    }
    // A character without a shape here, including 0, draws nothing and counts as success, so the
    // drawing pass goes on.
    default:
        return true;
    }
}

bool drawDots(const Painter& p, double xc, double y, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        // Each dot is a polyline of one point, which drawPolyline has to render as a dot. They are
        // spaced 0.25 em apart and centred on xc: two dots lie at -0.125 and +0.125 em, three at
        // -0.25, 0 and +0.25 em.
        const double xs[1] = {xc + 0.25 * p.em * (i - (n - 1) / 2.0)}, ys[1] = {y};
        if (!p.lines(xs, ys, 1, false)) return false;
    }
    return true;
}

bool drawAccent(const Painter& p, double x, double W, double y, int32_t stretchy, uint16_t c) {
    double h = 0.15 * p.em;
    // A wide accent that must not stretch is cut to 0.6 em, centred over its base and made
    // flatter. With em = 10, x = 0 and W = 20 it becomes x = 7, W = 6, h = 0.45. At 0.6 em or
    // less, position, width and height stay as they are.
    if ((stretchy == 1 || (c == 0x02D8 && stretchy == 0)) && W > 0.6 * p.em) {
        x += (W - 0.6 * p.em) / 2;
        W = 0.6 * p.em;
        h = 0.045 * p.em;
    }
    const double lo = y - h, hi = y + h, xr = x + W, xc = x + W / 2;
    const double s = p.stroke(W);
    double ax[16], ay[16];
    switch (c) {
    case '^': {
        // The second visit to xc is the inner apex, s below the outer one, which turns the angle
        // into a filled chevron with thin ends.
        const double xs[4] = {x, xc, xr, xc}, ys[4] = {lo, hi, lo, hi - s};
        return p.lines(xs, ys, 4, true);
    }
    case 0x02C7: {
        const double xs[4] = {x, xc, xr, xc}, ys[4] = {hi, lo, hi, lo + s};
        return p.lines(xs, ys, 4, true);
    }
    case '_':
    case 0x203E:
        return p.line(x, y, xr, y);
    case '~': {
        // The controls lie 2 D outside the band because the curve stays well short of them.
        // Leaving s aside, with lo = 0 and hi = 1 they are 3 and -2, and the curve is at about
        // 0.93 a third of the way along and 0.07 at two thirds, so the wave stays in the band.
        const double D = hi - lo;
        const double xs[10] = {x, x + 0.333 * W, x + 0.667 * W, xr, xr, xr, xr, x + 0.667 * W,
                               x + 0.333 * W, x};
        const double ys[10] = {lo, hi + 2 * D - s / 2, lo - 2 * D - s / 2, hi, hi + 0.1 * s,
                               hi + 0.1 * s, hi + 0.1 * s, lo - 2 * D + s / 2, hi + 2 * D + s / 2,
                               lo + 0.1 * s};
        return p.path(xs, ys, 10, true);
    }
    case 0xA8:
        return drawDots(p, xc, y, 2);
    case 0x02D9:
        return drawDots(p, xc, y, 1);
    case 0x20DB:
        return drawDots(p, xc, y, 3);
    case 0x20DC:
        return drawDots(p, xc, y, 4);
    case 0x02D8:
    case 0x23DD:
        // The output arrays are passed in exchanged order, ay as across and ax as along. That
        // turns the upright parenthesis on its side, here with its ends at hi and its bulge at lo.
        parenthesisPoints(hi, lo, x, xr, s, ay, ax);
        return p.path(ax, ay, 10, true);
    case 0x23DC:
        parenthesisPoints(lo, hi, x, xr, s, ay, ax);
        return p.path(ax, ay, 10, true);
    case 0x23DE:
        bracePoints(lo, hi, x, xr, s, ay, ax);
        return p.path(ax, ay, 16, true);
    case 0x23DF:
        bracePoints(hi, lo, x, xr, s, ay, ax);
        return p.path(ax, ay, 16, true);
    case 0x23B4: {
        const double xs[4] = {x, x, xr, xr};
        const double ys[4] = {0.1 * hi + 0.9 * lo, 0.9 * hi + 0.1 * lo, 0.9 * hi + 0.1 * lo,
                              0.1 * hi + 0.9 * lo};
        return p.lines(xs, ys, 4, false);
    }
    case 0x23B5: {
        const double xs[4] = {x, x, xr, xr};
        const double ys[4] = {0.1 * lo + 0.9 * hi, 0.9 * lo + 0.1 * hi, 0.9 * lo + 0.1 * hi,
                              0.1 * lo + 0.9 * hi};
        return p.lines(xs, ys, 4, false);
    }
    case 0x2190:
    case 0x2192:
    case 0x2194: {
        if (!p.line(x, y, xr, y)) return false;
        // The two head tests exclude the opposite arrow rather than name their own, so the double
        // arrow passes both and gets two heads.
        if (c != 0x2190) {
            const double xs[3] = {xr - 0.3 * p.em, xr, xr - 0.3 * p.em}, ys[3] = {lo, y, hi};
            if (!p.lines(xs, ys, 3, false)) return false;
        }
        if (c != 0x2192) {
            const double xs[3] = {x + 0.3 * p.em, x, x + 0.3 * p.em}, ys[3] = {lo, y, hi};
            if (!p.lines(xs, ys, 3, false)) return false;
        }
        return true;
    }
    default:
        return true;
    }
}

bool drawIntegrals(const Painter& p, double x, double W, double yb, double yt, double ym,
                   double s, int32_t n) {
    const double H = yt - yb;
    // Neighbouring signs overlap, each shifted by o, and r is chosen so that the last one ends at
    // x + W. For n = 2, o is W / 4 and r is 3 W / 4; for n = 3 they are W / 6 and 2 W / 3.
    const double o = W / (2 * n);
    const double r = W - (n - 1) * o;
    const double v = H / 2, A = s / 2;
    // f1 puts the top hook's control in line with the joint and the stem's next control, leaving
    // the stroke width aside, so the curve has no kink: 0.1 r * 0.4 r / (v - 0.1 r). f2 does
    // nearly the same at the bottom. With r = v = 1, f1 is about 0.894. Half the height v must
    // exceed 0.15 r, or a divisor reaches zero or turns negative.
    const double f1 = 0.04 * r * r / (v - 0.1 * r) + 0.85 * r;
    const double f2 = 0.06 * r * r / (v - 0.15 * r);
    for (int32_t i = 0; i < n; ++i) {
        const double E = x + i * o;
        const double xs[22] = {E + r, E + r, E + f1, E + 0.85 * r, E + 0.45 * r - A,
                               E + 0.55 * r - A, E + 0.2 * r, E + 0.2 * r - f2, E, E,
                               E + 0.1 * s, E + 0.1 * s, E + 0.1 * s, E + 0.1 * s,
                               E + 0.2 * r - f2, E + 0.2 * r, E + 0.55 * r + A, E + 0.45 * r + A,
                               E + 0.85 * r, E + f1, E + r - 0.1 * s, E + r - 0.1 * s};
        const double ys[22] = {yt - 0.1 * r, yt, yt, yt - 0.1 * r, ym, ym, yb + 0.15 * r, yb, yb,
                               yb + 0.15 * r, yb + 0.15 * r, yb + 0.15 * r, yb + 0.15 * r, yb,
                               yb, yb + 0.15 * r, ym, ym, yt - 0.1 * r, yt, yt, yt - 0.1 * r};
        if (!p.path(xs, ys, 22, true)) return false;
    }
    return true;
}

bool drawCup(const Painter& p, double x, double W, double lower, double upper) {
    // l is where the straight sides end, and m lies beyond the edge so that the bend just touches
    // lower. With lower = 0 and upper = 9, l is 3 and m is -1, and the middle of the bend is 0.25
    // * 3 - 0.75 * 1 = 0. Passing the two edges exchanged gives the cap.
    const double l = (2 * lower + upper) / 3, m = (10 * lower - upper) / 9;
    const double xs[10] = {x, x, x, x, x, x + W, x + W, x + W, x + W, x + W};
    const double ys[10] = {upper, upper, l, l, m, m, l, l, upper, upper};
    return p.path(xs, ys, 10, false);
}

bool drawLargeOp(const Painter& p, MathMLRenderContext* ctx, double x, double W, double y,
                 double lower, double upper, uint16_t c, const uint16_t* text, int32_t n) {
    const double yb = y + lower, yt = y + upper, H = yt - yb;
    const double s = p.stroke(H);
    const double xm = x + W / 2, ym = (yb + yt) / 2;
    switch (c) {
    case 0x220F: {
        const double xs[8] = {x, x, x + W, x + W, x + W - s, x + W - s, x + s, x + s};
        const double ys[8] = {yb, yt, yt, yb, yb, yt - 0.1 * s, yt - 0.1 * s, yb};
        return p.lines(xs, ys, 8, true);
    }
    case 0x2210:
    case 0x2A3F: {
        const double xs[4] = {x, x, x + W, x + W}, ys[4] = {yt, yb, yb, yt};
        return p.lines(xs, ys, 4, false);
    }
    case 0x2211: {
        // A filled outline: the outer edge runs from top right through the middle to bottom right,
        // then the inner edge returns. The offsets scaled by W / H and H / W follow the slope of
        // the diagonals, so H and W must not be zero.
        const double xs[10] = {x + W, x, xm, x, x + W, x + W, x + W * s / H, xm + s / 2, x + s, x + W};
        const double ys[10] = {yt, yt, ym, yb, yb, yb + s, yb + s, ym + s * H / (2 * W),
                               yt - 0.1 * s, yt - 0.1 * s};
        return p.lines(xs, ys, 10, true);
    }
    case 0x222B: return drawIntegrals(p, x, W, yb, yt, ym, s, 1);
    case 0x222C: return drawIntegrals(p, x, W, yb, yt, ym, s, 2);
    case 0x222D: return drawIntegrals(p, x, W, yb, yt, ym, s, 3);
    case 0x2A0C: return drawIntegrals(p, x, W, yb, yt, ym, s, 4);
    case 0x222E:
    case 0x222F: {
        if (!drawIntegrals(p, x, W, yb, yt, ym, s, c == 0x222E ? 1 : 2)) return false;
        const double R = W / 3;
        // The ring is four separate quarter arcs, one for each pair of signs. A control distance
        // of 0.55 times the radius is the usual cubic approximation of a quarter circle.
        for (double pr : {R, -R}) {
            for (double q : {R, -R}) {
                const double xs[4] = {xm, xm + 0.55 * pr, xm + pr, xm + pr};
                const double ys[4] = {ym + q, ym + q, ym + 0.55 * q, ym};
                if (!p.path(xs, ys, 4, false)) return false;
            }
        }
        return true;
    }
    case 0x22C0: {
        const double xs[3] = {x, xm, x + W}, ys[3] = {yb, yt, yb};
        return p.lines(xs, ys, 3, false);
    }
    case 0x22C1: {
        const double xs[3] = {x, xm, x + W}, ys[3] = {yt, yb, yt};
        return p.lines(xs, ys, 3, false);
    }
    case 0x22C3: return drawCup(p, x, W, yb, yt);
    case 0x22C2: return drawCup(p, x, W, yt, yb);
    case 0x2A04:
        return drawCup(p, x, W, yb, yt) && p.line(xm - W / 4, ym, xm + W / 4, ym) &&
               p.line(xm, ym - W / 4, xm, ym + W / 4);
    default: {
        // An operator with no constructed shape is drawn as text at the middle of its extent, ym,
        // not at the baseline. In UTF-8 mode the length passed is in bytes, and the block is
        // released after the call whether or not drawing succeeded.
        if (ctx->utf8Text) {
            int32_t bytes = 0;
            char* block = toUtf8Block(ctx, text, n, &bytes);
            if (block == nullptr) {
                ctx->layout->allocFailed = 1;
                return false;
            }
            const bool ok = ctx->drawText(block, bytes, p.level, 0, 0, p.colour, x, ym, ctx->drawUser);
            ctx->release(block, ctx->allocUser);
            return ok;
        }
        return ctx->drawText(text, n, p.level, 0, 0, p.colour, x, ym, ctx->drawUser);
    }
    }
}

// x to T describe the radicand, not the whole box: the hook extends g, half the height, to the
// left of x, and the bar lies 0.2 em above T. Callers must have left that room.
bool drawRadical(const Painter& p, double x, double y, double B, double T, double W, double s) {
    const double hh = T - B, g = hh / 2, m = 0.3 * hh, t = 0.3 * s, e2 = 0.2 * p.em;
    // z is how far the long rise climbs over the distance t, so the seventh point falls on the
    // rise itself and only the short left stroke encloses area. With em = 10, hh = 10 and s = 0.5:
    // m = 3, t = 0.15, z = 12 * 0.15 / 3 = 0.6. A radicand of zero height would divide by zero,
    // hence the test.
    const double z = m != 0 ? (e2 + hh) * t / m : 0;
    const double xs[8] = {x - g, x - m, x, x + W, x + W, x, x - m + t, x - g + t};
    const double ys[8] = {y + B + g, y + B, y + T + e2, y + T + e2, y + T + e2, y + T + e2,
                          y + B + z, y + B + g + z};
    return p.lines(xs, ys, 8, true);
}

// The caller owns rgb, at least 3 bytes, and must keep it as long as the returned Painter.
Painter painterOf(MathMLRenderContext* ctx, const MathBox& box, uint8_t* rgb) {
    rgb[0] = box.red;
    rgb[1] = box.green;
    rgb[2] = box.blue;
    return Painter{ctx, box.scriptLevel, (box.flags & kBoxColour) ? rgb : nullptr,
                   emAt(ctx, box.scriptLevel)};
}

// Boxes are matched to elements purely by count, so the elements must arrive in the order in which
// the boxes were numbered. More elements than boxes, or nesting beyond the stack, returns false.
bool drawStart(const uint16_t*, int32_t, const uint16_t*, bool, void* user) {
    auto* L = static_cast<MathLayout*>(user);
    if (L->counter >= L->boxCount || L->depth >= L->stackCapacity) return false;
    const int32_t index = L->counter++;
    if (L->depth >= 1) {
        const MathBox& parent = L->boxes[L->stack[L->depth - 1]];
        // The parent was made absolute when it started, so one addition is enough: a parent at 10
        // and a child at 3 give 13. The boxes are changed in place, so a second pass over the same
        // layout would add the offsets twice.
        L->boxes[index].g.x += parent.g.x;
        L->boxes[index].g.y += parent.g.y;
    }
    L->stack[L->depth++] = index;
    return true;
}

// Shapes are drawn at the end tag because radicals need the position of their first child, which
// drawStart has made absolute only by then.
bool drawEnd(const uint16_t*, int32_t, bool, void* user) {
    auto* L = static_cast<MathLayout*>(user);
    MathMLRenderContext* ctx = L->context;
    if (L->depth < 1) return false;
    const MathBox& box = L->boxes[L->stack[L->depth - 1]];
    const double x = box.g.x, y = box.g.y, B = box.g.bottom, T = box.g.top, W = box.g.width;
    uint8_t rgb[3];
    const Painter p = painterOf(ctx, box, rgb);
    if (ctx->outlineBoxes) {
        static const uint8_t kOutline[3] = {170, 170, 170}, kBase[3] = {100, 100, 100};
        const double right = x + W - box.lspace - box.rspace;
        const double lo = y + B + box.padBottom, hi = y + T - box.padTop;
        const double xs[5] = {x, right, right, x, x}, ys[5] = {lo, lo, hi, hi, lo};
        if (!p.lines(xs, ys, 5, false, kDebugClass, kOutline, false)) return false;
        const double bx[2] = {x, right}, by[2] = {y, y};
        if (!p.lines(bx, by, 2, false, kDebugClass, kBase, false)) return false;
    }
    // A phantom box keeps its space and may still be outlined above, but paints no shape.
    if (!(box.flags & kBoxPhantom)) {
        const double d = 0.2 * p.em;
        switch (box.kind) {
        case kMathFenced: {
            if (!drawFence(p, x + d, y, B, T, box.stretchy, box.openFence)) return false;
            const double w = T != B ? 0.15 * (T - B) : 0.3 * p.em;
            if (!drawFence(p, x + W - d - w, y, B, T, box.stretchy, box.closeFence)) return false;
            break;
        }
        case kMathFrac:
            if (!p.line(x, y, x + W, y)) return false;
            break;
        case kMathRoot:
            if (box.firstChild >= 0) {
                // The sign is fitted to the first child, the radicand, while its stroke width
                // comes from the height of the whole root box.
                const MathBox& base = L->boxes[box.firstChild];
                if (!drawRadical(p, base.g.x, base.g.y, base.g.bottom, base.g.top, base.g.width,
                                 p.stroke(T - B))) {
                    return false;
                }
            }
            break;
        case kMathSqrt:
            if (box.firstChild >= 0) {
                const double left = L->boxes[box.firstChild].g.x;
                // drawRadical puts its bar 0.2 em above the top it is given. Taking off d, the
                // same 0.2 em, brings the bar to the box's top T, and the width W - (left - x)
                // ends it at the right edge x + W.
                const double top = T - d;
                if (!drawRadical(p, left, y, B, top, W - (left - x), p.stroke(top - B))) return false;
            }
            break;
        default:
            break;
        }
    }
    L->depth -= 1;
    return true;
}

// Applied only to the two ends of a token; the same characters inside it are kept.
bool isTrimmed(uint16_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xE89C || c == 0xE89E ||
           c == 0xE8A0;
}

bool drawCharacters(const uint16_t* text, int32_t length, void* user) {
    auto* L = static_cast<MathLayout*>(user);
    MathMLRenderContext* ctx = L->context;
    if (L->depth < 1) return true;
    const MathBox& box = L->boxes[L->stack[L->depth - 1]];
    if (box.flags & kBoxPhantom) return true;
    int32_t start = 0, end = length;
    while (start < end && isTrimmed(text[start])) ++start;
    while (end > start && isTrimmed(text[end - 1])) --end;
    const uint16_t* t = text + start;
    int32_t n = end - start;
    uint16_t one[1];
    // An operator that is just a hyphen or an apostrophe is replaced by the minus sign U+2212 or
    // the prime U+2032. The buffer one belongs to the function, not this block, because t still
    // points to it when the token is drawn.
    if (box.kind == kMathO && n == 1 && (t[0] == '-' || t[0] == '\'')) {
        one[0] = t[0] == '-' ? 0x2212 : 0x2032;
        t = one;
    }
    uint8_t rgb[3];
    const Painter p = painterOf(ctx, box, rgb);
    const double x = box.g.x, y = box.g.y;
    auto drawToken = [&](bool italic, bool bold) {
        // A token that is empty after trimming succeeds without a call to drawText.
        if (n == 0) return true;
        if (ctx->utf8Text) {
            int32_t bytes = 0;
            char* block = toUtf8Block(ctx, t, n, &bytes);
            if (block == nullptr) {
                L->allocFailed = 1;
                return false;
            }
            const bool ok = ctx->drawText(block, bytes, box.scriptLevel, italic ? 1 : 0,
                                          bold ? 1 : 0, p.colour, x, y, ctx->drawUser);
            ctx->release(block, ctx->allocUser);
            return ok;
        }
        return ctx->drawText(t, n, box.scriptLevel, italic ? 1 : 0, bold ? 1 : 0, p.colour, x, y,
                             ctx->drawUser);
    };
    bool ok = true;
    switch (box.kind) {
    case kMathI: {
        // One character may be two UTF-16 units, so a pair that starts with a high surrogate
        // counts as single too. Without a variant, x becomes italic and sin stays upright;
        // variants 1 and 2 force upright, 3 and 4 italic.
        const bool single = n == 1 || (n == 2 && t[0] >= 0xD800 && t[0] <= 0xDBFF);
        const bool italic = (single || box.variant == 3 || box.variant == 4) &&
                            box.variant != 1 && box.variant != 2;
        ok = drawToken(italic, box.variant == 2 || box.variant == 4);
        break;
    }
    case kMathO:
    case kMathN:
    case kMathText: {
        const bool italic = box.kind != kMathO && (box.variant == 3 || box.variant == 4);
        const bool bold = box.kind != kMathO && (box.variant == 2 || box.variant == 4);
        const double innerW = box.g.width - box.lspace - box.rspace;
        const uint16_t c = n > 0 ? t[0] : 0;
        // The flags are tested in order of precedence: large operator, accent, fence, then plain
        // text. A large operator is given its extent without the padding, whereas a fence is given
        // the full box.
        if (box.flags & kBoxLargeOp) {
            ok = drawLargeOp(p, ctx, x, innerW, y, box.g.bottom + box.padBottom,
                             box.g.top - box.padTop, c, t, n);
        } else if (box.flags & kBoxAccent) {
            ok = drawAccent(p, x, innerW, y, box.stretchy, c);
        } else if (box.flags & kBoxFence) {
            ok = drawFence(p, x, y, box.g.bottom, box.g.top, box.stretchy, c);
        } else {
            ok = drawToken(italic, bold);
        }
        break;
    }
    // Leaves before the origin marks below, so text directly inside a container element is neither
    // drawn nor marked.
    default:
        return true;
    }
    if (!ok) return false;
    if (ctx->markOrigins) {
        static const uint8_t kRed[3] = {255, 0, 0};
        const double c = ctx->emSize / 8;
        const double xs1[2] = {x - c, x + c}, ys1[2] = {y - c, y + c};
        const double xs2[2] = {x + c, x - c}, ys2[2] = {y - c, y + c};
        if (!p.lines(xs1, ys1, 2, false, kDebugClass, kRed, false)) return false;
        if (!p.lines(xs2, ys2, 2, false, kDebugClass, kRed, false)) return false;
    }
    return true;
}

}  // namespace

// Parses the markup again with the drawing callbacks, which walk the boxes already laid out. The
// layout is freed on every path, after errors too, so each drawing needs a new layout first.
int32_t drawMathML(MathMLRenderContext* ctx, const char* text, int32_t length) {
    MathLayout* L = ctx->layout;
    int32_t rc = 0;
    if (L == nullptr) {
        rc = kXmlAllocationError;
    } else if (ctx->plainText) {
        ctx->input.position = 0;
        L->counter = 0;
        // In plain text mode the source itself is drawn in one call at the first box's origin. The
        // callback's result is not looked at, so rc stays 0.
        ctx->drawText(text, length, 0, 0, 0, nullptr, L->boxes[0].g.x, L->boxes[0].g.y,
                      ctx->drawUser);
    } else {
        L->counter = 0;
        L->depth = 0;
        ctx->parser.startElement = drawStart;
        ctx->parser.endElement = drawEnd;
        ctx->parser.characters = drawCharacters;
        resetParser(ctx);
        while (ctx->parser.state != 3) {
            rc = parseXmlStep(&ctx->parser);
            if (rc != 0) break;
        }
        // A callback can only return false, so it notes a failed allocation in the layout; that
        // takes precedence over whatever code the parser gave. It must be read before the layout
        // is freed below.
        if (L->allocFailed) rc = kXmlAllocationError;
    }
    freeMathMLLayout(ctx);
    return rc;
}

}  // namespace zem
