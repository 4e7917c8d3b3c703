#pragma once
// The commands of the "F&igure" and "&Layout" menus, of the figure options
// popup and of the merged OV-file menus, as an OV document handles them:
// each acts on the document's instance (its selected subplots) through the
// figure code and the layout operations, updates the views and marks the
// document modified unless the command only changes a mode.

#include <cstdint>

#include "ov/ov_memory.h"

namespace orv::gui {

class OVDoc;
struct CommandState;

// Runs a command of the ranges 10020-10160, 11200-11999 and 12000-12999;
// false for any other id.
bool onFigureCommand(OVDoc* doc, int id);
// Its state; false for any other id.
bool onUpdateFigureCommand(OVDoc* doc, int id, CommandState* state);

// True when the instance declares a figure or is a script shown as one.
bool isInteractiveInstance(OVMemory* memory, int64_t id);

}  // namespace orv::gui
