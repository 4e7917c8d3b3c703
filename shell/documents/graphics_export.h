#pragma once
// The Export Graphics As... command of an OV document: the file and page
// size are asked for, then the document's figure is written to an EPS or a
// one-page PDF file. The file is written beside its place and takes the
// old file's place only when every byte was written; otherwise "Cannot
// write EPS file" is shown and the old file stays as it was.

#include <QString>

#include <cstdint>

namespace orv::gui {

class OVDoc;

// Command 10005 (always enabled): the save dialog ("EPS file (*.eps)",
// "PDF file (*.pdf)"; a name without extension gets ".eps"), the export
// options dialog preset from EPSWidth, EPSHeight and EPSFontSize (written
// back when confirmed), then exportGraphics with PDF unless the extension
// is exactly "eps".
void onExportGraphics(OVDoc* doc);

// One export of the document's instance; false (message shown) when the
// file could not be written. Afterwards the views show the window layout.
bool exportGraphics(OVDoc* doc, const QString& path, bool pdf, int32_t width, int32_t height,
                    int32_t fontSize);

}  // namespace orv::gui
