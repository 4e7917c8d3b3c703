#pragma once
// Opening a link target that comes from program output or a document:
// http, https and mailto targets open in the desktop's handler at once; any
// other target only after the user confirms a message that names it, and
// never an executable file or a desktop-entry (.desktop) file, which would
// start a program.

#include <QString>

#include <functional>
#include <string>

namespace orv::gui {

// Answers whether the target was handed to the desktop.
bool openLinkChecked(const std::string& target);

// The question before a target that is no web or mail address (true: open).
// Goes to the application's prompter; tests replace it.
using LinkConfirmFn = std::function<bool(const QString& target)>;
// Where an accepted target goes (the desktop's handler by default); tests
// record it instead.
using LinkOpenFn = std::function<void(const QString& url)>;
void setLinkConfirmHook(LinkConfirmFn confirm);  // empty: the message box
void setLinkOpenHook(LinkOpenFn open);           // empty: the desktop

}  // namespace orv::gui
