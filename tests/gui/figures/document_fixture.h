/*
 * Gives each test its own host and takes it down again, with dialogs and command-window text going
 * to recorders. SetUp links the members through raw pointers and hands them to the document code
 * as services, so the members must outlive the documents. A test queues its dialog replies first,
 * then acts on a document, then reads the recorded calls, the captured text or the files in the
 * temporary folder. TearDown deletes the documents before the host and the settings store.
 */
#pragma once
// The set-up of the figure-window tests: a host with a 64 MB block (or the
// sizes a derived fixture sets before SetUp), the
// library folder and the GUI fixtures on the search path, a scripted
// prompter, an MDI area for the documents and a settings store in a
// temporary folder. Text written to the command window is captured.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>

#include "builtins/io/search_path.h"
#include "ov/instance.h"
#include "platform/settings_store.h"
#include "shell/app/gui_host.h"
#include "shell/documents/ov_document.h"
#include "shell/documents/text_editor.h"
#include "shell/frames/main_frame.h"
#include "shell/host/host.h"
#include "shell/host/text_output.h"
#include "shell/platform/prompter.h"
#include "shell/session.h"

namespace figure_test {

using orv::gui::OVDoc;
using orv::gui::PromptAnswer;


class CapturedOutput : public orv::TextOutput {
public:
    void write(const char* utf8, int64_t length, bool, bool, bool) override {
        // Appends, so the output of earlier commands stays in the text until something clears it.
        text += QString::fromUtf8(utf8, qsizetype(length));
    }
    void flush() override {}
    void clear() override { text.clear(); }
    QString text;
};

inline QString fixture(const char* name) { return QString::fromUtf8(ORV_GUI_FIXTURES) + QLatin1Char('/') + name; }

inline QByteArray readFile(const QString& path) {
    // A missing file and an empty one both give an empty array, so a test must compare contents to
    // prove that a file was written.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

class DocumentFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Set before settingsStorePath() is asked below, so that the store lands in the temporary
        // folder and not in the user's own settings.
        qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
        ASSERT_EQ(orv::createHost(&host_, blockMin_, blockMax_), 0);
        host_.textOutput = &output_;
        session_.host = &host_;
        const std::string path = std::string(ORV_SOURCE_LIB_DIR) + ";" + ORV_GUI_FIXTURES + ";";
        ASSERT_EQ(zem::setSearchPath(path.c_str(), -1), 0);
        orv::gui::setPrompter(&prompter_);
        area_ = std::make_unique<QMdiArea>();
        area_->resize(900, 700);
        area_->show();
        orv::gui::OVDocServices services;
        services.host = &host_;
        services.area = area_.get();
        // Reads ask_ at the moment of the question, so a test can change it after SetUp.
        services.askBeforeClosing = [this] { return ask_; };
        services.postCommand = [this] { ++postCommands_; };
        store_ = std::make_unique<orv::platform::SettingsStore>(orv::platform::settingsStorePath());
        services.settings = store_.get();
        services.settingsKey = orv::platform::applicationSettingsKey("orvaline-gui");
        services.openEditor = orv::gui::openInEditor;
        orv::gui::installOVDocuments(services);
    }

    void TearDown() override {
        // The documents close their instances while the host lives.
        for (OVDoc* doc : orv::gui::ovDocuments()) delete doc->frame();
        area_.reset();
        orv::gui::installOVDocuments(orv::gui::OVDocServices{});
        orv::gui::setPrompter(nullptr);
        host_.textOutput = nullptr;
        // TearDown also runs when an ASSERT in SetUp failed, possibly before there was a context
        // to destroy.
        if (host_.ctx != nullptr) orv::destroyHost(&host_);
        // Goes last because a closing document writes its display format here.
        store_.reset();
    }

    OVDoc* open(const char* name) { return orv::gui::openOVDocumentFile(fixture(name)); }

    QString path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

    // Must be called before the command that opens the dialog.
    void chooseFile(const QString& file) { prompter_.fileReplies.push_back({true, file}); }

    QStringList messages() const { return prompter_.calls.filter(QStringLiteral("message|")); }

    int64_t blockMin_ = int64_t(64) << 20;
    int64_t blockMax_ = int64_t(64) << 20;
    QTemporaryDir dir_;
    orv::Host host_;
    orv::Session session_;
    CapturedOutput output_;
    orv::gui::ScriptedPrompter prompter_;
    std::unique_ptr<QMdiArea> area_;
    std::unique_ptr<orv::platform::SettingsStore> store_;
    bool ask_ = false;
    int postCommands_ = 0;
};

}  // namespace figure_test
