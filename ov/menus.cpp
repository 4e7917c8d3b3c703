// Languages and OV-file menus: enumerations over the instance's section
// with the language rules, entry states through _menuFlags, and the menu,
// import and export actions.

#include "ov/menus.h"

#include <cstring>

#include "compiler/functions.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "figures/plot_memory.h"
#include "ov/declarations.h"
#include "ov/dispatch.h"
#include "ov/instance.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/ov_errors.h"
#include "ov/ovfile.h"
#include "ov/plot_list.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

// The top value as truth values: converted to logical (false when it
// cannot be), then read as doubles; *outData and *outCount describe them.
bool topTruths(zem::EngineContext* ctx, const double** outData, int64_t* outCount) {
    // The conversions work on the value at the top of the stack and leave it there, so *outData
    // can be read until the caller pops that value.
    if (zem::convertToLogical(ctx, 0) != 0) return false;
    uint8_t converted = 0;
    if (zem::convertToFloat(ctx, 0, 0, &converted) != 0) return false;
    int64_t nd = 0;
    const int64_t* dims = nullptr;
    double* re = nullptr;
    double* im = nullptr;
    int64_t n = 0;
    if (zem::getDoubleArray(ctx, 0, &nd, &dims, &n, &re, &im) != 0) return false;
    *outData = re;
    *outCount = n;
    return true;
}

// Both fields are absolute word indices into the declaration words. A record at q holds its kind
// in w[q] and its length in words in w[q + 1], so q += w[q + 1] reaches the next one. Positions
// handed in and out by the functions below are relative to header instead, and a language is named
// by the position of its begin-language record.
struct Section {
    int64_t header = 0;
    int64_t end = 0;
};

bool sectionOf(OVMemory* m, int64_t instance, Section* s) {
    if (findDeclarationSection(m, instance, &s->header) != 0) return false;
    s->end = declSectionEnd(m, s->header);
    return true;
}

// The language state of the records from p on, scanning from the header.
bool activeAt(OVMemory* m, const Section& s, int64_t language, int64_t p) {
    // Records outside any language block count as active. With language 40, the begin-language
    // record at header + 40 switches the state on, one at header + 90 switches it off, and an
    // "again" record switches it on if its word 2 holds 40. The end record returns to active.
    const int64_t* w = declWords(m);
    bool active = true;
    for (int64_t q = s.header + w[s.header + 1]; q < p && q < s.end; q += w[q + 1]) {
        if (w[q] == kDeclBeginLanguage) active = q - s.header == language;
        else if (w[q] == kDeclLanguageAgain) active = w[q + 2] == language;
        else if (w[q] == kDeclEndLanguage) active = true;
    }
    return active;
}

// Steps the language state over the record at q; true for language records.
bool languageRecord(const int64_t* w, const Section& s, int64_t q, int64_t language, bool* active) {
    // The result tells the caller to step on, since a language record is never an entry itself. It
    // has to be called for inactive stretches too, or the state would not come back on.
    if (w[q] == kDeclBeginLanguage) *active = q - s.header == language;
    else if (w[q] == kDeclLanguageAgain) *active = w[q + 2] == language;
    else if (w[q] == kDeclEndLanguage) *active = true;
    else return false;
    return true;
}

// Import records keep the two link numbers written by storeImportLink in words 2 and 3, which
// moves their label to word 4.
int64_t labelOffset(int64_t kind) { return kind == kDeclImport ? 4 : 2; }

// Splits "name;code" without copying, so both results point into t. "Deutsch;de" gives "Deutsch"
// and "de". Without a code the whole text serves as the code: "Deutsch" gives "Deutsch" twice, and
// "Deutsch;" gives the code "Deutsch;" with its semicolon.
void splitLanguage(const char* t, int64_t n, const char** name, int64_t* nl, const char** code,
                   int64_t* cl) {
    const void* semi = std::memchr(t, ';', size_t(n));
    *name = t;
    *nl = semi ? static_cast<const char*>(semi) - t : n;
    if (semi && *nl + 1 < n) {
        *code = t + *nl + 1;
        *cl = n - *nl - 1;
    } else {
        *code = t;
        *cl = n;
    }
}

// Folds the letters A to Z only; other bytes, such as those of accented UTF-8 letters, have to be
// identical.
bool equalFolded(const char* a, int64_t an, const char* b, int64_t bn) {
    if (an != bn) return false;
    for (int64_t i = 0; i < an; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Active records of a kind in order: the record positions (absolute).
template <typename F>
void forEachActive(OVMemory* m, const Section& s, int64_t language, int64_t kind, F f) {
    // The word pointer is taken once for the whole walk, so f must not do anything that moves the
    // block. f returns false to end the walk early.
    const int64_t* w = declWords(m);
    bool active = true;
    for (int64_t q = s.header + w[s.header + 1]; q < s.end; q += w[q + 1]) {
        if (languageRecord(w, s, q, language, &active)) continue;
        if (active && w[q] == kind && !f(q)) return;
    }
}

}  // namespace

// A 32-bit hash of the text: rotate left by one bit, then XOR the next byte. For "ab" it goes 0,
// 97, then 194 ^ 98 = 160. Empty or null text gives 0.
int64_t clipboardCookie(const char* text, int64_t length) {
    if (text == nullptr || length <= 0) return 0;
    uint32_t c = 0;
    for (int64_t i = 0; i < length; ++i) {
        // The top bit that the shift pushes out comes back in at the bottom, which makes the shift
        // a rotation. The arithmetic is unsigned because a signed left shift could overflow.
        const uint32_t negative = (c >> 31) & 1;
        // The byte is sign-extended, so one from 0x80 up also flips the upper 24 bits: 0xE9 enters
        // as 0xFFFFFFE9. The int8_t cast gives the same hash whether or not char is signed.
        const int32_t b = static_cast<int8_t>(text[i]);
        c = (c << 1) ^ negative ^ static_cast<uint32_t>(b);
    }
    // Going through int32_t means that the cookie can be negative.
    return static_cast<int64_t>(static_cast<int32_t>(c));
}

// A negative position succeeds with null pointers and zero lengths. Any other position has to be
// that of a begin-language record, as its text is read from word 2 without a look at the kind. The
// pointers lead into the block and go stale when it moves.
int getLanguageName(OVMemory* m, int64_t instance, int64_t position, const char** outName,
                    int64_t* outNameLength, const char** outCode, int64_t* outCodeLength) {
    Section s;
    if (!sectionOf(m, instance, &s)) return kOvNonexistentInstance;
    *outName = nullptr;
    *outCode = nullptr;
    *outNameLength = 0;
    *outCodeLength = 0;
    if (position < 0) return 0;
    const DeclText t = readDeclText(m, s.header + position + 2);
    splitLanguage(t.bytes, t.length, outName, outNameLength, outCode, outCodeLength);
    return 0;
}

// Start with a negative cursor and pass the updated one back in. Languages are told apart by code:
// after "English;en", a later block "British;en" is stepped over. The cursor stays as it was when
// no further language is found.
int nextLanguage(OVMemory* m, int64_t instance, int64_t* cursor, const char** outName,
                 int64_t* outNameLength, const char** outCode, int64_t* outCodeLength) {
    Section s;
    if (!sectionOf(m, instance, &s)) return kOvNonexistentInstance;
    const int64_t* w = declWords(m);
    const int64_t first = s.header + w[s.header + 1];
    if (*cursor >= 0 && first >= s.end) return kOvUndefElement;
    const int64_t start = *cursor < 0 ? first : s.header + *cursor + w[s.header + *cursor + 1];
    for (int64_t q = start; q < s.end; q += w[q + 1]) {
        if (w[q] != kDeclBeginLanguage) continue;
        const char *n = nullptr, *c = nullptr;
        int64_t nl = 0, cl = 0;
        const DeclText t = readDeclText(m, q + 2);
        splitLanguage(t.bytes, t.length, &n, &nl, &c, &cl);
        bool seen = false;
        // Looking at the records before start is enough. A begin-language record between start and
        // q was itself skipped as a repeat of one before start, so its code is already among those
        // compared.
        for (int64_t e = first; e < start && !seen; e += w[e + 1]) {
            if (w[e] != kDeclBeginLanguage) continue;
            const char *n2 = nullptr, *c2 = nullptr;
            int64_t nl2 = 0, cl2 = 0;
            const DeclText t2 = readDeclText(m, e + 2);
            splitLanguage(t2.bytes, t2.length, &n2, &nl2, &c2, &cl2);
            // The lengths are compared first, which keeps memcmp inside both texts. Codes are
            // compared with regard to case here, unlike in selectLanguageByName.
            seen = cl2 == cl && std::memcmp(c, c2, size_t(cl)) == 0;
        }
        if (seen) continue;
        *cursor = q - s.header;
        return getLanguageName(m, instance, *cursor, outName, outNameLength, outCode, outCodeLength);
    }
    return kOvUndefElement;
}

// The change flag is raised only for a real change, since runMenuHandler answers it by running the
// language init handlers. An unknown instance is ignored and still gives 0.
int setInstanceLanguage(OVMemory* m, int64_t instance, int64_t position) {
    OVInstance* r = findInstance(m, instance);
    if (r != nullptr && r->language != position) {
        r->language = position;
        r->flags |= kInstLanguageChanged;
    }
    return 0;
}

// Takes the first language whose name or code matches without regard to ASCII case: "DE" and
// "deutsch" both select "Deutsch;de". The enumeration skips repeated codes, so the name of a
// skipped block does not match. When nothing matches, the enumeration's error is returned and the
// language stays.
int selectLanguageByName(OVMemory* m, int64_t instance, const char* name, int64_t length) {
    if (length < 0) length = int64_t(std::strlen(name));
    int64_t cursor = -1;
    for (;;) {
        const char *n = nullptr, *c = nullptr;
        int64_t nl = 0, cl = 0;
        const int rc = nextLanguage(m, instance, &cursor, &n, &nl, &c, &cl);
        if (rc != 0) return rc;
        if (equalFolded(n, nl, name, length) || equalFolded(c, cl, name, length)) {
            return setInstanceLanguage(m, instance, cursor);
        }
    }
}

// Gives one item per call, starting from a negative cursor. Entries and titles have a text, while
// separators and submenu ends leave *outName null. Passing null for outSubmenu or outTitle
// flattens that level: its border records then count as separators.
int nextMenuEntry(OVMemory* m, int64_t instance, int64_t type, int64_t* cursor,
                  const char** outName, int64_t* outLength, uint8_t* outSubmenu,
                  uint8_t* outTitle) {
    // These two types are answered before the instance is looked up, so an unknown id gives the
    // same result for them.
    if (type == 6) return zem::kErrIllegal;
    if (type == 5) return kOvUndefElement;
    // A type other than menu, figure or export is treated as import here.
    const int64_t want = type == kEntryMenu ? kDeclMenu : type == kEntryFigure ? kDeclFigure
                       : type == kEntryExport ? kDeclExport : kDeclImport;
    Section s;
    if (!sectionOf(m, instance, &s)) return kOvNonexistentInstance;
    const OVInstance* r = findInstance(m, instance);
    // No record position equals -2, so without an instance the language blocks stay inactive.
    const int64_t language = r != nullptr ? r->language : -2;
    const int64_t* w = declWords(m);
    const int64_t c = *cursor;
    const bool first = c < 0;
    int64_t start = 0;
    bool afterSeparator = false;
    if (first) {
        start = s.header + w[s.header + 1];
    } else {
        if (s.header + c >= m->declUsed) return kOvUndefElement;
        const int64_t at = s.header + c;
        const int64_t k = w[at];
        // Remembers that the previous answer was already a separator, so that two do not follow
        // each other.
        afterSeparator = k == kDeclSeparator ||
                         (outSubmenu == nullptr && (k == kDeclBeginSubmenu || k == kDeclEndSubmenu));
        // Cursor 0 points at the section header and is left behind by the made-up "Settings"
        // title. Stepping over the header leads to the first record again, and as the cursor is no
        // longer negative, the title is not given twice.
        start = at + w[at + 1];
    }
    if (outSubmenu) *outSubmenu = 0;
    if (outTitle) *outTitle = 0;
    *outName = nullptr;
    *outLength = 0;
    // A separator needs an entry above it, so none is given on the first call or straight after
    // the "Settings" title, where c is 0.
    const bool separatorAllowed = !first && c >= 1 && !afterSeparator;
    // Whether an entry of the wanted kind (or a header) follows p.
    auto entryFollows = [&](int64_t p) {
        // The state is worked out afresh because p may lie inside a language block whose begin
        // record comes earlier.
        bool act = activeAt(m, s, language, p);
        for (int64_t q = p; q < s.end; q += w[q + 1]) {
            if (languageRecord(w, s, q, language, &act)) continue;
            if (act && (w[q] == want || w[q] == kDeclHeaderText)) return true;
        }
        return false;
    };
    auto answerText = [&](int64_t q, int64_t offset) {
        const DeclText t = readDeclText(m, q + offset);
        *outName = t.bytes;
        *outLength = t.length;
        *cursor = q - s.header;
        return 0;
    };
    bool active = activeAt(m, s, language, start);
    for (int64_t q = start; q < s.end; q += w[q + 1]) {
        // This test stands before the language check, so a header record ends the list even inside
        // an inactive language.
        if (w[q] == kDeclHeaderText) return kOvUndefElement;
        if (languageRecord(w, s, q, language, &active)) continue;
        if (!active) continue;
        const int64_t k = w[q];
        if (k == want) {
            // An import without a label belongs to the item above it and gets no line of its own.
            // On the first call there is no item above, so it is given even unlabelled;
            // getMenuEntryState counts its items by the same rule.
            if (type == kEntryImportItem && !first && readDeclText(m, q + 4).length == 0) continue;
            // An entry that comes before any menu title gets the title "Settings". The entry
            // itself is not used up: cursor 0 makes the next call find it again.
            if (type == kEntryMenu && outTitle && first) {
                *outName = "Settings";
                *outLength = 8;
                *outTitle = 1;
                *cursor = 0;
                return 0;
            }
            return answerText(q, labelOffset(k));
        }
        if (k == kDeclBeginMenu && outTitle) {
            *outTitle = 1;
            return answerText(q, 2);
        }
        if (k == kDeclBeginSubmenu && outSubmenu) {
            // A submenu answers when an entry comes before its end; an empty
            // one is skipped whole.
            int depth = 0;
            bool hasEntry = false;
            int64_t q2 = q;
            bool act = active;
            for (; q2 < s.end; q2 += w[q2 + 1]) {
                if (languageRecord(w, s, q2, language, &act)) continue;
                // The submenu at q is counted too, so depth is 1 after the first round and reaches
                // 0 at its matching end. For "begin, begin, end, end" it runs 1, 2, 1, 0. Borders
                // count in inactive languages as well, entries only in active ones.
                if (w[q2] == kDeclBeginSubmenu) ++depth;
                else if (w[q2] == kDeclEndSubmenu && --depth == 0) break;
                else if (act && w[q2] == want) hasEntry = true;
                if (hasEntry) break;
            }
            if (!hasEntry) {
                // Without a matching end the scan has used up the section, so nothing can follow.
                if (q2 >= s.end) break;
                q = q2;  // the loop steps past the matching endsubmenu
                continue;
            }
            if (type == kEntryMenu && outTitle && first) {
                *outName = "Settings";
                *outLength = 8;
                *outTitle = 1;
                *cursor = 0;
                return 0;
            }
            *outSubmenu = 1;
            return answerText(q, 2);
        }
        // The end of a submenu is reported with the submenu mark but a null name, which is how the
        // caller tells it from a beginning.
        if (k == kDeclEndSubmenu && outSubmenu) {
            *outSubmenu = 1;
            *cursor = q - s.header;
            return 0;
        }
        const bool separatorLike = k == kDeclSeparator ||
                                   (outSubmenu == nullptr && (k == kDeclBeginSubmenu || k == kDeclEndSubmenu)) ||
                                   (outTitle == nullptr && k == kDeclBeginMenu);
        if (separatorLike && separatorAllowed) {
            // A separator with nothing after it would close the menu with a bare line, so the list
            // ends here instead.
            if (!entryFollows(q + w[q + 1])) return kOvUndefElement;
            *cursor = q - s.header;
            return 0;
        }
    }
    return kOvUndefElement;
}

// Runs the instance's _menuFlags function. On success its three outputs are left on the engine's
// stack, _M on top, then _I, then the export flags, and the caller has to remove them. On failure
// the arguments or frames are cleared away. The block may move during the run, so callers must
// fetch their pointers again.
int evalMenuFlags(OVMemory** memory, int64_t instance, const char* text, int64_t length) {
    OVMemory* m = *memory;
    const int64_t library = instance >= 0 ? getInstanceLibrary(m, instance) : 0;
    const OVInstance* r = findInstance(m, instance);
    if (r == nullptr || library == 0) return zem::kErrUndefFun;
    zem::EngineContext* ctx = engineOf(m);
    const int64_t index = zem::findFunctionByQualifiedName(ctx, "_menuFlags", 10, library);
    if (index < 0) return zem::kErrUndefFun;
    const zem::FunctionEntry* e = zem::getFunctionEntry(ctx, index);
    // The function is compiled at its first use; a code below 1 means that this has not happened
    // yet.
    if (e == nullptr || e->code < 1) {
        if (zem::compileFunctionEntry(ctx, index, nullptr, 0, 1, 1) != 0) return zem::kErrUndefFun;
    }
    // Copied now because r points into the block, which may move while arguments are pushed.
    const bool sandboxed = r->sandboxed != 0;
    m->handlerContext.instance = instance;
    m->handlerContext.isCommand = 0;
    zem::unwindFrames(ctx, -1);
    int64_t pushed = 0;
    int rc = 0;
    // The argument order follows the order of the variables in the undo buffer, and the loop ends
    // at the first index that has none. Ids up to 108 get no argument.
    for (int64_t k = 0; rc == 0; ++k) {
        int64_t id = 0;
        if (getUndoVariable(undoBufferOf(*memory), instance, k, false, &id) != 0) break;
        if (id <= 108) continue;
        rc = pushVariable(memory, instance, 0, id);
        if (rc == 0) ++pushed;
    }
    ctx = engineOf(*memory);
    if (rc == 0) {
        // Empty text still pushes an empty string, so the number of arguments does not depend on
        // whether there is data.
        rc = text != nullptr && length >= 1 ? pushXData(memory, kVarXDataType, reinterpret_cast<const uint8_t*>(text), length) : zem::pushCString(ctx, 0, "");
        if (rc == 0) ++pushed;
    }
    if (rc == 0) {
        rc = pushSubplotParam(memory, instance, singleSelectedSubplot(memory, instance), false);
        if (rc == 0) ++pushed;
    }
    if (rc != 0) {
        // pushed counts the successful pushes alone, so exactly those are taken off again.
        zem::dropValues(engineOf(*memory), 0, pushed);
        (*memory)->handlerContext.instance = -1;
        return rc;
    }
    char name[zem::kMaxNameLength] = "_menuFlags";
    ctx = engineOf(*memory);
    rc = zem::runFunction(ctx, name, library, pushed, 3, sandboxed ? 1 : 0);
    while (rc == zem::kRunSuspended || rc == 503) rc = zem::runInterpreter(engineOf(*memory), 0);
    if (rc != 0) zem::unwindFrames(engineOf(*memory), -1);
    (*memory)->handlerContext.instance = -1;
    return rc;
}

// Tells whether the handler reads or writes the subplot parameter, which makes sense for one
// subplot only. Callers disable such entries unless exactly one is selected. A record without a
// handler payload gives false.
bool handlerUsesParam(OVMemory* m, int64_t instance, int64_t type, int64_t position) {
    (void)type;
    Section s;
    if (!sectionOf(m, instance, &s)) return false;
    const int64_t at = handlerPayloadOffset(m, s.header + position);
    if (at < 0) return false;
    const HandlerPayload h = readHandlerPayload(m, at);
    const int64_t* w = declWords(m);
    for (int64_t i = 0; i < h.nout; ++i) {
        if (w[h.outputs + i] == kVarParam) return true;
    }
    for (int64_t i = 0; i < h.nin; ++i) {
        if (w[h.inputs + i] == kVarParam) return true;
    }
    return false;
}

// Bit 0 of the answer means enabled and bit 1 check-marked, so 3 is both. An unknown instance
// gives 0. When the flags cannot be evaluated the answer is 1, which keeps the entry usable.
int getMenuEntryState(OVMemory** memory, int64_t instance, int64_t position, int64_t cookie,
                      const char* text, int64_t length) {
    Section s;
    OVMemory* m = *memory;
    if (!sectionOf(m, instance, &s)) return 0;
    OVInstance* r = findInstance(m, instance);
    if (r == nullptr) return 0;
    const int64_t* w = declWords(m);
    // Languages need no evaluation: all are enabled, and the current one has the check mark.
    if (position >= 0 && w[s.header + position] == kDeclBeginLanguage) {
        return position == r->language ? 3 : 1;
    }
    const int64_t language = r->language;
    // The stored states serve until a variable changes or the cookie differs. The cookie stands
    // for the text, on which the import flags may depend even when no variable has changed.
    if ((r->flags & kInstStateChanged) != 0 || r->menuStates.cookie != cookie) {
        if (evalMenuFlags(memory, instance, text, length) != 0) return 1;
        // The evaluation may have moved the block, so m and r are fetched again. s holds indices
        // rather than addresses and needs no refresh.
        m = *memory;
        r = findInstance(m, instance);
        zem::EngineContext* ctx = engineOf(m);
        const bool single = singleSelectedSubplot(&m, instance) >= 0;
        bool complete = true;
        // _M: pairs (enabled, check-marked) per active menu entry.
        const double* b = nullptr;
        int64_t n = 0;
        if (topTruths(ctx, &b, &n)) {
            {
                int64_t l = 0;
                forEachActive(m, s, language, kDeclMenu, [&](int64_t q) {
                    if (l >= 64 || 2 * l + 1 >= n) return false;
                    // With _M = 1, 0, 1, 1 the first entry gets 1 (enabled) and the second gets 3
                    // (enabled and check-marked).
                    uint8_t st = uint8_t((b[2 * l] != 0) | ((b[2 * l + 1] != 0) << 1));
                    if (!single && handlerUsesParam(m, instance, 0, q - s.header)) st = 0;
                    r->menuStates.menu[l++] = st;
                    return true;
                });
            }
            zem::popValue(ctx);
        } else {
            complete = false;
        }
        // _I: one enabled bit per active import, folded per Paste As item.
        if (complete && topTruths(ctx, &b, &n)) {
            int64_t mIndex = 0, item = -1;
            forEachActive(m, s, language, kDeclImport, [&](int64_t q) {
                if (mIndex >= 64) return false;
                // An import for which _I has no element counts as disabled.
                uint8_t bit = mIndex < n && b[mIndex] != 0 ? 1 : 0;
                if (!single && handlerUsesParam(m, instance, 2, q - s.header)) bit = 0;
                const bool labelled = readDeclText(m, q + 4).length > 0;
                // A labelled import opens a new item, and unlabelled ones are merged into it by
                // OR. Labels "A", "", "B" with bits 0, 1, 1 give item 0 the state 1 and item 1 the
                // state 1, so "A" is enabled through its second import. item never passes mIndex,
                // so the limit of 64 covers it too.
                if (item < 0 || labelled) {
                    ++item;
                    r->menuStates.import[item] = bit;
                } else {
                    r->menuStates.import[item] |= bit;
                }
                ++mIndex;
                return true;
            });
            zem::popValue(ctx);
        } else {
            complete = false;
        }
        if (complete && topTruths(ctx, &b, &n)) {
            int64_t k = 0;
            forEachActive(m, s, language, kDeclExport, [&](int64_t q) {
                if (k >= 64) return false;
                uint8_t bit = k < n && b[k] != 0 ? 1 : 0;
                if (!single && handlerUsesParam(m, instance, 4, q - s.header)) bit = 0;
                r->menuStates.exportStates[k++] = bit;
                return true;
            });
            zem::popValue(ctx);
        } else {
            complete = false;
        }
        // What is left of the three outputs after a failed conversion.
        if (complete) {
            // The states count as current only when all three outputs were read. Otherwise neither
            // flag nor cookie is updated, and the next call evaluates again.
            r->flags &= ~int32_t(kInstStateChanged);
            r->flags |= kInstVariablesChanged;
            r->menuStates.cookie = cookie;
        }
        m->handlerContext.instance = -1;
    }
    // Look-up among the active entries.
    int state = -1;
    // The walks below number the entries as the filling walks above did; the active test and the
    // order must stay the same in both, or states would go to the wrong entries. Entries past the
    // 64 stored ones answer 1.
    const int64_t at = s.header + position;
    int64_t l = 0;
    forEachActive(m, s, language, kDeclMenu, [&](int64_t q) {
        if (q == at) state = l < 64 ? r->menuStates.menu[l] : 1;
        ++l;
        return state < 0;
    });
    if (state >= 0) return state;
    int64_t item = -1;
    forEachActive(m, s, language, kDeclImport, [&](int64_t q) {
        // An unlabelled import thus reports the merged state of the item it belongs to.
        if (item < 0 || readDeclText(m, q + 4).length > 0) ++item;
        if (q == at) state = item < 64 ? r->menuStates.import[item] : 1;
        return state < 0;
    });
    if (state >= 0) return state;
    int64_t k = 0;
    forEachActive(m, s, language, kDeclExport, [&](int64_t q) {
        if (q == at) state = k < 64 ? r->menuStates.exportStates[k] : 1;
        ++k;
        return state < 0;
    });
    // A position that is no active menu, import or export entry ends up here and counts as
    // enabled.
    return state >= 0 ? state : 1;
}

// Returns the position of the figure after (positive step) or before (negative step) the shown
// one, with wrapping. For figures at 10, 20 and 30, forward from 30 gives 10, back from 10 gives
// 30, and back from 20 gives 10. A negative shown starts at the first or last figure. With no
// figures, or when shown is not among them, the answer is -1.
int64_t stepFigureList(OVMemory* m, int64_t instance, int64_t shown, int step) {
    Section s;
    const OVInstance* r = findInstance(m, instance);
    if (r == nullptr || !sectionOf(m, instance, &s)) return -1;
    const int64_t* w = declWords(m);
    // The list ends at the first header declaration; whatever else stands
    // between or after the figures (menus included) is stepped over, so a
    // trailing menu does not keep "+" from wrapping to the first figure.
    int64_t firstFigure = -1, lastFigure = -1, previous = -1, answer = -2;
    bool found = false, active = true;
    for (int64_t q = s.header + w[s.header + 1]; q < s.end; q += w[q + 1]) {
        if (w[q] == kDeclHeaderText) break;
        if (languageRecord(w, s, q, r->language, &active)) continue;
        if (!active || w[q] != kDeclFigure) continue;
        const int64_t position = q - s.header;
        if (firstFigure < 0) firstFigure = position;
        // This has to come before the comparison below: found is then still false at the shown
        // figure, which is therefore not taken as its own successor.
        if (found && step > 0 && answer == -2) answer = position;
        if (position == shown) {
            found = true;
            if (step < 0 && previous >= 0) answer = previous;
        }
        previous = position;
        lastFigure = position;
    }
    if (firstFigure < 0) return -1;
    if (shown < 0) return step > 0 ? firstFigure : lastFigure;
    if (!found) return -1;
    // An answer still at -2 means that there was no neighbour in that direction, so the step wraps
    // round.
    if (answer != -2) return answer;
    return step > 0 ? firstFigure : lastFigure;
}

// Bit 0 means that a figure can be chosen, bit 1 that this figure is the one in the single
// selected subplot.
int getPlotChoiceState(OVMemory* m, int64_t instance, int64_t figure) {
    const OVInstance* r = findInstance(m, instance);
    if (r == nullptr) return 0;
    int64_t count = 0;
    if (r->freeLayout) {
        for (int64_t k = 0; k < kMaxSubplots; ++k) count += r->subplots[k].scale.hasScale ? 1 : 0;
    }
    // A choice needs a place to go: a selection, a grid of one cell, or a free layout with fewer
    // scaled subplots than its capacity.
    const bool enabled = r->selection != 0 || (r->gridRows == 1 && r->gridCols == 1) ||
                         (r->freeLayout && count < r->subplotCapacity);
    int state = enabled ? 1 : 0;
    // In a free layout without a selection no subplot can carry the check mark.
    if (r->freeLayout && r->selection == 0) return state;
    const int64_t k = singleSelectedSubplot(&m, instance);
    if (k >= 0 && r->subplots[k].figureIndex >= 0 && r->subplots[k].figureIndex == figure) state |= 2;
    return state;
}

// The bits of uiOptions switch things off, so with 0 the groups 1 to 12 are all enabled. An
// unknown instance or group gives false.
bool isUIOptionEnabled(OVMemory* m, int64_t instance, int64_t group) {
    const OVInstance* r = findInstance(m, instance);
    if (r == nullptr) return false;
    const int64_t b = r->uiOptions;
    switch (group) {
    case 1: case 2: case 3: case 5: case 6: return (b & 0x20) == 0;
    case 4: return (b & 0x2) == 0;
    case 7: return (b & 0x1) == 0;
    case 8: return (b & 0x10) == 0;
    case 9: return (b & 0x11) != 0x11;
    // Group 9 goes off only when both bits are set: 0x10 alone disables group 8 but leaves 9
    // enabled, and 0x01 alone does the same with group 7.
    case 10: return (b & 0x8) == 0;
    case 11: return (b & 0x40) == 0;
    case 12: return (b & 0x80) == 0;
    default: return false;
    }
}

// Gives the position of the first enabled import at or after position, judged for this text, or -2
// when there is none or the evaluation fails. The stored menu states are neither used nor changed.
int64_t findImportForData(OVMemory** memory, int64_t instance, int64_t position, const char* text,
                          int64_t length) {
    if (instance == -1) return -2;
    if (evalMenuFlags(memory, instance, text, length) != 0) return -2;
    OVMemory* m = *memory;
    zem::EngineContext* ctx = engineOf(m);
    // Removing _M brings _I to the top, where topTruths reads it.
    zem::popValue(ctx);  // _M
    int64_t answer = -2;
    const double* b = nullptr;
    int64_t n = 0;
    if (topTruths(ctx, &b, &n)) {
        Section s;
        sectionOf(m, instance, &s);
        const OVInstance* r = findInstance(m, instance);
        const bool single = singleSelectedSubplot(&m, instance) >= 0;
        int64_t k = 0;
        forEachActive(m, s, r->language, kDeclImport, [&](int64_t q) {
            const bool enabled = k < n && b[k] != 0 &&
                                 (single || !handlerUsesParam(m, instance, 2, q - s.header));
            // Imports before position are counted as well, because k is the index into _I, which
            // covers all active imports.
            ++k;
            if (q - s.header >= position && enabled) {
                answer = q - s.header;
                return false;
            }
            return true;
        });
    }
    // Removes _I and the export flags, whether or not _I could be read.
    zem::dropValues(engineOf(*memory), 0, 2);
    return answer;
}

namespace {

// After a menu or import handler: the instance is drawn again and its
// watch handlers run (as after a key; their answers are not the handler's);
// flag 0x100 tells the host that variables changed.
int finishHandlerRun(OVMemory** memory, int64_t instance, int rc) {
    // The redraw and the watch handlers may both move the block, so the instance is looked up only
    // after them. Their results are dropped, and the caller's rc passes through.
    redrawInstance(memory, instance);
    runWatchHandlers(memory, instance);
    OVInstance* r = findInstance(*memory, instance);
    if (r != nullptr) r->flags |= kInstVariablesChanged;
    return rc;
}

}  // namespace

// The undo level is pushed before the handler runs, so that it holds the state to return to. If
// the handler then changes the language or asks for a new initialisation, that is done before the
// redraw.
int runMenuHandler(OVMemory** memory, int64_t instance, int64_t position) {
    Section s;
    if (!sectionOf(*memory, instance, &s)) return kOvNonexistentInstance;
    if (int rc = pushUndoLevel(undoBufferOf(*memory), instance)) return rc;
    const int64_t subplot = singleSelectedSubplot(memory, instance);
    HandlerCall call;
    call.event = kDeclMenu;
    call.name = "menu";
    call.subplot = subplot;
    call.retry = true;
    int rc = runHandler(memory, instance, s.header + position, call);
    if (rc != 0) {
        // A handler that failed or was cancelled must not leave an undo step. Cancelling is
        // reported to the caller as success.
        popUndoLevel(undoBufferOf(*memory), instance);
        return rc == kOvCancelled ? 0 : rc;
    }
    OVInstance* r = findInstance(*memory, instance);
    if (r != nullptr && (r->flags & kInstRecompile)) compileInstanceFunctions(memory, instance);
    r = findInstance(*memory, instance);
    if (r == nullptr) return 0;
    // A pending initialisation takes precedence over a language change. An error from either is
    // returned, but the redraw still takes place.
    if (r->flags & kInstInitPending) {
        rc = initInstance(memory, instance);
    } else if (r->flags & kInstLanguageChanged) {
        rc = runLanguageInitHandlers(memory, instance);
    }
    return finishHandlerRun(memory, instance, rc);
}

// Reads the second line of the imported text as a link line and stores its two numbers in the
// import record. "%OV link 03 12" stores 3 and 12.
void storeImportLink(OVMemory* m, int64_t instance, int64_t position, const char* text,
                     int64_t length) {
    Section s;
    if (!sectionOf(m, instance, &s)) return;
    int64_t* w = declWords(m);
    const int64_t at = s.header + position;
    int64_t p = 0;
    while (p < length && text[p] != '\r' && text[p] != '\n') ++p;
    while (p < length && (text[p] == '\r' || text[p] == '\n')) ++p;
    // Text without a second line clears the link. A run of line breaks counts as one, so blank
    // lines in between do not matter.
    if (p >= length) {
        w[at + 2] = -1;
        w[at + 3] = -1;
        return;
    }
    static const char kTemplate[] = "%OV link ## **";
    int64_t values[2] = {-1, -1};
    int field = 0;
    int64_t t = 0;
    // The terminating zero is not part of the template.
    const int64_t tn = int64_t(sizeof kTemplate) - 1;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (t < tn && p < length && text[p] != '\r' && text[p] != '\n') {
        const char tc = kTemplate[t];
        if (tc == '#' || tc == '*') {
            // Two characters as two decimal digits (codes minus 48).
            if (p + 1 >= length) break;
            values[field++] = 10 * (text[p] - 48) + (text[p + 1] - 48);
            p += 2;
            t += 2;
            continue;
        }
        if (text[p] != tc && !digit(text[p])) return;  // no link line: unchanged
        ++p;
        ++t;
    }
    // Fields that the line does not reach stay at -1: "%OV link 03" stores 3 and -1.
    w[at + 2] = values[0];
    w[at + 3] = values[1];
}

int runImportHandler(OVMemory** memory, int64_t instance, int64_t position, const char* text,
                     int64_t length) {
    Section s;
    if (!sectionOf(*memory, instance, &s)) return kOvNonexistentInstance;
    if (length < 0) length = int64_t(std::strlen(text));
    {
        const int64_t* w = declWords(*memory);
        const int64_t at = s.header + position;
        const int64_t next = at + w[at + 1];
        // When an unlabelled import follows directly, the item has several handlers, and the data
        // decides which one runs. position is replaced, so the link is also stored in the record
        // of the handler chosen. No undo level exists yet if none fits.
        if (next < s.end && w[next] == kDeclImport && readDeclText(*memory, next + 4).length == 0) {
            position = findImportForData(memory, instance, position, text, length);
            if (position == -2) return kOvUndefElement;
        }
    }
    if (int rc = pushUndoLevel(undoBufferOf(*memory), instance)) return rc;
    const int64_t subplot = singleSelectedSubplot(memory, instance);
    HandlerCall call;
    call.event = kDeclImport;
    call.name = "import";
    call.subplot = subplot;
    call.retry = true;
    // The handler reads the text through _xdata; it lies outside the block.
    call.buffer = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
    call.size = length;
    int rc = runHandler(memory, instance, s.header + position, call);
    if (rc != 0) {
        // Failure removes the undo level, and the link words keep their old values. Unlike in
        // runMenuHandler, a cancelled run gives its code to the caller.
        popUndoLevel(undoBufferOf(*memory), instance);
        return rc;
    }
    storeImportLink(*memory, instance, position, text, length);
    return finishHandlerRun(memory, instance, 0);
}

// An export pushes no undo level and causes no redraw. The text returned lies in free plot memory,
// so the caller should use or copy it before that memory is needed again.
int runExportHandler(OVMemory** memory, int64_t instance, int64_t position, char** outText,
                     int64_t* outLength) {
    Section s;
    if (!sectionOf(*memory, instance, &s)) return kOvNonexistentInstance;
    // The buffer is free plot memory, located by the dispatcher when the
    // outputs are written (the block may grow while the handler runs) and
    // found again here afterwards.
    int64_t written = 0;
    HandlerCall call;
    call.event = kDeclExport;
    call.name = "export";
    call.subplot = singleSelectedSubplot(memory, instance);
    call.retry = true;
    call.outLength = &written;
    call.exportToPlotScratch = true;
    const int rc = runHandler(memory, instance, s.header + position, call);
    double* data = nullptr;
    int64_t bytes = 0;
    // The area is looked up even after a failure, so *outText is set in both cases; the length of
    // 0 is what tells the caller that there is no text.
    largestFreePlotArea(plotMemoryOf(*memory), &data, &bytes);
    *outText = reinterpret_cast<char*>(data);
    *outLength = rc == 0 ? written : 0;
    return rc;
}

}  // namespace orv
