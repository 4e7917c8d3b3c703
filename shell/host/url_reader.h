#pragma once
// Libraries, function files and help files read from http:// and https://
// entries of the library search path. libcurl does the transfer; it is
// opened (dlopen "libcurl.so.4") at the first URL, so that a start that
// reads none does not load it and the thirty libraries it needs. Without
// it every URL answers 300.
//
// A download asks the server for the whole body afresh (agent "Halvorn ZEM",
// "Cache-Control: no-cache"), verifies certificates and follows redirects
// only to http and https. The body is copied from startOffset on. What the
// caller sees:
//   0    read; *outLength = bytes stored (0 when the offset lies beyond the
//        end of the body)
//   3    the body from the offset is longer than the capacity: the
//        beginning is copied (capacity bytes, *outLength = capacity) and the
//        rest is not downloaded
//   300  not an http or https URL, cannot be reached, an HTTP status of 400
//        or more, an empty body, a failed transfer, no progress for the
//        stall limit (30 s), or a server that is skipped (below)
//   501  the stop key was pressed before or during the transfer (looked
//        at every tenth of a second); the press is left pending
//        (platform::interruptPending) for the engine's own check
// A null destination asks only whether the body exists and gives its
// length.
//
// The last body seen whole (up to 64 MiB) is kept for the same URL until
// the next command starts (clearUrlCache, called by beginCommand) or
// for 10 s at most: loading a library, looking a function file up and
// reading it, compiling a function from its library text and listing it
// then see one download, one and the same text, within a command.
//
// A server that gave no byte for the stall limit (one that accepts and
// never answers, say) is skipped: every URL on it answers 300 at once for
// the rest of the command in which that happened (beginUrlCommand counts
// the commands) and for the minute after it, so that a search path with
// such an entry costs one wait, not one for each name looked up. Each such
// wait leaves a notice (the URL) for the thread that waited, which the host
// takes (takeUrlNotices) and shows as one message.
//
// While a transfer waits, the wait hook (when one is set) is called about
// every tenth of a second on the reading thread: the graphical program
// paints its windows there.
//
// Any thread may read; transfers of several threads run side by side.

#include <cstdint>
#include <string>
#include <vector>

namespace orv {

int readUrl(const char* url, char* destination, int64_t capacity, int64_t* outLength,
            int64_t startOffset);

// True for a text beginning with "http://" or "https://" (letters in any case).
bool isHttpUrl(const char* text);

// The time without any byte received after which a transfer gives up (300).
// Tests shorten it; seconds below 1 count as 1.
void setUrlStallLimitForTests(int seconds);
int urlStallLimitSeconds();

// Forgets the kept body.
void clearUrlCache();

// A new command begins (the skipped servers of the last one stay skipped
// only for their minute).
void beginUrlCommand();
// Forgets the skipped servers and their notices (tests).
void forgetUnansweredServers();
// How long after its command a server stays skipped (60 s; tests shorten it).
void setUrlSkipSecondsForTests(int seconds);
// The URLs whose server this thread waited for in vain since the last call.
std::vector<std::string> takeUrlNotices();

using UrlWaitHook = void (*)(intptr_t data);
void setUrlWaitHook(UrlWaitHook hook, intptr_t data);

}  // namespace orv
