#include "shell/documents/instance_menus.h"

#include <QMenu>

namespace orv::gui {

bool buildPlotsPopup(int64_t, QMenu*) { return false; }

QMenu* createFigureOptionsMenu(QWidget* parent) { return new QMenu(parent); }

}  // namespace orv::gui
