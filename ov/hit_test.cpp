// Hit testing and drag values (see ov/hit_test.h).

#include "ov/hit_test.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "figures/device.h"
#include "figures/element_kinds.h"
#include "figures/plot_memory.h"
#include "ov/instance.h"
#include "ov/plot_list.h"

namespace orv {

namespace {

// NaN stands for a missing payload word or a pixel position not written. Comparisons with NaN are
// false, so a distance computed from it fails tests such as d < tol and the candidate drops out
// without a separate check.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A double holding a count or an id as an int64 (NaN and values out of
// range give the fallback, so no conversion is undefined).
int64_t toInt(double v, int64_t fallback = -1) {
    // The test is written as a negated range so that NaN, for which both comparisons are false,
    // also takes the fallback. The limit 9.0e18 lies just below 2^63, about 9.22e18, so the cast
    // below stays in range.
    if (!(v >= -9.0e18 && v <= 9.0e18)) return fallback;
    return int64_t(v);
}

// One element of a list: {kind, id, index, count, payload...}.
struct Element {
    // Callers write back into the list through this position: payload word k lies at position + 4
    // + k, so the pressed item in word 1 is data[position + 5].
    int64_t position;  // of its first header word
    int64_t kind, id, index, count;
    // Points into the element list itself, so an Element is usable only while that list stays
    // where it is.
    const double* payload;
    // Payload word k, NaN when the element has fewer words.
    double word(int64_t k) const { return k >= 0 && k < count ? payload[k] : kNaN; }
    // True when words [first, first + n) all lie in the payload.
    bool has(int64_t first, int64_t n) const {
        // Compares n with count - first instead of adding first + n, which could overflow for a
        // huge n. With count 10, has(9, 1) holds, has(9, 2) does not, and has(10, 0) holds as an
        // empty range.
        return first >= 0 && n >= 0 && first <= count && n <= count - first;
    }
};

// Reads the element at position p of a list of length words; false at the
// end or when the header does not fit.
bool readElement(const double* data, int64_t length, int64_t p, Element* e) {
    // Four words are the smallest element, a header with an empty payload.
    if (p < 0 || length - p < 4) return false;
    e->position = p;
    e->kind = toInt(data[p]);
    e->id = toInt(data[p + 1]);
    e->index = toInt(data[p + 2]);
    e->count = toInt(data[p + 3]);
    // A count that is NaN or out of range became -1 in toInt and is refused here. Since an
    // accepted count is at least 0, a walk that steps by 4 + count moves forward by at least 4
    // words and must end.
    if (e->count < 0 || e->count > length - p - 4) return false;
    e->payload = data + p + 4;
    return true;
}

// Reads the elements of one subplot in turn: from its start record (at the
// given position) up to the next subplot's start record or the end of the
// list; the start records themselves are passed over.
class SubplotElements {
public:
    // The start is a position from findSubplotStart. It may be a start record, or an ordinary
    // element when the list opens without one or when the position just after the last start
    // record was asked for.
    SubplotElements(const double* data, int64_t length, int64_t start)
        : data_(data), length_(length), p_(start) {}
    bool next(Element* e) {
        while (readElement(data_, length_, p_, e)) {
            // Stepping before the kind is examined means that a start record ending the walk has
            // already been passed. A caller must therefore stop at the first false, since another
            // call would go on into the next subplot.
            p_ += 4 + e->count;
            const bool first = first_;
            first_ = false;
            if (e->kind != kPlotKindSubplotStart) return true;
            // The first record read may be this subplot's own start and is skipped; a later one
            // belongs to the next subplot and ends the walk.
            if (!first) return false;
        }
        return false;
    }

private:
    const double* data_;
    int64_t length_;
    int64_t p_;
    bool first_ = true;
};

// Maps x alone, with null for the other coordinates. The result starts as NaN, so it matches
// nothing if the mapping writes no value.
double pixelX(const ScaleRecord& s, double x) {
    double px = kNaN;
    mapToPixels(s, &x, nullptr, nullptr, 1, &px, nullptr, nullptr);
    return px;
}

double pixelY(const ScaleRecord& s, double y) {
    double py = kNaN;
    mapToPixels(s, nullptr, &y, nullptr, 1, nullptr, &py, nullptr);
    return py;
}

// A null z means a 2-D point; callers pass a z pointer only for 3-D lines, texts and formulas.
void pixelOf(const ScaleRecord& s, double x, double y, const double* z, double* px, double* py) {
    *px = *py = kNaN;
    mapToPixels(s, &x, &y, z, 1, px, py, nullptr);
}

// Crossing rule: odd number of edges to the left of (x, y).
bool insidePolygon(const double* px, const double* py, int64_t m, double x, double y) {
    bool inside = false;
    // For the square (0,0), (10,0), (10,10), (0,10) and the point (5,5), the right edge crosses at
    // x = 10 and does not count, the left one at x = 0 flips the result once: inside. For (15,5)
    // both edges flip it, so the point is outside.
    for (int64_t i = 0; i < m; ++i) {
        const int64_t j = (i + 1) % m;
        const double ya = py[i], yb = py[j];
        // A horizontal edge has no single crossing at y, and it would make the division by yb - ya
        // below a division by zero.
        if (ya == yb) continue;
        // The range is half open, with the lower y included and the upper one left out. A vertex
        // shared by two edges that go on in the same vertical direction is thus counted once
        // instead of twice.
        const bool within = ya < yb ? (y >= ya && y < yb) : (y >= yb && y < ya);
        if (!within) continue;
        const double cx = px[i] + (y - ya) * (px[j] - px[i]) / (yb - ya);
        if (cx < x) inside = !inside;
    }
    return inside;
}

// The bounds may come in either order, which matters for pixel positions on a reversed axis. Both
// ends are included, and a NaN in any argument gives false.
bool between(double v, double a, double b) { return a <= b ? (v >= a && v <= b) : (v >= b && v <= a); }

// Instance side effects of a first press on a control.
void notePressedControl(OVMemory* m, int64_t id) {
    // An id without an instance is ignored. The repaint flag is needed because the callers have
    // just changed the control's words in the list, and the idle state goes back from 2 to 1.
    if (OVInstance* inst = findInstance(m, id)) {
        if (inst->idleState == 2) inst->idleState = 1;
        inst->flags |= kInstRepaint;
    }
}

// The element-specific parts of the record, cleared before another element
// is taken so that nothing of an earlier candidate stays.
constexpr int64_t kElementBits = kHitX0 | kHitY0 | kHitZ0 | kHitQ | kHitQComplex |
                                 kHitElementId | kHitElementIndex | kHitPointNumber;

void clearElement(HitRecord* h) {
    // Bits outside kElementBits, such as those for the pointer's own data coordinates, survive.
    // The values x0, y0, z0 and q are left as they are, since their cleared bits mark them as not
    // set.
    h->flags &= ~kElementBits;
    h->elementId = -1;
    h->elementIndex = -1;
    h->pointNumber = -1;
}

// Complex helpers for Horner's rule.
struct Cx {
    double re, im;
};
Cx mul(Cx a, Cx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// Coefficients run from the highest power down, and being real they add to the real part only. For
// {1, 0, 4} at s = 2i the sum goes 1, 2i, then -4 + 4 = 0, so 2i is a root of s^2 + 4.
Cx horner(const double* c, int64_t n, Cx s) {
    Cx acc{0, 0};
    for (int64_t i = 0; i < n; ++i) {
        acc = mul(acc, s);
        acc.re += c[i];
    }
    return acc;
}

// The transfer function of a response element: T (when withT), dn, dd,
// then dn + 1 and dd + 1 coefficients. False when the words do not fit.
bool transferFunctionOf(const Element& e, bool withT, double* T, const double** num,
                        int64_t* numCount, const double** den, int64_t* denCount) {
    // With T in front the two degrees move up by one word. For dn = 1 and dd = 2 with T, the words
    // are T, 1, 2, two numerator coefficients from word 3 and three denominator coefficients from
    // word 5.
    const int64_t base = withT ? 1 : 0;
    if (!e.has(0, base + 2)) return false;
    *T = withT ? e.word(0) : 0;
    const int64_t dn = toInt(e.word(base)), dd = toInt(e.word(base + 1));
    // Bounding the degrees by the payload size first keeps the sums in the next check small enough
    // not to overflow.
    if (dn < 0 || dd < 0 || dn > e.count || dd > e.count) return false;
    if (!e.has(base + 2, dn + 1) || !e.has(base + 3 + dn, dd + 1)) return false;
    *num = e.payload + base + 2;
    *numCount = dn + 1;
    *den = e.payload + base + 3 + dn;
    *denCount = dd + 1;
    return true;
}

// Solves the 3 x 3 system A z = b (A row by row) by Gaussian elimination with
// partial pivoting; false when singular.
bool solve3(double A[9], double b[3], double z[3]) {
    // Both A and b are overwritten while the system is solved, so the caller must not use them
    // afterwards.
    int order[3] = {0, 1, 2};
    for (int col = 0; col < 3; ++col) {
        int best = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::fabs(A[3 * r + col]) > std::fabs(A[3 * best + col])) best = r;
        // The negated comparison rejects a column of zeros and also a NaN pivot. z is not written
        // in that case.
        if (!(std::fabs(A[3 * best + col]) > 0)) return false;
        if (best != col) {
            for (int k = 0; k < 3; ++k) std::swap(A[3 * best + k], A[3 * col + k]);
            std::swap(b[best], b[col]);
            std::swap(order[best], order[col]);
        }
        // Subtracts multiples of the pivot row so that the entries below the pivot become zero; b
        // gets the same operation to keep the equations equivalent.
        for (int r = col + 1; r < 3; ++r) {
            const double f = A[3 * r + col] / A[3 * col + col];
            for (int k = col; k < 3; ++k) A[3 * r + k] -= f * A[3 * col + k];
            b[r] -= f * b[col];
        }
    }
    // Back substitution from the last row up: when row r is reached, the unknowns after r are
    // already known.
    for (int r = 2; r >= 0; --r) {
        double v = b[r];
        for (int k = r + 1; k < 3; ++k) v -= A[3 * r + k] * z[k];
        z[r] = v / A[3 * r + r];
    }
    return true;
}

// View transform: R (P o inverseAspect) + T.
void viewOf(const ScaleRecord& s, const double P[3], double out[3]) {
    // viewMatrix is stored by rows, four words to a row, with the translation in the fourth. The
    // aspect factors are applied to the data coordinates before the rotation, and dataOf undoes
    // the two steps in the reverse order.
    for (int r = 0; r < 3; ++r) {
        const double* row = s.viewMatrix + 4 * r;
        out[r] = row[0] * P[0] * s.inverseAspect[0] + row[1] * P[1] * s.inverseAspect[1] +
                 row[2] * P[2] * s.inverseAspect[2] + row[3];
    }
}

// R applied to a direction (the direction's view without the translation).
void viewDirection(const ScaleRecord& s, const double d[3], double out[3]) {
    for (int r = 0; r < 3; ++r) {
        const double* row = s.viewMatrix + 4 * r;
        out[r] = row[0] * d[0] * s.inverseAspect[0] + row[1] * d[1] * s.inverseAspect[1] +
                 row[2] * d[2] * s.inverseAspect[2];
    }
}

// Inverse view of a point: (R^T (v - T)) o dataAspect; of a direction without T.
void dataOf(const ScaleRecord& s, const double v[3], bool point, double out[3]) {
    // The rotation is undone with its transpose, read down the columns as words c, 4 + c and 8 +
    // c. This is its inverse only as long as the 3 x 3 part of viewMatrix is a pure rotation.
    double w[3];
    for (int r = 0; r < 3; ++r) w[r] = v[r] - (point ? s.viewMatrix[4 * r + 3] : 0);
    for (int c = 0; c < 3; ++c) {
        out[c] = (s.viewMatrix[c] * w[0] + s.viewMatrix[4 + c] * w[1] + s.viewMatrix[8 + c] * w[2]) *
                 s.dataAspect[c];
    }
}

// Turns a pixel position into the plane coordinates used by the view by undoing offset and factor.
// With xOffset 100 and xFactor 50, pixel 200 becomes 2. The factors must not be zero.
void normalisedPointer(const ScaleRecord& s, double x, double y, double* nx, double* ny) {
    *nx = (x - s.xOffset) / s.xFactor;
    *ny = (y - s.yOffset) / s.yFactor;
}

// Controls read the tab stops and the vertical flag of records 77 and 78.
struct ControlContext {
    // Points into the element list, like Element::payload. A context is built afresh for a walk of
    // one subplot, and its settings hold for the controls that follow the record until another
    // record changes them.
    const double* tabs = nullptr;
    int64_t tabCount = 0;
    bool vertical = false;
};

// Records 77 and 78 act whatever their id.
void readControlRecord(const Element& e, ControlContext* c) {
    if (e.kind == kPlotKindTabStops) {
        // Word 0 is the number of stops and the stops follow it. A count that is zero, negative,
        // NaN or larger than the payload drops the earlier stops and brings back the default item
        // widths.
        const int64_t t = toInt(e.word(0), 0);
        if (t > 0 && e.has(1, t)) {
            c->tabs = e.payload + 1;
            c->tabCount = t;
        } else {
            c->tabs = nullptr;
            c->tabCount = 0;
        }
    } else if (e.kind == kPlotKindVertControls) {
        c->vertical = e.word(0) != 0 && !std::isnan(e.word(0));
    }
}

// The range comes as arguments because the two callers take it from different places: the hit test
// from words 0 and 1, a drag from the values kept in pressedControl at the press.
SliderGeometry sliderOf(const Element& e, double minimum, double maximum) {
    SliderGeometry g{};
    g.first = e.word(3);
    g.last = e.word(4);
    g.across = e.word(5);
    g.halfWidth = e.word(6);
    const int64_t k = toInt(e.word(7), 0);
    // A thumb count that does not fit the payload becomes 0 with no thumb array. sliderValueAt
    // then refuses a hit but can still compute a drag value, which needs no thumbs.
    g.thumbCount = k > 0 && e.has(8, k) ? k : 0;
    g.thumbs = g.thumbCount > 0 ? e.payload + 8 : nullptr;
    g.minimum = minimum;
    g.maximum = maximum;
    g.logarithmic = e.kind == kPlotKindLogSlider;
    return g;
}

// Interpolates between minimum at first and maximum at last, on the logarithm for a log slider.
// Halfway along a track from 1 to 100, the linear value is 50.5 and the logarithmic one
// exp(ln(100) * 0.5) = 10. The ends first and last must differ, and a log slider needs two nonzero
// limits of the same sign.
double sliderValue(const SliderGeometry& g, double along) {
    const double f = (along - g.first) / (g.last - g.first);
    if (g.logarithmic) return g.minimum * std::exp(std::log(g.maximum / g.minimum) * f);
    return g.minimum + f * (g.maximum - g.minimum);
}

// Combines the element's words with the plot rectangle, which bounds the row in x, and with the
// tab stops seen so far in the walk. Word 0 is the current value, word 2 the number of buttons and
// words 3 and 4 the vertical extent.
ButtonRow buttonRowOf(const Element& e, const SubplotRecord& sp, const ControlContext& c) {
    ButtonRow row{};
    row.plotX0 = sp.scale.plotRect[0];
    row.plotX1 = sp.scale.plotRect[1];
    row.count = toInt(e.word(2), 0);
    row.tabs = c.tabs;
    row.tabCount = c.tabCount;
    row.y0 = e.word(3);
    row.y1 = e.word(4);
    row.type = e.kind == kPlotKindPushButtons ? 'b' : e.kind == kPlotKindCheckBoxes ? 'c' : 'r';
    row.value = toInt(e.word(0), 0);
    return row;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lists and subplot starts

bool findElementList(OVMemory* m, int64_t id, double** outData, int64_t* outLength) {
    // While an instance's list is being written, the write buffer takes precedence over its stored
    // block, so a search sees the elements written so far. The returned data is the list itself
    // and not a copy.
    if (m->plotWriteInstance == id && id >= 0) {
        *outData = plotWriteData(m);
        *outLength = m->plotWriteLength;
        return true;
    }
    return findPlotBlock(plotMemoryOf(m), id, outData, outLength);
}

// Subplot 0 begins at position 0 whatever its first element is. Later ones are found by counting
// start records that are not at position 0: with starts at 0, 30 and 70, n = 1 gives 30 and n = 2
// gives 70. An empty list gives false for n = 0.
bool findSubplotStart(OVMemory* m, int64_t id, int64_t n, int64_t* outPosition) {
    double* data = nullptr;
    int64_t length = 0;
    if (!findElementList(m, id, &data, &length)) return false;
    Element e{};
    // A negative n asks for the elements after the last start record, or for the whole list,
    // position 0, when there is no such record.
    if (n < 0) {
        int64_t after = 0;
        for (int64_t p = 0; readElement(data, length, p, &e); p += 4 + e.count)
            if (e.kind == kPlotKindSubplotStart) after = p + 4 + e.count;
        *outPosition = after;
        return true;
    }
    int64_t k = 0;
    for (int64_t p = 0; readElement(data, length, p, &e); p += 4 + e.count) {
        if (p == 0) {
            if (n == 0) {
                *outPosition = 0;
                return true;
            }
            continue;
        }
        if (e.kind == kPlotKindSubplotStart && ++k == n) {
            *outPosition = p;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Controls

int64_t itemIndexAtPosition(double a, double b, int64_t count, const double* tabs,
                            int64_t tabCount, double p) {
    // Returns a 0-based item, or -1 before a or past the last item. An item includes its start and
    // excludes its end, so a position on a boundary belongs to the item that follows.
    if (a > p) return -1;
    for (int64_t i = 0; i < count; ++i) {
        double end;
        if (tabCount <= 0 || tabs == nullptr) {
            // Without tab stops the items share the width, but an item is at least 80 wide. For a
            // = 0, b = 400 and 4 items the width is 100 and p = 250 gives item 2; with 8 items the
            // width is 80 and the row runs past b.
            const double w = (b - a) > 80.0 * double(count) ? (b - a) / double(count) : 80.0;
            end = a + double(i + 1) * w;
        } else if (tabCount == 1) {
            // A single stop is a common width for the items rather than a position.
            end = a + double(i + 1) * tabs[0];
        } else if (i < tabCount) {
            end = a + tabs[i];
        } else {
            // Past the last stop, the distance between the last two is repeated. For stops 50,
            // 120, 200 the step is 80, so item 3 ends at a + 200 + 80 = a + 280.
            const double step = tabs[tabCount - 1] - tabs[tabCount - 2];
            end = a + tabs[tabCount - 1] + double(i - tabCount + 1) * step;
        }
        if (end > p) return i;
    }
    return -1;
}

// Has two modes. In drag mode only x1 is set and the position across the track is ignored, so the
// pointer may wander off the slider; the caller sets the flag for x1. Otherwise the pointer must
// lie on the track, and the nearest thumb is chosen. A miss leaves h untouched.
bool sliderValueAt(double along, double across, const SliderGeometry& g, int64_t id,
                   int64_t index, bool dragMode, HitRecord* h) {
    if (dragMode) {
        double v = sliderValue(g, along);
        // The minimum may be the larger limit, which reverses the slider, so the bounds are sorted
        // before clamping.
        const double lo = g.minimum < g.maximum ? g.minimum : g.maximum;
        const double hi = g.minimum < g.maximum ? g.maximum : g.minimum;
        if (v < lo) v = lo;
        if (v > hi) v = hi;
        h->x1 = v;
        return true;
    }
    if (g.thumbCount <= 0 || g.thumbs == nullptr) return false;
    if (!(std::fabs(across - g.across) <= g.halfWidth)) return false;
    // The track is widened by halfWidth at both ends, so a thumb standing at a limit can be taken
    // by its outer half too.
    const double lo = (g.first < g.last ? g.first : g.last) - g.halfWidth;
    const double hi = (g.first < g.last ? g.last : g.first) + g.halfWidth;
    if (!(along >= lo && along <= hi)) return false;
    int64_t best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int64_t i = 0; i < g.thumbCount; ++i) {
        const double v = g.thumbs[i];
        // The inverse of sliderValue: the place along the track where the thumb's value is drawn.
        // From 1 to 100 on a log track, a thumb at 10 gives ln(10) / ln(100) = 0.5, the middle.
        const double t = g.logarithmic
                             ? g.first + std::log(v / g.minimum) / std::log(g.maximum / g.minimum) *
                                             (g.last - g.first)
                             : g.first + (v - g.minimum) * (g.last - g.first) / (g.maximum - g.minimum);
        const double d = std::fabs(along - t);
        // The strict comparison keeps the first of several thumbs at the same distance.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    h->pointNumber = best + 1;
    // x is the value under the pointer while x0 is the value the chosen thumb had, so the two can
    // differ from the press on. The flags are replaced as a whole, not added to.
    h->x = sliderValue(g, along);
    h->x0 = g.thumbs[best];
    h->elementId = id;
    h->elementIndex = index;
    h->flags = 0xe003;
    return true;
}

namespace {
// Gives a 1-based button number and uses 0 for none, turning the -1 of itemIndexAtPosition into 0.
int64_t buttonUnder(double x, double y, const ButtonRow& row) {
    if (!between(y, row.y0, row.y1)) return 0;
    const int64_t i = itemIndexAtPosition(row.plotX0, row.plotX1, row.count, row.tabs,
                                          row.tabCount, x) + 1;
    return i >= 1 && i <= row.count ? i : 0;
}

// The value the row would have after button i is used. A check box flips its bit: value 5 with
// button 2 gives 5 ^ 2 = 7, and with button 1 gives 4. Buttons past 62 leave the value alone,
// which keeps the shift inside an int64. For the other types the value is the button number
// itself.
int64_t buttonValue(const ButtonRow& row, int64_t i) {
    if (row.type == 'c') return i >= 1 && i <= 62 ? (row.value ^ (int64_t(1) << (i - 1))) : row.value;
    return i;
}
}  // namespace

// Push buttons report the button in both x and pointNumber. Check boxes and radio buttons report
// the new value in x and the old one in x0, which trackButtonRow later uses to recognise the
// button or to go back. A miss leaves h unchanged.
bool hitButtonRow(double x, double y, const ButtonRow& row, int64_t id, int64_t index,
                  HitRecord* h) {
    const int64_t i = buttonUnder(x, y, row);
    if (i == 0) return false;
    if (row.type == 'b') {
        h->x = double(i);
        h->pointNumber = i;
        h->flags = 0xe000;
    } else {
        h->x = double(buttonValue(row, i));
        h->x0 = double(row.value);
        h->flags = 0x6003;
    }
    h->elementId = id;
    h->elementIndex = index;
    return true;
}

// Tells whether the pointer is still over the button that was pressed. Leaving it clears flags but
// keeps the element id, and returning sets the flags again, so a press can be taken back and
// resumed within one drag.
bool trackButtonRow(double x, double y, const ButtonRow& row, HitRecord* h) {
    const int64_t i = buttonUnder(x, y, row);
    if (row.type == 'b') {
        // The pressed button is recognised by pointNumber, because x is set to 0 while the pointer
        // is away.
        if (i != 0 && i == h->pointNumber) {
            h->x = double(i);
            h->flags |= 0xe000;
            return true;
        }
        h->x = 0;
        h->flags &= ~int64_t(0xe000);
        return false;
    }
    // The button is recognised by the value it would produce, compared with x from the press. With
    // value 5 and x = 7, only button 2 matches, since 5 ^ 2 = 7. Off the button, x1 falls back to
    // the old value x0.
    if (i != 0 && double(buttonValue(row, i)) == h->x) {
        h->x1 = h->x;
        h->flags |= 0x6007;
        return true;
    }
    h->x1 = h->x0;
    h->flags &= ~int64_t(0x6007);
    return false;
}

bool hitPopup(double x, double y, const PopupGeometry& g, int64_t id, int64_t currentItem0,
              HitRecord* h) {
    int64_t item = itemIndexAtPosition(g.plotX0, g.plotX1, g.count, g.tabs, g.tabCount, x);
    // The closed menu's own extent may reach outside the items' range in x; a press there counts
    // as the first item. The items are 0-based here and stored 1-based in x and x0.
    if (item < 0 && between(x, g.closed0, g.closed1)) item = 0;
    if (!between(y, g.y0, g.y1) || item < 0 || item >= g.count) return false;
    h->x = double(item + 1);
    h->x0 = double(currentItem0 + 1);
    h->elementId = id;
    h->flags = 0x2003;
    return true;
}

// Divides the open menu's height evenly among the items. With top 100, bottom 180 and 4 items, y =
// 150 gives floor(2.5) + 1 = 3. Positions past the bottom are held at the last item, while those
// before the top give 0 or less.
void trackPopupItem(double y, double top, double bottom, int64_t count, HitRecord* h) {
    double item = h->x0;
    // Equal ends mean that there is no height to divide, as after a first press, which zeroes
    // these words. The current item x0 is then kept.
    if (top != bottom) {
        const double v = std::floor((y - top) * double(count) / (bottom - top)) + 1;
        item = v >= -9.0e18 && v <= 9.0e18 ? v : 1;
        if (item > double(count)) item = double(count);
    }
    h->x1 = item;
    h->flags |= kHitX1;
}

// ---------------------------------------------------------------------------
// 3-D sensors

void trackPlaneSensor(const ScaleRecord& s, double x, double y, const double origin[3],
                      const double u[3], const double v[3], HitRecord* h) {
    // Finds where the line of sight through the pointer meets the plane through origin spanned by
    // u and v. Plane and ray are brought into view coordinates, and the two plane coordinates and
    // the ray parameter come from one 3 x 3 system.
    double nx, ny;
    normalisedPointer(s, x, y, &nx, &ny);
    double a[3], b[3], c0[3];
    viewDirection(s, u, a);
    viewDirection(s, v, b);
    viewOf(s, origin, c0);
    // s a + t b - w r = rhs, r the ray's direction in view coordinates.
    double r[3], rhs[3];
    // In an orthographic view the line of sight is parallel to the view's z axis through (nx, ny).
    // In perspective it starts at the view's origin and goes through (nx, ny, -1), so the origin
    // term drops out and the right side is just -c0.
    if (s.orthographic) {
        r[0] = 0, r[1] = 0, r[2] = 1;
        rhs[0] = nx - c0[0], rhs[1] = ny - c0[1], rhs[2] = -c0[2];
    } else {
        r[0] = nx, r[1] = ny, r[2] = -1;
        rhs[0] = -c0[0], rhs[1] = -c0[1], rhs[2] = -c0[2];
    }
    double A[9];
    for (int i = 0; i < 3; ++i) {
        A[3 * i] = a[i];
        A[3 * i + 1] = b[i];
        A[3 * i + 2] = -r[i];
    }
    double z[3];
    if (!solve3(A, rhs, z)) return;  // the plane is seen edge-on: nothing moves
    // The two multipliers also apply to the original vectors because the view mapping is linear in
    // them. The new point can therefore be built directly in data coordinates, without inverting
    // the view. The ray parameter z[2] is not needed.
    h->q = z[0];
    h->q2 = z[1];
    h->x1 = origin[0] + z[0] * u[0] + z[1] * v[0];
    h->y1 = origin[1] + z[0] * u[1] + z[1] * v[1];
    h->z1 = origin[2] + z[0] * u[2] + z[1] * v[2];
    h->flags |= 0x3a4;
}

void trackSphereSensor(const ScaleRecord& s, double x, double y, const double c[3],
                       HitRecord* h) {
    // The radius is not stored in the element: it is the distance from the centre to the pressed
    // point x0, y0, z0, so these must hold the press position before a drag begins.
    const double dx0 = h->x0 - c[0], dy0 = h->y0 - c[1], dz0 = h->z0 - c[2];
    const double radius = std::sqrt(dx0 * dx0 + dy0 * dy0 + dz0 * dz0);
    double nx, ny;
    normalisedPointer(s, x, y, &nx, &ny);
    double point[3], d[3];
    if (s.orthographic) {
        const double v[3] = {nx, ny, 1}, e[3] = {0, 0, 1};
        dataOf(s, v, true, point);
        dataOf(s, e, false, d);
    } else {
        // In perspective the line runs from the eye, the view's origin, through the pointer at
        // depth -1. Both are taken back to data coordinates and their difference is the direction.
        const double v[3] = {nx, ny, -1}, origin[3] = {0, 0, 0};
        double eye[3];
        dataOf(s, v, true, point);
        dataOf(s, origin, true, eye);
        for (int i = 0; i < 3; ++i) d[i] = point[i] - eye[i];
    }
    const double p[3] = {point[0] - c[0], point[1] - c[1], point[2] - c[2]};
    // Coefficients of a t^2 + b t + e = 0, the condition that p + t d lies at distance radius from
    // the centre. p has already been made relative to the centre.
    const double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double b = 2 * (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]);
    const double e = p[0] * p[0] + p[1] * p[1] + p[2] * p[2] - radius * radius;
    const double D = b * b - 4 * a * e;
    double t;
    if (D < 0) {
        // The line misses the sphere, so the point of the line closest to the centre is used.
        // Dragging past the outline then follows the rim instead of stopping.
        t = -b / (2 * a);
    } else {
        // The smaller root is tried first; when it lies behind the starting point of the line, the
        // other one is taken.
        t = (-b - std::sqrt(D)) / (2 * a);
        if (t < 0) t = (-b + std::sqrt(D)) / (2 * a);
    }
    const double g[3] = {p[0] + t * d[0], p[1] + t * d[1], p[2] + t * d[2]};
    // Longitude and latitude as seen from the centre. Rebuilding the point from the angles puts it
    // on the sphere even after a miss: an offset of (0, 3, 0) with radius 2 gives angles pi/2 and
    // 0 and the point (0, 2, 0) from the centre.
    h->q = std::atan2(g[1], g[0]);
    h->q2 = std::atan2(g[2], std::sqrt(g[0] * g[0] + g[1] * g[1]));
    h->x1 = c[0] + radius * std::cos(h->q2) * std::cos(h->q);
    h->y1 = c[1] + radius * std::cos(h->q2) * std::sin(h->q);
    h->z1 = c[2] + radius * std::sin(h->q2);
    h->flags |= 0x3a4;
}

// ---------------------------------------------------------------------------
// Transfer functions and committed texts

void evalTransferFunction(const double* num, int64_t numCount, const double* den,
                          int64_t denCount, double re, double im, double* outRe, double* outIm) {
    const Cx s{re, im};
    const Cx n = horner(num, numCount, s);
    const Cx d = horner(den, denCount, s);
    // Multiplying by the conjugate of d turns the complex quotient into a division by the real
    // number q. For num {1, 2} and den {1, 3} at s = 1 this is 3 * 4 / 16 = 0.75.
    const double q = d.re * d.re + d.im * d.im;
    if (q == 0) {
        // Division by zero: infinite parts where the numerator has them,
        // NaN where it is zero.
        *outRe = n.re / 0.0;
        *outIm = n.im / 0.0;
        return;
    }
    *outRe = (n.re * d.re + n.im * d.im) / q;
    *outIm = (n.im * d.re - n.re * d.im) / q;
}

// The committed text lies inside the element list, and the record keeps its offset in bytes, not
// in list words. The result points into that list, so it must be used before the list changes. It
// is NUL-terminated only if a NUL was found before the end of the list.
bool resolveCommittedText(OVMemory* m, int64_t id, const HitRecord& record, const char** outText,
                          int64_t* outLength) {
    if (!hitHas(&record, kHitCommittedText)) return false;
    double* data = nullptr;
    int64_t length = 0;
    if (!findElementList(m, id, &data, &length)) return false;
    const int64_t bytes = length * 8;
    const int64_t p = record.committedText;
    if (p < 0 || p >= bytes) return false;
    const char* text = reinterpret_cast<const char*>(data) + p;
    const void* nul = std::memchr(text, 0, size_t(bytes - p));
    *outText = text;
    *outLength = nul != nullptr ? static_cast<const char*>(nul) - text : bytes - p;
    return true;
}

// ---------------------------------------------------------------------------
// The hit test

bool hitTestElements(OVMemory* m, int64_t id, int64_t n, SubplotRecord& sp, double x, double y,
                     double tol, bool shift, bool firstPress, bool* outChanged, HitRecord* h) {
    ScaleRecord& s = sp.scale;
    if (outChanged != nullptr) *outChanged = false;
    // The record is reset before the list is looked up, so even a false answer leaves no element
    // of an earlier test in it.
    h->subplotIndex = n;
    h->pressX = x;
    h->pressY = y;
    h->elementId = h->elementIndex = h->pointNumber = -1;
    h->altScale = 0;
    for (double& g : h->controlGeometry) g = 0;
    h->flags = 0;
    if (s.hasScale) {
        // The pointer is converted with the first y scale selected, as no alternate-scale record
        // has been read yet. The infinite-line and response cases below work from the resulting
        // h->x and h->y.
        s.currentY2 = 0;
        pixelToData(s, x, y, &h->x, &h->y);
        h->x1 = h->x;
        h->y1 = h->y;
        h->flags = 0x2d;
    }
    double* data = nullptr;
    int64_t length = 0;
    if (!findElementList(m, id, &data, &length)) return false;
    int64_t start = 0;
    if (!findSubplotStart(m, id, n, &start)) return false;

    // How good the present hit is: 2 for nothing or a filled area, 1 for a line, 0 for a point,
    // bar, text or control. It only goes down during the walk, so that precise targets win over
    // the things they lie on.
    int level = 2;
    // Starts well above tol so that a first candidate is limited by tol alone.
    double best = 1000 * tol;
    ControlContext controls;
    uint8_t alt = 0;
    bool answer = true;
    // A point replaces a line whatever their distances, but another point only when it is nearer.
    // With tol 5, a line at 1 gives way to a point at 3; a second point then needs less than 3,
    // and a line at 0.5 no longer counts.
    auto takePoint = [&](double d) { return d < tol && (level > 0 || d < best); };
    auto takeLine = [&](double d) { return level >= 1 && d < tol && d < best; };
    Element e{};
    // Element e is the hit, at distance d from the pointer.
    auto claim = [&](double d, int64_t index, int64_t flags) {
        // Needs to come before the case stores its own values, because clearElement resets
        // pointNumber to -1 and removes the bits for z0 and q. The flags are added to those kept
        // for the pointer position.
        best = d;
        clearElement(h);
        h->elementId = e.id;
        h->elementIndex = index;
        h->flags |= flags;
        h->altScale = alt;
    };

    SubplotElements elements(data, length, start);
    while (elements.next(&e)) {
        // The legend, the alternate-scale switch and the control records are handled before the
        // test for negative ids, so they work whatever id they carry.
        if (e.kind == kPlotKindLegend) {
            if (!(s.options & kOptionLegend)) continue;
            const double cx = e.word(2), cy = e.word(3), hw = e.word(4), hh = e.word(5);
            if (std::fabs(x - cx) < hw && std::fabs(y - cy) < hh) {
                h->flags |= 0x40012;
                // Words 2 to 5 are the centre and the half sizes in pixels. The record gets a
                // corner and the offset from the pointer to the centre: with centre 200, half
                // width 40 and the pointer at 190, x0 is 160 and extraX is 10. The walk ends here,
                // so elements after the legend are not tried.
                h->x0 = cx - hw;
                h->y0 = cy + (s.plotRect[3] > s.plotRect[2] ? -1 : 1) * hh;
                h->extraX = cx - x;
                h->extraY = cy - y;
                break;
            }
            continue;
        }
        if (e.kind == kPlotKindAltScale) {
            // The choice holds for the elements that follow until another such record. claim
            // copies it to the record so that updateDragValues can convert with the scale in force
            // at the hit.
            alt = e.word(0) != 0 && !std::isnan(e.word(0)) ? 1 : 0;
            s.currentY2 = alt;
            continue;
        }
        if (e.kind == kPlotKindTabStops || e.kind == kPlotKindVertControls) {
            readControlRecord(e, &controls);
            continue;
        }
        // Elements with a negative id cannot be hit. This also keeps -1 free to mean no element in
        // the record.
        if (e.id < 0) continue;

        switch (e.kind) {
            case kPlotKindLine2D: case kPlotKindCurve: case kPlotKindArea: case kPlotKindLine3D: {
                const int64_t np = toInt(e.word(8), 0);
                const int64_t extra = e.kind == kPlotKindCurve || e.kind == kPlotKindLine3D ? 1 : 0;
                // The count is compared with the payload size before it is multiplied, so the
                // product stays small. The coordinates are stored one array after the other: the x
                // values, the y values, then the third array if there is one.
                if (np <= 0 || np > e.count || !e.has(9, np * (2 + extra))) break;
                const double* xs = e.payload + 9;
                const double* ys = xs + np;
                const double* third = extra ? ys + np : nullptr;
                // The last two vertices of an area are left out of the search.
                const int64_t vertices = e.kind == kPlotKindArea ? np - 2 : np;
                for (int64_t i = 0; i < vertices; ++i) {
                    double px, py;
                    const double* zi = e.kind == kPlotKindLine3D ? third + i : nullptr;
                    pixelOf(s, xs[i], ys[i], zi, &px, &py);
                    // The distance is the sum of the horizontal and vertical parts, so a vertex at
                    // (100, 50) is 5 away from a pointer at (103, 52).
                    const double d = std::fabs(x - px) + std::fabs(y - py);
                    if (!takePoint(d)) continue;
                    level = 0;
                    claim(d, e.index, 0xe012);
                    h->pointNumber = i + 1;
                    h->x0 = xs[i];
                    h->y0 = ys[i];
                    // The third array is the curve's parameter here and is reported in q; for a
                    // 3-D line it is z and also takes part in the mapping above.
                    if (e.kind == kPlotKindCurve) {
                        h->q = third[i];
                        h->flags |= kHitQ;
                    } else if (e.kind == kPlotKindLine3D) {
                        h->z0 = third[i];
                        h->flags |= kHitZ0;
                    }
                }
                break;
            }
            case kPlotKindInfiniteLine: {
                if (!e.has(4, 3) || !s.hasScale) break;
                const double a = e.word(4), b = e.word(5), c = e.word(6);
                double A, B, C;
                mapLineToPixels(s, a, b, c, &A, &B, &C);
                // Distance from the pointer to the line A x + B y = C in pixels, the form into
                // which mapLineToPixels converts the element's a x + b y = c.
                const double d = std::fabs(A * x + B * y - C) / std::sqrt(A * A + B * B);
                if (!takeLine(d)) break;
                level = 1;
                claim(d, e.index, 0x6012);
                const double q = a * a + b * b;
                // The foot of the perpendicular from the pointer to the line, in data coordinates.
                // For the line y = 2 (a = 0, b = 1, c = 2) and the pointer at (3, 5) it is (3, 2).
                h->x0 = (b * (b * h->x - a * h->y) + a * c) / q;
                h->y0 = (a * (a * h->y - b * h->x) + b * c) / q;
                break;
            }
            case kPlotKindCircles: {
                const int64_t nc = toInt(e.word(4), 0);
                if (nc <= 0 || nc > e.count || !e.has(5, 3 * nc)) break;
                const double* cxs = e.payload + 5;
                const double* cys = cxs + nc;
                const double* rs = cys + nc;
                for (int64_t i = 0; i < nc; ++i) {
                    double px, py, rx = kNaN, ry = kNaN;
                    pixelOf(s, cxs[i], cys[i], nullptr, &px, &py);
                    // A circle in data units becomes an ellipse in pixels when the axes have
                    // different scales, so the radius is mapped separately in x and y.
                    mapDeltasToPixels(s, rs + i, rs + i, 1, &rx, &ry);
                    rx = std::fabs(rx);
                    ry = std::fabs(ry);
                    const double u = (x - px) / rx, v = (y - py) / ry;
                    const double r = std::sqrt(u * u + v * v);
                    // Moves the pointer along the line from the centre onto the ellipse. With
                    // centre (0, 0), rx = 20 and the pointer at (30, 0), r is 1.5 and the point is
                    // (20, 0), at distance 10. At the exact centre r is 0, the result is NaN and
                    // the circle is not taken.
                    const double ex = px + (x - px) / r, ey = py + (y - py) / r;
                    const double d = std::fabs(x - ex) + std::fabs(y - ey);
                    if (!takeLine(d)) continue;
                    level = 1;
                    // The circle's number within the element goes into the index, while
                    // pointNumber stays 1.
                    claim(d, i + 1, 0x6012);
                    h->pointNumber = 1;
                    pixelToData(s, ex, ey, &h->x0, &h->y0);
                }
                break;
            }
            case kPlotKindBars: {
                const int64_t bf = toInt(e.word(4), 0);
                const int64_t nb = toInt(e.word(6), 0);
                const bool bottoms = (bf & 0x2) != 0;
                if (nb <= 0 || nb > e.count || !e.has(7, nb * (bottoms ? 3 : 2))) break;
                const bool horizontal = (bf & 0x1) != 0;
                const double* pos = e.payload + 7;
                const double* ends = pos + nb;
                const double* bots = bottoms ? ends + nb : nullptr;
                const double half = e.word(5) / 2;
                double w;
                if (s.is3D) {
                    w = std::fabs(half);
                } else if (!horizontal) {
                    w = std::fabs((isLogX(s) ? std::log(half) : half) * s.xFactor);
                } else if (s.currentY2) {
                    w = std::fabs((isLogY2(s) ? std::log(half) : half) * s.y2Factor);
                } else {
                    w = std::fabs((isLogY(s) ? std::log(half) : half) * s.yFactor);
                }
                for (int64_t i = 0; i < nb; ++i) {
                    double ax, ay, bx = kNaN, by = kNaN;
                    if (!horizontal) {
                        pixelOf(s, pos[i], ends[i], nullptr, &ax, &ay);
                        if (bottoms) pixelOf(s, pos[i], bots[i], nullptr, &bx, &by);
                        if (!(ax - w < x && x < ax + w)) continue;
                    } else {
                        pixelOf(s, ends[i], pos[i], nullptr, &ax, &ay);
                        if (bottoms) pixelOf(s, bots[i], pos[i], nullptr, &bx, &by);
                        if (!(ay - w < y && y < ay + w)) continue;
                    }
                    const double d1 = horizontal ? std::fabs(x - ax) : std::fabs(y - ay);
                    // Without bottoms the second distance is set to twice tol, which can never
                    // pass the test below, so only the bar's end counts.
                    const double d2 = !bottoms ? 2 * tol : horizontal ? std::fabs(x - bx) : std::fabs(y - by);
                    if (!((d1 < tol && d1 < best) || (d2 < tol && d2 < best))) continue;
                    level = 0;
                    // With bottoms the two ends of a bar are told apart by the index: e.index + 1
                    // for the end and e.index for the bottom, which also wins a tie.
                    claim(d1, bottoms && d1 < d2 ? e.index + 1 : e.index, 0xe012);
                    h->pointNumber = i + 1;
                    const double value = bottoms && !(d1 < d2) ? bots[i] : ends[i];
                    if (!horizontal) {
                        h->x0 = pos[i];
                        h->y0 = value;
                    } else {
                        h->y0 = pos[i];
                        h->x0 = value;
                    }
                }
                break;
            }
            case kPlotKindImage8: case kPlotKindImage16: {
                // An image is taken only while no line or point has been hit. It leaves level at
                // 2, so a later point still replaces it, and so does a later image under the
                // pointer.
                if (!e.has(3, 4) || level != 2) break;
                double px, py, wx = kNaN, wy = kNaN;
                const double wd = e.word(5), ht = e.word(6);
                pixelOf(s, e.word(3), e.word(4), nullptr, &px, &py);
                mapDeltasToPixels(s, &wd, &ht, 1, &wx, &wy);
                // The mapped extents can be negative, as when an axis runs the other way. With py
                // = 200 and wy = -50 the image covers y from 150 to 200.
                const bool inX = wx >= 0 ? (x > px && x < px + wx) : (x < px && x > px + wx);
                const bool inY = wy >= 0 ? (y > py && y < py + wy) : (y < py && y > py + wy);
                if (!(inX && inY)) break;
                claim(0, e.index, 0x6012);
                h->x0 = h->x;
                h->y0 = h->y;
                break;
            }
            case kPlotKindPseudoColor: {
                if (level != 2) break;
                const int64_t f = toInt(e.word(4), 0);
                const int64_t rows = toInt(e.word(5), 0), cols = toInt(e.word(6), 0);
                if (rows < 2 || cols < 2 || rows > e.count || cols > e.count) break;
                // For x and y alike, one bit announces a vector of coordinates and the other a
                // full matrix. Without either bit there are no words, and columns and rows are
                // placed at 1, 2, 3 and so on.
                const bool xGiven = (f & 0x3) != 0, xMatrix = (f & 0x2) != 0;
                const bool yGiven = (f & 0xc) != 0, yMatrix = (f & 0x8) != 0;
                const int64_t xWords = !xGiven ? 0 : xMatrix ? rows * cols : cols;
                const int64_t yWords = !yGiven ? 0 : yMatrix ? rows * cols : rows;
                if (!e.has(7, xWords) || !e.has(7 + xWords, yWords)) break;
                const double* X = xGiven ? e.payload + 7 : nullptr;
                const double* Y = yGiven ? e.payload + 7 + xWords : nullptr;
                // Vertex (r, c), 0-based, column-major matrices.
                auto vx = [&](int64_t r, int64_t c) {
                    return !X ? double(c + 1) : xMatrix ? X[r + rows * c] : X[c];
                };
                auto vy = [&](int64_t r, int64_t c) {
                    return !Y ? double(r + 1) : yMatrix ? Y[r + rows * c] : Y[r];
                };
                int64_t cell = -1;
                // With vectors the grid lines are straight along the axes, so column and row can
                // be searched separately instead of testing each cell.
                if (!xMatrix && !yMatrix) {
                    int64_t cc = 0, rr = 0;
                    for (int64_t c = 1; c < cols && cc == 0; ++c)
                        if (between(x, pixelX(s, vx(0, c - 1)), pixelX(s, vx(0, c)))) cc = c;
                    for (int64_t r = 1; r < rows && rr == 0; ++r)
                        if (between(y, pixelY(s, vy(r - 1, 0)), pixelY(s, vy(r, 0)))) rr = r;
                    // Cells are numbered along the rows with a step of cols, although a row has
                    // one cell fewer: for 4 columns, the cell in column 3 of row 2 is 3 + 4 * 1 =
                    // 7. The other branch uses the same numbering.
                    if (cc > 0 && rr > 0) cell = cc + cols * (rr - 1);
                } else {
                    for (int64_t c = 1; c < cols && cell < 0; ++c) {
                        for (int64_t r = 1; r < rows && cell < 0; ++r) {
                            // The corners go round the cell in order. insidePolygon joins
                            // neighbours in the array, so another order would give an outline that
                            // crosses itself.
                            const int64_t qr[4] = {r - 1, r - 1, r, r}, qc[4] = {c - 1, c, c, c - 1};
                            double qx[4], qy[4];
                            for (int k = 0; k < 4; ++k)
                                pixelOf(s, vx(qr[k], qc[k]), vy(qr[k], qc[k]), nullptr, qx + k, qy + k);
                            if (insidePolygon(qx, qy, 4, x, y)) cell = c + cols * (r - 1);
                        }
                    }
                }
                if (cell < 0) break;
                claim(0, -1, 0xa000);
                h->pointNumber = cell;
                break;
            }
            case kPlotKindActiveRegion: {
                if (level != 2) break;
                const int64_t mv = toInt(e.word(0), 0);
                if (mv < 3 || mv > e.count || !e.has(1, 2 * mv)) break;
                const double* xs = e.payload + 1;
                const double* ys = xs + mv;
                // Map the vertices one at a time; the polygon test walks them again.
                bool inside = false;
                double ax, ay, bx, by;
                // Starting from the last vertex makes the first edge the one that closes the
                // outline. The crossing rule is the same as in insidePolygon, but here no array of
                // mapped vertices is needed.
                pixelOf(s, xs[mv - 1], ys[mv - 1], nullptr, &ax, &ay);
                for (int64_t i = 0; i < mv; ++i) {
                    pixelOf(s, xs[i], ys[i], nullptr, &bx, &by);
                    const double px[2] = {ax, bx}, py[2] = {ay, by};
                    if (py[0] != py[1]) {
                        const bool within = py[0] < py[1] ? (y >= py[0] && y < py[1]) : (y >= py[1] && y < py[0]);
                        if (within && px[0] + (y - py[0]) * (px[1] - px[0]) / (py[1] - py[0]) < x) inside = !inside;
                    }
                    ax = bx;
                    ay = by;
                }
                if (!inside) break;
                claim(0, -1, 0x2000);
                break;
            }
            case kRespBodeMagTf: case kRespBodePhaseTf:
            case kRespDBodeMagTf: case kRespDBodePhaseTf: {
                if (!s.hasScale) break;
                double T = 0;
                const double* num = nullptr;
                const double* den = nullptr;
                int64_t nn = 0, nd = 0;
                const bool withT = e.kind == kRespDBodeMagTf || e.kind == kRespDBodePhaseTf;
                if (!transferFunctionOf(e, withT, &T, &num, &nn, &den, &nd)) break;
                // The data x is taken as a frequency w: the function is evaluated at s = iw, or,
                // with a sampling period T, on the unit circle at exp(iTw). At w = 0 the second
                // gives 1 + 0i.
                const double re = withT ? std::cos(T * h->x) : 0;
                const double im = withT ? std::sin(T * h->x) : h->x;
                double gr, gi;
                evalTransferFunction(num, nn, den, nd, re, im, &gr, &gi);
                const bool modulus = e.kind == kRespBodeMagTf || e.kind == kRespDBodeMagTf;
                const double value = modulus ? std::hypot(gr, gi) : std::atan2(gi, gr);
                // Only the vertical distance is measured, because the curve is computed at the
                // pointer's own x.
                const double d = std::fabs(y - pixelY(s, value));
                if (!takeLine(d)) break;
                level = 1;
                claim(d, e.index, 0x6012);
                h->x0 = h->x;
                h->y0 = value;
                break;
            }
            case kPlotKindText2D: case kPlotKindMath2D:
            case kPlotKindText3D: case kPlotKindMath3D: {
                const bool in3D = e.kind == kPlotKindText3D || e.kind == kPlotKindMath3D;
                if (!e.has(0, in3D ? 3 : 2)) break;
                double px, py;
                const double z = in3D ? e.word(2) : 0;
                pixelOf(s, e.word(0), e.word(1), in3D ? &z : nullptr, &px, &py);
                const double d = std::fabs(x - px) + std::fabs(y - py);
                if (!takePoint(d)) break;
                level = 0;
                claim(d, e.index, 0x2012);
                h->x0 = e.word(0);
                h->y0 = e.word(1);
                if (in3D) {
                    h->z0 = z;
                    h->flags |= kHitZ0;
                }
                break;
            }
            case kPlotKindSlider: case kPlotKindLogSlider: {
                if (!e.has(0, 8)) break;
                // Equal ends would make sliderValue divide by zero, so the whole test ends with
                // false. It leaves through done so that the shift flag and the scale choice are
                // still put in order.
                if (e.word(3) == e.word(4)) {
                    answer = false;
                    goto done;
                }
                const SliderGeometry g = sliderOf(e, e.word(0), e.word(1));
                // A vertical slider is the same geometry with the roles of x and y exchanged.
                const double along = controls.vertical ? y : x;
                const double across = controls.vertical ? x : y;
                const int64_t keep = h->flags;
                // The test works on a copy, which replaces the record only on a hit. On success
                // the flags are those of the control alone.
                HitRecord trial = *h;
                if (!sliderValueAt(along, across, g, e.id, e.index, false, &trial)) {
                    h->flags = keep;
                    break;
                }
                *h = trial;
                level = 0;
                // The limits are kept because updateDragValues uses them instead of the element's
                // words, so the range stays the same throughout a drag.
                s.pressedControl = {e.id, e.index, e.word(0), e.word(1)};
                for (int k = 0; k < 4; ++k) h->controlGeometry[k] = e.word(3 + k);
                break;
            }
            case kPlotKindPushButtons: case kPlotKindCheckBoxes: case kPlotKindRadioButtons: {
                if (controls.vertical || !e.has(0, 5)) break;
                if (e.word(3) == e.word(4)) {
                    answer = false;
                    goto done;
                }
                const ButtonRow row = buttonRowOf(e, sp, controls);
                HitRecord trial = *h;
                if (!hitButtonRow(x, y, row, e.id, e.index, &trial)) break;
                *h = trial;
                level = 0;
                s.pressedControl.id = e.id;
                s.pressedControl.index = e.index;
                h->controlGeometry[0] = e.word(3);
                h->controlGeometry[1] = e.word(4);
                h->controlGeometry[2] = h->controlGeometry[3] = 0;
                if (firstPress) {
                    // Word 1 holds the pressed button. For check boxes the exclusive or with the
                    // old value recovers the flipped bit: 7 ^ 5 = 2 for button 2.
                    const int64_t pressed = row.type == 'c' ? (toInt(h->x, 0) ^ row.value) : toInt(h->x, 0);
                    data[e.position + 4 + 1] = double(pressed);
                    if (outChanged != nullptr) *outChanged = true;
                    notePressedControl(m, id);
                }
                break;
            }
            case kPlotKindPopupMenu: {
                if (controls.vertical || !e.has(0, 13)) break;
                PopupGeometry g{};
                g.plotX0 = s.plotRect[0];
                g.plotX1 = s.plotRect[1];
                g.count = toInt(e.word(2), 0);
                g.tabs = controls.tabs;
                g.tabCount = controls.tabCount;
                g.y0 = e.word(5);
                g.y1 = e.word(6);
                g.closed0 = e.word(7);
                g.closed1 = e.word(8);
                // The current item is 1-based in the list and hitPopup expects it 0-based. A value
                // that cannot be converted counts as item 1.
                const int64_t current = toInt(e.word(0), 1);
                HitRecord trial = *h;
                if (!hitPopup(x, y, g, e.id, current - 1, &trial)) break;
                *h = trial;
                level = 0;
                s.pressedControl.id = e.id;
                if (firstPress) {
                    data[e.position + 4 + 1] = double(current);
                    // Words 11 and 12 are the open menu's top and bottom for a drag. Zeroed, they
                    // are equal, so trackPopupItem keeps the current item until they are filled
                    // in.
                    for (int k = 9; k <= 12; ++k) data[e.position + 4 + k] = 0;
                    if (outChanged != nullptr) *outChanged = true;
                    notePressedControl(m, id);
                }
                break;
            }
            case kPlotKindNumberField: case kPlotKindTextField: {
                if (controls.vertical || !e.has(0, 4)) break;
                // The lower y bound belongs to the field and the upper one does not, so two
                // stacked fields sharing an edge are not both hit there.
                if (!(e.word(0) <= x && x <= e.word(1) && e.word(2) <= y && y < e.word(3))) break;
                level = 0;
                clearElement(h);
                h->elementId = e.id;
                h->elementIndex = e.index;
                h->flags |= 0x6000;
                if (firstPress) {
                    if (OVInstance* inst = findInstance(m, id)) {
                        // The focus is remembered as a position in the element list and not as an
                        // id, so it refers to this field only while the list keeps its layout.
                        inst->focusElement = e.position;
                        inst->focusSubplot = n;
                        inst->textCaret = 0;
                        inst->textSelectionEnd = 32000;
                        if (inst->idleState == 2) inst->idleState = 1;
                    }
                }
                break;
            }
            default:
                break;
        }
    }
// The shift flag is set after the walk because a control hit replaces the whole flags word. The
// scale choice goes back to the first y axis so that it does not leak into later conversions.
done:
    if (shift)
        h->flags |= kHitShift;
    else
        h->flags &= ~int64_t(kHitShift);
    s.currentY2 = 0;
    return answer;
}

// ---------------------------------------------------------------------------
// Drag values

void updateDragValues(OVMemory* m, int64_t id, int64_t n, SubplotRecord& sp, double x, double y,
                      bool shift, HitRecord* h, bool* outLeft) {
    ScaleRecord& s = sp.scale;
    if (shift)
        h->flags |= kHitShift;
    else
        h->flags &= ~int64_t(kHitShift);
    if (outLeft != nullptr) *outLeft = false;
    double* data = nullptr;
    int64_t length = 0;
    if (!findElementList(m, id, &data, &length)) return;
    if (s.hasScale) {
        // Clamping changes x and y themselves, so the element cases below also see the pointer
        // held inside the plot rectangle. outLeft tells the caller that this happened.
        const bool moved = clampToPlotRect(s, &x, &y);
        if (outLeft != nullptr) *outLeft = moved;
        h->curPixelX = x;
        h->curPixelY = y;
        const uint8_t keep = s.currentY2;
        // The conversion uses the y scale of the element that was hit, not the one selected at the
        // moment, and then restores the selection.
        s.currentY2 = h->altScale ? 1 : 0;
        pixelToData(s, x, y, &h->x1, &h->y1);
        s.currentY2 = keep;
        h->flags |= 0x24;
    }
    int64_t start = 0;
    if (!findSubplotStart(m, id, n, &start)) return;
    ControlContext controls;
    Element e{};
    SubplotElements elements(data, length, start);
    while (elements.next(&e)) {
        if (e.kind == kPlotKindTabStops || e.kind == kPlotKindVertControls) {
            readControlRecord(e, &controls);
            continue;
        }
        // The test for negative ids is needed here too: after a press on no element, elementId is
        // -1 and would match elements whose id is -1.
        if (e.id != h->elementId || e.id < 0) continue;
        switch (e.kind) {
            case kPlotKindSensor3: {
                if (!e.has(0, 5)) break;
                const int64_t bits = toInt(e.word(1), 0);
                // One bit enables the sensor without the shift key and the other with it, so a
                // drag can have two sensors with the same id, one for each state.
                if (!(bits & (shift ? 0x2 : 0x1))) break;
                const int64_t shape = toInt(e.word(0), 0);
                if (shape == 'p' && e.has(2, 6)) {
                    // A copy is passed, and x0, y0, z0 are not changed by the tracking. Moves are
                    // therefore measured from the pressed point and do not add up from event to
                    // event.
                    const double origin[3] = {h->x0, h->y0, h->z0};
                    trackPlaneSensor(s, x, y, origin, e.payload + 2, e.payload + 5, h);
                } else if (shape == 's') {
                    const double centre[3] = {e.word(2), e.word(3), e.word(4)};
                    trackSphereSensor(s, x, y, centre, h);
                }
                break;
            }
            case kRespRlocusTf: {
                double T;
                const double* num = nullptr;
                const double* den = nullptr;
                int64_t nn = 0, nd = 0;
                if (!transferFunctionOf(e, false, &T, &num, &nn, &den, &nd)) break;
                double r1, i1, r0, i0;
                evalTransferFunction(num, nn, den, nd, h->x1, h->y1, &r1, &i1);
                evalTransferFunction(num, nn, den, nd, h->x0, h->y0, &r0, &i0);
                // The ratio of the real parts at the current and the pressed point. For 1 / (s +
                // 1), dragging from s = 3 to s = 1 gives 0.5 / 0.25 = 2.
                h->q = r1 / r0;
                h->flags |= kHitQ;
                break;
            }
            case kPlotKindSlider: case kPlotKindLogSlider: {
                if (e.index != h->elementIndex || !e.has(0, 8)) break;
                const SliderGeometry g =
                    sliderOf(e, s.pressedControl.minimum, s.pressedControl.maximum);
                sliderValueAt(controls.vertical ? y : x, controls.vertical ? x : y, g, e.id, e.index,
                              true, h);
                h->flags |= kHitX1;
                break;
            }
            case kPlotKindPushButtons: case kPlotKindCheckBoxes: case kPlotKindRadioButtons: {
                if (e.index != h->elementIndex || controls.vertical || !e.has(0, 5)) break;
                const ButtonRow row = buttonRowOf(e, sp, controls);
                const bool on = trackButtonRow(x, y, row, h);
                int64_t pressed = 0;
                // Computes the same word as the first press did, the button number or the flipped
                // bit, and gives 0 while the pointer is off the button.
                if (on) pressed = row.type == 'b' ? toInt(h->x, 0)
                                  : row.type == 'c' ? (toInt(h->x1, 0) ^ row.value)
                                                    : toInt(h->x1, 0);
                // Comparing first limits repaints to the moments when the pointer enters or leaves
                // the button.
                if (data[e.position + 5] != double(pressed)) {
                    data[e.position + 5] = double(pressed);
                    if (OVInstance* inst = findInstance(m, id)) inst->flags |= kInstRepaint;
                }
                if (hitHas(h, kHitElementId)) {
                    h->flags |= kHitControlPress;
                    return;
                }
                break;
            }
            case kPlotKindPopupMenu: {
                if (controls.vertical || !e.has(0, 13)) break;
                // Menus are matched by id alone, without the index. The item is stored in word 1
                // for the display, and x1 carries the same number to the handler.
                trackPopupItem(y, e.word(11), e.word(12), toInt(e.word(2), 0), h);
                data[e.position + 5] = h->x1;
                h->flags |= kHitControlPress;
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace orv
