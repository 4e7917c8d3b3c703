// The OV-file compiler: reads an OV file declaration by declaration into the
// instance's section of the declarations area, compiles handler statements
// into code values of the instance library, the file's functions, defines
// and the generated _menuFlags, and checks the make handlers for cycles. A
// text that is no OV file is taken as a plain ZEM library or as a script.

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "builtins/io/fd.h"
#include "compiler/functions.h"
#include "compiler/libraries.h"
#include "compiler/run.h"
#include "compiler/sources.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "figures/hit_record.h"
#include "figures/plot_memory.h"
#include "figures/scale.h"
#include "ov/declarations.h"
#include "ov/instance.h"
#include "ov/ov_errors.h"
#include "ov/ovfile.h"
#include "ov/plot_list.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

// Turns the text of an OV file into an instance's section of the declarations area. parseOVFile
// opens a section at the end of that area and lets Parser::readAll call declaration() until the
// text ends; a declaration that keeps something appends a record to the section. Handler
// statements pass through compileHandler and compileStatementCode, which put variable ids and
// compiled code behind the record's fixed fields. The instance and its library are made on first
// need, so a text that fails before its first declaration has no instance and can still be tried
// as a script. After the text come the kept source, _menuFlags, the check for circular make
// handlers and the use statements; a failure on the way cuts the area back to where the section
// began.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentStart(char c) { return isLetter(c) || c == '_'; }
bool isIdentChar(char c) { return isLetter(c) || isDigit(c) || c == '_'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// kwNone stands for "no match" in declaration(). Several spellings may share one value, as
// "variable" and "variables" do. A value that no case of the switch in declaration() handles ends
// up in the figure handler part below it.
enum Keyword {
    kwNone, kwTitle, kwVersion, kwHelp, kwContents, kwUserInterface, kwVariable, kwDefine,
    kwInit, kwRestore, kwBeforeDump, kwTerminate, kwInput, kwOutput, kwMake, kwData,
    kwExtension, kwDocOpen, kwDocSave, kwEmbeddedFile, kwImport, kwExport, kwMenu,
    kwBeginMenu, kwEndMenu, kwBeginSubmenu, kwEndSubmenu, kwSeparator, kwHeader,
    kwPublicHandler, kwBeginLanguage, kwEndLanguage, kwFigure, kwDraw, kwMouseDown,
    kwMouseDrag, kwMouseDragCont, kwMouseUp, kwMouseDoubleClick, kwMouseOver, kwMouseScroll,
    kwDragIn, kwDragOut, kwMouseOut, kwFigHandler, kwResize, kwWatch, kwKeyDown, kwIdle,
    kwFunction, kwUse,
};

struct KeywordEntry {
    const char* word;
    Keyword keyword;
};

// declaration() compares a word by its full length and with case, so the order of the rows has no
// effect: "mousedragcont" is not taken for "mousedrag", and "Title" is no keyword.
const KeywordEntry kKeywords[] = {
    {"title", kwTitle}, {"version", kwVersion}, {"help", kwHelp}, {"contents", kwContents},
    {"userinterface", kwUserInterface}, {"variable", kwVariable}, {"variables", kwVariable},
    {"define", kwDefine}, {"init", kwInit}, {"restore", kwRestore},
    {"beforedump", kwBeforeDump}, {"terminate", kwTerminate}, {"input", kwInput},
    {"output", kwOutput}, {"make", kwMake}, {"data", kwData}, {"extension", kwExtension},
    {"docopen", kwDocOpen}, {"docsave", kwDocSave}, {"embeddedfile", kwEmbeddedFile},
    {"import", kwImport}, {"export", kwExport}, {"menu", kwMenu}, {"beginmenu", kwBeginMenu},
    {"endmenu", kwEndMenu}, {"beginsubmenu", kwBeginSubmenu}, {"endsubmenu", kwEndSubmenu},
    {"separator", kwSeparator}, {"header", kwHeader}, {"publichandler", kwPublicHandler},
    {"beginlanguage", kwBeginLanguage}, {"endlanguage", kwEndLanguage}, {"figure", kwFigure},
    {"draw", kwDraw}, {"mousedown", kwMouseDown}, {"mousedrag", kwMouseDrag},
    {"mousedragcont", kwMouseDragCont}, {"mouseup", kwMouseUp},
    {"mousedoubleclick", kwMouseDoubleClick}, {"mouseover", kwMouseOver},
    {"mousescroll", kwMouseScroll}, {"dragin", kwDragIn}, {"dragout", kwDragOut},
    {"mouseout", kwMouseOut}, {"fighandler", kwFigHandler}, {"resize", kwResize},
    {"watch", kwWatch}, {"keydown", kwKeyDown}, {"idle", kwIdle}, {"function", kwFunction},
    {"functions", kwFunction}, {"use", kwUse},
};

// Figure handler bits.
constexpr int64_t kFigDraw = 0x1, kFigMouseOut = 0x40, kFigAll = 0x3FF;
// File bits.
constexpr int64_t kFileInput = 0x4, kFileOutput = 0x8, kFileDefaultKey = 0x10, kFileIdle = 0x20;
// The index is the list number of entry(): 0 menu, 1 import, 2 export. A list is open while its
// entries follow one another and closed once an entry of another kind comes, so a list that has
// had entries shows in one of its two bits.
constexpr int64_t kListOpen[3] = {0x100, 0x400, 0x1000};   // menu, import, export
constexpr int64_t kListClosed[3] = {0x200, 0x800, 0x2000};

// Which standard variables a handler kind may assign.
bool standardOutputAllowed(int64_t kind, int64_t id) {
    // The mouse and drag kinds are tested as a range, so the result depends on the numeric order
    // of the kDecl values from kDeclMouseDown to kDeclDragOut. acceptOutput asks here for ids 1 to
    // 45 that the instance's own set does not hold.
    switch (id) {
    case kVarParam:
        return (kind >= kDeclMouseDown && kind <= kDeclDragOut) || kind == kDeclMenu ||
               kind == kDeclImport || kind == kDeclExport;
    case kVarMsg: case kVarCursor:
        return kind >= kDeclMouseDown && kind <= kDeclDragOut;
    case kVarXData:
        return kind == kDeclExport || kind == kDeclPublicHandler;
    case kVarXDataType:
        return kind == kDeclExport;
    case kVarIdleRate: case kVarIdleAmount:
        return kind == kDeclIdle;
    default:
        return false;
    }
}

// The state of one compilation. Its methods return 0 or a code, and a caller hands a code straight
// up. pos and line belong together: code that looks ahead saves both and puts both back, otherwise
// later errors and the line of the function block would be wrong.
struct Parser {
    // Points at the variable that holds the block's address, not at the block itself, so m() still
    // finds the block after a call has moved it.
    OVMemory** mem;
    const char* t = nullptr;
    // The length rules, not a terminating NUL: the text may come from a caller with just a pointer
    // and a length, which is why reads go through at() or a test against n.
    int64_t n = 0;
    int64_t pos = 0;
    int64_t line = 1;
    const char* name = nullptr;
    int64_t nameLength = 0;
    const char* path = nullptr;
    bool defer = false;
    // Set when the source was read through a hook that calls it sandboxed. The file's functions
    // are then compiled sandboxed, and parseOVFile marks the finished instance as well.
    bool sandboxedSource = false;
    bool readByName = false;
    int64_t sectionStart = 0;  // word position of the header
    int64_t instance = -1;
    // 0 means not registered yet, which is the test in ensureLibrary. A file without handlers,
    // defines, function blocks or use statements can end with 0, and parseOVFile then loads no use
    // statement for it.
    int64_t library = 0;
    char useText[48] = {};
    // True once a function block or a use statement has really been compiled; an extension
    // declaration after that is refused. With defer nothing is compiled here, so it stays false
    // and the extension may follow.
    bool blockCompiled = false;
    // After "variable _implicit", an unknown name among a handler's outputs or in a watch list is
    // added to the instance's set instead of failing with kOvVarNotFound.
    bool implicit = false;
    bool figureContext = false;
    // Handler bits already used in the current figure, cleared by the next figure declaration.
    // Mouse handlers with an element id set no bit, so a figure may have several of the same kind
    // for different elements.
    int64_t figBits = 0;
    int64_t fileBits = 0;
    int menuDepth = 0;
    int submenuDepth = 0;
    bool sawBeginMenu = false;
    // This and sawBeginMenu exclude each other: either the file's menu entries stand inside
    // beginmenu blocks or none does.
    bool menuOutside = false;
    bool languageSet = false;
    int64_t autoCounter = 0;
    // Tells a plain library from an OV file: "function" without a block is accepted as a library
    // just while this is false.
    bool anyDeclaration = false;
    // _menuFlags text in free plot memory: its data position among the plot
    // words, its size in bytes and the write position (from byte 4096).
    bool mfTaken = false;
    // False when the largest free plot area is below kMenuFlagsMinBuffer. mfPut then does nothing
    // and still answers success, so the file loads without a _menuFlags function.
    bool mfUsable = false;
    // A position among the plot words rather than an address, because the block may move between
    // two entries; mfBuffer() works out the address at each use.
    int64_t mfStart = 0;
    int64_t mfBytes = 0;
    int64_t mfWrite = 0;
    // The list whose matrix is still open in the text, or -1 before the first entry. mfEntry uses
    // it to choose between a new row and a new matrix.
    int mfOpenList = -1;
    bool mfAttribute = false;
    // Function blocks: first (read by name) or last (text given).
    bool haveBlock = false;
    // Counted in bytes from t, so it suits the text as it was parsed. parseOVFile corrects it when
    // the stored copy lacks a charset line that stood in front of the block.
    int64_t blockStart = 0;
    int64_t blockLength = 0;
    int64_t blockLine = 0;

    // Reads the block's address anew on each call. Take it again after anything that may grow the
    // block instead of keeping the pointer.
    OVMemory* m() const { return *mem; }
    zem::EngineContext* ctx() const { return engineOf(*mem); }
    // Answers NUL past the end so that looking one or two characters ahead needs no bounds test. A
    // NUL can also be part of the text, which is why many tests add "pos < n".
    char at(int64_t p) const { return p < n ? t[p] : '\0'; }

    // Length of the line end at p (CR LF counts as one), 0 when none.
    int64_t lineEndAt(int64_t p) const {
        if (p >= n) return 0;
        if (t[p] == '\n') return 1;
        if (t[p] == '\r') return at(p + 1) == '\n' && p + 1 < n ? 2 : 1;
        return 0;
    }

    // Skips blanks, comments, continuations and line ends; true when a line
    // end was crossed or the text ended.
    bool skipSeparators() {
        // Set by a plain line end and by reaching the end of the text, but not by line ends inside
        // a block comment or behind "...". Callers that want an argument on the keyword's line
        // take a true answer as "argument missing".
        bool crossed = false;
        while (pos < n) {
            const char c = t[pos];
            if (isBlank(c)) {
                ++pos;
            } else if (const int64_t e = lineEndAt(pos)) {
                pos += e;
                ++line;
                crossed = true;
            } else if (c == '%' || (c == '/' && at(pos + 1) == '/' && pos + 1 < n)) {
                while (pos < n && !lineEndAt(pos)) ++pos;
            } else if (c == '/' && at(pos + 1) == '*' && pos + 1 < n) {
                // Line ends within the comment are counted, so later errors carry the right line,
                // yet they do not count as crossed: an argument may follow a comment of several
                // lines. A comment without an end takes the rest of the text.
                int64_t p = pos + 1;
                while (p + 1 < n && !(t[p] == '*' && t[p + 1] == '/')) {
                    if (const int64_t e = lineEndAt(p)) {
                        ++line;
                        p += e;
                    } else {
                        ++p;
                    }
                }
                pos = p + 1 < n ? p + 2 : n;
            } else if (c == '.' && at(pos + 1) == '.' && at(pos + 2) == '.' && pos + 2 < n) {
                int64_t p = pos + 3;
                while (p < n && isBlank(t[p])) ++p;
                if (p < n && (t[p] == '%' || (t[p] == '/' && at(p + 1) == '/'))) {
                    while (p < n && !lineEndAt(p)) ++p;
                }
                if (p < n && lineEndAt(p)) {
                    // Swallows the line end and the empty lines right behind it without setting
                    // crossed, so the declaration goes on. With "...", CR LF, CR LF the position
                    // moves four bytes past the dots and line rises by 2.
                    while (p < n && (t[p] == '\r' || t[p] == '\n')) {
                        const int64_t e = lineEndAt(p);
                        p += e;
                        ++line;
                    }
                    pos = p;
                } else {
                    pos += 3;  // dots followed by text count as a blank
                }
            } else {
                break;
            }
        }
        // The end of the text counts as a line end, so a keyword standing last in the file gets
        // the same "missing argument" treatment as one followed by a new line.
        return crossed || pos >= n;
    }

    // Stores the code together with the current line in the engine and returns the code, so a
    // method can report and leave in one statement. line must therefore be set back before the
    // call when the error belongs to the keyword's line.
    int fail(int code) {
        zem::EngineContext* c = ctx();
        c->errorCode = code;
        c->errorLine = line;
        return code;
    }

    // A word of letters and digits at pos (keywords, option words).
    int64_t alnumRun(int64_t p) const {
        // An underscore ends the run. entryAttributes relies on that to read "_enable" as a prefix
        // and a word.
        int64_t q = p;
        while (q < n && (isLetter(t[q]) || isDigit(t[q]))) ++q;
        return q - p;
    }
    int64_t identifierRun(int64_t p) const {
        // 0 means that no name begins here, and callers use it as their test for a missing name. A
        // digit cannot begin a name but may follow: "a1" gives 2, "1a" gives 0.
        if (p >= n || !isIdentStart(t[p])) return 0;
        int64_t q = p + 1;
        while (q < n && isIdentChar(t[q])) ++q;
        return q - p;
    }

    // A string argument; *s and *len its bytes inside the quotes.
    int readString(const char** s, int64_t* len, bool nonEmpty) {
        // The string may begin on a later line than its keyword but must end on the line where it
        // begins. There are no escapes, so a string cannot hold a double quote. The result points
        // into the text: it is neither copied nor NUL-terminated.
        skipSeparators();
        if (at(pos) != '"' || pos >= n) return fail(kOvStringExpected);
        int64_t p = pos + 1;
        while (p < n && t[p] != '"' && t[p] != '\r' && t[p] != '\n') ++p;
        if (p >= n || t[p] != '"') return fail(kOvUnterminatedString);
        *s = t + pos + 1;
        *len = p - pos - 1;
        pos = p + 1;
        if (nonEmpty && *len == 0) return fail(kOvEmptyString);
        return 0;
    }

    // A block; trim: drop its leading blanks and line ends. *blockLineOut
    // the line of the "{@".
    int readBlock(const char** s, int64_t* len, bool trim, int64_t* blockLineOut) {
        skipSeparators();
        if (!(at(pos) == '{' && at(pos + 1) == '@' && pos + 1 < n)) return fail(kOvBlockExpected);
        // Kept for the compiler, which counts from here: the block's text begins right behind
        // "{@", so its first line is the line of the brace even when the code starts on the next
        // one.
        const int64_t firstLine = line;
        const int64_t start = pos + 2;
        int64_t p = start;
        int64_t end = -1;
        // "{@@}" is the one case in which the end may stand on the line of the beginning.
        // Elsewhere "@}" must be the first thing on its line after blanks, so "@}" in the middle
        // of a code line belongs to the code.
        if (at(p) == '@' && at(p + 1) == '}' && p + 1 < n) {
            end = p;
        } else {
            while (p < n) {
                if (const int64_t e = lineEndAt(p)) {
                    p += e;
                    ++line;
                    int64_t q = p;
                    while (q < n && isBlank(t[q])) ++q;
                    if (q + 1 < n && t[q] == '@' && t[q + 1] == '}') {
                        // The blanks in front of "@}" stay in the block, as does the line end
                        // before them; trim removes characters at the beginning only.
                        end = q;
                        break;
                    }
                } else {
                    ++p;
                }
            }
        }
        if (end < 0) return fail(kOvUnterminatedBlock);
        int64_t b = start;
        if (trim) {
            while (b < end && (isBlank(t[b]) || t[b] == '\r' || t[b] == '\n')) ++b;
        }
        *s = t + b;
        *len = end - b;
        pos = end + 2;
        if (blockLineOut) *blockLineOut = firstLine;
        return 0;
    }

    // ------------------------------------------------------------------
    // Instance and library

    int ensureInstance() {
        // Made on first need, because parseOVFile reads an instance of -1 as "nothing was
        // declared", the condition for trying the text as a script and for refusing a text read by
        // name.
        if (instance >= 0) return 0;
        int64_t id = -1;
        if (int rc = createInstance(mem, &id)) return fail(rc);
        instance = id;
        // The header records the id at once: the variable-access hook and
        // the look-ups find the section by it.
        setDeclSectionInstance(m(), sectionStart, id);
        return 0;
    }

    // Repeated calls cost nothing, so each user of the library may call it first. The instance
    // must come before the library, since a file without a name gets its library name from the
    // instance id. The call also fills useText, which parseOVFile needs at the end.
    int ensureLibrary() {
        if (library != 0) return 0;
        if (int rc = ensureInstance()) return rc;
        int64_t lib = 0;
        if (int rc = makeInstanceLibrary(m(), instance, name, nameLength, useText, &lib)) {
            return fail(rc);
        }
        library = lib;
        setDeclSectionLibrary(m(), sectionStart, lib);
        return 0;
    }

    // Compiles source into the instance library; errors other than 208 are
    // reported on fd 2 and returned.
    int compileIntoLibrary(const char* src, int64_t len, int64_t firstLine) {
        zem::EngineContext* c = ctx();
        const int rc = zem::compileLibrarySource(c, library, src, len, path, firstLine,
                                                 m()->defaultSandbox || sandboxedSource, 0);
        // A function that is not found while compiling does not fail the file. Other errors are
        // reported at once and returned as they are, so the caller must not report them a second
        // time.
        if (rc == 0 || rc == zem::kErrFunNotFound) return 0;
        zem::reportError(c, rc, 1);
        return rc;
    }

    // ------------------------------------------------------------------
    // Variables

    int64_t freeNameSlots() {
        // Read from the header each time, because names added by this file, or a grown block,
        // change the answer.
        const NameAreaHeader* h = reinterpret_cast<const NameAreaHeader*>(nameArea(m()));
        return int64_t(h->capacity) - int64_t(h->count);
    }

    // Finds or adds a name slot.
    int nameSlot(const char* s, int64_t len, int64_t* id) {
        // The name area belongs to the block and not to one instance, so a name that is already
        // there gives its existing id. The free slots are counted before adding so that a full
        // area gives kOvNoMoreNameSlot, one of the codes isOverflow() knows and loadOVFile answers
        // with a larger block.
        if (findNamedVariable(nameArea(m()), s, len, id) == 0) return 0;
        if (freeNameSlots() < 1) return fail(kOvNoMoreNameSlot);
        const int rc = addNamedVariable(nameArea(m()), s, len, id);
        if (rc != 0 && rc != kOvVarDuplicate) return fail(rc);
        return 0;
    }

    // Two steps: the name gets an id in the shared name area, then the id joins this instance's
    // undo set. Without the second step acceptOutput would refuse the variable unless the file is
    // implicit. A nondumpable variable gets kUndoNoHistory there.
    int addVariable(const char* s, int64_t len, bool nondumpable, int64_t* outId) {
        int64_t id = 0;
        if (int rc = nameSlot(s, len, &id)) return rc;
        if (int rc = addUndoVariable(undoBufferOf(m()), instance, id, nondumpable ? kUndoNoHistory : 0)) {
            return fail(rc);
        }
        if (outId) *outId = id;
        return 0;
    }

    // ------------------------------------------------------------------
    // Statements

    // Extent of a statement from pos: up to a line end or ";" outside
    // brackets, or the end; attribute: "(" ... matching ")".
    int scanStatement(bool attribute, int64_t* outEnd) {
        int64_t p = pos;
        if (attribute && at(p) != '(') return fail(kOvSyntaxError);
        int depth = 0;
        // Tells the two meanings of an apostrophe apart. In "x=a'" the letter clears the flag and
        // the quote is an operator on a; in "x='a;b'" the "=" sets it and the quote opens a
        // string, whose ";" must not end the statement. Blanks leave the flag as it is.
        bool valueMayBegin = true;
        while (p < n) {
            const char c = t[p];
            // Inside brackets neither ";" nor a line end stops the scan, so a matrix may run over
            // several lines.
            if (depth == 0 && !attribute && (c == ';' || lineEndAt(p))) break;
            if (c == '(' || c == '[' || c == '{') {
                ++depth;
                ++p;
                valueMayBegin = true;
                continue;
            }
            if (c == ')' || c == ']' || c == '}') {
                // A closing bracket without an opening one does not take the depth below 0; it
                // stays in the text for the engine's compiler to judge.
                if (depth > 0) --depth;
                ++p;
                valueMayBegin = false;
                // An attribute ends with the bracket that matches its first one, and that bracket
                // is part of the result: "_enable(a>0) b=1" gives "(a>0)".
                if (attribute && depth == 0) break;
                continue;
            }
            if (depth > 0) {
                if (const int64_t e = lineEndAt(p)) {
                    p += e;
                    ++line;
                    continue;
                }
                // Within brackets the rest of a comment line is passed over, so that a bracket,
                // quote or ";" in it has no effect on the depth.
                if (c == '%' || (c == '/' && at(p + 1) == '/')) {
                    while (p < n && !lineEndAt(p)) ++p;
                    continue;
                }
            }
            if (c == '\'') {
                if (valueMayBegin) {
                    // A string: two quotes stand for one, a backslash keeps it open.
                    ++p;
                    // 'it''s' is one string, because the doubled quote skips two characters and
                    // the loop goes on. A line end stops the string even without its closing
                    // quote, which keeps the line count and the end of the statement right.
                    while (p < n) {
                        if (t[p] == '\\' && at(p + 1) == '\'') {
                            p += 2;
                            continue;
                        }
                        if (t[p] == '\'') {
                            if (at(p + 1) == '\'' && p + 1 < n) {
                                p += 2;
                                continue;
                            }
                            break;
                        }
                        if (lineEndAt(p)) break;
                        ++p;
                    }
                    if (p < n && t[p] == '\'') ++p;
                    valueMayBegin = false;
                    continue;
                }
                // An apostrophe behind a value: the flag stays false, so a second one directly
                // after it is read in the same way and opens no string.
                ++p;
                continue;
            }
            if (isLetter(c) || isDigit(c) || c == '.') {
                valueMayBegin = false;
            } else if (std::strchr("&*+,-/:;<=>\\^|~", c) != nullptr) {
                // After an operator or a separator a value may begin, so a following apostrophe
                // opens a string.
                valueMayBegin = true;
            }
            ++p;
        }
        if (depth > 0) return fail(kOvSyntaxError);
        *outEnd = p;
        return 0;
    }

    // Checks one output variable and adds its id to the payload. The ids must come directly behind
    // the two count words and before any input, so the outputs of a statement are accepted before
    // its expression is compiled.
    int acceptOutput(const char* s, int64_t len, int64_t kind, int64_t payload) {
        int64_t id = 0;
        if (findNamedVariable(nameArea(m()), s, len, &id) != 0) {
            if (!implicit) return fail(kOvVarNotFound);
            if (freeNameSlots() < 1) return fail(kOvNoMoreNameSlot);
            const int rc = addNamedVariable(nameArea(m()), s, len, &id);
            if (rc != 0 && rc != kOvVarDuplicate) return fail(rc);
        }
        int64_t* undo = undoBufferOf(m());
        if (!undoSetHasVariable(undo, instance, id)) {
            // Three ranges of ids matter for a variable outside the instance's set. Ids 1 to 45
            // depend on the kind of handler, ids above 108 join the set in an implicit file, and
            // the rest fail as not found.
            if (id >= 1 && id <= 45) {
                if (!standardOutputAllowed(kind, id)) return fail(kOvUnexpectedStdVar);
            } else if (implicit && id > 108) {
                if (int rc = addUndoVariable(undo, instance, id, 0)) return fail(rc);
            } else {
                return fail(kOvVarNotFound);
            }
        }
        // The id is stored first and the count at payload + 1 raised after it, so the count
        // matches the ids present. appendDeclWord also keeps the record's own length up to date.
        if (int rc = appendDeclWord(m(), recordPos, id)) return fail(rc);
        declWords(m())[payload + 1] += 1;
        return 0;
    }

    // A word position, not an address. Since records are built at the end of the area, this one
    // can still grow; beginning another record before its payload is complete would break both.
    int64_t recordPos = 0;  // the record being written (the last of the area)

    // Appends a handler payload to the record at recordPos, compiled from
    // the statement at pos. *hasInputs tells whether it reads variables.
    int compileHandler(int64_t kind, bool* hasInputs, const char* firstOutput = nullptr,
                       int64_t firstOutputLength = 0) {
        // The payload is the number of inputs, the number of outputs, the output ids, the input
        // ids and the compiled code. "c=a+b" becomes 2, 1, the id of c, the two ids of a and b,
        // then the code.
        OVMemory* mm = m();
        // The result of the append below is not looked at, so the room has to be tested here.
        if (declCapacity(mm) - mm->declUsed < 4) return fail(kOvNotEnoughMemForOVFile);
        const int64_t payload = mm->declUsed;
        const int64_t zeros[2] = {0, 0};
        appendDeclWords(mm, recordPos, zeros, 2);
        int64_t exprStart = 0, exprEnd = 0;
        if (firstOutput != nullptr) {
            // An initialised variable: its one output, the expression after "=".
            if (int rc = acceptOutput(firstOutput, firstOutputLength, kind, payload)) return rc;
            exprStart = pos;
            if (int rc = scanStatement(false, &exprEnd)) return rc;
        } else {
            // The statement may begin on a line after the keyword; only the end of the text is an
            // error.
            if (skipSeparators() && pos >= n) return fail(kOvMissingFunDecl);
            const int64_t start = pos;
            int64_t end = 0;
            // A statement that begins with a bracket is read as a list of outputs, as in
            // "(a,b)=f(x)", with commas, blanks or line ends between the names. An expression
            // alone therefore cannot begin with a bracket. An empty list is allowed and gives no
            // outputs.
            if (at(pos) == '(' || at(pos) == '[') {
                const char close = at(pos) == '(' ? ')' : ']';
                int64_t p = pos + 1;
                for (;;) {
                    while (p < n && (isBlank(t[p]) || t[p] == ',')) ++p;
                    if (const int64_t e = lineEndAt(p)) {
                        p += e;
                        ++line;
                        continue;
                    }
                    if (p >= n) return fail(kOvUnterminatedOutArgs);
                    if (t[p] == close) {
                        ++p;
                        break;
                    }
                    const int64_t len = identifierRun(p);
                    if (len == 0) return fail(kOvUnbalancedParOutArgs);
                    if (int rc = acceptOutput(t + p, len, kind, payload)) return rc;
                    p += len;
                }
                while (p < n && isBlank(t[p])) ++p;
                // The "=" must follow on the same line, and "==" is refused so that a comparison
                // is not read as an assignment.
                if (!(at(p) == '=' && p < n && at(p + 1) != '=')) return fail(kOvMissingEqualInFunDecl);
                pos = p + 1;
                exprStart = pos;
                if (int rc = scanStatement(false, &exprEnd)) return rc;
            } else {
                if (int rc = scanStatement(false, &end)) return rc;
                // The first "=" outside brackets that is an assignment.
                int depth = 0;
                int64_t eq = -1;
                // Looks for the assignment in the statement already measured. In "c = a==b" the
                // first "=" is taken. In "a<=b" the character before the sign rules it out, and in
                // "a==b" both signs are skipped, so neither has an output. A quote ends the
                // search, since the name to be assigned stands before any string.
                for (int64_t p = start; p < end; ++p) {
                    const char c = t[p];
                    if (c == '\'' || c == '"') break;
                    if (c == '(' || c == '[' || c == '{') ++depth;
                    else if (c == ')' || c == ']' || c == '}') --depth;
                    else if (c == '=' && depth == 0) {
                        if (at(p + 1) == '=' && p + 1 < end) {
                            ++p;  // "==" compares
                            continue;
                        }
                        if (p > start && std::strchr("<>~!", t[p - 1]) != nullptr) continue;
                        eq = p;
                        break;
                    }
                }
                if (eq >= 0) {
                    int64_t a = start;
                    while (a < eq && isBlank(t[a])) ++a;
                    const int64_t len = identifierRun(a);
                    int64_t b = a + len;
                    while (b < eq && isBlank(t[b])) ++b;
                    // The left side must be one plain name with blanks around it. "a(1)=2" fails
                    // here, because the name ends at the bracket and not at the "=".
                    if (len == 0 || b != eq) return fail(kOvInvalidHandlerAsgn);
                    if (int rc = acceptOutput(t + a, len, kind, payload)) return rc;
                    exprStart = eq + 1;
                } else {
                    // No assignment: the whole statement is the expression, and it is compiled for
                    // no results.
                    exprStart = start;
                }
                exprEnd = end;
            }
        }
        // The position moves on before compiling. line has already reached the last line of the
        // statement, so an error of a statement over several lines carries that line.
        pos = exprEnd;
        return compileStatementCode(payload, exprStart, exprEnd, hasInputs);
    }

    // Compiles the expression in the instance's library. Meanwhile compileTarget points at the
    // payload, and the hook that resolves variables leaves the number of inputs in its first word
    // and their ids behind the outputs. The code is left on the stack and copied behind the ids.
    int compileStatementCode(int64_t payload, int64_t exprStart, int64_t exprEnd,
                             bool* hasInputs) {
        if (int rc = ensureLibrary()) return rc;
        OVMemory* mm = m();
        zem::EngineContext* c = ctx();
        setDeclSectionInstance(mm, sectionStart, instance);
        // Room for every variable of the set as an input.
        int64_t setCount = 0;
        undoVariableCount(undoBufferOf(mm), instance, &setCount);
        // The ids of the inputs arrive during the compilation, before declUsed moves, so room for
        // the whole set is tested in advance. The extra word leaves space for at least the start
        // of the code.
        if (declCapacity(mm) - mm->declUsed < setCount + 1) return fail(kOvNotEnoughMemForOVFile);
        const int64_t nout = declWords(mm)[payload + 1];
        OVInstance* r = findInstance(mm, instance);
        // An address into the block, which is valid just for this call; it is cleared below so
        // that a later compilation does not write into this record.
        r->compileTarget = declWords(mm) + payload;
        // The handler context is shared by the whole memory block. It names this instance while
        // the expression is compiled and gets its former value back afterwards, also after an
        // error.
        const HandlerContext saved = mm->handlerContext;
        mm->handlerContext.instance = instance;
        int rc = zem::compileCodeValue(c, t + exprStart, exprEnd - exprStart, library, nout);
        // The compilation may have moved the block, so the memory, the instance and the payload
        // are looked up again before anything is written.
        mm = m();
        mm->handlerContext = saved;
        r = findInstance(mm, instance);
        r->compileTarget = nullptr;
        const int64_t nin = declWords(mm)[payload];
        // Takes in the input ids before the error test, so that declUsed and the record's length
        // agree whichever way the method ends.
        mm->declUsed += nin;
        declWords(mm)[recordPos + 1] += nin;
        if (rc != 0) {
            // The compiler saw only the expression, so the line in the file is set here.
            c->errorLine = line;
            return rc;
        }
        int64_t words = 0;
        rc = zem::getValueRecordSize(c, 0, &words);
        if (rc == 0 && declCapacity(mm) - mm->declUsed < words) rc = kOvNotEnoughMemForOVFile;
        if (rc == 0) rc = zem::copyValueRecord(c, 0, declWords(mm) + mm->declUsed);
        // The code value is dropped from the stack on success and on failure alike, because the
        // error test comes after it.
        zem::popValue(c);
        if (rc != 0) return fail(rc);
        mm->declUsed += words;
        declWords(mm)[recordPos + 1] += words;
        // declareVariables uses this to decide between an init and a make record.
        if (hasInputs) *hasInputs = nin > 0;
        return 0;
    }

    // ------------------------------------------------------------------
    // _menuFlags

    char* mfBuffer() {
        return reinterpret_cast<char*>(plotBlocks(plotMemoryOf(m())) + mfStart);
    }
    int mfPut(const char* s, int64_t len) {
        // Without a usable buffer this is a success that writes nothing, so callers need no test
        // of their own.
        if (!mfUsable) return 0;
        // The body must stay inside the block: a longer one asks for a
        // larger block (10000 grows the memory and the load starts again).
        if (len > mfBytes - mfWrite) return fail(kOvExhaustedRsrc);
        std::memcpy(mfBuffer() + mfWrite, s, size_t(len));
        mfWrite += len;
        return 0;
    }
    int mfPut(const char* s) { return mfPut(s, int64_t(std::strlen(s))); }

    // Starts the entry's row in its list (0 menu, 1 import, 2 export).
    int mfEntry(int list) {
        if (!mfTaken) {
            mfTaken = true;
            double* data = nullptr;
            int64_t bytes = 0, start = 0;
            largestFreePlotArea(plotMemoryOf(m()), &data, &bytes, &start);
            mfUsable = data != nullptr && bytes >= kMenuFlagsMinBuffer;
            mfStart = start;
            mfBytes = bytes;
            // Writing starts behind the space for the head. The head lists the variables as
            // parameters, and these are complete only when the whole file has been read.
            mfWrite = kMenuFlagsHeadBytes;
        }
        static const char* const kNames[3] = {"_M", "_I", "_E"};
        // Rows of one list are separated by line ends, and a change of list closes the matrix. A
        // menu without attributes, a menu with "_enable(a>0)" and an import give ";_M=[1,0",
        // "(a>0),0];" and "_I=[1" on three lines; completeMenuFlags closes the last one.
        if (mfOpenList < 0) {
            if (int rc = mfPut(";")) return rc;
            if (int rc = mfPut(kNames[list])) return rc;
            if (int rc = mfPut("=[")) return rc;
        } else if (mfOpenList != list) {
            if (int rc = mfPut("];\n")) return rc;
            if (int rc = mfPut(kNames[list])) return rc;
            if (int rc = mfPut("=[")) return rc;
        } else {
            if (int rc = mfPut("\n")) return rc;
        }
        mfOpenList = list;
        return 0;
    }

    int completeMenuFlags() {
        // Without any enable or checkmark in the file no function is generated, although the rows
        // were collected.
        if (!mfAttribute || !mfUsable) return 0;
        static const char* const kNames[3] = {"_M", "_I", "_E"};
        if (int rc = mfPut("];\n")) return rc;
        // A list without entries still needs a value, because the function returns all three. The
        // open and closed bits show which lists already have one.
        for (int k = 0; k < 3; ++k) {
            if (fileBits & (kListOpen[k] | kListClosed[k])) continue;
            if (int rc = mfPut(kNames[k])) return rc;
            if (int rc = mfPut("=[];\n")) return rc;
        }
        // The head, in the first 4096 bytes.
        char* buf = mfBuffer();
        int64_t h = 0;
        // When a piece does not fit, h is set past the limit and stays there, since any later
        // piece fails the same test. One check after the last piece is therefore enough.
        auto head = [&](const char* s, int64_t len) {
            if (h + len > kMenuFlagsHeadBytes) {
                h = kMenuFlagsHeadBytes + 1;
                return;
            }
            std::memcpy(buf + h, s, size_t(len));
            h += len;
        };
        const char* kHead = "function (_M,_I,_E)=_menuFlags(";
        head(kHead, int64_t(std::strlen(kHead)));
        int64_t count = 0;
        undoVariableCount(undoBufferOf(m()), instance, &count);
        bool any = false;
        for (int64_t k = 0; k < count && h <= kMenuFlagsHeadBytes; ++k) {
            int64_t id = 0;
            // Ids up to 108 do not become parameters; _xdatatype and _param are added by name at
            // the end. With variables a and b the head reads "function
            // (_M,_I,_E)=_menuFlags(a,b,_xdatatype,_param)".
            if (getUndoVariable(undoBufferOf(m()), instance, k, false, &id) != 0 || id <= 108) continue;
            const char* vn = nullptr;
            int64_t vl = 0;
            if (!nameOfVariable(nameArea(m()), id, &vn, &vl)) continue;
            if (any) head(",", 1);
            head(vn, vl);
            any = true;
        }
        if (any) head(",", 1);
        head("_xdatatype,_param)", 18);
        if (h > kMenuFlagsHeadBytes) return 0;  // too many variables: no function
        // Blanks fill the gap up to byte 4096, so head and body form one continuous source text.
        std::memset(buf + h, ' ', size_t(kMenuFlagsHeadBytes - h));
        if (int rc = ensureLibrary()) return rc;
        return compileIntoLibrary(mfBuffer(), mfWrite, 1);
    }

    // Reads the attributes of an entry and its handler.
    int entryAttributes(int list, int64_t kind, bool* sawAttr) {
        // Enable and check-mark expressions, at most one of each counted.
        int64_t enableStart = -1, enableEnd = -1, checkStart = -1, checkEnd = -1;
        // An attribute is "_" or ":" with its word directly behind. Any other word puts pos and
        // line back, so a handler such as "_x=1" is still read as a statement. If an attribute is
        // repeated, the last one is used.
        for (;;) {
            const int64_t save = pos, saveLine = line;
            skipSeparators();
            const char c = at(pos);
            if (!((c == '_' || c == ':') && pos < n)) {
                pos = save;
                line = saveLine;
                break;
            }
            const int64_t len = alnumRun(pos + 1);
            const std::string_view word(t + pos + 1, size_t(len));
            bool check = false;
            // "checkmark" is known for menu entries only. With an import or export it ends the
            // attributes and is left for the handler to read.
            if (word == "checkmark" && kind == kDeclMenu) {
                check = true;
            } else if (word != "enable") {
                pos = save;
                line = saveLine;
                break;
            }
            pos += 1 + len;
            skipSeparators();
            int64_t end = 0;
            if (int rc = scanStatement(true, &end)) return rc;
            if (check) {
                checkStart = pos;
                checkEnd = end;
            } else {
                enableStart = pos;
                enableEnd = end;
            }
            pos = end;
            *sawAttr = true;
        }
        // A row is written for an entry without attributes too, with 1 for enabled and 0 for no
        // mark, so that the row number stays the number of the entry in its list.
        if (int rc = mfEntry(list)) return rc;
        if (enableStart >= 0) {
            if (int rc = mfPut(t + enableStart, enableEnd - enableStart)) return rc;
        } else if (int rc = mfPut("1")) {
            return rc;
        }
        if (list == 0) {
            if (int rc = mfPut(",")) return rc;
            if (checkStart >= 0) {
                if (int rc = mfPut(t + checkStart, checkEnd - checkStart)) return rc;
            } else if (int rc = mfPut("0")) {
                return rc;
            }
        }
        return 0;
    }

    // ------------------------------------------------------------------
    // Declarations

    int textRecord(int64_t kind, const char* s, int64_t len) {
        if (int rc = appendDeclTextRecord(m(), kind, s, len, &recordPos)) return fail(rc);
        return 0;
    }
    // Starts a record and remembers its place in recordPos; word(), text() and compileHandler()
    // then add to it. Anything that can fail while reading arguments is best done before this
    // call.
    int begin(int64_t kind) {
        if (int rc = beginDeclRecord(m(), kind, &recordPos)) return fail(rc);
        return 0;
    }
    int word(int64_t value) {
        if (int rc = appendDeclWord(m(), recordPos, value)) return fail(rc);
        return 0;
    }
    int text(const char* s, int64_t len) {
        if (int rc = appendDeclText(m(), recordPos, s, len)) return fail(rc);
        return 0;
    }

    int declareVariables() {
        // On the keyword's line: "_implicit", ";" or a list.
        const int64_t keywordLine = line;
        // The first word must stand on the keyword's line. The error is set back to that line, as
        // skipSeparators may already be further down.
        if (skipSeparators()) {
            line = keywordLine;
            return fail(kOvBadVarDecl);
        }
        if (at(pos) == ';') {
            ++pos;
            return 0;
        }
        if (int rc = ensureInstance()) return rc;
        bool nondumpable = false;
        int64_t count = 0;
        for (;;) {
            while (pos < n && (isBlank(t[pos]) || t[pos] == ',')) ++pos;
            if (pos >= n || lineEndAt(pos) || t[pos] == ';') break;
            if (t[pos] == '%' || (t[pos] == '/' && (at(pos + 1) == '/' || at(pos + 1) == '*'))) {
                const int64_t save = line;
                const int64_t before = pos;
                skipSeparators();
                // A line comment ends the list, because it takes the line end with it. A block
                // comment within the line does not, but one that runs over several lines ends the
                // list as well.
                if (line != save || pos >= n) break;
                if (pos == before) return fail(kOvBadVarDecl);
                continue;
            }
            const int64_t len = identifierRun(pos);
            if (len == 0) return fail(kOvBadVarDecl);
            const std::string_view w(t + pos, size_t(len));
            // Accepted as the first word only. The method returns at once and leaves the rest of
            // the line to readAll.
            if (w == "_implicit" && count == 0) {
                implicit = true;
                pos += len;
                return 0;
            }
            if (w == "_nondumpable" && count == 0 && !nondumpable) {
                nondumpable = true;
                pos += len;
                continue;
            }
            const char* vn = t + pos;
            pos += len;
            int64_t id = 0;
            if (int rc = addVariable(vn, len, nondumpable, &id)) return rc;
            ++count;
            int64_t q = pos;
            while (q < n && isBlank(t[q])) ++q;
            if (at(q) == '=' && q < n && at(q + 1) != '=') {
                // An initial value needs a declaration of its own: "variable a=1" is accepted,
                // "variable a,b=1" is not.
                if (count > 1) return fail(kOvBadVarDecl);
                pos = q + 1;
                if (int rc = begin(kDeclInit)) return rc;
                bool hasInputs = false;
                if (int rc = compileHandler(kDeclInit, &hasInputs, vn, len)) return rc;
                // The kind is known only after compiling. "variable b=2" stays an init record;
                // "variable b=2*a" reads a variable, so its record becomes a make handler and
                // takes part in the check for cycles.
                if (hasInputs) declWords(m())[recordPos] = kDeclMake;
                return 0;
            }
        }
        if (count == 0) return fail(kOvBadVarDecl);
        return 0;
    }

    int declareDefine() {
        const int64_t keywordLine = line;
        if (skipSeparators()) {
            line = keywordLine;
            return fail(kOvBadDef);
        }
        const int64_t len = identifierRun(pos);
        if (len == 0) return fail(kOvBadDef);
        const char* dn = t + pos;
        pos += len;
        skipSeparators();
        if (at(pos) != '=' || pos >= n) return fail(kOvBadDef);
        ++pos;
        skipSeparators();
        int64_t value = 0;
        if (at(pos) == '-' || isDigit(at(pos))) {
            int64_t p = pos + (at(pos) == '-' ? 1 : 0);
            if (!isDigit(at(p))) return fail(kOvBadDef);
            int64_t v = 0;
            while (p < n && isDigit(t[p])) {
                // Tested before multiplying, so that v * 10 + 9 still fits in 64 bits. The bound
                // is 922337203685477579; a larger v with another digit to come is refused.
                if (v > (INT64_MAX - 9) / 10) return fail(kOvBadDef);
                v = v * 10 + (t[p] - '0');
                ++p;
            }
            // pos still stands on the sign here; it moves on in the next line, so the two lines
            // must keep their order.
            value = at(pos) == '-' ? -v : v;
            pos = p;
        } else {
            const int64_t vl = identifierRun(pos);
            if (vl == 0) return fail(kOvBadDef);
            if (vl == 5 && std::memcmp(t + pos, "_auto", 5) == 0) {
                // Counts just the uses of _auto. Defines with the values _auto, 5 and _auto give
                // 1, 5 and 2.
                value = ++autoCounter;
            } else if (!findDefine(t + pos, vl, &value)) {
                return fail(kOvBadDef);
            }
            pos += vl;
        }
        if (int rc = ensureLibrary()) return rc;
        if (int rc = begin(kDeclDefine)) return rc;
        if (int rc = text(dn, len)) return rc;
        if (int rc = word(value)) return rc;
        // The define is kept twice: as a record, for later defines and element ids, and as a
        // define statement in the library, so that handlers and functions can use the name.
        char src[96];
        const int w = std::snprintf(src, sizeof src, "define %.*s=%lld", int(len), dn,
                                    static_cast<long long>(value));
        return compileIntoLibrary(src, w, 1);
    }

    // An earlier define of the file, inside language blocks or not.
    bool findDefine(const char* s, int64_t len, int64_t* value) {
        const int64_t* w = declWords(m());
        // Starts behind the section's header and steps by the length word that each record holds
        // at index 1. A record with a wrong length would lead the search astray. When a name is
        // defined twice, the first one is found.
        for (int64_t q = sectionStart + w[sectionStart + 1]; q < m()->declUsed; q += w[q + 1]) {
            if (w[q] != kDeclDefine) continue;
            const DeclText dt = readDeclText(m(), q + 2);
            if (dt.length == len && std::memcmp(dt.bytes, s, size_t(len)) == 0) {
                *value = w[q + 2 + dt.words];
                return true;
            }
        }
        return false;
    }

    // Answers where the code begins. "English;en" gives 8 with a length of 2. A string without ";"
    // or with nothing behind it is its own code, so "en" and "en;" give 0 and their whole length.
    int64_t languageCode(const char* s, int64_t len, int64_t* codeLength) const {
        const void* semi = std::memchr(s, ';', size_t(len));
        if (semi == nullptr) {
            *codeLength = len;
            return 0;
        }
        const int64_t at = static_cast<const char*>(semi) - s + 1;
        if (at >= len) {
            *codeLength = len;
            return 0;
        }
        *codeLength = len - at;
        return at;
    }

    // The first block of a language gets a full record. A later one with the same code gets a
    // kDeclLanguageAgain record that refers to it by its distance from the section's start, which
    // stays right when sections in front are removed.
    int declareLanguage(const char* s, int64_t len) {
        int64_t cl = 0;
        const int64_t co = languageCode(s, len, &cl);
        int64_t cursor = -1;
        while (findDeclarationInSection(m(), sectionStart, -1, &cursor, kDeclBeginLanguage) == 0) {
            const DeclText dt = readDeclText(m(), cursor + 2);
            int64_t dl = 0;
            const int64_t dco = languageCode(dt.bytes, dt.length, &dl);
            if (dl == cl && std::memcmp(dt.bytes + dco, s + co, size_t(cl)) == 0) {
                if (int rc = begin(kDeclLanguageAgain)) return rc;
                return word(cursor - sectionStart);
            }
        }
        if (int rc = textRecord(kDeclBeginLanguage, s, len)) return rc;
        if (!languageSet) {
            languageSet = true;
            // The file's first language becomes the instance's language, again as a distance from
            // the section's start.
            findInstance(m(), instance)->language = recordPos - sectionStart;
        }
        return 0;
    }

    int uiOptions() {
        // Starts from 0 for each declaration and applies the words from left to right, so a later
        // word can take back an earlier one. "noplotchoice, noresize" gives 0x87. A second
        // userinterface declaration replaces the instance's bits instead of adding to them.
        int64_t bits = 0;
        for (;;) {
            while (pos < n && (isBlank(t[pos]) || t[pos] == ',')) ++pos;
            if (pos >= n || lineEndAt(pos)) break;
            if (t[pos] == '%' || (t[pos] == '/' && at(pos + 1) == '/')) break;
            const int64_t len = alnumRun(pos);
            const std::string_view w(t + pos, size_t(len));
            if (w == "noplotchoice") bits |= 0x07;
            else if (w == "plotchoice") bits &= ~int64_t(0x07);
            else if (w == "noselectall") bits |= 0x08;
            else if (w == "selectall") bits &= ~int64_t(0x08);
            else if (w == "nofigoptions") bits |= 0x10;
            else if (w == "figoptions") bits &= ~int64_t(0x10);
            else if (w == "noappmenus") bits |= 0x22;
            else if (w == "appmenus") bits &= ~int64_t(0x20);
            else if (w == "notoolbar") bits |= 0x40;
            else if (w == "toolbar") bits &= ~int64_t(0x40);
            else if (w == "noresize") bits |= 0x80;
            else if (w == "resize") bits &= ~int64_t(0x80);
            else return fail(kOvUnknownUIOption);
            pos += len;
        }
        if (int rc = begin(kDeclUserInterface)) return rc;
        if (int rc = word(bits)) return rc;
        findInstance(m(), instance)->uiOptions = bits;
        return 0;
    }

    // Reads the watched variables. "_all" is stored as a count of 0, and an empty list gives the
    // same record, so the record alone does not tell the two apart.
    int watchList(int64_t* ids, int64_t cap, int64_t* count) {
        skipSeparators();
        const int64_t len = identifierRun(pos);
        if (len == 4 && std::memcmp(t + pos, "_all", 4) == 0) {
            pos += 4;
            *count = 0;
            return 0;
        }
        if (at(pos) != '{' || pos >= n) return fail(kOvMissingListOfVar);
        ++pos;
        int64_t k = 0;
        bool lineEnded = false;
        for (;;) {
            while (pos < n && (isBlank(t[pos]) || t[pos] == ',')) ++pos;
            if (pos >= n) return fail(kOvUnterminatedListOfVar);
            if (const int64_t e = lineEndAt(pos)) {
                pos += e;
                ++line;
                lineEnded = true;
                continue;
            }
            if (t[pos] == '}') {
                ++pos;
                break;
            }
            // The names must stand on one line; after a line end only "}" may follow. A missing
            // brace is thus found on the next line and does not take in the following
            // declarations.
            if (lineEnded) return fail(kOvUnterminatedListOfVar);
            const int64_t l = identifierRun(pos);
            if (l == 0) return fail(kOvUnexpectedCharInListOfVar);
            int64_t id = 0;
            if (findNamedVariable(nameArea(m()), t + pos, l, &id) != 0 ||
                !undoSetHasVariable(undoBufferOf(m()), instance, id)) {
                // A name must belong to this instance's set and not merely be known to the block,
                // where another file may have added it.
                if (!implicit) return fail(kOvVarNotFound);
                if (int rc = addVariable(t + pos, l, false, &id)) return rc;
            }
            if (k >= cap) return fail(kOvNotEnoughMemForOVFile);
            ids[k++] = id;
            pos += l;
        }
        *count = k;
        return 0;
    }

    // The mouse group: kind, figure bit (0 when not limited).
    static bool mouseKind(Keyword kw, int64_t* kind, int64_t* bit) {
        // mousedrag and mousedragcont share bit 0x4, so a figure accepts one of the two without an
        // element id. The bit is distinct from the kDecl kind, which is what the record stores.
        switch (kw) {
        case kwMouseDown: *kind = kDeclMouseDown; *bit = 0x2; return true;
        case kwMouseDrag: *kind = kDeclMouseDrag; *bit = 0x4; return true;
        case kwMouseDragCont: *kind = kDeclMouseDragCont; *bit = 0x4; return true;
        case kwMouseUp: *kind = kDeclMouseUp; *bit = 0x8; return true;
        case kwMouseDoubleClick: *kind = kDeclMouseDoubleClick; *bit = 0x10; return true;
        case kwMouseOver: *kind = kDeclMouseOver; *bit = 0x20; return true;
        case kwMouseScroll: *kind = kDeclMouseScroll; *bit = 0x80; return true;
        case kwDragIn: *kind = kDeclDragIn; *bit = 0x100; return true;
        case kwDragOut: *kind = kDeclDragOut; *bit = 0x200; return true;
        default: return false;
        }
    }

    // For handlers without fixed fields: the payload follows directly behind the record's first
    // two words.
    int handlerRecord(int64_t kind) {
        if (int rc = begin(kind)) return rc;
        return compileHandler(kind, nullptr);
    }

    int entry(Keyword kw) {
        const int list = kw == kwMenu ? 0 : kw == kwImport ? 1 : 2;
        const int64_t kind = kw == kwMenu ? kDeclMenu : kw == kwImport ? kDeclImport : kDeclExport;
        // The entries of one kind stand together.
        if (fileBits & kListClosed[list]) return fail(kOvInvalidMultipleDecl);
        for (int k = 0; k < 3; ++k) {
            // An entry of one kind closes the other open lists. In the order menu, import, menu
            // the second menu finds bit 0x200 set and fails above. This keeps the rows of
            // _menuFlags in one matrix for each list.
            if (k != list && (fileBits & kListOpen[k])) {
                fileBits &= ~kListOpen[k];
                fileBits |= kListClosed[k];
            }
        }
        fileBits |= kListOpen[list];
        if (kw == kwMenu) {
            if (menuDepth == 0) {
                // Once a beginmenu has been seen, a menu entry outside such a block is an error;
                // the opposite order is refused by beginmenu through menuOutside.
                if (sawBeginMenu) return fail(kOvMenuOutsideBeginmenu);
                menuOutside = true;
            }
        }
        const char* label = nullptr;
        int64_t labelLength = 0;
        if (int rc = readString(&label, &labelLength, false)) return rc;
        bool attr = false;
        if (int rc = entryAttributes(list, kind, &attr)) return rc;
        if (attr) mfAttribute = true;
        {
            // Looks ahead for any handler text at all, so that an entry at the end of the file
            // gets its own error before a record is begun.
            const int64_t save = pos, saveLine = line;
            skipSeparators();
            const bool atEnd = pos >= n;
            pos = save;
            line = saveLine;
            if (atEnd) return fail(kOvBadFunDef);
        }
        if (int rc = begin(kind)) return rc;
        if (kind == kDeclImport) {
            if (int rc = word(0)) return rc;
            if (int rc = word(0)) return rc;
        }
        if (int rc = text(label, labelLength)) return rc;
        return compileHandler(kind, nullptr);
    }

    // One declaration starting at pos (separators skipped).
    int declaration() {
        const int64_t len = alnumRun(pos);
        Keyword kw = kwNone;
        for (const KeywordEntry& e : kKeywords) {
            if (int64_t(std::strlen(e.word)) == len && std::memcmp(e.word, t + pos, size_t(len)) == 0) {
                kw = e.keyword;
                break;
            }
        }
        if (kw == kwNone) {
            // The first bad character or word of a text that is no OV file ends up here, before
            // any instance exists. parseOVFile takes that as a sign to try the text as a script.
            return fail(isIdentStart(at(pos)) ? kOvUnknownKeyword : kOvUnexpectedChar);
        }
        const int64_t keywordStart = pos;
        pos += len;
        // A plain library: "function" without a block as the first declaration.
        if (kw == kwFunction) {
            // A look ahead that changes nothing: "function" needs "{@" behind it in an OV file.
            // Without a block it marks a plain library, but only as the very first declaration;
            // later it is an error.
            const int64_t save = pos, saveLine = line;
            skipSeparators();
            const bool block = at(pos) == '{' && at(pos + 1) == '@' && pos + 1 < n;
            pos = save;
            line = saveLine;
            if (!block) {
                if (!anyDeclaration && instance < 0) {
                    pos = keywordStart;
                    return kPlainLibrary;
                }
                return fail(kOvBlockExpected);
            }
        }
        anyDeclaration = true;
        // The instance is made before the arguments are read. A bad argument in the first
        // declaration is therefore an error of an OV file, whereas an unknown first word leads to
        // the script attempt.
        if (int rc = ensureInstance()) return rc;
        // The figure context: figure handlers, watch and define keep it.
        int64_t mkind = 0, mbit = 0;
        const bool mouse = mouseKind(kw, &mkind, &mbit);
        const bool keepsFigure = mouse || kw == kwMouseOut || kw == kwDraw ||
                                 kw == kwFigHandler || kw == kwWatch || kw == kwDefine ||
                                 kw == kwFigure;
        // Any declaration outside this group ends the current figure, so a draw handler that comes
        // after a title, for example, fails with kOvInvalidDeclHere.
        if (!keepsFigure) figureContext = false;
        switch (kw) {
        case kwTitle: case kwHeader: case kwFigure: case kwExtension: case kwBeginMenu:
        case kwBeginSubmenu: case kwBeginLanguage: {
            const char* s = nullptr;
            int64_t l = 0;
            if (int rc = readString(&s, &l, true)) return rc;
            if (kw == kwBeginMenu) {
                if (menuDepth >= 1) return fail(kOvNestedMenu);
                if (menuOutside) return fail(kOvMenuOutsideBeginmenu);
                menuDepth = 1;
                sawBeginMenu = true;
            } else if (kw == kwBeginSubmenu) {
                if (submenuDepth >= 1) return fail(kOvNestedSubmenu);
                submenuDepth = 1;
            } else if (kw == kwExtension && blockCompiled) {
                return fail(kOvExtAfterFunctions);
            }
            if (kw == kwBeginLanguage) return declareLanguage(s, l);
            if (kw == kwFigure) {
                // The layout text names figures by label, with TAB between
                // the cells of a row: a label holding a control character
                // could not be read back from a saved layout.
                for (int64_t i = 0; i < l; ++i) {
                    if (static_cast<unsigned char>(s[i]) < 32) return fail(kOvUnexpectedChar);
                }
                figureContext = true;
                // Each figure starts with no handlers, so the limit of one handler of a kind
                // applies within a figure and not to the whole file.
                figBits = 0;
            }
            const int64_t kind = kw == kwTitle ? kDeclTitle : kw == kwHeader ? kDeclHeaderText
                               : kw == kwFigure ? kDeclFigure : kw == kwExtension ? kDeclExtension
                               : kw == kwBeginMenu ? kDeclBeginMenu : kDeclBeginSubmenu;
            return textRecord(kind, s, l);
        }
        case kwVersion: case kwHelp: case kwData: {
            const char* s = nullptr;
            int64_t l = 0;
            if (int rc = readBlock(&s, &l, true, nullptr)) return rc;
            // Data handed in by the caller replace the file's own. The block has been read all the
            // same, so that parsing goes on behind it; parseOVFile adds the caller's text as the
            // data record later.
            if (kw == kwData && hasCallerData) return 0;
            return textRecord(kw == kwVersion ? kDeclVersion : kw == kwHelp ? kDeclHelp : kDeclData, s, l);
        }
        case kwContents: {
            const char* s = nullptr;
            int64_t l = 0;
            // The string is checked and passed over; nothing of it is stored.
            return readString(&s, &l, false);
        }
        case kwUserInterface:
            return uiOptions();
        case kwVariable:
            return declareVariables();
        case kwDefine:
            return declareDefine();
        case kwEndLanguage: case kwSeparator:
            return begin(kw == kwEndLanguage ? kDeclEndLanguage : kDeclSeparator);
        case kwEndMenu:
            if (menuDepth == 0) return fail(kOvMenuendMismatch);
            // A submenu must be closed before the menu around it, otherwise submenuDepth would
            // carry over into the next menu.
            if (submenuDepth > 0) return fail(kOvMissingEndsubmenu);
            menuDepth = 0;
            return begin(kDeclEndMenu);
        case kwEndSubmenu:
            if (submenuDepth == 0) return fail(kOvSubmenuendMismatch);
            submenuDepth = 0;
            return begin(kDeclEndSubmenu);
        case kwEmbeddedFile: {
            const char* s = nullptr;
            int64_t l = 0;
            if (int rc = readString(&s, &l, false)) return rc;
            const char* b = nullptr;
            int64_t bl = 0;
            if (int rc = readBlock(&b, &bl, true, nullptr)) return rc;
            if (int rc = begin(kDeclEmbeddedFile)) return rc;
            if (int rc = text(s, l)) return rc;
            return text(b, bl);
        }
        case kwInit: return handlerRecord(kDeclInit);
        case kwRestore: return handlerRecord(kDeclRestore);
        case kwBeforeDump: return handlerRecord(kDeclBeforeDump);
        case kwTerminate: return handlerRecord(kDeclTerminate);
        case kwResize: return handlerRecord(kDeclResize);
        case kwMake: return handlerRecord(kDeclMake);
        case kwInput: case kwOutput: case kwIdle: {
            const int64_t bit = kw == kwInput ? kFileInput : kw == kwOutput ? kFileOutput : kFileIdle;
            // At most one input, one output and one idle handler for a file.
            if (fileBits & bit) return fail(kOvInvalidMultipleDecl);
            fileBits |= bit;
            return handlerRecord(kw == kwInput ? kDeclInput : kw == kwOutput ? kDeclOutput : kDeclIdle);
        }
        case kwDocOpen: case kwDocSave: {
            const char* s = nullptr;
            int64_t l = 0;
            if (int rc = readString(&s, &l, false)) return rc;
            const char* s2 = nullptr;
            int64_t l2 = 0;
            {
                // The second string is optional. If no quote follows, the position goes back so
                // that the handler is read from its beginning; the record then holds an empty
                // second text, which keeps the number of fields the same.
                const int64_t save = pos, saveLine = line;
                skipSeparators();
                if (at(pos) == '"' && pos < n) {
                    if (int rc = readString(&s2, &l2, false)) return rc;
                } else {
                    pos = save;
                    line = saveLine;
                }
            }
            if (int rc = begin(kw == kwDocOpen ? kDeclDocOpen : kDeclDocSave)) return rc;
            if (int rc = text(s, l)) return rc;
            if (int rc = text(s2, l2)) return rc;
            return compileHandler(kw == kwDocOpen ? kDeclDocOpen : kDeclDocSave, nullptr);
        }
        case kwPublicHandler: {
            const char* s = nullptr;
            int64_t l = 0;
            if (int rc = readString(&s, &l, false)) return rc;
            if (int rc = begin(kDeclPublicHandler)) return rc;
            if (int rc = text(s, l)) return rc;
            return compileHandler(kDeclPublicHandler, nullptr);
        }
        case kwWatch: {
            int64_t ids[256];
            int64_t count = 0;
            if (int rc = watchList(ids, 256, &count)) return rc;
            if (int rc = begin(kDeclWatch)) return rc;
            // The record holds the count, then the ids, then the handler payload, so the count
            // also tells where the payload begins.
            if (int rc = word(count)) return rc;
            if (count > 0) {
                if (int rc = appendDeclWords(m(), recordPos, ids, count)) return fail(rc);
            }
            return compileHandler(kDeclWatch, nullptr);
        }
        case kwKeyDown: {
            const int64_t save = pos, saveLine = line;
            skipSeparators();
            const bool hasKey = at(pos) == '"' && pos < n;
            pos = save;
            line = saveLine;
            char key[8];
            int64_t keyLength = 0;
            if (hasKey) {
                const char* s = nullptr;
                int64_t l = 0;
                if (int rc = readString(&s, &l, false)) return rc;
                if (int rc = keyText(s, l, key, &keyLength)) return rc;
            } else {
                // A keydown without a string is the handler for other keys and allowed once in a
                // file. It is stored with an empty key text.
                if (fileBits & kFileDefaultKey) return fail(kOvInvalidMultipleDecl);
                fileBits |= kFileDefaultKey;
            }
            if (int rc = begin(kDeclKeyDown)) return rc;
            if (int rc = text(key, keyLength)) return rc;
            return compileHandler(kDeclKeyDown, nullptr);
        }
        case kwImport: case kwExport: case kwMenu:
            return entry(kw);
        case kwFunction: {
            const char* b = nullptr;
            int64_t bl = 0, bline = 0;
            if (int rc = readBlock(&b, &bl, false, &bline)) return rc;
            // Keeps the position of one block for the stored source; later blocks are still
            // compiled but do not replace it when the text was read by name.
            if (!(readByName && haveBlock)) {
                haveBlock = true;
                blockStart = b - t;
                blockLength = bl;
                blockLine = bline;
            }
            if (int rc = ensureLibrary()) return rc;
            // With defer only the position is noted; compileInstanceFunctions compiles the block
            // from the kept source later.
            if (defer) return 0;
            blockCompiled = true;
            return compileIntoLibrary(b, bl, bline);
        }
        case kwUse: {
            const int64_t keywordLine = line;
            if (skipSeparators()) {
                line = keywordLine;
                return fail(kOvBadUse);
            }
            const int64_t l = identifierRun(pos);
            if (l == 0) return fail(kOvBadUse);
            char src[80];
            const int w = std::snprintf(src, sizeof src, "use %.*s", int(l > 64 ? 64 : l), t + pos);
            pos += l;
            if (int rc = ensureLibrary()) return rc;
            // The record holds the complete statement, "use" included, so a deferred file can have
            // it compiled later just as it stands.
            if (int rc = textRecord(kDeclUse, src, w)) return rc;
            if (defer) return 0;
            blockCompiled = true;
            return compileIntoLibrary(src, w, 1);
        }
        default:
            break;
        }
        // Figure handlers.
        if (!figureContext) return fail(kOvInvalidDeclHere);
        if (kw == kwDraw || kw == kwMouseOut || kw == kwFigHandler) {
            if (kw == kwFigHandler) {
                // fighandler stands for all kinds: it needs a figure without other such handlers
                // and then sets all the bits, so a later draw or mouse handler without an element
                // id fails.
                if (figBits & kFigAll) return fail(kOvInvalidMultipleDecl);
                figBits = kFigAll;
            } else {
                const int64_t bit = kw == kwDraw ? kFigDraw : kFigMouseOut;
                if (figBits & bit) return fail(kOvInvalidMultipleDecl);
                figBits |= bit;
            }
            return handlerRecord(kw == kwDraw ? kDeclDraw : kw == kwMouseOut ? kDeclMouseOut : kDeclFigHandler);
        }
        // The mouse group with an optional element id.
        int64_t element = -1;
        {
            const int64_t save = pos, saveLine = line;
            const bool crossed = skipSeparators();
            int64_t p = pos;
            // A number counts as an element id when it stands on the keyword's line; otherwise it
            // may begin the handler statement.
            if (!crossed && (isDigit(at(p)) || (at(p) == '-' && isDigit(at(p + 1))))) {
                bool neg = at(p) == '-';
                if (neg) ++p;
                int64_t v = 0;
                while (p < n && isDigit(t[p]) && v < (int64_t(1) << 50)) v = v * 10 + (t[p++] - '0');
                element = neg ? -v : v;
                pos = p;
            } else {
                const int64_t l = identifierRun(pos);
                int64_t value = 0;
                // A name is an element id only if an earlier define has it. In "mousedown x=1"
                // without a define x the position goes back and x is read as an output.
                if (l > 0 && findDefine(t + pos, l, &value)) {
                    element = value;
                    pos += l;
                } else {
                    pos = save;
                    line = saveLine;
                }
            }
            // Comparing the position tells "no id" from a written -1, since the value -1 is also
            // the mark for none.
            if (element == -1 && pos == save) {
                // No id: one handler of each kind per figure.
                if (figBits & mbit) return fail(kOvInvalidMultipleDecl);
                figBits |= mbit;
            }
        }
        if (int rc = begin(mkind)) return rc;
        if (int rc = word(element)) return rc;
        return compileHandler(mkind, nullptr);
    }

    // Turns the argument into the UTF-8 bytes to be stored as the key. The names of the four
    // arrows come first, since their several letters would fail the test for one character. At
    // most 4 of the caller's 8 bytes are used.
    int keyText(const char* s, int64_t l, char* key, int64_t* keyLength) {
        static const struct { const char* name; uint32_t code; } kArrows[] = {
            {"left", 0xF702}, {"right", 0xF703}, {"up", 0xF700}, {"down", 0xF701}};
        for (const auto& a : kArrows) {
            if (int64_t(std::strlen(a.name)) == l && std::memcmp(a.name, s, size_t(l)) == 0) {
                // Three-byte UTF-8 of a code from 0x800 to 0xFFFF: the top 4 bits, then 6, then 6.
                // For "left", 0xF702 gives the bytes EF 9C 82.
                key[0] = char(0xE0 | (a.code >> 12));
                key[1] = char(0x80 | ((a.code >> 6) & 0x3F));
                key[2] = char(0x80 | (a.code & 0x3F));
                *keyLength = 3;
                return 0;
            }
        }
        // Exactly one character: one byte or one UTF-8 sequence.
        if (l >= 1) {
            const unsigned char c = static_cast<unsigned char>(s[0]);
            // The first byte tells how long the sequence must be, and the string has to be exactly
            // that long. "é" is C3 A9 and needs 2 bytes. A byte from 0x80 to 0xBF cannot begin a
            // character: it gives 0, which no length here equals.
            const int64_t want = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
            if (want == l) {
                bool ok = true;
                for (int64_t k = 1; k < l; ++k) ok = ok && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
                if (ok) {
                    std::memcpy(key, s, size_t(l));
                    *keyLength = l;
                    return 0;
                }
            }
        }
        return fail(kOvCharExpected);
    }

    // A signal, not an error: declaration() returns it without fail(), readAll hands it on, and
    // parseOVFile must test for it before its general test for failures.
    static constexpr int kPlainLibrary = -1;
    bool hasCallerData = false;

    // Any number of ";" may stand between declarations. An open menu can be noticed only when the
    // text has ended, so the error then carries the last line.
    int readAll() {
        while (true) {
            skipSeparators();
            while (pos < n && t[pos] == ';') {
                ++pos;
                skipSeparators();
            }
            if (pos >= n) break;
            const int rc = declaration();
            if (rc != 0) return rc;
        }
        if (menuDepth > 0) return fail(kOvMissingEndmenu);
        if (submenuDepth > 0) return fail(kOvMissingEndsubmenu);
        return 0;
    }
};

// The charset comment line among the first two lines: its start and the
// length with its line end; false when none.
bool findCharsetLine(const char* t, int64_t n, int64_t* start, int64_t* length) {
    int64_t p = 0;
    // Looks at the first two lines, which leaves room for a "%OV" line in front. For "%OV x", a
    // line feed, "// charset=utf-8" and a line feed, the start is 6 and the length 17, line end
    // included.
    for (int lineNo = 0; lineNo < 2 && p < n; ++lineNo) {
        int64_t e = p;
        while (e < n && t[e] != '\r' && t[e] != '\n') ++e;
        int64_t q = p;
        if (q + 1 < e && t[q] == '/' && t[q + 1] == '/') q += 2;
        else if (q < e && t[q] == '%') q += 1;
        else q = -1;
        if (q >= 0) {
            while (q < e && (t[q] == ' ' || t[q] == '\t')) ++q;
            if (e - q >= 8 && std::memcmp(t + q, "charset=", 8) == 0) {
                int64_t end = e;
                if (end < n && t[end] == '\r') ++end;
                if (end < n && t[end] == '\n' && (end == e || t[e] == '\r')) ++end;
                *start = p;
                *length = end - p;
                return true;
            }
        }
        if (e < n && t[e] == '\r' && e + 1 < n && t[e + 1] == '\n') e += 2;
        else if (e < n) e += 1;
        p = e;
    }
    return false;
}

// Codes that a larger block can cure. parseOVFile does not take them as a sign of a script, and
// loadOVFile compiles again after them. A new code for lack of room has to be added here, or such
// a file would be tried as a script.
bool isOverflow(int code) {
    return code == kOvExhaustedRsrc || code == kOvPlotOverflow || code == kOvNoMoreNameSlot ||
           code == kOvNotEnoughMemForOVFile || code == kOvTooManyVarInUndoBuf ||
           code == kOvVarTooLargeForUndo;
}

// Removes what a failed compilation left: the instance and the section.
void undoCompilation(OVMemory** memory, int64_t sectionStart, int64_t instance) {
    // An instance of -1 means none was made. Cutting the area back to sectionStart also removes a
    // text that was read by name, since it lies in the section; p.t must not be used for such a
    // text afterwards.
    if (instance >= 0) deleteInstance(memory, instance);
    truncateDeclarations(*memory, sectionStart);
}

int64_t bomLength(zem::EngineContext* ctx, const char* text, int64_t length) {
    if (text == nullptr || length <= 0 || ctx->bomCallback == nullptr) return 0;
    const int64_t b = ctx->bomCallback(reinterpret_cast<const uint8_t*>(text), length);
    // An answer outside 1 to length counts as no mark, so callers can add it to the pointer and
    // take it from the length without a test.
    return b > 0 && b <= length ? b : 0;
}

// The whole text as a script: compiled as a command line, not run; then
// the section restarts at its header with a fresh instance and the text as
// its script record. The text may lie inside the section (read by name),
// above the place of the record: it is moved down.
int tryScript(Parser& p) {
    OVMemory** memory = p.mem;
    zem::EngineContext* ctx = engineOf(*memory);
    const int64_t frameBefore = ctx->frameIndex;
    const zem::CodePosition positionBefore = ctx->codePosition;
    const int64_t valuesBefore = ctx->descriptorTop;
    // kRunSuspended means that the text compiled and its frame waits to run. The frame and any
    // values above the earlier stack top are then removed and the code position is put back, so
    // the caller's own code goes on undisturbed.
    int rc = zem::runCommandLine(ctx, p.t, p.n, 0);
    ctx = engineOf(*memory);
    // A failure has been reported by the command line: its code is the
    // answer for a text that is neither an OV file nor ZEM.
    if (rc != zem::kRunSuspended && rc != 0) return rc;
    if (rc == zem::kRunSuspended) {
        // Leave the frames above the caller's (index >= frameBefore + 1).
        zem::unwindFrames(ctx, frameBefore >= 0 ? frameBefore + 1 : 0);
        if (ctx->descriptorTop > valuesBefore) {
            zem::dropValues(ctx, 0, (ctx->descriptorTop - valuesBefore) / 3);
        }
        ctx->codePosition = positionBefore;
    }
    OVMemory* m = *memory;
    const int64_t at = p.sectionStart + kDeclHeaderWords;
    // Two words for kind and length, and the text with its length word. The room is tested before
    // the instance is made, so this failure leaves nothing to delete.
    const int64_t need = 2 + declTextWords(p.n);
    if (p.n > INT64_MAX / 2 || declCapacity(m) - at < need) return kOvNotEnoughMemForOVFile;
    int64_t id = -1;
    rc = createInstance(memory, &id);
    if (rc != 0) return rc;
    m = *memory;
    int64_t* w = declWords(m);
    char* dest = reinterpret_cast<char*>(w + at + 3);
    // Source and destination may overlap, hence memmove. The kind and the lengths are written
    // afterwards, because their words might still hold part of the text.
    std::memmove(dest, p.t, size_t(p.n));
    // declTextWords includes the word for the length, so 8 bytes are taken off before the text's
    // own bytes; what remains is filled with zeros.
    const int64_t padding = declTextWords(p.n) * 8 - 8 - p.n;
    std::memset(dest + p.n, 0, size_t(padding));
    w[at] = kDeclScript;
    w[at + 1] = need;
    w[at + 2] = p.n;
    // Records written before this point, such as the path, are dropped: the section now holds its
    // header and the script record.
    m->declUsed = at + need;
    setDeclSectionInstance(m, p.sectionStart, id);
    setDeclSectionLibrary(m, p.sectionStart, 0);
    OVInstance* r = findInstance(m, id);
    initScaleRecord(r->subplots[0].scale);
    m->hitRecord.subplotIndex = 0;
    m->hitRecord.altScale = 0;
    m->hitRecord.flags = 0;
    r->scriptFresh = 1;
    p.instance = id;
    return 0;
}

}  // namespace

int64_t instanceLibraryName(int64_t instanceId, const char* name, int64_t nameLength,
                            char out[kInstanceLibraryNameBytes]) {
    std::memcpy(out, "_OV_", 4);
    int64_t k = 4;
    if (name != nullptr && nameLength != 0) {
        if (nameLength < 0) nameLength = int64_t(std::strlen(name));
        int64_t stem = 0;
        while (stem < nameLength && name[stem] != '.') ++stem;
        // Names fit the engine's: a stem too long keeps its beginning and
        // gets a hash of the whole stem, so that two long names that begin
        // alike stay apart.
        constexpr int64_t kWhole = zem::kMaxNameLength - 4;
        constexpr int64_t kHashDigits = 8;
        const int64_t kept = stem <= kWhole ? stem : kWhole - 1 - kHashDigits;
        for (int64_t i = 0; i < kept; ++i) out[k++] = isIdentChar(name[i]) ? name[i] : '_';
        if (stem > kWhole) {
            uint32_t hash = 2166136261u;  // FNV-1a
            // The hash runs over the bytes as given, before other characters become "_", so two
            // long names that differ only in such characters still get different input.
            for (int64_t i = 0; i < stem; ++i) {
                hash ^= uint8_t(name[i]);
                hash *= 16777619u;
            }
            out[k++] = '_';
            static const char kHex[] = "0123456789abcdef";
            // Highest digit first: the shift goes from 28 down to 0.
            for (int64_t d = kHashDigits - 1; d >= 0; --d) out[k++] = kHex[(hash >> (4 * d)) & 15];
        }
    } else {
        k += std::snprintf(out + 4, size_t(kInstanceLibraryNameBytes - 4), "%lld",
                           static_cast<long long>(instanceId));
    }
    out[k] = '\0';
    return k;
}

int makeInstanceLibrary(OVMemory* memory, int64_t instanceId, const char* name,
                        int64_t nameLength, char outUseText[48], int64_t* outLibrary) {
    char lib[kInstanceLibraryNameBytes];
    const int64_t k = instanceLibraryName(instanceId, name, nameLength, lib);
    int64_t index = 0;
    if (int rc = zem::registerLibrary(engineOf(memory), lib, k, 1, &index)) return rc;
    // At most 4 + 32 characters and the NUL, which fits the caller's 48 bytes.
    std::snprintf(outUseText, 48, "use %s", lib);
    *outLibrary = index;
    return 0;
}

int checkMakeDependencies(OVMemory* memory, int64_t instanceId) {
    zem::EngineContext* ctx = engineOf(memory);
    int64_t* undo = undoBufferOf(memory);
    int64_t count = 0;
    // The node numbers below are positions in this instance's set, so without variables there is
    // no graph.
    if (undoVariableCount(undo, instanceId, &count) != 0 || count == 0) return 0;
    int64_t header = 0;
    if (findDeclarationSection(memory, instanceId, &header) != 0) return 0;
    // The make handlers and their inputs and outputs: nothing to check
    // without them, whatever the number of variables.
    int64_t handlers = 0, ends = 0;
    int64_t cursor = -1;
    while (findDeclarationInSection(memory, header, -1, &cursor, kDeclMake) == 0) {
        const HandlerPayload h = readHandlerPayload(memory, handlerPayloadOffset(memory, cursor));
        ++handlers;
        ends += h.nin + h.nout;
    }
    if (handlers == 0) return 0;
    // The graph: a node per variable of the set and one per make handler,
    // an edge from each input to its handler and from the handler to each
    // output. A variable is part of a cycle exactly when its strongly
    // connected component holds more than itself. Everything lives in one
    // buffer of the free data stack, linear in the declarations: the set's
    // ids sorted with their positions (2 n words), then per node an edge
    // start (N + 1), the edges (E), and the search's index, low link,
    // component stack, call stack and edge cursor (5 N).
    const int64_t nodes = count + handlers;
    const int64_t limit = (int64_t(1) << 40);
    // With each number held to 2 to the power of 40, the sums and the multiplication by 8 below
    // cannot overflow.
    if (count > limit || nodes > limit || ends > limit) return zem::kErrDataOverflow;
    // For 3 variables, 2 handlers and 4 inputs and outputs there are 5 nodes and 6 + 6 + 4 + 25 =
    // 41 words, so 336 bytes or 168 characters are asked for.
    const int64_t words = 2 * count + (nodes + 1) + ends + 5 * nodes;
    // A char row holds two bytes per character; 8 more bytes for alignment.
    const int64_t bytes = words * 8 + 8;
    uint16_t* chars = nullptr;
    int64_t have = (bytes + 1) / 2;
    // The push may give less than was asked for, so the size it reports is tested as well. A row
    // that is too short is dropped again before leaving.
    if (zem::pushCharBuffer(ctx, &have, &chars) != 0 || have * 2 < bytes) {
        if (chars != nullptr) zem::popValue(ctx);
        return zem::kErrDataOverflow;
    }
    uint8_t* raw = reinterpret_cast<uint8_t*>(chars);
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(raw) % 8;
    int64_t* base = reinterpret_cast<int64_t*>(raw + (misalign != 0 ? 8 - misalign : 0));
    // One buffer is cut into eight arrays; each pointer begins where the one before it ends. They
    // stay usable while the row is on the stack, which is until the popValue near the end.
    int64_t* pairs = base;
    int64_t* edgeStart = pairs + 2 * count;
    int64_t* edges = edgeStart + nodes + 1;
    int64_t* order = edges + ends;
    int64_t* low = order + nodes;
    int64_t* stack = low + nodes;
    int64_t* calls = stack + nodes;
    int64_t* cursors = calls + nodes;

    for (int64_t k = 0; k < count; ++k) {
        int64_t id = 0;
        getUndoVariable(undo, instanceId, k, false, &id);
        pairs[2 * k] = id;
        pairs[2 * k + 1] = k;
    }
    // Sort the (id, position) pairs by id (heap sort: no allocation).
    auto pairLess = [&](int64_t a, int64_t b) { return pairs[2 * a] < pairs[2 * b]; };
    auto pairSwap = [&](int64_t a, int64_t b) {
        std::swap(pairs[2 * a], pairs[2 * b]);
        std::swap(pairs[2 * a + 1], pairs[2 * b + 1]);
    };
    // Moves a pair down until neither child is larger. The first loop below builds a heap with the
    // largest id on top; the second moves the top to the end again and again, which leaves the ids
    // in rising order.
    auto siftDown = [&](int64_t root, int64_t size) {
        for (;;) {
            int64_t child = 2 * root + 1;
            if (child >= size) return;
            if (child + 1 < size && pairLess(child, child + 1)) ++child;
            if (!pairLess(root, child)) return;
            pairSwap(root, child);
            root = child;
        }
    };
    for (int64_t k = count / 2 - 1; k >= 0; --k) siftDown(k, count);
    for (int64_t end = count - 1; end > 0; --end) {
        pairSwap(0, end);
        siftDown(0, end);
    }
    // Binary search for the first pair whose id is not below the one wanted. The answer is the
    // variable's position in the set, which is its node number. An id outside the set gives -1 and
    // its edge is left out.
    auto indexOf = [&](int64_t id) -> int64_t {
        int64_t lo = 0, hi = count;
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (pairs[2 * mid] < id) lo = mid + 1;
            else hi = mid;
        }
        return lo < count && pairs[2 * lo] == id ? pairs[2 * lo + 1] : -1;
    };

    // Edges in compressed rows: first the counts, then the positions.
    for (int64_t v = 0; v <= nodes; ++v) edgeStart[v] = 0;
    auto forEachEdge = [&](auto add) {
        int64_t c = -1;
        // Handlers are numbered after the variables, in the order in which the search finds them.
        // Both passes use the same order, which is why the counts of the first fit the edges of
        // the second.
        int64_t handler = count;
        while (findDeclarationInSection(memory, header, -1, &c, kDeclMake) == 0) {
            const HandlerPayload h = readHandlerPayload(memory, handlerPayloadOffset(memory, c));
            const int64_t* w = declWords(memory);
            for (int64_t i = 0; i < h.nin; ++i) {
                const int64_t in = indexOf(w[h.inputs + i]);
                if (in >= 0) add(in, handler);
            }
            for (int64_t o = 0; o < h.nout; ++o) {
                const int64_t out = indexOf(w[h.outputs + o]);
                if (out >= 0) add(handler, out);
            }
            ++handler;
        }
    };
    // Counts go one place to the right, so that adding them up gives the starts. Nodes with 2, 0
    // and 1 edges leave 0, 2, 0, 1 and then 0, 2, 2, 3: the edges of node v lie from edgeStart[v]
    // up to edgeStart[v + 1].
    forEachEdge([&](int64_t from, int64_t) { ++edgeStart[from + 1]; });
    for (int64_t v = 0; v < nodes; ++v) edgeStart[v + 1] += edgeStart[v];
    // cursors serves here as the next free place of each node; the search below uses the same
    // array again, then indexed by depth.
    for (int64_t v = 0; v < nodes; ++v) cursors[v] = edgeStart[v];
    forEachEdge([&](int64_t from, int64_t to) { edges[cursors[from]++] = to; });

    // Tarjan's search without recursion; order -1 = not visited yet, a
    // variable's order becomes -2 when it is found on a cycle. Nodes on
    // the component stack have a low link of at least 0; a finished
    // component's low links become -1.
    for (int64_t v = 0; v < nodes; ++v) order[v] = -1;
    int64_t counter = 0, stackTop = 0, callTop = 0;
    bool cyclic = false;
    // Starting from the variables is enough: a handler on a cycle has an input on that cycle and
    // is reached from there.
    for (int64_t root = 0; root < count; ++root) {
        if (order[root] != -1) continue;
        auto enter = [&](int64_t v) {
            order[v] = low[v] = counter++;
            stack[stackTop++] = v;
            calls[callTop] = v;
            // Indexed by the depth of the call stack, not by the node, so it belongs to the entry
            // of calls at the same place.
            cursors[callTop++] = edgeStart[v];
        };
        enter(root);
        while (callTop > 0) {
            const int64_t v = calls[callTop - 1];
            if (cursors[callTop - 1] < edgeStart[v + 1]) {
                const int64_t w = edges[cursors[callTop - 1]++];
                if (order[w] == -1) {
                    enter(w);
                } else if (low[w] >= 0 && order[w] < low[v]) {
                    low[v] = order[w];
                }
                continue;
            }
            --callTop;
            // v is the first node of its component, which fills the stack from v to the top. Make
            // handlers a to b and b to a give four nodes, so both variables are marked. A handler
            // that reads and sets the same variable gives two nodes and is a cycle too.
            if (low[v] == order[v]) {
                int64_t at = stackTop - 1;
                while (stack[at] != v) --at;
                const bool cycle = stackTop - at > 1;
                for (int64_t k = at; k < stackTop; ++k) {
                    low[stack[k]] = -1;
                    if (cycle && stack[k] < count) {
                        order[stack[k]] = -2;
                        cyclic = true;
                    }
                }
                stackTop = at;
            }
            if (callTop > 0) {
                const int64_t u = calls[callTop - 1];
                // Hands the low link to the caller's node after v is done. If v closed its
                // component, the link is -1 by now and nothing is passed on.
                if (low[v] >= 0 && low[v] < low[u]) low[u] = low[v];
            }
        }
    }
    int result = 0;
    // Variables are listed in the order of the set. The heading is written before the first one,
    // and a name is cut to 39 bytes to leave room for the line end.
    for (int64_t v = 0; v < count && cyclic; ++v) {
        if (order[v] != -2) continue;
        if (result == 0) {
            static const char kHead[] = "Circular make dependence for the following variable(s):\n";
            zem::writeToFd(ctx, 2, kHead, int64_t(sizeof kHead - 1));
        }
        result = kOvCircularMakeDep;
        int64_t id = 0;
        getUndoVariable(undo, instanceId, v, false, &id);
        const char* vn = nullptr;
        int64_t vl = 0;
        if (!nameOfVariable(nameArea(memory), id, &vn, &vl)) {
            vn = "?";
            vl = 1;
        }
        char buf[40];
        if (vl > int64_t(sizeof buf) - 1) vl = int64_t(sizeof buf) - 1;
        std::memcpy(buf, vn, size_t(vl));
        buf[vl] = '\n';
        zem::writeToFd(ctx, 2, buf, vl + 1);
    }
    zem::popValue(engineOf(memory));
    return result;
}

int parseOVFile(OVMemory** memory, int64_t* outId, const char* name, int64_t nameLength,
                const char* path, const char* text, int64_t textLength, const char* data,
                int64_t dataLength, bool defer) {
    *outId = -1;
    OVMemory* m = *memory;
    zem::EngineContext* ctx = engineOf(m);
    if (name != nullptr && nameLength < 0) nameLength = int64_t(std::strlen(name));
    if (name == nullptr) nameLength = 0;
    Parser p{memory};
    p.name = name;
    p.nameLength = nameLength;
    p.path = path;
    p.defer = defer;
    // The new section is the last of the area. This position is the one thing needed to take back
    // the whole compilation.
    p.sectionStart = m->declUsed;
    ctx->errorLine = 0;
    if (data != nullptr) {
        const int64_t b = bomLength(ctx, data, dataLength);
        data += b;
        dataLength -= b;
        p.hasCallerData = true;
    }
    // The header starts with no instance and no library; ensureInstance and ensureLibrary fill
    // them in as soon as they exist.
    if (int rc = appendDeclHeader(m, -1, 0, name, nameLength, nullptr)) return rc;
    if (path != nullptr) {
        const int64_t pl = int64_t(std::strlen(path));
        if (declCapacity(m) - m->declUsed < 3 + declTextWords(pl)) {
            truncateDeclarations(m, p.sectionStart);
            return kOvNotEnoughMemForOVFile;
        }
        appendDeclTextRecord(m, kDeclPath, path, pl, nullptr);
    }
    int64_t keptPos = -1;
    int64_t removedStart = 0, removedLength = 0;
    bool removed = false;
    if (text == nullptr) {
        // Read by name into a kept-source record.
        p.readByName = true;
        // Six words stand before the text: the record's kind and length, the block's start, length
        // and line, and the text's length. One byte is kept back for the NUL written below.
        int64_t room = (declCapacity(m) - m->declUsed - 6) * 8 - 1;
        if (room < 16) {
            truncateDeclarations(m, p.sectionStart);
            return kOvNotEnoughMemForOVFile;
        }
        keptPos = m->declUsed;
        char* dest = reinterpret_cast<char*>(declWords(m) + keptPos + 6);
        int64_t length = 0, firstLine = 0;
        uint8_t sandboxed = 0;
        // The file is looked for beside the document first: the hooks take
        // the folder of the path (up to its last separator).
        char folder[1024];
        const char* hint = nullptr;
        if (path != nullptr) {
            const char* slash = std::strrchr(path, '/');
            const int64_t l = slash != nullptr ? slash - path + 1 : 0;
            // Without a folder, or with one of 1024 bytes or more, the hooks get no hint rather
            // than a shortened path.
            if (l > 0 && l < int64_t(sizeof folder)) {
                std::memcpy(folder, path, size_t(l));
                folder[l] = '\0';
                hint = folder;
            }
        }
        int rc = zem::readSourceText(ctx, name, nameLength, nullptr, 1, hint, -1, 0, 0, dest,
                                     room, &length, 0, &firstLine, &sandboxed);
        m = *memory;
        // The engine's overflow becomes an overflow code of this module, so that loadOVFile tries
        // again with a larger block.
        if (rc == zem::kErrDataOverflow) rc = kOvNotEnoughMemForOVFile;
        if (rc != 0 || length < 0 || length > room) {
            truncateDeclarations(m, p.sectionStart);
            return rc != 0 ? rc : kOvNotEnoughMemForOVFile;
        }
        dest = reinterpret_cast<char*>(declWords(m) + keptPos + 6);
        p.sandboxedSource = sandboxed != 0;
        // The byte order mark and the charset line are removed in place before parsing, so the
        // positions and line numbers found later already fit the stored text.
        const int64_t b = bomLength(ctx, dest, length);
        if (b > 0) {
            std::memmove(dest, dest + b, size_t(length - b));
            length -= b;
        }
        int64_t cs = 0, cl = 0;
        if (findCharsetLine(dest, length, &cs, &cl)) {
            std::memmove(dest + cs, dest + cs + cl, size_t(length - cs - cl));
            length -= cl;
        }
        dest[length] = '\0';
        const int64_t words = 2 + 3 + declTextWords(length);
        int64_t* w = declWords(m);
        // The record is complete before parsing starts, because look-ups such as findDefine walk
        // over it by its length while the file is being read. The block's place is still unknown
        // and filled in after readAll.
        w[keptPos] = kDeclKeptSource;
        w[keptPos + 1] = words;
        w[keptPos + 2] = 0;
        w[keptPos + 3] = 0;
        w[keptPos + 4] = 0;
        w[keptPos + 5] = length;
        std::memset(dest + length, 0, size_t(declTextWords(length) * 8 - 8 - length));
        m->declUsed += words;
        p.t = dest;
        p.n = length;
    } else {
        const int64_t b = bomLength(ctx, text, textLength);
        text += b;
        textLength -= b;
        // Here the caller's text stays untouched: the parser passes over the charset line as a
        // comment, and the line is left out when the text is copied into the section.
        removed = findCharsetLine(text, textLength, &removedStart, &removedLength);
        p.t = text;
        p.n = textLength;
    }

    int rc = p.readAll();
    m = *memory;
    // A text read by name (the OV file of a data file) must be an OV file:
    // a library, a text that fails before its first declaration (which an
    // opened document would run as a script) and a text without any
    // declaration (a library of comments only) are refused, never compiled
    // or run.
    if (p.readByName && (rc == Parser::kPlainLibrary || (rc == 0 && p.instance < 0) ||
                         (rc >= 10000 && !isOverflow(rc) && p.instance < 0))) {
        undoCompilation(memory, p.sectionStart, p.instance);
        ctx->errorLine = 0;
        return kOvNotOVD;
    }
    if (rc == Parser::kPlainLibrary) {
        // The section goes first, as a plain library has no instance. The text to compile belongs
        // to the caller, because texts read by name were refused above, so it is still there.
        undoCompilation(memory, p.sectionStart, p.instance);
        rc = zem::compileLibrarySource(ctx, 0, p.t, p.n, path, 1, m->defaultSandbox, 0);
        if (rc == zem::kErrFunNotFound) rc = 0;
        if (rc != 0) zem::reportError(engineOf(*memory), rc, 1);
        return rc;
    }
    if (rc != 0) {
        // Three conditions for a script: the error came from the OV parser, it was not a lack of
        // room, and nothing had been declared. An error in a later declaration is reported as
        // such.
        const bool script = rc >= 10000 && !isOverflow(rc) && p.instance < 0 && !p.readByName;
        if (!script) {
            undoCompilation(memory, p.sectionStart, p.instance);
            return rc;
        }
        // No OV file: a ZEM script.
        ctx->errorLine = 0;
        rc = tryScript(p);
        if (rc != 0) {
            undoCompilation(memory, p.sectionStart, -1);
            return rc;
        }
        *outId = p.instance;
        return 0;
    }
    m = *memory;
    setDeclSectionInstance(m, p.sectionStart, p.instance);
    if (p.instance < 0) {
        // An empty text: an OV file without declarations.
        if (int r2 = p.ensureInstance()) {
            undoCompilation(memory, p.sectionStart, -1);
            return r2;
        }
    }
    m = *memory;
    if (data != nullptr) {
        // Added after parsing. The file's own data blocks were left out because hasCallerData was
        // set before reading.
        rc = appendDeclTextRecord(m, kDeclData, data, dataLength, nullptr);
        if (rc != 0) {
            undoCompilation(memory, p.sectionStart, p.instance);
            return rc;
        }
    }
    if (p.readByName) {
        int64_t* w = declWords(m);
        w[keptPos + 2] = p.haveBlock ? p.blockStart : 0;
        w[keptPos + 3] = p.haveBlock ? p.blockLength : 0;
        w[keptPos + 4] = p.haveBlock ? p.blockLine : 0;
    } else {
        int64_t start = p.haveBlock ? p.blockStart : 0;
        int64_t line = p.haveBlock ? p.blockLine : 0;
        if (removed && p.haveBlock && removedStart < start) {
            start -= removedLength;
            line -= 1;
        }
        const int64_t keptLength = textLength - (removed ? removedLength : 0);
        if (keptLength < 0 || keptLength > INT64_MAX - 64 ||
            declCapacity(m) - m->declUsed < 5 + declTextWords(keptLength)) {
            undoCompilation(memory, p.sectionStart, p.instance);
            return kOvNotEnoughMemForOVFile;
        }
        int64_t kp = 0;
        // Only the room and the fields are made here; the text is copied below, in two pieces when
        // a line between them has to be left out.
        rc = appendDeclKeptSource(m, start, p.haveBlock ? p.blockLength : 0, line, nullptr,
                                  keptLength, &kp);
        if (rc == 0) {
            char* dest = reinterpret_cast<char*>(declWords(m) + kp + 6);
            if (removed) {
                std::memcpy(dest, text, size_t(removedStart));
                std::memcpy(dest + removedStart, text + removedStart + removedLength,
                            size_t(textLength - removedStart - removedLength));
            } else if (keptLength > 0) {
                std::memcpy(dest, text, size_t(keptLength));
            }
        }
        if (rc != 0) {
            undoCompilation(memory, p.sectionStart, p.instance);
            return rc;
        }
    }
    // Has to come after the whole file has been read, since the parameters are the variables of
    // the complete set.
    rc = p.completeMenuFlags();
    m = *memory;
    if (rc == 0) {
        // Every variable of the file has a name.
        int64_t count = 0;
        undoVariableCount(undoBufferOf(m), p.instance, &count);
        for (int64_t k = 0; k < count && rc == 0; ++k) {
            int64_t id = 0;
            const char* vn = nullptr;
            int64_t vl = 0;
            if (getUndoVariable(undoBufferOf(m), p.instance, k, false, &id) == 0 && id > 108 &&
                !nameOfVariable(nameArea(m), id, &vn, &vl)) {
                rc = p.fail(kOvVarNotFound);
            }
        }
    }
    if (rc == 0) {
        ctx->errorLine = 0;
        // Runs before the library is made known to commands, so a file with circular make handlers
        // leaves no use statement behind.
        rc = checkMakeDependencies(m, p.instance);
    }
    if (rc == 0 && p.library != 0) {
        // The file's functions become callable from commands.
        rc = zem::loadLibrarySource(ctx, 0, p.useText, int64_t(std::strlen(p.useText)), nullptr, 1, 0, 0);
        int64_t cli = 0;
        if (rc == 0) rc = zem::registerLibrary(ctx, "_cli", 4, 1, &cli);
        if (rc == 0) {
            rc = zem::loadLibrarySource(ctx, cli, p.useText, int64_t(std::strlen(p.useText)), nullptr, 1, 0, 0);
        }
    }
    m = *memory;
    if (rc != 0) {
        undoCompilation(memory, p.sectionStart, p.instance);
        return rc;
    }
    resetUndoSet(undoBufferOf(m), p.instance);
    OVInstance* r = findInstance(m, p.instance);
    // The mark is set but not cleared here, so a sandbox that the instance already has stays.
    if (p.sandboxedSource) r->sandboxed = 1;
    r->flags |= kInstRedrawRequested;
    *outId = p.instance;
    return 0;
}

}  // namespace orv
