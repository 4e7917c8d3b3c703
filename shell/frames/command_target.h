#pragma once
// Command routing of the main window. Every menu and toolbar item carries a
// command id (QAction::data). A triggered item goes to the active document
// window first: its widget, when it is a CommandTarget, and then along
// nextCommandTarget (a view hands on to its document), and last to the main
// window's own commands. Before a menu shows, and for the toolbar after each
// command and timer step, the same chain is asked for each item's state;
// an id that nobody handles is disabled.

#include <QString>

#include <optional>

class QAction;

namespace orv::gui {

// The state an update handler gives an item.
struct CommandState {
    bool enabled = true;
    int check = 0;         // 0 none, 1 checked, 2 indeterminate (mixed)
    bool radio = false;    // a radio mark instead of a check mark
    std::optional<QString> text;  // a new item text when set
};

class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    // True when the id is handled here (it then goes no further).
    virtual bool onCommand(int id) {
        (void)id;
        return false;
    }
    // True when the id is handled here, with its state filled in.
    virtual bool onUpdateCommand(int id, CommandState* state) {
        (void)id;
        (void)state;
        return false;
    }
    // Where an id not handled here goes next (null: the main window).
    virtual CommandTarget* nextCommandTarget() const { return nullptr; }
};

// Shows a state on an item: enabled, checkable and checked for check 1, a
// radio look for radio items, and for check 2 unchecked with " (mixed)"
// after the text (the item's own text is kept in its property
// "commandText" so that the suffix never piles up).
void applyCommandState(QAction* action, const CommandState& state);

}  // namespace orv::gui
