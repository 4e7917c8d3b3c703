#pragma once
// Languages and OV-file menus: the host enumerates an instance's menu
// entries, plot choices, Paste As / Copy As entries and languages, asks for
// their states (through the generated _menuFlags) and runs the handler of a
// picked entry.
//
// Positions ("cursors") here count words from the instance's section
// header; -1 stands before the first record. Names returned point into the
// declarations area and are valid until the block moves.

#include <cstdint>

#include "ov/ov_memory.h"

namespace orv {

// Entry types of nextMenuEntry.
enum MenuEntryType : int64_t {
    kEntryMenu = 0,
    kEntryFigure = 1,
    kEntryImportItem = 2,  // imports as Paste As items (alternatives folded)
    kEntryImportAll = 3,
    kEntryExport = 4,
};

// Display name (up to the first ";") and code (after it, or the whole text)
// of the beginlanguage record at position; a negative position gives empty
// names. 0 or 10043.
int getLanguageName(OVMemory* memory, int64_t instance, int64_t position, const char** outName,
                    int64_t* outNameLength, const char** outCode, int64_t* outCodeLength);
// The next language (distinct codes) after the cursor: 0, 10042, 10043.
int nextLanguage(OVMemory* memory, int64_t instance, int64_t* cursor, const char** outName,
                 int64_t* outNameLength, const char** outCode, int64_t* outCodeLength);
// Makes the beginlanguage record at position the instance's language (flag
// 0x40 when it changed). Always 0.
int setInstanceLanguage(OVMemory* memory, int64_t instance, int64_t position);
// The language whose display name or code equals name (ASCII case folded).
int selectLanguageByName(OVMemory* memory, int64_t instance, const char* name, int64_t length);

// The next entry of a type after the cursor. A null name with both flags
// clear is a separator; with *outSubmenu a name opens a submenu and a null
// name closes it; with *outTitle the name titles a new menu (the default
// title "Settings" for entries before any beginmenu). Either flag pointer
// may be null (then those records are separators or skipped).
int nextMenuEntry(OVMemory* memory, int64_t instance, int64_t type, int64_t* cursor,
                  const char** outName, int64_t* outLength, uint8_t* outSubmenu,
                  uint8_t* outTitle);

// Runs _menuFlags of the instance library: its three outputs (_M on top)
// stay on the engine stack. 121 when there is none.
int evalMenuFlags(OVMemory** memory, int64_t instance, const char* text, int64_t length);
// Whether the handler of the entry (type 0 menu, 2 import, 4 export) at
// position reads or sets _param.
bool handlerUsesParam(OVMemory* memory, int64_t instance, int64_t type, int64_t position);
// State byte of a menu, import or export entry (bit 0 enabled, bit 1 check
// mark), cached per clipboard cookie; a beginlanguage position answers 3
// for the active language, else 1.
int getMenuEntryState(OVMemory** memory, int64_t instance, int64_t position, int64_t cookie,
                      const char* text, int64_t length);
// State of a figure as a plot choice; 0 for no instance.
int getPlotChoiceState(OVMemory* memory, int64_t instance, int64_t figure);
bool isUIOptionEnabled(OVMemory* memory, int64_t instance, int64_t group);
// The import that accepts the data among the alternatives starting at
// position, or -2.
int64_t findImportForData(OVMemory** memory, int64_t instance, int64_t position, const char* text,
                          int64_t length);

int runMenuHandler(OVMemory** memory, int64_t instance, int64_t position);
// length < 0: NUL-terminated. Stores the link of a "%OV link ## **" second
// line in the import record.
int runImportHandler(OVMemory** memory, int64_t instance, int64_t position, const char* text,
                     int64_t length);
// The exported text is left in free plot memory (*outText, *outLength).
int runExportHandler(OVMemory** memory, int64_t instance, int64_t position, char** outText,
                     int64_t* outLength);

// Reads the "%OV link ## **" line of exchanged data into the link words of
// the import record at position (for runImportHandler): -1 and -1 for a
// one-line text, unchanged for a line that does not match.
void storeImportLink(OVMemory* memory, int64_t instance, int64_t position, const char* text,
                     int64_t length);

// The figure a "+" (step 1) or "-" (step -1) key chooses after the shown
// one: the figure list is the active figure declarations up to the first
// header declaration, menus, submenus and separators between or after them
// stepped over; past the last the first (and before the first the last).
// With no figure shown (shown < 0) the first, resp. the last. -1 when the
// shown figure is not in the list or the list is empty (no effect).
int64_t stepFigureList(OVMemory* memory, int64_t instance, int64_t shown, int step);

// The clipboard cookie of a text: c = (c * 2) xor (1 when c was negative)
// xor each byte as signed, in 32 bits, sign-extended; 0 for no text.
int64_t clipboardCookie(const char* text, int64_t length);

}  // namespace orv
