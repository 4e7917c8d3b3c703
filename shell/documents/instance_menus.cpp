/*
 * Merges the menus an OV instance declares into the menu bar and leads the generated command ids
 * back to those declarations. installInstanceMenus clears the previous merge, then walks the
 * declarations; each item takes the next id of its group and a slot in gTables holding its
 * declaration position. The dispatch functions look a chosen id up there and run the handler by
 * position; the update functions use the same lookup to ask the runtime for enabled and checked
 * bits. Both compare the instance with gTables.owner first, so a command for another instance has
 * no effect. Calls that receive the address of h->memory are followed by setting h->ctx from the
 * block again.
 */
#include "shell/documents/instance_menus.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>

#include "ov/instance.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/menus.h"
#include "shell/documents/ov_document.h"
#include "shell/frames/command_target.h"
#include "shell/frames/main_frame.h"
#include "shell/host/host.h"
#include "shell/ov_menu_walk.h"
#include "shell/platform/text_utilities.h"

namespace orv::gui {

namespace {

// The tables of the merged menus (one active OV document at a time).
struct MenuTables {
    // Filled in the order the menus are built: instance menus, languages, Paste As, Copy As.
    // Separators take a slot too, so 256 bounds items and separators together.
    InstanceMenuCommand commands[kInstanceMenuTableSize];
    int count = 0;
    bool languageBuilt = false;
    bool pasteAsBuilt = false;
    bool copyAsBuilt = false;
    InstanceMenuCommand plots[kInstanceMenuTableSize];
    int plotCount = 0;
    // Set by installInstanceMenus and compared by the dispatch and update functions before they
    // look at a table; -1 while nothing is merged.
    int64_t owner = -1;
};
MenuTables gTables;

// Only the first entries of a table answer the update handlers.
constexpr int kStateEntries = 64;
// Keeps a group from running into the next one: menu entries take 11200 to 11399 and languages
// begin at 11400.
constexpr int kIdsPerGroup = 200;
// Without a memory block (its creation failed) the commands fail with the
// runtime's code for a block it could not make.
constexpr int kNoBlockError = 10004;

// These titles are also search keys: removal and insertion find the menus by exact text, ampersand
// included, so they must equal the texts used in the menu bar.
const QString kEditTitle = QStringLiteral("&Edit");
const QString kFigureTitle = QStringLiteral("F&igure");
const QString kPasteAsTitle = QStringLiteral("Paste As");
const QString kCopyAsTitle = QStringLiteral("Copy As");
const QString kLanguageTitle = QStringLiteral("Language");
const QString kPlotsTitle = QStringLiteral("&Plots");

// Null both without a host and without a memory block, so callers need a single check before using
// h->memory.
Host* menuHost() {
    Host* h = ovDocServices().host;
    return h != nullptr && h->memory != nullptr ? h : nullptr;
}

QAction* topLevelItem(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->actions()) {
        if (a->text() == title) return a;
    }
    return nullptr;
}

QAction* addItem(QMenu* menu, int id, const QString& text) {
    QAction* a = makeCommandAction(id, text, menu);
    connectCommandAction(a);
    menu->addAction(a);
    return a;
}

void dropMenu(QWidget* owner, QAction* item) {
    QMenu* menu = item->menu();
    owner->removeAction(item);
    // Later: the item may be the one whose command is running.
    if (menu != nullptr) menu->deleteLater();
}

// A popup that received nothing is dropped; else it goes in before the
// insertion point.
void insertOrDrop(QMenuBar* bar, QAction* before, QMenu* popup) {
    // The caller passes its current popup even when no step has created one yet.
    if (popup == nullptr) return;
    if (popup->actions().isEmpty()) {
        popup->deleteLater();
        return;
    }
    bar->insertMenu(before, popup);
}

bool tableFull() { return gTables.count >= kInstanceMenuTableSize; }

// Drops the entry silently when the table is full. Callers therefore test tableFull() before
// adding the menu item, or the item would exist without a way back to its declaration.
void addEntry(int32_t id, int64_t index, int64_t kind) {
    if (tableFull()) return;
    gTables.commands[gTables.count++] = InstanceMenuCommand{id, index, kind};
}

// The import or export declarations as a popup; a menu, submenu or
// separator between two items gives one separator.
QMenu* buildExchangePopup(OVMemory* m, int64_t instance, int64_t type, int firstId, int64_t kind,
                          const QString& title, QWidget* parent) {
    auto* popup = new QMenu(title, parent);
    int next = firstId;
    bool separate = false;
    walkMenuEntries(m, instance, type, [&](const MenuWalkStep& s) {
        if (tableFull() || next >= firstId + kIdsPerGroup) return false;
        // Only noted here; the separator is added when another item follows. Leading and trailing
        // breaks thus leave no line, and several in a row give one.
        if (s.name == nullptr || s.submenu || s.title) {
            separate = true;
            return true;
        }
        if (separate && !popup->actions().isEmpty()) {
            popup->addSeparator();
            addEntry(-1, -1, kind);
        }
        separate = false;
        // Tested again because the separator may have taken the last slot: with 255 entries it
        // becomes number 256, and the item would have no entry.
        if (tableFull()) return false;
        addItem(popup, next, menuItemText(s.name, s.length));
        addEntry(next, s.position, kind);
        ++next;
        return true;
    });
    if (popup->actions().isEmpty()) {
        delete popup;
        return nullptr;
    }
    return popup;
}

// The clipboard's plain text as UTF-8, up to its first NUL.
QByteArray clipboardBytes(bool* hasText) {
    *hasText = false;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return QByteArray();
    const QMimeData* data = clipboard->mimeData();
    if (data == nullptr || !data->hasText()) return QByteArray();
    QByteArray bytes = data->text().toUtf8();
    // The handlers receive a pointer and a length; cutting at the NUL keeps the length equal to
    // what a NUL-terminated reading would give.
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    *hasText = !bytes.isEmpty();
    return bytes;
}

// Separators are stored with id -1, so a search for -1 can return one; callers reject a negative
// id in the result.
const InstanceMenuCommand* findCommand(const InstanceMenuCommand* table, int count, int id) {
    for (int k = 0; k < count; ++k) {
        if (table[k].id == id) return &table[k];
    }
    return nullptr;
}

}  // namespace

// Reading utf8[n] is allowed because it happens only when n < length. Example: for 61 bytes ending
// in a two-byte character at offsets 59 and 60, n starts at 60, finds a continuation byte and
// steps back to 59, so the whole character is left out.
QString menuItemText(const char* utf8, int64_t length) {
    if (utf8 == nullptr || length <= 0) return QString();
    int64_t n = length < kMenuTextBytes ? length : kMenuTextBytes;
    // Back over continuation bytes so that no character is cut in two.
    if (n < length) {
        while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    }
    return QString::fromUtf8(utf8, qsizetype(n));
}

int64_t instanceMenusOwner() { return gTables.owner; }
int instanceMenuCommandCount() { return gTables.count; }
const InstanceMenuCommand* instanceMenuCommands() { return gTables.commands; }
int plotChoiceCount() { return gTables.plotCount; }
const InstanceMenuCommand* plotChoices() { return gTables.plots; }

void removeInstanceMenus(QMenuBar* bar) {
    if (bar != nullptr) {
        if (QAction* edit = topLevelItem(bar, kEditTitle)) {
            const QList<QAction*> items = bar->actions();
            // Works on a copied list, so indexes stay valid while actions are removed from the
            // bar. Without a "F&igure" item the loop runs to the end of the bar.
            for (qsizetype k = items.indexOf(edit) + 1; k < items.size(); ++k) {
                if (items[k]->text() == kFigureTitle) break;
                dropMenu(bar, items[k]);
            }
            if (QMenu* editMenu = edit->menu()) {
                for (QAction* a : editMenu->actions()) {
                    const QString text = a->text();
                    if (a->menu() != nullptr &&
                        (text == kPasteAsTitle || text == kCopyAsTitle || text == kLanguageTitle)) {
                        dropMenu(editMenu, a);
                    }
                }
            }
        }
        bar->update();
    }
    // The counts alone empty the tables; old entries stay in the arrays but lie beyond what
    // findCommand reads. This happens even without a menu bar.
    gTables.count = 0;
    gTables.languageBuilt = gTables.pasteAsBuilt = gTables.copyAsBuilt = false;
    gTables.plotCount = 0;
    gTables.owner = -1;
}

void installInstanceMenus(int64_t instance, QMenuBar* bar) {
    removeInstanceMenus(bar);
    Host* h = menuHost();
    // Checked after the removal, so an instance that is not found leaves the bar without merged
    // menus and the owner at -1.
    if (bar == nullptr || h == nullptr || findInstance(h->memory, instance) == nullptr) return;
    gTables.owner = instance;
    OVMemory* m = h->memory;
    QAction* edit = topLevelItem(bar, kEditTitle);
    // The insertion point: after "&Edit" (the end of the bar without it).
    QAction* before = nullptr;
    if (edit != nullptr) {
        const QList<QAction*> items = bar->actions();
        const qsizetype at = items.indexOf(edit) + 1;
        // This action stays fixed during the build. Inserting each finished popup in front of it
        // keeps the popups in declaration order, with "&Plots" last.
        if (at < items.size()) before = items[at];
    }

    // The instance's menus.
    QMenu* popup = nullptr;
    QMenu* submenu = nullptr;
    int next = kFirstMenuEntryId;
    // Hands the open submenu to the current popup, or deletes it when it received nothing. The
    // window flags are passed along because setParent with a parent alone would clear the window
    // type and the menu would no longer be a popup.
    auto closeSubmenu = [&] {
        if (submenu == nullptr) return;
        if (popup == nullptr) popup = new QMenu(QStringLiteral("Settings"), bar);
        if (submenu->actions().isEmpty()) {
            delete submenu;
        } else {
            submenu->setParent(popup, submenu->windowFlags());
            popup->addMenu(submenu);
        }
        submenu = nullptr;
    };
    walkMenuEntries(m, instance, kEntryMenu, [&](const MenuWalkStep& s) {
        if (tableFull() || next >= kFirstMenuEntryId + kIdsPerGroup) return false;
        // The submenu is closed before the popup is inserted, since it belongs to the menu that
        // ends here, not to the one the title begins.
        if (s.title && s.name != nullptr) {
            closeSubmenu();
            insertOrDrop(bar, before, popup);
            popup = new QMenu(menuItemText(s.name, s.length), bar);
            return true;
        }
        // Submenus do not nest: a new one ends the one before. A submenu step without a name just
        // ends it, and the items after it go to the popup again.
        if (s.submenu) {
            closeSubmenu();
            if (s.name != nullptr) submenu = new QMenu(menuItemText(s.name, s.length), bar);
            return true;
        }
        // Items declared before any title are collected in a popup called "Settings".
        if (popup == nullptr) popup = new QMenu(QStringLiteral("Settings"), bar);
        QMenu* target = submenu != nullptr ? submenu : popup;
        // A separator uses a table slot but no id: item, separator, item gives the ids 11200, -1,
        // 11201 in slots 0, 1, 2.
        if (s.name == nullptr) {
            target->addSeparator();
            addEntry(-1, -1, kInstanceMenuEntry);
            return true;
        }
        addItem(target, next, menuItemText(s.name, s.length));
        addEntry(next, s.position, kInstanceMenuEntry);
        ++next;
        return true;
    });
    // The walk gives no closing step for the last menu, so its submenu and popup are finished
    // here.
    closeSubmenu();
    insertOrDrop(bar, before, popup);

    QMenu* editMenu = edit != nullptr ? edit->menu() : nullptr;
    // Takes over the menu: it ends up inside "&Edit" or is deleted when there is no such menu. A
    // position past the last item appends, and the answer tells whether the menu was built in.
    auto insertIntoEdit = [&](int position, QMenu* menu) {
        if (menu == nullptr) return false;
        if (editMenu == nullptr) {
            delete menu;
            return false;
        }
        menu->setParent(editMenu, menu->windowFlags());
        const QList<QAction*> items = editMenu->actions();
        editMenu->insertMenu(position < items.size() ? items[position] : nullptr, menu);
        return true;
    };

    // Languages.
    if (!tableFull()) {
        auto* languages = new QMenu(kLanguageTitle, bar);
        int id = kFirstLanguageId;
        walkLanguages(m, instance, [&](int64_t position, const char* name, int64_t length) {
            if (tableFull() || id >= kFirstLanguageId + kIdsPerGroup) return false;
            addItem(languages, id, menuItemText(name, length));
            addEntry(id, position, kInstanceMenuLanguage);
            ++id;
            return true;
        });
        if (languages->actions().isEmpty()) {
            delete languages;
        } else {
            // Inserted first, at 8, because the two later insertions at 7 push it down. With at
            // least eight items in "&Edit", the result is Copy As at 7, Paste As at 8, the former
            // item 7 at 9 and Language at 10.
            gTables.languageBuilt = insertIntoEdit(8, languages);
        }
    }
    // Paste As, then Copy As in front of it.
    if (!tableFull()) {
        gTables.pasteAsBuilt = insertIntoEdit(
            7, buildExchangePopup(m, instance, kEntryImportItem, kFirstPasteAsId, kInstanceMenuPasteAs, kPasteAsTitle, bar));
    }
    if (!tableFull()) {
        gTables.copyAsBuilt = insertIntoEdit(
            7, buildExchangePopup(m, instance, kEntryExport, kFirstCopyAsId, kInstanceMenuCopyAs, kCopyAsTitle, bar));
    }
    // The figures, unless the file hides them.
    const OVInstance* r = findInstance(m, instance);
    // Figures have their own table, so they are added even when the command table is full. Bit 0x2
    // of uiOptions suppresses them.
    if (r != nullptr && (r->uiOptions & 0x2) == 0) {
        auto* plots = new QMenu(kPlotsTitle, bar);
        if (buildPlotsPopup(instance, plots)) {
            bar->insertMenu(before, plots);
        } else {
            delete plots;
        }
    }
    // Done after every insertion so that the new top-level menus are included.
    for (QAction* a : bar->actions()) {
        if (a->menu() != nullptr) watchCommandMenu(a->menu());
    }
    bar->update();
}

// Refills the plot table but leaves gTables.owner alone, so the choices work only for the instance
// that installInstanceMenus made the owner. The popup stays with the caller, who discards it on
// false; by then it may already hold "&Remove".
bool buildPlotsPopup(int64_t instance, QMenu* popup) {
    gTables.plotCount = 0;
    if (popup == nullptr) return false;
    // Has no table entry; the plot functions recognise it by its id. It is not counted in added
    // either, so a popup with nothing else yields false.
    addItem(popup, kPlotRemoveId, QStringLiteral("&Remove"));
    popup->addSeparator();
    Host* h = menuHost();
    if (h == nullptr) return false;
    int next = kFirstPlotChoiceId;
    int added = 0;
    QMenu* submenu = nullptr;
    auto closeSubmenu = [&] {
        if (submenu == nullptr) return;
        if (submenu->actions().isEmpty()) {
            delete submenu;
        } else {
            popup->addMenu(submenu);
        }
        submenu = nullptr;
    };
    walkMenuEntries(h->memory, instance, kEntryFigure, [&](const MenuWalkStep& s) {
        // The table limit is reached before the id limit: 256 entries without separators end at id
        // 12257.
        if (gTables.plotCount >= kInstanceMenuTableSize || next > kLastPlotChoiceId) return false;
        if (s.submenu || s.title) {
            closeSubmenu();
            if (s.name != nullptr) submenu = new QMenu(menuItemText(s.name, s.length), popup);
            return true;
        }
        QMenu* target = submenu != nullptr ? submenu : popup;
        if (s.name == nullptr) {
            target->addSeparator();
            gTables.plots[gTables.plotCount++] = InstanceMenuCommand{-1, -1, 0};
            return true;
        }
        addItem(target, next, menuItemText(s.name, s.length));
        gTables.plots[gTables.plotCount++] = InstanceMenuCommand{next, s.position, 0};
        ++next;
        ++added;
        return true;
    });
    closeSubmenu();
    watchCommandMenu(popup);
    return added > 0;
}

int dispatchInstanceMenuCommand(int64_t instance, int id) {
    Host* h = menuHost();
    if (h == nullptr) return kNoBlockError;
    if (instance != gTables.owner) return 0;
    const InstanceMenuCommand* c = findCommand(gTables.commands, gTables.count, id);
    // An id that is not in the table counts as success with nothing done, so no error is reported
    // for it.
    if (c == nullptr || c->id < 0) return 0;
    int rc = 0;
    switch (c->kind) {
        case kInstanceMenuEntry:
            rc = runMenuHandler(&h->memory, instance, c->index);
            break;
        case kInstanceMenuPasteAs: {
            bool hasText = false;
            const QByteArray text = clipboardBytes(&hasText);
            // Without text on the clipboard the import handler is not run, and the command ends
            // without an error.
            if (!hasText) return 0;
            rc = runImportHandler(&h->memory, instance, c->index, text.constData(), int64_t(text.size()));
            break;
        }
        case kInstanceMenuCopyAs: {
            char* text = nullptr;
            int64_t length = 0;
            rc = runExportHandler(&h->memory, instance, c->index, &text, &length);
            if (rc == 0) {
                // Line feeds become CR LF; the text lies in the block and is
                // copied before anything else runs.
                QByteArray bytes;
                if (text != nullptr && length > 0) {
                    // The 16 spare bytes cover a few added carriage returns; with more of them the
                    // array grows by itself.
                    bytes.reserve(qsizetype(length) + 16);
                    for (int64_t k = 0; k < length; ++k) {
                        // Existing CR LF pairs are kept: "a\nb\r\nc" becomes "a\r\nb\r\nc", with
                        // one CR added before the first line feed and none before the second.
                        if (text[k] == '\n' && (k == 0 || text[k - 1] != '\r')) bytes.append('\r');
                        bytes.append(text[k]);
                    }
                }
                copyTextToClipboard(bytes.constData(), int64_t(bytes.size()));
            }
            break;
        }
        case kInstanceMenuLanguage:
            rc = setInstanceLanguage(h->memory, instance, c->index);
            break;
        default:
            break;
    }
    // The handlers got the address of h->memory and can put another block there, so the context is
    // derived from the current one. This also runs when rc reports a failure.
    h->ctx = engineOf(h->memory);
    return rc;
}

bool updateInstanceMenuCommand(int64_t instance, int id, CommandState* state) {
    if (state == nullptr || instance != gTables.owner) return false;
    const InstanceMenuCommand* c = findCommand(gTables.commands, gTables.count, id);
    if (c == nullptr || c->id < 0) return false;
    *state = CommandState{};
    // The pointer difference is the slot number. Separators count as well: after 60 items and 4
    // separators, the next item lies in slot 64 and keeps the default state without asking the
    // runtime.
    if (c - gTables.commands >= kStateEntries) return true;  // default state
    Host* h = menuHost();
    if (h == nullptr) {
        state->enabled = false;
        return true;
    }
    bool hasText = false;
    const QByteArray text = clipboardBytes(&hasText);
    // The state may depend on the clipboard, so its text and cookie go along; without text they
    // are null and 0.
    const int64_t hash = hasText ? clipboardCookie(text.constData(), int64_t(text.size())) : 0;
    const int bits = getMenuEntryState(&h->memory, instance, c->index, hash, hasText ? text.constData() : nullptr,
                                       hasText ? int64_t(text.size()) : 0);
    h->ctx = engineOf(h->memory);
    // Bit 1 enables the item and bit 2 checks it: 3 is enabled and checked, 2 is checked but
    // disabled.
    state->enabled = (bits & 1) != 0;
    state->check = (bits & 2) != 0 ? 1 : 0;
    return true;
}

int dispatchPlotChoice(int64_t instance, int id) {
    Host* h = menuHost();
    if (h == nullptr) return kNoBlockError;
    if (instance != gTables.owner) return 0;
    // Remains -1 for "&Remove", which skips the table lookup.
    int64_t figure = -1;
    if (id != kPlotRemoveId) {
        const InstanceMenuCommand* c = findCommand(gTables.plots, gTables.plotCount, id);
        if (c == nullptr || c->id < 0) return 0;
        figure = c->index;
    }
    int rc = choosePlot(&h->memory, instance, figure);
    h->ctx = engineOf(h->memory);
    // Redraws only after a figure was chosen successfully; "&Remove" ends with choosePlot. The
    // context is set again after each of the two calls, because either can exchange the block.
    if (rc == 0 && id != kPlotRemoveId) {
        rc = redrawInstance(&h->memory, instance);
        h->ctx = engineOf(h->memory);
    }
    return rc;
}

bool updatePlotChoice(int64_t instance, int id, CommandState* state) {
    if (state == nullptr || instance != gTables.owner) return false;
    Host* h = menuHost();
    *state = CommandState{};
    // "&Remove" is queried with -3 here, whereas dispatchPlotChoice hands -1 to choosePlot; the
    // two values are not interchangeable.
    int64_t figure = -3;
    if (id != kPlotRemoveId) {
        const InstanceMenuCommand* c = findCommand(gTables.plots, gTables.plotCount, id);
        if (c == nullptr || c->id < 0) return false;
        if (c - gTables.plots >= kStateEntries) return true;  // default state
        figure = c->index;
    }
    // Comes after the lookup, so an unknown id still answers false, while a known one in the first
    // 64 slots is shown disabled.
    if (h == nullptr) {
        state->enabled = false;
        return true;
    }
    const int bits = getPlotChoiceState(h->memory, instance, figure);
    state->enabled = (bits & 1) != 0;
    state->check = (bits & 2) != 0 ? 1 : 0;
    return true;
}

void addFigureOptionItems(QMenu* menu, QObject* parent) {
    if (menu == nullptr) return;
    // The owner decides how long the actions live. With a separate parent they outlast the menu,
    // which merely lists them; otherwise they are deleted with it.
    QObject* owner = parent != nullptr ? parent : menu;
    auto item = [owner](QMenu* to, int id, const char* text) {
        QAction* a = makeCommandAction(id, QString::fromUtf8(text), owner);
        a->setObjectName(QStringLiteral("command%1").arg(id));
        connectCommandAction(a);
        to->addAction(a);
    };
    // Submenus belong to the menu even when the actions have another parent. Each is watched here,
    // while watching the menu itself is left to the caller.
    auto sub = [menu](const char* title) {
        auto* s = new QMenu(QString::fromUtf8(title), menu);
        menu->addMenu(s);
        watchCommandMenu(s);
        return s;
    };
    item(menu, 10030, "&Locked Scale");
    item(menu, 10031, "Log &X");
    item(menu, 10032, "Log &Y");
    item(menu, 10033, "d&B Y");
    QMenu* view3D = sub("&3-D View");
    item(view3D, 10040, "&Perspective");
    item(view3D, 10041, "&Target");
    item(view3D, 10042, "&View Point");
    item(view3D, 10043, "&Up Vector");
    item(menu, 10050, "&Frame");
    item(menu, 10051, "&Margin");
    item(menu, 10052, "&Label");
    item(menu, 10053, "L&egend");
    QMenu* ticks = sub("&Ticks");
    item(ticks, 10060, "&None");
    item(ticks, 10061, "&Basic");
    item(ticks, 10062, "&Full");
    QMenu* grid = sub("&Grid");
    item(grid, 10070, "&X Grid");
    item(grid, 10071, "&Y Grid");
    item(grid, 10072, "&Z Grid");
    QMenu* sync = sub("&Scale Sync");
    item(sync, 10080, "&No");
    item(sync, 10081, "&X Axis");
    item(sync, 10082, "&Y Axis");
    item(sync, 10083, "&Both Axes");
    item(sync, 10084, "&Select Group");
}

QMenu* createFigureOptionsMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    addFigureOptionItems(menu);
    // addFigureOptionItems watches just the submenus it creates, so the popup itself still has to
    // be watched.
    watchCommandMenu(menu);
    return menu;
}

}  // namespace orv::gui
