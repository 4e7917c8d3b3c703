// The terminal as the host of the OV runtime: headless windows, the prompt
// on standard error, console input of programs and the per-command poll of
// the instances.

#include "shell/ov_host.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ov/commands.h"
#include "ov/instance.h"
#include "ov/instance_records.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "platform/terminal.h"

namespace orv {

namespace {

// The windows of the process; instances are named by id, never by address.
std::vector<HeadlessWindow> gWindows;
int64_t gNextWindow = 1;
int64_t gWidth = 640;
int64_t gHeight = 480;
bool gInteractive = false;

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

}  // namespace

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
        if (r != nullptr && (r->flags & kInstRepaint)) drawInstance(&host->memory, id, true);
    }
    host->ctx = engineOf(host->memory);
}

const HeadlessWindow* headlessWindowOf(int64_t instance) { return windowOf(instance); }

bool programWaitsForInput() { return consoleInputState() == 1; }

}  // namespace orv
