/*
 * Parses a pattern of 16-bit characters into a flat array of nodes, rewrites the array into a
 * simpler form and matches it by backtracking. A parent stands before its children and its size
 * covers the whole subtree, so the first child is at n + 1, the next sibling at q + n[q].size, and
 * a finished subtree moves as one block. Retry state and captures live in the same nodes, so an
 * array serves one match at a time. Compile, simplify, reset the groups, then match: the reset
 * stores offsets between nodes that later moves would spoil. The builtin runs these steps in
 * scratch space on the value stack.
 */
#include "builtins/io/regex.h"

#include <cstring>

#include "engine/errors.h"
#include "engine/interp.h"
#include "engine/raise.h"

// Node kinds:
//  0 exact character (value: code)       1 case-insensitive character (lower case)
//  2 character class (value: class code) 3 range [value, second]
//  4 case-insensitive range              5 set, 6 negated set (children: members)
//  7 sequence (value: retry flags, second: first part's last length; children: first, rest)
//  8 string (children: one-character nodes and assertions)
//  9 alternation (value: next alternative on a retry)
// 10 greedy, 11 lazy, 12 possessive repeat (value: min + 256 * max,
//    second: count for the next retry; child: the repeated node)
// 13 assertion (0 start, 1 end, 2 word boundary)
// 14 positive, 15 negative look-ahead (child)
// 16 capturing group (value: capture start, second: capture length; child)
// 17 back reference (value: group number - 1, second: offset of the group node)

namespace zem {

namespace {

// The order matters: the kinds from kChar to kNegSet take exactly one character, and isOneChar and
// isOneCharKind test for them by comparing numbers. A new one-character kind has to go inside that
// range.
enum : int32_t {
    kChar = 0,
    kCharFold = 1,
    kClass = 2,
    kRange = 3,
    kRangeFold = 4,
    kSet = 5,
    kNegSet = 6,
    kSeq = 7,
    kString = 8,
    kAlt = 9,
    kGreedy = 10,
    kLazy = 11,
    kPossessive = 12,
    kAssert = 13,
    kAhead = 14,
    kNotAhead = 15,
    kGroup = 16,
    kBackRef = 17,
};

// Only ASCII letters change: 'A' (65) becomes 'a' (97), while an accented letter stays as it is.
inline uint16_t fold(uint16_t c) { return (c >= 'A' && c <= 'Z') ? uint16_t(c + 32) : c; }
inline bool isLetter(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isDigit(int32_t c) { return c >= '0' && c <= '9'; }
inline bool isWordChar(int32_t c) { return isLetter(c) || isDigit(c) || c == '_'; }

// Above 127 only code 1 and the three complements (3, 5, 8) accept, so character 233 is a non-word
// character and never a letter. The tests further down can then assume ASCII.
bool inClass(int32_t code, int32_t c) {
    if (c > 127) return code == 1 || code == 3 || code == 5 || code == 8;
    switch (code) {
    case 1: return true;
    case 2: return isWordChar(c);
    case 3: return !isWordChar(c);
    case 4: return c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
    case 5: return !(c == 9 || c == 10 || c == 12 || c == 13 || c == 32);
    case 6: return c == 32 || c == 9;
    case 7: return isDigit(c);
    case 8: return !isDigit(c);
    case 9: return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    case 10: return isLetter(c) || isDigit(c);
    case 11: return isLetter(c);
    case 12: return c >= 'a' && c <= 'z';
    case 13: return c >= 'A' && c <= 'Z';
    case 14: return c <= 31 || c == 127;
    case 15: return c >= 33 && c <= 126;
    case 16: return c >= 32 && c <= 126;
    // These four ranges are the printable ASCII characters other than the space, digits and
    // letters. The underscore (95) falls in the third one, so it belongs to this class as well as
    // to code 2.
    case 17:
        return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
               (c >= 123 && c <= 126);
    default: return false;
    }
}

// The bounds share one integer: {2,5} is stored as 2 + 256 * 5 = 1282, and 1282 & 255 gives 2
// while 1282 >> 8 gives 5. A minimum above 255 would spill into the maximum, so whatever builds a
// value has to rule it out first.
inline int32_t repeatMin(const RegexpNode& n) { return n.value & 255; }
inline int32_t repeatMax(const RegexpNode& n) { return n.value >> 8; }
inline int32_t repeatValue(int32_t lo, int32_t hi) { return lo + 256 * hi; }

// ---------------------------------------------------------------------------
// Compiler

struct Parser {
    const uint16_t* p;
    int64_t length;
    int64_t pos;
    // Applied while parsing: literals are stored in lower case and ranges get their own kind, so
    // the matcher needs no case flag.
    bool fold;
    RegexpNode* nodes;
    int64_t capacity;
    // Nodes in use and also the index of the next one, so a subtree that has just been completed
    // has size count minus its start.
    int64_t count;
    // Open parentheses around the current position. parseAtom limits it, which bounds the
    // recursion between parseAtom and parseAlternation.
    int64_t nesting;

    bool atEnd() const { return pos >= length; }
    // The end reads as -1, which no 16-bit character can equal, so comparisons with a character
    // simply fail there.
    int32_t peek() const { return pos < length ? p[pos] : -1; }

    // Every node starts with size 1; a parent's size is filled in once its children have been
    // written. A full array gives false, which ends the parse like a syntax error.
    bool emit(int32_t kind, int32_t value, int32_t second) {
        if (count >= capacity) return false;
        nodes[count] = RegexpNode{kind, 1, value, second};
        ++count;
        return true;
    }
    // Makes room for one node at index at.
    bool insertAt(int64_t at) {
        // Sizes are relative, so the shifted nodes stay valid, but a saved index at or beyond at
        // is off by one afterwards. The freed slot holds old data until the caller writes its
        // node.
        if (count >= capacity) return false;
        std::memmove(nodes + at + 1, nodes + at, size_t(count - at) * sizeof(RegexpNode));
        ++count;
        return true;
    }
    bool emitLiteral(int32_t c) {
        if (fold) return emit(kCharFold, fold_(c), 0);
        return emit(kChar, c, 0);
    }
    static int32_t fold_(int32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

    // Takes exactly the given number of digits, so \x41 gives 4 * 16 + 1 = 65. Both pos and *out
    // are left alone unless all digits are valid.
    bool hexDigits(int digits, int32_t* out) {
        if (length - pos < digits) return false;
        int32_t v = 0;
        for (int i = 0; i < digits; ++i) {
            const int32_t c = p[pos + i];
            int32_t d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return false;
            v = v * 16 + d;
        }
        pos += digits;
        *out = v;
        return true;
    }

    static int32_t classOfEscape(int32_t c) {
        switch (c) {
        case 'd': return 7;
        case 'D': return 8;
        case 's': return 4;
        case 'S': return 5;
        case 'w': return 2;
        case 'W': return 3;
        default: return 0;
        }
    }

    // A decimal count below the unbounded marker.
    bool number(int32_t* out) {
        if (!isDigit(peek())) return false;
        int32_t v = 0;
        while (isDigit(peek())) {
            v = v * 10 + (p[pos] - '0');
            // Testing after each digit keeps v small however long the digit string is, and leaves
            // the marker value free to mean "no limit".
            if (v >= kRegexpUnbounded) return false;
            ++pos;
        }
        *out = v;
        return true;
    }

    // Parses the count of a brace suffix (the brace already read).
    bool braceCount(int32_t* lo, int32_t* hi) {
        // A count needs its first number: {3} gives 3 and 3, {2,} gives 2 and unbounded, {2,5}
        // gives both, and {,5} fails.
        if (!number(lo)) return false;
        if (peek() == '}') {
            ++pos;
            *hi = *lo;
        } else if (peek() == ',') {
            ++pos;
            if (peek() == '}') {
                ++pos;
                *hi = kRegexpUnbounded;
            } else {
                if (!number(hi) || peek() != '}') return false;
                ++pos;
            }
        } else {
            return false;
        }
        // Refuses {0} and {0,0}, which could never take anything, and reversed bounds such as
        // {5,2}.
        return *hi >= 1 && *hi >= *lo;
    }

    // Members of a set up to its closing bracket.
    bool parseSet(int64_t* height) {
        ++pos;  // '['
        const bool negated = peek() == '^';
        if (negated) ++pos;
        // Index of the set node, whose size is unknown until the closing bracket has been reached.
        const int64_t start = count;
        if (!emit(negated ? kNegSet : kSet, 0, 0)) return false;
        bool first = true;
        for (;;) {
            if (atEnd()) return false;
            const int32_t c = p[pos];
            // A bracket in first place, also after '^', is an ordinary member: []a] holds ']' and
            // 'a'.
            if (c == ']' && !first) {
                ++pos;
                break;
            }
            first = false;
            // Inside a set "[:" always opens a named class. An unknown or unterminated name fails
            // the parse; there is no fallback to a literal '['.
            if (c == '[' && pos + 1 < length && p[pos + 1] == ':') {
                static const struct {
                    const char* name;
                    int32_t code;
                } kNames[] = {{"alnum", 10}, {"alpha", 11}, {"blank", 6},  {"cntrl", 14},
                              {"digit", 7},  {"graph", 15}, {"lower", 12}, {"print", 16},
                              {"punct", 17}, {"space", 4},  {"upper", 13}, {"xdigit", 9},
                              {"word", 2}};
                int64_t q = pos + 2;
                while (q < length && p[q] != ':') ++q;
                // The name lies between pos + 2 and q and has to be closed by ":]". For [:digit:]
                // q is pos + 7, which gives the length 5 compared with the table.
                if (q + 1 >= length || p[q + 1] != ']') return false;
                int32_t code = 0;
                for (const auto& n : kNames) {
                    const int64_t len = int64_t(std::strlen(n.name));
                    if (len != q - (pos + 2)) continue;
                    bool same = true;
                    for (int64_t i = 0; i < len && same; ++i) same = p[pos + 2 + i] == n.name[i];
                    if (same) code = n.code;
                }
                if (code == 0) return false;
                pos = q + 2;
                if (!emit(kClass, code, 0)) return false;
                continue;
            }
            // Class escapes such as \d are the only ones accepted in a set; code 0 from
            // classOfEscape ends the parse.
            if (c == '\\') {
                if (pos + 1 >= length) return false;
                const int32_t code = classOfEscape(p[pos + 1]);
                if (code == 0) return false;
                pos += 2;
                if (!emit(kClass, code, 0)) return false;
                continue;
            }
            ++pos;
            // A dash forms a range only if a member follows it. In [a-] the next character is the
            // closing bracket, so 'a' and '-' become two members.
            if (peek() == '-' && pos + 1 < length && p[pos + 1] != ']') {
                const int32_t hi = p[pos + 1];
                if (hi == '\\' || hi < c) return false;
                pos += 2;
                // The bounds keep their case even when folding, because the matcher tries both
                // cases of the text character against them.
                if (!emit(fold ? kRangeFold : kRange, c, hi)) return false;
                continue;
            }
            if (!emitLiteral(c)) return false;
        }
        // Members have been appended directly behind the set node, so the distance to count is its
        // complete size.
        nodes[start].size = int32_t(count - start);
        *height = count - start > 1 ? 2 : 1;
        return true;
    }

    bool parseEscape() {
        ++pos;  // backslash
        if (atEnd()) return false;
        const int32_t c = p[pos++];
        switch (c) {
        case '(': case ')': case '*': case '+': case '/': case '?':
        case '[': case '\\': case ']': case '{': case '}':
            return emitLiteral(c);
        // Control characters have no case, so these escapes skip emitLiteral. The hexadecimal
        // forms do go through it: \x41 becomes a folded 'a' when case is ignored.
        case '0': return emit(kChar, 0, 0);
        case 'b': return emit(kAssert, 2, 0);
        case 'f': return emit(kChar, 12, 0);
        case 'n': return emit(kChar, 10, 0);
        case 'r': return emit(kChar, 13, 0);
        case 't': return emit(kChar, 9, 0);
        case 'v': return emit(kChar, 11, 0);
        case 'x': {
            int32_t v = 0;
            return hexDigits(2, &v) && emitLiteral(v);
        }
        case 'u': {
            int32_t v = 0;
            return hexDigits(4, &v) && emitLiteral(v);
        }
        default: break;
        }
        // One digit only: \12 is a reference to group 1 followed by the literal 2. The group
        // number is stored from 0, and the zero in second means that no group node has been linked
        // yet; resetRegexpGroups does that.
        if (c >= '1' && c <= '9') return emit(kBackRef, c - '1', 0);
        const int32_t code = classOfEscape(c);
        if (code == 0) return false;
        return emit(kClass, code, 0);
    }

    // One atom. *emitted is false for a comment, which leaves no node.
    bool parseAtom(bool* emitted, int64_t* height) {
        *emitted = true;
        *height = 1;
        const int32_t c = peek();
        switch (c) {
        case '(': {
            ++pos;
            int32_t wrapper = -1;  // no node: (?: ...)
            if (peek() == '?') {
                const int32_t k = pos + 1 < length ? p[pos + 1] : -1;
                pos += 2;
                if (k == ':') {
                    wrapper = -1;
                } else if (k == '=') {
                    wrapper = kAhead;
                } else if (k == '!') {
                    wrapper = kNotAhead;
                } else if (k == '#') {
                    while (!atEnd() && p[pos] != ')') ++pos;
                    // A comment runs to the first closing parenthesis, without nesting, and must
                    // have one.
                    if (atEnd()) return false;
                    ++pos;
                    *emitted = false;
                    return true;
                } else {
                    return false;
                }
            } else {
                wrapper = kGroup;
            }
            const int64_t start = count;
            // A start and length of -1 mean that nothing has been captured, which the back
            // reference and the output code test for. A (?: ...) writes no node, so its contents
            // stand directly in the place of the atom.
            if (wrapper >= 0 && !emit(wrapper, wrapper == kGroup ? -1 : 0, wrapper == kGroup ? -1 : 0))
                return false;
            // The count goes down again only on success; a failure ends the whole parse, so it
            // needs no repair.
            if (++nesting > kRegexpMaxDepth) return false;
            int64_t h = 0;
            if (!parseAlternation(&h)) return false;
            --nesting;
            // parseAlternation also stops at the end of the pattern, where peek gives -1, so this
            // catches an unclosed parenthesis too.
            if (peek() != ')') return false;
            ++pos;
            if (wrapper >= 0) {
                nodes[start].size = int32_t(count - start);
                ++h;
            }
            *height = h;
            return true;
        }
        case '[': return parseSet(height);
        case '.': ++pos; return emit(kClass, 1, 0);
        case '^': ++pos; return emit(kAssert, 0, 0);
        case '$': ++pos; return emit(kAssert, 1, 0);
        case '\\': return parseEscape();
        case '*': case '+': case '?': case '{': case ']': case '}': case ')': case '|':
            return false;
        default: ++pos; return emitLiteral(c);
        }
    }

    // Suffixes after the atom that starts at atomStart.
    bool parseSuffixes(int64_t atomStart, int64_t* height) {
        // Kind of the repeat written last for this atom, or -1 before the first. It tells whether
        // '?' or '+' modifies that repeat or starts a new one.
        int32_t lastKind = -1;
        for (;;) {
            const int32_t c = peek();
            if (c != '*' && c != '+' && c != '?' && c != '{') return true;
            // In a+? the '+' has already made a greedy repeat and the '?' turns it lazy; in a++
            // the second '+' makes it possessive. After that lastKind is no longer greedy, so one
            // more suffix wraps the result in another repeat.
            if (lastKind == kGreedy && (c == '?' || c == '+')) {
                nodes[atomStart].kind = c == '?' ? kLazy : kPossessive;
                lastKind = nodes[atomStart].kind;
                ++pos;
                continue;
            }
            if (lastKind == kGreedy) return false;  // '*' or '{' after a greedy repeat
            ++pos;
            // These defaults are those of '*'; the other suffixes change one bound or both.
            int32_t lo = 0, hi = kRegexpUnbounded;
            if (c == '+') lo = 1;
            else if (c == '?') hi = 1;
            else if (c == '{' && !braceCount(&lo, &hi)) return false;
            if (lo > 255) return false;  // the minimum has 8 bits
            if (!insertAt(atomStart)) return false;
            // insertAt has already raised count, so the size covers the repeat node as well as the
            // atom behind it: for a* it is 2.
            nodes[atomStart] = RegexpNode{kGreedy, int32_t(count - atomStart), repeatValue(lo, hi), 0};
            lastKind = kGreedy;
            if (++*height > kRegexpMaxDepth) return false;
        }
    }

    // Runs of one-character atoms become string nodes right away (as the
    // simplifier would make them), so a long literal does not make a deep
    // chain. The atom after the placeholder at link joins the previous atom
    // (after the placeholder at lastLink) when both qualify.
    bool mergeIntoString(int64_t lastLink, int64_t link) {
        // Runs after the suffixes have been parsed, so in ab* the second atom is a repeat by now
        // and stays out of the string.
        const int64_t atom = link + 1;
        const int32_t ak = nodes[atom].kind;
        if (!(isOneCharKind(ak) || ak == kAssert)) return false;
        const int64_t prev = lastLink + 1;
        const int32_t pk = nodes[prev].kind;
        const int32_t atomSize = nodes[atom].size;
        if (pk == kString) {
            // The string is the last thing before the placeholder, so sliding the atom over the
            // placeholder makes it the next member; only the string's size has to grow.
            std::memmove(nodes + link, nodes + atom, size_t(atomSize) * sizeof(RegexpNode));
            --count;
            nodes[prev].size += atomSize;
            return true;
        }
        if (!(isOneCharKind(pk) || pk == kAssert)) return false;
        const int32_t prevSize = nodes[prev].size;
        // Moving the previous atom up by one overwrites the placeholder and frees the slot for the
        // string header, so count stays the same. For ab the nodes link, a, link, b become link,
        // string of size 3, a, b.
        std::memmove(nodes + prev + 1, nodes + prev, size_t(prevSize) * sizeof(RegexpNode));
        nodes[prev] = RegexpNode{kString, 1 + prevSize + atomSize, 0, 0};
        return true;
    }
    static bool isOneCharKind(int32_t kind) { return kind >= kChar && kind <= kNegSet; }

    // A sequence of atoms, as a right-nested chain of sequence nodes; an
    // empty one is an empty string node.
    bool parseSequence(int64_t* height) {
        int64_t lastLink = -1;  // placeholder of the latest atom
        int64_t atoms = 0;
        int64_t h = 0;
        for (;;) {
            const int32_t c = peek();
            if (c < 0 || c == '|' || c == ')') break;
            const int64_t link = count;
            // Until the sequence ends, the placeholder's value holds the index of the one before
            // it (-1 for the first). This backward list lets the loop at the end finish the nodes
            // without extra storage.
            if (!emit(kSeq, int32_t(lastLink), 0)) return false;
            const int64_t atomStart = count;
            bool emitted = false;
            int64_t ah = 0;
            if (!parseAtom(&emitted, &ah)) return false;
            if (!emitted) {
                // Drops the placeholder just written, so a comment leaves no trace between its
                // neighbours and they can still join into a string.
                count = link;  // a comment
                continue;
            }
            if (!parseSuffixes(atomStart, &ah)) return false;
            // A merged atom gives up its placeholder, so lastLink stays on the string and later
            // characters join it as well.
            if (lastLink >= 0 && mergeIntoString(lastLink, link)) continue;
            lastLink = link;
            // In a right-nested chain the atom with index atoms lies below atoms + 1 sequence
            // nodes, and its own height comes on top. The limit bounds the recursion of the
            // functions that walk the tree later.
            if (atoms + 1 + ah > h) h = atoms + 1 + ah;
            if (h > kRegexpMaxDepth) return false;
            ++atoms;
        }
        if (atoms == 0) {
            *height = 1;
            return emit(kString, 0, 0);
        }
        // The last atom needs no sequence node of its own.
        int64_t link = nodes[lastLink].value;
        std::memmove(nodes + lastLink, nodes + lastLink + 1,
                     size_t(count - lastLink - 1) * sizeof(RegexpNode));
        --count;
        while (link >= 0) {
            const int64_t previous = nodes[link].value;
            // Each sequence node reaches to the end of the chain. For a*b*c* the placeholders
            // stand at 0, 3 and 6; the last one is removed, leaving 8 nodes, and the others get
            // sizes 5 (at 3) and 8 (at 0).
            nodes[link] = RegexpNode{kSeq, int32_t(count - link), 0, 0};
            link = previous;
        }
        *height = h;
        return true;
    }

    // Alternatives separated by bars, up to a closing parenthesis or the end.
    bool parseAlternation(int64_t* height) {
        const int64_t start = count;
        int64_t h = 0;
        if (peek() == '|') return false;  // an empty first alternative
        if (!parseSequence(&h)) return false;
        if (peek() != '|') {
            *height = h;
            return true;
        }
        // Only the first bar shows that an alternation is needed, so its node is put in front of
        // the finished first alternative. Unfinished nodes of enclosing levels all lie before
        // start and are not moved.
        if (!insertAt(start)) return false;
        nodes[start] = RegexpNode{kAlt, 0, 0, 0};
        while (peek() == '|') {
            ++pos;
            const int32_t c = peek();
            // A bar at the very end is accepted: for a| parseSequence adds an empty string node,
            // so the last alternative matches without taking anything.
            if (c == '|') return false;  // an empty alternative between bars
            int64_t ah = 0;
            if (!parseSequence(&ah)) return false;
            if (ah > h) h = ah;
        }
        nodes[start].size = int32_t(count - start);
        *height = h + 1;
        return *height <= kRegexpMaxDepth;
    }
};

// ---------------------------------------------------------------------------
// Simplifier

bool isOneChar(int32_t kind) { return kind <= kNegSet; }
bool isStringPart(int32_t kind) { return isOneChar(kind) || kind == kAssert || kind == kString; }

// Compares value and second too. That is sound during simplification because no match has yet
// written retry state or captures into these fields.
bool sameTree(const RegexpNode* a, const RegexpNode* b) {
    if (a->size != b->size) return false;
    for (int32_t i = 0; i < a->size; ++i) {
        if (a[i].kind != b[i].kind || a[i].size != b[i].size || a[i].value != b[i].value ||
            a[i].second != b[i].second)
            return false;
    }
    return true;
}

bool hasGroup(const RegexpNode* a) {
    for (int32_t i = 0; i < a->size; ++i)
        if (a[i].kind == kGroup) return true;
    return false;
}

// Copies count nodes from `from` to `to` (to at most from).
void moveNodes(RegexpNode* to, const RegexpNode* from, int64_t count) {
    if (to != from && count > 0) std::memmove(to, from, size_t(count) * sizeof(RegexpNode));
}

// Merged bounds of two repeats in a row, or false when the merged repeat
// would not accept exactly the same counts.
bool mergeTwins(const RegexpNode& a, const RegexpNode& b, int32_t* value) {
    const int64_t lo = int64_t(repeatMin(a)) + repeatMin(b);
    // The merged minimum still has to fit in 8 bits, so a{200}a{100} stays two repeats.
    if (lo > 255) return false;
    int64_t hi;
    if (repeatMax(a) == kRegexpUnbounded || repeatMax(b) == kRegexpUnbounded) {
        hi = kRegexpUnbounded;
    } else {
        hi = int64_t(repeatMax(a)) + repeatMax(b);
        if (hi >= kRegexpUnbounded) return false;
    }
    *value = repeatValue(int32_t(lo), int32_t(hi));
    return true;
}

// Bounds of a repeat of a repeat; only when every count between the merged
// minimum and maximum is reachable (inner minimum 0 or 1).
bool mergeNested(const RegexpNode& outer, const RegexpNode& inner, int32_t* value) {
    // Repeating a{2} reaches even counts only, and a merged range would also let three through.
    // For a{0,2} inside {1,3} every count can be reached, and the result is {0,6}.
    if (repeatMin(outer) > 1 || repeatMin(inner) > 1) return false;
    const int64_t lo = int64_t(repeatMin(outer)) * repeatMin(inner);
    int64_t hi;
    if (repeatMax(outer) == kRegexpUnbounded || repeatMax(inner) == kRegexpUnbounded) {
        hi = kRegexpUnbounded;
    } else {
        hi = int64_t(repeatMax(outer)) * repeatMax(inner);
        if (hi >= kRegexpUnbounded) return false;
    }
    *value = repeatValue(int32_t(lo), int32_t(hi));
    return true;
}

int32_t applyRules(RegexpNode* n, bool* changed);

// Set members: duplicates out, classes merged.
bool simplifySet(RegexpNode* n) {
    bool changed = false;
    // r reads the members and w writes the kept ones. w never passes r, so compacting in place
    // cannot overwrite a member still to be read, and the first of several equal members survives.
    int32_t w = 1;
    for (int32_t r = 1; r < n->size; r += n[r].size) {
        bool duplicate = false;
        for (int32_t q = 1; q < w && !duplicate; q += n[q].size) duplicate = sameTree(n + q, n + r);
        if (duplicate) {
            changed = true;
            continue;
        }
        const int32_t s = n[r].size;
        moveNodes(n + w, n + r, s);
        w += s;
    }
    n->size = w;
    bool has[18] = {};
    for (int32_t q = 1; q < n->size; q += n[q].size)
        if (n[q].kind == kClass && n[q].value >= 0 && n[q].value < 18) has[n[q].value] = true;
    int32_t target = 0;
    const int32_t* group = nullptr;
    static const int32_t kWordGroup[] = {7, 10, 11, 12, 13, 0};
    static const int32_t kAlnumGroup[] = {7, 11, 12, 13, 0};
    static const int32_t kAlphaGroup[] = {12, 13, 0};
    // The widest class present decides: each class in the group is a subset of the target or,
    // together with its partners, makes it up. Lower and upper case letters plus digits (12, 13,
    // 7) become 10.
    if (has[2] && (has[7] || has[10] || has[11] || has[12] || has[13])) {
        target = 2;
        group = kWordGroup;
    } else if ((has[10] && (has[7] || has[11] || has[12] || has[13])) ||
               (has[7] && has[12] && has[13]) || (has[11] && has[7])) {
        target = 10;
        group = kAlnumGroup;
    } else if (has[12] && has[13]) {
        target = 11;
        group = kAlphaGroup;
    }
    if (group != nullptr) {
        for (int32_t q = 1; q < n->size; q += n[q].size) {
            if (n[q].kind != kClass) continue;
            for (const int32_t* g = group; *g != 0; ++g)
                if (n[q].value == *g) n[q].value = target;
        }
        // Members renamed to the target are now duplicates. Reporting a change makes applyRules
        // come back, and the next pass removes them; after that no merge condition holds any more.
        changed = true;
    }
    return changed;
}

// One rule at n (its children already simplified); the new size of n, and
// *applied when something changed.
int32_t applyOneRule(RegexpNode* n, bool* applied) {
    *applied = false;
    switch (n->kind) {
    case kCharFold:
        // A character without case needs no folding, and as a plain kChar it can equal other
        // members in the duplicate test.
        if (!isLetter(n->value)) {
            n->kind = kChar;
            *applied = true;
        }
        return 1;
    case kRange:
    case kRangeFold:
        if (n->value == n->second) {
            n->kind = n->kind == kRange ? kChar : kCharFold;
            n->value = n->kind == kCharFold ? Parser::fold_(n->value) : n->value;
            n->second = 0;
            *applied = true;
        } else {
            // Ranges that cover a whole class become that class, which simplifySet can merge with
            // others. When folding, either letter range stands for all letters (11).
            int32_t code = 0;
            if (n->value == '0' && n->second == '9') code = 7;
            else if (n->kind == kRange && n->value == 'a' && n->second == 'z') code = 12;
            else if (n->kind == kRange && n->value == 'A' && n->second == 'Z') code = 13;
            else if (n->kind == kRangeFold && ((n->value == 'a' && n->second == 'z') ||
                                               (n->value == 'A' && n->second == 'Z')))
                code = 11;
            if (code != 0) {
                *n = RegexpNode{kClass, 1, code, 0};
                *applied = true;
            }
        }
        return 1;
    case kSet:
    case kNegSet:
        // A set with one member is that member, so [a] becomes a plain character. A negated set
        // has to keep its node, since the member alone would mean the opposite.
        if (n->kind == kSet && n->size == 2) {
            n[0] = n[1];
            *applied = true;
            return 1;
        }
        // Runs for negated sets as well, because merging keeps the union of the members and so its
        // complement too.
        if (n->size > 2) *applied = simplifySet(n);
        return n->size;
    case kSeq: {
        RegexpNode* first = n + 1;
        RegexpNode* rest = first + first->size;
        if (isStringPart(first->kind) && isStringPart(rest->kind)) {
            // Both sizes are read before the moves overwrite the headers that hold them.
            const int32_t fs = first->size, rs = rest->size;
            int32_t w = 1;
            // A string gives up its header and contributes its members; a single character or
            // assertion is taken whole. Strings therefore never contain strings, as the matcher
            // expects.
            if (first->kind == kString) {
                moveNodes(n + w, first + 1, fs - 1);
                w += fs - 1;
            } else {
                w += fs;
            }
            if (rest->kind == kString) {
                moveNodes(n + w, rest + 1, rs - 1);
                w += rs - 1;
            } else {
                moveNodes(n + w, rest, rs);
                w += rs;
            }
            *n = RegexpNode{kString, w, 0, 0};
            *applied = true;
            return w;
        }
        if (isStringPart(first->kind) && rest->kind == kSeq && isStringPart(rest[1].kind)) {
            // (A, (B, C)) becomes ((A, B), C).
            const int32_t fs = first->size, gs = rest[1].size, total = n->size;
            // A moves up by one, over the header of the inner sequence, and the freed slot n[1]
            // becomes the header of (A, B). B and C stay where they are.
            std::memmove(n + 2, n + 1, size_t(fs) * sizeof(RegexpNode));
            n[1] = RegexpNode{kSeq, 1 + fs + gs, 0, 0};
            bool inner = false;
            // Both parts are string parts, so this call joins them into one string at once.
            const int32_t shrunk = applyRules(n + 1, &inner);
            // The new string can be shorter than the pair it replaces; C is moved down to close
            // the gap, and the total shrinks by the same amount.
            const int32_t removed = 1 + fs + gs - shrunk;
            const int32_t tail = total - 1 - (1 + fs + gs);
            moveNodes(n + 1 + shrunk, n + 1 + 1 + fs + gs, tail);
            n->size = total - removed;
            *applied = true;
            return n->size;
        }
        if (first->kind == kGreedy || first->kind == kLazy) {
            // The second repeat is either the whole rest or the first part of a following
            // sequence; in the latter case after is what has to be kept behind it.
            RegexpNode* twin = rest;
            RegexpNode* after = nullptr;
            if (rest->kind == kSeq) {
                twin = rest + 1;
                after = twin + twin->size;
            }
            int32_t value = 0;
            // Merging a repeat that holds a group would remove a capture and renumber the later
            // ones, so such pairs stay separate. Otherwise a{1,2}a{0,3} becomes a{1,5}.
            if (twin->kind == first->kind && sameTree(first + 1, twin + 1) && !hasGroup(first + 1) &&
                mergeTwins(*first, *twin, &value)) {
                const int32_t fs = first->size;
                // Nothing follows, so the sequence node itself is replaced by the merged repeat,
                // whose size arrives with the copy.
                if (after == nullptr) {
                    moveNodes(n, first, fs);
                    n->value = value;
                    n->second = 0;
                    *applied = true;
                    return n->size;
                }
                const int32_t as = after->size;
                first->value = value;
                // The rest slides over both the inner sequence header and the second repeat,
                // becoming the second child of n.
                moveNodes(n + 1 + fs, after, as);
                n->size = 1 + fs + as;
                *applied = true;
                return n->size;
            }
        }
        return n->size;
    }
    case kGreedy:
    case kLazy: {
        RegexpNode* inner = n + 1;
        int32_t value = 0;
        if (inner->kind == n->kind && mergeNested(*n, *inner, &value)) {
            // The inner repeat is copied over the outer one and then given the merged bounds. The
            // kind is the same for both, so greedy and lazy are never mixed.
            moveNodes(n, inner, inner->size);
            n->value = value;
            n->second = 0;
            *applied = true;
        }
        return n->size;
    }
    default:
        return n->size;
    }
}

int32_t applyRules(RegexpNode* n, bool* changed) {
    // One rule can open the way for another: a set may shrink to a single class and then be
    // replaced by it. The loop ends when no rule applies at this node.
    for (;;) {
        bool applied = false;
        applyOneRule(n, &applied);
        if (!applied) return n->size;
        *changed = true;
    }
}

// Children first (compacting the node as they shrink), then the rules.
int32_t simplifyNode(RegexpNode* n, bool* changed) {
    if (n->size > 1) {
        int32_t w = 1;
        for (int32_t r = 1; r < n->size;) {
            // The old size has to be saved, since simplifying the child changes the field that
            // leads to its next sibling.
            const int32_t oldSize = n[r].size;
            const int32_t newSize = simplifyNode(n + r, changed);
            moveNodes(n + w, n + r, newSize);
            w += newSize;
            r += oldSize;
        }
        n->size = w;
    }
    return applyRules(n, changed);
}

// ---------------------------------------------------------------------------
// Matcher

struct Matcher {
    const uint16_t* text;
    int64_t length;
    RegexpAbortFn abortFn;
    void* abortData;

    bool oneChar(const RegexpNode* n, int32_t c) const {
        switch (n->kind) {
        // *Only the text character is folded* in the case-insensitive test, as the parser has
        // already put the node's value in lower case.
        case kChar: return c == n->value;
        case kCharFold: return fold(uint16_t(c)) == n->value;
        case kClass: return inClass(n->value, c);
        case kRange: return c >= n->value && c <= n->second;
        case kRangeFold: {
            // Both cases of the character are tried against the bounds as written. With [A-F] the
            // text character 'c' gives 99 and 67, and 67 lies between 65 and 70.
            const int32_t lo = fold(uint16_t(c));
            const int32_t up = (c >= 'a' && c <= 'z') ? c - 32 : c;
            return (lo >= n->value && lo <= n->second) || (up >= n->value && up <= n->second);
        }
        case kSet:
        case kNegSet: {
            bool hit = false;
            for (int32_t q = 1; q < n->size && !hit; q += n[q].size) hit = oneChar(n + q, c);
            return n->kind == kSet ? hit : !hit;
        }
        default: return false;
        }
    }

    bool assertion(int32_t which, int64_t pos) const {
        switch (which) {
        case 0: return pos == 0;
        case 1: return pos == length;
        default: {
            // An empty text has no word boundary. At either end of a text the outside counts as a
            // non-word character, so only the character next to the end decides.
            if (length == 0) return false;
            if (pos == 0) return isWordChar(text[0]);
            if (pos >= length) return isWordChar(text[length - 1]);
            return isWordChar(text[pos - 1]) != isWordChar(text[pos]);
        }
        }
    }

    // Results other than these two are either "no match", which may lead to another attempt, or an
    // error that callers pass straight up.
    static bool ok(int r) { return r == kRegexpMatched || r == kRegexpMore; }

    // Runs the child of a repeat up to target times; *count and *end get
    // the repetitions and the end position, *stuck whether it stopped on an
    // empty repetition (which would repeat forever).
    int repeatChild(RegexpNode* n, int64_t pos, int64_t target, int64_t* count, int64_t* end,
                    bool* stuck, int64_t* nonEmpty) {
        int64_t c = 0, p = pos;
        *stuck = false;
        while (c < target) {
            int64_t l = 0;
            // Each repetition starts the child afresh and takes its first match, so the only state
            // a repeat keeps between calls is its count in second.
            const int r = match(n + 1, p, true, &l);
            if (r == kRegexpNoMatch) break;
            if (!ok(r)) return r;
            if (l == 0) {
                // Every further repetition matches empty here too.
                *nonEmpty = c;
                c = target;
                *stuck = true;
                break;
            }
            ++c;
            p += l;
        }
        if (!*stuck) *nonEmpty = c;
        *count = c;
        *end = p;
        return kRegexpMatched;
    }

    // With first true a node starts anew at pos; with first false it looks for its next match at
    // the same pos, from the state its last call left in value and second. kRegexpMore means a
    // match after which another try may succeed, and kRegexpMatched one after which callers do not
    // ask again.
    int match(RegexpNode* n, int64_t pos, bool first, int64_t* matched) {
        *matched = 0;
        // Every retry (of a repeat, an alternation or a sequence) asks
        // whether to stop, so that no pattern runs beyond an interrupt.
        if (!first && abortFn != nullptr && abortFn(abortData) != 0) return kRegexpAborted;
        switch (n->kind) {
        case kChar:
        case kCharFold:
        case kClass:
        case kRange:
        case kRangeFold:
        case kSet:
        case kNegSet:
            if (pos >= length || !oneChar(n, text[pos])) return kRegexpNoMatch;
            *matched = 1;
            return kRegexpMatched;
        case kAssert: return assertion(n->value, pos) ? kRegexpMatched : kRegexpNoMatch;
        case kString: {
            int64_t p = pos;
            for (int32_t q = 1; q < n->size; q += n[q].size) {
                // An assertion takes no character, so p stays where it is. A string has exactly
                // one way to match and so never reports kRegexpMore.
                if (n[q].kind == kAssert) {
                    if (!assertion(n[q].value, p)) return kRegexpNoMatch;
                    continue;
                }
                if (p >= length || !oneChar(n + q, text[p])) return kRegexpNoMatch;
                ++p;
            }
            *matched = p - pos;
            return kRegexpMatched;
        }
        case kSeq: return matchSequence(n, pos, first, matched);
        case kAlt: {
            // A retry skips the alternatives already used. If b of a|b|c matched (index 1), value
            // is 2 and the search goes on with c.
            int32_t i = first ? 0 : n->value;
            int32_t index = 0;
            int32_t q = 1;
            for (; q < n->size && index < i; q += n[q].size) ++index;
            for (; q < n->size; q += n[q].size, ++index) {
                int64_t l = 0;
                const int r = match(n + q, pos, true, &l);
                if (r == kRegexpNoMatch) continue;
                if (!ok(r)) return r;
                n->value = index + 1;
                *matched = l;
                return q + n[q].size < n->size ? kRegexpMore : r;
            }
            n->value = index;
            return kRegexpNoMatch;
        }
        case kGreedy:
        case kLazy:
        case kPossessive: {
            // A possessive repeat never gives back what it took, so a retry has nothing to offer.
            if (!first && n->kind == kPossessive) return kRegexpNoMatch;
            const int64_t lo = repeatMin(*n), hi = repeatMax(*n);
            int64_t target;
            // Lazy repeats start at the minimum and grow, the others start at the maximum and
            // shrink. A retry runs all repetitions again from pos with the count stored in second.
            if (n->kind == kLazy) target = first ? lo : n->second;
            else target = first ? hi : n->second;
            int64_t c = 0, end = pos;
            bool stuck = false;
            int64_t nonEmpty = 0;
            // A nonzero result leaves at once, so this relies on kRegexpMatched being zero.
            if (int r = repeatChild(n, pos, target, &c, &end, &stuck, &nonEmpty)) return r;
            if (c < lo) return kRegexpNoMatch;
            *matched = end - pos;
            if (n->kind == kLazy) {
                // Growing failed: the child does not match target times here, and larger counts
                // cannot succeed either.
                if (c < target) return kRegexpNoMatch;
                n->second = int32_t(target + 1);
                return (!stuck && target < hi) ? kRegexpMore : kRegexpMatched;
            }
            if (n->kind == kPossessive) return kRegexpMatched;
            // The next retry gives up one repetition that took characters
            // (after an empty repetition the count itself means nothing).
            n->second = int32_t(nonEmpty - 1);
            // For a{1,3} on "aaa" the first call takes 3 and stores 2, the next takes 2 and stores
            // 1, and the last takes 1. It stores 0, which is below the minimum, so it reports no
            // further try.
            return nonEmpty - 1 >= lo ? kRegexpMore : kRegexpMatched;
        }
        case kAhead:
        case kNotAhead: {
            int64_t l = 0;
            // The length goes into a local variable and is dropped, so *matched stays 0 and the
            // text after pos is still to be matched. Errors are passed on before the result is
            // compared with the kind.
            const int r = match(n + 1, pos, true, &l);
            if (r != kRegexpNoMatch && !ok(r)) return r;
            return ok(r) == (n->kind == kAhead) ? kRegexpMatched : kRegexpNoMatch;
        }
        case kGroup: {
            // The group passes first through because the retry state belongs to its child. Each
            // success overwrites the capture, so in a repeat the last repetition counts: ([ab])*
            // on "ab" ends with start 1 and length 1.
            const int r = match(n + 1, pos, first, matched);
            if (ok(r)) {
                n->value = int32_t(pos);
                n->second = int32_t(*matched);
            }
            return r;
        }
        case kBackRef: {
            // No node can refer to itself, so 0 is free to mark a reference whose group was not
            // found or not yet linked.
            if (n->second == 0) return kRegexpInternal;
            const RegexpNode* g = n + n->second;
            if (g->value < 0 || g->second < 0) return kRegexpNoMatch;  // nothing captured
            // The captured text is compared exactly, also when the pattern ignores case. A capture
            // of length 0 matches at once.
            const int64_t len = g->second;
            if (len > length - pos) return kRegexpNoMatch;
            for (int64_t i = 0; i < len; ++i)
                if (text[g->value + i] != text[pos + i]) return kRegexpNoMatch;
            *matched = len;
            return kRegexpMatched;
        }
        default: return kRegexpInternal;
        }
    }

    int matchSequence(RegexpNode* n, int64_t pos, bool first, int64_t* matched) {
        RegexpNode* a = n + 1;
        RegexpNode* b = a + a->size;
        int64_t l1 = 0, l2 = 0;
        int r1 = kRegexpMatched, r2 = kRegexpNoMatch;
        bool retryFirst;
        if (first) {
            // A fresh match needs a place for the first part before the rest can be tried behind
            // it.
            r1 = match(a, pos, true, &l1);
            if (!ok(r1)) return r1;
            retryFirst = false;
        } else {
            const int32_t flags = n->value;
            retryFirst = true;
            // The rest is retried first, with the first part left as it was; its saved length
            // tells where the rest begins. Only when the rest has no further match does the first
            // part change.
            if (flags & 2) {
                l1 = n->second;
                r2 = match(b, pos + l1, false, &l2);
                if (ok(r2)) {
                    r1 = (flags & 1) ? kRegexpMore : kRegexpMatched;
                    return finishSequence(n, r1, r2, l1, l2, matched);
                }
                if (r2 != kRegexpNoMatch) return r2;
            }
            if (!(flags & 1)) return kRegexpNoMatch;
        }
        // Each new match of the first part starts the rest afresh. For a*ab on "aab" the repeat
        // first takes 2 characters and "ab" fails at 2; the retry takes 1 and "ab" matches at 1,
        // for a total of 3.
        for (;;) {
            if (retryFirst) {
                r1 = match(a, pos, false, &l1);
                if (!ok(r1)) return r1;
            }
            r2 = match(b, pos + l1, true, &l2);
            if (ok(r2)) return finishSequence(n, r1, r2, l1, l2, matched);
            if (r2 != kRegexpNoMatch) return r2;
            if (r1 != kRegexpMore) return kRegexpNoMatch;
            retryFirst = true;
        }
    }

    static int finishSequence(RegexpNode* n, int r1, int r2, int64_t l1, int64_t l2,
                              int64_t* matched) {
        // Saves what a retry needs: the split point, and one bit for each part that may still
        // match differently. If neither bit is set the sequence has no other way to match.
        n->second = int32_t(l1);
        n->value = (r1 == kRegexpMore ? 1 : 0) | (r2 == kRegexpMore ? 2 : 0);
        *matched = l1 + l2;
        return n->value != 0 ? kRegexpMore : kRegexpMatched;
    }
};

int64_t depthOf(const RegexpNode* n) {
    int64_t best = 0;
    for (int32_t q = 1; q < n->size; q += n[q].size) {
        const int64_t d = depthOf(n + q);
        if (d > best) best = d;
    }
    return best + 1;
}

int pollEngine(void* data) { return pollAbort(static_cast<EngineContext*>(data)); }

int raiseParse(EngineContext* ctx) {
    return raiseErrorById(ctx, "regexp:parse", -1, "Cannot parse regexp", -1);
}

}  // namespace

int compileRegexp(const uint16_t* pattern, int64_t length, int64_t* consumed, int flags,
                  RegexpNode* nodes, int64_t capacity) {
    // Node sizes and indexes are kept in 32 bits, so a larger array is used only in part.
    if (capacity > 2147483646) capacity = 2147483646;
    Parser ps{pattern, length, 0, (flags & kRegexpCaseInsensitive) != 0, nodes, capacity, 0, 0};
    int64_t height = 0;
    // The parser also stops at a closing parenthesis without a partner, so a successful return is
    // not enough: the whole pattern has to be used up. *consumed is set on failure as well.
    const bool good = ps.parseAlternation(&height) && ps.pos == length;
    if (consumed) *consumed = ps.pos;
    return good ? 0 : kRegexpParseError;
}

bool simplifyRegexp(RegexpNode* root) {
    bool any = false;
    // Repeats whole passes until one changes nothing, as a change near the root may allow another
    // rule below it.
    for (;;) {
        bool changed = false;
        simplifyNode(root, &changed);
        if (!changed) return any;
        any = true;
    }
}

int64_t regexpDepth(const RegexpNode* root) { return depthOf(root); }

int matchRegexpNode(RegexpNode* node, const uint16_t* text, int64_t length, int64_t position,
                    bool firstAttempt, RegexpAbortFn abortFn, void* abortData,
                    int64_t* matched) {
    Matcher m{text, length, abortFn, abortData};
    int64_t l = 0;
    const int r = m.match(node, position, firstAttempt, &l);
    if (matched) *matched = l;
    return r;
}

int64_t countRegexpGroups(const RegexpNode* root) {
    int64_t n = 0;
    // The flat array makes a plain scan enough to see all levels. Nodes stand in the order of the
    // pattern, so groups come in the order of their opening parentheses.
    for (int32_t i = 0; i < root->size; ++i)
        if (root[i].kind == kGroup) ++n;
    return n;
}

// n counts from 0, like the number stored in a back reference. A number beyond the last group
// gives null.
RegexpNode* findRegexpGroup(RegexpNode* root, int64_t n) {
    for (int32_t i = 0; i < root->size; ++i) {
        if (root[i].kind != kGroup) continue;
        if (n == 0) return root + i;
        --n;
    }
    return nullptr;
}

void resetRegexpGroups(RegexpNode* root) {
    for (int32_t i = 0; i < root->size; ++i) {
        if (root[i].kind == kGroup) {
            root[i].value = -1;
            root[i].second = -1;
        }
    }
    // Runs after simplification, because the offset is the distance between two nodes and any
    // later move would break it. It is negative for a group that opens before the reference.
    for (int32_t i = 0; i < root->size; ++i) {
        if (root[i].kind != kBackRef) continue;
        const RegexpNode* g = findRegexpGroup(root, root[i].value);
        root[i].second = g == nullptr ? 0 : int32_t(g - (root + i));
    }
}

// Writes a start and length pair for each of the first n groups, so out needs room for 2 * n
// values. Groups without a capture are passed on as -1 and -1.
void collectRegexpGroups(const RegexpNode* root, int64_t n, int32_t* out) {
    int64_t k = 0;
    for (int32_t i = 0; i < root->size && k < n; ++i) {
        if (root[i].kind != kGroup) continue;
        out[2 * k] = root[i].value;
        out[2 * k + 1] = root[i].second;
        ++k;
    }
}

int regexpBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    if (nargin != 2) return raiseError(ctx, kErrBadArg);
    if (nargout < 1) nargout = 1;
    uint16_t* text = nullptr;
    uint16_t* pattern = nullptr;
    int64_t textLength = 0, patternLength = 0;
    if (int rc = getWideString(ctx, 1, &text, &textLength)) return rc;
    if (int rc = getWideString(ctx, 0, &pattern, &patternLength)) return rc;
    // Positions and lengths are kept in 32-bit integers in the nodes and the match list.
    if (textLength > 2147483646) return raiseError(ctx, kErrBadArg);

    // Scratch: half the free data space, the match list in its first half
    // and the nodes in the second.
    int64_t freeBytes = 0;
    getFreeDataSpace(ctx, &freeBytes, nullptr);
    const int64_t chars = freeBytes / 4;
    uint16_t* scratch = nullptr;
    if (chars < 64) return raiseError(ctx, kErrDataOverflow);
    if (int rc = pushCharRow(ctx, chars, &scratch)) return rc;
    // The scratch row now lies on top, so each argument is one place further down than before.
    getWideString(ctx, 2, &text, &textLength);
    getWideString(ctx, 1, &pattern, &patternLength);
    const int64_t bytes = chars * 2;
    // Rounding down to a multiple of 16 gives the node array an aligned offset. With 1000
    // characters there are 2000 bytes: 992 for the list, that is 248 integers, and 1008 for the
    // nodes.
    const int64_t listBytes = (bytes / 2) & ~int64_t(15);
    int32_t* list = reinterpret_cast<int32_t*>(scratch);
    const int64_t listCapacity = listBytes / 4;
    RegexpNode* nodes = reinterpret_cast<RegexpNode*>(reinterpret_cast<char*>(scratch) + listBytes);
    const int64_t nodeCapacity = (bytes - listBytes) / int64_t(sizeof(RegexpNode));

    // For errors before any output exists: the scratch row is removed and the two arguments stay
    // on the stack. The error is raised first, as the argument of the call.
    auto fail = [&](int rc) {
        popValue(ctx);
        return rc;
    };
    const int flags = data == 'i' ? kRegexpCaseInsensitive : 0;
    if (compileRegexp(pattern, patternLength, nullptr, flags, nodes, nodeCapacity) != 0)
        return fail(raiseParse(ctx));
    simplifyRegexp(nodes);
    // Captures are stored only if the third output is wanted; otherwise a match takes just two
    // list entries, its start and length.
    const int64_t groups = nargout >= 3 ? countRegexpGroups(nodes) : 0;
    const int64_t perMatch = 2 + 2 * groups;

    // Patterns without groups have nothing to reset at each position.
    bool stateful = false;
    for (int32_t i = 0; i < nodes->size && !stateful; ++i)
        stateful = nodes[i].kind == kGroup || nodes[i].kind == kBackRef;
    if (!stateful) resetRegexpGroups(nodes);

    Matcher m{text, textLength, pollEngine, ctx};
    int64_t used = 0, matches = 0;
    // Tries each start from left to right and continues behind a match, so matches do not overlap.
    // The end of the text is not tried as a start, so an empty text gives no matches.
    for (int64_t p = 0; p < textLength;) {
        if (stateful) resetRegexpGroups(nodes);
        int64_t l = 0;
        const int r = m.match(nodes, p, true, &l);
        if (r == kRegexpNoMatch) {
            ++p;
            continue;
        }
        if (r == kRegexpAborted) return fail(raiseError(ctx, kErrHalted));
        if (!Matcher::ok(r)) {
            return fail(raiseErrorById(ctx, "regexp:match", -1, "Regexp match error", -1));
        }
        // Subtracting from the capacity instead of adding to used keeps the test free of overflow.
        if (perMatch > listCapacity - used) return fail(raiseError(ctx, kErrDataOverflow));
        list[used] = int32_t(p);
        list[used + 1] = int32_t(l);
        if (groups > 0) collectRegexpGroups(nodes, groups, list + used + 2);
        used += perMatch;
        ++matches;
        // An empty match still has to advance, or the loop would find it forever. For a* on "baa"
        // there is an empty match at 0 and one of length 2 at 1.
        p += l > 0 ? l : 1;
    }

    // Outputs, the first one last so that it ends on top.
    int64_t pushed = 0;
    // Removes the outputs finished so far and the scratch row below them, leaving the arguments.
    // The scratch row has to stay until the end because the loops below still read the match list
    // in it.
    auto unwind = [&](int rc) {
        dropValues(ctx, 0, pushed + 1);
        return rc;
    };
    if (nargout >= 3) {
        for (int64_t k = 0; k < matches; ++k) {
            const int32_t* e = list + k * perMatch;
            double* re = nullptr;
            int rc = groups > 0 ? pushNewMatrix(ctx, groups, 2, &re, nullptr) : pushEmptyMatrix(ctx);
            if (rc != 0) {
                // The matrices of the k earlier matches are not counted in pushed until they have
                // been packed, so they are dropped separately.
                dropValues(ctx, 0, k);
                return unwind(rc);
            }
            for (int64_t g = 0; g < groups; ++g) {
                const int32_t start = e[2 + 2 * g], len = e[3 + 2 * g];
                if (start < 0 || len < 0) {
                    // A group that took no part in this match.
                    re[2 * g] = 0;
                    re[2 * g + 1] = 0;
                } else {
                    // Converts to positions from 1 with an inclusive end: start 3 and length 2
                    // give 4 and 5. An empty capture there gives 4 and 3, which differs from the
                    // zeros of an unused group.
                    re[2 * g] = double(start) + 1;
                    re[2 * g + 1] = double(start) + double(len);
                }
            }
        }
        // Replaces the matrices by one list value, so from here on they count as a single output.
        if (int rc = packList(ctx, matches, 0, nullptr, 0)) {
            dropValues(ctx, 0, matches);
            return unwind(rc);
        }
        ++pushed;
    }
    // Writes the ends first, if wanted, and then the starts. For "ab" in "xab" the entry is 1 and
    // 2, which gives start 2 and end 3.
    for (int which = nargout >= 2 ? 1 : 0; which >= 0; --which) {
        double* re = nullptr;
        // Without matches the result is 0 by 0 instead of a row with no columns.
        if (int rc = pushNewMatrix(ctx, matches > 0 ? 1 : 0, matches, &re, nullptr))
            return unwind(rc);
        for (int64_t k = 0; k < matches; ++k) {
            const int32_t* e = list + k * perMatch;
            re[k] = which == 0 ? double(e[0]) + 1 : double(e[0]) + double(e[1]);
        }
        ++pushed;
    }
    // Takes out the scratch row and the two arguments from below the outputs, which stay on top.
    dropValues(ctx, pushed, 3);
    return 0;
}

const BuiltinRecord* regexBuiltinTable() {
    // The initializer of a static local runs once, so the table is filled on the first call and
    // the same pointer is returned afterwards. Both names share one function, which tells them
    // apart by the data value.
    static const BuiltinRecord* table = [] {
        static BuiltinRecord t[4];
        t[0] = makeMarker("!ZEM");
        t[1] = makeBuiltin("regexp", regexpBuiltin, 'r', 2, 2, 1, 3);
        t[2] = makeBuiltin("regexpi", regexpBuiltin, 'i', 2, 2, 1, 3);
        t[3] = tableEnd();
        return t;
    }();
    return table;
}

}  // namespace zem
