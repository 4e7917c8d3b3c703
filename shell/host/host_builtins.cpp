/*
 * Supplies the engine with a table of builtins that reach outside it: the clock, the end of the
 * program, file choices and text windows. hostBuiltinTable fills one static array, and the engine
 * then calls the routines through its rows. Both clock routines read through gTimeSource, quit
 * sets a flag on the host and then tells an optional handler, and getfile and putfile share
 * fileDialog. That routine prefers an installed dialog handler and otherwise asks through the
 * prompt callback in the host's memory. The time source and the handlers are process-wide
 * variables, so a change through a setter applies to every engine.
 */
#include "shell/host/host_builtins.h"

#include <cstdio>
#include <cstring>

#include "engine/errors.h"
#include "ov/ov_memory.h"
#include "shell/host/host.h"
#include "shell/host/text_output_windows.h"

namespace orv {

namespace {

bool readSystemTime(HostTimeReading* out) {
    timespec now {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    return breakDownTime(now, out);
}

// Never null, because setHostTimeSource turns null into the default; the clock routines therefore
// call it without a check.
HostTimeSource gTimeSource = readSystemTime;
FileDialogHandler gFileDialog = nullptr;
intptr_t gFileDialogData = 0;
QuitHandler gQuit = nullptr;
intptr_t gQuitData = 0;

// A negative nargout gets a void value pushed; with zero or more nothing is pushed and 0 reports
// success.
int finishWithoutResult(zem::EngineContext* ctx, int64_t nargout) {
    return nargout < 0 ? zem::pushVoid(ctx) : 0;
}

// clock: [year month day hour minute seconds], every field from the local
// time at the call.
int clockBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 0) return zem::kErrTooManyArgin;
    HostTimeReading now;
    if (!gTimeSource(&now)) return zem::kErrIllegal;
    double* values = nullptr;
    if (int rc = zem::pushNewMatrix(ctx, 1, 6, &values, nullptr)) return rc;
    values[0] = now.year;
    values[1] = now.month;
    values[2] = now.day;
    values[3] = now.hour;
    values[4] = now.minute;
    // The only field with a fraction: 12 seconds and 250000000 nanoseconds give 12.25.
    values[5] = now.seconds;
    return 0;
}

// posixtime: the seconds since 1970-01-01 00:00 UTC.
int posixtimeBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 0) return zem::kErrTooManyArgin;
    HostTimeReading now;
    if (!gTimeSource(&now)) return zem::kErrIllegal;
    // This value comes straight from the system's count of seconds, not from the local fields, so
    // the time zone has no effect on it.
    return zem::pushRealScalar(ctx, now.posixSeconds);
}

// quit: the program ends after the command that runs now (the front end
// looks at the host's flag after each command).
int quitBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    if (nargin != 0) return zem::kErrTooManyArgin;
    Host* host = reinterpret_cast<Host*>(data);
    // Set before the handler runs, so a handler that looks at the host already finds the request.
    // The routine itself returns normally and ends nothing.
    if (host != nullptr) host->quitRequested = true;
    if (gQuit != nullptr) gQuit(gQuitData);
    return finishWithoutResult(ctx, nargout);
}

// A char argument as UTF-8 (an unpaired surrogate as U+FFFD), cut to at
// most size - 1 bytes at a character boundary and NUL-terminated. 46 when
// the value is no char array.
int argumentBytes(zem::EngineContext* ctx, int64_t depth, char* buffer, int64_t size) {
    if (!zem::isChar(ctx, depth)) return zem::kErrWrongType;
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (int rc = zem::getWideString(ctx, depth, &chars, &length)) return rc;
    auto* out = reinterpret_cast<uint8_t*>(buffer);
    int64_t used = 0;
    int64_t i = 0;
    // terminalEncode wants 4 bytes of room; the last few bytes take the
    // characters that still fit one by one.
    while (i < length && size - 1 - used >= 4) {
        const int64_t n = terminalEncode(chars + i, length - i, out, &used, size - 1);
        // No progress would repeat this loop forever, so it stops here.
        if (n <= 0) break;
        i += n;
    }
    while (i < length) {
        uint8_t one[4];
        int64_t oneUsed = 0;
        const int64_t n = terminalEncode(chars + i, length - i, one, &oneUsed, 4);
        // The encoding is made apart and copied only when it fits whole, so no partial sequence
        // reaches the buffer. With 253 of 255 usable bytes taken, a two-byte character is still
        // added, while a three-byte one ends the text at 253.
        if (n <= 0 || used + oneUsed > size - 1) break;
        std::memcpy(out + used, one, size_t(oneUsed));
        used += oneUsed;
        i += n;
    }
    // Both loops keep used at size - 1 or below, so the terminator has its place.
    buffer[used] = '\0';
    return 0;
}

// The file dialogs: the title, then the MIME types (getfile) or the default
// name (putfile). The path is asked through the runtime's prompt callback;
// no callback, the end of the input or an empty answer cancel, which
// answers an empty char array ('').
int fileDialog(zem::EngineContext* ctx, int64_t nargin, Host* host, bool save) {
    if (nargin > 2) return zem::kErrTooManyArgin;
    char title[256] = "";
    char second[1024] = "";
    if (nargin >= 1) {
        // Depth counts from the last argument, which is at 0. The title is therefore at depth 1
        // when two arguments came and at 0 when it is alone.
        if (int rc = argumentBytes(ctx, nargin - 1, title, sizeof title)) return rc;
    }
    if (nargin == 2) {
        if (int rc = argumentBytes(ctx, 0, second, sizeof second)) return rc;
    }
    // Both texts are in local buffers by now, so the arguments can go before the result is pushed.
    zem::dropValues(ctx, 0, nargin);
    if (gFileDialog != nullptr) {
        char filter[kFileFilterSize] = "";
        if (!save) fileDialogFilter(second, filter, sizeof filter);
        // The request points into this function's local buffers; a handler that needs the texts
        // after it returns must copy them.
        FileDialogRequest request;
        request.save = save;
        request.title = title;
        request.filter = filter;
        request.defaultName = save ? second : "";
        std::string path;
        // A cancel drops whatever the handler may have written to path, so the answer is an empty
        // char array.
        if (!gFileDialog(request, &path, gFileDialogData)) path.clear();
        return zem::pushUtf8String(ctx, int64_t(path.size()), path.data());
    }
    char prompt[2048];
    if (save) {
        if (second[0] != '\0') {
            std::snprintf(prompt, sizeof prompt, "File name (suggested: %s):", second);
        } else {
            std::snprintf(prompt, sizeof prompt, "File name:");
        }
    } else {
        char filter[kFileFilterSize];
        fileDialogFilter(second, filter, sizeof filter);
        // For "txt|*.txt|All files|*.*||" the five characters between the first two bars are
        // taken, and the prompt reads "File name (*.txt):". An empty filter has no bar and gives
        // the plain prompt.
        const char* bar = std::strchr(filter, '|');
        if (bar != nullptr) {
            // The patterns of the first pair: "text|*.a;*.b|All files|*.*||".
            const char* end = std::strchr(bar + 1, '|');
            const int n = int(end != nullptr ? end - (bar + 1) : int64_t(std::strlen(bar + 1)));
            std::snprintf(prompt, sizeof prompt, "File name (%.*s):", n, bar + 1);
        } else {
            std::snprintf(prompt, sizeof prompt, "File name:");
        }
    }
    const char* caption = title[0] != '\0' ? title : (save ? "Save As" : "Open");
    char answer[4096];
    answer[0] = '\0';
    OVMemory* memory = host != nullptr ? host->memory : nullptr;
    if (memory != nullptr && memory->inputPrompt != nullptr) {
        const int rc = memory->inputPrompt(prompt, caption, nullptr, answer, int64_t(sizeof answer),
                                           memory->inputPromptData);
        if (rc != 0) answer[0] = '\0';
        // Keeps strlen inside the buffer even when the callback filled it to the last byte.
        answer[sizeof answer - 1] = '\0';
    }
    return zem::pushUtf8String(ctx, int64_t(std::strlen(answer)), answer);
}

int getfileBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    return fileDialog(ctx, nargin, reinterpret_cast<Host*>(data), false);
}

int putfileBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    return fileDialog(ctx, nargin, reinterpret_cast<Host*>(data), true);
}

struct ExtensionRow {
    const char* extension;
    const char* type;
};

// Order matters: fileDialogFilter stops at the first row of a type, so "text/plain" yields "txt"
// and "image/tiff" yields "tiff", never "tif".
const ExtensionRow kExtensions[] = {
    {"txt", "text/plain"},
    {"text", "text/plain"},
    {"c", "text/plain"},
    {"cpp", "text/plain"},
    {"cs", "text/plain"},
    {"h", "text/plain"},
    {"p", "text/plain"},
    {"f", "text/plain"},
    {"f77", "text/plain"},
    {"asm", "text/plain"},
    {"java", "text/plain"},
    {"bas", "text/plain"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"xml", "text/xml"},
    {"css", "text/css"},
    {"ov", "application/x-orvaline"},
    {"ovd", "application/x-orvaline-data"},
    {"ps", "application/postscript"},
    {"eps", "application/postscript"},
    {"epsf", "application/postscript"},
    {"pdf", "application/pdf"},
    {"class", "application/java"},
    {"js", "application/javascript"},
    {"wrl", "model/vrml"},
    {"gif", "image/gif"},
    {"tiff", "image/tiff"},
    {"tif", "image/tiff"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"mdl", "application/x-simulink-mdl"},
};

// hostBuiltinTable fills 13 of these rows, counting markers, hooks and the end row. Its writes are
// not checked against the size, so count again when adding rows.
zem::BuiltinRecord gTable[16];

}  // namespace

// Works in two passes, first from types to a list of extensions, then from the list to the filter.
// "text/html" and "image/gif", split by a line feed, give the list "html/gif" and the filter
// "html/gif|*.html;*.gif|All files|*.*||".
void fileDialogFilter(const char* types, char* filter, int64_t size) {
    if (filter == nullptr || size <= 0) return;
    filter[0] = '\0';
    if (types == nullptr) return;
    // The extensions joined by '/', while the list is shorter than 100.
    char list[128];
    size_t used = 0;
    list[0] = '\0';
    const char* p = types;
    // The limit is tested before each token, so the list can pass it once: 99 characters, a '/'
    // and the longest extension, "class", make 105. The unsigned casts below keep bytes above 127
    // inside a token instead of taking them for separators.
    while (*p != '\0' && used < 100) {
        while (*p != '\0' && static_cast<unsigned char>(*p) < 32) ++p;
        const char* start = p;
        while (*p != '\0' && static_cast<unsigned char>(*p) >= 32) ++p;
        const size_t length = size_t(p - start);
        if (length == 0) continue;
        for (const ExtensionRow& row : kExtensions) {
            // The whole token must match, with case and length; "text/html; charset=utf-8" finds
            // no row.
            if (std::strlen(row.type) != length || std::memcmp(row.type, start, length) != 0) continue;
            const size_t n = std::strlen(row.extension);
            // Counts the '/' and the terminator too. The present extensions never reach this
            // bound; it matters if much longer ones are added.
            if (used + (used > 0 ? 1 : 0) + n + 1 > sizeof list) break;
            if (used > 0) list[used++] = '/';
            std::memcpy(list + used, row.extension, n);
            used += n;
            list[used] = '\0';
            break;
        }
    }
    if (used == 0) return;
    // "list|*.a;*.b|All files|*.*||", cut to the buffer.
    int64_t at = 0;
    auto put = [&](const char* text) {
        // Stops silently one byte before the end, which leaves room for the terminator written
        // last.
        for (; *text != '\0' && at < size - 1; ++text) filter[at++] = *text;
    };
    put(list);
    put("|*.");
    for (size_t i = 0; i < used; ++i) {
        if (list[i] == '/') {
            put(";*.");
        } else {
            const char one[2] = {list[i], '\0'};
            put(one);
        }
    }
    put("|All files|*.*||");
    filter[at] = '\0';
}

bool breakDownTime(const timespec& realtime, HostTimeReading* out) {
    // Nothing is written to out on this or the next failure, so the caller's reading keeps its
    // former values.
    if (out == nullptr || realtime.tv_nsec < 0 || realtime.tv_nsec >= 1000000000) return false;
    tm local {};
    const time_t seconds = realtime.tv_sec;
    if (localtime_r(&seconds, &local) == nullptr) return false;
    const double fraction = double(realtime.tv_nsec) / 1e9;
    out->posixSeconds = double(realtime.tv_sec) + fraction;
    // The tm structure counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    out->year = local.tm_year + 1900;
    out->month = local.tm_mon + 1;
    out->day = local.tm_mday;
    out->hour = local.tm_hour;
    out->minute = local.tm_min;
    out->seconds = double(local.tm_sec) + fraction;
    return true;
}

void setHostTimeSource(HostTimeSource source) {
    gTimeSource = source != nullptr ? source : readSystemTime;
}

void setFileDialogHandler(FileDialogHandler handler, intptr_t data) {
    // Null is allowed and sends fileDialog back to the prompt callback.
    gFileDialog = handler;
    gFileDialogData = data;
}

void setQuitHandler(QuitHandler handler, intptr_t data) {
    gQuit = handler;
    gQuitData = data;
}

const zem::BuiltinRecord* hostBuiltinTable(intptr_t host) {
    int i = 0;
    // A marker names the section of the rows after it, up to the next marker, so moving a row
    // across one changes its section.
    gTable[i++] = zem::makeMarker("@Orvaline");
    gTable[i++] = zem::makeBuiltin("quit", quitBuiltin, host, 0, 0, 0, 0);
    // textoutputopen answers 1000 until a window side is installed
    // (shell/host/text_output_windows.h); its hooks serve only its windows.
    gTable[i++] = zem::makeBuiltin("textoutputopen", textoutputopenBuiltin, 0, 1, 2, 1, 1);
    textOutputHookRecords(gTable + i);
    // Must equal the number of rows textOutputHookRecords writes, or the next row overwrites a
    // hook or leaves a gap.
    i += 3;
    gTable[i++] = zem::makeMarker("@OVdlg");
    gTable[i++] = zem::makeBuiltin("getfile", getfileBuiltin, host, 0, 2, 1, 1);
    gTable[i++] = zem::makeBuiltin("putfile", putfileBuiltin, host, 0, 2, 1, 1);
    // The clocks last: a table registered after this one without a marker
    // of its own stays in "@ZEM", as before.
    gTable[i++] = zem::makeMarker("@ZEM");
    // The data word is 0 because the clock routines use gTimeSource and need no host.
    gTable[i++] = zem::makeBuiltin("clock", clockBuiltin, 0, 0, 0, 1, 1);
    gTable[i++] = zem::makeBuiltin("posixtime", posixtimeBuiltin, 0, 0, 0, 1, 1);
    gTable[i] = zem::tableEnd();
    return gTable;
}

}  // namespace orv
