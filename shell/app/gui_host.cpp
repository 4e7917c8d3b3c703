/*
 * Answers the runtime's requests for prompts, progress, status texts and window changes with
 * widgets. installGuiCallbacks stores the callbacks in the runtime's memory with the GuiHost's
 * address as their data word, and each callback casts that word back, so the GuiHost must outlive
 * them. Prompts pass through askInput to the prompter. Window requests look up the view that
 * setInstanceView registered; without one they go to the callback that was installed before.
 */
#include "shell/app/gui_host.h"

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStatusBar>
#include <QWidget>

#include <cstring>
#include <map>

#include "shell/platform/prompter.h"
#include "shell/host/app_support.h"
#include "shell/host/host.h"

namespace orv::gui {

namespace {

// A pointer here clears itself when its widget is destroyed, so an entry can outlast its view; the
// lookup then gives null, as for an instance never registered.
std::map<int64_t, QPointer<QWidget>> gViews;

GuiHost* guiOf(intptr_t data) { return reinterpret_cast<GuiHost*>(data); }

// Climbs from the view itself through its parents, so a view nested at any depth finds its
// innermost subwindow; null when it stands in none.
QMdiSubWindow* frameOf(QWidget* view) {
    for (QWidget* w = view; w != nullptr; w = w->parentWidget()) {
        if (auto* frame = qobject_cast<QMdiSubWindow*>(w)) return frame;
    }
    return nullptr;
}

}  // namespace

int64_t utf8PrefixLength(const char* text, int64_t length, int64_t capacity) {
    if (text == nullptr || length <= 0 || capacity <= 0) return 0;
    if (length <= capacity) return length;
    // text[end] is the first byte left out, and capacity < length makes it readable. For the three
    // bytes of "aé" and capacity 2, text[2] is a continuation byte, so end drops to 1 and only "a"
    // is kept.
    int64_t end = capacity;
    // Back over continuation bytes to the start of the character that the
    // limit cuts; that character is left out.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

bool askInput(GuiHost* gui, const char* title, int64_t titleLength, const char* prompt,
              int64_t promptLength, char* answer, int64_t capacity, int64_t* answerLength,
              bool okCancel) {
    QWidget* parent = gui != nullptr ? gui->dialogParent : nullptr;
    const QString caption =
        title != nullptr && titleLength > 0 ? QString::fromUtf8(title, titleLength) : QString();
    const QString text =
        prompt != nullptr && promptLength > 0 ? QString::fromUtf8(prompt, promptLength) : QString();
    if (answer != nullptr) {
        // The length is input and output: the size of the text to edit, then the size of the new
        // text. Null or negative starts the edit empty.
        const int64_t have = answerLength != nullptr && *answerLength > 0 ? *answerLength : 0;
        QString edit = QString::fromUtf8(answer, have);
        if (!prompter().editText(parent, caption, text, &edit)) return false;
        const QByteArray bytes = edit.toUtf8();
        // No terminating zero is written; a caller that needs one holds back a byte of capacity.
        const int64_t n = utf8PrefixLength(bytes.constData(), bytes.size(), capacity);
        if (n > 0) std::memcpy(answer, bytes.constData(), size_t(n));
        if (answerLength != nullptr) *answerLength = n;
        return true;
    }
    const PromptAnswer pressed =
        prompter().message(parent, caption, text, okCancel ? MessageButtons::OkCancel : MessageButtons::Ok,
                           MessageIcon::None);
    return okCancel && pressed == PromptAnswer::Ok;
}

void showProgress(GuiHost* gui, bool running, double, double fraction) {
    if (gui == nullptr || gui->progressTarget == nullptr) return;
    gui->progressTarget->setText(QString::fromUtf8(progressText(running, fraction).c_str()));
    // setText only schedules a paint, which would wait for the event loop while a command keeps
    // this thread busy.
    gui->progressTarget->repaint();
}

int guiInputPrompt(const char* prompt, const char* title, const char* defaultAnswer, char* answer,
                   int64_t size, intptr_t data) {
    GuiHost* gui = guiOf(data);
    const int64_t titleLength = title != nullptr ? int64_t(std::strlen(title)) : 0;
    const int64_t promptLength = prompt != nullptr ? int64_t(std::strlen(prompt)) : 0;
    if (answer == nullptr) {
        return askInput(gui, title, titleLength, prompt, promptLength, nullptr, 0, nullptr, true) ? 0 : 402;
    }
    if (size <= 0) return 402;
    // The edit starts with the default answer; the buffer may be the same.
    int64_t length = 0;
    if (defaultAnswer != nullptr) {
        const int64_t n = int64_t(std::strlen(defaultAnswer));
        // One byte stays free for the terminating zero: a size of 10 admits at most 9 bytes, here
        // and in askInput.
        length = utf8PrefixLength(defaultAnswer, n, size - 1);
        if (defaultAnswer != answer) std::memmove(answer, defaultAnswer, size_t(length));
    }
    if (!askInput(gui, title, titleLength, prompt, promptLength, answer, size - 1, &length, false)) {
        return 402;
    }
    // askInput leaves length at size - 1 or less, so the zero falls inside the buffer.
    answer[length] = '\0';
    return 0;
}

void guiProgress(uint8_t running, double elapsed, double fraction, intptr_t data) {
    showProgress(guiOf(data), running != 0, elapsed, fraction);
}

void guiStatusText(int64_t, const char* text, intptr_t data) {
    GuiHost* gui = guiOf(data);
    if (gui == nullptr || gui->statusBar == nullptr) return;
    gui->statusBar->showMessage(QString::fromUtf8(text != nullptr ? text : ""));
    gui->statusBar->repaint();
}

int guiWindowRequest(OVMemory** memory, int64_t instance, char request, double* values,
                     const char* text, intptr_t data) {
    GuiHost* gui = guiOf(data);
    // strchr also matches the list's own terminating zero, so a zero request needs the second
    // test.
    if (std::strchr("Ssftu", request) == nullptr || request == '\0') return 1;
    QWidget* view = instanceView(instance);
    if (view == nullptr) {
        int answer = 1;
        if (gui != nullptr && gui->previousRequest != nullptr) {
            answer = gui->previousRequest(memory, instance, request, values, text,
                                          gui->previousRequestData);
        }
        return request == 't' ? 0 : answer;
    }
    QMdiSubWindow* frame = frameOf(view);
    QWidget* outer = frame != nullptr ? static_cast<QWidget*>(frame) : view;
    switch (request) {
        case 'S': {
            // The negated comparisons also refuse NaN, and the limits keep the conversion to int
            // in range; a fraction is cut, 640.9 giving 640.
            if (values == nullptr || !(values[0] >= 1 && values[0] <= 100000) ||
                !(values[1] >= 1 && values[1] <= 100000)) {
                return 1;
            }
            const int width = int(values[0]);
            const int height = int(values[1]);
            if (frame != nullptr) {
                // The frame changes by what the view lacks, which preserves the room for borders
                // and title: a 420 wide frame around a 400 wide view, asked for 640, becomes 420 +
                // 640 - 400 = 660.
                frame->resize(frame->width() + width - view->width(),
                              frame->height() + height - view->height());
            } else {
                view->resize(width, height);
            }
            return 0;
        }
        case 's':
            if (values == nullptr) return 1;
            values[0] = view->width();
            values[1] = view->height();
            return 0;
        case 'f':
            if (outer->isMinimized()) outer->showNormal();
            if (frame != nullptr && frame->mdiArea() != nullptr) {
                frame->mdiArea()->setActiveSubWindow(frame);
            } else {
                outer->activateWindow();
            }
            return 0;
        case 't':
            if (text == nullptr) return 1;
            outer->setWindowTitle(QString::fromUtf8(text));
            return 0;
        case 'u':
            outer->repaint();
            return 0;
        default:
            return 1;
    }
}

void installGuiCallbacks(GuiHost* gui) {
    if (gui == nullptr || gui->host == nullptr || gui->host->memory == nullptr) return;
    OVMemory* m = gui->host->memory;
    const intptr_t data = reinterpret_cast<intptr_t>(gui);
    // On a second installation the callback found is guiWindowRequest itself; saving it as the
    // previous one would make a request without a view call itself endlessly.
    if (m->windowRequest != guiWindowRequest) {
        gui->previousRequest = m->windowRequest;
        gui->previousRequestData = m->windowData;
    }
    m->windowRequest = guiWindowRequest;
    // The window data word is shared with the window-creation callback,
    // which the headless windows ignore.
    m->windowData = data;
    m->inputPrompt = guiInputPrompt;
    m->inputPromptData = data;
    m->progress = guiProgress;
    m->progressData = data;
    m->statusText = guiStatusText;
    m->statusTextData = data;
}

void setInstanceView(int64_t instance, QWidget* view) {
    if (view == nullptr) {
        gViews.erase(instance);
    } else {
        gViews[instance] = view;
    }
}

QWidget* instanceView(int64_t instance) {
    // find, unlike the index operator, adds no entry for an unknown instance.
    auto it = gViews.find(instance);
    return it != gViews.end() ? it->second.data() : nullptr;
}

}  // namespace orv::gui

