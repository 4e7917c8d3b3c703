// The subplot renderer: one subplot's records turned into device calls.

#include "render/subplot_render.h"

#include <cmath>
#include <cstring>

#include "figures/element_kinds.h"
#include "render/axes_box.h"
#include "render/axis_geometry.h"
#include "render/control_grids.h"
#include "render/control_layout.h"
#include "render/depth_sort.h"
#include "render/erlocus_image.h"
#include "render/figure_text.h"
#include "render/frame.h"
#include "render/grids.h"
#include "render/images.h"
#include "render/legend.h"
#include "render/markers.h"
#include "render/text_metrics.h"

namespace orv {

namespace {

// ---------------------------------------------------------------------------
// Records and payload words

// One record of the list: header at `position`, `count` payload words.
struct Rec {
    int64_t kind = -1;
    int64_t position = 0;
    int64_t count = 0;
    double* header = nullptr;
    double* payload = nullptr;
};

// A stored number truncated to an integer; `fallback` when it is not a
// number within +-2^53.
int64_t wordToInt(double v, int64_t fallback) {
    if (!(std::fabs(v) <= 9007199254740992.0)) return fallback;
    return int64_t(v);
}

// A count stored in a payload word: its integer part from 0 to limit, else
// -1.
int64_t countOf(double v, int64_t limit) {
    if (!(v >= 0) || v >= double(limit) + 1) return -1;
    return int64_t(v);
}

bool readRec(double* list, int64_t length, int64_t p, Rec* r) {
    if (p < 0 || length - p < 4) return false;
    const double c = list[p + 3];
    if (!(c >= 0) || c > double(length - p - 4)) return false;
    r->kind = wordToInt(list[p], -1);
    r->position = p;
    r->count = int64_t(c);
    r->header = list + p;
    r->payload = list + p + 4;
    return true;
}

// A colour stored as the number 0xAABBGGRR; black for anything else.
Color colorOfWord(double v) {
    if (!(v >= 0) || v >= 4294967296.0) return 0xFF000000u;
    return Color(uint64_t(v));
}

// A text whose length is stored in word `slot`, its bytes after it.
const char* lengthAndText(const Rec& r, int64_t slot, int64_t* length) {
    if (slot >= r.count) return nullptr;
    const int64_t n = countOf(r.payload[slot], (r.count - slot - 1) * 8);
    if (n < 0) return nullptr;
    *length = n;
    return reinterpret_cast<const char*>(r.payload + slot + 1);
}

bool isFinitePoint(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// ---------------------------------------------------------------------------
// The state of one call

struct Renderer {
    double* list = nullptr;
    int64_t length = 0;
    int64_t start = 0;  // the start record
    int64_t first = 0;  // the record after it
    int64_t stop = 0;   // the next start record, or where the list ends
    bool more = false;  // a start record lies at stop

    SubplotRecord* subplot = nullptr;
    ScaleRecord* s = nullptr;
    const DeviceOps* ops = nullptr;
    intptr_t context = 0;

    FigureStyle subplotStyle{};  // a subplot style record's image
    const FigureStyle* fs = nullptr;
    const DrawStyle* frameStyle = nullptr;

    double* scratch = nullptr;  // the part usable for coordinates
    int64_t scratchDoubles = 0;
    double* wholeScratch = nullptr;
    int64_t wholeScratchDoubles = 0;

    bool titleOnly = false;
    bool frame = false;
    bool is3D = false;
    bool clipped = false;

    const double* map = nullptr;  // colour map: red column; n rows
    int64_t mapRows = 0;
    const double* lights = nullptr;
    int64_t lightCount = 0;
    DepthList* depth = nullptr;
    const double* material = nullptr;  // kind-18 record header
    TickFormat formats[3] = {{nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
    ControlLayout controls;

    // Records of the subplot after its start record, in order.
    template <typename F>
    void forEachRecord(F&& f) {
        Rec r;
        for (int64_t p = first; p < stop && readRec(list, length, p, &r); p += 4 + r.count) f(r);
    }

    void clip(double x0, double x1, double y0, double y1) {
        if (clipped || !ops->clip || !ops->unclip) return;
        ops->clip(x0, x1, y0, y1, context);
        clipped = true;
    }
    void unclip() {
        if (!clipped) return;
        ops->unclip(context);
        clipped = false;
    }
};

// ---------------------------------------------------------------------------
// Set-up

// The subplot's records: the end of the subplot and whether another one
// follows. False when no start record lies at `start`.
bool findSubplot(Renderer& g) {
    Rec r;
    if (!readRec(g.list, g.length, g.start, &r) || r.kind != kPlotKindSubplotStart) return false;
    g.first = g.start + 4 + r.count;
    int64_t p = g.first;
    while (readRec(g.list, g.length, p, &r)) {
        if (r.kind == kPlotKindSubplotStart) {
            g.stop = p;
            g.more = true;
            return true;
        }
        p += 4 + r.count;
    }
    // The end of the list, or a record that does not fit in it: nothing
    // after it can be read.
    g.stop = p;
    g.more = false;
    return true;
}

// The figure style in effect: the last subplot style record's image, else
// the argument, else the built-in style.
void chooseStyle(Renderer& g, const FigureStyle* style) {
    g.fs = style ? style : &builtinFigureStyle();
    constexpr int64_t kWords = int64_t((sizeof(FigureStyle) + 7) / 8);
    const double* image = nullptr;
    g.forEachRecord([&](const Rec& r) {
        if (r.kind == kPlotKindSubplotStyle && r.count >= kWords) image = r.payload;
    });
    if (image) {
        std::memcpy(&g.subplotStyle, image, sizeof g.subplotStyle);
        g.fs = &g.subplotStyle;
    }
}

bool titleConditions(const ScaleRecord& s, const DeviceOps* ops) {
    return (s.options & kOptionMargin) && (s.options & kOptionLabel) &&
           !(s.rectStatus & kRectMarginsDropped) && s.title[0] != '\0' && ops->drawText;
}

void pass1(Renderer& g) {
    g.forEachRecord([&](const Rec& r) {
        if (r.kind == kPlotKindColorMap) {
            if (g.titleOnly) return;
            const double* m = nullptr;
            int64_t n = 0;
            if (readColormapRecord(r.header, &m, &n)) {
                g.map = m;
                g.mapRows = n;
            } else {
                g.map = nullptr;
                g.mapRows = 0;
            }
        } else if (r.kind == kPlotKindLightAngle) {
            g.lights = r.payload;
            g.lightCount = r.count / 6;
        }
    });
}

// A closed rectangle filled (and outlined) with the style.
void fillRect(Renderer& g, double x0, double x1, double y0, double y1, const DrawStyle& style) {
    if (!g.ops->drawPolyline) return;
    const double xs[5] = {x0, x1, x1, x0, x0};
    const double ys[5] = {y0, y0, y1, y1, y0};
    g.ops->drawPolyline(xs, ys, 5, &style, g.context);
}

// The plot background (or the band of the control rows), the grids and
// the explicit grid lines, the 3-D box.
void drawBackground(Renderer& g) {
    ScaleRecord& s = *g.s;
    const double x0 = s.plotRect[0], x1 = s.plotRect[1];
    const double y0 = s.plotRect[2], y1 = s.plotRect[3];
    g.clip(x0, x1, y0, y1);
    const double total = g.controls.rows.total;
    if (g.frame && !g.is3D && g.ops->drawPolyline) {
        fillRect(g, x0, x1, y0, y1, g.fs->plotbg);
    } else if (total > 0 && g.ops->drawPolyline) {
        // Downwards on the page: towards y1.
        const double down = y1 >= y0 ? 1.0 : -1.0;
        const double height = std::fabs(y1 - y0);
        double top = y0, bottom = y1;
        if (total < height) {
            if (g.fs->plotmargin.FixedControlVPos) {
                bottom = y0 + down * total;
            } else {
                const double middle = (y0 + y1) / 2;
                top = middle - down * total / 2;
                bottom = middle + down * total / 2;
            }
        }
        fillRect(g, x0, x1, top, bottom, g.fs->controlbg);
    }
    if (!g.frame) return;
    if (g.is3D) {
        draw3DAxesBox(s, *g.frameStyle, g.fs->xygrid, g.fs->plotbg, g.ops, g.context);
        // In orthographic projection the labels come after the elements.
        if (!s.orthographic) draw3DAxisLabels(s, *g.frameStyle, g.ops, g.context);
        return;
    }
    drawGrid(s, g.fs->xygrid, g.ops, g.context);
    drawPolarAxes(s, g.fs->xygrid, g.ops, g.context);
    if (s.options & (axis::kXExplicit | axis::kYExplicit | 0x4000)) {
        g.forEachRecord([&](const Rec& r) {
            if (r.kind == kPlotKindAltScale) {
                if (r.count >= 1) s.currentY2 = r.payload[0] != 0;
            } else if (r.kind == kPlotKindTicks && r.count >= 2) {
                const int64_t axisIndex = wordToInt(r.payload[0], -1);
                const int64_t majors = countOf(r.payload[1], r.count - 2);
                if (axisIndex < 0 || majors < 0) return;
                drawExplicitGrid(s, g.fs->xygrid, axisIndex, majors, r.payload + 2, g.ops, g.context);
            }
        });
        s.currentY2 = 0;
    }
    drawScaleOverview(s, g.fs->scaleoverview, g.ops, g.context);
}

// ---------------------------------------------------------------------------
// Polylines with markers, stems and arrows (kinds 1, 2, 4, 15)

// Pulls a far pixel towards the origin so that it lies within `reach`: a
// far x scales both coordinates down to |x| + |y| = reach, a far y alone is
// cut to the reach.
void pullIn(double reach, double* x, double* y) {
    const double ax = std::fabs(*x), ay = std::fabs(*y);
    if (ax > reach) {
        // Scaled first, so that the sum cannot overflow.
        const double big = std::fmax(ax, ay);
        const double f = (reach / big) / (ax / big + ay / big);
        *x *= f;
        *y *= f;
    } else if (ay > reach) {
        *y = *y < 0 ? -reach : reach;
    }
}

// 100 x (plot width + plot height); at least 100 times the plot's farthest
// edge, so that a small plot far from the origin is never bent.
double plotReach(const ScaleRecord& s) {
    const double* p = s.plotRect;
    const double size = std::fabs(p[1] - p[0]) + std::fabs(p[3] - p[2]);
    double far = 0;
    for (int k = 0; k < 4; ++k) far = std::fmax(far, std::fabs(p[k]));
    return 100 * std::fmax(size, far);
}

void drawPolylineRecord(Renderer& g, const Rec& r) {
    constexpr int64_t kFirst = 9;  // style words 0-7, n in 8
    if (r.count < kFirst || !g.ops->drawPolyline) return;
    const bool withZ = r.kind == kPlotKindLine3D;
    const int64_t n = countOf(r.payload[8], (r.count - kFirst) / (withZ ? 3 : 2));
    if (n <= 0 || n > g.scratchDoubles / 3) return;
    const ScaleRecord& s = *g.s;
    DrawStyle style;
    readElementStyle(r.payload, 0, false, nullptr, &style);
    const double* xd = r.payload + kFirst;
    const double* yd = xd + n;
    const double* zd = withZ ? yd + n : nullptr;
    double* px = g.scratch;
    double* py = px + n;
    double* pz = py + n;
    mapToPixels(s, xd, yd, zd, n, px, py, pz);
    const bool stems = (style.styleFlags & kStyleStems) != 0;

    if (g.is3D) {
        const double zFoot = (s.scaleFlags & 0x24) ? 1 : 0;  // logarithmic z axis
        auto run = [&](int64_t a, int64_t b) {
            if (stems) {
                for (int64_t k = a; k < b; ++k) {
                    double fx = NAN, fy = NAN, fz = NAN;
                    mapToPixels(s, xd + k, yd + k, &zFoot, 1, &fx, &fy, &fz);
                    if (!isFinitePoint(fx, fy)) continue;
                    addDepthSegment(g.depth, r.header, g.material, k, fx, fy, fz, px[k], py[k], pz[k]);
                    // The point's own marker comes with the run.
                    if (style.marker) addDepthPoint(g.depth, r.header, g.material, k, fx, fy, fz);
                }
            }
            addDepthPolyline(r.header, px + a, py + a, pz + a, b - a, style, g.material, g.depth);
        };
        int64_t a = -1;
        for (int64_t k = 0; k < n; ++k) {
            if (isFinitePoint(px[k], py[k])) {
                if (a < 0) a = k;
            } else if (a >= 0) {
                run(a, k);
                a = -1;
            }
        }
        if (a >= 0) run(a, n);
        return;
    }

    const double reach = plotReach(s);
    // The foot of the stems: the origin, 1 on logarithmic axes.
    double footX = NAN, footY = NAN;
    if (stems) {
        const bool logY = s.currentY2 ? isLogY2(s) : isLogY(s);
        const double fx = isLogX(s) ? 1 : 0, fy = logY ? 1 : 0;
        mapToPixels(s, &fx, &fy, nullptr, 1, &footX, &footY, nullptr);
        if (isFinitePoint(footX, footY)) pullIn(reach, &footX, &footY);
    }
    DrawStyle runStyle = style;
    DrawStyle stemStyle = style;
    stemStyle.marker = 0;
    if (stems) runStyle.lineStyle = ' ';  // the stems replace the connecting line
    auto run = [&](int64_t a, int64_t b) {
        if (stems && isFinitePoint(footX, footY)) {
            for (int64_t k = a; k < b; ++k) {
                const double xs[2] = {s.polar ? footX : px[k], px[k]};
                const double ys[2] = {footY, py[k]};
                g.ops->drawPolyline(xs, ys, 2, &stemStyle, g.context);
            }
        }
        drawMarkers(px + a, py + a, b - a, runStyle, g.ops, g.context);
    };
    int64_t a = -1;
    for (int64_t k = 0; k < n; ++k) {
        if (isFinitePoint(px[k], py[k])) {
            pullIn(reach, &px[k], &py[k]);
            if (a < 0) a = k;
        } else if (a >= 0) {
            run(a, k);
            a = -1;
        }
    }
    if (a >= 0) run(a, n);
    if (n >= 2) {
        if ((style.styleFlags & kStyleArrowStart) && isFinitePoint(px[0], py[0]) &&
            isFinitePoint(px[1], py[1]))
            drawArrowHead(px[0], py[0], px[1], py[1], style, g.ops, g.context);
        if ((style.styleFlags & kStyleArrowEnd) && isFinitePoint(px[n - 1], py[n - 1]) &&
            isFinitePoint(px[n - 2], py[n - 2]))
            drawArrowHead(px[n - 1], py[n - 1], px[n - 2], py[n - 2], style, g.ops, g.context);
    }
}

// ---------------------------------------------------------------------------
// Lines, circles, bars, branch sets, lines of two planes (kinds 5, 6, 8, 9, 16)

DrawStyle lineStyleOf(const Rec& r) {
    DrawStyle style;
    readElementStyle(r.payload, 0, true, nullptr, &style);
    return style;
}

void drawInfiniteLine(Renderer& g, const Rec& r) {
    if (r.count < 7 || !g.ops->drawPolyline) return;
    ScaleRecord& s = *g.s;
    const DrawStyle style = lineStyleOf(r);
    const double a = r.payload[4], b = r.payload[5], c = r.payload[6];
    double X[2], Y[2];
    {
        // The visible range of the y axis the record is mapped on.
        axis::YAxisBytes bytes(s);
        bytes.use(s.currentY2 != 0);
        if (std::fabs(b) > std::fabs(a)) {
            getVisibleXRange(s, &X[0], &X[1]);
            for (int i = 0; i < 2; ++i) Y[i] = (c - a * X[i]) / b;
        } else {
            getVisibleYRange(s, &Y[0], &Y[1]);
            for (int i = 0; i < 2; ++i) X[i] = (c - b * Y[i]) / a;
        }
    }
    const bool logY = s.currentY2 ? isLogY2(s) : isLogY(s);
    if (isLogX(s) && !(X[0] > 0 && X[1] > 0)) return;
    if (logY && !(Y[0] > 0 && Y[1] > 0)) return;
    double xs[4], ys[4];
    mapToPixels(s, X, Y, nullptr, 2, xs, ys, nullptr);
    if (!isFinitePoint(xs[0], ys[0]) || !isFinitePoint(xs[1], ys[1])) return;
    int64_t n = 2;
    if (style.styleFlags & kStyleFill) {
        // Closed through the plot edge on the side where a x + b y < c.
        if (std::fabs(b) > std::fabs(a)) {
            const double edge = b > 0 ? s.plotRect[3] : s.plotRect[2];
            xs[2] = xs[1], ys[2] = edge;
            xs[3] = xs[0], ys[3] = edge;
        } else {
            const double edge = a > 0 ? s.plotRect[0] : s.plotRect[1];
            xs[2] = edge, ys[2] = ys[1];
            xs[3] = edge, ys[3] = ys[0];
        }
        n = 4;
    }
    g.ops->drawPolyline(xs, ys, n, &style, g.context);
}

void drawCircles(Renderer& g, const Rec& r) {
    const ScaleRecord& s = *g.s;
    if (r.count < 5 || (s.scaleFlags & (kScaleLogX | kScaleLogY)) || !g.ops->drawEllipse) return;
    const int64_t n = countOf(r.payload[4], (r.count - 5) / 3);
    if (n <= 0 || n > g.scratchDoubles / 4) return;
    const DrawStyle style = lineStyleOf(r);
    const double* xd = r.payload + 5;
    const double* yd = xd + n;
    const double* rd = yd + n;
    double* cx = g.scratch;
    double* cy = cx + n;
    double* rx = cy + n;
    double* ry = rx + n;
    mapToPixels(s, xd, yd, nullptr, n, cx, cy, nullptr);
    mapDeltasToPixels(s, rd, rd, n, rx, ry);
    for (int64_t k = 0; k < n; ++k) {
        if (!isFinitePoint(cx[k], cy[k]) || !isFinitePoint(rx[k], ry[k])) continue;
        g.ops->drawEllipse(cx[k], cy[k], std::fabs(rx[k]), std::fabs(ry[k]), &style, g.context);
    }
}

// One plot extent beyond the nearer edge at most.
double pullToExtent(double v, double e0, double e1) {
    const double lo = std::fmin(e0, e1), hi = std::fmax(e0, e1);
    if (v < lo) return lo - (hi - lo);
    if (v > hi) return hi + (hi - lo);
    return v;
}

void drawBars(Renderer& g, const Rec& r) {
    if (r.count < 7) return;
    const ScaleRecord& s = *g.s;
    const int64_t flags = wordToInt(r.payload[4], 0);
    const bool horizontal = (flags & 1) != 0;
    const bool bases = (flags & 2) != 0;
    const double w = r.payload[5];
    const int64_t n = countOf(r.payload[6], (r.count - 7) / (bases ? 3 : 2));
    if (n <= 0 || !g.ops->drawPolyline) return;
    const DrawStyle style = lineStyleOf(r);
    const double* p = r.payload + 7;
    const double* v = p + n;
    const double* base = bases ? v + n : nullptr;
    for (int64_t k = 0; k < n; ++k) {
        const double b = base ? base[k] : 0;
        // Corners 0 and 2 of the bar in data units.
        double x[2] = {p[k] - w / 2, p[k] + w / 2};
        double y[2] = {b, v[k]};
        if (horizontal) {
            for (int i = 0; i < 2; ++i) {
                const double t = x[i];
                x[i] = y[i];
                y[i] = t;
            }
        }
        double px[2], py[2];
        mapToPixels(s, x, y, nullptr, 2, px, py, nullptr);
        if (std::isnan(px[0]) || std::isnan(py[0]) || std::isnan(px[1]) || std::isnan(py[1]))
            continue;
        for (int i = 0; i < 2; ++i) {
            px[i] = pullToExtent(px[i], s.plotRect[0], s.plotRect[1]);
            py[i] = pullToExtent(py[i], s.plotRect[2], s.plotRect[3]);
        }
        const double xs[5] = {px[0], px[1], px[1], px[0], px[0]};
        const double ys[5] = {py[0], py[0], py[1], py[1], py[0]};
        drawMarkers(xs, ys, 5, style, g.ops, g.context);
    }
}

void drawBranches(Renderer& g, const Rec& r) {
    if (r.count < 4 || !g.ops->drawPolyline) return;
    const DrawStyle style = lineStyleOf(r);
    int64_t at = 4;
    while (at < r.count) {
        const double word = r.payload[at];
        if (word < 0) return;  // the end mark
        const int64_t n = countOf(word, (r.count - at - 1) / 2);
        if (n < 0 || n > g.scratchDoubles / 2) return;
        const double* xd = r.payload + at + 1;
        double* px = g.scratch;
        double* py = px + n;
        mapToPixels(*g.s, xd, xd + n, nullptr, n, px, py, nullptr);
        if (n > 0) g.ops->drawPolyline(px, py, n, &style, g.context);
        at += 1 + 2 * n;
    }
}

void drawPlaneLine(Renderer& g, const Rec& r) {
    if (r.count < 12) return;
    const ScaleRecord& s = *g.s;
    const DrawStyle style = lineStyleOf(r);
    const double* n1 = r.payload + 4;  // a1, b1, c1, d1
    const double* n2 = r.payload + 8;  // a2, b2, c2, d2
    const double dir[3] = {n1[1] * n2[2] - n1[2] * n2[1], n1[2] * n2[0] - n1[0] * n2[2],
                           n1[0] * n2[1] - n1[1] * n2[0]};
    const double ax = std::fabs(dir[0]), ay = std::fabs(dir[1]), az = std::fabs(dir[2]);
    const int k = (ax >= ay && ax >= az) ? 0 : (ay > az ? 1 : 2);
    const int u = (k + 1) % 3, v = (k + 2) % 3;
    const double lo = s.limitMin[k], hi = s.limitMax[k];
    // The other two coordinates at the lower limit (Cramer's rule).
    const double r1 = n1[3] - n1[k] * lo, r2 = n2[3] - n2[k] * lo;
    const double det = n1[u] * n2[v] - n1[v] * n2[u];
    double p0[3], p1[3];
    p0[k] = lo;
    p0[u] = (r1 * n2[v] - n1[v] * r2) / det;
    p0[v] = (n1[u] * r2 - r1 * n2[u]) / det;
    const double t = (hi - lo) / dir[k];
    for (int i = 0; i < 3; ++i) p1[i] = p0[i] + dir[i] * t;
    const double xs[2] = {p0[0], p1[0]}, ys[2] = {p0[1], p1[1]}, zs[2] = {p0[2], p1[2]};
    double px[2], py[2], pz[2];
    mapToPixels(s, xs, ys, zs, 2, px, py, pz);
    if (!isFinitePoint(px[0], py[0]) || !isFinitePoint(px[1], py[1])) return;
    if (g.is3D) {
        if (uint8_t(style.lineStyle) >= 32 && style.lineStyle != ' ')
            addDepthSegment(g.depth, r.header, g.material, 0, px[0], py[0], pz[0], px[1], py[1],
                            pz[1]);
        return;
    }
    if (g.ops->drawPolyline) g.ops->drawPolyline(px, py, 2, &style, g.context);
}

// ---------------------------------------------------------------------------
// Text and math at a point (kinds 61 to 64), fonts (79, 80)

void drawTextRecord(Renderer& g, const Rec& r) {
    const bool math = r.kind == kPlotKindMath2D || r.kind == kPlotKindMath3D;
    const bool withZ = r.kind == kPlotKindText3D || r.kind == kPlotKindMath3D;
    const int64_t lengthSlot = math ? 7 : 4;
    int64_t length = 0;
    const char* text = lengthAndText(r, lengthSlot, &length);
    if (!text || g.scratchDoubles < 3) return;
    // Plain text, and any text of a 3-D subplot, needs the text operation;
    // math in 2-D draws its rules even without it.
    if (!g.ops->drawText && (!math || g.is3D)) return;
    const ScaleRecord& s = *g.s;
    double px = NAN, py = NAN, pz = NAN;
    mapToPixels(s, r.payload, r.payload + 1, withZ ? r.payload + 2 : nullptr, 1, &px, &py, &pz);
    if (g.is3D) {
        // Drawn with the list, at its depth.
        addDepthPoint(g.depth, r.header, g.material, 0, px, py, pz);
        return;
    }
    if (!isFinitePoint(px, py)) return;
    const double a = r.payload[3];
    const uint64_t align = a >= 0 && a < 65536 ? uint64_t(a) : 0;
    if (!math) {
        g.ops->drawText(px, py, text, length, align, nullptr, g.context);
        return;
    }
    const Color colour = colorOfWord(r.payload[5]);
    const uint8_t flag = uint8_t(wordToInt(r.payload[6], 0) & 0xFF);
    drawMath(px, py, align, text, length, false, r.payload[4], &colour, false, flag, g.scratch,
             g.scratchDoubles, g.ops, g.context);
}

void selectFontRecord(Renderer& g, const Rec& r) {
    if (!g.ops->selectFont) return;
    const FontStyle& figfont = g.fs->figfont;
    FontStyle font = figfont;
    if (r.kind == kPlotKindFont) {
        if (r.count < 3) return;
        // The record's name, at most the field's size less its NUL.
        char name[sizeof font.fontName] = {};
        const int64_t room = (r.count - 3) * 8;
        const char* bytes = reinterpret_cast<const char*>(r.payload + 3);
        for (int64_t i = 0; i < room && i < int64_t(sizeof name) - 1 && bytes[i]; ++i) name[i] = bytes[i];
        if (name[0]) std::memcpy(font.fontName, name, sizeof name);
        const double size = r.payload[0];
        if (size != 0) font.fontSize = size;
        const uint8_t flags = uint8_t(wordToInt(r.payload[1], 0) & 0xFF);
        if (!(flags & kFontNoColor)) {
            font.fontColor = colorOfWord(r.payload[2]);
            font.fontFlags = flags;
        } else {
            // The figure font's colour, or none when it has none either.
            font.fontFlags = uint8_t((flags & ~kFontNoColor) | (figfont.fontFlags & kFontNoColor));
        }
    }
    selectFigureFont(font, false, g.ops, g.context);
}

// ---------------------------------------------------------------------------
// Control-design records (48 to 59)

void drawErlocus(Renderer& g, const Rec& r) {
    ErlocusPieces e{};
    if (!decodeErlocusPayload(r.payload, r.count, &e)) return;
    drawErlocusImage(e.p, e.m, e.n, e.c, e.thresholds, e.colours, g.scratch, g.scratchDoubles, *g.s,
                     g.ops, g.context);
}

void drawGridRecord(Renderer& g, const Rec& r) {
    if (r.count < 4) return;
    DrawStyle style;
    readElementStyle(r.payload, 0, true, &g.fs->grid, &style);
    const ScaleRecord& s = *g.s;
    const DeviceOps* ops = g.ops;
    const intptr_t context = g.context;
    // Whole grids only when the subplot shows a grid; full with 0x40000.
    const bool shown = (s.options & 0x60000) != 0;
    const bool full = (s.options & 0x40000) != 0;
    switch (r.kind) {
        case kPlotKindZGrid:
            if (shown && ops->drawPolyline) drawZGrid(s, style, full, ops, context);
            return;
        case kPlotKindSGrid:
            if (shown && ops->drawPolyline) drawSGrid(s, style, full, ops, context);
            return;
        case kPlotKindHallGrid:
            if (shown && ops->drawPolyline) drawHallGrid(s, style, full, ops, context);
            return;
        case kPlotKindNicholsGrid:
            if (shown && ops->drawPolyline) drawNicholsGrid(s, style, full, ops, context);
            return;
        default:
            break;
    }
    // The single lines at a value (slot 4), whatever the grid option.
    if (r.count < 5) return;
    const double v = r.payload[4];
    switch (r.kind) {
        case kPlotKindZGridFrequency:
            drawZGridFrequency(s, v, style, ops, context);
            return;
        case kPlotKindZGridDamping:
            drawZGridDamping(s, v, style, ops, context);
            return;
        case kPlotKindSGridFrequency:
            if (ops->drawEllipse) drawDataCircle(s, 0, 0, v, style, ops, context);
            return;
        case kPlotKindSGridDamping:
            drawSGridDamping(s, v, style, ops, context);
            return;
        case kPlotKindNicholsMagnitude:
            drawNicholsMagnitude(s, v, style, ops, context);
            return;
        default:
            return;
    }
}

// ---------------------------------------------------------------------------
// Pass 2

void pass2(Renderer& g) {
    ScaleRecord& s = *g.s;
    const bool draw = !g.titleOnly;
    const bool draw2D = draw && !g.is3D;
    g.forEachRecord([&](const Rec& r) {
        switch (r.kind) {
            case kPlotKindLine2D:
            case kPlotKindCurve:
            case kPlotKindArea:
            case kPlotKindLine3D:
                if (draw) drawPolylineRecord(g, r);
                break;
            case kPlotKindInfiniteLine:
                if (draw2D) drawInfiniteLine(g, r);
                break;
            case kPlotKindCircles:
                if (draw2D) drawCircles(g, r);
                break;
            case kPlotKindBars:
                if (draw2D) drawBars(g, r);
                break;
            case kPlotKindLineSet:
                if (draw2D) drawBranches(g, r);
                break;
            case kPlotKindImage8:
            case kPlotKindImage16:
                if (draw2D)
                    drawImageRecord(r.header, g.map, g.mapRows, g.scratch, g.scratchDoubles, s, g.ops,
                                    g.context);
                break;
            case kPlotKindPseudoColor:
                if (draw2D && g.ops->drawPolyline)
                    drawPseudoColorRecord(r.header, g.map, g.mapRows, g.scratch, g.scratchDoubles, s,
                                          g.ops, g.context);
                break;
            case kPlotKindPlaneLine:
                if (draw) drawPlaneLine(g, r);
                break;
            case kPlotKindPolygons:
                if (draw && g.is3D && g.ops->drawPolyline)
                    addDepthSurface(g.depth, r.header, g.material, s, g.scratch, g.scratchDoubles);
                break;
            case kPlotKindMaterial:
                g.material = r.header;
                break;
            case kPlotKindErlocus:
                if (draw2D) drawErlocus(g, r);
                break;
            case kPlotKindZGrid:
            case kPlotKindSGrid:
            case kPlotKindHallGrid:
            case kPlotKindNicholsGrid:
            case kPlotKindZGridFrequency:
            case kPlotKindZGridDamping:
            case kPlotKindSGridFrequency:
            case kPlotKindSGridDamping:
            case kPlotKindNicholsMagnitude:
                if (draw2D) drawGridRecord(g, r);
                break;
            case kPlotKindText2D:
            case kPlotKindMath2D:
            case kPlotKindText3D:
            case kPlotKindMath3D:
                if (draw) drawTextRecord(g, r);
                break;
            case kPlotKindLegend:
                if (draw && (s.options & kOptionLegend))
                    drawLegendRecord(s, r.payload, r.count, g.frame, g.fs, g.scratch, g.scratchDoubles,
                                     g.ops, g.context);
                break;
            case kPlotKindTickFormat: {
                int64_t length = 0;
                const char* text = lengthAndText(r, 1, &length);
                const int64_t axisIndex = r.count >= 1 ? wordToInt(r.payload[0], -1) : -1;
                if (text && axisIndex >= 0 && axisIndex < 3) g.formats[axisIndex] = {text, length};
                break;
            }
            case kPlotKindAltScale:
                if (r.count >= 1) s.currentY2 = r.payload[0] != 0;
                break;
            case kPlotKindFont:
            case kPlotKindFontReset:
                selectFontRecord(g, r);
                layoutControlElement(g.controls, g.list, g.length, r.position, g.ops, g.context);
                break;
            case kPlotKindTextLine:
            case kPlotKindSlider:
            case kPlotKindLogSlider:
            case kPlotKindPushButtons:
            case kPlotKindCheckBoxes:
            case kPlotKindRadioButtons:
            case kPlotKindPopupMenu:
            case kPlotKindNumberField:
            case kPlotKindTextField:
            case kPlotKindTabStops:
            case kPlotKindVertControls:
                layoutControlElement(g.controls, g.list, g.length, r.position, g.ops, g.context);
                break;
            default:
                // 13, 14, 19 to 47, 66, 81 and unknown kinds: nothing here
                // (13 and 19 acted in pass 1, 66 acts with the frame, 81
                // before the passes).
                break;
        }
    });
}

// ---------------------------------------------------------------------------
// Margins for the texts beside the plot

// The tick formats of the subplot's kind-67 records, as pass 2 keeps them.
void readTickFormats(Renderer& g, TickFormat* formats) {
    g.forEachRecord([&](const Rec& r) {
        if (r.kind != kPlotKindTickFormat) return;
        int64_t length = 0;
        const char* text = lengthAndText(r, 1, &length);
        const int64_t axisIndex = r.count >= 1 ? wordToInt(r.payload[0], -1) : -1;
        if (text && axisIndex >= 0 && axisIndex < 3) formats[axisIndex] = {text, length};
    });
}

// Calls f(axisIndex, majors, majorValues, minors, minorValues, length,
// text) for each well-formed explicit-ticks record of the subplot, the
// scale record's alternate-y selection following the altscale records
// before it, as in drawing them.
template <class F>
void forEachExplicitTicks(Renderer& g, F&& f) {
    ScaleRecord& s = *g.s;
    g.forEachRecord([&](const Rec& r) {
        if (r.kind == kPlotKindAltScale) {
            if (r.count >= 1) s.currentY2 = r.payload[0] != 0;
            return;
        }
        if (r.kind != kPlotKindTicks || r.count < 2) return;
        const int64_t axisIndex = wordToInt(r.payload[0], -1);
        const int64_t majors = countOf(r.payload[1], r.count - 4);
        if (axisIndex < 0 || majors < 0) return;
        const int64_t at = 2 + majors;  // minor count
        const int64_t minors = countOf(r.payload[at], r.count - at - 2);
        if (minors < 0) return;
        int64_t length = 0;
        const char* text = lengthAndText(r, at + 1 + minors, &length);
        if (!text) return;
        f(axisIndex, majors, r.payload + 2, minors, r.payload + at + 1, length, text);
    });
}

// How far the y and y2 texts of the frame and of the explicit tick records
// reach past the plot's left and right edges on this device.
void measureSideTexts(Renderer& g, const TickFormat* formats, double* left, double* right) {
    ScaleRecord& s = *g.s;
    const FontStyle* tickFont = &g.fs->tickfont;
    const FontStyle* labelFont = &g.fs->labelfont;
    measureSubplotFrameText(s, tickFont, labelFont, formats, g.wholeScratch,
                            g.wholeScratchDoubles, g.ops, g.context, left, right);
    if (!(s.options & (axis::kXExplicit | axis::kYExplicit | 0x4000))) return;
    const uint8_t mapping = s.currentY2;
    s.currentY2 = 0;
    forEachExplicitTicks(g, [&](int64_t axisIndex, int64_t majors, const double* majorValues,
                                int64_t, const double*, int64_t length, const char* text) {
        if (axisIndex < 1) return;  // x ticks reach neither side
        measureExplicitTickText(s, tickFont, labelFont, axisIndex, majors, majorValues, length,
                                text, g.wholeScratch, g.wholeScratchDoubles, g.ops, g.context,
                                left, right);
    });
    s.currentY2 = mapping;
}

// The one rule of the side margins of a framed 2-D subplot: a side whose
// texts (automatic tick labels with every digit their step needs, such as
// 124600, the y and y2 labels with "[dB]", the texts of explicit y and y2
// ticks), as this device measures them, come within a quarter of a tick
// "0" of the subplot's edge grows to leave a whole "0" there (room for
// what a device draws beyond the width it measures); the sides
// that grow take no more than half the outer width together. A side whose texts fit
// keeps the margins' own edge, so a figure whose texts fit keeps its
// layout, and goes back there when the texts fit again. The measure is
// taken again once after a change, since equal scales tie the y mapping,
// and so the y labels, to the plot's width.
void fitSideMargins(Renderer& g) {
    ScaleRecord& s = *g.s;
    if (!s.hasScale || s.is3D || !(s.options & kOptionFrame) || !(s.options & kOptionMargin) ||
        s.rectStatus != 0 || !g.ops->drawText || !g.ops->drawPolyline)
        return;
    double own[4];
    if (!marginPlotRect(s, own)) return;
    const double baseLeft = own[0] - s.outerRect[0], baseRight = s.outerRect[1] - own[1];
    TickFormat formats[3] = {{nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
    readTickFormats(g, formats);
    const double unit = std::fabs(s.tickCharWidth);
    const double half = (s.outerRect[1] - s.outerRect[0]) / 2;
    auto wanted = [&](double reach, double base) {
        return reach > 0 && reach + 0.25 * unit > base ? reach + unit : 0.0;
    };
    double left = 0, right = 0;
    for (int pass = 0; pass < 2; ++pass) {
        double reachLeft = 0, reachRight = 0;
        measureSideTexts(g, formats, &reachLeft, &reachRight);
        const double wantLeft = wanted(reachLeft, std::fmax(left, baseLeft));
        const double wantRight = wanted(reachRight, std::fmax(right, baseRight));
        if (pass > 0 && !(wantLeft > left) && !(wantRight > right)) break;
        left = std::fmax(left, wantLeft);
        right = std::fmax(right, wantRight);
        if (left + right > half && half > 0) {
            const double k = half / (left + right);
            left *= k;
            right *= k;
        }
        const double before[2] = {s.plotRect[0], s.plotRect[1]};
        setPlotSideInsets(s, left, right);
        if (before[0] == s.plotRect[0] && before[1] == s.plotRect[1]) break;
    }
}

// ---------------------------------------------------------------------------
// After the elements

void drawFrameAndTitle(Renderer& g) {
    ScaleRecord& s = *g.s;
    g.clip(s.outerRect[0], s.outerRect[1], s.outerRect[2], s.outerRect[3]);
    if (g.frame && !g.is3D) {
        const FontStyle* tickFont = &g.fs->tickfont;
        const FontStyle* labelFont = &g.fs->labelfont;
        drawSubplotFrame(s, *g.frameStyle, tickFont, labelFont, g.formats, g.wholeScratch,
                         g.wholeScratchDoubles, g.ops, g.context);
        forEachExplicitTicks(g, [&](int64_t axisIndex, int64_t majors, const double* majorValues,
                                    int64_t minors, const double* minorValues, int64_t length,
                                    const char* text) {
            drawExplicitTicks(s, *g.frameStyle, tickFont, labelFont, axisIndex, majors, majorValues,
                              minors, minorValues, length, text, g.wholeScratch,
                              g.wholeScratchDoubles, g.ops, g.context);
        });
        s.currentY2 = 0;
    }
    if (titleConditions(s, g.ops))
        drawSubplotTitle(s, g.fs, g.wholeScratch, g.wholeScratchDoubles, g.ops, g.context);
    drawControlOverflowMarks(s, g.controls.rows.total, g.ops, g.context);
    g.unclip();
}

}  // namespace

bool renderSubplotElements(double* list, int64_t length, double* scratch, int64_t scratchDoubles,
                           SubplotRecord& subplot, int64_t* position, const FigureStyle* style,
                           bool highlight, int64_t focusSubplot, int64_t focusElement,
                           int64_t caret, int64_t selectionEnd, const DeviceOps* ops,
                           intptr_t context) {
    if (list == nullptr || position == nullptr || length < 0) return false;
    Renderer g;
    g.list = list;
    g.length = length;
    g.start = *position;
    if (!findSubplot(g)) return false;
    g.subplot = &subplot;
    g.s = &subplot.scale;
    ScaleRecord& s = subplot.scale;
    g.ops = ops ? ops : &kEmptyDeviceOps;
    g.context = context;
    if (scratch == nullptr || scratchDoubles < 0) scratchDoubles = 0;
    g.wholeScratch = scratch;
    g.wholeScratchDoubles = scratchDoubles;
    g.scratch = scratch;
    g.scratchDoubles = scratchDoubles;

    // The style in effect, fresh metrics and margins, then the title alone
    // when the margins leave no plot area.
    chooseStyle(g, style);
    if (s.marginsStale) updateSubplotTextMetrics(s, g.fs, g.ops, g.context);
    fitSideMargins(g);
    g.titleOnly = (s.rectStatus & kRectEmpty) != 0;
    if (g.titleOnly && titleConditions(s, g.ops)) {
        g.clip(s.outerRect[0], s.outerRect[1], s.outerRect[2], s.outerRect[3]);
        drawSubplotTitle(s, g.fs, scratch, scratchDoubles, g.ops, g.context);
        g.unclip();
    }
    g.frame = s.hasScale && (s.options & kOptionFrame);
    g.is3D = s.is3D != 0;
    g.frameStyle = highlight ? &g.fs->hilight : &g.fs->frame;

    // Controls: unit, metrics, the rows of pass 1 and the background colour.
    ControlEditState edit;
    const int64_t index = g.first - g.start > 4 ? wordToInt(list[g.start + 4], -1) : -1;
    if (focusSubplot >= 0 && focusSubplot == index && focusElement >= 0) {
        edit.flag = 0;
        edit.position = focusElement;
        edit.start = caret;
        edit.end = selectionEnd;
    }
    // In 3-D the second half of the scratch area holds the primitive list.
    if (g.is3D) g.scratchDoubles = scratchDoubles / 2;
    initControlLayout(&g.controls, list, length, g.start, s, g.fs, g.titleOnly, edit, g.scratch,
                      g.scratchDoubles, g.ops, g.context);
    pass1(g);

    // The records map on the y axis until a kind-68 record says otherwise,
    // whatever a plot command left in the byte.
    s.currentY2 = 0;
    if (!g.titleOnly) drawBackground(g);
    if (g.is3D) {
        g.depth = initDepthList(scratch + g.scratchDoubles, scratchDoubles - g.scratchDoubles,
                                s.plotRect[3] > s.plotRect[2]);
    }
    pass2(g);

    s.currentY2 = 0;
    if (g.is3D && g.depth) {
        const DrawContext draw{g.ops,  g.context,    g.map,     g.mapRows,
                               g.lights, g.lightCount, g.scratch, g.scratchDoubles};
        emitDepthSorted(g.depth, draw);
    }
    finishControlLayout(g.controls, list, length, g.ops, g.context);
    if (!g.titleOnly) {
        if (g.frame && g.is3D && s.orthographic)
            draw3DAxisLabels(s, *g.frameStyle, g.ops, g.context);
        g.unclip();
    }
    *position = g.more ? g.stop : length;
    if (!g.titleOnly) drawFrameAndTitle(g);
    return g.more;
}

}  // namespace orv
