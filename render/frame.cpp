// Frame, ticks, tick labels and axis labels of 2-D subplots.

#include "render/frame.h"

#include <cmath>

#include "builtins/io/numfmt.h"
#include "render/axis_geometry.h"
#include "render/figure_text.h"
#include "render/ticks.h"

namespace orv {

namespace {

using namespace axis;

// Draws the border, ticks and labels around a 2-D plot rectangle, and can tell beforehand how wide
// the y tick labels will be. Each entry point bundles the record, styles and device in one
// Painter; the drawing steps then turn the visible range into a tick spacing, walk the tick values
// and map each back to a pixel. The scale record is shared state: pixelY and getVisibleYRange take
// no axis argument, so YAxisBytes::use must select y or y2 before drawYAxis runs. Room for an axis
// label is taken off the end of the range before tick labels are placed. widestYTickLabel runs the
// same y code against a device whose text operation only records widths.
constexpr double kLn10 = 2.302585092994045684;

// The compact form's fraction digits: x labels and every logarithmic one
// 3, linear y and y2 labels 1; an axis whose step needs more gets more
// (chooseTickLabelForm).
constexpr int64_t kXDigits = 3;
constexpr int64_t kYDigits = 1;
// One fixed form serves logarithmic axes: their labels have no constant step from which
// chooseTickLabelForm could derive the digits.
constexpr TickLabelForm kLogLabelForm{'K', 3};

// The text of a tick value: the axis's format, or the automatic form.
int64_t formatTickValue(char* buffer, double v, const TickFormat* format,
                        const TickLabelForm& form) {
    // A format with null text or no characters counts as no format. A final length of 0 makes
    // Painter::value draw nothing.
    int64_t length = 0;
    if (format && format->text && format->length > 0)
        zem::formatNumberWithFormat(buffer, &length, v, format->text, format->length);
    else
        length = formatTickLabel(buffer, v, form);
    return length;
}

// The most bytes that a label of the walk first + k * step below end
// takes, a label within 0.01 steps of 0 written as 0.
int64_t longestLabel(double first, double step, double end, const TickFormat* format,
                     const TickLabelForm& form) {
    int64_t longest = 0;
    walkLinear(first, step, end, [&](double v) {
        // Must match the snapping done where labels are drawn, or the length found here belongs to
        // another text. Walking from -0.3 in steps of 0.1 reaches about 5.6e-17 instead of 0; that
        // lies under 0.01 * 0.1 = 0.001 and is written as "0".
        if (std::fabs(v) < 0.01 * step) v = 0;
        char buffer[kTickLabelBytes];
        const int64_t length = formatTickValue(buffer, v, format, form);
        if (length > longest) longest = length;
    });
    return longest;
}

// What every piece of the frame needs: the record, styles, fonts, scratch
// area and device, with the plot rectangle's edges.
struct Painter {
    // References, not copies: the record and line style must outlive the Painter. A switch between
    // y and y2 made in the record after construction is therefore seen by the drawing steps, while
    // the edges below are copied once.
    ScaleRecord& s;
    const DrawStyle& style;
    const FontStyle* tickFont;
    const FontStyle* labelFont;
    double* scratch;
    int64_t scratchDoubles;
    const DeviceOps* ops;
    intptr_t context;
    double L, R, T, B;
    bool math;
    bool margin;

    Painter(ScaleRecord& record, const DrawStyle& line, const FontStyle* tick,
            const FontStyle* label, double* area, int64_t areaDoubles, const DeviceOps* device,
            intptr_t ctx)
        : s(record), style(line), tickFont(tick), labelFont(label), scratch(area),
          scratchDoubles(areaDoubles), ops(device), context(ctx), L(record.plotRect[0]),
          R(record.plotRect[1]), T(record.plotRect[2]), B(record.plotRect[3]),
          math((record.options & kOptionMath) != 0),
          margin((record.options & kOptionMargin) != 0) {}

    // Text needs both the margin option and a device text operation. Ticks and frame lines do not
    // depend on this.
    bool canWrite() const { return margin && ops->drawText != nullptr; }

    // A tick of the given length at bottom and top (x) or at the chosen
    // sides (y), each pointing into the plot.
    void xTick(double px, double length) const {
        // The sign comes from the edges, so ticks point inwards whichever way the device's y runs.
        // With B = 300, T = 20 and length 5, the bottom tick runs from 300 to 295 and the top one
        // from 20 to 25.
        const double d = towards(B, T);
        drawSegment(px, B, px, B + d * length, style, ops, context);
        drawSegment(px, T, px, T - d * length, style, ops, context);
    }
    void yTick(double py, double length, bool left, bool right) const {
        const double d = towards(L, R);
        if (left) drawSegment(L, py, L + d * length, py, style, ops, context);
        if (right) drawSegment(R, py, R - d * length, py, style, ops, context);
    }

    double width(const char* text, int64_t length, const FontStyle* font) const {
        return measureFigureText(text, length, s, font, true, scratch, scratchDoubles, ops,
                                 context);
    }
    double height(const char* text, int64_t length, const FontStyle* font) const {
        return measureFigureText(text, length, s, font, false, scratch, scratchDoubles, ops,
                                 context);
    }
    void text(double x, double y, const char* t, int64_t length, uint64_t align,
              const FontStyle* font) const {
        // A position can come out of a logarithm or a division as infinity or NaN; such a text is
        // dropped before it reaches the device.
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        drawFigureText(x, y, t, length, align, font, math, false, scratch, scratchDoubles, ops,
                       context);
    }
    // A tick label in the tick font.
    void value(double v, const TickFormat* format, const TickLabelForm& form, double x, double y,
               uint64_t align) const {
        char buffer[kTickLabelBytes];
        const int64_t length = formatTickValue(buffer, v, format, form);
        if (length > 0) text(x, y, buffer, length, align, tickFont);
    }
};

const TickFormat* formatAt(const TickFormat* formats, int index) {
    // The table is optional as a whole. Index 0 is the x format and index 1 the format of both y
    // axes.
    return formats ? &formats[index] : nullptr;
}

// A label of one space has a length, so it still reserves room, but it does not count as shown:
// the "[dB]" unit then takes the top position instead of moving below it.
bool isSingleSpace(const char* text, int64_t length) { return length == 1 && text[0] == ' '; }

// Step 1: the frame lines.
void drawFrameLines(const Painter& p) {
    const int64_t opt = p.s.options;
    const bool xLines = (opt & kXLines) != 0, yLines = (opt & kYLines) != 0;
    if (xLines && yLines) {
        // The first corner is repeated as the fifth point to close the rectangle, so the whole
        // frame is one polyline. With only one of the two options set, the two opposite edges are
        // drawn as separate segments.
        const double xs[5] = {p.L, p.R, p.R, p.L, p.L};
        const double ys[5] = {p.B, p.B, p.T, p.T, p.B};
        p.ops->drawPolyline(xs, ys, 5, &p.style, p.context);
    } else if (xLines) {
        drawSegment(p.L, p.B, p.R, p.B, p.style, p.ops, p.context);
        drawSegment(p.L, p.T, p.R, p.T, p.style, p.ops, p.context);
    } else if (yLines) {
        drawSegment(p.L, p.B, p.L, p.T, p.style, p.ops, p.context);
        drawSegment(p.R, p.B, p.R, p.T, p.style, p.ops, p.context);
    }
}

// Step 4: x ticks, tick labels and the x label. Answers false when the x
// range has no ticks (nothing more is drawn on x then).
bool drawXAxis(const Painter& p, const TickFormat* formats, double xlo, double xhi) {
    ScaleRecord& s = p.s;
    const int64_t opt = s.options;
    int64_t labelLength = 0;
    const char* label = axisLabel(s, 0, &labelLength);
    const bool centred = s.centeredLabelHeight > 0;
    // Pixels kept free at the right end of the axis, where the label is drawn right-aligned at R.
    // A centred label is drawn by drawCentredLabels in the margin and takes nothing from the tick
    // labels.
    const double W = centred ? 0 : p.width(label, labelLength, p.labelFont);
    const double ax = std::fabs(s.xFactor);
    // Ticks are chosen on data multiplied by this scale, and v / f leads back to the data value
    // for the pixel. With f = 1000 a data value of 0.002 is labelled 2.
    const double f = s.tickScaleX;
    const bool labels = (opt & kXLabels) && p.canWrite();
    const double labelY = p.B + 0.15 * s.labelCharHeight;
    const TickFormat* format = formatAt(formats, 0);
    const double minorLength = s.tickLayout[2], majorLength = s.tickLayout[1];

    if (!isLogX(s)) {
        double fMin, sMin, fMaj, sMaj, fLab, sLab;
        // The last value that may carry a label; ticks still run to f * xhi. With xhi = 10, W = 50
        // pixels, 100 pixels per unit and f = 1, labels stop at 9.5.
        const double limit = f * (xhi - W / ax);
        // The minimum distances are given in pixels and turned into tick units by f / ax:
        // tickLayout[0] between ticks, six character widths between labels.
        if (!computeTickSpacing(f * xlo, f * xhi, limit, f * s.tickLayout[0] / ax,
                                f * 6 * s.labelCharWidth / ax, &fMin, &sMin, &fMaj, &sMaj, &fLab,
                                &sLab))
            return false;
        walkLinear(fMin, sMin, f * xhi, [&](double v) { p.xTick(pixelX(s, v / f), minorLength); });
        walkLinear(fMaj, sMaj, f * xhi, [&](double v) { p.xTick(pixelX(s, v / f), majorLength); });
        if (labels) {
            TickLabelForm form = chooseTickLabelForm(fLab, sLab, limit, kXDigits);
            // The smallest label step keeps room for five characters and a
            // gap; longer labels (1000000.0002) take a step that keeps a gap
            // of a label "0" between them, and may need other digits then.
            const double perChar = f * std::fabs(s.labelCharWidth) / ax;
            // A wider step can change the digits and so the longest label, which is why the length
            // is taken again after each new spacing. With 0.07 units per character, a 12-character
            // label needs 13 * 0.07 = 0.91, more than the 0.42 asked for at first. Three passes
            // bound the work if step and digits keep changing.
            for (int pass = 0; pass < 3; ++pass) {
                const int64_t longest = longestLabel(fLab, sLab, limit, format, form);
                const double need = double(longest + 1) * perChar;
                // Written as a negated comparison so that a NaN also ends the loop; an infinite
                // need, as from a zero factor, must not be passed on as a spacing.
                if (!(need > sLab) || !std::isfinite(need)) break;
                double tMin, tMinStep, tMaj, tMajStep;
                if (!computeTickSpacing(f * xlo, f * xhi, limit, f * s.tickLayout[0] / ax, need,
                                        &tMin, &tMinStep, &tMaj, &tMajStep, &fLab, &sLab))
                    break;
                form = chooseTickLabelForm(fLab, sLab, limit, kXDigits);
            }
            walkLinear(fLab, sLab, limit, [&](double v) {
                const double x = pixelX(s, v / f);
                // The pixel is taken from the unsnapped value first; only the text is changed to
                // 0. The lambda has its own copy of v, so the walk goes on undisturbed.
                if (std::fabs(v) < 0.01 * sLab) v = 0;
                p.value(v, format, form, x, labelY, 4);
            });
        }
    } else {
        // xFactor is in pixels per unit of the natural logarithm here, so W pixels to the left is
        // a division of the value. With ax = 100 and W = 69.3, D is xhi * exp(-0.693), about half
        // of xhi.
        const double D = xhi * std::exp(-W / ax);
        double start;
        const double *minor, *major, *labelList;
        // On a logarithmic axis a minimum pixel distance becomes a minimum ratio between
        // neighbours, hence the exponentials. Six characters of 7 pixels at ax = 100 ask for a
        // ratio of exp(0.42), about 1.52.
        if (!computeLogTicks(f * xlo, f * xhi, std::exp(s.tickLayout[0] / ax),
                             std::exp(6 * s.labelCharWidth / ax), &start, &minor, &major,
                             &labelList))
            return false;
        auto ticks = [&](const double* list, double length) {
            walkLog(list, start, f * xhi, [&](double v) {
                // The walk is only told its upper end, so each value is also tested against xlo,
                // in data units after the scale has been divided out.
                const double d = v / f;
                if (d >= xlo && d <= xhi) p.xTick(pixelX(s, d), length);
            });
        };
        ticks(minor, minorLength);
        ticks(major, majorLength);
        if (labels)
            walkLog(labelList, start, f * xhi, [&](double v) {
                const double d = v / f;
                if (d >= xlo && d <= D) p.value(v, format, kLogLabelForm, pixelX(s, d), labelY, 4);
            });
    }
    // Drawn here only when the label shares the line of the tick labels. Alignment 6 puts its
    // right end at R and its top at the anchor, which fills the room W kept free above.
    if (labelLength > 0 && !centred && p.margin)
        p.text(p.R, p.B + 0.15 * s.tickCharHeight, label, labelLength, 6, p.labelFont);
    return true;
}

// Step 5, one pass: the y axis (y2 false) or the y2 axis. The caller has
// set the y-axis bytes to the axis drawn.
void drawYAxis(const Painter& p, const TickFormat* formats, bool y2) {
    ScaleRecord& s = p.s;
    const int64_t opt = s.options;
    const double factor = y2 ? s.y2Factor : s.yFactor;
    const double offset = y2 ? s.y2Offset : s.yOffset;
    // The logarithmic flag wins: the decibel branch and the "[dB]" unit apply only when it is
    // clear.
    const bool logAxis = (s.scaleFlags & (y2 ? kScaleLogY2 : kScaleLogY)) != 0;
    const bool db = !logAxis && (s.scaleFlags & (y2 ? kScaleDbY2 : kScaleDbY)) != 0;
    int64_t labelLength = 0;
    const char* label = axisLabel(s, y2 ? 2 : 1, &labelLength);
    const bool labelShown = labelLength > 0 && !isSingleSpace(label, labelLength);
    const bool centred = s.centeredLabelWidth > 0;
    // Without a y2 axis every tick goes on both sides.
    const bool left = !s.hasY2 || !y2, right = !s.hasY2 || y2;
    double ylo, yhi;
    getVisibleYRange(s, &ylo, &yhi);

    // Room for the axis label at the top of the axis.
    double labelPart = 0, h = 0;
    if (labelLength > 0 || db) {
        // The half character is the gap under the label. labelPart is kept apart from h because
        // the "[dB]" text is later moved down by the label's part alone.
        if (!centred) labelPart = p.height(label, labelLength, p.labelFont) + 0.5 * std::fabs(s.labelCharHeight);
        h = labelPart;
        if (db) h += p.height("[dB]", 4, p.labelFont);
    }
    const double af = std::fabs(factor);
    const double f = s.tickScaleY;
    const bool labels = (opt & kYLabels) && p.canWrite();
    // Tick labels stand half a character outside the plot: left-aligned beyond R for y2, otherwise
    // right-aligned before L. LabelWidths recognises tick labels by these two alignment codes, so
    // a change here must be made there too.
    const double labelX = y2 ? p.R + 0.5 * s.labelCharWidth : p.L - 0.5 * s.labelCharWidth;
    const uint64_t labelAlign = y2 ? 1 : 2;
    // The y format serves the y2 axis and logarithmic labels too.
    const TickFormat* format = formatAt(formats, 1);
    const double minorLength = s.tickLayout[2], majorLength = s.tickLayout[1];

    if (logAxis) {
        // The vertical counterpart of the x limit: going down h pixels from the top divides the
        // value by exp(h / af).
        const double D = yhi * std::exp(-h / af);
        double start;
        const double *minor, *major, *labelList;
        if (computeLogTicks(f * ylo, f * yhi, std::exp(s.tickLayout[0] / af),
                            std::exp(2 * std::fabs(s.labelCharHeight / factor)), &start, &minor,
                            &major, &labelList)) {
            auto ticks = [&](const double* list, double length) {
                walkLog(list, start, f * yhi, [&](double v) {
                    const double d = v / f;
                    if (d >= ylo && d <= yhi) p.yTick(pixelY(s, d), length, left, right);
                });
            };
            ticks(minor, minorLength);
            ticks(major, majorLength);
            if (labels)
                walkLog(labelList, start, f * yhi, [&](double v) {
                    const double d = v / f;
                    if (d >= ylo && d <= D)
                        p.value(v, format, kLogLabelForm, labelX, pixelY(s, d), labelAlign);
                });
        }
    } else if (db) {
        // A range that ends at or below zero has no level in decibels, so it gets no ticks; the
        // label and unit further down are still drawn.
        if (yhi > 0) {
            // The tick scale becomes an added constant in decibels: f = 1000 raises each level by
            // 60.
            const double g = 20 * std::log10(f);
            const double perDb = factor * kLn10 / 20;  // pixels per decibel
            // Converts h pixels to decibels and takes them twice when a label is shown. With h =
            // 23 and a factor of 100 pixels per logarithmic unit, r is about 2 dB, or 4 dB with a
            // label.
            const double r = std::fabs(h / factor) * (labelShown ? 40 : 20) / kLn10;
            const double top = 20 * std::log10(yhi) + g;
            const double limit = top - r;
            const double end = std::log(yhi * f);
            const double lnF = std::log(f);
            // Undoes the level: v * ln(10) / 20 is the logarithm of the scaled value, and
            // subtracting lnF leaves that of the data value. For v = 20 and f = 1 this gives
            // ln(10), about 2.303, so the tick lies 2.303 * factor from the offset.
            auto pixel = [&](double v) { return (v * kLn10 / 20 - lnF) * factor + offset; };
            double fMin, sMin, fMaj, sMaj, fLab, sLab;
            if (computeTickSpacing(20 * std::log10(ylo) + g, top, limit,
                                   s.tickLayout[0] / std::fabs(perDb),
                                   2 * std::fabs(s.labelCharHeight / perDb), &fMin, &sMin, &fMaj,
                                   &sMaj, &fLab, &sLab)) {
                // Ticks run while the level lies below the top of the axis.
                auto ticks = [&](double first, double step, double length) {
                    // A zero, negative or NaN step, or a first value that is not finite, would
                    // never lead to a useful end; kMaxTicks limits the loop even for a tiny step.
                    if (!(step > 0) || !std::isfinite(first)) return;
                    for (int64_t k = 0; k < kMaxTicks; ++k) {
                        // Multiplied out from the start instead of added up, so rounding errors do
                        // not grow along the axis.
                        const double v = first + double(k) * step;
                        // Strictly below, so a level equal to the top gets no tick; the negation
                        // also stops the walk on NaN.
                        if (!(v * kLn10 / 20 < end)) break;
                        p.yTick(pixel(v), length, left, right);
                    }
                };
                ticks(fMin, sMin, minorLength);
                ticks(fMaj, sMaj, majorLength);
                if (labels) {
                    const TickLabelForm form = chooseTickLabelForm(fLab, sLab, limit, kYDigits);
                    walkLinear(fLab, sLab, limit, [&](double v) {
                        const double y = pixel(v);
                        if (std::fabs(v) < 0.01 * sLab) v = 0;
                        p.value(v, format, form, labelX, y, labelAlign);
                    });
                }
            }
        }
    } else {
        // h is a height in pixels; dividing by the factor gives data units, and the absolute value
        // makes it a reduction of yhi whichever sign the factor has.
        const double limit = f * (yhi - std::fabs(h / factor));
        double fMin, sMin, fMaj, sMaj, fLab, sLab;
        // Labels are kept two character heights apart, where x asks for six character widths:
        // stacked labels need their height free, not their length.
        if (computeTickSpacing(f * ylo, f * yhi, limit, f * s.tickLayout[0] / af,
                               f * 2 * std::fabs(s.labelCharHeight / factor), &fMin, &sMin, &fMaj,
                               &sMaj, &fLab, &sLab)) {
            walkLinear(fMin, sMin, f * yhi,
                       [&](double v) { p.yTick(pixelY(s, v / f), minorLength, left, right); });
            walkLinear(fMaj, sMaj, f * yhi,
                       [&](double v) { p.yTick(pixelY(s, v / f), majorLength, left, right); });
            if (labels) {
                const TickLabelForm form = chooseTickLabelForm(fLab, sLab, limit, kYDigits);
                walkLinear(fLab, sLab, limit, [&](double v) {
                    const double y = pixelY(s, v / f);
                    if (std::fabs(v) < 0.01 * sLab) v = 0;
                    p.value(v, format, form, labelX, y, labelAlign);
                });
            }
        }
    }

    // The axis label at the top, and the unit of a decibel axis.
    if (!p.margin) return;
    const double x = y2 ? p.R + 0.5 * s.tickCharWidth : p.L - 0.5 * s.tickCharWidth;
    const uint64_t align = y2 ? 5 : 6;
    if (labelLength > 0 && !centred) p.text(x, p.T, label, labelLength, align, p.labelFont);
    if (db) {
        // Below a shown label the unit moves down by the label's height and gap. With a centred or
        // blank label nothing stands at the top, so the unit starts at T.
        const double y = labelShown && !centred ? p.T + towards(p.T, p.B) * labelPart : p.T;
        p.text(x, y, "[dB]", 4, align, p.labelFont);
    }
}

// Step 6: axis labels centred beside their axes.
void drawCentredLabels(const Painter& p, bool xLabelAllowed) {
    if (!p.canWrite()) return;
    const ScaleRecord& s = p.s;
    const int64_t opt = s.options;
    int64_t length = 0;
    // xLabelAllowed is false when drawXAxis found no ticks, which suppresses the centred label
    // just as the early return there suppresses the one at the axis end.
    if (xLabelAllowed && s.centeredLabelHeight > 0 && (opt & kXLabels)) {
        const char* label = axisLabel(s, 0, &length);
        if (length > 0)
            p.text((p.L + p.R) / 2, p.B + (s.marginBottom + 0.15) * s.tickCharHeight, label,
                   length, 4, p.labelFont);
    }
    if (s.centeredLabelWidth > 0 && (opt & kYLabels)) {
        const double y = (p.T + p.B) / 2;
        // Both y labels use the left margin's width: the y label ends this far left of L, and the
        // y2 label begins this far right of R.
        const double dx = (s.marginLeft + 0.5) * s.tickCharWidth;
        const char* label = axisLabel(s, 1, &length);
        if (length > 0) p.text(p.L - dx, y, label, length, 2, p.labelFont);
        if (s.hasY2) {
            label = axisLabel(s, 2, &length);
            if (length > 0) p.text(p.R + dx, y, label, length, 1, p.labelFont);
        }
    }
}

// Step 7: the radius labels of a polar plot, along x or along y.
void drawPolarLabels(const Painter& p, const TickFormat* formats, double xlo, double xhi,
                     double ylo, double yhi) {
    if (!p.canWrite()) return;
    ScaleRecord& s = p.s;
    const int64_t opt = s.options;
    double fMin, sMin, fMaj, sMaj, fLab, sLab;
    // Labels go along x when the x range spans the origin and either reaches further than y or y
    // does not span it. For x from -2 to 2 and y from -1 to 1 they go along x; with equal ranges
    // around 0 the test fails and they go along y.
    if ((opt & kXLabels) && xlo * xhi < 0 && (xhi > yhi || ylo * yhi > 0)) {
        const double f = s.tickScaleX, ax = std::fabs(s.xFactor);
        // The range starts at 0, not at xlo, because a radius is never negative; only the positive
        // half is labelled. The label limit equals the end of the range, as no room is set aside
        // here.
        if (!computeTickSpacing(0, f * xhi, f * xhi, f * s.tickLayout[0] / ax,
                                f * 6 * s.labelCharWidth / ax, &fMin, &sMin, &fMaj, &sMaj, &fLab,
                                &sLab))
            return;
        const double y = p.B + 0.15 * s.labelCharHeight;
        const TickLabelForm form = chooseTickLabelForm(fLab, sLab, f * xhi, kXDigits);
        walkLinear(fLab, sLab, f * xhi, [&](double v) {
            const double x = pixelX(s, v / f);
            if (std::fabs(v) < 0.01 * sLab) v = 0;
            p.value(v, formatAt(formats, 0), form, x, y, 4);
        });
    } else if ((opt & kYLabels) && ylo * yhi < 0) {
        // Reached also when x labels are switched off. The pixels come from the y mapping, which
        // drawSubplotFrame selects before this call.
        const double f = s.tickScaleY, ay = std::fabs(s.yFactor);
        if (!computeTickSpacing(0, f * yhi, f * yhi, f * s.tickLayout[0] / ay,
                                f * 2 * std::fabs(s.labelCharHeight / s.yFactor), &fMin, &sMin,
                                &fMaj, &sMaj, &fLab, &sLab))
            return;
        const double x = p.L - 0.5 * s.labelCharWidth;
        const TickLabelForm form = chooseTickLabelForm(fLab, sLab, f * yhi, kYDigits);
        walkLinear(fLab, sLab, f * yhi, [&](double v) {
            const double y = pixelY(s, v / f);
            if (std::fabs(v) < 0.01 * sLab) v = 0;
            p.value(v, formatAt(formats, 1), form, x, y, 2);
        });
    }
}

// A device that draws nothing and keeps the width of the widest tick
// label of the y axes (the texts aligned right or left and centred on
// their tick), measured by the real device or, without a measure
// operation, as wide as the tick font's "0" a byte.
struct LabelWidths {
    // The real device and its context. While measuring, the address of this struct travels as the
    // context, so the functions below must swap it back before they call the device.
    const DeviceOps* device;
    intptr_t context;
    double charWidth;
    double widest;
};

LabelWidths& widthsOf(intptr_t context) { return *reinterpret_cast<LabelWidths*>(context); }

void noteLabel(double, double, const char* text, int64_t length, uint64_t align,
               const DeviceColor*, intptr_t context) {
    LabelWidths& w = widthsOf(context);
    // Axis labels and the "[dB]" unit come with codes 5 and 6 because they are also aligned at the
    // top; letting them through would widen the result beyond the tick labels.
    if (align != 1 && align != 2) return;
    double width = double(length) * std::fabs(w.charWidth);
    if (w.device->measureText) {
        // Cleared first, so a device that leaves the output alone counts as width 0 and not as the
        // estimate.
        width = 0;
        w.device->measureText(text, length, &width, nullptr, nullptr, nullptr, w.context);
    }
    if (width > w.widest) w.widest = width;
}

void forwardMeasure(const char* text, int64_t length, double* width, double* lineHeight,
                    double* descent, double* axisHeight, intptr_t context) {
    // The operation is called without a null test: widestYTickLabel installs this forwarder only
    // when the device has one. The same holds for forwardFont.
    const LabelWidths& w = widthsOf(context);
    w.device->measureText(text, length, width, lineHeight, descent, axisHeight, w.context);
}

void forwardFont(const char* name, double size, uint32_t style, const DeviceColor* color,
                 intptr_t context) {
    const LabelWidths& w = widthsOf(context);
    w.device->selectFont(name, size, style, color, w.context);
}

}  // namespace

double widestYTickLabel(ScaleRecord& scale, const FontStyle* tickFont, const FontStyle* labelFont,
                        const TickFormat* formats, double* scratch, int64_t scratchDoubles,
                        const DeviceOps* ops, intptr_t context) {
    // Zero means that there are no automatic y labels to make room for, or no way to draw them. It
    // is also the result when all y axes present have explicit ticks, or when the margin option is
    // off.
    if (!ops || !ops->drawText || scale.is3D || scale.polar) return 0;
    if (!(scale.options & kYTicks) || !(scale.options & kYLabels)) return 0;
    LabelWidths widths{ops, context, scale.tickCharWidth, 0};
    // The copy keeps the device's other properties, but its context will be the LabelWidths
    // address. An original operation left in place would receive that address as its own context,
    // so the ones below are replaced or cleared.
    DeviceOps measuring = *ops;
    measuring.clip = nullptr;
    measuring.unclip = nullptr;
    measuring.drawPolyline = nullptr;
    measuring.drawEllipse = nullptr;
    measuring.drawText = &noteLabel;
    measuring.measureText = ops->measureText ? &forwardMeasure : nullptr;
    measuring.selectFont = ops->selectFont ? &forwardFont : nullptr;
    measuring.drawFrameRect = nullptr;
    measuring.drawImage = nullptr;
    measuring.getDeviceScale = nullptr;
    YAxisBytes saved(scale);
    // Only fills the Painter's style reference; no line is drawn in this run.
    const DrawStyle none = builtinDrawStyle();
    // Takes the address of widths as the device context, so the Painter must not be used after
    // this function's locals are gone.
    const Painter p(scale, none, tickFont, labelFont, scratch, scratchDoubles, &measuring,
                    reinterpret_cast<intptr_t>(&widths));
    if (!hasExplicitYTicks(scale, false)) {
        saved.use(false);
        drawYAxis(p, formats, false);
    }
    if (scale.hasY2 && !hasExplicitYTicks(scale, true)) {
        saved.use(true);
        drawYAxis(p, formats, true);
    }
    return widths.widest;
}

void drawSubplotFrame(ScaleRecord& scale, const DrawStyle& lineStyle, const FontStyle* tickFont,
                      const FontStyle* labelFont, const TickFormat* formats, double* scratch,
                      int64_t scratchDoubles, const DeviceOps* ops, intptr_t context) {
    // A polyline operation is the minimum; without it even the labels are left out.
    if (!ops || !ops->drawPolyline || scale.is3D) return;
    YAxisBytes saved(scale);
    const Painter p(scale, lineStyle, tickFont, labelFont, scratch, scratchDoubles, ops, context);
    drawFrameLines(p);

    const int64_t opt = scale.options;
    double xlo, xhi, ylo, yhi;
    getVisibleXRange(scale, &xlo, &xhi);
    if (scale.polar) {
        // The radius labels use the first y axis, so it is selected before its range is read.
        // Polar plots return after their labels and get no ordinary ticks or centred labels.
        saved.use(false);
        getVisibleYRange(scale, &ylo, &yhi);
        drawPolarLabels(p, formats, xlo, xhi, ylo, yhi);
        return;
    }
    // Stays true when x ticks are switched off or explicit, so only a failed automatic spacing
    // hides the centred x label.
    bool xShown = true;
    if ((opt & kXTicks) && !(opt & kXExplicit)) xShown = drawXAxis(p, formats, xlo, xhi);
    // Ticks elements of one y axis leave the other's automatic ticks.
    if (opt & kYTicks) {
        if (!hasExplicitYTicks(scale, false)) {
            saved.use(false);
            drawYAxis(p, formats, false);
        }
        if (scale.hasY2 && !hasExplicitYTicks(scale, true)) {
            saved.use(true);
            drawYAxis(p, formats, true);
        }
    }
    // Reads no pixel mapping, only edges and margins, so it does not matter which y axis was
    // selected last.
    drawCentredLabels(p, xShown);
}

void drawExplicitTicks(ScaleRecord& scale, const DrawStyle& lineStyle, const FontStyle* tickFont,
                       const FontStyle* labelFont, int64_t axis, int64_t majorCount,
                       const double* majors, int64_t minorCount, const double* minors,
                       int64_t textLength, const char* text, double* scratch,
                       int64_t scratchDoubles, const DeviceOps* ops, intptr_t context) {
    if (!ops || !ops->drawPolyline || scale.is3D) return;
    if (axis < 0 || axis > 2) return;
    // A missing array or negative count becomes an empty list; the axis label and unit are still
    // drawn.
    if (!majors || majorCount < 0) majorCount = 0;
    if (!minors || minorCount < 0) minorCount = 0;
    YAxisBytes saved(scale);
    const Painter p(scale, lineStyle, tickFont, labelFont, scratch, scratchDoubles, ops, context);
    // Length 0 later stands for "ticks only", so the loop needs no further test of the text
    // pointer or of the device's text operation.
    if (!text || textLength < 0 || !p.canWrite()) textLength = 0;

    const bool vertical = axis != 0;
    // Axis 2 is y2 outright; axis 1 also means y2 when the record had that mapping selected on
    // entry. saved.mapping is read before use() switches the record.
    const bool y2 = axis == 2 || (axis == 1 && saved.mapping != 0);
    if (vertical) saved.use(y2);
    double lo, hi;
    if (vertical)
        getVisibleYRange(scale, &lo, &hi);
    else
        getVisibleXRange(scale, &lo, &hi);
    // The tick test below needs lo < hi, so a reversed range is put in order.
    if (lo > hi) {
        const double t = lo;
        lo = hi;
        hi = t;
    }
    const bool db = vertical && (scale.scaleFlags & (y2 ? kScaleDbY2 : kScaleDbY)) != 0;
    int64_t labelLength = 0;
    const char* label = axisLabel(scale, vertical ? (y2 ? 2 : 1) : 0, &labelLength);
    const bool labelShown = labelLength > 0 && !isSingleSpace(label, labelLength);
    const bool centred = vertical ? scale.centeredLabelWidth > 0 : scale.centeredLabelHeight > 0;

    // Room kept free for the axis label.
    double room = 0, labelPart = 0;
    if (p.canWrite() && ((labelLength > 0 && !centred) || db)) {
        if (!vertical) {
            // One character wider than the label itself, as a gap towards the nearest tick label.
            room = p.width(label, labelLength, labelFont) + scale.labelCharWidth;
        } else {
            labelPart = p.height(label, labelLength, labelFont) +
                        0.5 * std::fabs(scale.labelCharHeight);
            room = labelPart;
            if (db && labelShown) room += p.height("[dB]", 4, labelFont);
        }
    }
    const bool left = !scale.hasY2 || !y2, right = !scale.hasY2 || y2;
    auto tick = [&](double position, double length) -> double {
        // Both ends are excluded, and NaN fails the test as well. The NAN returned tells the loop
        // over the majors to leave out this position's text.
        if (!(position > lo && position < hi)) return NAN;
        if (!vertical) {
            const double px = pixelX(scale, position);
            if (std::isfinite(px)) p.xTick(px, length);
            return px;
        }
        const double py = pixelY(scale, position);
        if (std::isfinite(py)) p.yTick(py, length, left, right);
        return py;
    };
    for (int64_t k = 0; k < minorCount; ++k) tick(minors[k], scale.tickLayout[2]);

    const double halfChar = 0.5 * std::fabs(scale.labelCharHeight);
    int64_t cursor = 0;
    for (int64_t k = 0; k < majorCount; ++k) {
        const double at = tick(majors[k], scale.tickLayout[1]);
        // Placed after tick() so that the tick is drawn even without texts.
        if (textLength == 0) continue;
        // This position's line; after the last line the text starts again.
        if (cursor >= textLength) cursor = 0;
        int64_t end = cursor;
        while (end < textLength && text[end] != '\n') ++end;
        const char* line = text + cursor;
        const int64_t lineLength = end - cursor;
        // Skips the newline. The line is used up before the checks below, so a position outside
        // the range still consumes its text and later positions keep theirs. With "a\nb" and three
        // positions the cursor goes 0, 2, 4; 4 is past the length 3, so the third position gets
        // "a" again.
        cursor = end + 1;
        // An empty line leaves its position without a text but keeps its tick.
        if (lineLength == 0 || !std::isfinite(at)) continue;
        if (!vertical) {
            // at is the centre of the text. With R = 500 and room = 60, only texts centred left of
            // 380 are drawn.
            if (at < p.R - 2 * room)
                p.text(at, p.B + 0.15 * scale.labelCharHeight, line, lineLength, 4, tickFont);
        } else {
            // The text is centred on its tick, so half a character is added to the room. With y
            // downwards, T = 20, room = 30 and halfChar = 6, texts start at 56; with y upwards the
            // comparison turns round.
            const bool clear = ops->yAxisUp ? at <= p.T - room - halfChar
                                            : at >= p.T + room + halfChar;
            if (!clear) continue;
            if (y2)
                p.text(p.R + 0.5 * scale.labelCharWidth, at, line, lineLength, 1, tickFont);
            else
                p.text(p.L - 0.5 * scale.labelCharWidth, at, line, lineLength, 2, tickFont);
        }
    }

    // The axis label, and the unit of a decibel axis.
    if (!p.canWrite()) return;
    if (!vertical) {
        // Drawn after the ticks and independent of them, so an axis with an empty position list
        // still shows its label.
        if (labelLength > 0 && !centred)
            p.text(p.R, p.B + 0.15 * scale.labelCharHeight, label, labelLength, 6, labelFont);
        return;
    }
    const double x = y2 ? p.R + 0.5 * scale.labelCharWidth : p.L - 0.5 * scale.labelCharWidth;
    const uint64_t align = y2 ? 5 : 6;
    if (labelLength > 0 && !centred) p.text(x, p.T, label, labelLength, align, labelFont);
    if (db) {
        // The gap below the label is kept even when the label is centred.
        const double y = labelShown ? p.T + towards(p.T, p.B) * labelPart : p.T;
        p.text(x, y, "[dB]", 4, align, labelFont);
    }
}

}  // namespace orv
