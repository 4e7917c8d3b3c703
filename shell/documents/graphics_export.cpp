#include "shell/documents/graphics_export.h"

namespace orv::gui {

void onExportGraphics(OVDoc*) {}

}  // namespace orv::gui
