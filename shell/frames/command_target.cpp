#include "shell/frames/command_target.h"

#include <QActionGroup>

#include <QAction>
#include <QVariant>

namespace orv::gui {

void applyCommandState(QAction* action, const CommandState& state) {
    if (action == nullptr) return;
    QVariant own = action->property("commandText");
    if (state.text.has_value()) {
        own = *state.text;
        action->setProperty("commandText", own);
    } else if (!own.isValid()) {
        own = action->text();
        action->setProperty("commandText", own);
    }
    action->setEnabled(state.enabled);
    const bool checkable = state.check != 0 || state.radio || action->isCheckable();
    action->setCheckable(checkable);
    // A radio item shows a radio mark: a menu draws one for an action of
    // an exclusive group (its own; the states come from the update).
    if (state.radio && action->actionGroup() == nullptr) {
        auto* group = new QActionGroup(action);
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        group->addAction(action);
    }
    action->setChecked(state.check == 1);
    QString text = own.toString();
    if (state.check == 2) text += QStringLiteral(" (mixed)");
    if (action->text() != text) action->setText(text);
}

}  // namespace orv::gui
