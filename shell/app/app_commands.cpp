/*
 * Carries out the application's own commands and reports which of them are enabled or checked.
 * Both entry points look at the id twice: first for commands that need no settings or test for
 * them on their own, then for the toggles, which are not handled without settings. A changed
 * preference goes into the shared AppSettings, from there to whatever keeps a copy of it (engine
 * context, runtime memory, GUI host, open views), and into the store. The service pointers and
 * callbacks are tested before use, so an absent one drops its own step and leaves the rest
 * working.
 */
#include "shell/app/app_commands.h"

#include <QColor>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "engine/engine.h"
#include "ov/ov_memory.h"
#include "platform/settings_store.h"
#include "shell/app/app_dialogs.h"
#include "shell/app/gui_host.h"
#include "shell/documents/command_window.h"
#include "shell/documents/ov_document.h"
#include "shell/frames/main_frame.h"
#include "shell/host/app_support.h"
#include "shell/host/host.h"
#include "shell/platform/prompter.h"
#include "shell/screen/screen_device.h"

namespace orv::gui {

// Pairs of label and pattern separated by bars and closed by two bars; "OV files|*.ov" is one
// pair. Several patterns within a pair are separated by semicolons. The strings go through
// qtFileFilter before they reach the file dialog.
const char kRunFilter[] = "All Orvaline files|*.ov;*.ovd|OV files|*.ov|OV Data files|*.ovd|All files|*.*||";
const char kEditFilter[] =
    "All Orvaline files|*.ov;*.ovd|OV files|*.ov|OV Data files|*.ovd|Library files|*.zmk|"
    "Text files|*.txt|All files|*.*||";

namespace {

// The settings keep folder lists with CR LF line ends; the dialog's edit
// holds LF.
QString listForEdit(const std::string& list) {
    return QString::fromStdString(list).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The existing CR LF pairs are first reduced to LF, because replacing LF directly would turn them
// into CR CR LF. "a\r\nb\n" becomes "a\nb\n" and then "a\r\nb\r\n".
std::string listForSettings(const QString& text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return t.toStdString();
}

// A frame shown again: restored when minimised or hidden, then activated.
void restoreAndActivate(QMdiArea* area, QMdiSubWindow* frame) {
    // showFigureWindow passes a document's frame without testing it, so null has to be accepted
    // here.
    if (frame == nullptr) return;
    // showNormal would also undo a maximised state, so it is kept to frames that are minimised or
    // hidden.
    if (frame->isMinimized() || frame->isHidden()) frame->showNormal();
    if (area != nullptr) area->setActiveSubWindow(frame);
}

}  // namespace

void updateAllOVViews() {
    for (OVDoc* doc : ovDocuments()) doc->updateViews();
}

// The services have been moved into s_, so the body must read s_ and not the parameter. The manual
// is looked for once, here; one that appears later is not noticed by this object.
AppCommands::AppCommands(AppCommandServices services) : s_(std::move(services)) {
    if (!s_.applicationDirectory.isEmpty()) {
        const QString path = s_.applicationDirectory + QStringLiteral("/Doc/index.htm");
        if (QFileInfo(path).isFile()) helpIndexPath_ = path;
    }
}

// Without a store the change still holds in memory for the rest of the run.
void AppCommands::writeInt(const char* name, int32_t value) {
    if (s_.store != nullptr) s_.store->setInt(s_.key, name, value);
}

// Copies four settings to where the engine and the runtime read them, so callers must change the
// settings first. It does nothing unless host, memory block and settings are all there, which
// means that a host without memory gets no engine options either. The context is used untested: a
// host that has memory must also have ctx.
void AppCommands::applyEngineOptions() {
    if (s_.host == nullptr || s_.host->memory == nullptr || s_.settings == nullptr) return;
    zem::EngineContext* ctx = s_.host->ctx;
    const AppSettings& a = *s_.settings;
    // The setting is a plain switch, while the engine takes a level: any nonzero value becomes 4,
    // zero stays 0.
    ctx->optimizationLevel = a.codeOptimization != 0 ? 4 : 0;
    ctx->discardAssertions = a.discardAssert != 0 ? 1 : 0;
    ctx->privateVisible = a.ignorePrivate != 0 ? 1 : 0;
    s_.host->memory->mouseRateLimit = a.limitMouseRate != 0 ? 0.04 : 0;
}

// True means that the id belongs to this object, not that something happened. New, the two Open
// commands and Help are swallowed while the start-up is running, and a command whose callback is
// missing also answers true.
bool AppCommands::onCommand(int id) {
    AppSettings* a = s_.settings;
    switch (id) {
        case kIdAppNew:
            if (!starting() && s_.newEditor) s_.newEditor();
            return true;
        case kIdAppOpenRun:
            if (!starting()) openAndRun();
            return true;
        case kIdAppOpenEdit:
            if (!starting()) openAndEdit();
            return true;
        case kIdCommandWindow:
            showCommandWindow();
            return true;
        case kIdFigureWindow:
            showFigureWindow();
            return true;
        case kIdAppHelp:
            if (!starting()) help();
            return true;
        case kIdUserManual:
            if (!helpIndexPath_.isEmpty()) {
                const QUrl url(QStringLiteral("file://") + helpIndexPath_);
                if (s_.openUrl) s_.openUrl(url); else QDesktopServices::openUrl(url);
            }
            return true;
        case kIdMakerWeb:
            if (!s_.makerAddress.isEmpty()) {
                const QUrl url(s_.makerAddress);
                if (s_.openUrl) s_.openUrl(url); else QDesktopServices::openUrl(url);
            }
            return true;
        case kIdSetPath:
            setPath();
            return true;
        case kIdStartupCommands:
            startupCommands();
            return true;
        case kIdMemory:
            memory();
            return true;
        case kIdHandleOVFiles:
            if (s_.handleOVFiles) s_.handleOVFiles();
            return true;
        case kIdAdvancedSettings:
            advancedSettings();
            return true;
        case kIdAboutBox:
            if (s_.showAbout) s_.showAbout();
            return true;
        case kIdBackgroundColor:
            backgroundColor();
            return true;
        default:
            break;
    }
    // From here on the toggles dereference the settings. Without them the id counts as unhandled,
    // just as in onUpdateCommand.
    if (a == nullptr) return false;
    switch (id) {
        case kIdMaximizeOVWindows:
            // The toggles also normalise: a stored 5 becomes 0, and the next use makes it 1.
            a->maxOVFileWin = a->maxOVFileWin != 0 ? 0 : 1;
            writeInt("MaxOVFileWin", a->maxOVFileWin);
            return true;
        case kIdInteractiveHighlight:
            a->interactiveHilight = a->interactiveHilight != 0 ? 0 : 1;
            if (s_.host != nullptr && s_.host->memory != nullptr)
                s_.host->memory->interactiveHighlight = uint8_t(a->interactiveHilight);
            writeInt("InteractiveHilight", a->interactiveHilight);
            updateAllOVViews();
            return true;
        case kIdThickLines:
            a->thickLines = a->thickLines != 0 ? 0 : 1;
            // The drawing flag has to be set before the views are updated, or they could repaint
            // with the old line width.
            setScreenThickLines(a->thickLines != 0);
            writeInt("ThickLines", a->thickLines);
            updateAllOVViews();
            return true;
        case kIdToggleOptimization:
            a->codeOptimization = a->codeOptimization != 0 ? 0 : 1;
            // Reads the setting just flipped, so it must follow the assignment.
            applyEngineOptions();
            writeInt("CodeOptimization", a->codeOptimization);
            return true;
        case kIdToggleDiscardAssert:
            a->discardAssert = a->discardAssert != 0 ? 0 : 1;
            applyEngineOptions();
            writeInt("DiscardAssert", a->discardAssert);
            return true;
        case kIdTogglePossibleErrors:
            a->possibleErrorWarnings = a->possibleErrorWarnings != 0 ? 0 : 1;
            // The GUI host keeps its own copy, and advancedSettings shows that copy in preference
            // to the setting. Both must change together, or the dialog would show the old state.
            if (s_.gui != nullptr) s_.gui->possibleErrorWarnings = a->possibleErrorWarnings;
            writeInt("OVPossibleErrorWarnings", a->possibleErrorWarnings);
            return true;
        case kIdToggleAskBeforeClosing:
            a->askBeforeClosing = a->askBeforeClosing != 0 ? 0 : 1;
            if (s_.gui != nullptr) s_.gui->askBeforeClosing = a->askBeforeClosing;
            writeInt("AskBeforeClosing", a->askBeforeClosing);
            return true;
        default:
            return false;
    }
}

// The state must not be null. The start-up is not considered here: New stays enabled while
// onCommand ignores it. For items that are not toggles, the check field is left as the caller set
// it.
bool AppCommands::onUpdateCommand(int id, CommandState* state) {
    const AppSettings* a = s_.settings;
    // Answers true so that each toggle can be a single return statement.
    auto check = [state](bool on) {
        state->enabled = true;
        state->check = on ? 1 : 0;
        return true;
    };
    switch (id) {
        case kIdAppNew:
        case kIdAppOpenRun:
        case kIdAppOpenEdit:
        case kIdCommandWindow:
        case kIdFigureWindow:
        case kIdAppHelp:
        case kIdSetPath:
        case kIdStartupCommands:
        case kIdMemory:
        case kIdAdvancedSettings:
        case kIdBackgroundColor:
            state->enabled = true;
            return true;
        case kIdAboutBox:
            state->enabled = bool(s_.showAbout);
            return true;
        case kIdUserManual:
            // The same test as in onCommand, so an enabled item has a manual to open.
            state->enabled = !helpIndexPath_.isEmpty();
            return true;
        case kIdMakerWeb:
            state->enabled = !s_.makerAddress.isEmpty();
            return true;
        case kIdHandleOVFiles:
            if (s_.updateHandleOVFiles) s_.updateHandleOVFiles(state);
            else state->enabled = false;
            return true;
        default:
            break;
    }
    if (a == nullptr) return false;
    switch (id) {
        case kIdMaximizeOVWindows: return check(a->maxOVFileWin != 0);
        case kIdInteractiveHighlight: return check(a->interactiveHilight != 0);
        case kIdThickLines: return check(a->thickLines != 0);
        case kIdToggleOptimization: return check(a->codeOptimization != 0);
        case kIdToggleDiscardAssert: return check(a->discardAssert != 0);
        case kIdTogglePossibleErrors: return check(a->possibleErrorWarnings != 0);
        case kIdToggleAskBeforeClosing: return check(a->askBeforeClosing != 0);
        default: return false;
    }
}

void AppCommands::openAndRun() {
    QString path;
    if (!prompter().openFile(s_.dialogParent, QStringLiteral("Run"), qtFileFilter(kRunFilter), &path) ||
        path.isEmpty())
        return;
    // Done before the file is opened, so a file that then fails to open is in the recent list too.
    if (s_.addRecentFile) s_.addRecentFile(path);
    OVDoc* doc = openOVDocumentFile(path);
    // A document without a display title falls back on its title text.
    if (doc != nullptr) doc->setWindowTitle(doc->displayTitle().isEmpty() ? doc->titleText() : doc->displayTitle());
    // Called even when no document came out of the opening.
    if (s_.gui != nullptr && s_.gui->postCommand) s_.gui->postCommand();
}

void AppCommands::openAndEdit() {
    QString path;
    if (!prompter().openFile(s_.dialogParent, QStringLiteral("Edit"), qtFileFilter(kEditFilter), &path) ||
        path.isEmpty())
        return;
    if (s_.addRecentFile) s_.addRecentFile(path);
    if (s_.openEditor) s_.openEditor(path);
}

// A frame that already exists is brought back and the settings stay untouched. The hidden flag is
// cleared just when a new window is asked for.
void AppCommands::showCommandWindow() {
    if (CommandFrame* frame = commandFrame()) {
        restoreAndActivate(s_.area, frame);
        return;
    }
    if (s_.newCommandWindow) s_.newCommandWindow();
    if (s_.settings != nullptr) s_.settings->cmdWindowHidden = 0;
    writeInt("CmdWindowHidden", 0);
}

void AppCommands::showFigureWindow() {
    if (OVDoc* doc = figureWindowDocument()) {
        restoreAndActivate(s_.area, doc->frame());
        return;
    }
    OVDoc* doc = openFigureWindowDocument();
    // Both are tested because opening can fail, and a document may have no frame.
    if (doc != nullptr && doc->frame() != nullptr) doc->frame()->activateFrame();
}

void AppCommands::help() {
    HelpDialog dialog(s_.dialogParent);
    // OK and Cancel both end here; only the Example button's own result goes on to load the
    // example.
    if (prompter().runDialog(&dialog) != kHelpExampleResult) return;
    OVDoc* doc = OVDoc::create();
    if (doc == nullptr) return;
    if (!doc->loadExample()) {
        // The frame is deleted, not the document directly. If there is no frame, deleting null
        // does nothing.
        delete doc->frame();
        return;
    }
    doc->setWindowTitle(doc->displayTitle().isEmpty() ? doc->titleText() : doc->displayTitle());
    if (doc->frame() != nullptr) doc->frame()->activateFrame();
}

void AppCommands::setPath() {
    if (s_.settings == nullptr) return;
    AppSettings& a = *s_.settings;
    // The dialog works on copies, so Cancel leaves setting, store and search path as they were.
    NPathDialog dialog(a.ovStandardPath != 0, listForEdit(a.ovPath), s_.dialogParent);
    if (prompter().runDialog(&dialog) != QDialog::Accepted) return;
    a.ovPath = listForSettings(dialog.pathText());
    a.ovStandardPath = dialog.standardPath() ? 1 : 0;
    writeInt("OVStandardPath", a.ovStandardPath);
    if (s_.store != nullptr) s_.store->setString(s_.key, "OVPath", a.ovPath);
    // The search list is rebuilt from the values just stored in the settings, so the new path
    // holds at once, without a restart.
    const std::string standard = standardLibraryFolders(s_.applicationDirectory.toStdString());
    setLibrarySearchPath(startupSearchList(a.ovStandardPath != 0, a.ovPath, standard));
}

void AppCommands::startupCommands() {
    if (s_.settings == nullptr) return;
    AppSettings& a = *s_.settings;
    StartupCmdDialog dialog(listForEdit(a.startupCommands), s_.dialogParent);
    if (prompter().runDialog(&dialog) != QDialog::Accepted) return;
    // The text is kept and stored, but nothing is executed here.
    a.startupCommands = listForSettings(dialog.commandsText());
    if (s_.store != nullptr) s_.store->setString(s_.key, "StartupCmd", a.startupCommands);
}

void AppCommands::memory() {
    if (s_.settings == nullptr) return;
    AppSettings& a = *s_.settings;
    // The settings hold bytes and the dialog shows whole megabytes, rounded down: 10000000 >> 20
    // is 9. Pressing OK then stores 9437184, even if the field was not touched.
    MemDialog dialog(a.memMin >> 20, a.memMax >> 20, s_.dialogParent);
    if (prompter().runDialog(&dialog) != QDialog::Accepted) return;
    // At most 2047 MB each: the products fit the fields.
    a.memMin = dialog.minimumMB() << 20;
    a.memMax = dialog.maximumMB() << 20;
    // Just the maximum is passed to the host; the minimum goes to the settings and the store.
    if (s_.host != nullptr) s_.host->memMax = a.memMax;
    writeInt("MemMin", a.memMin);
    writeInt("MemMax", a.memMax);
}

// The array's order must match both the Box enum, which is used to read the results, and the
// captions in AdvancedDialog, since entry i becomes the state of box i. Where the GUI host has its
// own copy of a value, that copy is shown. The sandbox state is taken from the memory block, and
// its box starts unchecked when there is none.
void AppCommands::advancedSettings() {
    if (s_.settings == nullptr) return;
    AppSettings& a = *s_.settings;
    OVMemory* m = s_.host != nullptr ? s_.host->memory : nullptr;
    const bool values[AdvancedDialog::kBoxCount] = {
        a.discardAssert != 0,
        a.codeOptimization != 0,
        a.ignorePrivate != 0,
        a.limitMouseRate != 0,
        (s_.gui != nullptr ? s_.gui->possibleErrorWarnings : a.possibleErrorWarnings) != 0,
        m != nullptr && m->defaultSandbox != 0,
        (s_.gui != nullptr ? s_.gui->askBeforeClosing : a.askBeforeClosing) != 0,
    };
    AdvancedDialog dialog(values, s_.dialogParent);
    if (prompter().runDialog(&dialog) != QDialog::Accepted) return;
    a.discardAssert = dialog.value(AdvancedDialog::kDiscardAssert) ? 1 : 0;
    a.codeOptimization = dialog.value(AdvancedDialog::kCodeOptimization) ? 1 : 0;
    a.ignorePrivate = dialog.value(AdvancedDialog::kIgnorePrivate) ? 1 : 0;
    a.limitMouseRate = dialog.value(AdvancedDialog::kLimitMouseRate) ? 1 : 0;
    a.possibleErrorWarnings = dialog.value(AdvancedDialog::kPossibleErrorWarnings) ? 1 : 0;
    a.askBeforeClosing = dialog.value(AdvancedDialog::kAskBeforeClosing) ? 1 : 0;
    a.defaultSandbox = dialog.value(AdvancedDialog::kDefaultSandbox) ? 1 : 0;
    if (s_.gui != nullptr) {
        s_.gui->possibleErrorWarnings = a.possibleErrorWarnings;
        s_.gui->askBeforeClosing = a.askBeforeClosing;
    }
    if (m != nullptr) m->defaultSandbox = a.defaultSandbox;
    // Must come after the assignments above, since it takes the values from the settings and not
    // from the dialog.
    applyEngineOptions();
    writeInt("DiscardAssert", a.discardAssert);
    writeInt("CodeOptimization", a.codeOptimization);
    writeInt("IgnorePrivate", a.ignorePrivate);
    writeInt("LimitMouseRate", a.limitMouseRate);
    writeInt("OVPossibleErrorWarnings", a.possibleErrorWarnings);
    writeInt("DefSandboxMode", a.defaultSandbox);
    writeInt("AskBeforeClosing", a.askBeforeClosing);
}

void AppCommands::backgroundColor() {
    if (s_.settings == nullptr) return;
    // A local copy, so a cancelled choice cannot change the setting.
    uint32_t color = s_.settings->backgroundColor;
    if (!chooseBackgroundColor(s_.dialogParent, &color)) return;
    s_.settings->backgroundColor = color;
    // The store takes signed integers, so a colour with its top bit set is written as a negative
    // number with the same bits.
    if (s_.store != nullptr) s_.store->setInt(s_.key, "BkColor", int32_t(color));
    updateAllOVViews();
}

}  // namespace orv::gui
