/*
 * Converts one KVN source in memory and returns the output as a string, with failures reported
 * inside that string. The conversion runs first and turns a nonzero code into "<rc N>"; the two
 * body helpers then cut out the text between a format's opening and closing markers. When the
 * markers don't fit, they return the whole output behind "<bad document: ".
 */
#pragma once
// Helpers of the KVN tests: one conversion into a large buffer.

#include <string>
#include <vector>

#include "markup/kvn/kvn.h"

namespace kvntest {

inline std::string convert(const std::string& source, const orv::kvn::KVNFormatDescriptor* format,
                           int32_t fontSize = 0, int32_t* rcOut = nullptr) {
    std::vector<char> buffer(2 * source.size() + 200000);
    char* result = nullptr;
    int32_t length = 0;
    const int32_t rc = orv::kvn::convertKVN(source.data(), int32_t(source.size()), buffer.data(),
                                            int32_t(buffer.size()), "\n", format, fontSize, &result, &length);
    if (rcOut) *rcOut = rc;
    if (rc != 0) return "<rc " + std::to_string(rc) + ">";
    return std::string(result, size_t(length));
}

// The HTML output between docBegin and docEnd.
inline std::string htmlBody(const std::string& source, int32_t fontSize = 0) {
    std::string out = convert(source, &orv::kvn::kvnHtmlFormat, fontSize);
    const std::string begin = "<html>\n<body>\n";
    const std::string end = "</body>\n</html>\n";
    const size_t b = out.find(begin);
    if (b == std::string::npos || out.size() < end.size() ||
        out.compare(out.size() - end.size(), end.size(), end) != 0) {
        // A failed conversion lands here too, since "<rc N>" holds no opening marker, so testing
        // for the "<bad document" prefix catches both kinds of failure.
        return "<bad document: " + out + ">";
    }
    return out.substr(b + begin.size(), out.size() - end.size() - b - begin.size());
}

// The LaTeX output between docBegin and docEnd.
inline std::string latexBody(const std::string& source) {
    std::string out = convert(source, &orv::kvn::kvnLatexFormat);
    const std::string begin = "\\begin{document}\n";
    const std::string end = "\n\\end{document}\n";
    const size_t b = out.find(begin);
    if (b == std::string::npos || out.size() < end.size()) return "<bad document: " + out + ">";
    return out.substr(b + begin.size(), out.size() - end.size() - b - begin.size());
}

}  // namespace kvntest
