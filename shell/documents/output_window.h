#pragma once
// The text-output windows that programs open with textoutputopen: each shows
// the bytes written to its descriptor (shell/host/text_output_windows.h),
// rendered as KVN markup or as plain text, refreshed every 500 ms, and saves
// them as markup, HTML, LaTeX, RTF or plain text. The close box only hides a
// window; closing its descriptor deletes it.

#include <QString>
#include <QTextEdit>

#include <cstdint>
#include <functional>
#include <string>

#include "shell/frames/command_target.h"

class QTimer;

namespace orv::gui {

constexpr int kCmdFileSave = 57603;
constexpr int kCmdFileSaveAs = 57604;
constexpr int kOutputRefreshMilliseconds = 500;

class OutputView : public QTextEdit, public CommandTarget {
    Q_OBJECT
public:
    OutputView(int slot, bool markup, QWidget* parent = nullptr);
    ~OutputView() override;

    int slot() const { return slot_; }
    bool isMarkup() const { return markup_; }
    // The extension chosen at the last Save As ("" at first).
    const QString& saveFormat() const { return saveFormat_; }
    // The file of the last save ("" at first).
    const QString& pathName() const { return pathName_; }
    QTimer* refreshTimer() const { return timer_; }
    // The handle of the frame that holds the view (its slot's window).
    void setFrameHandle(void* frame) { frameHandle_ = frame; }

    // The timer's step: when the slot changed, its bytes are shown again
    // (a markup text that cannot be converted leaves the window as it was).
    void refresh();

    // Save: to the last file in its format, or Save As without one.
    bool doFileSave();
    // The save dialog; the format follows the extension of the chosen name.
    bool saveAs();

    bool onCommand(int id) override;
    bool onUpdateCommand(int id, CommandState* state) override;

private:
    int slot_;
    bool markup_;
    QString saveFormat_;
    QString pathName_;
    QTimer* timer_;
    void* frameHandle_ = nullptr;
};

// Writes a slot's bytes to path in a format (see convertTextOutput): the
// conversion comes first, and on its failure nothing is written; the file
// is replaced only by a complete write. Failures are shown; false then.
bool writeMarkupOutput(const QString& path, const QString& format, int slot);

// Installs the window side of the text-output slots: windows go into the
// documents' MDI area (ovDocServices). Uninstalling frees every slot and
// deletes its window.
void installOutputWindows();
void uninstallOutputWindows();

// The view of a slot's window (null when none).
OutputView* outputViewOfSlot(int slot);

// The conversion used by the saves (tests put in one that fails); empty:
// convertTextOutput.
using OutputConversion = std::function<int(const char* bytes, int64_t length, const std::string& format,
                                           std::string* out)>;
void setOutputConversion(OutputConversion conversion);

}  // namespace orv::gui
