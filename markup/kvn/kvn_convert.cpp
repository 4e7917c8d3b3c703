// convertKVN: the one-pass conversion of KVN text. The block machine
// (paragraphs, headings and their sections, lists, tables, rules,
// preformatted blocks) and the inline machinery (the style stack, links,
// images, plugins and source hooks) work on one KVNConversion; every output
// byte comes from a template or an encoder of the format.

#include <cstring>

#include "markup/kvn/kvn.h"

namespace orv::kvn {

namespace {

inline bool isLineEnd(char b) { return b == '\n' || b == '\r'; }

// The mark doubles as the name handed to style callbacks. A kind without a mark, such as Verbatim,
// yields nullptr, and styleCb takes that as "nothing to report".
const char* styleString(KVNStyleKind k) {
    switch (k) {
        case KVNStyleKind::Bold: return "**";
        case KVNStyleKind::Italic: return "//";
        case KVNStyleKind::Underline: return "__";
        case KVNStyleKind::Superscript: return "^^";
        case KVNStyleKind::Subscript: return ",,";
        case KVNStyleKind::Monospace: return "##";
        case KVNStyleKind::Link: return "[[";
        case KVNStyleKind::Image: return "{{";
        default: return nullptr;
    }
}

// Term and Definition share ";" because both are states of one definition list, and it is the list
// that container callbacks report, not the entry.
const char* listString(KVNListKind k) {
    switch (k) {
        case KVNListKind::Bullet: return "*";
        case KVNListKind::Numbered: return "#";
        case KVNListKind::Term:
        case KVNListKind::Definition: return ";";
        case KVNListKind::Indent: return ":";
        default: return "|";
    }
}

// A level opened from marks can start as Term but not as Definition; the switch to Definition
// happens later, when a definition mark is read or a list is nested in a term. An unlisted mark
// counts as Indent.
KVNListKind kindOfMark(char m) {
    switch (m) {
        case '*': return KVNListKind::Bullet;
        case '#': return KVNListKind::Numbered;
        case ';': return KVNListKind::Term;
        default: return KVNListKind::Indent;
    }
}

inline bool isCell(KVNListKind k) { return k == KVNListKind::Cell || k == KVNListKind::HeaderCell; }

// Methods that write or call back return 0 to go on and a nonzero code to unwind; their callers
// pass that code straight up to run(). A 1 stands for a failed write or lack of room, while other
// codes come from callbacks, encoders and plugins.
struct Converter {
    KVNConversion c{};
    const KVNFormatDescriptor* d = nullptr;
    // Stack of open inline styles with the innermost last; the first styleCount entries are valid.
    // Ends are written from the top down so that the output stays properly nested.
    KVNStyleKind styles[kKVNMaxStyles] = {};
    int32_t styleCount = 0;
    // Runs parallel to c.levels: numbers[k] is the current item number of level k + 1. It is read
    // for Numbered levels, starts at 1 and goes up when an item ends.
    int32_t numbers[kKVNMaxDepth] = {};
    int32_t lastHeadingLevel = 0;
    // Bit n - 1 is set while a section of heading level n is open. After headings of level 1 and 3
    // the mask is binary 101, so level 2 is known to be skipped and gets no closing callback.
    uint32_t sectionMask = 0;
    // Number of marks in the latest list run. A definition mark with a negative count at the start
    // of a line takes its depth from here.
    int32_t lastRunCount = 0;
    // Index in the current source where the token being handled starts. Callbacks report it
    // together with c.sourceOffset, so it has to be set after the hooks have run, as they may
    // exchange the buffers.
    int32_t tokenStart = 0;
    bool stop = false;  // a block-machine callback answered 3
    char* areas[2] = {nullptr, nullptr};
    // Index into areas of the half that now holds the source; the other half holds the output.
    // readOutputAgain flips it.
    int32_t sourceArea = 0;
    // Output length at the last exchange of the halves. The next exchange copies just the output
    // written from here on, which avoids copying the whole output each time.
    int32_t swapMark = 0;
    // End of the text that is being read a second time. Hooks pause while the position is below
    // it, so text produced by a hook or plugin is not offered to the hooks again.
    int32_t hookEnd = 0;

    // Expands a template into the output and turns the bool result into the 0 or 1 convention. The
    // current c.level and c.item are part of the conversion it is given, which is why callers set
    // them first and reset them afterwards.
    int32_t T(const char* tpl) { return expandTemplate(tpl, -1, c.escape, &c) ? 0 : 1; }
    KVNWrapMemory wrapMemory;  // what the wrap's search has seen of the current line
    int32_t W() { return wrapOutput(&c, d, &wrapMemory); }
    // The template must be in the output before the wrap looks at it, so the order matters. Plain
    // T is used where no wrap should be considered at that point.
    int32_t TW(const char* tpl) {
        if (int32_t rc = T(tpl)) return rc;
        return W();
    }

    // main: a callback that the block machine makes itself, whose 3 stops
    // the conversion cleanly.
    int32_t callback(KVNStructureCallback fn, int32_t level, int32_t number, int32_t enter, const char* kind,
                     bool main) {
        if (fn == nullptr) return 0;
        // Lines are counted lazily, so c.line has to be brought up to date before it is passed on.
        countLines(&c);
        // The sum is done unsigned because c.sourceOffset may be negative or wrap after exchanges
        // of the halves; signed overflow would be undefined.
        const int32_t rc = fn(level, number, enter, kind, int32_t(uint32_t(c.sourceOffset) + uint32_t(tokenStart)),
                              c.line, &c, d->callbackData);
        // With main set, a 3 makes run() leave its loop and still call finish(), so open blocks
        // get their end templates. Without main, the 3 simply becomes the result of the conversion
        // and finish() is not entered from there.
        if (rc == 3 && main) stop = true;
        return rc;
    }
    int32_t blockCb(int32_t level, int32_t number, int32_t enter, const char* kind, bool main = true) {
        return callback(d->blockCallback, level, number, enter, kind, main);
    }
    int32_t containerCb(int32_t level, int32_t enter, const char* kind, bool main = true) {
        return callback(d->containerCallback, level, 0, enter, kind, main);
    }

    bool hasStyle(KVNStyleKind k) const {
        for (int32_t i = 0; i < styleCount; ++i) {
            if (styles[i] == k) return true;
        }
        return false;
    }
    // Answers None outside lists and tables, so callers can test the kind without checking the
    // depth first.
    KVNListKind innermost() const { return c.depth > 0 ? c.levels[c.depth - 1] : KVNListKind::None; }

    // ---- writing characters ----

    int32_t putChar() {
        // The tokenizer has already stepped over the first byte of the character, so that byte
        // lies at position - 1. This must not be called after anything else has moved the
        // position.
        const int32_t at = c.position - 1;
        if (d->charHook != nullptr) {
            if (int32_t rc = d->charHook(c.source, at, &c, d->charHookData)) return rc;
        }
        if (d->charEncoder != nullptr) {
            // The encoder starts at the first byte and moves the position itself, so it can take
            // several bytes at once, for example a whole UTF-8 sequence. If it leaves the position
            // where it was, one byte is skipped; otherwise the main loop would read the same
            // character forever.
            c.position = at;
            if (int32_t rc = d->charEncoder(c.source, c.sourceLength, &c.position, &c, d->charEncoderData)) return rc;
            if (c.position <= at) c.position = at + 1;
            return 0;
        }
        return writeOutputBytes(&c, c.source + at, 1) ? 0 : 1;
    }
    int32_t putCharWrap() {
        if (int32_t rc = putChar()) return rc;
        return W();
    }
    int32_t putSpace() { return TW(d->space); }
    // A forced line break; in the alternate text of an image of a format
    // that keeps markup out of it (an attribute value) it is a space.
    int32_t forcedBreak() {
        if (d->noStylesInImage != 0 && hasStyle(KVNStyleKind::Image)) return putSpace();
        return TW(d->lineBreak);
    }

    // The callback comes before the template, so an application can write in front of the
    // paragraph. The state is left alone; the callers switch to Paragraph themselves.
    int32_t beginParagraph() {
        if (int32_t rc = blockCb(0, 0, 1, "p")) return rc;
        return T(d->paragraphBegin);
    }

    // ---- inline styles ----

    const char* beginTemplate(KVNStyleKind k) const {
        switch (k) {
            case KVNStyleKind::Bold: return d->boldBegin;
            case KVNStyleKind::Italic: return d->italicBegin;
            case KVNStyleKind::Underline: return d->underlineBegin;
            case KVNStyleKind::Superscript: return d->superscriptBegin;
            case KVNStyleKind::Subscript: return d->subscriptBegin;
            case KVNStyleKind::Monospace: return d->monospaceBegin;
            case KVNStyleKind::Link: return d->linkBegin;
            case KVNStyleKind::Image: return d->imageBegin;
            default: return nullptr;
        }
    }
    const char* endTemplate(KVNStyleKind k) const {
        switch (k) {
            case KVNStyleKind::Bold: return d->boldEnd;
            case KVNStyleKind::Italic: return d->italicEnd;
            case KVNStyleKind::Underline: return d->underlineEnd;
            case KVNStyleKind::Superscript: return d->superscriptEnd;
            case KVNStyleKind::Subscript: return d->subscriptEnd;
            case KVNStyleKind::Monospace: return d->monospaceEnd;
            case KVNStyleKind::Link: return d->linkEnd;
            case KVNStyleKind::Image: return d->imageEnd;
            default: return nullptr;
        }
    }

    // Styles report level -1, which sets them apart from blocks and containers. They are not main
    // callbacks, so a 3 from one ends the conversion with that code.
    int32_t styleCb(int32_t enter, KVNStyleKind k) {
        const char* s = styleString(k);
        if (s == nullptr) return 0;
        return callback(d->styleCallback, -1, 0, enter, s, false);
    }

    // Verbatim has neither callback nor template. Its effect is in run(), which tells the
    // tokenizer when it is the innermost style.
    int32_t beginStyle(KVNStyleKind k) {
        if (k == KVNStyleKind::Verbatim) return 0;
        if (int32_t rc = styleCb(1, k)) return rc;
        return TW(beginTemplate(k));
    }

    int32_t endStyle(KVNStyleKind k) {
        if (k == KVNStyleKind::Verbatim) return 0;
        if (k == KVNStyleKind::Link || k == KVNStyleKind::Image) {
            const bool image = k == KVNStyleKind::Image;
            const char* middle = image ? d->imageMiddle : d->linkMiddle;
            const int32_t last = image ? d->imageTargetLast : d->linkTargetLast;
            // Formats that put the target after the label get it here, from the c.targetStart and
            // c.targetLength that openLinkOrImage stored. Formats with the target first had it
            // written when the link was opened.
            if (middle != nullptr && last != 0) {
                if (int32_t rc = T(middle)) return rc;
                if (int32_t rc = writeLinkTarget()) return rc;
                if (int32_t rc = W()) return rc;
            }
        }
        if (int32_t rc = TW(endTemplate(k))) return rc;
        return styleCb(0, k);
    }

    // Closes the style if it is open, otherwise opens it. Closing one below the top also closes
    // what lies above and opens that again: with Bold, Italic, Underline open, a second bold mark
    // ends Underline, Italic and Bold, then begins Italic and Underline, leaving those two on the
    // stack.
    int32_t toggleStyle(KVNStyleKind kind) {
        int32_t j = -1;
        for (int32_t i = 0; i < styleCount; ++i) {
            if (styles[i] == kind) j = i;
        }
        if (j >= 0) {
            for (int32_t i = styleCount - 1; i >= j; --i) {
                if (int32_t rc = endStyle(styles[i])) return rc;
            }
            // w is the next free slot and cannot pass i, so the survivors are packed in place.
            int32_t w = j;
            for (int32_t i = j + 1; i < styleCount; ++i) {
                const KVNStyleKind s = styles[i];
                // A link or image cut off by an outer style is not begun again. With Bold then
                // Link open, a bold mark ends both, and the later "]]" finds no open link and does
                // nothing.
                if (s == KVNStyleKind::Link || s == KVNStyleKind::Image) continue;
                if (int32_t rc = beginStyle(s)) return rc;
                styles[w++] = s;
            }
            styleCount = w;
            return 0;
        }
        // Closing marks without a matching open reach this point and are swallowed. Links and
        // images are opened by openLinkOrImage alone, since they need a target.
        if (kind == KVNStyleKind::Link || kind == KVNStyleKind::Image) return 0;
        if (d->noStylesInImage != 0 && hasStyle(KVNStyleKind::Image)) return 0;
        // With a full stack the mark is dropped without writing a begin, so no end is owed for it
        // either.
        if (styleCount >= kKVNMaxStyles) return 0;
        styles[styleCount++] = kind;
        return beginStyle(kind);
    }

    int32_t closeAllStyles() {
        while (styleCount > 0) {
            const KVNStyleKind k = styles[styleCount - 1];
            if (int32_t rc = endStyle(k)) return rc;
            // The style stays on the stack while its end is written, so a callback or forced check
            // made during endStyle still sees it as open.
            --styleCount;
        }
        return 0;
    }

    // Writes the stored target: a known prefix is replaced first, then the rest goes through the
    // target encoder or is copied as it is. For a prefix "wiki:" and the target "wiki:Home", the
    // replacement is expanded, start moves by 5, n falls from 9 to 4, and "Home" follows.
    int32_t writeLinkTarget() {
        int32_t start = c.targetStart;
        int32_t n = c.targetLength;
        if (d->linkPrefixes != nullptr) {
            for (const KVNLinkPrefix* e = d->linkPrefixes; e->prefix != nullptr; ++e) {
                const int32_t pl = int32_t(std::strlen(e->prefix));
                // The first match in table order wins, so a longer prefix must stand before a
                // shorter one that begins the same way. The length test comes first to keep memcmp
                // inside the target.
                if (pl <= n && std::memcmp(c.source + start, e->prefix, size_t(pl)) == 0) {
                    if (int32_t rc = TW(e->replacement)) return rc;
                    start += pl;
                    n -= pl;
                    break;
                }
            }
        }
        if (d->linkTargetEncoder != nullptr) {
            return d->linkTargetEncoder(c.source + start, n, &c, d->linkTargetEncoderData);
        }
        // The sum is widened to 64 bits so that it cannot overflow before the comparison.
        if (int64_t(c.outputLength) + n > c.outputCapacity) return 1;
        std::memcpy(c.output + c.outputLength, c.source + start, size_t(n));
        c.outputLength += n;
        c.outputChars += n;
        return 0;
    }

    // Runs just after the opening marks. It finds the target, writes the begin part and either
    // leaves the position at the label, to be read as normal inline text, or writes the target as
    // its own label.
    int32_t openLinkOrImage(bool isImage) {
        const bool linkOpen = hasStyle(KVNStyleKind::Link);
        const bool imageOpen = hasStyle(KVNStyleKind::Image);
        // A link inside a link, and either kind inside an image, is not opened: the marks vanish
        // and the text after them is read normally. An image inside a link is allowed.
        if ((!isImage && linkOpen) || imageOpen) return 0;
        const char* s = c.source;
        const int32_t len = c.sourceLength;
        skipBlanks(s, len, &c.position);
        const int32_t start = c.position;
        int32_t q = start;
        const char close = isImage ? '}' : ']';
        // The target ends at the doubled closing bracket, at '|', at an empty line or at the end
        // of the source. A single line end does not end it.
        while (q < len) {
            const char b = s[q];
            if (isLineEnd(b)) {
                // CR LF has to count as one line end. Taken as two, a Windows line end in the
                // middle of a target would look like an empty line and cut the target short.
                const int32_t le = (b == '\r' && q + 1 < len && s[q + 1] == '\n') ? 2 : 1;
                if (q + le >= len) break;
                if (isLineEnd(s[q + le])) break;
                q += le;
                continue;
            }
            if (b == close && q + 1 < len && s[q + 1] == close) break;
            if (b == '|') break;
            ++q;
        }
        int32_t end = q;
        while (end > start && (s[end - 1] == ' ' || s[end - 1] == '\t' || isLineEnd(s[end - 1]))) --end;
        // An empty target opens nothing. The position moves to the stopping byte, so a closing
        // mark there is the next token and finds no link to close.
        if (end == start) {
            c.position = q;
            return 0;
        }
        // Stored before the style callback runs, so that the callback can look at the target
        // through the conversion. endStyle reads the same fields much later, when the link closes.
        c.targetStart = start;
        c.targetLength = end - start;
        const KVNStyleKind kind = isImage ? KVNStyleKind::Image : KVNStyleKind::Link;
        if (int32_t rc = styleCb(1, kind)) return rc;
        const char* middle = isImage ? d->imageMiddle : d->linkMiddle;
        const int32_t last = isImage ? d->imageTargetLast : d->linkTargetLast;
        // A format without a middle template gets no begin template and no target here; just the
        // label is written.
        if (middle != nullptr) {
            if (int32_t rc = TW(beginTemplate(kind))) return rc;
            if (last == 0) {
                if (int32_t rc = writeLinkTarget()) return rc;
                if (int32_t rc = TW(middle)) return rc;
            }
        }
        if (q < len && s[q] == '|') {
            c.position = q + 1;
            skipBlanks(s, len, &c.position);
        } else {
            // The target is its own label.
            int32_t p = start;
            // Each character goes through the same hook and encoder as normal text but not through
            // the tokenizer, so marks such as the "//" in an address stay text and do not start
            // italics.
            while (p < end) {
                if (d->charHook != nullptr) {
                    if (int32_t rc = d->charHook(s, p, &c, d->charHookData)) return rc;
                }
                if (d->charEncoder != nullptr) {
                    const int32_t before = p;
                    // The limit passed is the end of the target, not of the source, so the encoder
                    // cannot read on into the closing brackets.
                    if (int32_t rc = d->charEncoder(s, end, &p, &c, d->charEncoderData)) return rc;
                    if (p <= before) p = before + 1;
                } else {
                    if (!writeOutputBytes(&c, s + p, 1)) return 1;
                    ++p;
                }
                if (int32_t rc = W()) return rc;
            }
            // Continue at the byte that stopped the search, so that the closing mark is read as a
            // token and ends the link in toggleStyle.
            c.position = q;
        }
        if (styleCount < kKVNMaxStyles) styles[styleCount++] = kind;
        return 0;
    }

    // ---- lists ----

    const char* listEndTemplate(KVNListKind k) const {
        switch (k) {
            case KVNListKind::Bullet: return d->bulletListEnd;
            case KVNListKind::Numbered: return d->numberedListEnd;
            case KVNListKind::Term:
            case KVNListKind::Definition: return d->definitionListEnd;
            case KVNListKind::Indent: return d->indentEnd;
            default: return d->tableEnd;
        }
    }
    const char* listBeginTemplate(KVNListKind k) const {
        switch (k) {
            case KVNListKind::Bullet: return d->bulletListBegin;
            case KVNListKind::Numbered: return d->numberedListBegin;
            case KVNListKind::Term:
            case KVNListKind::Definition: return d->definitionListBegin;
            default: return d->indentBegin;
        }
    }
    // The item begin that holds a nested list (nested mode).
    const char* parentItemBegin(KVNListKind k) const {
        switch (k) {
            case KVNListKind::Bullet: return d->bulletItemBegin;
            case KVNListKind::Numbered: return d->numberedItemBegin;
            case KVNListKind::Term:
            case KVNListKind::Definition: return d->definitionBegin;
            default: return nullptr;
        }
    }

    // Closes the innermost list level (and, in nested mode, the parent item
    // that held it).
    int32_t closeLevel(bool main) {
        const int32_t depth = c.depth;
        const KVNListKind kind = c.levels[depth - 1];
        c.level = depth;
        c.item = kind == KVNListKind::Numbered ? numbers[depth - 1] : 0;
        if (int32_t rc = TW(listEndTemplate(kind))) return rc;
        const bool table = isCell(kind);
        // Tables report level 0 where lists report their depth.
        if (int32_t rc = containerCb(table ? 0 : depth, 0, table ? "|" : listString(kind), main)) return rc;
        c.depth = depth - 1;
        if (d->nestedLists != 0 && c.depth > 0) {
            const KVNListKind parent = c.levels[c.depth - 1];
            c.level = c.depth;
            // Taken before the number goes up below, so the end of item 2 is written with item 2
            // although the counter already stands at 3.
            c.item = parent == KVNListKind::Numbered ? numbers[c.depth - 1] : 0;
            const char* tpl = nullptr;
            switch (parent) {
                case KVNListKind::Bullet: tpl = d->bulletItemEnd; break;
                // A list nested in a term was placed in a definition when it was opened, so the
                // definition is what has to end here, even if the level is marked Term.
                case KVNListKind::Term:
                case KVNListKind::Definition: tpl = d->definitionEnd; break;
                case KVNListKind::Numbered:
                    tpl = d->numberedItemEnd;
                    // The parent item ends here: the next item gets the next number.
                    ++numbers[c.depth - 1];
                    break;
                default: break;
            }
            if (int32_t rc = T(tpl)) return rc;
        }
        return 0;
    }

    // Ends the current paragraph, item or cell with its row, and on request the lists around it.
    // The templates need c.level and c.item of the item that ends, so the caller's values are put
    // back afterwards; a negative item comes back as 0.
    int32_t endItem(bool closeLists) {
        const int32_t savedLevel = c.level;
        const int32_t savedItem = c.item;
        int32_t rc = endItemInner(closeLists);
        c.level = savedLevel;
        c.item = savedItem < 0 ? 0 : savedItem;
        return rc;
    }

    int32_t endItemInner(bool closeLists) {
        // Depth 0 means a plain paragraph is open, so there is no list to close whatever
        // closeLists says.
        if (c.depth == 0) {
            if (int32_t rc = TW(d->paragraphEnd)) return rc;
            return blockCb(0, 0, 0, "p", false);
        }
        const int32_t depth = c.depth;
        const KVNListKind kind = c.levels[depth - 1];
        c.level = depth;
        c.item = kind == KVNListKind::Numbered ? numbers[depth - 1] : 0;
        // The kind tells which cell template ends the cell. The row ends with it, but the table
        // stays open until closeLevel, so another row can follow.
        if (isCell(kind)) {
            const bool header = kind == KVNListKind::HeaderCell;
            if (int32_t rc = TW(header ? d->headerCellEnd : d->cellEnd)) return rc;
            if (int32_t rc = blockCb(0, 0, 0, header ? "|=" : "|", false)) return rc;
            if (int32_t rc = TW(d->rowEnd)) return rc;
        } else {
            const char* tpl = nullptr;
            const char* name = nullptr;
            switch (kind) {
                case KVNListKind::Bullet: tpl = d->bulletItemEnd; name = "*"; break;
                case KVNListKind::Term: tpl = d->termEnd; name = ";"; break;
                case KVNListKind::Definition: tpl = d->definitionEnd; name = ";:"; break;
                case KVNListKind::Indent: tpl = d->indentParagraphEnd; name = ":"; break;
                default:
                    // c.item was set above, so the template and the callback still get the number
                    // of the item that ends.
                    ++numbers[depth - 1];
                    tpl = d->numberedItemEnd;
                    name = "#";
                    break;
            }
            if (int32_t rc = TW(tpl)) return rc;
            if (int32_t rc = blockCb(c.level, c.item, 0, name, false)) return rc;
        }
        if (closeLists) {
            // closeLevel lowers c.depth by one per call, which ends the loop at depth 0.
            while (c.depth > 0) {
                if (int32_t rc = closeLevel(false)) return rc;
            }
        }
        return 0;
    }

    // Numbering restarts at 1 whenever a level is opened anew, so a second sublist does not
    // continue the first.
    void setLevelKind(int32_t k, char mark) {
        c.levels[k] = kindOfMark(mark);
        numbers[k] = 1;
    }

    // Opens levels depth+1..n from the n marks just before the position.
    int32_t openLevelsAtBlockStart(int32_t n) {
        // Only valid while the position is directly behind the marks, so blanks must not be
        // skipped before this call. For "*#" at index 0 the position is 2 and n is 2: level 1
        // becomes Bullet and level 2 Numbered.
        const int32_t marks = c.position - n;
        for (int32_t k = c.depth; k < n; ++k) {
            setLevelKind(k, c.source[marks + k]);
            const KVNListKind kind = c.levels[k];
            c.level = k + 1;
            if (int32_t rc = containerCb(k + 1, 1, listString(kind))) return rc;
            if (int32_t rc = T(listBeginTemplate(kind))) return rc;
            // In nested mode an inner list must sit inside an item of the outer one, and at a
            // block start no such item is open. The innermost level is left out because beginItem
            // starts its item.
            if (d->nestedLists != 0 && k + 1 < n && kind != KVNListKind::Indent) {
                if (int32_t rc = T(parentItemBegin(kind))) return rc;
            }
            c.depth = k + 1;
        }
        // Text outside the begin and end templates runs with level 0, so the value used for the
        // lists must not linger.
        c.level = 0;
        return 0;
    }

    // Opens the levels beyond those already open; if n is not above c.depth, nothing happens. Only
    // new levels take their kind from a mark, since those already open keep theirs.
    int32_t openLevelsAtLineStart(int32_t n) {
        const int32_t marks = c.position - n;
        const int32_t first = c.depth;
        for (int32_t k = c.depth; k < n; ++k) {
            setLevelKind(k, c.source[marks + k]);
            const KVNListKind kind = c.levels[k];
            c.level = k + 1;
            if (int32_t rc = containerCb(k + 1, 1, listString(kind))) return rc;
            if (d->nestedLists != 0 && k > 0) {
                KVNListKind& parent = c.levels[k - 1];
                c.level = k;
                // The first new level goes into the item the caller kept open. A further level has
                // a parent list that was opened just now and has no item yet, so one is begun
                // here.
                if (k > first) {
                    if (int32_t rc = T(parentItemBegin(parent))) return rc;
                    if (parent == KVNListKind::Term) parent = KVNListKind::Definition;
                }
                // A nested list goes into a definition, not a term. With ";" open and ";*" read,
                // this writes the end of the term and the begin of a definition, then the bullet
                // list follows inside it. Marking the parent Definition makes its later end match.
                if (parent == KVNListKind::Term) {
                    if (int32_t rc = T(d->termEnd)) return rc;
                    if (int32_t rc = T(d->definitionBegin)) return rc;
                    parent = KVNListKind::Definition;
                }
                c.level = k + 1;
            }
            if (int32_t rc = T(listBeginTemplate(kind))) return rc;
            c.depth = k + 1;
        }
        return 0;
    }

    // Starts an item at the innermost level. The levels must be open already, since the indent,
    // the level and the number all come from c.depth: with 2 per level and depth 3, the indent is
    // 6.
    int32_t beginItem() {
        skipBlanks(c.source, c.sourceLength, &c.position);
        c.indent = d->indentPerLevel * c.depth;
        const KVNListKind kind = innermost();
        c.level = c.depth;
        c.item = kind == KVNListKind::Numbered ? numbers[c.depth - 1] : 0;
        const char* name = ":";
        const char* tpl = d->indentParagraphBegin;
        switch (kind) {
            case KVNListKind::Bullet: name = "*"; tpl = d->bulletItemBegin; break;
            case KVNListKind::Term:
            // An entry starts with its term, even if the level is still marked Definition.
            case KVNListKind::Definition: name = ";"; tpl = d->termBegin; break;
            case KVNListKind::Numbered: name = "#"; tpl = d->numberedItemBegin; break;
            default: break;
        }
        if (int32_t rc = blockCb(c.level, c.item, 1, name)) return rc;
        if (int32_t rc = T(tpl)) return rc;
        c.level = 0;
        c.item = 0;
        c.state = KVNState::Paragraph;
        return 0;
    }

    // ---- headings ----

    int32_t closeSections(int32_t downTo) {
        for (int32_t lvl = lastHeadingLevel; lvl >= downTo && lvl >= 1; --lvl) {
            if ((sectionMask >> (lvl - 1)) & 1u) {
                if (int32_t rc = containerCb(lvl, 0, "=")) return rc;
            }
        }
        return 0;
    }

    // Opens a section and its heading. With sections 1 and 3 open, a level 2 heading closes 3, and
    // the mask goes from 101 to 111 and then, cut to two bits, to 011. n must be below 32 for the
    // shifts to be defined.
    int32_t beginHeading(int32_t n) {
        if (n < 1) n = 1;
        if (int32_t rc = closeSections(n)) return rc;
        sectionMask |= 1u << (n - 1);
        sectionMask &= (1u << n) - 1u;
        lastHeadingLevel = n;
        c.headingLevel = n;
        c.level = n;
        c.item = 0;
        if (int32_t rc = containerCb(n, 1, "=")) return rc;
        if (int32_t rc = blockCb(n, 0, 1, "=")) return rc;
        if (int32_t rc = T(d->headingBegin)) return rc;
        // The level is needed for the begin template only; c.headingLevel keeps it for the end of
        // the heading, while the text in between runs with level 0.
        c.level = 0;
        c.state = KVNState::Heading;
        skipBlanks(c.source, c.sourceLength, &c.position);
        return 0;
    }

    int32_t endHeading() {
        // Restored before the styles are closed and the end template is written, which must match
        // the level of the begin.
        c.level = c.headingLevel;
        if (int32_t rc = closeAllStyles()) return rc;
        if (int32_t rc = TW(d->headingEnd)) return rc;
        if (int32_t rc = blockCb(c.level, 0, 0, "=")) return rc;
        c.state = KVNState::BlockStart;
        c.headingLevel = 0;
        c.level = 0;
        return 0;
    }

    // ---- preformatted text ----

    void skipOneLineEnd() {
        if (c.position < c.sourceLength && c.source[c.position] == '\r') ++c.position;
        if (c.position < c.sourceLength && c.source[c.position] == '\n') ++c.position;
    }

    // Feeds the encoder a literal space instead of source text, because a tab expands to spaces
    // that do not exist in the source.
    int32_t preSpace() {
        if (d->preCharEncoder != nullptr) {
            int32_t p = 0;
            return d->preCharEncoder(" ", 1, &p, &c, d->preCharEncoderData);
        }
        return writeOutputBytes(&c, " ", 1) ? 0 : 1;
    }

    int32_t actPreformatted(KVNToken t) {
        switch (t) {
            case KVNToken::Space: return preSpace();
            case KVNToken::Tab:
                // Writes at least one space, then goes on to the next multiple of 4: three from
                // column 5, four from column 4. The loop relies on the spaces moving c.column.
                do {
                    if (int32_t rc = preSpace()) return rc;
                } while (c.column % 4 != 0);
                return 0;
            case KVNToken::Newline:
                c.state = KVNState::PreformattedLineStart;
                return T(d->preLineEnd);
            // Inside preformatted text the other tokens are plain content, so the byte is encoded
            // with the preformatted encoder and inline styles play no part.
            default: {
                const int32_t at = c.position - 1;
                if (d->preCharEncoder != nullptr) {
                    c.position = at;
                    if (int32_t rc = d->preCharEncoder(c.source, c.sourceLength, &c.position, &c, d->preCharEncoderData)) {
                        return rc;
                    }
                    if (c.position <= at) c.position = at + 1;
                    return 0;
                }
                return writeOutputBytes(&c, c.source + at, 1) ? 0 : 1;
            }
        }
    }

    // ---- plugins and hooks ----

    int32_t findPlugin(int32_t position, bool triple, int32_t* flags) const {
        if (d->plugins == nullptr) return -1;
        const char* s = c.source;
        const int32_t len = c.sourceLength;
        skipBlanks(s, len, &position);
        const int32_t start = position;
        while (position < len && s[position] != ' ' && s[position] != '\t' && !isLineEnd(s[position]) &&
               s[position] != '>') {
            ++position;
        }
        return matchPlugin(s + start, position - start, triple, flags);
    }

    int32_t matchPlugin(const char* name, int32_t n, bool triple, int32_t* flags) const {
        if (d->plugins == nullptr || n == 0) return -1;
        for (int32_t i = 0; d->plugins[i].name != nullptr; ++i) {
            const KVNPlugin& e = d->plugins[i];
            // Double and triple openers have separate entries, so one name can be registered for
            // both with different functions.
            if (((e.flags & kKVNPluginTriple) != 0) != triple) continue;
            const int32_t en = int32_t(std::strlen(e.name));
            const bool equal = en == n && std::memcmp(e.name, name, size_t(n)) == 0;
            // A prefix entry "math" also accepts "mathml". The first match in table order wins, so
            // a prefix entry hides a longer name listed after it.
            const bool prefix = (e.flags & kKVNPluginPrefix) != 0 && en <= n && std::memcmp(e.name, name, size_t(en)) == 0;
            if (equal || prefix) {
                if (flags) *flags = e.flags;
                return i;
            }
        }
        return -1;
    }

    // The output from b to the end is read again as markup, followed by the
    // unread rest of the source: the two halves of the buffer swap roles.
    int32_t readOutputAgain(int32_t b, int32_t charsAtB, int32_t columnAtB) {
        const int32_t e = c.outputLength;
        const int64_t newLength = int64_t(e) - c.position + c.sourceLength;
        if (newLength > c.outputCapacity || b > c.outputCapacity) return 1;
        // Must run while the old source is still in place; after the exchange the bytes up to the
        // position can no longer be counted.
        countLines(&c);
        char* src = areas[sourceArea];
        char* out = areas[1 - sourceArea];
        // The unread rest has to move out before the next copy, which writes into the old source
        // area and may overwrite unread bytes when b lies beyond the position.
        std::memmove(out + e, src + c.position, size_t(c.sourceLength - c.position));
        if (b > swapMark) std::memcpy(src + swapMark, out + swapMark, size_t(b - swapMark));
        const int32_t growth = e - c.position;
        sourceArea = 1 - sourceArea;
        c.source = out;
        c.output = src;
        // Keeps reported positions in terms of the same input. In the example growth is 25 - 30 =
        // -5, so the offset rises by 5, and the unread byte that was at 30 and now lies at 25 is
        // still reported as 30.
        c.sourceOffset = int32_t(uint32_t(c.sourceOffset) - uint32_t(growth));
        c.sourceLength = int32_t(newLength);
        c.position = b;
        c.outputLength = b;
        // What the wrap remembered concerns the output before it moved to the other half and was
        // shortened.
        wrapMemory.forget();
        c.lineCountedTo = b;
        c.outputChars = charsAtB;
        // Characters and column go back to their values at b, since the text after b is no longer
        // output and will be counted again when it is converted.
        c.column = columnAtB;
        swapMark = b;
        hookEnd = e;
        return 0;
    }

    int32_t runHooks() {
        // Inside text that is being read again the hooks stay quiet; they resume where the unread
        // rest of the source begins.
        if (d->hooks == nullptr || c.position < hookEnd) return 0;
        for (const KVNHook* h = d->hooks; h->function != nullptr; ++h) {
            const int32_t b = c.outputLength;
            const int32_t chars = c.outputChars;
            const int32_t column = c.column;
            int32_t position = c.position;
            // The hook gets a copy of the position, so one that returns 0 cannot move the
            // conversion. The first hook that returns nonzero ends the search, and what it wrote
            // is read as markup.
            if (h->function(c.source, c.sourceLength, &position, &c, h->data) != 0) {
                // A new position counts only if it goes forward and stays inside the source.
                if (position > c.position && position <= c.sourceLength) c.position = position;
                return readOutputAgain(b, chars, column);
            }
        }
        return 0;
    }

    // Splits the text after the opener into name and body. For "<<toc depth=2>>" the name is "toc"
    // and the body "depth=2". Blanks after the name and one line end are not part of the body.
    int32_t runPlugin(bool isBlock, bool triple) {
        const char* s = c.source;
        const int32_t len = c.sourceLength;
        int32_t p = c.position;
        skipBlanks(s, len, &p);
        const int32_t nameStart = p;
        while (p < len && s[p] != ' ' && s[p] != '\t' && !isLineEnd(s[p]) && s[p] != '>') ++p;
        const int32_t nameLength = p - nameStart;
        skipBlanks(s, len, &p);
        if (p < len && s[p] == '\r') ++p;
        if (p < len && s[p] == '\n') ++p;
        const int32_t bodyStart = p;
        const int32_t markLength = triple ? 3 : 2;
        int32_t bodyEnd = -1;
        int32_t after = -1;
        for (int32_t q = bodyStart; q + markLength <= len; ++q) {
            bool marker = true;
            for (int32_t k = 0; k < markLength; ++k) marker = marker && s[q + k] == '>';
            if (!marker) continue;
            // A block plugin closes only at a mark that starts a line and has nothing but blanks
            // behind it. A ">>" in the middle of a body line therefore stays part of the body.
            if (isBlock) {
                if (q == 0 || !isLineEnd(s[q - 1])) continue;
                int32_t r = q + markLength;
                skipBlanks(s, len, &r);
                if (r < len && !isLineEnd(s[r])) continue;
            }
            bodyEnd = q;
            after = q + markLength;
            break;
        }
        if (bodyEnd < 0) {
            // Unclosed: the last byte (two for "<<<") is read again as text,
            // from the start of the UTF-8 character it belongs to, so that
            // no character is cut in two.
            bodyEnd = len - (triple ? 2 : 1);
            // Steps back over UTF-8 continuation bytes, at most three, as a character has no more
            // than that many after its lead byte.
            for (int32_t k = 0; k < 3 && bodyEnd > bodyStart && bodyEnd < len &&
                                (uint8_t(s[bodyEnd]) & 0xC0) == 0x80;
                 ++k) {
                --bodyEnd;
            }
            if (bodyEnd < bodyStart) bodyEnd = bodyStart;
            after = bodyEnd;
        }
        int32_t bodyLength = bodyEnd - bodyStart;
        // One line end before the closing mark is dropped. LF is tested before CR so that CR LF
        // goes away as a whole.
        if (bodyLength > 0 && s[bodyStart + bodyLength - 1] == '\n') --bodyLength;
        if (bodyLength > 0 && s[bodyStart + bodyLength - 1] == '\r') --bodyLength;
        // Set before the plugin runs, so a plugin that looks at the conversion finds it behind the
        // closing mark. A plugin that is not registered disappears together with its body.
        c.position = after;
        int32_t flags = 0;
        const int32_t index = matchPlugin(s + nameStart, nameLength, triple, &flags);
        if (index < 0) return 0;
        const KVNPlugin& plugin = d->plugins[index];
        // Remembered before the plugin writes: these values mark where its output begins if that
        // output has to be read again.
        const int32_t b = c.outputLength;
        const int32_t chars = c.outputChars;
        const int32_t column = c.column;
        const int32_t rc = plugin.function(s + nameStart, nameLength, s + bodyStart, bodyLength, &c, plugin.data);
        if (rc != 0) {
            // A plugin may stop the conversion cleanly like a main callback: run() breaks its loop
            // and finish() closes what is open.
            if (rc == 3) stop = true;
            return rc;
        }
        // Markup output goes back through the converter. With the raw flag it stays in the output
        // as written.
        if ((flags & kKVNPluginMarkup) != 0 && (flags & kKVNPluginRaw) == 0) return readOutputAgain(b, chars, column);
        return 0;
    }

    // Looks up the plugin first, because its flags decide what happens to the surrounding
    // paragraph before its output arrives. Raw plugins leave the block structure as it is.
    int32_t actPlugin(KVNToken t) {
        const bool triple = t == KVNToken::TriplePluginOpen || t == KVNToken::BlockTriplePluginOpen;
        const bool isBlock = t == KVNToken::BlockPluginOpen || t == KVNToken::BlockTriplePluginOpen;
        int32_t flags = 0;
        const bool found = findPlugin(c.position, triple, &flags) >= 0;
        const bool block = (flags & kKVNPluginBlock) != 0;
        const bool raw = (flags & kKVNPluginRaw) != 0;
        switch (c.state) {
            case KVNState::BlockStart:
                // An inline plugin needs a paragraph to stand in. A block plugin or an unknown
                // name opens none.
                if (found && !block && !raw) {
                    if (int32_t rc = beginParagraph()) return rc;
                    c.state = KVNState::Paragraph;
                }
                break;
            case KVNState::Paragraph:
                // Block output cannot stand inside a paragraph, so the styles, the item and the
                // lists around it are closed first.
                if (found && block && !raw) {
                    if (int32_t rc = closeAllStyles()) return rc;
                    if (int32_t rc = endItem(true)) return rc;
                    c.state = KVNState::BlockStart;
                }
                break;
            case KVNState::LineStart:
                if (found && raw) break;
                if (found && block) {
                    if (int32_t rc = closeAllStyles()) return rc;
                    if (int32_t rc = endItem(true)) return rc;
                    c.state = KVNState::BlockStart;
                } else {
                    // An inline or unknown plugin continues the paragraph, so the line end before
                    // it becomes a space.
                    if (int32_t rc = putSpace()) return rc;
                    c.state = KVNState::Paragraph;
                }
                break;
            default: break;
        }
        return runPlugin(isBlock, triple);
    }

    // ---- the block machine ----

    int32_t inlineToken(const KVNTokenResult& t) {
        switch (t.token) {
            case KVNToken::StyleMark: return toggleStyle(KVNStyleKind(t.extra));
            case KVNToken::LinkClose: return toggleStyle(KVNStyleKind::Link);
            case KVNToken::ImageClose: return toggleStyle(KVNStyleKind::Image);
            case KVNToken::LinkOpen: return openLinkOrImage(false);
            case KVNToken::ImageOpen: return openLinkOrImage(true);
            default: return actPlugin(t.token);
        }
    }

    // A table is a single level at depth 1, so lists must be closed before this call; it
    // overwrites level 0 without ending anything.
    int32_t beginTable(KVNListKind cell) {
        c.levels[0] = cell;
        numbers[0] = 0;
        c.depth = 1;
        return 0;
    }

    int32_t actBlockStart(const KVNTokenResult& t) {
        switch (t.token) {
            case KVNToken::Char:
                if (int32_t rc = beginParagraph()) return rc;
                c.state = KVNState::Paragraph;
                return putCharWrap();
            case KVNToken::Space:
            case KVNToken::Tab:
            // Blank lines and leading blanks between blocks produce no output.
            case KVNToken::Newline: return 0;
            case KVNToken::HeadingMark: return beginHeading(t.extra);
            case KVNToken::LineBreak:
                if (int32_t rc = beginParagraph()) return rc;
                c.state = KVNState::Paragraph;
                return T(d->lineBreak);
            case KVNToken::ListMarks:
                lastRunCount = t.extra;
                // A run of marks at a block start opens its levels from scratch, with nothing open
                // to compare against.
                c.depth = 0;
                if (int32_t rc = openLevelsAtBlockStart(t.extra)) return rc;
                return beginItem();
            case KVNToken::CellMark:
            case KVNToken::HeaderCellMark: {
                const bool header = t.token == KVNToken::HeaderCellMark;
                beginTable(header ? KVNListKind::HeaderCell : KVNListKind::Cell);
                c.indent = d->indentPerLevel;
                c.state = KVNState::Paragraph;
                if (int32_t rc = containerCb(0, 1, "|")) return rc;
                if (int32_t rc = T(d->tableBegin)) return rc;
                if (int32_t rc = T(d->rowBegin)) return rc;
                if (int32_t rc = blockCb(0, 0, 1, header ? "|=" : "|")) return rc;
                return T(header ? d->headerCellBegin : d->cellBegin);
            }
            case KVNToken::HorizontalRule:
                if (int32_t rc = blockCb(0, 0, 1, "----")) return rc;
                if (int32_t rc = T(d->horizontalRule)) return rc;
                return blockCb(0, 0, 0, "----");
            case KVNToken::PreformattedMark:
                if (int32_t rc = blockCb(0, 0, 1, "{{{")) return rc;
                if (int32_t rc = T(d->preBegin)) return rc;
                c.state = KVNState::PreformattedLineStart;
                // The line end behind the opening mark belongs to the mark, not to the content.
                skipOneLineEnd();
                return 0;
            case KVNToken::StyleMark:
            case KVNToken::LinkOpen:
            case KVNToken::ImageOpen:
            case KVNToken::LinkClose:
            case KVNToken::ImageClose:
                if (int32_t rc = beginParagraph()) return rc;
                c.state = KVNState::Paragraph;
                return inlineToken(t);
            case KVNToken::PluginOpen:
            case KVNToken::TriplePluginOpen:
            case KVNToken::BlockPluginOpen:
            case KVNToken::BlockTriplePluginOpen: return actPlugin(t.token);
            default:
                // DefinitionMark from a run cannot arise without an open list.
                if (int32_t rc = beginParagraph()) return rc;
                c.state = KVNState::Paragraph;
                return 0;
        }
    }

    int32_t newCell(bool header) {
        // Trailing spaces of the cell that ends are dropped.
        while (c.outputLength > 0 && c.output[c.outputLength - 1] == ' ') {
            --c.outputLength;
            --c.outputChars;
        }
        // The wrap may remember places in the spaces that were just removed, so its memory is cut
        // to the new length.
        wrapMemory.cut(c.outputLength);
        c.level = c.depth;
        if (int32_t rc = closeAllStyles()) return rc;
        // Read before the level takes the kind of the new cell, as the old cell has to end with
        // its own template.
        const bool wasHeader = innermost() == KVNListKind::HeaderCell;
        if (int32_t rc = T(wasHeader ? d->headerCellEnd : d->cellEnd)) return rc;
        if (int32_t rc = blockCb(0, 0, 0, wasHeader ? "|=" : "|")) return rc;
        if (int32_t rc = W()) return rc;
        if (int32_t rc = blockCb(0, 0, 1, header ? "|=" : "|")) return rc;
        if (int32_t rc = TW(header ? d->headerCellBegin : d->cellBegin)) return rc;
        c.level = 0;
        c.levels[c.depth - 1] = header ? KVNListKind::HeaderCell : KVNListKind::Cell;
        return 0;
    }

    // Handles a definition on the same line as its term. endItem must run while the level is still
    // marked Term, so that it writes the end of the term; then the mark changes and the definition
    // begins.
    int32_t definitionInTerm() {
        c.level = c.depth;
        if (int32_t rc = closeAllStyles()) return rc;
        if (int32_t rc = endItem(false)) return rc;
        c.levels[c.depth - 1] = KVNListKind::Definition;
        if (int32_t rc = blockCb(c.level, 0, 1, ";:")) return rc;
        if (int32_t rc = TW(d->definitionBegin)) return rc;
        c.level = 0;
        return 0;
    }

    int32_t actParagraph(const KVNTokenResult& t) {
        switch (t.token) {
            case KVNToken::Char: return putCharWrap();
            case KVNToken::Space:
            case KVNToken::Tab:
                // A run of blanks becomes one space. Before a line end it becomes nothing, because
                // actLineStart writes the space if the paragraph goes on.
                skipBlanks(c.source, c.sourceLength, &c.position);
                if (c.position >= c.sourceLength || isLineEnd(c.source[c.position])) return 0;
                return putSpace();
            // Nothing is written yet: the first token of the next line decides whether the text
            // continues, which needs a space, or the block ends, which needs none.
            case KVNToken::Newline: c.state = KVNState::LineStart; return 0;
            case KVNToken::LineBreak: return forcedBreak();
            case KVNToken::DefinitionMark:
                // Outside lists and tables the mark has no item to act on and is dropped.
                if (c.depth == 0) return 0;
                return definitionInTerm();
            case KVNToken::CellMark:
            case KVNToken::HeaderCellMark:
                if (c.depth == 0) return 0;
                return newCell(t.token == KVNToken::HeaderCellMark);
            default: return inlineToken(t);
        }
    }

    int32_t actLineStart(const KVNTokenResult& t) {
        switch (t.token) {
            case KVNToken::Char: {
                // Text after a table row is not a continuation of the last cell. The table is
                // closed and a new paragraph begins.
                if (isCell(innermost())) {
                    if (int32_t rc = closeAllStyles()) return rc;
                    if (int32_t rc = endItem(true)) return rc;
                    if (int32_t rc = beginParagraph()) return rc;
                    c.indent = 0;
                } else {
                    if (int32_t rc = T(d->space)) return rc;
                }
                if (int32_t rc = W()) return rc;
                c.state = KVNState::Paragraph;
                return putChar();
            }
            case KVNToken::Space:
            case KVNToken::Tab: return 0;
            // An empty line ends the paragraph together with the lists or table around it.
            // endItem(true) leaves the depth at 0, so the indent computed below is 0 as well.
            case KVNToken::Newline:
                if (int32_t rc = closeAllStyles()) return rc;
                if (int32_t rc = endItem(true)) return rc;
                c.state = KVNState::BlockStart;
                c.indent = d->indentPerLevel * c.depth;
                return 0;
            case KVNToken::HeadingMark:
                if (int32_t rc = closeAllStyles()) return rc;
                if (int32_t rc = endItem(true)) return rc;
                c.indent = 0;
                return beginHeading(t.extra);
            case KVNToken::LineBreak: return forcedBreak();
            case KVNToken::ListMarks: {
                const int32_t n = t.extra;
                lastRunCount = n;
                if (int32_t rc = closeAllStyles()) return rc;
                // In nested mode a deeper run goes inside the current item, so that item is left
                // open. For "* a" followed by "** b", item a ends later, when closeLevel closes
                // the inner list.
                const bool keepItem =
                    d->nestedLists != 0 && c.depth >= 1 && innermost() != KVNListKind::Indent && n > c.depth;
                if (!keepItem) {
                    if (int32_t rc = endItem(false)) return rc;
                }
                // Going from depth 3 to 1 closes two levels. In nested mode each call also ends
                // the parent item, so beginItem can start a sibling at the depth reached.
                while (c.depth > n) {
                    if (int32_t rc = closeLevel(true)) return rc;
                }
                c.level = 0;
                c.item = 0;
                if (int32_t rc = openLevelsAtLineStart(n)) return rc;
                c.indent = d->indentPerLevel * c.depth;
                skipBlanks(c.source, c.sourceLength, &c.position);
                // The previous entry may have left the level marked Definition. The new entry
                // begins with a term, and endItem chooses the end template by this mark, so it has
                // to be set back.
                if (innermost() == KVNListKind::Definition) c.levels[c.depth - 1] = KVNListKind::Term;
                return beginItem();
            }
            case KVNToken::DefinitionMark: {
                // A negative count means that the mark does not give a depth of its own, so the
                // depth of the last run applies. With lastRunCount 2, the definition goes to level
                // 2.
                const int32_t n = t.extra < 0 ? lastRunCount : t.extra;
                if (t.extra >= 0) lastRunCount = t.extra;
                c.level = c.depth;
                if (int32_t rc = closeAllStyles()) return rc;
                if (int32_t rc = endItem(false)) return rc;
                // One level is kept whatever the count says, because the definition below is
                // stored at c.depth - 1 and needs a list to stand in.
                while (c.depth > n && c.depth > 1) {
                    if (int32_t rc = closeLevel(true)) return rc;
                }
                c.level = c.depth;
                c.item = 0;
                // endItem leaves the kind unchanged, so Term here means that a term has just
                // ended. Otherwise the format can supply an empty term to pair with the
                // definition.
                if (innermost() != KVNListKind::Term && d->emptyTerm != nullptr) {
                    if (int32_t rc = TW(d->emptyTerm)) return rc;
                }
                skipBlanks(c.source, c.sourceLength, &c.position);
                c.levels[c.depth - 1] = KVNListKind::Definition;
                if (int32_t rc = blockCb(c.level, 0, 1, ";:")) return rc;
                if (int32_t rc = TW(d->definitionBegin)) return rc;
                c.level = 0;
                c.state = KVNState::Paragraph;
                return 0;
            }
            case KVNToken::CellMark:
            case KVNToken::HeaderCellMark: {
                const bool header = t.token == KVNToken::HeaderCellMark;
                if (int32_t rc = closeAllStyles()) return rc;
                // With a table open, only the cell and the row end, and the new row joins the same
                // table. After other blocks everything is closed and a table is begun.
                if (isCell(innermost())) {
                    if (int32_t rc = endItem(false)) return rc;
                } else {
                    if (int32_t rc = endItem(true)) return rc;
                    beginTable(header ? KVNListKind::HeaderCell : KVNListKind::Cell);
                    if (int32_t rc = containerCb(0, 1, "|")) return rc;
                    if (int32_t rc = T(d->tableBegin)) return rc;
                }
                c.indent = d->indentPerLevel * c.depth;
                // Set after endItem, which needed the kind of the previous row's last cell.
                c.levels[c.depth - 1] = header ? KVNListKind::HeaderCell : KVNListKind::Cell;
                c.level = c.depth - 1;
                if (int32_t rc = T(d->rowBegin)) return rc;
                if (int32_t rc = blockCb(0, 0, 1, header ? "|=" : "|")) return rc;
                if (int32_t rc = TW(header ? d->headerCellBegin : d->cellBegin)) return rc;
                c.level = 0;
                c.state = KVNState::Paragraph;
                return 0;
            }
            case KVNToken::HorizontalRule:
                if (int32_t rc = closeAllStyles()) return rc;
                if (int32_t rc = endItem(true)) return rc;
                if (int32_t rc = blockCb(0, 0, 1, "----")) return rc;
                if (int32_t rc = TW(d->horizontalRule)) return rc;
                if (int32_t rc = blockCb(0, 0, 0, "----")) return rc;
                c.state = KVNState::BlockStart;
                c.indent = 0;
                return 0;
            case KVNToken::PreformattedMark:
                if (int32_t rc = closeAllStyles()) return rc;
                if (int32_t rc = endItem(true)) return rc;
                if (int32_t rc = blockCb(0, 0, 1, "{{{")) return rc;
                if (int32_t rc = TW(d->preBegin)) return rc;
                c.state = KVNState::PreformattedLineStart;
                c.indent = 0;
                skipOneLineEnd();
                return 0;
            case KVNToken::StyleMark:
            case KVNToken::LinkClose:
            case KVNToken::ImageClose:
            case KVNToken::LinkOpen:
            case KVNToken::ImageOpen:
                // The line end before the mark becomes a space, written before the style or link
                // so that it stays outside of it.
                if (int32_t rc = putSpace()) return rc;
                c.state = KVNState::Paragraph;
                return inlineToken(t);
            default: return actPlugin(t.token);
        }
    }

    int32_t actHeading(const KVNTokenResult& t) {
        switch (t.token) {
            case KVNToken::Char: return putCharWrap();
            case KVNToken::Space:
            case KVNToken::Tab:
                // A blank right before the end of the line would be trailing space in the heading,
                // so it is dropped.
                if (c.position >= c.sourceLength || isLineEnd(c.source[c.position])) return 0;
                return putSpace();
            case KVNToken::Newline: return endHeading();
            case KVNToken::HeadingMark:
                // Blanks after the closing mark are skipped. The line end that follows then
                // arrives in BlockStart, where it has no effect.
                skipBlanks(c.source, c.sourceLength, &c.position);
                return endHeading();
            case KVNToken::LineBreak: return forcedBreak();
            default: return inlineToken(t);
        }
    }

    int32_t act(const KVNTokenResult& t) {
        switch (c.state) {
            case KVNState::BlockStart: return actBlockStart(t);
            case KVNState::Paragraph: return actParagraph(t);
            case KVNState::LineStart: return actLineStart(t);
            case KVNState::Heading: return actHeading(t);
            case KVNState::PreformattedLineStart:
                // The end mark counts only at the start of a line. The test comes before the line
                // begin template, so that closing the block does not leave an empty line behind.
                if (t.token == KVNToken::PreformattedMark) {
                    if (int32_t rc = T(d->preEnd)) return rc;
                    if (int32_t rc = blockCb(0, 0, 0, "{{{")) return rc;
                    c.state = KVNState::BlockStart;
                    return 0;
                }
                if (int32_t rc = T(d->preLineBegin)) return rc;
                c.state = KVNState::Preformatted;
                if (t.token == KVNToken::Space) {
                    // Spaces before a "}}}" that is not at the line start:
                    // the first of them is dropped, the rest stays content.
                    int32_t q = c.position;
                    while (q < c.sourceLength && c.source[q] == ' ') ++q;
                    if (c.sourceLength - q >= 3 && std::memcmp(c.source + q, "}}}", 3) == 0) return 0;
                }
                return actPreformatted(t.token);
            case KVNState::Preformatted: return actPreformatted(t.token);
        }
        return 0;
    }

    // Closes whatever the end of the source or a clean stop left open, so unclosed headings and
    // preformatted blocks still get their end templates.
    int32_t finish() {
        switch (c.state) {
            case KVNState::Paragraph:
            case KVNState::LineStart:
                if (int32_t rc = closeAllStyles()) return rc;
                if (int32_t rc = endItem(true)) return rc;
                break;
            case KVNState::Preformatted:
                // An unfinished line ends first, then the block, as for a block that is closed in
                // the text.
                if (int32_t rc = T(d->preLineEnd)) return rc;
                [[fallthrough]];
            case KVNState::PreformattedLineStart:
                if (int32_t rc = T(d->preEnd)) return rc;
                if (int32_t rc = blockCb(0, 0, 0, "{{{", false)) return rc;
                break;
            case KVNState::Heading:
                if (int32_t rc = closeAllStyles()) return rc;
                c.level = c.headingLevel;
                if (int32_t rc = TW(d->headingEnd)) return rc;
                if (int32_t rc = blockCb(c.level, 0, 0, "=", false)) return rc;
                break;
            case KVNState::BlockStart: break;
        }
        // The same walk as closeSections(1), but not as main callbacks, since the loop that a stop
        // would leave is already over.
        for (int32_t lvl = lastHeadingLevel; lvl >= 1; --lvl) {
            if ((sectionMask >> (lvl - 1)) & 1u) {
                if (int32_t rc = containerCb(lvl, 0, "=", false)) return rc;
            }
        }
        return T(d->docEnd);
    }

    int32_t run() {
        if (int32_t rc = T(d->docBegin)) return rc;
        while (c.position < c.sourceLength) {
            // Checked before each token, so that at least three bytes are free when it starts:
            // with a capacity of 100 the conversion gives up at an output length of 98.
            if (int64_t(c.outputLength) + 2 >= c.outputCapacity) return 1;
            // Hooks do not see preformatted text, which is content and not markup.
            const bool pre = c.state == KVNState::Preformatted || c.state == KVNState::PreformattedLineStart;
            if (!pre) {
                if (int32_t rc = runHooks()) return rc;
                // A hook may have consumed the rest of the source without leaving anything to
                // read.
                if (c.position >= c.sourceLength) break;
            }
            tokenStart = c.position;
            const bool inVerbatim = styleCount > 0 && styles[styleCount - 1] == KVNStyleKind::Verbatim;
            // The source and its length are passed afresh each time, because a hook or plugin may
            // have exchanged the halves since the last token.
            const KVNTokenResult t = nextKVNToken(c.source, c.sourceLength, &c.position, c.state, inVerbatim, c.depth,
                                                  c.levels, styles, styleCount, d->maxHeadingLevel);
            if (t.token == KVNToken::None) break;
            if (int32_t rc = act(t)) {
                // A clean stop goes on to finish(); other codes are returned at once, and the
                // caller then gets no result.
                if (stop) break;
                return rc;
            }
        }
        return finish();
    }
};

}  // namespace

// Returns 0 on success, 1 for bad arguments or lack of room, or the code of a callback, encoder or
// plugin that ended the conversion. On success *result points into buffer, so it is valid only as
// long as the buffer is, and it may lie in either half, depending on how often the halves were
// exchanged.
int32_t convertKVN(const char* source, int32_t sourceLength, char* buffer, int32_t bufferSize, const char* newline,
                   const KVNFormatDescriptor* descriptor, int32_t baseFontSize, char** result,
                   int32_t* resultLength) {
    if (sourceLength < 0 || bufferSize < 0 || buffer == nullptr) return 1;
    if (sourceLength > 0 && source == nullptr) return 1;
    // One half holds the source, the other the output, and they may trade places, so both need the
    // same size. A buffer of 101 bytes gives two halves of 50, which limits the source to 50
    // bytes.
    const int32_t half = bufferSize / 2;
    if (sourceLength > half) return 1;
    Converter v;
    v.d = descriptor != nullptr ? descriptor : &kvnTextFormat;
    // Working on a copy keeps the caller's text unchanged when the halves are exchanged. memcpy
    // requires that source does not overlap the buffer.
    if (sourceLength > 0) std::memcpy(buffer, source, size_t(sourceLength));
    v.areas[0] = buffer;
    v.areas[1] = buffer + half;
    KVNConversion& c = v.c;
    c.output = buffer + half;
    c.outputCapacity = half;
    c.source = buffer;
    c.sourceLength = sourceLength;
    c.line = 1;
    c.state = KVNState::BlockStart;
    c.descriptor = v.d;
    c.newline = newline != nullptr && newline[0] != '\0' ? newline : "\n";
    c.escape = v.d->escapeCharacter;
    // A size below 1 selects the default of the format.
    c.fontSize = baseFontSize < 1 ? v.d->defaultFontSize : baseFontSize;
    const int32_t rc = v.run();
    if (rc != 0) return rc;
    // Leaves room for the terminating zero, which is not counted in *resultLength.
    if (int64_t(c.outputLength) + 1 >= c.outputCapacity) return 1;
    c.output[c.outputLength] = '\0';
    if (result != nullptr) *result = c.output;
    if (resultLength != nullptr) *resultLength = c.outputLength;
    return 0;
}

}  // namespace orv::kvn
