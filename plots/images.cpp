// image, pcolor and colormap: kinds 10 and 11 (bitmaps of 8-bit or 16-bit
// samples over a data rectangle), kind 12 (a pseudocolour grid) and kind 13
// (the colour map of a subplot's segment of the plot list).

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "figures/plot_memory.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"
#include "plots/raster_controls.h"

namespace orv {

// ---------------------------------------------------------------------------
// Helpers shared by the files of this table

void packPlotBytes(double* out, const uint8_t* bytes, int64_t count) {
    // Eight bytes go into each word by way of a zeroed buffer, so a short last word ends in zero
    // bytes. With 10 bytes, the second word takes n = 2 of them and six zeros, and nothing is read
    // past the input.
    const int64_t words = packedWords(count);
    for (int64_t w = 0; w < words; ++w) {
        uint8_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        const int64_t n = count - 8 * w < 8 ? count - 8 * w : 8;
        std::memcpy(b, bytes + 8 * w, size_t(n));
        std::memcpy(&out[w], b, 8);
    }
}

// For use once the subplot start is in the list, so only the words asked for are counted. An end
// equal to the capacity is already refused, which keeps at least one word free.
int checkWordsAfterStart(const PlotFrame& f, int64_t words) {
    int64_t end = 0;
    if (words < 0 || !plotWordsAdd(*f.position, words, &end)) return kOvPlotOverflow;
    if (end >= f.capacity) return plotSpaceOverflow(end);
    return 0;
}

// Values outside 0 to 1 wrap around instead of being clamped. 1.0 gives 255 and 0.5 gives 127, but
// 1.1 gives 281 and so 25, while -0.1 gives -25 and so 231. NaN and infinities become 0.
uint8_t imageSampleByte(double v) {
    if (!std::isfinite(v)) return 0;
    const double p = std::trunc(v * 255.9);
    if (!std::isfinite(p)) return 0;  // beyond the doubles: a multiple of 256
    double r = std::fmod(p, 256.0);   // exact; the sign of p
    if (r < 0) r += 256.0;
    return uint8_t(r);
}

namespace {

// Words ahead of the samples: flags, rows, columns, left, bottom, width and height.
constexpr int64_t kImageFixedWords = 7;

// One image argument read from the stack (valid until the stack changes).
struct ImagePlane {
    // Tells which pointer is in use: d for kDouble, s for kSingle, raw for the other kinds. The
    // pointers refer to stack data that the plane does not own.
    enum Kind { kDouble, kSingle, kUnsigned8, kUnsigned16, kLogical } kind;
    int64_t ndims = 0;
    int64_t dims[3] = {0, 0, 0};  // copied: a plain matrix's dims are scratch
    int64_t count = 0;
    const double* d = nullptr;
    const float* s = nullptr;
    const void* raw = nullptr;
};

int readImagePlaneData(zem::EngineContext* ctx, int64_t depth, ImagePlane* out,
                       const int64_t** dimsOut);

int readImagePlane(zem::EngineContext* ctx, int64_t depth, ImagePlane* out) {
    const int64_t* dims = nullptr;
    if (int rc = readImagePlaneData(ctx, depth, out, &dims)) return rc;
    // Copied at once, since reading the next plane may overwrite the scratch dimensions. Missing
    // dimensions count as 1.
    for (int64_t i = 0; i < 3; ++i) out->dims[i] = i < out->ndims ? dims[i] : 1;
    return 0;
}

// Tries double, then single, then integer data. Text and logicals are kept away from the double
// reader so that text is refused and a logical reaches its own kind below.
int readImagePlaneData(zem::EngineContext* ctx, int64_t depth, ImagePlane* out,
                       const int64_t** dimsOut) {
    double* re = nullptr;
    double* im = nullptr;
    if (!zem::isChar(ctx, depth) && !zem::isLogical(ctx, depth) &&
        zem::getDoubleArray(ctx, depth, &out->ndims, dimsOut, &out->count, &re, &im) == 0) {
        out->kind = ImagePlane::kDouble;
        out->d = re;  // a complex image uses its real parts
        return 0;
    }
    float* fre = nullptr;
    float* fim = nullptr;
    if (zem::getSingleArray(ctx, depth, &out->ndims, dimsOut, &out->count, &fre, &fim) == 0) {
        out->kind = ImagePlane::kSingle;
        out->s = fre;
        return 0;
    }
    int64_t width = 0;
    uint8_t isUnsigned = 0;
    void* data = nullptr;
    if (zem::isChar(ctx, depth) ||
        zem::getIntegerArray(ctx, depth, &out->ndims, dimsOut, &out->count, &width, &isUnsigned,
                             &data) != 0) {
        return zem::kErrWrongType;
    }
    out->raw = data;
    // Tested before the width, because a logical is stored through the integer reader but is drawn
    // as black or white, not as its raw value. Signed integers and those wider than two bytes are
    // refused.
    if (zem::isLogical(ctx, depth)) {
        out->kind = ImagePlane::kLogical;
    } else if (isUnsigned && width == 1) {
        out->kind = ImagePlane::kUnsigned8;
    } else if (isUnsigned && width == 2) {
        out->kind = ImagePlane::kUnsigned16;
    } else {
        return zem::kErrWrongType;
    }
    return 0;
}

// Sample i of a plane as bytes: one byte, or two (the 16-bit value, low
// byte first) for kind 11.
void writeSamples(const ImagePlane& p, int64_t count, uint8_t* out) {
    // The output must hold count bytes, or twice that for 16-bit planes. The caller checks that
    // the planes of one image have the same kind, so the sample size cannot change midway.
    for (int64_t i = 0; i < count; ++i) {
        switch (p.kind) {
            case ImagePlane::kDouble: out[i] = imageSampleByte(p.d[i]); break;
            case ImagePlane::kSingle: out[i] = imageSampleByte(double(p.s[i])); break;
            case ImagePlane::kUnsigned8: out[i] = static_cast<const uint8_t*>(p.raw)[i]; break;
            case ImagePlane::kLogical:
                out[i] = static_cast<const uint8_t*>(p.raw)[i] != 0 ? 255 : 0;
                break;
            case ImagePlane::kUnsigned16: {
                uint16_t v = 0;
                std::memcpy(&v, static_cast<const uint8_t*>(p.raw) + 2 * i, 2);
                // Split by arithmetic, so the byte order in the list does not depend on the
                // machine: 0x1234 is stored as 0x34, 0x12.
                out[2 * i] = uint8_t(v & 0xFF);
                out[2 * i + 1] = uint8_t(v >> 8);
                break;
            }
        }
    }
}

int64_t planeRows(const ImagePlane& p) { return p.ndims >= 1 ? p.dims[0] : 0; }
int64_t planeColumns(const ImagePlane& p) { return p.ndims >= 2 ? p.dims[1] : 1; }

// Peels optional arguments off the top of the stack, id first, then type, then rectangle, until
// one array or three planes remain. Those stay on the stack until the samples are written, because
// the planes point into them.
int imageBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    double id = -1;
    bool named = false;
    if (int rc = takeNamedPlotId(ctx, &nargin, &id, &named)) return rc;
    if (int rc = refuseNamedArguments(ctx, nargin)) return rc;
    // Trailing type [and id].
    int64_t flags = 0;
    bool hasType = false;
    // Text just below the top means that the top value is the id. It overrides an id given by
    // name.
    if (nargin >= 3 && zem::isChar(ctx, 1)) {
        double positional = -1;
        if (int rc = zem::popRealScalar(ctx, &positional)) return rc;
        id = positional;
        --nargin;
        hasType = true;
    } else if (nargin >= 1 && zem::isChar(ctx, 0)) {
        hasType = true;
    }
    if (hasType) {
        char text[8] = {};
        int64_t length = 0;
        // The type is judged by its first character alone. Text that the small buffer cannot take
        // is read in place instead, and only that character is kept.
        if (zem::getByteString(ctx, 0, text, sizeof text, &length) != 0) {
            const char* p = nullptr;
            if (int rc = zem::getByteStringInPlace(ctx, 0, &p, &length)) return rc;
            text[0] = length > 0 ? p[0] : '\0';
        }
        if (length > 0) {
            // '1' sets flags to 4, '3' to 12 and 'e' to 2; other or empty text leaves them at 0.
            if (text[0] == '1') flags |= 1 << 2;
            else if (text[0] == '3') flags |= 3 << 2;
            else if (text[0] == 'e') flags |= 0x2;
        }
        zem::popValue(ctx);
        --nargin;
    }
    // The rectangle [x0 x1 y0 y1].
    double rect[4] = {0, 0, 0, 0};
    bool hasRect = false;
    // With type and id gone, an even count can only mean that a rectangle follows the image: one
    // array plus rectangle, or three planes plus rectangle.
    if (nargin == 2 || nargin == 4) {
        int64_t r = 0, c = 0;
        double* re = nullptr;
        double* im = nullptr;
        if (zem::isChar(ctx, 0) || zem::isLogical(ctx, 0) ||
            zem::getDoubleMatrix(ctx, 0, &r, &c, &re, &im) != 0 || im != nullptr) {
            return zem::kErrWrongType;
        }
        // Only the element count matters, so a row, a column or a 2 by 2 matrix will do. The
        // values are copied before the pop below invalidates them.
        if (r * c != 4) return zem::kErrBadSize;
        std::memcpy(rect, re, sizeof rect);
        hasRect = true;
        zem::popValue(ctx);
        --nargin;
    }
    if (nargin != 1 && nargin != 3) return zem::kErrTooManyArgin;
    ImagePlane planes[3];
    int64_t planeCount = 0, m = 0, c = 0;
    if (nargin == 1) {
        if (int rc = readImagePlane(ctx, 0, &planes[0])) return rc;
        const ImagePlane& a = planes[0];
        // A matrix is one plane; a three-dimensional array must have exactly three layers, which
        // lie one after the other in the same data.
        if (a.ndims == 2) {
            planeCount = 1;
        } else if (a.ndims == 3 && a.dims[2] == 3) {
            planeCount = 3;
        } else {
            return zem::kErrBadSize;
        }
        m = planeRows(a);
        c = planeColumns(a);
    } else {
        for (int64_t i = 0; i < 3; ++i) {
            // The first plane is the deepest argument, hence depth 2 - i.
            if (int rc = readImagePlane(ctx, 2 - i, &planes[i])) return rc;
        }
        for (int64_t i = 1; i < 3; ++i) {
            // The record has a single sample width, taken from the first plane, so mixed kinds
            // could not be stored.
            if (planes[i].kind != planes[0].kind) return zem::kErrWrongType;
        }
        for (int64_t i = 0; i < 3; ++i) {
            if (planes[i].ndims != 2 || planes[i].dims[0] != planes[0].dims[0] ||
                planes[i].dims[1] != planes[0].dims[1]) {
                return zem::kErrIncompSize;
            }
        }
        planeCount = 3;
        m = planeRows(planes[0]);
        c = planeColumns(planes[0]);
    }
    const bool wide = planes[0].kind == ImagePlane::kUnsigned16;
    const int64_t bytesPerSample = wide ? 2 : 1;
    int64_t samples = 0, bytes = 0;
    // Sizes are multiplied with overflow checks before anything is appended, so the plain products
    // further down cannot overflow. A 2 by 3 colour image of doubles has 18 samples and as many
    // bytes, which fill 3 words and make a payload of 10.
    if (!plotWordsMul(m, c, &samples) || !plotWordsMul(samples, planeCount, &samples) ||
        !plotWordsMul(samples, bytesPerSample, &bytes)) {
        return kOvPlotOverflow;
    }
    const int64_t payload = kImageFixedWords + packedWords(bytes);
    // The record and, on an empty list, the subplot start before it.
    if (int rc = checkPlotSpace(f, kPlotHeaderWords + payload)) return rc;
    if (int rc = startPlotList(f)) return rc;
    if (planeCount == 3) flags |= 0x1;
    // Without a rectangle a pixel is one unit wide and high, with the corner at the origin.
    if (!hasRect) {
        rect[0] = 0;
        rect[1] = double(c);
        rect[2] = 0;
        rect[3] = double(m);
    }
    double* p = appendPlotRecord(f, wide ? kPlotKindImage16 : kPlotKindImage8, id, 0, payload);
    p[0] = double(flags);
    p[1] = double(m);
    p[2] = double(c);
    // The argument order is x0 x1 y0 y1, but the record holds the corner followed by the extents:
    // [1 3 2 6] is stored as 1, 2, 2, 4.
    p[3] = rect[0];
    p[4] = rect[2];
    p[5] = rect[1] - rect[0];
    p[6] = rect[3] - rect[2];
    // Samples straight into the payload, plane after plane: zero the words
    // first, then copy the bytes of each plane.
    double* out = p + kImageFixedWords;
    // The samples need not fill the last word, and its remaining bytes would otherwise keep
    // whatever the list held there before.
    std::memset(out, 0, sizeof(double) * size_t(packedWords(bytes)));
    uint8_t* byteOut = reinterpret_cast<uint8_t*>(out);
    const int64_t planeSamples = m * c;
    // nargin is 1 here only for the single array, whose layers are contiguous and can be written
    // in one go.
    if (nargin == 1) {
        writeSamples(planes[0], planeSamples * planeCount, byteOut);
    } else {
        for (int64_t i = 0; i < 3; ++i) {
            // Plane i starts after i whole planes of bytes. For 2 by 3 planes of 16-bit samples
            // the starts are 0, 12 and 24.
            writeSamples(planes[i], planeSamples, byteOut + i * planeSamples * bytesPerSample);
        }
    }
    const double xs[2] = {rect[0], rect[1]};
    const double ys[2] = {rect[2], rect[3]};
    // Two opposite corners are enough to make the axis limits cover the whole image.
    extendLimitsFromData(f.record->scale, xs, ys, nullptr, 2);
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

// ---------------------------------------------------------------------------
// pcolor

struct RealMatrix {
    // A view of a matrix on the stack, usable only while that value stays there. Left empty, it
    // has a count of 0.
    int64_t rows = 0, columns = 0;
    const double* re = nullptr;
    int64_t count() const { return rows * columns; }
};

int readRealMatrix(zem::EngineContext* ctx, int64_t depth, RealMatrix* out) {
    double* re = nullptr;
    double* im = nullptr;
    // Imaginary parts are dropped without an error, whereas text and logicals are refused.
    if (zem::isChar(ctx, depth) || zem::isLogical(ctx, depth) ||
        zem::getDoubleMatrix(ctx, depth, &out->rows, &out->columns, &re, &im) != 0) {
        return zem::kErrWrongType;
    }
    out->re = re;
    return 0;
}

// Accepts C alone or X, Y, C, each optionally followed by a style and then an id. The matrices are
// used in place and dropped last.
int pcolorBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, "$R*")) return rc;
    double id = -1;
    bool named = false;
    if (int rc = takeNamedPlotId(ctx, &nargin, &id, &named)) return rc;
    // Style values and property pairs; no pairs: the empty structure goes again.
    if (int rc = splitTrailingStyles(ctx, &nargin, 0)) return rc;
    if (int rc = refuseNamedArguments(ctx, nargin)) return rc;
    // Depth of argument i (from 0) among nargin.
    auto depthOf = [&](int64_t i) { return nargin - 1 - i; };
    // The second argument decides: if it is a property, only C was given. So C, style, id is not
    // mistaken for X, Y, C although both have three arguments.
    const bool alone = nargin == 1 || (nargin >= 2 && isPropertyArgument(ctx, depthOf(1)));
    const int64_t dataCount = alone ? 1 : 3;
    if (!alone && nargin < 3) return zem::kErrTooFewArgin;
    if (nargin > dataCount + 2) return zem::kErrTooManyArgin;
    const bool hasStyle = nargin > dataCount;
    // An id is recognised only behind a style, as the second value after the data. depthOf reads
    // nargin by reference, so it stays right after this pop.
    if (nargin == dataCount + 2) {
        if (int rc = zem::getRealScalar(ctx, 0, &id)) return rc;
        zem::popValue(ctx);
        --nargin;
    }
    DrawStyle style{};
    style.styleFlags = kStyleDefaultColor;
    style.lineColor = 0xFF000000u;
    style.fillColor = 0xFF000000u;
    if (hasStyle) {
        DrawStyle* styles = nullptr;
        int64_t count = 0;
        if (int rc = readDrawStyles(ctx, 0, nullptr, &styles, &count)) return rc;
        style = styles[0];
    }
    RealMatrix x, y, cm;
    if (int rc = readRealMatrix(ctx, depthOf(dataCount - 1), &cm)) return rc;
    const int64_t m = cm.rows, c = cm.columns;
    int64_t coordFlags = 0;
    if (!alone) {
        if (int rc = readRealMatrix(ctx, depthOf(0), &x)) return rc;
        if (int rc = readRealMatrix(ctx, depthOf(1), &y)) return rc;
        // A full matrix of C's size sets flag 2 and one value for each column sets flag 1. If C is
        // a single row or column the shapes can coincide, so the vector reading is tried first:
        // for a 1 by 5 C, a 1 by 5 X gives 1, while for a 5 by 1 C, a 5 by 1 X gives 2.
        if (x.rows == m && x.columns == c && !(m == 1 || c == 1)) coordFlags |= 2;
        else if (x.count() == c) coordFlags |= 1;
        else if (x.rows == m && x.columns == c) coordFlags |= 2;
        else return zem::kErrIncompSize;
        // The same choice for Y, but a vector needs one value for each row: 4 for a vector, 8 for
        // a full matrix.
        if (y.rows == m && y.columns == c && !(m == 1 || c == 1)) coordFlags |= 8;
        else if (y.count() == m) coordFlags |= 4;
        else if (y.rows == m && y.columns == c) coordFlags |= 8;
        else return zem::kErrIncompSize;
    }
    // Both counts are 0 when C stands alone, and no coordinates are stored then.
    const int64_t xCount = (coordFlags & 1) ? c : (coordFlags & 2) ? m * c : 0;
    const int64_t yCount = (coordFlags & 4) ? m : (coordFlags & 8) ? m * c : 0;
    int64_t payload = 0;
    // Seven fixed words, then X, Y and C. A 2 by 3 C with vector coordinates needs 7 + 3 + 2 + 6 =
    // 18 words.
    if (!plotWordsAdd(7 + xCount, yCount, &payload) || !plotWordsAdd(payload, m * c, &payload)) {
        return kOvPlotOverflow;
    }
    // The start record first; it stays when the element does not fit.
    if (int rc = startPlotList(f)) return rc;
    if (int rc = checkWordsAfterStart(f, kPlotHeaderWords + payload)) return rc;
    double* p = appendPlotRecord(f, kPlotKindPseudoColor, id, 0, payload);
    // Words 1 to 3 carry raw bit patterns, not numbers: style and flag bytes, then the two
    // colours. They are moved with memcpy so that no conversion to double alters them.
    uint64_t bits[4] = {};
    const uint8_t b1[8] = {uint8_t(style.lineStyle), style.styleFlags, 0, 0, 0, 0, 0, 0};
    std::memcpy(&bits[1], b1, 8);
    bits[2] = style.lineColor;
    bits[3] = style.fillColor;
    for (int i = 1; i < 4; ++i) std::memcpy(&p[i], &bits[i], 8);
    p[0] = double(style.lineWidth);
    p[4] = double(coordFlags);
    p[5] = double(m);
    p[6] = double(c);
    double* w = p + 7;
    // The order X, Y, C is fixed, and a reader finds the start of each part from the flags, rows
    // and columns. Absent coordinates have a null pointer, so their copy is skipped.
    if (xCount > 0) std::memcpy(w, x.re, sizeof(double) * size_t(xCount));
    w += xCount;
    if (yCount > 0) std::memcpy(w, y.re, sizeof(double) * size_t(yCount));
    w += yCount;
    if (m * c > 0) std::memcpy(w, cm.re, sizeof(double) * size_t(m * c));
    ScaleRecord& s = f.record->scale;
    const double xPair[2] = {1, double(c)};
    const double yPair[2] = {1, double(m)};
    // Each axis is extended on its own, from the copy in the list. Without coordinates the range
    // is 1 to the number of columns, and likewise 1 to the number of rows for y.
    if (xCount > 0) extendLimitsFromData(s, p + 7, nullptr, nullptr, xCount);
    else extendLimitsFromData(s, xPair, nullptr, nullptr, 2);
    if (yCount > 0) extendLimitsFromData(s, nullptr, p + 7 + xCount, nullptr, yCount);
    else extendLimitsFromData(s, nullptr, yPair, nullptr, 2);
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

// ---------------------------------------------------------------------------
// colormap

// Removes every kind-13 element from the last subplot start to the end.
void removeColormaps(PlotFrame& f) {
    // The first walk finds the last subplot start, the second closes the gaps from there on, so
    // colour maps of earlier subplots survive. Without a start record the whole list is treated as
    // one segment.
    double* list = f.list;
    const int64_t end = *f.position;
    int64_t start = 0;
    for (int64_t at = 0; at + kPlotHeaderWords <= end;) {
        if (list[at] == double(kPlotKindSubplotStart)) start = at;
        const double n = list[at + 3];
        if (!(n >= 0) || n > double(end)) break;
        at += kPlotHeaderWords + int64_t(n);
    }
    int64_t write = start, read = start;
    while (read + kPlotHeaderWords <= end) {
        const double n = list[read + 3];
        if (!(n >= 0) || n > double(end - read - kPlotHeaderWords)) break;
        const int64_t words = kPlotHeaderWords + int64_t(n);
        if (list[read] != double(kPlotKindColorMap)) {
            // Kept records slide down over the removed ones. Source and destination can overlap,
            // hence memmove.
            if (write != read) std::memmove(list + write, list + read, sizeof(double) * size_t(words));
            write += words;
        }
        read += words;
    }
    // If the second walk stopped early, the rest cannot be divided into records and is moved down
    // in one piece, so that nothing behind the gap is lost.
    if (read < end && write != read) {
        std::memmove(list + write, list + read, sizeof(double) * size_t(end - read));
    }
    *f.position = write + (end - read);
}

int colormapBody(PlotFrame& f, int64_t nargin, int64_t nargout) {
    zem::EngineContext* ctx = f.ctx;
    // Without arguments this is a query, which leaves the list untouched; it returns nothing if no
    // result is wanted.
    if (nargin == 0) {
        if (nargout == 0) return 0;
        const double* list = f.list;
        const int64_t end = *f.position;
        int64_t found = -1;
        for (int64_t at = 0; at + kPlotHeaderWords <= end;) {
            const double n = list[at + 3];
            if (!(n >= 0) || n > double(end - at - kPlotHeaderWords)) break;
            if (list[at] == double(kPlotKindColorMap)) found = at;
            at += kPlotHeaderWords + int64_t(n);
        }
        if (found < 0) return zem::pushEmptyMatrix(ctx);
        const double kv = list[found + 4];
        // The stored row count is believed only if its 3k + 1 words fit the payload. Otherwise,
        // and for a NaN, k becomes 0 and the result is an empty matrix.
        const int64_t k = kv >= 0 && kv * 3 + 1 <= list[found + 3] ? int64_t(kv) : 0;
        if (k == 0) return zem::pushEmptyMatrix(ctx);
        double* out = nullptr;
        if (int rc = zem::pushNewMatrix(ctx, k, 3, &out, nullptr)) return rc;
        // The list may have moved with the push: read it again.
        if (!refreshPlotFrame(&f)) return zem::kErrBadContext;
        const double* map = f.list + found + 5;
        for (int64_t i = 0; i < k; ++i) {
            // The list keeps the map column by column, the result row by row. For k = 2 the stored
            // r0 r1 g0 g1 b0 b1 comes out as r0 g0 b0 r1 g1 b1.
            for (int64_t j = 0; j < 3; ++j) out[3 * i + j] = map[j * k + i];
        }
        return 0;
    }
    double* re = nullptr;
    int64_t k = 0;
    if (int rc = readColorRows(ctx, 0, zem::kErrWrongType47, &re, &k)) return rc;
    // Old maps go first, so a segment holds at most one and their space can be used again. If the
    // new map then does not fit, the old one is gone already.
    if (*f.position != 0) {
        removeColormaps(f);
    } else if (int rc = startPlotList(f)) {
        return rc;
    }
    // 3k + 5 is the four-word header, the count and three values for each colour.
    if (int rc = checkWordsAfterStart(f, 3 * k + 5)) return rc;
    double* p = appendPlotRecord(f, kPlotKindColorMap, -1, -1, 3 * k + 1);
    p[0] = double(k);
    for (int64_t i = 0; i < k; ++i) {
        for (int64_t j = 0; j < 3; ++j) p[1 + j * k + i] = re[3 * i + j];
    }
    // If a result is wanted, the argument simply stays on the stack and serves as it. Otherwise it
    // is popped, and a negative nargout gets void in its place.
    if (nargout < 1) {
        zem::popValue(ctx);
        if (nargout < 0) return zem::pushVoid(ctx);
    }
    return 0;
}

}  // namespace

int imageBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return imageBody(f, nargin); });
}

int pcolorBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return pcolorBody(f, nargin); });
}

int colormapBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return colormapBody(f, nargin, nargout); });
}

}  // namespace orv
