#pragma once
// The graphical program's side of the host (shell/host/ owns the block):
// the runtime's callbacks that need windows — the prompt dialog and message
// boxes through the prompter, the progress pane, the status texts, the
// requests about an instance's window — and the views registered for
// instances.

#include <QString>

#include <cstdint>
#include <functional>

#include "ov/ov_memory.h"

class QLabel;
class QStatusBar;
class QWidget;

namespace orv {
struct Host;
}

namespace orv::gui {

struct GuiHost {
    Host* host = nullptr;
    QWidget* dialogParent = nullptr;    // the main window
    QLabel* progressTarget = nullptr;   // status pane 1, may be null
    QStatusBar* statusBar = nullptr;    // pane 0 shows status texts, may be null
    uint8_t possibleErrorWarnings = 0;  // settings kept by the host
    uint8_t askBeforeClosing = 0;
    // The post-command processing (the OV documents brought up to date).
    std::function<void()> postCommand;
    // The requests of instances without a view of ours go to the callback
    // that was installed before (the headless windows).
    WindowRequestFn previousRequest = nullptr;
    intptr_t previousRequestData = 0;
};

// The longest prefix of at most capacity bytes that ends at a character
// boundary of the UTF-8 text (a sequence is never cut).
int64_t utf8PrefixLength(const char* text, int64_t length, int64_t capacity);

// The prompt: with an answer buffer, dialog 110 (caption title, the prompt,
// the buffer's answerLength bytes to edit); on OK the edit's UTF-8 text, cut
// at a character boundary to capacity bytes, replaces the buffer's and true
// is answered; Cancel leaves both. Without a buffer, a message box (OK, or
// OK and Cancel when okCancel), true when OK was pressed with okCancel.
bool askInput(GuiHost* gui, const char* title, int64_t titleLength, const char* prompt,
              int64_t promptLength, char* answer, int64_t capacity, int64_t* answerLength,
              bool okCancel);

// The progress pane (progressText of shell/host/app_support.h).
void showProgress(GuiHost* gui, bool running, double elapsed, double fraction);

// The runtime's callbacks, data: the GuiHost.
int guiInputPrompt(const char* prompt, const char* title, const char* defaultAnswer, char* answer,
                   int64_t size, intptr_t data);
void guiProgress(uint8_t running, double elapsed, double fraction, intptr_t data);
void guiStatusText(int64_t instance, const char* text, intptr_t data);
// 'S' resizes the view's frame so that the view gets values[0] x values[1]
// (its frame keeps its place), 's' writes the view's size, 'f' restores a
// minimised frame and activates it, 't' sets the frame's title, 'u'
// repaints at once: 0 done, 1 not possible (no values, no title). An
// instance without a view of ours: 't' answers 0 (the title goes to the
// previous callback when there is one), the others the previous callback's
// answer, 1 without one. Any other letter answers 1.
int guiWindowRequest(OVMemory** memory, int64_t instance, char request, double* values,
                     const char* text, intptr_t data);

// Installs the callbacks above in the host's runtime (keeping the window
// callback that was there for instances without a view). Nothing without
// a block.
void installGuiCallbacks(GuiHost* gui);

// The view of an instance (a widget inside a QMdiSubWindow); null removes it.
void setInstanceView(int64_t instance, QWidget* view);
QWidget* instanceView(int64_t instance);

}  // namespace orv::gui
