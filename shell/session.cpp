#include "shell/session.h"

#include <cctype>
#include <cstring>

#include "compiler/run.h"
#include "engine/interp.h"
#include "platform/terminal.h"

namespace orv {

namespace {

bool isNameByte(unsigned char c) { return std::isalnum(c) || c == '_'; }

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

int runCommand(Session* session, const std::string& text) {
    Host* host = session->host;
    platform::clearInterrupt();
    int rc = zem::runCommandLine(host->ctx, text.c_str(), int64_t(text.size()), 1);
    while (rc == 500 || rc == 503) rc = zem::runInterpreter(host->ctx, 0);
    if (rc != 0 && rc != 505) {
        session->anyError = true;
        // The frames the error left (already reported) go; the variables of
        // the prompt stay.
        zem::unwindFrames(host->ctx, -1);
        // Memory that ran out is grown for the next command; the variables
        // stay where they are.
        if (isMemoryOverflow(rc)) growHost(host, rc);
    }
    std::fflush(host->out);
    return rc;
}

}  // namespace orv
