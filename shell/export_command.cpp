// Exporting a figure as EPS or PDF: the sequence of one export, and the
// terminal's form that writes a file in full or not at all.

#include "shell/export_command.h"

#include <cmath>
#include <cstdlib>

#include "ov/graphics_export.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "platform/replace_file.h"
#include "render/eps/eps_writer.h"
#include "render/pdf/pdf_device.h"
#include "render/pdf/pdf_writer.h"

namespace orv {

namespace {

// Redraws the instance's handlers and draws it, without its background,
// through the export device now installed. The margins are measured again
// on the page's device first.
int drawForExport(OVMemory** memory, int64_t id) {
    invalidateSubplotMargins(memory, id);
    const int rc = redrawInstance(memory, id);
    drawInstance(memory, id, false);
    return rc;
}

// Puts the saved pair and rectangle back; the window's margins are then
// measured again on its own device when it is drawn next.
void restore(OVMemory** memory, int64_t id, const DeviceOps* ops, intptr_t context,
             const double rect[4]) {
    restoreAfterExport(memory, id, ops, context, rect);
    invalidateSubplotMargins(memory, id);
}

}  // namespace

ExportOutcome exportEPS(OVMemory** memory, int64_t id, double width, double height,
                        double fontSize, int64_t lineEndMode, OutputSink* sink) {
    ExportOutcome outcome;
    EPSWriter writer;
    outcome.start = beginEPSExport(memory, id, &writer, width, height, lineEndMode, fontSize, sink);
    if (outcome.start != 0) return outcome;
    outcome.redraw = drawForExport(memory, id);
    endEPSExport(&writer);
    restore(memory, id, writer.savedOps, writer.savedContext, writer.savedRect);
    outcome.complete = sink != nullptr && !sink->failed;
    return outcome;
}

ExportOutcome exportPDF(OVMemory** memory, int64_t id, double width, double height,
                        double fontSize, OutputSink* sink) {
    ExportOutcome outcome;
    PDFExport e;
    outcome.start = beginPDFExport(memory, id, &e, width, height, fontSize, sink);
    if (outcome.start != 0) return outcome;  // nothing begun, nothing held
    outcome.redraw = drawForExport(memory, id);
    endPDFPage(&e.writer);
    setPDFCreator(&e.writer);
    const int finished = finishPDFDocument(&e.writer);
    restore(memory, id, e.savedOps, e.savedContext, e.savedRect);
    outcome.complete = finished == kPDFOk && sink != nullptr && !sink->failed;
    return outcome;
}

namespace {

// A decimal number, all of the word: digits with an optional sign, point
// and exponent (no hexadecimal, no "inf" or "nan").
bool readNumber(const std::string& word, double* value) {
    if (word.empty()) return false;
    bool digit = false;
    for (const char c : word) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
            return false;
        }
    }
    if (!digit) return false;
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int parseExportArguments(const std::string& text, ExportArguments* out) {
    ExportArguments a;
    size_t at = 0;
    while (at < text.size() && isBlank(text[at])) ++at;
    if (at < text.size() && text[at] == '"') {
        const size_t close = text.find('"', at + 1);
        if (close == std::string::npos) return kExportBadFileName;
        a.file = text.substr(at + 1, close - at - 1);
        at = close + 1;
        if (at < text.size() && !isBlank(text[at])) return kExportBadFileName;
    } else {
        const size_t start = at;
        while (at < text.size() && !isBlank(text[at])) ++at;
        a.file = text.substr(start, at - start);
    }
    if (a.file.empty()) return kExportBadFileName;
    double numbers[3] = {0, 0, 0};
    int count = 0;
    for (;;) {
        while (at < text.size() && isBlank(text[at])) ++at;
        if (at >= text.size()) break;
        const size_t start = at;
        while (at < text.size() && !isBlank(text[at])) ++at;
        if (count == 3 || !readNumber(text.substr(start, at - start), &numbers[count])) {
            return kExportBadSize;
        }
        ++count;
    }
    if (count == 1) return kExportBadSize;
    if (count >= 2) {
        a.width = numbers[0];
        a.height = numbers[1];
    }
    if (count == 3) a.fontSize = numbers[2];
    if (!(a.width >= 1 && a.width <= kExportMaxSide) || !(a.height >= 1 && a.height <= kExportMaxSide) ||
        !(a.fontSize >= 1 && a.fontSize <= kExportMaxFontSize)) {
        return kExportBadSize;
    }
    a.eps = isEPSFileName(a.file);
    *out = a;
    return kExportArgumentsOk;
}

bool isEPSFileName(const std::string& file) {
    const size_t slash = file.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return false;
    return file.compare(dot + 1, std::string::npos, "eps") == 0;
}

namespace {

bool writeToFile(const char* bytes, int64_t count, intptr_t data) {
    return reinterpret_cast<platform::ReplacingFile*>(data)->write(bytes, count);
}

}  // namespace

bool exportToFile(OVMemory** memory, int64_t id, const ExportArguments& arguments,
                  int64_t lineEndMode, int* redrawError) {
    if (redrawError != nullptr) *redrawError = 0;
    platform::ReplacingFile file;
    // A file that cannot be started is reported before anything is drawn.
    if (!file.open(arguments.file)) return false;
    OutputSink sink(&writeToFile, reinterpret_cast<intptr_t>(&file));
    const ExportOutcome outcome =
        arguments.eps ? exportEPS(memory, id, arguments.width, arguments.height, arguments.fontSize,
                                  lineEndMode, &sink)
                      : exportPDF(memory, id, arguments.width, arguments.height, arguments.fontSize,
                                  &sink);
    if (redrawError != nullptr) *redrawError = outcome.start != 0 ? outcome.start : outcome.redraw;
    if (outcome.start != 0 || !outcome.complete) {
        file.discard();
        return false;
    }
    return file.commit();
}

}  // namespace orv
