#pragma once
// The host's own builtins: quit, clock, posixtime, the file dialogs getfile
// and putfile, and textoutputopen with the hooks of its windows
// (shell/host/text_output_windows.h). Each stands in its library section:
// quit and textoutputopen in "@Orvaline", the dialogs in "@OVdlg", the two
// clocks in "@ZEM", so that sandboxed code reaches none of them; the worker
// engines of the parallel API copy the clocks alone.

#include <cstdint>
#include <ctime>
#include <string>

#include "engine/engine.h"

namespace orv {

// One reading of the wall clock: the seconds since 1970-01-01 00:00 UTC and
// the same instant as local date and time, the seconds with their fraction.
struct HostTimeReading {
    double posixSeconds = 0;
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
    int hour = 0;
    int minute = 0;
    double seconds = 0;  // 0 up to 61 (a leap second)
};

// Breaks a CLOCK_REALTIME reading down into local time (localtime_r).
// False when the system cannot convert it.
bool breakDownTime(const timespec& realtime, HostTimeReading* out);

// The time source of clock and posixtime: false when the time cannot be
// read. The default reads CLOCK_REALTIME and breaks it down; tests put in
// their own (null: the default again).
using HostTimeSource = bool (*)(HostTimeReading* out);
void setHostTimeSource(HostTimeSource source);

// The filter of getfile's dialog for a list of MIME types (tokens split at
// every byte below 32): for each token, while the list is shorter than 100
// characters, the extension of the first table row of that type; joined by
// '/', then "|*." and the same list with each '/' as ";*.", then
// "|All files|*.*||". Empty when no token matched. Cut to size - 1 bytes.
constexpr int64_t kFileFilterSize = 512;
void fileDialogFilter(const char* types, char* filter, int64_t size);

// What getfile and putfile ask of a window: the caption (empty: the
// dialog's own), getfile's filter as fileDialogFilter makes it (empty: none)
// and putfile's suggested name.
struct FileDialogRequest {
    bool save = false;
    const char* title = "";
    const char* filter = "";
    const char* defaultName = "";
};
// A dialog of the front end: true with the chosen path (UTF-8) in *path,
// false when cancelled. Without one (the terminal) the path is asked
// through the runtime's prompt callback, which reads a line.
using FileDialogHandler = bool (*)(const FileDialogRequest& request, std::string* path,
                                   intptr_t data);
void setFileDialogHandler(FileDialogHandler handler, intptr_t data);

// Called by quit after it set the host's flag (the graphical program queues
// the close of its main window); null: the flag alone.
using QuitHandler = void (*)(intptr_t data);
void setQuitHandler(QuitHandler handler, intptr_t data);

// The rows of the host builtins, their data word the host (a Host*, not
// null), which must outlive the engine that registers them. The table is process-wide:
// the last call's host serves every engine.
const zem::BuiltinRecord* hostBuiltinTable(intptr_t host);

}  // namespace orv
