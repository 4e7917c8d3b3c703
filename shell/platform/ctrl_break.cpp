/*
 * Runs a background thread that listens for raw key events on its own X connection and raises the
 * shared interrupt latch when Pause or Break goes down with Ctrl held. Starting opens the
 * connection, selects the events and creates a wake pipe before the thread exists, then hands the
 * connection to the thread. Stopping sets a flag, writes to the pipe, joins the thread and only
 * then closes the pipe. Polling and raising go straight to the latch, so they work with or without
 * the watcher. The joinable state of the thread object is what marks the watcher as running.
 */
#include "shell/platform/ctrl_break.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/terminal.h"

#ifdef ORV_HAVE_XINPUT2
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#endif

namespace orv::gui {

namespace {

std::thread gWatcher;
std::atomic<bool> gStop{false};
// The watcher polls the read end [0]; the stop call writes to [1]. Both are -1 while no watcher
// runs.
int gWakePipe[2] = {-1, -1};

#ifdef ORV_HAVE_XINPUT2
// The watcher: raw key presses and releases of every keyboard. The control
// keys held are counted; Pause (or Break, the same key with Ctrl) pressed
// while one is held raises the latch.
void watch(Display* display, int opcode) {
    const KeyCode controlLeft = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode controlRight = XKeysymToKeycode(display, XK_Control_R);
    const KeyCode pause = XKeysymToKeycode(display, XK_Pause);
    const KeyCode breakKey = XKeysymToKeycode(display, XK_Break);
    // One flag for each Ctrl key, so releasing one while the other is still down keeps the
    // combination armed.
    bool leftDown = false;
    bool rightDown = false;
    const int fd = ConnectionNumber(display);
    while (!gStop.load()) {
        // The queue is drained before poll, because Xlib may already have read events from the
        // socket, and poll wouldn't report those.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode) continue;
            if (!XGetEventData(display, cookie)) continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                const bool down = cookie->evtype == XI_RawKeyPress;
                const int key = raw->detail;
                // XKeysymToKeycode gives 0 for a keysym the keyboard lacks, so key 0 must not
                // match.
                if (key != 0 && key == controlLeft) leftDown = down;
                if (key != 0 && key == controlRight) rightDown = down;
                if (down && key != 0 && (key == pause || key == breakKey) && (leftDown || rightDown)) {
                    platform::raiseInterrupt();
                }
            }
            // Pairs with the successful XGetEventData above; without it the event data would leak.
            XFreeEventData(display, cookie);
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {gWakePipe[0], POLLIN, 0}};
        // A failed poll, for instance one interrupted by a signal, leads back to the test of the
        // stop flag.
        if (poll(fds, 2, 500) < 0) continue;
        if (fds[1].revents != 0) break;
    }
    XCloseDisplay(display);
}
#endif

}  // namespace

bool startCtrlBreakWatch(const char* displayName) {
    // Done before anything can fail, so SIGINT has its handler even when this returns false.
    platform::installInterruptHandler();
    if (gWatcher.joinable()) return true;
#ifdef ORV_HAVE_XINPUT2
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) return false;
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof bits;
    mask.mask = bits;
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    // Sends the selection to the server now instead of leaving it in Xlib's output buffer.
    XFlush(display);
    if (pipe(gWakePipe) != 0) {
        XCloseDisplay(display);
        return false;
    }
    // Cleared before the thread starts; a flag left over from an earlier stop would end the new
    // watcher at once.
    gStop.store(false);
    gWatcher = std::thread(watch, display, opcode);
    return true;
#else
    (void)displayName;
    return false;
#endif
}

void stopCtrlBreakWatch() {
    if (!gWatcher.joinable()) return;
    gStop.store(true);
    const char byte = 1;
    if (write(gWakePipe[1], &byte, 1) < 0) {
        // The watcher still sees the stop flag within its poll period.
    }
    // The join comes before the closes because the watcher may still be polling the read end.
    gWatcher.join();
    close(gWakePipe[0]);
    close(gWakePipe[1]);
    gWakePipe[0] = gWakePipe[1] = -1;
}

bool ctrlBreakWatchRunning() { return gWatcher.joinable(); }

bool pollCtrlBreak() { return platform::takeInterrupt(); }

void raiseCtrlBreak() { platform::raiseInterrupt(); }

}  // namespace orv::gui
