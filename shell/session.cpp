#include "shell/session.h"

#include <cctype>
#include <cstring>

#include "compiler/debugger.h"
#include "compiler/functions.h"
#include "compiler/libraries.h"
#include "compiler/run.h"
#include "engine/interp.h"
#include "ov/commands.h"
#include "ov/instance.h"
#include "platform/terminal.h"
#include "shell/ov_host.h"

namespace orv {

namespace {

bool isNameByte(unsigned char c) { return std::isalnum(c) || c == '_'; }

// Source of the functions typed at the prompt, newest command first.
std::string gCliSource;

// Whether some line of text begins with the keyword "function".
bool definesFunction(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (text.compare(i, 8, "function") == 0 &&
            (i + 8 >= text.size() || !isNameByte(static_cast<unsigned char>(text[i + 8])))) {
            return true;
        }
        while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
        while (i < text.size() && (text[i] == '\n' || text[i] == '\r')) ++i;
    }
    return false;
}

// Keeps a command that defines functions in front of the earlier ones; the
// line pragma numbers it from its own first line, as it was compiled.
void keepCliSource(const std::string& text) {
    if (!definesFunction(text)) return;
    std::string block = "\n_pragma line 0\n";
    block += text;
    block += '\n';
    gCliSource.insert(0, block);
}

// Block keywords that a closing keyword must end, and the closers.
bool isOpener(const std::string& w) {
    static const char* const kOpeners[] = {"if",  "for",      "parfor", "while",
                                           "switch", "try", "function", "repeat"};
    for (const char* k : kOpeners)
        if (w == k) return true;
    return false;
}

bool isCloser(const std::string& w) {
    static const char* const kClosers[] = {"end",       "endif",    "endfor",      "endwhile",
                                           "endswitch", "endtry",   "endfunction", "until",
                                           "endparfor"};
    for (const char* k : kClosers)
        if (w == k) return true;
    return false;
}

}  // namespace

bool commandNeedsMoreInput(const std::string& text) {
    const size_t n = text.size();
    int depth = 0;    // open brackets
    int blocks = 0;   // open blocks
    bool lastWasValue = false;  // a quote now would be a transpose
    bool continued = false;
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r') {
            continued = false;
            lastWasValue = false;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        continued = false;
        if (c == '%' || (c == '/' && i + 1 < n && text[i + 1] == '/')) {
            while (i < n && text[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const size_t close = text.find("*/", i + 2);
            if (close == std::string::npos) return true;
            i = close + 2;
            continue;
        }
        if (c == '.' && text.compare(i, 3, "...") == 0) {
            // The rest of the line is a comment; the command goes on.
            while (i < n && text[i] != '\n') ++i;
            continued = true;
            continue;
        }
        if (c == '"' || (c == '\'' && !lastWasValue)) {
            // A string runs to its closing quote (doubled quotes stay inside)
            // on the same line; an unterminated one is the compiler's error.
            ++i;
            while (i < n && text[i] != '\n') {
                if (text[i] == '\\' && c == '"' && i + 1 < n) {
                    i += 2;
                    continue;
                }
                if (static_cast<unsigned char>(text[i]) == c) {
                    if (i + 1 < n && static_cast<unsigned char>(text[i + 1]) == c) {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            if (i < n && text[i] != '\n') ++i;
            lastWasValue = true;
            continue;
        }
        if (c == '\'') {  // transpose
            ++i;
            lastWasValue = true;
            continue;
        }
        if (std::isalpha(c) || c == '_') {
            const size_t start = i;
            while (i < n && isNameByte(static_cast<unsigned char>(text[i]))) ++i;
            const std::string word = text.substr(start, i - start);
            // A keyword used as a field name (s.end) is no keyword.
            const bool field = start > 0 && text[start - 1] == '.';
            if (depth == 0 && !field) {
                if (isOpener(word)) ++blocks;
                else if (isCloser(word) && blocks > 0) --blocks;
            }
            lastWasValue = true;
            continue;
        }
        if (std::isdigit(c)) {
            while (i < n && (isNameByte(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
            lastWasValue = true;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') ++depth;
        if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
        lastWasValue = c == ')' || c == ']' || c == '.';
        ++i;
    }
    return blocks > 0 || depth > 0 || continued;
}

int readKeptCliSource(const char* name, char* destination, int64_t capacity,
                      int64_t* outLength, int64_t startOffset) {
    if (name == nullptr || std::strcmp(name, "_cli") != 0) return 1;
    if (outLength) *outLength = 0;
    if (gCliSource.empty()) return 224;
    if (startOffset < 0 || uint64_t(startOffset) > gCliSource.size()) startOffset = 0;
    const int64_t length = int64_t(gCliSource.size()) - startOffset;
    if (destination == nullptr) return 0;
    if (length > capacity) return 3;
    std::memcpy(destination, gCliSource.data() + startOffset, size_t(length));
    if (outLength) *outLength = length;
    return 0;
}

void clearKeptCliSource() { gCliSource.clear(); }

namespace {

// Notes which file defined each function of a command: the functions of a
// script file are reported under its name, a function typed anew under
// "_cli" again.
void noteFunctionSources(Session* session, const std::string& text) {
    if (!definesFunction(text)) return;
    int64_t position = -1;
    int64_t line = 1;
    uint8_t isPrivate = 0;
    uint8_t hidden = 0;
    for (;;) {
        const char* name = nullptr;
        int64_t nameLength = 0;
        if (zem::scanFunctionHeader(session->host->ctx, text.data(), int64_t(text.size()), &position,
                                    &line, &name, &nameLength, nullptr, nullptr, &isPrivate,
                                    &hidden, 0, 1) != 0) {
            break;
        }
        std::string key(name, size_t(nameLength));
        if (session->source.empty()) {
            session->functionSources.erase(key);
        } else {
            session->functionSources[key] = session->source;
        }
    }
}

}  // namespace

const char* sessionSourceName(zem::EngineContext* ctx, int64_t function, intptr_t data) {
    Session* session = reinterpret_cast<Session*>(data);
    if (session == nullptr) return nullptr;
    if (function < 0) return session->source.empty() ? nullptr : session->source.c_str();
    if (session->functionSources.empty()) return nullptr;
    // Only functions of "_cli" came from the prompt or a script file.
    const zem::FunctionEntry* entry = zem::getFunctionEntry(ctx, function);
    if (entry == nullptr || !zem::isFunctionKind(*entry)) return nullptr;
    const char* text = nullptr;
    int64_t length = 0;
    if (zem::getFunctionName(ctx, entry->library & zem::kEntryLibraryMask, &text, &length) != 0 ||
        text == nullptr || std::string(text, size_t(length)) != "_cli") {
        return nullptr;
    }
    if (zem::getFunctionName(ctx, function, &text, &length) != 0 || text == nullptr) return nullptr;
    const auto found = session->functionSources.find(std::string(text, size_t(length)));
    return found == session->functionSources.end() ? nullptr : found->second.c_str();
}

int64_t discardNewFigures(Host* host, int64_t firstNewId) {
    if (host->discardFigure == nullptr || host->memory == nullptr) return 0;
    int64_t discarded = 0;
    // Ids only (a discard changes the instance records), the newest first,
    // so that the window numbers are given back in turn.
    for (int64_t id = host->memory->nextInstanceId - 1; id >= firstNewId && id >= 0; --id) {
        const OVInstance* r = findInstance(host->memory, id);
        if (r == nullptr || r->kind != 0 || r->isFigureWindow == 0) continue;
        host->discardFigure(host, id);
        host->ctx = engineOf(host->memory);
        ++discarded;
    }
    return discarded;
}

int runScriptText(Session* session, const std::string& text, const std::string& sourceName) {
    session->source = sourceName;
    const int rc = runCommand(session, text);
    session->source.clear();
    return rc;
}

namespace {

// Runs a command, or with a null text gives a waiting program the end of
// its input.
int execute(Session* session, const char* text, int64_t length) {
    Host* host = session->host;
    const int64_t firstNewId = host->memory->nextInstanceId;
    const int64_t changesBefore = ovMemoryRearrangements();
    const int rc = executeCommand(&host->memory, text, length);
    host->ctx = engineOf(host->memory);
    if (rc != 0 && rc != zem::kRunDebug && rc != zem::kRunNeedHost) session->anyError = true;
    // The block grew, or its areas were rearranged, for the command's next
    // run, which makes its figures again: those of this run would only stay
    // behind.
    if (isOVOverflowCode(rc) && ovMemoryRearrangements() != changesBefore) {
        discardNewFigures(host, firstNewId);
    }
    pollInstances(host);
    std::fflush(host->out);
    return rc;
}

}  // namespace

int runCommand(Session* session, const std::string& text) {
    Host* host = session->host;
    beginCommand(host);
    if (!zem::isDebuggerStopped(host->ctx) && !programWaitsForInput()) {
        keepCliSource(text);
        noteFunctionSources(session, text);
    }
    // The line runs in the current instance (a line typed while a program
    // waits for console input goes to that program). After an error the
    // frames it left go, the variables of the prompt stay, and memory that
    // ran out is grown for the next command (the runtime reports the new
    // size); the variables move with the block.
    return execute(session, text.c_str(), int64_t(text.size()));
}

void serveConsoleFromInput(Session* session, const std::string& sourceName) {
    Host* host = session->host;
    session->source = sourceName;
    bool ended = false;
    std::string command;
    std::string line;
    for (;;) {
        if (programWaitsForInput()) {
            if (!ended && platform::readInputLine("", false, &line)) {
                runCommand(session, line);
                continue;
            }
            ended = true;
            endConsoleInput();
            beginCommand(host);
            execute(session, nullptr, 0);
            continue;
        }
        if (!zem::isDebuggerStopped(host->ctx)) break;
        if (!ended && platform::readInputLine("", false, &line)) {
            if (!command.empty()) command += '\n';
            command += line;
            if (commandNeedsMoreInput(command)) continue;
            runCommand(session, command);
            command.clear();
            continue;
        }
        // No more commands for the debugger: the held frame goes on.
        ended = true;
        endConsoleInput();
        if (!command.empty()) {
            runCommand(session, command);
            command.clear();
            continue;
        }
        const int rc = runCommand(session, "dbcont");
        if (rc == 0 && zem::isDebuggerStopped(host->ctx)) break;
    }
    session->source.clear();
}

}  // namespace orv
