// Long polylines in the export devices: thinned within the tolerance, in
// pieces that join at a shared point, dash patterns taken up where the piece
// before left them, and files that readers accept.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "figures/device.h"
#include "figures/style.h"
#include "render/eps/eps_writer.h"
#include "render/long_lines.h"
#include "render/output_sink.h"
#include "render/pdf/pdf_device.h"
#include "render/pdf/pdf_writer.h"
#include "tests/support/external_tool.h"

using namespace orv;

namespace {

struct Capture {
    std::string bytes;
    OutputSink sink{&write, 0};
    Capture() { sink.data = reinterpret_cast<intptr_t>(this); }
    Capture(const Capture&) = delete;
    static bool write(const char* b, int64_t n, intptr_t data) {
        reinterpret_cast<Capture*>(data)->bytes.append(b, size_t(n));
        return true;
    }
};

DrawStyle lineStyle(char line, uint8_t flags, Color color) {
    DrawStyle s{};
    s.lineStyle = line;
    s.styleFlags = flags;
    s.lineColor = color;
    s.fillColor = color;
    return s;
}

// Pseudo-random numbers in [0, 1): a line through such points keeps them all.
double scatter(int64_t k) {
    uint64_t state = uint64_t(k) * 6364136223846793005u + 1442695040888963407u;
    state ^= state >> 29;
    state *= 0xBF58476D1CE4E5B9u;
    state ^= state >> 32;
    return double(state >> 11) * 0x1.0p-53;
}

struct Line {
    std::vector<double> x, y;
};

Line noisyLine(int64_t n) {
    Line l;
    for (int64_t k = 0; k < n; ++k) {
        l.x.push_back(20 + 360.0 * double(k) / double(n - 1));
        l.y.push_back(50 + 200 * scatter(k));
    }
    return l;
}

// One path operation of a content stream or an EPS body.
struct Op {
    char kind;  // 'm', 'l', 'S' (stroke), 'd' (dash phase), 'h', 'f', 'B'
    double x = 0, y = 0;
};

// The path operations of the PDF content or the EPS body, in order; in
// the EPS body only the drawing after the prolog counts.
std::vector<Op> pathOps(const std::string& text, bool eps) {
    std::vector<Op> ops;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        const std::string& last = w.back();
        if ((last == "m" || last == "l") && w.size() >= 3) {
            ops.push_back({last[0], std::stod(w[w.size() - 3]), std::stod(w[w.size() - 2])});
        } else if (last == (eps ? "s" : "S")) {
            ops.push_back({'S'});
        } else if ((!eps && last == "d" && w.size() >= 2) ||
                   (eps && last == "setdash" && w.size() >= 2)) {
            ops.push_back({'d', std::stod(w[w.size() - 2])});
        } else if (!eps && (last == "h" || last == "f" || last == "B")) {
            ops.push_back({last[0]});
        }
    }
    return ops;
}

std::string pdfContent(const Line& l, const DrawStyle& s) {
    Capture c;
    PDFExport e;
    EXPECT_EQ(initPDFWriter(&e, 400, 300, 1, 9, &c.sink), 0);
    kPDFDeviceOps.drawPolyline(l.x.data(), l.y.data(), int64_t(l.x.size()), &s,
                               reinterpret_cast<intptr_t>(&e));
    endPDFPage(&e.writer);
    EXPECT_EQ(finishPDFDocument(&e.writer), 0);
    const size_t a = c.bytes.find("stream\n"), b = c.bytes.find("endstream\n");
    return c.bytes.substr(a + 7, b - a - 7);
}

std::string epsBody(const Line& l, const DrawStyle& s) {
    Capture c;
    EPSWriter w;
    writeEPSHeader(&w, 400, 300, 1, 1, 9, &c.sink);
    const size_t prolog = c.bytes.size() + size_t(w.position);
    kEPSDeviceOps.drawPolyline(l.x.data(), l.y.data(), int64_t(l.x.size()), &s,
                               reinterpret_cast<intptr_t>(&w));
    endEPSExport(&w);
    return c.bytes.substr(prolog);
}

// The pieces of a stroked long line: each a list of points, the first
// moved to, the rest drawn to, with the dash phase set before it (-1: none).
struct Piece {
    std::vector<Op> points;
    double phase = -1;
};

std::vector<Piece> piecesOf(const std::vector<Op>& ops) {
    std::vector<Piece> pieces(1);
    double phase = -1;
    for (const Op& op : ops) {
        if (op.kind == 'd') {
            phase = op.x;
        } else if (op.kind == 'm' || op.kind == 'l') {
            if (pieces.back().points.empty()) pieces.back().phase = phase;
            pieces.back().points.push_back(op);
        } else if (op.kind == 'S') {
            pieces.emplace_back();
        }
    }
    if (pieces.back().points.empty()) pieces.pop_back();
    return pieces;
}

// Distance of (px, py) from the segment a-b.
double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Thins a whole run; answers the indices of the points kept.
std::vector<int64_t> thinIndices(const Line& l, double tolerance) {
    std::vector<int64_t> kept{0};
    LineThinner t(tolerance);
    t.start(l.x[0], l.y[0]);
    double kx = 0, ky = 0;
    auto indexOf = [&](int64_t from, double x, double y) {
        for (int64_t k = from; k < int64_t(l.x.size()); ++k)
            if (l.x[size_t(k)] == x && l.y[size_t(k)] == y) return k;
        return int64_t(-1);
    };
    for (size_t i = 1; i < l.x.size(); ++i) {
        if (t.add(l.x[i], l.y[i], &kx, &ky)) kept.push_back(indexOf(kept.back() + 1, kx, ky));
    }
    if (t.finish(&kx, &ky)) kept.push_back(indexOf(kept.back() + 1, kx, ky));
    return kept;
}

}  // namespace

TEST(LongLines, ThinningKeepsEveryPointWithinTheTolerance) {
    const double tol = kLineThinningTolerance;
    struct Case {
        const char* name;
        Line line;
        int64_t mostKept;  // at most this many points remain
    };
    std::vector<Case> cases;
    Line sine, straight, back, spiral, still, steps, far;
    for (int64_t k = 0; k < 200000; ++k) {
        const double t = 100.0 * double(k) / 199999;
        sine.x.push_back(22.5 + 3.64 * t);
        sine.y.push_back(150 + 132 * std::sin(t));
        straight.x.push_back(10 + 1e-4 * double(k));
        straight.y.push_back(20 + 3e-4 * double(k));
    }
    // Along a line and back over part of it: the turn stays.
    for (int64_t k = 0; k <= 1000; ++k) back.x.push_back(double(k) / 10), back.y.push_back(5);
    for (int64_t k = 999; k >= 500; --k) back.x.push_back(double(k) / 10), back.y.push_back(5);
    for (int64_t k = 0; k < 50000; ++k) {
        const double a = double(k) * 1e-3, r = 1 + double(k) * 1e-4;
        spiral.x.push_back(200 + r * std::cos(a));
        spiral.y.push_back(150 + r * std::sin(a));
    }
    // The same point again and again, then a step of just above the tolerance.
    for (int k = 0; k < 100; ++k) still.x.push_back(7), still.y.push_back(7);
    still.x.push_back(7 + 2 * tol), still.y.push_back(7);
    // A staircase of steps smaller than the tolerance, then larger ones.
    for (int64_t k = 0; k < 4000; ++k) {
        const double step = k < 2000 ? tol / 4 : tol * 4;
        steps.x.push_back(double(k) * 0.01);
        steps.y.push_back(double(k / 2) * step);
    }
    // Far from the origin (the export's largest coordinates).
    for (int64_t k = 0; k < 10000; ++k) {
        far.x.push_back(99000 + double(k) * 1e-3);
        far.y.push_back(-99000 + 50 * scatter(k));
    }
    cases.push_back({"dense sine", sine, 20000});
    cases.push_back({"straight", straight, 2});
    cases.push_back({"forth and back", back, 3});
    cases.push_back({"spiral", spiral, 50000});
    cases.push_back({"one point repeated", still, 2});
    cases.push_back({"steps", steps, 4000});
    cases.push_back({"noise far off", far, 10000});
    cases.push_back({"noise", noisyLine(5000), 5000});
    for (const Case& c : cases) {
        const std::vector<int64_t> kept = thinIndices(c.line, tol);
        ASSERT_FALSE(kept.empty()) << c.name;
        EXPECT_EQ(kept.front(), 0) << c.name;
        EXPECT_EQ(kept.back(), int64_t(c.line.x.size()) - 1) << c.name;
        EXPECT_LE(int64_t(kept.size()), c.mostKept) << c.name;
        double worst = 0;
        for (size_t j = 1; j < kept.size(); ++j) {
            ASSERT_GT(kept[j], kept[j - 1]) << c.name;
            const size_t a = size_t(kept[j - 1]), b = size_t(kept[j]);
            for (size_t i = a + 1; i < b; ++i) {
                worst = std::max(worst, segmentDistance(c.line.x[i], c.line.y[i], c.line.x[a],
                                                        c.line.y[a], c.line.x[b], c.line.y[b]));
            }
        }
        // The tolerance, and what rounding adds at these magnitudes.
        EXPECT_LE(worst, tol * (1 + 1e-9) + 1e-9) << c.name;
    }
    // The dense sine loses most of its points, the noise few (those that lie
    // within the tolerance of a steep segment past them).
    EXPECT_LT(int64_t(thinIndices(sine, tol).size()), 20000);
    EXPECT_GT(int64_t(thinIndices(noisyLine(5000), tol).size()), 4900);
    EXPECT_EQ(thinIndices(back, tol), (std::vector<int64_t>{0, 1000, 1500}));
}

TEST(LongLines, DashPhaseContinues) {
    const DashPattern dash{"[3]", 6};
    EXPECT_EQ(continuedDashPhase(dash, 0), 0);
    EXPECT_EQ(continuedDashPhase(dash, 7.5), 1.5);
    EXPECT_EQ(continuedDashPhase(dash, 12), 0);
    EXPECT_EQ(continuedDashPhase(DashPattern{}, 7.5), 0);
    EXPECT_EQ(continuedDashPhase(dash, NAN), 0);
}

TEST(LongLines, PiecesJoinAtASharedPointWithTheDashCarriedOn) {
    struct Case {
        const char* name;
        bool eps;
        char line;
        double period;
    } cases[] = {
        {"pdf solid", false, '_', 0},   {"pdf dashed", false, '-', 6},
        {"pdf dash-dot", false, '!', 8}, {"pdf dotted", false, ':', 3},
        {"eps solid", true, '_', 0},    {"eps dashed", true, '-', 13},
        {"eps dash-dot", true, '!', 19}, {"eps dotted", true, ':', 6},
    };
    for (int64_t n : {2 * kLongLinePoints + 100, 3 * kLongLinePoints + 17, int64_t(10007)}) {
        const Line full = noisyLine(n);
        // The points the devices keep (written as they are: nothing far off).
        const std::vector<int64_t> kept = thinIndices(full, kLineThinningTolerance);
        Line l;
        for (int64_t k : kept) l.x.push_back(full.x[size_t(k)]), l.y.push_back(full.y[size_t(k)]);
        const int64_t points = int64_t(kept.size());
        for (const Case& c : cases) {
            const DrawStyle s = lineStyle(c.line, 0, makeColor(0, 0, 255));
            const std::vector<Op> ops = pathOps(c.eps ? epsBody(l, s) : pdfContent(l, s), c.eps);
            const std::vector<Piece> pieces = piecesOf(ops);
            // The points kept, and one shared point per joint.
            const int64_t expected = (points - 1 + kLongLinePoints - 2) / (kLongLinePoints - 1);
            ASSERT_GE(expected, 2);
            ASSERT_EQ(int64_t(pieces.size()), expected) << c.name << " " << n;
            int64_t drawn = 0;  // segments of the line drawn before the piece
            // The phase as written: 7 places in PDF files, 2 in EPS files.
            const double places = c.eps ? 0.006 : 1e-6;
            for (size_t p = 0; p < pieces.size(); ++p) {
                const std::vector<Op>& pts = pieces[p].points;
                EXPECT_LE(int64_t(pts.size()), kLongLinePoints) << c.name;
                EXPECT_EQ(pts[0].kind, 'm') << c.name;
                for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i].kind, 'l') << c.name;
                if (p > 0) {
                    const Op& end = pieces[p - 1].points.back();
                    EXPECT_EQ(pts[0].x, end.x) << c.name << " piece " << p;
                    EXPECT_EQ(pts[0].y, end.y) << c.name << " piece " << p;
                }
                if (p > 0 && c.period > 0) {
                    // The length of the line drawn so far, modulo the period.
                    double length = 0;
                    for (int64_t i = 1; i <= drawn; ++i) {
                        length += std::hypot(l.x[size_t(i)] - l.x[size_t(i - 1)],
                                             l.y[size_t(i)] - l.y[size_t(i - 1)]);
                    }
                    const double want = std::fmod(length, c.period);
                    double diff = std::fabs(pieces[p].phase - want);
                    diff = std::min(diff, c.period - diff);
                    EXPECT_LE(diff, places) << c.name << " piece " << p;
                } else if (p > 0) {
                    EXPECT_EQ(pieces[p].phase, pieces[0].phase) << c.name;
                } else {
                    EXPECT_LE(pieces[p].phase, 0) << c.name;  // as the style set it
                }
                drawn += int64_t(pts.size()) - 1;
            }
            EXPECT_EQ(drawn, points - 1) << c.name;
            // The points written are those kept (to the places written).
            int64_t at = 0;
            for (size_t p = 0; p < pieces.size(); ++p) {
                for (size_t i = p == 0 ? 0 : 1; i < pieces[p].points.size(); ++i, ++at) {
                    EXPECT_NEAR(pieces[p].points[i].x, l.x[size_t(at)], c.eps ? 0.006 : 1e-4);
                    EXPECT_NEAR(pieces[p].points[i].y, l.y[size_t(at)], c.eps ? 0.006 : 1e-4);
                }
            }
        }
    }
}

TEST(LongLines, ShortFilledAndTranslucentLinesStayOnePath) {
    // At most kLongLinePoints points: one path, every point as it was.
    Line l = noisyLine(kLongLinePoints);
    std::vector<Op> ops = pathOps(pdfContent(l, lineStyle('-', 0, 0xFF000000)), false);
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const Op& o) { return o.kind == 'S'; }), 1);
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const Op& o) { return o.kind == 'l'; }),
              kLongLinePoints - 1);
    // The same straight line, short: not thinned either.
    Line straight;
    for (int k = 0; k < 100; ++k) straight.x.push_back(k), straight.y.push_back(k);
    ops = pathOps(pdfContent(straight, lineStyle('_', 0, 0xFF000000)), false);
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const Op& o) { return o.kind == 'l'; }), 99);
    ops = pathOps(epsBody(straight, lineStyle('_', 0, 0xFF000000)), true);
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const Op& o) { return o.kind == 'l'; }), 99);
    // A long filled shape: one path, every point kept.
    l = noisyLine(3 * kLongLinePoints);
    ops = pathOps(pdfContent(l, lineStyle('_', kStyleFill, makeColor(255, 0, 0))), false);
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const Op& o) { return o.kind == 'l'; }),
              3 * kLongLinePoints - 1);
    EXPECT_EQ(ops.back().kind, 'B');
    // A long translucent line: thinned, but one path, as overlapping strokes
    // would show.
    ops = pathOps(pdfContent(l, lineStyle('-', 0, makeColor(255, 0, 0, 0x80))), false);
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const Op& o) { return o.kind == 'S'; }), 1);
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const Op& o) { return o.kind == 'l'; }),
              int64_t(thinIndices(l, kLineThinningTolerance).size()) - 1);
}

TEST(LongLines, FarSegmentsMoveThePenAndStartTheDashAgain) {
    // A long dashed line that runs far off in the middle: the segment
    // between two far points stays a move, the part after it starts its dash
    // pattern at phase 0.
    Line l = noisyLine(5 * kLongLinePoints);
    const size_t jump = size_t(kLongLinePoints) * 5 / 2;
    l.x[jump] = 50000;
    l.x[jump + 1] = 60000;
    for (bool eps : {false, true}) {
        const std::vector<Op> ops =
            pathOps(eps ? epsBody(l, lineStyle('-', 0, 0xFF000000))
                        : pdfContent(l, lineStyle('-', 0, 0xFF000000)),
                    eps);
        // The moves (a piece begins where the one before ended): to the
        // first point and to the second far point.
        std::vector<size_t> moves;
        const Op* previous = nullptr;
        for (size_t i = 0; i < ops.size(); ++i) {
            if (ops[i].kind != 'm' && ops[i].kind != 'l') continue;
            if (ops[i].kind == 'm' &&
                (previous == nullptr || previous->x != ops[i].x || previous->y != ops[i].y)) {
                moves.push_back(i);
            }
            previous = &ops[i];
        }
        ASSERT_EQ(moves.size(), 2u) << eps;
        EXPECT_EQ(ops[moves[1]].x, 60000) << eps;
        // The dash phase at the move is 0.
        double phase = 0;
        for (size_t i = 0; i < moves[1]; ++i)
            if (ops[i].kind == 'd') phase = ops[i].x;
        EXPECT_EQ(phase, 0) << eps;
    }
}

TEST(LongLines, ExportedFilesPassTheReaders) {
    if (!test_support::toolPresent("gs")) GTEST_SKIP() << "gs is not installed";
    const Line noisy = noisyLine(12345);
    Line sine;
    for (int64_t k = 0; k < 100000; ++k) {
        const double t = 100.0 * double(k) / 99999;
        sine.x.push_back(22.5 + 3.64 * t);
        sine.y.push_back(150 + 132 * std::sin(t));
    }
    Capture pdf;
    PDFExport e;
    ASSERT_EQ(initPDFWriter(&e, 400, 300, 1, 9, &pdf.sink), 0);
    kPDFDeviceOps.clip(20, 380, 280, 20, reinterpret_cast<intptr_t>(&e));
    DrawStyle dashed = lineStyle('!', 0, makeColor(0, 128, 0));
    DrawStyle solid = lineStyle('_', 0, makeColor(0, 0, 255));
    kPDFDeviceOps.drawPolyline(noisy.x.data(), noisy.y.data(), int64_t(noisy.x.size()), &dashed,
                               reinterpret_cast<intptr_t>(&e));
    kPDFDeviceOps.drawPolyline(sine.x.data(), sine.y.data(), int64_t(sine.x.size()), &solid,
                               reinterpret_cast<intptr_t>(&e));
    kPDFDeviceOps.unclip(reinterpret_cast<intptr_t>(&e));
    endPDFPage(&e.writer);
    setPDFCreator(&e.writer);
    ASSERT_EQ(finishPDFDocument(&e.writer), 0);

    Capture eps;
    EPSWriter w;
    writeEPSHeader(&w, 400, 300, 1, 1, 9, &eps.sink);
    kEPSDeviceOps.drawPolyline(noisy.x.data(), noisy.y.data(), int64_t(noisy.x.size()), &dashed,
                               reinterpret_cast<intptr_t>(&w));
    kEPSDeviceOps.drawPolyline(sine.x.data(), sine.y.data(), int64_t(sine.x.size()), &solid,
                               reinterpret_cast<intptr_t>(&w));
    endEPSExport(&w);

    const std::string base = testing::TempDir() + "long_lines_test";
    for (const auto& [suffix, bytes] : {std::pair<std::string, std::string>{".pdf", pdf.bytes},
                                        std::pair<std::string, std::string>{".eps", eps.bytes}}) {
        const std::string path = base + suffix;
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        int status = 0;
        if (suffix == ".pdf" && test_support::toolPresent("qpdf")) {
            const std::string out = test_support::runAndCapture("qpdf --check '" + path + "' 2>&1", &status);
            EXPECT_EQ(status, 0) << out;
        }
        const std::string out = test_support::runAndCapture(
            "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pgmraw -r50 -o /dev/null '" + path + "' 2>&1",
            &status);
        EXPECT_EQ(status, 0) << suffix << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << suffix << out;
        std::remove(path.c_str());
    }
}
