// Source reading through the host's hooks: chaining of "+readlib" and
// "+readfn" records, preparation of the text read (line end, byte-order
// mark, charset, includes), the source of one function, and the charset
// directive.

#include "compiler/sources.h"

#include <cstdio>
#include <cstring>

#include "compiler/functions.h"
#include "compiler/libraries.h"
#include "compiler/lexer.h"
#include "engine/raise.h"

namespace zem {

// The literal's explicit NUL and its implicit one end the list with an empty string: ".m", NUL,
// NUL. callReadHook stops at that empty entry, so an extension added here must keep its own NUL.
const char kFunctionFileExtensions[] = ".m\0";

namespace {

constexpr char kReadLibHook[] = "+readlib";
constexpr char kReadFnHook[] = "+readfn";
constexpr char kConvertHook[] = "+convertcharset";

// "\n_pragma line 0\n": the included text starts at line 1.
constexpr char kIncludeStart[] = "\n_pragma line 0\n";
constexpr int64_t kIncludeStartLength = 16;
// sizeof also counts the literal's closing NUL, which must not be copied into the text.
static_assert(sizeof(kIncludeStart) - 1 == kIncludeStartLength, "16 bytes");

inline bool isBlankByte(uint8_t c) { return c == ' ' || c == '\t'; }
inline bool isLineEndByte(uint8_t c) { return c == '\n' || c == '\r'; }
// Reading bytes as unsigned keeps 0x80 and above positive, which the table lookups and range tests
// below rely on.
inline uint8_t byteOf(const char* text, int64_t p) { return static_cast<uint8_t>(text[p]); }

// Copies a name into a hook's buffer: at most kHookNameMax bytes (a file
// name read without extensions up to kHookFileNameMax), a NUL.
int64_t copyHookName(const char* name, int64_t length, const char* extensions,
                     char out[kHookFileNameMax + 1]) {
    const int64_t limit = extensions == nullptr ? kHookFileNameMax : kHookNameMax;
    int64_t n = 0;
    if (name != nullptr) {
        // A negative length means the name ends at its NUL, otherwise exactly length bytes are
        // wanted. A name over the limit is cut without an error, and a null name gives an empty
        // string.
        while (n < limit && (length < 0 ? name[n] != '\0' : n < length)) {
            out[n] = name[n];
            ++n;
        }
    }
    out[n] = '\0';
    return n;
}

// Number of line ends ("\n", "\r\n", a lone "\r") in text[from, to).
int64_t countLineEnds(const char* text, int64_t from, int64_t to) {
    int64_t n = 0;
    for (int64_t p = from; p < to; ++p) {
        const uint8_t c = byteOf(text, p);
        if (c == '\n') {
            ++n;
        } else if (c == '\r') {
            ++n;
            // The LF of a CR LF pair is stepped over so the pair counts once: "a\r\nb\rc\n" gives
            // 3. The LF is looked for only before "to".
            if (p + 1 < to && byteOf(text, p + 1) == '\n') ++p;
        }
    }
    return n;
}

// Skips blanks and "..." continuations inside one statement; false when a
// line end or the end of the text comes first.
bool skipInsideDirective(const char* text, int64_t length, int64_t* position) {
    int64_t p = *position;
    for (;;) {
        while (p < length && isBlankByte(byteOf(text, p))) ++p;
        if (p + 2 < length && text[p] == '.' && text[p + 1] == '.' && text[p + 2] == '.') {
            // What follows the dots on their line is ignored. The loop below then passes the line
            // end and any blank lines after it, so a continuation may reach over several empty
            // lines.
            p += 3;
            while (p < length && !isLineEndByte(byteOf(text, p))) ++p;
            while (p < length && (isBlankByte(byteOf(text, p)) || isLineEndByte(byteOf(text, p)))) {
                ++p;
            }
            continue;
        }
        *position = p;
        // Both answers are used: true means the statement goes on at *position, which is required
        // before an include's name and forbidden after it.
        return p < length && !isLineEndByte(byteOf(text, p));
    }
}

// Moves past the rest of a statement: to the next LF, CR or ";" and over it.
int64_t skipPlainStatement(const char* text, int64_t length, int64_t p) {
    while (p < length && !isLineEndByte(byteOf(text, p)) && text[p] != ';') ++p;
    // The separator is passed only if there is one, so the result never exceeds length.
    if (p < length) ++p;
    return p;
}

// Calls one read hook record for every extension of the list (once without
// one when there is no list) while it answers 300.
int callReadHook(EngineContext* ctx, const BuiltinRecord& record, const char* name,
                 const char* extensions, const char* directory, char* destination,
                 int64_t capacity, int64_t* outLength, int64_t startOffset, int64_t* outFirstLine,
                 uint8_t* outSandboxed) {
    // The record keeps a generic function pointer. It must be cast back to the type
    // makeReadSourceHook received before it can be called.
    auto fn = reinterpret_cast<ReadSourceHookFn>(record.function);
    const intptr_t data = record.data != 0 ? record.data : ctx->defaultHookData;
    if (extensions == nullptr) {
        return fn(ctx, name, nullptr, directory, destination, capacity, outLength, startOffset,
                  outFirstLine, outSandboxed, data);
    }
    // This start value makes an empty extension list answer "not found" without calling the hook.
    int rc = kErrFileNotFound;
    // Each step goes over one string and its NUL: from ".m" at offset 0 to offset 3, where the
    // empty entry ends the list.
    for (const char* ext = extensions; *ext != '\0'; ext += std::strlen(ext) + 1) {
        rc = fn(ctx, name, ext, directory, destination, capacity, outLength, startOffset,
                outFirstLine, outSandboxed, data);
        // Success and real errors both end the search; only "not found" moves on to the next
        // extension.
        if (rc != kErrFileNotFound) return rc;
    }
    return rc;
}

// The first "+convertcharset" record, or null.
const BuiltinRecord* findConvertHook(EngineContext* ctx) {
    // The tables are searched in list order and a single record is used. Unlike read hooks,
    // conversion hooks are not chained.
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& entry = ctx->tableList[t];
        for (int64_t i = 0; i < entry.recordCount; ++i) {
            const BuiltinRecord& r = entry.table[i];
            // The comparison is bounded by the size of the name field, so a name filling the field
            // without a NUL is not read past its end.
            if (r.function != nullptr && std::strncmp(r.name, kConvertHook, sizeof(r.name)) == 0) {
                return &r;
            }
        }
    }
    return nullptr;
}

int raiseWithName(EngineContext* ctx, int code, const char* name, int64_t nameLength) {
    return raiseErrorDetailed(ctx, code, -1, 0, nameLength, name);
}

// Writes "\n_pragma line K\n" into out (room for 40 bytes); its length.
int64_t formatLinePragma(int64_t line, char* out) {
    if (line < 0) line = 0;
    // The fixed part takes 15 bytes, the largest number 19 and the NUL one, 35 in all. The text is
    // therefore never cut and n is the length really written.
    const int n = std::snprintf(out, 40, "\n_pragma line %lld\n", static_cast<long long>(line));
    return n < 0 ? 0 : int64_t(n);
}

// Settings that hold for a whole tree of includes. They are handed down unchanged, so an included
// file is looked up with the same extensions, hook kind, directory and conversion as the file that
// names it.
struct ReadRequest {
    const char* extensions;
    uint8_t library;
    const char* directory;
    uint8_t convert;
};

// Declared ahead because reading and include expansion call each other, once per level of nesting.
int readPrepared(EngineContext* ctx, const char* name, int64_t nameLength, const ReadRequest& req,
                 int64_t includeDepth, uint8_t quiet, char* destination, int64_t capacity,
                 int64_t* outLength, int64_t startOffset, int64_t* outFirstLine,
                 uint8_t* outSandboxed);

// Expands the include directives of text (length bytes in a buffer of
// capacity bytes) with depth levels left. firstLine is the line of the
// text's first byte in the including file's numbering, so that the line
// numbers after an included text can be restored.
int expandIncludes(EngineContext* ctx, const char* hostName, int64_t hostNameLength,
                   const ReadRequest& req, int64_t depth, char* text, int64_t capacity,
                   int64_t* inOutLength, int64_t firstLine, uint8_t* outSandboxed) {
    int64_t length = *inOutLength;
    // A negative position makes findIncludeDirective start at the first byte; later rounds pass
    // the place to go on from.
    int64_t position = -1;
    // Lines of the original text: `line` is the line of the byte at
    // lineFrom, which lies in text that came from the including file.
    int64_t lineFrom = 0;
    int64_t line = firstLine;
    for (;;) {
        int64_t directiveLength = 0;
        uint8_t ifExists = 0;
        int64_t nameStart = 0;
        int64_t nameLength = 0;
        int rc = findIncludeDirective(text, length, &position, &directiveLength, &ifExists,
                                      &nameStart, &nameLength);
        if (rc != 0) return raiseWithName(ctx, rc, hostName, hostNameLength);
        if (position < 0) break;
        // Tested only once a directive is found, so a text without includes is accepted at depth
        // 0. It also keeps the depth passed down from becoming negative, which would switch
        // expansion off.
        if (depth <= 0) return raiseWithName(ctx, kErrIncludeDepth, hostName, hostNameLength);

        const int64_t restStart = position + directiveLength;
        const int64_t restLength = length - restStart;
        const int64_t nextLine = line + countLineEnds(text, lineFrom, restStart);

        // The included text is read behind the including one.
        const int64_t includedAt = length + kIncludeSlack;
        // Reading into the free tail leaves the including text intact until the read has succeeded
        // and the sizes are known.
        if (includedAt >= capacity) return kErrDataOverflow;
        char includedName[kHookFileNameMax + 1];
        const int64_t includedNameLength =
            copyHookName(text + nameStart, nameLength, req.extensions, includedName);
        int64_t includedLength = 0;
        int64_t includedFirstLine = 1;
        uint8_t sandboxed = 0;
        // The nested read expands its own includes inside the remaining tail, so deeper levels
        // have less room. ifExists serves as the quiet flag, and the sandbox flag is asked for
        // only until one text has set it.
        rc = readPrepared(ctx, includedName, includedNameLength, req, depth - 1, ifExists,
                          text + includedAt, capacity - includedAt, &includedLength, 0,
                          &includedFirstLine, (outSandboxed && !*outSandboxed) ? &sandboxed : nullptr);
        if (rc != 0) {
            // A missing optional file counts as an empty text. Other failures, such as overflow or
            // bad syntax, still end the expansion.
            if (!(ifExists && (rc == kErrSrcNotFound || rc == kErrLibNotFound ||
                               rc == kErrFileNotFound))) {
                return rc;
            }
            includedLength = 0;
        }
        // A hook's negative length comes through readPrepared as success and is treated here as an
        // empty text.
        if (includedLength < 0) includedLength = 0;
        if (sandboxed && outSandboxed) *outSandboxed = 1;

        char restore[40];
        const int64_t restoreLength = formatLinePragma(nextLine - 1, restore);
        const int64_t newLength =
            position + kIncludeStartLength + includedLength + restoreLength + restLength;
        // The rest of the text waits at the end of the buffer, behind the
        // included text, while the texts are put in place.
        if (includedAt + includedLength + restLength > capacity || newLength > capacity) {
            return kErrDataOverflow;
        }
        const int64_t parkedAt = capacity - restLength;
        if (restLength > 0) std::memmove(text + parkedAt, text + restStart, size_t(restLength));
        // The rest has to be parked before this copy: "include a" has only 9 bytes, so the 16
        // written here run over what followed it.
        std::memcpy(text + position, kIncludeStart, size_t(kIncludeStartLength));
        if (includedLength > 0) {
            // The text moves towards the start by less than its own length in many cases, so
            // source and target may overlap and memmove is needed.
            std::memmove(text + position + kIncludeStartLength, text + includedAt,
                         size_t(includedLength));
        }
        const int64_t restoreAt = position + kIncludeStartLength + includedLength;
        std::memcpy(text + restoreAt, restore, size_t(restoreLength));
        const int64_t newRestStart = restoreAt + restoreLength;
        if (restLength > 0) std::memmove(text + newRestStart, text + parkedAt, size_t(restLength));
        length = newLength;
        lineFrom = newRestStart;
        // The search also goes on behind the included text, whose own includes were already
        // expanded by the nested read.
        line = nextLine;
        // Go on after the restoring pragma (a statement of its own).
        position = restoreAt + 1;
    }
    *inOutLength = length;
    return 0;
}

// Finds the text through the hooks and prepares it in place. Conversion comes before include
// expansion, so each file is converted by its own charset directive before it is joined to
// another. A negative includeDepth leaves out the added line end and the includes, but not the
// byte-order mark and charset steps.
int readPrepared(EngineContext* ctx, const char* name, int64_t nameLength, const ReadRequest& req,
                 int64_t includeDepth, uint8_t quiet, char* destination, int64_t capacity,
                 int64_t* outLength, int64_t startOffset, int64_t* outFirstLine,
                 uint8_t* outSandboxed) {
    char hookName[kHookFileNameMax + 1];
    const int64_t hookNameLength = copyHookName(name, nameLength, req.extensions, hookName);
    const char* recordName = req.library ? kReadLibHook : kReadFnHook;
    const int notFound = req.library ? kErrLibNotFound : kErrSrcNotFound;
    if (capacity < 0) capacity = 0;

    int64_t length = 0;
    int64_t firstLine = 1;
    int rc = kErrFileNotFound;
    // The inner break leaves one table only; the rc test in this condition ends the search over
    // the tables.
    for (int64_t t = 0; t < ctx->tableCount && rc == kErrFileNotFound; ++t) {
        const RegisteredTable& entry = ctx->tableList[t];
        for (int64_t i = 0; i < entry.recordCount; ++i) {
            const BuiltinRecord& r = entry.table[i];
            if (r.function == nullptr || std::strncmp(r.name, recordName, sizeof(r.name)) != 0) {
                continue;
            }
            // Reset for every record, so that a length left by a hook that found nothing is not
            // taken for the next one's.
            length = 0;
            rc = callReadHook(ctx, r, hookName, req.extensions, req.directory, destination,
                              capacity, &length, startOffset, &firstLine, outSandboxed);
            if (rc != kErrFileNotFound) break;
        }
    }
    if (rc == kErrFileNotFound) {
        // quiet suppresses only the raised error; the caller still gets the code and must test it.
        if (!quiet) raiseWithName(ctx, notFound, hookName, hookNameLength);
        return notFound;
    }
    if (rc != 0) return rc;
    if (outFirstLine) *outFirstLine = firstLine;
    // Without a destination the call only tells whether the source exists and where its lines
    // start, and *outLength stays untouched.
    if (destination == nullptr) return 0;
    *outLength = length;
    if (length < 0) return 0;  // passed on: the caller decides
    if (length > capacity) return kErrDataOverflow;  // a hook that overran its room
    // An empty text counts as not found.
    if (length == 0) {
        if (!quiet) {
            raiseWithName(ctx, notFound, hookName, hookNameLength);
            commitLastError(ctx);
        }
        return notFound;
    }
    // A last line without an end gets an LF, which takes one more byte: a text that fills the
    // buffer exactly overflows here unless it already ends in LF or CR.
    if (includeDepth >= 0 && !isLineEndByte(byteOf(destination, length - 1))) {
        if (length + 1 > capacity) return kErrDataOverflow;
        destination[length++] = '\n';
    }
    if (ctx->bomCallback != nullptr) {
        const int64_t skip = ctx->bomCallback(reinterpret_cast<const uint8_t*>(destination), length);
        // The callback's answer is the number of leading bytes to drop. Zero, negative or too
        // large answers leave the text as it is.
        if (skip > 0 && skip <= length) {
            std::memmove(destination, destination + skip, size_t(length - skip));
            length -= skip;
        }
    }
    if (req.convert) {
        if (const BuiltinRecord* hook = findConvertHook(ctx)) {
            auto fn = reinterpret_cast<ConvertCharsetHookFn>(hook->function);
            const intptr_t data = hook->data != 0 ? hook->data : ctx->defaultHookData;
            // The hook works in place with this as both input and output length, and its result
            // may be longer than the text, hence the range test afterwards.
            int64_t converted = length;
            rc = fn(ctx, destination, capacity, &converted, data);
            if (rc != 0) return rc;
            if (converted < 0 || converted > capacity) return kErrDataOverflow;
            length = converted;
        }
    }
    *outLength = length;
    if (includeDepth < 0) return 0;
    rc = expandIncludes(ctx, hookName, hookNameLength, req, includeDepth, destination, capacity,
                        &length, firstLine, outSandboxed);
    *outLength = length;
    return rc;
}

// ---------------------------------------------------------------------------
// Charset conversion

// Unicode code points of the bytes 0x80 to 0xFF.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
// All 128 upper bytes need an entry here. The Windows-1252 table stops after 32 because from 0xA0
// on the byte equals its code point.
constexpr uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4,
    0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF,
    0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020,
    0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4,
    0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202,
    0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1,
    0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3,
    0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A,
    0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC,
    0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF,
    0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// The same byte depends on kind: 0x80 becomes 0x20AC for Windows-1252 but 0x00C4 for Mac Roman. A
// kind other than Mac Roman is taken as Windows-1252, so callers must sort out the others first.
uint32_t codePointOf(uint8_t byte, int kind) {
    if (byte < 0x80) return byte;
    if (kind == kSourceCharsetMacRoman) return kMacRomanHigh[byte - 0x80];
    if (byte < 0xA0) return kWindows1252High[byte - 0x80];
    return byte;
}

// Three bytes are the maximum because both tables hold 16-bit code points.
int64_t utf8Length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3; }

// Converts a single-byte text to UTF-8 in place, from the end backwards so
// that no byte is overwritten before it is read. The caller checked the room.
int64_t convertSingleByteText(char* text, int64_t length, int kind) {
    // The first pass only measures, because the backward pass must know where the last byte goes.
    int64_t total = 0;
    for (int64_t i = 0; i < length; ++i) total += utf8Length(codePointOf(byteOf(text, i), kind));
    int64_t out = total;
    for (int64_t i = length - 1; i >= 0; --i) {
        const uint32_t cp = codePointOf(byteOf(text, i), kind);
        const int64_t n = utf8Length(cp);
        // Each character needs at least one byte, so out never falls below i and unread input is
        // kept. For "a" and 0xE9 the total is 3: 0xC3 0xA9 go to offsets 1 and 2, then "a" to
        // offset 0.
        out -= n;
        uint8_t* d = reinterpret_cast<uint8_t*>(text + out);
        if (n == 1) {
            d[0] = uint8_t(cp);
        } else if (n == 2) {
            d[0] = uint8_t(0xC0 | (cp >> 6));
            d[1] = uint8_t(0x80 | (cp & 0x3F));
        } else {
            // For 0x20AC the three bytes are 0xE2 0x82 0xAC.
            d[0] = uint8_t(0xE0 | (cp >> 12));
            d[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
            d[2] = uint8_t(0x80 | (cp & 0x3F));
        }
    }
    return total;
}

bool isCharsetNameChar(uint8_t c) {
    // Setting bit 0x20 folds capitals onto small letters, so one range test covers both cases.
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' ||
           c == '_';
}

// Only the text's side is folded to lower case, so candidates must be written in lower case.
// Lengths must agree first, so a prefix does not match.
bool nameIs(const char* name, int64_t length, const char* candidate) {
    const int64_t n = int64_t(std::strlen(candidate));
    if (n != length) return false;
    for (int64_t i = 0; i < n; ++i) {
        uint8_t a = byteOf(name, i);
        if (a >= 'A' && a <= 'Z') a = uint8_t(a | 0x20);
        if (a != uint8_t(candidate[i])) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

BuiltinRecord makeReadSourceHook(uint8_t library, ReadSourceHookFn fn, intptr_t data) {
    // The flag chooses the record name, which is how readPrepared tells library hooks from
    // function hooks. A data of 0 is replaced by the context's default hook data at each call.
    return makeHook(library ? kReadLibHook : kReadFnHook,
                    reinterpret_cast<HookFn>(reinterpret_cast<AnyFn>(fn)), 0, data);
}

// readPrepared casts the pointer back to ConvertCharsetHookFn before calling it, so the two types
// must stay in step.
BuiltinRecord makeConvertCharsetHook(ConvertCharsetHookFn fn, intptr_t data) {
    return makeHook(kConvertHook, reinterpret_cast<HookFn>(reinterpret_cast<AnyFn>(fn)), 0, data);
}

int readSourceText(EngineContext* ctx, const char* name, int64_t nameLength,
                   const char* extensions, uint8_t library, const char* directory,
                   int64_t includeDepth, uint8_t convert, uint8_t quiet, char* destination,
                   int64_t capacity, int64_t* outLength, int64_t startOffset,
                   int64_t* outFirstLine, uint8_t* outSandboxed) {
    int64_t length = 0;
    const ReadRequest req{extensions, library, directory, convert};
    // A local length is passed because readPrepared writes through the pointer unchecked, while
    // callers here may pass a null outLength.
    const int rc = readPrepared(ctx, name, nameLength, req, includeDepth, quiet, destination,
                                capacity, &length, startOffset, outFirstLine, outSandboxed);
    if (outLength) *outLength = destination ? length : 0;
    return rc;
}

int getFunctionSource(EngineContext* ctx, int64_t index, char* buffer, int64_t capacity,
                      int64_t* outLength, int64_t* outFirstLine) {
    const FunctionEntry* entry = getFunctionEntry(ctx, index);
    if (entry == nullptr || !isFunctionKind(*entry)) {
        return raiseErrorDetailed(ctx, kErrUndefFunOrVar, -1, 0, -1, nullptr);
    }
    if (outFirstLine) *outFirstLine = 1;
    if (outLength) *outLength = 0;
    const char* name = nullptr;
    int64_t nameLength = 0;
    if (int rc = getNameText(ctx, entry->kindName, &name, &nameLength)) return rc;
    // The field holds more than the library number, so it is masked before use; 0 is the base
    // library.
    const int64_t library = entry->library & kEntryLibraryMask;

    if (library == 0) {
        // A function of the base library has a file of its own.
        int64_t length = 0;
        int64_t firstLine = 1;
        // Depth -1 and convert 0 return the file without expanding its includes or converting its
        // charset.
        const int rc = readSourceText(ctx, name, nameLength, kFunctionFileExtensions, 0, nullptr,
                                      -1, 0, 0, buffer, capacity, &length, 0, &firstLine, nullptr);
        if (rc != 0) return rc;
        if (length < 0) return kErrSrcNotFound;
        if (outLength) *outLength = length;
        if (outFirstLine) *outFirstLine = firstLine;
        return 0;
    }

    // A function of a library: read the library, cut the text before its
    // header.
    const FunctionEntry* lib = getFunctionEntry(ctx, library);
    if (lib == nullptr || lib->kindName != kEntryLibrary) return kErrSrcNotFound;
    const char* libName = nullptr;
    int64_t libNameLength = 0;
    // In a library's own entry, the library field holds the id of its name, not a library number.
    if (int rc = getNameText(ctx, lib->library, &libName, &libNameLength)) return rc;
    char extensions[kLibraryExtensionMax + 2];
    libraryExtensionList(ctx, extensions);
    const char* directory = getLibraryDirectory(ctx, library);
    int64_t length = 0;
    int64_t firstLine = 1;
    // The whole library, with its includes expanded, is read into the caller's buffer, so capacity
    // must allow for that and not just for the one function.
    int rc = readSourceText(ctx, libName, libNameLength, extensions, 1, directory, kIncludeDepth,
                            1, 0, buffer, capacity, &length, 0, &firstLine, nullptr);
    if (rc != 0) return rc;
    if (length < 0) return kErrSrcNotFound;

    // The names of the entry, compared byte for byte with each header's.
    const char* className = nullptr;
    int64_t classLength = 0;
    // Without a class the length stays 0, which then matches only headers that have no class
    // either.
    if (entry->classId != 0) {
        if (int r = getNameText(ctx, entry->classId, &className, &classLength)) return r;
    }
    int64_t position = -1;
    // Lines are counted in the file's numbering from the start, so that the
    // restoring pragmas after includes (written in that numbering) agree.
    int64_t line = firstLine;
    uint8_t isPrivate = 0;
    uint8_t hidden = 0;
    for (;;) {
        const char* headerName = nullptr;
        int64_t headerNameLength = 0;
        const char* headerClass = nullptr;
        int64_t headerClassLength = 0;
        // position and line carry the scan from one header to the next, so both must be passed
        // back unchanged between calls.
        rc = scanFunctionHeader(ctx, buffer, length, &position, &line, &headerName,
                                &headerNameLength, &headerClass, &headerClassLength, &isPrivate,
                                &hidden, 0, 1);
        if (rc == kErrEof) return kErrSrcNotFound;
        if (rc != 0) return rc;
        // The length test comes first so that memcmp never reads beyond the shorter name.
        const bool sameName = headerNameLength == nameLength &&
                              std::memcmp(headerName, name, size_t(nameLength)) == 0;
        const bool sameClass =
            headerClassLength == classLength &&
            (classLength == 0 || std::memcmp(headerClass, className, size_t(classLength)) == 0);
        if (sameName && sameClass) break;
    }
    // The result runs from the header to the end of the library, so functions defined after the
    // wanted one are included.
    std::memmove(buffer, buffer + position, size_t(length - position));
    if (outLength) *outLength = length - position;
    if (outFirstLine) *outFirstLine = line;
    return 0;
}

// Finds the next include that begins a statement. A negative position starts at the top, otherwise
// the statement at that position is skipped first. Finding none is success with position -1, so
// callers must test both the result and the position.
int findIncludeDirective(const char* text, int64_t length, int64_t* inOutPosition,
                         int64_t* outDirectiveLength, uint8_t* outIfExists,
                         int64_t* outNameStart, int64_t* outNameLength) {
    int64_t p = *inOutPosition;
    if (p < 0) {
        p = 0;
    } else {
        p = skipPlainStatement(text, length, p);
    }
    *inOutPosition = -1;
    for (;;) {
        while (p < length && (isBlankByte(byteOf(text, p)) || isLineEndByte(byteOf(text, p)))) ++p;
        if (p >= length) return 0;
        if (p + 2 < length && text[p] == '.' && text[p + 1] == '.' && text[p + 2] == '.') {
            while (p < length && !isLineEndByte(byteOf(text, p))) ++p;
            // A continuation where a statement should begin hides only its own line; the next line
            // is examined as a new start.
            continue;
        }
        // The match advances a copy, because p must still mark the directive's first byte when the
        // position is reported.
        int64_t q = p;
        uint8_t ifExists = 0;
        if (matchKeyword(text, length, &q, "includeifexists")) {
            ifExists = 1;
        } else if (!matchKeyword(text, length, &q, "include")) {
            p = skipPlainStatement(text, length, p);
            continue;
        }
        // The file name, perhaps on a continued line.
        if (!skipInsideDirective(text, length, &q)) return kErrIncludeSyntax;
        const int64_t nameStart = q;
        while (q < length && isIdentifierChar(byteOf(text, q))) ++q;
        // The name is a bare identifier, so "include = 3" is a syntax error rather than an
        // assignment.
        if (q == nameStart) return kErrIncludeSyntax;
        const int64_t nameEnd = q;
        // Nothing else on its line.
        if (skipInsideDirective(text, length, &q)) return kErrIncludeSyntax;
        while (q < length && (isBlankByte(byteOf(text, q)) || isLineEndByte(byteOf(text, q)))) ++q;
        *inOutPosition = p;
        // The length takes in the line end and blank lines after the name: "include defs\n\nx = 1"
        // gives 14, with the name 4 bytes long at offset 8.
        if (outDirectiveLength) *outDirectiveLength = q - p;
        if (outIfExists) *outIfExists = ifExists;
        if (outNameStart) *outNameStart = nameStart;
        if (outNameLength) *outNameLength = nameEnd - nameStart;
        return 0;
    }
}

bool findCharsetDirective(const char* text, int64_t length, const char** outName,
                          int64_t* outNameLength) {
    if (text == nullptr || length <= 0) return false;
    int64_t p = 0;
    // A UTF-8 byte-order mark is skipped here as well, since the text may be examined before the
    // mark is removed.
    if (length >= 3 && byteOf(text, 0) == 0xEF && byteOf(text, 1) == 0xBB &&
        byteOf(text, 2) == 0xBF) {
        p = 3;
    }
    static constexpr char kKey[] = "charset=";
    constexpr int64_t kKeyLength = 8;
    // Only the first two lines are examined, so a directive further down has no effect.
    for (int line = 0; line < 2 && p < length; ++line) {
        int64_t q = p;
        bool comment = false;
        if (text[q] == '%') {
            comment = true;
            q += 1;
        } else if (q + 1 < length && text[q] == '/' && text[q + 1] == '/') {
            comment = true;
            q += 2;
        }
        if (comment) {
            while (q < length && isBlankByte(byteOf(text, q))) ++q;
            // The key must follow the comment sign and blanks directly, in lower case, with at
            // least one byte after it.
            if (q + kKeyLength < length && std::memcmp(text + q, kKey, size_t(kKeyLength)) == 0) {
                q += kKeyLength;
                int64_t end = q;
                while (end < length && isCharsetNameChar(byteOf(text, end))) ++end;
                // The name points into the text without a NUL and is valid only while the text
                // stays unchanged. It is empty when no name character follows the key.
                if (outName) *outName = text + q;
                if (outNameLength) *outNameLength = end - q;
                return true;
            }
        }
        // Next line: after LF, CR or CR LF.
        while (p < length && !isLineEndByte(byteOf(text, p))) ++p;
        // Stepping onto the LF first makes the next statement pass the CR LF pair as one line end.
        if (p < length && text[p] == '\r' && p + 1 < length && text[p + 1] == '\n') ++p;
        if (p < length) ++p;
    }
    return false;
}

int getSourceCharset(const char* text, int64_t length) {
    const char* name = nullptr;
    int64_t n = 0;
    if (!findCharsetDirective(text, length, &name, &n)) return kSourceCharsetNone;
    if (nameIs(name, n, "ascii") || nameIs(name, n, "usascii") || nameIs(name, n, "utf-8") ||
        nameIs(name, n, "utf8")) {
        return kSourceCharsetUtf8;
    }
    // The Latin-1 names are read as Windows-1252, which agrees from 0xA0 up and has printable
    // characters for most bytes from 0x80 to 0x9F.
    if (nameIs(name, n, "iso-8859-1") || nameIs(name, n, "iso-latin-1")) {
        return kSourceCharsetWindows1252;
    }
    if (nameIs(name, n, "macintosh") || nameIs(name, n, "macosroman")) return kSourceCharsetMacRoman;
    // A directive with an unknown or empty name is kept apart from a missing one, so that the
    // conversion can refuse it.
    return kSourceCharsetUnknown;
}

int convertSourceCharset(EngineContext*, char* text, int64_t capacity, int64_t* inOutLength,
                         intptr_t) {
    const int64_t length = *inOutLength;
    const int kind = getSourceCharset(text, length);
    if (kind == kSourceCharsetNone || kind == kSourceCharsetUtf8) return 0;
    if (kind == kSourceCharsetUnknown) return kErrCharset;
    // Four times the length must fit, which covers the worst growth of three bytes for one. With
    // capacity 1000, 250 bytes pass and 251 do not. Dividing the capacity avoids overflow in a
    // product.
    if (length < 0 || capacity / 4 < length) return kErrDataOverflow;
    *inOutLength = convertSingleByteText(text, length, kind);
    return 0;
}

}  // namespace zem
