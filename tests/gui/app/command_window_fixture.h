#pragma once
// A command window over a real host (a 64 MB block) and a session, with
// its settings in a store under a temporary folder: the base of the
// command window's and the markup display's tests.

#include <gtest/gtest.h>

#include <QMdiArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>
#include <string>

#include "builtins/io/search_path.h"
#include "platform/settings_store.h"
#include "shell/documents/command_view.h"
#include "shell/documents/command_window.h"
#include "shell/host/host.h"
#include "shell/session.h"

namespace gui_test {

class CommandWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
        store_ = std::make_unique<orv::platform::SettingsStore>(orv::platform::settingsStorePath());
        key_ = orv::platform::applicationSettingsKey("orvaline-gui");
        // A window font of a known size: 16 pixels, 12 points at 96 dpi.
        store_->setInt(key_, "CmdFontSize", -16);
        ASSERT_EQ(orv::createHost(&host_, int64_t(64) << 20, int64_t(64) << 20), 0);
        session_.host = &host_;
        const std::string path = std::string(ORV_SOURCE_LIB_DIR) + ";" + ORV_GUI_FIXTURES + ";";
        ASSERT_EQ(zem::setSearchPath(path.c_str(), -1), 0);
        area_ = std::make_unique<QMdiArea>();
        area_->resize(800, 600);
        area_->show();
    }

    void TearDown() override {
        closeWindow();
        area_.reset();
        if (host_.ctx != nullptr) orv::destroyHost(&host_);
        store_.reset();
    }

    // Opens the window (the start-up commands run as in a new process).
    void openWindow(const std::string& startup = std::string()) {
        orv::gui::forgetStartupCommandsRun();
        orv::gui::CommandWindowServices services;
        services.session = &session_;
        services.settings = store_.get();
        services.settingsKey = key_;
        services.startupCommands = startup;
        services.afterCommand = [this] { ++afterCommands_; };
        frame_ = orv::gui::openCommandWindow(area_.get(), services);
        ASSERT_NE(frame_, nullptr);
        view_ = frame_->view();
        ASSERT_NE(view_, nullptr);
        frame_->resize(700, 500);
        QTest::qWait(0);
    }

    void closeWindow() {
        if (orv::gui::commandFrame() != nullptr) delete orv::gui::commandFrame();
        frame_ = nullptr;
        view_ = nullptr;
    }

    // Types a line and presses Enter.
    void type(const QString& text) { QTest::keyClicks(view_, text); }
    void enter(const QString& text) {
        type(text);
        QTest::keyClick(view_, Qt::Key_Return);
    }

    QString text() const { return view_->toPlainText(); }

    // The text cursor at the first occurrence of what (null when missing).
    QTextCursor find(const QString& what) const { return view_->document()->find(what); }

    QTemporaryDir dir_;
    std::unique_ptr<orv::platform::SettingsStore> store_;
    std::string key_;
    orv::Host host_;
    orv::Session session_;
    std::unique_ptr<QMdiArea> area_;
    orv::gui::CommandFrame* frame_ = nullptr;
    orv::gui::OVCmdView* view_ = nullptr;
    int afterCommands_ = 0;
};

}  // namespace gui_test
