// Running a whole text: read a form, step it to its end, echo the value,
// report errors, and stop for an abort or a host request.

#include <cstring>

#include "lisp/lisp.h"

namespace zem {

namespace {

void report(LispState& s, int status) {
    if (s.output != nullptr) reportLispError(s, status);
}

}  // namespace

int runLispText(LispState& s, const char* text, int64_t length, bool resume, int64_t* position, LispAbortPoll poll,
                void* pollData) {
    // Exactly these three bytes, and only on a fresh run, dump the bindings instead of being read
    // as a form; *position is left as it was.
    if (!resume && length == 3 && std::memcmp(text, "***", 3) == 0) {
        dumpLispBindings(s);
        return kLispOk;
    }
    int64_t pos = resume ? *position : 0;
    bool stepping = false;
    int st = kLispOk;
    if (resume) {
        // The resumed frame's R is handed to the frame below; kLispOk means there was no frame
        // below, so the value is final and is echoed here without a step.
        st = popLispFrame(s);
        stepping = st == kLispContinue;
        if (!stepping) printLispObject(s, -1, 0, 8, false, true);
    }
    for (;;) {
        if (!stepping) {
            st = readLispForm(s, text, length, &pos, -1);
            if (st == kLispEndOfFile) break;
            if (st) {
                report(s, st);
                *position = pos;
                return st;
            }
        }
        stepping = false;
        while ((st = stepLispEval(s)) == kLispContinue) {
            // Polled only after a step that left work to do, so a form that ends in its first step
            // is not interrupted.
            if (poll != nullptr && poll(pollData)) {
                setErrorObject(s, -1, 0);
                report(s, 35);
                *position = pos;
                return 35;
            }
        }
        if (st == kLispOk) {
            printLispObject(s, -1, 0, 8, false, true);
            continue;
        }
        *position = pos;
        // A host request is a pause, not an error: the saved position lets a later call with
        // resume go on.
        if (st != kLispHostRequest) report(s, st);
        return st;
    }
    *position = pos;
    return kLispOk;
}

int loadLispPrelude(LispState& s) {
    LispOutputFn saved = s.output;
    s.output = nullptr;
    int64_t pos = 0;
    int st = runLispText(s, kLispPreludeText, kLispPreludeTextLength, false, &pos, nullptr, nullptr);
    s.output = saved;
    return st;
}

}  // namespace zem
