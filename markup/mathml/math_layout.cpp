// MathML layout pass: one box per element, sizes from the client's text
// metrics, positions relative to the parent.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "markup/mathml/math_render_internal.h"

namespace zem {

namespace {

// Counted in entries, not bytes. It is the first capacity of both the element stack and the box
// array, and the step by which grow extends them: 16, 32, 48.
constexpr int32_t kGrowth = 16;

// The position in this table is the element kind, because kindOfName returns the index. The order
// must therefore match the kMath constants that finishElement and the callbacks switch on; a new
// name needs its constant at the same place.
const char* const kKindNames[] = {
    "math", "merror", "mfenced", "mfrac", "mi", "mn", "mo", "mover", "mpadded", "mphantom",
    "mroot", "mrow", "ms", "mspace", "msqrt", "msub", "msubsup", "msup", "mtable", "mtd",
    "mtext", "mtr", "munder", "munderover",
};

// Compares lengths first, so the name needs no terminator and a prefix never matches. Case
// matters. An unknown name still gets a box, of kind kMathOther, and none of the special rules in
// finishElement apply to it.
int32_t kindOfName(const uint16_t* name, int32_t n) {
    for (int32_t k = 0; k < int32_t(sizeof(kKindNames) / sizeof(kKindNames[0])); ++k) {
        const char* s = kKindNames[k];
        const int32_t len = int32_t(std::strlen(s));
        if (len != n) continue;
        bool same = true;
        for (int32_t i = 0; i < n && same; ++i) same = name[i] == uint16_t(s[i]);
        if (same) return k;
    }
    return kMathOther;
}

// Needs a zero-terminated value. A value shorter than s stops the loop at its terminator, since
// that differs from the expected letter, and the last test rejects a longer one: "reds" does not
// equal "red".
bool equalsAscii(const uint16_t* v, const char* s) {
    for (; *s != '\0'; ++s, ++v) {
        if (*v != uint16_t(static_cast<unsigned char>(*s))) return false;
    }
    return *v == 0;
}

// Tests only the prefix, so whatever follows the word is accepted; the callers use it for unit
// suffixes and for words inside a list.
bool startsWithAscii(const uint16_t* v, const char* s) {
    for (; *s != '\0'; ++s, ++v) {
        if (*v != uint16_t(static_cast<unsigned char>(*s))) return false;
    }
    return true;
}

// A unit that is not a hex digit counts as 0 instead of rejecting the colour, so "#g00" reads as
// black.
int hexDigit(uint16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

struct NamedColour {
    const char* name;
    uint8_t r, g, b;
};

const NamedColour kColours[] = {
    {"black", 0, 0, 0}, {"silver", 192, 192, 192}, {"gray", 128, 128, 128},
    {"white", 255, 255, 255}, {"maroon", 128, 0, 0}, {"red", 255, 0, 0},
    {"purple", 128, 0, 128}, {"fuchsia", 255, 0, 255}, {"green", 0, 128, 0},
    {"lime", 0, 255, 0}, {"olive", 128, 128, 0}, {"yellow", 255, 255, 0},
    {"navy", 0, 0, 128}, {"blue", 0, 0, 255}, {"teal", 0, 128, 128}, {"aqua", 0, 255, 255},
};

// Tries the names first, then #rgb and #rrggbb. A value that fits none of these clears the colour
// flag, which also drops a colour inherited from the parent, although the three components keep
// their old numbers.
void setColour(MathBox& box, const uint16_t* v) {
    for (const NamedColour& c : kColours) {
        if (equalsAscii(v, c.name)) {
            box.red = c.r;
            box.green = c.g;
            box.blue = c.b;
            box.flags |= kBoxColour;
            return;
        }
    }
    if (v[0] == '#') {
        const int32_t n = wideLength(v + 1);
        if (n == 3) {
            // Multiplying by 17 doubles the digit, as the short colour form requires: 8 gives 136,
            // which is 0x88, and f gives 255.
            box.red = uint8_t(hexDigit(v[1]) * 17);
            box.green = uint8_t(hexDigit(v[2]) * 17);
            box.blue = uint8_t(hexDigit(v[3]) * 17);
            box.flags |= kBoxColour;
            return;
        }
        if (n == 6) {
            box.red = uint8_t(hexDigit(v[1]) * 16 + hexDigit(v[2]));
            box.green = uint8_t(hexDigit(v[3]) * 16 + hexDigit(v[4]));
            box.blue = uint8_t(hexDigit(v[5]) * 16 + hexDigit(v[6]));
            box.flags |= kBoxColour;
            return;
        }
    }
    box.flags &= ~kBoxColour;
}

bool isBlankUnit(uint16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Operator classes of a one-unit mo text.
int32_t operatorClassOf(uint16_t c, bool firstChild) {
    switch (c) {
    case 0x2B: case 0x2D: case 0xB1: case 0x2212: case 0x2213:
        return firstChild ? 4 : 5;
    case 0x2C:
        return 2;
    case 0xB7: case 0x22C5:
        return 10;
    case 0x2032: case 0x2033: case 0x2034: case 0x2057:
        return 1;
    case 0xE89C:
        return 6;
    case 0xE89E:
        return 7;
    case 0xE8A0:
        return 11;
    default:
        break;
    }
    // Relations become class 3, the widest spacing. Anything not recognised here or above falls to
    // class 0, which gets a small space on both sides.
    const bool relation =
        (c >= 0x3C && c <= 0x3E) || c == 0x2208 || c == 0x2209 || c == 0x220B || c == 0x220C ||
        c == 0x221D || c == 0x2225 || c == 0x223C || c == 0x2241 || (c >= 0x2243 && c <= 0x2245) ||
        (c >= 0x2247 && c <= 0x2249) || c == 0x224D || c == 0x2250 || (c >= 0x2260 && c <= 0x2262) ||
        c == 0x2264 || c == 0x2265 || c == 0x226A || c == 0x226B || (c >= 0x226E && c <= 0x2271) ||
        (c >= 0x227A && c <= 0x227D) || (c >= 0x2280 && c <= 0x2289) ||
        (c >= 0x228F && c <= 0x2292) || c == 0x22E0 || c == 0x22E1 || c == 0x2A7D || c == 0x2A7E ||
        c == 0x2A95 || c == 0x2A96;
    return relation ? 3 : 0;
}

// A match makes layoutCharacters set kBoxFence, and that flag lets rowLayout stretch the box to
// the height of its row.
bool isFenceChar(uint16_t c) {
    switch (c) {
    case '(': case ')': case '[': case ']': case '{': case '|': case '}': case 0x2016:
    case 0x2308: case 0x2309: case 0x230A: case 0x230B: case 0x27E8: case 0x27E9:
        return true;
    default:
        return false;
    }
}

bool isLargeOpChar(uint16_t c) {
    return (c >= 0x220F && c <= 0x2211) || (c >= 0x222B && c <= 0x222F) || c == 0x2232 ||
           c == 0x2233 || (c >= 0x2295 && c <= 0x2297) || (c >= 0x22C0 && c <= 0x22C3) ||
           (c >= 0x2A00 && c <= 0x2A02) || c == 0x2A04 || c == 0x2A0C || c == 0x2A3F;
}

// Adds kGrowth entries by moving to a new block. The used entries are copied as raw bytes, so T
// must be trivially copyable. On failure the old array and its capacity stay as they were. On
// success every pointer or reference into the old array is dead, so callers must grow first and
// take references afterwards.
template <typename T>
bool grow(MathMLRenderContext* ctx, T** array, int32_t* capacity, int32_t used) {
    // Keeps the byte size of the enlarged array within int32_t and the addition below from
    // overflowing.
    if (*capacity > INT32_MAX / int32_t(sizeof(T)) - kGrowth) return false;
    const int32_t next = *capacity + kGrowth;
    T* block = static_cast<T*>(ctx->allocate(int64_t(next) * int64_t(sizeof(T)), ctx->allocUser));
    if (block == nullptr) return false;
    if (used > 0) std::memcpy(static_cast<void*>(block), *array, size_t(used) * sizeof(T));
    ctx->release(*array, ctx->allocUser);
    *array = block;
    *capacity = next;
    return true;
}

// Walks the sibling chain and gives null when there are too few children, so a caller has to check
// the child count before it uses the result.
MathBox* childAt(MathLayout* L, const MathBox& parent, int32_t index) {
    int32_t c = parent.firstChild;
    for (int32_t i = 0; i < index && c >= 0; ++i) c = L->boxes[c].nextSibling;
    return c >= 0 ? &L->boxes[c] : nullptr;
}

// ---- row and table layout

void rowLayout(MathLayout* L, MathBox& a) {
    // Four passes whose order matters: find the extents, stretch the fences to them, total the
    // widths, then place the children. The extents start from the row's own zeroed geometry, so
    // they always include the baseline.
    const double b = emAt(L->context, a.scriptLevel);
    for (int32_t c = a.firstChild; c >= 0; c = L->boxes[c].nextSibling) {
        const MathBox& ch = L->boxes[c];
        a.g.top = std::max(a.g.top, ch.g.top);
        a.g.bottom = std::min(a.g.bottom, ch.g.bottom);
    }
    for (int32_t c = a.firstChild; c >= 0; c = L->boxes[c].nextSibling) {
        MathBox& ch = L->boxes[c];
        // A fence takes the full height of the row unless its stretchy attribute is "false", which
        // is stored as 1. Its width is computed afresh, 3 for a height of 20, so the side spacing
        // that finishElement had already added has to be added again. This must happen before the
        // widths are summed.
        if ((ch.flags & kBoxFence) && ch.stretchy != 1) {
            ch.g.bottom = a.g.bottom;
            ch.g.top = a.g.top;
            const double h = ch.g.top - ch.g.bottom;
            ch.g.width = (h != 0 ? 0.15 * h : 0.3 * b) + ch.lspace + ch.rspace;
        }
    }
    const double w0 = a.g.width;
    for (int32_t c = a.firstChild; c >= 0; c = L->boxes[c].nextSibling) {
        MathBox& ch = L->boxes[c];
        const bool first = c == a.firstChild;
        const bool last = ch.nextSibling < 0;
        // A relation at the edge of a row has no operand on one side, so its spacing is taken
        // back. With an em of 20, layoutCharacters gave 10 on each side; the cut of 10 brings both
        // to 0, moves x back by 10 and narrows the box by 20, undoing what finishElement applied
        // to the child.
        if (ch.operatorClass == 3 && (first || last)) {
            const double cut = a.scriptLevel >= 1 ? 0.3 * b : 0.5 * b;
            ch.lspace -= cut;
            ch.rspace -= cut;
            ch.g.x -= cut;
            ch.g.width -= 2 * cut;
        }
        a.g.width += ch.g.width;
        if (!last) a.g.width += 0.05 * b;
        // The last child wins, so a row used as a base hands the shift of its final symbol on to
        // its scripts.
        a.italicShift = ch.italicShift;
    }
    // Offsets are added to x rather than assigned, which keeps the shift a child already has from
    // lspace. With an em of 20 the gap is 1: children 10 and 30 wide start at 0 and 11, and the
    // row is 41 wide.
    double run = w0;
    for (int32_t c = a.firstChild; c >= 0; c = L->boxes[c].nextSibling) {
        MathBox& ch = L->boxes[c];
        ch.g.x += run;
        run += 0.05 * b + ch.g.width;
    }
}

void tableLayout(MathLayout* L, MathBox& t) {
    MathMLRenderContext* ctx = L->context;
    // The first pass sets the row extents from the cells, counts rows and columns, and notes the
    // widest cell. Children that are not mtr, and row children that are not mtd, are skipped in
    // each pass, so they neither count nor get placed.
    const double b = emAt(ctx, t.scriptLevel);
    int32_t n = 0, k = 0;
    double widest = 0;
    for (int32_t r = t.firstChild; r >= 0; r = L->boxes[r].nextSibling) {
        MathBox& row = L->boxes[r];
        if (row.kind != kMathTr) continue;
        ++n;
        int32_t cells = 0;
        for (int32_t c = row.firstChild; c >= 0; c = L->boxes[c].nextSibling) {
            MathBox& cell = L->boxes[c];
            if (cell.kind != kMathTd) continue;
            ++cells;
            row.g.top = std::max(row.g.top, cell.g.top);
            row.g.bottom = std::min(row.g.bottom, cell.g.bottom);
            widest = std::max(widest, cell.g.width);
        }
        k = std::max(k, cells);
    }
    double* widths = nullptr;
    if (k > 0) widths = static_cast<double*>(ctx->allocate(int64_t(k) * 8, ctx->allocUser));
    // Without this array the table is still laid out: columnWidth then gives every column the
    // width of the widest cell. The index j stays below k because k is the largest number of mtd
    // cells found in one row by the same test.
    if (widths != nullptr) {
        for (int32_t j = 0; j < k; ++j) widths[j] = 0;
        for (int32_t r = t.firstChild; r >= 0; r = L->boxes[r].nextSibling) {
            const MathBox& row = L->boxes[r];
            if (row.kind != kMathTr) continue;
            int32_t j = 0;
            for (int32_t c = row.firstChild; c >= 0; c = L->boxes[c].nextSibling) {
                if (L->boxes[c].kind != kMathTd) continue;
                widths[j] = std::max(widths[j], L->boxes[c].g.width);
                ++j;
            }
        }
    }
    auto columnWidth = [&](int32_t j) { return widths != nullptr ? widths[j] : widest; };
    double total = 0;
    for (int32_t r = t.firstChild; r >= 0; r = L->boxes[r].nextSibling) {
        const MathBox& row = L->boxes[r];
        if (row.kind == kMathTr) total += row.g.top - row.g.bottom;
    }
    if (n > 1) total += (n - 1) * 0.3 * b;
    // The table is centred on y = 0 and filled downwards. With an em of 10 and rows of 20 and 30,
    // the total is 53 and the first row starts at 26.5. If that row has top 15 and bottom -5, its
    // baseline is at 11.5 and the next row starts at 3.5.
    double upper = total / 2;
    for (int32_t r = t.firstChild; r >= 0; r = L->boxes[r].nextSibling) {
        const MathBox& row = L->boxes[r];
        if (row.kind != kMathTr) continue;
        const double y = upper - row.g.top;
        double run = 0;
        int32_t j = 0;
        for (int32_t c = row.firstChild; c >= 0; c = L->boxes[c].nextSibling) {
            MathBox& cell = L->boxes[c];
            if (cell.kind != kMathTd) continue;
            const double cw = columnWidth(j);
            // The remainder keeps the shift within 32 bits, so column 32 shares the bit of column
            // 0. A column with neither bit set is centred: a cell of 10 in a column of 40 is moved
            // by 15, against 0 for left and 30 for right.
            const uint32_t bit = 1u << (j % 32);
            double o = 0;
            if (!(t.leftColumns & bit)) {
                o = cw - cell.g.width;
                if (!(t.rightColumns & bit)) o /= 2;
            }
            // The cell receives the row's vertical position as well as its own offset; the
            // position of the row box itself is not changed.
            cell.g.x += run + o;
            cell.g.y += y;
            run += cw + b;
            ++j;
        }
        upper = y + row.g.bottom - 0.3 * b;
    }
    double sum = 0;
    for (int32_t j = 0; j < k; ++j) sum += columnWidth(j);
    if (k > 0) sum += (k - 1) * b;
    t.g.width += sum;
    t.g.top = total / 2;
    t.g.bottom = -total / 2;
    if (widths != nullptr) ctx->release(widths, ctx->allocUser);
}

// ---- the per-element rules at the end of an element

bool finishElement(MathLayout* L, MathBox& box) {
    // Runs from layoutEnd while the element is still on the stack, so its children are finished
    // and already include their own spacing. A wrong number of children returns false, and that
    // test has to come before c1, c2 or c3 is dereferenced, because each can be null.
    MathMLRenderContext* ctx = L->context;
    const double em = emAt(ctx, box.scriptLevel);
    const double d = 0.2 * em;
    const int32_t n = box.childCount;
    MathBox* c1 = childAt(L, box, 0);
    MathBox* c2 = childAt(L, box, 1);
    MathBox* c3 = childAt(L, box, 2);
    switch (box.kind) {
    case kMathMath:
        if (n < 1) return false;
        rowLayout(L, box);
        break;
    case kMathRow:
    case kMathPhantom:
    case kMathError:
        rowLayout(L, box);
        break;
    case kMathFenced: {
        rowLayout(L, box);
        // The padding counts towards the fence size because the fences must cover it, although it
        // is only added to the box at the end. With an em of 20 and a height of 40, f is 6 and g
        // is 14. An opening fence pushes the children right by 14, and each fence present widens
        // the box by 14.
        const double s = box.g.top - box.g.bottom + box.padTop + box.padBottom;
        const double f = s != 0 ? 0.15 * s : 0.3 * em;
        const double g = 0.4 * em + f;
        if (box.openFence != 0) {
            for (int32_t c = box.firstChild; c >= 0; c = L->boxes[c].nextSibling) L->boxes[c].g.x += g;
            box.g.width += g;
        }
        if (box.closeFence != 0) box.g.width += g;
        break;
    }
    case kMathFrac: {
        if (n != 2) return false;
        MathBox& num = *c1;
        MathBox& den = *c2;
        // Both parts keep the distance d from y = 0. With d = 2 and a numerator from -2 to 8, its
        // y becomes 4, so it spans 2 to 12, and 12 is also the top of the box. The denominator
        // mirrors this below, and the narrower part is centred over the wider.
        box.g.top = num.g.top - num.g.bottom + d;
        box.g.bottom = den.g.bottom - den.g.top - d;
        box.g.width = std::max(num.g.width, den.g.width);
        if (num.g.width < den.g.width) num.g.x += (den.g.width - num.g.width) / 2;
        if (den.g.width < num.g.width) den.g.x += (num.g.width - den.g.width) / 2;
        num.g.y += d - num.g.bottom;
        den.g.y -= d + den.g.top;
        break;
    }
    case kMathSqrt: {
        if (n < 1) return false;
        rowLayout(L, box);
        // Half the content height is reserved on the left for the root sign, and d above the
        // content for its bar.
        const double f = (box.g.top - box.g.bottom) / 2;
        for (int32_t c = box.firstChild; c >= 0; c = L->boxes[c].nextSibling) L->boxes[c].g.x += f;
        box.g.width += f;
        box.g.top += d;
        break;
    }
    case kMathRoot: {
        if (n != 2) return false;
        MathBox& base = *c1;
        MathBox& index = *c2;
        // The first child is the base and the second the index. For a base height of 20, m is 6.
        // An index 4 wide is placed at 2, so that it ends at 6, and the base starts at 10. An
        // index 8 wide starts at 0 and pushes the base to 12.
        const double h = base.g.top - base.g.bottom;
        const double m = 0.3 * h;
        if (index.g.width >= m) {
            base.g.x += 0.2 * h + index.g.width;
            index.g.x = 0;
        } else {
            base.g.x += 0.5 * h;
            index.g.x = m - index.g.width;
        }
        box.g.width = base.g.x + base.g.width;
        box.g.bottom = base.g.bottom;
        // Puts the lower edge of the index at 65 percent of the base height: for a base from -5 to
        // 15 that is y = 8. The box top then covers whichever reaches higher.
        index.g.y = 0.65 * h + base.g.bottom - index.g.bottom;
        box.g.top = std::max(base.g.top + d, index.g.y + index.g.top);
        break;
    }
    case kMathSub:
    case kMathSup:
    case kMathSubSup: {
        if (box.kind == kMathSubSup ? n != 3 : n != 2) return false;
        MathBox& base = *c1;
        // msub and msup both hold their script in the second child; msubsup has the subscript
        // second and the superscript third.
        MathBox* sub = box.kind == kMathSup ? nullptr : c2;
        MathBox* sup = box.kind == kMathSub ? nullptr : (box.kind == kMathSup ? c2 : c3);
        box.g.width = base.g.width;
        box.g.bottom = base.g.bottom;
        box.g.top = base.g.top;
        double grow = 0;
        // The scripts stand one above the other, so only the wider adds to the width. Only the
        // subscript follows italicShift, which is negative for integral signs and draws it in
        // under the slanted stem.
        if (sub != nullptr) grow = sub->g.width + base.italicShift;
        if (sup != nullptr) grow = std::max(grow, sup->g.width);
        if (sub != nullptr && sup != nullptr) {
            const double s = sub->g.width + base.italicShift;
            grow = s > sup->g.width ? s : sup->g.width;
        }
        box.g.width += grow;
        if (sub != nullptr) {
            sub->g.x += base.g.width + base.italicShift;
            // A subscript shorter than the depth of the base is aligned with the bottom of the
            // base: height 5 against depth 8. Otherwise its top is put on the baseline and it
            // hangs down from there, which lowers the bottom of the box.
            if (sub->g.bottom - sub->g.top > box.g.bottom) {
                sub->g.y += box.g.bottom - sub->g.bottom;
            } else {
                sub->g.y -= sub->g.top;
            }
            box.g.bottom = std::min(box.g.bottom, sub->g.bottom - sub->g.top);
        }
        if (sup != nullptr) {
            sup->g.x += base.g.width;
            // Primes are not raised like other superscripts. They are measured at the level of the
            // base, see layoutCharacters, and only moved up until their top meets the top of the
            // base.
            if (sup->kind == kMathO && sup->operatorClass == 1) {
                if (box.g.top > sup->g.top) sup->g.y += box.g.top - sup->g.top;
                box.g.top = std::max(box.g.top, sup->g.y + sup->g.top);
            } else {
                // The script's baseline goes to the top of the base, unless its lower edge would
                // then fall below the baseline of the base. With a base top of 2 and a script
                // bottom of -3, y becomes 3 instead, which puts the lower edge at 0.
                sup->g.y = base.g.top + sup->g.bottom < 0 ? -sup->g.bottom : base.g.top;
                box.g.top = sup->g.y + sup->g.top;
            }
        }
        break;
    }
    case kMathUnder:
    case kMathOver:
    case kMathUnderOver: {
        if (box.kind == kMathUnderOver ? n != 3 : n != 2) return false;
        MathBox& base = *c1;
        MathBox* under = box.kind == kMathOver ? nullptr : c2;
        MathBox* over = box.kind == kMathOver ? c2 : (box.kind == kMathUnderOver ? c3 : nullptr);
        // The script below moves by s and the one above by -s, so a negative shift, as on an
        // integral, takes the lower one left and the upper one right. The width reserves the size
        // of the shift on top of each script's width.
        const double s = base.italicShift;
        double w = std::max(base.g.width, std::fabs(s) + c2->g.width);
        if (c3 != nullptr && n == 3) w = std::max(w, std::fabs(s) + c3->g.width);
        box.g.width = w;
        base.g.x += (w - base.g.width) / 2;
        auto placeScript = [&](MathBox& c, double sign) {
            if (w > c.g.width) {
                // An accent narrower than the base is widened to it before centring, so that a bar
                // or arrow covers the whole base.
                if ((c.flags & kBoxAccent) && c.g.width < base.g.width) c.g.width = base.g.width;
                c.g.x += (w - c.g.width) / 2 + sign * s;
            }
        };
        placeScript(*c2, box.kind == kMathOver ? -1.0 : 1.0);
        if (n == 3) placeScript(*c3, -1.0);
        box.g.bottom = base.g.bottom;
        box.g.top = base.g.top;
        // The gap never drops below 2 units: an em of 10 gives 2, an em of 30 gives 3.
        const double g = std::max(0.1 * em, 2.0);
        if (under != nullptr) {
            // With a base bottom of -5, a script from -2 to 8 and a gap of 2, the script's y
            // becomes -15. It then spans -17 to -7, and -17 is the new bottom of the box.
            box.g.bottom += under->g.bottom - under->g.top - g;
            under->g.y += base.g.bottom - under->g.top - g;
        }
        if (over != nullptr) {
            box.g.top = base.g.top + over->g.top - over->g.bottom + g;
            over->g.y += base.g.top - over->g.bottom + g;
        }
        // When the base itself is an accent, such as an arrow under a label, it is stretched to
        // the full width, and the centring done above is taken back.
        if ((base.flags & kBoxAccent) && base.g.width < w) {
            base.g.x -= (w - base.g.width) / 2;
            base.g.width = w;
        }
        break;
    }
    case kMathPadded: {
        // layoutStart left the three lengths in rspace, padTop and padBottom. An unsigned one is a
        // final size: it is removed from its field so that the shared end of this function does
        // not add it, and put in place after rowLayout has measured the content. A signed one
        // stays in its field and is added there, so width "+5pt" widens the box and "5pt" replaces
        // its width.
        const double width = (box.absolute & 1) ? box.rspace : 0;
        const double height = (box.absolute & 2) ? box.padTop : 0;
        const double depth = (box.absolute & 4) ? box.padBottom : 0;
        if (box.absolute & 1) box.rspace = 0;
        if (box.absolute & 2) box.padTop = 0;
        if (box.absolute & 4) box.padBottom = 0;
        rowLayout(L, box);
        if (width != 0) box.g.width = width;
        if (height != 0) box.g.top = height;
        if (depth != 0) box.g.bottom = -depth;
        break;
    }
    case kMathTable:
        tableLayout(L, box);
        break;
    case kMathTd: {
        // The top of the stack is this element, so its parent is two below the depth. A cell is
        // only accepted directly inside an mtr, and an mtr directly inside an mtable.
        const int32_t depthIndex = L->depth - 2;
        if (depthIndex < 0 || L->boxes[L->stack[depthIndex]].kind != kMathTr) return false;
        rowLayout(L, box);
        break;
    }
    case kMathTr: {
        const int32_t depthIndex = L->depth - 2;
        if (depthIndex < 0 || L->boxes[L->stack[depthIndex]].kind != kMathTable) return false;
        break;
    }
    default:
        break;
    }
    // Applies the outer spacing once for every kind. A parent therefore sees child geometry that
    // already contains it, which is why rowLayout has to correct fences and edge relations.
    if (box.lspace > 0) box.g.x += box.lspace;
    box.g.width += box.lspace + box.rspace;
    box.g.bottom -= box.padBottom;
    box.g.top += box.padTop;
    return true;
}

// ---- callbacks

bool layoutStart(const uint16_t* name, int32_t nameLength, const uint16_t* attributes, bool,
                 void* user) {
    auto* L = static_cast<MathLayout*>(user);
    MathMLRenderContext* ctx = L->context;
    const int32_t kind = kindOfName(name, nameLength);
    // Both arrays are grown before any reference into them is taken, since growing the boxes moves
    // them.
    if (L->depth >= L->stackCapacity && !grow(ctx, &L->stack, &L->stackCapacity, L->depth)) {
        return false;
    }
    if (L->boxCount >= L->boxCapacity && !grow(ctx, &L->boxes, &L->boxCapacity, L->boxCount)) {
        return false;
    }
    const int32_t index = L->boxCount;
    MathBox& box = L->boxes[index];
    std::memset(static_cast<void*>(&box), 0, sizeof box);
    box.kind = kind;
    if (L->depth >= 1) {
        MathBox& parent = L->boxes[L->stack[L->depth - 1]];
        box.siblingIndex = parent.childCount;
        if (parent.firstChild < 0) {
            parent.firstChild = index;
        } else {
            // Children are linked by index in document order. Appending walks the chain, so the
            // cost rises with the number of siblings.
            int32_t c = parent.firstChild;
            while (L->boxes[c].nextSibling >= 0) c = L->boxes[c].nextSibling;
            L->boxes[c].nextSibling = index;
        }
        parent.childCount += 1;
        box.scriptLevel = parent.scriptLevel;
        // The first child is the base and keeps the level; each later child is a script, one level
        // deeper. Levels add up when scripts nest.
        switch (parent.kind) {
        case kMathOver: case kMathRoot: case kMathSub: case kMathSubSup: case kMathSup:
        case kMathUnder: case kMathUnderOver:
            if (box.siblingIndex >= 1) box.scriptLevel += 1;
            break;
        default:
            break;
        }
        // Only phantom and colour pass down. Fence, accent and large operator flags describe a
        // single box and must not reach its children.
        box.flags = parent.flags & (kBoxPhantom | kBoxColour);
        box.red = parent.red;
        box.green = parent.green;
        box.blue = parent.blue;
    } else {
        box.padTop = ctx->rootPadding;
        box.padBottom = ctx->rootPadding;
    }
    // Index 0 is a valid box, so "none" has to be -1, and the zeroing above is not enough for
    // these two links.
    box.firstChild = -1;
    box.nextSibling = -1;
    box.childCount = 0;
    const int32_t level = box.scriptLevel;
    switch (kind) {
    case kMathError:
        // Set after inheritance and before the common attributes, so a mathcolor on the merror
        // itself still takes effect.
        box.red = 255;
        box.green = 0;
        box.blue = 0;
        box.flags |= kBoxColour;
        break;
    case kMathFenced: {
        box.openFence = '(';
        box.closeFence = ')';
        if (const uint16_t* v = findAttributeValue(attributes, "open", true)) box.openFence = v[0];
        if (const uint16_t* v = findAttributeValue(attributes, "close", true)) box.closeFence = v[0];
        break;
    }
    case kMathPadded: {
        // The lengths are parked in the spacing fields until the element ends. Bits 1, 2 and 4 of
        // absolute mark width, height and depth values written without a sign; finishElement
        // handles these as final sizes.
        bool sign = false;
        if (const uint16_t* v = findAttributeValue(attributes, "width", true)) {
            box.rspace = readMathLength(ctx, v, level, &sign);
            if (!sign) box.absolute |= 1;
        }
        if (const uint16_t* v = findAttributeValue(attributes, "height", true)) {
            box.padTop = readMathLength(ctx, v, level, &sign);
            if (!sign) box.absolute |= 2;
        }
        if (const uint16_t* v = findAttributeValue(attributes, "depth", true)) {
            box.padBottom = readMathLength(ctx, v, level, &sign);
            if (!sign) box.absolute |= 4;
        }
        if (const uint16_t* v = findAttributeValue(attributes, "lspace", true)) {
            box.g.x += readMathLength(ctx, v, level, &sign);
        }
        if (const uint16_t* v = findAttributeValue(attributes, "voffset", true)) {
            box.g.y += readMathLength(ctx, v, level, &sign);
        }
        break;
    }
    case kMathSpace: {
        bool sign = false;
        if (const uint16_t* v = findAttributeValue(attributes, "width", true)) {
            box.g.width = readMathLength(ctx, v, level, &sign);
        }
        if (const uint16_t* v = findAttributeValue(attributes, "height", true)) {
            box.g.top = readMathLength(ctx, v, level, &sign);
        }
        if (const uint16_t* v = findAttributeValue(attributes, "depth", true)) {
            // Depth is given as a positive distance downwards, while bottom is negative below the
            // baseline.
            box.g.bottom = -readMathLength(ctx, v, level, &sign);
        }
        break;
    }
    case kMathPhantom:
        box.flags |= kBoxPhantom;
        break;
    case kMathTable:
        if (const uint16_t* v = findAttributeValue(attributes, "columnalign", true)) {
            // Reads at most four words and stops at the end of the list or at the first unknown
            // word; columns left without a bit are centred. "left right" sets bit 0 in leftColumns
            // and bit 1 in rightColumns.
            for (int32_t k = 0; k < 4; ++k) {
                while (*v == ' ') ++v;
                if (startsWithAscii(v, "left")) {
                    box.leftColumns |= 1u << k;
                } else if (startsWithAscii(v, "right")) {
                    box.rightColumns |= 1u << k;
                } else if (!startsWithAscii(v, "center")) {
                    break;
                }
                while (*v != 0 && *v != ' ') ++v;
            }
        }
        break;
    default:
        break;
    }
    // Common attributes, in list order.
    for (const uint16_t* a = attributes; a != nullptr && *a != 0;) {
        const uint16_t* value = a + wideLength(a) + 1;
        if (matchAttributeName(a, "mathcolor", true)) {
            setColour(box, value);
        } else if (matchAttributeName(a, "stretchy", true)) {
            // Three states: 2 lets a slash or an angle sign act as a fence, 1 keeps a fence from
            // stretching, and 0 leaves the choice to the character.
            box.stretchy = equalsAscii(value, "true") ? 2 : (equalsAscii(value, "false") ? 1 : 0);
        } else if (matchAttributeName(a, "mathvariant", true)) {
            box.variant = equalsAscii(value, "normal")       ? 1
                          : equalsAscii(value, "bold")        ? 2
                          : equalsAscii(value, "italic")      ? 3
                          : equalsAscii(value, "bold-italic") ? 4
                                                              : 0;
        }
        a = value + wideLength(value) + 1;
    }
    // The stack holds indices instead of pointers, because they stay valid when the box array
    // moves.
    L->stack[L->depth++] = index;
    L->boxCount += 1;
    return true;
}

bool layoutEnd(const uint16_t* name, int32_t nameLength, bool, void* user) {
    auto* L = static_cast<MathLayout*>(user);
    if (L->depth < 1) return false;
    MathBox& box = L->boxes[L->stack[L->depth - 1]];
    // The end tag must give the same kind as the open box. Two different unknown names both give
    // kMathOther and pass this test.
    if (box.kind != kindOfName(name, nameLength)) return false;
    // Must come before the pop, as finishElement finds the parent of a cell or row relative to the
    // current depth.
    if (!finishElement(L, box)) return false;
    L->depth -= 1;
    return true;
}

bool layoutCharacters(const uint16_t* text, int32_t length, void* user) {
    auto* L = static_cast<MathLayout*>(user);
    MathMLRenderContext* ctx = L->context;
    int32_t start = 0, end = length;
    while (start < end && isBlankUnit(text[start])) ++start;
    while (end > start && isBlankUnit(text[end - 1])) --end;
    // Outside the root element only blank text is accepted.
    if (L->depth == 0) return start == end;
    MathBox& box = L->boxes[L->stack[L->depth - 1]];
    uint16_t one[1];
    const uint16_t* t = text + start;
    int32_t n = end - start;
    switch (box.kind) {
    case kMathI: {
        // An identifier of one character is italic by default and a longer one upright, so "x"
        // slants and "sin" does not. A surrogate pair is two units but one character. The variants
        // normal and bold switch the slant off.
        const bool single = n == 1 || (n == 2 && t[0] >= 0xD800 && t[0] <= 0xDBFF);
        const bool italic = (single || box.variant == 3 || box.variant == 4) &&
                            box.variant != 1 && box.variant != 2;
        const bool bold = box.variant == 2 || box.variant == 4;
        return measureUnits(ctx, L, t, n, box.scriptLevel, italic, bold, &box.g);
    }
    case kMathN:
    case kMathText: {
        const bool italic = box.variant == 3 || box.variant == 4;
        const bool bold = box.variant == 2 || box.variant == 4;
        return measureUnits(ctx, L, t, n, box.scriptLevel, italic, bold, &box.g);
    }
    case kMathO:
        break;
    default:
        return false;
    }
    // Operators.
    if (n == 1 && (t[0] == '-' || t[0] == '\'')) {
        one[0] = t[0] == '-' ? 0x2212 : 0x2032;
        t = one;
    }
    const double h = emAt(ctx, box.scriptLevel);
    const bool low = box.scriptLevel >= 1;
    box.operatorClass = n == 1 ? operatorClassOf(t[0], box.siblingIndex == 0) : 0;
    // Side spacing in parts of the em. At level 0 with an em of 20, an equals sign gets 10 on each
    // side, a plus between operands 6, and a comma 4 on the right only. Relations, commas and
    // binary signs get smaller shares within scripts.
    switch (box.operatorClass) {
    case 0: case 1: case 10:
        box.lspace += 0.1 * h;
        box.rspace += 0.1 * h;
        break;
    case 2:
        box.rspace += low ? 0.1 * h : 0.2 * h;
        break;
    case 3:
        box.lspace += low ? 0.2 * h : 0.5 * h;
        box.rspace += low ? 0.2 * h : 0.5 * h;
        break;
    case 4:
        box.rspace += 0.1 * h;
        break;
    case 5:
        box.lspace += low ? 0.1 * h : 0.3 * h;
        box.rspace += low ? 0.1 * h : 0.3 * h;
        break;
    case 6: case 7:
        box.lspace += 0.025 * h;
        box.rspace += 0.025 * h;
        break;
    default:
        break;
    }
    // A prime used as a superscript returns to the level of its base, from 1 to 0 in a simple
    // msup. finishElement relies on this when it aligns the tops instead of raising the prime.
    if (box.operatorClass == 1 && L->depth >= 2) {
        const MathBox& parent = L->boxes[L->stack[L->depth - 2]];
        if ((parent.kind == kMathSup && box.siblingIndex == 1) ||
            (parent.kind == kMathSubSup && box.siblingIndex == 2)) {
            box.scriptLevel -= 1;
        }
    }
    const int32_t level = box.scriptLevel;
    const double hl = emAt(ctx, level);
    // These classes pass a length of 0 to the text callback, so the character itself is never
    // measured.
    if (box.operatorClass == 6 || box.operatorClass == 7 || box.operatorClass == 11) {
        return measureUnits(ctx, L, t, 0, level, false, false, &box.g);
    }
    if (n == 1) {
        const uint16_t c = t[0];
        static const uint16_t kM[1] = {'M'}, kX[1] = {'x'}, kI[1] = {'I'}, kS[1] = {'S'};
        // Slashes and angle signs are ordinary operators unless the element asks for
        // stretchy="true".
        const bool fence = isFenceChar(c) ||
                           ((c == '/' || c == '<' || c == '>' || c == '\\') && box.stretchy == 2);
        if (fence) {
            box.flags |= kBoxFence;
            // The letter M supplies a first height. rowLayout later replaces height and width when
            // the fence stretches, so these values last only where it does not.
            if (!measureUnits(ctx, L, kM, 1, level, false, false, &box.g)) return false;
            const double height = box.g.top - box.g.bottom;
            box.g.width = height != 0 ? 0.15 * height : 0.3 * hl;
            return true;
        }
        const bool accentWide = c == '^' || c == '~' || c == 0x02C7 || c == 0x02D8 ||
                                c == 0x203E || c == 0x2190 || c == 0x2192 || c == 0x2194 ||
                                c == 0x23B4 || c == 0x23B5 || (c >= 0x23DC && c <= 0x23DF);
        const bool accentThin = c == '_' || c == 0xA8 || c == 0x02D9 || c == 0x20DB || c == 0x20DC;
        // An accent is a flat strip around y = 0. The x is measured for its width only; the
        // vertical extents are overwritten with e on each side.
        if (accentWide || accentThin) {
            box.flags |= kBoxAccent;
            if (!measureUnits(ctx, L, kX, 1, level, false, false, &box.g)) return false;
            const double e = accentWide ? 0.15 * hl : 0.05 * hl;
            box.g.bottom = -e;
            box.g.top = e;
            return true;
        }
        if (isLargeOpChar(c)) {
            box.flags |= kBoxLargeOp;
            double hf = 0.8, wf = 1.2, shift = 0;
            const uint16_t* sub = kS;
            if (c == 0x222B || c == 0x222E) {
                sub = kI;
                hf = 1.2;
                wf = 1.8;
                shift = -0.32;
            } else if (c == 0x222C || c == 0x222D || c == 0x222F || c == 0x2232 || c == 0x2233 ||
                       c == 0x2A0C) {
                sub = kI;
                hf = 1.2;
                wf = 2.4;
                shift = -0.24;
            }
            if (!measureUnits(ctx, L, sub, 1, level, false, false, &box.g)) return false;
            box.g.top = hf * box.g.top;
            box.g.bottom = -box.g.top;
            box.g.width = wf * box.g.width;
            box.padTop += 0.1 * hl;
            box.padBottom += 0.1 * hl;
            box.g.top += 0.1 * hl;
            box.g.bottom -= 0.1 * hl;
            box.italicShift += shift * box.g.width;
            return true;
        }
    }
    return measureUnits(ctx, L, t, n, level, false, false, &box.g);
}

}  // namespace

// There are just two sizes: each level from 1 up uses the script em, so deeper nesting does not
// shrink further. Both are filled by layoutMathML before parsing starts.
double emAt(const MathMLRenderContext* ctx, int32_t level) {
    return level >= 1 ? ctx->scriptEmSize : ctx->emSize;
}

// Converts UTF-16 units to UTF-8 in a block from the allocator; null when it
// cannot be allocated.
char* toUtf8Block(MathMLRenderContext* ctx, const uint16_t* t, int32_t n, int32_t* bytes) {
    // The size must cover all that the loop below writes, so the two have to agree on how
    // surrogates count. One more byte holds the terminator.
    const int32_t size = utf8LengthOfUnits(t, n);
    char* block = static_cast<char*>(ctx->allocate(int64_t(size) + 1, ctx->allocUser));
    if (block == nullptr) return nullptr;
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t c = t[i];
        // Joins a surrogate pair into one code point: D835 DC00 gives 0x10000 + 0xD400 + 0 =
        // 0x1D400. A surrogate without its partner stays as it is and is written in the three-byte
        // form.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(t[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            block[k++] = char(c);
        } else if (c < 0x800) {
            block[k++] = char(0xC0 | (c >> 6));
            block[k++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            block[k++] = char(0xE0 | (c >> 12));
            block[k++] = char(0x80 | ((c >> 6) & 0x3F));
            block[k++] = char(0x80 | (c & 0x3F));
        } else {
            block[k++] = char(0xF0 | (c >> 18));
            block[k++] = char(0x80 | ((c >> 12) & 0x3F));
            block[k++] = char(0x80 | ((c >> 6) & 0x3F));
            block[k++] = char(0x80 | (c & 0x3F));
        }
    }
    // The terminator is not included in the reported byte count. The caller owns the block and has
    // to release it.
    block[k] = '\0';
    *bytes = k;
    return block;
}

bool measureUnits(MathMLRenderContext* ctx, MathLayout* L, const uint16_t* t, int32_t n,
                  int32_t level, bool italic, bool bold, MathGeometry* g) {
    // The text callback takes either UTF-16 with a count of units or UTF-8 with a count of bytes,
    // depending on this flag.
    if (!ctx->utf8Text) {
        ctx->measureText(t, n, level, italic ? 1 : 0, bold ? 1 : 0, g, ctx->drawUser);
        return true;
    }
    int32_t bytes = 0;
    char* block = toUtf8Block(ctx, t, n, &bytes);
    if (block == nullptr) {
        // A callback can only report false to the parser, so the cause is noted here for
        // layoutMathML to return the right error. L may be null, and then nothing is noted.
        if (L != nullptr) L->allocFailed = 1;
        return false;
    }
    ctx->measureText(block, bytes, level, italic ? 1 : 0, bold ? 1 : 0, g, ctx->drawUser);
    // The block is gone as soon as the callback returns, so the callback must not keep the
    // pointer.
    ctx->release(block, ctx->allocUser);
    return true;
}

double readMathLength(MathMLRenderContext* ctx, const uint16_t* v, int32_t level, bool* sign) {
    while (*v == ' ') ++v;
    double s = 1;
    *sign = false;
    // The sign is reported even for a plus, because mpadded treats "+2em" as an increment and
    // "2em" as a final size.
    if (*v == '+' || *v == '-') {
        *sign = true;
        if (*v == '-') s = -1;
        ++v;
    }
    // Reads the digits by hand, without exponents. "1.5em" gives 1 and then adds 0.1 * 5; with an
    // em of 20 the result is 30.
    double value = 0;
    while (*v >= '0' && *v <= '9') value = value * 10 + (*v++ - '0');
    if (*v == '.') {
        ++v;
        double scale = 0.1;
        while (*v >= '0' && *v <= '9') {
            value += scale * (*v++ - '0');
            scale *= 0.1;
        }
    }
    while (*v == ' ') ++v;
    // A zero needs no unit, so "0ex" returns before any text is measured.
    if (value == 0) return 0;
    // Points are the default, for a missing unit as well as an unknown one. The fixed units follow
    // from 72 points to the inch and 12 to the pica.
    double unit = ctx->pointUnit;
    if (startsWithAscii(v, "px")) {
        unit = ctx->pixelUnit;
    } else if (startsWithAscii(v, "pc")) {
        unit = 12 * ctx->pointUnit;
    } else if (startsWithAscii(v, "in")) {
        unit = 72 * ctx->pointUnit;
    } else if (startsWithAscii(v, "cm")) {
        unit = 28.3465 * ctx->pointUnit;
    } else if (startsWithAscii(v, "mm")) {
        unit = 2.83465 * ctx->pointUnit;
    } else if (startsWithAscii(v, "em")) {
        unit = emAt(ctx, level);
    } else if (startsWithAscii(v, "ex")) {
        static const uint16_t kX[1] = {'x'};
        // The ex unit is the measured height of an x at this level. If the measurement fails the
        // length is 0, and measureUnits has noted the failure in the layout.
        MathGeometry g{};
        if (!measureUnits(ctx, ctx->layout, kX, 1, level, false, false, &g)) return 0;
        unit = g.top - g.bottom;
    } else if (*v == '%') {
        unit = 0.01 * 0.0;  // percentages have no reference value here
    }
    return s * value * unit;
}

// Rewinds the input along with the counters, so that a parse starts from the first byte.
void resetParser(MathMLRenderContext* ctx) {
    ctx->input.position = 0;
    resetXmlCounters(&ctx->parser, 0, 0, 0, 1);
}

int32_t layoutMathML(MathMLRenderContext* ctx, const char* text, int32_t length,
                     MathGeometry** rootGeometry) {
    // The result points into the box array and remains owned by the context. The layout and work
    // buffer pointers are overwritten below, so an earlier layout must be released with
    // freeMathMLLayout before this is called again.
    if (rootGeometry != nullptr) *rootGeometry = nullptr;
    auto* L = static_cast<MathLayout*>(ctx->allocate(int64_t(sizeof(MathLayout)), ctx->allocUser));
    if (L == nullptr) return kXmlAllocationError;
    std::memset(static_cast<void*>(L), 0, sizeof *L);
    L->context = ctx;
    // Stored before the next allocations, so that a return halfway still leaves everything
    // reachable for freeMathMLLayout. The zeroing above makes its null tests valid for arrays that
    // were never allocated.
    ctx->layout = L;
    L->stack = static_cast<int32_t*>(ctx->allocate(int64_t(kGrowth) * 4, ctx->allocUser));
    if (L->stack == nullptr) return kXmlAllocationError;
    L->stackCapacity = kGrowth;
    L->boxes = static_cast<MathBox*>(
        ctx->allocate(int64_t(kGrowth) * int64_t(sizeof(MathBox)), ctx->allocUser));
    if (L->boxes == nullptr) return kXmlAllocationError;
    L->boxCapacity = kGrowth;
    ctx->input.data = text;
    ctx->input.length = length;
    ctx->input.position = 0;
    ctx->workBufferUnits = 2048;
    // 4096 bytes are 2048 units, split in two: the first 1024 for the parser's text, the rest for
    // attributes. If the allocation fails, both capacities are 0.
    ctx->workBuffer = static_cast<uint16_t*>(ctx->allocate(4096, ctx->allocUser));
    ctx->parser.count = 0;
    ctx->parser.buffer = ctx->workBuffer;
    ctx->parser.capacity = ctx->workBuffer != nullptr ? 1024 : 0;
    ctx->parser.attributes = ctx->workBuffer != nullptr ? ctx->workBuffer + 1024 : nullptr;
    ctx->parser.attributeCapacity = ctx->workBuffer != nullptr ? 1024 : 0;
    ctx->parser.user = L;
    static const uint16_t kM[1] = {'M'};
    MathGeometry g{};
    // The em is the measured width of an M, at level 0 here and level 1 below. Both must be known
    // before parsing, since the callbacks turn lengths and spacing into units with them.
    if (!measureUnits(ctx, L, kM, 1, 0, false, false, &g)) return kXmlAllocationError;
    ctx->emSize = g.width;
    g = MathGeometry{};
    if (!measureUnits(ctx, L, kM, 1, 1, false, false, &g)) return kXmlAllocationError;
    ctx->scriptEmSize = g.width;
    ctx->parser.startElement = layoutStart;
    ctx->parser.endElement = layoutEnd;
    ctx->parser.characters = layoutCharacters;
    // Plain text skips the parser. Box 0 is prepared by hand and measured as a single run, while
    // boxCount stays 0.
    if (ctx->plainText) {
        if (rootGeometry == nullptr) return 0;
        MathBox& root = L->boxes[0];
        std::memset(static_cast<void*>(&root), 0, sizeof root);
        root.firstChild = -1;
        root.nextSibling = -1;
        if (ctx->utf8Text) {
            ctx->measureText(text, length, 0, 0, 0, &root.g, ctx->drawUser);
        } else {
            ctx->measureText(text, length, 0, 0, 0, &root.g, ctx->drawUser);
        }
        root.g.bottom += ctx->emSize * ctx->rootPadding;
        root.g.top += ctx->emSize * ctx->rootPadding;
        *rootGeometry = &root.g;
        return 0;
    }
    resetParser(ctx);
    const int32_t rc = parseXmlToEnd(&ctx->parser);
    // Tested before rc, because a failed allocation inside a callback would otherwise show up only
    // as the parser's own error.
    if (L->allocFailed) return kXmlAllocationError;
    if (rc != 0) return rc;
    if (L->boxCount < 1) return kXmlNoData;
    if (rootGeometry != nullptr) *rootGeometry = &L->boxes[0].g;
    return 0;
}

// Copes with a layout that was only partly built. The arrays go first, because their pointers live
// in L. Clearing both context pointers makes a second call do nothing, and any root geometry
// handed out earlier is invalid from here on.
void freeMathMLLayout(MathMLRenderContext* ctx) {
    if (MathLayout* L = ctx->layout) {
        if (L->stack != nullptr) ctx->release(L->stack, ctx->allocUser);
        if (L->boxes != nullptr) ctx->release(L->boxes, ctx->allocUser);
        ctx->release(L, ctx->allocUser);
        ctx->layout = nullptr;
    }
    if (ctx->workBuffer != nullptr) {
        ctx->release(ctx->workBuffer, ctx->allocUser);
        ctx->workBuffer = nullptr;
    }
}

}  // namespace zem
