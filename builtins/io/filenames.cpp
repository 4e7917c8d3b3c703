/*
 * Joins and splits path text, enters or reports the current folder, and lists folders. Arguments
 * lie on the engine's value stack with the last one on top, so argument a (counted from 0) is at
 * depth nargin - 1 - a. The builtins copy text out into vectors or strings before they drop the
 * arguments, and push results from those copies. With no result requested, the current folder and
 * listings are printed through the fd layer instead.
 */
#include "builtins/io/filenames.h"

#include <cstring>
#include <string>
#include <vector>

#include "builtins/io/fd.h"
#include "engine/errors.h"
#include "platform/files.h"
#include "platform/files_text.h"

namespace zem {

namespace {

bool isSeparator(uint16_t c) { return c == '/' || c == '\\'; }

// Answers an empty vector both for empty text and for a value that is not text, so callers test
// isChar first when the difference matters.
std::vector<uint16_t> charsOf(EngineContext* ctx, int64_t depth) {
    uint16_t* chars = nullptr;
    int64_t length = 0;
    std::vector<uint16_t> out;
    if (getWideString(ctx, depth, &chars, &length) == 0 && length > 0) {
        out.resize(size_t(length));
        std::memcpy(out.data(), chars, size_t(length) * 2);
    }
    return out;
}

// Keeps the low 8 bits of each unit, so 0x0141 becomes 0x41. Text that carries one byte per unit
// passes through unchanged.
std::string lowBytes(const std::vector<uint16_t>& chars) {
    std::string s(chars.size(), '\0');
    for (size_t i = 0; i < chars.size(); ++i) s[i] = char(chars[i] & 0xFF);
    return s;
}

int pushChars(EngineContext* ctx, const uint16_t* chars, int64_t n) {
    uint16_t* out = nullptr;
    if (int rc = pushCharRow(ctx, n, &out)) return rc;
    // The copy is skipped for n = 0, where chars may be the null data pointer of an empty vector.
    if (n > 0) std::memcpy(out, chars, size_t(n) * 2);
    return 0;
}

int nameId(EngineContext* ctx, const char* name, int64_t* id) {
    return internName(ctx, name, -1, kMaxNameLength, id);
}

// Appends the value on top as the field name of the struct below it.
int addField(EngineContext* ctx, const char* name) {
    int64_t id = 0;
    if (int rc = nameId(ctx, name, &id)) {
        // The value that was to become the field is removed, as no append will consume it.
        popValue(ctx);
        return rc;
    }
    return appendNamedElement(ctx, id);
}

// Each field is pushed as a value and then attached to the struct below it, so the pushes and
// addField calls must stay in pairs. After the first failure the remaining steps are skipped. A
// folder gets an empty matrix as its size, which tells it from a file of 0 bytes.
int pushEntryStruct(EngineContext* ctx, const platform::DirEntry& e) {
    if (int rc = pushEmptyStruct(ctx)) return rc;
    int rc = pushCString(ctx, int64_t(e.name.size()), e.name.data());
    if (rc == 0) rc = addField(ctx, "name");
    if (rc == 0) rc = pushLogicalScalar(ctx, e.isDirectory ? 1 : 0);
    if (rc == 0) rc = addField(ctx, "isdir");
    if (rc == 0) rc = e.isDirectory ? pushEmptyMatrix(ctx) : pushRealScalar(ctx, double(e.size));
    if (rc == 0) rc = addField(ctx, "size");
    if (rc == 0) rc = pushCString(ctx, 0, "");
    if (rc == 0) rc = addField(ctx, "altname");
    return rc;
}

}  // namespace

int fullfileBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 1) return kErrTooFewArgin;
    std::vector<uint16_t> result;
    // All types are checked before any text is gathered, so a wrong argument is refused with the
    // stack as it was.
    for (int64_t a = 0; a < nargin; ++a) {
        if (!isChar(ctx, nargin - 1 - a)) return kErrWrongType47;
    }
    for (int64_t a = 0; a < nargin; ++a) {
        const std::vector<uint16_t> part = charsOf(ctx, nargin - 1 - a);
        result.insert(result.end(), part.begin(), part.end());
        // A separator is added only after a non-empty part that lacks one and has a successor: "a"
        // and "b" as well as "a/" and "b" give "a/b", while "a" and "" give "a/".
        if (a + 1 < nargin && !part.empty() && !isSeparator(part.back())) result.push_back('/');
    }
    dropValues(ctx, 0, nargin);
    return pushChars(ctx, result.data(), int64_t(result.size()));
}

// Cuts the text at two indexes: c, just after the last separator, and d, the last dot of the name.
// For "a/b.txt" c is 2 and d is 3, giving "a/", "b" and ".txt"; the three pieces joined restore
// the input.
int filepartsBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    if (!isChar(ctx, 0)) return kErrWrongType47;
    if (nargout > 3) return kErrTooManyArgout;
    const std::vector<uint16_t> s = charsOf(ctx, 0);
    const int64_t n = int64_t(s.size());
    int64_t c = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (isSeparator(s[size_t(i)])) c = i + 1;
    }
    int64_t d = n;
    // The scan stops before index c, so a dot that starts the name is no extension: ".rc" keeps d
    // = n and has an empty extension.
    for (int64_t i = n - 1; i > c; --i) {
        if (s[size_t(i)] == '.') {
            d = i;
            break;
        }
    }
    popValue(ctx);
    const int64_t outs = nargout < 1 ? 1 : nargout;
    // Last output first, so that the first ends on top.
    const uint16_t* p = s.data();
    if (outs >= 3) {
        if (int rc = pushChars(ctx, p + d, n - d)) return rc;
    }
    if (outs >= 2) {
        if (int rc = pushChars(ctx, p + c, d - c)) return rc;
    }
    return pushChars(ctx, p, c);
}

int filesepBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 0) return kErrTooManyArgin;
    return pushCString(ctx, 1, "/");
}

int cdBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin > 1) return kErrTooManyArgin;
    if (nargin == 1) {
        if (nargout > 0) return kErrTooManyArgout;
        if (!isChar(ctx, 0)) return kErrWrongType;
        const std::string path = lowBytes(charsOf(ctx, 0));
        // A folder that cannot be entered is an error; the current folder
        // then stays what it was.
        if (!platform::changeDirectory(path)) return kErrOS;
        popValue(ctx);
        return nargout < 0 ? pushVoid(ctx) : 0;
    }
    // Without an argument the folder is returned when a result is requested, otherwise printed as
    // a line.
    std::string cwd;
    if (!platform::currentDirectory(&cwd)) return kErrUnknown;
    if (nargout >= 1) return pushCString(ctx, int64_t(cwd.size()), cwd.data());
    if (int rc = writeToFd(ctx, kFdStdout, cwd.data(), int64_t(cwd.size()))) return rc;
    if (int rc = writeNewlineToFd(ctx, kFdStdout)) return rc;
    return nargout < 0 ? pushVoid(ctx) : 0;
}

int dirBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin > 1) return kErrTooManyArgin;
    std::string pattern = "*";
    if (nargin == 1) {
        if (!isChar(ctx, 0)) return kErrWrongType;
        // The low bytes are UTF-8; the system takes them as they are.
        const std::string bytes = lowBytes(charsOf(ctx, 0));
        if (!bytes.empty()) pattern = platform::wideToUtf8(platform::utf8BytesToWide(bytes.data(), int64_t(bytes.size())));
    }
    std::vector<platform::DirEntry> entries;
    // The default pattern, and equally an argument of "*", is passed on as an empty string.
    if (!platform::listDirectory(pattern == "*" ? std::string() : pattern, &entries)) return kErrOS;
    dropValues(ctx, 0, nargin);
    if (nargout < 1) {
        // Buffering covers the whole listing. The loop leaves by break, not return, so that the
        // call that ends buffering and flushes runs after a failed write too.
        setFdBuffering(ctx, kFdStdout, 1);
        int rc = 0;
        for (const platform::DirEntry& e : entries) {
            rc = writeToFd(ctx, kFdStdout, e.name.data(), int64_t(e.name.size()));
            if (rc == 0) {
                if (e.isDirectory) {
                    rc = writeToFd(ctx, kFdStdout, "/", 1);
                } else {
                    rc = writeToFd(ctx, kFdStdout, " ", 1);
                    if (rc == 0) rc = writeNumberToFd(ctx, kFdStdout, double(e.size));
                }
            }
            if (rc == 0) rc = writeNewlineToFd(ctx, kFdStdout);
            if (rc != 0) break;
        }
        setFdBuffering(ctx, kFdStdout, 0);
        if (rc != 0) return rc;
        return nargout < 0 ? pushVoid(ctx) : 0;
    }
    // The list stays on top while each struct is pushed and absorbed into it; only the finished
    // list is turned into the struct array.
    if (int rc = pushEmptyList(ctx)) return rc;
    for (const platform::DirEntry& e : entries) {
        int rc = pushEntryStruct(ctx, e);
        if (rc == 0) rc = appendToList(ctx);
        if (rc != 0) return rc;
    }
    return listToStructArray(ctx);
}

}  // namespace zem
