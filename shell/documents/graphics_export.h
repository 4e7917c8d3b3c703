#pragma once
// The Export Graphics As... command of an OV document: the file and page
// size are asked for, then the document's figure is written to an EPS or a
// one-page PDF file.

namespace orv::gui {

class OVDoc;

// Command 10005 (always enabled).
void onExportGraphics(OVDoc* doc);

}  // namespace orv::gui
