#pragma once
// Tests that hand a file to an installed reader (ghostscript, qpdf, ...):
// whether the tool is there, and a command's output and exit status.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_support {

inline bool toolPresent(const char* tool) {
    const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The command's standard output; *status is pclose's answer (-1 when it
// could not start).
inline std::string runAndCapture(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return out;
    }
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    *status = pclose(p);
    return out;
}

}  // namespace test_support
