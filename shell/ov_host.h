#pragma once
// The terminal as the host of the OV runtime: headless figure windows
// (records with a title, a size and a status line, no pixels), the prompt
// callback that asks on standard error and reads the next input line, the
// console input of programs (the runtime's hook is the first reader of
// fd 0), and the work the host does after each command for every instance.

#include <cstdint>
#include <string>

#include "shell/host/host.h"

namespace orv {

// Installs the window, prompt, status and progress callbacks and the
// console-input hook in front of the other tables. Windows get width x
// height pixels. interactive: the input comes from a terminal.
int installOVHost(Host* host, int64_t width, int64_t height, bool interactive);

// After each command: for every instance, clears flag 0x200, redraws it on
// 0x2, copies its title to its window on 0x80 and, when it has a headless
// window, draws it through the current device on 0x1 (which clears the
// mark). An instance in a window of the graphical program keeps 0x1 for
// that window's paint.
void pollInstances(Host* host);

// The headless window of an instance (null when it has none).
struct HeadlessWindow {
    int64_t number;   // "Figure %d", from 1
    int64_t instance;
    std::string title;
    int64_t width;
    int64_t height;
    std::string status;
};
const HeadlessWindow* headlessWindowOf(int64_t instance);

// True while a program waits for a console line (no prompt is shown then).
bool programWaitsForInput();

// Set while the windows are served in the middle of a command (a library
// download that waits): the engine is busy below, so nothing may run in
// it; timers skip their steps and figures show what they drew last.
void setEngineHeld(bool held);
bool engineHeld();

// Opens an OV file or OV data file named on the command line as the
// shell's document: its text (converted when it names its charset) goes to
// openOVDocument with the name after the last "/" and the full path; the
// instance gets a headless window, is initialised and drawn. A failure
// writes the error and 'Load error for file "NAME".' to stderr. Answers 0
// or the error code.
int openDocumentFile(Host* host, const std::string& path);

// A host line: a line starting with "::" stands in for what menus, keys and
// windows do, on the current instance (or the instance whose id follows
// the command word after "@", e.g. "::key@2 a"):
//   ::key K        a key typed in the window: one character, "up", "down",
//                  "left", "right", or "#" and a decimal code point
//   ::undo, ::redo the window's undo and redo ("Cannot undo"/"Cannot redo")
//   ::idle         the idle handler, when it is due
//   ::reset        initialises the instance again
//   ::close        closes the instance and its window
//   ::resize W H   resizes the window to W x H pixels
//   ::print        the instance's state: kind, flags, grid, selection,
//                  undo levels and the elements of its plot block
//   ::open FILE    opens a document as a FILE argument does
//   ::menu, ::plot, ::language [NAME | #POS]
//                  lists the entries with their states, or picks one
//   ::paste [#POS] TEXT, ::copy [NAME]
//                  Paste As and Copy As (alone: the list; that of Paste
//                  As gives each entry's position as "#POS NAME")
//   ::save FILE    ".ovd": the data alone, else the whole file; written in
//                  full beside FILE and renamed over it, so that a failed
//                  save leaves FILE as it was
//   ::dump [data]  the same to fd 1
//   ::export FILE [W H [FONTSIZE]]
//                  exports the figure as a W x H point page (400 x 300 and
//                  font size 9 when not given; 1 to 18000 and 1 to 1000):
//                  EPS when FILE's extension is exactly "eps", else PDF.
//                  A FILE with blanks goes between double quotes. Written
//                  in full beside FILE and renamed over it; "Bad size",
//                  "Bad file name" or "Cannot write EPS file" (both
//                  formats) on fd 2, FILE untouched. The device pair and
//                  the window's layout are put back afterwards.
// The deferred updates and the poll of the instances follow. False when
// the line is no host line.
bool runHostLine(Host* host, const std::string& line);

// True (once) when a "::save" or an "::export" failed since the last call:
// the old file is then untouched and the run's exit status becomes 1.
bool takeSaveFailure();

}  // namespace orv
