// The figure controls: sliders (kinds 69, 70), buttons (71 push, 72 check
// box, 73 radio), popup menus (74), text fields (75 numeric, 76 text), tab
// stops (77) and the vertical-layout switch (78). One label text serves all
// the controls of a call, cut into pieces at newlines (and at tabs for
// sliders and text fields); a piece that ends with a tab puts the next
// control on the same line. Layout words are written 0 here: the renderer
// stores each control's placement in them, and the figure interaction the
// state that a click or drag changes.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/io/numfmt.h"
#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"
#include "plots/raster_controls.h"

namespace orv {

namespace {

// The label (or any text) at depth as 8-bit text in the host's character
// set; the argument is replaced by its encoded bytes at the same depth.
int encodeText(zem::EngineContext* ctx, int64_t depth, std::string* out) {
    // The encoded bytes are copied into out at once, so callers may pop or convert arguments
    // afterwards without losing the text. On failure out keeps what it held.
    uint8_t* data = nullptr;
    int64_t bytes = 0;
    if (int rc = zem::encodeCharArg(ctx, depth, 0, &data, &bytes)) return rc;
    out->assign(reinterpret_cast<const char*>(data), size_t(bytes));
    return 0;
}

// One label segment and the separator that closed it. endsWithTab says that tab, not a newline or
// the end of the label, came after the text; Placement reads it to decide whether the next control
// stays on the line.
struct LabelPiece {
    std::string text;
    bool endsWithTab = false;
};

// Cuts a label at newlines (and tabs when withTabs); an empty label gives no
// piece.
std::vector<LabelPiece> cutLabel(const std::string& label, bool withTabs) {
    std::vector<LabelPiece> pieces;
    size_t start = 0;
    // The loop runs one step past the last character and treats the end as a newline, so the final
    // piece needs no code of its own. With tabs cut, "a\tb\nc" gives "a" (ends with tab), "b" and
    // "c"; "a\n\nb" keeps its empty middle line as a piece.
    for (size_t i = 0; i <= label.size(); ++i) {
        const bool end = i == label.size();
        const char c = end ? '\n' : label[i];
        if (c != '\n' && !(withTabs && c == '\t')) continue;
        // A separator at the very end closes the last piece but opens no new empty one: "a\n" is
        // one piece, not two. A label that is only "\n" still gives one empty piece.
        if (end && start == label.size() && !pieces.empty()) break;
        if (end && label.empty()) break;
        pieces.push_back({label.substr(start, i - start), !end && c == '\t'});
        start = i + 1;
    }
    return pieces;
}

// Placement along tab-separated runs: -1 alone on its line, else 0, 2, 4...
struct Placement {
    // State carried from one control to the next: whether the previous piece ended with a tab, and
    // the position it got. last is read only when afterTab is set, so its starting value never
    // reaches a result. One Placement must serve all controls of a call, asked in their order.
    bool afterTab = false;
    double last = -1;
    // Pieces "a\t", "b\t", "c", "d" give 0, 2, 4 and then -1, or 0 in place of the -1 when
    // loneIsMinusOne is false. A null piece, for a control beyond the end of the label, counts as
    // one without a tab.
    double next(const LabelPiece* piece, bool loneIsMinusOne) {
        const bool tab = piece != nullptr && piece->endsWithTab;
        double p;
        if (afterTab) p = last + 2;
        else if (tab || !loneIsMinusOne) p = 0;
        else p = -1;
        afterTab = tab;
        last = p < 0 ? 0 : p;
        return p;
    }
};

// A control's colour word: the style's colour as a number, 1 for the
// default colour; a colour whose value is exactly 1 is stored as 0.
double colorWord(const DrawStyle& s) {
    // The flag is tested first, so the 1 that means default never depends on lineColor. That
    // leaves 1 taken, which is why a real colour of 1 has to move to 0.
    if (s.styleFlags & kStyleDefaultColor) return 1;
    return s.lineColor == 1 ? 0 : double(s.lineColor);
}

// Writes the label bytes (packed) at out and returns the words written.
int64_t writeLabel(double* out, const std::string& text) {
    packPlotBytes(out, reinterpret_cast<const uint8_t*>(text.data()), int64_t(text.size()));
    return packedWords(int64_t(text.size()));
}

// A trailing positional id when nargin exceeds limit (only without a named
// id); 124 for more arguments.
int takeTrailingId(zem::EngineContext* ctx, int64_t* nargin, int64_t limit, bool named, double* id) {
    // Only an argument exactly one past the limit can be the id, so with a limit of 4 a fourth
    // argument is still read as a style and a fifth as the id. With a named id already given, that
    // extra argument falls through to the error. The count is lowered here to match the pop.
    if (*nargin == limit + 1 && !named) {
        if (int rc = zem::popRealScalar(ctx, id)) return rc;
        --*nargin;
        return 0;
    }
    return *nargin > limit ? zem::kErrTooManyArgin : 0;
}

struct StyleText {
    std::string text;
    bool present = false;
};

// Takes the style string off the top of the stack. The text is copied before the pop because the
// pointer refers to the value being removed. The caller's nargin is not touched, so each caller
// lowers it after a success.
int popStyleText(zem::EngineContext* ctx, StyleText* out) {
    const char* text = nullptr;
    int64_t length = 0;
    if (int rc = zem::getByteStringInPlace(ctx, 0, &text, &length)) return rc;
    out->text.assign(text, size_t(length));
    out->present = true;
    zem::popValue(ctx);
    return 0;
}

// Colour word of style index (modulo the count) of a style string.
int styleColorWord(const StyleText& s, int64_t index, const DrawStyle* base, double* out) {
    // A null base means that the style string is resolved without an underlying style;
    // textfieldBody calls getStyleForIndex itself because it does supply one.
    DrawStyle d{};
    if (int rc = getStyleForIndex(s.text.data(), int64_t(s.text.size()), index, base, &d)) return rc;
    *out = colorWord(d);
    return 0;
}

// ---------------------------------------------------------------------------
// slider

// True when the argument at depth is a text naming a graphic property or
// a named-argument marker: the argument above it is that name's value.
bool namesProperty(zem::EngineContext* ctx, int64_t depth) {
    if (isNamedMarker(ctx, depth)) return true;
    if (!zem::isChar(ctx, depth)) return false;
    // Read without converting the text in place: it is read again later.
    uint16_t* chars = nullptr;
    int64_t length = 0;
    char name[32];
    // The test leaves room for at most 31 characters, which keeps the copy below inside name. A
    // longer text is simply taken as no property name, as is one with a character outside ASCII.
    if (zem::getWideString(ctx, depth, &chars, &length) != 0 || length >= int64_t(sizeof name)) {
        return false;
    }
    for (int64_t i = 0; i < length; ++i) {
        if (chars[i] >= 128) return false;
        name[i] = char(chars[i]);
    }
    return isGraphicPropertyName(name, length);
}

// Arguments from the first on are label, values, range, letters and style, followed by an optional
// id. Each row of values makes one slider with as many values as there are columns. Everything is
// read and checked before the plot list is started, so bad arguments append nothing.
int sliderBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    std::string label;
    if (int rc = encodeText(ctx, nargin - 1, &label)) return rc;
    double id = -1;
    bool named = false;
    if (int rc = takeNamedPlotId(ctx, &nargin, &id, &named)) return rc;
    // A positional id: a real scalar after the range, taken before the
    // style arguments are gathered, unless it is a property's value.
    if (nargin >= 4 && !named && zem::getRealScalar(ctx, 0, nullptr) == 0 &&
        !namesProperty(ctx, 1)) {
        // At least four arguments are required above, so the range in third place can never be
        // mistaken for an id. Lowering nargin with the pop keeps the depths computed from it
        // right.
        if (int rc = zem::popRealScalar(ctx, &id)) return rc;
        --nargin;
    }
    // Property pairs or a plotset structure after the range become one
    // option structure on top; without them nothing is added.
    if (int rc = splitTrailingStyles(ctx, &nargin, 3)) return rc;
    if (int rc = refuseNamedArguments(ctx, nargin)) return rc;
    const bool hasOptions = nargin >= 4 && zem::isStruct(ctx, 0);
    // Number of positional arguments without the option structure. The structure sits on top at
    // depth 0, so the limit below is one lower with it: it takes the place of the style string.
    const int64_t below = nargin - (hasOptions ? 1 : 0);
    const int64_t optionDepth = 0;
    // Turns an argument position, counted from 0 for the label, into a stack depth. With five
    // arguments the label is at depth 4, the values at 3, the range at 2, the letters at 1 and the
    // style at 0. It captures nargin by reference, so it follows a changed count.
    auto depthOf = [&](int64_t i) { return nargin - 1 - i; };
    // Below the options: the letters, then (without options) a style string;
    // anything more is one argument too many.
    if (below > (hasOptions ? 4 : 5)) return zem::kErrTooManyArgin;
    std::string letters;
    StyleText style;
    if (below == 5) {
        // A real scalar in fifth place is reported as an argument too many, since it can only be a
        // superfluous number; other non-text values are a type error.
        if (!zem::isChar(ctx, depthOf(4))) {
            return zem::getRealScalar(ctx, depthOf(4), nullptr) == 0 ? zem::kErrTooManyArgin
                                                                     : zem::kErrWrongType;
        }
        const char* text = nullptr;
        int64_t length = 0;
        if (int rc = zem::getByteStringInPlace(ctx, depthOf(4), &text, &length)) return rc;
        style.text.assign(text, size_t(length));
        style.present = true;
    }
    if (below >= 4) {
        const char* text = nullptr;
        int64_t length = 0;
        if (int rc = zem::getByteStringInPlace(ctx, depthOf(3), &text, &length)) return rc;
        letters.assign(text, size_t(length));
    }
    // Must come before the range is read: with two arguments depthOf(2) would be -1.
    if (below < 3) return zem::kErrTooFewArgin;
    int64_t rr = 0, rc2 = 0, vr = 0, vc = 0;
    double* range = nullptr;
    double* values = nullptr;
    double* im = nullptr;
    // Text and logical values are refused before the matrix call is tried, and a non-null
    // imaginary part rejects complex input. The values below go through the same test.
    if (zem::isChar(ctx, depthOf(2)) || zem::isLogical(ctx, depthOf(2)) ||
        zem::getDoubleMatrix(ctx, depthOf(2), &rr, &rc2, &range, &im) != 0 || im != nullptr) {
        return zem::kErrWrongType;
    }
    // An empty range is no error: the arguments are dropped and the call ends before the plot list
    // is started, so nothing is drawn.
    if (rr * rc2 == 0) {
        zem::dropValues(ctx, 0, nargin);
        return 0;
    }
    if (rc2 != 2) return zem::kErrBadSize;
    if (zem::isChar(ctx, depthOf(1)) || zem::isLogical(ctx, depthOf(1)) ||
        zem::getDoubleMatrix(ctx, depthOf(1), &vr, &vc, &values, &im) != 0 || im != nullptr) {
        return zem::kErrWrongType;
    }
    // A single range row is shared by all sliders; otherwise there must be one row of lower and
    // upper limit per slider. Three rows of values thus go with one or three range rows.
    if (rr != vr && rr != 1) return zem::kErrIncompSize;
    // From here on the append loop works on copies, so it does not depend on the argument pointers
    // staying valid through readDrawStyles and startPlotList. Both matrices are stored row by row,
    // as the indexing 2 * row and i * vc + k shows.
    std::vector<double> rangeCopy(range, range + rr * 2), valueCopy(values, values + vr * vc);
    std::vector<double> colors(size_t(vc), 1.0);
    if (hasOptions) {
        DrawStyle* styles = nullptr;
        int64_t count = 0;
        if (int rc = readDrawStyles(ctx, optionDepth, nullptr, &styles, &count)) return rc;
        // The count test in the loop condition also guards the modulo against a division by zero;
        // without any style the colours stay at the default 1.
        for (int64_t k = 0; k < vc && count > 0; ++k) colors[size_t(k)] = colorWord(styles[k % count]);
    } else if (style.present) {
        // Value k of every slider takes style k (modulo the count).
        for (int64_t k = 0; k < vc; ++k) {
            if (int rc = styleColorWord(style, k, nullptr, &colors[size_t(k)])) return rc;
        }
    }
    const std::vector<LabelPiece> pieces = cutLabel(label, true);
    // Space for all sliders at once, each label piece in whole doubles.
    int64_t per = 0, total = 0;
    // Each slider needs 13 + 2 * vc words plus its label: the 9 + 2 * vc passed to
    // appendPlotRecord and 4 more for the record itself. Three sliders with two values each need 3
    // * 17 = 51 words before the labels. The checked helpers catch sizes that do not fit.
    if (!plotWordsMul(vc, 2, &per) || !plotWordsAdd(per, 13, &per) || !plotWordsMul(per, vr, &total)) {
        return kOvPlotOverflow;
    }
    // Pieces beyond the last slider are not stored, so they are not counted either.
    for (int64_t i = 0; i < vr && size_t(i) < pieces.size(); ++i) {
        if (!plotWordsAdd(total, packedWords(int64_t(pieces[size_t(i)].text.size())), &total)) {
            return kOvPlotOverflow;
        }
    }
    if (int rc = startPlotList(f)) return rc;
    // The whole space is tested before the first record, so a lack of room leaves no partial row
    // of sliders.
    if (int rc = checkWordsAfterStart(f, total)) return rc;
    Placement placement;
    for (int64_t i = 0; i < vr; ++i) {
        const LabelPiece* piece = size_t(i) < pieces.size() ? &pieces[size_t(i)] : nullptr;
        const std::string empty;
        const std::string& text = piece != nullptr ? piece->text : empty;
        const int64_t L = int64_t(text.size());
        // The letters repeat over the sliders: "Lx" on three sliders gives logarithmic, linear,
        // logarithmic. Any letter other than l or L, or no letters at all, means linear.
        const char letter = letters.empty() ? 0 : letters[size_t(i) % letters.size()];
        const int64_t kind = letter == 'l' || letter == 'L' ? kPlotKindLogSlider : kPlotKindSlider;
        // The size must agree with the writes below. With two values the count is at word 7, the
        // values at 8 and 9, their colours at 10 and 11, the label length at 12 and the packed
        // label from 13 on.
        double* p = appendPlotRecord(f, kind, id, i + 1, 9 + 2 * vc + packedWords(L));
        const int64_t row = rr == 1 ? 0 : i;
        p[0] = rangeCopy[size_t(2 * row)];
        p[1] = rangeCopy[size_t(2 * row + 1)];
        p[2] = placement.next(piece, true);
        p[3] = p[4] = p[5] = p[6] = 0;
        p[7] = double(vc);
        for (int64_t k = 0; k < vc; ++k) {
            p[8 + k] = valueCopy[size_t(i * vc + k)];
            p[8 + vc + k] = colors[size_t(k)];
        }
        p[8 + 2 * vc] = double(L);
        writeLabel(p + 9 + 2 * vc, text);
        markPlotChanged(f);
    }
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

// ---------------------------------------------------------------------------
// button and pushbutton

int appendButtons(PlotFrame& f, const std::string& label, int64_t kind, const double* values,
                  int64_t valueCount, const StyleText& style, double id) {
    int64_t m = 0;
    // Here the style string is parsed only for the number of styles in it, m. Each button then
    // carries all m colours, unlike a slider, whose colours are spread over its values. Without a
    // style m is 0 and the record has no colour words.
    if (style.present) {
        if (int rc = parseStyleString(style.text.data(), int64_t(style.text.size()), -1, &m, nullptr)) {
            return rc;
        }
    }
    std::vector<double> colors(static_cast<size_t>(m), 0.0);
    for (int64_t j = 0; j < m; ++j) {
        if (int rc = styleColorWord(style, j, nullptr, &colors[size_t(j)])) return rc;
    }
    // A label line with tabs is a row of items (the value of a check box
    // row holds one bit per item, that of a radio row the item chosen).
    // Check boxes and radio buttons with more values than label lines take
    // the tab-separated pieces as their labels instead: one box per value.
    std::vector<LabelPiece> pieces = cutLabel(label, false);
    // Three check boxes with the label "a\tb\tc" have one line for three values, so the label is
    // cut again into a, b and c. With as many lines as values, the tabs stay inside the text and
    // each line remains a row.
    if (kind != kPlotKindPushButtons && valueCount > int64_t(pieces.size())) {
        pieces = cutLabel(label, true);
    }
    // Push buttons number whichever is greater, values or label lines, so two lines without values
    // give two buttons. Check boxes and radio buttons follow the values alone: surplus lines are
    // ignored and missing ones give empty labels.
    int64_t count = valueCount;
    if (kind == kPlotKindPushButtons && int64_t(pieces.size()) > count) {
        count = int64_t(pieces.size());
    }
    int64_t total = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t L = size_t(i) < pieces.size() ? int64_t(pieces[size_t(i)].text.size()) : 0;
        // The 11 is the 7 fixed words of the payload below plus 4 for the record. The two sums
        // must change together when a field is added.
        if (!plotWordsAdd(total, 11 + m + packedWords(L), &total)) return kOvPlotOverflow;
    }
    if (int rc = startPlotList(f)) return rc;
    if (int rc = checkWordsAfterStart(f, total)) return rc;
    for (int64_t i = 0; i < count; ++i) {
        const std::string empty;
        const std::string& text = size_t(i) < pieces.size() ? pieces[size_t(i)].text : empty;
        const int64_t L = int64_t(text.size());
        double* p = appendPlotRecord(f, kind, id, i + 1, 7 + m + packedWords(L));
        // The test order matters: pushbuttonBody passes a null values pointer, and its kind makes
        // the expression stop before values is read. A push button stores 0 whatever value was
        // given.
        p[0] = kind == kPlotKindPushButtons || i >= valueCount ? 0 : values[i];
        p[1] = p[2] = p[3] = p[4] = 0;
        p[5] = double(m);
        for (int64_t j = 0; j < m; ++j) p[6 + j] = colors[size_t(j)];
        p[6 + m] = double(L);
        writeLabel(p + 7 + m, text);
        markPlotChanged(f);
    }
    return 0;
}

// Arguments are label, values, kind, style and id. They are consumed from the top down, with
// nargin lowered at each pop, until only the label and the values are left.
int buttonBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    double id = -1;
    bool named = false;
    if (int rc = takeNamedPlotId(ctx, &nargin, &id, &named)) return rc;
    if (nargin >= 2) {
        uint8_t converted = 0;
        // The values, second from the bottom, are converted in place before anything is popped, so
        // that the matrix read further down sees the converted form.
        if (int rc = zem::convertToFloat(ctx, nargin - 2, 0, &converted)) return rc;
    }
    if (int rc = refuseNamedArguments(ctx, nargin)) return rc;
    if (int rc = takeTrailingId(ctx, &nargin, 4, named, &id)) return rc;
    std::string label;
    if (int rc = encodeText(ctx, nargin - 1, &label)) return rc;
    StyleText style;
    if (nargin == 4) {
        if (int rc = popStyleText(ctx, &style)) return rc;
        --nargin;
    }
    int64_t kind = kPlotKindPushButtons;
    if (nargin == 3) {
        const char* text = nullptr;
        int64_t length = 0;
        if (int rc = zem::getByteStringInPlace(ctx, 0, &text, &length)) return rc;
        // Only the first letter counts, in either case, and an empty text keeps the push buttons
        // chosen above.
        if (length > 0) {
            switch (text[0]) {
                case 'b': case 'B': kind = kPlotKindPushButtons; break;
                case 'c': case 'C': kind = kPlotKindCheckBoxes; break;
                case 'r': case 'R': kind = kPlotKindRadioButtons; break;
                default: return zem::kErrUnknownOpt;
            }
        }
        zem::popValue(ctx);
        --nargin;
    }
    int64_t r = 0, c = 0;
    double* values = nullptr;
    double* im = nullptr;
    if (zem::getDoubleMatrix(ctx, 0, &r, &c, &values, &im) != 0 || im != nullptr) {
        return zem::kErrWrongType;
    }
    // Values must form one column; an empty matrix of any shape passes. It then gives push buttons
    // one per label line, but no check boxes or radio buttons.
    if (r * c > 0 && c != 1) return zem::kErrBadSize;
    const std::vector<double> copy(values, values + r * c);
    if (int rc = appendButtons(f, label, kind, copy.data(), r * c, style, id)) return rc;
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

// Push buttons without values: label, style and id. With no values passed on, appendButtons makes
// one button per label line and none for an empty label.
int pushbuttonBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    double id = -1;
    bool named = false;
    if (int rc = takeNamedPlotId(ctx, &nargin, &id, &named)) return rc;
    if (int rc = refuseNamedArguments(ctx, nargin)) return rc;
    if (int rc = takeTrailingId(ctx, &nargin, 2, named, &id)) return rc;
    std::string label;
    if (int rc = encodeText(ctx, nargin - 1, &label)) return rc;
    StyleText style;
    if (nargin == 2) {
        if (int rc = popStyleText(ctx, &style)) return rc;
        --nargin;
    }
    if (int rc = appendButtons(f, label, kPlotKindPushButtons, nullptr, 0, style, id)) return rc;
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

// ---------------------------------------------------------------------------
// popupmenu

int popupmenuBody(PlotFrame& f, int64_t nargin) {
    // Arguments are label, list of items, selected item, style and id. Those above the list are
    // popped first, which brings the list to the top, where expandList works, with the label just
    // below it.
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, "$Sli[Si")) return rc;
    double id = -1;
    bool named = false;
    if (int rc = takeNamedPlotId(ctx, &nargin, &id, &named)) return rc;
    if (int rc = refuseNamedArguments(ctx, nargin)) return rc;
    if (int rc = takeTrailingId(ctx, &nargin, 4, named, &id)) return rc;
    StyleText style;
    if (nargin == 4) {
        if (int rc = popStyleText(ctx, &style)) return rc;
        --nargin;
    }
    double selected = 0;
    if (int rc = zem::popRealScalar(ctx, &selected)) return rc;
    --nargin;
    std::string label;
    if (int rc = encodeText(ctx, 1, &label)) return rc;
    int64_t items = 0;
    if (int rc = zem::expandList(ctx, &items)) return rc;
    std::string itemBytes;
    for (int64_t i = 0; i < items; ++i) {
        // After the expansion the items replace the list on the stack with the first one deepest,
        // so this walks them in list order. Both error exits drop the items themselves, leaving
        // the label below.
        const int64_t depth = items - 1 - i;
        if (!zem::isChar(ctx, depth)) {
            zem::dropValues(ctx, 0, items);
            return zem::kErrWrongType;
        }
        std::string item;
        if (int rc = encodeText(ctx, depth, &item)) {
            zem::dropValues(ctx, 0, items);
            return rc;
        }
        // Each item is closed by a zero byte, the last one too: "Red" and "Blue" become 9 bytes.
        // An empty item is still kept, as a lone zero byte.
        itemBytes += item;
        itemBytes.push_back('\0');
    }
    zem::dropValues(ctx, 0, items);
    // The list itself is gone now: the label is left.
    nargin = 1;
    // Written as a negated range so that NaN is refused as well. An empty list fails here for
    // every selection, because nothing lies between 1 and 0.
    if (!(selected >= 1 && selected <= double(items))) return zem::kErrIndexOutOfRange;
    double color = 1;
    if (style.present) {
        if (int rc = styleColorWord(style, 0, nullptr, &color)) return rc;
    }
    // Label and items are packed as one block, and the two lengths stored in the record tell where
    // the label ends and the items begin.
    const int64_t L = int64_t(label.size()), B = int64_t(itemBytes.size());
    const int64_t textWords = packedWords(L + B);
    // One space test for the whole element: a part of it would be no menu.
    if (int rc = startPlotList(f)) return rc;
    if (int rc = checkWordsAfterStart(f, 18 + textWords)) return rc;
    double* p = appendPlotRecord(f, kPlotKindPopupMenu, id, 0, 14 + textWords);
    p[0] = selected;
    p[1] = -1;
    p[2] = double(items);
    p[3] = double(L);
    p[4] = double(B);
    for (int k = 5; k <= 12; ++k) p[k] = 0;
    p[13] = color;
    const std::string text = label + itemBytes;
    writeLabel(p + 14, text);
    markPlotChanged(f);
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

// ---------------------------------------------------------------------------
// textfield

struct Conversion {
    // Starts out as what an empty format means for a number; nextConversion changes the letter to
    // s for text fields.
    int64_t width = -1;     // -1: none given
    int64_t precision = 4;
    char letter = 'g';
};

// The conversion at *at of a format (wrapping to its start at the end);
// 109 when it does not start with "%" or its letter is not allowed.
int nextConversion(const std::string& format, size_t* at, bool numeric, Conversion* out) {
    *out = Conversion{};
    if (!numeric) out->letter = 's';
    if (format.empty()) return 0;
    // Consecutive fields take consecutive conversions, starting over when the format is used up.
    // With "%5.1f%d" the first field gets %5.1f, the second %d and the third %5.1f again. The
    // caller keeps at between calls.
    if (*at >= format.size()) *at = 0;
    size_t i = *at;
    if (format[i] != '%') return zem::kErrUnknownOpt;
    ++i;
    auto digits = [&](int64_t* value) {
        bool any = false;
        int64_t v = 0;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            // Stops accumulating once six digits are reached, so the value stays below 1000000 and
            // cannot overflow; the remaining digits are still skipped. "12345678" reads as 123456.
            if (v < 100000) v = v * 10 + (format[i] - '0');
            ++i;
            any = true;
        }
        if (any) *value = v;
        return any;
    };
    // The result is ignored on purpose: without digits the width keeps its -1. A flag such as the
    // minus in "%-5d" is no digit either and fails later as a letter that is not allowed.
    digits(&out->width);
    if (i < format.size() && format[i] == '.') {
        ++i;
        int64_t p = 0;
        // A point without digits means precision 0, as in "%.f", while no point at all keeps the
        // default.
        if (!digits(&p)) p = 0;
        out->precision = p;
    }
    if (i >= format.size()) return zem::kErrUnknownOpt;
    const char c = format[i++];
    const char* allowed = numeric ? "EFGKdefgkoxX" : "sc";
    if (std::strchr(allowed, c) == nullptr) return zem::kErrUnknownOpt;
    out->letter = c;
    *at = i;
    return 0;
}

// Arguments are label, format, value, style and id. A numeric array gives one field per element, a
// text exactly one field. The numeric signature is tried first, and an error is reported only when
// the text signature fails too.
int textfieldBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    bool numeric = true;
    if (zem::checkArgSignature(ctx, nargin, "$SSR[Si") != 0) {
        if (int rc = zem::checkArgSignature(ctx, nargin, "$SSS[Si")) return rc;
        numeric = false;
    }
    double id = -1;
    bool named = false;
    if (int rc = takeNamedPlotId(ctx, &nargin, &id, &named)) return rc;
    if (int rc = refuseNamedArguments(ctx, nargin)) return rc;
    if (int rc = takeTrailingId(ctx, &nargin, 4, named, &id)) return rc;
    StyleText style;
    if (nargin == 4) {
        if (int rc = popStyleText(ctx, &style)) return rc;
        --nargin;
    }
    std::string label, format, text;
    // With style and id gone the depths are fixed: label at 2, format at 1, value at 0.
    if (int rc = encodeText(ctx, 2, &label)) return rc;
    {
        const char* bytes = nullptr;
        int64_t length = 0;
        if (int rc = zem::getByteStringInPlace(ctx, 1, &bytes, &length)) return rc;
        format.assign(bytes, size_t(length));
    }
    // Checked here as well as in nextConversion, because an empty array has no fields and would
    // otherwise let a wrong format through.
    if (!format.empty() && format[0] != '%') return zem::kErrUnknownOpt;
    std::vector<double> values;
    if (numeric) {
        int64_t nd = 0, count = 0;
        const int64_t* dims = nullptr;
        double* re = nullptr;
        double* im = nullptr;
        if (zem::isChar(ctx, 0) || zem::isLogical(ctx, 0) ||
            zem::getDoubleArray(ctx, 0, &nd, &dims, &count, &re, &im) != 0 || im != nullptr) {
            return zem::kErrWrongType;
        }
        values.assign(re, re + count);
    } else {
        if (int rc = encodeText(ctx, 0, &text)) return rc;
    }
    const int64_t fields = numeric ? int64_t(values.size()) : 1;
    const std::vector<LabelPiece> pieces = cutLabel(label, true);
    // Fields resolve their colour on top of the frame's draw style, where the other controls pass
    // no base. It is copied before the list is started and used for every field.
    const DrawStyle base = f.style->draw;
    if (int rc = startPlotList(f)) return rc;
    Placement placement;
    size_t at = 0;
    // Space and format are tested field by field here, not for the whole call as for sliders, so
    // an error at a later field comes after the earlier ones have been appended.
    for (int64_t i = 0; i < fields; ++i) {
        Conversion conv;
        if (int rc = nextConversion(format, &at, numeric, &conv)) return rc;
        double color = 1;
        {
            DrawStyle d{};
            if (int rc = getStyleForIndex(style.text.data(), int64_t(style.text.size()), i, &base, &d)) {
                return rc;
            }
            color = colorWord(d);
        }
        const LabelPiece* piece = size_t(i) < pieces.size() ? &pieces[size_t(i)] : nullptr;
        const std::string piecetext = piece != nullptr ? piece->text : std::string();
        std::string valueText;
        int64_t w = 0;
        double radix = 0;
        if (numeric) {
            char buffer[32];
            int64_t length = 0;
            zem::formatDoubleByConversion(buffer, &length, values[size_t(i)], conv.precision,
                                          conv.letter, int64_t(sizeof buffer));
            // The shown text is limited to 15 characters; the full value is stored separately in
            // the record, so nothing of the number itself is lost.
            if (length > 15) length = 15;
            if (length < 0) length = 0;
            valueText.assign(buffer, size_t(length));
            // Without a width the field holds the longest value the format
            // can give (15 characters).
            w = conv.width >= 0 ? conv.width : 15;
            // A width too small for the text is raised: 12345 under "%3d" gives a field of 5.
            if (w < length) w = length;
            radix = conv.letter == 'x' || conv.letter == 'X' ? 16 : conv.letter == 'o' ? 8 : 10;
        } else {
            valueText = text;
            // Without a width a text field holds 32 bytes, and width 0 means the text plus 10. For
            // "hello", "%0s" gives 15, "%20s" gives 20 and "%3s" is raised to 5.
            const int64_t given = conv.width >= 0 ? conv.width : 32;
            w = given == 0 ? int64_t(text.size()) + 10 : given;
            if (w < int64_t(text.size())) w = int64_t(text.size());
        }
        const int64_t L = int64_t(piecetext.size());
        int64_t u = 0;
        // The block holds the label, a zero byte, w bytes for the value and a closing zero byte. A
        // 5-byte label with w = 32 gives 39 bytes, the value starting at byte 6.
        if (!plotWordsAdd(L, w, &u) || !plotWordsAdd(u, 2, &u)) return kOvPlotOverflow;
        // Tested before the block is allocated, since a large width in the format would make it
        // large too.
        if (int rc = checkWordsAfterStart(f, 14 + packedWords(u))) return rc;
        // Filling with zeros supplies both terminators and the unused rest of the value's space,
        // so the copies below need only place the two texts.
        std::string block(size_t(u), '\0');
        std::memcpy(block.data(), piecetext.data(), size_t(L));
        std::memcpy(block.data() + L + 1, valueText.data(), valueText.size());
        double* p = appendPlotRecord(f, numeric ? kPlotKindNumberField : kPlotKindTextField, id,
                                     i + 1, 10 + packedWords(u));
        p[0] = p[1] = p[2] = p[3] = 0;
        // Unlike sliders, a field alone on its line is stored as 0, not -1.
        p[4] = placement.next(piece, false);
        p[5] = numeric ? values[size_t(i)] : 0;
        p[6] = color;
        p[7] = radix;
        p[8] = double(w);
        p[9] = double(u);
        writeLabel(p + 10, block);
        markPlotChanged(f);
    }
    zem::dropValues(ctx, 0, numeric ? 3 : 2);
    return 0;
}

// ---------------------------------------------------------------------------
// settabs and vertcontrols

// Largest tab text a list could ever hold (its bytes in int64 words).
constexpr int64_t kMaxTabText = int64_t(1) << 60;

// Takes either a tab text, stored as it is, or a matrix of widths, turned into runs of x that each
// end with a tab. In both cases t is the number of tab stops and T the number of text bytes.
int settabsBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    std::string text;
    std::vector<int64_t> widths;
    int64_t t = 0, T = 0;
    const bool isText = zem::isChar(ctx, 0);
    if (isText) {
        const char* bytes = nullptr;
        int64_t length = 0;
        if (int rc = zem::getByteStringInPlace(ctx, 0, &bytes, &length)) return rc;
        text.assign(bytes, size_t(length));
        for (char c : text) t += c == '\t';
        // Text after the last tab counts as one more stop: "ab\tcd" and "ab\tcd\t" both have two.
        // An empty text counts as one.
        if (text.empty() || text.back() != '\t') ++t;
        T = int64_t(text.size());
    } else {
        int64_t r = 0, c = 0;
        double* re = nullptr;
        double* im = nullptr;
        if (zem::isLogical(ctx, 0) || zem::getDoubleMatrix(ctx, 0, &r, &c, &re, &im) != 0 ||
            im != nullptr) {
            return zem::kErrWrongType;
        }
        t = r * c;
        // Begins with one byte per stop for its tab; the loop adds the widths. Widths 3, 2.7 and
        // 0.5 become 3, 2 and 0, so T is 3 + 5 = 8.
        T = t;
        widths.resize(size_t(t));
        // Truncated widths below 1 give no "x"; a sum that cannot fit in any
        // list (or an infinite width) answers the overflow as too large.
        bool tooLarge = false;
        for (int64_t i = 0; i < t; ++i) {
            const double v = re[i];
            int64_t n = 0;
            // NaN fails this comparison and so counts as width 0. The upper bound is tested before
            // the cast, because converting an infinite or huge double to int64 is undefined.
            if (v >= 1) {
                if (!(v < double(kMaxTabText))) {
                    tooLarge = true;
                    break;
                }
                n = int64_t(v);
            }
            widths[size_t(i)] = n;
            if (!plotWordsAdd(T, n, &T) || T > kMaxTabText) {
                tooLarge = true;
                break;
            }
        }
        // The list is started before the overflow is returned, so a failure to start it takes
        // precedence over the size error.
        if (int rc = startPlotList(f)) return rc;
        if (tooLarge) return kOvPlotOverflow;
    }
    if (int rc = startPlotList(f)) return rc;
    int64_t words = 0;
    // The 6 covers the two count words p[0] and p[t + 1] and the 4 words of the record; the
    // payload passed below is therefore words - 4, that is t + 2 plus the text.
    if (!plotWordsAdd(t, packedWords(T), &words) || !plotWordsAdd(words, 6, &words)) {
        return kOvPlotOverflow;
    }
    if (int rc = checkWordsAfterStart(f, words)) return rc;
    double* p = appendPlotRecord(f, kPlotKindTabStops, -1, -1, words - 4);
    p[0] = double(t);
    for (int64_t i = 1; i <= t; ++i) p[i] = 0;
    p[t + 1] = double(T);
    double* out = p + t + 2;
    const int64_t textWords = packedWords(T);
    // Clears the whole area first, since the text may not fill its last word and the bytes left
    // over would otherwise be undefined.
    std::memset(out, 0, sizeof(double) * size_t(textWords));
    uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
    if (isText) {
        std::memcpy(bytes, text.data(), text.size());
    } else {
        int64_t at = 0;
        // Writes exactly T bytes, as T was summed from the same truncated widths plus one tab
        // each. For widths 3, 2 and 0 that is "xxx\txx\t\t".
        for (int64_t i = 0; i < t; ++i) {
            std::memset(bytes + at, 'x', size_t(widths[size_t(i)]));
            at += widths[size_t(i)];
            bytes[at++] = '\t';
        }
    }
    zem::popValue(ctx);
    return 0;
}

int vertcontrolsBody(PlotFrame& f) {
    zem::EngineContext* ctx = f.ctx;
    uint8_t b = 0;
    // Every failure to read a boolean is reported as the same type error. The value is kept in b,
    // so the argument can be popped before the list is started.
    if (zem::getBoolean(ctx, 0, &b) != 0) return zem::kErrWrongType47;
    zem::popValue(ctx);
    if (int rc = startPlotList(f)) return rc;
    if (int rc = checkWordsAfterStart(f, 5)) return rc;
    double* p = appendPlotRecord(f, kPlotKindVertControls, -1, -1, 1);
    p[0] = b ? 1 : 0;
    return 0;
}

}  // namespace

// The body receives its own copy of nargin and counts it down as it takes arguments, so the
// caller's count stays unchanged. The same holds for the builtins below that pass it on.
int sliderBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, false, [&](PlotFrame& f) { return sliderBody(f, nargin); });
}

int buttonBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, false, [&](PlotFrame& f) { return buttonBody(f, nargin); });
}

int pushbuttonBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, false, [&](PlotFrame& f) { return pushbuttonBody(f, nargin); });
}

int popupmenuBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, false, [&](PlotFrame& f) { return popupmenuBody(f, nargin); });
}

int textfieldBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, false, [&](PlotFrame& f) { return textfieldBody(f, nargin); });
}

int settabsBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, true, [&](PlotFrame& f) { return settabsBody(f, nargin); });
}

// Ignores its argument count: the body reads just the value on top of the stack.
int vertcontrolsBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t) {
    return runPlotCommand(ctx, true, [&](PlotFrame& f) { return vertcontrolsBody(f); });
}

}  // namespace orv
