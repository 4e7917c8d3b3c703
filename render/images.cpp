// Colour maps, images and pseudo-colour grids.

#include "render/images.h"

#include <cmath>
#include <cstring>

#include "render/markers.h"

namespace orv {

namespace {

// More output pixels than this along one axis is not an image any device
// can show; such an element draws nothing (and the index arithmetic below
// stays exact in doubles).
constexpr double kMaxOutputPixels = 1125899906842624.0;  // 2^50

// Splits 0 to 1 into 256 nearly equal steps; the factor just below 256 keeps a value just under 1
// at 255 or less before the cast. 0.5 gives 127.
uint8_t unitChannel(double v) {
    if (!(v > 0)) return 0;  // NaN too
    if (v >= 1) return 255;
    return uint8_t(std::floor(v * 255.9999));
}

// A whole number 0 <= v <= limit from a stored double (truncated).
bool storedCount(double v, double limit, int64_t* out) {
    // The negated comparisons refuse NaN as well, so the cast only sees values that fit, provided
    // limit itself fits in 64 bits. On failure the output keeps its old value.
    if (!(v >= 0) || !(v <= limit)) return false;
    *out = int64_t(v);
    return true;
}

// False means overflow, and the stored result is then wrapped and must not be used. The output may
// be one of the inputs' variables, because both inputs are passed by value.
bool mulCount(int64_t a, int64_t b, int64_t* out) { return !__builtin_mul_overflow(a, b, out); }
bool addCount(int64_t a, int64_t b, int64_t* out) { return !__builtin_add_overflow(a, b, out); }

// The device's pixel size along one axis: the answer of getDeviceScale when
// it is a whole number of units (1 otherwise: the image operation takes
// whole pixel sizes).
int64_t devicePixelSize(double scale) {
    // A scale of 2 gives 2, while 1.5, NaN, values below 1 and values above a million give 1.
    if (!(scale >= 1) || scale > 1e6 || scale != std::floor(scale)) return 1;
    return int64_t(scale);
}

// The output pixels of an image along one axis, on a coordinate that grows
// in reading order (left to right, top to bottom).
struct AxisSpan {
    double start = 0;    // edge of output pixel 0 after clipping
    int64_t total = 0;   // output pixels of the whole image (N or T)
    int64_t skipped = 0; // pixels cut at the start (s or r)
    int64_t count = 0;   // pixels kept
};

// start: the image's first edge, extent: its size (>= 0), both in units of
// the reading-order coordinate; pixel: the size of an output pixel; source:
// the source pixels along the axis; [clipLo, clipHi]: the plot's range.
bool layOutAxis(double start, double extent, int64_t pixel, int64_t source, bool wholePixelZoom,
                double clipLo, double clipHi, AxisSpan* out) {
    // Lays out one axis in the order size, zoom, clipping. The clipping must come last, because
    // the zoom changes both the start and the number of pixels.
    if (!std::isfinite(start) || !std::isfinite(extent) || !std::isfinite(clipLo) ||
        !std::isfinite(clipHi)) {
        return false;
    }
    if (start + extent <= clipLo || start >= clipHi) return false;  // wholly outside
    // A partial output pixel at the end is dropped, and an image smaller than one output pixel
    // isn't drawn.
    const double pixels = std::trunc(extent / double(pixel));
    if (!(pixels >= 1) || pixels > kMaxOutputPixels) return false;
    int64_t total = int64_t(pixels);
    // Enlarges by a whole factor only and centres the result in the requested extent: 100 source
    // pixels over 250 output pixels become 200, and the start moves by 25 pixels. A reduced image
    // keeps its size.
    if (wholePixelZoom && total > source) {
        const int64_t zoomed = source * (total / source);
        start += double(total - zoomed) * double(pixel) / 2;
        total = zoomed;
    }
    int64_t skipped = 0;
    if (start < clipLo) {
        // Rounding down keeps a pixel that the plot edge cuts through: 25 units outside with a
        // pixel size of 10 skips 2 pixels, so the image starts 5 units before the edge. The
        // comparison with total is made in doubles, ahead of the cast.
        const double s = std::floor((clipLo - start) / double(pixel));
        skipped = s >= double(total) ? total : int64_t(s);
    }
    int64_t end = total;
    const double imageEnd = start + double(total) * double(pixel);
    if (imageEnd > clipHi) {
        // Rounding up keeps the cut pixel at the far edge: from 0 with a pixel size of 10 and an
        // edge at 75, 8 pixels remain.
        const double e = std::ceil((clipHi - start) / double(pixel));
        if (e < double(total)) end = e <= double(skipped) ? skipped : int64_t(e);
    }
    // Can still happen after the first outside test, as dropping the partial pixel or centring the
    // zoom may move the image out of the range.
    if (end <= skipped) return false;
    out->start = start + double(skipped) * double(pixel);
    // total stays the unclipped size, since the sampling functions divide by it; clipping
    // therefore doesn't shift or stretch the picture.
    out->total = total;
    out->skipped = skipped;
    out->count = end - skipped;
    return true;
}

// Where output pixel o of an axis reads its source: index i0 and the weight
// f of the next source pixel (for nearest sampling f is 0).
struct SourcePos {
    int64_t index;
    double fraction;
};

// Scales the unclipped output index to the source: with 4 source and 8 output pixels, outputs 0
// and 1 read source 0 and output 5 reads source 2. The clamp guards against rounding up to source.
SourcePos nearestSource(int64_t o, const AxisSpan& a, int64_t source) {
    const double s = std::floor(double(o + a.skipped) * double(source) / double(a.total));
    const int64_t i = s >= double(source - 1) ? source - 1 : (s > 0 ? int64_t(s) : 0);
    return {i, 0.0};
}

// Bilinear and bicubic positions: (o + skip) (S - 1) / (N - 1); the last
// source pixel is reached as index S - 2 with weight 1. An axis with one
// source or one output pixel is sampled as the nearest mode does.
SourcePos interpolatedSource(int64_t o, const AxisSpan& a, int64_t source) {
    // Also keeps total - 1 below from being a zero divisor.
    if (source < 2 || a.total < 2) return nearestSource(o, a, source);
    // The first and last output pixels fall exactly on the first and last source pixels. With 3
    // source and 5 output pixels, output 1 gives index 0 with weight 0.5, and output 4 gives index
    // 1 with weight 1.
    const double u = double(o + a.skipped) * double(source - 1) / double(a.total - 1);
    double i = std::floor(u);
    double f = u - i;
    if (i >= double(source - 1)) {
        i = double(source - 2);
        f = 1;
    } else if (i < 0) {
        i = 0;
        f = 0;
    }
    return {int64_t(i), f};
}

// Catmull-Rom weights for the samples at -1, 0, 1 and 2 around a position d between samples 0 and
// 1. They add up to 1: d = 0 gives 0, 1, 0, 0 and d = 0.5 gives -0.0625, 0.5625, 0.5625, -0.0625.
// The negative weights can push a result beyond the sample range, which roundSample cuts off.
void cubicWeights(double d, double w[4]) {
    w[0] = ((1 - d / 2) * d - 0.5) * d;
    w[1] = (1.5 * d - 2.5) * d * d + 1;
    w[2] = ((2 - 1.5 * d) * d + 0.5) * d;
    w[3] = (d / 2 - 0.5) * d * d;
}

// Repeats the edge pixel for neighbours outside the image; count must be at least 1.
int64_t clampIndex(int64_t i, int64_t count) { return i < 0 ? 0 : (i >= count ? count - 1 : i); }

// The sample planes of one image.
struct SourceImage {
    // Borrowed pointers; with a one-plane image the other two may be null, so only plane 0 may be
    // sampled then.
    const uint8_t* planes[3];
    int64_t rows;
    int64_t columns;
    bool wide;  // 16-bit samples, low byte first

    int sample(int plane, int64_t row, int64_t column) const {
        // Samples are stored row after row without padding.
        const int64_t k = row * columns + column;
        const uint8_t* p = planes[plane];
        if (!wide) return p[k];
        // Putting the value together from bytes works for unaligned data and doesn't depend on the
        // machine's byte order.
        return int(p[2 * k]) | (int(p[2 * k + 1]) << 8);
    }
};

// Rounds halves up and keeps the result within 0 to maximum, which also makes it a valid index
// into the colour table.
int roundSample(double v, int maximum) {
    if (!(v > 0)) return 0;
    if (v >= maximum) return maximum;
    const int r = int(std::floor(v + 0.5));
    return r > maximum ? maximum : r;
}

}  // namespace

// The map is stored by column: n red values, then n green, then n blue. Without a map the value
// itself becomes a grey level. Alpha is 255 in both cases.
void lookupColormap(const double* map, int64_t n, double v, uint8_t out[4]) {
    out[3] = 255;
    if (!map || n <= 0) {
        const uint8_t g = unitChannel(v);
        out[0] = out[1] = out[2] = g;
        return;
    }
    // Row 0 also serves negative values and NaN, which fail both tests below.
    int64_t row = 0;
    if (v >= 1) {
        row = n - 1;
    } else if (v >= 0) {
        // Divides 0 to 1 into n equal parts: with 64 rows, 0.5 picks row 32. The comparison with n
        // - 1 keeps rounding from going past the last row.
        const double r = std::floor(double(n) * v);
        row = r >= double(n - 1) ? n - 1 : int64_t(r);
    }
    out[0] = unitChannel(map[row]);
    out[1] = unitChannel(map[n + row]);
    out[2] = unitChannel(map[2 * n + row]);
}

bool readColormapRecord(const double* record, const double** map, int64_t* rows) {
    *map = nullptr;
    *rows = 0;
    if (!record) return false;
    int64_t length = 0, n = 0;
    // record[3] counts the doubles that follow it, the row count at record[4] included.
    if (!storedCount(record[3], 9e15, &length) || length < 1) return false;
    // Three columns of n values must fit behind the row count: a length of 193 allows at most 64
    // rows.
    if (!storedCount(record[4], double(length - 1) / 3, &n)) return false;
    // The map points into the record, which must outlive its use. A record with 0 rows is valid
    // and returns true with a null map, so lookupColormap falls back to grey.
    if (n > 0) *map = record + 5;
    *rows = n;
    return true;
}

void drawImageElement(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                      int64_t rows, int64_t columns, bool is16Bit, bool threePlanes,
                      bool wholePixelZoom, int resampling, double x0, double y0, double width,
                      double height, const double* map, int64_t n, double* scratch,
                      int64_t scratchDoubles, const ScaleRecord& scale, const DeviceOps* ops,
                      intptr_t context) {
    // The image is resampled to the device's resolution in scratch and passed on in a single
    // drawImage call. Data runs from the mapped rectangle through layOutAxis for columns and rows,
    // then per output pixel through a source position and store into the output planes. If a step
    // fails, the function returns without drawing.
    if (!ops || !ops->drawImage || scale.is3D) return;
    if (!plane0 || (threePlanes && (!plane1 || !plane2)) || rows < 1 || columns < 1) return;
    int64_t sampleBytes = 0;
    // Ensures that the index arithmetic in SourceImage::sample can't overflow, for 16-bit samples
    // too. That the planes really hold rows * columns samples is up to the caller.
    if (!mulCount(rows, columns, &sampleBytes) || !mulCount(sampleBytes, 2, &sampleBytes)) return;

    // 1. The image rectangle in pixels: the origin mapped, the extents by the
    // scale factors (on a logarithmic axis as the mapping does: the far edge
    // mapped too).
    double px = 0, py = 0;
    mapToPixels(scale, &x0, &y0, nullptr, 1, &px, &py, nullptr);
    // The extents keep their sign here; a negative factor means that the image extends towards
    // smaller pixel coordinates.
    double pw = width * scale.xFactor;
    double ph = height * (scale.currentY2 ? scale.y2Factor : scale.yFactor);
    const bool logY = scale.currentY2 ? isLogY2(scale) : isLogY(scale);
    if (isLogX(scale) || logY) {
        const double xs[2] = {x0, x0 + width}, ys[2] = {y0, y0 + height};
        double mx[2], my[2];
        mapToPixels(scale, xs, ys, nullptr, 2, mx, my, nullptr);
        if (isLogX(scale)) pw = mx[1] - mx[0];
        if (logY) ph = my[1] - my[0];
    }
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(pw) || !std::isfinite(ph)) return;

    // 3. Device resolution.
    double sx = 1, sy = 1;
    if (ops->getDeviceScale) ops->getDeviceScale(&sx, &sy, context);
    const int64_t pixelX = devicePixelSize(sx);
    const int64_t pixelY = devicePixelSize(sy);

    // 2, 4, 5. Output columns and rows, whole-pixel zoom, clipping. Rows are
    // laid out on a coordinate that grows downwards on the page.
    const double* rect = scale.plotRect;
    for (int k = 0; k < 4; ++k) {
        if (!std::isfinite(rect[k])) return;
    }
    // When plotRect[2] is the larger y edge, y values are negated for the layout, so the same code
    // can lay out rows and columns. The sign is undone when the position is computed at the end.
    const bool down = !(rect[2] > rect[3]);
    auto pageDown = [down](double y) { return down ? y : -y; };
    AxisSpan ax, ay;
    // Passes the smaller edge as the start: px = 300 with pw = -100 starts at 200. Source column 0
    // stays at the left, so a reversed axis moves the image but doesn't mirror it.
    if (!layOutAxis(pw >= 0 ? px : px + pw, std::fabs(pw), pixelX, columns, wholePixelZoom,
                    std::fmin(rect[0], rect[1]), std::fmax(rect[0], rect[1]), &ax)) {
        return;
    }
    const double topDown = std::fmin(pageDown(py), pageDown(py + ph));
    const double clipTop = std::fmin(pageDown(rect[2]), pageDown(rect[3]));
    const double clipBottom = std::fmax(pageDown(rect[2]), pageDown(rect[3]));
    if (!layOutAxis(topDown, std::fabs(ph), pixelY, rows, wholePixelZoom, clipTop, clipBottom, &ay)) {
        return;
    }

    // 6. The output planes, rounded up to whole doubles, and the colour table
    // of a one-plane image with a map, in one check.
    const int64_t outColumns = ax.count, outRows = ay.count;
    // Tested in doubles before multiplying, because the product of the counts could exceed 64
    // bits.
    if (double(outColumns) * double(outRows) * 3 > 4e18) return;
    const int64_t planeBytes = outColumns * outRows;
    // Rounds up to a multiple of 8: three planes of 5 bytes take 16 bytes, and the colour table
    // starts behind them.
    const int64_t planesBytes = (3 * planeBytes + 7) / 8 * 8;
    const int64_t scratchBytes = scratch && scratchDoubles > 0 && scratchDoubles < INT64_MAX / 8
                                     ? scratchDoubles * 8
                                     : 0;
    if (planesBytes > scratchBytes) return;
    uint8_t* out = reinterpret_cast<uint8_t*>(scratch);
    uint8_t* outPlanes[3] = {out, out + planeBytes, out + 2 * planeBytes};
    const int64_t tableEntries = is16Bit ? 65536 : 256;
    uint8_t* table = nullptr;
    // The table takes 768 bytes for 8-bit and 196608 bytes for 16-bit samples. If it doesn't fit,
    // the image is still drawn, in grey.
    if (!threePlanes && map && n > 0 && 3 * tableEntries <= scratchBytes - planesBytes) {
        table = out + planesBytes;
        const double top = double(tableEntries - 1);
        for (int64_t k = 0; k < tableEntries; ++k) {
            uint8_t c[4];
            // Looks up each possible sample once, so the pixel loops need no floating-point colour
            // search. The largest sample gives 1 and thus the last map row.
            lookupColormap(map, n, double(k) / top, c);
            table[k] = c[0];
            table[tableEntries + k] = c[1];
            table[2 * tableEntries + k] = c[2];
        }
    }

    // 7. Resampling.
    const SourceImage src{{plane0, plane1, plane2}, rows, columns, is16Bit};
    const int maximum = is16Bit ? 65535 : 255;
    const int sourcePlanes = threePlanes ? 3 : 1;
    const int outputPlanes = threePlanes || table ? 3 : 1;
    // Writes one resampled value. With a table a single source plane fills all three output
    // planes; otherwise source and output planes correspond. Since the table is applied after
    // resampling, interpolation blends sample values rather than colours.
    auto store = [&](int plane, int64_t at, int value) {
        if (table) {
            outPlanes[0][at] = table[value];
            outPlanes[1][at] = table[tableEntries + value];
            outPlanes[2][at] = table[2 * tableEntries + value];
        } else {
            // 65535 / 257 is 255, so the full 16-bit range maps onto 0 to 255; 32768 gives 127.
            outPlanes[plane][at] = uint8_t(is16Bit ? value / 257 : value);
        }
    };
    // An unknown resampling value is treated as nearest.
    const int mode = resampling == kResampleBilinear || resampling == kResampleBicubic
                         ? resampling
                         : kResampleNearest;
    int64_t previousSourceRow = -1;
    for (int64_t r = 0; r < outRows; ++r) {
        const int64_t rowStart = r * outColumns;
        if (mode == kResampleNearest) {
            const int64_t sr = nearestSource(r, ay, rows).index;
            // Enlarged images repeat source rows, so the finished output row above is copied: with
            // 4 source and 8 output rows, each second row is a copy. The start value -1 matches no
            // row, so row 0 never reads before the plane. This depends on rows being produced in
            // order.
            if (sr == previousSourceRow) {
                for (int plane = 0; plane < outputPlanes; ++plane) {
                    std::memcpy(outPlanes[plane] + rowStart, outPlanes[plane] + rowStart - outColumns,
                                size_t(outColumns));
                }
                continue;
            }
            previousSourceRow = sr;
            for (int64_t c = 0; c < outColumns; ++c) {
                const int64_t sc = nearestSource(c, ax, columns).index;
                for (int plane = 0; plane < sourcePlanes; ++plane) {
                    store(plane, rowStart + c, src.sample(plane, sr, sc));
                }
            }
            continue;
        }
        const SourcePos sr = interpolatedSource(r, ay, rows);
        if (mode == kResampleBilinear) {
            // The clamp matters for an image with a single row, where index + 1 would lie outside;
            // the weight of that neighbour is 0 then.
            const int64_t r0 = clampIndex(sr.index, rows), r1 = clampIndex(sr.index + 1, rows);
            for (int64_t c = 0; c < outColumns; ++c) {
                const SourcePos sc = interpolatedSource(c, ax, columns);
                const int64_t c0 = clampIndex(sc.index, columns), c1 = clampIndex(sc.index + 1, columns);
                for (int plane = 0; plane < sourcePlanes; ++plane) {
                    // Blends along the two source rows first and then between them.
                    const double top = (1 - sc.fraction) * src.sample(plane, r0, c0) +
                                       sc.fraction * src.sample(plane, r0, c1);
                    const double bottom = (1 - sc.fraction) * src.sample(plane, r1, c0) +
                                          sc.fraction * src.sample(plane, r1, c1);
                    const double v = (1 - sr.fraction) * top + sr.fraction * bottom;
                    store(plane, rowStart + c, roundSample(v, maximum));
                }
            }
            continue;
        }
        double wr[4];
        // The row weights and row indices are the same for the whole output row, so they are
        // computed outside the column loop.
        cubicWeights(sr.fraction, wr);
        int64_t rr[4];
        // Takes the rows from index - 1 to index + 2; at the borders the edge row is repeated, so
        // the weights still add up to 1.
        for (int k = 0; k < 4; ++k) rr[k] = clampIndex(sr.index - 1 + k, rows);
        for (int64_t c = 0; c < outColumns; ++c) {
            const SourcePos sc = interpolatedSource(c, ax, columns);
            double wc[4];
            cubicWeights(sc.fraction, wc);
            int64_t cc[4];
            for (int k = 0; k < 4; ++k) cc[k] = clampIndex(sc.index - 1 + k, columns);
            for (int plane = 0; plane < sourcePlanes; ++plane) {
                double v = 0;
                // Sums 16 samples: each source row is weighted along the columns, then the four
                // results along the rows.
                for (int i = 0; i < 4; ++i) {
                    double line = 0;
                    for (int j = 0; j < 4; ++j) line += wc[j] * src.sample(plane, rr[i], cc[j]);
                    v += wr[i] * line;
                }
                store(plane, rowStart + c, roundSample(v, maximum));
            }
        }
    }

    // 8. Position: the top edge on a whole device pixel (a coordinate just
    // below a whole number counts as that number); the left edge moved by
    // the skipped columns.
    double top = down ? ay.start : -ay.start;
    // Rounds down to a multiple of the pixel size: 101.5 with a size of 2 gives 100, while
    // 99.999999 with a size of 1 gives 100 thanks to the small addition.
    top = std::floor((top + 2e-6) / double(pixelY)) * double(pixelY);
    // The device gets the smallest y coordinate of the image, which is its top edge when y grows
    // downwards and its bottom edge otherwise.
    const double y = down ? top : top - double(outRows) * double(pixelY);

    // 9. A grey image without a table goes as one plane.
    const bool grey = !threePlanes && !table;
    ops->drawImage(ax.start, y, outColumns, outRows, pixelX, pixelY, outPlanes[0],
                   grey ? nullptr : outPlanes[1], grey ? nullptr : outPlanes[2], context);
}

void drawImageRecord(const double* record, const double* map, int64_t n, double* scratch,
                     int64_t scratchDoubles, const ScaleRecord& scale, const DeviceOps* ops,
                     intptr_t context) {
    if (!record || !ops || !ops->drawImage) return;
    // Record type 11 holds 16-bit samples; other types are read as 8-bit.
    const bool wide = record[0] == 11;
    int64_t length = 0, rows = 0, columns = 0, flags = 0;
    // The length counts doubles from record[4] on. Seven of them are flags, rows, columns, x, y,
    // width and height, so they must be present before p is read.
    if (!storedCount(record[3], 9e15, &length) || length < 7) return;
    const double* p = record + 4;
    if (!storedCount(p[0], 1e9, &flags)) return;
    if (!storedCount(p[1], 9e15, &rows) || !storedCount(p[2], 9e15, &columns)) return;
    if (rows < 1 || columns < 1) return;
    const bool three = (flags & kImageThreePlanes) != 0;
    int64_t planeBytes = 0, allBytes = 0;
    // planeBytes becomes the byte size of one plane, allBytes that of the whole image; an overflow
    // refuses the record.
    if (!mulCount(rows, columns, &planeBytes) || !mulCount(planeBytes, wide ? 2 : 1, &planeBytes) ||
        !mulCount(planeBytes, three ? 3 : 1, &allBytes)) {
        return;
    }
    // The samples are packed bytes behind the seven header values. A length of at most 9e15 keeps
    // the multiplication by 8 within range.
    if (allBytes > (length - 7) * 8) return;
    const uint8_t* plane0 = reinterpret_cast<const uint8_t*>(p + 7);
    // The planes follow each other directly, without padding to whole doubles.
    const uint8_t* plane1 = three ? plane0 + planeBytes : nullptr;
    const uint8_t* plane2 = three ? plane0 + 2 * planeBytes : nullptr;
    drawImageElement(plane0, plane1, plane2, rows, columns, wide, three,
                     (flags & kImageWholePixelZoom) != 0, int((flags & kImageResamplingMask) >> 2),
                     p[3], p[4], p[5], p[6], map, n, scratch, scratchDoubles, scale, ops, context);
}

// ---------------------------------------------------------------------------
// Pseudo-colour grids

namespace {

// Draws the points in runs of finite points (a run needs two points unless
// the style has a marker).
void drawFiniteRuns(const double* xs, const double* ys, int64_t n, const DrawStyle& style,
                    const DeviceOps* ops, intptr_t context) {
    // A lone point makes no line but can carry a marker.
    const int64_t shortest = style.marker != 0 ? 1 : 2;
    int64_t start = 0;
    // Runs one step past the end to close the last run; i < n is tested first, so nothing is read
    // there. Finite points 0 to 2, NaN at 3 and a finite point 4 give runs of 3 and 1 points, the
    // second drawn only with a marker.
    for (int64_t i = 0; i <= n; ++i) {
        if (i < n && std::isfinite(xs[i]) && std::isfinite(ys[i])) continue;
        if (i - start >= shortest) drawMarkers(xs + start, ys + start, i - start, style, ops, context);
        start = i + 1;
    }
}

uint8_t greyOfCell(double v) {
    if (!(v > 0)) return 0;  // NaN too
    // 1 gives 255 and 0.5 gives 127.
    const double g = std::trunc(v * 255.49);
    return g >= 255 ? 255 : uint8_t(g);
}

}  // namespace

void drawPseudoColorRecord(const double* record, const double* map, int64_t nMap, double* scratch,
                           int64_t scratchDoubles, const ScaleRecord& scale, const DeviceOps* ops,
                           intptr_t context) {
    // Maps the grid coordinates to pixels in scratch, then draws filled cells, grid lines and
    // markers in that order, so that later parts lie on top. The record holds its style first,
    // then flags and the size of m rows by n columns, followed by the x, y and colour values.
    if (!record || !ops || !ops->drawPolyline || scale.is3D) return;
    int64_t length = 0, flags = 0, m = 0, n = 0;
    if (!storedCount(record[3], 9e15, &length) || length < 7) return;
    const double* p = record + 4;
    if (!storedCount(p[4], 1e9, &flags)) return;
    if (!storedCount(p[5], 9e15, &m) || !storedCount(p[6], 9e15, &n) || m < 1 || n < 1) return;
    // For x, bit 2 means a full matrix of m * n values and bit 1 a vector of n; with neither, the
    // columns are numbered from 1. Bits 8 and 4 do the same for y, with a vector of m.
    const bool xMatrix = (flags & 2) != 0, xGiven = (flags & 3) != 0;
    const bool yMatrix = (flags & 8) != 0, yGiven = (flags & 12) != 0;
    int64_t cells = 0;
    if (!mulCount(m, n, &cells)) return;
    // Mapped and stored counts differ when coordinates are absent: they take no space in the
    // record but still need room in scratch.
    const int64_t xMapped = xMatrix ? cells : n;
    const int64_t yMapped = yMatrix ? cells : m;
    const int64_t xStored = xGiven ? xMapped : 0;
    const int64_t yStored = yGiven ? yMapped : 0;
    int64_t need = 0;
    // The seven header values, the coordinates and the m * n colours must all fit in the record's
    // length.
    if (!addCount(7, xStored, &need) || !addCount(need, yStored, &need) ||
        !addCount(need, cells, &need) || need > length) {
        return;
    }
    int64_t room = 0;
    if (!scratch || !addCount(xMapped, yMapped, &room) || room > scratchDoubles) return;
    const double* xs = p + 7;
    const double* ys = xs + xStored;
    const double* c = ys + yStored;
    double* X = scratch;
    double* Y = scratch + xMapped;
    if (xGiven) {
        mapToPixels(scale, xs, nullptr, nullptr, xMapped, X, nullptr, nullptr);
    } else {
        for (int64_t i = 0; i < n; ++i) X[i] = double(i + 1);
        // Mapped in place: the generated column numbers are replaced by their pixel positions.
        mapToPixels(scale, X, nullptr, nullptr, n, X, nullptr, nullptr);
    }
    if (yGiven) {
        mapToPixels(scale, nullptr, ys, nullptr, yMapped, nullptr, Y, nullptr);
    } else {
        for (int64_t j = 0; j < m; ++j) Y[j] = double(j + 1);
        mapToPixels(scale, nullptr, Y, nullptr, m, nullptr, Y, nullptr);
    }
    // gx and gy give the pixel position of row j, column i however the coordinates are stored;
    // matrices are stored row after row.
    auto gx = [&](int64_t j, int64_t i) { return xMatrix ? X[j * n + i] : X[i]; };
    auto gy = [&](int64_t j, int64_t i) { return yMatrix ? Y[j * n + i] : Y[j]; };

    // The cells, filled without outline.
    DrawStyle fill{};
    fill.lineStyle = ' ';
    fill.styleFlags = kStyleFill;
    // Each cell lies between four neighbouring grid points, so m by n points give (m - 1) * (n -
    // 1) cells, and a single row or column gives none.
    for (int64_t j = 1; j < m; ++j) {
        for (int64_t i = 1; i < n; ++i) {
            // The corners are listed around the cell, not row by row, as the outline would
            // otherwise cross itself. The fifth point repeats the first once the corners are known
            // to be finite.
            double qx[5] = {gx(j - 1, i - 1), gx(j - 1, i), gx(j, i), gx(j, i - 1), 0};
            double qy[5] = {gy(j - 1, i - 1), gy(j - 1, i), gy(j, i), gy(j, i - 1), 0};
            bool finite = true;
            for (int k = 0; k < 4; ++k) finite = finite && std::isfinite(qx[k]) && std::isfinite(qy[k]);
            if (!finite) continue;
            qx[4] = qx[0];
            qy[4] = qy[0];
            // The cell's colour comes from the mean of its corners: 0.2, 0.4, 0.6 and 0.8 give
            // 0.5. If one is NaN the mean is too, and the cell takes the first map row or black.
            const double v =
                (c[(j - 1) * n + i - 1] + c[(j - 1) * n + i] + c[j * n + i - 1] + c[j * n + i]) / 4;
            uint8_t rgba[4];
            if (map && nMap > 0) {
                lookupColormap(map, nMap, v, rgba);
            } else {
                rgba[0] = rgba[1] = rgba[2] = greyOfCell(v);
                rgba[3] = 255;
            }
            const Color colour = makeColor(rgba[0], rgba[1], rgba[2], rgba[3]);
            fill.lineColor = colour;
            fill.fillColor = colour;
            ops->drawPolyline(qx, qy, 5, &fill, context);
        }
    }

    DrawStyle style;
    readElementStyle(p, 0, true, nullptr, &style);
    // Keeps the fill, arrow and stem bits of the record's style from being applied to the grid
    // lines and markers.
    style.styleFlags &= uint8_t(~(kStyleFill | kStyleArrowStart | kStyleArrowEnd | kStyleStems));

    // Grid lines: rows, then columns.
    if (uint8_t(style.lineStyle) > 32) {
        DrawStyle line = style;
        // The markers have their own pass below; leaving them on here would draw them with the row
        // lines and again with the column lines.
        line.marker = 0;
        for (int64_t j = 0; j < m; ++j) {
            if (yMatrix) {
                drawFiniteRuns(xMatrix ? X + j * n : X, Y + j * n, n, line, ops, context);
                continue;
            }
            // With one y per row, the row is a straight horizontal line, so two points from the
            // smallest to the largest finite x are enough. Without a finite x, lo stays above hi
            // and the row is skipped.
            double lo = INFINITY, hi = -INFINITY;
            for (int64_t i = 0; i < n; ++i) {
                const double x = gx(j, i);
                if (!std::isfinite(x)) continue;
                lo = std::fmin(lo, x);
                hi = std::fmax(hi, x);
            }
            if (lo > hi || !std::isfinite(Y[j])) continue;
            const double lx[2] = {lo, hi}, ly[2] = {Y[j], Y[j]};
            drawMarkers(lx, ly, 2, line, ops, context);
        }
        int64_t columnRoom = 0;
        // Columns of an x matrix aren't contiguous, so each is gathered behind the mapped
        // coordinates, which takes 2 * m more doubles. Without that room the column lines are left
        // out while the rows are still drawn.
        const bool columnsFit = !xMatrix || (mulCount(m, 2, &columnRoom) &&
                                             addCount(room, columnRoom, &columnRoom) &&
                                             columnRoom <= scratchDoubles);
        for (int64_t i = 0; columnsFit && i < n; ++i) {
            if (xMatrix) {
                double* cx = scratch + room;
                double* cy = cx + m;
                for (int64_t j = 0; j < m; ++j) {
                    cx[j] = X[j * n + i];
                    cy[j] = gy(j, i);
                }
                drawFiniteRuns(cx, cy, m, line, ops, context);
                continue;
            }
            // With one x per column, the column is a vertical line between its smallest and
            // largest finite y.
            double lo = INFINITY, hi = -INFINITY;
            for (int64_t j = 0; j < m; ++j) {
                const double y = gy(j, i);
                if (!std::isfinite(y)) continue;
                lo = std::fmin(lo, y);
                hi = std::fmax(hi, y);
            }
            if (lo > hi || !std::isfinite(X[i])) continue;
            const double lx[2] = {X[i], X[i]}, ly[2] = {lo, hi};
            drawMarkers(lx, ly, 2, line, ops, context);
        }
    }

    // Markers at the grid points: all at once, per row or per point, as
    // the coordinates are stored.
    if (style.marker != 0) {
        DrawStyle marks = style;
        // No line is drawn between the points, so runs may pass from the end of one row to the
        // start of the next.
        marks.lineStyle = ' ';
        if (xMatrix && yMatrix) {
            drawFiniteRuns(X, Y, cells, marks, ops, context);
        } else if (yMatrix) {
            for (int64_t j = 0; j < m; ++j) drawFiniteRuns(X, Y + j * n, n, marks, ops, context);
        } else {
            // With a y vector there is no stored array pairing x and y for each point, so the
            // points are passed one by one.
            for (int64_t j = 0; j < m; ++j) {
                for (int64_t i = 0; i < n; ++i) {
                    const double x = gx(j, i), y = gy(j, i);
                    drawFiniteRuns(&x, &y, 1, marks, ops, context);
                }
            }
        }
    }
}

}  // namespace orv
