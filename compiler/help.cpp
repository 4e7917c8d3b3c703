// help and lookfor: documentation from the comments of function sources and
// from help files read through the library hooks.

#include <cstring>

#include "builtins/io/fd.h"
#include "builtins/io/text.h"
#include "compiler/functions.h"
#include "compiler/introspection.h"
#include "compiler/libraries.h"
#include "compiler/opcodes.h"
#include "compiler/sources.h"
#include "engine/calls.h"
#include "engine/errors.h"
#include "engine/interp.h"

namespace zem {

namespace {

// Line ends are not blanks here, so a loop that skips blanks stays on its line.
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
// Only ASCII letters, digits and the underscore count. helpBuiltin uses this to cut the leading
// identifier from the requested name, so "sin(x)" gives "sin".
bool isIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Index of the first CR or LF at or after at, or length when there is none. A result equal to at
// means the line is empty from there on, which is how writeHelpComment recognises empty lines.
int64_t lineEnd(const char* text, int64_t length, int64_t at) {
    while (at < length && !isLineEnd(text[at])) ++at;
    return at;
}
// CR, LF and the pair CR LF each count as one line end: for "a\r\nb" and at = 0 the answer is 3.
// In a last line without a line end the answer is length, which ends the loops that walk by lines.
int64_t nextLine(const char* text, int64_t length, int64_t at) {
    at = lineEnd(text, length, at);
    if (at < length && text[at] == '\r') ++at;
    if (at < length && text[at] == '\n') ++at;
    return at;
}
// The length is compared before the bytes are, so the text needs no terminating zero and a marker
// cut off by the end of the text does not match.
bool startsWith(const char* text, int64_t length, int64_t at, const char* marker) {
    const int64_t n = int64_t(std::strlen(marker));
    return at + n <= length && std::memcmp(text + at, marker, size_t(n)) == 0;
}
// Length of a line-comment marker at at ("%" or "//"), else 0.
int64_t lineMarker(const char* text, int64_t length, int64_t at) {
    if (at < length && text[at] == '%') return 1;
    if (startsWith(text, length, at, "//")) return 2;
    return 0;
}
// Tests exactly at at and skips no blanks; callers that allow an indented comment skip them first.
bool isCommentStart(const char* text, int64_t length, int64_t at) {
    return lineMarker(text, length, at) > 0 || startsWith(text, length, at, "/*");
}
// A line that holds "*/" and nothing after it closes a block comment.
bool isBlockClose(const char* text, int64_t length, int64_t at) {
    return startsWith(text, length, at, "*/") && lineEnd(text, length, at) == at + 2;
}

// Entries of a help file: calls fn(wordStart, wordLength, commentPosition)
// for each; fn answers false to stop. The first line holds no entry.
template <typename Fn>
void forEachHelpEntry(const char* text, int64_t length, Fn fn) {
    int64_t at = nextLine(text, length, 0);
    // True inside a block comment that belongs to no entry. Its lines are passed over even when
    // they look like entries.
    bool inBlock = false;
    while (at < length) {
        if (inBlock) {
            if (isBlockClose(text, length, at)) inBlock = false;
            at = nextLine(text, length, at);
            continue;
        }
        if (startsWith(text, length, at, "/*")) {
            inBlock = true;
            at = nextLine(text, length, at);
            continue;
        }
        // An entry starts in the first column. Indented lines, empty lines and line comments fall
        // through to the step to the next line.
        if (at < length && !isBlank(text[at]) && !isLineEnd(text[at]) &&
            !startsWith(text, length, at, "//") && text[at] != '%') {
            // The word runs to the first blank or line end, not to the end of an identifier, so
            // operators such as "||" and qualified names such as "a::b" are entries too.
            int64_t end = at;
            while (end < length && !isBlank(text[end]) && !isLineEnd(text[end])) ++end;
            // This search crosses line ends, so an entry's comment may start on a later line than
            // its word. When the text ends first, fn gets -1 as the position.
            int64_t comment = end;
            while (comment < length && !isCommentStart(text, length, comment)) ++comment;
            if (!fn(at, end - at, comment < length ? comment : -1)) return;
            // The entry's comment is skipped with it.
            if (comment >= 0 && comment < length) {
                if (startsWith(text, length, comment, "/*")) {
                    int64_t p = nextLine(text, length, comment);
                    while (p < length && !isBlockClose(text, length, p)) p = nextLine(text, length, p);
                    // p stands on the closing line, or at length when the block is never closed.
                    // The step past it gives length in the second case and ends the walk.
                    at = nextLine(text, length, p);
                    continue;
                }
                // A line comment goes on as long as the following lines have their marker in the
                // first column; the first other line is looked at as a possible entry.
                int64_t p = nextLine(text, length, comment);
                while (p < length && lineMarker(text, length, p) > 0) p = nextLine(text, length, p);
                at = p;
                continue;
            }
        }
        at = nextLine(text, length, at);
    }
}

}  // namespace

// Position of the comment of the first entry whose word equals name byte for byte, upper and lower
// case being different. The answer is -1 both when no entry has that name and when the entry has
// no comment, so callers treat the two alike.
int64_t findHelpEntry(const char* text, int64_t length, const char* name, int64_t nameLength) {
    int64_t found = -1;
    forEachHelpEntry(text, length, [&](int64_t word, int64_t wordLength, int64_t comment) {
        if (wordLength == nameLength && std::memcmp(text + word, name, size_t(nameLength)) == 0) {
            found = comment;
            // Stops the walk, so a later entry with the same name has no effect.
            return false;
        }
        return true;
    });
    return found;
}

// Position of the first non-empty line after a function header, where the help comment is
// expected. A header goes on over lines that end in "...": for "function f(a, ...\n b)\n\n% Help"
// the first line ends at 17 and is continued, the second ends the header at 22, the empty line is
// skipped and the answer is 23. A text with nothing after the header gives length.
int64_t skipFunctionHeaderLine(const char* text, int64_t length) {
    int64_t at = 0;
    for (;;) {
        const int64_t end = lineEnd(text, length, at);
        // Trailing blanks are left out, so "..." followed by spaces still continues the header.
        int64_t last = end;
        while (last > at && isBlank(text[last - 1])) --last;
        // The length test comes first; without it a line shorter than three characters would be
        // compared with bytes before its start.
        const bool continued = last - at >= 3 && std::memcmp(text + last - 3, "...", 3) == 0;
        at = nextLine(text, length, end);
        if (!continued || at >= length) break;
    }
    while (at < length && isLineEnd(text[at])) ++at;
    return at;
}

namespace {

// Work state of one help or lookfor call. Each file or source read overwrites buffer, so positions
// and pointers into it hold only until the next read, while seen keeps its contents over all files
// of a search.
struct HelpState {
    EngineContext* ctx;
    int64_t fd;        // -1: not given
    bool hasOutput;    // the builtin returns whether help exists
    char* buffer;      // text buffer: seven eighths of the free data stack
    // Size of buffer in bytes. A text whose reported length exceeds it is not looked at.
    int64_t capacity;
    char* seen;        // lookfor's list of links already written
    // Once the list is full, further links are still written but not remembered, so they can
    // appear again.
    int64_t seenCapacity;
    int64_t seenLength;
    // Points into an array of the calling builtin and is not relied on to end with a zero;
    // searchLength bounds it.
    const char* search;
    int64_t searchLength;
    int64_t lookforFd;
    bool matched;
};

// A descriptor given by the user wins. Otherwise a help text that begins with "=" is markup and
// goes to the markup output, and other text goes to standard output. firstText must have at least
// one character, which both callers check before the call.
int chooseFd(HelpState& h, const char* firstText) {
    if (h.fd >= 0) return int(h.fd);
    return firstText[0] == '=' ? int(kFdMarkup) : int(kFdStdout);
}

// Writes the help comment at pos; answers 1 when there was one, 0 when not,
// or an error as a negative number.
int writeHelpComment(HelpState& h, const char* text, int64_t length, int64_t pos) {
    EngineContext* ctx = h.ctx;
    while (pos < length && isBlank(text[pos])) ++pos;
    if (pos >= length) return 0;
    if (startsWith(text, length, pos, "/*")) {
        int64_t at = pos + 2;
        while (at < length && (isBlank(text[at]) || isLineEnd(text[at]))) ++at;
        // Stays -1 until the first text line has selected the output. Until then nothing is
        // written and buffering is not switched on.
        int64_t fd = -1;
        // Tells after the loop whether the comment already ended with an empty line.
        bool lastEmpty = false;
        // Set by the first empty line of a run and cleared by the next text line, so several empty
        // lines in a row are written as one.
        bool anyEmptyRun = false;
        while (at < length && !isBlockClose(text, length, at)) {
            const int64_t end = lineEnd(text, length, at);
            if (fd < 0 && end > at) {
                fd = chooseFd(h, text + at);
                // Each return after this point has to switch buffering off again with a matching
                // call.
                setFdBuffering(ctx, fd, 1);
                // Markup selected by the text itself is written in one piece up to the closing
                // line, with its line ends and empty lines as they stand. With a descriptor given
                // by the user, the same text goes through the line by line output below.
                if (fd == kFdMarkup && h.fd < 0) {
                    int64_t close = at;
                    while (close < length && !isBlockClose(text, length, close)) {
                        close = nextLine(text, length, close);
                    }
                    writeToFd(ctx, fd, text + at, close - at);
                    setFdBuffering(ctx, fd, 0);
                    return 1;
                }
            }
            if (end == at) {
                if (!anyEmptyRun && fd >= 0) writeNewlineToFd(ctx, fd);
                anyEmptyRun = true;
                lastEmpty = true;
            } else if (fd >= 0) {
                writeToFd(ctx, fd, text + at, end - at);
                writeNewlineToFd(ctx, fd);
                anyEmptyRun = false;
                lastEmpty = false;
            }
            at = nextLine(text, length, at);
        }
        // A comment without text still counts as help, although nothing is written.
        if (fd < 0) return 1;
        // The output ends with one empty line; it is added only when the comment did not bring its
        // own.
        if (!lastEmpty) writeNewlineToFd(ctx, fd);
        setFdBuffering(ctx, fd, 0);
        return 1;
    }
    if (lineMarker(text, length, pos) == 0) return 0;
    int64_t fd = -1;
    int64_t at = pos;
    while (at < length) {
        // The marker must be in the first column of each further line. Blanks are skipped only
        // before the first one, so an indented comment line ends the help text.
        const int64_t marker = lineMarker(text, length, at);
        if (marker == 0) break;
        const int64_t start = at + marker;
        const int64_t end = lineEnd(text, length, start);
        // Lines that hold nothing but the marker are dropped before the first text and written as
        // empty lines after it. The character directly after the marker selects the output, so
        // "%=" means markup and "% =" does not.
        if (fd < 0 && end > start) {
            fd = chooseFd(h, text + start);
            setFdBuffering(ctx, fd, 1);
        }
        if (fd >= 0) {
            writeToFd(ctx, fd, text + start, end - start);
            writeNewlineToFd(ctx, fd);
        }
        at = nextLine(text, length, end);
    }
    // Nothing was written when the comment consists of bare markers; the answer is 1 even then.
    if (fd >= 0) {
        writeNewlineToFd(ctx, fd);
        setFdBuffering(ctx, fd, 0);
    }
    return 1;
}

// Makes the same tests as writeHelpComment and is true exactly where that would answer 1. This
// lets help with an output argument report existence without writing anything.
bool hasHelpComment(const char* text, int64_t length, int64_t pos) {
    while (pos < length && isBlank(text[pos])) ++pos;
    return pos < length && isCommentStart(text, length, pos);
}

// Reads a help file into the buffer. 224 when it does not exist. The text is
// read as it stands (include depth -1): the include directives of a help file
// are followed by helpFromFile and lookforInHelpFile themselves, one level
// deep, and an entry for the keyword "include" must not be taken for one.
int readHelpFile(HelpState& h, const char* name, int64_t nameLength, int64_t* outLength) {
    // The array starts as zeros and at most 14 bytes are copied, so at least two zero bytes follow
    // the extension.
    char extensions[16] = {};
    std::strncpy(extensions, h.ctx->helpExtension, sizeof extensions - 2);
    return readSourceText(h.ctx, name, nameLength, extensions, 1, nullptr, -1, 1, 1, h.buffer,
                          h.capacity, outLength, 0, nullptr, nullptr);
}

// Looks for the entry in help file `file` and in the files it includes.
// Answers 1 when found and handled, 0 when the file lacks it, 224 when the
// file does not exist, or an error.
int helpFromFile(HelpState& h, const char* file, const char* name, int64_t nameLength,
                 int depth = 0) {
    int64_t length = 0;
    int rc = readHelpFile(h, file, int64_t(std::strlen(file)), &length);
    if (rc != 0) return rc;
    // A length that does not fit the buffer is answered like a missing entry, so no position
    // beyond the buffer is used.
    if (length < 0 || length > h.capacity) return 0;
    const int64_t pos = findHelpEntry(h.buffer, length, name, nameLength);
    // An entry without a comment does not end the search; the included files are tried next.
    if (pos >= 0 && hasHelpComment(h.buffer, length, pos)) {
        if (h.hasOutput) return 1;
        const int written = writeHelpComment(h, h.buffer, length, pos);
        return written;
    }
    // A file that was itself included does not follow its own include directives, so files that
    // include each other do not recurse without end.
    if (depth > 0) return 0;
    // Included help files, one level deep.
    char includes[8][40];
    // All names are copied out before the first included file is read, because that read
    // overwrites h.buffer, where the directives are. At most eight are kept.
    int count = 0;
    // Carries the search from one directive to the next; a negative value after the call means
    // that there is no further one.
    int64_t position = -1;
    while (count < 8) {
        int64_t directiveLength = 0, nameStart = 0, includeLength = 0;
        uint8_t ifExists = 0;
        if (findIncludeDirective(h.buffer, length, &position, &directiveLength, &ifExists,
                                 &nameStart, &includeLength) != 0 ||
            position < 0) {
            break;
        }
        // Names that are empty or longer than 32 bytes are passed over and take none of the eight
        // places. Those that remain fit the 40-byte rows with their terminating zero.
        if (includeLength <= 0 || includeLength > 32) continue;
        std::memcpy(includes[count], h.buffer + nameStart, size_t(includeLength));
        includes[count][includeLength] = '\0';
        ++count;
    }
    for (int k = 0; k < count; ++k) {
        rc = helpFromFile(h, includes[k], name, nameLength, 1);
        if (rc == 1) return 1;
        // An included file that does not exist is passed over, whereas other errors end the
        // search.
        if (rc != 0 && rc != kErrLibNotFound) return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// lookfor

bool matchLookforEntry(HelpState& h, const char* text, int64_t length, int64_t pos,
                       const char* qualifier, int64_t qualifierLength, const char* name,
                       int64_t nameLength) {
    EngineContext* ctx = h.ctx;
    while (pos < length && isBlank(text[pos])) ++pos;
    if (pos >= length || !isCommentStart(text, length, pos)) return false;
    int64_t at = pos;
    if (startsWith(text, length, pos, "/*")) {
        // The first help line of a block is its first text after "/*".
        at = pos + 2;
        while (at < length && (isBlank(text[at]) || isLineEnd(text[at]))) ++at;
    }
    // The first help line is passed over and the second one is the description: "% abs\n% Absolute
    // value" gives "Absolute value" once the marker and the blanks are skipped.
    at = nextLine(text, length, at);
    if (at < length && text[at] == '%') ++at;
    while (at < length && isBlank(text[at])) ++at;
    const int64_t end = lineEnd(text, length, at);
    const char* description = text + at;
    const int64_t descriptionLength = end - at;
    // Case-folded search in the name, then in the description.
    auto contains = [&](const char* hay, int64_t n) {
        // When the search text is longer than hay, the condition fails at once and nothing is
        // compared.
        for (int64_t i = 0; i + h.searchLength <= n; ++i) {
            if (textEquals(hay + i, h.searchLength, h.search, h.searchLength, 1)) return true;
        }
        return false;
    };
    // A hit in the name is enough, so the description is searched only when the name has none.
    if (!contains(name, nameLength) && !contains(description, descriptionLength)) return false;
    h.matched = true;
    // The link.
    char link[200];
    // Upper bound for the link, which holds name and qualifier twice plus fixed text. For "sin"
    // without a qualifier it is 2 * (3 + 0 + 4) + 34 = 48, while the link itself takes 21 bytes.
    // put does no check of its own and depends on this bound.
    const int64_t need = 2 * (nameLength + qualifierLength + 4) + 34;
    // A link that would not fit is not written, but the entry still counts as a match.
    if (need + descriptionLength > h.capacity || need > int64_t(sizeof link)) return true;
    int64_t n = 0;
    auto put = [&](const char* s, int64_t m) {
        std::memcpy(link + n, s, size_t(m));
        n += m;
    };
    // The link has the form ##[[help:target|label]]##. The first pass writes the target and the
    // second the label, both with the qualifier in front if there is one.
    put("##[[help:", 9);
    for (int pass = 0; pass < 2; ++pass) {
        if (qualifierLength > 0) {
            put(qualifier, qualifierLength);
            put("::", 2);
        }
        // "||" as a target would contain the separator between target and label, so it is written
        // as "oror" there; the label keeps the operator.
        if (pass == 0 && nameLength == 2 && std::memcmp(name, "||", 2) == 0) put("oror", 4);
        else put(name, nameLength);
        put(pass == 0 ? "|" : "]]## ", pass == 0 ? 1 : 5);
    }
    // The complete link is the key, so a function described both in its library source and in a
    // help file is listed once. The fixed text around the name keeps "sin" from being found inside
    // the link of "asin".
    if (findText(h.seen, h.seenLength, link, n) >= 0) return true;
    if (h.seenLength + n + 1 <= h.seenCapacity) {
        std::memcpy(h.seen + h.seenLength, link, size_t(n));
        h.seenLength += n;
        h.seen[h.seenLength++] = '\n';
    }
    // Link and description in one request.
    // One request per link; the line end keeps consecutive links apart on
    // outputs that show the markup as plain text.
    if (n + descriptionLength + 1 <= int64_t(sizeof link)) {
        std::memcpy(link + n, description, size_t(descriptionLength));
        link[n + descriptionLength] = '\n';
        writeToFd(ctx, h.lookforFd, link, n + descriptionLength + 1);
    } else {
        // A description too long for the local array is written straight from the text, in
        // separate requests.
        writeToFd(ctx, h.lookforFd, link, n);
        writeToFd(ctx, h.lookforFd, description, descriptionLength);
        writeNewlineToFd(ctx, h.lookforFd);
    }
    return true;
}

// Offers every entry of a help file that has a comment to matchLookforEntry and answers whether
// one matched. A file that cannot be read counts as having no match, so a missing help file does
// not end the whole search.
bool lookforInHelpFile(HelpState& h, const char* file, int64_t fileLength, int depth = 0) {
    int64_t length = 0;
    if (readHelpFile(h, file, fileLength, &length) != 0 || length < 0 || length > h.capacity) {
        return false;
    }
    bool any = false;
    const char* text = h.buffer;
    forEachHelpEntry(text, length, [&](int64_t word, int64_t wordLength, int64_t comment) {
        if (comment < 0) return true;
        const char* name = text + word;
        int64_t nameLength = wordLength;
        const char* qualifier = "";
        int64_t qualifierLength = 0;
        // Splits a word at its first "::". For "string::upper", 13 bytes, i is 6: the qualifier is
        // "string" and the name is "upper" with 13 - 6 - 2 = 5 bytes. A word without "::" keeps an
        // empty qualifier.
        for (int64_t i = 0; i + 1 < wordLength; ++i) {
            if (name[i] == ':' && name[i + 1] == ':') {
                qualifier = name;
                qualifierLength = i;
                name += i + 2;
                nameLength = wordLength - i - 2;
                break;
            }
        }
        if (matchLookforEntry(h, text, length, comment, qualifier, qualifierLength, name,
                              nameLength)) {
            any = true;
        }
        // The walk goes on after a match, since lookfor lists all of them.
        return true;
    });
    // The entries must be finished by now: text points into h.buffer, which the recursive calls
    // fill with the included files. For the same reason the names are collected before the first
    // call.
    if (depth == 0) {
        char includes[8][40];
        int count = 0;
        int64_t position = -1;
        while (count < 8) {
            int64_t directiveLength = 0, nameStart = 0, includeLength = 0;
            uint8_t ifExists = 0;
            if (findIncludeDirective(h.buffer, length, &position, &directiveLength, &ifExists,
                                     &nameStart, &includeLength) != 0 ||
                position < 0) {
                break;
            }
            if (includeLength <= 0 || includeLength > 32) continue;
            std::memcpy(includes[count], h.buffer + nameStart, size_t(includeLength));
            includes[count][includeLength] = '\0';
            ++count;
        }
        for (int k = 0; k < count; ++k) {
            if (lookforInHelpFile(h, includes[k], int64_t(std::strlen(includes[k])), 1)) any = true;
        }
    }
    return any;
}

// Looks through the function headers of a library's source and matches the comment after each.
// Include directives are followed by readSourceText here, unlike in help files, which are read
// with depth -1.
bool lookforInLibrary(HelpState& h, const char* library, int64_t libraryLength) {
    EngineContext* ctx = h.ctx;
    char extensions[16] = {};
    std::strncpy(extensions, ctx->libraryExtension, sizeof extensions - 2);
    int64_t length = 0;
    if (readSourceText(ctx, library, libraryLength, extensions, 1, nullptr, kIncludeDepth, 1, 1,
                       h.buffer, h.capacity, &length, 0, nullptr, nullptr) != 0 ||
        length < 0 || length > h.capacity) {
        return false;
    }
    bool any = false;
    int64_t position = -1;
    int64_t line = 1;
    uint8_t isPrivate = 0, hidden = 0;
    for (;;) {
        const char* name = nullptr;
        const char* className = nullptr;
        int64_t nameLength = 0, classLength = 0;
        // Any result other than 0 ends the scan, be it the end of the source or an error; matches
        // found before it still count.
        if (scanFunctionHeader(ctx, h.buffer, length, &position, &line, &name, &nameLength,
                               &className, &classLength, &isPrivate, &hidden, 0, 1) != 0) {
            break;
        }
        // Private functions are not listed, as they are not callable from outside their library.
        if (isPrivate) continue;
        // skipFunctionHeaderLine counts from the start of the text it is given, so the header's
        // position is added back to get a place in the whole buffer.
        const int64_t body = position + skipFunctionHeaderLine(h.buffer + position, length - position);
        if (matchLookforEntry(h, h.buffer, length, body, className, classLength, name, nameLength)) {
            any = true;
        }
    }
    return any;
}

// Searches the libraries in the function table first, both source and help file, then the help
// files named by table markers, and "ZEM" and "other" last. The list in h.seen spans all of them
// and suppresses repeated links. An abort request ends the search between two libraries with the
// result so far.
bool lookforEverywhere(HelpState& h) {
    EngineContext* ctx = h.ctx;
    bool any = false;
    for (int64_t i = 0; i < ctx->functionCount; ++i) {
        const FunctionEntry* e = getFunctionEntry(ctx, i);
        if (e == nullptr || e->kindName != kEntryLibrary) continue;
        const char* name = nullptr;
        int64_t n = 0;
        if (getFunctionName(ctx, i, &name, &n) != 0) continue;
        char copy[kMaxNameLength + 1];
        const int64_t m = n > kMaxNameLength ? kMaxNameLength : n;
        std::memcpy(copy, name, size_t(m));
        copy[m] = '\0';
        if (lookforInLibrary(h, copy, m)) any = true;
        if (lookforInHelpFile(h, copy, m)) any = true;
        if (pollAbort(ctx)) return any;
    }
    // Library markers of the registered tables, each name once.
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& table = ctx->tableList[t];
        for (int64_t r = 0; r < table.recordCount; ++r) {
            const char* row = table.table[r].name;
            // Rows that start with "@" or "!" are the markers; the library name follows that
            // character.
            if (row[0] != '@' && row[0] != '!') continue;
            // The copy starts one byte into the row and takes at most one byte less than the field
            // holds. It therefore stays inside the field and, being filled with zeros first, ends
            // with a zero even for a name of full length.
            char copy[sizeof(BuiltinRecord{}.name)] = {};
            std::strncpy(copy, row + 1, sizeof copy - 1);
            // Left out here because its help file is searched once after the loop.
            if (std::strcmp(copy, "ZEM") == 0) continue;
            bool done = false;
            for (int64_t t2 = 0; t2 <= t && !done; ++t2) {
                const RegisteredTable& other = ctx->tableList[t2];
                // In the marker's own table only the rows before it are compared, so the first
                // marker with a name is searched and later ones are skipped. The two marker
                // characters are treated as equal.
                const int64_t last = t2 == t ? r : other.recordCount;
                for (int64_t r2 = 0; r2 < last; ++r2) {
                    const char* o = other.table[r2].name;
                    if ((o[0] == '@' || o[0] == '!') &&
                        std::strncmp(o + 1, copy, sizeof copy - 1) == 0) {
                        done = true;
                    }
                }
            }
            if (done) continue;
            if (lookforInHelpFile(h, copy, int64_t(std::strlen(copy)))) any = true;
            if (pollAbort(ctx)) return any;
        }
    }
    if (lookforInHelpFile(h, "ZEM", 3)) any = true;
    if (lookforInHelpFile(h, "other", 5)) any = true;
    return any;
}

// Sets up the work area in the free data stack.
int prepareWorkArea(HelpState& h) {
    int64_t bytes = 0;
    Word* area = nullptr;
    if (int rc = getFreeDataSpace(h.ctx, &bytes, &area)) return rc;
    if (bytes < 1024) return kErrDataOverflow;
    char* base = reinterpret_cast<char*>(area);
    // Dividing first keeps the product small and leaves the remainder to the list of links: 1024
    // bytes give 896 for text and 128 for links.
    h.capacity = bytes / 8 * 7;
    h.buffer = base;
    h.seen = base + h.capacity;
    h.seenCapacity = bytes - h.capacity;
    h.seenLength = 0;
    return 0;
}

// Takes the named argument fd; others are refused.
int takeHelpFd(EngineContext* ctx, int64_t* inOutNargin, int64_t* outFd) {
    const int64_t id = ctx->internedNames[kNameFd];
    // outFd is not touched when fd is missing, so the caller's preset stands: -1 in helpBuiltin
    // and the markup output in lookforBuiltin.
    if (*inOutNargin >= 2 && findNamedArg(ctx, *inOutNargin, id) >= 0) {
        if (int rc = takeNamedIntegerArg(ctx, inOutNargin, id, 0, outFd)) return rc;
    }
    // fd has been taken out by now, so a named argument that is still there is one these builtins
    // do not know.
    if (*inOutNargin >= 2 && countNamedArgs(ctx, *inOutNargin) > 0) return kErrUnknownNamedArg;
    return 0;
}

}  // namespace

int helpBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    // -1 leaves the choice of output to the help text itself, see chooseFd.
    int64_t fd = -1;
    if (int rc = takeHelpFd(ctx, &nargin, &fd)) return rc;
    if (nargin > 1) return kErrBadArg;
    if (nargin == 0) {
        if (nargout > 0) return pushLogicalScalar(ctx, 1);
        const int64_t out = fd >= 0 ? fd : kFdStdout;
        static const char kLine1[] =
            "Type \"help fn\" to get help on function fn or \"help 'op'\" to get help on operator op.";
        static const char kLine2[] =
            "Type \"lookfor str\" to get a list of functions whose short description contains \"str\".";
        writeToFd(ctx, out, kLine1, int64_t(sizeof kLine1 - 1));
        writeNewlineToFd(ctx, out);
        writeToFd(ctx, out, kLine2, int64_t(sizeof kLine2 - 1));
        writeNewlineToFd(ctx, out);
        // A negative nargout asks for a void value on the stack; with 0 nothing is pushed.
        return nargout < 0 ? pushVoid(ctx) : 0;
    }
    if (!isChar(ctx, 0)) return kErrWrongType;
    char name[4 * kMaxNameLength + 8];
    int64_t nameLength = 0;
    if (getByteString(ctx, 0, name, sizeof name - 1, &nameLength) != 0) {
        nameLength = 0;  // too long to be known: only the fallback applies
    }
    // The builtin-table search compares whole row names, so the bytes after
    // the name must not be left over from earlier calls.
    name[nameLength] = '\0';
    // The name has been copied, so its stack space can go to the work area. This has to come
    // before prepareWorkArea, which measures the free space.
    popValue(ctx);
    HelpState h{};
    h.ctx = ctx;
    h.fd = fd;
    h.hasOutput = nargout > 0;
    if (int rc = prepareWorkArea(h)) return rc;

    // The function search uses only the leading identifier; the builtin tables and the help files
    // are searched with the complete name, which is how operators are found.
    int64_t identLength = 0;
    while (identLength < nameLength && isIdentChar(name[identLength])) ++identLength;
    const char* file = nullptr;
    char libraryFile[kMaxNameLength + 1] = {};
    int64_t functionLibrary = 0;
    int found = 0;
    // 1. A function visible from the current library.
    if (identLength > 0 && identLength <= kMaxNameLength && findName(ctx, name, identLength) != 0) {
        const Word* frame = currentFrame(ctx);
        const int64_t library =
            frame && frame[kFrameLibraryContext] > 0 ? frame[kFrameLibraryContext] : 0;
        // Tried first with the identifier as the second name too, then without a second name. The
        // first hit is taken.
        const int64_t index = findFunctionEntry(ctx, name, identLength, name, identLength, library,
                                                1, nullptr);
        const int64_t plain =
            index >= 0 ? index
                       : findFunctionEntry(ctx, name, identLength, nullptr, 0, library, 1, nullptr);
        if (plain >= 0) {
            int64_t length = 0, firstLine = 0;
            // A source that cannot be had is no error; the search goes on with the help file of
            // the function's library.
            if (getFunctionSource(ctx, plain, h.buffer, h.capacity, &length, &firstLine) == 0 &&
                length >= 0 && length <= h.capacity) {
                const int64_t pos = skipFunctionHeaderLine(h.buffer, length);
                if (hasHelpComment(h.buffer, length, pos)) {
                    found = h.hasOutput ? 1 : writeHelpComment(h, h.buffer, length, pos);
                }
            }
            // The function exists but has no help comment of its own. The help file of its library
            // is tried next, or "other" when it belongs to none or the library's name does not
            // fit.
            if (found == 0) {
                const FunctionEntry* e = getFunctionEntry(ctx, plain);
                functionLibrary = e ? (e->library & kEntryLibraryMask) : 0;
                const char* libName = nullptr;
                int64_t libLength = 0;
                if (functionLibrary != 0 &&
                    getFunctionName(ctx, functionLibrary, &libName, &libLength) == 0 &&
                    libLength <= kMaxNameLength) {
                    std::memcpy(libraryFile, libName, size_t(libLength));
                    file = libraryFile;
                } else {
                    file = "other";
                }
            }
        }
    }
    // 2.-4. The help file of a builtin's library, else "ZEM".
    if (found == 0 && file == nullptr && nameLength > 0) {
        // First row that has the name but is bound to a class. It is used only when no unbound row
        // and no inline builtin has that name.
        const BuiltinRecord* method = nullptr;
        for (int64_t t = 0; t < ctx->tableCount && file == nullptr; ++t) {
            const RegisteredTable& table = ctx->tableList[t];
            for (int64_t r = 0; r < table.recordCount; ++r) {
                const BuiltinRecord& row = table.table[r];
                // The length test keeps the index nameLength inside the fixed-size row name; the
                // other two demand that the whole name is equal and not just its beginning.
                if (nameLength >= int64_t(sizeof row.name) ||
                    std::strncmp(row.name, name, sizeof row.name) != 0 ||
                    row.name[nameLength] != '\0') {
                    continue;
                }
                if (row.classBinding != 0) {
                    if (method == nullptr) method = &row;
                    continue;
                }
                const char* lib = getBuiltinLibraryName(ctx, &row);
                file = lib != nullptr && lib[0] != '\0' ? lib : "ZEM";
                break;
            }
        }
        if (file == nullptr) {
            if (findInlineBuiltin(name, nameLength) != nullptr) {
                file = "ZEM";
            } else if (method != nullptr) {
                const char* lib = getBuiltinLibraryName(ctx, method);
                file = lib != nullptr && lib[0] != '\0' ? lib : "ZEM";
            } else {
                file = "ZEM";
            }
        }
        // The copy ends with a zero, which strcmp below and strlen in helpFromFile depend on.
        if (file != libraryFile && file != nullptr) {
            // A marker's name has at most 31 bytes after its marker character.
            const size_t n = strnlen(file, sizeof(BuiltinRecord{}.name) - 1);
            std::memcpy(libraryFile, file, n);
            libraryFile[n] = '\0';
            file = libraryFile;
        }
    }
    // 5. Help files: the chosen one, then "ZEM", then "other".
    bool triedZem = false, triedOther = false;
    // A chosen file that exists but lacks the entry leads to "ZEM" and then to "other"; one that
    // does not exist leads straight to "other".
    while (found == 0 && file != nullptr && nameLength > 0) {
        const bool isZem = std::strcmp(file, "ZEM") == 0;
        const bool isOther = std::strcmp(file, "other") == 0;
        triedZem = triedZem || isZem;
        triedOther = triedOther || isOther;
        const int rc = helpFromFile(h, file, name, nameLength);
        if (rc == 1) {
            found = 1;
            break;
        }
        if (rc != 0 && rc != kErrLibNotFound) return rc;
        // "other" is the last file; without this exit the loop would choose it again and again.
        if (triedOther) break;
        file = (rc == 0 && !isZem && !triedZem) ? "ZEM" : "other";
    }
    if (found < 0) return -found;
    if (h.hasOutput) return pushLogicalScalar(ctx, found > 0 ? 1 : 0);
    if (found == 0) {
        // 7. The lookfor search with the name, then an apology.
        int64_t start = 0;
        // The search text is what follows the first run of colons, so "string::upper" looks for
        // "upper". A name without a colon is used whole.
        for (int64_t i = 0; i < nameLength; ++i) {
            if (name[i] == ':') {
                start = i;
                while (start < nameLength && name[start] == ':') ++start;
                break;
            }
        }
        h.search = name + start;
        h.searchLength = nameLength - start;
        h.lookforFd = fd >= 0 ? fd : kFdMarkup;
        bool any = false;
        if (h.searchLength > 0) {
            setFdBuffering(ctx, h.lookforFd, 1);
            any = lookforEverywhere(h);
            setFdBuffering(ctx, h.lookforFd, 0);
        }
        // The apology is plain text and goes to standard output by default, while the links above
        // go to the markup output.
        if (!any) {
            const int64_t out = fd >= 0 ? fd : kFdStdout;
            static const char kSorry[] = "Sorry, no help about ";
            setFdBuffering(ctx, out, 1);
            writeToFd(ctx, out, kSorry, int64_t(sizeof kSorry - 1));
            writeToFd(ctx, out, name, nameLength);
            writeNewlineToFd(ctx, out);
            setFdBuffering(ctx, out, 0);
        }
    }
    return nargout < 0 ? pushVoid(ctx) : 0;
}

int lookforBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    int64_t fd = kFdMarkup;
    if (int rc = takeHelpFd(ctx, &nargin, &fd)) return rc;
    if (nargin != 1) return kErrBadArg;
    if (!isChar(ctx, 0)) return kErrWrongType47;
    uint8_t* bytes = nullptr;
    int64_t count = 0;
    if (int rc = encodeCharArg(ctx, 0, 0, &bytes, &count)) return rc;
    char search[4 * kMaxNameLength * 4];
    // A longer search text is cut to the array, not refused. The copy is needed because the
    // argument is popped before the work area is laid over the free stack.
    if (count > int64_t(sizeof search)) count = int64_t(sizeof search);
    std::memcpy(search, bytes, size_t(count));
    popValue(ctx);
    HelpState h{};
    h.ctx = ctx;
    h.fd = fd;
    if (int rc = prepareWorkArea(h)) return rc;
    h.search = search;
    h.searchLength = count;
    h.lookforFd = fd;
    setFdBuffering(ctx, fd, 1);
    // The result is ignored: a search without a match writes nothing and is no error.
    lookforEverywhere(h);
    setFdBuffering(ctx, fd, 0);
    return nargout < 0 ? pushVoid(ctx) : 0;
}

}  // namespace zem
