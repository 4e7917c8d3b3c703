/*
 * Looks for library files along a list of folders, and holds the builtins that show or set this
 * list, flag a function's code, or run text in a marked frame. The list is one string shared by
 * the process; lookups and the path builtin copy it under gPathLock before working on it.
 * searchLibraryPath builds one candidate name at a time in a Text and offers it to the host's
 * reader, going on only while the answer is kNotFound. The two sandbox builtins leave the list
 * alone and work on the engine's compiled code and call frames.
 */
#include "builtins/io/search_path.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "builtins/io/fd.h"
#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "compiler/run.h"
#include "engine/calls.h"
#include "engine/interp.h"

namespace zem {

namespace {

// The one reader answer that lets the search go on, and the result when no candidate is left.
constexpr int64_t kNotFound = 300;
constexpr int64_t kMaxElement = 254;
constexpr int64_t kMaxFolder = 256;
constexpr int64_t kCandidateSize = 1100;

std::mutex gPathLock;
// Setting and appending both leave a ';' and a NUL at the end, within the capacity. A lone ';' is
// one empty element, for which the bare file name is tried.
char gPath[kSearchPathCapacity] = ";";
std::atomic<char> gSeparator{'/'};

// Appends bytes while they fit (one byte stays free for the NUL).
struct Text {
    char* buffer;
    int64_t capacity;
    int64_t length = 0;
    // Set once a byte found no room. The buffer then holds only the beginning of the wanted text,
    // so callers check this before using it as a name or path.
    bool cut = false;
    void put(const char* s, int64_t n) {
        for (int64_t i = 0; i < n; ++i) {
            if (length + 1 >= capacity) {
                cut = true;
                break;
            }
            buffer[length++] = s[i];
        }
        buffer[length] = '\0';
    }
    void put(const char* s) { put(s, int64_t(std::strlen(s))); }
    void put(char c) { put(&c, 1); }
    bool endsWith(char c) const { return length > 0 && buffer[length - 1] == c; }
};

// A null or empty extension adds no dot either.
void appendFileName(Text& t, const char* name, const char* extension) {
    t.put(name);
    if (extension != nullptr && extension[0] != '\0') {
        t.put('.');
        t.put(extension);
    }
}

// Two or more ASCII letters followed by ':'.
bool isUrl(const char* s) {
    int64_t n = 0;
    while ((s[n] >= 'a' && s[n] <= 'z') || (s[n] >= 'A' && s[n] <= 'Z')) ++n;
    // Asking for two letters keeps a drive such as C: a file name, while http: is a URL.
    return n >= 2 && s[n] == ':';
}

// Offers one name to the reader, which gets the destination buffer. The two outputs are written
// only on success, and outSandboxed is then 1 for a URL and 0 for a file name.
int tryCandidate(const char* candidate, HostFileReader reader, char* destination,
                 int64_t capacity, int64_t* outLength, int64_t startOffset,
                 uint8_t* outSandboxed) {
    const uint8_t url = isUrl(candidate) ? 1 : 0;
    int64_t length = 0;
    // Not found goes on with the next candidate; a text too long for the
    // buffer (3) or a stopped download (501) ends the search with that code.
    if (const int rc = reader(candidate, url, destination, capacity, &length, startOffset)) {
        return rc;
    }
    if (outLength) *outLength = length;
    if (outSandboxed) *outSandboxed = url;
    return 0;
}

// The low bytes of a char array's characters.
int charArgument(EngineContext* ctx, int64_t depth, const uint16_t** outChars, int64_t* outLength) {
    if (!isChar(ctx, depth)) return kErrWrongType;
    uint16_t* chars = nullptr;
    if (int rc = getWideString(ctx, depth, &chars, outLength)) return rc;
    *outChars = chars;
    return 0;
}

void appendChars(Text& t, const uint16_t* chars, int64_t n) {
    for (int64_t i = 0; i < n; ++i) t.put(char(chars[i] & 0xFF));
}

}  // namespace

const char* getSearchPath() { return gPath; }

int setSearchPath(const char* text, int64_t length) {
    if (length < 0) length = int64_t(std::strlen(text));
    // Two bytes are kept back, one for the ';' that may be added and one for the NUL.
    if (length > kSearchPathCapacity - 2) return kErrObjTooLarge;
    std::lock_guard<std::mutex> lock(gPathLock);
    std::memcpy(gPath, text, size_t(length));
    // The test for 0 comes first so that nothing before the buffer is read; an empty text becomes
    // a lone ';'.
    if (length == 0 || gPath[length - 1] != ';') gPath[length++] = ';';
    gPath[length] = '\0';
    return 0;
}

int appendSearchPath(const char* text, int64_t length) {
    if (length < 0) length = int64_t(std::strlen(text));
    std::lock_guard<std::mutex> lock(gPathLock);
    const int64_t used = int64_t(std::strlen(gPath));
    int64_t start = used;
    // The single empty element of a fresh path is replaced.
    if (used == 1 && gPath[0] == ';') start = 0;
    const bool needEnd = length == 0 || text[length - 1] != ';';
    // Tested before the copy, so a refusal leaves the path as it was. With b appended, a; becomes
    // a;b; and a fresh ; becomes b;.
    if (start + length + (needEnd ? 1 : 0) > kSearchPathCapacity - 1) return kErrObjTooLarge;
    std::memcpy(gPath + start, text, size_t(length));
    int64_t end = start + length;
    if (needEnd) gPath[end++] = ';';
    gPath[end] = '\0';
    return 0;
}

char getPathSeparator() { return gSeparator.load(); }
void setPathSeparator(char separator) { gSeparator.store(separator); }

// The folder of the referencing file is tried before the elements of the path, in their order.
// Success and errors other than kNotFound both end the search at once.
int searchLibraryPath(const char* name, const char* extension, const char* referencingPath,
                      HostFileReader reader, char* destination, int64_t capacity,
                      int64_t* outLength, int64_t startOffset, uint8_t* outSandboxed) {
    if (reader == nullptr || name == nullptr) return kNotFound;
    if (outLength) *outLength = 0;
    const char separator = getPathSeparator();
    char candidate[kCandidateSize];

    if (referencingPath != nullptr) {
        Text t{candidate, kCandidateSize};
        // Only the folder part is used: with '/' as separator, lib/a.m and the name foo with
        // extension m give lib/foo.m. A reference without a separator gives the bare file name.
        const char* last = std::strrchr(referencingPath, separator);
        if (last != nullptr) {
            int64_t n = last - referencingPath;
            if (n > kMaxFolder) n = kMaxFolder;
            t.put(referencingPath, n);
        }
        if (t.length > 0 && !t.endsWith(separator)) t.put(separator);
        appendFileName(t, name, extension);
        // A shortened name could match a different file, so it is not offered.
        if (!t.cut) {
            const int rc = tryCandidate(candidate, reader, destination, capacity, outLength,
                                        startOffset, outSandboxed);
            if (rc != kNotFound) return rc;
        }
    }

    char path[kSearchPathCapacity];
    {
        // Working on a copy lets the reader run without the lock, and a change by another thread
        // does not disturb a search under way.
        std::lock_guard<std::mutex> lock(gPathLock);
        std::memcpy(path, gPath, sizeof path);
    }
    int64_t at = 0;
    while (path[at] != '\0') {
        int64_t end = at;
        while (path[end] != '\0' && path[end] != ';') ++end;
        // An element longer than the limit is cut there; its rest is skipped.
        const int64_t elementLength = end - at > kMaxElement ? kMaxElement : end - at;
        const char* element = path + at;
        // Moved on before the element is used, so that the continue for a cut candidate still
        // reaches the next element. Without a ';' it stops on the NUL, which ends the loop.
        at = path[end] == ';' ? end + 1 : end;

        Text t{candidate, kCandidateSize};
        // An element with a placeholder is a template for the whole name: lib/%b/x%s with foo and
        // m gives lib/foo/x.m, and nothing is added behind it.
        bool pattern = false;
        for (int64_t i = 0; i < elementLength; ++i) {
            const char c = element[i];
            if (c != '%' || i + 1 >= elementLength) {
                t.put(c);
                continue;
            }
            const char p = element[i + 1];
            if (p == 'f') {
                appendFileName(t, name, extension);
            } else if (p == 'b') {
                t.put(name);
            } else if (p == 's') {
                if (extension != nullptr && extension[0] != '\0') {
                    t.put('.');
                    t.put(extension);
                }
            } else if (p == '%') {
                t.put('%');
            } else {
                t.put('%');
                // Only the % is put here; the next round copies the unknown letter as plain text,
                // and the element can still count as a folder.
                continue;
            }
            pattern = true;
            ++i;
        }
        if (!pattern) {
            // A plain element is a folder: lib gives lib/foo.m, and lib/ gets no second separator.
            // An empty element adds none, so the name does not turn into one at the root.
            if (t.length > 0 && !t.endsWith(separator)) t.put(separator);
            appendFileName(t, name, extension);
        }
        if (t.cut) continue;
        const int rc = tryCandidate(candidate, reader, destination, capacity, outLength,
                                    startOffset, outSandboxed);
        if (rc != kNotFound) return rc;
    }
    return kNotFound;
}

// Lists the path when called with neither arguments nor outputs. One argument replaces it, two are
// joined in order with a ';' between them, and an output receives the resulting text. A negative
// nargout makes it push a void value instead.
int pathBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin < 0 || nargin > 2) return kErrTooManyArgin;
    if (nargin == 0 && nargout <= 0) {
        char path[kSearchPathCapacity];
        {
            std::lock_guard<std::mutex> lock(gPathLock);
            std::memcpy(path, gPath, sizeof path);
        }
        // Switched on for the many small writes of the listing, and off again after the loop; a
        // return added in between would have to do the same.
        setFdBuffering(ctx, kFdStdout, 1);
        int64_t at = 0;
        while (path[at] != '\0') {
            int64_t end = at;
            while (path[end] != '\0' && path[end] != ';') ++end;
            // An empty element still gets its newline and shows as a blank line.
            if (end > at) writeToFd(ctx, kFdStdout, path + at, end - at);
            writeNewlineToFd(ctx, kFdStdout);
            if (path[end] == '\0') break;
            at = end + 1;
        }
        setFdBuffering(ctx, kFdStdout, 0);
        return nargout < 0 ? pushVoid(ctx) : 0;
    }
    if (nargin >= 1) {
        char next[kSearchPathCapacity];
        Text t{next, kSearchPathCapacity};
        const uint16_t* chars = nullptr;
        int64_t n = 0;
        if (int rc = charArgument(ctx, nargin - 1, &chars, &n)) return rc;
        // With this bound the first argument and its ';' always fit, so only a second argument can
        // set cut.
        if (n > kSearchPathCapacity - 2) return kErrObjTooLarge;
        appendChars(t, chars, n);
        if (!t.endsWith(';')) t.put(';');
        if (nargin == 2) {
            if (int rc = charArgument(ctx, 0, &chars, &n)) return rc;
            appendChars(t, chars, n);
            if (!t.cut && !t.endsWith(';')) t.put(';');
            // The whole text must fit; otherwise the path stays as it was.
            if (t.cut) return kErrObjTooLarge;
        }
        // The arguments are dropped only after the new path has been accepted, so on an error they
        // are still on the stack.
        if (int rc = setSearchPath(next, t.length)) return rc;
        dropValues(ctx, 0, nargin);
        if (nargout <= 0) return nargout < 0 ? pushVoid(ctx) : 0;
    }
    // Worker threads may set the path meanwhile: the text is copied under
    // the lock.
    char current[kSearchPathCapacity];
    {
        std::lock_guard<std::mutex> lock(gPathLock);
        std::memcpy(current, gPath, sizeof current);
    }
    return pushCString(ctx, -1, current);
}

int sandboxtrustBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    (void)nargout;
    if (nargin != 1) return nargin > 1 ? kErrTooManyArgin : kErrTooFewArgin;
    const Word* frame = currentFrame(ctx);
    // A name given as text is looked up from the caller's library, or from 0 without one; a
    // function reference replaces this with its own library below.
    int64_t library = frame && frame[kFrameLibraryContext] > 0 ? frame[kFrameLibraryContext] : 0;
    char name[kMaxNameLength + 1];
    int64_t length = 0;
    const Word* d = descriptorAt(ctx, 0);
    if ((d[0] & kFlagTyped) && d[2] == kKindFunctionRef) {
        const char* text = nullptr;
        int64_t refLibrary = 0;
        if (int rc = getFunctionReference(ctx, 0, &text, &length, &refLibrary)) return rc;
        if (length > kMaxNameLength) length = kMaxNameLength;
        std::memcpy(name, text, size_t(length));
        library = refLibrary;
    } else if (isChar(ctx, 0)) {
        uint16_t* chars = nullptr;
        int64_t n = 0;
        if (int rc = getWideString(ctx, 0, &chars, &n)) return rc;
        // The leading identifier only.
        while (length < n && length < kMaxNameLength) {
            const uint16_t c = chars[length];
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '_';
            if (!ok) break;
            name[length++] = char(c);
        }
    } else {
        return kErrWrongType47;
    }
    name[length] = '\0';
    // A text that does not start with an identifier character leaves length 0 and is refused like
    // an unknown name; f(x) is looked up as f.
    if (length == 0 || findName(ctx, name, length) == 0) return kErrUndefFun;
    const int64_t index = findFunctionByQualifiedName(ctx, name, length, library);
    if (index < 0) return kErrUndefFun;
    // The name and the index are held in locals, so the argument can go before the compiler uses
    // the stack.
    popValue(ctx);
    FunctionEntry* entry = getFunctionEntry(ctx, index);
    if (entry == nullptr) return kErrUndefFun;
    // The flag lives in the header of the compiled code, so a function without code is compiled
    // first. The entry is then fetched again to get its new code offset.
    if (entry->code < 1) {
        if (int rc = compileFunctionEntry(ctx, index, nullptr, 0, 0, 0)) return rc;
        entry = getFunctionEntry(ctx, index);
        if (entry == nullptr || entry->code < 1) return kErrUndefFun;
    }
    int16_t* header = reinterpret_cast<int16_t*>(ctx->codeBase + entry->code);
    // The other header bits are kept. The flag belongs to the code and not to this call, so it
    // also holds when other callers reach the same code.
    header[0] = int16_t(header[0] | kCodeTrusted);
    return 0;
}

int sandboxBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin < 1 || nargin > 2) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    if (!isChar(ctx, nargin - 1)) return kErrWrongType;
    if (nargin == 2 && !isStruct(ctx, 0)) return kErrWrongType;
    if (nargout < 0) {
        if (int rc = pushVoid(ctx)) return rc;
        // Places the void value beneath the arguments, so that the text is at depth nargin - 1
        // again and the structure, if given, on top.
        rollValues(ctx, nargin + 1, nargin);
    }
    uint8_t* bytes = nullptr;
    int64_t length = 0;
    if (int rc = encodeCharArg(ctx, nargin - 1, 0, &bytes, &length)) return rc;
    // The text moves to the far end of the free data stack, which is then
    // closed off so that compiling cannot overwrite it.
    const int64_t words = (length + 7) / 8 + 1;
    // The extra word leaves at least eight spare bytes behind the text: 10 bytes take 17 / 8 + 1 =
    // 3 words. The further 16 words are a margin that must also be free.
    if (!dataRoom(ctx, words + 16)) return kErrDataOverflow;
    char* text = reinterpret_cast<char*>(ctx->dataBase + ctx->dataCapacity - words);
    std::memmove(text, bytes, size_t(length));
    // Dropped only after the bytes have been moved away; a structure, if given, is now on top.
    dropValues(ctx, nargin - 1, 1);
    const int64_t savedCapacity = ctx->dataCapacity;
    ctx->dataCapacity -= words;
    // A new frame of the caller's library, returning here; with two
    // arguments the structure on top gives its variables. With an output
    // the text is one expression whose value is the result; without one
    // it runs as statements.
    const Word* caller = currentFrame(ctx);
    const int64_t library =
        caller && caller[kFrameLibraryContext] > 0 ? caller[kFrameLibraryContext] : 0;
    const bool wantsValue = nargout > 0;
    int rc = compileAndRunText(ctx, text, length, wantsValue ? 1 : 0, nargin == 2 ? 1 : 0, 0,
                               library, 1, 0, 1, 1, 1);
    // A text that is not an expression cannot give the value asked for.
    if (wantsValue && rc == kErrUnexpectedStatement) rc = kErrIllegal;
    if (rc == 0) {
        // Done only on success, when the new frame is the current one; after a failure the mark
        // could land on the caller's frame.
        if (Word* frame = currentFrame(ctx)) frame[kFrameSandbox] = kSandboxText;
    }
    // Restored after success and failure alike. A return added since the capacity was lowered
    // would lose these words for good.
    ctx->dataCapacity = savedCapacity;
    return rc;
}

}  // namespace zem
