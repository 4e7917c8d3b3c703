// The KVN tokenizer: which byte sequences are markup in which block state.
// The source is never decoded: bytes of 0x80 and above are ordinary
// characters.

#include "markup/kvn/kvn.h"

namespace orv::kvn {

namespace {

// Turns KVN markup into tokens one call at a time. Each nextKVNToken call looks at the byte at
// *position, decides from the block state, list levels and open styles passed in whether it starts
// markup, moves *position past what it consumed and returns one token. Nothing is remembered
// between calls, so the caller must keep state, levels and styles current, or the same bytes are
// read differently. Blanks and line ends are settled first, then preformatted text, then the
// remaining marks by their first byte. Small helpers look ahead without consuming, while
// listMarkRun and skipBlanks move the position they are given.
inline bool isBlank(char b) { return b == ' ' || b == '\t'; }
inline bool isLineEnd(char b) { return b == '\n' || b == '\r'; }

// Only blanks from q up to a line end or the end of the text.
bool onlyBlanksToLineEnd(const char* text, int32_t length, int32_t q) {
    while (q < length && isBlank(text[q])) ++q;
    return q >= length || isLineEnd(text[q]);
}

// Tells whether a mark can continue an already open level. Terms and definitions are
// interchangeable here, because both belong to one list. The default serves "#", which also
// matches kinds such as Indent.
bool marksMatch(KVNListKind kind, char mark) {
    switch (mark) {
        case '*': return kind == KVNListKind::Bullet;
        case ';':
        case ':': return kind == KVNListKind::Term || kind == KVNListKind::Definition;
        default:
            return kind != KVNListKind::Bullet && kind != KVNListKind::Term && kind != KVNListKind::Definition &&
                   kind != KVNListKind::None;
    }
}

// Searches the whole list rather than its last entry, so a link still counts as open when other
// styles were opened inside it.
bool hasStyle(const KVNStyleKind* styles, int32_t count, KVNStyleKind k) {
    for (int32_t i = 0; i < count; ++i) {
        if (styles[i] == k) return true;
    }
    return false;
}

// The meaning of extra depends on the token: a heading level, a number of list marks or a
// KVNStyleKind cast to an integer.
KVNTokenResult token(KVNToken t, int32_t extra = 0) { return KVNTokenResult{t, extra}; }

// A run of list marks at line start (see the rules of "*", "#", ";").
KVNTokenResult listMarkRun(const char* text, int32_t length, int32_t* position, int32_t depth,
                           const KVNListKind* levels) {
    int32_t q = *position;
    int32_t count = 0;
    char last = 0;
    while (q < length) {
        const char b = text[q];
        bool take = false;
        if (b == '*' || b == '#' || b == ';') {
            // Marks within the open depth must agree with their level, while marks beyond it open
            // new levels freely. With one open Bullet, "*#" is taken whole and gives 2. The count
            // < depth test keeps levels[count] in range.
            take = count >= depth || (count < depth && marksMatch(levels[count], b));
        } else if (b == ':') {
            // A colon continues only an existing term or definition level and never opens a new
            // one, so a colon past the open depth ends the run and stays unread.
            take = count < depth &&
                   (levels[count] == KVNListKind::Term || levels[count] == KVNListKind::Definition);
        }
        if (!take) break;
        last = b;
        ++count;
        ++q;
    }
    *position = q;
    // Only the reported count is capped. The position has already passed the entire run, so
    // surplus marks do not reappear as text.
    if (count > kKVNMaxDepth) count = kKVNMaxDepth;
    // The last mark decides the token: with levels Bullet and Term, "*:" gives DefinitionMark with
    // 2, while "*;" gives ListMarks with 2.
    return token(last == ':' ? KVNToken::DefinitionMark : KVNToken::ListMarks, count);
}

KVNStyleKind styleOfDoubled(char b) {
    switch (b) {
        case '*': return KVNStyleKind::Bold;
        case '#': return KVNStyleKind::Monospace;
        case '/': return KVNStyleKind::Italic;
        case '^': return KVNStyleKind::Superscript;
        case ',': return KVNStyleKind::Subscript;
        // Stands for "_", as the only call passes "/", "^", "," or "_".
        default: return KVNStyleKind::Underline;
    }
}

}  // namespace

void skipBlanks(const char* text, int32_t length, int32_t* position) {
    while (*position < length && isBlank(text[*position])) ++*position;
}

KVNTokenResult nextKVNToken(const char* text, int32_t length, int32_t* position, KVNState state, bool inVerbatim,
                            int32_t depth, const KVNListKind* levels, const KVNStyleKind* openStyles,
                            int32_t openCount, int32_t maxHeadingLevel) {
    // The caller must ensure *position < length, since text[p] is read below without a check. The
    // text must also be the whole buffer and not a slice, because the "/" rule looks at bytes
    // before p.
    int32_t p = *position;
    const bool pre = state == KVNState::PreformattedLineStart || state == KVNState::Preformatted;
    const bool lineStart = state == KVNState::LineStart || state == KVNState::BlockStart;
    const bool linkOpen = hasStyle(openStyles, openCount, KVNStyleKind::Link);
    const bool imageOpen = hasStyle(openStyles, openCount, KVNStyleKind::Image);
    const KVNListKind innermost = depth > 0 ? levels[depth - 1] : KVNListKind::None;

    // In a heading, blanks before a closing run of "=" are swallowed.
    if (state == KVNState::Heading && isBlank(text[p]) && !inVerbatim) {
        int32_t q = p;
        while (q < length && isBlank(text[q])) ++q;
        if (q < length && text[q] == '=') {
            int32_t r = q;
            while (r < length && text[r] == '=') ++r;
            // The blanks are dropped only if the run of "=" really ends the line. In "a = b" they
            // stay and come out as Space tokens; in "Title ==" the same call goes on to return the
            // closing mark.
            if (onlyBlanksToLineEnd(text, length, r)) {
                p = q;
                *position = p;
            }
        }
    }

    const char c = text[p];
    // Past the end this yields a NUL, which equals no markup byte. Tests that exclude a byte
    // instead of matching one need has() as well, or the end of the text would pass them.
    auto next = [&](int32_t k) -> char { return p + k < length ? text[p + k] : '\0'; };
    auto has = [&](int32_t k) { return p + k < length; };
    auto charToken = [&]() {
        *position = p + 1;
        return token(KVNToken::Char);
    };

    switch (c) {
        case '\t':
            *position = p + 1;
            return token(KVNToken::Tab);
        case ' ':
            *position = p + 1;
            return token(KVNToken::Space);
        case '\n':
            *position = p + 1;
            return token(KVNToken::Newline);
        // A CR LF pair is a single Newline, so it cannot look like an empty line; a lone CR counts
        // as a line end too.
        case '\r':
            *position = p + (next(1) == '\n' && has(1) ? 2 : 1);
            return token(KVNToken::Newline);
        default:
            break;
    }

    if (pre) {
        // Only the closing "}}}" at the start of a line is markup.
        if (c == '}' && has(2) && next(1) == '}' && next(2) == '}' && state == KVNState::PreformattedLineStart) {
            // Of four braces the first is text, so the closing mark is not recognised at this
            // position.
            if (has(3) && next(3) == '}') return charToken();
            *position = p + 3;
            return token(KVNToken::PreformattedMark);
        }
        return charToken();
    }

    switch (c) {
        case '=': {
            if (state == KVNState::Paragraph || inVerbatim) return charToken();
            int32_t r = p;
            while (r < length && text[r] == '=') ++r;
            if (state == KVNState::Heading) {
                if (!onlyBlanksToLineEnd(text, length, r)) return charToken();
                *position = r;
                // A closing run reports 0 whatever its length, so "= Title ===" is closed all the
                // same.
                return token(KVNToken::HeadingMark, 0);
            }
            int32_t level = r - p;
            // A run longer than the limit is consumed whole but reported at the limit: "====="
            // with a maximum of 3 gives level 3.
            if (level > maxHeadingLevel) level = maxHeadingLevel;
            *position = r;
            return token(KVNToken::HeadingMark, level);
        }
        case '*':
        case '#': {
            if (inVerbatim) return charToken();
            const bool doubled = has(1) && next(1) == c;
            const KVNStyleKind style = c == '*' ? KVNStyleKind::Bold : KVNStyleKind::Monospace;
            auto styleMark = [&]() {
                *position = p + 2;
                return token(KVNToken::StyleMark, int32_t(style));
            };
            if (!lineStart) return doubled ? styleMark() : charToken();
            const KVNListKind own = c == '*' ? KVNListKind::Bullet : KVNListKind::Numbered;
            // With no list open, a doubled mark at line start is a style, so a list can only begin
            // with a single mark: "* a" starts a bullet, "**a" starts bold.
            if (depth == 0) return doubled ? styleMark() : listMarkRun(text, length, position, depth, levels);
            // The outermost open level must be of the same kind. Inside a bullet list, "#" at line
            // start is text and "##" is Monospace.
            if (levels[0] != own) return doubled ? styleMark() : charToken();
            // With two or more levels open, "**" continues the list only if the second level is a
            // bullet too. With one level open it passes on and opens a second level.
            if (depth >= 2 && doubled && levels[1] != own) return styleMark();
            // A doubled mark that ends the text has no item content after it, so it is taken as a
            // style mark.
            if (doubled && length - p < 3) return styleMark();
            return listMarkRun(text, length, position, depth, levels);
        }
        case ';':
            if (lineStart && !inVerbatim &&
                (depth == 0 || levels[0] == KVNListKind::Term || levels[0] == KVNListKind::Definition)) {
                return listMarkRun(text, length, position, depth, levels);
            }
            return charToken();
        case ':': {
            if (inVerbatim) return charToken();
            auto colonRun = [&]() {
                int32_t r = p;
                while (r < length && text[r] == ':') ++r;
                int32_t n = r - p;
                if (n > kKVNMaxDepth) n = kKVNMaxDepth;
                *position = r;
                return token(KVNToken::ListMarks, n);
            };
            auto definitionMark = [&]() {
                int32_t q = p + 1;
                skipBlanks(text, length, &q);
                *position = q;
                // The -1 sets this apart from the DefinitionMark of listMarkRun, which carries a
                // level count.
                return token(KVNToken::DefinitionMark, -1);  // a ":" standing alone
            };
            // The order matters: at BlockStart the open levels are ignored, and at LineStart the
            // innermost term or definition is tested before an outer Indent, so a colon there
            // gives a definition and not an indent.
            if (state == KVNState::BlockStart) return colonRun();
            if (state == KVNState::LineStart) {
                if (depth == 0) return colonRun();
                if (innermost == KVNListKind::Term || innermost == KVNListKind::Definition) return definitionMark();
                if (levels[0] == KVNListKind::Indent) return colonRun();
                return charToken();
            }
            // Lets a term and its definition share a line, as in "; term : text". Once the
            // innermost level is Definition, further colons in the paragraph are text.
            if (state == KVNState::Paragraph && innermost == KVNListKind::Term) return definitionMark();
            return charToken();
        }
        case '-': {
            if (!lineStart || length - p < 4) return charToken();
            if (next(1) == '-' && next(2) == '-' && next(3) == '-') {
                // Four dashes are the minimum and longer runs are consumed whole. What follows on
                // the line is not examined.
                int32_t r = p;
                while (r < length && text[r] == '-') ++r;
                *position = r;
                return token(KVNToken::HorizontalRule);
            }
            return charToken();
        }
        case '/':
            if (p >= 2 && text[p - 1] == ':') {
                const char b = text[p - 2];
                const bool schemeChar = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                                        b == '+' || b == '-' || b == '.';
                if (schemeChar && has(2) && !isBlank(next(2)) && !isLineEnd(next(2))) return charToken();
            }
            [[fallthrough]];
        case '^':
        case ',':
        case '_':
            if (!inVerbatim && has(1) && next(1) == c) {
                *position = p + 2;
                return token(KVNToken::StyleMark, int32_t(styleOfDoubled(c)));
            }
            return charToken();
        case '[':
            if (!inVerbatim && has(1) && next(1) == '[') {
                *position = p + 2;
                return token(KVNToken::LinkOpen);
            }
            return charToken();
        case ']':
            // Without an open link "]]" is plain text, so stray brackets do not produce an
            // unmatched close.
            if (linkOpen && !inVerbatim && has(1) && next(1) == ']') {
                *position = p + 2;
                return token(KVNToken::LinkClose);
            }
            return charToken();
        case '{': {
            const bool triple = has(2) && next(1) == '{' && next(2) == '{';
            if (triple) {
                // This comes before the inVerbatim test, so "{{{" alone on a line gives
                // PreformattedMark even inside verbatim. With text after it, as in "{{{x", it is
                // the inline Verbatim mark.
                if (lineStart && onlyBlanksToLineEnd(text, length, p + 3)) {
                    *position = p + 3;
                    return token(KVNToken::PreformattedMark);
                }
                if (inVerbatim) return charToken();
                *position = p + 3;
                return token(KVNToken::StyleMark, int32_t(KVNStyleKind::Verbatim));
            }
            if (has(1) && next(1) == '{' && !inVerbatim && !imageOpen) {
                *position = p + 2;
                return token(KVNToken::ImageOpen);
            }
            return charToken();
        }
        case '}': {
            // Tested before the triple, so with an image open "}}}" closes the image and leaves
            // one brace for the next call.
            if (imageOpen && !inVerbatim && has(1) && next(1) == '}') {
                *position = p + 2;
                return token(KVNToken::ImageClose);
            }
            const bool triple = has(2) && next(1) == '}' && next(2) == '}';
            if (!triple) return charToken();
            // In a longer run the leading braces are text and the last three close: "{{{a}}}}"
            // holds "a}".
            if (has(3) && next(3) == '}') return charToken();
            if (!lineStart && inVerbatim) {
                *position = p + 3;
                return token(KVNToken::StyleMark, int32_t(KVNStyleKind::Verbatim));
            }
            return charToken();
        }
        case '\\':
            if (!inVerbatim && has(1) && next(1) == '\\') {
                int32_t q = p + 2;
                skipBlanks(text, length, &q);
                *position = q;
                return token(KVNToken::LineBreak);
            }
            return charToken();
        case '|': {
            if (inVerbatim) return charToken();
            const bool inCell = innermost == KVNListKind::Cell || innermost == KVNListKind::HeaderCell;
            // In running text a bar is markup only directly inside a cell; at the start of a line
            // it always is, outside verbatim.
            if (!(lineStart || (state == KVNState::Paragraph && inCell))) return charToken();
            const bool header = has(1) && next(1) == '=';
            int32_t q = p + (header ? 2 : 1);
            skipBlanks(text, length, &q);
            // A bar that ends a row opens no further cell. In "|a|" the second bar is swallowed
            // together with the line end and reported as Newline, or as None at the end of the
            // text. At line start this does not apply, so a lone "|" is still a cell.
            if (state == KVNState::Paragraph) {
                if (q >= length) {
                    *position = q;
                    return token(KVNToken::None);
                }
                if (isLineEnd(text[q])) {
                    q += (text[q] == '\r' && q + 1 < length && text[q + 1] == '\n') ? 2 : 1;
                    *position = q;
                    return token(KVNToken::Newline);
                }
            }
            *position = q;
            return token(header ? KVNToken::HeaderCellMark : KVNToken::CellMark);
        }
        case '<': {
            if (inVerbatim || !has(2) || next(1) != '<') return charToken();
            const bool triple = next(2) == '<';
            const int32_t after = p + (triple ? 3 : 2);
            *position = after;
            // Only the opening marks are consumed. The look ahead merely chooses between block and
            // inline, leaving trailing blanks and the line end for later calls.
            if (lineStart && onlyBlanksToLineEnd(text, length, after)) {
                return token(triple ? KVNToken::BlockTriplePluginOpen : KVNToken::BlockPluginOpen);
            }
            return token(triple ? KVNToken::TriplePluginOpen : KVNToken::PluginOpen);
        }
        case '~':
            // The escape consumes two bytes as one Char, so the escaped byte, at *position - 1
            // afterwards, is never tested as markup: "~*" is a literal star. Before a blank, a
            // line end or the end of the text the tilde stands for itself.
            if (!inVerbatim && has(1) && !isBlank(next(1)) && !isLineEnd(next(1))) {
                *position = p + 2;
                return token(KVNToken::Char);
            }
            return charToken();
        default:
            return charToken();
    }
}

}  // namespace orv::kvn
