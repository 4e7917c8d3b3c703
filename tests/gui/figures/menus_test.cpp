// The menu bar with an OV document's menus merged into it: the file's own
// menus, Paste As, Copy As, the figures as plot choices, the figure and
// layout commands, and the routing of commands from the active window to
// its document and on to the main window.

#include "tests/gui/figures/document_fixture.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>

#include <cstring>
#include <functional>
#include <map>

#include "engine/engine.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/menus.h"
#include "shell/documents/command_view.h"
#include "shell/documents/command_window.h"
#include "shell/documents/instance_menus.h"
#include "shell/documents/text_editor.h"
#include "shell/frames/command_target.h"
#include "shell/ov_menu_walk.h"

// QString values in failure messages as text.
#ifndef ORV_TEST_QSTRING_PRINTER
#define ORV_TEST_QSTRING_PRINTER
// Stands in the global namespace because QString does: GoogleTest finds PrintTo by the namespace
// of its argument. Without it a failed comparison would list the string's characters one by one.
// The macro around it keeps a second definition out of the same translation unit.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
#endif

namespace {

using namespace figure_test;


using orv::gui::CommandState;

// Runs OV documents inside a real main frame, so that activating a window merges its menus into
// the bar. The tests read the bar through titles(), texts() and ids(), and send commands with
// frame_->routeCommand(), the way a menu item would.
class Menus : public DocumentFixture {
protected:
    void SetUp() override {
        // The base goes first, because the services are then read back as a copy, changed in the
        // area alone and installed again; the other services stay as they were. The main frame has
        // to exist before that, since it owns the MDI area.
        DocumentFixture::SetUp();
        frame_ = std::make_unique<orv::gui::MainFrame>(nullptr, std::string());
        orv::gui::OVDocServices services = orv::gui::ovDocServices();
        services.area = frame_->mdiArea();
        orv::gui::installOVDocuments(services);
        frame_->show();
        // The clipboard is shared by the whole process: text left by an earlier test would reach
        // the import handler in the test that needs it empty.
        QGuiApplication::clipboard()->clear();
    }

    void TearDown() override {
        // The documents' windows go while the MDI area that holds them still exists, then the main
        // frame, and the base fixture last, since the documents use its host.
        for (OVDoc* doc : orv::gui::ovDocuments()) delete doc->frame();
        frame_.reset();
        DocumentFixture::TearDown();
    }

    QMenuBar* bar() const { return frame_->menuBar(); }

    // The texts in bar order, with their ampersands. Comparing the whole list therefore also
    // catches a menu in the wrong place or one merged twice.
    QStringList titles() const {
        QStringList out;
        for (QAction* a : bar()->actions()) out << a->text();
        return out;
    }

    // Answers null for a title that is not in the bar. texts() and ids() dereference their
    // argument, so a test has to name a menu that is there or check the pointer first.
    QMenu* topMenu(const QString& title) const {
        for (QAction* a : bar()->actions()) {
            if (a->text() == title) return a->menu();
        }
        return nullptr;
    }

    // Separators count as "-", so positions in the result, and in kBaseEdit, include them.
    static QStringList texts(const QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }

    // Leaves out separators and items that open a submenu, and does not descend into submenus. For
    // a menu of Remove, a separator, Values and Other it gives three ids.
    static QList<int> ids(const QMenu* menu) {
        QList<int> out;
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator() && a->menu() == nullptr) out << a->data().toInt();
        }
        return out;
    }

    // The text has to match in full, with its ampersand and the key after the tab. The item of a
    // submenu is found too; callers then take its menu().
    static QAction* item(const QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions()) {
            if (a->text() == text) return a;
        }
        return nullptr;
    }

    void activate(OVDoc* doc) { activateFrame(doc->frame()); }
    // Activation reaches the bar through Qt's events, so the pending ones are handled before a
    // test reads the titles.
    void activateFrame(QMdiSubWindow* frame) {
        frame_->mdiArea()->setActiveSubWindow(frame);
        QCoreApplication::processEvents();
    }

    // Null when the file does not open; nothing is activated then, and the caller asserts on the
    // result.
    OVDoc* openActive(const char* name) {
        OVDoc* doc = open(name);
        if (doc != nullptr) activate(doc);
        return doc;
    }

    // The state the routing gives the id (through a scratch action).
    CommandState state(int id) {
        // updateCommandState() finds the command by the id in the action's data and writes the
        // answer into the action. No item of the bar is touched, so ids can be asked whether or
        // not a menu shows them.
        QAction a;
        a.setData(id);
        a.setText(QStringLiteral("item"));
        frame_->updateCommandState(&a);
        CommandState s;
        s.enabled = a.isEnabled();
        // 2 stands for a mixed selection, 1 for checked, 0 for neither. The mixed mark is looked
        // for first because such an item is not checked: it shows only in the text, "item"
        // becoming "item (mixed)".
        s.check = a.text().endsWith(QStringLiteral(" (mixed)")) ? 2 : a.isChecked() ? 1 : 0;
        return s;
    }

    // Reads a variable of the document's instance as a real scalar: the name gives the id,
    // pushVariable() puts the value on the engine's stack, and popRealScalar() takes it off again,
    // so the stack is left as it was.
    double variable(OVDoc* doc, const char* name) {
        int64_t vid = 0;
        if (orv::findNamedVariable(orv::nameArea(host_.memory), name, int64_t(std::strlen(name)), &vid) != 0) {
            // ASSERT_ macros return without a value and cannot be used in a function that answers
            // a double, so the failure is recorded by hand and -1 returned. The tests expect 2, 5
            // or 7, so -1 cannot pass for a right value.
            ADD_FAILURE() << "no variable " << name;
            return -1;
        }
        EXPECT_EQ(orv::pushVariable(&host_.memory, doc->instanceId(), 0, vid), 0);
        // pushVariable() gets the address of the memory pointer and may change it, so the engine
        // context is derived anew before the pop.
        host_.ctx = orv::engineOf(host_.memory);
        double value = -1;
        EXPECT_EQ(zem::popRealScalar(host_.ctx, &value), 0);
        return value;
    }

    // Looked up at each use instead of being kept: a runtime call that gets &host_.memory may
    // replace the block, and an old pointer would then lead into the former one.
    orv::OVInstance* instance(OVDoc* doc) { return orv::findInstance(host_.memory, doc->instanceId()); }

    std::unique_ptr<orv::gui::MainFrame> frame_;
};

// The bar with nothing merged in. Tests compare with it both at the start and after a document's
// menus have been taken away again.
const QStringList kBaseTitles = {QStringLiteral("&File"),   QStringLiteral("&Edit"),   QStringLiteral("F&igure"),
                                 QStringLiteral("&Layout"), QStringLiteral("&View"),   QStringLiteral("&Window"),
                                 QStringLiteral("&Help")};
// Tests insert into this list by position, separators counted: 6 is Select All, 7 the separator
// after it, 8 Preferences. A new item near the top shifts those positions in the tests that use
// them.
const QStringList kBaseEdit = {
    QStringLiteral("&Undo\tCtrl+Z"), QStringLiteral("&Redo\tCtrl+Shift+Z"), QStringLiteral("-"),
    QStringLiteral("Cu&t\tCtrl+X"),  QStringLiteral("&Copy\tCtrl+C"),       QStringLiteral("&Paste\tCtrl+V"),
    QStringLiteral("Select A&ll\tCtrl+A"), QStringLiteral("-"),             QStringLiteral("Pr&eferences"),
    QStringLiteral("-"), QStringLiteral("&Delete\tDel"), QStringLiteral("&Find...\tCtrl+F"),
    QStringLiteral("Find &Next\tF3"), QStringLiteral("R&eplace...\tCtrl+H"), QStringLiteral("Go To...\tCtrl+G")};

TEST_F(Menus, TheMenuBarWithoutDocument) {
    EXPECT_EQ(titles(), kBaseTitles);
    EXPECT_EQ(texts(topMenu(QStringLiteral("&Edit"))), kBaseEdit);
    const QMenu* help = topMenu(QStringLiteral("&Help"));
    ASSERT_NE(help, nullptr);
    // Compared as a list, so the order of the items is fixed as well as their ids.
    EXPECT_EQ(ids(help), (QList<int>{10210, 10211, 10214, 10213, 10212, 57664}));
    // The shortcut is the part after the tab.
    EXPECT_EQ(frame_->action(57603)->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_EQ(frame_->action(10002)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    // The figure options popup carries the same ids as the Figure menu's.
    std::unique_ptr<QMenu> options(orv::gui::createFigureOptionsMenu(nullptr));
    QList<int> popupIds;
    // Gathers the ids of the items at any depth. It is a std::function, not a plain lambda,
    // because it calls itself for submenus.
    std::function<void(const QMenu*, QList<int>*)> collect = [&](const QMenu* m, QList<int>* out) {
        for (QAction* a : m->actions()) {
            if (a->menu() != nullptr) {
                collect(a->menu(), out);
            } else if (!a->isSeparator()) {
                *out << a->data().toInt();
            }
        }
    };
    collect(options.get(), &popupIds);
    QList<int> figureIds;
    collect(topMenu(QStringLiteral("F&igure")), &figureIds);
    // The count guards the loop after it, which would pass for an empty popup. The comparison goes
    // one way only: the Figure menu may hold items that the popup lacks.
    EXPECT_EQ(popupIds.size(), 23);
    for (int id : popupIds) EXPECT_TRUE(figureIds.contains(id)) << id;
}

TEST_F(Menus, TwoMenusOfThreeEntriesGoBetweenEditAndFigure) {
    OVDoc* doc = openActive("menus_two.ov");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("&File"), QStringLiteral("&Edit"), QStringLiteral("First"),
                                     QStringLiteral("Second"), QStringLiteral("&Plots"), QStringLiteral("F&igure"),
                                     QStringLiteral("&Layout"), QStringLiteral("&View"), QStringLiteral("&Window"),
                                     QStringLiteral("&Help")}));
    // The ids run on through the document's menus in declared order: three entries take 11200 to
    // 11202, and the second menu goes on at 11203.
    EXPECT_EQ(ids(topMenu(QStringLiteral("First"))), (QList<int>{11200, 11201, 11202}));
    EXPECT_EQ(ids(topMenu(QStringLiteral("Second"))), (QList<int>{11203, 11204, 11205}));
    EXPECT_EQ(texts(topMenu(QStringLiteral("First"))),
              (QStringList{QStringLiteral("Double"), QStringLiteral("Half"), QStringLiteral("Reset X")}));
    EXPECT_EQ(texts(topMenu(QStringLiteral("&Plots"))),
              (QStringList{QStringLiteral("&Remove"), QStringLiteral("-"), QStringLiteral("Values"),
                           QStringLiteral("Other")}));
    // Remove has 12000 and the figures start at 12002, so figure k has the id 12002 + k; the
    // separator between them adds no id.
    EXPECT_EQ(ids(topMenu(QStringLiteral("&Plots"))), (QList<int>{12000, 12002, 12003}));
    EXPECT_EQ(orv::gui::instanceMenusOwner(), doc->instanceId());
    // The table follows the declarations: positions as the runtime gives them.
    const std::vector<orv::ListedEntry> entries =
        orv::listEntries(&host_.memory, doc->instanceId(), orv::kEntryMenu, 0, nullptr, 0);
    ASSERT_EQ(entries.size(), 6u);
    ASSERT_EQ(orv::gui::instanceMenuCommandCount(), 6);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(orv::gui::instanceMenuCommands()[k].id, 11200 + k);
        EXPECT_EQ(orv::gui::instanceMenuCommands()[k].index, entries[size_t(k)].position);
        EXPECT_EQ(orv::gui::instanceMenuCommands()[k].kind, 0);
    }
    // Without import and export handlers the Edit menu is the plain one.
    EXPECT_EQ(texts(topMenu(QStringLiteral("&Edit"))), kBaseEdit);
}

TEST_F(Menus, PasteAsFollowsSelectAllOnlyWithAnImportHandler) {
    OVDoc* doc = openActive("menus_exchange.ov");
    ASSERT_NE(doc, nullptr);
    QStringList expected = kBaseEdit;
    // Both go in at 7, so the one inserted last stands first: Select All, Copy As, Paste As, then
    // the separator that was at 7.
    expected.insert(7, QStringLiteral("Paste As"));
    expected.insert(7, QStringLiteral("Copy As"));
    EXPECT_EQ(texts(topMenu(QStringLiteral("&Edit"))), expected);
    const QMenu* edit = topMenu(QStringLiteral("&Edit"));
    // Import entries are numbered from 11600 and export entries from 11800, apart from the 11200
    // range of the document's own menus.
    EXPECT_EQ(ids(item(edit, QStringLiteral("Paste As"))->menu()), QList<int>{11600});
    EXPECT_EQ(ids(item(edit, QStringLiteral("Copy As"))->menu()), QList<int>{11800});
    EXPECT_EQ(texts(item(edit, QStringLiteral("Copy As"))->menu()), QStringList{QStringLiteral("Lines")});
}

TEST_F(Menus, ActivatingAnotherDocumentReplacesTheMergedMenus) {
    OVDoc* two = open("menus_two.ov");
    OVDoc* exchange = open("menus_exchange.ov");
    ASSERT_NE(two, nullptr);
    ASSERT_NE(exchange, nullptr);
    const QStringList withTwo = {QStringLiteral("&File"), QStringLiteral("&Edit"), QStringLiteral("First"),
                                 QStringLiteral("Second"), QStringLiteral("&Plots"), QStringLiteral("F&igure"),
                                 QStringLiteral("&Layout"), QStringLiteral("&View"), QStringLiteral("&Window"),
                                 QStringLiteral("&Help")};
    const QStringList withExchange = {QStringLiteral("&File"), QStringLiteral("&Edit"), QStringLiteral("&Plots"),
                                      QStringLiteral("F&igure"), QStringLiteral("&Layout"), QStringLiteral("&View"),
                                      QStringLiteral("&Window"), QStringLiteral("&Help")};
    // The second round activates documents whose menus have already been merged and removed once,
    // so leftovers of the first round would show as doubled titles or items.
    for (int round = 0; round < 2; ++round) {
        activate(two);
        EXPECT_EQ(titles(), withTwo) << round;
        EXPECT_EQ(texts(topMenu(QStringLiteral("&Edit"))), kBaseEdit) << round;
        EXPECT_EQ(orv::gui::instanceMenusOwner(), two->instanceId());
        activate(exchange);
        EXPECT_EQ(titles(), withExchange) << round;
        EXPECT_EQ(texts(topMenu(QStringLiteral("&Edit"))).count(QStringLiteral("Paste As")), 1) << round;
        EXPECT_EQ(texts(topMenu(QStringLiteral("&Edit"))).count(QStringLiteral("Copy As")), 1) << round;
        EXPECT_EQ(ids(topMenu(QStringLiteral("&Plots"))), (QList<int>{12000, 12002}));
        // One import and one export entry. The figure in the Plots menu is not counted in this
        // table, just as the six of menus_two.ov leave out its two figures.
        EXPECT_EQ(orv::gui::instanceMenuCommandCount(), 2);
    }
    // A window that is no OV document (the command window's place) takes
    // the merged menus away.
    auto* other = frame_->mdiArea()->addSubWindow(new QLineEdit);
    other->show();
    activateFrame(other);
    EXPECT_EQ(titles(), kBaseTitles);
    EXPECT_EQ(texts(topMenu(QStringLiteral("&Edit"))), kBaseEdit);
    // -1 means that no instance has its menus in the bar; the command table is empty along with
    // it.
    EXPECT_EQ(orv::gui::instanceMenusOwner(), -1);
    EXPECT_EQ(orv::gui::instanceMenuCommandCount(), 0);
    // Back again.
    activate(two);
    EXPECT_EQ(titles(), withTwo);
}

TEST_F(Menus, PasteAsWithAnEmptyClipboardDoesNothing) {
    OVDoc* doc = openActive("menus_exchange.ov");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(variable(doc, "x"), 5);
    // Asked directly, the dispatcher answers 0 for a paste that finds nothing. The routing still
    // reports the command as handled, so it is not offered further, and neither way changes x or
    // shows a message.
    EXPECT_EQ(orv::gui::dispatchInstanceMenuCommand(doc->instanceId(), 11600), 0);
    EXPECT_TRUE(frame_->routeCommand(11600));
    EXPECT_EQ(variable(doc, "x"), 5);
    EXPECT_TRUE(messages().isEmpty());
    // With text on the clipboard the import handler takes it.
    QGuiApplication::clipboard()->setText(QStringLiteral("seven!!"));
    EXPECT_TRUE(frame_->routeCommand(11600));
    EXPECT_EQ(variable(doc, "x"), 7);
    EXPECT_TRUE(doc->isModified());
}

TEST_F(Menus, CopyAsPutsTheExportedTextOnTheClipboardWithCrLf) {
    OVDoc* doc = openActive("menus_exchange.ov");
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(frame_->routeCommand(11800));
    EXPECT_TRUE(messages().isEmpty()) << messages().join(QLatin1Char('\n')).toStdString();
    // The lines are joined by CR LF, with no line end after the last one.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("first\r\nsecond 5"));
}

TEST_F(Menus, LayoutTwoByThreeAndFreeLayout) {
    OVDoc* doc = openActive("menus_two.ov");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(state(10150).check, 1);  // 1 x 1 at first
    EXPECT_TRUE(frame_->routeCommand(10154));  // "2 x 3"
    EXPECT_EQ(instance(doc)->gridRows, 2);
    EXPECT_EQ(instance(doc)->gridCols, 3);
    EXPECT_TRUE(doc->isModified());
    EXPECT_EQ(frame_->action(10154)->text(), QStringLiteral("2 x 3"));
    // Goes through the whole group of ids, so that a choice has to move the mark and not merely
    // add one: after 10154 exactly one of the eleven is checked.
    for (int id = 10150; id <= 10160; ++id) {
        const CommandState s = state(id);
        EXPECT_TRUE(s.enabled) << id;
        EXPECT_EQ(s.check, id == 10154 ? 1 : 0) << id;
    }
    // In free layout no grid item is marked.
    EXPECT_TRUE(frame_->routeCommand(10159));
    EXPECT_TRUE(instance(doc)->freeLayout);
    for (int id = 10150; id <= 10160; ++id) EXPECT_EQ(state(id).check, id == 10159 ? 1 : 0) << id;
    // Choosing 10160 while 10159 is marked must take that mark away, as the two belong to the same
    // group.
    EXPECT_TRUE(frame_->routeCommand(10160));
    for (int id = 10150; id <= 10160; ++id) EXPECT_EQ(state(id).check, id == 10160 ? 1 : 0) << id;
}

TEST_F(Menus, LogXOnAMixedSelectionMakesBothLogarithmic) {
    OVDoc* doc = openActive("menus_scales.ov");
    ASSERT_NE(doc, nullptr);
    // Two subplots are needed, one for the linear figure and one for the logarithmic.
    ASSERT_TRUE(frame_->routeCommand(10152));  // "2 x 1"
    const std::vector<orv::ListedEntry> figures =
        orv::listEntries(&host_.memory, doc->instanceId(), orv::kEntryFigure, 0, nullptr, 0);
    ASSERT_EQ(figures.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        // The selection is a bit mask with one bit per subplot: k = 0 gives 1 and selects the
        // first, k = 1 gives 2 and selects the second. choosePlot() then puts figure k into the
        // selected one.
        instance(doc)->selection = int64_t(1) << k;
        ASSERT_EQ(orv::choosePlot(&host_.memory, doc->instanceId(), figures[size_t(k)].position), 0);
    }
    // The figures are laid out before their scale flags are read. The call may change the memory
    // pointer, so the context is derived again after it.
    ASSERT_EQ(orv::redrawInstance(&host_.memory, doc->instanceId()), 0);
    host_.ctx = orv::engineOf(host_.memory);
    // Bit 0x1 of the flags is the logarithmic x axis: off in the first subplot, on in the second.
    // That is the mixed state the rest of the test starts from.
    EXPECT_EQ(instance(doc)->subplots[0].scale.scaleFlags & 0x1, 0);
    EXPECT_EQ(instance(doc)->subplots[1].scale.scaleFlags & 0x1, 0x1);
    instance(doc)->selection = 0x3;
    // The item shows the mix.
    QAction* logX = frame_->action(10031);
    ASSERT_NE(logX, nullptr);
    frame_->updateCommandState(logX);
    EXPECT_TRUE(logX->isEnabled());
    EXPECT_FALSE(logX->isChecked());
    EXPECT_EQ(logX->text(), QStringLiteral("Log &X (mixed)"));
    // The common flags inverted: both logarithmic.
    EXPECT_TRUE(frame_->routeCommand(10031));
    EXPECT_EQ(instance(doc)->subplots[0].scale.scaleFlags & 0x1, 0x1);
    EXPECT_EQ(instance(doc)->subplots[1].scale.scaleFlags & 0x1, 0x1);
    frame_->updateCommandState(logX);
    EXPECT_TRUE(logX->isChecked());
    // The suffix has to go again once the selection agrees; the item's text is rewritten at each
    // update, not added to.
    EXPECT_EQ(logX->text(), QStringLiteral("Log &X"));
    // Log Y too may change; dB Y may not.
    EXPECT_TRUE(state(10032).enabled);
    EXPECT_FALSE(state(10033).enabled);
}

TEST_F(Menus, AFailingMenuHandlerShowsItsMessageOrMenuError) {
    OVDoc* doc = openActive("menus_fail.ov");
    ASSERT_NE(doc, nullptr);
    // True although the handler fails: the command found its receiver, and the error is told by
    // the message alone. The document does not count as modified.
    EXPECT_TRUE(frame_->routeCommand(11200));
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].contains(QStringLiteral("Broken menu handler"))) << messages()[0].toStdString();
    EXPECT_FALSE(doc->isModified());
    // Without a memory block the runtime has no text: the fallback.
    orv::OVMemory* memory = host_.memory;
    // Taken away for a single call to the document itself, not through the frame, and put back at
    // once, because the checks and the tear-down need the block.
    host_.memory = nullptr;
    EXPECT_TRUE(doc->onCommand(11200));
    host_.memory = memory;
    ASSERT_EQ(messages().size(), 2);
    // The recorded call joins its fields with "|", so the bar in front makes sure that the message
    // text starts with the fallback and does not merely contain it.
    EXPECT_TRUE(messages()[1].contains(QStringLiteral("|Menu error"))) << messages()[1].toStdString();
    // The same for a plot choice.
    host_.memory = nullptr;
    EXPECT_TRUE(doc->onCommand(12002));
    host_.memory = memory;
    ASSERT_EQ(messages().size(), 3);
    EXPECT_TRUE(messages()[2].contains(QStringLiteral("|Choose Plot error"))) << messages()[2].toStdString();
}

TEST_F(Menus, EntryStatesComeFromTheRuntime) {
    OVDoc* doc = openActive("menus_two.ov");
    ASSERT_NE(doc, nullptr);
    QMenu* first = topMenu(QStringLiteral("First"));
    QMenu* second = topMenu(QStringLiteral("Second"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Shown: the states are asked when the menu is about to show.
    emit first->aboutToShow();
    emit second->aboutToShow();
    QAction* twice = item(first, QStringLiteral("Double"));
    EXPECT_TRUE(twice->isEnabled());
    EXPECT_FALSE(twice->isChecked());
    EXPECT_FALSE(item(second, QStringLiteral("Y Down"))->isEnabled());
    EXPECT_TRUE(item(second, QStringLiteral("Y Up"))->isEnabled());
    // x = 1 becomes 2: checked.
    twice->trigger();
    EXPECT_EQ(variable(doc, "x"), 2);
    EXPECT_TRUE(doc->isModified());
    emit first->aboutToShow();
    EXPECT_TRUE(twice->isChecked());
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(Menus, APlotChoiceShowsTheFigure) {
    OVDoc* doc = openActive("menus_two.ov");
    ASSERT_NE(doc, nullptr);
    const std::vector<orv::ListedEntry> figures =
        orv::listEntries(&host_.memory, doc->instanceId(), orv::kEntryFigure, 0, nullptr, 0);
    ASSERT_EQ(figures.size(), 2u);
    // A freshly opened document shows its first figure, so the test picks the second one to see a
    // change.
    EXPECT_EQ(orv::getSubplotFigure(&host_.memory, doc->instanceId(), 0, 0), figures[0].position);
    EXPECT_EQ(state(12002).check, 1);
    EXPECT_EQ(state(12003).check, 0);
    EXPECT_TRUE(frame_->routeCommand(12003));
    EXPECT_EQ(orv::getSubplotFigure(&host_.memory, doc->instanceId(), 0, 0), figures[1].position);
    EXPECT_TRUE(doc->isModified());
    EXPECT_EQ(state(12002).check, 0);
    EXPECT_EQ(state(12003).check, 1);
    // Remove leaves the subplot empty.
    EXPECT_TRUE(frame_->routeCommand(12000));
    // A negative position means that the subplot has no figure.
    EXPECT_LT(orv::getSubplotFigure(&host_.memory, doc->instanceId(), 0, 0), 0);
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(Menus, CommandsGoToTheDocumentAndUnhandledOnesAreDisabled) {
    // No window: the document's commands are disabled, the frame's own not.
    EXPECT_FALSE(state(57603).enabled);
    EXPECT_FALSE(state(10003).enabled);
    EXPECT_TRUE(state(57601).enabled);
    EXPECT_TRUE(state(57650).enabled);
    // False means that neither a window, a document nor the frame took the command; the same
    // question decides whether its item is enabled.
    EXPECT_FALSE(frame_->routeCommand(10003));
    OVDoc* doc = openActive("menus_two.ov");
    ASSERT_NE(doc, nullptr);
    // A command the view does not take reaches the document: Dump Data.
    output_.clear();
    EXPECT_TRUE(state(10003).enabled);
    EXPECT_TRUE(frame_->routeCommand(10003));
    EXPECT_TRUE(output_.text.contains(QStringLiteral("%OV menus_two.ov"))) << output_.text.toStdString();
    // Ids nobody handles do nothing and show disabled.
    for (int id : {10006, 10007, 10114}) {
        EXPECT_FALSE(state(id).enabled) << id;
        EXPECT_FALSE(frame_->routeCommand(id)) << id;
    }
    // The view takes its own commands: the figure font, say.
    EXPECT_TRUE(state(10110).enabled);
    // Edit OV File: the document has a source and the editor is there.
    EXPECT_TRUE(state(10004).enabled);
    // The help items carry the instance's title; without version and help
    // texts they are disabled.
    QAction* about = frame_->action(10212);
    frame_->updateCommandState(about);
    EXPECT_EQ(about->text(), QStringLiteral("About Menus Two"));
    EXPECT_FALSE(about->isEnabled());
    QAction* help = frame_->action(10213);
    frame_->updateCommandState(help);
    EXPECT_EQ(help->text(), QStringLiteral("Menus Two Help"));
    // The modes: a radio mark on the current one.
    EXPECT_TRUE(frame_->routeCommand(10021));
    EXPECT_EQ(host_.memory->actionMode, 2);
    EXPECT_EQ(state(10021).check, 1);
    EXPECT_EQ(state(10020).check, 0);
    // Brings the buttons' state up to date without any menu being opened; the action is the one
    // the menu shows.
    frame_->updateToolBar();
    EXPECT_TRUE(frame_->action(10021)->isChecked());
    EXPECT_TRUE(frame_->action(10021)->isEnabled());
    // Leaves mode 2 again by a command before the shortcut is tried, so that the 4 at the end
    // comes from the key.
    EXPECT_TRUE(frame_->routeCommand(10020));
    // The shortcut of an item reaches the document as its command does.
    frame_->activateWindow();
    doc->view()->setFocus();
    // Shortcuts work only in the active window, so the activation and the focus have to take
    // effect before the key is sent.
    QCoreApplication::processEvents();
    QTest::keyClick(doc->view(), Qt::Key_4, Qt::ControlModifier);
    EXPECT_EQ(host_.memory->actionMode, 4);
}

TEST_F(Menus, TextCommandsGoToTheFocusedTextWidget) {
    auto* edit = new QLineEdit(QStringLiteral("some text"));
    QMdiSubWindow* window = frame_->mdiArea()->addSubWindow(edit);
    window->show();
    activateFrame(window);
    frame_->activateWindow();
    edit->setFocus();
    QCoreApplication::processEvents();
    // The widget's own keys win over the menu's shortcuts.
    QSignalSpy selectAll(frame_->action(57642), &QAction::triggered);
    edit->deselect();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selectAll.count(), 0);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("some text"));
    // The menu's commands act on it too.
    edit->deselect();
    EXPECT_FALSE(state(57634).enabled);  // nothing selected to copy
    EXPECT_TRUE(frame_->routeCommand(57642));
    EXPECT_EQ(edit->selectedText(), QStringLiteral("some text"));
    EXPECT_TRUE(state(57634).enabled);
    EXPECT_TRUE(frame_->routeCommand(57634));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("some text"));
    // With no focused text widget and no document nobody handles them.
    edit->clearFocus();
    // The line edit goes with its window. After that no text widget has the focus and no document
    // is active, so Copy finds no receiver.
    delete window;
    QCoreApplication::processEvents();
    EXPECT_FALSE(state(57634).enabled);
}

// The limit counts UTF-8 bytes, not characters: 57 letters and a three-byte character make 58
// characters and exactly 60 bytes, and stay whole.
TEST_F(Menus, GeneratedItemTextsAreCutTo60BytesAtACharacterBoundary) {
    const std::string a70(70, 'a');
    // With 59 letters, a two-byte character would take bytes 60 and 61, so the cut falls back to
    // 59. With 58 letters it ends at byte 60 and stays, while a three-byte one would end at 61 and
    // goes.
    const std::string a59 = std::string(59, 'a');
    struct Case {
        std::string text;
        QString expected;
    } cases[] = {
        {"", QString()},
        {"Plain", QStringLiteral("Plain")},
        {a70, QString::fromStdString(std::string(60, 'a'))},
        {std::string(60, 'b'), QString::fromStdString(std::string(60, 'b'))},
        // A two-byte character across the limit goes whole.
        {a59 + "\xC3\xA9" + "z", QString::fromStdString(a59)},
        {std::string(58, 'a') + "\xC3\xA9" + "z", QString::fromUtf8((std::string(58, 'a') + "\xC3\xA9").c_str())},
        // A three-byte character ending exactly at 60 bytes stays.
        {std::string(57, 'a') + "\xE2\x82\xAC" + "z", QString::fromUtf8((std::string(57, 'a') + "\xE2\x82\xAC").c_str())},
        {std::string(58, 'a') + "\xE2\x82\xAC", QString::fromStdString(std::string(58, 'a'))},
    };
    for (const Case& c : cases) {
        // The length is passed along with the pointer, so the function has to go by it and not by
        // a terminating zero.
        const QString got = orv::gui::menuItemText(c.text.data(), int64_t(c.text.size()));
        EXPECT_EQ(got, c.expected) << c.text;
        EXPECT_LE(got.toUtf8().size(), 60);
    }
    // A null pointer gives an empty text even when the length says otherwise.
    EXPECT_EQ(orv::gui::menuItemText(nullptr, 5), QString());
}

TEST_F(Menus, ItemStatesFollowTheActiveWindowSoThatShortcutsWork) {
    QAction* save = frame_->action(57603);
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());
    OVDoc* doc = openActive("menus_two.ov");
    ASSERT_NE(doc, nullptr);
    // Without the menu shown.
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(frame_->action(10001)->isEnabled());
    auto* other = frame_->mdiArea()->addSubWindow(new QLineEdit);
    other->show();
    activateFrame(other);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(frame_->action(10001)->isEnabled());
}

}  // namespace

namespace {

using namespace figure_test;

TEST_F(Menus, TheCommandWindowKeepsItsOwnEditingKeys) {
    orv::gui::CommandWindowServices services;
    // The window runs its commands in the fixture's session; the other services keep their
    // defaults.
    services.session = &session_;
    orv::gui::CommandFrame* window = orv::gui::openCommandWindow(frame_->mdiArea(), services);
    ASSERT_NE(window, nullptr);
    window->show();
    activateFrame(window);
    orv::gui::OVCmdView* view = window->view();
    view->setFocus();
    QCoreApplication::processEvents();
    QTest::keyClicks(view, QStringLiteral("abc"));
    // One spy for each of the three keys sent below: had the menu's shortcut won, its action would
    // have fired and the count would be 1.
    QSignalSpy selectAll(frame_->action(57642), &QAction::triggered);
    QSignalSpy copy(frame_->action(57634), &QAction::triggered);
    QSignalSpy undo(frame_->action(57643), &QAction::triggered);
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(selectAll.count(), 0);
    EXPECT_EQ(copy.count(), 0);
    EXPECT_EQ(undo.count(), 0);
    EXPECT_TRUE(view->textCursor().hasSelection());
    // Only the end is compared, because Select All may also take text that stands before the typed
    // input.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("abc")))
        << QGuiApplication::clipboard()->text().toStdString();
    // The menu's Paste goes to the window's own (the output stays).
    QGuiApplication::clipboard()->setText(QStringLiteral("xyz"));
    // Moving the cursor to the end drops the selection; otherwise the paste would act on the
    // selected text instead of adding to it. The "abc" in the result also shows that the undo key
    // left the typed text in place.
    QTextCursor end = view->textCursor();
    end.movePosition(QTextCursor::End);
    view->setTextCursor(end);
    EXPECT_TRUE(frame_->routeCommand(57637));
    EXPECT_TRUE(view->input().endsWith(QStringLiteral("abcxyz"))) << view->input().toStdString();
    // The command window is not among the OV documents that TearDown() deletes, so the test
    // removes it itself.
    delete window;
}

}  // namespace

namespace {

using namespace figure_test;

TEST_F(Menus, LanguagesGoInTheEditMenuWithTheCurrentOneChecked) {
    OVDoc* doc = openActive("menus_language.ov");
    ASSERT_NE(doc, nullptr);
    QStringList expected = kBaseEdit;
    // Position 8 lies behind the separator and before Preferences, unlike Copy As and Paste As,
    // which go in front of that separator.
    expected.insert(8, QStringLiteral("Language"));
    QMenu* edit = topMenu(QStringLiteral("&Edit"));
    EXPECT_EQ(texts(edit), expected);
    QMenu* language = item(edit, QStringLiteral("Language"))->menu();
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(texts(language), (QStringList{QStringLiteral("English"), QStringLiteral("Deutsch")}));
    // The ids count from 11400 in the order of the languages. Choosing one moves the mark, as the
    // checks before and after the command show.
    EXPECT_EQ(ids(language), (QList<int>{11400, 11401}));
    EXPECT_EQ(state(11400).check, 1);
    EXPECT_EQ(state(11401).check, 0);
    EXPECT_TRUE(frame_->routeCommand(11401));
    EXPECT_EQ(state(11400).check, 0);
    EXPECT_EQ(state(11401).check, 1);
    EXPECT_TRUE(messages().isEmpty());
}

}  // namespace

namespace {

using namespace figure_test;

TEST_F(Menus, OnlyTheActiveDocumentMergesItsChangedMenusAgain) {
    OVDoc* two = open("menus_two.ov");
    OVDoc* exchange = open("menus_exchange.ov");
    ASSERT_NE(two, nullptr);
    ASSERT_NE(exchange, nullptr);
    activate(two);
    // The other instance's menus changed: the bar keeps the active one's.
    instance(exchange)->flags |= orv::kInstRefreshTitle;
    orv::gui::updateInstanceWindows();
    EXPECT_EQ(orv::gui::instanceMenusOwner(), two->instanceId());
    EXPECT_TRUE(titles().contains(QStringLiteral("First")));
    // The other document has import and export handlers, so a wrong merge would show here as Copy
    // As and Paste As.
    EXPECT_EQ(texts(topMenu(QStringLiteral("&Edit"))), kBaseEdit);
    // The active one's: merged again, nothing twice.
    instance(two)->flags |= orv::kInstRefreshTitle;
    orv::gui::updateInstanceWindows();
    EXPECT_EQ(orv::gui::instanceMenusOwner(), two->instanceId());
    // Counted instead of merely looked up: a merge that did not first remove the old menus would
    // give 2.
    EXPECT_EQ(titles().count(QStringLiteral("First")), 1);
    EXPECT_EQ(titles().count(QStringLiteral("&Plots")), 1);
    EXPECT_EQ(orv::gui::instanceMenuCommandCount(), 6);
    // A command for an id of another instance's table does nothing.
    EXPECT_EQ(orv::gui::dispatchInstanceMenuCommand(exchange->instanceId(), 11200), 0);
    EXPECT_EQ(variable(exchange, "x"), 5);
}

}  // namespace

namespace {

// Every item of the menu bar with a key after its tab, by that key's text.
std::map<QString, QStringList> shownKeys(QMenuBar* bar) {
    // Maps a key's text to the items that show it: "&Undo\tCtrl+Z" is entered under "Ctrl+Z" as
    // "&Undo". A key on two items gives a list of two, which is what the test looks for.
    std::map<QString, QStringList> keys;
    std::function<void(const QMenu*)> walk = [&](const QMenu* menu) {
        for (QAction* a : menu->actions()) {
            // An item with a submenu only leads on to its entries; its own text is not searched
            // for a key.
            if (a->menu() != nullptr) {
                walk(a->menu());
                continue;
            }
            const qsizetype tab = a->text().indexOf(QLatin1Char('\t'));
            if (tab >= 0) keys[a->text().mid(tab + 1)] << a->text().left(tab);
        }
    };
    for (QAction* top : bar->actions()) {
        if (top->menu() != nullptr) walk(top->menu());
    }
    return keys;
}

}  // namespace

// One key shows on one item at a time, the item it works: Ctrl+R on Reload
// while an OV document is active and on Run while the editor is; F1 on the
// OV file's help while its document has one, else on the manual. The key
// after an item's tab is its shortcut.
TEST_F(Menus, EachKeyShowsOnTheOneItemItWorks) {
    using orv::gui::kIdOVFileHelp;
    using orv::gui::kIdReload;
    using orv::gui::kIdRun;
    constexpr int kManual = 10211;
    // Takes the ids that should own Ctrl+R and F1 in the present state. The item texts are brought
    // up to date first, since the keys move between items when the active window changes.
    auto check = [&](const char* where, int ctrlR, int f1) {
        QCoreApplication::processEvents();
        frame_->updateMenuBarCommands();
        // Covers all keys shown in the bar, not just the two that move, so a clash between other
        // items is found as well.
        for (const auto& [key, items] : shownKeys(bar())) {
            EXPECT_EQ(items.size(), 1) << where << ": " << key.toStdString() << " on "
                                       << items.join(QStringLiteral(", ")).toStdString();
        }
        // For the editor, called with kIdRun and kManual, this expects Ctrl+R on Run, F1 on the
        // manual and no key on Reload and the OV file's help.
        const struct {
            int id;
            QKeySequence key;  // empty: shows none
        } wanted[] = {
            {kIdReload, ctrlR == kIdReload ? QKeySequence(QStringLiteral("Ctrl+R")) : QKeySequence()},
            {kIdRun, ctrlR == kIdRun ? QKeySequence(QStringLiteral("Ctrl+R")) : QKeySequence()},
            {kIdOVFileHelp, f1 == kIdOVFileHelp ? QKeySequence(QStringLiteral("F1")) : QKeySequence()},
            {kManual, f1 == kManual ? QKeySequence(QStringLiteral("F1")) : QKeySequence()},
        };
        for (const auto& w : wanted) {
            QAction* a = frame_->action(w.id);
            ASSERT_NE(a, nullptr);
            const qsizetype tab = a->text().indexOf(QLatin1Char('\t'));
            // The key is read from the item's text and compared apart from the action's shortcut:
            // the text could show a key that does not work, or a key could work without being
            // shown. No tab gives an empty sequence.
            const QKeySequence shown = tab >= 0 ? QKeySequence::fromString(a->text().mid(tab + 1)) : QKeySequence();
            EXPECT_EQ(shown, w.key) << where << ": " << a->text().toStdString();
            EXPECT_EQ(a->shortcut(), w.key) << where << ": " << a->text().toStdString();
        }
    };
    // With no document Ctrl+R still stands on Reload and F1 on the manual; these are the places
    // the keys return to.
    check("no document", kIdReload, kManual);
    OVDoc* doc = openActive("fixture.ov");
    ASSERT_NE(doc, nullptr);
    check("OV document", kIdReload, kIdOVFileHelp);
    orv::gui::OVEdDoc* editor = orv::gui::OVEdDoc::create();
    ASSERT_NE(editor, nullptr);
    QCoreApplication::processEvents();
    check("editor", kIdRun, kManual);
    // Going back checks that the keys return from the editor's items and are not left on both.
    activate(doc);
    check("OV document again", kIdReload, kIdOVFileHelp);
    // The test made the editor itself and deletes its window while the main frame still exists.
    delete editor->frame();
    QCoreApplication::processEvents();
}
