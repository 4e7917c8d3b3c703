#include "shell/app/ov_app.h"

#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMetaObject>
#include <QPrinter>
#include <QPrinterInfo>
#include <QThread>

#include <cstring>

#include "builtins/io/fopen.h"
#include "builtins/io/search_path.h"
#include "engine/transfer.h"
#include "ov/ov_memory.h"
#include "platform/settings_store.h"
#include "shell/app/about_box.h"
#include "shell/app/app_commands.h"
#include "shell/app/associations.h"
#include "shell/app/window_log.h"
#include "shell/platform/prompter.h"
#include "shell/documents/command_window.h"
#include "shell/documents/link_opener.h"
#include "shell/screen/screen_device.h"
#include "shell/documents/info_window.h"
#include "shell/documents/ov_document.h"
#include "shell/documents/text_editor.h"
#include "shell/frames/main_frame.h"
#include "shell/frames/recent_file_list.h"
#include "shell/host/app_support.h"
#include "shell/host/host_builtins.h"
#include "shell/host/url_reader.h"
#include "shell/ov_host.h"
#include "shell/platform/ctrl_break.h"

namespace orv::gui {

namespace {

// Figure windows of the headless host until the figure views come.
constexpr int64_t kFigureWidth = 640;
constexpr int64_t kFigureHeight = 480;

bool runFileDialog(const FileDialogRequest& request, std::string* path, intptr_t data) {
    auto* app = reinterpret_cast<OVApp*>(data);
    QWidget* parent = app != nullptr ? static_cast<QWidget*>(app->mainFrame()) : nullptr;
    const QString caption = QString::fromUtf8(request.title);
    QString chosen;
    bool ok = false;
    if (request.save) {
        ok = prompter().saveFile(parent, caption, QString::fromUtf8(request.defaultName), QString(), &chosen);
    } else {
        ok = prompter().openFile(parent, caption, qtFileFilter(request.filter), &chosen);
    }
    if (!ok) return false;
    *path = chosen.toStdString();
    return true;
}

// Called about every tenth of a second while a library download waits in
// the middle of a command: the main window shows (the start-up command
// runs before the placement step) and the windows paint, while timers and
// figures leave the busy engine alone and typed input waits for the
// command's end.
void serveWindowsWhileWaiting(intptr_t data) {
    auto* app = reinterpret_cast<OVApp*>(data);
    if (app == nullptr || QThread::currentThread() != app->thread() || engineHeld()) return;
    setEngineHeld(true);
    app->showMainWindowEarly();
    // Up to 20 ms of the events that are due (a single pass leaves the due
    // timers of the toolkit's own loop waiting).
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    setEngineHeld(false);
}

void queueQuit(intptr_t data) {
    auto* app = reinterpret_cast<OVApp*>(data);
    if (app != nullptr && app->mainFrame() != nullptr) {
        QMetaObject::invokeMethod(app->mainFrame(), "close", Qt::QueuedConnection);
    }
}

}  // namespace

const std::vector<DocTemplate>& docTemplates() {
    static const std::vector<DocTemplate> templates = {
        {107, "OV File", nullptr},
        {110, "Command Window", "Command Window"},
        {109, "Text", nullptr},
        {111, "Text Output", nullptr},
        {112, "About", nullptr},
        {113, "Help", nullptr},
    };
    return templates;
}

const DocTemplate& templateForFile(const QString&) {
    // The OV template takes every file: no other has a file type yet.
    return docTemplates().front();
}

ShellCommand parseShellCommand(const QStringList& arguments) {
    ShellCommand command;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("-p")) {
            if (i + 1 >= arguments.size()) {
                command.valid = false;
                break;
            }
            command.kind = ShellCommand::Print;
            command.files = QStringList{arguments[++i]};
        } else if (a == QLatin1String("-pt")) {
            if (i + 4 >= arguments.size()) {
                command.valid = false;
                break;
            }
            command.kind = ShellCommand::PrintTo;
            command.files = QStringList{arguments[i + 1]};
            command.printer = arguments[i + 2];
            command.driver = arguments[i + 3];
            command.port = arguments[i + 4];
            i += 4;
        } else if (a.compare(QLatin1String("-Register"), Qt::CaseInsensitive) == 0 ||
                   a.compare(QLatin1String("-Regserver"), Qt::CaseInsensitive) == 0) {
            command.kind = ShellCommand::Register;
        } else if (a.compare(QLatin1String("-Unregister"), Qt::CaseInsensitive) == 0 ||
                   a.compare(QLatin1String("-Unregserver"), Qt::CaseInsensitive) == 0) {
            command.kind = ShellCommand::Unregister;
        } else if (a.compare(QLatin1String("-Embedding"), Qt::CaseInsensitive) == 0) {
            command.kind = ShellCommand::Embedding;
        } else if (a.compare(QLatin1String("-Automation"), Qt::CaseInsensitive) == 0) {
            command.kind = ShellCommand::Automation;
        } else {
            if (command.kind == ShellCommand::New) command.kind = ShellCommand::Open;
            if (command.kind == ShellCommand::Open) command.files << a;
        }
    }
    return command;
}

namespace {

QtMessageHandler gDefaultMessages = nullptr;

// The offscreen platform warns once per shown top-level window that it has
// no window manager to tell sizes to; that says nothing about the program.
void filterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message == QLatin1String("This plugin does not support propagateSizeHints()")) {
        return;
    }
    if (gDefaultMessages != nullptr) gDefaultMessages(type, context, message);
}

}  // namespace

OVApp::OVApp(int& argc, char** argv) : QApplication(argc, argv) {
    gDefaultMessages = qInstallMessageHandler(filterMessages);
}

OVApp::~OVApp() {
    setUrlWaitHook(nullptr, 0);
    OVMDIDocFrame::setMaximizeSetting(nullptr);
    setFileDialogHandler(nullptr, 0);
    setQuitHandler(nullptr, 0);
    stopCtrlBreakWatch();
    delete mainFrame_;
    mainFrame_ = nullptr;
    installOVDocuments(OVDocServices{});
    // The block is left to the end of the process (endHostAtExit).
    if (host_.memory != nullptr && !hostEnded_) endHostAtExit(&host_);
}

bool OVApp::initInstance() {
    // Under test, message boxes and dialogs answer from an empty script
    // (Cancel) and the messages go to standard error.
    if (qEnvironmentVariableIsSet("ORVALINE_GUI_TEST_PROMPTER")) {
        static ScriptedPrompter scripted;
        setPrompter(&scripted);
    }
    // 1. Nothing to initialise before the windows; the start-up runs. Every
    //    window shows the program's icon, not the toolkit's.
    starting_ = true;
    setWindowIcon(programIcon());
    // 2. Nothing (drawing needs no start).
    // 3. The settings: the key of this program's section "1.0"; the recent
    //    files (4).
    store_ = std::make_unique<platform::SettingsStore>();
    store_->load();
    key_ = platform::applicationSettingsKey(QFileInfo(applicationFilePath()).fileName().toStdString());
    recentFiles_ = std::make_unique<RecentFileList>(store_.get(), key_);
    // 4. OLEServer is read (nothing registers).
    settings_.oleServer = store_->readInt(key_, "OLEServer", 0);
    // 5. The document templates are our registry (docTemplates).
    // 6. The main frame, with its 10 ms timer.
    mainFrame_ = new MainFrame(store_.get(), key_);
    installWindowLog(mainFrame_);
    mainFrame_->newCommandWindow = [this] { newCommandWindow(); };
    mainFrame_->openFile = [this] {
        QString path;
        if (starting_) return;
        if (prompter().openFile(mainFrame_, QStringLiteral("Open"),
                                QStringLiteral("OV Files (*.ov *.ovd);;All files (*)"), &path)) {
            openFiles(QStringList{path});
        }
    };
    mainFrame_->openDroppedFiles = [this](const QStringList& paths) { openFiles(paths); };
    // The OV document frames read MaxOVFileWin again at each activation.
    OVMDIDocFrame::setMaximizeSetting([this] {
        store_->load();
        return store_->readInt(key_, "MaxOVFileWin", 0) != 0;
    });
    // 7. File associations: each file type with none of its entries and a
    //    missing link are written (the desktop's files, not the store).
    checkAssociationsAtStartup();
    // 8. The settings (with their clamps).
    settings_ = readAppSettings(*store_, key_);
    // 9. The host with the runtime and the engine in its block.
    creationError_ = createHost(&host_, settings_.memMin, settings_.memMax);
    if (creationError_ != 0) host_.memory = nullptr;
    session_.host = &host_;
    gui_.host = &host_;
    gui_.dialogParent = mainFrame_;
    gui_.statusBar = mainFrame_->statusBar();
    // The documents' windows first (titles, updates), then the poll that
    // serves the instances' redraws and repaints.
    gui_.postCommand = [this] {
        if (host_.memory == nullptr) return;
        updateInstanceWindows();
        pollInstances(&host_);
    };
    OVMemory* m = host_.memory;
    zem::EngineContext* ctx = host_.ctx;
    if (m != nullptr) {
        host_.ctx->sourceNameCallback = sessionSourceName;
        host_.ctx->sourceNameData = reinterpret_cast<intptr_t>(&session_);
    }
    // 10. The library search path.
    const std::string standard = standardLibraryFolders(applicationDirectory());
    setLibrarySearchPath(startupSearchList(settings_.ovStandardPath != 0, settings_.ovPath, standard));
    // 11. StartupCmd (run by the first command window).
    // 12. The sandbox default and the host's settings.
    if (m != nullptr) m->defaultSandbox = settings_.defaultSandbox;
    gui_.possibleErrorWarnings = settings_.possibleErrorWarnings;
    gui_.askBeforeClosing = settings_.askBeforeClosing;
    // 13. The named block of the instance handle: there is no module handle
    //     here, it stays 0.
    if (ctx != nullptr) {
        void* block = nullptr;
        if (zem::getNamedBlock(ctx, "winInstanceHandle", 8, &block) == 0 && block != nullptr) {
            const int64_t zero = 0;
            std::memcpy(block, &zero, sizeof zero);
        }
    }
    // 14. The abort checks: the host's two readers of the stop latch, which
    //     Ctrl+Break, SIGINT and the tests raise.
    startCtrlBreakWatch();
    // 15. The engine's and the runtime's options (the timers were set up
    //     with the host).
    if (m != nullptr) {
        ctx->optimizationLevel = settings_.codeOptimization != 0 ? 4 : 0;
        ctx->discardAssertions = settings_.discardAssert != 0 ? 1 : 0;
        ctx->privateVisible = settings_.ignorePrivate != 0 ? 1 : 0;
        m->mouseRateLimit = settings_.limitMouseRate != 0 ? 0.04 : 0;
        m->interactiveHighlight = uint8_t(settings_.interactiveHilight);
    }
    // The screen device doubles its default line widths with ThickLines.
    setScreenThickLines(settings_.thickLines != 0);
    // 16. The parallel API was registered with the host.
    // 17. The display settings.
    if (m != nullptr) {
        ctx->displayDigits = settings_.formatDigits;
        ctx->displayFormat = settings_.formatLetter;
        ctx->imaginaryUnit = settings_.imaginaryUnit;
        ctx->displayLoose = settings_.formatLoose != 0 ? 1 : 0;
    }
    // 18. The application's builtins were registered with the host; without
    //     a block its creation error ends the start-up.
    if (m == nullptr) return false;
    // 19. The hooks carry the host already; quit and the file dialogs get
    //     the windows.
    setQuitHandler(queueQuit, reinterpret_cast<intptr_t>(this));
    setUrlWaitHook(serveWindowsWhileWaiting, reinterpret_cast<intptr_t>(this));
    setFileDialogHandler(runFileDialog, reinterpret_cast<intptr_t>(this));
    // 20. Figure windows (the headless ones for now), then the windows'
    //     callbacks: prompts, progress, status texts, window requests.
    if (installOVHost(&host_, kFigureWidth, kFigureHeight, false) != 0) return false;
    mainFrame_->setHost(&host_);
    // 21. The files of fopen start closed; the separator is "/"; progress
    //     goes to status pane 1.
    zem::closeFileSlots(reinterpret_cast<intptr_t>(&host_));
    zem::setPathSeparator('/');
    gui_.progressTarget = mainFrame_->progressPane();
    installGuiCallbacks(&gui_);
    // OV files and the figures of programs open as documents in windows.
    OVDocServices documents;
    documents.host = &host_;
    documents.area = mainFrame_->mdiArea();
    documents.dialogParent = mainFrame_;
    documents.askBeforeClosing = [this] { return gui_.askBeforeClosing != 0; };
    documents.postCommand = gui_.postCommand;
    documents.addRecentFile = [this](const QString& path) {
        recentFiles_->add(path);
        mainFrame_->refreshRecentFiles();
    };
    // A recent OV file or data file opens as Open and Run opens it; any
    // other file (a library, a text) in the editor, where Open and Edit
    // put it.
    mainFrame_->setRecentFileList(recentFiles_.get());
    mainFrame_->openRecent = [this](const QString& path) {
        if (starting_) return;
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix == QLatin1String("ov") || suffix == QLatin1String("ovd")) {
            OVDoc* doc = openOVDocumentFile(path);
            if (doc != nullptr) {
                doc->setWindowTitle(doc->displayTitle().isEmpty() ? doc->titleText() : doc->displayTitle());
            }
            if (gui_.postCommand) gui_.postCommand();
        } else {
            recentFiles_->add(path);
            openEditorDocumentFile(path);
        }
    };
    documents.openEditor = openInEditor;
    documents.settings = store_.get();
    documents.settingsKey = key_;
    installOVDocuments(documents);
    mainFrame_->pollDocuments = [] { updateInstanceWindows(); };
    // The application's own commands.
    AppCommandServices app;
    app.settings = &settings_;
    app.store = store_.get();
    app.key = key_;
    app.host = &host_;
    app.gui = &gui_;
    app.area = mainFrame_->mdiArea();
    app.dialogParent = mainFrame_;
    app.starting = [this] { return starting_; };
    app.addRecentFile = documents.addRecentFile;
    app.newCommandWindow = [this] { newCommandWindow(); };
    app.newEditor = [] { OVEdDoc::create(); };
    app.showAbout = [this] { showAboutBox(mainFrame_); };
    app.openEditor = [](const QString& path) { openEditorDocumentFile(path); };
    app.applicationDirectory = QString::fromStdString(applicationDirectory());
    app.makerAddress = QStringLiteral(ORVALINE_MAKER_URL);
    app.handleOVFiles = [] { handleOVFiles(); };
    app.updateHandleOVFiles = [](CommandState* state) { updateHandleOVFiles(state); };
    commands_ = std::make_unique<AppCommands>(std::move(app));
    mainFrame_->setApplicationTarget(commands_.get());
    // The menus of the information windows: "&Version" for About, "&Info"
    // for Help.
    QList<QPair<int, QString>> infoItems;
    for (const WindowMenuItem& item : infoMenuItems()) infoItems.push_back({item.id, item.text});
    for (char kind : {'v', 'h'}) {
        mainFrame_->addWindowMenu(infoMenuTitle(kind), infoItems, [kind](QWidget* w) {
            auto* view = dynamic_cast<InfoView*>(w);
            return view != nullptr && view->kind() == kind;
        });
    }
    mainFrame_->saveAllModified = [] {
        for (OVDoc* doc : ovDocuments()) {
            if (!doc->saveModified()) return false;
        }
        return saveModifiedEditors();
    };
    // After the editor's Run the document's menus are merged again.
    setEditorRunObserver([](OVDoc* doc) {
        if (doc != nullptr) doc->installMenus(false);
    });
    // 22. The command line: a command window first, then the command.
    command_ = parseShellCommand(arguments());
    if (!command_.valid) return false;
    if (command_.kind != ShellCommand::New) newCommandWindow();
    if (!processShellCommand(command_)) return false;
    // 23. Drops, the end of the start-up, the placement.
    mainFrame_->setAcceptDrops(true);
    starting_ = false;
    if (!shownEarly_ && !mainFrame_->restorePlacement()) mainFrame_->showNormal();
    mainFrame_->update();
    // 24. A hidden command window.
    if (settings_.cmdWindowHidden != 0 && commandFrame() != nullptr) {
        // The frame is one of the area's windows (its pointer clears itself).
        const void* wanted = commandFrame();
        for (QMdiSubWindow* frame : mainFrame_->mdiArea()->subWindowList()) {
            if (static_cast<const void*>(frame) == wanted) {
                delete frame;
                break;
            }
        }
    }
    // 25. Started for embedding: minimised.
    if (command_.kind == ShellCommand::Embedding) mainFrame_->showMinimized();
    return true;
}

bool OVApp::processShellCommand(const ShellCommand& command) {
    switch (command.kind) {
        case ShellCommand::New:
            newCommandWindow();
            return true;
        case ShellCommand::Open:
            openFiles(command.files);
            return true;
        case ShellCommand::Print:
        case ShellCommand::PrintTo: {
            // Opened and printed without a dialog (-p on the default
            // printer, -pt on the one named), then the program ends.
            const QList<OVDoc*> before = ovDocuments();
            openFiles(command.files);
            const QPrinterInfo info = command.kind == ShellCommand::Print
                                          ? QPrinterInfo::defaultPrinter()
                                          : QPrinterInfo::printerInfo(command.printer);
            for (OVDoc* doc : ovDocuments()) {
                if (before.contains(doc)) continue;
                if (info.isNull()) {
                    const QString text = command.kind == ShellCommand::Print
                                             ? QStringLiteral("No printer is available.")
                                             : QStringLiteral("The printer \"%1\" is not available.").arg(command.printer);
                    prompter().message(mainFrame_, QStringLiteral("Orvaline"), text, MessageButtons::Ok,
                                       MessageIcon::Warning);
                    break;
                }
                QPrinter printer(info, QPrinter::HighResolution);
                if (!printDocument(doc, &printer)) {
                    prompter().message(mainFrame_, QStringLiteral("Orvaline"),
                                       QStringLiteral("The figure could not be printed."), MessageButtons::Ok,
                                       MessageIcon::Warning);
                }
            }
            return false;
        }
        case ShellCommand::Register:
            // The file associations' work, then the end.
            registerFromCommandLine();
            return false;
        case ShellCommand::Unregister:
            unregisterFromCommandLine();
            return false;
        case ShellCommand::Embedding:
        case ShellCommand::Automation:
            return true;
    }
    return true;
}

void OVApp::newCommandWindow() {
    if (mainFrame_ == nullptr) return;
    CommandWindowServices services;
    services.session = host_.memory != nullptr ? &session_ : nullptr;
    services.settings = store_.get();
    services.settingsKey = key_;
    services.startupCommands = settings_.startupCommands;
    services.afterCommand = gui_.postCommand;
    // Targets other than help topics: web and mail addresses open, anything
    // else only when the user agrees, never a program.
    services.openLink = [](const std::string& target) { openLinkChecked(target); };
    openCommandWindow(mainFrame_->mdiArea(), services);
}

void OVApp::openFiles(const QStringList& paths) {
    if (host_.memory == nullptr) return;
    for (const QString& path : paths) {
        (void)templateForFile(path);
        openOVDocumentFile(path);
    }
    if (gui_.postCommand) gui_.postCommand();
}

int OVApp::exitInstance() {
    // The documents close (their instances with them) and leave the
    // display format in the settings before these are saved.
    for (OVDoc* doc : ovDocuments()) delete doc->frame();
    if (!starting_ && host_.memory != nullptr) zem::closeFileSlots(reinterpret_cast<intptr_t>(&host_));
    stopCtrlBreakWatch();
    if (store_ != nullptr && store_->hasPendingChanges()) {
        const int rc = store_->save();
        if (rc != 0 && (mainFrame_ == nullptr || !mainFrame_->settingsSaveFailed())) {
            reportSettingsNotSaved(mainFrame_, *store_, rc);
        }
    }
    return 0;
}

void OVApp::showMainWindowEarly() {
    if (mainFrame_ == nullptr || shownEarly_ || !starting_ || mainFrame_->isVisible()) return;
    if (command_.kind == ShellCommand::Print || command_.kind == ShellCommand::PrintTo ||
        command_.kind == ShellCommand::Register || command_.kind == ShellCommand::Unregister) {
        return;  // these end before any window shows
    }
    shownEarly_ = true;
    if (!mainFrame_->restorePlacement()) mainFrame_->showNormal();
}

const QStringList& OVApp::recentFiles() const {
    static const QStringList none;
    return recentFiles_ != nullptr ? recentFiles_->files() : none;
}

int OVApp::run() {
    int status = 0;
    if (initInstance()) status = exec();
    exitInstance();
    return status;
}

}  // namespace orv::gui
