#pragma once
// KVN markup shown as formatted text in a QTextEdit: the markup is converted
// with the display format while the style spans are recorded, the plain
// result is inserted, and fonts, sizes, baseline offsets, indents, spacing
// and links are applied span by span. Sizes are in twips (points x 20).
//
// A link becomes an anchor whose href is its target; the target and the "|"
// that follows it in the converted text are removed afterwards, so only the
// label shows. A link without "|" keeps its text, which is then its target.

#include <QObject>
#include <QString>
#include <QTextCursor>

#include <cstdint>
#include <functional>
#include <string>

class QTextEdit;

namespace orv::gui {

// Renders the markup (UTF-8, length or -1 for NUL-terminated) into the
// control: with append, in place of the current selection; otherwise in
// place of the whole text. serifFace and sansFace may be null. False, the
// control unchanged, when the conversion fails. The text and every format
// go in as one edit block, so the control lays its document out once, when
// the whole result is in (a change per span would lay out the paragraph it
// touches again each time); then the selection is reset to the start.
bool renderMarkupIntoRichEdit(QTextEdit* control, const char* utf8, int64_t length, bool append,
                              const char* serifFace, const char* sansFace, int32_t baseSizeTwips,
                              bool links);

// The same rendering in place of the cursor's selection in the control's
// document, without an edit block of its own and without moving the
// control's caret: for callers that change more in the same edit block
// (the command window cuts its oldest text there). The control gives the
// resolution and the link colour.
bool renderMarkupAtCursor(QTextEdit* control, QTextCursor cursor, const char* utf8, int64_t length,
                          const char* serifFace, const char* sansFace, int32_t baseSizeTwips, bool links);

// The link target under a point of the control's viewport (empty: none);
// only the part before the first "|" of an anchor's href counts.
QString linkTargetAt(const QTextEdit* control, const QPoint& viewportPoint);

// Runs an action for a left press on a link of a control. Install with
// installLinkAction; it lives as long as the control.
class LinkClickFilter : public QObject {
    Q_OBJECT
public:
    LinkClickFilter(QTextEdit* control, std::function<void(const std::string& target)> action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTextEdit* control_;
    std::function<void(const std::string& target)> action_;
};

void installLinkAction(QTextEdit* control, std::function<void(const std::string& target)> action);

}  // namespace orv::gui
