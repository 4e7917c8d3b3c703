// The terminal as the host of the OV runtime: headless windows, the prompt
// on standard error, console input of programs and the per-command poll of
// the instances.

#include "shell/ov_host.h"
#include "shell/save_channel.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <cctype>
#include <cstdlib>

#include "figures/plot_memory.h"
#include "compiler/sources.h"
#include "engine/raise.h"
#include "ov/commands.h"
#include "ov/declarations.h"
#include "ov/ovfile.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"
#include "ov/undo_area.h"
#include "ov/instance.h"
#include "ov/instance_records.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/mouse.h"
#include "ov/menus.h"
#include "ov/save.h"
#include "platform/files.h"
#include "platform/replace_file.h"
#include "platform/terminal.h"
#include "shell/export_command.h"
#include "shell/ov_host_hover.h"
#include "shell/ov_menu_walk.h"

namespace orv {

namespace {

// The windows of the process; instances are named by id, never by address.
std::vector<HeadlessWindow> gWindows;
int64_t gNextWindow = 1;
int64_t gWidth = 640;
int64_t gHeight = 480;
bool gInteractive = false;
bool gCaptured = false;  // the last press answered 0: moves and the release go to the figure

HeadlessWindow* windowOf(int64_t instance) {
    for (HeadlessWindow& w : gWindows) {
        if (w.instance == instance) return &w;
    }
    return nullptr;
}

intptr_t createWindow(OVMemory** memory, int64_t instance, intptr_t) {
    HeadlessWindow w;
    w.number = gNextWindow++;
    w.instance = instance;
    char title[32];
    std::snprintf(title, sizeof title, "Figure %lld", static_cast<long long>(w.number));
    w.title = title;
    w.width = gWidth;
    w.height = gHeight;
    gWindows.push_back(w);
    setInstanceRect(memory, instance, 0, double(gWidth), 0, double(gHeight));
    return intptr_t(w.number);
}

int windowRequest(OVMemory** memory, int64_t instance, char letter, double* values,
                  const char* text, intptr_t) {
    HeadlessWindow* w = windowOf(instance);
    if (w == nullptr) return 1;
    switch (letter) {
        case 'S':
            if (values == nullptr || !(values[0] >= 1) || !(values[1] >= 1)) return 1;
            w->width = int64_t(values[0]);
            w->height = int64_t(values[1]);
            setInstanceRect(memory, instance, 0, double(w->width), 0, double(w->height));
            return 0;
        case 's':
            if (values == nullptr) return 1;
            values[0] = double(w->width);
            values[1] = double(w->height);
            return 0;
        case 't':
            if (text != nullptr) w->title = text;
            return 0;
        case 'f':
        case 'u':
            return 0;
        default:
            return 1;
    }
}

// A figure made by a command that ran out of memory: it goes with its
// window, as "::close" closes it.
void discardHeadlessFigure(Host* host, int64_t instance) {
    closeInstance(&host->memory, instance);
    for (size_t k = 0; k < gWindows.size(); ++k) {
        if (gWindows[k].instance == instance) {
            gWindows.erase(gWindows.begin() + long(k));
            break;
        }
    }
}

void statusText(int64_t instance, const char* text, intptr_t) {
    HeadlessWindow* w = windowOf(instance);
    if (w != nullptr) w->status = text != nullptr ? text : "";
}

void progress(uint8_t, double, double, intptr_t) {}

// Asks on standard error and reads the next input line. A message (no
// answer buffer) is confirmed by an empty line or one starting with "y";
// an edit keeps its text for an empty line. The end of the input cancels.
int inputPrompt(const char* prompt, const char* title, const char* initial, char* answer,
                int64_t size, intptr_t) {
    if (title != nullptr && title[0] != '\0') std::fprintf(stderr, "%s\n", title);
    if (prompt != nullptr && prompt[0] != '\0') std::fprintf(stderr, "%s\n", prompt);
    if (answer != nullptr && initial != nullptr) std::fprintf(stderr, "[%s] ", initial);
    std::fflush(stderr);
    std::string line;
    if (!platform::readInputLine("", gInteractive, &line)) return 402;
    if (answer == nullptr) {
        return line.empty() || line[0] == 'y' || line[0] == 'Y' ? 0 : 402;
    }
    if (size <= 0) return 402;
    if (line.empty() && initial != nullptr) line = initial;
    const size_t n = line.size() < size_t(size - 1) ? line.size() : size_t(size - 1);
    if (answer != initial) std::memmove(answer, line.data(), n);
    else std::memcpy(answer, line.data(), n);
    answer[n] = '\0';
    return 0;
}

// The "+write" and "+iocbuffering" hooks of the save channel (below).

}  // namespace

// The save channel of "::save" (shell/save_channel.h).
static SaveChannel gSaveChannel{0x5A5E};

int installOVHost(Host* host, int64_t width, int64_t height, bool interactive) {
    gWidth = width > 0 ? width : 640;
    gHeight = height > 0 ? height : 480;
    gInteractive = interactive;
    OVMemory* m = host->memory;
    m->createWindow = createWindow;
    m->windowRequest = windowRequest;
    m->windowData = 0;
    m->statusText = statusText;
    m->progress = progress;
    m->inputPrompt = inputPrompt;
    m->mouseRateLimit = 0;
    host->discardFigure = discardHeadlessFigure;
    if (int rc = zem::registerBuiltinTable(host->ctx, saveChannelTable(&gSaveChannel), 1)) return rc;
    return zem::registerBuiltinTable(host->ctx, consoleInputTable(), 1);
}

void pollInstances(Host* host) {
    for (int64_t k = 0; k < host->memory->instanceCount; ++k) {
        OVMemory* m = host->memory;
        const int64_t id = instanceRecordId(instanceRecordAt(m, k));
        OVInstance* r = findInstance(m, id);
        if (r == nullptr) continue;
        r->flags &= ~kInstInitialising;
        if (r->flags & kInstRedrawRequested) redrawInstance(&host->memory, id);
        r = findInstance(host->memory, id);
        if (r == nullptr) continue;
        if (r->flags & kInstRefreshTitle) {
            HeadlessWindow* w = windowOf(id);
            if (w != nullptr && getInstanceText(&host->memory, id, 't', false) == 0) {
                char title[256];
                int64_t n = 0;
                if (zem::popByteString(engineOf(host->memory), title, int64_t(sizeof title), &n) == 0 &&
                    n > 0) {
                    w->title.assign(title, size_t(n));
                }
            }
            r = findInstance(host->memory, id);
            if (r != nullptr) r->flags &= ~kInstRefreshTitle;
        }
        // Only a headless window is drawn here. An instance shown in a window
        // of the graphical program keeps its mark: that window's own paint
        // draws it (and lays it out again), which the mark asks for.
        if (r != nullptr && (r->flags & kInstRepaint) && windowOf(id) != nullptr) {
            drawInstance(&host->memory, id, true);
        }
    }
    host->ctx = engineOf(host->memory);
}

const HeadlessWindow* headlessWindowOf(int64_t instance) { return windowOf(instance); }

namespace {

void writeLine(Host* host, std::FILE* stream, const std::string& text) {
    std::fflush(host->out);
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
}

// The key of "::key": a character (UTF-8), an arrow name or "#code".
int64_t parseKey(const std::string& text) {
    if (text == "up") return 0xF700;
    if (text == "down") return 0xF701;
    if (text == "left") return 0xF702;
    if (text == "right") return 0xF703;
    if (text.size() > 1 && text[0] == '#') {
        char* end = nullptr;
        const long long code = std::strtoll(text.c_str() + 1, &end, 10);
        if (end != nullptr && *end == '\0' && code > 0 && code <= 0x10FFFF) return int64_t(code);
        return -1;
    }
    if (text.empty()) return -1;
    return keyTextCodePoint(text.data(), int64_t(text.size()));
}

void printInstance(Host* host, int64_t id) {
    OVMemory* m = host->memory;
    const OVInstance* r = findInstance(m, id);
    char text[200];
    int64_t inUse = 0, current = 0;
    undoLevels(undoBufferOf(m), id, &inUse, &current);
    std::snprintf(text, sizeof text,
                  "instance %lld: kind %lld, flags 0x%x, grid %lldx%lld%s, selection 0x%llx, "
                  "undo level %lld of %lld",
                  static_cast<long long>(id), static_cast<long long>(r->kind), unsigned(r->flags),
                  static_cast<long long>(r->gridRows), static_cast<long long>(r->gridCols),
                  r->freeLayout ? " (free)" : "", static_cast<unsigned long long>(r->selection),
                  static_cast<long long>(current + 1), static_cast<long long>(inUse));
    writeLine(host, host->out, text);
    double* data = nullptr;
    int64_t length = 0;
    if (!findPlotBlock(plotMemoryOf(m), id, &data, &length)) {
        writeLine(host, host->out, "elements: none");
        return;
    }
    // Elements are {kind, id, index, count, payload}.
    std::string kinds = "elements:";
    for (int64_t p = 0; p + 4 <= length;) {
        const int64_t count = int64_t(data[p + 3]);
        std::snprintf(text, sizeof text, " %lld", static_cast<long long>(data[p]));
        kinds += text;
        if (count < 0 || p + 4 + count > length) break;
        p += 4 + count;
    }
    writeLine(host, host->out, kinds);
}

void printHitRecord(Host* host) {
    const HitRecord& h = host->memory->hitRecord;
    char text[400];
    std::snprintf(text, sizeof text,
                  "hit: subplot %lld, flags 0x%llx, id %lld, index %lld, point %lld, x %.6g, y %.6g, "
                  "x0 %.6g, y0 %.6g, x1 %.6g, y1 %.6g",
                  static_cast<long long>(h.subplotIndex), static_cast<unsigned long long>(h.flags),
                  static_cast<long long>(h.elementId), static_cast<long long>(h.elementIndex),
                  static_cast<long long>(h.pointNumber), h.x, h.y, h.x0, h.y0, h.x1, h.y1);
    writeLine(host, host->out, text);
}

// The mouse lines: "press X Y", "drag X Y", "release", "dblclick X Y",
// "selectclick X Y" (a trailing "shift" holds Shift), "mode N", "hit" and
// "pixel N X Y". Answers the mouse operation's result, -1 for a line that
// is not one of them, -2 for bad arguments.
int runMouseLine(Host* host, const std::string& word, int64_t id, const std::string& argument) {
    double x = 0, y = 0;
    bool points = std::sscanf(argument.c_str(), "%lf %lf", &x, &y) == 2;
    const bool shift = argument.find("shift") != std::string::npos;
    OVMemory** memory = &host->memory;
    // "in N X Y": the pixel of the data point (X, Y) of subplot N.
    long long n = 0;
    if (std::sscanf(argument.c_str(), "in %lld %lf %lf", &n, &x, &y) == 3) {
        const OVInstance* r = findInstance(*memory, id);
        if (n < 0 || n >= kMaxSubplots || r == nullptr) return -2;
        const double dx = x, dy = y;
        mapToPixels(r->subplots[n].scale, &dx, &dy, nullptr, 1, &x, &y, nullptr);
        points = true;
    }
    if (word == "mode") {
        long long mode = 0;
        if (std::sscanf(argument.c_str(), "%lld", &mode) != 1 || mode < 1 || mode > 5) return -2;
        setActionMode(*memory, mode);
        return 0;
    }
    if (word == "press") {
        if (!points) return -2;
        const int rc = handleMouseDown(memory, id, x, y, shift);
        gCaptured = rc == 0;
        return rc;
    }
    if (word == "drag") {
        if (!points) return -2;
        if (!gCaptured) return 0;
        const int rc = handleMouseDrag(memory, id, x, y, shift);
        if (rc != 0 && rc != kOvMouseMoveDropped) gCaptured = false;
        return rc;
    }
    if (word == "release") {
        if (!gCaptured) return 0;
        gCaptured = false;
        return handleMouseUp(memory, id, shift);
    }
    if (word == "dblclick") return points ? handleMouseDoubleClick(memory, id, x, y, shift) : -2;
    if (word == "selectclick") return points ? handleSelectClick(memory, id, x, y) : -2;
    if (word == "hit") {
        printHitRecord(host);
        return 0;
    }
    if (word == "pixel") {
        if (std::sscanf(argument.c_str(), "%lld %lf %lf", &n, &x, &y) != 3 || n < 0 || n >= kMaxSubplots)
            return -2;
        const OVInstance* r = findInstance(*memory, id);
        double px = 0, py = 0;
        mapToPixels(r->subplots[n].scale, &x, &y, nullptr, 1, &px, &py, nullptr);
        char text[100];
        std::snprintf(text, sizeof text, "pixel %.10g %.10g", px, py);
        writeLine(host, host->out, text);
        return 0;
    }
    return -1;
}

// Set by a failed save, taken by the caller of the host line.
bool gSaveFailed = false;


// The host-line lists go through the menu walk shared with the graphical
// program (shell/ov_menu_walk.h).
std::vector<ListedEntry> listEntries(Host* host, int64_t id, int64_t type, int64_t cookie,
                                     const char* text, int64_t length) {
    std::vector<ListedEntry> entries = orv::listEntries(&host->memory, id, type, cookie, text, length);
    host->ctx = engineOf(host->memory);
    return entries;
}

std::vector<ListedEntry> listLanguages(Host* host, int64_t id) {
    std::vector<ListedEntry> entries = orv::listLanguages(&host->memory, id);
    host->ctx = engineOf(host->memory);
    return entries;
}

void writeEntries(Host* host, const std::vector<ListedEntry>& entries, const char* checked,
                  bool positions = false) {
    for (const std::string& line : formatEntries(entries, checked, positions)) writeLine(host, host->out, line);
}

// A pasted text: "\n", "\t" and "\\" stand for a line end, a TAB and a
// backslash.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\\' && k + 1 < text.size()) {
            const char c = text[++k];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            out += text[k];
        }
    }
    return out;
}

}  // namespace

int openDocumentFile(Host* host, const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto loadError = [&](int code) {
        std::fflush(host->out);
        if (code != 0) std::fprintf(stderr, "%s\n", errorMessage(host->memory, code));
        std::fprintf(stderr, "Load error for file \"%s\".\n", name.c_str());
        std::fflush(stderr);
        return code != 0 ? code : 300;
    };
    // Only a regular file that the block can hold: a pipe or a device is
    // never opened (nor waited for), and /dev/zero is not read forever.
    std::string text;
    switch (::platform::readRegularFile(path, host->memMax, &text)) {
        case ::platform::WholeFileStatus::Ok: break;
        case ::platform::WholeFileStatus::TooLarge: return loadError(kOvNotEnoughMemForOVFile);
        default: return loadError(300);
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (zem::findCharsetDirective(text.data(), int64_t(text.size()), nullptr, nullptr)) {
        std::string converted = text;
        converted.resize(text.size() * 4 + 4);
        int64_t length = int64_t(text.size());
        if (zem::convertSourceCharset(host->ctx, converted.data(), int64_t(converted.size()), &length, 0) != 0) {
            return loadError(0);
        }
        converted.resize(size_t(length));
        text.swap(converted);
    }
    // The line of an earlier error must not be taken for this file's.
    zem::clearError(host->ctx);
    int64_t id = -1;
    uint8_t dataFile = 0;
    int rc = openOVDocument(&host->memory, &id, name.c_str(), int64_t(name.size()), path.c_str(),
                            text.data(), int64_t(text.size()), &dataFile);
    host->ctx = engineOf(host->memory);
    if (rc != 0) return loadError(rc);
    createWindow(&host->memory, id, 0);
    // Typed lines and host lines address the document opened last.
    host->memory->currentInstance = id;
    // Initialising ends with the first redraw (a script runs there, once).
    // A handler that overflowed meanwhile has grown the block or
    // rearranged its areas: the document is initialised again, as long as
    // the areas change. (A script runs again after that by itself.)
    for (;;) {
        const int64_t changesBefore = ovMemoryRearrangements();
        rc = resetInstance(&host->memory, id);
        if (!isOVOverflowCode(rc) || ovMemoryRearrangements() == changesBefore ||
            isScriptInstance(host->memory, id)) {
            break;
        }
    }
    host->ctx = engineOf(host->memory);
    pollInstances(host);
    if (rc != 0) return loadError(rc);
    return 0;
}

bool runHostLine(Host* host, const std::string& line) {
    if (line.compare(0, 2, "::") != 0 || programWaitsForInput()) return false;
    // The command word, an optional "@id", then the arguments.
    size_t at = 2;
    while (at < line.size() && std::isalpha(static_cast<unsigned char>(line[at]))) ++at;
    const std::string word = line.substr(2, at - 2);
    int64_t id = host->memory->currentInstance;
    if (at < line.size() && line[at] == '@') {
        char* end = nullptr;
        id = std::strtoll(line.c_str() + at + 1, &end, 10);
        at = size_t(end - line.c_str());
    }
    while (at < line.size() && line[at] == ' ') ++at;
    const std::string argument = line.substr(at);
    auto fail = [&](const char* message) {
        writeLine(host, host->err, message);
        return true;
    };
    if (word == "open") {
        // Opens a file as a document, as a FILE argument does.
        if (argument.empty()) return fail("Bad file name");
        openDocumentFile(host, argument);
        return true;
    }
    if (findInstance(host->memory, id) == nullptr) return fail("No instance");
    int rc = 0;
    if (word == "key") {
        const int64_t key = parseKey(argument);
        if (key < 0) return fail("Bad key");
        rc = runKeydownHandler(&host->memory, id, key);
        // A figure window (no OV file) has the built-in keys only.
        if (rc == 10043) rc = runKeyboardShortcut(&host->memory, id, key);
        if (rc == 10042) rc = 0;  // a key without an action
    } else if (word == "undo" || word == "redo") {
        const bool back = word == "undo";
        if (back ? !canUndo(host->memory, id) : !canRedo(host->memory, id)) {
            return fail(back ? "Cannot undo" : "Cannot redo");
        }
        rc = back ? undo(&host->memory, id) : redo(&host->memory, id);
        if (rc == 0) rc = redrawInstance(&host->memory, id);
    } else if (word == "idle") {
        rc = runIdleHandler(&host->memory, id, true);
        if (rc == 10201) rc = 0;
    } else if (word == "reset") {
        rc = resetInstance(&host->memory, id);
    } else if (word == "close") {
        rc = closeInstance(&host->memory, id);
        for (size_t k = 0; k < gWindows.size(); ++k) {
            if (gWindows[k].instance == id) gWindows.erase(gWindows.begin() + long(k));
        }
    } else if (word == "resize") {
        long long w = 0, h = 0;
        if (std::sscanf(argument.c_str(), "%lld %lld", &w, &h) != 2 || w < 1 || h < 1) {
            return fail("Bad size");
        }
        double size[2] = {double(w), double(h)};
        windowRequest(&host->memory, id, 'S', size, nullptr, 0);
    } else if (word == "print") {
        printInstance(host, id);
    } else if (word == "menu" || word == "plot" || word == "language") {
        // Without argument the list with the states; else the pick.
        const bool menu = word == "menu";
        const std::vector<ListedEntry> entries =
            word == "language" ? listLanguages(host, id)
                               : listEntries(host, id, menu ? kEntryMenu : kEntryFigure, 0, nullptr, 0);
        if (argument.empty()) {
            writeEntries(host, entries, word == "language" ? " (current)" : " (checked)");
            return true;
        }
        const ListedEntry* e = pickEntry(entries, argument);
        if (e == nullptr) return fail("No such entry");
        if ((e->state & 1) == 0) return fail("Entry disabled");
        if (menu) {
            rc = runMenuHandler(&host->memory, id, e->position);
        } else if (word == "plot") {
            rc = choosePlot(&host->memory, id, e->position);
        } else {
            rc = setInstanceLanguage(host->memory, id, e->position);
        }
    } else if (word == "paste") {
        // "::paste TEXT" or "::paste #POSITION TEXT"; alone the Paste As list
        // with the positions that pick an entry.
        if (argument.empty()) {
            writeEntries(host, listEntries(host, id, kEntryImportItem, 0, nullptr, 0), " (checked)",
                         true);
            return true;
        }
        std::string text = argument;
        std::string choice;
        if (text[0] == '#') {
            const size_t blank = text.find(' ');
            choice = text.substr(0, blank);
            text = blank == std::string::npos ? std::string() : text.substr(blank + 1);
        }
        text = unescape(text);
        const int64_t length = int64_t(text.size());
        const std::vector<ListedEntry> entries =
            listEntries(host, id, kEntryImportItem, clipboardCookie(text.data(), length), text.data(), length);
        const ListedEntry* e = nullptr;
        if (!choice.empty()) {
            e = pickEntry(entries, choice);
        } else {
            for (const ListedEntry& candidate : entries) {
                if (candidate.state & 1) {
                    e = &candidate;
                    break;
                }
            }
        }
        if (e == nullptr) return fail("No such entry");
        if ((e->state & 1) == 0) return fail("Entry disabled");
        rc = runImportHandler(&host->memory, id, e->position, text.data(), length);
    } else if (word == "copy") {
        // "::copy NAME" writes the exported text; alone the Copy As list.
        const std::vector<ListedEntry> entries = listEntries(host, id, kEntryExport, 0, nullptr, 0);
        if (argument.empty()) {
            writeEntries(host, entries, " (checked)");
            return true;
        }
        const ListedEntry* e = pickEntry(entries, argument);
        if (e == nullptr) return fail("No such entry");
        if ((e->state & 1) == 0) return fail("Entry disabled");
        char* text = nullptr;
        int64_t length = 0;
        rc = runExportHandler(&host->memory, id, e->position, &text, &length);
        // The text lies in free plot memory: written before anything else.
        if (rc == 0 && text != nullptr && length > 0) {
            std::fflush(host->out);
            std::fwrite(text, 1, size_t(length), host->out);
            if (text[length - 1] != '\n') std::fputc('\n', host->out);
            std::fflush(host->out);
        }
    } else if (word == "save") {
        // A name ending in ".ovd" gets the data alone, any other the whole
        // file; both through the save channel.
        if (argument.empty()) return fail("Bad file name");
        const bool dataOnly = argument.size() >= 4 && argument.compare(argument.size() - 4, 4, ".ovd") == 0;
        platform::ReplacingFile file;
        if (!file.open(argument)) {
            gSaveFailed = true;
            return fail("Cannot open file");
        }
        gSaveChannel.file = &file;
        rc = writeOVFile(&host->memory, id, gSaveChannel.fd, !dataOnly);
        gSaveChannel.file = nullptr;
        // A failed save leaves the old file as it was.
        if (rc == 0 && !file.commit()) rc = zem::kErrIoErr;
        if (rc != 0) {
            file.discard();
            gSaveFailed = true;
        }
    } else if (word == "export") {
        // "::export FILE [W H [FONTSIZE]]": EPS for the extension "eps",
        // else PDF; the file is replaced only by a complete export.
        ExportArguments arguments;
        const int parsed = parseExportArguments(argument, &arguments);
        if (parsed == kExportBadFileName) return fail("Bad file name");
        if (parsed != kExportArgumentsOk) return fail("Bad size");
        if (!exportToFile(&host->memory, id, arguments, host->memory->lineEnd, &rc)) {
            gSaveFailed = true;
            writeLine(host, host->err, "Cannot write EPS file");
        }
        host->ctx = engineOf(host->memory);
        // The window is laid out for itself again: drawn through its own
        // device at the poll below, which measures its margins again.
        if (OVInstance* r = findInstance(host->memory, id)) r->flags |= kInstRepaint;
    } else if (word == "dump") {
        // The whole file, or with "data" the data alone, on fd 1.
        if (!argument.empty() && argument != "data") return fail("Bad dump option");
        std::fflush(host->out);
        rc = writeOVFile(&host->memory, id, 1, argument.empty());
    } else {
        int answer = runMouseLine(host, word, id, argument);
        if (answer == -1) answer = runHoverHostLine(host, word, id, argument);
        if (answer == -1) return fail("Unknown host line");
        if (answer == -2) return fail("Bad arguments");
        if (answer != 0) {
            char text[40];
            std::snprintf(text, sizeof text, "answer %d", answer);
            writeLine(host, host->out, text);
        }
    }
    if (rc != 0) writeLine(host, host->err, errorMessage(host->memory, rc));
    processDeferredUpdates(&host->memory);
    pollInstances(host);
    return true;
}

bool programWaitsForInput() { return consoleInputState() == 1; }

namespace {
bool gEngineHeld = false;
}  // namespace

void setEngineHeld(bool held) { gEngineHeld = held; }

bool engineHeld() { return gEngineHeld; }

bool takeSaveFailure() {
    const bool failed = gSaveFailed;
    gSaveFailed = false;
    return failed;
}

}  // namespace orv
