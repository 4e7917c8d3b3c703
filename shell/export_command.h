#pragma once
// Exporting a figure (an OV instance) as an EPS or a one-page PDF file.
//
// exportEPS and exportPDF are the whole sequence of one export onto a sink:
// the export device is installed in place of the current pair and the
// instance laid out on the page, the instance is redrawn and drawn without
// its background, the file is finished, and the saved pair and the saved
// instance rectangle are put back. Whoever owns the output (the terminal's
// "::export" here, a window's export command elsewhere) fills the sink.
//
// exportToFile is the terminal's form: the bytes go to a temporary file
// beside FILE, which replaces FILE only when every write, the close and
// (for PDF) the finish of the document succeeded.
//
//     ExportArguments a;
//     if (parseExportArguments("f.pdf 400 300 10", &a) == kExportArgumentsOk)
//         exportToFile(&host->memory, id, a, &drawError);

#include <cstdint>
#include <string>

#include "ov/ov_memory.h"
#include "render/output_sink.h"

namespace orv {

// What one export did.
struct ExportOutcome {
    int start = 0;          // kOvNonexistentInstance: no such instance, nothing written
    int redraw = 0;         // the redraw's error code; the figure is drawn as it stands
    bool complete = false;  // every byte reached the sink (and the PDF was finished)
};

// One EPS export of instance id: width x height points, the font size in
// points (9 when negative), line ends by lineEndMode (0 CR, 1 LF, 2 CR LF).
ExportOutcome exportEPS(OVMemory** memory, int64_t id, double width, double height,
                        double fontSize, int64_t lineEndMode, OutputSink* sink);
// One PDF export of instance id (PDF 1.5, one page of width x height points).
ExportOutcome exportPDF(OVMemory** memory, int64_t id, double width, double height,
                        double fontSize, OutputSink* sink);

// The page limits: width and height 1 to 18000 points, the font size 1 to
// 1000 points; 400 x 300 and 9 when not given.
constexpr double kExportMaxSide = 18000;
constexpr double kExportMaxFontSize = 1000;
constexpr double kExportDefaultWidth = 400;
constexpr double kExportDefaultHeight = 300;
constexpr double kExportDefaultFontSize = 9;

struct ExportArguments {
    std::string file;
    bool eps = false;  // the extension is exactly "eps"; anything else is PDF
    double width = kExportDefaultWidth;
    double height = kExportDefaultHeight;
    double fontSize = kExportDefaultFontSize;
};

enum ExportArgumentsStatus : int {
    kExportArgumentsOk = 0,
    kExportBadFileName = 1,  // no FILE
    kExportBadSize = 2,      // a number missing, out of range, or not a number
};

// Reads "FILE [W H [FONTSIZE]]": FILE is the first word, or the text between
// double quotes when it starts with one (a name with blanks); then none, two
// or three decimal numbers.
int parseExportArguments(const std::string& text, ExportArguments* out);

// True when the part after the last "." of the file's name (after its last
// "/") is exactly "eps".
bool isEPSFileName(const std::string& file);

// Exports instance id to the file the arguments name, through a temporary
// file in its folder that takes FILE's place only when the whole export
// succeeded; otherwise the temporary is removed and FILE stays as it was.
// EPS line ends follow lineEndMode. True when the file was written; the
// redraw's error code (0 when none) goes to *redrawError.
bool exportToFile(OVMemory** memory, int64_t id, const ExportArguments& arguments,
                  int64_t lineEndMode, int* redrawError);

}  // namespace orv
