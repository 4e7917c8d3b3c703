#include "shell/documents/markup_display.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <cstring>
#include <vector>

#include "markup/kvn/kvn_converter.h"
#include "shell/platform/text_utilities.h"

namespace orv::gui {

namespace {

constexpr int32_t kKindBold = 1;
constexpr int32_t kKindItalic = 2;
constexpr int32_t kKindUnderline = 3;
constexpr int32_t kKindSuperscript = 4;
constexpr int32_t kKindSubscript = 5;
constexpr int32_t kKindMonospace = 6;
constexpr int32_t kKindLink = 7;
constexpr int32_t kKindTerm = 9;
constexpr int32_t kKindHeaderCell = 10;
constexpr int32_t kKindParagraph = 11;
constexpr int32_t kKindHeading = 12;
constexpr int32_t kKindIndented = 18;
constexpr int32_t kKindPreformatted = 19;

constexpr int32_t kScriptOffsetTwips = 100;
constexpr int32_t kHangTwips = 300;
const char kMonospaceFace[] = "Courier New";

struct Span {
    int start;
    int end;
    int32_t kind;
    int32_t level;
};

struct Link {
    int start;
    int pipe;  // -1: no "|" inside the span
};

// Twips as the document's pixels.
qreal twipsToPixels(const QTextEdit* control, int64_t twips) {
    return qreal(twips) * qreal(control->logicalDpiY()) / 1440.0;
}

QTextCursor rangeCursor(QTextDocument* doc, int from, int to) {
    QTextCursor c(doc);
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    return c;
}

void mergeChars(QTextDocument* doc, const Span& s, const QTextCharFormat& format) {
    if (s.end <= s.start) return;
    rangeCursor(doc, s.start, s.end).mergeCharFormat(format);
}

// The point size of the character at pos (0 when it has none).
qreal pointSizeAt(QTextDocument* doc, int pos) {
    QTextCursor c(doc);
    c.setPosition(pos + 1 < doc->characterCount() ? pos + 1 : pos);
    return c.charFormat().fontPointSize();
}

// Applies change to the paragraph format of every paragraph the span
// touches; first/last tell the paragraph's place in the span.
template <typename Change>
void changeParagraphs(QTextDocument* doc, const Span& s, Change change) {
    const int lastPos = s.end > s.start ? s.end - 1 : s.start;
    QTextBlock first = doc->findBlock(s.start);
    QTextBlock last = doc->findBlock(lastPos);
    if (!first.isValid()) return;
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        QTextBlockFormat format = b.blockFormat();
        change(&format, b == first, b == last || !last.isValid());
        QTextCursor(b).setBlockFormat(format);
        if (b == last || !last.isValid()) break;
    }
}

// Moves the first line's start by delta pixels (relative to where it is)
// and lets the following lines start hang pixels to its left.
void indentParagraph(QTextBlockFormat* format, qreal delta, qreal hang) {
    const qreal firstLine = format->leftMargin() + format->textIndent() + delta;
    format->setLeftMargin(firstLine - hang);
    format->setTextIndent(hang);
}

// The display text of the markup and its style spans (positions in the
// text's characters, clamped to it).
struct Converted {
    QString text;
    std::vector<Span> spans;
};

bool convertForDisplay(const char* utf8, int64_t length, bool links, Converted* out) {
    if (length < 0) length = int64_t(std::strlen(utf8));
    // The converter counts in int32 and may try up to ten times the source.
    if (length > (int64_t(2147483647) - 65536) / 10) return false;

    kvn::KVNConverter converter;
    converter.source = utf8;
    converter.sourceLength = int32_t(length);
    converter.format = kvn::kvnDisplayFormat;
    if (links) converter.format.linkMiddle = "|";
    converter.positionsInChars = 1;
    char* converted = nullptr;
    int32_t convertedLength = 0;
    if (converter.convertWithStyles(&converted, &convertedLength) != 0 || converter.styleRuns == nullptr) {
        converter.release();
        return false;
    }
    out->text = utf8BytesToString(converted, convertedLength);
    const int textLength = int(out->text.size());
    const int32_t* header = converter.styleRuns;
    const int64_t capacity = header[0];
    const int64_t count = header[1] < 0 ? 0 : (header[1] > capacity ? capacity : header[1]);
    out->spans.clear();
    out->spans.reserve(size_t(count));
    for (int64_t k = 0; k < count; ++k) {
        const int32_t* r = header + kvn::kStyleRunHeaderWords + k * kvn::kStyleRunWords;
        auto clamp = [&](int32_t p) { return p < 0 ? 0 : (p > textLength ? textLength : p); };
        Span s{clamp(r[0]), clamp(r[1]), r[2], r[3]};
        if (s.end < s.start) s.end = s.start;
        out->spans.push_back(s);
    }
    converter.release();
    return true;
}

// Inserts the converted text in place of the cursor's selection and applies
// the spans' formats.
void insertConverted(QTextEdit* control, QTextCursor cursor, Converted& converted, const char* serifFace,
                     const char* sansFace, int32_t baseSizeTwips, bool links) {
    const QString& text = converted.text;
    QTextDocument* doc = cursor.document();
    cursor.removeSelectedText();
    const int insertion = cursor.position();

    QTextCharFormat base;
    base.setFont(doc->defaultFont());
    if (serifFace != nullptr) base.setFontFamilies({QString::fromUtf8(serifFace)});
    const int32_t c = baseSizeTwips > 0 ? baseSizeTwips : 200;
    base.setFontPointSize(qreal(c) / 20.0);
    cursor.insertText(text, base);

    // The spans, from the insertion point.
    std::vector<Span>& spans = converted.spans;
    for (Span& s : spans) {
        s.start += insertion;
        s.end += insertion;
    }

    const QString sans = sansFace != nullptr ? QString::fromUtf8(sansFace) : QString();
    std::vector<Link> linkList;
    for (const Span& s : spans) {
        QTextCharFormat f;
        switch (s.kind) {
            case kKindBold:
            case kKindTerm:
            case kKindHeaderCell:
                f.setFontWeight(QFont::Bold);
                mergeChars(doc, s, f);
                break;
            case kKindItalic:
                f.setFontItalic(true);
                mergeChars(doc, s, f);
                break;
            case kKindUnderline:
                f.setFontUnderline(true);
                mergeChars(doc, s, f);
                break;
            case kKindSuperscript:
            case kKindSubscript: {
                // The offset is a share of the font's size: so many twips
                // whatever the size.
                qreal size = pointSizeAt(doc, s.start);
                if (size <= 0) size = qreal(c) / 20.0;
                const qreal twips = s.kind == kKindSuperscript ? kScriptOffsetTwips : -kScriptOffsetTwips;
                f.setBaselineOffset(100.0 * twips / (size * 20.0));
                mergeChars(doc, s, f);
                break;
            }
            case kKindMonospace:
                f.setFontFamilies({QString::fromLatin1(kMonospaceFace)});
                mergeChars(doc, s, f);
                break;
            case kKindLink: {
                if (!links || s.end <= s.start) break;
                const int local = s.start - insertion;
                const int pipe = int(text.indexOf(QLatin1Char('|'), local));
                const bool hasPipe = pipe >= 0 && pipe < s.end - insertion;
                const QString target =
                    hasPipe ? text.mid(local, pipe - local) : text.mid(local, s.end - s.start);
                f.setAnchor(true);
                f.setAnchorHref(target);
                f.setFontUnderline(true);
                f.setForeground(control->palette().brush(QPalette::Link));
                mergeChars(doc, s, f);
                linkList.push_back({s.start, hasPipe ? insertion + pipe : -1});
                break;
            }
            case kKindParagraph:
                changeParagraphs(doc, s, [&](QTextBlockFormat* b, bool, bool) {
                    indentParagraph(b, twipsToPixels(control, kHangTwips), twipsToPixels(control, kHangTwips));
                    b->setTopMargin(twipsToPixels(control, c / 2));
                    b->setBottomMargin(twipsToPixels(control, c / 2));
                });
                break;
            case kKindHeading: {
                int32_t size = c * 11 / 10;
                int32_t before = c / 4;
                int32_t after = c / 12;
                if (s.level == 1) {
                    size = c * 16 / 10;
                    before = 2 * c;
                    after = c / 5;
                } else if (s.level == 2) {
                    size = c * 14 / 10;
                    before = c;
                    after = c / 8;
                }
                f.setFontPointSize(qreal(size) / 20.0);
                if (!sans.isEmpty()) f.setFontFamilies({sans});
                if (s.level == 3) f.setFontWeight(QFont::Bold);
                mergeChars(doc, s, f);
                changeParagraphs(doc, s, [&](QTextBlockFormat* b, bool, bool) {
                    if (s.level == 1) b->setAlignment(Qt::AlignHCenter);
                    b->setTopMargin(twipsToPixels(control, before));
                    b->setBottomMargin(twipsToPixels(control, after));
                });
                break;
            }
            case kKindIndented: {
                const int64_t level = s.level < 0 ? 0 : s.level;
                changeParagraphs(doc, s, [&](QTextBlockFormat* b, bool, bool) {
                    indentParagraph(b, twipsToPixels(control, level * 600 + kHangTwips),
                                    twipsToPixels(control, kHangTwips));
                    b->setTopMargin(twipsToPixels(control, c / 3));
                    b->setBottomMargin(twipsToPixels(control, c / 3));
                });
                break;
            }
            case kKindPreformatted:
                f.setFontFamilies({QString::fromLatin1(kMonospaceFace)});
                mergeChars(doc, s, f);
                changeParagraphs(doc, s, [&](QTextBlockFormat* b, bool first, bool last) {
                    indentParagraph(b, twipsToPixels(control, kHangTwips), twipsToPixels(control, kHangTwips));
                    if (first) b->setTopMargin(twipsToPixels(control, c / 2));
                    if (last) b->setBottomMargin(twipsToPixels(control, c / 2));
                });
                break;
            default:
                break;  // image, table, lists: the display format's text alone
        }
    }

    // Each link's target and "|" go, the last link first, so that the
    // positions of the earlier ones stay valid.
    for (auto it = linkList.rbegin(); it != linkList.rend(); ++it) {
        if (it->pipe < 0) continue;
        rangeCursor(doc, it->start, it->pipe + 1).removeSelectedText();
    }
}

}  // namespace

bool renderMarkupAtCursor(QTextEdit* control, QTextCursor cursor, const char* utf8, int64_t length,
                          const char* serifFace, const char* sansFace, int32_t baseSizeTwips, bool links) {
    if (control == nullptr || utf8 == nullptr || cursor.isNull()) return false;
    Converted converted;
    if (!convertForDisplay(utf8, length, links, &converted)) return false;
    insertConverted(control, cursor, converted, serifFace, sansFace, baseSizeTwips, links);
    return true;
}

bool renderMarkupIntoRichEdit(QTextEdit* control, const char* utf8, int64_t length, bool append,
                              const char* serifFace, const char* sansFace, int32_t baseSizeTwips,
                              bool links) {
    if (control == nullptr || utf8 == nullptr) return false;
    Converted converted;
    if (!convertForDisplay(utf8, length, links, &converted)) return false;
    // The whole text replaced: the control starts from an empty document,
    // as at its first rendering (so nothing of the old paragraphs' formats
    // stays, and the new text is laid out as a whole, not as a change).
    if (!append) control->clear();
    QTextDocument* doc = control->document();
    QTextCursor cursor = append ? control->textCursor() : QTextCursor(doc);
    // One edit block: the document is laid out once, for the whole result.
    // A vertical scroll bar that appears only because of the new text would
    // narrow the view and lay all of it out again: while the text goes in,
    // the bar is shown in any case, and afterwards it stays only when needed.
    const Qt::ScrollBarPolicy policy = control->verticalScrollBarPolicy();
    if (policy == Qt::ScrollBarAsNeeded) control->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QTextCursor edit(doc);
    edit.beginEditBlock();
    insertConverted(control, cursor, converted, serifFace, sansFace, baseSizeTwips, links);
    edit.endEditBlock();
    if (policy == Qt::ScrollBarAsNeeded) control->setVerticalScrollBarPolicy(policy);
    control->setTextCursor(QTextCursor(doc));
    return true;
}

QString linkTargetAt(const QTextEdit* control, const QPoint& viewportPoint) {
    if (control == nullptr) return QString();
    QString href = control->anchorAt(viewportPoint);
    const qsizetype pipe = href.indexOf(QLatin1Char('|'));
    if (pipe >= 0) href.truncate(pipe);
    return href;
}

LinkClickFilter::LinkClickFilter(QTextEdit* control, std::function<void(const std::string& target)> action)
    : QObject(control), control_(control), action_(std::move(action)) {}

bool LinkClickFilter::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress) return false;
    auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() != Qt::LeftButton) return false;
    const QString target = linkTargetAt(control_, press->position().toPoint());
    if (target.isEmpty()) return false;
    if (action_) action_(stringToUtf8(target));
    return true;
}

void installLinkAction(QTextEdit* control, std::function<void(const std::string& target)> action) {
    if (control == nullptr) return;
    auto* filter = new LinkClickFilter(control, std::move(action));
    control->viewport()->installEventFilter(filter);
}

}  // namespace orv::gui
