#pragma once
// The library search path and sandboxed evaluation.
//
// The search path is one process-wide text of at most 1,023 characters:
// elements separated by ";", ending with ";" once set (at start it holds ";",
// one empty element). An element is a folder, a URL prefix (two or more
// letters and ':') or a pattern in which %f stands for name.extension, %b for
// the name, %s for ".extension" and %% for one percent sign. The path
// separator is "/" unless the host sets another one.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

constexpr int64_t kSearchPathCapacity = 1024;  // 1,023 characters and a NUL

// The host's file reader: reads the file at path (a URL when isUrl) from
// startOffset into destination (capacity bytes) and gives its length. 0
// read, 300 not found, 3 larger than the capacity, 501 a download stopped
// by the stop key. A null destination only asks whether the file exists
// (and its length).
using HostFileReader = int (*)(const char* path, uint8_t isUrl, char* destination,
                               int64_t capacity, int64_t* outLength, int64_t startOffset);

// The path text (NUL-terminated) and its setters.
const char* getSearchPath();
// Sets the path (low bytes of text; length negative: NUL-terminated),
// appending ";" unless it ends with one. 110 when it does not fit.
int setSearchPath(const char* text, int64_t length);
// Appends an element (and ";") to the path. 110 when it does not fit (the
// path is then left as it was).
int appendSearchPath(const char* text, int64_t length);
char getPathSeparator();
void setPathSeparator(char separator);

// Looks the file name.extension up: first in the folder of referencingPath
// (when given), then along the search path; each candidate goes to the
// reader. 0 when one was read (*outSandboxed, when given, is 1 for a URL),
// 300 when none was found or there is no reader; any other answer of the
// reader (3: larger than the capacity, 501: stopped) ends the search with it.
int searchLibraryPath(const char* name, const char* extension, const char* referencingPath,
                      HostFileReader reader, char* destination, int64_t capacity,
                      int64_t* outLength, int64_t startOffset, uint8_t* outSandboxed);

// path, path(p), path(p, q): shows, returns or sets the search path.
int pathBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// sandboxtrust(fun): marks a function (reference or name) as trusted, so that
// sandboxed code may call it and it runs without restrictions.
int sandboxtrustBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// sandbox(code [, vars]): runs text in a new sandboxed frame of the caller's
// library; with a structure its fields are the frame's variables, with an
// output the frame's variables come back as a structure.
int sandboxBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

}  // namespace zem
