// Host lines for hover, wheel, cursor codes and status texts.

#include "shell/ov_host_hover.h"

#include <cstdio>

#include "figures/scale.h"
#include "ov/hover.h"
#include "ov/instance.h"
#include "shell/ov_host.h"

namespace orv {

namespace {

// Reads "X Y" or "in N X Y" at the start of the text; *used gets the
// number of fields read after the point.
bool readPoint(Host* host, int64_t id, const std::string& text, double* x, double* y, int* used) {
    long long n = 0;
    int consumed = 0;
    // The "in" form is tried first. %n stores the characters consumed and doesn't count as a
    // field, so 3 means n, X and Y were all read. For "in 2 0.5 1 shift" consumed is 10, which
    // leaves " shift" for the caller.
    if (std::sscanf(text.c_str(), "in %lld %lf %lf%n", &n, x, y, &consumed) == 3) {
        const OVInstance* r = findInstance(host->memory, id);
        // n indexes the subplots array, so it is checked before use; a failure here becomes -2 in
        // the caller.
        if (r == nullptr || n < 0 || n >= kMaxSubplots) return false;
        // The data point is copied because x and y also receive the pixel result.
        const double dx = *x, dy = *y;
        mapToPixels(r->subplots[n].scale, &dx, &dy, nullptr, 1, x, y, nullptr);
        *used = consumed;
        return true;
    }
    if (std::sscanf(text.c_str(), "%lf %lf%n", x, y, &consumed) != 2) return false;
    *used = consumed;
    return true;
}

void printLine(Host* host, const std::string& text) {
    // Pending error text goes out first, so it stays ahead of this line when both streams share a
    // terminal.
    std::fflush(host->err);
    std::fprintf(host->out, "%s\n", text.c_str());
    std::fflush(host->out);
}

}  // namespace

int runHoverHostLine(Host* host, const std::string& word, int64_t id, const std::string& argument) {
    if (word != "move" && word != "wheel" && word != "cursor" && word != "status") return -1;
    if (word == "status") {
        const HeadlessWindow* w = headlessWindowOf(id);
        printLine(host, "status: " + (w != nullptr ? w->status : std::string()));
        return 0;
    }
    double x = 0, y = 0;
    int used = 0;
    if (!readPoint(host, id, argument, &x, &y, &used)) return -2;
    const std::string rest = argument.substr(size_t(used));
    // The word is searched for anywhere after the point, so it may follow DY or DX.
    const bool shift = rest.find("shift") != std::string::npos;
    if (word == "move") return handleMouseOver(&host->memory, id, x, y, shift);
    if (word == "cursor") {
        char text[40];
        std::snprintf(text, sizeof text, "cursor %d", getCursorAtPoint(&host->memory, id, x, y, shift));
        printLine(host, text);
        return 0;
    }
    double dy = 0, dx = 0;
    // The text gives DY before DX, while the call below takes dx first. With " 1 shift" only dy is
    // read, and dx stays 0.
    const int steps = std::sscanf(rest.c_str(), "%lf %lf", &dy, &dx);
    if (steps < 1) return -2;
    return handleMouseScroll(&host->memory, id, x, y, dx, dy, shift);
}

}  // namespace orv
