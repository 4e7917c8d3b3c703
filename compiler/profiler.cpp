// The line profiler and the builtin "profile".

#include "compiler/profiler.h"

#include <cstring>
#include <string>
#include <vector>

#include "builtins/io/fd.h"
#include "builtins/io/numfmt.h"
#include "compiler/debugger.h"
#include "compiler/functions.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "engine/raise.h"

namespace zem {

namespace {

constexpr int64_t kNameLimit = 99;
constexpr int64_t kUnknownSourceLines = 200;
constexpr double kReportThreshold = 1.0;  // percent
const char16_t kDefaultFormat[] = u"%4l%9.3t%6.1p%% %s\n";

// The profiler's own timer state: the clock reference of its last reading.
// Only the application's engine has the builtin, so one state serves.
int64_t gProfileTimer = 0;

double readProfileClock(EngineContext* ctx) {
    if (ctx->clockCallback == nullptr) return 0;
    return ctx->clockCallback(&gProfileTimer, 1, 1, ctx->clockData);
}

// The per-line seconds live in heap words; they are read and written by
// copying, never through a pointer of another type.
double slotValue(EngineContext* ctx, int64_t i) {
    double x = 0;
    std::memcpy(&x, ctx->heapBase + ctx->profile.block + i, sizeof x);
    return x;
}

void setSlot(EngineContext* ctx, int64_t i, double x) {
    std::memcpy(ctx->heapBase + ctx->profile.block + i, &x, sizeof x);
}

void freeProfileBlock(EngineContext* ctx) {
    if (ctx->profile.block > 0) freeVariableBlock(ctx, ctx->profile.block);
    ctx->profile.block = -1;
}

// Copies the function's source into text; false when it cannot be read.
bool copySource(EngineContext* ctx, int64_t function, std::string* text, int64_t* outFirst) {
    const char* source = nullptr;
    int64_t length = 0;
    if (!fetchFunctionSource(ctx, function, &source, &length, outFirst)) return false;
    text->assign(source, size_t(length));
    return true;
}

struct FormatItem {
    int64_t width = -1;
    int64_t precision = -1;
    char16_t letter = 0;
};

void appendNumber(std::string* out, double x, const FormatItem& item, int64_t defaultPrecision) {
    char buffer[400];
    int64_t n = 0;
    const int64_t precision = item.precision >= 0 ? item.precision : defaultPrecision;
    int64_t width = item.width >= 0 ? item.width : 0;
    if (width > 200) width = 200;
    formatDouble(buffer, &n, x, precision > 100 ? 100 : precision, 'f', width, 0, 0, 0, 0, 0, 0,
                 int64_t(sizeof buffer));
    if (n > 0) out->append(buffer, size_t(n));
}

void flushLine(EngineContext* ctx, std::string* out) {
    if (!out->empty()) writeToFd(ctx, 1, out->data(), int64_t(out->size()));
    out->clear();
}

int profileFn(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin == 0) {
        // The running state is what a bare call with one output reports.
        if (nargout == 1) return pushLogicalScalar(ctx, ctx->profile.running);
        return nargout < 0 ? pushVoid(ctx) : 0;
    }
    const int64_t first = nargin - 1;
    if (!isChar(ctx, first)) return kErrWrongType47;
    char command[kNameLimit + 2];
    int64_t length = 0;
    if (int rc = getByteString(ctx, first, command, sizeof command, &length)) return rc;
    auto is = [&](const char* word) {
        return length == int64_t(std::strlen(word)) && std::memcmp(command, word, size_t(length)) == 0;
    };
    int rc = 0;
    if (is("off") || is("on") || is("reset") || is("done")) {
        if (nargin > 1) return kErrTooManyArgin;
        if (is("off")) {
            ctx->profile.running = 0;
        } else if (is("on")) {
            ctx->profile.running = 1;
        } else if (is("reset")) {
            if (ctx->profile.block > 0) {
                for (int64_t i = 0; i < ctx->profile.lineCount; ++i) setSlot(ctx, i, 0);
            }
            ctx->profile.running = 1;
        } else {
            stopProfiling(ctx);
        }
    } else if (is("report")) {
        std::u16string format;
        if (nargin > 1) {
            if (!isChar(ctx, 0)) return kErrWrongType47;
            uint16_t* chars = nullptr;
            int64_t count = 0;
            if (int r = getWideString(ctx, 0, &chars, &count)) return r;
            for (int64_t i = 0; i < count; ++i) format.push_back(char16_t(chars[i]));
        }
        rc = printProfileReport(ctx, reinterpret_cast<const uint16_t*>(format.data()),
                                int64_t(format.size()), kReportThreshold);
    } else if (is("function")) {
        if (nargin < 2) return kErrTooFewArgin;
        char name[kNameLimit + 2];
        int64_t nameLength = 0;
        if (!isChar(ctx, nargin - 2)) return kErrWrongType47;
        if (int r = getByteString(ctx, nargin - 2, name, sizeof name, &nameLength)) return r;
        rc = startProfiling(ctx, name, nameLength);
    } else {
        rc = startProfiling(ctx, command, length);
    }
    if (rc != 0) return rc;
    for (int64_t i = 0; i < nargin; ++i) popValue(ctx);
    return nargout < 0 ? pushVoid(ctx) : 0;
}

}  // namespace

void profileStatementStep(EngineContext* ctx, int64_t line) {
    ProfileState& p = ctx->profile;
    if (p.running == 1 && p.currentSlot >= 0 && p.currentSlot < p.lineCount && p.block > 0) {
        const double elapsed = readProfileClock(ctx);
        setSlot(ctx, p.currentSlot, slotValue(ctx, p.currentSlot) + elapsed);
    } else {
        readProfileClock(ctx);  // restarts the measurement
    }
    // Lines far outside the function give a slot that is never used.
    if (line < INT64_MIN / 2 || line > INT64_MAX / 2 || p.firstLine < INT64_MIN / 2 ||
        p.firstLine > INT64_MAX / 2) {
        p.currentSlot = -1;
    } else {
        p.currentSlot = line - p.firstLine;
    }
}

void stopProfiling(EngineContext* ctx) {
    ctx->profile.function = -1;
    freeProfileBlock(ctx);
}

int countFunctionLines(EngineContext* ctx, int64_t function, int64_t* outFirstLine,
                       int64_t* outCount) {
    if (function < 0) return kErrUndefFunOrVar;
    const char* text = nullptr;
    int64_t length = 0;
    int64_t first = 1;
    if (!fetchFunctionSource(ctx, function, &text, &length, &first)) return kErrSrcNotFound;
    int64_t lines = 0;
    functionExtent(ctx, text, length, false, &lines);
    *outFirstLine = first;
    *outCount = lines;
    return 0;
}

int startProfiling(EngineContext* ctx, const char* name, int64_t nameLength) {
    if (ctx->clockCallback == nullptr || !ctx->lineInfo) return kErrInit;
    ctx->profile.currentSlot = -1;
    if (nameLength > kNameLimit) nameLength = kNameLimit;
    const int64_t function = findFunctionByQualifiedName(ctx, name, nameLength, 0);
    if (function < 0) return kErrUndefFun;
    int64_t first = 1;
    int64_t count = 0;
    if (countFunctionLines(ctx, function, &first, &count) != 0) {
        static const char kMessage[] = "Source code not available.";
        writeToFd(ctx, 2, kMessage, int64_t(sizeof kMessage - 1));
        writeNewlineToFd(ctx, 2);
        first = 1;
        count = kUnknownSourceLines;
    }
    freeProfileBlock(ctx);
    ctx->profile.function = -1;
    if (count > 0) {
        int64_t index = -1;
        if (int rc = allocVariableBlock(ctx, count, 0, &index)) return rc;
        ctx->profile.block = index;
    } else {
        ctx->profile.block = 0;
    }
    ctx->profile.function = function;
    ctx->profile.firstLine = first;
    ctx->profile.lineCount = count;
    ctx->profile.running = 1;
    if (ctx->profile.block > 0) {
        for (int64_t i = 0; i < count; ++i) setSlot(ctx, i, 0);
    }
    return 0;
}

int printProfileReport(EngineContext* ctx, const uint16_t* format, int64_t formatLength,
                       double threshold) {
    static const char kNoData[] = "No profile data is available.";
    if (ctx->profile.block <= 0 || ctx->profile.function < 0) {
        writeToFd(ctx, 1, kNoData, int64_t(sizeof kNoData - 1));
        writeNewlineToFd(ctx, 1);
        return 0;
    }
    std::u16string fmt;
    if (format == nullptr || formatLength <= 0) {
        fmt = kDefaultFormat;
    } else {
        fmt.assign(reinterpret_cast<const char16_t*>(format), size_t(formatLength));
    }
    std::string source;
    int64_t sourceFirst = 1;
    const bool haveSource = copySource(ctx, ctx->profile.function, &source, &sourceFirst);
    // The slots are copied: writing may not move the heap, but a copy keeps
    // the loop independent of it.
    const int64_t count = ctx->profile.lineCount;
    std::vector<double> times(static_cast<size_t>(count), 0.0);
    for (int64_t i = 0; i < count; ++i) times[size_t(i)] = slotValue(ctx, i);
    auto slot = [&](int64_t i) { return times[size_t(i)]; };
    int64_t n = count;
    if (!haveSource) {
        while (n > 1 && slot(n - 1) == 0) --n;
    }
    double total = 0;
    for (int64_t i = 0; i < n; ++i) total += slot(i);

    setFdBuffering(ctx, 1, 1);
    size_t sourcePosition = 0;
    std::string out;
    const int64_t firstLine = ctx->profile.firstLine;
    for (int64_t i = 0; i < n; ++i) {
        bool blankPercent = false;  // the next "%%" prints a blank
        const double time = slot(i);
        size_t k = 0;
        while (k < fmt.size()) {
            const char16_t c = fmt[k];
            if (c == u'\n') {
                flushLine(ctx, &out);
                writeNewlineToFd(ctx, 1);
                ++k;
                continue;
            }
            if (c != u'%') {
                if (c != u' ' && c != u'\t') blankPercent = false;
                if (c < 0x80) {
                    out.push_back(char(c));
                } else if (ctx->encodeCallback != nullptr) {
                    uint16_t unit = uint16_t(c);
                    uint8_t bytes[8];
                    int64_t used = 0;
                    ctx->encodeCallback(&unit, 1, bytes, &used, int64_t(sizeof bytes));
                    if (used > 0 && used <= int64_t(sizeof bytes)) {
                        out.append(reinterpret_cast<char*>(bytes), size_t(used));
                    }
                } else {
                    out.push_back(char(c & 0xFF));
                }
                ++k;
                continue;
            }
            ++k;
            if (k >= fmt.size()) {
                out.push_back('%');
                break;
            }
            FormatItem item;
            auto digits = [&](int64_t* value) {
                *value = 0;
                bool any = false;
                while (k < fmt.size() && fmt[k] >= u'0' && fmt[k] <= u'9') {
                    if (*value < 10000) *value = *value * 10 + (fmt[k] - u'0');
                    ++k;
                    any = true;
                }
                return any;
            };
            int64_t value = 0;
            if (digits(&value)) item.width = value;
            if (k < fmt.size() && fmt[k] == u'.') {
                ++k;
                digits(&value);
                item.precision = value;
            }
            if (k >= fmt.size()) break;
            item.letter = fmt[k++];
            switch (item.letter) {
            case u'l':
                appendNumber(&out, double(firstLine + i), item, 0);
                blankPercent = false;
                break;
            case u't':
                appendNumber(&out, time, item, 3);
                blankPercent = false;
                break;
            case u'p':
                if (time / total > threshold / 100) {
                    appendNumber(&out, 100 * time / total, item, 1);
                    blankPercent = false;
                } else {
                    out.append(size_t(item.width > 0 ? (item.width > 200 ? 200 : item.width) : 0), ' ');
                    blankPercent = true;
                }
                break;
            case u's':
                if (haveSource && sourcePosition < source.size()) {
                    size_t end = sourcePosition;
                    while (end < source.size() && source[end] != '\r' && source[end] != '\n') ++end;
                    size_t take = end - sourcePosition;
                    if (item.precision >= 0 && size_t(item.precision) < take) take = size_t(item.precision);
                    out.append(source, sourcePosition, take);
                    sourcePosition = end;
                    if (sourcePosition < source.size()) {
                        const char t = source[sourcePosition];
                        ++sourcePosition;
                        if (sourcePosition < source.size() &&
                            (source[sourcePosition] == '\r' || source[sourcePosition] == '\n') &&
                            source[sourcePosition] != t) {
                            ++sourcePosition;
                        }
                    }
                }
                blankPercent = false;
                break;
            case u'%':
                out.push_back(blankPercent ? ' ' : '%');
                blankPercent = false;
                break;
            default:
                blankPercent = false;
                break;
            }
        }
        flushLine(ctx, &out);
        if (haveSource && sourcePosition >= source.size()) break;
    }
    writeNewlineToFd(ctx, 1);
    setFdBuffering(ctx, 1, 0);
    return 0;
}

const BuiltinRecord* profileBuiltinTable() {
    static const BuiltinRecord table[] = {
        makeMarker("@profile"),
        makeBuiltin("profile", profileFn, 0, 0, 2, 0, 1),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
